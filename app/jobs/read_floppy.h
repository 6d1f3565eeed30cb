// CReadFloppy: copies a whole floppy disk into an image file, cylinder by
// cylinder, for a mastering layout that boots from a floppy. The drive
// letters "A:" and "B:" stand for a block device or an image file named by
// the values "FloppyA" and "FloppyB" of the program's registry key ("A:"
// is /dev/fd0 when no value names it).
#pragma once

#include "mfc/cstring.h"
#include "win32/windows.h"

class CCdxLog;

class CReadFloppy {
 public:
  CReadFloppy(CCdxLog* log, HANDLE abortEvent);
  virtual ~CReadFloppy();
  CReadFloppy(const CReadFloppy&) = delete;
  CReadFloppy& operator=(const CReadFloppy&) = delete;

  // Copies the floppy in `drive` ("A:" or "B:") into `imagePath` (created
  // or replaced). An abort request ends the copy early with TRUE.
  BOOL ReadFloppyToImage(const CString& drive, const CString& imagePath);

  struct Geometry {
    DWORD cylinders = 0;
    DWORD heads = 0;
    DWORD sectors = 0;
    DWORD bytesPerSector = 512;
  };
  // The device or image file of a drive letter; empty for other letters.
  static CString DrivePath(const CString& drive);
  // The PC floppy format of an image file of `bytes` bytes; FALSE when no
  // format has that size.
  static BOOL GeometryForSize(ULONGLONG bytes, Geometry& geometry);

  // The media the drive takes: 24 bytes an entry (cylinders as a 64-bit
  // value, media type, tracks per cylinder, sectors per track, bytes per
  // sector), at most 20.
  BYTE m_mediaTypes[480] = {};
  DWORD m_mediaTypeCount = 0;
  CCdxLog* m_log;
  HANDLE m_abortEvent;

 private:
  BOOL IsAbortRequested() const;
  void StoreMediaType(const Geometry& geometry);
};

// Native image files (".cdi"): the stored blocks of every track, then the
// archived layout, then an 8-byte trailer (version tag, archive locator).
// Writes version 0x80000006; reads 0x80000006, 0x80000005 and 0x80000004
// (the legacy layout).
#pragma once

#include "core/file64.h"
#include "core/log.h"
#include "core/toc.h"
#include "win32/windows.h"

constexpr DWORD kCdiVersion6 = 0x80000006u;
constexpr DWORD kCdiVersion5 = 0x80000005u;
constexpr DWORD kCdiVersion4 = 0x80000004u;
constexpr UINT kCdxMsgImageTooShort = 17524;
constexpr UINT kCdxMsgImageFileError = 17526;
constexpr UINT kCdxMsgImageLayoutError = 17527;

class QEL_EXPORT CCdxNativeImage {
 public:
  enum EResult { Failed = 0, Read = 1, Blank = 2, NotNative = 3 };

  // Reads the layout of the image file at `path`. Blank for an empty file,
  // NotNative when the last 8 bytes are no native trailer (a track file or
  // a foreign image). A trailer or layout that cannot be read is a failure
  // logged with 17527 (a file error also with its cause and 17526), never
  // an empty medium.
  static EResult ReadLayout(LPCSTR path, CCdxTOC& toc, ULONGLONG& dataSize, CCdxLog* log, LPCSTR source);
  static EResult ReadLayout(CFile64& file, CCdxTOC& toc, ULONGLONG& dataSize, CCdxLog* log, LPCSTR source);
  // The stored data size that an existing native image's trailer names; 0
  // when the file holds no native trailer.
  static BOOL StoredDataSize(CFile64& file, ULONGLONG& dataSize);

  // Writes archive and trailer at `dataSize` (the file is cut there first).
  // Nothing is written when dataSize is 0. 0 after logging 17527. Nothing
  // is flushed here: the writer brings the image to disk once, at the end.
  static BOOL WriteLayout(CFile64& file, CCdxTOC& toc, ULONGLONG dataSize, CCdxLog* log, LPCSTR source);

  // Bytes a track stores, and the byte offset of a track's data: tracks of
  // earlier sessions not part of the image (flag 0x10) store nothing.
  static ULONGLONG TrackStoredBytes(const CCdxTrack& track);
  static ULONGLONG TrackOffset(const CCdxTOC& toc, DWORD session, DWORD track);
  static ULONGLONG DataSize(const CCdxTOC& toc);
};

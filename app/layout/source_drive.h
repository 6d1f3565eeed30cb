// The source-drive gate of the layout's file adders: before a file is
// added, the drive it lies on decides whether it may serve as a source
// (a drive of the project's own writers is asked about), whether it counts
// as a source on that drive (the drives without layout sources are hidden
// while the job writes), and whether it must be read into the buffer file
// before the write.
#pragma once

#include <functional>
#include <vector>

#include "layout/layout_model.h"

// Questions (the path as argument).
inline constexpr UINT kMsgSourceOnWriterDrive = 7479;  // the file lies on a drive of the project's writers
inline constexpr UINT kMsgSourceOnOtherDrive = 7480;   // the file lies on another drive

struct SSourceDriveCheck {
  // The document's drive properties (A: to Z:, then one for any other
  // path): bit 0 a drive of the project's writers, bits 1-7 a drive mode,
  // bits 8 and up a size in thousands of bytes.
  const std::vector<DWORD>* driveProps = nullptr;
  // The project's first writer (0: the image recorder): the first of
  // `writers` (the document's writer list) when given.
  DWORD firstWriter = 0;
  const std::vector<DWORD>* writers = nullptr;
  // The "Confirmations" word (0x400: ask about files on other drives).
  DWORD confirmations = 0;
  // Asks a question (flags, message, argument); the answer with bit 31
  // set when its box was ticked (the answer then stands for the call).
  std::function<int(UINT flags, UINT id, const CString& argument)> ask;

  // --- state of one addition ---
  int writerAnswer = 0, otherAnswer = 0;  // answers that stand for the call
  DWORD cancel = 0;
  // Set for the file just checked.
  BOOL bufferFile = FALSE, exemptFile = FALSE;
  // The drive index of that file (0-25 for A: to Z:, 26 otherwise).
  DWORD driveIndex = 26;

  // The answers that stood for the last call are dropped (a new addition).
  void NewCall() {
    writerAnswer = otherAnswer = 0;
    cancel = 0;
    bufferFile = exemptFile = FALSE;
    m_folderKnown = false;
  }
  // SourceDriveIndex of a path, kept for the files of one folder.
  DWORD DriveOf(const CString& path);
  // SourceOnOwnMedium of the path's folder, kept like the drive (call
  // DriveOf first).
  BOOL OnOwnMedium(const CString& path);

 private:
  CString m_folder;
  DWORD m_folderDrive = 26;
  bool m_folderKnown = false;
  int m_folderMedium = -1;  // unknown
};

// 0-25 for a path on drive A: to Z: (upper case letters only) or a path on
// a disc mounted from the optical drive of that letter, else 26.
DWORD SourceDriveIndex(const CString& path);

// Whether a path outside the drive letters lies on a medium of its own that
// the recorders may need while they write: removable media, a disc, or a
// network file system. Files of the machine's local file systems do not:
// they are never asked about.
BOOL SourceOnOwnMedium(const CString& path);

// TRUE when the file may be added. Raises the layout's source count of the
// file's drive as the drive's properties and the answers ask for.
BOOL CheckSourceDrive(SSourceDriveCheck& check, SLayoutTotals& totals, const CString& path, ULONGLONG fileSize);

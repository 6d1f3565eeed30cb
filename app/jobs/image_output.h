// The image file of a disc-to-image run, in the form its name asks for: a
// name ending in ".iso" gets a plain ISO file of the disc's data track
// (2048 bytes of user data a block), a name ending in ".cue" a cue sheet
// with its BIN file (every track in 2352-byte blocks), any other name the
// program's own image. The image recorder writes the program's own image
// under a working name beside the file; only a run that ended well puts
// the files the user named in place, so an existing file is replaced only
// by a whole image, and a failed run leaves nothing that looks like one.
#pragma once

#include "core/log.h"
#include "jobs/job_devices.h"
#include "mfc/cstring.h"

// Messages of the image output (source: the job's text).
inline constexpr DWORD kAskImageReplace = 6651;        // "%s" exists: replace it?
inline constexpr DWORD kEvtImageNoDataTrack = 6652;    // the disc has no data track for an ISO file
inline constexpr DWORD kEvtImageConvertFailed = 6653;  // "%s" could not be written

class CImageOutput {
 public:
  enum Kind { kNative, kIso, kCue };

  explicit CImageOutput(const CString& name);

  Kind GetKind() const { return m_kind; }
  // The file the image recorder writes.
  const CString& WorkName() const { return m_work; }
  // The BIN file of a cue sheet.
  const CString& BinName() const { return m_bin; }

  // Asks before files of the names that hold data are replaced (OK or
  // Cancel, once for all of them). FALSE: the user keeps them, nothing is
  // written.
  BOOL Prepare(CCdxLog* log, LPCSTR source);

  // After the run: a run that wrote the image whole puts the named files in
  // place (converted through the image recorder as reader where the name
  // asks for it); a run that did not leaves none of them changed and says
  // that the image is incomplete when something had been written. The
  // working file goes in every case. Answers whether the named files hold
  // the image.
  BOOL Finish(BOOL written, CJobDevices* devices, CCdxLog* log, LPCSTR source, HANDLE abort);

 private:
  BOOL Convert(CCdxCDReader* reader, DWORD blocks, CCdxLog* log, LPCSTR source);

  Kind m_kind = kNative;
  CString m_name, m_work, m_bin;
};

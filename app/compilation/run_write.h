// The writing worker of the compilation page: every target marked for
// writing goes through the image recorder (device 0) as an image, a file of
// raw track data or an audio file (WAV, MP3 or WMA by the track codec), its
// tracks read from their source discs, images or audio files through
// readers opened whenever the source changes.
//
// The worker reads the page only through WritePage: the drives and their
// discs, the disc question, the marks of the target rows and the document's
// settings taken when the run started. A target is marked as written only
// when its disc end succeeded; a target that failed stays marked, with an
// error event, so that the next start writes it again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compilation/page_run.h"
#include "core/log.h"
#include "devices/device_mgr.h"

namespace compilation {

// The identity of "no source held".
constexpr DWORD kNoSourceIdentity = 56000;

// Write flags of the kinds of target.
constexpr DWORD kWriteBaseRaw = 0x100;
constexpr DWORD kWriteTrackFile = 0x4000;
constexpr DWORD kWriteQueueTimeout = 0x1000;

// Messages of the writing worker (the program's strings).
enum WriteText : UINT {
  kTextJob = 202,
  kTextWaitSource = 240,
  kTextReadSourceLayout = 241,
  kTextLine = 246,
  kTextColon = 249,
  kTextBlocks = 250,
  kTextRunStart = 275,
  kTextRunEnd = 276,
  kTextSession = 279,
  kTextTrack = 280,
  kTextInsertMedia = 299,
  kTextInsertMedium = 308,
  kTextTimeSpan = 337,
  kTextErasing = 359,
  kTextFlags = 567,
  kTextSource = 595,
  kTextTargets = 596,
  kTextTargetLayout = 6104,
  kTextAlbum = 6575,
  kTextFolderFailed = 7550,
  kTextEraseQuestion = 201,
  kTextTargetFailed = 6110,
  kTextTargetUnreadable = 6111,
};

// The page's side of a write as the worker sees it. The page owns it for the
// whole run; the atomics are written by the UI thread.
struct WritePage {
  CCdxDeviceMgr* devices = nullptr;
  CCdxLog* log = nullptr;
  HANDLE abort = nullptr;     // the document's manual-reset abort event
  DWORD defaults = 0;         // the setting "Defaults" (bit 12 raw, bit 13 sub-channel)
  DWORD defaultFlags = 0;     // the document's default flags (bits 0-2)
  DWORD jitter = 0;           // 0x100, 0x200 or 0x300
  BOOL mode2SoftEdc = FALSE;  // the setting "Mode2SoftEDCECC"
  DWORD transferLimit = 0;    // the document's transfer limit in blocks
  std::vector<DWORD> writers{0};
  CCdxCDChangerRange writerRange;

  // The identity of the disc in each drive, by device index (0: none).
  std::function<std::vector<DWORD>()> driveIdentities;
  // Row n marked for writing (with that target's flag word), and row n
  // marked as written.
  std::function<BOOL(DWORD, DWORD&)> isMarked;
  std::function<void(DWORD)> markWritten;

  std::atomic<LONG>* state = nullptr;  // the page state (a question changes it)
  std::atomic<DWORD> askedIdentity{0};
  std::atomic<LONG> answer{0};        // 1: look again
  std::atomic<LONG> continueFlag{1};  // cleared when the user declines a disc

  // Searches for a source before its track fails, and the pause between them.
  DWORD sourceRounds = 10;
  DWORD pauseMs = 1000;
};

// The toolkit state of one run (the devices part of the session).
class CAudioWriter {
 public:
  CAudioWriter(CAudioSession& session, WritePage& page);
  ~CAudioWriter();
  CAudioWriter(const CAudioWriter&) = delete;
  CAudioWriter& operator=(const CAudioWriter&) = delete;

  // Writes all marked targets; returns 0.
  DWORD RunWrite();

  BOOL OpenTargetWriter(DWORD n);
  BOOL WaitForBlankMedium(CCdxCDWriter* writer, DWORD* units, CCdxMedium* medium, BOOL nonBlank);
  BOOL BuildTargetToc(const CCdxTOC& list);
  BOOL OpenSourceForTrack(CCdxTrack* entry, CCdxDeviceInfo& device, int* changed);
  DWORD ComposeReadFlags(DWORD setting) const;
  void LogTargetLayout(const CCdxTOC& toc);

  // The path of a target: the working folder and the target name made a
  // plain file name (its separators and characters that may not stand in a
  // name replaced), so that no name reaches outside the working folder.
  static std::string TargetPath(const std::string& folder, const std::string& name);
  // Makes the folders of `path` that are missing (never its last part, the
  // file name), testing each absolute prefix. TRUE when all exist.
  static BOOL CreateOutputFolders(const std::string& path);

  CCdxCDReader* Reader() const { return m_reader; }
  CCdxTOC& TargetToc() { return m_targetToc; }
  DWORD SourceIdentity() const { return m_sourceIdentity; }
  const std::string& TargetName() const { return m_targetName; }

 private:
  template <class... Args>
  void Event(DWORD type, UINT id, Args... args) {
    if (m_log != nullptr) m_log->Event(m_jobText, type, 3, id, id, args...);
  }
  bool Aborted() const;
  bool Running() const { return m_session.run == nullptr || *m_session.run != 0; }
  void ReleaseReader();
  // Waits for the page's answer to a disc question; false on abort or a
  // failed wait.
  bool WaitForAnswer();
  BOOL Pause();
  BOOL WriteTarget(DWORD n, bool& stop);

  CAudioSession& m_session;
  WritePage& m_page;
  CCdxLog* m_log;
  CCdxActiveCluster m_units;
  CCdxCDReader* m_reader = nullptr;
  CCdxCDWriter* m_writer = nullptr;
  CCdxMedium m_sourceMedium, m_targetMedium;
  CCdxTOC m_sourceToc, m_targetToc;
  DWORD m_blockType = 0;
  CString m_jobText;
  std::string m_targetName;
  DWORD m_targetFlags = 0;
  DWORD m_sourceIdentity = kNoSourceIdentity;
  DWORD m_sourceIsImage = 0;
  CCdxDeviceInfo m_lastSource;
};

// The worker the page's start runs for a write.
void RunWrite(CAudioSession& session, WritePage& page);
// The seam entry of a page's writes: Workers().runWrite = WriteWorker(page).
inline std::function<void(CAudioSession&)> WriteWorker(WritePage& page) {
  return [&page](CAudioSession& session) { RunWrite(session, page); };
}

}  // namespace compilation

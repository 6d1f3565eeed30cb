// CMaster: the server's mastering engine. It keeps the table of the
// server's writers with their statistics, the combined record of the
// enabled writers, the scheduler's state and the image check the receiving
// dialogues run on a new job's file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_info.h"
#include "mfc/collections.h"
#include "win32/windows.h"

class CConfig;
class CTransfer;
class CCdxTOC;
class CCDImage;
class CCdxDeviceMgr;
class CCdxCDWriter;
class CCdxMedium;
class CCdxActiveCluster;
class CCdxCDReader;
class CCdxCDChangerRange;
class CCdpFileSysNode;
class CCdpImageData;
class CCdpFileSysInterface;
struct FileListLayout;
class CWebLog;
class ServerThreads;
struct QueuedJob;

// The scheduler's state, as clients see it in the high byte of the
// last-job-error answer.
enum MasterState : LONG {
  MasterIdle = 1,
  MasterJobsQueued = 2,
  MasterProcessingOff = 3,
  MasterWaitingForBlank = 4,
  MasterNoWriter = 5,
  MasterSuspended = 6,
};

// Writer progress values besides 0-100 percent.
enum WriterProgress : LONG {
  ProgressMounting = -1,
  ProgressUnmounting = -2,
  ProgressErasing = -3,
  ProgressMoving = -4,
  ProgressFinalizing = -5,
  // Shown for an idle writer that the scheduler passes over because it holds
  // no disc (the writer lists of clients carry it in the progress field).
  ProgressWaitingForDisc = -6,
};

// One writer of the server.
struct WriterEntry {
  std::string name;        // the device's name as the toolkit gives it
  std::string identifier;  // "<vendor> <product> (Bus n, ID n)": its registry key below "Recorders"
  DWORD enabled = 1;
  DWORD currentJob = 0;  // job number, 0 = idle
  LONG progress = 0;
  DWORD speed = 0;         // speed factor in use
  DWORD currentSpeed = 0;  // tenths of a speed factor
  CCdxDeviceInfo info;
  DWORD failureCount = 0;  // consecutive failed writes
  DWORD totalDiscs = 0;    // registry "TotCD"
  DWORD failedDiscs = 0;   // registry "TotCDFailure"
  DWORD recordTime = 0;    // registry "TimeRecord", seconds
  // The image recorder admitted as a writer: the image file it writes.
  std::string imageTarget;
  // The drive reported no disc when a job was to start on it, or it ejected
  // the disc it wrote: the scheduler passes it over until a check finds a
  // disc in it again.
  bool noDisc = false;
  // The disc in the drive could not take a job of a medium kind (bit 0: CD
  // jobs, bit 1: DVD jobs): written and not erasable, too small, or of the
  // other kind. The scheduler passes the writer over for jobs of those kinds
  // until a check finds another disc in it; `refusedDisc` describes the
  // refused disc for that check.
  DWORD refusedKinds = 0;
  std::string refusedDisc;
};

// What the image check found in a job file.
struct ProbeResult {
  DWORD discType = 6;     // DiscType of the job
  bool fileList = false;  // a stored job description of the action protocol
  DWORD trackCount = 0;
  std::string referencedPath;
};

// What the scheduler hands to a writer thread (owned by the thread).
struct WriterTask {
  class CMaster* master = nullptr;
  DWORD writerMask = 0;  // bit i: writer i
  DWORD fileList = 0;
  std::string imagePath;
  QueuedJob* job = nullptr;
  // Set when the server stops: the write ends at its next buffer and the
  // job goes back to the queue.
  HANDLE abort = nullptr;
  // Copies the write already counted in the job (and jobs.xml) the moment
  // their discs were complete, before anything else happened to the job.
  DWORD recordedCopies = 0;
  // Units (bit k: unit k in writer order) whose disc cannot take the job,
  // with a description of each disc and the number of the text that says
  // why (both indexed by unit).
  DWORD refusedUnits = 0;
  std::vector<std::string> refusedDiscs;
  std::vector<UINT> refusedWhy;
  // Units whose discs the write ejected.
  DWORD ejectedUnits = 0;
  // The job names a file on this machine that is no longer there.
  std::string missingSource;
};

// Result codes of one write.
enum WriteResult : LONG {
  WriteOk = 0,
  WriteNoSourceDevice = -1,
  WriteImageMissing = -2,
  WriteNoDeviceInfo = -3,
  WriteNoToc = -4,
  WriteNoDestination = -5,
  WriteNoBlank = -6,
  WriteNoQueue = -7,
  WriteFailed = -8,
  WriteDeleted = -9,
  WriteNotReady = -10,
  WriteVerifyFailed = -11,
  WriteTooLarge = -12,
  WriteSuspended = -13,
};

// What the write flags word of a disc write is built from.
struct WriteFlagInputs {
  DWORD jobFlag = 0;  // the job's flag word as received
  DWORD jobFlag2 = 0;
  DWORD speed = 0;  // speed factor of the write
  DWORD writeCapability =
      0;                // settings: optimize speed 0x10, maximize quality 0x08 with the laser power step in bits 0-2
  DWORD burnProof = 0;  // settings: 0 switches buffer-underrun protection off
  bool test = false;    // simulation only
};

// The flags word handed to the writers' disc write: the job's own flags or
// the settings', the optimize-speed and maximize-quality modes kept only
// when every writer (in unit order) offers them, the quality mode's byte
// adjusted to the family of the writers.
DWORD BuildWriteFlags(const WriteFlagInputs& inputs, const std::vector<CCdxDeviceInfo>& writers);
// The same word for the verify pass: the read speed in bits 0-7.
DWORD VerifyWriteFlags(DWORD flags, DWORD readSpeed);

// The message-log line that describes the disc about to be written
// ("[Job #n] kind, n session(s), n track(s)", or borders and zones for a DVD).
std::string DiscDescription(DWORD job, const CCdxTOC& toc);

// Puts a job's layout into the table of contents read from a writer's disc:
// the job's texts, catalogue, CD-Text and sessions; the writer's medium
// stays. Every track is to be written, or for a file-list job as the job's
// own table marks it. A job capacity below the end of the session the
// writer's table ends with becomes the writer's capacity.
void MergeJobTOC(CCdxTOC& target, const CCdxTOC& job, bool fileList);

// The <writer> element of the web pages (replaces `output`).
void FormatWriterRow(const WriterEntry& writer, int row, std::string& output);

class CMaster {
 public:
  // Gives `transfer` its pointer to this object and the recorder part of
  // the server information record. The state starts as 1 (idle) when
  // processing is on, else 3.
  // `threads` is the set the scheduler and writer threads register with
  // (the process's in the server); without one the object keeps its own.
  CMaster(CTransfer* transfer, CConfig* config, ServerThreads* threads = nullptr);
  virtual ~CMaster();
  CMaster(const CMaster&) = delete;
  CMaster& operator=(const CMaster&) = delete;

  // Admits the image recorder as a writer whose discs are written into the
  // named image file (the writer list of a server without drives; tests).
  // Its statistics live under "Recorders\<name>" like a drive's.
  void AddImageWriter(const std::string& name, const std::string& targetImage);

  // ---- Writer list -------------------------------------------------------------
  int GetWriterCount();
  // A copy of the list, taken under the writer list lock.
  std::vector<WriterEntry> Writers();
  // Value kind 0: enable (value 1) or disable (0) the writer of a row; the
  // choice is stored under the writer's registry key. False for a row out of
  // range or another kind.
  BOOL SetWriterValue(int kind, int row, DWORD value);
  // Rebuilds the combined record of the enabled writers and the DVD-writer
  // and label-printer flags.
  void CombineWriterInfo();
  // The combined record and whether a writer writes DVD (server information).
  void RecorderInfo(CCdxDeviceInfo* combined, bool* hasDvdWriter);
  bool HasDVDWriter();
  bool HasLabelPrinter();
  // The label printer's disc area in millimetres from the device database
  // (offset x, offset y, width, height, hole radius, border); false without
  // a device manager.
  bool PrinterGeometry(double values[6]);

  // Value kinds of the writer operations: 0 enabled, 1 current job, 2 total
  // discs, 3 failed discs, 4 recording time (read and write); 5 progress, 6
  // speed (write only); 7, 8, 9 add to total discs, failed discs, recording
  // time. The statistics are stored under the writer's registry key.
  LONG GetWriterValue(int kind, int row);
  LONG SetWriterValueOf(int kind, int row, LONG value);
  // The device record of a writer (an empty one for a row out of range).
  CCdxDeviceInfo GetWriterInfo(int row);
  // SetWriterValueOf for every writer of the mask, in index order.
  void SetWriterValues(int kind, DWORD mask, LONG value);

  // ---- Scheduler and writer threads ----------------------------------------------
  // Starts the scheduler: every 3 s (or at once when woken) it hands the next
  // writable job to idle writers.
  bool Start();
  // Ends the scheduler and every writer thread: running writes are aborted
  // and their jobs go back to the queue. Returns once all have ended.
  void Stop();
  // Asks the threads to end without waiting for them.
  void RequestStop();
  // Wakes the scheduler for a cycle now (a job was queued).
  void Wake();
  // Called with the percentage after every buffer a write transfers (tests
  // use it to act in the middle of a write).
  void SetProgressHook(std::function<void(DWORD job, int percent)> hook) { m_progressHook = std::move(hook); }
  // Called with the path of an image a job names once that file has been
  // opened and checked, before the reader mounts the path (tests use it to
  // change the file in between).
  void SetSourceCheckedHook(std::function<void(const std::string& path)> hook) {
    m_sourceCheckedHook = std::move(hook);
  }
  // One scheduler cycle (the thread runs it; tests too).
  void SchedulerCycle();
  // The writers for `wanted` copies of the job: idle, enabled writers of one
  // model that hold a disc (as far as known). `emptyWriter`, when given,
  // gets the index of the first writer that would have fitted but holds no
  // disc (-1 when none).
  DWORD SelectWriterCluster(DWORD wanted, const QueuedJob& job, int* emptyWriter = nullptr);
  // Marks the writers of the mask as holding no disc (logged once each) and
  // wakes the scheduler to give the job to other writers.
  void MarkWritersWithoutDisc(DWORD mask, const QueuedJob& job);
  // Marks the writers of the mask as holding no disc without a message: they
  // ejected the discs they wrote and wait for new ones.
  void MarkWritersEjected(DWORD mask);
  // Marks the writers of the task's refused units as holding a disc that
  // cannot take jobs of the job's medium kind (logged once for each disc and
  // kind) and wakes the scheduler to give the job to other writers.
  void MarkRefusedDiscs(const WriterTask& task, const std::vector<int>& rows, const QueuedJob& job);
  // Looks into the idle writers marked as holding no disc, or a disc they
  // could not use, and clears the mark of each that now holds another disc.
  void CheckWritersWithoutDisc();
  int CountWriters(DWORD mask);
  DWORD BlankCD() const { return m_blankCD; }
  DWORD BlankDVD() const { return m_blankDVD; }

  // ---- Scheduler state ---------------------------------------------------------
  LONG GetState() const { return m_state.load(); }
  void SetState(LONG state) { m_state = state; }
  void SetWriterAccess(BOOL flag);
  LONG WriterAccess();

  // ---- Image check -------------------------------------------------------------
  // Examines a job file: a job file that refers to an image elsewhere, or a
  // file that does not mount in the image recorder or whose table of
  // contents cannot be read, is unusable (6); otherwise the kind of its
  // first session's contents. One check at a time (ImageCheckState).
  ProbeResult ProbeJobFile(const std::string& path);

 private:
  friend struct WriteRun;
  friend struct JobWrite;
  friend struct JobEnd;
  void LoadWriterStatistics(WriterEntry& writer);
  static DWORD WINAPI SchedulerThread(LPVOID parameter);
  static DWORD WINAPI WriterThread(LPVOID parameter);
  void RunWriter(WriterTask& task);
  // The speed factor of the job's write: the job's own when its owner's
  // class may choose speeds, else the settings' for its kind of disc
  // (1000: the writer's highest).
  DWORD WriteSpeed(QueuedJob& job);
  LONG WriteJob(WriterTask& task, DWORD& elapsed, DWORD speed, DWORD& completed, bool& noBlank, DWORD& written,
                DWORD& ready);
  void ThreadEnded();
  // Counts finished discs of the task's job as copies made and rewrites
  // jobs.xml at once (the writer thread's count at the end of the write
  // takes back any that a verify pass then failed).
  void RecordDiscs(WriterTask& task, DWORD discs);
  // Whether the job's data file still has the size the job arrived with;
  // logged when not.
  bool JobDataWhole(const std::string& file, const QueuedJob& job);
  // Every mount and release of a writer thread: one at a time. A failed
  // mount of a drive that cannot mount, or a failed release, stops the
  // processing until the operator switches it on again.
  LONG MediumAccess(bool mount, CCdxCDWriter* writer, CCdxMedium& medium, DWORD blank, CCdxActiveCluster* cluster,
                    bool label);
  void Suspend();
  // Mounts the disc of the writer's active unit to look at it (one mount at
  // a time, and only while writers may be mounted), reads its table of
  // contents and lets it go without ejecting it. False when nothing could
  // be mounted or read.
  bool MountForLook(CCdxCDWriter& writer, CCdxMedium& disc, CCdxTOC& toc);
  // Takes the drives of the mask from the system (hold) or gives them back.
  void HoldWriters(DWORD mask, BOOL hold);
  void LogJob(const QueuedJob& job, DWORD type, UINT id, ...);
  // Reads the file system of `session` of the disc in the first of the
  // writer's active units (`units`, a mask over the cluster's `devices`)
  // into the tree below `root`: the writer is closed, the drive opened as a
  // reader for the import, and the cluster opened as a writer again with
  // those of the units whose session starts with the same volume
  // descriptors active (`units` keeps them) and their discs mounted. `info`
  // takes the imported volume's settings. TRUE on success; FALSE leaves
  // `writer` the new writer or null.
  BOOL ImportPreviousSession(CCdxCDWriter*& writer, CCdxMedium& medium, CCdxTOC& toc, DWORD session,
                             CCdpFileSysNode* root, CCdpImageData& info, const CArray<DWORD, DWORD>& devices,
                             DWORD& units, DWORD blocks, CCdxCDChangerRange& range, HANDLE abort);
  // Of the units of a mounted cluster of `count` drives, the ones that hold
  // an open disc with room whose written sessions lie as on the first unit
  // that holds one (its layout goes to `disc`); 0 when none does.
  DWORD AppendableUnits(CCdxCDWriter& cluster, int count, CCdxTOC& disc);
  // Of the units in `units` (a mask over `devices`), the first and those
  // whose session `session` of the layout `toc` starts with the same volume
  // descriptors as the first unit's: their discs hold the same files there.
  // Each drive is opened as a reader in turn; 0 when the first cannot be
  // read.
  DWORD SameSessionStart(const CArray<DWORD, DWORD>& devices, DWORD units, CCdxTOC& toc, DWORD session, DWORD blocks,
                         CCdxCDChangerRange& range, HANDLE abort);
  // Releases (when a disc is there) and closes a reader and a writer; the
  // writer's release keeps its active units when `cluster` is set.
  // Lays out a file-list job as a new session behind the written ones of
  // the discs in the writer's active units (`units` over `devices`; their
  // layout `disc`, last session open): the previous session's files are
  // imported into the job's tree (a disc of audio sessions alone gets a
  // data session of its own, CD-ROM XA), the tree is laid out at the open
  // session's address and mounted in `reader` for the write, and `toc`
  // becomes the disc's layout with the new session. A result of the write:
  // 0, -1 (the previous session cannot be continued or read, or the layout
  // cannot be mounted), -12 (no room).
  LONG AppendJobSession(CCdxCDWriter*& writer, CCdxMedium& target, CCdxTOC& disc, FileListLayout& layout,
                        CCdpImageData& data, CCdpFileSysInterface& source, CCDImage& reader, CCdxMedium& medium,
                        CCdxTOC& toc, const CArray<DWORD, DWORD>& devices, DWORD blocks, CCdxCDChangerRange& range,
                        HANDLE abort, bool close, DWORD mountFlags);
  BOOL CloseDevices(CCdxCDReader* reader, LONG release, CCdxCDWriter* writer, bool cluster);

  CTransfer* m_transfer;
  CConfig* m_config;
  std::atomic<LONG> m_state{MasterIdle};

  std::recursive_mutex m_writerListLock;
  std::vector<WriterEntry> m_writers;
  CCdxDeviceInfo m_combined;
  bool m_hasDvdWriter = false;
  bool m_hasLabelPrinter = false;

  ServerThreads* m_threads;
  std::unique_ptr<ServerThreads> m_ownThreads;
  HANDLE m_stopEvent = nullptr;
  std::atomic<bool> m_stopping{false};
  std::mutex m_runLock;
  std::condition_variable m_runChanged;
  bool m_wake = false;
  int m_running = 0;                  // scheduler and writer threads alive
  std::vector<HANDLE> m_abortEvents;  // of the running writes
  std::function<void(DWORD, int)> m_progressHook;
  std::function<void(const std::string&)> m_sourceCheckedHook;
  DWORD m_blankCD = 0;
  DWORD m_blankDVD = 0;
  std::unique_ptr<CWebLog> m_log;
  std::unique_ptr<CCdxDeviceMgr> m_deviceMgr;
  std::mutex m_mediumLock;

  std::mutex m_probeLock;
  std::mutex m_writerAccessLock;
  LONG m_writerAccess = 1;
};

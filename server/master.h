// CMaster: the server's mastering engine. It keeps the table of the
// server's writers with their statistics, the combined record of the
// enabled writers, the scheduler's state and the image check the receiving
// dialogues run on a new job's file.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devices/device_info.h"
#include "win32/windows.h"

class CConfig;
class CTransfer;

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
};

// One writer of the server.
struct WriterEntry {
  std::string name;        // the device's name as the toolkit gives it
  std::string identifier;  // "<vendor> <product> (Bus n, ID n)": its registry key below "Recorders"
  DWORD enabled = 1;
  DWORD currentJob = 0;    // job number, 0 = idle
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
};

// What the image check found in a job file.
struct ProbeResult {
  DWORD discType = 6;        // DiscType of the job
  bool fileList = false;     // a stored job description of the action protocol
  DWORD trackCount = 0;
  std::string referencedPath;
};

class CMaster {
 public:
  // Gives `transfer` its pointer to this object and the recorder part of
  // the server information record. The state starts as 1 (idle) when
  // processing is on, else 3.
  CMaster(CTransfer* transfer, CConfig* config);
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
  void LoadWriterStatistics(WriterEntry& writer);

  CTransfer* m_transfer;
  CConfig* m_config;
  std::atomic<LONG> m_state{MasterIdle};

  std::recursive_mutex m_writerListLock;
  std::vector<WriterEntry> m_writers;
  CCdxDeviceInfo m_combined;
  bool m_hasDvdWriter = false;
  bool m_hasLabelPrinter = false;

  std::mutex m_probeLock;
  std::mutex m_writerAccessLock;
  LONG m_writerAccess = 1;
};

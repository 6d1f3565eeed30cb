// CTransfer: the server's transfer object. It owns the job queue, the list
// of jobs whose files are still arriving, the cache disks with their work
// folders, the names of all job files and the queue file jobs.xml
// (jobqueue.cpp, jobs_xml.cpp); and the service-port listener with its
// connection dispatch and the discovery listener (service_port.cpp,
// discovery.cpp, server_info.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "mfc/cstring.h"
#include "win32/windows.h"

class CConfig;
class CCdxDeviceInfo;
class CMaster;

// State of a job.
enum JobStatus : DWORD {
  JobQueued = 0,
  JobRecording = 1,
  JobDeleting = 2,
  JobTransferring = 3,
  JobTesting = 4,
  JobVerifying = 5,
};

// Kind of image of a job, set by the image check at reception.
enum DiscType : DWORD {
  DiscCdRom = 0,
  DiscCdDa = 1,
  DiscCdXa = 2,
  DiscCdI = 3,
  DiscCdOpen = 4,
  DiscUnknown = 5,
  DiscUnusable = 6,
};

// Result code of a job deleted by a client or an operator.
inline constexpr LONG kJobDeletedResult = -600;

// One job of the queue.
struct QueuedJob {
  DWORD number = 0;
  char user[16] = {};
  char address[16] = {};
  DWORD priority = 1;   // 0 high, 1 normal; also the P digit of the file names
  DWORD date = 0;       // start of the transfer, seconds since 1970 (UTC)
  LONG mediumKind = 0;  // 0 CD, 1 DVD
  DWORD copies = 0;
  DWORD copiesMade = 0;
  LONG copiesInProgress = 0;
  DWORD speed = 0;      // 0 default, 255 maximum, else the factor
  char name[151] = {};  // as received; escaped only where written into XML
  DWORD status = JobQueued;
  DWORD flag = 0;
  LONG flag2 = 0;
  uint64_t size = 0;
  DWORD labelSize = 0;
  LONG failures = 0;
  DWORD discType = DiscUnknown;
  DWORD unit = 2;  // cache disk: drive index, 0 = A:
  BYTE deletePending = 0;
  LONG lastError = 0;
  QueuedJob* link = nullptr;
};

// A job whose files are still arriving.
struct IncomingJob {
  DWORD connection = 0;  // the receiving connection's number
  char user[16] = {};
  char address[16] = {};
  DWORD priority = 1;
  DWORD date = 0;
  DWORD mediumKind = 0;
  DWORD copies = 0;
  DWORD speed = 0;
  DWORD flag = 0;
  DWORD flag2 = 0;
  DWORD status = JobTransferring;
  char name[156] = {};
  uint64_t bytesReceived = 0;
  DWORD labelBytes = 0;
  IncomingJob* link = nullptr;
};

// One fixed drive that can hold job files.
struct CacheDisk {
  LONG unit = 0;
  DWORD holdingJob = 0;
  DWORD inUse = 0;
  DWORD mastering = 0;
  BYTE inArray = 0;
  CacheDisk* link = nullptr;
};

// Texts of the codes.
const char* DiscTypeText(DWORD discType);  // "CD-ROM" .. "CD-OPEN", else "?"
const char* MediumKindText(LONG kind);     // "CD" or "DVD"
const char* JobStatusText(DWORD status);   // string table text; "" for others

// The <job> element of a queued job: file form (numbers as stored) or page
// form (date and speed as the web pages show them). Every text is escaped
// for XML; line breaks inside a text are written as character references.
void FormatJobRow(const QueuedJob& job, int row, CString& output, bool pageForm);

// 0 for a bitmap ("BM"), 1 for a JPEG picture (FF D8), 2 for anything else,
// an empty path or a file that cannot be opened.
int GetPictureKind(const char* path);
// Whether a file is a ready print file: PDF ("%PDF-") or PostScript ("%!").
bool IsPrintFile(const char* path);

// Kinds of job files in a Queue folder.
enum class JobFile { Image, Bin, CDText, LabelPicture, LabelPrint, ProductKey };

// ---- The service port and discovery --------------------------------------------------

// What one accepted connection carries into its dialogue.
struct ConnectionContext {
  class CTransfer* transfer = nullptr;
  int socket = -1;
  CConfig* config = nullptr;
  char address[16] = {};  // the client's IPv4 address, dotted
};

// The first bytes of a connection choose its dialogue.
enum class Greeting { Query, Action, JobDialogue };
// Decides from at most the received bytes (never reads past `size`): the 12
// bytes "QELNS-Query" and a zero -> Query; the 14 bytes "QELNET-Action" and a
// zero -> Action; anything else -> JobDialogue.
Greeting ClassifyGreeting(const BYTE* data, size_t size);
// Whether the greeting is whole: every client ends its greeting with a zero
// byte, so the greeting is read until its zero (it may arrive in pieces) or
// until kGreetingBytes have come.
bool GreetingComplete(const BYTE* data, size_t size);
// Whether a datagram is a discovery query: its first 12 bytes are
// "QELNS-Query" and a zero.
bool IsDiscoveryQuery(const BYTE* data, size_t size);

inline constexpr size_t kGreetingBytes = 50;
// Largest queue file read at start; a larger one is kept aside unread.
inline constexpr size_t kMaxQueueFileBytes = size_t{64} << 20;
inline constexpr size_t kServerInfoSize = 1476;
inline constexpr size_t kDeviceRecordSize = 696;
inline constexpr size_t kDatagramBytes = 2744;
inline constexpr WORD kDiscoveryPort = 3700;

// Where the listeners listen and how long and how many connections they
// hold. The server listens on every address at the service port and at UDP
// 3700; tests use loopback, ports the system picks (ephemeral = true) and
// shorter times.
struct ListenerSettings {
  uint32_t address = 0;  // IPv4 in host order; 0 = every address
  bool ephemeralService = false;
  WORD discoveryPort = kDiscoveryPort;
  bool ephemeralDiscovery = false;
  // A connection whose greeting is not whole by then is closed.
  DWORD greetingTimeoutMs = 10000;
  // Longest wait of a dialogue in progress for its client's next byte.
  DWORD dialogueIdleMs = 60000;
  // Connections held at once (waiting for their greeting or in a dialogue);
  // one accepted beyond them is closed at once.
  size_t maxConnections = 16384;
  // Pause after a failed accept (no descriptor left, for one) before the
  // listener accepts again.
  DWORD acceptRetryMs = 100;
  // Delay between the empty datagram and the record of a discovery answer.
  DWORD discoveryReplyDelayMs = 50;
  // Discovery queries whose record is still to be sent; more are dropped.
  size_t maxDiscoveryReplies = 65536;
};

// The recorder part of the server information record: the combined device
// record of the enabled recorders and whether one of them writes DVD. The
// scheduler fills them under its writer list lock; without a scheduler the
// record is an empty device record and no recorder writes DVD.
using RecorderInfoSource = std::function<void(CCdxDeviceInfo* combined, bool* hasDvdWriter)>;
// The dialogues that follow a greeting. A dialogue talks over the context's
// socket and returns; the socket is then shut down and closed and the
// context freed. Without a dialogue the connection is closed at once.
using DialogueHandler = std::function<void(ConnectionContext* context)>;
// Rewrites a CUE sheet so that it names the moved BIN and CD-TEXT files.
using CueSheetRewriter =
    std::function<void(const std::string& image, const std::string& bin, const std::string& cdText)>;
// Renders the label print file of a job from a picture (or none) and the
// job's texts; `defaultLabel` asks for the default label. False on failure.
using LabelRenderer = std::function<bool(const std::string& printFile, const std::string& picture, const QueuedJob& job,
                                         bool defaultLabel)>;

// What came with an action-protocol job besides its image.
struct ActionJobExtras {
  bool productKey = false;    // a product-key text (data entry of kind 5)
  bool labelPicture = false;  // a label picture (data entry of kind 1)
};

class CTransfer {
 public:
  // Builds everything at start: work folders of the main cache disk, the
  // cache-disk list, the job counter, the locks, the queue from jobs.xml.
  explicit CTransfer(CConfig* config);
  ~CTransfer();
  CTransfer(const CTransfer&) = delete;
  CTransfer& operator=(const CTransfer&) = delete;

  // Folder that stands for the root of drive 'A' + unit; empty when the
  // drive is no fixed disk. Drive C: is the server's folder. Tests replace
  // the mapping (before building a CTransfer); an empty function restores it.
  static void SetDriveRoots(std::function<std::string(int unit)> roots);
  std::string DriveRoot(int unit) const;

  // ---- Locks (re-entrant; held through std::lock_guard or std::unique_lock) ----
  std::recursive_mutex& QueueLock() { return m_queueLock; }
  std::recursive_mutex& JobNumberLock() { return m_jobNumberLock; }
  std::recursive_mutex& IncomingLock() { return m_incomingLock; }

  // ---- Queue ----
  QueuedJob* GetQueueHead() { return m_queueHead; }  // walk under QueueLock
  // The queued job of the number, null when none (under QueueLock).
  QueuedJob* FindJob(DWORD number);
  DWORD QueuedCount() const { return m_queuedCount; }
  DWORD IncomingCount() const { return m_incomingCount; }
  void AddIncomingJob(IncomingJob* job);
  void RemoveIncomingJob(DWORD connection);
  IncomingJob* GetIncomingHead() { return m_incomingHead; }  // walk under IncomingLock
  // The upload on the connection, null when none (under IncomingLock).
  IncomingJob* FindIncoming(DWORD connection);
  DWORD CountQueuedJobsOf(const char* user, const char* address);
  DWORD CountIncomingJobsOf(const char* user, const char* address);
  // Appends the job (the queue owns it); with `writeFile` jobs.xml is
  // rewritten, and the result says whether that worked.
  BOOL AppendJob(QueuedJob* job, BOOL writeFile);
  // Makes a received job durable before its sender is told it was accepted:
  // the queue folder is flushed (the job's files were renamed into it), the
  // job appended and jobs.xml rewritten. When jobs.xml cannot be written the
  // job leaves the queue again (it is deleted) and `problem` says why.
  BOOL CommitJob(QueuedJob* job, std::string* problem);
  // Moves a received file to its job file name once its data is on the
  // disk. An `optional` file that does not exist is no failure.
  static BOOL StoreJobFile(const std::string& from, const std::string& to, bool optional);
  // Moves the files of the queue folders that belong to no queued job into
  // the folder "Unqueued" beside them and logs what it moved (at start).
  void SetAsideUnqueuedFiles();
  // Ends the queued jobs whose copies were all made (a crash came between
  // the last disc and the job's end): logged as written and deleted, never
  // written again. At start.
  void FinishCompletedJobs();
  BOOL RemoveJob(DWORD number);
  // Deletes the job's files from its queue folder.
  void RemoveJobFiles(const QueuedJob& job);
  BOOL DeleteJob(DWORD number, BOOL exact, LONG resultCode);
  BOOL ChangeJobPriority(DWORD number, DWORD priority);
  void MoveJobToDisk(DWORD number, int targetUnit);
  // The next job number: the counter + 1, written back to "Jobs" at once.
  DWORD TakeJobNumber();

  // ---- Queue file ----
  // Rewrites jobs.xml: a temporary file beside it is written (mode 0640),
  // flushed to the disk and renamed over the old one, so a crash or a full
  // disk keeps the last good queue. False when nothing could be written.
  BOOL WriteQueueFile();
  // Reads jobs.xml at start (see jobs_xml.cpp): a stale temporary file is
  // removed; a file that cannot be read whole is kept as
  // "jobs.xml.bad-<date>" and its loss logged, its whole jobs queued.
  void ReadQueueFile();
  std::string QueueFilePath() const;
  // Called with each row number while jobs.xml is written (tests).
  void SetQueueFileWriteHook(std::function<void(int row)> hook) { m_writeHook = std::move(hook); }

  // ---- Cache disks and work folders ----
  int PickCacheDisk();
  void ReleaseCacheDisk(int unit);
  void SetCacheDiskState(int unit, int which, DWORD value);
  BOOL PrepareWorkFolders(int unit, BOOL emptyTemp);
  // A copy of the entries, in drive-letter order.
  std::vector<CacheDisk> CacheDisks();
  // "<root>/Tamix Work/Temp/" and ".../Queue/" of a unit ("" when the unit
  // is no fixed disk).
  std::string TempFolder(int unit) const;
  std::string QueueFolder(int unit) const;
  std::string JobFilePath(JobFile kind, int unit, DWORD priority, DWORD number) const;
  std::string AudioFilePath(int unit, DWORD number, int track, const char* extension) const;
  void SetCueSheetRewriter(CueSheetRewriter rewriter) { m_cueRewriter = std::move(rewriter); }
  void SetLabelRenderer(LabelRenderer renderer) { m_labelRenderer = std::move(renderer); }
  // Renders a job's label print file through the renderer; false without one.
  bool PrintJobLabel(const std::string& printFile, const std::string& picture, const QueuedJob& job,
                     bool defaultLabel) {
    return m_labelRenderer ? m_labelRenderer(printFile, picture, job, defaultLabel) : false;
  }
  // After an action-protocol job got its number: the product key and the
  // label picture move from the Temp folder (connection number) to the
  // job's files, and the label print file is made as printFlags say.
  void PlaceActionLabelFiles(DWORD connection, const ActionJobExtras& extras, const QueuedJob& job);

  // ---- Service port, discovery and the server information record ----
  // Where to listen; the service port starts as the process's (switch
  // "-serviceport:" or LocalServicePort). These and the handlers below are
  // set before StartThreads.
  void SetListenerSettings(const ListenerSettings& settings) { m_listen = settings; }
  void SetServicePort(WORD port) { m_servicePort = port; }
  WORD ServicePort() const { return m_servicePort.load(); }
  WORD DiscoveryPort() const { return m_discoveryPort.load(); }
  void SetRecorderInfoSource(RecorderInfoSource source);
  void SetJobDialogue(DialogueHandler handler) { m_jobDialogue = std::move(handler); }
  void SetActionDialogue(DialogueHandler handler) { m_actionDialogue = std::move(handler); }

  // Starts the service-port and discovery listeners; returns the service
  // listener's thread handle (owned by this object), or none when the service
  // port is 0 or a thread could not be made.
  HANDLE StartThreads();
  // Waits until both listeners have bound (or failed); true when the
  // service port listens.
  bool WaitListening(DWORD milliseconds);
  // Whether the discovery listener bound its port (after WaitListening),
  // and the system's error code when it did not.
  bool DiscoveryListening();
  DWORD DiscoveryError() const { return m_discoveryError.load(); }
  // Closes the listening sockets; true when one was open.
  BOOL CloseListeners();
  // Ends every thread of this object: the listeners stop re-binding, open
  // connections are shut down, and the call returns once all have ended.
  void StopThreads();
  // Fills a ServerInfoBlock; returns 1,476.
  DWORD BuildServerInfo(BYTE* buffer);
  // Number of dialogues running now (each on a thread of its own).
  int ActiveConnections();
  // Number of connections whose greeting is still awaited.
  size_t PendingGreetings() const { return m_pendingGreetings.load(); }

  CConfig* Config() { return m_config; }
  // The mastering engine, once it is built (none before and after it).
  void SetMaster(CMaster* master) { m_master = master; }
  CMaster* Master() { return m_master.load(); }
  // The drives of the disk array: every cache disk's state is cleared, each
  // member's work folders prepared and the disk marked as member.
  void SetDiskArray(DWORD members);

  // Thread bodies (public for the thread start functions).
  DWORD ServiceListener();
  DWORD BroadcastListener();
  // A dialogue thread ends: its socket is shut down and closed.
  void ConnectionEnded(int socket);

 private:
  void MoveAuxiliaryFiles(DWORD number, int fromUnit, int toUnit);
  bool ConnectionStarted(int socket);
  int OpenServiceSocket();
  int OpenDiscoverySocket();
  void SignalListening();
  // The greeting loop's steps (service_port.cpp).
  struct PendingConnection;
  struct GreetingLoop;
  void AnswerQuery(int socket, const BYTE* record, DWORD size);
  void StartDialogue(PendingConnection& connection, Greeting greeting);
  int HeldConnections();

  CConfig* m_config;
  std::atomic<CMaster*> m_master{nullptr};
  std::recursive_mutex m_queueLock;
  std::recursive_mutex m_incomingLock;
  std::recursive_mutex m_jobNumberLock;
  std::recursive_mutex m_queueFileLock;
  std::recursive_mutex m_cacheDiskLock;

  QueuedJob* m_queueHead = nullptr;
  QueuedJob* m_queueTail = nullptr;
  // Changed under their lists' locks, read without them (the dialogues'
  // acceptance checks).
  std::atomic<DWORD> m_queuedCount{0};
  IncomingJob* m_incomingHead = nullptr;
  std::atomic<DWORD> m_incomingCount{0};
  CacheDisk* m_cacheDisks = nullptr;
  DWORD m_jobCounter = 0;
  std::function<void(int)> m_writeHook;
  int m_queueFileError = 0;  // errno of the last failed rewrite of jobs.xml
  CueSheetRewriter m_cueRewriter;
  LabelRenderer m_labelRenderer;

  // Listeners.
  ListenerSettings m_listen;
  std::atomic<WORD> m_servicePort{0};
  std::atomic<WORD> m_discoveryPort{0};
  std::atomic<int> m_serviceSocket{-1};
  std::atomic<int> m_discoverySocket{-1};
  std::atomic<DWORD> m_discoveryError{0};
  HANDLE m_serviceThread = nullptr;
  HANDLE m_discoveryThread = nullptr;
  HANDLE m_stopEvent = nullptr;
  // Wake the listeners' waits: a close request or the end of the server.
  int m_serviceWake = -1;
  int m_discoveryWake = -1;
  std::atomic<bool> m_stopping{false};
  std::mutex m_infoLock;
  RecorderInfoSource m_recorderInfo;
  DialogueHandler m_jobDialogue;
  DialogueHandler m_actionDialogue;

  std::mutex m_threadsLock;
  std::condition_variable m_threadsChanged;
  std::set<int> m_connectionSockets;
  int m_activeThreads = 0;
  std::atomic<size_t> m_pendingGreetings{0};
  int m_listenersPending = 0;
  bool m_serviceListening = false;
  bool m_discoveryListening = false;
};

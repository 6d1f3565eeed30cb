// CMivoSession: the job of one project run. The project view makes one when
// the user starts the project or asks for a tray operation, runs RunJob on a
// thread of its own and deletes the session once the thread has ended. The
// session reads the project document, opens its devices through the
// CJobDevices seam and talks to the user only through the project's log.
#pragma once

#include <functional>
#include <string>

#include "core/log.h"
#include "core/medium.h"
#include "core/toc.h"
#include "devices/cluster.h"
#include "devices/device_info.h"
#include "devices/interfaces.h"
#include "image/image_data.h"
#include "jobs/job_devices.h"
#include "shell/write_preparation.h"
#include "layout/layout_records.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

class CFSDataBase;
class CLayoutModel;
class CMivoApp;
class CMivoDoc;
class COptions;

// The numbering fields of one label text.
struct SerialFieldSet {
  LONG start[4] = {-1, -1, -1, -1};
  LONG count = 0;
  LONG inlineIndex = -1;
  LONG inlinePos = -1;
  LONG inlineUpper = 0;
  void Reset() { *this = SerialFieldSet(); }
};

// The view's request to show the login dialog for a network record
// (lParam: the CCdxNetInfo). The reply is IDOK when the user confirmed.
constexpr UINT WM_MIVO_LOGIN = 0x8000 + 0x4A;

// Copy-option bits of the project pages and the document's option flag that
// holds each.
int CopyOptionFlagIndex(DWORD bit);

// A time span in seconds formatted with a time-span format: "%D" days,
// "%H", "%M", "%S" hours (00-23), minutes, seconds as two digits, "%%" a
// percent sign; every other character as it is.
CString FormatTimeSpan(LONGLONG seconds, LPCSTR format);

// The units whose media go out after a copy: with "Eject after writing"
// ticked, by the options' Ejecting choice as its radio index is stored (0
// none, 1 the failed ones, 2 all of the `writers`); `units` holds the good
// units. Without "Eject after writing" the media stay in.
inline void ChooseEjectedUnits(CCdxActiveCluster& units, DWORD writers, int choice, BOOL ejectAfterWriting) {
  if (!ejectAfterWriting || choice == 0) {
    units.SetTotActiveUnit(0);
  } else if (choice == 1 || choice == 3) {
    units.ReverseStatus(writers);
  } else {
    units.SetTotActiveUnit(writers);
  }
}

// A volume-name template: "%d" followed by an optional start number between
// two bars ("DISC%d|5|"). `templ` gets the name without the bars and the
// number, `start` the number (1 without one). FALSE when there is no "%d".
BOOL SplitVolumeTemplate(const CString& name, CString& templ, LONG& start);
// The template with its first "%d" replaced by the number; every other
// character, "%" included, stays as it is.
CString NumberVolumeName(const CString& templ, LONG number);

// Bit of a layout's flag word after its CD-Text packs (CCdxTOC::m_discStatus)
// that marks a layout written with CD-Text.
inline constexpr DWORD kTocCdTextFlag = 0x100;
// The layout's CD-Text album before its first encoding: a layout without one
// gets an album titled with the volume name (ASCII, English); codes that
// were never chosen (-1) take those values, a genre none.
void BuildTextAlbum(CCdxTOC& toc, const CCdpImageData& record);

// The state of one mastering run.
struct SDiscCopyRun {
  CWritePreparation* prep = nullptr;
  CLayoutModel* layout = nullptr;
  CFSDataBase* source = nullptr;
  CCdpImageData* record = nullptr;
  CString sourceText;
  DWORD writers = 0;
  LONG copies = 0;
  CCdxTOC savedToc;
  CCdpImageData savedRecord;
  BootInfo savedBoot;
  CString tempImage, bootImage;
  // The file the image recorder writes when it is not the target name
  // itself (a cue sheet's BIN is made from it after the run); empty: the
  // target name.
  CString imageFile;
  CCdxCDReader* reader = nullptr;
  CCdxCDWriter* writer = nullptr;
  CCdxDeviceInfo writerInfo;
  CCdxMedium target;
  CCdxActiveCluster cluster, result;
  void* queue = nullptr;
  DWORD jobFlags = 0, baseFlags = 0, method = CdxWriteDAO, writeMode = 0;
  LONG done = 0, failed = 0;
  // Where the copies go: a plain ISO file, an image file the image recorder
  // writes, a network server; whether the first writer is the image
  // recorder.
  struct Output {
    BOOL isoTarget = FALSE, imageWriter = FALSE, network = FALSE, firstIsRecorder = FALSE;
  } output;
  // The pass under way and the passes done: the test write, the verify, the
  // temporary image a copy through an image is written from first.
  struct Passes {
    BOOL testRunning = FALSE, testDone = FALSE, verifyDone = FALSE, tempPhase = FALSE, imageWritten = FALSE;
  } pass;
  // The layout's tracks: resolved (their source stays open between copies),
  // and a volume name numbered anew for each copy.
  struct Tracks {
    BOOL resolved = FALSE, numbered = FALSE;
  } tracks;
  // What the run took and gives back when it ends: the layout tree, the
  // buffer of the layout's files, the drives taken from the system, the
  // album built for the copy, the write queue (tried once).
  struct Held {
    BOOL treeHeld = FALSE, buffered = FALSE, filtered = FALSE, albumBuilt = FALSE, queueTried = FALSE;
  } held;
  // How the run goes on and ends: stopped; copies made until stopped;
  // the discs ejected at the end; a missing disc asked for; every copy good.
  struct Ending {
    BOOL stopped = FALSE, untilStopped = FALSE, ejectAtEnd = FALSE, askNoMedium = FALSE, allGood = TRUE;
  } end;
  // The layout tree's window, disabled while the job runs.
  HWND tree = nullptr;
  // The copies: verify settings, volume numbering, the units of the copy
  // before and of this one.
  DWORD projectVerify = 0;
  int every = 1;
  CString volumeTemplate;
  LONG volumeStart = 1;
  BOOL askNoMedium = FALSE;
  LONG unitsLast = 0, goodLast = 0, unitsThis = 0;
  DWORD copyIndex = 0;
  LONGLONG passStart = 0;
};

class CWriteMeter;

// The state of one copy job run (reader to writer, disc copy, disc to image,
// image to disc): the devices of the run, the project's settings for it and
// the counters of its passes.
struct SCopyJobRun {
  SCopyJobRun(CCdxCDReader*& runReader, CCdxCDWriter*& runWriter, CCdxMedium& runSource, CCdxMedium& runTarget)
      : reader(runReader), writer(runWriter), source(runSource), target(runTarget) {}
  CCdxCDReader*& reader;
  CCdxCDWriter*& writer;
  CCdxMedium& source;
  CCdxMedium& target;
  // The settings of the run.
  BOOL among = FALSE;  // the reader is one of the writers
  CCdxDeviceInfo readerInfo, writerInfo;
  BOOL readerAuto = FALSE, writerAuto = FALSE;
  BOOL targetImage = FALSE, targetNetwork = FALSE, sourceImage = FALSE;
  DWORD mode = 0;
  BOOL verifyOnly = FALSE;
  BOOL readerInit = FALSE, writerInit = FALSE;
  LONG writers = 0;
  LONG copies = 0;  // -1: until stopped
  LONG rejectLimit = -1;
  DWORD wanted = 0;
  DWORD blocks = 0;
  // The run so far.
  CCdxTOC sourceToc, targetToc;
  LONG done = 0, failed = 0, rejects = 0;
  LONG units = 0;
  DWORD pass = 0;
  BOOL readerReady = FALSE, writerReady = FALSE, sourceTocRead = FALSE, imageMade = FALSE;
  BOOL simulationDone = FALSE, sourceReleased = FALSE;
  BOOL result = FALSE;
  CString imagePath;
  CCdxCDReader* imageReader = nullptr;
  CCdxCDReader* current = nullptr;
  CCdxActiveCluster active;
  // The pass being written.
  CCdxMedium passSource, passTarget;
  LONG localCopies = 0;
  LONGLONG passStart = 0;
  BOOL skipVerify = FALSE, failedSetUp = FALSE, copyOk = FALSE, writeIt = FALSE;
};

// How a pass of a copy job goes on: to its next step, to the next pass, or
// the run ends.
enum class ECopyStep { kGoOn, kNextPass, kStop };

class CMivoSession {
 public:
  explicit CMivoSession(CMivoDoc* doc);
  CMivoSession(CMivoDoc* doc, int reader, int eject);
  CMivoSession(CMivoDoc* doc, const CJobEnvironment& environment);
  CMivoSession(CMivoDoc* doc, int reader, int eject, const CJobEnvironment& environment);
  virtual ~CMivoSession();
  CMivoSession(const CMivoSession&) = delete;
  CMivoSession& operator=(const CMivoSession&) = delete;

  // The thread body: picks the job by the project's type, opens and closes
  // the devices, logs the elapsed time, signals the view and plays the
  // notification sound. Returns 0.
  DWORD RunJob();
  static DWORD WINAPI ThreadEntry(LPVOID session);

  BOOL IsAbortRequested();
  void AcknowledgeAbort();
  BOOL IsReaderAmongWriters() const;
  void UseWriterAsReader(int i);
  DWORD TocReadFlags() const;
  DWORD TrackReadFlags(DWORD speed) const;
  void LogDevices();
  void LogTocDescription(const CCdxTOC& toc);
  // The time since `start` (seconds, time()) formatted with text 337.
  CString ElapsedText(LONGLONG start) const;

  // ---- copy job ----
  BOOL RunCopyJob(CCdxCDReader*& reader, CCdxCDWriter*& writer, CCdxMedium& source, CCdxMedium& target);
  BOOL CopyDisc(CCdxCDReader* reader, CCdxCDWriter* writer, CCdxDeviceInfo& readerInfo, CCdxDeviceInfo& writerInfo,
                CCdxTOC& toc, BOOL& simulationDone, CCdxActiveCluster& units, DWORD copy, BOOL skipVerify,
                BOOL verifyOnly, void* queue);
  BOOL MountTargetMedium(CCdxCDWriter* writer, CCdxActiveCluster& units, CCdxMedium& medium, LONG copies,
                         BOOL verifyOnly, BOOL setUnits);
  BOOL ReadTargetToc(CCdxTOC& target, CCdxCDWriter* writer, CCdxTOC& source, BOOL skipFit);
  void CopyTocInfo(CCdxTOC& target, const CCdxTOC& source);
  BOOL CheckSourceToc(CCdxTOC& toc);
  // Each check of the source's layout. In check-only mode `fault`, when
  // given, hears each fault found: its event's text number and the numbers
  // the text names (sessions and tracks counted from 1).
  using TocFault = std::function<void(DWORD id, DWORD a, DWORD b, DWORD c)>;
  static BOOL CheckControlFlags(CCdxTOC& toc, BOOL checkOnly, const TocFault& fault = nullptr);
  static BOOL CheckSessionEnds(CCdxTOC& toc, BOOL checkOnly, const TocFault& fault = nullptr);
  static BOOL CheckIndexOne(CCdxTOC& toc, BOOL checkOnly, const TocFault& fault = nullptr);

  // ---- erase, cycle, tray, labels ----
  BOOL RunEraseJob(CCdxCDWriter*& writer, CCdxMedium& target);
  BOOL RunCycleJob(CCdxCDWriter*& writer);
  void RunTrayJob();
  BOOL RunCompilation() { return 0; }
  // The mastering run of the CD and DVD mastering projects: nonzero when
  // every wanted copy was written whole and every source could be read.
  BOOL RunDiscCopy();
  void SelectUnitsForCopy(LONG unitsBefore, LONG goodBefore, CCdxActiveCluster& cluster, LONG done, LONG copies,
                          LONG wantedKind, CCdxCDWriter* writer);
  void SelectUnitsByMediumState(CCdxCDWriter* writer, LONG wanted, CCdxActiveCluster& cluster, LONG count, BOOL exact);
  BOOL ResolveSourceTracks(SDiscCopyRun& run, CCdxTOC& toc, CCdxMedium& medium);
  BOOL WriteLayoutCopy(SDiscCopyRun& run, CCdxTOC& layoutToc);
  // The steps of WriteLayoutCopy: the layout the copy is written from (the
  // layout's own or its temporary image's; null when that cannot be read),
  // one track's blocks handed from the reader to the writer (FALSE on a
  // data error), and the track's source let go, or kept open for the next
  // copy.
  CCdxTOC* CopySourceLayout(SDiscCopyRun& run, CCdxTOC& layoutToc, CCdxTOC& fromImage, CCdxTOC& none, DWORD& flags);
  BOOL CopyTrackBlocks(SDiscCopyRun& run, CCdxTrack& track, ECdxCDBlock block, CWriteMeter& meter, BOOL lastTrack);
  void ReleaseTrackSource(SDiscCopyRun& run, CCdxTrack& track, BOOL trackOk, BOOL lastTrack);
  BOOL PrepareLabel();
  BOOL ParseSerialFields(int which);
  void LabelMedium(CCdxMedium& medium, DWORD a, DWORD b, DWORD c);
  BOOL WaitForBlankMedia(CCdxCDWriter* writer, int n);

  // ---- network login ----
  LONG NetworkLogin(CCdxMedium& medium);
  BOOL AskNetworkLogin(CCdxMedium& medium);

  // ---- members, in order ----
  CCdxMediumLabel m_label;
  SerialFieldSet m_serial1;
  SerialFieldSet m_serial2;
  BOOL m_trayJob = FALSE;
  BOOL m_trayReader = FALSE;
  BOOL m_trayEject = FALSE;
  CString m_jobText;
  LONGLONG m_startTime = 0;
  CMivoApp* m_app = nullptr;
  CJobDevices* m_devices = nullptr;
  COptions* m_options = nullptr;
  BOOL m_readerSwapped = FALSE;
  LONG m_readerDevice = -1;
  CMivoDoc* m_doc = nullptr;
  HANDLE m_abortEvent = nullptr;
  CCdxLog* m_log = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;

  // The result of the last run (nonzero for success).
  BOOL m_result = FALSE;

 private:
  void Init(CMivoDoc* doc, const CJobEnvironment& environment);
  BOOL Option(DWORD bit) const;
  void Pause(DWORD ms);
  LRESULT SendToView(UINT message, WPARAM wParam, LPARAM lParam);
  int Confirmations() const;
  void CopySessions(CCdxCDReader* reader, CCdxCDWriter* writer, CCdxDeviceInfo& writerInfo, CCdxTOC& toc, DWORD copy,
                    DWORD method, DWORD& jobFlags, DWORD trackFlags, BOOL cycleOnly, CWriteMeter& meter,
                    DWORD unitCount, BOOL& ok);
  // The phases of RunCopyJob.
  BOOL SetUpCopyJob(SCopyJobRun& run);
  BOOL MountPassSource(SCopyJobRun& run);
  BOOL MountPassTarget(SCopyJobRun& run);
  BOOL CopyThroughImage(SCopyJobRun& run);
  ECopyStep SwapReaderAmongWriters(SCopyJobRun& run);
  BOOL ReleaseAndCountPass(SCopyJobRun& run);
  void FinishCopyJob(SCopyJobRun& run);
  BOOL OpenCopyDevices(SDiscCopyRun& run);
  void CloseCopyDevices(SDiscCopyRun& run);
  BOOL RunLayoutCopies(SDiscCopyRun& run);
  // The phases of RunDiscCopy and RunLayoutCopies.
  BOOL HoldLayoutTree(SDiscCopyRun& run);
  BOOL CheckAppendMedium(SDiscCopyRun& run);
  BOOL PrepareBootImage(SDiscCopyRun& run);
  BOOL PrepareLayoutFiles(SDiscCopyRun& run);
  BOOL CheckCopyDevices(SDiscCopyRun& run);
  BOOL EndDiscCopy(SDiscCopyRun& run, BOOL result, BOOL devicesStep);
  BOOL OpenReadyDevices(SDiscCopyRun& run);
  BOOL PrepareLayoutCopies(SDiscCopyRun& run);
  void NameLayoutCopy(SDiscCopyRun& run);
  BOOL SelectCopyUnits(SDiscCopyRun& run);
  BOOL MountCopyTarget(SDiscCopyRun& run);
  void SetCopyJobFlags(SDiscCopyRun& run);
  BOOL WriteCopyPasses(SDiscCopyRun& run);
  BOOL EndLayoutCopy(SDiscCopyRun& run);
  template <class... Args>
  void RunEvent(SDiscCopyRun& run, DWORD type, DWORD level, DWORD id, Args... args) {
    m_log->Event(static_cast<LPCSTR>(run.sourceText), type, level, id, static_cast<DWORD>(-1), args...);
  }
  void RunEraseWorker(CCdxCDWriter* writer, CCdxMedium& medium, DWORD mode, CCdxActiveCluster& cluster);

  std::function<void(DWORD)> m_sleep;
  std::function<LRESULT(UINT, WPARAM, LPARAM)> m_sendToView;
  std::shared_ptr<CWritePreparation> m_preparation;
};

// The erase worker: one MediumErase call on a thread of its own while the
// job thread shows an estimated progress.
class CMivoErase {
 public:
  CMivoErase(CCdxCDWriter* writer, DWORD mode, CCdxActiveCluster* cluster);
  virtual ~CMivoErase();
  CMivoErase(const CMivoErase&) = delete;
  CMivoErase& operator=(const CMivoErase&) = delete;
  BOOL IsDone();
  BOOL Result() const { return m_result; }
  // Waits for the worker to end (the job thread never gives up a running
  // erase, but the object must outlive its thread).
  void Join();

  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  CCdxCDWriter* m_writer;
  DWORD m_mode;
  volatile BOOL m_result = FALSE;
  CCdxActiveCluster* m_cluster;

 private:
  static DWORD WINAPI Entry(LPVOID self);
};

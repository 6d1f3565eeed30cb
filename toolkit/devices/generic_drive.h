// The drive core every drive object is built on: one object drives a cluster
// of 1 to 32 identical units, sends each command to every active unit at
// once through the SCSI transport, waits for all of them and turns each
// unit's completion into a message number; a virtual evaluation decides
// whether to retry, fail or accept a partial success. CGenericDrive adds the
// MMC commands every command set shares, drive speeds and vendor recording
// modes, medium identification and TOC reconciliation.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "aspi/aspi.h"
#include "core/log.h"
#include "core/medium.h"
#include "core/raw_coder.h"
#include "core/toc.h"
#include "devices/cluster.h"
#include "devices/device_info.h"
#include "devices/write_fifo.h"
#include "win32/sync.h"

class CCdxDeviceMgr;

// Command record flags.
constexpr DWORD kCmdPause = 0x01;      // no command: sleep for the transfer length in ms
constexpr DWORD kCmdKeepUnits = 0x04;  // the active set is restored and the command reports success
constexpr DWORD kCmdAnyUnit = 0x08;    // one unit that succeeds is enough
constexpr DWORD kCmdLun0 = 0x20;       // LUN 0 instead of CDB byte 1 bits 5-7
// Directions (ASPI request flags).
constexpr DWORD kDirNone = 0, kDirIn = SRB_DIR_IN, kDirOut = SRB_DIR_OUT;

// Message numbers of the drive core.
constexpr UINT kCdxMsgScanSource = 16944;
constexpr UINT kCdxMsgClusterSource = 16979;
constexpr UINT kCdxMsgAspiStatusBase = 17008;  // + ASPI status
constexpr UINT kCdxMsgCommandFormat = 17264;
constexpr UINT kCdxMsgSenseKeyZero = 17265;
constexpr UINT kCdxMsgDriveMemory = 17268;
constexpr UINT kCdxMsgNoText = 17269;
constexpr UINT kCdxMsgUnitPaused = 17270;
constexpr UINT kCdxMsgHostStatusBase = 17328;    // + host-adapter status
constexpr UINT kCdxMsgTargetStatusBase = 17392;  // + target status
constexpr UINT kCdxMsgCheckCondition = 17394;
constexpr UINT kCdxMsgSenseKeyBase = 17456;  // + sense key
constexpr UINT kCdxMsgLoadAsk = 17594;
constexpr UINT kCdxMsgEjectAsk = 17595;
constexpr UINT kCdxMsgCdTextFailed = 17600;
constexpr UINT kCdxMsgAscBase = 17776;  // + ASC
constexpr UINT kCdxMsgTocFailed = 17863;

// One unit's request: the execute SRB, the unit's own buffer, the unit error
// (a message number, 0 = success), retry counter, log flag and log type.
struct RequestSlot {
  SRB_ExecSCSICmd srb;
  BYTE* buffer;
  DWORD unitError;
  LONG retries;
  DWORD logFlag;
  DWORD reserved;
  DWORD logType;
};

// Action bytes by ASC: bits 0-3 result, 4-5 retry class, 6-7 logging.
QEL_EXPORT extern const BYTE SenseActionTable[256];

// The per-medium record of IdentifyDvdMedium (32 bytes per unit).
#pragma pack(push, 1)
struct SCdxMediumId {
  BYTE flags0;  // bit 0 disc information valid, bit 2 erasable, bits 3-4 last session state
  BYTE flags1;  // bit 2 overwritable without a file system, bits 3-4 disc status, 5-6 background format
  BYTE sessions;
  BYTE firstTrack;
  BYTE firstTrackLastSession;
  BYTE lastTrackLastSession;
  WORD profile;
  DWORD capacity;
  DWORD layer0Start, layer0End, layer1Start, layer1End;
  DWORD physical;
};
#pragma pack(pop)
static_assert(sizeof(SCdxMediumId) == 32, "medium record is 32 bytes");

class QEL_EXPORT CSCSI : public CCdxQueueDrive {
 public:
  // Copies the units' records from the device table (the changer list when
  // unitCount is negative). Throws CCdxDriveError when a record cannot be
  // fetched or memory or an event cannot be had (after logging).
  CSCSI(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
        HANDLE abortEvent);
  virtual ~CSCSI();
  CSCSI(const CSCSI&) = delete;
  CSCSI& operator=(const CSCSI&) = delete;

  // ---- virtual operations, in this order ----
  virtual BOOL EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster& active, BOOL& result);
  virtual BOOL EvaluateUnitStatus(CommandRecord& command, RequestSlot& slot, DWORD unit, CCdxActiveCluster& active,
                                  BOOL& success);
  virtual void LogCommand(DWORD unit, UINT message, const RequestSlot& slot, DWORD level, DWORD type);

  BOOL ExecuteCdb(CommandRecord& command, CCdxActiveCluster* active = nullptr);
  int ExecuteUnitCdb(CommandRecord& command, DWORD unit, DWORD position) override;
  BOOL SimpleCommand(DWORD code, DWORD level, CCdxActiveCluster* active = nullptr);
  static void InitCommandRecord(CommandRecord& command);
  BOOL AbortRequested() const;
  static void BuildReadTocRecord(BYTE* buffer, DWORD level, DWORD length, CommandRecord& command, BOOL mmcForm,
                                 BOOL full);
  void SyncUnitCache(DWORD unit) override;
  void QueueDropUnit(DWORD unit) override;
  // While a write queue runs, its units' requests run on their own queue
  // threads (no transport thread between), and one watcher thread judges
  // them when the queue reports a stall.
  void QueueWatchStart() override;
  void QueueWatchStop() override;
  BOOL AccessActiveUnits(BOOL replace, CCdxActiveCluster& set);
  CString UnitSourceName(LONG unit) const;
  void SetDriveError(LONG unit, DWORD type, DWORD level, UINT message, DWORD format, ...);

  DWORD QueueActiveUnits() override;
  HANDLE QueueAbortEvent() override { return m_abort; }

  // The retry budget of the classes that would otherwise retry without end
  // (sense actions 0x30, becoming ready, busy): it lasts while the command
  // time-out has not passed since `startTick` and the abort event is clear.
  BOOL RetryBudgetLeft(DWORD startTick) const;

  DWORD UnitCount() const { return m_unitCount; }
  const CCdxDeviceInfo& UnitRecord(DWORD unit) const { return m_units[unit]; }
  RequestSlot& Slot(DWORD unit, BOOL second = FALSE) { return m_slots[second ? m_unitCount + unit : unit]; }
  // The data a unit answered with (its request slot's data pointer).
  BYTE* UnitData(DWORD unit, BOOL second = FALSE) { return Slot(unit, second).srb.SRB_BufPointer; }
  DWORD UnitError(DWORD unit, BOOL second = FALSE) { return Slot(unit, second).unitError; }
  CCdxActiveCluster& Active() { return m_active; }
  CCdxActiveCluster& Dropped() { return m_dropped; }
  DWORD UnitBufferSize() const { return m_unitBufferSize; }
  CCdxLog* Log() const { return m_log; }
  CCdxDeviceMgr* Manager() const { return m_manager; }
  DWORD CommandTimeoutMs() const;

  // The unit error of a completion (table of the drive core).
  static DWORD CompletionError(const SRB_ExecSCSICmd& srb);

 protected:
  // Fills and sends a unit's request; FALSE when the slot is still owned
  // by the transport (the unit then fails with 17008).
  BOOL SendUnit(CommandRecord& command, DWORD unit, BOOL second, BYTE* data);
  // Fills a unit's request without sending it; FALSE as SendUnit.
  BOOL FillUnit(CommandRecord& command, DWORD unit, BOOL second, BYTE* data);
  // Runs a write queue's request for a unit on the calling thread, watched
  // while it runs; 2 when the watcher took the unit out meanwhile (the slot
  // then holds the lagging error), else 0 with the slot's unit error set.
  int RunUnitHere(CommandRecord& command, DWORD unit, BOOL second, BYTE* data, DWORD position);
  void WatchUnits();
  void TakeOutUnit(DWORD unit, ULONGLONG serial);
  // Takes a slot back from the transport: a request still pending is
  // aborted first. TRUE when the slot can be used again.
  BOOL ReclaimSlot(RequestSlot& slot);
  void LogWaitFailure();

  std::vector<CCdxDeviceInfo> m_units;
  CCdxDeviceMgr* m_manager;
  CCdxLog* m_log;
  HANDLE m_abort;
  CRITICAL_SECTION m_section;
  DWORD m_unitCount;
  DWORD m_blocksPerTransfer;
  CommandRecord m_default;
  DWORD m_unitBufferSize;
  std::vector<BYTE> m_buffers;
  std::vector<RequestSlot> m_slots;
  std::vector<HANDLE> m_events;
  CCdxActiveCluster m_active;
  CCdxActiveCluster m_dropped;
  // Added to the command time-out for the wait on the units.
  DWORD m_waitMargin = 60000;
  // How long a unit's request near the producer may run, once the write
  // queue reports a stall, before the unit is taken out for lagging.
  DWORD m_stallGraceMs = 1000;

 private:
  // A unit's request running on its queue thread, as the watcher sees it.
  struct UnitRequest {
    RequestSlot* slot = nullptr;
    DWORD position = 0;
    DWORD start = 0;
    ULONGLONG serial = 0;  // counts the unit's requests
    bool running = false;
    // The watcher took the unit out of this run: its request was taken
    // back, and it runs no further request until the next run.
    bool takenOut = false;
  };
  // Each unit's own lock, so that the units' threads, which start and end
  // a request for every block, do not wait for one another; on lines of
  // their own for the same reason.
  struct alignas(64) UnitWatch {
    std::mutex lock;
    UnitRequest request;
  };
  std::unique_ptr<UnitWatch[]> m_watch;
  std::thread m_watcher;
  std::atomic<bool> m_watching{false};
  std::atomic<bool> m_watchEnd{false};
};

// Raised by the constructor when the drive object cannot be built.
struct CCdxDriveError {
  UINT message;
};

class QEL_EXPORT CGenericDrive : public CSCSI {
 public:
  CGenericDrive(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
                HANDLE abortEvent);
  ~CGenericDrive() override;

  // ---- the slots after the drive core's, in this order ----
  virtual BOOL IdentifyDvdMedium(BYTE* buffer, SCdxMediumId* records);
  virtual BOOL SpeedList(BOOL readList, BOOL askDrive, CDWordArray& factors);
  virtual BOOL Read10(DWORD address, BYTE* buffer, DWORD blocks, DWORD level, BOOL anyUnit);
  virtual BOOL SetStreaming(DWORD start, DWORD end, LONG readSpeed, LONG writeSpeed, DWORD level);
  virtual BOOL ReadDvdStructure(BYTE* buffer, DWORD length, DWORD format, DWORD layer, DWORD level);
  virtual BOOL SendDvdStructure(BYTE* buffer, DWORD length, DWORD format, DWORD level);
  virtual BOOL ReadLayerBoundary(DWORD& jump, DWORD& layer0, BOOL& initialised, DWORD level);
  virtual BOOL SetLayerBoundary(DWORD capacity, DWORD level);
  virtual BOOL ReadDvdToc(BYTE* buffer, CCdxTOC& toc, const SCdxMediumId* records);
  virtual BOOL GetConfiguration(BYTE* buffer, DWORD length, DWORD startingFeature, DWORD rt, DWORD level);
  virtual BOOL SetWriteParameters(BOOL errorRecovery, DWORD kind, BOOL bufferUnderrunFree, BOOL lastSession,
                                  BOOL testWrite, DWORD level);
  virtual BOOL SetVendorPage30Option(DWORD option, BOOL on, DWORD level);
  virtual BOOL SetVendorMode(DWORD mode, BOOL on, DWORD value, DWORD level);
  virtual BOOL SetReadSpeed(BOOL streaming, LONG speed, BOOL readBoost, DWORD level);
  virtual BOOL SetWriteSpeed(BOOL streaming, LONG speed, BOOL speedControl, BOOL laserPower, BOOL readBoost,
                             BOOL compression, DWORD level);
  virtual BOOL ReadCapacity(BYTE* buffer, BOOL formatCapacities, DWORD level);
  virtual BOOL ReadDiscInformation(BYTE* buffer, DWORD level);
  virtual BOOL ReadTrackInformation(BYTE* buffer, DWORD length, DWORD addressType, DWORD address, DWORD level);
  virtual BOOL WaitMedium(DWORD& count, DWORD mode, DWORD level);
  virtual BOOL ReadAtip(BYTE* buffer, DWORD size, DWORD level);
  virtual BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level);
  virtual BOOL ReadCdText(BYTE* buffer, DWORD& length, DWORD level);
  virtual BOOL PerformanceSpeedList(BOOL dvd, CDWordArray& factors, DWORD level);
  virtual BOOL IdentifyMedium(CCdxMedium& medium, BOOL& dvd);
  virtual BOOL ReadFullToc(BYTE* trackToc, DWORD trackLength, BYTE* fullToc, DWORD fullLength, LONG& nextProgramArea,
                           LONG& lastLeadOut, DWORD& sessions);
  virtual BOOL ReadCdTextLogged(BYTE* buffer, DWORD& length);
  virtual BOOL MediumLoad(DWORD flags);
  virtual BOOL MediumUnload(DWORD flags, CCdxActiveCluster* active);
  virtual BOOL WaitReady(LONG timeoutMs, BOOL logFailure, BOOL* mounted);
  virtual BOOL UnitInfoGet(LONG unit, CCdxDeviceInfo& record, BOOL refresh);

  // ---- steps of the TOC reconciliation (public for tests) ----
  // `capacity` is the size of each buffer; an insertion that would not fit
  // fails like any other unusable TOC.
  BOOL NormaliseToc(BYTE* trackToc, DWORD trackCapacity, BYTE* fullToc, DWORD fullCapacity);
  static BOOL NormaliseTrackToc(BYTE* trackToc, DWORD capacity);
  static void ParseFullToc(const BYTE* fullToc, DWORD capacity, LONG& nextProgramArea, LONG& lastLeadOut,
                           DWORD& sessions);

  // The length a reply's length field claims, cut to the bytes received:
  // `fieldBytes` 2 or 4 at the reply's start, plus the field itself.
  static DWORD ReplyLength(const BYTE* reply, DWORD fieldBytes, DWORD received);

  const CCdxDeviceInfo& CommonRecord() const { return m_common; }
  CCdxDeviceInfo& CommonRecord() { return m_common; }
  CCdxMedium& Medium() { return m_medium; }
  void SetMounted(BOOL mounted) { m_mounted = mounted; }
  void SetLastBlock(LONG block) { m_lastBlock = block; }

 protected:
  const BYTE* m_senseActions;
  CCdxDeviceInfo m_common;
  CCdxMedium m_medium;
  CCdxRawCoder m_coder;
  BOOL m_mounted = FALSE;
  BOOL m_dvdIdentified = FALSE;
  LONG m_lastBlock = -1;

 private:
  BOOL TestUnitReadyTries(int tries);
};

// ---- bus scan and classification ----
// Every command of the scan gets its own bound (kCdxScanCommandBoundMs): a
// unit that never answers is left out instead of holding the machine-wide
// device table for the whole command time-out.
constexpr DWORD kCdxScanCommandBoundMs = 15000;
QEL_EXPORT BOOL ScanBus(CCdxDeviceMgr* manager, CCdxLog* log, std::vector<CCdxDeviceInfo>& devices);
QEL_EXPORT BOOL ClassifyDrive(CCdxLog* log, CCdxDeviceInfo& record, HANDLE event);
QEL_EXPORT BOOL ProbeCapabilities(LPCSTR source, CCdxLog* log, HANDLE event, CCdxDeviceInfo& record,
                                  const SCdxDeviceCapaMMC& mmc);
// The bound used by the scan's commands; tests shorten it.
QEL_EXPORT void CdxSetScanCommandBound(DWORD milliseconds);

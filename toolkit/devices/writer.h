// The recorder side of the drive command sets: CBaseWriter drives a cluster
// of identical recorders through the write flow of a layout (disc, session
// and track begin and end, blocks through the write queue or the drive's own
// buffer, read-back verification), the DVD kinds with their formats, layer
// break, closing and book type, and the medium operations (mount, release,
// erase, layout read). The command sets override the few operations that
// send set-specific commands; CSCSI3Writer is the MMC set.
#pragma once

#include <vector>

#include "devices/generic_drive.h"
#include "devices/interfaces.h"

// Message numbers of the writers.
constexpr UINT kCdxMsgBookTypeSet = 16567;
constexpr UINT kCdxMsgBookTypeRom = 16570;
constexpr UINT kCdxMsgCtrlTrackAtOnce = 16954;
constexpr UINT kCdxMsgBadSessionTrack = 17007;
constexpr UINT kCdxMsgTargetBusy = 17400;
constexpr UINT kCdxMsgVerifyDiffers = 17586;
constexpr UINT kCdxMsgDvdKindNotWritable = 17587;
constexpr UINT kCdxMsgLoadRetry = 17593;
constexpr UINT kCdxMsgWriteProtected = 17604;
constexpr UINT kCdxMsgOpcFailed = 17808;
constexpr UINT kCdxMsgCloseInProgress = 17822;
constexpr UINT kCdxMsgLongOperation = 17960;

// Book-type codes (ECMA book type in the high nibble, version in the low).
constexpr BYTE kCdxBookDvdRom = 0x01, kCdxBookDvdPlusR = 0xA1, kCdxBookDvdPlusRw = 0x92, kCdxBookDvdPlusRDl = 0xE1;

class QEL_EXPORT CBaseWriter : public CGenericDrive, public CCdxCDWriter {
 public:
  // An empty index array raises the invalid-argument exception.
  CBaseWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
              HANDLE abortEvent);
  ~CBaseWriter() override;

  // ---- evaluations ----
  BOOL EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster& active, BOOL& result) override;
  BOOL EvaluateUnitStatus(CommandRecord& command, RequestSlot& slot, DWORD unit, CCdxActiveCluster& active,
                          BOOL& success) override;

  // ---- operations appended after the generic drive's, in this order ----
  // Message of a check condition and its action byte (bits 0-3 result,
  // 4-5 retry class, 6-7 logging).
  virtual UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action);
  virtual BOOL PerformOpc(DWORD level);
  virtual BOOL BlankCd(DWORD mode, LONG speed, DWORD level);
  virtual BOOL WriteGeneratedBlocks(BOOL leadIn, DWORD count, DWORD level);
  virtual BOOL BeginCdWrite();
  virtual BOOL StartCdData();
  virtual BOOL EndCdData(BOOL shortWrite);
  virtual BOOL CloseCdWrite(BOOL shortWrite);
  virtual int TrackBlockType(DWORD mode, DWORD method, BOOL rw, BOOL raw);
  virtual BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level);
  virtual BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level);
  virtual BOOL CheckDvdMedium(const CCdxDeviceInfo& record, const CCdxMedium& medium);
  virtual BOOL EraseDvd(DWORD mode, LONG speed, DWORD level);
  virtual BOOL VerifyDvdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level);
  virtual BOOL WriteDvdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level);
  virtual BOOL WriteZeroBlocks(DWORD count, DWORD level);
  virtual DWORD BackgroundFormatStatus(DWORD level);
  virtual BOOL FormatDvdPlusRw(DWORD kind, DWORD count, DWORD level);
  virtual BOOL FormatDvdMinusRw(DWORD kind, DWORD level);
  virtual BOOL FormatDvdRam(BOOL zeroWrite, DWORD count, DWORD level);
  virtual BOOL ReserveTrack(DWORD size, DWORD level);
  virtual BOOL SynchronizeCache(BOOL throughQueue, DWORD level);
  virtual BOOL CloseTrackSession(DWORD function, DWORD track, DWORD level);
  // Closes the CD's incomplete last session on the active units and reads
  // the medium again; the command sets without a close answer FALSE.
  virtual BOOL CloseIncompleteCdSession(DWORD sessionType, DWORD level);
  virtual BOOL SyncDvdUnits(DWORD level);
  virtual BOOL BeginDvdWrite();
  virtual BOOL StartDvdData();
  virtual BOOL EndDvdData(BOOL shortWrite);
  virtual BOOL CloseDvdWrite(BOOL shortWrite);
  virtual BOOL WriteBlocksAt(BYTE* buffer, DWORD address, DWORD count, DWORD level);
  virtual BOOL SetBookType(BOOL begin, DWORD mediumType, BYTE code);
  virtual BOOL BookTypeE9(BOOL begin, DWORD mediumType, BYTE code, BOOL quick, DWORD level);
  virtual BOOL ReadBookType(BYTE& code, DWORD mediumType, BOOL vendorFF, BOOL structure, DWORD level);
  virtual BOOL BookTypeF9(BOOL begin, DWORD mediumType, BYTE code, BOOL quick, DWORD level);
  virtual BOOL VendorUnlock(BOOL on, DWORD level);
  virtual BOOL BookTypeFE(BOOL begin, DWORD mediumType, BYTE code, BOOL quick, DWORD level);
  virtual BOOL BookTypeDF(BOOL begin, DWORD mediumType, BYTE code, BOOL quick, DWORD level);
  virtual BOOL BookTypeFC(BOOL begin, DWORD mediumType, BYTE code, BOOL quick, DWORD level);
  virtual BOOL BookTypeFA(BOOL begin, DWORD mediumType, BYTE code, BOOL quick, DWORD level);
  virtual BOOL MountMedium(CCdxMedium& medium, DWORD mode, BOOL noLoad);
  virtual BOOL ReleaseMedium(CCdxActiveCluster* set, BOOL allowOnly);

  // ---- the writer interface ----
  DWORD UnitTot() override { return UnitCount(); }
  BOOL UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL refresh) override;
  BOOL ActiveUnits(BOOL replace, CCdxActiveCluster& units) override;
  BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) override;
  BOOL MediumMount(CCdxMedium& medium, DWORD mode) override { return MountMedium(medium, mode, FALSE); }
  BOOL MediumRelease(CCdxActiveCluster* eject) override { return ReleaseMedium(eject, FALSE); }
  BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override;
  BOOL WriteSpeedList(CArray<DWORD, DWORD>& speeds, BOOL askDrive) override;
  BOOL MediumGet(CCdxMedium& medium) override;
  BOOL MediumErase(DWORD mode, CCdxActiveCluster& units) override;
  BOOL TOCRead(CCdxTOC& toc, DWORD flags) override;
  BOOL DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                 CCdxActiveCluster& units) override;
  BOOL SessionWrite(BOOL begin, DWORD session) override;
  BOOL TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) override;
  BYTE* BufferGet(DWORD& blocks) override;
  BOOL BufferRelease() override;
  BOOL BlocksWrite(BYTE* buffer, DWORD blocks) override;
  BOOL BufferLevel(DWORD& percent) override;
  BOOL TrackWriteOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock& block) override;
  BOOL WriteClose(DWORD flags) override;
  BOOL BlocksWriteAt(BYTE* buffer, DWORD address, DWORD blocks) override;
  BOOL IncompleteSessionClose(DWORD sessionType) override;

  // ---- steps of the write flow (public for tests) ----
  void BuildSplitList(const CCdxTOC& layout, DWORD session);
  const std::vector<DWORD>& SplitList() const { return m_splitList; }
  DWORD Method() const { return m_method; }
  DWORD JobFlags() const { return m_jobFlags; }
  DWORD RangeStart() const { return m_rangeStart; }
  DWORD RangeEnd() const { return m_rangeEnd; }
  DWORD WriteAddress() const { return m_writeAddress; }
  DWORD RawVariant() const { return m_rawVariant; }
  DWORD BookTypeState() const { return m_bookTypeState; }
  LONG LayerBreak() const { return m_layerBreak; }
  BOOL IsDvdMedium() const { return m_dvdIdentified; }

  // Where a DVD kind flag is kept.
  enum DvdKind { kDvdR, kDvdRDl, kDvdRJump, kDvdRw, kDvdPlusR, kDvdPlusRDl, kDvdPlusRw, kDvdRam, kDvdKinds };

 protected:
  BOOL BeginWriting();
  BOOL EndWriting();
  // The pause a drive gets after a write or a disc ends: over as soon as
  // every active unit answers ready, at the latest after `ms`.
  void SettleUnits(DWORD ms);
  // The command record every WRITE is described into and its data: the
  // held queue block's, or the drive's default with its own buffer.
  CommandRecord& BlockCommandRecord(BYTE*& data, BOOL own = FALSE);
  // Runs a record at once, or through a queue block of 0 blocks.
  BOOL QueueOrExecute(CommandRecord& record, BOOL throughQueue);
  BOOL Dvd() const { return m_dvdIdentified; }
  BOOL HasQueue() const { return m_queue != nullptr && m_method != CdxWriteVerify; }
  BOOL Reidentify();
  BOOL DetectBookTypeFamily(DWORD level);
  DWORD BookFamily() const { return (m_common.m_Reserved >> 16) & 0xFF; }
  void SetBookFamily(DWORD family) { m_common.m_Reserved = (m_common.m_Reserved & ~0xFF0000u) | (family << 16); }
  const CCdxTrack& CurrentTrack() const;
  CommandRecord Cdb(DWORD length, DWORD level, DWORD flags = 0) const;
  BOOL UnitEnded(DWORD acceptable1, DWORD acceptable2);

  // ---- the writing state ----
  BOOL m_firstSession = FALSE, m_sessionBegun = FALSE;
  BOOL m_closeNeeded = FALSE, m_discStaysOpen = FALSE, m_shortLeadOut = FALSE;
  BOOL m_verifyRecovery = FALSE, m_raw = FALSE, m_rawData = FALSE, m_byteSwap = FALSE;
  BOOL m_audioRw = FALSE, m_dataRw = FALSE, m_rawPw = FALSE, m_keepSubChannel = FALSE;
  BOOL m_speedControl = FALSE, m_laserPower = FALSE, m_readBoost = FALSE, m_compression = FALSE;
  BOOL m_cdText = FALSE, m_underrunFree = FALSE;
  DWORD m_rawVariant = 0;
  BOOL m_ownLeadIn = FALSE, m_continuedSession = FALSE;
  BOOL m_discOk = TRUE, m_sessionOk = TRUE, m_trackOk = TRUE;
  BOOL m_dvdKind[kDvdKinds] = {};
  LONG m_layerBreak = -1;
  CCdxActiveCluster m_savedUnits;
  CWriteFifo* m_queue = nullptr;
  CWriteFifo::Descriptor* m_held = nullptr;
  BYTE* m_heldData = nullptr;
  DWORD m_queueBlocks = 0, m_queueBlockBytes = 0;
  BOOL m_retrying = FALSE;
  DWORD m_retryStart = 0;
  DWORD m_leadInLength = 0, m_leadOutLength = 0;
  CCdxTOC* m_layout = nullptr;
  DWORD m_sessionIndex = 0, m_sessionStart = 0;
  CCdxSession* m_session = nullptr;
  LONG m_simulationOffset = 0;
  LONG m_simulatedSessionStart = -1;
  DWORD m_trackIndex = 0, m_trackStart = 0;
  CCdxTrack* m_track = nullptr;
  LONG m_simulatedTrackStart = -1;
  DWORD m_method = 0, m_jobFlags = 0;
  int m_blockType = CDX_BLOCK_2048;
  DWORD m_blockSize = 2048;
  DWORD m_writeAddress = 0, m_rangeStart = 0, m_rangeEnd = 0;
  DWORD m_splitIndex = 0;
  std::vector<DWORD> m_splitList;
  DWORD m_bookTypeState = 0;
  // The drive's own transfer buffer: blocks without a queue, cue sheets,
  // read-back sources (the units read into their own buffers).
  std::vector<BYTE> m_transfer;
};

// The MMC command set's writer (device class 3).
class QEL_EXPORT CSCSI3Writer : public CBaseWriter {
 public:
  CSCSI3Writer(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
               HANDLE abortEvent);

  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) override;
  BOOL BeginCdWrite() override;
  BOOL StartCdData() override;
  BOOL EndCdData(BOOL shortWrite) override;
  BOOL CloseCdWrite(BOOL shortWrite) override;
  BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level) override;

  BOOL SetWriteParametersCd(const CCdxTOC& layout, DWORD session, DWORD track, DWORD method, BOOL testWrite,
                            DWORD level);
  BOOL SendCueSheet(const CCdxTOC& layout, DWORD session, DWORD level);
  BOOL SendTrackLayout(const CCdxTOC& layout, DWORD session, DWORD level);
  BYTE DataBlockType(DWORD mode, DWORD method, BOOL audioRw, BOOL dataRw);
  BOOL ReadLeadInLength(DWORD& leadIn, DWORD& leadOut, DWORD level);
  BOOL ReadNextWritable(DWORD& address, DWORD level);
  BOOL SyncCdUnits(DWORD level);
  BOOL FlushCd(BOOL noImmediate, BOOL throughQueue, DWORD level);
  BOOL OpcCluster(DWORD level);
  BOOL CloseSession(BOOL noImmediate, DWORD level);
  BOOL CloseIncompleteCdSession(DWORD sessionType, DWORD level) override;

  // Registers the MMC writer with the device manager (class 3).
  static void Register();

 private:
  BOOL m_familyLayout = FALSE;  // lead-in and layout through vendor 0xEE/0xED
};

// The MKE command set's writer (device class 9): MODE SELECT(6) write
// parameters, a blank check, WRITE TRACK per track or a BCD cue sheet for a
// session at once, WRITE(10) without address (the drive writes in order),
// and its own disc close.
class QEL_EXPORT CMkeWriter : public CBaseWriter {
 public:
  using CBaseWriter::CBaseWriter;

  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) override;
  BOOL BeginCdWrite() override;
  BOOL StartCdData() override;
  BOOL EndCdData(BOOL shortWrite) override;
  BOOL CloseCdWrite(BOOL shortWrite) override;
  BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level) override;

  // Blank check of every active unit (their replies in their buffers).
  BOOL BlankCheck(DWORD level);
  BOOL WriteParameters(DWORD level);
  BOOL WriteTrack(DWORD level);
  BOOL CloseDisc(DWORD level);
  BOOL CueSheet(DWORD level);

  static void Register();
};

// The drive readers: CBaseReader reads discs through the generic command set
// (READ(10), READ CD-DA, MODE SELECT(6)) and is the base of every vendor
// reader; CSCSI3Reader reads through the MMC command set. A reader drives
// one unit; it mounts the medium, reads the whole disc layout into a
// CCdxTOC and reads the blocks of one track in a chosen block type, with
// jitter correction for audio (overlap, burst and secure modes), skipping or
// filling of unreadable blocks and verification of data blocks.
#pragma once

#include <vector>

#include "devices/generic_drive.h"
#include "devices/interfaces.h"

// Message numbers of the readers.
constexpr UINT kCdxMsgTrackInvalid = 17007;
constexpr UINT kCdxMsgResyncFailed = 17588;
constexpr UINT kCdxMsgSecureMemory = 17590;
constexpr UINT kCdxMsgSecureNoAgreement = 17591;
constexpr UINT kCdxMsgBlocksReplaced = 17596;
constexpr UINT kCdxMsgVerifyFailed = 17597;
constexpr UINT kCdxMsgNoSectorSignal = kCdxMsgAscBase + 0x01;  // 17777

// Read flags of TrackRead.
constexpr DWORD kCdxReadSpeedMask = 0x000000FFu;
constexpr DWORD kCdxReadAudioModeMask = 0x00000300u;
constexpr DWORD kCdxReadOverlap = 0x00000100u;
constexpr DWORD kCdxReadBurst = 0x00000200u;
constexpr DWORD kCdxReadSecure = 0x00000300u;
constexpr DWORD kCdxReadSkip = 0x00000800u;
constexpr DWORD kCdxReadFill = 0x00001000u;
constexpr DWORD kCdxReadVerify = 0x00003000u;
constexpr DWORD kCdxReadPlain = 0x00004000u;
constexpr DWORD kCdxReadBoost = 0x00008000u;
constexpr DWORD kCdxReadKeepSettings = 0x10000000u;
constexpr DWORD kCdxReadRestore = 0x40000000u;

class QEL_EXPORT CBaseReader : public CGenericDrive, public CCdxCDReader {
 public:
  CBaseReader(CCdxDeviceMgr* manager, DWORD index, DWORD blocksPerTransfer, CCdxCDChangerRange& range, CCdxLog* log,
              HANDLE abortEvent);
  ~CBaseReader() override;

  using CGenericDrive::WaitReady;

  // ---- slots after the drive's, in this order ----
  // The message and action byte of a check condition (sense bytes as the
  // drive answered them).
  virtual void SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action);
  virtual BOOL SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level);
  virtual BOOL SetSpeedPage(DWORD factor, DWORD level);
  virtual BOOL ReadCatalog(BYTE* catalog, BOOL& valid, DWORD level);
  virtual BOOL ReadIsrc(DWORD trackNumber, BYTE* isrc, BOOL& valid, DWORD level);
  // `address` is the absolute block address (LBA + 150).
  virtual BOOL ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level);
  // The Q control nibble of a sector, when the drive can tell it.
  virtual BOOL SectorHeaderMode(DWORD address, DWORD& nibble, DWORD level);
  virtual BOOL Seek(DWORD address, DWORD level);
  virtual BOOL MediumMountImpl(CCdxMedium& medium);
  virtual BOOL MediumReleaseImpl(LONG eject);
  virtual BOOL ControlImpl(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c);

  BOOL EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster& active, BOOL& result) override;

  // ---- CCdxCDReader ----
  BOOL InfoGet(CCdxDeviceInfo& info, BOOL refresh) override;
  BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) override;
  BOOL MediumMount(CCdxMedium& medium, DWORD flags) override;
  BOOL MediumRelease(LONG eject) override;
  BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override;
  BOOL ReadSpeedList(CArray<DWORD, DWORD>& speeds) override;
  BOOL MediumGet(CCdxMedium& medium) override;
  BOOL TOCRead(CCdxTOC& toc, DWORD flags) override;
  BOOL TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) override;
  BYTE* BufferGet(DWORD& blocks) override;
  BOOL BufferRelease() override;
  BOOL BlocksRead(BYTE*& buffer, DWORD& blocks) override;
  BOOL TrackReadOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock block) override;
  BOOL TrackReadClose(DWORD ignored) override;
  BOOL BlocksReadAt(BYTE* buffer, DWORD address, DWORD blocks) override;

  // ---- reading steps (public for tests) ----
  BOOL ReadTrackBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level);
  BOOL ReadBlocksSkipping(DWORD address, BYTE* buffer, DWORD count);
  BOOL ReadRange(DWORD address, BYTE* buffer, DWORD count);
  BOOL SecureRead(BYTE*& buffer, DWORD& count);
  // Where buffers a and b agree over n blocks, given the reference block;
  // the agreed place (in a or in b), or null.
  const BYTE* AlignOverlap(const BYTE* a, const BYTE* b, const BYTE* reference, DWORD n) const;
  // The byte offset (0, -4, +4, -8 ...) below 5 blocks at which `block`
  // appears around `place`; FALSE when it does not.
  BOOL SearchBlock(const BYTE* place, const BYTE* low, const BYTE* high, const BYTE* block, LONG& offset) const;

  // ---- disc layout reading (public for tests) ----
  BOOL AnalyseTrack(CCdxSession& session, CCdxTrack* previous, CCdxTrack* next, BOOL indexScan, BOOL quick,
                    BYTE* buffer, CCdxTrack& track);
  BOOL ReadQIndex(DWORD mode, DWORD address, DWORD& index);
  BOOL FindPregapStart(BYTE* buffer, DWORD mode, DWORD nextMode, DWORD start, DWORD length, DWORD& pregap);
  BOOL FindIndexEnd(BYTE* buffer, DWORD mode, DWORD index, DWORD start, DWORD length, DWORD& found);
  LONG ProbeDataMode(BYTE* buffer, CCdxTrack& track, CString* label);
  LONG ProbeAudio(BYTE* buffer, CCdxTrack& track);
  BOOL ReadVolumeLabel(const BYTE* sector, CCdxTrack& track, CString& label);

  DWORD DeliveredType() const { return m_deliveredType; }
  DWORD ReadType() const { return m_readType; }
  DWORD AudioMode() const { return m_audioMode; }
  BOOL ShortIndex() const { return m_shortIndex; }

 protected:
  BOOL IsAudioTrack() const { return m_track != nullptr && m_track->m_mode == 0; }
  DWORD TrackMode() const { return m_track != nullptr ? m_track->m_mode : 1; }
  void FreeSecure();
  BOOL Resynchronise(BYTE*& buffer, DWORD& count);
  BOOL ReadStretch(BYTE* buffer, DWORD first, DWORD count);
  // One block read for the layout analysis: TRUE when it read within 5 s.
  BOOL TimedRead(DWORD address, DWORD count, BYTE* buffer);
  void ResetOpenState();

  CCdxCDChangerReader* m_changer = nullptr;
  BOOL m_trackAnalysis = FALSE;
  // Open-read state.
  DWORD m_readFlags = 0;
  CCdxTrack* m_track = nullptr;
  DWORD m_deliveredType = 0, m_deliveredSize = 2048;
  DWORD m_readType = 0, m_readSize = 2048;
  DWORD m_speed = 0;
  DWORD m_audioMode = 0;
  int m_qFormat = -1;
  BOOL m_boost = FALSE;
  BOOL m_fill = FALSE;
  BOOL m_skip = FALSE;
  BOOL m_zeroEdc = FALSE;
  BOOL m_verify = FALSE;
  BOOL m_swap = FALSE;
  BOOL m_shortIndex = FALSE;
  BOOL m_rawRead = FALSE;
  BOOL m_readCdConfirmed = FALSE;
  BOOL m_readCdDaChosen = FALSE;
  DWORD m_burstBlocks = 1;
  DWORD m_next = 0;
  DWORD m_readableStart = 0;
  DWORD m_readableEnd = 0;
  BOOL m_qBinary = FALSE;
  std::vector<BYTE> m_savedBlock;
  DWORD m_burstCount = 0;
  std::vector<BYTE> m_carry;
  DWORD m_carryLength = 0;
  // Secure reading: three buffers of m_secureBlocks blocks each.
  std::vector<BYTE> m_secure;
  BYTE* m_secureBuffers[3] = {};
  std::vector<BYTE> m_reference;
  const BYTE* m_agreed = nullptr;
  DWORD m_agreedLeft = 0;
  DWORD m_secureBlocks = 0;
  BOOL m_secureSet = FALSE;
  DWORD m_secureStart = 0;
  // Start of the current run of endless retries.
  DWORD m_endlessStart = 0;
  BOOL m_endless = FALSE;
  UINT m_lastError = 0;
};

// The MMC reader: READ CD with the READ CD-DA fallback, the sub-channel
// probe of a sector, error recovery through MODE SELECT(10), and the TOC
// that also answers for a blank disc.
class QEL_EXPORT CSCSI3Reader : public CBaseReader {
 public:
  using CBaseReader::CBaseReader;
  ~CSCSI3Reader() override;

  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  void SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) override;
  BOOL SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) override;
  BOOL SetSpeedPage(DWORD factor, DWORD level) override;
  BOOL ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL SectorHeaderMode(DWORD address, DWORD& nibble, DWORD level) override;
};

// READ TOC of the MMC command sets, shared by the MMC reader and writer: a
// blank disc is answered with a TOC holding only its last possible lead-out;
// a full TOC is asked in format 2 or with control byte 0x80 (by the unit's
// affinity), and in the other form when the first fails. `writer`: a unit
// not blank while another is fails with 17863.
QEL_EXPORT BOOL CdxMmcReadToc(CGenericDrive& drive, BYTE* buffer, DWORD length, BOOL full, DWORD level, BOOL writer);

// Registers the readers of the generic (2) and MMC (3) command sets.
QEL_EXPORT void CdxRegisterReaders();

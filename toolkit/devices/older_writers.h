// Recorders of the pre-MMC generation: the Philips and Sony command sets
// (classes 7 and 10, each with its reader) and the TEAC (class 8, with its
// reader) and Yamaha (class 6) sets. They describe the write through SCSI-2
// MODE SELECT(6) pages and vendor commands, write with WRITE(10) or their
// own WRITE, and close tracks, sessions and discs with vendor commands.
#pragma once

#include "devices/vendor_sets.h"

// Reads the mode pages of one or all active units (MODE SENSE(6), all
// pages, at most 128 bytes): the first active unit's answer in `buffer`
// when given, the others' in their own buffers.
QEL_EXPORT BOOL CdxModeSenseAllPages(CGenericDrive& drive, BYTE* buffer, DWORD length, DWORD level);

// The status page of a Sony recorder, unit by unit: the 68 bytes of the
// vendor pages from byte 80 of the MODE SENSE(6) answer are moved to the
// start of the unit's answer (the caller's buffer for the first unit).
// With `writeBack` a status page whose bytes 85 and 98 differ is sent back
// with byte 98 corrected and read again.
QEL_EXPORT BOOL CdxSonyReadStatusPage(CGenericDrive& drive, BYTE* buffer, BOOL writeBack, DWORD level);

// The operations the older recorder sets share: the whole mode page list,
// the vendor lead-in length, the empty WRITE with the start pause, the
// flush through the queue and the disc fixation; and the blank disc's TOC
// for a cluster whose units must all agree.
class QEL_EXPORT COlderWriter : public CBaseWriter {
 public:
  using CBaseWriter::CBaseWriter;

  BOOL ModeSenseAllPages(BYTE* buffer, DWORD length, DWORD level) {
    return CdxModeSenseAllPages(*this, buffer, length, level);
  }
  BOOL VendorLeadInLength(DWORD& leadIn, DWORD& leadOut, DWORD level);
  BOOL WriteStartPause(DWORD level);
  BOOL FlushQueued(DWORD level);
  BOOL Fixate(DWORD level);

 protected:
  // Each active unit's answer becomes the blank disc's TOC at its capacity
  // (absolute blocks) when every unit reports a blank disc; `blank` tells
  // per unit. FALSE with 17863 when only some are blank.
  BOOL ClusterBlankToc(BYTE* buffer, DWORD length, BOOL full, const std::vector<BOOL>& blank,
                       const std::vector<DWORD>& capacity);
  // The first active unit, or UnitCount() when none is.
  DWORD FirstActive() const;
  // A command whose parameter data go with it through the write queue (in
  // the queue block's own buffer), or are sent at once without a queue.
  BOOL QueueWithData(CommandRecord& record, const BYTE* bytes, DWORD length);
  BOOL SimpleVendor(BYTE opcode, DWORD level, BOOL throughQueue, BYTE byte8 = 0);
  BOOL TestWrite() const { return (m_jobFlags & 0x100) != 0; }
  DWORD JobSpeed() const { return m_jobFlags & kCdxJobSpeedMask; }
  // Disc type of the session for the fixation and the track layout
  // (0 CD-DA, 1 CD-ROM, 2 XA (3 when the first track is Mode 2), 3 CD-I: 4).
  BYTE SessionDiscType(const CCdxSession& session) const;
  // READ(10) of data blocks, READ CD-DA (D8h) of audio, for the read-back.
  BOOL ReadBack(DWORD address, DWORD count, BOOL cdda, DWORD level);
};

// ---- Philips and Sony --------------------------------------------------------------------

class QEL_EXPORT CPhilipsReader : public CBaseReader {
 public:
  CPhilipsReader(CCdxDeviceMgr* manager, DWORD index, DWORD blocksPerTransfer, CCdxCDChangerRange& range, CCdxLog* log,
                 HANDLE abortEvent);
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  void SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) override;
  BOOL SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) override;
  BOOL SetSpeedPage(DWORD factor, DWORD level) override;
  BOOL ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;

 private:
  BOOL m_f1 = FALSE, m_f2 = FALSE, m_f3 = FALSE, m_f4 = FALSE;
};

class QEL_EXPORT CPhilipsWriter : public COlderWriter {
 public:
  CPhilipsWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
                 HANDLE abortEvent);
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) override;
  BOOL BeginCdWrite() override;
  BOOL StartCdData() override;
  BOOL EndCdData(BOOL shortWrite) override;
  BOOL CloseCdWrite(BOOL shortWrite) override;
  BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level) override;

  BOOL SetSpeedSimulation(BOOL testWrite, DWORD factor, DWORD level);
  BOOL WriteTrackSetup(DWORD mode, DWORD blockType, DWORD control, const BYTE* isrc, BOOL isrcValid, DWORD level);
  BOOL SetCatalog(const BYTE* catalog, BOOL valid, DWORD level);
  BOOL SendDiscLayout(const CCdxTOC& layout, DWORD level);

 private:
  BOOL m_f1 = FALSE, m_f2 = FALSE, m_f3 = FALSE, m_f4 = FALSE;
};

class QEL_EXPORT CSonyReader : public CBaseReader {
 public:
  using CBaseReader::CBaseReader;
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
};

class QEL_EXPORT CSonyWriter : public COlderWriter {
 public:
  CSonyWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
              HANDLE abortEvent);
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) override;
  BOOL BeginCdWrite() override;
  BOOL StartCdData() override;
  BOOL EndCdData(BOOL shortWrite) override;
  BOOL CloseCdWrite(BOOL shortWrite) override;
  BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level) override;
  BOOL TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) override;

  BOOL SetWriteMode(DWORD level);
  BOOL SetCodes(DWORD level);
  BOOL SendCueSheet(DWORD level);

 private:
  BOOL m_s1 = FALSE, m_s2 = FALSE, m_s3 = FALSE, m_s4 = FALSE;
  BOOL m_cueSent = FALSE;
};

// ---- TEAC and Yamaha ---------------------------------------------------------------------

class QEL_EXPORT CTEACReader : public CBaseReader {
 public:
  using CBaseReader::CBaseReader;
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  void SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) override;
};

class QEL_EXPORT CTEACWriter : public COlderWriter {
 public:
  CTEACWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
              HANDLE abortEvent);
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) override;
  BOOL BeginCdWrite() override;
  BOOL StartCdData() override;
  BOOL EndCdData(BOOL shortWrite) override;
  BOOL CloseCdWrite(BOOL shortWrite) override;
  BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level) override;

  BOOL SetWriteParameters(DWORD mode, DWORD blockType, DWORD method, BOOL lastSession, BOOL testWrite, DWORD speed,
                          DWORD packetSize, DWORD level);
  BOOL ClearLayout(DWORD level);
  BOOL SetIndex(DWORD tno, DWORD index, DWORD address, DWORD length, DWORD control, DWORD level);
  // Announces the index ranges of one track; `address` advances past it.
  BOOL SetTrackIndexes(DWORD session, DWORD track, DWORD tno, DWORD& address, BOOL summary, DWORD level);
  BOOL SendToc(const CCdxTOC& layout, DWORD session, DWORD level);
  BOOL CloseArea(DWORD level);
  BOOL FixateDisc(BOOL closeDisc, DWORD level);
  BOOL LaserTest(BOOL on, DWORD level);

 private:
  BOOL m_t1 = FALSE, m_t2 = FALSE;
  DWORD m_areaStart = 0, m_areaEnd = 0;
  BOOL m_laserWarning = FALSE;  // a unit answered the laser test with ASC CEh or CFh
};

class QEL_EXPORT CYamaha : public COlderWriter {
 public:
  using COlderWriter::COlderWriter;
  UINT SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) override;
  BOOL BeginCdWrite() override;
  BOOL StartCdData() override;
  BOOL EndCdData(BOOL shortWrite) override;
  BOOL CloseCdWrite(BOOL shortWrite) override;
  BOOL WriteCdBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
  BOOL VerifyCdBlocks(DWORD address, const BYTE* data, DWORD count, DWORD level) override;

  BOOL SetWriteParameters(DWORD blockType, DWORD method, BOOL testWrite, DWORD speed, DWORD level);
  BOOL WriteTrack(DWORD mode, DWORD blockType, DWORD control, DWORD level);
  BOOL SendCueSheet(const CCdxTOC& layout, DWORD session, DWORD level);
};

// Registers the readers and writers of classes 6, 7, 8 and 10.
QEL_EXPORT void CdxRegisterOlderRecorders();

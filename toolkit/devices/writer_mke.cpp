// The MKE command set's writer: write parameters in MODE SELECT(6) pages 1,
// 20h, 23h and 24h, the blank check (E9h), WRITE TRACK (E2h) per track or the
// BCD cue sheet (E6h) of a session at once, WRITE(10) without address, and
// the disc close (E3h).
#include <cstring>

#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/vendor_cue_sheet.h"
#include "devices/writer.h"

namespace {

constexpr DWORD kJobTestWrite = 0x100;
constexpr DWORD kTypeError = 2;
// Message ids for vendor sense codes are this base plus the code. SenseToMessage sends codes from
// 0x80 up here, so the lowest id in use is 18288 + 128 = 18416.
constexpr UINT kCdxMsgMkeAscBase = 18288;

// Code 0xA9 has an action of its own, the listed codes share 0x01, and a code found in neither
// place yields 0x00.
BYTE MkeAction(BYTE asc) {
  static const BYTE kFailing[] = {0x88, 0x89, 0xA8, 0xC0, 0xC1, 0xC2, 0xC4, 0xC5, 0xC7,
                                  0xCA, 0xCB, 0xCC, 0xCD, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3};
  if (asc == 0xA9) return 0xC1;
  for (BYTE a : kFailing)
    if (a == asc) return 0x01;
  return 0x00;
}

// Types without a code of their own, 0 and 1 among them, fall to 0x00. WriteParameters passes the
// current session's type, CueSheet that of session 0.
BYTE DiscTypeCode(DWORD sessionType) {
  return sessionType == 2 ? 0x20 : sessionType == 3 ? 0x10 : sessionType == 4 ? 0xFF : 0x00;
}

CCdxCDWriter* MakeMke(CCdxDeviceMgr& manager, DWORD, const CArray<DWORD, DWORD>& units, DWORD blocks,
                      CCdxCDChangerRange&, CCdxLog* log, HANDLE abort) {
  // Constructor failures become a null result. The MFC exception arrives by pointer and has to be
  // released with Delete(), while the drive error is caught by reference and needs no release.
  try {
    return new CMkeWriter(&manager, units.GetData(), static_cast<LONG>(units.GetSize()), blocks, log, abort);
  } catch (const CCdxDriveError&) {
    return nullptr;
  } catch (CException* e) {
    e->Delete();
    return nullptr;
  }
}

// The comma expression runs Register() during static initialisation, so the maker is registered
// without an explicit call from elsewhere.
const bool g_registered = (CMkeWriter::Register(), true);

}  // namespace

void CMkeWriter::Register() {
  (void)g_registered;
  CCdxDeviceMgr::RegisterMakers(CdxDeviceMKE, nullptr, MakeMke);
}

UINT CMkeWriter::SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) {
  const BYTE asc = sense[12];
  // Codes below 0x80 are the standard ones and keep the base class's messages and actions; the
  // upper half is vendor-specific.
  if (asc < 0x80) return CBaseWriter::SenseToMessage(command, sense, action);
  action = MkeAction(asc);
  return kCdxMsgMkeAscBase + asc;
}

BOOL CMkeWriter::BlankCheck(DWORD level) {
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xE9;
  command.cdb[8] = 12;
  command.cdb[9] = 0x40;
  // No data pointer is set. ReadToc picks up each unit's 12-byte reply through UnitData: byte 3 as
  // the blank mark, bytes 8 to 11 as the capacity.
  command.direction = kDirIn;
  command.length = 12;
  return ExecuteCdb(command);
}

BOOL CMkeWriter::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  const BOOL checked = BlankCheck(0);
  DWORD first = 0;
  while (first < UnitCount() && !m_active.IsUnitActive(first)) ++first;
  if (first >= UnitCount()) return FALSE;
  // The first active unit decides the path: if it failed or does not report 1 in byte 3, the base
  // class reads a real TOC.
  if (UnitError(first) != 0 || UnitData(first)[3] != 1) return CBaseWriter::ReadToc(buffer, length, full, level);
  // From here on the first unit is blank, so each active unit must be too. A cluster mixing blank
  // and written discs fails as a whole.
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u) && (!checked || UnitError(u) != 0 || UnitData(u)[3] != 1)) {
      SetDriveError(-1, kTypeError, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
      return FALSE;
    }
  BOOL firstUnit = TRUE;
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    // Taken before the memset below, which may write to the slot's own buffer.
    const DWORD capacity = CdxGet4BytesValue(UnitData(u) + 8);
    // The caller's buffer receives the first active unit's TOC; the other units get theirs in
    // their slots.
    BYTE* out = (buffer != nullptr && firstUnit) ? buffer : m_slots[u].buffer;
    firstUnit = FALSE;
    std::memset(out, 0, std::min<DWORD>(16, length));
    out[5] = 0x10;
    if (full) {
      // The length leaves out its own two bytes: 2 session bytes + one 11-byte descriptor = 13.
      // The short form below has one 8-byte descriptor, hence 10.
      out[1] = 13;
      out[2] = out[3] = out[4] = 1;
      out[7] = 0xB0;
      // The full form gives the lead-out as a time, which counts the 150 blocks before block 0:
      // capacity 359,849 becomes 359,999, or 79:59:74. The short form keeps the plain block
      // address.
      CdxBlocksToHexMSF(capacity + 150, out + 12);
    } else {
      out[1] = 10;
      out[6] = 0xAA;
      CdxSet4BytesValue(out + 8, capacity);
    }
    m_slots[u].srb.SRB_BufPointer = out;
  }
  return TRUE;
}

BOOL CMkeWriter::WriteParameters(DWORD level) {
  // The 40 bytes are a 4-byte header, an 8-byte block descriptor, then pages of 8, 4, 4 and 12
  // bytes starting at 12, 20, 24 and 28. Changing a page's size moves all that follow it.
  BYTE list[40] = {};
  list[3] = 8;
  const BOOL data = m_track != nullptr && m_track->m_mode != 0;
  // Audio, or no current track, is announced with 2,048 bytes rather than m_blockSize.
  const DWORD size = data ? m_blockSize : 2048;
  list[9] = static_cast<BYTE>(size >> 16);
  list[10] = static_cast<BYTE>(size >> 8);
  list[11] = static_cast<BYTE>(size);
  list[12] = 0x01;
  list[13] = 6;
  list[14] = m_verifyRecovery ? 1 : 0;
  list[15] = m_verifyRecovery ? 0 : 5;
  list[20] = 0x20;
  list[21] = 2;
  list[22] = m_method == CdxWriteVerify ? 4 : static_cast<BYTE>(m_jobFlags & kCdxJobSpeedMask);
  list[24] = 0x23;
  list[25] = 2;
  list[27] = (m_jobFlags & kJobTestWrite) ? 2 : 0;
  // The verify pass sends a fixed 4 here and ignores the job's speed bits.
  list[28] = 0x24;
  list[29] = 10;
  list[30] = DiscTypeCode(m_session != nullptr ? m_session->m_type : 0);
  CommandRecord command = Cdb(6, level);
  command.cdb[0] = 0x15;
  command.cdb[1] = 0x10;
  command.cdb[4] = sizeof(list);
  command.direction = kDirOut;
  command.length = sizeof(list);
  command.data = list;
  return ExecuteCdb(command);
}

// Raw overrides the mode. Otherwise audio gives 0x00, mode 1 gives 0x02 and higher modes 0x01.
static BYTE MkeDataForm(DWORD mode, BOOL raw) { return raw ? 0x00 : mode == 0 ? 0x00 : mode == 1 ? 0x02 : 0x01; }

BOOL CMkeWriter::WriteTrack(DWORD level) {
  const CCdxTrack& track = *m_track;
  const BOOL rw = track.m_mode == 0 ? m_audioRw : m_dataRw;
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xE2;
  command.cdb[2] = MkeDataForm(track.m_mode, m_raw);
  // Control fills the high nibble and sub-channel data sets bit 1: control 4 with R-W gives 0x42.
  command.cdb[3] = static_cast<BYTE>((track.m_control << 4) | (rw ? 2 : 0));
  // Track numbers run on across sessions: a session that starts at track 5 gives 7 for track index
  // 2.
  command.cdb[4] = static_cast<BYTE>(m_layout->SessionFirstTrackNum(m_sessionIndex) + m_trackIndex);
  command.cdb[5] = 1;
  command.cdb[9] = 0x40;
  return QueueOrExecute(command, TRUE);
}

BOOL CMkeWriter::CloseDisc(DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xE3;
  command.cdb[8] = m_discStaysOpen ? 1 : 0;
  return ExecuteCdb(command);
}

BOOL CMkeWriter::CueSheet(DWORD level) {
  const CCdxTOC& layout = *m_layout;
  const CCdxSession& session = layout.SessionGet(m_sessionIndex);
  // The lead-in form below is taken from track 0, so an empty session is refused first.
  if (session.TrackTot() == 0) return FALSE;
  // Session 0's type sets this bit whichever session is written: type 0 gives 0x02 and 0x01 below,
  // other types 0x42 and 0x41.
  const BYTE typeBit = layout.SessionGet(0).m_type != 0 ? 0x40 : 0x00;
  VendorCueStyle style;
  style.catalogType = static_cast<BYTE>(0x02 | typeBit);
  style.leadIn[0] = static_cast<BYTE>(0x01 | typeBit);
  style.leadIn[3] = MkeDataForm(session.TrackGet(0).m_mode, m_raw);
  style.form = [this](const CCdxTrack& track) {
    const BOOL rw = track.m_mode == 0 ? m_audioRw : m_dataRw;
    return static_cast<BYTE>(MkeDataForm(track.m_mode, m_raw) | (rw ? 0x20 : 0));
  };
  style.leadOutForm = [this](const CCdxTrack& track) { return MkeDataForm(track.m_mode, m_raw); };
  const std::vector<BYTE> cue = BuildVendorCueSheet(layout, m_sessionIndex, style);
  // The sheet goes into the member buffer because a queued command can outlive the local vector;
  // the size is checked before the copy.
  if (cue.size() > m_transfer.size()) return FALSE;
  BYTE* sheet = m_transfer.data();
  std::memcpy(sheet, cue.data(), cue.size());
  const DWORD n = static_cast<DWORD>(cue.size() / 8);
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xE6;
  command.cdb[2] = DiscTypeCode(layout.SessionGet(0).m_type);
  command.cdb[7] = static_cast<BYTE>((n * 8) >> 8);
  command.cdb[8] = static_cast<BYTE>(n * 8);
  command.direction = kDirOut;
  command.length = n * 8;
  command.data = sheet;
  return QueueOrExecute(command, TRUE);
}

BOOL CMkeWriter::BeginCdWrite() {
  // Track at once stops here if the command fails. The reply's blank mark is not looked at.
  if (m_method == CdxWriteTAO && !BlankCheck(3)) return FALSE;
  return WriteParameters(3);
}

BOOL CMkeWriter::StartCdData() {
  if (m_method == CdxWriteVerify) return TRUE;
  // Disc at once describes the whole session in one cue sheet; the other methods announce each
  // track as it starts.
  return m_method == CdxWriteDAO ? CueSheet(3) : WriteTrack(3);
}

BOOL CMkeWriter::EndCdData(BOOL shortWrite) {
  if (shortWrite) return TRUE;
  // After a short write or an abort no flush is queued here; CloseCdWrite sends it directly.
  if (AbortRequested() || m_method == CdxWriteVerify) return TRUE;
  CommandRecord command = Cdb(10, 3);
  command.cdb[0] = 0x35;
  return QueueOrExecute(command, HasQueue());
}

BOOL CMkeWriter::CloseCdWrite(BOOL shortWrite) {
  if (m_method == CdxWriteVerify) return TRUE;
  const BOOL aborted = AbortRequested();
  if (shortWrite || aborted) {
    CommandRecord command = Cdb(10, 0, kCmdAnyUnit);
    command.cdb[0] = 0x35;
    // This flush is a best effort whose result is dropped. A short write then returns TRUE, while
    // an abort goes on to return FALSE.
    ExecuteCdb(command);
    if (shortWrite) return TRUE;
  }
  if (!aborted && m_method != CdxWriteDAO && m_closeNeeded) return CloseDisc(3);
  return !aborted;
}

BOOL CMkeWriter::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD level) {
  if (!CBaseWriter::WriteCdBlocks(a, buffer, n, level)) return FALSE;
  BYTE* data = nullptr;
  CommandRecord& record = BlockCommandRecord(data);
  InitCommandRecord(record);
  record.flags = kCmdAnyUnit;
  record.level = level;
  record.direction = kDirOut;
  record.length = n * m_blockSize;
  record.data = buffer;
  record.cdbLength = 10;
  record.cdb[0] = 0x2A;  // no address: the drive writes in order
  record.cdb[7] = static_cast<BYTE>(n >> 8);
  record.cdb[8] = static_cast<BYTE>(n);
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(a, buffer, n);
  // With a queue, TRUE means that the record is filled in, not that the blocks are written; the
  // callback has already run by then.
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

BOOL CMkeWriter::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD level) {
  if (m_track != nullptr && m_track->m_mode != 0) {
    if (!Read10(a, nullptr, n, level, TRUE)) return FALSE;
  } else {
    CommandRecord command = Cdb(12, level, kCmdAnyUnit);
    command.cdb[0] = 0xD4;
    // Addresses here count the 150 blocks before block 0, so a = 150 reads block 0. A smaller
    // value would wrap round.
    CdxSet4BytesValue(command.cdb + 2, a - 150);
    CdxSet4BytesValue(command.cdb + 6, n);
    command.cdb[10] = m_blockType == CDX_BLOCK_2448 ? 1 : 0;
    command.direction = kDirIn;
    command.length = n * m_blockSize;
    if (!ExecuteCdb(command)) return FALSE;
  }
  return CBaseWriter::VerifyCdBlocks(a, data, n, level);
}

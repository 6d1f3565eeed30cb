// The TEAC and Yamaha command sets. TEAC recorders take their write
// parameters in one MODE SELECT(6) list (density, pages 1, 21h, 22h, 31h),
// learn the area to write index by index (E4h clears, B3h/C2h announce a
// range, C2h also takes the session TOC), write WRITE(10) with addresses,
// and close the area (E1h) and the disc (E3h). Yamaha recorders take pages
// 1, 31h and 32h, a BCD cue sheet (EAh) and WRITE TRACK (E6h), and write
// in order with WRITE(10).
#include <algorithm>
#include <cstring>

#include "core/startup.h"
#include "core/value_helpers.h"
#include "devices/older_writers.h"
#include "devices/vendor_cue_sheet.h"
#include "win32/byte_order.h"
#include "win32/msgbox.h"

namespace {

// The list length goes into a single CDB byte, so it must stay below 256; the callers here pass 36
// and 32. The record points at the caller's bytes, which have to live until the command has run.
CommandRecord ModeSelect6(BYTE* data, DWORD length, DWORD level) {
  CommandRecord command;
  CSCSI::InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = length;
  command.data = data;
  command.cdbLength = 6;
  command.cdb[0] = 0x15;
  command.cdb[1] = 0x10;
  command.cdb[4] = static_cast<BYTE>(length);
  return command;
}

BYTE TeacDensity(int type) { return type == 0 ? 0x01 : type == 1 ? 0xC1 : 0x04; }
// Write-method code by writing method; method 5 (track at once) takes
// method 0's code.
BYTE TeacMethodCode(DWORD method) {
  static const BYTE kCodes[5] = {0x00, 0x01, 0x00, 0x04, 0x02};
  // The bound check sends any method from 5 upward to 0x00, so the table is never read past its
  // five entries.
  return method < 5 ? kCodes[method] : 0x00;
}
// The result becomes the PSEC byte of the A0h entry in SendToc, where 0x20 marks a CD-ROM XA disc
// and 0x10 a CD-I disc.
BYTE TeacDiscType(DWORD sessionType) { return sessionType == 2 ? 0x20 : sessionType == 3 ? 0x10 : 0x00; }

// Callers pass codes from 0xA0 up only. The ranges don't overlap and leave gaps: 0xC8 or 0xD9, for
// example, falls through to 0x00, while 0xD7 sits between two listed ranges and gets its own
// action.
BYTE TeacAction(BYTE asc) {
  if ((asc >= 0xAE && asc <= 0xC7) || (asc >= 0xD0 && asc <= 0xD6) || asc == 0xD8 || asc == 0xFF) return 0x01;
  if (asc == 0xCE || asc == 0xCF) return 0x42;
  if (asc == 0xD7) return 0xC1;
  if (asc == 0xAD) return 0xC2;
  return 0x00;
}
UINT TeacMessage(BYTE asc) { return asc == 0xD7 ? kCdxMsgVendorFailed : kCdxMsgTeacAscBase + asc; }

BYTE YamahaModeByte(DWORD mode) { return mode == 0 ? 0x04 : mode == 1 ? 0x01 : 0x02; }
BYTE YamahaWriteByte(int type) { return type == 1 ? 0x40 : 0x00; }
BYTE YamahaCueFormat(int type) {
  static const BYTE kFormats[5] = {0x03, 0x03, 0x00, 0x00, 0x30};
  return type >= 0 && type < 5 ? kFormats[type] : 0x00;
}
// Both indexes are clamped to the table, so larger values take the last row or column: type 1 with
// mode 2 gives 0x03, and type 5 with mode 7 reads row 3, column 2, which is 0x04.
BYTE YamahaDataForm(DWORD sessionType, DWORD mode) {
  static const BYTE kForms[4][3] = {{0x00, 0x02, 0x05}, {0x00, 0x02, 0x03}, {0x00, 0x02, 0x05}, {0x00, 0x02, 0x04}};
  return kForms[std::min<DWORD>(sessionType, 3)][std::min<DWORD>(mode, 2)];
}
// The codes listed here override the table; all others index it directly, so the table must reach
// up to entry 0xFF.
BYTE YamahaAction(const BYTE* table, BYTE asc) {
  switch (asc) {
    case 0x00: return 0x0F;
    case 0x01:
    case 0x2E:
    case 0x3C:
    case 0x55:
    case 0x6F:
    case 0x71:
    case 0x88:
    case 0x89:
    case 0xC6:
    case 0xC9:
    case 0xCA:
    case 0xCC:
    case 0xCD:
    case 0xCE: return 0x00;
    case 0x8F: return 0xC2;
    default: return table[asc];
  }
}

}  // namespace

// ---- TEAC reader --------------------------------------------------------------------------------

void CTEACReader::SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) {
  // Byte 12 of fixed-format sense data is the additional sense code. Values below 0xA0 keep the
  // base class's meaning; the rest go through the TEAC tables.
  const BYTE asc = sense[12];
  if (asc < 0xA0) {
    CBaseReader::SenseToMessage(command, sense, message, action);
    return;
  }
  action = TeacAction(asc);
  message = TeacMessage(asc);
}

// When the normal read fails only because the disc is blank, a TOC is made up from the drive's
// READ CAPACITY answer. Any other failure is passed on unchanged.
BOOL CTEACReader::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  if (CBaseReader::ReadToc(buffer, length, full, level)) return TRUE;
  if (UnitError(0) != kCdxMsgBlankTocAsc) return FALSE;
  CommandRecord capacity;
  InitCommandRecord(capacity);
  capacity.level = level;
  capacity.direction = kDirIn;
  capacity.length = 8;
  capacity.cdbLength = 10;
  capacity.cdb[0] = 0x25;
  capacity.cdb[9] = 0x80;
  if (!ExecuteCdb(capacity)) return FALSE;
  // The capacity is a logical address, which starts 150 blocks after absolute zero, so 150 is
  // added before the blank TOC is built.
  CdxBlankDiscToc(*this, 0, buffer, length, full, CdxGet4BytesValue(UnitData(0)) + 150, TRUE);
  return TRUE;
}

// ---- TEAC writer --------------------------------------------------------------------------------

CTEACWriter::CTEACWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer,
                         CCdxLog* log, HANDLE abortEvent)
    : COlderWriter(manager, indexes, unitCount, blocksPerTransfer, log, abortEvent) {
  // m_t1 changes how a write ends: the last block command drops the 0x80 in its byte 9, and
  // EndCdData then has no separate closing WRITE to send.
  m_t1 = m_common.AffinityWriter(0x60020u);
  m_t2 = m_common.AffinityWriter(0x70020u);
}

UINT CTEACWriter::SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) {
  const BYTE asc = sense[12];
  if (asc < 0xA0) return CBaseWriter::SenseToMessage(command, sense, action);
  action = TeacAction(asc);
  // The laser test's warnings count as success (the evaluation clears the
  // unit error): remember them for the question after the test.
  if (command.cdb[0] == 0xEC && (asc == 0xCE || asc == 0xCF)) m_laserWarning = TRUE;
  return TeacMessage(asc);
}

// This is the reader's blank-disc fallback for several drives at once. It applies only if every
// active unit reported a blank disc, and each unit then gets its own end address.
BOOL CTEACWriter::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  const DWORD first = FirstActive();
  if (first >= UnitCount()) return FALSE;
  if (CBaseWriter::ReadToc(buffer, length, full, level)) return TRUE;
  if (UnitError(first) != kCdxMsgBlankTocAsc) return FALSE;
  // The flags are taken before READ CAPACITY goes out, so they record the outcome of the TOC read
  // and not that of a later command.
  std::vector<BOOL> blank(UnitCount(), FALSE);
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u)) blank[u] = UnitError(u) == kCdxMsgBlankTocAsc;
  // A mix of blank and other discs can't be merged into one blank TOC, so a single active unit
  // that isn't blank fails the whole call.
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u) && !blank[u]) {
      SetDriveError(-1, 2, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
      return FALSE;
    }
  CommandRecord capacity = Cdb(10, level);
  capacity.cdb[0] = 0x25;
  capacity.cdb[9] = 0x80;
  capacity.direction = kDirIn;
  capacity.length = 8;
  if (!ExecuteCdb(capacity)) return FALSE;
  // Inactive units keep an end of 0; their blank flag is FALSE as well.
  std::vector<DWORD> end(UnitCount(), 0);
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u)) end[u] = CdxGet4BytesValue(UnitData(u)) + 150;
  return ClusterBlankToc(buffer, length, full, blank, end);
}

// A 12-byte MODE SENSE fetches the current header and block descriptor, which are then patched and
// sent back with four pages. The 36 bytes are 4 header, 8 descriptor, 8 for page 1, 3 for page
// 21h, 9 for page 22h and 4 for page 31h; a page that changes size moves all the offsets after it.
BOOL CTEACWriter::SetWriteParameters(DWORD mode, DWORD blockType, DWORD method, BOOL lastSession, BOOL testWrite,
                                     DWORD speed, DWORD packetSize, DWORD level) {
  (void)mode;
  CommandRecord sense = Cdb(6, level);
  sense.cdb[0] = 0x1A;
  sense.cdb[4] = 12;
  sense.direction = kDirIn;
  sense.length = 12;
  if (!ExecuteCdb(sense)) return FALSE;
  BYTE list[36] = {};
  // The header and descriptor of the first active unit serve for all units. Byte 0, the mode data
  // length, is reserved in MODE SELECT and therefore goes back as zero.
  std::memcpy(list + 1, UnitData(FirstActive()) + 1, 11);
  list[0] = 0;
  list[4] = TeacDensity(static_cast<int>(blockType));
  win32::PutBe24(list + 9, CdxBlockSizeFromType(static_cast<int>(blockType)));
  list[12] = 0x01;
  list[13] = 6;
  // In page 1, bit 0 of this byte is DCR, which disables correction, and the next byte is the read
  // retry count. With m_verifyRecovery set, reads run uncorrected and without retries, so weak
  // blocks show up; otherwise five retries are allowed.
  list[14] = m_verifyRecovery ? 1 : 0;
  list[15] = m_verifyRecovery ? 0 : 5;
  list[20] = 0x21;
  list[21] = 1;
  list[22] = (testWrite && method != CdxWriteVerify) ? 3 : 0;
  list[23] = 0x22;
  list[24] = 7;
  if (method != CdxWriteVerify) {
    BYTE code = TeacMethodCode(method);
    // The table codes are all below 0x80, so the addition just sets the top bit: 0x02 would become
    // 0x82. Only a disc-at-once write of the last session gets it.
    if (method == CdxWriteDAO && lastSession) code = static_cast<BYTE>(code + 0x80);
    list[27] = code;
    // The packet size is sent big-endian and for method 1 alone; 32 blocks give 0x00, 0x20. For
    // other methods both bytes stay zero.
    if (method == 1) {
      list[30] = static_cast<BYTE>(packetSize >> 8);
      list[31] = static_cast<BYTE>(packetSize);
    }
  }
  list[32] = 0x31;
  list[33] = 2;
  // Speeds 1, 2 and 4 become codes 0, 1 and 2; any other speed is sent as 0xFF.
  list[34] = speed == 1 ? 0 : speed == 2 ? 1 : speed == 4 ? 2 : 0xFF;
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

// Each new description of an area starts with this call, ahead of the first SetIndex or SendToc,
// so that ranges announced earlier don't remain in it.
BOOL CTEACWriter::ClearLayout(DWORD level) {
  CommandRecord command = Cdb(12, level, kCmdAnyUnit);
  command.cdb[0] = 0xE4;
  command.cdb[5] = 0x80;
  return ExecuteCdb(command);
}

// One index takes two commands in fixed order: B3h names the block range, then C2h says what the
// range holds. Subtracting 150 turns an absolute address into a logical one; absolute 0 wraps to
// FFFFFF6Ah, which is -150 in two's complement.
BOOL CTEACWriter::SetIndex(DWORD tno, DWORD index, DWORD address, DWORD length, DWORD control, DWORD level) {
  CommandRecord range = Cdb(12, level, kCmdAnyUnit);
  range.cdb[0] = 0xB3;
  CdxSet4BytesValue(range.cdb + 2, address - 150);
  CdxSet4BytesValue(range.cdb + 6, length);
  if (!ExecuteCdb(range)) return FALSE;
  // The first byte is 1 for index 0, the pause. The second has the control bits in the high nibble
  // and ADR 1 in the low one. Track 12, index 1 with control 4 gives 00 41 12 01.
  BYTE entry[4] = {static_cast<BYTE>(index == 0 ? 1 : 0), static_cast<BYTE>((control << 4) | 1),
                   CdxBinToBCD(static_cast<BYTE>(tno)), CdxBinToBCD(static_cast<BYTE>(index))};
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xC2;
  command.cdb[8] = 4;
  command.direction = kDirOut;
  command.length = 4;
  command.data = entry;
  return ExecuteCdb(command);
}

// Announces one track and moves address to the block after it, so a caller can chain tracks by
// passing the same variable on. On failure address keeps its old value. The entries of m_indexes
// are lengths, with entry 0 being the pause.
BOOL CTEACWriter::SetTrackIndexes(DWORD s, DWORD t, DWORD tno, DWORD& address, BOOL summary, DWORD level) {
  const CCdxSession& session = m_layout->SessionGet(s);
  const CCdxTrack& track = session.TrackGet(t);
  const DWORD control = track.m_control & 0x0F;
  const DWORD indexes = static_cast<DWORD>(track.m_indexes.GetSize());
  DWORD a = address;
  // The summary form leaves out the pause and reports the rest of the track as index 1. With
  // address 1000, a pause of 150 and a size of 10000, it announces 9850 blocks from 1150 and moves
  // address to 11000.
  if (summary) {
    const DWORD first = indexes > 0 ? track.m_indexes[0] : 0;
    if (!SetIndex(tno, 1, a + first, track.m_size - first, control, level)) return FALSE;
    address = a + track.m_size;
    return TRUE;
  }
  for (DWORD i = 0; i < indexes; ++i) {
    const DWORD length = track.m_indexes[i];
    if (length == 0) continue;
    BOOL split = FALSE;
    // If the next track is a data track of another mode, the last 75 blocks of this track are
    // announced as that track's index 0, but with this track's control bits. For 1000 blocks at
    // 5000 that means 925 at 5000 and 75 at 5925. The address still advances by the full length.
    if (i + 1 == indexes && length > 75 && t + 1 < session.TrackTot()) {
      const CCdxTrack& next = session.TrackGet(t + 1);
      split = next.m_mode != 0 && next.m_mode != track.m_mode;
    }
    if (split) {
      if (!SetIndex(tno, i, a, length - 75, control, level)) return FALSE;
      if (!SetIndex(tno + 1, 0, a + length - 75, 75, control, level)) return FALSE;
    } else if (!SetIndex(tno, i, a, length, control, level)) {
      return FALSE;
    }
    a += length;
  }
  address = a;
  return TRUE;
}

// Builds the lead-in TOC in m_transfer, overwriting its first 1024 bytes: three zero bytes, five
// bytes per track, then the entries A0h, A1h and A2h. It uses the same C2h command as SetIndex,
// with a longer list.
BOOL CTEACWriter::SendToc(const CCdxTOC& layout, DWORD s, DWORD level) {
  const CCdxSession& session = layout.SessionGet(s);
  const DWORD tracks = session.TrackTot();
  if (tracks == 0) return FALSE;
  // Twelve tracks need 3 + 60 + 15 = 78 bytes. With 99 tracks it is 513, or 0x0201, which is why
  // the CDB needs both length bytes.
  const DWORD length = 3 + 5 * tracks + 15;
  if (length > 1024 || m_transfer.size() < 1024) return FALSE;
  BYTE* out = m_transfer.data();
  std::memset(out, 0, 1024);
  const BYTE c = session.TrackGet(0).m_mode != 0 ? 0x41 : 0x01;
  const DWORD firstNumber = layout.m_firstTrack + layout.SessionFirstTrack(s);
  DWORD address = layout.SessionAddress(s);
  BYTE* e = out + 3;
  for (DWORD i = 0; i < tracks; ++i, e += 5) {
    const CCdxTrack& track = session.TrackGet(i);
    e[0] = static_cast<BYTE>(((track.m_control & 0x0F) << 4) | 1);
    e[1] = CdxBinToBCD(static_cast<BYTE>(firstNumber + i));
    // A track's TOC time is the start of its index 1, so the pause length is added here, while the
    // running address moves on by the full track size.
    CdxBlocksToMSF(address + (track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0), e + 2);
    address += track.m_size;
  }
  // A0h carries the first track number and the disc type, A1h the last track number, and A2h the
  // lead-out time. By now address has passed every track, so it is the lead-out start.
  e[0] = c;
  e[1] = 0xA0;
  e[2] = CdxBinToBCD(static_cast<BYTE>(firstNumber));
  e[3] = TeacDiscType(session.m_type);
  e += 5;
  e[0] = c;
  e[1] = 0xA1;
  e[2] = CdxBinToBCD(static_cast<BYTE>(firstNumber + tracks - 1));
  e += 5;
  e[0] = c;
  e[1] = 0xA2;
  CdxBlocksToMSF(address, e + 2);
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xC2;
  command.cdb[7] = static_cast<BYTE>(length >> 8);
  command.cdb[8] = static_cast<BYTE>(length);
  command.direction = kDirOut;
  command.length = length;
  command.data = out;
  return ExecuteCdb(command);
}

// Closes the area described just before, so ClearLayout and the summary indexes must have been
// sent first.
BOOL CTEACWriter::CloseArea(DWORD level) {
  CommandRecord command = Cdb(12, level, kCmdAnyUnit);
  command.cdb[0] = 0xE1;
  return ExecuteCdb(command);
}

// Runs after SendToc has given the drive the session's TOC. The 0x80 bit is set only when the disc
// is to be closed for good.
BOOL CTEACWriter::FixateDisc(BOOL closeDisc, DWORD level) {
  CommandRecord command = Cdb(12, level, kCmdAnyUnit);
  command.cdb[0] = 0xE3;
  command.cdb[5] = closeDisc ? 0x80 : 0;
  return ExecuteCdb(command);
}

// A warning raised while this command runs reaches the caller through m_laserWarning, which
// SenseToMessage sets, and not through the return value.
BOOL CTEACWriter::LaserTest(BOOL on, DWORD level) {
  CommandRecord command = Cdb(12, level, kCmdAnyUnit);
  command.cdb[0] = 0xEC;
  command.cdb[1] = on ? 1 : 0;
  return ExecuteCdb(command);
}

// Mode parameters go first, then the layout. Disc at once announces the whole session and its TOC
// before any data; the other methods announce just the current track and leave the TOC to
// CloseCdWrite.
BOOL CTEACWriter::BeginCdWrite() {
  const BOOL dao = m_method == CdxWriteDAO;
  const BOOL last = m_sessionIndex + 1 >= m_layout->SessionTot();
  if (!SetWriteParameters(dao ? 0 : m_track->m_mode, static_cast<DWORD>(m_blockType), m_method, last, TestWrite(),
                          JobSpeed(), 0, 3))
    return FALSE;
  // Verifying needs only the recovery settings from the mode pages, so no area is announced.
  if (m_method == CdxWriteVerify) return TRUE;
  const DWORD tno0 = m_layout->SessionFirstTrackNum(m_sessionIndex);
  if (dao) {
    m_areaStart = m_sessionStart;
    m_areaEnd = m_sessionStart + m_session->SessionSize();
    if (!ClearLayout(3)) return FALSE;
    // SetTrackIndexes advances this copy from track to track, which leaves m_sessionStart
    // unchanged for CloseCdWrite.
    DWORD address = m_sessionStart;
    for (DWORD t = 0; t < m_session->TrackTot(); ++t)
      if (!SetTrackIndexes(m_sessionIndex, t, tno0 + t, address, FALSE, 3)) return FALSE;
    return SendToc(*m_layout, m_sessionIndex, 3);
  }
  m_areaStart = m_trackStart;
  m_areaEnd = m_trackStart + m_track->m_size;
  if (!ClearLayout(3)) return FALSE;
  DWORD address = m_trackStart;
  return SetTrackIndexes(m_sessionIndex, m_trackIndex, tno0 + m_trackIndex, address, FALSE, 3);
}

BOOL CTEACWriter::StartCdData() {
  if (m_method == CdxWriteVerify) return TRUE;
  if (m_firstSession) {
    // Nothing else resets the flag here, so it is cleared before the test; otherwise an old
    // warning would bring up the question again.
    m_laserWarning = FALSE;
    if (!LaserTest(TRUE, 3)) return FALSE;
    if (m_laserWarning) {
      CString text;
      CdxLoadString(text, kCdxMsgLaserTestAsk);
      if (MessageBox(nullptr, text, "", MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) return FALSE;
    }
    if (!LaserTest(FALSE, 3)) return FALSE;
  }
  // This record carries no CDB: kCmdPause makes it a wait, and length holds the duration. The
  // first session waits longer, 5000 against 2000.
  CommandRecord pause = Cdb(0, 5, kCmdPause);
  pause.length = m_firstSession ? 5000 : 2000;
  return QueueOrExecute(pause, TRUE);
}

// Ends the data with a WRITE(10) of zero blocks at the next address, whose byte 9 is 0 where the
// block writes carry 0x80. A short write skips this because CloseCdWrite sends its own closing
// command.
BOOL CTEACWriter::EndCdData(BOOL shortWrite) {
  if (shortWrite) return TRUE;
  if (AbortRequested() || m_method == CdxWriteVerify || m_t1) return TRUE;
  CommandRecord write = Cdb(10, 3, kCmdAnyUnit);
  write.cdb[0] = 0x2A;
  CdxSet4BytesValue(write.cdb + 2, m_writeAddress - 150);
  return QueueOrExecute(write, TRUE);
}

BOOL CTEACWriter::CloseCdWrite(BOOL shortWrite) {
  if (m_method == CdxWriteVerify) return TRUE;
  // After a short or aborted write the drive still needs a closing WRITE. Its result is ignored,
  // since the job is already ending early. With m_t1 set the command must carry data, so one
  // zeroed block is sent in place of an empty transfer.
  if (shortWrite || AbortRequested()) {
    CommandRecord write = Cdb(10, 0, kCmdAnyUnit);
    write.cdb[0] = 0x2A;
    CdxSet4BytesValue(write.cdb + 2, m_writeAddress - 150);
    if (m_t1) {
      std::memset(m_transfer.data(), 0, m_blockSize);
      write.cdb[8] = 1;
      write.direction = kDirOut;
      write.length = m_blockSize;
      write.data = m_transfer.data();
    }
    ExecuteCdb(write);
    return TRUE;
  }
  if (m_method == CdxWriteDAO) {
    // The TOC was sent before the data, so a lone session needs nothing more. With several
    // sessions the area is described again in summary form and closed.
    if (m_layout->SessionTot() <= 1) return TRUE;
    if (!ClearLayout(3)) return FALSE;
    const DWORD tno0 = m_layout->SessionFirstTrackNum(m_sessionIndex);
    DWORD address = m_sessionStart;
    for (DWORD t = 0; t < m_session->TrackTot(); ++t)
      if (!SetTrackIndexes(m_sessionIndex, t, tno0 + t, address, TRUE, 3)) return FALSE;
    return CloseArea(3);
  }
  const DWORD tno0 = m_layout->SessionFirstTrackNum(m_sessionIndex);
  DWORD address = m_trackStart;
  if (!ClearLayout(3) || !SetTrackIndexes(m_sessionIndex, m_trackIndex, tno0 + m_trackIndex, address, TRUE, 3) ||
      !CloseArea(3))
    return FALSE;
  if (!m_closeNeeded) return TRUE;
  // The layout is cleared once more because the TOC replaces the track summary just used. The
  // chain stops at the first failure, so the disc isn't fixated without its TOC.
  return ClearLayout(3) && SendToc(*m_layout, m_sessionIndex, 3) && FixateDisc(!m_discStaysOpen, 3);
}

BOOL CTEACWriter::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD level) {
  if (!CBaseWriter::WriteCdBlocks(a, buffer, n, level)) return FALSE;
  BYTE* data = nullptr;
  CommandRecord& record = BlockCommandRecord(data);
  // The record is set up afresh for each transfer. With a queue it is only filled in here, and the
  // method returns before the command has run.
  InitCommandRecord(record);
  record.flags = kCmdAnyUnit;
  record.level = level;
  record.direction = kDirOut;
  record.length = n * m_blockSize;
  record.data = buffer;
  record.cdbLength = 10;
  record.cdb[0] = 0x2A;
  CdxSet4BytesValue(record.cdb + 2, a - 150);
  record.cdb[7] = static_cast<BYTE>(n >> 8);
  record.cdb[8] = static_cast<BYTE>(n);
  // 0x80 stays set while more data follows. With m_t1, the transfer that reaches m_areaEnd clears
  // it: for an end of 450, 27 blocks at 423 give 423 + 27 = 450. BeginCdWrite must have set
  // m_areaEnd.
  record.cdb[9] = (m_t1 && a + n == m_areaEnd) ? 0x00 : 0x80;
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(a, buffer, n);
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

BOOL CTEACWriter::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD level) {
  // The blocks are read back before the base class does its check. The third argument is TRUE for
  // audio, which is mode 0; without a current track it is FALSE.
  if (!ReadBack(a, n, m_track != nullptr && m_track->m_mode == 0, level)) return FALSE;
  return CBaseWriter::VerifyCdBlocks(a, data, n, level);
}

// ---- Yamaha -------------------------------------------------------------------------------------

UINT CYamaha::SenseToMessage(const CommandRecord&, const BYTE* sense, BYTE& action) {
  // Only ASC is used for the lookup, so two qualifiers of write error 0Ch are moved to codes of
  // their own, 0xAD and 0xB5, to get a separate message and action.
  BYTE asc = sense[12];
  if (asc == 0x0C && sense[13] == 0x09) asc = 0xAD;
  else if (asc == 0x0C && sense[13] == 0x0A) asc = 0xB5;
  action = YamahaAction(m_senseActions, asc);
  return kCdxMsgAscBase + asc;
}

// Unlike the TEAC version, this builds the header without asking the drive, so the descriptor
// length of 8 is set by hand. The 32 bytes are 4 header, 8 descriptor, 8 for page 1, 4 for page
// 31h and 8 for page 32h.
BOOL CYamaha::SetWriteParameters(DWORD blockType, DWORD method, BOOL testWrite, DWORD speed, DWORD level) {
  BYTE list[32] = {};
  list[3] = 8;
  win32::PutBe24(list + 9, CdxBlockSizeFromType(static_cast<int>(blockType)));
  list[12] = 0x01;
  list[13] = 6;
  list[14] = m_verifyRecovery ? 1 : 0;
  list[15] = m_verifyRecovery ? 0 : 5;
  list[20] = 0x31;
  list[21] = 2;
  // The speed sits in the high nibble and the test flag in bit 0: a test write at speed 2 sends
  // 0x11. Speeds other than 1 and 2 all use 0x20.
  BYTE code = speed == 1 ? 0x00 : speed == 2 ? 0x10 : 0x20;
  if (testWrite && method != CdxWriteVerify) code = static_cast<BYTE>(code + 1);
  list[23] = code;
  list[24] = 0x32;
  list[25] = 6;
  list[27] = method == CdxWriteDAO ? 4 : 0;
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

BOOL CYamaha::WriteTrack(DWORD mode, DWORD blockType, DWORD control, DWORD level) {
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xE6;
  // Control bit 1, copy permitted, moves to bit 3. Only audio adds pre-emphasis in bit 0, because
  // for data that bit belongs to the mode value. Audio with control 3 and 2448-byte blocks gives
  // 0x04 + 0x08 + 0x01 + 0x20 = 0x2D.
  BYTE b = static_cast<BYTE>(YamahaModeByte(mode) | (control & 2) << 2);
  if (mode == 0) {
    b = static_cast<BYTE>(b | (control & 1));
    if (blockType == CDX_BLOCK_2448) b = static_cast<BYTE>(b | 0x20);
  }
  command.cdb[6] = b;
  command.cdb[9] = YamahaWriteByte(static_cast<int>(blockType));
  return ExecuteCdb(command);
}

// The shared builder lays out the sheet; the style supplies the Yamaha bytes. Control bits for the
// catalogue and lead-in entries follow the session type, while form and format are worked out per
// track.
BOOL CYamaha::SendCueSheet(const CCdxTOC& layout, DWORD s, DWORD level) {
  const CCdxSession& session = layout.SessionGet(s);
  if (session.TrackTot() == 0) return FALSE;
  const DWORD type = session.m_type;
  VendorCueStyle style;
  style.catalogType = type != 0 ? 0x42 : 0x02;
  style.leadIn[0] = type != 0 ? 0x41 : 0x01;
  style.leadIn[3] = YamahaDataForm(type, session.TrackGet(0).m_mode);
  style.form = [type](const CCdxTrack& track) { return YamahaDataForm(type, track.m_mode); };
  style.format = [this](const CCdxTrack& track) {
    const BOOL rw = track.m_mode == 0 ? m_audioRw : m_dataRw;
    return YamahaCueFormat(TrackBlockType(track.m_mode, CdxWriteDAO, rw, m_raw));
  };
  style.leadOutForm = style.form;
  const std::vector<BYTE> sheet = BuildVendorCueSheet(layout, s, style);
  const DWORD length = static_cast<DWORD>(sheet.size());
  // The sheet is sent from m_transfer, so one that doesn't fit is refused rather than cut off.
  if (length > m_transfer.size()) return FALSE;
  std::memcpy(m_transfer.data(), sheet.data(), length);
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xEA;
  command.cdb[7] = static_cast<BYTE>(length >> 8);
  command.cdb[8] = static_cast<BYTE>(length);
  command.direction = kDirOut;
  command.length = length;
  command.data = m_transfer.data();
  return ExecuteCdb(command);
}

BOOL CYamaha::BeginCdWrite() {
  const BOOL dao = m_method == CdxWriteDAO;
  if (!SetWriteParameters(dao ? 0 : static_cast<DWORD>(m_blockType), m_method, TestWrite(), JobSpeed(), 3))
    return FALSE;
  if (m_method == CdxWriteVerify) return TRUE;
  if (dao) {
    if (!SendCueSheet(*m_layout, m_sessionIndex, 3)) return FALSE;
    // In disc at once the cue sheet describes the tracks, so WRITE TRACK gets fixed arguments:
    // byte 6 is 0x01 and byte 9 is 0.
    return WriteTrack(1, 0, 0, 3);
  }
  return WriteTrack(m_track->m_mode, static_cast<DWORD>(m_blockType), m_track->m_control, 3);
}

BOOL CYamaha::StartCdData() {
  if (m_method == CdxWriteVerify) return TRUE;
  return WriteStartPause(3);
}

BOOL CYamaha::EndCdData(BOOL shortWrite) {
  if (shortWrite || AbortRequested() || m_method == CdxWriteVerify) return TRUE;
  return FlushQueued(3);
}

BOOL CYamaha::CloseCdWrite(BOOL shortWrite) {
  if (m_method == CdxWriteVerify) return TRUE;
  // 35h is SYNCHRONIZE CACHE, which makes the drive write out what it still buffers. EndCdData
  // skips its flush in these cases, and the result is ignored as the job is ending anyway.
  if (shortWrite || AbortRequested()) {
    CommandRecord flush = Cdb(10, 0, kCmdAnyUnit);
    flush.cdb[0] = 0x35;
    ExecuteCdb(flush);
    return TRUE;
  }
  // Disc at once writes its lead-out from the cue sheet, so only the other methods fixate, and
  // only when m_closeNeeded is set.
  if (m_method != CdxWriteDAO && m_closeNeeded) return Fixate(3);
  return TRUE;
}

// The address serves the base class and the callback but never reaches the drive, so transfers
// must be issued in ascending order without gaps.
BOOL CYamaha::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD level) {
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
  record.cdb[9] = YamahaWriteByte(m_blockType);
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(a, buffer, n);
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

BOOL CYamaha::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD level) {
  if (!ReadBack(a, n, m_track != nullptr && m_track->m_mode == 0, level)) return FALSE;
  return CBaseWriter::VerifyCdBlocks(a, data, n, level);
}

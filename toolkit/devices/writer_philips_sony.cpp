// The Philips and Sony command sets. Philips recorders take their write
// parameters in MODE SELECT(6) pages 21h (track), 22h (catalogue), 23h or
// 31h (speed and test write), the lead-in length from EEh and the session
// layout from EDh, write with WRITE(10) in order and close with EAh and
// E9h. Sony recorders keep a status page beside their mode pages, take the
// write mode in pages 20h-23h and 31h, a BCD cue sheet (E0h) and their
// codes (F8h), write with E1h and close tracks and sessions with F0h/F1h.
#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/older_writers.h"
#include "devices/vendor_cue_sheet.h"
#include "win32/byte_order.h"

namespace {

constexpr DWORD kTypeError = 2;

// Modes other than 0 and 1 share the last value, 02h.
BYTE PhilipsModeByte(DWORD mode) { return mode == 0 ? 0x04 : mode == 1 ? 0x01 : 0x02; }

// Only builds the command. It keeps the data pointer, so the list must live until the command has
// run, and its length must fit the single byte cdb[4].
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

// A speed factor other than 1 is made even, and at most 4.
DWORD EvenFactor(DWORD factor) { return std::min<DWORD>(factor == 1 ? 1 : factor & ~1u, 4); }

// Characters other than digits become 0, so a packed BCD half never exceeds 9.
BYTE Digit(BYTE c) { return static_cast<BYTE>((c >= '0' && c <= '9') ? c - '0' : 0); }

// Sony cue data form by track mode and block type (0-4).
BYTE SonyDataForm(DWORD mode, int type) {
  static const BYTE kForms[3][5] = {{0x00, 0x00, 0x01, 0x00, 0xC1},
                                    {0x11, 0x00, 0x14, 0x00, 0xD4},
                                    {0x00, 0x20, 0x27, 0x00, 0xE7}};
  // Rejects values outside the table before indexing; the row is the track mode and the column the
  // block type.
  if (mode > 2 || type < 0 || type > 4) return 0x00;
  return kForms[mode][type];
}
// Serves both the lead-in and the lead-out entries of the cue sheet.
BYTE SonyLeadForm(DWORD mode) { return mode == 0 ? 0x00 : mode == 1 ? 0x10 : 0x20; }
BYTE SonyDiscType(DWORD sessionType) { return sessionType == 2 ? 0x20 : sessionType == 3 ? 0x10 : 0x00; }

// Picks the action for the codes that CSonyWriter::SenseToMessage keeps for itself. For example
// C5h lies in the C0h-D2h range and gives 1, D4h gives C2h, and an unlisted code gives 0.
BYTE SonyAction(BYTE asc) {
  if (asc == 0x81 || asc == 0x85 || asc == 0x88 || asc == 0x89 || asc == 0xB6 || asc == 0xB9 ||
      (asc >= 0xC0 && asc <= 0xD2))
    return 0x01;
  if (asc == 0x80 || asc == 0xD4) return 0xC2;
  return 0x00;
}

}  // namespace

// ---- Philips reader ---------------------------------------------------------------------------

CPhilipsReader::CPhilipsReader(CCdxDeviceMgr* manager, DWORD index, DWORD blocksPerTransfer, CCdxCDChangerRange& range,
                               CCdxLog* log, HANDLE abortEvent)
    : CBaseReader(manager, index, blocksPerTransfer, range, log, abortEvent) {
  // These flags are fixed at construction and select command variants later: m_f1 picks page 31h
  // in SetSpeedPage, and m_f1 or m_f4 sends raw reads to the base class.
  m_f1 = m_common.AffinityReader(0x50203u);
  m_f2 = m_common.AffinityReader(0x30201u);
  m_f3 = m_common.AffinityReader(0x40202u);
  m_f4 = m_common.AffinityReader(0x80205u);
}

BOOL CPhilipsReader::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  if (!CdxModeSenseAllPages(*this, nullptr, 128, level)) return FALSE;
  // The low half of reply byte 1, the medium type, is 8 for a blank disc. Other discs have a TOC
  // to read and go to the base class. The test must come before READ CAPACITY, whose reply is
  // fetched through the same UnitData.
  if ((UnitData(0)[1] & 0x0F) != 8) return CBaseReader::ReadToc(buffer, length, full, level);
  CommandRecord capacity;
  InitCommandRecord(capacity);
  capacity.level = level;
  capacity.direction = kDirIn;
  capacity.length = 8;
  capacity.cdbLength = 10;
  capacity.cdb[0] = 0x25;
  if (!ExecuteCdb(capacity)) return FALSE;
  // READ CAPACITY returns the last block address. Adding 1 gives the block count and 150 moves it
  // to program addressing, so 332,999 becomes 333,150.
  CdxBlankDiscToc(*this, 0, buffer, length, full, CdxGet4BytesValue(UnitData(0)) + 151, TRUE);
  return TRUE;
}

void CPhilipsReader::SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) {
  // START STOP UNIT with byte 4 equal to 3 is a load, and sense code 3Ah means no medium. That
  // pair gets its own message; other sense data keeps the base class mapping.
  if (command.cdb[0] == 0x1B && command.cdb[4] == 3 && sense[12] == 0x3A) {
    message = kCdxMsgNoMediumOnLoad;
    action = 0xC2;
    return;
  }
  CBaseReader::SenseToMessage(command, sense, message, action);
}

// Sends two lists. The first has a block descriptor with the block size in its last three bytes;
// the second has no descriptor, so its error recovery page starts at byte 4. The return value
// reports just the first, and a refusal of the second is ignored.
BOOL CPhilipsReader::SetBlockSize(DWORD, DWORD blockType, DWORD level) {
  BYTE list[12] = {};
  list[3] = 8;
  win32::PutBe24(list + 9, CdxBlockSizeFromType(static_cast<int>(blockType)));
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  const BOOL r = ExecuteCdb(command);
  BYTE page[12] = {};
  page[4] = 0x01;
  page[5] = 6;
  page[6] = m_fill ? 3 : 0;
  page[7] = m_fill ? 0 : 5;
  CommandRecord second = ModeSelect6(page, sizeof(page), 0);
  ExecuteCdb(second);
  return r;
}

BOOL CPhilipsReader::SetSpeedPage(DWORD factor, DWORD level) {
  // Rounding comes first, so 3 is sent as 2 and 8 as 4.
  factor = EvenFactor(factor);
  BYTE list[12] = {};
  DWORD length = 12;
  if (m_f1) {
    list[4] = 0x31;
    list[5] = 2;
    // The factor sits in the upper half of the byte, so 4 becomes 40h. This page has just two
    // bytes after its header, hence the shorter list of 8 bytes.
    list[7] = static_cast<BYTE>(factor << 4);
    length = 8;
  } else {
    list[4] = 0x23;
    list[5] = 6;
    if (m_f4) list[6] = 4;
    else list[8] = static_cast<BYTE>(factor);
  }
  CommandRecord command = ModeSelect6(list, length, level);
  return ExecuteCdb(command);
}

BOOL CPhilipsReader::ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  if (m_f4 || m_f1) return CBaseReader::ReadBlocksRaw(address, buffer, count, level);
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = count * m_readSize;
  command.data = buffer;
  command.cdbLength = 10;
  command.cdb[0] = 0x28;
  CdxSet4BytesValue(command.cdb + 2, address - 150);
  // READ(10) has a 16-bit block count, so one call can ask for at most 65,535 blocks.
  command.cdb[7] = static_cast<BYTE>(count >> 8);
  command.cdb[8] = static_cast<BYTE>(count);
  return ExecuteCdb(command);
}

// ---- Philips writer ---------------------------------------------------------------------------

CPhilipsWriter::CPhilipsWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer,
                               CCdxLog* log, HANDLE abortEvent)
    : COlderWriter(manager, indexes, unitCount, blocksPerTransfer, log, abortEvent) {
  // The flags steer the whole write sequence: m_f1 selects page 31h, m_f3 adds a control bit to
  // page 21h, and m_f4 replaces the track page with E6h and leaves out the catalogue and EAh.
  m_f1 = m_common.AffinityWriter(0x50203u);
  m_f2 = m_common.AffinityWriter(0x30201u);
  m_f3 = m_common.AffinityWriter(0x40202u);
  m_f4 = m_common.AffinityWriter(0x80205u);
}

BOOL CPhilipsWriter::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  const DWORD first = FirstActive();
  if (first >= UnitCount()) return FALSE;
  if (!ModeSenseAllPages(nullptr, 128, level)) return FALSE;
  // The first active unit decides the path. If its disc is not blank, the base class reads the TOC
  // for the cluster.
  if ((UnitData(first)[1] & 0x0F) != 8) return CBaseWriter::ReadToc(buffer, length, full, level);
  std::vector<BOOL> blank(UnitCount(), FALSE);
  // Blank states are collected before the capacity command replaces the replies. A unit whose
  // sense failed counts as not blank, which makes ClusterBlankToc refuse the cluster.
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u)) blank[u] = UnitError(u) == 0 && (UnitData(u)[1] & 0x0F) == 8;
  CommandRecord capacity = Cdb(10, level);
  capacity.cdb[0] = 0x25;
  if (m_f1) capacity.cdb[8] = 2;
  capacity.direction = kDirIn;
  capacity.length = 8;
  if (!ExecuteCdb(capacity)) return FALSE;
  std::vector<DWORD> end(UnitCount(), 0);
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u)) end[u] = CdxGet4BytesValue(UnitData(u)) + 151;
  return ClusterBlankToc(buffer, length, full, blank, end);
}

UINT CPhilipsWriter::SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) {
  if (command.cdb[0] == 0x1B && command.cdb[4] == 3 && sense[12] == 0x3A) {
    action = 0xC2;
    return kCdxMsgNoMediumOnLoad;
  }
  // ASC 81h on READ TOC gets a message of its own but takes its action from entry 8Fh of the
  // table.
  if (command.cdb[0] == 0x43 && sense[12] == 0x81) {
    action = m_senseActions[0x8F];
    return kCdxMsgBlankTocAsc;
  }
  return CBaseWriter::SenseToMessage(command, sense, action);
}

BOOL CPhilipsWriter::SetSpeedSimulation(BOOL testWrite, DWORD factor, DWORD level) {
  // The reply is not examined; a failure here ends the call before any page is sent.
  if (!ModeSenseAllPages(nullptr, 128, level)) return FALSE;
  // Makes the factor even without the limit of 4 that the reader applies, so 8 reaches page 31h as
  // 80h.
  factor = factor == 1 ? 1 : factor & ~1u;
  BYTE list[12] = {};
  DWORD length = 12;
  if (m_f1) {
    list[4] = 0x31;
    list[5] = 2;
    list[7] = static_cast<BYTE>(factor << 4);
    length = 8;
  } else {
    list[4] = 0x23;
    list[5] = 6;
    // With m_f4, just 1 and 2 are passed on, and not while verifying; other cases send 4. Without
    // it, the factor goes to byte 8 for a verify and byte 6 for a write, limited to 4.
    if (m_f4) list[6] = static_cast<BYTE>((factor == 1 || factor == 2) && m_method != CdxWriteVerify ? factor : 4);
    else list[m_method == CdxWriteVerify ? 8 : 6] = static_cast<BYTE>(std::min<DWORD>(factor, 4));
  }
  // This must follow the speed assignment, since page 31h keeps both in one byte: factor 4 with
  // test write gives 41h.
  if (testWrite) list[7] |= 1;
  CommandRecord command = ModeSelect6(list, length, level);
  return ExecuteCdb(command);
}

BOOL CPhilipsWriter::WriteTrackSetup(DWORD mode, DWORD blockType, DWORD control, const BYTE* isrc, BOOL isrcValid,
                                     DWORD level) {
  if (m_f4) {
    CommandRecord command = Cdb(10, level);
    command.cdb[0] = 0xE6;
    // Control bit 1 moves to bit 3 and, for audio, bit 0 is kept. Mode 0 with control 3 gives 04h
    // + 08h + 01h = 0Dh.
    BYTE b = static_cast<BYTE>(PhilipsModeByte(mode) | (control & 2) << 2);
    if (mode == 0) b = static_cast<BYTE>(b | (control & 1));
    command.cdb[6] = b;
    if (mode == 2) command.cdb[9] = 0x40;
    return ExecuteCdb(command);
  }
  if (!ModeSenseAllPages(nullptr, 128, level)) return FALSE;
  BYTE list[28] = {};
  // The 28 bytes are a 4-byte header, an 8-byte block descriptor and page 21h with its 14 bytes of
  // content.
  list[3] = 8;
  win32::PutBe24(list + 9, CdxBlockSizeFromType(static_cast<int>(blockType)));
  list[12] = 0x21;
  list[13] = 14;
  list[15] = PhilipsModeByte(mode);
  if (m_f3) list[15] = static_cast<BYTE>(list[15] | (control & 2) << 4);
  if (isrcValid && isrc != nullptr) {
    // The first five ISRC characters stay as text and the seven digits are packed as BCD.
    // "USABC9912345" ends in 99h 12h 34h 50h, the last digit standing alone in an upper half.
    std::memcpy(list + 17, isrc, 5);
    for (int k = 0; k < 3; ++k) list[22 + k] = static_cast<BYTE>(Digit(isrc[5 + 2 * k]) << 4 | Digit(isrc[6 + 2 * k]));
    list[25] = static_cast<BYTE>(Digit(isrc[11]) << 4);
  }
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

BOOL CPhilipsWriter::SetCatalog(const BYTE* catalog, BOOL valid, DWORD level) {
  if (!ModeSenseAllPages(nullptr, 128, level)) return FALSE;
  BYTE list[14] = {};
  list[4] = 0x22;
  list[5] = 8;
  // Without a valid catalogue the page is still sent, with its flag and digits zero.
  if (valid) {
    list[6] = 1;
    // Twelve digits fill six bytes and the thirteenth takes the upper half of the last one, so
    // 1234567890123 becomes 12h 34h 56h 78h 90h 12h 30h.
    for (int k = 0; k < 6; ++k) list[7 + k] = static_cast<BYTE>(Digit(catalog[2 * k]) << 4 | Digit(catalog[2 * k + 1]));
    list[13] = static_cast<BYTE>(Digit(catalog[12]) << 4);
  }
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

// Selects 2,352-byte blocks, then builds one record per track of the current session in m_transfer
// and sends them together with EDh. The records are used in place, so the command is executed
// directly rather than queued.
BOOL CPhilipsWriter::SendDiscLayout(const CCdxTOC& layout, DWORD level) {
  if (!ModeSenseAllPages(nullptr, 128, level)) return FALSE;
  BYTE header[12] = {};
  header[3] = 8;
  win32::PutBe24(header + 9, 2352);
  CommandRecord select = ModeSelect6(header, sizeof(header), level);
  if (!ExecuteCdb(select)) return FALSE;
  const DWORD s = m_sessionIndex;
  const CCdxSession& session = layout.SessionGet(s);
  BYTE* out = m_transfer.data();
  DWORD at = 0;
  for (DWORD i = 0; i < session.TrackTot(); ++i) {
    const CCdxTrack& track = session.TrackGet(i);
    const DWORD indexes = static_cast<DWORD>(track.m_indexes.GetSize());
    // The first two index entries are covered by the fixed 16 bytes; each further one adds an
    // address. Four entries make a 24-byte record whose length field says 20.
    const DWORD later = indexes > 2 ? indexes - 2 : 0;
    // Checked before the record is cleared, so a layout with too many tracks or indexes fails
    // instead of running past the buffer.
    if (at + 16 + 4 * later > m_transfer.size()) return FALSE;
    const DWORD length = 12 + 4 * later;
    BYTE* r = out + at;
    std::memset(r, 0, 16 + 4 * later);
    r[0] = static_cast<BYTE>(length >> 8);
    r[1] = static_cast<BYTE>(length);
    r[2] = static_cast<BYTE>((track.m_control & 0x0F) | (track.m_isrcValid ? 0x80 : 0));
    if (track.m_isrcValid) {
      std::memcpy(r + 3, track.m_isrc, 5);
      for (int c = 5; c < 12; ++c) {
        const BYTE digit = Digit(track.m_isrc[c]);
        const int k = (c - 5) / 2;
        // Seven digits fill bytes 8 to 11, the last one just in the upper half, and so end before
        // the address at byte 12.
        r[8 + k] = static_cast<BYTE>(r[8 + k] | ((c - 5) % 2 == 0 ? digit << 4 : digit));
      }
    }
    // m_indexes holds lengths, so addresses are running sums. A track at 150 with entries 150,
    // 1000 and 500 starts index 1 at 300, sent as 150, and its next index at 1300, sent as 1150.
    DWORD a = layout.TrackAddress(s, i) + (indexes > 0 ? track.m_indexes[0] : 0);
    CdxSet4BytesValue(r + 12, a - 150);
    for (DWORD j = 2; j < indexes; ++j) {
      a += track.m_indexes[j - 1];
      CdxSet4BytesValue(r + 16 + 4 * (j - 2), a - 150);
    }
    at += 16 + 4 * later;
  }
  BYTE type = SessionDiscType(session);
  // For session type 1 without m_f1, the last track's mode picks the added value. Type 1 ending in
  // audio with another session after it gives 01h + 20h + 08h = 29h.
  if (!m_f1 && session.m_type == 1 && session.TrackTot() > 0)
    type = static_cast<BYTE>(type + (session.TrackGet(session.TrackTot() - 1).m_mode == 1 ? 0x30 : 0x20));
  if (s + 1 < layout.SessionTot()) type = static_cast<BYTE>(type + 8);
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xED;
  command.cdb[6] = type;
  command.cdb[7] = static_cast<BYTE>(at >> 8);
  command.cdb[8] = static_cast<BYTE>(at);
  command.direction = kDirOut;
  command.length = at;
  command.data = out;
  return ExecuteCdb(command);
}

// Prepares the drive for one of three jobs. A verify sets block size, speed page and error
// recovery; track writing sets speed and track page; disc-at-once first fetches the lead-in and
// lead-out lengths that StartCdData and EndCdData rely on, then sends catalogue, speed and layout.
BOOL CPhilipsWriter::BeginCdWrite() {
  if (m_method == CdxWriteVerify) {
    BYTE list[20] = {};
    list[3] = 8;
    win32::PutBe24(list + 9, m_blockSize);
    DWORD length = 20;
    if (m_f1) {
      list[12] = 0x31;
      list[13] = 2;
      // Page 31h is 4 bytes long against 8 for page 23h, so the list shrinks from 20 to 16 bytes.
      length = 16;
    } else {
      list[12] = 0x23;
      list[13] = 6;
      if (m_f4) list[14] = 4;
    }
    CommandRecord command = ModeSelect6(list, length, 3);
    const BOOL r = ExecuteCdb(command);
    BYTE page[12] = {};
    page[4] = 0x01;
    page[5] = 6;
    page[6] = m_verifyRecovery ? 3 : 0;
    page[7] = m_verifyRecovery ? 0 : 5;
    CommandRecord second = ModeSelect6(page, sizeof(page), 0);
    // The result is dropped on purpose of the return value: r reports the block size and speed
    // list alone.
    ExecuteCdb(second);
    return r;
  }
  if (m_method != CdxWriteDAO) {
    const CCdxTrack& track = *m_track;
    return SetSpeedSimulation(TestWrite(), JobSpeed(), 3) &&
           WriteTrackSetup(track.m_mode, static_cast<DWORD>(m_blockType), track.m_control, track.m_isrc,
                           track.m_isrcValid, 3);
  }
  if (!VendorLeadInLength(m_leadInLength, m_leadOutLength, 3)) return FALSE;
  if (!m_f4 && !SetCatalog(m_layout->m_catalog, m_layout->m_catalogValid, 3)) return FALSE;
  if (!SetSpeedSimulation(TestWrite(), JobSpeed(), 3)) return FALSE;
  return SendDiscLayout(*m_layout, 3);
}

BOOL CPhilipsWriter::StartCdData() {
  if (m_method == CdxWriteVerify) return TRUE;
  // The lead-in blocks are written by the program, so the address must step back by their number
  // before they are generated.
  if (m_method == CdxWriteDAO) m_writeAddress -= m_leadInLength;
  if (!WriteStartPause(3)) return FALSE;
  if (m_method == CdxWriteDAO) return WriteGeneratedBlocks(TRUE, m_leadInLength, 3);
  return TRUE;
}

// On a normal end the lead-out blocks go out before the flush, so the flush covers them. After a
// short write or an abort nothing is queued here and CloseCdWrite sends the flush itself.
BOOL CPhilipsWriter::EndCdData(BOOL shortWrite) {
  if (shortWrite || AbortRequested()) return TRUE;
  if (m_method == CdxWriteDAO && !WriteGeneratedBlocks(FALSE, m_leadOutLength, 3)) return FALSE;
  if (m_method == CdxWriteVerify) return TRUE;
  return FlushQueued(3);
}

BOOL CPhilipsWriter::CloseCdWrite(BOOL shortWrite) {
  if (m_method == CdxWriteVerify) return TRUE;
  if (shortWrite || AbortRequested()) {
    CommandRecord flush = Cdb(10, 0, kCmdAnyUnit);
    flush.cdb[0] = 0x35;
    // The job has already failed, so this flush runs at once, outside the queue, and its result is
    // ignored.
    ExecuteCdb(flush);
    return TRUE;
  }
  BOOL r = TRUE;
  if (!m_f4) r = SimpleVendor(0xEA, 3, FALSE);
  // Fixation follows only if the preceding close succeeded. Disc-at-once skips it, as do jobs
  // where the session need not be closed yet.
  if (r && m_method != CdxWriteDAO && m_closeNeeded) r = Fixate(3);
  return r;
}

BOOL CPhilipsWriter::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD level) {
  if (!CBaseWriter::WriteCdBlocks(a, buffer, n, level)) return FALSE;
  DWORD length = n * m_blockSize;
  BYTE opcode = 0x2A;
  if (m_f4 && m_track != nullptr && m_track->m_mode == 2 && m_blockSize == 2336) {
    // Each Mode 2 block keeps its sub-header and the data of its form:
    // 2,332 bytes for Form 2 (sub-mode bit 5), 2,056 for Form 1.
    DWORD at = 0;
    for (DWORD i = 0; i < n; ++i) {
      const BYTE* block = buffer + static_cast<size_t>(i) * 2336;
      const DWORD keep = (block[2] & 0x20) ? 2332 : 2056;
      // Packing happens in place. The target never passes the source, so going upward leaves
      // unread blocks intact, but the two ranges can overlap and need memmove. Forms 1, 2 and 1
      // shrink to 2,056 + 2,332 + 2,056 = 6,444 bytes.
      std::memmove(buffer + at, block, keep);
      at += keep;
    }
    length = at;
    opcode = 0x40;
  }
  BYTE* data = nullptr;
  CommandRecord& record = BlockCommandRecord(data);
  InitCommandRecord(record);
  record.flags = kCmdAnyUnit;
  record.level = level;
  record.direction = kDirOut;
  record.length = length;
  record.data = buffer;
  record.cdbLength = 10;
  record.cdb[0] = opcode;  // no address: the drive writes in order
  // The count stays in blocks even when packing has shortened the data; the byte length travels in
  // record.length.
  record.cdb[7] = static_cast<BYTE>(n >> 8);
  record.cdb[8] = static_cast<BYTE>(n);
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(a, buffer, n);
  // With a queue, filling the record is enough and the command is not run here.
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

BOOL CPhilipsWriter::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD level) {
  const BOOL audio = m_track != nullptr && m_track->m_mode == 0;
  // Audio is read back with D8h just for drives with m_f4 or m_f1; otherwise READ(10) is used. The
  // base class then does its check against the data.
  if (!ReadBack(a, n, audio && (m_f4 || m_f1), level)) return FALSE;
  return CBaseWriter::VerifyCdBlocks(a, data, n, level);
}

// ---- Sony reader ------------------------------------------------------------------------------

BOOL CSonyReader::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  if (!m_common.Writer(0)) return CBaseReader::ReadToc(buffer, length, full, level);
  if (!CdxSonyReadStatusPage(*this, nullptr, FALSE, level)) return FALSE;
  const BYTE* kept = UnitData(0);
  // Byte 16 below 64 marks the blank disc, and the MSF at byte 13 then gives its end. Both offsets
  // count from the page that CdxSonyReadStatusPage moved to the front.
  if (kept[16] >= 64) return CBaseReader::ReadToc(buffer, length, full, level);
  CdxBlankDiscToc(*this, 0, buffer, length, full, CdxHexMSFToBlocks(kept + 13), TRUE);
  return TRUE;
}

// ---- Sony writer ------------------------------------------------------------------------------

CSonyWriter::CSonyWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer,
                         CCdxLog* log, HANDLE abortEvent)
    : COlderWriter(manager, indexes, unitCount, blocksPerTransfer, log, abortEvent) {
  const CString product = m_common.m_Product;
  // The length test ensures both characters exist. A shorter product name yields an empty string,
  // which matches none of the four flags.
  const CString model = product.GetLength() >= 14 ? product.Mid(12, 2) : CString();
  m_s1 = model == "20";
  m_s2 = model == "24";
  m_s3 = model == "26";
  m_s4 = model == "48";
}

// The status page holds both the blank mark and the end address, so one read per unit is enough.
// If the first active disc is blank but another is not, ClusterBlankToc reports the error.
BOOL CSonyWriter::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  const DWORD first = FirstActive();
  if (first >= UnitCount()) return FALSE;
  if (!CdxSonyReadStatusPage(*this, nullptr, FALSE, level)) return FALSE;
  if (UnitData(first)[16] >= 64) return CBaseWriter::ReadToc(buffer, length, full, level);
  std::vector<BOOL> blank(UnitCount(), FALSE);
  std::vector<DWORD> end(UnitCount(), 0);
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    blank[u] = UnitData(u)[16] < 64;
    end[u] = CdxHexMSFToBlocks(UnitData(u) + 13);
  }
  return ClusterBlankToc(buffer, length, full, blank, end);
}

UINT CSonyWriter::SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) {
  const BYTE asc = sense[12];
  // Codes below 80h, and BFh, are left to the base class. The rest map directly to messages: C1h
  // becomes kCdxMsgSonyAscBase + 193 with action 1.
  if (asc < 0x80 || asc == 0xBF) return CBaseWriter::SenseToMessage(command, sense, action);
  action = SonyAction(asc);
  return kCdxMsgSonyAscBase + asc;
}

// Builds and sends a separate list for each active unit, because when recording each list reuses
// the page bytes just read from that same drive.
BOOL CSonyWriter::SetWriteMode(DWORD level) {
  const BOOL verify = m_method == CdxWriteVerify;
  if (!verify && !CdxSonyReadStatusPage(*this, nullptr, TRUE, level)) return FALSE;
  const CCdxActiveCluster saved = m_active;
  BOOL r = TRUE;
  for (DWORD u = 0; u < UnitCount() && r; ++u) {
    if (!saved.IsUnitActive(u)) continue;
    BYTE* list = UnitData(u);
    // Makes room for 20 new bytes: header 4, block descriptor 8 and page 20h 8. The drive's own
    // page bytes must be moved before the front is cleared, or they would be lost.
    if (!verify) std::memmove(list + 20, list, 68);
    std::memset(list, 0, 20);
    list[3] = 8;
    win32::PutBe24(list + 9, m_method == CdxWriteDAO ? 2048 : m_blockSize);
    DWORD length = 0;
    if (verify) {
      list[12] = 0x01;
      list[13] = 6;
      list[14] = m_verifyRecovery ? 1 : 0;
      list[20] = 0x31;
      list[21] = 2;
      list[22] = 255;
      list[23] = 0;
      length = 24;
    } else {
      list[12] = 0x20;
      list[13] = 6;
      list[15] = TestWrite() ? 2 : 0;
      if (m_method == CdxWriteDAO) {
        list[22] = 0;
        length = 56;
      } else {
        const CCdxTrack& track = *m_track;
        // When this is not the case, bytes 22 to 24 keep the values read from the drive.
        if (m_trackStart == 0) {
          list[22] = 0xC0;
          list[23] = SonyDiscType(m_layout->TOCType());
          list[24] = static_cast<BYTE>(m_layout->SessionFirstTrackNum(m_sessionIndex));
        }
        BYTE mode = track.m_mode == 1 ? 0x10 : track.m_mode == 2 ? 0x12 : static_cast<BYTE>((track.m_control & 1) << 1);
        // The 40h is added when control bit 1 is clear, so audio with control 1 gives 02h + 40h =
        // 42h.
        if (!(track.m_control & 2)) mode = static_cast<BYTE>(mode + 0x40);
        list[56] = mode;
        list[57] = 0;
        length = 92;
      }
      const DWORD speed = JobSpeed();
      // The speed page takes the last four bytes of the list, 52 to 55 for disc-at-once and 88 to
      // 91 otherwise. Speeds 2 and 4 are coded as 1 and 3, others as 0.
      list[length - 4] = 0x31;
      list[length - 3] = 2;
      list[length - 2] = speed == 2 ? 1 : speed == 4 ? 3 : 0;
      list[length - 1] = 0;
    }
    CCdxActiveCluster one;
    one.ActivateUnit(u);
    m_active = one;
    CommandRecord command = ModeSelect6(list, length, level);
    r = ExecuteCdb(command);
    // Restored inside the loop, so the full cluster is active again even when a unit refuses its
    // list.
    m_active = saved;
  }
  return r;
}

BOOL CSonyWriter::SetCodes(DWORD level) {
  BYTE codes[52] = {};
  // The length field counts the 50 bytes after itself. Catalogue and ISRC go as plain characters,
  // each behind an 80h flag, and stay zero when not valid.
  codes[1] = 50;
  if (m_sessionIndex == 0 && m_discStaysOpen) codes[3] = 0xC0;
  if (m_layout->m_catalogValid) {
    codes[16] = 0x80;
    std::memcpy(codes + 17, m_layout->m_catalog, 13);
  }
  if (m_track != nullptr && m_track->m_isrcValid) {
    codes[32] = 0x80;
    std::memcpy(codes + 33, m_track->m_isrc, 12);
  }
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xF8;
  command.cdb[8] = sizeof(codes);
  command.direction = kDirOut;
  return QueueWithData(command, codes, sizeof(codes));
}

// With m_s4 the codes go ahead of the cue sheet, and m_cueSent tells TrackWrite that they need not
// be sent again for the track that begins next.
BOOL CSonyWriter::SendCueSheet(DWORD level) {
  if (m_s4 && !SetCodes(level)) return FALSE;
  m_cueSent = TRUE;
  const CCdxTOC& layout = *m_layout;
  const CCdxSession& session = layout.SessionGet(m_sessionIndex);
  // An empty session must stop here, as the style below reads track 0.
  if (session.TrackTot() == 0) return FALSE;
  VendorCueStyle style;
  style.isrc = false;
  style.skipEmptyPause = true;
  style.leadIn[0] = static_cast<BYTE>((session.m_type != 0 ? 0x40 : 0) | 1);
  style.leadIn[3] = m_cdText ? 0xC1 : SonyLeadForm(session.TrackGet(0).m_mode);
  style.leadIn[6] = SonyDiscType(session.m_type);
  // The data form depends on the block type that disc-at-once would use for this track, including
  // the sub-channel choice for audio or data.
  style.form = [this](const CCdxTrack& track) {
    const BOOL rw = track.m_mode == 0 ? m_audioRw : m_dataRw;
    return SonyDataForm(track.m_mode, TrackBlockType(track.m_mode, CdxWriteDAO, rw, m_raw));
  };
  style.leadOutForm = [](const CCdxTrack& track) { return SonyLeadForm(track.m_mode); };
  const std::vector<BYTE> sheet = BuildVendorCueSheet(layout, m_sessionIndex, style);
  const DWORD length = static_cast<DWORD>(sheet.size());
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xE0;
  command.cdb[1] = static_cast<BYTE>(length >> 16);
  command.cdb[2] = static_cast<BYTE>(length >> 8);
  command.cdb[3] = static_cast<BYTE>(length);
  command.direction = kDirOut;
  // The sheet is a local vector; QueueWithData copies it, so it may go out of scope while the
  // command waits.
  return QueueWithData(command, sheet.data(), length);
}

BOOL CSonyWriter::BeginCdWrite() {
  if (m_method == CdxWriteDAO) {
    if (m_sessionStart != 0) {
      // At 75 blocks per second a later session has a lead-in of one minute and a lead-out of 30
      // seconds; the first session's lead-out, 6,750, is 90 seconds.
      m_leadInLength = 4500;
      m_leadOutLength = 2250;
    } else {
      if (!CdxSonyReadStatusPage(*this, m_transfer.data(), TRUE, 3)) return FALSE;
      // The start time is read as a signed value and its size is the lead-in length, so -12,000
      // gives 12,000 blocks.
      const LONG address = static_cast<LONG>(CdxHexMSFToBlocks(m_transfer.data() + 25, TRUE));
      m_leadInLength = static_cast<DWORD>(address < 0 ? -address : address);
      m_leadOutLength = 6750;
    }
  }
  return SetWriteMode(3);
}

BOOL CSonyWriter::StartCdData() {
  if (m_method == CdxWriteVerify) return TRUE;
  if (m_method != CdxWriteDAO) return SimpleVendor(0xF5, 3, TRUE);
  // The program writes the lead-in itself just for CD-Text, and so moves the address back by its
  // length before the cue sheet goes out.
  if (m_cdText) m_writeAddress -= m_leadInLength;
  if (!SendCueSheet(3)) return FALSE;
  if (m_cdText) return WriteGeneratedBlocks(TRUE, m_leadInLength, 3);
  return TRUE;
}

// Track writing closes the track with F0h, queued behind its blocks. Disc-at-once has no such
// command and queues a pause instead.
BOOL CSonyWriter::EndCdData(BOOL shortWrite) {
  if (shortWrite) return TRUE;
  if (AbortRequested() || m_method == CdxWriteVerify) return TRUE;
  if (m_method == CdxWriteDAO) {
    CommandRecord pause = Cdb(0, 5, kCmdPause);
    pause.length = 2000;
    return QueueOrExecute(pause, TRUE);
  }
  return SimpleVendor(0xF0, 3, TRUE);
}

BOOL CSonyWriter::CloseCdWrite(BOOL shortWrite) {
  if (m_method == CdxWriteVerify) return TRUE;
  if (shortWrite || AbortRequested()) {
    // Failure path: E2h or F0h runs directly and its result is ignored, since the write has
    // already ended badly.
    SimpleVendor(m_method == CdxWriteDAO ? 0xE2 : 0xF0, 0, FALSE);
    return TRUE;
  }
  if (m_method != CdxWriteDAO && m_closeNeeded) return SimpleVendor(0xF1, 3, FALSE, m_discStaysOpen ? 1 : 0);
  return TRUE;
}

BOOL CSonyWriter::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD level) {
  if (!CBaseWriter::WriteCdBlocks(a, buffer, n, level)) return FALSE;
  const DWORD length = n * m_blockSize;
  BYTE* data = nullptr;
  CommandRecord& record = BlockCommandRecord(data);
  InitCommandRecord(record);
  record.flags = kCmdAnyUnit;
  record.level = level;
  record.direction = kDirOut;
  record.length = length;
  record.data = buffer;
  record.cdbLength = 10;
  record.cdb[0] = 0xE1;
  // E1h takes a 24-bit byte count rather than a block count or address. 26 blocks of 2,352 bytes
  // are 61,152, sent as 00h EEh E0h.
  record.cdb[1] = static_cast<BYTE>(length >> 16);
  record.cdb[2] = static_cast<BYTE>(length >> 8);
  record.cdb[3] = static_cast<BYTE>(length);
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(a, buffer, n);
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

BOOL CSonyWriter::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD level) {
  // Audio is read back with D8h and other modes with READ(10), before the base class does its
  // part.
  if (!ReadBack(a, n, m_track != nullptr && m_track->m_mode == 0, level)) return FALSE;
  return CBaseWriter::VerifyCdBlocks(a, data, n, level);
}

BOOL CSonyWriter::TrackWrite(BOOL begin, DWORD t, ECdxCDBlock* block) {
  const BOOL r = CBaseWriter::TrackWrite(begin, t, block);
  // Codes per track matter just for a successful track start in disc-at-once with m_s4. The first
  // start after the cue sheet finds m_cueSent set and clears it; later starts send that track's
  // codes.
  if (!begin || !r || m_method != CdxWriteDAO || !m_s4) return r;
  if (!m_cueSent) return SetCodes(3);
  m_cueSent = FALSE;
  return r;
}

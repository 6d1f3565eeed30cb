// The DVD side of the writer base: the medium's kind, formats and erase,
// the start of a write stretch (format, layer break, write parameters,
// track reservation, speed), block writing and read-back, closing per kind,
// and the book type of DVD+R and DVD+RW media through six vendor command
// families.
#include <algorithm>
#include <cstring>

#include "core/startup.h"
#include "core/value_helpers.h"
#include "devices/writer.h"

namespace {
constexpr DWORD kTypeWarning = 1, kTypeError = 2;
constexpr DWORD kJobTestWrite = 0x100;
// With this flag CloseDvdWrite leaves DVD+RW and DVD-RW unclosed unless kJobCloseAnyway is set
// too, and BeginDvdWrite refuses any DVD-RW start that would need a format.
constexpr DWORD kJobRangeComplete = 0x20000;
constexpr DWORD kJobFinalise = 0x80000;
constexpr DWORD kJobCloseAnyway = 0x1000000;
}  // namespace

// A kind is accepted only when the drive's capability and the medium type agree. The later steps
// branch on m_dvdKind alone, so this has to run before a write stretch or an erase.
BOOL CBaseWriter::CheckDvdMedium(const CCdxDeviceInfo& record, const CCdxMedium& medium) {
  std::fill(std::begin(m_dvdKind), std::end(m_dvdKind), FALSE);
  m_verifyRecovery = m_cdText = m_audioRw = m_dataRw = m_raw = FALSE;
  m_rawVariant = 0;
  m_ownLeadIn = m_continuedSession = FALSE;
  // Verification only reads, so any medium passes and every kind flag stays FALSE.
  if (m_method == CdxWriteVerify) return TRUE;
  const DWORD type = medium.GetMediumType();
  if (record.WriterDVDMinusR() &&
      (type == CDX_MEDIUM_DVDR || type == CDX_MEDIUM_DVDR_DL_SEQ || type == CDX_MEDIUM_DVDR_DL_JUMP)) {
    m_dvdKind[kDvdR] = TRUE;
    // A dual-layer disc keeps kDvdR set as well, so a test of kDvdR covers both layer counts. A
    // layer-jump disc carries all three flags.
    m_dvdKind[kDvdRDl] = type != CDX_MEDIUM_DVDR;
    m_dvdKind[kDvdRJump] = type == CDX_MEDIUM_DVDR_DL_JUMP;
  } else if (record.RewritableDVDMinusRW() && (type == CDX_MEDIUM_DVDRW_SEQ || type == CDX_MEDIUM_DVDRW_RO)) {
    m_dvdKind[kDvdRw] = TRUE;
  } else if (record.WriterDVDPlusR() && (type == CDX_MEDIUM_DVDPR || type == CDX_MEDIUM_DVDPR_DL)) {
    m_dvdKind[kDvdPlusR] = TRUE;
    m_dvdKind[kDvdPlusRDl] = type == CDX_MEDIUM_DVDPR_DL;
  } else if (record.RewritableDVDPlusRW() && type == CDX_MEDIUM_DVDPRW) {
    m_dvdKind[kDvdPlusRw] = TRUE;
  } else if (record.RewritableDVDRAM() && type == CDX_MEDIUM_DVDRAM) {
    m_dvdKind[kDvdRam] = TRUE;
  } else {
    SetDriveError(-1, kTypeError, 5, kCdxMsgDvdKindNotWritable, 0xFFFFFFFFu);
    return FALSE;
  }
  return TRUE;
}

// Prepares the medium in a fixed order: background format, layer break, write parameters, DVD-RW
// format, track reservation, then speed. The first refused format, layer break or reservation ends
// the start with FALSE.
BOOL CBaseWriter::BeginDvdWrite() {
  if (m_method == CdxWriteVerify) {
    SetWriteParameters(TRUE, 1, FALSE, FALSE, FALSE, 0);
    SetReadSpeed(TRUE, static_cast<LONG>(m_jobFlags & kCdxJobSpeedMask), m_readBoost, 0);
    return TRUE;
  }
  // DVD-RAM needs no format, write parameters or reservation here, and it also skips the speed
  // setting at the end.
  if (m_dvdKind[kDvdRam]) return TRUE;
  if (m_dvdKind[kDvdPlusRw]) {
    const DWORD s = BackgroundFormatStatus(0);
    if (s != 2) {
      DWORD count = 300;
      // Status 1, a format begun but stopped, passes kind 2 so that it is resumed; the other
      // statuses that get here pass kind 1.
      if (!FormatDvdPlusRw(s == 1 ? 2 : 1, 0xFFFFFFFFu, 3) || !WaitMedium(count, 32, 3)) return FALSE;
    }
  }
  // -1 means that no layer break is asked for. Any other negative value carries the size in its
  // magnitude and lets the break be moved up.
  if ((m_dvdKind[kDvdPlusRDl] || m_dvdKind[kDvdRDl]) && m_layerBreak != -1) {
    // This is the range start less 150, rounded up to a multiple of 16: 150 gives 0 and 151 gives
    // 16.
    const DWORD m = (m_rangeStart - 135) & ~0xFu;
    BOOL adjust = FALSE;
    if (m_layerBreak < 0) {
      m_layerBreak = -m_layerBreak;
      adjust = TRUE;
    }
    // Half of the size goes on the first layer, rounded up to a whole group of 16 blocks: 100010
    // gives 50005, then 50016.
    DWORD brk = (static_cast<DWORD>(m_layerBreak) / 2 + 15) & ~0xFu;
    m_layerBreak = static_cast<LONG>(brk);
    DWORD jump = 0, layer0 = 0;
    BOOL initialised = FALSE;
    // A boundary the disc already has is left alone. When it cannot be read the start goes on
    // without setting one.
    if (ReadLayerBoundary(jump, layer0, initialised, 3) && !initialised) {
      // A movable break may not lie below the rounded range start or the jump address the drive
      // reports, so the largest of the three wins.
      if (adjust) brk = std::max({brk, m, jump});
      m_layerBreak = static_cast<LONG>(brk);
      if (!SetLayerBoundary(brk, 3)) return FALSE;
    }
  }
  if (m_dvdKind[kDvdR] || m_dvdKind[kDvdRw])
    SetWriteParameters(FALSE, 1, m_underrunFree, !m_discStaysOpen, (m_jobFlags & kJobTestWrite) != 0, 0);
  if (m_dvdKind[kDvdRw]) {
    const BOOL restricted = m_medium.GetMediumType() == 0x3A0000;
    DWORD count = 300;
    // A later session is possible only on a disc already in restricted overwrite, which is then
    // grown with kind 5. In the first session only a disc not yet in that state is formatted, with
    // kind 3.
    if (m_sessionIndex != 0) {
      if (!restricted || (m_jobFlags & kJobRangeComplete)) return FALSE;
      if (!FormatDvdMinusRw(5, 3) || !WaitMedium(count, 32, 3)) return FALSE;
    } else if (!restricted) {
      if (m_jobFlags & kJobRangeComplete) return FALSE;
      if (!FormatDvdMinusRw(3, 3) || !WaitMedium(count, 32, 3)) return FALSE;
    }
  }
  // The session size includes 150 blocks that are not reserved: a size of 1150 reserves 1000.
  // DVD+R has its own flag and does not reserve.
  if (m_dvdKind[kDvdR] && !ReserveTrack(m_session->SessionSize() - 150, 3)) return FALSE;
  SetWriteSpeed(TRUE, static_cast<LONG>(m_jobFlags & kCdxJobSpeedMask), m_speedControl, m_laserPower, m_readBoost,
                m_compression, 0);
  return TRUE;
}

BOOL CBaseWriter::StartDvdData() { return m_method == CdxWriteVerify ? TRUE : SyncDvdUnits(3); }

// Brings several recorders into step with a marker and a pause; one active unit has nothing to
// wait for. The pause's result is the one returned.
BOOL CBaseWriter::SyncDvdUnits(DWORD) {
  if (m_active.GetTotActiveUnit() <= 1) return TRUE;
  CommandRecord marker = Cdb(0, 5, kCmdMarker);
  if (HasQueue()) QueueOrExecute(marker, TRUE);
  CommandRecord pause = Cdb(0, 5, kCmdPause);
  // In a pause record the length holds the duration, not a byte count.
  pause.length = 1000;
  return QueueOrExecute(pause, TRUE);
}

// With a queue this only describes the WRITE in the held block's record and returns TRUE, so a
// write error shows up later, when the block is executed. Without one the command runs here and
// its result is returned.
BOOL CBaseWriter::WriteDvdBlocks(DWORD address, BYTE* buffer, DWORD n, DWORD level) {
  // DVD-RW writes whole groups of 16 blocks; the queue blocks and the
  // drive's buffer hold whole groups (see the queue's geometry), so the
  // zero padding stays inside them.
  DWORD count = n;
  // A count of 20 is padded to 32, so 12 zero blocks follow the data. When the padded group would
  // not fit the room, the count stays as it is.
  if (m_dvdKind[kDvdRw] && (count % 16) != 0) {
    const DWORD padded = (count + 15) & ~15u;
    const DWORD room = HasQueue() ? (m_queueBlockBytes / 2048) : (m_unitBufferSize / 2048);
    if (padded <= room || room == 0) {
      // This writes past the caller's n blocks, so the buffer must be a queue block or the drive's
      // own buffer, not one cut to the data.
      std::memset(buffer + static_cast<size_t>(count) * 2048, 0, static_cast<size_t>(padded - count) * 2048);
      count = padded;
    }
  }
  BYTE* data = nullptr;
  CommandRecord& record = BlockCommandRecord(data);
  InitCommandRecord(record);
  record.flags = kCmdAnyUnit;
  record.level = level;
  record.direction = kDirOut;
  record.length = count * 2048;
  record.data = buffer;
  record.cdbLength = 10;
  record.cdb[0] = 0x2A;
  // Addresses in this class start at 150, while the command wants the logical block address, so
  // address 150 becomes block 0.
  CdxSet4BytesValue(record.cdb + 2, address - 150);
  record.cdb[7] = static_cast<BYTE>(count >> 8);
  record.cdb[8] = static_cast<BYTE>(count);
  // The callback gets the caller's n, not the padded count, and with a queue it is told before the
  // drive has written the blocks.
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(address - 150, buffer, n);
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

// One read fills the buffer of each active unit, and each buffer is then compared with the source
// on its own. A recorder that differs drops out while the others go on.
BOOL CBaseWriter::VerifyDvdBlocks(DWORD address, const BYTE* data, DWORD n, DWORD level) {
  BYTE* own = UnitData(0);
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u)) {
      own = m_slots[u].buffer;
      break;
    }
  if (!Read10(address, own, n, level, TRUE)) return FALSE;
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    const BYTE* read = UnitData(u);
    for (DWORD j = 0; j < n; ++j)
      if (std::memcmp(read + static_cast<size_t>(j) * 2048, data + static_cast<size_t>(j) * 2048, 2048) != 0) {
        m_active.DeactivateUnit(u);
        SetDriveError(static_cast<LONG>(u), kTypeError, 5, kCdxMsgVerifyDiffers, kCdxMsgVerifyDiffers,
                      static_cast<unsigned long>(address + j));
        // Only the first differing block of a unit is reported, since the unit is already out of
        // the cluster.
        break;
      }
  }
  // The check passes as long as one recorder still holds a correct copy.
  return m_active.IsAnyUnitActive();
}

// The flush goes through the queue so that it runs after the writes still waiting there. After a
// short write or an abort it is left to CloseDvdWrite, which sends it directly.
BOOL CBaseWriter::EndDvdData(BOOL shortWrite) {
  if (m_method == CdxWriteVerify || shortWrite) return TRUE;
  if (AbortRequested()) return TRUE;
  return SynchronizeCache(HasQueue(), 3);
}

BOOL CBaseWriter::CloseDvdWrite(BOOL shortWrite) {
  // The close command counts tracks from 1, hence the added one: first track 0 with index 0 gives
  // track 1.
  const DWORD t = m_layout->SessionFirstTrack(m_sessionIndex) + m_trackIndex + 1;
  BOOL c = TRUE;
  if (m_method != CdxWriteVerify) {
    const BOOL aborted = AbortRequested();
    if (shortWrite || aborted) SynchronizeCache(FALSE, 0);
    DWORD count = 1800;
    // The cache flush returns before the drive is done, so the medium must be ready before any
    // close is sent.
    c = WaitMedium(count, 32, 0);
    if (!shortWrite && !aborted && c) {
      BOOL closed = TRUE;
      const BOOL closeAnyway = !(m_jobFlags & kJobRangeComplete) || (m_jobFlags & kJobCloseAnyway);
      DWORD wait = 300;
      if (m_dvdKind[kDvdPlusR]) {
        // The track is closed before its session. A disc that stays open gets function 2;
        // otherwise 6 is sent for a finalising job and 5 for the rest.
        const DWORD f = m_discStaysOpen ? 2 : (m_jobFlags & kJobFinalise) ? 6 : 5;
        closed = CloseTrackSession(1, t, 3) && WaitMedium(wait, 32, 0) && CloseTrackSession(f, 0, 3);
      } else if (m_dvdKind[kDvdR]) {
        // DVD-R ends with function 2 in either case, because whether the disc stays open was
        // already passed with the write parameters in BeginDvdWrite.
        closed = CloseTrackSession(1, t, 3) && WaitMedium(wait, 32, 0) && CloseTrackSession(2, 0, 3);
      } else if (m_dvdKind[kDvdPlusRw]) {
        if (closeAnyway) closed = CloseTrackSession((m_jobFlags & kJobFinalise) ? 3 : 2, 0, 3);
      } else if (m_dvdKind[kDvdRw]) {
        if (closeAnyway) closed = CloseTrackSession(2, 0, 3);
      }
      if (!closed) c = FALSE;
      // DVD-RAM had no close command, so there is nothing further to wait for.
      if (c && !m_dvdKind[kDvdRam]) {
        DWORD after = 1800;
        c = WaitMedium(after, 32, 0);
      }
    }
  }
  // The resets from here on run on every path, also after a failed or skipped close, and do not
  // change the result.
  if (m_dvdKind[kDvdR] || m_dvdKind[kDvdRw]) SetWriteParameters(TRUE, 1, FALSE, FALSE, FALSE, 0);
  SetWriteSpeed(TRUE, (m_jobFlags & kCdxJobSpeedMask) != 0 ? -1 : 0, FALSE, FALSE, FALSE, FALSE, 0);
  return c;
}

// The immediate bit in byte 1 makes the drive answer before the close is finished. UnitEnded
// therefore accepts the two in-progress messages as success, and callers follow with WaitMedium
// when the next step needs a finished close.
BOOL CBaseWriter::CloseTrackSession(DWORD function, DWORD track, DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0x5B;
  command.cdb[1] = 0x01;
  command.cdb[2] = static_cast<BYTE>(function);
  command.cdb[4] = static_cast<BYTE>(track >> 8);
  command.cdb[5] = static_cast<BYTE>(track);
  ExecuteCdb(command);
  return UnitEnded(kCdxMsgCloseInProgress, kCdxMsgLongOperation);
}

BOOL CBaseWriter::SynchronizeCache(BOOL throughQueue, DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  // The immediate bit again: TRUE means that the flush was accepted, not that it has ended.
  command.cdb[0] = 0x35;
  command.cdb[1] = 0x02;
  return QueueOrExecute(command, throughQueue);
}

BOOL CBaseWriter::ReserveTrack(DWORD size, DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0x53;
  CdxSet4BytesValue(command.cdb + 5, size);
  return ExecuteCdb(command);
}

// Answers the low two bits of byte 7 of the disc information. A failed read gives 0, the same as
// an unformatted disc, and in a cluster the last active unit decides.
DWORD CBaseWriter::BackgroundFormatStatus(DWORD level) {
  if (!ReadDiscInformation(nullptr, level)) return 0;
  DWORD last = 0;
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u)) last = UnitData(u)[7] & 3;
  return last;
}

// Sends a parameter list of 12 bytes: a 4-byte header and one 8-byte format descriptor. The list
// lives on the caller's stack and has to last only until ExecuteCdb returns.
static BOOL FormatUnit(CBaseWriter& writer, CommandRecord command, const BYTE* list) {
  command.cdb[0] = 0x04;
  command.cdb[1] = 0x11;
  command.direction = kDirOut;
  command.length = 12;
  command.data = const_cast<BYTE*>(list);
  return writer.ExecuteCdb(command);
}

BOOL CBaseWriter::FormatDvdPlusRw(DWORD kind, DWORD count, DWORD level) {
  // Kind 3 formats nothing: close function 0 stops a running background format.
  if (kind == 3) return CloseTrackSession(0, 0, 3);
  BYTE list[12] = {0, 0x02, 0, 8};
  CdxSet4BytesValue(list + 4, count);
  // The format type sits in the upper six bits, so 0x98 is type 0x26.
  list[8] = 0x98;
  // The last byte is 1 to resume a stopped format. It is 2 for a new format of kind 1 on drives
  // with bit 5 of the write flags, and 0 otherwise.
  list[11] = kind == 2 ? 1 : (kind == 1 && (m_common.m_FlagsWrite & (1u << 5))) ? 2 : 0;
  return FormatUnit(*this, Cdb(6, level, kCmdAnyUnit), list);
}

BOOL CBaseWriter::FormatDvdMinusRw(DWORD kind, DWORD level) {
  std::vector<BYTE> reply(256, 0);
  if (!ReadCapacity(reply.data(), TRUE, level)) return FALSE;
  const DWORD listLength = reply[3];
  DWORD first = 0, largest = 0;
  if (listLength >= 8) {
    first = CdxGet4BytesValue(&reply[4]);
    // The first descriptor, at offset 4, describes the current state, so the search for the
    // largest size starts at 12. A list length of 24 gives descriptors at 12 and 20; a length of 8
    // gives none, and the first one is used.
    for (DWORD at = 12; at + 8 <= 4 + listLength && at + 8 <= reply.size(); at += 8)
      largest = std::max(largest, CdxGet4BytesValue(&reply[at]));
    if (largest == 0) largest = first;
  }
  BYTE list[12] = {0, 0x82, 0, 8};
  // Kinds 3 and 5 send size 0; the other kinds ask for the largest size found above.
  CdxSet4BytesValue(list + 4, kind == 3 || kind == 5 ? 0 : largest);
  list[8] = kind == 5 ? 0x4C : 0x54;
  // The last three bytes give the group size of 16 blocks, the unit WriteDvdBlocks pads to.
  list[11] = 0x10;
  return FormatUnit(*this, Cdb(6, level, kCmdAnyUnit), list);
}

// The short way only overwrites the first blocks with zeros; the other sends a real format with a
// block length of 0x0800, or 2048 bytes.
BOOL CBaseWriter::FormatDvdRam(BOOL zeroWrite, DWORD count, DWORD level) {
  if (zeroWrite) return WriteZeroBlocks(count, level);
  BYTE list[12] = {0, 0x82, 0, 8};
  CdxSet4BytesValue(list + 4, count);
  list[8] = 0;
  list[9] = 0;
  list[10] = 0x08;
  list[11] = 0x00;
  return FormatUnit(*this, Cdb(6, level, kCmdAnyUnit), list);
}

BOOL CBaseWriter::WriteZeroBlocks(DWORD count, DWORD level) {
  DWORD first = 0;
  while (first < UnitCount() && !m_active.IsUnitActive(first)) ++first;
  if (first >= UnitCount()) return FALSE;
  BYTE* zeros = m_slots[first].buffer;
  // 32768 bytes are 16 blocks, the most one pass below writes. What the unit's buffer held before
  // is lost.
  std::memset(zeros, 0, std::min<DWORD>(32768, m_unitBufferSize));
  for (DWORD done = 0; done < count;) {
    // An abort stops the zeros early, but what was written is still flushed, and the flush's
    // result is returned.
    if (AbortRequested()) break;
    // At least one block must fit the unit buffer for the loop to advance. A count of 1024 takes
    // 64 passes of 16.
    const DWORD n = std::min<DWORD>({16, count - done, m_unitBufferSize / 2048});
    // Adding 150 makes the zeros start at block 0, because WriteBlocksAt subtracts it again.
    if (!WriteBlocksAt(zeros, 150 + done, n, level)) return FALSE;
    done += n;
  }
  return SynchronizeCache(FALSE, level);
}

// Writes directly, past the queue, in commands of at most 16 blocks: 40 blocks go out as 16, 16
// and 8. After a failure the earlier groups are already on the medium.
BOOL CBaseWriter::WriteBlocksAt(BYTE* buffer, DWORD address, DWORD n, DWORD level) {
  for (DWORD done = 0; done < n;) {
    const DWORD count = std::min<DWORD>(16, n - done);
    CommandRecord command = Cdb(10, level, kCmdAnyUnit);
    command.cdb[0] = 0x2A;
    CdxSet4BytesValue(command.cdb + 2, address + done - 150);
    command.cdb[7] = static_cast<BYTE>(count >> 8);
    command.cdb[8] = static_cast<BYTE>(count);
    command.direction = kDirOut;
    command.length = count * 2048;
    command.data = buffer + static_cast<size_t>(done) * 2048;
    if (!ExecuteCdb(command)) return FALSE;
    done += count;
  }
  return TRUE;
}

BOOL CBaseWriter::EraseDvd(DWORD mode, LONG speed, DWORD level) {
  // Modes 0 and 1 are turned into 2 and 3, so the code below sees only the higher numbers.
  if (mode == 0) mode = 2;
  if (mode == 1) mode = 3;
  SetWriteSpeed(TRUE, speed, FALSE, FALSE, FALSE, FALSE, level);
  BOOL longErase = FALSE;
  BOOL r = FALSE;
  if (m_dvdKind[kDvdRw]) {
    longErase = mode == 2 || mode == 4;
    // The mode doubles as the format kind: 3 formats with size 0, while 2 and 4 take the largest
    // size.
    r = FormatDvdMinusRw(mode, level);
  } else if (m_dvdKind[kDvdPlusRw]) {
    DWORD count;
    DWORD kind = 0;
    DWORD s = 2;
    if (mode == 2) {
      // The count is rounded down to whole groups so that the zeros stay within the erasable area:
      // address 1165 gives 1015, then 1008.
      count = (m_medium.LastErasableAddress() - 150) & ~0xFu;
    } else {
      s = BackgroundFormatStatus(0);
      count = 1024;
      kind = s == 1 ? 2 : 0;
    }
    r = TRUE;
    // Mode 2 formats in every case; the others skip it when a background format is already
    // running, which is status 2.
    if (mode == 2 || s != 2) {
      DWORD wait = 300;
      r = FormatDvdPlusRw(kind, 0xFFFFFFFFu, level) && WaitMedium(wait, 32, level);
    }
    if (r) r = WriteZeroBlocks(count, level);
    // Mode 4 leaves the disc without the close. For the others the wait comes first, because the
    // flush in WriteZeroBlocks returns at once.
    if (r && mode != 4) {
      DWORD wait = 300;
      WaitMedium(wait, 32, level);
      r = CloseTrackSession(3, 0, level);
    }
  } else if (m_dvdKind[kDvdRam]) {
    DWORD count = 1024;
    if (mode == 2 || mode == 4) {
      count = (m_medium.LastErasableAddress() - 150) & ~0xFu;
      longErase = TRUE;
    }
    r = FormatDvdRam(!longErase, count, level);
  } else {
    return FALSE;
  }
  if (r) {
    // The commands return before the drive has finished, so the wait happens here, longer for a
    // whole-disc erase. Its outcome does not change the result.
    DWORD wait = longErase ? 6000 : 300;
    WaitMedium(wait, 32, level);
  }
  return r;
}

// ---- book type ------------------------------------------------------------------------------------

BOOL CBaseWriter::SetBookType(BOOL begin, DWORD type, BYTE code) {
  // The family is kept in the drive record, so the probing happens once. 0xFF records that none
  // was found and ends in the default case without new commands.
  if (BookFamily() == 0 && !DetectBookTypeFamily(0)) return FALSE;
  BOOL r = FALSE;
  switch (BookFamily()) {
    case 1:
      if (type == 0x300010 || type == 0x308010) r = BookTypeE9(begin, type, code, FALSE, 0);
      break;
    case 2: r = BookTypeF9(begin, type, code, FALSE, 0); break;
    case 3: r = BookTypeFE(begin, type, code, FALSE, 0); break;
    case 4: r = BookTypeDF(begin, type, code, FALSE, 0); break;
    case 5: r = BookTypeFA(begin, type, code, FALSE, 0); break;
    case 6: r = BookTypeFC(begin, type, code, FALSE, 0); break;
    default: return FALSE;
  }
  // Family 5 does its work in the end call, so its message is given there; for the others it comes
  // at begin.
  if ((begin || BookFamily() == 5) && r && code == kCdxBookDvdRom) {
    CString text;
    CdxLoadString(text, kCdxMsgBookTypeRom);
    SetDriveError(0, kTypeWarning, 3, kCdxMsgBookTypeSet, kCdxMsgBookTypeSet, static_cast<LPCSTR>(text));
  }
  return r;
}

// Tries the vendor commands one after another, and the first one the drive accepts fixes the
// family. The unlock is taken back at once, as it serves only as a probe.
BOOL CBaseWriter::DetectBookTypeFamily(DWORD level) {
  if (VendorUnlock(TRUE, level)) {
    VendorUnlock(FALSE, level);
    SetBookFamily(3);
    return TRUE;
  }
  BYTE reply[128] = {};
  CommandRecord fa = Cdb(11, level);
  fa.cdb[0] = 0xFA;
  fa.cdb[8] = 4;
  fa.direction = kDirIn;
  fa.length = 4;
  fa.data = reply;
  if (ExecuteCdb(fa)) {
    SetBookFamily(6);
    return TRUE;
  }
  CommandRecord df = Cdb(12, level);
  df.cdb[0] = 0xDF;
  df.cdb[2] = 0x0F;
  df.cdb[8] = 128;
  df.direction = kDirIn;
  df.length = 128;
  df.data = reply;
  if (ExecuteCdb(df)) {
    SetBookFamily(4);
    return TRUE;
  }
  CommandRecord probe = Cdb(12, level);
  probe.cdb[0] = 0x95;
  probe.cdb[11] = 68;
  probe.direction = kDirIn;
  probe.length = 68;
  probe.data = reply;
  if (!ExecuteCdb(probe)) {
    SetBookFamily(0xFF);
    return FALSE;
  }
  // Any other reply leaves the family at 0, so SetBookType still answers FALSE and a later call
  // probes again.
  if (std::memcmp(reply, "BTC", 3) != 0) return TRUE;
  CommandRecord check = Cdb(12, level);
  check.cdb[0] = 0xFA;
  check.cdb[1] = 1;
  check.cdb[8] = 4;
  check.cdb[10] = 0xAA;
  check.cdb[11] = 0xFF;
  check.direction = kDirIn;
  check.length = 4;
  check.data = reply;
  if (ExecuteCdb(check)) {
    SetBookFamily(5);
    return TRUE;
  }
  SetBookFamily(0xFF);
  return FALSE;
}

BOOL CBaseWriter::BookTypeE9(BOOL begin, DWORD type, BYTE code, BOOL, DWORD level) {
  BYTE reply[8] = {};
  CommandRecord read = Cdb(12, level);
  read.cdb[0] = 0xE9;
  read.cdb[2] = 0x22;
  read.cdb[3] = type == 0x308010 ? 14 : 10;
  read.cdb[9] = 8;
  read.direction = kDirIn;
  read.length = 8;
  read.data = reply;
  if (begin) {
    if (!ExecuteCdb(read)) return FALSE;
    if (type == 0x308010) return TRUE;  // read, never written
    const BOOL romActive = (reply[2] & 1) != 0;
    if ((code == kCdxBookDvdRom) == romActive) return TRUE;
    // The copy keeps the page and the 8-byte transfer of the read; byte 1 turns it into the write.
    CommandRecord write = read;
    write.cdb[1] = 0x10;
    write.cdb[5] = code == kCdxBookDvdRom ? 1 : 0;
    if (!ExecuteCdb(write)) return FALSE;
    // 0 means that the end call has nothing to restore. Asking for 0xA1 while ROM is active writes
    // 0 now, keeps 0x01, and the end call writes 1 again.
    m_bookTypeState = code == kCdxBookDvdRom ? 0 : kCdxBookDvdRom;
    return TRUE;
  }
  if (m_bookTypeState == 0) return TRUE;
  CommandRecord write = read;
  write.cdb[1] = 0x10;
  write.cdb[5] = m_bookTypeState == kCdxBookDvdRom ? 1 : 0;
  // Cleared before the command, so a failed restore is not tried a second time.
  m_bookTypeState = 0;
  return ExecuteCdb(write);
}

BOOL CBaseWriter::VendorUnlock(BOOL on, DWORD level) {
  CommandRecord command = Cdb(12, level, kCmdLun0);
  command.cdb[0] = 0xFD;
  command.cdb[1] = on ? 0xF1 : 0xF2;
  std::memcpy(command.cdb + 2, "BENQ", 4);
  return ExecuteCdb(command);
}

BOOL CBaseWriter::ReadBookType(BYTE& code, DWORD type, BOOL vendorFF, BOOL structure, DWORD level) {
  code = 0;
  BYTE reply[20] = {};
  if (vendorFF && !VendorUnlock(TRUE, level)) return FALSE;
  auto read = [&](BYTE byte1) {
    CommandRecord command = Cdb(10, level);
    command.cdb[0] = vendorFF ? 0xFF : 0xFA;
    command.cdb[1] = byte1;
    command.cdb[8] = 20;
    command.direction = kDirIn;
    command.length = 20;
    command.data = reply;
    return ExecuteCdb(command);
  };
  BOOL ok = FALSE;
  // A DVD+RW medium first asks with byte 1 at 0; the second form, 0x10, serves the other types and
  // is the fallback.
  if (type == 0x3A0010 && m_common.RewritableDVDPlusRW()) ok = read(0);
  if (!ok && m_common.WriterDVDPlusR()) ok = read(0x10);
  // The drive is locked again whether or not the read worked, hence before the result is tested.
  if (vendorFF) VendorUnlock(FALSE, level);
  if (!ok) return FALSE;
  BYTE b = vendorFF ? reply[0] : reply[4];
  // On request the disc's own book type replaces the drive's setting; it is the first byte after
  // the 4-byte structure header.
  if (type == 0x3A0010 && structure) {
    BYTE s[132] = {};
    if (ReadDvdStructure(s, 128, 0, 0, level)) b = s[4];
  }
  if (type == 0x300010 || type == 0x308010)
    code = b < 0x10 ? kCdxBookDvdRom : (b & 0xF0) == 0xA0 ? kCdxBookDvdPlusR : 0;
  else if (type == 0x3A0010) code = b < 0x10 ? kCdxBookDvdRom : (b >= 0x90 && b <= 0xAF) ? kCdxBookDvdPlusRw : 0;
  return TRUE;
}

// The common protocol of the families: read the current code at begin,
// write the wanted one when it differs and keep the old for the end.
template <class Write>
static BOOL BookProtocol(CBaseWriter& writer, DWORD& state, BOOL begin, BYTE current, BOOL readOk, BYTE code,
                         Write write) {
  // With 0xA1 current and 0x01 wanted, begin writes 0x01 and keeps 0xA1, which the end call writes
  // back. An unrecognised current code of 0 is also overwritten, but then nothing is restored.
  if (begin) {
    if (!readOk) return FALSE;
    if (current == code) return TRUE;
    if (!write(code)) return FALSE;
    state = current;
    return TRUE;
  }
  if (state == 0) return TRUE;
  const BYTE back = static_cast<BYTE>(state);
  state = 0;
  return write(back);
}

BOOL CBaseWriter::BookTypeF9(BOOL begin, DWORD type, BYTE code, BOOL quick, DWORD level) {
  BYTE current = 0;
  const BOOL ok = begin ? ReadBookType(current, type, FALSE, FALSE, level) : TRUE;
  return BookProtocol(*this, m_bookTypeState, begin, current, ok, code, [&](BYTE value) {
    CommandRecord command = Cdb(12, level);
    BYTE reply[8] = {};
    command.cdb[0] = 0xF9;
    command.direction = kDirIn;
    command.length = 8;
    command.data = reply;
    command.cdb[2] = value;
    if (type == 0x3A0010) {
      const BYTE v = m_common.WriterDVDPlusR() ? 0xFF : 0;
      // A drive that also writes DVD+R has v at 0xFF, which gives 0x0E for quick and 0x0C
      // otherwise; with v at 0 the values are 2 and 1.
      command.cdb[1] = quick ? static_cast<BYTE>((v & 0x0C) | 2) : static_cast<BYTE>((v & 0x0B) + 1);
      command.cdb[3] = v;
    } else {
      command.cdb[1] = 0x14;
      command.cdb[3] = 0xFF;
    }
    return ExecuteCdb(command);
  });
}

BOOL CBaseWriter::BookTypeFE(BOOL begin, DWORD type, BYTE code, BOOL quick, DWORD level) {
  BYTE current = 0;
  const BOOL ok = begin ? ReadBookType(current, type, TRUE, FALSE, level) : TRUE;
  return BookProtocol(*this, m_bookTypeState, begin, current, ok, code, [&](BYTE value) {
    // ReadBookType has locked the drive again after its own access, so each write needs an unlock
    // of its own.
    if (!VendorUnlock(TRUE, level)) return FALSE;
    CommandRecord command = Cdb(12, level);
    command.cdb[0] = 0xFE;
    command.cdb[1] = type == 0x3A0010 ? (quick ? 2 : 4) : 5;
    command.cdb[2] = value;
    const BOOL r = ExecuteCdb(command);
    if (r) VendorUnlock(FALSE, level);
    return r;
  });
}

BOOL CBaseWriter::BookTypeDF(BOOL begin, DWORD type, BYTE code, BOOL, DWORD level) {
  BYTE current = 0;
  BOOL ok = TRUE;
  if (begin) {
    BYTE reply[128] = {};
    CommandRecord read = Cdb(12, level);
    read.cdb[0] = 0xDF;
    read.cdb[2] = 0x0F;
    read.cdb[8] = 128;
    read.direction = kDirIn;
    read.length = 128;
    read.data = reply;
    ok = ExecuteCdb(read);
    // After a failed read the zeroed reply would look like DVD+R, but BookProtocol tests readOk
    // before it uses the current code.
    current = reply[0] == 0 ? kCdxBookDvdPlusR : reply[0] == 1 ? kCdxBookDvdRom : reply[0] == 2 ? kCdxBookDvdPlusRw : 0;
  }
  (void)type;
  return BookProtocol(*this, m_bookTypeState, begin, current, ok, code, [&](BYTE value) {
    CommandRecord command = Cdb(12, level);
    command.cdb[0] = 0xDF;
    command.cdb[2] = 0x0F;
    command.cdb[3] = 1;
    command.cdb[4] = value == kCdxBookDvdRom ? 1 : value == kCdxBookDvdPlusRw ? 2 : 0;
    return ExecuteCdb(command);
  });
}

BOOL CBaseWriter::BookTypeFC(BOOL begin, DWORD type, BYTE code, BOOL, DWORD level) {
  BYTE current = 0;
  BOOL ok = TRUE;
  // The drive only tells ROM from not ROM, so the medium's own code stands for the second case and
  // can be kept for the restore.
  const BYTE own = type == 0x308010 ? kCdxBookDvdPlusRDl : type == 0x3A0010 ? kCdxBookDvdPlusRw : kCdxBookDvdPlusR;
  if (begin) {
    BYTE reply[4] = {};
    CommandRecord read = Cdb(11, level);
    read.cdb[0] = 0xFA;
    read.cdb[8] = 4;
    read.direction = kDirIn;
    read.length = 4;
    read.data = reply;
    ok = ExecuteCdb(read);
    if (type == 0x308010) current = reply[1] != 0 ? kCdxBookDvdPlusRDl : kCdxBookDvdRom;
    else current = reply[0] != 0 ? own : kCdxBookDvdRom;
  }
  return BookProtocol(*this, m_bookTypeState, begin, current, ok, code, [&](BYTE value) {
    BYTE data[4] = {};
    // Dual layer has its setting in byte 1, the other media in byte 0, matching the reply read
    // above. Restoring 0x92 on DVD+RW thus sends 0xA0.
    if (type == 0x308010) data[1] = value == kCdxBookDvdRom ? 0 : 0xE0;
    else data[0] = value == kCdxBookDvdRom ? 0 : 0xA0;
    CommandRecord command = Cdb(11, level);
    command.cdb[0] = 0xFC;
    std::memcpy(command.cdb + 2, "+RTB", 4);
    command.cdb[8] = 4;
    command.direction = kDirOut;
    command.length = 4;
    command.data = data;
    return ExecuteCdb(command);
  });
}

BOOL CBaseWriter::BookTypeFA(BOOL begin, DWORD type, BYTE code, BOOL, DWORD level) {
  // This family changes the setting only in the end call and keeps nothing in m_bookTypeState, so
  // begin answers FALSE.
  if (begin) return FALSE;
  if (type == 0x3A0010) {
    BYTE s[132] = {};
    if (ReadDvdStructure(s, 128, 0, 0, level)) {
      const BYTE b = s[4];
      const BYTE current = b < 0x10 ? kCdxBookDvdRom : (b & 0xF0) == 0x90 ? kCdxBookDvdPlusRw : 0;
      // A disc that already carries the wanted type needs no command. If the structure cannot be
      // read, the command is sent anyway.
      if (current == code) return TRUE;
    }
  }
  CommandRecord command = Cdb(12, level);
  command.cdb[0] = 0xFA;
  command.cdb[10] = 0xAA;
  command.cdb[11] = 0xFF;
  if (type == 0x3A0010) {
    command.cdb[2] = code;
  } else {
    command.cdb[3] = 0;
    // DVD+R takes a flag instead of the code, and here 0 stands for ROM, the reverse of
    // BookTypeE9.
    command.cdb[4] = code == kCdxBookDvdRom ? 0 : 1;
  }
  if (!ExecuteCdb(command)) return FALSE;
  DWORD wait = 60;
  return WaitMedium(wait, 2, level);
}

// The MMC command set's writer: page 5 write parameters, the cue sheet of
// session at once (or the vendor track layout of one drive family), raw
// disc at once with a generated lead-in and lead-out, WRITE(10) and READ CD
// read-back, unit synchronisation and OPC in a cluster, cache flush and
// session close, and the TOC read that answers for a blank disc.
#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "devices/writer.h"

namespace {

constexpr DWORD kJobTestWrite = 0x100;
constexpr DWORD kJobNoReadyWait = 0x10000;
constexpr DWORD kJobPackedRw = 0x200000;
constexpr DWORD kTypeError = 2;

// Cue-sheet data form and page-5 data block type by track mode x 5 + block type.
const BYTE kCueForm[15] = {0x00, 0x00, 0x00, 0x00, 0x40, 0x10, 0x00, 0x11, 0x00, 0x51, 0x00, 0x20, 0x21, 0x00, 0x61};
const BYTE kPageType[15] = {0, 0, 0, 1, 3, 8, 0, 0, 0, 0, 0, 13, 0, 0, 0};
// Lead-in and lead-out data forms by mode.
const BYTE kLeadForm[3] = {0x01, 0x14, 0x24};

// READ CD byte 9 by block type and mode, byte 10 by block type.
BYTE ReadCdFields(DWORD mode, int type) {
  // Byte 9 selects the parts of a sector: 0x10 is user data, 0x58 adds the subheader and EDC/ECC,
  // and 0xF8 takes sync and all headers as well.
  if (mode == 0) return type <= 1 ? 0x00 : 0x10;
  return type == 0 ? 0x10 : type == 1 ? 0x58 : 0xF8;
}
// Byte 10 asks for sub-channel data after the main data: 0x01 is raw P-W and 0x02 is Q.
BYTE ReadCdSub(int type) { return type == 3 ? 0x02 : type == 4 ? 0x01 : 0x00; }

template <class Writer>
CCdxCDWriter* MakeWriter(CCdxDeviceMgr& manager, DWORD, const CArray<DWORD, DWORD>& units, DWORD blocks,
                         CCdxCDChangerRange&, CCdxLog* log, HANDLE abort) {
  // A writer whose constructor throws is reported as null, so no exception leaves the maker.
  try {
    return new Writer(&manager, units.GetData(), static_cast<LONG>(units.GetSize()), blocks, log, abort);
  } catch (const CCdxDriveError&) {
    return nullptr;
  } catch (CException* e) {
    e->Delete();
    return nullptr;
  }
}

const bool g_registered = (CSCSI3Writer::Register(), true);

}  // namespace

void CSCSI3Writer::Register() {
  (void)g_registered;
  CCdxDeviceMgr::RegisterMakers(CdxDeviceMMC, nullptr, MakeWriter<CSCSI3Writer>);
}

CSCSI3Writer::CSCSI3Writer(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer,
                           CCdxLog* log, HANDLE abortEvent)
    : CBaseWriter(manager, indexes, unitCount, blocksPerTransfer, log, abortEvent) {
  // Decided once per writer, this flag changes several steps that must agree: the layout command
  // in place of the cue sheet, write type 1, the lead-in length query, the generated lead-in and
  // lead-out, and WRITE(10) without an address outside track at once.
  m_familyLayout = m_common.AffinityWriter(0xB0008);
}

// ---- TOC ---------------------------------------------------------------------------------------

BOOL CSCSI3Writer::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  return CdxMmcReadToc(*this, buffer, length, full, level, TRUE);
}

// ---- sense --------------------------------------------------------------------------------------

UINT CSCSI3Writer::SenseToMessage(const CommandRecord& command, const BYTE* sense, BYTE& action) {
  const BYTE key = sense[2] & 0x0F;
  BYTE asc = sense[12];
  const BYTE ascq = sense[13];
  const BYTE op = command.cdb[0];
  // Write protection is caught before the table lookup because it depends on key, code and
  // qualifier together.
  if (key == 7 && asc == 0x27 && ascq == 0xFF) {
    action = 0x01;
    return kCdxMsgWriteProtected;
  }
  // These qualifiers mean that an operation is still running. Readiness and disc information polls
  // get 0xC1, flush and close 0xC2. For another command the code moves to 0xB8, giving it a table
  // entry and message apart from plain "not ready".
  if (asc == 0x04 && (ascq == 4 || ascq == 7 || ascq == 8)) {
    if (op == 0x00 || op == 0x51) {
      action = 0xC1;
      return kCdxMsgLongOperation;
    }
    if (op == 0x35 || op == 0x5B) {
      action = 0xC2;
      return kCdxMsgLongOperation;
    }
    asc = 0xB8;
  }
  if (asc == 0x10) {
    if (ascq == 2) asc = 0xAD;
    else if (ascq == 3 || ascq == 4) asc = 0x2C;
  }
  // This test and the next look at the drive's own code in sense[12], since asc may already have
  // been replaced above.
  if (sense[12] == 0x21 && op == 0x2A) asc = 0xAD;
  if (sense[12] == 0x11 && ascq == 0x11) asc = 0xBF;
  // The replaced code picks both action and message, so a remap changes the two together. As a
  // BYTE it can reach 255, and the table needs an entry for each value.
  action = m_senseActions[asc];
  return kCdxMsgAscBase + asc;
}

// ---- write parameters, cue sheet, layout ----------------------------------------------------------

BYTE CSCSI3Writer::DataBlockType(DWORD mode, DWORD method, BOOL audioRw, BOOL dataRw) {
  const BOOL rw = mode == 0 ? audioRw : dataRw;
  const int d = TrackBlockType(mode, method, rw, FALSE);
  // Both parts are capped to stay within the 15 entries. Mode 1 with type 0 gives index 5, so cue
  // form 0x10 and page type 8; mode 2 with type 1 gives 11, so 0x20 and 13.
  const DWORD at = std::min<DWORD>(mode, 2) * 5 + static_cast<DWORD>(std::min(d, 4));
  const BYTE e = kCueForm[at], f = kPageType[at];
  // Type 4 carries P-W data, and the tables hold the raw variant. Without m_rawPw the packed one
  // is chosen: the audio cue form 0x40 becomes 0xC0, and the audio page type 2 replaces 3.
  if (d == 4 && !m_rawPw) {
    if (method == CdxWriteDAO) return static_cast<BYTE>(e | 0x80);
    return mode == 0 ? 2 : f;
  }
  return method == CdxWriteDAO ? e : f;
}

BOOL CSCSI3Writer::SetWriteParametersCd(const CCdxTOC& layout, DWORD s, DWORD t, DWORD method, BOOL testWrite,
                                        DWORD level) {
  if (m_common.RicohJustLink()) SetVendorPage30Option(0, m_underrunFree, 0);
  // This path returns before the session and track checks, so s and t are not used for a
  // read-back.
  if (method == CdxWriteVerify) {
    // The read-back pass: error recovery page 1; its answer does not count.
    BYTE page1[16] = {};
    page1[8] = 0x01;
    page1[9] = 6;
    page1[10] = m_verifyRecovery ? 1 : 0;
    page1[11] = m_verifyRecovery ? 0 : 5;
    CommandRecord command = Cdb(10, 0);
    command.cdb[0] = 0x55;
    command.cdb[1] = 0x10;
    command.cdb[8] = sizeof(page1);
    command.direction = kDirOut;
    command.length = sizeof(page1);
    command.data = page1;
    ExecuteCdb(command);
    return TRUE;
  }
  if (s >= layout.SessionTot()) AfxThrowInvalidArgException();
  const CCdxSession& session = layout.SessionGet(s);
  const CCdxTrack* track = nullptr;
  // Under disc at once the cue sheet describes the tracks, so track stays null and the track
  // fields of the page stay zero. An empty session has the same effect.
  if (method != CdxWriteDAO && session.TrackTot() > 0) {
    if (t >= session.TrackTot()) AfxThrowInvalidArgException();
    track = &session.TrackGet(t);
  }
  // An 8-byte mode header precedes the page, which has 2 + 0x32 = 52 bytes, 60 in all. Indexes on
  // p are therefore page offsets.
  BYTE data[60] = {};
  BYTE* p = data + 8;
  p[0] = 0x05;
  p[1] = 0x32;
  if (testWrite) p[2] |= 0x10;
  if (m_underrunFree) p[2] |= 0x40;
  // Raw writing sets write type 3 and takes the block type straight from the variant. Session
  // format, catalog and ISRC are skipped because the generated stream carries its own lead-in.
  if (m_rawVariant != 0) {
    p[2] |= 3;
    p[4] = static_cast<BYTE>(m_rawVariant);
  } else {
    // Indexed by method: 0 is packet, 1 track at once, 2 session at once. The family layout forces
    // 1 even for disc at once, and methods from 6 up also give 1.
    static const BYTE kTypes[6] = {1, 0, 0, 2, 2, 0};
    const BYTE writeType = m_familyLayout ? 1 : method < 6 ? kTypes[method] : 1;
    p[2] |= writeType;
    // The mask keeps the test-write and underrun bits set above and replaces just the write type:
    // 0x42 becomes 0x48.
    if (writeType == 2 && m_laserPower && (m_common.YamahaAudioMaster() || m_common.YamahaAudioMasterHQ()))
      p[2] = static_cast<BYTE>((p[2] & 0xF0) | 8);
    const DWORD sessions = layout.SessionTot();
    // The top two bits say whether another session may follow. With two sessions, the first gets
    // 0xC0 and the last 0x40; a lone session gets 0x00 unless its type is 4.
    if (s + 1 < sessions || session.m_type == 4) p[3] = 0xC0;
    else p[3] = sessions == 1 ? 0x00 : 0x40;
    p[8] = session.m_type == 2 ? 0x20 : session.m_type == 3 ? 0x10 : 0x00;
    if (track != nullptr) {
      if (method == CdxWritePacket1) {
        p[3] |= 0x20;
        // The track's packet size includes seven link blocks, while the page wants user blocks
        // alone: 39 gives 32. A size below 7 would wrap round.
        CdxSet4BytesValue(p + 10, track->m_packetSize - 7);
      }
      p[3] |= track->m_control & 0x0F;
      p[4] = DataBlockType(track->m_mode, method, m_audioRw, m_dataRw);
      p[14] = 0;
      // Bytes 14 and 15 are the audio pause length, 150 blocks or two seconds.
      p[15] = 150;
      if (track->m_isrcValid) {
        p[32] = 0x80;
        std::memcpy(p + 33, track->m_isrc, 12);
      }
    }
    if (layout.m_catalogValid) {
      p[16] = 0x80;
      std::memcpy(p + 17, layout.m_catalog, 13);
    }
  }
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0x55;
  command.cdb[1] = 0x10;
  command.cdb[8] = sizeof(data);
  command.direction = kDirOut;
  command.length = sizeof(data);
  command.data = data;
  return ExecuteCdb(command);
}

BOOL CSCSI3Writer::SendCueSheet(const CCdxTOC& layout, DWORD s, DWORD level) {
  if (m_familyLayout) return SendTrackLayout(layout, s, level);
  const CCdxSession& session = layout.SessionGet(s);
  // The first and last tracks are fetched below, which needs at least one.
  if (session.TrackTot() == 0) return FALSE;
  BYTE* sheet = m_transfer.data();
  // Entries set just their non-zero fields and rely on this clearing, which covers at most 4,096
  // bytes, or 512 entries.
  std::memset(sheet, 0, std::min<DWORD>(m_unitBufferSize, 4096));
  DWORD n = 0;
  auto entry = [&]() -> BYTE* {
    BYTE* e = sheet + n * 8;
    ++n;
    return e;
  };
  // An entry has seven bytes after its type byte, so the 13 digits are split 7 and 6 over two
  // entries.
  if (layout.m_catalogValid) {
    BYTE* e = entry();
    e[0] = 0x02;
    std::memcpy(e + 1, layout.m_catalog, 7);
    e = entry();
    e[0] = 0x02;
    std::memcpy(e + 1, layout.m_catalog + 7, 6);
  }
  const CCdxTrack& first = session.TrackGet(0);
  const CCdxTrack& last = session.TrackGet(session.TrackTot() - 1);
  {
    BYTE* e = entry();
    e[0] = session.m_type != 0 ? 0x41 : 0x01;
    // CD-Text changes the lead-in's data form whatever the first track's mode is.
    e[3] = m_cdText ? 0x41 : kLeadForm[std::min<DWORD>(first.m_mode, 2)];
  }
  const DWORD firstNumber = layout.SessionFirstTrackNum(s);
  DWORD end = 0;
  for (DWORD i = 0; i < session.TrackTot(); ++i) {
    const CCdxTrack& track = session.TrackGet(i);
    const BYTE tno = static_cast<BYTE>(firstNumber + i);
    const BYTE control = static_cast<BYTE>(track.m_control & 0x0F);
    // The ISRC entries must stand before the track's index entries. The track number takes a byte,
    // leaving room for six characters in each.
    if (track.m_isrcValid) {
      BYTE* e = entry();
      e[0] = (control & 4) ? 0x43 : 0x03;
      e[1] = tno;
      std::memcpy(e + 2, track.m_isrc, 6);
      e = entry();
      e[0] = (control & 4) ? 0x43 : 0x03;
      e[1] = tno;
      std::memcpy(e + 2, track.m_isrc + 6, 6);
    }
    DWORD a = layout.TrackAddress(s, i);
    if ((m_jobFlags & kJobTestWrite) && (m_common.m_FlagsWrite & 0x4000)) a -= static_cast<DWORD>(m_simulationOffset);
    BYTE form = DataBlockType(track.m_mode, CdxWriteDAO, m_audioRw, m_dataRw);
    // Raw writing keeps just the sub-channel bits and drops the main data form: 0x51 becomes 0x40.
    if (m_raw) form &= 0xC0;
    const DWORD indexes = static_cast<DWORD>(track.m_indexes.GetSize());
    DWORD lastIndexStart = a;
    // Each index starts where the one before it ends. From a = 0 with lengths 150 and 1,000, index
    // 0 is at 00:00:00, index 1 at 00:02:00, and a ends at 1,150, or 00:15:25. An empty index 0
    // gets no entry.
    for (DWORD j = 0; j < indexes; ++j) {
      const DWORD length = track.m_indexes[j];
      if (j == 0 && length == 0) continue;
      BYTE* e = entry();
      e[0] = static_cast<BYTE>((control << 4) | 1);
      e[1] = tno;
      e[2] = static_cast<BYTE>(j);
      e[3] = form;
      CdxBlocksToHexMSF(a, e + 5);
      lastIndexStart = a;
      a += length;
    }
    // Before a data track of another mode, the last 75 blocks of this track are announced as index
    // 0 of the next, still in this track's form. A last index starting at 10,000 with 500 blocks
    // puts the entry at 10,425. The length test keeps it behind the index's own start.
    if (indexes > 0 && track.m_indexes[indexes - 1] > 75 && i + 1 < session.TrackTot()) {
      const CCdxTrack& next = session.TrackGet(i + 1);
      if (next.m_mode != 0 && next.m_mode != track.m_mode) {
        BYTE* e = entry();
        e[0] = static_cast<BYTE>((control << 4) | 1);
        e[1] = static_cast<BYTE>(tno + 1);
        e[3] = form;
        CdxBlocksToHexMSF(lastIndexStart + track.m_indexes[indexes - 1] - 75, e + 5);
      }
    }
    // After the loop this is the end of the last track, which is where the lead-out entry starts.
    end = a;
  }
  {
    BYTE* e = entry();
    e[0] = (last.m_control & 4) ? 0x41 : 0x01;
    e[1] = 0xAA;
    e[2] = 1;
    e[3] = kLeadForm[std::min<DWORD>(last.m_mode, 2)];
    CdxBlocksToHexMSF(end, e + 5);
  }
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0x5D;
  command.cdb[6] = static_cast<BYTE>((n * 8) >> 16);
  command.cdb[7] = static_cast<BYTE>((n * 8) >> 8);
  command.cdb[8] = static_cast<BYTE>(n * 8);
  command.direction = kDirOut;
  command.length = n * 8;
  command.data = sheet;
  return ExecuteCdb(command);
}

BOOL CSCSI3Writer::SendTrackLayout(const CCdxTOC& layout, DWORD s, DWORD level) {
  const CCdxSession& session = layout.SessionGet(s);
  BYTE* out = m_transfer.data();
  DWORD at = 0;
  for (DWORD i = 0; i < session.TrackTot(); ++i) {
    const CCdxTrack& track = session.TrackGet(i);
    const DWORD indexes = static_cast<DWORD>(track.m_indexes.GetSize());
    // The fixed 16 bytes cover index 0 and index 1; each later index adds a 4-byte address. The
    // stored length leaves out the record's first four bytes: four indexes give length 20 in a
    // 24-byte record.
    const DWORD later = indexes > 2 ? indexes - 2 : 0;
    const DWORD length = 12 + 4 * later;
    BYTE* r = out + at;
    std::memset(r, 0, 16 + 4 * later);
    r[0] = static_cast<BYTE>(length >> 8);
    r[1] = static_cast<BYTE>(length);
    r[2] = static_cast<BYTE>((track.m_control & 0x0F) | (track.m_isrcValid ? 0x80 : 0));
    if (track.m_isrcValid) {
      // The first five characters are stored less 0x30, so 'A' becomes 0x11. The seven digits
      // after them are packed two to a byte, high nibble first: 0012345 gives 00 12 34 50.
      for (int c = 0; c < 5; ++c) r[3 + c] = static_cast<BYTE>(track.m_isrc[c] - 0x30);
      for (int c = 5; c < 12; ++c) {
        const BYTE digit = static_cast<BYTE>(track.m_isrc[c] - '0');
        const int k = (c - 5) / 2;
        r[8 + k] = static_cast<BYTE>(r[8 + k] | ((c - 5) % 2 == 0 ? digit << 4 : digit));
      }
    }
    // The record's address is that of index 1, so the length of index 0 is added first. A track at
    // 0 with lengths 150, 1,000 and 500 stores 0 for index 1 and 1,000 for index 2.
    DWORD a = layout.TrackAddress(s, i) + (indexes > 0 ? track.m_indexes[0] : 0);
    CdxSet4BytesValue(r + 12, a - 150);
    for (DWORD j = 2; j < indexes; ++j) {
      a += track.m_indexes[j - 1];
      CdxSet4BytesValue(r + 16 + 4 * (j - 2), a - 150);
    }
    at += 16 + 4 * later;
  }
  const DWORD type = session.m_type;
  const BYTE discType = type == 0 ? 0 : type == 1 ? 1 : type == 2 ? (session.TrackGet(0).m_mode == 2 ? 3 : 2) : 4;
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xED;
  command.cdb[6] = discType;
  command.cdb[7] = static_cast<BYTE>(at >> 8);
  command.cdb[8] = static_cast<BYTE>(at);
  command.direction = kDirOut;
  command.length = at;
  command.data = out;
  return ExecuteCdb(command);
}

BOOL CSCSI3Writer::ReadLeadInLength(DWORD& leadIn, DWORD& leadOut, DWORD level) {
  BYTE reply[4] = {};
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xEE;
  command.cdb[8] = 4;
  command.direction = kDirIn;
  command.length = 4;
  command.data = reply;
  // On failure the caller's two lengths stay as they were.
  if (!ExecuteCdb(command)) return FALSE;
  leadIn = CdxGet2BytesValue(reply);
  leadOut = CdxGet2BytesValue(reply + 2);
  return TRUE;
}

BOOL CSCSI3Writer::ReadNextWritable(DWORD& address, DWORD level) {
  BYTE reply[28] = {};
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0x52;
  command.cdb[1] = 1;
  command.cdb[5] = 0xFF;  // the invisible track
  command.cdb[8] = 28;
  command.direction = kDirIn;
  command.length = 28;
  command.data = reply;
  if (!ExecuteCdb(command)) return FALSE;
  // The reply holds a block address; adding 150 turns it into the counting used here, in which
  // block 0 is 150.
  address = CdxGet4BytesValue(reply + 12) + 150;
  return TRUE;
}

// ---- the write stretch -----------------------------------------------------------------------------

BOOL CSCSI3Writer::BeginCdWrite() {
  // With an own lead-in, just the lead-in TOC is built here and no command goes to the drive. The
  // lengths are one minute and thirty seconds at 75 blocks a second. The start is signed because
  // it lies below zero when the session starts at 0.
  if (m_ownLeadIn) {
    m_leadInLength = 4500;
    m_leadOutLength = 2250;
    return m_coder.BuildLeadInToc(*m_layout, m_blockType, m_sessionIndex,
                                  static_cast<LONG>(m_sessionStart) - static_cast<LONG>(m_leadInLength));
  }
  BYTE info[34] = {};
  if (!ReadDiscInformation(info, 3)) return FALSE;
  if (m_method == CdxWriteDAO) {
    if (m_sessionStart != 0) {
      m_leadInLength = 4500;
      m_leadOutLength = 2250;
    } else if (m_familyLayout) {
      if (!ReadLeadInLength(m_leadInLength, m_leadOutLength, 3)) return FALSE;
    } else {
      // The lead-in starts before address zero, so the value is a wrapped negative and negating it
      // gives the length: -11,475 gives 11,475 blocks. The lead-out is 90 seconds, or 30 when
      // shortened.
      const DWORD address = CdxHexMSFToBlocks(info + 17, TRUE);
      m_leadInLength = static_cast<DWORD>(-static_cast<LONG>(address));
      m_leadOutLength = m_shortLeadOut ? 2250 : 6750;
    }
  }
  // The write parameters go first, since the drive judges the later cue sheet by the write type
  // set here.
  if (!SetWriteParametersCd(*m_layout, m_sessionIndex, m_trackIndex, m_method, (m_jobFlags & kJobTestWrite) != 0, 3))
    return FALSE;
  const LONG speed = static_cast<LONG>(m_jobFlags & kCdxJobSpeedMask);
  if (m_method == CdxWriteVerify) {
    SetReadSpeed(Dvd(), speed, m_readBoost, 3);
    return TRUE;
  }
  if (!SetWriteSpeed(Dvd(), speed, m_speedControl, m_laserPower, m_readBoost, m_compression, 3)) return FALSE;
  if (m_firstSession) {
    // A single unit goes on even if its calibration fails. In a cluster OpcCluster may drop units,
    // and the write stops when none remains.
    if (UnitCount() == 1) {
      PerformOpc(0);
    } else if (!OpcCluster(3)) {
      return FALSE;
    }
  }
  if (m_rawVariant != 0) {
    if (m_method == CdxWriteDAO)
      return m_coder.BuildLeadInToc(*m_layout, m_blockType, m_sessionIndex,
                                    static_cast<LONG>(m_sessionStart) - static_cast<LONG>(m_leadInLength));
    return TRUE;
  }
  // Just the success of this query counts: a failure ends the start before a cue sheet is sent.
  DWORD next = 0;
  BOOL r = ReadNextWritable(next, 3);
  if (r && m_method == CdxWriteDAO) r = SendCueSheet(*m_layout, m_sessionIndex, 3);
  return r;
}

BOOL CSCSI3Writer::StartCdData() {
  if (m_ownLeadIn) {
    m_writeAddress -= m_leadInLength;
    return WriteGeneratedBlocks(TRUE, m_leadInLength, 3);
  }
  if (m_method == CdxWriteVerify) return TRUE;
  const BOOL leadIn = m_method == CdxWriteDAO && (m_rawVariant != 0 || m_familyLayout || m_cdText);
  // The step back comes before SyncCdUnits, whose WRITE takes its address from m_writeAddress and
  // must point at the lead-in's first block.
  if (leadIn) m_writeAddress -= m_leadInLength;
  SyncCdUnits(3);
  if (leadIn) return WriteGeneratedBlocks(TRUE, m_leadInLength, 3);
  return TRUE;
}

BOOL CSCSI3Writer::SyncCdUnits(DWORD level) {
  if (m_active.GetTotActiveUnit() <= 1) return TRUE;
  if (HasQueue()) {
    CommandRecord marker = Cdb(0, 5, kCmdMarker);
    QueueOrExecute(marker, TRUE);
  }
  // The transfer length stays zero, so this WRITE(10) moves no data; it brings each unit to the
  // starting address before the real blocks come. The family layout leaves the address at 0 except
  // under track at once.
  CommandRecord write = Cdb(10, level, kCmdKeepUnits | kCmdAnyUnit);
  write.cdb[0] = 0x2A;
  DWORD lba = 0;
  if (m_method == CdxWriteTAO) lba = m_rangeStart - 150;
  else if (!m_familyLayout) lba = m_writeAddress - 150;
  CdxSet4BytesValue(write.cdb + 2, lba);
  QueueOrExecute(write, TRUE);
  CommandRecord pause = Cdb(0, 5, kCmdPause);
  pause.length = 1000;
  QueueOrExecute(pause, TRUE);
  return TRUE;
}

BOOL CSCSI3Writer::EndCdData(BOOL shortWrite) {
  const BOOL aborted = AbortRequested();
  // A continued session ends with its lead-out and no flush. If it was aborted, control falls to
  // the next test and nothing is written.
  if (m_continuedSession) {
    if (shortWrite) return TRUE;
    if (!aborted) return WriteGeneratedBlocks(FALSE, m_leadOutLength, 3);
  }
  if (shortWrite || aborted) return TRUE;
  // CD-Text alone has a generated lead-in but no generated lead-out, so m_cdText is missing from
  // this test although StartCdData has it.
  if (m_method == CdxWriteDAO && (m_rawVariant != 0 || m_familyLayout))
    if (!WriteGeneratedBlocks(FALSE, m_leadOutLength, 3)) return FALSE;
  if (m_method == CdxWriteVerify) return TRUE;
  return FlushCd(m_common.GenericNoAsynch(), HasQueue(), 3);
}

BOOL CSCSI3Writer::FlushCd(BOOL noImmediate, BOOL throughQueue, DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0x35;
  // The immediate bit is 0x02 here but 0x01 in CloseSession. Without it the drive answers when the
  // work is done.
  command.cdb[1] = noImmediate ? 0 : 0x02;
  return QueueOrExecute(command, throughQueue);
}

BOOL CSCSI3Writer::CloseSession(BOOL noImmediate, DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0x5B;
  command.cdb[1] = noImmediate ? 0 : 0x01;
  command.cdb[2] = 2;
  ExecuteCdb(command);
  // The result comes from the units' states rather than from ExecuteCdb, because an immediate
  // close may answer "in progress", which counts as success here.
  return UnitEnded(kCdxMsgCloseInProgress, kCdxMsgLongOperation);
}

// A session left incomplete (its tracks written track at once, the session
// not closed) is closed by CLOSE TRACK/SESSION with the session function.
// What the close writes comes from the write parameters: track at once, the
// session's format for the lead-in, and multi-session 11b so that the disc
// stays open for the next session rather than being finalised. With the
// immediate bit the drive answers at once and reports the close in progress
// until it is done; the units that fail leave the active set.
BOOL CSCSI3Writer::CloseIncompleteCdSession(DWORD sessionType, DWORD level) {
  BYTE data[60] = {};
  BYTE* p = data + 8;
  p[0] = 0x05;
  p[1] = 0x32;
  p[2] = 0x01;  // track at once
  p[3] = 0xC0;  // multi-session: the next session allowed
  p[8] = sessionType == 2 ? 0x20 : sessionType == 3 ? 0x10 : 0x00;
  p[15] = 150;
  CommandRecord select = Cdb(10, level);
  select.cdb[0] = 0x55;
  select.cdb[1] = 0x10;
  select.cdb[8] = sizeof(data);
  select.direction = kDirOut;
  select.length = sizeof(data);
  select.data = data;
  if (!ExecuteCdb(select)) return FALSE;
  if (!CloseSession(m_common.GenericNoAsynch(), level)) return FALSE;
  // The set is rebuilt from the error states the close left behind, before WaitMedium sends
  // further commands. Units still busy closing stay in.
  CCdxActiveCluster closed;
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    const DWORD e = UnitError(u);
    if (e == 0 || e == kCdxMsgCloseInProgress || e == kCdxMsgLongOperation) closed.ActivateUnit(u);
  }
  m_active = closed;
  DWORD count = 300;
  if (!WaitMedium(count, 32, 0)) return FALSE;
  return Reidentify();
}

BOOL CSCSI3Writer::CloseCdWrite(BOOL shortWrite) {
  const BOOL aborted = AbortRequested();
  // A continued session that went well skips flush, close and waiting; just the coder's state is
  // cleared.
  if (m_continuedSession && !shortWrite && !aborted) {
    m_coder.Reset();
    return TRUE;
  }
  if (m_method == CdxWriteVerify) return TRUE;
  if (shortWrite || aborted) FlushCd(m_common.GenericNoAsynch(), FALSE, 0);
  // The no-wait flag counts for disc at once alone. The other methods must wait, as a session
  // close may follow.
  const BOOL noWait = (m_jobFlags & kJobNoReadyWait) && m_method == CdxWriteDAO;
  BOOL r = TRUE;
  if (!noWait) {
    DWORD count = 300;
    r = WaitMedium(count, 32, 0);
  }
  if (r && !shortWrite && !aborted && m_method != CdxWriteDAO && m_closeNeeded)
    r = CloseSession(m_common.GenericNoAsynch(), 3);
  // The second wait covers the close just sent. It is skipped if an earlier step failed, so r
  // keeps the first failure.
  if (r && (m_method == CdxWriteDAO || m_closeNeeded) && !noWait) {
    DWORD count = 300;
    r = WaitMedium(count, 32, 0);
  }
  if (m_rawVariant != 0) m_coder.Reset();
  // The drive is put back with test writing off and the speed reset. These steps run even after a
  // failure or an abort, and their results do not change r.
  SetWriteParametersCd(*m_layout, m_sessionIndex, m_trackIndex, m_method, FALSE, 0);
  SetWriteSpeed(Dvd(), (m_jobFlags & kCdxJobSpeedMask) != 0 ? -1 : 0, FALSE, FALSE, FALSE, FALSE, 0);
  return r;
}

BOOL CSCSI3Writer::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD level) {
  if (!CBaseWriter::WriteCdBlocks(a, buffer, n, level)) return FALSE;
  DWORD size = m_blockSize;
  // The blocks are closed up in place, in rising order: block 1 moves from 2,336 to 2,332, block 2
  // from 4,672 to 4,664. Source and destination overlap, hence memmove. The base class has seen
  // the 2,336-byte form by then; the callback gets the shortened one.
  if (m_method == CdxWriteTAO && m_track != nullptr && m_track->m_mode == 2 && m_blockSize == 2336) {
    // Track at once Mode 2: each block keeps its first 2,332 bytes.
    for (DWORD i = 1; i < n; ++i)
      std::memmove(buffer + static_cast<size_t>(i) * 2332, buffer + static_cast<size_t>(i) * 2336, 2332);
    size = 2332;
  }
  BYTE* data = nullptr;
  CommandRecord& record = BlockCommandRecord(data);
  InitCommandRecord(record);
  record.flags = kCmdAnyUnit;
  record.level = level;
  record.direction = kDirOut;
  record.length = n * size;
  record.data = buffer;
  record.cdbLength = 10;
  record.cdb[0] = 0x2A;
  // For the family layout outside track at once the address stays zero, matching the zero address
  // SyncCdUnits sends.
  if (!(m_method != CdxWriteTAO && m_familyLayout)) CdxSet4BytesValue(record.cdb + 2, a - 150);
  record.cdb[7] = static_cast<BYTE>(n >> 8);
  record.cdb[8] = static_cast<BYTE>(n);
  if (GetCallback() != nullptr) GetCallback()->BlocksWritten(a, buffer, n);
  // With a queue the filled record is left to it, and TRUE does not yet mean that the blocks are
  // written.
  if (HasQueue()) return TRUE;
  return ExecuteCdb(record);
}

BOOL CSCSI3Writer::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD level) {
  CommandRecord command = Cdb(12, level, kCmdAnyUnit);
  command.cdb[0] = 0xBE;
  CdxSet4BytesValue(command.cdb + 2, a - 150);
  command.cdb[6] = static_cast<BYTE>(n >> 16);
  command.cdb[7] = static_cast<BYTE>(n >> 8);
  command.cdb[8] = static_cast<BYTE>(n);
  // Without a current track the read is set up as for audio, mode 0.
  command.cdb[9] = ReadCdFields(m_track != nullptr ? m_track->m_mode : 0, m_blockType);
  command.cdb[10] = ReadCdSub(m_blockType);
  command.direction = kDirIn;
  command.length = n * m_blockSize;
  command.data = nullptr;
  if (!ExecuteCdb(command)) return FALSE;
  return CBaseWriter::VerifyCdBlocks(a, data, n, level);
}

BOOL CSCSI3Writer::OpcCluster(DWORD level) {
  // s keeps the units active at the start, p collects those whose calibration failed, and d
  // becomes the set to go on with. The copy is taken first because commands can change m_active.
  const CCdxActiveCluster s = m_active;
  CCdxActiveCluster p;
  PerformOpc(0);
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (s.IsUnitActive(u) && UnitError(u) == kCdxMsgOpcFailed) p.ActivateUnit(u);
  CCdxActiveCluster d = m_active;
  // A failed calibration need not rule a unit out. A WRITE(10) of zero blocks goes to the failed
  // units alone, and those that accept it move from p back to d.
  if (p.IsAnyUnitActive()) {
    m_active = p;
    CommandRecord write = Cdb(10, level);
    write.cdb[0] = 0x2A;
    ExecuteCdb(write);
    for (DWORD u = 0; u < UnitCount(); ++u)
      if (p.IsUnitActive(u) && UnitError(u) == 0) {
        p.DeactivateUnit(u);
        d.ActivateUnit(u);
      }
  }
  // If at least one unit of several is not in p, the write goes on with d, and units that failed
  // for another reason are logged.
  if (s.GetTotActiveUnit() > 1 && p.GetTotActiveUnit() != s.GetTotActiveUnit()) {
    for (DWORD u = 0; u < UnitCount(); ++u)
      if (s.IsUnitActive(u) && !p.IsUnitActive(u) && UnitError(u) != 0) LogCommand(u, UnitError(u), Slot(u), level, 2);
    m_active = d;
    return m_active.IsAnyUnitActive();
  }
  // A single unit, or a cluster in which all units failed, gets the starting set back and goes on
  // uncalibrated.
  m_active = s;
  return TRUE;
}

// The MMC reader: READ CD (0xBE) with a READ CD-DA (0xD8) fallback, the
// sub-channel probe of one sector, error recovery through MODE SELECT(10),
// and the READ TOC of the MMC sets that also answers for a blank disc. The
// readers of the generic and MMC sets register their makers here.
#include <cstring>

#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "win32/byte_order.h"

namespace {
// Builds the MMC commands behind the reader's steps for error recovery, speed, block reads, sector
// control bits and the TOC. ReadBlocksRaw and SectorHeaderMode share two flags: the first of READ
// CD or READ CD-DA to succeed in either method settles which command both use from then on. The
// TOC reader first asks for the disc information and composes the answer itself when the active
// units are all blank; otherwise it sends READ TOC. The makers are registered while the module's
// static objects are initialised.
constexpr DWORD kError = 2;

constexpr auto& Put16 = win32::PutBe16;
constexpr auto& Put24 = win32::PutBe24;
constexpr auto& Put32 = win32::PutBe32;

// READ CD byte 9 (the fields of each sector) by block type and track mode.
BYTE ReadCdFields(DWORD type, DWORD mode) {
  // Each bit group selects a part of the sector. For a Mode 2 sector, 0x58 asks for subheader,
  // user data and error correction: 8 + 2,048 + 280 = 2,336 bytes, the size of block type 1.
  if (mode == 0) return type <= 1 ? 0x00 : 0x10;
  switch (type) {
    case 0: return 0x10;
    case 1: return 0x58;
    case 5: return 0x78;  // everything but the synchronisation pattern
    default: return 0xF8;
  }
}
// READ CD byte 10 (sub-channel) and READ CD-DA byte 10 by block type.
BYTE ReadCdSubChannel(DWORD type) { return type == 3 ? 0x02 : type == 4 ? 0x01 : 0x00; }
// The two commands number the sub-channel forms in opposite ways: type 3 is 2 for READ CD but 1
// here, and type 4 is 1 there but 2 here, so the helpers cannot stand in for each other.
BYTE ReadCdDaSubCode(DWORD type) { return type == 3 ? 1 : type == 4 ? 2 : 0; }

template <class Reader>
CCdxCDReader* MakeReader(CCdxDeviceMgr& manager, DWORD, DWORD index, DWORD blocks, CCdxCDChangerRange& range,
                         CCdxLog* log, HANDLE abort) {
  // A drive error thrown by the constructor becomes a null reader; other exceptions pass through
  // to the caller.
  try {
    return new Reader(&manager, index, blocks, range, log, abort);
  } catch (const CCdxDriveError&) {
    return nullptr;
  }
}

// The comma expression registers the makers during static initialisation, so RegisterMakers must
// not depend on static objects of other source files being constructed already.
const bool g_registered = (CdxRegisterReaders(), true);
}  // namespace

void CdxRegisterReaders() {
  (void)g_registered;
  CCdxDeviceMgr::RegisterMakers(CdxDeviceGenericReader, MakeReader<CBaseReader>, nullptr);
  CCdxDeviceMgr::RegisterMakers(CdxDeviceMMC, MakeReader<CSCSI3Reader>, nullptr);
}

// ---- READ TOC of the MMC sets -----------------------------------------------------------

BOOL CdxMmcReadToc(CGenericDrive& drive, BYTE* buffer, DWORD length, BOOL full, DWORD level, BOOL writer) {
  const DWORD units = drive.UnitCount();
  CCdxActiveCluster& active = drive.Active();
  // When this command fails, nothing is concluded about the disc and the ordinary READ TOC below
  // decides.
  if (drive.ReadDiscInformation(nullptr, 0)) {
    bool anyBlank = false, anyWritten = false;
    std::vector<DWORD> leadOut(units, 0);
    for (DWORD u = 0; u < units; ++u) {
      if (!active.IsUnitActive(u)) continue;
      const BYTE* info = drive.UnitData(u);
      if ((info[2] & 0x03) == 0) {
        anyBlank = true;
        // Bytes 21 to 23 hold the last possible lead-out as minute, second and frame. 79:59:74
        // gives (79 * 60 + 59) * 75 + 74 = 359,999 blocks, which still includes the 150 blocks
        // before address 0.
        leadOut[u] = (static_cast<DWORD>(info[21]) * 60 + info[22]) * 75 + info[23];
      } else {
        anyWritten = true;
      }
    }
    // Only a writer refuses a mix of blank and written units; a reader goes on to READ TOC for all
    // of them.
    if (anyBlank && anyWritten && writer) {
      drive.SetDriveError(-1, kError, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
      return FALSE;
    }
    if (anyBlank && !anyWritten) {
      bool first = true;
      for (DWORD u = 0; u < units; ++u) {
        if (!active.IsUnitActive(u)) continue;
        RequestSlot& slot = drive.Slot(u);
        // The caller's buffer takes the reply of the first active unit; the others are composed in
        // their own slot buffers, which must hold `length` bytes as well.
        BYTE* reply = (first && buffer != nullptr) ? buffer : slot.buffer;
        first = false;
        // A 4-byte header plus one descriptor, of 11 bytes in the full form and 8 in the short
        // one. The length field leaves out its own two bytes, hence 13 and 10 below.
        const DWORD size = full ? 15 : 12;
        if (length < size) return FALSE;
        std::memset(reply, 0, length);
        if (full) {
          reply[1] = 13;
          reply[2] = reply[3] = reply[4] = 1;
          reply[5] = 0x10;
          reply[7] = 0xB0;
          CdxBlocksToHexMSF(leadOut[u], reply + 12);
        } else {
          reply[1] = 10;
          reply[5] = 0x10;
          reply[6] = 0xAA;
          // The short form carries a logical address, so 359,999 becomes 359,849; a lead-out below
          // 150 is held at 0 instead of wrapping round.
          CdxSet4BytesValue(reply + 8, leadOut[u] >= 150 ? leadOut[u] - 150 : 0);
        }
        slot.srb.SRB_BufPointer = reply;
        slot.unitError = 0;
      }
      return TRUE;
    }
  }
  CommandRecord command;
  if (!full) {
    CSCSI::BuildReadTocRecord(buffer, level, length, command, FALSE, FALSE);
    return drive.ExecuteCdb(command);
  }
  // The affinity of unit 0 picks the first form for all units. That try runs at level 0, and only
  // the second form is sent at the caller's level.
  const BOOL formatTwo = drive.UnitRecord(0).AffinityReader(0xFF0008u);
  CSCSI::BuildReadTocRecord(buffer, 0, length, command, formatTwo, TRUE);
  if (drive.ExecuteCdb(command)) return TRUE;
  CSCSI::BuildReadTocRecord(buffer, level, length, command, !formatTwo, TRUE);
  return drive.ExecuteCdb(command);
}

// ---- CSCSI3Reader ---------------------------------------------------------------------------

CSCSI3Reader::~CSCSI3Reader() = default;

BOOL CSCSI3Reader::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  return CdxMmcReadToc(*this, buffer, length, full, level, FALSE);
}

void CSCSI3Reader::SenseToMessage(const CommandRecord&, const BYTE* sense, DWORD& message, BYTE& action) {
  BYTE asc = sense[12];
  // This one qualifier of code 0x11 is moved to 0xBF, which gives it a message and an action of
  // its own, apart from the other read errors.
  if (asc == 0x11 && sense[13] == 0x11) asc = 0xBF;
  message = kCdxMsgAscBase + asc;
  action = m_senseActions[asc];
}

BOOL CSCSI3Reader::SetBlockSize(DWORD, DWORD, DWORD level) {
  // READ CD names the sector fields in each command, so no block descriptor is sent: 8 header
  // bytes are followed directly by the 8-byte error recovery page. With m_fill set the drive is
  // asked for no retries, otherwise for 5.
  BYTE data[16] = {};
  data[8] = 0x01;
  data[9] = 6;
  data[10] = m_fill ? 1 : 0;
  data[11] = m_fill ? 0 : 5;
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = sizeof(data);
  command.data = data;
  command.cdbLength = 10;
  command.cdb[0] = 0x55;
  command.cdb[1] = 0x10;
  Put16(command.cdb + 7, sizeof(data));
  // The result is ignored: a drive that refuses the page is still read, with the recovery settings
  // it already has.
  ExecuteCdb(command);
  return TRUE;
}

BOOL CSCSI3Reader::SetSpeedPage(DWORD factor, DWORD level) {
  return SetReadSpeed(m_dvdIdentified, static_cast<LONG>(factor), m_boost, level);
}

BOOL CSCSI3Reader::ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  const DWORD mode = TrackMode();
  if (!m_readCdDaChosen) {
    CommandRecord command;
    InitCommandRecord(command);
    command.level = level;
    command.direction = kDirIn;
    command.length = count * m_readSize;
    command.data = buffer;
    command.cdbLength = 12;
    command.cdb[0] = 0xBE;
    // A raw read asks for the sector as audio, and so byte 9 below is built for track mode 0 too.
    command.cdb[1] = m_rawRead ? 0x04 : 0x00;
    // Addresses below 150 wrap to negative logical addresses: 149 is sent as 0xFFFFFFFF, which is
    // -1.
    Put32(command.cdb + 2, address - 150);
    Put24(command.cdb + 6, count);
    command.cdb[9] = ReadCdFields(m_readType, m_rawRead ? 0 : mode);
    command.cdb[10] = ReadCdSubChannel(m_readType);
    const BOOL ok = ExecuteCdb(command);
    if (ok) m_readCdConfirmed = TRUE;
    // Once READ CD has worked, its failure is a real read error and no longer a reason to try the
    // other command.
    if (m_readCdConfirmed) return ok;
    // A data track goes on to READ CD-DA only while m_fill is set.
    if (mode != 0 && !m_fill) return FALSE;
  }
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = count * m_readSize;
  command.data = buffer;
  command.cdbLength = 12;
  command.cdb[0] = 0xD8;
  Put32(command.cdb + 2, address - 150);
  Put32(command.cdb + 6, count);
  command.cdb[10] = ReadCdDaSubCode(m_readType);
  if (!ExecuteCdb(command)) return FALSE;
  // Set only after a success, so when both commands fail the next call starts with READ CD again.
  m_readCdDaChosen = TRUE;
  // Data sectors read as audio come scrambled; the blocks in the buffer are
  // of the read type.
  if (mode != 0) m_coder.ScrambleBlocks(buffer, static_cast<int>(m_readType), count);
  return TRUE;
}

BOOL CSCSI3Reader::SectorHeaderMode(DWORD address, DWORD& nibble, DWORD level) {
  BYTE block[2352 + 96];
  BOOL ok = FALSE;
  const BYTE* sub = block;
  if (!m_readCdDaChosen) {
    CommandRecord command;
    InitCommandRecord(command);
    command.level = level;
    command.direction = kDirIn;
    command.length = 96;
    command.data = block;
    command.cdbLength = 12;
    command.cdb[0] = 0xBE;
    Put32(command.cdb + 2, address - 150);
    Put24(command.cdb + 6, 1);
    // With byte 9 left at zero, no main channel data is asked for and the reply is just the 96 raw
    // sub-channel bytes.
    command.cdb[10] = 1;
    ok = ExecuteCdb(command);
    if (ok) m_readCdConfirmed = TRUE;
  }
  if (!ok && !m_readCdConfirmed) {
    // The fallback also tries the following sector when the first cannot be read.
    for (DWORD at = address; at <= address + 1 && !ok; ++at) {
      CommandRecord command;
      InitCommandRecord(command);
      command.level = level;
      command.direction = kDirIn;
      command.length = 96;
      command.data = block;
      command.cdbLength = 12;
      command.cdb[0] = 0xD8;
      Put32(command.cdb + 2, at - 150);
      Put32(command.cdb + 6, 1);
      command.cdb[10] = 3;
      ok = ExecuteCdb(command);
    }
    if (ok) m_readCdDaChosen = TRUE;
  }
  if (!ok) return FALSE;
  nibble = 0;
  // Bit 6 of each raw sub-channel byte belongs to Q, and the first four Q bits are the control
  // nibble, highest bit first. Bits 0, 1, 0, 0 give 4, a data track.
  for (int i = 0; i < 4; ++i) nibble = (nibble << 1) | ((sub[i] & 0x40) ? 1 : 0);
  return TRUE;
}

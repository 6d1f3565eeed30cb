// Readers of the Toshiba, NEC and MKE families: the block size through a
// MODE SELECT(6) block descriptor (Toshiba with its density codes), the
// families' speed pages, raw reads through READ(12) (Toshiba) or the
// vendor read D4h (NEC, MKE), and the MKE blank check that answers the TOC
// of a blank disc without a READ TOC.
#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/vendor_sets.h"
#include "win32/byte_order.h"

namespace {

// Supplies the drive-specific steps that CBaseReader leaves to its families: selecting the block
// size, selecting the speed and reading raw blocks. The two list helpers build the mode
// parameters, and each reader sends them with its own density, size and error values. The Toshiba
// and NEC reads transmit only a block count, so the block size set on the drive beforehand must
// match the size from which they compute the transfer length. The MKE reader also translates its
// vendor sense codes and composes the TOC of a blank disc itself.
constexpr auto& Put16 = win32::PutBe16;
constexpr auto& Put24 = win32::PutBe24;
constexpr auto& Put32 = win32::PutBe32;

DWORD SizeOf(DWORD type) { return CdxBlockSizeFromType(static_cast<int>(type)); }

// MODE SELECT(6) with the page-format bit and `data` as its parameter list.
CommandRecord ModeSelect6(BYTE* data, DWORD length, DWORD level) {
  // The returned record only points at the caller's list, so the list must live until the command
  // has been executed.
  CommandRecord command;
  CSCSI::InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = length;
  command.data = data;
  command.cdbLength = 6;
  command.cdb[0] = 0x15;
  command.cdb[1] = 0x10;
  // The parameter length is a single byte, so a list can have at most 255 bytes.
  command.cdb[4] = static_cast<BYTE>(length);
  return command;
}

// The 20-byte list of a block descriptor (density, block length) and
// page 1 (read error recovery: the error byte and the retry count).
void BlockList(BYTE* list, BYTE density, DWORD size, BYTE errorByte, BYTE retries) {
  // The 20 bytes are a 4-byte header, an 8-byte block descriptor and an 8-byte page. Byte 3 gives
  // the descriptor's length, and the block count stays zero.
  std::memset(list, 0, 20);
  list[3] = 8;
  list[4] = density;
  // The block length takes three bytes, high byte first: 2,352 is stored as 00 09 30.
  Put24(list + 9, size);
  list[12] = 0x01;
  list[13] = 6;
  list[14] = errorByte;
  list[15] = retries;
}

template <class Reader>
CCdxCDReader* MakeReader(CCdxDeviceMgr& manager, DWORD, DWORD index, DWORD blocks, CCdxCDChangerRange& range,
                         CCdxLog* log, HANDLE abort) {
  try {
    return new Reader(&manager, index, blocks, range, log, abort);
  } catch (const CCdxDriveError&) {
    // A drive error during construction is reported as a null reader.
    return nullptr;
  }
}

// Initialising this constant registers the three families before the program's normal code asks
// for a reader.
const bool g_registered = (CdxRegisterOlderReaders(), true);

}  // namespace

void CdxRegisterOlderReaders() {
  (void)g_registered;
  CCdxDeviceMgr::RegisterMakers(CdxDeviceToshiba, MakeReader<CToshibaCDROM>, nullptr);
  CCdxDeviceMgr::RegisterMakers(CdxDeviceNEC, MakeReader<CNECCDROM>, nullptr);
  CCdxDeviceMgr::RegisterMakers(CdxDeviceMKE, MakeReader<CMkeReader>, nullptr);
}

// Composes the TOC of a blank disc for one unit. The capacity is an absolute address that includes
// the 150 blocks before address 0, so it must be at least 150: the full form writes it as minute,
// second and frame, the short form subtracts the 150 again. The caller's buffer is used only for
// the first unit and only from 16 bytes up; otherwise the TOC goes to the slot's buffer.
void CdxBlankDiscToc(CSCSI& drive, DWORD unit, BYTE* buffer, DWORD length, BOOL full, DWORD capacity, BOOL firstUnit) {
  RequestSlot& slot = drive.Slot(unit);
  BYTE* out = (buffer != nullptr && firstUnit && length >= 16) ? buffer : slot.buffer;
  std::memset(out, 0, 16);
  out[5] = 0x10;
  if (full) {
    out[1] = 13;
    out[2] = out[3] = out[4] = 1;
    out[7] = 0xB0;
    CdxBlocksToHexMSF(capacity, out + 12);
  } else {
    out[1] = 10;
    out[6] = 0xAA;
    Put32(out + 8, capacity - 150);
  }
  // The slot points at the TOC wherever it was written, so it can be found there even when the
  // caller's buffer was too short.
  slot.srb.SRB_BufPointer = out;
}

// ---- Toshiba ---------------------------------------------------------------------------

BOOL CToshibaCDROM::SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) {
  // The order of the tests matters: audio and raw reads win over m_fill, and m_fill wins over the
  // track mode. A Mode 2 track with m_fill set gets 0x00, not 0x81.
  const BYTE density = (trackMode == 0 || m_rawRead) ? 0x82 : m_fill ? 0x00 : trackMode == 2 ? 0x81 : 0x83;
  BYTE list[20];
  BlockList(list, density, SizeOf(blockType), m_fill ? 1 : 0, m_fill ? 0 : 5);
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

BOOL CToshibaCDROM::SetSpeedPage(DWORD factor, DWORD level) {
  // A 4-byte header and a 3-byte page without a block descriptor, so the selected block size is
  // not touched.
  BYTE list[7] = {};
  list[4] = 0x20;
  list[5] = 1;
  // Only factor 1 selects the value 0; every other factor, 0 included, selects 1.
  list[6] = factor == 1 ? 0 : 1;
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

BOOL CToshibaCDROM::ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = count * m_deliveredSize;
  command.data = buffer;
  command.cdbLength = 12;
  command.cdb[0] = 0xA8;
  Put32(command.cdb + 2, address - 150);
  Put32(command.cdb + 6, count);
  return ExecuteCdb(command);
}

// ---- NEC -------------------------------------------------------------------------------

BOOL CNECCDROM::SetBlockSize(DWORD, DWORD blockType, DWORD level) {
  BYTE list[20];
  BlockList(list, 0, SizeOf(blockType), m_fill ? 1 : 0, m_fill ? 0 : 5);
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

// These drives keep one speed: nothing to select.
BOOL CNECCDROM::SetSpeedPage(DWORD, DWORD) { return TRUE; }

BOOL CNECCDROM::ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = count * m_deliveredSize;
  command.data = buffer;
  command.cdbLength = 10;
  // Both commands have 10 bytes with address and count in the same places, so only the operation
  // code changes between audio or raw reads and plain data reads.
  command.cdb[0] = (IsAudioTrack() || m_rawRead) ? 0xD4 : 0x28;
  Put32(command.cdb + 2, address - 150);
  // The count field has 16 bits, which limits one command to 65,535 blocks.
  Put16(command.cdb + 7, count);
  return ExecuteCdb(command);
}

// ---- MKE -------------------------------------------------------------------------------

BYTE CdxMkeSenseAction(BYTE asc) {
  static const BYTE kFailing[] = {0x88, 0x89, 0xA8, 0xC0, 0xC1, 0xC2, 0xC4, 0xC5, 0xC7,
                                  0xCA, 0xCB, 0xCC, 0xCD, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3};
  // This code has an action of its own, and SenseToMessage pairs it with a message of its own;
  // codes outside the list get action 0.
  if (asc == 0xA9) return 0xC1;
  for (BYTE a : kFailing)
    if (a == asc) return 0x01;
  return 0x00;
}

void CMkeReader::SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) {
  const BYTE asc = sense[12];
  // Codes below 0x80 are the standard ones and keep the base reader's treatment.
  if (asc < 0x80) {
    CBaseReader::SenseToMessage(command, sense, message, action);
    return;
  }
  action = CdxMkeSenseAction(asc);
  message = asc == 0xA9 ? kCdxMsgVendorFailed : kCdxMsgMkeAscBase + asc;
}

BOOL CMkeReader::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  CommandRecord check;
  InitCommandRecord(check);
  check.level = 0;
  check.direction = kDirIn;
  check.length = 12;
  check.cdbLength = 10;
  check.cdb[0] = 0xE9;
  check.cdb[8] = 12;
  check.cdb[9] = 0x40;
  // Only a successful check with byte 3 equal to 1 counts as blank. Any other outcome, a refused
  // command included, leads to the ordinary READ TOC.
  if (!ExecuteCdb(check) || UnitData(0)[3] != 1) return CBaseReader::ReadToc(buffer, length, full, level);
  // Fetched before the TOC is composed, as that step can overwrite the slot's buffer. A capacity
  // of 359,849 is passed on as 359,999, which the full form shows as 79:59:74.
  const DWORD capacity = CdxGet4BytesValue(UnitData(0) + 8);
  CdxBlankDiscToc(*this, 0, buffer, length, full, capacity + 150, TRUE);
  return TRUE;
}

BOOL CMkeReader::SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) {
  // Audio and raw reads select the size of type 0 whatever type was asked for, since the vendor
  // read names its format in the command itself.
  const DWORD type = (trackMode == 0 || m_rawRead) ? 0 : blockType;
  BYTE list[20];
  BlockList(list, 0, SizeOf(type), m_fill ? 0 : 1, m_fill ? 0 : 5);
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

BOOL CMkeReader::SetSpeedPage(DWORD factor, DWORD level) {
  BYTE speed = 1;
  if (factor != 0) {
    // With this affinity the factor is passed on up to 4, so 8 becomes 4. Other units know only
    // two choices: 1, or their highest read speed for any factor above 1.
    if (m_common.AffinityWriter(0x00090023u)) speed = static_cast<BYTE>(std::min<DWORD>(factor, 4));
    else if (factor > 1) speed = static_cast<BYTE>(m_common.ReadSpeedMax(FALSE, FALSE));
  }
  BYTE list[8] = {};
  list[4] = 0x20;
  list[5] = 2;
  list[6] = speed;
  CommandRecord command = ModeSelect6(list, sizeof(list), level);
  return ExecuteCdb(command);
}

BOOL CMkeReader::ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  // Plain data blocks go through the base reader's command; only audio and raw reads use the
  // vendor one.
  if (!IsAudioTrack() && !m_rawRead) return CBaseReader::ReadBlocksRaw(address, buffer, count, level);
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = count * m_readSize;
  command.data = buffer;
  command.cdbLength = 12;
  command.cdb[0] = 0xD4;
  Put32(command.cdb + 2, address - 150);
  Put32(command.cdb + 6, count);
  command.cdb[10] = m_readType == 4 ? 1 : m_readType == 5 ? 2 : 0;
  return ExecuteCdb(command);
}

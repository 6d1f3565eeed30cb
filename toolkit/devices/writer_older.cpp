// What the older recorder sets share: the mode page list, the lead-in
// length of vendor EEh, the empty WRITE followed by the start pause, the
// flush and the fixation (E9h), the blank disc's TOC of a cluster, the
// read-back commands, and the registration of their readers and writers.
#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/older_writers.h"
#include "win32/byte_order.h"

namespace {

constexpr DWORD kTypeError = 2;

// Turns a CCdxDriveError thrown by the constructor into a null result; other exceptions pass
// through to the caller.
template <class Reader>
CCdxCDReader* MakeReader(CCdxDeviceMgr& manager, DWORD, DWORD index, DWORD blocks, CCdxCDChangerRange& range,
                         CCdxLog* log, HANDLE abort) {
  try {
    return new Reader(&manager, index, blocks, range, log, abort);
  } catch (const CCdxDriveError&) {
    return nullptr;
  }
}

template <class Writer>
CCdxCDWriter* MakeWriter(CCdxDeviceMgr& manager, DWORD, const CArray<DWORD, DWORD>& units, DWORD blocks,
                         CCdxCDChangerRange&, CCdxLog* log, HANDLE abort) {
  try {
    return new Writer(&manager, units.GetData(), static_cast<LONG>(units.GetSize()), blocks, log, abort);
  } catch (const CCdxDriveError&) {
    return nullptr;
  } catch (CException* e) {
    // MFC exceptions are caught by pointer, so the handler must release the object itself with
    // Delete().
    e->Delete();
    return nullptr;
  }
}

// The comma expression runs the registration while static objects are initialised and then yields
// true.
const bool g_registered = (CdxRegisterOlderRecorders(), true);

}  // namespace

void CdxRegisterOlderRecorders() {
  (void)g_registered;
  CCdxDeviceMgr::RegisterMakers(CdxDevicePhilips, MakeReader<CPhilipsReader>, MakeWriter<CPhilipsWriter>);
  CCdxDeviceMgr::RegisterMakers(CdxDeviceSony, MakeReader<CSonyReader>, MakeWriter<CSonyWriter>);
  CCdxDeviceMgr::RegisterMakers(CdxDeviceTEAC, MakeReader<CTEACReader>, MakeWriter<CTEACWriter>);
  CCdxDeviceMgr::RegisterMakers(CdxDeviceYamaha, nullptr, MakeWriter<CYamaha>);
}

BOOL CdxModeSenseAllPages(CGenericDrive& drive, BYTE* buffer, DWORD length, DWORD level) {
  CommandRecord command;
  CSCSI::InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  // The cap keeps the length within the one-byte field cdb[4]. With a null buffer nothing is
  // cleared, and callers such as CPhilipsReader::ReadToc take the reply from UnitData.
  command.length = std::min<DWORD>(length, 128);
  command.data = buffer;
  command.cdbLength = 6;
  command.cdb[0] = 0x1A;
  command.cdb[2] = 0x3F;
  command.cdb[4] = static_cast<BYTE>(command.length);
  if (buffer != nullptr) std::memset(buffer, 0, command.length);
  return drive.ExecuteCdb(command);
}

// Queries the active units one at a time by narrowing the active cluster. The loop ends through ok
// rather than a return, so the saved cluster is restored after a failure too. The caller's buffer,
// if given, receives the first active unit's page; the others use their slot buffers.
BOOL CdxSonyReadStatusPage(CGenericDrive& drive, BYTE* buffer, BOOL writeBack, DWORD level) {
  const CCdxActiveCluster saved = drive.Active();
  BOOL first = TRUE, ok = TRUE;
  for (DWORD u = 0; u < drive.UnitCount() && ok; ++u) {
    if (!saved.IsUnitActive(u)) continue;
    CCdxActiveCluster one;
    one.ActivateUnit(u);
    drive.Active() = one;
    BYTE* target = (first && buffer != nullptr) ? buffer : drive.Slot(u).buffer;
    ok = CdxModeSenseAllPages(drive, target, 128, level);
    if (ok && writeBack && first && target[85] != target[98]) {
      BYTE list[36] = {};
      std::memcpy(list + 4, target + 80, 32);
      // The list is a zeroed 4-byte header plus 32 bytes taken from reply offset 80. Reply byte 98
      // is therefore list byte 4 + 18 = 22, and it gets the value of byte 85 before the pages are
      // read again.
      list[4 + 18] = target[85];
      CommandRecord select;
      CSCSI::InitCommandRecord(select);
      select.level = level;
      select.direction = kDirOut;
      select.length = sizeof(list);
      select.data = list;
      select.cdbLength = 6;
      select.cdb[0] = 0x15;
      select.cdb[1] = 0x10;
      select.cdb[4] = sizeof(list);
      ok = drive.ExecuteCdb(select) && CdxModeSenseAllPages(drive, target, 128, level);
    }
    if (ok) {
      // Moves the page to the front, so callers index it from zero: their byte 16 was reply byte
      // 96.
      std::memmove(target, target + 80, 68);
      drive.Slot(u).srb.SRB_BufPointer = target;
    }
    first = FALSE;
  }
  drive.Active() = saved;
  return ok;
}

// ---- the shared recorder operations --------------------------------------------------------

DWORD COlderWriter::FirstActive() const {
  // Returns m_unitCount when no unit is active, which callers must test before using it as an
  // index.
  DWORD u = 0;
  while (u < m_unitCount && !m_active.IsUnitActive(u)) ++u;
  return u;
}

// Works in two passes so that no TOC is built unless the active units are all blank. Both vectors
// are indexed by unit number and need UnitCount() entries.
BOOL COlderWriter::ClusterBlankToc(BYTE* buffer, DWORD length, BOOL full, const std::vector<BOOL>& blank,
                                   const std::vector<DWORD>& capacity) {
  for (DWORD u = 0; u < UnitCount(); ++u)
    if (m_active.IsUnitActive(u) && !blank[u]) {
      SetDriveError(-1, kTypeError, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
      return FALSE;
    }
  BOOL first = TRUE;
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    CdxBlankDiscToc(*this, u, buffer, length, full, capacity[u], first);
    first = FALSE;
  }
  return TRUE;
}

// Both outputs keep their old values if the command fails. The reply is read right after it, so
// the command bypasses the queue.
BOOL COlderWriter::VendorLeadInLength(DWORD& leadIn, DWORD& leadOut, DWORD level) {
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0xEE;
  command.cdb[8] = 4;
  command.direction = kDirIn;
  command.length = 4;
  if (!ExecuteCdb(command)) return FALSE;
  const BYTE* reply = UnitData(FirstActive());
  leadIn = CdxGet2BytesValue(reply);
  leadOut = CdxGet2BytesValue(reply + 2);
  return TRUE;
}

BOOL COlderWriter::WriteStartPause(DWORD level) {
  CommandRecord write = Cdb(10, level, kCmdAnyUnit);
  write.cdb[0] = 0x2A;
  if (!QueueOrExecute(write, TRUE)) return FALSE;
  CommandRecord pause = Cdb(0, 5, kCmdPause);
  // The first session gets the longer pause, 5000 against 2000. Queuing it behind the WRITE keeps
  // the two in order.
  pause.length = m_firstSession ? 5000 : 2000;
  return QueueOrExecute(pause, TRUE);
}

BOOL COlderWriter::FlushQueued(DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0x35;
  return QueueOrExecute(command, TRUE);
}

BYTE COlderWriter::SessionDiscType(const CCdxSession& session) const {
  switch (session.m_type) {
    case 0: return 0;
    case 1: return 1;
    // The track count is tested first because an empty session has no track 0 to ask for its mode.
    case 2: return session.TrackTot() > 0 && session.TrackGet(0).m_mode == 2 ? 3 : 2;
    case 3: return 4;
    default: return 0;
  }
}

BOOL COlderWriter::Fixate(DWORD level) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = 0xE9;
  // Adding 8 marks a disc that stays open: a type 2 session starting with a Mode 2 track gives 3 +
  // 8 = 11.
  command.cdb[8] = static_cast<BYTE>(SessionDiscType(*m_session) + (m_discStaysOpen ? 8 : 0));
  return ExecuteCdb(command);
}

// Copies the bytes into a queue buffer or m_transfer, so callers may pass local arrays. With a
// queue, a result of -1 from BufferGet means try again after 100 ms, while null means failure.
BOOL COlderWriter::QueueWithData(CommandRecord& record, const BYTE* bytes, DWORD length) {
  if (HasQueue()) {
    DWORD none = 0;
    BYTE* data = nullptr;
    for (;;) {
      data = BufferGet(none);
      if (data != reinterpret_cast<BYTE*>(-1)) break;
      Sleep(100);
      none = 0;
    }
    if (data == nullptr || m_held == nullptr) return FALSE;
    if (m_queueBlockBytes != 0 && length > m_queueBlockBytes) {
      BufferRelease();
      return FALSE;
    }
    std::memcpy(data, bytes, length);
    record.data = data;
    record.length = length;
    // The record must be stored in the held slot before BufferRelease gives that slot up.
    m_held->record = record;
    return BufferRelease();
  }
  if (length > m_transfer.size()) return FALSE;
  if (bytes != m_transfer.data()) std::memmove(m_transfer.data(), bytes, length);
  record.data = m_transfer.data();
  record.length = length;
  return ExecuteCdb(record);
}

BOOL COlderWriter::SimpleVendor(BYTE opcode, DWORD level, BOOL throughQueue, BYTE byte8) {
  CommandRecord command = Cdb(10, level, kCmdAnyUnit);
  command.cdb[0] = opcode;
  command.cdb[8] = byte8;
  return QueueOrExecute(command, throughQueue);
}

BOOL COlderWriter::ReadBack(DWORD address, DWORD count, BOOL cdda, DWORD level) {
  if (!cdda) return Read10(address, nullptr, count, level, TRUE);
  CommandRecord command = Cdb(12, level, kCmdAnyUnit);
  command.cdb[0] = 0xD8;
  // Program addresses count the 150 blocks ahead of logical block 0, so address 150 is sent as 0.
  CdxSet4BytesValue(command.cdb + 2, address - 150);
  CdxSet4BytesValue(command.cdb + 6, count);
  // The sub-code choice must agree with m_blockSize, which sets the transfer length below: 10
  // blocks of 2,448 bytes make 24,480.
  command.cdb[10] = m_blockType == CDX_BLOCK_2368 ? 1 : m_blockType == CDX_BLOCK_2448 ? 2 : 0;
  command.direction = kDirIn;
  command.length = count * m_blockSize;
  return ExecuteCdb(command);
}

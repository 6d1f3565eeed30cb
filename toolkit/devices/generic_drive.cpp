// The drive core: command execution on every unit of a cluster, the
// evaluations, and the MMC commands every command set shares.
#include "devices/generic_drive.h"
#include "win32/byte_order.h"

#include <algorithm>
#include <cstring>

#include <system_error>

#include "aspi/transport_here.h"
#include "core/startup.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "win32/errors.h"
#include "win32/msgbox.h"
#include "win32/threads.h"

namespace {
constexpr DWORD kTypeError = 2, kTypeSystem = 3;
// The write queue's lagging check: a unit whose block lies this close ahead
// of the producer may be the one holding the ring.
constexpr DWORD kLagDistance = 5;
// How often the watcher of a write queue's units looks at the run when no
// queue event comes: an event set while no request ran was not kept.
constexpr DWORD kWatchMs = 250;

// Action bytes by ASC (see SenseActionTable).
struct ActionRange {
  BYTE action;
  // Both ends belong to the range, so a single code is written with first equal to last.
  BYTE first, last;
};
// The ranges do not overlap, so their order has no effect on the result. Codes that no range
// names, such as 0x0D to 0x10, keep the action 0 the table starts with.
constexpr ActionRange kActions[] = {
    {0x1F, 0x00, 0x00}, {0x01, 0x01, 0x09}, {0x41, 0x0A, 0x0B}, {0x01, 0x0C, 0x0C}, {0x01, 0x11, 0x11},
    {0x01, 0x14, 0x15}, {0x42, 0x17, 0x18}, {0x01, 0x1A, 0x1B}, {0x01, 0x1D, 0x1D}, {0x01, 0x20, 0x22},
    {0x01, 0x24, 0x27}, {0x51, 0x28, 0x2A}, {0x01, 0x2B, 0x2C}, {0xC2, 0x2E, 0x2E}, {0x01, 0x2F, 0x35},
    {0x01, 0x37, 0x37}, {0x01, 0x39, 0x40}, {0x01, 0x42, 0x4C}, {0x42, 0x4D, 0x4D}, {0x01, 0x4E, 0x4E},
    {0x01, 0x50, 0x51}, {0x01, 0x53, 0x53}, {0x01, 0x55, 0x55}, {0x01, 0x57, 0x57}, {0x01, 0x5A, 0x5B},
    {0x01, 0x5D, 0x5E}, {0x01, 0x63, 0x65}, {0x01, 0x6F, 0x6F}, {0x01, 0x71, 0x73}, {0x01, 0x81, 0x83},
    {0x01, 0x85, 0x85}, {0x01, 0x88, 0x89}, {0xC1, 0x8F, 0x90}, {0x01, 0x91, 0x92}, {0xC1, 0x94, 0x94},
    {0x01, 0x98, 0x98}, {0x01, 0x9B, 0x9C}, {0x01, 0xA0, 0xAF}, {0x51, 0xB0, 0xB0}, {0x01, 0xB1, 0xB4},
    {0x42, 0xB5, 0xB5}, {0x01, 0xB6, 0xB7}, {0xF1, 0xB8, 0xB8}, {0x01, 0xB9, 0xBA}, {0xC1, 0xBF, 0xBF},
    {0x01, 0xC1, 0xC6}, {0x01, 0xC9, 0xCA}, {0x01, 0xCC, 0xCE}, {0x01, 0xD0, 0xD6}, {0x01, 0xE0, 0xE4},
    {0x01, 0xFF, 0xFF},
};
struct ActionTable {
  BYTE bytes[256] = {};
  constexpr ActionTable() {
    // The counter is an int on purpose: a BYTE would wrap from 0xFF to 0 after the last range,
    // {0xFF, 0xFF}, and the loop would not end.
    for (const ActionRange& r : kActions)
      for (int asc = r.first; asc <= r.last; ++asc) bytes[asc] = r.action;
  }
};
constexpr ActionTable kActionTable;

constexpr auto& Put16 = win32::PutBe16;
constexpr auto& Put32 = win32::PutBe32;
}  // namespace

// A plain array copied element by element from a constexpr object is filled in before any code
// runs, so static objects elsewhere may read it from their constructors. ROW16 writes out sixteen
// elements, and its sixteen uses cover all 256 codes.
const BYTE SenseActionTable[256] = {
#define ROW(n) kActionTable.bytes[n]
#define ROW16(b)                                                                                              \
  ROW(b + 0), ROW(b + 1), ROW(b + 2), ROW(b + 3), ROW(b + 4), ROW(b + 5), ROW(b + 6), ROW(b + 7), ROW(b + 8), \
      ROW(b + 9), ROW(b + 10), ROW(b + 11), ROW(b + 12), ROW(b + 13), ROW(b + 14), ROW(b + 15)
    ROW16(0x00), ROW16(0x10), ROW16(0x20), ROW16(0x30), ROW16(0x40), ROW16(0x50), ROW16(0x60), ROW16(0x70),
    ROW16(0x80), ROW16(0x90), ROW16(0xA0), ROW16(0xB0), ROW16(0xC0), ROW16(0xD0), ROW16(0xE0), ROW16(0xF0),
#undef ROW16
#undef ROW
};

// ---- construction --------------------------------------------------------------------

CSCSI::CSCSI(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer, CCdxLog* log,
             HANDLE abortEvent)
    : m_manager(manager), m_log(log), m_abort(abortEvent), m_blocksPerTransfer(blocksPerTransfer) {
  // The sign of unitCount carries the changer flag and its size the number of units: -3 means
  // three units, looked up with changer set.
  const BOOL changer = unitCount < 0;
  const LONG count = changer ? -unitCount : unitCount;
  // The limit of 32 lets a DWORD mask hold one bit for each unit and keeps the waits below the 64
  // handles that WaitForMultipleObjects accepts.
  if (count < 1 || count > 32) throw CCdxDriveError{kCdxMsgDriveMemory};
  m_unitCount = static_cast<DWORD>(count);
  m_units.resize(m_unitCount);
  for (DWORD u = 0; u < m_unitCount; ++u)
    if (manager == nullptr || !manager->DeviceGet(indexes[u], m_units[u], changer, log))
      throw CCdxDriveError{kCdxMsgScanSource};
  InitCommandRecord(m_default);
  // Room for the blocks of one transfer at 2,448 bytes plus two more, and at least sixteen blocks
  // (39,168 bytes). Ten blocks need 29,376 and get 39,168; 32 blocks get 83,232. The sum is made
  // in 64 bits so that a huge block count meets the cap below instead of wrapping.
  const ULONGLONG wanted = 2448ull * blocksPerTransfer + 4896;
  m_unitBufferSize = static_cast<DWORD>(std::min<ULONGLONG>(std::max<ULONGLONG>(wanted, 39168), 0x7FFFFFFF));
  try {
    m_buffers.assign(static_cast<size_t>(m_unitBufferSize) * m_unitCount, 0);
    // Two slots for each unit: the first m_unitCount are the normal set, the rest the second set
    // chosen by kCmdSecondSlots. The vector must not be resized later, as the transport holds
    // pointers to the request blocks inside it while they run.
    m_slots.assign(2 * m_unitCount, RequestSlot{});
  } catch (const std::bad_alloc&) {
    if (log != nullptr) log->EventQEL(UnitSourceName(-1), kTypeError, 5, kCdxMsgDriveMemory, 0xFFFFFFFFu);
    throw CCdxDriveError{kCdxMsgDriveMemory};
  }
  // Just the first set gets buffer addresses. A command on the second set uses the same buffer of
  // its unit, through m_slots[u].buffer.
  for (DWORD u = 0; u < m_unitCount; ++u) m_slots[u].buffer = &m_buffers[static_cast<size_t>(u) * m_unitBufferSize];
  for (DWORD u = 0; u < m_unitCount; ++u) {
    // Manual reset, so that a finished request stays visible to later waits; FillUnit resets the
    // event before each send.
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    if (event == nullptr) {
      if (log != nullptr) log->EventQEL(UnitSourceName(-1), kTypeSystem, 5, GetLastError(), 0xFFFFFFFFu);
      // The destructor does not run for a constructor that throws, so the events made so far are
      // closed by hand.
      for (HANDLE e : m_events) CloseHandle(e);
      throw CCdxDriveError{0};
    }
    m_events.push_back(event);
  }
  // Marks the slots as finished, so that none looks pending before its first command.
  for (RequestSlot& slot : m_slots) slot.srb.SRB_Status = SS_COMP;
  m_watch = std::make_unique<UnitWatch[]>(m_unitCount);
  // Created after the steps above that can throw, since the destructor that deletes it would not
  // run then.
  InitializeCriticalSection(&m_section);
  m_active.SetTotActiveUnit(m_unitCount);
}

CSCSI::~CSCSI() {
  // The watcher goes first: it reads the watch records and the slots, enters the section, and may
  // still be taking a request back.
  QueueWatchStop();
  // No request may outlive the slots it writes into.
  for (RequestSlot& slot : m_slots) ReclaimSlot(slot);
  // Closed after the slots are reclaimed, because a request still running signals its event when
  // it ends.
  for (HANDLE e : m_events) CloseHandle(e);
  DeleteCriticalSection(&m_section);
}

void CSCSI::InitCommandRecord(CommandRecord& command) {
  // Assigning a fresh record clears what an earlier command left, flags included, so a record can
  // be used again.
  command = CommandRecord{};
  command.level = 5;
}

BOOL CSCSI::AbortRequested() const {
  // A zero timeout makes this a poll that does not block. Without an abort event nothing can ask
  // for an abort, and the answer is FALSE.
  return m_abort != nullptr && WaitForSingleObject(m_abort, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

// Without a manager the limit is 1,800,000 ms, which is 30 minutes.
DWORD CSCSI::CommandTimeoutMs() const { return m_manager != nullptr ? m_manager->GetCommandTimeout() : 1800000; }

BOOL CSCSI::RetryBudgetLeft(DWORD startTick) const {
  if (AbortRequested()) return FALSE;
  // The unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
  // present tick of 0x10 give 32 ms.
  return GetTickCount() - startTick < CommandTimeoutMs() ? TRUE : FALSE;
}

// A unit outside the range, usually -1, stands for the whole job. That gives the drive's own name
// when there is one unit and the cluster text otherwise.
CString CSCSI::UnitSourceName(LONG unit) const {
  CString text;
  if (unit >= 0 && static_cast<DWORD>(unit) < m_units.size()) {
    m_units[static_cast<size_t>(unit)].Name(text, TRUE, TRUE);
  } else if (m_units.size() == 1) {
    m_units[0].Name(text, TRUE, TRUE);
  } else {
    CdxLoadString(text, kCdxMsgClusterSource);
  }
  return text;
}

// The arguments after format belong to that format message. Callers here with nothing to add pass
// 0xFFFFFFFF and no arguments, while LogCommand passes a format and its two strings. Without a log
// the call does nothing.
void CSCSI::SetDriveError(LONG unit, DWORD type, DWORD level, UINT message, DWORD format, ...) {
  if (m_log == nullptr) return;
  va_list args;
  va_start(args, format);
  m_log->EventQELV(UnitSourceName(unit), type, level, message, format, args);
  va_end(args);
}

// Returns a copy of the mask taken under the section, as the queue's threads change the active set
// while they run. The answer may be out of date once the caller uses it.
DWORD CSCSI::QueueActiveUnits() {
  EnterCriticalSection(&m_section);
  const DWORD mask = m_active.Mask();
  LeaveCriticalSection(&m_section);
  return mask;
}

// Copies in either direction under the section: with replace set the caller's set becomes the
// active one, otherwise the caller's set receives the present one.
BOOL CSCSI::AccessActiveUnits(BOOL replace, CCdxActiveCluster& set) {
  EnterCriticalSection(&m_section);
  if (replace) m_active = set;
  else set = m_active;
  LeaveCriticalSection(&m_section);
  return TRUE;
}

// ---- completions -----------------------------------------------------------------------

DWORD CSCSI::CompletionError(const SRB_ExecSCSICmd& srb) {
  const BYTE status = SrbStatus(srb);
  if (status == SS_COMP) return 0;
  if (status == SS_ERR) {
    // The order decides which cause is reported: a host status hides a target status, and the
    // sense data is looked at when both are zero.
    if (srb.SRB_HaStat != 0) return kCdxMsgHostStatusBase + srb.SRB_HaStat;
    if (srb.SRB_TargStat != 0) return kCdxMsgTargetStatusBase + srb.SRB_TargStat;
    if (srb.SenseArea[12] != 0) return kCdxMsgCheckCondition;
    return kCdxMsgTargetStatusBase;
  }
  // A request still pending after its wait ends up here as well, so a timeout needs no separate
  // test.
  return kCdxMsgAspiStatusBase + status;
}

BOOL CSCSI::ReclaimSlot(RequestSlot& slot) {
  // A slot that has not carried a command, or whose command has ended, already belongs to the
  // caller.
  if (slot.srb.SRB_Cmd != SC_EXEC_SCSI_CMD || SrbStatus(slot.srb) != SS_PENDING) return TRUE;
  const SCdxTransportEntries& entries = TransportEntries();
  if (entries.send == nullptr) return FALSE;
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = slot.srb.SRB_HaId;
  abort.SRB_ToAbort = &slot.srb;
  entries.send(&abort);
  // Aborted now, or finished by the transport before the abort came.
  return SrbStatus(slot.srb) != SS_PENDING ? TRUE : FALSE;
}

BOOL CSCSI::FillUnit(CommandRecord& command, DWORD unit, BOOL second, BYTE* data) {
  RequestSlot& slot = Slot(unit, second);
  HANDLE event = m_events[unit];
  // The slot must be back before it is cleared: the transport writes status and sense data into a
  // running request block. FALSE leaves the slot untouched.
  if (!ReclaimSlot(slot)) return FALSE;
  std::memset(&slot.srb, 0, sizeof(slot.srb));
  const CCdxDeviceInfo& record = m_units[unit];
  slot.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  slot.srb.SRB_HaId = static_cast<BYTE>(record.m_HostAdapter);
  slot.srb.SRB_Target = static_cast<BYTE>(record.m_Target);
  // Older CDBs carry the LUN in the top three bits of byte 1, so 0x40 there gives LUN 2. kCmdLun0
  // is for commands that use those bits otherwise.
  slot.srb.SRB_Lun = (command.flags & kCmdLun0) ? 0 : static_cast<BYTE>(command.cdb[1] >> 5);
  // Event notification makes the transport treat SRB_PostProc, set below, as an event to signal
  // rather than a function to call.
  slot.srb.SRB_Flags = static_cast<BYTE>(command.direction | SRB_EVENT_NOTIFY);
  slot.srb.SRB_BufLen = command.length;
  slot.srb.SRB_BufPointer = data;
  slot.srb.SRB_SenseLen = kAspiSenseLength;
  slot.srb.SRB_CDBLen = static_cast<BYTE>(command.cdbLength);
  slot.srb.SRB_PostProc = event;
  std::memcpy(slot.srb.CDBByte, command.cdb, 16);
  slot.unitError = 0;
  // The reset must come before the send. Done afterwards, it could wipe out the signal of a quick
  // completion, and the wait would run to its limit.
  ResetEvent(event);
  return TRUE;
}

// FALSE means just that the slot could not be taken back. Failures of the command itself show in
// the slot's status, to be read once the event is set.
BOOL CSCSI::SendUnit(CommandRecord& command, DWORD unit, BOOL second, BYTE* data) {
  if (!FillUnit(command, unit, second, data)) return FALSE;
  RequestSlot& slot = Slot(unit, second);
  HANDLE event = m_events[unit];
  const SCdxTransportEntries& entries = TransportEntries();
  if (entries.send == nullptr) {
    // Without a transport the request is ended here with its event set, so that the caller's wait
    // returns at once and finds the error in the usual place.
    SrbSetStatus(slot.srb, SS_NO_ASPI);
    SetEvent(event);
    return TRUE;
  }
  // A request the transport took signals its event itself, once its status
  // is set; only one it refused at once is signalled here. Judging by the
  // status instead would race with a quick completion: the event would then
  // be set here and again by the transport, the second time after the next
  // request's reset, and that request would look finished while still
  // running.
  if (entries.send(&slot.srb) != SS_PENDING) SetEvent(event);
  return TRUE;
}

// GetLastError is an argument, so it is read before SetDriveError builds the source name and
// possibly changes it.
void CSCSI::LogWaitFailure() { SetDriveError(-1, kTypeSystem, 5, GetLastError(), 0xFFFFFFFFu); }

// ---- ExecuteCdb -------------------------------------------------------------------------

BOOL CSCSI::ExecuteCdb(CommandRecord& command, CCdxActiveCluster* active) {
  // A pause record sends nothing; its length is the time in milliseconds. INFINITE is skipped
  // because Sleep would not return from it.
  if (command.flags & kCmdPause) {
    if (command.length != INFINITE) Sleep(command.length);
    return TRUE;
  }
  // Kept for kCmdKeepUnits: evaluations may deactivate units, and this copy puts them back at the
  // end.
  CCdxActiveCluster saved = m_active;
  const BOOL second = (command.flags & kCmdSecondSlots) != 0;
  CCdxActiveCluster& set = active != nullptr ? *active : m_active;
  BOOL result = FALSE;
  BOOL retry = FALSE;
  do {
    EnterCriticalSection(&m_section);
    std::vector<HANDLE> waits;
    std::vector<DWORD> sent;
    // Which unit reads into the caller's buffer (data in): the first active
    // one, unless a unit's own buffer is the caller's buffer.
    LONG callerUnit = -1;
    if (command.data != nullptr && command.direction == kDirIn) {
      // The first loop prevents two units from reading into one buffer. If units 1 and 2 are
      // active and the caller passes unit 2's own buffer, unit 2 must be the one that fills it;
      // otherwise unit 1 would write there while unit 2 does too.
      for (DWORD u = 0; u < m_unitCount && callerUnit < 0; ++u)
        if (set.IsUnitActive(u) && m_slots[u].buffer == command.data) callerUnit = static_cast<LONG>(u);
      for (DWORD u = 0; u < m_unitCount && callerUnit < 0; ++u)
        if (set.IsUnitActive(u)) callerUnit = static_cast<LONG>(u);
    }
    for (DWORD u = 0; u < m_unitCount; ++u) {
      RequestSlot& slot = Slot(u, second);
      // Inactive units, paused ones too, do not receive the command.
      if (!set.IsUnitActive(u)) continue;
      BYTE* data = nullptr;
      if (command.length != 0) {
        // Without a caller's buffer each unit works on its own, so the replies of all units can be
        // compared afterwards, as ReadLayerBoundary does.
        if (command.data == nullptr) data = m_slots[u].buffer;
        else if (command.direction == kDirOut) data = command.data;
        else data = static_cast<LONG>(u) == callerUnit ? command.data : m_slots[u].buffer;
      }
      // The size is checked for a unit's own buffer alone. A buffer passed by the caller must be
      // as long as the command says.
      if (data != nullptr && command.length > m_unitBufferSize && data == m_slots[u].buffer) {
        SrbSetStatus(slot.srb, SS_BUFFER_TOO_BIG);
        slot.unitError = kCdxMsgAspiStatusBase + SS_BUFFER_TOO_BIG;
        continue;
      }
      if (!SendUnit(command, u, second, data)) {
        // The transport still owns the slot from an earlier command.
        slot.unitError = kCdxMsgAspiStatusBase + SS_PENDING;
        continue;
      }
      // Waits are collected for requests really sent. The event of a skipped unit may stay unset
      // and would hold up the wait for all.
      waits.push_back(m_events[u]);
      sent.push_back(u);
    }
    result = set.IsAnyUnitActive() ? TRUE : FALSE;
    // WaitForMultipleObjects fails on an empty list, which arises when no unit is active or none
    // could be sent its command.
    if (!waits.empty()) {
      const DWORD bound = CommandTimeoutMs() + m_waitMargin;
      const DWORD wait = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, bound);
      if (wait == WAIT_FAILED) LogWaitFailure();
    }
    for (DWORD u = 0; u < m_unitCount; ++u) {
      RequestSlot& slot = Slot(u, second);
      if (!set.IsUnitActive(u)) {
        // A unit paused while others were retried takes part again.
        if (slot.unitError == kCdxMsgUnitPaused) {
          slot.unitError = 0;
          set.ActivateUnit(u);
        }
        continue;
      }
      // Units skipped above keep the error they were given there, since their slots hold no result
      // of this command.
      if (std::find(sent.begin(), sent.end(), u) != sent.end()) {
        // A unit still pending after the wait fails with 17008; its slot
        // stays with the transport until it is reclaimed.
        slot.unitError = CompletionError(slot.srb);
      }
      if (slot.unitError != 0) result = FALSE;
    }
    // The second set starts at m_unitCount, so the evaluation can index either set by unit. It may
    // also turn result to TRUE, which ends the loop.
    retry = EvaluateStatus(command, second ? &m_slots[m_unitCount] : m_slots.data(), set, result);
    LeaveCriticalSection(&m_section);
  } while (!result && retry);
  // Cleared so that the same record, used again, goes to the first set unless the caller asks
  // anew.
  command.flags &= ~kCmdSecondSlots;
  // With this flag the caller gets TRUE whatever happened, and failed units stay in the job.
  if (command.flags & kCmdKeepUnits) {
    m_active = saved;
    return TRUE;
  }
  return result;
}

// Logs each failed active unit and settles the result for the cluster. It asks for no retry, so
// with this evaluation a command is sent once. A result that is already TRUE, or a set without
// active units, is left as it is.
BOOL CSCSI::EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster& active, BOOL& result) {
  if (result || !active.IsAnyUnitActive()) return FALSE;
  DWORD good = 0;
  BOOL allGoodOrInactive = TRUE;
  for (DWORD u = 0; u < m_unitCount; ++u) {
    if (!active.IsUnitActive(u)) continue;
    RequestSlot& slot = slots[u];
    if (slot.unitError == 0) {
      ++good;
      continue;
    }
    allGoodOrInactive = FALSE;
    if (slot.unitError == kCdxMsgCheckCondition) {
      const BYTE key = slot.srb.SenseArea[2] & 0x0F;
      // The general check condition becomes a message for the sense key in the low four bits: a
      // byte of 0x23 gives key 3. The slot keeps this code, so UnitError reports the key from here
      // on.
      slot.unitError = key == 0 ? kCdxMsgSenseKeyZero : kCdxMsgSenseKeyBase + key;
    }
    SetDriveError(static_cast<LONG>(u), kTypeError, command.level, slot.unitError, 0xFFFFFFFFu);
  }
  // At least one unit must have succeeded. If two of three are good, the command still fails
  // unless kCmdAnyUnit is set.
  if (good > 0 && (allGoodOrInactive || (command.flags & kCmdAnyUnit))) result = TRUE;
  return FALSE;
}

// The same evaluation for one unit on its queue thread. The failure is logged either way; with
// kCmdAnyUnit it then counts as success, which keeps the unit from being deactivated by
// ExecuteUnitCdb.
BOOL CSCSI::EvaluateUnitStatus(CommandRecord& command, RequestSlot& slot, DWORD unit, CCdxActiveCluster&,
                               BOOL& success) {
  if (slot.unitError == 0) {
    success = TRUE;
    return FALSE;
  }
  if (slot.unitError == kCdxMsgCheckCondition) {
    const BYTE key = slot.srb.SenseArea[2] & 0x0F;
    slot.unitError = key == 0 ? kCdxMsgSenseKeyZero : kCdxMsgSenseKeyBase + key;
  }
  SetDriveError(static_cast<LONG>(unit), kTypeError, command.level, slot.unitError, 0xFFFFFFFFu);
  if (command.flags & kCmdAnyUnit) success = TRUE;
  return FALSE;
}

// ---- one unit, for the write queue -----------------------------------------------------

int CSCSI::ExecuteUnitCdb(CommandRecord& command, DWORD unit, DWORD position) {
  if (command.flags & kCmdPause) {
    if (command.length != INFINITE) Sleep(command.length);
    return 0;
  }
  // The results are 0 for done, 1 for a failed unit or one that is not in the job, and 2 for a
  // unit taken out because it held up the queue.
  if (unit >= m_unitCount) return 1;
  // Every unit's queue thread runs this at once: the active set is read and
  // changed only under the section.
  auto active = [&] {
    EnterCriticalSection(&m_section);
    const BOOL on = m_active.IsUnitActive(unit);
    LeaveCriticalSection(&m_section);
    return on;
  };
  auto activate = [&] {
    EnterCriticalSection(&m_section);
    m_active.ActivateUnit(unit);
    LeaveCriticalSection(&m_section);
  };
  // Units dropped from the queue still count, so that SyncUnitCache can reach a drive that has
  // left the run.
  auto addressed = [&] {
    EnterCriticalSection(&m_section);
    const BOOL on = m_active.IsUnitActive(unit) || m_dropped.IsUnitActive(unit);
    LeaveCriticalSection(&m_section);
    return on;
  };
  if (!addressed()) return 1;
  const BOOL second = (command.flags & kCmdSecondSlots) != 0;
  RequestSlot& slot = Slot(unit, second);
  BOOL success = FALSE;
  for (;;) {
    BYTE* data = command.length == 0 ? nullptr : command.data != nullptr ? command.data : m_slots[unit].buffer;
    // The watched way needs a queue position, a running watcher and a run to ask. Commands sent
    // with position 0xFFFFFFFF, such as the cache flush, take the other way.
    if (position != 0xFFFFFFFFu && m_watching && m_queueRun != nullptr) {
      // The queue's watcher looks after the request while it runs here.
      if (RunUnitHere(command, unit, second, data, position) == 2) {
        // TakeOutUnit drops the unit as well, but this thread may get here first. Dropping twice
        // leaves the same sets.
        QueueDropUnit(unit);
        return 2;
      }
    } else if (!SendUnit(command, unit, second, data)) {
      slot.unitError = kCdxMsgAspiStatusBase + SS_PENDING;
    } else {
      // The request's own event stands first because the wait reports the lowest signalled index:
      // a request that has finished wins over a queue event that came at the same time.
      HANDLE waits[2] = {m_events[unit], m_queueEvent};
      const DWORD count = m_queueEvent != nullptr ? 2 : 1;
      const DWORD bound = CommandTimeoutMs() + m_waitMargin;
      const DWORD start = GetTickCount();
      // The limit covers the request as a whole, not each wait. With a bound of 5,000 ms and 1,200
      // elapsed, 3,800 are left; past the bound the answer is 0 rather than a wrapped value.
      auto left = [&] {
        const DWORD elapsed = GetTickCount() - start;
        return elapsed >= bound ? 0 : bound - elapsed;
      };
      for (;;) {
        const DWORD wait = WaitForMultipleObjects(count, waits, FALSE, left());
        // Completion, timeout and a failed wait all leave the loop; CompletionError then judges by
        // the status in the slot.
        if (wait != WAIT_OBJECT_0 + 1) {
          if (wait == WAIT_FAILED) LogWaitFailure();
          break;
        }
        // The queue event: the producer waits on a full ring while another
        // unit has run dry. The queue answers whether that still holds (an
        // event that comes late is ignored) and how far this unit's block
        // lies ahead of the producer.
        if (position == 0xFFFFFFFFu || m_queueRun == nullptr) continue;
        const DWORD ahead = m_queueRun->StalledDistance(position);
        if (ahead == 0) continue;
        if (ahead > kLagDistance) {
          // Not the unit the producer waits for: the event goes on to the
          // other units' threads, and this one listens to its own request
          // alone for a moment, so as not to take the event back at once.
          SetEvent(m_queueEvent);
          if (WaitForSingleObject(m_events[unit], std::min<DWORD>(20, left())) == WAIT_OBJECT_0) break;
          continue;
        }
        // Near the producer. A unit that stands there only by its place in
        // the ring answers its request within moments; the one that
        // stopped answering does not, and only that one leaves.
        const DWORD running = GetTickCount() - start;
        // The grace time counts from the send, not from the queue event: of 3,000 ms, a request
        // already running for 1,000 gets at most 2,000 more.
        if (running < m_stallGraceMs &&
            WaitForSingleObject(m_events[unit], std::min<DWORD>(m_stallGraceMs - running, left())) == WAIT_OBJECT_0)
          break;
        // Asked again because the ring may have moved during the wait; then this unit is not to
        // blame and goes on.
        if (m_queueRun->StalledDistance(position) == 0) continue;
        // Lagging: the unit leaves the job; its request is taken back.
        ReclaimSlot(slot);
        SrbSetStatus(slot.srb, SS_ERR);
        slot.unitError = kCdxMsgCheckCondition;
        QueueDropUnit(unit);
        return 2;
      }
      slot.unitError = CompletionError(slot.srb);
    }
    if (slot.unitError == kCdxMsgUnitPaused && !active()) {
      slot.unitError = 0;
      activate();
    }
    success = FALSE;
    const BOOL retry = EvaluateUnitStatus(command, slot, unit, m_active, success);
    if (success || !retry) break;
  }
  // The record is the queue's, read by every unit's thread at once: it is
  // left as it is, so that each unit uses the slots it names.
  if (!success) {
    // A unit that failed leaves the active set without entering m_dropped, so unlike a lagging one
    // it receives no cache flush later.
    EnterCriticalSection(&m_section);
    m_active.DeactivateUnit(unit);
    LeaveCriticalSection(&m_section);
    return 1;
  }
  if (command.flags & kCmdKeepUnits) activate();
  return 0;
}

// Runs the request on this thread and shows it to the watcher through the unit's watch record. 2
// means the unit was taken out; 0 means just that the request is over, with its outcome in the
// slot's unitError.
int CSCSI::RunUnitHere(CommandRecord& command, DWORD unit, BOOL second, BYTE* data, DWORD position) {
  RequestSlot& slot = Slot(unit, second);
  UnitWatch& watch = m_watch[unit];
  {
    // A unit taken out of the run sends nothing more (the queue may hand it
    // the rest of a batch it took before it learnt so).
    std::lock_guard<std::mutex> lock(watch.lock);
    if (watch.request.takenOut) return 2;
  }
  if (!FillUnit(command, unit, second, data)) {
    slot.unitError = kCdxMsgAspiStatusBase + SS_PENDING;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(watch.lock);
    UnitRequest& request = watch.request;
    if (request.takenOut) return 2;
    request.slot = &slot;
    request.position = position;
    request.start = GetTickCount();
    // The number tells this request from the next one of the same unit, so a decision the watcher
    // made from an older copy cannot hit a later request.
    ++request.serial;
    request.running = true;
  }
  // Runs without the lock, as the watcher needs it to copy the record and to take the request
  // back.
  TransportRunHere(&slot.srb);
  std::lock_guard<std::mutex> lock(watch.lock);
  UnitRequest& request = watch.request;
  // Cleared under the lock, so TakeOutUnit finds the request either still running or finished and
  // cannot change the slot while its result is read below.
  request.running = false;
  // Taken out: the watcher set the slot's status and error.
  if (request.takenOut) return 2;
  slot.unitError = CompletionError(slot.srb);
  return 0;
}

void CSCSI::QueueWatchStart() {
  // A watcher left from an earlier run must be joined first: assigning to a std::thread that is
  // still joinable ends the program.
  QueueWatchStop();
  for (DWORD u = 0; u < m_unitCount; ++u) {
    std::lock_guard<std::mutex> lock(m_watch[u].lock);
    m_watch[u].request.running = m_watch[u].request.takenOut = false;
  }
  // Cleared before the thread starts, or the thread would see the old end mark and leave at once.
  m_watchEnd = false;
  try {
    m_watcher = std::thread(&CSCSI::WatchUnits, this);
  } catch (const std::system_error&) {
    // Without a watcher each unit's request goes to the transport's threads
    // and the unit's thread watches it while it waits.
    return;
  }
  // Set once the thread exists. ExecuteUnitCdb relies on it when it runs a request on the unit's
  // own thread, where nothing but the watcher could take it back.
  m_watching = true;
}

void CSCSI::QueueWatchStop() {
  // Cleared first, so that requests from here on take the way that watches itself.
  m_watching = false;
  if (!m_watcher.joinable()) return;
  m_watchEnd = true;
  // Wakes the watcher, so that the join need not wait out its current interval.
  if (m_queueEvent != nullptr) SetEvent(m_queueEvent);
  m_watcher.join();
}

// The queue event: the producer waits on a full ring while another unit has
// run dry, or the end of the run waits for a unit. The queue answers whether
// that still holds (an event that comes late is ignored) and how far a
// unit's block lies ahead of the producer. A unit that stands near the
// producer only by its place in the ring answers its request within moments;
// the one that stopped answering does not, and only that one leaves.
void CSCSI::WatchUnits() {
  // What the watcher remembers of a unit between looks: the request it suspects, by serial, and
  // whether that request has been seen near the producer.
  struct Suspect {
    ULONGLONG serial = 0;
    bool near = false;
  };
  std::vector<Suspect> suspects(m_unitCount);
  std::vector<UnitRequest> watches(m_unitCount);
  DWORD wait = kWatchMs;
  while (!m_watchEnd) {
    WaitForSingleObject(m_queueEvent, wait);
    wait = kWatchMs;
    if (m_watchEnd || m_queueRun == nullptr) continue;
    for (DWORD u = 0; u < m_unitCount; ++u) {
      // Each record is copied under its lock and judged afterwards, so no unit's lock is held
      // while the queue is asked for distances.
      std::lock_guard<std::mutex> lock(m_watch[u].lock);
      watches[u] = m_watch[u].request;
    }
    const DWORD now = GetTickCount();
    for (DWORD u = 0; u < m_unitCount; ++u) {
      const UnitRequest& watch = watches[u];
      Suspect& suspect = suspects[u];
      // Suspicion belongs to one request. A request seen at distance 3 stays suspect if it is
      // later found at 8, while a new request first seen at 8 starts without suspicion.
      if (!watch.running || watch.takenOut || suspect.serial != watch.serial) suspect.near = false;
      if (!watch.running || watch.takenOut) continue;
      const DWORD ahead = m_queueRun->StalledDistance(watch.position);
      if (ahead == 0) {
        suspect.near = false;
        continue;
      }
      // Not the unit the producer waits for.
      if (!suspect.near && ahead > kLagDistance) continue;
      suspect.near = true;
      suspect.serial = watch.serial;
      const DWORD running = now - watch.start;
      if (running < m_stallGraceMs) {
        // Shortens the next wait to the moment the earliest grace time ends: with 100 ms left for
        // a unit, the watcher looks again after 100 ms and not after 250.
        wait = std::min(wait, m_stallGraceMs - running);
        continue;
      }
      TakeOutUnit(u, watch.serial);
      suspect.near = false;
    }
  }
}

// Decides anew under the lock, because the request may have ended, or the next one begun, since
// the watcher made its copy. In that case the serial or the running mark differs and nothing
// happens.
void CSCSI::TakeOutUnit(DWORD unit, ULONGLONG serial) {
  {
    std::lock_guard<std::mutex> lock(m_watch[unit].lock);
    UnitRequest& watch = m_watch[unit].request;
    if (!watch.running || watch.takenOut || watch.serial != serial) return;
    watch.takenOut = true;
    // Lagging: the unit leaves the job; its request is taken back.
    ReclaimSlot(*watch.slot);
    SrbSetStatus(watch.slot->srb, SS_ERR);
    watch.slot->unitError = kCdxMsgCheckCondition;
  }
  // The sets change before the queue is told, so that the unit is no longer active when the queue
  // reacts.
  QueueDropUnit(unit);
  m_queueRun->UnitTakenOut(unit);
}

// Moves the unit from the active set to the dropped one in a single hold of the section, so no
// thread finds it in neither.
void CSCSI::QueueDropUnit(DWORD unit) {
  EnterCriticalSection(&m_section);
  m_active.DeactivateUnit(unit);
  m_dropped.ActivateUnit(unit);
  LeaveCriticalSection(&m_section);
}

void CSCSI::SyncUnitCache(DWORD unit) {
  EnterCriticalSection(&m_section);
  const BOOL addressed = m_active.IsUnitActive(unit) || m_dropped.IsUnitActive(unit);
  LeaveCriticalSection(&m_section);
  if (!addressed) return;
  CommandRecord command;
  InitCommandRecord(command);
  command.level = 4;
  // With this flag a failed flush is logged but counts as success, so the unit is not deactivated
  // for it.
  command.flags = kCmdAnyUnit;
  command.cdbLength = 10;
  command.cdb[0] = 0x35;
  // Bit 1 of this byte asks for an immediate answer: the drive reports back before the cache is
  // written out.
  command.cdb[1] = 2;
  ExecuteUnitCdb(command, unit, 0xFFFFFFFFu);
}

BOOL CSCSI::SimpleCommand(DWORD code, DWORD level, CCdxActiveCluster* active) {
  // Each row gives the operation code, byte 1 and byte 4 of a six-byte CDB. Rows 2 and 3 allow and
  // prevent removal, 8 ejects and 9 loads; 10 and 11 are these two with the immediate bit. Code 10
  // gives 1B 01 00 00 02 00.
  static const BYTE kCommands[12][3] = {{0x00, 0, 0}, {0x01, 0, 0}, {0x1E, 0, 0}, {0x1E, 0, 1},
                                        {0x16, 0, 0}, {0x17, 0, 0}, {0x1B, 0, 1}, {0x1B, 0, 0},
                                        {0x1B, 0, 2}, {0x1B, 0, 3}, {0x1B, 1, 2}, {0x1B, 1, 3}};
  if (code >= 12) return FALSE;
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.cdbLength = 6;
  command.cdb[0] = kCommands[code][0];
  command.cdb[1] = kCommands[code][1];
  command.cdb[4] = kCommands[code][2];
  return ExecuteCdb(command, active);
}

void CSCSI::BuildReadTocRecord(BYTE* buffer, DWORD level, DWORD length, CommandRecord& command, BOOL mmcForm,
                               BOOL full) {
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = length;
  command.cdbLength = 10;
  command.data = buffer;
  // Cleared first so that a reply shorter than asked for ends in zeros and not in old data.
  if (buffer != nullptr) std::memset(buffer, 0, length);
  command.cdb[0] = 0x43;
  Put16(command.cdb + 7, length);
  // The full TOC is format 2. The MMC form has it in byte 2, the older form in the top two bits of
  // byte 9, where 2 << 6 is 0x80.
  if (full) {
    if (mmcForm) command.cdb[2] = 2;
    else command.cdb[9] = 0x80;
  }
}

void CSCSI::LogCommand(DWORD unit, UINT message, const RequestSlot& slot, DWORD level, DWORD type) {
  const SRB_ExecSCSICmd& srb = slot.srb;
  // Lengths other than 6 and 10 are shown as 12 bytes. A failed unit test without a medium reads
  // "CDB: 000000000000, Status: 040002, Sense: 023a00": the request, host and target status, then
  // sense key, ASC and ASCQ.
  const int n = srb.SRB_CDBLen == 6 ? 6 : srb.SRB_CDBLen == 10 ? 10 : 12;
  CString line = "CDB: ";
  for (int i = 0; i < n; ++i) {
    CString byte;
    byte.Format("%02lx", static_cast<unsigned long>(srb.CDBByte[i]));
    line += byte;
  }
  CString status;
  status.Format(", Status: %02lx%02lx%02lx", static_cast<unsigned long>(SrbStatus(srb)),
                static_cast<unsigned long>(srb.SRB_HaStat), static_cast<unsigned long>(srb.SRB_TargStat));
  line += status;
  if (srb.SRB_TargStat == STATUS_CHKCOND) {
    CString sense;
    sense.Format(", Sense: %02lx%02lx%02lx", static_cast<unsigned long>(srb.SenseArea[2]),
                 static_cast<unsigned long>(srb.SenseArea[12]), static_cast<unsigned long>(srb.SenseArea[13]));
    line += sense;
  }
  CString text;
  if (!CdxLoadString(text, message) || text.IsEmpty()) CdxLoadString(text, kCdxMsgNoText);
  SetDriveError(static_cast<LONG>(unit), type, level, message, kCdxMsgCommandFormat, static_cast<LPCSTR>(line),
                static_cast<LPCSTR>(text));
}

// ---- CGenericDrive ------------------------------------------------------------------------

CGenericDrive::CGenericDrive(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer,
                             CCdxLog* log, HANDLE abortEvent)
    : CSCSI(manager, indexes, unitCount, blocksPerTransfer, log, abortEvent), m_senseActions(SenseActionTable) {
  // The common record starts as a copy of the first unit's and takes in the others one by one
  // through Minimum, so that decisions for the whole cluster can use a single record.
  m_common = m_units[0];
  for (DWORD u = 1; u < m_unitCount; ++u) m_common.Minimum(m_units[u]);
}

CGenericDrive::~CGenericDrive() = default;

// Replies begin with a big-endian length that does not count itself. A two-byte field of 00 2E
// claims 46 + 2 = 48 bytes: with 64 received the answer is 48, with 32 it is 32. The 64-bit sum
// keeps a four-byte field of 0xFFFFFFFF from wrapping to a small length.
DWORD CGenericDrive::ReplyLength(const BYTE* reply, DWORD fieldBytes, DWORD received) {
  if (received < fieldBytes) return received;
  DWORD claimed = 0;
  for (DWORD i = 0; i < fieldBytes; ++i) claimed = (claimed << 8) | reply[i];
  const ULONGLONG total = static_cast<ULONGLONG>(claimed) + fieldBytes;
  return total > received ? received : static_cast<DWORD>(total);
}

namespace {
// Starts a command that reads data. A null buffer sends each unit's reply to that unit's own
// buffer; the caller still fills in the CDB.
CommandRecord DataIn(BYTE* buffer, DWORD length, DWORD cdbLength, DWORD level) {
  CommandRecord command;
  CSCSI::InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = length;
  command.cdbLength = cdbLength;
  command.data = buffer;
  return command;
}
}  // namespace

BOOL CGenericDrive::Read10(DWORD address, BYTE* buffer, DWORD blocks, DWORD level, BOOL anyUnit) {
  CommandRecord command = DataIn(buffer, blocks * 2048, 10, level);
  if (anyUnit) command.flags |= kCmdAnyUnit;
  command.cdb[0] = 0x28;
  // Addresses here count from the start of the first pregap, 150 blocks before the drive's block
  // 0. Address 150 becomes 0, and address 0 wraps to 0xFFFFFF6A, which is -150 as a 32-bit value.
  Put32(command.cdb + 2, address - 150);
  Put16(command.cdb + 7, blocks);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::SetStreaming(DWORD start, DWORD end, LONG readSpeed, LONG writeSpeed, DWORD level) {
  // Speeds are DVD factors: 80 or more (and -1) mean the drive's maximum.
  const DWORD type = m_medium.GetMediumType();
  const bool plus = type == 0x300010 || type == 0x308010 || type == 0x3A0010;
  // Works in tenths so that factor 3 can stand for 2.4 on the media tested above: 24 * 1385 / 10 +
  // 138 = 3,462 kB. Factor 16 gives 22,298, and factor 0 stays 0 without the addition.
  auto rate = [&](LONG factor) -> DWORD {
    if (factor < 0 || factor >= 80) return 0xFFFFFFFFu;
    const DWORD tenths = (factor == 3 && plus) ? 24 : static_cast<DWORD>(factor) * 10;
    const DWORD kb = tenths * 1385 / 10;
    return kb != 0 ? kb + 138 : 0;
  };
  BYTE descriptor[28] = {};
  // Addresses below 150 and the mark 0xFFFFFFFF pass unchanged; others lose the pregap, so 1,000
  // becomes 850.
  const DWORD first = (start >= 150 && start != 0xFFFFFFFFu) ? start - 150 : start;
  const DWORD last = (end >= 150 && end != 0xFFFFFFFFu) ? end - 150 : end;
  Put32(descriptor + 4, first);
  Put32(descriptor + 8, last);
  Put32(descriptor + 12, rate(readSpeed));
  // The sizes are given per 1,000 ms, which makes the rates kilobytes per second.
  Put32(descriptor + 16, 1000);
  Put32(descriptor + 20, rate(writeSpeed));
  Put32(descriptor + 24, 1000);
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = sizeof(descriptor);
  command.data = descriptor;
  command.cdbLength = 12;
  command.cdb[0] = 0xB6;
  Put16(command.cdb + 9, sizeof(descriptor));
  return ExecuteCdb(command);
}

BOOL CGenericDrive::ReadDvdStructure(BYTE* buffer, DWORD length, DWORD format, DWORD layer, DWORD level) {
  CommandRecord command = DataIn(buffer, length, 12, level);
  command.cdb[0] = 0xAD;
  command.cdb[6] = static_cast<BYTE>(layer);
  command.cdb[7] = static_cast<BYTE>(format);
  Put16(command.cdb + 8, length);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::SendDvdStructure(BYTE* buffer, DWORD length, DWORD format, DWORD level) {
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = length;
  command.data = buffer;
  command.cdbLength = 12;
  command.cdb[0] = 0xBF;
  command.cdb[7] = static_cast<BYTE>(format);
  Put16(command.cdb + 8, length);
  return ExecuteCdb(command);
}

// Gathers one answer for the cluster: the smallest layer 0 capacity and the largest jump address
// of the active units that replied. The return value speaks for the capacity read alone; the jump
// address has a fallback of its own.
BOOL CGenericDrive::ReadLayerBoundary(DWORD& jump, DWORD& layer0, BOOL& initialised, DWORD level) {
  BOOL read = FALSE;
  // The highest value lets the first reply win the comparison; it remains when no unit answers.
  layer0 = 0xFFFFFFFFu;
  initialised = FALSE;
  if (ReadDvdStructure(nullptr, 12, 0x20, 0, level)) {
    for (DWORD u = 0; u < m_unitCount; ++u) {
      if (!m_active.IsUnitActive(u) || UnitError(u) != 0) continue;
      const BYTE* r = UnitData(u);
      const DWORD capacity = CdxGet4BytesValue(r + 8);
      if (capacity < layer0) layer0 = capacity;
      initialised = (r[4] & 0x80) ? TRUE : FALSE;
      read = TRUE;
    }
  }
  jump = 0;
  if (ReadTrackInformation(nullptr, 40, 1, 0xFF, level)) {
    for (DWORD u = 0; u < m_unitCount; ++u)
      if (m_active.IsUnitActive(u) && UnitError(u) == 0) jump = std::max(jump, CdxGet4BytesValue(UnitData(u) + 36));
  } else {
    // If the track information cannot be read, the jump address is assumed to be 0x40000, or
    // 262,144.
    jump = 0x40000;
  }
  return read;
}

BOOL CGenericDrive::SetLayerBoundary(DWORD capacity, DWORD level) {
  BYTE data[12] = {};
  // The length field does not count its own two bytes: 12 - 2 = 10. The capacity stands at offset
  // 8, where ReadLayerBoundary finds it in a reply.
  Put16(data, 10);
  Put32(data + 8, capacity);
  return SendDvdStructure(data, sizeof(data), 0x20, level);
}

BOOL CGenericDrive::GetConfiguration(BYTE* buffer, DWORD length, DWORD startingFeature, DWORD rt, DWORD level) {
  CommandRecord command = DataIn(buffer, length, 10, level);
  command.cdb[0] = 0x46;
  // The mask keeps a larger value from reaching the other bits of this byte.
  command.cdb[1] = static_cast<BYTE>(rt & 3);
  Put16(command.cdb + 2, startingFeature);
  Put16(command.cdb + 7, length);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::SetVendorPage30Option(DWORD option, BOOL on, DWORD level) {
  if (option > 1) return FALSE;
  BYTE sensed[64] = {};
  CommandRecord sense = DataIn(sensed, sizeof(sensed), 10, level);
  sense.cdb[0] = 0x5A;
  sense.cdb[2] = 0x30;
  Put16(sense.cdb + 7, sizeof(sensed));
  if (!ExecuteCdb(sense)) return FALSE;
  // The page follows the eight-byte mode parameter header, which stays zero in the block sent
  // back. Header and 16 page bytes fill the 24 bytes of data.
  BYTE* page = sensed + 8;
  BYTE data[24] = {};
  std::memcpy(data + 8, page, 16);
  // Written afresh because the sensed byte may carry the flag for a page that can be saved, which
  // is reserved in a select.
  data[8] = 0x30;
  data[9] = 14;
  if (option == 0) {
    if (!(page[2] & 0x01)) return FALSE;
    data[10] = static_cast<BYTE>(on ? (page[2] | 0x01) : (page[2] & ~0x01));
  } else {
    if (!(page[2] & 0x20)) return FALSE;
    data[10] = static_cast<BYTE>(on ? (page[2] & ~0x20) : (page[2] | 0x20));
  }
  CommandRecord select;
  InitCommandRecord(select);
  select.level = level;
  select.direction = kDirOut;
  select.length = sizeof(data);
  select.data = data;
  select.cdbLength = 10;
  select.cdb[0] = 0x55;
  // The page format bit tells the drive that the data is laid out as mode pages.
  select.cdb[1] = 0x10;
  Put16(select.cdb + 7, sizeof(data));
  return ExecuteCdb(select);
}

BOOL CGenericDrive::ReadCapacity(BYTE* buffer, BOOL formatCapacities, DWORD level) {
  CommandRecord command = DataIn(buffer, formatCapacities ? 64 : 8, formatCapacities ? 10 : 10, level);
  if (formatCapacities) {
    command.cdb[0] = 0x23;
    Put16(command.cdb + 7, 64);
  } else {
    // This command has no length field in its CDB; the reply has a fixed eight bytes. A caller's
    // buffer must hold 8 bytes for this form and 64 for the other.
    command.cdb[0] = 0x25;
  }
  return ExecuteCdb(command);
}

BOOL CGenericDrive::ReadDiscInformation(BYTE* buffer, DWORD level) {
  CommandRecord command = DataIn(buffer, 32, 10, level);
  command.cdb[0] = 0x51;
  Put16(command.cdb + 7, 32);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::ReadTrackInformation(BYTE* buffer, DWORD length, DWORD addressType, DWORD address, DWORD level) {
  CommandRecord command = DataIn(buffer, length, 10, level);
  command.cdb[0] = 0x52;
  command.cdb[1] = static_cast<BYTE>(addressType & 3);
  Put32(command.cdb + 2, address);
  Put16(command.cdb + 7, length);
  return ExecuteCdb(command);
}

// Here count is the number of repeats left and is counted down in the caller's variable: a count
// of 3 allows four tries with one-second pauses between them. Modes 1 and 33 ask for disc
// information, 2 and 34 test the unit, others do both. Modes 0, 1 and 2 ignore an abort request.
BOOL CGenericDrive::WaitMedium(DWORD& count, DWORD mode, DWORD level) {
  for (;;) {
    if (!m_active.IsAnyUnitActive()) return FALSE;
    if (mode != 0 && mode != 1 && mode != 2 && AbortRequested()) return FALSE;
    const DWORD logLevel = count != 0 ? level : 0;
    BOOL ok;
    if (mode == 1 || mode == 33) ok = ReadDiscInformation(nullptr, logLevel);
    else if (mode == 2 || mode == 34) ok = SimpleCommand(0, logLevel);
    else ok = SimpleCommand(0, logLevel) && ReadDiscInformation(nullptr, logLevel);
    if (ok) return TRUE;
    if (count == 0) return FALSE;
    --count;
    Sleep(1000);
  }
}

BOOL CGenericDrive::ReadAtip(BYTE* buffer, DWORD size, DWORD level) {
  // A size of 0 stands for 28 bytes, so a buffer passed with it must hold that many.
  CommandRecord command = DataIn(buffer, size == 0 ? 28 : size, 10, level);
  command.cdb[0] = 0x43;
  command.cdb[2] = 4;
  Put16(command.cdb + 7, command.length);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) {
  CommandRecord command;
  BuildReadTocRecord(buffer, level, length, command, FALSE, full);
  return ExecuteCdb(command);
}

BOOL CGenericDrive::ReadCdText(BYTE* buffer, DWORD& length, DWORD level) {
  // The shortest useful reply is a four-byte header and one pack of 18 bytes, 22 in all.
  if (length <= 21) return FALSE;
  CommandRecord command = DataIn(buffer, length, 10, level);
  command.cdb[0] = 0x43;
  command.cdb[2] = 5;
  Put16(command.cdb + 7, length);
  if (buffer != nullptr) std::memset(buffer, 0, length);
  if (!ExecuteCdb(command)) return FALSE;
  BYTE* reply = buffer != nullptr ? buffer : UnitData(0);
  const DWORD received = ReplyLength(reply, 2, length);
  // The drive answered but has no text to give: the call succeeds with length 0, which callers
  // must tell apart from a failure.
  if (received < 20) {
    length = 0;
    return TRUE;
  }
  // Leftover bytes that make no whole pack are dropped. With 40 bytes received, 36 follow the
  // header and make two packs.
  const DWORD packs = (received - 4) / 18;
  // The packs move over the header so that the caller finds the first one at the start. Source and
  // target overlap, which memcpy would not allow.
  std::memmove(reply, reply + 4, packs * 18);
  length = packs * 18;
  return TRUE;
}

BOOL CGenericDrive::ReadCdTextLogged(BYTE* buffer, DWORD& length) {
  // Level 0 is passed for the command's own errors; the failure is then reported by a message
  // about CD-Text.
  if (ReadCdText(buffer, length, 0)) return TRUE;
  SetDriveError(-1, 1, 5, kCdxMsgCdTextFailed, 0xFFFFFFFFu);
  return FALSE;
}

BOOL CGenericDrive::PerformanceSpeedList(BOOL dvd, CDWordArray& factors, DWORD level) {
  // Holds the eight-byte header and the 32 descriptors of 16 bytes asked for below: 8 + 32 * 16 =
  // 520.
  BYTE reply[520] = {};
  CommandRecord command = DataIn(reply, sizeof(reply), 12, level);
  command.cdb[0] = 0xAC;
  command.cdb[9] = 32;
  command.cdb[10] = 3;
  // Emptied before the command, so a failure does not leave an old list behind.
  factors.RemoveAll();
  if (!ExecuteCdb(command)) return FALSE;
  const DWORD received = ReplyLength(reply, 4, sizeof(reply));
  // With 40 bytes received, (40 - 8) / 16 gives two descriptors; a reply of the header alone gives
  // none.
  const DWORD descriptors = received > 8 ? (received - 8) / 16 : 0;
  for (DWORD i = descriptors; i-- > 0;) {
    const DWORD factor = CdxKBSecToSpeed(CdxGet4BytesValue(reply + 8 + i * 16 + 12), dvd);
    if (factor < 1 || factor > 79) continue;
    // Insertion keeps the list ascending and free of duplicates: speeds 4, 8 and 4 leave 4 and 8.
    // Several rates can round to one factor, so repeats are to be expected.
    INT_PTR at = 0;
    while (at < factors.GetSize() && factors[at] < factor) ++at;
    if (at < factors.GetSize() && factors[at] == factor) continue;
    factors.InsertAt(at, factor);
  }
  return factors.GetSize() > 0 ? TRUE : FALSE;
}

// Tests the units until all active ones are ready, the time is used up or an abort is asked for;
// -1 waits without a limit. With logFailure the test is repeated at the end at level 3, since the
// tries in the loop use level 0.
BOOL CGenericDrive::WaitReady(LONG timeoutMs, BOOL logFailure, BOOL* mounted) {
  BOOL ready = SimpleCommand(0, 0);
  LONG remaining = timeoutMs;
  while (!ready && (timeoutMs == -1 || remaining > 0)) {
    // The last pause is cut to what is left: 1,000 ms are spent as 333, 333, 333 and 1.
    const DWORD pause = timeoutMs == -1 ? 333 : static_cast<DWORD>(std::min<LONG>(remaining, 333));
    Sleep(pause);
    if (timeoutMs != -1) remaining -= static_cast<LONG>(pause);
    if (!(m_common.m_Flags & 0x200)) {
      bool hopeless = false;
      for (DWORD u = 0; u < m_unitCount; ++u) {
        if (!m_active.IsUnitActive(u)) continue;
        const DWORD error = UnitError(u);
        const BYTE asc = Slot(u).srb.SenseArea[12], ascq = Slot(u).srb.SenseArea[13];
        if (error == 0) continue;
        const bool changed = asc == 0x28;
        const bool becoming = asc == 0x04 && ascq == 0x01;
        // Waiting helps after a medium change (ASC 0x28) and while a drive becomes ready (0x04
        // with 0x01). Another error on a single active unit, such as a missing medium, ends the
        // wait for the whole cluster.
        if (!changed && !becoming) hopeless = true;
      }
      if (hopeless) break;
    }
    if (AbortRequested()) break;
    ready = SimpleCommand(0, 0);
  }
  if (!ready && logFailure) SimpleCommand(0, 3);
  if (mounted != nullptr) *mounted = m_mounted;
  return ready;
}

BOOL CGenericDrive::MediumLoad(DWORD flags) {
  // Removal is allowed first, as a locked drive may refuse to move its tray.
  SimpleCommand(2, 0);
  // In flags, 4 picks the immediate form of the command and 2 lowers its level from 3 to 0. Drives
  // that fail this test get no load command; for them flag 1 lets the user be asked, if the unit
  // is not ready and there is a log to ask through.
  if ((m_common.m_Flags & 0xF0u) >= 0x30u) return SimpleCommand((flags & 4) ? 11 : 9, (flags & 2) ? 0 : 3);
  if ((flags & 1) && !SimpleCommand(0, 0) && m_log != nullptr)
    return m_log->MessageBoxQEL(MB_OKCANCEL | MB_ICONQUESTION, kCdxMsgLoadAsk) == IDOK ? TRUE : FALSE;
  return TRUE;
}

BOOL CGenericDrive::MediumUnload(DWORD flags, CCdxActiveCluster* active) {
  SimpleCommand(2, 0, active);
  // The flags mean the same as in MediumLoad, with the eject codes 10 and 8. When no command is
  // sent, the user is asked without testing the drive first.
  if (!(m_common.m_Flags & 0x100u)) return SimpleCommand((flags & 4) ? 10 : 8, (flags & 2) ? 0 : 3, active);
  if ((flags & 1) && m_log != nullptr)
    return m_log->MessageBoxQEL(MB_OKCANCEL | MB_ICONQUESTION, kCdxMsgEjectAsk) == IDOK ? TRUE : FALSE;
  return TRUE;
}

BOOL CGenericDrive::UnitInfoGet(LONG unit, CCdxDeviceInfo& record, BOOL refresh) {
  if (refresh) {
    if (unit >= 0 && static_cast<DWORD>(unit) < m_unitCount) {
      ClassifyDrive(m_log, m_units[static_cast<size_t>(unit)], nullptr);
    } else {
      for (DWORD u = 0; u < m_unitCount; ++u) ClassifyDrive(m_log, m_units[u], nullptr);
      // Built again from the first unit, since taking the new records into the old common one
      // could keep values that no longer hold.
      m_common = m_units[0];
      for (DWORD u = 1; u < m_unitCount; ++u) m_common.Minimum(m_units[u]);
    }
  }
  // A unit outside the range, such as -1, gets the common record of the cluster.
  record = (unit >= 0 && static_cast<DWORD>(unit) < m_unitCount) ? m_units[static_cast<size_t>(unit)] : m_common;
  return TRUE;
}

// The process-wide transport: start and stop, the four entries, and the
// execute requests that complete on transport threads.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "aspi/aspi.h"
#include "aspi/backend.h"
#include "aspi/transport_here.h"
#include "win32/sync.h"

namespace {

struct Adapter {
  aspi::Backend* backend;
  int index;
};

// Guarded by `lock`; never destroyed, so transport threads that are still
// running at process exit find it intact.
struct TransportState {
  std::shared_mutex lock;
  LONG useCount = 0;
  SCdxTransportEntries entries{};
  BOOL filtering = FALSE;
  BOOL aspiUsed = FALSE;
  std::vector<std::unique_ptr<aspi::Backend>> backends;
  std::vector<Adapter> adapters;
  // Time-outs in half seconds by (adapter, target, LUN); 255 = every one.
  std::map<DWORD, DWORD> timeouts;
};
TransportState& State() {
  static TransportState* state = new TransportState;
  return *state;
}

// Execute requests the transport still owns.
struct InFlight {
  bool aborted = false;
  std::condition_variable wake;
};
// Requests in flight, in tables chosen by the event a request signals (or
// by the request when it signals none): requests that share an event share
// a table, whose lock orders one's reset of the event against another's
// set; units with events of their own do not meet on one lock.
struct FlightTable {
  std::mutex lock;
  std::map<void*, std::shared_ptr<InFlight>> flights;
};
FlightTable& FlightsOf(const SRB_ExecSCSICmd* srb) {
  constexpr size_t kTables = 64;
  static auto* tables = new FlightTable[kTables];
  const void* key = ((srb->SRB_Flags & SRB_EVENT_NOTIFY) && srb->SRB_PostProc != nullptr) ? srb->SRB_PostProc : srb;
  const uint64_t hash = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
  return tables[(hash >> 58) % kTables];
}

// Transport threads: a pool that grows when every thread is busy.
class Workers {
 public:
  void Post(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_jobs.push_back(std::move(job));
    // An idle thread that was woken but has not yet taken its job still
    // counts as idle: every queued job needs an idle thread of its own, or
    // a job could wait behind one that runs for a long time.
    if (m_jobs.size() > static_cast<size_t>(m_idle)) {
      std::thread([this] { Run(); }).detach();
    } else {
      m_ready.notify_one();
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      while (m_jobs.empty()) {
        ++m_idle;
        m_ready.wait(lock);
        --m_idle;
      }
      auto job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  int m_idle = 0;
};
Workers& Pool() {
  static auto* pool = new Workers;
  return *pool;
}

// One transport thread of a unit's own. A unit has one request at a time
// in the common case (a writer's thread sends, waits, sends the next): it
// goes to the unit's thread, which shares its lock with no other unit, so
// units writing at once do not queue on one lock and one wake-up. A request
// sent while the unit's thread still runs an earlier one (another thread's
// command, or a request the unit keeps unanswered) goes to the pool, so it
// starts at once as before.
class Lane {
 public:
  bool TryPost(std::function<void()>& job) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_busy) return false;
      if (!m_started) {
        try {
          std::thread([this] { Run(); }).detach();
        } catch (const std::system_error&) {
          return false;
        }
        m_started = true;
      }
      m_busy = true;
      m_job = std::move(job);
    }
    // Woken after the lock is free, so the thread does not wake only to
    // wait for it.
    m_ready.notify_one();
    return true;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_ready.wait(lock, [this] { return static_cast<bool>(m_job); });
      std::function<void()> job = std::move(m_job);
      m_job = nullptr;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      m_busy = false;
    }
  }
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::function<void()> m_job;
  bool m_busy = false;
  bool m_started = false;
};

// The lanes of every (adapter, target, LUN), made when first used and kept
// for the life of the process (their threads may outlive a transport stop).
// Looked up without a lock once made.
class Lanes {
 public:
  Lane& Of(BYTE ha, BYTE target, BYTE lun) {
    const size_t unit = (static_cast<size_t>(target) << 3) | (lun & 7);
    Units* units = m_adapters[ha].load(std::memory_order_acquire);
    Lane* lane = units != nullptr ? units->lanes[unit].load(std::memory_order_acquire) : nullptr;
    if (lane != nullptr) return *lane;
    std::lock_guard<std::mutex> lock(m_lock);
    units = m_adapters[ha].load(std::memory_order_relaxed);
    if (units == nullptr) {
      units = new Units;
      m_adapters[ha].store(units, std::memory_order_release);
    }
    lane = units->lanes[unit].load(std::memory_order_relaxed);
    if (lane == nullptr) {
      lane = new Lane;
      units->lanes[unit].store(lane, std::memory_order_release);
    }
    return *lane;
  }

 private:
  struct Units {
    std::atomic<Lane*> lanes[256 * 8] = {};
  };
  std::mutex m_lock;
  std::atomic<Units*> m_adapters[256] = {};
};
Lanes& UnitLanes() {
  static auto* lanes = new Lanes;
  return *lanes;
}

DWORD TimeoutKey(BYTE ha, BYTE target, BYTE lun) {
  return (static_cast<DWORD>(ha) << 16) | (static_cast<DWORD>(target) << 8) | lun;
}

// The time-out of a unit's requests; the caller holds the state's lock.
DWORD TimeoutMsOf(const TransportState& s, BYTE hostAdapter, BYTE target, BYTE lun) {
  if (s.timeouts.empty()) return 1800000;
  // The most specific setting wins.
  const DWORD keys[] = {TimeoutKey(hostAdapter, target, lun), TimeoutKey(hostAdapter, target, 255),
                        TimeoutKey(hostAdapter, 255, 255), TimeoutKey(255, 255, 255)};
  for (DWORD key : keys) {
    auto found = s.timeouts.find(key);
    if (found != s.timeouts.end()) return found->second * 500;
  }
  return 1800000;
}

bool FindAdapter(BYTE ha, Adapter& adapter) {
  TransportState& s = State();
  std::shared_lock<std::shared_mutex> lock(s.lock);
  if (ha >= s.adapters.size()) return false;
  adapter = s.adapters[ha];
  return true;
}

DWORD SupportInfo() {
  TransportState& s = State();
  std::shared_lock<std::shared_mutex> lock(s.lock);
  const DWORD count = static_cast<DWORD>(s.adapters.size() > 255 ? 255 : s.adapters.size());
  return (static_cast<DWORD>(count == 0 ? SS_NO_ADAPTERS : SS_COMP) << 8) | count;
}

// Checks an execute request and fills the back end's request from it, all
// but its data; SS_PENDING when it can be run, else the status it ends with.
BYTE ReadRequest(SRB_ExecSCSICmd* srb, Adapter& adapter, aspi::ExecRequest& request) {
  DWORD timeoutMs = 0;
  {
    // The adapter and the time-out under one look at the state: every
    // request of every unit passes here.
    TransportState& s = State();
    std::shared_lock<std::shared_mutex> lock(s.lock);
    if (srb->SRB_HaId >= s.adapters.size()) return srb->SRB_Status = SS_INVALID_HA;
    adapter = s.adapters[srb->SRB_HaId];
    timeoutMs = TimeoutMsOf(s, srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
  }
  if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16) return srb->SRB_Status = SS_INVALID_SRB;
  if (srb->SRB_BufLen != 0 && srb->SRB_BufPointer == nullptr && (srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)))
    return srb->SRB_Status = SS_INVALID_SRB;
  srb->SRB_HaStat = HASTAT_OK;
  srb->SRB_TargStat = STATUS_GOOD;
  std::memset(srb->SenseArea, 0, sizeof(srb->SenseArea));
  request.target = srb->SRB_Target;
  request.lun = srb->SRB_Lun;
  std::memcpy(request.cdb, srb->CDBByte, 16);
  request.cdbLength = srb->SRB_CDBLen;
  request.direction = (srb->SRB_Flags & SRB_DIR_IN) ? 1 : (srb->SRB_Flags & SRB_DIR_OUT) ? 2 : 0;
  request.length = request.direction != 0 ? srb->SRB_BufLen : 0;
  request.timeoutMs = timeoutMs;
  return SS_PENDING;
}

// What a request answers, once the back end has run it.
struct Answer {
  SRB_ExecSCSICmd* srb;
  FlightTable* table;
  std::shared_ptr<InFlight> flight;
  BYTE senseLength;
  HANDLE event;
  bool notify;
};

// Enters the request into its flight table: from here on an abort finds it.
Answer Enter(SRB_ExecSCSICmd* srb) {
  Answer answer{srb, &FlightsOf(srb), std::make_shared<InFlight>(), 0, nullptr, false};
  answer.senseLength = srb->SRB_SenseLen > kAspiSenseLength ? kAspiSenseLength : srb->SRB_SenseLen;
  answer.event = static_cast<HANDLE>(srb->SRB_PostProc);
  answer.notify = (srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0 && answer.event != nullptr;
  std::lock_guard<std::mutex> lock(answer.table->lock);
  SrbSetStatus(*srb, SS_PENDING);
  answer.table->flights[srb] = answer.flight;
  // A caller resets the event before it sends; an earlier request on the
  // same event whose status the caller already saw may still be about to
  // set it. Completions set their event under this lock, so resetting it
  // here drops such a late signal, and the caller's wait ends only with
  // this request.
  if (answer.notify) ResetEvent(answer.event);
  return answer;
}

// Runs the request on the calling thread and answers it, unless it was
// aborted meanwhile (or sent again, which replaced it).
void RunAndAnswer(const Adapter& adapter, const aspi::ExecRequest& request, const Answer& answer) {
  aspi::ExecResult result = adapter.backend->Execute(adapter.index, request);
  InFlight& flight = *answer.flight;
  SRB_ExecSCSICmd* srb = answer.srb;
  std::unique_lock<std::mutex> lock(answer.table->lock);
  if (result.neverCompletes) {
    // The unit keeps the command: it ends when the time-out passes, as the
    // kernel ends an SG_IO request, or when it is aborted.
    const bool endless = request.timeoutMs == 0 || request.timeoutMs == 0xFFFFFFFFu;
    auto aborted = [&] { return flight.aborted; };
    if (endless) flight.wake.wait(lock, aborted);
    else flight.wake.wait_for(lock, std::chrono::milliseconds(request.timeoutMs), aborted);
    result.outcome = {SS_ERR, HASTAT_COMMAND_TIMEOUT, STATUS_GOOD};
  }
  if (flight.aborted) return;
  auto found = answer.table->flights.find(srb);
  if (found == answer.table->flights.end() || found->second != answer.flight) return;
  if (request.direction == 1 && request.length != 0) std::memcpy(srb->SRB_BufPointer, request.data, request.length);
  std::memcpy(srb->SenseArea, result.sense, answer.senseLength);
  srb->SRB_HaStat = result.outcome.haStat;
  srb->SRB_TargStat = result.outcome.targStat;
  // Last: a caller that sees the final status without waiting for the
  // event finds the data and sense bytes in place.
  SrbSetStatus(*srb, result.outcome.status);
  answer.table->flights.erase(found);
  if (answer.notify) SetEvent(answer.event);
}

BYTE SendExecute(SRB_ExecSCSICmd* srb) {
  Adapter adapter{};
  aspi::ExecRequest request;
  const BYTE status = ReadRequest(srb, adapter, request);
  if (status != SS_PENDING) return status;
  // The unit works on a buffer of the transport's own, so a request that is
  // aborted or outlives its caller's wait never writes into memory the caller
  // has moved on from.
  // Data out is copied over it whole; any other buffer starts as zeros, so
  // bytes a unit leaves unwritten reach the caller as zeros.
  std::shared_ptr<BYTE[]> buffer(request.direction == 2 ? new BYTE[request.length] : new BYTE[request.length]());
  if (request.direction == 2 && request.length != 0) std::memcpy(buffer.get(), srb->SRB_BufPointer, request.length);
  const Answer answer = Enter(srb);
  std::function<void()> job = [=]() mutable {
    request.data = buffer.get();
    RunAndAnswer(adapter, request, answer);
  };
  if (!UnitLanes().Of(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun).TryPost(job)) Pool().Post(std::move(job));
  return SS_PENDING;
}

BYTE SendAbort(SRB_Abort* abort) {
  if (abort->SRB_ToAbort == nullptr) return abort->SRB_Status = SS_ABORT_FAIL;
  auto* srb = static_cast<SRB_ExecSCSICmd*>(abort->SRB_ToAbort);
  FlightTable& table = FlightsOf(srb);
  std::lock_guard<std::mutex> lock(table.lock);
  auto found = table.flights.find(srb);
  if (found == table.flights.end()) return abort->SRB_Status = SS_ABORT_FAIL;
  found->second->aborted = true;
  found->second->wake.notify_all();
  table.flights.erase(found);
  SrbSetStatus(*srb, SS_ABORTED);
  if ((srb->SRB_Flags & SRB_EVENT_NOTIFY) && srb->SRB_PostProc != nullptr)
    SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
  return abort->SRB_Status = SS_COMP;
}

BYTE SendHold(SRB_Hold* hold) {
  TransportState& s = State();
  std::vector<Adapter> adapters;
  {
    std::lock_guard<std::shared_mutex> lock(s.lock);
    if (!s.filtering) return hold->SRB_Status = SS_INVALID_CMD;
    adapters = s.adapters;
  }
  const bool every = hold->SRB_HaId == 255;
  if (!every && hold->SRB_HaId >= adapters.size()) return hold->SRB_Status = SS_INVALID_HA;
  bool ok = true, any = false;
  for (size_t a = 0; a < adapters.size(); ++a) {
    if (!every && a != hold->SRB_HaId) continue;
    for (int target = 0; target < 256; ++target) {
      if (hold->SRB_Target != 255 && target != hold->SRB_Target) continue;
      for (int lun = 0; lun < 8; ++lun) {
        if (hold->SRB_Lun != 255 && lun != hold->SRB_Lun) continue;
        if (adapters[a].backend->DeviceType(adapters[a].index, target, lun) < 0) continue;
        any = true;
        ok = adapters[a].backend->Hold(adapters[a].index, target, lun, hold->SRB_Hold != 0) && ok;
      }
    }
  }
  return hold->SRB_Status = (ok && (any || every)) ? SS_COMP : SS_ERR;
}

DWORD Send(void* request) {
  auto* header = static_cast<SRB_Header*>(request);
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY: {
      auto* inquiry = static_cast<SRB_HAInquiry*>(request);
      Adapter adapter{};
      const DWORD info = SupportInfo();
      std::memset(reinterpret_cast<BYTE*>(inquiry) + sizeof(SRB_Header), 0, sizeof(*inquiry) - sizeof(SRB_Header));
      inquiry->HA_Count = static_cast<BYTE>(info & 0xFF);
      if (!FindAdapter(inquiry->SRB_HaId, adapter)) return inquiry->SRB_Status = SS_INVALID_HA;
      adapter.backend->AdapterInquiry(adapter.index, *inquiry);
      inquiry->HA_Count = static_cast<BYTE>(info & 0xFF);
      return inquiry->SRB_Status = SS_COMP;
    }
    case SC_GET_DEV_TYPE: {
      auto* dev = static_cast<SRB_GDEVBlock*>(request);
      Adapter adapter{};
      if (!FindAdapter(dev->SRB_HaId, adapter)) return dev->SRB_Status = SS_INVALID_HA;
      const int type = adapter.backend->DeviceType(adapter.index, dev->SRB_Target, dev->SRB_Lun);
      if (type < 0) return dev->SRB_Status = SS_NO_DEVICE;
      dev->SRB_DeviceType = static_cast<BYTE>(type);
      return dev->SRB_Status = SS_COMP;
    }
    case SC_EXEC_SCSI_CMD: return SendExecute(static_cast<SRB_ExecSCSICmd*>(request));
    case SC_ABORT_SRB: return SendAbort(static_cast<SRB_Abort*>(request));
    case SC_RESET_DEV: return header->SRB_Status = SS_COMP;
    case SC_GETSET_TIMEOUTS: {
      auto* t = static_cast<SRB_GetSetTimeouts*>(request);
      TransportState& s = State();
      std::lock_guard<std::shared_mutex> lock(s.lock);
      const DWORD key = TimeoutKey(t->SRB_HaId, t->SRB_Target, t->SRB_Lun);
      if (t->SRB_Flags & SRB_DIR_OUT) {
        s.timeouts[key] = t->SRB_Timeout;
      } else {
        auto found = s.timeouts.find(key);
        t->SRB_Timeout = found != s.timeouts.end() ? found->second : 0;
      }
      return t->SRB_Status = SS_COMP;
    }
    case SC_DRIVER_HOLD: return SendHold(static_cast<SRB_Hold*>(request));
    case SC_DRIVER_SUPPORT_INFO: {
      const DWORD info = SupportInfo();
      header->SRB_HaId = static_cast<BYTE>(info & 0xFF);
      return header->SRB_Status = static_cast<BYTE>(info >> 8);
    }
    default: return header->SRB_Status = SS_INVALID_CMD;
  }
}

// No buffer records exist on this system.
BOOL GetBuffer(void*) { return FALSE; }
BOOL FreeBuffer(void*) { return FALSE; }

}  // namespace

DWORD TransportInit(DWORD timeoutMs, BOOL aspiWanted, BOOL& filteringAvailable, BOOL& aspiUsed) {
  TransportState& s = State();
  DWORD result = 0;
  {
    std::lock_guard<std::shared_mutex> lock(s.lock);
    if (s.useCount++ != 0) {
      result = (s.entries.supportInfo != nullptr && s.entries.send != nullptr) ? 0 : kCdxMsgTransportIncomplete;
      filteringAvailable = s.filtering;
      aspiUsed = s.aspiUsed;
      return result;
    }
    s.backends.clear();
    s.adapters.clear();
    s.timeouts.clear();
    s.backends.push_back(aspi::MakeSgBackend("/sys/class/scsi_generic", "/dev"));
    const char* emulated = std::getenv("QEL_EMULATED_DRIVES");
    if (emulated != nullptr && *emulated != '\0') {
      // Only an absolute path names a description file.
      std::unique_ptr<aspi::Backend> backend = emulated[0] == '/' ? aspi::MakeEmulatedBackend(emulated) : nullptr;
      if (backend == nullptr) {
        s.backends.clear();
        filteringAvailable = aspiUsed = FALSE;
        return kCdxMsgTransportNotLoadable;
      }
      s.backends.push_back(std::move(backend));
    }
    for (auto& backend : s.backends)
      for (int i = 0; i < backend->AdapterCount(); ++i) s.adapters.push_back(Adapter{backend.get(), i});
    s.entries = SCdxTransportEntries{SupportInfo, Send, GetBuffer, FreeBuffer};
    s.filtering = aspiWanted ? FALSE : TRUE;
    s.aspiUsed = aspiWanted ? TRUE : FALSE;
    filteringAvailable = s.filtering;
    aspiUsed = s.aspiUsed;
  }
  TransportSetTimeout(timeoutMs / 1000, 255, 255, 255);
  return result;
}

DWORD TransportDeinit() {
  TransportState& s = State();
  std::lock_guard<std::shared_mutex> lock(s.lock);
  if (s.useCount <= 0) return 0;
  if (--s.useCount == 0) {
    // Held drives are given back as their nodes close: every target and LUN
    // a hold for all of them (255) may have taken. Back ends stay alive: a
    // transport thread may still be running a command on one of them.
    for (auto& backend : s.backends)
      for (int a = 0; a < backend->AdapterCount(); ++a)
        for (int t = 0; t < 256; ++t)
          for (int lun = 0; lun < 8; ++lun)
            if (backend->DeviceType(a, t, lun) >= 0) backend->Hold(a, t, lun, false);
    static auto* retired = new std::vector<std::unique_ptr<aspi::Backend>>;
    for (auto& backend : s.backends) retired->push_back(std::move(backend));
    s.backends.clear();
    s.adapters.clear();
    s.entries = SCdxTransportEntries{};
    s.filtering = s.aspiUsed = FALSE;
  }
  return 0;
}

const SCdxTransportEntries& TransportEntries() { return State().entries; }

LONG TransportUseCount() {
  TransportState& s = State();
  std::lock_guard<std::shared_mutex> lock(s.lock);
  return s.useCount;
}

BOOL TransportSetTimeout(DWORD seconds, BYTE hostAdapter, BYTE target, BYTE lun) {
  const SCdxTransportEntries entries = TransportEntries();
  if (entries.send == nullptr) return FALSE;
  SRB_GetSetTimeouts request{};
  request.SRB_Cmd = SC_GETSET_TIMEOUTS;
  request.SRB_HaId = hostAdapter;
  request.SRB_Flags = SRB_DIR_OUT;
  request.SRB_Target = target;
  request.SRB_Lun = lun;
  request.SRB_Timeout = seconds * 2;
  return entries.send(&request) == SS_COMP ? TRUE : FALSE;
}

BOOL TransportFilterDrive(BOOL hold, BYTE hostAdapter, BYTE target, BYTE lun) {
  const SCdxTransportEntries entries = TransportEntries();
  if (entries.send == nullptr) return FALSE;
  SRB_Hold request{};
  request.SRB_Cmd = SC_DRIVER_HOLD;
  request.SRB_HaId = hostAdapter;
  request.SRB_Flags = 0x10;
  request.SRB_Target = target;
  request.SRB_Lun = lun;
  request.SRB_Hold = hold ? 1 : 0;
  return entries.send(&request) == SS_COMP ? TRUE : FALSE;
}

std::string TransportDeviceNode(BYTE hostAdapter, BYTE target, BYTE lun) {
  Adapter adapter{};
  if (!FindAdapter(hostAdapter, adapter)) return {};
  return adapter.backend->DeviceNode(adapter.index, target, lun);
}

BYTE TransportRunHere(SRB_ExecSCSICmd* srb) {
  if (TransportEntries().send == nullptr) {
    SrbSetStatus(*srb, SS_NO_ASPI);
    return SS_NO_ASPI;
  }
  Adapter adapter{};
  aspi::ExecRequest request;
  const BYTE status = ReadRequest(srb, adapter, request);
  if (status != SS_PENDING) return status;
  // The caller stays here until the request has ended, so data out goes to
  // the unit from its own memory. Data in still lands in a buffer of the
  // transport's own first: a request aborted meanwhile writes nothing back.
  std::unique_ptr<BYTE[]> buffer;
  if (request.direction == 2) {
    request.data = srb->SRB_BufPointer;
  } else if (request.length != 0) {
    buffer.reset(new BYTE[request.length]());
    request.data = buffer.get();
  }
  const Answer answer = Enter(srb);
  RunAndAnswer(adapter, request, answer);
  return SrbStatus(*srb);
}

DWORD TransportTimeoutMs(BYTE hostAdapter, BYTE target, BYTE lun) {
  TransportState& s = State();
  std::shared_lock<std::shared_mutex> lock(s.lock);
  return TimeoutMsOf(s, hostAdapter, target, lun);
}

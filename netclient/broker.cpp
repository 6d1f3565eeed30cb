// The broker (host side) and the channels (client side).
//
// Machine-wide state lives in the named mapping "QELNet-Shared", opened when
// the library is loaded and held until it is unloaded. The broker's and the
// channels' events and blocks are named objects of the win32 layer, which
// are private to the user (mode 0600), so a broker serves its host's user
// only. No thread is ever killed: the broker, channel and worker threads end
// on the stop flag and the broker's end event; after the 5-s waits the stop
// shuts down the sockets of running exchanges so that their threads return.
#include "broker.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <set>
#include <thread>
#include <vector>

#include "exports.h"
#include "win32/named.h"
#include "win32/sync.h"
#include "win32/threads.h"

namespace netclient {

namespace {

// NetSharedState: 32-bit fields of the shared mapping.
enum SharedField { kHostPid = 0, kLastChannel = 1, kTransferring = 2, kStopFlag = 3, kOpenFailed = 4 };
constexpr DWORD kSharedBytes = 4096;
constexpr DWORD kWaitMs = 5000;
constexpr const char* kReadyBase = "QELNet-EServerReady";
constexpr const char* kRequestBase = "QELNet-EClientRequest";
constexpr const char* kResponseBase = "QELNet-EClientResponse";
constexpr const char* kReceiveBase = "QELNet-EClientReceive";
constexpr const char* kMappingBase = "QELNet-MClientComm";
enum EventIndex { kReady = 0, kRequest = 1, kResponse = 2, kReceive = 3 };

HANDLE g_sharedMapping = nullptr;
int32_t* g_shared = nullptr;
int32_t g_localShared[8];  // used only when the shared mapping cannot be had

int32_t LoadShared(SharedField f) { return __atomic_load_n(&g_shared[f], __ATOMIC_SEQ_CST); }
void StoreShared(SharedField f, int32_t v) { __atomic_store_n(&g_shared[f], v, __ATOMIC_SEQ_CST); }

std::string ObjectName(const char* base, int32_t n) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%d", base, n);
  return name;
}

void CloseEvents(HANDLE events[4]) {
  for (int i = 0; i < 4; ++i) {
    if (events[i] != nullptr) CloseHandle(events[i]);
    events[i] = nullptr;
  }
}

// NetCreateEvents: makes (create) or opens the four events of channel n.
// The broker's ready event is made signalled; a channel's is signalled by
// its thread once the thread serves the block, so that a client never finds
// a second ready signal while a request is still being handed back.
int32_t NetCreateEvents(int32_t n, bool create, HANDLE events[4]) {
  const char* bases[4] = {kReadyBase, kRequestBase, kResponseBase, kReceiveBase};
  for (int i = 0; i < 4; ++i) {
    const std::string name = ObjectName(bases[i], n);
    const BOOL signalled = i == kReady && n == 0 ? TRUE : FALSE;
    events[i] = create ? CreateEvent(nullptr, i == kReady ? FALSE : TRUE, signalled, name.c_str())
                       : OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (events[i] == nullptr) {
      CloseEvents(events);
      return kNetBrokerObjects;
    }
  }
  return kNetOk;
}

// A thread of the host that the stop waits for.
struct HostThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// The host process's private state.
struct Host {
  std::mutex lock;  // list lock: threads and sockets
  std::condition_variable changed;
  std::list<HostThread> threads;  // channel threads and workers
  std::set<int> sockets;
  HANDLE events[4] = {};
  HANDLE brokerEnd = nullptr;  // manual event: the broker thread has ended
  std::thread broker;
  std::atomic<bool> brokerDone{false};
  std::atomic<bool> stopping{false};
  uint32_t sequence = 1, nextSlot = 0;  // ids are never 0; changed by channel threads while they handle a request
  std::mutex sequenceLock;
  std::mutex transferLock;
};
Host* g_host = nullptr;

// Starts a host thread; false when it could not be started.
template <class F>
bool StartHostThread(F body) {
  HostThread entry;
  auto done = entry.done;
  try {
    entry.thread = std::thread([body = std::move(body), done]() mutable {
      body();
      std::lock_guard<std::mutex> guard(g_host->lock);
      done->store(true);
      g_host->changed.notify_all();
    });
  } catch (...) {
    return false;
  }
  std::lock_guard<std::mutex> guard(g_host->lock);
  // Ended threads are joined as new ones come.
  for (auto it = g_host->threads.begin(); it != g_host->threads.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = g_host->threads.erase(it);
    } else {
      ++it;
    }
  }
  g_host->threads.push_back(std::move(entry));
  return true;
}

void ChannelThread(int32_t n, HANDLE mapping, HANDLE events[4]);

void BrokerThread() {
  for (;;) {
    WaitForSingleObject(g_host->events[kRequest], INFINITE);
    if (LoadShared(kStopFlag) == 1) {
      SetEvent(g_host->events[kResponse]);
      break;
    }
    const int32_t n = LoadShared(kLastChannel) + 1;
    HANDLE events[4] = {};
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       static_cast<DWORD>(blk::kBlockSize), ObjectName(kMappingBase, n).c_str());
    bool ok = mapping != nullptr && NetCreateEvents(n, true, events) == kNetOk;
    if (ok) {
      HANDLE copy[4] = {events[0], events[1], events[2], events[3]};
      ok = StartHostThread([n, mapping, copy]() mutable { ChannelThread(n, mapping, copy); });
    }
    if (!ok) {
      // The opening client is told through the failure flag and gets no
      // channel; the broker goes on serving others.
      CloseEvents(events);
      if (mapping != nullptr) CloseHandle(mapping);
      StoreShared(kOpenFailed, 1);
    } else {
      StoreShared(kOpenFailed, 0);
      StoreShared(kLastChannel, n);
    }
    SetEvent(g_host->events[kResponse]);
    WaitForSingleObject(g_host->events[kReceive], kWaitMs);
    ResetEvent(g_host->events[kRequest]);
    ResetEvent(g_host->events[kResponse]);
    ResetEvent(g_host->events[kReceive]);
    SetEvent(g_host->events[kReady]);
  }
  g_host->brokerDone.store(true);
  SetEvent(g_host->brokerEnd);
}

void SlotStep(uint8_t* block, const std::shared_ptr<ChannelSlots>& slots) {
  uint32_t slot, sequence;
  {
    std::lock_guard<std::mutex> guard(g_host->sequenceLock);
    slot = g_host->nextSlot;
    sequence = g_host->sequence;
    g_host->sequence += 1;
    g_host->nextSlot = (slot + 1) % blk::kSlotCount;
  }
  const int32_t id = static_cast<int32_t>((sequence << 8) | slot);
  {
    std::lock_guard<std::mutex> guard(slots->lock);
    __atomic_store_n(reinterpret_cast<int32_t*>(block + blk::kSlots + 8 * slot), id, __ATOMIC_SEQ_CST);
    __atomic_store_n(reinterpret_cast<int32_t*>(block + blk::kSlots + 8 * slot + 4), kNetPending, __ATOMIC_SEQ_CST);
  }
  PutI32(block, blk::kResult, id);
  auto record = std::make_shared<std::vector<uint8_t>>();
  WorkerTarget target{slots, slot, id};
  try {
    // The copy takes in the slot table and the workers count, which other
    // workers of the channel change under the slot lock.
    std::lock_guard<std::mutex> guard(slots->lock);
    record->assign(block, block + blk::kData);
  } catch (...) {
    WriteSlotStatus(target, kNetWorkerMemory, true);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(slots->lock);
    PutI32(block, blk::kWorkers, GetI32(block, blk::kWorkers) + 1);
  }
  const bool started = StartHostThread([record, target]() mutable {
    const int32_t result = NetRequestDispatch(record->data(), nullptr, &target);
    std::lock_guard<std::mutex> guard(target.slots->lock);
    if (!target.slots->closed) {
      uint8_t* b = target.slots->block;
      if (__atomic_load_n(reinterpret_cast<int32_t*>(b + blk::kSlots + 8 * target.slot), __ATOMIC_SEQ_CST) == target.id)
        __atomic_store_n(reinterpret_cast<int32_t*>(b + blk::kSlots + 8 * target.slot + 4), result, __ATOMIC_SEQ_CST);
      PutI32(b, blk::kWorkers, GetI32(b, blk::kWorkers) - 1);
    }
  });
  if (!started) {
    std::lock_guard<std::mutex> guard(slots->lock);
    PutI32(block, blk::kWorkers, GetI32(block, blk::kWorkers) - 1);
    __atomic_store_n(reinterpret_cast<int32_t*>(block + blk::kSlots + 8 * slot + 4), kNetWorkerStart, __ATOMIC_SEQ_CST);
  }
}

void ChannelThread(int32_t n, HANDLE mapping, HANDLE events[4]) {
  auto* block = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, blk::kBlockSize));
  auto slots = std::make_shared<ChannelSlots>();
  slots->block = block;
  int streamSocket = -1;
  if (block != nullptr) {
    PutI32(block, blk::kWorkers, 0);
    SetEvent(events[kReady]);
    for (;;) {
      HANDLE waits[2] = {events[kRequest], g_host->brokerEnd};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
      const int32_t type = GetI32(block, blk::kType);
      if (type == kReqCloseChannel) break;
      if (GetI32(block, blk::kAsync) == 1) SlotStep(block, slots);
      else PutI32(block, blk::kResult, NetRequestDispatch(block, &streamSocket, nullptr));
      SetEvent(events[kResponse]);
      ResetEvent(events[kRequest]);
      WaitForSingleObject(events[kReceive], kWaitMs);
      ResetEvent(events[kResponse]);
      ResetEvent(events[kReceive]);
      SetEvent(events[kReady]);
    }
  }
  // Leaving: no worker writes into the block any more.
  {
    std::lock_guard<std::mutex> guard(slots->lock);
    slots->closed = true;
  }
  if (streamSocket >= 0) {
    UnregisterExchangeSocket(streamSocket);
    close(streamSocket);
    TransferDecrement();
  }
  if (block != nullptr) UnmapViewOfFile(block);
  CloseHandle(mapping);
  SetEvent(events[kResponse]);
  CloseEvents(events);
}

// Waits until every host thread has ended or the time is up.
bool WaitHostThreads(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(g_host->lock);
  return g_host->changed.wait_for(guard, limit, [] {
    for (const HostThread& t : g_host->threads)
      if (!t.done->load()) return false;
    return true;
  });
}

void ShutDownExchangeSockets() {
  std::lock_guard<std::mutex> guard(g_host->lock);
  for (int fd : g_host->sockets) shutdown(fd, SHUT_RDWR);
}

bool ProcessLives(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

void OpenSharedState() {
  if (g_shared != nullptr) return;
  g_sharedMapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSharedBytes, "QELNet-Shared");
  if (g_sharedMapping != nullptr)
    g_shared = static_cast<int32_t*>(MapViewOfFile(g_sharedMapping, FILE_MAP_ALL_ACCESS, 0, 0, kSharedBytes));
  if (g_shared == nullptr) g_shared = g_localShared;
}

void CloseSharedState() {
  if (g_shared != nullptr && g_shared != g_localShared) UnmapViewOfFile(g_shared);
  if (g_sharedMapping != nullptr) CloseHandle(g_sharedMapping);
  g_shared = nullptr;
  g_sharedMapping = nullptr;
}

bool IsBrokerHostProcess() { return g_shared != nullptr && LoadShared(kHostPid) == static_cast<int32_t>(getpid()); }

bool BrokerHostAlive() {
  if (g_shared == nullptr) return false;
  int32_t pid = LoadShared(kHostPid);
  if (pid == 0) return false;
  if (ProcessLives(pid)) return true;
  // A host that was killed leaves its record: it counts as none.
  __atomic_compare_exchange_n(&g_shared[kHostPid], &pid, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return false;
}

bool BrokerStopping() { return g_host != nullptr && g_host->stopping.load(); }

void TransferIncrement() {
  if (g_host == nullptr) return;
  std::lock_guard<std::mutex> guard(g_host->transferLock);
  StoreShared(kTransferring, LoadShared(kTransferring) + 1);
}

void TransferDecrement() {
  if (g_host == nullptr) return;
  std::lock_guard<std::mutex> guard(g_host->transferLock);
  const int32_t v = LoadShared(kTransferring);
  StoreShared(kTransferring, v > 0 ? v - 1 : 0);
}

void RegisterExchangeSocket(int fd) {
  if (g_host == nullptr) return;
  std::lock_guard<std::mutex> guard(g_host->lock);
  g_host->sockets.insert(fd);
}

void UnregisterExchangeSocket(int fd) {
  if (g_host == nullptr) return;
  std::lock_guard<std::mutex> guard(g_host->lock);
  g_host->sockets.erase(fd);
}

void WriteSlotStatus(WorkerTarget& target, int32_t status, bool wait) {
  std::unique_lock<std::mutex> guard(target.slots->lock, std::defer_lock);
  if (wait) guard.lock();
  else if (!guard.try_lock()) return;
  if (target.slots->closed) return;
  auto* slot = reinterpret_cast<int32_t*>(target.slots->block + blk::kSlots + 8 * target.slot);
  if (__atomic_load_n(slot, __ATOMIC_SEQ_CST) == target.id) __atomic_store_n(slot + 1, status, __ATOMIC_SEQ_CST);
}

int32_t NetSubmitRequest(NetChannel* channel, const std::function<void(uint8_t*)>& fill,
                         const std::function<void(uint8_t*, int32_t)>& collect) {
  if (!BrokerHostAlive()) return kNetNoBroker;
  if (channel == nullptr || channel->block == nullptr) return kNetChannelBusy;
  // The 5 s for the channel to be free cover both waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Taken by polling: a timed lock is not seen by ThreadSanitizer.
  std::unique_lock<std::mutex> turn(channel->turn, std::defer_lock);
  while (!turn.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return kNetChannelBusy;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(channel->events[kReady], static_cast<DWORD>(std::max<int64_t>(left.count(), 0))) !=
      WAIT_OBJECT_0)
    return kNetChannelBusy;
  uint8_t* b = channel->block;
  // Every request starts from empty fields: what an earlier request left in
  // the block (a delete's force flag, say) never rides along.
  // The abort mark is cleared on its own: another thread may set it at any
  // time (QELNetAbortStreamData).
  std::memset(b + blk::kType, 0, blk::kAbort - blk::kType);
  __atomic_store_n(reinterpret_cast<int32_t*>(b + blk::kAbort), 0, __ATOMIC_SEQ_CST);
  std::memset(b + blk::kAbort + 4, 0, blk::kWorkers - blk::kAbort - 4);
  fill(b);
  SetEvent(channel->events[kRequest]);
  // The answer may take as long as an upload; a host that ended meanwhile
  // gives -98 instead of a wait for ever.
  while (WaitForSingleObject(channel->events[kResponse], 1000) != WAIT_OBJECT_0) {
    if (!BrokerHostAlive()) return kNetNoBroker;
  }
  const int32_t result = GetI32(b, blk::kResult);
  collect(b, result);
  SetEvent(channel->events[kReceive]);
  return result;
}

}  // namespace netclient

using namespace netclient;

extern "C" {

NETCLIENT_API int QELNetStartService() {
  OpenSharedState();
  if (BrokerHostAlive()) return kNetBrokerRuns;
  int32_t none = 0;
  if (!__atomic_compare_exchange_n(&g_shared[kHostPid], &none, static_cast<int32_t>(getpid()), false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    return kNetBrokerRuns;
  auto* host = new (std::nothrow) Host;
  bool ok = host != nullptr;
  if (ok) {
    g_host = host;
    ok = NetCreateEvents(0, true, host->events) == kNetOk;
    host->brokerEnd = ok ? CreateEvent(nullptr, TRUE, FALSE, nullptr) : nullptr;
    ok = ok && host->brokerEnd != nullptr;
  }
  if (ok) {
    StoreShared(kStopFlag, 0);
    try {
      host->broker = std::thread(BrokerThread);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    if (host != nullptr) {
      CloseEvents(host->events);
      if (host->brokerEnd != nullptr) CloseHandle(host->brokerEnd);
      delete host;
    }
    g_host = nullptr;
    StoreShared(kHostPid, 0);
    return kNetBrokerObjects;
  }
  return kNetOk;
}

NETCLIENT_API int QELNetStopService() {
  OpenSharedState();
  if (!BrokerHostAlive()) return kNetNoBrokerToStop;
  if (!IsBrokerHostProcess() || g_host == nullptr) return kNetNotHost;
  Host* host = g_host;
  // An opening in progress finishes first.
  WaitForSingleObject(host->events[kReady], kWaitMs);
  host->stopping.store(true);
  StoreShared(kStopFlag, 1);
  SetEvent(host->events[kRequest]);
  if (WaitForSingleObject(host->brokerEnd, kWaitMs) != WAIT_OBJECT_0) {
    // The broker thread is still busy with an opening: channel threads are
    // told to end all the same; the broker thread sees the stop flag next.
    SetEvent(host->brokerEnd);
  }
  if (host->broker.joinable()) host->broker.join();
  StoreShared(kHostPid, 0);
  CloseEvents(host->events);
  // Channel threads and workers end by themselves; exchanges still running
  // after 5 s have their sockets shut down so that they return.
  if (!WaitHostThreads(std::chrono::milliseconds(kWaitMs))) {
    ShutDownExchangeSockets();
    while (!WaitHostThreads(std::chrono::milliseconds(1000))) ShutDownExchangeSockets();
  }
  for (HostThread& t : host->threads) t.thread.join();
  CloseHandle(host->brokerEnd);
  g_host = nullptr;
  delete host;
  return kNetOk;
}

NETCLIENT_API int QELNetGetIdProcessService() {
  OpenSharedState();
  return BrokerHostAlive() ? LoadShared(kHostPid) : 0;
}

NETCLIENT_API int QELNetGetJobsInTransferring() {
  OpenSharedState();
  return LoadShared(kTransferring);
}

NETCLIENT_API void* QELNetOpenChannel() {
  OpenSharedState();
  if (!BrokerHostAlive()) return nullptr;
  // A host is named a moment before its broker has made its events: an
  // opener that comes in between waits for them, within its 5 s and while
  // the host lives.
  HANDLE broker[4] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (NetCreateEvents(0, false, broker) != kNetOk) {
    if (!BrokerHostAlive() || std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  NetChannel* channel = nullptr;
  if (WaitForSingleObject(broker[kReady], kWaitMs) == WAIT_OBJECT_0) {
    channel = new (std::nothrow) NetChannel;
    if (channel != nullptr) {
      SetEvent(broker[kRequest]);
      const bool answered = WaitForSingleObject(broker[kResponse], kWaitMs) == WAIT_OBJECT_0;
      bool ok = answered && LoadShared(kOpenFailed) == 0 && LoadShared(kStopFlag) == 0;
      if (ok) {
        channel->number = LoadShared(kLastChannel);
        ok = NetCreateEvents(channel->number, false, channel->events) == kNetOk;
        if (ok) {
          channel->mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE,
                                             ObjectName(kMappingBase, channel->number).c_str());
          if (channel->mapping != nullptr)
            channel->block = static_cast<uint8_t*>(
                MapViewOfFile(channel->mapping, FILE_MAP_ALL_ACCESS, 0, 0, blk::kBlockSize));
          ok = channel->block != nullptr;
        }
      }
      // The broker serves no other opener until this one has taken its
      // answer (or its 5 s have run out): a refusal is acknowledged as a
      // channel is, once the answer has been read from the shared fields
      // that the next opening changes.
      if (answered) SetEvent(broker[kReceive]);
      if (!ok) {
        if (channel->mapping != nullptr) CloseHandle(channel->mapping);
        CloseEvents(channel->events);
        delete channel;
        channel = nullptr;
      }
    }
  }
  CloseEvents(broker);
  return channel;
}

NETCLIENT_API int QELNetCloseChannel(void* handle) {
  auto* channel = static_cast<NetChannel*>(handle);
  if (channel == nullptr) return kNetCloseFailed;
  OpenSharedState();
  const bool alive = BrokerHostAlive();
  if (alive && channel->block != nullptr && WaitForSingleObject(channel->events[kReady], kWaitMs) == WAIT_OBJECT_0) {
    PutI32(channel->block, blk::kType, kReqCloseChannel);
    SetEvent(channel->events[kRequest]);
    WaitForSingleObject(channel->events[kResponse], kWaitMs);
  }
  if (channel->block != nullptr) UnmapViewOfFile(channel->block);
  const bool closed = channel->mapping == nullptr || CloseHandle(channel->mapping);
  CloseEvents(channel->events);
  delete channel;
  if (!alive) return kNetNoBroker;
  return closed ? kNetOk : kNetCloseFailed;
}

NETCLIENT_API int QELNetGetStatus(void* handle, int id) {
  auto* channel = static_cast<NetChannel*>(handle);
  if (channel == nullptr || channel->block == nullptr) return kNetUnknownJob;
  const auto* slot = reinterpret_cast<const int32_t*>(channel->block + blk::kSlots +
                                                      8 * (static_cast<uint32_t>(id) & 0xFF));
  if (__atomic_load_n(slot, __ATOMIC_SEQ_CST) != id) return kNetUnknownJob;
  return __atomic_load_n(slot + 1, __ATOMIC_SEQ_CST);
}

}  // extern "C"

namespace netclient {

NetChannel* OpenOwnChannel() { return static_cast<NetChannel*>(QELNetOpenChannel()); }
int32_t CloseOwnChannel(NetChannel* channel) { return QELNetCloseChannel(channel); }

}  // namespace netclient

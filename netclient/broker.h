// The broker: one host process per machine runs the exchanges with the
// servers for every process, through channels (a named shared block and four
// named events each). Internal interface between the broker, the exchanges
// and the exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "block.h"
#include "win32/types.h"

namespace netclient {

// The host's state of one channel that workers keep alive after the channel
// ends: the slot lock and the slot table (in the channel's block).
struct ChannelSlots {
  std::mutex lock;
  bool closed = false;  // set for good by the ending channel thread
  uint8_t* block = nullptr;
};

// Where an asynchronous exchange reports its progress and its result.
struct WorkerTarget {
  std::shared_ptr<ChannelSlots> slots;
  uint32_t slot = 0;
  int32_t id = 0;
};

// Writes a status into the job's slot when the slot still holds the job.
// `wait` false: skipped when the slot lock is taken (progress values).
void WriteSlotStatus(WorkerTarget& target, int32_t status, bool wait);

// True while a live broker host is recorded for the machine; a recorded
// host that no longer lives is cleared.
bool BrokerHostAlive();
// True in the host process once the broker is stopping.
bool BrokerStopping();

// The machine-wide jobs-in-transferring counter (never below 0).
void TransferIncrement();
void TransferDecrement();

// Sockets of running exchanges, shut down when the broker stops.
void RegisterExchangeSocket(int fd);
void UnregisterExchangeSocket(int fd);

// Runs one request of a block (the exchanges with the servers).
int32_t NetRequestDispatch(uint8_t* block, int* streamSocket, WorkerTarget* worker);

// A channel handle as a client holds it.
struct NetChannel {
  int32_t number = 0;
  HANDLE events[4] = {};  // ready, request, response, receive
  HANDLE mapping = nullptr;
  uint8_t* block = nullptr;
  // Held by the process's thread whose request is on the channel: threads
  // of one process take turns (and what one wrote into the block is seen
  // by the next) through it, not only through the named events. Last, as
  // the channel number leads the handle.
  std::mutex turn;
};

// The client side of a request: waits up to 5 s for the channel (-97), lets
// `fill` write the request into the block, hands it to the broker and waits
// for the answer; `collect` reads the outputs (given the result) before the
// block is handed back. -98 without a live broker host.
int32_t NetSubmitRequest(NetChannel* channel, const std::function<void(uint8_t*)>& fill,
                         const std::function<void(uint8_t*, int32_t)>& collect);

// Opens and closes a channel of the library's own (the login check).
NetChannel* OpenOwnChannel();
int32_t CloseOwnChannel(NetChannel* channel);

}  // namespace netclient

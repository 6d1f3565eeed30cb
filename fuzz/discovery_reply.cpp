// Harness: the server information record as the clients read it. The
// client library's query of one known server takes it over TCP (the input
// after its first byte, from a peer on loopback) into the caller's server
// record, whose size the first byte chooses; the scripting client reads
// the same bytes as an answer to its discovery broadcast into the line it
// lists the server with.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "block.h"
#include "discovery.h"
#include "fuzz_support.h"
#include "hsocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace netclient;
  qelfuzz::LoopbackPeer& peer = qelfuzz::Peer();
  static const std::unique_ptr<uint8_t[]> block(new uint8_t[blk::kBlockSize]);
  if (size < 1) return 0;
  uint8_t* b = block.get();
  std::memset(b, 0, blk::kData);
  PutI32(b, blk::kType, kReqGetServer);
  PutText(b, blk::kHost, blk::kHostWidth, "127.0.0.1");
  PutU16(b, blk::kPort, peer.port());
  PutI32(b, blk::kDataLength, data[0] < 128 ? static_cast<int32_t>(kServerInfoSize) : data[0]);
  peer.Serve(
      [&](int fd) {
        qelfuzz::LoopbackPeer::Take(fd, 12);  // the query with its zero
        qelfuzz::LoopbackPeer::Give(fd, data + 1, size - 1);
      },
      [&] { NetServerQuery(b, false); });
  std::string address, line;
  if (qelnet_script::ReadServerReply(data + 1, size - 1, &address, &line) && line.empty()) std::abort();
  return 0;
}

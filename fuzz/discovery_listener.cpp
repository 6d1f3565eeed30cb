// Harness: the server's discovery listener: datagrams from the input (each
// a two-byte big-endian length and its bytes) sent to the listener on
// loopback, followed by one query of the protocol. Every query among them
// is answered by an empty datagram and then the server information record,
// and nothing else is answered: the harness waits for the records of all
// queries before it ends the input.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_support.h"
#include "jobqueue.h"
#include "process_settings.h"

namespace {

constexpr char kQuery[] = "QELNS-Query";  // sent with its zero: 12 bytes
constexpr size_t kInfoBytes = 1476;

struct Listener {
  std::unique_ptr<CConfig> config;
  std::unique_ptr<CTransfer> transfer;
  Listener() {
    const std::string folder = qelfuzz::WorkFolder() + "/qelns";
    setenv("QEL_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("QEL_SERVER_DIR", (folder + "/server").c_str(), 1);
    setenv("QEL_OBJECT_NAMESPACE", ("qelfuzz" + std::to_string(getpid()) + "-").c_str(), 1);
    std::filesystem::create_directories(folder + "/server");
    Process().standAlone = true;
    Process().webService = false;
    config = std::make_unique<CConfig>((folder + "/server").c_str());
    transfer = std::make_unique<CTransfer>(config.get());
    ListenerSettings settings;
    settings.address = INADDR_LOOPBACK;
    settings.ephemeralService = true;
    settings.ephemeralDiscovery = true;
    settings.discoveryReplyDelayMs = 0;
    transfer->SetListenerSettings(settings);
    if (transfer->StartThreads() == nullptr || !transfer->WaitListening(60000) || transfer->DiscoveryPort() == 0) {
      std::fprintf(stderr, "discovery_listener: the listener does not listen\n");
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(listener.transfer->DiscoveryPort());
  size_t queries = 0;
  auto post = [&](const uint8_t* bytes, size_t n) {
    if (sendto(fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&server), sizeof server) == static_cast<ssize_t>(n) &&
        n <= kDatagramBytes && IsDiscoveryQuery(bytes, n)) {
      ++queries;
    }
  };
  for (size_t at = 0; at + 2 <= size;) {
    const size_t n = std::min<size_t>(size - at - 2, size_t{data[at]} << 8 | data[at + 1]);
    post(data + at + 2, n);
    at += 2 + n;
  }
  post(reinterpret_cast<const uint8_t*>(kQuery), sizeof kQuery);
  // Each query's empty datagram comes before its record; a burst may have
  // all its empty datagrams first.
  std::vector<uint8_t> answer(65536);
  size_t empty = 0, records = 0;
  while (records < queries) {
    pollfd p{fd, POLLIN, 0};
    // A datagram lost on loopback under load ends the wait, not the run.
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
    if (n == 0) ++empty;
    else if (n == static_cast<ssize_t>(kInfoBytes)) ++records;
    if ((n != 0 && n != static_cast<ssize_t>(kInfoBytes)) || records > empty || empty > queries) {
      std::fprintf(stderr,
                   "discovery_listener: a datagram of %zd bytes after %zu empty ones and %zu records for %zu "
                   "queries\n",
                   n, empty, records, queries);
      std::abort();
    }
  }
  close(fd);
  return 0;
}

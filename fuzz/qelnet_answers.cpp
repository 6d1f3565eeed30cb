// Harness: qelnet's side of the action protocol: a submit, delete, status
// or edit (the first byte picks it) against a peer on loopback whose
// answers are the input: its first two bytes answer the action request,
// the rest follows the operation's request and holds the answer records,
// the status listing and its end mark. Each "CTAG" of the input becomes the
// client's tag, so that answers can match the request they answer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qelnet.h"

namespace {

std::vector<std::string> Arguments(uint8_t pick, uint16_t port, const std::string& order) {
  const std::string p = std::to_string(port);
  switch (pick % 4) {
    case 0: return {"--submit", "-s", "127.0.0.1", "-n", p, "-o", order};
    case 1: return {"--delete", "-s", "127.0.0.1", "-n", p, "-j", "12"};
    case 2: return {"--status", "-s", "127.0.0.1", "-n", p, "-j", "12"};
    default: return {"--edit", "-s", "127.0.0.1", "-n", p, "-j", "12", "-q", "3"};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelfuzz::LoopbackPeer& peer = qelfuzz::Peer();
  static const std::string order = [] {
    // qelnet reports on standard output; the harness keeps it quiet.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
    close(null);
    const std::string& folder = qelfuzz::WorkFolder();
    std::ofstream(folder + "/disc.iso", std::ios::binary) << std::string(4096, 'i');
    const std::string path = folder + "/image.job";
    std::ofstream(path) << "[ORDER]\nSourceType = \"iso\"\nDiscType = \"CD-ROM\"\n[SOURCES]\n<Src: \"" << folder
                        << "/disc.iso\">\n";
    return path;
  }();
  if (size < 1) return 0;
  qelnet_script::Qelnet qelnet;
  if (qelnet.ParseCommandLine(Arguments(data[0], peer.port(), order)) != 0) std::abort();
  std::string answers(reinterpret_cast<const char*>(data + 1), size - 1);
  uint8_t tag[4];
  for (int i = 0; i < 4; ++i) tag[i] = static_cast<uint8_t>(qelnet.ClientTag() >> (8 * i));
  for (size_t at = 0; (at = answers.find("CTAG", at)) != std::string::npos; at += 4)
    answers.replace(at, 4, std::string(tag, tag + 4));
  const size_t first = std::min<size_t>(answers.size(), 2);
  peer.Serve(
      [&](int fd) {
        qelfuzz::LoopbackPeer::Take(fd, 14);  // the greeting with its zero
        qelfuzz::LoopbackPeer::Give(fd, answers.data(), first);
        // Without a whole answer to the action request the client sends no
        // request: the peer ends the connection.
        if (first < 2) return;
        qelfuzz::LoopbackPeer::Take(fd, 52);  // the operation's request head
        qelfuzz::LoopbackPeer::Give(fd, answers.data() + first, answers.size() - first);
      },
      [&] { qelnet.ProcessJob(); });
  std::fflush(stdout);
  return 0;
}

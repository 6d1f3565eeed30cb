// Harness: what the scripting client's source fetchers take from a server.
// With an even first byte the rest is the answer of an HTTP server on
// loopback to the download of a file (status line, header lines, body);
// with an odd one it is an FTP folder listing, each line read as UNIX or
// DOS entry and its name checked for use as a local file name. The
// harness works in its own folder: name the corpus folders by absolute
// paths.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "source_fetch.h"

namespace {

using namespace qelnet_script;

void Listing(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ListingEntry entry;
    if (ParseListingLine(text.substr(start, end - start), &entry) && entry.name.empty()) std::abort();
    if (IsSafeEntryName(entry.name) &&
        (entry.name == "." || entry.name == ".." || entry.name.find_first_of("/\\:") != std::string::npos))
      std::abort();
    start = end + 1;
  }
}

// The request head (to its empty line), then the answer.
void Answer(int fd, const uint8_t* data, size_t size) {
  std::string head;
  char c;
  while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
  qelfuzz::LoopbackPeer::Give(fd, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelfuzz::LoopbackPeer& peer = qelfuzz::Peer();
  static const bool inside = [] {
    // The fetchers report on standard output and work in the current
    // folder; the harness keeps them quiet and inside its work folder.
    std::fflush(stdout);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return chdir(qelfuzz::WorkFolder().c_str()) == 0;
  }();
  if (!inside) std::abort();
  if (size < 1) return 0;
  if (data[0] % 2 == 1) {
    Listing(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  DownloadArea area;
  {
    HttpInterface http(&area, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/discs/disc.iso";
    peer.Serve([&](int fd) { Answer(fd, data + 1, size - 1); }, [&] { http.Download(url, 0, "", 2, 0); });
    http.CloseJobFile();
  }
  area.CleanupTempDir(false);
  area.DeleteTempDir();
  return 0;
}

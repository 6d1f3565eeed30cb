// Harness: qelnet's job order files: the [ORDER], [LABEL] and [SOURCES]
// sections, the checks of the sources' mix and of the disc size. The input
// is made harmless first: quoted paths are taken inside the harness's work
// folder (no leading separators, drive letters or ".." steps), "Server"
// lines are left out (they resolve host names) and FTP/HTTP sources reach a
// fetcher that refuses instead of the network.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "job_order.h"

namespace {

using namespace qelnet_script;

template <class Base>
class RefusingFetcher : public Base {
 public:
  using Base::Base;
  int Download(const std::string&, uint32_t, const std::string&, uint32_t, uint32_t) override { return 123; }
};

bool MentionsServer(const std::string& line) {
  std::string lower(line);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("server") != std::string::npos;
}

// The line with every quoted value made relative and free of "..".
std::string Harmless(std::string line) {
  for (size_t at; (at = line.find("..")) != std::string::npos;) line.erase(at, 2);
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    out += c;
    if (c != '"') continue;
    quoted = !quoted;
    if (!quoted) continue;
    for (;;) {
      if (i + 1 < line.size() && (line[i + 1] == '/' || line[i + 1] == '\\')) {
        ++i;
      } else if (i + 2 < line.size() && std::isalpha(static_cast<unsigned char>(line[i + 1])) && line[i + 2] == ':') {
        i += 2;
      } else {
        break;
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inside = [] {
    const std::string& folder = qelfuzz::WorkFolder();
    std::ofstream(folder + "/a.wav") << "RIFF";
    std::ofstream(folder + "/b.iso") << std::string(4096, '\0');
    std::ofstream(folder + "/keys.txt") << "AAAA-BBBB\nCCCC-DDDD\n";
    return chdir(folder.c_str()) == 0;
  }();
  if (!inside) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string safe;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!MentionsServer(line)) safe += Harmless(line) + "\n";
    at = end + 1;
  }
  const std::string path = qelfuzz::WriteInput("order.job", reinterpret_cast<const uint8_t*>(safe.data()), safe.size());
  CmdLineOptions options;
  options.jobOrderFile = path;
  JobOrderOptions order;
  order.ftp = std::make_unique<RefusingFetcher<FtpInterface>>(&order.downloads, 0);
  order.http = std::make_unique<RefusingFetcher<HttpInterface>>(&order.downloads, 0);
  ParseJobOrderFile(options, &order);
  return 0;
}

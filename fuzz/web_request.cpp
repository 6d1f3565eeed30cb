// Harness: the web server's parsing of what a browser sends: the request
// head, the URL-encoded form tokens and the redirect targets taken from
// them, the mapping of the path into a small web root, and a multipart body
// fed in pieces whose sizes come from the input's first byte.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "web.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    std::string folder = qelfuzz::WorkFolder() + "/web";
    std::filesystem::create_directories(folder + "/protect");
    std::ofstream(folder + "/index.htm") << "index";
    std::ofstream(folder + "/protect/jobs.xsl") << "xsl";
    return folder;
  }();
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 97;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;

  WebRequestHead head;
  if (ParseRequestHead(text, length, &head) != HeadParse::Complete) return 0;
  if (head.headBytes > length) std::abort();
  std::string body(text + head.headBytes, length - head.headBytes);
  MapWebPath(root, head.path);
  SameOriginPost(head);
  ContentTypeLine(head.path);
  if (!head.multipart) {
    std::vector<std::string> tokens = SplitFormTokens(body);
    for (const char* field : {"URL", "OperatorPage", "ErrorPage", "success"}) {
      std::string location = SafeLocation(FindFormValue(field, tokens));
      if (location.empty() || location[0] != '/' || location.find_first_of("\r\n") != std::string::npos) std::abort();
    }
    return 0;
  }
  uint64_t fileBytes = 0;
  MultipartReader::Events events;
  events.field = [](const std::string&, const std::string& value) {
    if (value.size() > MultipartReader::kFieldLimit) std::abort();
    return true;
  };
  events.fileData = [&fileBytes](const char*, size_t n) {
    fileBytes += n;
    return true;
  };
  MultipartReader reader(head.boundary, events);
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!reader.Feed(body.data() + at, std::min(piece, body.size() - at))) break;
  }
  if (fileBytes > body.size()) std::abort();
  return 0;
}

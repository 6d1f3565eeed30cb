/*
 * Builds the scrambled form body, posts it to the update service over HTTP and turns the answer
 * page into a result code. UpdateQuery resolves the host, runs one blocking curl transfer and
 * hands the page to ParseUpdateAnswer, which looks for meta tags by plain text search. Two curl
 * callbacks count head and body so that an oversized answer stops the transfer early. Failures
 * before a complete answer become kQueryNetwork, and a page that cannot be read becomes
 * kQueryUnknown.
 */
#include "update_query.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "net/net.h"
#include "scrambler.h"
#include "service_settings.h"

namespace {

constexpr long kConnectMs = 6000;
constexpr long kAnswerSeconds = 120;
const char kQueryPath[] = "/cgi-cnv/cnv.exe";

std::string Scrambled(const std::string& text) {
  // Room for two characters per byte handed over, terminating zero included, plus one more: a
  // 3-character text gives 2 * 3 + 3 = 9.
  std::string hex(2 * text.size() + 3, '\0');
  std::string copy = text;
  if (!NetScrambleText(copy.data(), hex.data(), 1, copy.size() + 1, hex.size())) return std::string();
  hex.resize(std::strlen(hex.c_str()));
  return hex;
}

// The whole answer, head and body, counts against the limit.
struct Answer {
  std::string page;
  bool tooLong = false;
};

// Returning fewer bytes than were offered makes curl abort with a write error. The flag records
// that the size was the reason.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<Answer*>(target);
  const size_t n = size * count;
  if (answer->page.size() + n >= kQueryAnswerLimit) {
    answer->tooLong = true;
    return 0;
  }
  answer->page.append(data, n);
  return n;
}

size_t CountHead(char* data, size_t size, size_t count, void* target) {
  auto* budget = static_cast<size_t*>(target);
  *budget += size * count;
  return *budget >= kQueryAnswerLimit ? 0 : size * count;
}

// The text after `head` up to `">` (or the end), or false when `head` is
// missing.
bool TagValue(const std::string& page, const std::string& head, std::string* value) {
  // The first match wins. When it is missing, *value keeps what it held, so an absent Version tag
  // leaves an empty version.
  const size_t at = page.find(head);
  if (at == std::string::npos) return false;
  const size_t from = at + head.size();
  const size_t end = page.find("\">", from);
  *value = page.substr(from, end == std::string::npos ? std::string::npos : end - from);
  return true;
}

// Keeps one place for the terminating zero: a bufferSize of 5 lets at most 4 characters through.
std::string Cut(const std::string& text, size_t bufferSize) {
  if (bufferSize == 0) return std::string();
  return text.substr(0, bufferSize - 1);
}

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

std::string UpdateQueryBody(const std::string& version, const std::string& login) {
  return "Cversion=" + Scrambled(version) + "&Cusername=" + Scrambled(login) + "&Cpassword=" + Scrambled(login);
}

int ParseUpdateAnswer(const std::string& page, std::string* url, size_t urlSize, std::string* versionFound,
                      size_t versionSize) {
  if (page.find("<meta name=\"Result\"") == std::string::npos) return kQueryUnknown;
  std::string result;
  if (!TagValue(page, "<meta name=\"Result\" content=\"", &result)) return kQueryUnknown;
  int value = 0;
  // Reads the leading number only, so "1 ok" counts as 1, while text without a number is not
  // understood.
  if (std::sscanf(result.c_str(), "%d", &value) != 1) return kQueryUnknown;
  switch (value) {
    case 1: {
      std::string version, link;
      TagValue(page, "<meta name=\"Version\" content=\"", &version);
      if (!TagValue(page, "<meta name=\"Download\" content=\"", &link)) return kQueryUnknown;
      *versionFound = Cut(version, versionSize);
      *url = Cut(link, urlSize);
      // A Download tag with empty content means there is nothing to fetch and counts as up to
      // date. A missing tag was already rejected above.
      return url->empty() ? kQueryUpToDate : kQueryNewVersion;
    }
    case 0: return kQueryUpToDate;
    case -4: return kQueryRefused;
    case -5: return kQueryBusy;
    default: return kQueryUnknown;
  }
}

int UpdateQuery(const char* installedVersion, char* url, size_t urlSize, char* versionFound, size_t versionSize) {
  const UpdateServiceSettings settings = ReadUpdateServiceSettings();
  in_addr address{};
  std::string dotted;
  if (settings.host.empty() || !qelnet::ResolveHost(settings.host, &address, &dotted)) return kQueryNetwork;
  const std::string body = UpdateQueryBody(installedVersion ? installedVersion : "", settings.login);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return kQueryNetwork;
  Answer answer;
  size_t headBytes = 0;
  // The resolved address goes into the URL, so curl does no name lookup of its own.
  const std::string target = "http://" + dotted + ":" + std::to_string(settings.port) + kQueryPath;
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl keeps only the pointer, so body must live until the transfer has ended.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The service reads the body with the text's terminating zero.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size() + 1));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kAnswerSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CountHead);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headBytes);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Each callback checks only its own part, so the sum is tested here: 12000 head bytes and 9000
  // body bytes pass singly but fail together.
  if (rc != CURLE_OK || answer.tooLong || headBytes + answer.page.size() >= kQueryAnswerLimit) return kQueryNetwork;
  std::string link, version;
  const int result = ParseUpdateAnswer(answer.page, &link, urlSize, &version, versionSize);
  // For other results the caller's buffers stay untouched.
  if (result == kQueryNewVersion) {
    CopyOut(link, url, urlSize);
    CopyOut(version, versionFound, versionSize);
  }
  return result;
}

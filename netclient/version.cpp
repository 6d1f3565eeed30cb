// The version query: asks the update service whether a newer version exists
// and where to fetch it. It runs in the calling thread, without the broker.
#include <curl/curl.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "exports.h"
#include "net/net.h"
#include "scrambler.h"
#include "service_settings.h"

namespace {

constexpr size_t kAnswerLimit = 20000;
constexpr long kConnectSeconds = 6;

std::string Scrambled(const std::string& text) {
  // Two digits per character, two for the start index and one terminating zero: five characters
  // need 13 bytes. An empty text gives an empty result, hence the resize to the length actually
  // written.
  std::string hex(2 * text.size() + 3, '\0');
  if (!NetScrambleText(const_cast<char*>(text.c_str()), hex.data(), 1, 0, hex.size())) return std::string();
  hex.resize(std::strlen(hex.c_str()));
  return hex;
}

size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<std::string*>(target);
  const size_t n = size * count;
  // Returning fewer bytes than were offered makes libcurl abort with a write error, which the
  // caller reports as 3.
  if (answer->size() + n >= kAnswerLimit) return 0;  // too long: the transfer fails
  answer->append(data, n);
  return n;
}

// The value of <meta name="NAME" content="...">, or false.
bool MetaContent(const std::string& page, const char* name, std::string* content) {
  const std::string head = std::string("<meta name=\"") + name + "\" content=\"";
  const size_t at = page.find(head);
  if (at == std::string::npos) return false;
  const size_t from = at + head.size();
  // The value runs to the next quote and bracket, or to the end of the page if the tag is not
  // closed.
  const size_t end = page.find("\">", from);
  *content = page.substr(from, end == std::string::npos ? std::string::npos : end - from);
  return true;
}

}  // namespace

// Returns 0 with the link in `url` when the service answers 1, and 1 when it answers 0. Answers -4
// and -5 become 5 and 7. A missing host, a failed lookup or a failed transfer gives 3, and an
// answer that cannot be used gives 4.
extern "C" NETCLIENT_API int QELNetCheckVersion(const char* version, char* url, int urlSize) {
  const UpdateServiceSettings settings = ReadUpdateServiceSettings();
  in_addr address{};
  std::string dotted;
  if (settings.host.empty() || !qelnet::ResolveHost(settings.host, &address, &dotted)) return 3;
  const std::string body = "Cversion=" + Scrambled(version == nullptr ? "" : version) +
                           "&Cusername=" + Scrambled(settings.login) + "&Cpassword=" + Scrambled(settings.login);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 3;
  std::string answer;
  const std::string target = "http://" + dotted + ":" + std::to_string(settings.port) + "/cgi-cnv/cnv.exe";
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the text, so `body` must live until the transfer
  // has ended.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  // The service reads the body with its terminating zero.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size() + 1));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  // Keeps libcurl from using signals for its timeouts, which could disturb other threads of the
  // calling program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // An HTTP error page also arrives as CURLE_OK; without the Result tag it ends as 4 below.
  if (rc != CURLE_OK) return 3;
  std::string result;
  if (!MetaContent(answer, "Result", &result)) return 4;
  int value = 0;
  if (std::sscanf(result.c_str(), "%d", &value) != 1) return 4;
  switch (value) {
    case 1: {
      std::string link;
      if (!MetaContent(answer, "URL", &link) || url == nullptr || urlSize <= 0) return 4;
      // urlSize is at least 1 here, so the subtraction cannot wrap. A longer link is cut: a size
      // of 10 takes nine characters and the zero, and the result is still 0.
      const size_t n = std::min<size_t>(link.size(), static_cast<size_t>(urlSize) - 1);
      std::memcpy(url, link.data(), n);
      url[n] = '\0';
      return 0;
    }
    case 0: return 1;
    case -4: return 5;
    case -5: return 7;
    default: return 4;
  }
}

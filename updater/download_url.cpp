/*
 * Splits a package address into checked parts, builds from them the address a transfer uses, and
 * formats figures for a progress display. ParsePackageUrl fills a PackageUrl, including the local
 * file name, and TransferUrl turns that structure back into text with the path encoded for its
 * protocol. The number helpers are independent of both.
 */
#include "download_url.h"

#include <clocale>
#include <cstdio>
#include <strings.h>

#include "win32/path_parts.h"

namespace {

bool ParsePort(const std::string& text, uint16_t* port) {
  // At most five digits keeps the value within 99999, so it cannot overflow before the range
  // check.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Bytes that travel in a URL path unchanged. "%" stays for HTTP (the server
// decodes what the service wrote); for FTP the path is sent to the server
// as it is, so "%" is encoded too.
bool PassesUnencoded(unsigned char c, bool ftp) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c == '%') return !ftp;
  static const char kOthers[] = "-._~!$&'()*+,;=:@/?";
  for (const char* p = kOthers; *p; ++p)
    if (c == static_cast<unsigned char>(*p)) return !(ftp && c == '?');
  return false;
}

}  // namespace

bool IsSafeLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned bytes keep values from 0x80 up, as in UTF-8 names, from counting as below 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/') return false;
  return true;
}

bool ParsePackageUrl(const std::string& url, PackageUrl* out) {
  PackageUrl u;
  u.ftp = url.size() >= 3 && strncasecmp(url.c_str(), "ftp", 3) == 0;
  u.port = u.ftp ? 21 : 80;
  const size_t skip = u.ftp ? 6 : 7;
  if (url.size() < skip) return false;
  const std::string rest = url.substr(skip);
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  std::string host = rest.substr(0, slash);
  u.path = rest.substr(slash + 1);
  // The last "@" and the first ":" are the dividers, so "a:b@c@host" gives user "a" and password
  // "b@c". Without a colon the user part is dropped and hasUserInfo stays false.
  const size_t at = host.rfind('@');
  if (at != std::string::npos) {
    const std::string info = host.substr(0, at);
    host = host.substr(at + 1);
    const size_t colon = info.find(':');
    if (colon != std::string::npos) {
      u.user = info.substr(0, colon);
      u.password = info.substr(colon + 1);
      u.hasUserInfo = true;
    }
  }
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    if (!ParsePort(host.substr(colon + 1), &u.port)) return false;
    host.resize(colon);
  }
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F) return false;
  u.host = host;
  u.localName = win32::PathName(u.path, win32::Separators::kSlash);
  if (!IsSafeLocalName(u.localName)) return false;
  *out = u;
  return true;
}

std::string TransferUrl(const PackageUrl& url) {
  std::string path;
  for (unsigned char c : url.path) {
    if (PassesUnencoded(c, url.ftp)) {
      path += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      path += hex;
    }
  }
  return std::string(url.ftp ? "ftp://" : "http://") + url.host + ":" + std::to_string(url.port) +
         (url.ftp ? "/%2F" : "/") + path;
}

std::string GroupedNumber(double value, const std::string& separator) {
  char text[512];
  std::snprintf(text, sizeof text, "%.0f", value);
  std::string digits(text);
  std::string sign;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    sign = digits.substr(0, 1);
    digits.erase(0, 1);
  }
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come, so 1234567 gets separators before "2" and "5"; the sign was
    // removed so that it is not counted.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return sign + out;
}

std::string LocaleThousandsSeparator() {
  const lconv* conv = std::localeconv();
  if (conv == nullptr || conv->thousands_sep == nullptr || conv->thousands_sep[0] == '\0') return ",";
  return conv->thousands_sep;
}

int ProgressPercent(uint64_t count, uint64_t size) {
  if (size == 0) return 100;
  // The 128-bit product cannot overflow, and the division rounds down: 999 of 1000 gives 99.
  return static_cast<int>(static_cast<unsigned __int128>(count) * 100 / size);
}

// The package address that the update service names: "http://" or "ftp://",
// optional "user:password@", the host with an optional ":port", then "/"
// and the path. Also the texts and figures the download dialog shows.
#pragma once

#include <cstdint>
#include <string>

struct PackageUrl {
  bool ftp = false;
  std::string user;  // empty: anonymous (FTP) or no authorization (HTTP)
  std::string password;
  bool hasUserInfo = false;
  std::string host;
  uint16_t port = 80;
  std::string path;       // without its leading "/"
  std::string localName;  // the path's last component
};

// Splits the address. A scheme that begins with "ftp" (any case) is FTP on
// port 21 (six characters skipped), anything else HTTP on port 80 (seven
// skipped). False for an address without a "/" after the host, an empty
// host, a port that is not a number from 1 to 65535, and a last component
// that could name something outside the download folder (empty, "." or
// "..", a "\" or a control character).
bool ParsePackageUrl(const std::string& url, PackageUrl* out);

// True for a file name that stays inside the folder it is put in.
bool IsSafeLocalName(const std::string& name);

// The address libcurl is given for the parsed parts (credentials are passed
// apart): characters that a URL cannot carry are percent-encoded, and an
// FTP path is made absolute ("/%2F...") so that the server is asked for
// "/" + path as given.
std::string TransferUrl(const PackageUrl& url);

// The number with "%.0f" and `separator` before each group of three digits
// left of the decimal point (sign kept): 1234567 -> "1,234,567".
std::string GroupedNumber(double value, const std::string& separator = ",");

// The thousands separator of the current numeric locale; "," when it has
// none.
std::string LocaleThousandsSeparator();

// count x 100 / size as a whole number, exact for sizes of any magnitude;
// 100 for a size of 0.
int ProgressPercent(uint64_t count, uint64_t size);

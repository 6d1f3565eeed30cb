#include "package_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kConnectMs = 6000;
constexpr long kBufferBytes = 16384;
const char kReferer[] = "http://www.tamix.example/";
const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)";

// One transfer in progress: what the callbacks learn and the file they fill.
struct Transfer {
  PackageUrl url;
  std::string localPath;
  DownloadObserver* observer = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  // HTTP: the status code of the head; FTP: the last reply code.
  int status = 0;
  bool sizeKnown = false;
  uint64_t size = 0;
  uint64_t count = 0;
  int percent = -1;
  int fd = -1;
  bool created = false;  // this transfer made the local file
  unsigned failure = 0;  // the report when a callback stopped the transfer
  // Small files are collected in memory instead.
  std::string* memory = nullptr;
  size_t limit = 0;
};

bool Cancelled(const Transfer& t) { return t.cancel != nullptr && t.cancel->load(); }

// Creates the local file: write, truncate, only for this user, and never
// through a link that someone put in the folder.
bool CreateLocalFile(Transfer* t) {
  t->fd = open(t->localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  t->created = t->fd >= 0;
  return t->created;
}

bool ParseDecimal(const std::string& text, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
  if (i != text.size()) return false;
  *value = v;
  return true;
}

// The size is known: tell the dialog and open the file (not for a transfer
// into memory).
bool SizeKnown(Transfer* t, uint64_t size) {
  t->sizeKnown = true;
  t->size = size;
  if (t->memory != nullptr) {
    if (size > t->limit) {
      t->failure = kTextGeneralError;
      return false;
    }
    return true;
  }
  if (t->observer) t->observer->OnSize(size, t->localPath);
  if (!CreateLocalFile(t)) {
    t->failure = kTextFileError;
    return false;
  }
  return true;
}

// HTTP head lines. The first gives the status (the three characters after
// the first nine); the empty line ends the head, where the status and the
// length decide whether a body is taken.
size_t HttpHead(Transfer* t, const std::string& line) {
  if (t->status == 0) {
    t->status = line.size() >= 12 ? std::atoi(line.substr(9, 3).c_str()) : -1;
    return 1;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status == 401) {
      t->failure = kTextNoPermission;
      return 0;
    }
    if (t->status < 200 || t->status > 299 || !t->sizeKnown) {
      t->failure = kTextGeneralError;
      return 0;
    }
    return SizeKnown(t, t->size) ? 1 : 0;
  }
  static const char kLength[] = "content-length:";
  if (strncasecmp(line.c_str(), kLength, sizeof kLength - 1) == 0) {
    uint64_t size = 0;
    if (!ParseDecimal(line.substr(sizeof kLength - 1), &size)) {
      t->failure = kTextGeneralError;
      return 0;
    }
    t->size = size;
    t->sizeKnown = true;
  }
  return 1;
}

// FTP replies, as libcurl passes them on. "530" and "421" mean the server
// takes nobody more, "550" that the file is not there; "213" answers SIZE.
size_t FtpReply(Transfer* t, const std::string& line) {
  if (line.size() < 3) return 1;
  const int code = std::atoi(line.substr(0, 3).c_str());
  t->status = code;
  if (code == 530 || code == 421) {
    t->failure = kTextTooManyUsers;
    return 0;
  }
  if (code == 550) {
    t->failure = kTextUrlNotFound;
    return 0;
  }
  if (code == 213 && !t->sizeKnown) {
    uint64_t size = 0;
    if (!ParseDecimal(line.substr(3), &size)) {
      t->failure = kTextGeneralError;
      return 0;
    }
    return SizeKnown(t, size) ? 1 : 0;
  }
  return 1;
}

size_t OnHead(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  const size_t keep = t->url.ftp ? FtpReply(t, line) : HttpHead(t, line);
  return keep ? size * count : 0;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (Cancelled(*t)) {
    t->failure = kTextInterrupted;
    return 0;
  }
  // Data before a size (an FTP server that did not answer SIZE), or more
  // data than announced, is not the package that was described.
  if (!t->sizeKnown || t->count + n > t->size) {
    t->failure = kTextGeneralError;
    return 0;
  }
  if (t->memory != nullptr) {
    t->memory->append(data, n);
  } else if (!WriteAll(t->fd, data, n)) {
    t->failure = kTextFileError;
    return 0;
  }
  t->count += n;
  const int percent = ProgressPercent(t->count, t->size);
  if (percent != t->percent) {
    t->percent = percent;
    if (t->observer) t->observer->OnProgress(percent);
  }
  return n;
}

int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Cancelled(*t)) {
    t->failure = kTextInterrupted;
    return 1;
  }
  return 0;
}

// Runs the transfer; the report of a failure, or 0.
unsigned Perform(Transfer* t, const std::string& anonymousPassword) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return kTextGeneralError;
  const std::string target = TransferUrl(t->url);
  curl_slist* headers = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, t->url.ftp ? "ftp" : "http");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectMs);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHead);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTick);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (t->url.ftp) {
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(curl, CURLOPT_USERNAME, t->url.hasUserInfo ? t->url.user.c_str() : "anonymous");
    curl_easy_setopt(curl, CURLOPT_PASSWORD, t->url.hasUserInfo ? t->url.password.c_str() : anonymousPassword.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_REFERER, kReferer);
    headers = curl_slist_append(headers, "Accept: */*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (t->url.hasUserInfo) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(curl, CURLOPT_USERNAME, t->url.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, t->url.password.c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    }
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (t->failure != 0) return t->failure;
  if (Cancelled(*t)) return kTextInterrupted;
  switch (rc) {
    case CURLE_OK: break;
    case CURLE_PARTIAL_FILE: return t->url.ftp ? kTextGeneralError : kTextInterrupted;
    case CURLE_LOGIN_DENIED: return kTextTooManyUsers;
    case CURLE_REMOTE_FILE_NOT_FOUND: return kTextUrlNotFound;
    default: return kTextGeneralError;
  }
  if (!t->sizeKnown) return kTextGeneralError;
  // A connection that closed before the announced length.
  if (t->count != t->size) return t->url.ftp ? kTextGeneralError : kTextInterrupted;
  return 0;
}

}  // namespace

DownloadOutcome DownloadPackage(const std::string& url, const std::string& folder, const std::string& anonymousPassword,
                                DownloadObserver* observer, const std::atomic<bool>* cancel) {
  DownloadOutcome outcome;
  Transfer t;
  if (!ParsePackageUrl(url, &t.url)) return outcome;
  t.localPath = folder + t.url.localName;
  t.observer = observer;
  t.cancel = cancel;
  const unsigned failure = Perform(&t, anonymousPassword);
  if (t.fd >= 0 && close(t.fd) != 0 && failure == 0) {
    t.fd = -1;
    unlink(t.localPath.c_str());
    outcome.report = kTextFileError;
    return outcome;
  }
  t.fd = -1;
  if (failure != 0) {
    // Only a file this transfer made is removed.
    if (t.created) unlink(t.localPath.c_str());
    outcome.report = failure;
    return outcome;
  }
  outcome.ok = true;
  outcome.report = 0;
  outcome.localPath = t.localPath;
  return outcome;
}

bool FetchSmallFile(const std::string& url, const std::string& anonymousPassword, size_t limit,
                    const std::atomic<bool>* cancel, std::string* bytes) {
  Transfer t;
  PackageUrl parsed;
  // The signature's own last component is checked like any other name,
  // although it is never written to disk.
  if (!ParsePackageUrl(url, &parsed)) return false;
  t.url = parsed;
  t.cancel = cancel;
  std::string memory;
  t.memory = &memory;
  t.limit = limit;
  if (Perform(&t, anonymousPassword) != 0) return false;
  *bytes = memory;
  return true;
}

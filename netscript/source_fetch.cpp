/*
 * Downloads the FTP and HTTP sources of a job into local temporary folders and lists them by local
 * path in a job file under a [SOURCES] heading. Both Download methods start with Prepare, which
 * makes the folders and opens the job file, then split and check the URL, run libcurl and add a
 * job line for each complete file. libcurl delivers data and replies to callbacks that share one
 * Transfer object, so that object must live as long as the handle is in use. DownloadArea records
 * the files and folders made, and its two cleanup methods work from these records, files first.
 */
#include "source_fetch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

#include "batch_errors.h"
#include "curl_calls.h"
#include "win32/path_parts.h"

#ifndef QELNET_ANONYMOUS_PASSWORD
// Sent for FTP URLs without credentials. A build can replace it by a macro, and the environment
// variable of the same name wins at run time.
#define QELNET_ANONYMOUS_PASSWORD "qelnet@"
#endif
#ifndef QELNET_REFERER
// Value of the Referer header of HTTP requests, replaceable in the same two ways.
#define QELNET_REFERER "http://localhost/qelnet"
#endif

namespace qelnet_script {
namespace {

// The times are long because libcurl reads such options as long from a variable argument list,
// where an int could be misread.
constexpr long kConnectSeconds = 6;
// A server that sends nothing for this long has stopped answering.
constexpr long kSilenceSeconds = 120;

// Settings with built-in defaults; the environment may replace them.
std::string Setting(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset, so the fallback applies.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Puts a comma where the number of digits still to come is a multiple of three. For 1234567 that
// is before the second digit (six left) and the fifth (three left), giving 1,234,567. The test for
// i being 0 keeps 123456 from starting with a comma.
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ToBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Checks the host part: a dotted address when it begins with a digit,
// otherwise a name that resolves. 0, 19 or 20.
int CheckHost(const std::string& host) {
  // inet_pton wants all four parts, so 192.168.1 is refused with 19.
  if (!host.empty() && std::isdigit(static_cast<unsigned char>(host[0]))) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
      std::printf("\n**Error: The IP address %s is not recognized.\n\n", host.c_str());
      return 19;
    }
    return kOk;
  }
  // The lookup is limited to IPv4 and answers just whether the name resolves. The addresses are
  // freed unused, since libcurl gets the name and resolves it itself.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    std::printf("\n**Error: Failed to get host information, host = %s, errno = %d\n\n", host.c_str(), rc);
    return kHostUnknown;
  }
  freeaddrinfo(found);
  return kOk;
}

// The components of a server path, each safe as a local name; false when
// one is not.
bool SafeComponents(const std::string& path, std::vector<std::string>* parts) {
  // Empty parts are dropped, so "a//b/" gives a and b. A path without a single part, such as "" or
  // "/", gives false. After a false result the list may hold the parts found before the refused
  // one.
  parts->clear();
  size_t start = 0;
  // After the last part start becomes size plus one, which ends the loop: for "a/b" it runs 0, 2,
  // 4. An empty path gets one pass with an empty part.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty()) {
      if (!IsSafeEntryName(part)) return false;
      parts->push_back(part);
    }
    start = end + 1;
  }
  return !parts->empty();
}

// Escapes each part by itself so that the slashes between them stay: the parts "a b" and "c" give
// /a%20b/c.
std::string EscapedPath(CURL* curl, const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    // The escaped text is libcurl's memory and goes back through libcurl's own free function.
    char* escaped = Curl()->easyEscape(curl, part.c_str(), static_cast<int>(part.size()));
    out += "/";
    out += escaped != nullptr ? escaped : "";
    Curl()->freeText(escaped);
  }
  return out;
}

// A transfer's handle, libcurl loaded on the first; null (and the reason
// shown) when it cannot be.
CURL* NewTransfer() {
  // The other functions here use Curl() without a null check, so a download has to call this one
  // first. Both Download methods turn a null handle into kNegotiate.
  const CurlCalls* calls = Curl();
  if (calls == nullptr) {
    std::printf("\n**Error: %s.\n\n", CurlLoadError());
    return nullptr;
  }
  return calls->easyInit();
}

// Transfer state shared with the callbacks of one transfer.
struct Transfer {
  // Where ShowProgress reports to; set before the transfer starts.
  SourceFetcher* fetcher = nullptr;
  std::FILE* file = nullptr;
  std::string* text = nullptr;  // listing output
  // Bytes accepted by WriteBody, compared afterwards with the length the server announced.
  uint64_t received = 0;
  // Set on a short write to the local file, so that a full disk is not mistaken for a complete
  // download.
  bool writeFailed = false;
  std::string errorReply;  // last 421/425/500/530/550 reply, without its code
  // Reply and header lines of both protocols; the HTTP download searches them for the length.
  std::vector<std::string> headers;
  bool debug = false;
};

// The listing text takes precedence over the file, so the FTP download switches targets by setting
// one and clearing the other. With neither set, the bytes are counted and dropped. Returning 0 for
// a block that could not be written makes libcurl end the transfer with an error.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->text != nullptr) {
    t->text->append(data, n);
  } else if (t->file != nullptr && std::fwrite(data, 1, n, t->file) != n) {
    t->writeFailed = true;
    return 0;
  }
  t->received += n;
  return n;
}

// Called by libcurl for each FTP reply line or HTTP header line. The data has no ending null,
// hence the copy with an explicit size.
size_t ReadReply(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (t->debug) std::printf("_Debug_:%s: received <%zu> %s\n", "DownloadFile", line.size(), line.c_str());
  // The text starts after the code and one separator: "550 No such file" leaves "No such file". A
  // bare code leaves an empty text, which counts as no reply when the failure is reported. A later
  // matching line replaces an earlier one.
  for (const char* code : {"421", "425", "500", "530", "550"})
    if (line.compare(0, 3, code) == 0) t->errorReply = line.size() > 4 ? line.substr(4) : "";
  t->headers.push_back(line);
  // The full size is returned although the line was shortened, because any other value makes
  // libcurl stop.
  return size * count;
}

// Listings have no file set and so show no progress. The total is 0 as long as the length is
// unknown.
int ShowProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->file != nullptr && total > 0)
    t->fetcher->ReportProgress(static_cast<uint64_t>(now), static_cast<uint64_t>(total));
  // A value other than 0 would abort the transfer.
  return 0;
}

// Debug trace of the commands and request lines sent; a password or an
// authorization value shows as asterisks.
int TraceSent(CURL*, curl_infotype type, char* data, size_t size, void*) {
  // libcurl also passes its own notes and received data to this function; they are left out. An
  // HTTP request arrives as one block with many lines, so it is split before printing.
  if (type != CURLINFO_HEADER_OUT) return 0;
  std::string text(data, size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The whole line is replaced, so not even the length of the password shows.
    if (line.compare(0, 5, "PASS ") == 0) line = "PASS ********";
    if (line.compare(0, 14, "Authorization:") == 0) line = "Authorization: Basic ********";
    std::printf("_Debug_:%s: sent <%zu> %s\n", "DownloadFile", line.size(), line.c_str());
  }
  return 0;
}

// Sets what FTP and HTTP have in common. The address of the Transfer is kept by the handle, so it
// must not move or end before the handle is cleaned up.
void CommonOptions(CURL* curl, Transfer* t) {
  if (t->debug) {
    // libcurl calls the debug function when verbose mode is on, so the two options go together.
    Curl()->easySetopt(curl, CURLOPT_DEBUGFUNCTION, TraceSent);
    Curl()->easySetopt(curl, CURLOPT_VERBOSE, 1L);
  }
  // Keeps libcurl from using signals for its timeouts.
  Curl()->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  Curl()->easySetopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // Less than one byte per second over kSilenceSeconds ends the transfer. There is no limit on the
  // total time, so a large file may take as long as it needs while data keeps coming.
  Curl()->easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl()->easySetopt(curl, CURLOPT_LOW_SPEED_TIME, kSilenceSeconds);
  Curl()->easySetopt(curl, CURLOPT_BUFFERSIZE, 20000L);
  Curl()->easySetopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  Curl()->easySetopt(curl, CURLOPT_WRITEDATA, t);
  Curl()->easySetopt(curl, CURLOPT_HEADERFUNCTION, ReadReply);
  Curl()->easySetopt(curl, CURLOPT_HEADERDATA, t);
  Curl()->easySetopt(curl, CURLOPT_XFERINFOFUNCTION, ShowProgress);
  Curl()->easySetopt(curl, CURLOPT_XFERINFODATA, t);
  // libcurl leaves progress calls off by default; without this ShowProgress would not run.
  Curl()->easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

// ---- Folders ------------------------------------------------------------------------------

bool DownloadArea::MakeOne(const std::string& folder, bool debug) {
  // Creates first and asks afterwards, so that a folder is recorded only when this call made it. A
  // folder that was already there is accepted but not recorded, and DeleteTempDir leaves it in
  // place.
  if (::mkdir(folder.c_str(), 0755) == 0) {
    madeFolders_.push_back(folder);
    return true;
  }
  struct stat st;
  // EEXIST also comes back when a plain file has the name, so stat has to confirm a folder.
  if (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  // Saved before printf, which may change errno.
  int error = errno;
  std::printf("\n**Error: Cannot create temporary directory %s\n", ToBackslashes(folder).c_str());
  if (debug) std::printf("         %s, errno = %d\n", std::strerror(error), error);
  std::printf("\n");
  return false;
}

// Parents come before children, and the first failure stops the chain. made_ then stays false, so
// a later call tries again and accepts the folders that exist by then.
bool DownloadArea::Make(bool debug) {
  if (made_) return true;
  made_ = MakeOne("Tamix", debug) && MakeOne(kTemp, debug) && MakeOne(kJob, debug);
  return made_;
}

// Expects a folder below kTemp, which Make has created, and starts at the first character after
// kTemp and its slash. For kTemp/a/b it makes kTemp/a at the next slash and kTemp/a/b when the
// position reaches the end, which is why the loop includes the size itself.
bool DownloadArea::MakeFolders(const std::string& folder) {
  for (size_t at = std::strlen(kTemp) + 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    if (!MakeOne(folder.substr(0, at), false)) return false;
  }
  return true;
}

// Skips a path already listed, so a file written twice is deleted once.
void DownloadArea::RememberFile(const std::string& path) {
  if (std::find(writtenFiles_.begin(), writtenFiles_.end(), path) == writtenFiles_.end()) writtenFiles_.push_back(path);
}

// For a file the caller has already removed itself.
void DownloadArea::ForgetFile(const std::string& path) {
  writtenFiles_.erase(std::remove(writtenFiles_.begin(), writtenFiles_.end(), path), writtenFiles_.end());
}

bool DownloadArea::CleanupTempDir(bool debug) {
  bool all = true;
  for (const std::string& file : writtenFiles_) {
    if (debug) std::printf("_Debug_:%s: Deleting %s\n", "CleanupTempDir", file.c_str());
    // A file that is already gone counts as removed. Other failures give a warning and the loop
    // goes on, so one stuck file does not keep the rest.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      std::printf("\n*Warning: Cannot remove file %s.\n\n", ToBackslashes(file).c_str());
      all = false;
    }
  }
  // The list is emptied even after a failure; a second call does not try those files again.
  writtenFiles_.clear();
  return all;
}

bool DownloadArea::DeleteTempDir() {
  bool all = true;
  // Folders were recorded parent first, so walking backwards removes each one after the folders
  // inside it.
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0) {
      std::printf("\n*Warning: Cannot delete temporary sub-directory %s\n\n", ToBackslashes(*it).c_str());
      all = false;
    }
  }
  madeFolders_.clear();
  // Lets the next Make create the folders anew.
  made_ = false;
  return all;
}

// ---- Texts --------------------------------------------------------------------------------

int SplitSourceUrl(const std::string& url, size_t schemeLength, uint16_t defaultPort, SourceUrl* out) {
  *out = SourceUrl{};
  std::string rest = url.size() > schemeLength ? url.substr(schemeLength) : "";
  size_t slash = rest.find('/');
  if (slash == std::string::npos) {
    std::printf("\n**Error: No host name/IP is specified.\n\n");
    return kNoServerAddress;
  }
  std::string server = rest.substr(0, slash);
  out->path = rest.substr(slash + 1);
  // The last @ separates the credentials from the host, so a password may contain that character.
  size_t at = server.rfind('@');
  if (at != std::string::npos) {
    std::string credentials = server.substr(0, at);
    server = server.substr(at + 1);
    // The first colon ends the user name, so further colons belong to the password. Without a
    // colon credentials stays false and the login is anonymous.
    size_t colon = credentials.find(':');
    if (colon != std::string::npos) {
      out->user = credentials.substr(0, colon);
      out->password = credentials.substr(colon + 1);
      out->credentials = true;
    }
  }
  out->port = defaultPort;
  // Looked for after the credentials are cut off; a colon in the password would otherwise be taken
  // for the port's.
  size_t colon = server.rfind(':');
  if (colon != std::string::npos) {
    std::string port = server.substr(colon + 1);
    server = server.substr(0, colon);
    // The limit of five digits keeps atoi within its range. A port that is empty, not a number, 0
    // or above 65535, such as 70000, leaves the default in place.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5 &&
        std::atoi(port.c_str()) > 0 && std::atoi(port.c_str()) < 65536)
      out->port = static_cast<uint16_t>(std::atoi(port.c_str()));
  }
  out->host = server;
  out->fileName = win32::PathName(out->path, win32::Separators::kSlash);
  if (out->host.empty()) {
    std::printf("\n**Error: No host name/IP is specified.\n\n");
    return kNoServerAddress;
  }
  return kOk;
}

// Understands long listings in the Unix style and in the DOS style with a DIR mark. False means
// that the line names nothing to fetch and can be skipped.
bool ParseListingLine(const std::string& raw, ListingEntry* entry) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // In Unix listings b and c mark devices and s a socket, which cannot be fetched as files; the
  // "total" line is a heading.
  if (line.empty() || std::strchr("bcHPns", line[0]) != nullptr || line.compare(0, 6, "total ") == 0) return false;
  // Splits `fields` blank-separated fields after the first; the last runs
  // to the end of the line.
  auto column = [&](int fields, std::string* last) {
    // Runs of blanks count as one separator, while blanks inside the last field are kept, so "my
    // song.wav" stays whole. A line with too few fields gives false.
    size_t at = line.find(' ');
    for (int f = 0; f < fields; ++f) {
      if (at == std::string::npos) return false;
      at = line.find_first_not_of(' ', at);
      if (at == std::string::npos) return false;
      if (f + 1 == fields) {
        *last = line.substr(at);
        return !last->empty();
      }
      at = line.find(' ', at);
    }
    return false;
  };
  *entry = ListingEntry{};
  const char kind = line[0];
  // After the mode come link count, owner, group, size, month, day and time, which makes the name
  // the eighth field.
  if (kind == 'd' || kind == '-' || kind == 'l') {
    std::string last;
    if (kind == 'l') {
      // A link line goes on with an arrow and the target as ninth and tenth fields, so the entry's
      // name becomes the target, not the link's own name.
      if (!column(10, &last)) return false;
    } else if (!column(8, &last)) {
      return false;
    }
    entry->name = last;
    // The line does not tell whether a link leads to a file or a folder. It counts as a folder, so
    // the download lists it and learns from that listing.
    entry->folder = kind != '-';
    entry->link = kind == 'l';
    return true;
  }
  std::string last;
  // DOS style: after the date come the time, the size or DIR mark, and the name.
  if (!column(3, &last)) return false;
  entry->name = last;
  entry->folder = line.find("<DIR>") != std::string::npos;
  return true;
}

// Refuses names that could lead out of the download folder or break a path. The backslash matters
// because job lines are written with backslashes. The unsigned type keeps UTF-8 bytes from 0x80 up
// from counting as negative and so as control characters.
bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// Encodes the login for the HTTP Basic header: three bytes become four characters, so "a:b" gives
// "YTpi". The casts to uint8_t keep bytes from 0x80 up from spreading their sign over the other
// bits.
std::string Base64(const std::string& text) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as a sum because size minus 2 would wrap round for texts of one character or none.
  for (; i + 2 < text.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(text[i]) << 16 | static_cast<uint8_t>(text[i + 1]) << 8 |
                 static_cast<uint8_t>(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left gives two characters and two equals signs, two bytes give three and one: "M"
  // becomes "TQ==" and "Ma" becomes "TWE=".
  if (i + 1 == text.size()) {
    uint32_t v = static_cast<uint8_t>(text[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    uint32_t v = static_cast<uint8_t>(text[i]) << 16 | static_cast<uint8_t>(text[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// ---- Shared fetcher part --------------------------------------------------------------------

SourceFetcher::SourceFetcher(DownloadArea* area, const char* jobFileName, uint32_t debugBits)
    : area_(area), jobFileName_(jobFileName), debug_(debugBits != 0) {}

SourceFetcher::~SourceFetcher() { CloseJobFile(); }

// May be called repeatedly: clearing the pointer keeps the destructor from closing the file again.
// jobFileOpened_ stays set, so later job lines are refused instead of starting a new file.
void SourceFetcher::CloseJobFile() {
  if (jobFile_ != nullptr) std::fclose(jobFile_);
  jobFile_ = nullptr;
}

// Must run before WriteJobLine, which uses the open file and the destination values stored here.
int SourceFetcher::Prepare(uint32_t destinationType, const std::string& destination, uint32_t pauseLength,
                           uint32_t discType) {
  if (!area_->Make(debug_)) return kCreateTemporaryFolder;
  // The file and its heading are written once per fetcher, at its first source; later sources add
  // to it. Opening with "w" empties a file left by an earlier run.
  if (!jobFileOpened_) {
    const std::string path = JobFilePath();
    jobFile_ = std::fopen(path.c_str(), "w");
    if (jobFile_ == nullptr) {
      int error = errno;
      std::printf("\n**Error: Cannot open job file %s.\n", ToBackslashes(path).c_str());
      if (debug_) std::printf("         %s, errno = %d\n", std::strerror(error), error);
      std::printf("\n");
      return kCreateTemporaryFile;
    }
    // Recorded as soon as it exists, so cleanup removes it even if writing the heading fails.
    area_->RememberFile(path);
    if (std::fputs("[SOURCES]\n", jobFile_) < 0) {
      std::printf("\n**Error: Cannot write to %s file.\n\n", ToBackslashes(path).c_str());
      return kCreateTemporaryFile;
    }
    jobFileOpened_ = true;
  }
  destinationType_ = destinationType;
  destination_ = destination;
  pauseLength_ = pauseLength;
  discType_ = discType;
  return kOk;
}

// Adds one source with its options. A destination type other than 1 or 2 writes no destination,
// and the pause length is written for disc type 1 alone.
bool SourceFetcher::WriteJobLine(const std::string& localPath) {
  if (jobFile_ == nullptr) {
    std::printf("\n**Error: Job file %s is not opened.\n\n", ToBackslashes(JobFilePath()).c_str());
    return false;
  }
  std::string line = "<Src: \"" + ToBackslashes(localPath) + "\">";
  if (destinationType_ == 1) line += " <DestDir: \"" + destination_ + "\">";
  if (destinationType_ == 2) line += " <DestFile: \"" + destination_ + "\">";
  if (discType_ == 1) line += " <PauseLength: " + std::to_string(pauseLength_) + ">";
  line += "\n";
  // Flushing each line makes a full disk show up at the source it concerns and puts the line on
  // disk while the file stays open.
  if (std::fputs(line.c_str(), jobFile_) < 0 || std::fflush(jobFile_) != 0) {
    std::printf("\n**Error: Cannot write to %s file.\n\n", ToBackslashes(JobFilePath()).c_str());
    return false;
  }
  return true;
}

void SourceFetcher::ReportProgress(uint64_t done, uint64_t total) {
  // Also keeps a total of 0 from reaching the division.
  if (total == 0 || (verbosity_ != 2 && !debug_)) return;
  int percent = static_cast<int>(done * 100 / total);
  // Called far more often than the percentage changes: 512 and 520 of 2048 bytes both give 25, and
  // the second prints nothing.
  if (percent == shownPercent_) return;
  // A negative value means nothing is shown yet. Later values first go back four places, the width
  // of the number and its percent sign.
  if (shownPercent_ < 0) std::printf(debug_ ? "%7c Download: %3d%%" : " ... %3d%%", ' ', percent);
  else std::printf("\b\b\b\b%3d%%", percent);
  shownPercent_ = percent;
  std::fflush(stdout);
}

// Ends the line and resets the percentage, so the next file starts a fresh display.
void SourceFetcher::EndProgress() {
  if (debug_) std::printf("\n\n");
  else if (verbosity_ == 1 || verbosity_ == 2) std::printf("\n");
  shownPercent_ = -1;
}

// ---- FTP ------------------------------------------------------------------------------------

int FtpInterface::Download(const std::string& url, uint32_t destinationType, const std::string& destination,
                           uint32_t pauseLength, uint32_t discType) {
  int rc = Prepare(destinationType, destination, pauseLength, discType);
  if (rc != kOk) return rc;
  SourceUrl u;
  if ((rc = SplitSourceUrl(url, 6, 21, &u)) != kOk) return rc;
  if (debug_)
    std::printf("_Debug_:%s: host = %s, port = %u, path = %s, file = %s, user = %s\n", "Download", u.host.c_str(),
                u.port, u.path.c_str(), u.fileName.c_str(), u.credentials ? u.user.c_str() : "anonymous");
  if ((rc = CheckHost(u.host)) != kOk) return rc;
  // Every local path of this URL begins with this folder. It is taken after the checks, so a
  // refused URL does not use one up.
  const std::string folder = area_->NextDownloadFolder();

  // From here on each return has to clean up the handle; the lambda named failed does so itself.
  CURL* curl = NewTransfer();
  if (curl == nullptr) return kNegotiate;
  Transfer t;
  t.fetcher = this;
  t.debug = debug_;
  CommonOptions(curl, &t);
  const std::string user = u.credentials ? u.user : "anonymous";
  const std::string password = u.credentials ? u.password
                                             : Setting("QELNET_ANONYMOUS_PASSWORD", QELNET_ANONYMOUS_PASSWORD);
  // libcurl copies string options, so temporary strings may be passed here and below.
  Curl()->easySetopt(curl, CURLOPT_USERNAME, user.c_str());
  Curl()->easySetopt(curl, CURLOPT_PASSWORD, password.c_str());
  Curl()->easySetopt(curl, CURLOPT_FTP_USE_EPSV, 0L);  // passive mode by PASV
  Curl()->easySetopt(curl, CURLOPT_FTP_RESPONSE_TIMEOUT, kSilenceSeconds);
  const std::string base = "ftp://" + u.host + ":" + std::to_string(u.port);

  // Each step's failure ends the whole download: a job is built only from
  // complete listings and files.
  auto failed = [&](const char* what, const std::string& path, CURLcode code) {
    // The server's own words are shown first, as they tell more than libcurl's general text.
    if (!t.errorReply.empty()) std::printf("\n**Error: %s\n\n", t.errorReply.c_str());
    else if (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT)
      std::printf("\n**Error: Failed to connect socket.\n\n");
    else std::printf("\n**Error: Failed to %s /%s: %s.\n\n", what, path.c_str(), Curl()->easyStrerror(code));
    // The handle is gone after this, so callers must return the result at once.
    Curl()->easyCleanup(curl);
    return code == CURLE_COULDNT_CONNECT ? kSocketConnect : kFtpReceive;
  };

  // Holds server paths. The URL's path starts as a folder even if it names a file, because its
  // listing tells which it is.
  std::deque<std::string> dirList{u.path}, fileList;
  // Every folder queued so far, by its server path without slashes at its
  // ends: a link back to a folder already walked (a loop) would otherwise
  // list the same folders and fetch the same files for ever.
  auto key = [](std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
  };
  // The start path is entered too, so a link back to it is recognised.
  std::set<std::string> queued{key(u.path)};
  bool first = true;
  // Folders go first and fetching a file adds none, so all listings are finished before the first
  // file is fetched. A refused name in any listing therefore ends the download before file data is
  // transferred.
  while (!dirList.empty() || !fileList.empty()) {
    if (!dirList.empty()) {
      std::string path = dirList.front();
      dirList.pop_front();
      while (!path.empty() && path.back() == '/') path.pop_back();
      std::string listing;
      t.text = &listing;
      t.file = nullptr;
      // Cleared for each step, or an old reply would be blamed for a new failure.
      t.errorReply.clear();
      // Paths are relative to the login folder, as in the URL.
      std::string command = path.empty() ? "LIST" : "LIST " + path;
      // A URL ending in a slash makes libcurl do a listing, whose command is replaced by the one
      // built above. The path travels in that command and so is not escaped.
      Curl()->easySetopt(curl, CURLOPT_URL, (base + "/").c_str());
      Curl()->easySetopt(curl, CURLOPT_CUSTOMREQUEST, command.c_str());
      Curl()->easySetopt(curl, CURLOPT_TRANSFERTEXT, 1L);
      CURLcode code = Curl()->easyPerform(curl);
      // Options stay on the handle between transfers. Left in text mode, a file fetch could have
      // its line ends changed and its byte count with them.
      Curl()->easySetopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
      Curl()->easySetopt(curl, CURLOPT_TRANSFERTEXT, 0L);
      // WriteBody prefers the text target, and the listing string ends with this block.
      t.text = nullptr;
      if (code != CURLE_OK) return failed("list", path, code);
      // Fewer than two line ends suggest that the path named a single file and the server listed
      // just that.
      int lines = 0;
      for (char c : listing) lines += c == '\n';
      size_t start = 0;
      while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        ListingEntry e;
        if (!ParseListingLine(line, &e)) continue;
        if (debug_) std::printf("_Debug_:%s: %s -> %s\n", "ListFiles", line.c_str(), e.name.c_str());
        // These stand for the folder itself and its parent. A link's name is its target, which is
        // checked further down.
        if (!e.link && (e.name == "." || e.name == "..")) continue;
        std::string next;
        // Listing a file returns the file itself: for path "a/b.wav" the entry is "b.wav" or
        // "a/b.wav". With a one-line listing the path is then kept as it is, instead of becoming
        // a/b.wav/b.wav.
        const bool related = !path.empty() &&
                             (path.find(e.name) != std::string::npos || e.name.find(path) != std::string::npos);
        if (related && lines < 2) next = path;
        else if (e.link && e.name[0] == '/') next = e.name.substr(1);
        else next = path.empty() ? e.name : path + "/" + e.name;
        std::vector<std::string> parts;
        // Link targets and related names may contain slashes, so they are not tested as one name.
        // The full path is tested part by part in each case, which also stops a target with "..".
        if ((!e.link && !related && !IsSafeEntryName(e.name)) || !SafeComponents(next, &parts)) {
          std::printf("\n**Error: The listing of /%s names \"%s\", which cannot be a local file name.\n\n",
                      path.c_str(), e.name.c_str());
          Curl()->easyCleanup(curl);
          return kFtpReceive;
        }
        // insert reports false for a path queued before. Links count as folders and so pass
        // through this test as well.
        if (e.folder && !queued.insert(key(next)).second) {
          std::printf("Note: The listing of /%s names /%s again (a link to a folder already walked): skipped.\n",
                      path.c_str(), key(next).c_str());
          continue;
        }
        // A local path longer than the system takes cannot be written; an
        // endless chain of new folder names ends here instead of listing on.
        if (folder.size() + 1 + next.size() >= PATH_MAX) {
          std::printf("\n**Error: The server path /%s is too long for a local file name.\n\n", next.c_str());
          Curl()->easyCleanup(curl);
          return kFtpReceive;
        }
        (e.folder ? dirList : fileList).push_back(next);
      }
      // Concerns the first listing alone; an empty folder further down is accepted.
      if (first && dirList.empty() && fileList.empty()) {
        // A URL that names nothing must not pass as a download.
        std::printf("\n**Error: Nothing found at ftp://%s/%s.\n\n", u.host.c_str(), u.path.c_str());
        Curl()->easyCleanup(curl);
        return kFtpReceive;
      }
      first = false;
      continue;
    }
    std::string path = fileList.front();
    fileList.pop_front();
    std::vector<std::string> parts;
    // Splits the path again because the parts are needed for the local folders and the escaped
    // URL.
    if (!SafeComponents(path, &parts)) {
      std::printf("\n**Error: The server path /%s cannot be a local file name.\n\n", path.c_str());
      Curl()->easyCleanup(curl);
      return kFtpReceive;
    }
    std::string local = folder;
    // Stops before the last part, the file name: music/cd1/a.wav needs the folders music and
    // music/cd1.
    for (size_t i = 0; i + 1 < parts.size(); ++i) local += "/" + parts[i];
    if (!area_->MakeFolders(local)) {
      Curl()->easyCleanup(curl);
      return kCreateTemporaryFolder;
    }
    local += "/" + parts.back();
    std::FILE* file = std::fopen(local.c_str(), "wb");
    if (file == nullptr) {
      int error = errno;
      std::printf("\n**Error: Failed to open temporary file %s for writing.\n         %s, errno = %d\n\n",
                  ToBackslashes(local).c_str(), std::strerror(error), error);
      Curl()->easyCleanup(curl);
      return kFtpReceive;
    }
    // Recorded before any data arrives, so cleanup also finds a file that was fetched in part.
    area_->RememberFile(local);
    if (verbosity_ != 0)
      std::printf("ftp://%s@%s/%s", u.credentials ? u.user.c_str() : "Anonymous", u.host.c_str(), path.c_str());
    t.file = file;
    t.received = 0;
    t.writeFailed = false;
    t.errorReply.clear();
    // Unlike in the listing, the path is part of the URL here and has to be escaped.
    Curl()->easySetopt(curl, CURLOPT_URL, (base + EscapedPath(curl, parts)).c_str());
    CURLcode code = Curl()->easyPerform(curl);
    // Stays -1 when no size is known, which the check below treats as a failure.
    curl_off_t size = -1;
    Curl()->easyGetinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    t.file = nullptr;
    EndProgress();
    // Buffered data may reach the disk only now, so a full disk can show up first in the result of
    // fclose.
    const bool closed = std::fclose(file) == 0;
    if (code != CURLE_OK || !closed || t.writeFailed) return failed("fetch", path, code);
    // If the server announces 1000 bytes and 900 arrive, the download ends here although libcurl
    // saw no error.
    if (size < 0 || static_cast<uint64_t>(size) != t.received) {
      std::printf("\n**Error: Received %llu bytes of /%s, the server announced %lld.\n\n",
                  static_cast<unsigned long long>(t.received), path.c_str(), static_cast<long long>(size));
      Curl()->easyCleanup(curl);
      return kFtpReceive;
    }
    if (debug_)
      std::printf("_Debug_:%s: user = %s, host = %s, port = %u, path = %s, size = %s\n", "RetrieveFile", user.c_str(),
                  u.host.c_str(), u.port, path.c_str(), Grouped(t.received).c_str());
    // Written after all checks, so the job file names complete files.
    if (!WriteJobLine(local)) {
      Curl()->easyCleanup(curl);
      return kFtpReceive;
    }
  }
  Curl()->easyCleanup(curl);
  return kOk;
}

// ---- HTTP -----------------------------------------------------------------------------------

int HttpInterface::Download(const std::string& url, uint32_t destinationType, const std::string& destination,
                            uint32_t pauseLength, uint32_t discType) {
  int rc = Prepare(destinationType, destination, pauseLength, discType);
  if (rc != kOk) return rc;
  SourceUrl u;
  if ((rc = SplitSourceUrl(url, 7, 80, &u)) != kOk) return rc;
  if (debug_)
    std::printf("_Debug_:%s: host = %s, port = %u, path = %s, file = %s, user = %s\n", "Download", u.host.c_str(),
                u.port, u.path.c_str(), u.fileName.c_str(), u.credentials ? u.user.c_str() : "Anonymous");
  if ((rc = CheckHost(u.host)) != kOk) return rc;
  // The last part of the URL becomes the local file name, so it is tested before anything is
  // created; an empty name is refused too.
  if (!IsSafeEntryName(u.fileName)) {
    std::printf("\n**Error: The URL %s names no file that can be stored.\n\n",
                ("http://" + u.host + "/" + u.path).c_str());
    return kHttpReceive;
  }
  const std::string credentials = u.user + ":" + u.password;
  // The limit includes the colon: a name and a password of 97 characters each just pass.
  if (u.credentials && credentials.size() > 195) {
    std::printf("\n**Error: User name and password of %s are too long.\n\n", u.host.c_str());
    return kHttpReceive;
  }
  const std::string folder = area_->NextDownloadFolder();
  // One URL gives one file directly in this folder, so no deeper folders are needed.
  if (!area_->MakeFolders(folder)) return kCreateTemporaryFolder;
  const std::string local = folder + "/" + u.fileName;
  std::FILE* file = std::fopen(local.c_str(), "wb");
  if (file == nullptr) {
    int error = errno;
    std::printf("\n**Error: Failed to open temporary file %s for writing.\n         %s, errno = %d\n\n",
                ToBackslashes(local).c_str(), std::strerror(error), error);
    return kHttpReceive;
  }
  area_->RememberFile(local);

  CURL* curl = NewTransfer();
  if (curl == nullptr) {
    // The empty local file stays recorded and is left to the cleanup.
    std::fclose(file);
    return kNegotiate;
  }
  Transfer t;
  t.fetcher = this;
  t.debug = debug_;
  t.file = file;
  CommonOptions(curl, &t);
  // The request line carries this full address without the port, while the URL option, with the
  // port, decides where to connect.
  const std::string target = "http://" + u.host + "/" + u.path;
  Curl()->easySetopt(curl, CURLOPT_URL, ("http://" + u.host + ":" + std::to_string(u.port) + "/" + u.path).c_str());
  // With a 1.0 request the server should not answer in chunks, which would come without the
  // Content-Length required below.
  Curl()->easySetopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  Curl()->easySetopt(curl, CURLOPT_REQUEST_TARGET, target.c_str());
  // A redirect is not followed; its 3xx status fails the check for 2xx.
  Curl()->easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_slist* headers = nullptr;
  // Replaces libcurl's own Host header, which would add a port other than 80.
  headers = Curl()->slistAppend(headers, ("Host: " + u.host).c_str());
  headers = Curl()->slistAppend(headers, ("Referer: " + Setting("QELNET_REFERER", QELNET_REFERER)).c_str());
  if (u.credentials) {
    headers = Curl()->slistAppend(headers, "Accept: */*");
    headers = Curl()->slistAppend(headers, ("Authorization: Basic " + Base64(credentials)).c_str());
  } else {
    // A name with nothing after the colon removes the Accept header libcurl sends by default.
    headers = Curl()->slistAppend(headers, "Accept:");
  }
  // libcurl keeps the pointer instead of copying the list, so the list is freed after the
  // transfer.
  Curl()->easySetopt(curl, CURLOPT_HTTPHEADER, headers);
  if (debug_)
    std::printf("_Debug_:%s: Sent HTTP request: GET %s HTTP/1.0%s\n", "DownloadFile", target.c_str(),
                u.credentials ? " (Authorization: Basic ********)" : "");
  if (verbosity_ != 0)
    std::printf("http://%s@%s/%s", u.credentials ? u.user.c_str() : "Anonymous", u.host.c_str(), u.fileName.c_str());
  CURLcode code = Curl()->easyPerform(curl);
  long status = 0;
  // Read while the handle still exists; it stays 0 when no answer came.
  Curl()->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  Curl()->slistFreeAll(headers);
  Curl()->easyCleanup(curl);
  EndProgress();
  const bool closed = std::fclose(file) == 0;

  // Only a 2xx answer with exactly its announced length is a file.
  long long length = -1;
  // The number begins after the 16 characters compared. Without such a line the length stays -1
  // and the answer is refused.
  for (const std::string& h : t.headers)
    if (h.compare(0, 16, "Content-Length: ") == 0) length = std::atoll(h.c_str() + 16);
  // Stays false in every branch but the last. Statuses 401 and 400 are looked at before libcurl's
  // result, and a partial file passes the network test so that a later branch can show both byte
  // counts.
  bool ok = false;
  if (status == 401) {
    std::printf("\n**Error: You have no permission to download file from %s.\n\n", u.host.c_str());
  } else if (status == 400) {
    std::printf("\n**Error: Bad request.\n\n");
  } else if (code != CURLE_OK && code != CURLE_PARTIAL_FILE) {
    std::printf(code == CURLE_COULDNT_CONNECT ? "\n**Error: Failed to connect socket.\n         %s\n\n"
                                              : "\n**Error: Network error (%s).\n\n",
                Curl()->easyStrerror(code));
    // rc was kOk up to here; this value lets the final return tell a failed connection from other
    // errors.
    if (code == CURLE_COULDNT_CONNECT) rc = kSocketConnect;
  } else if (status < 200 || status > 299) {
    std::printf("\n**Error: The server answered %ld for %s.\n\n", status, target.c_str());
  } else if (length < 0) {
    std::printf("\n**Error: Network error.\n\n");
  } else if (code == CURLE_PARTIAL_FILE || t.received != static_cast<uint64_t>(length)) {
    std::printf("\n**Error: Received %llu of %lld bytes of %s.\n\n", static_cast<unsigned long long>(t.received),
                length, target.c_str());
  } else if (!closed || t.writeFailed) {
    std::printf("\n**Error: Cannot write temporary file %s.\n\n", ToBackslashes(local).c_str());
  } else {
    ok = true;
  }
  // A file whose job line could not be written is removed as well, since nothing would refer to
  // it.
  if (ok && WriteJobLine(local)) return kOk;
  ::unlink(local.c_str());
  // The file is already deleted, so the cleanup list need not hold it.
  area_->ForgetFile(local);
  return rc == kSocketConnect ? rc : kHttpReceive;
}

}  // namespace qelnet_script

// The job dialogue: one login step and one command per connection. The
// server sends two-character codes; the client answers each prompt with a
// line ended by CR LF, or with the upload or record the prompt asks for.
#include "job_dialogue.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "access.h"
#include "config.h"
#include "login_guard.h"
#include "master.h"
#include "server_strings.h"
#include "text_convert.h"

// ---- Admission checks -----------------------------------------------------------------

JobRefusal CheckJobRequest(CConfig& config, CTransfer& transfer, const JobRequest& request, unsigned checks) {
  // With logins off both flags are false, so every per-class limit below is skipped. With logins
  // on, each class other than AccessUser, operators included, is held to the CFG_SUPER settings.
  const bool userClass = request.logins && request.accessClass == AccessUser;
  const bool superClass = request.logins && request.accessClass != AccessUser;
  if ((checks & CheckAcceptance) != 0) {
    if (config.GetValue(CFG_ACCEPT_JOB) == 0) return {dialogue::RefuseNotAccepting, 0};
    // Uploads under way count against the queue as well as against the connection limit. With a
    // queue limit of 10, 8 queued jobs and 2 uploads already refuse the next one. SendJob
    // registers its own upload only after this check has passed.
    uint64_t incoming = transfer.IncomingCount();
    if (incoming >= config.GetValue(CFG_MAX_CONN)) return {dialogue::RefuseMaxConnections, 0};
    if (incoming + transfer.QueuedCount() >= config.GetValue(CFG_MAX_QUEUE)) return {dialogue::RefuseQueueFull, 0};
    DWORD limit = userClass    ? config.GetValue(CFG_USER_MAX_JOB_IN_QUEUE)
                  : superClass ? config.GetValue(CFG_SUPER_MAX_JOB_IN_QUEUE)
                               : 0;
    // A class limit of 0 means no limit. Otherwise the caller's queued and uploading jobs are
    // added up: with a limit of 3, two queued jobs and one upload refuse a further one.
    if (limit != 0) {
      uint64_t owned = uint64_t{transfer.CountQueuedJobsOf(request.user.c_str(), request.address.c_str())} +
                       transfer.CountIncomingJobsOf(request.user.c_str(), request.address.c_str());
      if (owned >= limit) return {dialogue::RefuseClassQueue, 0};
    }
  }
  if ((checks & CheckMedium) != 0) {
    // The kind is checked even without logins, since the later steps know only 0 and 1. It also
    // picks the class setting below, the CD one for 0 and the DVD one for 1.
    if (request.mediumKind != 0 && request.mediumKind != 1) return {dialogue::RefuseMediumKind, 0};
    if (request.logins) {
      int setting = request.mediumKind == 0 ? (userClass ? CFG_USER_CD_ACCEPT : CFG_SUPER_CD_ACCEPT)
                                            : (userClass ? CFG_USER_DVD_ACCEPT : CFG_SUPER_DVD_ACCEPT);
      if (config.GetValue(setting) == 0) return {dialogue::RefuseMediumClass, 0};
    }
  }
  if ((checks & CheckCopies) != 0) {
    // The range is tested before the class limit, so the cast to an unsigned type below never sees
    // a negative count.
    if (request.copies < 1 || request.copies > 10000) return {dialogue::RefuseCopies, 0};
    if (request.logins) {
      DWORD limit = config.GetValue(userClass ? CFG_USER_ACCEPT_MAX_COPIES : CFG_SUPER_ACCEPT_MAX_COPIES);
      if (limit != 0 && static_cast<uint64_t>(request.copies) > limit) return {dialogue::RefuseCopiesClass, 0};
    }
  }
  if ((checks & CheckSpeed) != 0) {
    if (request.speed < 0 || request.speed > 255) return {dialogue::RefuseSpeed, 0};
  }
  if ((checks & CheckImage) != 0) {
    // These two refusals carry a message number, which makes Refuse write a log entry; the
    // refusals above carry 0 and are only sent to the client.
    if (request.discType == DiscUnusable) return {dialogue::RefuseImage, 164};
    if (request.logins && request.discType == DiscCdDa &&
        config.GetValue(userClass ? CFG_USER_ACCEPT_CDDA : CFG_SUPER_ACCEPT_CDDA) == 0) {
      return {dialogue::RefuseImage, 185};
    }
  }
  // The empty refusal tests as false, which is how AskJobSettings and SendJob know that they may
  // go on.
  return {};
}

// ---- CUE sheets ------------------------------------------------------------------------

namespace {

constexpr size_t kCueLineLimit = 309;
// A CUE sheet is a short text; anything larger is not one.
constexpr std::streamoff kCueSheetLimit = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7F would have where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Reads one word or one quoted name from `at`; false when a quote is not
// closed.
bool NextField(const std::string& line, size_t& at, std::string& field) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  // At the end of the line the field stays empty and the result is still true, so callers must
  // test for emptiness themselves. The line FILE "my disc.bin" BINARY gives FILE, then my disc.bin
  // without its quotes, then BINARY, then an empty field.
  field.clear();
  if (at < line.size() && line[at] == '"') {
    size_t end = line.find('"', at + 1);
    if (end == std::string::npos) return false;
    field = line.substr(at + 1, end - at - 1);
    at = end + 1;
    return true;
  }
  while (at < line.size() && !IsBlank(line[at])) field += line[at++];
  return true;
}

}  // namespace

// Checks a CUE sheet and points it at the given BIN and CD-TEXT paths, whatever names the client
// wrote. SendJob runs it on the temporary files before the image is probed, and StoreJobFiles runs
// it again once the files have their queue names, so the output has to stay acceptable as input.
// Missing also stands for a read or write that failed, Unusable for a sheet whose contents are not
// accepted.
CueRewrite RewriteCueSheet(const std::string& cue, const std::string& bin, const std::string& cdText) {
  {
    std::ifstream binFile(bin, std::ios::binary);
    if (!binFile) return CueRewrite::Missing;
  }
  // Opened at its end, so that tellg gives the size and the limit is checked before memory is
  // taken for the text.
  std::ifstream in(cue, std::ios::binary | std::ios::ate);
  if (!in) return CueRewrite::Missing;
  std::streamoff size = in.tellg();
  if (size < 0 || size > kCueSheetLimit) return CueRewrite::Unusable;
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(text.data(), size);
  if (!in) return CueRewrite::Missing;
  // A zero byte marks binary data or a 16-bit encoding, neither of which the byte-wise parsing
  // below can handle.
  if (text.find('\0') != std::string::npos) return CueRewrite::Unusable;

  std::string out;
  bool fileSeen = false, cdTextSeen = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Each line keeps its own ending: LF by default, CR LF when a CR precedes it, and none for a
    // last line that the file does not end.
    std::string ending = "\n";
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) ending.clear();
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      ending = "\r\n";
    }
    // The length is measured without the line ending, as CR and LF have been cut off by now.
    if (line.size() > kCueLineLimit) return CueRewrite::Unusable;
    size_t at = 0;
    std::string keyword;
    // A blank line gives an empty keyword and is copied through unchanged at the end of the chain;
    // only an unclosed quote fails here.
    if (!NextField(line, at, keyword)) return CueRewrite::Unusable;
    keyword = Upper(keyword);
    if (keyword == "FILE") {
      // The name is parsed only to get past it and is then dropped. A fourth field is read to make
      // sure that nothing follows the type.
      std::string name, type, rest;
      if (!NextField(line, at, name) || !NextField(line, at, type) || !NextField(line, at, rest)) {
        return CueRewrite::Unusable;
      }
      // One BINARY file only: the job's own BIN.
      if (fileSeen || Upper(type) != "BINARY" || !rest.empty()) return CueRewrite::Unusable;
      fileSeen = true;
      // The track and index lines that follow are copied as they are, so their positions now refer
      // to the job's own BIN.
      out += "FILE \"" + bin + "\" BINARY" + ending;
    } else if (keyword == "CDTEXTFILE") {
      if (cdTextSeen) return CueRewrite::Unusable;
      cdTextSeen = true;
      out += "CDTEXTFILE \"" + cdText + "\"" + ending;
    } else {
      out += line + ending;
    }
  }
  // A sheet without a FILE line is turned down before anything is written, so the old sheet is
  // still in place.
  if (!fileSeen) return CueRewrite::Unusable;

  // The new sheet replaces the old one whole, or not at all.
  std::string temporary = cue + ".tmp";
  {
    // An open that fails is not tested here: the stream stays in its failed state, the write does
    // nothing, and the flush below reports it.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
      unlink(temporary.c_str());
      return CueRewrite::Missing;
    }
  }
  // On the disk before it replaces the old sheet.
  int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  // Syncing through a second descriptor works because fsync flushes the file's data, not just what
  // was written through that descriptor. The temporary file lies in the sheet's own folder, so the
  // rename stays within one file system and replaces the old sheet in one step.
  bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced || rename(temporary.c_str(), cue.c_str()) != 0) {
    unlink(temporary.c_str());
    return CueRewrite::Missing;
  }
  return CueRewrite::Rewritten;
}

// ---- The dialogue -----------------------------------------------------------------------

namespace {

using namespace dialogue;

// A number read leniently from the start of a line: blanks, an optional
// sign, digits; a line without digits gives `fallback`. Values beyond the
// 64-bit range are held at its ends, so no answer wraps around.
int64_t LineNumber(const std::string& line, int64_t fallback) {
  // Text behind the digits is ignored, so "12abc" gives 12, while "abc" or a lone sign gives the
  // fallback. Callers pass a fallback that is out of range, often -1, where an answer without
  // digits has to be refused.
  size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  bool negative = false;
  if (at < line.size() && (line[at] == '-' || line[at] == '+')) negative = line[at++] == '-';
  if (at >= line.size() || line[at] < '0' || line[at] > '9') return fallback;
  uint64_t value = 0;
  // The negative side reaches one further, to 2^63, because INT64_MIN has no positive counterpart.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    unsigned digit = static_cast<unsigned>(line[at] - '0');
    // The test is made before multiplying, so nothing overflows. At 922337203685477580 a digit 7
    // still fits and gives exactly 2^63-1, while a digit 8 is over and gives the limit. Once at
    // the limit, the value stays there for all further digits.
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  // 2^63 does not fit in an int64_t, so it cannot be cast and negated like the other values.
  if (negative) return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// Values above 32 bits are held at the top, so 4294967296 gives 0xFFFFFFFF instead of 0. Negative
// values wrap, so -1 sets every bit, which matters where the result is used as flags.
DWORD UnsignedWord(int64_t value) {
  if (value > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<DWORD>(value);
}

// DiskFull: every byte was read, but the disk took only part of them.
enum class Upload { Done, Failed, Refused, Unusable, DiskFull };

// One object serves one connection. Login fills in the class and the user name, and every command
// then passes these on with the address to decide what the caller may see or change. The transfer,
// the configuration and the socket belong to the caller and must outlive the object.
class Dialogue {
 public:
  explicit Dialogue(ConnectionContext* context)
      : transfer_(*context->transfer),
        config_(*context->config),
        socket_(context->socket),
        address_(context->address),
        started_(static_cast<DWORD>(std::time(nullptr))) {}

  void Run();

 private:
  // ---- Transport ----
  void Send(const char* code) { SendBytes(code, std::strlen(code)); }
  void SendBytes(const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
      // MSG_NOSIGNAL makes a closed connection an error return; without it a client that hangs up
      // would raise SIGPIPE, whose default action ends the whole process.
      ssize_t sent = send(socket_, p, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      // A failed send is not reported to the caller. The steps of the dialogue end on a failed
      // read instead.
      if (sent <= 0) return;
      p += sent;
      size -= static_cast<size_t>(sent);
    }
  }
  void SendNumber(long long value) {
    // The longest value, INT64_MIN, takes 20 characters and the closing zero, so 24 bytes hold any
    // number.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    Send(text);
  }
  bool ReadLine(std::string& line);
  bool Ask(const char* prompt, std::string& line) {
    Send(prompt);
    return ReadLine(line);
  }
  bool AskNumber(const char* prompt, int64_t fallback, int64_t& value) {
    std::string line;
    if (!Ask(prompt, line)) return false;
    value = LineNumber(line, fallback);
    return true;
  }
  bool ReceiveExact(void* buffer, size_t size);
  Upload ReceiveUpload(bool label, uint64_t size, const std::string names[3], IncomingJob* job, uint64_t& received,
                       uint64_t& headerSize);

  void Log(DWORD type, UINT id, ...) {
    va_list args;
    va_start(args, id);
    char text[512];
    // The text comes from the string table and is used as the format, so the arguments must match
    // its placeholders in number and type. This is why callers cast a DWORD to int. Longer texts
    // are cut at 511 characters.
    std::vsnprintf(text, sizeof text, ServerString(id), args);
    va_end(args);
    config_.AddLogEntry(text, type, user_.c_str(), address_.c_str());
  }

  bool Login();
  void SendJob();
  // The steps of SendJob: the job's settings asked for and checked (false
  // when the job was refused or the client left), and the record of the
  // job received, made once it is accepted.
  bool AskJobSettings(JobRequest& request, std::string& name, int64_t& flag, int64_t& flag2);
  // Sends the refusal and logs it; false, the end of a step it refuses.
  bool Refuse(const JobRefusal& refusal);
  QueuedJob* NewQueuedJob(const IncomingJob& incoming, const std::string& name);
  IncomingJob* NewIncomingJob(const JobRequest& request, const std::string& name, int64_t flag, int64_t flag2);
  // The received files moved into the queue folder as the job's files
  // (flushed and renamed; a CUE sheet made to name the stored BIN); false
  // with `problem` telling why.
  bool StoreJobFiles(int unit, DWORD number, const std::string imageNames[3], const std::string& labelFile, bool cueSet,
                     bool hasLabel, std::string& problem);
  void EnumJobs();
  void DeleteJobCommand();
  void PriorityJob();
  void EnableWriter();
  void ServerSetup();
  void UserManagement();
  void LabelStep(const QueuedJob& job, bool hasLabel);

  CTransfer& transfer_;
  CConfig& config_;
  int socket_;
  std::string address_;
  std::string user_;
  DWORD accessClass_ = AccessOperator;
  bool logins_ = false;
  DWORD started_;
};

bool Dialogue::ReadLine(std::string& line) {
  // The bytes are looked at before they are taken, so nothing after the
  // line's CR LF is consumed; a line not ended within the limit ends the
  // dialogue.
  line.clear();
  char buffer[1000];
  for (;;) {
    // The 2 extra bytes are for the CR LF behind a line of exactly the limit. The test at the end
    // of the loop keeps the line at no more than the limit plus one, so the subtraction cannot
    // wrap, and at that length only the one missing LF is looked for.
    size_t room = std::min(sizeof buffer, kAnswerLineLimit + 2 - line.size());
    if (room == 0) return false;
    ssize_t got = recv(socket_, buffer, room, MSG_PEEK);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    size_t take = static_cast<size_t>(got);
    bool ended = false;
    for (size_t i = 0; i < take; ++i) {
      if (buffer[i] != '\n') continue;
      // CR and LF can arrive in separate reads, in which case the CR is already the last character
      // of the line. An LF without a CR before it does not end the line and stays in it as text.
      bool carriage = i > 0 ? buffer[i - 1] == '\r' : (!line.empty() && line.back() == '\r');
      if (carriage) {
        take = i + 1;
        ended = true;
        break;
      }
    }
    // These bytes were just peeked at, so they are waiting in the socket and this call takes them
    // without blocking.
    if (!ReceiveExact(buffer, take)) return false;
    line.append(buffer, take);
    if (ended) {
      line.resize(line.size() - 2);
      return true;
    }
    // More than the limit without its end: only the CR of a line of exactly
    // the limit may still be followed by its LF.
    if (line.size() > kAnswerLineLimit && !(line.size() == kAnswerLineLimit + 1 && line.back() == '\r')) return false;
  }
}

// Either fills the whole buffer or returns false. After a false the bytes read so far are lost and
// the position in the stream is unknown, so callers give up the step.
bool Dialogue::ReceiveExact(void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = recv(socket_, p, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// One upload into the files `names` (label, image or CUE sheet; BIN;
// CD-TEXT). The progress counters of the incoming job follow the bytes.
Upload Dialogue::ReceiveUpload(bool label, uint64_t size, const std::string names[3], IncomingJob* job,
                               uint64_t& received, uint64_t& headerSize) {
  // Both results start from zero for each upload. SendJob uses the same variables for the label
  // and the image and has to keep the label's count before the second call.
  received = 0;
  headerSize = 0;
  char flag = 0;
  // Every upload starts with one byte outside the announced size: '1' announces a CUE set, and any
  // other value one plain file.
  if (!ReceiveExact(&flag, 1)) return Upload::Failed;
  bool cueSet = flag == '1';
  // A label is always one plain file; a CUE set has to announce its size.
  if (cueSet && label) return Upload::Refused;
  if (cueSet && size == 0) return Upload::Unusable;

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kUploadReceiveBytes]);
  if (!buffer) return Upload::Failed;
  int files[3] = {-1, -1, -1};
  // Once a write failed (the disk is full) the rest of the upload is read
  // and dropped, so that the client is still reading when it is told.
  bool full = false;
  // Each descriptor is set to -1 once closed, so a second call closes nothing twice.
  auto closeAll = [&] {
    for (int& fd : files) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  };
  // Once the disk is full, success is reported without opening anything. The descriptor stays -1,
  // but copy does not write while `full` is set, so the remaining parts are still read off the
  // connection.
  auto openFile = [&](int which) {
    if (full) return true;
    files[which] = open(names[which].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (files[which] < 0) {
      config_.AddLogEntry(FormatServerString(124, names[which].c_str()).c_str(), LogError,
                          ServerString(IDS_SYSTEM_USER), "");
      return false;
    }
    return true;
  };
  // The job is on the shared list of incoming jobs by now, so its counters are changed under the
  // queue lock. The label counter has 32 bits and stops at its maximum instead of wrapping.
  auto count = [&](uint64_t bytes) {
    received += bytes;
    std::lock_guard<std::recursive_mutex> guard(transfer_.QueueLock());
    if (label) job->labelBytes = static_cast<DWORD>(std::min<uint64_t>(received, 0xFFFFFFFFu));
    else job->bytesReceived = received;
  };
  // Copies `bytes` from the connection into a file.
  auto copy = [&](int which, uint64_t bytes) {
    while (bytes > 0) {
      // Never asks for more than the part still lacks, so the first bytes of the next part or
      // chunk stay in the socket.
      size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, kUploadReceiveBytes));
      ssize_t got = recv(socket_, buffer.get(), want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Upload::Failed;
      // One write may take only some of the bytes, so the rest is offered again. With `full` set
      // the loop is skipped and the bytes are dropped, which also keeps the log entry to one per
      // upload.
      for (ssize_t done = 0; !full && done < got;) {
        ssize_t written = write(files[which], buffer.get() + done, static_cast<size_t>(got - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
          config_.AddLogEntry(FormatServerString(169, socket_).c_str(), LogError, ServerString(IDS_SYSTEM_USER), "");
          full = true;
          break;
        }
        done += written;
      }
      bytes -= static_cast<uint64_t>(got);
      // Bytes are counted as they are received, written or not, so the progress goes on while a
      // full disk drops them.
      count(static_cast<uint64_t>(got));
    }
    return Upload::Done;
  };

  Upload result = Upload::Done;
  // There are three layouts: a plain file of known size, a chunked stream when the size is 0, and
  // a CUE set. Labels only take the first, because SendJob does not ask for a label of size 0.
  if (!cueSet && size != 0) {
    result = openFile(0) ? copy(0, size) : Upload::Failed;
  } else if (!cueSet) {
    // A stream of chunks, each a 32-bit length and its bytes, ended by the
    // length 0xFFFFFFFF.
    if (!openFile(0)) return Upload::Failed;
    for (;;) {
      BYTE header[4];
      if (!ReceiveExact(header, sizeof header)) {
        result = Upload::Failed;
        break;
      }
      // Lengths are sent low byte first: 00 10 00 00 means 4096. A chunk of length 0 copies
      // nothing and the loop goes on. The length fields are not counted as received.
      DWORD length = static_cast<DWORD>(header[0]) | static_cast<DWORD>(header[1]) << 8 |
                     static_cast<DWORD>(header[2]) << 16 | static_cast<DWORD>(header[3]) << 24;
      if (length == 0xFFFFFFFFu) break;
      result = copy(0, length);
      if (result != Upload::Done) break;
    }
  } else {
    BYTE header[8];
    // The announced size is tested first, so that a size below 8 cannot wrap the subtraction
    // further down and no header is awaited that the client did not announce.
    if (size < sizeof header || !ReceiveExact(header, sizeof header)) {
      closeAll();
      return size < sizeof header ? Upload::Unusable : Upload::Failed;
    }
    // The header counts as received because SendJob later takes headerSize, which includes it, off
    // the total.
    count(sizeof header);
    // Both lengths are 32-bit values held in 64 bits, so their sum cannot overflow when it is
    // compared with the announced size.
    uint64_t cueSize = static_cast<DWORD>(header[0]) | static_cast<DWORD>(header[1]) << 8 |
                       static_cast<DWORD>(header[2]) << 16 | static_cast<DWORD>(header[3]) << 24;
    uint64_t textSize = static_cast<DWORD>(header[4]) | static_cast<DWORD>(header[5]) << 8 |
                        static_cast<DWORD>(header[6]) << 16 | static_cast<DWORD>(header[7]) << 24;
    // The parts must fit the announced size.
    if (cueSize + textSize > size - sizeof header) return Upload::Unusable;
    // The parts follow in the order sheet, CD-TEXT, BIN, and the BIN takes what is left. With 1000
    // bytes announced, a sheet of 200 and a text of 92, headerSize is 300 and the BIN gets 700.
    // The value is at least 8 for a CUE set and stays 0 otherwise, which is how SendJob tells them
    // apart.
    headerSize = cueSize + textSize + sizeof header;
    if (!openFile(0) || (result = copy(0, cueSize)) != Upload::Done) {
      closeAll();
      return Upload::Failed;
    }
    if (textSize > 0 && (!openFile(2) || (result = copy(2, textSize)) != Upload::Done)) {
      closeAll();
      return Upload::Failed;
    }
    result = openFile(1) ? copy(1, size - headerSize) : Upload::Failed;
  }
  closeAll();
  // DiskFull replaces only a complete upload. When the connection broke as well, the result stays
  // Failed, since nobody is left to be told.
  return result == Upload::Done && full ? Upload::DiskFull : result;
}

bool Dialogue::Login() {
  // Without identification there are no prompts at all, and every caller gets the operator class.
  logins_ = config_.GetValue(CFG_IDENTIFICATION) == 1;
  if (!logins_) {
    accessClass_ = AccessOperator;
    return true;
  }
  int64_t mode = 0;
  if (!AskNumber(PromptLoginMode, -1, mode)) return false;
  if (mode == 0) {
    // Mode 0 admits by address alone. The user name stays empty, so jobs and log entries carry
    // only the address.
    if (!config_.IsHostAllowed(address_.c_str())) {
      Send(RefuseNotAuthorized);
      return false;
    }
    accessClass_ = config_.ClassOfHost(address_.c_str());
    return true;
  }
  if (mode != 1) {
    Send(RefuseLoginMode);
    return false;
  }
  std::string name, password;
  if (!Ask(PromptUsername, name) || !Ask(PromptPassword, password)) return false;
  // Even a correct password does not help from a denied address. Both failures give the same code,
  // so the client cannot tell which one it was.
  if (!GuardedPasswordCheck(config_, name, password, address_, ServerString(IDS_VIA_JOB_DIALOGUE)) ||
      !config_.IsHostNotDenied(address_.c_str())) {
    Send(RefuseNotAuthorized);
    return false;
  }
  // The class is looked up with the full name, but the name kept is cut to 15 characters, the same
  // cut the job records get, so that the two can still be compared.
  accessClass_ = config_.ClassOfUser(name.c_str());
  char cut[16];
  CopyTextCut(cut, sizeof cut, name.c_str(), 15);
  user_ = cut;
  return true;
}

void Dialogue::Run() {
  if (!Login()) return;
  int64_t command = 0;
  if (!AskNumber(PromptCommand, 0, command)) return;
  switch (command) {
    case CmdSendJob: SendJob(); break;
    case CmdEnumJobs: EnumJobs(); break;
    case CmdDeleteJob: DeleteJobCommand(); break;
    case CmdPriorityJob: PriorityJob(); break;
    case CmdEnumWriters: {
      // The records are complete before the reply code goes out, so the client gets the code and
      // the list back to back.
      std::vector<BYTE> records = WriterListRecords(transfer_.Master());
      Send(ReplyOk);
      SendBytes(records.data(), records.size());
      break;
    }
    case CmdEnableWriter: EnableWriter(); break;
    case CmdServerSetup: ServerSetup(); break;
    case CmdGetUsermode:
      Send(ReplyOk);
      SendNumber(accessClass_);
      break;
    case CmdUserManagement: UserManagement(); break;
    case CmdEnumUsersHosts: {
      std::vector<BYTE> records = UserHostListRecords(config_, accessClass_);
      Send(ReplyOk);
      SendBytes(records.data(), records.size());
      break;
    }
    case CmdEnumLogs: {
      std::vector<BYTE> records = LogListRecords(config_, accessClass_, user_);
      Send(ReplyOk);
      SendBytes(records.data(), records.size());
      break;
    }
    case CmdGetLastError:
      Send(ReplyOk);
      SendNumber(GetLastJobError(transfer_, address_));
      break;
    default: Send(RefuseCommand);
  }
}

void Dialogue::EnumJobs() {
  std::vector<BYTE> records = JobListRecords(transfer_, accessClass_, user_, address_);
  Send(ReplyOk);
  SendBytes(records.data(), records.size());
}

bool Dialogue::Refuse(const JobRefusal& refusal) {
  Send(refusal.code);
  if (refusal.message != 0) Log(LogWarning, refusal.message);
  return false;
}

// Each answer is checked before the next prompt, so a client that would be refused hears it before
// it uploads anything. The first check comes ahead of all prompts because it depends only on the
// server's state and the caller. The same request is filled step by step, and each call names just
// the check whose field has been set.
bool Dialogue::AskJobSettings(JobRequest& request, std::string& name, int64_t& flag, int64_t& flag2) {
  request.logins = logins_;
  request.accessClass = accessClass_;
  request.user = user_;
  request.address = address_;
  JobRefusal refusal = CheckJobRequest(config_, transfer_, request, CheckAcceptance);
  if (refusal) return Refuse(refusal);
  if (!AskNumber(PromptMediumKind, -1, request.mediumKind)) return false;
  if ((refusal = CheckJobRequest(config_, transfer_, request, CheckMedium))) return Refuse(refusal);
  if (!AskNumber(PromptCopies, 1, request.copies)) return false;
  if ((refusal = CheckJobRequest(config_, transfer_, request, CheckCopies))) return Refuse(refusal);
  if (!AskNumber(PromptSpeed, 0, request.speed)) return false;
  if ((refusal = CheckJobRequest(config_, transfer_, request, CheckSpeed))) return Refuse(refusal);

  int64_t nameLength = 0;
  if (!AskNumber(PromptNameLength, -1, nameLength)) return false;
  // The fallback of -1 means that an answer without digits is refused here and not taken as an
  // empty name.
  if (nameLength < 0) {
    Send(RefuseNameLength);
    return false;
  }
  // The name is kept as it was received; it is escaped where it is written
  // into XML. Its length counts bytes, so it always fits its field.
  if (nameLength > 0) {
    // With a length of 0 this prompt is left out and the name stays empty, so the client must not
    // send a name line then.
    if (!Ask(PromptName, name)) return false;
    // The limit on the size is what keeps the memcpy calls in NewQueuedJob and NewIncomingJob
    // within their name fields.
    if (static_cast<int64_t>(name.size()) != nameLength || name.size() > kMaxJobNameLength) {
      Send(RefuseName);
      return false;
    }
  }
  return AskNumber(PromptJobFlags, 0, flag) && AskNumber(PromptJobFlags2, 0, flag2);
}

QueuedJob* Dialogue::NewQueuedJob(const IncomingJob& incoming, const std::string& name) {
  auto* job = new (std::nothrow) QueuedJob;
  if (job == nullptr) return nullptr;
  if (logins_) CopyTextCut(job->user, sizeof job->user, user_.c_str(), 15);
  CopyTextCut(job->address, sizeof job->address, address_.c_str(), 15);
  // StoreJobFiles builds its paths with a literal 1 in the place of the priority, while LabelStep
  // uses this field, so the two must stay equal for the files to be found.
  job->priority = 1;
  // The time the connection was taken up, not the end of the upload; the incoming job has the same
  // date.
  job->date = started_;
  job->mediumKind = incoming.mediumKind;
  job->copies = incoming.copies;
  job->flag = incoming.flag;
  job->flag2 = static_cast<LONG>(incoming.flag2);
  job->speed = incoming.speed;
  std::memcpy(job->name, name.data(), name.size());
  job->status = JobQueued;
  return job;
}

IncomingJob* Dialogue::NewIncomingJob(const JobRequest& request, const std::string& name, int64_t flag, int64_t flag2) {
  auto* incoming = new (std::nothrow) IncomingJob;
  if (incoming == nullptr) return nullptr;
  // The socket number serves as the key of the upload: it is unique while the connection is open,
  // names the temporary files, and is what the entry is removed by.
  incoming->connection = static_cast<DWORD>(socket_);
  if (logins_) CopyTextCut(incoming->user, sizeof incoming->user, user_.c_str(), 15);
  CopyTextCut(incoming->address, sizeof incoming->address, address_.c_str(), 15);
  incoming->priority = 1;
  incoming->date = started_;
  incoming->mediumKind = request.mediumKind == 1 ? 1 : 0;
  incoming->copies = static_cast<DWORD>(request.copies);
  incoming->speed = static_cast<DWORD>(request.speed);
  incoming->status = JobTransferring;
  incoming->flag = UnsignedWord(flag);
  incoming->flag2 = UnsignedWord(flag2);
  std::memcpy(incoming->name, name.data(), name.size());
  return incoming;
}

// The files are moved one after another, and a failure leaves some of them under their new names.
// The caller therefore has to clear away both the queue names and the temporary ones.
bool Dialogue::StoreJobFiles(int unit, DWORD number, const std::string imageNames[3], const std::string& labelFile,
                             bool cueSet, bool hasLabel, std::string& problem) {
  std::string jobImage = transfer_.JobFilePath(JobFile::Image, unit, 1, number);
  std::string jobBin = transfer_.JobFilePath(JobFile::Bin, unit, 1, number);
  std::string jobText = transfer_.JobFilePath(JobFile::CDText, unit, 1, number);
  // The last argument is true for the files that this upload need not have brought: the CD-TEXT,
  // and the BIN when the image is one plain file.
  bool stored = CTransfer::StoreJobFile(imageNames[0], jobImage, false) &&
                CTransfer::StoreJobFile(imageNames[1], jobBin, cueSet ? false : true) &&
                CTransfer::StoreJobFile(imageNames[2], jobText, true);
  // The error number is read directly after the failed call, before anything else can change it.
  problem = stored ? "" : std::strerror(errno);
  // The stored sheet still names the temporary BIN, which has just been renamed, so it has to be
  // rewritten with the queue path.
  if (stored && cueSet && RewriteCueSheet(jobImage, jobBin, jobText) != CueRewrite::Rewritten) {
    stored = false;
    problem = "CUE sheet";
  }
  if (stored && hasLabel &&
      !CTransfer::StoreJobFile(labelFile, transfer_.JobFilePath(JobFile::LabelPicture, unit, 1, number), false)) {
    stored = false;
    problem = std::strerror(errno);
  }
  return stored;
}

// Takes a job from the settings to the queue: label and image go into temporary files, the image
// is checked, the files are renamed into the queue, and the job is committed. From the choice of
// the cache disk onwards each early exit has to give the disk back, at first directly and, once
// the incoming job is registered, through cleanUp.
void Dialogue::SendJob() {
  JobRequest request;
  std::string name;
  int64_t flag = 0, flag2 = 0;
  if (!AskJobSettings(request, name, flag, flag2)) return;
  JobRefusal refusal;

  int unit = transfer_.PickCacheDisk();
  int64_t labelSize = 0;
  if (!AskNumber(PromptLabelSize, -1, labelSize)) {
    transfer_.ReleaseCacheDisk(unit);
    return;
  }
  if (labelSize < 0) {
    transfer_.ReleaseCacheDisk(unit);
    return Send(RefuseLabelSize);
  }

  IncomingJob* incoming = NewIncomingJob(request, name, flag, flag2);
  if (incoming == nullptr) {
    transfer_.ReleaseCacheDisk(unit);
    return Send(RefuseFailed);
  }
  // The closing steps find the entry by this key and not by the pointer.
  const DWORD key = incoming->connection;
  transfer_.AddIncomingJob(incoming);

  std::string temp = transfer_.TempFolder(unit);
  char fileName[64];
  // For socket 12 the image name ends in TmpImageFile-J000012. The buffer is shared, but each call
  // returns a string of its own.
  auto tempPath = [&](const char* pattern) {
    std::snprintf(fileName, sizeof fileName, pattern, static_cast<int>(key));
    return temp + fileName;
  };
  // Only the first name is needed, as ReceiveUpload turns down a CUE set for a label.
  const std::string labelNames[3] = {tempPath("TmpLabelFile-J%06d"), "", ""};
  const std::string imageNames[3] = {tempPath("TmpImageFile-J%06d"), tempPath("TmpBinFile-J%06d"),
                                     tempPath("TmpCDTextFile-J%06d")};
  // Names that were never created or are already renamed simply make unlink fail, so this can run
  // at any stage. The files go first, while the entry still exists.
  auto cleanUp = [&] {
    for (const std::string& path : {labelNames[0], imageNames[0], imageNames[1], imageNames[2]}) unlink(path.c_str());
    transfer_.ReleaseCacheDisk(unit);
    transfer_.RemoveIncomingJob(key);
  };

  uint64_t received = 0, headerSize = 0;
  if (labelSize > 0) {
    Send(PromptLabelData);
    Upload label = ReceiveUpload(true, static_cast<uint64_t>(labelSize), labelNames, incoming, received, headerSize);
    if (label != Upload::Done) {
      cleanUp();
      // Only a broken upload is logged here; a full disk has its own log entry by now, and a
      // refused form of label is told to the client alone.
      if (label == Upload::Failed) Log(LogWarning, 114);
      return Send(RefuseLabelData);
    }
  }
  // Taken now because the next ReceiveUpload sets the counter back to zero. Without a label it is
  // 0.
  const DWORD labelBytes = static_cast<DWORD>(std::min<uint64_t>(received, 0xFFFFFFFFu));

  int64_t announced = 0;
  if (!AskNumber(PromptImageSize, 0, announced)) {
    Log(LogWarning, 114);
    return cleanUp();
  }
  // An answer of zero, a negative one or one without digits selects the chunked stream, whose size
  // is known only at its end.
  uint64_t size = announced > 0 ? static_cast<uint64_t>(announced) : 0;
  Send(PromptImageData);
  Upload image = ReceiveUpload(false, size, imageNames, incoming, received, headerSize);
  if (image == Upload::Failed) {
    Log(LogWarning, 114);
    return cleanUp();
  }
  if (image == Upload::DiskFull) {
    // The full disk was logged; the client, which has sent everything,
    // hears that the job failed.
    cleanUp();
    return Send(RefuseFailed);
  }
  bool cueSet = headerSize != 0;
  // Done before the probe, so that the sheet it opens names the uploaded BIN and not a path of the
  // client's choosing.
  if (image == Upload::Done && cueSet &&
      RewriteCueSheet(imageNames[0], imageNames[1], imageNames[2]) != CueRewrite::Rewritten) {
    image = Upload::Unusable;
  }
  if (image == Upload::Done) {
    // Only an image is a job of this dialogue: a stored file list would have
    // the writer read files named in it from the server's own disk.
    request.discType = DiscUnusable;
    if (transfer_.Master() != nullptr) {
      ProbeResult probe = transfer_.Master()->ProbeJobFile(imageNames[0]);
      if (!probe.fileList) request.discType = probe.discType;
    }
  } else {
    // A refused or unusable upload goes the same way as an image that cannot be recognised: the
    // check below turns it into one refusal.
    request.discType = DiscUnusable;
  }
  if ((refusal = CheckJobRequest(config_, transfer_, request, CheckImage))) {
    // The files are gone before the client hears of the refusal.
    cleanUp();
    Refuse(refusal);
    return;
  }

  // Accepted.
  QueuedJob* job = NewQueuedJob(*incoming, name);
  if (job == nullptr) return cleanUp();
  DWORD number = transfer_.TakeJobNumber();
  transfer_.SetCacheDiskState(unit, 0, number);
  transfer_.SetCacheDiskState(unit, 1, 0);
  job->number = number;
  job->unit = static_cast<DWORD>(unit);
  // The size leaves out the header, sheet and CD-TEXT, so for a CUE set it is the size of the BIN
  // alone.
  job->size = received - headerSize;
  job->labelSize = labelBytes;
  job->discType = request.discType;

  // The client hears "accepted" only once the job is on the disk: its files
  // flushed and renamed, the queue folder and jobs.xml flushed. A job that
  // cannot be stored is refused and logged, its files gone.
  bool hasLabel = labelSize > 0;
  std::string problem;
  bool stored = StoreJobFiles(unit, number, imageNames, labelNames[0], cueSet, hasLabel, problem);
  // The copy is taken before CommitJob gets the pointer, because from then on other threads may
  // change or free the job. Everything below uses the copy.
  QueuedJob copy = *job;
  if (stored) {
    stored = transfer_.CommitJob(job, &problem) != FALSE;
  } else {
    // The job is freed here only when CommitJob was not called.
    delete job;
  }
  if (!stored) {
    // This clears the files that already have their queue names; cleanUp takes care of those still
    // under temporary ones.
    transfer_.RemoveJobFiles(copy);
    cleanUp();
    Log(LogError, IDS_JOB_NOT_STORED, static_cast<int>(number), problem.c_str());
    return Send(RefuseFailed);
  }
  Log(LogInformation, 113, static_cast<int>(number));
  // The full cleanUp is not run here: the files have been renamed into the queue and now belong to
  // the job.
  transfer_.RemoveIncomingJob(key);
  Send(ReplyOk);
  SendNumber(number);

  // The label is made once the client has its answer and the connection is
  // shut down (its own thread closes it).
  shutdown(socket_, SHUT_RDWR);
  LabelStep(copy, hasLabel);
}

// Runs after the client has its answer, so a failure can only be logged and no longer refuses the
// job. A picture that came with the job takes precedence; otherwise bit 1 of the print flags asks
// for a label on the configured background, and failing that a label is made without any picture.
void Dialogue::LabelStep(const QueuedJob& job, bool hasLabel) {
  int unit = static_cast<int>(job.unit);
  std::string picture = transfer_.JobFilePath(JobFile::LabelPicture, unit, job.priority, job.number);
  std::string print = transfer_.JobFilePath(JobFile::LabelPrint, unit, job.priority, job.number);
  DWORD printFlags = config_.GetValue(CFG_PRINT_FLAGS);
  bool printing = (printFlags & 1u) != 0;
  // Only a job that brings a label picture asked for printing.
  if (!printing && hasLabel) Log(LogWarning, 187, static_cast<int>(job.number));
  if (hasLabel) {
    if (GetPictureKind(picture.c_str()) == 2) {
      // Neither bitmap nor JPEG: a print file made by the client is used as
      // it is; anything else would print as garbage and gives no label.
      if (IsPrintFile(picture.c_str())) {
        // A finished print file just takes the name of the job's print file, whether or not
        // printing is switched on.
        rename(picture.c_str(), print.c_str());
      } else {
        unlink(picture.c_str());
        Log(LogWarning, 241, static_cast<int>(job.number));
      }
      return;
    }
    if (printing) transfer_.PrintJobLabel(print, picture, job, false);
    return;
  }
  if ((printFlags & 2u) != 0) {
    std::string background;
    std::string image = static_cast<const char*>(config_.GetBackgroundImage());
    // The configured name is joined to the folder only if it passes the name check. Otherwise the
    // background stays empty and the label is still made.
    if (!image.empty() && config_.IsBackgroundImageName(image)) background = config_.BackgroundsFolder() + "/" + image;
    if (printing) transfer_.PrintJobLabel(print, background, job, true);
  } else if (printing) {
    transfer_.PrintJobLabel(print, "", job, false);
  }
}

void Dialogue::DeleteJobCommand() {
  int64_t selector = 0;
  if (!AskNumber(PromptJobQueue, 0, selector)) return;
  std::string line;
  if (!Ask(PromptJobNumber, line)) return;
  // A leading F asks for a forced deletion and is cut off before the number is read: "F123" gives
  // job 123, forced.
  bool forced = !line.empty() && (line[0] == 'F' || line[0] == 'f');
  int64_t value = LineNumber(forced ? line.substr(1) : line, 0);
  // Numbers that do not fit in 32 bits become 0, which is refused. A plain cast would turn
  // 4294967297 into job 1.
  DWORD number = value > 0 && value <= 0xFFFFFFFFll ? static_cast<DWORD>(value) : 0;
  int shown = static_cast<int>(number);
  if (number == 0) {
    Send(RefuseJobNumber);
    return Log(LogWarning, 110, shown);
  }
  switch (DeleteJobFor(transfer_, selector != 0, forced, number, accessClass_, user_, address_)) {
    case JobDeletion::NotFound: Send(RefuseJobNotFound); return Log(LogWarning, 110, shown);
    case JobDeletion::NotAuthorised: Send(RefuseNotAuthorized); return Log(LogWarning, 112, shown);
    case JobDeletion::UploadStopped: Send(ReplyTransferDeleted); return Log(LogInformation, 109, shown);
    case JobDeletion::Pending: Send(ReplyDeletePending); return Log(LogInformation, 108, shown);
    case JobDeletion::Deleted: Send(ReplyJobDeleted); return Log(LogInformation, 107, shown);
    case JobDeletion::Busy: Send(RefuseJobBusy); return Log(LogWarning, 111, shown);
  }
}

void Dialogue::PriorityJob() {
  int64_t value = 0, priority = 0;
  if (!AskNumber(PromptJobNumber, 0, value)) return;
  DWORD number = value > 0 && value <= 0xFFFFFFFFll ? static_cast<DWORD>(value) : 0;
  if (number == 0) return Send(RefuseJobNumber);
  if (!AskNumber(PromptPriority, -1, priority)) return;
  if (priority != 0 && priority != 1) return Send(RefusePriority);
  int shown = static_cast<int>(number);
  // The lock is held from the lookup to the change, so the job cannot go away or start in between.
  // It is released before each Send, so that a slow client does not hold up the queue.
  std::unique_lock<std::recursive_mutex> guard(transfer_.QueueLock());
  QueuedJob* job = transfer_.FindJob(number);
  if (job == nullptr) {
    guard.unlock();
    Send(RefuseJobNotFound);
    return Log(LogWarning, 103, shown);
  }
  // The result is the number of the log message, with 0 meaning allowed. It also selects the code
  // for the client: 105 means not authorised, and any other value that the job's state forbids the
  // change.
  if (UINT refusal = PriorityChangeRefusal(accessClass_, *job, user_, address_)) {
    guard.unlock();
    Send(refusal == 105 ? RefuseNotAuthorized : RefusePriorityStarted);
    return Log(LogWarning, refusal, shown);
  }
  transfer_.ChangeJobPriority(number, static_cast<DWORD>(priority));
  guard.unlock();
  Send(ReplyPriorityChanged);
  Log(LogInformation, 102, static_cast<int>(priority), shown);
}

void Dialogue::EnableWriter() {
  CMaster* master = transfer_.Master();
  int64_t row = 0, value = 0;
  if (!AskNumber(PromptWriterRow, -1, row)) return;
  int count = master != nullptr ? master->GetWriterCount() : 0;
  // Without a master the count is 0 and every row is refused, so the pointer is known to be valid
  // below.
  if (row < 0 || row >= count) {
    Send(RefuseWriterRow);
    return Log(LogWarning, 115);
  }
  if (!AskNumber(PromptWriterEnable, 0, value)) return;
  // Only an operator switches a writer. Anyone else is told so with the
  // refusal a setup write of a non-operator gets, so that the client does
  // not take the unchanged writer for a switched one.
  if (accessClass_ != AccessOperator) return Send(RefuseFailed);
  master->SetWriterValue(0, static_cast<int>(row), value != 0 ? 1 : 0);
  master->CombineWriterInfo();
  Log(LogInformation, 116);
}

void Dialogue::ServerSetup() {
  int64_t mode = 0;
  if (!AskNumber(PromptSetupMode, 0, mode)) return;
  // Built for a write too, because ApplySetupBlock is given the current block next to the received
  // one.
  std::vector<BYTE> current(kSetupBlockSize);
  BuildSetupBlock(transfer_, current.data());
  if (mode == 0) {
    Send(ReplyOk);
    return SendBytes(current.data(), current.size());
  }
  Send(PromptSetupBlock);
  std::vector<BYTE> received(kSetupBlockSize);
  // The block is read in full before the class is checked, so that a client who is refused has
  // finished sending when the answer comes.
  if (!ReceiveExact(received.data(), received.size())) return;
  // Only an operator changes the setup. Anyone else is told so with the
  // refusal that a user management request of a non-operator gets too, so
  // that the client learns the block was not applied.
  if (accessClass_ != AccessOperator) {
    Send(RefuseFailed);
    return Log(LogWarning, 120);
  }
  // A named object, so it lasts until the function returns and covers the call below.
  ActingOperator acting(user_, address_);
  ApplySetupBlock(transfer_, current.data(), received.data(), user_, address_);
}

void Dialogue::UserManagement() {
  BYTE record[kUserHostWireSize];
  Send(PromptUserRecord);
  if (!ReceiveExact(record, sizeof record)) return Send(RefuseFailed);
  // Reads a 32-bit number, low byte first, whatever the byte order of the machine.
  auto u32 = [&](size_t at) {
    return static_cast<DWORD>(record[at]) | static_cast<DWORD>(record[at + 1]) << 8 |
           static_cast<DWORD>(record[at + 2]) << 16 | static_cast<DWORD>(record[at + 3]) << 24;
  };
  DWORD kind = u32(0), operation = u32(4), accessClass = u32(8);
  // Gives null when the configuration object does not manage users and hosts; the request is then
  // refused as if the caller were no operator.
  auto* access = dynamic_cast<CAccessConfig*>(&config_);
  if (accessClass_ != AccessOperator || access == nullptr) {
    Send(RefuseFailed);
    return Log(LogWarning, operation == 0 ? 119 : 118);
  }
  // The name takes 16 two-byte characters from offset 64 and so ends at 96. What begins there
  // depends on the kind: a user's password, or the number that marks a host entry as a denial.
  std::string name = GetUtf16(record + 64, 16);
  BOOL done = FALSE;
  ActingOperator acting(user_, address_);
  if (kind != 0) {
    std::string password = GetUtf16(record + 96, 16);
    done = operation == 0 ? access->AddUser(name.c_str(), password.c_str(), accessClass)
                          : access->RemoveUser(name.c_str());
  } else {
    BOOL deny = u32(96) == 1 ? TRUE : FALSE;
    done = operation == 0 ? access->AddHost(name.c_str(), accessClass, deny) : access->RemoveHost(name.c_str(), deny);
  }
  Send(done ? ReplyOk : RefuseFailed);
}

}  // namespace

// The checks come first because the constructor dereferences both pointers. The socket is not
// closed here; that is left to the connection's own thread.
void JobDialogue(ConnectionContext* context) {
  if (context == nullptr || context->transfer == nullptr || context->config == nullptr) return;
  Dialogue dialogue(context);
  dialogue.Run();
}

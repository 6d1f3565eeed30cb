// The job dialogue client. Each request runs one exchange: the greeting
// opens the dialogue, the server's prompts are answered from the request's
// fields, files are uploaded in 16-KiB reads, and the replies become results
// and records.
#include "dialogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "broker.h"
#include "discovery.h"
#include "net/net.h"
#include "win32/files.h"
#include "win32/path_parts.h"

namespace netclient {

namespace {

constexpr size_t kReadChunk = 16384;
constexpr int kSocketBuffer = 16384;
constexpr int kConnectMs = 3000;
// A server that accepts and then never answers does not hold a channel for
// ever: a receive waits this long for a byte (a send as long for the server
// to take more, qelnet::kSendTimeoutMs).
constexpr int kReceiveMs = 60000;
constexpr size_t kReceiveBuffer = 20000;

// The command number sent after "09" for each request type.
int CommandNumber(int32_t type) {
  // Both job types share command 1; they part ways later, at the prompt "05". The -1 lets
  // NetRequestDispatch refuse a type before a session is made.
  switch (type) {
    case kReqSendJob:
    case kReqSendStreamJob: return 1;
    case kReqEnumJobs: return 2;
    case kReqDeleteJob: return 3;
    case kReqPriorityJob: return 4;
    case kReqEnumWriters: return 5;
    case kReqEnableWriter: return 6;
    case kReqServerSetup: return 7;
    case kReqGetUsermode: return 8;
    case kReqUserManagement: return 9;
    case kReqEnumUsersHosts: return 10;
    case kReqEnumLogs: return 11;
    case kReqGetLastError: return 12;
    default: return -1;
  }
}

// "31"-"39" give -6 to -14, "3A"-"3O" -15 to -29, "3P" -2, "3Q" -32, "3Z"
// -100; anything else leaves the result as it was (nothing).
bool RefusalCode(char c, int32_t* code) {
  // Counts down from the start of its row: '4' gives -6 - 3 = -9 and 'C' gives -15 - 2 = -17.
  if (c >= '1' && c <= '9') *code = -6 - (c - '1');
  else if (c >= 'A' && c <= 'O') *code = -15 - (c - 'A');
  else if (c == 'P') *code = kNetImageRefused;
  else if (c == 'Q') *code = kNetRefused3Q;
  else if (c == 'Z') *code = kNetFailed;
  else return false;
  return true;
}

bool EndsWithCue(const std::string& path) {
  // Keeps the substr below from starting before the text. The dot is not tested, just the last
  // three letters in either case.
  if (path.size() < 3) return false;
  std::string tail = path.substr(path.size() - 3);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "cue";
}

// A file looked up as written, else by its last component in `folder`, with
// the platform's case-insensitive lookup.
bool LocateCompanion(const std::string& named, const std::string& folder, std::string* found, uint64_t* size) {
  // Writes the outputs only on success and accepts regular files alone, so a directory of the same
  // name is passed over.
  auto usable = [&](const std::string& path) {
    std::string real;
    if (!win32::FindPathIgnoringCase(path, &real)) return false;
    struct stat st {};
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *found = real;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  };
  if (usable(named)) return true;
  // The folder is joined without a separator and must bring its own, as "./" does in CueSheetScan.
  const std::string last = win32::PathName(named);
  return !last.empty() && usable(folder + last);
}

// What ends an exchange while it waits for its server: the broker's stop,
// and for a request on a channel (not a worker's copy of one) the channel's
// abort mark, which an abort on the channel sets while the request runs.
qelnet::StopTest ExchangeAbort(const uint8_t* channelBlock) {
  // The test keeps the bare pointer, so the block must outlive the exchange that polls it. The
  // load is atomic because the mark is set from elsewhere while this thread waits.
  return [channelBlock] {
    return BrokerStopping() ||
           (channelBlock != nullptr &&
            __atomic_load_n(reinterpret_cast<const int32_t*>(channelBlock + blk::kAbort), __ATOMIC_SEQ_CST) != 0);
  };
}

// Owns its descriptor until destruction. A copy would close the same descriptor twice, so the
// session keeps these as members and passes just the number on.
struct OpenFile {
  int fd = -1;
  uint64_t size = 0;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  bool Open(const std::string& path) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // When fstat fails the descriptor stays in fd, and the destructor still closes it.
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
};

// One exchange.
class ActionSession {
 public:
  ActionSession(uint8_t* block, int* holder, WorkerTarget* worker, qelnet::StopTest aborted)
      : b_(block), holder_(holder), worker_(worker), aborted_(std::move(aborted)), type_(GetI32(block, blk::kType)) {}
  int32_t Run();

 private:
  bool OpenFiles(int32_t* failure);
  bool Answer(const std::string& prompt);
  // The joined temporary lives until the end of the full expression, so its data is valid
  // throughout the send.
  bool Line(const std::string& text) { return Send((text + "\r\n").data(), text.size() + 2); }
  // A send to the server; one that the abort ended marks the exchange stopped.
  bool Send(const void* data, size_t size);
  bool Upload(int fd, uint64_t size);
  void Progress();
  void Finish();
  // ListSizes serves here as the test for list types; the sizes it yields are dropped.
  bool IsList() const {
    size_t w, r;
    return ListSizes(type_, &w, &r);
  }
  // A zero flag asks for the setup and another value stores one, which decides whether "11" is
  // followed by a setup block or a number.
  bool IsSetupRead() const { return type_ == kReqServerSetup && GetI32(b_, blk::kFlag) == 0; }

  uint8_t* b_;
  // Where the channel keeps the socket of an open stream; null when there is no channel to keep
  // it.
  int* holder_;
  WorkerTarget* worker_;
  qelnet::StopTest aborted_;
  bool stopped_ = false;  // the abort ended a send or a receive
  int32_t type_;
  int fd_ = -1;
  // Starts as success: a server that closes without a verdict, as after taking a new setup, leaves
  // this 0 as the answer.
  int32_t result_ = 0;
  // The first flag pairs one TransferIncrement with one TransferDecrement, however many files are
  // sent. The second makes Finish hand the socket over instead of closing it.
  bool counted_ = false, streamKept_ = false;
  OpenFile image_, label_, binary_, cdText_;
  bool cueSet_ = false;
  // Bytes of the files to send and bytes sent so far; the basis of the percentage.
  uint64_t total_ = 0, sent_ = 0;
  int lastPercent_ = -1;
};

bool ActionSession::OpenFiles(int32_t* failure) {
  const std::string imagePath = GetText(b_, blk::kImagePath, blk::kPathWidth);
  const std::string labelPath = GetText(b_, blk::kLabelPath, blk::kPathWidth);
  if (type_ == kReqSendJob) {
    if (imagePath.empty() || !image_.Open(imagePath)) {
      *failure = kNetImageFile;
      return false;
    }
    // Kind 1 marks a cue set even when the path is not a cue sheet. The companions then stay
    // unopened with size 0, and Upload passes over them.
    if (GetI32(b_, blk::kImageKind) == 1) {
      cueSet_ = true;
      if (EndsWithCue(imagePath)) {
        CueSet set;
        // The binary is required, while the CD text is opened only if the sheet named one.
        if (!CueSheetScan(imagePath, &set) || !binary_.Open(set.binary) ||
            (!set.cdText.empty() && !cdText_.Open(set.cdText))) {
          *failure = kNetImageFile;
          return false;
        }
      }
    }
  }
  if ((type_ == kReqSendJob || type_ == kReqSendStreamJob) && !labelPath.empty() && !label_.Open(labelPath)) {
    *failure = kNetLabelFile;
    return false;
  }
  return true;
}

void ActionSession::Progress() {
  // Progress goes to a worker's slot alone, and an empty total would divide by zero.
  if (worker_ == nullptr || total_ == 0) return;
  // Whole percents, rounded down: 16384 of 1000000 bytes give 1. An unchanged percent is not
  // written again, so small chunks of a large file do not touch the slot.
  const int percent = static_cast<int>(100 * sent_ / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  // Does not wait for the slot lock, so a busy slot cannot hold up the upload; a later percent
  // makes up for a skipped one.
  WriteSlotStatus(*worker_, percent, false);
}

bool ActionSession::Send(const void* data, size_t size) {
  if (qelnet::SendAll(fd_, data, size, qelnet::kSendTimeoutMs, aborted_)) return true;
  // Asks the test again to tell an abort from a broken connection, since SendAll reports both as
  // false.
  if (aborted_()) stopped_ = true;
  return false;
}

// Sends a file in 16-KiB reads; false when a send failed or the exchange was
// aborted. A short read ends the file.
bool ActionSession::Upload(int fd, uint64_t size) {
  // A file that was not opened counts as sent, which lets callers list optional files without a
  // check.
  if (fd < 0) return true;
  // Starts from the top, so a prompt that comes twice sends the whole file again.
  lseek(fd, 0, SEEK_SET);
  std::vector<char> buffer(kReadChunk);
  uint64_t left = size;
  while (left > 0) {
    // Limited to the size taken at opening, which was announced to the server: a file that has
    // grown since is not sent past it. 40000 bytes go out as 16384, 16384 and 7232.
    const ssize_t n = read(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, kReadChunk)));
    if (n <= 0) break;
    // Checked between reads too, so an abort ends a long upload even while the sends succeed at
    // once.
    if (aborted_()) {
      stopped_ = true;
      return false;
    }
    if (!Send(buffer.data(), static_cast<size_t>(n))) return false;
    left -= static_cast<uint64_t>(n);
    sent_ += static_cast<uint64_t>(n);
    Progress();
  }
  return true;
}

// Answers one prompt; false ends the exchange (result_ set).
bool ActionSession::Answer(const std::string& p) {
  // Numbers travel as decimal text lines; 64 bits leave room for file sizes above 4 GB.
  auto number = [&](int64_t v) { return Line(std::to_string(v)); };
  // The request fields are read from the block afresh at each prompt, so the block must stay
  // unchanged while the exchange runs.
  const std::string user = GetText(b_, blk::kUser, blk::kUserWidth);
  const std::string jobName = GetText(b_, blk::kJobName, blk::kJobNameWidth);
  const bool stream = type_ == kReqSendStreamJob;
  bool ok = true;
  // Tells whether a user name is given, so an empty name is answered with "0" here.
  if (p == "01") ok = Line(user.empty() ? "0" : "1");
  else if (p == "02") ok = Line(user);
  else if (p == "03") ok = Line(GetText(b_, blk::kPassword, blk::kUserWidth));
  else if (p == "09") ok = number(CommandNumber(type_));
  else if (p == "0C") ok = number(static_cast<int64_t>(jobName.size()));
  else if (p == "0D") ok = Line(jobName);
  else if (p == "0E") ok = number(static_cast<int64_t>(label_.fd >= 0 ? label_.size : 0));
  else if (p == "04") {
    // A stream has no size yet and announces 0. A cue set adds the 8 bytes of its header: sheet
    // 500, CD text 1000 and binary 700000 make 701508.
    uint64_t size = stream ? 0 : image_.size;
    if (!stream && cueSet_) size = binary_.size + cdText_.size + image_.size + 8;
    ok = number(static_cast<int64_t>(size));
  } else if (p == "06") ok = number(GetI32(b_, blk::kMediumKind));
  else if (p == "07") ok = number(GetI32(b_, blk::kCopies));
  else if (p == "0G") ok = number(GetI32(b_, blk::kJobFlags));
  else if (p == "0N") ok = number(GetI32(b_, blk::kJobFlags2));
  else if (p == "08") ok = number(GetI32(b_, blk::kSpeed));
  else if (p == "0H") ok = number(GetI32(b_, blk::kJobNumber));
  else if (p == "0I" || p == "0J") ok = number(GetI32(b_, blk::kFlag));
  // The server applies the setup block once it has it all and then closes
  // the connection without a word, or refuses it ("3Z" for a connection
  // that is not an operator's): the exchange goes on until that close or
  // that refusal, so that the caller hears of success only once the server
  // holds the new setup.
  else if (p == "0K") ok = Send(b_ + blk::kData, kSetupWire);
  else if (p == "0L") ok = Send(b_ + blk::kData, kUserHostWire);
  else if (p == "0M") ok = Line(GetI32(b_, blk::kDeleteFlag) == 1 ? "1" : "0");
  else if (p == "0A") ok = Line((GetI32(b_, blk::kFlag) != 0 ? "F" : "") + std::to_string(GetI32(b_, blk::kJobNumber)));
  else if (p == "0B") ok = number(GetI32(b_, blk::kPriority));
  else if (p == "0F") {
    // The label may come before or after the image, so the first of the two to be asked for counts
    // the job.
    if (!counted_) TransferIncrement();
    counted_ = true;
    // A bare "0" without a line end comes ahead of the file bytes; a line end here would be taken
    // as part of what follows.
    if (!Send("0", 1) || !Upload(label_.fd, label_.size)) {
      result_ = kNetUploadStopped;
      return false;
    }
  } else if (p == "05") {
    if (!counted_) TransferIncrement();
    counted_ = true;
    // One character tells the server what follows: '1' for a cue set with its header, '0' for a
    // plain image or a stream.
    const char kind = stream ? '0' : static_cast<char>('0' + (cueSet_ ? 1 : 0));
    if (!Send(&kind, 1)) {
      result_ = kNetUploadStopped;
      return false;
    }
    // Ends the dialogue with the connection still open. The image data comes later through
    // StreamData on the same socket.
    if (stream) {
      result_ = kNetStreamOpen;
      streamKept_ = true;
      return false;
    }
    bool sentAll;
    if (cueSet_) {
      // The header carries the sizes of the sheet and the CD text, so the server can split the
      // three files that follow without separators. The order of the sends must match: sheet, CD
      // text, binary.
      uint8_t head[8];
      PutI32(head, 0, static_cast<int32_t>(image_.size));
      PutI32(head, 4, static_cast<int32_t>(cdText_.size));
      sentAll = Send(head, sizeof head) && Upload(image_.fd, image_.size) && Upload(cdText_.fd, cdText_.size) &&
                Upload(binary_.fd, binary_.size);
    } else {
      sentAll = Upload(image_.fd, image_.size);
    }
    if (!sentAll) {
      result_ = kNetUploadStopped;
      return false;
    }
  } else {
    result_ = kNetFailed;  // a prompt this client does not know
    return false;
  }
  // A failed send is reported as a lost connection; if an abort caused it, Run replaces this with
  // the abort result through stopped_.
  if (!ok) {
    result_ = kNetConnection;
    return false;
  }
  return true;
}

// Opens the local files first, so a bad path costs no connection, then connects, greets and loops
// over what the server sends. From the connection attempt on, each way out passes through Finish,
// which releases the socket.
int32_t ActionSession::Run() {
  if (GetText(b_, blk::kHost, blk::kHostWidth).empty()) return kNetConnection;
  int32_t failure = 0;
  const bool filesOpen = OpenFiles(&failure);
  if (filesOpen) {
    // Counts file bytes alone, not the cue set's header, to match what Upload adds to sent_; a
    // complete upload thus reaches 100.
    total_ = (cueSet_ ? image_.size + binary_.size + cdText_.size : image_.size) + (label_.fd >= 0 ? label_.size : 0);
    in_addr address{};
    std::string dotted;
    uint16_t port = GetU16(b_, blk::kPort);
    if (!qelnet::ResolveHost(GetText(b_, blk::kHost, blk::kHostWidth), &address, &dotted)) {
      failure = kNetHostNotFound;
    } else if ((fd_ = qelnet::ConnectWithTimeout(address, port == 0 ? kDefaultPort : port, kConnectMs)) < 0) {
      failure = kNetConnection;
    } else {
      // Registered before the first send, so a stop of the broker can shut down a socket that is
      // waiting.
      RegisterExchangeSocket(fd_);
      qelnet::SetSocketBuffers(fd_, kSocketBuffer);
      // 13 is the 12 characters of the greeting and its terminating zero, which is sent as well.
      if (!Send("QELNS-Action", 13)) failure = stopped_ ? kNetUploadStopped : kNetConnection;
    }
  }
  if (failure != 0) {
    result_ = failure;
    Finish();
    return result_;
  }
  const bool async = worker_ != nullptr;
  size_t wire = 0, record = 0;
  ListSizes(type_, &wire, &record);
  // A worker gets no output area: its records are counted but not stored.
  uint8_t* data = worker_ == nullptr ? b_ + blk::kData : nullptr;
  // Through the unsigned cast a negative length becomes a huge one, which the minimum then limits
  // to the data area of the block.
  const size_t dataSize = data == nullptr
                              ? 0
                              : std::min<size_t>(static_cast<uint32_t>(GetI32(b_, blk::kDataLength)), blk::kDataSize);
  ReplyRecords records(type_, data, dataSize);
  // Either mode, once entered, lasts until the connection ends: what follows "11" is payload and
  // must not be read as codes.
  bool recordsMode = false, numberMode = false;
  std::string pending, numberText;
  std::vector<uint8_t> buffer(kReceiveBuffer);
  for (bool done = false; !done;) {
    const long n = qelnet::ReceiveSome(fd_, buffer.data(), buffer.size(), kReceiveMs, aborted_);
    if (n == qelnet::kReceiveStopped) {
      stopped_ = true;
      break;
    }
    if (n == qelnet::kReceiveTimeout) {
      result_ = kNetConnection;
      break;
    }
    // The close is the normal end of a reply, so the result gathered before it stands.
    if (n <= 0) break;  // closed: the result so far
    if (recordsMode) {
      records.Add(buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (numberMode) {
      numberText.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    } else {
      pending.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    }
    // Codes may arrive split or several at once. From "0" and then "10" the code "01" is answered,
    // and the last "0" waits for its partner.
    while (!done && !numberMode && pending.size() >= 2) {
      const std::string code = pending.substr(0, 2);
      pending.erase(0, 2);
      if (code[0] == '1') {
        if (code == "11") {
          if (IsList() || IsSetupRead()) {
            recordsMode = true;
            // Bytes received together with the "11" already belong to the first record.
            records.Add(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
            pending.clear();
          } else {
            numberMode = true;
            numberText = pending;
            pending.clear();
          }
        } else if (code == "12" || code == "13" || code == "14") {
          // An acknowledgement, not an end: the loop goes on for further codes or the close.
          result_ = 0;
        }
      } else if (code[0] == '3') {
        RefusalCode(code[1], &result_);
        done = true;
      } else if (code[0] == '0') {
        if (!Answer(code)) done = true;
      } else {
        result_ = kNetConnection;
        done = true;
      }
    }
    if (numberMode) {
      // The text is parsed again from its start after each receive, so "12" followed by "34" ends
      // as 1234.
      const long value = std::strtol(numberText.c_str(), nullptr, 10);
      // The slot of a worker shows percents from 0 to 100 before the result. The added 100 keeps
      // job numbers apart from them: job 7 is reported as 107.
      result_ = static_cast<int32_t>(value) + (async && type_ == kReqSendJob ? 100 : 0);
    }
  }
  // An aborted exchange reports the abort, whatever the server said before.
  if (stopped_) result_ = kNetUploadStopped;
  if (recordsMode) {
    // Written even when the records did not fit, so the caller learns how large a buffer to bring.
    PutI32(b_, blk::kBytesNeeded, records.needed());
    PutI32(b_, blk::kCount, records.count());
    if (IsList() && result_ == 0 && dataSize < static_cast<size_t>(records.count()) * record)
      result_ = kNetBufferTooSmall;
  }
  Finish();
  // Read after Finish, which may still change the result of a stream.
  return result_;
}

void ActionSession::Finish() {
  // The image is removed whatever the result, provided it was opened; its descriptor stays valid
  // until the session is destroyed.
  if (GetI32(b_, blk::kDeleteFlag) != 0 && type_ == kReqSendJob && image_.fd >= 0)
    unlink(GetText(b_, blk::kImagePath, blk::kPathWidth).c_str());
  if (streamKept_ && holder_ != nullptr) {
    *holder_ = fd_;
    // The socket stays registered and the job stays counted. Whoever ends the stream later must
    // unregister, close and decrement.
    return;
  }
  if (fd_ >= 0) {
    // Unregistered before the close, because the number can be given to another file or socket
    // right after it, and a stop of the broker would then hit the wrong one.
    UnregisterExchangeSocket(fd_);
    close(fd_);
    fd_ = -1;
  }
  if (streamKept_) result_ = kNetConnection;  // a stream needs a channel to hold it
  if (counted_) TransferDecrement();
}

// Stream data on the socket that the channel holds.
int32_t StreamData(uint8_t* b, int* holder, const qelnet::StopTest& aborted) {
  // Needs a stream that a job request left open on this channel. Length -1 ends the stream, and
  // other lengths carry one chunk.
  if (holder == nullptr || *holder < 0) return kNetConnection;
  const int32_t length = GetI32(b, blk::kDataLength);
  int fd = *holder;
  // Does the cleanup that Finish left undone for the kept socket, then marks the channel as
  // holding none.
  auto end = [&](int32_t result) {
    UnregisterExchangeSocket(fd);
    close(fd);
    *holder = -1;
    TransferDecrement();
    return result;
  };
  if (length == -1) {
    // Stands where the length of a next chunk would, so the server can tell the end from more
    // data.
    const uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (!qelnet::SendAll(fd, marker, 4, qelnet::kSendTimeoutMs, aborted))
      return end(aborted() ? kNetUploadStopped : kNetConnection);
    // The server's verdict on the streamed job: "11" and the job number, or
    // a refusal.
    std::string answer;
    char buffer[256];
    for (;;) {
      const long n = qelnet::ReceiveSome(fd, buffer, sizeof buffer, kReceiveMs, aborted);
      if (n == qelnet::kReceiveStopped) return end(kNetUploadStopped);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
      // A refusal is complete with its two characters, so there is no need to wait for the close.
      if (answer.size() >= 2 && answer[0] == '3') break;
    }
    int32_t result = kNetConnection;
    // The job number after "11" is not passed on: "1142" gives 0. An empty answer compares as
    // unequal and keeps the connection error.
    if (answer.compare(0, 2, "11") == 0) result = 0;
    else if (answer.size() >= 2 && answer[0] == '3' && !RefusalCode(answer[1], &result)) result = kNetConnection;
    return end(result);
  }
  // The data area starts with the chunk's own length, and both lengths must agree: a chunk of 2048
  // needs a data length of 2052.
  const uint32_t chunk = static_cast<uint32_t>(GetI32(b, blk::kData));
  // The upper limit is tested before 4 is added, so the sum cannot wrap. A refused chunk leaves
  // the stream open, and the caller may go on with a valid one.
  if (length < 4 || chunk > blk::kMaxChunk || chunk + 4 != static_cast<uint32_t>(length)) return kNetChunkTooLarge;
  // Length and bytes lie together in the block and go out in one send.
  if (!qelnet::SendAll(fd, b + blk::kData, 4 + chunk, qelnet::kSendTimeoutMs, aborted))
    return end(aborted() ? kNetUploadStopped : kNetConnection);
  return kNetStreamOpen;
}

}  // namespace

bool ListSizes(int32_t command, size_t* wire, size_t* record) {
  switch (command) {
    case kReqEnumJobs: *wire = kJobWire, *record = kJobRecord; return true;
    case kReqEnumWriters: *wire = kWriterWire, *record = kWriterRecord; return true;
    case kReqEnumUsersHosts: *wire = kUserHostWire, *record = kUserHostRecord; return true;
    case kReqEnumLogs: *wire = kLogWire, *record = kLogRecord; return true;
    // The outputs are left untouched here, so callers that use them set them to 0 first.
    default: return false;
  }
}

void ReplyRecords::Add(const uint8_t* bytes, size_t n) {
  // Receives do not follow record borders; the accumulator holds the start of a record until its
  // rest arrives.
  accumulator_.insert(accumulator_.end(), bytes, bytes + n);
  if (command_ == kReqServerSetup) {
    // The setup is a single block, converted at the moment it is complete and only into room for a
    // whole record.
    if (accumulator_.size() == kSetupWire && out_ != nullptr && size_ >= kSetupRecord)
      SetupFromWire(accumulator_.data(), out_);
    return;
  }
  size_t wire = 0, record = 0;
  if (!ListSizes(command_, &wire, &record)) return;
  size_t at = 0;
  // With a wire size of 100, 250 bytes give two records and leave 50 for the next call.
  while (accumulator_.size() - at >= wire) {
    ++count_;
    // Counting goes on past the end of the buffer. With room for two of three records, two are
    // stored and the count is 3, which Run turns into the too-small result.
    if (out_ != nullptr && size_ >= static_cast<size_t>(count_) * record) {
      uint8_t* to = out_ + (count_ - 1) * record;
      switch (command_) {
        case kReqEnumJobs: JobFromWire(accumulator_.data() + at, to); break;
        case kReqEnumWriters: WriterFromWire(accumulator_.data() + at, to); break;
        case kReqEnumUsersHosts: UserHostFromWire(accumulator_.data() + at, to); break;
        default: LogFromWire(accumulator_.data() + at, to); break;
      }
    }
    at += wire;
    needed_ = static_cast<int32_t>(count_ * record);
  }
  // Removes the used bytes once, after the loop, rather than moving the rest for each record.
  accumulator_.erase(accumulator_.begin(), accumulator_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool CueSheetScan(const std::string& sheet, CueSet* set) {
  // Binary mode leaves carriage returns in the lines; the trimming below takes them off.
  std::ifstream in(sheet, std::ios::binary);
  if (!in) return false;
  std::string folder = win32::PathFolder(sheet);
  if (folder.empty()) folder = "./";
  std::string binary, cdText;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 309) line.resize(309);
    // Exactly two quotes, so both positions below exist and differ. FILE "disc.bin" BINARY splits
    // into FILE, disc.bin and BINARY.
    if (std::count(line.begin(), line.end(), '"') != 2) continue;
    const size_t open = line.find('"'), close = line.rfind('"');
    std::string head = line.substr(0, open), name = line.substr(open + 1, close - open - 1);
    std::string tail = line.substr(close + 1);
    auto upper = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    };
    auto trim = [](std::string s) {
      const size_t a = s.find_first_not_of(" \t\r\n");
      const size_t z = s.find_last_not_of(" \t\r\n");
      // A blank text must be caught here, as substr would throw on npos.
      return a == std::string::npos ? std::string() : s.substr(a, z - a + 1);
    };
    head = upper(trim(head));
    tail = upper(trim(tail));
    // The first entry of a kind wins, and later tracks in further files are ignored. The name
    // keeps its case, unlike the words around it.
    if (head == "FILE" && tail == "BINARY" && binary.empty()) binary = name;
    else if (head == "CDTEXTFILE" && cdText.empty()) cdText = name;
  }
  if (binary.empty()) return false;
  uint64_t size = 0;
  // Stores the path really found, not the one written in the sheet. On false the set may be partly
  // filled and must not be used.
  if (!LocateCompanion(binary, folder, &set->binary, &size) || size == 0) return false;
  set->binarySize = static_cast<uint32_t>(size);
  if (!cdText.empty()) {
    // CD text is optional, but once named it must exist and hold data.
    if (!LocateCompanion(cdText, folder, &set->cdText, &size) || size == 0) return false;
    set->cdTextSize = static_cast<uint32_t>(size);
  }
  return true;
}

// ---- record conversions ------------------------------------------------------------

void JobFromWire(const uint8_t* w, uint8_t* r) {
  std::memset(r, 0, kJobRecord);
  // The first 106 bytes are alike in both forms. Texts take two bytes per character on the wire
  // and one in the record, so 101 characters end at 308 there and at 207 here.
  std::memcpy(r, w, 106);
  Utf16ToField(w + 106, 101, reinterpret_cast<char*>(r + 106), 101);
  Utf16ToField(w + 308, 16, reinterpret_cast<char*>(r + 207), 16);
  Utf16ToField(w + 340, 16, reinterpret_cast<char*>(r + 223), 16);
}

void WriterFromWire(const uint8_t* w, uint8_t* r) {
  std::memset(r, 0, kWriterRecord);
  std::memcpy(r, w, 98);
  Utf16ToField(w + 98, 81, reinterpret_cast<char*>(r + 98), 81);
  Utf16ToField(w + 260, 16, reinterpret_cast<char*>(r + 179), 16);
}

void UserHostFromWire(const uint8_t* w, uint8_t* r) {
  std::memset(r, 0, kUserHostRecord);
  std::memcpy(r, w, 64);
  Utf16ToField(w + 64, 16, reinterpret_cast<char*>(r + 64), 16);
  // A first number of 0 marks a host, whose last field is 4 raw bytes; converting those as text
  // would garble them.
  if (GetI32(w, 0) == 0) std::memcpy(r + 80, w + 96, 4);  // a host entry: its number
  else Utf16ToField(w + 96, 16, reinterpret_cast<char*>(r + 80), 16);
}

// The reverse of UserHostFromWire. The prompt "0L" sends the data area as it is, so this form must
// be in the block before the exchange runs.
void UserHostToWire(const uint8_t* r, uint8_t* w) {
  std::memset(w, 0, kUserHostWire);
  std::memcpy(w, r, 64);
  FieldToUtf16(reinterpret_cast<const char*>(r + 64), 16, w + 64, 16);
  if (GetI32(r, 0) == 0) std::memcpy(w + 96, r + 80, 4);
  else FieldToUtf16(reinterpret_cast<const char*>(r + 80), 16, w + 96, 16);
}

// Zeroed first, so bytes that no field fills do not carry old data.
void LogFromWire(const uint8_t* w, uint8_t* r) {
  std::memset(r, 0, kLogRecord);
  std::memcpy(r, w, 58);
  Utf16ToField(w + 58, 16, reinterpret_cast<char*>(r + 58), 16);
  Utf16ToField(w + 90, 16, reinterpret_cast<char*>(r + 74), 16);
  Utf16ToField(w + 122, 151, reinterpret_cast<char*>(r + 90), 151);
}

namespace {
// Where one text lies in the record and on the wire, and its width in characters.
struct SetupText {
  size_t record, width, wire;
};
// Each text starts where the one before ends: 2156 + 51 = 2207 in the record, 2156 + 2 * 51 = 2258
// on the wire. The last row ends at 2600 and 3044, where the entries begin, so changing a width
// moves everything behind it.
constexpr SetupText kSetupTexts[] = {{2156, 51, 2156}, {2207, 51, 2258}, {2258, 81, 2360}, {2339, 261, 2522}};
constexpr size_t kEntries = 50, kEntryRecord = 2600, kEntryWire = 3044;
}  // namespace

void SetupFromWire(const uint8_t* w, uint8_t* r) {
  std::memset(r, 0, kSetupRecord);
  std::memcpy(r, w, 2156);
  for (const SetupText& t : kSetupTexts)
    Utf16ToField(w + t.wire, t.width, reinterpret_cast<char*>(r + t.record), t.width);
  for (size_t i = 0; i < kEntries; ++i) {
    // An entry is two raw bytes and 61 characters: 124 bytes on the wire, 63 in the record. Entry
    // 1 is read at 3168 and written at 2663.
    const uint8_t* from = w + kEntryWire + 124 * i;
    uint8_t* to = r + kEntryRecord + 63 * i;
    to[0] = from[0];
    to[1] = from[1];
    Utf16ToField(from + 2, 61, reinterpret_cast<char*>(to + 2), 61);
    // An empty text ends the table; the entries behind it stay zero from the memset.
    if (to[2] == 0) break;
  }
}

void SetupToWire(const uint8_t* r, uint8_t* w) {
  std::memset(w, 0, kSetupWire);
  std::memcpy(w, r, 2156);
  for (const SetupText& t : kSetupTexts)
    FieldToUtf16(reinterpret_cast<const char*>(r + t.record), t.width, w + t.wire, t.width);
  // Unlike the way back, this converts the full table and does not stop at an empty entry.
  for (size_t i = 0; i < kEntries; ++i) {
    const uint8_t* from = r + kEntryRecord + 63 * i;
    uint8_t* to = w + kEntryWire + 124 * i;
    to[0] = from[0];
    to[1] = from[1];
    FieldToUtf16(reinterpret_cast<const char*>(from + 2), 61, to + 2, 61);
  }
}

void ServerInfoFromWire(const uint8_t* w, uint8_t* r) {
  std::memset(r, 0, kServerInfoSize);
  // The raw part ends at 1066 in both forms; from there the wire offsets grow twice as fast, to
  // 1314 against 1190 for the last text.
  std::memcpy(r, w, 1066);
  Utf16ToField(w + 1066, 16, reinterpret_cast<char*>(r + 1066), 16);
  Utf16ToField(w + 1098, 51, reinterpret_cast<char*>(r + 1082), 51);
  Utf16ToField(w + 1200, 6, reinterpret_cast<char*>(r + 1133), 6);
  Utf16ToField(w + 1212, 51, reinterpret_cast<char*>(r + 1139), 51);
  Utf16ToField(w + 1314, 81, reinterpret_cast<char*>(r + 1190), 81);
}

int32_t NetRequestDispatch(uint8_t* block, int* streamSocket, WorkerTarget* worker) {
  const int32_t type = GetI32(block, blk::kType);
  // A worker runs on a copy of the block, which no abort mark reaches.
  const qelnet::StopTest aborted = ExchangeAbort(worker == nullptr ? block : nullptr);
  // Queries for servers and work on an open stream are handled apart; the other known types run as
  // a session.
  switch (type) {
    case kReqEnumServers: return NetServerQuery(block, true);
    case kReqGetServer: return NetServerQuery(block, false);
    case kReqSendStreamData: return StreamData(block, streamSocket, aborted);
    case kReqAbortStreamData:
      // Without an open stream there is nothing to abort. Otherwise the connection is dropped
      // without the end marker, and the job leaves the transfer count.
      if (streamSocket == nullptr || *streamSocket < 0) return kNetConnection;
      UnregisterExchangeSocket(*streamSocket);
      close(*streamSocket);
      *streamSocket = -1;
      TransferDecrement();
      return kNetOk;
    default:
      if (CommandNumber(type) < 0) return kNetFailed;
      // A new stream job on a channel that still holds one: the old stream ends.
      if (type == kReqSendStreamJob && streamSocket != nullptr && *streamSocket >= 0) {
        // Without this the new stream would overwrite the socket number, and the old socket and
        // its transfer count would be lost.
        UnregisterExchangeSocket(*streamSocket);
        close(*streamSocket);
        *streamSocket = -1;
        TransferDecrement();
      }
      // The session lasts for this one call; its destruction closes the local files, while a kept
      // stream socket lives on in the channel.
      return ActionSession(block, streamSocket, worker, aborted).Run();
  }
}

}  // namespace netclient

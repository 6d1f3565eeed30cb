// The action protocol: the server sends "09", reads one request of at most
// 156 bytes and answers it with 20-byte records. Texts of the request are
// read only inside the bytes received, whatever its offsets say.
#include "action_protocol.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "access.h"
#include "action_session.h"
#include "config.h"
#include "job_dialogue.h"
#include "login_guard.h"
#include "server_strings.h"
#include "text_convert.h"
#include "win32/byte_order.h"

namespace action {

// A status with no case gives ByteNoJob, the same byte a missing job gets, so callers cannot tell
// the two apart.
BYTE StatusByteOf(DWORD status) {
  switch (status) {
    case JobQueued: return ByteQueued;
    case JobRecording: return ByteRecording;
    case JobDeleting: return ByteDeleting;
    case JobTransferring: return ByteTransferring;
    case JobTesting: return ByteTesting;
    case JobVerifying: return ByteVerifying;
    default: return ByteNoJob;
  }
}

// Values 0, 4 and anything unlisted fall to DiscCdRom, so an unknown type is not refused here.
DWORD QueuedDiscType(BYTE discType) {
  switch (discType) {
    case 1: return DiscCdDa;
    case 2: return DiscCdXa;
    case 3: return DiscUnusable;
    default: return DiscCdRom;
  }
}

bool ServerSideSourceAllowed(const std::string& address, DWORD accessClass, const std::string& path,
                             std::string* resolved) {
  in_addr ip{};
  if (inet_pton(AF_INET, address.c_str(), &ip) != 1 || (ntohl(ip.s_addr) >> 24) != 127) return false;
  if (accessClass != AccessOperator) return false;
  // An embedded NUL would make c_str() end early, so the path tested would differ from the path
  // given.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  char real[PATH_MAX];
  // realpath follows symbolic links and "..", so the file test below and the path handed back both
  // concern the final target. A path that does not exist fails here.
  if (realpath(path.c_str(), real) == nullptr) return false;
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (resolved != nullptr) *resolved = real;
  return true;
}

// ---- Session -------------------------------------------------------------------------------

void Session::SendBytes(const void* bytes, size_t size) {
  // One send may take only part of the bytes, so the loop moves on by what was taken. MSG_NOSIGNAL
  // turns a closed peer into an error instead of a SIGPIPE that could end the process. Errors
  // other than EINTR end the sending without telling the caller.
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t sent = send(socket_, p, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    p += sent;
    size -= static_cast<size_t>(sent);
  }
}

void Session::Answer(BYTE oper, BYTE stat, DWORD number, BYTE status, BYTE expected) {
  BYTE answer[kAnswerSize] = {};
  // Bytes 2 to 11 go back to the client as they came; bytes 0 and 1 are overwritten next. Bytes 18
  // and 19 stay zero. The number is little-endian at 12: job 258 is sent as 02 01 00 00.
  std::memcpy(answer, request_, 12);
  answer[0] = oper;
  answer[1] = stat;
  win32::PutLe32(answer + 12, number);
  answer[16] = status;
  answer[17] = expected;
  SendBytes(answer, sizeof answer);
}

// Returns true only when all of `size` arrived. On false the buffer may be partly filled.
bool Session::ReceiveExact(void* buffer, size_t size) {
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

// Gives what a single recv delivers, which may be less than `size`; 0 means the peer closed and a
// negative value is an error. Callers that need a minimum must loop.
ssize_t Session::ReceiveSome(void* buffer, size_t size) {
  for (;;) {
    ssize_t got = recv(socket_, buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// The server string is the printf format, so the arguments must match it in number, order and
// type, which the compiler cannot check here. Texts longer than 511 characters are cut.
void Session::Log(DWORD type, UINT id, ...) {
  va_list args;
  va_start(args, id);
  char text[512];
  std::vsnprintf(text, sizeof text, ServerString(id), args);
  va_end(args);
  config_.AddLogEntry(text, type, user_.c_str(), address_.c_str());
}

bool Session::ReadRequest() {
  static const char kReady[] = "09";
  // The client is greeted before anything is read. The array also holds a terminating NUL, hence
  // the explicit 2.
  SendBytes(kReady, 2);
  ssize_t got = ReceiveSome(request_, kRequestLimit);
  if (got <= 0) return false;
  received_ = static_cast<size_t>(got);
  // The fixed head is needed whole; the texts behind it count only as far as
  // they came with the one receive.
  while (received_ < kRequestHead) {
    // Asks only for the rest of the head: after a first receive of 30 bytes, at most 22 more are
    // taken, and whatever follows stays on the socket.
    got = ReceiveSome(request_ + received_, kRequestHead - received_);
    if (got <= 0) return false;
    received_ += static_cast<size_t>(got);
  }
  return true;
}

// The text of `length` bytes at `offset` of the request, when it lies inside
// the bytes received.
bool Session::RequestText(DWORD offset, size_t length, std::string& text) const {
  // The offset is tested first so that the subtraction cannot wrap. With 60 bytes received, offset
  // 52 and length 10 fail because only 8 bytes remain.
  if (offset > received_ || length > received_ - offset) return false;
  text.assign(reinterpret_cast<const char*>(request_ + offset), length);
  // The text ends at its first NUL, so a padded field gives just the part before the padding.
  text.resize(std::strlen(text.c_str()));
  return true;
}

// Sets user_, logins_ and accessClass_, which the handlers use for ownership and rights, so it
// must run before any job is touched.
bool Session::Login() {
  size_t userLength = request_[17], passwordLength = request_[18];
  std::string name, password;
  bool nameRead = RequestText(win32::GetLe32(request_ + 20), userLength, name);
  bool passwordRead = RequestText(win32::GetLe32(request_ + 24), passwordLength, password);
  char cut[16];
  // Only the stored name is cut to 15 characters; the password check and the class lookup below
  // use the full one.
  CopyTextCut(cut, sizeof cut, nameRead ? name.c_str() : "", 15);
  user_ = cut;
  // When identification is off, the request gets the operator class and neither password nor host
  // is checked here.
  logins_ = config_.GetValue(CFG_IDENTIFICATION) == 1;
  if (!logins_) {
    accessClass_ = AccessOperator;
    return true;
  }
  // The lengths stated in the request choose the path, not the texts read. A stated name whose
  // offset lies outside the request therefore fails the login and does not fall back to the host
  // rules.
  if (userLength >= 1 && passwordLength >= 1) {
    userLogin_ = true;
    // The order matters: the password is checked only when both texts were read, and the host only
    // after the password passed.
    if (!nameRead || !passwordRead ||
        !GuardedPasswordCheck(config_, name, password, address_, ServerString(IDS_VIA_ACTION_PROTOCOL)) ||
        !config_.IsHostNotDenied(address_.c_str())) {
      return false;
    }
    accessClass_ = config_.ClassOfUser(name.c_str());
    return accessClass_ != AccessNone;
  }
  if (!config_.IsHostAllowed(address_.c_str())) return false;
  accessClass_ = config_.ClassOfHost(address_.c_str());
  return accessClass_ != AccessNone;
}

// Waits for the client's closing 15 bytes. Their content is not compared, and a client that closes
// early simply ends the wait.
void Session::ReadEndMark() {
  char mark[kEndMarkSize];
  ReceiveExact(mark, sizeof mark);
}

// ---- Delete --------------------------------------------------------------------------------

BYTE Session::FindStatus(bool incoming, DWORD number) {
  // The lock covers both the lookup and the reading of the status. The result is a snapshot: the
  // job may change or vanish once the lock is released, so later steps look it up again by number.
  if (incoming) {
    std::lock_guard<std::recursive_mutex> guard(transfer_.IncomingLock());
    const IncomingJob* job = transfer_.FindIncoming(number);
    if (job == nullptr) return ByteNoJob;
    return StatusByteOf(job->status);
  }
  std::lock_guard<std::recursive_mutex> guard(transfer_.QueueLock());
  const QueuedJob* job = transfer_.FindJob(number);
  if (job == nullptr) return ByteNoJob;
  return StatusByteOf(job->status);
}

// DeleteJobFor decides whether this user, address and class may delete the job; this method turns
// its outcome into a log entry and a status byte. UploadStopped and Pending both answer
// ByteDeleting, while Deleted answers ByteGone. NotFound is not logged.
BYTE Session::DeleteForAction(bool incoming, bool forced, DWORD number) {
  const int shown = static_cast<int>(number);
  switch (DeleteJobFor(transfer_, incoming, forced, number, accessClass_, user_, address_)) {
    case JobDeletion::NotFound: return ByteNoJob;
    case JobDeletion::NotAuthorised: Log(LogWarning, 112, shown); return ByteNotAuthorised;
    case JobDeletion::UploadStopped: Log(LogInformation, 109, shown); return ByteDeleting;
    case JobDeletion::Pending: Log(LogInformation, 108, shown); return ByteDeleting;
    case JobDeletion::Deleted: Log(LogInformation, 107, shown); return ByteGone;
    case JobDeletion::Busy: break;
  }
  Log(LogWarning, 111, shown);
  return ByteRecordsFollow;
}

void Session::Delete() {
  // The fixed offsets used by the handlers lie below 52, within the head that ReadRequest
  // guarantees.
  const DWORD number = win32::GetLe32(request_ + 28);
  const bool incoming = request_[14] != 0, forced = request_[2] != 0;
  BYTE stat = StatOk, status = ByteNoJob;
  if (!Login()) {
    stat = StatAccessDenied;
    status = ByteNotAuthorised;
  } else if (number == 0) {
    stat = StatJobNumber;
  } else {
    status = FindStatus(incoming, number);
    // Relies on the numeric order of StatusByte: 2 to 6 pass, while ByteNoJob (0) and ByteDeleting
    // (7) do not. A forced delete of a job already being deleted thus just reports its status.
    bool deletable = status >= ByteTransferring && status <= ByteRecording;
    if (forced) {
      if (deletable) status = DeleteForAction(incoming, true, number);
    } else if (status == ByteRecording) {
      // Without force a recording job is left alone and the client is told it is busy.
      stat = StatBusy;
    } else {
      status = DeleteForAction(incoming, false, number);
    }
  }
  Answer(AnswerDelete, stat, number, status);
  ReadEndMark();
}

// ---- Status --------------------------------------------------------------------------------

void Session::Status() {
  const DWORD number = win32::GetLe32(request_ + 28);
  if (!Login()) {
    // A refused login gets the end mark alone, with no 20-byte answer before it.
    SendBytes(kStatusEnd, 8);
    return ReadEndMark();
  }
  // Byte 15 asks for the whole list: answer, records, then end mark. An empty list still sends the
  // answer and the mark.
  if (request_[15] != 0) {
    std::vector<BYTE> records = JobListRecords(transfer_, accessClass_, user_, address_);
    Answer(AnswerStatus, StatOk, number, ByteRecordsFollow);
    SendBytes(records.data(), records.size());
    SendBytes(kStatusEnd, 8);
    return ReadEndMark();
  }
  // Left unset on purpose of speed or not, it is filled on each path that sets a status other than
  // ByteNoJob, and the send below depends on that.
  BYTE record[kJobRecordSize];
  BYTE stat = StatOk, status = ByteNoJob;
  if (number == 0) {
    stat = StatJobNumber;
  } else if (request_[14] != 0) {
    // Both locks are held while the record is filled. Other code that needs both must take them in
    // this order, or two threads could deadlock.
    std::lock_guard<std::recursive_mutex> guard(transfer_.IncomingLock());
    std::lock_guard<std::recursive_mutex> counters(transfer_.QueueLock());
    if (const IncomingJob* job = transfer_.FindIncoming(number)) {
      FillJobRecord(*job, record);
      status = StatusByteOf(job->status);
    }
  } else {
    std::lock_guard<std::recursive_mutex> guard(transfer_.QueueLock());
    if (const QueuedJob* job = transfer_.FindJob(number)) {
      FillJobRecord(*job, record);
      status = StatusByteOf(job->status);
    }
  }
  // A queue job no longer found may still be in the history. Incoming jobs and number 0 skip this
  // lookup.
  if (stat == StatOk && status == ByteNoJob && request_[14] == 0) {
    DWORD copies = 0, written = 0, failed = 0, endTime = 0;
    LONG result = 0;
    if (config_.FindHistory(number, &copies, &written, &failed, &result, &endTime)) {
      status = ByteGone;
      std::memset(record, 0, sizeof record);
      win32::PutLe32(record + 0, number);
      win32::PutLe32(record + 4, copies);
      win32::PutLe32(record + 8, written);
      win32::PutLe32(record + 12, failed);
      win32::PutLe32(record + 40, endTime);
      // A result of 0 is reported as 7, kJobDeletedResult as 6 and any other result as 8.
      win32::PutLe32(record + 44, result == 0 ? 7u : result == kJobDeletedResult ? 6u : 8u);
    }
  }
  Answer(AnswerStatus, stat, number, status);
  if (status != ByteNoJob) SendBytes(record, sizeof record);
  SendBytes(kStatusEnd, 8);
  ReadEndMark();
}

// ---- Edit ----------------------------------------------------------------------------------

BYTE Session::EditForAction(bool incoming, DWORD number, const BYTE* edit) {
  const int shown = static_cast<int>(number);
  // Bytes 12 to 15 say which values the client supplied. A value whose byte is zero is ignored, so
  // a copies field of 0 does not by itself change the job.
  const bool copiesGiven = edit[12] != 0, priorityGiven = edit[13] != 0, speedGiven = edit[14] != 0,
             flagsGiven = edit[15] != 0;
  const DWORD copies = win32::GetLe32(edit + 16), priority = edit[20], speed = edit[21];
  const DWORD flag = win32::GetLe32(edit + 24), flag2 = win32::GetLe32(edit + 28);
  const bool mayPrioritise = accessClass_ == AccessSuperUser || accessClass_ == AccessOperator;
  bool changed = false;
  if (incoming) {
    std::unique_lock<std::recursive_mutex> guard(transfer_.IncomingLock());
    IncomingJob* job = transfer_.FindIncoming(number);
    if (job == nullptr) {
      guard.unlock();
      Log(LogWarning, 103, shown);
      return ByteNoJob;
    }
    // A priority given without the needed class refuses the whole edit, including copies, speed
    // and flags.
    if (!OwnsJob(job->user, job->address, user_, address_) || (priorityGiven && !mayPrioritise)) {
      guard.unlock();
      Log(LogWarning, 105, shown);
      return ByteNotAuthorised;
    }
    if (priorityGiven) job->priority = priority, changed = true;
    if (copiesGiven) job->copies = copies, changed = true;
    if (speedGiven) job->speed = speed, changed = true;
    if (flagsGiven) job->flag = flag, job->flag2 = flag2, changed = true;
    // The job pointer is used only under the lock. Logging waits until it is released, so other
    // threads are not held up by it.
    guard.unlock();
    if (priorityGiven) Log(LogInformation, 102, static_cast<int>(priority), shown);
    return changed ? ByteUpdated : ByteNotUpdated;
  }
  std::unique_lock<std::recursive_mutex> guard(transfer_.QueueLock());
  QueuedJob* job = transfer_.FindJob(number);
  if (job == nullptr) {
    guard.unlock();
    Log(LogWarning, 103, shown);
    return ByteNoJob;
  }
  if (!OwnsJob(job->user, job->address, user_, address_) || (priorityGiven && !mayPrioritise)) {
    guard.unlock();
    Log(LogWarning, 105, shown);
    return ByteNotAuthorised;
  }
  bool priorityChanged = false, priorityRefused = false;
  if (priorityGiven) {
    // A job with copies in progress keeps its priority, but the other values below are still
    // applied.
    if (job->copiesInProgress > 0) {
      priorityRefused = true;
    } else {
      // The job pointer is used again after this call, so ChangeJobPriority must leave the object
      // where it is.
      transfer_.ChangeJobPriority(number, priority);
      priorityChanged = changed = true;
    }
  }
  if (copiesGiven) job->copies = copies, changed = true;
  if (speedGiven) job->speed = speed, changed = true;
  if (flagsGiven) job->flag = flag, job->flag2 = static_cast<LONG>(flag2), changed = true;
  // The queue file keeps what the clients see.
  if (changed) transfer_.WriteQueueFile();
  guard.unlock();
  if (priorityChanged) Log(LogInformation, 102, static_cast<int>(priority), shown);
  if (priorityRefused) Log(LogWarning, 106, shown);
  // When the priority was refused but copies were given, the answer is ByteUpdated and warning 106
  // is logged; a refused priority alone gives ByteNotUpdated.
  return changed ? ByteUpdated : ByteNotUpdated;
}

// Editing takes two steps: the first answer tells the client whether to go on, then the client
// sends the edit data and gets a second answer. No end mark is read.
void Session::Edit() {
  const DWORD number = win32::GetLe32(request_ + 28);
  const bool incoming = request_[14] != 0, forced = request_[2] != 0;
  if (!Login()) return Answer(AnswerEdit, StatAccessDenied, 0, ByteNotAuthorised);
  BYTE stat = StatOk, status = ByteNoJob;
  if (number == 0) {
    stat = StatJobNumber;
  } else {
    status = FindStatus(incoming, number);
    // A missing job does not stop the exchange here; the first answer carries ByteNoJob, and
    // EditForAction looks the job up again.
    if (status == ByteRecording && !forced) stat = StatBusy;
  }
  Answer(AnswerEdit, stat, 0, status);
  if (stat != StatOk) return;

  BYTE edit[kRequestLimit] = {};
  ssize_t got = ReceiveSome(edit, sizeof edit);
  size_t have = got > 0 ? static_cast<size_t>(got) : 0;
  // Tops up a short message to 40 bytes: after 25, at most 15 more are requested. A close or an
  // error leaves `have` short, which is answered below.
  while (got > 0 && have < kEditDataSize) {
    got = ReceiveSome(edit + have, kEditDataSize - have);
    if (got > 0) have += static_cast<size_t>(got);
  }
  BYTE expected = 0;
  if (have < kEditDataSize) {
    stat = StatNoMemory;
    status = ByteNotUpdated;
  } else if (edit[0] != OperEditData) {
    stat = StatWrongMessage;
    // Tells the client which message kind was awaited.
    expected = OperEditData;
    status = ByteNotUpdated;
  } else {
    // The values are checked as for a new job; a refused edit changes nothing.
    JobRequest check;
    check.logins = logins_;
    check.accessClass = accessClass_;
    check.copies = win32::GetLe32(edit + 16);
    // A true result from CheckJobRequest means refusal. Copies are checked only when the client
    // supplied them.
    if (edit[12] != 0 && CheckJobRequest(config_, transfer_, check, CheckCopies)) {
      stat = StatCopies;
      status = ByteNotUpdated;
    } else if (edit[13] != 0 && edit[20] > 1) {
      stat = StatPriority;
      status = ByteNotUpdated;
    } else {
      status = EditForAction(incoming, number, edit);
    }
  }
  Answer(AnswerEditData, stat, number, status, expected);
}

// Handles one request and returns. An unknown kind gets the two characters "39" instead of a
// 20-byte answer.
void Session::Run() {
  if (!ReadRequest()) return;
  switch (request_[0]) {
    case OperSubmit: Submit(); break;
    case OperDelete: Delete(); break;
    case OperStatus: Status(); break;
    case OperEdit: Edit(); break;
    default: SendBytes("39", 2);
  }
}

}  // namespace action

void ActionThread(ConnectionContext* context) {
  // The Session constructor binds references to transfer and config, so null pointers must be
  // turned away before it runs.
  if (context == nullptr || context->transfer == nullptr || context->config == nullptr) return;
  action::Session session(context);
  session.Run();
}

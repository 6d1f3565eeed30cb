// The server request exports: each fills the channel block with its request
// and waits for the broker's answer.
#include <algorithm>
#include <cstring>

#include "broker.h"
#include "dialogue.h"
#include "exports.h"

namespace netclient {

namespace {

// Borrows the caller's pointers and copies nothing. The request callbacks capture a Login by
// reference, so they may run only until the exported call returns.
struct Login {
  const char* host;
  unsigned short port;
  const char* user;
  const char* password;
};

// The strict comparison keeps one byte for the closing NUL: a width of 16 takes 15 characters. A
// null text passes as one that was not given.
bool Fits(const char* text, size_t width) { return text == nullptr || std::strlen(text) < width; }

// Texts longer than their fields are refused before the block is touched:
// -4 for a host, -100 for the others.
int32_t CheckTexts(const Login& login) {
  if (!Fits(login.host, blk::kHostWidth)) return kNetHostNotFound;
  if (!Fits(login.user, blk::kUserWidth) || !Fits(login.password, blk::kUserWidth)) return kNetFailed;
  // Callers write "if (int32_t bad = CheckTexts(login))", which works because success is zero and
  // every refusal is not.
  return kNetOk;
}

void FillLogin(uint8_t* b, int32_t type, const Login& login) {
  PutI32(b, blk::kType, type);
  PutText(b, blk::kHost, blk::kHostWidth, login.host);
  PutU16(b, blk::kPort, login.port);
  PutText(b, blk::kUser, blk::kUserWidth, login.user);
  PutText(b, blk::kPassword, blk::kUserWidth, login.password);
}

// Answer callback for requests whose whole outcome is the result code; nothing is copied out of
// the block.
void Ignore(uint8_t*, int32_t) {}

// The list requests: records into the caller's buffer, counts out.
int32_t ListRequest(void* channel, int32_t type, const Login& login, void* buffer, int size, int* needed, int* count) {
  if (int32_t bad = CheckTexts(login)) return bad;
  // A negative size becomes 0, and a size above the block's data area is capped, so the copies
  // below never read past that area.
  const size_t bytes = size < 0 ? 0 : std::min<size_t>(static_cast<size_t>(size), blk::kDataSize);
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel),
      [&](uint8_t* b) {
        FillLogin(b, type, login);
        // A null buffer announces 0 bytes but the request still goes out, so a caller can learn
        // the needed size and count before it allocates.
        PutI32(b, blk::kDataLength, static_cast<int32_t>(buffer == nullptr ? 0 : bytes));
      },
      [&](uint8_t* b, int32_t result) {
        // A buffer that is too small still yields the sizes and the records that fit. After any
        // other failure the caller's buffer and counters keep their old contents.
        if (result != kNetOk && result != kNetBufferTooSmall) return;
        if (needed != nullptr) *needed = GetI32(b, blk::kBytesNeeded);
        if (count != nullptr) *count = GetI32(b, blk::kCount);
        size_t wire = 0, record = 0;
        if (buffer != nullptr && ListSizes(type, &wire, &record)) {
          // Cuts to the records reported and then to whole ones. With 100-byte records, a count of
          // 5 and a 250-byte buffer, the smaller of 250 and 500 is 250, and dropping the remainder
          // of 50 copies two records.
          const size_t whole = std::min<size_t>(bytes, static_cast<size_t>(GetI32(b, blk::kCount)) * record);
          std::memcpy(buffer, b + blk::kData, whole - whole % record);
        } else if (buffer != nullptr) {
          // A type without a fixed record size is copied as plain bytes, up to the reported
          // length, so the last item may be cut in the middle when the buffer is short.
          std::memcpy(buffer, b + blk::kData,
                      std::min<size_t>(bytes, static_cast<size_t>(GetI32(b, blk::kBytesNeeded))));
        }
      });
}

// Common path for requests that send a login and some fields and get back only a result code. The
// texts are checked first, so a refused call submits nothing.
int32_t SimpleRequest(void* channel, int32_t type, const Login& login, const std::function<void(uint8_t*)>& more) {
  if (int32_t bad = CheckTexts(login)) return bad;
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel),
      [&](uint8_t* b) {
        FillLogin(b, type, login);
        // Runs after the login is in place, so the extra fields must not reuse the login's
        // offsets.
        more(b);
      },
      Ignore);
}

int32_t JobRequest(void* channel, int32_t type, const Login& login, const char* image, const char* label,
                   const char* name, int copies, int speed, int medium, int kind, int async, int flags, int flags2,
                   int remove) {
  // SimpleRequest repeats this check; doing it here as well lets an overlong host be reported as
  // such even when a path or the job name is also too long.
  if (int32_t bad = CheckTexts(login)) return bad;
  if (!Fits(image, blk::kPathWidth) || !Fits(label, blk::kPathWidth) || !Fits(name, blk::kJobNameWidth))
    return kNetFailed;
  return SimpleRequest(channel, type, login, [&](uint8_t* b) {
    PutText(b, blk::kImagePath, blk::kPathWidth, image);
    PutText(b, blk::kLabelPath, blk::kPathWidth, label);
    PutText(b, blk::kJobName, blk::kJobNameWidth, name);
    PutI32(b, blk::kCopies, copies);
    PutI32(b, blk::kSpeed, speed);
    PutI32(b, blk::kMediumKind, medium);
    PutI32(b, blk::kImageKind, kind);
    PutI32(b, blk::kJobFlags, flags);
    PutI32(b, blk::kJobFlags2, flags2);
    PutI32(b, blk::kDeleteFlag, remove);
    // Only exactly 1 asks for an asynchronous job; 2 or -1 is sent as 0.
    PutI32(b, blk::kAsync, async == 1 ? 1 : 0);
  });
}

}  // namespace

// Has external linkage, unlike the helpers above, and returns negative error codes unchanged,
// which QELNetGetUsermode does not.
int32_t UsermodeRequest(void* channel, const char* host, unsigned short port, const char* user, const char* password) {
  return SimpleRequest(channel, kReqGetUsermode, {host, port, user, password}, [](uint8_t*) {});
}

}  // namespace netclient

using namespace netclient;

extern "C" {

NETCLIENT_API int QELNetSendJob(void* channel, const char* host, unsigned short port, const char* user,
                                const char* password, const char* imagePath, const char* labelPath, const char* jobName,
                                int copies, int speed, int mediumKind, int imageKind, int async, int jobFlags,
                                int jobFlags2, int deleteImage) {
  return JobRequest(channel, kReqSendJob, {host, port, user, password}, imagePath, labelPath, jobName, copies, speed,
                    mediumKind, imageKind, async, jobFlags, jobFlags2, deleteImage);
}

// Shares JobRequest with QELNetSendJob but passes 0 for the asynchronous and delete arguments too,
// so a caller can choose neither for a stream.
NETCLIENT_API int QELNetSendStreamJob(void* channel, const char* host, unsigned short port, const char* user,
                                      const char* password, const char* imagePath, const char* labelPath,
                                      const char* jobName, int copies, int speed, int mediumKind, int imageKind,
                                      int jobFlags, int jobFlags2) {
  // A CUE set cannot be streamed: the stream is always a plain image.
  return JobRequest(channel, kReqSendStreamJob, {host, port, user, password}, imagePath, labelPath, jobName, copies,
                    speed, mediumKind, 0, 0, jobFlags, jobFlags2, 0);
}

// Sends one piece of a stream. A length of -1 is a marker that carries no data, and 0 is accepted
// as an empty piece; neither needs a data pointer.
NETCLIENT_API int QELNetSendStreamData(void* channel, const void* data, int length) {
  // The negative test comes before the cast, because a negative length would turn into a huge
  // unsigned number. So -2 is refused here with the same code as an oversized piece.
  if (length != -1 && (length < 0 || static_cast<size_t>(length) > blk::kMaxChunk)) return kNetChunkTooLarge;
  if (length > 0 && data == nullptr) return kNetFailed;
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel),
      [&](uint8_t* b) {
        PutI32(b, blk::kType, kReqSendStreamData);
        // The data area starts with the length itself as four bytes, and the payload follows. A
        // piece of 100 bytes announces 104, stores 100 and copies from offset 4; the marker stores
        // -1 in both places.
        PutI32(b, blk::kDataLength, length == -1 ? -1 : length + 4);
        PutI32(b, blk::kData, length);
        if (length > 0) std::memcpy(b + blk::kData + 4, data, static_cast<size_t>(length));
      },
      Ignore);
}

NETCLIENT_API int QELNetAbortStreamData(void* channel) {
  // A request still running on the channel (a stream's chunk or end, or an
  // exchange still waiting for its server) sees the mark and ends (-114),
  // so that the abort does not wait behind it; the mark is cleared when the
  // next request is filled in, this abort's own.
  auto* open = static_cast<NetChannel*>(channel);
  // The mark must be set before the submit below, and the store is atomic because another request
  // may be using the same block at that moment. Without a channel or block there is nothing to
  // mark.
  if (open != nullptr && open->block != nullptr)
    __atomic_store_n(reinterpret_cast<int32_t*>(open->block + blk::kAbort), 1, __ATOMIC_SEQ_CST);
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel), [](uint8_t* b) { PutI32(b, blk::kType, kReqAbortStreamData); }, Ignore);
}

// The block's fields are shared between requests: kDeleteFlag carries the image deletion choice
// for QELNetSendJob, but the inTransfer argument here.
NETCLIENT_API int QELNetDeleteJob(void* channel, const char* host, unsigned short port, const char* user,
                                  const char* password, int jobNumber, int force, int inTransfer) {
  return SimpleRequest(channel, kReqDeleteJob, {host, port, user, password}, [&](uint8_t* b) {
    PutI32(b, blk::kJobNumber, jobNumber);
    PutI32(b, blk::kFlag, force);
    PutI32(b, blk::kDeleteFlag, inTransfer);
  });
}

NETCLIENT_API int QELNetPriorityJob(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password, int jobNumber, int priority) {
  return SimpleRequest(channel, kReqPriorityJob, {host, port, user, password}, [&](uint8_t* b) {
    PutI32(b, blk::kJobNumber, jobNumber);
    PutI32(b, blk::kPriority, priority);
  });
}

// Reads or writes the setup record through one pointer. There is no size argument, so the caller
// must supply at least kSetupRecord bytes when reading; on a write the record is only read.
NETCLIENT_API int QELNetServerSetup(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password, void* record, int write) {
  Login login{host, port, user, password};
  // Tested before the texts, so a null record gives the general failure even when the host is too
  // long.
  if (record == nullptr) return kNetFailed;
  if (int32_t bad = CheckTexts(login)) return bad;
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel),
      [&](uint8_t* b) {
        FillLogin(b, kReqServerSetup, login);
        PutI32(b, blk::kFlag, write != 0 ? 1 : 0);
        if (write != 0) {
          // The two directions use different layouts: a write converts the record to its wire form
          // and announces that size, while a read announces the size of the caller's record.
          PutI32(b, blk::kDataLength, static_cast<int32_t>(kSetupWire));
          SetupToWire(static_cast<const uint8_t*>(record), b + blk::kData);
        } else {
          PutI32(b, blk::kDataLength, static_cast<int32_t>(kSetupRecord));
        }
      },
      [&](uint8_t* b, int32_t result) {
        // The write flag is tested again so that a successful write does not overwrite the
        // caller's record with whatever the block holds.
        if (write == 0 && (result == kNetOk || result == kNetBufferTooSmall))
          std::memcpy(record, b + blk::kData, kSetupRecord);
      });
}

// Takes no host or login, so there are no texts to check; the seconds argument is passed on
// unchanged.
NETCLIENT_API int QELNetEnumServers(void* channel, void* buffer, int size, int* needed, int* count, int seconds) {
  const size_t bytes = size < 0 || buffer == nullptr ? 0 : std::min<size_t>(static_cast<size_t>(size), blk::kDataSize);
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel),
      [&](uint8_t* b) {
        PutI32(b, blk::kType, kReqEnumServers);
        PutI32(b, blk::kDataLength, static_cast<int32_t>(bytes));
        PutI32(b, blk::kSeconds, seconds);
      },
      [&](uint8_t* b, int32_t result) {
        if (result != kNetOk && result != kNetBufferTooSmall) return;
        if (needed != nullptr) *needed = GetI32(b, blk::kBytesNeeded);
        if (count != nullptr) *count = GetI32(b, blk::kCount);
        // Limited by both the buffer and the reported count, then rounded down: a buffer of two
        // and a half records with a count of 5 receives two. The caller compares needed with its
        // size to see that more exist.
        const size_t whole = std::min<size_t>(bytes, static_cast<size_t>(GetI32(b, blk::kCount)) * kServerInfoSize);
        if (buffer != nullptr) std::memcpy(buffer, b + blk::kData, whole - whole % kServerInfoSize);
      });
}

NETCLIENT_API int QELNetGetServer(void* channel, const char* host, unsigned short port, void* buffer, int size) {
  // No user or password goes with this request, so the host is the only text that can be too long.
  if (!Fits(host, blk::kHostWidth)) return kNetHostNotFound;
  const size_t bytes = size < 0 || buffer == nullptr ? 0 : std::min<size_t>(static_cast<size_t>(size), blk::kDataSize);
  return NetSubmitRequest(
      static_cast<NetChannel*>(channel),
      [&](uint8_t* b) {
        PutI32(b, blk::kType, kReqGetServer);
        PutText(b, blk::kHost, blk::kHostWidth, host);
        PutU16(b, blk::kPort, port);
        PutI32(b, blk::kDataLength, static_cast<int32_t>(bytes));
      },
      [&](uint8_t* b, int32_t result) {
        if (result == kNetOk && buffer != nullptr) std::memcpy(buffer, b + blk::kData, kServerInfoSize);
      });
}

// This and the other list exports differ only in the request type, which also selects the record
// size in ListRequest. A new list type with fixed records must be known to ListSizes, or its
// records are copied as plain bytes.
NETCLIENT_API int QELNetEnumJobs(void* channel, const char* host, unsigned short port, const char* user,
                                 const char* password, void* buffer, int size, int* needed, int* count) {
  return ListRequest(channel, kReqEnumJobs, {host, port, user, password}, buffer, size, needed, count);
}

NETCLIENT_API int QELNetEnumWriters(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password, void* buffer, int size, int* needed, int* count) {
  return ListRequest(channel, kReqEnumWriters, {host, port, user, password}, buffer, size, needed, count);
}

NETCLIENT_API int QELNetEnumUsersHosts(void* channel, const char* host, unsigned short port, const char* user,
                                       const char* password, void* buffer, int size, int* needed, int* count) {
  return ListRequest(channel, kReqEnumUsersHosts, {host, port, user, password}, buffer, size, needed, count);
}

NETCLIENT_API int QELNetEnumLogs(void* channel, const char* host, unsigned short port, const char* user,
                                 const char* password, void* buffer, int size, int* needed, int* count) {
  return ListRequest(channel, kReqEnumLogs, {host, port, user, password}, buffer, size, needed, count);
}

NETCLIENT_API int QELNetEnableWriter(void* channel, const char* host, unsigned short port, const char* user,
                                     const char* password, int writerRow, int enable) {
  return SimpleRequest(channel, kReqEnableWriter, {host, port, user, password}, [&](uint8_t* b) {
    // The writer's row travels in the field that other requests use for a job number.
    PutI32(b, blk::kJobNumber, writerRow);
    PutI32(b, blk::kFlag, enable);
  });
}

NETCLIENT_API int QELNetUserManagement(void* channel, const char* host, unsigned short port, const char* user,
                                       const char* password, const void* record) {
  // The record is converted inside the fill callback, too late to refuse a null pointer, so that
  // is done here.
  if (record == nullptr) return kNetFailed;
  return SimpleRequest(channel, kReqUserManagement, {host, port, user, password}, [&](uint8_t* b) {
    PutI32(b, blk::kDataLength, static_cast<int32_t>(kUserHostWire));
    UserHostToWire(static_cast<const uint8_t*>(record), b + blk::kData);
  });
}

NETCLIENT_API int QELNetGetUsermode(void* channel, const char* host, unsigned short port, const char* user,
                                    const char* password) {
  const int32_t result = UsermodeRequest(channel, host, port, user, password);
  // Every failure reads as mode 0: a result of -100 comes back as 0, so a caller cannot tell a
  // failed request from a mode of 0.
  return result < 0 ? 0 : result;
}

// Sends only the login; the answer is the return value itself, negative codes included.
NETCLIENT_API int QELNetGetLastError(void* channel, const char* host, unsigned short port, const char* user,
                                     const char* password) {
  return SimpleRequest(channel, kReqGetLastError, {host, port, user, password}, [](uint8_t*) {});
}

}  // extern "C"

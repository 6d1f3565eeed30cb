// A submit of the action protocol: the admission answer, the job's
// description record stored as a file, its label files and sources received
// behind it, and the job files they become. Every count, offset and length
// of the description is checked against its size before it is used.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "access.h"
#include "action_session.h"
#include "config.h"
#include "job_dialogue.h"
#include "server_strings.h"
#include "text_convert.h"
#include "win32/byte_order.h"

namespace action {

namespace {

// Results of the receiving steps.
enum Step : int {
  // Being zero, this value also marks storeFailure_ as "nothing failed yet"; the failures are
  // negative.
  StepOk = 0,
  StepNoMemory = -1,
  StepNotCreated = -2,
  StepReceiveFailed = -3,
  StepClosed = -4,
  StepWriteFailed = -5,
  StepUnreadable = -6,
  StepShort = -7,
  // A source names a file on the server's disk that this client may not name.
  StepServerPathRefused = -9,
};

// A 64-bit field stored as two little-endian halves, the high half first.
uint64_t LoadLe64Pair(const BYTE* high) { return uint64_t{win32::GetLe32(high)} << 32 | win32::GetLe32(high + 4); }

// The extension goes into both the temporary name and the final track name, so receiving and
// placing must pass the same kind byte. An unknown kind gives a name without an extension.
const char* AudioExtension(BYTE kind) {
  switch (kind) {
    case 4: return ".mp3";
    case 5: return ".wav";
    case 6: return ".wma";
    default: return "";
  }
}

}  // namespace

// One submit after its answer 8.
class SubmitRun {
 public:
  // The socket number serves as the key of the whole submit: it is part of the temporary file
  // names, identifies the entry in the incoming list and is the number the client gets until a job
  // number exists.
  SubmitRun(Session& session, int unit)
      : s_(session),
        unit_(unit),
        key_(static_cast<DWORD>(session.socket_)),
        temp_(session.transfer_.TempFolder(unit)) {}
  // The description stays open for the whole run, because the label and source records are read
  // back from it at each step, even after its file has been moved to the job's name.
  ~SubmitRun() {
    if (description_ >= 0) close(description_);
  }
  void Run();

 private:
  // The pattern must take the key as an int first and may take `extra` as a string second; a
  // surplus argument is ignored by snprintf. Key 57 with "TmpImage-J%06d" gives "TmpImage-J000057"
  // behind the folder of the unit.
  std::string TempName(const char* pattern, const char* extra = "") const {
    char name[96];
    std::snprintf(name, sizeof name, pattern, static_cast<int>(key_), extra);
    return temp_ + name;
  }
  std::string DescriptionPath() const { return TempName("TmpImage-J%06d"); }
  std::string ImagePath() const { return TempName("TmpImage-J%06d%s", ".cdi"); }
  // The source index counts from zero, the name from one: key 57, source 0 and kind 5 give
  // "TmpAudio-J000057-01.wav".
  std::string AudioPath(size_t source, BYTE kind) const {
    char name[96];
    std::snprintf(name, sizeof name, "TmpAudio-J%06d-%02d%s", static_cast<int>(key_), static_cast<int>(source + 1),
                  AudioExtension(kind));
    return temp_ + name;
  }

  int StoreJobDescription(const BYTE* first, size_t size);
  int CheckDescription();
  bool ReadAt(uint64_t offset, void* buffer, size_t size);
  // Compares by subtraction, because adding a large offset and size could wrap round. In a
  // description of 1000 bytes, offset 990 with size 20 fails since only 10 bytes remain, while
  // offset 1000 with size 0 passes.
  bool InDescription(uint64_t offset, uint64_t size) const {
    return offset <= descriptionSize_ && size <= descriptionSize_ - offset;
  }
  bool WriteAt(uint64_t offset, const void* buffer, size_t size);
  void ReadJobLabels(IncomingJob& job);
  int ReceiveLabelFiles();
  int ReceiveImageSource();
  int ReceiveSources(bool audio);
  int ReceiveInto(uint64_t bytes, int file, bool appendToDescription);
  // A file that could not be made or written: logged once, and the rest of
  // the submit is read and dropped, so that the client is still reading
  // when it is told (it would otherwise fail sending into a closed
  // connection and never learn why).
  void StoreFailed(int step, const std::string& path = "");
  // Creates a temporary file; -1 (the failure noted) when it cannot.
  int CreateTemp(const std::string& path);
  int ServerPath(const BYTE* entry, std::string& path);
  void Count(uint64_t bytes);
  void RemoveActionTempFiles();
  // Moves the received files to the job's names, flushed; false (errno
  // set) when one could not be stored.
  bool PlaceFiles(const QueuedJob& job);

  Session& s_;
  int unit_;
  DWORD key_;
  std::string temp_;
  int description_ = -1;
  // Stays fixed once the header is known, while end_ grows with the appended data; the range
  // checks thus cover the description alone and not what came behind it.
  uint64_t descriptionSize_ = 0;  // the message from J+0 on
  uint64_t end_ = 0;              // where appended data goes
  BYTE info_[kJobInfoSize] = {};
  BYTE order_[kOrderInfoSize] = {};
  DWORD numLabels_ = 0, labelList_ = 0, numSources_ = 0, sourceList_ = 0;
  uint64_t bytes_ = 0;  // received after the message
  // Set once a label picture or product key file has been received, and handed to the transfer
  // object when the files are placed.
  bool labelPicture_ = false, productKey_ = false;
  std::unique_ptr<char[]> buffer_;
  // The first failure is kept and later ones do not replace it. ServerPath also puts
  // StepServerPathRefused here. While it is set, incoming data is read but no longer stored, and
  // Run turns it into the final answer.
  int storeFailure_ = StepOk;  // StepNotCreated or StepWriteFailed
};

// Only the first call has an effect, so a full disk gives one log entry and not one for each piece
// received. The path is used only for a file that could not be created.
void SubmitRun::StoreFailed(int step, const std::string& path) {
  if (storeFailure_ != StepOk) return;
  storeFailure_ = step;
  if (step == StepNotCreated) {
    s_.config_.AddLogEntry(FormatServerString(124, path.c_str()).c_str(), LogError, ServerString(IDS_SYSTEM_USER), "");
  } else {
    s_.config_.AddLogEntry(FormatServerString(169, static_cast<int>(key_)).c_str(), LogError,
                           ServerString(IDS_SYSTEM_USER), "");
  }
}

// After an earlier failure no file is tried at all. Callers pass the -1 on to ReceiveInto, which
// then only drains the data. O_TRUNC matters because socket numbers are reused and a file of the
// same name may be left from an earlier connection.
int SubmitRun::CreateTemp(const std::string& path) {
  if (storeFailure_ != StepOk) return -1;
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (file < 0) StoreFailed(StepNotCreated, path);
  return file;
}

// Succeeds only when all bytes were read; reaching the end of the file first counts as a failure.
// pread takes its own offset, so reads of records can alternate with appended writes without a
// shared file position.
bool SubmitRun::ReadAt(uint64_t offset, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t got = pread(description_, p, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The counterpart of ReadAt: it repeats partial writes until everything is stored. Writing at end_
// extends the file, writing at a record's offset replaces the record in place.
bool SubmitRun::WriteAt(uint64_t offset, const void* buffer, size_t size) {
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t done = pwrite(description_, p, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    size -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

// `first` holds the `size` bytes already received, starting with the operation header, which is
// not stored. Run must have checked that the total length covers both headers and is not below
// `size`, or the subtractions here would wrap.
int SubmitRun::StoreJobDescription(const BYTE* first, size_t size) {
  std::string path = DescriptionPath();
  description_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (description_ < 0) StoreFailed(StepNotCreated, path);
  // The length in the message counts the operation header too, so the description proper is
  // shorter by kOperInfoSize.
  const uint64_t total = win32::GetLe32(first + 4);
  descriptionSize_ = total - kOperInfoSize;
  // A write that fails still lets the rest of the header be read, so that
  // the client gets the answer.
  if (storeFailure_ == StepOk && !WriteAt(0, first + kOperInfoSize, size - kOperInfoSize)) {
    StoreFailed(StepWriteFailed);
  }
  uint64_t have = size;
  while (have < total) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(total - have, kReceivePiece));
    ssize_t got = s_.ReceiveSome(buffer_.get(), want);
    // Only a lost connection ends the loop early. A storage failure does not, since the client is
    // still sending.
    if (got < 0) return StepReceiveFailed;
    if (got == 0) return StepClosed;
    // File offset 0 is the first byte behind the operation header, so a message position becomes a
    // file position by taking off kOperInfoSize.
    if (storeFailure_ == StepOk && !WriteAt(have - kOperInfoSize, buffer_.get(), static_cast<size_t>(got))) {
      StoreFailed(StepWriteFailed);
    }
    have += static_cast<uint64_t>(got);
  }
  // Label files and data sources are appended directly behind the description.
  end_ = descriptionSize_;
  return storeFailure_;
}

// The description's counts and offsets, each checked against its size:
// the lists, the texts they point at, and the server-side paths behind the
// names of a source.
int SubmitRun::CheckDescription() {
  if (descriptionSize_ < kJobInfoSize) return StepShort;
  if (!ReadAt(0, info_, sizeof info_)) return StepUnreadable;
  // The marker identifies the record, and byte 24 must be at least 1 for it to be accepted.
  if (win32::GetLe32(info_) != kDescriptionMarker || info_[24] < 1) return StepUnreadable;
  numLabels_ = info_[25];
  numSources_ = win32::GetLe32(info_ + 28);
  DWORD orderList = win32::GetLe32(info_ + 32);
  labelList_ = win32::GetLe32(info_ + 36);
  sourceList_ = win32::GetLe32(info_ + 40);
  // The range is checked before the read, and the order record is kept in order_ because Run later
  // takes copies, speed and flags from it.
  if (!InDescription(orderList, kOrderInfoSize) || !ReadAt(orderList, order_, sizeof order_)) return StepUnreadable;
  // The lengths and offsets are paired crosswise: byte 7 is the length of the text whose offset is
  // at 16, byte 6 that of the text whose offset is at 20.
  if (!InDescription(win32::GetLe32(order_ + 16), order_[7]) ||
      !InDescription(win32::GetLe32(order_ + 20), order_[6])) {
    return StepUnreadable;
  }
  if (!InDescription(labelList_, uint64_t{kLabelInfoSize} * numLabels_)) return StepUnreadable;
  for (DWORD i = 0; i < numLabels_; ++i) {
    BYTE label[kLabelInfoSize];
    if (!ReadAt(labelList_ + uint64_t{kLabelInfoSize} * i, label, sizeof label)) return StepUnreadable;
    if (!InDescription(win32::GetLe32(label + 16), label[4])) return StepUnreadable;
    BYTE kind = label[0];
    // Kinds 2 to 4 carry their data inside the description, so its range must lie there. The data
    // of kinds 1 and 5 comes later over the connection, and the size at 12 then says how much to
    // receive.
    if (kind >= 2 && kind <= 4 && !InDescription(win32::GetLe32(label + 20), win32::GetLe32(label + 12)))
      return StepUnreadable;
  }
  // The source count is a full 32-bit number from the client; multiplied in 32 bits it could wrap
  // to a small size and pass the check, hence the 64-bit product.
  if (!InDescription(sourceList_, uint64_t{kSourceInfoSize} * numSources_)) return StepUnreadable;
  for (DWORD i = 0; i < numSources_; ++i) {
    BYTE entry[kSourceInfoSize];
    if (!ReadAt(sourceList_ + uint64_t{kSourceInfoSize} * i, entry, sizeof entry)) return StepUnreadable;
    uint64_t last = 0;
    // Each pair is the position of a name's offset field and the name's length. A server-side path
    // has no offset of its own; it starts where the name with the highest offset ends. Names at
    // 200 (length 10) and 240 (length 12) put it at 252.
    const struct {
      size_t offset;
      BYTE size;
    } names[3] = {{12, entry[1]}, {8, entry[3]}, {16, entry[4]}};
    uint64_t highest = 0;
    bool any = false;
    for (const auto& name : names) {
      DWORD offset = win32::GetLe32(entry + name.offset);
      if (!InDescription(offset, name.size)) return StepUnreadable;
      // Empty names do not count. On equal offsets the later row of the table wins; ServerPath
      // makes the same choice, and the two must stay alike, or the range checked here would not be
      // the one read there.
      if (name.size != 0 && (!any || offset >= highest)) {
        highest = offset;
        last = uint64_t{offset} + name.size;
        any = true;
      }
    }
    // Bit 7 of byte 5 says that the source is a path on the server. Bit 0 is the ninth bit of the
    // path's length and byte 7 holds the lower eight: 0x81 and 4 give 256 + 4 = 260, and 511 is
    // the longest possible.
    if ((entry[5] & 0x80u) != 0) {
      uint64_t length = uint64_t{entry[5] & 1u} << 8 | entry[7];
      if (!any || !InDescription(last, length)) return StepUnreadable;
    }
  }
  return StepOk;
}

// Takes the label size from a kind 1 record and the job name from a kind 2 record; of several
// records of one kind the last counts. Offsets were checked by CheckDescription. A failed read
// just ends the search and keeps what was found.
void SubmitRun::ReadJobLabels(IncomingJob& job) {
  for (DWORD i = 0; i < numLabels_; ++i) {
    BYTE label[kLabelInfoSize];
    if (!ReadAt(labelList_ + uint64_t{kLabelInfoSize} * i, label, sizeof label)) return;
    DWORD size = win32::GetLe32(label + 12);
    if (label[0] == 1) {
      job.labelBytes = size;
    } else if (label[0] == 2) {
      char text[kMaxJobNameLength + 1] = {};
      // The text may be longer than a job name. The buffer is zeroed and one byte larger than the
      // longest piece read, so it is terminated in any case.
      size_t take = std::min<size_t>(size, kMaxJobNameLength);
      if (ReadAt(win32::GetLe32(label + 20), text, take))
        CopyTextCut(job.name, sizeof job.name, text, kMaxJobNameLength);
    }
  }
}

// Adds to the submit's total, which becomes the size of the job, and publishes it in the incoming
// entry found by the connection key.
void SubmitRun::Count(uint64_t bytes) {
  bytes_ += bytes;
  // The incoming list's lock before the queue's, as everywhere.
  std::lock_guard<std::recursive_mutex> incoming(s_.transfer_.IncomingLock());
  std::lock_guard<std::recursive_mutex> guard(s_.transfer_.QueueLock());
  for (IncomingJob* job = s_.transfer_.GetIncomingHead(); job != nullptr; job = job->link) {
    if (job->connection == key_) job->bytesReceived = bytes_;
  }
}

// Copies `bytes` from the connection into a file (when `file` is open) and,
// when asked, to the end of the stored description.
int SubmitRun::ReceiveInto(uint64_t bytes, int file, bool appendToDescription) {
  // Returns StepOk even when the data could not be stored, provided all of it was read: the stream
  // is then still in step for the next item, and Run picks up storeFailure_ at the end. Only a
  // lost connection is returned as an error.
  while (bytes > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, kReceivePiece));
    ssize_t got = s_.ReceiveSome(buffer_.get(), want);
    if (got < 0) return StepReceiveFailed;
    if (got == 0) return StepClosed;
    size_t n = static_cast<size_t>(got);
    // Once something could not be stored, the data is only read.
    if (storeFailure_ != StepOk) {
      // This changes only the local copy; the caller still holds its descriptor and closes it.
      file = -1;
      appendToDescription = false;
    }
    // write may take only part of the piece, so the rest is offered again from `done` on.
    for (size_t done = 0; file >= 0 && done < n;) {
      ssize_t written = write(file, buffer_.get() + done, n - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        StoreFailed(StepWriteFailed);
        file = -1;
        appendToDescription = false;
        break;
      }
      done += static_cast<size_t>(written);
    }
    if (appendToDescription) {
      // end_ moves only after the whole piece is stored, so it remains the place where the next
      // appended data goes.
      if (WriteAt(end_, buffer_.get(), n)) {
        end_ += n;
      } else {
        StoreFailed(StepWriteFailed);
        appendToDescription = false;
      }
    }
    bytes -= n;
    // Dropped data is counted as well, so the progress shown follows what the client has sent.
    Count(n);
  }
  return StepOk;
}

// Receives the data of label kinds 1 (picture) and 5 (product key) in the order of the list; other
// kinds send nothing here. Each goes to a file of its own and also to the end of the description,
// which moves end_ for the data sources that follow.
int SubmitRun::ReceiveLabelFiles() {
  for (DWORD i = 0; i < numLabels_; ++i) {
    BYTE label[kLabelInfoSize];
    if (!ReadAt(labelList_ + uint64_t{kLabelInfoSize} * i, label, sizeof label)) return StepUnreadable;
    if (label[0] != 1 && label[0] != 5) continue;
    bool picture = label[0] == 1;
    std::string path = TempName(picture ? "TmpLabel-J%06d%s" : "TmpProdKey-J%06d%s", picture ? ".pic" : ".txt");
    int file = CreateTemp(path);
    int result = ReceiveInto(win32::GetLe32(label + 12), file, true);
    if (file >= 0) close(file);
    if (result != StepOk) return result;
    (picture ? labelPicture_ : productKey_) = true;
  }
  return StepOk;
}

// The server-side path of a source: behind the name with the highest offset.
int SubmitRun::ServerPath(const BYTE* entry, std::string& path) {
  // Finds the path as CheckDescription did, whose range check this read relies on.
  const struct {
    size_t offset;
    BYTE size;
  } names[3] = {{12, entry[1]}, {8, entry[3]}, {16, entry[4]}};
  uint64_t highest = 0, last = 0;
  bool any = false;
  for (const auto& name : names) {
    DWORD offset = win32::GetLe32(entry + name.offset);
    if (name.size != 0 && (!any || offset >= highest)) {
      highest = offset;
      last = uint64_t{offset} + name.size;
      any = true;
    }
  }
  size_t length = static_cast<size_t>(entry[5] & 1u) << 8 | entry[7];
  // The path has no terminator in the description, so the string is sized first and filled in
  // place. Without a single non-empty name there is no place to read from.
  path.assign(length, '\0');
  if (!any || !ReadAt(last, path.data(), length)) return StepUnreadable;
  std::string resolved;
  // The client's address and access class decide whether the path may be used. When it may, the
  // caller gets the resolved form instead of the text the client sent.
  if (!ServerSideSourceAllowed(s_.address_, s_.accessClass_, path, &resolved)) {
    s_.Log(LogWarning, 240, path.c_str());
    // The rest of the submit is read and dropped, as after a full disk, so
    // that the client is still reading when it is told.
    if (storeFailure_ == StepOk) storeFailure_ = StepServerPathRefused;
    return StepServerPathRefused;
  }
  path = resolved;
  return StepOk;
}

// Fills the image file from the first source only. One marker byte comes first: 0 means that no
// data follows; otherwise the entry tells whether a server-side path stands for the image or the
// data itself follows.
int SubmitRun::ReceiveImageSource() {
  if (numSources_ == 0) return StepUnreadable;
  BYTE entry[kSourceInfoSize];
  if (!ReadAt(sourceList_, entry, sizeof entry)) return StepUnreadable;
  std::string path = ImagePath();
  // Created before the marker is read, so a source without data leaves an empty image file.
  int file = CreateTemp(path);
  int result = StepOk;
  BYTE marker = 0;
  if (!s_.ReceiveExact(&marker, 1)) {
    result = StepClosed;
  } else if (marker == 0) {
    // Clears the size at 24 and the place at 32, both 64-bit; clearing byte 5 as well removes the
    // server-path flag.
    std::memset(entry + 24, 0, 16);
    entry[5] = 0;
    if (!WriteAt(sourceList_, entry, sizeof entry)) result = StepUnreadable;
  } else if ((entry[5] & 0x80u) != 0) {
    std::string serverPath;
    result = ServerPath(entry, serverPath);
    // Returning the refusal would end the receiving steps at once; as StepOk it lets Run read the
    // end mark first and then answer with the refusal from storeFailure_.
    if (result == StepServerPathRefused) result = StepOk;  // kept as the submit's failure
    if (result == StepOk && storeFailure_ == StepOk) {
      BYTE head[4];
      // For a server-side source the image file holds no image but a four-byte little-endian
      // marker followed by the path without a terminator.
      win32::PutLe32(head, kServerPathMarker);
      std::string content(reinterpret_cast<const char*>(head), 4);
      content += serverPath;
      if (file >= 0 && write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        StoreFailed(StepWriteFailed);
      }
      // Only the length of the path is counted, not the four marker bytes.
      Count(serverPath.size());
    }
  } else {
    result = ReceiveInto(LoadLe64Pair(entry + 24), file, false);
  }
  if (file >= 0) close(file);
  return result;
}

// Data sources (appended to the description, each entry then names where
// its data lies) or audio sources (a file each).
int SubmitRun::ReceiveSources(bool audio) {
  // Every source in the list has one marker byte in the stream, even a missing one, so the loop
  // must read exactly one per entry to stay in step.
  for (DWORD i = 0; i < numSources_; ++i) {
    const uint64_t at = sourceList_ + uint64_t{kSourceInfoSize} * i;
    BYTE entry[kSourceInfoSize];
    if (!ReadAt(at, entry, sizeof entry)) return StepUnreadable;
    BYTE marker = 0;
    if (!s_.ReceiveExact(&marker, 1)) return StepClosed;
    // The size has its high half first: halves 1 and 0 mean 4,294,967,296 bytes.
    const uint64_t size = LoadLe64Pair(entry + 24);
    if (marker == 0) {
      // Missing: stored with size 0, so that no later data is looked for in it.
      std::memset(entry + 24, 0, 16);
      entry[5] = 0;
      if (!WriteAt(at, entry, sizeof entry)) return StepUnreadable;
      continue;
    }
    if ((entry[5] & 0x80u) != 0) {
      // Audio sources always bring their data; a link among them would leave
      // the stream out of step.
      if (audio) return StepUnreadable;
      std::string path;
      // No data follows for such a source. A refusal stays in storeFailure_, and the loop goes on
      // so that the data of later sources is still read.
      int result = ServerPath(entry, path);
      if (result != StepOk && result != StepServerPathRefused) return result;
      continue;
    }
    if (audio) {
      // The index and kind byte used here must be the ones PlaceFiles uses, as it rebuilds the
      // name to find the file.
      std::string path = AudioPath(i, entry[0]);
      int file = CreateTemp(path);
      int result = ReceiveInto(size, file, false);
      if (file >= 0) close(file);
      if (result != StepOk) return result;
      continue;
    }
    // The entry names the place its data really takes in the job file (a
    // well-formed client gave that place already).
    if (size != 0 && LoadLe64Pair(entry + 32) != end_) {
      win32::PutLe32(entry + 32, static_cast<DWORD>(end_ >> 32));
      win32::PutLe32(entry + 36, static_cast<DWORD>(end_));
      if (!WriteAt(at, entry, sizeof entry)) return StepUnreadable;
    }
    // No file of its own: the data goes only to the end of the description.
    int result = ReceiveInto(size, -1, true);
    if (result != StepOk) return result;
  }
  return StepOk;
}

void SubmitRun::RemoveActionTempFiles() {
  // With an empty folder the names would be relative and point into the working directory.
  if (temp_.empty()) return;
  for (const std::string& path :
       {DescriptionPath(), ImagePath(), TempName("TmpLabel-J%06d%s", ".pic"), TempName("TmpProdKey-J%06d%s", ".txt")}) {
    unlink(path.c_str());
  }
  char prefix[40];
  // The closing hyphen keeps apart keys of different length: without it the prefix for key 100000
  // would also match files of key 1000001. The folder is searched because the number of audio
  // files made is not known here.
  std::snprintf(prefix, sizeof prefix, "TmpAudio-J%06d-", static_cast<int>(key_));
  if (DIR* dir = opendir(temp_.c_str())) {
    while (dirent* item = readdir(dir)) {
      if (std::strncmp(item->d_name, prefix, std::strlen(prefix)) == 0) unlink((temp_ + item->d_name).c_str());
    }
    closedir(dir);
  }
}

// Chooses the file that becomes the job: the received image, or the description with its appended
// data, joined by one file per track for disc type 1. The condition must agree with the one in Run
// that chose the receiving method, or a file that was not received would be placed.
bool SubmitRun::PlaceFiles(const QueuedJob& job) {
  CTransfer& transfer = s_.transfer_;
  ActionJobExtras extras;
  extras.labelPicture = labelPicture_;
  extras.productKey = productKey_;
  transfer.PlaceActionLabelFiles(key_, extras, job);
  const BYTE discType = s_.request_[12], imageType = s_.request_[13];
  std::string jobFile = transfer.JobFilePath(JobFile::Image, unit_, job.priority, job.number);
  bool stored = true;
  if ((discType == 1 && imageType == 1) || (discType != 1 && imageType >= 1 && imageType <= 3)) {
    stored = CTransfer::StoreJobFile(ImagePath(), jobFile, false);
  } else {
    stored = CTransfer::StoreJobFile(DescriptionPath(), jobFile, false);
    if (discType == 1) {
      // The track files, their kinds read from the stored description.
      for (DWORD i = 0; stored && i < numSources_; ++i) {
        // Read through the descriptor that is still open, since the description has already gone
        // to its job name.
        BYTE entry[kSourceInfoSize];
        if (!ReadAt(sourceList_ + uint64_t{kSourceInfoSize} * i, entry, sizeof entry)) break;
        stored = CTransfer::StoreJobFile(AudioPath(i, entry[0]),
                                         transfer.AudioFilePath(unit_, job.number, static_cast<int>(i) + 1,
                                                                AudioExtension(entry[0])),
                                         false);
      }
    }
  }
  // Run reports the reason from errno, which the unlink calls of the cleanup would overwrite.
  int error = errno;
  RemoveActionTempFiles();
  errno = error;
  return stored;
}

// Works in fixed order: operation header, description, checks, first answer, labels, sources, end
// mark, job files, queue, last answer. Each way out before a job is queued must release the cache
// disk of the unit; a queued job keeps it.
void SubmitRun::Run() {
  CTransfer& transfer = s_.transfer_;
  const DWORD requestNumber = win32::GetLe32(s_.request_ + 28);
  const BYTE discType = s_.request_[12], imageType = s_.request_[13];
  buffer_.reset(new (std::nothrow) char[kReceivePiece]);
  BYTE first[kReceivePiece];
  // A buffer that could not be allocated is treated like a failed receive. This first read may
  // bring part of the description too, so `have` can exceed the operation header;
  // StoreJobDescription stores the surplus.
  ssize_t got = buffer_ ? s_.ReceiveSome(first, sizeof first) : -1;
  size_t have = got > 0 ? static_cast<size_t>(got) : 0;
  while (got > 0 && have < kOperInfoSize) {
    got = s_.ReceiveSome(first + have, kOperInfoSize - have);
    if (got > 0) have += static_cast<size_t>(got);
  }
  if (have < kOperInfoSize) {
    s_.Log(LogWarning, 114);
    return transfer.ReleaseCacheDisk(unit_);
  }
  if (first[0] != OperJobData) {
    s_.Answer(s_.request_[0], StatWrongMessage, requestNumber, ByteNoJob, OperJobData);
    return transfer.ReleaseCacheDisk(unit_);
  }

  BYTE stat = StatOk;
  const uint64_t total = win32::GetLe32(first + 4);
  int step = StepOk;
  // The lower bound is what keeps the lengths in StoreJobDescription from wrapping. More bytes
  // than the message announces are refused as well, as the client has to wait for the answer
  // before sending its data.
  if (total < kOperInfoSize + kJobInfoSize || total > kMaxDescriptionBytes || have > total) {
    stat = StatReceive;
  } else {
    step = StoreJobDescription(first, have);
    if (step == StepOk) step = CheckDescription();
    if (step != StepOk) stat = step == StepNotCreated ? StatTempFile : StatReceive;
  }
  // Nobody is left to answer, so this only logs and cleans up.
  if (step == StepReceiveFailed || step == StepClosed) {
    s_.Log(LogWarning, 114);
    RemoveActionTempFiles();
    return transfer.ReleaseCacheDisk(unit_);
  }
  if (stat == StatOk) {
    JobRequest check;
    check.logins = s_.logins_;
    check.accessClass = s_.accessClass_;
    // Copies can be checked only now, since the order record was not there at admission. Read as
    // signed, 0xFFFFFFFF becomes -1.
    check.copies = static_cast<int32_t>(win32::GetLe32(order_ + 12));
    JobRefusal refusal = CheckJobRequest(s_.config_, transfer, check, CheckCopies);
    if (refusal) stat = std::strcmp(refusal.code, dialogue::RefuseCopiesClass) == 0 ? StatCopiesClass : StatCopies;
  }

  IncomingJob* incoming = nullptr;
  if (stat == StatOk) {
    incoming = new (std::nothrow) IncomingJob;
    if (incoming == nullptr) {
      stat = StatNoMemory;
    } else {
      incoming->connection = key_;
      if (s_.userLogin_) CopyTextCut(incoming->user, sizeof incoming->user, s_.user_.c_str(), 15);
      CopyTextCut(incoming->address, sizeof incoming->address, s_.address_.c_str(), 15);
      incoming->priority = 1;
      incoming->date = static_cast<DWORD>(std::time(nullptr));
      incoming->mediumKind = discType == 4 ? 1 : 0;
      incoming->copies = win32::GetLe32(order_ + 12);
      incoming->speed = order_[8];
      incoming->status = JobTransferring;
      incoming->flag = win32::GetLe32(order_ + 24);
      incoming->flag2 = win32::GetLe32(order_ + 28);
      // The labels are searched only when byte 3 of the order record is set, and before the entry
      // joins the list, where other threads may read it.
      if (order_[3] != 0) ReadJobLabels(*incoming);
      transfer.AddIncomingJob(incoming);
    }
  }
  // Sends the key, as there is no job number yet; with StatOk the client starts sending its label
  // files and sources.
  s_.Answer(AnswerDataHeader, stat, key_, stat == StatOk ? ByteTransferring : ByteDeleting);
  if (stat != StatOk) {
    RemoveActionTempFiles();
    transfer.RemoveIncomingJob(key_);
    return transfer.ReleaseCacheDisk(unit_);
  }

  step = ReceiveLabelFiles();
  if (step == StepOk) {
    // Disc type 1 brings a single image for image type 1 and separate tracks otherwise; disc types
    // up to 4 bring an image for image types 1 to 3 and data sources otherwise.
    if (discType == 1) step = imageType == 1 ? ReceiveImageSource() : ReceiveSources(true);
    else if (discType > 4) stat = StatDiscTypeData;
    else if (imageType >= 1 && imageType <= 3) step = ReceiveImageSource();
    else step = ReceiveSources(false);
  }
  if (step == StepOk && stat == StatOk) {
    // Reading the closing bytes makes sure the last answer is sent only after the client's data is
    // off the connection.
    char mark[kEndMarkSize];
    if (!s_.ReceiveExact(mark, sizeof mark)) step = StepClosed;
  }
  // Everything was read but not everything could be kept: the client is
  // told so (11 a file could not be made, 12 the data could not be written,
  // 1 a source on the server's disk that this client may not name).
  if (step == StepOk) step = storeFailure_;
  if (step != StepOk) {
    stat = step == StepNotCreated ? StatTempFile : step == StepServerPathRefused ? StatAccessDenied : StatReceive;
  }

  // A refused submit is answered with the number of the request; a job number replaces it once one
  // is taken.
  DWORD number = requestNumber;
  BYTE status = ByteDeleting;
  if (stat == StatOk) {
    auto* job = new (std::nothrow) QueuedJob;
    if (job == nullptr) {
      stat = StatNoMemory;
    } else {
      number = transfer.TakeJobNumber();
      transfer.SetCacheDiskState(unit_, 0, number);
      transfer.SetCacheDiskState(unit_, 1, 0);
      job->number = number;
      job->unit = static_cast<DWORD>(unit_);
      {
        // Held only while the incoming entry is copied, so that storing the files below does not
        // keep other threads from the lists.
        std::lock_guard<std::recursive_mutex> guard(transfer.IncomingLock());
        std::lock_guard<std::recursive_mutex> counters(transfer.QueueLock());
        std::memcpy(job->user, incoming->user, sizeof job->user);
        std::memcpy(job->address, incoming->address, sizeof job->address);
        job->priority = incoming->priority;
        job->date = incoming->date;
        job->mediumKind = static_cast<LONG>(incoming->mediumKind);
        job->copies = incoming->copies;
        job->flag = incoming->flag;
        job->flag2 = static_cast<LONG>(incoming->flag2);
        job->speed = incoming->speed;
        CopyTextCut(job->name, sizeof job->name, incoming->name, sizeof job->name - 1);
        job->labelSize = incoming->labelBytes;
      }
      job->status = JobQueued;
      // The size is what was counted on the connection, not a figure from the description.
      job->size = bytes_;
      job->discType = QueuedDiscType(discType);
      // Answered as queued only once the job is on the disk.
      QueuedJob copy = *job;
      std::string problem;
      bool stored = PlaceFiles(copy);
      if (!stored) problem = std::strerror(errno);
      // Files come first, the queue second, so no job is queued whose files failed to be stored.
      // `job` is deleted here only when it was not handed to CommitJob.
      if (stored) stored = transfer.CommitJob(job, &problem) != FALSE;
      else delete job;
      if (stored) {
        s_.Log(LogInformation, 113, static_cast<int>(number));
        status = ByteQueued;
      } else {
        // Takes back files already placed under the job's name when a later file or the commit
        // failed.
        transfer.RemoveJobFiles(copy);
        s_.Log(LogError, IDS_JOB_NOT_STORED, static_cast<int>(number), problem.c_str());
        stat = StatTempFile;
      }
    }
  }
  // On success PlaceFiles has already removed the temporary files.
  if (stat != StatOk) RemoveActionTempFiles();
  transfer.RemoveIncomingJob(key_);
  if (stat != StatOk) transfer.ReleaseCacheDisk(unit_);
  if (step == StepReceiveFailed || step == StepClosed) return s_.Log(LogWarning, 114);
  s_.Answer(AnswerSubmitData, stat, number, status);
}

// Decides on admission from the request alone, before any description is received. The first
// failing check sets the answer, and only StatOk goes on to a SubmitRun.
void Session::Submit() {
  if (!Login()) return Answer(AnswerSubmit, StatAccessDenied, 0, ByteNotAuthorised);
  const BYTE discType = request_[12], imageType = request_[13];
  BYTE stat = StatOk;
  // The image type is limited here for disc type 1 only; other disc types with an image type above
  // 3 are received as data sources.
  if (discType == 1 && imageType > 3) stat = StatImageType;
  else if (discType > 4) stat = StatDiscType;
  JobRequest request;
  request.logins = logins_;
  request.accessClass = accessClass_;
  request.user = userLogin_ ? user_ : std::string();
  request.address = address_;
  request.mediumKind = discType == 4 ? 1 : 0;
  request.discType = discType == 1 ? DiscCdDa : DiscCdRom;
  if (stat == StatOk) {
    // The class's medium and CD-DA rights hold for these jobs as for the
    // job dialogue's.
    JobRefusal refusal = CheckJobRequest(config_, transfer_, request, CheckMedium | CheckImage);
    if (refusal) {
      stat = StatDiscType;
      if (refusal.message != 0) Log(LogWarning, refusal.message);
    }
  }
  if (stat == StatOk) {
    JobRefusal refusal = CheckJobRequest(config_, transfer_, request, CheckAcceptance);
    if (refusal) {
      const char* code = refusal.code;
      using namespace dialogue;
      // Refusals with a code of their own keep their meaning; what remains is answered by the
      // client's class, as a user's or a superuser's queue limit.
      stat = std::strcmp(code, RefuseNotAccepting) == 0     ? StatNotAccepting
             : std::strcmp(code, RefuseMaxConnections) == 0 ? StatMaxConnections
             : std::strcmp(code, RefuseQueueFull) == 0      ? StatQueueFull
             : accessClass_ == AccessUser                   ? StatUserQueue
                                                            : StatSuperQueue;
    }
  }
  // Must go out before the run starts, since Run begins by waiting for the message the client
  // sends on this answer.
  Answer(AnswerSubmit, stat, 0, ByteNoJob);
  if (stat != StatOk) return;
  // The cache disk is picked only for an admitted submit, and from here on Run is responsible for
  // releasing it.
  SubmitRun run(*this, transfer_.PickCacheDisk());
  run.Run();
}

}  // namespace action

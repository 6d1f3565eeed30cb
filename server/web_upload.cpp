// Job submission from a browser: the admission question ("SendJobParams")
// and the multipart upload of the job's options, image and label picture.
// The upload is read piece by piece; the job is checked once the header of
// its first file part has arrived, before any file byte is stored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "access.h"
#include "config.h"
#include "job_dialogue.h"
#include "jobqueue.h"
#include "master.h"
#include "server_strings.h"
#include "text_convert.h"
#include "web_connection.h"

namespace {

// Upload bodies are received in larger pieces than request heads.
constexpr size_t kWebUploadReceiveBytes = 256 * 1024;

// Reads a whole field as a decimal number: "12 " gives 12, while "12x", an empty text or an
// overflowing value gives 0 with valid set to false. Callers choose their own substitute for
// invalid input.
long long FieldNumber(const std::string& text, bool* valid) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so an older error would make
  // a good number look invalid.
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  *valid = end != begin && end != nullptr && *end == '\0' && errno == 0;
  return *valid ? value : 0;
}

// Turns a refusal code into the number the browser's form knows, comparing by content. Both copy
// refusals share 5, and codes without a number of their own give 6.
int ErrorOf(const char* code) {
  using namespace dialogue;
  if (code == nullptr) return 0;
  if (std::strcmp(code, RefuseNotAccepting) == 0) return 1;
  if (std::strcmp(code, RefuseMaxConnections) == 0) return 2;
  if (std::strcmp(code, RefuseQueueFull) == 0) return 3;
  if (std::strcmp(code, RefuseClassQueue) == 0) return 4;
  if (std::strcmp(code, RefuseCopies) == 0 || std::strcmp(code, RefuseCopiesClass) == 0) return 5;
  return 6;
}

// Shared by WebJobError and Upload::Queue, so the early and the final check describe the visitor
// alike. The user is filled in only with logins on; discType is left for Queue to set.
JobRequest RequestOf(WebConnection& connection, long long copies, long long mediumKind) {
  JobRequest request;
  request.logins = connection.logins;
  request.accessClass = connection.visitor.accessClass;
  if (connection.logins) request.user = connection.visitor.user;
  request.address = connection.address;
  request.copies = copies;
  request.mediumKind = mediumKind;
  return request;
}

}  // namespace

// Returns 0 when the job would be admitted, otherwise the number of the first refusal in the order
// acceptance, copies, medium. The admission question and the upload both use it, so they apply the
// same rules.
int WebJobError(WebConnection& connection, long long copies, long long mediumKind) {
  CConfig& config = *connection.web.Config();
  CTransfer& transfer = *connection.web.Transfer();
  JobRequest request = RequestOf(connection, copies, mediumKind);
  for (unsigned check : {CheckAcceptance, CheckCopies, CheckMedium}) {
    JobRefusal refusal = CheckJobRequest(config, transfer, request, check);
    if (refusal) return ErrorOf(refusal.code);
  }
  return 0;
}

// Answers before any upload starts. Unreadable numbers are passed on as 0 copies or medium -1, so
// that the job check decides about them.
void HandleJobParams(WebConnection& connection, const std::vector<std::string>& tokens) {
  bool valid = false;
  long long copies = FieldNumber(FindFormValue("SJPCopies", tokens), &valid);
  if (!valid) copies = 0;
  long long medium = FieldNumber(FindFormValue("SJPSupport", tokens), &valid);
  if (!valid) medium = -1;
  int error = WebJobError(connection, copies, medium);
  // The form carries one target per outcome: a full queue gives error 3, and the browser is sent
  // to the value of the field "error3".
  std::string field = error == 0 ? "success" : "error" + std::to_string(error);
  SendErrorRedirect(connection, error, FindFormValue(field.c_str(), tokens));
}

namespace {

// State of one upload. Field collects options, Begin reserves a cache disk and lists the incoming
// job, Data stores bytes, and Finish or Abandon ends it. There is no destructor, so one of those
// two must run to close the file and give back the disk. The flag begun says there is something to
// give back; queued says the disk now belongs to a stored job.
struct Upload {
  WebConnection& connection;
  CTransfer& transfer;
  CConfig& config;
  std::string backPage = "/";
  // These values hold when the form leaves a field out; laser 2 is the middle entry of
  // kLaserOffsets, an offset of zero.
  long long copies = 1, speed = 0, mediumKind = 0, laser = 2;
  bool maximize = false;
  DWORD flag = 0, flag2 = 0;
  std::string name;
  uint64_t imageBytes = 0, labelBytes = 0;
  int unit = -1;
  DWORD started = 0;
  int fd = -1;
  enum class Target { None, Image, Label } target = Target::None;
  bool begun = false, queued = false, last = false;
  std::string imageFile, labelFile;
  DWORD key = 0;

  Upload(WebConnection& c) : connection(c), transfer(*c.web.Transfer()), config(*c.web.Config()) {
    // The socket number ties together the incoming job entry and the names of the temporary files;
    // it is distinct among open connections.
    key = static_cast<DWORD>(c.socket);
  }

  // Unknown field names are ignored. The yes/no options can only set their bits: a later "N" does
  // not clear what an earlier "Y" set.
  void Field(const std::string& field, const std::string& value) {
    bool valid = false;
    bool yes = !value.empty() && value[0] == 'Y';
    if (field == "UrlSent") {
      // Cut at the first blank or tab; without one, find_first_of returns npos and the whole value
      // is kept.
      backPage = value.substr(0, value.find_first_of(" \t"));
    } else if (field == "WEBCopies") {
      copies = FieldNumber(value, &valid);
      if (!valid) copies = 0;
    } else if (field == "WEBSpeed") {
      speed = FieldNumber(value, &valid);
      if (!valid) speed = -1;
      // The low byte of flag carries the speed, so 52 becomes 0x34. Values outside 0 to 255 are
      // cut here too, but Begin tests the uncut speed and refuses them.
      flag = (flag & ~0xFFu) | (static_cast<DWORD>(speed) & 0xFFu);
      flag2 |= 1u << 2;
    } else if (field == "WEBSupport") {
      mediumKind = FieldNumber(value, &valid);
      if (!valid) mediumKind = -1;
    } else if (field == "WEBLaser") {
      laser = FieldNumber(value, &valid);
      if (!valid) laser = -1;
    } else if (field == "WEBOverlay") {
      name = Utf8ToAnsi(value.c_str(), kMaxJobNameLength);
    } else if (field == "WEBBoost") {
      if (yes) flag |= 1u << 30;
    } else if (field == "WEBOptimize") {
      if (yes) flag |= 1u << 28;
    } else if (field == "WEBAction") {
      if (!value.empty() && value[0] == '1') flag |= 1u << 27;
    } else if (field == "WEBMaximize") {
      if (yes) maximize = true;
    } else if (field == "WEBRaw") {
      if (yes) flag |= 1u << 9;
    } else if (field == "WEBTao") {
      if (yes) flag2 |= 1u << 1;
    } else if (field == "WEBPq") {
      if (yes) flag |= 1u << 20;
    } else if (field == "WEBCdtext") {
      if (yes) flag |= 1u << 13;
    } else if (field == "WEBRw") {
      if (yes) flag |= (1u << 10) | (1u << 11);
    } else if (field == "WEBPostgap") {
      if (yes) flag2 |= 1u << 0;
    }
  }

  // The checks of the first file part's header and step 0.
  bool Begin() {
    // Refusals come before the disk is reserved, so at this point there is nothing to undo and
    // begun can stay false.
    if (WebJobError(connection, copies, mediumKind) != 0) return false;
    // The laser range also guards the index into the five entries of kLaserOffsets in Queue; the
    // speed must fit the low byte of flag.
    if (speed < 0 || speed > 255 || laser < 0 || laser > 4) return false;
    unit = transfer.PickCacheDisk();
    started = static_cast<DWORD>(time(nullptr));
    auto* incoming = new (std::nothrow) IncomingJob;
    if (incoming == nullptr) {
      // Released here because begun is still false and Abandon would therefore skip it.
      transfer.ReleaseCacheDisk(unit);
      return false;
    }
    incoming->connection = key;
    if (connection.logins) CopyTextCut(incoming->user, sizeof incoming->user, connection.visitor.user.c_str(), 15);
    CopyTextCut(incoming->address, sizeof incoming->address, connection.address.c_str(), 15);
    incoming->priority = 1;
    incoming->date = started;
    incoming->mediumKind = static_cast<DWORD>(mediumKind);
    incoming->copies = static_cast<DWORD>(copies);
    incoming->speed = static_cast<DWORD>(speed);
    incoming->status = JobTransferring;
    CopyTextCut(incoming->name, sizeof incoming->name, name.c_str(), kMaxJobNameLength);
    // The entry is complete before it joins the list, where others can see it. From here on it is
    // found by its key, under the list's lock, and no longer through this pointer.
    transfer.AddIncomingJob(incoming);
    std::string temp = transfer.TempFolder(unit);
    char text[64];
    // Key 7 gives "TmpImageFile-J000007". Without a temporary folder both paths stay empty, and
    // Data then drops the bytes.
    std::snprintf(text, sizeof text, "TmpImageFile-J%06u", static_cast<unsigned>(key));
    imageFile = temp.empty() ? "" : temp + text;
    std::snprintf(text, sizeof text, "TmpLabelFile-J%06u", static_cast<unsigned>(key));
    labelFile = temp.empty() ? "" : temp + text;
    begun = true;
    return true;
  }

  // May be called repeatedly. Resetting fd makes the next Data call open the file of the current
  // target.
  void CloseFile() {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  // Opens the target's file when the first bytes arrive, so an empty part creates none. Returning
  // false ends the whole upload.
  bool Data(const char* data, size_t size) {
    if (target == Target::None) return true;
    bool image = target == Target::Image;
    uint64_t& count = image ? imageBytes : labelBytes;
    // A label picture larger than its counter can hold ends the upload.
    if (!image && count + size > 0xFFFFFFFFu) return false;
    if (fd < 0) {
      const std::string& path = image ? imageFile : labelFile;
      // A file that cannot be created drops its bytes.
      if (!path.empty()) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
      // Dropped bytes are not counted. An image that could not be created thus leaves imageBytes
      // at 0, and Finish does not queue it.
      if (fd < 0) return true;
    }
    // write may take only part of the data or be interrupted by a signal; the loop goes on with
    // the rest, and other failures end the upload.
    while (size > 0) {
      ssize_t written = write(fd, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      data += written;
      size -= static_cast<size_t>(written);
      count += static_cast<uint64_t>(written);
    }
    // Publishes progress in the incoming job entry. The list is walked under its lock because
    // other connections add and remove entries; the running total is stored, not the size of this
    // piece.
    std::lock_guard<std::recursive_mutex> guard(transfer.IncomingLock());
    for (IncomingJob* job = transfer.GetIncomingHead(); job != nullptr; job = job->link) {
      if (job->connection != key) continue;
      if (image) job->bytesReceived = count;
      else job->labelBytes = static_cast<DWORD>(count);
    }
    return true;
  }

  // Ends an upload that arrived completely. The file is closed before Queue probes and stores it,
  // and the incoming entry goes only after Queue is done. Whatever was not queued loses its
  // temporary files and its disk.
  void Finish() {
    CloseFile();
    if (!begun) return;
    if (imageBytes > 0) Queue();
    transfer.RemoveIncomingJob(key);
    if (!queued) {
      unlink(imageFile.c_str());
      unlink(labelFile.c_str());
      transfer.ReleaseCacheDisk(unit);
    }
    begun = false;
  }

  // Ends an upload that broke off or was refused: nothing is queued, even if the image itself was
  // complete. It does nothing more than close the file when Begin did not succeed.
  void Abandon() {
    CloseFile();
    if (!begun) return;
    if (!queued) {
      if (!imageFile.empty()) unlink(imageFile.c_str());
      if (!labelFile.empty()) unlink(labelFile.c_str());
      transfer.ReleaseCacheDisk(unit);
    }
    transfer.RemoveIncomingJob(key);
    begun = false;
  }

  // Turns the temporary files into a stored job. Each early return leaves queued false, which
  // tells Finish to delete the temporary files and release the disk.
  void Queue() {
    JobRequest request = RequestOf(connection, copies, mediumKind);
    // Stays unusable without a master or when the file is a file list, so CheckImage judges the
    // job on that value.
    request.discType = DiscUnusable;
    if (CMaster* master = transfer.Master()) {
      ProbeResult probe = master->ProbeJobFile(imageFile);
      // Only an image: a stored file list would name files of the server.
      if (!probe.fileList) request.discType = probe.discType;
    }
    // Only the image is checked now; acceptance, copies and medium were checked in Begin, before
    // the upload took its time.
    JobRefusal refusal = CheckJobRequest(config, transfer, request, CheckImage);
    if (refusal) {
      if (refusal.message != 0) connection.Log(LogWarning, refusal.message);
      return;
    }
    auto* job = new (std::nothrow) QueuedJob;
    if (job == nullptr) return;
    DWORD number = transfer.TakeJobNumber();
    job->number = number;
    job->unit = static_cast<DWORD>(unit);
    if (connection.logins) CopyTextCut(job->user, sizeof job->user, connection.visitor.user.c_str(), 15);
    CopyTextCut(job->address, sizeof job->address, connection.address.c_str(), 15);
    job->priority = 1;
    // The date is when the upload began, the same as in the incoming entry, not when it was
    // queued.
    job->date = started;
    job->mediumKind = static_cast<LONG>(mediumKind);
    job->copies = static_cast<DWORD>(copies);
    job->speed = static_cast<DWORD>(speed);
    CopyTextCut(job->name, sizeof job->name, name.c_str(), kMaxJobNameLength);
    job->status = JobQueued;
    job->size = imageBytes;
    job->labelSize = static_cast<DWORD>(labelBytes);
    job->discType = request.discType;
    DWORD jobFlag = flag;
    if (maximize) {
      static const BYTE kLaserOffsets[] = {0xFE, 0xFF, 0x00, 0x01, 0x02};
      // Maximize replaces the speed in the low byte with the laser offset; job->speed keeps the
      // speed. Read as signed bytes the entries run from -2 to 2, so laser 1 gives 0xFF, or -1,
      // with bit 29 set.
      jobFlag = (jobFlag & ~0xFFu) | (1u << 29) | kLaserOffsets[laser];
    }
    job->flag = jobFlag;
    job->flag2 = static_cast<LONG>(flag2);
    transfer.SetCacheDiskState(unit, 0, number);
    transfer.SetCacheDiskState(unit, 1, 0);
    std::string picture = transfer.JobFilePath(JobFile::LabelPicture, unit, 1, number);
    std::string print = transfer.JobFilePath(JobFile::LabelPrint, unit, 1, number);
    // Accepted only once the job is on the disk (files flushed and renamed,
    // jobs.xml written); a job that cannot be stored is logged and refused.
    bool hasLabel = labelBytes > 0;
    bool stored = CTransfer::StoreJobFile(imageFile, transfer.JobFilePath(JobFile::Image, unit, 1, number), false) &&
                  (!hasLabel || CTransfer::StoreJobFile(labelFile, picture, false));
    // errno is read at once, before later calls can change it.
    std::string problem = stored ? "" : std::strerror(errno);
    // The job is handed over to CommitJob and not touched afterwards, whatever it returns; the
    // clean-up and the label printing work on this copy.
    QueuedJob copy = *job;
    if (stored) stored = transfer.CommitJob(job, &problem) != FALSE;
    else delete job;
    if (!stored) {
      // Removes what was already stored under the job's number, such as the image when storing the
      // label failed; Finish deals with the temporary files.
      transfer.RemoveJobFiles(copy);
      connection.Log(LogError, IDS_JOB_NOT_STORED, static_cast<int>(number), problem.c_str());
      return;
    }
    connection.Log(LogInformation, 113, static_cast<int>(number));
    // Set only after the commit: from here the disk stays with the job, and label trouble below no
    // longer undoes it.
    queued = true;
    // The label print file, as every other way a job arrives makes it.
    DWORD printFlags = config.GetValue(CFG_PRINT_FLAGS);
    bool printing = (printFlags & 1u) != 0;
    // Only a job that brings a label picture asked for printing.
    if (!printing && hasLabel) connection.Log(LogWarning, 187, static_cast<int>(number));
    if (hasLabel) {
      // A picture of kind 2 becomes the print file by renaming, even with printing off; other
      // kinds are converted only when printing is on.
      if (GetPictureKind(picture.c_str()) == 2) rename(picture.c_str(), print.c_str());
      else if (printing) transfer.PrintJobLabel(print, picture, copy, false);
    } else if ((printFlags & 2u) != 0) {
      // For a job without a picture, bit 1 of the print flags asks for the configured background.
      // The path stays empty if none is set or the name is not accepted.
      std::string background;
      std::string image = config.GetBackgroundImage().GetString();
      if (!image.empty() && config.IsBackgroundImageName(image)) background = config.BackgroundsFolder() + "/" + image;
      if (printing) transfer.PrintJobLabel(print, background, copy, true);
    } else if (printing) {
      transfer.PrintJobLabel(print, "", copy, false);
    }
    // Comes after the label work, so the print file has been dealt with before this wake-up.
    if (CMaster* master = transfer.Master()) master->Wake();
  }
};

}  // namespace

// Feeds the body to the multipart reader, whose callbacks drive the Upload. The body argument
// holds the bytes that were received along with the request head. Only a part named "last" makes
// the upload complete; a body that ends without it is abandoned.
void HandleUpload(WebConnection& connection, std::string body) {
  Upload upload(connection);
  MultipartReader::Events events;
  events.field = [&upload](const std::string& field, const std::string& value) {
    // Simple fields count until the first file part.
    if (!upload.begun) upload.Field(field, value);
    return true;
  };
  events.partStart = [&upload](const std::string& field, bool isFile) {
    // Once "last" was seen, later parts and their data are ignored, so they cannot alter the job.
    if (upload.last) return true;
    if (field == "last") {
      upload.last = true;
      return true;
    }
    if (isFile && (field == "data" || field == "pic")) {
      // Begin runs once, at the first image or label part, whichever comes first. Its refusal
      // stops the reader before file bytes are stored.
      if (!upload.begun && !upload.Begin()) return false;
      upload.CloseFile();
      upload.target = field == "data" ? Upload::Target::Image : Upload::Target::Label;
    } else if (isFile) {
      // File parts with other names are read to keep the stream in step, but Data discards them.
      upload.target = Upload::Target::None;
    }
    return true;
  };
  events.fileData = [&upload](const char* data, size_t size) { return upload.last || upload.Data(data, size); };
  events.fileEnd = [&upload](const std::string&) {
    upload.CloseFile();
    upload.target = Upload::Target::None;
    return true;
  };
  MultipartReader reader(connection.head.boundary, events);
  const uint64_t length = connection.head.contentLength;
  uint64_t received = 0;
  auto feed = [&](const std::string& bytes) {
    // Bytes beyond the declared length are left out: with 1000 declared and 900 received, a piece
    // of 256 counts as 100. This also keeps the unsigned subtraction from wrapping.
    size_t take = static_cast<size_t>(std::min<uint64_t>(bytes.size(), length - received));
    received += take;
    return reader.Feed(bytes.data(), take);
  };
  bool ok = feed(body);
  std::string piece;
  // A small form may have been complete in the first feed, in which case nothing more is received.
  while (ok && !upload.last && received < length) {
    piece.clear();
    if (!connection.Receive(piece, kWebUploadReceiveBytes)) {
      ok = false;
      break;
    }
    ok = feed(piece);
  }
  if (ok && upload.last) {
    upload.Finish();
    // Sent whether or not the job was queued; a refusal in Queue shows up only in the log, if at
    // all.
    connection.Send("HTTP/1.0 302 OK\r\nConnection: Close\r\nLocation: " + SafeLocation(upload.backPage) + "\r\n\r\n");
    return;
  }
  // No answer is sent on this path.
  upload.Abandon();
}

// The queue file jobs.xml in the Queue folder of the main cache disk: one
// <job> element per queued job, written line by line in a fixed layout and
// read back at start through libxml2, which decodes every entity and
// character reference and refuses a file that is not well-formed XML.
//
// Reading never blocks and never takes more than a bounded amount of memory:
// only a regular file of at most 64 MiB is read. A file that cannot be read
// whole (damaged, cut off, empty, of another kind or too large) is logged
// with what was lost and kept under the name "jobs.xml.bad-<date>" before the
// queue writes anything; the whole jobs of a damaged file are still queued.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "queue_file.h"
#include "server_strings.h"
#include "text_convert.h"
#include "xml_imports.h"
#include "win32/path_parts.h"

namespace {

// Writes all bytes; false on any failure (a full disk included).
bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Decimal numbers as the file holds them; anything else reads as 0.
unsigned long long Unsigned(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str() && text[0] != '-' ? v : 0;
}

long long Signed(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str() ? v : 0;
}

void CopyCut(char* out, size_t size, const std::string& text, size_t max) { CopyTextCut(out, size, text.c_str(), max); }

std::string ErrorText(int error) { return std::generic_category().message(error); }

// The elements the writer puts into every <job>, in its order. A job of a
// damaged file counts as whole only when it holds all of them.
const char* const kJobElements[] = {"row",   "id",     "user", "ip",      "priority", "date",          "support",
                                    "type",  "copies", "flag", "flag2",   "unit",     "alreadycopied", "speed",
                                    "label", "status", "size", "sizepic", "index",    "fail",          "checked"};

// The decoded text of an element (UTF-8).
std::string Text(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

bool Named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// What reading the file gave.
struct QueueFileContent {
  std::vector<QueuedJob*> jobs;  // owned until handed to the queue
  bool whole = true;             // false: the file is kept and the loss logged
  std::string problem;           // why it is not whole
  std::string lost;              // what was lost
};

// The bytes of the file: a regular file of at most kMaxQueueFileBytes, opened
// without blocking (a FIFO or a device is never read). False, with the
// problem, when it cannot be read whole; `missing` when there is no file.
bool ReadBounded(const std::string& path, std::string* bytes, bool* missing, std::string* problem) {
  *missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
    } else {
      *problem = ErrorText(errno);
    }
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *problem = ErrorText(errno);
  else if (!S_ISREG(st.st_mode)) *problem = ServerString(IDS_QUEUE_FILE_NOT_REGULAR);
  else if (static_cast<unsigned long long>(st.st_size) > kMaxQueueFileBytes)
    *problem = ServerString(IDS_QUEUE_FILE_TOO_LARGE);
  if (!problem->empty()) {
    close(fd);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = ErrorText(errno);
      break;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
    // A file that grows while it is read is bounded all the same.
    if (bytes->size() > kMaxQueueFileBytes) {
      *problem = ServerString(IDS_QUEUE_FILE_TOO_LARGE);
      break;
    }
  }
  close(fd);
  return problem->empty();
}

// The lines around the rows.
const char kQueueFileHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<jobs>\r\n";
const char kQueueFileTail[] = "</jobs>\r\n";

void InitXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::string CTransfer::QueueFilePath() const {
  std::string folder = QueueFolder(static_cast<int>(m_config->GetValue(CFG_CACHE_DISK)));
  return folder.empty() ? folder : folder + "jobs.xml";
}

BOOL CTransfer::WriteQueueFile() {
  // QueueLock before QueueFileLock, as everywhere.
  std::lock_guard<std::recursive_mutex> queueGuard(m_queueLock);
  std::lock_guard<std::recursive_mutex> fileGuard(m_queueFileLock);
  BOOL written = FALSE;
  m_queueFileError = ENOENT;
  std::string path = QueueFilePath();
  if (!path.empty()) {
    std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kServerFileMode);
    m_queueFileError = fd < 0 ? errno : 0;
    if (fd >= 0) {
      // The rows are written straight into the temporary file as they are
      // made, so a large queue never needs one big buffer.
      bool ok = WriteAll(fd, kQueueFileHead);
      int row = 0;
      CString element;
      for (QueuedJob* job = m_queueHead; ok && job != nullptr; job = job->link) {
        ++row;
        if (m_writeHook) m_writeHook(row);
        FormatJobRow(*job, row, element, false);
        ok = WriteAll(fd, std::string(static_cast<const char*>(element)) + "\r\n");
      }
      ok = ok && WriteAll(fd, kQueueFileTail);
      // Flushed to the disk before it replaces the old file.
      ok = ok && fsync(fd) == 0;
      if (!ok) m_queueFileError = errno != 0 ? errno : EIO;
      ok = close(fd) == 0 && ok;
      if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        m_queueFileError = errno;
        ok = false;
      }
      if (ok) {
        std::string folder = win32::PathFolder(path, win32::Separators::kSlash);
        int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
          fsync(dir);
          close(dir);
        }
        written = TRUE;
      } else {
        unlink(temporary.c_str());
      }
    }
  }
  return written;
}

// One <job> element into a new record; the caller owns it.
static QueuedJob* JobFromElement(xmlNode* element, DWORD mainUnit, bool* whole, std::string* id) {
  auto* job = new QueuedJob;
  job->status = JobQueued;
  size_t seen = 0;
  for (const char* name : kJobElements) {
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
      if (Named(child, name)) {
        ++seen;
        break;
      }
    }
  }
  *whole = seen == std::size(kJobElements);
  id->clear();
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    std::string field = reinterpret_cast<const char*>(child->name);
    std::string value = Utf8ToAnsi(Text(child).c_str());
    if (field == "id") {
      job->number = static_cast<DWORD>(Unsigned(value));
      *id = value;
    } else if (field == "user") {
      CopyCut(job->user, sizeof job->user, value, 15);
    } else if (field == "ip") {
      CopyCut(job->address, sizeof job->address, value, 15);
    } else if (field == "priority") {
      job->priority = Unsigned(value) == 0 ? 0 : 1;
    } else if (field == "date") {
      job->date = static_cast<DWORD>(Signed(value));
    } else if (field == "support") {
      job->mediumKind = value == "DVD" ? 1 : 0;
    } else if (field == "type") {
      static const char* const kNames[] = {"CD-ROM", "CD-DA", "CD-XA", "CD-I", "CD-OPEN"};
      job->discType = DiscUnusable;
      for (DWORD i = 0; i < 5; ++i) {
        if (value == kNames[i]) job->discType = i;
      }
    } else if (field == "copies") {
      job->copies = static_cast<DWORD>(Unsigned(value));
    } else if (field == "flag") {
      job->flag = static_cast<DWORD>(Signed(value));
    } else if (field == "flag2") {
      job->flag2 = static_cast<LONG>(Signed(value));
    } else if (field == "unit") {
      unsigned long long unit = Unsigned(value);
      job->unit = unit <= 25 ? static_cast<DWORD>(unit) : mainUnit;
    } else if (field == "alreadycopied") {
      job->copiesMade = static_cast<DWORD>(Unsigned(value));
    } else if (field == "speed") {
      job->speed = static_cast<DWORD>(Unsigned(value));
    } else if (field == "label") {
      CopyCut(job->name, sizeof job->name, value, 150);
    } else if (field == "size") {
      job->size = Unsigned(value);
    } else if (field == "sizepic") {
      job->labelSize = static_cast<DWORD>(Unsigned(value));
    }
    // <row>, <status>, <index>, <fail> and <checked> are the writer's own.
  }
  return job;
}

// The jobs of the file's bytes. A well-formed document with the root <jobs>
// gives every <job>; anything else is damaged, and then only the whole jobs
// that libxml2's recovery finds are taken.
static QueueFileContent ParseQueueFile(const std::string& bytes, DWORD mainUnit) {
  InitXmlLibrary();
  QueueFileContent content;
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) {
    content.whole = false;
    content.problem = ErrorText(ENOMEM);
    content.lost = ServerString(IDS_QUEUE_FILE_LOST_ALL);
    return content;
  }
  xmlDocPtr document = nullptr;
  int errorLine = 0;
  if (bytes.empty()) {
    content.whole = false;
    content.problem = ServerString(IDS_QUEUE_FILE_EMPTY);
  } else {
    document = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), "jobs.xml", nullptr, options);
    if (document == nullptr || !context->wellFormed) {
      content.whole = false;
      const char* message = context->lastError.message;
      std::string text = message != nullptr ? message : "not well-formed";
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      errorLine = context->lastError.line;
      content.problem = OneLogLine(text.c_str());
      if (errorLine > 0) content.problem += ", line " + std::to_string(errorLine);
      if (document != nullptr) xmlFreeDoc(document);
      xmlCtxtReset(context);
      document = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), "jobs.xml", nullptr,
                                   options | XML_PARSE_RECOVER);
    }
  }
  xmlNode* root = document != nullptr ? xmlDocGetRootElement(document) : nullptr;
  // A document type (and with it entity definitions) is never written by
  // the server: such a file is not a queue file, and its entities are not
  // expanded.
  bool usable = root != nullptr && Named(root, "jobs") && document->intSubset == nullptr &&
                document->extSubset == nullptr;
  if (!usable && content.whole) {
    content.whole = false;
    content.problem = ServerString(IDS_QUEUE_FILE_NOT_QUEUE);
  }
  std::vector<std::string> lostJobs;
  if (usable) {
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
      if (!Named(node, "job")) continue;
      bool whole = true;
      std::string id;
      QueuedJob* job = JobFromElement(node, mainUnit, &whole, &id);
      if (content.whole || whole) {
        content.jobs.push_back(job);
      } else {
        delete job;
        lostJobs.push_back(id.empty() ? std::string("?") : "#" + OneLogLine(id.c_str()));
      }
    }
  }
  if (!content.whole) {
    std::string lost;
    if (!lostJobs.empty()) {
      lost = ServerString(IDS_QUEUE_FILE_LOST_JOBS);
      for (size_t i = 0; i < lostJobs.size(); ++i) lost += (i == 0 ? " " : ", ") + lostJobs[i];
    }
    if (!usable) {
      lost = ServerString(IDS_QUEUE_FILE_LOST_ALL);
    } else if (errorLine > 0) {
      if (!lost.empty()) lost += "; ";
      lost += FormatServerString(IDS_QUEUE_FILE_LOST_FROM_LINE, errorLine);
    }
    content.lost = lost.empty() ? ServerString(IDS_QUEUE_FILE_LOST_NOTHING) : lost;
  }
  if (document != nullptr) xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return content;
}

QueueFileJobs ReadQueueFileBytes(const std::string& bytes, DWORD mainUnit) {
  QueueFileContent content = ParseQueueFile(bytes, mainUnit);
  QueueFileJobs read;
  for (QueuedJob* job : content.jobs) read.jobs.emplace_back(job);
  read.whole = content.whole;
  read.problem = std::move(content.problem);
  read.lost = std::move(content.lost);
  return read;
}

std::string QueueFileBytes(const std::vector<const QueuedJob*>& jobs) {
  std::string text = kQueueFileHead;
  CString element;
  int row = 0;
  for (const QueuedJob* job : jobs) {
    FormatJobRow(*job, ++row, element, false);
    text += static_cast<const char*>(element);
    text += "\r\n";
  }
  return text + kQueueFileTail;
}

// "jobs.xml.bad-<date>": the UTC time of the find, and a number when that
// name is taken.
static std::string BadFileName(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &utc);
  std::string name = path + ".bad-" + date;
  struct stat st;
  for (int n = 2; lstat(name.c_str(), &st) == 0; ++n) name = path + ".bad-" + date + "-" + std::to_string(n);
  return name;
}

void CTransfer::ReadQueueFile() {
  std::string path = QueueFilePath();
  if (path.empty()) return;
  // A temporary file of a rewrite that never finished holds nothing the
  // queue file does not.
  struct stat st;
  std::string stale = path + ".new";
  if (lstat(stale.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(stale.c_str());

  DWORD mainUnit = m_config->GetValue(CFG_CACHE_DISK);
  std::string bytes;
  bool missing = false;
  std::string problem;
  QueueFileContent content;
  if (ReadBounded(path, &bytes, &missing, &problem)) {
    content = ParseQueueFile(bytes, mainUnit);
  } else if (missing) {
    return;  // a new server: an empty queue
  } else {
    content.whole = false;
    content.problem = problem;
    content.lost = ServerString(IDS_QUEUE_FILE_LOST_ALL);
  }
  bytes.clear();
  bytes.shrink_to_fit();

  if (!content.whole) {
    // Kept aside before the queue can write anything over it.
    std::string kept = BadFileName(path);
    std::string keptText = FormatServerString(IDS_QUEUE_FILE_KEPT, kept.c_str());
    if (rename(path.c_str(), kept.c_str()) != 0) {
      keptText = FormatServerString(IDS_QUEUE_FILE_NOT_KEPT, ErrorText(errno).c_str());
    }
    std::string message = FormatServerString(IDS_QUEUE_FILE_DAMAGED, path.c_str(), content.problem.c_str(),
                                             keptText.c_str(), static_cast<unsigned>(content.jobs.size()),
                                             content.lost.c_str());
    WriteServerLog(message.c_str(), ServerLogMode::Line);
    // The message log keeps 150 bytes of a text: its entry says first what
    // was lost and names the kept file without its folder.
    std::string keptName = win32::PathName(kept, win32::Separators::kSlash);
    std::string entry = FormatServerString(IDS_QUEUE_FILE_DAMAGED_SHORT, static_cast<unsigned>(content.jobs.size()),
                                           content.lost.c_str(), content.problem.c_str(), keptName.c_str());
    m_config->AddLogEntry(entry.c_str(), LogError, ServerString(IDS_SYSTEM_USER), "");
  }
  for (QueuedJob* job : content.jobs) {
    int unit = static_cast<int>(job->unit);
    SetCacheDiskState(unit, 0, job->number);
    SetCacheDiskState(unit, 2, 1);
    SetCacheDiskState(unit, 1, 0);
    AppendJob(job, FALSE);
  }
}

// ---- Durable acceptance of received jobs ---------------------------------------------------

namespace {

bool SyncFolderOf(const std::string& path) {
  std::string folder = win32::PathFolder(path, win32::Separators::kSlash);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = fsync(dir) == 0;
  close(dir);
  return ok;
}

}  // namespace

BOOL CTransfer::StoreJobFile(const std::string& from, const std::string& to, bool optional) {
  int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return optional && errno == ENOENT ? TRUE : FALSE;
  bool ok = fsync(fd) == 0;
  int error = errno;
  close(fd);
  if (!ok) {
    errno = error;
    return FALSE;
  }
  return rename(from.c_str(), to.c_str()) == 0 ? TRUE : FALSE;
}

BOOL CTransfer::CommitJob(QueuedJob* job, std::string* problem) {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  // The renames into the queue folder reach the disk before jobs.xml names
  // the job.
  std::string folder = QueueFolder(static_cast<int>(job->unit));
  if (!SyncFolderOf(folder)) {
    if (problem != nullptr) *problem = ErrorText(errno);
    delete job;
    return FALSE;
  }
  DWORD number = job->number;
  if (AppendJob(job, TRUE)) return TRUE;
  if (problem != nullptr) *problem = ErrorText(m_queueFileError != 0 ? m_queueFileError : EIO);
  // Out of the queue again; jobs.xml (if it can be written) never named it.
  QueuedJob* previous = nullptr;
  for (QueuedJob* j = m_queueHead; j != nullptr; previous = j, j = j->link) {
    if (j->number != number) continue;
    if (previous != nullptr) previous->link = j->link;
    else m_queueHead = j->link;
    if (m_queueTail == j) m_queueTail = previous;
    delete j;
    --m_queuedCount;
    break;
  }
  return FALSE;
}

void CTransfer::SetAsideUnqueuedFiles() {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  std::vector<int> units{static_cast<int>(m_config->GetValue(CFG_CACHE_DISK))};
  for (CacheDisk* disk = m_cacheDisks; disk != nullptr; disk = disk->link) {
    if (disk->inArray && disk->unit != units[0]) units.push_back(disk->unit);
  }
  for (int unit : units) {
    std::string folder = QueueFolder(unit);
    if (folder.empty()) continue;
    std::vector<std::string> stray;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Job files carry their number behind the first "J" after "Job".
        if (name.rfind("Job", 0) != 0) continue;
        size_t j = name.find('J', 3);
        if (j == std::string::npos || j + 7 > name.size()) continue;
        std::string digits = name.substr(j + 1, 6);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        DWORD number = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 10));
        struct stat st;
        if (lstat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        QueuedJob* job = FindJob(number);
        if (job == nullptr || static_cast<int>(job->unit) != unit) stray.push_back(name);
      }
      closedir(dir);
    }
    if (stray.empty()) continue;
    std::string aside = folder + "Unqueued/";
    mkdir(aside.c_str(), 0750);
    unsigned moved = 0;
    for (const std::string& name : stray) {
      if (rename((folder + name).c_str(), (aside + name).c_str()) != 0) continue;
      ++moved;
      WriteServerLog(FormatServerString(IDS_UNQUEUED_FILE, (aside + name).c_str()).c_str(), ServerLogMode::Line);
    }
    if (moved == 0) continue;
    SyncFolderOf(folder);
    SyncFolderOf(aside);
    m_config->AddLogEntry(FormatServerString(IDS_UNQUEUED_FILES, moved, aside.c_str()).c_str(), LogWarning,
                          ServerString(IDS_SYSTEM_USER), "");
  }
}

void CTransfer::FinishCompletedJobs() {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  std::vector<QueuedJob> done;
  for (QueuedJob* job = m_queueHead; job != nullptr; job = job->link) {
    if (job->copies > 0 && job->copiesMade >= job->copies) done.push_back(*job);
  }
  for (const QueuedJob& job : done) {
    if (!DeleteJob(job.number, FALSE, 0)) continue;
    std::string text = job.copiesMade == 1
                           ? FormatServerString(89, static_cast<int>(job.number))
                           : FormatServerString(90, static_cast<int>(job.number), static_cast<int>(job.copiesMade),
                                                static_cast<int>(job.copies));
    m_config->AddLogEntry(text.c_str(), LogInformation, job.user, job.address);
  }
}

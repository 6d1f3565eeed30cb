// The queue file jobs.xml in the Queue folder of the main cache disk: one
// <job> element per queued job, read back at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config.h"
#include "jobqueue.h"
#include "text_convert.h"

namespace {

constexpr size_t kMaxQueueFileLine = 999;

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

// The five entities and the character references a row may hold.
std::string DecodeEntities(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    size_t semicolon = text.find(';', i);
    std::string entity = semicolon == std::string::npos ? std::string() : text.substr(i + 1, semicolon - i - 1);
    char replacement = 0;
    if (entity == "quot") replacement = '"';
    else if (entity == "amp") replacement = '&';
    else if (entity == "apos") replacement = '\'';
    else if (entity == "lt") replacement = '<';
    else if (entity == "gt") replacement = '>';
    else if (entity == "#9") replacement = '\t';
    else if (entity == "#10") replacement = '\n';
    else if (entity == "#13") replacement = '\r';
    if (replacement != 0) {
      out += replacement;
      i = semicolon + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The value between <tag> and </tag> on the line; false when the line does
// not hold both.
bool TagValue(const std::string& line, const char* tag, std::string* value) {
  std::string open = std::string("<") + tag + ">";
  std::string close = std::string("</") + tag + ">";
  size_t start = line.find(open);
  if (start == std::string::npos) return false;
  start += open.size();
  size_t end = line.find(close, start);
  if (end == std::string::npos) return false;
  *value = line.substr(start, end - start);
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

void CopyCut(char* out, size_t size, const std::string& text, size_t max) {
  CopyTextCut(out, size, text.c_str(), max);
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
  std::string path = QueueFilePath();
  if (!path.empty()) {
    std::string temporary = path + ".new";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The rows are written straight into the temporary file as they are
      // made, so a large queue never needs one big buffer.
      std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<jobs>\r\n";
      bool ok = WriteAll(fd, head);
      int row = 0;
      CString element;
      for (QueuedJob* job = m_queueHead; ok && job != nullptr; job = job->link) {
        ++row;
        if (m_writeHook) m_writeHook(row);
        FormatJobRow(*job, row, element, false);
        ok = WriteAll(fd, std::string(static_cast<const char*>(element)) + "\r\n");
      }
      ok = ok && WriteAll(fd, "</jobs>\r\n");
      // Flushed to the disk before it replaces the old file.
      ok = ok && fsync(fd) == 0;
      ok = close(fd) == 0 && ok;
      if (ok && rename(temporary.c_str(), path.c_str()) == 0) {
        std::string folder = path.substr(0, path.rfind('/') + 1);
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

void CTransfer::ReadQueueFile() {
  std::string path = QueueFilePath();
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  QueuedJob* job = nullptr;
  std::string raw;
  while (std::getline(in, raw)) {
    // Longer lines are cut as a 1,000-byte line buffer would cut them.
    if (raw.size() > kMaxQueueFileLine) raw.resize(kMaxQueueFileLine);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line = Utf8ToAnsi(raw.c_str());
    std::string value;
    if (line.find("<job>") != std::string::npos) {
      delete job;
      job = new QueuedJob;
      job->status = JobQueued;
      continue;
    }
    if (line.find("</job>") != std::string::npos) {
      if (job == nullptr) continue;
      int unit = static_cast<int>(job->unit);
      SetCacheDiskState(unit, 0, job->number);
      SetCacheDiskState(unit, 2, 1);
      SetCacheDiskState(unit, 1, 0);
      AppendJob(job, FALSE);
      job = nullptr;
      continue;
    }
    if (job == nullptr) continue;
    // One tag per line, looked for in this order.
    if (TagValue(line, "id", &value)) job->number = static_cast<DWORD>(Unsigned(value));
    else if (TagValue(line, "user", &value)) CopyCut(job->user, sizeof job->user, DecodeEntities(value), 15);
    else if (TagValue(line, "ip", &value)) CopyCut(job->address, sizeof job->address, value, 15);
    else if (TagValue(line, "priority", &value)) job->priority = Unsigned(value) == 0 ? 0 : 1;
    else if (TagValue(line, "date", &value)) job->date = static_cast<DWORD>(Signed(value));
    else if (TagValue(line, "support", &value)) job->mediumKind = value == "DVD" ? 1 : 0;
    else if (TagValue(line, "type", &value)) {
      static const char* const kNames[] = {"CD-ROM", "CD-DA", "CD-XA", "CD-I", "CD-OPEN"};
      job->discType = DiscUnusable;
      for (DWORD i = 0; i < 5; ++i) {
        if (value == kNames[i]) job->discType = i;
      }
    } else if (TagValue(line, "copies", &value)) job->copies = static_cast<DWORD>(Unsigned(value));
    else if (TagValue(line, "flag", &value)) job->flag = static_cast<DWORD>(Signed(value));
    else if (TagValue(line, "flag2", &value)) job->flag2 = static_cast<LONG>(Signed(value));
    else if (TagValue(line, "unit", &value)) {
      unsigned long long unit = Unsigned(value);
      job->unit = unit <= 25 ? static_cast<DWORD>(unit) : m_config->GetValue(CFG_CACHE_DISK);
    } else if (TagValue(line, "alreadycopied", &value)) job->copiesMade = static_cast<DWORD>(Unsigned(value));
    else if (TagValue(line, "speed", &value)) job->speed = static_cast<DWORD>(Unsigned(value));
    else if (TagValue(line, "label", &value)) CopyCut(job->name, sizeof job->name, DecodeEntities(value), 150);
    else if (TagValue(line, "size", &value)) job->size = Unsigned(value);
    else if (TagValue(line, "sizepic", &value)) job->labelSize = static_cast<DWORD>(Unsigned(value));
  }
  delete job;
}

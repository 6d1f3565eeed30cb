// CTransfer: the job queue, the incoming jobs, the cache disks with their
// work folders and the job files.
#include "jobqueue.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config.h"
#include "process_settings.h"
#include "server_strings.h"
#include "text_convert.h"

namespace {

// Guards g_driveRoots, which is one setting for the whole process and not a member of CTransfer.
std::mutex g_rootsLock;
std::function<std::string(int)> g_driveRoots;

// stat follows symbolic links, so a link to a folder counts as a folder. An empty path or a failed
// stat gives false.
bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty folder stays empty: turning it into "/" would make an absent drive look like the root
// of the file system.
std::string WithSlash(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

}  // namespace

// ---- Texts -----------------------------------------------------------------------------

const char* DiscTypeText(DWORD discType) {
  // Indexed by disc type, so the order is fixed. The type is unsigned, so one test against 5
  // covers every value outside the table.
  static const char* const kNames[] = {"CD-ROM", "CD-DA", "CD-XA", "CD-I", "CD-OPEN"};
  return discType < 5 ? kNames[discType] : "?";
}

const char* MediumKindText(LONG kind) { return kind == 1 ? "DVD" : "CD"; }

const char* JobStatusText(DWORD status) {
  // String ids for status 0 to 5. They are not consecutive (status 0 is 153, status 1 is 155,
  // status 5 is 172), so an id cannot be computed from the status.
  static const UINT kIds[] = {153, 155, 156, 157, 158, 172};
  return status < 6 ? ServerString(kIds[status]) : "";
}

// Judges by the first two bytes and not by the file name: 0 for a bitmap, 1 for a JPEG, 2 for
// anything else, which includes a missing, unreadable or too short file.
int GetPictureKind(const char* path) {
  if (path == nullptr || *path == '\0') return 2;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 2;
  unsigned char head[2] = {0, 0};
  size_t n = std::fread(head, 1, 2, file);
  std::fclose(file);
  if (n == 2 && head[0] == 'B' && head[1] == 'M') return 0;
  if (n == 2 && head[0] == 0xFF && head[1] == 0xD8) return 1;
  return 2;
}

// Accepts PDF, which needs all five bytes of its mark, and PostScript, for which the two bytes
// "%!" are enough, even in a file shorter than five bytes.
bool IsPrintFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char head[5] = {};
  size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return (n == 5 && std::memcmp(head, "%PDF-", 5) == 0) || (n >= 2 && head[0] == '%' && head[1] == '!');
}

// ---- Construction ------------------------------------------------------------------------

void CTransfer::SetDriveRoots(std::function<std::string(int)> roots) {
  std::lock_guard<std::mutex> guard(g_rootsLock);
  g_driveRoots = std::move(roots);
}

// Units 0 to 25 stand for the drive letters A: to Z:. An empty result means the unit has no
// existing folder, and the callers take that as "no such disk".
std::string CTransfer::DriveRoot(int unit) const {
  if (unit < 0 || unit > 25) return std::string();
  // The function is copied under the lock and called after the lock is released, so a slow one
  // does not hold up other threads and one that sets the roots again does not deadlock.
  std::function<std::string(int)> roots;
  {
    std::lock_guard<std::mutex> guard(g_rootsLock);
    roots = g_driveRoots;
  }
  std::string root;
  // Once a roots function is set, its answer stands for every unit, C: included. The server folder
  // stands in for C: just while no function is set.
  if (roots) root = roots(unit);
  else if (unit == 2 && m_config != nullptr) root = m_config->ServerFolder();  // drive C: is the server's disk
  return IsFolder(root) ? root : std::string();
}

// Sets up the folders and the list of cache disks first, then the job counter, and reads the queue
// file last.
CTransfer::CTransfer(CConfig* config) : m_config(config) {
  // Manual reset and not signalled at first: once set, the event stays set, so every thread
  // waiting on it wakes and not just one.
  m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int mainUnit = static_cast<int>(m_config->GetValue(CFG_CACHE_DISK));
  // The main cache disk is prepared even when it is not in the array, because PickCacheDisk falls
  // back to it.
  PrepareWorkFolders(mainUnit, TRUE);
  DWORD array = m_config->GetValue(CFG_DISK_ARRAY);
  // Points at the link to fill next, which keeps the list in unit order without a special case for
  // the first disk.
  CacheDisk** tail = &m_cacheDisks;
  for (int unit = 0; unit < 26; ++unit) {
    if (DriveRoot(unit).empty()) continue;
    auto* disk = new CacheDisk;
    disk->unit = unit;
    // Bit k of the setting stands for unit k: 0x0C has bits 2 and 3 set and makes C: and D:
    // members.
    disk->inArray = (array >> unit) & 1u;
    *tail = disk;
    tail = &disk->link;
    if (disk->inArray) PrepareWorkFolders(unit, TRUE);
  }
  // The counter holds the last number handed out. TakeJobNumber counts up before it returns, so
  // with nothing stored the first job gets number 1.
  m_jobCounter = m_config->ReadSetting(nullptr, "Jobs", 0);
  m_servicePort = Process().servicePort;
  ReadQueueFile();
}

CTransfer::~CTransfer() {
  // The lists below are freed without taking their locks, so no other thread may use them any more
  // by then.
  StopThreads();
  CloseListeners();
  while (m_queueHead != nullptr) {
    // The link is read before the delete, as it is part of the job being freed.
    QueuedJob* next = m_queueHead->link;
    delete m_queueHead;
    m_queueHead = next;
  }
  while (m_incomingHead != nullptr) {
    IncomingJob* next = m_incomingHead->link;
    delete m_incomingHead;
    m_incomingHead = next;
  }
  while (m_cacheDisks != nullptr) {
    CacheDisk* next = m_cacheDisks->link;
    delete m_cacheDisks;
    m_cacheDisks = next;
  }
  if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
}

// ---- Incoming jobs -------------------------------------------------------------------

void CTransfer::AddIncomingJob(IncomingJob* job) {
  // From here the list owns the job: RemoveIncomingJob or the destructor deletes it, so the caller
  // must not.
  if (job == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(m_incomingLock);
  // Cleared because the new job becomes the end of the list; a link left from earlier use would
  // pull other entries in behind it.
  job->link = nullptr;
  IncomingJob** tail = &m_incomingHead;
  while (*tail != nullptr) tail = &(*tail)->link;
  *tail = job;
  ++m_incomingCount;
}

void CTransfer::RemoveIncomingJob(DWORD connection) {
  std::lock_guard<std::recursive_mutex> guard(m_incomingLock);
  // p points at the link that leads to the current job, so taking out the first job works like
  // taking out any other.
  for (IncomingJob** p = &m_incomingHead; *p != nullptr; p = &(*p)->link) {
    if ((*p)->connection == connection) {
      IncomingJob* job = *p;
      *p = job->link;
      delete job;
      --m_incomingCount;
      // The loop has to end here: *p is now the following job, or null at the end of the list, and
      // the loop's step would then dereference null.
      break;
    }
  }
}

DWORD CTransfer::CountQueuedJobsOf(const char* user, const char* address) {
  // A user name, when given, decides alone and the address is ignored. Without one the address
  // decides, and with neither the count is 0.
  bool byUser = user != nullptr && *user != '\0';
  DWORD count = 0;
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  for (QueuedJob* job = m_queueHead; job != nullptr; job = job->link) {
    if (byUser ? std::strcmp(job->user, user) == 0 : (address != nullptr && std::strcmp(job->address, address) == 0)) {
      ++count;
    }
  }
  return count;
}

DWORD CTransfer::CountIncomingJobsOf(const char* user, const char* address) {
  // The same rule as in CountQueuedJobsOf, but under the lock of the incoming list. The two counts
  // are therefore not one snapshot: a job can move on between the calls.
  bool byUser = user != nullptr && *user != '\0';
  DWORD count = 0;
  std::lock_guard<std::recursive_mutex> guard(m_incomingLock);
  for (IncomingJob* job = m_incomingHead; job != nullptr; job = job->link) {
    if (byUser ? std::strcmp(job->user, user) == 0 : (address != nullptr && std::strcmp(job->address, address) == 0)) {
      ++count;
    }
  }
  return count;
}

// ---- Queue ----------------------------------------------------------------------------

QueuedJob* CTransfer::FindJob(DWORD number) {
  // Takes no lock itself. The caller must hold m_queueLock for as long as it uses the result,
  // since RemoveJob deletes jobs under that lock.
  for (QueuedJob* job = m_queueHead; job != nullptr; job = job->link) {
    if (job->number == number) return job;
  }
  return nullptr;
}

IncomingJob* CTransfer::FindIncoming(DWORD connection) {
  // As with FindJob, the caller must hold the lock, here m_incomingLock, while it uses the result.
  for (IncomingJob* job = m_incomingHead; job != nullptr; job = job->link) {
    if (job->connection == connection) return job;
  }
  return nullptr;
}

// The queue takes ownership of the job. With writeFile FALSE the queue file is left as it is and
// the result is TRUE; otherwise the result is that of writing the file, and the job stays queued
// even if that fails.
BOOL CTransfer::AppendJob(QueuedJob* job, BOOL writeFile) {
  if (job == nullptr) return FALSE;
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  job->link = nullptr;
  if (m_queueTail != nullptr) m_queueTail->link = job;
  else m_queueHead = job;
  m_queueTail = job;
  ++m_queuedCount;
  return writeFile ? WriteQueueFile() : TRUE;
}

BOOL CTransfer::RemoveJob(DWORD number) {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  bool found = false;
  QueuedJob* previous = nullptr;
  for (QueuedJob* job = m_queueHead; job != nullptr; previous = job, job = job->link) {
    if (job->number != number) continue;
    if (previous != nullptr) previous->link = job->link;
    else m_queueHead = job->link;
    // Removing the last job moves the tail back to the one before it. For a single job both head
    // and tail become null, which AppendJob relies on to tell an empty queue.
    if (m_queueTail == job) m_queueTail = previous;
    delete job;
    --m_queuedCount;
    found = true;
    break;
  }
  // The lock is still held, so the file shows the queue exactly as this removal left it.
  if (found) WriteQueueFile();
  return found ? TRUE : FALSE;
}

DWORD CTransfer::TakeJobNumber() {
  std::lock_guard<std::recursive_mutex> guard(m_jobNumberLock);
  DWORD number = ++m_jobCounter;
  // The number is stored before it is handed out, so that after a restart the count goes on behind
  // it and does not give it out again.
  m_config->WriteSetting(nullptr, "Jobs", number);
  return number;
}

void CTransfer::RemoveJobFiles(const QueuedJob& job) {
  int unit = static_cast<int>(job.unit);
  // The priority is part of these file names. Both values are tried, so a file still named for the
  // other priority is removed too.
  for (DWORD priority = 0; priority < 2; ++priority) {
    for (JobFile kind : {JobFile::Image, JobFile::Bin, JobFile::CDText}) {
      std::string path = JobFilePath(kind, unit, priority, job.number);
      if (!path.empty()) unlink(path.c_str());
    }
  }
  // The names of these files carry no priority, so one pass is enough.
  for (JobFile kind : {JobFile::LabelPicture, JobFile::LabelPrint, JobFile::ProductKey}) {
    std::string path = JobFilePath(kind, unit, job.priority, job.number);
    if (!path.empty()) unlink(path.c_str());
  }
  // Every "JobAudio-J%06d-*.*" file of the job.
  std::string folder = QueueFolder(unit);
  if (folder.empty()) return;
  char prefix[40];
  // The padding and the closing dash keep jobs apart: job 12 looks for "JobAudio-J000012-", which
  // no file of job 120 starts with.
  std::snprintf(prefix, sizeof prefix, "JobAudio-J%06u-", static_cast<unsigned>(job.number));
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The dot must come after the prefix, as in "JobAudio-J000012-01.wav"; other names are left
      // alone.
      if (name.rfind(prefix, 0) == 0 && name.find('.', std::strlen(prefix)) != std::string::npos) {
        unlink((folder + name).c_str());
      }
    }
    closedir(dir);
  }
}

BOOL CTransfer::DeleteJob(DWORD number, BOOL exact, LONG resultCode) {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  QueuedJob* job = FindJob(number);
  // A job with copies in progress is not deleted. The two tests differ just for a negative count,
  // which is refused with exact and let through without it.
  if (job == nullptr || (exact ? job->copiesInProgress != 0 : job->copiesInProgress > 0)) return FALSE;
  // The history entry, the files and the disk all need the job's data, so they come before
  // RemoveJob, which frees the job.
  m_config->AddHistory(job->number, job->copies, job->copiesMade, static_cast<DWORD>(job->failures), resultCode,
                       static_cast<DWORD>(std::time(nullptr)));
  RemoveJobFiles(*job);
  int unit = static_cast<int>(job->unit);
  ReleaseCacheDisk(unit);
  RemoveJob(number);
  return TRUE;
}

BOOL CTransfer::ChangeJobPriority(DWORD number, DWORD priority) {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  QueuedJob* job = FindJob(number);
  if (job == nullptr) return FALSE;
  // The old priority is kept because the files on the disk are still named by it.
  DWORD old = job->priority;
  job->priority = priority;
  int unit = static_cast<int>(job->unit);
  WriteQueueFile();
  for (JobFile kind : {JobFile::Image, JobFile::Bin, JobFile::CDText}) {
    std::string from = JobFilePath(kind, unit, old, number);
    std::string to = JobFilePath(kind, unit, priority, number);
    // For job 12 going from priority 1 to 0, JobImage-P1J000012.cdi becomes
    // JobImage-P0J000012.cdi. Not every job has all three files, so a failed rename is passed
    // over.
    if (!from.empty() && from != to) rename(from.c_str(), to.c_str());
  }
  std::string image = JobFilePath(JobFile::Image, unit, priority, number);
  std::string bin = JobFilePath(JobFile::Bin, unit, priority, number);
  struct stat st;
  // An image with a BIN beside it is handed to the rewriter with the new paths, as the renames
  // above have just changed the file names.
  if (m_cueRewriter && stat(image.c_str(), &st) == 0 && stat(bin.c_str(), &st) == 0) {
    m_cueRewriter(image, bin, JobFilePath(JobFile::CDText, unit, priority, number));
  }
  return TRUE;
}

void CTransfer::MoveAuxiliaryFiles(DWORD number, int fromUnit, int toUnit) {
  for (JobFile kind : {JobFile::LabelPicture, JobFile::LabelPrint, JobFile::ProductKey}) {
    // The 1 only fills the parameter: the names of these three kinds do not contain the priority.
    std::string from = JobFilePath(kind, fromUnit, 1, number);
    std::string to = JobFilePath(kind, toUnit, 1, number);
    if (!from.empty() && !to.empty()) rename(from.c_str(), to.c_str());
  }
  std::string fromFolder = QueueFolder(fromUnit);
  std::string toFolder = QueueFolder(toUnit);
  if (fromFolder.empty() || toFolder.empty()) return;
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "JobAudio-J%06u-", static_cast<unsigned>(number));
  if (DIR* dir = opendir(fromFolder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Only the folder changes. The name keeps the job number and the track, so AudioFilePath
      // finds the file again once the job's unit is changed.
      if (name.rfind(prefix, 0) == 0) rename((fromFolder + name).c_str(), (toFolder + name).c_str());
    }
    closedir(dir);
  }
}

void CTransfer::MoveJobToDisk(DWORD number, int targetUnit) {
  std::lock_guard<std::recursive_mutex> guard(m_queueLock);
  QueuedJob* job = FindJob(number);
  // A target without a queue folder is refused before anything is touched.
  if (job == nullptr || QueueFolder(targetUnit).empty()) return;
  int unit = static_cast<int>(job->unit);
  DWORD priority = job->priority;
  SetCacheDiskState(targetUnit, 0, number);
  std::string image = JobFilePath(JobFile::Image, unit, priority, number);
  std::string movedImage = JobFilePath(JobFile::Image, targetUnit, priority, number);
  // The image goes first. If it cannot be renamed, which is also the case between two file
  // systems, the other files stay where they are and the job keeps its unit.
  if (rename(image.c_str(), movedImage.c_str()) != 0) return;
  std::string movedBin = JobFilePath(JobFile::Bin, targetUnit, priority, number);
  std::string movedText = JobFilePath(JobFile::CDText, targetUnit, priority, number);
  // A job without a BIN or CD text has nothing to rename here, so the results are not looked at.
  rename(JobFilePath(JobFile::Bin, unit, priority, number).c_str(), movedBin.c_str());
  rename(JobFilePath(JobFile::CDText, unit, priority, number).c_str(), movedText.c_str());
  if (m_cueRewriter) m_cueRewriter(movedImage, movedBin, movedText);
  MoveAuxiliaryFiles(number, unit, targetUnit);
  // The unit changes only after the files have moved, because every path of the job is built from
  // it. The queue file then records the new place.
  job->unit = static_cast<DWORD>(targetUnit);
  WriteQueueFile();
}

// ---- Cache disks and work folders -----------------------------------------------------

int CTransfer::PickCacheDisk() {
  int unit = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(m_cacheDiskLock);
    for (CacheDisk* disk = m_cacheDisks; disk != nullptr; disk = disk->link) {
      // Test and claim happen under one lock, so two callers cannot get the same disk. The list is
      // in unit order, so the lowest free member wins.
      if (disk->inArray && disk->inUse == 0) {
        disk->inUse = 1;
        disk->mastering = 0;
        unit = disk->unit;
        break;
      }
    }
  }
  // With no free member the main cache disk is used. It is not marked as taken, so several jobs
  // can share it.
  return unit >= 0 ? unit : static_cast<int>(m_config->GetValue(CFG_CACHE_DISK));
}

void CTransfer::ReleaseCacheDisk(int unit) {
  std::lock_guard<std::recursive_mutex> guard(m_cacheDiskLock);
  for (CacheDisk* disk = m_cacheDisks; disk != nullptr; disk = disk->link) {
    // Only array members are ever claimed by PickCacheDisk, so for a main disk outside the array
    // this does nothing.
    if (disk->unit == unit && disk->inArray) {
      disk->holdingJob = 0;
      disk->inUse = 0;
      disk->mastering = 0;
      break;
    }
  }
}

void CTransfer::SetDiskArray(DWORD members) {
  // The units are collected under the lock and their folders are made after it is released, so
  // file system calls do not block users of the disk list.
  std::vector<int> prepare;
  {
    std::lock_guard<std::recursive_mutex> guard(m_cacheDiskLock);
    for (CacheDisk* disk = m_cacheDisks; disk != nullptr; disk = disk->link) {
      // A new array starts with no bookings: the state of every disk is cleared, also of those
      // that stay members.
      disk->holdingJob = 0;
      disk->inUse = 0;
      disk->mastering = 0;
      disk->inArray = (members >> disk->unit) & 1u;
      if (disk->inArray) prepare.push_back(static_cast<int>(disk->unit));
    }
  }
  // Temp is not emptied here, unlike at start, since transfers may be under way in it.
  for (int unit : prepare) PrepareWorkFolders(unit, FALSE);
}

void CTransfer::SetCacheDiskState(int unit, int which, DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_cacheDiskLock);
  for (CacheDisk* disk = m_cacheDisks; disk != nullptr; disk = disk->link) {
    if (disk->unit != unit) continue;
    // The meaning of which: 0 sets the job held, 1 the mastering value, 2 the in-use mark, reduced
    // to 0 or 1. Another value changes nothing, and neither does an unknown unit.
    if (which == 0) disk->holdingJob = value;
    else if (which == 1) disk->mastering = value;
    else if (which == 2) disk->inUse = value != 0 ? 1 : 0;
    break;
  }
}

std::vector<CacheDisk> CTransfer::CacheDisks() {
  std::vector<CacheDisk> disks;
  std::lock_guard<std::recursive_mutex> guard(m_cacheDiskLock);
  for (CacheDisk* disk = m_cacheDisks; disk != nullptr; disk = disk->link) {
    disks.push_back(*disk);
    // The copies are used after the lock is released, so their links must not lead back into the
    // live list.
    disks.back().link = nullptr;
  }
  return disks;
}

std::string CTransfer::TempFolder(int unit) const {
  // An absent drive gives an empty path, which callers check for. Otherwise the path ends in a
  // slash, so a file name can be appended directly.
  std::string root = DriveRoot(unit);
  return root.empty() ? root : WithSlash(root) + "Tamix Work/Temp/";
}

std::string CTransfer::QueueFolder(int unit) const {
  std::string root = DriveRoot(unit);
  return root.empty() ? root : WithSlash(root) + "Tamix Work/Queue/";
}

BOOL CTransfer::PrepareWorkFolders(int unit, BOOL emptyTemp) {
  std::string root = DriveRoot(unit);
  if (root.empty()) return FALSE;
  std::string work = WithSlash(root) + "Tamix Work/";
  // The folders usually exist already, which makes mkdir fail; so its results are ignored and the
  // check at the end decides.
  mkdir(work.c_str(), 0755);
  std::string temp = work + "Temp/";
  mkdir(temp.c_str(), 0755);
  if (emptyTemp) {
    // Transfers that were under way are lost; sub-folders stay.
    if (DIR* dir = opendir(temp.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string path = temp + entry->d_name;
        struct stat st;
        // lstat looks at a link itself, so a link to a folder is removed and not taken for a
        // sub-folder. The entries "." and ".." are folders and so are passed over.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
      }
      closedir(dir);
    }
  }
  std::string queue = work + "Queue/";
  mkdir(queue.c_str(), 0755);
  return IsFolder(queue) ? TRUE : FALSE;
}

// The names tie files to their job: an image of job 42 with priority 1 is JobImage-P1J000042.cdi.
// Six digits are a minimum, so larger numbers just make the name longer. Label and key files leave
// out the priority, and ChangeJobPriority need not rename them.
std::string CTransfer::JobFilePath(JobFile kind, int unit, DWORD priority, DWORD number) const {
  std::string folder = QueueFolder(unit);
  if (folder.empty()) return folder;
  char name[64];
  unsigned p = static_cast<unsigned>(priority), n = static_cast<unsigned>(number);
  switch (kind) {
    case JobFile::Image: std::snprintf(name, sizeof name, "JobImage-P%uJ%06u.cdi", p, n); break;
    case JobFile::Bin: std::snprintf(name, sizeof name, "JobBin-P%uJ%06u.bin", p, n); break;
    case JobFile::CDText: std::snprintf(name, sizeof name, "JobCDText-P%uJ%06u.cdt", p, n); break;
    case JobFile::LabelPicture: std::snprintf(name, sizeof name, "JobLabel-J%06u.pic", n); break;
    case JobFile::LabelPrint: std::snprintf(name, sizeof name, "JobLabel-J%06u.prn", n); break;
    case JobFile::ProductKey: std::snprintf(name, sizeof name, "JobProdKey-J%06u.txt", n); break;
  }
  return folder + name;
}

std::string CTransfer::AudioFilePath(int unit, DWORD number, int track, const char* extension) const {
  std::string folder = QueueFolder(unit);
  if (folder.empty()) return folder;
  char name[64];
  // Job 42, track 3 and ".wav" give JobAudio-J000042-03.wav. RemoveJobFiles and MoveAuxiliaryFiles
  // build the same start of the name themselves, so a change of the format has to be made in all
  // three.
  std::snprintf(name, sizeof name, "JobAudio-J%06u-%02d%s", static_cast<unsigned>(number), track,
                extension != nullptr ? extension : "");
  return folder + name;
}

// ---- Label files of action-protocol jobs -----------------------------------------------

void CTransfer::PlaceActionLabelFiles(DWORD connection, const ActionJobExtras& extras, const QueuedJob& job) {
  // The client's files lie in Temp under the number of their connection; here they get their place
  // in the queue folder under the job number.
  int unit = static_cast<int>(job.unit);
  std::string temp = TempFolder(unit);
  if (temp.empty()) return;
  char name[64];
  unsigned c = static_cast<unsigned>(connection);
  if (extras.productKey) {
    std::snprintf(name, sizeof name, "TmpProdKey-J%06u.txt", c);
    rename((temp + name).c_str(), JobFilePath(JobFile::ProductKey, unit, job.priority, job.number).c_str());
  }
  DWORD printFlags = m_config->GetValue(CFG_PRINT_FLAGS);
  // Bit 0 of the print flags turns the rendering of labels on; bit 1, read further down, asks for
  // a default label on jobs that bring no picture.
  bool printing = (printFlags & 1u) != 0;
  std::string printFile = JobFilePath(JobFile::LabelPrint, unit, job.priority, job.number);
  if (extras.labelPicture) {
    std::snprintf(name, sizeof name, "TmpLabel-J%06u.pic", c);
    std::string picture = temp + name;
    if (GetPictureKind(picture.c_str()) == 2) {
      // Neither bitmap nor JPEG: a print file made by the client is used as
      // it is; anything else would be printed as garbage, so the job goes on
      // without a label.
      if (IsPrintFile(picture.c_str())) {
        // A finished print file is taken over whether or not rendering is turned on.
        rename(picture.c_str(), printFile.c_str());
      } else {
        unlink(picture.c_str());
        m_config->AddLogEntry(FormatServerString(241, static_cast<int>(job.number)).c_str(), LogWarning, job.user,
                              job.address);
      }
    } else {
      if (printing && m_labelRenderer) m_labelRenderer(printFile, picture, job, false);
      // The picture goes even when nothing was rendered from it, so the renderer must be done with
      // the file when it returns.
      unlink(picture.c_str());
    }
    // A job that came with a picture never gets the default label, even if its picture was
    // dropped.
    return;
  }
  bool defaultLabel = (printFlags & 2u) != 0;
  // Stays empty when no default label is wanted, no image is set, or the image is not a regular
  // file. The renderer is called all the same and has to cope with an empty path.
  std::string background;
  if (defaultLabel) {
    std::string image = static_cast<const char*>(m_config->GetBackgroundImage());
    if (!image.empty()) {
      std::string path = m_config->BackgroundsFolder() + "/" + image;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) background = path;
    }
  }
  if (printing && m_labelRenderer) m_labelRenderer(printFile, background, job, defaultLabel);
}

// ---- The <job> element ------------------------------------------------------------------

namespace {

// XML escaping for one text of a row; line breaks and tabs become character
// references, so a name can never split or forge a line of the queue file.
std::string RowText(const char* text) { return XmlEscape(text != nullptr ? text : ""); }

}  // namespace

// Writes one job as a <job> element. The page form turns date and speed into readable text; the
// other form keeps them as plain numbers that can be read back.
void FormatJobRow(const QueuedJob& job, int row, CString& output, bool pageForm) {
  char date[64];
  if (pageForm) {
    time_t t = static_cast<time_t>(job.date);
    struct tm local {};
    // localtime_r fills the caller's own struct, so threads formatting rows at the same time do
    // not share a buffer. Its months count from 0 and its years from 1900, hence the additions
    // below.
    localtime_r(&t, &local);
    std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min);
  } else {
    std::snprintf(date, sizeof date, "%ld", static_cast<long>(static_cast<LONG>(job.date)));
  }
  std::string speed;
  // In page form the speeds 0, 255 and 3 are shown through server strings, and any other as a
  // factor: 48 becomes "48X".
  if (!pageForm) speed = std::to_string(job.speed);
  else if (job.speed == 0) speed = ServerString(152);
  else if (job.speed == 255) speed = ServerString(162);
  else if (job.speed == 3) speed = std::string(ServerString(151)) + "X";
  else speed = std::to_string(job.speed) + "X";
  char name[sizeof job.name + 1];
  // RowText reads up to the end of the string, so the job's texts are first copied with a limit
  // one below the size of their fields.
  CopyTextCut(name, sizeof name, job.name, sizeof job.name - 1);
  char user[sizeof job.user + 1];
  CopyTextCut(user, sizeof user, job.user, sizeof job.user - 1);
  char address[sizeof job.address + 1];
  CopyTextCut(address, sizeof address, job.address, sizeof job.address - 1);

  std::string text;
  // Puts the value in as it is. Texts that may hold markup or line breaks must go through RowText
  // first; numbers and the fixed names need not.
  auto field = [&text](const char* tag, const std::string& value) {
    text += "     <";
    text += tag;
    text += ">";
    text += value;
    text += "</";
    text += tag;
    text += ">\r\n";
  };
  text += "   <job>\r\n";
  field("row", std::to_string(row));
  field("id", std::to_string(job.number));
  field("user", RowText(user));
  field("ip", RowText(address));
  field("priority", std::to_string(job.priority));
  field("date", date);
  field("support", MediumKindText(job.mediumKind));
  field("type", DiscTypeText(job.discType));
  field("copies", std::to_string(job.copies));
  // Printed as a signed number, so a flag word with its top bit set appears negative; a reader has
  // to convert it back to unsigned.
  field("flag", std::to_string(static_cast<LONG>(job.flag)));
  field("flag2", std::to_string(job.flag2));
  field("unit", std::to_string(job.unit));
  field("alreadycopied", std::to_string(job.copiesMade));
  field("speed", RowText(speed.c_str()));
  field("label", RowText(name));
  field("status", RowText(JobStatusText(job.status)));
  field("size", std::to_string(job.size));
  field("sizepic", std::to_string(job.labelSize));
  field("index", std::to_string(job.copiesInProgress));
  field("fail", std::to_string(job.failures));
  field("checked", "0");
  // No line break follows the closing tag, so whoever joins several rows has to add it.
  text += "   </job>";
  output = text.c_str();
}

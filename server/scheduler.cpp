// The scheduler of CMaster: its thread, which every few seconds (or at once
// when woken) hands the next writable job to a cluster of idle writers of
// one model, and the marks that keep writers without a usable disc out of
// its choice until their discs change.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access.h"
#include "config.h"
#include "core/toc.h"
#include "devices/device_mgr.h"
#include "job_write.h"
#include "jobqueue.h"
#include "master.h"
#include "server_threads.h"
#include "server_strings.h"
#include "weblog.h"

namespace {
// Runs the thread that matches queued jobs with idle writers. Each cycle first looks again into
// writers marked as having no usable disc, then goes through the queue under its lock and starts
// at most one job, on a mask of writers of one model. The Mark methods set the marks that
// SelectWriterCluster avoids, and CheckWritersWithoutDisc lifts them when the disc changes.
// m_writerListLock guards the writer rows; m_runLock guards the wake flag, the abort events and
// the thread count, which Stop waits to see at zero.
constexpr DWORD kSchedulerIntervalMs = 3000;
}  // namespace

// The text is only ever compared for equality. Two discs alike in state, type, erasability,
// capacity and end give the same text and pass for one disc.
std::string DiscIdentity(const CCdxMedium& disc, const CCdxTOC& toc) {
  // Without a session the table of contents is not asked for its size and the end counts as 0.
  const DWORD end = toc.SessionTot() > 0 ? toc.TOCSize(nullptr) : 0;
  char text[96];
  std::snprintf(text, sizeof text, "%ld %lx %d %lu %lu", static_cast<long>(disc.GetState()),
                static_cast<unsigned long>(disc.GetMediumType()), disc.IsErasable() ? 1 : 0,
                static_cast<unsigned long>(toc.m_capacity), static_cast<unsigned long>(end));
  return text;
}

// ---- Threads ------------------------------------------------------------------------------

bool CMaster::Start() {
  if (m_stopEvent == nullptr || m_stopping) return false;
  {
    // Counted before the thread exists, so that Stop cannot find zero while it is starting. If
    // creation fails, ThreadEnded takes the count back.
    std::lock_guard<std::mutex> guard(m_runLock);
    ++m_running;
  }
  HANDLE thread = CreateThread(nullptr, 0, SchedulerThread, this, 0, nullptr);
  if (thread == nullptr) {
    ThreadEnded();
    return false;
  }
  m_threads->Add(thread, [this] { RequestStop(); });
  m_config->AddLogEntry(ServerString(101), LogInformation, ServerString(IDS_SYSTEM_USER), "");
  return true;
}

void CMaster::Wake() {
  std::lock_guard<std::mutex> guard(m_runLock);
  // The flag outlasts the notification: a wake that comes during a cycle is found by the wait that
  // follows, which then ends at once.
  m_wake = true;
  m_runChanged.notify_all();
}

void CMaster::RequestStop() {
  std::lock_guard<std::mutex> guard(m_runLock);
  m_stopping = true;
  if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
  // SchedulerCycle adds abort events under this same lock after checking m_stopping, so a job
  // being started either sees the stop or has its event set here.
  for (HANDLE abort : m_abortEvents) SetEvent(abort);
  m_runChanged.notify_all();
}

// Must not be called from a thread that is itself counted in m_running, as it would wait for its
// own end.
void CMaster::Stop() {
  RequestStop();
  std::unique_lock<std::mutex> guard(m_runLock);
  m_runChanged.wait(guard, [this] { return m_running == 0; });
}

void CMaster::ThreadEnded() {
  std::lock_guard<std::mutex> guard(m_runLock);
  --m_running;
  // Notified with the lock held, so a waiter in Stop cannot go on while the condition variable is
  // still in use here.
  m_runChanged.notify_all();
}

DWORD WINAPI CMaster::SchedulerThread(LPVOID parameter) {
  auto* master = static_cast<CMaster*>(parameter);
  for (;;) {
    {
      // The lock is let go before the cycle, which takes m_runLock itself; this mutex is not
      // recursive.
      std::unique_lock<std::mutex> guard(master->m_runLock);
      if (master->m_stopping) break;
    }
    master->SchedulerCycle();
    // The pause between cycles ends at once when the server stops.
    std::unique_lock<std::mutex> guard(master->m_runLock);
    master->m_runChanged.wait_for(guard, std::chrono::milliseconds(kSchedulerIntervalMs),
                                  [master] { return master->m_stopping.load() || master->m_wake; });
    // Several wakes during one pause or cycle merge into a single extra cycle.
    master->m_wake = false;
    if (master->m_stopping) break;
  }
  // The last use of the object: once the count is zero, Stop may return to its caller.
  master->ThreadEnded();
  return 0;
}

// ---- Scheduler cycle -----------------------------------------------------------------------

void CMaster::CheckWritersWithoutDisc() {
  if (!m_deviceMgr) return;
  struct Look {
    int row;
    CCdxDeviceInfo info;
    std::string refusedDisc;  // empty: the writer waits for any disc
  };
  // Copies of the rows of interest, so that slow drives are asked without holding the writer list
  // lock.
  std::vector<Look> marked;
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
    // Writers are handled as bits of a 32-bit mask, so only the first 32 rows take part.
    for (size_t i = 0; i < m_writers.size() && i < 32; ++i) {
      const WriterEntry& w = m_writers[i];
      if ((w.noDisc || w.refusedKinds != 0) && w.currentJob == 0 && w.imageTarget.empty()) {
        marked.push_back(Look{static_cast<int>(i), w.info, w.refusedKinds != 0 ? w.refusedDisc : std::string()});
      }
    }
  }
  // Only the scheduler hands idle writers to jobs, so a writer looked into
  // here stays idle until the cycle that follows.
  for (const Look& look : marked) {
    CArray<DWORD, DWORD> one;
    one.Add(look.info.m_Index);
    CCdxCDChangerRange range;
    DWORD blocks = look.info.m_BlocksMax != 0 ? look.info.m_BlocksMax : kBlockLimit;
    CCdxCDWriter* writer = m_deviceMgr->CDWriterOpen(one, 1, 1, blocks, range, m_log.get(), nullptr);
    // A writer that cannot be opened keeps its mark and is tried again in the next cycle.
    if (writer == nullptr) continue;
    CCdxMedium medium;
    medium.SetIndex(0, FALSE);
    BOOL present = FALSE;
    BOOL ready = writer->WaitReady(0, &medium, FALSE, &present);
    // A refused disc that is still there is told from another one by what
    // it holds (a drive does not tell a changed disc on every request).
    bool changed = false;
    if (ready && !look.refusedDisc.empty()) {
      CCdxTOC toc;
      // A disc that cannot be mounted and read counts as not ready, which below turns the refusal
      // into a plain wait for a disc.
      if (!MountForLook(*writer, medium, toc)) ready = FALSE;
      else changed = DiscIdentity(medium, toc) != look.refusedDisc;
    }
    // Closed here once, ahead of all the ways out of the loop body that follow.
    m_deviceMgr->CDWriterClose(writer, m_log.get());
    if (!look.refusedDisc.empty()) {
      // The refused disc was taken out: the writer waits for any disc; or
      // another disc is in it: it takes jobs again.
      if (ready && !changed) continue;
      std::string name;
      {
        std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
        WriterEntry& w = m_writers[static_cast<size_t>(look.row)];
        w.refusedKinds = 0;
        w.refusedDisc.clear();
        // A changed disc implies ready, so noDisc is false whenever the line about another disc is
        // logged; a disc taken out sets it without a log entry.
        w.noDisc = !ready;
        name = w.name;
      }
      if (changed) {
        m_config->AddLogEntry(FormatServerString(IDS_WRITER_OTHER_DISC, look.row + 1, name.c_str()).c_str(),
                              LogInformation, ServerString(IDS_SYSTEM_USER), "");
      }
      continue;
    }
    if (!ready) continue;
    // The name is copied under the lock and logged after it, so the list is not held during
    // logging.
    std::string name;
    {
      std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
      WriterEntry& w = m_writers[static_cast<size_t>(look.row)];
      w.noDisc = false;
      name = w.name;
    }
    m_config->AddLogEntry(FormatServerString(IDS_WRITER_DISC_BACK, look.row + 1, name.c_str()).c_str(), LogInformation,
                          ServerString(IDS_SYSTEM_USER), "");
  }
}

bool CMaster::MountForLook(CCdxCDWriter& writer, CCdxMedium& disc, CCdxTOC& toc) {
  std::lock_guard<std::mutex> guard(m_mediumLock);
  // Any value but 1 gives up before the disc is touched; the caller then treats the writer as not
  // ready.
  if (WriterAccess() != 1) return false;
  // The caller's object was already filled by WaitReady, so it is reset before the mount.
  disc = CCdxMedium();
  disc.SetIndex(0, FALSE);
  const bool read = writer.MediumMount(disc, 0) && writer.TOCRead(toc, 0);
  // Reached whether or not the mount and the read succeeded; the result was saved beforehand.
  writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  return read;
}

void CMaster::MarkWritersWithoutDisc(DWORD mask, const QueuedJob& job) {
  std::vector<std::pair<int, std::string>> marked;
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
    for (size_t i = 0; i < m_writers.size() && i < 32; ++i) {
      WriterEntry& w = m_writers[i];
      // Bit i stands for row i: mask 5 marks rows 0 and 2, logged as writers 1 and 3. A writer
      // already marked is skipped and so not logged twice.
      if (((mask >> i) & 1u) == 0 || w.noDisc) continue;
      w.noDisc = true;
      marked.emplace_back(static_cast<int>(i), w.name);
    }
  }
  for (const auto& [row, name] : marked) {
    m_config->AddLogEntry(FormatServerString(IDS_WRITER_NO_DISC, row + 1, name.c_str()).c_str(), LogWarning, job.user,
                          job.address);
  }
  // Woken only for new marks, so that other writers can be tried without waiting out the pause.
  if (!marked.empty()) Wake();
}

void CMaster::MarkWritersEjected(DWORD mask) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  for (size_t i = 0; i < m_writers.size() && i < 32; ++i) {
    WriterEntry& w = m_writers[i];
    // Writers with an image target or a changer keep their marks as they are. For the rest an
    // earlier refusal is dropped too, since the disc it was about is out.
    if (((mask >> i) & 1u) == 0 || !w.imageTarget.empty() || w.info.HasChanger()) continue;
    w.noDisc = true;
    w.refusedKinds = 0;
    w.refusedDisc.clear();
  }
}

void CMaster::MarkRefusedDiscs(const WriterTask& task, const std::vector<int>& rows, const QueuedJob& job) {
  // The same bits as in SelectWriterCluster: 2 for jobs of mediumKind 1, 1 for the others.
  const DWORD kind = job.mediumKind == 1 ? 2u : 1u;
  struct Named {
    int row;
    std::string name;
    UINT why;
  };
  std::vector<Named> named;
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
    for (size_t k = 0; k < rows.size() && k < task.refusedDiscs.size() && k < 32; ++k) {
      // Bit k is a position within the task, not a writer row. With rows {2, 5} and refusedUnits
      // 2, the writer at row 5 is meant.
      if (((task.refusedUnits >> k) & 1u) == 0) continue;
      WriterEntry& w = m_writers[static_cast<size_t>(rows[k])];
      // Each disc is named once for each kind of job it cannot take.
      if (w.refusedDisc != task.refusedDiscs[k]) {
        // The kinds noted so far belonged to a different disc, so they start again from none.
        w.refusedDisc = task.refusedDiscs[k];
        w.refusedKinds = 0;
      }
      // A refused disc is a disc that is present, so the two marks do not stand together.
      w.noDisc = false;
      if ((w.refusedKinds & kind) != 0) continue;
      w.refusedKinds |= kind;
      named.push_back(Named{rows[k], w.name, task.refusedWhy[k]});
    }
  }
  for (const Named& n : named) {
    m_config->AddLogEntry(FormatServerString(IDS_WRITER_DISC_REFUSED, n.row + 1, n.name.c_str(),
                                             static_cast<int>(job.number), ServerString(n.why))
                              .c_str(),
                          LogWarning, job.user, job.address);
  }
  if (!named.empty()) Wake();
}

void CMaster::SchedulerCycle() {
  // Writers that had no disc are looked into first, outside the queue lock:
  // a drive may take a moment to answer.
  CheckWritersWithoutDisc();
  // Held to the end of the cycle, so the job chosen and its counts stay put until its thread is
  // started or the changes are undone.
  std::lock_guard<std::recursive_mutex> queue(m_transfer->QueueLock());
  if (m_config->GetValue(CFG_ENABLE_MASTERING) == 0 || m_stopping) return;
  if (m_transfer->GetQueueHead() == nullptr) {
    m_state = MasterIdle;
    return;
  }
  m_state = MasterJobsQueued;
  // The first pass takes only jobs of priority 0, the second takes jobs of every priority.
  for (int pass = 0; pass < 2; ++pass) {
    // Zero means nothing visited yet, and as currentJob it means an idle writer, so a job's number
    // has to be above zero.
    DWORD last = 0;
    for (;;) {
      // The first job in queue order with a number above the last visited.
      QueuedJob* job = nullptr;
      for (QueuedJob* j = m_transfer->GetQueueHead(); j != nullptr; j = j->link) {
        if (j->number > last && (pass == 1 || j->priority == 0)) {
          job = j;
          break;
        }
      }
      if (job == nullptr) break;
      last = job->number;
      // Enough copies are made or under way: 5 wanted, 2 made and 3 in progress skips the job. The
      // max keeps a negative count from turning into a huge DWORD.
      if (job->copies <= job->copiesMade + static_cast<DWORD>(std::max<LONG>(job->copiesInProgress, 0))) continue;
      if (job->deletePending) continue;
      // The owner's copies being written and its class.
      LONG ownerCopies = 0;
      // Jobs belong together by user name; a job without one is matched by address, and only with
      // others that have no name either.
      for (QueuedJob* j = m_transfer->GetQueueHead(); j != nullptr; j = j->link) {
        bool same = job->user[0] != '\0' ? std::strcmp(j->user, job->user) == 0
                                         : j->user[0] == '\0' && std::strcmp(j->address, job->address) == 0;
        if (same) ownerCopies += j->copiesInProgress;
      }
      DWORD ownerClass = job->user[0] != '\0' ? m_config->ClassOfUser(job->user) : m_config->ClassOfHost(job->address);
      int enabled = 0, idle = 0;
      {
        std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
        for (const WriterEntry& w : m_writers) {
          if (w.enabled == 0) continue;
          ++enabled;
          if (w.currentJob == 0) ++idle;
        }
      }
      if (enabled == 0) m_state = MasterNoWriter;
      LONG wanted = idle;
      DWORD limit = m_config->GetValue(ownerClass == AccessUser ? CFG_USER_MAX_RECORDERS : CFG_SUPER_MAX_RECORDERS);
      // A limit of 0 means no cap. With a limit of 4, 3 copies of the owner in progress and 5 idle
      // writers, one more writer may be used.
      if (limit != 0) {
        if (ownerCopies >= static_cast<LONG>(limit)) continue;
        wanted = std::min<LONG>(wanted, static_cast<LONG>(limit) - ownerCopies);
      }
      wanted = std::min<LONG>(wanted, static_cast<LONG>(job->copies) - job->copiesInProgress -
                                          static_cast<LONG>(job->copiesMade));
      int emptyWriter = -1;
      // With nothing wanted the selection is skipped and emptyWriter stays -1, so the job shows no
      // error while it waits for a writer.
      DWORD mask = wanted > 0 ? SelectWriterCluster(static_cast<DWORD>(wanted), *job, &emptyWriter) : 0;
      if (mask == 0) {
        // Only writers without a disc would take the job: it waits for a
        // disc in the first of them.
        if (emptyWriter >= 0 && job->copiesInProgress <= 0) {
          // The writer's number, counted from 1, replaces bits 16 to 23 of -33: for row 2,
          // 0xFFFFFFDF becomes 0xFF03FFDF.
          job->lastError = static_cast<LONG>((static_cast<DWORD>(-33) & 0xFF00FFFFu) |
                                             ((static_cast<DWORD>(emptyWriter + 1) & 0xFFu) << 16));
          m_state = MasterWaitingForBlank;
        } else {
          job->lastError = 0;
        }
        // A job that cannot start does not hold up the ones after it.
        continue;
      }
      // Start the job on the writers of the mask.
      auto* task = new WriterTask;
      task->master = this;
      task->writerMask = mask;
      task->job = job;
      // Manual reset: once set, the event stays set for every later look at it.
      task->abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      // May be fewer than wanted; the job's remaining copies are left for later cycles.
      int n = CountWriters(mask);
      LONG oldInProgress = job->copiesInProgress;
      DWORD oldStatus = job->status;
      {
        // The writers are taken before the thread exists; if it cannot be started, the same bits
        // are set back to idle below.
        std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
        for (size_t i = 0; i < m_writers.size(); ++i) {
          if ((mask >> i) & 1u) m_writers[i].currentJob = job->number;
        }
      }
      job->status = m_config->GetValue(CFG_TEST_MODE) != 0 ? JobTesting : JobRecording;
      job->copiesInProgress += n;
      bool started = false;
      {
        std::lock_guard<std::mutex> guard(m_runLock);
        if (!m_stopping && task->abort != nullptr) {
          ++m_running;
          m_abortEvents.push_back(task->abort);
          started = true;
        }
      }
      HANDLE thread = started ? CreateThread(nullptr, 0, WriterThread, task, 0, nullptr) : nullptr;
      if (thread == nullptr) {
        // The count and the abort event are withdrawn only if they were added. The event leaves
        // the list before its handle is closed, so RequestStop cannot set a closed one.
        if (started) {
          std::lock_guard<std::mutex> guard(m_runLock);
          m_abortEvents.erase(std::remove(m_abortEvents.begin(), m_abortEvents.end(), task->abort),
                              m_abortEvents.end());
          --m_running;
          m_runChanged.notify_all();
        }
        job->status = oldStatus;
        job->copiesInProgress = oldInProgress;
        std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
        for (size_t i = 0; i < m_writers.size(); ++i) {
          if ((mask >> i) & 1u) m_writers[i].currentJob = 0;
        }
        if (task->abort != nullptr) CloseHandle(task->abort);
        delete task;
        return;
      }
      SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
      m_threads->Add(thread, [this] { RequestStop(); });
      // One start per cycle; further jobs wait for the next one.
      return;
    }
  }
}

DWORD CMaster::SelectWriterCluster(DWORD wanted, const QueuedJob& job, int* emptyWriter) {
  struct Group {
    std::string model;
    bool cd = false, dvd = false;
    DWORD mask = 0;
    DWORD count = 0;
    int empty = -1;  // first writer of the model that holds no disc
  };
  if (emptyWriter != nullptr) *emptyWriter = -1;
  std::vector<Group> groups;
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
    for (size_t i = 0; i < m_writers.size() && i < 32; ++i) {
      const WriterEntry& w = m_writers[i];
      if (w.currentJob != 0 || w.enabled == 0) continue;
      std::string model = std::string(w.info.m_Vendor) + " " + w.info.m_Product;
      auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.model == model; });
      if (found == groups.end()) {
        // What a model can write is taken from its first idle writer and holds for the whole
        // group.
        groups.push_back(Group{model, w.info.Writer(4) != FALSE, w.info.Writer(3) != FALSE, 0, 0, -1});
        found = groups.end() - 1;
      }
      // A writer without a disc, or with one that cannot take jobs of this
      // kind, would hold the job back: the others of the model take it.
      if (w.noDisc || (w.refusedKinds & (job.mediumKind == 1 ? 2u : 1u)) != 0) {
        // Remembers the first such row, so the waiting job can name a writer in its error.
        if (found->empty < 0) found->empty = static_cast<int>(i);
        continue;
      }
      // Takes the lowest rows first: two wanted from rows 0, 3 and 4 of one model gives mask 9.
      if (found->count < wanted) {
        found->mask |= 1u << i;
        ++found->count;
      }
    }
  }
  bool dvdJob = job.mediumKind == 1;
  // Models that write only this kind of medium go first, which keeps those that write both free
  // for other jobs.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Group& g : groups) {
      bool fits = dvdJob ? g.dvd : g.cd;
      bool other = dvdJob ? g.cd : g.dvd;
      if (!fits || (pass == 0 && other)) continue;
      // The first fitting model with a free writer wins, even when it has fewer than wanted and a
      // later one has more.
      if (g.mask != 0) return g.mask;
      // May be set even though a later model is then returned, so it has meaning only with a
      // result of 0.
      if (emptyWriter != nullptr && *emptyWriter < 0) *emptyWriter = g.empty;
    }
  }
  return 0;
}

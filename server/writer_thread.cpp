// The writer thread of CMaster: it runs one job's write on the cluster the
// scheduler gave it, then books the end of the write under the queue lock:
// the copies made and the writers' failures counted, the job finished, put
// back in the queue or left waiting for a disc, the writers' statistics
// kept. The mounts and releases of every writer thread go one at a time
// through MediumAccess.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access.h"
#include "config.h"
#include "devices/device_mgr.h"
#include "job_write.h"
#include "jobqueue.h"
#include "master.h"
#include "server_strings.h"
#include "weblog.h"

// What a writer thread does once its write has ended, under the queue lock:
// the writers' speed and progress cleared, the copies and failures counted,
// then the job finished (deleted from the queue, its end logged once it has
// left jobs.xml), put back for more copies, or left waiting for a disc; the
// statistics of the writers that wrote, and the writers set free.
struct JobEnd {
  JobEnd(CMaster& owner, WriterTask& writerTask) : master(owner), task(writerTask), job(*writerTask.job) {}

  CMaster& master;
  WriterTask& task;
  QueuedJob& job;
  // What the write reports.
  LONG result = WriteOk;
  bool verifyFailure = false;
  DWORD elapsed = 0;
  DWORD completed = 0;     // units whose copy is complete, in writer order
  DWORD writtenUnits = 0;  // units that wrote a disc
  DWORD readyUnits = 0;    // units that held a disc
  bool noBlank = false;
  // The task's writers.
  int n = 0;
  std::vector<int> rows;
  DWORD number = 0;
  int failed = 0;
  // The job leaves the queue, and what is logged once it has.
  bool finished = false;
  std::function<void()> endMessage;

  void Book();
  void PutBack();
  void LogResult();
  void CountWriterFailures();
  void BookCopies();
  void WaitForDisc();
  void BookStatistics(LONG mediumKind);
  void ReleaseWriters();
};

// ---- Writer thread ---------------------------------------------------------------------------

DWORD WINAPI CMaster::WriterThread(LPVOID parameter) {
  std::unique_ptr<WriterTask> task(static_cast<WriterTask*>(parameter));
  CMaster* master = task->master;
  master->RunWriter(*task);
  {
    std::lock_guard<std::mutex> guard(master->m_runLock);
    auto& events = master->m_abortEvents;
    events.erase(std::remove(events.begin(), events.end(), task->abort), events.end());
  }
  CloseHandle(task->abort);
  master->ThreadEnded();
  return 0;
}

void CMaster::LogJob(const QueuedJob& job, DWORD type, UINT id, ...) {
  va_list args;
  va_start(args, id);
  char text[512];
  std::vsnprintf(text, sizeof text, ServerString(id), args);
  va_end(args);
  m_config->AddLogEntry(text, type, job.user, job.address);
}

DWORD CMaster::WriteSpeed(QueuedJob& job) {
  // A class that may not choose speeds writes at the settings'.
  if (m_config->GetValue(CFG_IDENTIFICATION) == 1 && job.speed > 0) {
    DWORD ownerClass = job.user[0] != '\0' ? m_config->ClassOfUser(job.user) : m_config->ClassOfHost(job.address);
    if (m_config->GetValue(ownerClass == AccessUser ? CFG_USER_SPEED_ACCEPT : CFG_SUPER_SPEED_ACCEPT) == 0) {
      job.speed = 0;
    }
  }
  DWORD speed = job.speed;
  if (speed == 0) {
    speed = job.mediumKind == 1        ? m_config->GetValue(CFG_DVD_SPEED)
            : job.discType == DiscCdDa ? m_config->GetValue(CFG_AUDIO_SPEED)
                                       : m_config->GetValue(CFG_DATA_SPEED);
  }
  if (speed == 0) speed = 1000;
  return speed;
}

void CMaster::RunWriter(WriterTask& task) {
  const DWORD speed = WriteSpeed(*task.job);
  JobEnd end(*this, task);
  end.result = WriteJob(task, end.elapsed, speed, end.completed, end.noBlank, end.writtenUnits, end.readyUnits);
  end.verifyFailure = end.result == WriteVerifyFailed;
  if (end.verifyFailure) end.result = WriteFailed;
  std::lock_guard<std::recursive_mutex> queue(m_transfer->QueueLock());
  end.Book();
}

// ---- The end of a write ------------------------------------------------------------------------

void JobEnd::Book() {
  n = master.CountWriters(task.writerMask);
  for (int i = 0; i < 32; ++i) {
    if ((task.writerMask >> i) & 1u) rows.push_back(i);
  }
  for (int row : rows) {
    master.SetWriterValueOf(6, row, 0);
    master.SetWriterValueOf(5, row, 0);
  }
  master.m_transfer->SetCacheDiskState(static_cast<int>(job.unit), 1, 0);
  if (result == kWriteAborted) {
    PutBack();
    ReleaseWriters();
    return;
  }
  for (int unit = 0; unit < n; ++unit) failed += ((completed >> unit) & 1u) == 0 ? 1 : 0;
  number = job.number;
  if (n - failed > 0 || result != WriteOk) {
    LogResult();
    CountWriterFailures();
    BookCopies();
  }
  if (!finished && (result == WriteNoBlank || result == WriteNotReady || noBlank)) {
    WaitForDisc();
  } else if (!finished) {
    job.lastError = 0;
  }
  if (!finished && job.copiesInProgress <= 0) {
    job.copiesInProgress = 0;
    job.status = JobQueued;
  }
  // The end of the job is on the disk before anything else happens: the
  // writers stay held (the scheduler waits on the queue lock) until it is.
  const LONG mediumKind = job.mediumKind;  // the job is gone once deleted
  if (finished) {
    master.m_transfer->DeleteJob(number, TRUE, result);
    if (endMessage) endMessage();
  }
  BookStatistics(mediumKind);
  ReleaseWriters();
}

// The server stops: the job goes back to the queue as it was.
void JobEnd::PutBack() {
  job.copiesInProgress -= n;
  if (job.copiesInProgress <= 0) {
    job.copiesInProgress = 0;
    job.status = JobQueued;
  }
  master.m_transfer->WriteQueueFile();
}

// The message of the write's result, and the wait for a disc it ends.
void JobEnd::LogResult() {
  static const UINT kMessages[] = {0, 92, 93, 94, 95, 96, 97, 98, 99, 99, 154, 173, 186, 0};
  bool waiting = (static_cast<DWORD>(job.lastError) | 0x00FF0000u) == (static_cast<DWORD>(-33) | 0x00FF0000u);
  UINT message = result < 0 && result >= -13 ? kMessages[-result] : (result != 0 ? 99 : 0);
  if (verifyFailure) message = 173;
  // A file the job names that is gone is named when the job ends (below).
  if (!task.missingSource.empty()) message = 0;
  if (result == WriteNotReady) {
    if (!waiting) master.LogJob(job, LogWarning, 154, static_cast<int>(number));
  } else if (message != 0) {
    master.LogJob(job, LogError, message, static_cast<int>(number));
    if (waiting) master.LogJob(job, LogWarning, 154, static_cast<int>(number));
  }
}

// A writer whose copy is complete starts its count of failed writes again;
// one that failed counts a failed disc, and is disabled after as many
// failures in a row as the settings allow.
void JobEnd::CountWriterFailures() {
  for (int unit = 0; unit < n; ++unit) {
    int row = rows[static_cast<size_t>(unit)];
    std::lock_guard<std::recursive_mutex> guard(master.m_writerListLock);
    WriterEntry& w = master.m_writers[static_cast<size_t>(row)];
    if ((completed >> unit) & 1u) {
      w.failureCount = 0;
    } else if (result == WriteFailed && !job.deletePending) {
      master.SetWriterValueOf(8, row, 1);
      ++w.failureCount;
      DWORD limit = master.m_config->GetValue(CFG_MAX_FAIL_PER_RECORDER);
      if (limit != 0 && w.failureCount >= limit) {
        master.SetWriterValueOf(0, row, 0);
        master.m_config->AddLogEntry(FormatServerString(91, row).c_str(), LogError, job.user, job.address);
      }
    }
  }
}

// The copies made (those counted as their discs ended are not counted
// again), and whether the job ends: deleted, too large, its named file gone,
// failed too often, or all its copies made; otherwise it stays queued for
// the copies still to make.
void JobEnd::BookCopies() {
  job.copiesMade += static_cast<DWORD>(n - failed) - task.recordedCopies;
  job.copiesInProgress -= n;
  if (result == WriteFailed && failed == n) ++job.failures;
  DWORD maxFail = master.m_config->GetValue(CFG_MAX_FAIL_PER_JOB);
  // A job that ends is logged once it has left jobs.xml (see Book), so that
  // no job logged as done is found queued after a crash.
  const QueuedJob ended = job;
  CMaster* const owner = &master;
  const DWORD jobNumber = number;
  if ((result == WriteFailed || result == WriteDeleted) && job.deletePending) {
    if (job.copiesInProgress == 0) {
      endMessage = [owner, ended, jobNumber] {
        owner->LogJob(ended, LogInformation, 107, static_cast<int>(jobNumber));
      };
      finished = true;
    }
  } else if (result == WriteTooLarge) {
    endMessage = [owner, ended, jobNumber] { owner->LogJob(ended, LogError, 88, static_cast<int>(jobNumber)); };
    finished = true;
  } else if (!task.missingSource.empty()) {
    // The job cannot be written again: it fails with the file's name.
    const std::string gone = task.missingSource;
    if (job.copiesInProgress == 0) {
      endMessage = [owner, ended, jobNumber, gone] {
        owner->LogJob(ended, LogError, IDS_JOB_SOURCE_GONE, static_cast<int>(jobNumber), gone.c_str());
        owner->LogJob(ended, LogError, 88, static_cast<int>(jobNumber));
      };
      finished = true;
    }
  } else if (result == WriteFailed && maxFail != 0 && static_cast<DWORD>(job.failures) >= maxFail) {
    if (job.copiesInProgress == 0) {
      endMessage = [owner, ended, jobNumber] { owner->LogJob(ended, LogError, 88, static_cast<int>(jobNumber)); };
      finished = true;
    }
  } else if (job.copiesMade >= job.copies) {
    endMessage = [owner, ended, jobNumber] {
      if (ended.copiesMade == 1) owner->LogJob(ended, LogInformation, 89, static_cast<int>(jobNumber));
      else
        owner->LogJob(ended, LogInformation, 90, static_cast<int>(jobNumber), static_cast<int>(ended.copiesMade),
                      static_cast<int>(ended.copies));
    };
    finished = true;
  } else {
    master.m_transfer->WriteQueueFile();
    if (n - failed > 0) {
      master.LogJob(job, LogInformation, 90, static_cast<int>(number), static_cast<int>(job.copiesMade),
                    static_cast<int>(job.copies));
    }
    if (job.copiesInProgress == 0) job.status = JobQueued;
  }
}

// No blank disc: a job to be deleted ends; an autoloader without blanks
// stops the processing until the operator fills it; otherwise the job waits
// for a disc in the first writer that had none, and the writers without a
// disc, or with one that cannot take the job, are passed over from now on.
void JobEnd::WaitForDisc() {
  if (job.deletePending && job.copiesInProgress == 0) {
    const QueuedJob ended = job;
    CMaster* const owner = &master;
    const DWORD jobNumber = number;
    endMessage = [owner, ended, jobNumber] { owner->LogJob(ended, LogInformation, 107, static_cast<int>(jobNumber)); };
    finished = true;
    result = kJobDeletedResult;
    return;
  }
  bool loader = false;
  for (int row : rows) loader = loader || master.GetWriterInfo(row).HasChanger();
  if (loader) {
    job.lastError = 0;
    if (noBlank) master.m_config->SetValue(CFG_ENABLE_MASTERING, 0);
  } else {
    // The last writer when all had a disc.
    int waiting = n - 1;
    for (int unit = 0; unit < n; ++unit) {
      if (((readyUnits >> unit) & 1u) == 0) {
        waiting = unit;
        break;
      }
    }
    DWORD writer = rows.empty() ? 1 : static_cast<DWORD>(rows[static_cast<size_t>(std::max(waiting, 0))] + 1);
    job.lastError = static_cast<LONG>((static_cast<DWORD>(-33) & 0xFF00FFFFu) | ((writer & 0xFFu) << 16));
    // The writers that were not ready are passed over from now on, so
    // that the job and the ones behind it go to writers holding a disc.
    if (result == WriteNotReady) {
      DWORD empty = 0;
      for (int unit = 0; unit < n; ++unit) {
        if (((readyUnits >> unit) & 1u) == 0) empty |= 1u << rows[static_cast<size_t>(unit)];
      }
      master.MarkWritersWithoutDisc(empty, job);
    }
    // So are the writers whose discs cannot take jobs like this one.
    if (task.refusedUnits != 0) master.MarkRefusedDiscs(task, rows, job);
  }
  if (noBlank) master.m_config->AddLogEntry(ServerString(100), LogWarning, job.user, job.address);
  if (result == WriteNoBlank || result == WriteNotReady) {
    master.m_state = MasterWaitingForBlank;
    if (loader) job.lastError = -34;
  }
}

// The discs and the recording time of the units that wrote a disc, the
// stock of blanks, and the writers that ejected their discs.
void JobEnd::BookStatistics(LONG mediumKind) {
  if (result == WriteOk || result == WriteFailed || result == WriteDeleted) {
    for (int unit = 0; unit < n; ++unit) {
      if ((writtenUnits >> unit) & 1u) master.SetWriterValueOf(7, rows[static_cast<size_t>(unit)], 1);
    }
    DWORD& stock = mediumKind == 1 ? master.m_blankDVD : master.m_blankCD;
    LONG left = static_cast<LONG>(stock) - n;
    if (left >= 0) {
      stock = static_cast<DWORD>(left);
      master.m_config->WriteSetting(nullptr, mediumKind == 1 ? "BlankDVD" : "BlankCD", stock);
    }
  }
  if (elapsed > 0) {
    for (int unit = 0; unit < n; ++unit) {
      if ((writtenUnits >> unit) & 1u) {
        master.SetWriterValueOf(9, rows[static_cast<size_t>(unit)], static_cast<LONG>(elapsed));
      }
    }
  }
  // A writer that ejected its disc waits for the next one before a job is
  // given to it.
  DWORD ejected = 0;
  for (int unit = 0; unit < n; ++unit) {
    if ((task.ejectedUnits >> unit) & 1u) ejected |= 1u << rows[static_cast<size_t>(unit)];
  }
  master.MarkWritersEjected(ejected);
}

void JobEnd::ReleaseWriters() {
  for (int row : rows) master.SetWriterValueOf(1, row, 0);
}

// ---- Disc records, mounts and holds --------------------------------------------------------------

void CMaster::RecordDiscs(WriterTask& task, DWORD discs) {
  std::lock_guard<std::recursive_mutex> queue(m_transfer->QueueLock());
  task.recordedCopies += discs;
  task.job->copiesMade += discs;
  m_transfer->WriteQueueFile();
}

bool CMaster::JobDataWhole(const std::string& file, const QueuedJob& job) {
  struct stat st;
  uint64_t size = stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size == job.size) return true;
  m_config->AddLogEntry(FormatServerString(IDS_JOB_FILE_SIZE, static_cast<int>(job.number),
                                           static_cast<unsigned long long>(size),
                                           static_cast<unsigned long long>(job.size))
                            .c_str(),
                        LogError, job.user, job.address);
  return false;
}

LONG CMaster::MediumAccess(bool mount, CCdxCDWriter* writer, CCdxMedium& medium, DWORD blank,
                           CCdxActiveCluster* cluster, bool label) {
  std::lock_guard<std::mutex> guard(m_mediumLock);
  if (WriterAccess() == 1) {
    if (mount) {
      BOOL ok = writer->MediumMount(medium, (blank & 1u) | (label ? 0x200u : 0u));
      // A drive that cannot mount at all stops the processing.
      if (!ok && medium.GetState() == -4) Suspend();
      return ok;
    }
    BOOL ok = writer->MediumRelease(cluster);
    if (!ok) SetWriterAccess(FALSE);
    return ok;
  }
  if (!mount) writer->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  return 0;
}

void CMaster::Suspend() {
  SetWriterAccess(FALSE);
  m_config->SetValue(CFG_ENABLE_MASTERING, 0);
  m_state = MasterSuspended;
  m_config->AddLogEntry(ServerString(188), LogError, ServerString(IDS_OPERATOR_USER), "");
}

void CMaster::HoldWriters(DWORD mask, BOOL hold) {
  if (!m_deviceMgr) return;
  std::vector<WriterEntry> writers = Writers();
  for (size_t i = 0; i < writers.size() && i < 32; ++i) {
    if (((mask >> i) & 1u) && writers[i].imageTarget.empty()) {
      m_deviceMgr->FilterDrive(writers[i].info.m_Index, hold, m_log.get());
    }
  }
}

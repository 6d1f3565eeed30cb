// The loop that writes one job's discs: disc -> session -> track -> blocks,
// the blocks read from the image recorder and handed to every writer unit
// still writing; the same loop reads the written discs back for a verify.
// A disc is counted as a copy made the moment it is complete.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "audio_job.h"
#include "core/startup.h"
#include "job_write.h"

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool Signalled(HANDLE event) { return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// A test has the server die at a named moment, as if it were killed
// (SIGKILL) there: the environment variable QEL_FAULT_POINT names it.
void FaultPoint(const char* name) {
  static const char* const wanted = std::getenv("QEL_FAULT_POINT");
  if (wanted != nullptr && std::strcmp(wanted, name) == 0) kill(getpid(), SIGKILL);
}

}  // namespace

void WriteRun::ForRows(const std::function<void(int)>& each) {
  for (WriteUnit& u : units) {
    for (int row : u.rows) each(row);
  }
}

void WriteRun::SetProgress(LONG value) {
  ForRows([&](int row) { master.SetWriterValueOf(5, row, value); });
}

void WriteRun::SetCurrentSpeed(DWORD tenths) {
  std::lock_guard<std::recursive_mutex> guard(master.m_writerListLock);
  ForRows([&](int row) { master.m_writers[static_cast<size_t>(row)].currentSpeed = tenths; });
}

bool WriteRun::AnyActive() const {
  return std::any_of(units.begin(), units.end(), [](const WriteUnit& u) { return u.Active(); });
}

void WriteRun::UpdateProgress(DWORD blocks) {
  written += blocks;
  int percent = total != 0 ? static_cast<int>(written * 100 / total) : 100;
  if (percent > reported && percent <= 100) {
    reported = percent;
    SetProgress(percent);
    if (master.m_progressHook) master.m_progressHook(task.job->number, percent);
  }
  sampleBlocks += blocks;
  uint64_t now = NowMs();
  if (now - sampleStart > 1000) {
    SetCurrentSpeed(static_cast<DWORD>(sampleBlocks * 10000 / (now - sampleStart) / (dvd ? 690 : 75)));
    sampleBlocks = 0;
    sampleStart = now;
  }
}

bool WriteRun::Stopped() {
  if (Signalled(task.abort)) aborted = true;
  return aborted || task.job->deletePending != 0;
}

int WriteRun::Run(CCdxTOC& toc, DWORD method, DWORD flags) {
  // The written cluster: the units that had a disc to write.
  int writtenUnits = 0;
  for (const WriteUnit& u : units) writtenUnits += __builtin_popcount(u.active);
  std::vector<CCdxActiveCluster> done(units.size());
  for (size_t k = 0; k < units.size(); ++k) {
    WriteUnit& u = units[k];
    if (!u.Active()) continue;
    u.toc = CCdxTOC();
    u.device->TOCRead(u.toc, 0);
    if (task.fileList != 0 && !appending && u.toc.SessionTot() >= 2 &&
        u.toc.SessionGet(u.toc.SessionTot() - 1).m_type == CDX_SESSION_NONE) {
      u.active = 0;
      appendRefused = true;
      continue;
    }
    MergeJobTOC(u.toc, toc, task.fileList != 0);
    if (!u.device->DiscWrite(TRUE, u.toc, method, queue, flags, done[k])) u.active = 0;
  }
  SetCurrentSpeed(0);
  bool begun = AnyActive();
  bool failed = !begun, trackFailure = false;
  total = 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    if (!session.NeedProcessing()) continue;
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      if (session.TrackGet(t).NeedProcessing()) total += session.TrackGet(t).m_length;
    }
  }
  sampleStart = NowMs();
  for (DWORD s = 0; s < toc.SessionTot() && !failed; ++s) {
    CCdxSession& session = toc.SessionGet(s);
    if (!session.NeedProcessing()) continue;
    for (WriteUnit& u : units) {
      if (u.Active() && !u.device->SessionWrite(TRUE, s)) u.active = 0;
    }
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      if (!track.NeedProcessing() || (verify && track.m_mode == 0)) {
        UpdateProgress(track.m_length);
        continue;
      }
      ECdxCDBlock block = CDX_BLOCK_2048;
      for (WriteUnit& u : units) {
        if (u.Active() && !u.device->TrackWrite(TRUE, t, &block)) u.active = 0;
      }
      if (failed || !AnyActive()) {
        failed = trackFailure = true;
        break;
      }
      DWORD readFlags = t + 1 < session.TrackTot() ? 0xA0000000u : 0x40000000u;
      if (t > 0 && track.m_mode == session.TrackGet(t - 1).m_mode) readFlags |= 0x10000000u;
      const bool trackFile = !audioFolder.empty() && s == audioSession && t >= audioFirst;
      if (trackFile &&
          !MountTrackFile(reader, FindTrackFile(audioFolder, audioJob, static_cast<int>(t - audioFirst + 1)))) {
        failed = trackFailure = true;
      } else if (!reader.TrackRead(TRUE, track, block, readFlags)) {
        failed = true;
      } else {
        DWORD step = std::min<DWORD>(kBlockLimit, CdxMaxBlocks(block));
        bool kernelCopy = units.size() == 1 && units[0].image != nullptr && !verify;
        for (DWORD left = track.m_length; left > 0 && !failed;) {
          if (Stopped()) {
            failed = true;
            break;
          }
          // One image writer copies inside the kernel what it can.
          DWORD n = kernelCopy && units[0].Active()
                        ? units[0].image->BlocksCopyFrom(reader, std::min<DWORD>(left, 4096))
                        : 0;
          if (n == 0) {
            n = std::min(step, left);
            WriteUnit* owner = nullptr;
            for (WriteUnit& u : units) {
              if (u.Active()) {
                owner = &u;
                break;
              }
            }
            BYTE* buffer = verify ? reader.BufferGet(n) : owner != nullptr ? owner->device->BufferGet(n) : nullptr;
            if (buffer == reinterpret_cast<BYTE*>(-1)) continue;  // the buffer is busy: try again
            if (buffer == nullptr || !reader.BlocksRead(buffer, n)) {
              readError = buffer != nullptr;
              failed = true;
              if (buffer != nullptr) verify ? reader.BufferRelease() : owner->device->BufferRelease();
              break;
            }
            for (WriteUnit& u : units) {
              if (u.Active() && !u.device->BlocksWrite(buffer, n)) u.active = 0;
            }
            if (verify) reader.BufferRelease();
            else owner->device->BufferRelease();
            if (!AnyActive()) failed = true;
          }
          left -= std::min(n, left);
          UpdateProgress(n);
        }
        reader.TrackRead(FALSE, track, block, readFlags);
      }
      if (trackFile && !trackFailure && !reader.MediumRelease(LONG{1})) failed = trackFailure = true;
      for (WriteUnit& u : units) {
        if (u.Active()) u.device->TrackWrite(FALSE, t, &block);
      }
      if (failed) break;
    }
    if (!verify && total != 0 && written * 100 / total >= 99) SetProgress(ProgressFinalizing);
    for (WriteUnit& u : units) {
      if (u.Active() && !failed) u.device->SessionWrite(FALSE, s);
    }
  }
  SetCurrentSpeed(0);
  int completed = 0;
  for (size_t k = 0; k < units.size(); ++k) {
    WriteUnit& u = units[k];
    if (!u.Active()) continue;
    BOOL ended = u.device->DiscWrite(FALSE, u.toc, method, queue, flags, done[k]);
    u.active = ended && !failed ? u.active & done[k].Mask() : 0;
    completed += __builtin_popcount(u.active);
    // A finished disc is on record before anything else happens to its
    // job: a crash from here on does not write it again.
    if (!verify && u.Active()) {
      master.RecordDiscs(task, static_cast<DWORD>(__builtin_popcount(u.active)));
      FaultPoint("disc-end");
    }
  }
  if (failed) {
    for (WriteUnit& u : units) u.active = 0;
    if (readError) task.job->deletePending = 1;
  }
  if (trackFailure) return 0;
  if (aborted || task.job->deletePending) return -1;
  return completed == writtenUnits ? 1 : 0;
}

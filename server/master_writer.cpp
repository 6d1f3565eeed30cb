// The scheduler, the writer threads and the disc writing loop of CMaster.
// A job's image is read through the image recorder and written block by
// block onto the cluster of writers the scheduler gave it, disc -> session
// -> track -> blocks; copies, failures and the writers' statistics are
// counted when the write ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>

#include "access.h"
#include "config.h"
#include "core/startup.h"
#include "core/toc.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "devices/reader_import.h"
#include "image/iso_import.h"
#include "audio_job.h"
#include "file_list_layout.h"
#include "image/image_data.h"
#include "jobqueue.h"
#include "label_print.h"
#include "master.h"
#include "server_main.h"
#include "server_strings.h"
#include "text_convert.h"
#include "weblog.h"

namespace {

constexpr DWORD kSchedulerIntervalMs = 3000;
// Blocks per transfer of the image recorder's writers.
constexpr DWORD kBlockLimit = 64;
// Room a file-list layout may take: a 90-minute CD, a dual-layer DVD.
constexpr DWORD kLayoutCdBlocks = 405000;
constexpr DWORD kLayoutDvdBlocks = 4173824;
// How long a drive may take to report ready after it was opened again.
constexpr DWORD kDeviceReadyMs = 30000;
// A write ended by the server's stop: the job goes back to the queue.
constexpr LONG kWriteAborted = -100;
constexpr DWORD kFlagVerify = 0x08000000u;
constexpr DWORD kFlagOptimizeSpeed = 0x10000000u;
constexpr DWORD kFlagMaximizeQuality = 0x20000000u;
constexpr DWORD kFlagNoUnderrunProtection = 0x800000u;
constexpr DWORD kFlagTestWrite = 0x100u;
// The image recorder writes one track into a plain track file with this
// flag instead of a native image.
constexpr DWORD kFlagTrackFile = 0x4000u;

bool IsNativeImageName(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".cdi") == 0;
}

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

// What tells one disc in a drive from another without writing to it: its
// state (blank, or the identity of what it holds), its type, whether it is
// erasable, its capacity and where its written part ends. A disc that
// reads the same is refused the same way again.
std::string DiscIdentity(const CCdxMedium& disc, const CCdxTOC& toc) {
  const DWORD end = toc.SessionTot() > 0 ? toc.TOCSize(nullptr) : 0;
  char text[96];
  std::snprintf(text, sizeof text, "%ld %lx %d %lu %lu", static_cast<long>(disc.GetState()),
                static_cast<unsigned long>(disc.GetMediumType()), disc.IsErasable() ? 1 : 0,
                static_cast<unsigned long>(toc.m_capacity), static_cast<unsigned long>(end));
  return text;
}

}  // namespace

// ---- Writer values --------------------------------------------------------------------------

LONG CMaster::GetWriterValue(int kind, int row) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  if (row < 0 || static_cast<size_t>(row) >= m_writers.size()) return -1;
  const WriterEntry& w = m_writers[static_cast<size_t>(row)];
  switch (kind) {
    case 0: return static_cast<LONG>(w.enabled);
    case 1: return static_cast<LONG>(w.currentJob);
    case 2: return static_cast<LONG>(w.totalDiscs);
    case 3: return static_cast<LONG>(w.failedDiscs);
    case 4: return static_cast<LONG>(w.recordTime);
    default: return -1;
  }
}

LONG CMaster::SetWriterValueOf(int kind, int row, LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  if (row < 0 || static_cast<size_t>(row) >= m_writers.size()) return -1;
  WriterEntry& w = m_writers[static_cast<size_t>(row)];
  const char* key = w.identifier.c_str();
  DWORD v = static_cast<DWORD>(value);
  switch (kind) {
    case 0:
      w.enabled = v;
      if (v != 0) w.failureCount = 0;
      return m_config->WriteSetting(key, "Enabled", v);
    case 1: w.currentJob = v; return kind;
    case 2: w.totalDiscs = v; return m_config->WriteSetting(key, "TotCD", w.totalDiscs);
    case 3: w.failedDiscs = v; return m_config->WriteSetting(key, "TotCDFailure", w.failedDiscs);
    case 4: w.recordTime = v; return m_config->WriteSetting(key, "TimeRecord", w.recordTime);
    case 5: w.progress = value; return kind;
    case 6: w.speed = v; return value;
    case 7: w.totalDiscs += v; return m_config->WriteSetting(key, "TotCD", w.totalDiscs);
    case 8: w.failedDiscs += v; return m_config->WriteSetting(key, "TotCDFailure", w.failedDiscs);
    case 9: w.recordTime += v; return m_config->WriteSetting(key, "TimeRecord", w.recordTime);
    default: return -1;
  }
}

CCdxDeviceInfo CMaster::GetWriterInfo(int row) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  if (row < 0 || static_cast<size_t>(row) >= m_writers.size()) return CCdxDeviceInfo();
  return m_writers[static_cast<size_t>(row)].info;
}

void CMaster::SetWriterValues(int kind, DWORD mask, LONG value) {
  int count = GetWriterCount();
  for (int i = 0; i < count && i < 32; ++i) {
    if ((mask >> i) & 1u) SetWriterValueOf(kind, i, value);
  }
}

int CMaster::CountWriters(DWORD mask) {
  int count = GetWriterCount();
  int n = 0;
  for (int i = 0; i < count && i < 32; ++i) n += (mask >> i) & 1u;
  return n;
}

// ---- The <writer> element -----------------------------------------------------------------------

void FormatWriterRow(const WriterEntry& writer, int row, std::string& output) {
  auto yesNo = [](BOOL value) { return XmlEscape(ServerString(value ? 142 : 143)); };
  char line[512];
  std::string text = "   <writer>\n";
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    text += line;
  };
  add("     <row>%d</row>\n", row);
  add("     <enabled>%d</enabled>\n", static_cast<int>(writer.enabled));
  if (writer.currentJob != 0) add("     <job>%d</job>\n", static_cast<int>(writer.currentJob));
  else text += "     <job></job>\n";
  text += "     <description>" + XmlEscape(writer.name.c_str()) + "</description>\n";
  if (writer.currentJob == 0 && writer.noDisc) {
    text += "     <perc>" + XmlEscape(ServerString(IDS_WRITER_WAITING_FOR_DISC)) + "</perc>\n";
  } else if (writer.progress < 0) {
    UINT id = writer.progress == -5   ? 176
              : writer.progress == -4 ? 141
              : writer.progress == -3 ? 140
              : writer.progress == -2 ? 139
              : writer.progress == -1 ? 138
                                      : 0;
    text += "     <perc>" + XmlEscape(id != 0 ? ServerString(id) : "") + "</perc>\n";
  } else {
    add("     <perc>%d</perc>\n", static_cast<int>(writer.progress));
  }
  add("     <totCD>%d</totCD>\n", static_cast<int>(writer.totalDiscs));
  add("     <totCDfail>%d</totCDfail>\n", static_cast<int>(writer.failedDiscs));
  add("     <fail>%d</fail>\n", static_cast<int>(writer.failureCount));
  if (writer.speed != 0) add("     <speed>%dX</speed>\n", static_cast<int>(writer.speed));
  else text += "     <speed></speed>\n";
  const CCdxDeviceInfo& info = writer.info;
  DWORD flags = info.m_Flags;
  text += "<writerCDR>" + yesNo(info.Writer(6)) + "</writerCDR>\n";
  text += "<writerCDRW>" + yesNo(info.Rewritable(6)) + "</writerCDRW>\n";
  text += "<writerDVDRAM>" + yesNo((flags & 0x4000000u) != 0) + "</writerDVDRAM>\n";
  text += "<writerDVDMR>" + yesNo((flags & 0x40000000u) != 0) + "</writerDVDMR>\n";
  text += "<writerDVDMRW>" + yesNo((flags & 0x20400000u) != 0) + "</writerDVDMRW>\n";
  text += "<writerDVDPR>" + yesNo((flags & 0x10000000u) != 0) + "</writerDVDPR>\n";
  text += "<writerDVDPRW>" + yesNo((flags & 0x8000000u) != 0) + "</writerDVDPRW>\n";
  add("     <maxreaddataspeed>%u</maxreaddataspeed>\n", static_cast<unsigned>(info.ReadSpeedMax(FALSE, FALSE)));
  add("     <maxreadaudiospeed>%u</maxreadaudiospeed>\n", static_cast<unsigned>(info.ReadSpeedMax(FALSE, TRUE)));
  add("     <maxwritespeed>%u</maxwritespeed>\n",
      static_cast<unsigned>(info.WriteSpeedRange(FALSE, FALSE, CdxSpeedCD)));
  add("     <maxrewritespeed>%u</maxrewritespeed>\n",
      static_cast<unsigned>(info.WriteSpeedRange(FALSE, TRUE, CdxSpeedCD)));
  text += "     <version>" + XmlEscape(info.m_Revision) + "</version>\n";
  add("     <timelive>%d:%02d</timelive>\n", static_cast<int>(writer.recordTime / 3600),
      static_cast<int>((writer.recordTime % 3600) / 60));
  static const char* const kBus[] = {"SCSI", "ATAPI", "FileSystem", "RS232"};
  text += std::string("     <type>") + (info.m_BusKind <= 3 ? kBus[info.m_BusKind] : "?") + "</type>\n";
  text += "   </writer>\n";
  output = text;
}

// ---- Write flags, disc description, merged table of contents --------------------------------

DWORD BuildWriteFlags(const WriteFlagInputs& in, const std::vector<CCdxDeviceInfo>& writers) {
  const DWORD speedByte = in.speed & 0xFFu;
  DWORD flags;
  if ((in.jobFlag & ~kFlagVerify) != 0) {
    // The job brings its own write settings.
    flags = in.jobFlag;
    if ((in.jobFlag2 & 4u) != 0 && in.burnProof == 0) flags |= kFlagNoUnderrunProtection;
  } else {
    flags = speedByte;
    if ((in.writeCapability & 0x10u) != 0) flags |= kFlagOptimizeSpeed;
    if ((in.writeCapability & 0x08u) != 0) {
      // The laser power step 0-4 as an offset -2..+2.
      static const BYTE kModeByte[8] = {254, 255, 0, 1, 2, 0, 0, 0};
      flags = (flags & ~0xFFu) | kFlagMaximizeQuality | kModeByte[in.writeCapability & 7u];
    }
    if (in.burnProof == 0) flags |= kFlagNoUnderrunProtection;
  }
  auto drop = [&](DWORD mode) { flags = (flags & ~mode & ~0xFFu) | speedByte; };
  // A mode stays only when every writer offers it.
  bool allSpeed = true, allQuality = true;
  for (const CCdxDeviceInfo& info : writers) {
    allSpeed = allSpeed && (info.PlextorPowerRec() || info.RicohJustSpeed() || info.YamahaOWSC());
    allQuality = allQuality && (info.PlextorVariRec() || info.YamahaAudioMaster() || info.YamahaAudioMasterHQ());
  }
  if ((flags & kFlagOptimizeSpeed) != 0 && !allSpeed) drop(kFlagOptimizeSpeed);
  if ((flags & kFlagMaximizeQuality) != 0 && !allQuality) drop(kFlagMaximizeQuality);
  if (in.test) flags |= kFlagTestWrite;
  if ((flags & kFlagMaximizeQuality) != 0) {
    // The quality methods of three families do not mix on one cluster.
    const DWORD before = flags & 0xFFu;
    bool x = false, y = false, z = false, ok = true, dropped = false;
    for (const CCdxDeviceInfo& info : writers) {
      if (info.YamahaAudioMaster()) {
        if (!y && !z) x = true;
        else ok = false;
      }
      if (info.YamahaAudioMasterHQ()) {
        if (!x && !z) y = true;
        else ok = false;
      }
      if (info.PlextorVariRec()) {
        if (x || y) {
          dropped = true;
          break;
        }
        z = true;
      }
    }
    if (dropped || !ok) {
      drop(kFlagMaximizeQuality);
    } else if ((in.jobFlag2 & 4u) != 0) {
      if (x) {
        flags = (flags & ~0xFFu) | 4u;
      } else if (y) {
        DWORD mode = before == 254 || before == 255 ? 1 : before == 0 ? 4 : before == 1 || before == 2 ? 8 : 0;
        flags = (flags & ~0xFFu) | mode;
      }
    }
  }
  if ((flags & (kFlagOptimizeSpeed | kFlagMaximizeQuality)) == 0 && (flags & 0xFFu) == 0) flags |= speedByte;
  return flags;
}

DWORD VerifyWriteFlags(DWORD flags, DWORD readSpeed) { return (flags & ~0xFFu) | (readSpeed & 0xFFu); }

std::string DiscDescription(DWORD job, const CCdxTOC& toc) {
  const CCdxMedium& medium = toc.m_medium;
  const bool dvd = medium.IsDVD() != FALSE;
  std::string kind;
  if (toc.SessionTot() == 0 || toc.TOCSize(nullptr) == 0) {
    kind = ServerString(165);
  } else if (!toc.m_title.IsEmpty()) {
    kind = static_cast<const char*>(toc.m_title);
  } else if (dvd) {
    kind = ServerString(166);
  } else {
    switch (toc.SessionTot() > 0 ? static_cast<int>(toc.SessionGet(0).m_type) : -1) {
      case 0: kind = "CD-DA"; break;
      case 1: kind = "CD-ROM"; break;
      case 2: kind = "CD-XA"; break;
      case 3: kind = "CD-I"; break;
      case 4: kind = "Open"; break;
      default: kind = "?"; break;
    }
  }
  return FormatServerString(dvd ? 167 : 168, static_cast<int>(job), kind.c_str(),
                            static_cast<unsigned long>(toc.SessionTot()), static_cast<unsigned long>(toc.TrackTot()));
}

void MergeJobTOC(CCdxTOC& target, const CCdxTOC& job, bool fileList) {
  target.m_title = job.m_title;
  target.m_firstSession = job.m_firstSession;
  target.m_firstTrack = job.m_firstTrack;
  std::memcpy(target.m_catalog, job.m_catalog, sizeof target.m_catalog);
  target.m_catalogValid = job.m_catalogValid;
  target.m_discStatus = job.m_discStatus;
  if (!job.m_packs.empty()) target.CDTextSet(job.m_packs.data(), static_cast<DWORD>(job.m_packs.size()));
  if (&target != &job) {
    target.m_sessions.RemoveAll();
    for (DWORD s = 0; s < job.SessionTot(); ++s) target.m_sessions.Add(job.SessionGet(s));
  }
  for (DWORD s = 0; s < target.SessionTot(); ++s) {
    CCdxSession& session = target.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      session.TrackGet(t).m_processing = fileList && s < job.SessionTot() && t < job.SessionGet(s).TrackTot()
                                             ? job.SessionGet(s).TrackGet(t).m_processing
                                             : 1;
    }
  }
  if (target.SessionTot() > 0) {
    const DWORD last = target.SessionTot() - 1;
    if (last < job.SessionTot()) {
      const DWORD end = job.SessionAddress(last) + job.SessionGet(last).SessionSize();
      if (job.m_capacity != 0 && job.m_capacity < end) target.m_capacity = job.m_capacity;
    }
  }
}

// ---- Threads ------------------------------------------------------------------------------

bool CMaster::Start() {
  if (m_stopEvent == nullptr || m_stopping) return false;
  {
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
  m_wake = true;
  m_runChanged.notify_all();
}

void CMaster::RequestStop() {
  std::lock_guard<std::mutex> guard(m_runLock);
  m_stopping = true;
  if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
  for (HANDLE abort : m_abortEvents) SetEvent(abort);
  m_runChanged.notify_all();
}

void CMaster::Stop() {
  RequestStop();
  std::unique_lock<std::mutex> guard(m_runLock);
  m_runChanged.wait(guard, [this] { return m_running == 0; });
}

void CMaster::ThreadEnded() {
  std::lock_guard<std::mutex> guard(m_runLock);
  --m_running;
  m_runChanged.notify_all();
}

DWORD WINAPI CMaster::SchedulerThread(LPVOID parameter) {
  auto* master = static_cast<CMaster*>(parameter);
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(master->m_runLock);
      if (master->m_stopping) break;
    }
    master->SchedulerCycle();
    // The pause between cycles ends at once when the server stops.
    std::unique_lock<std::mutex> guard(master->m_runLock);
    master->m_runChanged.wait_for(guard, std::chrono::milliseconds(kSchedulerIntervalMs),
                                  [master] { return master->m_stopping.load() || master->m_wake; });
    master->m_wake = false;
    if (master->m_stopping) break;
  }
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
  std::vector<Look> marked;
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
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
      if (!MountForLook(*writer, medium, toc)) ready = FALSE;
      else changed = DiscIdentity(medium, toc) != look.refusedDisc;
    }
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
  if (WriterAccess() != 1) return false;
  disc = CCdxMedium();
  disc.SetIndex(0, FALSE);
  const bool read = writer.MediumMount(disc, 0) && writer.TOCRead(toc, 0);
  writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  return read;
}

void CMaster::MarkWritersWithoutDisc(DWORD mask, const QueuedJob& job) {
  std::vector<std::pair<int, std::string>> marked;
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
    for (size_t i = 0; i < m_writers.size() && i < 32; ++i) {
      WriterEntry& w = m_writers[i];
      if (((mask >> i) & 1u) == 0 || w.noDisc) continue;
      w.noDisc = true;
      marked.emplace_back(static_cast<int>(i), w.name);
    }
  }
  for (const auto& [row, name] : marked) {
    m_config->AddLogEntry(FormatServerString(IDS_WRITER_NO_DISC, row + 1, name.c_str()).c_str(), LogWarning, job.user,
                          job.address);
  }
  if (!marked.empty()) Wake();
}

void CMaster::MarkWritersEjected(DWORD mask) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  for (size_t i = 0; i < m_writers.size() && i < 32; ++i) {
    WriterEntry& w = m_writers[i];
    if (((mask >> i) & 1u) == 0 || !w.imageTarget.empty() || w.info.HasChanger()) continue;
    w.noDisc = true;
    w.refusedKinds = 0;
    w.refusedDisc.clear();
  }
}

void CMaster::MarkRefusedDiscs(const WriterTask& task, const std::vector<int>& rows, const QueuedJob& job) {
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
      if (((task.refusedUnits >> k) & 1u) == 0) continue;
      WriterEntry& w = m_writers[static_cast<size_t>(rows[k])];
      // Each disc is named once for each kind of job it cannot take.
      if (w.refusedDisc != task.refusedDiscs[k]) {
        w.refusedDisc = task.refusedDiscs[k];
        w.refusedKinds = 0;
      }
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
  std::lock_guard<std::recursive_mutex> queue(m_transfer->QueueLock());
  if (m_config->GetValue(CFG_ENABLE_MASTERING) == 0 || m_stopping) return;
  if (m_transfer->GetQueueHead() == nullptr) {
    m_state = MasterIdle;
    return;
  }
  m_state = MasterJobsQueued;
  for (int pass = 0; pass < 2; ++pass) {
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
      if (job->copies <= job->copiesMade + static_cast<DWORD>(std::max<LONG>(job->copiesInProgress, 0))) continue;
      if (job->deletePending) continue;
      // The owner's copies being written and its class.
      LONG ownerCopies = 0;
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
      if (limit != 0) {
        if (ownerCopies >= static_cast<LONG>(limit)) continue;
        wanted = std::min<LONG>(wanted, static_cast<LONG>(limit) - ownerCopies);
      }
      wanted = std::min<LONG>(wanted, static_cast<LONG>(job->copies) - job->copiesInProgress -
                                          static_cast<LONG>(job->copiesMade));
      int emptyWriter = -1;
      DWORD mask = wanted > 0 ? SelectWriterCluster(static_cast<DWORD>(wanted), *job, &emptyWriter) : 0;
      if (mask == 0) {
        // Only writers without a disc would take the job: it waits for a
        // disc in the first of them.
        if (emptyWriter >= 0 && job->copiesInProgress <= 0) {
          job->lastError = static_cast<LONG>((static_cast<DWORD>(-33) & 0xFF00FFFFu) |
                                             ((static_cast<DWORD>(emptyWriter + 1) & 0xFFu) << 16));
          m_state = MasterWaitingForBlank;
        } else {
          job->lastError = 0;
        }
        continue;
      }
      // Start the job on the writers of the mask.
      auto* task = new WriterTask;
      task->master = this;
      task->writerMask = mask;
      task->job = job;
      task->abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      int n = CountWriters(mask);
      LONG oldInProgress = job->copiesInProgress;
      DWORD oldStatus = job->status;
      {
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
        groups.push_back(Group{model, w.info.Writer(4) != FALSE, w.info.Writer(3) != FALSE, 0, 0, -1});
        found = groups.end() - 1;
      }
      // A writer without a disc, or with one that cannot take jobs of this
      // kind, would hold the job back: the others of the model take it.
      if (w.noDisc || (w.refusedKinds & (job.mediumKind == 1 ? 2u : 1u)) != 0) {
        if (found->empty < 0) found->empty = static_cast<int>(i);
        continue;
      }
      if (found->count < wanted) {
        found->mask |= 1u << i;
        ++found->count;
      }
    }
  }
  bool dvdJob = job.mediumKind == 1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Group& g : groups) {
      bool fits = dvdJob ? g.dvd : g.cd;
      bool other = dvdJob ? g.cd : g.dvd;
      if (!fits || (pass == 0 && other)) continue;
      if (g.mask != 0) return g.mask;
      if (emptyWriter != nullptr && *emptyWriter < 0) *emptyWriter = g.empty;
    }
  }
  return 0;
}

// ---- The writing loop ----------------------------------------------------------------------

// One writer object of a write: an image writer (one unit writing into the
// writer's target file), or the cluster of drives the device manager opened
// for the task (its units in writer order).
struct WriteUnit {
  std::vector<int> rows;  // writer rows of the object's units, in unit order
  CCdxCDWriter* device = nullptr;
  CCDImage* image = nullptr;  // the same object when it is an image writer
  std::unique_ptr<CCDImage> ownedImage;
  DWORD active = 0;  // bit k: unit k is still writing
  // The writer's own table with the job's layout merged in.
  CCdxTOC toc;
  bool Active() const { return active != 0; }
};

struct WriteRun {
  CMaster& master;
  WriterTask& task;
  CCDImage& reader;
  std::vector<WriteUnit>& units;
  void* queue = nullptr;
  bool verify = false;
  uint64_t total = 0, written = 0;
  int reported = 0;
  uint64_t sampleBlocks = 0, sampleStart = 0;
  bool dvd = false;
  bool readError = false;
  bool aborted = false;
  // A file-list job met a disc with sessions to append to: its layout would
  // not be put behind them, so that unit writes nothing.
  bool appendRefused = false;
  // The job's session goes behind written ones of the disc.
  bool appending = false;
  // An audio job: the track files in this folder are mounted in the reader
  // one at a time; the job's first track is track `audioFirst` of session
  // `audioSession` (tracks before it were on the disc already).
  std::string audioFolder;
  DWORD audioJob = 0, audioFirst = 0, audioSession = 0;

  void ForRows(const std::function<void(int)>& each) {
    for (WriteUnit& u : units) {
      for (int row : u.rows) each(row);
    }
  }
  void SetProgress(LONG value) {
    ForRows([&](int row) { master.SetWriterValueOf(5, row, value); });
  }
  void SetCurrentSpeed(DWORD tenths) {
    std::lock_guard<std::recursive_mutex> guard(master.m_writerListLock);
    ForRows([&](int row) { master.m_writers[static_cast<size_t>(row)].currentSpeed = tenths; });
  }
  bool AnyActive() const {
    return std::any_of(units.begin(), units.end(), [](const WriteUnit& u) { return u.Active(); });
  }

  void UpdateProgress(DWORD blocks) {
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

  bool Stopped() {
    if (Signalled(task.abort)) aborted = true;
    return aborted || task.job->deletePending != 0;
  }

  // Returns 1 when every unit written completed, 0 when one dropped out or a
  // track failed, -1 when the job is to be deleted (or the write was stopped).
  int Run(CCdxTOC& toc, DWORD method, DWORD flags) {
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
};

// The state of one job's write, from its job file to the ejected discs. Each
// phase returns WriteOk to go on, or the result the write ends with (having
// closed what it opened).
struct JobWrite {
  JobWrite(CMaster& owner, WriterTask& writerTask, DWORD writeSpeed)
      : master(owner), task(writerTask), job(*writerTask.job), speed(writeSpeed) {}

  CMaster& master;
  WriterTask& task;
  QueuedJob& job;
  const DWORD speed;
  // What WriteJob reports besides its result.
  DWORD elapsed = 0;
  DWORD completedMask = 0;
  bool noBlank = false;
  DWORD writtenMask = 0;
  DWORD readyMask = 0;

  int unit = 0;
  std::string path;
  ProbeResult probe;
  // The image a job names by path, open from its probe until the reader
  // has mounted it (see ProbeSource).
  struct CheckedSource {
    int fd = -1;
    struct stat st {};
    ~CheckedSource() {
      if (fd >= 0) close(fd);
    }
  } checked;
  // An image job's data (the BIN of a CUE set, else the image), checked
  // against the size it arrived with before and after the write.
  std::string dataFile;
  // A file-list job: the tree of its job file is laid out by the image
  // engine as the image recorder reads it. These live as long as the reader.
  FileListLayout layout;
  std::unique_ptr<NewCCdpDBFSysInterface> layoutSource;
  // A DVD job's tree is laid out by the DVD source, which keeps the layout
  // with the image recorder until the reader mounts it.
  std::unique_ptr<NewCCdpDvdFileSysInterface> dvdSource;
  CCdxTOC dvdLayout;
  CCdpImageData layoutData;
  bool audioJob = false;
  bool layoutJob = false;
  std::string source;
  // The image recorder that reads the job (made once the job's source is
  // known).
  std::optional<CCDImage> imageReader;
  CCdxMedium medium;
  CCdxTOC toc;
  // The writers of the task in writer order.
  std::vector<WriterEntry> writers;
  std::vector<int> rows;
  int n = 0;
  bool drives = false;
  CCdxDeviceInfo first;
  bool loader = false;
  std::vector<CCdxDeviceInfo> infos;
  std::vector<WriteUnit> units;
  CCdxCDWriter* cluster = nullptr;
  CCdxCDChangerRange range;
  CCdxMedium target;
  void* queue = nullptr;
  DWORD blockLimit = kBlockLimit;
  bool held = false;
  LONG savedError = 0;
  bool dvdDisc = false;
  bool erasable = false;
  bool cdLayout = false;
  bool labelMounts = false;
  bool appending = false;
  CCdxTOC discToc;
  DWORD audioFirst = 0, audioSession = 0;
  // The audio session is written track at once: it continues an incomplete
  // session of the disc, or it is left incomplete itself.
  bool trackByTrack = false;
  // A data job's disc holds an audio session left incomplete: it is closed
  // before the data session is written behind it.
  bool closeAudioSession = false;
  DWORD useSpeed = 0;
  DWORD flags = 0;
  DWORD method = 0;

  LONG Write();
  void ChooseCacheDisk();
  LONG ProbeSource();
  LONG LayOutFileList();
  LONG MountSource();
  LONG ChooseWriters();
  LONG OpenImageTargets();
  LONG OpenDrives();
  LONG WaitForMedia();
  LONG LayOutAudioTracks();
  LONG PrepareSpeedAndQueue();
  LONG WriteCopies();
  LONG VerifyCopies();
  LONG CountCopies(LONG result);
  UINT DiscMisfit(const CCdxMedium& disc, const CCdxTOC* blank) const;
  void FindRefusedDiscs();
  void Release(CCdxActiveCluster* eject);
  void SetProgress(LONG value) { master.SetWriterValues(5, task.writerMask, value); }
  // The scheduler reads and clears the job's error under the queue lock; this
  // thread changes it under the same lock.
  void SetError(LONG value) {
    std::lock_guard<std::recursive_mutex> queue(master.m_transfer->QueueLock());
    job.lastError = value;
  }
};

LONG CMaster::WriteJob(WriterTask& task, DWORD& elapsed, DWORD speed, DWORD& completedMask, bool& noBlank,
                       DWORD& writtenMask, DWORD& readyMask) {
  JobWrite write(*this, task, speed);
  const LONG result = write.Write();
  elapsed = write.elapsed;
  completedMask = write.completedMask;
  noBlank = write.noBlank;
  writtenMask = write.writtenMask;
  readyMask = write.readyMask;
  return result;
}

LONG JobWrite::Write() {
  ChooseCacheDisk();
  LONG result = ProbeSource();
  if (result == WriteOk) result = MountSource();
  if (result == WriteOk) result = ChooseWriters();
  if (result == WriteOk) result = drives ? OpenDrives() : OpenImageTargets();
  if (result == WriteOk && drives) result = WaitForMedia();
  if (result == WriteOk && audioJob) result = LayOutAudioTracks();
  if (result == WriteOk) result = PrepareSpeedAndQueue();
  if (result != WriteOk) return result;
  return CountCopies(WriteCopies());
}

// A job on the main cache disk moves to a free disk of the array first, so
// that the main disk keeps room for the jobs being received.
void JobWrite::ChooseCacheDisk() {
  unit = static_cast<int>(job.unit);
  if (unit == static_cast<int>(master.m_config->GetValue(CFG_CACHE_DISK))) {
    int picked = master.m_transfer->PickCacheDisk();
    if (picked >= 0 && picked != unit) {
      master.SetWriterValues(5, task.writerMask, ProgressMoving);
      master.m_transfer->MoveJobToDisk(job.number, picked);
      {
        std::lock_guard<std::recursive_mutex> queue(master.m_transfer->QueueLock());
        unit = static_cast<int>(job.unit);
      }
      if (unit != picked) master.m_transfer->ReleaseCacheDisk(picked);
    }
  }
  path = master.m_transfer->JobFilePath(JobFile::Image, unit, job.priority, job.number);
  master.m_transfer->SetCacheDiskState(unit, 1, 1);
}

// What the job file holds: an image (whole, or named by its path on this
// machine), a file list, or an audio job.
LONG JobWrite::ProbeSource() {
  probe = master.ProbeJobFile(path);
  // An image job's data (the BIN of a CUE set, else the image) has the size
  // it arrived with; a file cut short since is not written.
  if (!probe.fileList && probe.referencedPath.empty() && job.size != 0) {
    std::string bin = master.m_transfer->JobFilePath(JobFile::Bin, unit, job.priority, job.number);
    struct stat st;
    dataFile = stat(bin.c_str(), &st) == 0 ? bin : path;
    if (!master.JobDataWhole(dataFile, job)) return WriteImageMissing;
  }
  if (probe.fileList) {
    task.fileList = 1;
    task.imagePath = path;
  }
  // An audio job: its tracks are laid out behind what the disc holds once
  // the writer has it; each track file is mounted while its track is written.
  audioJob = probe.fileList && probe.discType == DiscCdDa;
  if (audioJob) {
  } else if (probe.fileList) {
    const LONG built = LayOutFileList();
    if (built != WriteOk) return built;
  }
  layoutJob = probe.fileList && !audioJob;
  source = probe.referencedPath.empty() ? path : probe.referencedPath;
  // An image named by its path on this machine is read only when it is
  // still an absolute path to a regular file. The file is opened once (an
  // open that never waits on a pipe or device) and checked through that
  // descriptor, which stays open while the reader mounts the path; a path
  // that names another file by then is refused.
  if (!probe.referencedPath.empty()) {
    if (source[0] == '/') checked.fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = checked.fd < 0 ? errno : 0;
    if (checked.fd < 0 || fstat(checked.fd, &checked.st) != 0 || !S_ISREG(checked.st.st_mode)) {
      // A file that is gone, or is no file any more, does not come back by
      // itself: the job fails and names it.
      if (error == ENOENT || error == ENOTDIR || checked.fd >= 0) task.missingSource = source;
      return WriteImageMissing;
    }
  }
  return WriteOk;
}

// A data file-list job's tree laid out by the image engine (a DVD's by the
// DVD source).
LONG JobWrite::LayOutFileList() {
  int built = BuildFileListTree(path, layout);
  if (built != 0 && !layout.missingSource.empty()) {
    task.missingSource = layout.missingSource;
    return WriteImageMissing;
  }
  if (built != 0) return built == -2 ? WriteImageMissing : built == -8 ? WriteFailed : WriteNoSourceDevice;
  layoutSource.reset(new (std::nothrow) NewCCdpDBFSysInterface(layout.root.get(), master.m_log.get()));
  if (!layoutSource) return WriteFailed;
  const bool dvd = job.mediumKind == 1;
  layoutData.Clear();
  layoutData.m_flags = layout.discType == 2 ? CDP_FLAG_XA | CDP_FLAG_ISO9660
                       : dvd                ? ((static_cast<DWORD>(job.flag2) & 0x10u) != 0 ? CDP_FLAG_UDF
                                                                                            : CDP_FLAG_UDF | CDP_FLAG_ISO9660)
                                            : CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
  layoutData.m_startAddress = 0;
  layoutData.m_capacity = dvd ? kLayoutDvdBlocks : kLayoutCdBlocks;
  layoutData.SetVolumeName(layout.volumeName.c_str());
  layoutData.SetFileSystemInterface(layoutSource.get());
  DWORD needed = layoutSource->Size();
  if (needed != 0xFFFFFFFFu && needed > layoutData.m_capacity) return WriteTooLarge;
  if (dvd && master.m_deviceMgr) {
    CCdxSession open;
    open.m_type = CDX_SESSION_NONE;
    dvdLayout.m_sessions.Add(open);
    int made = 0;
    try {
      dvdSource.reset(new (std::nothrow)
                          NewCCdpDvdFileSysInterface(made, dvdLayout, master.m_deviceMgr.get(), master.m_log.get(),
                                                     layout.root.get(), &layoutData));
    } catch (...) {
      made = 0;
    }
    if (!dvdSource || made != 1 || dvdLayout.TrackTot() == 0) return WriteNoSourceDevice;
  }
  return WriteOk;
}

// The source mounted in the image recorder and its table of contents read.
LONG JobWrite::MountSource() {
  imageReader.emplace(master.m_deviceMgr.get(), FALSE, master.m_deviceMgr ? 0 : 0xFFFFFFFFu, kBlockLimit,
                      master.m_log.get(), task.abort);
  CCDImage& reader = *imageReader;
  // An audio job has no source yet: its track files are mounted one by one.
  if (!audioJob) {
    if (dvdSource) medium = dvdLayout.SessionGet(0).TrackGet(0).m_medium;
    else if (layoutJob) medium.SetDataBase(&layoutData, TRUE);
    else medium.SetName(source.c_str(), TRUE);
    if (checked.fd >= 0 && master.m_sourceCheckedHook) master.m_sourceCheckedHook(source);
    // The DVD source's layout is taken over from the image recorder (-1).
    if (!reader.MediumMount(medium, dvdSource ? 0xFFFFFFFFu : (job.flag2 & 1) != 0 ? 16 : 0)) {
      return layoutJob ? WriteNoSourceDevice : WriteImageMissing;
    }
    if (checked.fd >= 0) {
      struct stat mounted {};
      if (stat(source.c_str(), &mounted) != 0 || mounted.st_dev != checked.st.st_dev ||
          mounted.st_ino != checked.st.st_ino) {
        reader.MediumRelease(LONG{1});
        return WriteImageMissing;
      }
    }
    CCdxDeviceInfo readerInfo;
    if (!reader.InfoGet(readerInfo, FALSE)) {
      reader.MediumRelease(LONG{1});
      return WriteNoDeviceInfo;
    }
    // The image's table of contents; every track is written.
    DWORD readFlags = (readerInfo.m_FlagsRead & 0x100u) != 0 ? 0 : 6;
    if ((readerInfo.m_FlagsRead & 0x80u) != 0) readFlags += 8;
    if ((readerInfo.m_FlagsRead & 0x0C000000u) != 0) readFlags += 1;
    if (!reader.TOCRead(toc, readFlags) || toc.SessionTot() == 0 || toc.TrackTot() == 0) {
      reader.MediumRelease(LONG{1});
      return layoutJob ? WriteNoSourceDevice : WriteNoToc;
    }
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) toc.SessionGet(s).TrackGet(t).m_processing = 1;
    }
  }
  if (layoutJob && job.mediumKind != 1) {
    // The layout as the first session of a blank CD (one open session);
    // flag2 bit 3 leaves the disc open behind it for later sessions.
    CCdxTOC placed = toc;
    placed.m_sessions.RemoveAll();
    CCdxSession open;
    open.m_type = CDX_SESSION_NONE;
    placed.m_sessions.Add(open);
    if (!PlaceLayoutSession(placed, toc, layoutData.m_startAddress, false, (job.flag2 & 8) == 0, 0)) {
      reader.MediumRelease(LONG{1});
      return WriteNoSourceDevice;
    }
    toc = placed;
  }
  return WriteOk;
}

// The writers of the task in writer order: image writers each on its own
// target, or drives opened as one cluster.
LONG JobWrite::ChooseWriters() {
  CCDImage& reader = *imageReader;
  writers = master.Writers();
  for (size_t i = 0; i < writers.size() && i < 32; ++i) {
    if ((task.writerMask >> i) & 1u) rows.push_back(static_cast<int>(i));
  }
  n = static_cast<int>(rows.size());
  size_t imageWriters = 0;
  for (int row : rows) imageWriters += writers[static_cast<size_t>(row)].imageTarget.empty() ? 0 : 1;
  if (n == 0 || (imageWriters != 0 && imageWriters != rows.size())) {
    reader.MediumRelease(LONG{1});
    return WriteNoDestination;
  }
  drives = imageWriters == 0;
  first = writers[static_cast<size_t>(rows[0])].info;
  loader = drives && first.HasChanger();
  for (int row : rows) infos.push_back(writers[static_cast<size_t>(row)].info);
  {
    std::lock_guard<std::recursive_mutex> queue(master.m_transfer->QueueLock());
    savedError = job.lastError;
  }
  cdLayout = layoutJob && job.mediumKind != 1;
  return WriteOk;
}

// Closes what the write opened; `eject` names the units whose discs leave.
void JobWrite::Release(CCdxActiveCluster* eject) {
  CCDImage& reader = *imageReader;
  // The write queue goes first: a run that was aborted still has its unit
  // threads on the drives, and freeing the queue joins them. They use the
  // cluster, so it may only be closed after.
  if (queue != nullptr) master.m_deviceMgr->QueueFree(queue, master.m_log.get());
  queue = nullptr;
  reader.MediumRelease(LONG{1});
  if (cluster != nullptr) {
    SetProgress(ProgressUnmounting);
    BOOL present = FALSE;
    cluster->WaitReady(0, &target, FALSE, &present);
    // A rewritable disc that stays keeps no label for a later write.
    if (target.IsMounted() && target.IsErasable() && target.IsLabel()) {
      CCdxMediumLabel none;
      cluster->MediumUpdateLabel(none);
    }
    if ((present || target.GetState() == CDX_STATE_NO_MEDIUM) &&
        !master.MediumAccess(false, cluster, target, 0, eject, false)) {
      master.Suspend();
    }
    master.m_deviceMgr->CDWriterClose(cluster, master.m_log.get());
    cluster = nullptr;
    SetProgress(0);
  }
  if (held) master.HoldWriters(task.writerMask, FALSE);
  for (WriteUnit& u : units) {
    if (u.ownedImage) {
      SetProgress(ProgressUnmounting);
      u.ownedImage->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
      SetProgress(0);
    }
  }
}

// Image writers: each target file starts as a blank disc.
LONG JobWrite::OpenImageTargets() {
  for (int row : rows) {
    WriteUnit u;
    u.rows = {row};
    u.ownedImage = std::make_unique<CCDImage>(master.m_deviceMgr.get(), TRUE, master.m_deviceMgr ? 0 : 0xFFFFFFFFu,
                                              kBlockLimit, master.m_log.get(), task.abort);
    u.device = u.image = u.ownedImage.get();
    u.active = 1;
    units.push_back(std::move(u));
  }
  SetProgress(ProgressMounting);
  SetError(0);
  // Each target starts as a blank disc.
  {
    std::lock_guard<std::mutex> mediumGuard(master.m_mediumLock);
    for (size_t index = 0; index < units.size(); ++index) {
      WriteUnit& u = units[index];
      const std::string& file = writers[static_cast<size_t>(u.rows[0])].imageTarget;
      std::ofstream(file, std::ios::binary | std::ios::trunc).close();
      CCdxMedium blank;
      blank.SetName(file.c_str(), TRUE);
      CCdxTOC targetToc;
      if (master.WriterAccess() == 0 || !u.image->MediumMount(blank, 1) || !u.image->TOCRead(targetToc, 0) ||
          targetToc.SessionTot() == 0 || targetToc.TOCSize(nullptr) != 0) {
        u.active = 0;
        noBlank = true;
      } else {
        readyMask |= 1u << index;
      }
    }
  }
  if (std::none_of(units.begin(), units.end(), [](const WriteUnit& u) { return u.Active(); })) {
    SetError(savedError);
    SetProgress(0);
    Release(nullptr);
    return WriteNoBlank;
  }
  for (size_t index = 0; index < units.size(); ++index) writtenMask |= units[index].active << index;
  return WriteOk;
}

// Drives: held from the system and opened as one cluster, every unit
// looked at for a disc.
LONG JobWrite::OpenDrives() {
  CCDImage& reader = *imageReader;
  if (!master.m_deviceMgr) {
    reader.MediumRelease(LONG{1});
    return WriteNoDestination;
  }
  if (first.m_BlocksMax != 0) blockLimit = first.m_BlocksMax;
  master.HoldWriters(task.writerMask, TRUE);
  held = true;
  CArray<DWORD, DWORD> list;
  for (const CCdxDeviceInfo& info : infos) list.Add(info.m_Index);
  if (loader) {
    CCdxDeviceInfo changer;
    if (master.m_deviceMgr->DeviceGet(first.m_Changer, changer, TRUE, master.m_log.get()) &&
        changer.m_MediumMax >= changer.m_Reject) {
      DWORD main = changer.m_MediumMax - changer.m_Reject;
      range.MainSet(0, main);
      range.RejectSet(main, changer.m_Reject);
    }
  }
  cluster = master.m_deviceMgr->CDWriterOpen(list, static_cast<DWORD>(n), static_cast<DWORD>(n), blockLimit, range,
                                             master.m_log.get(), task.abort);
  if (cluster == nullptr) {
    Release(nullptr);
    return WriteNoDestination;
  }
  target.SetIndex(0, FALSE);
  // The autoloader's printer prints the job's label on the written disc.
  CCdxMediumLabel label;
  if (JobDiscLabel(loader, master.HasLabelPrinter(), master.m_config->GetValue(CFG_PRINT_FLAGS), job.labelSize,
                   job.name, master.m_transfer->JobFilePath(JobFile::LabelPrint, unit, job.priority, job.number),
                   label)) {
    target.Label(TRUE, label);
    labelMounts = master.m_config->GetValue(CFG_TEST_MODE) != 0;
  }
  SetProgress(ProgressMounting);
  CCdxActiveCluster all(static_cast<unsigned long>(n));
  cluster->ActiveUnits(TRUE, all);
  // Without an autoloader every unit must hold a disc now.
  readyMask = all.Mask();
  if (!loader) {
    // Every unit is looked at, so that all the writers without a disc
    // are known at once.
    DWORD notReady = 0;
    for (int k = 0; k < n; ++k) {
      CCdxActiveCluster one;
      one.ActivateUnit(static_cast<DWORD>(k));
      cluster->ActiveUnits(TRUE, one);
      BOOL present = FALSE;
      if (!cluster->WaitReady(0, &target, FALSE, &present)) notReady |= 1u << k;
    }
    cluster->ActiveUnits(TRUE, all);
    if (notReady != 0) {
      readyMask = all.Mask() & ~notReady;
      Release(nullptr);
      return WriteNotReady;
    }
  }
  return WriteOk;
}

// The discs mounted: a blank one (a rewritable one erased when the settings
// allow), or for a CD file-list or audio job one with room behind an open
// last session, whose sessions the job's goes behind.
LONG JobWrite::WaitForMedia() {
  CCDImage& reader = *imageReader;
  SetError(0);
  CCdxTOC blankToc;
  auto blankWithRoom = [&]() {
    if (target.GetState() != CDX_STATE_BLANK) return false;
    blankToc = CCdxTOC();
    if (!cluster->TOCRead(blankToc, 0)) return false;
    DWORD free = blankToc.m_capacity;
    DWORD used = blankToc.SessionTot() > 0 ? blankToc.TOCSize(&free) : 0;
    return used == 0 && free > 0;
  };
  // A data file-list job on a CD takes any disc that has room behind an
  // open last session: a blank one, or one whose written sessions its
  // files are added to. Any other job wants a blank disc.
  const bool cdAudio = audioJob;
  BOOL mounted = master.MediumAccess(true, cluster, target, cdLayout || cdAudio ? 0 : 1, nullptr, labelMounts);
  auto openWithRoom = [&]() {
    if (!(cdLayout || cdAudio) || !mounted) return false;
    // The units that hold the same open disc as the first of them write;
    // the others keep the job for a later copy.
    CCdxActiveCluster same;
    same.SetMask(master.AppendableUnits(*cluster, n, discToc));
    if (!same.IsAnyUnitActive()) return false;
    // A data session cannot begin while the audio session before it is
    // incomplete: the job closes that session first. A test write closes
    // nothing, so under it such a disc is not taken.
    CCdxTOC incomplete = discToc;
    closeAudioSession = !cdAudio && JoinIncompleteSession(incomplete);
    if (closeAudioSession && master.m_config->GetValue(CFG_TEST_MODE) != 0) {
      closeAudioSession = false;
      return false;
    }
    cluster->ActiveUnits(TRUE, same);
    return true;
  };
  bool usable = mounted && blankWithRoom();
  if (mounted && !usable && openWithRoom()) appending = usable = true;
  // A disc of the other medium kind, or a blank one too small, cannot take
  // the job either.
  if (usable && DiscMisfit(target, appending ? nullptr : &blankToc) != 0) usable = appending = false;
  if (!usable) {
    if (target.GetState() == CDX_STATE_NO_DEVICE) noBlank = true;
    bool ready = false;
    if (mounted && target.IsErasable() && master.m_config->GetValue(CFG_ERASE_REWRITABLE) != 0 && n == 1) {
      SetProgress(ProgressErasing);
      // Mode 1 blanks the disc's table only (quick), 0 the whole disc.
      CCdxActiveCluster erased;
      if (!cluster->MediumErase(master.m_config->GetValue(CFG_ERASE_QUICK_MODE) != 0 ? 1 : 0, erased)) {
        SetError(savedError);
        master.LogJob(job, LogError, 159, static_cast<int>(job.number));
        FindRefusedDiscs();
        Release(nullptr);
        return WriteNoBlank;
      }
      cluster->MediumGet(target);
      ready = blankWithRoom() && DiscMisfit(target, &blankToc) == 0;
    }
    if (!ready) {
      SetError(savedError);
      LONG state = target.GetState();
      if (mounted) FindRefusedDiscs();
      Release(nullptr);
      return state == -4 ? WriteSuspended : WriteNoBlank;
    }
  }
  if (closeAudioSession) {
    // The audio session is closed on every unit that holds the disc (a unit
    // whose close fails leaves the active ones), and the units whose discs
    // then read alike write the data session.
    CCdxActiveCluster same;
    if (cluster->IncompleteSessionClose(CDX_SESSION_CDDA)) same.SetMask(master.AppendableUnits(*cluster, n, discToc));
    CCdxTOC stillOpen = discToc;
    if (!same.IsAnyUnitActive() || JoinIncompleteSession(stillOpen)) {
      SetError(savedError);
      master.LogJob(job, LogError, IDS_JOB_SESSION_NOT_CLOSED, static_cast<int>(job.number));
      Release(nullptr);
      return WriteFailed;
    }
    cluster->ActiveUnits(TRUE, same);
  }
  if (appending && !cdAudio) {
    CArray<DWORD, DWORD> devices;
    for (const CCdxDeviceInfo& info : infos) devices.Add(info.m_Index);
    LONG appended = master.AppendJobSession(cluster, target, discToc, layout, layoutData, *layoutSource, reader, medium,
                                            toc, devices, blockLimit, range, task.abort, (job.flag2 & 8) == 0,
                                            (job.flag2 & 1) != 0 ? 16 : 0);
    if (appended != WriteOk) {
      SetError(savedError);
      Release(nullptr);
      return appended;
    }
  }
  // The units that hold a blank disc are the ones written.
  CCdxActiveCluster active;
  cluster->ActiveUnits(FALSE, active);
  cluster->ActiveUnits(TRUE, active);
  writtenMask = active.Mask();
  // Behind written sessions, a unit left out holds a disc unlike the
  // others' (every unit of a cluster without an autoloader holds one
  // here): it keeps the job for a later copy and waits for nothing.
  if (cluster->UnitTot() != active.GetTotActiveUnit() && !(appending && !loader)) noBlank = true;
  WriteUnit u;
  u.rows = rows;
  u.device = cluster;
  u.active = writtenMask;
  units.push_back(std::move(u));
  dvdDisc = target.IsDVD() != FALSE;
  erasable = target.IsErasable() != FALSE;
  return WriteOk;
}

// Why a mounted disc cannot take the job (the number of the reason's
// text), or 0: a job is written on a disc of its own medium kind, and a
// blank disc (`blank` its table) has room for all of it.
UINT JobWrite::DiscMisfit(const CCdxMedium& disc, const CCdxTOC* blank) const {
  const bool dvd = disc.IsDVD() != FALSE;
  if (dvd != (job.mediumKind == 1)) return dvd ? IDS_DISC_DVD_FOR_CD : IDS_DISC_CD_FOR_DVD;
  // An audio job's tracks are laid out once the disc is known (their room
  // is checked there).
  if (blank != nullptr && !audioJob && toc.SessionTot() > 0) {
    DWORD free = blank->m_capacity;
    if (blank->SessionTot() > 0) blank->TOCSize(&free);
    if (toc.TOCSize(nullptr) > free) return IDS_DISC_TOO_SMALL;
  }
  return 0;
}

// The cluster's discs could not take the job: each unit's disc is looked at
// alone, and the units whose disc cannot take it (written, of the other
// kind, too small) are noted in the task with a description of the disc,
// so that the scheduler passes their writers over until their discs change.
// An autoloader brings its own discs: nothing is noted for it.
void JobWrite::FindRefusedDiscs() {
  if (loader) return;
  task.refusedDiscs.assign(static_cast<size_t>(n), std::string());
  task.refusedWhy.assign(static_cast<size_t>(n), 0);
  CCdxActiveCluster all;
  cluster->ActiveUnits(FALSE, all);
  for (int k = 0; k < n; ++k) {
    CCdxMedium disc;
    CCdxTOC discToc;
    UINT why = 0;
    if (n == 1) {
      // The disc already mounted.
      disc = target;
      if (!cluster->TOCRead(discToc, 0)) continue;
    } else {
      CCdxActiveCluster one;
      one.ActivateUnit(static_cast<DWORD>(k));
      cluster->ActiveUnits(TRUE, one);
      if (!master.MountForLook(*cluster, disc, discToc)) continue;
    }
    if (disc.GetState() == CDX_STATE_BLANK) {
      why = DiscMisfit(disc, &discToc);
    } else if (disc.GetState() >= 0 || disc.GetState() == CDX_STATE_MIXED) {
      // A written disc takes only a job whose session goes behind the
      // written ones (its room checked when the session is laid out).
      why = (cdLayout || audioJob) && job.mediumKind != 1 && CanAppendSession(discToc) ? DiscMisfit(disc, nullptr)
                                                                                       : IDS_DISC_WRITTEN;
    }
    if (why == 0) continue;
    task.refusedUnits |= 1u << k;
    task.refusedDiscs[static_cast<size_t>(k)] = DiscIdentity(disc, discToc);
    task.refusedWhy[static_cast<size_t>(k)] = why;
  }
  cluster->ActiveUnits(TRUE, all);
}

// The run-out blocks a recorder writes behind a track written track at once.
constexpr DWORD kRunOutBlocks = 2;

// An audio job's tracks go into the last session of the disc as the
// writer reads it: the open session of a blank disc, or the one behind
// written sessions; what is on the disc is not written again.
LONG JobWrite::LayOutAudioTracks() {
  CCDImage& reader = *imageReader;
  CCdxTOC disc;
  bool read = false;
  if (drives) {
    read = cluster->TOCRead(disc, 0) != FALSE;
  } else {
    for (WriteUnit& u : units) {
      if (u.Active()) {
        read = u.image->TOCRead(disc, 0) != FALSE;
        break;
      }
    }
  }
  for (DWORD s = 0; s < disc.SessionTot(); ++s) {
    for (DWORD t = 0; t < disc.SessionGet(s).TrackTot(); ++t) disc.SessionGet(s).TrackGet(t).m_processing = 0;
  }
  // A session left incomplete by an earlier job (its tracks written, no
  // lead-in or lead-out yet) takes the job's tracks behind its own: they
  // can only be added track by track.
  const bool continued = read && drives && JoinIncompleteSession(disc);
  if (read && disc.SessionTot() > 0) audioFirst = disc.SessionGet(disc.SessionTot() - 1).TrackTot();
  if (!read ||
      PrepareAudioTracks(reader, master.m_transfer->QueueFolder(unit), job.number, probe.trackCount, disc) != 1) {
    SetError(savedError);
    SetProgress(0);
    Release(nullptr);
    return WriteImageMissing;
  }
  audioSession = disc.SessionTot() - 1;
  // flag2 bit 3 leaves the disc open. Written track at once (bit 1) on a
  // recorder, the session itself stays open: the tracks are written and
  // the session is not closed, so that a later audio job adds its tracks to
  // it (the open session type keeps the writer from closing it). Otherwise
  // the session is closed and an open one follows it for later sessions.
  const bool leaveOpen = (job.flag2 & 8) != 0;
  const bool keepSession = leaveOpen && (job.flag2 & 2) != 0 && drives;
  trackByTrack = continued || keepSession;
  // Written track at once, a recorder ends each track with its two run-out
  // blocks, which the writer leaves out of the track's range: each of the
  // job's tracks gets them behind its audio (empty blocks from the reader),
  // so that no audio block is left out. A recorder whose audio tracks have
  // no link blocks writes them as silence.
  const bool linkBlocks = std::any_of(infos.begin(), infos.end(),
                                      [](const CCdxDeviceInfo& info) { return (info.m_FlagsWrite & 0x800000u) == 0; });
  if (drives && linkBlocks && ((job.flag2 & 2) != 0 || trackByTrack)) {
    CCdxSession& session = disc.SessionGet(audioSession);
    for (DWORD t = audioFirst; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      track.m_length += kRunOutBlocks;
      track.m_size += kRunOutBlocks;
      track.m_endMargin += kRunOutBlocks;
      track.m_indexes[track.m_indexes.GetSize() - 1] += kRunOutBlocks;
    }
    DWORD free = 0;
    if (disc.TOCSize(&free) > disc.m_capacity) {
      SetError(savedError);
      SetProgress(0);
      Release(nullptr);
      return WriteImageMissing;
    }
  }
  if (keepSession) disc.SessionGet(audioSession).m_type = CDX_SESSION_NONE;
  else if (leaveOpen) LeaveDiscOpen(disc);
  toc = disc;
  return WriteOk;
}

// The speed no writer exceeds on this disc, the drives' write queue and the
// write flags.
LONG JobWrite::PrepareSpeedAndQueue() {
  SetProgress(0);
  // Speed: no writer goes faster than it can write this disc.
  useSpeed = speed;
  if (drives) {
    const DWORD type = target.GetMediumType();
    ECdxSpeedType kind = !dvdDisc                                                  ? CdxSpeedCD
                         : type == CDX_MEDIUM_DVDR || type == CDX_MEDIUM_DVDRW_SEQ ? CdxSpeedDVDMinus
                         : type == CDX_MEDIUM_DVDPR || type == CDX_MEDIUM_DVDPRW   ? CdxSpeedDVDPlus
                         : type == CDX_MEDIUM_DVDRAM                               ? CdxSpeedDVDRAM
                                                                                   : CdxSpeedDVD;
    for (const CCdxDeviceInfo& info : infos) {
      DWORD most = info.WriteSpeedRange(FALSE, erasable, kind);
      if (most != 0) useSpeed = std::min(useSpeed, most);
    }
  }
  master.SetWriterValues(6, writtenMask != 0 ? task.writerMask : 0, static_cast<LONG>(useSpeed == 1000 ? 0 : useSpeed));
  if (drives) {
    // A write queue of about four seconds of data.
    DWORD rate = CdxSpeedToKBSec(useSpeed, dvdDisc);
    DWORD kilobytes = std::max<DWORD>(4 * rate, 1024);
    kilobytes = (kilobytes + 1023) / 1024 * 1024;
    const DWORD blockBytes = blockLimit * 2448;
    queue = master.m_deviceMgr->QueueAllocate(static_cast<DWORD>(static_cast<uint64_t>(kilobytes) * 1024 / blockBytes),
                                              blockBytes, 128, master.m_log.get(),
                                              master.m_config->GetValue(CFG_BURN_PROOF) > 0 ? 1 : 0, 0);
    if (queue == nullptr) {
      Release(nullptr);
      return WriteNoQueue;
    }
  }

  // Write flags: the job's own, or the settings'.
  WriteFlagInputs inputs;
  inputs.jobFlag = job.flag;
  inputs.jobFlag2 = job.flag2;
  inputs.speed = useSpeed;
  inputs.writeCapability = master.m_config->GetValue(CFG_WRITE_CAPABILITY);
  inputs.burnProof = master.m_config->GetValue(CFG_BURN_PROOF);
  inputs.test = master.m_config->GetValue(CFG_TEST_MODE) != 0;
  flags = BuildWriteFlags(inputs, infos);
  // A target that is no native image gets the one track as a plain file.
  for (int row : rows) {
    const std::string& file = writers[static_cast<size_t>(row)].imageTarget;
    if (!file.empty() && !IsNativeImageName(file)) flags |= kFlagTrackFile;
  }
  method = (job.flag2 & 2) != 0 || trackByTrack ? CdxWriteTAO : CdxWriteDAO;
  return WriteOk;
}

// Each copy written (and verified when the job asks for it); returns the
// write's result.
LONG JobWrite::WriteCopies() {
  CCDImage& reader = *imageReader;
  auto started = std::chrono::steady_clock::now();
  LONG result = WriteOk;
  if (job.deletePending) {
    result = WriteDeleted;
  } else {
    master.m_config->AddLogEntry(DiscDescription(job.number, toc).c_str(), LogInformation,
                                 ServerString(IDS_SYSTEM_USER), "");
    WriteRun run{master, task, reader, units};
    run.queue = queue;
    run.dvd = dvdDisc;
    run.appending = appending;
    if (audioJob) {
      run.audioFolder = master.m_transfer->QueueFolder(unit);
      run.audioJob = job.number;
      run.audioFirst = audioFirst;
      run.audioSession = audioSession;
    }
    int loop = run.Run(toc, method, flags);
    if (run.aborted) {
      result = kWriteAborted;
    } else if (run.appendRefused) {
      result = WriteNoSourceDevice;
    } else if (loop == 1 && master.m_config->GetValue(CFG_TEST_MODE) == 0 && (job.flag & kFlagVerify) != 0) {
      result = VerifyCopies();
    } else if (loop != 1) {
      result = loop == -1 && job.deletePending ? WriteDeleted : WriteFailed;
    }
  }
  // A file cut short while it was written gave no good copy.
  if (result == WriteOk && !dataFile.empty() && !master.JobDataWhole(dataFile, job)) {
    result = WriteFailed;
    for (WriteUnit& u : units) u.active = 0;
  }
  elapsed = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  return result;
}

// Reads the written discs back against the source (unless the settings
// ignore the job's verify).
LONG JobWrite::VerifyCopies() {
  CCDImage& reader = *imageReader;
  LONG result = WriteOk;
  if (master.m_config->GetValue(CFG_IGNORE_VERIFY) != 0) {
    master.LogJob(job, LogWarning, 175);
  } else {
    // Read the written discs back against the source.
    job.status = JobVerifying;
    SetProgress(0);
    WriteRun check{master, task, reader, units};
    check.verify = true;
    check.dvd = dvdDisc;
    // The pass reads at the first writer's highest read speed.
    DWORD readSpeed = first.ReadSpeedMax(dvdDisc, job.discType == DiscCdDa);
    int verified = check.Run(toc, CdxWriteVerify, VerifyWriteFlags(flags, readSpeed));
    if (check.aborted) result = kWriteAborted;
    else if (verified != 1) result = WriteVerifyFailed;
  }
  return result;
}

// The units whose copies are complete (counted in the job as each disc
// was finished), then the discs closed and ejected.
LONG JobWrite::CountCopies(LONG result) {
  // The units that completed, numbered in writer order.
  int index = 0;
  for (const WriteUnit& u : units) {
    for (size_t k = 0; k < u.rows.size(); ++k, ++index) {
      if ((u.active >> k) & 1u) completedMask |= 1u << index;
    }
  }
  CCdxActiveCluster eject;
  eject.SetMask(result == WriteOk || loader ? completedMask : writtenMask);
  if (drives) task.ejectedUnits = eject.Mask();
  Release(&eject);
  return result;
}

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

LONG CMaster::AppendJobSession(CCdxCDWriter*& writer, CCdxMedium& target, CCdxTOC& disc, FileListLayout& layout,
                               CCdpImageData& data, CCdpFileSysInterface& source, CCDImage& reader, CCdxMedium& medium,
                               CCdxTOC& toc, const CArray<DWORD, DWORD>& devices, DWORD blocks,
                               CCdxCDChangerRange& range, HANDLE abort, bool close, DWORD mountFlags) {
  const DWORD open = disc.SessionTot() - 1;
  const DWORD previous = open - 1;
  // A data session of Mode 1 or 2 is continued with its files. Behind audio
  // sessions alone the job's files make a file system of their own, in a
  // CD-ROM XA session as an enhanced CD has it. Any other disc (audio behind
  // data, say) is not written over.
  const CCdxSession& written = disc.SessionGet(previous);
  if (written.TrackTot() == 0) return WriteNoSourceDevice;
  const bool behindAudio = OnlyAudioWritten(disc);
  const DWORD mode = written.TrackGet(0).m_mode;
  if (!behindAudio && ((written.m_type != 1 && written.m_type != 2) || (mode != 1 && mode != 2))) {
    return WriteNoSourceDevice;
  }
  const DWORD sessionType = behindAudio || written.m_type != 1 ? 2 : 1;
  // The job's files were laid out once to know their size; they are laid
  // out again behind the written sessions, with the older files of a data
  // session.
  reader.MediumRelease(LONG{1});
  if (!behindAudio) {
    CCdxActiveCluster active;
    writer->ActiveUnits(FALSE, active);
    DWORD units = active.Mask();
    CCdpImageData imported;
    if (!ImportPreviousSession(writer, target, disc, previous, layout.root.get(), imported, devices, units, blocks,
                               range, abort)) {
      return WriteNoSourceDevice;
    }
  }
  data.m_startAddress = disc.SessionAddress(open);
  data.m_capacity = disc.m_capacity;
  if (sessionType == 2) data.m_flags |= CDP_FLAG_XA;
  DWORD free = 0;
  disc.TOCSize(&free);
  const DWORD size = source.Size();
  if (size != 0xFFFFFFFFu && free < size) return WriteTooLarge;
  CCdxTOC laidOut;
  if (!reader.MediumMount(medium, mountFlags) || !reader.TOCRead(laidOut, 0)) return WriteNoSourceDevice;
  CCdxTOC placed = disc;
  for (DWORD s = 0; s < placed.SessionTot(); ++s) {
    for (DWORD t = 0; t < placed.SessionGet(s).TrackTot(); ++t) placed.SessionGet(s).TrackGet(t).m_processing = 0;
  }
  if (!PlaceLayoutSession(placed, laidOut, data.m_startAddress, true, close, sessionType)) return WriteNoSourceDevice;
  placed.m_title = laidOut.m_title;
  toc = placed;
  return WriteOk;
}

BOOL CMaster::CloseDevices(CCdxCDReader* reader, LONG release, CCdxCDWriter* writer, bool cluster) {
  if (reader != nullptr) {
    CCdxMedium medium;
    if (reader->MediumGet(medium) && reader->WaitReady(0, &medium, FALSE, nullptr)) reader->MediumRelease(release);
    m_deviceMgr->CDReaderClose(reader, m_log.get());
  }
  if (writer != nullptr) {
    CCdxMedium medium;
    if (writer->MediumGet(medium) && writer->WaitReady(0, &medium, FALSE, nullptr)) {
      CCdxActiveCluster units;
      if (cluster) writer->ActiveUnits(FALSE, units);
      writer->MediumRelease(&units);
    }
    m_deviceMgr->CDWriterClose(writer, m_log.get());
  }
  return TRUE;
}

BOOL CMaster::ImportPreviousSession(CCdxCDWriter*& writer, CCdxMedium& medium, CCdxTOC& toc, DWORD session,
                                    CCdpFileSysNode* root, CCdpImageData& info, const CArray<DWORD, DWORD>& devices,
                                    DWORD& units, DWORD blocks, CCdxCDChangerRange& range, HANDLE abort) {
  if (units == 0) return FALSE;
  // The discs stay in the drives while the writer makes way for readers.
  writer->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  m_deviceMgr->CDWriterClose(writer, m_log.get());
  writer = nullptr;
  const DWORD firstUnit = static_cast<DWORD>(__builtin_ctz(units));
  CCdxCDReader* reader = m_deviceMgr->CDReaderOpen(devices[firstUnit], blocks, range, m_log.get(), abort);
  if (reader == nullptr) return FALSE;
  CCdxMedium disc;
  if (!reader->WaitReady(kDeviceReadyMs, &disc, FALSE, nullptr) || !reader->MediumMount(disc, 0)) {
    CloseDevices(reader, 0, nullptr, false);
    return FALSE;
  }
  DWORD answer = 1;
  {
    CCdxReaderImport source(*reader, toc, session, 0, m_log.get());
    CCdi imported;
    answer = imported.Initialize(&source, FALSE);
    if (answer == 0) {
      imported.LogLeftOut(m_log.get());
      answer = MergeImportedTree(imported, root, 0, nullptr, nullptr) ? 0 : 1;
      if (answer == 0) imported.GetInfo(info);
    }
    imported.Deinitialize();
  }
  if (answer != 0) {
    CloseDevices(reader, 0, nullptr, false);
    return FALSE;
  }
  reader->MediumRelease(LONG{0});
  m_deviceMgr->CDReaderClose(reader, m_log.get());
  // The new session names the files where the first disc holds them: it
  // goes onto the other discs only where they hold the same file system.
  if ((units & (units - 1)) != 0) units = SameSessionStart(devices, units, toc, session, blocks, range, abort);
  if (units == 0) return FALSE;
  // The whole cluster again, so that its units keep their numbers.
  CArray<DWORD, DWORD> all;
  for (INT_PTR k = 0; k < devices.GetSize(); ++k) all.Add(devices[k]);
  const DWORD count = static_cast<DWORD>(all.GetSize());
  writer = m_deviceMgr->CDWriterOpen(all, count, count, blocks, range, m_log.get(), abort);
  if (writer == nullptr) return FALSE;
  CCdxActiveCluster same;
  same.SetMask(units);
  writer->ActiveUnits(TRUE, same);
  return writer->WaitReady(kDeviceReadyMs, &medium, FALSE, nullptr) && writer->MediumMount(medium, 0);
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

void CMaster::RunWriter(WriterTask& task) {
  QueuedJob& job = *task.job;
  // 1. Speed: a class that may not choose speeds writes at the settings'.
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

  DWORD elapsed = 0, completed = 0, writtenUnits = 0;
  DWORD readyUnits = 0;
  bool noBlank = false;
  LONG result = WriteJob(task, elapsed, speed, completed, noBlank, writtenUnits, readyUnits);
  bool verifyFailure = result == WriteVerifyFailed;
  if (verifyFailure) result = WriteFailed;

  std::lock_guard<std::recursive_mutex> queue(m_transfer->QueueLock());
  const int n = CountWriters(task.writerMask);
  std::vector<int> rows;
  for (int i = 0; i < 32; ++i) {
    if ((task.writerMask >> i) & 1u) rows.push_back(i);
  }
  for (int row : rows) {
    SetWriterValueOf(6, row, 0);
    SetWriterValueOf(5, row, 0);
  }
  m_transfer->SetCacheDiskState(static_cast<int>(job.unit), 1, 0);
  auto releaseWriters = [&] {
    for (int row : rows) SetWriterValueOf(1, row, 0);
  };

  if (result == kWriteAborted) {
    // The server stops: the job goes back to the queue as it was.
    job.copiesInProgress -= n;
    if (job.copiesInProgress <= 0) {
      job.copiesInProgress = 0;
      job.status = JobQueued;
    }
    m_transfer->WriteQueueFile();
    releaseWriters();
    return;
  }

  int failed = 0;
  for (int unit = 0; unit < n; ++unit) failed += ((completed >> unit) & 1u) == 0 ? 1 : 0;
  bool finished = false;
  const DWORD number = job.number;
  std::function<void()> endMessage;
  if (n - failed > 0 || result != WriteOk) {
    static const UINT kMessages[] = {0, 92, 93, 94, 95, 96, 97, 98, 99, 99, 154, 173, 186, 0};
    bool waiting = (static_cast<DWORD>(job.lastError) | 0x00FF0000u) == (static_cast<DWORD>(-33) | 0x00FF0000u);
    UINT message = result < 0 && result >= -13 ? kMessages[-result] : (result != 0 ? 99 : 0);
    if (verifyFailure) message = 173;
    // A file the job names that is gone is named when the job ends (below).
    if (!task.missingSource.empty()) message = 0;
    if (result == WriteNotReady) {
      if (!waiting) LogJob(job, LogWarning, 154, static_cast<int>(number));
    } else if (message != 0) {
      LogJob(job, LogError, message, static_cast<int>(number));
      if (waiting) LogJob(job, LogWarning, 154, static_cast<int>(number));
    }
    for (int unit = 0; unit < n; ++unit) {
      int row = rows[static_cast<size_t>(unit)];
      std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
      WriterEntry& w = m_writers[static_cast<size_t>(row)];
      if ((completed >> unit) & 1u) {
        w.failureCount = 0;
      } else if (result == WriteFailed && !job.deletePending) {
        SetWriterValueOf(8, row, 1);
        ++w.failureCount;
        DWORD limit = m_config->GetValue(CFG_MAX_FAIL_PER_RECORDER);
        if (limit != 0 && w.failureCount >= limit) {
          SetWriterValueOf(0, row, 0);
          m_config->AddLogEntry(FormatServerString(91, row).c_str(), LogError, job.user, job.address);
        }
      }
    }
    job.copiesMade += static_cast<DWORD>(n - failed) - task.recordedCopies;
    job.copiesInProgress -= n;
    if (result == WriteFailed && failed == n) ++job.failures;
    DWORD maxFail = m_config->GetValue(CFG_MAX_FAIL_PER_JOB);
    // A job that ends is logged once it has left jobs.xml (below), so that
    // no job logged as done is found queued after a crash.
    const QueuedJob ended = job;
    if ((result == WriteFailed || result == WriteDeleted) && job.deletePending) {
      if (job.copiesInProgress == 0) {
        endMessage = [this, ended, number] { LogJob(ended, LogInformation, 107, static_cast<int>(number)); };
        finished = true;
      }
    } else if (result == WriteTooLarge) {
      endMessage = [this, ended, number] { LogJob(ended, LogError, 88, static_cast<int>(number)); };
      finished = true;
    } else if (!task.missingSource.empty()) {
      // The job cannot be written again: it fails with the file's name.
      const std::string gone = task.missingSource;
      if (job.copiesInProgress == 0) {
        endMessage = [this, ended, number, gone] {
          LogJob(ended, LogError, IDS_JOB_SOURCE_GONE, static_cast<int>(number), gone.c_str());
          LogJob(ended, LogError, 88, static_cast<int>(number));
        };
        finished = true;
      }
    } else if (result == WriteFailed && maxFail != 0 && static_cast<DWORD>(job.failures) >= maxFail) {
      if (job.copiesInProgress == 0) {
        endMessage = [this, ended, number] { LogJob(ended, LogError, 88, static_cast<int>(number)); };
        finished = true;
      }
    } else if (job.copiesMade >= job.copies) {
      endMessage = [this, ended, number] {
        if (ended.copiesMade == 1) LogJob(ended, LogInformation, 89, static_cast<int>(number));
        else
          LogJob(ended, LogInformation, 90, static_cast<int>(number), static_cast<int>(ended.copiesMade),
                 static_cast<int>(ended.copies));
      };
      finished = true;
    } else {
      m_transfer->WriteQueueFile();
      if (n - failed > 0) {
        LogJob(job, LogInformation, 90, static_cast<int>(number), static_cast<int>(job.copiesMade),
               static_cast<int>(job.copies));
      }
      if (job.copiesInProgress == 0) job.status = JobQueued;
    }
  }
  // No blank disc.
  if (!finished && (result == WriteNoBlank || result == WriteNotReady || noBlank)) {
    if (job.deletePending && job.copiesInProgress == 0) {
      const QueuedJob ended = job;
      endMessage = [this, ended, number] { LogJob(ended, LogInformation, 107, static_cast<int>(number)); };
      finished = true;
      result = kJobDeletedResult;
    } else {
      bool loader = false;
      for (int row : rows) loader = loader || GetWriterInfo(row).HasChanger();
      if (loader) {
        // An autoloader without blanks: processing stops until the operator
        // fills it.
        job.lastError = 0;
        if (noBlank) m_config->SetValue(CFG_ENABLE_MASTERING, 0);
      } else {
        // The job waits for a disc in the first writer that had none (the
        // last one when all had one).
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
          MarkWritersWithoutDisc(empty, job);
        }
        // So are the writers whose discs cannot take jobs like this one.
        if (task.refusedUnits != 0) MarkRefusedDiscs(task, rows, job);
      }
      if (noBlank) m_config->AddLogEntry(ServerString(100), LogWarning, job.user, job.address);
      if (result == WriteNoBlank || result == WriteNotReady) {
        m_state = MasterWaitingForBlank;
        if (loader) job.lastError = -34;
      }
    }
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
    m_transfer->DeleteJob(number, TRUE, result);
    if (endMessage) endMessage();
  }
  // Statistics of the units that wrote a disc.
  if (result == WriteOk || result == WriteFailed || result == WriteDeleted) {
    for (int unit = 0; unit < n; ++unit) {
      if ((writtenUnits >> unit) & 1u) SetWriterValueOf(7, rows[static_cast<size_t>(unit)], 1);
    }
    DWORD& stock = mediumKind == 1 ? m_blankDVD : m_blankCD;
    LONG left = static_cast<LONG>(stock) - n;
    if (left >= 0) {
      stock = static_cast<DWORD>(left);
      m_config->WriteSetting(nullptr, mediumKind == 1 ? "BlankDVD" : "BlankCD", stock);
    }
  }
  if (elapsed > 0) {
    for (int unit = 0; unit < n; ++unit) {
      if ((writtenUnits >> unit) & 1u) SetWriterValueOf(9, rows[static_cast<size_t>(unit)], static_cast<LONG>(elapsed));
    }
  }
  // A writer that ejected its disc waits for the next one before a job is
  // given to it.
  DWORD ejected = 0;
  for (int unit = 0; unit < n; ++unit) {
    if ((task.ejectedUnits >> unit) & 1u) ejected |= 1u << rows[static_cast<size_t>(unit)];
  }
  MarkWritersEjected(ejected);
  releaseWriters();
}

// The table of the server's writers: their values and statistics, the
// <writer> element of the web pages, and what a disc write is given: its
// flags word, the log line that describes the disc and the job's layout
// merged into the table of contents read from the writer. The scheduler is
// in scheduler.cpp, the writer thread in writer_thread.cpp and the phases of
// a job's write in job_write.cpp.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "core/toc.h"
#include "job_write.h"
#include "master.h"
#include "server_strings.h"
#include "text_convert.h"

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

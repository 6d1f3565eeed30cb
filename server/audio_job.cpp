// Audio jobs laid out track by track.
#include "audio_job.h"
#include "job_write.h"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <vector>

#include "core/toc.h"
#include "devices/image_recorder.h"

std::string FindTrackFile(const std::string& queueFolder, DWORD job, int track) {
  char base[64];
  std::snprintf(base, sizeof base, "JobAudio-J%06u-%02d", static_cast<unsigned>(job), track);
  std::vector<std::string> names;
  if (DIR* dir = opendir(queueFolder.c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  for (const char* extension : {".WMA", ".MP3", ".WAV"}) {
    std::string wanted = std::string(base) + extension;
    for (const std::string& name : names) {
      if (strcasecmp(name.c_str(), wanted.c_str()) == 0) return queueFolder + name;
    }
  }
  return queueFolder + base + ".WAV";
}

BOOL MountTrackFile(CCDImage& reader, const std::string& path) {
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  return reader.MediumMount(medium, 0);
}

int PrepareAudioTracks(CCDImage& reader, const std::string& queueFolder, DWORD job, DWORD tracks, CCdxTOC& target) {
  if (tracks == 0 || target.SessionTot() == 0) return 0;
  // A disc without tracks starts its numbering at 1.
  if (target.TrackTot() == 0) target.m_firstTrack = 1;
  CCdxSession& session = target.SessionGet(target.SessionTot() - 1);
  DWORD free = 0;
  if (target.TOCSize(&free) > target.m_capacity) free = 0;
  DWORD added = 0;
  for (DWORD t = 1; t <= tracks; ++t) {
    if (!MountTrackFile(reader, FindTrackFile(queueFolder, job, static_cast<int>(t)))) return 0;
    CCdxTOC toc;
    bool ok = reader.TOCRead(toc, 0) && toc.SessionTot() > 0 && toc.SessionGet(0).m_type == CDX_SESSION_CDDA &&
              toc.SessionGet(0).TrackTot() > 0 && toc.SessionGet(0).TrackGet(0).m_mode == 0;
    if (ok) {
      CCdxTrack track = toc.SessionGet(0).TrackGet(0);
      DWORD length = 0;
      for (DWORD i = 0; i < track.IndexTot(); ++i) length += track.IndexGet(i);
      ok = length != 0 && length <= free;
      if (ok) {
        free -= length;
        track.m_processing = 1;
        session.m_tracks.Add(track);
        ++added;
      }
    }
    if (!reader.MediumRelease(LONG{1})) ok = false;
    if (!ok) return 0;
  }
  if (added == 0) return 0;
  session.m_type = CDX_SESSION_CDDA;
  return 1;
}

void LeaveDiscOpen(CCdxTOC& target) {
  CCdxSession open;
  open.m_type = CDX_SESSION_NONE;
  target.m_sessions.Add(open);
}

bool JoinIncompleteSession(CCdxTOC& toc) {
  const DWORD sessions = toc.SessionTot();
  if (sessions < 2) return false;
  const CCdxSession& open = toc.SessionGet(sessions - 1);
  const CCdxSession& written = toc.SessionGet(sessions - 2);
  if (open.m_type != CDX_SESSION_NONE || open.TrackTot() != 0 || written.TrackTot() == 0) return false;
  // Only an audio session is continued: the job's tracks are audio.
  for (DWORD t = 0; t < written.TrackTot(); ++t) {
    if (written.TrackGet(t).m_mode != 0) return false;
  }
  const CCdxTrack& last = written.TrackGet(written.TrackTot() - 1);
  const DWORD end = last.m_start + last.m_length;
  // The least a closed session leaves before the next program area: the
  // lead-out of a later session (2,250 blocks; the first one's is 6,750)
  // and the next lead-in (4,500).
  constexpr DWORD kLeadOutAndLeadIn = 2250 + 4500;
  if (open.m_word2 == 0 || open.m_word2 >= end + kLeadOutAndLeadIn) return false;
  toc.m_sessions.RemoveAt(static_cast<INT_PTR>(sessions - 1));
  return true;
}

// ---- The audio job's write ---------------------------------------------------------------------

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

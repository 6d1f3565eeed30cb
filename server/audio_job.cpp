// Audio jobs laid out track by track.
#include "audio_job.h"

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

// Audio jobs laid out as one image of audio blocks.
#include "audio_job.h"

#include <dirent.h>
#include <strings.h>

#include <cstdio>
#include <fstream>
#include <memory>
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

namespace {

std::string CueTime(DWORD blocks) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(blocks / 4500),
                static_cast<unsigned>(blocks / 75 % 60), static_cast<unsigned>(blocks % 75));
  return text;
}

constexpr DWORD kAudioBlock = 2352;
constexpr DWORD kReadBlocks = 32;

}  // namespace

int PrepareAudioTracks(CCdxDeviceMgr* manager, CCdxLog* log, HANDLE abort, const std::string& queueFolder,
                       DWORD job, DWORD tracks, DWORD capacity, const std::string& bin, const std::string& cue) {
  if (tracks == 0) return 0;
  std::ofstream data(bin, std::ios::binary | std::ios::trunc);
  if (!data) return 0;
  std::string sheet = "FILE \"" + bin + "\" BINARY\n";
  DWORD used = 0, room = capacity;
  std::vector<BYTE> buffer(static_cast<size_t>(kReadBlocks) * kAudioBlock);
  for (DWORD t = 1; t <= tracks; ++t) {
    std::string path = FindTrackFile(queueFolder, job, static_cast<int>(t));
    CCDImage reader(manager, FALSE, manager != nullptr ? 0 : 0xFFFFFFFFu, kReadBlocks, log, abort);
    CCdxMedium medium;
    medium.SetName(path.c_str(), TRUE);
    if (!reader.MediumMount(medium, 0)) return 0;
    CCdxTOC toc;
    bool ok = reader.TOCRead(toc, 0) && toc.SessionTot() > 0 && toc.SessionGet(0).m_type == CDX_SESSION_CDDA &&
              toc.SessionGet(0).TrackTot() > 0;
    CCdxTrack track;
    DWORD length = 0, audio = 0;
    if (ok) {
      track = toc.SessionGet(0).TrackGet(0);
      for (DWORD i = 0; i < track.IndexTot(); ++i) length += track.IndexGet(i);
      audio = track.IndexTot() >= 2 ? track.IndexGet(track.IndexTot() - 1) : 0;
      ok = track.m_mode == 0 && audio != 0 && length <= room && audio <= track.m_length;
    }
    // The blocks before the last index are the track's pre-gap: kept as
    // its index 0 from the second track on; the first track's lies in
    // front of the disc's first track anyway.
    const DWORD pregap = ok ? track.m_length - audio : 0;
    if (ok) ok = reader.TrackRead(TRUE, track, CDX_BLOCK_2352, 0x40000000u) != FALSE;
    if (ok) {
      DWORD skip = t == 1 ? pregap : 0;
      for (DWORD left = track.m_length; left > 0 && ok;) {
        DWORD n = std::min(left, kReadBlocks);
        BYTE* at = buffer.data();
        DWORD got = n;
        if (!reader.BlocksRead(at, got) || got != n) {
          ok = false;
          break;
        }
        DWORD drop = std::min(skip, n);
        skip -= drop;
        data.write(reinterpret_cast<const char*>(buffer.data()) + static_cast<size_t>(drop) * kAudioBlock,
                   static_cast<std::streamsize>(static_cast<size_t>(n - drop) * kAudioBlock));
        left -= n;
      }
      reader.TrackRead(FALSE, track, CDX_BLOCK_2352, 0x40000000u);
    }
    if (!reader.MediumRelease(LONG{1})) ok = false;
    if (!ok || !data) return 0;
    room -= length;
    char number[8];
    std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(t));
    sheet += std::string("  TRACK ") + number + " AUDIO\n";
    if (t > 1 && pregap > 0) {
      sheet += "    INDEX 00 " + CueTime(used) + "\n";
      used += pregap;
    }
    sheet += "    INDEX 01 " + CueTime(used) + "\n";
    used += audio;
  }
  data.close();
  if (!data) return 0;
  std::ofstream out(cue, std::ios::trunc);
  out << sheet;
  out.close();
  return out ? 1 : 0;
}

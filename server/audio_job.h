// Audio jobs: the numbered track files of an action-protocol CD-DA job,
// decoded through the toolkit's track codec into one disc image (a BIN of
// audio blocks and its CUE sheet) that is written like any image.
#pragma once

#include <string>

#include "win32/windows.h"

class CCdxDeviceMgr;
class CCdxLog;

// The track file of track t (from 1): "JobAudio-J%06d-%02d" in the folder
// with the first of ".WMA", ".MP3", ".WAV" whose name exists (names compared
// without regard to case); the ".WAV" name when none does.
std::string FindTrackFile(const std::string& queueFolder, DWORD job, int track);

// Lays the job's tracks out one after the other: each track file mounted in
// the image recorder must hold one audio session whose first track is the
// one taken; together they must fit `capacity` blocks. Writes `bin` and
// `cue`. Returns 1 when every track was added, 0 otherwise (a missing or
// undecodable file, a non-audio session, too long, no track at all).
int PrepareAudioTracks(CCdxDeviceMgr* manager, CCdxLog* log, HANDLE abort, const std::string& queueFolder,
                       DWORD job, DWORD tracks, DWORD capacity, const std::string& bin, const std::string& cue);

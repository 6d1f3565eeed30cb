// Audio jobs: the numbered track files of an action-protocol CD-DA job are
// laid out one track each behind what the disc in the writer already holds,
// and each file is mounted in the image recorder (whose track codec decodes
// WAV, MP3 and WMA) while its track is written.
#pragma once

#include <string>

#include "win32/windows.h"

class CCDImage;
class CCdxTOC;

// The track file of track t (from 1): "JobAudio-J%06d-%02d" in the folder
// with the first of ".WMA", ".MP3", ".WAV" whose name exists (names compared
// without regard to case); the ".WAV" name when none does.
std::string FindTrackFile(const std::string& queueFolder, DWORD job, int track);

// Mounts one track file in the image recorder (flags 0).
BOOL MountTrackFile(CCDImage& reader, const std::string& path);

// Appends the job's tracks 1..tracks to the last session of `target`, the
// table just read from the writer: each track file mounted in `reader` must
// hold an audio first session whose first track is the one taken, marked to
// be written. Room is checked track by track against the blocks left behind
// the table's used area, so the first track that does not fit fails. Returns
// 1 when every track was added (the session becomes an audio session), 0
// otherwise (a missing or undecodable file, a non-audio session, no room,
// no track at all).
int PrepareAudioTracks(CCDImage& reader, const std::string& queueFolder, DWORD job, DWORD tracks, CCdxTOC& target);

// Leaves the disc open behind the laid-out tracks for later sessions (an
// audio job asked to leave it open): an open, empty session follows the
// audio session, as on a blank disc.
void LeaveDiscOpen(CCdxTOC& target);

// Whether the disc's last written session is incomplete: audio tracks
// written track at once into a session that was never closed (no lead-in
// or lead-out yet), as a recorder leaves a session it is told to keep
// open. The table read from such a disc ends with an open session whose
// next program area lies right behind the last track; a closed session has
// its lead-out and the next session's lead-in (6,750 blocks at least)
// between. When it is, the open session is dropped from `toc`, so that its
// last session is the incomplete one, which takes further tracks behind
// its own.
bool JoinIncompleteSession(CCdxTOC& toc);

// Audio tracks of the layout that come from audio files: the adders, the
// record fill from the file on disk, and the conversion of a file row into
// an audio track row.
#pragma once

#include <functional>
#include <vector>

#include "layout/priority_list.h"

class CCdxDeviceMgr;
class CCdxLog;
class CCdxTOC;

enum class EAudioAdder {
  kFirst,      // first under the session node; counted as an added file
  kAfterData,  // after the data node; counted as an added file
  kUnnamed,    // first under the session node; the alternative name dropped
};

struct SAudioAdding {
  DWORD addedFiles = 0;  // the added-audio-file counter
  DWORD warned = 0;      // message 4404 was shown
  // Shows message 4404 (too many tracks); none: nothing is shown.
  std::function<void()> tooManyTracks;
};

// The display name of an audio file: its name cut before the first of
// ".wav", ".mp3", ".wma", ".mpg" or ".mpeg" (any case).
CString AudioDisplayName(const CString& fileName);
// Fills an audio row's record from the file on disk.
void RefreshAudioItem(const CString& path, FSItemInfo* record);
// Adds one audio file as a track row under the session node (slot 1); 0
// when the track limit refuses it (message 4404 once).
LayoutRowId AddAudioFile(CLayoutModel& model, SAudioAdding& state, EAudioAdder adder, const CString& path,
                         LayoutRowId insertAfter = 0);
// Turns a file row into an audio track row: the data record becomes an
// audio record, the file leaves the totals and the priority list.
void ConvertToAudioItem(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row);

// Adds the audio tracks of the disc image `paths[0]` (read through the
// device manager's image recorder) as audio rows: under `parent`, or under
// the session node (slot 1) when the layout has a mode. Data tracks are
// skipped; with `cdTextNames` a track with CD-Text is named by its title
// and takes its texts. The track limit of AddAudioFile's unnamed adder
// holds (message 4404 once). No track added: event 7451. Answers the
// number of rows added.
int AddImageAudioTracks(CLayoutModel& model, SAudioAdding& state, CCdxDeviceMgr* devices, CCdxLog* log,
                        const std::vector<CString>& paths, LayoutRowId parent, BOOL cdTextNames);
// Whether the image file holds exactly one session, of type 0; `toc`
// receives its TOC. FALSE when the image recorder cannot read it.
BOOL IsSingleSessionImage(CCdxDeviceMgr* devices, CCdxLog* log, CCdxTOC& toc, const CString& path);

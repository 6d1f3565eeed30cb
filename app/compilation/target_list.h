// The targets of a compilation, kept against the document's TOC list: target
// n is element n of the list, and the list never becomes empty (with no
// target it holds one TOC without sessions). Disc targets come first, file
// targets (one audio or track file each) after them.
//
// The rows of the target tree follow from the TOCs: a target's kind, its
// sessions' kinds, track counts and marks are read from session types, track
// modes and the target flag word, so rows and TOCs cannot disagree. The page
// draws Rows(); drops, moves and deletes change the TOCs here.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "compilation/target_rules.h"

namespace compilation {

// Where a drop lands: one of the fixed rows below the targets, or a user row.
enum class PlaceKind {
  None,
  NewDisc,
  FilesGroup,
  WavFiles,
  Mp3Files,
  WmaFiles,
  DataFiles,
  MpegFiles,
  Target,   // a target row (also a file target's row)
  Session,  // a session row, or the placeholder of a further session
  Track,
};

struct DropPlace {
  PlaceKind kind = PlaceKind::None;
  DWORD target = 0, session = 0, track = 0;

  bool IsFilesRow() const { return kind >= PlaceKind::FilesGroup && kind <= PlaceKind::MpegFiles; }
  bool IsUserRow() const { return kind >= PlaceKind::Target; }
};

// What is dragged from the source tree.
struct SourceDrag {
  DWORD kind = kSubNothing;
  DWORD size = 0;
  bool mpeg = false;
  // Exactly one source row is selected and it is a track, or a disc whose
  // first session, or a session, that holds exactly one track.
  bool singleTrack = false;
};

// One source track of a drop, in the order of the selection.
struct DroppedTrack {
  CCdxTrack track;
  DWORD sourceDisc = 0;           // the record's position in the source disc list
  const CCdxTOC* disc = nullptr;  // its source disc (CD-Text album, catalogue number)
};

struct ArrangeEvent {
  UINT id;
  int type;  // 0 information, 1 warning, 2 error
  std::vector<std::string> args;
};

struct ArrangeSettings {
  DWORD capacity = 74 * kBlocksPerMinute;  // the advanced page's capacity
  NewTargetInputs newTarget;
  bool mp3Available = true, wmaAvailable = true;
  DWORD defaultAudioKind = 2;  // 2 WAV, 1 MP3, 0 WMA
  TargetTexts texts;
  std::vector<std::string> existingFiles;  // of the working folder
};

// One row of the target tree.
struct TargetRow {
  LayoutItemRef ref;
  std::string text;
  std::vector<TargetRow> children;
};

class TargetArrangement {
 public:
  explicit TargetArrangement(std::vector<CCdxTOC>& tocs, ArrangeSettings settings = {});

  ArrangeSettings& Settings() { return m_settings; }
  const CCdxTOC& Toc(DWORD n) const { return m_tocs.at(n); }
  // A target's TOC for an edit of its names, texts and flags in place.
  CCdxTOC& MutableToc(DWORD n) { return m_tocs.at(n); }
  DWORD TargetCount() const;
  DWORD DiscTargetCount() const;
  DWORD TrackCount(DWORD target) const;
  // Kinds by the TOC: target sub-kind (4-12), session sub-kind (4-9, 13).
  static DWORD TargetKind(const CCdxTOC& toc);
  static DWORD SessionKind(const CCdxSession& session);
  static bool IsPlaceholder(const CCdxSession& session);

  std::vector<TargetRow> Rows() const;

  bool DropAllowed(const DropPlace& place, const SourceDrag& drag) const;
  // Inserts the dropped tracks; returns how many went in.
  int DropFromSource(const DropPlace& place, const SourceDrag& drag, const std::vector<DroppedTrack>& tracks);

  // Target rows dragged within the tree: a session (track -1) or a track.
  struct MovedRow {
    DWORD target, session;
    int track;
  };
  DragAnalysis MoveKind(const std::vector<MovedRow>& rows) const;
  // The drop test of a move, with the rows' own exclusions.
  bool MoveAllowed(const DropPlace& place, const std::vector<MovedRow>& rows) const;
  // Moves (or with `copy` copies) the rows' tracks to the place; returns how
  // many tracks went in.
  int MoveRows(const DropPlace& place, const std::vector<MovedRow>& rows, bool copy);

  void DeleteTarget(DWORD n);
  void DeleteSession(DWORD n, DWORD s);
  void DeleteTrack(DWORD n, DWORD s, DWORD t);

  // Names every target again (display names unique among the targets before
  // it and the files of the working folder).
  void RefreshTargetRows();
  bool IsNameUnique(const std::string& name, DWORD target) const;

  // For the writing thread: under the arrangement's lock.
  BOOL IsTargetMarked(DWORD n, DWORD& flags);
  void MarkTarget(DWORD n, DWORD state);
  std::mutex& Lock() { return m_lock; }

  const std::vector<ArrangeEvent>& Events() const { return m_events; }
  void ClearEvents() { m_events.clear(); }

 private:
  struct Cursor {
    DWORD session = 0;
    DWORD position = 0;
  };
  DWORD NewDiscTarget(DWORD dragKind, const DroppedTrack* first);
  DWORD NewFileTarget(const DropPlace& place, const SourceDrag& drag, const DroppedTrack& dropped);
  // Adds one track to target n; true when it was cut to the capacity.
  bool InsertTrack(DWORD n, const DropPlace& place, Cursor& cursor, CCdxTrack track);
  bool CapacityRefuses(const DropPlace& place, DWORD dragKind, DWORD size) const;
  void RemoveTrackAt(DWORD n, DWORD s, DWORD t);
  void Log(UINT id, int type, std::vector<std::string> args);

  std::vector<CCdxTOC>& m_tocs;
  ArrangeSettings m_settings;
  std::vector<ArrangeEvent> m_events;
  std::mutex m_lock;
};

}  // namespace compilation

// Rules of the compilation project that need no window: the row records of
// the source and target trees, the kinds of what is dragged or moved, target
// names and extensions, capacity and free space, the first-track pause, the
// cut of a last track to the capacity, index fitting and the read options of
// the advanced page.
//
// A target is one CCdxTOC of the document's TOC list. Its flag word is the
// TOC's catalogue-number word (m_catalogValid): a compilation target keeps
// its catalogue-number state as bit kFlagCatalog of that word, and the word
// travels with the TOC through copies and the project file.
#pragma once

#include <string>
#include <vector>

#include "core/toc.h"

namespace compilation {

// Row kinds of the target tree's records.
enum RowKind : DWORD { kRowTarget = 2, kRowSession = 4, kRowTrack = 5, kRowIndex = 6 };

// Sub-kinds: content of rows, kinds of targets, and drag kinds.
enum SubKind : DWORD {
  kSubAudio = 0,
  kSubMode1 = 1,
  kSubMode2 = 2,
  kSubNothing = 3,
  kSubAudioDisc = 4,
  kSubMixedMode1 = 5,
  kSubMixedMode2 = 6,
  kSubTwoSessions = 7,
  kSubDataMode1 = 8,
  kSubDataMode2 = 9,
  kSubAudioFile = 10,
  kSubTrackFileMode1 = 11,
  kSubTrackFileMode2 = 12,
  kSubPlaceholder = 13,
};

// Target flag word bits.
constexpr DWORD kFlagWav = 0x10000000;
constexpr DWORD kFlagMp3 = 0x20000000;
constexpr DWORD kFlagWma = 0x40000000;
constexpr DWORD kFlagMpeg = 0x80000000;
constexpr DWORD kFormatBits = kFlagWav | kFlagMp3 | kFlagWma | kFlagMpeg;
constexpr DWORD kFlagMarked = 0x200000;
constexpr DWORD kFlagCatalog = 0x400000;
constexpr DWORD kFlagCdText = 0x800000;
constexpr DWORD kFlagCutToCapacity = 0x1000000;
constexpr DWORD kFlagCdMaximum = 0x2000000;
constexpr DWORD kFlagJobOption = 0x4000000;
constexpr DWORD kFlagNoPlaceholder = 0x8000000;

constexpr DWORD kBlocksPerMinute = 4500;
constexpr DWORD kMaxCapacity = CDX_CD_CAPACITY_MAX;  // the most a target holds
constexpr DWORD kFixedCapacityFree = 404999;         // free space counted with kFlagCdMaximum
constexpr DWORD kFurtherSessionGap = 11250;          // blocks before a further session
constexpr DWORD kMaxTracks = 99;
constexpr DWORD kFirstTrackPause = 150;

// The target flag word of a target TOC.
inline DWORD& TargetFlags(CCdxTOC& toc) { return toc.m_catalogValid; }
inline DWORD TargetFlags(const CCdxTOC& toc) { return toc.m_catalogValid; }

// An MPEG (video) track: a mode 2 track whose stream is marked as MPEG.
constexpr DWORD kTrackFileMpeg = 4;
inline bool IsMpegTrack(const CCdxTrack& t) { return t.m_mode == 2 && t.m_codec == kTrackFileMpeg; }

// Item data of a user row of the target tree.
struct LayoutItemRef {
  DWORD kind = 0;
  DWORD position = 0;  // target 0-6, session 7-12, track 13-19, index 20-26
  DWORD identity = 0;  // identity of the source disc
  DWORD subKind = 0;
  DWORD mark = 0;  // 1 marked for writing, 2 not marked

  DWORD Target() const { return position & 0x7F; }
  DWORD Session() const { return (position >> 7) & 0x3F; }
  DWORD Track() const { return (position >> 13) & 0x7F; }
  DWORD Index() const { return (position >> 20) & 0x7F; }
  void SetTarget(DWORD v) { position = (position & ~0x7Fu) | (v & 0x7F); }
  void SetSession(DWORD v) { position = (position & ~(0x3Fu << 7)) | ((v & 0x3F) << 7); }
  void SetTrack(DWORD v) { position = (position & ~(0x7Fu << 13)) | ((v & 0x7F) << 13); }
  void SetIndex(DWORD v) { position = (position & ~(0x7Fu << 20)) | ((v & 0x7F) << 20); }
};

// Item data of a source row.
struct SourceRowCode {
  DWORD code = 0;

  static SourceRowCode Make(DWORD kind, DWORD device, DWORD session = 0, DWORD track = 0, DWORD high = 0,
                            bool grouped = false);
  bool Grouped() const { return (code & 1) != 0; }
  DWORD Kind() const { return (code >> 1) & 0xF; }
  DWORD Device() const { return (code >> 5) & 0x7F; }
  DWORD Session() const { return (code >> 12) & 0x3F; }  // disc rows: number of sessions
  DWORD Track() const { return (code >> 18) & 0x7F; }
  DWORD High() const { return (code >> 25) & 0x7F; }  // changer, presence marker or index number
};

// Combining a kind with a further content type (0 audio, 1 mode 1, 2
// mode 2): rule A for sessions and discs (other types keep the kind), rule B
// for single tracks (other modes give kSubNothing).
DWORD CombineSessionKind(DWORD kind, DWORD type);
DWORD CombineTrackKind(DWORD kind, DWORD mode);

// Drag kind of a whole source disc, walking its sessions and tracks.
DWORD DiscDragKind(const CCdxTOC& disc);

// One selected source row, for the analysis of a whole source selection.
struct SourceSelectionRow {
  DWORD kind;                     // 2 drive, 3 disc, 4 session, 5 track
  const CCdxTOC* disc = nullptr;  // the device's source TOC
  DWORD session = 0, track = 0;
};
struct DragAnalysis {
  DWORD kind = kSubNothing;
  DWORD size = 0;
  bool mpeg = false;
};
DragAnalysis AnalyseSourceSelection(const std::vector<SourceSelectionRow>& rows);

// One selected target row, for the move kind of a target selection.
struct TargetSelectionRow {
  DWORD kind;  // row kind
  DWORD subKind;
  DWORD size;  // blocks of the session or track
  bool mpeg = false;
};
DragAnalysis AnalyseTargetSelection(const std::vector<TargetSelectionRow>& rows);

// Texts of target names, by the program's string numbers.
struct TargetTexts {
  std::string imageExt = ".cdi";               // 6109
  std::string wavExt = ".wav";                 // 6107
  std::string trackFileExt = ".bin";           // 6108
  std::string mp3Ext = ".mp3";                 // 6603
  std::string wmaExt = ".wma";                 // 6604
  std::string discBase = "Disc";               // 4426
  std::string wavBase = "Audio";               // 6027
  std::string mode1Base = "Data";              // 6028
  std::string mode2Base = "XA";                // 6029
  std::string mp3Base = "MP3";                 // 6628
  std::string wmaBase = "WMA";                 // 6629
  std::string sessionText = "Session";         // 4429
  std::string audioTrackText = "Audio track";  // 4430
};
// The texts as the program's resource module holds them.
TargetTexts LoadTargetTexts();

bool HasKnownExtension(const std::string& name, const TargetTexts& t);
// Counts an existing name `other` against base `base`, raising `number`.
void CountNumberedName(const std::string& base, const std::string& other, DWORD& number, const TargetTexts& t);
// A unique display name for proposed name `proposed`, checked against the
// display names of the first k - 1 targets and the existing file names.
std::string MakeUniqueTargetName(const std::string& proposed, const std::vector<std::string>& targetNames, int k,
                                 const std::vector<std::string>& existingFiles, const TargetTexts& t);
std::string TargetExtension(DWORD flags, DWORD subKind, const TargetTexts& t);
std::string TargetBaseName(DWORD flags, DWORD subKind, const TargetTexts& t);
// The file name a write uses for a target of display name `name`.
std::string CompleteTargetName(const std::string& name, DWORD subKind, DWORD flags, bool firstTrackMpeg, bool pageMpeg,
                               const TargetTexts& t);

// Names of a folder's files with a known extension (empty when the folder
// cannot be read).
std::vector<std::string> ReadExistingFileNames(const std::string& folder, const TargetTexts& t);

// Checks a name as a path, or (repair) replaces every character that may
// not stand in a file name with "_"; 1 when none was found.
BOOL CheckFileName(std::string& text, BOOL repair);
// A target name taken from outside text (CD-Text, a CDDB reply): repaired
// to a plain file name; ".", ".." and names starting with "." give `base`.
std::string DerivedTargetName(const std::string& text, const std::string& base);

// Capacity of a target for `minutes` of the advanced page.
DWORD CapacityBlocks(DWORD minutes);
// Blocks left on target `toc` (0 when it is full).
DWORD FreeBlocks(const CCdxTOC& toc, DWORD capacity);

// Inputs of a new target's flag word.
struct NewTargetInputs {
  DWORD defaults = 0;  // the setting "Defaults"
  bool cdText = false;
  bool jobOption = false;
  bool closeDisc = false;
};
DWORD NewTargetFlags(const NewTargetInputs& in);

// The pause rule for a target's first track and the cut of a last track to
// the capacity (`before` = blocks the target uses before the track).
void ApplyFirstPause(CCdxTrack& track);
void CutTrackToCapacity(CCdxTrack& track, DWORD before, DWORD capacity);
// Index lengths fitted to the track's size.
void FitTrackIndexes(CCdxTrack& track);

// Advanced page: read speed, read mode and read options.
DWORD SpeedToIndex(DWORD factor);
DWORD IndexToSpeed(DWORD index);
DWORD SpeedModeFromFlags(DWORD flags);
DWORD SpeedModeToFlags(DWORD index);
struct ReadOptionInputs {
  bool initialised = false;
  DWORD passedThrough = 0;
  bool indexes = false, cdText = false, isrc = false;
  DWORD readMode = 0;
  DWORD speedIndex = 4;
};
// The option word, and the speed factor into the high word of `speed`.
DWORD ReadOptions(const ReadOptionInputs& in, DWORD& speed);

}  // namespace compilation

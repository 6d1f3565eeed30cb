// What the property dialogs of the mastering layout and of the compilation
// rows store when OK is pressed, as plain functions over the records, the
// layout model and copies of the disc layout. The pages only move values
// between their controls and the structures below; everything that decides
// what is stored lives here so that it can be checked without windows.
#pragma once

#include <array>
#include <functional>
#include <utility>
#include <vector>

#include "core/toc.h"
#include "layout/layout_editors.h"
#include "layout/layout_model.h"
#include "layout/priority_list.h"
#include "mfc/ctime.h"

class CMivoDoc;

// ---------------------------------------------------------------------------
// Layout rows: files, folders, data tracks
// ---------------------------------------------------------------------------

// The 8.3 alias the alias button proposes for a typed name; empty when the
// name needs none (empty, or already short: at most 8 characters before its
// last dot, or at most 8 characters without a dot). `sanitize`: the project
// keeps strict ISO names (file-system bit 0x200), so "~" and other
// characters outside A-Z, 0-9 and "." become "_".
CString MakeAliasName(const CLayoutModel& model, LayoutRowId row, const CString& typed, BOOL sanitize);

// A typed write priority: FALSE for a value outside 0..65535 (a negative
// number included); an empty text is 0.
BOOL ParsePriority(const CString& text, DWORD& value);

// Shows message box `message` (with `argument` put into it) under caption
// `caption` (0: none).
using PropertyMessage = std::function<void(UINT message, const CString& argument, UINT caption)>;

// The values of the file page.
struct SFilePage {
  CString name;       // the shown name (row text)
  CString shortName;  // the 8.3 name
  CString priority;
  BOOL readOnly = FALSE, archive = FALSE, hidden = FALSE, system = FALSE;
  CTime creation, lastWrite, lastAccess;  // local times of the date controls
};
// Reads a row into the page's values (the times converted to local time).
SFilePage ReadFilePage(const CLayoutModel& model, LayoutRowId row);
// Whether the row's file page can be edited: a row with a data record and
// without the not-saved mark. A session row has no data record: its page
// shows its name with every control disabled and stores nothing.
BOOL FilePageEditable(const CLayoutModel& model, LayoutRowId row);
// Whether the page's date and time controls are enabled (no fixed date).
BOOL FilePageTimesEditable(const CLayoutModel& model);

enum class EFilePageApply { kStored, kNameTaken, kShortNameTaken };
// Stores the page into the row: priority (a refused value shows 4397 and
// keeps the old priority and attributes), attributes, name (refused with
// 4401 when a sibling carries it as its alternative name), 8.3 name
// (refused with 6601 when a sibling has it), then the times unless the
// layout has a fixed date.
EFilePageApply ApplyFilePage(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row, const SFilePage& page,
                             const PropertyMessage& message);

// The counts of the summary page: every row below the data track with a
// data record adds its size and counts as a file unless it is a folder.
struct SDataTrackCounts {
  ULONGLONG bytes = 0;
  DWORD files = 0;
  DWORD folders = 0;
};
SDataTrackCounts CountDataTrack(const CLayoutModel& model, LayoutRowId dataTrackRow);

// The file-system description of the summary page: string ids joined by
// " / ".
std::vector<UINT> FileSystemSummary(BOOL dvd, DWORD fileSystem, BOOL hybrid, BOOL udf, BOOL boot);

// The session of the target TOC whose first track carries the volume page's
// copy-permitted bit: the last session when the medium is closed, else the
// one before it. FALSE when there is no such session or it has no track.
BOOL WrittenSessionTrack(const CMivoDoc& document, DWORD& session);

struct SVolumePage {
  CString publisher, preparer, copyrightFile, abstractFile, bibliographicFile;
  BOOL copyPermitted = FALSE;
  BOOL postGap = FALSE;
  BOOL fixedDate = FALSE;
  CTime date;  // day of the fixed date
  CTime time;  // time of day of the fixed date
};
// Stores the volume page: the post-gap switch, the five texts, the copy bit
// of the written session's first track (nothing when there is none), the
// fixed date (0 when off) and the date column of every row.
void ApplyVolumePage(CLayoutModel& model, CMivoDoc& document, const SVolumePage& page);

// The attribute editor's store: a folder's kind word first becomes 0x10,
// then each bit follows its box; column 3 is rewritten.
void ApplyAttributeEdit(CLayoutModel& model, LayoutRowId row, BOOL readOnly, BOOL archive, BOOL hidden, BOOL system);

// ---------------------------------------------------------------------------
// The disc (layout root)
// ---------------------------------------------------------------------------

// The layout's disc settings that the disc dialog edits beside the model:
// the catalogue text, the exclusion rules, the disc CD-Text and its codes.
// The ten texts are in album slot order (title, performer, message,
// songwriter, composer, arranger, disc identification, genre text, closed
// information, tenth text); the codes are character code position, language
// code and genre code.
struct SLayoutDiscSettings {
  CString catalog;
  std::vector<CString> exclusions;  // extensions without "*."
  time_t dateFrom = 0, dateTo = 0;
  std::array<CString, 10> discTexts;
  std::array<DWORD, 3> cdTextCodes{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  BOOL cdTextPossible = FALSE;
};

// The catalogue number typed into the disc page keeps only digits. The
// layout keeps the text; the target TOC's 13 bytes take it only when it has
// exactly 13 digits, else they are cleared (the drive gets no number).
CString CatalogDigits(const CString& typed);
void ApplyLayoutCatalog(SLayoutDiscSettings& settings, CCdxTOC& target, const CString& typed);

// The pages of the disc dialog.
enum class EDiscPage { kUsage, kExclude, kCdText, kBoot };
std::vector<EDiscPage> DiscPages(BOOL withRow, DWORD layoutMode, BOOL boot);

// The usage figures of the disc page.
struct SDiscUsage {
  DWORD sessions = 0;  // counted (an empty last session is not)
  std::vector<ULONGLONG> sessionBytes;
  ULONGLONG capacityBytes = 0;  // for the chart
  DWORD endBlock = 0;
  DWORD usedKB = 0;
  BOOL excess = FALSE;   // the layout does not fit
  DWORD freeBlocks = 0;  // or the excess blocks
  ULONGLONG freeBytes = 0;
  ULONGLONG freeKB = 0;
};
SDiscUsage ComputeDiscUsage(const CCdxTOC& target, const CLayoutModel& model, DWORD blockLimit);
// The text of the kind of layout.
UINT LayoutKindString(DWORD layoutMode, DWORD discKind);

// The session chart: nested ellipses, one per counted session, in a frame
// of W x H pixels centred on (cx, cy).
struct SChartSession {
  double width = 0, height = 0, extra = 0;
  BOOL sized = FALSE;
  COLORREF color = 0;
  RECT bounds{};  // the session's region
};
struct SDiscChart {
  int cx = 0, cy = 0, width = 0, height = 0;
  double thickness = 0;
  RECT disc[2]{};  // shadow, then face
  RECT centre{};
  std::vector<SChartSession> sessions;
};
SDiscChart ComputeDiscChart(const RECT& frame, const std::vector<ULONGLONG>& sessionBytes, ULONGLONG capacity);
inline constexpr COLORREF kChartDiscColor = RGB(0xB4, 0xBE, 0xDC);
inline constexpr COLORREF kChartCentreColor = RGB(255, 0, 255);
// Whether a point lies inside the ellipse of a bounding rectangle.
BOOL PointInEllipse(const RECT& bounds, POINT point);
// The session a click shows: -1 inside the centre or outside every session.
int ChartHit(const SDiscChart& chart, POINT point);

// Exclusions: whether a text typed as a new extension is taken.
BOOL ExclusionTextAccepted(const CString& text, const std::vector<CString>& others);
// The characters the extension editor takes.
inline constexpr int kExclusionChars = 3;
void ApplyExclusions(SLayoutDiscSettings& settings, BOOL dateRange, time_t from, time_t to,
                     const std::vector<CString>& items);

// Boot sources: "A:" always, "B:" when the second floppy is configured,
// then the image-file entry (value 6).
struct SBootSource {
  CString text;
  int value = 0;
};
std::vector<SBootSource> BootSources(BOOL floppyB);
// The emulation names listed for a source value: strings 7489-7491 for a
// drive, 7488-7491 for an image file.
std::vector<UINT> BootEmulationNames(int sourceValue);
// The source entry a stored BootInfo selects.
int BootSourcePosition(const BootInfo& boot, size_t sourceCount);
// The emulation position a stored BootInfo selects.
int BootEmulationPosition(const BootInfo& boot);
// The emulation position after the source changed to `value`.
int BootEmulationAfterSourceChange(int value);
struct SBootPage {
  int sourceValue = 2;
  int emulation = 0;  // list position
  CString imagePath;
  CString identification;
  CString loadSegment;  // hexadecimal
  CString sectors;      // decimal
};
BootInfo ReadBootPage(const SBootPage& page);

// ---------------------------------------------------------------------------
// Disc CD-Text pages
// ---------------------------------------------------------------------------

// A language or genre list: pairs of numbered strings (name, decimal value)
// from `first` on, up to the first name equal to `endMark`.
std::vector<std::pair<CString, DWORD>> LoadStringPairs(UINT first, const CString& endMark);
// The position of the entry holding `value`; -1 when none.
int PairPosition(const std::vector<std::pair<CString, DWORD>>& pairs, DWORD value);

// What the disc CD-Text page holds: the ten texts in slot order, the
// character code position and the chosen language and genre entries' values
// (-1: none chosen).
struct SDiscCdTextPage {
  std::array<CString, 10> texts;
  int charCode = 1;
  LONG language = -1;
  LONG genre = -1;
};
// A genre that is not chosen is stored as 0 (no genre); the CD-Text coder
// writes no genre for it.
DWORD GenreToStore(LONG chosen);
// The layout page: texts and codes into the layout and into the first
// album of the target TOC (appended when missing).
void ApplyLayoutDiscCdText(SLayoutDiscSettings& settings, CCdxTOC& target, const SDiscCdTextPage& page);
// The compilation page: the title goes into `discTitle`, the rest into the
// first album of the TOC copy (appended with language 9 and character code 1
// when missing).
void ApplyCompilationDiscCdText(CCdxTOC& copy, CString& discTitle, const SDiscCdTextPage& page);

// ---------------------------------------------------------------------------
// Layout audio tracks
// ---------------------------------------------------------------------------

// An ISRC: 12 characters, the first two A-Z, the last six digits.
BOOL IsrcShapeValid(const CString& text);

// The track of session 0 of the target TOC that an audio record stands for;
// null when the record names none.
CCdxTrack* AudioRecordTrack(CCdxTOC& target, const FSAudioInfo& audio);

struct SAudioTrackPage {
  CString isrc;
  BOOL preEmphasis = FALSE;
  BOOL copyPermitted = FALSE;
};
// FALSE (nothing stored) for an ISRC of the wrong shape. Without a track
// in the target TOC only the audio record is written.
BOOL ApplyAudioTrackPage(FSAudioInfo& audio, CCdxTOC& target, const SAudioTrackPage& page);

struct STrackCdTextPage {
  CString title, performer, songwriter, composer, arranger, message;
};
// Writes the six texts into the audio record (the title also into the
// row's text) and into the first CD-Text entry of its track. FALSE without
// that track or entry (the record is not changed then).
BOOL ApplyAudioTrackCdText(CLayoutModel& model, LayoutRowId row, CCdxTOC& target, const STrackCdTextPage& page);

// ---------------------------------------------------------------------------
// Compilation rows
// ---------------------------------------------------------------------------

// Fields of a compilation target's track in the disc model: start s
// (signed), length L, source extent X, generated pause G, the layout flag
// word and the index lengths.
namespace comptrack {
inline LONG Start(const CCdxTrack& t) { return static_cast<LONG>(t.m_start); }
inline DWORD Length(const CCdxTrack& t) { return t.m_length; }
inline DWORD Extent(const CCdxTrack& t) { return t.m_size; }
inline DWORD Pause(const CCdxTrack& t) { return t.m_preGap; }
inline DWORD& Flags(CCdxTrack& t) { return t.m_flags; }
inline constexpr DWORD kCopyPermitted = 0x40000000u;
inline constexpr DWORD kPreEmphasis = 0x80000000u;
inline constexpr DWORD kIsrcPresent = 0x1000000u;
}  // namespace comptrack

// Target flag word bits the pages read and write.
namespace targetflag {
inline constexpr DWORD kCatalog = 0x400000u;
inline constexpr DWORD kCdText = 0x800000u;
inline constexpr DWORD kMode1 = 0x1000000u;
inline constexpr DWORD kMode2 = 0x2000000u;
inline constexpr DWORD kMultiSession = 0x4000000u;
inline constexpr DWORD kNoNextSession = 0x8000000u;
inline constexpr DWORD kWav = 0x10000000u;
inline constexpr DWORD kMp3 = 0x20000000u;
inline constexpr DWORD kWma = 0x40000000u;
}  // namespace targetflag

// The pages of a compilation row's dialog.
enum class ECompPage { kDisc, kMoreDisc, kTitle, kTrackCdText, kIndex, kFileTags, kCompression };
std::vector<ECompPage> CompilationPages(int rowKind, int subKind);

// Parses a time text "mm:ss:ff" into blocks: digits form groups, any other
// character and the end close a group (an empty group reads 0); the first
// group is minutes, the second seconds, the third and later frames (the
// last wins). A group missing at the end counts as -1. Unsigned 32-bit.
DWORD MSFTextToBlocks(const CString& text);

// The disc page of a compilation target.
struct SCompDiscPage {
  CString catalog;
  BOOL multiSession = FALSE;   // 6826
  BOOL noNextSession = FALSE;  // 7017
};
void ApplyCompilationDisc(CCdxTOC& copy, DWORD& flags, const SCompDiscPage& page);

// The title page: the ISRC and the check boxes, then the times. FALSE (the
// dialog stays open, nothing stored) for a 12-character ISRC of the wrong
// shape.
struct STitlePage {
  CString isrc;
  BOOL copyPermitted = FALSE;
  BOOL preEmphasis = FALSE;
  BOOL multiSession = FALSE;
  CString start, end;
};
BOOL ApplyTitlePage(CCdxTrack& track, DWORD& flagWord, DWORD& targetFlags, DWORD freeBlocks, const STitlePage& page);
// The times alone: g the new start, h the new end. FALSE (unchanged) when
// the track cannot take them.
BOOL ApplyTitleTimes(CCdxTrack& track, DWORD g, DWORD h, DWORD freeBlocks);
// The index page's times: e the new pause, f index 0 without the pause.
// FALSE (unchanged) when they are refused.
BOOL ApplyIndexTimes(CCdxTrack& track, BOOL firstInSession, DWORD e, DWORD f, DWORD freeBlocks);
// The compilation track's CD-Text: the first entry (made with language 9
// and character code 1 when missing) takes the six texts.
void ApplyCompilationTrackCdText(CCdxTrack& track, const STrackCdTextPage& page);

// Audio-file tracks: the tag page and the compression page.
struct STagPage {
  CString title, performer, third, album;
};
void ApplyTagPage(CCdxTOC& copy, CCdxTrack& track, const STagPage& page);

inline constexpr DWORD kFileWav = 1, kFileWma = 2, kFileMp3 = 3;
// Bit rates of the compression page (kbit/s).
const std::vector<DWORD>& Mp3BitRates();
const std::vector<DWORD>& WmaBitRates();
// The list of the bit-rate combo for a file type (empty for WAV).
std::vector<DWORD> BitRatesFor(DWORD fileType);
// The file types offered: (string, value) with value 0 WMA, 1 MP3, 2 WAV.
std::vector<std::pair<UINT, int>> FileTypeChoices(BOOL wmaAvailable, BOOL mp3Available);
// Choosing a file type: the track's type and the target's file-kind bit
// change at once. Answers the type set (MP3 falls back to WAV without the
// codec).
DWORD ChooseFileType(CCdxTrack& first, DWORD& targetFlags, int value, BOOL mp3Available);
// Whether the mode takes a bit rate.
inline BOOL ModeTakesBitRate(int mode) { return mode >= 0 && mode <= 2; }
struct SCompressionPage {
  BOOL bitRateEnabled = FALSE;
  LONG bitRate = -1;  // chosen entry's value, -1 none
  BOOL modeEnabled = FALSE;
  int mode = 0;
};
void ApplyCompressionPage(CCdxTrack& first, const SCompressionPage& page);
// Icons of the pages by sub-kind and flags.
UINT SubKindIcon(int subKind, DWORD targetFlags, BOOL titleOrIndexPage);
UINT FileTypeIcon(DWORD fileType);

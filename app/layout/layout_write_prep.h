// Write preparation of a mastering layout: binding the layout to its
// project document (capacity, volume texts and dates into the image record
// whose file-system source is the layout), turning the layout into the
// target TOC that the writer needs, and hiding the drives that take no part
// in a mastering job.
//
// The document's TOC list has fixed roles: entry 0 the sessions built from
// the layout, entry 1 the target medium as last read, entry 2 a copy of the
// finished target TOC.
#pragma once

#include <functional>
#include <unordered_map>

#include "core/toc.h"
#include "image/image_data.h"
#include "layout/fs_database.h"
#include "layout/layout_host.h"

class CCdxCDReader;
class CCdxDeviceMgr;
class CMivoDoc;

// Blocks of a CD and a DVD project's image record.
inline constexpr DWORD kCDImageBlocks = CDX_CD_CAPACITY_MAX;
inline constexpr DWORD kDVDImageBlocks = CDX_DVD_CAPACITY_MAX;

// Event of a preparation that could not read the layout (source text 6058).
inline constexpr UINT kMsgPrepareNoRecorder = 7494;  // the image recorder could not be opened
// Warning of a track row whose file cannot be read as a track (source text
// 6058, the path): the row stays, shown red, and its track is left out.
inline constexpr UINT kMsgTrackUnreadable = 6117;
// The colour of such a row's texts.
inline constexpr COLORREF kUnreadableRowColor = 0x0000FF;  // red

// The check of the layout's files before a write (source text 6058).
inline constexpr UINT kMsgSourceMissing = 6085;          // "%s" cannot be read
inline constexpr UINT kMsgSourceMissingQuestion = 6087;  // "%s": 2 stop, 4 retry, 6 keep, 7 remove
inline constexpr UINT kMsgSourceChanged = 6609;          // "%s" changed since it was added
inline constexpr UINT kMsgSourceChangedQuestion = 6608;  // "%s": 2 stop, 6 take the file as it is, 7 remove
inline constexpr int kVerifyKeep = 6;
// The IFO files of the layout's DVD-Video folder were repaired (warning,
// the source folder).
inline constexpr UINT kMsgVideoFolderRepaired = 131;

// The row name that a CD-Text title gives: the title from its first ASCII
// letter or digit on; empty when it has none.
CString TrackTitleLabel(const CString& title);

class CLayoutWritePrep {
 public:
  CLayoutWritePrep(CLayoutModel& model, CFSDataBase& source) : m_model(model), m_source(source) {}
  ~CLayoutWritePrep() { m_source.BindImageRecord(nullptr); }
  CLayoutWritePrep(const CLayoutWritePrep&) = delete;
  CLayoutWritePrep& operator=(const CLayoutWritePrep&) = delete;

  ILayoutHost* host = nullptr;
  CCdxDeviceMgr* devices = nullptr;
  // The image record of the layout (its file-system source is the layout's
  // CFSDataBase once attached).
  CCdpImageData imageRecord;
  // The capacity clamped to the document's limit.
  DWORD blockLimit = 0;
  // Whether the disc that is appended to already follows Mode 1 or Mode 2
  // (set by the last PrepareWrite).
  BOOL discFollowsMode1 = FALSE, discFollowsMode2 = FALSE;
  // The restored-layout flag of the pane (cleared here).
  BOOL restoredLayout = FALSE;
  // Tracks taken from files keep their 150-block pre-gap (the document's
  // keep-gaps setting).
  BOOL keepGaps = FALSE;
  // Tracks read from files give their CD-Text to their rows (the
  // "Defaults" setting of taking CD-Text from sources).
  BOOL cdTextFromSources = FALSE;
  // Track rows that the last PrepareWrite left out because their file
  // could not be read as a track (each logged with 6117 and shown red).
  DWORD unreadableRows = 0;

  // Binds the layout to a CD or DVD mastering document.
  void AttachToDocument(CMivoDoc* document);
  CMivoDoc* Document() const { return m_document; }

  // Builds the document's target TOC from the layout. 1 when the target
  // TOC was prepared (or the layout mode needs nothing), 0 when there is no
  // document, when the target is not ready and its TOC has no session, or
  // when the layout cannot be measured through the image recorder (error
  // event 7494).
  BOOL PrepareWrite(BOOL reread);

  // Checks the layout's files before a write: a file that cannot be read
  // (6085, question 6087) or changed since it was added (6609, question
  // 6608) is kept, taken as it is now, removed, or stops the write (the
  // document's abort event), as answered; an answer with its box ticked
  // stands for the later files. Removals and refreshes run through
  // onUiThread. Answers the number of files left in the layout.
  DWORD VerifySourceFiles();
  // Asks a question (flags, message, row name); none asks the document's
  // log.
  std::function<int(UINT flags, UINT id, const CString& name)> askQuestion;
  // Carries a change of the layout to the UI thread; none hands it to the
  // window layer's UI-thread call (in place without a UI thread).
  std::function<void(const std::function<void()>&)> onUiThread;

  // Keeps a track row's track as its index list was edited: later
  // preparations take it as it is while the row's file reads the same.
  void KeepEditedTrack(LayoutRowId row, const CCdxTrack& track);

  // Hides (1) the drives that are writers of the project or hold no
  // layout source, or shows every drive again (0). Always 1.
  BOOL FilterSourceDrives(BOOL hide);

 private:
  // The data-track mode of a layout track.
  DWORD DataMode() const;
  // The image recorder opened as a reader; null when it cannot be.
  CCdxCDReader* OpenRecorder();
  // The layout's own data track laid out at `start` through the reader;
  // FALSE when it cannot be read.
  BOOL ReadLayoutTrack(CCdxCDReader* reader, DWORD start, CCdxTrack& track, CString& label);
  // The track a file row stands for (track `which` of the file's first
  // session; of a disc image its audio track `which`), mounted with
  // `hint`; FALSE when the file does not mount as a medium with such a
  // track.
  BOOL ReadFileTrack(CCdxCDReader* reader, const CString& path, DWORD hint, DWORD which, BOOL image, CCdxTrack& track);
  // Two-session, mixed and audio layouts: tracks from the layout's track
  // rows (and its data track).
  BOOL PrepareTrackLayout(BOOL reread);
  struct STrackLayoutRun;
  // The phases of PrepareTrackLayout.
  BOOL DropEmptyTrackSession(STrackLayoutRun& run);
  BOOL ReadTrackRow(STrackLayoutRun& run, LayoutRowId row);
  void ShowTrackLayout(STrackLayoutRun& run);
  // The data layout: one session with the layout's data track.
  BOOL PrepareDataLayout();
  // The IFO files of the "\\VIDEO_TS\\" folder's rows: repaired copies
  // (FixDVDIfo into the document's work folder) take the place of those
  // whose sector fields no longer fit the files; the rows keep their disc
  // names and are marked repaired.
  void RepairVideoFolder();
  // A track row whose file could not be read, or could again.
  void MarkUnreadable(LayoutRowId row, const CString& path);
  void MarkReadable(LayoutRowId row);
  // Texts and icons of a data session's row and its data-track row from
  // session `session` of the target TOC.
  void ShowDataSession(LayoutRowId sessionRow, LayoutRowId trackRow, DWORD session, DWORD mode, BOOL sessionIcon);
  // Columns of a track row (size, start and length or size for DVD) and
  // its index rows from track `track` of session `session` of the target.
  void ShowTrackRow(LayoutRowId row, DWORD session, DWORD track);
  void SetCapacity();
  // Entry 1 and entry 0 into the target TOC; FALSE when entry 1 has no
  // session.
  BOOL AssembleTarget();
  void ErrorEvent(UINT id);
  void RunOnUiThread(const std::function<void()>& change);

  CLayoutModel& m_model;
  CFSDataBase& m_source;
  CMivoDoc* m_document = nullptr;
  // Tracks read from the files of track rows, kept so that refreshes while
  // the layout is edited do not open every file again; a row is read anew
  // when asked to re-read or when its path changed.
  struct SReadTrack {
    CString path;
    CCdxTrack track;  // as read from the file
    BOOL edited = FALSE;
    CCdxTrack asEdited;  // as its indexes were edited
  };
  std::unordered_map<LayoutRowId, SReadTrack> m_readTracks;
};

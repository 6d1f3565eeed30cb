// Adding paths of the local file system to the layout. The first addition
// builds the layout's structure from the project's disc kind; every path is
// then placed by layout mode, target row and path kind (a folder tree, a
// data file, an audio track); the structure that stayed empty is taken away
// again at the end.
//
// Folder trees are scanned on an explicit stack of open searches, so the
// depth of a tree never grows the call stack. A folder met again on its own
// path (a link that loops back to an ancestor) and a folder deeper than
// kScanDepthMost below the added one are left out with a warning event; the
// rest of the tree is added.
#pragma once

#include <functional>
#include <vector>

#include "core/medium.h"
#include "layout/audio_items.h"
#include "layout/layout_host.h"
#include "layout/layout_scan.h"
#include "layout/priority_list.h"
#include "layout/source_drive.h"

class CCdxLog;

// Folders nested deeper than this below an added folder are left out.
inline constexpr DWORD kScanDepthMost = 250;

// Messages and events of the adding code (event source text 6058).
namespace LayoutAddMsg {
inline constexpr UINT kNameNotUtf8 = 130;        // "%s": a name that is no valid UTF-8
inline constexpr UINT kStopped = 210;            // Esc stopped the addition
inline constexpr UINT kOverCapacity = 4400;      // the target is already full
inline constexpr UINT kReplaceFile = 4402;       // "%s" exists: add into it?
inline constexpr UINT kMergeFolder = 4405;       // folder "%s" exists: merge?
inline constexpr UINT kAdding = 6059;            // "%s" is being added
inline constexpr UINT kAddingFiltered = 5073;    // the same with a filter
inline constexpr UINT kFilterLoaded = 5072;      // filter file "%s" loaded
inline constexpr UINT kFilterHandedOver = 5071;  // the filter dialog's file loaded
inline constexpr UINT kFilterAlone = 6611;       // only the filter file was used
inline constexpr UINT kShortcutQuestion = 6613;  // resolve shortcut "%s"?
inline constexpr UINT kImageQuestion = 4425;     // make the layout of the image's audio tracks?
inline constexpr UINT kFilterQuestion = 6614;    // use the filter file?
inline constexpr UINT kChangedName = 7446;       // take the changed name "%s"?
inline constexpr UINT kFolderLoops = 7492;       // "%s" leads back to a folder above it
inline constexpr UINT kFolderTooDeep = 7493;     // "%s" lies too deep
inline constexpr UINT kLinkLeadsNowhere = 6654;  // "%s" is a link to nothing (or a circle of links)
}  // namespace LayoutAddMsg

// Message-box answers.
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;
inline constexpr int kAnswerCancel = 2;

class CLayoutAdder {
 public:
  CLayoutAdder(CLayoutModel& model, CLayoutScan& scan, CPriorityListModel* list)
      : m_model(model), m_scan(scan), m_list(list) {}

  // --- what the project gives ---
  ILayoutHost* host = nullptr;
  // The log of the addition's events: `log`, else the one the slot holds
  // when an event is logged (the project's, which its status pane makes
  // after the layout is bound and the document deletes when it closes).
  CCdxLog* log = nullptr;
  CCdxLog* const* logSlot = nullptr;
  CCdxLog* Log() const { return log != nullptr ? log : logSlot != nullptr ? *logSlot : nullptr; }
  // The document's disc kind (1 and 4 two sessions, 2 data, 3 audio, 5
  // mixed, 7 decided by the first path, 8 DVD data); another value is set
  // to 1 by the first addition.
  DWORD discKind = 7;
  // The "Confirmations" word: 0x20 filter files and shortcuts, 0x80
  // merging and renaming folders, 0x200 replacing and renaming files.
  DWORD confirmations = 0;
  // Blocks the target TOC already uses and the block limit of the project.
  DWORD blocksUsed = 0;
  DWORD blockLimit = CDX_CD_CAPACITY_MAX;
  // Sessions of the target TOC: a disc that holds more than one gets the
  // data layout whatever the disc kind.
  DWORD targetSessions = 0;
  // Number of "WRITER" rows.
  DWORD writerRows = 1;
  // The filter dialog's hand-over (its temporary filter file), cleared at
  // the end of every AddPaths.
  CString pendingFilter;
  // Asks a question (flags, message, argument); none answers yes.
  std::function<int(UINT flags, UINT id, const CString& argument)> ask;
  // Whether Ctrl is held now; whether Esc was pressed since the scan began
  // (the caller lets the window deliver input while it answers).
  std::function<BOOL()> ctrlHeld;
  std::function<BOOL()> escapePressed;
  // How often a scan asks escapePressed (milliseconds; 0 at every entry).
  DWORD escapePollMs = 100;
  // The shell icons of a path (normal, open); none leaves the row without.
  std::function<void(const CString& path, BOOL folder, int& image, int& openImage)> icons;
  // The project was changed.
  std::function<void()> modified;
  // The device manager whose image recorder reads dropped disc images.
  CCdxDeviceMgr* devices = nullptr;
  // Tracks with CD-Text are named by their title (the "Defaults" setting).
  BOOL cdTextNames = FALSE;
  // The source-drive gate of the files and folders added: the caller sets
  // the document's drive properties and first writer; the confirmations
  // word is this adder's, the questions go through `ask` unless the gate
  // has its own. Its answers stand for one AddPaths.
  SSourceDriveCheck sourceDrive;

  // --- state ---
  BOOL busy = FALSE;
  DWORD cancel = 0;
  BOOL filterActive = FALSE;
  // The structure of the layout was decided by a first addition.
  DWORD structureBuilt = 0;
  // Names refused as not UTF-8 stop showing their message box once the
  // user ticked its box.
  BOOL nameWarningOff = FALSE;
  SAudioAdding audio;
  // The disc image whose audio tracks make up the layout (as given);
  // empty for other layouts.
  CString imagePath;

  // Adds the paths at the target row (the drop target).
  void AddPaths(std::vector<CString> paths, LayoutRowId target);
  // Files dropped from the desktop on the row `hit` (0: the disc row): a
  // name that is no valid UTF-8 is left out (message box 130 until its box
  // is ticked, event 130), the others go to AddPaths. The drop highlight is
  // the target's while they are added.
  void OnDropFiles(const std::vector<std::string>& names, LayoutRowId hit);
  // Places one path at the target row; 0 for an empty path, else 1.
  BOOL AddPath(const CString& path, LayoutRowId target);
  // Adds one file on disk as a data file below `parent` (a folder or data
  // track row) whatever its name, through the source-drive gate; FALSE
  // when it was not added.
  BOOL AddFileAsData(const CString& path, LayoutRowId parent) {
    cancel = 0;
    m_renameAnswer = 0;
    sourceDrive.NewCall();
    return AddDataFile(path, parent);
  }
  // Adds a folder with its contents below `parent` (0: the data node); a
  // path ending in a separator adds the folder's contents directly. 0 when
  // the addition must stop.
  BOOL AddFolderTree(const CString& path, LayoutRowId parent);

 private:
  struct SFrame;
  // Answers of the folder and file questions (to-all box, "Confirmations"
  // bit); sets the cancel flag on a stop.
  int AskMerge(UINT id, const CString& argument, DWORD bit);
  int Question(UINT flags, UINT id, const CString& argument);
  void Event(DWORD type, UINT id, const CString& argument);
  // The folder row for `path` below `parent`: 1 with `row` set, 0 when the
  // folder is skipped, -1 when the addition stops.
  // `found`: the folder's entry from its parent's listing, when the caller
  // holds it (the folder is then not searched for again).
  int EnterFolder(const CString& path, LayoutRowId parent, LayoutRowId& row, const WIN32_FIND_DATA* found = nullptr);
  // One file of a scanned folder: 1 added or skipped, -1 stop.
  // `gated`: the file passes the source-drive gate first.
  int AddScannedFile(const CString& folder, WIN32_FIND_DATA& find, LayoutRowId parent, BOOL gated = TRUE);
  // A data file of AddPath (find data read here); FALSE when refused.
  BOOL AddDataFile(const CString& path, LayoutRowId parent, BOOL gated = TRUE);
  // The source-drive gate for a path: 1 pass, 0 skip, -1 stop the addition.
  // `keepCount` FALSE takes back the source count the gate raised.
  int PassSourceDrive(const CString& path, ULONGLONG size, BOOL keepCount);
  BOOL NameUsable(const CString& folder, const char* name);
  // Names each link of `folder` that leads nowhere or round a circle of
  // links: the folder's listing has nothing to show of them.
  void NameBrokenLinks(const CString& folder);
  BOOL Stopped();
  void BuildStructure(DWORD mode);
  CString ResolveShortcutPath(const CString& path, BOOL& stop);
  void TidyUp(LayoutRowId target, BOOL filtered);
  // The audio layout of a disc image's audio tracks; FALSE (no structure)
  // when the image holds none.
  BOOL BuildImageLayout(const CString& path);
  LayoutRowId DataNodeFor() const;

  CLayoutModel& m_model;
  CLayoutScan& m_scan;
  CPriorityListModel* m_list;
  DWORD m_toAll = 0;
  // The answer about names that have to change, for the rest of the
  // addition (0: not asked yet).
  int m_renameAnswer = 0;
  LayoutRowId m_firstRow = 0;
  DWORD m_level = 0;
  DWORD m_addedFolders = 0;
};

// The last component of a path (either separator); the whole path when it
// ends with a separator.
CString PathDisplayName(const CString& path);
// Whether the text is valid UTF-8.
BOOL IsValidUtf8(const CString& text);

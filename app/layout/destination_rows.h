// Where a mastering layout goes: the rows above the disc row (one row per
// writer of the project, or a cluster row over one row per writer), the
// extra session row that stands for the next session of a disc left open,
// a new index row of an audio track, and the project's writers themselves
// (erasing a rewritable medium before the write, probing the medium,
// marking the writers' drive letters).
#pragma once

#include <functional>
#include <vector>

#include "layout/layout_model.h"

class CCdxDeviceMgr;
class CCdxLog;
class CCdxMedium;
class CMivoDoc;
class CPriorityListModel;

// Texts of the destination rows.
inline constexpr UINT kTextCluster = 6062;      // the cluster row
inline constexpr UINT kTextNoWriter = 6561;     // the top row when no writer is left
inline constexpr UINT kTextNextSession = 6540;  // the extra session row of a medium without sessions
inline constexpr UINT kTextNoMedium = 254;      // the disc row of a view without a medium
inline constexpr UINT kEventErasing = 359;      // the medium is erased before the write

class CLayoutDestinations {
 public:
  CLayoutDestinations(CLayoutModel& model, CPriorityListModel* list) : m_model(model), m_list(list) {}

  CMivoDoc* document = nullptr;
  CCdxDeviceMgr* devices = nullptr;
  // The names of the project's checked writers, in order.
  std::vector<CString> writerNames;
  // How many writer rows stand above the disc row.
  DWORD writerRows = 0;
  // The extra session row exists.
  BOOL nextSessionRow = FALSE;
  // Set while the writers are probed (and by a cancelled addition of paths):
  // a probe does not run then.
  DWORD* busyFlag = nullptr;
  // Waits between two progress steps of an erase; none sleeps.
  std::function<void(DWORD ms)> sleep;
  // Starts editing a cell (row, column) of the tree; none: nothing.
  std::function<void(LayoutRowId, int)> startEdit;

  // The rows of an editable layout: cluster row (several writers), writer
  // rows and the disc row (node slot 0) below them. Every row before goes.
  // FALSE, and no row, without a writer name.
  BOOL BuildWriterNodes();
  // The rows for showing the medium in the writer: as BuildWriterNodes
  // with rows that are not saved, and the disc row named after the target
  // medium.
  BOOL ResetLayout();
  // The writer rows follow the current writer names; the disc row and the
  // layout below it stay.
  void UpdateWriterNodes();
  // The extra session row as the disc row's last child (once), or, for a
  // medium that is closed after the write, the open session dropped from
  // the target TOC instead.
  void AddNextSessionNode();
  void DropOpenSessionNode();
  // A new index row after the last index row of the focused row's track;
  // 0 when the focused row is no index row of a track of the target TOC.
  LayoutRowId AddTrackIndexItem(LayoutRowId focused);
  // Erases the medium in the project's writers (the mastering job asks
  // before writing). FALSE when the writers cannot be opened or the erase
  // failed.
  BOOL EraseTargetMedium();
  // Whether the first writer holds a usable medium.
  BOOL ProbeWriterMedium(CCdxMedium& medium);
  // Marks (bit 0 of the document's drive properties) the drive letters of
  // the project's writers. Always TRUE.
  BOOL MarkWriterDriveLetters();

  // The progress step (ms of estimated erase time per percent) of a
  // medium's ATIP write speed; at least 1.
  static DWORD EraseStep(DWORD atipSpeed);

 private:
  BOOL BuildRows(BOOL forView);
  LayoutRowId Top() const { return m_model.FirstChild(0); }
  void SetTopRow(const CString& text, int icon);
  void RefreshDiscText();
  CCdxLog* Log() const;

  CLayoutModel& m_model;
  CPriorityListModel* m_list;
};

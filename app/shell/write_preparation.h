// CWritePreparation: what the mastering job asks of a project's layout. The
// job thread reaches the layout tree, its file-system source and the image
// record only through this interface, so the layout side decides how each
// step runs (on which thread, with which window) and tests can hand a
// session a layout of their own.
//
// A project document owns its layout (CProjectLayout, made by the layout
// side) and the job asks the document for the layout's preparation; a
// session whose environment carries a preparation uses that one instead.
#pragma once

#include <memory>

#include "core/toc.h"
#include "win32/windows.h"

class CCdpImageData;
class CFSDataBase;
class CLayoutModel;
class CMivoDoc;

class CWritePreparation {
 public:
  virtual ~CWritePreparation() = default;

  // ---- the layout's objects (owned by the layout side, valid for the run) ----
  // The layout model: layout mode, boot settings and its boot event, totals
  // (bytes and files to buffer, item and file counts), job-running flag.
  virtual CLayoutModel* Layout() = 0;
  // The file-system source through which the image engine reads the layout
  // (failed paths, buffer file, medium kind).
  virtual CFSDataBase* Source() = 0;
  // The image record handed to the toolkit; its file-system source is
  // Source(). The job sets its flag word, start address, CAV size and volume
  // name, and restores it when the run ends.
  virtual CCdpImageData* ImageRecord() = 0;
  // The layout tree's window: the job disables and enables it, sends it
  // WM_COMMAND 6026 (show the boot settings; the tree sets its boot event
  // when done) and posts WM_COMMAND 6029 (failed paths were logged) at the
  // end. Null when the layout has no window (the job then skips those
  // messages and does not wait for the boot event).
  virtual HWND TreeWindow() = 0;

  // ---- write preparation ----
  // Checks the files of the layout's data row and removes the rows whose
  // file is gone. Returns the number of files left in the layout.
  virtual DWORD VerifySourceFiles() = 0;
  // Rebuilds the document's target TOC and TOC list (entry 2 = the
  // layout's TOC) from the layout. `forJob` 1: asked by the job thread (the
  // layout side runs it on its own thread when it must). FALSE refuses the
  // write: the job ends.
  virtual BOOL PrepareWrite(BOOL forJob) = 0;
  // Erases the target medium (the layout's erase-first setting); FALSE when
  // the erase failed or was stopped.
  virtual BOOL EraseTargetMedium() = 0;
  // Hides (1) the optical drives that layout rows read from from the device
  // layer while the job writes, or shows them again (0).
  virtual void FilterSourceDrives(BOOL hide) = 0;
  // Refreshes the pane's capacity status (value 90 with `rebuild` set asks
  // for a new layout of the target TOC).
  virtual void UpdateCapacityStatus(int value, BOOL rebuild) = 0;
  // Finds the layout's node rows again after the layout mode changed.
  virtual void LocateLayoutNodes() {}

  // ---- layout tree settings the job reads or writes ----
  // Erase the target medium before writing.
  virtual BOOL EraseFirst() { return FALSE; }
  // 1 while the tree shows a question.
  virtual DWORD QuestionFlag() { return 0; }
  // The most blocks the layout may take without overburning.
  virtual DWORD CapacityLimit() { return 0xFFFFFFFFu; }
  // The medium state that writers' media must have (-1 = not set).
  virtual LONG TargetState() { return m_targetState; }
  virtual void SetTargetState(LONG state) { m_targetState = state; }
  // Clears the tree's run counters and the string list of the run.
  virtual void ClearRunCounters() {}

 private:
  LONG m_targetState = -1;
};

// What a project document holds of its layout: the layout side's object
// (model, records, totals, write preparation), owned by the document and
// made by the layout side when the project's layout is bound.
class CProjectLayout {
 public:
  virtual ~CProjectLayout() = default;
  // The preparation the project's job asks; null when the layout has none.
  virtual std::shared_ptr<CWritePreparation> WritePreparation() = 0;
};

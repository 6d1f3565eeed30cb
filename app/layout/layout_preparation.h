// A mastering project's layout as its document owns it (CMasteringLayout:
// the model and its records, the priority list, the operations that add,
// edit and move rows, the file-system source and the write preparation),
// and the layout's side of the mastering job's write preparation
// (CLayoutPreparation), which the job gets from the document.
#pragma once

#include <memory>

#include "shell/write_preparation.h"
#include "layout/destination_rows.h"
#include "layout/layout_add.h"
#include "layout/layout_edit.h"
#include "layout/layout_move.h"
#include "layout/layout_scan.h"
#include "layout/layout_write_prep.h"
#include "layout/priority_list.h"

class CLayoutPreparation : public CWritePreparation {
 public:
  CLayoutPreparation(CLayoutModel& model, CFSDataBase& source, CLayoutWritePrep& prep)
      : m_model(model), m_source(source), m_prep(prep) {}

  // The tree window (null: no window) and the pane.
  HWND treeWindow = nullptr;
  ILayoutHost* host = nullptr;
  // Erase the target medium before writing (the layout's setting).
  BOOL eraseFirst = FALSE;

  CLayoutModel* Layout() override { return &m_model; }
  CFSDataBase* Source() override { return &m_source; }
  CCdpImageData* ImageRecord() override { return &m_prep.imageRecord; }
  HWND TreeWindow() override { return treeWindow; }
  DWORD VerifySourceFiles() override { return m_prep.VerifySourceFiles(); }
  // The job's preparation reads every file again; it runs where the
  // write preparation's onUiThread carries it.
  BOOL PrepareWrite(BOOL forJob) override;
  // The layout's writers, which erase the medium when the job asks; none:
  // an erase asked for fails (the job then stops) rather than writing onto
  // an unerased medium.
  CLayoutDestinations* destinations = nullptr;
  BOOL EraseTargetMedium() override { return destinations != nullptr && destinations->EraseTargetMedium(); }
  void FilterSourceDrives(BOOL hide) override { m_prep.FilterSourceDrives(hide); }
  void UpdateCapacityStatus(int value, BOOL rebuild) override;
  BOOL EraseFirst() override { return eraseFirst; }
  DWORD QuestionFlag() override { return m_model.questionFlag; }
  DWORD CapacityLimit() override { return m_prep.blockLimit != 0 ? m_prep.blockLimit : 0xFFFFFFFFu; }

 private:
  CLayoutModel& m_model;
  CFSDataBase& m_source;
  CLayoutWritePrep& m_prep;
};

// The layout of a mastering project. The document owns it; the layout
// pane shows and edits it and wires its questions, icons and hosts to its
// windows while it shows it (DetachView drops that wiring when the pane
// goes before the document). A pane without a document keeps one of its
// own.
class CMasteringLayout : public CProjectLayout {
 public:
  // `document` may be null (no project: no log, no write preparation).
  explicit CMasteringLayout(CMivoDoc* document);
  ~CMasteringLayout() override;
  CMasteringLayout(const CMasteringLayout&) = delete;
  CMasteringLayout& operator=(const CMasteringLayout&) = delete;

  // A fresh layout for the document, which owns it from now on (in place
  // of the one it had).
  static CMasteringLayout& MakeFor(CMivoDoc& document);
  // The document's layout; null when it has none.
  static CMasteringLayout* Of(const CMivoDoc& document);

  std::shared_ptr<CWritePreparation> WritePreparation() override { return preparation; }

  // An empty layout with its file-system source and write preparation
  // (measured with `devices`): the first step of binding it.
  void MakeSource(CCdxDeviceMgr* devices);
  // The job's preparation of the document's layout, once the document's
  // TOC list holds the layout's target: the last step of binding it.
  void MakePreparation(HWND treeWindow, ILayoutHost* layoutHost);
  // Drops the pane's hosts, windows and callbacks.
  void DetachView();

  CMivoDoc* const document;
  CLayoutModel model;
  CPriorityListModel priority;
  std::unique_ptr<CLayoutScan> scan;
  std::unique_ptr<CLayoutAdder> adder;
  std::unique_ptr<CLayoutEditor> editor;
  std::unique_ptr<CLayoutMover> mover;
  std::unique_ptr<CFSDataBase> database;
  std::unique_ptr<CLayoutWritePrep> prep;
  std::shared_ptr<CLayoutPreparation> preparation;
};

// The layout's side of the mastering job's write preparation: a mastering
// document's layout (model, file-system source, write preparation, tree
// window) answers the job's calls. The layout pane registers the
// preparation of its document when it binds the layout; the job's factory
// finds it there.
#pragma once

#include <memory>

#include "shell/write_preparation.h"
#include "layout/destination_rows.h"
#include "layout/layout_write_prep.h"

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

// Registers the preparation of a document (null removes it); the first
// registration installs the factory that the job sessions ask.
void RegisterLayoutPreparation(CMivoDoc* document, std::shared_ptr<CWritePreparation> preparation);
// The registered preparation of a document, null when none.
std::shared_ptr<CWritePreparation> FindLayoutPreparation(CMivoDoc* document);

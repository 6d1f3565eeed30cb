/*
 * Ties a document's layout to the job that writes it. CMasteringLayout builds the working objects
 * around one model; MakeSource must run before MakePreparation, which makes the object the job
 * asks. That object passes its work to the write preparation, through onUiThread where that is
 * set. DetachView cuts the pane's links while the layout lives on.
 */
#include "layout/layout_preparation.h"

#include "shell/mivo_doc.h"

BOOL CLayoutPreparation::PrepareWrite(BOOL forJob) {
  BOOL result = FALSE;
  // The job writes nothing while a track row's file cannot be read.
  auto run = [&] { result = m_prep.PrepareWrite(forJob) && (!forJob || m_prep.unreadableRows == 0); };
  // `run` fills a local by reference, so onUiThread has to return only after it has run it.
  if (forJob && m_prep.onUiThread) {
    m_prep.onUiThread(run);
  } else {
    run();
  }
  return result;
}

void CLayoutPreparation::UpdateCapacityStatus(int value, BOOL rebuild) {
  if (host != nullptr) {
    auto run = [&] { host->UpdateCapacityStatus(value, rebuild); };
    if (m_prep.onUiThread) {
      m_prep.onUiThread(run);
    } else {
      run();
    }
    return;
  }
  // Without a pane the target TOC is still rebuilt from the layout.
  if (rebuild) PrepareWrite(TRUE);
}

CMasteringLayout::CMasteringLayout(CMivoDoc* owner) : document(owner) {
  // The order matters: the adder takes the scan, and the mover takes the editor and the adder.
  scan = std::make_unique<CLayoutScan>(model);
  adder = std::make_unique<CLayoutAdder>(model, *scan, &priority);
  editor = std::make_unique<CLayoutEditor>(model, &priority);
  mover = std::make_unique<CLayoutMover>(model, *editor, *adder);
  // The additions' events go to the project's log as it is when they
  // happen: the status pane makes it after the layout is bound, and the
  // document deletes it when it closes.
  if (document != nullptr) adder->logSlot = &document->m_log;
  model.priorityRowDeleted = [this](LayoutRowId row) { priority.RemoveRow(row); };
}

CMasteringLayout::~CMasteringLayout() {
  // Cleared first, so that freeing the rows cannot call back into the pane.
  model.capacityRefresh = nullptr;
  model.FreeRecords(model.FirstChild(0));
}

CMasteringLayout& CMasteringLayout::MakeFor(CMivoDoc& owner) {
  auto layout = std::make_unique<CMasteringLayout>(&owner);
  // The reference stays good after the move, because only the pointer changes hands.
  CMasteringLayout& made = *layout;
  owner.m_layout = std::move(layout);
  return made;
}

CMasteringLayout* CMasteringLayout::Of(const CMivoDoc& owner) {
  return dynamic_cast<CMasteringLayout*>(owner.m_layout.get());
}

void CMasteringLayout::MakeSource(CCdxDeviceMgr* devices) {
  model.InitLayout();
  // Users go before what they refer to: the preparation refers to `prep` and the database, and
  // `prep` is built on the database replaced next.
  preparation.reset();
  prep.reset();
  database = std::make_unique<CFSDataBase>();
  database->Attach(&model, document);
  prep = std::make_unique<CLayoutWritePrep>(model, *database);
  prep->devices = devices;
  adder->devices = devices;
}

void CMasteringLayout::MakePreparation(HWND treeWindow, ILayoutHost* layoutHost) {
  if (document == nullptr || !prep) return;
  prep->AttachToDocument(document);
  preparation = std::make_shared<CLayoutPreparation>(model, *database, *prep);
  preparation->treeWindow = treeWindow;
  preparation->host = layoutHost;
}

void CMasteringLayout::DetachView() {
  model.capacityRefresh = nullptr;
  adder->host = nullptr;
  adder->ask = nullptr;
  adder->ctrlHeld = nullptr;
  adder->escapePressed = nullptr;
  adder->icons = nullptr;
  adder->modified = nullptr;
  mover->host = nullptr;
  mover->ctrlHeld = nullptr;
  mover->explorerPaths = nullptr;
  mover->startRename = nullptr;
  mover->dropOpenSession = nullptr;
  mover->addNextSession = nullptr;
  // These three exist only once MakeSource or MakePreparation has run, unlike the adder and the
  // mover.
  if (database) database->beforeStore = nullptr;
  if (prep) prep->host = nullptr;
  if (preparation) {
    preparation->host = nullptr;
    preparation->treeWindow = nullptr;
    preparation->destinations = nullptr;
  }
}

#include "layout/layout_preparation.h"

#include <map>
#include <mutex>

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<CMivoDoc*, std::shared_ptr<CWritePreparation>>& Registry() {
  static std::map<CMivoDoc*, std::shared_ptr<CWritePreparation>> registry;
  return registry;
}

}  // namespace

BOOL CLayoutPreparation::PrepareWrite(BOOL forJob) {
  BOOL result = FALSE;
  // The job writes nothing while a track row's file cannot be read.
  auto run = [&] { result = m_prep.PrepareWrite(forJob) && (!forJob || m_prep.unreadableRows == 0); };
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

void RegisterLayoutPreparation(CMivoDoc* document, std::shared_ptr<CWritePreparation> preparation) {
  static std::once_flag installed;
  std::call_once(installed, [] { InstallWritePreparation(FindLayoutPreparation); });
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (preparation) {
    Registry()[document] = std::move(preparation);
  } else {
    Registry().erase(document);
  }
}

std::shared_ptr<CWritePreparation> FindLayoutPreparation(CMivoDoc* document) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(document);
  return it == Registry().end() ? nullptr : it->second;
}

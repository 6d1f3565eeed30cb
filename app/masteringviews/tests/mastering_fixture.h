// What the window tests of mastering projects share: the program's texts and
// views, a test's own folders, the job sessions the write page starts and
// closing the project.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/async_log.h"
#include "core/startup.h"
#include "jobs/session_factory.h"
#include "masteringviews/start_view.h"
#include "masteringviews/write_view.h"
#include "qeltest/temp_folder.h"
#include "shell/job_session.h"
#include "shell/mivo_doc.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace masteringtest {

// The program's texts made the resource module and the mastering project
// types registered, once per test program; answers the text module.
inline HINSTANCE LoadViews() {
  qeluitest::Init();
  qeluitest::UseProgramModule();
  static HINSTANCE texts = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
  AfxSetResourceHandle(texts);
  RegisterMasteringViews();
  return texts;
}

// Home, desktop data, registry and named objects of the test in its own
// temporary folder; the device database of the build.
inline void UseOwnFolders(const qeltest::TempFolder& tmp, const std::string& home, const std::string& prefix) {
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("QEL_REGISTRY_DIR", (tmp / "registry").c_str(), 1);
  setenv("QEL_OBJECT_NAMESPACE", (prefix + "-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
}

inline void LeaveOwnFolders() {
  unsetenv("QEL_EMULATED_DRIVES");
  unsetenv("XDG_DATA_HOME");
  unsetenv("QEL_REGISTRY_DIR");
  CdxSetDatabasePath(nullptr);
}

// Job sessions over the test's devices and options that never sleep and
// send their messages to the project's write page.
inline JobSessionFactory SessionsOf(CJobDevices* devices, COptions* options, const std::unique_ptr<CStartView>& view) {
  return JobSessionFactory{[devices, options, &view](CMivoDoc* d) -> std::unique_ptr<CJobSession> {
    CJobEnvironment env;
    env.devices = devices;
    env.options = options;
    env.sleep = [](DWORD) {};
    const HWND target = view && view->WritePage() ? view->WritePage()->GetSafeHwnd() : nullptr;
    env.sendToView = [target](UINT m, WPARAM w, LPARAM l) -> LRESULT { return SendMessage(target, m, w, l); };
    return std::make_unique<CMivoJobSession>(std::make_unique<CMivoSession>(d, env));
  }};
}

// The project's view, its host window and the document with its log go.
inline void CloseProject(std::unique_ptr<CStartView>& view, CWnd& host, std::unique_ptr<CMivoDoc>& doc) {
  if (view) view->DestroyWindow();
  view.reset();
  if (host.m_hWnd != nullptr) host.DestroyWindow();
  if (doc) {
    delete doc->m_log;
    doc->m_log = nullptr;
  }
  doc.reset();
}

}  // namespace masteringtest

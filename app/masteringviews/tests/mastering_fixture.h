// What the window tests of mastering projects share: the program's texts and
// views, a test's own folders, the job sessions the write page starts,
// closing the project, the user's mouse on the folder tree and the tab row,
// and a fixture that opens a new project in its views over the device
// manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "jobs/erase_view.h"
#include "jobs/job_devices.h"
#include "jobs/session_factory.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/start_view.h"
#include "masteringviews/write_view.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/job_session.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "ui/filedlg.h"
#include "ui/testkit/input.h"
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

// Shows `view` as the project window of `doc` in `host`; the project's log,
// bound to the write page, formats its texts from `module`. *layoutPage is
// the view's layout page.
inline void ShowProjectView(CStartView& view, CMivoDoc& doc, CWnd& host, HINSTANCE module, CDoc7View** layoutPage) {
  ASSERT_TRUE(view.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 1100, 780}, &host, 0xE900));
  doc.AddView(&view);
  view.OnInitialUpdate();
  ASSERT_NE(view.WritePage(), nullptr);
  delete doc.m_log;
  doc.m_log = new CCdxAsyncLog(view.WritePage()->GetSafeHwnd(), GetCurrentThreadId(), module);
  view.WritePage()->StatPane().AttachLog(doc.m_log);
  *layoutPage = dynamic_cast<CDoc7View*>(view.LayoutPage());
  ASSERT_NE(*layoutPage, nullptr);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the event loop until `done` holds, at most `seconds`; whether it holds.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 100 && !done(); ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Drags the folder tree's row of `folder` onto the pane's layout tree with
// the mouse: press on the row, move past the drag distance, move over the
// layout tree, release there.
inline void DragFolderOntoLayout(CFSPane* pane, const std::string& folder) {
  CLeftExp& tree = pane->FolderTree();
  ASSERT_TRUE(tree.SelectPath(folder));
  qeluitest::Pump();
  const RECT row = qeluitest::CurrentRowRect(tree.m_hWnd);
  ASSERT_LT(row.top, row.bottom);
  const POINT start = qeluitest::MiddleOf(row);
  qeluitest::MousePress(tree.m_hWnd, start);
  qeluitest::MouseMove(tree.m_hWnd, POINT{start.x + 30, start.y + 12}, qeluitest::kLeftButton);
  ASSERT_TRUE(tree.Dragging());
  // The dragging folder tree holds the mouse capture: the move and the
  // release over the layout tree go to it.
  const HWND layout = pane->Tree().m_hWnd;
  const POINT over = qeluitest::Middle(layout);
  qeluitest::MouseMove(layout, over, qeluitest::kLeftButton);
  qeluitest::MouseRelease(layout, over);
  qeluitest::Pump();
}

// A click on the project's page tab `index` (0 the layout, 1 the write page).
inline void ClickTab(CStartView& view, int index) {
  CTabCtrl& tabs = view.Container()->TabRow();
  RECT r{};
  ASSERT_TRUE(tabs.GetItemRect(index, &r));
  qeluitest::MouseClick(tabs.m_hWnd, qeluitest::MiddleOf(r));
}

// The project's events from the `from`th on, as "id (type): text" lines.
inline std::string EventLines(const CMivoDoc& doc, size_t from = 0) {
  std::string events;
  for (size_t i = from; i < doc.m_events.size(); ++i) {
    const SCdxEvent& e = doc.m_events[i];
    events += std::to_string(e.dwMessageId) + " (" + std::to_string(e.dwType) + "): " + e.szText + "\n";
  }
  return events;
}

// osirrox extracts the ISO image `image` into `extracted`, and its folder
// "generated" holds what the folder `gen` holds.
inline void ExpectImageHoldsFolder(const std::string& image, const std::string& gen, const std::string& extracted) {
  const qeltest::ToolRun x = qeltest::RunTool("osirrox -indev " + qeltest::ShellQuote(image) + " -extract / " +
                                              qeltest::ShellQuote(extracted) + " 2>&1");
  EXPECT_TRUE(x.Ok()) << x.output;
  const qeltest::ToolRun diff = qeltest::RunTool("diff -r " + qeltest::ShellQuote(gen) + " " +
                                                 qeltest::ShellQuote(extracted + "/generated") + " 2>&1");
  EXPECT_TRUE(diff.Ok()) << diff.output;
}

// The current folder of the process is `to` until the end of the scope (the
// image recorder's own file name lies in the folder the program runs in
// when no work folder is set).
struct InFolder {
  std::filesystem::path before = std::filesystem::current_path();
  explicit InFolder(const std::string& to) { std::filesystem::current_path(to); }
  ~InFolder() { std::filesystem::current_path(before); }
};

// The document of a new CD (or DVD) data project, as the new-project
// chooser makes it: Mode 2 data, 8.3 names and Joliet, the disc closed.
inline std::unique_ptr<CMivoDoc> NewProjectDocument(BOOL dvd) {
  auto doc = std::make_unique<CMivoDoc>();
  for (int i = 0; i < 32; ++i)
    if (GetProjectCodeOfIndex(i) == (dvd ? 152 : 153)) doc->m_typeIndex = i;
  doc->m_dvdFlag = dvd;
  doc->m_udf = dvd;
  doc->m_mediumKind = dvd ? 8 : 2;
  doc->m_cdCapacity = 360000;
  doc->m_dvdCapacity = 2295104;
  doc->m_closeCD = doc->m_closeDVD = TRUE;
  doc->m_fileSystem = 0x200 | 0x20000;
  doc->m_writeMode = 1;
  return doc;
}

// A new mastering project in rkw's views over the program's device manager,
// in a test's own folders: the fixture of the window tests that run a
// project as a user does.
class MasteringWindow : public ::testing::Test {
 protected:
  // `folder`: the name of the test's temporary folder; `prefix`: that of
  // its named objects.
  MasteringWindow(const std::string& folder, std::string prefix) : tmp(folder), prefix_(std::move(prefix)) {}

  static void SetUpTestSuite() { module = LoadViews(); }
  void SetUp() override { UseOwnFolders(tmp, home, prefix_); }
  void TearDown() override {
    qelui::SetFileDialogHook(nullptr);
    CloseProject(view, host, doc);
    if (devices) SetJobSessionFactory(previous);
    SetViewDevices(nullptr);
    devices.reset();
    manager.reset();
    LeaveOwnFolders();
  }

  // The description of the emulated drives written to the file the device
  // manager reads ("": the image recorder alone); answers the file.
  std::string WriteDrives(const std::string& description) {
    const std::string path = tmp / "drives.ini";
    std::ofstream(path) << description;
    setenv("QEL_EMULATED_DRIVES", path.c_str(), 1);
    return path;
  }
  // The program's device manager over the drives written, the options of a
  // run that asks for no confirmation and the job sessions of the write page.
  void OpenDevices() {
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    devices = std::make_unique<CJobDevices>(manager.get());
    SetViewDevices(devices.get());
    profile.WriteString("Settings", "WorkFolder", home.c_str());
    profile.WriteInt("Settings", "Confirmations", 0);
    options = std::make_unique<COptions>(&profile);
    previous = SetJobSessionFactory(SessionsOf(devices.get(), options.get(), view));
  }
  void UseDrives(const std::string& description) {
    WriteDrives(description);
    OpenDevices();
  }

  // A new CD (or DVD) data project (NewProjectDocument) in its views;
  // `settings` changes the document before its views are made.
  void OpenProject(BOOL dvd = FALSE, const std::function<void(CMivoDoc&)>& settings = {}) {
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1100, 780}, nullptr, 0));
    doc = NewProjectDocument(dvd);
    if (settings) settings(*doc);
    view.reset(dvd ? new CStartDVDView : new CStartView);
    CDoc7View* layoutPage = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShowProjectView(*view, *doc, host, module, &layoutPage));
    pane = layoutPage->Pane();
    ASSERT_NE(pane, nullptr);
    write = view->WritePage();
  }

  // Refreshes the views as the program's idle time does until `done`
  // holds, at most `seconds`.
  bool Refreshed(const std::function<bool()>& done, int seconds = 60) {
    return PumpUntil(
        [&] {
          doc->UpdateAllViews(nullptr);
          return done();
        },
        seconds);
  }
  void ClickTab(int index) { masteringtest::ClickTab(*view, index); }

  // `out` chosen through the write page's image button as a file of the
  // filter's entry `filter` (1 the program's own images, 2 ISO images).
  void ChooseWithImageButton(const std::string& out, DWORD filter) {
    qelui::SetFileDialogHook([&](CFileDialog* d) {
      d->ChooseFile(out);
      d->m_ofn.nFilterIndex = filter;
      return static_cast<INT_PTR>(IDOK);
    });
    qeluitest::Click(&write->Sheet().m_def, 7142);
    qelui::SetFileDialogHook(nullptr);
  }
  // The image recorder alone checked in the write page's list, then `out`
  // chosen through the image button.
  void ChooseImageFile(const std::string& out, DWORD filter) {
    CCheckListBox& list = write->Sheet().m_def.m_list;
    for (int i = 0; i < list.GetCount(); ++i) list.SetCheck(i, list.GetItemData(i) == 0);
    doc->UpdateAllViews(nullptr);
    ChooseWithImageButton(out, filter);
  }

  static inline HINSTANCE module = nullptr;
  qeltest::TempFolder tmp;
  const std::string home = tmp / "home";
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  std::unique_ptr<CJobDevices> devices;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  JobSessionFactory previous;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CStartView> view;
  CFSPane* pane = nullptr;
  CDoc8View* write = nullptr;

 private:
  std::string prefix_;
};

}  // namespace masteringtest

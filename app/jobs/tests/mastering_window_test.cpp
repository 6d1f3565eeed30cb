// The mastering job started on the layout of a real layout pane (rkw's
// windows, offscreen): a folder added to the pane's layout, the job run on a
// thread of its own as the project's job thread runs it, with the device
// manager's image recorder writing an .iso that other tools read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/startup.h"
#include "devices/device_mgr.h"
#include "fake_devices.h"
#include "jobs/job_text.h"
#include "jobs/mivo_session.h"
#include "layout/layout_preparation.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/start_view.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/project_types.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

// The parameter: the copy option the user ticked (-1: none), which an ISO
// file, holding the 2,048 bytes of user data of each block, has no room for.
class MasteringWindow : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
    module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(module);
    // The project types of the mastering views, as the application has them.
    RegisterMasteringViews();
  }
  void SetUp() override {
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("QEL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    setenv("QEL_OBJECT_NAMESPACE", ("qelmwin-" + std::to_string(getpid()) + "-").c_str(), 1);
    const std::string drives = dir / "drives.ini";
    std::ofstream(drives) << "";
    setenv("QEL_EMULATED_DRIVES", drives.c_str(), 1);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    options.Confirmations = 0;
    qeluitest::TakeMessageBoxes();
  }
  void TearDown() override {
    pane.reset();
    if (host.m_hWnd != nullptr) host.DestroyWindow();
    doc.m_log = nullptr;
    unsetenv("QEL_EMULATED_DRIVES");
    unsetenv("XDG_DATA_HOME");
    unsetenv("QEL_REGISTRY_DIR");
    CdxSetDatabasePath(nullptr);
  }
  static HINSTANCE module;
  qeltest::TempFolder dir{"mastering-window"};
  COptions options;
  CMivoDoc doc;
  CWnd host;
  std::unique_ptr<CFSPane> pane;
};
HINSTANCE MasteringWindow::module = nullptr;

TEST_P(MasteringWindow, FolderOfTheLayoutPaneIsWrittenIntoAnIsoFile) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("osirrox");
  const std::string src = dir / "tree", out = dir / "window.iso";
  std::filesystem::create_directories(src + "/docs/old");
  std::ofstream(src + "/readme.txt") << "hello\n";
  std::ofstream(src + "/docs/a.txt") << std::string(5000, 'a');
  std::ofstream(src + "/docs/old/b.bin") << std::string(70000, 'b');

  // The application's device manager: the image recorder only.
  BOOL ok = FALSE;
  CCdxLog managerLog;
  CCdxDeviceMgr manager(ok, 10000, &managerLog, 0, 0);
  ASSERT_TRUE(ok);
  // A CD data project writing into an image file.
  for (int i = 0; i < 32; ++i)
    if (GetProjectCodeOfIndex(i) == 153) doc.m_typeIndex = i;
  ASSERT_EQ(doc.GetProjectCode(), 153);
  doc.m_mediumKind = 2;
  doc.m_cdCapacity = 360000;
  doc.m_dvdCapacity = 2295104;
  doc.m_closeCD = doc.m_closeDVD = TRUE;
  doc.m_fileSystem = 0x200 | 0x20000;
  doc.m_dataType = 1;  // Mode 1: the .iso holds the 2048-byte blocks
  doc.m_writerIndexes = {0};
  doc.m_targetNames = {CString(out.c_str())};
  doc.m_writeMode = 1;
  doc.m_copies = 1;
  if (GetParam() >= 0) doc.m_option[static_cast<size_t>(GetParam())] = TRUE;
  jobtest::Trace trace;
  jobtest::RecordingLog log(module, trace);
  doc.m_log = &log;
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1000, 700}, nullptr, 0));
  pane = std::make_unique<CFSPane>(&host, &doc);
  pane->SetOptions(&options);
  pane->SetDevices(&manager);
  ASSERT_TRUE(pane->Create(CFSPane::IDD, &host));
  pane->ShowWindow(SW_SHOW);
  qeluitest::Pump();
  // The folder goes into the layout as the pane adds it; the layout's volume name.
  pane->Adder().AddPaths({CString(src.c_str())}, pane->Layout()->nodeSlots[0]);
  pane->UpdateCapacityStatus(90, TRUE);
  qeluitest::Pump();
  ASSERT_NE(pane->Layout()->totals.fileCount, 0u);
  std::strcpy(pane->WritePrep()->imageRecord.m_volumeId, "FROMPANE");

  // The job's environment as the application makes it; the layout comes from
  // the pane's registration.
  CJobDevices devices(&manager);
  CJobEnvironment env;
  env.devices = &devices;
  env.options = &options;
  env.sleep = [](DWORD) {};
  auto session = std::make_unique<CMivoSession>(&doc, env);
  std::atomic<bool> done{false};
  std::thread job([&] {
    session->RunJob();
    done = true;
  });
  for (int i = 0; i < 6000 && !done; ++i) {
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  job.join();
  std::string events;
  for (const SCdxEvent& e : log.events) events += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
  EXPECT_TRUE(session->m_result) << events;
  // The tree is the user's again.
  EXPECT_TRUE(pane->Tree().IsWindowEnabled());
  ASSERT_TRUE(std::filesystem::exists(out)) << events;
  const std::string info = qeltest::Shell("isoinfo -d -i " + out);
  EXPECT_NE(info.find("Volume id: FROMPANE\n"), std::string::npos) << info;
  const std::string extracted = dir / "x";
  qeltest::ToolRun run = qeltest::RunTool("osirrox -indev " + out + " -extract / " + extracted + " 2>&1");
  EXPECT_TRUE(run.Ok()) << run.output;
  run = qeltest::RunTool("diff -r " + src + " " + extracted + "/tree 2>&1");
  EXPECT_TRUE(run.Ok()) << run.output << qeltest::Shell("find " + extracted);
}

// No option; raw writing; the sub-channels written.
INSTANTIATE_TEST_SUITE_P(CopyOptions, MasteringWindow, ::testing::Values(-1, 0, 2));

}  // namespace

// Projects started from their real views, as a user starts them, with the
// device manager over emulated drives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "jobs/copy0_view.h"
#include "jobs/copy1_view.h"
#include "jobs/copy2_view.h"
#include "jobs/copy4_view.h"
#include "jobs/erase_view.h"
#include "jobs/session_factory.h"
#include "qeltest/display.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "shell/stat_pane.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"
#include "win32/resources.h"

namespace {

class ViewRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    if (module == nullptr) {
      std::string error;
      module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
      ASSERT_NE(module, nullptr) << error;
    }
    qeluitest::UseProgramModule();
    // The real views of these projects; the other rows of the type table
    // get a stand-in class so that every type index is available.
    RegisterFormProjectViews();
    RegisterImageProjectViews();
    RegisterCopyProjectViews();
    RegisterImageToDiscView();
    for (int i = 0; i < kProjectTypeRows - 1; ++i)
      if (ViewTypeTable[i].nCode >= 0 && ViewTypeTable[i].pViewClass == nullptr)
        ViewTypeTable[i].pViewClass = RUNTIME_CLASS(CMivoDoc);
  }
  // The device manager over the drives of `ini`, in a namespace of named
  // objects of its own, and the views' and jobs' way to it.
  void Drives(const std::string& ini) {
    setenv("QEL_OBJECT_NAMESPACE", ("qelviews-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    const std::string description = tmp / "drives.ini";
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
    devices = std::make_unique<CJobDevices>(manager.get());
    SetViewDevices(devices.get());
    // The medium stays in the drive to be looked at.
    profile.WriteInt("Settings", "EjectType", 1);
    options = std::make_unique<COptions>(&profile);
    auto environment = [this] {
      CJobEnvironment env;
      env.devices = devices.get();
      env.options = options.get();
      env.sleep = [](DWORD) {};
      const HWND target = view ? view->GetSafeHwnd() : nullptr;
      env.sendToView = [target](UINT m, WPARAM w, LPARAM l) -> LRESULT { return SendMessage(target, m, w, l); };
      return env;
    };
    JobSessionFactory factory;
    factory.job = [environment](CMivoDoc* d) -> std::unique_ptr<CJobSession> {
      return std::make_unique<CMivoJobSession>(std::make_unique<CMivoSession>(d, environment()));
    };
    // The tray buttons' jobs.
    factory.tray = [environment](CMivoDoc* d, int reader, int eject) -> std::unique_ptr<CJobSession> {
      return std::make_unique<CMivoJobSession>(std::make_unique<CMivoSession>(d, reader, eject, environment()));
    };
    previous = SetJobSessionFactory(factory);
  }
  void TearDown() override {
    if (view) view->DestroyWindow();
    view.reset();
    host.DestroyWindow();
    // A document keeps its write queue for later runs; the program frees it
    // through its device manager when the document closes, here through the
    // fixture's.
    if (doc && doc->m_writeQueue && manager) {
      manager->QueueFree(doc->m_writeQueue, &managerLog);
      doc->m_writeQueue = nullptr;
    }
    if (doc) {
      delete doc->m_log;
      doc->m_log = nullptr;
    }
    doc.reset();
    SetJobSessionFactory(previous);
    SetViewDevices(nullptr);
    devices.reset();
    manager.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
  }
  // A new project of the type `code` in its view.
  template <class View>
  View* Open(int code) {
    EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1000, 640}, nullptr, 0));
    doc = std::make_unique<CMivoDoc>();
    for (int i = 0; i < 32; ++i)
      if (GetProjectCodeOfIndex(i) == code) doc->m_typeIndex = i;
    // What a new project of the type starts with.
    if (code == 159) doc->m_writeMode = 16;
    if (code == 157) doc->m_writeMode = 1;
    doc->m_cdCapacity = 449700;
    doc->m_dvdCapacity = 5000000;
    auto* v = new View;
    view.reset(v);
    EXPECT_TRUE(v->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 1000, 640}, &host, 0xE900));
    // Every level reaches the event list.
    v->StatPane().SetSettingsSource([] {
      CStatPane::LogSettings s;
      s.logFilter = 0;
      return s;
    });
    doc->AddView(v);
    doc->m_log = new CCdxAsyncLog(v->GetSafeHwnd(), GetCurrentThreadId(), module);
    v->OnInitialUpdate();
    return v;
  }
  static bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
    for (int i = 0; i < seconds * 100 && !done(); ++i) {
      qeluitest::Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  std::vector<DWORD> Events() {
    std::vector<DWORD> ids;
    for (const SCdxEvent& e : doc->m_events) ids.push_back(e.dwMessageId);
    return ids;
  }
  std::string EventTexts() {
    std::string all;
    for (const SCdxEvent& e : doc->m_events) all += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
    return all;
  }
  // The text a static of `page` draws.
  static std::string Shown(CWnd* page, int id) {
    return qeluitest::LabelText(page->GetDlgItem(id)->m_hWnd).value_or("(no label)");
  }
  bool StartEnabled() { return view->StatPane().GetDlgItem(1039)->IsWindowEnabled(); }

  static HINSTANCE module;
  qeltest::TempFolder tmp{"qelviews"};
  qelemu::Bus* bus = nullptr;
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
  std::unique_ptr<CJobDevices> devices;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  JobSessionFactory previous;
  CWnd host;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<CBaseView> view;
};
HINSTANCE ViewRuns::module = nullptr;

TEST_F(ViewRuns, AnEraseProjectBlanksAnEmulatedRewritableDisc) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string src = tmp / "src", iso = tmp / "src.iso";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/a.txt") << "to be erased\n";
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V OLDDISC -o " + iso + " " + src + " 2>&1").Ok());
  Drives("[W]\nVendor=QELEMU\nProduct=ERASER\nKind=CD-RW\nMedium=blank CD-RW\n");
  qelemu::Drive* drive = bus->DriveNamed("W");
  ASSERT_NE(drive, nullptr);
  std::shared_ptr<qelemu::Disc> written = qelemu::Disc::Load(iso, false);
  ASSERT_NE(written, nullptr);
  written->profile = qelemu::kCdRw;
  drive->Load(written);
  drive->ClearTrace();
  ASSERT_FALSE(drive->Medium()->IsBlank());

  auto* v = Open<CDoc5View>(159);
  ASSERT_EQ(v->m_form.m_list.GetCount(), 1);
  EXPECT_TRUE(v->m_form.m_list.GetCheck(0));
  // The idle update applies the form and looks at the medium.
  auto idleUntilReady = [&] {
    return PumpUntil(
        [&] {
          doc->UpdateAllViews(nullptr, 0, nullptr);
          return StartEnabled();
        },
        20);
  };
  ASSERT_TRUE(idleUntilReady()) << ::testing::PrintToString(Events());
  v->m_form.GetDlgItem(1023)->SetFocus();  // the user clicks into the count
  qeluitest::Type(&v->m_form, 1023, "1");
  ASSERT_TRUE(idleUntilReady());
  EXPECT_EQ(doc->m_copies, 1u);
  // Under the form: the recorder's medium as the media check read it.
  const std::string summary = Shown(&v->m_form, 1021);
  EXPECT_EQ(summary.rfind("1 recorder(s): CD: CD-ROM Mode 1, 1 session(s), 1 track(s)", 0), 0u) << summary;
  EXPECT_NE(summary.find("rewritable"), std::string::npos) << summary;
  qeluitest::Snap(&host, "erase-view-ready");

  qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(v->JobSession(), nullptr);
  // The job asks before it erases; the user says OK.
  int asked = 0;
  CStatMessageBox& box = v->StatPane().MessageBox();
  ASSERT_TRUE(PumpUntil([&] {
    if (box.IsUp()) {
      for (int button : {1005, 1033, 1008, 1009, 1010})
        if (box.AnswerOf(button) == IDOK) {
          ++asked;
          qeluitest::Click(&box, button);
          break;
        }
    }
    return v->JobSession() == nullptr;
  })) << ::testing::PrintToString(Events());
  EXPECT_EQ(asked, 1);
  // The recorder was told to blank the disc (BLANK, A1h) and the job counts
  // one medium erased; the erased disc went out on the tray.
  int blanks = 0;
  for (const auto& cdb : drive->Trace()) blanks += !cdb.empty() && cdb[0] == 0xA1;
  EXPECT_EQ(blanks, 1);
  const std::vector<DWORD> ids = Events();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 359u), ids.end()) << ::testing::PrintToString(ids);
}

TEST_F(ViewRuns, ADiscToImageProjectReadsAnEmulatedDiscIntoTheFileTyped) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  const std::string src = tmp / "src", iso = tmp / "src.iso", out = tmp / "out.iso";
  std::filesystem::create_directories(src + "/sub");
  std::ofstream(src + "/a.txt") << "first file\n";
  std::ofstream(src + "/sub/b.bin") << std::string(300000, 'q');
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V VIEWDISC -o " + iso + " " + src + " 2>&1").Ok());
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + iso + "\n");
  auto* v = Open<CDoc1View>(157);
  CDoc1Def& page = v->m_sheet.m_def;
  // The user picks the emulated drive and types the destination.
  const int row = page.m_readers.FindString(-1, "QELEMU READER");
  ASSERT_GE(row, 0);
  qeluitest::ChooseCombo(&page, 1003, row);
  page.GetDlgItem(1001)->SetFocus();
  qeluitest::Type(&page, 1001, out);
  CString typed;
  page.m_destination.GetWindowText(typed);
  ASSERT_STREQ(static_cast<LPCTSTR>(typed), out.c_str());
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr, 0, nullptr);
        return StartEnabled();
      },
      20))
      << ::testing::PrintToString(Events()) << " reader " << doc->m_readerIndex << " writers "
      << doc->m_writerIndexes.size() << " source ready " << doc->m_sourceReady << " target ready " << doc->m_targetReady
      << " source '" << static_cast<LPCTSTR>(page.m_sourceSummary) << "' target '"
      << static_cast<LPCTSTR>(page.m_targetSummary) << "'";
  EXPECT_EQ(doc->m_targetNames, std::vector<CString>{CString(out.c_str())}) << "an .iso name keeps its extension";
  qeluitest::Snap(&host, "disc-to-image-ready");
  qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(v->JobSession(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr; })) << ::testing::PrintToString(Events());
  ASSERT_TRUE(std::filesystem::exists(out)) << ::testing::PrintToString(Events());
  // A file named .iso is a plain ISO image: the data track's user data from
  // its first block on, the disc's ISO unchanged.
  const auto size = std::filesystem::file_size(iso);
  EXPECT_TRUE(qeltest::RunTool("cmp -n " + std::to_string(size) + " " + iso + " " + out).Ok()) << EventTexts();
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + out).find("Volume id: VIEWDISC"), std::string::npos);
  EXPECT_EQ(qeltest::Shell("ls " + tmp.Path() + " | grep -c incomplete"), "0\n") << "a working file stays";
}

// Disc to image into the form the file's name asks for, each read back by
// another program: a cue sheet with its BIN, a plain ISO, the program's own
// image; and a file that exists is replaced only when the user agrees.
class DiscToImage : public ViewRuns {
 protected:
  // A disc made of a folder of files, in an emulated reader, and a new disc
  // to image project with that reader chosen.
  void SetUpDisc() {
    const std::string src = tmp / "src";
    std::filesystem::create_directories(src + "/sub");
    std::ofstream(src + "/a.txt") << "first file\n";
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 2048);
    std::ofstream(src + "/sub/b.bin", std::ios::binary) << bytes;
    ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V FORMDISC -o " + iso + " " + src + " 2>&1").Ok());
    Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + iso + "\n");
    v = Open<CDoc1View>(157);
    CDoc1Def& page = v->m_sheet.m_def;
    const int row = page.m_readers.FindString(-1, "QELEMU READER");
    ASSERT_GE(row, 0);
    qeluitest::ChooseCombo(&page, 1003, row);
  }
  // The destination typed, the start clicked once it is enabled; each
  // question of the run takes the next answer (by a click on its button).
  void Run(const std::string& out, std::vector<UINT> answers = {}) {
    CDoc1Def& page = v->m_sheet.m_def;
    page.GetDlgItem(1001)->SetFocus();
    qeluitest::Type(&page, 1001, out);
    ASSERT_TRUE(PumpUntil(
        [&] {
          doc->UpdateAllViews(nullptr, 0, nullptr);
          return StartEnabled() && doc->m_targetNames == std::vector<CString>{CString(out.c_str())};
        },
        20))
        << EventTexts();
    qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
    ASSERT_NE(v->JobSession(), nullptr);
    CStatMessageBox& box = v->StatPane().MessageBox();
    for (;;) {
      ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr || box.IsUp(); })) << EventTexts();
      if (v->JobSession() == nullptr) break;
      ASSERT_FALSE(answers.empty()) << "an unexpected question: " << EventTexts();
      int button = 0;
      for (int id : {1005, 1033, 1008, 1009, 1010})
        if (box.AnswerOf(id) == answers.front() && box.GetDlgItem(id) != nullptr) button = id;
      ASSERT_NE(button, 0) << "no answer " << answers.front();
      answers.erase(answers.begin());
      qeluitest::ClickMiddle(box.GetDlgItem(button)->m_hWnd);
    }
    EXPECT_TRUE(answers.empty()) << "questions not asked: " << answers.size();
  }
  // No working file of a run is left beside the image.
  std::string Leftovers() { return qeltest::Shell("ls " + tmp.Path() + " | grep incomplete"); }
  const std::string iso = tmp / "src.iso";
  CDoc1View* v = nullptr;
};

TEST_F(DiscToImage, ACueSheetNameGetsACueSheetWithItsBin) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("bchunk");
  QEL_REQUIRE_TOOL("cd-info");
  ASSERT_NO_FATAL_FAILURE(SetUpDisc());
  const std::string out = tmp / "d2i.cue", bin = tmp / "d2i.bin";
  ASSERT_NO_FATAL_FAILURE(Run(out));
  ASSERT_TRUE(std::filesystem::exists(bin)) << EventTexts();
  const std::string sheet = qeltest::Shell("cat " + out);
  EXPECT_NE(sheet.find("FILE \"d2i.bin\" BINARY"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("TRACK 01 MODE1/2352"), std::string::npos) << sheet;
  EXPECT_EQ(std::filesystem::file_size(bin) % 2352, 0u);
  // bchunk takes the data track out of the BIN: the disc's ISO.
  const qeltest::ToolRun chunk = qeltest::RunTool("cd " + qeltest::ShellQuote(tmp.Path()) +
                                                  " && bchunk d2i.bin d2i.cue part 2>&1");
  EXPECT_TRUE(chunk.Ok()) << chunk.output;
  const auto size = std::filesystem::file_size(iso);
  EXPECT_TRUE(qeltest::RunTool("cmp -n " + std::to_string(size) + " " + iso + " " + (tmp / "part01.iso")).Ok());
  const std::string info = qeltest::Shell("cd-info --no-header --no-device-info --cue-file " + out + " 2>&1");
  EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
  EXPECT_NE(info.find("FORMDISC"), std::string::npos) << info;
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(DiscToImage, TheProgramsOwnImageKeepsItsExtensionAndReadsBack) {
  QEL_REQUIRE_TOOL("xorriso");
  ASSERT_NO_FATAL_FAILURE(SetUpDisc());
  const std::string out = tmp / "d2i.cdi";
  ASSERT_NO_FATAL_FAILURE(Run(out));
  ASSERT_TRUE(std::filesystem::exists(out)) << EventTexts();
  EXPECT_EQ(Leftovers(), "");
  // The image recorder reads it as the disc: one data track, the ISO's
  // blocks in it.
  CCdxCDChangerRange range;
  CCdxCDReader* reader = devices->CDReaderOpen(0, 16, range, &managerLog, nullptr);
  ASSERT_NE(reader, nullptr);
  CCdxMedium medium;
  medium.SetName(out.c_str(), 0);
  ASSERT_TRUE(reader->MediumMount(medium, 0));
  CCdxTOC toc;
  ASSERT_TRUE(reader->TOCRead(toc, 0));
  ASSERT_EQ(toc.TrackTot(), 1u);
  EXPECT_EQ(toc.SessionGet(0).TrackGet(0).m_mode, 1u);
  reader->MediumRelease(1);
  devices->CDReaderClose(reader, &managerLog);
}

TEST_F(DiscToImage, AnExistingFileIsReplacedOnlyWhenTheUserAgrees) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(SetUpDisc());
  const std::string out = tmp / "kept.iso";
  std::ofstream(out) << "an earlier file\n";
  // Cancel: the file stays as it was and nothing is read.
  ASSERT_NO_FATAL_FAILURE(Run(out, {IDCANCEL}));
  EXPECT_EQ(qeltest::Shell("cat " + out), "an earlier file\n");
  EXPECT_EQ(Leftovers(), "");
  // OK: the image takes its place.
  ASSERT_NO_FATAL_FAILURE(Run(out, {IDOK}));
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + out).find("Volume id: FORMDISC"), std::string::npos) << EventTexts();
}

// The disc cannot be read to its end: the run fails, the file the user
// named is not made (nor one that an ISO reader would take for whole), no
// working file stays, and the event list says the image is incomplete.
TEST_F(DiscToImage, AnImageNotReadWholeLeavesNoFileThatLooksWhole) {
  QEL_REQUIRE_TOOL("xorriso");
  ASSERT_NO_FATAL_FAILURE(SetUpDisc());
  // Blocks in the middle of the track that cannot be read.
  auto disc = bus->DriveNamed("R")->Medium();
  ASSERT_NE(disc, nullptr);
  disc->unreadable.push_back({200, 40});
  const std::string out = tmp / "cut.iso";
  ASSERT_NO_FATAL_FAILURE(Run(out));
  EXPECT_FALSE(std::filesystem::exists(out)) << EventTexts();
  EXPECT_EQ(Leftovers(), "");
  EXPECT_NE(EventTexts().find("cut.iso was not written whole"), std::string::npos) << EventTexts();
  EXPECT_EQ(EventTexts().find("copy done"), std::string::npos) << EventTexts();
}

// The user data of the first `blocks` blocks of an emulated drive's medium,
// written to `path`.
bool SaveUserData(qelemu::Drive* drive, int32_t blocks, const std::string& path) {
  auto disc = drive ? drive->Medium() : nullptr;
  if (!disc) return false;
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> block(2048);
  for (int32_t lba = 0; lba < blocks; ++lba) {
    disc->ReadUser(lba, block.data());
    out.write(reinterpret_cast<const char*>(block.data()), 2048);
  }
  return static_cast<bool>(out);
}

TEST_F(ViewRuns, ADiscCopyWritesTheReadersDiscOntoAnEmulatedRecorder) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("cd-info");
  const std::string src = tmp / "src", iso = tmp / "src.iso", copy = tmp / "copy.iso", dump = tmp / "written";
  std::filesystem::create_directories(src + "/sub");
  std::ofstream(src + "/a.txt") << "copied file\n";
  std::ofstream(src + "/sub/b.bin") << std::string(400000, 'c');
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V COPYDISC -o " + iso + " " + src + " 2>&1").Ok());
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + iso +
         "\n[W]\nVendor=QELEMU\nProduct=CDR-W\nKind=CD-RW\nMedium=blank CD-R\nDump=" + dump + "\n");
  auto* v = Open<CDoc0View>(156);
  CDoc0Def& page = v->m_sheet.m_def;
  const int row = page.m_readers.FindString(-1, "QELEMU READER");
  ASSERT_GE(row, 0);
  qeluitest::ChooseCombo(&page, 1003, row);
  ASSERT_EQ(page.m_writers.GetCount(), 1) << "the CD-ROM drive does not write";
  EXPECT_TRUE(page.m_writers.GetCheck(0));
  CString writer;
  page.m_writers.GetText(0, writer);
  // The idle update takes the new reader over (and shows the write pane's
  // defaults again); then the user types the count.
  doc->UpdateAllViews(nullptr, 0, nullptr);
  v->m_writePane.GetDlgItem(1023)->SetFocus();  // the user clicks into the count
  qeluitest::Type(&v->m_writePane, 1023, "1");
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr, 0, nullptr);
        return StartEnabled();
      },
      20))
      << ::testing::PrintToString(Events()) << " reader " << doc->m_readerIndex << " writers "
      << doc->m_writerIndexes.size() << " source ready " << doc->m_sourceReady << " target ready "
      << doc->m_targetReady;
  EXPECT_EQ(doc->m_copies, 1u);
  EXPECT_EQ(doc->m_targetNames, std::vector<CString>{writer});
  // Under the lists: what the media check found in the reader and in the
  // recorder.
  EXPECT_EQ(Shown(&page, 1020).rfind("CD: COPYDISC, 1 session(s), 1 track(s)", 0), 0u) << Shown(&page, 1020);
  EXPECT_EQ(Shown(&page, 1021).rfind("1 recorder(s): CD: Empty", 0), 0u) << Shown(&page, 1021);
  qeluitest::Snap(&host, "disc-copy-ready");
  qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(v->JobSession(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr; }, 120)) << ::testing::PrintToString(Events());
  // The recorder's disc holds the reader's blocks unchanged.
  const auto size = std::filesystem::file_size(iso);
  ASSERT_TRUE(SaveUserData(bus->DriveNamed("W"), static_cast<int32_t>(size / 2048), copy))
      << ::testing::PrintToString(Events());
  EXPECT_TRUE(qeltest::RunTool("cmp " + iso + " " + copy).Ok()) << ::testing::PrintToString(Events());
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + copy).find("Volume id: COPYDISC"), std::string::npos);
  // The closed session as the recorder wrote it: one data track.
  const std::string info = qeltest::Shell("cd-info --no-header --no-device-info --no-analyze --cue-file " + dump +
                                          ".cue 2>&1");
  EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
}

// A DVD copied onto a blank DVD+R: both pages name DVD media and give their
// sizes in blocks and KB, the job logs no CD index rows (no pre-gap), and
// the recorder's disc holds the reader's blocks from its first block on.
TEST_F(ViewRuns, ADvdCopyOntoABlankDvdPlusRShowsAndWritesDvdMedia) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  const std::string src = tmp / "src", iso = tmp / "src.iso", copy = tmp / "copy.iso";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/a.txt") << "copied onto a DVD+R\n";
  std::ofstream(src + "/b.bin") << std::string(300000, 'd');
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V DVDCOPY -o " + iso + " " + src + " 2>&1").Ok());
  Drives(
      "[R]\nVendor=QELEMU\nProduct=DVDREADER\nKind=DVD-ROM\nMedium=\n"
      "[W]\nVendor=QELEMU\nProduct=DVDPLUS\nKind=DVD-RAM\nMedium=blank DVD+R\n");
  // The ISO pressed on a DVD-ROM (the drive would take so small an image
  // for a CD-ROM).
  auto pressed = qelemu::Disc::Load(iso, true);
  ASSERT_NE(pressed, nullptr);
  pressed->profile = qelemu::kDvdRom;
  bus->DriveNamed("R")->Load(pressed);
  auto* v = Open<CDoc0View>(156);
  CDoc0Def& page = v->m_sheet.m_def;
  const int row = page.m_readers.FindString(-1, "QELEMU DVDREADER");
  ASSERT_GE(row, 0);
  qeluitest::ChooseCombo(&page, 1003, row);
  ASSERT_EQ(page.m_writers.GetCount(), 1);
  doc->UpdateAllViews(nullptr, 0, nullptr);
  v->m_writePane.GetDlgItem(1023)->SetFocus();
  qeluitest::Type(&v->m_writePane, 1023, "1");
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr, 0, nullptr);
        return StartEnabled();
      },
      20))
      << EventTexts();
  EXPECT_TRUE(doc->m_sourceIsDVD);
  EXPECT_TRUE(doc->m_targetIsDVD);
  const auto size = std::filesystem::file_size(iso);
  const unsigned long blocks = static_cast<unsigned long>(size / 2048);
  auto grouped = [](unsigned long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
      out += digits[i];
    }
    return out;
  };
  // Kind, then the size: blocks and KB.
  EXPECT_EQ(Shown(&page, 1020), "DVD: DVDCOPY, 1 session(s), 1 track(s): " + std::to_string(blocks) + " blocks, " +
                                    grouped((blocks * 2048 + 1023) / 1024) + " KB");
  const unsigned long blank = static_cast<unsigned long>(qelemu::Disc::Blank(qelemu::kDvdPlusR)->capacity);
  EXPECT_EQ(Shown(&page, 1021), "1 recorder(s): DVD: Empty, 1 session(s), 0 track(s): " + std::to_string(blank) +
                                    " blocks, " + grouped(blank * 2ull) + " KB");
  qeluitest::Snap(&host, "dvd-copy-ready");
  qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(v->JobSession(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr; }, 120)) << EventTexts();
  const std::string log = EventTexts();
  EXPECT_EQ(log.find("Pre-gap"), std::string::npos) << log;
  EXPECT_EQ(log.find("CD: "), std::string::npos) << log;
  ASSERT_TRUE(SaveUserData(bus->DriveNamed("W"), static_cast<int32_t>(blocks), copy)) << log;
  EXPECT_TRUE(qeltest::RunTool("cmp " + iso + " " + copy).Ok()) << log;
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + copy).find("Volume id: DVDCOPY"), std::string::npos);
}

TEST_F(ViewRuns, AReaderToWriterCopyGoesThroughTheTemporaryImageOntoTheNextBlank) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("isoinfo");
  const std::string src = tmp / "src", iso = tmp / "src.iso", copy = tmp / "copy.iso", work = tmp / "work";
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(work);
  std::ofstream(src + "/a.txt") << "one drive reads and writes\n";
  std::ofstream(src + "/b.bin") << std::string(250000, 'r');
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V ONEDRIVE -o " + iso + " " + src + " 2>&1").Ok());
  Drives("[D]\nVendor=QELEMU\nProduct=RW-DRIVE\nKind=CD-RW\nMedium=" + iso + "\n");
  qelemu::Drive* drive = bus->DriveNamed("D");
  ASSERT_NE(drive, nullptr);
  auto* v = Open<CDoc4View>(155);
  CDoc4Sheet& sheet = v->m_sheet;
  ASSERT_EQ(sheet.m_def.m_drives.GetCount(), 1);
  EXPECT_EQ(sheet.m_def.m_drives.GetCurSel(), 0);
  doc->UpdateAllViews(nullptr, 0, nullptr);
  // The user names the folder of the temporary image and one copy.
  sheet.m_adv.GetDlgItem(1243)->SetFocus();
  qeluitest::Type(&sheet.m_adv, 1243, work);
  v->m_writePane.GetDlgItem(1023)->SetFocus();
  qeluitest::Type(&v->m_writePane, 1023, "1");
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr, 0, nullptr);
        return StartEnabled();
      },
      20))
      << EventTexts() << " reader " << doc->m_readerIndex << " source ready " << doc->m_sourceReady << " target ready "
      << doc->m_targetReady;
  EXPECT_EQ(doc->m_copies, 1u);
  EXPECT_TRUE(doc->m_throughImage) << "one drive copies through the image";
  EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_tempFolder), work.c_str());
  EXPECT_TRUE(doc->m_targetNames.empty());
  EXPECT_EQ(Shown(&sheet.m_def, 1020).rfind("CD: ONEDRIVE, 1 session(s), 1 track(s)", 0), 0u)
      << Shown(&sheet.m_def, 1020);
  qeluitest::Snap(&host, "reader-to-writer-ready");
  qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(v->JobSession(), nullptr);
  // The image is read; the job asks for a blank medium in the drive (324).
  CStatMessageBox& box = v->StatPane().MessageBox();
  ASSERT_TRUE(PumpUntil([&] { return box.IsUp() || v->JobSession() == nullptr; }, 120)) << EventTexts();
  ASSERT_TRUE(box.IsUp()) << EventTexts();
  const std::vector<DWORD> asked = Events();
  EXPECT_NE(std::find(asked.begin(), asked.end(), 318u), asked.end()) << "the temporary image is named";
  bool imageInWork = false;
  for (const auto& entry : std::filesystem::directory_iterator(work))
    imageInWork = imageInWork || entry.is_regular_file();
  EXPECT_TRUE(imageInWork) << "the temporary image lies in the folder typed";
  drive->Load(qelemu::Disc::Blank(qelemu::kCdR));
  int ok = -1;
  for (int id : {1005, 1033, 1008, 1009, 1010})
    if (box.AnswerOf(id) == IDOK) ok = id;
  ASSERT_GE(ok, 0);
  qeluitest::ClickMiddle(box.GetDlgItem(ok)->m_hWnd);
  ASSERT_TRUE(PumpUntil([&] { return v->JobSession() == nullptr; }, 120)) << EventTexts();
  const auto size = std::filesystem::file_size(iso);
  ASSERT_TRUE(SaveUserData(drive, static_cast<int32_t>(size / 2048), copy)) << EventTexts();
  EXPECT_TRUE(qeltest::RunTool("cmp " + iso + " " + copy).Ok()) << EventTexts();
  EXPECT_NE(qeltest::Shell("isoinfo -d -i " + copy).find("Volume id: ONEDRIVE"), std::string::npos);
  // The temporary image is gone with the job.
  bool left = false;
  for (const auto& entry : std::filesystem::directory_iterator(work)) left = left || entry.is_regular_file();
  EXPECT_FALSE(left);
}

TEST_F(ViewRuns, ADiscCopyOntoTwoRecordersOfOneModelCheckedWithCtrlWritesBoth) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string src = tmp / "src", iso = tmp / "src.iso";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/a.txt") << "twice\n";
  std::ofstream(src + "/b.bin") << std::string(400000, 't');
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V TWINDISC -o " + iso + " " + src + " 2>&1").Ok());
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + iso +
         "\n[W1]\nVendor=QELEMU\nProduct=CDR-TWIN\nKind=CD-RW\nMedium=blank CD-R\n"
         "[W2]\nVendor=QELEMU\nProduct=CDR-TWIN\nKind=CD-RW\nMedium=blank CD-R\n");
  auto* v = Open<CDoc0View>(156);
  CDoc0Def& page = v->m_sheet.m_def;
  qeluitest::ChooseCombo(&page, 1003, page.m_readers.FindString(-1, "QELEMU READER"));
  doc->UpdateAllViews(nullptr, 0, nullptr);
  ASSERT_EQ(page.m_writers.GetCount(), 2);
  ASSERT_EQ(doc->m_writerIndexes.size(), 1u) << "one recorder is checked at first";
  // Ctrl held while the user ticks the first recorder again.
  const HWND list = page.m_writers.m_hWnd;
  const int first = page.m_writers.GetCheck(0) ? 0 : 1;
  qeluitest::TickListRow(&page, 1001, first);  // off
  ASSERT_TRUE(doc->m_writerIndexes.empty() || page.m_writers.GetCheck(first) == 0);
  qeltest::XKeyHeld ctrl("Control_L");  // on an X display, the server's keyboard holds it
  ASSERT_TRUE(ctrl.Ok());
  qeluitest::KeyPress(list, VK_CONTROL, qeluitest::kControl);
  qeluitest::KeyClick(list, VK_SPACE, qeluitest::kControl);  // on, with Ctrl
  ctrl.Release();
  qeluitest::KeyRelease(list, VK_CONTROL);
  EXPECT_TRUE(page.m_writers.GetCheck(0) && page.m_writers.GetCheck(1));
  doc->UpdateAllViews(nullptr, 0, nullptr);
  // Two copies: one on each recorder, in one pass.
  v->m_writePane.GetDlgItem(1023)->SetFocus();
  qeluitest::Type(&v->m_writePane, 1023, "2");
  ASSERT_TRUE(PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr, 0, nullptr);
        return StartEnabled();
      },
      20))
      << EventTexts();
  EXPECT_EQ(doc->m_writerIndexes.size(), 2u);
  EXPECT_EQ(doc->m_copies, 2u);
  EXPECT_EQ(Shown(&page, 1021).rfind("2 recorder(s): CD: Empty", 0), 0u) << Shown(&page, 1021);
  qeluitest::Snap(&host, "disc-copy-two-recorders");
  qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
  ASSERT_NE(v->JobSession(), nullptr);
  CStatMessageBox& box = v->StatPane().MessageBox();
  ASSERT_TRUE(PumpUntil([&] { return box.IsUp() || v->JobSession() == nullptr; }, 120)) << EventTexts();
  CString asked;
  const bool question = box.IsUp();
  if (question) {
    box.GetDlgItemText(1054, asked);
    box.EndBox(IDCANCEL);  // the job ends instead of waiting for an answer
  }
  ASSERT_FALSE(question) << "nothing to ask: one copy for each recorder: " << static_cast<LPCTSTR>(asked) << "\n"
                         << EventTexts();
  const auto size = std::filesystem::file_size(iso);
  for (const char* name : {"W1", "W2"}) {
    const std::string copy = tmp / (std::string(name) + ".iso");
    ASSERT_TRUE(SaveUserData(bus->DriveNamed(name), static_cast<int32_t>(size / 2048), copy)) << name;
    EXPECT_TRUE(qeltest::RunTool("cmp " + iso + " " + copy).Ok()) << name << " " << EventTexts();
  }
}

// Image to disc: the user names the image in 1003, the recorder found is
// ticked, one copy is typed into the write pane; the idle update examines
// the image and the blank disc and the start button writes it.
class ImageToDiscRuns : public ViewRuns {
 protected:
  // An ISO of a small tree with the volume id `volume`.
  std::string MakeIso(const std::string& volume) {
    const std::string src = tmp / ("src-" + volume), iso = tmp / (volume + ".iso");
    std::filesystem::create_directories(src + "/sub");
    std::ofstream(src + "/a.txt") << "first file of " << volume << "\n";
    std::ofstream(src + "/sub/b.bin") << std::string(200000, 'i');
    EXPECT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V " + volume + " -o " + iso + " " + src + " 2>&1").Ok());
    return iso;
  }
  // A recorder with a blank CD-R that dumps what it closes to <tmp>/disc.
  // `more`: further lines of the recorder's description; `profile`: the
  // blank medium (a DVD in a DVD recorder).
  CDoc2View* OpenOnBlankDisc(const std::string& more = "", uint16_t profile = qelemu::kCdR) {
    const bool dvd = qelemu::IsDvd(profile);
    Drives(std::string("[W]\nVendor=QELEMU\nProduct=CDR-V\nKind=") + (dvd ? "DVD-RAM" : "CD-RW") + "\nMedium=blank " +
           (dvd ? "DVD+R" : "CD-R") + "\nDump=" + std::string(tmp / "disc") + "\n" + more);
    drive = bus->DriveNamed("W");
    EXPECT_NE(drive, nullptr);
    if (drive) drive->Load(qelemu::Disc::Blank(profile));
    auto* v = Open<CDoc2View>(158);
    v->m_sheet.SetOptions(options.get());
    return v;
  }
  // What a user does: the image typed, one copy typed.
  void Choose(CDoc2View* v, const std::string& image) {
    CDoc2Def& page = v->m_sheet.m_def;
    page.GetDlgItem(1003)->SetFocus();
    qeluitest::Type(&page, 1003, image);
    // The copy count opens once the idle update has taken the image.
    PumpUntil(
        [&] {
          doc->UpdateAllViews(nullptr, 0, nullptr);
          return v->m_writePane.GetDlgItem(1023)->IsWindowEnabled();
        },
        5);
    v->m_writePane.GetDlgItem(1023)->SetFocus();
    qeluitest::Type(&v->m_writePane, 1023, "1");
  }
  bool IdleUntilReady(int seconds = 20) {
    return PumpUntil(
        [&] {
          doc->UpdateAllViews(nullptr, 0, nullptr);
          return StartEnabled();
        },
        seconds);
  }
  // Starts the job; a question the job asks is answered with `answer`
  // (IDYES, IDNO ...) as the user would, by its button.
  void StartAndWait(CDoc2View* v, UINT answer) {
    qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
    ASSERT_NE(v->JobSession(), nullptr);
    CStatMessageBox& box = v->StatPane().MessageBox();
    ASSERT_TRUE(PumpUntil([&] {
      if (box.IsUp()) {
        for (int button : {1005, 1033, 1008, 1009, 1010})
          if (box.AnswerOf(button) == answer) {
            ++questions;
            qeluitest::Click(&box, button);
            break;
          }
      }
      return v->JobSession() == nullptr;
    })) << ::testing::PrintToString(Events());
  }
  // The medium's first `blocks` user blocks as one file.
  std::string MediumData(int32_t blocks) {
    const std::string out = tmp / "medium.iso";
    std::ofstream f(out, std::ios::binary);
    std::vector<uint8_t> block(2048);
    auto disc = drive->Medium();
    for (int32_t lba = 0; disc && lba < blocks; ++lba) {
      disc->ReadUser(lba, block.data());
      f.write(reinterpret_cast<const char*>(block.data()), 2048);
    }
    return out;
  }
  int Writes() {
    int n = 0;
    for (const auto& cdb : drive->Trace()) n += !cdb.empty() && (cdb[0] == 0x2A || cdb[0] == 0xAA);
    return n;
  }
  qelemu::Drive* drive = nullptr;
  int questions = 0;
};

TEST_F(ImageToDiscRuns, AnIsoAndABinCueAreWrittenOntoAnEmulatedCdR) {
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("cd-info");
  const std::string iso = MakeIso("TODISC");
  // The same data as a CUE sheet naming a binary file of 2,048-byte blocks.
  const std::string bin = tmp / "track.bin", cue = tmp / "track.cue";
  std::filesystem::copy_file(iso, bin);
  std::ofstream(cue) << "FILE \"track.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  const int32_t blocks = static_cast<int32_t>(std::filesystem::file_size(iso) / 2048);
  const struct { std::string image, snapshot; } cases[] = {{iso, "image-to-disc-ready"}, {cue, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    auto* v = OpenOnBlankDisc();
    ASSERT_EQ(v->m_sheet.m_def.m_writers.GetCount(), 1);
    EXPECT_TRUE(v->m_sheet.m_def.m_writers.GetCheck(0)) << "the only recorder is ticked";
    Choose(v, c.image);
    ASSERT_TRUE(IdleUntilReady()) << EventTexts() << " reader " << doc->m_readerIndex << " writers "
                                  << doc->m_writerIndexes.size() << " source ready " << doc->m_sourceReady
                                  << " target ready " << doc->m_targetReady;
    EXPECT_EQ(doc->m_readerIndex, 0) << "the image recorder reads the source";
    EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_sourceName), c.image.c_str());
    EXPECT_EQ(doc->m_targetNames, std::vector<CString>{CString("QELEMU CDR-V [0:0]")});
    EXPECT_EQ(doc->m_copies, 1u);
    EXPECT_EQ(Shown(&v->m_sheet.m_def, 1021).rfind("1 recorder(s): CD: Empty", 0), 0u)
        << Shown(&v->m_sheet.m_def, 1021);
    if (!c.snapshot.empty()) qeluitest::Snap(&host, c.snapshot);
    // The job's look at the layout asks whether to mend it: as it is.
    StartAndWait(v, IDNO);
    EXPECT_EQ(questions, 1);
    questions = 0;
    EXPECT_TRUE(qeltest::RunTool("cmp " + iso + " " + MediumData(blocks)).Ok()) << EventTexts();
    // The disc as closed: one data track holding the ISO's volume.
    const std::string info = qeltest::Shell("cd-info --no-device-info --no-cddb --cue-file " +
                                            qeltest::ShellQuote(std::string(tmp / "disc.cue")) + " 2>&1");
    EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
    EXPECT_NE(info.find("TODISC"), std::string::npos) << info;
    // The disc is closed: the recorder has nothing to write on.
    EXPECT_FALSE(IdleUntilReady(2));
    EXPECT_FALSE(doc->m_targetReady);
    TearDown();
  }
}

// The write pane's Mode entry "Test write only", chosen as the user chooses
// it: the CD-R stays blank, the test ran once and the run ended by itself.
TEST_F(ImageToDiscRuns, TestWriteOnlyChosenInTheModeListLeavesTheCdRBlank) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("TESTED");
  auto* v = OpenOnBlankDisc();
  Choose(v, iso);
  ASSERT_TRUE(IdleUntilReady()) << EventTexts();
  auto* modes = static_cast<CComboBox*>(v->m_writePane.GetDlgItem(1019));
  const int entry = modes->FindStringExact(-1, "Test write only");
  ASSERT_GE(entry, 0);
  qeluitest::ChooseCombo(&v->m_writePane, 1019, entry);
  ASSERT_TRUE(IdleUntilReady()) << EventTexts();
  EXPECT_EQ(doc->m_writeMode, 4u);
  drive->ClearTrace();
  StartAndWait(v, IDNO);
  int cueSheets = 0;
  for (const auto& cdb : drive->Trace()) cueSheets += !cdb.empty() && cdb[0] == 0x5D;
  EXPECT_EQ(cueSheets, 1) << EventTexts();
  ASSERT_NE(drive->Medium(), nullptr);
  EXPECT_TRUE(drive->Medium()->IsBlank()) << EventTexts();
  EXPECT_FALSE(std::filesystem::exists(tmp / "disc.cue")) << "nothing was closed";
}

// A recorder slower than the job: the write queue takes the whole image at
// once and the recorder writes it afterwards. The status pane follows the
// recorder: progress rises while it writes and shows 100% only once it has
// written every block and flushed its cache; the speed shows how fast it
// writes, in X of the CD's 75 blocks a second, never faster than it can.
TEST_F(ImageToDiscRuns, ProgressAndSpeedFollowTheRecorderNotTheQueue) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string src = tmp / "slow", iso = tmp / "slow.iso";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/big.bin") << std::string(2500000, 's');
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -V SLOW -o " + iso + " " + src + " 2>&1").Ok());
  const int32_t blocks = static_cast<int32_t>(std::filesystem::file_size(iso) / 2048);
  // 1X: 75 blocks a second on CD (150 KiB/s), 692.5 on DVD (1,385 KiB/s).
  const struct {
    uint16_t profile;
    double blocksPerX;
    uint32_t writeMicroseconds;
  } cases[] = {{qelemu::kCdR, 75.0, 80000}, {qelemu::kDvdPlusR, 692.5, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto* v = OpenOnBlankDisc("WriteMicroseconds=" + std::to_string(c.writeMicroseconds) + "\n", c.profile);
    doc->m_cacheMB = 128;  // a new project's write cache
    Choose(v, iso);
    ASSERT_TRUE(IdleUntilReady()) << EventTexts();
    drive->ClearTrace();
    // What the drive has written so far (blocks of WRITE commands) and
    // whether a SYNCHRONIZE CACHE followed the last of them.
    struct DriveState {
      int64_t written = 0;
      uint32_t mostPerWrite = 0;
      bool flushed = false;
    };
    auto driveState = [&] {
      DriveState d;
      for (const auto& cdb : drive->Trace()) {
        if (cdb.size() >= 9 && cdb[0] == 0x2A) {
          const uint32_t n = static_cast<uint32_t>(cdb[7]) << 8 | cdb[8];
          d.written += n;
          d.mostPerWrite = std::max(d.mostPerWrite, n);
          d.flushed = false;
        } else if (!cdb.empty() && cdb[0] == 0x35) {
          d.flushed = true;
        }
      }
      return d;
    };
    CStatPane& pane = v->StatPane();
    // Every value the progress bar takes, as it takes it.
    std::set<int> percents;
    std::optional<DriveState> atHundred;
    bool snapped = false;
    const auto watch = qeluitest::WatchProgress(pane.GetDlgItem(1006)->m_hWnd, [&](int p) {
      percents.insert(p);
      if (p == 100 && !atHundred) atHundred = driveState();
      if (p >= 50 && percents.size() > 1 && !snapped && c.profile == qelemu::kCdR) {
        snapped = true;
        qeluitest::Snap(&host, "image-to-disc-writing");
      }
    });
    std::set<std::string> speeds;
    qeluitest::ClickMiddle(pane.GetDlgItem(1039)->m_hWnd);
    ASSERT_NE(v->JobSession(), nullptr);
    CStatMessageBox& box = pane.MessageBox();
    ASSERT_TRUE(PumpUntil(
        [&] {
          // The layout question: as it is.
          if (box.IsUp())
            for (int button : {1005, 1033, 1008, 1009, 1010})
              if (box.AnswerOf(button) == IDNO) {
                qeluitest::Click(&box, button);
                break;
              }
          speeds.insert(Shown(&pane, 1106));
          return v->JobSession() == nullptr;
        },
        120))
        << EventTexts();
    const DriveState end = driveState();
    ASSERT_GE(end.written, blocks) << EventTexts();
    ASSERT_TRUE(atHundred.has_value()) << "100% was never shown";
    EXPECT_GE(atHundred->written, blocks)
        << "100% while the recorder had written " << atHundred->written << " of " << blocks << " blocks";
    EXPECT_TRUE(atHundred->flushed) << "100% before the recorder's cache was flushed";
    bool between = false;
    for (int p : percents) between = between || (p > 0 && p < 100);
    EXPECT_TRUE(between) << "progress never rose while the recorder wrote: " << ::testing::PrintToString(percents);
    // No window of a second holds more WRITE commands than fit in it, plus
    // one that began before it.
    const double fastest = (1e6 / c.writeMicroseconds + 1) * end.mostPerWrite / c.blocksPerX;
    bool moving = false;
    for (const std::string& s : speeds) {
      if (s.empty() || s == "0X") continue;
      moving = true;
      EXPECT_LE(std::atof(s.c_str()), fastest + 0.05) << s << " of at most " << fastest << "X";
    }
    EXPECT_TRUE(moving) << "the speed never left 0X: " << ::testing::PrintToString(speeds);
    TearDown();
  }
}

// With "Eject after writing" ticked and "Eject all discs" chosen the written
// disc goes out; the recorders' tray button loads it again, and it holds
// what was written.
TEST_F(ImageToDiscRuns, TheTrayButtonLoadsTheDiscThatWentOutAfterWriting) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("TRAYBACK");
  auto* v = OpenOnBlankDisc();
  profile.WriteInt("Settings", "Defaults", 0xD000081 | 0x80000);
  profile.WriteInt("Settings", "EjectType", 2);
  options->LoadSaveSettings(FALSE);
  Choose(v, iso);
  ASSERT_TRUE(IdleUntilReady()) << EventTexts();
  StartAndWait(v, IDNO);
  EXPECT_EQ(drive->Medium(), nullptr) << "ejected after writing " << EventTexts();
  qeluitest::Click(&v->m_sheet.m_def, 1242);
  ASSERT_TRUE(PumpUntil([&] { return drive->Medium() != nullptr; })) << EventTexts();
  const int32_t blocks = static_cast<int32_t>(std::filesystem::file_size(iso) / 2048);
  EXPECT_TRUE(qeltest::RunTool("cmp " + iso + " " + MediumData(blocks)).Ok());
  // The next click sends it out again.
  ASSERT_TRUE(PumpUntil([&] { return doc->m_jobRunning == 0; }));
  qeluitest::Click(&v->m_sheet.m_def, 1242);
  EXPECT_TRUE(PumpUntil([&] { return drive->Medium() == nullptr; })) << EventTexts();
}

TEST_F(ImageToDiscRuns, TheBrowseButtonOpensTheImageDialogInTheWorkFolder) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string images = tmp / "images";
  std::filesystem::create_directories(images);
  const std::string iso = MakeIso("BROWSED"), picked = images + "/browsed.iso";
  std::filesystem::rename(iso, picked);
  profile.WriteString("Settings", "WorkFolder", images.c_str());
  auto* v = OpenOnBlankDisc();
  CDoc2Def& page = v->m_sheet.m_def;
  // The dialog the user leaves with Cancel changes nothing; the image
  // picked becomes the source.
  const struct { std::string path, source; } cases[] = {{"", ""}, {picked, picked}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    qeluitest::FileDialogSeen seen;
    const auto answerer = qeluitest::AnswerFileDialogNoting(c.path, seen);
    qeluitest::Click(&page, 1002);
    ASSERT_TRUE(seen.up);
    EXPECT_EQ(seen.title, "Browse");
    EXPECT_EQ(seen.folder, images);
    ASSERT_FALSE(seen.filters.empty());
    std::string all;
    for (const std::string& f : seen.filters) all += (all.empty() ? "" : "|") + f;
    EXPECT_TRUE(seen.filters[0].find("*.iso") != std::string::npos &&
                seen.filters[0].find("*.cue") != std::string::npos)
        << all;
    CString source;
    page.m_source.GetWindowText(source);
    EXPECT_STREQ(static_cast<LPCTSTR>(source), c.source.c_str());
  }
  // The picked image is examined and can be written.
  PumpUntil(
      [&] {
        doc->UpdateAllViews(nullptr, 0, nullptr);
        return v->m_writePane.GetDlgItem(1023)->IsWindowEnabled();
      },
      5);
  v->m_writePane.GetDlgItem(1023)->SetFocus();
  qeluitest::Type(&v->m_writePane, 1023, "1");
  ASSERT_TRUE(IdleUntilReady()) << EventTexts();
  EXPECT_STREQ(static_cast<LPCTSTR>(doc->m_sourceName), picked.c_str());
}

TEST_F(ImageToDiscRuns, AnImageThatCannotBeReadIsNamedAndNothingIsWritten) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string iso = MakeIso("BROKEN");
  // A CUE sheet whose binary file is not there, and an ISO cut short inside
  // its first block.
  const std::string cue = tmp / "lost.cue", cut = tmp / "cut.iso";
  std::ofstream(cue) << "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  std::filesystem::copy_file(iso, cut);
  std::filesystem::resize_file(cut, 1000);
  const struct { std::string image, named; } cases[] = {{cue, "lost.bin"}, {cut, "cut.iso"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    auto* v = OpenOnBlankDisc();
    drive->ClearTrace();
    Choose(v, c.image);
    EXPECT_FALSE(IdleUntilReady(3)) << EventTexts();
    EXPECT_NE(EventTexts().find(c.named), std::string::npos) << EventTexts();
    // A click on the disabled start button starts nothing.
    qeluitest::ClickMiddle(v->StatPane().GetDlgItem(1039)->m_hWnd);
    EXPECT_EQ(v->JobSession(), nullptr);
    EXPECT_EQ(Writes(), 0);
    ASSERT_NE(drive->Medium(), nullptr);
    EXPECT_TRUE(drive->Medium()->IsBlank());
    TearDown();
  }
}

}  // namespace

// The application object started inside the test (offscreen, a fresh
// profile and data folder each time): the new-project chooser at start-up,
// the start-up settings, project and image files given on the command line,
// window placement, the tip of the day, the splash screen and the commands
// that hand files and addresses to the desktop.
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <cstring>

#include "core/log.h"
#include "mfc/archive.h"
#include "mfc/file.h"
#include "ui/filedlg.h"
#include "qeltest/display.h"
#include "shell/dyn_template.h"
#include "shell/main_frame.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/new_session.h"
#include "shell/options.h"
#include "shell/splash.h"
#include "shell_fixture.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"

namespace {

const char* S = kSettingsSection;

using qeluitest::Snap;

class App : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::copy(std::begin(ViewTypeTable), std::end(ViewTypeTable), savedTable_);
    setenv("XDG_DATA_HOME", (tmp + "/data").c_str(), 1);
    std::filesystem::create_directories(tmp + "/data");
  }

  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    qelui::SetFileDialogHook(nullptr);
    if (app) {
      app->ExitInstance();
      app.reset();
    }
    std::copy(std::begin(savedTable_), std::end(savedTable_), ViewTypeTable);
    unsetenv("XDG_DATA_HOME");
    ShellTest::TearDown();
  }

  // Writes a profile value before the start.
  void Profile(const char* section, const char* name, int value) {
    CMivoApp probe;
    probe.m_appName = "Spinvault";
    probe.SetRegistryKey("Tamix");
    probe.WriteProfileInt(section, name, value);
  }
  int ReadProfile(const char* section, const char* name, int deflt = -99) {
    return static_cast<int>(app->GetProfileInt(section, name, deflt));
  }

  // Starts the application; `onDialog` answers each modal dialog (a dialog
  // it leaves open is cancelled).
  BOOL Start(std::vector<std::string> args = {"-nologo"}, std::function<void(CWnd*)> onDialog = nullptr) {
    app = std::make_unique<CMivoApp>();
    app->m_start.singleInstance = false;
    app->m_start.deviceManager = false;
    app->m_start.screenSaver = false;
    app->m_start.programModule = std::string(QEL_OUT_DIR) + "/rkw1033.rc";
    std::vector<char*> argv{const_cast<char*>("rkw")};
    for (std::string& a : args) argv.push_back(a.data());
    app->SetCommandLine(static_cast<int>(argv.size()), argv.data());
    qelui::SetDialogHook([this, onDialog](CWnd* d) {
      dialogs.push_back(static_cast<int>(dynamic_cast<CDialog*>(d) ? dynamic_cast<CDialog*>(d)->m_nIDTemplate : 0));
      if (auto* chooser = dynamic_cast<CNewSession*>(d)) chooserSeen.push_back(Seen(chooser));
      if (onDialog) onDialog(d);
    });
    BOOL ok = app->InitInstance();
    qeluitest::Pump();
    return ok;
  }

  CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(app->m_pMainWnd); }
  CDynViewDocTemplate* Template() const { return dynamic_cast<CDynViewDocTemplate*>(app->GetFirstDocTemplate()); }
  std::vector<CDocument*> Docs() const { return Template() ? Template()->Documents() : std::vector<CDocument*>{}; }

  struct ChooserState {
    std::vector<std::string> rows;
    int selected = -1;
    bool startUp = false, loadSave = false, okEnabled = false;
    std::string description;
  };
  static ChooserState Seen(CNewSession* d) {
    ChooserState s;
    for (int i = 0; i < d->m_list.GetItemCount(); ++i)
      s.rows.push_back(static_cast<LPCTSTR>(d->m_list.GetItemText(i, 0)));
    s.selected = d->m_list.GetNextItem(-1, LVNI_SELECTED);
    s.startUp = d->IsDlgButtonChecked(CNewSession::kStartUp) == BST_CHECKED;
    s.loadSave = d->IsDlgButtonChecked(CNewSession::kLoadSave) == BST_CHECKED;
    s.okEnabled = d->GetDlgItem(IDOK)->IsWindowEnabled() != FALSE;
    CString text;
    d->GetDlgItemText(CNewSession::kDescription, text);
    s.description = static_cast<LPCTSTR>(text);
    return s;
  }

  // The type code of the view a document shows.
  static int ViewCode(CDocument* doc) {
    if (!doc || doc->Views().empty()) return -1;
    return PlaceholderCode(doc->Views().front()->GetRuntimeClass());
  }

  // The project-type table as it was before the start filtered it.
  ProjectTypeEntry (&savedTableCopy())[kProjectTypeRows] { return savedTable_; }

  std::unique_ptr<CMivoApp> app;
  std::vector<int> dialogs;  // template numbers of the dialogs shown
  std::vector<ChooserState> chooserSeen;

 private:
  ProjectTypeEntry savedTable_[kProjectTypeRows];
};

TEST_F(App, FreshProfileShowsTheChooserWithTheFirstTypeAndNothingTicked) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) {
    if (dynamic_cast<CNewSession*>(d)) Snap(d, "chooser");
    qeluitest::Click(d, IDCANCEL);
  }));
  ASSERT_NE(Frame(), nullptr);
  EXPECT_TRUE(Frame()->IsWindowVisible());
  ASSERT_EQ(chooserSeen.size(), 1u);
  const ChooserState& c = chooserSeen[0];
  ASSERT_EQ(c.rows.size(), 9u);
  EXPECT_EQ(c.rows[0], "CD Mastering");
  EXPECT_EQ(c.rows[1], "DVD Mastering");
  EXPECT_EQ(c.selected, 0);
  EXPECT_FALSE(c.startUp);
  EXPECT_FALSE(c.loadSave);
  EXPECT_TRUE(c.okEnabled);
  EXPECT_EQ(c.description, qelui::RcString(173));
  // Cancel opens nothing but writes the three settings.
  EXPECT_TRUE(Docs().empty());
  EXPECT_EQ(ReadProfile(S, "DocType"), 0);
  EXPECT_EQ(ReadProfile(S, "DocStartUp"), 0);
  EXPECT_EQ(ReadProfile(S, "LoadSaveProfile"), 0);
  Snap(Frame(), "main-frame");
}

TEST_F(App, ChoosingATypeOpensItsProjectInAChildFrame) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) {
    auto* chooser = dynamic_cast<CNewSession*>(d);
    if (!chooser) return;
    // Row 5 is disc to image; a double click takes it.
    qeluitest::ClickListViewRow(d, CNewSession::kTypeList, 5);
    qeluitest::Click(d, CNewSession::kStartUp);
    qeluitest::ClickListViewRow(d, CNewSession::kTypeList, 5, true);
  }));
  ASSERT_EQ(Docs().size(), 1u);
  auto* doc = dynamic_cast<CMivoDoc*>(Docs()[0]);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->m_typeIndex, 4);
  EXPECT_EQ(ViewCode(doc), 157);
  EXPECT_EQ(ReadProfile(S, "DocType"), 4);
  EXPECT_EQ(ReadProfile(S, "DocStartUp"), 1);
  CMDIChildWnd* child = Frame()->MDIGetActive();
  ASSERT_NE(child, nullptr);
  CString title;
  child->GetWindowText(title);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(title)), doc->GetTitle() + " - Disc to Image");
  app->OnIdle(0);
  Snap(Frame(), "main-frame-project");
}

TEST_F(App, StartUpTypeOpensWithoutTheChooserAndFileNewPresetsIt) {
  Profile(S, "DocType", 4);
  Profile(S, "DocStartUp", 1);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(chooserSeen.empty());
  ASSERT_EQ(Docs().size(), 1u);
  EXPECT_EQ(dynamic_cast<CMivoDoc*>(Docs()[0])->m_typeIndex, 4);
  // File > New shows the chooser with disc to image selected.
  qelui::SetDialogHook([this](CWnd* d) {
    if (auto* c = dynamic_cast<CNewSession*>(d)) chooserSeen.push_back(Seen(c));
    qeluitest::Click(d, IDCANCEL);
  });
  Frame()->ChooseMenuCommand(57600);
  ASSERT_EQ(chooserSeen.size(), 1u);
  EXPECT_EQ(chooserSeen[0].selected, 5);
  EXPECT_TRUE(chooserSeen[0].startUp);
}

TEST_F(App, StartUpTypeWithTheStartUpOptionClearOpensNothing) {
  Profile(S, "DocType", 6);
  Profile(S, "DocStartUp", 0);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(chooserSeen.empty());
  EXPECT_TRUE(Docs().empty());
}

TEST_F(App, HiddenTypes) {
  struct Case {
    int disableDocs;
    size_t rows;
    std::string first;
    int firstType;
  };
  for (const Case& c :
       {Case{0x2, 8, "CD Mastering", 0}, Case{0x1, 8, "DVD Mastering", 8}, Case{0x1FF, 1, "CD Mastering", 0}}) {
    SCOPED_TRACE(c.disableDocs);
    Profile(S, "DisableDocs", c.disableDocs);
    Profile(S, "DocType", -1);
    chooserSeen.clear();
    ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
    ASSERT_EQ(chooserSeen.size(), 1u);
    EXPECT_EQ(chooserSeen[0].rows.size(), c.rows);
    EXPECT_EQ(chooserSeen[0].rows[0], c.first);
    EXPECT_EQ(chooserSeen[0].selected, 0);
    EXPECT_EQ(GetFirstProjectType(), c.firstType);
    app->ExitInstance();
    app.reset();
    std::copy(std::begin(savedTableCopy()), std::end(savedTableCopy()), ViewTypeTable);
  }
}

// A DVD mastering project file is refused while DVD mastering is hidden.
TEST_F(App, AProjectOfAHiddenTypeIsRefused) {
  std::string path = tmp + "/dvd.rkw";
  {
    CMivoDoc doc;
    doc.m_typeIndex = 8;
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&f, CArchive::store);
    doc.SerializeProject(ar, FALSE);
    ar.Close();
  }
  Profile(S, "DisableDocs", 0x2);
  EXPECT_FALSE(Start({"-nologo", path}));
}

TEST_F(App, ADiscCopyFileEndsWithItsOwnView) {
  std::string path = tmp + "/copy.rkw";
  {
    CMivoDoc doc;
    doc.m_typeIndex = 3;
    doc.m_sourceName = "Reader";
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&f, CArchive::store);
    doc.SerializeProject(ar, FALSE);
    ar.Close();
  }
  ASSERT_TRUE(Start({"-nologo", path})) << ::testing::PrintToString(qeluitest::TakeMessageBoxes());
  EXPECT_TRUE(chooserSeen.empty());
  ASSERT_EQ(Docs().size(), 1u);
  auto* doc = dynamic_cast<CMivoDoc*>(Docs()[0]);
  EXPECT_EQ(doc->m_typeIndex, 3);
  EXPECT_STREQ(doc->m_sourceName, "Reader");
  EXPECT_EQ(doc->Views().size(), 1u);
  EXPECT_EQ(ViewCode(doc), 156);
  CString title;
  Frame()->MDIGetActive()->GetWindowText(title);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(title)), "copy.rkw - Disc Copy");
  // It is now the first entry of the recent files.
  ASSERT_TRUE(app->m_pRecentFileList);
  EXPECT_EQ((*app->m_pRecentFileList)[0], path);
}

TEST_F(App, AnImageFileGivesAnImageToDiscProject) {
  std::string path = tmp + "/x.ISO";
  std::ofstream(path) << "not read here";
  ASSERT_TRUE(Start({"-nologo", path}));
  ASSERT_EQ(Docs().size(), 1u);
  auto* doc = dynamic_cast<CMivoDoc*>(Docs()[0]);
  EXPECT_EQ(doc->m_typeIndex, 5);
  EXPECT_STREQ(doc->m_sourceName, path.c_str());
  EXPECT_EQ(ViewCode(doc), 158);
}

// File > Open with "All files" on a sound file: no project opens, and a
// message names the file and what can be opened.
TEST_F(App, FileOpenOfAFileThatIsNoProjectSaysSo) {
  const std::string sound = tmp + "/song.wav";
  std::ofstream(sound) << "RIFF";
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR { return d->ChooseFile(sound) ? IDOK : IDCANCEL; });
  qeluitest::TakeMessageBoxes();
  Frame()->ChooseMenuCommand(57601);
  qelui::SetFileDialogHook(nullptr);
  const std::vector<std::string> boxes = qeluitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
  EXPECT_NE(boxes[0].find(sound), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("*.rkw"), std::string::npos) << boxes[0];
  EXPECT_TRUE(Docs().empty());
}

// File > Exit by its keys, as a user leaves the program: Alt+F opens the
// File menu, X chooses Exit.
void ExitByKeys(CMainFrame* frame) {
  qeluitest::Activate(frame->m_hWnd);
  qeluitest::Pump();
  {
    qeltest::XKeyHeld alt("Alt_L");  // on an X display, the server's keyboard holds it
    qeluitest::KeyClick(frame->m_hWnd, 'F', qeluitest::kAlt);
  }
  // The menu opens when the window layer has taken the key (on a real
  // display after the window manager's round trip).
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return qeluitest::PopupShown();
  });
  ASSERT_TRUE(qeluitest::PopupShown()) << "the File menu is open";
  qeluitest::KeyClick(nullptr, 'X');
  qeluitest::Pump();
}

// A project made from an image file refers to the image and is a new
// project: leaving it unchanged asks nothing; a changed one is saved as a
// project file under a name the user gives, never over the image.
TEST_F(App, AProjectFromAnImageNeverWritesOverTheImage) {
  // On a real display the window manager decides when the frame takes the
  // keyboard; File > Exit by keys there is the journey test's (the real
  // program under xdotool).
  if (qeltest::OnXDisplay()) GTEST_SKIP() << "keys to the frame are offscreen's";
  const std::string image = tmp + "/x.iso", project = tmp + "/saved.rkw";
  const std::string bytes(4096, 'i');
  auto imageKept = [&] {
    std::ifstream in(image, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
  };
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "untouched");
    std::ofstream(image, std::ios::binary) << bytes;
    std::filesystem::remove(project);
    ASSERT_TRUE(Start({"-nologo", image}));
    ASSERT_EQ(Docs().size(), 1u);
    auto* doc = dynamic_cast<CMivoDoc*>(Docs()[0]);
    EXPECT_TRUE(doc->GetPathName().empty());
    EXPECT_EQ(doc->GetTitle().find("x.iso"), std::string::npos) << doc->GetTitle();
    // Events logged meanwhile are no change of the user's.
    SCdxEvent logged{};
    logged.dwMessageId = 219;
    doc->m_events.push_back(logged);
    doc->SetModifiedFlag(TRUE);
    if (changed) doc->m_copies = 3;
    std::vector<std::string> asked;
    SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
      asked.push_back(text);
      return IDYES;
    });
    std::vector<std::string> dialogs;
    qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
      dialogs.push_back(d->m_ofn.lpstrFilter);
      return d->ChooseFile(project) ? IDOK : IDCANCEL;
    });
    ExitByKeys(Frame());
    qeluitest::Init();  // the recording handler again
    EXPECT_TRUE(imageKept());
    if (!changed) {
      EXPECT_TRUE(asked.empty()) << ::testing::PrintToString(asked);
      EXPECT_TRUE(dialogs.empty());
      EXPECT_FALSE(std::filesystem::exists(project));
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(dialogs.size(), 1u) << "the project file's name is asked for";
      ASSERT_TRUE(std::filesystem::exists(project));
      // The project file refers to the image.
      CMivoDoc saved;
      CFile f(project.c_str(), CFile::modeRead);
      CArchive ar(&f, CArchive::load);
      saved.SerializeProject(ar, FALSE);
      EXPECT_STREQ(static_cast<LPCTSTR>(saved.m_sourceName), image.c_str());
      EXPECT_EQ(saved.m_copies, 3u);
    }
    qelui::SetFileDialogHook(nullptr);
    if (app) {
      app->ExitInstance();
      app.reset();
    }
    std::copy(std::begin(savedTableCopy()), std::end(savedTableCopy()), ViewTypeTable);
  }
}

TEST_F(App, ADamagedProjectFileEndsTheStartWithoutAWindowOrAFile) {
  std::string path = tmp + "/bad.rkw";
  std::ofstream(path) << std::string("\x01\x00\x05", 3);
  auto files = [this] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
      if (e.path().filename() != "registry") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  EXPECT_FALSE(Start({"-nologo", path}));
  EXPECT_EQ(app->m_pMainWnd, nullptr);
  EXPECT_EQ(files(), before);
  // The data folder holds no defaults file either.
  EXPECT_TRUE(std::filesystem::is_empty(tmp + "/data/Tamix/Spinvault"));
}

TEST_F(App, PlacementOffTheScreenIsIgnored) {
  const char* sec = placement::kMainFrame;
  for (auto [name, v] : std::vector<std::pair<const char*, int>>{
           {"ShowCmd", 1}, {"Left", 5000}, {"Top", 5000}, {"Right", 5600}, {"Bottom", 5400}})
    Profile(sec, name, v);
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  RECT r{};
  Frame()->GetWindowRect(&r);
  EXPECT_TRUE(qeluitest::Showing(Frame()->m_hWnd));
  EXPECT_LT(r.left, 5000);
  // A usable placement is applied and written back on close.
  app->ExitInstance();
  app.reset();
  std::copy(std::begin(savedTableCopy()), std::end(savedTableCopy()), ViewTypeTable);
  for (auto [name, v] : std::vector<std::pair<const char*, int>>{
           {"ShowCmd", 1}, {"Left", 20}, {"Top", 30}, {"Right", 620}, {"Bottom", 450}})
    Profile(sec, name, v);
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  // Left and Top are the corner of the window's frame (its title bar stays
  // on the screen), the size is the client area's.
  const RECT outer = qeluitest::FrameRect(Frame()->m_hWnd);
  EXPECT_EQ(outer.left, 20);
  EXPECT_EQ(outer.top, 30);
  Frame()->GetWindowRect(&r);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 420);
  qeluitest::DragFrameTo(Frame()->m_hWnd, POINT{40, 50}, SIZE{500, 400});
  Frame()->SendMessage(WM_CLOSE);
  EXPECT_EQ(ReadProfile(sec, "Left"), 40);
  EXPECT_EQ(ReadProfile(sec, "Bottom"), 450);
}

TEST_F(App, AFirstStartPlacesTheWholeFrameOnTheScreen) {
  // No stored placement: the frame, title bar included, lies on the screen
  // and takes most of it.
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  const RECT area = qeluitest::ScreenWorkArea(Frame()->m_hWnd);
  const RECT outer = qeluitest::FrameRect(Frame()->m_hWnd);
  EXPECT_TRUE(outer.left >= area.left && outer.top >= area.top && outer.right <= area.right &&
              outer.bottom <= area.bottom)
      << outer.left << "," << outer.top;
  RECT r{};
  Frame()->GetWindowRect(&r);
  EXPECT_GE(r.right - r.left, (area.right - area.left) * 3 / 4 - 1);
  EXPECT_GE(r.bottom - r.top, (area.bottom - area.top) * 3 / 4 - 1);
}

TEST_F(App, TipsFollowEachOtherAndWrapAtTheEnd) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  std::vector<std::string> shown;
  std::vector<int> counters;
  for (int i = 0; i < 5; ++i) {
    qelui::SetDialogHook([&](CWnd* d) {
      auto* tip = dynamic_cast<CTipDlg*>(d);
      ASSERT_NE(tip, nullptr);
      CString text;
      tip->GetDlgItemText(CTipDlg::kTipText, text);
      shown.push_back(static_cast<LPCTSTR>(text));
      if (i == 0) Snap(d, "tip");
      qeluitest::Click(d, IDOK);
    });
    Frame()->ChooseMenuCommand(1308);
    counters.push_back(ReadProfile("Tip", "MessageNum"));
  }
  std::vector<std::string> tips;
  for (UINT id : {600u, 601u, 602u, 603u, 600u}) tips.push_back(qelui::RcString(id));
  EXPECT_EQ(shown, tips);
  EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4, 1}));
  // The program file's time is kept as ctime's text (24 characters).
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(app->GetProfileString("Tip", "TimeStamp", ""))).size(), 24u);
}

TEST_F(App, NextTipAndTheStartUpBox) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  std::string first, second;
  qelui::SetDialogHook([&](CWnd* d) {
    CString t;
    d->GetDlgItemText(CTipDlg::kTipText, t);
    first = static_cast<LPCTSTR>(t);
    qeluitest::Click(d, CTipDlg::kNextTip);
    d->GetDlgItemText(CTipDlg::kTipText, t);
    second = static_cast<LPCTSTR>(t);
    EXPECT_EQ(d->IsDlgButtonChecked(CTipDlg::kShowAtStartup), static_cast<UINT>(BST_CHECKED));
    qeluitest::Click(d, CTipDlg::kShowAtStartup);
    qeluitest::Click(d, IDOK);
  });
  Frame()->ChooseMenuCommand(1308);
  EXPECT_EQ(first, qelui::RcString(600));
  EXPECT_EQ(second, qelui::RcString(601));
  EXPECT_EQ(ReadProfile("Tip", "StartUp"), 1);
  EXPECT_EQ(ReadProfile("Tip", "MessageNum"), 2);
  // Cancel keeps it.
  qelui::SetDialogHook([](CWnd* d) {
    qeluitest::Click(d, CTipDlg::kShowAtStartup);
    qeluitest::Key(d, CTipDlg::kShowAtStartup, VK_ESCAPE);
  });
  Frame()->ChooseMenuCommand(1308);
  EXPECT_EQ(ReadProfile("Tip", "StartUp"), 1);
}

TEST_F(App, AKeyHidesTheSplashScreenAndIsNotDelivered) {
  // With the splash flag the splash shows while the frame is made; no
  // chooser (its click would end the splash) and no tip afterwards.
  Profile("Tip", "StartUp", 1);
  Profile(S, "DocType", 6);
  ASSERT_TRUE(Start({}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  CSplashWnd* splash = CSplashWnd::Current();
  ASSERT_NE(splash, nullptr);
  Snap(splash, "splash");
  // A key in the main frame: the splash goes, the frame sees nothing.
  const int commands = qeluitest::KeyToMdiArea(Frame()->m_hWnd, 'N');
  qeluitest::Pump();
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  EXPECT_EQ(commands, 0);
  // Ctrl+N did not open the chooser either.
  EXPECT_TRUE(chooserSeen.empty());
}

TEST_F(App, WithoutTheSplashFlagNeitherSplashNorTip) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  EXPECT_EQ(dialogs, (std::vector<int>{static_cast<int>(CNewSession::kTemplate)}));
}

// A recording opener first on PATH stands in for the desktop.
class Opener : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    bin = tmp + "/bin";
    std::filesystem::create_directories(bin);
    log = tmp + "/opened.txt";
    // The opener writes its arguments in one piece, so that a log that is
    // not empty is whole.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nout=$(printf '%s\\n' \"$@\")\nprintf '%s\\n' \"$out\" >> '" << log
                                     << "'\n";
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    App::TearDown();
  }
  std::vector<std::string> Opened() {
    const auto end = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
    while (qeltest::ReadFileText(log).empty() && std::chrono::steady_clock::now() < end) qeluitest::Wait(10);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string bin, log, oldPath;
};

TEST_F(Opener, WebCommandsOpenTheirAddresses) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  Frame()->ChooseMenuCommand(1304);
  EXPECT_EQ(Opened(), (std::vector<std::string>{qelui::RcString(208)}));
}

TEST_F(Opener, TheManualIsOpenedOrReportedMissing) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  std::string manual = static_cast<LPCTSTR>(app->GetHelpFilePath());
  EXPECT_EQ(manual, std::string(QEL_OUT_DIR) + "/rkw1033.pdf");
  // Missing: message 702 with the path. The installed manual stays where
  // the build put it (other tests open it): the program is pointed at a file
  // that does not exist.
  manual = tmp + "/no-manual.pdf";
  app->m_helpFile = manual.c_str();
  qeluitest::TakeMessageBoxes();
  Frame()->ChooseMenuCommand(1338);
  std::vector<std::string> boxes = qeluitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(manual), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(log));
  // Present: handed to the opener.
  app->m_helpFile = (tmp + "/manual.pdf").c_str();
  std::ofstream(tmp + "/manual.pdf") << "%PDF";
  Frame()->ChooseMenuCommand(1338);
  EXPECT_EQ(Opened(), (std::vector<std::string>{tmp + "/manual.pdf"}));
}

TEST_F(Opener, WithoutAnOpenerTheLinkDialogShows) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  setenv("PATH", (tmp + "/empty").c_str(), 1);
  app->m_helpFile = (tmp + "/manual.pdf").c_str();
  std::ofstream(tmp + "/manual.pdf") << "%PDF";
  bool link = false;
  qelui::SetDialogHook([&](CWnd* d) {
    link = d->GetDlgItem(7580) != nullptr;
    CString text;
    d->GetDlgItemText(7580, text);
    EXPECT_EQ(std::string(static_cast<LPCTSTR>(text)), qelui::RcString(703));
    qeluitest::Click(d, IDOK);
  });
  Frame()->ChooseMenuCommand(1338);
  EXPECT_TRUE(link);
}

TEST_F(App, AboutShowsTheVersion) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  std::string version;
  qelui::SetDialogHook([&](CWnd* d) {
    CString v;
    d->GetDlgItemText(1042, v);
    version = static_cast<LPCTSTR>(v);
    Snap(d, "about");
    qeluitest::Click(d, IDOK);
  });
  Frame()->ChooseMenuCommand(57664);
  // The test program has no version record of its own.
  EXPECT_EQ(version, "-");
}

TEST_F(App, TheOpenButtonsDropDownListsNeitherNewOpenPrintSetUpNorExit) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) { qeluitest::Click(d, IDCANCEL); }));
  std::vector<UINT> ids;
  qelui::SetMenuTrackHook([&](HMENU menu) -> UINT {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) ids.push_back(GetMenuItemID(menu, i));
    return 0;
  });
  EXPECT_TRUE(Frame()->m_wndToolBar.PressDropDown(57601));
  for (int i = 0; i < 20 && ids.empty(); ++i) qeluitest::Wait(10);
  qelui::SetMenuTrackHook(nullptr);
  EXPECT_EQ(ids, (std::vector<UINT>{57616}));
}

TEST_F(App, WithoutAWindowTheAutoPlayQuestionIsLeftAlone) {
  ASSERT_TRUE(Start({"-nologo"}, [](CWnd* d) {
    if (dynamic_cast<CNewSession*>(d)) qeluitest::Click(d, IDOK);
  }));
  EXPECT_TRUE(Frame()->QueryCancelAutoPlay());
  Frame()->ChooseMenuCommand(57602);
  EXPECT_FALSE(Frame()->QueryCancelAutoPlay());
}

// ---------------------------------------------------------------------------
// The project document inside the running application

class Document : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    Profile(S, "DocType", 6);  // no chooser at start-up
  }
  CMivoDoc* New(int typeIndex) {
    Template()->SetViewType(typeIndex);
    return dynamic_cast<CMivoDoc*>(Template()->OpenDocumentFile(nullptr, TRUE));
  }
  std::string DefaultsFile(int type) { return tmp + "/data/Tamix/Spinvault/rkwdoc" + std::to_string(type) + ".dat"; }
};

TEST_F(Document, NewProjectsTakeTheSettingsAndTheirTypesAdjustments) {
  Profile(S, "Defaults", 0x4 | 0x800 | 0x10000000);
  ASSERT_TRUE(Start());
  struct Case {
    int type;
    std::function<void(CMivoDoc*)> check;
  };
  const std::vector<Case> cases = {
      {6,
       [](CMivoDoc* d) {
         EXPECT_EQ(d->m_writeMode, 16u);
         EXPECT_EQ(d->m_eraseWord, 1u);
       }},
      {4,
       [](CMivoDoc* d) {
         EXPECT_EQ(d->m_writeMode, 1u);  // only bit 4 was set: it goes, 1 is left
         EXPECT_EQ(d->m_throughImage, FALSE);
         EXPECT_EQ(d->m_writerOption[0], FALSE);
         EXPECT_EQ(d->m_dvdFlag, FALSE);
       }},
      {5,
       [](CMivoDoc* d) {
         EXPECT_EQ(d->m_option[1], TRUE);
         EXPECT_EQ(d->m_option[5], TRUE);
         EXPECT_EQ(d->m_throughImage, FALSE);
       }},
      {2, [](CMivoDoc* d) { EXPECT_EQ(d->m_throughImage, TRUE); }},
      {3,
       [](CMivoDoc* d) {
         EXPECT_EQ(d->m_writeMode, 4u);
         EXPECT_EQ(d->m_throughImage, TRUE);
         EXPECT_EQ(d->m_writerOption[0], TRUE);
         EXPECT_EQ(d->m_cacheMB, 128u);
         EXPECT_STREQ(d->m_tempFolder, "/srv/scratch");
         EXPECT_EQ(d->m_defaultsCopy[2], static_cast<DWORD>(TRUE));
       }},
      {0, [](CMivoDoc* d) { EXPECT_EQ(d->m_tocList.size(), 1u); }},
      {8,
       [](CMivoDoc* d) {
         EXPECT_EQ(d->m_dvdFlag, TRUE);
         EXPECT_EQ(d->m_mediumKind, 8u);
         EXPECT_EQ(d->m_udf, TRUE);
         EXPECT_EQ(d->m_tocList.size(), 1u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CMivoDoc* d = New(c.type);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_typeIndex, c.type);
    c.check(d);
  }
}

TEST_F(Document, DefaultsFilesAreKeptPerTypeWhileTheSettingIsOn) {
  Profile(S, "LoadSaveProfile", 1);
  ASSERT_TRUE(Start());
  CMivoDoc* d = New(3);
  ASSERT_NE(d, nullptr);
  d->m_copies = 7;
  d->m_sourceName = "Reader Z";
  d->OnCloseDocument();
  ASSERT_TRUE(std::filesystem::exists(DefaultsFile(3)));
  d = New(3);
  EXPECT_EQ(d->m_copies, 7u);
  EXPECT_STREQ(d->m_sourceName, "Reader Z");
  // Another type is not touched.
  EXPECT_EQ(New(4)->m_copies, 1u);
  // With the setting off, closing deletes the type's file.
  int off = 0;
  app->GetOptions()->ExchangeLoadSaveProfile(TRUE, &off);
  d->OnCloseDocument();
  EXPECT_FALSE(std::filesystem::exists(DefaultsFile(3)));
}

TEST_F(Document, ClosingWritesTheEventsToTheLogFolder) {
  ASSERT_TRUE(Start());
  std::string logs = tmp + "/logs";
  std::filesystem::create_directories(logs);
  CMivoDoc* d = New(3);
  SCdxEvent e{};
  e.dwMessageId = 12;
  e.dwType = 2;
  e.dwLevel = 3;
  std::strcpy(e.szSource, "Copy");
  std::strcpy(e.szText, "The disc could not be read");
  d->m_events = {e, e};
  // An empty setting writes nothing.
  app->GetOptions()->LogPath = "";
  d->OnCloseDocument();
  EXPECT_FALSE(std::filesystem::exists(logs + "/log.txt"));
  d = New(3);
  d->m_events = {e, e};
  app->GetOptions()->LogPath = logs.c_str();
  d->OnCloseDocument();
  std::ifstream in(logs + "/log.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  EXPECT_NE(all.find("The disc could not be read"), std::string::npos);
}

TEST_F(Document, AnEmptyLayoutIsSummedUpByItsCapacity) {
  ASSERT_TRUE(Start());
  CCdxTOC toc;
  toc.m_capacity = 360000;
  CString out;
  FormatDiscSummary(TRUE, TRUE, toc, out);
  EXPECT_STREQ(out, "Empty disc, 80 minutes");
}

// A log that records what the closing asks of the job, whose job ends when
// it is told to abort.
struct JobLog : CCdxLog {
  CMivoDoc* doc = nullptr;
  std::vector<std::string> seen;
  void MessageBoxKill(int code) override { seen.push_back("kill " + std::to_string(code)); }
  void Signal(ECdxSignal kind, DWORD) override {
    seen.push_back("signal " + std::to_string(kind));
    if (kind != CdxSignalAbort) return;
    // The job ends a moment later, as a job thread that hears the abort.
    ending = doc;
    ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
      ::KillTimer(nullptr, id);
      if (ending) ending->m_jobRunning = 0;
      ending = nullptr;
    });
  }
  static inline CMivoDoc* ending = nullptr;
};

// Only a restored project window's placement is stored: a minimised one
// leaves the last restored placement for the next project, and a strip
// stored before is not taken.
TEST_F(Document, OnlyARestoredProjectWindowsPlacementIsKept) {
  ASSERT_TRUE(Start());
  auto subOf = [this]() -> HWND {
    CMDIChildWnd* child = Frame()->MDIGetActive();
    return child ? child->m_hWnd : nullptr;
  };
  const char* sec = placement::kChildFrame;
  CMivoDoc* first = New(3);
  HWND sub = subOf();
  ASSERT_NE(sub, nullptr);
  qeluitest::PlaceMdiChild(sub, RECT{10, 20, 510, 320});
  qeluitest::Pump();
  first->OnCloseDocument();
  EXPECT_EQ(ReadProfile(sec, "Right") - ReadProfile(sec, "Left"), 500);
  struct Case {
    const char* name;
    int leave;  // how the user leaves the window
  } cases[] = {
      {"minimised", SW_MINIMIZE},
      {"maximised", SW_MAXIMIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMivoDoc* doc = New(3);
    HWND w = subOf();
    ASSERT_NE(w, nullptr);
    const RECT r = qeluitest::MdiChildRect(w);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 510);
    EXPECT_EQ(r.bottom, 320);
    qeluitest::ShowMdiChild(w, c.leave);
    qeluitest::Pump();
    doc->OnCloseDocument();
    EXPECT_EQ(ReadProfile(sec, "Left"), 10);
    EXPECT_EQ(ReadProfile(sec, "Top"), 20);
    EXPECT_EQ(ReadProfile(sec, "Right"), 510);
    EXPECT_EQ(ReadProfile(sec, "Bottom"), 320);
  }
  // A strip stored by an older version opens the project at a usable size.
  for (auto [name, v] : std::vector<std::pair<const char*, int>>{
           {"ShowCmd", 1}, {"Left", 0}, {"Top", 0}, {"Right", 120}, {"Bottom", 28}})
    app->WriteProfileInt(sec, name, v);
  New(3);
  ASSERT_NE(subOf(), nullptr);
  const RECT r = qeluitest::MdiChildRect(subOf());
  EXPECT_GE(r.right - r.left, 320);
  EXPECT_GE(r.bottom - r.top, 200);
}

TEST_F(Document, ClosingARunningProjectStopsItsJobFirst) {
  ASSERT_TRUE(Start());
  CMivoDoc* d = New(3);
  auto* log = new JobLog;
  log->doc = d;
  d->m_log = log;
  d->m_abortEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  d->m_jobRunning = 1;
  std::vector<std::string> asked;
  int answer = IDNO;
  SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    asked.push_back(text);
    return answer;
  });
  EXPECT_FALSE(d->SaveModified());
  EXPECT_TRUE(log->seen.empty());
  answer = IDYES;
  EXPECT_TRUE(d->SaveModified());
  EXPECT_EQ(d->m_jobRunning, 0);
  EXPECT_EQ(log->seen, (std::vector<std::string>{"kill 2", "signal 5"}));
  EXPECT_EQ(WaitForSingleObject(d->m_abortEvent, 0), WAIT_OBJECT_0);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].find(d->GetTitle()), std::string::npos);
  qeluitest::Init();  // the recording handler again
  d->OnCloseDocument();
}

}  // namespace

namespace {

// Opens a menu of the main frame by its Alt key and returns the texts of
// its entries (the popup stays open; Escape closes it).
// On a real display the frame is active (and its menu bar hears Alt) only
// once the window manager has activated it, and the menu opens after the key
// has gone round the display: both are waited for.
std::vector<std::string> MenuByKeys(CMainFrame* frame, UINT key) {
  qeluitest::Activate(frame->m_hWnd);
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return qeluitest::ActiveWindow() == frame->m_hWnd;
  });
  qeluitest::KeyClick(frame->m_hWnd, key, qeluitest::kAlt);
  qeltest::WaitUntil([&] {
    qeluitest::Pump();
    return qeluitest::PopupShown();
  });
  return qeluitest::PopupTexts();
}

void CloseMenu() {
  if (qeluitest::PopupShown()) qeluitest::KeyClick(nullptr, VK_ESCAPE);
  qeluitest::Pump();
}

// The project window that shows the document.
HWND SubOf(CDocument* doc) {
  if (!doc || doc->Views().empty()) return nullptr;
  for (CWnd* w = doc->Views().front(); w; w = w->GetParent())
    if (dynamic_cast<CMDIChildWnd*>(w)) return w->m_hWnd;
  return nullptr;
}

}  // namespace

// Window > Cascade lays the project windows over each other, each a step
// below and right of the one before, at a size a project can be used in
// (never shrunk to its title bar); the active one stays in front.
TEST_F(Document, CascadeKeepsTheProjectWindowsUsable) {
  ASSERT_TRUE(Start());
  const RECT outer = qeluitest::FrameRect(Frame()->m_hWnd);
  qeluitest::DragFrameTo(Frame()->m_hWnd, POINT{outer.left, outer.top}, SIZE{1000, 760});
  qeluitest::Pump();
  std::vector<CMivoDoc*> docs{New(3), New(4), New(2)};
  for (CMivoDoc* d : docs) ASSERT_NE(SubOf(d), nullptr);
  qeluitest::ShowMdiChild(SubOf(docs[1]), SW_MINIMIZE);
  Frame()->MDIActivate(Frame()->Children()[2]);
  qeluitest::Pump();
  std::vector<std::string> items = MenuByKeys(Frame(), 'W');
  ASSERT_FALSE(items.empty()) << "the Window menu opens";
  qeluitest::KeyClick(nullptr, 'C');
  qeluitest::Pump();
  const SIZE area = qeluitest::MdiAreaSize(Frame()->m_hWnd, true);
  RECT before{};
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(i);
    const HWND s = SubOf(docs[i]);
    const RECT r = qeluitest::MdiChildRect(s);
    const int width = r.right - r.left, height = r.bottom - r.top;
    EXPECT_FALSE(qeluitest::MdiChildMinimized(s));
    EXPECT_GE(width, 320) << "cascaded to " << width << "x" << height;
    EXPECT_GE(height, 240) << "cascaded to " << width << "x" << height;
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= area.cx && r.bottom <= area.cy) << "inside the main frame";
    if (i > 0) {
      EXPECT_GT(r.left, before.left);
      EXPECT_GT(r.top, before.top);
    }
    before = r;
  }
  EXPECT_EQ(Frame()->MDIGetActive(), Frame()->Children()[2]);
}

// A new project opens in front of the project that was active; the Window
// menu lists the open project windows with the active one ticked, its
// entry brings a project to the front, and the menu stays while projects
// are left after one of them closes.
TEST_F(Document, TheWindowMenuListsTheProjectsAndStaysAfterOneCloses) {
  ASSERT_TRUE(Start());
  CMivoDoc* first = New(3);
  CMivoDoc* second = New(4);
  ASSERT_NE(SubOf(first), nullptr);
  ASSERT_NE(SubOf(second), nullptr);
  EXPECT_EQ(Frame()->MDIGetActive(), Frame()->Children()[1]) << "the new project is active";
  EXPECT_EQ(qeluitest::MdiChildrenBackToFront(Frame()->m_hWnd).back(), SubOf(second)) << "the new project is in front";

  std::vector<std::string> items = MenuByKeys(Frame(), 'W');
  ASSERT_GE(items.size(), 4u) << ::testing::PrintToString(items);
  const std::string firstTitle = "&1 " + first->GetTitle(), secondTitle = "&2 " + second->GetTitle();
  EXPECT_EQ(items[items.size() - 2].rfind(firstTitle, 0), 0u) << items[items.size() - 2];
  EXPECT_EQ(items.back().rfind(secondTitle, 0), 0u) << items.back();
  ASSERT_TRUE(qeluitest::PopupShown());
  EXPECT_TRUE(qeluitest::PopupEntries().back().checked) << "the active project is ticked";
  // "1" brings the first project to the front.
  qeluitest::KeyClick(nullptr, '1');
  qeluitest::Pump();
  EXPECT_EQ(Frame()->MDIGetActive(), Frame()->Children()[0]);

  // The first closes by File > Close; the second stays and with it the
  // project menu bar and its Window menu.
  qeluitest::KeyClick(Frame()->m_hWnd, 'F', qeluitest::kAlt);
  qeluitest::Pump();
  ASSERT_TRUE(qeluitest::PopupShown());
  qeluitest::KeyClick(nullptr, 'C');
  qeluitest::Pump();
  for (int i = 0; i < 3; ++i) app->OnIdle(0);
  qeluitest::Pump();
  ASSERT_EQ(Docs().size(), 1u);
  EXPECT_EQ(Frame()->MDIGetActive(), Frame()->Children()[0]) << "the project left becomes the active one";
  items = MenuByKeys(Frame(), 'W');
  ASSERT_FALSE(items.empty()) << "the Window menu is still there";
  EXPECT_EQ(items.back().rfind("&1 " + second->GetTitle(), 0), 0u) << items.back();
  CloseMenu();
}

// Every entry of the program's menus (the main menu, and the project menu
// that every project window shows) has an access key of its own in its
// menu, so that a key never has to be pressed twice to reach an entry.
TEST(ProgramMenus, EveryEntryHasAnAccessKeyOfItsOwn) {
  qeluitest::Init();
  qeluitest::UseProgramModule();
  for (int id : {128, 129}) {
    HMENU menu = qelui::LoadMenuResource(id);
    ASSERT_NE(menu, nullptr) << id;
    EXPECT_EQ(qeluitest::MenuAccessKeyFaults(menu), std::vector<std::string>{}) << "menu " << id;
    DestroyMenu(menu);
  }
}

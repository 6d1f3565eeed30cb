// The application object: its profile in the user hive and its main loop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstring>
#include <filesystem>

#include "ui/afxwin.h"
#include "ui/appext.h"
#include "ui/testkit/uitest.h"
#include "ui/winapp.h"
#include "win32/registry.h"

namespace {

// Tests the application object and file drops through the UI library's Win32-style calls. The
// fixture starts the UI layer and points QEL_REGISTRY_DIR at a fresh temporary directory, so
// profile writes land there and one test cannot see values left by another. The profile and
// recent-list tests write through CWinApp and read back through a second path: the registry calls
// or a second CWinApp. The drop tests inject files with DropFiles or real Qt drag events and watch
// what reaches a handler, a window procedure or OpenDocumentFile. The command-line cases need no
// profile and run without the fixture.
class App : public ::testing::Test {
 protected:
  void SetUp() override {
    qeluitest::Init();
    // mkdtemp writes the final name over the X's, so this has to be a writable array rather than a
    // pointer to a literal.
    char dir[] = "/tmp/qelapp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    setenv("QEL_REGISTRY_DIR", dir, 1);
  }
  void TearDown() override {
    unsetenv("QEL_REGISTRY_DIR");
    // With an error code remove_all reports a failure instead of throwing, so a leftover directory
    // does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  std::string tmp;
};

TEST_F(App, ProfileValuesLiveUnderTheCompanyAndApplicationKey) {
  CWinApp app("Spinvault");
  app.SetRegistryKey("Tamix");
  EXPECT_EQ(AfxGetApp(), &app);
  // Nothing is stored yet, so the default 128 comes back; after the write below the same call
  // gives 64.
  EXPECT_EQ(app.GetProfileInt("Settings", "CacheMB", 128), 128u);
  EXPECT_TRUE(app.WriteProfileInt("Settings", "CacheMB", 64));
  EXPECT_EQ(app.GetProfileInt("Settings", "CacheMB", 128), 64u);
  EXPECT_TRUE(app.WriteProfileString("Tip", "Text", "hello"));
  EXPECT_STREQ(static_cast<LPCTSTR>(app.GetProfileString("Tip", "Text", "")), "hello");
  EXPECT_EQ(app.GetProfileInt("Tip", "Text", 5), 5u) << "a text is not a number";
  const BYTE blob[] = {0, 1, 2, 255};
  EXPECT_TRUE(app.WriteProfileBinary("Settings", "Blob", blob, sizeof blob));
  BYTE* got = nullptr;
  UINT n = 0;
  // On success the caller owns the returned array and releases it with delete[].
  ASSERT_TRUE(app.GetProfileBinary("Settings", "Blob", &got, &n));
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(got[3], 255);
  delete[] got;
  // A null text removes the value, so the next read falls back to its default "gone" instead of
  // "hello".
  EXPECT_TRUE(app.WriteProfileString("Tip", "Text", nullptr));
  EXPECT_STREQ(static_cast<LPCTSTR>(app.GetProfileString("Tip", "Text", "gone")), "gone");
  // The same values through the registry calls.
  HKEY k = nullptr;
  // RegOpenKeyEx does not create keys, so success proves the profile calls made Software, company,
  // application and section in that order.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault\\Settings", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(App, RunCallsIdleUntilItIsDoneAndEndsOnQuit) {
  class Counting : public CWinApp {
   public:
    Counting() : CWinApp("Test") {}
    std::vector<LONG> counts;
    int exits = 0;
    BOOL OnIdle(LONG count) override {
      counts.push_back(count);
      // The quit code is posted from inside the last idle call; Run has to return this 3, not the
      // 0 that ExitInstance gives.
      if (count == 2) PostQuitMessage(3);
      // TRUE for counts 0 and 1 asks for another idle call; FALSE at 2 ends the round, which gives
      // the expected counts 0, 1, 2.
      return count < 2;
    }
    int ExitInstance() override {
      ++exits;
      return 0;
    }
  } app;
  EXPECT_EQ(app.Run(), 3);
  EXPECT_EQ(app.counts, (std::vector<LONG>{0, 1, 2}));
  EXPECT_EQ(app.exits, 1);
}

}  // namespace

namespace {

// The command line: options, the file to open and the shell command.
TEST(CommandLine, ArgumentsGiveTheShellCommand) {
  // One row: the arguments without the program name, then the shell command, file name and splash
  // flag they should produce.
  struct Case {
    std::vector<std::string> args;
    int command;
    std::string file;
    bool splash;
  };
  // A leading slash alone does not make an option: "/nologo" is one, while "/tmp/a project.rkw" is
  // a file to open. "-Embedding" turns the splash off without -nologo.
  const std::vector<Case> cases = {
      {{}, CCommandLineInfo::FileNew, "", true},
      {{"-nologo"}, CCommandLineInfo::FileNew, "", false},
      {{"/nologo"}, CCommandLineInfo::FileNew, "", false},
      {{"/tmp/a project.rkw"}, CCommandLineInfo::FileOpen, "/tmp/a project.rkw", true},
      {{"-nologo", "x.iso"}, CCommandLineInfo::FileOpen, "x.iso", false},
      {{"-p", "y.rkw"}, CCommandLineInfo::FilePrint, "y.rkw", true},
      {{"-Embedding"}, CCommandLineInfo::FileNothing, "", false},
      {{"-dde"}, CCommandLineInfo::FileDDE, "", true},
  };
  for (const Case& c : cases) {
    CWinApp app("Test");
    // The first entry is the program name. The row with no arguments proves it is not taken for a
    // file, as it expects FileNew and an empty name.
    std::vector<char*> argv{const_cast<char*>("prog")};
    // argv needs writable characters, which the const case cannot give. The copy is not changed
    // after its pointers are taken, so they hold through the parse.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) argv.push_back(a.data());
    app.SetCommandLine(static_cast<int>(argv.size()), argv.data());
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    EXPECT_EQ(info.m_nShellCommand, c.command) << ::testing::PrintToString(c.args);
    EXPECT_STREQ(static_cast<LPCTSTR>(info.m_strFileName), c.file.c_str());
    EXPECT_EQ(info.m_bShowSplash != FALSE, c.splash);
  }
}

// Adding a to d gives d, c, b, a; e pushes out a, leaving e, d, c, b; adding c again moves it to
// the front without a duplicate: c, e, d, b.
TEST_F(App, TheRecentFileListKeepsFourNewestFirstInTheProfile) {
  {
    CWinApp app("Spinvault");
    app.SetRegistryKey("Tamix");
    app.LoadStdProfileSettings(4);
    for (const char* p : {"/a.rkw", "/b.rkw", "/c.rkw", "/d.rkw", "/e.rkw", "/c.rkw"}) app.AddToRecentFileList(p);
    ASSERT_EQ(app.m_pRecentFileList->Count(), 4);
    EXPECT_EQ((*app.m_pRecentFileList)[0], "/c.rkw");
    EXPECT_EQ((*app.m_pRecentFileList)[3], "/b.rkw");
  }
  // The first application is gone and nothing saved the list explicitly, so whatever this one
  // loads was stored by adding the files or by the destructor.
  CWinApp again("Spinvault");
  again.SetRegistryKey("Tamix");
  again.LoadStdProfileSettings(4);
  std::vector<std::string> files;
  for (int i = 0; i < again.m_pRecentFileList->Count(); ++i) files.push_back((*again.m_pRecentFileList)[i]);
  EXPECT_EQ(files, (std::vector<std::string>{"/c.rkw", "/e.rkw", "/d.rkw", "/b.rkw"}));
  EXPECT_STREQ(static_cast<LPCTSTR>(again.GetProfileString("Recent File List", "File1", "")), "/c.rkw");
}

TEST_F(App, DroppedFilesReachTheWindowsHandlerOnlyWhileAccepted) {
  CFrameWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "Drop"));
  std::vector<std::string> got;
  qelui::SetDropHandler(frame.m_hWnd, [&](const std::vector<std::string>& paths) { got = paths; });
  // A handler is not enough: until DragAcceptFiles turns dropping on, the drop is refused and the
  // handler stays uncalled.
  EXPECT_FALSE(qelui::DropFiles(frame.m_hWnd, {"/x.rkw"}));
  DragAcceptFiles(frame.m_hWnd, TRUE);
  EXPECT_TRUE(qelui::DropFiles(frame.m_hWnd, {"/x.rkw", "/y.iso"}));
  EXPECT_EQ(got, (std::vector<std::string>{"/x.rkw", "/y.iso"}));
  DragAcceptFiles(frame.m_hWnd, FALSE);
  got.clear();
  EXPECT_FALSE(qelui::DropFiles(frame.m_hWnd, {"/z.rkw"}));
  EXPECT_TRUE(got.empty());
  // The handler refers to the local vector, which is destroyed before the frame, so it is detached
  // first.
  qelui::SetDropHandler(frame.m_hWnd, nullptr);
}

// A window that reads the drops it is sent as a Win32 window procedure does.
class DropTarget : public CWnd {
 public:
  // When false, the drop handle is left unreleased, which lets the test check who frees it.
  bool finish = true;
  HDROP last = nullptr;
  std::vector<std::string> paths;
  UINT shortLength = 0;
  std::string shortCopy;
  POINT at{-1, -1};
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg != WM_DROPFILES) return CWnd::WindowProc(msg, wp, lp);
    last = reinterpret_cast<HDROP>(wp);
    // The index 0xFFFFFFFF asks for the number of files instead of a path.
    const UINT count = DragQueryFile(last, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // A null buffer returns the length without the terminator. The second call passes one byte
      // more, and the terminator falls on the string's own closing null.
      std::string p(DragQueryFile(last, i, nullptr, 0), '\0');
      EXPECT_EQ(DragQueryFile(last, i, p.data(), static_cast<UINT>(p.size() + 1)), p.size());
      paths.push_back(p);
    }
    // Four bytes hold three characters and the terminator, so "/srv/a disc/track 1.wav" is cut to
    // "/sr" with length 3. The x fill keeps a missing terminator from passing unnoticed.
    char small[4];
    std::memset(small, 'x', sizeof small);
    shortLength = DragQueryFile(last, 0, small, sizeof small);
    shortCopy = small;
    EXPECT_TRUE(DragQueryPoint(last, &at));
    if (finish) DragFinish(last);
    return 0;
  }
};

// Files dragged from the desktop onto a scrolled window (a list view):
// taken only as local files and only while accepted, the hover reported
// in client points, the drop sent as WM_DROPFILES whose handle answers the
// count, each path (cut to the buffer), and the client point.
TEST_F(App, DroppedFilesArriveAsWmDropFiles) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
  HWND list = qelui::CreateWindowIn("SysListView32", "", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, 0, 10, 10, 200,
                                    150, host.m_hWnd, 5);
  DropTarget target;
  // Subclassing puts the target's WindowProc ahead of the list's own, so it sees WM_DROPFILES
  // first.
  ASSERT_TRUE(target.SubclassWindow(list));
  std::vector<POINT> hover;
  int left = 0;
  // A null point means that the drag left or ended; a non-null one is the hover position.
  qelui::SetDropHoverHandler(list, [&](const POINT* p) {
    if (p) hover.push_back(*p);
    else ++left;
  });
  auto* area = qelui::Widget(list);
  // Qt delivers drag events over a scroll area to its viewport, so the test sends them there and
  // not to the list widget.
  QWidget* port = area->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"));
  ASSERT_NE(port, nullptr);
  const QPoint at(20, 30);
  // The viewport lies inside the list's border, so its point is mapped to the list widget to get
  // the expected client point.
  const QPoint client = port->mapTo(area, at);
  // Sends enter, move and drop in Qt's order and stops at a refused enter, as a refused widget
  // gets no drop.
  auto drag = [&](const QMimeData& data) {
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drop);
    return drop.isAccepted();
  };
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/srv/a disc/track 1.wav"), QUrl::fromLocalFile("/srv/b.iso")});
  EXPECT_FALSE(drag(files)) << "not accepted yet";
  DragAcceptFiles(list, TRUE);
  QMimeData text;
  // Text that looks like a path is still not a file URL, so it is refused.
  text.setText("/srv/b.iso");
  EXPECT_FALSE(drag(text));
  QMimeData web;
  web.setUrls({QUrl("https://127.0.0.1/x.iso")});
  EXPECT_FALSE(drag(web)) << "only local files";
  EXPECT_TRUE(target.paths.empty());
  ASSERT_TRUE(drag(files));
  EXPECT_EQ(target.paths, (std::vector<std::string>{"/srv/a disc/track 1.wav", "/srv/b.iso"}));
  EXPECT_EQ(target.shortLength, 3u);
  EXPECT_EQ(target.shortCopy, "/sr");
  EXPECT_EQ(target.at.x, client.x());
  EXPECT_EQ(target.at.y, client.y());
  ASSERT_FALSE(hover.empty());
  EXPECT_EQ(hover.back().x, client.x());
  EXPECT_EQ(hover.back().y, client.y());
  EXPECT_EQ(left, 1) << "the drop ends the hover";
  // A handle the window did not finish is freed after the message.
  target.finish = false;
  target.paths.clear();
  ASSERT_TRUE(qelui::DropFiles(list, {"/srv/c.iso"}, POINT{4, 5}));
  EXPECT_EQ(target.paths, std::vector<std::string>{"/srv/c.iso"});
  EXPECT_EQ(target.at.x, 4);
  // The window kept its handle without finishing it; a count of 0 instead of 1 shows the handle no
  // longer answers once DropFiles has returned.
  EXPECT_EQ(DragQueryFile(target.last, 0xFFFFFFFFu, nullptr, 0), 0u);
  DragAcceptFiles(list, FALSE);
  target.paths.clear();
  EXPECT_FALSE(drag(files));
  EXPECT_TRUE(target.paths.empty());
  // The hover handler refers to locals of this test, so it is removed before they go; the subclass
  // is undone before the host destroys its child.
  qelui::SetDropHoverHandler(list, nullptr);
  target.UnsubclassWindow();
  host.DestroyWindow();
}

// A frame that does not handle the drop opens each file as a document.
TEST_F(App, FilesDroppedOnAFrameOpenAsDocuments) {
  class Opener : public CWinApp {
   public:
    Opener() : CWinApp("Opener") {}
    std::vector<std::string> opened;
    CDocument* OpenDocumentFile(LPCTSTR path) override {
      opened.push_back(path);
      // Null reports that no document was opened. Both paths are still expected below, so one
      // failed open must not stop the rest.
      return nullptr;
    }
  } app;
  CFrameWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "Drop"));
  DragAcceptFiles(frame.m_hWnd, TRUE);
  ASSERT_TRUE(qelui::DropFiles(frame.m_hWnd, {"/x.rkw", "/y.rkw"}));
  EXPECT_EQ(app.opened, (std::vector<std::string>{"/x.rkw", "/y.rkw"}));
}

}  // namespace

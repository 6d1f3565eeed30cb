// The console in German, English, Japanese and Spanish: every number of its
// English script in the other three; every dialog of each script on the
// screen with its texts whole, at the normal and at twice the scale; and
// the window as a user with a German or Japanese locale sees it.
#include <gmock/gmock.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "console_dialogs.h"
#include "program_fixture.h"
#include "qeltest/display.h"
#include "qeltest/scoped_env.h"
#include "qeltest/temp_folder.h"
#include "ui/commctrl.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/placement.h"
#include "ui/plainwin.h"
#include "ui/program_module.h"
#include "ui/rcscript.h"
#include "ui/testkit/console_driver.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/translations.h"
#include "ui/testkit/uitest.h"
#include "ui/wnd.h"
#include "console_settings.h"
#include "win32/resources.h"

namespace {

const char kProgram[] = QEL_OUT_DIR "/qelsrvc";

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// `inner` is not empty and lies within `outer`.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left < inner.right && inner.top < inner.bottom && inner.left >= outer.left && inner.top >= outer.top &&
         inner.right <= outer.right && inner.bottom <= outer.bottom;
}

TEST(ConsoleScripts, EveryNumberOfTheEnglishScriptIsInEveryLanguage) {
  EXPECT_THAT(qeluitest::TranslationDifferences(kProgram), testing::IsEmpty());
}

TEST(ConsoleScripts, EveryDialogShowsItsTextsWhole) {
  qeluitest::Init();
  EXPECT_THAT(qeluitest::CutTextsInEveryLanguage(kProgram), testing::IsEmpty());
  if (!qeltest::OnXDisplay()) qeluitest::RanAgainAtDoubleScale();
}

// The dialogs whose lists and texts the console fills when they open, as
// the user opens them, in each language.
TEST(ConsoleScripts, FilledDialogsShowTheirTextsWhole) {
  qeluitest::Init();
  qeltest::TempFolder folder("console-languages");
  // The dialog shows the image's path as given: a short one, so that only
  // the script's own texts are measured.
  std::ofstream(folder / "disc.iso") << std::string(2048 * 16, '\0');
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  const std::string image = "disc.iso";
  std::vector<std::string> cut;
  qelui::SetDialogHook([&](CWnd* window) {
    auto* dialog = dynamic_cast<CDialog*>(window);
    if (!dialog) return;
    for (const std::string& text : qeluitest::CutTexts(dialog))
      cut.push_back(std::to_string(dialog->m_nIDTemplate) + ": " + text);
    qeluitest::Click(dialog, IDCANCEL);
  });
  for (LCID lcid : {1033u, 1031u, 1041u, 3082u}) {
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(win32::ResourceScriptPathFor(kProgram, lcid), &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    cut.clear();
    console::OpenSendDialog(image);
    std::vector<uint8_t> record(5752, 0);
    console::PrintOptionsDialog(record);
    console::StartServerDialog();
    EXPECT_THAT(cut, testing::IsEmpty()) << lcid;
    qelui::RcFreeModule(module);
  }
  qelui::SetDialogHook(nullptr);
  std::filesystem::current_path(here);
}

class ConsoleLanguage : public program_test::ProgramTest {
 protected:
  void TearDown() override {
    if (console::MainWindow()) console::ConsoleStop();
    ProgramTest::TearDown();
  }
};

// The program takes its script from the locale, as qelsrvc's start does.
TEST_F(ConsoleLanguage, TheWindowSpeaksTheLanguageOfTheLocale) {
  qeluitest::Init();
  const struct {
    const char* locale;
    const char* title;
    const char* firstMenu;
    const char* exitEntry;
  } cases[] = {{"de_DE.UTF-8", "Tamix Netzwerkkonsole", "&Datei", "&Beenden"},
               {"ja_JP.UTF-8", "Tamix ネットワーク コンソール", "ファイル(&F)", "終了(&X)"}};
  for (const auto& c : cases) {
    qeltest::ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", ""), lang("LANG", c.locale);
    std::string error;
    HINSTANCE module = qelui::RcLoadProgramModule(kProgram, &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    console::StartOptions options;
    options.folder = QEL_OUT_DIR;
    ASSERT_TRUE(console::ConsoleStart(options)) << c.locale;
    HWND window = console::MainWindow();
    for (int i = 0; i < 50 && !IsWindowVisible(window); ++i) qeluitest::Pump();
    ASSERT_TRUE(IsWindowVisible(window));
    char text[256] = {0};
    GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, c.title);
    HMENU menu = GetMenu(window);
    ASSERT_NE(menu, nullptr);
    GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, c.firstMenu);
    GetMenuStringA(menu, 32805, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, c.exitEntry);
    // The status bar's local server part and the sign-in link come from the
    // same script.
    EXPECT_EQ(console::S(261), c.locale[0] == 'd' ? "Hier klicken zum Anmelden..." : "ここをクリックしてログイン...");
    qeluitest::Snap(CWnd::FromHandle(window), std::string("qelsrvc-window-") + c.locale);
    console::ConsoleStop();
    qelui::RcFreeModule(module);
  }
}

// The main window at a first start, in each language, as a user sees it:
// every menu of the menu bar shown (none behind the bar's overflow button),
// every column title of the jobs, writers and log lists whole, and the
// window with its frame on the screen. The run at twice the scale has the
// screen of a 1440 x 900 display.
TEST_F(ConsoleLanguage, TheFirstStartShowsEveryMenuAndEveryColumnTitleWhole) {
  qeluitest::Init();
  for (LCID lcid : {1033u, 1031u, 1041u, 3082u}) {
    SCOPED_TRACE(lcid);
    // A first start: no stored window position.
    ASSERT_TRUE(WriteRegistryValue(ConsoleKey::User, "WindowPos", std::string(), true));
    std::string error;
    HINSTANCE module = qelui::RcLoadModule(win32::ResourceScriptPathFor(kProgram, lcid), &error);
    ASSERT_NE(module, nullptr) << error;
    qelui::RcSetCurrentModule(module);
    console::StartOptions options;
    options.folder = QEL_OUT_DIR;
    MONITORINFO screen{};
    screen.cbSize = sizeof screen;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &screen));
    options.desktopRight = screen.rcMonitor.right;
    ASSERT_TRUE(console::ConsoleStart(options));
    HWND window = console::MainWindow();
    ASSERT_NE(window, nullptr);
    const auto windowRect = [&] {
      RECT r{};
      CWnd::FromHandle(window)->GetWindowRect(&r);
      return r;
    };
    // The window manager has framed the window (its frame is larger than
    // the window) or there is none (offscreen).
    const bool framed = qeltest::OnXDisplay();
    for (int i = 0;
         i < 100 && !(IsWindowVisible(window) && (!framed || !Same(qeluitest::FrameRect(window), windowRect()))); ++i)
      qeluitest::Pump();
    ASSERT_TRUE(IsWindowVisible(window));
    HMENU menu = GetMenu(window);
    ASSERT_EQ(GetMenuItemCount(menu), 5);
    MENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(GetMenuBarInfo(window, OBJID_MENU, 0, &bar));
    for (UINT i = 0; i < 5; ++i) {
      char text[64] = {0};
      GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
      RECT entry{};
      EXPECT_TRUE(GetMenuItemRect(window, menu, i, &entry) && Inside(entry, bar.rcBar))
          << text << " lies outside the " << bar.rcBar.right - bar.rcBar.left << "-pixel bar";
    }
    EXPECT_FALSE(qeluitest::MenuBarOverflowShown(window)) << "the bar shows its overflow button";
    std::vector<HWND> lists;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM found) {
          char name[64] = {0};
          GetClassNameA(child, name, sizeof name);
          if (std::string(name) == "SysListView32") reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&lists));
    ASSERT_EQ(lists.size(), 3u);
    for (HWND list : lists) {
      char title[128] = {0};
      LVCOLUMN column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.pszText = title;
      column.cchTextMax = sizeof title;
      for (int c = 0; SendMessageA(list, LVM_GETCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
           ++c) {
        EXPECT_LE(qeluitest::ColumnTitleWidthNeeded(list, c), column.cx)
            << "\"" << title << "\" is cut in its " << column.cx << "-pixel column";
      }
    }
    // The window manager places the frame in its own time.
    const auto workArea = [] {
      RECT r{};
      SystemParametersInfo(SPI_GETWORKAREA, 0, &r, 0);
      return r;
    };
    for (int i = 0; i < 100 && !Inside(qeluitest::FrameRect(window), workArea()); ++i) qeluitest::Pump();
    const RECT frame = qeluitest::FrameRect(window);
    const RECT work = workArea();
    EXPECT_TRUE(Inside(frame, work)) << frame.right - frame.left << " x " << frame.bottom - frame.top << " at "
                                     << frame.left << ", " << frame.top << " leaves the " << work.right - work.left
                                     << " x " << work.bottom - work.top << " screen";
    qeluitest::Snap(CWnd::FromHandle(window), "qelsrvc-first-start-" + std::to_string(lcid) +
                                                  (std::getenv("QEL_DOUBLE_SCALE_RUN") ? "-scaled" : ""));
    console::ConsoleStop();
    qelui::RcFreeModule(module);
  }
  if (!qeltest::OnXDisplay()) qeluitest::RanAgainAtDoubleScale("1440x900x24");
}

}  // namespace

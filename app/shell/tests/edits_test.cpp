// The time edit and the attribute edit driven by keys and clicks on the real
// widgets (headless), with the program's letters and digit ranges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/edits.h"
#include "shell_fixture.h"
#include "ui/capture.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "win32/msgbox.h"

namespace {

// A window that hears its children's commands where a dialog's handlers
// hear them: after the control had its reflected look.
class Host : public CWnd {
 public:
  // One entry per WM_COMMAND message: the low word of wp is the control id, the high word the
  // notification code. The sender's window handle in lp is not kept.
  struct Command {
    WORD id;
    WORD code;
  };
  std::vector<Command> commands;
  // The command is recorded before it goes to the base class and the base's result is returned, so
  // listening does not change how commands are routed.
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    commands.push_back({LOWORD(wp), HIWORD(wp)});
    return CWnd::OnCommand(wp, lp);
  }
  // Each match of both id and code adds 1; order and position do not matter. Tests clear the list
  // first so that only later commands are counted.
  int Count(WORD id, WORD code) const {
    int n = 0;
    for (const Command& c : commands) n += c.id == id && c.code == code;
    return n;
  }
};

// Each test gets a visible host window to parent its edits and a list of the beeps they sound. The
// edits are locals of the test bodies, so they are gone before TearDown destroys the host.
class EditsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The handler captures this fixture, so TearDown has to put the old one back; otherwise a
    // later beep would write into a destroyed object.
    oldBeep = SetMessageBeepHandler([this](UINT type) { beeps.push_back(type); });
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 200}, nullptr, 0));
  }
  void TearDown() override {
    // The outside-click test takes the mouse capture. Releasing it here keeps it from reaching the
    // next test, even when a test stops early.
    ReleaseCapture();
    host.DestroyWindow();
    SetMessageBeepHandler(oldBeep);
    ShellTest::TearDown();
  }
  void Keys(CWnd& w, const std::string& keys) { qeluitest::TypeText(w.m_hWnd, keys); }
  void Key(CWnd& w, UINT vk, unsigned mods = 0) { qeluitest::KeyClick(w.m_hWnd, vk, mods); }
  std::string Text(CWnd& w) {
    CString s;
    w.GetWindowText(s);
    return static_cast<LPCTSTR>(s);
  }
  // This is the start of the selection, which is the caret only while nothing is selected; with a
  // selection it is the left end.
  int Caret(CEdit& e) {
    int s, t;
    e.GetSel(s, t);
    return s;
  }

  Host host;
  std::vector<UINT> beeps;
  MessageBeepHandler oldBeep;
};

// The format is set before the text, so the text meets the mask of the wanted width: 8 characters,
// or 9 with long minutes. The id 77 is the one the tests count commands for. The caller owns the
// edit and must drop it before the host goes.
std::unique_ptr<CPEdit> MakeTimeEdit(CWnd* host, const char* text, BOOL longMinutes = FALSE) {
  auto e = std::make_unique<CPEdit>();
  EXPECT_TRUE(e->Create(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, RECT{10, 10, 150, 34}, host, 77));
  e->ResetFormat(longMinutes);
  e->SetWindowText(text);
  return e;
}

TEST_F(EditsTest, TypedDigitsAreCheckedAgainstTheMask) {
  // Typing overwrites in place, and a colon is passed only when the next digit arrives: "699"
  // leaves the caret at 3, on the colon. With "75" at 6, the 7 is taken and the caret moves to 7,
  // then the 5 is refused with one beep, leaving "00:00:70".
  struct Case {
    const char* start;
    BOOL longMinutes;
    int caret;
    const char* keys;
    const char* text;
    int caretAfter;
    size_t beeps;
  } cases[] = {
      {"00:00:00", FALSE, 0, "123456", "12:34:56", 8, 0},  // colons are passed over
      {"12:34:56", FALSE, 2, "6", "12:34:56", 3, 1},       // on the colon: 6 in the seconds' tens
      {"00:00:00", FALSE, 3, "6", "00:00:00", 3, 1},
      {"00:00:00", FALSE, 6, "75", "00:00:70", 7, 1},  // frames: 75 refused
      {"00:00:00", FALSE, 6, "74", "00:00:74", 8, 0},
      {"00:00:00", FALSE, 0, "a", "00:00:00", 0, 1},   // not a digit
      {"000:00:00", TRUE, 0, "7", "000:00:00", 0, 1},  // hundreds of minutes up to 6
      {"000:00:00", TRUE, 0, "699", "699:00:00", 3, 0},
      {"12:34:56", FALSE, 8, "1", "12:34:56", 8, 1},  // past the field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " @" + std::to_string(c.caret) + " " + c.keys);
    auto e = MakeTimeEdit(&host, c.start, c.longMinutes);
    e->SetSel(c.caret, c.caret);
    // Cleared after the edit is made and the caret placed, so only beeps from the typed keys are
    // counted.
    beeps.clear();
    Keys(*e, c.keys);
    EXPECT_EQ(Text(*e), c.text);
    EXPECT_EQ(std::string(e->GetFieldText()), c.text);
    EXPECT_EQ(Caret(*e), c.caretAfter);
    EXPECT_EQ(beeps.size(), c.beeps);
    for (UINT b : beeps) EXPECT_EQ(b, static_cast<UINT>(MB_ICONWARNING));
  }
}

TEST_F(EditsTest, TextSetFromOutsideIsPaddedAndSendsNoChange) {
  auto e = MakeTimeEdit(&host, "00:00:00");
  // Creating the edit and giving it its first text may already have sent commands; they must not
  // count towards the checks below.
  host.commands.clear();
  e->SetWindowText("9:59:74");
  EXPECT_EQ(Text(*e), "09:59:74");
  EXPECT_GE(host.Count(77, EN_UPDATE), 1);
  EXPECT_EQ(host.Count(77, EN_CHANGE), 0);
  host.commands.clear();
  // With the caret at 0 the typed 1 replaces the padding zero, giving "19:59:74" instead of a
  // longer text.
  e->SetSel(0, 0);
  Keys(*e, "1");
  EXPECT_EQ(Text(*e), "19:59:74");
  EXPECT_GE(host.Count(77, EN_CHANGE), 1) << "typing tells the parent";
}

// Deleting never shortens the field: digits become 0 and colons stay. Selections exclude their
// end, so [0,5) covers "12:34" and leaves "00:00:56". With [2,3) only the colon is selected, and
// Backspace zeroes the digit before it, at index 1, giving "10:34:56".
TEST_F(EditsTest, DeleteAndBackspaceZeroDigits) {
  struct Case {
    const char* start;
    BOOL longMinutes;
    int selStart, selEnd;
    UINT key;
    const char* text;
  } cases[] = {
      {"12:34:56", FALSE, 2, 2, VK_DELETE, "12:04:56"},  // a colon: the next digit
      {"12:34:56", FALSE, 7, 7, VK_DELETE, "12:34:50"},
      {"699:59:74", TRUE, 8, 8, VK_DELETE, "699:59:70"},  // the last digit of the long field
      {"12:34:56", FALSE, 8, 8, VK_DELETE, "12:34:56"},   // at the end
      {"12:34:56", FALSE, 0, 5, VK_DELETE, "00:00:56"},
      {"12:34:56", FALSE, 0, 0, VK_BACK, "12:34:56"},  // at the start
      {"12:34:56", FALSE, 3, 3, VK_BACK, "10:34:56"},  // over the colon
      {"12:34:56", FALSE, 2, 3, VK_BACK, "10:34:56"},  // a selected colon moves left
      {"12:34:56", FALSE, 3, 8, VK_BACK, "12:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " [" + std::to_string(c.selStart) + "," + std::to_string(c.selEnd) + ")");
    auto e = MakeTimeEdit(&host, c.start, c.longMinutes);
    e->SetSel(c.selStart, c.selEnd);
    Key(*e, c.key);
    EXPECT_EQ(Text(*e), c.text);
  }
}

TEST_F(EditsTest, ArrowsHomeAndEndKeepTheCaretInTheField) {
  auto e = MakeTimeEdit(&host, "12:34:56");
  e->SetSel(0, 0);
  Key(*e, VK_END);
  EXPECT_EQ(Caret(*e), 7) << "End stops before the last digit";
  Key(*e, VK_RIGHT);
  EXPECT_EQ(Caret(*e), 8);
  Key(*e, VK_LEFT);
  EXPECT_EQ(Caret(*e), 7);
  Key(*e, VK_HOME);
  EXPECT_EQ(Caret(*e), 0);
  // Enter must leave the digits alone.
  Key(*e, VK_RETURN);
  EXPECT_EQ(Text(*e), "12:34:56");
}

TEST_F(EditsTest, CutZeroesAndPasteReplacesTheField) {
  auto e = MakeTimeEdit(&host, "12:34:56");
  e->SetSel(0, 2);
  Key(*e, 'X', qeluitest::kControl);
  EXPECT_EQ(qeluitest::ClipboardText(), "12");
  EXPECT_EQ(Text(*e), "00:34:56");
  qeluitest::PutOnClipboard("01:02:03");
  e->SetSel(0, 8);
  Key(*e, 'V', qeluitest::kControl);
  EXPECT_EQ(Text(*e), "01:02:03");
  EXPECT_EQ(std::string(e->GetFieldText()), "01:02:03");
}

TEST_F(EditsTest, AnchoredEditSizesItselfToItsText) {
  // The anchor is the left edge for alignment 0, the centre for 1 and the right edge for 2. Anchor
  // 10 with alignment 2 would put the left edge below zero, so it is held at 0. Anchor 300 with
  // limit 320 leaves at most 20 pixels of width.
  struct Case {
    int alignment;
    int anchorX;
    int limit;  // 0: none
  } cases[] = {{0, 50, 0}, {1, 100, 0}, {2, 200, 0}, {2, 10, 0}, {0, 300, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    auto e = MakeTimeEdit(&host, "12:34:56");
    e->SetAnchor(c.anchorX, 40, c.alignment);
    if (c.limit) e->SetRightLimit(c.limit, 0);
    // The requested position and size of 5 by 5 must be overridden: the edit answers a move with
    // the rectangle worked out from its anchor and text.
    e->MoveWindow(0, 0, 5, 5);
    int width = qeluitest::TextWidth(e->m_hWnd, "12:34:56") + 14;
    int left = c.alignment == 0 ? c.anchorX : c.alignment == 1 ? c.anchorX - width / 2 : c.anchorX - width;
    left = std::max(left, 0);
    RECT r{};
    e->GetWindowRect(&r);
    // The window rectangle comes in screen coordinates, while the anchor and the limit are in the
    // host's.
    host.ScreenToClient(&r);
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom - r.top, qeluitest::TextHeight(e->m_hWnd) + 6);
    EXPECT_EQ(r.right - r.left, c.limit ? std::min(width, c.limit - left) : width);
  }
}

TEST_F(EditsTest, ClickOutsideEndsAnEditThatAskedForIt) {
  auto e = MakeTimeEdit(&host, "12:34:56");
  e->SetEndOnOutsideClick(TRUE);
  // With the capture held, the edit also receives presses outside its own rectangle, which it
  // needs to notice the second click.
  e->SetCapture();
  qeluitest::MouseClick(e->m_hWnd, POINT{5, 5});
  EXPECT_TRUE(::IsWindow(e->m_hWnd)) << "a click inside keeps it";
  EXPECT_EQ(GetCapture(), e->m_hWnd);
  qeluitest::MouseClick(e->m_hWnd, POINT{300, 150});
  // Only the window is destroyed; the C++ object still belongs to the unique_ptr.
  EXPECT_FALSE(::IsWindow(e->m_hWnd));
}

// Builds an attribute edit with id 78. The flag tests leave maxChars at 0; the code tests pass
// their maximum. The host must outlive the result.
std::unique_ptr<CAttribEdit> MakeAttribEdit(CWnd* host, int kind, DWORD flags, int maxChars = 0) {
  auto e = std::make_unique<CAttribEdit>();
  EXPECT_TRUE(e->CreateEx(0, "Edit", "", WS_CHILD | WS_VISIBLE, RECT{10, 50, 150, 74}, host, 78));
  e->SetKind(kind, flags);
  e->SetMaxChars(maxChars);
  e->SetFlags(flags);
  return e;
}

TEST_F(EditsTest, FlagLettersFollowTypingBackspaceAndDelete) {
  // The flags and the shown letters must change together. With 0x800000 and 0x2000000 set,
  // Backspace at the end clears the latter and leaves "M ". With 0x400000 and 0x4000000 set,
  // Delete at 0 clears the letter to the right of the caret and leaves "L".
  struct Case {
    int kind;
    DWORD flags;
    int selStart, selEnd;  // -1: no placing (caret at the end)
    const char* keys;      // typed; "\b" Backspace, "\x7f" Delete
    DWORD flagsAfter;
    const char* text;
  } cases[] = {
      {1924, 0, -1, -1, "m", 0x800000, "M "},
      {1924, 0, -1, -1, "M", 0x800000, "M "},
      {1924, 0x1000000, -1, -1, "d", 0x1000000, "C "},  // the pair excludes the other
      {1924, 0x1000000, -1, -1, "c", 0x1000000, "C "},  // already set
      {1924, 0, -1, -1, "b", 0, ""},                    // cannot be typed
      {1924, 0x800000 | 0x2000000, -1, -1, "\b", 0x800000, "M "},
      {1924, 0x4000000, 0, 0, "\x7f", 0, ""},  // its own letter, no other flag
      {1924, 0x400000 | 0x4000000, 0, 0, "\x7f", 0x4000000, "L"},
      {1924, 0x400000 | 0x800000, 0, 3, "\x7f", 0, ""},
      {1924, 0x800000, 1, 1, "\x7f", 0x800000, "M "},  // only blanks right of the caret
      {1926, 0, -1, -1, "ek", 0xC0000000, "E K "},
      {1926, 0xC0000000 | 0x1000000, -1, -1, "\b", 0xC0000000, "E K "},
      {1926, 0x80000000, 0, 0, "\x7f", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.flags) + " '" + c.keys + "'");
    auto e = MakeAttribEdit(&host, c.kind, c.flags);
    if (c.selStart >= 0) e->SetSel(c.selStart, c.selEnd);
    // Keys are sent one by one because Backspace and Delete go as virtual keys, while the rest are
    // typed as text.
    for (const char* k = c.keys; *k; ++k) {
      if (*k == '\b') Key(*e, VK_BACK);
      else if (*k == '\x7f') Key(*e, VK_DELETE);
      else Keys(*e, std::string(1, *k));
    }
    EXPECT_EQ(e->GetFlags(), c.flagsAfter);
    EXPECT_EQ(Text(*e), c.text);
  }
}

TEST_F(EditsTest, TypedCodesTakeTheirCharactersUpToTheMaximum) {
  // A character the kind does not accept is dropped silently, but one beyond the maximum beeps:
  // with a limit of 3, "12345" keeps "123" and beeps twice, for the 4 and the 5.
  struct Case {
    int kind;
    int maxChars;
    const char* keys;
    const char* text;
    size_t beeps;
  } cases[] = {
      {1927, 12, "ab-1", "AB1", 0},  // lower case taken as upper; '-' ignored
      {1925, 13, "12x3", "123", 0},
      {1925, 3, "12345", "123", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto e = MakeAttribEdit(&host, c.kind, 0, c.maxChars);
    beeps.clear();
    Keys(*e, c.keys);
    EXPECT_EQ(std::string(e->GetText()), c.text);
    EXPECT_EQ(Text(*e), c.text);
    EXPECT_EQ(beeps.size(), c.beeps);
    for (UINT b : beeps) EXPECT_EQ(b, static_cast<UINT>(MB_OK));
  }
  auto e = MakeAttribEdit(&host, 1927, 0, 12);
  // Text set by the program keeps the hyphens that typing ignores, but is still cut to the
  // 12-character maximum.
  e->UpdateText("US-ABC-99-12345-EXTRA");
  EXPECT_EQ(std::string(e->GetText()), "US-ABC-99-12");
  e->SetSel(0, 0);
  Key(*e, VK_DELETE);
  EXPECT_EQ(std::string(e->GetText()), "S-ABC-99-12");
  // Deleting here closes the gap, unlike in the time edit. Index 3 is just after the A of
  // "S-ABC-99-12", so Backspace removes the A.
  e->SetSel(3, 3);
  Key(*e, VK_BACK);
  EXPECT_EQ(std::string(e->GetText()), "S-BC-99-12");
}

TEST_F(EditsTest, EnterAndEscapePostTheKindsCommands) {
  struct Case {
    int kind;
    WORD enter, escape;
  } cases[] = {{1924, 1776, 1777}, {1926, 1776, 1777}, {1925, 1779, 1781}, {1927, 1778, 1780}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto e = MakeAttribEdit(&host, c.kind, 0, 10);
    // The commands are posted, not sent. This pump delivers leftovers from creation before the
    // list is cleared; the one after the keys delivers the two commands under test.
    qeluitest::Pump();
    host.commands.clear();
    Key(*e, VK_RETURN);
    Key(*e, VK_ESCAPE);
    qeluitest::Pump();
    // Exactly one command per key, with notification code 0. Both keys go to the same edit, so it
    // must still take Escape after Enter.
    EXPECT_EQ(host.Count(c.enter, 0), 1);
    EXPECT_EQ(host.Count(c.escape, 0), 1);
  }
}

}  // namespace

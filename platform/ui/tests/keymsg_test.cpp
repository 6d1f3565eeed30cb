// Keys reach the procedure of the window that has them as WM_KEYDOWN,
// WM_CHAR and WM_KEYUP (the SYS forms with Alt), with the bits of lParam
// Windows gives; a procedure that keeps a message back keeps the key from
// the control, and a key that PreTranslateMessage takes never arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <vector>

#include "ui/afxwin.h"
#include "ui/menu.h"
#include "ui/testkit/uitest.h"

namespace {

struct Heard {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  bool operator==(const Heard& o) const { return msg == o.msg && wp == o.wp && lp == o.lp; }
};

std::ostream& operator<<(std::ostream& os, const Heard& h) {
  return os << std::hex << "{0x" << h.msg << ", 0x" << h.wp << ", 0x" << static_cast<unsigned long>(h.lp) << "}";
}

// A list box whose CWnd notes every key message, keeps WM_KEYDOWN back when
// asked, and takes F5 in PreTranslateMessage.
class KeyList : public CWnd {
 public:
  std::vector<Heard> heard;
  bool keepKeyDown = false;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if ((msg >= WM_KEYDOWN && msg <= WM_CHAR) || (msg >= WM_SYSKEYDOWN && msg <= WM_SYSCHAR)) {
      heard.push_back({msg, wp, lp});
      if (msg == WM_KEYDOWN && keepKeyDown) return 0;
    }
    return CWnd::WindowProc(msg, wp, lp);
  }
  BOOL PreTranslateMessage(MSG* msg) override { return msg->message == WM_KEYDOWN && msg->wParam == VK_F5; }
};

class KeyMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    qeluitest::Init();
    RECT r{0, 0, 200, 120};
    ASSERT_TRUE(list.CreateEx(0, "ListBox", "", WS_POPUP | WS_VISIBLE | LBS_NOTIFY, r, nullptr, 0));
    for (const char* row : {"one", "two", "three"}) list.SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
    list.SendMessage(LB_SETCURSEL, 0);
    list.SetFocus();
  }
  void TearDown() override { list.DestroyWindow(); }
  QWidget* W() { return list.GetWidget(); }
  KeyList list;
};

TEST_F(KeyMessages, PressAndReleaseArriveInOrderWithTheirBits) {
  constexpr LPARAM kDown = 0x00000001, kUp = 0xC0000001, kExtended = 0x01000000, kAlt = 0x20000000;
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::vector<Heard> expected;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, {{WM_KEYDOWN, 'A', kDown}, {WM_CHAR, 'a', kDown}, {WM_KEYUP, 'A', kUp}}},
      {Qt::Key_A, Qt::ShiftModifier, {{WM_KEYDOWN, 'A', kDown}, {WM_CHAR, 'A', kDown}, {WM_KEYUP, 'A', kUp}}},
      {Qt::Key_C, Qt::ControlModifier, {{WM_KEYDOWN, 'C', kDown}, {WM_CHAR, 0x03, kDown}, {WM_KEYUP, 'C', kUp}}},
      {Qt::Key_Delete,
       Qt::NoModifier,
       {{WM_KEYDOWN, VK_DELETE, kDown | kExtended}, {WM_KEYUP, VK_DELETE, kUp | kExtended}}},
      {Qt::Key_F2, Qt::NoModifier, {{WM_KEYDOWN, VK_F2, kDown}, {WM_KEYUP, VK_F2, kUp}}},
      {Qt::Key_X,
       Qt::AltModifier,
       {{WM_SYSKEYDOWN, 'X', kDown | kAlt}, {WM_SYSCHAR, 'x', kDown | kAlt}, {WM_SYSKEYUP, 'X', kUp | kAlt}}},
      // PreTranslateMessage takes the press; the release still arrives.
      {Qt::Key_F5, Qt::NoModifier, {{WM_KEYUP, VK_F5, kUp}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    list.heard.clear();
    const QString text = c.key == Qt::Key_A   ? QString(c.mods & Qt::ShiftModifier ? "A" : "a")
                         : c.key == Qt::Key_X ? QString("x")
                         : c.key == Qt::Key_C ? QString(QChar(0x03))
                                              : QString();
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods, text);
    QKeyEvent release(QEvent::KeyRelease, c.key, c.mods, text);
    QApplication::sendEvent(W(), &press);
    QApplication::sendEvent(W(), &release);
    EXPECT_EQ(list.heard, c.expected);
  }
}

TEST_F(KeyMessages, AnAutoRepeatedPressHasItsPreviousStateBit) {
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(W(), &repeat);
  ASSERT_EQ(list.heard.size(), 1u);
  EXPECT_EQ(list.heard[0], (Heard{WM_KEYDOWN, VK_DOWN, 0x41000001}));
}

TEST_F(KeyMessages, TheListMovesOnlyWhenItsProcedurePassesTheKeyOn) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    list.keepKeyDown = keep;
    list.SendMessage(LB_SETCURSEL, 0);
    QTest::keyClick(W(), Qt::Key_Down);
    EXPECT_EQ(list.SendMessage(LB_GETCURSEL), keep ? 0 : 1);
    // Heard once each, though Qt offers a key the list leaves to its parents.
    EXPECT_EQ(list.heard.front(), (Heard{WM_KEYDOWN, VK_DOWN, 0x01000001}));
    list.heard.clear();
  }
}

}  // namespace

namespace {

TEST_F(KeyMessages, TheProgramsLoopHookLooksFirstWithTheModifiersHeld) {
  std::vector<Heard> hooked;
  bool control = false;
  qelui::SetMessageLoopKeyHook([&](MSG* m) {
    bool s = false, a = false;
    qelui::CurrentKeyModifiers(&s, &control, &a);
    hooked.push_back({m->message, m->wParam, m->lParam});
    return m->wParam == VK_F7;  // the loop's accelerator
  });
  QTest::keyClick(W(), Qt::Key_F7, Qt::ControlModifier);
  QTest::keyClick(W(), Qt::Key_F8);
  qelui::SetMessageLoopKeyHook(nullptr);
  EXPECT_EQ(hooked, (std::vector<Heard>{{WM_KEYDOWN, VK_F7, 1}, {WM_KEYDOWN, VK_F8, 1}}));
  EXPECT_FALSE(control);  // as the last press (F8) had it
  // The taken press never reaches the window; the other one does.
  EXPECT_EQ(list.heard,
            (std::vector<Heard>{{WM_KEYUP, VK_F7, 0xC0000001}, {WM_KEYDOWN, VK_F8, 1}, {WM_KEYUP, VK_F8, 0xC0000001}}));
}

// A press the focused window passes on and its widget leaves to the
// windows around it is still one press: the program's loop and each
// PreTranslateMessage look at it once.
TEST(KeyOffers, APressLeftToTheParentsIsOfferedOnce) {
  qeluitest::Init();
  class Counting : public CWnd {
   public:
    int offered = 0;
    BOOL PreTranslateMessage(MSG* m) override {
      if (m->message == WM_KEYDOWN && m->wParam == 'A') ++offered;
      return FALSE;
    }
  } host;
  ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr, 0));
  CWnd inner;
  ASSERT_TRUE(inner.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 100, 50}, &host, 1));
  int hooked = 0;
  qelui::SetMessageLoopKeyHook([&](MSG* m) {
    if (m->message == WM_KEYDOWN && m->wParam == 'A') ++hooked;
    return false;
  });
  QTest::keyClick(inner.GetWidget(), Qt::Key_A);
  qelui::SetMessageLoopKeyHook(nullptr);
  EXPECT_EQ(host.offered, 1);
  EXPECT_EQ(hooked, 1);
  inner.DestroyWindow();
  host.DestroyWindow();
}

}  // namespace

// Every window hears of a new size and place: WM_SIZE and WM_MOVE once per
// change, whoever changes the geometry (the program through MoveWindow, a
// splitter or the window manager through Qt), also while the window is
// hidden; the views of a frame and the pages of a tab container follow.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QThread>

#include <QWidget>
#include <vector>

#include "ui/afxwin.h"
#include "ui/scrollview.h"
#include "ui/tabviewcontainer.h"
#include "ui/testkit/uitest.h"

namespace {

struct Told {
  UINT msg;
  int a, b;  // width and height (WM_SIZE) or x and y (WM_MOVE)
  bool operator==(const Told& o) const { return msg == o.msg && a == o.a && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Told& t) {
  return out << (t.msg == WM_SIZE ? "WM_SIZE " : "WM_MOVE ") << t.a << "," << t.b;
}

// A plain window of the layer that records the geometry it is told.
class Listener : public CWnd {
 public:
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_SIZE || msg == WM_MOVE)
      told.push_back(Told{msg, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
    return CWnd::WindowProc(msg, wp, lp);
  }
  std::vector<Told> told;
};

class SizedView : public CScrollView {
 public:
  void OnDraw(CDC*) override {}
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_SIZE) {
      ++sizes;
      heard.emplace_back(LOWORD(lp), HIWORD(lp));
    }
    return CScrollView::WindowProc(msg, wp, lp);
  }
  int sizes = 0;
  std::vector<QSize> heard;  // the client sizes of the WM_SIZE messages
};

class PageView : public CView {
  DECLARE_DYNCREATE(PageView)

 public:
  void OnDraw(CDC*) override {}
};
IMPLEMENT_DYNCREATE(PageView, CView)

class Geometry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qeluitest::Init(); }
  void SetUp() override {
    ASSERT_TRUE(parent.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 600, 400}, nullptr, 0));
    qeluitest::Pump();
  }
  void TearDown() override {
    if (parent.m_hWnd) parent.DestroyWindow();
  }
  CWnd parent;
};

TEST_F(Geometry, EachChangeIsToldOnceWhoeverMakesIt) {
  struct Step {
    const char* what;
    bool visible;
    void (*change)(Listener&);
    std::vector<Told> told;
    std::vector<Told> toldOnShow;  // when the window shows afterwards
  };
  const std::vector<Step> steps = {
      {"MoveWindow to a new size and place",
       true,
       [](Listener& w) { w.MoveWindow(20, 30, 200, 100); },
       {{WM_MOVE, 20, 30}, {WM_SIZE, 200, 100}}},
      {"MoveWindow to the same geometry", true, [](Listener& w) { w.MoveWindow(10, 10, 100, 50); }, {}},
      {"a new size only", true, [](Listener& w) { w.MoveWindow(10, 10, 300, 50); }, {{WM_SIZE, 300, 50}}},
      {"a new place only", true, [](Listener& w) { w.MoveWindow(40, 10, 100, 50); }, {{WM_MOVE, 40, 10}}},
      {"Qt resizes the widget (a splitter, the window manager)",
       true,
       [](Listener& w) { w.GetWidget()->resize(250, 120); },
       {{WM_SIZE, 250, 120}}},
      {"Qt moves the widget", true, [](Listener& w) { w.GetWidget()->move(5, 6); }, {{WM_MOVE, 5, 6}}},
      {"a hidden window is told at once",
       false,
       [](Listener& w) { w.MoveWindow(20, 30, 200, 100); },
       {{WM_MOVE, 20, 30}, {WM_SIZE, 200, 100}}},
      // Qt holds the event back until the widget shows: told then, once.
      {"a hidden window resized by Qt",
       false,
       [](Listener& w) { w.GetWidget()->resize(250, 120); },
       {},
       {{WM_SIZE, 250, 120}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    Listener w;
    ASSERT_TRUE(
        w.CreateEx(0, "QelWindow", "", WS_CHILD | (s.visible ? WS_VISIBLE : 0), RECT{10, 10, 110, 60}, &parent, 7));
    qeluitest::Pump();
    w.told.clear();
    s.change(w);
    qeluitest::Pump();
    EXPECT_EQ(w.told, s.told);
    // Showing it later tells nothing more.
    w.told.clear();
    w.ShowWindow(SW_SHOW);
    qeluitest::Pump();
    EXPECT_EQ(w.told, s.toldOnShow);
    w.DestroyWindow();
  }
}

// SetWindowPos: place and size each kept when its flag says so, the stack
// order among siblings, a top-level window above all others and back, and
// showing and hiding.
TEST_F(Geometry, SetWindowPosMovesSizesStacksAndShows) {
  Listener a, b;
  ASSERT_TRUE(a.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 110, 60}, &parent, 1));
  ASSERT_TRUE(b.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{50, 20, 150, 70}, &parent, 2));
  auto rect = [&](CWnd& w) {
    RECT r{};
    w.GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return std::vector<LONG>{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  struct Case {
    const char* what;
    int x, y, cx, cy;
    UINT flags;
    std::vector<LONG> now;  // left, top, width, height
  } cases[] = {
      {"both", 20, 30, 200, 100, SWP_NOZORDER, {20, 30, 200, 100}},
      {"place only", 5, 6, 1, 1, SWP_NOZORDER | SWP_NOSIZE, {5, 6, 200, 100}},
      {"size only", 90, 90, 120, 40, SWP_NOZORDER | SWP_NOMOVE, {5, 6, 120, 40}},
      {"neither", 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE, {5, 6, 120, 40}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetWindowPos(a.m_hWnd, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
    EXPECT_EQ(rect(a), c.now) << c.what;
  }
  // b was made last and lies on top; HWND_TOP lifts a, HWND_BOTTOM puts it back.
  auto onTop = [&] { return parent.GetWidget()->childAt(QPoint(60, 30)); };
  ASSERT_TRUE(SetWindowPos(b.m_hWnd, nullptr, 50, 20, 100, 50, SWP_NOZORDER));
  EXPECT_EQ(onTop(), b.GetWidget());
  SetWindowPos(a.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(onTop(), a.GetWidget());
  SetWindowPos(a.m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(onTop(), b.GetWidget());
  // Hidden and shown again.
  SetWindowPos(a.m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
  EXPECT_FALSE(a.IsWindowVisible());
  SetWindowPos(a.m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  EXPECT_TRUE(a.IsWindowVisible());
  // The top-level window above all others, still shown, and back.
  SetWindowPos(parent.m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(parent.GetWidget()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(GetWindowLongA(parent.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(parent.IsWindowVisible());
  SetWindowPos(parent.m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(parent.GetWidget()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(GetWindowLongA(parent.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(parent.GetWidget()->isVisible());
  a.DestroyWindow();
  b.DestroyWindow();
}

TEST_F(Geometry, PagesOfATabContainerFillItWhenItIsMoved) {
  // The container is made small and then moved to fill its parent, as a
  // project view lays out its controls; its pages follow.
  CDocument doc;
  COX3DTabViewContainer container;
  ASSERT_TRUE(container.Create(&parent, RECT{0, 0, 50, 40}, WS_CHILD | WS_VISIBLE, 5));
  CView* first = container.AddPage(RUNTIME_CLASS(PageView), &doc, "First");
  CView* second = container.AddPage(RUNTIME_CLASS(PageView), &doc, "Second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  qeluitest::Pump();
  container.MoveWindow(4, 4, 592, 392);
  qeluitest::Pump();
  const RECT page = container.PageRect();
  EXPECT_GT(page.right - page.left, 500);
  EXPECT_GT(page.bottom - page.top, 300);
  for (CView* v : {first, second}) {
    // The hidden page as well as the one in front.
    const QRect g = v->GetWidget()->geometry();
    EXPECT_EQ(g, QRect(page.left, page.top, page.right - page.left, page.bottom - page.top));
  }
  EXPECT_EQ(container.TabRow().GetWidget()->width(), 592 - 2 * 2);
}

TEST_F(Geometry, AViewOfAFrameHearsEachNewSizeOnce) {
  CFrameWnd frame;
  RECT r{0, 0, 300, 200};
  ASSERT_TRUE(frame.Create(nullptr, "Frame", WS_OVERLAPPEDWINDOW, &r));
  frame.ShowWindow(SW_SHOW);
  CDocument doc;
  SizedView view;
  ASSERT_TRUE(view.Create(&frame, &doc));
  frame.RecalcLayout();
  qeluitest::Pump();
  // On a real display the window manager grants a top-level window's size
  // when it likes (and may answer with a size of its own first): each size
  // the view takes is heard once, one after the other, and the last one
  // heard is the view's size.
  const bool offscreen = QGuiApplication::platformName() == "offscreen";
  for (QSize size : {QSize(420, 260), QSize(380, 300), QSize(380, 300)}) {
    view.sizes = 0;
    view.heard.clear();
    const QSize before = view.GetWidget()->size();
    frame.GetWidget()->resize(size);
    qeluitest::Pump();
    for (int i = 0; i < 600 && !offscreen && frame.GetWidget()->size() != size; ++i) {
      QThread::msleep(100);
      qeluitest::Pump();
    }
    const QSize after = view.GetWidget()->size();
    if (offscreen) {
      EXPECT_EQ(view.sizes, after == before ? 0 : 1) << size.width() << "x" << size.height();
    }
    if (after != before) {
      ASSERT_FALSE(view.heard.empty()) << size.width() << "x" << size.height();
      EXPECT_EQ(view.heard.back(), after);
    }
    QSize last = before;
    for (const QSize& heard : view.heard) {
      EXPECT_NE(heard, last) << "a size heard twice in a row: " << heard.width() << "x" << heard.height();
      last = heard;
    }
  }
  RECT client{};
  frame.GetClientRect(&client);
  EXPECT_EQ(view.GetWidget()->width(), client.right);
  frame.DestroyWindow();
}

}  // namespace

namespace {

// A program may end with windows still open: the window layer frees what it
// keeps for them when the UI thread ends (the sanitizer build's leak check
// at exit sees the records of these windows otherwise).
TEST(WindowsOpenAtTheEnd, AreLeftToTheEndOfTheProgram) {
  qeluitest::Init();
  static CWnd top;  // as a program's main window object, gone only at the very end
  ASSERT_TRUE(top.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr, 0));
  CWnd child;
  ASSERT_TRUE(child.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 50}, &top, 3));
  child.Detach();  // the child window stays with its parent
  qeluitest::Pump();
  EXPECT_TRUE(::IsWindow(top.m_hWnd));
  // Still open, but hidden: the later tests of this process put their own
  // windows at the screen's corner too, and a shown window left there would
  // take the pointer and clicks meant for them.
  top.ShowWindow(SW_HIDE);
  qeluitest::Pump();
  EXPECT_TRUE(::IsWindow(top.m_hWnd));
}

}  // namespace

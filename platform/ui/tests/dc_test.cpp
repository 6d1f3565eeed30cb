// Painting: a window's WM_PAINT draws through CPaintDC into what the
// window shows; memory contexts draw into bitmaps that BitBlt copies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "ui/afxwin.h"
#include "ui/testkit/uitest.h"

namespace {

class Painted : public CWnd {
 public:
  int paints = 0;
  void OnPaint() override {
    ++paints;
    CPaintDC dc(this);
    RECT all;
    GetClientRect(&all);
    dc.FillSolidRect(&all, RGB(255, 255, 255));
    dc.FillSolidRect(10, 10, 20, 20, RGB(255, 0, 0));
    CPen pen(PS_SOLID, 1, RGB(0, 0, 255));
    CGdiObject* old = dc.SelectObject(&pen);
    dc.MoveTo(0, 50);
    dc.LineTo(80, 50);
    dc.SelectObject(old);
    // An off-screen picture copied in.
    CDC mem;
    mem.CreateCompatibleDC(&dc);
    CBitmap bmp;
    bmp.CreateCompatibleBitmap(&dc, 8, 8);
    mem.SelectObject(&bmp);
    mem.FillSolidRect(0, 0, 8, 8, RGB(0, 255, 0));
    dc.BitBlt(60, 10, 8, 8, &mem, 0, 0, SRCCOPY);
  }
};

QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

TEST(Painting, WmPaintDrawsWhatTheWindowShows) {
  qeluitest::Init();
  Painted w;
  RECT r{0, 0, 100, 80};
  ASSERT_TRUE(w.CreateEx(0, "QelWindow", "paint", WS_POPUP, r, nullptr, 0));
  w.ShowWindow(SW_SHOW);
  QImage img = w.GetWidget()->grab().toImage();
  EXPECT_GE(w.paints, 1);
  EXPECT_EQ(At(img, 15, 15), 0xFF0000u);
  EXPECT_EQ(At(img, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(At(img, 40, 50), 0x0000FFu);
  EXPECT_EQ(At(img, 62, 12), 0x00FF00u);
  w.DestroyWindow();
}

constexpr UINT kPosted = WM_APP + 5;

// A painted window that counts the program's messages posted to it.
class PaintedHearing : public Painted {
 public:
  int posted = 0;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == kPosted) {
      ++posted;
      return 0;
    }
    return Painted::WindowProc(msg, wp, lp);
  }
};

// UpdateWindow on a window just shown returns with the window painted on
// the display, before any event loop has run: a program that goes on with
// slow work meanwhile shows a painted window, not an empty one. The
// program's posted messages wait for its loop, as UpdateWindow only paints.
TEST(Painting, UpdateWindowPutsAWindowJustShownOnTheDisplayPainted) {
  qeluitest::Init();
  PaintedHearing w;
  ASSERT_TRUE(w.CreateEx(0, "QelWindow", "update", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 80}, nullptr, 0));
  w.ShowWindow(SW_SHOW);
  ASSERT_TRUE(w.PostMessage(kPosted, 0, 0));
  w.UpdateWindow();
  QWindow* window = w.GetWidget()->windowHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isExposed());
  EXPECT_GE(w.paints, 1);
  EXPECT_EQ(w.posted, 0);
  // What the display holds of the window, not a fresh rendering of it.
  const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
  ASSERT_GE(shown.width(), 70);
  ASSERT_GE(shown.height(), 30);
  EXPECT_EQ(At(shown, 15, 15), 0xFF0000u);
  EXPECT_EQ(At(shown, 5, 5), 0xFFFFFFu);
  EXPECT_EQ(At(shown, 62, 12), 0x00FF00u);
  qeluitest::Pump();
  EXPECT_EQ(w.posted, 1);
  w.DestroyWindow();
}

TEST(Painting, MemoryContextTextExtentsAndPixels) {
  qeluitest::Init();
  CDC mem;
  mem.CreateCompatibleDC(nullptr);
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&mem, 40, 20));
  EXPECT_FALSE(CBitmap().CreateCompatibleBitmap(&mem, 0, 5));
  EXPECT_EQ(bmp.GetSize().cx, 40);
  mem.SelectObject(&bmp);
  mem.FillSolidRect(0, 0, 40, 20, RGB(1, 2, 3));
  EXPECT_EQ(mem.GetPixel(3, 3), RGB(1, 2, 3));
  EXPECT_EQ(mem.GetPixel(99, 3), 0xFFFFFFFFu);
  SIZE narrow = mem.GetTextExtent("i");
  SIZE wide = mem.GetTextExtent("WWWW");
  EXPECT_GT(wide.cx, narrow.cx);
  RECT calc{0, 0, 30, 0};
  EXPECT_GT(mem.DrawText("word word word word", &calc, DT_WORDBREAK | DT_CALCRECT), wide.cy);
}

// A font made without a face name is the program's own family at the
// height asked for (the text measures as that font's does).
TEST(Painting, AFontWithoutAFaceNameIsTheProgramsFamily) {
  qeluitest::Init();
  CDC mem;
  mem.CreateCompatibleDC(nullptr);
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&mem, 40, 20));
  mem.SelectObject(&bmp);
  CFont font;
  ASSERT_TRUE(font.CreateFont(-10, FW_NORMAL, FALSE, ""));
  mem.SelectObject(&font);
  const char* text = "00:00:00 (0) Wide text";
  QFont want = QApplication::font();
  want.setPixelSize(10);
  EXPECT_EQ(mem.GetTextExtent(text).cx, QFontMetrics(want).horizontalAdvance(QString::fromUtf8(text)));
}

TEST(Painting, EllipticRegionsHitTestAndFill) {
  qeluitest::Init();
  CRgn ellipse;
  ASSERT_TRUE(ellipse.CreateEllipticRgn(10, 20, 110, 60));  // 100 x 40, centre (60, 40)
  struct Case {
    int x, y;
    BOOL inside;
  };
  const Case cases[] = {{60, 40, TRUE},  {11, 40, TRUE},   {108, 40, TRUE}, {60, 21, TRUE},
                        {12, 22, FALSE}, {110, 40, FALSE}, {9, 40, FALSE},  {60, 60, FALSE}};
  for (const Case& c : cases) EXPECT_EQ(c.inside, ellipse.PtInRegion(c.x, c.y)) << c.x << "," << c.y;
  RECT box;
  EXPECT_EQ(COMPLEXREGION, ellipse.GetRgnBox(&box));
  EXPECT_EQ(10, box.left);
  EXPECT_EQ(60, box.bottom);
  CRgn empty;
  ASSERT_TRUE(empty.CreateEllipticRgn(5, 5, 5, 9));
  EXPECT_FALSE(empty.PtInRegion(5, 6));
  EXPECT_EQ(NULLREGION, empty.GetRgnBox(&box));
  CRgn none;
  EXPECT_FALSE(none.PtInRegion(0, 0));

  // A fill covers the ellipse and leaves the corners of its rectangle.
  CDC mem;
  mem.CreateCompatibleDC(nullptr);
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&mem, 120, 80));
  mem.SelectObject(&bmp);
  mem.FillSolidRect(0, 0, 120, 80, RGB(255, 255, 255));
  CBrush red(RGB(255, 0, 0));
  EXPECT_TRUE(mem.FillRgn(&ellipse, &red));
  EXPECT_EQ(RGB(255, 0, 0), mem.GetPixel(60, 40));
  EXPECT_EQ(RGB(255, 255, 255), mem.GetPixel(11, 21));
  EXPECT_FALSE(mem.FillRgn(&none, &red));
}

}  // namespace

namespace {

int g_paints = 0;
std::vector<std::pair<int, int>> g_commands;

LRESULT PlainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      ++g_paints;
      EndPaint(h, &ps);
      return 0;
    }
    case WM_COMMAND: g_commands.emplace_back(LOWORD(wp), HIWORD(wp)); return 0;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

// A window written against plain window procedures, as the console is:
// it is drawn and its child controls report to its procedure.
TEST(Painting, PlainWindowProcedureWindowsDrawAndHearTheirControls) {
  qeluitest::Init();
  g_paints = 0;
  g_commands.clear();
  WNDCLASSA c{};
  c.lpfnWndProc = PlainProc;
  c.lpszClassName = "PlainTestWindow";
  ASSERT_NE(RegisterClassA(&c), 0);
  HWND top = CreateWindowExA(0, "PlainTestWindow", "plain", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  HWND button = CreateWindowExA(0, "Button", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 60, 24, top,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(77)), nullptr, nullptr);
  ASSERT_NE(qelui::Widget(top), nullptr);
  ASSERT_NE(qelui::Widget(button), nullptr);
  ShowWindow(top, SW_SHOW);
  qelui::Widget(top)->grab();
  EXPECT_GE(g_paints, 1);
  QTest::mouseClick(qelui::Widget(button), Qt::LeftButton);
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0], (std::pair<int, int>{77, BN_CLICKED}));
  // A message-only window gets no picture.
  HWND hidden = CreateWindowExA(0, "PlainTestWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_EQ(qelui::Widget(hidden), nullptr);
  DestroyWindow(hidden);
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(button));
  // The class goes with its last window, so a later run in this process
  // registers it anew.
  EXPECT_TRUE(UnregisterClassA("PlainTestWindow", nullptr));
}

}  // namespace

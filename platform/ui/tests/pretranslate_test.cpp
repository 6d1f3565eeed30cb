// Mouse presses, double clicks, wheel turns and dropped files pass through
// PreTranslateMessage of the window they are for and of its parents before
// they act, as the framework's pump offers its messages; a window that takes
// one keeps it from the control.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QListWidget>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "ui/afxwin.h"
#include "ui/appext.h"
#include "ui/testkit/uitest.h"

namespace {

// A window that notes the input messages offered to it for its children and
// takes those of one kind when asked.
class Holder : public CWnd {
 public:
  // Copies of the fields, since the tests read them after the call that passed the MSG has
  // returned.
  struct Offer {
    UINT msg;
    HWND hwnd;
    WPARAM wp;
  };
  std::vector<Offer> offered;
  // The message to keep from the control; 0 takes nothing.
  UINT take = 0;
  BOOL PreTranslateMessage(MSG* msg) override {
    // The range runs from 0x0201 to 0x020A: button presses, releases, double clicks and the wheel,
    // but not WM_MOUSEMOVE at 0x0200. WM_DROPFILES lies outside it and is named separately.
    if ((msg->message >= WM_LBUTTONDOWN && msg->message <= WM_MOUSEWHEEL) || msg->message == WM_DROPFILES)
      offered.push_back({msg->message, msg->hwnd, msg->wParam});
    // The message is noted before this decision, so a taken one is counted too. TRUE ends its way
    // to the control.
    return take != 0 && msg->message == take;
  }
  int Count(UINT msg) const {
    int n = 0;
    for (const Offer& o : offered) n += o.msg == msg;
    return n;
  }
};

// The list hears the files dropped on it.
class DropList : public CWnd {
 public:
  std::vector<std::string> dropped;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_DROPFILES) {
      auto drop = reinterpret_cast<HDROP>(wp);
      char path[512];
      // The index 0xFFFFFFFF asks for the number of files instead of a path.
      for (UINT i = 0; i < DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0); ++i)
        if (DragQueryFile(drop, i, path, sizeof path)) dropped.push_back(path);
      // Releases the drop handle, so it must come after the last path has been copied out.
      DragFinish(drop);
      return 0;
    }
    return CWnd::WindowProc(msg, wp, lp);
  }
};

// Sets up a popup holding a list of three rows, with a file to drop on it. The helpers send Qt
// events straight to the list's widget, so no real pointer or drag is needed.
class InputOffers : public ::testing::Test {
 protected:
  void SetUp() override {
    qeluitest::Init();
    ASSERT_TRUE(holder.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    ASSERT_TRUE(
        list.CreateEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, RECT{10, 10, 210, 150}, &holder, 5));
    for (const char* row : {"one", "two", "three"}) list.SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row));
    // The process id in the name keeps test processes that run at the same time off each other's
    // file.
    file = std::filesystem::temp_directory_path() / ("qel-offer-" + std::to_string(getpid()) + ".txt");
    std::ofstream(file) << "x";
  }
  void TearDown() override {
    // The child goes before the parent that holds it.
    list.DestroyWindow();
    holder.DestroyWindow();
    std::filesystem::remove(file);
  }
  // A Qt scroll area receives its mouse, wheel and drop events on an inner viewport, found here by
  // the object name Qt gives it. Without one the list's own widget is used.
  QWidget* Port() {
    QWidget* w = list.GetWidget();
    auto* area = w ? w->findChild<QWidget*>("qt_scrollarea_viewport") : nullptr;
    return area ? area : w;
  }
  // visualItemRect answers in the viewport's coordinates, the ones events sent to Port() need.
  // Rows count from 0.
  QPoint RowPoint(int row) {
    auto* rows = qobject_cast<QListWidget*>(list.GetWidget());
    return rows ? rows->visualItemRect(rows->item(row)).center() : QPoint(5, 5);
  }
  // A delta of 120 is one notch of a usual wheel; a negative one turns it towards the user.
  void Wheel(int delta) {
    const QPoint at = RowPoint(0);
    QWheelEvent e(at, Port()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(Port(), &e);
  }
  // The enter event goes first, as in a real drag, where a widget accepts the drag before it gets
  // the drop. Both events point to data, which therefore has to outlive them. Returns whether the
  // drop was accepted.
  bool Drop() {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    const QPoint at = RowPoint(1);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Port(), &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Port(), &dropped);
    return dropped.isAccepted();
  }

  Holder holder;
  DropList list;
  std::filesystem::path file;
};

TEST_F(InputOffers, EachInputReachesTheParentOnceWithTheControlsHandle) {
  DragAcceptFiles(list.m_hWnd, TRUE);
  struct Case {
    const char* what;
    std::function<void()> act;
    UINT msg;
  } cases[] = {
      {"left click", [&] { QTest::mouseClick(Port(), Qt::LeftButton, {}, RowPoint(1)); }, WM_LBUTTONDOWN},
      {"right click", [&] { QTest::mouseClick(Port(), Qt::RightButton, {}, RowPoint(1)); }, WM_RBUTTONDOWN},
      {"double click", [&] { QTest::mouseDClick(Port(), Qt::LeftButton, {}, RowPoint(2)); }, WM_LBUTTONDBLCLK},
      {"wheel", [&] { Wheel(-120); }, WM_MOUSEWHEEL},
      {"drop", [&] { EXPECT_TRUE(Drop()); }, WM_DROPFILES},
  };
  // The notes are cleared for each case and only the case's own message is counted, so the release
  // after a press, which is noted too, does not disturb the count of 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    holder.offered.clear();
    c.act();
    qeluitest::Pump();
    EXPECT_EQ(holder.Count(c.msg), 1);
    for (const Holder::Offer& o : holder.offered) {
      if (o.msg == c.msg) {
        EXPECT_EQ(o.hwnd, list.m_hWnd);
      }
    }
    if (c.msg == WM_MOUSEWHEEL && holder.Count(c.msg) == 1) {
      // The high word is the turn as a signed 16-bit number: -120 is stored as 0xFF88 and would
      // read as 65416 without the cast to short.
      EXPECT_EQ(static_cast<short>(HIWORD(holder.offered.back().wp)), -120);
    }
  }
  ASSERT_EQ(list.dropped.size(), 1u) << "the drop went on to the list";
  EXPECT_EQ(list.dropped[0], file.string());
}

// The same click is made twice, first taken and then let through. That the second one chooses row
// 2 shows the spot was right, so the missing choice before came from the taking.
TEST_F(InputOffers, ATakenInputNeverReachesTheControl) {
  DragAcceptFiles(list.m_hWnd, TRUE);
  holder.take = WM_LBUTTONDOWN;
  QTest::mouseClick(Port(), Qt::LeftButton, {}, RowPoint(2));
  qeluitest::Pump();
  EXPECT_EQ(list.SendMessage(LB_GETCURSEL), LB_ERR) << "the press was taken: no row chosen";
  holder.take = 0;
  QTest::mouseClick(Port(), Qt::LeftButton, {}, RowPoint(2));
  qeluitest::Pump();
  EXPECT_EQ(list.SendMessage(LB_GETCURSEL), 2);
  holder.take = WM_DROPFILES;
  Drop();
  qeluitest::Pump();
  EXPECT_TRUE(list.dropped.empty()) << "the drop was taken";
}

}  // namespace

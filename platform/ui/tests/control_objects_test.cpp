// The framework objects behind windows: a control made by a template is
// reached through GetDlgItem and FromHandle as an object of its own class;
// dialog units convert with rounding; filters that read mouse events leave
// every other event alone; message boxes press the default button that the
// caller asked for and carry the application's title.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <typeinfo>

#include "ui/afxwin.h"
#include "ui/capture.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
900 DIALOGEX 0, 0, 240, 160
STYLE DS_SETFONT | WS_POPUP | WS_CAPTION
CAPTION "Objects"
FONT 8, "MS Shell Dlg"
BEGIN
    PUSHBUTTON      "Push", 10, 10, 10, 40, 14
    LTEXT           "Label", 11, 10, 30, 40, 8
    EDITTEXT        12, 10, 42, 40, 14
    COMBOBOX        13, 60, 10, 60, 60, CBS_DROPDOWNLIST | WS_TABSTOP
    LISTBOX         14, 60, 30, 60, 40
    CONTROL         "", 15, "msctls_updown32", 0, 130, 10, 10, 14
    CONTROL         "", 16, "msctls_trackbar32", 0, 130, 30, 80, 14
    CONTROL         "", 17, "msctls_progress32", 0, 130, 50, 80, 10
    SCROLLBAR       18, 130, 64, 80, 10
    CONTROL         "", 19, "SysListView32", LVS_REPORT, 10, 80, 100, 40
    CONTROL         "", 20, "SysTreeView32", 0, 120, 80, 100, 40
    CONTROL         "", 21, "SysTabControl32", 0, 10, 125, 100, 14
END
)rc";

class Host : public CDialog {
 public:
  Host() : CDialog(900) {}
};

struct Kind {
  int id;
  std::function<bool(CWnd*)> is;
  const char* cls;
};

template <class T>
std::function<bool(CWnd*)> Is() {
  return [](CWnd* w) { return dynamic_cast<T*>(w) != nullptr; };
}

TEST(ControlObjects, TemplateControlsAreObjectsOfTheirOwnClass) {
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  Host dlg;
  ASSERT_TRUE(dlg.Create(900));
  // clang-format off
  const Kind kinds[] = {
      {10, Is<CButton>(), "CButton"},         {11, Is<CStatic>(), "CStatic"},
      {12, Is<CEdit>(), "CEdit"},             {13, Is<CComboBox>(), "CComboBox"},
      {14, Is<CListBox>(), "CListBox"},       {15, Is<CSpinButtonCtrl>(), "CSpinButtonCtrl"},
      {16, Is<CSliderCtrl>(), "CSliderCtrl"}, {17, Is<CProgressCtrl>(), "CProgressCtrl"},
      {18, Is<CScrollBar>(), "CScrollBar"},   {19, Is<CListCtrl>(), "CListCtrl"},
      {20, Is<CTreeCtrl>(), "CTreeCtrl"},     {21, Is<CTabCtrl>(), "CTabCtrl"},
  };
  // clang-format on
  for (const Kind& k : kinds) {
    CWnd* item = dlg.GetDlgItem(k.id);
    ASSERT_NE(item, nullptr) << k.id;
    EXPECT_TRUE(k.is(item)) << k.id << " is a " << typeid(*item).name() << ", not a " << k.cls;
    EXPECT_EQ(CWnd::FromHandle(item->m_hWnd), item) << "one object per window";
  }
  // The object works as its class: a combo box fills and answers.
  auto* combo = dynamic_cast<CComboBox*>(dlg.GetDlgItem(13));
  ASSERT_NE(combo, nullptr);
  combo->AddString("one");
  combo->AddString("two");
  combo->SetCurSel(1);
  EXPECT_EQ(combo->GetCurSel(), 1);
  // The dialog itself stays a plain window, and the parent of a control is
  // the dialog's own object.
  EXPECT_EQ(dlg.GetDlgItem(12)->GetParent(), &dlg);
  // A control attached to an object of the program's class is that object.
  CComboBox mine;
  ASSERT_TRUE(mine.SubclassDlgItem(13, &dlg));
  EXPECT_EQ(dlg.GetDlgItem(13), &mine);
  mine.UnsubclassWindow();
  dlg.DestroyWindow();
}

TEST(ControlObjects, DialogUnitsRoundAsMulDivDoes) {
  qeluitest::Init();
  struct Row {
    int number, numerator, denominator, want;
  } rows[] = {
      {10, 7, 4, 18},  // 17.5 rounds up
      {10, 5, 4, 13},  // 12.5 rounds up
      {9, 7, 4, 16},   // 15.75
      {5, 6, 4, 8},    // 7.5
      {3, 5, 4, 4},    // 3.75
      {1, 5, 4, 1},    // 1.25 rounds down
      {-10, 7, 4, -18}, {10, -7, 4, -18}, {0, 7, 4, 0}, {7, 3, 0, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(qelui::MulDivRound(r.number, r.numerator, r.denominator), r.want)
        << r.number << "*" << r.numerator << "/" << r.denominator;
  // Every dialog unit lands on the nearest pixel of the base units.
  const int baseX = qelui::DluToPixelsX(4), baseY = qelui::DluToPixelsY(8);
  for (int dlu = 0; dlu <= 400; ++dlu) {
    EXPECT_EQ(qelui::DluToPixelsX(dlu), (dlu * baseX * 2 + 4) / 8) << dlu;
    EXPECT_EQ(qelui::DluToPixelsY(dlu), (dlu * baseY * 2 + 8) / 16) << dlu;
  }
  // A template control sits where its rounded dialog units put it.
  qeluitest::UseScript(kScript);
  Host dlg;
  ASSERT_TRUE(dlg.Create(900));
  QWidget* edit = dlg.GetDlgItem(12)->GetWidget();
  EXPECT_EQ(edit->geometry(),
            QRect(qelui::DluToPixelsX(10), qelui::DluToPixelsY(42), qelui::DluToPixelsX(40), qelui::DluToPixelsY(14)));
  dlg.DestroyWindow();
}

// Events that are not mouse events reach the filters that turn mouse events
// into messages (key presses, the wheel, hovering, focus); they must pass
// untouched and produce nothing.
class Pane : public CWnd {
 public:
  int mouseMessages = 0;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) ++mouseMessages;
    return CWnd::WindowProc(msg, wp, lp);
  }
};

class TreeHost : public CDialog {
 public:
  TreeHost() : CDialog(900) {}
  int drags = 0;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (static_cast<int>(hdr->code) == TVN_BEGINDRAG || static_cast<int>(hdr->code) == TVN_BEGINRDRAG) ++drags;
    return CDialog::OnNotify(wp, lp, result);
  }
};

std::vector<std::unique_ptr<QEvent>> OtherEvents(QWidget* w) {
  std::vector<std::unique_ptr<QEvent>> out;
  out.push_back(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
  out.push_back(std::make_unique<QWheelEvent>(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
  out.push_back(std::make_unique<QHoverEvent>(QEvent::HoverMove, QPointF(6, 6), QPointF(6, 6), QPointF(5, 5)));
  out.push_back(std::make_unique<QFocusEvent>(QEvent::FocusIn));
  out.push_back(std::make_unique<QEvent>(QEvent::Enter));
  return out;
}

TEST(ControlObjects, MouseFiltersPassEveryOtherEventUntouched) {
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  TreeHost dlg;
  ASSERT_TRUE(dlg.Create(900));
  dlg.ShowWindow(SW_SHOW);
  // The capture holder's filter.
  Pane pane;
  ASSERT_TRUE(pane.CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 80, 80}, &dlg, 50));
  pane.SetCapture();
  for (auto& e : OtherEvents(pane.GetWidget())) QCoreApplication::sendEvent(pane.GetWidget(), e.get());
  EXPECT_EQ(pane.mouseMessages, 0);
  QTest::mousePress(pane.GetWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  QTest::mouseRelease(pane.GetWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_GE(pane.mouseMessages, 2) << "real clicks still arrive";
  ReleaseCapture();
  // The tree view's drag filter, between a press and a move.
  auto* tree = dynamic_cast<CTreeCtrl*>(dlg.GetDlgItem(20));
  ASSERT_NE(tree, nullptr);
  tree->InsertItem("root");
  auto* view = static_cast<QTreeWidget*>(tree->GetWidget());
  QWidget* vp = view->viewport();
  QPoint at = view->visualItemRect(view->topLevelItem(0)).center();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at);
  for (auto& e : OtherEvents(vp)) QCoreApplication::sendEvent(vp, e.get());
  EXPECT_EQ(dlg.drags, 0);
  QTest::mouseMove(vp, at + QPoint(30, 0));
  EXPECT_EQ(dlg.drags, 1) << "the drag is still recognised";
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, at + QPoint(30, 0));
  pane.DestroyWindow();
  dlg.DestroyWindow();
}

// A real message box, answered by the key a user presses.
struct Shown {
  QString title;
  int answer = 0;
};

Shown AskWithKey(UINT flags, Qt::Key key) {
  Shown s;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    s.title = box->windowTitle();
    QTest::keyClick(box, key);
    if (box->isVisible()) box->done(0);
  });
  s.answer = AfxMessageBox("Erase the disc?", flags);
  return s;
}

TEST(ControlObjects, MessageBoxEnterPressesTheRequestedDefaultButton) {
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  qelui::InstallDialogMessageBox();
  struct Row {
    UINT flags;
    int enter;
  } rows[] = {
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
  };
  for (const Row& r : rows) {
    Shown s = AskWithKey(r.flags, Qt::Key_Return);
    EXPECT_EQ(s.answer, r.enter) << std::hex << r.flags;
  }
  qeluitest::Init();  // the recording handler again
}

TEST(ControlObjects, MessageBoxShowsTheAnswersAProgramQuestionNamesAndItsDoNotAskBox) {
  // The user sees the buttons the question's text names, ticks "Do not ask
  // again" where the box has one, and clicks an answer.
  qeluitest::Init();
  qeluitest::UseScript(kScript);
  qelui::InstallDialogMessageBox();
  struct Row {
    UINT flags;
    std::vector<std::string> buttons;
    bool checkBox;
    const char* click;
    bool tick;
    int answer;
  } rows[] = {
      {0xC0000024u, {"Yes", "Ignore", "Retry", "Cancel"}, true, "Ignore", true, IDIGNORE | int(0x80000000u)},
      {0xC0000024u, {"Yes", "Ignore", "Retry", "Cancel"}, true, "Retry", false, IDRETRY},
      {0xC0000023u, {"Yes", "Abort", "Retry", "Cancel"}, true, "Abort", true, IDABORT | int(0x80000000u)},
      {0x80000023u, {"Yes", "No", "Cancel"}, true, "Yes", true, IDYES | int(0x80000000u)},
      {MB_YESNO | MB_ICONQUESTION, {"Yes", "No"}, false, "No", false, IDNO},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.flags);
    std::vector<std::string> buttons;
    bool checkBox = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      QAbstractButton* target = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        buttons.push_back(b->text().remove('&').toStdString());
        if (buttons.back() == r.click) target = b;
      }
      checkBox = box->checkBox() != nullptr && box->checkBox()->isVisible();
      if (checkBox && r.tick) QTest::mouseClick(box->checkBox(), Qt::LeftButton, {}, QPoint(4, 4));
      if (target) QTest::mouseClick(target, Qt::LeftButton);
      if (box->isVisible()) box->done(0);
    });
    const int answer = AfxMessageBox("D:\\a.txt lies on another drive.", r.flags);
    std::sort(buttons.begin(), buttons.end());
    std::vector<std::string> expected = r.buttons;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(buttons, expected);
    EXPECT_EQ(checkBox, r.checkBox);
    EXPECT_EQ(answer, r.answer);
  }
  qeluitest::Init();
}

TEST(ControlObjects, MessageBoxTitleIsTheApplicationsTitle) {
  qeluitest::Init();
  qelui::InstallDialogMessageBox();
  // No application object and a module without a title: the program's name.
  qeluitest::UseScript(kScript);
  EXPECT_EQ(AskWithKey(MB_OK, Qt::Key_Return).title.toStdString(), program_invocation_short_name);
  // The module's title.
  qeluitest::UseScript(std::string(kScript) + "STRINGTABLE\nBEGIN\n    57344 \"Disc Mastering\"\nEND\n");
  EXPECT_EQ(AskWithKey(MB_OK, Qt::Key_Return).title.toStdString(), "Disc Mastering");
  {
    // The application's own name comes first.
    CWinApp app("Spinvault");
    EXPECT_EQ(AskWithKey(MB_OK, Qt::Key_Return).title.toStdString(), "Spinvault");
  }
  qeluitest::Init();
}

}  // namespace

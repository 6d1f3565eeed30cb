/*
 * Plays mouse and key events from Qt Test on the widgets behind a dialog's controls, and reports a
 * missing control or row by throwing std::runtime_error, which fails the test. Init comes first:
 * it brings up the application and installs the message-box handler. The handler appends to a
 * locked list that TakeMessageBoxes empties. UseScript or UseProgramModule then makes a module
 * current, from which the test's dialogs are made. After that the input helpers look a control up
 * by id, or take its handle, and send events in the coordinates of the widget that receives them.
 */
#include "ui/testkit/uitest.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPixmap>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QHeaderView>
#include <QTreeWidget>
#include <QWidget>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "qeltest/ready.h"
#include "ui/testkit/input.h"

namespace qeluitest {
namespace {
// Guards g_boxes, which the message-box handler fills and TakeMessageBoxes empties.
std::mutex g_lock;
std::vector<std::string> g_boxes;

// Never returns null, so callers can hand the widget straight to QTest.
QWidget* W(CWnd* dialog, int id) {
  HWND h = Item(dialog, id);
  QWidget* w = qelui::Widget(h);
  if (!w) throw std::runtime_error("no control " + std::to_string(id));
  return w;
}

// Where a user clicks a control: on the box of a check box or radio button,
// in the middle of anything else.
QPoint ClickPoint(QWidget* w) {
  // Qt ignores a click on a check box or radio button to the right of its text, so the middle of a
  // wide one may do nothing. The point is 8 pixels in, or half the width of a narrow one: a width
  // of 10 gives 5.
  if (w->inherits("QCheckBox") || w->inherits("QRadioButton"))
    return QPoint(std::min(8, w->width() / 2), w->height() / 2);
  return w->rect().center();
}
}  // namespace

void Init() {
  // The final 0 keeps a platform already set in the environment. Qt reads the variable when its
  // application object is built, so it is set before EnsureApp.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qelui::EnsureApp();
  SetMessageBoxHandler([](HWND, const std::string& text, const std::string&, UINT type) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_boxes.push_back(text);
    return win32::MessageBoxDefaultAnswer(type);
  });
}

HINSTANCE UseScript(const std::string& script) {
  char dir[] = "/tmp/qeluitest-XXXXXX";
  // mkdtemp writes the folder's real name over the X's, so `dir` has to be a writable array.
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
  std::string path = std::string(dir) + "/test1033.rc";
  // The unnamed stream closes at the end of this statement, so the whole script is on disk before
  // the loader reads it.
  std::ofstream(path) << script;
  std::string err;
  HINSTANCE h = qelui::RcLoadModule(path, &err);
  // The module is held in memory; its file and folder are not needed now.
  std::error_code ec;
  // Runs before the check of `h`, so a script that does not load leaves no folder behind either.
  // With `ec` given, a failed removal does not throw.
  std::filesystem::remove_all(dir, ec);
  if (!h) throw std::runtime_error(err);
  qelui::RcSetCurrentModule(h);
  return h;
}

HINSTANCE UseProgramModule() {
  std::string err;
  HINSTANCE h = qelui::RcLoadModule(std::string(QEL_OUT_DIR_FOR_TESTKIT) + "/rkw1033.rc", &err);
  if (!h) throw std::runtime_error(err);
  qelui::RcSetCurrentModule(h);
  return h;
}

std::vector<std::string> TakeMessageBoxes() {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<std::string> out;
  // Takes and clears the list in one step under the lock, so no box is lost or returned twice.
  out.swap(g_boxes);
  return out;
}

HWND Item(CWnd* dialog, int id) { return GetDlgItem(dialog->m_hWnd, id); }

void Click(CWnd* dialog, int id) {
  QWidget* w = W(dialog, id);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, ClickPoint(w));
}

void DoubleClick(CWnd* dialog, int id) {
  QWidget* w = W(dialog, id);
  QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, ClickPoint(w));
}

void Type(CWnd* dialog, int id, const std::string& text) {
  QWidget* w = W(dialog, id);
  // With the old text selected, the first typed character replaces it. Empty text types nothing,
  // so the Delete key has to remove the selection instead.
  QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
  if (text.empty()) QTest::keyClick(w, Qt::Key_Delete);
  else QTest::keyClicks(w, QString::fromStdString(text));
}

void Key(CWnd* dialog, int id, UINT vk) {
  W(dialog, id);  // throws when the dialog has no such control
  KeyClick(Item(dialog, id), vk);
}

void ClickSpin(CWnd* dialog, int id, bool up) {
  QWidget* w = W(dialog, id);
  // The arrows are child buttons told apart by their object names, "up" and "down".
  auto* b = w->findChild<QToolButton*>(up ? QStringLiteral("up") : QStringLiteral("down"));
  if (!b) throw std::runtime_error("not an up-down control");
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

void ChooseCombo(CWnd* dialog, int id, int index) {
  auto* c = qobject_cast<QComboBox*>(W(dialog, id));
  if (!c) throw std::runtime_error("not a combo box");
  int cur = c->currentIndex();
  // A box with no selection reports -1. Home moves to the first entry, so that the loops below
  // count from a real one: for index 2, Home gives 0 and two Downs give 1 and 2.
  if (cur < 0) {
    QTest::keyClick(c, Qt::Key_Home);
    cur = c->currentIndex();
  }
  while (cur < index) {
    QTest::keyClick(c, Qt::Key_Down);
    // A key that moves nothing ends the loop, which would otherwise never finish: asking for index
    // 5 in a box of three entries stops at 2, without an exception.
    if (c->currentIndex() == cur) break;
    cur = c->currentIndex();
  }
  while (cur > index) {
    QTest::keyClick(c, Qt::Key_Up);
    if (c->currentIndex() == cur) break;
    cur = c->currentIndex();
  }
}

void ClickListRow(CWnd* dialog, int id, int row) {
  auto* l = qobject_cast<QListWidget*>(W(dialog, id));
  if (!l) throw std::runtime_error("not a list box");
  // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and not
  // to the list itself. Nothing scrolls here, unlike in TickListRow: the row must already be in
  // view.
  QRect r = l->visualItemRect(l->item(row));
  QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void TickListRow(CWnd* dialog, int id, int row) {
  auto* l = qobject_cast<QListWidget*>(W(dialog, id));
  if (!l || !l->item(row)) throw std::runtime_error("no such list box row");
  l->scrollToItem(l->item(row));
  // A page just brought to the front is shown and laid out by the event
  // loop: the click waits until the row stands on the screen, as a user's
  // would (else it lands beside the row and the space bar ticks another).
  qeltest::WaitUntil([&] {
    // Without this the layout being waited for would not go on between two looks.
    Pump();
    const QRect at = l->visualItemRect(l->item(row));
    return l->isVisible() && at.isValid() && l->viewport()->rect().contains(at.center());
  });
  QRect r = l->visualItemRect(l->item(row));
  QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  // The click has made the row current, and the space bar acts on the current row. Keys go to the
  // list, mouse events to its viewport.
  QTest::keyClick(l, Qt::Key_Space);
}

void ClickListViewRow(CWnd* dialog, int id, int row, bool twice) {
  auto* t = qobject_cast<QTreeWidget*>(W(dialog, id));
  if (!t || !t->topLevelItem(row)) throw std::runtime_error("no such list view row");
  t->scrollToItem(t->topLevelItem(row));
  QRect r = t->visualItemRect(t->topLevelItem(row));
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  // The single click above is sent in this case too, so the row gets it before the double click.
  if (twice) QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

void TickListViewRow(HWND list, int row) {
  auto* t = qobject_cast<QTreeWidget*>(qelui::Widget(list));
  if (!t || !t->topLevelItem(row)) throw std::runtime_error("no such list view row");
  t->scrollToItem(t->topLevelItem(row));
  // The click lands in the first column, the one with the check box.
  QRect r = t->visualItemRect(t->topLevelItem(row));
  // A row's rectangle spans all its columns, so its own centre may lie in a later one. Only its
  // height is used; the x comes from column 0: at position 0 and 120 wide it is 60.
  QPoint at(t->columnViewportPosition(0) + t->columnWidth(0) / 2, r.center().y());
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::keyClick(t, Qt::Key_Space);
}

void ClickListViewHeader(HWND list, int column) {
  auto* t = qobject_cast<QTreeWidget*>(qelui::Widget(list));
  if (!t || column < 0 || column >= t->columnCount()) throw std::runtime_error("no such list view column");
  QHeaderView* h = t->header();
  // The section's position already allows for sideways scrolling. A column that starts at 100 and
  // is 60 wide is clicked at 130.
  QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void ClickTab(CPropertySheet* sheet, int index) {
  QWidget* w = sheet->GetWidget();
  auto* tabs = w ? w->findChild<QWidget*>(QStringLiteral("sheetTabs")) : nullptr;
  RECT r{};
  if (!tabs || !qelui::SheetTabRect(sheet, index, &r)) throw std::runtime_error("no such tab");
  QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // The drawn row, or the tab control laid over it.
  QWidget* target = w->childAt(at);
  if (!target) target = tabs;
  // `at` is in the sheet's coordinates, while QTest expects those of the widget it clicks.
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(w, at));
}

// Returns as soon as no event is pending, and after about 50 ms at the latest, so events that keep
// posting new ones cannot hold the test.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

void Snap(CWnd* wnd, const std::string& name) {
  const char* dir = std::getenv("QEL_UI_SNAPSHOT_DIR");
  QWidget* w = wnd ? wnd->GetWidget() : nullptr;
  if (!dir || !*dir || !w) return;
  std::filesystem::create_directories(dir);
  for (int scale : {1, 2}) {
    // A window of 300 x 200 gives 600 x 400 pixels at scale 2. The pixel ratio lets render draw in
    // the window's own coordinates, so text is drawn at the finer resolution and not enlarged.
    QPixmap pm(w->size() * scale);
    pm.setDevicePixelRatio(scale);
    // A new pixmap has undefined contents, which would show wherever the window paints nothing.
    pm.fill(Qt::white);
    w->render(&pm);
    pm.save(QString::fromStdString(std::string(dir) + "/" + name + "@" + std::to_string(scale) + "x.png"));
  }
}

std::vector<std::string> MenuAccessKeyFaults(HMENU menu) {
  std::vector<std::string> faults;
  // Belongs to this call alone: the recursion for a pop-up starts with an empty map, so the same
  // key may be used again in another pop-up.
  std::map<char, std::string> taken;
  const int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) continue;
    char buffer[256] = {0};
    GetMenuStringA(menu, static_cast<UINT>(i), buffer, sizeof buffer, MF_BYPOSITION);
    const std::string text = buffer;
    // The text before a tab is the item's; after it its shortcut.
    const std::string label = text.substr(0, text.find('\t'));
    char key = 0;
    // Stops one short of the end, so a final "&" marks nothing. A "&&" is stepped over as a pair:
    // "R&&D &x" yields 'x'.
    for (size_t at = 0; at + 1 < label.size(); ++at) {
      if (label[at] != '&') continue;
      if (label[at + 1] == '&') {
        ++at;
        continue;
      }
      // tolower is undefined for negative values, which bytes above 127 can be as plain char.
      key = static_cast<char>(std::tolower(static_cast<unsigned char>(label[at + 1])));
      break;
    }
    if (key == 0) {
      faults.push_back("\"" + label + "\" has no access key");
    } else if (auto [it, fresh] = taken.emplace(key, label); !fresh) {
      // The map keeps the first entry that took the key, so a third one with it is also reported
      // against the first.
      faults.push_back("\"" + it->second + "\" and \"" + label + "\" share the key " + std::string(1, key));
    }
    if (state & MF_POPUP)
      for (const std::string& f : MenuAccessKeyFaults(GetSubMenu(menu, i))) faults.push_back(label + ": " + f);
  }
  return faults;
}

}  // namespace qeluitest

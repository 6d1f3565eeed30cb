/*
 * Reads what the widgets behind window handles show, and sends them clicks, keys and drops. The
 * readers cast the handle's widget to the Qt class they need; on another kind of window they
 * throw, except LabelText, which returns no value. WatchProgress and AnswerFileDialogNoting work
 * through a returned shared pointer: the caller must hold it while the watched action runs, since
 * letting go of it ends the watching or answering.
 */
#include "ui/testkit/views_driver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QTabBar>
#include <QTest>
#include <stdexcept>

#include "ui/gdi.h"
#include "ui/imagelist.h"
#include "ui/testkit/picture_of.h"
#include "ui/wnd.h"

namespace qeluitest {
namespace {

// Searches depth first with `path` as both position and result. An index is popped only when
// neither the row nor the rows below it match, so on success the path stays complete: {0, 1} for
// the second child of the first row.
bool FindBelow(HWND w, std::vector<int>& path, const std::function<bool(const std::vector<int>&)>& match) {
  const int rows = RowCount(w, path);
  for (int i = 0; i < rows; ++i) {
    path.push_back(i);
    if (match(path) || FindBelow(w, path, match)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

std::vector<int> FindRow(HWND w, const std::function<bool(const std::vector<int>&)>& match) {
  std::vector<int> path;
  return FindBelow(w, path, match) ? path : std::vector<int>{};
}

void ClickMiddle(HWND w) { MouseClick(w, Middle(w)); }

Picture CurrentRowIcon(HWND w, int size) {
  auto* view = qobject_cast<QAbstractItemView*>(qelui::Widget(w));
  if (!view || !view->model()) throw std::runtime_error("not a list or tree window");
  // The current cell may be in any column, but the picture is read from the first.
  const QModelIndex current = view->currentIndex().siblingAtColumn(0);
  if (!current.isValid()) return Picture{};
  const QIcon icon = current.data(Qt::DecorationRole).value<QIcon>();
  return PictureOf(icon.pixmap(size, size, QIcon::Selected).toImage());
}

bool DropText(HWND w, POINT at, const std::string& text) {
  QWidget* window = qelui::Widget(w);
  if (!window) throw std::runtime_error("no such window");
  QWidget* target = window->childAt(at.x, at.y);
  if (!target) target = window;
  QPoint local = target->mapFrom(window, QPoint(at.x, at.y));
  // The window that takes drops: the one under the point or an ancestor.
  while (target && !target->acceptDrops()) {
    // Translates the point before stepping up, because mapToParent belongs to the child: (3, 4) in
    // a child placed at (10, 5) becomes (13, 9) in its parent.
    local = target->mapToParent(local);
    target = target->parentWidget();
  }
  if (!target) return false;
  QMimeData data;
  data.setText(QString::fromStdString(text));
  // Enter, move and drop are sent in the order Qt delivers them, and a refusal ends the sequence.
  // sendEvent returns only when the event is handled, so `data` can live on the stack.
  QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDragMoveEvent move(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  if (!move.isAccepted()) return false;
  QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

void KeypadEnter(HWND w) {
  QWidget* window = qelui::Widget(w);
  if (!window) throw std::runtime_error("no such window");
  // Qt reports the number pad's key as Key_Enter and the main one as Key_Return, so code may treat
  // them differently.
  QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
}

HWND InPlaceEditor(HWND w) {
  // Each search goes on after the child found last, so hidden Edit children are passed over until
  // a visible one turns up.
  for (HWND c = ::FindWindowEx(w, nullptr, "Edit", nullptr); c != nullptr; c = ::FindWindowEx(w, c, "Edit", nullptr))
    if (::IsWindowVisible(c)) return c;
  return nullptr;
}

int LineHeight(HWND w) {
  QWidget* window = qelui::Widget(w);
  if (!window) throw std::runtime_error("no such window");
  return QFontMetrics(window->font()).height();
}

bool HasOwnCursor(HWND w) {
  QWidget* window = qelui::Widget(w);
  if (!window) throw std::runtime_error("no such window");
  // Qt sets this attribute in setCursor and clears it in unsetCursor.
  return window->testAttribute(Qt::WA_SetCursor);
}

bool KeyboardHolds(unsigned mods) {
  // Asks the platform for the present state; keyboardModifiers() would give the state as of the
  // last event handled.
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  // A key that is not asked for passes, so other held keys do no harm: kShift is satisfied by
  // Shift and Ctrl together, and 0 always is.
  return (!(mods & kShift) || (held & Qt::ShiftModifier)) && (!(mods & kControl) || (held & Qt::ControlModifier)) &&
         (!(mods & kAlt) || (held & Qt::AltModifier));
}

std::optional<std::string> LabelText(HWND w) {
  auto* label = qobject_cast<QLabel*>(qelui::Widget(w));
  if (!label) return std::nullopt;
  return label->text().toStdString();
}

std::shared_ptr<void> WatchProgress(HWND bar, std::function<void(int)> seen) {
  auto* progress = qobject_cast<QProgressBar*>(qelui::Widget(bar));
  if (!progress) throw std::runtime_error("not a progress bar");
  // Owned by the bar and context of the connection: deleting it, or the bar, ends the calls to
  // `seen`.
  auto* watch = new QObject(progress);
  QObject::connect(progress, &QProgressBar::valueChanged, watch, [seen = std::move(seen)](int p) { seen(p); });
  QPointer<QObject> guard(watch);
  // The shared pointer holds null but still runs its deleter. If the bar has gone first, it took
  // the watch with it and the guard is null, so nothing is deleted twice.
  return std::shared_ptr<void>(nullptr, [guard](void*) { delete guard.data(); });
}

std::shared_ptr<void> AnswerFileDialogNoting(const std::string& path, FileDialogSeen& seen) {
  // A modal dialog blocks the code that opened it, but its event loop still fires timers, so the
  // answer comes from there. `seen` is held by reference and must outlive the timer.
  auto timer = std::make_shared<QTimer>();
  timer->setInterval(20);
  QObject::connect(timer.get(), &QTimer::timeout, [path, &seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    // Read before `up` is set, so it is true only from the second look on, when the dialog has
    // outlasted its answer. Each answerer therefore needs a fresh FileDialogSeen: one with `up`
    // already set cancels at once.
    const bool again = seen.up;
    if (!seen.up) {
      seen.up = true;
      seen.title = dialog->windowTitle().toStdString();
      seen.folder = dialog->directory().absolutePath().toStdString();
      for (const QString& f : dialog->nameFilters()) seen.filters.push_back(f.toStdString());
    }
    if (path.empty() || again) {
      dialog->reject();
      return;
    }
    // selectFile leaves the name box alone while it has the focus.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name != nullptr) name->setText(QString::fromStdString(path));
    else dialog->selectFile(QString::fromStdString(path));
    // QFileDialog makes accept protected, but QDialog has it public. The call is virtual, so the
    // file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();  // Open, as the user presses it
  });
  timer->start();
  return timer;
}

Picture TabIcon(HWND tabs, int tab, int size) {
  auto* bar = qobject_cast<QTabBar*>(qelui::Widget(tabs));
  if (!bar) throw std::runtime_error("not a tab row");
  return PictureOf(bar->tabIcon(tab).pixmap(size, size).toImage());
}

Picture ImageListPicture(HIMAGELIST list, int index) { return PictureOf(qelui::ImageOf(list, index).toImage()); }

bool Headless() { return QGuiApplication::platformName() == "offscreen"; }

}  // namespace qeluitest

/*
 * Lets tests drive and inspect windows by handle while the work is done on the Qt widgets behind
 * them. Most functions turn the handle into a widget through WidgetOf, which throws on a bad
 * handle, then read its state or send it simulated input, and hand back plain Windows types.
 * Project windows are reached from either side: SubOf climbs from a child to its frame, AreaOf
 * searches down from the main window. Canvas stands apart, pairing a pixmap with a painter and a
 * device context for drawing tests.
 */
#include "ui/testkit/frame_driver.h"

#include <QApplication>
#include <QCursor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <stdexcept>

#include "ui/clipboard.h"
#include "ui/dc.h"
#include "ui/gdi.h"
#include "ui/imagelist.h"
#include "ui/scrollview.h"
#include "ui/testkit/picture_of.h"
#include "ui/testkit/uitest.h"
#include "ui/wnd.h"

namespace qeluitest {
namespace {

// Throwing makes a wrong handle fail the test at once. Showing and ShowingWithin look up `w`
// without it, so for them a window already gone simply does not show.
QWidget* WidgetOf(HWND w) {
  QWidget* widget = qelui::Widget(w);
  if (!widget) throw std::runtime_error("no such window");
  return widget;
}

// A RECT's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself: left 10 and width 5 must give 15, not 14. Every empty rectangle becomes all zeros, so
// its position is lost.
RECT R(const QRect& r) {
  if (r.isEmpty()) return RECT{0, 0, 0, 0};
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Null when the window's direct parent is not a project window's frame; callers have to check for
// it.
QMdiSubWindow* SubOf(HWND child) { return qobject_cast<QMdiSubWindow*>(WidgetOf(child)->parentWidget()); }

QMdiArea* AreaOf(HWND frame) {
  QMdiArea* area = WidgetOf(frame)->findChild<QMdiArea*>();
  if (!area) throw std::runtime_error("not a frame with project windows");
  return area;
}

// The handle belongs to the widget inside the frame, not to the frame, so it matches what SubOf
// takes.
HWND HandleOfSub(QMdiSubWindow* sub) { return sub && sub->widget() ? qelui::FromWidget(sub->widget()) : nullptr; }

}  // namespace

void Wait(int ms) { QTest::qWait(ms); }

void RunLoopUntilQuit() {
  // The exit is queued because a call made before exec() would find no running loop to end.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

bool DisplayGaveKeyboard(HWND top) {
  QWidget* widget = WidgetOf(top);
  QWindow* focus = QGuiApplication::focusWindow();
  // A window not yet created has a null windowHandle(), so without the check on `focus` two nulls
  // would count as a match.
  return widget != nullptr && focus != nullptr && focus == widget->window()->windowHandle();
}

HWND FocusWithin(HWND top) {
  // focusWidget() remembers the focus even while the window is inactive. It may be an inner widget
  // without a handle, so the search climbs to the nearest parent that has one.
  for (QWidget* w = WidgetOf(top)->focusWidget(); w; w = w->parentWidget())
    if (HWND h = qelui::FromWidget(w)) return h;
  return nullptr;
}

std::vector<MenuEntry> PopupEntries() {
  std::vector<MenuEntry> out;
  // With a submenu open, the active pop-up is the submenu, so its entries are the ones returned.
  // Texts come as they were set, with any & marks for shortcut letters.
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
    for (QAction* a : menu->actions())
      if (!a->isSeparator())
        out.push_back(MenuEntry{a->text().toStdString(), a->isEnabled(), a->isChecked(), a->menu() != nullptr});
  return out;
}

namespace {
QTabBar* TabBarIn(HWND w) { return WidgetOf(w)->findChild<QTabBar*>(); }
}  // namespace

int TabBarCount(HWND w) {
  QTabBar* bar = TabBarIn(w);
  return bar ? bar->count() : -1;
}

void ClickTabBarTab(HWND w, int index) {
  QTabBar* bar = TabBarIn(w);
  if (!bar || index < 0 || index >= bar->count()) throw std::runtime_error("no such tab");
  // The click goes through the bar's own mouse handling, as a user's would, so its usual signals
  // follow.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

std::vector<StatusPane> StatusPanes(HWND bar) {
  std::vector<StatusPane> out;
  for (QLabel* l : WidgetOf(bar)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    StatusPane p;
    p.text = l->text().toStdString();
    p.rect = R(l->geometry());
    // The label's room inside its frame and indent (a label with a frame
    // indents its text by half an "x" unless told otherwise).
    const int indent = l->indent() >= 0      ? l->indent()
                       : l->frameWidth() > 0 ? l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2
                                             : 0;
    // With a contents width of 100, a frame, no indent set, an "x" 7 wide and a margin of 1, the
    // room is 100 - 3 - 2 = 95. The text fits when textWidth is no more than this.
    p.room = l->contentsRect().width() - indent - 2 * l->margin();
    p.textWidth = l->fontMetrics().horizontalAdvance(l->text());
    // Any clipped part makes the two regions differ. An empty label is ruled out first, since two
    // empty regions would compare equal.
    p.whole = l->isVisible() && !l->rect().isEmpty() && l->visibleRegion() == QRegion(l->rect());
    out.push_back(p);
  }
  return out;
}

RECT ShownRect(HWND w) { return R(WidgetOf(w)->visibleRegion().boundingRect()); }

bool ShownWhole(HWND w) {
  QWidget* widget = WidgetOf(w);
  return widget->isVisible() && !widget->rect().isEmpty() && widget->visibleRegion() == QRegion(widget->rect());
}

bool Showing(HWND w) {
  QWidget* widget = qelui::Widget(w);
  return widget && widget->isVisible();
}

bool ShowingWithin(HWND w, HWND ancestor) {
  QWidget* widget = qelui::Widget(w);
  // isVisibleTo ignores whether the ancestor itself is shown, so this also works before the main
  // window appears.
  return widget && widget->isVisibleTo(WidgetOf(ancestor));
}

bool Exposed(HWND w) {
  QWidget* widget = WidgetOf(w)->window();
  // A widget can count as visible before the window system has put it on the screen; isExposed()
  // covers that second step.
  return widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
}

RECT FrameRect(HWND w) { return R(WidgetOf(w)->window()->frameGeometry()); }

RECT ScreenWorkArea(HWND w) {
  QScreen* screen = WidgetOf(w)->screen();
  return screen ? R(screen->availableGeometry()) : RECT{0, 0, 0, 0};
}

Picture GrabScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? PictureOf(screen->grabWindow(0).toImage()) : Picture();
}

bool SavePicturePart(const Picture& picture, const RECT& r, const std::string& path) {
  if (picture.Empty()) return false;
  QImage image(picture.width, picture.height, QImage::Format_ARGB32);
  // Copying row by row into an image with its own memory keeps each row right whatever its stride
  // in the QImage.
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(picture.pixels.begin() + static_cast<ptrdiff_t>(y) * picture.width, picture.width,
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  // No format is named, so Qt picks it from the path's suffix; PNG needs a name ending in .png. A
  // part {10, 20, 110, 70} is saved as 100 x 50 pixels.
  return image.copy(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)).save(QString::fromStdString(path));
}

RECT MdiChildRect(HWND child) {
  QMdiSubWindow* sub = SubOf(child);
  return sub ? R(sub->geometry()) : RECT{0, 0, 0, 0};
}

void DragFrameTo(HWND w, POINT frameCorner, SIZE size) {
  QWidget* top = WidgetOf(w)->window();
  // move() places the outer frame, while resize() sets the area inside it.
  top->move(frameCorner.x, frameCorner.y);
  top->resize(size.cx, size.cy);
}

SIZE MdiAreaSize(HWND frame, bool withBars) {
  QMdiArea* area = AreaOf(frame);
  // The viewport is what remains after the scroll bars have taken their room.
  const QSize s = withBars ? area->size() : area->viewport()->size();
  return SIZE{s.width(), s.height()};
}

std::vector<HWND> MdiChildrenBackToFront(HWND frame) {
  std::vector<HWND> out;
  // StackingOrder lists the topmost window last. A frame with nothing inside gives a null entry,
  // so the count still matches the frames.
  for (QMdiSubWindow* s : AreaOf(frame)->subWindowList(QMdiArea::StackingOrder)) out.push_back(HandleOfSub(s));
  return out;
}

HWND MdiActiveChild(HWND frame) { return HandleOfSub(AreaOf(frame)->activeSubWindow()); }

void ResizeMdiChild(HWND child, SIZE size) {
  if (QMdiSubWindow* sub = SubOf(child)) sub->resize(size.cx, size.cy);
}

void PlaceMdiChild(HWND child, const RECT& r) {
  if (QMdiSubWindow* sub = SubOf(child)) sub->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void ShowMdiChild(HWND child, int how) {
  QMdiSubWindow* sub = SubOf(child);
  if (!sub) return;
  switch (how) {
    case SW_MINIMIZE: sub->showMinimized(); break;
    case SW_MAXIMIZE: sub->showMaximized(); break;
    // Any value other than the two above restores the window.
    default: sub->showNormal(); break;
  }
}

bool MdiChildMinimized(HWND child) {
  QMdiSubWindow* sub = SubOf(child);
  return sub && sub->isMinimized();
}

int KeyToMdiArea(HWND frame, UINT vk) {
  struct Counter : QObject {
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++presses;
      // Returning false only counts the key and lets the area handle it as usual.
      return false;
    }
  } counter;
  // A letter or digit: its virtual-key code is the toolkit's key.
  if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) throw std::runtime_error("a letter or digit key only");
  QMdiArea* area = AreaOf(frame);
  area->installEventFilter(&counter);
  QTest::keyClick(area, static_cast<Qt::Key>(vk));
  // The filter lives on this stack frame, so it is taken off before the function returns.
  area->removeEventFilter(&counter);
  return counter.presses;
}

namespace {
QScrollBar* BarOf(HWND scrollView, bool vertical) {
  // Only a handle tied to a CScrollView object will do; anything else throws.
  auto* view = dynamic_cast<CScrollView*>(CWnd::FromHandlePermanent(scrollView));
  if (!view) throw std::runtime_error("not a scroll view");
  return vertical ? view->VerticalBar() : view->HorizontalBar();
}
}  // namespace

bool ScrollBarShown(HWND scrollView, bool vertical) {
  QScrollBar* bar = BarOf(scrollView, vertical);
  return bar && bar->isVisibleTo(WidgetOf(scrollView));
}

void ClickScrollBarToItsEnd(HWND scrollView, bool vertical) {
  QScrollBar* bar = BarOf(scrollView, vertical);
  if (!bar || !bar->isVisible()) return;
  // Takes the end arrow to be as long as the bar is thick and aims 2 pixels short of it. A
  // vertical bar 16 wide and 200 high is clicked at (8, 182).
  const QPoint near = bar->orientation() == Qt::Vertical ? QPoint(bar->width() / 2, bar->height() - bar->width() - 2)
                                                         : QPoint(bar->width() - bar->height() - 2, bar->height() / 2);
  // The limit of 100 clicks ends the loop even if the bar stops moving short of its maximum.
  for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, near);
    Pump();
  }
}

int DefaultTextWidth(const std::string& text) {
  return QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromStdString(text));
}

int TextHeight(HWND w) { return WidgetOf(w)->fontMetrics().height(); }

std::string ClipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    // The text is copied while the clipboard is open, because the block stays the clipboard's own;
    // it is unlocked here but not freed. The copy ends at the first null character.
    if (const auto* p = static_cast<const char*>(GlobalLock(h))) text = p;
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

void PutOnClipboard(const std::string& text) {
  if (!OpenClipboard(nullptr)) throw std::runtime_error("the clipboard does not open");
  EmptyClipboard();
  // One byte more than the text holds the closing null that readers of CF_TEXT rely on: "abc"
  // takes 4 bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  std::copy_n(text.c_str(), text.size() + 1, static_cast<char*>(GlobalLock(block)));
  GlobalUnlock(block);
  const bool put = SetClipboardData(CF_TEXT, block) != nullptr;
  // Closed before the result is checked, so the exception cannot leave the clipboard open.
  CloseClipboard();
  if (!put) throw std::runtime_error("the clipboard did not take the text");
}

std::string DrawnText(HWND w) {
  auto* label = qobject_cast<QLabel*>(WidgetOf(w));
  if (!label) throw std::runtime_error("not a label window");
  return label->text().toStdString();
}

// Members are destroyed in reverse order, so the painter goes before the pixmap it paints on. Keep
// this order.
struct Canvas::Impl {
  QPixmap pixmap;
  QPainter painter;
};

Canvas::Canvas(int width, int height) : m_impl(new Impl) {
  m_impl->pixmap = QPixmap(width, height);
  m_impl->pixmap.fill(Qt::white);
  m_impl->painter.begin(&m_impl->pixmap);
  // The device context draws through this painter, so it is of use only until End.
  m_dc = qelui::CreatePainterDC(&m_impl->painter);
}

Canvas::~Canvas() {
  End();
  delete m_impl;
}

void Canvas::End() {
  // The check lets End be called early by a test and again by the destructor.
  if (m_impl->painter.isActive()) m_impl->painter.end();
}

Picture Canvas::Read() const { return PictureOf(m_impl->pixmap.toImage()); }

int AddSolidImage(HIMAGELIST list, int cx, int cy, COLORREF colour) {
  QPixmap image(cx, cy);
  image.fill(QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
  return qelui::AddImage(list, image);
}

std::string TypeNameOfFile(const std::string& name) {
  // Matching by extension looks at the name alone, so the file need not exist.
  return QMimeDatabase()
      .mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension)
      .comment()
      .toStdString();
}

std::string TypeNameOfMime(const std::string& mime) {
  return QMimeDatabase().mimeTypeForName(QString::fromStdString(mime)).comment().toStdString();
}

bool ShowsCursor(HWND w, HCURSOR cursor) {
  const QCursor shown = WidgetOf(w)->cursor(), wanted = qelui::CursorOf(cursor);
  // Cursors are compared by what they look like, so two separate cursors with the same picture and
  // hot spot count as equal.
  return shown.hotSpot() == wanted.hotSpot() && shown.pixmap().toImage() == wanted.pixmap().toImage();
}

bool ChildUnder(HWND w, POINT at) { return WidgetOf(w)->childAt(at.x, at.y) != nullptr; }

std::vector<HWND> ShownChildWindows(HWND w) {
  std::vector<HWND> out;
  for (QWidget* c : WidgetOf(w)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    HWND h = qelui::FromWidget(c);
    // Dialogs owned by `w` are its children in Qt too, and isWindow() drops them; widgets without
    // a handle are skipped.
    if (h && !c->isWindow() && c->isVisible()) out.push_back(h);
  }
  return out;
}

std::vector<ColumnHeader> ShownColumnHeaders(HWND w) {
  std::vector<ColumnHeader> out;
  // Searches at every depth, so the headers of nested lists are found as well.
  for (QHeaderView* header : WidgetOf(w)->findChildren<QHeaderView*>()) {
    if (!header->isVisible() || header->orientation() != Qt::Horizontal) continue;
    // length() adds up the column widths. When it is larger than the viewport's width, the columns
    // do not all fit.
    out.push_back(ColumnHeader{header->count(), header->length(), header->viewport()->width()});
  }
  return out;
}

}  // namespace qeluitest

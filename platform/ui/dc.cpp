/*
 * Carries out GDI calls with Qt. Handles are numbers that lead to records in two maps, one for
 * device contexts and one for pens, brushes, fonts, bitmaps and regions, and a drawing call looks
 * its records up afresh. Widgets turn Qt paint events into WM_PAINT and lend their painter through
 * a thread-local variable, where BeginPaint picks it up. A memory context gets its own painter
 * with a selected bitmap, while a context from GetDC has none and serves for measuring. The
 * lookups return bare pointers after the lock is let go, so a record must not be deleted while
 * another call uses it.
 */
#include "ui/dc.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVariant>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>

#include "ui/capture.h"
#include "ui/dialog.h"
#include "ui/pictures.h"
#include "ui/rcscript.h"
#include "ui/wndimpl.h"

namespace {

// COLORREF holds red in its lowest byte, so 0x0000FF is red, the reverse of the usual RRGGBB
// order.
QColor Color(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
// A RECT leaves out its right and bottom edge, so left 10 and right 30 make a width of 20.
QRect Rect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

enum class Kind { Pen, Brush, Font, Bitmap, Region };

// The kind says which one of the other fields counts. The record does not free its bitmap by
// itself; CGdiObject::DeleteObject does that.
struct GdiObj {
  Kind kind;
  QPen pen;
  QBrush brush;
  QFont font;
  HBITMAP bitmap = nullptr;
  QPainterPath region;
};

// The pen, brush and font handles are kept just to be given back as the former object. Drawing
// uses the copies in qpen, qbrush and qfont, so deleting a selected pen does not change what is
// drawn. The painter is null in contexts that only measure or collect colours.
struct DcRec {
  QPainter* painter = nullptr;
  // Set for the painter that SelectObject opens on a bitmap; a painter lent by a widget or by a
  // caller belongs to its lender.
  bool ownsPainter = false;
  bool memory = false;
  HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, bitmap = nullptr;
  QPen qpen{QColor(Qt::black)};
  QBrush qbrush{QColor(Qt::white)};
  QFont qfont;
  COLORREF text = 0;
  bool textSet = false;  // SetTextColor was called
  COLORREF bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  QPoint pos;
  QPoint origin;  // viewport origin
  bool printer = false;
  // The size is used when no painter can tell it, and for printers.
  int dpiX = 96, dpiY = 96, width = 0, height = 0;
};

// Guards both maps and the counter, but not the contents of the records.
std::mutex g_lock;
std::map<uintptr_t, std::unique_ptr<GdiObj>> g_objects;
std::map<uintptr_t, std::unique_ptr<DcRec>> g_dcs;
// Objects and contexts draw from one counter, so their numbers do not clash: 0x40010, 0x40014 and
// so on. A number is not handed out again after a deletion, so a stale handle finds nothing
// instead of a newer record.
uintptr_t g_next = 0x40010;

thread_local QPainter* t_painter = nullptr;  // painter of the WM_PAINT being handled
// The window that t_painter draws on. BeginPaint compares it, so a handler that asks for a
// different window does not get this painter.
thread_local HWND t_painting = nullptr;

HGDIOBJ NewObject(std::unique_ptr<GdiObj> o) {
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  g_objects[h] = std::move(o);
  return reinterpret_cast<HGDIOBJ>(h);
}

// Null for an unknown or deleted handle, which the callers use as their failure test. The map
// holds unique_ptr, so the address stays the same while other objects come and go.
GdiObj* Obj(HGDIOBJ h) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_objects.find(reinterpret_cast<uintptr_t>(h));
  return it == g_objects.end() ? nullptr : it->second.get();
}

HDC NewDc(std::unique_ptr<DcRec> d) {
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  g_dcs[h] = std::move(d);
  return reinterpret_cast<HDC>(h);
}

DcRec* Dc(HDC h) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_dcs.find(reinterpret_cast<uintptr_t>(h));
  return it == g_dcs.end() ? nullptr : it->second.get();
}

// A fresh QPainter starts with its own defaults, so this must run whenever a context receives a
// painter and after a selection changes a tool.
void Apply(DcRec* d) {
  if (!d->painter) return;
  d->painter->setPen(d->qpen);
  d->painter->setBrush(d->qbrush);
  d->painter->setFont(d->qfont);
}

// Ends and deletes an owned painter; a borrowed one is merely forgotten.
void EndPainter(DcRec* d) {
  if (d->painter && d->ownsPainter) {
    d->painter->end();
    delete d->painter;
  }
  d->painter = nullptr;
  d->ownsPainter = false;
}

// A window class whose windows draw through their own WM_PAINT. Windows of
// a class that a program registered with its own procedure also hear the
// mouse (WM_LBUTTONDOWN and the others, in client coordinates); while a
// window holds the capture, the capture delivers them instead.
class PaintWidget : public QWidget {
 public:
  explicit PaintWidget(QWidget* parent, bool mouse = false) : QWidget(parent), mouse_(mouse) {
    // Without tracking, Qt reports moves only while a button is held down.
    if (mouse_) setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    HWND h = qelui::FromWidget(this);
    if (!h) return;
    QPainter p(this);
    // Paint events can nest when a handler makes another window paint at once, so the outer
    // painter and window are saved here and put back afterwards.
    QPainter* savedPainter = t_painter;
    HWND savedWindow = t_painting;
    // The painter lives on this stack frame, so a context that borrows it must not be used after
    // the message returns.
    t_painter = &p;
    t_painting = h;
    ::SendMessageA(h, WM_PAINT, 0, 0);
    t_painter = savedPainter;
    t_painting = savedWindow;
  }
  void mousePressEvent(QMouseEvent* e) override {
    Mouse(e, e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    Mouse(e, e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    Mouse(e, e->button() == Qt::RightButton ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK);
  }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, WM_MOUSEMOVE); }

 private:
  void Mouse(QMouseEvent* e, UINT msg) {
    HWND h = qelui::FromWidget(this);
    // An ignored event travels on to the parent widget. During a capture it is left to the
    // capture, or the window would hear the mouse twice.
    if (!mouse_ || !h || GetCapture()) {
      e->ignore();
      return;
    }
    UINT keys = 0;
    if (e->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
    // Each coordinate is cut to 16 bits, so that a negative x does not spill into the half of y: x
    // = -1 and y = 5 pack to 0x0005FFFF.
    QPoint p = e->position().toPoint();
    ::SendMessageA(h, msg, keys, MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
  }
  bool mouse_;
};

QWidget* CreatePaintWidget(qelui::WindowRec*, QWidget* parent) { return new PaintWidget(parent); }
QWidget* CreateMousePaintWidget(qelui::WindowRec*, QWidget* parent) { return new PaintWidget(parent, true); }

// Paint events of a control turned into its window's WM_PAINT.
class PaintThrough : public QObject {
 public:
  // The QObject parent owns the filter and deletes it along with itself.
  PaintThrough(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    // Qt allows painting on a widget only during its paint event; the filter runs inside that
    // event, so opening a painter here works.
    QPainter p(static_cast<QWidget*>(o));
    QPainter* savedPainter = t_painter;
    HWND savedWindow = t_painting;
    t_painter = &p;
    t_painting = h_;
    ::SendMessageA(h_, WM_PAINT, 0, 0);
    t_painter = savedPainter;
    t_painting = savedWindow;
    // True stops the event here, so the widget's own painting does not cover what the window has
    // drawn.
    return true;
  }

 private:
  HWND h_;
};

// A control's colours asked of its parent before each paint.
class ParentColors : public QObject {
 public:
  ParentColors(HWND h, UINT msg, QWidget* w) : QObject(w), h_(h), msg_(msg) {}
  // Sends msg_ to the parent with a scratch context in wParam and the control in lParam. The
  // parent sets colours on that context and answers with a brush, or with null to leave the
  // control alone; the outcome goes into the palette before the control paints.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || !::IsWindow(h_)) return false;
    auto* w = static_cast<QWidget*>(o);
    const HWND parent = ::GetParent(h_);
    if (!parent) return false;
    // The scratch context has no painter: the parent can set colours and measure text with it, but
    // drawing calls have no effect.
    auto d = std::make_unique<DcRec>();
    d->qfont = w->font();
    const HDC dc = NewDc(std::move(d));
    const auto answer = reinterpret_cast<HGDIOBJ>(
        ::SendMessageA(parent, msg_, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h_)));
    bool textSet = false, transparent = false;
    COLORREF text = 0;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      // Looked up again, because the handler may have released the context itself. The values are
      // copied out before the record is erased.
      auto it = g_dcs.find(reinterpret_cast<uintptr_t>(dc));
      if (it != g_dcs.end()) {
        textSet = it->second->textSet;
        text = it->second->text;
        transparent = it->second->bkMode == TRANSPARENT;
        g_dcs.erase(it);
      }
    }
    if (!answer && !applied_) return false;  // the control's own colours stand
    // The control's own look is saved each time the parent's colours are about to replace it, but
    // not while they are shown, since they would then be saved as its own.
    if (!applied_) {
      palette_ = w->palette();
      fill_ = w->autoFillBackground();
    }
    QPalette want = palette_;
    bool fill = fill_;
    if (answer) {
      if (textSet) want.setColor(QPalette::WindowText, Color(text));
      GdiObj* b = Obj(answer);
      // A transparent mode or an empty brush means that the background behind the control should
      // show, so no fill is switched on.
      if (b && b->kind == Kind::Brush && b->brush.style() != Qt::NoBrush && !transparent) {
        want.setColor(QPalette::Window, b->brush.color());
        fill = true;
      }
    }
    applied_ = answer != nullptr;
    // Setting a palette schedules another paint. Without the comparison each paint would cause the
    // next one.
    if (want != w->palette()) w->setPalette(want);
    if (fill != w->autoFillBackground()) w->setAutoFillBackground(fill);
    // False lets the control go on and paint itself with the palette chosen above.
    return false;
  }

 private:
  HWND h_;
  UINT msg_;
  bool applied_ = false;  // the parent's colours are shown
  QPalette palette_;      // the control's own colours meanwhile
  bool fill_ = false;
};

// Mouse events of a window turned into its window messages.
class MouseThrough : public QObject {
 public:
  MouseThrough(HWND h, QObject* parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject*, QEvent* e) override {
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove)
      return false;
    auto* me = static_cast<QMouseEvent*>(e);
    const bool right = me->button() == Qt::RightButton;
    UINT msg = 0;
    switch (type) {
      case QEvent::MouseMove: msg = WM_MOUSEMOVE; break;
      case QEvent::MouseButtonPress: msg = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN; break;
      case QEvent::MouseButtonRelease: msg = right ? WM_RBUTTONUP : WM_LBUTTONUP; break;
      default: msg = right ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK; break;
    }
    // A move event has no button of its own, so it skips this test. Presses, releases and double
    // clicks pass only for the left and right buttons.
    if (type != QEvent::MouseMove && me->button() != Qt::LeftButton && !right) return false;
    UINT keys = 0;
    if (me->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
    if (me->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
    if (me->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (me->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    const QPoint p = me->position().toPoint();
    ::SendMessageA(h_, msg, keys, MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
    // The widget still handles the event after the window has heard it.
    return false;
  }

 private:
  HWND h_;
};

}  // namespace

namespace qelui {
void AskParentForColors(QWidget* control, HWND hwnd, UINT msg) {
  // The filter is made a child of the control and is deleted with it.
  if (control) control->installEventFilter(new ParentColors(hwnd, msg, control));
}

void MouseThroughWindow(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  // The property marks a widget that already has the filter; a second one would send every message
  // twice.
  if (!w || w->property("qelMouseThrough").toBool()) return;
  w->setProperty("qelMouseThrough", true);
  w->installEventFilter(new MouseThrough(hwnd, w));
}

void RegisterPaintClasses() {
  for (const char* name : {"QelWindow", "AfxWnd"}) RegisterWindowClass(name, {CreatePaintWidget, DefaultClassProc});
}

bool RenderWindow(HWND hwnd, const std::string& pngPath) { return SaveSnapshot(hwnd, pngPath); }

void PaintThroughWindow(HWND hwnd) {
  QWidget* w = Widget(hwnd);
  // Guards against a second filter in the same way as MouseThroughWindow.
  if (!w || w->property("qelPaintThrough").toBool()) return;
  w->setProperty("qelPaintThrough", true);
  w->installEventFilter(new PaintThrough(hwnd, w));
  // Asks for a repaint, so that the window's own drawing appears without waiting for another
  // cause.
  w->update();
}

// The painter is only lent. It is null for an unknown handle and for a context that just measures.
QPainter* PainterOf(HDC dc) {
  DcRec* d = Dc(dc);
  return d ? d->painter : nullptr;
}

// PaintWidget is local to this source, so callers get a pointer to its creator. This one makes
// windows without mouse messages, the next one windows with them.
QWidget* (*PaintWidgetFactory())(WindowRec*, QWidget*) { return &CreatePaintWidget; }
QWidget* (*ProgramPaintWidgetFactory())(WindowRec*, QWidget*) { return &CreateMousePaintWidget; }
}  // namespace qelui

// Gets a painter only while the WM_PAINT of this same window is being handled. Otherwise the
// context still comes back, but drawing calls on it fail. Each call needs its EndPaint, which
// removes the record.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto d = std::make_unique<DcRec>();
  if (t_painting == hwnd) d->painter = t_painter;
  QWidget* w = qelui::Widget(hwnd);
  if (d->painter) {
    // The widget's font becomes the context's font, so that text is measured and drawn alike.
    d->qfont = w ? w->font() : QFont();
    Apply(d.get());
  }
  HDC h = NewDc(std::move(d));
  if (ps) {
    ps->hdc = h;
    ps->fErase = TRUE;
    // Reports the whole client area, whichever part Qt wants repainted.
    ps->rcPaint = RECT{0, 0, w ? w->width() : 0, w ? w->height() : 0};
  }
  return h;
}

// The context has no painter: it gives the widget's font and size, and drawing calls on it do
// nothing. A window without a widget gives null. ReleaseDC removes the record.
HDC GetDC(HWND hwnd) {
  QWidget* w = qelui::Widget(hwnd);
  if (!w) return nullptr;
  auto d = std::make_unique<DcRec>();
  d->qfont = w->font();
  d->width = w->width();
  d->height = w->height();
  return NewDc(std::move(d));
}

// Knows brushes only. Each is made on first request and kept, so later requests return the same
// handle; other numbers give null.
HGDIOBJ GetStockObject(int object) {
  static std::map<int, HGDIOBJ> stock;
  static std::mutex stockLock;
  // A lock of its own, because NewObject takes g_lock and a std::mutex must not be locked twice by
  // one thread.
  std::lock_guard<std::mutex> guard(stockLock);
  HGDIOBJ& slot = stock[object];
  if (slot) return slot;
  QBrush brush;
  switch (object) {
    case WHITE_BRUSH: brush = QBrush(Qt::white); break;
    case LTGRAY_BRUSH: brush = QBrush(QColor(192, 192, 192)); break;
    case GRAY_BRUSH: brush = QBrush(QColor(128, 128, 128)); break;
    case DKGRAY_BRUSH: brush = QBrush(QColor(64, 64, 64)); break;
    case BLACK_BRUSH: brush = QBrush(Qt::black); break;
    case NULL_BRUSH: brush = QBrush(Qt::NoBrush); break;
    default: return nullptr;
  }
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Brush;
  o->brush = brush;
  slot = NewObject(std::move(o));
  return slot;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  DcRec* d = Dc(dc);
  if (!d) return 0xFFFFFFFFu;
  const COLORREF old = d->text;
  d->text = color;
  // Lets ParentColors tell a black that was chosen from the 0 a context starts with.
  d->textSet = true;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  DcRec* d = Dc(dc);
  if (!d) return 0;
  const int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size) {
  DcRec* d = Dc(dc);
  if (!d || !size || (count > 0 && !text)) return FALSE;
  QFontMetrics fm(d->qfont);
  // The count is in bytes of UTF-8, not in characters, and a negative count is taken as 0.
  const QString s = QString::fromUtf8(text ? text : "", std::max(0, count));
  *size = SIZE{fm.horizontalAdvance(s), fm.height()};
  return TRUE;
}

// Answers 1 when the handle was known and 0 otherwise. A context from GetDC has no painter, so
// erasing the record is enough.
int ReleaseDC(HWND, HDC dc) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_dcs.erase(reinterpret_cast<uintptr_t>(dc)) > 0 ? 1 : 0;
}

// The painter belongs to the paint event and goes on running; only the record is removed.
BOOL EndPaint(HWND, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  std::lock_guard<std::mutex> lock(g_lock);
  return g_dcs.erase(reinterpret_cast<uintptr_t>(ps->hdc)) > 0;
}

// ---------------------------------------------------------------------------
// Objects

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  // The record is moved out under the lock, while the bitmap and the record itself are freed after
  // the lock is released.
  std::unique_ptr<GdiObj> gone;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_objects.find(reinterpret_cast<uintptr_t>(m_hObject));
    if (it != g_objects.end()) {
      gone = std::move(it->second);
      g_objects.erase(it);
    }
    // A bitmap still selected into a memory context leaves it first, so
    // that nothing draws into freed pixels.
    for (auto& [h, d] : g_dcs) {
      if (d->bitmap != m_hObject) continue;
      EndPainter(d.get());
      d->bitmap = nullptr;
    }
  }
  // Comes after the painters on this bitmap have ended, because a QPainter must not outlive the
  // pixmap it draws on.
  if (gone && gone->kind == Kind::Bitmap) qelui::DeleteBitmap(gone->bitmap);
  m_hObject = nullptr;
  return TRUE;
}

BOOL CPen::CreatePen(int style, int width, COLORREF color) {
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Pen;
  // GDI takes a width of 0 as one pixel, hence the lower bound. Styles other than PS_NULL, PS_DASH
  // and PS_DOT draw a solid line.
  o->pen = style == PS_NULL ? QPen(Qt::NoPen) : QPen(Color(color), std::max(width, 1));
  if (style == PS_DASH) o->pen.setStyle(Qt::DashLine);
  if (style == PS_DOT) o->pen.setStyle(Qt::DotLine);
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Brush;
  o->brush = QBrush(Color(color));
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

BOOL CRgn::CreateEllipticRgn(int l, int t, int r, int b) {
  // Drops the former region first, so one CRgn can be filled repeatedly.
  DeleteObject();
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Region;
  // An empty or reversed box still succeeds and gives a region that contains nothing.
  if (r > l && b > t) o->region.addEllipse(QRectF(l, t, r - l, b - t));
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

BOOL CRgn::CreateRectRgn(int l, int t, int r, int b) {
  DeleteObject();
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Region;
  if (r > l && b > t) o->region.addRect(QRectF(l, t, r - l, b - t));
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

// In a rectangle from 0 to 10, pixel 9 is tested at 9.5 and lies inside, while pixel 10 is tested
// at 10.5 and lies outside. This keeps the right and bottom edges excluded.
BOOL CRgn::PtInRegion(int x, int y) const {
  const GdiObj* o = Obj(m_hObject);
  if (o == nullptr || o->kind != Kind::Region) return FALSE;
  // A pixel belongs to the region when its centre does.
  return o->region.contains(QPointF(x + 0.5, y + 0.5)) ? TRUE : FALSE;
}

int CRgn::GetRgnBox(RECT* rect) const {
  const GdiObj* o = Obj(m_hObject);
  if (o == nullptr || o->kind != Kind::Region || o->region.isEmpty()) {
    if (rect) *rect = RECT{0, 0, 0, 0};
    return o == nullptr ? 0 : NULLREGION;
  }
  const QRect box = o->region.boundingRect().toAlignedRect();
  // QRect::right() is the last pixel inside, one less than the edge of a RECT. Left 2 and width 10
  // therefore give a right edge of 12, not 11.
  if (rect) *rect = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
  // A rectangle in a QPainterPath has five elements, one move and four lines; an ellipse is made
  // of curves and has more.
  return o->region.elementCount() == 5 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL CFont::CreatePointFont(int tenths, LPCTSTR face, CDC*) {
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Font;
  // No face name: the font mapper's choice, the program's own family.
  o->font = face && *face ? QFont(QString::fromUtf8(face)) : QApplication::font();
  // The size comes in tenths of a point, so 90 means 9 points.
  o->font.setPointSizeF(tenths / 10.0);
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

BOOL CFont::CreateFont(int height, int weight, BOOL italic, LPCTSTR face) {
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Font;
  // No face name: the font mapper's choice, the program's own family.
  o->font = face && *face ? QFont(QString::fromUtf8(face)) : QApplication::font();
  // The sign is dropped: -13 and 13 both give 13 pixels. With 0 the font keeps its default size.
  if (height != 0) o->font.setPixelSize(std::abs(height));
  // There are just two weights here: 700 and above is bold, and 600 comes out normal.
  o->font.setBold(weight >= FW_BOLD);
  o->font.setItalic(italic);
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

// Copies the font selected in the context and multiplies its point size: 10 points with a factor
// of 1.5 become 15. FW_DONTCARE keeps the weight. The former object of the target font is deleted
// only after the context has proved usable.
BOOL qelui::CreateScaledFont(CFont* font, CDC* dc, double factor, int weight) {
  DcRec* d = dc ? Dc(dc->m_hDC) : nullptr;
  if (!d || !font) return FALSE;
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Font;
  o->font = d->qfont;
  o->font.setPointSizeF(o->font.pointSizeF() * factor);
  if (weight != FW_DONTCARE) o->font.setBold(weight >= FW_BOLD);
  font->DeleteObject();
  font->m_hObject = NewObject(std::move(o));
  return TRUE;
}

BOOL CBitmap::LoadBitmap(UINT id) {
  HBITMAP b = qelui::LoadBitmapResource(static_cast<int>(id));
  if (!b) return FALSE;
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Bitmap;
  // The record takes the handle over, and DeleteObject frees it later.
  o->bitmap = b;
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int cx, int cy) {
  // Refuses empty sizes and sides above 16384 pixels before any memory is taken.
  if (cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384) return FALSE;
  QPixmap pm(cx, cy);
  // A new QPixmap has undefined contents until it is filled.
  pm.fill(Qt::black);
  auto o = std::make_unique<GdiObj>();
  o->kind = Kind::Bitmap;
  o->bitmap = qelui::BitmapFromPixmap(pm);
  m_hObject = NewObject(std::move(o));
  return TRUE;
}

HBITMAP CBitmap::Handle() const {
  GdiObj* o = Obj(m_hObject);
  return o ? o->bitmap : nullptr;
}

SIZE CBitmap::GetSize() const {
  QPixmap pm = qelui::PixmapOf(Handle());
  return SIZE{pm.width(), pm.height()};
}

// ---------------------------------------------------------------------------
// CDC

CDC::~CDC() {
  if (m_own) DeleteDC();
}

BOOL CDC::CreateCompatibleDC(CDC*) {
  auto d = std::make_unique<DcRec>();
  // This flag is what lets SelectObject accept a bitmap. Until one is selected there is no
  // painter, and drawing calls fail.
  d->memory = true;
  m_hDC = NewDc(std::move(d));
  m_own = true;
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  // Holds the record past the lock, so that the painter is ended after the lock is released.
  std::unique_ptr<DcRec> d;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_dcs.find(reinterpret_cast<uintptr_t>(m_hDC));
    if (it != g_dcs.end()) {
      d = std::move(it->second);
      g_dcs.erase(it);
    }
  }
  if (d) EndPainter(d.get());
  m_hDC = nullptr;
  m_own = false;
  return TRUE;
}

// Returns the former handle of the same kind, or null when there was none. A null or unknown
// object changes nothing.
HGDIOBJ CDC::SelectObject(HGDIOBJ object) {
  DcRec* d = Dc(m_hDC);
  GdiObj* o = Obj(object);
  if (!d || !o) return nullptr;
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case Kind::Pen:
      old = d->pen;
      d->pen = object;
      d->qpen = o->pen;
      break;
    case Kind::Brush:
      old = d->brush;
      d->brush = object;
      d->qbrush = o->brush;
      break;
    case Kind::Font:
      old = d->font;
      d->font = object;
      d->qfont = o->font;
      break;
    case Kind::Bitmap: {
      // A bitmap goes only into a memory context; a window context keeps the painter lent to it.
      if (!d->memory) return nullptr;
      old = d->bitmap;
      // The painter on the former bitmap must end before the context turns to the new one.
      EndPainter(d);
      d->bitmap = object;
      QPixmap* target = qelui::PixmapStorage(o->bitmap);
      if (target) {
        // The new painter has Qt's defaults until the Apply below gives it the context's pen,
        // brush and font.
        d->painter = new QPainter(target);
        d->ownsPainter = true;
      }
      break;
    }
    case Kind::Region: break;
  }
  Apply(d);
  return old;
}

namespace {
// Names the object that was selected before; owns nothing.
class PreviousObject : public CGdiObject {
 public:
  // The base destructor calls DeleteObject. Clearing the handle first keeps the object it names
  // alive.
  ~PreviousObject() override { m_hObject = nullptr; }
};
}  // namespace

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  // One per thread and overwritten by each call, so the returned pointer names the former object
  // only until the next selection on this thread.
  static thread_local PreviousObject previous;
  // The argument's handle is read before "previous" is overwritten, so handing the returned
  // pointer straight back restores the former object.
  previous.m_hObject = object ? SelectObject(object->m_hObject) : nullptr;
  return &previous;
}

COLORREF CDC::SetTextColor(COLORREF c) {
  DcRec* d = Dc(m_hDC);
  if (!d) return 0;
  COLORREF old = d->text;
  d->text = c;
  d->textSet = true;
  return old;
}

// Just recorded here. TextOut and DrawText fill behind the text with it while the mode is OPAQUE.
COLORREF CDC::SetBkColor(COLORREF c) {
  DcRec* d = Dc(m_hDC);
  if (!d) return 0;
  COLORREF old = d->bk;
  d->bk = c;
  return old;
}

int CDC::SetBkMode(int mode) {
  DcRec* d = Dc(m_hDC);
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

void CDC::FillSolidRect(const RECT* r, COLORREF c) {
  DcRec* d = Dc(m_hDC);
  if (d && d->painter && r) d->painter->fillRect(Rect(*r), Color(c));
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF c) {
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, c);
}

BOOL CDC::FillRect(const RECT* r, CBrush* brush) {
  DcRec* d = Dc(m_hDC);
  GdiObj* o = brush ? Obj(brush->m_hObject) : nullptr;
  if (!d || !d->painter || !r || !o) return FALSE;
  d->painter->fillRect(Rect(*r), o->brush);
  return TRUE;
}

BOOL CDC::Rectangle(int l, int t, int r, int b) {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->painter) return FALSE;
  // Qt draws a one-pixel outline one pixel past the given size, so the size is reduced by 1. For
  // 0, 0, 10, 10 the border lies on pixels 0 to 9 and the right and bottom edges stay excluded, as
  // in GDI.
  d->painter->drawRect(QRect(l, t, r - l - 1, b - t - 1));
  return TRUE;
}

BOOL CDC::Ellipse(int l, int t, int r, int b) {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->painter) return FALSE;
  d->painter->drawEllipse(QRect(l, t, r - l - 1, b - t - 1));
  return TRUE;
}

BOOL CDC::FillRgn(CRgn* region, CBrush* brush) {
  DcRec* d = Dc(m_hDC);
  GdiObj* r = region ? Obj(region->m_hObject) : nullptr;
  GdiObj* o = brush ? Obj(brush->m_hObject) : nullptr;
  if (!d || !d->painter || !r || !o || r->kind != Kind::Region) return FALSE;
  d->painter->fillPath(r->region, o->brush);
  return TRUE;
}

POINT CDC::MoveTo(int x, int y) {
  DcRec* d = Dc(m_hDC);
  if (!d) return POINT{0, 0};
  POINT old{d->pos.x(), d->pos.y()};
  // The position is kept in the record and not in the painter, so it can be set without one.
  d->pos = QPoint(x, y);
  return old;
}

BOOL CDC::LineTo(int x, int y) {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->painter) return FALSE;
  d->painter->drawLine(d->pos, QPoint(x, y));
  // The end point becomes the next start, so calls in a row draw a connected line. When there is
  // no painter the position stays as it was.
  d->pos = QPoint(x, y);
  return TRUE;
}

BOOL CDC::TextOut(int x, int y, LPCTSTR text) {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->painter) return FALSE;
  QString s = QString::fromUtf8(text ? text : "");
  QFontMetrics fm(d->qfont);
  if (d->bkMode == OPAQUE) d->painter->fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), Color(d->bk));
  // QPainter draws text in the pen colour, so the pen is borrowed for the text and the selected
  // pen is put back afterwards.
  d->painter->setPen(Color(d->text));
  // Qt wants the baseline while y is the top of the text: y = 20 with an ascent of 12 puts the
  // baseline at 32.
  d->painter->drawText(QPoint(x, y + fm.ascent()), s);
  d->painter->setPen(d->qpen);
  return TRUE;
}

int CDC::DrawText(LPCTSTR text, RECT* r, UINT format) {
  DcRec* d = Dc(m_hDC);
  if (!d || !r) return 0;
  QString s = QString::fromUtf8(text ? text : "");
  // A doubled ampersand is parked as a control character while the single prefix marks are
  // removed, then comes back as one: "A&&B &C" becomes "A&B C". Removing first would lose the
  // doubled ones too.
  if (!(format & DT_NOPREFIX)) s.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
  int flags = 0;
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  // Vertical placement counts only for single-line text, as in GDI; other text starts at the top.
  if (format & DT_SINGLELINE)
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  else flags |= Qt::AlignTop;
  if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  QFontMetrics fm(d->qfont);
  QRect box = Rect(*r);
  // Shortened before measuring, so that the bounds below fit the text that is really drawn.
  if (format & DT_END_ELLIPSIS) s = fm.elidedText(s, Qt::ElideRight, box.width());
  QRect bound = fm.boundingRect(box, flags, s);
  // Only measures: right and bottom of the rectangle are moved and nothing is drawn. It stands
  // before the painter test, so it also works on a context from GetDC.
  if (format & DT_CALCRECT) {
    r->right = r->left + bound.width();
    r->bottom = r->top + bound.height();
    return bound.height();
  }
  if (!d->painter) return 0;
  if (d->bkMode == OPAQUE) d->painter->fillRect(bound, Color(d->bk));
  d->painter->setPen(Color(d->text));
  d->painter->drawText(box, flags, s);
  d->painter->setPen(d->qpen);
  return bound.height();
}

SIZE CDC::GetTextExtent(LPCTSTR text) const {
  DcRec* d = Dc(m_hDC);
  // An unknown context is measured with Qt's default font instead of failing.
  QFontMetrics fm(d ? d->qfont : QFont());
  QString s = QString::fromUtf8(text ? text : "");
  return SIZE{fm.horizontalAdvance(s), fm.height()};
}

BOOL CDC::GetTextMetrics(TEXTMETRIC* metrics) const {
  DcRec* d = Dc(m_hDC);
  if (!d || !metrics) return FALSE;
  QFontMetrics fm(d->qfont);
  metrics->tmAscent = fm.ascent();
  metrics->tmDescent = fm.descent();
  metrics->tmHeight = fm.ascent() + fm.descent();
  // The part of the cell above the font's pixel size: a height of 16 and a size of 13 give 3. Qt
  // reports -1 for a font sized in points, which would give 17, so the next line resets that case
  // to 0.
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - d->qfont.pixelSize());
  if (d->qfont.pixelSize() <= 0) metrics->tmInternalLeading = 0;
  metrics->tmExternalLeading = std::max(0, fm.leading());
  metrics->tmAveCharWidth = fm.averageCharWidth();
  metrics->tmMaxCharWidth = fm.maxWidth();
  return TRUE;
}

BOOL CDC::BitBlt(int x, int y, int cx, int cy, CDC* source, int sx, int sy, DWORD) {
  DcRec* d = Dc(m_hDC);
  DcRec* s = source ? Dc(source->m_hDC) : nullptr;
  if (!d || !d->painter || !s || !s->bitmap) return FALSE;
  GdiObj* o = Obj(s->bitmap);
  QPixmap* pm = o ? qelui::PixmapStorage(o->bitmap) : nullptr;
  if (!pm) return FALSE;
  // The source painter must have finished its strokes before they are read.
  if (s->painter) {
    s->painter->end();
    delete s->painter;
    // The source context must stay usable after the copy, so a new painter is opened on the same
    // pixmap and given its tools again.
    s->painter = new QPainter(pm);
    Apply(s);
  }
  // Both rectangles have the same size, so the pixels are copied without scaling.
  d->painter->drawPixmap(QRect(x, y, cx, cy), *pm, QRect(sx, sy, cx, cy));
  return TRUE;
}

void CDC::Draw3dRect(const RECT* r, COLORREF tl, COLORREF br) {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->painter || !r) return;
  QRect q = Rect(*r);
  // The top and left strips stop one pixel short, which leaves the top right and bottom left
  // corners to the br colour. Since right() and bottom() are the last pixels inside, the frame
  // stays within the rectangle.
  d->painter->fillRect(QRect(q.left(), q.top(), q.width() - 1, 1), Color(tl));
  d->painter->fillRect(QRect(q.left(), q.top(), 1, q.height() - 1), Color(tl));
  d->painter->fillRect(QRect(q.right(), q.top(), 1, q.height()), Color(br));
  d->painter->fillRect(QRect(q.left(), q.bottom(), q.width(), 1), Color(br));
}

int CDC::ExcludeClipRect(int l, int t, int r, int b) {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->painter) return 0;
  // Without a clip there is no region to subtract from, so a square of 1,048,576 units from 0, 0
  // takes its place.
  QRegion region = d->painter->hasClipping() ? d->painter->clipRegion() : QRegion(QRect(0, 0, 1 << 20, 1 << 20));
  d->painter->setClipRegion(region.subtracted(QRegion(QRect(l, t, r - l, b - t))));
  return 2;  // a complex region
}

// Reads only from a memory context with a bitmap. Other contexts and points outside the bitmap
// give 0xFFFFFFFF, which is not a valid colour.
COLORREF CDC::GetPixel(int x, int y) const {
  DcRec* d = Dc(m_hDC);
  if (!d || !d->bitmap) return 0xFFFFFFFF;
  GdiObj* o = Obj(d->bitmap);
  QPixmap* pm = o ? qelui::PixmapStorage(o->bitmap) : nullptr;
  if (!pm || x < 0 || y < 0 || x >= pm->width() || y >= pm->height()) return 0xFFFFFFFF;
  if (d->painter) {
    // Ending the painter completes its strokes before the pixels are read; a new one takes its
    // place for later drawing.
    d->painter->end();
    delete d->painter;
    d->painter = new QPainter(pm);
    Apply(d);
    // A new painter starts at 0, 0, so the viewport origin has to be applied again.
    d->painter->translate(d->origin);
  }
  QRgb c = pm->toImage().pixel(x, y);
  return RGB(qRed(c), qGreen(c), qBlue(c));
}

// Must be made inside the window's WM_PAINT handler to receive a painter.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWndPaint(wnd ? wnd->m_hWnd : nullptr) { m_hDC = BeginPaint(m_hWndPaint, &m_ps); }

CClientDC::CClientDC(CWnd* wnd) : m_hWndClient(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(m_hWndClient); }

CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWndClient, m_hDC);
  // The base destructor runs next and must not find the released handle.
  m_hDC = nullptr;
}

CPaintDC::~CPaintDC() {
  EndPaint(m_hWndPaint, &m_ps);
  m_hDC = nullptr;
}

POINT CDC::SetViewportOrg(int x, int y) {
  DcRec* d = Dc(m_hDC);
  if (!d) return POINT{0, 0};
  POINT old{d->origin.x(), d->origin.y()};
  // translate() adds to the present shift, so only the difference is applied: going from origin 10
  // to 25 moves by 15.
  if (d->painter) d->painter->translate(x - d->origin.x(), y - d->origin.y());
  d->origin = QPoint(x, y);
  return old;
}

int CDC::GetClipBox(RECT* rect) const {
  DcRec* d = Dc(m_hDC);
  if (!rect) return 0;
  *rect = RECT{0, 0, 0, 0};
  if (!d) return 0;
  QRect box;
  if (d->painter && d->painter->device())
    box = QRect(0, 0, d->painter->device()->width(), d->painter->device()->height());
  else box = QRect(0, 0, d->width, d->height);
  // The painter's clip is in shifted coordinates, so it is moved back by the origin before it is
  // cut with the device's area.
  if (d->painter && d->painter->hasClipping())
    box &= d->painter->clipBoundingRect().toAlignedRect().translated(d->origin);
  // The answer is relative to the viewport origin: with an origin of 10, a device 100 wide reaches
  // from -10 to 90.
  box.translate(-d->origin);
  *rect = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
  return box.isEmpty() ? 1 : 2;  // NULLREGION, SIMPLEREGION
}

POINT CDC::GetViewportOrg() const {
  DcRec* d = Dc(m_hDC);
  return d ? POINT{d->origin.x(), d->origin.y()} : POINT{0, 0};
}

int CDC::GetDeviceCaps(int index) const {
  DcRec* d = Dc(m_hDC);
  if (!d) return 0;
  int w = d->width, h = d->height;
  // A printer context reports the size it was created with; others report the surface their
  // painter draws on, if they have one.
  if (!d->printer && d->painter && d->painter->device()) {
    w = d->painter->device()->width();
    h = d->painter->device()->height();
  }
  switch (index) {
    case LOGPIXELSX: return d->dpiX;
    case LOGPIXELSY: return d->dpiY;
    case HORZRES: return w;
    case VERTRES: return h;
    default: return 0;
  }
}

BOOL CDC::IsPrinting() const {
  DcRec* d = Dc(m_hDC);
  return d && d->printer;
}

// Takes the context over, and the destructor then deletes it. Refused while another context is
// held, so that one is not lost.
BOOL CDC::Attach(HDC dc) {
  if (m_hDC || !dc) return FALSE;
  m_hDC = dc;
  m_own = true;
  return TRUE;
}

// Gives the handle up without deleting it, so the caller must see to its release.
HDC CDC::Detach() {
  HDC h = m_hDC;
  m_hDC = nullptr;
  m_own = false;
  return h;
}

namespace qelui {
// The painter stays the caller's and must live as long as the context is used. Resolution and size
// are stored because GetDeviceCaps answers from them. No painter gives null.
HDC CreatePrinterDC(QPainter* painter, int dpiX, int dpiY, int width, int height) {
  if (!painter) return nullptr;
  auto d = std::make_unique<DcRec>();
  d->painter = painter;
  d->ownsPainter = false;
  d->printer = true;
  d->dpiX = dpiX;
  d->dpiY = dpiY;
  d->width = width;
  d->height = height;
  // Gives the painter the context's starting tools, a black pen and a white brush, in place of
  // what it had.
  Apply(d.get());
  return NewDc(std::move(d));
}

// Borrows the painter as CreatePrinterDC does, but the context does not count as a printer: it
// reports 96 dpi and takes its size from the painter's device.
HDC CreatePainterDC(QPainter* painter) {
  if (!painter) return nullptr;
  auto d = std::make_unique<DcRec>();
  d->painter = painter;
  d->ownsPainter = false;
  Apply(d.get());
  return NewDc(std::move(d));
}
}  // namespace qelui

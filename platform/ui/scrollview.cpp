// The scrolling view on two Qt scroll bars laid over its window's edges.
#include "ui/scrollview.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

IMPLEMENT_DYNAMIC(CScrollView, CView)

namespace {

// A turn of the wheel that no window inside the view took (a list or a box
// with a bar of its own scrolls itself; a plain window or a dialog's
// background passes it on to its parent) scrolls the view: up and down, or
// sideways when only that way scrolls.
class WheelToBars : public QObject {
 public:
  WheelToBars(QScrollBar* h, QScrollBar* v, QObject* parent) : QObject(parent), h_(h), v_(v) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Wheel) return false;
    QScrollBar* bar = Scrolls(v_) ? v_ : Scrolls(h_) ? h_ : nullptr;
    if (!bar) return false;
    QCoreApplication::sendEvent(bar, e);
    return true;
  }

 private:
  static bool Scrolls(const QScrollBar* bar) { return bar->isVisible() && bar->maximum() > bar->minimum(); }
  QScrollBar* h_;
  QScrollBar* v_;
};

// The room a view of `total` shows in a window of width x height once its
// bars (`ext` thick) take theirs: a bar takes room from the other
// direction, which may then need its own bar too.
struct Room {
  bool h = false, v = false;  // the bars needed
  int width = 0, height = 0;  // what is left for the view
};
Room RoomFor(SIZE total, int width, int height, int ext) {
  Room r;
  for (int pass = 0; pass < 2; ++pass) {
    r.h = total.cx > width - (r.v ? ext : 0);
    r.v = total.cy > height - (r.h ? ext : 0);
  }
  r.width = width - (r.v ? ext : 0);
  r.height = height - (r.h ? ext : 0);
  return r;
}

}  // namespace

CScrollView::CScrollView() = default;
CScrollView::~CScrollView() = default;

void CScrollView::SetScrollSizes(int mapMode, SIZE total, SIZE page, SIZE line) {
  m_mapMode = mapMode;
  m_total = {std::max(0, static_cast<int>(total.cx)), std::max(0, static_cast<int>(total.cy))};
  m_page = {page.cx > 0 ? page.cx : m_total.cx / 10, page.cy > 0 ? page.cy : m_total.cy / 10};
  m_line = {line.cx > 0 ? line.cx : m_page.cx / 10, line.cy > 0 ? line.cy : m_page.cy / 10};
  UpdateBars();
  ScrollToPosition(m_pos);
}

SIZE CScrollView::FillingSize(SIZE least, int cx, int cy) const {
  const int ext = m_v ? m_v->sizeHint().width() : QScrollBar(Qt::Vertical).sizeHint().width();
  const Room room = RoomFor(least, cx, cy, ext);
  return SIZE{std::max<LONG>(least.cx, room.width), std::max<LONG>(least.cy, room.height)};
}

void CScrollView::UpdateBars() {
  QWidget* w = GetWidget();
  if (!w) return;
  if (!m_h) {
    m_h = new QScrollBar(Qt::Horizontal, w);
    m_v = new QScrollBar(Qt::Vertical, w);
    QObject::connect(m_h, &QScrollBar::valueChanged, [this](int v) {
      if (v != m_pos.x) ScrollToPosition(POINT{v, m_pos.y});
    });
    QObject::connect(m_v, &QScrollBar::valueChanged, [this](int v) {
      if (v != m_pos.y) ScrollToPosition(POINT{m_pos.x, v});
    });
    w->installEventFilter(new WheelToBars(m_h, m_v, w));
  }
  const int ext = m_v->sizeHint().width();
  const int width = w->width(), height = w->height();
  const Room room = RoomFor(m_total, width, height, ext);
  const int clientW = room.width, clientH = room.height;
  m_h->setVisible(room.h);
  m_v->setVisible(room.v);
  m_h->setGeometry(0, height - ext, clientW, ext);
  m_v->setGeometry(width - ext, 0, ext, clientH);
  m_h->setRange(0, std::max(0, static_cast<int>(m_total.cx) - clientW));
  m_v->setRange(0, std::max(0, static_cast<int>(m_total.cy) - clientH));
  m_h->setPageStep(std::max(1, static_cast<int>(m_page.cx)));
  m_v->setPageStep(std::max(1, static_cast<int>(m_page.cy)));
  m_h->setSingleStep(std::max(1, static_cast<int>(m_line.cx)));
  m_v->setSingleStep(std::max(1, static_cast<int>(m_line.cy)));
  // The bars lie over the view's edges: child windows made after them stay
  // under them.
  m_h->raise();
  m_v->raise();
}

void CScrollView::ScrollToPosition(POINT pt) {
  int maxX = m_h ? m_h->maximum() : 0, maxY = m_v ? m_v->maximum() : 0;
  POINT now{std::clamp(static_cast<int>(pt.x), 0, maxX), std::clamp(static_cast<int>(pt.y), 0, maxY)};
  if (now.x == m_pos.x && now.y == m_pos.y) return;
  // The view's child windows scroll with what it draws.
  const QPoint by(m_pos.x - now.x, m_pos.y - now.y);
  if (QWidget* w = GetWidget()) {
    for (QObject* o : w->children()) {
      auto* child = qobject_cast<QWidget*>(o);
      if (child && child != m_h && child != m_v && !child->isWindow()) child->move(child->pos() + by);
    }
  }
  m_pos = now;
  if (m_h) m_h->setValue(m_pos.x);
  if (m_v) m_v->setValue(m_pos.y);
  Invalidate();
}

void CScrollView::OnPrepareDC(CDC* dc) {
  // The printed page starts at the view's top, whatever is scrolled.
  if (dc && !dc->IsPrinting()) dc->SetViewportOrg(-m_pos.x, -m_pos.y);
}

LRESULT CScrollView::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) {
    UpdateBars();
    ScrollToPosition(m_pos);
  }
  return CView::WindowProc(msg, wp, lp);
}

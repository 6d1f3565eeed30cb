// Multiple-document frames on QMdiArea.
#include "ui/mdi.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>
#include <algorithm>

IMPLEMENT_DYNCREATE(CMDIFrameWnd, CFrameWnd)
IMPLEMENT_DYNCREATE(CMDIChildWnd, CFrameWnd)

namespace {

QMdiSubWindow* SubOf(const CWnd* child) {
  QWidget* w = child ? child->GetWidget() : nullptr;
  return w ? qobject_cast<QMdiSubWindow*>(w->parentWidget()) : nullptr;
}

CMDIChildWnd* ChildOf(QMdiSubWindow* sub) {
  if (!sub || !sub->widget()) return nullptr;
  HWND h = qelui::FromWidget(sub->widget());
  return h ? dynamic_cast<CMDIChildWnd*>(CWnd::FromHandlePermanent(h)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMDIFrameWnd

void CMDIFrameWnd::MakeClient() {
  if (m_area) return;
  QWidget* client = ClientWidget();
  if (!client) return;
  m_area = new QMdiArea(client);
  m_area->setGeometry(0, 0, client->width(), client->height());
  m_area->show();
  HWND self = m_hWnd;
  auto last = std::make_shared<QPointer<QMdiSubWindow>>();
  QObject::connect(m_area, &QMdiArea::subWindowActivated, [self, last](QMdiSubWindow* now) {
    if (!::IsWindow(self)) return;
    QMdiSubWindow* before = last->data();
    if (before == now) return;
    *last = now;
    CMDIChildWnd* lost = ChildOf(before);
    CMDIChildWnd* gained = ChildOf(now);
    WPARAM wp = reinterpret_cast<WPARAM>(lost ? lost->m_hWnd : nullptr);
    LPARAM lp = reinterpret_cast<LPARAM>(gained ? gained->m_hWnd : nullptr);
    if (lost) lost->SendMessage(WM_MDIACTIVATE, wp, lp);
    if (gained) gained->SendMessage(WM_MDIACTIVATE, wp, lp);
  });
}

BOOL CMDIFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
  if (!CFrameWnd::LoadFrame(resourceId, style, parent)) return FALSE;
  MakeClient();
  return TRUE;
}

BOOL CMDIFrameWnd::Create(LPCTSTR cls, LPCTSTR title, DWORD style, const RECT* rect, CWnd* parent, LPCTSTR menu) {
  if (!CFrameWnd::Create(cls, title, style, rect, parent, menu)) return FALSE;
  MakeClient();
  return TRUE;
}

std::vector<CMDIChildWnd*> CMDIFrameWnd::Children() const {
  std::vector<CMDIChildWnd*> out;
  if (!m_area) return out;
  for (QMdiSubWindow* s : m_area->subWindowList(QMdiArea::CreationOrder))
    if (CMDIChildWnd* c = ChildOf(s)) out.push_back(c);
  return out;
}

CMDIChildWnd* CMDIFrameWnd::MDIGetActive(BOOL* maximized) const {
  QMdiSubWindow* s = m_area ? m_area->currentSubWindow() : nullptr;
  if (maximized) *maximized = s && s->isMaximized();
  return ChildOf(s);
}

void CMDIFrameWnd::MDIActivate(CWnd* child) {
  QMdiSubWindow* s = SubOf(child);
  if (!s || !m_area) return;
  m_area->setActiveSubWindow(s);
  // The keyboard goes with the activation, also while another window (a
  // dialog just closing) has it: when the frame gets the keyboard back it
  // gives it to this child, not to the one that had it before.
  if (s->widget() && !s->isAncestorOf(QApplication::focusWidget()) && !s->isAncestorOf(s->window()->focusWidget()))
    s->widget()->setFocus(Qt::OtherFocusReason);
}

void CMDIFrameWnd::SetClientBackground(HBITMAP pattern, COLORREF fill) {
  if (!m_area) return;
  const QPixmap tile = pattern ? qelui::PixmapOf(pattern) : QPixmap();
  if (!tile.isNull()) m_area->setBackground(QBrush(tile));
  else m_area->setBackground(QBrush(qelui::ColorOf(fill)));
}

void CMDIFrameWnd::ActivateFront() {
  if (!m_area || m_area->currentSubWindow()) return;
  const auto stack = m_area->subWindowList(QMdiArea::StackingOrder);
  if (!stack.isEmpty()) m_area->setActiveSubWindow(stack.back());
}

void CMDIFrameWnd::MDINext() {
  if (m_area) m_area->activateNextSubWindow();
}

void CMDIFrameWnd::MDICascade() {
  if (!m_area) return;
  std::vector<QMdiSubWindow*> subs;
  for (CMDIChildWnd* c : Children())
    if (QMdiSubWindow* s = SubOf(c)) subs.push_back(s);
  if (subs.empty()) return;
  QMdiSubWindow* active = m_area->currentSubWindow();
  // Each window a title bar below and right of the one before, all of one
  // size that leaves the last one inside the client; a window is never
  // made smaller than a usable size (the steps start again at the top left
  // when the client is too small for all of them).
  const int step = std::max(20,
                            subs.front()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, subs.front()) + 4);
  const int minW = 320, minH = 240;
  const QSize room = m_area->viewport() ? m_area->viewport()->size() : m_area->size();
  const int n = static_cast<int>(subs.size());
  int fit = n;
  while (fit > 1 && (room.width() - (fit - 1) * step < minW || room.height() - (fit - 1) * step < minH)) --fit;
  const int w = std::max(std::min(minW, room.width()), room.width() - (fit - 1) * step);
  const int h = std::max(std::min(minH, room.height()), room.height() - (fit - 1) * step);
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* s = subs[static_cast<size_t>(i)];
    if (s->isMinimized() || s->isMaximized()) s->showNormal();
    const int k = i % fit;
    s->setGeometry(k * step, k * step, w, h);
    s->raise();
  }
  if (active) m_area->setActiveSubWindow(active);
}

void CMDIFrameWnd::MDITile() {
  if (m_area) m_area->tileSubWindows();
}

void CMDIFrameWnd::MDIMaximize(CWnd* child) {
  if (QMdiSubWindow* s = SubOf(child)) s->showMaximized();
}

CFrameWnd* CMDIFrameWnd::GetActiveFrame() {
  CMDIChildWnd* c = MDIGetActive();
  return c ? static_cast<CFrameWnd*>(c) : this;
}

BOOL CMDIFrameWnd::OnCommand(WPARAM wp, LPARAM lp) {
  // The active child (its view, then its document) sees the command first.
  if (CMDIChildWnd* c = MDIGetActive(); c && c->OnCommand(wp, lp)) return TRUE;
  return CFrameWnd::OnCommand(wp, lp);
}

BOOL CMDIFrameWnd::OnUpdateCmdUI(CCmdUI* ui) {
  if (CMDIChildWnd* c = MDIGetActive(); c && c->OnUpdateCmdUI(ui)) return TRUE;
  return CFrameWnd::OnUpdateCmdUI(ui);
}

// ---------------------------------------------------------------------------
// CMDIChildWnd

CMDIChildWnd::~CMDIChildWnd() {
  if (m_hWnd) MDIDestroy();
}

bool CMDIChildWnd::Place(CMDIFrameWnd* frame) {
  QWidget* w = GetWidget();
  if (!frame || !frame->m_area || !w) return false;
  m_frame = frame;
  QMdiSubWindow* sub = frame->m_area->addSubWindow(w);
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  CString title;
  GetWindowText(title);
  sub->setWindowTitle(QString::fromUtf8(static_cast<LPCTSTR>(title)));
  w->show();
  sub->show();
  frame->m_area->setActiveSubWindow(sub);
  return true;
}

BOOL CMDIChildWnd::Create(LPCTSTR cls, LPCTSTR title, DWORD style, const RECT* rect, CMDIFrameWnd* parent) {
  if (!parent || !parent->MDIClient()) return FALSE;
  if (!CFrameWnd::Create(cls, title, style & ~static_cast<DWORD>(WS_CHILD), rect, parent)) return FALSE;
  if (!Place(parent)) {
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

BOOL CMDIChildWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
  auto* frame = dynamic_cast<CMDIFrameWnd*>(parent);
  if (!frame || !frame->MDIClient()) return FALSE;
  if (!CFrameWnd::LoadFrame(resourceId, style & ~static_cast<DWORD>(WS_CHILD), parent)) return FALSE;
  if (!Place(frame)) {
    DestroyWindow();
    return FALSE;
  }
  return TRUE;
}

void CMDIChildWnd::MDIActivate() {
  if (m_frame) m_frame->MDIActivate(this);
}

void CMDIChildWnd::MDIDestroy() {
  QPointer<QMdiSubWindow> sub = SubOf(this);
  DestroyWindow();
  if (sub) delete sub.data();
  if (m_frame && ::IsWindow(m_frame->m_hWnd)) m_frame->ActivateFront();
}

void CMDIChildWnd::MDIMaximize() {
  if (QMdiSubWindow* s = SubOf(this)) s->showMaximized();
}

void CMDIChildWnd::MDIRestore() {
  if (QMdiSubWindow* s = SubOf(this)) s->showNormal();
}

LRESULT CMDIChildWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r = CFrameWnd::WindowProc(msg, wp, lp);
  // The title shows on the child's own window inside the main frame.
  if (msg == WM_SETTEXT)
    if (QMdiSubWindow* s = SubOf(this)) s->setWindowTitle(QString::fromUtf8(lp ? reinterpret_cast<LPCSTR>(lp) : ""));
  return r;
}

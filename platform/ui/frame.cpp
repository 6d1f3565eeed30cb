/*
 * Implements frame windows with their menus and layout, and the documents and views that live in
 * them. A change of size travels from the widget as WM_SIZE to LayoutFrame, which docks the bars
 * and gives the views what is left. Menu handles are turned into Qt menus; a pop-up is refreshed
 * through WM_INITMENUPOPUP as it opens, and a chosen entry comes back as WM_COMMAND. CFrameWnd
 * offers a command to the active view, then to its document, then to its base class. Documents and
 * views point at each other, and AddView, RemoveView and both destructors keep the two sides in
 * step.
 */
#include "ui/frame.h"

#include "ui/appext.h"
#include "ui/winapp.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QMenuBar>
#include <QResizeEvent>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <map>

#include "ui/plainwin.h"
#include "ui/rcscript.h"
#include "ui/toolbar.h"
#include "ui/wndimpl.h"

namespace {

// A top-level window with a menu bar over a client area. Each change of
// size reaches the frame as WM_SIZE, which lays out its control bars and
// views (RecalcLayout).
class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(QWidget* parent, QWidget* (*makeClient)(qelui::WindowRec*, QWidget*) = nullptr)
      : QWidget(parent) {
    bar = new QMenuBar(this);
    client = makeClient ? makeClient(nullptr, this) : new QWidget(this);
  }
  QMenuBar* bar;
  QWidget* client;

 protected:
  // A menu bar without entries takes no height. With a bar 25 high, a widget of 400 by 300 gets a
  // client area of 400 by 275 starting at y 25, and WM_SIZE carries that client size. A widget
  // that has no window handle sends nothing.
  void resizeEvent(QResizeEvent* e) override {
    int h = bar->actions().isEmpty() ? 0 : bar->sizeHint().height();
    bar->setGeometry(0, 0, e->size().width(), h);
    bar->setVisible(h > 0);
    client->setGeometry(0, h, e->size().width(), std::max(0, e->size().height() - h));
    if (HWND self = qelui::FromWidget(this))
      ::SendMessageA(self, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client->width(), client->height()));
  }
};

// LayoutFrame works on the client widget stored in the record and does nothing when there is none,
// so it is set here at creation.
QWidget* CreateFrame(qelui::WindowRec* rec, QWidget* parent) {
  auto* f = new FrameWidget(parent);
  rec->client = f->client;
  return f;
}

QWidget* CreateProgramFrame(qelui::WindowRec* rec, QWidget* parent) {
  auto* f = new FrameWidget(parent, qelui::ProgramPaintWidgetFactory());
  rec->client = f->client;
  return f;
}

// The menus of plain top-level windows (SetMenu), by window.
std::map<HWND, HMENU>& PlainMenus() {
  static std::map<HWND, HMENU> menus;
  return menus;
}

// Which edge a child window of a frame keeps to: toolbars the top (or the
// edge their CBRS_ALIGN style names), status bars the bottom; 0 for the
// views and everything else, which share what the bars leave.
DWORD BarSide(HWND child) {
  // Bars with a C++ object are looked at first, because only they can name an edge in their style.
  // Bars made straight from a window class are known by the class name below.
  CWnd* w = CWnd::FromHandlePermanent(child);
  if (auto* tb = dynamic_cast<CToolBar*>(w)) {
    DWORD side = tb->GetBarStyle() & CBRS_ALIGN_ANY;
    return side ? side : CBRS_ALIGN_TOP;
  }
  if (auto* db = dynamic_cast<CDialogBar*>(w)) {
    DWORD side = db->GetBarStyle() & CBRS_ALIGN_ANY;
    return side ? side : CBRS_ALIGN_TOP;
  }
  std::string cls = qelui::ClassName(child);
  if (cls == "ToolbarWindow32") return CBRS_ALIGN_TOP;
  if (cls == "msctls_statusbar32") return CBRS_ALIGN_BOTTOM;
  return 0;
}

LRESULT FrameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) qelui::LayoutFrame(h);
  return qelui::DefaultClassProc(h, msg, wp, lp);
}

// Declared ahead because AddPopup and FillMenu call each other for nested pop-ups.
void FillMenu(QMenu* q, HMENU menu, HWND frame);

// Each pop-up is rebuilt from its menu when it opens, after the frame had
// WM_INITMENUPOPUP to enable and check its commands.
void AddPopup(QMenu* into, QMenuBar* bar, const QString& text, HMENU sub, HWND frame, int pos) {
  // Exactly one parent is used: the enclosing menu when there is one, else the menu bar, which
  // must then not be null.
  QMenu* m = into ? into->addMenu(text) : bar->addMenu(text);
  QObject::connect(m, &QMenu::aboutToShow, [m, sub, frame, pos] {
    ::SendMessageA(frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), pos);
    // The old entries go only after the frame has handled the message, and the menu is then read
    // afresh, so changes made by the handler show in this very opening.
    m->clear();
    FillMenu(m, sub, frame);
  });
  // Filled once at building time too, so that the pop-up has entries before it is first opened.
  FillMenu(m, sub, frame);
}

void FillMenu(QMenu* q, HMENU menu, HWND frame) {
  int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    char text[256] = {0};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      q->addSeparator();
    } else if (state & MF_POPUP) {
      AddPopup(q, nullptr, QString::fromUtf8(text), GetSubMenu(menu, i), frame, i);
    } else {
      QAction* a = q->addAction(QString::fromUtf8(text));
      QPixmap image = qelui::MenuItemImage(menu, i);
      if (!image.isNull()) a->setIcon(QIcon(image));
      a->setEnabled(!(state & (MF_GRAYED | MF_DISABLED)));
      // Qt ignores setChecked on an action that is not checkable, so this has to come first.
      a->setCheckable(state & MF_CHECKED);
      a->setChecked(state & MF_CHECKED);
      UINT id = GetMenuItemID(menu, i);
      a->setData(id);
      QObject::connect(a, &QAction::triggered, [frame, id] {
        // The frame may be gone by the time the action fires. The zero lParam is what marks the
        // command as one from a menu in CFrameWnd::OnCommand.
        if (::IsWindow(frame)) ::SendMessageA(frame, WM_COMMAND, MAKEWPARAM(id, 0), 0);
      });
    }
  }
}

}  // namespace

namespace qelui {
void RegisterFrameClasses() { RegisterWindowClass("QelFrame", {CreateFrame, FrameProc}); }

QWidget* (*ProgramFrameFactory())(WindowRec*, QWidget*) { return &CreateProgramFrame; }

// Drops only the note of which menu the window has; the menu itself is not destroyed.
void ForgetPlainMenu(HWND hwnd) { PlainMenus().erase(hwnd); }

// Searches the pop-ups depth first for the command and triggers it as a click would. The first
// match ends the search, even when it is disabled and nothing is triggered.
void ChooseMenuCommand(HWND window, UINT id) {
  auto* f = dynamic_cast<FrameWidget*>(Widget(window));
  if (!f) return;
  std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
    // Opening rebuilds the menu's actions, so they must be read after this signal; actions taken
    // earlier would have been cleared.
    emit m->aboutToShow();
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        if (QAction* hit = find(a->menu())) return hit;
      } else if (!a->isSeparator() && a->data().toUInt() == id) {
        return a;
      }
    }
    return nullptr;
  };
  for (QAction* top : f->bar->actions()) {
    if (!top->menu()) continue;
    if (QAction* a = find(top->menu())) {
      if (a->isEnabled()) a->trigger();
      return;
    }
  }
}

void LayoutFrame(HWND frame) {
  WindowRec* r = Rec(frame);
  if (!r || !r->client) return;
  QWidget* client = r->client;
  // What is still free, shrunk by each visible bar. In a client area of 400 by 300, a toolbar 30
  // high takes y 0 to 29 and a status bar 20 high takes 280 to 299, which leaves the views y 30 to
  // 279.
  QRect rest = client->rect();
  std::vector<QWidget*> bars;
  // The bars in the order they were made, each taking its edge of what is
  // left, as MFC's RepositionBars does.
  for (HWND c : Children(frame)) {
    DWORD side = BarSide(c);
    QWidget* w = Widget(c);
    if (!side || !w) continue;
    // Noted before the test for visibility, so that a hidden bar is not taken for a view below and
    // stretched over the rest.
    bars.push_back(w);
    if (!(Style(c) & WS_VISIBLE)) continue;
    QSize hint = w->sizeHint();
    // A bar without a size of its own (a dialog bar) keeps the size it
    // was made with; a status bar is a line of text high.
    if (!hint.isValid() || hint.height() <= 0)
      hint = ClassName(c) == "msctls_statusbar32" ? QSize(w->width(), QFontMetrics(w->font()).height() + 8) : w->size();
    const QSize before = w->size();
    if (side == CBRS_ALIGN_TOP || side == CBRS_ALIGN_BOTTOM) {
      int height = hint.height();
      // A bar never gets more than is left; once the space is used up, later bars get a height of
      // zero.
      height = std::min(height, rest.height());
      // QRect's bottom() is the last row inside, one less than top plus height, hence the added 1.
      // The right edge works the same way.
      int y = side == CBRS_ALIGN_TOP ? rest.top() : rest.bottom() + 1 - height;
      w->setGeometry(rest.left(), y, rest.width(), height);
      if (side == CBRS_ALIGN_TOP) rest.setTop(rest.top() + height);
      else rest.setBottom(rest.bottom() - height);
    } else {
      int width = std::min(hint.width(), rest.width());
      int x = side == CBRS_ALIGN_LEFT ? rest.left() : rest.right() + 1 - width;
      w->setGeometry(x, rest.top(), width, rest.height());
      if (side == CBRS_ALIGN_LEFT) rest.setLeft(rest.left() + width);
      else rest.setRight(rest.right() - width);
    }
    // A bar whose size changed has heard it (the layer tells every window);
    // one that kept its size is told again, so that it lays itself out.
    if (w->size() == before) Send(c, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->width(), w->height()));
    else TellGeometry(c);
  }
  // The views (and any other window of the client area) share the rest.
  for (QObject* o : client->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Windows of their own that merely have the client area as parent are passed over, and so are
    // the bars placed above.
    if (!w || w->isWindow() || std::find(bars.begin(), bars.end(), w) != bars.end()) continue;
    // A view already in place is not told again, unlike a bar that kept its size.
    if (w->geometry() == rest) continue;
    w->setGeometry(rest);
    // Told now even while hidden (Qt would wait until it shows).
    if (HWND v = FromWidget(w)) TellGeometry(v);
  }
}
}  // namespace qelui

// ---------------------------------------------------------------------------
// CFrameWnd

CFrameWnd::CFrameWnd() = default;

// A menu shown by ShowSharedMenu belongs to its caller and is left alone; any other is destroyed
// with the frame.
CFrameWnd::~CFrameWnd() {
  if (m_hWnd) DestroyWindow();
  if (m_menu && !m_menuShared) ::DestroyMenu(m_menu);
}

// The first and last arguments are not used. WS_CHILD is taken out of the style, and without a
// rectangle the frame is 640 by 480.
BOOL CFrameWnd::Create(LPCTSTR, LPCTSTR title, DWORD style, const RECT* rect, CWnd* parent, LPCTSTR) {
  RECT r = rect ? *rect : RECT{0, 0, 640, 480};
  return CreateEx(0, "QelFrame", title, style & ~static_cast<DWORD>(WS_CHILD), r, parent, 0);
}

BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent) {
  std::string title = qelui::RcString(id);
  // Only the part before the first line break is the title: "Editor\nText" gives "Editor". Without
  // a line break the whole string stays.
  title = title.substr(0, title.find('\n'));
  if (!Create(nullptr, title.c_str(), style, nullptr, parent)) return FALSE;
  if (HMENU m = qelui::LoadMenuResource(static_cast<int>(id))) {
    m_menu = m;
    BuildMenuBar();
  }
  m_hAccelTable = LoadAcceleratorsFromModule(static_cast<int>(id));
  RecalcLayout();
  return TRUE;
}

// The frame takes the handle over from the CMenu by Detach and becomes its owner. The comparison
// with the old menu comes before that, while the CMenu still holds the handle, so that setting the
// same menu again does not destroy it.
BOOL CFrameWnd::SetMenu(CMenu* menu) {
  if (m_menu && !m_menuShared && (!menu || menu->m_hMenu != m_menu)) ::DestroyMenu(m_menu);
  m_menu = menu ? menu->Detach() : nullptr;
  m_menuShared = false;
  BuildMenuBar();
  return TRUE;
}

// Shows a menu that stays the caller's. The frame's own former menu is destroyed, but a menu
// already shown is left as it is, ownership included.
void CFrameWnd::ShowSharedMenu(HMENU menu) {
  if (menu == m_menu) return;
  if (m_menu && !m_menuShared) ::DestroyMenu(m_menu);
  m_menu = menu;
  m_menuShared = menu != nullptr;
  BuildMenuBar();
}

CMenu* CFrameWnd::GetMenu() const { return m_menu ? CMenu::FromHandle(m_menu) : nullptr; }

void CFrameWnd::BuildMenuBar() {
  auto* f = dynamic_cast<FrameWidget*>(GetWidget());
  if (!f) return;
  f->bar->clear();
  if (m_menu) {
    int n = GetMenuItemCount(m_menu);
    for (int i = 0; i < n; ++i) {
      char text[256] = {0};
      GetMenuStringA(m_menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      // Only entries that open a pop-up reach the bar; a plain command at the top level is left
      // out.
      if (HMENU sub = GetSubMenu(m_menu, i)) AddPopup(nullptr, f->bar, QString::fromUtf8(text), sub, m_hWnd, i);
    }
  }
  // Filling or emptying the bar does not resize the frame, so a resize event with the unchanged
  // size makes resizeEvent measure the bar again and lay out the client area.
  QResizeEvent e(f->size(), f->size());
  QApplication::sendEvent(f, &e);
}

QWidget* CFrameWnd::ClientWidget() const {
  auto* f = dynamic_cast<FrameWidget*>(GetWidget());
  return f ? f->client : nullptr;
}

void CFrameWnd::ChooseMenuCommand(UINT id) {
  auto* f = dynamic_cast<FrameWidget*>(GetWidget());
  if (!f) return;
  // Opens the pop-ups as a user would (each hears WM_INITMENUPOPUP first)
  // and triggers the command's action when it is enabled.
  std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
    emit m->aboutToShow();
    for (QAction* a : m->actions()) {
      if (a->menu()) {
        if (QAction* hit = find(a->menu())) return hit;
      } else if (!a->isSeparator() && a->data().toUInt() == id) {
        return a;
      }
    }
    return nullptr;
  };
  for (QAction* top : f->bar->actions()) {
    if (!top->menu()) continue;
    if (QAction* a = find(top->menu())) {
      if (a->isEnabled()) a->trigger();
      return;
    }
  }
}

void CFrameWnd::RecalcLayout(BOOL) { qelui::LayoutFrame(m_hWnd); }

// Asks the active view before its document, in the same order as OnCommand, so the state shown
// comes from the side that is offered the command first.
BOOL CFrameWnd::OnUpdateCmdUI(CCmdUI* ui) {
  if (m_pActiveView && m_pActiveView->OnUpdateCmdUI(ui)) return TRUE;
  CDocument* d = GetActiveDocument();
  return d && d->OnUpdateCmdUI(ui);
}

void CFrameWnd::UpdateMenuItems(HMENU popup) {
  const int n = GetMenuItemCount(popup);
  for (int i = 0; i < n; ++i) {
    const UINT state = GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & (MF_SEPARATOR | MF_POPUP)) continue;
    CCmdUI ui(GetMenuItemID(popup, i));
    if (ui.m_nID == 0) continue;
    // A command that neither view nor document answers for keeps the state it has in the menu.
    if (!OnUpdateCmdUI(&ui)) continue;
    EnableMenuItem(popup, static_cast<UINT>(i), MF_BYPOSITION | (ui.m_enabled ? MF_ENABLED : MF_GRAYED));
    // A negative m_check means that no check state was given, so the mark stays as it was.
    if (ui.m_check >= 0)
      CheckMenuItem(popup, static_cast<UINT>(i), MF_BYPOSITION | (ui.m_check ? MF_CHECKED : MF_UNCHECKED));
  }
}

LRESULT CFrameWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) {
    RecalcLayout();
    return 0;
  }
  if (msg == WM_INITMENUPOPUP) {
    // This runs while the pop-up is opening, before FillMenu reads the item states.
    UpdateMenuItems(reinterpret_cast<HMENU>(wp));
    return 0;
  }
  if (msg == WM_DROPFILES) {
    // Each file dropped on the frame opens as a document.
    auto drop = reinterpret_cast<HDROP>(wp);
    std::vector<std::string> paths;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = ::DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The length comes without the closing null. For a path of 9 characters the string holds 9
      // and the next call is given room for 10, the null going to the string's own terminator.
      std::string p(::DragQueryFile(drop, i, nullptr, 0), '\0');
      ::DragQueryFile(drop, i, p.data(), static_cast<UINT>(p.size() + 1));
      paths.push_back(p);
    }
    ::DragFinish(drop);
    // The paths were copied before DragFinish released the drop, so opening the documents no
    // longer needs it.
    if (CWinApp* app = AfxGetApp())
      for (const std::string& p : paths) app->OpenDocumentFile(p.c_str());
    return 0;
  }
  return CWnd::WindowProc(msg, wp, lp);
}

void CFrameWnd::SetActiveView(CView* view) { m_pActiveView = view; }

CDocument* CFrameWnd::GetActiveDocument() const { return m_pActiveView ? m_pActiveView->GetDocument() : nullptr; }

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
  // Without an accelerator table the message goes on untranslated.
  return m_hAccelTable && TranslateAccelerator(m_hWnd, m_hAccelTable, msg);
}

BOOL CFrameWnd::OnCommand(WPARAM wp, LPARAM lp) {
  // From a menu, an accelerator or a toolbar button.
  HWND from = reinterpret_cast<HWND>(lp);
  // A button counts as a command source only when it sits in a toolbar or directly in a dialog
  // bar; notifications of other controls go to the base class.
  bool fromBar = from && (qelui::ClassName(from) == "ToolbarWindow32" ||
                          dynamic_cast<CDialogBar*>(CWnd::FromHandlePermanent(qelui::Parent(from))));
  if (lp == 0 || (HIWORD(wp) == BN_CLICKED && fromBar)) {
    UINT id = LOWORD(wp);
    // Whoever answers TRUE ends the routing. The document is asked only when the view declines,
    // and the base class only when both do.
    if (m_pActiveView && m_pActiveView->OnCmdMsg(id)) return TRUE;
    if (CDocument* d = GetActiveDocument(); d && d->OnCmdMsg(id)) return TRUE;
  }
  return CWnd::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// CDocument

CDocument::~CDocument() {
  // The views are not deleted here. Clearing their pointers keeps a view that outlives the
  // document from calling RemoveView on it in its destructor.
  for (CView* v : m_views) v->m_pDocument = nullptr;
}

IMPLEMENT_DYNCREATE(CDocument, CObject)
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BOOL CDocument::OnNewDocument() {
  DeleteContents();
  m_modified = false;
  m_path.clear();
  return TRUE;
}

BOOL CDocument::OnCmdMsg(UINT) { return FALSE; }
BOOL CDocument::OnUpdateCmdUI(CCmdUI*) { return FALSE; }

void CDocument::AddView(CView* view) {
  // A view added twice would be updated twice, so a second call changes nothing.
  if (std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
  m_views.push_back(view);
  view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view) {
  m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
  // The pointer is cleared only when it names this document, so a view that has since been added
  // to another keeps that link.
  if (view->m_pDocument == this) view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
  // Works on a copy, because an OnUpdate that adds or removes a view would change m_views in the
  // middle of the loop. A null sender leaves no view out.
  std::vector<CView*> views = m_views;
  for (CView* v : views)
    if (v != sender) v->OnUpdate(sender, hint, hintObject);
}

void CDocument::SetTitle(LPCTSTR title) { m_title = title ? title : ""; }

// ---------------------------------------------------------------------------
// CView

CView::~CView() {
  // Takes the view out of the document's list, which would otherwise keep a pointer to a deleted
  // view.
  if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL CView::Create(CFrameWnd* frame, CDocument* document, UINT id) {
  QWidget* client = frame ? frame->ClientWidget() : nullptr;
  // The size is only a start value, 100 by 100 without a frame; the RecalcLayout below gives the
  // view its place beside the bars.
  RECT r{0, 0, client ? client->width() : 100, client ? client->height() : 100};
  if (!CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, r, frame, id)) return FALSE;
  if (document) document->AddView(this);
  // The first view made in a frame becomes the active one; later ones leave it in place.
  if (frame && !frame->GetActiveView()) frame->SetActiveView(this);
  if (frame) frame->RecalcLayout();
  return TRUE;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(); }
void CView::OnDraw(CDC*) {}
BOOL CView::OnCmdMsg(UINT) { return FALSE; }
BOOL CView::OnUpdateCmdUI(CCmdUI*) { return FALSE; }

void CView::OnPrepareDC(CDC*) {}

void CView::OnPaint() {
  CPaintDC dc(this);
  // OnPrepareDC comes before OnDraw, so that what an override sets on the device context holds for
  // the drawing.
  OnPrepareDC(&dc);
  OnDraw(&dc);
}

// ---------------------------------------------------------------------------
// Menus of plain top-level windows

BOOL SetMenu(HWND hwnd, HMENU menu) {
  auto* f = dynamic_cast<FrameWidget*>(qelui::Widget(hwnd));
  if (!f) return FALSE;
  // The handle is noted so that GetMenu can answer it and DrawMenuBar can build the bar again. A
  // menu replaced here is not destroyed.
  if (menu) PlainMenus()[hwnd] = menu;
  else PlainMenus().erase(hwnd);
  f->bar->clear();
  if (menu) {
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
      char text[256] = {0};
      GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      if (HMENU sub = GetSubMenu(menu, i)) AddPopup(nullptr, f->bar, QString::fromUtf8(text), sub, hwnd, i);
    }
  }
  // Sent with the unchanged size, as in BuildMenuBar, so that the bar's height is measured again.
  QResizeEvent e(f->size(), f->size());
  QApplication::sendEvent(f, &e);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  auto it = PlainMenus().find(hwnd);
  return it == PlainMenus().end() ? nullptr : it->second;
}

// Setting the same menu again rebuilds the bar, which picks up entries changed since.
BOOL DrawMenuBar(HWND hwnd) { return SetMenu(hwnd, GetMenu(hwnd)); }

BOOL GetMenuItemRect(HWND hwnd, HMENU, UINT item, RECT* rect) {
  auto* f = dynamic_cast<FrameWidget*>(qelui::Widget(hwnd));
  if (!f || !rect) return FALSE;
  const QList<QAction*> entries = f->bar->actions();
  if (item >= static_cast<UINT>(entries.size())) return FALSE;
  const QRect r = f->bar->actionGeometry(entries[static_cast<int>(item)]);
  if (!r.isValid()) return FALSE;
  // The bar knows its entries in its own coordinates; the rectangle is answered in screen
  // coordinates.
  const QPoint at = f->bar->mapToGlobal(r.topLeft());
  *rect = RECT{at.x(), at.y(), at.x() + r.width(), at.y() + r.height()};
  return TRUE;
}

BOOL GetMenuBarInfo(HWND hwnd, LONG object, LONG item, MENUBARINFO* info) {
  auto* f = dynamic_cast<FrameWidget*>(qelui::Widget(hwnd));
  if (!f || !info || object != OBJID_MENU || item < 0 || f->bar->actions().isEmpty()) return FALSE;
  RECT r{};
  // Item 0 means the whole bar and entries count from 1, so item 1 asks GetMenuItemRect for index
  // 0.
  if (item > 0) {
    if (!GetMenuItemRect(hwnd, nullptr, static_cast<UINT>(item - 1), &r)) return FALSE;
  } else {
    const QPoint at = f->bar->mapToGlobal(QPoint(0, 0));
    r = RECT{at.x(), at.y(), at.x() + f->bar->width(), at.y() + f->bar->height()};
  }
  // The structure is filled only after every check has passed, so a call that fails leaves it
  // untouched.
  info->rcBar = r;
  info->hMenu = GetMenu(hwnd);
  info->hwndMenu = nullptr;
  info->fBarFocused = FALSE;
  info->fFocused = FALSE;
  return TRUE;
}

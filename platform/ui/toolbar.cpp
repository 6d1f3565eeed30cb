// Toolbars on QToolBar: one action per button.
#include "ui/toolbar.h"

#include <QAction>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "ui/dialog.h"
#include "ui/frame.h"
#include "ui/gdi.h"
#include "ui/rcscript.h"
#include "ui/wndimpl.h"

namespace qelui {
namespace {

// Implements the "ToolbarWindow32" class on QToolBar, along with the toolbar, dialog bar and
// status bar members built on such windows. The toolbar's state hangs on its window record, and
// each button's style bits are the master copy: code changes the bits, then Refresh carries them
// and the images to the Qt actions. Loading or setting buttons replaces the whole list through
// Rebuild. Events go the other way, with a click reaching the parent as WM_COMMAND and an arrow
// press as TBN_DROPDOWN. Program changes run Refresh under a QuietScope so they are not reported
// as clicks, and toolbars and dialog bars ask the parent frame for a new layout when created.
struct Button {
  UINT id = 0;
  UINT style = TBBS_BUTTON;
  int image = -1;
  QAction* action = nullptr;
};

// The three CImageList pointers are borrowed: their owners must keep them alive while they are set
// here. The destructor releases just the list loaded from a resource.
struct ToolbarState : ControlState {
  std::vector<Button> buttons;
  CImageList* images = nullptr;
  CImageList* hot = nullptr;
  CImageList* disabled = nullptr;
  HIMAGELIST own = nullptr;  // images loaded from a resource
  ~ToolbarState() override {
    if (own) ImageList_Destroy(own);
  }
};

// Gives null for an unknown window and for one whose state is of another class. The bar can come
// back null even when the state is found, so callers that use it check both.
ToolbarState* StateOf(HWND h, QToolBar** bar = nullptr) {
  WindowRec* r = Rec(h);
  if (!r) return nullptr;
  if (bar) *bar = qobject_cast<QToolBar*>(r->widget);
  return dynamic_cast<ToolbarState*>(r->state.get());
}

// A resource string may hold a long text and a tip split by a newline: "Opens a file\nOpen" gives
// "Open". Without a newline the whole string is the tip.
std::string TipOf(UINT id) {
  std::string s = RcString(id);
  size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// Sends the parent TBN_DROPDOWN for a button, as a press on its arrow does.
void SendDropDown(HWND h, UINT id) {
  QToolBar* bar = nullptr;
  ToolbarState* st = StateOf(h, &bar);
  if (!st || !bar) return;
  // The rectangle stays all zeros if the button has no widget; the parent is notified even then.
  NMTOOLBAR nm{};
  nm.iItem = static_cast<int>(id);
  for (const Button& b : st->buttons)
    if (b.id == id && b.action)
      if (QWidget* w = bar->widgetForAction(b.action)) {
        QRect g = w->geometry();
        // QRect's right and bottom are the last pixels inside, while RECT's lie one past them: a
        // button at 0 that is 23 wide has right() 22 and gets 23 here.
        nm.rcButton = RECT{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
      }
  NotifyParent(h, &nm.hdr, static_cast<UINT>(TBN_DROPDOWN));
}

// A drop-down button shows an arrow; the arrow's menu stays empty and only
// tells the parent, which shows its own pop-up.
void ApplyDropDown(ToolbarState* st, Button& b) {
  // An action added by text has its toolbar as parent, which leads back to the bar without a
  // window handle.
  auto* bar = qobject_cast<QToolBar*>(b.action->parent());
  auto* tb = bar ? qobject_cast<QToolButton*>(bar->widgetForAction(b.action)) : nullptr;
  if (!tb) return;
  bool want = b.style & TBBS_DROPDOWN;
  // Refresh comes here on every change of state, so a button already in the wanted mode is left
  // alone; otherwise each call would add another menu.
  if (want == (tb->popupMode() == QToolButton::MenuButtonPopup)) return;
  if (!want) {
    tb->setPopupMode(QToolButton::DelayedPopup);
    if (QMenu* m = tb->menu()) {
      // The button lets go of the menu before its deletion is scheduled, so it holds no pointer to
      // a dying object.
      tb->setMenu(nullptr);
      m->deleteLater();
    }
    return;
  }
  auto* menu = new QMenu(tb);
  HWND h = FromWidget(bar);
  // The id is copied because the lambda outlives this call, and the reference to the button ends
  // when the list is rebuilt.
  UINT id = b.id;
  // The signal comes before the menu is on screen, so closing is queued until it is shown. The
  // notice is queued second and follows the close, which keeps the empty menu out of the way of
  // the parent's pop-up. With the menu as context, both calls are dropped if it is deleted first.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, h, id] {
    QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        menu,
        [h, id] {
          if (::IsWindow(h)) SendDropDown(h, id);
        },
        Qt::QueuedConnection);
  });
  tb->setMenu(menu);
  tb->setPopupMode(QToolButton::MenuButtonPopup);
}

void Refresh(ToolbarState* st) {
  // A list set by the program wins over the one loaded from a resource; setting it back to null
  // brings the loaded images back.
  HIMAGELIST normal = st->images ? st->images->m_hImageList : st->own;
  for (Button& b : st->buttons) {
    if (!b.action || (b.style & TBBS_SEPARATOR)) continue;
    // Starting from an empty icon drops the pixmaps of a list that has since been replaced or
    // removed.
    QIcon icon;
    QPixmap pm = ImageOf(normal, b.image);
    if (!pm.isNull()) icon.addPixmap(pm, QIcon::Normal);
    if (st->hot) {
      QPixmap h = ImageOf(st->hot->m_hImageList, b.image);
      if (!h.isNull()) icon.addPixmap(h, QIcon::Active);
    }
    if (st->disabled) {
      QPixmap d = ImageOf(st->disabled->m_hImageList, b.image);
      if (!d.isNull()) icon.addPixmap(d, QIcon::Disabled);
    }
    b.action->setIcon(icon);
    ApplyDropDown(st, b);
    // Qt ignores setChecked on an action that is not checkable, so this has to come first.
    b.action->setCheckable(b.style & TBBS_CHECKBOX);
    b.action->setChecked(b.style & TBBS_CHECKED);
    b.action->setEnabled(!(b.style & TBBS_DISABLED));
  }
}

// Replaces all buttons, where id 0 stands for a separator. Previous Button pointers and styles are
// lost, and the new buttons start with the default style.
void Rebuild(HWND h, const std::vector<UINT>& ids) {
  QToolBar* bar = nullptr;
  ToolbarState* st = StateOf(h, &bar);
  if (!st || !bar) return;
  bar->clear();
  st->buttons.clear();
  int image = 0;
  for (UINT id : ids) {
    Button b;
    b.id = id;
    if (id == 0) {
      b.style = TBBS_SEPARATOR;
      b.action = bar->addSeparator();
    } else {
      // Separators use up no image: ids 10, 0, 11 get images 0, none and 1.
      b.image = image++;
      std::string tip = TipOf(id);
      b.action = bar->addAction(QString::fromStdString(tip));
      b.action->setToolTip(QString::fromStdString(tip));
      // Captures the handle and id rather than a Button, because the elements move as the vector
      // grows; the state is looked up anew on each click.
      QObject::connect(b.action, &QAction::triggered, [h, id](bool) {
        WindowRec* r = Rec(h);
        if (!r || r->quiet) return;
        // The user's click: a check button has already toggled.
        if (ToolbarState* s = StateOf(h))
          for (Button& x : s->buttons)
            if (x.id == id && (x.style & TBBS_CHECKBOX)) {
              // Copies Qt's new check state into the style bits; otherwise the next Refresh would
              // put the old state back.
              x.style = x.action->isChecked() ? (x.style | TBBS_CHECKED) : (x.style & ~TBBS_CHECKED);
            }
        HWND parent = Parent(h);
        if (parent) Send(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
      });
    }
    st->buttons.push_back(b);
  }
  Refresh(st);
}

// Finds the first button with the id and passes over separators. The pointer holds until the list
// is rebuilt.
Button* ById(ToolbarState* st, UINT id) {
  for (Button& b : st->buttons)
    if (b.id == id && !(b.style & TBBS_SEPARATOR)) return &b;
  return nullptr;
}

QWidget* CreateToolbar(WindowRec* rec, QWidget* parent) {
  rec->state = std::make_unique<ToolbarState>();
  auto* bar = new QToolBar(parent);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setIconSize(QSize(16, 16));
  return bar;
}

LRESULT ToolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ToolbarState* st = StateOf(h);
  if (!st) return DefaultClassProc(h, msg, wp, lp);
  Button* b = nullptr;
  switch (msg) {
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON: {
      if (!(b = ById(st, static_cast<UINT>(wp)))) return FALSE;
      UINT bit = msg == TB_ENABLEBUTTON ? TBBS_DISABLED : TBBS_CHECKED;
      // The enable message is stored inverted, as the bit means disabled: a low word of 1 clears
      // TBBS_DISABLED and 0 sets it. For the check message, a nonzero low word sets the bit.
      bool on = msg == TB_ENABLEBUTTON ? !LOWORD(lp) : LOWORD(lp) != 0;
      b->style = on ? (b->style | bit) : (b->style & ~bit);
      QuietScope q(Rec(h));
      Refresh(st);
      return TRUE;
    }
    case TB_ISBUTTONENABLED: return (b = ById(st, static_cast<UINT>(wp))) && !(b->style & TBBS_DISABLED);
    case TB_ISBUTTONCHECKED: return (b = ById(st, static_cast<UINT>(wp))) && (b->style & TBBS_CHECKED);
    case TB_BUTTONCOUNT: return static_cast<LRESULT>(st->buttons.size());
    case TB_COMMANDTOINDEX:
      // Separators count in the index but cannot be searched for: with ids 10, 0, 11, command 11
      // gives 2 and command 0 gives -1.
      for (size_t i = 0; i < st->buttons.size(); ++i)
        if (st->buttons[i].id == static_cast<UINT>(wp) && wp) return static_cast<LRESULT>(i);
      return -1;
    default: return DefaultClassProc(h, msg, wp, lp);
  }
}

}  // namespace

// Has to run before a toolbar is created, since CToolBar::CreateEx asks for the class by this
// name.
void RegisterToolbarClass() {
  RegisterWindowClass("ToolbarWindow32", {CreateToolbar, ToolbarProc, {}, MakeObject<CToolBarCtrl>});
}

}  // namespace qelui

// Swaps one image list and returns the one it replaces without freeing it, so ownership stays with
// the caller. Null clears the slot.
static CImageList* SetList(HWND h, CImageList* list, int which) {
  qelui::ToolbarState* st = qelui::StateOf(h);
  if (!st) return nullptr;
  CImageList*& slot = which == 0 ? st->images : which == 1 ? st->hot : st->disabled;
  CImageList* old = slot;
  slot = list;
  qelui::QuietScope q(qelui::Rec(h));
  qelui::Refresh(st);
  return old;
}

CImageList* CToolBarCtrl::SetImageList(CImageList* list) { return SetList(m_hWnd, list, 0); }
CImageList* CToolBarCtrl::SetHotImageList(CImageList* list) { return SetList(m_hWnd, list, 1); }
CImageList* CToolBarCtrl::SetDisabledImageList(CImageList* list) { return SetList(m_hWnd, list, 2); }

namespace {
// A frame lays out again when a bar of it comes or changes.
void RelayoutParent(CWnd* bar) {
  HWND parent = bar ? qelui::Parent(bar->m_hWnd) : nullptr;
  if (!parent) return;
  // A frame with a CFrameWnd object goes through its own RecalcLayout; a bare frame window is
  // known by its class name. Other parents are left alone.
  if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(parent))) frame->RecalcLayout();
  else if (qelui::ClassName(parent) == "QelFrame") qelui::LayoutFrame(parent);
}
}  // namespace

BOOL CToolBar::CreateEx(CWnd* parent, DWORD, DWORD style, RECT, UINT id) {
  RECT r{0, 0, 400, 26};
  // The CBRS_* bits are the bar's, not the window's.
  m_dwStyle = style & (CBRS_ALIGN_ANY | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC);
  // The alignment bits and the low byte are taken out so they are not read as window styles, and
  // WS_CHILD is added whether or not the caller gave it.
  if (!CWnd::CreateEx(0, "ToolbarWindow32", "", (style & ~static_cast<DWORD>(CBRS_ALIGN_ANY | 0xFF)) | WS_CHILD, r,
                      parent, id))
    return FALSE;
  RelayoutParent(this);
  return TRUE;
}

BOOL CDialogBar::Create(CWnd* parent, UINT templateId, UINT style, UINT) {
  const qelui::RcScript* s = qelui::RcModule(qelui::RcCurrentModule());
  const qelui::RcDialog* t = s ? s->Dialog(static_cast<int>(templateId)) : nullptr;
  // Checked before anything is changed, so a missing template or parent leaves the bar as it was.
  if (!t || !parent) return FALSE;
  m_dwStyle = style & (CBRS_ALIGN_ANY | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC);
  if (!qelui::BuildDialog(this, *t, parent->m_hWnd, true)) return FALSE;
  qelui::Enable(m_hWnd, true);
  if (style & WS_VISIBLE) qelui::Show(m_hWnd, SW_SHOW);
  RelayoutParent(this);
  return TRUE;
}

// Hands commands from the dialog's controls on to the parent unchanged, so the frame handles them
// as its own. TRUE marks them handled whatever the parent answered.
BOOL CDialogBar::OnCommand(WPARAM wp, LPARAM lp) {
  HWND parent = qelui::Parent(m_hWnd);
  if (!parent) return FALSE;
  qelui::Send(parent, WM_COMMAND, wp, lp);
  return TRUE;
}

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
  RECT r{0, 0, 400, 20};
  if (!CWnd::CreateEx(0, "msctls_statusbar32", "", (style & ~static_cast<DWORD>(CBRS_ALIGN_ANY | 0xFF)) | WS_CHILD, r,
                      parent, id))
    return FALSE;
  RelayoutParent(this);
  return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
  if (!m_hWnd || count < 1 || !ids) return FALSE;
  m_ids.assign(ids, ids + count);
  m_widths.clear();
  QWidget* w = GetWidget();
  QFontMetrics fm(w->font());
  for (UINT id : m_ids) {
    std::string text = id == ID_SEPARATOR ? std::string() : qelui::RcString(id);
    // -1 marks the stretching pane; the others get the width of their text plus 12 pixels.
    m_widths.push_back(id == ID_SEPARATOR ? -1 : fm.horizontalAdvance(QString::fromStdString(text)) + 12);
  }
  Place();
  // The texts come after Place, which creates the parts they are put into.
  for (int i = 0; i < count; ++i)
    if (m_ids[static_cast<size_t>(i)] != ID_SEPARATOR)
      SetText(qelui::RcString(m_ids[static_cast<size_t>(i)]).c_str(), i, 0);
  return TRUE;
}

// The panes' right edges for the bar's width: fixed panes keep their width,
// the stretching one takes the rest.
void CStatusBar::Place() {
  // A WM_SIZE can arrive before the indicators are set, when there is nothing to place.
  if (m_widths.empty()) return;
  QWidget* w = GetWidget();
  int fixed = 0;
  for (int width : m_widths) fixed += width > 0 ? width : 0;
  // Held at 0 so that a bar narrower than its fixed panes does not give a negative width.
  int stretch = std::max(0, (w ? w->width() : 0) - fixed);
  std::vector<int> edges;
  int x = 0;
  for (size_t i = 0; i < m_widths.size(); ++i) {
    x += m_widths[i] < 0 ? stretch : m_widths[i];
    // The last edge is -1, which means up to the bar's right border. With a bar 400 wide and
    // widths -1, 60, 40, the stretch is 300 and the edges are 300, 360, -1.
    edges.push_back(i + 1 == m_widths.size() ? -1 : x);
  }
  SetParts(static_cast<int>(edges.size()), edges.data());
}

BOOL CStatusBar::SetPaneText(int index, LPCTSTR text, BOOL) {
  if (index < 0 || index >= GetCount()) return FALSE;
  return SetText(text, index, 0);
}

BOOL CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (index < 0 || index >= GetCount()) return FALSE;
  m_ids[static_cast<size_t>(index)] = id;
  // Negative widths are raised to 0 because -1 is the mark for stretching. Of the style, just
  // SBPS_STRETCH is used.
  m_widths[static_cast<size_t>(index)] = (style & SBPS_STRETCH) ? -1 : std::max(0, width);
  Place();
  return TRUE;
}

void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const {
  // The outputs are cleared first, so a bad index gives zeros and not stale values. A stretching
  // pane also reports width 0 and is told apart by its style.
  id = 0;
  style = 0;
  width = 0;
  if (index < 0 || index >= GetCount()) return;
  id = m_ids[static_cast<size_t>(index)];
  const int w = m_widths[static_cast<size_t>(index)];
  style = w < 0 ? SBPS_STRETCH : 0;
  width = std::max(0, w);
}

UINT CStatusBar::GetItemID(int index) const {
  return index >= 0 && index < GetCount() ? m_ids[static_cast<size_t>(index)] : 0;
}

LRESULT CStatusBar::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE) {
    // The base class handles the new size first; the pane edges are then worked out again for it.
    LRESULT r = CStatusBarCtrl::WindowProc(msg, wp, lp);
    Place();
    return r;
  }
  return CStatusBarCtrl::WindowProc(msg, wp, lp);
}

BOOL CToolBar::LoadToolBar(UINT id) {
  const qelui::RcScript* s = qelui::RcModule(qelui::RcCurrentModule());
  const qelui::RcToolbar* t = s ? s->Toolbar(static_cast<int>(id)) : nullptr;
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd);
  // Both are checked before the old images are released, so a failed load keeps the present
  // buttons.
  if (!t || !st) return FALSE;
  if (st->own) ImageList_Destroy(st->own);
  st->own = nullptr;
  if (HBITMAP bmp = qelui::LoadBitmapResource(static_cast<int>(id))) {
    st->own = ImageList_Create(t->cx, t->cy, ILC_COLOR32 | ILC_MASK, 0, 0);
    // Pixels of color 0xFF00FF become transparent. The list keeps its own copy of the picture, so
    // the bitmap can be deleted right after.
    ImageList_AddMasked(st->own, bmp, 0xFF00FF);
    qelui::DeleteBitmap(bmp);
  }
  std::vector<UINT> ids(t->buttons.begin(), t->buttons.end());
  // Runs after the image list is replaced, because Rebuild takes the icons from it.
  qelui::Rebuild(m_hWnd, ids);
  if (auto* bar = qobject_cast<QToolBar*>(GetWidget())) bar->setIconSize(QSize(t->cx, t->cy));
  RelayoutParent(this);
  return TRUE;
}

BOOL CToolBar::SetButtons(const UINT* ids, int count) {
  // A count of 0 with null ids is allowed and empties the bar.
  if (!qelui::StateOf(m_hWnd) || count < 0 || (count && !ids)) return FALSE;
  qelui::Rebuild(m_hWnd, std::vector<UINT>(ids, ids + count));
  RelayoutParent(this);
  return TRUE;
}

UINT CToolBar::GetItemID(int index) const {
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd);
  // A bad index gives 0, the same as a separator, so callers cannot tell the two apart by the id.
  if (!st || index < 0 || index >= static_cast<int>(st->buttons.size())) return 0;
  return st->buttons[static_cast<size_t>(index)].id;
}

UINT CToolBar::GetButtonStyle(int index) const {
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd);
  if (!st || index < 0 || index >= static_cast<int>(st->buttons.size())) return 0;
  return st->buttons[static_cast<size_t>(index)].style;
}

void CToolBar::SetButtonStyle(int index, UINT style) {
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd);
  if (!st || index < 0 || index >= static_cast<int>(st->buttons.size())) return;
  qelui::Button& b = st->buttons[static_cast<size_t>(index)];
  if (b.style & TBBS_SEPARATOR) return;
  // The whole style is replaced, so check or disabled bits absent from the argument are cleared.
  // The separator bit is stripped, as a real button must not become one.
  b.style = style & ~TBBS_SEPARATOR;
  qelui::QuietScope q(qelui::Rec(m_hWnd));
  qelui::Refresh(st);
}

CString CToolBar::GetButtonTip(int index) const {
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd);
  if (!st || index < 0 || index >= static_cast<int>(st->buttons.size()) ||
      !st->buttons[static_cast<size_t>(index)].action)
    return CString("");
  return CString(st->buttons[static_cast<size_t>(index)].action->toolTip().toStdString().c_str());
}

BOOL CToolBar::GetItemRect(int index, RECT* rect) const {
  QToolBar* bar = nullptr;
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd, &bar);
  if (!st || !bar || !rect || index < 0 || index >= static_cast<int>(st->buttons.size())) return FALSE;
  QWidget* w = st->buttons[static_cast<size_t>(index)].action
                   ? bar->widgetForAction(st->buttons[static_cast<size_t>(index)].action)
                   : nullptr;
  // An action can be without a widget on the bar; the caller's rectangle is then left untouched.
  if (!w) return FALSE;
  QRect g = w->geometry();
  *rect = RECT{g.left(), g.top(), g.right() + 1, g.bottom() + 1};
  return TRUE;
}

BOOL CToolBar::PressDropDown(UINT id) {
  QToolBar* bar = nullptr;
  qelui::ToolbarState* st = qelui::StateOf(m_hWnd, &bar);
  if (!st || !bar) return FALSE;
  for (const qelui::Button& b : st->buttons) {
    // A button that shares the id but has no drop-down style is passed over and the search goes
    // on.
    if (b.id != id || !(b.style & TBBS_DROPDOWN) || !b.action) continue;
    auto* tb = qobject_cast<QToolButton*>(bar->widgetForAction(b.action));
    // The menu is the one ApplyDropDown attached; without it there is no arrow to press.
    if (!tb || !tb->menu()) return FALSE;
    // The arrow's own press: the menu opens (and tells the parent).
    tb->showMenu();
    return TRUE;
  }
  return FALSE;
}

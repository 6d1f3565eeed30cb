#include "ui/menu.h"
#include "ui/editinput.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/rcscript.h"
#include "ui/winapp.h"
#include "ui/wndimpl.h"

namespace {

struct MenuItem {
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
  HMENU popup = nullptr;
  QPixmap image;  // shown beside the item's text (menus with images)
};

struct MenuRec {
  bool isPopup = false;
  std::vector<MenuItem> items;
};

std::mutex g_lock;
std::map<uintptr_t, std::unique_ptr<MenuRec>> g_menus;
std::map<uintptr_t, std::unique_ptr<CMenu>> g_temporary;
std::map<uintptr_t, std::vector<qelui::RcAccel>> g_accels;
uintptr_t g_next = 0x30010;
qelui::MenuTrackHook g_hook;

MenuRec* Find(HMENU m) {
  auto it = g_menus.find(reinterpret_cast<uintptr_t>(m));
  return it == g_menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool popup) {
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  auto rec = std::make_unique<MenuRec>();
  rec->isPopup = popup;
  g_menus[h] = std::move(rec);
  return reinterpret_cast<HMENU>(h);
}

// The item that `position` names: a position, or a command searched in the
// menu and its pop-ups (the first found).
MenuItem* Locate(HMENU menu, UINT position, UINT flags, MenuRec** owner = nullptr, size_t* index = nullptr) {
  MenuRec* rec = Find(menu);
  if (!rec) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (position >= rec->items.size()) return nullptr;
    if (owner) *owner = rec;
    if (index) *index = position;
    return &rec->items[position];
  }
  for (size_t i = 0; i < rec->items.size(); ++i) {
    MenuItem& it = rec->items[i];
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == position) {
      if (owner) *owner = rec;
      if (index) *index = i;
      return &it;
    }
    if (it.flags & MF_POPUP)
      if (MenuItem* found = Locate(it.popup, position, flags, owner, index)) return found;
  }
  return nullptr;
}

void FreeMenu(HMENU menu) {
  auto it = g_menus.find(reinterpret_cast<uintptr_t>(menu));
  if (it == g_menus.end()) return;
  std::unique_ptr<MenuRec> rec = std::move(it->second);
  g_menus.erase(it);
  g_temporary.erase(reinterpret_cast<uintptr_t>(menu));
  for (MenuItem& item : rec->items)
    if (item.flags & MF_POPUP) FreeMenu(item.popup);
}

BOOL Insert(HMENU menu, size_t pos, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuRec* rec = Find(menu);
  if (!rec) return FALSE;
  MenuItem item;
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  if (flags & MF_POPUP) {
    item.popup = reinterpret_cast<HMENU>(idOrPopup);
    if (!Find(item.popup)) return FALSE;
  } else {
    item.id = static_cast<UINT>(idOrPopup);
  }
  if (!(flags & MF_SEPARATOR)) item.text = text ? text : "";
  rec->items.insert(rec->items.begin() + static_cast<long>(std::min(pos, rec->items.size())), std::move(item));
  return TRUE;
}

HMENU Build(const std::vector<qelui::RcMenuItem>& items, bool popup) {
  HMENU m = NewMenu(popup);
  for (const qelui::RcMenuItem& i : items) {
    UINT flags = (i.grayed ? MF_GRAYED : 0) | (i.checked ? MF_CHECKED : 0);
    if (i.separator) AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    else if (i.popup)
      AppendMenuA(m, MF_POPUP | flags, reinterpret_cast<UINT_PTR>(Build(i.items, true)), i.text.c_str());
    else AppendMenuA(m, MF_STRING | flags, static_cast<UINT_PTR>(i.id), i.text.c_str());
  }
  return m;
}

void FillQMenu(QMenu* q, HMENU menu, UINT* chosen) {
  std::vector<MenuItem> items;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (MenuRec* rec = Find(menu)) items = rec->items;
  }
  for (const MenuItem& it : items) {
    if (it.flags & MF_SEPARATOR) {
      q->addSeparator();
      continue;
    }
    QString text = QString::fromStdString(it.text).replace('\t', "\t");
    if (it.flags & MF_POPUP) {
      QMenu* sub = q->addMenu(text);
      sub->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
      FillQMenu(sub, it.popup, chosen);
      continue;
    }
    QAction* a = q->addAction(text);
    if (!it.image.isNull()) a->setIcon(QIcon(it.image));
    a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
    a->setCheckable(it.flags & MF_CHECKED);
    a->setChecked(it.flags & MF_CHECKED);
    UINT id = it.id;
    QObject::connect(a, &QAction::triggered, [chosen, id] { *chosen = id; });
  }
}

thread_local bool t_shift = false, t_control = false, t_alt = false;

}  // namespace

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!Find(menu)) return FALSE;
  FreeMenu(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_lock);
  return Find(menu) != nullptr;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  return Insert(menu, static_cast<size_t>(-1), flags, idOrPopup, text);
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  size_t pos = static_cast<size_t>(-1);
  if (flags & MF_BYPOSITION) {
    pos = position;
  } else {
    std::lock_guard<std::mutex> lock(g_lock);
    MenuRec* owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, MF_BYCOMMAND, &owner, &index)) return FALSE;
    if (owner != Find(menu)) return FALSE;
    pos = index;
  }
  return Insert(menu, pos, flags & ~static_cast<UINT>(MF_BYPOSITION), idOrPopup, text);
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR newId, LPCSTR text) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuItem* item = Locate(menu, position, flags & MF_BYPOSITION);
  if (!item || (item->flags & MF_POPUP) || (flags & MF_POPUP)) return FALSE;
  item->flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
  item->id = static_cast<UINT>(newId);
  item->text = (flags & MF_SEPARATOR) || !text ? std::string() : std::string(text);
  return TRUE;
}

static BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroyPopup) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuRec* owner = nullptr;
  size_t index = 0;
  MenuItem* item = Locate(menu, position, flags, &owner, &index);
  if (!item) return FALSE;
  HMENU popup = (item->flags & MF_POPUP) ? item->popup : nullptr;
  owner->items.erase(owner->items.begin() + static_cast<long>(index));
  if (popup && destroyPopup) FreeMenu(popup);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuRec* rec = Find(menu);
  return rec ? static_cast<int>(rec->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuRec* rec = Find(menu);
  if (!rec || position < 0 || static_cast<size_t>(position) >= rec->items.size()) return static_cast<UINT>(-1);
  const MenuItem& it = rec->items[static_cast<size_t>(position)];
  if (it.flags & MF_POPUP) return static_cast<UINT>(-1);
  return (it.flags & MF_SEPARATOR) ? 0 : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuRec* rec = Find(menu);
  if (!rec || position < 0 || static_cast<size_t>(position) >= rec->items.size()) return nullptr;
  const MenuItem& it = rec->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuItem* it = Locate(menu, item, flags);
  if (!it) return static_cast<UINT>(-1);
  UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  if (it->flags & MF_POPUP) {
    MenuRec* sub = Find(it->popup);
    state |= static_cast<UINT>(sub ? sub->items.size() : 0) << 8;
  }
  return state;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuItem* it = Locate(menu, item, enable);
  if (!it) return static_cast<UINT>(-1);
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuItem* it = Locate(menu, item, check);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
  return old;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuItem* it = Locate(menu, item, flags);
  if (!it) return 0;
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  size_t n = std::min(it->text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, it->text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsMenu(menu)) return FALSE;
  qelui::MenuTrackHook hook;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    hook = g_hook;
  }
  UINT chosen = 0;
  if (hook) {
    chosen = hook(menu);
  } else {
    qelui::EnsureApp();
    QMenu q(qelui::Widget(owner));
    FillQMenu(&q, menu, &chosen);
    q.exec(QPoint(x, y));
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && owner) ::SendMessageA(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

HACCEL LoadAcceleratorsFromModule(int id) {
  const qelui::RcScript* s = qelui::RcModule(qelui::RcCurrentModule());
  const qelui::RcAccelTable* t = s ? s->Accelerators(id) : nullptr;
  if (!t) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  uintptr_t h = g_next;
  g_next += 4;
  g_accels[h] = t->entries;
  return reinterpret_cast<HACCEL>(h);
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_CHAR)) return 0;
  std::vector<qelui::RcAccel> entries;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_accels.find(reinterpret_cast<uintptr_t>(table));
    if (it == g_accels.end()) return 0;
    entries = it->second;
  }
  bool shift, control, alt;
  qelui::CurrentKeyModifiers(&shift, &control, &alt);
  for (const qelui::RcAccel& a : entries) {
    bool virt = a.flags & qelui::kFVirtKey;
    if (virt != (msg->message != WM_CHAR)) continue;
    if (a.key != static_cast<WORD>(msg->wParam)) continue;
    if (virt && (bool(a.flags & qelui::kFShift) != shift || bool(a.flags & qelui::kFControl) != control ||
                 bool(a.flags & qelui::kFAlt) != alt))
      continue;
    ::SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

namespace qelui {

HMENU LoadMenuResource(int id) {
  const RcScript* s = RcModule(RcCurrentModule());
  const RcMenu* m = s ? s->Menu(id) : nullptr;
  return m ? Build(m->items, false) : nullptr;
}

MenuTrackHook SetMenuTrackHook(MenuTrackHook hook) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuTrackHook old = std::move(g_hook);
  g_hook = std::move(hook);
  return old;
}

namespace {
// The toolkit's keys and their virtual-key codes; where two keys give one
// code, the first is the one the code stands for.
struct KeyCode {
  int key;
  UINT vk;
};
constexpr KeyCode kKeyCodes[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},    {Qt::Key_Backtab, 0x09}, {Qt::Key_Return, 0x0D},
    {Qt::Key_Enter, 0x0D},     {Qt::Key_Escape, 0x1B}, {Qt::Key_Space, 0x20},   {Qt::Key_PageUp, 0x21},
    {Qt::Key_PageDown, 0x22},  {Qt::Key_End, 0x23},    {Qt::Key_Home, 0x24},    {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},  {Qt::Key_Down, 0x28},    {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},    {Qt::Key_Menu, 0x5D},  // the context-menu key
    {Qt::Key_Plus, 0x6B},      {Qt::Key_Minus, 0x6D},
};
}  // namespace

UINT VirtualKeyOf(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return static_cast<UINT>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70u + static_cast<UINT>(key - Qt::Key_F1);
  for (const KeyCode& k : kKeyCodes)
    if (k.key == key) return k.vk;
  return 0;
}

int KeyOfVirtualKey(UINT vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return static_cast<int>(vk);
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + static_cast<int>(vk - 0x70);
  for (const KeyCode& k : kKeyCodes)
    if (k.vk == vk) return k.key;
  return 0;
}

void CurrentKeyModifiers(bool* shift, bool* control, bool* alt) {
  *shift = t_shift;
  *control = t_control;
  *alt = t_alt;
}

namespace {

MessageLoopKeyHook& LoopKeyHook() {
  static MessageLoopKeyHook hook;
  return hook;
}

// The key message being handed to a window's procedure by the layer, so
// that CWnd::DefWindowProc of that window can say it was passed on.
thread_local HWND t_keyTarget = nullptr;
thread_local UINT t_keyMsg = 0;
thread_local bool t_keyPassed = false;
// The key press last handed to a procedure: Qt offers an ignored press to
// the parent widgets again, and the window hears it once.
// The same for releases. Each kind forgets the other's event: Qt may make
// the next event at the same address.
thread_local const QEvent* t_delivered = nullptr;
thread_local const QEvent* t_releaseDelivered = nullptr;
// The key press last offered to the loop and PreTranslateMessage: offered
// once, however many windows Qt hands it to afterwards.
thread_local const QEvent* t_offered = nullptr;

// Sends a key message to the window; true when its procedure passed it on
// to the default handling (the widget then acts on the key itself).
bool DeliverKey(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const HWND outerTarget = t_keyTarget;
  const UINT outerMsg = t_keyMsg;
  const bool outerPassed = t_keyPassed;
  t_keyTarget = h;
  t_keyMsg = msg;
  t_keyPassed = false;
  Send(h, msg, wp, lp);
  const bool passed = t_keyPassed;
  t_keyTarget = outerTarget;
  t_keyMsg = outerMsg;
  t_keyPassed = outerPassed;
  return passed;
}

// The lParam of a key message: repeat count 1, the extended-key bit for the
// keys of the separate cursor and editing block, the context bit while Alt
// is held, the previous-state bit for a repeat and every release, and the
// transition bit for a release.
LPARAM KeyBits(UINT vk, bool alt, bool repeat, bool release) {
  LPARAM lp = 1;
  if ((vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E) lp |= 1L << 24;
  if (alt) lp |= 1L << 29;
  if (repeat || release) lp |= 1L << 30;
  if (release) lp |= 1L << 31;
  return lp;
}

// The window whose procedure hears a key that went to `w`: the nearest one
// of its windows that a CWnd owns and whose input is not routed through
// its procedure already (RouteEditInput).
HWND KeyWindowOf(QWidget* w) {
  HWND h = nullptr;
  for (QWidget* p = w; p && !h; p = p->parentWidget()) h = FromWidget(p);
  if (!h || !CWnd::FromHandlePermanent(h)) return nullptr;
  QWidget* hw = Widget(h);
  if (hw && hw->property("qelEditInput").toBool()) return nullptr;
  return h;
}

// Offers every key press to PreTranslateMessage of the window that has it
// and of its parents, innermost first, as the framework's message pump does;
// a window that takes it (an accelerator, a dialog key) ends it there. A
// press no one takes goes to the window's procedure as WM_KEYDOWN
// (WM_SYSKEYDOWN with Alt) followed, for a key that makes a character, by
// WM_CHAR (WM_SYSCHAR), and a release as WM_KEYUP (WM_SYSKEYUP); the
// widget acts on the key only when the procedure passed the messages on.
class KeyRouter : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!o->isWidgetType() || ReplayingInput()) return false;
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::NonClientAreaMouseButtonPress ||
        e->type() == QEvent::MouseButtonDblClick)
      return OfferButton(static_cast<QWidget*>(o), static_cast<QMouseEvent*>(e));
    if (e->type() == QEvent::Wheel) return OfferWheel(static_cast<QWidget*>(o), static_cast<QWheelEvent*>(e));
    if (e->type() == QEvent::ShortcutOverride) t_delivered = t_offered = nullptr;
    if (e->type() == QEvent::KeyRelease) return Release(static_cast<QWidget*>(o), static_cast<QKeyEvent*>(e));
    if (e->type() != QEvent::KeyPress) return false;
    t_releaseDelivered = nullptr;
    auto* ke = static_cast<QKeyEvent*>(e);
    UINT vk = VirtualKeyOf(ke->key());
    if (!vk) return OfferModifier(static_cast<QWidget*>(o), ke);
    HWND h = nullptr;
    for (QWidget* w = static_cast<QWidget*>(o); w && !h; w = w->parentWidget()) h = FromWidget(w);
    if (!h) return false;
    // Keys of a window that is not one of ours (a message box or a file
    // dialog shown over a window) stay with it.
    if (!FromWidget(static_cast<QWidget*>(o)->window())) return false;
    // A press passed on and left by the window that had it reaches its
    // parents' widgets as Qt hands it on; it was offered already.
    if (e == t_offered) return false;
    t_offered = e;
    const bool alt = ke->modifiers() & Qt::AltModifier;
    MSG msg{};
    msg.hwnd = h;
    msg.message = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    msg.wParam = vk;
    msg.lParam = KeyBits(vk, alt, ke->isAutoRepeat(), false);
    t_shift = ke->modifiers() & Qt::ShiftModifier;
    t_control = ke->modifiers() & Qt::ControlModifier;
    t_alt = alt;
    bool taken = false;
    // The program's own loop looks first, the application next (as the
    // framework's pump asks it before the windows), then the windows, then
    // its filter for what is left.
    if (MessageLoopKeyHook& hook = LoopKeyHook(); hook && hook(&msg)) taken = true;
    CWinApp* app = AfxGetApp();
    if (!taken && app && app->PreTranslateMessage(&msg)) taken = true;
    for (HWND w = h; w && !taken; w = ::GetParent(w)) {
      CWnd* cw = CWnd::FromHandlePermanent(w);
      if (cw && cw->PreTranslateMessage(&msg)) taken = true;
    }
    if (!taken && app && app->ProcessMessageFilter(0, &msg)) taken = true;
    if (!taken && e != t_delivered) {
      if (HWND target = KeyWindowOf(static_cast<QWidget*>(o))) {
        t_delivered = e;
        bool passed = DeliverKey(target, msg.message, vk, msg.lParam);
        const unsigned ch = KeyCharOf(ke);
        if (ch && ::IsWindow(target)) passed = DeliverKey(target, alt ? WM_SYSCHAR : WM_CHAR, ch, msg.lParam) && passed;
        taken = !passed;
      }
    }
    t_shift = t_control = t_alt = false;
    return taken;
  }

 private:
  // A key release: to the procedure of the window that has the key.
  static bool Release(QWidget* w, QKeyEvent* ke) {
    const UINT vk = VirtualKeyOf(ke->key());
    if (!vk || ke->isAutoRepeat() || !FromWidget(w->window())) return false;
    t_delivered = t_offered = nullptr;
    if (t_releaseDelivered == ke) return false;
    const HWND target = KeyWindowOf(w);
    if (!target) return false;
    t_releaseDelivered = ke;
    const bool alt = ke->modifiers() & Qt::AltModifier;
    t_shift = ke->modifiers() & Qt::ShiftModifier;
    t_control = ke->modifiers() & Qt::ControlModifier;
    t_alt = alt;
    const bool passed = DeliverKey(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, KeyBits(vk, alt, false, true));
    t_shift = t_control = t_alt = false;
    return !passed;
  }
  // A press of Shift, Control or Alt alone, offered to the application
  // alone (no accelerator is made of it).
  static bool OfferModifier(QWidget* w, QKeyEvent* ke) {
    UINT vk = ke->key() == Qt::Key_Shift     ? 0x10
              : ke->key() == Qt::Key_Control ? 0x11
              : ke->key() == Qt::Key_Alt     ? 0x12
                                             : 0;
    CWinApp* app = AfxGetApp();
    if (!vk || !app) return false;
    HWND h = nullptr;
    for (QWidget* p = w; p && !h; p = p->parentWidget()) h = FromWidget(p);
    if (!h || !FromWidget(w->window())) return false;
    MSG msg{};
    msg.hwnd = h;
    msg.message = ke->key() == Qt::Key_Alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
    msg.wParam = vk;
    msg.lParam = 1;
    return app->PreTranslateMessage(&msg) != FALSE;
  }
  // A mouse-button press or double click in one of our windows, offered
  // to PreTranslateMessage as the pump offers it; TRUE swallows it.
  static bool OfferButton(QWidget* w, QMouseEvent* me) {
    HWND h = nullptr;
    for (QWidget* p = w; p && !h; p = p->parentWidget()) h = FromWidget(p);
    if (!h || !FirstOffer(me)) return false;
    const bool nc = me->type() == QEvent::NonClientAreaMouseButtonPress;
    const bool twice = me->type() == QEvent::MouseButtonDblClick;
    MSG msg{};
    msg.hwnd = h;
    switch (me->button()) {
      case Qt::LeftButton: msg.message = nc ? WM_NCLBUTTONDOWN : twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN; break;
      case Qt::RightButton: msg.message = nc ? WM_NCRBUTTONDOWN : twice ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN; break;
      case Qt::MiddleButton: msg.message = nc ? WM_NCMBUTTONDOWN : twice ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN; break;
      default: return false;
    }
    const QPoint at = me->globalPosition().toPoint();
    msg.pt = POINT{at.x(), at.y()};
    return PreTranslateInput(&msg);
  }
  // A turn of the wheel over one of our windows, as WM_MOUSEWHEEL (the
  // turn in the high word of wParam, the screen point in lParam).
  static bool OfferWheel(QWidget* w, QWheelEvent* we) {
    HWND h = nullptr;
    for (QWidget* p = w; p && !h; p = p->parentWidget()) h = FromWidget(p);
    if (!h || !FirstOffer(we)) return false;
    const QPoint at = we->globalPosition().toPoint();
    MSG msg{};
    msg.hwnd = h;
    msg.message = WM_MOUSEWHEEL;
    msg.wParam = MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(we->angleDelta().y())));
    msg.lParam = MAKELPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y()));
    msg.pt = POINT{at.x(), at.y()};
    return PreTranslateInput(&msg);
  }
  // Qt hands an event the widget ignored to its parents: it is offered
  // once. A new event may reuse an old one's memory; its time differs.
  static bool FirstOffer(const QInputEvent* e) {
    static thread_local const QInputEvent* last = nullptr;
    static thread_local quint64 lastTime = 0;
    static thread_local QEvent::Type lastType = QEvent::None;
    if (e == last && e->timestamp() == lastTime && e->type() == lastType) return false;
    last = e;
    lastTime = e->timestamp();
    lastType = e->type();
    return true;
  }
};
}  // namespace

bool PreTranslateInput(MSG* msg) {
  if (!msg) return false;
  if (CWinApp* app = AfxGetApp(); app && app->PreTranslateMessage(msg)) return true;
  for (HWND w = msg->hwnd; w; w = ::GetParent(w)) {
    CWnd* cw = CWnd::FromHandlePermanent(w);
    if (cw && cw->PreTranslateMessage(msg)) return true;
  }
  return false;
}

void SetMessageLoopKeyHook(MessageLoopKeyHook hook) { LoopKeyHook() = std::move(hook); }

bool DeliveredKeyModifiers(bool* shift, bool* control, bool* alt) {
  if (!t_keyTarget) return false;
  CurrentKeyModifiers(shift, control, alt);
  return true;
}

bool TakeKeyDefault(HWND hwnd, UINT msg) {
  if (hwnd != t_keyTarget || msg != t_keyMsg || t_keyPassed) return false;
  t_keyPassed = true;
  return true;
}

void InstallKeyRouter() {
  static KeyRouter* router = nullptr;
  if (router || !qApp) return;
  router = new KeyRouter;
  qApp->installEventFilter(router);
  InstallDefaultButtonTracking();
}

}  // namespace qelui

// ---------------------------------------------------------------------------
// CMenu

CMenu::~CMenu() {
  if (m_hMenu && !m_temporary) ::DestroyMenu(m_hMenu);
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (!IsMenu(menu)) return nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  auto& slot = g_temporary[reinterpret_cast<uintptr_t>(menu)];
  if (!slot) {
    slot = std::make_unique<CMenu>();
    slot->m_hMenu = menu;
    slot->m_temporary = true;
  }
  return slot.get();
}

BOOL CMenu::LoadMenu(UINT id) {
  m_hMenu = qelui::LoadMenuResource(static_cast<int>(id));
  return m_hMenu != nullptr;
}
BOOL CMenu::CreateMenu() { return (m_hMenu = ::CreateMenu()) != nullptr; }
BOOL CMenu::CreatePopupMenu() { return (m_hMenu = ::CreatePopupMenu()) != nullptr; }
BOOL CMenu::DestroyMenu() {
  BOOL ok = ::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  return ok;
}
BOOL CMenu::Attach(HMENU menu) {
  if (m_hMenu || !IsMenu(menu)) return FALSE;
  m_hMenu = menu;
  return TRUE;
}
HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  return h;
}
CMenu* CMenu::GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }

namespace qelui {

int SetMenuItemImage(HMENU menu, UINT id, const QPixmap& image) {
  std::vector<HMENU> subs;
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    MenuRec* rec = Find(menu);
    if (!rec) return 0;
    for (MenuItem& it : rec->items) {
      if (it.flags & MF_POPUP) subs.push_back(it.popup);
      else if (!(it.flags & MF_SEPARATOR) && it.id == id) {
        it.image = image;
        ++n;
      }
    }
  }
  for (HMENU sub : subs) n += SetMenuItemImage(sub, id, image);
  return n;
}

QPixmap MenuItemImage(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(g_lock);
  MenuRec* rec = Find(menu);
  if (!rec || position < 0 || position >= static_cast<int>(rec->items.size())) return QPixmap();
  return rec->items[static_cast<size_t>(position)].image;
}

}  // namespace qelui

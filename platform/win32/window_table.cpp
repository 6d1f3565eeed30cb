// The window handle table and the calls that read or change a window:
// creation and destruction, parents and children, window longs, texts,
// visibility, enumeration and search.

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "win32/errors.h"
#include "win32/window_state.h"

namespace win32::msg {

Table& T() {
  static Table* table = new Table;
  return *table;
}

win32::WindowObserver* Observer() { return T().observer.load(std::memory_order_acquire); }

// Table lock held.
std::shared_ptr<Window> Find(HWND hwnd) {
  uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
  if (value > 0xFFFFFFFFu) return nullptr;
  uint32_t index = static_cast<uint32_t>(value & 0xFFFF);
  uint16_t generation = static_cast<uint16_t>(value >> 16);
  if (index == 0 || index > T().slots.size()) return nullptr;
  Slot& slot = T().slots[index - 1];
  if (slot.generation != generation || !slot.window) return nullptr;
  return slot.window;
}

std::shared_ptr<Window> Get(HWND hwnd) {
  std::lock_guard<std::mutex> guard(T().lock);
  return Find(hwnd);
}

std::shared_ptr<Window> GetOrFail(HWND hwnd) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

namespace {

// Table lock held.
std::vector<HWND>* SiblingList(const Window& w) {
  if (w.parent) {
    std::shared_ptr<Window> parent = Find(w.parent);
    return parent ? &parent->children : nullptr;
  }
  return w.messageOnly ? &T().messageOnly : &T().topLevel;
}

void RemoveFrom(std::vector<HWND>* list, HWND hwnd) {
  if (!list) return;
  list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
}

// Table lock held: unlinks a window and releases its slot.
void FreeLocked(const std::shared_ptr<Window>& w) {
  RemoveFrom(SiblingList(*w), w->handle);
  for (Slot& slot : T().slots) {
    if (slot.window && slot.window->owner == w->handle) slot.window->owner = nullptr;
  }
  w->cls->windows--;
  uintptr_t value = reinterpret_cast<uintptr_t>(w->handle);
  uint32_t index = static_cast<uint32_t>(value & 0xFFFF) - 1;
  Slot& slot = T().slots[index];
  slot.window.reset();
  if (++slot.generation == 0) slot.generation = 1;
  T().freeSlots.push_back(index);
}

// Table lock held.
void CollectDescendants(const Window& w, std::vector<HWND>* out) {
  for (HWND child : w.children) {
    std::shared_ptr<Window> c = Find(child);
    if (!c) continue;
    out->push_back(child);
    CollectDescendants(*c, out);
  }
}

// Table lock held.
bool IsDescendantLocked(HWND ancestor, HWND hwnd) {
  std::shared_ptr<Window> w = Find(hwnd);
  while (w && w->parent) {
    if (w->parent == ancestor) return true;
    w = Find(w->parent);
  }
  return false;
}

HWND NormaliseParent(HWND parent) { return IsDesktop(parent) ? nullptr : parent; }

// Sends a message to a window, whichever thread owns it.
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hwnd, message, wParam, lParam);
}

bool OnOwnerThread(const Window& w) { return w.threadId == CurrentThreadId(); }

// Runs `call` on the window's own thread.
LRESULT OnWindowThread(const std::shared_ptr<Window>& w, std::function<LRESULT()> call) {
  if (OnOwnerThread(*w)) return call();
  return RunOnQueueThread(w->queue, std::move(call));
}

void SendDestroyMessages(HWND hwnd) {
  Deliver(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<Window> w = Find(hwnd);
    if (!w) return;
    children = w->children;
    for (HWND child : children) {
      if (std::shared_ptr<Window> c = Find(child)) c->destroying = true;
    }
  }
  for (HWND child : children) SendDestroyMessages(child);
}

void FreeWindowTree(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<Window> w = Find(hwnd);
    if (!w) return;
    children = w->children;
  }
  for (HWND child : children) FreeWindowTree(child);
  Deliver(hwnd, WM_NCDESTROY, 0, 0);
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return;
  ForgetWindow(w->queue, hwnd);
  if (win32::WindowObserver* observer = Observer()) observer->OnWindowDestroyed(hwnd);
  std::lock_guard<std::mutex> guard(T().lock);
  if (Find(hwnd) == w) FreeLocked(w);
}

BOOL ShowWindowHere(HWND hwnd, int command) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  bool show = command != SW_HIDE;
  bool wasVisible;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    wasVisible = (w->style & WS_VISIBLE) != 0;
    switch (command) {
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
      case SW_FORCEMINIMIZE: w->style = (w->style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE); break;
      case SW_SHOWMAXIMIZED: w->style = (w->style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE); break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
      case SW_SHOWDEFAULT: w->style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE); break;
      default: break;
    }
  }
  if (show != wasVisible) {
    CallProcedure(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    std::lock_guard<std::mutex> guard(T().lock);
    if (Find(hwnd) != w) return wasVisible;
    if (show) {
      w->style |= WS_VISIBLE;
    } else {
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
  }
  if (win32::WindowObserver* observer = Observer()) observer->OnWindowShown(hwnd, command, show);
  return wasVisible ? TRUE : FALSE;
}

BOOL EnableWindowHere(HWND hwnd, BOOL enable) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) {
      w->style &= ~static_cast<DWORD>(WS_DISABLED);
    } else {
      w->style |= WS_DISABLED;
    }
  }
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  CallProcedure(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  if (win32::WindowObserver* observer = Observer()) observer->OnWindowEnabled(hwnd, enable != FALSE);
  return wasDisabled ? TRUE : FALSE;
}

LONG_PTR SetStyleHere(HWND hwnd, int index, LONG_PTR value) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  STYLESTRUCT change;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    change.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
  }
  change.styleNew = static_cast<DWORD>(value);
  CallProcedure(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (Find(hwnd) != w) return 0;
    (index == GWL_STYLE ? w->style : w->exStyle) = change.styleNew;
  }
  CallProcedure(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
  if (win32::WindowObserver* observer = Observer()) {
    observer->OnWindowStyleChanged(hwnd, index, change.styleOld, change.styleNew);
  }
  return static_cast<LONG_PTR>(change.styleOld);
}

HWND SetParentHere(HWND child, HWND newParent) {
  bool toMessageOnly = newParent == HWND_MESSAGE;
  HWND target = toMessageOnly ? nullptr : NormaliseParent(newParent);
  HWND oldParent;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<Window> w = Find(child);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (target) {
      if (!Find(target)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (target == child || IsDescendantLocked(child, target)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
    }
    oldParent = w->parent ? w->parent : (w->messageOnly ? HWND_MESSAGE : GetDesktopWindow());
    RemoveFrom(SiblingList(*w), child);
    w->parent = target;
    w->messageOnly = toMessageOnly;
    if (target) {
      w->owner = nullptr;
      Find(target)->children.push_back(child);
    } else if (toMessageOnly) {
      T().messageOnly.push_back(child);
    } else {
      T().topLevel.insert(T().topLevel.begin(), child);
    }
  }
  if (win32::WindowObserver* observer = Observer()) observer->OnWindowParentChanged(child, target);
  return oldParent;
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal interface for the queues.

bool IsDesktop(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd) == kDesktopValue; }

bool LookupWindow(HWND hwnd, WindowInfo* info) {
  std::shared_ptr<Window> w = Get(hwnd);
  if (!w) return false;
  info->threadId = w->threadId;
  info->queue = w->queue;
  return true;
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<Window> w = Find(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

std::vector<HWND> SelfAndDescendants(HWND hwnd) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return out;
  out.push_back(hwnd);
  CollectDescendants(*w, &out);
  return out;
}

std::vector<HWND> TopLevelWindows() {
  std::lock_guard<std::mutex> guard(T().lock);
  return T().topLevel;
}

void InvalidateThreadWindows(DWORD threadId) {
  // Descendants owned by other threads go with their ancestors; their
  // threads drop the posted messages and timers that name them.
  std::vector<std::pair<std::shared_ptr<ThreadQueue>, HWND>> elsewhere;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::vector<std::shared_ptr<Window>> doomed;
    for (Slot& slot : T().slots) {
      if (slot.window && slot.window->threadId == threadId) doomed.push_back(slot.window);
    }
    std::vector<HWND> all;
    for (auto& w : doomed) {
      all.push_back(w->handle);
      CollectDescendants(*w, &all);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (HWND hwnd : all) {
      std::shared_ptr<Window> w = Find(hwnd);
      if (!w) continue;
      if (w->threadId != threadId) elsewhere.emplace_back(w->queue, hwnd);
      FreeLocked(w);
    }
  }
  for (auto& [queue, hwnd] : elsewhere) ForgetWindow(queue, hwnd);
}

}  // namespace win32::msg

using namespace win32::msg;

// ---------------------------------------------------------------------------
// Creation and destruction.

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool messageOnly = parent == HWND_MESSAGE;
  HWND parentWindow = messageOnly ? nullptr : NormaliseParent(parent);
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    if (!queue->alive) {  // the thread is ending
      SetLastError(ERROR_INVALID_THREAD_ID);
      return nullptr;
    }
  }
  auto w = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<WindowClass> cls = FindClass(className, instance);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    std::shared_ptr<Window> parentObject;
    if (parentWindow) {
      parentObject = Find(parentWindow);
      if (!parentObject) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    } else if ((style & WS_CHILD) && !messageOnly) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    if (T().freeSlots.empty() && T().slots.size() >= kMaxSlots) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
    uint32_t index;
    if (!T().freeSlots.empty()) {
      index = T().freeSlots.front();
      T().freeSlots.pop_front();
    } else {
      index = static_cast<uint32_t>(T().slots.size());
      T().slots.emplace_back();
    }
    Slot& slot = T().slots[index];
    w->handle = reinterpret_cast<HWND>(
        static_cast<uintptr_t>((static_cast<uint32_t>(slot.generation) << 16) | (index + 1)));
    slot.window = w;
    w->cls = cls;
    cls->windows++;
    w->proc = cls->proc;
    w->instance = instance;
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    w->id = reinterpret_cast<UINT_PTR>(menu);
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    w->threadId = CurrentThreadId();
    w->queue = queue;
    w->messageOnly = messageOnly;
    if (parentObject && (style & WS_CHILD)) {
      w->parent = parentWindow;
      parentObject->children.push_back(w->handle);
    } else {
      if (parentObject) {
        // The owner of a top-level window is the top-level ancestor of the
        // window given as parent.
        std::shared_ptr<Window> root = parentObject;
        while (root->parent) root = Find(root->parent);
        w->owner = root->handle;
      }
      if (messageOnly) {
        T().messageOnly.push_back(w->handle);
      } else {
        T().topLevel.insert(T().topLevel.begin(), w->handle);
      }
    }
  }
  HWND hwnd = w->handle;

  CREATESTRUCTA create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parentWindow;
  create.cx = width;
  create.cy = height;
  create.x = x;
  create.y = y;
  create.style = static_cast<LONG>(style);
  create.lpszName = windowName;
  create.lpszClass = className;
  create.dwExStyle = exStyle;

  if (win32::WindowObserver* observer = Observer()) observer->OnWindowCreating(hwnd, create);
  if (!CallProcedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    FreeWindowTree(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY) && parentWindow) {
    Deliver(parentWindow, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, LOWORD(reinterpret_cast<UINT_PTR>(menu))),
            reinterpret_cast<LPARAM>(hwnd));
  }
  if (win32::WindowObserver* observer = Observer()) observer->OnWindowCreated(hwnd);
  if ((style & WS_VISIBLE) && IsWindow(hwnd)) ShowWindow(hwnd, SW_SHOW);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  if (!w) return FALSE;
  if (!OnOwnerThread(*w)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HWND parent;
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (w->destroying) return TRUE;
    w->destroying = true;
    parent = w->parent;
    for (Slot& slot : T().slots) {
      if (!slot.window || slot.window->owner != hwnd) continue;
      if (slot.window->threadId == w->threadId) {
        owned.push_back(slot.window->handle);
      } else {
        slot.window->owner = nullptr;
      }
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  if (parent && (w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
    Deliver(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, LOWORD(w->id)), reinterpret_cast<LPARAM>(hwnd));
  }
  SendDestroyMessages(hwnd);
  FreeWindowTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return (IsDesktop(hwnd) || Get(hwnd)) ? TRUE : FALSE; }

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(kDesktopValue); }

// ---------------------------------------------------------------------------
// Relations.

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  while (w && (w->style & WS_CHILD) && w->parent) {
    if (w->parent == parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

HWND GetParent(HWND hwnd) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> guard(T().lock);
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND child, HWND newParent) {
  std::shared_ptr<Window> w = GetOrFail(child);
  if (!w) return nullptr;
  return reinterpret_cast<HWND>(
      OnWindowThread(w, [=] { return reinterpret_cast<LRESULT>(SetParentHere(child, newParent)); }));
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  switch (flags) {
    case GA_PARENT:
      if (w->parent) return w->parent;
      return w->messageOnly ? nullptr : GetDesktopWindow();
    case GA_ROOT:
    case GA_ROOTOWNER: {
      while (w->parent) w = Find(w->parent);
      if (flags == GA_ROOTOWNER) {
        while (w->owner) {
          std::shared_ptr<Window> owner = Find(w->owner);
          if (!owner) break;
          w = owner;
        }
      }
      return w->handle;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard<std::mutex> guard(T().lock);
  if (IsDesktop(hwnd) && relation == GW_CHILD) {
    return T().topLevel.empty() ? nullptr : T().topLevel.front();
  }
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  std::vector<HWND>* list = SiblingList(*w);
  if (!list || list->empty()) return nullptr;
  auto it = std::find(list->begin(), list->end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST: return list->front();
    case GW_HWNDLAST: return list->back();
    case GW_HWNDNEXT: return (it == list->end() || it + 1 == list->end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == list->end() || it == list->begin()) ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : GetDesktopWindow(), GW_CHILD); }

int GetDlgCtrlID(HWND hwnd) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  return w ? static_cast<int>(w->id) : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(dialog);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND child : w->children) {
    std::shared_ptr<Window> c = Find(child);
    if (c && static_cast<int>(c->id) == id) return child;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Window longs.

namespace {

LONG_PTR WindowLong(HWND hwnd, int index, bool set, LONG_PTR value, size_t width) {
  if (set && (index == GWL_STYLE || index == GWL_EXSTYLE)) {
    std::shared_ptr<Window> w = GetOrFail(hwnd);
    if (!w) return 0;
    return OnWindowThread(w, [=] { return SetStyleHere(hwnd, index, value); });
  }
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      if (set) {
        if (!value) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        w->proc = reinterpret_cast<WNDPROC>(value);
      }
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      if (set) w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      if (w->parent) return set ? 0 : reinterpret_cast<LONG_PTR>(w->parent);
      old = reinterpret_cast<LONG_PTR>(w->owner);
      if (set) {
        HWND owner = NormaliseParent(reinterpret_cast<HWND>(value));
        if (owner && (!Find(owner) || owner == hwnd)) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return 0;
        }
        w->owner = owner;
      }
      return old;
    case GWLP_ID:
      old = static_cast<LONG_PTR>(w->id);
      if (set) w->id = static_cast<UINT_PTR>(value);
      return old;
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
      old = w->userData;
      if (set) w->userData = value;
      return old;
    default: break;
  }
  if (index < 0 || static_cast<size_t>(index) + width > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (width == sizeof(LONG)) {
    LONG current;
    std::memcpy(&current, w->extra.data() + index, sizeof(current));
    if (set) {
      LONG v = static_cast<LONG>(value);
      std::memcpy(w->extra.data() + index, &v, sizeof(v));
    }
    return current;
  }
  LONG_PTR current;
  std::memcpy(&current, w->extra.data() + index, sizeof(current));
  if (set) std::memcpy(w->extra.data() + index, &value, sizeof(value));
  return current;
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return WindowLong(hwnd, index, false, 0, sizeof(LONG_PTR)); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return WindowLong(hwnd, index, true, value, sizeof(LONG_PTR));
}
LONG GetWindowLongA(HWND hwnd, int index) { return static_cast<LONG>(WindowLong(hwnd, index, false, 0, sizeof(LONG))); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(WindowLong(hwnd, index, true, value, sizeof(LONG)));
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
// Default handling and texts.

namespace {

void StoreText(HWND hwnd, const char* text) {
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<Window> w = Find(hwnd);
    if (!w) return;
    w->text = text ? text : "";
  }
  if (win32::WindowObserver* observer = Observer()) observer->OnWindowTextChanged(hwnd, text ? text : "");
}

// Copies at most size - 1 bytes without splitting a UTF-8 sequence.
int CopyText(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = std::min(text.size(), size - 1);
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (win32::WindowObserver* observer = Observer()) {
    LRESULT result = 0;
    if (observer->DefWindowProcHook(hwnd, message, wParam, lParam, &result)) return result;
  }
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName)) StoreText(hwnd, create->lpszName);
      return TRUE;
    }
    case WM_SETTEXT: StoreText(hwnd, reinterpret_cast<const char*>(lParam)); return TRUE;
    case WM_GETTEXT: {
      std::shared_ptr<Window> w = Get(hwnd);
      if (!w) return 0;
      std::string text;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        text = w->text;
      }
      return CopyText(text, reinterpret_cast<char*>(lParam), static_cast<size_t>(wParam));
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(T().lock);
      std::shared_ptr<Window> w = Find(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_CONTEXTMENU: {
      HWND parent = nullptr;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        std::shared_ptr<Window> w = Find(hwnd);
        if (w && (w->style & WS_CHILD)) parent = w->parent;
      }
      if (parent) SendMessageA(parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    }
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN: return TRUE;
    default: return 0;
  }
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!GetOrFail(hwnd)) return FALSE;
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return 0;
  buffer[0] = '\0';
  if (!GetOrFail(hwnd)) return 0;
  LRESULT n = SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(bufferSize), reinterpret_cast<LPARAM>(buffer));
  if (n < 0 || n >= bufferSize) n = 0;
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND hwnd) {
  if (!GetOrFail(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  if (!w) return 0;
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->threadId;
}

// ---------------------------------------------------------------------------
// Enumeration and search.

namespace {

BOOL EnumList(const std::vector<HWND>& list, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (HWND hwnd : list) {
    if (!IsWindow(hwnd)) continue;
    if (!proc(hwnd, lParam)) return FALSE;
  }
  return TRUE;
}

bool Matches(const Window& w, LPCSTR className, LPCSTR windowName) {
  if (className && !ClassNameMatches(*w.cls, className)) return false;
  if (windowName && !EqualNoCase(w.text, windowName)) return false;
  return true;
}

}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!parent || IsDesktop(parent)) return EnumWindows(proc, lParam);
  std::vector<HWND> list = SelfAndDescendants(parent);
  if (list.empty()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  list.erase(list.begin());
  return EnumList(list, proc, lParam);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) { return EnumList(TopLevelWindows(), proc, lParam); }

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    for (HWND hwnd : T().topLevel) {
      std::shared_ptr<Window> w = Find(hwnd);
      if (w && w->threadId == threadId) list.push_back(hwnd);
    }
  }
  return EnumList(list, proc, lParam);
}

HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR windowName) {
  std::lock_guard<std::mutex> guard(T().lock);
  const std::vector<HWND>* list;
  if (!parent || IsDesktop(parent)) {
    list = &T().topLevel;
  } else if (parent == HWND_MESSAGE) {
    list = &T().messageOnly;
  } else {
    std::shared_ptr<Window> p = Find(parent);
    if (!p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    list = &p->children;
  }
  auto it = list->begin();
  if (after) {
    it = std::find(list->begin(), list->end(), after);
    if (it == list->end()) return nullptr;
    ++it;
  }
  for (; it != list->end(); ++it) {
    std::shared_ptr<Window> w = Find(*it);
    if (w && Matches(*w, className, windowName)) return *it;
  }
  return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) { return FindWindowExA(nullptr, nullptr, className, windowName); }

// ---------------------------------------------------------------------------
// Visibility and enabled state.

BOOL ShowWindow(HWND hwnd, int command) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  if (!w) return FALSE;
  return static_cast<BOOL>(OnWindowThread(w, [=] { return static_cast<LRESULT>(ShowWindowHere(hwnd, command)); }));
}

BOOL ShowWindowAsync(HWND hwnd, int command) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  if (!w) return FALSE;
  if (OnOwnerThread(*w)) return ShowWindowHere(hwnd, command);
  auto message = std::make_shared<SentMessage>();
  message->hwnd = hwnd;
  message->call = [=] { return static_cast<LRESULT>(ShowWindowHere(hwnd, command)); };
  return SendToThread(w->queue, message, SMTO_NORMAL, INFINITE, true) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) return FALSE;
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  std::shared_ptr<Window> w = GetOrFail(hwnd);
  if (!w) return FALSE;
  return static_cast<BOOL>(OnWindowThread(w, [=] { return static_cast<LRESULT>(EnableWindowHere(hwnd, enable)); }));
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  return (w && !(w->style & WS_DISABLED)) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Hooks for the drawing layer.

namespace win32 {

void SetWindowObserver(WindowObserver* observer) { T().observer.store(observer, std::memory_order_release); }

void* GetWindowExtension(HWND hwnd) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<msg::Window> w = msg::Find(hwnd);
  return w ? w->extension : nullptr;
}

BOOL SetWindowExtension(HWND hwnd, void* extension) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<msg::Window> w = msg::Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->extension = extension;
  return TRUE;
}

int GetStoredWindowText(HWND hwnd, LPSTR buffer, int bufferSize) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    std::shared_ptr<msg::Window> w = msg::Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    text = w->text;
  }
  return bufferSize > 0 ? CopyText(text, buffer, static_cast<size_t>(bufferSize)) : 0;
}

}  // namespace win32

// Window classes: registration per module, lookup by name or atom, class
// values, and the atom table that registered messages share with them.

#include <algorithm>
#include <cstring>

#include "win32/errors.h"
#include "win32/window_state.h"

namespace win32::msg {
namespace {

std::string Lower(const char* s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

bool EqualNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Table lock held. Returns the atom of a name, adding it when `add`.
ATOM AtomOf(const char* name, bool add) {
  std::string key = Lower(name);
  auto it = T().atoms.find(key);
  if (it != T().atoms.end()) return it->second;
  if (!add) return 0;
  if (T().atomNames.size() >= 0x4000) return 0;
  ATOM atom = static_cast<ATOM>(0xC000 + T().atomNames.size());
  T().atomNames.push_back(name);
  T().atoms.emplace(key, atom);
  return atom;
}

bool ClassNameMatches(const WindowClass& cls, LPCSTR name) {
  if (IsAtomName(name)) return cls.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  return EqualNoCase(cls.name, name);
}

// Table lock held. Lookup order of CreateWindowEx.
std::shared_ptr<WindowClass> FindClass(LPCSTR name, HINSTANCE instance) {
  for (auto& cls : T().classes) {
    if (!(cls->style & CS_GLOBALCLASS) && cls->instance == instance && ClassNameMatches(*cls, name)) return cls;
  }
  for (auto& cls : T().classes) {
    if ((cls->style & CS_GLOBALCLASS) && ClassNameMatches(*cls, name)) return cls;
  }
  if (instance == nullptr) {
    for (auto& cls : T().classes) {
      if (ClassNameMatches(*cls, name)) return cls;
    }
  }
  return nullptr;
}
UINT RegisterMessageName(LPCSTR name) {
  std::lock_guard<std::mutex> guard(T().lock);
  return AtomOf(name, true);
}

}  // namespace win32::msg

using namespace win32::msg;

// ---------------------------------------------------------------------------
// Classes.

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || IsAtomName(wc->lpszClassName) ||
      !*wc->lpszClassName || !wc->lpfnWndProc || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
      wc->cbClsExtra > kMaxExtraBytes || wc->cbWndExtra > kMaxExtraBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(T().lock);
  bool global = (wc->style & CS_GLOBALCLASS) != 0;
  for (auto& cls : T().classes) {
    bool otherGlobal = (cls->style & CS_GLOBALCLASS) != 0;
    if (EqualNoCase(cls->name, wc->lpszClassName) && global == otherGlobal &&
        (global || cls->instance == wc->hInstance)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  ATOM atom = AtomOf(wc->lpszClassName, true);
  if (!atom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->atom = atom;
  cls->name = wc->lpszClassName;
  cls->style = wc->style;
  cls->proc = wc->lpfnWndProc;
  cls->clsExtra = wc->cbClsExtra;
  cls->wndExtra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->icon = wc->hIcon;
  cls->iconSmall = wc->hIconSm;
  cls->cursor = wc->hCursor;
  cls->background = wc->hbrBackground;
  if (wc->lpszMenuName && IS_INTRESOURCE(wc->lpszMenuName)) {
    cls->menuIsId = true;
    cls->menuId = reinterpret_cast<ULONG_PTR>(wc->lpszMenuName);
  } else if (wc->lpszMenuName) {
    cls->menuName = wc->lpszMenuName;
  }
  cls->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  T().classes.push_back(cls);
  return atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(T().lock);
  auto& classes = T().classes;
  auto it = std::find_if(classes.begin(), classes.end(), [&](const std::shared_ptr<WindowClass>& cls) {
    return ClassNameMatches(*cls, className) && cls->instance == instance;
  });
  if (it == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if ((*it)->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, LPWNDCLASSEXA out) {
  if (!className || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<WindowClass> cls = FindClass(className, instance);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = cls->clsExtra;
  out->cbWndExtra = cls->wndExtra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hIconSm = cls->iconSmall;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  out->lpszMenuName = cls->menuIsId ? reinterpret_cast<LPCSTR>(cls->menuId)
                                    : (cls->menuName.empty() ? nullptr : cls->menuName.c_str());
  out->lpszClassName = className;
  return cls->atom;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  BOOL ok = GetClassInfoExA(instance, className, &ex);
  if (!ok) return FALSE;
  out->style = ex.style;
  out->lpfnWndProc = ex.lpfnWndProc;
  out->cbClsExtra = ex.cbClsExtra;
  out->cbWndExtra = ex.cbWndExtra;
  out->hInstance = ex.hInstance;
  out->hIcon = ex.hIcon;
  out->hCursor = ex.hCursor;
  out->hbrBackground = ex.hbrBackground;
  out->lpszMenuName = ex.lpszMenuName;
  out->lpszClassName = ex.lpszClassName;
  return ok;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int bufferSize) {
  std::string name;
  if (IsDesktop(hwnd)) {
    name = "#32769";
  } else {
    std::shared_ptr<Window> w = GetOrFail(hwnd);
    if (!w) return 0;
    name = w->cls->name;
  }
  if (!buffer || bufferSize <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t n = std::min(name.size(), static_cast<size_t>(bufferSize - 1));
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

namespace {

// Table lock held. Reads (and with `set`, replaces) one class value.
bool ClassValue(WindowClass& cls, int index, bool set, LONG_PTR value, size_t width, ULONG_PTR* old) {
  switch (index) {
    case GCLP_MENUNAME:
      *old = cls.menuIsId ? cls.menuId : (cls.menuName.empty() ? 0 : reinterpret_cast<ULONG_PTR>(cls.menuName.c_str()));
      if (set) {
        LPCSTR name = reinterpret_cast<LPCSTR>(value);
        cls.menuIsId = name && IS_INTRESOURCE(name);
        cls.menuId = cls.menuIsId ? static_cast<ULONG_PTR>(value) : 0;
        cls.menuName = (!cls.menuIsId && name) ? name : "";
      }
      return true;
    case GCLP_HBRBACKGROUND:
      *old = reinterpret_cast<ULONG_PTR>(cls.background);
      if (set) cls.background = reinterpret_cast<HBRUSH>(value);
      return true;
    case GCLP_HCURSOR:
      *old = reinterpret_cast<ULONG_PTR>(cls.cursor);
      if (set) cls.cursor = reinterpret_cast<HCURSOR>(value);
      return true;
    case GCLP_HICON:
      *old = reinterpret_cast<ULONG_PTR>(cls.icon);
      if (set) cls.icon = reinterpret_cast<HICON>(value);
      return true;
    case GCLP_HICONSM:
      *old = reinterpret_cast<ULONG_PTR>(cls.iconSmall);
      if (set) cls.iconSmall = reinterpret_cast<HICON>(value);
      return true;
    case GCLP_HMODULE:
      *old = reinterpret_cast<ULONG_PTR>(cls.instance);
      if (set) cls.instance = reinterpret_cast<HINSTANCE>(value);
      return true;
    case GCLP_WNDPROC:
      *old = reinterpret_cast<ULONG_PTR>(cls.proc);
      if (set) cls.proc = reinterpret_cast<WNDPROC>(value);
      return true;
    case GCL_STYLE:
      *old = cls.style;
      if (set) cls.style = static_cast<UINT>(value);
      return true;
    case GCL_CBWNDEXTRA: *old = static_cast<ULONG_PTR>(cls.wndExtra); return !set;
    case GCL_CBCLSEXTRA: *old = static_cast<ULONG_PTR>(cls.clsExtra); return !set;
    case GCW_ATOM: *old = cls.atom; return !set;
    default: break;
  }
  if (index < 0 || static_cast<size_t>(index) + width > cls.extra.size()) return false;
  ULONG_PTR current = 0;
  std::memcpy(&current, cls.extra.data() + index, width);
  *old = current;
  if (set) std::memcpy(cls.extra.data() + index, &value, width);
  return true;
}

ULONG_PTR ClassLong(HWND hwnd, int index, bool set, LONG_PTR value, size_t width) {
  std::lock_guard<std::mutex> guard(T().lock);
  std::shared_ptr<Window> w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  ULONG_PTR old = 0;
  if (!ClassValue(*w->cls, index, set, value, width, &old)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return old;
}

}  // namespace

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) { return ClassLong(hwnd, index, false, 0, sizeof(ULONG_PTR)); }
ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return ClassLong(hwnd, index, true, value, sizeof(ULONG_PTR));
}
DWORD GetClassLongA(HWND hwnd, int index) {
  return static_cast<DWORD>(ClassLong(hwnd, index, false, 0, sizeof(DWORD)));
}
DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
  return static_cast<DWORD>(ClassLong(hwnd, index, true, value, sizeof(DWORD)));
}

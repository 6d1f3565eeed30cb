// Shared state of the window manager: window classes, windows, the handle
// table and the atoms of class names and registered messages. Internal to
// platform/win32 (window_table.cpp, window_classes.cpp).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/messages_private.h"

namespace win32::msg {

// Handles: slot number + 1 in the low 16 bits, generation in the next 16.
constexpr uint32_t kMaxSlots = 0xFFFE;
// The desktop uses a slot number that the table never hands out.
constexpr uintptr_t kDesktopValue = (1u << 16) | 0xFFFFu;
constexpr int kMaxExtraBytes = 40000;

struct WindowClass {
  ATOM atom = 0;
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool menuIsId = false;
  ULONG_PTR menuId = 0;
  std::string menuName;
  std::vector<BYTE> extra;
  int windows = 0;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // set for windows inside another window
  HWND owner = nullptr;   // top-level windows only
  bool messageOnly = false;
  std::vector<HWND> children;  // creation order
  UINT_PTR id = 0;             // control id, or the menu of a top-level window
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;
  std::string text;
  DWORD threadId = 0;
  std::shared_ptr<ThreadQueue> queue;
  void* extension = nullptr;
  bool destroying = false;
};

struct Slot {
  uint16_t generation = 1;
  std::shared_ptr<Window> window;
};

inline bool IsAtomName(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) <= 0xFFFF; }

// Process-wide state. Never destroyed, so that threads ending during process
// exit still find it.
struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::deque<uint32_t> freeSlots;
  std::vector<HWND> topLevel;     // topmost first
  std::vector<HWND> messageOnly;  // creation order
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Atoms shared by class names and registered messages.
  std::unordered_map<std::string, ATOM> atoms;
  std::vector<std::string> atomNames;
  std::atomic<WindowObserver*> observer{nullptr};
};

Table& T();
win32::WindowObserver* Observer();
// Table lock held: the live window behind a handle, or null.
std::shared_ptr<Window> Find(HWND hwnd);
std::shared_ptr<Window> Get(HWND hwnd);
// As Get, and sets ERROR_INVALID_WINDOW_HANDLE for a stale handle.
std::shared_ptr<Window> GetOrFail(HWND hwnd);

// ASCII case-insensitive comparison, as Windows compares class names.
bool EqualNoCase(const std::string& a, const char* b);
// Table lock held. The atom of a name, added when `add`; 0 when the table is full.
ATOM AtomOf(const char* name, bool add);
bool ClassNameMatches(const WindowClass& cls, LPCSTR name);
// Table lock held. CreateWindowEx's lookup order.
std::shared_ptr<WindowClass> FindClass(LPCSTR name, HINSTANCE instance);

}  // namespace win32::msg

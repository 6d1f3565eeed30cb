// Work run on the UI thread (see uithread.h), carried as messages of a
// hidden window that the UI thread owns.
#include "ui/uithread.h"

#include <QApplication>
#include <QThread>
#include <atomic>

#include "ui/wndimpl.h"
#include "win32/winuser.h"

namespace qelui {
namespace {

constexpr UINT kRunWork = WM_USER + 1;   // lParam: const std::function<void()>*
constexpr UINT kPostWork = WM_USER + 2;  // lParam: std::function<void()>* to delete

std::atomic<HWND> g_callWindow{nullptr};

LRESULT CALLBACK CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kRunWork: (*reinterpret_cast<const std::function<void()>*>(lp))(); return 1;
    case kPostWork: {
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lp));
      (*work)();
      return 0;
    }
    default: return ::DefWindowProcA(hwnd, msg, wp, lp);
  }
}

bool OnUi() { return qApp && QThread::currentThread() == qApp->thread(); }

}  // namespace

void MakeUiCallWindow() {
  if (g_callWindow.load()) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = &CallProc;
  wc.lpszClassName = "QelUiThreadCalls";
  RegisterClassA(&wc);
  g_callWindow = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

bool RunOnUiThread(const std::function<void()>& work) {
  if (OnUi()) {
    work();
    return true;
  }
  HWND w = g_callWindow.load();
  if (!w || !::IsWindow(w)) return false;
  return ::SendMessageA(w, kRunWork, 0, reinterpret_cast<LPARAM>(&work)) == 1;
}

bool PostToUiThread(std::function<void()> work) {
  HWND w = g_callWindow.load();
  if (!w || !::IsWindow(w)) return false;
  auto* held = new std::function<void()>(std::move(work));
  if (::PostMessageA(w, kPostWork, 0, reinterpret_cast<LPARAM>(held))) return true;
  delete held;
  return false;
}

}  // namespace qelui

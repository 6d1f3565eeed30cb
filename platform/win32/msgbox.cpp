#include "win32/msgbox.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex g_handlerLock;

MessageBoxHandler& CurrentHandler() {
  static auto* handler = new MessageBoxHandler(win32::StderrMessageBoxHandler);
  return *handler;
}

}  // namespace

namespace win32 {

std::vector<int> MessageBoxButtons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {IDOK};
  }
}

int MessageBoxDefaultAnswer(UINT type) {
  std::vector<int> buttons = MessageBoxButtons(type);
  size_t index = (type & MB_DEFMASK) >> 8;
  if ((type & MB_HELP) && index == buttons.size()) return buttons.front();  // the help button answers nothing
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int StderrMessageBoxHandler(HWND, const std::string& text, const std::string& caption, UINT type) {
  const char* kind = "";
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: kind = "error: "; break;
    case MB_ICONEXCLAMATION: kind = "warning: "; break;
    case MB_ICONQUESTION: kind = "question: "; break;
    case MB_ICONASTERISK: kind = "information: "; break;
    default: break;
  }
  std::fprintf(stderr, "[%s] %s%s\n", caption.c_str(), kind, text.c_str());
  std::fflush(stderr);
  return MessageBoxDefaultAnswer(type);
}

}  // namespace win32

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> guard(g_handlerLock);
  MessageBoxHandler previous = std::move(CurrentHandler());
  CurrentHandler() = handler ? std::move(handler) : MessageBoxHandler(win32::StderrMessageBoxHandler);
  return previous;
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    handler = CurrentHandler();
  }
  // Called outside the lock: a handler may show another message box.
  return handler(owner, text != nullptr ? text : "", caption != nullptr ? caption : "Error", type);
}

namespace {
std::mutex g_beepLock;
MessageBeepHandler& CurrentBeepHandler() {
  static MessageBeepHandler handler;
  return handler;
}
}  // namespace

MessageBeepHandler SetMessageBeepHandler(MessageBeepHandler handler) {
  std::lock_guard<std::mutex> guard(g_beepLock);
  MessageBeepHandler previous = std::move(CurrentBeepHandler());
  CurrentBeepHandler() = std::move(handler);
  return previous;
}

BOOL MessageBeep(UINT type) {
  MessageBeepHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_beepLock);
    handler = CurrentBeepHandler();
  }
  if (handler) handler(type);
  return TRUE;
}

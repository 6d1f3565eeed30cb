// Message boxes without drawing: MessageBox hands the text to a replaceable
// process-wide handler. A GUI program installs a dialog, a server its log, a
// test a scripted answer. The default handler writes the caption and the text
// to the standard error stream and answers the default button.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/types.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L

#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_USERICON 0x00000080L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONSTOP MB_ICONHAND

#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L

#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_HELP 0x00004000L
#define MB_NOFOCUS 0x00008000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000L
#define MB_TOPMOST 0x00040000L
#define MB_RIGHT 0x00080000L
#define MB_RTLREADING 0x00100000L
#define MB_SERVICE_NOTIFICATION 0x00200000L

#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L
#define MB_MODEMASK 0x00003000L
#define MB_MISCMASK 0x0000C000L

#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
#endif

// Receives every message box of the process: owner, text, caption (already
// defaulted to "Error" when the caller gave none) and the MB_* type; returns
// the ID* answer.
using MessageBoxHandler =
    std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT type)>;

// Installs a handler and returns the one it replaces. An empty handler puts
// the default back.
QEL_EXPORT MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

QEL_EXPORT int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBoxA MessageBox

// Sounds: MessageBeep hands the MB_* sound type (MB_OK, MB_ICONWARNING ...,
// 0xFFFFFFFF for the simple beep) to a replaceable process-wide handler. The
// default makes no sound; a GUI program installs one that beeps, a test one
// that records.
using MessageBeepHandler = std::function<void(UINT type)>;
// Installs a handler and returns the one it replaces (empty: no sound).
QEL_EXPORT MessageBeepHandler SetMessageBeepHandler(MessageBeepHandler handler);
QEL_EXPORT BOOL MessageBeep(UINT type);

namespace win32 {
// The ID* answers of the buttons of an MB_* type, in their order.
QEL_EXPORT std::vector<int> MessageBoxButtons(UINT type);
// The answer of the default button (MB_DEFBUTTON1..4; the first button when
// the type names a button it does not have).
QEL_EXPORT int MessageBoxDefaultAnswer(UINT type);
// The handler that writes to the standard error stream.
QEL_EXPORT int StderrMessageBoxHandler(HWND owner, const std::string& text, const std::string& caption, UINT type);
}  // namespace win32

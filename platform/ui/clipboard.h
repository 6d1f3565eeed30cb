// The clipboard's text format on Qt's clipboard. CF_TEXT blocks are 8-bit
// text with CR LF line ends; here they hold UTF-8, and the CR LF ends become
// the desktop's LF on the way out and come back as CR LF. One window of the
// process has the clipboard open at a time; the calls work on the UI thread.
#pragma once

#include "win32/sysinfo.h"
#include "win32/types.h"

#ifndef CF_TEXT
#define CF_TEXT 1
#endif

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// Takes the block (the clipboard frees it); null when the clipboard is not
// open by the caller, the format is not CF_TEXT or the block is empty.
HANDLE SetClipboardData(UINT format, HANDLE memory);
// A block that stays the clipboard's (valid until the clipboard is closed).
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

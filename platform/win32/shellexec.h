// ShellExecute: "open" hands a file or an address to the desktop's opener
// ("xdg-open", found on PATH and started with an argument vector, never a
// shell). The result is above 32 when the opener was started; 2 when a
// local file to open does not exist; 31 when no opener is installed.
#pragma once

#include "win32/types.h"

#ifndef SE_ERR_NOASSOC
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#endif

QEL_EXPORT HINSTANCE ShellExecute(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                  int showCmd);
#define ShellExecuteA ShellExecute

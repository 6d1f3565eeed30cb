// Records of the control notifications, on top of the win32 layer's window
// messages.
#pragma once

#include "win32/types.h"
#include "win32/messages.h"
#include "win32/msgbox.h"
#include "ui/uidefs.h"

// Up-down notification (UDN_DELTAPOS): the parent may change iDelta or
// answer non-zero to refuse the step.
typedef struct tagNMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
} NMUPDOWN, *LPNMUPDOWN;

// Property-sheet notification header.
typedef struct _PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

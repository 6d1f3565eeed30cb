// Test support for what a user sees of a program's main window that no
// Windows call of the window layer tells: the menu bar's overflow button
// and the room a list's column titles need.
#pragma once

#include "ui/afxwin.h"

namespace qeluitest {

// Whether the window's menu bar shows its overflow button, behind which
// the entries it has no room for wait.
bool MenuBarOverflowShown(HWND top);
// The width the header of a report list needs to show the title of
// `column` whole, with the margins the header draws round a title; 0 when
// there is no such column.
int ColumnTitleWidthNeeded(HWND list, int column);

}  // namespace qeluitest

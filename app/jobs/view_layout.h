// What the job views share: window placement (a child's rectangle in its
// parent, widening a child, the status pane that fills the rest of a view)
// and the small dialog-item helpers of their pages.
#pragma once

#include "ui/afxwin.h"
#include "ui/scrollview.h"

namespace jobviews {

// The child's rectangle in its parent's client area; empty without a window.
RECT ChildRect(CWnd* child);
// Makes the window `dx` pixels wider (never below 0).
void WidenWindow(CWnd* w, int dx);
// Stretches the status pane so that it ends 8 pixels short of the view's
// scroll extent on both sides; answers how much wider it became.
int StretchStatusPane(CScrollView& view, CWnd& statPane);

// A text of the resource module.
CString Text(UINT id);
// Enables the dialog item `id` (none: nothing happens).
void EnableItem(CWnd* dlg, int id, BOOL on);
// Ticks or clears the box `id`; whether it is ticked.
void Check(CWnd* dlg, int id, BOOL on);
BOOL Checked(CWnd* dlg, int id);

}  // namespace jobviews

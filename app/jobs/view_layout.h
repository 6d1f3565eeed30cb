// Window placement shared by the job views: a child's rectangle in its
// parent, widening a child, and the status pane that fills the rest of a
// view.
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

}  // namespace jobviews

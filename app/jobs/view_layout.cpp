/*
 * Shares window sizing and dialog-item calls among the job views; both resizing functions start
 * from ChildRect, because MoveWindow places a child in its parent's client coordinates.
 */
#include "jobs/view_layout.h"

#include <algorithm>

#include "ui/rcscript.h"

namespace jobviews {

RECT ChildRect(CWnd* child) {
  RECT r{};
  if (!child || !child->m_hWnd) return r;
  child->GetWindowRect(&r);
  if (CWnd* parent = child->GetParent()) parent->ScreenToClient(&r);
  return r;
}

void WidenWindow(CWnd* w, int dx) {
  if (!w || !w->m_hWnd) return;
  const RECT r = ChildRect(w);
  w->MoveWindow(r.left, r.top, std::max<int>(0, r.right - r.left + dx), r.bottom - r.top);
}

int StretchStatusPane(CScrollView& view, CWnd& statPane) {
  const SIZE total = view.GetTotalSize();
  const POINT pos = view.GetDeviceScrollPosition();
  const RECT s = ChildRect(&statPane);
  // Adding the scroll position turns the pane's client edge into a place in the whole scroll
  // extent. With an extent of 600, position 100 and right edge 450, dx is 600 - 558 = 42.
  const int dx = total.cx - (pos.x + s.right + 8);
  const int dy = total.cy - (pos.y + s.bottom + 8);
  if (dx != 0 || dy != 0)
    statPane.MoveWindow(s.left, s.top, std::max<int>(0, s.right - s.left + dx),
                        std::max<int>(0, s.bottom - s.top + dy));
  return dx;
}

CString Text(UINT id) { return CString(qelui::RcString(id).c_str()); }

void EnableItem(CWnd* dlg, int id, BOOL on) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->EnableWindow(on);
}

void Check(CWnd* dlg, int id, BOOL on) { dlg->CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }

BOOL Checked(CWnd* dlg, int id) { return dlg->IsDlgButtonChecked(id) == BST_CHECKED; }

}  // namespace jobviews

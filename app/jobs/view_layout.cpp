#include "jobs/view_layout.h"

#include <algorithm>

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
  const int dx = total.cx - (pos.x + s.right + 8);
  const int dy = total.cy - (pos.y + s.bottom + 8);
  if (dx != 0 || dy != 0)
    statPane.MoveWindow(s.left, s.top, std::max<int>(0, s.right - s.left + dx),
                        std::max<int>(0, s.bottom - s.top + dy));
  return dx;
}

}  // namespace jobviews

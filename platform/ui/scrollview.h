// A view larger than its window: scroll bars appear along the edges that do
// not show the whole of the view's size; drawing is shifted by the scroll
// position, so OnDraw draws in view co-ordinates, and the view's child
// windows move with the scroll position.
#pragma once

#include "ui/frame.h"

#ifndef MM_TEXT
#define MM_TEXT 1
#endif

class QScrollBar;

class CScrollView : public CView {
  DECLARE_DYNAMIC(CScrollView)

 public:
  CScrollView();
  ~CScrollView() override;

  // Sizes in pixels (MM_TEXT); a zero page or line size takes a tenth of
  // the total (page) or of the page (line).
  void SetScrollSizes(int mapMode, SIZE total, SIZE page = SIZE{0, 0}, SIZE line = SIZE{0, 0});
  SIZE GetTotalSize() const { return m_total; }
  // The total size of a view that fills a window of cx x cy and is at least
  // `least`: a direction that needs a scroll bar takes the bar's room from
  // the other direction, as a window's bars take theirs from its client
  // area (a view as tall as its window gets no bar along it).
  SIZE FillingSize(SIZE least, int cx, int cy) const;
  POINT GetScrollPosition() const { return m_pos; }
  POINT GetDeviceScrollPosition() const { return m_pos; }
  // Clamped to the scrollable range.
  void ScrollToPosition(POINT pt);

  void OnPrepareDC(CDC* dc) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  // The scroll bars (null before the window exists).
  QScrollBar* HorizontalBar() const { return m_h; }
  QScrollBar* VerticalBar() const { return m_v; }

 protected:
  void UpdateBars();
  int m_mapMode = MM_TEXT;
  SIZE m_total{0, 0};
  SIZE m_page{0, 0};
  SIZE m_line{0, 0};
  POINT m_pos{0, 0};
  QScrollBar* m_h = nullptr;
  QScrollBar* m_v = nullptr;
};

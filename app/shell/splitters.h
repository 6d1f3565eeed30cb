// Splitter bars: a static control of a dialog turned into a bar that the
// user drags to share space between the windows on its two sides. After a
// drag the bar moves itself, fits the windows on both sides and sends its
// parent WM_SPLITTER_MOVED (distance moved, bar's control id).
#pragma once

#include <vector>

#include "ui/afxwin.h"

#define WM_SPLITTER_MOVED 2024

// What the three bars share: the parent, the drag and its limits.
class CSplitterBar : public CWnd {
 public:
  ~CSplitterBar() override;
  // Subclasses the static control and keeps the parent.
  BOOL AttachBar(CWnd* parent, CWnd* control);
  virtual void LayoutPanes() = 0;
  // TRUE while a drag runs.
  bool Dragging() const { return m_dragging; }

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  // The range of the bar's leading edge (left or top) in the parent's
  // client co-ordinates: [lowest, highest - bar size + 1]; FALSE when the
  // limits leave no room.
  virtual BOOL GetDragLimits(int& lowest, int& highest) = 0;
  virtual bool Vertical() const = 0;
  void ReleaseBar();
  // A window's rectangle in the parent's client co-ordinates.
  RECT RectInParent(CWnd* wnd) const;
  RECT ParentClient() const;
  RECT BarRect() const { return RectInParent(const_cast<CSplitterBar*>(this)); }
  void Place(CWnd* wnd, const RECT& r);

  CWnd* m_parent = nullptr;

 private:
  void BeginDrag(int clicked);
  void Track(int delta);
  void EndDrag(bool apply);

  bool m_dragging = false;
  int m_clicked = 0;
  int m_delta = 0;
  int m_minDelta = 0;
  int m_maxDelta = 0;
  HWND m_focusBefore = nullptr;  // given the focus back when the drag ends
  HWND m_tracker = nullptr;      // the outline shown during the drag
};

// A bar between windows on its left and on its right, dragged sideways.
class CxSplitterWnd : public CSplitterBar {
 public:
  BOOL Attach(CWnd* parent, CWnd* control);
  void SetMinSizes(int before, int after);
  void AddLeftPane(CWnd* wnd) { m_before.push_back(wnd); }
  void AddRightPane(CWnd* wnd) { m_after.push_back(wnd); }
  void LayoutPanes() override;
  void Reset();

 protected:
  BOOL GetDragLimits(int& lowest, int& highest) override;
  bool Vertical() const override { return false; }

  std::vector<CWnd*> m_before;
  std::vector<CWnd*> m_after;
  int m_minBefore = 10;
  int m_minAfter = 10;
};

// The same between windows above and below, dragged up and down.
class CySplitterWnd : public CxSplitterWnd {
 public:
  void AddTopPane(CWnd* wnd) { AddLeftPane(wnd); }
  void AddBottomPane(CWnd* wnd) { AddRightPane(wnd); }
  void LayoutPanes() override;

 protected:
  BOOL GetDragLimits(int& lowest, int& highest) override;
  bool Vertical() const override { return true; }
};

// A vertical bar whose upper windows may have a fixed height: those are
// stacked upwards from the bar with a gap between them.
class CMultiYSplitterWnd : public CSplitterBar {
 public:
  BOOL Attach(CWnd* parent, CWnd* control) { return AttachBar(parent, control); }
  void SetMinSizes(int above, int below) {
    m_minAbove = above;
    m_minBelow = below;
  }
  void SetGap(int gap) { m_gap = gap; }
  void AddTopPane(CWnd* wnd, BOOL fixedHeight) {
    m_upper.push_back(wnd);
    m_upperFixed.push_back(fixedHeight);
  }
  void AddBottomPane(CWnd* wnd, BOOL fixedHeight) {
    m_lower.push_back(wnd);
    m_lowerFixed.push_back(fixedHeight);
  }
  void LayoutPanes() override;
  void Reset();

 protected:
  BOOL GetDragLimits(int& lowest, int& highest) override;
  bool Vertical() const override { return true; }

 private:
  std::vector<CWnd*> m_upper;
  std::vector<CWnd*> m_lower;
  std::vector<BOOL> m_upperFixed;
  std::vector<BOOL> m_lowerFixed;  // kept; the layout does not read them
  int m_minAbove = 0;
  int m_minBelow = 0;
  int m_gap = 0;
};

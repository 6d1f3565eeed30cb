// Small controls that the project views, their sheets and the status pane
// share: a framed note area, a progress bar with a colour gradient, a
// static that shortens its text to fit, an off-screen drawing surface, the
// border of a project view and the four program-wide pens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/commctrl.h"
#include "ui/propsheet.h"

// The program-wide pens (solid, width 1): dark shadow, shadow, highlight,
// light. Made once, on first use.
CPen* DarkShadowPen();
CPen* ShadowPen();
CPen* HighlightPen();
CPen* LightPen();

// The border of a project view on the larger of the client rectangle and
// the extent: dark shadow right and bottom, highlight top and left, and one
// pixel inside shadow right and bottom, light top and left.
void DrawViewFrame(CDC* dc, CWnd* view, SIZE extent);

// Draws off screen and copies the result to the target when it ends; on a
// printer it draws straight into the target.
class CMemDC : public CDC {
 public:
  explicit CMemDC(CDC* target);
  ~CMemDC() override;
  CMemDC* operator->() { return this; }
  operator CMemDC*() { return this; }

 private:
  CBitmap m_bitmap;
  HGDIOBJ m_oldBitmap = nullptr;
  CDC* m_target;
  RECT m_rect{0, 0, 0, 0};
  BOOL m_offScreen;
};

// A framed area that can be filled with a note colour.
class CPostIt : public CStatic {
 public:
  explicit CPostIt(COLORREF note);
  void SetFilled(BOOL filled);
  BOOL IsFilled() const { return m_filled; }
  // The brush the owner hands out for the control's colour: the note brush
  // when filled, else the button-face brush.
  CBrush* CurrentBrush() { return m_filled ? &m_noteBrush : &m_faceBrush; }
  COLORREF NoteColour() const { return m_note; }

 protected:
  void PreSubclassWindow() override;
  void OnPaint() override;

 private:
  COLORREF m_note;
  CBrush m_noteBrush;
  COLORREF m_face;
  CBrush m_faceBrush;
  BOOL m_filled = FALSE;
};

// A progress bar drawn solid up to a threshold and as a colour gradient
// beyond it.
class CGradientProgressCtrl : public CProgressCtrl {
 public:
  CGradientProgressCtrl();
  void SetRange(int lower, int upper);
  void SetPos(int position);
  void SetGradientStart(int value) { m_gradientStart = value; }
  void SetShowPercent(BOOL on) { m_showPercent = on; }
  int GetPos() const { return m_position; }

 protected:
  void PreSubclassWindow() override;
  void OnPaint() override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  BOOL m_showPercent = FALSE;
  int m_lower = 0;
  int m_upper = 100;
  int m_step = 10;
  int m_position = 0;
  int m_unused1 = 90;
  int m_unused2 = 2;
  COLORREF m_startColour;
  COLORREF m_solidColour;
  COLORREF m_endColour = RGB(250, 250, 0);
  COLORREF m_backColour;
  COLORREF m_textColour = RGB(255, 255, 255);
  COLORREF m_markColour = RGB(250, 0, 0);
  int m_gradientStart = 0;
};

// The tab control of a property sheet with tabs that can be disabled:
// drawn grey and skipped by mouse, keyboard and programmatic selection.
class CTabCtrlEx : public CTabCtrl {
 public:
  // Subclasses the sheet's tab control and makes it owner-drawn; 0 when the
  // sheet has none or it cannot be taken.
  BOOL AttachToSheet(CPropertySheet* sheet);
  // The same for a tab control of a dialog.
  BOOL AttachTo(HWND tabControl);
  BOOL IsItemEnabled(int index, int* listPosition = nullptr) const;
  BOOL EnableItem(int index, BOOL enable);
  void SelectItem(int index);
  int FindEnabledItem(int start, BOOL forward) const;
  virtual BOOL QueryPageChange(int page);

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
  void DrawItem(DRAWITEMSTRUCT* dis);

 private:
  std::vector<int> m_disabled;  // in the order they were disabled
  NMHDR m_notify{};
  DWORD m_attachedStyle = 0;
  CPropertySheet* m_sheet = nullptr;
  POINT m_press{-1, -1};  // where the last button press on the tabs was
};

// A report-view list that shows a cell's full text as a tool tip when the
// cell is too narrow for it.
class CListCtrlEx : public CListCtrl {
 public:
  // The cell under a point of the client area (report view only): the tool
  // id (row << 10 | column & 0x3FF) + 1 and the cell's rectangle; 0 for none.
  INT_PTR OnToolHitTest(POINT point, RECT* cell) const;
  // The tip of a tool id: the cell's text when it is wider than its column,
  // else empty (no tip).
  std::string TipText(UINT_PTR id);
  // The same as the layer's tool tips ask it (the cell's text on
  // TTN_NEEDTEXT).
  INT_PTR OnToolHitTest(POINT point, TOOLINFO* info) const override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  void PreSubclassWindow() override;

 private:
  char m_tipBuffer[1024] = {0};
};

// A static that shortens its text with "..." to fit its width, keeps the
// full text for reading back and shows it as a tip while shortened.
class CStaticEx : public COXStatic {
 public:
  void SetShortenToFit(BOOL on);
  const std::string& ShownText() const { return m_shown; }
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  std::string Shorten() const;
  void Show();

  BOOL m_shortenToFit = FALSE;
  std::string m_full;
  std::string m_shown;
  int m_own = 0;  // above 0 while the control sets its shown text
};

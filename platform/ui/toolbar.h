// Toolbars: a row of buttons, each sending its command to the parent as
// WM_COMMAND (command id, BN_CLICKED, the toolbar's handle) when clicked,
// like a menu item; buttons may be check buttons, checked and disabled; the
// tool tip of a button is the text after the line break of the string of
// its command number (all of the string when it has none). LoadToolBar
// takes the buttons from a TOOLBAR resource and their images from the
// BITMAP of the same number.
#pragma once

#include <vector>

#include "ui/commctrl.h"
#include "ui/imagelist.h"
#include "ui/wnd.h"

#ifndef TB_ENABLEBUTTON
#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_CHECKBUTTON (WM_USER + 2)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_COMMANDTOINDEX (WM_USER + 25)
#endif
#ifndef TBSTYLE_FLAT
#define TBSTYLE_FLAT 0x0800
#define TBSTYLE_TRANSPARENT 0x8000
#define TBSTYLE_TOOLTIPS 0x0100
#endif
#ifndef CBRS_TOP
#define CBRS_TOP 0x2000
#define CBRS_TOOLTIPS 0x0010
#define CBRS_FLYBY 0x0020
#define CBRS_SIZE_DYNAMIC 0x0040
#endif
#ifndef CBRS_ALIGN_ANY
#define CBRS_ALIGN_LEFT 0x1000L
#define CBRS_ALIGN_TOP 0x2000L
#define CBRS_ALIGN_RIGHT 0x4000L
#define CBRS_ALIGN_BOTTOM 0x8000L
#define CBRS_ALIGN_ANY 0xF000L
#define CBRS_LEFT CBRS_ALIGN_LEFT
#define CBRS_RIGHT CBRS_ALIGN_RIGHT
#define CBRS_BOTTOM CBRS_ALIGN_BOTTOM
#endif
#ifndef ID_SEPARATOR
#define ID_SEPARATOR 0
#endif
#ifndef AFX_IDW_STATUS_BAR
#define AFX_IDW_STATUS_BAR 0xE801
#endif
#ifndef AFX_IDW_TOOLBAR
#define AFX_IDW_TOOLBAR 0xE800
#endif
// Button styles as CToolBar keeps them.
#define TBBS_BUTTON 0x0000u
#define TBBS_SEPARATOR 0x0001u
#define TBBS_CHECKBOX 0x0002u
#define TBBS_CHECKED 0x0100u
#define TBBS_DISABLED 0x0400u
// A button with a drop-down arrow: a press on the arrow sends the parent
// WM_NOTIFY TBN_DROPDOWN (NMTOOLBAR: the button's command and rectangle in
// the toolbar's client co-ordinates) instead of the command.
#define TBBS_DROPDOWN 0x0008u
#ifndef TBSTYLE_DROPDOWN
#define TBSTYLE_DROPDOWN 0x0008
#define BTNS_DROPDOWN 0x0008
#define TBSTYLE_EX_DRAWDDARROWS 0x00000001
#endif
#ifndef TBN_DROPDOWN
#define TBN_FIRST (0U - 700U)
#define TBN_DROPDOWN (TBN_FIRST - 10)
#define TBDDRET_DEFAULT 0
#endif
struct NMTOOLBARA {
  NMHDR hdr;
  int iItem;
  int cchText;
  LPSTR pszText;
  RECT rcButton;
};
typedef NMTOOLBARA NMTOOLBAR;
typedef NMTOOLBARA* LPNMTOOLBAR;

class CToolBarCtrl : public CWnd {
 public:
  BOOL EnableButton(int id, BOOL enable = TRUE) { return static_cast<BOOL>(SendMessage(TB_ENABLEBUTTON, id, enable)); }
  BOOL CheckButton(int id, BOOL check = TRUE) { return static_cast<BOOL>(SendMessage(TB_CHECKBUTTON, id, check)); }
  BOOL IsButtonEnabled(int id) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONENABLED, id)); }
  BOOL IsButtonChecked(int id) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONCHECKED, id)); }
  int GetButtonCount() const { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }
  int CommandToIndex(UINT id) const { return static_cast<int>(SendMessage(TB_COMMANDTOINDEX, id)); }
  // Normal, hot and disabled images, one per button that is not a
  // separator; the toolbar keeps the pointers, the caller the lists.
  CImageList* SetImageList(CImageList* list);
  CImageList* SetHotImageList(CImageList* list);
  CImageList* SetDisabledImageList(CImageList* list);
};

class CToolBar : public CToolBarCtrl {
 public:
  BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                RECT borders = RECT{0, 0, 0, 0}, UINT id = AFX_IDW_TOOLBAR);
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR) {
    return CreateEx(parent, 0, style, RECT{0, 0, 0, 0}, id);
  }
  // Buttons of the TOOLBAR resource, images of the BITMAP of that number.
  BOOL LoadToolBar(UINT id);
  // Buttons by command; 0 (ID_SEPARATOR) makes a separator.
  BOOL SetButtons(const UINT* ids, int count);
  int GetCount() const { return GetButtonCount(); }
  UINT GetItemID(int index) const;
  UINT GetButtonStyle(int index) const;
  void SetButtonStyle(int index, UINT style);
  CString GetButtonTip(int index) const;
  // The button's rectangle in the toolbar's client co-ordinates.
  BOOL GetItemRect(int index, RECT* rect) const;
  // A press on the drop-down arrow of the button of that command, as the
  // user's mouse would make it (FALSE when it has no arrow).
  BOOL PressDropDown(UINT id);
  CToolBarCtrl& GetToolBarCtrl() { return *this; }
  void EnableDocking(DWORD) {}
  // The bar's CBRS_* styles; CBRS_ALIGN_* says which edge of its frame it
  // keeps to.
  DWORD GetBarStyle() const { return m_dwStyle; }
  void SetBarStyle(DWORD style) { m_dwStyle = style; }

 private:
  DWORD m_dwStyle = CBRS_TOP;
};

// A bar made from a dialog template, kept to an edge of its frame (its
// CBRS_ALIGN_* style) like a toolbar, as high (or wide) as its template;
// its controls' commands go to the frame, which routes them as menu
// commands.
class CDialogBar : public CWnd {
 public:
  BOOL Create(CWnd* parent, UINT templateId, UINT style, UINT id);
  DWORD GetBarStyle() const { return m_dwStyle; }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  DWORD m_dwStyle = CBRS_TOP;
};

#ifndef SBPS_STRETCH
#define SBPS_NORMAL 0x0000
#define SBPS_STRETCH 0x0800
#endif

// The frame's status bar: panes named by string ids (SetIndicators), the
// ID_SEPARATOR pane taking the width the others leave; it keeps to the
// bottom of its frame.
class CStatusBar : public CStatusBarCtrl {
 public:
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
  // One pane per id, its text the string of that id (ID_SEPARATOR: empty).
  BOOL SetIndicators(const UINT* ids, int count);
  BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
  CString GetPaneText(int index) const { return GetText(index); }
  int GetCount() const { return static_cast<int>(m_ids.size()); }
  UINT GetItemID(int index) const;
  // Pane `index` gets the id and a fixed width, or takes the width the
  // others leave with SBPS_STRETCH.
  BOOL SetPaneInfo(int index, UINT id, UINT style, int width);
  // The pane's id, style (SBPS_STRETCH for the stretching pane) and width.
  void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Place();
  std::vector<UINT> m_ids;
  std::vector<int> m_widths;  // -1 for the stretching pane
};

namespace qelui {
void RegisterToolbarClass();
}

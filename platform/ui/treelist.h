// The tree-list: a list view whose rows form a tree, with columns. Rows are
// named by item handles (valid until the row is deleted) and also have a
// list index, their place among the rows shown now (rows under a collapsed
// parent have none). It tells its parent what the user does with the list
// view's notifications: LVN_ITEMCHANGED for selection and focus,
// NM_CLICK/NM_DBLCLK/NM_RCLICK, LVN_BEGINDRAG/LVN_BEGINRDRAG, and
// LVN_BEGINLABELEDIT/LVN_ENDLABELEDIT around an in-place edit of a cell;
// expanding and collapsing by the user report TVN_ITEMEXPANDED.
//
// A left press reaches the list's window procedure as WM_LBUTTONDOWN before
// the rows act on it; the class's own handling of that message lets them,
// so a window procedure that keeps the message back swallows the press (no
// selection, no expanding, no NM_CLICK at its release). The column header
// tells the list's own window procedure NM_RELEASEDCAPTURE (WM_NOTIFY with
// no sender window: the header is no window of its own) when it gives up
// the mouse after a click or a drag of a column edge.
//
// The window class is "OXTreeCtrl". A dialog template may name it, or name a
// list view that COXTreeCtrl::SubclassDlgItem replaces by a tree-list of the
// same place, style and id.
#pragma once

#include <string>
#include <vector>

#include "ui/commctrl.h"
#include "ui/imagelist.h"

#ifndef LVN_BEGINLABELEDIT
#define LVN_BEGINLABELEDITA (-105)
#define LVN_ENDLABELEDITA (-106)
#define LVN_BEGINLABELEDIT LVN_BEGINLABELEDITA
#define LVN_ENDLABELEDIT LVN_ENDLABELEDITA
#endif
#ifndef LVN_BEGINDRAG
#define LVN_BEGINDRAG (-109)
#define LVN_BEGINRDRAG (-111)
#endif
#ifndef LVIS_DROPHILITED
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_STATEIMAGEMASK 0xF000
#endif
#ifndef LVNI_DROPHILITED
#define LVNI_DROPHILITED 0x0008
#endif
#ifndef TVIS_DROPHILITED
#define TVIS_DROPHILITED 0x0008
#endif
#ifndef TVIS_STATEIMAGEMASK
#define TVIS_STATEIMAGEMASK 0xF000
#endif
#ifndef INDEXTOSTATEIMAGEMASK
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
#endif
#ifndef LVSIL_NORMAL
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
#endif
#ifndef TVGN_DROPHILITE
#define TVGN_DROPHILITE 0x0008
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#endif
#ifndef LVHT_NOWHERE
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
#endif
#ifndef TVN_ITEMEXPANDINGA
#define TVN_ITEMEXPANDINGA (-405)
#define TVN_ITEMEXPANDING TVN_ITEMEXPANDINGA
#endif

typedef struct tagLVDISPINFO {
  NMHDR hdr;
  LVITEMA item;
} NMLVDISPINFO, LV_DISPINFO;

// Edit modes of a cell: none, the list's edit, or a drop-down list of the
// cell's texts (five rows high, in the list's font).
#define OXET_NOEDIT 0
#define OXET_EDIT 1
#define OXET_COMBO 2

class CEdit;

class COXTreeCtrl : public CListCtrl {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Puts a tree-list in the place of the dialog's control `id` (any list
  // view of the template) and attaches to it.
  BOOL SubclassDlgItem(UINT id, CWnd* parent);

  // Rows.
  HTREEITEM InsertItem(LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(LPCTSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(const TVINSERTSTRUCT* ins);
  // Deletes the row with its descendants (each reported by LVN_DELETEITEM).
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems();
  UINT GetCount() const;  // all rows, shown or not

  // Walks.
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }  // the focused row
  HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
  HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
  HTREEITEM GetNextVisibleItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXTVISIBLE); }
  BOOL ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != nullptr; }

  // List index of a row (-1 when it is not shown) and the row at an index.
  int GetItemIndex(HTREEITEM item) const;
  HTREEITEM GetItemFromIndex(int index) const;

  // Cells and records.
  CString GetItemText(HTREEITEM item, int column = 0) const;
  BOOL SetItemText(HTREEITEM item, LPCTSTR text, int column = 0);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage, int column = 0) const;
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage, int column = 0);
  // Text colour of a cell; CLR_DEFAULT puts back the list's own.
  BOOL SetItemColor(HTREEITEM item, COLORREF colour, int column = 0);
  COLORREF GetItemColor(HTREEITEM item, int column = 0) const;
  // TVIS_SELECTED, TVIS_DROPHILITED, TVIS_EXPANDED, TVIS_BOLD and the state
  // image index (TVIS_STATEIMAGEMASK).
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  // A disabled row cannot be selected or edited and is drawn greyed.
  BOOL DisableItem(HTREEITEM item, BOOL disable);
  BOOL IsItemDisabled(HTREEITEM item) const;
  BOOL SetEditMode(HTREEITEM item, int mode, int column = 0);
  // OXET_COMBO with the texts the drop-down list offers.
  BOOL SetEditMode(HTREEITEM item, int mode, const std::vector<std::string>& choices, int column = 0);
  int GetEditMode(HTREEITEM item, int column = 0) const;

  // Selection: SelectItem makes the row the only selected one and the
  // focused one; SelectDropTarget moves the drop highlight (null clears it).
  BOOL SelectItem(HTREEITEM item);
  BOOL SelectDropTarget(HTREEITEM item);
  BOOL Expand(HTREEITEM item, UINT code);
  BOOL EnsureVisible(HTREEITEM item);

  // The row under a point of the client area, with the column and a
  // TVHT_* flag: in the first column the indentation, the expand button,
  // the state image, the image, the label (the text) or the rest of the
  // cell (TVHT_ONITEMRIGHT); TVHT_ONITEMLABEL in the other columns'
  // cells. Null (TVHT_NOWHERE) when there is no row there.
  HTREEITEM HitTest(POINT pt, UINT* flags = nullptr, int* column = nullptr) const;
  // A cell's rectangle in client co-ordinates.
  BOOL GetItemRect(HTREEITEM item, RECT* rect, int column = 0) const;

  // Starts an in-place edit of a cell (LVN_BEGINLABELEDIT may refuse it);
  // returns the edit control, which lives until the edit ends (null for a
  // drop-down list: GetEditWindow gives it).
  CEdit* EditLabel(HTREEITEM item, int column = 0);
  CEdit* GetEditControl() const;
  // The window of the running in-place edit, edit or drop-down list.
  CWnd* GetEditWindow() const;
  // Ends a running edit, keeping (or dropping) the typed text.
  BOOL EndEditLabelNow(BOOL cancel);

  // Images: LVSIL_SMALL (the rows' icons) or LVSIL_STATE (state n of a row
  // shows image n - 1). The list keeps the
  // pointer; the caller keeps the image list.
  CImageList* SetImageList(CImageList* list, int which);
  CImageList* GetImageList(int which) const;
  // A one-image list showing the row, for dragging it; the caller deletes it.
  CImageList* CreateDragImage(HTREEITEM item);

  int GetColumnCount() const;
};

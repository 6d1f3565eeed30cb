// The list view (report mode) and the tab control: their records, and the
// framework's CListCtrl and CTabCtrl.
#pragma once

#include <string>

#include "ui/commctrl_defs.h"
#include "ui/ctrls.h"

// Declares the records that go with common-control messages, and thin classes that turn method
// calls into window messages for date pickers, status bars, trees, lists and tabs. The classes add
// no fields of their own to CWnd, so what a getter returns comes from the window that answers the
// message. Records travel by address in lParam, and the ones built here are locals that live just
// as long as the SendMessage call. Handles such as HIMAGELIST and HTREEITEM are pointers to
// incomplete structs, so code can pass and compare them but not look inside.
struct _IMAGELIST;
typedef struct _IMAGELIST* HIMAGELIST;

// A row or cell of a list view. mask names the fields that count in a given call, so a field
// filled without its mask bit is ignored; stateMask does the same for the bits of state. iSubItem
// 0 is the row itself, and higher numbers are its further columns.
typedef struct tagLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  // For a read this is the caller's buffer and cchTextMax is its size; for a write it is the text
  // itself.
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMA, LVITEM, *LPLVITEM;

typedef struct tagLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  // Ties the column to the cell number whose text it shows, which need not equal the column's own
  // position.
  int iSubItem;
} LVCOLUMNA, LVCOLUMN, *LPLVCOLUMN;

typedef struct tagNMLISTVIEW {
  // Has to stay the first member: a notification arrives as a pointer to NMHDR, and the handler
  // casts that pointer to the full record once it has checked the code.
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;

// Repeats the members of NMLISTVIEW in the same order and adds uKeyFlags at the end, so the shared
// part has the same layout in both records. Keep the two in step.
typedef struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

typedef struct tagTCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMA, TCITEM, *LPTCITEM;

// The caller fills pt, in client co-ordinates; flags is filled by the answer.
typedef struct tagTCHITTESTINFO {
  POINT pt;
  UINT flags;
} TCHITTESTINFO, *LPTCHITTESTINFO;

typedef struct tagNMDATETIMECHANGE {
  NMHDR nmhdr;
  // st holds a date when this is GDT_VALID; a picker set to no date sends GDT_NONE.
  DWORD dwFlags;
  SYSTEMTIME st;
} NMDATETIMECHANGE, *LPNMDATETIMECHANGE;

class CDateTimeCtrl : public CWnd {
 public:
  // The return value tells whether the picker holds a date at all, so compare it with GDT_VALID
  // before using the contents of t.
  DWORD GetTime(SYSTEMTIME* t) const {
    return static_cast<DWORD>(SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(t)));
  }
  // wParam is fixed to GDT_VALID, so this method can set a date but cannot put the picker into its
  // "no date" state.
  BOOL SetTime(const SYSTEMTIME* t) {
    return static_cast<BOOL>(SendMessage(DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(t)));
  }
};

class CStatusBarCtrl : public CWnd {
 public:
  // The entries are right edges, not widths: parts 100 and 50 wide are passed as 100 and 150.
  BOOL SetParts(int count, const int* rightEdges) {
    return static_cast<BOOL>(
        SendMessage(SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rightEdges)));
  }
  int GetParts(int count, int* rightEdges) const {
    return static_cast<int>(SendMessage(SB_GETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rightEdges)));
  }
  BOOL SetText(LPCTSTR text, int part, int type) {
    // The part number and the drawing type share wParam, with the part in the low byte and the
    // type in the bits above it: part 2 with type 0x100 goes out as 0x102. A type with bits in its
    // low byte would change the part number.
    return static_cast<BOOL>(
        SendMessage(SB_SETTEXTA, static_cast<WPARAM>(part | type), reinterpret_cast<LPARAM>(text)));
  }
  CString GetText(int part) const;
};

struct _TREEITEM;
typedef struct _TREEITEM* HTREEITEM;
// The TVI_ values are markers that stand where a handle is expected and must not be dereferenced.
// The cast through intptr_t widens the negative number to pointer size first, so on a 64-bit
// platform TVI_ROOT is 0xFFFFFFFFFFFF0000.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE)))

typedef struct tagTVITEMA {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMA, TVITEM, *LPTVITEM;

typedef struct tagTVINSERTSTRUCTA {
  // Takes a real item or TVI_ROOT; hInsertAfter takes a sibling under that parent, or TVI_FIRST or
  // TVI_LAST for either end.
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMA item;
} TVINSERTSTRUCTA, TVINSERTSTRUCT;

typedef struct tagNMTREEVIEWA {
  NMHDR hdr;
  UINT action;
  // In a selection change this is the item that loses the selection and itemNew the one that gains
  // it. Other notifications fill just the one that applies.
  TVITEMA itemOld;
  TVITEMA itemNew;
  POINT ptDrag;
} NMTREEVIEWA, NMTREEVIEW, *LPNMTREEVIEW;

typedef struct tagTVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
} TVHITTESTINFO, *LPTVHITTESTINFO;

class CTreeCtrl : public CWnd {
 public:
  // The item under a point of the client area (TVHT_* flags); null when none.
  HTREEITEM HitTest(POINT pt, UINT* flags = nullptr) const {
    // Starts with no flags and no item, so flags is defined for the caller even if the answer
    // leaves the record alone. The item is taken from the message's result, not from info.hItem.
    TVHITTESTINFO info{pt, 0, nullptr};
    HTREEITEM h = reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    if (flags) *flags = info.flags;
    return h;
  }
  // With the defaults the item goes to the top level, after the items already there.
  HTREEITEM InsertItem(LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  BOOL DeleteItem(HTREEITEM item) {
    return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
  }
  // TVI_ROOT in place of a real item asks the control to delete the whole tree, so no loop over
  // the items is needed.
  BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
  // The relation goes in wParam and the starting item in lParam. The getters below are this call
  // with a fixed relation; the root and the selected item do not depend on a starting item, so
  // they pass null.
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const {
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  BOOL SelectItem(HTREEITEM item) {
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
  }
  BOOL Expand(HTREEITEM item, UINT code) {
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
  }
  UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, LPCTSTR text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  // The items' images (kind TVSIL_NORMAL); the tree keeps the handle, the
  // caller the list. Returns the previous list's handle.
  HIMAGELIST SetImageList(HIMAGELIST list, int kind) {
    return reinterpret_cast<HIMAGELIST>(
        SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
  }
  HIMAGELIST GetImageList(int kind) const {
    return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(kind)));
  }
  // An item's image and its image while selected (-1: none).
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
  BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
};

class CListCtrl : public CWnd {
 public:
  int InsertColumn(int col, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  BOOL DeleteColumn(int col) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(col))); }
  int GetColumnWidth(int col) const {
    return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(col)));
  }
  BOOL SetColumnWidth(int col, int cx) {
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(col), cx));
  }
  int InsertItem(int item, LPCTSTR text);
  int InsertItem(const LVITEM* item) {
    return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item)));
  }
  BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  BOOL SetItemText(int item, int sub, LPCTSTR text);
  CString GetItemText(int item, int sub) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  DWORD_PTR GetItemData(int item) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  UINT GetItemState(int item, UINT mask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), mask));
  }
  // The search begins after item, so -1 starts with the first row. To visit the selected rows,
  // feed each result back in as item until the result is -1.
  int GetNextItem(int item, int flags) const {
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(item), flags));
  }
  UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
  int GetTopIndex() const { return static_cast<int>(SendMessage(LVM_GETTOPINDEX)); }
  int GetCountPerPage() const { return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE)); }
  BOOL GetItemRect(int item, RECT* rect, UINT code) const {
    // The left field carries a request on the way in: the control reads from it which rectangle is
    // wanted, then overwrites the record with the answer. Whatever the caller had in left is lost.
    if (rect) rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
  }
  int GetStringWidth(LPCTSTR s) const {
    return static_cast<int>(SendMessage(LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(s)));
  }
  BOOL EnsureVisible(int item, BOOL partialOk) {
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partialOk));
  }
  DWORD SetExtendedStyle(DWORD ex) {
    // The zero in wParam is the mask, and a zero mask means that ex replaces the whole extended
    // style. To add one style, combine it with GetExtendedStyle() first, or the others are
    // switched off.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(ex)));
  }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  // The check box of a row (LVS_EX_CHECKBOXES): state image 2 ticked, 1 not.
  BOOL GetCheck(int item) const { return ((GetItemState(item, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1 ? TRUE : FALSE; }
  BOOL SetCheck(int item, BOOL check = TRUE) {
    // The image number sits in bits 12 to 15, so a tick is 0x2000 and an empty box 0x1000.
    // GetCheck undoes this: 0x2000 >> 12 is 2, less 1 is 1, hence TRUE. A row with no state image
    // gives 0 less 1, which wraps as an unsigned number and so reads as FALSE.
    return SetItemState(item, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
  }
  // The comparison function receives the lParam values of two rows, so rows need distinct item
  // data before this can order them. data is handed through as its third argument.
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
    return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(compare)));
  }
  // Differs from SortItems in what the comparison function receives: row indexes instead of the
  // rows' lParam values.
  BOOL SortItemsEx(PFNLVCOMPARE compare, DWORD_PTR data) {
    return static_cast<BOOL>(
        SendMessage(LVM_SORTITEMSEX, static_cast<WPARAM>(data), reinterpret_cast<LPARAM>(compare)));
  }
  // The rows' images (kind 1, LVSIL_SMALL); the list keeps the pointer, the
  // caller the list. Returns the previous list's handle.
  HIMAGELIST SetImageList(HIMAGELIST list, int kind) {
    return reinterpret_cast<HIMAGELIST>(
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
  }
};

class CTabCtrl : public CWnd {
 public:
  LONG InsertItem(int item, LPCTSTR text);
  BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(item))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  int SetCurSel(int item) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(item))); }
  BOOL GetItemRect(int item, RECT* rect) const {
    return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(rect)));
  }
  // Returns the tab under info->pt, or -1 when there is none, and leaves the details in
  // info->flags.
  int HitTest(TCHITTESTINFO* info) const {
    return static_cast<int>(SendMessage(TCM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
  }
  // The images the tabs show (not owned); the previous list.
  HIMAGELIST SetImageList(HIMAGELIST images) {
    return reinterpret_cast<HIMAGELIST>(SendMessage(TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images)));
  }
  HIMAGELIST GetImageList() const { return reinterpret_cast<HIMAGELIST>(SendMessage(TCM_GETIMAGELIST)); }
  // The tab's image index in the image list (-1: none).
  BOOL SetItemImage(int item, int image) {
    TCITEM it{};
    // With just this bit set, the tab's text and lParam stay as they are, although their fields in
    // the record are zero.
    it.mask = TCIF_IMAGE;
    it.iImage = image;
    return static_cast<BOOL>(SendMessage(TCM_SETITEMA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)));
  }
  int GetItemImage(int item) const {
    TCITEM it{};
    it.mask = TCIF_IMAGE;
    // Preset to "none", so a call that fails to fill the record returns -1 and not image 0, which
    // is a valid index.
    it.iImage = -1;
    SendMessage(TCM_GETITEMA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    return it.iImage;
  }
};

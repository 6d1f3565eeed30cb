// The framework's control classes: thin CWnd wrappers that send the
// control's messages.
#pragma once

#include <string>

#include "ui/gdi.h"
#include "ui/wnd.h"

// Apart from Create, the methods send one message and cast its answer. The class adds no fields,
// so the state lives in the window and the calls need one that exists.
class CButton : public CWnd {
 public:
  BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, "Button", text, style, rect, parent, id);
  }
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  // By convention BM_SETIMAGE answers with the image shown before. COXBitmapButton ignores that
  // answer, because it keeps the handle it owns in m_bitmap.
  HBITMAP SetBitmap(HBITMAP bitmap) {
    return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
  }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP)); }
  void SetButtonStyle(UINT style) { SendMessage(BM_SETSTYLE, style); }
  void Click() { SendMessage(BM_CLICK); }
};

class CStatic : public CWnd {
 public:
  HICON SetIcon(HICON icon) {
    // STM_SETICON carries the handle in wParam, unlike BM_SETIMAGE, which has the image type there
    // and the handle in lParam.
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon)));
  }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

class CEdit : public CWnd {
 public:
  // By the edit control's convention 0 and -1 select the whole text, and a start of -1 clears the
  // selection.
  void SetSel(int start, int end, BOOL noScroll = FALSE) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
  // Packs both ends into one DWORD, start in the low word and end in the high word: a selection
  // from 3 to 7 reads as 0x00070003. Positions above 65535 do not fit; the overload with two
  // references has room for them.
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  void GetSel(int& start, int& end) const {
    // The window writes the ends through these two pointers. They start at 0, so a message that
    // nobody answers reads as an empty selection at 0.
    DWORD s = 0, e = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
  }
  // By Win32 convention 0 asks for the control's largest limit, not for an empty text.
  void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
  void SetLimitText(UINT max) { SendMessage(EM_SETLIMITTEXT, max); }
  BOOL SetReadOnly(BOOL ro = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, ro)); }
  void ReplaceSel(LPCTSTR text) { SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text)); }
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL m = TRUE) { SendMessage(EM_SETMODIFY, m); }
};

// Items are addressed by a zero-based index. By Win32 convention a failed call answers a negative
// number such as CB_ERR (-1), so check an index before passing it on.
class CComboBox : public CWnd {
 public:
  int AddString(LPCTSTR s) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  int InsertString(int i, LPCTSTR s) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
  }
  int DeleteString(UINT i) { return static_cast<int>(SendMessage(CB_DELETESTRING, i)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int i) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i))); }
  // An answer of CB_ERR turns into a value with every bit set, which looks the same as a stored
  // -1.
  DWORD_PTR GetItemData(int i) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(i)));
  }
  int SetItemData(int i, DWORD_PTR d) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(d)));
  }
  int GetLBTextLen(int i) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(i))); }
  void GetLBText(int i, CString& out) const {
    // The length is asked first because CB_GETLBTEXT is not told how large the buffer is. A bad
    // index makes n negative and empties the result.
    int n = GetLBTextLen(i);
    if (n < 0) {
      out = "";
      return;
    }
    // One byte more than the length, for the terminating zero: "abc" gives n = 3 and a buffer of 4
    // bytes, and the resize to 3 cuts the zero off again.
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(static_cast<size_t>(n));
    out = buf.c_str();
  }
  // By convention the search starts behind item "after" and wraps round to the top; -1 starts at
  // the first item.
  int FindStringExact(int after, LPCTSTR s) const {
    return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
  // Matches items that begin with s, where FindStringExact wants the whole text.
  int FindString(int after, LPCTSTR s) const {
    return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
  // Searches as FindString does and also makes the match the current selection.
  int SelectString(int after, LPCTSTR s) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
};

// The same calls as CComboBox with the LB_ messages, and the same convention of negative answers
// for failure.
class CListBox : public CWnd {
 public:
  int AddString(LPCTSTR s) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  int InsertString(int i, LPCTSTR s) {
    return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
  }
  int DeleteString(UINT i) { return static_cast<int>(SendMessage(LB_DELETESTRING, i)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int i) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(i))); }
  DWORD_PTR GetItemData(int i) const {
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(i)));
  }
  int SetItemData(int i, DWORD_PTR d) {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(d)));
  }
  // Works like CComboBox::GetLBText: length first, then a buffer with room for the terminating
  // zero, then the cut back to n. A negative length gives an empty string.
  void GetText(int i, CString& out) const {
    int n = static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(i)));
    if (n < 0) {
      out = "";
      return;
    }
    std::string buf(static_cast<size_t>(n) + 1, '\0');
    SendMessage(LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(static_cast<size_t>(n));
    out = buf.c_str();
  }
  int FindStringExact(int after, LPCTSTR s) const {
    return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(s)));
  }
};

class CSpinButtonCtrl : public CWnd {
 public:
  // UDM_SETRANGE wants the upper limit in the low word, hence the swapped arguments: 0 to 100
  // becomes MAKELPARAM(100, 0). The slider and the progress bar below take the lower limit first.
  void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(upper, lower)); }
  // Sends the limits as whole integers, for ranges that do not fit the 16 bits of SetRange.
  void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  void GetRange32(int& lower, int& upper) const {
    SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
  }
  // The answer is the former position in 16 bits. The cast to SHORT keeps its sign, so 0xFFFB
  // reads as -5 and not as 65531.
  int SetPos(int pos) { return static_cast<int>(static_cast<SHORT>(SendMessage(UDM_SETPOS, 0, MAKELPARAM(pos, 0)))); }
  int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS)); }
  int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
  int GetPos32() const { return static_cast<int>(SendMessage(UDM_GETPOS32)); }
  // The buddy must not be null, since its handle is read directly. The answer names the former
  // buddy.
  CWnd* SetBuddy(CWnd* buddy) {
    return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy->m_hWnd))));
  }
  CWnd* GetBuddy() const { return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
};

class CSliderCtrl : public CWnd {
 public:
  // Both ends share one LPARAM and are cut to 16 bits; SetRangeMin and SetRangeMax send a whole
  // integer each.
  void SetRange(int lo, int hi, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGE, redraw, MAKELPARAM(lo, hi)); }
  void SetRangeMin(int lo, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, lo); }
  void SetRangeMax(int hi, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, hi); }
  int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
  int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
  // TRUE in wParam asks the slider to redraw at the new position.
  void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
  int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
  void SetTicFreq(int f) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(f)); }
  int SetPageSize(int s) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, s)); }
  int SetLineSize(int s) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, s)); }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lo, short hi) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lo, hi)); }
  void SetRange32(int lo, int hi) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lo), hi); }
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  // Moves by d from the current position, where StepIt moves by the amount given to SetStep.
  int OffsetPos(int d) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(d))); }
  int SetStep(int s) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(s))); }
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CScrollBar : public CWnd {
 public:
  int SetScrollPos(int pos, BOOL redraw = TRUE) {
    return static_cast<int>(SendMessage(SBM_SETPOS, static_cast<WPARAM>(pos), redraw));
  }
  int GetScrollPos() const { return static_cast<int>(SendMessage(SBM_GETPOS)); }
  void SetScrollRange(int lo, int hi, BOOL redraw = TRUE) { SendMessage(SBM_SETRANGE, static_cast<WPARAM>(lo), hi); }
};

// A push button with a small bitmap and a tool tip, in the manner of the
// bitmap buttons of the Ultimate Toolbox.
class COXBitmapButton : public CButton {
 public:
  ~COXBitmapButton() override;
  // Loads the bitmap of the current resource module (mask colour 0xFF00FF).
  // The button owns it: a later load, the end of the window and the end of
  // the object free it.
  BOOL LoadBitmap(UINT bitmapId, BOOL resize = FALSE, COLORREF mask = 0xFF00FF);
  void SetToolTip(BOOL on) { m_toolTip = on != FALSE; }
  BOOL SetToolTipText(LPCTSTR text);
  std::string GetToolTipText() const;
  // The window can go before the object does. Freeing here also clears m_bitmap, so the destructor
  // finds nothing to free a second time.
  void PostNcDestroy() override;

 private:
  // Leaves m_bitmap null, which makes repeated calls harmless.
  void FreeBitmap();
  bool m_toolTip = false;
  HBITMAP m_bitmap = nullptr;
};

// A static with its own text and background colours and a tool tip, in the
// manner of the Ultimate Toolbox's coloured statics.
class COXStatic : public CStatic {
 public:
  void SetTextColor(COLORREF color, BOOL redraw = TRUE);
  // Answers the remembered colour and not the widget's palette, so it reads 0 until SetTextColor
  // is called.
  COLORREF GetTextColor() const { return m_text; }
  void SetBkColor(COLORREF color, BOOL redraw = TRUE);
  COLORREF GetBkColor() const { return m_bk; }
  BOOL SetToolTipText(LPCTSTR text);
  std::string GetToolTipText() const;

 private:
  COLORREF m_text = 0;
  COLORREF m_bk = 0xFFFFFFFF;  // none: the dialog's own background
};

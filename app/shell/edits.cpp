/*
 * Implements two edit controls that keep their own state and rewrite the window text from it.
 * CPEdit holds a field between a fixed prefix and suffix and checks typed digits against a mask;
 * deleting sets digits to zero instead of closing the gap. Its changes go through ShowField, which
 * sends WM_SETTEXT back to the control, with a counter to tell this from a text set by others.
 * CAttribEdit either shows a set of flags as letters, where typing and deleting change the flags,
 * or holds a short typed text. It reports to its parent through posted commands.
 */
#include "shell/edits.h"

#include <algorithm>

#include "ui/capture.h"
#include "ui/editinput.h"
#include "ui/rcscript.h"
#include "ui/uidefs.h"
#include "win32/msgbox.h"

namespace {

// Each digit group is the highest number allowed in its place, so the middle group runs from 00 to
// 59. The colons are literals that typing steps over.
constexpr const char* kShortMask = "99:59:74";
constexpr const char* kLongMask = "699:59:74";

// First character of a resource string, 0 when it is empty.
char FirstOf(UINT id) {
  std::string s = qelui::RcString(id);
  return s.empty() ? '\0' : s[0];
}

// The letter of a one-character resource string; 0 when the string is not
// exactly one character long (then it names no letter).
char LetterOf(UINT id) {
  std::string s = qelui::RcString(id);
  return s.size() == 1 ? s[0] : '\0';
}

bool ReadOnly(const CWnd* w) { return (w->GetStyle() & ES_READONLY) != 0; }

void Selection(const CEdit* e, int& start, int& end) {
  e->GetSel(start, end);
  if (start > end) std::swap(start, end);
}

}  // namespace

// ---------------------------------------------------------------------------
// CPEdit

CPEdit::CPEdit() = default;

CPEdit::~CPEdit() = default;

BOOL CPEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // Must be set before CreateEx: PreSubclassWindow runs while the window is being made and would
  // otherwise initialise it there.
  m_createdByCreate = TRUE;
  if (!CreateEx(0, "Edit", "", style, rect, parent, id)) return FALSE;
  return Initialise();
}

void CPEdit::PreSubclassWindow() {
  qelui::RouteEditInput(m_hWnd);
  // A window taken over by subclassing is set up at once; Create sets up
  // after the window exists.
  if (!m_createdByCreate) Initialise();
}

BOOL CPEdit::Initialise() {
  if (!m_hWnd || !PreInitialise()) return FALSE;
  if (!m_tip) {
    m_tip = std::make_unique<CToolTipCtrl>();
    if (m_tip->Create(this)) m_tip->AddTool(this, m_tipText.c_str());
  }
  CString text;
  // Text the window already has is saved here and put back below as the field. The field must be
  // empty and the mask set by then, because SetFieldText overwrites from position 0 and pads by
  // the mask's length.
  CWnd::GetWindowText(text);
  m_prefix.clear();
  m_suffix.clear();
  m_field.clear();
  m_anchored = false;
  m_haveRightLimit = false;
  m_alignment = 0;
  m_mask = kShortMask;
  SetFieldText(static_cast<LPCTSTR>(text), 0);
  m_initialised = TRUE;
  return TRUE;
}

void CPEdit::ResetFormat(BOOL longMinutes) {
  m_anchored = false;
  m_haveRightLimit = false;
  m_alignment = 0;
  m_mask = longMinutes ? kLongMask : kShortMask;
}

// The alignment tells which point of the control x names: 0 the left edge, 1 the middle, 2 the
// right edge. Other values are clamped, which also keeps the index into kAlign in range. Without a
// window the values are only stored.
void CPEdit::SetAnchor(int x, int y, int alignment) {
  m_anchored = true;
  m_anchorX = x;
  m_anchorY = y;
  m_alignment = std::clamp(alignment, 0, 2);
  if (!m_hWnd) return;
  static constexpr DWORD kAlign[] = {ES_LEFT, ES_CENTER, ES_RIGHT};
  qelui::SetStyle(m_hWnd, kAlign[m_alignment] | WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL);
}

void CPEdit::SetRightLimit(int xLimit, int yLimit) {
  m_haveRightLimit = true;
  m_rightLimit = xLimit;
  m_yLimit = yLimit;
}

CString CPEdit::GetFieldText() const { return m_field.c_str(); }

// The position counts within the field, without the prefix, and may equal the field's length to
// append; outside that range nothing changes and the result is 0. Padding applies when the text is
// exactly one character shorter than the mask, so with the long mask "99:59:74" becomes
// "099:59:74". Insert mode pushes the old characters right; otherwise they are overwritten and the
// field grows only past its end.
int CPEdit::SetFieldText(const std::string& text, int position) {
  if (position < 0 || position > static_cast<int>(m_field.size())) return 0;
  std::string t = text;
  // "9:59:74" is taken as "09:59:74".
  if (position == 0 && m_mask.size() == t.size() + 1) t = "0" + t;
  for (size_t i = 0; i < t.size(); ++i) {
    size_t at = static_cast<size_t>(position) + i;
    if (m_insertMode) m_field.insert(m_field.begin() + static_cast<std::ptrdiff_t>(at), t[i]);
    else if (at < m_field.size()) m_field[at] = t[i];
    else m_field.push_back(t[i]);
  }
  AfterChange();
  ShowField(-1);
  return 1;
}

void CPEdit::ClearField(BOOL fieldOnly) {
  m_field.clear();
  if (!fieldOnly) {
    m_prefix.clear();
    m_suffix.clear();
  }
  ShowField(0);
}

void CPEdit::Beep() { MessageBeep(MB_ICONWARNING); }

// Empties the state without redrawing; the window shows its old text until the next ShowField.
void CPEdit::ResetArrays() {
  m_prefix.clear();
  m_suffix.clear();
  m_field.clear();
}

BOOL CPEdit::IsFieldPosition(int position) const { return position >= FieldStart() && position < FieldEnd(); }

// Takes a position in the window text. The result is the mask digit itself as a character, 1 for a
// 'c' place, 2 for a literal and 0 outside the mask. Callers therefore test for a digit place with
// >= '0'.
int CPEdit::MaskCharAt(int position) const {
  int i = position - FieldStart();
  if (i < 0 || i >= static_cast<int>(m_mask.size())) return 0;
  char m = m_mask[static_cast<size_t>(i)];
  if (m >= '0' && m <= '9') return m;
  return m == 'c' ? 1 : 2;
}

// Sets the digit places in [from, to) to '0', leaves literals alone and returns how many places it
// set. On "12:34:56" the range 1 to 4 gives "10:04:56" and returns 2. The text keeps its length,
// and nothing is redrawn when no digit place was hit.
int CPEdit::ZeroRange(int from, int to) {
  int set = 0;
  for (int p = std::max(from, FieldStart()); p < to && p < FieldEnd(); ++p) {
    if (MaskCharAt(p) < '0') continue;
    m_field[static_cast<size_t>(p - FieldStart())] = '0';
    ++set;
  }
  if (set) ShowField(-1);
  return set;
}

// A position outside the field moves to its nearer end, so the character is then put first or
// last. AfterChange may shift the returned position.
int CPEdit::InsertChar(int position, char c) {
  if (!IsFieldPosition(position)) position = NextFieldPos(position);
  int i = std::clamp(position - FieldStart(), 0, static_cast<int>(m_field.size()));
  m_field.insert(m_field.begin() + i, c);
  int result = position + AfterChange();
  ShowField(-1);
  return result;
}

int CPEdit::ReplaceChar(int position, char c) {
  if (!IsFieldPosition(position)) return position;
  m_field[static_cast<size_t>(position - FieldStart())] = c;
  int result = position + AfterChange();
  ShowField(-1);
  return result;
}

// NextFieldPos allows the place just behind the last character, PrevFieldPos does not. With a
// field from 2 to 10, position 12 becomes 10 here and 9 there.
int CPEdit::NextFieldPos(int position) const {
  if (position < FieldStart()) return FieldStart();
  return position < FieldEnd() ? position : FieldEnd();
}

int CPEdit::PrevFieldPos(int position) const {
  if (position >= FieldEnd()) return FieldEnd() > FieldStart() ? FieldEnd() - 1 : FieldStart();
  return position < FieldStart() ? FieldStart() : position;
}

void CPEdit::Notify(UINT code) {
  if (CWnd* parent = GetParent())
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), reinterpret_cast<LPARAM>(m_hWnd));
}

// A caret of -1 means that the caller does not care where the caret ends up. The counter must be
// raised during the send, or WindowProc would take the whole text, prefix and suffix included, as
// a new field.
void CPEdit::ShowField(int caret) {
  if (!m_hWnd) return;
  ++m_internalUpdate;
  std::string text = m_prefix + m_field + m_suffix;
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  --m_internalUpdate;
  if (caret >= 0) {
    int p = NextFieldPos(caret);
    SetSel(p, p);
  }
  // Anchored over a cell, the control follows the width of its text.
  if (m_anchored) {
    RECT r{};
    GetWindowRect(&r);
    if (CWnd* parent = GetParent()) parent->ScreenToClient(&r);
    // The unchanged rectangle is enough: the move raises WM_WINDOWPOSCHANGING, where SizeToText
    // fills in the position and size for the new text.
    MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
}

// Slides the range right one place at a time until it covers a digit place, zeroes the digits in
// it and returns the first one's position, or -1 if there is none. Delete in front of the first
// colon of "12:34:56" tries 2 to 3, then 3 to 4, and gives "12:04:56".
int CPEdit::ZeroMovingRight(int from, int to) {
  int width = std::max(1, to - from);
  for (int s = from; s < FieldEnd(); ++s) {
    int e = s == from ? to : s + width;
    for (int p = s; p < e && p < FieldEnd(); ++p) {
      if (MaskCharAt(p) >= '0') {
        ZeroRange(s, e);
        return p;
      }
    }
  }
  return -1;
}

bool CPEdit::DigitAllowed(int position, char digit) const {
  int code = MaskCharAt(position);
  if (code == 1) return true;
  if (code < '0') return false;
  // The digits of the group to the left, read as a number with the typed
  // one, against the mask digits of those places.
  int start = position;
  while (start > FieldStart() && MaskCharAt(start - 1) >= '0') --start;
  // The number is compared as a whole, not digit by digit. Against 74, a typed 8 after a 6 passes
  // because 68 <= 74, while a 5 after a 7 fails as 75. The first place of the group is checked
  // alone, so a 6 there fails against the 5 of 59.
  long limit = 0, value = 0;
  for (int p = start; p <= position; ++p) {
    limit = limit * 10 + (MaskCharAt(p) - '0');
    char f = p == position ? digit : m_field[static_cast<size_t>(p - FieldStart())];
    value = value * 10 + (f >= '0' && f <= '9' ? f - '0' : 0);
  }
  return value <= limit;
}

void CPEdit::OnKeyDown(UINT key) {
  int start, end;
  switch (key) {
    case VK_RETURN: return;  // swallowed
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
      DefWindowProc(WM_KEYDOWN, key, 0);
      // With Shift held the native control is extending a selection, which SetSel would collapse.
      if (GetKeyState(VK_SHIFT) & 0x8000) return;
      Selection(this, start, end);
      int p = (key == VK_LEFT || key == VK_UP) ? PrevFieldPos(start) : NextFieldPos(start);
      SetSel(p, p);
      return;
    }
    case VK_HOME:
    case VK_END: {
      DefWindowProc(WM_KEYDOWN, key, 0);
      if (GetKeyState(VK_SHIFT) & 0x8000) return;
      Selection(this, start, end);
      if (IsFieldPosition(start)) return;
      // End normally lands behind the last character, which is no field position, and is pulled
      // back onto that character.
      int p = key == VK_HOME ? NextFieldPos(start) : PrevFieldPos(start);
      SetSel(p, p);
      return;
    }
    case VK_DELETE: {
      Selection(this, start, end);
      if (start == end) {
        // Works to the end of the field, whatever its length.
        if (start >= FieldEnd()) return;
        end = start + 1;
      }
      ZeroMovingRight(start, end);
      ShowField(start);
      return;
    }
    default: DefWindowProc(WM_KEYDOWN, key, 0);
  }
}

void CPEdit::OnChar(UINT ch) {
  int start, end;
  Selection(this, start, end);
  if (ch == 0x08) {
    if (start != end) {
      // The selected digits, or the first one left of the selection.
      int s = start, e = end;
      // Selection and range move left together until a digit is covered. With only the first colon
      // of "12:34:56" selected, 2 to 3 becomes 1 to 2, giving "10:34:56" with the caret at 1.
      // Nothing happens once the start would leave the field.
      while (s >= FieldStart()) {
        bool any = false;
        for (int p = s; p < e; ++p) any = any || MaskCharAt(p) >= '0';
        if (any) {
          ZeroRange(s, e);
          ShowField(s);
          return;
        }
        --s;
        --e;
      }
      return;
    }
    for (int p = start - 1; p >= FieldStart(); --p) {
      if (MaskCharAt(p) >= '0') {
        ZeroRange(p, p + 1);
        ShowField(p);
        return;
      }
    }
    return;
  }
  if (ch < 0x20 || ch == 0x7F) {
    DefWindowProc(WM_CHAR, ch, 0);
    return;
  }
  // Typing does not replace a selection; it overtypes the digit at its start.
  if (start != end) SetSel(start, start);
  char c = static_cast<char>(ch);
  if (ch > 0x7F || c < FirstOf(6535) || c > FirstOf(6536)) {
    Beep();
    return;
  }
  int p = start;
  if (MaskCharAt(p) == 2) {
    // A literal stays: the digit goes to the place after it.
    ++p;
    SetSel(p, p);
  }
  // The caret behind the last character is no field position, so a full field beeps instead of
  // growing.
  if (!IsFieldPosition(p) || !DigitAllowed(p, c)) {
    Beep();
    return;
  }
  ReplaceChar(p, c);
  ShowField(NextFieldPos(p + 1));
}

// Swallows the native control's own notifications while its text is being set, so that the parent
// gets only those WindowProc sends by hand, where EN_CHANGE can be left out.
BOOL CPEdit::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg == WM_COMMAND && m_settingText > 0 && (HIWORD(wp) == EN_CHANGE || HIWORD(wp) == EN_UPDATE)) {
    if (result) *result = 0;
    return TRUE;
  }
  return CEdit::OnChildNotify(msg, wp, lp, result);
}

// Overwrites the proposed size with that of the text, so a size given by a caller does not last.
// An empty control is measured with string 6503 instead, which keeps it from shrinking to its
// padding.
void CPEdit::SizeToText(WINDOWPOS* pos) {
  if (!m_hWnd || !pos) return;
  std::string text = qelui::Text(m_hWnd);
  if (text.empty()) text = qelui::RcString(6503);
  CClientDC dc(this);
  const SIZE extent = dc.GetTextExtent(text.c_str());
  int width = extent.cx + m_widthPad;
  int height = extent.cy + m_heightPad;
  pos->cx = width;
  pos->cy = height;
  if (m_anchored) {
    // With the anchor at 100 and a width of 40, x becomes 100, 80 or 60 for alignments 0, 1 and 2.
    pos->x = m_alignment == 0 ? m_anchorX : m_alignment == 1 ? m_anchorX - width / 2 : m_anchorX - width;
    pos->y = m_anchorY;
  }
  if (pos->x < 0) pos->x = 0;
  // Only the width gives way: at x 180 with a limit of 200, a width of 40 is cut to 20.
  if (m_haveRightLimit && pos->x + pos->cx > m_rightLimit) pos->cx = std::max(0, m_rightLimit - pos->x);
}

LRESULT CPEdit::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETTEXT: {
      if (m_internalUpdate > 0) {
        // The notifications are this control's own: the EN_UPDATE and
        // EN_CHANGE a single-line edit sends for a text set through
        // WM_SETTEXT come back here by reflection and end there.
        ++m_settingText;
        const LRESULT r = DefWindowProc(msg, wp, lp);
        --m_settingText;
        // Sent after m_settingText has been lowered again, otherwise OnChildNotify would swallow
        // these too.
        Notify(EN_UPDATE);
        if (m_notifyChange) Notify(EN_CHANGE);
        return r;
      }
      // A text set from outside replaces the field alone; ShowField puts the prefix and suffix
      // round it again. The parent gets EN_UPDATE for it but no EN_CHANGE, so it can tell this
      // from an edit by the user.
      m_field.clear();
      m_notifyChange = FALSE;
      SetFieldText(lp ? reinterpret_cast<const char*>(lp) : "", 0);
      m_notifyChange = TRUE;
      return 1;
    }
    case WM_KEYDOWN:
      if (ReadOnly(this)) break;
      OnKeyDown(static_cast<UINT>(wp));
      return 0;
    case WM_CHAR:
      if (ReadOnly(this)) break;
      OnChar(static_cast<UINT>(wp));
      return 0;
    case WM_CUT: {
      int start, end;
      Selection(this, start, end);
      // The copy comes first because ZeroRange resets the window text, and the selection with it.
      DefWindowProc(WM_COPY, 0, 0);
      ZeroRange(start, end);
      ShowField(start);
      return 0;
    }
    case WM_CLEAR: {
      int start, end;
      Selection(this, start, end);
      if (ZeroRange(start, end)) ShowField(start);
      return 0;
    }
    case WM_PASTE: {
      int start, end;
      Selection(this, start, end);
      // The native control merges the clipboard into the window text. The result is then read back
      // into m_field, since the next ShowField rebuilds the window from there.
      DefWindowProc(msg, wp, lp);
      std::string text = qelui::Text(m_hWnd);
      if (start != end) {
        if (!m_prefix.empty() && text.rfind(m_prefix, 0) == 0) text.erase(0, m_prefix.size());
        if (!m_suffix.empty() && text.size() >= m_suffix.size() &&
            text.compare(text.size() - m_suffix.size(), m_suffix.size(), m_suffix) == 0)
          text.erase(text.size() - m_suffix.size());
      }
      m_field.clear();
      BOOL insert = m_insertMode;
      m_insertMode = TRUE;
      SetFieldText(text, 0);
      m_insertMode = insert;
      ShowField(NextFieldPos(start));
      return 0;
    }
    case WM_SETFOCUS: {
      LRESULT r = DefWindowProc(msg, wp, lp);
      int start, end;
      Selection(this, start, end);
      int len = static_cast<int>(qelui::Text(m_hWnd).size());
      // Text that is selected as a whole on gaining focus is deselected, with the caret on the
      // first field character.
      if (start == 0 && end == len && len > 0) SetSel(FieldStart(), FieldStart());
      return r;
    }
    case WM_LBUTTONDOWN: {
      if (m_endOnOutsideClick) {
        RECT rc;
        GetClientRect(&rc);
        // The coordinates are signed: with the mouse captured, a click left of or above the
        // control arrives with negative values, which LOWORD alone would turn into large positive
        // ones.
        int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
        if (x < rc.left || y < rc.top || x >= rc.right || y >= rc.bottom) {
          DestroyWindow();
          return 0;
        }
      }
      LRESULT r = DefWindowProc(msg, wp, lp);
      int start, end;
      Selection(this, start, end);
      if (start == end && !IsFieldPosition(start)) SetSel(FieldStart(), FieldStart());
      if (m_endOnOutsideClick) SetCapture();
      return r;
    }
    case WM_WINDOWPOSCHANGING: {
      LRESULT r = DefWindowProc(msg, wp, lp);
      // Runs after the default handling so that its values are the ones that stay.
      SizeToText(reinterpret_cast<WINDOWPOS*>(lp));
      return r;
    }
    case WM_DESTROY:
      if (m_tip) {
        // The tool is removed while the window still exists; Initialise makes a new tip if the
        // control is set up again.
        m_tip->DelTool(this);
        m_tip.reset();
      }
      break;
    default: break;
  }
  return CEdit::WindowProc(msg, wp, lp);
}

// ---------------------------------------------------------------------------
// CAttribEdit

namespace {

// One letter table per kind: the flag, the string of its letter (shown,
// removed by Backspace and Delete), the string of a second letter that also
// sets it when typed (0: the flag cannot be typed) and the command posted
// when it changes.
struct FlagLetter {
  DWORD flag;
  UINT letter;
  UINT typed;
  UINT command;
  bool clearOnly;  // removing the letter clears the flag; it never sets it
};

// The order of the rows is the order in which the letters are shown.
constexpr FlagLetter kDiscLetters[] = {
    {0x400000, 6508, 0, 1782, false},     {0x800000, 6509, 6531, 1784, false},  {0x1000000, 6538, 6539, 1784, false},
    {0x2000000, 6510, 6533, 1784, false}, {0x4000000, 6506, 6532, 1784, false},
};
constexpr FlagLetter kTrackLetters[] = {
    {0x40000000, 6504, 6529, 1783, false},
    {0x80000000, 6505, 6530, 1783, true},
    {0x1000000, 6507, 0, 1782, false},
};

struct LetterTable {
  const FlagLetter* rows;
  size_t count;
};

LetterTable TableOf(int kind) {
  if (kind == CAttribEdit::kDiscFlags) return {kDiscLetters, std::size(kDiscLetters)};
  if (kind == CAttribEdit::kTrackFlags) return {kTrackLetters, std::size(kTrackLetters)};
  return {nullptr, 0};
}

// Only the kCode kind takes letters besides the digit range. Lower case is changed to upper case
// in the caller's variable, so the caller inserts the converted letter.
bool Accepted(int kind, char& c) {
  if (c >= FirstOf(6535) && c <= FirstOf(6536)) return true;
  if (kind != CAttribEdit::kCode) return false;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= FirstOf(6115) && c <= FirstOf(6534);
}

}  // namespace

void CAttribEdit::PreSubclassWindow() { qelui::RouteEditInput(m_hWnd); }

void CAttribEdit::PostCommand(UINT cmd) {
  if (CWnd* parent = GetParent()) parent->PostMessage(WM_COMMAND, cmd, 0);
}

// Does not redraw; the window follows with the next SetFlags, UpdateText or ClearText.
void CAttribEdit::SetKind(int kind, DWORD flags) {
  m_kind = kind;
  m_flags = flags;
  m_typed.clear();
}

void CAttribEdit::SetFlags(DWORD flags) {
  m_flags = flags;
  UpdateText(std::string());
}

// Needed beside UpdateText, which treats an empty string as "keep the typed text".
void CAttribEdit::ClearText() {
  m_typed.clear();
  ShowTyped(0);
}

void CAttribEdit::ShowTyped(int caret) {
  if (!m_hWnd) return;
  SetWindowText(m_typed.c_str());
  SetSel(caret, caret);
}

// For flag kinds the argument is ignored and the text is built from m_flags, with a blank after
// each letter except that of the last row. Rows 1 and 3 with letters X and Y give "X Y ", and all
// five disc rows give nine characters. The command is posted on every call, even when no flag
// changed.
void CAttribEdit::UpdateText(const std::string& text) {
  if (IsFlagKind()) {
    LetterTable t = TableOf(m_kind);
    std::string shown;
    for (size_t i = 0; i < t.count; ++i) {
      if (!(m_flags & t.rows[i].flag)) continue;
      char l = LetterOf(t.rows[i].letter);
      if (!l) continue;
      shown += l;
      if (i + 1 < t.count) shown += ' ';
    }
    if (m_hWnd) {
      SetWindowText(shown.c_str());
      int n = static_cast<int>(shown.size());
      SetSel(n, n);
    }
    PostCommand(m_kind == kDiscFlags ? 1784 : 1783);
    return;
  }
  if (!text.empty()) m_typed = text.substr(0, static_cast<size_t>(std::max(0, m_maxChars)));
  ShowTyped(static_cast<int>(m_typed.size()));
}

// Changes the flags but not the window, so callers can walk through a text read beforehand with
// its positions still valid, and call UpdateText once at the end. A letter is shown only while its
// flag is set, so toggling it clears the flag.
bool CAttribEdit::ToggleAt(const std::string& text, int position) {
  if (position < 0 || position >= static_cast<int>(text.size())) return false;
  char c = text[static_cast<size_t>(position)];
  LetterTable t = TableOf(m_kind);
  for (size_t i = 0; i < t.count; ++i) {
    if (LetterOf(t.rows[i].letter) != c) continue;
    if (t.rows[i].clearOnly) m_flags &= ~t.rows[i].flag;
    else m_flags ^= t.rows[i].flag;
    PostCommand(t.rows[i].command);
    return true;
  }
  return false;
}

void CAttribEdit::OnChar(UINT ch) {
  int start, end;
  Selection(this, start, end);
  if (ch == 0x0D || ch == 0x1B) return;  // taken on WM_KEYDOWN
  if (ch == 0x08) {
    if (IsFlagKind()) {
      if (end == 0) return;
      std::string text = qelui::Text(m_hWnd);
      // Goes from right to left, and a blank at the left end widens the range by one. In "X Y "
      // with the caret at 4, the blank at 3 moves from to 2, Y is cleared there and the caret ends
      // at 2.
      int from = start == end ? start - 1 : start;
      for (int p = end - 1; p >= from && p >= 0; --p) {
        if (text[static_cast<size_t>(p)] == ' ') {
          if (p == from) --from;  // continue left past blanks
          continue;
        }
        ToggleAt(text, p);
      }
      UpdateText(std::string());
      int s = start != end ? start : std::max(0, from);
      SetSel(s, s);
      return;
    }
    if (start != end) m_typed.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
    else if (start > 0) m_typed.erase(static_cast<size_t>(--start), 1);
    ShowTyped(start);
    return;
  }
  if (ch < 0x20 || ch > 0x7E) {
    DefWindowProc(WM_CHAR, ch, 0);
    return;
  }
  char c = static_cast<char>(ch);
  if (IsFlagKind()) {
    if (start != end) return;
    LetterTable t = TableOf(m_kind);
    for (size_t i = 0; i < t.count; ++i) {
      const FlagLetter& f = t.rows[i];
      if (!f.typed) continue;
      // LetterOf gives 0 for a string that is not one character long, which cannot match here
      // because c is at least 0x20.
      if (c != LetterOf(f.letter) && c != LetterOf(f.typed)) continue;
      // The two flags of a pair exclude each other.
      DWORD other = f.flag == 0x1000000 ? 0x2000000u : f.flag == 0x2000000 ? 0x1000000u : 0u;
      // Typing only sets flags; a letter whose flag, or the other flag of its pair, is already set
      // changes nothing. The track table uses 0x1000000 as well, but that row cannot be typed and
      // was skipped above.
      if (!(m_flags & f.flag) && !(m_flags & other)) {
        m_flags |= f.flag;
        break;
      }
    }
    UpdateText(std::string());
    return;
  }
  if (static_cast<int>(m_typed.size()) >= m_maxChars) {
    MessageBeep(MB_OK);
    return;
  }
  if (!Accepted(m_kind, c)) return;
  if (start != end) m_typed.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  m_typed.insert(m_typed.begin() + std::min<int>(start, static_cast<int>(m_typed.size())), c);
  ShowTyped(start + 1);
}

void CAttribEdit::OnDelete() {
  int start, end;
  Selection(this, start, end);
  if (IsFlagKind()) {
    std::string text = qelui::Text(m_hWnd);
    if (start >= static_cast<int>(text.size())) return;
    // The letters of the selection, or the one at the caret (blanks are
    // passed over to the next letter); the first nine characters count.
    const int limit = std::min<int>(9, static_cast<int>(text.size()));
    if (start == end) {
      int p = start;
      while (p < limit && text[static_cast<size_t>(p)] == ' ') ++p;
      if (p < limit) ToggleAt(text, p);
    } else {
      for (int p = start; p < std::min(end, limit); ++p)
        if (text[static_cast<size_t>(p)] != ' ') ToggleAt(text, p);
    }
    UpdateText(std::string());
    return;
  }
  if (start != end) m_typed.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  else if (start < static_cast<int>(m_typed.size())) m_typed.erase(static_cast<size_t>(start), 1);
  ShowTyped(start);
}

LRESULT CAttribEdit::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if ((msg == WM_KEYDOWN || msg == WM_CHAR) && ReadOnly(this)) return CEdit::WindowProc(msg, wp, lp);
  if (msg == WM_KEYDOWN) {
    static constexpr UINT kEnter[] = {1776, 1779, 1776, 1778};
    static constexpr UINT kEscape[] = {1777, 1781, 1777, 1780};
    // The kinds from kDiscFlags to kCode index the two command tables, so their values and order
    // must match the four entries. Any other kind gives -1: Enter and Escape are still swallowed,
    // but no command is posted.
    int k = m_kind >= kDiscFlags && m_kind <= kCode ? m_kind - kDiscFlags : -1;
    switch (wp) {
      case VK_RETURN:
        if (k >= 0) PostCommand(kEnter[k]);
        return 0;
      case VK_ESCAPE:
        if (k >= 0) PostCommand(kEscape[k]);
        return 0;
      case VK_DELETE: OnDelete(); return 0;
      default: return CEdit::WindowProc(msg, wp, lp);
    }
  }
  if (msg == WM_CHAR) {
    OnChar(static_cast<UINT>(wp));
    return 0;
  }
  return CEdit::WindowProc(msg, wp, lp);
}

/*
 * Carries what the user enters in the layout tree's cells back to the model. The edit classes
 * handle keys, focus and placement, while the free Commit functions take the model's write lock
 * and change the record first and the visible column after it. The priority editor and the date
 * dialog call their commit functions themselves; the name editor just puts its text into column 0,
 * and CommitItemName checks a typed name and puts the old one back if it refuses. An edit finds
 * its target through the tree's caret row at the moment Enter is pressed, so the caret has to
 * stand on the edited row until then.
 */
#include "layout/layout_editors.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/utilities.h"
#include "ui/editinput.h"

// Reads the leading digits and stops at the first other character, so "12a" stores 12 and an empty
// text stores 0. The shown text is formatted from the stored number, which drops leading zeros:
// "007" appears as 7.
LONG CommitPriority(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row, const CString& text) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr || rec->Data == nullptr) return -1;
  // Digits only reach the editor; a longer number is held at 65535.
  unsigned long long value = 0;
  // Capping at each step, not after the loop, keeps the product small however long the text is.
  // "70000" runs 7, 70, 700, 7000 and then 65535; further digits leave it there.
  for (char c : text.View()) {
    if (c < '0' || c > '9') break;
    value = std::min<unsigned long long>(value * 10 + static_cast<unsigned>(c - '0'), 65535);
  }
  rec->Data->Priority = static_cast<LONG>(value);
  CString shown;
  shown.Format("%d", rec->Data->Priority);
  model.SetText(row, 4, shown);
  // A PriorityRow of 0 means the record has no row in the priority list, so there is nothing to
  // update there.
  if (list != nullptr && rec->Data->PriorityRow != 0) list->Rows().SetText(rec->Data->PriorityRow, 1, shown);
  return rec->Data->Priority;
}

BOOL CommitItemDate(CLayoutModel& model, LayoutRowId row, const CTime& time) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr || (rec->Data == nullptr && rec->Audio == nullptr)) return FALSE;
  const FILETIME ft = CdxCTime2Ft(time);
  // The data record takes precedence when a row has both; StartTime reads in the same order, so
  // the dialog shows the field that is written here.
  if (rec->Data != nullptr) rec->Data->LastWriteTime = ft;
  else rec->Audio->LastWriteTime = ft;
  model.SetText(row, 2, CdxCTime2CString(time, TRUE, TRUE));
  return TRUE;
}

namespace {

CString BeforeComma(const CString& text) {
  const int comma = text.Find(',');
  return comma < 0 ? text : text.Left(comma);
}

}  // namespace

// Runs its checks before it touches the record, so a refusal has just column 0 to restore. An
// empty text is refused without a message. The return value tells the caller whether the record's
// names were rewritten.
ENameCommit CommitItemName(CLayoutModel& model, LayoutRowId row, const CString& typed, const SNameCommit& how) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr) return ENameCommit::kUnchanged;
  // Rebuilds the name as the row displays it: the alternative name if there is one, and for an
  // audio file name the part before the first dot, so "Track.wav" is compared as "Track".
  CString oldName = rec->GetAltName().IsEmpty() ? rec->GetName() : rec->GetAltName();
  if (rec->Audio != nullptr && IsAudioFileName(oldName)) {
    const int dot = oldName.Find('.');
    if (dot >= 0) oldName = oldName.Left(dot);
  }
  // The comparison is case-sensitive, so changing "readme" to "Readme" goes through as a rename.
  if (typed == oldName) return ENameCommit::kUnchanged;
  auto refuse = [&](UINT message, const CString& argument) {
    if (message != 0 && how.showMessage) how.showMessage(message, argument);
    model.SetText(row, 0, oldName);
    return ENameCommit::kRefused;
  };
  if (typed.IsEmpty()) return refuse(0, CString());
  for (char c : typed.View()) {
    // strchr also finds the terminating zero of its search string, so without the first test a
    // zero character in the text would count as forbidden.
    if (c != '\0' && std::strchr("\\/:*?\"<>|", c) != nullptr) return refuse(6605, CString());
  }
  if (rec->Audio == nullptr) {
    // Another row of the folder with that name (the row itself may differ
    // only in case).
    const LayoutRowId parent = model.Parent(row);
    // Compares without regard to case and skips the row itself; otherwise a change of case alone
    // would collide with the row's own old name.
    for (LayoutRowId c = model.FirstChild(parent); c != 0; c = model.NextSibling(c)) {
      const FSItemInfo* sibling = model.Record(c);
      if (c != row && sibling != nullptr && sibling->GetAltName().CompareNoCase(typed) == 0) {
        return refuse(4401, typed);
      }
    }
  }
  // The short name is derived from the typed one; if nothing is left of it, the typed text serves
  // as both names.
  CString iso = MakeShortName(typed, how.mode.Underscore());
  if (iso.IsEmpty()) iso = typed;
  if (rec->GetName().IsEmpty()) {
    rec->NameField = typed;
    rec->SetNames(typed, typed);
  } else {
    rec->SetNames(iso, typed);
  }
  model.SetText(row, 0, typed);
  if (rec->Data != nullptr) {
    if (rec->Data->DataFlags & FSDataInfo::kChanged) model.SetText(row, 5, rec->SourcePath());
    if (!rec->IsFolder() && how.list != nullptr && rec->Data->PriorityRow != 0) {
      how.list->Rows().SetText(rec->Data->PriorityRow, 0, typed);
    }
  }
  // With short folder names on, a dotted folder name is cut at its first dot and to at most 8
  // characters: "Holiday.2004" gives "Holiday", "Photographs.old" gives "Photogra". If a sibling
  // already has that name, MakeShortName derives another. The alternative name stays as typed.
  if (rec->IsFolder() && how.shortFolderNames && typed.Find('.') >= 0) {
    CString folderIso = typed.Left(std::min(typed.Find('.'), 8));
    if (model.FindSiblingByName(model.Parent(row), folderIso, row) != 0) {
      folderIso = MakeShortName(folderIso, how.mode.Underscore());
    }
    rec->SetNames(folderIso, rec->GetAltName());
  }
  // Comes after the last SetNames, so the row is indexed under its final names, a shortened folder
  // name included.
  model.ReindexRow(row);
  return ENameCommit::kRenamed;
}

// Both texts are cut at the comma before they are compared, so starting from "DISC, 5 files" and
// typing "DISC" counts as no change. `edited` is set but not cleared here; the caller must
// initialise it.
CString CommitVolumeName(CLayoutModel& model, LayoutRowId row, const CString& typed, const CString& textAtStart,
                         const CString& rest, BOOL dvd, DWORD& edited) {
  auto guard = model.WriteLock();
  const CString volume = BeforeComma(typed);
  model.volumeTexts[0] = volume;
  if (volume != BeforeComma(textAtStart)) edited = 1;
  CString empty;
  empty.LoadString(dvd ? 6061 : 6060);
  const CString shown = rest == empty ? volume : volume + rest;
  model.SetText(row, 0, shown);
  return shown;
}

// May be called before the window exists; the anchor is then just stored and takes effect at the
// first move.
void CLayoutCellEdit::SetPosition(int x, int y, int alignment, DWORD style) {
  m_positioned = true;
  m_x = x;
  m_y = y;
  m_alignment = alignment;
  if (GetSafeHwnd() != nullptr) {
    ::SetWindowLong(m_hWnd, GWL_STYLE, static_cast<LONG>(GetStyle() | style | WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL));
    RECT at{};
    GetWindowRect(&at);
    if (CWnd* parent = GetParent()) parent->ScreenToClient(&at);
    // Moving the window to its present place looks idle, but it raises WM_WINDOWPOSCHANGING, where
    // WindowProc replaces the rectangle with the one from PlaceFor. A child is moved in its
    // parent's coordinates, hence the conversion above.
    MoveWindow(at.left, at.top, at.right - at.left, at.bottom - at.top);
  }
}

void CLayoutCellEdit::PreSubclassWindow() {
  CEdit::PreSubclassWindow();
  qelui::RouteEditInput(m_hWnd);
}

void CLayoutCellEdit::SetMaxWidth(int width) { m_maxWidth = std::max(0, width); }

// For a text 50 x 13 the edit is 64 x 19; anchored at x = 100 its left edge lies at 100, 68 or 36
// for alignment 0, 1 or 2. Without an anchor the proposed corner is kept, but the proposed size is
// still ignored.
RECT CLayoutCellEdit::PlaceFor(int width, int height, const RECT& proposed) const {
  const int cx = width + kWidthMargin, cy = height + kHeightMargin;
  int x = proposed.left, y = proposed.top;
  if (m_positioned) {
    x = m_alignment == 0 ? m_x : m_alignment == 1 ? m_x - cx / 2 : m_x - cx;
    y = m_y;
  }
  x = std::max(x, 0);
  const int shown = m_maxWidth > 0 ? std::min(cx, m_maxWidth) : cx;
  return RECT{x, y, x + shown, y + cy};
}

// `cancel` matters just for the tree's own edit control. The capture is released before the tree
// ends the edit, because the derived editors take it in PreTranslateMessage.
void CLayoutCellEdit::End(BOOL cancel) {
  if (m_tree != nullptr && m_tree->GetSafeHwnd() != nullptr && m_tree->GetEditControl() != nullptr &&
      m_tree->GetEditControl()->GetSafeHwnd() == m_hWnd) {
    if (CWnd::GetCapture() == this) ::ReleaseCapture();
    m_tree->EndEditLabelNow(cancel);
    return;
  }
  DestroyWindow();
}

LRESULT CLayoutCellEdit::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_WINDOWPOSCHANGING: {
      // The base class goes first, so the place computed from the text below has the last word
      // over the requested one.
      LRESULT r = CEdit::WindowProc(msg, wp, lp);
      auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
      if (pos != nullptr && m_hWnd != nullptr) {
        CString text;
        GetWindowText(text);
        if (text.IsEmpty()) text.LoadString(6503);
        CClientDC dc(this);
        const SIZE extent = dc.GetTextExtent(text.GetString());
        const RECT place = PlaceFor(extent.cx, extent.cy, RECT{pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy});
        pos->x = place.left;
        pos->y = place.top;
        pos->cx = place.right - place.left;
        pos->cy = place.bottom - place.top;
      }
      return r;
    }
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(&rc);
      // With the mouse captured, a press left of or above the edit has negative coordinates. The
      // cast to short keeps the sign; a plain LOWORD would turn -1 into 65535.
      const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
      if (x < rc.left || y < rc.top || x >= rc.right || y >= rc.bottom) {
        End(TRUE);
        return 0;
      }
      break;
    }
    default: break;
  }
  return CEdit::WindowProc(msg, wp, lp);
}

BOOL CFSLabelEdit::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_RBUTTONDOWN) return TRUE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    CString text;
    GetWindowText(text);
    if (m_tree != nullptr && m_tree->Model() != nullptr) {
      const LayoutRowId row = m_tree->CaretRow();
      if (row != 0) m_tree->Model()->SetText(row, 0, text);
    }
    End(FALSE);
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    End(TRUE);
    return TRUE;
  }
  // The capture brings presses outside the edit to WindowProc, which ends the edit on them.
  SetCapture();
  return CLayoutCellEdit::PreTranslateMessage(msg);
}

LRESULT CFSLabelEdit::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Mouse presses reach the procedure only: the right one is kept back.
  if (msg == WM_RBUTTONDOWN) return 0;
  return CLayoutCellEdit::WindowProc(msg, wp, lp);
}

BOOL CPriorityEdit::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_CHAR && !Accepts(static_cast<UINT>(msg->wParam))) return TRUE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    CString text;
    GetWindowText(text);
    if (m_tree != nullptr && m_tree->Model() != nullptr) {
      const LayoutRowId row = m_tree->CaretRow();
      // The number is committed before End, since ending the edit can take the focus away and the
      // WM_KILLFOCUS branch ends with cancel.
      if (row != 0) CommitPriority(*m_tree->Model(), m_list, row, text);
    }
    End(FALSE);
    return TRUE;
  }
  SetCapture();
  return CLayoutCellEdit::PreTranslateMessage(msg);
}

void CPriorityEdit::PreSubclassWindow() {
  CLayoutCellEdit::PreSubclassWindow();
  // Five digits still allow 99999, so the cap in CommitPriority remains necessary.
  LimitText(kMaxChars);
}

LRESULT CPriorityEdit::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Repeats the filter of PreTranslateMessage for characters sent straight to the window, which
  // bypass the message loop.
  if (msg == WM_CHAR && !Accepts(static_cast<UINT>(wp))) return 0;
  if (msg == WM_KILLFOCUS) {
    // The edit control finishes its own focus handling first, because End may destroy the window.
    LRESULT r = CLayoutCellEdit::WindowProc(msg, wp, lp);
    End(TRUE);
    return r;
  }
  return CLayoutCellEdit::WindowProc(msg, wp, lp);
}

CFSDateTime::CFSDateTime(CLayoutModel& model, LayoutRowId row, CWnd* parent)
    : CDialog(kTemplate, parent), m_model(model), m_row(row) {}

CTime CFSDateTime::StartTime() const {
  const FSItemInfo* rec = m_model.Record(m_row);
  const FILETIME* ft = rec == nullptr          ? nullptr
                       : rec->Data != nullptr  ? &rec->Data->LastWriteTime
                       : rec->Audio != nullptr ? &rec->Audio->LastWriteTime
                                               : nullptr;
  CTime fallback(2000, 1, 1, 0, 0, 0);
  if (ft == nullptr || !CTime::IsValidFILETIME(*ft)) return fallback;
  CTime t(*ft);
  // Seconds since 1970; the upper bound is the start of the year 3000. A zero FILETIME lies in
  // 1601 and so also ends in the fallback.
  if (t.GetTime() < 0 || t.GetTime() > 32503680000LL) return fallback;
  return t;
}

BOOL CFSDateTime::OnInitDialog() {
  CDialog::OnInitDialog();
  SYSTEMTIME st{};
  StartTime().GetAsSystemTime(st);
  for (int id : {kDate, kTime}) {
    if (auto* c = static_cast<CDateTimeCtrl*>(GetDlgItem(id))) c->SetTime(&st);
  }
  return TRUE;
}

// Each control holds a complete date and time, but one supplies just the date and the other just
// the time of day, so changing one does not disturb the other's part.
CTime CFSDateTime::ChosenTime() const {
  SYSTEMTIME date{}, time{};
  if (auto* c = static_cast<CDateTimeCtrl*>(GetDlgItem(kDate))) c->GetTime(&date);
  if (auto* c = static_cast<CDateTimeCtrl*>(GetDlgItem(kTime))) c->GetTime(&time);
  return CTime(date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, time.wSecond);
}

// The date is written on kOk alone; other commands go to CDialog and leave the record as it was.
BOOL CFSDateTime::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kOk) {
    CommitItemDate(m_model, m_row, ChosenTime());
    EndDialog(IDOK);
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

/*
 * Lets the user edit the search state of the layout tree and then runs the search on it.
 * SLayoutSearch is the link between the two halves: OnInitDialog shows it, OnOK fills it, and
 * RunLayoutFind clears its results, searches and moves the selection to the match.
 */
#include "layout/find_dialog.h"

#include "core/log.h"

CFSFileFind::CFSFileFind(CWnd* parent) : CDialog(kTemplate, parent) {}

BOOL CFSFileFind::OnInitDialog() {
  CDialog::OnInitDialog();
  CWnd* edit = GetDlgItem(kText);
  if (edit != nullptr) edit->SetFocus();
  // OK starts out enabled only when there is a text to search for; OnCommand keeps to the same
  // rule on each edit.
  const bool have = search != nullptr && !search->text.IsEmpty();
  if (have) SetDlgItemText(kText, search->text);
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(have);
  CheckDlgButton(kBranch, search != nullptr && search->branch ? BST_CHECKED : BST_UNCHECKED);
  return FALSE;  // the focus was set
}

BOOL CFSFileFind::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kText && HIWORD(wp) == EN_CHANGE) {
    CString text;
    GetDlgItemText(kText, text);
    if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(!text.IsEmpty());
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

void CFSFileFind::OnOK() {
  if (search != nullptr) {
    GetDlgItemText(kText, search->text);
    search->branch = IsDlgButtonChecked(kBranch) == BST_CHECKED ? 1 : 0;
  }
  EndDialog(IDOK);
}

BOOL CFSFileFind::PreTranslateMessage(MSG* msg) {
  // TRUE marks the key as handled, so the base class never sees it and cannot turn it into a
  // cancel.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

LayoutRowId RunLayoutFind(CLayoutModel& model, SLayoutSearch& search, LayoutRowId caret, CCdxLog* log) {
  search.finished = 0;
  search.found = 0;
  CString source;
  source.LoadString(6058);
  if (log != nullptr) log->Event(source, 0, 3, 7486, 7486, search.text.GetString());
  LayoutRowId start = search.branch ? caret : model.FirstChild(caret);
  if (start != 0) FindItemText(model, search, start, search.text);
  if (search.found == 0) {
    if (log != nullptr) log->Event(source, 0, 3, 6612, 6612);
    return 0;
  }
  // The old selection is cleared only after a match, so a failed search leaves it as it was.
  for (LayoutRowId r = model.FirstChild(0); r != 0; r = model.NextInOrder(r)) {
    if (model.State(r) & kRowSelected) model.SetState(r, 0, kRowSelected);
  }
  model.SetState(search.found, kRowSelected, kRowSelected);
  return search.found;
}

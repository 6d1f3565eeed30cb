/*
 * Edits a tree row in place: a dialog lies over the cell as a single line, unfolds into a full
 * panel and folds back. The shared base drives this with one timer at a time, its id held in
 * m_timer: unfold, fold, then a short wait before the commit, which notifies the tree and destroys
 * the window. Two editors build on it, one for flags and a value kept in a state object, one for
 * names; each lays out its controls and reads them when asked for the result. Both fill their data
 * before calling OpenOver, because creating the dialog already reads it.
 */
#include "compilation/track_editors.h"

#include <algorithm>

#include "compilation/track_tree.h"
#include "ui/rcscript.h"

namespace compilation {
namespace {

constexpr UINT kWmCheckFocus = WM_USER + 0x3A1;

// The controls of the unfolded attribute panel.
constexpr int kPropBoxes[] = {kPropCopyPermitted, kPropPreEmphasis,   kPropCdText,
                              kPropJobOption,     kPropCutToCapacity, kPropCdMaximum};
constexpr int kNameFields[] = {kEdPerformer, kEdSongwriter, kEdComposer, kEdArranger};

std::string DlgText(const CWnd* w, int id) {
  CString s;
  w->GetDlgItemText(id, s);
  return static_cast<LPCTSTR>(s);
}

// A null control is accepted, because a recorded id is looked up again at each layout.
void PutControl(CWnd* w, const RECT& r, bool show) {
  if (!w) return;
  w->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared

bool CInPlaceEditor::OpenOver(UINT templateId, COXTreeCtrl* tree, HTREEITEM row, int index, int column,
                              const RECT& over, DWORD kind) {
  // These fields are set before Create, which runs OnInitDialog, where m_kind is already read. The
  // folded size is the cell's, but at least 40 by 16: a cell 25 wide and 12 high gives 40 by 16.
  m_tree = tree;
  m_row = row;
  m_index = index;
  m_column = column;
  m_kind = kind;
  m_foldedW = std::max<int>(over.right - over.left, 40);
  m_foldedH = std::max<int>(over.bottom - over.top, 16);
  m_x = over.left;
  m_y = over.top;
  if (!Create(templateId, tree)) return false;
  RECT own{};
  // The window still has its template size here. This must be read before the MoveWindow below
  // shrinks the dialog to its folded size.
  GetWindowRect(&own);
  m_unfoldedW = std::max<int>(own.right - own.left, m_foldedW);
  m_unfoldedH = std::max<int>(own.bottom - own.top, m_foldedH);
  // A panel that would leave the tree at the right moves left.
  RECT client{};
  tree->GetClientRect(&client);
  // With a client width of 500, a cell at 300 and a panel 320 wide, the right edge would be 620,
  // so m_x becomes 180. A panel wider than the tree starts at 0. The folded window still opens at
  // over.left; m_x counts from the first animation step on.
  if (m_x + m_unfoldedW > client.right) m_x = std::max<int>(0, static_cast<int>(client.right) - m_unfoldedW);
  m_width = m_foldedW;
  m_height = m_foldedH;
  MoveWindow(over.left, m_y, m_width, m_height, TRUE);
  LayOut();
  ShowWindow(SW_SHOW);
  return true;
}

// Gives the place recorded by OnInitDialog, or an empty rectangle for an id that was not recorded.
RECT CInPlaceEditor::TemplateRect(int id) const {
  for (const Place& p : m_places)
    if (p.id == id) return p.rect;
  return RECT{};
}

// Climbs from the window through its parents, so controls nested in other controls count too. A
// null handle gives false.
bool CInPlaceEditor::IsOwnWindow(HWND h) const {
  for (HWND w = h; w; w = ::GetParent(w))
    if (w == m_hWnd) return true;
  return false;
}

// Starts only from rest: not while another timer runs, nor when already open or closing. m_used
// stays set even if the unfolding is cut short; CTrackNameAttrib::TakeResult reads it.
void CInPlaceEditor::Unfold() {
  if (m_expanded || m_timer || m_closing) return;
  m_used = true;
  m_timer = kTimerUnfold;
  SetTimer(kTimerUnfold, 10);
}

// Stops a running unfold, but leaves a fold or a pending commit alone, so repeated calls do not
// restart them. A folded editor may call this too: it then passes through the fold timer to the
// commit.
void CInPlaceEditor::Fold() {
  if (m_closing || m_timer == kTimerFold || m_timer == kTimerCommit) return;
  if (m_timer) KillTimer(m_timer);
  // Expanding(false) runs before the first fold step, while the controls still hold what the open
  // panel showed.
  if (m_expanded) {
    m_expanded = false;
    Expanding(false);
  }
  m_timer = kTimerFold;
  SetTimer(kTimerFold, 10);
}

// Closes without a commit: the tree gets no label edit, only kWmEditorClosed, whose first
// parameter is 1 after a key was used. The message is posted, so the tree handles it after this
// call has returned. m_closing is set first because destroying the window can move the focus and
// call back in here.
void CInPlaceEditor::CloseNow() {
  if (m_closing) return;
  m_closing = true;
  if (m_timer) KillTimer(m_timer);
  m_timer = 0;
  if (m_tree && m_tree->GetSafeHwnd()) m_tree->PostMessage(kWmEditorClosed, m_keyboard ? 1 : 0, 0);
  DestroyWindow();
}

void CInPlaceEditor::OnTimer(UINT_PTR id) {
  if (id == kTimerUnfold) {
    if (AnimationStep(m_width, m_height, m_unfoldedW, m_unfoldedH)) {
      KillTimer(kTimerUnfold);
      m_timer = 0;
      // Set before LayOut, which chooses the layout by it. As it turns true only at full size,
      // Expanding(true) and the Expanding(false) in Fold come in pairs; an unfold cut short calls
      // neither.
      m_expanded = true;
      MoveWindow(m_x, m_y, m_width, m_height, TRUE);
      LayOut();
      Expanding(true);
    } else {
      MoveWindow(m_x, m_y, m_width, m_height, TRUE);
    }
    return;
  }
  if (id == kTimerFold) {
    if (AnimationStep(m_width, m_height, m_foldedW, m_foldedH)) {
      KillTimer(kTimerFold);
      MoveWindow(m_x, m_y, m_width, m_height, TRUE);
      LayOut();
      // m_timer goes straight from fold to commit, so Fold, Unfold and the confirm commands still
      // refuse during these 100 ms.
      m_timer = kTimerCommit;
      SetTimer(kTimerCommit, 100);
    } else {
      MoveWindow(m_x, m_y, m_width, m_height, TRUE);
    }
    return;
  }
  if (id == kTimerCommit) {
    KillTimer(kTimerCommit);
    // Cleared before TakeResult, so that after a refusal the editor is at rest and can unfold
    // again. When m_changed is false the controls are not read, but the notification below is
    // still sent with the text from ResultText.
    m_timer = 0;
    if (m_changed && !TakeResult()) {
      // A value the row cannot take: the editor stays open, folded, with
      // the text, and the tree hears nothing.
      m_changed = false;
      return;
    }
    // Set before the tree is notified: if its handler moves the focus, the focus check and Fold
    // then do nothing.
    m_closing = true;
    // The tree commits the result as the end of a label edit.
    const std::string text = ResultText();
    // pszText needs a writable buffer. A local one is enough because SendMessage returns only
    // after the tree has handled the notification; posting it would leave a dangling pointer.
    std::string buffer = text;
    NMLVDISPINFO nm{};
    nm.hdr.hwndFrom = m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID());
    nm.hdr.code = static_cast<UINT>(LVN_ENDLABELEDIT);
    nm.item.mask = LVIF_TEXT;
    nm.item.iItem = m_index;
    nm.item.iSubItem = m_column;
    nm.item.pszText = buffer.data();
    if (m_tree && m_tree->GetSafeHwnd()) {
      m_tree->SendMessage(WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
      m_tree->PostMessage(kWmEditorClosed, m_keyboard ? 1 : 0, 0);
    }
    DestroyWindow();
    return;
  }
  CDialog::OnTimer(id);
}

// Posted rather than checked at once, because while a control is losing the focus GetFocus does
// not yet name the window that receives it.
void CInPlaceEditor::CheckFocusSoon() { PostMessage(kWmCheckFocus); }

LRESULT CInPlaceEditor::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWmCheckFocus) {
    // The focus went to a window outside the editor: it folds.
    CWnd* focus = CWnd::GetFocus();
    if (!m_closing && (!focus || !IsOwnWindow(focus->GetSafeHwnd()))) {
      // Leaving the editor does not confirm: with this cleared, the commit skips TakeResult.
      m_changed = false;
      Fold();
    }
    return 0;
  }
  return CDialog::WindowProc(msg, wp, lp);
}

// ---------------------------------------------------------------------------
// The attribute editor

bool CTProp::Open(COXTreeCtrl* tree, HTREEITEM row, int index, int column, const RECT& cell, DWORD kind, DWORD flags,
                  const std::string& text) {
  // Must precede OpenOver, since OnInitDialog fills the controls from m_state.
  m_state.Init(kind, flags, text);
  return OpenOver(7025, tree, row, index, column, cell, kind);
}

BOOL CTProp::OnInitDialog() {
  CDialog::OnInitDialog();
  m_focusFirst = false;
  for (int id :
       std::initializer_list<int>{kEdPropTitle, kEdFlagEdit, kEdValueEdit, kEdUnfold, static_cast<int>(IDCANCEL),
                                  kPropCopyPermitted, kPropPreEmphasis, kPropCdText, kPropJobOption, kPropCutToCapacity,
                                  kPropCdMaximum, 7311, 7312}) {
    CWnd* w = GetDlgItem(id);
    if (!w) continue;
    // Recorded in client coordinates while the dialog has its template size. LayOut moves the
    // controls for the folded line and needs these rectangles to put them back.
    RECT r{};
    w->GetWindowRect(&r);
    ScreenToClient(&r);
    m_places.push_back({id, r});
  }
  const bool target = m_kind == CTPropState::kRowTarget;
  SetDlgItemText(kEdPropTitle, qelui::RcString(target ? 6070 : 6069).c_str());
  m_flagEdit.SubclassDlgItem(kEdFlagEdit, this);
  m_valueEdit.SubclassDlgItem(kEdValueEdit, this);
  m_flagEdit.SetKind(target ? CAttribEdit::kDiscFlags : CAttribEdit::kTrackFlags, m_state.Flags());
  m_flagEdit.SetFlags(m_state.Flags());
  m_valueEdit.SetKind(target ? CAttribEdit::kDigits : CAttribEdit::kCode, 0);
  m_valueEdit.SetMaxChars(target ? 13 : 12);
  m_valueEdit.UpdateText(m_state.Text());
  m_unfold.SubclassDlgItem(kEdUnfold, this);
  m_unfold.LoadBitmap(7027);
  m_fold.SubclassDlgItem(IDCANCEL, this);
  m_fold.LoadBitmap(7026);
  ShowBoxes();
  // FALSE keeps the dialog manager from setting the focus itself; Expanding sets it once the panel
  // is open.
  return FALSE;
}

// Copies m_state into the boxes, never the other way. CheckDlgButton sends no BN_CLICKED, so this
// cannot toggle a box again through OnCommand.
void CTProp::ShowBoxes() {
  for (int id : kPropBoxes) {
    CheckDlgButton(id, m_state.Checked(id) ? BST_CHECKED : BST_UNCHECKED);
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(m_state.Enabled(id));
  }
}

void CTProp::LayOut() {
  const bool target = m_kind == CTPropState::kRowTarget;
  if (!m_expanded) {
    // One line: the flag edit and the unfold button as a square at the right.
    const int h = m_height, w = m_width;
    for (const Place& p : m_places) {
      CWnd* c = GetDlgItem(p.id);
      if (p.id == kEdFlagEdit) PutControl(c, RECT{0, 0, std::max(0, w - h), h}, true);
      else if (p.id == kEdUnfold) PutControl(c, RECT{w - h, 0, w, h}, true);
      else if (c) c->ShowWindow(SW_HIDE);
    }
    m_unfold.LoadBitmap(7027);
    return;
  }
  // The boxes of the other row kind are moved to their places as well, but stay hidden.
  for (const Place& p : m_places) {
    CWnd* c = GetDlgItem(p.id);
    bool show = true;
    if (p.id == kPropCopyPermitted || p.id == kPropPreEmphasis) show = !target;
    if (p.id == kPropCdText || p.id == kPropJobOption || p.id == kPropCutToCapacity || p.id == kPropCdMaximum)
      show = target;
    PutControl(c, p.rect, show);
  }
  m_unfold.LoadBitmap(7264);
}

void CTProp::Expanding(bool done) {
  if (done && GetDlgItem(kEdFlagEdit)) GetDlgItem(kEdFlagEdit)->SetFocus();
}

// Only collects the input and starts the fold; whether the value is accepted is decided later,
// when the commit timer calls TakeResult. kCmdAttribChanged is therefore posted before that
// decision.
void CTProp::Confirm() {
  if (m_timer == kTimerFold || m_timer == kTimerCommit || m_closing) return;
  m_state.SetFlags(m_flagEdit.GetFlags());
  m_state.SetText(static_cast<LPCTSTR>(m_valueEdit.GetText()));
  m_changed = true;
  if (m_tree && m_tree->GetSafeHwnd()) m_tree->PostMessage(WM_COMMAND, kCmdAttribChanged, 0);
  Fold();
}

// If the state refuses the value, the edit is reset to the text the state holds, and false makes
// OnTimer keep the editor open.
bool CTProp::TakeResult() {
  if (!m_state.Commit()) {
    m_valueEdit.UpdateText(m_state.Text());
    return false;
  }
  m_flagEdit.SetFlags(m_state.Flags());
  m_valueEdit.UpdateText(m_state.Text());
  return true;
}

BOOL CTProp::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp), code = HIWORD(wp);
  for (int box : kPropBoxes) {
    if (static_cast<int>(id) != box || code != BN_CLICKED) continue;
    // The flags are fetched from the edit first; otherwise the toggle would work on older flags
    // and SetFlags would overwrite what was typed.
    m_state.SetFlags(m_flagEdit.GetFlags());
    m_state.Toggle(box);
    m_flagEdit.SetFlags(m_state.Flags());
    ShowBoxes();
    return TRUE;
  }
  if ((id == kEdFlagEdit || id == kEdValueEdit) && code == EN_KILLFOCUS) {
    CheckFocusSoon();
    return TRUE;
  }
  switch (id) {
    case 1783:
    case 1784:
      // The flag edit changed: the boxes follow.
      m_state.SetFlags(m_flagEdit.GetFlags());
      ShowBoxes();
      return TRUE;
    case 1782: m_valueEdit.ClearText(); return TRUE;
    case 1780:
    case 1781:
      m_valueEdit.ClearText();
      m_valueEdit.EnableWindow(FALSE);
      // The focus moves on because a disabled edit would no longer receive keys.
      m_flagEdit.SetFocus();
      return TRUE;
    case kCmdConfirm: Confirm(); return TRUE;
    case kCmdFold: Fold(); return TRUE;
    case kEdUnfold:
      // One button, two roles: it opens the folded line and confirms the open panel.
      if (m_expanded) Confirm();
      else Unfold();
      return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    case IDOK: OnOK(); return TRUE;
    default: break;
  }
  return CDialog::OnCommand(wp, lp);
}

void CTProp::OnOK() {
  if (m_expanded) Confirm();
  else CloseNow();
}

void CTProp::OnCancel() {
  if (m_expanded) Fold();
  else CloseNow();
}

BOOL CTProp::PreTranslateMessage(MSG* msg) {
  // Keys are taken here before the dialog manager turns Enter and Escape into IDOK and IDCANCEL.
  // Messages for windows outside the editor pass through.
  if (!msg || msg->message != WM_KEYDOWN || !IsOwnWindow(msg->hwnd)) return CDialog::PreTranslateMessage(msg);
  const bool folding = m_timer == kTimerFold || m_timer == kTimerCommit;
  switch (msg->wParam) {
    case VK_RETURN:
      m_keyboard = true;
      if (!folding) Confirm();
      return TRUE;
    case VK_ESCAPE: {
      CWnd* focus = CWnd::GetFocus();
      // Escape is swallowed without effect during a fold and while the value edit has the focus.
      if (folding || (focus && focus->GetSafeHwnd() == m_valueEdit.GetSafeHwnd())) return TRUE;
      m_keyboard = true;
      if (m_expanded) Fold();
      else CloseNow();
      return TRUE;
    }
    case VK_DOWN:
      if (!m_expanded && !folding) Unfold();
      return TRUE;
    default: return CDialog::PreTranslateMessage(msg);
  }
}

// ---------------------------------------------------------------------------
// The name editor

bool CTrackNameAttrib::Open(COXTreeCtrl* tree, HTREEITEM row, int index, int column, const RECT& over, DWORD kind,
                            const std::string& label, const NameFields& fields) {
  m_fields = fields;
  m_fields.label = label;
  // A track row's label starts with its number ("01 "), which is not part
  // of the name.
  std::string name = label;
  if (kind != CTPropState::kRowTarget) {
    size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    // "01 Intro" becomes "Intro" and "01 " becomes empty, while "1999" stays whole because no
    // space follows its digits. Only the first number goes: "01 99 Days" gives "99 Days".
    if (i > 0 && i < name.size() && name[i] == ' ') name.erase(0, i + 1);
  }
  m_nameText = name;
  return OpenOver(7309, tree, row, index, column, over, kind);
}

BOOL CTrackNameAttrib::OnInitDialog() {
  CDialog::OnInitDialog();
  m_focusFirst = false;
  for (int id :
       std::initializer_list<int>{kEdNameStatic, kEdName, kEdPerformer, kEdSongwriter, kEdComposer, kEdArranger,
                                  kEdUnfold, static_cast<int>(IDCANCEL), 7313, 7314, 7315, 7316, 7317}) {
    CWnd* w = GetDlgItem(id);
    if (!w) continue;
    RECT r{};
    w->GetWindowRect(&r);
    ScreenToClient(&r);
    m_places.push_back({id, r});
  }
  SetDlgItemText(kEdName, m_nameText.c_str());
  SetDlgItemText(kEdPerformer, m_fields.performer.c_str());
  SetDlgItemText(kEdSongwriter, m_fields.songwriter.c_str());
  SetDlgItemText(kEdComposer, m_fields.composer.c_str());
  SetDlgItemText(kEdArranger, m_fields.arranger.c_str());
  m_unfold.SubclassDlgItem(kEdUnfold, this);
  m_unfold.LoadBitmap(7027);
  m_fold.SubclassDlgItem(IDCANCEL, this);
  m_fold.LoadBitmap(7026);
  if (CWnd* name = GetDlgItem(kEdName)) name->SetFocus();
  return FALSE;
}

void CTrackNameAttrib::LayOut() {
  if (!m_expanded) {
    const int h = m_height, w = m_width;
    for (const Place& p : m_places) {
      CWnd* c = GetDlgItem(p.id);
      if (p.id == kEdName) PutControl(c, RECT{0, 0, std::max(0, w - h), h}, true);
      else if (p.id == kEdUnfold) PutControl(c, RECT{w - h, 0, w, h}, true);
      else if (c) c->ShowWindow(SW_HIDE);
    }
    m_unfold.LoadBitmap(7027);
    return;
  }
  for (const Place& p : m_places) PutControl(GetDlgItem(p.id), p.rect, true);
  m_unfold.LoadBitmap(7264);
}

void CTrackNameAttrib::Expanding(bool done) {
  if (!done) {
    // Folding: a target row's name field shows its label again.
    if (m_kind == CTPropState::kRowTarget) {
      // The name field serves two texts on a target row. The album title is saved before the label
      // replaces it, so by the time TakeResult runs the field holds the label again.
      m_fields.albumTitle = DlgText(this, kEdName);
      SetDlgItemText(kEdName, m_fields.label.c_str());
    }
    return;
  }
  if (m_kind == CTPropState::kRowTarget) {
    // The label is kept aside; the name field shows the album title.
    m_fields.label = DlgText(this, kEdName);
    SetDlgItemText(kEdName, m_fields.albumTitle.c_str());
  }
  if (CWnd* name = GetDlgItem(kEdName)) {
    ::SetWindowLongPtr(name->GetSafeHwnd(), GWL_EXSTYLE,
                       ::GetWindowLongPtr(name->GetSafeHwnd(), GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
    name->SetFocus();
  }
}

bool CTrackNameAttrib::TakeResult() {
  m_nameText = DlgText(this, kEdName);
  m_fields.performer = DlgText(this, kEdPerformer);
  m_fields.songwriter = DlgText(this, kEdSongwriter);
  m_fields.composer = DlgText(this, kEdComposer);
  m_fields.arranger = DlgText(this, kEdArranger);
  // m_nameText takes the field's text in any case, but the label of a target row follows only if
  // unfolding was started at least once.
  if (m_kind == CTPropState::kRowTarget && m_used) m_fields.label = m_nameText;
  // Names are never refused, so a commit of this editor always goes on to close it.
  return true;
}

BOOL CTrackNameAttrib::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp), code = HIWORD(wp);
  const bool folding = m_timer == kTimerFold || m_timer == kTimerCommit;
  if (code == EN_KILLFOCUS) {
    CheckFocusSoon();
    return TRUE;
  }
  switch (id) {
    case kCmdConfirm:
      if (!folding) {
        m_changed = true;
        Fold();
      }
      return TRUE;
    case kCmdFold:
      // Clearing the flag makes the commit skip TakeResult, whereas kCmdConfirm sets it so that
      // the fields are read.
      m_changed = false;
      Fold();
      return TRUE;
    case kEdUnfold:
      if (m_expanded) {
        m_changed = true;
        Fold();
      } else {
        Unfold();
      }
      return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    case IDOK: OnOK(); return TRUE;
    default: break;
  }
  return CDialog::OnCommand(wp, lp);
}

void CTrackNameAttrib::OnOK() {
  if (m_expanded) Fold();
  else CloseNow();
}

void CTrackNameAttrib::OnCancel() {
  if (m_expanded) Fold();
  else CloseNow();
}

BOOL CTrackNameAttrib::PreTranslateMessage(MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN || !IsOwnWindow(msg->hwnd)) return CDialog::PreTranslateMessage(msg);
  const bool folding = m_timer == kTimerFold || m_timer == kTimerCommit;
  switch (msg->wParam) {
    case VK_RETURN:
      m_keyboard = true;
      if (!folding) {
        m_changed = true;
        Fold();
      }
      return TRUE;
    case VK_ESCAPE:
      m_keyboard = true;
      if (!folding) {
        // Escape folds even a line that is already folded, so the editor closes through the commit
        // timer, not through CloseNow.
        m_changed = false;
        Fold();
      }
      return TRUE;
    case VK_DOWN:
      if (!m_expanded && !folding) Unfold();
      return TRUE;
    default: return CDialog::PreTranslateMessage(msg);
  }
}

}  // namespace compilation

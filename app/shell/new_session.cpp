/*
 * Fills the project type list from ViewTypeTable, one row per entry in table order, so a row
 * number is also an index into that table. m_type comes in as the preset, and OnOK replaces it
 * with the choice. Selection changes reach OnNotify and go on to OnItemChanged, which refreshes
 * the description and the OK button; a double click takes the same path and then closes the
 * dialog.
 */
#include "shell/new_session.h"

#include "shell/project_types.h"

CNewSession::CNewSession(CWnd* parent) : CDialog(kTemplate, parent) {}

void CNewSession::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, kTypeList, m_list);
  DDX_Check(dx, kStartUp, m_startUp);
  DDX_Check(dx, kLoadSave, m_loadSave);
  DDX_Text(dx, kDescription, m_description);
}

BOOL CNewSession::OnInitDialog() {
  CDialog::OnInitDialog();
  // The chooser opens over the middle of the main window.
  CWinApp* app = AfxGetApp();
  CWnd* main = app ? app->m_pMainWnd : nullptr;
  if (main && main->m_hWnd && main->IsWindowVisible()) {
    RECT around{}, self{};
    main->GetWindowRect(&around);
    GetWindowRect(&self);
    const int w = self.right - self.left, h = self.bottom - self.top;
    SetWindowPos(m_hWnd, nullptr, (around.left + around.right) / 2 - w / 2, (around.top + around.bottom) / 2 - h / 2, 0,
                 0, SWP_NOSIZE | SWP_NOZORDER);
  }
  // One 80 x 32 picture per type index, in type-index order.
  CBitmap bitmap;
  if (bitmap.LoadBitmap(kTypeBitmap) && m_images.Create(80, 32, ILC_COLOR32 | ILC_MASK, 0, 9)) {
    m_images.Add(&bitmap, static_cast<COLORREF>(0xFF00FF));
    m_list.SetImageList(m_images.m_hImageList, 1);
  }
  m_list.InsertColumn(0, "", LVCFMT_LEFT, 330);
  // Row 0 is the fallback when no table entry carries the preset type index.
  int remembered = 0;
  const int n = CountProjectTypes();
  for (int i = 0; i < n; ++i) {
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = i;
    std::string name = qelui::RcString(static_cast<UINT>(ViewTypeTable[i].nCode));
    item.pszText = const_cast<LPSTR>(name.c_str());
    item.iImage = ViewTypeTable[i].nTypeIndex;
    m_list.InsertItem(&item);
    if (ViewTypeTable[i].nTypeIndex == m_type) remembered = i;
  }
  if (n > 0) {
    m_list.SetItemState(remembered, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_list.EnsureVisible(remembered, FALSE);
  }
  OnItemChanged();
  return TRUE;
}

int CNewSession::SelectedRow() const { return m_list.GetNextItem(-1, LVNI_SELECTED); }

// Reading the controls first keeps the check boxes as the user left them; without it the closing
// UpdateData(FALSE) would put back their old values.
void CNewSession::OnItemChanged() {
  UpdateData(TRUE);
  int row = SelectedRow();
  if (row < 0) {
    m_description.Empty();
  } else {
    // A type's description has the string id of its name plus 20.
    m_description = qelui::RcString(static_cast<UINT>(ViewTypeTable[row].nCode + 20)).c_str();
  }
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(row >= 0);
  UpdateData(FALSE);
}

void CNewSession::OnDblClk() {
  // With no row selected there is nothing to accept, so the dialog stays open.
  if (SelectedRow() < 0) return;
  OnItemChanged();
  OnOK();
}

BOOL CNewSession::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kTypeList) {
    if (hdr->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
      OnItemChanged();
      return TRUE;
    }
    if (hdr->code == static_cast<UINT>(NM_DBLCLK)) {
      OnDblClk();
      return TRUE;
    }
  }
  return CDialog::OnNotify(wp, lp, result);
}

void CNewSession::OnOK() {
  m_type = GetTypeIndexOfRow(SelectedRow());
  CDialog::OnOK();
}

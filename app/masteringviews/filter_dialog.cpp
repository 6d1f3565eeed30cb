/*
 * Runs a dialog that edits file filter rules on five property pages and loads, saves or hands over
 * filter files. It holds either one rule in m_working, while m_rules is empty, or a list in which
 * row i of m_list belongs to m_rules[i]. ReadPages copies the controls into a rule and ShowRule
 * copies a rule back, while a timer rebuilds the summary lines from the controls. m_unchanged
 * tracks unsaved edits, m_filling marks writes made by the code, and m_shownRow names the row the
 * pages stand for. The controls of all pages must exist before any of this works, which
 * OnInitDialog sees to.
 */
#include "masteringviews/filter_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utilities.h"
#include "jobs/bitmap_button_ex.h"
#include "masteringviews/filter_rules.h"
#include "shell/folder_dialog.h"
#include "shell/mivo_app.h"
#include "shell/options.h"
#include "ui/filedlg.h"
#include "ui/desktop.h"

namespace {

// Controls of the dialog.
constexpr int kHistory = 6879, kBrowse = 6862, kSheetPlace = 6920, kList = 6858;
constexpr int kOpen = 6859, kSaveAs = 6860, kSave = 6863, kNew = 6864, kApply = 6865, kAddInList = 6866;
constexpr int kAdd = 6618, kDelete = 6617, kPicture = 6922, kPictureText = 6923, kListLabel = 6921;
constexpr int kFolderEdit = 6915, kCollect = 6916, kNoFolder = 6917;
constexpr int kSummaries[5] = {6910, 6911, 6912, 6913, 6914};
// Page controls.
constexpr int kNamePattern = 6898, kNameSense = 6903;
constexpr int kDateRule = 6886, kDateKind = 6887, kDateSense = 6904;
// The numbers 7515 and 7516 also serve as text ids in CBotPage2; control ids and text ids are
// separate ranges, so they do not clash.
constexpr int kDate1 = 6633, kTime1 = 6635, kDate2 = 6634, kTime2 = 6636, kDays = 7515, kDaysSpin = 7516;
constexpr int kDateAnd = 6895, kDaysText = 6896;
constexpr int kAttrSense = 6905;
constexpr int kSizeRule = 6894, kSize1 = 6888, kSize2 = 6889, kSizeSense = 6906;
constexpr int kSizeAnd = 6902, kSizeUnit1 = 6908, kSizeUnit2 = 6909;
constexpr int kText = 6900, kTextCase = 6899, kTextWide = 6901, kTextSense = 6907;

// Pairs each check box with its bit in attributeMask. ClearPages, ReadPages and ShowRule all walk
// this table, so a new box needs just one entry here. Boxes 6639 and 6640 together give 0x2 | 0x1
// = 0x3.
const struct {
  int id;
  DWORD bit;
} kAttributeBoxes[] = {{6637, 0x20}, {6639, 0x2}, {6640, 0x1}, {6638, 0x4}, {6641, 0x800}};

CString Text(UINT id) { return CString(qelui::RcString(id).c_str()); }

void Show(CWnd* dlg, int id, BOOL on) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->ShowWindow(on ? SW_SHOW : SW_HIDE);
}
void EnableItem(CWnd* dlg, int id, BOOL on) {
  if (CWnd* w = dlg->GetDlgItem(id)) w->EnableWindow(on);
}
void Check(CWnd* dlg, int id, BOOL on) { dlg->CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
BOOL Checked(const CWnd* dlg, int id) { return dlg->IsDlgButtonChecked(id) == BST_CHECKED; }
CString ItemText(const CWnd* dlg, int id) {
  CString s;
  dlg->GetDlgItemText(id, s);
  return s;
}

// Converts the screen rectangle into the parent's client coordinates, which MoveWindow expects for
// a child. A missing window gives an all-zero rectangle.
RECT ChildRect(CWnd* child) {
  RECT r{};
  if (!child || !child->m_hWnd) return r;
  child->GetWindowRect(&r);
  if (CWnd* parent = child->GetParent()) parent->ScreenToClient(&r);
  return r;
}

// A local date (from a date control) and time of day (from a time control)
// as seconds since 1970, the daylight-saving choice left to the library.
LONGLONG LocalTimeOf(CWnd* page, int dateId, int timeId) {
  SYSTEMTIME d{}, t{};
  if (auto* c = static_cast<CDateTimeCtrl*>(page->GetDlgItem(dateId))) c->GetTime(&d);
  if (auto* c = static_cast<CDateTimeCtrl*>(page->GetDlgItem(timeId))) c->GetTime(&t);
  struct tm local {};
  local.tm_year = d.wYear - 1900;
  local.tm_mon = d.wMonth - 1;
  local.tm_mday = d.wDay;
  local.tm_hour = t.wHour;
  local.tm_min = t.wMinute;
  local.tm_sec = t.wSecond;
  local.tm_isdst = -1;
  const time_t v = mktime(&local);
  // A time mktime cannot represent is stored as 0, which ShowLocalTime treats as no date.
  return v == static_cast<time_t>(-1) ? 0 : static_cast<LONGLONG>(v);
}

void ShowLocalTime(CWnd* page, int dateId, int timeId, LONGLONG value) {
  time_t v = static_cast<time_t>(value);
  // 0 stands for no date, so the controls then offer the current moment instead of 1970.
  if (v == 0) v = time(nullptr);
  struct tm local {};
  if (localtime_r(&v, &local) == nullptr) return;
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(local.tm_year + 1900);
  s.wMonth = static_cast<WORD>(local.tm_mon + 1);
  s.wDay = static_cast<WORD>(local.tm_mday);
  s.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  s.wHour = static_cast<WORD>(local.tm_hour);
  s.wMinute = static_cast<WORD>(local.tm_min);
  s.wSecond = static_cast<WORD>(local.tm_sec);
  // Both controls get the full date and time; LocalTimeOf later takes the date part from the first
  // and the time part from the second.
  if (auto* c = static_cast<CDateTimeCtrl*>(page->GetDlgItem(dateId))) c->SetTime(&s);
  if (auto* c = static_cast<CDateTimeCtrl*>(page->GetDlgItem(timeId))) c->SetTime(&s);
}

// An empty text or one without leading digits gives 0.
DWORD Number(const CWnd* page, int id) {
  return static_cast<DWORD>(std::strtoul(ItemText(page, id).GetString(), nullptr, 10));
}

// Files and folders both count. stat follows symbolic links, so a link whose target is gone does
// not exist here.
bool PathExists(const CString& path) {
  struct stat st {};
  return !path.IsEmpty() && ::stat(path.GetString(), &st) == 0;
}

}  // namespace

// One object for the whole program, created at the first call. OnApply leaves the path of a filter
// file in it, and the reference lets callers read and reset it.
SPendingFilterDrop& PendingFilterDrop() {
  static SPendingFilterDrop drop;
  return drop;
}

// Reads the version, the rule count, the list mode and the temporary flag, then name, source path
// and rule for each entry. Everything goes into a local object first, so out stays untouched when
// the function returns FALSE.
BOOL ReadFilterFile(const CString& path, SFilterFile& out) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return FALSE;
  SFilterFile read;
  bool ok = false;
  try {
    // The archive lives inside the try block, so it is gone before file.Close() on the error path
    // too. A file that ends early makes it throw, which ends in ok = false.
    CArchive ar(&file, CArchive::load, 512);
    DWORD version = 0, count = 0;
    ar >> version;
    // The version is checked before anything else is read, because the layout of what follows
    // depends on it.
    if (version == kFilterFileVersion) {
      ar >> count >> read.listMode >> read.temporary;
      for (DWORD i = 0; i < count; ++i) {
        SFilterFileRule rule;
        ar >> rule.name >> rule.sourcePath;
        SerializeFilterRule(ar, rule.rule);
        read.rules.push_back(rule);
      }
      // A file without rules is refused. OpenFile relies on this when it uses rules[0].
      ok = count > 0;
    }
    ar.Close();
  } catch (CException* e) {
    e->Delete();
    ok = false;
  }
  file.Close();
  if (!ok) return FALSE;
  out = std::move(read);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Pages

BOOL CBotPage::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  // A page is a dialog of its own, so OK and Cancel commands are dropped here and cannot close it
  // inside the sheet.
  if (id == IDOK || id == IDCANCEL) return TRUE;
  // These three codes cover edits, check boxes and combo boxes, so a page needs no code of its own
  // to report a change to the dialog.
  if (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE) m_owner->PageChanged();
  return CPropertyPage::OnCommand(wp, lp);
}

BOOL CBotPage::PreTranslateMessage(MSG* msg) {
  if (msg && msg->message == WM_KEYDOWN) {
    // Enter and Esc have separate flags, so a page can hold back one and let the other through.
    if (msg->wParam == VK_ESCAPE && m_swallowEscape) return TRUE;
    if (msg->wParam == VK_RETURN && m_swallowEnter) return TRUE;
  }
  return CPropertyPage::PreTranslateMessage(msg);
}

// The order of the texts matters: ReadPages stores the selected position as the rule's value, so
// moving an id would change the meaning of saved filters.
void CBotPage::FillCombo(int id, std::initializer_list<UINT> texts) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(id));
  if (!combo) return;
  combo->ResetContent();
  for (UINT t : texts) combo->AddString(Text(t));
  combo->SetCurSel(0);
}

int CBotPage::ComboIndex(int id) const {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(id));
  const int sel = combo ? combo->GetCurSel() : 0;
  // No selection is reported as a negative index; it counts as the first entry, as does a missing
  // combo box.
  return sel < 0 ? 0 : sel;
}

void CBotPage::SetComboIndex(int id, int index) {
  if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id))) combo->SetCurSel(index);
}

BOOL CBotPage0::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  FillCombo(kNameSense, {7503, 7504});
  return TRUE;
}

BOOL CBotPage1::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The positions 0 to 5 are the values of dateTest: 0 is no test, 3 uses two dates and 5 a number
  // of days.
  FillCombo(kDateRule, {7510, 7511, 7512, 7513, 7514, 7604});
  FillCombo(kDateKind, {7507, 7508, 7509});
  FillCombo(kDateSense, {7505, 7506});
  // Three digits are enough for the highest value, 365; ClampDays deals with entries such as 999.
  SendDlgItemMessage(kDays, EM_LIMITTEXT, 3);
  if (!m_days.m_hWnd) m_days.SubclassDlgItem(kDaysSpin, this);
  m_days.SetRange32(0, 365);
  m_days.SetPos32(1);
  SetDlgItemText(kDays, "1");
  ShowForRule(0);
  return TRUE;
}

// Shows just the controls the rule uses: 2 shows the first date and time, 3 both pairs, 5 the day
// count, and 0 none of them.
void CBotPage1::ShowForRule(int rule) {
  const BOOL first = rule >= 1 && rule <= 4, both = rule == 3, days = rule == 5;
  for (int id : {kDate1, kTime1}) Show(this, id, first);
  for (int id : {kDate2, kTime2, kDateAnd}) Show(this, id, both);
  for (int id : {kDays, kDaysSpin, kDaysText}) Show(this, id, days);
}

BOOL CBotPage1::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == kDateRule && code == CBN_SELCHANGE) ShowForRule(ComboIndex(kDateRule));
  if (id == kDays && code == EN_CHANGE && !m_setting) {
    const CString typed = ItemText(this, kDays);
    const CString clamped = filterrules::ClampDays(typed);
    if (clamped != typed) {
      // SetDlgItemText sends EN_CHANGE straight back into this method; m_setting keeps that inner
      // call from clamping again.
      m_setting = TRUE;
      SetDlgItemText(kDays, clamped);
      m_setting = FALSE;
    }
  }
  return CBotPage::OnCommand(wp, lp);
}

BOOL CBotPage1::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  if (hdr && static_cast<int>(hdr->idFrom) == kDaysSpin && static_cast<int>(hdr->code) == UDN_DELTAPOS) {
    // The edit shows where the step ends, held to 0..365.
    const auto* step = reinterpret_cast<NMUPDOWN*>(lp);
    // The notification comes before the control moves, so the coming value has to be computed: 364
    // + 1 gives 365, and one more step stays at 365.
    const int next = std::clamp(step->iPos + step->iDelta, 0, 365);
    CString text;
    text.Format("%d", next);
    SetDlgItemText(kDays, text);
    m_owner->PageChanged();
  }
  return CBotPage::OnNotify(wp, lp, result);
}

BOOL CBotPage2::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  FillCombo(kAttrSense, {7515, 7516});
  return TRUE;
}

BOOL CBotPage3::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  FillCombo(kSizeRule, {7519, 7520, 7521, 7522, 7523});
  FillCombo(kSizeSense, {7517, 7518});
  ShowForRule(0);
  return TRUE;
}

// Works like the date page: rules 1 to 4 need the first size, rule 3 also the second, and 0 hides
// both.
void CBotPage3::ShowForRule(int rule) {
  const BOOL first = rule >= 1 && rule <= 4, both = rule == 3;
  for (int id : {kSize1, kSizeUnit1}) Show(this, id, first);
  for (int id : {kSize2, kSizeUnit2, kSizeAnd}) Show(this, id, both);
}

BOOL CBotPage3::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kSizeRule && HIWORD(wp) == CBN_SELCHANGE) ShowForRule(ComboIndex(kSizeRule));
  return CBotPage::OnCommand(wp, lp);
}

BOOL CBotPage4::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  FillCombo(kTextSense, {7524, 7525});
  return TRUE;
}

CFilterSheet::CFilterSheet(CFSFilter* owner)
    : CPropertySheet(static_cast<UINT>(128), owner, 0),
      m_page0(owner),
      m_page1(owner),
      m_page2(owner),
      m_page3(owner),
      m_page4(owner) {
  // The order of these calls fixes the page numbers 0 to 4 that SetActivePage uses. The pages are
  // members of the sheet, so the pointers stay valid as long as it does.
  AddPage(&m_page0);
  AddPage(&m_page1);
  AddPage(&m_page2);
  AddPage(&m_page3);
  AddPage(&m_page4);
}

// ---------------------------------------------------------------------------
// Dialog

CFSFilter::CFSFilter(CWnd* parent) : CDialog(IDD, parent), m_sheet(this) {
  // 2 marks a rule the pages have not filled yet; ReadPages replaces it with 1 or 0.
  m_working.word = 2;
  m_defaultPath = qelui::HomeFolder().c_str();
}

CFSFilter::~CFSFilter() = default;

// Options set on the dialog come before those of the application. The result can be null, so
// callers test it.
COptions* CFSFilter::Options() const {
  if (m_options) return m_options;
  CMivoApp* app = MivoApp();
  return app ? app->GetOptions() : nullptr;
}

void CFSFilter::Message(UINT id, UINT type) { AfxMessageBox(id, type); }

void CFSFilter::SetTitleFor(const CString& name) {
  CString title;
  title.Format(5068, static_cast<LPCTSTR>(name));
  SetWindowText(title);
}

CString CFSFilter::PathText() const {
  CString text;
  if (m_history.m_hWnd) m_history.GetWindowText(text);
  return text;
}

int CFSFilter::SelectedRow() const {
  HTREEITEM item = m_list.m_hWnd ? m_list.GetSelectedItem() : nullptr;
  // A current item without the selected state counts as no selection. Code that selects a row
  // therefore calls SelectItem and also sets TVIS_SELECTED.
  if (!item || !(m_list.GetItemState(item, TVIS_SELECTED) & TVIS_SELECTED)) return -1;
  return m_list.GetItemIndex(item);
}

BOOL CFSFilter::OnInitDialog() {
  CDialog::OnInitDialog();
  m_working = FltAtt{};
  m_working.word = 2;
  RECT window{};
  GetWindowRect(&window);
  // Taken before SetListMode shortens the window, since this is the height list mode returns to.
  m_fullHeight = window.bottom - window.top;
  // Ticks that arrive before the sheet has a window do nothing, because UpdateSummaries returns
  // early.
  SetTimer(kSummaryTimer, kSummaryMs);
  if (!m_history.m_hWnd) m_history.SubclassDlgItem(kHistory, this);
  m_history.SetAutoPersistent("FltHistory");
  m_history.SetWindowText(m_defaultPath);
  m_pathText = m_defaultPath;
  SetDlgItemText(kFolderEdit, "");
  // The boxes are set after the text: OnCommand answers a change of the folder edit by checking
  // kCollect unless m_filling is set.
  Check(this, kNoFolder, TRUE);
  Check(this, kCollect, FALSE);
  if (!m_list.m_hWnd) m_list.SubclassDlgItem(kList, this);
  RECT listRect{};
  m_list.GetClientRect(&listRect);
  // Each column gets half the width left after 16 pixels, but at least 20: a list 416 wide gives
  // 200 each.
  const int column = std::max<int>(20, (listRect.right - listRect.left - 16) / 2);
  m_list.InsertColumn(0, Text(5013), LVCFMT_LEFT, column);
  m_list.InsertColumn(1, Text(5011), LVCFMT_LEFT, column);
  m_addButton.Attach(this, kAdd, 6754, 0);
  m_deleteButton.Attach(this, kDelete, 6755, 0);
  m_browseButton.Attach(this, kBrowse, 6756, 0);
  // The placeholder control marks where the sheet goes. The sheet takes its top left corner and
  // keeps its own size.
  const RECT place = ChildRect(GetDlgItem(kSheetPlace));
  Show(this, kSheetPlace, FALSE);
  m_sheet.Create(this, WS_CHILD | WS_VISIBLE | WS_TABSTOP, WS_EX_CONTROLPARENT);
  const RECT s = ChildRect(&m_sheet);
  m_sheet.MoveWindow(place.left, place.top, s.right - s.left, s.bottom - s.top);
  // A page's controls exist only once it has been activated, and ClearPages and ReadPages reach
  // into all five. Counting down leaves page 0 in front.
  for (int page = 4; page >= 0; --page) m_sheet.SetActivePage(page);
  EnableItem(this, kDelete, FALSE);
  ClearPages();
  // The simple form ends above the rule list.
  const RECT addRect = ChildRect(GetDlgItem(kAdd));
  RECT client{};
  GetClientRect(&client);
  m_shortHeight = m_fullHeight - ((client.bottom - client.top) - (addRect.top - 6));
  SetListMode(FALSE);
  SetTitleFor(Text(5066));
  UpdateSummaries();
  // Set last, so the filling above does not count as an edit.
  m_unchanged = TRUE;
  return TRUE;
}

// Switches the look and the height only, keeping position and width; the rules stay as they are.
// The mode is also written into the filter file.
void CFSFilter::SetListMode(BOOL list) {
  m_listMode = list;
  for (int id : {kList, kAdd, kDelete, kListLabel}) Show(this, id, list);
  RECT window{};
  GetWindowRect(&window);
  const int height = list ? m_fullHeight : m_shortHeight;
  if (height > 0) MoveWindow(window.left, window.top, window.right - window.left, height);
}

// Puts all criteria back to their neutral state but leaves the path, the list and m_rules alone.
void CFSFilter::ClearPages() {
  m_filling = TRUE;
  for (int id : kSummaries) SetDlgItemText(id, Text(filterrules::kNoCriterion));
  CFilterSheet& s = m_sheet;
  s.m_page0.SetDlgItemText(kNamePattern, "");
  s.m_page0.SetComboIndex(kNameSense, 0);
  for (int id : {kDateRule, kDateKind, kDateSense}) s.m_page1.SetComboIndex(id, 0);
  s.m_page1.ShowForRule(0);
  s.m_page1.SetDlgItemText(kDays, "1");
  s.m_page2.SetComboIndex(kAttrSense, 0);
  for (const auto& a : kAttributeBoxes) Check(&s.m_page2, a.id, FALSE);
  for (int id : {kSizeRule, kSizeSense}) s.m_page3.SetComboIndex(id, 0);
  s.m_page3.ShowForRule(0);
  s.m_page3.SetDlgItemText(kSize1, "");
  s.m_page3.SetDlgItemText(kSize2, "");
  Check(&s.m_page4, kTextCase, FALSE);
  Check(&s.m_page4, kTextWide, FALSE);
  s.m_page4.SetComboIndex(kTextSense, 0);
  s.m_page4.SetDlgItemText(kText, "");
  SetDlgItemText(kFolderEdit, "");
  Check(this, kNoFolder, TRUE);
  Check(this, kCollect, FALSE);
  m_filling = FALSE;
  // Clearing also resets the edit mark, so a caller that still has unsaved changes must set
  // m_unchanged again afterwards, as OnListClick and OnDeleteRule do.
  m_unchanged = TRUE;
}

// Copies the controls of all pages and the folder choice into the rule. The source path is not
// part of it; it lives in the history box or in column 1 of the list.
void CFSFilter::ReadPages(FltAtt& rule) {
  CFilterSheet& s = m_sheet;
  rule.namePattern = ItemText(&s.m_page0, kNamePattern);
  rule.nameInvert = static_cast<DWORD>(s.m_page0.ComboIndex(kNameSense));
  rule.dateTest = static_cast<DWORD>(s.m_page1.ComboIndex(kDateRule));
  rule.timeSelector = static_cast<DWORD>(s.m_page1.ComboIndex(kDateKind));
  rule.dateReverse = static_cast<DWORD>(s.m_page1.ComboIndex(kDateSense));
  // Cleared first, so values left in hidden date controls do not get into the rule.
  rule.firstDate = rule.secondDate = 0;
  // With test 5, firstDate holds a number of days instead of seconds: an entry of "7" is stored as
  // 7.
  if (rule.dateTest == 5) {
    rule.firstDate = static_cast<LONGLONG>(
        static_cast<LONG>(std::strtol(ItemText(&s.m_page1, kDays).GetString(), nullptr, 10)));
  } else if (rule.dateTest != 0) {
    rule.firstDate = LocalTimeOf(&s.m_page1, kDate1, kTime1);
    if (rule.dateTest == 3) rule.secondDate = LocalTimeOf(&s.m_page1, kDate2, kTime2);
  }
  rule.attributeSense = static_cast<DWORD>(s.m_page2.ComboIndex(kAttrSense));
  rule.attributeMask = 0;
  for (const auto& a : kAttributeBoxes)
    if (Checked(&s.m_page2, a.id)) rule.attributeMask |= a.bit;
  rule.sizeTest = static_cast<DWORD>(s.m_page3.ComboIndex(kSizeRule));
  rule.sizeReverse = static_cast<DWORD>(s.m_page3.ComboIndex(kSizeSense));
  rule.firstSize = rule.secondSize = 0;
  if (rule.sizeTest != 0) {
    rule.firstSize = Number(&s.m_page3, kSize1);
    // The second size counts for test 3 alone; otherwise it stays 0, whatever the hidden edit
    // contains.
    if (rule.sizeTest == 3) rule.secondSize = Number(&s.m_page3, kSize2);
  }
  // Has to follow the reading of both sizes, since it works on the finished values.
  filterrules::TidySizes(rule);
  rule.contentOptional = static_cast<DWORD>(s.m_page4.ComboIndex(kTextSense));
  rule.contentCase = Checked(&s.m_page4, kTextCase) ? 1 : 0;
  rule.wideText = Checked(&s.m_page4, kTextWide) ? 1 : 0;
  rule.content = ItemText(&s.m_page4, kText);
  rule.word = Checked(this, kCollect) ? 1 : 0;
  // The folder name is kept only while kCollect is checked, so a name left in the edit is not
  // saved otherwise.
  rule.text = rule.word == 1 ? ItemText(this, kFolderEdit) : CString();
}

// The reverse of ReadPages. A row of 0 or more takes the path from that list row; -1 stands for
// the single rule and shows m_pathText, which must be set beforehand.
void CFSFilter::ShowRule(const FltAtt& rule, int row) {
  m_filling = TRUE;
  CFilterSheet& s = m_sheet;
  s.m_page0.SetDlgItemText(kNamePattern, rule.namePattern);
  s.m_page0.SetComboIndex(kNameSense, rule.nameInvert ? 1 : 0);
  // The values can come from a file, so they are limited to the last entry of the combo box: a
  // dateTest of 9 selects entry 5.
  s.m_page1.SetComboIndex(kDateRule, static_cast<int>(std::min<DWORD>(rule.dateTest, 5)));
  s.m_page1.SetComboIndex(kDateKind, static_cast<int>(std::min<DWORD>(rule.timeSelector, 2)));
  s.m_page1.SetComboIndex(kDateSense, rule.dateReverse ? 1 : 0);
  if (rule.dateTest == 5) {
    CString days;
    days.Format("%d", static_cast<int>(rule.firstDate));
    s.m_page1.SetDlgItemText(kDays, days);
    s.m_page1.m_days.SetPos32(static_cast<int>(rule.firstDate));
  } else {
    ShowLocalTime(&s.m_page1, kDate1, kTime1, rule.firstDate);
    ShowLocalTime(&s.m_page1, kDate2, kTime2, rule.secondDate);
  }
  s.m_page1.ShowForRule(static_cast<int>(rule.dateTest));
  for (const auto& a : kAttributeBoxes) Check(&s.m_page2, a.id, (rule.attributeMask & a.bit) != 0);
  s.m_page2.SetComboIndex(kAttrSense, rule.attributeSense ? 1 : 0);
  s.m_page3.SetComboIndex(kSizeRule, static_cast<int>(std::min<DWORD>(rule.sizeTest, 4)));
  s.m_page3.SetComboIndex(kSizeSense, rule.sizeReverse ? 1 : 0);
  CString size;
  size.Format("%lu", static_cast<unsigned long>(rule.firstSize));
  // Sizes the test does not use are shown as blank edits instead of "0".
  s.m_page3.SetDlgItemText(kSize1, rule.sizeTest ? size : CString());
  size.Format("%lu", static_cast<unsigned long>(rule.secondSize));
  s.m_page3.SetDlgItemText(kSize2, rule.sizeTest == 3 ? size : CString());
  s.m_page3.ShowForRule(static_cast<int>(rule.sizeTest));
  s.m_page4.SetDlgItemText(kText, rule.content);
  Check(&s.m_page4, kTextCase, rule.contentCase != 0);
  Check(&s.m_page4, kTextWide, rule.wideText != 0);
  s.m_page4.SetComboIndex(kTextSense, rule.contentOptional ? 1 : 0);
  if (row >= 0) m_history.SetWindowText(m_list.GetItemText(m_list.GetItemFromIndex(row), 1));
  else m_history.SetWindowText(m_pathText);
  const BOOL collect = rule.word == 1;
  Check(this, kCollect, collect);
  Check(this, kNoFolder, !collect);
  SetDlgItemText(kFolderEdit, collect ? rule.text : CString());
  m_filling = FALSE;
  // Called directly so the summaries match the new rule at once and do not wait for the next tick.
  UpdateSummaries();
}

void CFSFilter::UpdateSummaries() {
  if (!m_sheet.m_hWnd) return;
  // A local rule is used, so the regular refresh does not write half-finished input into m_working
  // or m_rules.
  FltAtt rule;
  ReadPages(rule);
  CString texts[5];
  UINT id = filterrules::NameSummary(rule);
  if (id != filterrules::kNoCriterion) texts[0].Format(id, static_cast<LPCTSTR>(rule.namePattern));
  id = filterrules::DateSummary(rule);
  if (rule.dateTest == 5) {
    // With 0 days the text is used as it stands, without a number put in.
    if (rule.firstDate == 0) texts[1] = Text(id);
    else texts[1].Format(id, static_cast<int>(rule.firstDate));
  } else if (rule.dateTest == 3) {
    // Test 3 is the one case with two dates, so its format gets two arguments.
    texts[1].Format(id, static_cast<LPCTSTR>(filterrules::SummaryDate(rule.firstDate)),
                    static_cast<LPCTSTR>(filterrules::SummaryDate(rule.secondDate)));
  } else if (id != filterrules::kNoCriterion) {
    texts[1].Format(id, static_cast<LPCTSTR>(filterrules::SummaryDate(rule.firstDate)));
  }
  id = filterrules::AttributeSummary(rule);
  if (id != filterrules::kNoCriterion)
    texts[2].Format(id, static_cast<LPCTSTR>(filterrules::AttributeLetters(rule.attributeMask)));
  id = filterrules::SizeSummary(rule);
  if (id != filterrules::kNoCriterion)
    texts[3].Format(id, static_cast<unsigned>(rule.firstSize), static_cast<unsigned>(rule.secondSize));
  id = filterrules::TextSummary(rule);
  if (id != filterrules::kNoCriterion) texts[4].Format(id, static_cast<LPCTSTR>(rule.content));
  const CString none = Text(filterrules::kNoCriterion);
  bool nothing = true;
  for (int i = 0; i < 5; ++i) {
    if (texts[i].IsEmpty()) texts[i] = none;
    if (texts[i] != none) nothing = false;
    // A text is written only when it differs, so a tick without changes leaves the controls alone.
    if (ItemText(this, kSummaries[i]) != texts[i]) SetDlgItemText(kSummaries[i], texts[i]);
  }
  // Saving and adding to the list need at least one criterion; the summaries decide this, so the
  // buttons follow the pages with each refresh.
  for (int b : {kSave, kSaveAs, kAddInList}) EnableItem(this, b, !nothing);
  Show(this, kPicture, !nothing);
  Show(this, kPictureText, !nothing);
}

void CFSFilter::OnTimer(UINT_PTR id) {
  if (id == kSummaryTimer) {
    UpdateSummaries();
    return;
  }
  CDialog::OnTimer(id);
}

// Besides checking, it shows a message and puts the focus on the path, so callers just return on
// FALSE.
BOOL CFSFilter::ValidatePath() {
  const CString path = PathText();
  if (!PathExists(path)) {
    Message(5009, MB_ICONINFORMATION);
    m_history.SetFocus();
    return FALSE;
  }
  return TRUE;
}

BOOL CFSFilter::ValidateFolderName() {
  // The text is checked whichever of the two folder boxes is set.
  const CString name = ItemText(this, kFolderEdit);
  if (!filterrules::IsValidFolderName(name)) {
    Message(5015, MB_ICONINFORMATION);
    if (CWnd* w = GetDlgItem(kFolderEdit)) w->SetFocus();
    return FALSE;
  }
  return TRUE;
}

// Without a list the pages belong to m_working, otherwise to the selected row; with a list but no
// selection nothing is read.
void CFSFilter::ReadPagesIntoCurrent() {
  if (m_rules.empty()) {
    ReadPages(m_working);
    return;
  }
  const int row = SelectedRow();
  if (row >= 0 && row < RuleCount()) ReadPages(m_rules[static_cast<size_t>(row)]);
}

// Stores the pages under the row they were filled from, not the one selected now. A m_shownRow of
// -1 means they stand for no row, and nothing is stored.
void CFSFilter::CommitShownRow() {
  if (!m_unchanged && m_shownRow >= 0 && m_shownRow < RuleCount()) ReadPages(m_rules[static_cast<size_t>(m_shownRow)]);
}

// Writes the single rule or the whole list. In the list case the rules come from m_rules and not
// from the pages, so pending page edits must be copied there first, as OnSave does.
BOOL CFSFilter::WriteFile(const CString& path, DWORD temporary) {
  std::vector<SFilterFileRule> rules;
  if (m_rules.empty()) {
    ReadPages(m_working);
    SFilterFileRule r;
    // The single rule has no list row to take a name from, so it gets the numbered default name
    // with 1.
    r.name.Format(5067, 1);
    r.sourcePath = PathText();
    r.rule = m_working;
    m_history.AddNewItemToHistory(r.sourcePath);
    rules.push_back(r);
  } else {
    for (int row = 0; row < RuleCount(); ++row) {
      HTREEITEM item = m_list.GetItemFromIndex(row);
      SFilterFileRule r;
      r.name = m_list.GetItemText(item, 0);
      r.sourcePath = m_list.GetItemText(item, 1);
      r.rule = m_rules[static_cast<size_t>(row)];
      m_history.AddNewItemToHistory(r.sourcePath);
      rules.push_back(r);
    }
  }
  // A failed write leaves m_unchanged and the saved history as they were, so the edits still count
  // as unsaved.
  if (!WriteFilterFile(path, rules, m_listMode ? 1 : 0, temporary)) return FALSE;
  m_history.SaveContents();
  m_temporary = temporary;
  m_unchanged = TRUE;
  return TRUE;
}

CString CFSFilter::WriteTemporaryFile() {
  CString folder;
  if (COptions* o = Options()) o->GetTempFolder(folder);
  CString made;
  if (!CdxGetTempFileName(folder, made) || made.IsEmpty()) return CString();
  // The name the system made exclusively, with the filter extension; the
  // empty placeholder goes.
  const int dot = made.ReverseFind('.');
  const int slash = made.ReverseFind('/');
  // The last dot counts only when it follows the last slash: "/t/ab.tmp" becomes "/t/ab.bot", and
  // "/a.b/x" becomes "/a.b/x.bot".
  const CString path = (dot > slash ? made.Left(dot + 1) : made + ".") + "bot";
  const BOOL written = WriteFile(path, 1);
  if (path != made) ::unlink(made.GetString());
  return written ? path : CString();
}

// FALSE means the user chose Cancel and the caller has to stop. With nothing to save there is no
// question.
BOOL CFSFilter::AskSave() {
  if (m_unchanged) return TRUE;
  CString question;
  question.Format(5008, static_cast<LPCTSTR>(m_fileName.IsEmpty() ? Text(5066) : m_fileName));
  const int answer = AfxMessageBox(question, MB_YESNOCANCEL | MB_ICONWARNING);
  if (answer == IDCANCEL) return FALSE;
  if (answer == IDYES) OnSave();
  return TRUE;
}

void CFSFilter::OnNew() {
  if (!AskSave()) return;
  m_list.DeleteAllItems();
  m_rules.clear();
  m_shownRow = -1;
  EnableItem(this, kDelete, FALSE);
  ClearPages();
  SetListMode(FALSE);
  m_working = FltAtt{};
  // Back to the state the constructor sets up, with the marker for a rule not yet read from the
  // pages.
  m_working.word = 2;
  m_fileName.Empty();
  m_pathText = m_defaultPath;
  m_history.SetWindowText(m_defaultPath);
  SetTitleFor(Text(5066));
  m_history.SetFocus();
  m_unchanged = TRUE;
}

BOOL CFSFilter::OpenFile(const CString& path) {
  SFilterFile file;
  // The file is read in full before anything is cleared, so an unreadable one leaves the dialog as
  // it was.
  if (!ReadFilterFile(path, file)) return FALSE;
  m_list.DeleteAllItems();
  m_rules.clear();
  m_shownRow = -1;
  SetWindowText(path);
  m_fileName = path;
  m_temporary = file.temporary;
  ClearPages();
  // The list appears for several rules or when the file was saved in list mode. A single rule
  // saved without it goes to m_working, and m_rules stays empty.
  if (file.rules.size() > 1 || file.listMode != 0) {
    for (const SFilterFileRule& r : file.rules) {
      HTREEITEM item = m_list.InsertItem(r.name);
      m_list.SetItemText(item, r.sourcePath, 1);
      // Each inserted row gets its rule in the same step, which keeps row numbers and m_rules
      // indexes equal.
      m_rules.push_back(r.rule);
    }
    HTREEITEM first = m_list.GetItemFromIndex(0);
    m_list.SelectItem(first);
    m_list.SetItemState(first, TVIS_SELECTED, TVIS_SELECTED);
    m_shownRow = 0;
    ShowRule(m_rules[0], 0);
    SetListMode(TRUE);
  } else {
    // Must come before ShowRule, which shows m_pathText when the row is -1.
    m_pathText = file.rules[0].sourcePath;
    m_working = file.rules[0].rule;
    ShowRule(m_working, -1);
  }
  EnableItem(this, kDelete, TRUE);
  m_unchanged = TRUE;
  return TRUE;
}

void CFSFilter::OnOpen() {
  if (!AskSave()) return;
  // The question was answered: New does not ask it a second time.
  m_unchanged = TRUE;
  const std::string filter = qelui::RcString(5001);
  CFileDialog dlg(TRUE, "bot", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(), this);
  CString work;
  if (COptions* o = Options()) o->GetWorkFolder(work);
  // The dialog keeps a bare pointer to the text, so work has to live until DoModal returns.
  if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
  if (dlg.DoModal() != IDOK) return;
  OnNew();
  OpenFile(dlg.GetPathName());
}

void CFSFilter::OnSave() {
  if (!ValidatePath() || !ValidateFolderName()) return;
  // A filter without a file name has to ask for one; OnSaveAs then does the reading and writing.
  if (m_fileName.IsEmpty()) {
    OnSaveAs();
    return;
  }
  ReadPagesIntoCurrent();
  CommitShownRow();
  WriteFile(m_fileName, 0);
}

void CFSFilter::OnSaveAs() {
  if (!ValidatePath() || !ValidateFolderName()) return;
  const std::string filter = qelui::RcString(5001);
  const CString initial = Text(5066) + ".bot";
  CFileDialog dlg(FALSE, "bot", initial, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(), this);
  CString work;
  if (COptions* o = Options()) o->GetWorkFolder(work);
  if (!work.IsEmpty()) dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(work);
  ReadPagesIntoCurrent();
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  // Title and file name change only after a successful write, so a failure keeps the previous file
  // as the target of Save.
  if (!WriteFile(path, 0)) return;
  SetTitleFor(path);
  m_fileName = path;
}

// An unchanged filter is handed over as its saved file, an edited one as a new temporary file.
// Without edits and without a file there is nothing to apply, and a message says so. quiet leaves
// out just the success message.
void CFSFilter::OnApply(BOOL quiet) {
  if (m_unchanged && m_fileName.IsEmpty()) {
    Message(5018, MB_ICONINFORMATION);
    return;
  }
  if (!ValidateFolderName()) return;
  CString handed;
  if (m_unchanged) {
    handed = m_fileName;
  } else {
    handed = WriteTemporaryFile();
    if (handed.IsEmpty()) {
      Message(5019, MB_ICONINFORMATION);
      return;
    }
  }
  if (!quiet) Message(5016, MB_ICONINFORMATION);
  PendingFilterDrop().path = handed;
  PendingFilterDrop().pending = TRUE;
  // The dialog ends with IDCANCEL even on success; the result travels through PendingFilterDrop,
  // not through the return value.
  EndDialog(IDCANCEL);
}

void CFSFilter::OnAddRule(BOOL thenListMode) {
  if (ValidatePath() && ValidateFolderName()) {
    // Remembered before the insertion, so the mark of the row selected until now can be removed by
    // hand below.
    const int before = SelectedRow();
    m_shownRow = -1;
    m_unchanged = FALSE;
    const CString path = PathText();
    if (!path.IsEmpty()) {
      CString name;
      // The number is the coming row count: with two rules in the list the new one is named with
      // 3.
      name.Format(5067, RuleCount() + 1);
      HTREEITEM item = m_list.InsertItem(name);
      m_list.SetItemText(item, path, 1);
      if (before >= 0) m_list.SetItemState(m_list.GetItemFromIndex(before), 0, TVIS_SELECTED);
      FltAtt rule;
      ReadPages(rule);
      m_rules.push_back(rule);
      m_list.SelectItem(item);
      m_list.SetItemState(item, TVIS_SELECTED, TVIS_SELECTED);
      m_list.SetFocus();
      EnableItem(this, kDelete, TRUE);
      m_shownRow = RuleCount() - 1;
      ShowRule(rule, m_shownRow);
      // Set again after ShowRule because the new rule is not in any file yet.
      m_unchanged = FALSE;
    }
  }
  // The list is opened even when a check above refused the rule.
  if (thenListMode) SetListMode(TRUE);
}

void CFSFilter::OnDeleteRule() {
  const int row = SelectedRow();
  if (row < 0) return;
  if (AfxMessageBox(5007, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  m_list.DeleteItem(m_list.GetItemFromIndex(row));
  m_rules.erase(m_rules.begin() + row);
  // Cleared so that the pages, which still show the deleted rule, are not stored under the row
  // that moved up.
  m_shownRow = -1;
  if (m_rules.empty()) {
    EnableItem(this, kDelete, FALSE);
    ClearPages();
  } else {
    // The row that moves up is selected next, or the new last one: deleting row 0 of three selects
    // 0, deleting row 2 selects 1.
    const int next = std::min(row, RuleCount() - 1);
    HTREEITEM item = m_list.GetItemFromIndex(next);
    m_list.SelectItem(item);
    m_list.SetItemState(item, TVIS_SELECTED, TVIS_SELECTED);
    m_shownRow = next;
    ShowRule(m_rules[static_cast<size_t>(next)], next);
  }
  // Comes last because ClearPages sets the flag to TRUE when the last rule goes.
  m_unchanged = FALSE;
}

// By now the selection is the new row while m_shownRow is still the old one. After an edit in row
// 0 and a click on row 2, the pages are stored in m_rules[0] before rule 2 is shown.
void CFSFilter::OnListClick() {
  const int row = SelectedRow();
  if (row < 0 || row >= RuleCount()) return;
  const BOOL unchanged = m_unchanged;
  if (!unchanged && m_shownRow >= 0 && m_shownRow < RuleCount()) ReadPages(m_rules[static_cast<size_t>(m_shownRow)]);
  ClearPages();
  ShowRule(m_rules[static_cast<size_t>(row)], row);
  m_shownRow = row;
  // ClearPages has set the flag to TRUE; the earlier value returns, so changing rows neither hides
  // nor invents an edit.
  m_unchanged = unchanged;
}

void CFSFilter::OnBrowse() {
  CString start = PathText();
  // Browsing starts at the path already entered, or in the work folder when there is none.
  if (start.IsEmpty())
    if (COptions* o = Options()) o->GetWorkFolder(start);
  CString chosen;
  CFolderDialog dlg(chosen, 1);
  dlg.m_ofn.lpstrInitialDir = static_cast<LPCTSTR>(start);
  if (dlg.DoModal() == IDOK) m_history.SetWindowText(chosen);
}

void CFSFilter::OnOK() {
  if (m_unchanged) {
    EndDialog(IDOK);
    return;
  }
  CString question;
  question.Format(5008, static_cast<LPCTSTR>(m_fileName.IsEmpty() ? Text(5066) : m_fileName));
  const int answer = AfxMessageBox(question, MB_YESNOCANCEL | MB_ICONWARNING);
  if (answer == IDCANCEL) return;
  if (answer == IDYES) {
    if (!ValidatePath() || !ValidateFolderName()) return;
    OnSave();
    // Still changed means the save was cancelled or failed; the dialog then stays open and the
    // edits are kept. Answering No closes it without them.
    if (!m_unchanged) return;
  }
  EndDialog(IDOK);
}

BOOL CFSFilter::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp), code = HIWORD(wp);
  if (id == kFolderEdit && code == EN_CHANGE) {
    // Typing a folder name selects kCollect by itself. Texts set by ClearPages and ShowRule come
    // with m_filling on and change neither the boxes nor the edit mark.
    if (!m_filling) {
      Check(this, kCollect, TRUE);
      Check(this, kNoFolder, FALSE);
      m_unchanged = FALSE;
    }
    return TRUE;
  }
  if (code == BN_CLICKED || (id == kPicture && code == STN_CLICKED)) {
    switch (id) {
      case IDOK: OnOK(); return TRUE;
      case kNew: OnNew(); return TRUE;
      case kOpen: OnOpen(); return TRUE;
      case kSave: OnSave(); return TRUE;
      case kSaveAs: OnSaveAs(); return TRUE;
      case kApply: OnApply(FALSE); return TRUE;
      case kAdd: OnAddRule(FALSE); return TRUE;
      case kAddInList: OnAddRule(TRUE); return TRUE;
      case kDelete: OnDeleteRule(); return TRUE;
      case kBrowse: OnBrowse(); return TRUE;
      case kCollect:
        if (!m_filling) {
          m_unchanged = FALSE;
          // Leads the user straight to the name this choice needs.
          if (CWnd* w = GetDlgItem(kFolderEdit)) w->SetFocus();
        }
        return TRUE;
      case kNoFolder:
        if (!m_filling) m_unchanged = FALSE;
        return TRUE;
      case kPicture:
        // The picture is a shortcut for Apply: it checks the path as well and skips the success
        // message.
        if (ValidatePath() && ValidateFolderName()) OnApply(TRUE);
        return TRUE;
      default: break;
    }
  }
  return CDialog::OnCommand(wp, lp);
}

BOOL CFSFilter::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lp);
  // Notification codes are negative numbers held in an unsigned type, so both sides are compared
  // as int.
  if (hdr && static_cast<int>(hdr->idFrom) == kList && static_cast<int>(hdr->code) == static_cast<int>(NM_CLICK)) {
    OnListClick();
    return TRUE;
  }
  return CDialog::OnNotify(wp, lp, result);
}

BOOL CFSFilter::PreTranslateMessage(MSG* msg) {
  if (msg && msg->message == WM_KEYDOWN) {
    // F2 renames the selected rule in place. The key is used up even without a selection.
    if (msg->wParam == VK_F2) {
      const int row = SelectedRow();
      if (row >= 0) m_list.EditLabel(m_list.GetItemFromIndex(row));
      return TRUE;
    }
    // Enter and Esc stay in the dialog (OK and the close box end it).
    if (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

LRESULT CFSFilter::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // Stopped before the base class handles the message, while the window that owns the timer still
  // exists.
  if (msg == WM_DESTROY) KillTimer(kSummaryTimer);
  return CDialog::WindowProc(msg, wp, lp);
}

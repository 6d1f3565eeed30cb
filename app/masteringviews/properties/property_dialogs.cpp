/*
 * Runs the property dialogs for rows of a layout, the boot settings dialog and a small attribute
 * editor. ShowRowProperties picks a host dialog from the row's record; the host embeds a property
 * sheet, and its constructor adds the pages that fit. The pages share one SPropertyContext: each
 * fills its controls from it when its window is created and writes nothing back until the host's
 * OnOK calls for it. A page whose window was not created stays uninitialised, and its data is then
 * left alone. The rules for what may be edited and how values are stored mostly sit in helper
 * functions, while the code here moves values between controls and page structs.
 */
#include "masteringviews/properties/property_dialogs.h"

#include <algorithm>
#include <cstring>

#include "core/utilities.h"
#include "shell/mivo_doc.h"
#include "shell/system_image_list.h"
#include "ui/dc.h"
#include "ui/gdi.h"
#include "ui/imagelist.h"
#include "ui/desktop.h"
#include "ui/filedlg.h"

namespace {

CString Text(const CWnd* w, int id) {
  CString s;
  w->GetDlgItemText(id, s);
  return s;
}
BOOL Checked(const CWnd* w, int id) { return w->IsDlgButtonChecked(id) == BST_CHECKED; }
void Check(CWnd* w, int id, BOOL on) { w->CheckDlgButton(id, on ? BST_CHECKED : BST_UNCHECKED); }
// An id that the dialog lacks is skipped, so callers can pass ids without testing for the control.
void Enable(CWnd* w, int id, BOOL on) {
  if (CWnd* c = w->GetDlgItem(id)) c->EnableWindow(on);
}
void Limit(CWnd* w, int id, int chars) { w->SendDlgItemMessage(id, EM_LIMITTEXT, static_cast<WPARAM>(chars)); }
// An icon id of 0 leaves the control with whatever it already shows.
void SetIcon(CWnd* w, int id, UINT icon) {
  if (icon != 0)
    w->SendDlgItemMessage(id, STM_SETICON, reinterpret_cast<WPARAM>(qelui::LoadIconResource(static_cast<int>(icon))));
}
CString Str(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}
// The control must exist and the window must have been created, because the result of GetDlgItem
// is dereferenced directly.
CComboBox& Combo(CWnd* w, int id) { return *static_cast<CComboBox*>(w->GetDlgItem(id)); }

SYSTEMTIME ToSystem(const CTime& t) {
  SYSTEMTIME st{};
  t.GetAsSystemTime(st);
  return st;
}
// A date and time picker takes a whole SYSTEMTIME and shows the part its style asks for, so the
// same moment can be sent to a day picker and to a time picker.
void SetTime(CWnd* w, int id, const CTime& t) {
  SYSTEMTIME st = ToSystem(t);
  w->SendDlgItemMessage(id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
}
// The struct starts zeroed, so a picker that fills in nothing leaves year 0 and the result is 1
// January 2000, 00:00:00. Years up to 1970 take the same fallback: CTime counts from the start of
// 1970 in UTC and reads the struct as local time, so early 1970 can already lie before its range.
CTime GetTime(const CWnd* w, int id) {
  SYSTEMTIME st{};
  const_cast<CWnd*>(w)->SendDlgItemMessage(id, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st));
  if (st.wYear < 1971) return CTime(2000, 1, 1, 0, 0, 0);
  return CTime(st);
}

// Every edit, date, time, button and check box of a page enabled or not.
void EnableInputs(CWnd* page, const std::vector<int>& ids, BOOL on) {
  for (int id : ids) Enable(page, id, on);
}

}  // namespace

// When the context has a message callback it replaces the message box and gets the id, argument
// and caption; flags do not reach it. Without a callback the caption is unused, and a non-empty
// argument turns the string resource into a format that must take one string.
void SPropertyContext::Show(UINT id, const CString& argument, UINT caption, UINT flags) const {
  if (message) {
    message(id, argument, caption);
    return;
  }
  CString text;
  if (argument.IsEmpty()) text = Str(id);
  else text.Format(Str(id), argument.GetString());
  AfxMessageBox(text, flags);
}

// Apply in the derived pages tests m_initialised before touching controls. A property sheet
// normally creates a page when it is first shown, so a tab the user never opened has no controls
// to read and would otherwise overwrite stored data.
BOOL CRowPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_initialised = TRUE;
  return TRUE;
}

// Derived hosts pass their own sheet member, which is constructed only after this base. Binding
// the reference is fine, but the sheet must not be used in this constructor.
CPropertyHost::CPropertyHost(CPropertySheet& sheet, CWnd* parent) : CDialog(kTemplate, parent), m_sheet(sheet) {}

// Creates the sheet as a child window of the dialog rather than as a popup. The pages must have
// been added by then, which is why the derived hosts do it in their constructors.
// WS_EX_CONTROLPARENT lets the Tab key move into the controls of the pages.
BOOL CPropertyHost::OnInitDialog() {
  CDialog::OnInitDialog();
  m_sheet.Create(this, WS_CHILD | WS_VISIBLE | WS_TABSTOP, WS_EX_CONTROLPARENT);
  if (CWnd* place = GetDlgItem(kPlaceholder)) {
    RECT r;
    place->GetWindowRect(&r);
    ScreenToClient(&r);
    RECT s;
    m_sheet.GetWindowRect(&s);
    // The placeholder gives the position only and the sheet keeps its own size. That size is a
    // difference of screen coordinates, so s needs no ScreenToClient.
    m_sheet.MoveWindow(r.left, r.top, s.right - s.left, s.bottom - s.top);
  }
  return TRUE;
}

// The sheet keeps a pointer to the page, so the page must live as long as the sheet. m_added is
// what OnOK later reads to know which pages belong to this dialog.
void CPropertyHost::Add(CRowPage& page) {
  m_sheet.AddPage(&page);
  page.m_added = TRUE;
}

// ---------------------------------------------------------------------------
// The row dialog
// ---------------------------------------------------------------------------

namespace {
// Control ids have a meaning only within their own page: 7176 is kCopyright here and kSessionCount
// in the disc dialog. The names share one unnamed namespace, so each must be unique across all the
// groups in it.
constexpr int kVolumeName = 7018, kKindIcon = 7141, kModeText = 7001, kSizeText = 7022, kFolders = 7021, kFiles = 7020,
              kFsSummary = 7147;
constexpr int kPublisher = 7173, kPreparer = 7174, kCopyright = 7176, kAbstract = 7177, kBiblio = 7178,
              kApplication = 7175, kCopyBit = 7012, kPostGap = 7041, kFixedDate = 7030, kFixedDay = 6815,
              kFixedTime = 7033;
// CAttEdit uses the four attribute ids kReadOnly, kArchive, kHidden and kSystem too, so changing
// them here affects that dialog as well.
constexpr int kFileIcon = 7141, kFileName = 7142, kShortName = 7143, kAliasButton = 6847, kTypeText = 7001,
              kLayoutPath = 7144, kSourcePath = 7145, kFileSize = 7146, kCreatedDay = 6824, kCreatedTime = 6763,
              kWrittenDay = 6825, kWrittenTime = 6764, kAccessDay = 6765, kAccessTime = 6766, kReadOnly = 7149,
              kArchive = 7150, kHidden = 7151, kSystem = 7152, kPriority = 7159;
}  // namespace

BOOL CPropDataTrack::OnInitDialog() {
  CRowPage::OnInitDialog();
  Limit(this, kVolumeName, 32);
  CLayoutModel& layout = *m_context.layout;
  const FSItemInfo* rec = layout.Record(m_context.row);
  SetDlgItemText(kVolumeName, layout.volumeTexts[0]);
  // The volume name is already set at this point; the counts and summary below are filled in only
  // for a data track row.
  if (rec == nullptr || !rec->IsTag(FSNodeTag::kTrackData)) return TRUE;
  const CMivoDoc* doc = m_context.document;
  SetIcon(this, kKindIcon, doc != nullptr && doc->m_dataType ? 6736 : 6737);
  // Without a document the second part falls back to string 267, just as it does when bit 0x10 of
  // m_dataType is clear.
  SetDlgItemText(kModeText, Str(4491) + " / " + Str(doc != nullptr && (doc->m_dataType & 0x10) ? 268 : 267));
  const SDataTrackCounts counts = CountDataTrack(layout, m_context.row);
  SetDlgItemText(kSizeText, CdxGetSizeDescription(counts.bytes, FALSE) + Str(4396));
  CString n;
  n.Format("%lu", static_cast<unsigned long>(counts.folders));
  SetDlgItemText(kFolders, n);
  n.Format("%lu", static_cast<unsigned long>(counts.files));
  SetDlgItemText(kFiles, n);
  CString summary;
  if (doc != nullptr) {
    // The separator goes before each part except the first, so three ids give "a / b / c" with
    // nothing trailing. Without a document the summary stays empty.
    for (UINT id : FileSystemSummary(doc->m_dvdFlag, doc->m_fileSystem, doc->m_hybrid, doc->m_udf, doc->m_boot)) {
      if (!summary.IsEmpty()) summary += " / ";
      summary += Str(id);
    }
  }
  SetDlgItemText(kFsSummary, summary);
  return TRUE;
}

// Volume text 0 belongs to this page; the other texts are handled by CDataTrackSetting.
BOOL CPropDataTrack::Apply() {
  if (m_initialised) m_context.layout->volumeTexts[0] = Text(this, kVolumeName);
  return TRUE;
}

BOOL CDataTrackSetting::OnInitDialog() {
  CRowPage::OnInitDialog();
  const CLayoutModel& layout = *m_context.layout;
  // Each entry ties an edit to its character limit and its slot in volumeTexts. The slots start at
  // 1 because slot 0 is the volume name, shown on the CPropDataTrack page.
  const struct {
    int id, limit, index;
  } texts[] = {{kPublisher, 128, 1}, {kPreparer, 128, 2}, {kCopyright, 37, 3},
               {kAbstract, 37, 4},   {kBiblio, 37, 5},    {kApplication, 128, 6}};
  for (const auto& t : texts) {
    Limit(this, t.id, t.limit);
    SetDlgItemText(t.id, layout.volumeTexts[static_cast<size_t>(t.index)]);
  }
  // The library id is put into the edit as a default when slot 6 is empty. It is not written to
  // volumeTexts here, so the next opening asks for it again.
  if (layout.volumeTexts[6].IsEmpty()) {
    CString id;
    CdxGetLibraryID(id);
    SetDlgItemText(kApplication, id);
  }
  // WrittenSessionTrack supplies the session index, which is used only when it returns true. The
  // box then mirrors the bit with value 2 in the control of that session's first track: control 3
  // ticks it, control 1 does not.
  DWORD session = 0;
  if (m_context.document != nullptr && WrittenSessionTrack(*m_context.document, session)) {
    Check(this, kCopyBit, (m_context.document->m_targetTOC.SessionGet(session).TrackGet(0).m_control & 2) != 0);
  } else {
    // No written session with a track: nothing to show or store.
    Enable(this, kCopyBit, FALSE);
  }
  Check(this, kPostGap, m_context.document != nullptr && m_context.document->m_postGap != 0);
  // Zero means that no fixed date is set. The pickers then show the current time but are disabled,
  // so ticking the box starts from a sensible value.
  const time_t fixed = layout.fixedFileDate;
  Check(this, kFixedDate, fixed != 0);
  const CTime shown = fixed != 0 ? CTime(static_cast<LONGLONG>(fixed)) : CTime::GetCurrentTime();
  SetTime(this, kFixedDay, shown);
  SetTime(this, kFixedTime, shown);
  Enable(this, kFixedDay, fixed != 0);
  Enable(this, kFixedTime, fixed != 0);
  return TRUE;
}

// Disabling a picker does not change its value, so unticking the box and ticking it again brings
// back the date entered before.
BOOL CDataTrackSetting::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kFixedDate && HIWORD(wp) == BN_CLICKED) {
    Enable(this, kFixedDay, Checked(this, kFixedDate));
    Enable(this, kFixedTime, Checked(this, kFixedDate));
    return TRUE;
  }
  return CRowPage::OnCommand(wp, lp);
}

// Needs a document as well as an initialised page, because ApplyVolumePage changes both the layout
// and the document.
BOOL CDataTrackSetting::Apply() {
  if (!m_initialised || m_context.document == nullptr) return TRUE;
  SVolumePage page;
  page.publisher = Text(this, kPublisher);
  page.preparer = Text(this, kPreparer);
  page.copyrightFile = Text(this, kCopyright);
  page.abstractFile = Text(this, kAbstract);
  page.bibliographicFile = Text(this, kBiblio);
  page.copyPermitted = Checked(this, kCopyBit);
  page.postGap = Checked(this, kPostGap);
  page.fixedDate = Checked(this, kFixedDate);
  // Both pickers return a full date and time, so date also carries a time of day and time also
  // carries a date. They are handed over separately, along with the flag that says whether a fixed
  // date is wanted.
  page.date = GetTime(this, kFixedDay);
  page.time = GetTime(this, kFixedTime);
  ApplyVolumePage(*m_context.layout, *m_context.document, page);
  return TRUE;
}

// Fills the page from ReadFilePage and the record, then disables controls step by step. The later
// steps only disable, so a control switched off early, such as the short name, is not switched on
// again further down.
BOOL CTabPropFile::OnInitDialog() {
  CRowPage::OnInitDialog();
  CLayoutModel& layout = *m_context.layout;
  const LayoutRowId row = m_context.row;
  const FSItemInfo* rec = layout.Record(row);
  const SFilePage page = ReadFilePage(layout, row);
  const BOOL folder = rec != nullptr && rec->IsFolder();
  // Without bit 0x20000 in m_fileSystem, or without a document, the name is limited to 12
  // characters, which is the room an 8.3 name needs: 8 + 1 + 3. The short name has that limit in
  // either case.
  const BOOL joliet = m_context.document != nullptr && (m_context.document->m_fileSystem & 0x20000) != 0;
  if (!joliet) Limit(this, kFileName, 12);
  Limit(this, kShortName, 12);
  Limit(this, kPriority, 5);
  SetDlgItemText(kFileName, page.name);
  SetDlgItemText(kShortName, page.shortName);
  // An empty short name greys both the edit and the button that would generate an alias for it.
  if (page.shortName.IsEmpty()) {
    Enable(this, kShortName, FALSE);
    Enable(this, kAliasButton, FALSE);
  }
  CSystemImageList icons;
  CString typeName;
  const std::string name = page.name.ToStdString();
  // The icon and type text are looked up by name and the folder flag. A negative index means there
  // is no icon to show, and the control is then left as it is.
  const int icon = icons.GetFileIcon(name, name, FALSE, TRUE, folder, &typeName, FALSE);
  if (icon >= 0) {
    if (CImageList* list = icons.GetImageList(TRUE)) {
      HICON shown = qelui::ImageListIcon(list->m_hImageList, icon);
      if (shown != nullptr) SendDlgItemMessage(kFileIcon, STM_SETICON, reinterpret_cast<WPARAM>(shown));
    }
  }
  SetDlgItemText(kTypeText, folder ? Str(4494) : typeName);
  CString path = layout.GetItemPath(row);
  const FSItemInfo* parent = layout.Record(layout.Parent(row));
  // A folder lying directly under the data track is shown with the path "\" instead of its own
  // item path.
  if (folder && parent != nullptr && parent->IsTag(FSNodeTag::kTrackData)) path = "\\";
  SetDlgItemText(kLayoutPath, path);
  if (rec != nullptr) SetDlgItemText(kSourcePath, rec->SourcePath());
  ULONGLONG bytes = 0;
  if (rec != nullptr && rec->Data != nullptr) {
    if (folder) {
      // Walks the subtree with an explicit stack instead of recursion; row id 0 ends a chain of
      // siblings. Folders push their children but add no bytes themselves, so a folder with a
      // 100-byte file and a subfolder holding a 50-byte file shows 150. The order of visits does
      // not affect the sum.
      std::vector<LayoutRowId> pending{row};
      while (!pending.empty()) {
        const LayoutRowId r = pending.back();
        pending.pop_back();
        for (LayoutRowId c = layout.FirstChild(r); c != 0; c = layout.NextSibling(c)) pending.push_back(c);
        const FSItemInfo* f = layout.Record(r);
        if (f != nullptr && f->Data != nullptr && !f->IsFolder()) bytes += f->Data->ByteSize;
      }
    } else {
      bytes = rec->Data->ByteSize;
    }
  }
  SetDlgItemText(kFileSize, CdxGetSizeDescription(bytes, FALSE) + Str(4396));
  // Each timestamp goes to a day picker and a time picker; Apply joins the two halves again.
  SetTime(this, kCreatedDay, page.creation);
  SetTime(this, kCreatedTime, page.creation);
  SetTime(this, kWrittenDay, page.lastWrite);
  SetTime(this, kWrittenTime, page.lastWrite);
  SetTime(this, kAccessDay, page.lastAccess);
  SetTime(this, kAccessTime, page.lastAccess);
  Check(this, kReadOnly, page.readOnly);
  Check(this, kArchive, page.archive);
  Check(this, kHidden, page.hidden);
  Check(this, kSystem, page.system);
  SetDlgItemText(kPriority, folder ? CString() : page.priority);
  // Priority is closed for folders and for records whose DiscAddress is not -1. A disabled edit
  // still returns its text, so Apply passes the value on unchanged.
  if (folder || (rec != nullptr && rec->Data != nullptr && rec->Data->DiscAddress != -1)) {
    Enable(this, kPriority, FALSE);
  }
  const std::vector<int> times{kCreatedDay, kCreatedTime, kWrittenDay, kWrittenTime, kAccessDay, kAccessTime};
  // There are two levels of locking: FilePageTimesEditable looks at the whole layout and governs
  // the six time controls, while FilePageEditable looks at this row and closes the times together
  // with the names, attributes and priority.
  if (!FilePageTimesEditable(layout)) EnableInputs(this, times, FALSE);
  if (!FilePageEditable(layout, row)) {
    EnableInputs(this, times, FALSE);
    EnableInputs(this, {kFileName, kShortName, kAliasButton, kReadOnly, kArchive, kHidden, kSystem, kPriority}, FALSE);
  }
  return TRUE;
}

BOOL CTabPropFile::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kAliasButton && HIWORD(wp) == BN_CLICKED) {
    const BOOL sanitize = m_context.document != nullptr && (m_context.document->m_fileSystem & 0x200) != 0;
    // The alias is built from the text now in the name edit, not from the stored name, so it
    // follows a rename that has not been applied yet. An empty result keeps the present short
    // name.
    const CString alias = MakeAliasName(*m_context.layout, m_context.row, Text(this, kFileName), sanitize);
    if (!alias.IsEmpty()) SetDlgItemText(kShortName, alias);
    return TRUE;
  }
  return CRowPage::OnCommand(wp, lp);
}

BOOL CTabPropFile::Apply() {
  if (!m_initialised) return TRUE;
  SFilePage page;
  page.name = Text(this, kFileName);
  page.shortName = Text(this, kShortName);
  page.priority = Text(this, kPriority);
  page.readOnly = Checked(this, kReadOnly);
  page.archive = Checked(this, kArchive);
  page.hidden = Checked(this, kHidden);
  page.system = Checked(this, kSystem);
  // Takes year, month and day from the day picker and hours, minutes and seconds from the time
  // picker. With 5 March 2004 in one and 14:30:10 in the other, the result is 5 March 2004,
  // 14:30:10, whatever time of day the day picker carries. The two timestamps below are joined the
  // same way.
  page.creation = CTime(GetTime(this, kCreatedDay).GetYear(), GetTime(this, kCreatedDay).GetMonth(),
                        GetTime(this, kCreatedDay).GetDay(), GetTime(this, kCreatedTime).GetHour(),
                        GetTime(this, kCreatedTime).GetMinute(), GetTime(this, kCreatedTime).GetSecond());
  page.lastWrite = CTime(GetTime(this, kWrittenDay).GetYear(), GetTime(this, kWrittenDay).GetMonth(),
                         GetTime(this, kWrittenDay).GetDay(), GetTime(this, kWrittenTime).GetHour(),
                         GetTime(this, kWrittenTime).GetMinute(), GetTime(this, kWrittenTime).GetSecond());
  page.lastAccess = CTime(GetTime(this, kAccessDay).GetYear(), GetTime(this, kAccessDay).GetMonth(),
                          GetTime(this, kAccessDay).GetDay(), GetTime(this, kAccessTime).GetHour(),
                          GetTime(this, kAccessTime).GetMinute(), GetTime(this, kAccessTime).GetSecond());
  // ApplyFilePage reports through this callback instead of showing messages itself. Message 4397
  // concerns the priority: it gets the stop icon, and the focus moves to the priority edit after
  // the message has been shown.
  const EFilePageApply result = ApplyFilePage(*m_context.layout, m_context.list, m_context.row, page,
                                              [this](UINT id, const CString& argument, UINT caption) {
                                                m_context.Show(id, argument, caption, id == 4397 ? MB_ICONSTOP : MB_OK);
                                                if (id == 4397) {
                                                  if (CWnd* edit = GetDlgItem(kPriority)) edit->SetFocus();
                                                }
                                              });
  return result == EFilePageApply::kStored;
}

// All three pages are constructed with the sheet, but only those that CPropInfo adds become tabs.
// The context must outlive the sheet, because the pages go on using it.
CFSPropSheet::CFSPropSheet(SPropertyContext& c) : CPropertySheet(128U), m_dataTrack(c), m_setting(c), m_file(c) {}

CPropInfo::CPropInfo(SPropertyContext& context, CWnd* parent)
    : CPropertyHost(m_propSheet, parent), m_propSheet(context), m_context(context) {
  // A data track row gets the two volume pages. Any other row gets the file page, including a
  // session row, which RowDialogFor also sends to this dialog.
  const FSItemInfo* rec = context.layout->Record(context.row);
  if (rec != nullptr && rec->IsTag(FSNodeTag::kTrackData)) {
    Add(m_propSheet.m_dataTrack);
    Add(m_propSheet.m_setting);
  } else {
    Add(m_propSheet.m_file);
  }
}

// Only added pages are applied. prepareWrite is optional and runs after the pages have stored
// their values, so it works with the new state.
void CPropInfo::OnOK() {
  if (m_propSheet.m_file.m_added) m_propSheet.m_file.Apply();
  if (m_propSheet.m_dataTrack.m_added) m_propSheet.m_dataTrack.Apply();
  if (m_propSheet.m_setting.m_added) m_propSheet.m_setting.Apply();
  if (m_context.prepareWrite) m_context.prepareWrite();
  EndDialog(IDOK);
}

CAttEdit::CAttEdit(CLayoutModel& layout, LayoutRowId row, CWnd* parent)
    : CDialog(kTemplate, parent), m_layout(layout), m_row(row) {}

BOOL CAttEdit::OnInitDialog() {
  CDialog::OnInitDialog();
  m_cancel.SubclassDlgItem(IDCANCEL, this);
  m_cancel.LoadBitmap(7026);
  m_apply.SubclassDlgItem(7004, this);
  m_apply.LoadBitmap(7264);
  const FSItemInfo* rec = m_layout.Record(m_row);
  // A missing record counts as no attributes, leaving all four boxes clear.
  const LONG kind = rec != nullptr ? rec->Kind : 0;
  Check(this, kReadOnly, (kind & FSItemKind::kReadOnly) != 0);
  Check(this, kArchive, (kind & FSItemKind::kArchive) != 0);
  Check(this, kHidden, (kind & FSItemKind::kHidden) != 0);
  Check(this, kSystem, (kind & FSItemKind::kSystem) != 0);
  return TRUE;
}

BOOL CAttEdit::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == 7004) {
    ApplyAttributeEdit(m_layout, m_row, Checked(this, kReadOnly), Checked(this, kArchive), Checked(this, kHidden),
                       Checked(this, kSystem));
    // Closing goes through OnCancel, the same way the Cancel button takes, so the dialog result
    // does not tell an applied edit from a cancelled one.
    OnCancel();
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

// ---------------------------------------------------------------------------
// The disc dialog
// ---------------------------------------------------------------------------

namespace {
constexpr int kDiscIcon = 7141, kCatalog = 6845, kLayoutKind = 7107, kSessionCount = 7176, kCapacity = 7177,
              kUsedBytes = 7108, kUsed = 7109, kFreeBytes = 7100, kFree = 7101, kClicked = 7174, kLegend = 7175,
              kChartFrame = 6843;
constexpr int kAdd = 7005, kRemove = 7006, kFrom = 6813, kTo = 6814, kDateRange = 7029, kExtensions = 7182;
constexpr int kBrowse = 7002, kSource = 1260, kIdent = 1257, kEmulation = 1019, kSegment = 1258, kSectors = 1259,
              kImagePath = 1255;
constexpr int kCharCode = 6786, kLanguage = 6787, kGenre = 6827;
// Edits of the disc CD-Text page in album slot order.
constexpr int kDiscTextIds[10] = {6792, 6793, 6797, 6794, 6795, 6796, 6804, 6805, 6806, 6803};
}  // namespace

// Computes m_usage once and derives the text fields and the chart from it. LayoutChart must come
// after ComputeDiscUsage, because it sizes the sessions from m_usage.
BOOL CTabPropCD::OnInitDialog() {
  CRowPage::OnInitDialog();
  CLayoutModel& layout = *m_context.layout;
  const CMivoDoc* doc = m_context.document;
  const DWORD mode = layout.layoutMode;
  // The default icon stands for a layout that is neither empty nor audio and whose document has a
  // non-zero m_dataType. The tests run in order, so the data type matters only after the none and
  // audio modes are ruled out.
  UINT icon = 6744;
  if (mode == LayoutMode::kNone) icon = 6749;
  else if (mode == LayoutMode::kAudio) icon = 6748;
  else if (doc == nullptr || doc->m_dataType == 0) icon = 6745;
  SetIcon(this, kDiscIcon, icon);
  Limit(this, kCatalog, 13);
  if (m_context.disc != nullptr) SetDlgItemText(kCatalog, m_context.disc->catalog);
  SetDlgItemText(kLayoutKind, Str(LayoutKindString(mode, doc != nullptr ? doc->m_mediumKind : 0)));
  // Stands in for the document's table of contents so that the usage can be computed without a
  // document; the limit is then 0.
  static CCdxTOC empty;
  const CCdxTOC& toc = doc != nullptr ? doc->m_targetTOC : empty;
  const DWORD limit = doc != nullptr ? toc.m_capacity : 0;
  m_usage = ComputeDiscUsage(toc, layout, limit);
  CString n;
  n.Format("%lu", static_cast<unsigned long>(m_usage.sessions));
  SetDlgItemText(kSessionCount, n);
  SetDlgItemText(kCapacity, CdxGetSizeSmartDescription(layout.BlocksToKB(limit)));
  // The value is widened before the multiplication: 4,700,000 KB times 1024 is 4,812,800,000
  // bytes, which does not fit in 32 bits.
  SetDlgItemText(kUsedBytes, CdxGetSizeDescription(static_cast<ULONGLONG>(m_usage.usedKB) * 1024, FALSE) + Str(4396));
  SetDlgItemText(kUsed, CdxGetSizeSmartDescription(m_usage.usedKB));
  // When the contents exceed the capacity, the free amounts are shown with a minus sign put in
  // front of the formatted text.
  const CString sign = m_usage.excess ? "-" : "";
  SetDlgItemText(kFreeBytes, sign + CdxGetSizeDescription(m_usage.freeBytes, FALSE) + Str(4396));
  SetDlgItemText(kFree, sign + CdxGetSizeSmartDescription(m_usage.freeKB));
  SetDlgItemText(kClicked, Str(4433));
  // The page draws the chart itself and hears the presses on it.
  LayoutChart();
  qelui::PaintThroughWindow(m_hWnd);
  qelui::MouseThroughWindow(m_hWnd);
  return TRUE;
}

LRESULT CTabPropCD::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // The casts to short keep the sign of the coordinates, so 0xFFFF becomes -1 and not 65535. The
  // message still goes on to the base class.
  if (msg == WM_LBUTTONDOWN) ChartClick(POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
  return CRowPage::WindowProc(msg, wp, lp);
}

// Reads the edit directly, so the page must have been initialised; CPropCD::OnOK tests that first.
CString CTabPropCD::CatalogText() const { return Text(this, kCatalog); }

// Turns the chart geometry into regions for painting and hit testing. m_centre must not own a
// region yet when this runs, since CreateEllipticRgn attaches a new handle to it.
void CTabPropCD::LayoutChart() {
  RECT frame{};
  if (CWnd* f = GetDlgItem(kChartFrame)) {
    f->GetWindowRect(&frame);
    ScreenToClient(&frame);
  }
  m_chart = ComputeDiscChart(frame, m_usage.sessionBytes, m_usage.capacityBytes);
  m_regions.clear();
  for (const SChartSession& session : m_chart.sessions) {
    // A region object is added even for a session without a size, so that index k means the same
    // session in m_regions, m_chart.sessions and m_usage.sessionBytes. Such an object keeps a null
    // m_hObject, which OnPaint and ChartClick test for.
    m_regions.push_back(std::make_unique<CRgn>());
    const RECT& b = session.bounds;
    if (session.sized) m_regions.back()->CreateEllipticRgn(b.left, b.top, b.right, b.bottom);
  }
  const RECT& c = m_chart.centre;
  m_centre.CreateEllipticRgn(c.left, c.top, c.right, c.bottom);
}

// The order of drawing matters: the disc goes first, then the sessions from the largest ellipse to
// the smallest, then the centre. Each step covers the inner part of the one before, so full
// ellipses end up looking like rings.
void CTabPropCD::OnPaint() {
  CPaintDC dc(this);
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  dc.SelectObject(&pen);
  CBrush disc(kChartDiscColor);
  dc.SelectObject(&disc);
  for (const RECT& r : m_chart.disc) dc.Ellipse(r.left, r.top, r.right, r.bottom);
  // The legend swatch uses the same brush as the disc, which keeps the two colours in step.
  if (CWnd* legend = GetDlgItem(kLegend)) {
    RECT r;
    legend->GetWindowRect(&r);
    ScreenToClient(&r);
    dc.FillRect(&r, &disc);
  }
  // Outermost first: each session's ellipse holds those before it.
  for (size_t k = m_chart.sessions.size(); k-- > 0;) {
    if (m_regions[k]->m_hObject == nullptr) continue;
    CBrush brush(m_chart.sessions[k].color);
    dc.FillRgn(m_regions[k].get(), &brush);
  }
  CBrush centre(kChartCentreColor);
  dc.SelectObject(&centre);
  const RECT& c = m_chart.centre;
  dc.Ellipse(c.left, c.top, c.right, c.bottom);
}

void CTabPropCD::ChartClick(POINT point) {
  // The centre is tested first because it is painted over the session ellipses, so a press there
  // belongs to no session. The text from the last press stays.
  if (m_centre.PtInRegion(point)) return;
  // Goes from the innermost session outwards and stops at the first hit. A point in the ring of
  // session 1 also lies inside the ellipse of session 2, so the reverse order would report the
  // wrong session. A press outside all of them changes nothing.
  for (size_t i = 0; i < m_regions.size() && i < m_usage.sessionBytes.size(); ++i) {
    if (m_regions[i]->m_hObject != nullptr && m_regions[i]->PtInRegion(point)) {
      SetDlgItemText(kClicked, CdxGetSizeDescription(m_usage.sessionBytes[i], FALSE) + " " + Str(4396));
      return;
    }
  }
}

// Asks the page to start editing an item again (wParam: its index).
constexpr UINT kEditAgain = WM_APP + 0x33;

BOOL CExclude::OnInitDialog() {
  CRowPage::OnInitDialog();
  m_list.SubclassDlgItem(kExtensions, this);
  m_add.SubclassDlgItem(kAdd, this);
  m_add.LoadBitmap(6754);
  m_add.SetToolTip(TRUE);
  m_add.SetToolTipText(Str(7482));
  m_remove.SubclassDlgItem(kRemove, this);
  m_remove.LoadBitmap(6755);
  m_remove.SetToolTip(TRUE);
  m_remove.SetToolTipText(Str(7483));
  m_list.InsertColumn(0, "", LVCFMT_LEFT, 50);
  const SLayoutDiscSettings* disc = m_context.disc;
  // A dateFrom of 0 means that no date range is set; the pickers then keep their own initial
  // values and are disabled.
  const BOOL range = disc != nullptr && disc->dateFrom != 0;
  Check(this, kDateRange, range);
  if (range) {
    SetTime(this, kFrom, CTime(static_cast<LONGLONG>(disc->dateFrom)));
    SetTime(this, kTo, CTime(static_cast<LONGLONG>(disc->dateTo)));
  }
  Enable(this, kFrom, range);
  Enable(this, kTo, range);
  if (disc != nullptr) {
    for (const CString& e : disc->exclusions) m_list.InsertItem(e);
  }
  Enable(this, kRemove, m_list.GetCount() > 0);
  return TRUE;
}

// Returns the texts in list order, so a position in the result is also an item index; EndEdit
// relies on this.
std::vector<CString> CExclude::Items() const {
  std::vector<CString> items;
  for (int i = 0; i < static_cast<int>(m_list.GetCount()); ++i) {
    items.push_back(m_list.GetItemText(m_list.GetItemFromIndex(i)));
  }
  return items;
}

// Adds a placeholder item and opens it for editing at once. If an item with the placeholder text
// is already there, a message is shown instead, so the list does not get two of them.
void CExclude::AddItem() {
  const CString text = Str(6549);
  for (const CString& item : Items()) {
    if (item == text) {
      m_context.Show(6645, CString(), 0, MB_ICONERROR);
      return;
    }
  }
  // Inserting at the top gives the new item index 0, which is the one edited below. The Add button
  // stays disabled until EndEdit accepts a text.
  m_list.InsertItem(text, TVI_ROOT, TVI_FIRST);
  Enable(this, kAdd, FALSE);
  EditItem(0);
}

// An index without an item is ignored, which covers a posted request whose item has gone and F2
// with nothing selected. The length limit is set on every call because it belongs to the edit
// control opened for this one edit.
void CExclude::EditItem(int item) {
  HTREEITEM h = m_list.GetItemFromIndex(item);
  if (h == nullptr) return;
  m_list.SelectItem(h);
  if (CEdit* edit = m_list.EditLabel(h)) edit->SendMessage(EM_LIMITTEXT, kExclusionChars);
}

BOOL CExclude::EndEdit(int item, const CString& text) {
  std::vector<CString> others = Items();
  // The item's own old text is left out of the comparison, so confirming it unchanged does not
  // count as a duplicate of itself.
  if (item >= 0 && item < static_cast<int>(others.size())) others.erase(others.begin() + item);
  if (!ExclusionTextAccepted(text, others)) return FALSE;
  // An accepted text replaces the item and moves to the top: editing the third of a, b, c into d
  // gives d, a, b. Indexes held from before the call are therefore out of date. A refused text
  // returns earlier and leaves the list as it was.
  m_list.DeleteItem(m_list.GetItemFromIndex(item));
  m_list.SelectItem(m_list.InsertItem(text, TVI_ROOT, TVI_FIRST));
  Enable(this, kAdd, TRUE);
  Enable(this, kRemove, TRUE);
  return TRUE;
}

void CExclude::RemoveSelected() {
  int first = -1;
  // Runs from the end so that a deletion does not shift the indexes still to be visited. first
  // ends up as the lowest deleted index: after deleting items 3 and 1 it is 1, and item 0 becomes
  // selected. If item 0 was deleted, no new selection is made here.
  for (int i = static_cast<int>(m_list.GetCount()) - 1; i >= 0; --i) {
    HTREEITEM h = m_list.GetItemFromIndex(i);
    if (m_list.GetItemState(h, TVIS_SELECTED) & TVIS_SELECTED) {
      m_list.DeleteItem(h);
      first = i;
    }
  }
  if (first > 0) m_list.SelectItem(m_list.GetItemFromIndex(first - 1));
  Enable(this, kRemove, m_list.GetCount() > 0);
}

BOOL CExclude::OnCommand(WPARAM wp, LPARAM lp) {
  switch (LOWORD(wp)) {
    case kAdd: AddItem(); return TRUE;
    case kRemove: RemoveSelected(); return TRUE;
    case kDateRange:
      Enable(this, kFrom, Checked(this, kDateRange));
      Enable(this, kTo, Checked(this, kDateRange));
      return TRUE;
    default: return CRowPage::OnCommand(wp, lp);
  }
}

// Handles the end of a label edit in the extension list. Returning TRUE tells the framework that
// *result holds the answer for the control.
BOOL CExclude::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
  if (hdr != nullptr && hdr->idFrom == static_cast<UINT_PTR>(kExtensions) &&
      hdr->code == static_cast<UINT>(LVN_ENDLABELEDIT)) {
    const NMLVDISPINFO* info = reinterpret_cast<const NMLVDISPINFO*>(lp);
    const int item = info->item.iItem;
    // A null pszText means that the edit was cancelled. The item's current text is then checked
    // like a typed one, so leaving the edit does not get round the rules for a valid exclusion.
    const CString typed = info->item.pszText != nullptr ? CString(info->item.pszText)
                                                        : m_list.GetItemText(m_list.GetItemFromIndex(item));
    if (EndEdit(item, typed)) {
      *result = FALSE;  // the new first item carries the text
    } else {
      // A refused text stays in the item and its editing starts again.
      *result = TRUE;
      // Posted, not called directly, so that the control can finish closing the current edit
      // before the next one opens.
      PostMessage(kEditAgain, static_cast<WPARAM>(item), 0);
    }
    return TRUE;
  }
  return CRowPage::OnNotify(wp, lp, result);
}

LRESULT CExclude::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kEditAgain) {
    EditItem(static_cast<int>(wp));
    return 0;
  }
  return CRowPage::WindowProc(msg, wp, lp);
}

BOOL CExclude::PreTranslateMessage(MSG* msg) {
  // Compares the target window with the list itself, so F2 pressed inside an open label edit is
  // not caught here and does not restart the edit.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_F2 && msg->hwnd == m_list.GetSafeHwnd()) {
    EditItem(m_list.GetItemIndex(m_list.GetSelectedItem()));
    return TRUE;
  }
  return CRowPage::PreTranslateMessage(msg);
}

BOOL CExclude::Apply() {
  if (!m_initialised || m_context.disc == nullptr) return TRUE;
  // Both times are passed even when the box is clear; the flag tells ApplyExclusions whether the
  // range counts.
  ApplyExclusions(*m_context.disc, Checked(this, kDateRange), static_cast<time_t>(GetTime(this, kFrom).GetTime()),
                  static_cast<time_t>(GetTime(this, kTo).GetTime()), Items());
  return TRUE;
}

BOOL CCDTest::OnInitDialog() {
  CRowPage::OnInitDialog();
  const BOOL write = m_context.writeCdText;
  const SLayoutDiscSettings* disc = m_context.disc;
  Limit(this, kDiscTextIds[7], 21);
  if (write && disc != nullptr) {
    for (size_t i = 0; i < 10; ++i) SetDlgItemText(kDiscTextIds[i], disc->discTexts[i]);
    CComboBox& chars = Combo(this, kCharCode);
    chars.AddString(Str(6576));
    chars.AddString(Str(6577));
    const DWORD position = disc->cdTextCodes[0];
    // Position 0 selects the first entry and any other stored value the second, including
    // 0xFFFFFFFF.
    chars.SetCurSel(position == 0xFFFFFFFFu ? 1 : static_cast<int>(std::min<DWORD>(position, 1)));
    if (Str(6120) != "<END>") {
      // The combo position is later used as an index into m_languages, and likewise for m_genres,
      // so the combos must keep the order of insertion; a sorted combo would pick the wrong code.
      m_languages = LoadStringPairs(6122, "<END>");
      for (const auto& [name, value] : m_languages) Combo(this, kLanguage).AddString(name);
      // A stored language that is not in the list falls back to the first entry. The genre below
      // has no such fallback, so a position of -1 leaves that combo without a selection.
      Combo(this, kLanguage).SetCurSel(std::max(PairPosition(m_languages, disc->cdTextCodes[1]), 0));
    }
    if (Str(6400) != "<END>") {
      m_genres = LoadStringPairs(6402, "<END>");
      for (const auto& [name, value] : m_genres) Combo(this, kGenre).AddString(name);
      Combo(this, kGenre).SetCurSel(PairPosition(m_genres, disc->cdTextCodes[2]));
    }
  }
  // If CD-Text is not possible but writing it is switched on, the fields are filled and greyed;
  // Apply does not test cdTextPossible and still reads them.
  if (!write || disc == nullptr || !disc->cdTextPossible) {
    for (int id : kDiscTextIds) Enable(this, id, FALSE);
    for (int id : {kCharCode, kLanguage, kGenre}) Enable(this, id, FALSE);
  }
  return TRUE;
}

BOOL CCDTest::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kLanguage && HIWORD(wp) == CBN_SELCHANGE) {
    const int at = Combo(this, kLanguage).GetCurSel();
    // Choosing the language with value 105 also sets the character code to the first entry.
    // Choosing another language afterwards does not put it back.
    if (at >= 0 && at < static_cast<int>(m_languages.size()) && m_languages[static_cast<size_t>(at)].second == 105) {
      Combo(this, kCharCode).SetCurSel(0);
    }
    return TRUE;
  }
  return CRowPage::OnCommand(wp, lp);
}

BOOL CCDTest::Apply() {
  if (!m_initialised || !m_context.writeCdText || m_context.disc == nullptr || m_context.document == nullptr) {
    return TRUE;
  }
  SDiscCdTextPage page;
  for (size_t i = 0; i < 10; ++i) page.texts[i] = Text(this, kDiscTextIds[i]);
  // No selection counts as character code 0, whereas a language or genre without a selection
  // becomes -1. For those two the stored value is the code from the string pair, not the combo
  // position.
  page.charCode = std::max(Combo(this, kCharCode).GetCurSel(), 0);
  const int language = Combo(this, kLanguage).GetCurSel();
  page.language = language >= 0 && language < static_cast<int>(m_languages.size())
                      ? static_cast<LONG>(m_languages[static_cast<size_t>(language)].second)
                      : -1;
  const int genre = Combo(this, kGenre).GetCurSel();
  page.genre = genre >= 0 && genre < static_cast<int>(m_genres.size())
                   ? static_cast<LONG>(m_genres[static_cast<size_t>(genre)].second)
                   : -1;
  ApplyLayoutDiscCdText(*m_context.disc, m_context.document->m_targetTOC, page);
  return TRUE;
}

BOOL CBootSetting::OnInitDialog() {
  CRowPage::OnInitDialog();
  CComboBox& sources = Combo(this, kSource);
  // The list of sources depends on the floppy setting, so a position does not identify a source.
  // Each entry carries its value as item data, and the code compares that value.
  const std::vector<SBootSource> list = BootSources(m_context.floppyB);
  for (const SBootSource& s : list) {
    const int at = sources.AddString(s.text);
    sources.SetItemData(at, static_cast<DWORD_PTR>(s.value));
  }
  const BootInfo& boot = m_context.layout->boot;
  const int position = BootSourcePosition(boot, list.size());
  sources.SetCurSel(position);
  const int value = list[static_cast<size_t>(position)].value;
  if (value == 6) SetDlgItemText(kImagePath, boot.BootSource);
  FillEmulation(value, BootEmulationPosition(boot));
  SetDlgItemText(kIdent, boot.CatalogName);
  CString n;
  // The segment is shown in hexadecimal without a prefix and the sector count in decimal: a
  // segment of 1984 appears as 7c0. Read returns both as text and leaves the conversion to
  // ReadBootPage.
  n.Format("%lx", static_cast<unsigned long>(boot.LoadSegment));
  SetDlgItemText(kSegment, n);
  n.Format("%lu", static_cast<unsigned long>(boot.SectorCount));
  SetDlgItemText(kSectors, n);
  return TRUE;
}

// Rebuilds the emulation list for the chosen source. ResetContent drops the old selection, so the
// caller supplies the new position. The image path and its browse button are usable only with
// source value 6.
void CBootSetting::FillEmulation(int sourceValue, int position) {
  CComboBox& list = Combo(this, kEmulation);
  list.ResetContent();
  for (UINT id : BootEmulationNames(sourceValue)) list.AddString(Str(id));
  list.SetCurSel(position);
  Enable(this, kImagePath, sourceValue == 6);
  Enable(this, kBrowse, sourceValue == 6);
}

BOOL CBootSetting::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == kSource && HIWORD(wp) == CBN_SELCHANGE) {
    const int value = Read().sourceValue;
    // The old emulation position belongs to the previous list, so a new one is derived from the
    // source.
    FillEmulation(value, BootEmulationAfterSourceChange(value));
    return TRUE;
  }
  if (LOWORD(wp) == kBrowse && HIWORD(wp) == BN_CLICKED) {
    CFileDialog dialog(TRUE, "*.*", nullptr, OFN_HIDEREADONLY, Str(7460), this);
    if (dialog.DoModal() == IDOK) SetDlgItemText(kImagePath, dialog.GetPathName());
    return TRUE;
  }
  return CRowPage::OnCommand(wp, lp);
}

// Collects the page as it stands without changing the layout. It also serves OnCommand, which
// needs the source just chosen. Without a selection the source value is 2 and the emulation is 0.
SBootPage CBootSetting::Read() const {
  SBootPage page;
  CComboBox& sources = Combo(const_cast<CBootSetting*>(this), kSource);
  const int at = sources.GetCurSel();
  page.sourceValue = at >= 0 ? static_cast<int>(sources.GetItemData(at)) : 2;
  page.emulation = std::max(Combo(const_cast<CBootSetting*>(this), kEmulation).GetCurSel(), 0);
  page.imagePath = Text(this, kImagePath);
  page.identification = Text(this, kIdent);
  page.loadSegment = Text(this, kSegment);
  page.sectors = Text(this, kSectors);
  return page;
}

BOOL CBootSetting::Apply() {
  // Unlike the other pages, this one returns FALSE when it was never opened. CPropCD::OnOK relies
  // on that to set bootDialogDone only after the settings have really been read.
  if (!m_initialised) return FALSE;
  m_context.layout->boot = ReadBootPage(Read());
  return TRUE;
}

CPropCDSheet::CPropCDSheet(SPropertyContext& c)
    : CPropertySheet(128U), m_usage(c), m_exclude(c), m_cdText(c), m_boot(c) {}

CPropCD::CPropCD(SPropertyContext& context, BOOL withRow, CWnd* parent)
    : CPropertyHost(m_propSheet, parent), m_propSheet(context), m_context(context), m_withRow(withRow) {
  // DiscPages decides which tabs appear from the mode of opening, the layout mode and the boot
  // flag. The layout must be present, while the document may be null.
  const BOOL boot = context.document != nullptr && context.document->m_boot;
  for (EDiscPage page : DiscPages(withRow, context.layout->layoutMode, boot)) {
    switch (page) {
      case EDiscPage::kUsage: Add(m_propSheet.m_usage); break;
      case EDiscPage::kExclude: Add(m_propSheet.m_exclude); break;
      case EDiscPage::kCdText: Add(m_propSheet.m_cdText); break;
      case EDiscPage::kBoot: Add(m_propSheet.m_boot); break;
    }
  }
}

// The boot page is stored in both modes; the rest applies only when the dialog was opened for a
// row. The usage page has just one editable value, the catalog number, so it is stored from here.
// The optional capacity refresh comes last, after the changes it should reflect.
void CPropCD::OnOK() {
  if (m_propSheet.m_boot.m_added && m_propSheet.m_boot.Apply()) m_context.layout->bootDialogDone = 1;
  if (m_withRow) {
    if (m_propSheet.m_exclude.m_added) m_propSheet.m_exclude.Apply();
    if (m_propSheet.m_cdText.m_added) m_propSheet.m_cdText.Apply();
    if (m_propSheet.m_usage.m_added && m_propSheet.m_usage.m_initialised && m_context.disc != nullptr &&
        m_context.document != nullptr) {
      ApplyLayoutCatalog(*m_context.disc, m_context.document->m_targetTOC, m_propSheet.m_usage.CatalogText());
    }
    if (m_context.layout->capacityRefresh) m_context.layout->capacityRefresh(90, TRUE);
  }
  EndDialog(IDOK);
}

// ---------------------------------------------------------------------------
// The audio track dialog
// ---------------------------------------------------------------------------

namespace {
constexpr int kTrackIcon = 7141, kTrackName = 7142, kPreEmphasis = 7015, kCopyPermitted = 7012, kIsrc = 7174;
constexpr int kTitle = 7013, kPerformer = 7014, kSongwriter = 7175, kComposer = 7176, kArranger = 7177, kMessage = 7046;
}  // namespace

BOOL CTabGenPropTrack::OnInitDialog() {
  CRowPage::OnInitDialog();
  const FSItemInfo* rec = m_context.layout->Record(m_context.row);
  SetIcon(this, kTrackIcon, 6735);
  Limit(this, kIsrc, 12);
  if (rec == nullptr) return TRUE;
  SetDlgItemText(kTrackName, rec->GetName());
  SetDlgItemText(7011, Str(6101));
  SetDlgItemText(7145, Str(6102));
  SetDlgItemText(7144, Str(6103));
  // The flags come from the matching track in the document's table of contents if there is one;
  // otherwise they come from the record's own AudioFlags. Bit 1 is pre-emphasis and bit 2 is copy
  // permission, so a control of 3 ticks both boxes.
  const CCdxTrack* track = rec->Audio != nullptr && m_context.document != nullptr
                               ? AudioRecordTrack(m_context.document->m_targetTOC, *rec->Audio)
                               : nullptr;
  const BYTE control = track != nullptr ? track->m_control : (rec->Audio != nullptr ? rec->Audio->AudioFlags : 0);
  Check(this, kPreEmphasis, (control & 1) != 0);
  Check(this, kCopyPermitted, (control & 2) != 0);
  if (rec->Audio != nullptr) SetDlgItemText(kIsrc, rec->Audio->Isrc);
  // Generated records and records without audio data show a blank ISRC and cannot be edited; Apply
  // skips the same records.
  if (rec->IsGenerated() || rec->Audio == nullptr) {
    EnableInputs(this, {kPreEmphasis, kCopyPermitted, kIsrc}, FALSE);
    SetDlgItemText(kIsrc, "");
  }
  return TRUE;
}

BOOL CTabGenPropTrack::Apply() {
  FSItemInfo* rec = m_context.layout->Record(m_context.row);
  if (!m_initialised || rec == nullptr || rec->Audio == nullptr || rec->IsGenerated()) return TRUE;
  SAudioTrackPage page;
  page.isrc = Text(this, kIsrc);
  page.preEmphasis = Checked(this, kPreEmphasis);
  page.copyPermitted = Checked(this, kCopyPermitted);
  // Gives ApplyAudioTrackPage a table of contents to work on when there is no document, so the
  // record's values can still be applied.
  static CCdxTOC none;
  CCdxTOC& target = m_context.document != nullptr ? m_context.document->m_targetTOC : none;
  // A refusal shows message 4409 and returns FALSE, which makes CGenAudioTrack::OnOK skip the text
  // page and the refresh.
  if (!ApplyAudioTrackPage(*rec->Audio, target, page)) {
    m_context.Show(4409, CString(), 0, MB_ICONERROR);
    return FALSE;
  }
  return TRUE;
}

// Decides for both OnInitDialog and Apply whether the text fields are in use. A true result also
// guarantees that the record and its Audio are not null, which OnInitDialog depends on when it
// dereferences them.
BOOL TrkCDText::Shown() const {
  const FSItemInfo* rec = m_context.layout->Record(m_context.row);
  return m_context.writeCdText && m_context.disc != nullptr && m_context.disc->cdTextPossible && rec != nullptr &&
         !rec->IsGenerated() && rec->Audio != nullptr;
}

BOOL TrkCDText::OnInitDialog() {
  CRowPage::OnInitDialog();
  const int ids[] = {kTitle, kPerformer, kSongwriter, kComposer, kArranger, kMessage};
  if (!Shown()) {
    for (int id : ids) Enable(this, id, FALSE);
    return TRUE;
  }
  const FSAudioInfo& a = *m_context.layout->Record(m_context.row)->Audio;
  SetDlgItemText(kTitle, a.Title);
  SetDlgItemText(kPerformer, a.Performer);
  SetDlgItemText(kSongwriter, a.Songwriter);
  SetDlgItemText(kComposer, a.Composer);
  SetDlgItemText(kArranger, a.Arranger);
  SetDlgItemText(kMessage, a.MessageText);
  return TRUE;
}

BOOL TrkCDText::Apply() {
  if (!m_initialised || !Shown() || m_context.document == nullptr) return TRUE;
  // The values fill the struct by position, so this order must match the order of its fields.
  const STrackCdTextPage page{Text(this, kTitle),    Text(this, kPerformer), Text(this, kSongwriter),
                              Text(this, kComposer), Text(this, kArranger),  Text(this, kMessage)};
  return ApplyAudioTrackCdText(*m_context.layout, m_context.row, m_context.document->m_targetTOC, page);
}

CAudioPropSheet::CAudioPropSheet(SPropertyContext& c) : CPropertySheet(128U), m_general(c), m_text(c) {}

CGenAudioTrack::CGenAudioTrack(SPropertyContext& context, CWnd* parent)
    : CPropertyHost(m_propSheet, parent), m_propSheet(context), m_context(context) {
  Add(m_propSheet.m_general);
  Add(m_propSheet.m_text);
}

BOOL CGenAudioTrack::OnInitDialog() {
  CPropertyHost::OnInitDialog();
  SetWindowText(Str(6590));
  FSItemInfo* rec = m_context.layout->Record(m_context.row);
  // The title is taken from the row's text 0. The CD-Text page reads Title when its own window is
  // created, so a tab opened after this shows the name now used in the layout.
  if (rec != nullptr && rec->Audio != nullptr) rec->Audio->Title = m_context.layout->Text(m_context.row, 0);
  return TRUE;
}

// The text page is applied only if the general page succeeded, and the refresh needs both. The
// dialog closes in either case; a failure gives 0 instead of IDOK.
void CGenAudioTrack::OnOK() {
  BOOL ok = m_propSheet.m_general.Apply();
  if (ok) ok = m_propSheet.m_text.Apply();
  if (ok && m_context.layout->capacityRefresh) m_context.layout->capacityRefresh(90, TRUE);
  EndDialog(ok ? IDOK : 0);
}

// ---------------------------------------------------------------------------
// Opening the dialogs
// ---------------------------------------------------------------------------

ERowDialog RowDialogFor(const FSItemInfo* record) {
  // The order of the tests settles mixed cases: the tags come before the contents, and a record
  // with Data gets the row dialog even if it also has Audio.
  if (record == nullptr) return ERowDialog::kNone;
  if (record->IsTag(FSNodeTag::kRoot)) return ERowDialog::kDisc;
  if (record->IsTag(FSNodeTag::kSession) || record->IsTag(FSNodeTag::kTrackData) || record->Data != nullptr) {
    return ERowDialog::kRow;
  }
  if (record->Audio != nullptr) return ERowDialog::kAudioTrack;
  return ERowDialog::kNone;
}

// The caller's context must stay alive until the modal dialog ends. A null layout, or a row
// without a dialog of its own, opens nothing and returns 0, the same value as a failed audio track
// edit.
INT_PTR ShowRowProperties(SPropertyContext& context, CWnd* parent) {
  switch (RowDialogFor(context.layout != nullptr ? context.layout->Record(context.row) : nullptr)) {
    case ERowDialog::kRow: {
      CPropInfo dialog(context, parent);
      return dialog.DoModal();
    }
    case ERowDialog::kDisc: {
      CPropCD dialog(context, TRUE, parent);
      return dialog.DoModal();
    }
    case ERowDialog::kAudioTrack: {
      CGenAudioTrack dialog(context, parent);
      return dialog.DoModal();
    }
    case ERowDialog::kNone: break;
  }
  return 0;
}

// Opens the disc dialog without a row, so OnOK stores only the boot page. The layout must not be
// null here, because the constructor of CPropCD reads its mode.
INT_PTR ShowBootSettings(SPropertyContext& context, CWnd* parent) {
  CPropCD dialog(context, FALSE, parent);
  return dialog.DoModal();
}

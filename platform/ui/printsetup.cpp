// The print set-up dialog: a template of its own (the common dialogs are
// the window layer's, not the program's), filled from the print layer's
// list of queues.
// The print layer first: its names (LOGPIXELSX ...) are macros of the
// window layer's drawing header.
#include "print/print.h"

#include "ui/printsetup.h"

#include <mutex>

#include "ui/rcscript.h"

namespace qelui {
namespace {

std::mutex g_lock;
PrintSetup g_setup;
bool g_chosen = false;

// The form, in the resource script syntax the layer reads.
constexpr const char* kTemplate = R"(
1 DIALOGEX 0, 0, 262, 118
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Print Setup"
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    GROUPBOX        "Printer", 1072, 6, 4, 250, 44
    LTEXT           "&Name:", 1093, 12, 18, 36, 8
    COMBOBOX        1139, 50, 16, 200, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
    LTEXT           "", 1090, 50, 33, 200, 8
    GROUPBOX        "Paper", 1073, 6, 52, 160, 36
    LTEXT           "Si&ze:", 1089, 12, 68, 36, 8
    COMBOBOX        1137, 50, 66, 110, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP
    GROUPBOX        "Orientation", 1074, 172, 52, 84, 36
    AUTORADIOBUTTON "P&ortrait", 1056, 178, 62, 72, 10, WS_GROUP | WS_TABSTOP
    AUTORADIOBUTTON "L&andscape", 1057, 178, 74, 72, 10
    DEFPUSHBUTTON   "OK", 1, 150, 96, 50, 14
    PUSHBUTTON      "Cancel", 2, 206, 96, 50, 14
END
)";

const RcDialog* Template() {
  static RcScript script;
  static const bool parsed = [] {
    std::string error;
    return script.Parse(kTemplate, &error);
  }();
  return parsed ? script.Dialog(1) : nullptr;
}

}  // namespace

PrintSetup CurrentPrintSetup() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_setup;
}

void SetCurrentPrintSetup(const PrintSetup& setup) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_setup = setup;
  g_chosen = true;
}

bool HasPrintSetup() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_chosen;
}

const std::vector<PaperSize>& PaperSizes() {
  // ISO 216 A and B series, and the North American sizes (ANSI/ASME Y14.1).
  static const std::vector<PaperSize> sizes = {{"A3", 297.0, 420.0},        {"A4", 210.0, 297.0},
                                               {"A5", 148.0, 210.0},        {"B5", 176.0, 250.0},
                                               {"Letter", 215.9, 279.4},    {"Legal", 215.9, 355.6},
                                               {"Executive", 184.15, 266.7}};
  return sizes;
}

PaperSize PaperSizeNamed(const std::string& name) {
  for (const PaperSize& p : PaperSizes())
    if (name == p.name) return p;
  return PaperSizes()[1];
}

}  // namespace qelui

CPrintDialog::CPrintDialog(BOOL, DWORD, CWnd* parent) : CDialog(0, parent) {}

INT_PTR CPrintDialog::DoModal() {
  qelui::EnsureApp();
  const qelui::RcDialog* t = qelui::Template();
  if (!t) return -1;
  m_setup = qelui::CurrentPrintSetup();
  if (!qelui::BuildDialog(this, *t, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, false)) return -1;
  m_ended = false;
  m_result = -1;
  NoteBuiltPlace();
  m_focusFirst = SendMessage(WM_INITDIALOG) != FALSE;
  return RunModalLoop("dialog-print-setup");
}

BOOL CPrintDialog::OnInitDialog() {
  const std::vector<qelprint::PrinterEntry> printers = qelprint::EnumPrinters();
  std::string chosen = m_setup.printer;
  if (chosen.empty()) chosen = qelprint::GetDefaultPrinter();
  int selected = -1;
  for (const qelprint::PrinterEntry& p : printers) {
    const int row = static_cast<int>(
        SendDlgItemMessage(kPrinter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name.c_str())));
    if (p.name == chosen || (selected < 0 && p.isDefault)) selected = row;
  }
  if (selected < 0 && !printers.empty()) selected = 0;
  SendDlgItemMessage(kPrinter, CB_SETCURSEL, static_cast<WPARAM>(selected));
  // Without a print queue there is nothing to set up: the form says so
  // and only Cancel is left.
  const bool any = !printers.empty();
  SetDlgItemText(kNoPrinter, any ? "" : "No printer is installed.");
  for (int id : {kPrinter, kPaper, kPortrait, kLandscape, IDOK})
    if (CWnd* c = GetDlgItem(id)) c->EnableWindow(any);
  int paper = 0;
  for (const qelui::PaperSize& p : qelui::PaperSizes()) {
    const int row = static_cast<int>(SendDlgItemMessage(kPaper, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name)));
    if (m_setup.paper == p.name) paper = row;
  }
  SendDlgItemMessage(kPaper, CB_SETCURSEL, static_cast<WPARAM>(paper));
  CheckRadioButton(kPortrait, kLandscape, m_setup.landscape ? kLandscape : kPortrait);
  if (!any)
    if (CWnd* cancel = GetDlgItem(IDCANCEL)) {
      cancel->SetFocus();
      return FALSE;
    }
  return TRUE;
}

void CPrintDialog::OnOK() {
  auto text = [this](int id) {
    const LRESULT row = SendDlgItemMessage(id, CB_GETCURSEL);
    if (row < 0) return std::string();
    std::string s(static_cast<size_t>(SendDlgItemMessage(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(row))) + 1, '\0');
    SendDlgItemMessage(id, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(s.data()));
    s.resize(s.find('\0') == std::string::npos ? s.size() : s.find('\0'));
    return s;
  };
  const std::string printer = text(kPrinter);
  if (printer.empty()) return;  // nothing to print on
  m_setup.printer = printer;
  m_setup.paper = text(kPaper);
  if (m_setup.paper.empty()) m_setup.paper = "A4";
  m_setup.landscape = IsDlgButtonChecked(kLandscape) == BST_CHECKED;
  qelui::SetCurrentPrintSetup(m_setup);
  EndDialog(IDOK);
}

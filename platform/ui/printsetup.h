// The print set-up common dialog: which printer, which paper size and which
// orientation the program's printing uses. The printers are the machine's
// print queues (CUPS, and the virtual printers of the print layer); the
// choice lasts for the run and every later print or preview takes it.
#pragma once

#include <string>
#include <vector>

#include "ui/dialog.h"

namespace qelui {

// What printing uses: the queue (empty: the default one), the paper by
// its name ("A4", "Letter" ...) and the orientation.
struct PrintSetup {
  std::string printer;
  std::string paper = "A4";
  bool landscape = false;
};
PrintSetup CurrentPrintSetup();
void SetCurrentPrintSetup(const PrintSetup& setup);
// Whether a set-up was chosen in this run (else printing keeps the
// printer's own defaults).
bool HasPrintSetup();

// The paper sizes offered, by name, with their size in millimetres
// (portrait).
struct PaperSize {
  const char* name;
  double widthMm, heightMm;
};
const std::vector<PaperSize>& PaperSizes();
// The size of a named paper; A4 for an unknown name.
PaperSize PaperSizeNamed(const std::string& name);

}  // namespace qelui

class CPrintDialog : public CDialog {
 public:
  // Control ids as the common dialog numbers them.
  static constexpr int kPrinter = 1139, kPaper = 1137, kPortrait = 1056, kLandscape = 1057, kNoPrinter = 1090;

  // Only the set-up form is offered; `printSetupOnly` FALSE is taken as
  // TRUE (the print form is the window layer's own print dialog).
  explicit CPrintDialog(BOOL printSetupOnly = TRUE, DWORD flags = 0, CWnd* parent = nullptr);

  // The set-up form over the current choice; OK makes the form's choice
  // current.
  INT_PTR DoModal() override;
  BOOL OnInitDialog() override;
  void OnOK() override;

  CString GetDeviceName() const { return m_setup.printer.c_str(); }
  const qelui::PrintSetup& Setup() const { return m_setup; }

 private:
  qelui::PrintSetup m_setup;
};

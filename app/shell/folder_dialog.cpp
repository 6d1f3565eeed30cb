/*
 * Lets the user confirm a folder and writes it into the caller's string, with one rule,
 * CanConfirm, behind both the OK button and the final choice.
 */
#include "shell/folder_dialog.h"

#include "shell/shell_services.h"
#include "ui/rcscript.h"

namespace {
constexpr UINT kDriveCdrom = 5;
}  // namespace

// The dialog keeps a reference to `result`, so the caller's string must outlive it.
CFolderDialog::CFolderDialog(CString& result, int mode)
    : CFolderPickerDialog(result.IsEmpty() ? nullptr : static_cast<LPCTSTR>(result)), m_result(result), m_mode(mode) {
  m_ofn.lpstrTitle = qelui::RcString(6502);
  SetOkButtonLabel(qelui::RcString(6501).c_str());
}

bool CFolderDialog::CanConfirm(const std::string& folder) const {
  if (folder.empty()) return false;
  return m_mode != 0 || Services().driveType(folder) != kDriveCdrom;
}

bool CFolderDialog::ChooseFile(const std::string& folder) {
  if (!CanConfirm(folder)) return false;
  m_path = folder;
  m_result = folder.c_str();
  return true;
}

void CFolderDialog::OnFolderChange() {
  // OK follows the folder shown: disabled on a CD-ROM drive.
  if (m_mode == 0) EnableOK(CanConfirm(static_cast<LPCTSTR>(GetShownFolder())));
}

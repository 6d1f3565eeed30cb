// The folder picker: the user browses folders and confirms the one shown.
// In mode 0 a folder on a CD-ROM drive cannot be confirmed (temporary, work
// and output folders); any other mode takes any folder.
#pragma once

#include "ui/folderdlg.h"

class CFolderDialog : public CFolderPickerDialog {
 public:
  CFolderDialog(CString& result, int mode);
  // The user's OK on a folder: false (the dialog stays) for a CD-ROM folder
  // in mode 0; otherwise the result takes the folder.
  bool ChooseFile(const std::string& folder) override;
  // Whether OK is enabled while the folder is shown (mode 0 checks each
  // folder the dialog shows).
  bool CanConfirm(const std::string& folder) const;

 protected:
  void OnFolderChange() override;

 private:
  CString& m_result;
  int m_mode;
};

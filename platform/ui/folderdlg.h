// The folder picker: a file dialog that shows folders only and takes the
// folder the user confirms. While it shows, the program hears each change
// of the folder shown (OnFolderChange) and may enable or disable the OK
// button for it; the user's OK goes through ChooseFile, which may refuse
// the folder (the dialog then stays). Tests answer it through the file
// dialog hook like any file dialog.
#pragma once

#include <string>

#include "ui/filedlg.h"

class QFileDialog;

class CFolderPickerDialog : public CFileDialog {
 public:
  explicit CFolderPickerDialog(LPCTSTR folder = nullptr, DWORD flags = 0, CWnd* parent = nullptr);
  ~CFolderPickerDialog() override;

  // Shows the dialog in the start folder (m_ofn.lpstrInitialDir, else the
  // current folder); IDOK with the folder in GetPathName, or IDCANCEL.
  INT_PTR DoModal() override;

  // The text of the OK button; the dialog's own when empty.
  void SetOkButtonLabel(LPCTSTR text);
  // While the dialog shows: the folder it shows now, and the OK button's
  // state (it starts enabled for every folder shown).
  CString GetShownFolder() const;
  void EnableOK(BOOL enable);

 protected:
  // The dialog shows another folder (and once for the start folder).
  virtual void OnFolderChange();

 private:
  // Once a move between folders is done: no sub-folder of the folder left
  // behind stays picked.
  void ForgetPickedName();

  std::string m_okText;
  QFileDialog* m_dialog = nullptr;  // while DoModal runs
};

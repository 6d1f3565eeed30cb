// The common file dialogs: open and save with the framework's filter text
// ("Name|*.ext|...||") and OFN_ flags, drawn with Qt's own file dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mfc/collections.h"
#include "ui/wnd.h"

#ifndef OFN_READONLY
#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_EXPLORER 0x00080000
#endif

struct QelOpenFileName {
  DWORD Flags = 0;
  std::string lpstrTitle;
  std::string lpstrInitialDir;
  std::string lpstrFilter;  // the framework's "|" separated filter text
  // The filter chosen when the dialog closed with OK, counted from 1.
  DWORD nFilterIndex = 1;
};

class CFileDialog {
 public:
  CFileDialog(BOOL openDialog, LPCTSTR defaultExt = nullptr, LPCTSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr, CWnd* parent = nullptr);
  virtual ~CFileDialog() = default;

  virtual INT_PTR DoModal();
  // The path chosen (the first one when several were).
  CString GetPathName() const { return m_path.c_str(); }
  CString GetFileName() const;
  CString GetFolderPath() const;
  // The paths chosen, in the order the user gave them: an open dialog with
  // OFN_ALLOWMULTISELECT takes several, any other one. The position of the
  // first (null when none was chosen); each GetNextPathName answers the
  // path at `pos` and moves it on (null after the last).
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

  // The choice of a path as the user's OK would make it: true when the
  // dialog accepts it (and then holds it), false when it stays open.
  virtual bool ChooseFile(const std::string& path);
  // The choice of several paths at once: true when the dialog takes them
  // all (an open dialog with OFN_ALLOWMULTISELECT, each one there when
  // OFN_FILEMUSTEXIST asks); false, holding nothing new, when it stays open.
  virtual bool ChooseFiles(const std::vector<std::string>& paths);

  QelOpenFileName m_ofn;
  BOOL m_bOpenFileDialog;
  std::string m_defaultExt;
  std::string m_fileName;
  CWnd* m_pParentWnd;
  // Pairs of display text and patterns parsed from the filter text.
  std::vector<std::pair<std::string, std::string>> Filters() const;

 protected:
  std::string m_path;
  std::vector<std::string> m_paths;
};

namespace qelui {
// Tests answer file dialogs here instead of a window: the hook calls
// ChooseFile with a path and returns IDOK, or returns IDCANCEL.
using FileDialogHook = std::function<INT_PTR(CFileDialog* dialog)>;
FileDialogHook SetFileDialogHook(FileDialogHook hook);
FileDialogHook CurrentFileDialogHook();
}  // namespace qelui

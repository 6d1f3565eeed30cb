/*
 * Runs the open and save dialogs on Qt's file dialog and keeps the paths chosen. DoModal first
 * gives an installed hook the chance to answer in place of a window; otherwise it sets up the Qt
 * dialog from the flags, texts and filters and shows it until the user cancels or ChooseFiles
 * accepts. ChooseFiles applies the flags and fills m_path and m_paths, which the path getters read
 * afterwards. The hook is shared by the whole process and guarded by a mutex.
 */
#include "ui/filedlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <cstdint>
#include <mutex>

namespace qelui {
namespace {
std::mutex g_lock;
FileDialogHook g_hook;
}  // namespace

// Hands back the hook that was set before, so that the caller can restore it later.
FileDialogHook SetFileDialogHook(FileDialogHook hook) {
  std::lock_guard<std::mutex> lock(g_lock);
  FileDialogHook old = std::move(g_hook);
  g_hook = std::move(hook);
  return old;
}

// Returns a copy, so the hook runs without the lock held and may itself call SetFileDialogHook.
FileDialogHook CurrentFileDialogHook() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_hook;
}
}  // namespace qelui

CFileDialog::CFileDialog(BOOL openDialog, LPCTSTR defaultExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter,
                         CWnd* parent)
    : m_bOpenFileDialog(openDialog),
      m_defaultExt(defaultExt ? defaultExt : ""),
      m_fileName(fileName ? fileName : ""),
      m_pParentWnd(parent) {
  m_ofn.Flags = flags;
  m_ofn.lpstrFilter = filter ? filter : "";
}

// "Text|*.txt|All|*.*||" splits into Text, *.txt, All, *.* and an empty part. The first four make
// two pairs, and the last is dropped for want of a partner.
std::vector<std::pair<std::string, std::string>> CFileDialog::Filters() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> parts;
  std::string cur;
  for (char c : m_ofn.lpstrFilter) {
    if (c == '|') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  for (size_t i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].empty()) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

CString CFileDialog::GetFileName() const {
  return QFileInfo(QString::fromStdString(m_path)).fileName().toStdString().c_str();
}

CString CFileDialog::GetFolderPath() const {
  return QFileInfo(QString::fromStdString(m_path)).absolutePath().toStdString().c_str();
}

POSITION CFileDialog::GetStartPosition() const {
  return m_paths.empty() ? nullptr : reinterpret_cast<POSITION>(static_cast<uintptr_t>(1));
}

CString CFileDialog::GetNextPathName(POSITION& pos) const {
  // A position is the index of its path plus one.
  const size_t at = static_cast<size_t>(reinterpret_cast<uintptr_t>(pos));
  if (at == 0 || at > m_paths.size()) {
    pos = nullptr;
    return CString();
  }
  // With two paths, position 1 answers the first and becomes 2; position 2 answers the second and
  // becomes null.
  pos = at < m_paths.size() ? reinterpret_cast<POSITION>(static_cast<uintptr_t>(at + 1)) : nullptr;
  return m_paths[at - 1].c_str();
}

bool CFileDialog::ChooseFile(const std::string& path) { return ChooseFiles({path}); }

// All paths are checked before anything is stored, so a refusal leaves the earlier choice as it
// was.
bool CFileDialog::ChooseFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  if (paths.size() > 1 && !(m_bOpenFileDialog && (m_ofn.Flags & OFN_ALLOWMULTISELECT))) return false;
  for (const std::string& path : paths) {
    if (path.empty()) return false;
    if ((m_ofn.Flags & OFN_FILEMUSTEXIST) && !QFileInfo::exists(QString::fromStdString(path))) return false;
  }
  m_paths = paths;
  m_path = paths.front();
  return true;
}

INT_PTR CFileDialog::DoModal() {
  if (qelui::FileDialogHook hook = qelui::CurrentFileDialogHook()) return hook(this);
  qelui::EnsureApp();
  QFileDialog dlg(m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr);
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  const bool several = m_bOpenFileDialog && (m_ofn.Flags & OFN_ALLOWMULTISELECT);
  dlg.setFileMode(several             ? QFileDialog::ExistingFiles
                  : m_bOpenFileDialog ? QFileDialog::ExistingFile
                                      : QFileDialog::AnyFile);
  if (!m_ofn.lpstrTitle.empty()) dlg.setWindowTitle(QString::fromStdString(m_ofn.lpstrTitle));
  if (!m_ofn.lpstrInitialDir.empty()) dlg.setDirectory(QString::fromStdString(m_ofn.lpstrInitialDir));
  if (!m_defaultExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(m_defaultExt));
  if (!m_fileName.empty()) dlg.selectFile(QString::fromStdString(m_fileName));
  QStringList filters;
  for (auto& [text, pattern] : Filters()) {
    QString p = QString::fromStdString(pattern);
    // Qt separates patterns with spaces, so "*.bmp;*.png" under the text Images becomes "Images
    // (*.bmp *.png)".
    p.replace(';', ' ');
    filters << QString::fromStdString(text) + " (" + p + ")";
  }
  if (!filters.isEmpty()) dlg.setNameFilters(filters);
  // A refused choice shows the same dialog object again; only a cancel or an accepted choice
  // leaves the loop.
  for (;;) {
    if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
    std::vector<std::string> files;
    for (const QString& f : dlg.selectedFiles()) files.push_back(f.toStdString());
    if (!files.empty() && ChooseFiles(several ? files : std::vector<std::string>{files.front()})) {
      // The list counts from 0 and nFilterIndex from 1, so the second filter gives 2. A filter not
      // found in the list gives 1.
      const int chosen = filters.indexOf(dlg.selectedNameFilter());
      m_ofn.nFilterIndex = chosen >= 0 ? static_cast<DWORD>(chosen + 1) : 1;
      return IDOK;
    }
  }
}

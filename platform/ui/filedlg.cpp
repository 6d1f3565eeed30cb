#include "ui/filedlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <mutex>

namespace qelui {
namespace {
std::mutex g_lock;
FileDialogHook g_hook;
}  // namespace

FileDialogHook SetFileDialogHook(FileDialogHook hook) {
  std::lock_guard<std::mutex> lock(g_lock);
  FileDialogHook old = std::move(g_hook);
  g_hook = std::move(hook);
  return old;
}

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

bool CFileDialog::ChooseFile(const std::string& path) {
  if (path.empty()) return false;
  if ((m_ofn.Flags & OFN_FILEMUSTEXIST) && !QFileInfo::exists(QString::fromStdString(path))) return false;
  m_path = path;
  return true;
}

INT_PTR CFileDialog::DoModal() {
  if (qelui::FileDialogHook hook = qelui::CurrentFileDialogHook()) return hook(this);
  qelui::EnsureApp();
  QFileDialog dlg(m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr);
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dlg.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!m_ofn.lpstrTitle.empty()) dlg.setWindowTitle(QString::fromStdString(m_ofn.lpstrTitle));
  if (!m_ofn.lpstrInitialDir.empty()) dlg.setDirectory(QString::fromStdString(m_ofn.lpstrInitialDir));
  if (!m_defaultExt.empty()) dlg.setDefaultSuffix(QString::fromStdString(m_defaultExt));
  if (!m_fileName.empty()) dlg.selectFile(QString::fromStdString(m_fileName));
  QStringList filters;
  for (auto& [text, pattern] : Filters()) {
    QString p = QString::fromStdString(pattern);
    p.replace(';', ' ');
    filters << QString::fromStdString(text) + " (" + p + ")";
  }
  if (!filters.isEmpty()) dlg.setNameFilters(filters);
  for (;;) {
    if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
    QStringList files = dlg.selectedFiles();
    if (!files.isEmpty() && ChooseFile(files.front().toStdString())) {
      const int chosen = filters.indexOf(dlg.selectedNameFilter());
      m_ofn.nFilterIndex = chosen >= 0 ? static_cast<DWORD>(chosen + 1) : 1;
      return IDOK;
    }
  }
}

#include "shell/folder_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "shell/shell_services.h"
#include "ui/rcscript.h"

namespace {
constexpr UINT kDriveCdrom = 5;
constexpr int kCheckMs = 500;
}  // namespace

CFolderDialog::CFolderDialog(CString& result, int mode)
    : CFileDialog(TRUE, nullptr, "*..*", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT), m_result(result), m_mode(mode) {}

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

INT_PTR CFolderDialog::DoModal() {
  if (qelui::FileDialogHook hook = qelui::CurrentFileDialogHook()) return hook(this);
  qelui::EnsureApp();
  QFileDialog dlg(m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr);
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setWindowTitle(QString::fromStdString(qelui::RcString(6502)));
  dlg.setLabelText(QFileDialog::Accept, QString::fromStdString(qelui::RcString(6501)));
  if (!m_result.IsEmpty()) dlg.setDirectory(QString::fromUtf8(static_cast<LPCTSTR>(m_result)));
  QTimer timer;
  if (m_mode == 0) {
    // OK follows the folder shown: disabled on a CD-ROM drive.
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = dlg.findChild<QDialogButtonBox*>();
      QPushButton* ok = box ? box->button(QDialogButtonBox::Open) : nullptr;
      if (!ok && box) ok = box->button(QDialogButtonBox::Save);
      if (ok) ok->setEnabled(CanConfirm(dlg.directory().absolutePath().toStdString()));
    });
    timer.start(kCheckMs);
  }
  for (;;) {
    if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
    QStringList picked = dlg.selectedFiles();
    std::string folder = picked.isEmpty() ? dlg.directory().absolutePath().toStdString() : picked.front().toStdString();
    if (ChooseFile(folder)) return IDOK;
  }
}

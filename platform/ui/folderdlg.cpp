#include "ui/folderdlg.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/winapp.h"

CFolderPickerDialog::CFolderPickerDialog(LPCTSTR folder, DWORD flags, CWnd* parent)
    : CFileDialog(TRUE, nullptr, nullptr, flags | OFN_HIDEREADONLY, nullptr, parent) {
  if (folder) m_ofn.lpstrInitialDir = folder;
}

CFolderPickerDialog::~CFolderPickerDialog() = default;

void CFolderPickerDialog::SetOkButtonLabel(LPCTSTR text) { m_okText = text ? text : ""; }

CString CFolderPickerDialog::GetShownFolder() const {
  return m_dialog ? m_dialog->directory().absolutePath().toStdString().c_str() : "";
}

namespace {

QPushButton* OkButton(QFileDialog* dialog) {
  auto* box = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
  if (!box) return nullptr;
  QPushButton* ok = box->button(QDialogButtonBox::Open);
  return ok ? ok : box->button(QDialogButtonBox::Save);
}

// The dialog enables its OK button again by itself as the selection and
// the typed name change: a button the program disabled stays disabled.
class KeepDisabled : public QObject {
 public:
  KeepDisabled(QPushButton* button, QObject* parent) : QObject(parent), button_(button) {
    button->installEventFilter(this);
  }
  void SetAllowed(bool allowed) {
    allowed_ = allowed;
    button_->setEnabled(allowed);
  }
  bool Allowed() const { return allowed_; }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange && !allowed_ && button_->isEnabled()) button_->setEnabled(false);
    return false;
  }

 private:
  QPushButton* button_;
  bool allowed_ = true;
};

}  // namespace

void CFolderPickerDialog::EnableOK(BOOL enable) {
  QPushButton* ok = OkButton(m_dialog);
  if (!ok) return;
  auto* keep = ok->findChild<KeepDisabled*>(QString(), Qt::FindDirectChildrenOnly);
  if (!keep) keep = new KeepDisabled(ok, ok);
  keep->SetAllowed(enable != FALSE);
}

void CFolderPickerDialog::OnFolderChange() {}

void CFolderPickerDialog::ForgetPickedName() {
  if (!m_dialog) return;
  // The dialog empties its name box itself only when a folder is opened by a
  // double click. After the parent, back and forward buttons or a typed path
  // the box still names the sub-folder picked in the folder left behind; the
  // dialog then finds no such folder in the one shown and disables OK, and
  // OK would look for it there. The selection and the box are emptied
  // quietly (emptied with its signals, the dialog would select the shown
  // folder's own row and name it), so OK takes the folder shown and is as
  // the program set it.
  if (auto* list = m_dialog->findChild<QAbstractItemView*>("listView"); list && list->selectionModel())
    list->selectionModel()->clearSelection();
  if (auto* name = m_dialog->findChild<QLineEdit*>("fileNameEdit"); name && !name->text().isEmpty()) {
    const QSignalBlocker quiet(name);
    name->clear();
  }
  if (QPushButton* ok = OkButton(m_dialog)) {
    auto* keep = ok->findChild<KeepDisabled*>(QString(), Qt::FindDirectChildrenOnly);
    ok->setEnabled(!keep || keep->Allowed());
  }
}

INT_PTR CFolderPickerDialog::DoModal() {
  if (qelui::FileDialogHook hook = qelui::CurrentFileDialogHook()) return hook(this);
  qelui::EnsureApp();
  QFileDialog dlg(m_pParentWnd ? m_pParentWnd->GetWidget() : nullptr);
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setFileMode(QFileDialog::Directory);
  if (!m_ofn.lpstrTitle.empty()) dlg.setWindowTitle(QString::fromStdString(m_ofn.lpstrTitle));
  if (!m_okText.empty()) dlg.setLabelText(QFileDialog::Accept, QString::fromStdString(m_okText));
  dlg.setDirectory(m_ofn.lpstrInitialDir.empty() ? QDir::currentPath() : QString::fromStdString(m_ofn.lpstrInitialDir));
  m_dialog = &dlg;
  struct Done {
    QFileDialog*& d;
    ~Done() { d = nullptr; }
  } done{m_dialog};
  // Every way of moving (a double click, the parent and back buttons, a
  // typed path) sets the root of the dialog's folder model, in the middle
  // of the move: the program hears the folder at once, and what the dialog
  // kept of the old folder is forgotten once the move is done.
  if (auto* model = dlg.findChild<QFileSystemModel*>())
    QObject::connect(model, &QFileSystemModel::rootPathChanged, &dlg, [this, &dlg](const QString&) {
      OnFolderChange();
      QMetaObject::invokeMethod(
          &dlg, [this] { ForgetPickedName(); }, Qt::QueuedConnection);
    });
  OnFolderChange();
  for (;;) {
    if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
    const QStringList picked = dlg.selectedFiles();
    const std::string folder = picked.isEmpty() ? dlg.directory().absolutePath().toStdString()
                                                : picked.front().toStdString();
    if (ChooseFile(folder)) return IDOK;
  }
}

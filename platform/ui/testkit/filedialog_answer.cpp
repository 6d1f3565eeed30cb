// Answers the real file dialog as a user does (see filedialog_answer.h).
#include "ui/testkit/filedialog_answer.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace qeluitest {

std::unique_ptr<QTimer> AnswerFileDialog(const std::vector<std::string>& rows, const std::string& typed, int& shown) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(20);
  auto answered = std::make_shared<bool>(false);
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer.get(), &QTimer::timeout, [rows, typed, &shown, answered, waited] {
    // The dialog's warning about a name that is not there is read and
    // closed with its button.
    if (auto* warning = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      warning->accept();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    if (*answered) {
      dialog->reject();
      return;
    }
    auto* list = dialog->findChild<QListView*>("listView");
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    if (list == nullptr || name == nullptr || buttons == nullptr) return;
    std::vector<QModelIndex> found;
    for (const std::string& row : rows) {
      const QModelIndexList match = list->model()->match(list->model()->index(0, 0, list->rootIndex()), Qt::DisplayRole,
                                                         QString::fromStdString(row), 1, Qt::MatchExactly);
      if (match.isEmpty()) {
        // The list is still being filled; a list that never shows the
        // rows (a minute) leaves the dialog with Cancel.
        if (++*waited > 3000) dialog->reject();
        return;
      }
      found.push_back(match.front());
    }
    *answered = true;
    ++shown;
    if (rows.empty()) {
      name->setFocus();
      QTest::keyClicks(name, QString::fromStdString(typed));
      // Pressed once this tick is over: a warning it raises runs its own
      // loop, in which the next ticks answer it.
      QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
      return;
    }
    for (size_t i = 0; i < found.size(); ++i) {
      list->scrollTo(found[i]);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                        list->visualRect(found[i]).center());
    }
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    QTimer::singleShot(0, open, [open] { QTest::mouseClick(open, Qt::LeftButton); });
  });
  timer->start();
  return timer;
}

}  // namespace qeluitest

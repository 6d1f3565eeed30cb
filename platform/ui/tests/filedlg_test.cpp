// The open dialog as a user answers it: rows of its list clicked (Ctrl held
// for more than one) and Open pressed, or a name typed. With
// OFN_ALLOWMULTISELECT it takes several files at once, and
// GetStartPosition / GetNextPathName give each of them (in the order the
// dialog hands them over).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QListView>
#include <QMessageBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qeltest/temp_folder.h"
#include "ui/afxwin.h"
#include "ui/filedlg.h"
#include "ui/testkit/uitest.h"

namespace {

// Answers the next file dialog while the returned timer lives, as a user
// does: once its list shows them, clicks the row of each name in `rows`
// (holding Ctrl from the second on) and presses Open; or, with no rows,
// types `typed` into its name box and presses Return. A dialog still up at
// the next tick (it did not take the choice) is cancelled, so a check fails
// instead of the test waiting for ever. `shown` counts the dialogs seen.
std::unique_ptr<QTimer> AnswerDialog(const std::vector<std::string>& rows, const std::string& typed, int& shown) {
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

std::vector<std::string> Chosen(const CFileDialog& dialog) {
  std::vector<std::string> out;
  for (POSITION pos = dialog.GetStartPosition(); pos != nullptr;)
    out.push_back(static_cast<LPCTSTR>(dialog.GetNextPathName(pos)));
  return out;
}

TEST(FileDialog, SeveralRowsChosenAtOnceWhenTheDialogTakesSeveral) {
  qeluitest::Init();
  qeltest::TempFolder dir("filedlg");
  const std::string folder = dir.Path();
  for (const char* name : {"one.wav", "two songs.wav", "three.wav"}) std::ofstream(folder + "/" + name) << "x";
  const DWORD single = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, several = single | OFN_ALLOWMULTISELECT;
  const struct Case {
    const char* what;
    DWORD flags;
    std::vector<std::string> rows;
    std::string typed;
    INT_PTR answer;
    std::vector<std::string> chosen;
  } cases[] = {
      {"three rows",
       several,
       {"two songs.wav", "one.wav", "three.wav"},
       "",
       IDOK,
       {folder + "/one.wav", folder + "/three.wav", folder + "/two songs.wav"}},  // sorted
      {"one row of a dialog that takes several", several, {"three.wav"}, "", IDOK, {folder + "/three.wav"}},
      // Without the flag a Ctrl click chooses the row instead of adding it.
      {"two rows where one is taken", single, {"one.wav", "three.wav"}, "", IDOK, {folder + "/three.wav"}},
      // A name that is not there keeps the dialog up; it is then cancelled.
      {"a missing name typed", several, {}, "four.wav", IDCANCEL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFileDialog dialog(TRUE, "wav", nullptr, c.flags, "Sound files (*.wav)|*.wav|All files (*.*)|*.*||");
    dialog.m_ofn.lpstrInitialDir = folder;
    int shown = 0;
    auto answer = AnswerDialog(c.rows, c.typed, shown);
    EXPECT_EQ(dialog.DoModal(), c.answer);
    answer.reset();
    EXPECT_EQ(shown, 1);
    std::vector<std::string> chosen = Chosen(dialog);
    const std::string first = chosen.empty() ? "" : chosen.front();
    EXPECT_EQ(std::string(static_cast<LPCTSTR>(dialog.GetPathName())), first);
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, c.chosen);
  }
}

// What the hook's answer holds: several paths only for an open dialog that
// takes several, and each one there when the dialog asks for that.
TEST(FileDialog, ChooseFilesTakesWhatTheDialogWouldTake) {
  qeltest::TempFolder dir("filedlg");
  const std::string a = dir.Path() + "/a.iso", b = dir.Path() + "/b.iso", missing = dir.Path() + "/c.iso";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT);
  EXPECT_FALSE(open.ChooseFiles({a, missing}));
  EXPECT_EQ(open.GetStartPosition(), nullptr);
  EXPECT_TRUE(open.ChooseFiles({b, a}));
  EXPECT_EQ(Chosen(open), (std::vector<std::string>{b, a}));
  CFileDialog one(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST);
  EXPECT_FALSE(one.ChooseFiles({a, b}));
  EXPECT_TRUE(one.ChooseFile(a));
  EXPECT_EQ(Chosen(one), (std::vector<std::string>{a}));
  CFileDialog save(FALSE, nullptr, nullptr, OFN_ALLOWMULTISELECT);
  EXPECT_FALSE(save.ChooseFiles({a, b}));
}

}  // namespace

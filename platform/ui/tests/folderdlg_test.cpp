// The folder picker on the real dialog: the user moves between folders by
// double clicks and the parent button, the program enables OK for each
// folder shown, and OK takes the folder shown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/folderdlg.h"
#include "ui/testkit/uitest.h"

namespace {

namespace fs = std::filesystem;

// A folder named "locked" cannot be taken: OK is disabled while it shows.
class Picker : public CFolderPickerDialog {
 public:
  using CFolderPickerDialog::CFolderPickerDialog;
  std::vector<std::string> heard;

 protected:
  void OnFolderChange() override {
    const std::string shown = static_cast<LPCTSTR>(GetShownFolder());
    heard.push_back(shown);
    EnableOK(fs::path(shown).filename() != "locked");
  }
};

class FolderPicker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qeluitest::Init(); }
  void SetUp() override {
    char dir[] = "/tmp/qelpick-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tmp = dir;
    fs::create_directories(tmp / "locked" / "inner");
    fs::create_directories(tmp / "plain");
  }
  void TearDown() override { fs::remove_all(tmp); }

  static QFileDialog* Shown() {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    return d && d->isVisible() ? d : nullptr;
  }
  static QPushButton* Ok(QFileDialog* d) {
    auto* box = d->findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
  }
  // The view the dialog shows its folder in (its list or its details).
  static QAbstractItemView* View(QFileDialog* d) {
    for (const char* name : {"listView", "treeView"}) {
      auto* view = d->findChild<QAbstractItemView*>(name);
      if (view && view->isVisible()) return view;
    }
    return nullptr;
  }
  // The view's row of an entry of the folder shown, once the model has read
  // the folder and the view has laid the row out.
  static QModelIndex Row(QFileDialog* d, const std::string& name) {
    QAbstractItemView* view = View(d);
    if (!view) return {};
    for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r) {
      const QModelIndex i = view->model()->index(r, 0, view->rootIndex());
      if (i.data().toString() == QString::fromStdString(name) && !view->visualRect(i).isEmpty()) return i;
    }
    return {};
  }
  // Clicks reach the dialog through its window as the window system's do:
  // a click moves the keyboard focus, two quick ones make a double click.
  static void ClickOn(QWidget* w, QPoint at = {}, bool twice = false) {
    if (at.isNull()) at = w->rect().center();
    const QPoint in = w->mapTo(w->window(), at);
    if (twice) QTest::mouseDClick(w->window()->windowHandle(), Qt::LeftButton, {}, in);
    else QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, in);
  }
  static void DoubleClick(QFileDialog* d, const QModelIndex& i) {
    ClickOn(View(d)->viewport(), View(d)->visualRect(i).center(), true);
  }
  static void Click(QFileDialog* d, const QModelIndex& i) {
    ClickOn(View(d)->viewport(), View(d)->visualRect(i).center());
  }
  static std::string NameBox(QFileDialog* d) {
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    return name ? name->text().toStdString() : "(no name box)";
  }

  // Runs the steps one after the other while the dialog is up; a step is
  // done when it returns true. The whole run is bounded.
  INT_PTR Run(CFolderPickerDialog& picker, std::vector<std::function<bool(QFileDialog*)>> steps) {
    size_t next = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QFileDialog* d = Shown();
      if (!d) return;
      if (next < steps.size()) {
        if (steps[next](d)) ++next;
      } else {
        d->reject();  // every step done: nothing was taken
      }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
      ADD_FAILURE() << "step " << next << " never done";
      if (QFileDialog* d = Shown()) d->reject();
    });
    timer.start();
    limit.start(60000);
    return picker.DoModal();
  }

  fs::path tmp;
};

TEST_F(FolderPicker, OkFollowsTheFolderShownAndTakesIt) {
  Picker picker(tmp.c_str());
  picker.m_ofn.lpstrTitle = "Work folder";
  picker.SetOkButtonLabel("Take");
  bool lockedDisabled = false, keptAfterClick = false, enabledAgain = false;
  const INT_PTR r = Run(picker, {
                                    [&](QFileDialog* d) {
                                      // The user works in the dialog's window: clicks go to it
                                      // and move the keyboard focus as they would.
                                      if (!d->isActiveWindow()) {
                                        d->activateWindow();
                                        return false;
                                      }
                                      EXPECT_EQ(d->windowTitle().toStdString(), "Work folder");
                                      EXPECT_EQ(Ok(d)->text().toStdString(), "Take");
                                      EXPECT_TRUE(Ok(d)->isEnabled());
                                      const QModelIndex i = Row(d, "locked");
                                      if (!i.isValid()) return false;
                                      DoubleClick(d, i);
                                      return true;
                                    },
                                    [&](QFileDialog* d) {
                                      const QModelIndex i = Row(d, "inner");
                                      if (!i.isValid()) return false;
                                      lockedDisabled = !Ok(d)->isEnabled();
                                      // Selecting a sub-folder names it in the name box and
                                      // leaves OK as the program set it.
                                      Click(d, i);
                                      keptAfterClick = !Ok(d)->isEnabled();
                                      return true;
                                    },
                                    [&](QFileDialog* d) {
                                      if (NameBox(d) != "inner") return false;
                                      ClickOn(d->findChild<QToolButton*>("toParentButton"));
                                      return true;
                                    },
                                    [&](QFileDialog* d) {
                                      // Back in the start folder the sub-folder picked in the
                                      // locked one is forgotten and OK comes back (waited for,
                                      // within the run's limit).
                                      const QModelIndex i = Row(d, "plain");
                                      if (!i.isValid() || !Ok(d)->isEnabled()) return false;
                                      enabledAgain = true;
                                      EXPECT_EQ(NameBox(d), "");
                                      EXPECT_EQ(fs::path(d->selectedFiles().value(0).toStdString()), tmp);
                                      DoubleClick(d, i);
                                      return true;
                                    },
                                    [&](QFileDialog* d) {
                                      if (fs::path(static_cast<LPCTSTR>(picker.GetShownFolder())).filename() != "plain")
                                        return false;
                                      ClickOn(Ok(d));
                                      return true;
                                    },
                                });
  EXPECT_EQ(r, IDOK);
  EXPECT_TRUE(lockedDisabled) << "OK disabled in the locked folder";
  EXPECT_TRUE(keptAfterClick);
  EXPECT_TRUE(enabledAgain) << "OK enabled again back in the start folder";
  EXPECT_EQ(fs::path(static_cast<LPCTSTR>(picker.GetPathName())), tmp / "plain");
  ASSERT_GE(picker.heard.size(), 4u);
  EXPECT_EQ(fs::path(picker.heard.front()), tmp) << "the start folder is heard first";
  EXPECT_EQ(fs::path(picker.heard[1]), tmp / "locked");
  EXPECT_EQ(picker.GetShownFolder(), CString("")) << "no folder shown after the dialog";
}

TEST_F(FolderPicker, ARefusedFolderKeepsTheDialogAndCancelTakesNothing) {
  struct Refusing : CFolderPickerDialog {
    using CFolderPickerDialog::CFolderPickerDialog;
    int asked = 0;
    bool ChooseFile(const std::string& path) override {
      ++asked;
      return fs::path(path).filename() != "locked" && CFolderPickerDialog::ChooseFile(path);
    }
  } picker((tmp / "locked").c_str());
  int clicks = 0;
  const INT_PTR r = Run(picker, {[&](QFileDialog* d) {
                                   ClickOn(Ok(d));
                                   return ++clicks == 2;  // the same dialog again after the refusal
                                 },
                                 [&](QFileDialog* d) {
                                   ClickOn(d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel));
                                   return true;
                                 }});
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(picker.asked, 2);
  EXPECT_TRUE(picker.GetPathName().IsEmpty());
}

}  // namespace

// The open dialog as a user answers it: rows of its list clicked (Ctrl held
// for more than one) and Open pressed, or a name typed. With
// OFN_ALLOWMULTISELECT it takes several files at once, and
// GetStartPosition / GetNextPathName give each of them (in the order the
// dialog hands them over).
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "qeltest/temp_folder.h"
#include "ui/afxwin.h"
#include "ui/filedlg.h"
#include "ui/testkit/filedialog_answer.h"
#include "ui/testkit/uitest.h"

namespace {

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
    auto answer = qeluitest::AnswerFileDialog(c.rows, c.typed, shown);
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

// The compilation page with its target tree, driven in a sheet of its own.
#include "compilation/compilation_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "qeltest/temp_folder.h"
#include "ui/dialog.h"
#include "ui/testkit/uitest.h"

using namespace compilation;

namespace {

CCdxTrack Track(DWORD mode, DWORD size) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_indexes.Add(150);
  t.m_indexes.Add(size - 150);
  return t;
}

std::vector<DroppedTrack> Drop(std::vector<CCdxTrack> tracks) {
  std::vector<DroppedTrack> out;
  for (CCdxTrack& t : tracks) out.push_back({t, 0, nullptr});
  return out;
}

SourceDrag Kind(DWORD kind, DWORD size) { return {kind, size, false, true}; }

class Page : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
  }
  void SetUp() override {
    if (const char* r = getenv("QEL_REGISTRY_DIR")) savedRegistry = r;
    setenv("QEL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    if (savedRegistry.empty())
      unsetenv("QEL_REGISTRY_DIR");
    else
      setenv("QEL_REGISTRY_DIR", savedRegistry.c_str(), 1);
  }
  void Run(CDoc6SD& page, const std::function<void()>& act) {
    CPropertySheet sheet("Compilation");
    sheet.AddPage(&page);
    qelui::SetDialogHook([&](CWnd*) {
      act();
      if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
    });
    sheet.DoModal();
  }

  qeltest::TempFolder dir{"comppage"};
  std::string savedRegistry;
};

std::vector<std::string> TopRows(COXTreeCtrl& tree) {
  std::vector<std::string> rows;
  for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
    rows.push_back(static_cast<LPCTSTR>(tree.GetItemText(i)));
  return rows;
}

}  // namespace

TEST_F(Page, NewProjectShowsTheFixedRowsOnly) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  Run(page, [&] {
    EXPECT_EQ(TopRows(page.TargetTree()), (std::vector<std::string>{"New disc", "Track files"}));
    ASSERT_EQ(page.FixedRows().size(), 7u);
    EXPECT_EQ(page.TargetTree().GetItemText(page.FixedRows()[6]), CString("MPEG files"));
    // WAV is the default kind of audio files.
    EXPECT_EQ(page.TargetTree().GetItemState(page.FixedRows()[2], TVIS_STATEIMAGEMASK) >> 12, 6u);
    EXPECT_EQ(page.TargetTree().GetItemState(page.FixedRows()[3], TVIS_STATEIMAGEMASK) >> 12, 5u);
  });
}

TEST_F(Page, DropsOnRowsOfTheTree) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 74 * 4500;
  CDoc6SD page(tocs, settings);
  Run(page, [&] {
    auto audio = Drop({Track(0, 15000), Track(0, 18000), Track(0, 12000)});
    TargetArrangement& a = page.Targets();
    // Onto the new-disc row, then a data track onto the target row, then an
    // audio file onto the WAV row.
    ASSERT_EQ(a.DropFromSource(page.PlaceOfRow(page.FixedRows()[0]), Kind(4, 45000), audio), 3);
    page.FillTargetTree();
    HTREEITEM target = page.TargetTree().GetRootItem();
    DropPlace p = page.PlaceOfRow(target);
    EXPECT_EQ(p.kind, PlaceKind::Target);
    auto data = Drop({Track(1, 30000)});
    ASSERT_EQ(a.DropFromSource(p, Kind(8, 30000), data), 1);
    auto one = Drop({Track(0, 9000)});
    ASSERT_EQ(a.DropFromSource(page.PlaceOfRow(page.FixedRows()[2]), Kind(4, 9000), one), 1);
    page.FillTargetTree();
    EXPECT_EQ(TopRows(page.TargetTree()),
              (std::vector<std::string>{"Disc 01.cdi", "Audio 02.wav", "New disc", "Track files"}));
    // The target row: audio session, data session, placeholder.
    target = page.TargetTree().GetRootItem();
    std::vector<PlaceKind> kinds;
    std::vector<DWORD> sessions;
    for (HTREEITEM s = page.TargetTree().GetChildItem(target); s; s = page.TargetTree().GetNextSiblingItem(s)) {
      DropPlace sp = page.PlaceOfRow(s);
      kinds.push_back(sp.kind);
      sessions.push_back(sp.session);
    }
    EXPECT_EQ(kinds, (std::vector<PlaceKind>{PlaceKind::Session, PlaceKind::Session, PlaceKind::Session}));
    EXPECT_EQ(sessions, (std::vector<DWORD>{0, 1, 2}));
    HTREEITEM track = page.TargetTree().GetChildItem(page.TargetTree().GetChildItem(target));
    DropPlace tp = page.PlaceOfRow(page.TargetTree().GetNextSiblingItem(track));
    EXPECT_EQ(tp.kind, PlaceKind::Track);
    EXPECT_EQ(tp.track, 1u);
    EXPECT_EQ(page.PlaceOfRow(page.TargetTree().GetNextSiblingItem(target)).kind, PlaceKind::Target);
    qeluitest::Snap(&page, "compilation-page-targets");
  });
}

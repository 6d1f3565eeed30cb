// The target tree's context menu as the user opens it (a right click on a
// row, the menu key) and the commands chosen from it: rename, a new length,
// a new index; the source tree's copy and open keys and the paste into the
// target tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "compilation/compilation_page.h"
#include "compilation/track_tree.h"
#include "page_fixture.h"
#include "ui/menu.h"
#include "ui/rcscript.h"
#include "ui/testkit/input.h"

using namespace compilation;
using comptest::ClickRow;

namespace {

CCdxTrack Track(DWORD mode, DWORD size) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_indexes.Add(150);
  t.m_indexes.Add(size - 150);
  t.m_preGap = 150;
  return t;
}

std::vector<DroppedTrack> Drop(std::vector<CCdxTrack> tracks) {
  std::vector<DroppedTrack> out;
  for (CCdxTrack& t : tracks) out.push_back({t, 0, nullptr});
  return out;
}

// Target 0: a disc of two audio tracks; target 1: a data disc of one mode 1
// track.
void Arrange(TargetArrangement& a) {
  auto audio = Drop({Track(0, 3000), Track(0, 3000)});
  a.DropFromSource({PlaceKind::NewDisc}, {kSubAudioDisc, 6000, false, false}, audio);
  auto data = Drop({Track(1, 3000)});
  a.DropFromSource({PlaceKind::NewDisc}, {kSubDataMode1, 3000, false, true}, data);
}

std::vector<UINT> EnabledItems(HMENU menu) {
  std::vector<UINT> out;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    const UINT id = ::GetMenuItemID(menu, i);
    if (id && id != static_cast<UINT>(-1) && !(::GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED)) out.push_back(id);
  }
  return out;
}

// Pumps until `done`, for at most a minute.
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    qeluitest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

HTREEITEM Child(COXTreeCtrl& tree, HTREEITEM row, int n) {
  HTREEITEM i = tree.GetChildItem(row);
  while (i && n-- > 0) i = tree.GetNextSiblingItem(i);
  return i;
}

std::vector<std::string> Children(COXTreeCtrl& tree, HTREEITEM row) {
  std::vector<std::string> out;
  for (HTREEITEM i = tree.GetChildItem(row); i; i = tree.GetNextSiblingItem(i))
    out.push_back(static_cast<LPCTSTR>(tree.GetItemText(i)));
  return out;
}

std::vector<DWORD> Indexes(const CCdxTrack& t) {
  std::vector<DWORD> out;
  for (DWORD i = 0; i < t.IndexTot(); ++i) out.push_back(t.m_indexes[static_cast<INT_PTR>(i)]);
  return out;
}

// Types `time` into the running time edit of the tree and ends it with
// Return.
void TypeTime(CPTree& tree, const char* time) {
  CPEdit* edit = tree.TimeEditor();
  ASSERT_NE(edit, nullptr);
  const HWND w = edit->m_hWnd;
  qeluitest::KeyClick(w, VK_HOME);
  qeluitest::TypeText(w, time);
  qeluitest::KeyClick(w, VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return tree.TimeEditor() == nullptr; }));
  qeluitest::Pump();
}

class TargetMenu : public comptest::PageTest {
 protected:
  void TearDown() override {
    qelui::SetMenuTrackHook(nullptr);
    PageTest::TearDown();
  }
  // The commands the next menus offer; each menu chooses `choose`.
  void Watch() {
    qelui::SetMenuTrackHook([this](HMENU menu) {
      offered.push_back(EnabledItems(menu));
      // A greyed item cannot be chosen.
      const std::vector<UINT>& on = offered.back();
      return std::find(on.begin(), on.end(), choose) != on.end() ? choose : 0u;
    });
  }
  std::vector<std::vector<UINT>> offered;
  UINT choose = 0;
};

}  // namespace

// A right click on a row opens the menu with the commands its kind allows
// (the row it hits becomes the selection); fixed rows open none; the menu
// key opens the same menu for the selected rows.
TEST_F(TargetMenu, RightClicksAndTheMenuKeyOpenTheRowsMenu) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  Arrange(page.Targets());
  Watch();
  Run(page, [&] {
    COXTreeCtrl& tree = page.TargetTree();
    HTREEITEM audio = tree.GetRootItem();
    HTREEITEM session = tree.GetChildItem(audio);
    HTREEITEM first = Child(tree, session, 0), second = Child(tree, session, 1);
    HTREEITEM data = tree.GetNextSiblingItem(audio);
    HTREEITEM dataTrack = tree.GetChildItem(tree.GetChildItem(data));
    ASSERT_NE(dataTrack, nullptr);
    tree.Expand(first, TVE_EXPAND);
    tree.Expand(second, TVE_EXPAND);
    struct Case {
      const char* what;
      HTREEITEM row;
      std::vector<std::vector<UINT>> offered;  // none for no menu
    } cases[] = {
        {"disc target", audio, {{1974, 1975, 1976, 1982}}},
        {"session", session, {{1975}}},
        {"audio track", first, {{1974, 1975, 1976, 1981, 1982}}},
        {"data track", dataTrack, {{1975, 1976, 1981, 1980, 1982}}},
        {"index 1 of the first track", Child(tree, first, 1), {{1975, 1981}}},
        {"index 0 of the first track", Child(tree, first, 0), {{1975, 1981}}},
        {"index 0 of the second track", Child(tree, second, 0), {{1981}}},
        {"new disc", page.FixedRows()[0], {}},
        {"WAV files", page.FixedRows()[2], {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_NE(c.row, nullptr);
      offered.clear();
      ClickRow(tree, c.row, qeluitest::kRightButton);
      EXPECT_EQ(tree.GetSelectedItem(), c.row);
      EXPECT_EQ(offered, c.offered);
    }
    // Every item names its command.
    qelui::SetMenuTrackHook([&](HMENU menu) {
      for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        const UINT id = ::GetMenuItemID(menu, i);
        if (id == 0 || id == static_cast<UINT>(-1)) continue;
        char text[128] = "";
        ::GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
        EXPECT_STRNE(text, "") << id;
      }
      offered.push_back(EnabledItems(menu));
      return 0u;
    });
    // The menu key on the selected data track.
    tree.SelectItem(dataTrack);
    offered.clear();
    qeluitest::Key(&page, 7105, VK_APPS);
    EXPECT_EQ(offered, (std::vector<std::vector<UINT>>{{1975, 1976, 1981, 1980, 1982}}));
    // Two rows chosen with Ctrl: only delete.
    ClickRow(tree, first);
    const POINT at = comptest::OnLabel(tree, second);
    qeluitest::MousePress(tree.m_hWnd, at, qeluitest::kLeftButton, qeluitest::kControl);
    qeluitest::MouseRelease(tree.m_hWnd, at, qeluitest::kLeftButton, qeluitest::kControl);
    ASSERT_EQ(tree.GetSelectedCount(), 2u);
    offered.clear();
    qeluitest::Key(&page, 7105, VK_APPS);
    EXPECT_EQ(offered, (std::vector<std::vector<UINT>>{{1975}}));
  });
}

// "Rename" starts the edit of the row's name; what is typed names the
// target.
TEST_F(TargetMenu, RenameEditsTheName) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  Arrange(page.Targets());
  Watch();
  choose = 1976;
  Run(page, [&] {
    COXTreeCtrl& tree = page.TargetTree();
    ClickRow(tree, tree.GetRootItem(), qeluitest::kRightButton);
    qeluitest::Pump();
    CEdit* edit = tree.GetEditControl();
    ASSERT_NE(edit, nullptr);
    const HWND w = edit->m_hWnd;
    qeluitest::KeyClick(w, 'A', qeluitest::kControl);
    qeluitest::TypeText(w, "Mix");
    qeluitest::KeyClick(w, VK_RETURN);
    qeluitest::Pump();
    EXPECT_STREQ(static_cast<LPCTSTR>(tocs[0].m_text2), "Mix.cdi");
    EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(tree.GetRootItem())), "Mix.cdi");
  });
}

// "Change the length" edits the track's length; the indexes end where the
// track now ends, and the rows show them.
TEST_F(TargetMenu, ANewLengthFitsTheIndexes) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  Arrange(page.Targets());
  Watch();
  choose = 1981;
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    const CCdxTrack& t = tocs[0].SessionGet(0).TrackGet(0);
    ASSERT_EQ(Indexes(t), (std::vector<DWORD>{150, 2850}));
    struct Case {
      const char* typed;
      DWORD size;
      std::vector<DWORD> indexes;
      const char* lastIndexLength;  // the last index row's length column
    } cases[] = {
        {"002000", 1500, {150, 1350}, "00:18:00"},  // shorter: the last index is cut
        {"000100", 75, {75}, "00:01:00"},           // inside the pause: index 1 goes
        {"003000", 2250, {2250}, "00:30:00"},       // longer: the last index grows
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed);
      HTREEITEM track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
      ClickRow(tree, track, qeluitest::kRightButton);
      TypeTime(tree, c.typed);
      EXPECT_EQ(t.m_size, c.size);
      EXPECT_EQ(Indexes(t), c.indexes);
      track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
      ASSERT_EQ(Children(tree, track).size(), c.indexes.size());
      const std::string shown = static_cast<LPCTSTR>(
          tree.GetItemText(Child(tree, track, static_cast<int>(c.indexes.size()) - 1), kColLength));
      EXPECT_EQ(shown.substr(0, 8), c.lastIndexLength);
    }
  });
}

// "Add index" puts a new row under the track and edits its length: a
// length shorter than the index before splits it; a longer one adds
// nothing; a track with 99 indexes takes none and tells why.
TEST_F(TargetMenu, AddIndexSplitsTheIndexBefore) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  Arrange(page.Targets());
  // Target 2: a data track of 99 indexes.
  CCdxTrack full = Track(1, 99 * 30);
  full.m_indexes.SetSize(0);
  for (int i = 0; i < 99; ++i) full.m_indexes.Add(30);
  auto one = Drop({full});
  page.Targets().DropFromSource({PlaceKind::NewDisc}, {kSubDataMode1, 99 * 30, false, true}, one);
  std::vector<UINT> events;
  page.m_onEvent = [&](const ArrangeEvent& e) { events.push_back(e.id); };
  Watch();
  choose = 1980;
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    const CCdxTrack& t = tocs[1].SessionGet(0).TrackGet(0);
    auto dataTrack = [&] { return tree.GetChildItem(tree.GetChildItem(tree.GetNextSiblingItem(tree.GetRootItem()))); };
    ClickRow(tree, dataTrack(), qeluitest::kRightButton);
    // The new row waits for its length, its time edit open.
    HTREEITEM added = tree.GetSelectedItem();
    EXPECT_EQ(tree.GetParentItem(added), dataTrack());
    EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(added)), "New index");
    EXPECT_EQ(page.NewIndexRow(), added);
    TypeTime(tree, "001000");  // 750 blocks
    EXPECT_EQ(Indexes(t), (std::vector<DWORD>{150, 2100, 750}));
    EXPECT_EQ(Children(tree, dataTrack()).size(), 3u);
    EXPECT_EQ(page.NewIndexRow(), nullptr);
    // A new index as long as the index before it: nothing changes and the
    // row goes again.
    ClickRow(tree, dataTrack(), qeluitest::kRightButton);
    EXPECT_EQ(Children(tree, dataTrack()).size(), 4u);
    TypeTime(tree, "001000");
    EXPECT_EQ(Indexes(t), (std::vector<DWORD>{150, 2100, 750}));
    EXPECT_EQ(Children(tree, dataTrack()).size(), 3u);
    // 99 indexes: no row, event 6581.
    HTREEITEM third = tree.GetNextSiblingItem(tree.GetNextSiblingItem(tree.GetRootItem()));
    HTREEITEM fullTrack = tree.GetChildItem(tree.GetChildItem(third));
    ASSERT_NE(fullTrack, nullptr);
    ClickRow(tree, fullTrack, qeluitest::kRightButton);
    EXPECT_EQ(Children(tree, fullTrack).size(), 99u);
    EXPECT_EQ(tree.TimeEditor(), nullptr);
    EXPECT_EQ(events, (std::vector<UINT>{6581}));
    EXPECT_FALSE(qelui::RcString(6581).empty());
  });
}

// Ctrl+C in the source tree keeps its selected rows; Ctrl+V in the target
// tree puts them onto the selected row as a drag would; the + key opens a
// drive row with its disc and sessions.
TEST_F(TargetMenu, CopyAndPasteFromTheSourceTree) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  CCdxTOC disc;
  CCdxSession session;
  session.m_type = 0;  // audio
  for (DWORD i = 0; i < 2; ++i) {
    CCdxTrack t = Track(0, 3000 + 1000 * i);
    t.m_sourcePosition = i;
    session.m_tracks.Add(t);
  }
  disc.m_sessions.Add(session);
  Run(page, [&] {
    page.FillSourceTree({{"Reader A", 1, &disc}});
    COXTreeCtrl& src = page.SourceTree();
    HTREEITEM drive = src.GetRootItem();
    HTREEITEM discRow = src.GetChildItem(drive);
    HTREEITEM sessionRow = src.GetChildItem(discRow);
    auto expanded = [&](HTREEITEM row) { return (src.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; };
    for (HTREEITEM r : {sessionRow, discRow, drive}) src.Expand(r, TVE_COLLAPSE);
    src.SelectItem(drive);
    qeluitest::Key(&page, 7104, VK_ADD);
    EXPECT_TRUE(expanded(drive));
    EXPECT_TRUE(expanded(discRow));
    EXPECT_TRUE(expanded(sessionRow));
    // The disc row copied, pasted onto "New disc".
    COXTreeCtrl& target = page.TargetTree();
    src.SelectItem(discRow);
    qeluitest::KeyClick(src.m_hWnd, 'C', qeluitest::kControl);
    target.SelectItem(page.FixedRows()[0]);
    qeluitest::KeyClick(target.m_hWnd, 'V', qeluitest::kControl);
    qeluitest::Pump();
    ASSERT_EQ(page.Targets().TargetCount(), 1u);
    EXPECT_EQ(tocs[0].SessionTot() > 0 ? tocs[0].SessionGet(0).TrackTot() : 0u, 2u);
    // Column 1 names each track's place on its source disc.
    HTREEITEM second = Child(target, target.GetChildItem(target.GetRootItem()), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(static_cast<LPCTSTR>(target.GetItemText(second, kColSource)), "Track 2 of Disc1");
    // A paste onto the WAV files row: a WAV target per track.
    target.SelectItem(page.FixedRows()[2]);
    qeluitest::KeyClick(target.m_hWnd, 'V', qeluitest::kControl);
    qeluitest::Pump();
    EXPECT_EQ(page.Targets().TargetCount(), 3u);
    // Without Ctrl the keys only move in the tree.
    target.SelectItem(page.FixedRows()[0]);
    qeluitest::KeyClick(target.m_hWnd, 'V');
    qeluitest::Pump();
    EXPECT_EQ(page.Targets().TargetCount(), 3u);
  });
}

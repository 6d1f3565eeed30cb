// Rows dragged with the mouse from the source tree onto the rows of the
// target tree, as a user drags them.
#include <gtest/gtest.h>

#include <map>

#include "compilation/compilation_page.h"
#include "page_fixture.h"
#include "ui/rcscript.h"
#include "ui/winapp.h"
#include "win32/msgbox.h"

using namespace compilation;

namespace {

// The two index lengths add up to the track's size: 9000 blocks give 150 and 8850. The size must
// not be below 150, or the unsigned subtraction wraps.
CCdxTrack Track(DWORD mode, DWORD size) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_indexes.Add(150);
  t.m_indexes.Add(size - 150);
  return t;
}

// A source disc of one session holding tracks of `modes`, `size` blocks each.
CCdxTOC Disc(std::vector<DWORD> modes, DWORD size, LONG identity) {
  // The identity goes into the medium's state, so discs of one test are told apart by it. The
  // session takes its type from the first track's mode, or 0 when there are no tracks.
  CCdxTOC toc;
  toc.m_medium.SetState(identity);
  CCdxSession s;
  s.m_type = modes.empty() ? 0 : modes[0];
  for (DWORD m : modes) s.m_tracks.Add(Track(m, size));
  toc.m_sessions.Add(s);
  return toc;
}

using comptest::Centre;
using comptest::DragResult;
using comptest::DragRow;
using comptest::OnLabel;

// Counts from 0 and gives null when the tree has fewer top-level rows than asked for.
HTREEITEM NthRoot(COXTreeCtrl& tree, int n) {
  HTREEITEM i = tree.GetRootItem();
  while (i && n-- > 0) i = tree.GetNextSiblingItem(i);
  return i;
}

using Drag = comptest::PageTest;

}  // namespace

TEST_F(Drag, SourceRowsOntoTheRowsOfTheTargetTree) {
  // The list starts with one empty TOC and not with none. The page works on this list itself,
  // which is why the test can read the results from it after the drops.
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 449700;
  CDoc6SD page(tocs, settings);
  CCdxTOC audio = Disc({0, 0, 0}, 9000, 0x11);
  CCdxTOC data = Disc({1}, 30000, 0x22);
  std::vector<ArrangeEvent> events;
  page.m_onEvent = [&](const ArrangeEvent& e) { events.push_back(e); };
  Run(page, [&] {
    // The tree gets pointers to the discs, so both must stay alive while the page runs.
    page.FillSourceTree({{"Reader A", 1, &audio}, {"Reader B", 2, &data}});
    COXTreeCtrl& src = page.SourceTree();
    HTREEITEM audioDisc = src.GetChildItem(NthRoot(src, 0));
    // Source rows nest as drive, disc, session, track, so the first track is two levels below its
    // disc row.
    HTREEITEM audioTrack = src.GetChildItem(src.GetChildItem(audioDisc));
    HTREEITEM dataDisc = src.GetChildItem(NthRoot(src, 1));
    // The cases share one page and build on each other, so their order matters. Target 0 goes from
    // 3 tracks to 4 with the single track and to 5 with the data disc; the refused drop and the
    // drop on the WAV row leave it alone. The rows are given as functions because target rows must
    // be looked up at the time of the drag, after earlier drops have changed the tree.
    struct Case {
      const char* what;
      std::function<HTREEITEM()> from, onto;
      bool allowed;
      DWORD targets;      // targets after the drop
      DWORD firstTracks;  // tracks of target 0 after the drop
    } cases[] = {
        {"audio disc onto the new-disc row", [&] { return audioDisc; }, [&] { return page.FixedRows()[0]; }, true, 1,
         3},
        {"data disc onto the WAV row is refused", [&] { return dataDisc; }, [&] { return page.FixedRows()[2]; }, false,
         1, 3},
        {"a track onto the disc target", [&] { return audioTrack; }, [&] { return page.TargetTree().GetRootItem(); },
         true, 1, 4},
        {"a track onto the WAV row makes a file target", [&] { return audioTrack; },
         [&] { return page.FixedRows()[2]; }, true, 2, 4},
        {"data disc onto the disc target adds a data session", [&] { return dataDisc; },
         [&] { return page.TargetTree().GetRootItem(); }, true, 2, 5},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const DragResult r = DragRow(page, c.from(), c.onto());
      EXPECT_EQ(r.allowedOver, c.allowed);
      // A refused row shows cursor 7158 while the mouse is over it; an allowed one reports 0.
      EXPECT_EQ(r.cursor, c.allowed ? 0u : 7158u);
      EXPECT_EQ(page.Targets().TargetCount(), c.targets);
      EXPECT_EQ(page.Targets().TrackCount(0), c.firstTracks);
    }
    // Target n is TOC n: the disc target first (audio session, data
    // session, the placeholder of a further one), then the file target.
    ASSERT_EQ(tocs.size(), 2u);
    // Three sessions although two were filled: the placeholder counts in SessionTot as well.
    ASSERT_EQ(tocs[0].SessionTot(), 3u);
    EXPECT_EQ(tocs[0].SessionGet(0).m_type, 0u);
    EXPECT_EQ(tocs[0].SessionGet(1).m_type, 1u);
    EXPECT_EQ(tocs[1].SessionGet(0).TrackTot(), 1u);
    // One event per added track and one for the added session; nothing
    // refused.
    std::map<UINT, int> counts;
    for (const ArrangeEvent& e : events) ++counts[e.id];
    // Three tracks from the audio disc, one onto the disc target, one onto the WAV row and one
    // from the data disc make six.
    EXPECT_EQ(counts[6079], 6);
    EXPECT_EQ(counts[6078], 1);
    EXPECT_EQ(counts[4404] + counts[6077], 0);
    qeluitest::Snap(&page, "compilation-page-dragged");
  });
}

TEST_F(Drag, DropsPastTheTrackLimitOrTheCapacityAreCut) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 449700;
  CDoc6SD page(tocs, settings);
  // 105 tracks of 600 blocks are 63000 blocks, far below the capacity of 449700, so it is the
  // track limit that cuts the second drop.
  CCdxTOC many = Disc(std::vector<DWORD>(95, 0), 600, 0x31);
  CCdxTOC ten = Disc(std::vector<DWORD>(10, 0), 600, 0x32);
  std::vector<UINT> logged;
  page.m_onEvent = [&](const ArrangeEvent& e) {
    // Events for added tracks have a type that is not above 0 and are left out here, so the list
    // holds just what the page reports about the cut.
    if (e.type > 0) logged.push_back(e.id);
  };
  Run(page, [&] {
    page.FillSourceTree({{"Reader A", 1, &many}, {"Reader B", 2, &ten}});
    COXTreeCtrl& src = page.SourceTree();
    DragRow(page, src.GetChildItem(NthRoot(src, 0)), page.FixedRows()[0]);
    ASSERT_EQ(page.Targets().TrackCount(0), 95u);
    DragRow(page, src.GetChildItem(NthRoot(src, 1)), page.TargetTree().GetRootItem());
    // A disc holds 99 tracks: four of the ten went in.
    EXPECT_EQ(page.Targets().TrackCount(0), 99u);
    // The six tracks left out give one report together, not one for each track.
    EXPECT_EQ(logged, (std::vector<UINT>{4404}));
  });
}

TEST_F(Drag, StateImageClicksMarkTargetsAndChooseTheDefaultKind) {
  // The program's profile, in the test's own registry.
  CWinApp app("Spinvault");
  // The default kind is read back through GetProfileInt further down, so the key must be set
  // before any click stores it.
  app.SetRegistryKey("Tamix");
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 74 * 4500;
  // Makes the click on the WMA row one that must change nothing.
  settings.wmaAvailable = false;
  CDoc6SD page(tocs, settings);
  CCdxTOC audio = Disc({0, 0}, 9000, 0x11);
  Run(page, [&] {
    page.FillSourceTree({{"Reader A", 1, &audio}});
    COXTreeCtrl& src = page.SourceTree();
    DragRow(page, src.GetChildItem(NthRoot(src, 0)), page.FixedRows()[0]);
    COXTreeCtrl& tree = page.TargetTree();
    // A tree item keeps the number of its state image in bits 12 to 15 of its state, hence the
    // mask and the shift.
    auto stateOf = [&](HTREEITEM row) { return tree.GetItemState(row, TVIS_STATEIMAGEMASK) >> 12; };
    // A new target is marked for writing; a click unmarks it, another marks it.
    HTREEITEM target = tree.GetRootItem();
    DWORD flags = 0;
    ASSERT_TRUE(page.Targets().IsTargetMarked(0, flags));
    page.ClickStateImage(target);
    EXPECT_FALSE(page.Targets().IsTargetMarked(0, flags));
    // On a target row image 1 means not marked and image 2 marked. Row and flag are both checked,
    // since a click has to change the two together.
    EXPECT_EQ(stateOf(target), 1u);
    page.ClickStateImage(target);
    EXPECT_TRUE(page.Targets().IsTargetMarked(0, flags));
    EXPECT_EQ(stateOf(target), 2u);
    // The order counts: MP3 is chosen first so that the WMA and new-disc clicks have a value other
    // than WAV to leave in place. WAV comes last to show that the choice can still change.
    struct Case {
      const char* what;
      int row;  // fixed row: 2 WAV, 3 MP3, 4 WMA, 0 new disc
      UINT kind;
    } cases[] = {
        {"MP3", 3, 1},
        {"WMA without its codec keeps MP3", 4, 1},
        {"the new-disc row keeps it", 0, 1},
        {"WAV", 2, 2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      page.ClickStateImage(page.FixedRows()[static_cast<size_t>(c.row)]);
      EXPECT_EQ(page.Targets().Settings().defaultAudioKind, c.kind);
      // The fallback of -1 matches no kind, so the check fails if the click did not store the
      // choice.
      EXPECT_EQ(app.GetProfileInt("Settings", "TrackDefault", -1), c.kind);
      // Rows 2, 3 and 4 stand for kinds 2, 1 and 0, so 2 - k is the kind of row 2 + k. With MP3
      // chosen (kind 1) the images are 5, 6, 5: image 6 marks the default and 5 the others.
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(stateOf(page.FixedRows()[static_cast<size_t>(2 + k)]), 2u - k == c.kind ? 6u : 5u) << k;
    }
  });
}

TEST_F(Drag, DeletingAsksOnceWhenTheSettingSaysSo) {
  // Bit 0x40 asks before targets are deleted. The last case answers No to a question that must not
  // come: if it were asked, both targets would stay and the counts would differ.
  struct Case {
    const char* what;
    DWORD confirmations;
    int answer;
    bool asked;
    DWORD targetsLeft;
  } cases[] = {
      {"no question", 0, IDYES, false, 0},
      {"asked, Yes", 0x40, IDYES, true, 0},
      {"asked, No keeps both", 0x40, IDNO, true, 2},
      {"tracks' bit only: targets go unasked", 0x100, IDNO, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CCdxTOC> tocs{CCdxTOC()};
    CDoc6SD page(tocs);
    page.m_confirmations = c.confirmations;
    CCdxTOC audio = Disc({0, 0}, 9000, 0x11);
    int asked = 0;
    // The handler stands in for the message box, so no window waits for a user. It counts the
    // questions and returns the case's answer.
    MessageBoxHandler previous = SetMessageBoxHandler([&](HWND, const std::string& text, const std::string&, UINT) {
      ++asked;
      EXPECT_EQ(text, qelui::RcString(4393));
      return c.answer;
    });
    Run(page, [&] {
      page.FillSourceTree({{"Reader A", 1, &audio}});
      COXTreeCtrl& src = page.SourceTree();
      DragRow(page, src.GetChildItem(NthRoot(src, 0)), page.FixedRows()[0]);
      // The same disc dropped twice on the new-disc row gives two separate targets; the second
      // drop does not join the first.
      DragRow(page, src.GetChildItem(NthRoot(src, 0)), page.FixedRows()[0]);
      ASSERT_EQ(page.Targets().TargetCount(), 2u);
      // Both target rows selected, then the delete command.
      COXTreeCtrl& tree = page.TargetTree();
      tree.SelectItem(NthRoot(tree, 0));
      // Setting the state bit adds the second row to the selection, while selecting it with
      // SelectItem would make it the current row instead.
      tree.SetItemState(NthRoot(tree, 1), TVIS_SELECTED, TVIS_SELECTED);
      // SendMessage returns after the command has been handled, question included, so the results
      // can be checked at once.
      page.SendMessage(WM_COMMAND, 1728, 0);
      EXPECT_EQ(asked, c.asked ? 1 : 0);
      EXPECT_EQ(page.Targets().TargetCount(), c.targetsLeft);
      // The list never becomes empty: one empty TOC stays.
      EXPECT_EQ(tocs.size(), std::max<size_t>(1, c.targetsLeft));
    });
    // The handler refers to locals of this loop pass, so it must be taken out before they go out
    // of scope.
    SetMessageBoxHandler(previous);
  }
}

TEST_F(Drag, TargetRowsMovedOrCopiedWithTheMouse) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 449700;
  CDoc6SD page(tocs, settings);
  CCdxTOC audio = Disc({0, 0, 0}, 9000, 0x11);
  Run(page, [&] {
    page.FillSourceTree({{"Reader A", 1, &audio}});
    COXTreeCtrl& src = page.SourceTree();
    // Two disc targets of three tracks each.
    DragRow(page, src.GetChildItem(NthRoot(src, 0)), page.FixedRows()[0]);
    DragRow(page, src.GetChildItem(NthRoot(src, 0)), page.FixedRows()[0]);
    ASSERT_EQ(page.Targets().TargetCount(), 2u);
    COXTreeCtrl& tree = page.TargetTree();
    // Goes from target to session to track. It is called anew for each case, because the row
    // dragged before may have left target 0.
    auto firstTrackOf = [&](int target) { return tree.GetChildItem(tree.GetChildItem(NthRoot(tree, target))); };
    // Both targets start with 3 tracks. The move gives 2 and 4; the copy then starts from that
    // state, leaves the 2 alone and raises the 4 to 5.
    struct Case {
      const char* what;
      bool copy;
      DWORD first, second;  // tracks of the targets afterwards
    } cases[] = {
        {"a track moved to the other target", false, 2, 4},
        {"a track copied with Ctrl held", true, 2, 5},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      HTREEITEM from = firstTrackOf(0);
      tree.SelectItem(from);
      const POINT start = OnLabel(tree, from);
      qeluitest::MousePress(tree.m_hWnd, start);
      // Moving 30 pixels with the button down turns the press into a drag. The check that follows
      // stops the test if none began, since the later moves would then prove nothing.
      qeluitest::MouseMove(tree.m_hWnd, POINT{start.x + 30, start.y}, qeluitest::kLeftButton);
      ASSERT_TRUE(page.Dragging());
      // The page holds the capture: the moves and the release go to it.
      const POINT end = Centre(tree, NthRoot(tree, 1));
      // Ctrl is reported with both the last move and the release, as when a user holds it down
      // until the drop is done.
      const unsigned mods = c.copy ? unsigned{qeluitest::kControl} : 0u;
      qeluitest::MouseMove(tree.m_hWnd, end, qeluitest::kLeftButton, mods);
      EXPECT_TRUE(page.DropAllowedNow());
      qeluitest::MouseRelease(tree.m_hWnd, end, qeluitest::kLeftButton, mods);
      // The release must end the drag, or the next case would start inside this one.
      EXPECT_FALSE(page.Dragging());
      EXPECT_EQ(page.Targets().TrackCount(0), c.first);
      EXPECT_EQ(page.Targets().TrackCount(1), c.second);
    }
  });
}

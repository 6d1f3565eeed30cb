// The compilation page with its target tree, driven in a sheet of its own.
#include "compilation/compilation_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "page_fixture.h"
#include "shell/mivo_doc.h"

using namespace compilation;

namespace {

// Index lengths of 150 and size - 150 fill the track exactly; a size below 150 would wrap the
// unsigned subtraction.
CCdxTrack Track(DWORD mode, DWORD size) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_indexes.Add(150);
  t.m_indexes.Add(size - 150);
  return t;
}

// Wraps plain tracks for DropFromSource, with 0 and null in the remaining fields, so a test can
// drop tracks without filling the source tree or using the mouse.
std::vector<DroppedTrack> Drop(std::vector<CCdxTrack> tracks) {
  std::vector<DroppedTrack> out;
  for (CCdxTrack& t : tracks) out.push_back({t, 0, nullptr});
  return out;
}

// The kind is one of the SubKind values, such as 4 for an audio disc or 8 for mode 1 data. The
// size should be the sum of the dropped tracks' blocks.
SourceDrag Kind(DWORD kind, DWORD size) { return {kind, size, false, true}; }

using Page = comptest::PageTest;

// Child rows are not visited, so sessions, tracks and the fixed rows below "Track files" do not
// show up in the result.
std::vector<std::string> TopRows(COXTreeCtrl& tree) {
  std::vector<std::string> rows;
  for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
    rows.push_back(static_cast<LPCTSTR>(tree.GetItemText(i)));
  return rows;
}

}  // namespace

TEST_F(Page, NewProjectShowsTheFixedRowsOnly) {
  // The one empty TOC of a new project must not appear as a target row.
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  Run(page, [&] {
    EXPECT_EQ(TopRows(page.TargetTree()), (std::vector<std::string>{"New disc", "Track files"}));
    // Stops the test before the indexed reads below if rows are missing. Seven fixed rows with two
    // of them at the top means the other five hang below those.
    ASSERT_EQ(page.FixedRows().size(), 7u);
    EXPECT_EQ(page.TargetTree().GetItemText(page.FixedRows()[6]), CString("MPEG files"));
    // WAV is the default kind of audio files.
    EXPECT_EQ(page.TargetTree().GetItemState(page.FixedRows()[2], TVIS_STATEIMAGEMASK) >> 12, 6u);
    // Image 5 marks an audio kind that is not the default.
    EXPECT_EQ(page.TargetTree().GetItemState(page.FixedRows()[3], TVIS_STATEIMAGEMASK) >> 12, 5u);
  });
}

TEST_F(Page, DropsOnRowsOfTheTree) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 74 * 4500;
  CDoc6SD page(tocs, settings);
  Run(page, [&] {
    // The three sizes add up to 45000, the size given with the drop below. DropFromSource returns
    // the number of tracks it took.
    auto audio = Drop({Track(0, 15000), Track(0, 18000), Track(0, 12000)});
    TargetArrangement& a = page.Targets();
    // Onto the new-disc row, then a data track onto the target row, then an
    // audio file onto the WAV row.
    ASSERT_EQ(a.DropFromSource(page.PlaceOfRow(page.FixedRows()[0]), Kind(4, 45000), audio), 3);
    // The drops here are made on the arrangement directly, so the tree is filled again before its
    // rows are read. Row handles are fetched again afterwards for the same reason.
    page.FillTargetTree();
    HTREEITEM target = page.TargetTree().GetRootItem();
    DropPlace p = page.PlaceOfRow(target);
    EXPECT_EQ(p.kind, PlaceKind::Target);
    auto data = Drop({Track(1, 30000)});
    // A data track dropped on an audio target opens a session of its own, which the session rows
    // below show.
    ASSERT_EQ(a.DropFromSource(p, Kind(8, 30000), data), 1);
    auto one = Drop({Track(0, 9000)});
    ASSERT_EQ(a.DropFromSource(page.PlaceOfRow(page.FixedRows()[2]), Kind(4, 9000), one), 1);
    page.FillTargetTree();
    EXPECT_EQ(TopRows(page.TargetTree()),
              (std::vector<std::string>{"Disc 01.cdi", "Audio 02.wav", "New disc", "Track files"}));
    // The target row: audio session, data session, placeholder.
    target = page.TargetTree().GetRootItem();
    // The placeholder row reports itself as a session too, with the next free number 2, so a drop
    // on it has a place to go.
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
    // The second track row gives track 1: places count from 0.
    DropPlace tp = page.PlaceOfRow(page.TargetTree().GetNextSiblingItem(track));
    EXPECT_EQ(tp.kind, PlaceKind::Track);
    EXPECT_EQ(tp.track, 1u);
    // The row after the disc target is the WAV file, and it is a target place like the disc.
    EXPECT_EQ(page.PlaceOfRow(page.TargetTree().GetNextSiblingItem(target)).kind, PlaceKind::Target);
    qeluitest::Snap(&page, "compilation-page-targets");
  });
}

TEST_F(Page, SourceRowsCarryTheirCodes) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  CCdxTOC disc;
  CCdxSession s;
  // The sizes are 10000, 11000 and 12000 blocks, 33000 together, which is the size passed with the
  // drop later on.
  for (DWORD i = 0; i < 3; ++i) {
    CCdxTrack t = Track(0, 10000 + 1000 * i);
    CCdxTextTrack text;
    text.m_texts[0] = ("Sine " + std::to_string(i + 1)).c_str();
    t.m_cdText.Add(text);
    s.m_tracks.Add(t);
  }
  disc.m_sessions.Add(s);
  CCdxTextAlbum album;
  album.m_texts[0] = "Test tones";
  disc.m_albums.Add(album);
  Run(page, [&] {
    // A null disc stands for a drive without one. Its row stays in the tree with 0 as the presence
    // marker.
    page.FillSourceTree({{"Image recorder", 0, nullptr}, {"Emulated CD-ROM", 1, &disc}});
    COXTreeCtrl& tree = page.SourceTree();
    EXPECT_EQ(TopRows(tree), (std::vector<std::string>{"Image recorder", "Emulated CD-ROM"}));
    HTREEITEM empty = tree.GetRootItem();
    EXPECT_EQ(SourceRowCode{static_cast<DWORD>(tree.GetItemData(empty))}.High(), 0u);
    HTREEITEM drive = tree.GetNextSiblingItem(empty);
    // The row's item data is one packed word. Kind 2 in bits 1 to 4, device 1 in bits 5 to 11 and
    // marker 1 in bits 25 to 31 contribute 0x2000024.
    SourceRowCode code{static_cast<DWORD>(tree.GetItemData(drive))};
    EXPECT_EQ(code.Kind(), 2u);
    EXPECT_EQ(code.Device(), 1u);
    EXPECT_EQ(code.High(), 1u);  // a disc was read
    HTREEITEM discRow = tree.GetChildItem(drive);
    EXPECT_EQ(tree.GetItemText(discRow), CString("Test tones"));
    EXPECT_EQ(SourceRowCode{static_cast<DWORD>(tree.GetItemData(discRow))}.Session(), 1u);
    // Goes from disc to session to first track, then two siblings on.
    HTREEITEM third = tree.GetNextSiblingItem(tree.GetNextSiblingItem(tree.GetChildItem(tree.GetChildItem(discRow))));
    SourceRowCode t{static_cast<DWORD>(tree.GetItemData(third))};
    EXPECT_EQ(t.Kind(), 5u);
    // The code counts tracks from 0, while the row's text counts from 1: track 2 is shown as "03".
    EXPECT_EQ(t.Track(), 2u);
    EXPECT_EQ(tree.GetItemText(third), CString("03 Sine 3"));
    // The selection's tracks go onto the new-disc row.
    std::vector<SelectedSource> rows{{code, &disc}};
    auto tracks = SourceTracks(rows, page.m_sourceDiscs);
    ASSERT_EQ(page.Targets().DropFromSource(page.PlaceOfRow(page.FixedRows()[0]), {4, 33000, false, false}, tracks), 3);
    page.FillTargetTree();
    // The album title names the target here; the discs without CD-Text in the other test got "Disc
    // 01" instead.
    EXPECT_EQ(TopRows(page.TargetTree())[0], "Test tones.cdi");
    HTREEITEM first = page.TargetTree().GetChildItem(page.TargetTree().GetChildItem(page.TargetTree().GetRootItem()));
    // Column 1 names the track's title and its disc.
    EXPECT_EQ(page.TargetTree().GetItemText(first, 1), CString("Sine 1 (Test tones)"));
    qeluitest::Snap(&page, "compilation-page-sources");
  });
}

// A click on a target row shows its target's size in the frame's status bar
// and its share of a full disc in the usage bar; a fixed row shows zeros.
TEST_F(Page, AClickedTargetRowShowsItsSizeAndUsage) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 74 * 4500;
  CDoc6SD page(tocs, settings);
  std::vector<std::string> texts;
  page.m_statusText = [&](const std::string& t) { texts.push_back(t); };
  std::vector<LRESULT> bar;
  Run(page, [&] {
    // 45,000 blocks in three tracks: 10:00, a tenth of the largest disc.
    auto audio = Drop({Track(0, 15000), Track(0, 18000), Track(0, 12000)});
    // The arrangement is filled directly, without the mouse, so no click has sent a status text
    // before the loop starts.
    ASSERT_EQ(page.Targets().DropFromSource(page.PlaceOfRow(page.FixedRows()[0]), Kind(4, 45000), audio), 3);
    page.FillTargetTree();
    COXTreeCtrl& tree = page.TargetTree();
    HTREEITEM track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
    // A track is clicked first, yet the figures are those of the whole target it belongs to.
    for (HTREEITEM row : {track, page.FixedRows()[0]}) {
      comptest::ClickRow(tree, row);
      bar.push_back(page.SendDlgItemMessage(6821, PBM_GETPOS, 0, 0));
    }
  });
  // Each click sends one text. The megabytes in it are whole units of 1,048,576 bytes, rounded
  // down: 56,250 blocks of 2,352 bytes are 126.2, shown as 126.
  ASSERT_EQ(texts.size(), 2u);
  // The disc's size counts its lead-in and lead-out (11,250 blocks): 12:30,
  // 12 % of 449,700 blocks, 276,750 blocks left of 74 minutes.
  EXPECT_EQ(texts[0], "126 MB used (12:30.00, 56,250 blocks) - free 620 MB (276,750 blocks)");
  EXPECT_EQ(texts[1], "0 KB used (00:00.00, 0 blocks) - free 0 KB (0 blocks)");
  // The share is taken from the largest disc and not from the 74 minutes set above: 56,250 of
  // 333,000 blocks would give 16.
  EXPECT_EQ(bar, (std::vector<LRESULT>{12, 0}));
}

// Loading rows into the preview dialog: a target track (with room for all
// its blocks), a target disc, one source row; the dialog hears of each.
TEST_F(Page, RowsLoadIntoThePreview) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CMivoDoc doc;
  CDoc6SD page(tocs);
  // The document is declared before the page and so outlives it, as the page is destroyed first.
  page.Bind(&doc, nullptr, nullptr);
  std::vector<CDoc6SD::PreviewLoad> loads;
  std::vector<LONG> states;
  page.m_onPreviewLoad = [&](const CDoc6SD::PreviewLoad& l) { loads.push_back(l); };
  CCdxTOC disc;
  CCdxSession s;
  // 17,990 blocks are ten short of four minutes. A length cut to whole seconds would be 17,925
  // blocks and lose the last 65, so this size shows whether the buffer has room for all.
  s.m_tracks.Add(Track(0, 4500 * 4 - 10));
  disc.m_sessions.Add(s);
  Run(page, [&] {
    auto audio = Drop({Track(0, 4500 * 4 - 10)});
    ASSERT_EQ(page.Targets().DropFromSource(page.PlaceOfRow(page.FixedRows()[0]), Kind(4, 17990), audio), 1);
    page.FillTargetTree();
    COXTreeCtrl& tree = page.TargetTree();
    HTREEITEM target = tree.GetRootItem();
    HTREEITEM track = tree.GetChildItem(tree.GetChildItem(target));
    for (HTREEITEM row : {track, target}) {
      comptest::ClickRow(tree, row);
      EXPECT_EQ(tree.GetSelectedItem(), row);
      // Command 1974 loads the row selected in the target tree; 3028 further down does the same
      // for the source tree. The state is read right after each command, before the next load
      // replaces it.
      page.SendMessage(WM_COMMAND, 1974, 0);
      states.push_back(page.State());
    }
    page.FillSourceTree({{"Reader", 1, &disc}});
    COXTreeCtrl& src = page.SourceTree();
    comptest::ClickRow(src, src.GetChildItem(src.GetChildItem(src.GetChildItem(src.GetRootItem()))));
    page.SendMessage(WM_COMMAND, 3028, 0);
    states.push_back(page.State());
    EXPECT_FALSE(page.ReadyFlag());
  });
  // The state tells the loads apart: 1225 for a target track, 1228 for a whole target and 1238 for
  // a source row.
  EXPECT_EQ(states, (std::vector<LONG>{1225, 1228, 1238}));
  ASSERT_EQ(loads.size(), 3u);
  // A track of 3:59.65 keeps all its 17,990 blocks of 2,352 bytes.
  EXPECT_EQ(loads[0].bufferBytes, 17990u * 2352u);
  EXPECT_EQ(loads[0].ref.kind, static_cast<DWORD>(kRowTrack));
  EXPECT_EQ(loads[1].ref.kind, static_cast<DWORD>(kRowTarget));
  EXPECT_TRUE(loads[2].source);
  EXPECT_EQ(loads[2].code.Kind(), 5u);
  // The load names the caller's disc itself and not a copy, so the disc must live as long as the
  // load is used.
  EXPECT_EQ(loads[2].disc, &disc);
}

// The target and source trees as the user works them: keys sent to the
// trees, names typed into the list's edit, and the attribute and name
// editors unfolded, filled and folded with the keyboard; the rules that
// complete and check a typed name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "compilation/compilation_page.h"
#include "compilation/track_editors.h"
#include "compilation/track_tree.h"
#include "page_fixture.h"
#include "shell/mivo_doc.h"
#include "ui/menu.h"
#include "ui/testkit/input.h"
#include "ui/winapp.h"
#include "qeltest/ready.h"

using namespace compilation;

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

// A disc target of three audio tracks (target 0) and a WAV file target
// (target 1); `more` adds a second WAV file target.
void Arrange(TargetArrangement& a, bool more = false) {
  auto disc = Drop({Track(0, 3000), Track(0, 3000), Track(0, 3000)});
  a.DropFromSource({PlaceKind::NewDisc}, {kSubAudioDisc, 9000, false, false}, disc);
  auto one = Drop({Track(0, 2000)});
  a.DropFromSource({PlaceKind::WavFiles}, {kSubAudioDisc, 2000, false, true}, one);
  if (more) a.DropFromSource({PlaceKind::WavFiles}, {kSubAudioDisc, 2000, false, true}, one);
}

// The commands the page received, in order.
class RecordingPage : public CDoc6SD {
 public:
  using CDoc6SD::CDoc6SD;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    const UINT id = LOWORD(wp);
    if (id >= 1983 && id <= 1989) {
      commands.push_back(id);
      return TRUE;
    }
    return CDoc6SD::OnCommand(wp, lp);
  }
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
    if (hdr->code == static_cast<UINT>(NM_RCLICK)) {
      // Whether the menu was asked for with the keyboard, by tree.
      const bool keyboard = hdr->idFrom == 7104 ? static_cast<CPTreeSource&>(SourceTree()).KeyboardMenu()
                                                : static_cast<CPTree&>(TargetTree()).KeyboardMenu();
      menus.emplace_back(static_cast<UINT>(hdr->idFrom), keyboard);
    }
    if (hdr->code == static_cast<UINT>(NM_CLICK) && hdr->idFrom == 7105) ++clicks;
    return CDoc6SD::OnNotify(wp, lp, result);
  }
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == kWmRowSize) sized.push_back(reinterpret_cast<HTREEITEM>(wp));
    return CDoc6SD::WindowProc(msg, wp, lp);
  }
  std::vector<UINT> commands;
  std::vector<std::pair<UINT, bool>> menus;
  std::vector<HTREEITEM> sized;  // rows of the capacity display asked for (1731)
  int clicks = 0;                // NM_CLICK of the target tree
};

// Pumps until `done` (bounded by the readiness limit).
bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + qeltest::kReadyLimit;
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

using TrackTree = comptest::PageTest;

}  // namespace

TEST_F(TrackTree, TypedNamesOfFileTargets) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.mp3Available = true;
  settings.wmaAvailable = false;
  TargetArrangement a(tocs, settings);
  Arrange(a, true);
  ASSERT_EQ(a.TargetCount(), 3u);
  tocs[2].m_text2 = "Other.wav";
  struct Case {
    const char* typed;
    bool taken;
    std::vector<UINT> posted;
    const char* name;
    DWORD format;  // the file-type bits after the commit
  } cases[] = {
      {"song", true, {1983}, "song.wav", kFlagWav},
      {"song.wav", true, {1983}, "song.wav", kFlagWav},
      {"song.mp3", true, {1988, 1983}, "song.mp3", kFlagMp3},  // the type follows the extension
      {"song.wma", true, {1983}, "song.wma.wav", kFlagWav},    // no WMA codec: not a type
      {"song.txt", true, {1983}, "song.txt.wav", kFlagWav},
      {"other.WAV", true, {1983}, "other.WAV.wav", kFlagWav},  // extensions compare with case
      {"OTHER.wav", false, {1986}, "", kFlagWav},              // names without case: used
      {"other.mp3", true, {1988, 1983}, "other.mp3", kFlagMp3},
      {".wav", false, {1987}, "", kFlagWav},
      {"", false, {1987}, "", kFlagWav},
      {"a|b", false, {1989}, "", kFlagWav},
      {"c:\\x\\y", true, {1983}, "c:\\x\\y.wav", kFlagWav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const NameCommit r = CommitFileName(a, 1, kSubAudioFile, c.typed);
    EXPECT_EQ(r.taken, c.taken);
    EXPECT_EQ(r.posted, c.posted);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.flags & (kFlagWav | kFlagMp3 | kFlagWma), c.format);
  }
  // The MP3 type needs its codec.
  a.Settings().mp3Available = false;
  const NameCommit r = CommitFileName(a, 1, kSubAudioFile, "song.mp3");
  EXPECT_EQ(r.name, "song.mp3.wav");
  EXPECT_EQ(r.posted, (std::vector<UINT>{1983}));
}

TEST_F(TrackTree, TypeExtensionsOfTrackFiles) {
  ArrangeSettings s;
  struct Case {
    DWORD subKind;
    DWORD flags;
    const char* name;
    int result;
    const char* after;
    DWORD flagsAfter;
  } cases[] = {
      {kSubTrackFileMode1, kFlagWav, "data", 1, "data.bin", kFlagWav},
      {kSubTrackFileMode2, kFlagMpeg, "clip", 1, "clip.mpg", kFlagMpeg},
      {kSubTrackFileMode2, kFlagMpeg, "clip.bin", 2, "clip.bin", kFlagWav},
      {kSubTrackFileMode2, kFlagWav, "clip.mpg", 2, "clip.mpg", kFlagMpeg},
      {kSubTrackFileMode1, kFlagWav, "clip.mpg", 1, "clip.mpg.bin", kFlagWav},  // only mode 2 holds MPEG
      {kSubTrackFileMode1, kFlagWav, "x.wav", 1, "x.wav.bin", kFlagWav},        // WAV is no track-file type
      {kSubAudioFile, kFlagWma, "x", 1, "x.wma", kFlagWma},
      {kSubAudioFile, kFlagMp3, ".hidden", 3, ".hidden", kFlagMp3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    DWORD flags = c.flags;
    EXPECT_EQ(ApplyTypeExtension(name, flags, c.subKind, s), c.result);
    EXPECT_EQ(name, c.after);
    EXPECT_EQ(flags, c.flagsAfter);
  }
}

TEST_F(TrackTree, AttributeSummaries) {
  qeluitest::UseProgramModule();
  struct Case {
    DWORD flags, kind, subKind;
    const char* text;
  } cases[] = {
      {0x400000 | 0x800000 | 0x1000000 | 0x2000000 | 0x4000000, kRowTarget, kSubAudioDisc, "B M C D L"},
      {0x800000 | 0x200000, kRowTarget, kSubAudioDisc, "M"},  // the mark is not an attribute
      {0x40000000 | 0x1000000 | 0x80000000, kRowTrack, kSubAudio, "E T K"},
      {0x4000000 | 0x80000000 | 0x40000000, kRowTrack, kSubAudioFile, "L K"},
      {0, kRowTrack, kSubAudio, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributeText(c.flags, c.kind, c.subKind), c.text) << c.flags;
}

TEST_F(TrackTree, CellsThatMayBeEdited) {
  auto ref = [](DWORD kind, DWORD subKind) {
    LayoutItemRef r;
    r.kind = kind;
    r.subKind = subKind;
    return r;
  };
  struct Case {
    const char* what;
    LayoutItemRef r;
    int column;
    DWORD flags;
    bool top, allowed;
  } cases[] = {
      {"target name", ref(kRowTarget, kSubAudioDisc), 0, 0, true, true},
      {"target attributes", ref(kRowTarget, kSubAudioDisc), 4, 0, true, true},
      {"target length", ref(kRowTarget, kSubAudioDisc), 3, 0, true, false},
      {"session", ref(kRowSession, kSubAudioDisc), 0, kFlagCdText, false, false},
      {"track name without CD-Text", ref(kRowTrack, kSubAudio), 0, 0, false, false},
      {"track length without CD-Text", ref(kRowTrack, kSubAudio), 3, 0, false, true},
      {"track name with CD-Text", ref(kRowTrack, kSubAudio), 0, kFlagCdText, false, true},
      {"audio file attributes", ref(kRowTrack, kSubAudioFile), 4, 0, true, false},
      {"audio file name", ref(kRowTrack, kSubAudioFile), 0, 0, true, true},
      {"track file attributes", ref(kRowTrack, kSubTrackFileMode1), 4, 0, true, true},
      {"index length", ref(kRowIndex, 0), 3, 0, false, true},
      {"index name", ref(kRowIndex, 0), 0, kFlagCdText, false, false},
      {"beyond the columns", ref(kRowTarget, kSubAudioDisc), 5, 0, true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(EditAllowed(c.r, c.column, c.flags, c.top), c.allowed) << c.what;
}

TEST_F(TrackTree, KeysOfTheTargetTree) {
  CWinApp app("Spinvault");
  app.SetRegistryKey("Tamix");
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.mp3Available = false;
  RecordingPage page(tocs, settings);
  Arrange(page.Targets());
  Run(page, [&] {
    COXTreeCtrl& tree = page.TargetTree();
    auto key = [&](UINT k) { qeluitest::Key(&page, 7105, k); };
    auto state = [&](HTREEITEM row) { return tree.GetItemState(row, TVIS_STATEIMAGEMASK) >> 12; };
    auto expanded = [&](HTREEITEM row) { return (tree.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; };
    HTREEITEM disc = tree.GetRootItem();
    HTREEITEM file = tree.GetNextSiblingItem(disc);
    DWORD flags = 0;
    // Space toggles a target's mark and a file target's mark.
    tree.SelectItem(disc);
    ASSERT_TRUE(page.Targets().IsTargetMarked(0, flags));
    key(VK_SPACE);
    EXPECT_FALSE(page.Targets().IsTargetMarked(0, flags));
    EXPECT_EQ(state(disc), 1u);
    key(VK_SPACE);
    EXPECT_TRUE(page.Targets().IsTargetMarked(0, flags));
    EXPECT_EQ(state(disc), 2u);
    tree.SelectItem(file);
    key(VK_SPACE);
    EXPECT_FALSE(page.Targets().IsTargetMarked(1, flags));
    // Space on the MP3 row without the codec does nothing; on the WMA row
    // it chooses WMA.
    const std::vector<HTREEITEM>& fixed = page.FixedRows();
    tree.SelectItem(fixed[3]);
    key(VK_SPACE);
    EXPECT_EQ(state(fixed[3]), 5u);
    EXPECT_EQ(state(fixed[2]), 6u);
    tree.SelectItem(fixed[4]);
    key(VK_SPACE);
    EXPECT_EQ(state(fixed[4]), 6u);
    EXPECT_EQ(state(fixed[2]), 5u);
    EXPECT_EQ(app.GetProfileInt("Settings", "TrackDefault", -1), 0);
    // Space on a session row does nothing and is not passed on.
    HTREEITEM session = tree.GetChildItem(disc);
    tree.SelectItem(session);
    key(VK_SPACE);
    EXPECT_TRUE(page.Targets().IsTargetMarked(0, flags));
    // Left collapses, then goes to the parent; Right expands, then goes to
    // the first child.
    ASSERT_TRUE(expanded(session));
    key(VK_LEFT);
    EXPECT_FALSE(expanded(session));
    EXPECT_EQ(tree.GetSelectedItem(), session);
    key(VK_LEFT);
    EXPECT_EQ(tree.GetSelectedItem(), disc);
    tree.SelectItem(session);
    key(VK_RIGHT);
    EXPECT_TRUE(expanded(session));
    EXPECT_EQ(tree.GetSelectedItem(), session);
    key(VK_RIGHT);
    EXPECT_EQ(tree.GetSelectedItem(), tree.GetChildItem(session));
    // Hit codes by column of a row (every column in view); nothing below
    // the rows.
    auto& own = static_cast<CPTree&>(tree);
    const UINT codes[] = {16, 2, 64, 4, 1024};
    RECT view{};
    tree.GetClientRect(&view);
    for (int c = 0; c < 5; ++c) tree.SetColumnWidth(c, (view.right - view.left) / 6);
    for (int c = 0; c < 5; ++c) {
      RECT r{};
      ASSERT_TRUE(tree.GetItemRect(disc, &r, c));
      HTREEITEM hit = nullptr;
      EXPECT_EQ(own.HitCode(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, &hit), codes[c]) << c;
      EXPECT_EQ(hit, disc);
    }
    RECT client{};
    tree.GetClientRect(&client);
    EXPECT_EQ(own.HitCode(POINT{10, client.bottom - 3}), 0u);
    // Delete removes the selected track (no question asked by the
    // settings).
    tree.SelectItem(Child(tree, session, 1));
    key(VK_DELETE);
    EXPECT_EQ(page.Targets().TrackCount(0), 2u);
  });
}

using comptest::PartOf;

// A press and release of the left button at a point of the tree's client
// area, as the user's mouse sends them to the rows.
void LeftClick(COXTreeCtrl& tree, POINT at, unsigned mods = 0) {
  qeluitest::MousePress(tree.m_hWnd, at, qeluitest::kLeftButton, mods);
  qeluitest::MouseRelease(tree.m_hWnd, at, qeluitest::kLeftButton, mods);
  qeluitest::Pump();
}

// Both trees take several rows: a click chooses one row, Ctrl+click adds or
// drops a row, Shift+click takes the rows between.
TEST_F(TrackTree, CtrlAndShiftClicksChooseSeveralRows) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs);
  Arrange(page.Targets());
  Run(page, [&] {
    for (COXTreeCtrl* tree : {&page.TargetTree(), &page.SourceTree()}) {
      SCOPED_TRACE(tree == &page.TargetTree() ? "target tree" : "source tree");
      std::vector<HTREEITEM> rows;
      for (HTREEITEM r = tree->GetRootItem(); r != nullptr && rows.size() < 3; r = tree->GetNextSiblingItem(r))
        rows.push_back(r);
      if (tree == &page.SourceTree() && rows.size() < 3) continue;  // fewer source rows than a range needs
      ASSERT_EQ(rows.size(), 3u);
      auto onText = [&](HTREEITEM row) { return PartOf(*tree, row, TVHT_ONITEMLABEL); };
      LeftClick(*tree, onText(rows[0]));
      EXPECT_EQ(tree->GetSelectedCount(), 1u);
      // The range holds the rows shown between the two, children included.
      LeftClick(*tree, onText(rows[2]), qeluitest::kShift);
      const UINT range = tree->GetSelectedCount();
      EXPECT_GE(range, 3u);
      LeftClick(*tree, onText(rows[1]), qeluitest::kControl);
      EXPECT_EQ(tree->GetSelectedCount(), range - 1);
      LeftClick(*tree, onText(rows[1]), qeluitest::kControl);
      EXPECT_EQ(tree->GetSelectedCount(), range);
      LeftClick(*tree, onText(rows[1]));
      EXPECT_EQ(tree->GetSelectedCount(), 1u);
    }
  });
}

TEST_F(TrackTree, LeftClicksOnTheTargetTree) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CMivoDoc doc;
  RecordingPage page(tocs);
  page.Bind(&doc, nullptr, nullptr);
  Arrange(page.Targets());
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    HTREEITEM disc = tree.GetRootItem();
    HTREEITEM file = tree.GetNextSiblingItem(disc);
    HTREEITEM session = tree.GetChildItem(disc);
    HTREEITEM track = tree.GetChildItem(session);
    auto expanded = [&](HTREEITEM row) { return (tree.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; };
    auto selected = [&](HTREEITEM row) { return (tree.GetItemState(row, TVIS_SELECTED) & TVIS_SELECTED) != 0; };
    DWORD flags = 0;
    // A track chosen for a preview; the session's button closes the
    // session and nothing is chosen any more. The press goes no further:
    // the track stays selected, no capacity display is asked for.
    tree.SelectItem(track);
    page.Run()->SetState(kStateTrackLoaded);
    page.m_previewMode = 4;
    page.m_itemClick = true;
    page.sized.clear();
    const POINT button = PartOf(tree, session, TVHT_ONITEMBUTTON);
    ASSERT_GE(button.x, 0);
    LeftClick(tree, button);
    EXPECT_FALSE(expanded(session));
    EXPECT_EQ(page.State(), kStateIdleAfterWrite);
    EXPECT_EQ(page.m_previewMode, 2u);
    EXPECT_FALSE(page.m_itemClick);
    EXPECT_TRUE(selected(track));
    EXPECT_TRUE(page.sized.empty());
    EXPECT_EQ(page.clicks, 0);
    EXPECT_EQ(tree.ClickRow(), session);
    // A second click opens it again.
    LeftClick(tree, button);
    EXPECT_TRUE(expanded(session));

    // Presses by the part of a row they hit: what is selected after, the
    // page's item-click flag, whether the capacity display hears of the row.
    struct Case {
      const char* what;
      HTREEITEM row;
      UINT part;
      bool fullRow;
      bool selects, itemClick, sized;
    } cases[] = {
        {"label", disc, TVHT_ONITEMLABEL, true, true, true, true},
        {"image", file, TVHT_ONITEMICON, true, true, true, true},
        {"indentation", track, TVHT_ONITEMINDENT, true, false, false, false},
        {"rest of the row", file, TVHT_ONITEMRIGHT, true, true, false, true},
        {"rest of the row without full-row selection", disc, TVHT_ONITEMRIGHT, false, false, false, false},
    };
    // Room right of the labels.
    tree.SetColumnWidth(kColName, 300);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      tree.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, c.fullRow ? LVS_EX_FULLROWSELECT : 0);
      tree.SelectItem(session);
      page.m_itemClick = !c.itemClick;
      page.sized.clear();
      page.clicks = 0;
      const POINT at = PartOf(tree, c.row, c.part);
      ASSERT_GE(at.x, 0);
      LeftClick(tree, at);
      EXPECT_EQ(selected(c.row), c.selects);
      EXPECT_EQ(selected(session), !c.selects) << "a swallowed press leaves the selection";
      EXPECT_EQ(page.clicks, c.selects ? 1 : 0) << "the list's click follows the press it saw";
      EXPECT_EQ(page.m_itemClick, c.itemClick);
      EXPECT_EQ(std::count(page.sized.begin(), page.sized.end(), c.row) > 0, c.sized);
      EXPECT_EQ(tree.ClickRow(), c.row);
      EXPECT_EQ(tree.ClickColumn(), 0);
    }
    tree.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // The state image of a target toggles its mark (the page's click).
    ASSERT_TRUE(page.Targets().IsTargetMarked(1, flags));
    LeftClick(tree, PartOf(tree, file, TVHT_ONITEMSTATEICON));
    EXPECT_FALSE(page.Targets().IsTargetMarked(1, flags));
    EXPECT_TRUE(page.m_itemClick);
    // Beside all rows: the list has the press as usual.
    tree.Expand(disc, TVE_COLLAPSE);
    const POINT beside = comptest::BelowRows(tree, 30);
    ASSERT_GE(beside.y, 0);
    ASSERT_EQ(tree.HitTest(beside), nullptr);
    page.clicks = 0;
    LeftClick(tree, beside);
    EXPECT_EQ(page.clicks, 1);
    EXPECT_FALSE(page.m_itemClick);
    EXPECT_EQ(tree.ClickRow(), nullptr);
    // Letting go of the column header tells the page, once.
    EXPECT_FALSE(page.m_headerChanged);
    // The header stands above the first row, inside the tree's border; a
    // click a little right of the second column's left edge.
    RECT top{}, second{};
    ASSERT_TRUE(tree.GetItemRect(tree.GetRootItem(), &top, 0));
    ASSERT_TRUE(tree.GetItemRect(tree.GetRootItem(), &second, 1));
    ASSERT_GT(top.top, top.left) << "no header above the rows";
    for (int i = 0; i < 2; ++i) {
      qeluitest::MouseClick(tree.m_hWnd, POINT{second.left + 8, (top.left + top.top) / 2});
      EXPECT_TRUE(page.m_headerChanged);
    }
    // Narrow mode draws the first column alone, without highlight.
    tree.Expand(disc, TVE_EXPAND);
    tree.SelectItem(file);
    tree.SetFocus();
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    auto cell = [&](int column) {
      // Pixels of the file row's cell: in the highlight colour, and darker
      // than mid grey (text: the mean of its brightest and darkest parts).
      RECT r{};
      tree.GetItemRect(file, &r, column);
      const qeluitest::Picture shot = qeluitest::Grab(tree.m_hWnd);
      std::pair<int, int> n{0, 0};
      for (int y = r.top + 2; y < r.bottom - 2; ++y)
        for (int x = r.left + 2; x < r.right - 2 && x < shot.width; ++x) {
          const uint32_t px = shot.At(x, y);
          const int red = qeluitest::Red(px), green = qeluitest::Green(px), blue = qeluitest::Blue(px);
          if (RGB(red, green, blue) == highlight) ++n.first;
          if ((std::max({red, green, blue}) + std::min({red, green, blue})) / 2 < 100) ++n.second;
        }
      return n;
    };
    EXPECT_GT(cell(kColStart).first, 0) << "full-row selection";
    tree.SetNarrowMode(true);
    EXPECT_EQ(cell(kColName).first, 0);
    EXPECT_GT(cell(kColName).second, 0) << "the name";
    EXPECT_EQ(cell(kColStart), (std::pair<int, int>{0, 0})) << "neither highlight nor the start time";
    qeluitest::Snap(&page, "compilation-target-tree-narrow");
    tree.SetNarrowMode(false);
    EXPECT_GT(cell(kColStart).first, 0);
    qeluitest::Snap(&page, "compilation-target-tree-clicked");
  });
}

TEST_F(TrackTree, NamesTypedIntoTheList) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.mp3Available = true;
  RecordingPage page(tocs, settings);
  Arrange(page.Targets(), true);
  Run(page, [&] {
    COXTreeCtrl& tree = page.TargetTree();
    auto rename = [&](HTREEITEM row, const std::string& text) {
      tree.SelectItem(row);
      qeluitest::Key(&page, 7105, VK_F2);
      CEdit* edit = tree.GetEditControl();
      if (!edit) return false;
      const HWND w = edit->m_hWnd;
      qeluitest::KeyClick(w, 'A', qeluitest::kControl);
      if (text.empty()) qeluitest::KeyClick(w, VK_DELETE);
      else qeluitest::TypeText(w, text);
      qeluitest::KeyClick(w, VK_RETURN);
      qeluitest::Pump();
      return true;
    };
    // A disc target's name gets the image extension.
    ASSERT_TRUE(rename(tree.GetRootItem(), "Mix"));
    EXPECT_STREQ(static_cast<LPCTSTR>(tocs[0].m_text2), "Mix.cdi");
    EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(tree.GetRootItem())), "Mix.cdi");
    EXPECT_EQ(page.commands, (std::vector<UINT>{1983}));
    page.commands.clear();
    // A WAV file target renamed with the MP3 extension becomes an MP3
    // target: 1988 comes before 1983.
    HTREEITEM file = tree.GetNextSiblingItem(tree.GetRootItem());
    ASSERT_TRUE(rename(file, "Song.mp3"));
    EXPECT_STREQ(static_cast<LPCTSTR>(tocs[1].m_text2), "Song.mp3");
    EXPECT_EQ(TargetFlags(tocs[1]) & (kFlagWav | kFlagMp3), kFlagMp3);
    EXPECT_EQ(page.commands, (std::vector<UINT>{1988, 1983}));
    page.commands.clear();
    // Another target's name in other case: refused, the label and the
    // type stay.
    HTREEITEM second = tree.GetNextSiblingItem(file);
    const std::string before = static_cast<LPCTSTR>(tree.GetItemText(second));
    ASSERT_TRUE(rename(second, "SONG.mp3"));
    EXPECT_EQ(static_cast<LPCTSTR>(tree.GetItemText(second)), before);
    EXPECT_EQ(static_cast<LPCTSTR>(tocs[2].m_text2), before);
    EXPECT_EQ(TargetFlags(tocs[2]) & (kFlagWav | kFlagMp3), kFlagWav);
    EXPECT_EQ(page.commands, (std::vector<UINT>{1986}));
    page.commands.clear();
    // An empty name and a name with a bar are refused.
    ASSERT_TRUE(rename(second, ""));
    ASSERT_TRUE(rename(second, "a|b"));
    EXPECT_EQ(static_cast<LPCTSTR>(tree.GetItemText(second)), before);
    EXPECT_EQ(page.commands, (std::vector<UINT>{1987, 1989}));
    // A track's name cannot be edited without CD-Text.
    HTREEITEM track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
    EXPECT_FALSE(rename(track, "x"));
    tree.SelectItem(file);
    tree.SetFocus();
    qeluitest::Snap(&page, "compilation-target-tree-renamed");
  });
}

TEST_F(TrackTree, AttributeEditorUnfoldsAndCommits) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs, {});
  Arrange(page.Targets());
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    HTREEITEM disc = tree.GetRootItem();
    tree.EditCell(disc, kColAttributes);
    CTProp* prop = tree.AttributeEditor();
    ASSERT_NE(prop, nullptr);
    EXPECT_FALSE(prop->Expanded());
    qeluitest::Snap(&page, "compilation-attribute-editor-folded");
    // Down unfolds by 10 ms steps.
    qeluitest::Key(prop, kEdFlagEdit, VK_DOWN);
    ASSERT_TRUE(PumpUntil([&] { return prop->Expanded(); }));
    qeluitest::Snap(prop, "compilation-attribute-editor");
    // The two capacity boxes exclude each other.
    qeluitest::Click(prop, kPropCutToCapacity);
    EXPECT_FALSE(::IsWindowEnabled(qeluitest::Item(prop, kPropCdMaximum)));
    qeluitest::Click(prop, kPropCutToCapacity);
    EXPECT_TRUE(::IsWindowEnabled(qeluitest::Item(prop, kPropCdMaximum)));
    qeluitest::Click(prop, kPropCdText);
    qeluitest::Type(prop, kEdValueEdit, "0123456789012");
    qeluitest::Key(prop, kEdFlagEdit, VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return tree.AttributeEditor() == nullptr; }));
    EXPECT_EQ(TargetFlags(tocs[0]) & (kFlagCdText | kFlagCatalog), kFlagCdText | kFlagCatalog);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tocs[0].m_catalog), 13), "0123456789012");
    EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(disc, kColAttributes)), "B M");
    EXPECT_EQ(page.commands, (std::vector<UINT>{1983}));
  });
}

TEST_F(TrackTree, AttributeEditorKeepsAMisshapenIsrc) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs, {});
  Arrange(page.Targets());
  TargetFlags(tocs[0]) |= kFlagCdText;
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    HTREEITEM track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
    tree.EditCell(track, kColAttributes);
    CTProp* prop = tree.AttributeEditor();
    ASSERT_NE(prop, nullptr);
    qeluitest::Key(prop, kEdFlagEdit, VK_DOWN);
    ASSERT_TRUE(PumpUntil([&] { return prop->Expanded(); }));
    qeluitest::Type(prop, kEdValueEdit, "1SRC17607839");
    qeluitest::Key(prop, kEdFlagEdit, VK_RETURN);
    // A digit first: the editor folds and stays open with the text.
    ASSERT_TRUE(PumpUntil([&] { return !prop->Expanded() && prop->Timer() == 0; }));
    EXPECT_EQ(tree.AttributeEditor(), prop);
    EXPECT_EQ(prop->Text(), "1SRC17607839");
    EXPECT_TRUE(page.commands.empty());
    // Escape on the folded editor closes it without a word to the tree.
    qeluitest::Key(prop, kEdFlagEdit, VK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return tree.AttributeEditor() == nullptr; }));
    EXPECT_EQ(tocs[0].SessionGet(0).TrackGet(0).m_isrcValid, 0u);
    EXPECT_TRUE(page.commands.empty());
  });
}

TEST_F(TrackTree, NameEditorWritesTheTracksCdText) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs, {});
  Arrange(page.Targets());
  TargetFlags(tocs[0]) |= kFlagCdText;
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    HTREEITEM track = Child(tree, tree.GetChildItem(tree.GetRootItem()), 1);
    tree.SelectItem(track);
    qeluitest::Key(&page, 7105, VK_F2);
    CTrackNameAttrib* name = tree.NameEditor();
    ASSERT_NE(name, nullptr);
    // The name field holds the label without its number.
    CString shown;
    name->GetDlgItemText(kEdName, shown);
    EXPECT_STREQ(static_cast<LPCTSTR>(shown), "Audio track");
    qeluitest::Key(name, kEdName, VK_DOWN);
    ASSERT_TRUE(PumpUntil([&] { return name->Expanded(); }));
    qeluitest::Snap(name, "compilation-name-editor");
    qeluitest::Type(name, kEdName, "Second");
    qeluitest::Type(name, kEdPerformer, "The Band");
    qeluitest::Type(name, kEdComposer, "Someone");
    qeluitest::Key(name, kEdPerformer, VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return tree.NameEditor() == nullptr; }));
    const CCdxTrack& t = tocs[0].SessionGet(0).TrackGet(1);
    ASSERT_EQ(t.m_cdText.GetSize(), 1);
    EXPECT_STREQ(static_cast<LPCTSTR>(t.m_cdText[0].m_texts[CCdxTextTrack::kTitle]), "Second");
    EXPECT_STREQ(static_cast<LPCTSTR>(t.m_cdText[0].m_texts[CCdxTextTrack::kPerformer]), "The Band");
    EXPECT_STREQ(static_cast<LPCTSTR>(t.m_cdText[0].m_texts[CCdxTextTrack::kComposer]), "Someone");
    EXPECT_STREQ(static_cast<LPCTSTR>(tree.GetItemText(track)), "02 Second");
    EXPECT_EQ(page.commands, (std::vector<UINT>{1983}));
    // Escape folds without a change.
    tree.SelectItem(track);
    qeluitest::Key(&page, 7105, VK_F2);
    name = tree.NameEditor();
    ASSERT_NE(name, nullptr);
    qeluitest::Type(name, kEdName, "Dropped");
    qeluitest::Key(name, kEdName, VK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return tree.NameEditor() == nullptr; }));
    EXPECT_STREQ(static_cast<LPCTSTR>(t.m_cdText[0].m_texts[CCdxTextTrack::kTitle]), "Second");
  });
}

TEST_F(TrackTree, LengthsTypedIntoTheTimeEdit) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs, {});
  Arrange(page.Targets());
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    HTREEITEM track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
    const CCdxTrack& t = tocs[0].SessionGet(0).TrackGet(0);
    const DWORD before = t.m_size;
    struct Case {
      const char* typed;  // over the shown time, from its start
      UINT key;           // the key that ends the edit
      DWORD size;         // blocks of the track after it
      std::vector<UINT> posted;
    } cases[] = {
        // A new length fits the indexes to it: the rows are built again
        // (1983) after the track's reload (1985).
        {"003000", VK_RETURN, 2250, {1985, 1983}}, {"003500", VK_ESCAPE, 2250, {}},  // dropped
        {"090000", VK_RETURN, 2250, {}},                                             // past the source track: nothing
        {"000000", VK_RETURN, 2250, {}},                                             // no length left: nothing
        {"003500", VK_RETURN, 2625, {1985, 1983}},
    };
    ASSERT_EQ(before, 3000u);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed);
      page.commands.clear();
      tree.EditCell(track, kColLength);
      CPEdit* edit = tree.TimeEditor();
      ASSERT_NE(edit, nullptr);
      const HWND w = edit->m_hWnd;
      qeluitest::KeyClick(w, VK_HOME);
      qeluitest::TypeText(w, c.typed);
      qeluitest::KeyClick(w, c.key);
      ASSERT_TRUE(PumpUntil([&] { return tree.TimeEditor() == nullptr; }));
      EXPECT_EQ(t.m_size, c.size);
      EXPECT_EQ(page.commands, c.posted);
    }
    // The row shows the new length.
    const std::string shown = static_cast<LPCTSTR>(tree.GetItemText(track, kColLength));
    EXPECT_EQ(shown.substr(0, 8), "00:35:00");
  });
}

TEST_F(TrackTree, LengthsChosenFromADropDownList) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs, {});
  Arrange(page.Targets());
  Run(page, [&] {
    auto& tree = static_cast<CPTree&>(page.TargetTree());
    HTREEITEM track = tree.GetChildItem(tree.GetChildItem(tree.GetRootItem()));
    const CCdxTrack& t = tocs[0].SessionGet(0).TrackGet(0);
    ASSERT_TRUE(tree.SetEditMode(track, OXET_COMBO, {"00:30:00", "00:35:00", "09:00:00"}, kColLength));
    struct Case {
      int choice;  // the list's row
      UINT key;    // the key that ends the edit
      DWORD size;  // blocks of the track after it
      std::vector<UINT> posted;
    } cases[] = {
        // The indexes fitted to the new length: 1983 builds the rows again.
        {0, VK_RETURN, 2250, {1985, 1983}},
        {1, VK_ESCAPE, 2250, {}},  // dropped
        {2, VK_RETURN, 2250, {}},  // past the source track: nothing
        {1, VK_RETURN, 2625, {1985, 1983}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.choice);
      page.commands.clear();
      tree.EditCell(track, kColLength);
      EXPECT_EQ(tree.TimeEditor(), nullptr) << "the list's drop-down, not the time edit";
      CWnd* list = tree.GetEditWindow();
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->SendMessage(CB_GETMINVISIBLE), 5);
      // In the list's font: a text as wide in both.
      const std::string sample = "00:35:00 Wg|";
      EXPECT_EQ(qeluitest::TextWidth(list->m_hWnd, sample), qeluitest::TextWidth(tree.m_hWnd, sample));
      list->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(c.choice));
      qeluitest::KeyClick(list->m_hWnd, c.key);
      ASSERT_TRUE(PumpUntil([&] { return tree.GetEditWindow() == nullptr; }));
      qeluitest::Pump();  // what the end posted
      EXPECT_EQ(t.m_size, c.size);
      EXPECT_EQ(page.commands, c.posted);
    }
  });
}

TEST_F(TrackTree, KeysOfTheSourceTree) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  RecordingPage page(tocs, {});
  CCdxTOC disc;
  CCdxSession session;
  session.m_tracks.Add(Track(0, 3000));
  session.m_tracks.Add(Track(0, 3000));
  disc.m_sessions.Add(session);
  Run(page, [&] {
    page.FillSourceTree({{"Reader A", 1, &disc}});
    COXTreeCtrl& src = page.SourceTree();
    auto expanded = [&](HTREEITEM row) { return (src.GetItemState(row, TVIS_EXPANDED) & TVIS_EXPANDED) != 0; };
    HTREEITEM drive = src.GetRootItem();
    HTREEITEM discRow = src.GetChildItem(drive);
    src.SelectItem(discRow);
    qeluitest::Key(&page, 7104, VK_LEFT);
    EXPECT_FALSE(expanded(discRow));
    qeluitest::Key(&page, 7104, VK_LEFT);
    EXPECT_EQ(src.GetSelectedItem(), drive);
    qeluitest::Key(&page, 7104, VK_LEFT);
    EXPECT_FALSE(expanded(drive));
    qeluitest::Key(&page, 7104, VK_RIGHT);
    EXPECT_TRUE(expanded(drive));
    qeluitest::Key(&page, 7104, VK_RIGHT);
    EXPECT_EQ(src.GetSelectedItem(), discRow);
    // The menu key asks the page for the context menu of either tree, with
    // the keyboard flag set while it is asked; the source tree's menu opens.
    int menusShown = 0;
    qelui::SetMenuTrackHook([&](HMENU) {
      ++menusShown;
      return 0u;
    });
    qeluitest::Key(&page, 7104, VK_APPS);
    qelui::SetMenuTrackHook(nullptr);
    EXPECT_EQ(menusShown, 1);
    page.TargetTree().SelectItem(page.FixedRows()[0]);
    qeluitest::Key(&page, 7105, VK_APPS);
    EXPECT_EQ(page.menus, (std::vector<std::pair<UINT, bool>>{{7104, true}, {7105, true}}));
    EXPECT_FALSE(static_cast<CPTreeSource&>(src).KeyboardMenu());
  });
}

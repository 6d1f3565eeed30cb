// The source side of the compilation page against an emulated CD-ROM drive
// holding three sine tones (a BIN and CUE made with sox), with the CD
// database in a local folder: the refresh scans the disc, two matches bring
// the chooser, the chosen titles name the source rows.
#include <gtest/gtest.h>

#include <discid/discid.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "compilation/compilation_page.h"
#include "compilation/source_scan.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "page_fixture.h"
#include "qeltest/peer_tool.h"
#include "ui/filedlg.h"
#include "ui/menu.h"
#include "ui/testkit/filedialog_answer.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"

using namespace compilation;

namespace {

using comptest::ClickRow;

// A WAV file of `seconds` of a 440 Hz tone, made by sox.
bool MakeTone(const std::string& path, int seconds) {
  return qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 " + qeltest::ShellQuote(path) + " synth " +
                          std::to_string(seconds) + " sine 440")
      .Ok();
}

// The rows of a tree, depth first: text and row code.
struct Row {
  std::string text;
  SourceRowCode code;
  HTREEITEM item;
  int depth;
};
std::vector<Row> Rows(COXTreeCtrl& tree) {
  std::vector<Row> out;
  std::function<void(HTREEITEM, int)> walk = [&](HTREEITEM parent, int depth) {
    for (HTREEITEM r = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
      out.push_back({static_cast<LPCTSTR>(tree.GetItemText(r)), SourceRowCode{static_cast<DWORD>(tree.GetItemData(r))},
                     r, depth});
      walk(r, depth + 1);
    }
  };
  walk(nullptr, 0);
  return out;
}
HTREEITEM FirstOfKind(COXTreeCtrl& tree, DWORD kind, DWORD device) {
  for (const Row& r : Rows(tree))
    if (r.code.Kind() == kind && r.code.Device() == device) return r.item;
  return nullptr;
}

// The menu's commands as the hook saw them: enabled ones.
std::vector<UINT> EnabledItems(HMENU menu) {
  std::vector<UINT> out;
  for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
    const UINT id = ::GetMenuItemID(menu, i);
    if (id && id != static_cast<UINT>(-1) && !(::GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED)) out.push_back(id);
  }
  return out;
}

class Scan : public comptest::PageTest {
 protected:
  // Three tones of 4, 5 and 6 seconds in one BIN, and its CUE sheet.
  std::string MakeTones() {
    const std::string bin = dir / "tones.bin";
    std::string parts;
    for (int i = 0; i < 3; ++i) {
      const std::string raw = dir / ("tone" + std::to_string(i) + ".raw");
      const std::string cmd = "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw " + qeltest::ShellQuote(raw) +
                              " synth " + std::to_string(4 + i) + " sine " + std::to_string(440 * (i + 1));
      EXPECT_TRUE(qeltest::RunTool(cmd).Ok()) << cmd;
      parts += qeltest::ShellQuote(raw) + " ";
    }
    EXPECT_TRUE(qeltest::RunTool("cat " + parts + "> " + qeltest::ShellQuote(bin)).Ok());
    std::ofstream cue(dir / "tones.cue");
    cue << "FILE \"tones.bin\" BINARY\n";
    int frames = 0;
    for (int i = 0; i < 3; ++i) {
      char at[16];
      std::snprintf(at, sizeof at, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60, frames % 75);
      cue << "  TRACK 0" << i + 1 << " AUDIO\n    INDEX 01 " << at << "\n";
      starts.push_back(frames);
      frames += (4 + i) * 75;
    }
    leadOut = frames;
    return dir / "tones.cue";
  }
  // The freedb identifier libdiscid gives the disc's layout.
  std::string FreedbId() {
    DiscId* d = discid_new();
    int offsets[100] = {};
    offsets[0] = leadOut + 150;
    for (size_t i = 0; i < starts.size(); ++i) offsets[i + 1] = starts[i] + 150;
    EXPECT_TRUE(discid_put(d, 1, static_cast<int>(starts.size()), offsets));
    std::string id = discid_get_freedb_id(d);
    discid_free(d);
    return id;
  }
  void Record(const std::string& category, const std::string& id, const std::string& title, const std::string& prefix) {
    std::filesystem::create_directories(dir / ("cddb/" + category));
    std::ofstream f(dir / ("cddb/" + category + "/00toff"));
    f << "#FILENAME=" << id << "\n# xmcd\nDISCID=" << id << "\nDTITLE=Tester / " << title << "\n";
    for (int i = 0; i < 3; ++i) f << "TTITLE" << i << "=" << prefix << " " << i + 1 << "\n";
  }
  void Drives(const std::string& ini) {
    setenv("QEL_OBJECT_NAMESPACE", ("qelcompscan-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    const std::string description = dir / "drives.ini";
    std::ofstream(description) << ini;
    setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
    bus = qelemu::Bus::Open(description);
    BOOL ok = FALSE;
    manager = std::make_unique<CCdxDeviceMgr>(ok, 10000, &managerLog, 0, 0);
    ASSERT_TRUE(ok);
  }
  void TearDown() override {
    if (manager) manager->CDDBDeinit();
    manager.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    CdxSetDatabasePath(nullptr);
    PageTest::TearDown();
  }
  std::vector<int> starts;
  int leadOut = 0;
  qelemu::Bus* bus = nullptr;
  CCdxLog managerLog;
  std::unique_ptr<CCdxDeviceMgr> manager;
};

}  // namespace

TEST(ScanOptions, WhatATocReadAsksFor) {
  struct Case {
    const char* what;
    ScanOptionInputs in;
    DWORD options;
  } cases[] = {
      {"nothing asked: quick read, pauses moved", {0, false, false, false, false, 0, false}, 0x2900},
      {"ISRC on a drive that reads it", {0, true, false, false, true, 0, false}, 0x806},
      {"ISRC refused by the drive's bit 0x100", {0x100, true, false, false, true, 0, false}, 0x900},
      {"CD-Text only with the drive's bit 0x80", {0x80, false, true, false, true, 0, false}, 0x808},
      {"reason 2 reads CD-Text but no ISRC", {0x80, true, false, false, true, 2, false}, 0x808},
      {"indexes need bit 0x4000000 or 0x8000000", {0x8000000, false, false, true, false, 0, false}, 0x801},
      {"indexes without the drive's bits", {0, false, false, true, true, 0, false}, 0x900},
      {"reason 5 moves pauses once the drive list is built", {0, false, false, false, true, 5, true}, 0x2900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanReadOptions(c.in), c.options);
  }
}

TEST_F(Scan, TheRefreshScansTheDiscAndTheChosenMatchNamesTheRows) {
  QEL_REQUIRE_TOOL("sox");
  const std::string cue = MakeTones();
  const std::string id = FreedbId();
  Record("rock", id, "Loud tones", "Loud");
  Record("misc", id, "Quiet tones", "Quiet");
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + cue + "\n");
  CCdxCDDBInfo info;
  info.m_local = 1;
  info.m_localFolder = (dir / "cddb").c_str();
  info.m_localFolder += "/";
  ASSERT_TRUE(manager->CDDBInit(info, &managerLog));

  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  page.SetSourceDevices(manager.get(), true);
  CPropertySheet sheet("Compilation");
  sheet.AddPage(&page);
  std::vector<std::string> chooserRows, texts;
  std::vector<SourceRowCode> codes;
  bool scanned = false;
  qelui::SetDialogHook([&](CWnd* w) {
    if (w != &sheet) {
      // The chooser: both matches, then a double-click on the second.
      auto* list = static_cast<CCddbEntry*>(w);
      for (HTREEITEM r = list->m_list.GetRootItem(); r; r = list->m_list.GetNextSiblingItem(r))
        chooserRows.push_back(static_cast<LPCTSTR>(list->m_list.GetItemText(r, 2)));
      qeluitest::ClickListViewRow(w, 7537, 1, true);
      return;
    }
    // The first look meets the drive's power-on attention; the periodic
    // refresh looks again.
    for (int i = 0; i < 5 && !scanned; ++i) scanned = page.ScanDrives();
    COXTreeCtrl& tree = page.SourceTree();
    std::function<void(HTREEITEM)> walk = [&](HTREEITEM parent) {
      for (HTREEITEM r = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
        texts.push_back(static_cast<LPCTSTR>(tree.GetItemText(r)));
        codes.push_back(SourceRowCode{static_cast<DWORD>(tree.GetItemData(r))});
        walk(r);
      }
    };
    walk(nullptr);
    qeluitest::Snap(&page, "compilation-page-scanned");
    if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
  });
  sheet.DoModal();
  qelui::SetDialogHook(nullptr);
  EXPECT_TRUE(scanned);
  ASSERT_EQ(chooserRows.size(), 2u);
  const std::string prefix = chooserRows[1] == "rock" ? "Loud" : "Quiet";
  const std::string album = chooserRows[1] == "rock" ? "Loud tones" : "Quiet tones";
  // The image recorder, the drive, its disc (the chosen album), the
  // session, the three titled tracks and their indexes: the first track's
  // pause (index 0) and index 1 of every track.
  ASSERT_EQ(texts.size(), 11u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[2], album + " / Tester");
  std::vector<std::string> tracks, indexes;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].Kind() == 5) tracks.push_back(texts[i]);
    if (codes[i].Kind() != 6) continue;
    // An index row names its track and its index number.
    indexes.push_back(std::to_string(codes[i].Track()) + ":" + std::to_string(codes[i].High()) + " " + texts[i]);
  }
  EXPECT_EQ(tracks, (std::vector<std::string>{"01 " + prefix + " 1", "02 " + prefix + " 2", "03 " + prefix + " 3"}));
  EXPECT_EQ(indexes, (std::vector<std::string>{"0:0 00 Index: Pre-gap", "0:1 01 Index: Audio", "1:1 01 Index: Audio",
                                               "2:1 01 Index: Audio"}));
  // Nothing changed in the drive: the next refresh scans nothing.
  EXPECT_FALSE(page.ScanDrives());
}

TEST(SourceMenu, WhatTheMenuOffersForARow) {
  struct Case {
    const char* what;
    SourceMenuRow row;
    std::vector<bool> on;  // preview, open, close, read again, CD-Text, database, indexes, pauses
  } cases[] = {
      {"empty drive", {2, false, false, 0x80, false, false, false}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"drive with a disc, reads CD-Text", {2, false, true, 0x80, false, false, false}, {1, 0, 0, 1, 1, 1, 1, 1}},
      {"disc row, drive without CD-Text", {3, false, true, 0, false, false, false}, {1, 0, 0, 1, 0, 1, 1, 1}},
      {"image recorder without an image", {2, true, false, 0, false, false, false}, {0, 1, 0, 0, 0, 0, 0, 0}},
      {"native audio image", {3, true, true, 0, false, true, true}, {1, 1, 1, 1, 1, 1, 1, 0}},
      {"native data image", {2, true, true, 0, false, false, true}, {0, 1, 1, 1, 1, 1, 1, 0}},
      {"cue sheet image: only moving pauses", {2, true, true, 0, false, true, false}, {0, 1, 1, 0, 0, 0, 0, 1}},
      {"session row", {4, false, true, 0x80, false, false, false}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"audio track", {5, false, true, 0x80, true, false, false}, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"data track", {5, false, true, 0x80, false, false, false}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"index row", {6, false, true, 0x80, true, false, false}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SourceMenuState m = SourceMenu(c.row);
    EXPECT_EQ((std::vector<bool>{m.preview, m.open, m.close, m.reread, m.cdText, m.cddb, m.indexes, m.pauses}), c.on);
  }
}

// With the CD database off a scan asks nothing; the source menu's "read
// again and ask the CD database" asks it all the same.
TEST_F(Scan, TheMenuAsksTheCdDatabaseWhenItsSettingsAreOff) {
  QEL_REQUIRE_TOOL("sox");
  const std::string cue = MakeTones();
  const std::string id = FreedbId();
  Record("rock", id, "Loud tones", "Loud");
  Record("misc", id, "Quiet tones", "Quiet");
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + cue + "\n");
  CCdxCDDBInfo info;  // no lookup switched on; the folder is known
  info.m_localFolder = (dir / "cddb").c_str();
  info.m_localFolder += "/";
  ASSERT_TRUE(manager->CDDBInit(info, &managerLog));

  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  page.SetSourceDevices(manager.get(), true);
  page.SetCddbEnabled(false);
  CPropertySheet sheet("Compilation");
  sheet.AddPage(&page);
  int choosers = 0;
  std::vector<UINT> offered;
  std::vector<std::string> before, after;
  qelui::SetMenuTrackHook([&](HMENU menu) {
    offered = EnabledItems(menu);
    return 3025u;
  });
  qelui::SetDialogHook([&](CWnd* w) {
    if (w != &sheet) {
      ++choosers;
      qeluitest::ClickListViewRow(w, 7537, 1, true);
      return;
    }
    for (int i = 0; i < 5 && !page.ScanDrives(); ++i) {
    }
    COXTreeCtrl& tree = page.SourceTree();
    for (const Row& r : Rows(tree))
      if (r.code.Kind() == 5) before.push_back(r.text);
    // The user picks the disc row and opens its menu with the right button.
    HTREEITEM disc = FirstOfKind(tree, 3, 1);
    ClickRow(tree, disc);
    ClickRow(tree, disc, qeluitest::kRightButton);
    qeluitest::Pump();
    for (const Row& r : Rows(tree))
      if (r.code.Kind() == 5) after.push_back(r.text);
    if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
  });
  sheet.DoModal();
  qelui::SetMenuTrackHook(nullptr);
  // The plain scan read the disc and asked nothing: tracks by their kind.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0], "01 Track: Audio");
  EXPECT_EQ(offered, (std::vector<UINT>{3028, 3032, 3024, 3025, 3026, 3033}));
  // The re-read asked: two matches, the chooser, the second one chosen.
  EXPECT_EQ(choosers, 1);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(after[0] == "01 Loud 1" || after[0] == "01 Quiet 1") << after[0];
}

// An image (here a CUE sheet) opens through the image recorder's row: its
// tracks show like a disc's, no CD database is asked, a re-read opens the
// same image without asking for it, and "close image" forgets it.
TEST_F(Scan, AnImageIsASourceThroughTheImageRecorder) {
  QEL_REQUIRE_TOOL("sox");
  const std::string cue = MakeTones();
  const std::string id = FreedbId();
  Record("rock", id, "Loud tones", "Loud");
  Record("misc", id, "Quiet tones", "Quiet");
  Drives("[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=\n");
  CCdxCDDBInfo info;
  info.m_local = 1;
  info.m_localFolder = (dir / "cddb").c_str();
  info.m_localFolder += "/";
  ASSERT_TRUE(manager->CDDBInit(info, &managerLog));

  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  page.SetSourceDevices(manager.get(), true);
  CPropertySheet sheet("Compilation");
  sheet.AddPage(&page);
  int choosers = 0, fileDialogs = 0;
  std::string title;
  std::vector<std::vector<UINT>> offered;
  UINT choose = 0;
  qelui::SetMenuTrackHook([&](HMENU menu) {
    offered.push_back(EnabledItems(menu));
    return choose;
  });
  qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
    ++fileDialogs;
    title = d->m_ofn.lpstrTitle;
    return d->ChooseFile(cue) ? IDOK : IDCANCEL;
  });
  std::vector<std::vector<std::string>> seen;
  qelui::SetDialogHook([&](CWnd* w) {
    if (w != &sheet) {
      ++choosers;
      qeluitest::Click(w, IDCANCEL);
      return;
    }
    page.ScanDrives();
    COXTreeCtrl& tree = page.SourceTree();
    auto menuOn = [&](HTREEITEM row, UINT command) {
      choose = command;
      ClickRow(tree, row);
      ClickRow(tree, row, qeluitest::kRightButton);
      qeluitest::Pump();
      std::vector<std::string> texts;
      for (const Row& r : Rows(tree))
        if (r.code.Device() == 0) texts.push_back(std::string(r.depth, ' ') + r.text);
      seen.push_back(texts);
    };
    menuOn(FirstOfKind(tree, 2, 0), 3029);
    HTREEITEM image = FirstOfKind(tree, 3, 0);
    ASSERT_NE(image, nullptr);
    menuOn(image, 3033);
    qeluitest::Snap(&page, "compilation-page-image");
    menuOn(FirstOfKind(tree, 3, 0), 3030);
    if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
  });
  sheet.DoModal();
  qelui::SetMenuTrackHook(nullptr);
  qelui::SetFileDialogHook(nullptr);
  EXPECT_EQ(choosers, 0);
  EXPECT_EQ(fileDialogs, 1);
  EXPECT_EQ(title, "Browse");
  ASSERT_EQ(offered.size(), 3u);
  // Without an image only "open"; a CUE sheet is read again only moving
  // the pauses.
  EXPECT_EQ(offered[0], (std::vector<UINT>{3029}));
  EXPECT_EQ(offered[1], (std::vector<UINT>{3029, 3030, 3033}));
  ASSERT_EQ(seen.size(), 3u);
  // Opened and read again: the recorder, the image, its session, three
  // tracks with their indexes.
  const std::vector<std::string> image{"Image Recorder",
                                       " CD: CD-DA / CD-ROM, 1 session(s), 3 track(s)",
                                       "  01",
                                       "   01 Track: Audio",
                                       "    00 Index: Pre-gap",
                                       "    01 Index: Audio",
                                       "   02 Track: Audio",
                                       "    01 Index: Audio",
                                       "   03 Track: Audio",
                                       "    01 Index: Audio"};
  EXPECT_EQ(seen[0], image);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[2], (std::vector<std::string>{"Image Recorder"}));
  EXPECT_EQ(page.ImagePath(), cue);
}

// A sound file opens through the image recorder's row as a disc of one
// audio track: the dialog's first filter offers images and sound files
// alike, and a WAV (sox's) and an MP3 (lame's) each read with the length
// of their samples.
TEST_F(Scan, ASoundFileIsASourceThroughTheImageRecorder) {
  QEL_REQUIRE_TOOL("sox");
  QEL_REQUIRE_TOOL("lame");
  const std::string wav = dir / "tone.wav", mp3 = dir / "tone.mp3";
  ASSERT_TRUE(MakeTone(wav, 3));
  ASSERT_TRUE(qeltest::RunTool("lame --quiet " + qeltest::ShellQuote(wav) + " " + qeltest::ShellQuote(mp3)).Ok());
  Drives("");
  for (const std::string& file : {wav, mp3}) {
    SCOPED_TRACE(file);
    std::vector<CCdxTOC> tocs{CCdxTOC()};
    CDoc6SD page(tocs);
    page.SetSourceDevices(manager.get(), true);
    CPropertySheet sheet("Compilation");
    sheet.AddPage(&page);
    std::vector<std::string> firstFilter;
    bool taken = false;
    qelui::SetMenuTrackHook([&](HMENU) { return 3029u; });
    qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
      const auto filters = d->Filters();
      if (!filters.empty()) firstFilter = {filters[0].first, filters[0].second};
      taken = d->ChooseFile(file);
      return taken ? IDOK : IDCANCEL;
    });
    std::vector<std::string> rows;
    qelui::SetDialogHook([&](CWnd* w) {
      if (w != &sheet) {
        qeluitest::Click(w, IDCANCEL);
        return;
      }
      page.ScanDrives();
      COXTreeCtrl& tree = page.SourceTree();
      HTREEITEM recorder = FirstOfKind(tree, 2, 0);
      ClickRow(tree, recorder);
      ClickRow(tree, recorder, qeluitest::kRightButton);
      qeluitest::Pump();
      for (const Row& r : Rows(tree))
        if (r.code.Device() == 0 && r.code.Kind() == 5) rows.push_back(r.text);
      if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
    });
    sheet.DoModal();
    qelui::SetMenuTrackHook(nullptr);
    qelui::SetFileDialogHook(nullptr);
    qelui::SetDialogHook(nullptr);
    ASSERT_EQ(firstFilter.size(), 2u);
    for (const char* pattern : {"*.wav", "*.mp3", "*.wma", "*.cue", "*.iso"})
      EXPECT_NE(firstFilter[1].find(pattern), std::string::npos) << firstFilter[1];
    EXPECT_TRUE(taken);
    EXPECT_EQ(rows, (std::vector<std::string>{"01 Track: Audio"}));
    EXPECT_EQ(page.ImagePath(), file);
  }
}

// Sound files dragged from the desktop's file manager onto the target tree:
// dropped below the rows they make one new disc with a track per file, in
// the order of the drop, each track reading its own file; dropped on that
// disc's row they go first in it, as tracks dropped there from the source
// tree do. A file that does not read is left out.
TEST_F(Scan, SoundFilesDroppedFromTheDesktopBecomeTracks) {
  QEL_REQUIRE_TOOL("sox");
  std::vector<std::string> wavs;
  for (int i = 0; i < 3; ++i) {
    wavs.push_back(dir / ("song " + std::to_string(i + 1) + ".wav"));
    ASSERT_TRUE(MakeTone(wavs.back(), 2 + i));
  }
  const std::string broken = dir / "broken.wav";
  std::ofstream(broken) << "RIFF, but not a sound";
  Drives("");
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  page.SetSourceDevices(manager.get(), true);
  CPropertySheet sheet("Compilation");
  sheet.AddPage(&page);
  bool takenBelow = false, takenOnDisc = false;
  qelui::SetDialogHook([&](CWnd* w) {
    if (w != &sheet) {
      qeluitest::Click(w, IDCANCEL);
      return;
    }
    page.ScanDrives();
    COXTreeCtrl& tree = page.TargetTree();
    auto drop = [&](const std::vector<std::string>& files, POINT at) {
      const bool taken = qeluitest::DropFiles(tree.m_hWnd, at, files);
      qeluitest::Pump();
      return taken;
    };
    // Below the last row of the tree.
    const POINT below = comptest::BelowRows(tree, 20);
    ASSERT_GE(below.y, 0);
    EXPECT_EQ(tree.HitTest(below), nullptr);
    takenBelow = drop({wavs[0], broken, wavs[1]}, below);
    // On the new disc's row.
    HTREEITEM disc = tree.GetRootItem();
    RECT r{};
    if (disc && tree.GetItemRect(disc, &r, TRUE)) takenOnDisc = drop({wavs[2]}, qeluitest::MiddleOf(r));
    if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
  });
  sheet.DoModal();
  qelui::SetDialogHook(nullptr);
  EXPECT_TRUE(takenBelow);
  EXPECT_TRUE(takenOnDisc);
  ASSERT_EQ(tocs.size(), 1u);
  ASSERT_GE(tocs[0].SessionTot(), 1u);
  const CCdxSession& songs = tocs[0].SessionGet(0);
  ASSERT_EQ(songs.TrackTot(), 3u);
  const std::string order[] = {wavs[2], wavs[0], wavs[1]};
  for (DWORD t = 0; t < 3; ++t) {
    const CCdxTrack& track = songs.TrackGet(t);
    EXPECT_EQ(track.m_mode, 0u) << t;
    EXPECT_EQ(std::string(track.m_medium.GetName()), order[t]) << t;
  }
}

// Several sound files chosen at once in the real open dialog of the image
// recorder's row ("Open image...", the rows clicked with Ctrl, Open): with
// no target row selected each becomes a track of a new disc, as files
// dropped below the target rows do, and the source tree keeps no image;
// with that disc's row selected, the next ones go into it.
TEST_F(Scan, SoundFilesOpenedTogetherBecomeTracks) {
  QEL_REQUIRE_TOOL("sox");
  const std::string songs = dir / "songs";
  std::filesystem::create_directories(songs);
  std::vector<std::string> wavs;
  for (int i = 0; i < 3; ++i) {
    wavs.push_back(songs + "/song " + std::to_string(i + 1) + ".wav");
    ASSERT_TRUE(MakeTone(wavs.back(), 2 + i));
  }
  Drives("");
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  page.SetSourceDevices(manager.get(), true);
  CPropertySheet sheet("Compilation");
  sheet.AddPage(&page);
  qelui::SetMenuTrackHook([&](HMENU) { return 3029u; });
  int shown = 0;
  std::vector<std::string> sourceRows;
  qelui::SetDialogHook([&](CWnd* w) {
    if (w != &sheet) {
      qeluitest::Click(w, IDCANCEL);
      return;
    }
    page.WorkFolderChanged(songs);
    page.ScanDrives();
    COXTreeCtrl& tree = page.SourceTree();
    HTREEITEM recorder = FirstOfKind(tree, 2, 0);
    auto open = [&](const std::vector<std::string>& rows) {
      auto answer = qeluitest::AnswerFileDialog(rows, "", shown);
      ClickRow(tree, recorder);
      ClickRow(tree, recorder, qeluitest::kRightButton);
      qeluitest::Pump();
    };
    open({"song 1.wav", "song 2.wav", "song 3.wav"});
    for (const Row& r : Rows(tree))
      if (r.code.Device() == 0 && r.code.Kind() >= 3) sourceRows.push_back(r.text);
    COXTreeCtrl& targets = page.TargetTree();
    HTREEITEM disc = targets.GetRootItem();
    if (disc != nullptr) {
      ClickRow(targets, disc);
      open({"song 1.wav", "song 2.wav"});
    }
    if (sheet.IsModalRunning()) qeluitest::Click(&sheet, IDCANCEL);
  });
  sheet.DoModal();
  qelui::SetMenuTrackHook(nullptr);
  qelui::SetDialogHook(nullptr);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(sourceRows, std::vector<std::string>{});
  EXPECT_EQ(page.ImagePath(), "");
  ASSERT_EQ(tocs.size(), 1u);
  ASSERT_GE(tocs[0].SessionTot(), 1u);
  const CCdxSession& disc = tocs[0].SessionGet(0);
  ASSERT_EQ(disc.TrackTot(), 5u);
  std::vector<std::string> files;
  for (DWORD t = 0; t < 5; ++t) {
    EXPECT_EQ(disc.TrackGet(t).m_mode, 0u) << t;
    files.push_back(static_cast<LPCTSTR>(disc.TrackGet(t).m_medium.GetName()));
  }
  // The two opened with the disc's row selected are in that disc.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{wavs[0], wavs[0], wavs[1], wavs[1], wavs[2]}));
}

// Units alike in vendor and product make a cluster: one group row holds
// them; an unlike unit stays at the top.
TEST_F(Scan, LikeUnitsShareAGroupRow) {
  Drives(
      "[A]\nVendor=QELEMU\nProduct=TWIN\nKind=CD-ROM\nMedium=\n"
      "[B]\nVendor=QELEMU\nProduct=TWIN\nKind=CD-ROM\nMedium=\n"
      "[C]\nVendor=QELEMU\nProduct=SINGLE\nKind=CD-ROM\nMedium=\n");
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  CDoc6SD page(tocs);
  page.SetSourceDevices(manager.get(), false);
  std::vector<Row> rows;
  Run(page, [&] {
    page.ScanDrives();
    rows = Rows(page.SourceTree());
    qeluitest::Snap(&page, "compilation-page-group");
  });
  std::vector<std::string> shape;
  for (const Row& r : rows)
    shape.push_back(std::to_string(r.depth) + " " + std::to_string(r.code.Kind()) + (r.code.Grouped() ? " g" : ""));
  EXPECT_EQ(shape, (std::vector<std::string>{"0 2", "0 1 g", "1 2 g", "1 2 g", "0 2"}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NE(rows[1].text.find("TWIN"), std::string::npos) << rows[1].text;
  EXPECT_NE(rows[1].text.find("(group)"), std::string::npos) << rows[1].text;
  EXPECT_NE(rows[4].text.find("SINGLE"), std::string::npos) << rows[4].text;
}

// The source side of the compilation page against an emulated CD-ROM drive
// holding three sine tones (a BIN and CUE made with sox), with the CD
// database in a local folder: the refresh scans the disc, two matches bring
// the chooser, the chosen titles name the source rows.
#include <gtest/gtest.h>
#include <discid/discid.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "compilation/compilation_page.h"
#include "compilation/source_scan.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "page_fixture.h"
#include "qeltest/peer_tool.h"
#include "ui/testkit/uitest.h"

using namespace compilation;

namespace {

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
  void Record(const std::string& category, const std::string& id, const std::string& title,
              const std::string& prefix) {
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
  // session and the three titled tracks.
  ASSERT_EQ(texts.size(), 7u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[2], album);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[4 + i], prefix + " " + std::to_string(i + 1));
  // Nothing changed in the drive: the next refresh scans nothing.
  EXPECT_FALSE(page.ScanDrives());
}

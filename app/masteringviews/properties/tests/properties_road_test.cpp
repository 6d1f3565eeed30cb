// The property dialogs on the road a user takes, offscreen in rkw's real
// windows over the device manager: a mastering project's layout pane opens
// the dialogs with its Properties command, values are typed into them and OK
// pressed, and the mastering job started from the write page writes the
// layout; other tools read what was written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "core/async_log.h"
#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "jobs/erase_view.h"
#include "jobs/session_factory.h"
#include "masteringviews/layout_pane.h"
#include "masteringviews/layout_page.h"
#include "masteringviews/properties/property_dialogs.h"
#include "masteringviews/properties/property_install.h"
#include "masteringviews/start_view.h"
#include "masteringviews/tests/mastering_fixture.h"
#include "masteringviews/write_view.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "ui/dialog.h"
#include "ui/filedlg.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"
#include "win32/resources.h"

namespace {

using masteringtest::DragFolderOntoLayout;
using masteringtest::PumpUntil;
using masteringtest::WriteFile;

CString Text(CWnd* w, int id) {
  CString s;
  w->GetDlgItemText(id, s);
  return s;
}

void SetPicker(CWnd* page, int id, const SYSTEMTIME& t) {
  SYSTEMTIME copy = t;
  page->SendDlgItemMessage(id, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&copy));
}

class PropertiesRoad : public masteringtest::MasteringWindow {
 protected:
  PropertiesRoad() : MasteringWindow("properties-road", "qelproproad") {}
  static void SetUpTestSuite() {
    MasteringWindow::SetUpTestSuite();
    InstallLayoutPropertyDialogs();
  }
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    MasteringWindow::TearDown();
  }

  // The device manager over the emulated drives `ini` describes (none: the
  // image recorder alone), and the job sessions the write page starts.
  void OpenDevices(const std::string& ini) {
    bus = qelemu::Bus::Open(WriteDrives(ini));
    MasteringWindow::OpenDevices();
  }

  // The device index of the emulated drive named `product`.
  DWORD Index(const std::string& product) {
    for (DWORD i = 0; i < manager->DeviceTot(FALSE, nullptr); ++i) {
      CCdxDeviceInfo info;
      if (manager->DeviceGet(i, info, FALSE, nullptr) && product == info.m_Product) return i;
    }
    return 0xFFFFFFFFu;
  }

  // A new CD mastering project in its views, its new layouts of the medium
  // kind (2 data, 3 audio); returns its layout pane.
  CFSPane* OpenProject(BOOL boot, DWORD mediumKind = 2) {
    MasteringWindow::OpenProject(FALSE, [&](CMivoDoc& d) {
      d.m_mediumKind = mediumKind;
      d.m_boot = boot;
    });
    if (HasFatalFailure()) return nullptr;
    doc->UpdateAllViews(nullptr);
    return pane;
  }

  // Selects the row and gives the pane its Properties command; `fill`
  // types into the dialog shown and presses OK. FALSE when no dialog of the
  // kind was shown.
  template <class Dialog>
  bool Properties(CFSPane* pane, LayoutRowId row, const std::function<void(Dialog&)>& fill) {
    CFSTreeView& tree = pane->Tree();
    tree.SelectItem(tree.ItemOf(row));
    EXPECT_EQ(tree.CaretRow(), row);
    bool shown = false;
    qelui::SetDialogHook([&](CWnd* d) {
      auto* dialog = dynamic_cast<Dialog*>(d);
      if (dialog == nullptr) return;  // not the one expected: cancelled
      shown = true;
      fill(*dialog);
    });
    pane->SendMessage(WM_COMMAND, FSPaneCmd::kProperties, 0);
    qelui::SetDialogHook(nullptr);
    return shown;
  }

  // Chooses the image file `out` on the write page and starts the job;
  // `question` answers the job's questions in the status pane.
  void WriteInto(const std::string& out, const std::function<UINT()>& question) {
    ClickTab(1);
    ASSERT_EQ(view->Container()->GetActivePage(), write);
    ChooseImageFile(out, 2);
    qeluitest::ClickTab(&write->Sheet(), 1);
    qeluitest::Click(&write->Sheet().m_cd, 6880);  // Mode 1
    Start(question);
  }

  void Start(const std::function<UINT()>& question) {
    ASSERT_TRUE(Refreshed([&] { return write->StatPane().GetDlgItem(1039)->IsWindowEnabled() != FALSE; }, 60));
    qeluitest::ClickMiddle(write->StatPane().GetDlgItem(1039)->m_hWnd);
    ASSERT_NE(write->JobSession(), nullptr);
    CStatMessageBox& box = write->StatPane().MessageBox();
    const bool ended = PumpUntil(
        [&] {
          if (box.IsUp()) box.EndBox(question());
          return write->JobSession() == nullptr;
        },
        90);
    ASSERT_TRUE(ended) << Events();
  }

  std::string Events() const {
    std::string events;
    for (const SCdxEvent& e : doc->m_events) events += std::to_string(e.dwMessageId) + ": " + e.szText + "\n";
    return events;
  }
  void WriteAudioLayout(int genre, std::string& sheet);

  qelemu::Bus* bus = nullptr;
};

// The volume texts, a fixed file date, a file's 8.3 alias and the boot
// settings with a boot image file, typed into the dialogs the layout pane
// opens, reach the ISO image the mastering job writes: isoinfo, dumpet and
// xorriso read them back.
TEST_F(PropertiesRoad, TypedPropertiesReachTheIsoImage) {
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("dumpet");
  OpenDevices("");
  CFSPane* pane = OpenProject(TRUE);
  ASSERT_NE(pane, nullptr);
  const std::string gen = home + "/generated", out = home + "/out.iso", bootImage = home + "/boot.img";
  std::filesystem::create_directories(gen + "/docs");
  WriteFile(gen + "/Quarterly report.text", std::string(3000, 'r'));
  WriteFile(gen + "/COPYING.TXT", "copying\n");
  WriteFile(gen + "/ABSTRACT.TXT", "abstract\n");
  WriteFile(gen + "/BIBLIO.TXT", "biblio\n");
  WriteFile(gen + "/docs/a.txt", std::string(5000, 'a'));
  std::string boot(2048, '\0');
  for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<char>(i * 7);
  WriteFile(bootImage, boot);

  DragFolderOntoLayout(pane, gen);
  CLayoutModel& layout = *pane->Layout();
  ASSERT_EQ(layout.layoutMode, LayoutMode::kData);
  const LayoutRowId track = layout.nodeSlots[2];
  const LayoutRowId top = layout.FindChildByText(track, "generated");
  ASSERT_NE(top, 0u);
  const LayoutRowId report = layout.FindChildByText(top, "Quarterly report.text");
  ASSERT_NE(report, 0u);

  // The data track: volume label, the other volume texts and a fixed date.
  SYSTEMTIME fixed{};
  fixed.wYear = 2011;
  fixed.wMonth = 4;
  fixed.wDay = 5;
  fixed.wHour = 6;
  fixed.wMinute = 7;
  fixed.wSecond = 8;
  EXPECT_TRUE(Properties<CPropInfo>(pane, track, [&](CPropInfo& d) {
    qeluitest::Type(&d.m_propSheet.m_dataTrack, 7018, "PROPROAD");
    qeluitest::Snap(&d, "properties-road-datatrack");
    qeluitest::ClickTab(&d.m_propSheet, 1);
    CDataTrackSetting& volume = d.m_propSheet.m_setting;
    qeluitest::Type(&volume, 7173, "Road publisher");
    qeluitest::Type(&volume, 7174, "Road preparer");
    qeluitest::Type(&volume, 7176, "COPYING.TXT");
    qeluitest::Type(&volume, 7177, "ABSTRACT.TXT");
    qeluitest::Type(&volume, 7178, "BIBLIO.TXT");
    qeluitest::Click(&volume, 7030);
    SetPicker(&volume, 6815, fixed);
    SetPicker(&volume, 7033, fixed);
    qeluitest::Snap(&d, "properties-road-volume");
    qeluitest::Click(&d, IDOK);
  }));
  EXPECT_STREQ("Road publisher", layout.volumeTexts[1]);

  // A file: its 8.3 alias made with the alias button.
  EXPECT_TRUE(Properties<CPropInfo>(pane, report, [&](CPropInfo& d) {
    CTabPropFile& file = d.m_propSheet.m_file;
    qeluitest::Click(&file, 6847);  // 8.3 names: the alias keeps to d-characters
    EXPECT_STREQ("QUARTE_1.TEX", Text(&file, 7143));
    qeluitest::Snap(&d, "properties-road-file");
    qeluitest::Click(&d, IDOK);
  }));
  EXPECT_STREQ("QUARTE_1.TEX", layout.Record(report)->GetIsoName());

  // The root: the boot settings with a boot image file, no emulation.
  EXPECT_TRUE(Properties<CPropCD>(pane, layout.nodeSlots[0], [&](CPropCD& d) {
    CPropCDSheet& sheet = d.m_propSheet;
    ASSERT_EQ(3, sheet.GetPageCount());  // usage, exclusions, boot
    qeluitest::ClickTab(&sheet, 2);
    CBootSetting& page = sheet.m_boot;
    auto* sources = static_cast<CComboBox*>(page.GetDlgItem(1260));
    ASSERT_EQ(2, sources->GetCount());  // "A:" and the image file entry
    qeluitest::ChooseCombo(&page, 1260, 1);
    EXPECT_TRUE(page.GetDlgItem(1255)->IsWindowEnabled());
    qeluitest::Type(&page, 1255, bootImage);
    qeluitest::ChooseCombo(&page, 1019, 0);  // no emulation
    qeluitest::Type(&page, 1257, "ROADBOOT");
    qeluitest::Type(&page, 1258, "7c0");
    qeluitest::Type(&page, 1259, "4");
    qeluitest::Snap(&d, "properties-road-boot");
    qeluitest::Click(&d, IDOK);
  }));
  EXPECT_STREQ(bootImage.c_str(), layout.boot.BootSource);

  // The job asks whether to show the boot settings before it writes: Yes
  // shows them alone, with what was typed, and OK keeps them.
  bool bootShown = false;
  qelui::SetDialogHook([&](CWnd* d) {
    auto* dialog = dynamic_cast<CPropCD*>(d);
    if (dialog == nullptr) return;
    bootShown = true;
    EXPECT_EQ(1, dialog->m_propSheet.GetPageCount());
    EXPECT_STREQ(bootImage.c_str(), Text(&dialog->m_propSheet.m_boot, 1255));
    qeluitest::Click(dialog, IDOK);
  });
  WriteInto(out, [] { return static_cast<UINT>(IDYES); });
  qelui::SetDialogHook(nullptr);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(bootShown);
  ASSERT_TRUE(std::filesystem::exists(out)) << Events();

  const std::string info = qeltest::Shell("isoinfo -d -i " + qeltest::ShellQuote(out));
  CString library;
  CdxGetLibraryID(library);
  for (const std::string& line :
       {std::string("Volume id: PROPROAD"), std::string("Publisher id: Road publisher"),
        std::string("Data preparer id: Road preparer"), std::string("Application id: ") + library.GetString(),
        std::string("Copyright File id: COPYING.TXT"), std::string("Abstract File id: ABSTRACT.TXT"),
        std::string("Bibliographic File id: BIBLIO.TXT")}) {
    EXPECT_NE(info.find(line + "\n"), std::string::npos) << line << "\n" << info;
  }
  // The ISO names hold the alias; every file and folder of the layout
  // carries the fixed date (the root is no folder of the layout).
  const std::string names = qeltest::Shell("isoinfo -l -i " + qeltest::ShellQuote(out));
  EXPECT_NE(names.find("QUARTE_1.TEX;1"), std::string::npos) << names;
  size_t entries = 0, dated = 0;
  std::istringstream lines(names);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 10 || (line[0] != '-' && line[0] != 'd')) continue;
    const std::string name = line.substr(line.find("]  ") + 3);
    if (name == ". " || name == ".. ") continue;
    ++entries;
    if (line.find("Apr  5 2011") != std::string::npos) ++dated;
  }
  EXPECT_EQ(entries, 7u) << names;  // the folder, its five files, docs and a.txt
  EXPECT_EQ(entries, dated) << names;

  // El Torito: the image file, bootable, no emulation, 07c0, 4 sectors.
  const qeltest::ToolRun catalog = qeltest::RunTool("dumpet -i " + qeltest::ShellQuote(out) + " 2>&1");
  EXPECT_TRUE(catalog.Ok()) << catalog.output;
  for (const char* line : {"Entry is bootable", "Boot Media emulation type: no emulation", "Media load segment: 0x07c0",
                           "Load Sectors: 4 (0x0004)"}) {
    EXPECT_NE(catalog.output.find(line), std::string::npos) << line << "\n" << catalog.output;
  }
  const qeltest::ToolRun report2 = qeltest::RunTool("xorriso -indev " + qeltest::ShellQuote(out) +
                                                    " -report_el_torito plain 2>&1");
  EXPECT_NE(report2.output.find("El Torito boot img :   1  BIOS  y   none  0x07c0  0x00      4"), std::string::npos)
      << report2.output;
  const std::string extracted = tmp / "bootimg";
  ASSERT_TRUE(qeltest::RunTool("osirrox -indev " + qeltest::ShellQuote(out) + " -extract_boot_images " +
                               qeltest::ShellQuote(extracted + "/") + " 2>&1")
                  .Ok());
  EXPECT_TRUE(qeltest::RunTool("cmp " + qeltest::ShellQuote(bootImage) + " " +
                               qeltest::ShellQuote(extracted + "/eltorito_img1_bios.img"))
                  .Ok());
}

// An audio layout's disc and track CD-Text, the catalogue number and the
// ISRCs typed into the dialogs the layout pane opens (the genre list's
// position `genre`, none when negative); the layout written at once onto an
// emulated CD-R. cdrskin's reading of the lead-in packs the drive
// collected, into `sheet`.
void PropertiesRoad::WriteAudioLayout(int genre, std::string& sheet) {
  OpenDevices("[W]\nVendor=QELEMU\nProduct=CDR-T\nKind=CD-RW\nMedium=blank CD-R\n");
  const DWORD writer = Index("CDR-T");
  ASSERT_NE(writer, 0xFFFFFFFFu);
  CFSPane* pane = OpenProject(FALSE, 3);
  ASSERT_NE(pane, nullptr);
  const std::string one = home + "/one.wav", two = home + "/two.wav";
  for (const std::string& wav : {one, two}) {
    ASSERT_TRUE(qeltest::RunTool("sox -n -r 44100 -c 2 -b 16 " + qeltest::ShellQuote(wav) + " synth 4 sine 440").Ok());
  }

  // The write page: the emulated recorder, CD-Text on, written at once.
  ClickTab(1);
  CCheckListBox& list = write->Sheet().m_def.m_list;
  for (int i = 0; i < list.GetCount(); ++i) list.SetCheck(i, list.GetItemData(i) == writer);
  doc->UpdateAllViews(nullptr);
  qeluitest::ClickTab(&write->Sheet(), 1);
  qeluitest::Click(&write->Sheet().m_cd, 7038);
  EXPECT_EQ(BST_CHECKED, write->Sheet().m_cd.IsDlgButtonChecked(7038));
  ASSERT_TRUE(Refreshed([&] { return doc->m_targetReady != FALSE; }, 20)) << Events();
  ClickTab(0);
  // The layout's dialogs know that the recorder and the project write CD-Text.
  EXPECT_TRUE(pane->WritesCdText());
  EXPECT_TRUE(pane->DiscSettings().cdTextPossible);

  RECT r{};
  pane->Tree().GetWindowRect(&r);
  pane->DropExplorerPaths({CString(one.c_str()), CString(two.c_str())},
                          POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  CLayoutModel& layout = *pane->Layout();
  ASSERT_EQ(layout.layoutMode, LayoutMode::kAudio);
  std::vector<LayoutRowId> tracks;
  for (LayoutRowId t = layout.FirstChild(layout.nodeSlots[1]); t != 0; t = layout.NextSibling(t)) {
    if (layout.Record(t) != nullptr && layout.Record(t)->Audio != nullptr) tracks.push_back(t);
  }
  ASSERT_EQ(tracks.size(), 2u);

  // The disc: catalogue number, album texts and genre.
  EXPECT_TRUE(Properties<CPropCD>(pane, layout.nodeSlots[0], [&](CPropCD& d) {
    CPropCDSheet& sheet = d.m_propSheet;
    qeluitest::Type(&sheet.m_usage, 6845, "4006381333931");
    qeluitest::ClickTab(&sheet, 1);
    CCDTest& text = sheet.m_cdText;
    ASSERT_TRUE(text.m_initialised);
    EXPECT_TRUE(text.GetDlgItem(6792)->IsWindowEnabled());
    qeluitest::Type(&text, 6792, "Road album");
    qeluitest::Type(&text, 6793, "Road band");
    if (genre >= 0) qeluitest::ChooseCombo(&text, 6827, genre);
    qeluitest::Snap(&d, "properties-road-disc-cdtext");
    qeluitest::Click(&d, IDOK);
  }));
  // Each track: its ISRC and its texts.
  const char* titles[2] = {"First road song", "Second road song"};
  const char* isrcs[2] = {"DEA121100001", "DEA121100002"};
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(Properties<CGenAudioTrack>(pane, tracks[k], [&](CGenAudioTrack& d) {
      qeluitest::Type(&d.m_propSheet.m_general, 7174, isrcs[k]);
      qeluitest::ClickTab(&d.m_propSheet, 1);
      TrkCDText& text = d.m_propSheet.m_text;
      EXPECT_TRUE(text.GetDlgItem(7013)->IsWindowEnabled());
      qeluitest::Type(&text, 7013, titles[k]);
      qeluitest::Type(&text, 7014, "Road singer");
      if (k == 0) qeluitest::Snap(&d, "properties-road-track-cdtext");
      qeluitest::Click(&d, IDOK);
    }));
  }

  // The tracks' records hold what the track pages stored.
  for (size_t k = 0; k < 2; ++k) {
    const FSAudioInfo* audio = layout.Record(tracks[k])->Audio;
    EXPECT_STREQ(isrcs[k], audio->Isrc);
    EXPECT_STREQ(titles[k], audio->Title);
    EXPECT_STREQ("Road singer", audio->Performer);
  }

  ClickTab(1);
  write->WritePane().GetDlgItem(1023)->SetFocus();
  qeluitest::Type(&write->WritePane(), 1023, "1");  // one copy
  doc->UpdateAllViews(nullptr);
  EXPECT_EQ(doc->m_copies, 1u);
  Start([] { return static_cast<UINT>(IDOK); });
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> packs = bus->DriveNamed("W")->LeadInPacks();
  ASSERT_FALSE(packs.empty()) << Events();
  const std::string file = tmp / "leadin.cdt";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(packs.data()), static_cast<std::streamsize>(packs.size()));
  sheet = qeltest::Shell("cdrskin textfile_to_v07t=" + qeltest::ShellQuote(file) + " 2>/dev/null");
}

TEST_F(PropertiesRoad, TypedCdTextReachesTheLeadInOfAnEmulatedCdR) {
  QEL_REQUIRE_TOOL("sox");
  QEL_REQUIRE_TOOL("cdrskin");
  std::string sheet;
  WriteAudioLayout(4, sheet);  // genre code 5
  if (HasFatalFailure()) return;
  for (const std::string line :
       {"Album Title         = Road album", "Artist Name         = Road band", "Genre Code          = Classical",
        "UPC / EAN           = 4006381333931", "Last Track Number   = 2", "Track 01 Title      = First road song",
        "Track 02 Title      = Second road song", "Track 01 Artist     = Road singer"}) {
    EXPECT_NE(sheet.find(line + "\n"), std::string::npos) << line << "\n" << sheet;
  }
}

// With no genre chosen the packs carry no genre.
TEST_F(PropertiesRoad, NoGenreChosenWritesNoGenre) {
  QEL_REQUIRE_TOOL("sox");
  QEL_REQUIRE_TOOL("cdrskin");
  std::string sheet;
  WriteAudioLayout(-1, sheet);
  if (HasFatalFailure()) return;
  EXPECT_NE(sheet.find("Album Title         = Road album\n"), std::string::npos) << sheet;
  EXPECT_EQ(sheet.find("Genre"), std::string::npos) << sheet;
}

}  // namespace

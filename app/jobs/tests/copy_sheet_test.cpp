// What the copy projects with a write pane share: the pane fed from the
// chosen writer and read back into the document, and the sheet's
// autoloader tab. The pane is the program's own (template 150).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_devices.h"
#include "jobs/autoloader_page.h"
#include "jobs/copy_sheet.h"
#include "shell/mivo_doc.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

// Gives each test a visible host window with a fresh pane and document. The resource module is
// static and shared by the tests, as the pane's template comes from it.
class WritePaneFeed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    // Loaded once and kept for the later tests. It must be there before UseProgramModule and
    // before a pane is created.
    if (module == nullptr) {
      std::string error;
      module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
      ASSERT_NE(module, nullptr) << error;
    }
    qeluitest::UseProgramModule();
  }
  void SetUp() override {
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 700, 400}, nullptr, 0));
    pane = std::make_unique<CWritePane>(&host, nullptr);
    ASSERT_TRUE(pane->Create(CWritePane::IDD, &host));
    pane->ShowWindow(SW_SHOW);
  }
  // The pane's window goes before its object, and both go before the host that is its parent.
  void TearDown() override {
    pane->DestroyWindow();
    pane.reset();
    host.DestroyWindow();
  }
  // Reads the mode number stored with each entry, not its text, so the tests do not depend on
  // wording.
  std::vector<DWORD> Modes() {
    std::vector<DWORD> modes;
    auto* combo = static_cast<CComboBox*>(pane->GetDlgItem(1019));
    for (int i = 0; i < combo->GetCount(); ++i) modes.push_back(static_cast<DWORD>(combo->GetItemData(i)));
    return modes;
  }
  std::vector<DWORD> Factors(int list) {
    std::vector<DWORD> f;
    // Halves each entry and drops a result equal to the one before it, so entries 8 and 9 would
    // give a single 4. Only neighbours are compared, which relies on the list being sorted.
    for (DWORD e : pane->List(list))
      if (f.empty() || f.back() != e / 2) f.push_back(e / 2);
    return f;
  }
  static CCdxDeviceInfo Writer() {
    CCdxDeviceInfo w;
    w.m_Flags = 0x7;                                   // writes and rewrites CDs
    w.m_FlagsWrite = (1u << 21) | (1u << 20) | 0x200;  // modes 2 and 4
    w.m_FlagsSpeedW = 0x1 | 0x4 | 0x10;                // 1x, 4x, 8x
    w.m_FlagsSpeedRW = 0x1 | 0x2;                      // 1x, 2x
    w.m_FlagsSpeedWDVD = 0x1 | 0x2 | 0x4;              // 1x, 2x, 3x
    w.m_FlagsSpeedRWDVD = 0x1;
    return w;
  }

  static HINSTANCE module;
  CWnd host;
  std::unique_ptr<CWritePane> pane;
  CMivoDoc doc;
};
HINSTANCE WritePaneFeed::module = nullptr;

TEST_F(WritePaneFeed, ModesAndSpeedBitsFollowTheWriterAndTheMedium) {
  CCdxDeviceInfo w = Writer();
  // The second argument adds mode bit 8, as the next check shows; the other four bits follow from
  // the recorder alone.
  EXPECT_EQ(WriteModesOf(w, FALSE), 1u | 2u | 4u | 16u);
  EXPECT_EQ(WriteModesOf(w, TRUE), 1u | 2u | 4u | 8u | 16u);
  CCdxDeviceInfo once;
  once.m_Flags = 0x3;
  EXPECT_EQ(WriteModesOf(once, FALSE), 1u) << "a write-once recorder without the two mode bits";
  // With no known bits the result is the drive's own mask for that kind of medium: 0x15 is 0x1 |
  // 0x4 | 0x10, the CD write speeds. A known mask replaces it, so the last case gives 0x2.
  const struct {
    BOOL dvd, rewritable;
    DWORD known, bits;
  } cases[] = {
      {FALSE, FALSE, 0, 0x15}, {FALSE, TRUE, 0, 0x3},    {TRUE, FALSE, 0, 0x7},
      {TRUE, TRUE, 0, 0x1},    {FALSE, FALSE, 0x2, 0x2},  // the medium's own bits, once known
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteSpeedBitsOf(w, c.dvd, c.rewritable, c.known), c.bits) << c.dvd << c.rewritable << c.known;
}

TEST_F(WritePaneFeed, TheDocumentsChoicesAreShownAndReadBack) {
  doc.m_copies = 3;
  doc.m_writeMode = 3;
  doc.m_cdSpeed = 0xFFFF0004u;  // read at maximum, write at 4x
  doc.m_throughImage = TRUE;
  FeedWritePane(*pane, &doc, Writer(), FALSE, kWritePaneDiscCopy);
  // The modes add up write 1, verify 2 and test write 4. Mode 6 is not offered: it would test and
  // verify without writing.
  EXPECT_EQ(Modes(), (std::vector<DWORD>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(Factors(0), (std::vector<DWORD>{1, 4, 8}));
  SWritePaneValues v;
  ASSERT_TRUE(ReadWritePane(*pane, v));
  EXPECT_EQ(v.count, 3u);
  EXPECT_EQ(v.mode, 3u);
  EXPECT_EQ(v.speed, 4u);
  EXPECT_EQ(v.through, 1u);
  // Guards against a project being marked as changed just because its pane was shown.
  EXPECT_FALSE(WritePaneDiffers(&doc, v, doc.m_cdSpeed)) << "what was shown reads back unchanged";

  // The user types another count: it reaches the word, the read half stays.
  pane->GetDlgItem(1023)->SetFocus();
  // The typed 7 replaces the 3 that was shown and does not turn it into 37.
  qeluitest::Type(pane.get(), 1023, "7");
  ASSERT_TRUE(ReadWritePane(*pane, v));
  ASSERT_TRUE(WritePaneDiffers(&doc, v, doc.m_cdSpeed));
  StoreWritePane(&doc, v, doc.m_cdSpeed);
  EXPECT_EQ(doc.m_copies, 7u);
  EXPECT_EQ(doc.m_cdSpeed, 0xFFFF0004u);
  v.speed = 8;
  StoreWritePane(&doc, v, doc.m_cdSpeed);
  // Storing a speed changes the low half only: 4 becomes 8 while 0xFFFF, reading at maximum,
  // stays.
  EXPECT_EQ(doc.m_cdSpeed, 0xFFFF0008u);
}

TEST_F(WritePaneFeed, MediumKindComesFromTheTargetOrForOneDriveFromTheSource) {
  CCdxDeviceInfo w = Writer();
  // Source and target are of different kinds, so the list shows which of the two the pane asked.
  doc.m_sourceIsDVD = TRUE;
  doc.m_targetIsDVD = FALSE;
  doc.m_targetSpeedBits = 0x2;  // the blank in the recorder: 2x only
  doc.m_cdSpeed = 0x2;
  doc.m_dvdSpeed = 0x3;
  // A disc copy goes by the target, a CD here, and its known bits 0x2 leave only 2x of the drive's
  // 1x, 4x and 8x.
  FeedWritePane(*pane, &doc, w, FALSE, kWritePaneDiscCopy);
  EXPECT_EQ(Factors(0), (std::vector<DWORD>{2})) << "the target's known speed bits";
  // With one drive the source decides. It is a DVD, so the DVD write speeds are listed and the
  // target's bits play no part.
  FeedWritePane(*pane, &doc, w, FALSE, kWritePaneReaderToWriter);
  EXPECT_EQ(Factors(0), (std::vector<DWORD>{1, 2, 3})) << "the drive's DVD write speeds";
  SWritePaneValues v;
  ASSERT_TRUE(ReadWritePane(*pane, v));
  EXPECT_EQ(v.speed, 3u) << "the DVD word's write half";
}

TEST_F(WritePaneFeed, WithoutWritersThePaneOffersNothing) {
  doc.m_copies = 5;
  // Filled first, so that the empty lists below show the clearing and not a pane that never had
  // entries.
  FeedWritePane(*pane, &doc, Writer(), FALSE, kWritePaneDiscCopy);
  FeedWritePaneEmpty(*pane, &doc, kWritePaneDiscCopy);
  EXPECT_TRUE(Modes().empty());
  EXPECT_TRUE(pane->List(0).empty());
  EXPECT_FALSE(pane->GetDlgItem(1019)->IsWindowEnabled());
  EXPECT_FALSE(pane->GetDlgItem(1023)->IsWindowEnabled());
}

TEST_F(WritePaneFeed, WordsGoBackToTheDefaultsCopy) {
  // In order: the CD speed word, the DVD speed word, the choice to go through an image, then the
  // four writer options.
  doc.m_defaultsCopy = {0x10004u, 0x20002u, 1, 1, 0, 1, 2};
  // Each value is set away from its default first, otherwise the reset could do nothing and still
  // pass.
  doc.m_cdSpeed = doc.m_dvdSpeed = 9;
  doc.m_throughImage = FALSE;
  doc.m_writerOption = {0, 1, 1, 0};
  ResetWritePaneWords(&doc);
  EXPECT_EQ(doc.m_cdSpeed, 0x10004u);
  EXPECT_EQ(doc.m_dvdSpeed, 0x20002u);
  EXPECT_TRUE(doc.m_throughImage);
  EXPECT_EQ(doc.m_writerOption, (std::array<BOOL, 4>{1, 0, 1, 2}));
  EXPECT_EQ(ReadSpeedOfWord(0xFFFF0010u), -1);
  // The read speed is the high half, so 0x0008 gives 8. 0xFFFF stands for maximum and is returned
  // as -1; WordWithReadSpeed turns -1 back into it.
  EXPECT_EQ(ReadSpeedOfWord(0x00080010u), 8);
  EXPECT_EQ(WordWithReadSpeed(0x00080010u, -1), 0xFFFF0010u);
}

TEST(WriterFacts, PrinterChangerAndNetworkRecorder) {
  jobtest::FakeRecords records;
  CCdxDeviceInfo robot, printing;
  printing.m_FlagsRobot = 0x2000;
  // Changer 0 has no printer and changer 1 has one, so the index in a case decides whether a label
  // printer is reported.
  records.changers = {robot, printing};
  const struct {
    DWORD changer, affinity, robotFlags;
    // With 0 accepted recorders all three facts must be false, even if the changer named has a
    // printer.
    int accepted;
    SWriterFacts facts;
  } cases[] = {
      {0xFFFFFFFFu, 0x20002u, 0x2000, 1, {FALSE, FALSE, FALSE}},  // a stand-alone recorder's own bit is not asked
      {0, 0x20002u, 0, 1, {FALSE, TRUE, FALSE}},
      {1, 0x20002u, 0, 1, {TRUE, TRUE, FALSE}},
      {0xFFFFFFFFu, kCdxAffinityNetwork, 0x2000, 1, {TRUE, FALSE, TRUE}},
      {0xFFFFFFFFu, kCdxAffinityNetwork, 0, 1, {FALSE, FALSE, TRUE}},
      {1, 0x20002u, 0, 0, {FALSE, FALSE, FALSE}},  // nothing chosen
  };
  for (const auto& c : cases) {
    SWriterChoice choice;
    choice.accepted = c.accepted;
    choice.combined.m_Changer = c.changer;
    choice.combined.m_Affinity = c.affinity;
    // The recorder's own printer bit counts for a network recorder only; for one in a changer the
    // changer's record is asked.
    choice.combined.m_FlagsRobot = c.robotFlags;
    const SWriterFacts f = WriterFactsOf(&records, choice, nullptr);
    EXPECT_EQ(f.labelPrinter, c.facts.labelPrinter) << c.changer << " " << c.affinity;
    EXPECT_EQ(f.changer, c.facts.changer) << c.changer;
    EXPECT_EQ(f.network, c.facts.network) << c.affinity;
  }
}

// A sheet of the shape the copy projects have: two pages and the
// autoloader page third.
class ThreePageSheet : public CCopySheet {
 public:
  // The pages are members, built after the base class, so they are added in the body and not
  // through the base constructor. Their order fixes the tab numbers: the autoloader is index 2.
  ThreePageSheet(CWnd* parent) : CCopySheet(parent, nullptr, nullptr), m_a(160), m_b(159), m_c(this) {
    AddPage(&m_a);
    AddPage(&m_b);
    AddPage(&m_c);
  }
  // This and the next three overrides do nothing, so the test sees only what the base sheet does
  // with pages and tabs.
  BOOL Init(CJobDevices*, CMivoDoc*) override { return TRUE; }
  void EvaluateSelection() override {}
  BOOL Apply() override { return FALSE; }
  void EnablePages(BOOL) override {}
  CPropertyPage m_a, m_b;
  CDoc0Autoloader m_c;
};

TEST_F(WritePaneFeed, TheSheetMakesEveryPageAndCanSwitchTheAutoloaderTabOff) {
  ThreePageSheet sheet(&host);
  // There is no tab control yet, so the sheet must keep the choice and apply it when Create makes
  // the tabs.
  sheet.EnableAutoloaderTab(FALSE);  // before the window: remembered
  ASSERT_TRUE(sheet.Create(&host, WS_CHILD | WS_VISIBLE, 0));
  EXPECT_NE(sheet.m_a.m_hWnd, nullptr);
  EXPECT_NE(sheet.m_b.m_hWnd, nullptr);
  // The autoloader page is created although its tab is off and another page is shown, so its
  // controls can be filled at any time.
  EXPECT_TRUE(sheet.m_c.m_created);
  EXPECT_EQ(sheet.GetActiveIndex(), 0) << "the first page is shown";
  ASSERT_NE(sheet.m_tabs.m_hWnd, nullptr);
  EXPECT_FALSE(sheet.m_tabs.IsItemEnabled(2));
  EXPECT_TRUE(sheet.m_tabs.IsItemEnabled(1));
  // Now the window exists, and the change must reach the tab at once.
  sheet.EnableAutoloaderTab(TRUE);
  EXPECT_TRUE(sheet.m_tabs.IsItemEnabled(2));
  EXPECT_TRUE(sheet.AutoloaderTabEnabled());
  sheet.DestroyWindow();
}

}  // namespace

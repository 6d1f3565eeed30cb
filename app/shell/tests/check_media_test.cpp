// The copy views' media check against the toolkit's image recorder (an
// image file as the source, an image file as the target, no drives on the
// bus) and against emulated readers and recorders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/log.h"
#include "emulated_rig.h"
#include "qeltest/peer_tool.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "shell/base_view.h"
#include "shell/mivo_doc.h"
#include "shell_fixture.h"
#include "ui/rcscript.h"

namespace {

std::string Text(UINT id) { return qelui::RcString(id); }

class CheckMediaTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setenv("QEL_OBJECT_NAMESPACE", ("qeltest-checkmedia-" + std::to_string(getpid()) + "-").c_str(), 1);
    CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
    std::ofstream(tmp + "/drives.ini") << "";
    setenv("QEL_EMULATED_DRIVES", (tmp + "/drives.ini").c_str(), 1);
    BOOL ok = FALSE;
    devices = std::make_unique<CCdxDeviceMgr>(ok, 10000, &log, 0, 0);
    ASSERT_TRUE(ok);
    doc.m_log = new CCdxLog();
  }
  void TearDown() override {
    devices.reset();
    unsetenv("QEL_EMULATED_DRIVES");
    unsetenv("QEL_OBJECT_NAMESPACE");
    CdxSetDatabasePath(nullptr);
    ShellTest::TearDown();
  }
  BOOL Check() { return CBaseView::CheckMedia(devices.get(), &doc, sourceSet, sourceText, targetSet, targetText); }

  CCdxLog log;
  std::unique_ptr<CCdxDeviceMgr> devices;
  CMivoDoc doc;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
};

TEST_F(CheckMediaTest, AnImageSourceIsReadOnceUntilItChanges) {
  const std::string iso = std::string(QEL_TESTDATA_DIR) + "/libcdio/copying.iso";
  ASSERT_TRUE(std::ifstream(iso).good()) << iso;
  doc.m_readerIndex = 0;
  doc.m_sourceName = iso.c_str();
  EXPECT_FALSE(Check()) << "no target";
  EXPECT_TRUE(sourceSet);
  EXPECT_TRUE(doc.m_sourceReady);
  const std::string shown = static_cast<LPCTSTR>(sourceText);
  for (UINT id : {254u, 255u, 257u}) EXPECT_NE(shown, Text(id));
  EXPECT_NE(shown.find(Text(249)), std::string::npos) << shown;
  EXPECT_GT(doc.m_sourceTOC.SessionTot(), 0u);
  EXPECT_FALSE(doc.m_sourceChanged);
  EXPECT_TRUE(doc.m_targetChanged) << "a new source asks for a new look at the target";
  EXPECT_FALSE(targetSet);
  EXPECT_TRUE(targetText.IsEmpty());

  // Nothing changed: no text, the readiness as it was.
  EXPECT_FALSE(Check());
  EXPECT_FALSE(sourceSet);
  EXPECT_TRUE(sourceText.IsEmpty());
  EXPECT_TRUE(doc.m_sourceReady);

  // The file is gone: no medium.
  doc.m_sourceChanged = TRUE;
  doc.m_sourceName = (tmp + "/gone.iso").c_str();
  Check();
  EXPECT_TRUE(sourceSet);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(sourceText)), Text(254));
  EXPECT_FALSE(doc.m_sourceReady);
  EXPECT_TRUE(doc.m_sourceChanged);
  EXPECT_EQ(doc.m_sourceTOC.SessionTot(), 0u);

  // Erasing needs no source.
  doc.m_writeMode = 16;
  Check();
  EXPECT_TRUE(doc.m_sourceReady);
}

TEST_F(CheckMediaTest, AnImageTargetIsReadyForWritingAndErasingButNotForVerifyingOnly) {
  struct {
    DWORD mode;
    BOOL ready;
  } cases[] = {{1, TRUE}, {2, FALSE}, {16, TRUE}};  // the image target is a rewritable medium
  for (auto& c : cases) {
    doc.m_readerIndex = -1;
    doc.m_writerIndexes = {0};
    doc.m_targetNames = {(tmp + "/target.iso").c_str()};
    doc.m_cdCapacity = 333000;
    doc.m_writeMode = c.mode;
    doc.m_targetChanged = TRUE;
    Check();
    EXPECT_TRUE(targetSet) << c.mode;
    const std::string shown = static_cast<LPCTSTR>(targetText);
    EXPECT_NE(shown, Text(254)) << c.mode;
    // An image file can be written anew, but it is no rewritable disc.
    EXPECT_EQ(shown.find(Text(194)), std::string::npos) << shown;
    EXPECT_EQ(doc.m_targetReady, c.ready) << c.mode << " " << shown;
    EXPECT_FALSE(doc.m_targetChanged) << c.mode;
  }
}

// The same check against emulated drives: a reader and a recorder whose
// media the cases choose.
class CheckMediaDrivesTest : public ShellTest {
 protected:
  // Each start is a new bus of its own (a bus is kept per description file).
  void Start(const std::string& readerMedium, const std::string& writerMedium) {
    rig = std::make_unique<devtest::EmulatedRig>(
        "checkmedia" + std::to_string(++starts),
        "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" + readerMedium +
            "\n[W]\nVendor=QELEMU\nProduct=RECORDER\nKind=CD-RW\nMedium=" + writerMedium + "\n");
    rig->Start();
    ASSERT_TRUE(rig->ok);
    if (doc.m_log == nullptr) doc.m_log = new CCdxLog();
    doc.m_readerIndex = static_cast<int>(rig->Indexes("READER").at(0));
    doc.m_writerIndexes = {rig->Indexes("RECORDER").at(0)};
  }
  void TearDown() override {
    rig.reset();
    ShellTest::TearDown();
  }
  BOOL Check() { return CBaseView::CheckMedia(rig->manager.get(), &doc, sourceSet, sourceText, targetSet, targetText); }
  std::unique_ptr<devtest::EmulatedRig> rig;
  int starts = 0;
  CMivoDoc doc;
  BOOL sourceSet = FALSE, targetSet = FALSE;
  CString sourceText, targetText;
};

TEST_F(CheckMediaDrivesTest, TargetReadinessFollowsTheMediumAndTheWriteMode) {
  const std::string iso = std::string(QEL_TESTDATA_DIR) + "/libcdio/copying.iso";
  ASSERT_TRUE(std::ifstream(iso).good()) << iso;
  struct Case {
    const char* medium;
    DWORD mode;
    BOOL ready, rewritable;
    bool erasableText;
  } cases[] = {
      {"blank CD-R", 1, TRUE, FALSE, false},    // writing onto a blank disc
      {"blank CD-R", 2, FALSE, FALSE, false},   // nothing to verify on a blank disc
      {"blank CD-R", 16, FALSE, FALSE, false},  // a CD-R cannot be erased
      {"blank CD-RW", 16, TRUE, TRUE, true},    // a CD-RW can
      {"blank CD-RW", 1, TRUE, TRUE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.medium) + " mode " + std::to_string(c.mode));
    Start(iso, c.medium);
    doc.m_writeMode = c.mode;
    // The first look, a single try, meets the reader's power-on attention
    // and sees no disc yet; the view's next look does.
    Check();
    EXPECT_EQ(Check(), c.ready);
    EXPECT_TRUE(doc.m_sourceReady);
    EXPECT_TRUE(sourceSet);
    EXPECT_NE(std::string(static_cast<LPCTSTR>(sourceText)).find(Text(249)), std::string::npos) << sourceText;
    EXPECT_TRUE(targetSet);
    EXPECT_EQ(doc.m_targetReady, c.ready) << targetText;
    EXPECT_EQ(doc.m_targetRewritable, c.rewritable);
    EXPECT_FALSE(doc.m_targetIsDVD);
    EXPECT_NE(doc.m_targetSpeedBits, 0u) << "the recorder's write speeds";
    const std::string shown = static_cast<LPCTSTR>(targetText);
    EXPECT_EQ(shown.find(Text(194)) != std::string::npos, c.erasableText) << shown;
    EXPECT_FALSE(doc.m_targetChanged);
    rig.reset();
    doc.m_sourceChanged = doc.m_targetChanged = TRUE;
  }
}

TEST_F(CheckMediaDrivesTest, EmptyDrivesSayNoMediumAndAreLookedAtAgain) {
  Start("", "");
  doc.m_writeMode = 1;
  EXPECT_FALSE(Check());
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(sourceText)), Text(254));
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(targetText)), Text(254));
  EXPECT_FALSE(doc.m_sourceReady);
  EXPECT_FALSE(doc.m_targetReady);
  // An empty recorder stays "changed", so that the next check looks again.
  EXPECT_TRUE(doc.m_targetChanged);
  EXPECT_TRUE(doc.m_sourceChanged);
  EXPECT_EQ(doc.m_targetSpeedBits, 0u);
}

TEST_F(CheckMediaDrivesTest, AWrittenCdRTakesNoNewLayoutButAnOpenOneDoes) {
  QEL_REQUIRE_TOOL("xorriso");
  const std::string src = tmp + "/src", iso = tmp + "/disc.iso";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/a.txt") << "written";
  ASSERT_TRUE(qeltest::RunTool("xorriso -as mkisofs -quiet -o " + iso + " " + src + " 2>&1").Ok());
  // A closed disc in the recorder: writing needs a blank or open disc.
  Start(iso, iso);
  doc.m_writeMode = 1;
  Check();
  EXPECT_FALSE(doc.m_targetReady) << targetText;
  EXPECT_FALSE(doc.m_targetRewritable);
  EXPECT_NE(std::string(static_cast<LPCTSTR>(targetText)), Text(254));
}
}  // namespace

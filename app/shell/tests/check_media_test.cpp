// The copy views' media check against the toolkit's image recorder: an
// image file as the source, an image file as the target, with the real
// device manager (no drives on its bus).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/log.h"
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
  BOOL Check() {
    return CBaseView::CheckMedia(devices.get(), &doc, sourceSet, sourceText, targetSet, targetText);
  }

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
    EXPECT_EQ(doc.m_targetReady, c.ready) << c.mode << " " << shown;
    EXPECT_FALSE(doc.m_targetChanged) << c.mode;
  }
}

}  // namespace

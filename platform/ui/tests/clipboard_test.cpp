// The clipboard's text format over Qt's clipboard (headless).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <cstring>
#include <string>
#include <thread>

#include "ui/clipboard.h"
#include "ui/testkit/uitest.h"

namespace {

// Makes a movable global block holding the text and its closing zero, which CF_TEXT needs to mark
// its end. The block is unlocked before it is returned, ready for SetClipboardData.
HGLOBAL Block(const std::string& text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  auto* p = static_cast<char*>(GlobalLock(h));
  std::memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(h);
  return h;
}

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qeluitest::Init(); }
  // Closes the clipboard even when a failed ASSERT left a test early, so the next test can open
  // it. After a test that closed it itself the result does not matter.
  void TearDown() override { CloseClipboard(); }
};

TEST_F(Clipboard, TextGoesOutWithDesktopLinesAndComesBackWithCrLf) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // The two escaped bytes are one UTF-8 letter; they must come through unchanged while CR LF
  // becomes a single LF.
  const std::string text = "2026-12-16 Information \xC3\xA4nderung\r\nsecond line";
  EXPECT_NE(SetClipboardData(CF_TEXT, Block(text)), nullptr);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "2026-12-16 Information \xC3\xA4nderung\nsecond line");

  // Mixed line ends: the lone LF gains a CR, and the CR LF already there must not become CR CR LF.
  QApplication::clipboard()->setText(QStringLiteral("a\nb\r\nc"));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GetClipboardData(CF_TEXT);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(h)), "a\r\nb\r\nc");
  GlobalUnlock(h);
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST_F(Clipboard, OneOpenerAtATimeAndOnlyOnTheUiThread) {
  EXPECT_EQ(SetClipboardData(CF_TEXT, Block("x")), nullptr) << "not open";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr)) << "already open";
  EXPECT_EQ(SetClipboardData(2, Block("x")), nullptr) << "only text";
  EXPECT_EQ(GetClipboardData(2), nullptr);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  // Starts as TRUE so that only a real refusal makes it FALSE. The clipboard is closed at this
  // point, so the refusal comes from the thread and not from an earlier opener; join lets the
  // result be read safely afterwards.
  BOOL fromWorker = TRUE;
  std::thread([&] { fromWorker = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(fromWorker);
}

}  // namespace

// The base log: building records, fallbacks, the default message boxes and
// the filter.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/startup.h"
#include "win32/msgbox.h"
#include "win32/resources.h"
#include "win32/sysinfo.h"

namespace fs = std::filesystem;

namespace {

// A caller's own resource module with a few formats.
class CallerModule : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qelcore-log-");
    ASSERT_FALSE(dir_.empty());
    std::string long_text(600, 'L');
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before the module is loaded from it. String 102 is 600 characters long, more than a record
    // can hold.
    std::ofstream(dir_ + "/caller1033.rc") << "STRINGTABLE\nBEGIN\n"
                                           << "    100 \"Copied %d of %s.\"\n"
                                           << "    101 \"Plain text\"\n"
                                           << "    102 \"" << long_text << "\"\n"
                                           << "    103 \"Replace the disc in %s?\"\n"
                                           << "END\n";
    module_ = win32::LoadResourceModule((dir_ + "/caller1033.rc").c_str());
    ASSERT_NE(module_, nullptr);
    // Message boxes go to this handler, which stores them and returns answer_ at once, so no test
    // waits for a user. It captures this, which is why TearDown has to put the previous handler
    // back before the fixture goes.
    previous_ = SetMessageBoxHandler([this](HWND, const std::string& text, const std::string& caption, UINT type) {
      boxes_.push_back({text, caption, type});
      return answer_;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler(previous_);
    win32::FreeResourceModule(module_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  struct Box {
    std::string text, caption;
    UINT type;
  };
  std::string dir_;
  HINSTANCE module_ = nullptr;
  MessageBoxHandler previous_;
  std::vector<Box> boxes_;
  int answer_ = IDYES;
};

// Reads a text from the toolkit's own resources, so that the tests compare with whatever it holds
// there and repeat no wording.
std::string Caption(UINT id) {
  CString text;
  CdxLoadString(text, id);
  return std::string(text);
}

}  // namespace

TEST_F(CallerModule, StaticEventFillsARecordFromTheModule) {
  SCdxEvent event;
  // Fills the record with a nonzero pattern, so a text or terminator that Event fails to write
  // shows up in the checks.
  std::memset(&event, 0x5A, sizeof(event));
  // The format argument 0xFFFFFFFF means that the message id, here 100, also names the format
  // string.
  CCdxLog::Event(module_, event, "Job", CdxEventWarning, 4, 100, 0xFFFFFFFF, 3, "seven");
  EXPECT_EQ(event.dwMessageId, 100u);
  EXPECT_EQ(event.dwType, 1u);
  EXPECT_EQ(event.dwLevel, 4u);
  EXPECT_STREQ(event.szSource, "Job");
  EXPECT_STREQ(event.szText, "Copied 3 of seven.");
  EXPECT_GE(event.stTime.wYear, 2020);
  // The format may be another string than the message id.
  CCdxLog::Event(module_, event, "Job", CdxEventInformation, 3, 555, 101);
  EXPECT_EQ(event.dwMessageId, 555u);
  EXPECT_STREQ(event.szText, "Plain text");
}

TEST_F(CallerModule, LongSourceAndTextAreCut) {
  SCdxEvent event;
  std::string source(60, 'S');
  CCdxLog::Event(module_, event, source.c_str(), CdxEventError, 3, 102, 0xFFFFFFFF);
  // 60 characters are cut to 39 and 600 to 443, each followed by a terminator.
  EXPECT_EQ(std::string(event.szSource), std::string(39, 'S'));
  EXPECT_EQ(std::string(event.szText), std::string(443, 'L'));
  CCdxLog::Event(module_, event, nullptr, CdxEventError, 3, 101, 0xFFFFFFFF);
  EXPECT_STREQ(event.szSource, "");
}

TEST_F(CallerModule, MissingFormatFallsBackAndUsesNoArguments) {
  SCdxEvent event;
  CCdxLog::Event(module_, event, "Job", CdxEventError, 3, 9999, 0xFFFFFFFF, "unused");
  EXPECT_EQ(std::string(event.szText), Caption(kCdxMsgEventTextMissing));
  // If the fallback text failed to load, both sides above could be empty and equal; this check
  // rules that out.
  EXPECT_FALSE(std::string(event.szText).empty());
}

TEST_F(CallerModule, SystemErrorEventHoldsTheSystemTextOnOneLine) {
  SCdxEvent event;
  // For this event type the id is a system error code instead of a string number in the module.
  CCdxLog::Event(module_, event, "Recorder", CdxEventSystemError, 3, ERROR_ACCESS_DENIED, 0);
  std::string text(event.szText);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  char system[512] = {};
  FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, system, sizeof(system), nullptr);
  // Line breaks become spaces one for one and nothing is trimmed, so a break at the end of the
  // system text leaves trailing spaces in the record too.
  for (char* p = system; *p; ++p) {
    if (*p == '\r' || *p == '\n') *p = ' ';
  }
  EXPECT_EQ(text, std::string(system));
}

TEST_F(CallerModule, LoggedEventsUseTheRightModules) {
  // A log that records what reaches Event instead of showing it.
  struct Recorder : CCdxLog {
    using CCdxLog::CCdxLog;
    using CCdxLog::Event;
    // The override receives ownership of the record and has to delete it. Declaring it hides the
    // other Event overloads of the base, which the using line brings back.
    void Event(SCdxEvent* event) override {
      texts.push_back(event->szText);
      delete event;
    }
    std::vector<std::string> texts;
  };
  Recorder log(module_);
  log.Event("Job", CdxEventInformation, 3, 100, 0xFFFFFFFF, 12, "discs");
  log.EventQEL("Toolkit", CdxEventInformation, 3, 16426, 0xFFFFFFFF);
  // 100 exists in the caller's module, so the fallback text shows that EventQEL does not look
  // there.
  log.EventQEL("Toolkit", CdxEventInformation, 3, 100, 0xFFFFFFFF);  // not a toolkit text
  ASSERT_EQ(log.texts.size(), 3u);
  EXPECT_EQ(log.texts[0], "Copied 12 of discs.");
  EXPECT_EQ(log.texts[1], Caption(16426));
  EXPECT_EQ(log.texts[2], Caption(kCdxMsgEventTextMissing));
}

TEST_F(CallerModule, DefaultEventShowsABoxOnlyFromTheFilterLevel) {
  CCdxLog log(module_);
  log.Event("Writer", CdxEventError, 3, 100, 0xFFFFFFFF, 1, "two");  // level 3 = filter: shown
  log.Event("Writer", CdxEventError, 2, 101, 0xFFFFFFFF);            // below: not shown
  // MaskSet returns the level it replaces, here 3. From now on level 4 is dropped and level 5
  // still shown, since a level equal to the filter passes.
  EXPECT_EQ(log.MaskSet(5), 3u);
  log.Event("Writer", CdxEventWarning, 4, 101, 0xFFFFFFFF);  // now below
  log.Event("Writer", CdxEventSuccess, 5, 101, 0xFFFFFFFF);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].caption, "Writer");
  EXPECT_EQ(boxes_[0].text, Caption(16426) + ": (100) Copied 1 of two.");
  EXPECT_EQ(boxes_[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(boxes_[1].text, Caption(16428) + ": (101) Plain text");
  EXPECT_EQ(boxes_[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
}

TEST_F(CallerModule, QuestionsReturnTheAnswer) {
  CCdxLog log(module_);
  answer_ = IDNO;
  EXPECT_EQ(log.MessageBoxA(MB_YESNO | MB_ICONQUESTION, 103, "drive D"), IDNO);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Replace the disc in drive D?");
  EXPECT_EQ(boxes_[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(boxes_[0].caption, "test_toolkit_core");  // the program's name
  // A missing text asks the fallback question.
  answer_ = IDOK;
  EXPECT_EQ(log.MessageBoxA(MB_OK, 9999), IDOK);
  EXPECT_EQ(boxes_[1].text, Caption(kCdxMsgQuestionMissing));
  // Toolkit questions read the toolkit's module.
  EXPECT_EQ(log.MessageBoxQEL(MB_OK, 16425), IDOK);
  EXPECT_EQ(boxes_[2].text, Caption(16425));
}

TEST_F(CallerModule, UnansweredRequestReadsAsCancel) {
  // A log whose override stores nothing.
  struct Silent : CCdxLog {
    using CCdxLog::MessageBoxA;
    // Leaves the request as it came in, so the answer read back is the one set beforehand,
    // IDCANCEL.
    void MessageBoxA(SCdxMsgBox&) override {}
  };
  Silent log;
  EXPECT_EQ(log.MessageBoxA(MB_YESNO, 103, "x"), IDCANCEL);
}

TEST(LogCaptions, EventTypeNames) {
  // Types 0 to 4 have consecutive captions; an unknown type such as 9 gets 16426, the caption of
  // an error.
  const std::pair<DWORD, UINT> rows[] = {{0, 16424}, {1, 16425}, {2, 16426}, {3, 16427}, {4, 16428}, {9, 16426}};
  for (const auto& row : rows) {
    CString text;
    EXPECT_EQ(CCdxLog::EventType(row.first, text), TRUE);
    EXPECT_EQ(std::string(text), Caption(row.second));
    EXPECT_FALSE(text.IsEmpty());
  }
}

// Message log, its file lines, the job history and the engine log bridge.
#include <iterator>
#include <regex>
#include <string>

#include "config.h"
#include "core/event.h"
#include "server_fixture.h"
#include "weblog.h"

namespace {

// Feeds entries to a CConfig built over the test's own server folder and checks where they land:
// the linked list in memory, read through Count and Last, and the file qelns_jobs.log, read back
// line by line. The job history goes the same way, from its text file into a config and back. The
// bridge tests put a CWebLog in front of the config, so an engine event ends as a log entry. The
// host name lookup and ImageCheckState are shared beyond a single config, so they must be put back
// after use.
class MessageLogTest : public ServerFolderTest {
 protected:
  // The lookup is static and outlives every config. Left in place, the one from
  // PrivateAddressRanges would keep a reference to a vector that is gone.
  void TearDown() override {
    CConfig::SetHostNameLookup(nullptr);
    ServerFolderTest::TearDown();
  }
  static size_t Count(CConfig& config) {
    size_t n = 0;
    for (const MessageLogEntry* e = config.GetLogHead(); e != nullptr; e = e->next) ++n;
    return n;
  }
  // Gives null for an empty log, so the tests add an entry before they use the result. Fetch it
  // again after each add, because the list drops its oldest entries.
  static const MessageLogEntry* Last(CConfig& config) {
    const MessageLogEntry* entry = config.GetLogHead();
    while (entry != nullptr && entry->next != nullptr) entry = entry->next;
    return entry;
  }
};

TEST_F(MessageLogTest, KeepsTheNewestHundredAndEveryFileLine) {
  CConfig config(server_.c_str());
  // One entry more than the list keeps: "entry 1" falls out and "entry 2" becomes the head.
  for (int i = 1; i <= 101; ++i) config.AddLogEntry(("entry " + std::to_string(i)).c_str(), 0, "alice", "10.0.0.1");
  EXPECT_EQ(Count(config), 100u);
  EXPECT_STREQ(config.GetLogHead()->text, "entry 2");
  // The new head must not point back to the entry that was dropped.
  EXPECT_EQ(config.GetLogHead()->previous, nullptr);
  EXPECT_STREQ(Last(config)->text, "entry 101");
  EXPECT_STREQ(Last(config)->previous->text, "entry 100");
  // The file is not trimmed with the list, so "entry 1" is still its first line.
  std::vector<std::string> lines = Lines(ReadText(server_ + "/qelns_jobs.log"));
  ASSERT_EQ(lines.size(), 101u);
  // The address is padded to 15 characters and the user to 20, so columns line up. regex_match
  // must cover the whole line, which also rules out trailing characters.
  std::regex format(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d - 00 - 10\.0\.0\.1        - alice                -> entry 1)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
}

// A user name, address or text holding line breaks or other control
// characters cannot forge a line of the message log file: each entry stays
// one line, the characters shown escaped.
TEST_F(MessageLogTest, ControlCharactersCannotForgeLines) {
  CConfig config(server_.c_str());
  // The third case holds U+0085 and U+2028, line breaks beyond ASCII, and each becomes U+FFFD. Its
  // literals are split before "end" because the "e" would otherwise be read as another hex digit
  // of the escape.
  const struct {
    const char* text;
    const char* user;
    const char* shown;
  } cases[] = {
      {"job\n12/16/2026 07:00:00 - 00 - 1.2.3.4 - root -> forged", "eve", "job\\n12/16/2026 07:00:00"},
      {"a\rb\tc\x1B[2Jd\x7F", "eve", "a\\rb\\tc\\x1B[2Jd\\x7F"},
      {"next\xC2\x85line\xE2\x80\xA8"
       "end",
       "eve",
       "next\xEF\xBF\xBDline\xEF\xBF\xBD"
       "end"},
      {"plain", "ev\ne", "- ev\\ne "},
  };
  for (const auto& c : cases) config.AddLogEntry(c.text, 0, c.user, "10.0.0.1");
  std::vector<std::string> lines = Lines(ReadText(server_ + "/qelns_jobs.log"));
  // A line break that got through would give more lines than cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(cases[i].shown), std::string::npos) << lines[i];
  }
  // The entry in memory keeps the text as it came; the views escape it.
  EXPECT_STREQ(config.GetLogHead()->text, cases[0].text);
}

TEST_F(MessageLogTest, LongFieldsAreCut) {
  CConfig config(server_.c_str());
  std::string text(200, 't');
  config.AddLogEntry(text.c_str(), 2, "a-very-long-user-name", "123.123.123.123.123");
  const MessageLogEntry* entry = Last(config);
  // Limits in bytes: 150 for the text, 15 each for user and address.
  EXPECT_EQ(std::string(entry->text), std::string(150, 't'));
  EXPECT_STREQ(entry->user, "a-very-long-use");
  EXPECT_STREQ(entry->address, "123.123.123.123");
  EXPECT_EQ(entry->type, 2u);
  std::string line = Lines(ReadText(server_ + "/qelns_jobs.log")).back();
  // 154 is the four characters of " -> " plus the 150 of the text.
  EXPECT_EQ(line.substr(line.size() - 154), " -> " + std::string(150, 't'));
  EXPECT_NE(line.find(" - 02 - 123.123.123.123 - a-very-long-use      -> "), std::string::npos) << line;
  // A multi-byte character is never cut in half.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
  config.AddLogEntry(wide.c_str(), 0);
  EXPECT_EQ(std::string(Last(config)->text), wide.substr(0, 150));
  // The leading "x" shifts the two-byte characters: 1 + 74 * 2 = 149 bytes fit, and the next
  // character would need byte 151, so the text ends at 149.
  config.AddLogEntry(("x" + wide).c_str(), 0);
  EXPECT_EQ(std::string(Last(config)->text), "x" + wide.substr(0, 148));
}

TEST_F(MessageLogTest, OperatorNameAndResolvedHostNames) {
  SetDword("resolveIPAddress", 1);
  // Stands in for a real name query, so the result is known and needs no network.
  CConfig::SetHostNameLookup([](const char* address, std::string* name) {
    *name = std::string("host-") + address;
    return true;
  });
  CConfig config(server_.c_str());
  config.AddLogEntry("private", 0, "<OPERATOR>", "192.168.0.9");
  EXPECT_STREQ(Last(config)->hostName, "host-192.168.0.9");
  EXPECT_STREQ(Last(config)->user, "<OPERATOR>");
  config.AddLogEntry("public", 1, "bob", "8.8.4.4");
  // A public address is not looked up, so the name stays empty.
  EXPECT_STREQ(Last(config)->hostName, "");
  std::vector<std::string> lines = Lines(ReadText(server_ + "/qelns_jobs.log"));
  ASSERT_EQ(lines.size(), 2u);
  // Skips the 19 characters of date and time and a space. With names resolved the address column
  // is 45 wide: 30 characters here plus 15 spaces, and 7 plus 38 in the next line.
  EXPECT_EQ(lines[0].substr(20), "- 00 - " + std::string("192.168.0.9 (host-192.168.0.9)") + std::string(15, ' ') +
                                     " - <OPERATOR>           -> private");
  EXPECT_EQ(lines[1].substr(20), "- 01 - 8.8.4.4" + std::string(38, ' ') + " - bob                  -> public");
}

TEST_F(MessageLogTest, PrivateAddressRanges) {
  std::vector<std::string> asked;
  CConfig::SetHostNameLookup([&asked](const char* address, std::string* name) {
    asked.push_back(address);
    *name = "n";
    return true;
  });
  for (const char* address : {"10.1.2.3", "172.16.0.1", "172.31.9.9", "172.32.0.1", "172.15.0.1", "192.168.1.1",
                              "192.169.1.1", "8.8.8.8", "garbage"}) {
    char name[81] = {};
    CConfig::ResolveHostName(address, name);
  }
  // 172.15 and 172.32 lie just outside the private block 172.16 to 172.31. Text that is no address
  // is not asked for either.
  EXPECT_EQ(asked, (std::vector<std::string>{"10.1.2.3", "172.16.0.1", "172.31.9.9", "192.168.1.1"}));
}

TEST_F(MessageLogTest, HistoryIsLoadedFoundAndAppended) {
  std::ofstream(server_ + "/qelns_jobshistory.txt") << "5 1 1 0 0 1700000000\n"
                                                       "6 2 1 1\n"
                                                       "7 1 0 1 -600 1700000100\n"
                                                       "5 3 3 0 -3 1700000200\n"
                                                       "99999999999 1 1 1 1 1\n"
                                                       "garbage line\n";
  CConfig config(server_.c_str());
  // Job 5 counts twice and job 7 once. The line with four fields, the number too large for 32 bits
  // and the garbage are skipped without ending the load.
  EXPECT_EQ(config.HistoryCount(), 3u);
  DWORD copies = 0, written = 0, failed = 0, end = 0;
  // Starts at 1 so that the 0 expected below must have been written by FindHistory.
  LONG result = 1;
  ASSERT_TRUE(config.FindHistory(5, &copies, &written, &failed, &result, &end));
  EXPECT_EQ(copies, 1u);  // the older entry
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(config.FindHistory(7, &copies, &written, &failed, &result, &end));
  EXPECT_EQ(result, -600);
  EXPECT_EQ(end, 1700000100u);
  EXPECT_FALSE(config.FindHistory(6, &copies, &written, &failed, &result, &end));

  config.AddHistory(8, 4, 3, 1, -2, 1700000300);
  EXPECT_EQ(Lines(ReadText(server_ + "/qelns_jobshistory.txt")).back(), "8 4 3 1 -2 1700000300");
  // A second config sees only what reached the file: three valid lines and the appended one.
  CConfig second(server_.c_str());
  EXPECT_EQ(second.HistoryCount(), 4u);
  ASSERT_TRUE(second.FindHistory(8, &copies, &written, &failed, &result, &end));
  EXPECT_EQ(result, -2);
}

SCdxEvent* MakeEvent(DWORD type, DWORD level, const char* text) {
  auto* event = new SCdxEvent{};
  event->dwType = type;
  event->dwLevel = level;
  // Cuts the text to the event's buffer and ends it with a zero.
  std::snprintf(event->szText, sizeof event->szText, "%s", text);
  return event;
}

TEST_F(MessageLogTest, EngineEventsBecomeSystemEntries) {
  CConfig config(server_.c_str());
  CWebLog log(&config, nullptr);
  EXPECT_EQ(log.MessageBoxQEL(MB_YESNO, 1234), 2);

  // Both error kinds become type 2, the others type 1. Level 3 is logged and level 2 is not; the
  // type of an entry not logged is never compared.
  struct Case {
    DWORD kind;
    DWORD level;
    bool logged;
    DWORD type;
  } cases[] = {
      {CdxEventSystemError, 3, true, 2}, {CdxEventError, 5, true, 2},   {CdxEventWarning, 3, true, 1},
      {CdxEventInformation, 3, true, 1}, {CdxEventSuccess, 4, true, 1}, {CdxEventError, 2, false, 0},
  };
  for (const Case& c : cases) {
    // Counting works here because the few entries stay far below the hundred at which the list
    // stops growing.
    size_t before = Count(config);
    log.Event(MakeEvent(c.kind, c.level, "engine says"));
    EXPECT_EQ(Count(config), before + (c.logged ? 1 : 0)) << c.kind << "/" << c.level;
    if (c.logged) {
      EXPECT_EQ(Last(config)->type, c.type);
      EXPECT_STREQ(Last(config)->user, "<SYSTEM>");
      EXPECT_STREQ(Last(config)->address, "");
      EXPECT_STREQ(Last(config)->text, "engine says");
    }
  }
  log.Event(MakeEvent(CdxEventError, 3, std::string(300, 'e').c_str()));
  EXPECT_EQ(std::string(Last(config)->text), std::string(150, 'e'));
}

TEST_F(MessageLogTest, ImageCheckFailsOnEventsDuringTheCheck) {
  CConfig config(server_.c_str());
  CWebLog log(&config, nullptr);
  // The test sets the state by hand: 0 is no check, 1 a check under way, and an event moves 1 to
  // 2.
  ImageCheckState = 0;
  log.Event(MakeEvent(CdxEventError, 3, "idle"));
  EXPECT_EQ(ImageCheckState.load(), 0);
  ImageCheckState = 1;
  log.Event(MakeEvent(CdxEventError, 1, "below the filter"));
  EXPECT_EQ(ImageCheckState.load(), 1);
  // A warning is enough to fail the check, provided its level passes the filter.
  log.Event(MakeEvent(CdxEventWarning, 3, "during the check"));
  EXPECT_EQ(ImageCheckState.load(), 2);
  ImageCheckState = 0;
}

}  // namespace

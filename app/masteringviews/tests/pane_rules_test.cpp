/*
 * Checks three rules of the pane as plain function calls, without a window: whether a delete asks
 * first, how a "session:track" text is parsed, and how a text is cut into groups of three. Each
 * test runs a table of inputs through one function.
 */
#include "masteringviews/pane_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace panerules;

TEST(PaneRules, DeleteQuestion) {
  // The confirmations are a bit mask, so kBoth is the two flags joined. Three rows ask only with
  // both bits set, even though those cases pass folder as FALSE.
  constexpr DWORD kNone = 0, kFolders = kConfirmFolders, kFiles = kConfirmFiles, kBoth = kFolders | kFiles;
  struct SCase {
    const char* name;
    int rows;
    BOOL folder, data;
    DWORD confirmations;
    BOOL asks;
  } cases[] = {
      {"folder, folders unconfirmed", 1, TRUE, TRUE, kFiles, FALSE},
      {"folder, both confirmed", 1, TRUE, TRUE, kBoth, TRUE},
      // A folder carries a data record: files unconfirmed lets it go too.
      {"folder, files unconfirmed", 1, TRUE, TRUE, kFolders, FALSE},
      {"file, files unconfirmed", 1, FALSE, TRUE, kFolders, FALSE},
      {"file, files confirmed", 1, FALSE, TRUE, kFiles, TRUE},
      {"audio track", 1, FALSE, FALSE, kNone, TRUE},
      {"no row", 0, FALSE, FALSE, kNone, TRUE},
      {"several, folders only", 3, FALSE, TRUE, kFolders, FALSE},
      {"several, files only", 3, FALSE, TRUE, kFiles, FALSE},
      {"several, both", 3, FALSE, TRUE, kBoth, TRUE},
  };
  for (const SCase& c : cases) EXPECT_EQ(DeleteAsks(c.rows, c.folder, c.data, c.confirmations), c.asks) << c.name;
}

// The track may be missing ("3:" gives 3 and 0), but the colon and the session may not. A number
// too large for an int is refused, not wrapped.
TEST(PaneRules, SessionAndTrackOfATargetRow) {
  struct SCase {
    const char* name;
    bool ok;
    int session, track;
  } cases[] = {{"1:2", true, 1, 2},  {"3:", true, 3, 0},  {"12:105", true, 12, 105},
               {"2", false, 0, 0},   {":4", false, 0, 0}, {"a:1", false, 0, 0},
               {"1:x", false, 0, 0}, {"", false, 0, 0},   {"99999999999:1", false, 0, 0}};
  for (const SCase& c : cases) {
    const auto got = SessionAndTrack(c.name);
    // ASSERT stops here on a mismatch, because reading an empty optional below would be undefined.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got->first, c.session) << c.name;
      EXPECT_EQ(got->second, c.track) << c.name;
    }
  }
}

TEST(PaneRules, ListTextGroupsOfThree) {
  struct SCase {
    const char* text;
    std::vector<std::string> groups;
  } cases[] = {
      {"", {}}, {"ab", {}}, {"abc", {"abc"}}, {"abcdefg", {"abc", "def"}}, {"mp3wavogg", {"mp3", "wav", "ogg"}}};
  for (const SCase& c : cases) {
    std::vector<std::string> got;
    // An incomplete last group is dropped: "abcdefg" gives "abc" and "def", and the "g" is lost.
    for (const CString& g : TextGroups(c.text)) got.emplace_back(g.GetString());
    EXPECT_EQ(got, c.groups) << c.text;
  }
}

}  // namespace

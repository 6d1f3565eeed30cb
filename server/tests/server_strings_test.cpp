// The server's string tables: the German, Japanese and Spanish tables hold
// every number of the English one, each text with the English text's
// conversions in the same order (the texts are formats of the same
// arguments), and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qeltest/format_conversions.h"
#include "server_strings.h"

namespace {

std::set<UINT> Numbers(ServerStringTable table) {
  std::set<UINT> numbers;
  for (size_t i = 0; i < table.count; ++i) numbers.insert(table.entries[i].id);
  return numbers;
}

TEST(ServerStrings, EveryLanguageHoldsEveryNumberWithItsConversions) {
  const ServerStringTable english = ServerStringsIn(1033);
  // A text is found by a binary search over its table's numbers.
  for (LCID language : {1033u, 1031u, 1041u, 3082u}) {
    const ServerStringTable table = ServerStringsIn(language);
    for (size_t i = 1; i < table.count; ++i)
      EXPECT_LT(table.entries[i - 1].id, table.entries[i].id) << language << ": not sorted at " << table.entries[i].id;
  }
  for (LCID language : {1031u, 1041u, 3082u}) {
    const ServerStringTable table = ServerStringsIn(language);
    EXPECT_EQ(Numbers(table), Numbers(english)) << language;
    for (size_t i = 0; i < english.count; ++i) {
      const UINT id = english.entries[i].id;
      SetServerLanguage(language);
      const std::string text = ServerString(id);
      SetServerLanguage(1033);
      EXPECT_EQ(qeltest::FormatConversions(text), qeltest::FormatConversions(english.entries[i].text))
          << language << " " << id << ": " << text;
    }
  }
}

TEST(ServerStrings, TheChosenLanguagesTextIsRead) {
  const struct {
    LCID language;
    const char* ready;
  } rows[] = {{1033, "Service ready"},
              {1031, "Dienst bereit"},
              {1041, "サービスの準備ができました"},
              {3082, "Servicio preparado"},
              // A language without a table of its own reads English.
              {1036, "Service ready"}};
  for (const auto& row : rows) {
    SetServerLanguage(row.language);
    EXPECT_STREQ(ServerString(IDS_SERVICE_READY), row.ready) << row.language;
  }
  SetServerLanguage(1033);
  // The operator account and the log's user marks are names, the same in
  // every language.
  for (LCID language : {1031u, 1041u, 3082u}) {
    SetServerLanguage(language);
    EXPECT_STREQ(ServerString(121), "System") << language;
    EXPECT_STREQ(ServerString(IDS_OPERATOR_USER), "<OPERATOR>") << language;
    EXPECT_STREQ(ServerString(IDS_SYSTEM_USER), "<SYSTEM>") << language;
  }
  SetServerLanguage(1033);
}

}  // namespace

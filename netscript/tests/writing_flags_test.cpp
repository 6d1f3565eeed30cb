// The writing-flag text: the bits each letter sets and the refusal of a
// second flag of the same group.
#include <gtest/gtest.h>

#include "writing_flags.h"

namespace {

TEST(QelnetWritingFlags, LettersSetTheirBits) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t word0, word1;
  };
  const Case cases[] = {
      {"", true, 0, 0},
      {"o", true, 0x10000000, 0},
      {"b", true, 0x40000000, 0},
      {"q0", true, 0x200000FE, 0},
      {"q1", true, 0x200000FF, 0},
      {"q2", true, 0x20000000, 0},
      {"q4", true, 0x20000002, 0},
      {"q7", true, 0x20000000, 0},  // the 7 is no power and no flag
      {"qv", true, 0x28000000, 0},  // the letter after q is read on its own
      {"r", true, 0x200, 0},
      {"t", true, 0, 0x2},
      {"wpcv", true, 0x0C00 | 0x100000 | 0x2000 | 0x8000000, 0},
      {"gnD", true, 0, 0x1 | 0x8 | 0x10},
      {"xyz 9", true, 0, 0},
      {"ob", false, 0x10000000, 0},
      {"q3o", false, 0x20000001, 0},
      {"bq1", false, 0x40000000, 0},
      {"vrt", false, 0x8000200, 0},
      {"tr", false, 0, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    qelnet_script::WritingFlags flags;
    EXPECT_EQ(qelnet_script::SetWritingFlags(c.text, &flags), c.ok);
    EXPECT_EQ(flags.word[0], c.word0);
    EXPECT_EQ(flags.word[1], c.word1);
    EXPECT_EQ(flags.word[2], 0u);
    EXPECT_EQ(flags.word[3], 0u);
  }
}

}  // namespace

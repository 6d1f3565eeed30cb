// Name makers, the wildcard name match and the tree search.
#include <gtest/gtest.h>

#include "layout/layout_names.h"
#include "layout_test_support.h"

// Pins down the name functions through tables of inputs with the exact text expected, then runs
// the tree search over a small real model. The makers take a text and return a new one; the
// numbered ones also change a counter held by the caller, which the tests read back or carry from
// one call to the next. Only the search test builds state: it inserts rows, gives each search a
// fresh record to fill and frees the rows' records at the end.
TEST(LayoutNames, SanitizeKeepsOnlyUpperLettersDigitsAndDots) {
  EXPECT_STREQ(SanitizeIsoName("ABC.TXT"), "ABC.TXT");
  EXPECT_STREQ(SanitizeIsoName("abc-1.t x"), "____1.___");
  EXPECT_STREQ(SanitizeIsoName("GRÖSSE"), "GR_SSE");
}

// A base of up to eight characters comes back as it is, case and extension included. A longer one
// is put in upper case and, while the number leaves room, cut so that letters, mark and number
// fill eight characters: in abcdefgh~9 the 9 counts up to 10, which leaves five letters, ABCDE~10.
TEST(LayoutNames, ShortNames) {
  struct Case {
    const char* name;
    BOOL underscore;
    const char* expect;
  } cases[] = {
      {"", FALSE, ""},
      {"abcdefgh.whatever", FALSE, "abcdefgh.whatever"},  // 8-character base: unchanged
      {"short.txt", FALSE, "short.txt"},
      {"abcdefghijkl.abcd", FALSE, "ABCDEF~1.ABC"},
      {"abcdefghijkl.abc", FALSE, "ABCDEF~1.ABC"},
      {"ABCDEF~1.ABC", FALSE, "ABCDEF~1.ABC"},  // a result passed in again
      {"abcdefgh~9.txt", FALSE, "ABCDE~10.TXT"},
      {"abcdefghij", FALSE, "ABCDEF~1"},
      {"abcdefgh", FALSE, "abcdefgh"},
      {"long name here.txt", TRUE, "LONG_N_1.TXT"},
      {"abcdefgh_3x.doc", TRUE, "ABCDEF_4.DOC"},
      {"abcdefghijkl~123456.txt", FALSE, "A~123457.TXT"},               // six digits leave one base character
      {"abcdefghijkl~1234567.txt", FALSE, "ABCDEFGHIJKL~1234568.TXT"},  // seven digits: the base stays
  };
  for (const Case& c : cases) EXPECT_STREQ(MakeShortName(c.name, c.underscore), c.expect) << c.name;
}

// The suffix takes its room from the name. With a dot the length stays: letter.txt gives up three
// letters of its base for (1), a.html three characters of its extension. Without one, report loses
// only its last letter and grows by two.
TEST(LayoutNames, NumberedNames) {
  struct Case {
    const char* name;
    DWORD counter;
    const char* expect;
    // Where a number is written, the counter ends up equal to it, even if it came in higher:
    // letter.txt enters with 4 and leaves 1.
    DWORD after;
  } cases[] = {
      {"", 5, "", 5},
      {"report", 0, "repor(1)", 1},
      {"report(1)", 1, "report(1(2)", 2},
      {"letter.txt", 4, "let(1).txt", 1},
      {"ab.txt", 0, "ab(1).", 1},  // the extension loses L + 2 characters
      {"a.txt", 0, "a(1).", 1},
      {"a.html", 0, "a(1).h", 1},
      {"a.tx", 0, "a(1)", 1},
      {"x", 0, "x(1)", 1},
  };
  for (const Case& c : cases) {
    DWORD counter = c.counter;
    EXPECT_STREQ(MakeNumberedName(c.name, counter), c.expect) << c.name;
    EXPECT_EQ(counter, c.after) << c.name;
  }
  // One counter runs through all three calls, so their order fixes the numbers 1, 3 and 4.
  DWORD counter = 0;
  EXPECT_STREQ(MakeNumberedShortName("LONGNAME.TXT", counter), "LONGNA_1");
  EXPECT_STREQ(MakeNumberedShortName("ABC_2", counter), "ABC_2_3");  // skips the number it holds
  EXPECT_STREQ(MakeNumberedShortName("AB", counter), "AB_4");
}

TEST(LayoutNames, AudioFileNames) {
  struct Case {
    const char* name;
    BOOL audio;
  } cases[] = {{"song.WAV", TRUE}, {"a.mp3", TRUE}, {"x.wma", TRUE},  {"song.wave", FALSE}, {"wav", FALSE},
               {".wav", TRUE},     {"mp3", FALSE},  {"noext", FALSE}, {"a.b.mp3", TRUE}};
  for (const Case& c : cases) EXPECT_EQ(IsAudioFileName(c.name), c.audio) << c.name;
}

TEST(LayoutNames, TruncateName) {
  // The limit covers the whole name: .html takes five of the eight characters and leaves three for
  // the base.
  EXPECT_STREQ(TruncateName("abcdefghij.html", 8, TRUE), "abc.html");
  EXPECT_STREQ(TruncateName("abcdefghij.html", 4, TRUE), "abcd");
  EXPECT_STREQ(TruncateName("abcdefghij.html", 8, FALSE), "");
  EXPECT_STREQ(TruncateName("short.txt", 64, TRUE), "");
  EXPECT_STREQ(TruncateName("abcdefghij", 4, TRUE), "abcd");
  EXPECT_STREQ(TruncateName("äöüäöüäöüä", 4, TRUE), "äöüä");  // characters, not bytes
}

// A base pattern need only fit the start of the base, so a?c takes abcd; an extension must fit to
// its end unless a star closes it. A pattern without a dot is held against the extension when the
// name has one.
TEST(LayoutNames, MatchNamePattern) {
  struct Case {
    const char* name;
    const char* pattern;
    // Not a plain negation: x.txt is refused for readme.txt although the base differs, because the
    // extension still fits.
    BOOL invert;
    BOOL match;
  } cases[] = {
      {"readme.txt", "", FALSE, TRUE},
      {"readme.txt", "*.TXT", FALSE, TRUE},
      {"readme.txt.bak", "*.TXT", FALSE, FALSE},
      {"read", "read", FALSE, TRUE},
      {"notes.read", "read", FALSE, TRUE},
      {"readme.txt", "read", FALSE, FALSE},
      {"readme.txt", "read.*", FALSE, TRUE},
      {"abc.doc", "a?c.doc", FALSE, TRUE},
      {"abcd.doc", "a?c.doc", FALSE, TRUE},
      {"ac.doc", "a?c.doc", FALSE, FALSE},
      {"C:\\dir.x\\file.txt", "file.txt", FALSE, TRUE},
      {"readme.txt", "*me.txt", FALSE, TRUE},
      {"readme.txt", "*xe.txt", FALSE, FALSE},
      {"readme.txt", "readme.tx", FALSE, FALSE},  // a shorter extension without "*" fails
      {"readme.txt", "readme.t*", FALSE, TRUE},
      // "*" with more pattern after it than the name holds: the rest would
      // start before the name and fails.
      {"ab.txt", "*abcdef.txt", FALSE, FALSE},
      {"ab.txt",
       "x*"
       "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz.txt",
       FALSE, FALSE},
      {"a.txt", "*.*", FALSE, TRUE},
      {"readme.txt", "x.doc", TRUE, TRUE},  // both parts fail, inverted
      {"readme.txt", "x.txt", TRUE, FALSE},
      {"readme.txt", "x.*", TRUE, TRUE},
      {"readme.txt", "*.txt", TRUE, FALSE},
      {"readme.txt", "", TRUE, TRUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchNamePattern(c.name, c.pattern, c.invert), c.match) << c.name << " " << c.pattern << " " << c.invert;
  }
  // Long patterns and names stay inside their texts.
  std::string longName(5000, 'n');
  std::string longPattern = "*" + std::string(6000, 'n');
  EXPECT_FALSE(MatchNamePattern(longName.c_str(), longPattern.c_str(), FALSE));
  EXPECT_TRUE(MatchNamePattern(longName.c_str(), ("*" + std::string(4999, 'n')).c_str(), FALSE));
  EXPECT_FALSE(MatchNamePattern("x", (std::string(3000, '?') + "." + std::string(3000, '?')).c_str(), FALSE));
}

TEST(LayoutNames, FindItemTextWalksSiblingsOrBranchAndSkipsTheSelection) {
  CLayoutModel m;
  m.InitLayout();
  LayoutRowId root = m.nodeSlots[0];
  LayoutRowId a = m.InsertRow(root, kInsertLast, "a.txt", 0, 0, nullptr);
  LayoutRowId folder = m.InsertRow(root, kInsertLast, "folder", 0, 0, nullptr);
  LayoutRowId inner = m.InsertRow(folder, kInsertLast, "inner.txt", 0, 0, nullptr);
  LayoutRowId b = m.InsertRow(root, kInsertLast, "b.txt", 0, 0, nullptr);

  SLayoutSearch s;
  FindItemText(m, s, a, "*.txt");
  EXPECT_EQ(s.found, a);
  // The match is selected: the same search moves on, over the folder's
  // children (siblings only).
  m.SetState(a, kRowSelected, kRowSelected);
  s = SLayoutSearch();
  FindItemText(m, s, a, "*.txt");
  EXPECT_EQ(s.found, b);
  // With the branch option the folder's rows are searched too.
  s = SLayoutSearch();
  s.branch = 1;
  // The folder's own name has no extension to match, so the search goes down to its child before
  // the sibling b.txt.
  FindItemText(m, s, folder, "*.txt");
  EXPECT_EQ(s.found, inner);
  s = SLayoutSearch();
  FindItemText(m, s, a, "*.none");
  EXPECT_EQ(s.found, 0u);
  EXPECT_EQ(s.finished, 1u);
  m.FreeRecords(m.FirstChild(0));
}

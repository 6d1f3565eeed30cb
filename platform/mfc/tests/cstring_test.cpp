// CString: formatting, searching, editing and buffer access.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>

#include "mfc/afx.h"
#include "qeltest/expect_raise.h"

namespace {

// Gives the table below a way to reach FormatV, which takes a va_list. The list has to be read
// before va_end, so the result is built first and returned afterwards.
CString ViaFormatV(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  CString s;
  s.FormatV(fmt, args);
  va_end(args);
  return s;
}

}  // namespace

TEST(CStringFormat, ConversionsAsTheOriginalRuntimeReadsThem) {
  CString name("disc");
  struct Case {
    CString got;
    const char* want;
  };
  // Each result is computed while the table is built. "%hd" keeps the low 16 bits, so 70000
  // becomes 70000 - 65536 = 4464. A star takes its width or precision from the arguments: 4 pads 7
  // to "   7" and 2 cuts "xyz" to "xy". An unknown "%y" uses up no argument, so the 5 goes to
  // "%d", while "%n" does use one up and writes nothing.
  const Case cases[] = {
      {QelFormat("%s", name), "disc"},  // a CString passed by value
      {QelFormat("[%8s|%-6s]", name, "ab"), "[    disc|ab    ]"},
      {QelFormat("%.2s", "abc"), "ab"},
      {QelFormat("%d %u %x %X %o", -5, 7u, 255, 255, 8), "-5 7 ff FF 10"},
      {QelFormat("%lu", static_cast<DWORD>(4000000000u)), "4000000000"},
      {QelFormat("%ld", static_cast<DWORD>(0xFFFFFFFFu)), "-1"},  // "l" is 32 bits
      {QelFormat("%I64d %I64u", static_cast<LONGLONG>(-5000000000LL), static_cast<ULONGLONG>(1ULL << 40)),
       "-5000000000 1099511627776"},
      {QelFormat("%lld", 5000000000LL), "5000000000"},
      {QelFormat("%d", static_cast<int64_t>(5000000000LL)), "5000000000"},  // 64-bit value kept
      {QelFormat("%hd %hu", 70000, 70000), "4464 4464"},
      {QelFormat("%05.1f|%e|%g", 3.14159, 1000.0, 0.5), "003.1|1.000000e+03|0.5"},
      {QelFormat("%c%c", 'o', 'k'), "ok"},
      {QelFormat("%*d|%-*d|%.*s", 4, 7, 3, 1, 2, "xyz"), "   7|1  |xy"},
      {QelFormat("100%%"), "100%"},
      {QelFormat("%s", static_cast<const char*>(nullptr)), "(null)"},
      {QelFormat("%02lu%02lu%02lu_%02lu%02lu", 26u, 12u, 6u, 3u, 5u), "261206_0305"},
      {QelFormat("%S", reinterpret_cast<const WCHAR*>(u"\u00e9t\u00e9")), "\xC3\xA9t\xC3\xA9"},
      {QelFormat("%ls|%hs", reinterpret_cast<const WCHAR*>(u"w"), "n"), "w|n"},
      {QelFormat("%d %s", 1), "1 (null)"},            // a missing argument reads as none
      {QelFormat("%s|%S", 5, 6.0), "(null)|(null)"},  // a number is never read as text
      {QelFormat("%y%d", 5), "%y5"},                  // not a conversion: kept as written
      {QelFormat("%n%d", nullptr, 3), "3"},           // writing through a format is refused
      {QelFormat("%p", reinterpret_cast<void*>(0x1234)), "0000000000001234"},
      {ViaFormatV("%s-%d-%lu-%I64d", "v", -1, 4000000000u, -7LL), "v--1-4000000000--7"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CStringFormat, AppendAndSelfReference) {
  CString s("a");
  // The string is both target and argument, so its old text must be read before it is changed. "a"
  // followed by "a" and 2 gives "aa2".
  s.AppendFormat("%s%d", s, 2);
  EXPECT_STREQ(s, "aa2");
  // Format replaces the text, yet both arguments still have to supply the old "aa2".
  s.Format("%s/%s", s, s);
  EXPECT_STREQ(s, "aa2/aa2");
  CString big;
  // A long result must come out whole and not be cut to some fixed buffer size.
  big.Format("%s", CString('z', 5000));
  EXPECT_EQ(big.GetLength(), 5000);
}

TEST(CStringSearch, FindReverseFindFindOneOf) {
  CString s("C:\\dir\\file.ext");
  EXPECT_EQ(s.Find('\\'), 2);
  // The start index is included in the search and the result counts from the beginning of the
  // string, not from the start index.
  EXPECT_EQ(s.Find('\\', 3), 6);
  EXPECT_EQ(s.Find('\\', 100), -1);
  EXPECT_EQ(s.Find('q'), -1);
  EXPECT_EQ(s.Find("file"), 7);
  EXPECT_EQ(s.Find("file", 8), -1);
  EXPECT_EQ(s.Find(""), 0);
  // An empty pattern matches at the start index as long as that is no greater than the length. The
  // text has 15 characters, so 15 succeeds and 16 fails.
  EXPECT_EQ(s.Find("", 15), 15);
  EXPECT_EQ(s.Find("", 16), -1);
  // A negative start counts as 0.
  EXPECT_EQ(s.Find('d', -4), 3);
  EXPECT_EQ(s.ReverseFind('\\'), 6);
  EXPECT_EQ(s.ReverseFind('Z'), -1);
  // The earliest position in the text wins, not the order of the set: ':' at 1 comes before '.' at
  // 11.
  EXPECT_EQ(s.FindOneOf(".:"), 1);
  EXPECT_EQ(s.FindOneOf("#"), -1);
  // A UTF-8 name: an ASCII separator is never found inside a character.
  CString u("\xE3\x81\x82\\\xE3\x81\x84");
  // Positions are byte offsets. The first character takes three bytes, so the separator is at 3
  // and the next character at 4.
  EXPECT_EQ(u.Find('\\'), 3);
  EXPECT_EQ(u.Find("\xE3\x81\x84"), 4);
}

TEST(CStringEdit, ReplaceRemoveInsertDelete) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    // The return value of Replace is the number of matches. They do not overlap, so "aaaa" holds
    // "aa" twice, and an empty pattern matches nothing.
    int count;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"a.b.c", ".", "::", 2, "a::b::c"},
      {"aaaa", "aa", "b", 2, "bb"},
      {"abc", "", "x", 0, "abc"},
      {"abc", "b", "", 1, "ac"},
      {"abc", "z", "y", 0, "abc"},
      {"", "a", "b", 0, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    CString s(c.text);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text;
    EXPECT_STREQ(s, c.want) << c.text;
  }
  CString s("a/b/c");
  EXPECT_EQ(s.Replace('/', '\\'), 2);
  EXPECT_STREQ(s, "a\\b\\c");
  EXPECT_EQ(s.Remove('\\'), 2);
  EXPECT_STREQ(s, "abc");
  // Insert and Delete return the new length.
  EXPECT_EQ(s.Insert(1, "XY"), 5);
  EXPECT_STREQ(s, "aXYbc");
  // An index past the end is pulled back to the end, so this appends.
  EXPECT_EQ(s.Insert(99, '!'), 6);
  EXPECT_STREQ(s, "aXYbc!");
  // The negative index becomes 0. The source is the buffer being changed, so its six characters
  // must survive the shift to give 12.
  EXPECT_EQ(s.Insert(-3, s), 12);  // inserting itself
  EXPECT_STREQ(s, "aXYbc!aXYbc!");
  EXPECT_EQ(s.Delete(1, 2), 10);
  EXPECT_STREQ(s, "abc!aXYbc!");
  // Only two characters remain from index 8, so the count of 100 is cut to 2 and the length drops
  // from 10 to 8.
  EXPECT_EQ(s.Delete(8, 100), 8);
  EXPECT_STREQ(s, "abc!aXYb");
  // A start past the end removes nothing and the length is returned unchanged.
  EXPECT_EQ(s.Delete(50), 8);
}

TEST(CStringEdit, Trim) {
  struct Case {
    const char* text;
    const char* trimmed;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"x", "x", "x", "x"},
  };
  for (const Case& c : cases) {
    // Trimming changes the string itself, so each check starts from a fresh one.
    EXPECT_STREQ(CString(c.text).Trim(), c.trimmed);
    EXPECT_STREQ(CString(c.text).TrimLeft(), c.left);
    EXPECT_STREQ(CString(c.text).TrimRight(), c.right);
  }
  EXPECT_STREQ(CString("xxhixx").Trim('x'), "hi");
  // The argument is a set of characters, not a sequence, so their order at either end does not
  // matter.
  EXPECT_STREQ(CString("-+hi+-").Trim("+-"), "hi");
  EXPECT_STREQ(CString("\\dir\\\\").TrimRight("\\/"), "\\dir");
}

TEST(CStringExtract, MidLeftRightClampAsTheFrameworkDoes) {
  CString s("abcdef");
  // Out-of-range arguments are clamped and do not raise. Mid(-3, 2) moves the start to 0 but keeps
  // the count, giving "ab", and Mid(4, 100) stops at the end with "ef". The span functions take
  // the leading run: SpanExcluding("dx") stops before the 'd' and yields "abc".
  struct Case {
    CString got;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {s.Mid(2), "cdef"},      {s.Mid(2, 2), "cd"},  {s.Mid(-3, 2), "ab"}, {s.Mid(4, 100), "ef"},
      {s.Mid(10), ""},         {s.Mid(1, -1), ""},   {s.Left(3), "abc"},   {s.Left(-1), ""},
      {s.Left(99), "abcdef"},  {s.Right(2), "ef"},   {s.Right(99), "abcdef"}, {s.Right(-5), ""},
      {s.SpanIncluding("cba"), "abc"}, {s.SpanExcluding("dx"), "abc"}, {s.SpanIncluding("x"), ""},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CStringExtract, Tokenize) {
  CString s(",,a,,bc;d,");
  int pos = 0;
  std::vector<std::string> tokens;
  // The end shows in pos, which becomes -1 on the call that finds no further token. It is
  // therefore tested after each call and before the token is stored. Runs of separators are
  // skipped and give no empty tokens.
  for (CString t = s.Tokenize(",;", pos); pos != -1; t = s.Tokenize(",;", pos)) tokens.push_back(t.GetString());
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "bc", "d"}));
  // The finished loop left pos at -1, so it has to be reset before a new string is read.
  pos = 0;
  EXPECT_STREQ(CString("").Tokenize(",", pos), "");
  EXPECT_EQ(pos, -1);
}

TEST(CStringCompare, CaseRulesAndOperators) {
  CString a("Straße"), b("STRAßE");
  EXPECT_NE(a.Compare(b), 0);
  EXPECT_EQ(a.CompareNoCase(b), 0);  // ASCII letters fold; the UTF-8 bytes compare as they are
  // These are the lower and upper case of one accented letter, and they stay different because
  // folding stops at ASCII.
  EXPECT_NE(CString("\xC3\xA9").CompareNoCase("\xC3\x89"), 0);
  EXPECT_LT(CString("abc").Compare("abd"), 0);
  EXPECT_GT(CString("b").CompareNoCase("A"), 0);
  EXPECT_TRUE(CString("x") == "x");
  EXPECT_TRUE("x" == CString("x"));
  EXPECT_TRUE(CString("a") < CString("b"));
  EXPECT_TRUE(CString("a") != "b");
  EXPECT_EQ(CString("abc").Collate("abc"), 0);
  EXPECT_STREQ(CString("MiXed 9").MakeUpper(), "MIXED 9");
  EXPECT_STREQ(CString("MiXed 9").MakeLower(), "mixed 9");
  // The reversal works by character. The two bytes of the accented letter keep their order, since
  // swapping them would give invalid UTF-8.
  EXPECT_STREQ(CString("ab\xC3\xA9").MakeReverse(),
               "\xC3\xA9"
               "ba");
  EXPECT_STREQ(CString("a") + "b" + CString("c") + 'd', "abcd");
}

TEST(CStringAccess, RangeChecksAndBuffers) {
  CString s("abc");
  EXPECT_EQ(s.GetAt(0), 'a');
  // An index equal to the length may be read and gives the terminator. Index 4 raises, and SetAt
  // refuses index 3 because writing there would overwrite the terminator.
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[static_cast<size_t>(1)], 'b');
  EXPECT_EQ(s[static_cast<INT_PTR>(2)], 'c');
  EXPECT_RAISES(s[static_cast<size_t>(9)], CInvalidArgException);
  EXPECT_RAISES(s.GetAt(4), CInvalidArgException);
  EXPECT_RAISES(s.GetAt(-1), CInvalidArgException);
  EXPECT_RAISES(s.SetAt(3, 'x'), CInvalidArgException);
  s.SetAt(1, 'B');
  EXPECT_STREQ(s, "aBc");

  CString b;
  // Writing through the pointer does not update the length. ReleaseBuffer has to follow, and
  // without an argument it takes the length up to the terminator.
  char* p = b.GetBuffer(10);
  std::strcpy(p, "hello");
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 5);
  // This call sets the length to 3 at once, cutting "hello" to "hel". The explicit
  // ReleaseBuffer(2) then shortens it to "he".
  p = b.GetBufferSetLength(3);
  EXPECT_EQ(std::string(p, 3), "hel");
  b.ReleaseBuffer(2);
  EXPECT_STREQ(b, "he");
  // A buffer the caller filled up to its end, terminator slot included, is
  // cut at its size.
  CString c;
  p = c.GetBuffer(4);
  std::memset(p, 'q', 5);
  c.ReleaseBuffer();
  EXPECT_STREQ(c, "qqqq");
  // A length above the allocated one is refused, since the text would run past its storage.
  EXPECT_RAISES(b.ReleaseBuffer(b.GetAllocLength() + 1), CInvalidArgException);
  b.Empty();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_STREQ(b, "");
  EXPECT_NE(b.LockBuffer(), nullptr);
}

TEST(CStringConvert, WideTextAndCopies) {
  CString w(reinterpret_cast<const WCHAR*>(u"\u20ac1"));
  // The literal is split because a hex escape takes in all the hex digits that follow, so the "1"
  // would otherwise join \xAC.
  EXPECT_STREQ(w,
               "\xE2\x82\xAC"
               "1");
  CString moved(std::move(w));
  EXPECT_STREQ(moved,
               "\xE2\x82\xAC"
               "1");
  // Moving leaves the source empty and still usable as a string.
  EXPECT_TRUE(w.IsEmpty());
  CString copy = moved;
  // Appending a string to itself must read the old text even if the buffer is replaced. The check
  // on moved below shows that the change stays in the copy.
  copy += copy;
  EXPECT_STREQ(copy,
               "\xE2\x82\xAC"
               "1\xE2\x82\xAC"
               "1");
  EXPECT_STREQ(moved,
               "\xE2\x82\xAC"
               "1");
  EXPECT_EQ(CString('-', 3), "---");
  // One four-byte UTF-8 character becomes a surrogate pair, so the result has three UTF-16 units.
  EXPECT_EQ(QelUtf8ToUtf16("a\xF0\x9F\x98\x80"), u"a\U0001F600");
}

TEST(CStringMbcs, LeadBytesAndCharacterSteps) {
  EXPECT_FALSE(IsDBCSLeadByte('a'));
  // 0x80 is a UTF-8 continuation byte and cannot start a character.
  EXPECT_FALSE(IsDBCSLeadByte(0x80));
  EXPECT_TRUE(IsDBCSLeadByte(0xC3));
  EXPECT_TRUE(IsDBCSLeadByte(0xE3));
  EXPECT_FALSE(IsDBCSLeadByte(0xFF));
  // The characters start at offsets 0, 1, 3 and 6. Stepping on from 1 gives 3, and stepping back
  // from 6 passes over two continuation bytes to reach 3 as well.
  const char* text =
      "a\xC3\xA9\xE2\x82\xAC"
      "b";
  EXPECT_EQ(QelCharCount(text), 4u);
  EXPECT_EQ(QelCharNext(text + 1), text + 3);
  EXPECT_EQ(QelCharPrev(text, text + 6), text + 3);
  EXPECT_EQ(QelCharLength("\xC3"), 1u);  // a cut sequence counts byte by byte
}

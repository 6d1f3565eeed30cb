// Text conversions and the list fragments of the web pages.
#include <cstring>
#include <string>

#include "config.h"
#include "server_fixture.h"
#include "text_convert.h"

namespace {

// Checks conversions that come in two forms, one returning a string and one filling a buffer of a
// given size, and then the XML made from log entries and access lists. Bytes that are not valid
// UTF-8 turn into U+FFFD, which is three bytes long, so a result can outgrow its input and has to
// be cut. The list tests store their lists before they build a CConfig, then walk them by handing
// each returned position to the next call until -1 comes back.
TEST(TextConvert, XmlEscapeReplacesTheFiveCharacters) {
  EXPECT_EQ(XmlEscape("\"a&b\""), "&quot;a&amp;b&quot;");
  EXPECT_EQ(XmlEscape("<x y='1'>"), "&lt;x y=&apos;1&apos;&gt;");
  EXPECT_EQ(XmlEscape(""), "");
  EXPECT_EQ(XmlEscape("caf\xC3\xA9"), "caf\xC3\xA9");
  // A byte that starts no UTF-8 sequence becomes U+FFFD.
  EXPECT_EQ(XmlEscape("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Eight bytes hold seven characters and the terminator. "a&amp;b" just fits; "abc&amp;def" is
  // cut after its seventh character, inside the character reference.
  char small[8];
  EXPECT_STREQ(XmlEscape(small, sizeof small, "a&b"), "a&amp;b");
  EXPECT_STREQ(XmlEscape(small, sizeof small, "abc&def"), "abc&amp");  // cut to the buffer, never past it
}

// Control characters never reach an XML view as they are: white space as
// character references (so that it comes back), the rest as U+FFFD.
TEST(TextConvert, XmlEscapeOfControlCharacters) {
  EXPECT_EQ(XmlEscape("a\nb"), "a&#10;b");
  EXPECT_EQ(XmlEscape("\t\r"), "&#9;&#13;");
  EXPECT_EQ(XmlEscape("x\x01y\x1Fz"), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
  MessageLogEntry entry;
  std::strcpy(entry.user, "ev\ne");
  std::strcpy(entry.text, "<b>\n</log>");
  CString xml;
  LogEntryXml(entry, 1, xml, false);
  std::string text = static_cast<const char*>(xml);
  // The line break has to survive as a reference, and the "</log>" in the message must not close
  // the element early.
  EXPECT_NE(text.find("<user>ev&#10;e</user>"), std::string::npos) << text;
  EXPECT_NE(text.find("<message>&lt;b&gt;&#10;&lt;/log&gt;</message>"), std::string::npos) << text;
}

// A log line shows every control character escaped.
TEST(TextConvert, OneLogLine) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1B[31m\x7F", "\\x1B[31m\\x7F"},
      {"nel\xC2\x85", "nel\xEF\xBF\xBD"},
      {"ls\xE2\x80\xA8", "ls\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
      {"", ""},
  };
  // Three treatments meet here: line feed, return and tab get their letter escapes, other ASCII
  // controls a "\x" with two capital digits, and U+0085, U+2028 and stray bytes become U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(OneLogLine(c.text), c.line) << c.text;
  EXPECT_EQ(OneLogLine(nullptr), "");
}

TEST(TextConvert, CodePageConversionsCheckAndCut) {
  // A max of 0 sets no limit of its own, yet 2000 characters still come back as 1499. With max 3
  // the second two-byte character would end at byte 4, so it is dropped whole.
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"plain", 0, "plain"},
      {"\xC3\xA4\xC3\xB6", 0, "\xC3\xA4\xC3\xB6"},
      {"\xC3\xA4\xC3\xB6", 3, "\xC3\xA4"},                          // never half a character
      {"\xC0\xAF", 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form refused
      {"\xED\xA0\x80", 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate refused
      {std::string(2000, 'z'), 0, std::string(1499, 'z')},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToAnsi(c.in.c_str(), c.max), c.out);
  EXPECT_EQ(AnsiToUtf8(std::string(1600, 'y').c_str()).size(), 1499u);
  // Converted in place: the bad byte grows from one to three, so "a", U+FFFD and "b" take five
  // bytes plus the terminator, and "c" no longer fits into the six.
  char buffer[6] =
      "a\xFF"
      "bc";
  AnsiToUtf8(buffer, sizeof buffer);
  EXPECT_STREQ(buffer,
               "a\xEF\xBF\xBD"
               "b");
  char limited[16] = "abcdef";
  Utf8ToAnsi(limited, sizeof limited, 4);
  EXPECT_STREQ(limited, "abcd");
}

TEST(TextConvert, UrlDecodeAndHexPairs) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"a+b%2Fc", "a b/c"},          {"%41%42", "AB"}, {"100%", "100%"}, {"x%4", "x%4"}, {"%zzq", ""}, {"", ""},
      {"%e2%82%ac", "\xE2\x82\xAC"},
  };
  // An escape cut short at the end stays as text, as in "100%" and "x%4". "%zzq" gives an empty
  // string, the "q" included.
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
  char small[4];
  EXPECT_STREQ(UrlDecode(small, sizeof small, "a+b+c+d"), "a b");
  EXPECT_EQ(HexPairValue("7f"), 127);
  EXPECT_EQ(HexPairValue("7F"), 127);
  EXPECT_EQ(HexPairValue("zz"), 0);
  // A digit that is invalid or absent counts as 0 in its place: "g1" is 0 * 16 + 1 = 1, and "a" is
  // 10 * 16 + 0 = 160.
  EXPECT_EQ(HexPairValue("g1"), 1);
  EXPECT_EQ(HexPairValue("a"), 160);
}

TEST(TextConvert, LogElement) {
  MessageLogEntry entry;
  entry.type = 1;
  std::snprintf(entry.user, sizeof entry.user, "%s", "<SYSTEM>");
  std::snprintf(entry.address, sizeof entry.address, "%s", "10.0.0.2");
  std::snprintf(entry.text, sizeof entry.text, "%s", "disc \"A\" & more");
  entry.time = 1700000000;
  CString xml;
  LogEntryXml(entry, 7, xml, false);
  EXPECT_EQ(std::string(xml),
            "   <log>\n     <row>7</row>\n     <date>1700000000</date>\n     <user>&lt;SYSTEM&gt;</user>\n"
            "     <ip>10.0.0.2</ip>\n     <type>W</type>\n     <message>disc &quot;A&quot; &amp; more</message>\n"
            "   </log>\n");
  entry.type = 0;
  // The last argument switches the date from the raw number to local time, and types 0, 1 and 2
  // are written as S, W and E.
  LogEntryXml(entry, 1, xml, true);
  std::string text(xml);
  EXPECT_NE(text.find("<type>S</type>"), std::string::npos);
  // The expected date is worked out with localtime_r, so the check holds in whatever time zone the
  // test runs. Months count from 0 and years from 1900, hence the additions.
  std::tm local{};
  std::time_t when = 1700000000;
  localtime_r(&when, &local);
  char date[64];
  std::snprintf(date, sizeof date, "     <date>%02d/%02d/%04d %02d:%02d</date>\n", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  EXPECT_NE(text.find(date), std::string::npos);
  entry.type = 2;
  LogEntryXml(entry, 1, xml, false);
  EXPECT_NE(std::string(xml).find("<type>E</type>"), std::string::npos);
}

class ListXmlTest : public ServerFolderTest {};

TEST_F(ListXmlTest, UserElementsWalkTheList) {
  SetText("allowSUsers", "\"a_b/digest1\"#\"Carl/digest2\"#");
  CConfig config(server_.c_str());
  CString xml("unchanged");
  LONG position = config.UserEntryXml(xml, 7, 0, 1);
  std::string list = "\"a_b/digest1\"#\"Carl/digest2\"#";
  // For users the position returned is that of the "#" closing the entry: 13 for the first, 28 for
  // the second, which is the last character of the list.
  ASSERT_EQ(position, static_cast<LONG>(list.find('#')));
  EXPECT_EQ(std::string(xml),
            "  <user>\n    <id>7</id>\n    <username>a_b</username>\n    <usermode>SuperUser</usermode>\n"
            "    <checked>0</checked>\n  </user>");
  EXPECT_EQ(std::string(xml).find("digest"), std::string::npos);
  position = config.UserEntryXml(xml, 8, position, 1);
  EXPECT_EQ(position, static_cast<LONG>(list.size() - 1));
  EXPECT_NE(std::string(xml).find("<username>Carl</username>"), std::string::npos);
  xml = "unchanged";
  // At the end of the list the result is -1 and xml keeps its old content. Kinds 0 and 5 give -1
  // even from the start of the list.
  EXPECT_EQ(config.UserEntryXml(xml, 9, position, 1), -1);
  EXPECT_EQ(std::string(xml), "unchanged");
  EXPECT_EQ(config.UserEntryXml(xml, 9, 0, 0), -1);
  EXPECT_EQ(config.UserEntryXml(xml, 9, 0, 5), -1);
}

TEST_F(ListXmlTest, HostElements) {
  SetText("denyHosts", "all#10.0.0.5#");
  SetText("allowOHosts", "192.168.#");
  CConfig config(server_.c_str());
  CString xml;
  EXPECT_EQ(config.HostEntryXml(xml, 1, 0, 0), -1);  // empty list
  LONG position = config.HostEntryXml(xml, 1, 0, 3);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(std::string(xml),
            "  <host>\n    <id>1</id>\n    <ip>all</ip>\n    <usermode></usermode>\n    <deny>Yes</deny>\n"
            "    <checked>0</checked>\n  </host>");
  position = config.HostEntryXml(xml, 2, position, 3);
  EXPECT_EQ(position, 13);
  EXPECT_NE(std::string(xml).find("<ip>10.0.0.5</ip>"), std::string::npos);
  EXPECT_EQ(config.HostEntryXml(xml, 3, position, 3), -1);
  ASSERT_EQ(config.HostEntryXml(xml, 4, 0, 2), 9);
  EXPECT_NE(std::string(xml).find("<usermode>Operator</usermode>\n    <deny>No</deny>"), std::string::npos);
}

}  // namespace

// The stored event record and the text form of a log line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/event.h"
#include "core/log.h"
#include "core/log_line.h"
#include "win32/byte_order.h"

namespace {

SCdxEvent MakeEvent(DWORD id, DWORD type, const char* source, const char* text) {
  SCdxEvent event{};
  event.dwMessageId = id;
  event.stTime = SYSTEMTIME{2024, 3, 5, 8, 14, 7, 9, 250};
  event.dwType = type;
  event.dwLevel = 4;
  std::strncpy(event.szSource, source, sizeof(event.szSource) - 1);
  std::strncpy(event.szText, text, sizeof(event.szText) - 1);
  return event;
}

constexpr auto& U32At = win32::GetLe32;
constexpr auto& U16At = win32::GetLe16;

}  // namespace

TEST(EventRecord, StoredFieldsSitAtTheirOffsets) {
  SCdxEvent event = MakeEvent(0x11223344, 3, "Source", "Text");
  event.dwLevel = 0x55667788;
  BYTE bytes[kCdxEventSize];
  event.ToBytes(bytes);
  EXPECT_EQ(U32At(bytes + 0), 0x11223344u);
  const WORD time[8] = {2024, 3, 5, 8, 14, 7, 9, 250};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(U16At(bytes + 4 + 2 * i), time[i]) << i;
  EXPECT_EQ(U32At(bytes + 20), 3u);
  EXPECT_EQ(U32At(bytes + 24), 0x55667788u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 28), "Source");
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 68), "Text");
  EXPECT_EQ(bytes[511], 0);

  SCdxEvent back = SCdxEvent::FromBytes(bytes);
  EXPECT_EQ(std::memcmp(&back, &event, sizeof(event)), 0);
}

TEST(EventRecord, ForgedRecordWithoutTerminatorsIsCutInsideItsFields) {
  BYTE bytes[kCdxEventSize];
  std::memset(bytes, 'x', sizeof(bytes));
  SCdxEvent event = SCdxEvent::FromBytes(bytes);
  EXPECT_EQ(std::strlen(event.szSource), kCdxEventSourceSize - 1);
  EXPECT_EQ(std::strlen(event.szText), kCdxEventTextSize - 1);
}

TEST(EventRecord, LettersAndCaptionsOfTheTypes) {
  // clang-format off
  struct Row { DWORD type; char letter; DWORD caption; };
  const Row rows[] = {{0, 'I', 16424}, {1, 'W', 16425}, {2, 'E', 16426},
                      {3, 'E', 16427}, {4, 'S', 16428}, {5, 'E', 16426}, {0xFFFFFFFF, 'E', 16426}};
  // clang-format on
  for (const Row& r : rows) {
    EXPECT_EQ(CdxEventLetter(r.type), r.letter) << r.type;
    EXPECT_EQ(CdxEventCaptionId(r.type), r.caption) << r.type;
  }
}

TEST(EventRecord, Utf8CutNeverSplitsASequence) {
  char text[16];
  std::strcpy(text,
              "ab\xC3\xA4"
              "cd");    // "abäcd"
  CdxCutUtf8(text, 3);  // would split the two bytes of "ä"
  EXPECT_STREQ(text, "ab");
  std::strcpy(text,
              "ab\xC3\xA4"
              "cd");
  CdxCutUtf8(text, 4);
  EXPECT_STREQ(text, "ab\xC3\xA4");
}

// ---- Wrapping of log lines ---------------------------------------------------

TEST(LogLineWrap, Table) {
  const std::string indent(31, ' ');
  struct Row {
    std::string line;
    DWORD width;
    std::string expected;
  };
  const std::string a40 = std::string(40, 'a');
  const Row rows[] = {
      // No wrapping.
      {"short line", 0xFFFFFFFF, "short line\r\n"},
      {a40, 0xFFFFFFFF, a40 + "\r\n"},
      // Fits exactly.
      {std::string(40, 'b'), 40, std::string(40, 'b') + "\r\n"},
      // Break at the last word start within the limit; the blank stays.
      {std::string(35, 'c') + " dddd eeee", 40, std::string(35, 'c') + " \r\n" + indent + "dddd eeee\r\n"},
      // A word start right at the first character beyond the limit.
      {std::string(39, 'f') + " gggg", 40, std::string(39, 'f') + " \r\n" + indent + "gggg\r\n"},
      // No blank at all: hard cut at the limit, continuation takes width - 31.
      {std::string(60, 'h'), 40,
       std::string(40, 'h') + "\r\n" + indent + std::string(9, 'h') + "\r\n" + indent + std::string(9, 'h') + "\r\n" +
           indent + std::string(2, 'h') + "\r\n"},
      // Continuation lines break at words too.
      {std::string(40, 'i') + " jjj kkk lll", 40,
       std::string(40, 'i') + "\r\n" + indent + " jjj kkk \r\n" + indent + "lll\r\n"},
      // Widths that leave no room for continuation lines do not wrap.
      {a40, 31, a40 + "\r\n"},
      {a40, 0, a40 + "\r\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cdx::WrapLogLine(r.line, r.width), r.expected) << r.line << " @" << r.width;
  }
}

TEST(LogLineWrap, EveryOutputLineRespectsTheWidth) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "word" + std::to_string(i) + (i % 7 == 0 ? "  " : " ");
  for (DWORD width : {32u, 40u, 57u, 80u, 132u}) {
    std::string out = cdx::WrapLogLine(line, width);
    size_t start = 0;
    bool first = true;
    std::string rebuilt;
    while (start < out.size()) {
      size_t end = out.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      std::string piece = out.substr(start, end - start);
      EXPECT_LE(piece.size(), width);
      if (!first) {
        ASSERT_EQ(piece.compare(0, 31, std::string(31, ' ')), 0);
        piece.erase(0, 31);
      }
      rebuilt += piece;
      first = false;
      start = end + 2;
    }
    EXPECT_EQ(rebuilt, line) << width;  // nothing lost, nothing added
  }
}

TEST(LogLineWrap, HardCutKeepsUtf8SequencesWhole) {
  std::string line = std::string(39, 'x') + "\xC3\xA4\xC3\xB6";  // "äö" at 39..42
  std::string out = cdx::WrapLogLine(line, 40);
  EXPECT_EQ(out.substr(0, 41), std::string(39, 'x') + "\r\n");
}

// ---- EventToString -----------------------------------------------------------

TEST(EventToString, UnwrappedInformationEvent) {
  SCdxEvent event = MakeEvent(42, CdxEventInformation, "Writer", "Track written.");
  CString text;
  EXPECT_EQ(CCdxLog::EventToString(0xFFFFFFFF, event, text), TRUE);
  std::string s(static_cast<LPCSTR>(text));
  EXPECT_EQ(s.substr(0, 8), "I-42    ") << s;  // "%-5lu" then a blank
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
  EXPECT_EQ(s.find("\r\n"), s.size() - 2);  // one line
  EXPECT_NE(s.find(" - Writer: Track written.\r\n"), std::string::npos) << s;
}

TEST(EventToString, TypeLettersAndLayoutOfTheHead) {
  SCdxEvent event = MakeEvent(123456, CdxEventWarning, "S", "T");
  CString text;
  CCdxLog::EventToString(0xFFFFFFFF, event, text);
  std::string s(static_cast<LPCSTR>(text));
  EXPECT_EQ(s.substr(0, 9), "W-123456 ");
  // "%8s %11s - ": the date takes at least 8 and the time at least 11
  // columns, so the source starts no earlier than column 31.
  EXPECT_GE(s.find(" - S: T"), 29u);
}

TEST(EventToString, WrappedEventContinuesWithIndent) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "segment ";
  SCdxEvent event = MakeEvent(7, CdxEventError, "Recorder", words.c_str());
  CString text;
  CCdxLog::EventToString(72, event, text);
  std::string s(static_cast<LPCSTR>(text));
  size_t first = s.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LE(first, 72u);
  EXPECT_EQ(s.substr(first + 2, 31), std::string(31, ' '));
  EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
}

TEST(EventToString, ForgedRecordIsReadWithinItsFields) {
  SCdxEvent event;
  std::memset(&event, 'x', sizeof(event));  // no terminators, impossible date
  event.dwType = 77;
  CString text;
  EXPECT_EQ(CCdxLog::EventToString(0xFFFFFFFF, event, text), TRUE);
  std::string s(static_cast<LPCSTR>(text));
  EXPECT_EQ(s[0], 'E');
  EXPECT_NE(s.find(" - " + std::string(40, 'x') + ": " + std::string(444, 'x') + "\r\n"), std::string::npos);
}

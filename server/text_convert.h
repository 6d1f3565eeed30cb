// Text conversions shared by the web pages, the queue file and the
// connection code: XML escaping, code page <-> UTF-8, URL-decoding of form
// fields, and the <log> element of a message-log entry.
//
// The system's code page is UTF-8, so the conversions between it and UTF-8
// check the text: a byte that starts no valid UTF-8 sequence becomes U+FFFD,
// as a conversion through UTF-16 does.
#pragma once

#include <cstddef>
#include <string>

#include "mfc/cstring.h"
#include "win32/types.h"

struct MessageLogEntry;

// Longest result of a conversion between code page and UTF-8, in bytes.
inline constexpr size_t kMaxConvertedText = 1499;

// The five XML characters replaced by their entities, tab, line feed and
// carriage return by character references, every other control character
// (which XML cannot hold) by U+FFFD; then converted to UTF-8.
std::string XmlEscape(const char* text);
// The same into a caller's buffer of `outputSize` bytes (cut at a character
// boundary when it does not fit); returns `output`.
char* XmlEscape(char* output, size_t outputSize, const char* text);

// Code page to UTF-8 and back, cut to kMaxConvertedText bytes (and to
// `maxLength` when not 0) at a character boundary.
std::string AnsiToUtf8(const char* text);
std::string Utf8ToAnsi(const char* text, size_t maxLength = 0);
// In place; the buffer holds `bufferSize` bytes and the result never
// exceeds it.
void AnsiToUtf8(char* text, size_t bufferSize);
void Utf8ToAnsi(char* text, size_t bufferSize, size_t maxLength);

// A text as one line of a log file: line feed, carriage return and tab
// shown as \n, \r and \t, other control characters as \xHH, the C1 controls
// and the line and paragraph separators as U+FFFD, bytes that start no UTF-8
// sequence as U+FFFD. So a logged value can never start a line of its own.
std::string OneLogLine(const char* text);

// "+" -> blank, "%hh" -> the byte; a "%" with fewer than two characters
// after it is copied as it is.
std::string UrlDecode(const char* text);
// Into a caller's buffer of `outputSize` bytes (the result is never longer
// than the input); returns `output`.
char* UrlDecode(char* output, size_t outputSize, const char* text);

// The value of two hexadecimal digits; other characters count as 0.
int HexPairValue(const char* twoCharacters);

// Copies at most `maxBytes` bytes of a text (and the terminator) into a
// buffer of `outputSize` bytes, never ending inside a UTF-8 sequence.
void CopyTextCut(char* output, size_t outputSize, const char* text, size_t maxBytes);

// The <log> element of one message-log entry (output overwritten).
void LogEntryXml(const MessageLogEntry& entry, int row, CString& output, bool dateAsText);

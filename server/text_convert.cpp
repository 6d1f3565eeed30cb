// Text conversions; see text_convert.h.
#include "text_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config.h"
#include "core/utf8.h"

namespace {

// Valid UTF-8 with bad bytes replaced, cut at `limit` bytes on a character
// boundary.
std::string CleanUtf8(const char* text, size_t limit) {
  std::string out;
  if (text == nullptr) return out;
  const size_t size = std::strlen(text);
  for (size_t at = 0; at < size;) {
    char32_t code = 0;
    size_t length = cdx::Utf8Decode(text + at, size - at, &code);
    const char* piece = text + at;
    size_t pieceLength = length;
    if (length == 0) {
      piece = "\xEF\xBF\xBD";
      pieceLength = 3;
      length = 1;
    }
    if (out.size() + pieceLength > limit) break;
    out.append(piece, pieceLength);
    at += length;
  }
  return out;
}

void CopyInto(char* output, size_t outputSize, const std::string& text) {
  if (output == nullptr || outputSize == 0) return;
  size_t length = text.size();
  if (length > outputSize - 1) {
    // Do not end inside a multi-byte sequence.
    length = cdx::Utf8CutPoint(text.c_str(), outputSize - 1);
  }
  std::memcpy(output, text.data(), length);
  output[length] = '\0';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace

void CopyTextCut(char* output, size_t outputSize, const char* text, size_t maxBytes) {
  if (output == nullptr || outputSize == 0) return;
  if (text == nullptr) {
    output[0] = '\0';
    return;
  }
  size_t limit = std::min(maxBytes, outputSize - 1);
  size_t length = strnlen(text, limit + 1);
  if (length > limit) {
    // The byte after the cut continues a sequence: step back to its start.
    length = cdx::Utf8CutPoint(text, limit);
  }
  std::memcpy(output, text, length);
  output[length] = '\0';
}

std::string XmlEscape(const char* text) {
  std::string escaped;
  for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
    switch (*p) {
      case '"': escaped += "&quot;"; break;
      case '&': escaped += "&amp;"; break;
      case '\'': escaped += "&apos;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // White space that XML would fold or that would split a line of the
      // documents: character references, which every reader decodes.
      case '\t': escaped += "&#9;"; break;
      case '\n': escaped += "&#10;"; break;
      case '\r': escaped += "&#13;"; break;
      default:
        // Other control characters cannot stand in an XML document at all.
        if (static_cast<unsigned char>(*p) < 0x20) escaped += "\xEF\xBF\xBD";
        else escaped += *p;
    }
  }
  // The converted text is kept whole here; only the fixed-size form cuts.
  return CleanUtf8(escaped.c_str(), escaped.size() * 3 + 3);
}

char* XmlEscape(char* output, size_t outputSize, const char* text) {
  CopyInto(output, outputSize, XmlEscape(text));
  return output;
}

std::string OneLogLine(const char* text) {
  std::string clean = CleanUtf8(text, std::strlen(text != nullptr ? text : "") * 3 + 3);
  std::string out;
  for (size_t i = 0; i < clean.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < clean.size() && static_cast<unsigned char>(clean[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(clean[i + 1]) <= 0x9F) {
      // C1 control characters (U+0080-U+009F), NEL among them.
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (c == 0xE2 && i + 2 < clean.size() && static_cast<unsigned char>(clean[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(clean[i + 2]) == 0xA8 || static_cast<unsigned char>(clean[i + 2]) == 0xA9)) {
      // The line and paragraph separators U+2028 and U+2029.
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string AnsiToUtf8(const char* text) { return CleanUtf8(text, kMaxConvertedText); }

std::string Utf8ToAnsi(const char* text, size_t maxLength) {
  size_t limit = kMaxConvertedText;
  if (maxLength != 0 && maxLength < limit) limit = maxLength;
  return CleanUtf8(text, limit);
}

void AnsiToUtf8(char* text, size_t bufferSize) { CopyInto(text, bufferSize, AnsiToUtf8(text)); }

void Utf8ToAnsi(char* text, size_t bufferSize, size_t maxLength) {
  CopyInto(text, bufferSize, Utf8ToAnsi(text, maxLength));
}

int HexPairValue(const char* twoCharacters) {
  if (twoCharacters == nullptr || twoCharacters[0] == '\0') return 0;
  return HexDigit(twoCharacters[0]) * 16 + HexDigit(twoCharacters[1]);
}

std::string UrlDecode(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '+') {
      out += ' ';
    } else if (*p == '%' && p[1] != '\0' && p[2] != '\0') {
      out += static_cast<char>(HexPairValue(p + 1));
      p += 2;
    } else {
      out += *p;
    }
  }
  // A "%00" ends the text, as it ends the zero-terminated result.
  size_t end = out.find('\0');
  if (end != std::string::npos) out.resize(end);
  return out;
}

char* UrlDecode(char* output, size_t outputSize, const char* text) {
  CopyInto(output, outputSize, UrlDecode(text));
  return output;
}

void LogEntryXml(const MessageLogEntry& entry, int row, CString& output, bool dateAsText) {
  std::string out = "   <log>\n";
  char line[256];
  std::snprintf(line, sizeof line, "     <row>%d</row>\n", row);
  out += line;
  if (dateAsText) {
    std::time_t when = static_cast<std::time_t>(entry.time);
    std::tm local{};
    localtime_r(&when, &local);
    std::snprintf(line, sizeof line, "     <date>%02d/%02d/%04d %02d:%02d</date>\n", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min);
  } else {
    std::snprintf(line, sizeof line, "     <date>%ld</date>\n", static_cast<long>(entry.time));
  }
  out += line;
  out += "     <user>" + XmlEscape(entry.user) + "</user>\n";
  // The address is dotted decimal; it is escaped all the same, so that a
  // forged one cannot break the document.
  out += "     <ip>" + XmlEscape(entry.address) + "</ip>\n";
  char letter = entry.type == 0 ? 'S' : entry.type == 1 ? 'W' : 'E';
  std::snprintf(line, sizeof line, "     <type>%c</type>\n", letter);
  out += line;
  out += "     <message>" + XmlEscape(entry.text) + "</message>\n";
  out += "   </log>\n";
  output = out.c_str();
}

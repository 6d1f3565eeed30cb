/*
 * Answers version queries from the VERSIONINFO statement of a resource script rather than from a
 * binary. The script belonging to a file is located, read whole and parsed into a fixed part and a
 * list of strings, which are packed into one flat record. A caller asks for the record's size, has
 * it copied into its own buffer, then looks up values inside that buffer. Nothing is cached
 * between calls, so the size query and the copy each read and parse the script again.
 */
#include "win32/version.h"

#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "win32/errors.h"
#include "win32/resources.h"

namespace {

constexpr DWORD kRecordMagic = 0x52455651;  // "QVER"
constexpr DWORD kFixedSignature = 0xFEEF04BD;

// The record handed out: magic, the fixed part, then "path\0value\0" pairs
// and a closing empty path.
std::vector<BYTE> BuildRecord(const VS_FIXEDFILEINFO& fixed, const std::string& strings) {
  std::vector<BYTE> out(sizeof(DWORD) + sizeof fixed);
  std::memcpy(out.data(), &kRecordMagic, sizeof(DWORD));
  std::memcpy(out.data() + sizeof(DWORD), &fixed, sizeof fixed);
  out.insert(out.end(), strings.begin(), strings.end());
  // This empty path ends the scan in VerQueryValue, which is given no length; without it the scan
  // would run past the record.
  out.push_back(0);
  return out;
}

// On failure *record is left as it was. Parsing goes into locals, so a half-read script never
// reaches the caller.
bool ReadRecord(LPCSTR file, std::vector<BYTE>* record) {
  if (!file || !*file) return false;
  std::string script = win32::ResourceScriptPathFor(file, win32::ResourceLanguage());
  std::ifstream in(script, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  VS_FIXEDFILEINFO fixed{};
  std::string strings;
  if (!win32::ParseVersionInfo(text.str(), &fixed, &strings)) return false;
  *record = BuildRecord(fixed, strings);
  return true;
}

// Four numbers "a, b, c, d" into the two words of a version.
bool ReadQuad(win32::RcTokenizer& t, DWORD* ms, DWORD* ls, std::string* error) {
  DWORD part[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    win32::RcToken tok;
    if (!t.Next(&tok, error) || tok.kind != win32::RcToken::kNumber) return false;
    // Each part keeps 16 bits, two to a word: 1, 2, 3, 4 gives ms 0x00010002 and ls 0x00030004.
    part[i] = static_cast<DWORD>(tok.number) & 0xFFFF;
    if (i < 3) {
      win32::RcToken comma;
      if (!t.Peek(&comma, error)) return false;
      // The comma is optional. Peeking leaves any other token in place for the next round, which
      // requires a number.
      if (comma.kind == win32::RcToken::kPunct && comma.text == ",") t.Next(&comma, error);
    }
  }
  *ms = part[0] << 16 | part[1];
  *ls = part[2] << 16 | part[3];
  return true;
}

}  // namespace

namespace win32 {

// Returns false without touching the outputs when there is no VERSIONINFO; on a later syntax error
// they may be partly filled. Only the first VERSIONINFO is read.
bool ParseVersionInfo(const std::string& script, VS_FIXEDFILEINFO* fixed, std::string* strings) {
  RcTokenizer t(script);
  std::string error;
  RcToken tok;
  // Find "<id> VERSIONINFO".
  bool found = false;
  while (t.Next(&tok, &error) && tok.kind != RcToken::kEnd) {
    if (tok.kind == RcToken::kWord && tok.Is("VERSIONINFO")) {
      found = true;
      break;
    }
    // Bodies of other resources are skipped whole, so a word VERSIONINFO inside one isn't taken
    // for the statement.
    if (tok.kind == RcToken::kWord && (tok.Is("BEGIN"))) {
      if (!t.SkipBlock(tok.line, &error)) return false;
    } else if (tok.kind == RcToken::kPunct && tok.text == "{") {
      if (!t.SkipBlock(tok.line, &error)) return false;
    }
  }
  if (!found) return false;
  *fixed = VS_FIXEDFILEINFO{};
  fixed->dwSignature = kFixedSignature;
  fixed->dwStrucVersion = 0x10000;
  strings->clear();
  // Header statements up to the block.
  for (;;) {
    if (!t.Next(&tok, &error) || tok.kind == RcToken::kEnd) return false;
    if ((tok.kind == RcToken::kWord && tok.Is("BEGIN")) || (tok.kind == RcToken::kPunct && tok.text == "{")) break;
    if (tok.kind != RcToken::kWord) return false;
    if (tok.Is("FILEVERSION")) {
      if (!ReadQuad(t, &fixed->dwFileVersionMS, &fixed->dwFileVersionLS, &error)) return false;
    } else if (tok.Is("PRODUCTVERSION")) {
      if (!ReadQuad(t, &fixed->dwProductVersionMS, &fixed->dwProductVersionLS, &error)) return false;
    } else {
      RcToken value;
      if (!t.Next(&value, &error) || value.kind != RcToken::kNumber) return false;
      DWORD v = static_cast<DWORD>(value.number);
      if (tok.Is("FILEFLAGSMASK")) fixed->dwFileFlagsMask = v;
      else if (tok.Is("FILEFLAGS")) fixed->dwFileFlags = v;
      else if (tok.Is("FILEOS")) fixed->dwFileOS = v;
      else if (tok.Is("FILETYPE")) fixed->dwFileType = v;
      else if (tok.Is("FILESUBTYPE")) fixed->dwFileSubtype = v;
      else return false;
    }
  }
  // The blocks: BLOCK "name" BEGIN ... END, VALUE "name", "text".
  std::vector<std::string> path;
  // The outer BEGIN is already consumed, hence 1. From here `path` holds one name per nested
  // block, always depth - 1 entries.
  int depth = 1;
  std::string pending;
  while (depth > 0) {
    if (!t.Next(&tok, &error) || tok.kind == RcToken::kEnd) return false;
    if ((tok.kind == RcToken::kWord && tok.Is("BEGIN")) || (tok.kind == RcToken::kPunct && tok.text == "{")) {
      path.push_back(pending);
      pending.clear();
      ++depth;
    } else if ((tok.kind == RcToken::kWord && tok.Is("END")) || (tok.kind == RcToken::kPunct && tok.text == "}")) {
      // The outermost END finds `path` empty, since that block was never pushed.
      if (!path.empty()) path.pop_back();
      --depth;
    } else if (tok.kind == RcToken::kWord && tok.Is("BLOCK")) {
      RcToken name;
      if (!t.Next(&name, &error) || name.kind != RcToken::kString) return false;
      pending = name.text;
    } else if (tok.kind == RcToken::kWord && tok.Is("VALUE")) {
      RcToken name, comma, value;
      if (!t.Next(&name, &error) || name.kind != RcToken::kString) return false;
      if (!t.Next(&comma, &error) || comma.kind != RcToken::kPunct || comma.text != ",") return false;
      if (!t.Next(&value, &error)) return false;
      // Further numbers (the translation list) are read and dropped.
      for (RcToken more; t.Peek(&more, &error) && more.kind == RcToken::kPunct && more.text == ",";) {
        // The first call takes the comma just peeked, the second the item after it.
        t.Next(&more, &error);
        t.Next(&more, &error);
      }
      // Only text directly inside a block of StringFileInfo is kept. In block "040904b0", VALUE
      // "CompanyName" is stored under \StringFileInfo\040904b0\CompanyName. Values elsewhere, such
      // as a translation list, are parsed but dropped.
      if (value.kind == RcToken::kString && path.size() == 2 && path[0] == "StringFileInfo") {
        std::string key = "\\StringFileInfo\\" + path[1] + "\\" + name.text;
        strings->append(key).push_back('\0');
        strings->append(value.text).push_back('\0');
      }
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace win32

DWORD GetFileVersionInfoSize(LPCSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  std::vector<BYTE> record;
  // A missing file name, an unreadable script and a syntax error all end in this one error code.
  if (!ReadRecord(file, &record)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(record.size());
}

// The unnamed parameter is ignored. A buffer larger than the record is fine; a smaller one fails
// with nothing written.
BOOL GetFileVersionInfo(LPCSTR file, DWORD, DWORD size, LPVOID data) {
  std::vector<BYTE> record;
  if (!data || !ReadRecord(file, &record)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  if (size < record.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, record.data(), record.size());
  return TRUE;
}

// Results point into the caller's block, so they last only as long as it does and must not be
// freed. When FALSE is returned, *buffer and *length are unchanged.
BOOL VerQueryValue(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer) return FALSE;
  const BYTE* b = static_cast<const BYTE*>(block);
  DWORD magic = 0;
  // Copied rather than read through a DWORD pointer because the block may have any alignment.
  std::memcpy(&magic, b, sizeof magic);
  if (magic != kRecordMagic) return FALSE;
  const BYTE* fixed = b + sizeof(DWORD);
  if (std::strcmp(subBlock, "\\") == 0 || std::strcmp(subBlock, "/") == 0) {
    *buffer = const_cast<BYTE*>(fixed);
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  const char* p = reinterpret_cast<const char*>(fixed + sizeof(VS_FIXEDFILEINFO));
  // Paths start with a backslash and so are never empty, while an empty value is harmless: it is
  // stepped over as a single zero byte. Comparison ignores case, and the first of duplicate paths
  // wins.
  while (*p) {
    const char* value = p + std::strlen(p) + 1;
    if (strcasecmp(p, subBlock) == 0) {
      *buffer = const_cast<char*>(value);
      // Counts the terminator: "1.0" gives 4.
      if (length) *length = static_cast<UINT>(std::strlen(value) + 1);
      return TRUE;
    }
    p = value + std::strlen(value) + 1;
  }
  return FALSE;
}

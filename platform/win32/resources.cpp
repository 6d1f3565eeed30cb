// String tables of resource scripts and the resource modules that hold them.
#include "win32/resources.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "win32/errors.h"
#include "win32/modules.h"
#include "win32/path_parts.h"
#include "win32/registry.h"

namespace win32 {

// ---- Tokenizer -------------------------------------------------------------------

bool RcToken::Is(const char* word) const {
  // The kind is checked first, so a quoted "BEGIN" inside a script's text does not pass for the
  // keyword. Letters are folded by hand, ASCII only, which keeps the result independent of the
  // locale.
  if (kind != kWord || text.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char a = text[i];
    char b = word[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// A text shorter than three bytes just compares unequal to the mark, so reading starts at 0.
RcTokenizer::RcTokenizer(std::string text) : text_(std::move(text)) {
  // A UTF-8 byte-order mark is not part of the script.
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
}

namespace {

// The result is false in every case, so a caller can report and leave in one statement. A null
// error only drops the message.
bool Fail(std::string* error, int line, const std::string& reason) {
  if (error != nullptr) *error = "line " + std::to_string(line) + ": " + reason;
  return false;
}

// These are plain ASCII ranges: a byte of a UTF-8 sequence is no word character, so outside a
// string Read returns it as a one-byte punctuation token.
bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The -1 for any other character is what ends the digit loops in Read.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends a code point as UTF-8 (escapes above 0x7F name code points, as in
// a wide-string script).
void AppendCodePoint(std::string* out, unsigned value) {
  // Three bytes are enough because no escape goes beyond 0xFFFF (four hexadecimal digits). For
  // example 0x20AC becomes E2 82 AC: the top bits are 2, the middle six 0x02 and the low six 0x2C.
  if (value < 0x80) {
    *out += static_cast<char>(value);
  } else if (value < 0x800) {
    *out += static_cast<char>(0xC0 | (value >> 6));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (value >> 12));
    *out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

// Works in two stages: the first loop steps over blanks, comments and # lines, then the first
// character left decides the kind of token. The end of the text is a token too (kEnd, result
// true), so callers must test for it; false is kept for malformed text.
bool RcTokenizer::Read(RcToken* token, std::string* error) {
  for (;;) {
    if (pos_ >= text_.size()) {
      token->kind = RcToken::kEnd;
      token->text.clear();
      token->line = line_;
      return true;
    }
    char c = text_[pos_];
    // Line breaks between tokens are counted here. The // and # branches stop in front of the line
    // break for that reason; stepping over it there would make later line numbers too low.
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
      // An unclosed comment is reported at the line where it opens, not at the end of the text.
      int start = line_;
      size_t end = text_.find("*/", pos_ + 2);
      if (end == std::string::npos) return Fail(error, start, "unterminated comment");
      // The jump to the closing mark bypasses the newline branch, so the line breaks inside the
      // comment are added here.
      line_ += static_cast<int>(
          std::count(text_.begin() + static_cast<long>(pos_), text_.begin() + static_cast<long>(end), '\n'));
      pos_ = end + 2;
    } else if (c == '#') {
      // Preprocessor lines are not interpreted; a script that needs them is
      // outside the supported syntax, but their presence does no harm.
      while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
  token->line = line_;
  token->text.clear();
  token->number = 0;
  char c = text_[pos_];
  // The L prefix has to be tested before the word branch, or L"abc" would come out as the word L
  // followed by a string.
  if (c == '"' || ((c == 'L' || c == 'l') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"')) {
    bool wide = c != '"';
    if (wide) ++pos_;
    ++pos_;
    token->kind = RcToken::kString;
    for (;;) {
      if (pos_ >= text_.size()) return Fail(error, token->line, "unterminated string");
      char ch = text_[pos_];
      if (ch == '\n') return Fail(error, line_, "line break inside a string");
      if (ch == '"') {
        // A doubled quote stands for one quote and does not end the string: "a""b" gives a"b.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          token->text += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return true;
      }
      if (ch != '\\') {
        token->text += ch;
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return Fail(error, line_, "unterminated string");
      char e = text_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case 'n': token->text += '\n'; break;
        case 't': token->text += '\t'; break;
        case 'r': token->text += '\r'; break;
        case 'a': token->text += '\a'; break;
        case 'b': token->text += '\b'; break;
        case 'f': token->text += '\f'; break;
        case 'v': token->text += '\v'; break;
        case '\\': token->text += '\\'; break;
        case '"': token->text += '"'; break;
        case '\'': token->text += '\''; break;
        case 'x':
        case 'X': {
          // The digit limit decides where the escape stops: \x41BC is "A" followed by "BC" in a
          // narrow string, but the single code point 0x41BC in a wide one.
          unsigned value = 0;
          int digits = 0;
          // Two digits in a narrow string, four in a wide one, as the
          // resource compiler reads them; the value is a code point.
          while (digits < (wide ? 4 : 2) && pos_ < text_.size() && HexValue(text_[pos_]) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexValue(text_[pos_]));
            ++pos_;
            ++digits;
          }
          if (digits == 0) return Fail(error, line_, "\\x without hexadecimal digits");
          AppendCodePoint(&token->text, value);
          break;
        }
        default:
          // Up to three octal digits, the first of them already in e: \101 is (1 * 8 + 0) * 8 + 1
          // = 65, the letter A.
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            int digits = 1;
            while (digits < 3 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7') {
              value = value * 8 + static_cast<unsigned>(text_[pos_] - '0');
              ++pos_;
              ++digits;
            }
            AppendCodePoint(&token->text, value);
          } else {
            // An unknown escape keeps both characters, as the resource
            // compiler does.
            token->text += '\\';
            token->text += e;
          }
      }
    }
  }
  if (IsDigit(c)) {
    token->kind = RcToken::kNumber;
    size_t start = pos_;
    unsigned long long value = 0;
    bool overflow = false;
    // Only the 0x prefix changes the base; a leading zero does not, so 010 is ten.
    if (c == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
      pos_ += 2;
      if (pos_ >= text_.size() || HexValue(text_[pos_]) < 0) return Fail(error, line_, "malformed number");
      while (pos_ < text_.size() && HexValue(text_[pos_]) >= 0) {
        // Tested before each multiplication and never reset, so a very long run of digits cannot
        // wrap around in 64 bits and pass as a small number. 4294967295 is the largest value
        // accepted; 4294967296 is caught by the check after the suffix.
        if (value > 0xFFFFFFFFull) overflow = true;
        value = value * 16 + static_cast<unsigned>(HexValue(text_[pos_++]));
      }
    } else {
      while (pos_ < text_.size() && IsDigit(text_[pos_])) {
        if (value > 0xFFFFFFFFull) overflow = true;
        value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
      }
    }
    while (pos_ < text_.size() &&
           (text_[pos_] == 'L' || text_[pos_] == 'l' || text_[pos_] == 'U' || text_[pos_] == 'u')) {
      ++pos_;
    }
    // Text such as 12abc or 0x1G is refused here instead of being split into a number and a word.
    if (pos_ < text_.size() && IsWordChar(text_[pos_])) return Fail(error, line_, "malformed number");
    if (overflow || value > 0xFFFFFFFFull) return Fail(error, line_, "number out of range");
    token->number = static_cast<long long>(value);
    token->text = text_.substr(start, pos_ - start);
    return true;
  }
  if (IsWordStart(c)) {
    token->kind = RcToken::kWord;
    size_t start = pos_;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
    token->text = text_.substr(start, pos_ - start);
    return true;
  }
  // Any other character stands alone, a minus sign included: -1 is read as punctuation and then
  // the number 1.
  token->kind = RcToken::kPunct;
  token->text = std::string(1, c);
  ++pos_;
  return true;
}

// A peeked token must be handed out first, because pos_ and line_ already stand behind it. All
// consumers, SkipBlock included, go through here and not through Read.
bool RcTokenizer::Next(RcToken* token, std::string* error) {
  if (peeked_) {
    *token = peek_;
    peeked_ = false;
    return true;
  }
  return Read(token, error);
}

bool RcTokenizer::Peek(RcToken* token, std::string* error) {
  if (!peeked_) {
    // After a failed read peeked_ stays false, so Next does not hand out a half-filled peek_.
    if (!Read(&peek_, error)) return false;
    peeked_ = true;
  }
  *token = peek_;
  return true;
}

namespace {
// BEGIN and { count as the same token, as do END and }, so a block may open with one style and
// close with the other.
bool IsOpen(const RcToken& t) { return t.Is("BEGIN") || (t.kind == RcToken::kPunct && t.text == "{"); }
bool IsClose(const RcToken& t) { return t.Is("END") || (t.kind == RcToken::kPunct && t.text == "}"); }
}  // namespace

bool RcTokenizer::SkipBlock(int openLine, std::string* error) {
  // Starts at 1 for the opening token the caller has consumed. A nested BEGIN raises it to 2, its
  // END brings it back to 1 and the outer END to 0. Braces inside quoted text do not count, since
  // a string arrives as one token.
  int depth = 1;
  RcToken token;
  while (depth > 0) {
    if (!Next(&token, error)) return false;
    if (token.kind == RcToken::kEnd) return Fail(error, openLine, "block without END");
    if (IsOpen(token)) ++depth;
    if (IsClose(token)) --depth;
  }
  return true;
}

// ---- STRINGTABLE --------------------------------------------------------------------

namespace {

// Resource types whose statement always carries a BEGIN/END block.
bool IsBlockType(const RcToken& t) {
  static const char* const kTypes[] = {"DIALOG",      "DIALOGEX", "MENU",        "MENUEX",  "ACCELERATORS",
                                       "VERSIONINFO", "RCDATA",   "TEXTINCLUDE", "DLGINIT", "TOOLBAR"};
  for (const char* type : kTypes) {
    if (t.Is(type)) return true;
  }
  return false;
}

bool ParseStringTable(RcTokenizer* tokens, std::map<UINT, std::string>* strings, int line, std::string* error) {
  RcToken token;
  // Options (LANGUAGE, CHARACTERISTICS, VERSION, memory flags) up to BEGIN.
  for (;;) {
    if (!tokens->Next(&token, error)) return false;
    if (token.kind == RcToken::kEnd) return Fail(error, line, "STRINGTABLE without BEGIN");
    if (IsOpen(token)) break;
    // Words, numbers and commas of the options are passed over unread; a string at this point
    // means that the entries began without a BEGIN.
    if (token.kind == RcToken::kString) return Fail(error, token.line, "text before BEGIN of STRINGTABLE");
  }
  for (;;) {
    if (!tokens->Next(&token, error)) return false;
    if (IsClose(token)) return true;
    if (token.kind == RcToken::kEnd) return Fail(error, line, "STRINGTABLE without END");
    if (token.kind != RcToken::kNumber) {
      return Fail(error, token.line, "string id must be a number, not \"" + token.text + "\"");
    }
    // The cast loses nothing: the tokenizer refuses numbers that do not fit in 32 bits.
    UINT id = static_cast<UINT>(token.number);
    if (id > 0xFFFF) return Fail(error, token.line, "string id above 65535");
    if (!tokens->Next(&token, error)) return false;
    // The comma is optional: 101, "Open" and 101 "Open" give the same entry.
    if (token.kind == RcToken::kPunct && token.text == ",") {
      if (!tokens->Next(&token, error)) return false;
    }
    if (token.kind != RcToken::kString) return Fail(error, token.line, "string id without text");
    std::string text = token.text;
    // Adjacent strings of one entry are joined.
    RcToken next;
    while (tokens->Peek(&next, error) && next.kind == RcToken::kString) {
      tokens->Next(&next, error);
      text += next.text;
    }
    // The loop above ends both when another kind of token follows and when Peek fails; only the
    // error text tells the two apart. This relies on error being empty on entry, which
    // ParseStringTables ensures by clearing it.
    if (error != nullptr && !error->empty()) return false;
    (*strings)[id] = text;
  }
}

}  // namespace

// Entries of all tables are gathered in a local map and swapped in at the end. On failure the
// caller's map is left as it was; on success its old contents are replaced, not merged.
bool ParseStringTables(const std::string& text, std::map<UINT, std::string>* strings, std::string* error) {
  std::string localError;
  std::string* err = error != nullptr ? error : &localError;
  err->clear();
  std::map<UINT, std::string> found;
  RcTokenizer tokens(text);
  RcToken token;
  for (;;) {
    if (!tokens.Next(&token, err)) return false;
    if (token.kind == RcToken::kEnd) break;
    if (token.Is("STRINGTABLE")) {
      if (!ParseStringTable(&tokens, &found, token.line, err)) return false;
      continue;
    }
    if (token.Is("LANGUAGE")) {
      // LANGUAGE primary, sub
      RcToken part;
      // Three tokens are consumed: the primary number, the comma and the sub number.
      for (int i = 0; i < 3; ++i) {
        if (!tokens.Next(&part, err)) return false;
      }
      continue;
    }
    if (token.Is("VERSION") || token.Is("CHARACTERISTICS")) {
      RcToken value;
      if (!tokens.Next(&value, err)) return false;
      continue;
    }
    // A resource may be identified by a number or by a name.
    if (token.kind != RcToken::kNumber && token.kind != RcToken::kWord) {
      return Fail(err, token.line, "unexpected \"" + token.text + "\"");
    }
    // "<id> <TYPE> ...": a block type runs to the end of its BEGIN/END
    // block; other types (BITMAP, ICON, CURSOR, FONT, HTML...) end with
    // their file name.
    int line = token.line;
    RcToken type;
    if (!tokens.Next(&type, err)) return false;
    if (type.kind != RcToken::kWord) return Fail(err, type.line, "resource type expected");
    bool block = IsBlockType(type);
    for (;;) {
      RcToken part;
      if (!tokens.Next(&part, err)) return false;
      if (part.kind == RcToken::kEnd) return Fail(err, line, "incomplete " + type.text + " statement");
      // Checked for every type, so a type missing from the IsBlockType list is still skipped whole
      // when it has a block.
      if (IsOpen(part)) {
        if (!tokens.SkipBlock(part.line, err)) return false;
        break;
      }
      // 1 ICON "app.ico" is complete at its string. In a DIALOG header, a string such as the one
      // after CAPTION comes before BEGIN and must not end the statement.
      if (!block && part.kind == RcToken::kString) break;
    }
  }
  strings->swap(found);
  return true;
}

// ---- Resource modules ---------------------------------------------------------------------

namespace {

// Filled before it is entered in Modules() or ScriptCache() and not changed afterwards.
struct ResourceModuleData {
  std::string path;
  std::map<UINT, std::string> strings;
};

// Guards both containers below and the lifetime of the modules in Modules(). It is not recursive,
// so a function holding it must not call another one that takes it.
std::mutex g_modulesLock;
// A module handle is the address of an entry in this set. Handles are looked up here before they
// are dereferenced, so an unknown one is only compared. The set is never destroyed, which keeps it
// usable while the program exits.
std::set<ResourceModuleData*>& Modules() {
  static auto* modules = new std::set<ResourceModuleData*>;
  return *modules;
}
// Scripts found by name for code modules, keyed by script path; null when
// the script is missing or malformed.
std::map<std::string, std::shared_ptr<ResourceModuleData>>& ScriptCache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<ResourceModuleData>>;
  return *cache;
}
std::atomic<LCID> g_language{1033};

// A resource script is a text of some kilobytes; anything past this is no
// script of ours.
constexpr size_t kScriptSizeLimit = 64u << 20;

// The whole script file, read with plain reads: every program reads its
// language module while its libraries load, where a file stream would first
// build its locale.
bool ReadScript(const std::string& path, std::string* text) {
  return ReadWholeFile(path, text, kScriptSizeLimit) == ERROR_SUCCESS;
}

std::shared_ptr<ResourceModuleData> ScriptOf(HMODULE module) {
  std::string path = ResourceScriptPath(module, g_language.load());
  if (path.empty()) return nullptr;
  // Held across the read and the parse as well, so threads that ask for the same script at the
  // same time cause one read; the others wait and find the entry.
  std::lock_guard<std::mutex> guard(g_modulesLock);
  auto found = ScriptCache().find(path);
  if (found != ScriptCache().end()) return found->second;
  std::shared_ptr<ResourceModuleData> data;
  std::string text;
  if (ReadScript(path, &text)) {
    data = std::make_shared<ResourceModuleData>();
    data->path = path;
    std::string error;
    if (!ParseStringTables(text, &data->strings, &error)) data.reset();
  }
  // A null result is stored too: a missing or malformed script is tried once per path, and a file
  // put there later is not noticed by this process. The path contains the LCID, so another
  // language gets an entry of its own.
  ScriptCache()[path] = data;
  return data;
}

}  // namespace

HINSTANCE LoadResourceModule(const char* path, std::string* error) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file = path;
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  std::string text;
  if (!ReadScript(file, &text)) {
    if (error != nullptr) *error = "cannot read " + file;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Reading and parsing happen before the lock is taken, so a slow file does not hold up other
  // lookups. Each call makes a separate module, even for a path loaded before, and each needs its
  // own FreeResourceModule.
  auto data = std::make_unique<ResourceModuleData>();
  data->path = file;
  std::string reason;
  if (!ParseStringTables(text, &data->strings, &reason)) {
    if (error != nullptr) *error = file + ": " + reason;
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_modulesLock);
  // From here on the set's entry stands for ownership; FreeResourceModule deletes the object.
  ResourceModuleData* raw = data.release();
  Modules().insert(raw);
  return reinterpret_cast<HINSTANCE>(raw);
}

bool FreeResourceModule(HINSTANCE module) {
  auto* data = reinterpret_cast<ResourceModuleData*>(module);
  std::lock_guard<std::mutex> guard(g_modulesLock);
  // Removing the entry under the lock decides who may delete: of two calls with the same handle,
  // the second finds nothing and fails. Null is never in the set and fails the same way.
  if (Modules().erase(data) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  delete data;
  return true;
}

bool IsResourceModule(HINSTANCE module) {
  if (module == nullptr) return false;
  std::lock_guard<std::mutex> guard(g_modulesLock);
  return Modules().count(reinterpret_cast<ResourceModuleData*>(module)) != 0;
}

std::string ResourceModulePath(HINSTANCE module) {
  std::lock_guard<std::mutex> guard(g_modulesLock);
  auto* data = reinterpret_cast<ResourceModuleData*>(module);
  // The path is read only after the handle has been found in the set, and copied while the lock
  // still keeps the module from being freed.
  return Modules().count(data) != 0 ? data->path : std::string();
}

bool LoadResourceString(HINSTANCE instance, UINT id, std::string* text) {
  {
    // The inner block releases the lock before ScriptOf takes it again; holding it longer would
    // deadlock. The text is copied inside, since the module may be freed as soon as the lock is
    // gone.
    std::lock_guard<std::mutex> guard(g_modulesLock);
    auto* data = reinterpret_cast<ResourceModuleData*>(instance);
    if (instance != nullptr && Modules().count(data) != 0) {
      auto found = data->strings.find(id);
      // A loaded module without the id is a final answer; there is no fall back to a script found
      // by name.
      if (found == data->strings.end()) return false;
      if (text != nullptr) *text = found->second;
      return true;
    }
  }
  // Reached for null and for any handle that is not a loaded resource module. The shared pointer
  // keeps the script alive, so it can be searched without the lock.
  std::shared_ptr<ResourceModuleData> script = ScriptOf(instance);
  if (script == nullptr) return false;
  auto found = script->strings.find(id);
  if (found == script->strings.end()) return false;
  if (text != nullptr) *text = found->second;
  return true;
}

std::string ResourceScriptPathFor(const std::string& modulePath, LCID lcid) {
  std::string path = modulePath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::string folder = PathFolder(path);
  std::string name = PathName(path);
  size_t dot = name.find('.');  // "libqel.so.1" -> "libqel"
  // Cuts at the first dot, so a name with several loses everything after it; a name that starts
  // with a dot is kept whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  // The length test keeps a module named just "lib" from ending up with no name. For libqel.so.1
  // and 1033, "libqel" becomes "qel" and the file is qel1033.rc.
  if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  return folder + name + std::to_string(lcid) + ".rc";
}

std::string ResourceScriptPath(HMODULE module, LCID lcid) {
  char path[4096];
  DWORD length = GetModuleFileName(module, path, sizeof(path));
  // A length that fills the buffer is treated as a cut-off path and gives no script, instead of a
  // name built from part of the path.
  if (length == 0 || length >= sizeof(path)) return std::string();
  return ResourceScriptPathFor(path, lcid);
}

// Takes effect at the next lookup by name; strings of modules from LoadResourceModule do not
// depend on it.
void SetResourceLanguage(LCID lcid) { g_language.store(lcid); }
LCID ResourceLanguage() { return g_language.load(); }

}  // namespace win32

int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (buffer == nullptr || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  if (!win32::LoadResourceString(instance, id, &text)) {
    // The check above guarantees room for this terminator. An entry with empty text also returns
    // 0, but without setting this error.
    buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One byte is reserved for the terminator, so a bufferMax of 1 yields an empty string.
  size_t count = std::min(text.size(), static_cast<size_t>(bufferMax - 1));
  // Never end inside a UTF-8 sequence.
  if (count < text.size()) {
    while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  }
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

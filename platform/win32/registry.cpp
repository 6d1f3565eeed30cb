// Registry keys and values kept in one text file per hive.
//
// Hive file format (UTF-8 text, one item a line, LF line ends):
//
//   QEL-REGISTRY 1                       first line
//   # comment                            ignored, as are blank lines
//   [Software\Tamix\Spinvault\Settings]  a key: its path from the hive root;
//                                        "%XX" stands for a control byte, "%"
//                                        or a "\" inside a name
//   "CacheMB"=dword:00000080             a value of the key above
//   @=sz:"text"                          @ is the unnamed (default) value
//
// Value forms: sz:"..." and expand_sz:"..." (the data is the text plus one
// terminating NUL), multi_sz:"a","b" (each text plus NUL, then a final NUL),
// dword:8 hex digits, qword:16 hex digits (both little-endian data),
// binary:hex bytes, and hex(<type>):hex bytes for any data that fits none of
// the named forms (a string without terminator, a DWORD of another size, other
// types). Quoted texts escape backslash, quote, \n, \r, \t and other control
// bytes as \xHH; bytes from 0x80 up are written as they are.
#include "win32/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "win32/path_parts.h"
#include "win32/registry_batch.h"
#include "win32/timeapi.h"

namespace win32 {

struct RegistryBatchState;

namespace {

// Serialize writes this as the first line. Parse skips it there and also accepts a file without
// it; on a later line the same text counts as unreadable.
constexpr const char* kHiveHeader = "QEL-REGISTRY 1";
// 256 MiB (256 * 1048576 = 268435456 bytes), the largest hive file whose contents are read.
constexpr size_t kHiveSizeLimit = 256u << 20;
// Counted in bytes of the decoded name: "%5C" in a hive file counts as one.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
// Keys nest at most this deep below a hive's root, as on Windows. A hive
// file with a deeper key is refused as a whole (ERROR_BADDB) and left as it
// is; a new key deeper than this is refused.
constexpr size_t kMaxKeyDepth = 512;

// Folds a to z alone, whatever the C locale, and leaves the bytes of UTF-8 letters as they are:
// names that differ in the case of a non-ASCII letter are two names.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The order of Node::children, which Child and AddChild must both use. Bytes compare as unsigned
// values after folding to upper case, so bytes from 0x80 up come after ASCII and "_" (0x5F) after
// "Z" (0x5A). Where one name is the start of the other, the shorter comes first.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(UpperAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

// ---- Tree -------------------------------------------------------------------

struct Value {
  // Empty for the key's unnamed value.
  std::string name;
  DWORD type = REG_NONE;
  // The raw bytes. A text's terminating NUL is part of them, and RegSetValueEx adds none that the
  // caller left out.
  std::string data;
};

// One key with its values and subkeys. A parent owns its children, so a Node pointer is good only
// until its key is removed or Refresh puts a new tree in place; it must not be kept after the
// hive's mutex is released.
struct Node {
  std::string name;
  std::vector<Value> values;                    // in the order first set
  std::vector<std::unique_ptr<Node>> children;  // in case-insensitive name order

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Frees the subtree without recursing, so that a deep tree cannot exhaust
  // the stack.
  ~Node() {
    std::vector<std::unique_ptr<Node>> pending = std::move(children);
    while (!pending.empty()) {
      std::unique_ptr<Node> node = std::move(pending.back());
      pending.pop_back();
      // The children move to the work list before their parent is freed, so each node dies without
      // children and its own destructor has nothing left to do.
      for (auto& child : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }

  // Binary search: the first child not less than the name is either the match or proof that there
  // is none.
  Node* Child(std::string_view childName) const {
    auto it = std::lower_bound(children.begin(), children.end(), childName,
                               [](const std::unique_ptr<Node>& n, std::string_view k) {
                                 return CompareNoCase(n->name, k) < 0;
                               });
    if (it != children.end() && EqualNoCase((*it)->name, childName)) return it->get();
    return nullptr;
  }

  // Returns the existing key when the name differs only in ASCII case, so the first spelling
  // stays. Inserting at the lower bound keeps the children sorted, which Child depends on.
  Node* AddChild(std::string_view childName) {
    if (Node* found = Child(childName)) return found;
    auto it = std::lower_bound(children.begin(), children.end(), childName,
                               [](const std::unique_ptr<Node>& n, std::string_view k) {
                                 return CompareNoCase(n->name, k) < 0;
                               });
    auto node = std::make_unique<Node>();
    node->name = std::string(childName);
    return children.insert(it, std::move(node))->get();
  }

  // Erasing the pointer frees the whole subtree, so pointers into it are dead afterwards.
  bool RemoveChild(std::string_view childName) {
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (EqualNoCase((*it)->name, childName)) {
        children.erase(it);
        return true;
      }
    }
    return false;
  }

  // Values are not sorted, hence the linear search. The pointer is good until a value is added to
  // or erased from the same key.
  Value* FindValue(std::string_view valueName) {
    for (Value& v : values)
      if (EqualNoCase(v.name, valueName)) return &v;
    return nullptr;
  }
};

// An empty path names the root itself. The result is null as soon as one name on the way is
// missing.
Node* FindPath(Node* root, const std::vector<std::string>& path) {
  Node* node = root;
  for (const std::string& part : path) {
    node = node->Child(part);
    if (!node) return nullptr;
  }
  return node;
}

// Creates what is missing on the way and leaves present keys as they are. The depth is not checked
// here; Parse and RegCreateKeyEx compare it with kMaxKeyDepth beforehand.
Node* CreatePath(Node* root, const std::vector<std::string>& path) {
  Node* node = root;
  for (const std::string& part : path) node = node->AddChild(part);
  return node;
}

// ---- Text form --------------------------------------------------------------

const char kHex[] = "0123456789abcdef";

// Takes both cases, though kHex writes lower case, so upper-case digits in an edited file read as
// well.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parse splits the file at LF before it looks at quotes, so a line break inside the text must go
// out as an escape. The byte 0x07, for example, becomes \x07, which ParseQuoted turns back.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Reads a quoted text at text[pos]; pos ends after the closing quote.
bool ParseQuoted(std::string_view text, size_t& pos, std::string* out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  out->clear();
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash at the very end escapes nothing and leaves the text unclosed.
    if (pos >= text.size()) return false;
    char e = text[pos++];
    switch (e) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'x': {
        if (pos + 2 > text.size()) return false;
        int hi = HexDigit(text[pos]), lo = HexDigit(text[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        pos += 2;
        break;
      }
      // An unknown escape fails the whole text instead of being kept with a changed meaning.
      default: return false;
    }
  }
  // The text ended without a closing quote; *out holds a partial text that must not be used.
  return false;
}

void AppendHexBytes(std::string& out, std::string_view data) {
  for (char ch : data) {
    unsigned char c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

// Two digits make a byte, high half first: "0a10" gives 0x0A 0x10. An odd count fails; an empty
// text succeeds with empty data, which a value may have.
bool ParseHexBytes(std::string_view text, std::string* out) {
  if (text.size() % 2) return false;
  out->clear();
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// One key name of a path: control bytes, "%" and "\" (the separator) as
// "%XX", so that every name reads back byte for byte.
void AppendKeyName(std::string& out, std::string_view name) {
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The name "50%" becomes "50%25". If "%" were written as it is, reading back could take it for
    // the start of an escape.
    if (c < 0x20 || c == 0x7F || c == '%' || c == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// A "\" in the text separates names, while "%5C" puts one into a name: "a%5Cb\c" gives the two
// names "a\b" and "c". An empty text gives no names and stands for the hive root (the line "[]").
bool ParseKeyPath(std::string_view text, std::vector<std::string>* parts) {
  parts->clear();
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow: for the text "%4", i is 0 and 0 + 2 >= 2, so it fails.
      if (i + 2 >= text.size()) return false;
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      // "%00" would put a NUL into the name: the calls hand names out as
      // zero-terminated texts, so such a key would be listed under a name
      // that opens another key (an empty one, its parent).
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
      current += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '\\') {
      // An empty name, from a leading or doubled separator, is refused.
      if (current.empty()) return false;
      parts->push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before the next name.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts->push_back(std::move(current));
  else if (!text.empty()) return false;  // trailing separator
  for (const std::string& p : *parts)
    if (p.size() > kMaxKeyNameLength) return false;
  return true;
}

// The value's data in the text form ("dword:00000001").
void AppendValueData(std::string& out, const Value& v) {
  const std::string& d = v.data;
  // True for exactly one NUL, at the very end; the sz forms cannot express anything else. Data
  // such as "a\0b\0" or an unterminated "a" falls through to the hex form and so reads back
  // unchanged.
  auto isText = [&](std::string_view s) { return !s.empty() && s.back() == '\0' && s.find('\0') == s.size() - 1; };
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && isText(d)) {
    out += v.type == REG_SZ ? "sz:" : "expand_sz:";
    // The terminator is left out here and put back by ParseValueData.
    AppendQuoted(out, std::string_view(d).substr(0, d.size() - 1));
    return;
  }
  if (v.type == REG_MULTI_SZ && !d.empty() && d.back() == '\0') {
    // Well formed: non-empty texts, each terminated, then one more NUL.
    bool ok = true;
    std::vector<std::string_view> items;
    size_t pos = 0;
    std::string_view all(d);
    // A lone NUL is the empty list, written without items; reading it gives the one NUL again.
    if (d.size() == 1) {
      out += "multi_sz:";
      return;
    }
    // Stops before the final NUL. For "a\0b\0\0" (5 bytes) pos becomes 2 and then 4, which equals
    // size - 1, so the list is well formed. For "a\0" pos jumps to 2, past size - 1 = 1, and the
    // data goes out as hex.
    while (pos < all.size() - 1) {
      size_t end = all.find('\0', pos);
      // An empty item cannot be told from the end of the list, so such data goes out as hex too.
      if (end == std::string_view::npos || end == pos) {
        ok = false;
        break;
      }
      items.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    if (ok && pos == all.size() - 1) {
      out += "multi_sz:";
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        AppendQuoted(out, items[i]);
      }
      return;
    }
  }
  if (v.type == REG_DWORD && d.size() == 4) {
    char buf[16];
    // Put together byte by byte, so the result does not depend on the machine's byte order: 80 00
    // 00 00 gives 0x80 and is written as 00000080.
    uint32_t x = static_cast<uint8_t>(d[0]) | static_cast<uint32_t>(static_cast<uint8_t>(d[1])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(d[2])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(d[3])) << 24;
    snprintf(buf, sizeof buf, "%08x", x);
    out += "dword:";
    out += buf;
    return;
  }
  if (v.type == REG_QWORD && d.size() == 8) {
    uint64_t x = 0;
    // Starts at the highest byte, d[7], so that d[0] ends up lowest.
    for (int i = 7; i >= 0; --i) x = (x << 8) | static_cast<uint8_t>(d[i]);
    char buf[24];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(x));
    out += "qword:";
    out += buf;
    return;
  }
  if (v.type == REG_BINARY) {
    out += "binary:";
  } else {
    // The type goes into the tag in decimal, so that odd combinations survive: a REG_DWORD with
    // the two bytes 01 00 becomes hex(4):0100.
    out += "hex(" + std::to_string(v.type) + "):";
  }
  AppendHexBytes(out, d);
}

// The inverse of AppendValueData. On failure v may already have a new type or partial data, so it
// must be thrown away.
bool ParseValueData(std::string_view text, Value* v) {
  // The first colon ends the tag; colons inside a quoted text come later and stay in rest.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view tag = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  auto parseText = [&](DWORD type) {
    size_t pos = 0;
    std::string s;
    // Anything after the closing quote makes the line unreadable.
    if (!ParseQuoted(rest, pos, &s) || pos != rest.size()) return false;
    // An edited file may contain \x00 as an escape, but sz data has its only NUL at the end; other
    // data has the hex form.
    if (s.find('\0') != std::string::npos) return false;
    v->type = type;
    v->data = s;
    v->data += '\0';
    return true;
  };
  auto parseNumber = [&](DWORD type, size_t digits) {
    // The exact digit count keeps dword at 4 bytes and qword at 8.
    if (rest.size() != digits) return false;
    uint64_t x = 0;
    for (char c : rest) {
      int h = HexDigit(c);
      if (h < 0) return false;
      x = (x << 4) | static_cast<uint64_t>(h);
    }
    v->type = type;
    v->data.clear();
    // Lowest byte first: the digits 00000080 give 80 00 00 00.
    for (size_t i = 0; i < digits / 2; ++i) v->data += static_cast<char>((x >> (8 * i)) & 0xFF);
    return true;
  };
  if (tag == "sz") return parseText(REG_SZ);
  if (tag == "expand_sz") return parseText(REG_EXPAND_SZ);
  if (tag == "dword") return parseNumber(REG_DWORD, 8);
  if (tag == "qword") return parseNumber(REG_QWORD, 16);
  if (tag == "multi_sz") {
    std::string data;
    size_t pos = 0;
    while (pos < rest.size()) {
      std::string item;
      if (!ParseQuoted(rest, pos, &item) || item.empty() || item.find('\0') != std::string::npos) return false;
      data += item;
      data += '\0';
      if (pos < rest.size()) {
        if (rest[pos] != ',') return false;
        ++pos;
        // A comma must be followed by another item.
        if (pos == rest.size()) return false;
      }
    }
    data += '\0';
    v->type = REG_MULTI_SZ;
    v->data = std::move(data);
    return true;
  }
  if (tag == "binary") {
    v->type = REG_BINARY;
    return ParseHexBytes(rest, &v->data);
  }
  if (tag.size() > 5 && tag.substr(0, 4) == "hex(" && tag.back() == ')') {
    // The tag "hex(7)" has 6 characters, so substr(4, 1) leaves "7".
    std::string_view num = tag.substr(4, tag.size() - 5);
    // Ten digits are enough for 4294967295, the largest DWORD, and cannot overflow the 64-bit sum
    // before the range check.
    if (num.empty() || num.size() > 10) return false;
    uint64_t type = 0;
    for (char c : num) {
      if (c < '0' || c > '9') return false;
      type = type * 10 + static_cast<uint64_t>(c - '0');
    }
    if (type > 0xFFFFFFFFu) return false;
    v->type = static_cast<DWORD>(type);
    return ParseHexBytes(rest, &v->data);
  }
  return false;
}

// A key without values still gets its header line, or it would be gone after the next read. The
// root exists in any case, so its "[]" is written only when it has values.
void AppendKey(std::string& out, const Node& node, std::string_view path, bool isRoot) {
  if (isRoot && node.values.empty()) return;
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& v : node.values) {
    if (v.name.empty()) {
      out += '@';
    } else {
      AppendQuoted(out, v.name);
    }
    out += '=';
    AppendValueData(out, v);
    out += '\n';
  }
}

// The hive's text: every key in depth-first order, parents before their
// children. The walk keeps its own stack and one path text that grows and
// shrinks by one name per level, so the time is that of the output.
std::string Serialize(const Node& root) {
  std::string out = kHiveHeader;
  out += '\n';
  struct Level {
    const Node* node;
    size_t next;        // the child to visit next
    size_t pathLength;  // the path text's length at this key
  };
  std::string path;
  std::vector<Level> stack;
  AppendKey(out, root, path, true);
  stack.push_back(Level{&root, 0, 0});
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const Node& child = *top.node->children[top.next++];
    // Cuts off what the previous sibling's subtree added. With "Software" (8 characters) on top
    // and "Software\Tamix" just finished, the text goes back to 8 characters before the next name
    // is added.
    path.resize(top.pathLength);
    // The stack has one entry exactly while the root is on top, and the root's children get no
    // leading separator.
    if (stack.size() > 1) path += '\\';
    AppendKeyName(path, child.name);
    AppendKey(out, child, path, false);
    // The push can move the stack's storage, so top must not be used after it; child refers into
    // the tree and stays good.
    stack.push_back(Level{&child, 0, path.size()});
  }
  return out;
}

// Line numbers start at 1, so 0 in tooDeepLine means that no key was too deep.
struct ParseResult {
  std::unique_ptr<Node> root;
  size_t badLines = 0;
  size_t firstBadLine = 0;
  size_t tooDeepLine = 0;  // the first key deeper than kMaxKeyDepth; the hive is refused
};

// An unreadable line is counted and skipped, and the lines after it are still read. A key that is
// too deep ends the reading at once; the tree is then partial and the caller must drop it.
ParseResult Parse(std::string_view text) {
  ParseResult r;
  r.root = std::make_unique<Node>();
  Node* current = nullptr;  // no key header seen yet
  size_t lineNo = 0;
  size_t pos = 0;
  auto bad = [&] {
    if (!r.badLines++) r.firstBadLine = lineNo;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    bool complete = end != std::string_view::npos;
    if (!complete) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = complete ? end + 1 : end;
    ++lineNo;
    // Files saved with CRLF line ends read as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (lineNo == 1 && line == kHiveHeader) continue;
    if (!complete) {
      // A last line without its line end is a cut-off write of another tool.
      bad();
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') {
        bad();
        // Otherwise the values below the unreadable header would be added to the key before it.
        // Now they count as unreadable too.
        current = nullptr;
        continue;
      }
      std::vector<std::string> parts;
      if (!ParseKeyPath(line.substr(1, line.size() - 2), &parts)) {
        bad();
        current = nullptr;
        continue;
      }
      if (parts.size() > kMaxKeyDepth) {
        r.tooDeepLine = lineNo;
        return r;
      }
      // A header that repeats a key continues it, since CreatePath finds the existing one.
      current = CreatePath(r.root.get(), parts);
      continue;
    }
    if (!current) {
      bad();
      continue;
    }
    Value v;
    size_t p = 0;
    // For "@" the name stays empty, which is the unnamed value. A quoted empty name is refused, so
    // there is one way to write it.
    if (line[0] == '@') {
      p = 1;
    } else if (!ParseQuoted(line, p, &v.name) || v.name.empty() || v.name.size() > kMaxValueNameLength) {
      bad();
      continue;
    }
    if (p >= line.size() || line[p] != '=' || !ParseValueData(line.substr(p + 1), &v)) {
      bad();
      continue;
    }
    // A name that comes twice in a key keeps its first place and spelling but takes the data of
    // the last line.
    if (Value* existing = current->FindValue(v.name)) {
      existing->type = v.type;
      existing->data = std::move(v.data);
    } else {
      current->values.push_back(std::move(v));
    }
  }
  return r;
}

// ---- Hive files -------------------------------------------------------------

std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  return "/tmp";
}

// A value that is not an absolute path is ignored, as its meaning would change with the current
// folder.
std::string EnvDir(const char* name, const char* fallbackUnderHome) {
  const char* v = getenv(name);
  if (v && *v == '/') return v;
  return HomeDir() + fallbackUnderHome;
}

// Creates missing parents first through the recursion: for "/a/b/c" with only "/a" present, the
// call for "/a/b" runs mkdir before the outer one does. The mode applies to new folders; existing
// ones are left as they are.
DWORD MakeDirs(const std::string& dir) {
  if (dir.empty()) return ERROR_SUCCESS;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  const std::string parent = PathParent(dir, Separators::kSlash);
  if (parent != "." && parent != "/") {
    DWORD rc = MakeDirs(parent);
    if (rc != ERROR_SUCCESS) return rc;
  }
  // EEXIST means that the folder was made by someone else since the stat above, which is as good.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
  return ERROR_SUCCESS;
}

// The system folder of the machine hive, when it exists and this process may
// write there (the installation creates it); empty otherwise.
const std::string& SystemMachineDir() {
  // Found out once per process, so a folder that appears or becomes writable later is not noticed
  // until the next start.
  static const std::string dir = [] {
    const std::string system = "/var/lib/qel/registry";
    struct stat st;
    // A write creates the lock file and a temporary file in the folder, so the folder itself must
    // be writable and searchable, not just the hive file.
    if (stat(system.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(system.c_str(), W_OK | X_OK) == 0)
      return system;
    return std::string();
  }();
  return dir;
}

// Commit puts a new file in place with each write, so the inode changes even when size and time do
// not. Size and time catch tools that edit the file in place.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// One hive file with the tree last read from it. A read calls Refresh and looks at the tree; a
// write calls Refresh, changes the tree and calls Commit. The mutex keeps the threads of this
// process apart, HiveLock the processes.
class Hive {
 public:
  explicit Hive(std::string file) : file_(std::move(file)), root_(std::make_unique<Node>()) {}

  std::mutex mu;
  // The batch that holds the hive's file lock and keeps its changes back
  // (see RegistryBatch), and whether the tree holds changes the file does
  // not. Guarded by mu.
  RegistryBatchState* heldBy = nullptr;
  bool pending = false;

  const std::string& file() const { return file_; }
  Node* root() { return root_.get(); }

  // Brings the tree up to the file's current version. Caller holds mu.
  // Returns ERROR_SUCCESS when the tree shows the file (a missing file is an
  // empty hive), else the failure; the tree then keeps what was read before.
  DWORD Refresh() {
    struct stat st;
    if (stat(file_.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        SetMissing();
        return ERROR_SUCCESS;
      }
      return Win32ErrorFromErrno(errno);
    }
    // An unchanged file costs no more than the stat. This also keeps a batch's held-back changes
    // in the tree: its file lock makes other writers wait, so the version stays the same.
    if (loaded_ && fd_ >= 0 && SameVersion(st, seen_)) return ERROR_SUCCESS;
    // A refused version is not read again, and its message is not printed again, until the file
    // changes.
    if (refused_ && SameVersion(st, refusedVersion_)) return ERROR_BADDB;
    int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) {
        SetMissing();
        return ERROR_SUCCESS;
      }
      return Win32ErrorFromErrno(errno);
    }
    // Taken from the open descriptor and not from the path: the file may have been replaced since
    // the stat above, and seen_ must describe the contents that are read here.
    struct stat fst;
    std::string text;
    bool tooLarge = false;
    if (fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || static_cast<size_t>(fst.st_size) > kHiveSizeLimit) {
      tooLarge = true;
    } else {
      text.resize(static_cast<size_t>(fst.st_size));
      size_t got = 0;
      while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      text.resize(got);
    }
    ParseResult parsed;
    if (tooLarge) {
      parsed.root = std::make_unique<Node>();
      parsed.badLines = 1;
      parsed.firstBadLine = 0;
    } else {
      parsed = Parse(text);
    }
    if (parsed.tooDeepLine != 0) {
      // Read no part of it and never write over it: a later write would
      // lose the keys that were not read.
      fprintf(stderr,
              "registry: %s: line %zu: key nested deeper than %zu levels; the hive is not used and the file "
              "is left as it is\n",
              file_.c_str(), parsed.tooDeepLine, kMaxKeyDepth);
      close(fd);
      refused_ = true;
      refusedVersion_ = fst;
      loaded_ = false;
      root_ = std::make_unique<Node>();
      return ERROR_BADDB;
    }
    refused_ = false;
    if (parsed.badLines) {
      fprintf(stderr, "registry: %s: %zu unreadable line(s) skipped (first: line %zu)\n", file_.c_str(),
              parsed.badLines, parsed.firstBadLine);
    }
    // Skipped lines are not in the tree, so the next Commit would lose them; this makes it save
    // the old file first.
    keepBackup_ = parsed.badLines != 0;
    root_ = std::move(parsed.root);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;  // held open so that the inode number cannot be reused
    seen_ = fst;
    loaded_ = true;
    lastWrite_ = FileTimeFromTimespec(fst.st_mtim);
    return ERROR_SUCCESS;
  }

  // Writes the tree back. Caller holds mu and the hive's file lock.
  DWORD Commit() {
    std::string text = Serialize(*root_);
    if (keepBackup_ && fd_ >= 0) {
      std::string bak = file_ + ".bak";
      // The rename in WriteFileAtomically leaves the old inode alone, so a hard link keeps the old
      // contents without copying them. An earlier .bak must go first, because link does not
      // overwrite.
      unlink(bak.c_str());
      if (link(file_.c_str(), bak.c_str()) != 0) {
        // Where hard links do not work, a copy does the same. If that fails too, the hive is not
        // written, and the next Refresh reads the file again.
        std::string old;
        if (ReadWholeFile(file_, &old, kHiveSizeLimit) != ERROR_SUCCESS ||
            WriteFileAtomically(bak, old, 0600) != ERROR_SUCCESS) {
          loaded_ = false;
          return ERROR_CANTWRITE;
        }
      }
      keepBackup_ = false;
    }
    DWORD rc = WriteFileAtomically(file_, text, 0600);
    if (rc != ERROR_SUCCESS) {
      loaded_ = false;  // the tree holds a change the file does not: read it again
      return rc;
    }
    // The rename changed the inode, so the new file's version is taken over here; the next Refresh
    // then recognizes it and keeps this tree. A failure costs just another read.
    int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat fst;
    if (fd >= 0 && fstat(fd, &fst) == 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = fd;
      seen_ = fst;
      loaded_ = true;
      lastWrite_ = FileTimeFromTimespec(fst.st_mtim);
    } else {
      if (fd >= 0) close(fd);
      loaded_ = false;
    }
    return ERROR_SUCCESS;
  }

  // One time for the whole hive; keys have no write time of their own.
  FILETIME lastWrite() const { return lastWrite_; }

 private:
  void SetMissing() {
    refused_ = false;
    // The hive is already known to be missing. The tree must stay, as it may hold a batch's
    // changes to a file that is not created yet.
    if (loaded_ && fd_ < 0) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    root_ = std::make_unique<Node>();
    loaded_ = true;
    keepBackup_ = false;
    // There is no file to take a time from, so the moment the absence was noticed serves instead.
    GetSystemTimeAsFileTime(&lastWrite_);
  }

  std::string file_;
  std::unique_ptr<Node> root_;
  // With loaded_ set, -1 stands for a missing file; otherwise this is the open file of the version
  // in seen_.
  int fd_ = -1;
  struct stat seen_ {};
  bool loaded_ = false;
  bool keepBackup_ = false;
  bool refused_ = false;  // the file's version in refusedVersion_ is not used
  struct stat refusedVersion_ {};
  FILETIME lastWrite_{};
};

// Exclusive lock of a hive for one read-modify-write, shared by all processes.
class HiveLock {
 public:
  // The lock is on a separate file because each write replaces the hive file: a process that
  // locked the old inode would not shut out one that opens the new file. The lock file stays
  // behind, since removing it would open the same gap.
  DWORD Acquire(const std::string& hiveFile) {
    // The lock file lies beside the hive, so the folder must exist first; the first change to a
    // new hive creates it here.
    DWORD rc = MakeDirs(PathParent(hiveFile, Separators::kSlash));
    if (rc != ERROR_SUCCESS) return rc;
    std::string lockFile = hiveFile + ".lock";
    fd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return Win32ErrorFromErrno(errno);
    // A signal can interrupt the wait, which then starts again.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
  }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
  }

 private:
  int fd_ = -1;
};

// Guards the map alone; the contents of a hive are under its own mu. It is released before a
// hive's mu is taken.
std::mutex g_hivesMu;
std::map<std::string, std::unique_ptr<Hive>>& Hives() {
  // The map is never freed and no hive is taken out, so the Hive pointers in handles and batches
  // stay good until the process ends, even while static objects are destroyed.
  static auto* hives = new std::map<std::string, std::unique_ptr<Hive>>();
  return *hives;
}

// The path is worked out at each call, so a change of the environment variables leads to another
// Hive. Handles made by NewHandle stay with the one they were opened in.
Hive* HiveFor(bool machine) {
  std::string file = RegistryHivePath(machine);
  std::lock_guard<std::mutex> g(g_hivesMu);
  auto& hives = Hives();
  auto it = hives.find(file);
  if (it == hives.end()) it = hives.emplace(file, std::make_unique<Hive>(file)).first;
  return it->second.get();
}

// Brings a hive up to date for a read. Caller holds hive->mu. A file that
// cannot be read now leaves the last tree read in use; a refused file
// (ERROR_BADDB) serves nothing.
DWORD RefreshForRead(Hive* hive) {
  // Reads take no file lock: a write replaces the file by a rename, so a reader opens either the
  // old or the new version as a whole.
  DWORD rc = hive->Refresh();
  return rc == ERROR_BADDB ? rc : ERROR_SUCCESS;
}

// ---- Handles ----------------------------------------------------------------

constexpr uint32_t kHandleMagic = 0x51524547;  // "QREG"

// An open key is remembered by its path and not by a Node pointer, because Refresh may replace the
// whole tree between two calls. An old handle therefore works again once a deleted key is created
// anew under the same path.
struct KeyHandle {
  uint32_t magic = kHandleMagic;
  Hive* hive = nullptr;           // null: an empty read-only root
  std::vector<std::string> path;  // from the hive root
  REGSAM access = KEY_ALL_ACCESS;
  bool implicitBase = false;  // the key counts as existing even when missing
};

// Guards the set and the handles in it. NewHandle takes it while a hive's mu is held, so a hive's
// mu must not be taken under it.
std::mutex g_handlesMu;
std::unordered_set<KeyHandle*>& Handles() {
  static auto* handles = new std::unordered_set<KeyHandle*>();
  return *handles;
}

bool IsPredefined(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000006u;
}

// A copy of what a handle names, so that a concurrent close does no harm.
LSTATUS Resolve(HKEY key, KeyHandle* out) {
  if (IsPredefined(key)) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    *out = KeyHandle();
    out->access = KEY_ALL_ACCESS;
    out->implicitBase = true;
    switch (v) {
      case 0x80000000u:
        // This root is a subtree of the machine hive: a key "ext" below it is Software\Classes\ext
        // there.
        out->hive = HiveFor(true);
        out->path = {"Software", "Classes"};
        break;
      case 0x80000001u: out->hive = HiveFor(false); break;
      case 0x80000002u: out->hive = HiveFor(true); break;
      // The remaining predefined keys have no hive: they can be opened, list nothing and cannot be
      // changed.
      default: out->hive = nullptr; break;
    }
    return ERROR_SUCCESS;
  }
  KeyHandle* h = reinterpret_cast<KeyHandle*>(key);
  std::lock_guard<std::mutex> g(g_handlesMu);
  // The pointer is looked up before it is followed, so a closed handle gives an error instead of a
  // read of freed memory.
  if (!key || !Handles().count(h)) return ERROR_INVALID_HANDLE;
  *out = *h;
  return ERROR_SUCCESS;
}

// The caller owns the new handle and ends it with RegCloseKey. It keeps the hive of the handle it
// was opened from.
HKEY NewHandle(const KeyHandle& from, std::vector<std::string> path, REGSAM access, bool implicitBase) {
  auto* h = new KeyHandle();
  h->hive = from.hive;
  h->path = std::move(path);
  // The calls test single access bits, so MAXIMUM_ALLOWED has to become the full set here.
  h->access = (access & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : access;
  // True for a predefined key opened without a subkey, so that the handle works even while the
  // file does not contain that key.
  h->implicitBase = implicitBase;
  std::lock_guard<std::mutex> g(g_handlesMu);
  Handles().insert(h);
  return reinterpret_cast<HKEY>(h);
}

// Doubled and trailing separators are dropped, while a leading one fails. Unlike in ParseKeyPath,
// "%" has no special meaning. A null or empty text gives no parts, which names the handle's own
// key.
LSTATUS SplitSubKey(LPCSTR subKey, std::vector<std::string>* parts) {
  parts->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  if (*subKey == '\\') return ERROR_BAD_PATHNAME;
  std::string current;
  for (const char* p = subKey;; ++p) {
    // The terminating NUL is treated like a separator, so the last name is stored before the loop
    // ends.
    if (*p == '\\' || *p == '\0') {
      if (!current.empty()) {
        if (current.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        parts->push_back(std::move(current));
        current.clear();
      }
      if (!*p) break;
    } else {
      current += *p;
    }
  }
  return ERROR_SUCCESS;
}

std::vector<std::string> Join(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The node a handle names; an implicit base that does not exist reads as an
// empty key. Null with *rc set when the key was deleted.
Node* KeyNode(Hive* hive, const KeyHandle& ref, LSTATUS* rc) {
  Node* node = FindPath(hive->root(), ref.path);
  if (node) return node;
  if (ref.implicitBase) {
    // Shared by all hives and threads and handed out as a plain pointer, so callers of KeyNode may
    // only read; changes find their node through KeyNodeForChange or FindPath.
    static Node empty;  // never changed
    return &empty;
  }
  *rc = ERROR_KEY_DELETED;
  return nullptr;
}

// The batch of the calling thread, if it has one.
thread_local RegistryBatchState* t_batch = nullptr;

// Declared here because Mutate needs it before RegistryBatchState is complete.
void HoldForBatch(RegistryBatchState* batch, Hive* hive, std::unique_ptr<HiveLock> lock);

// Runs a change under the hive's locks on its current contents and writes the
// file when the change says it changed something (or, for the thread's
// batch, leaves the writing to the batch's end).
LSTATUS Mutate(Hive* hive, const std::function<LSTATUS(Node* root, bool* changed)>& change) {
  // Held from the read to the write, so no other thread sees or changes the tree in between.
  std::lock_guard<std::mutex> g(hive->mu);
  std::unique_ptr<HiveLock> lock;
  // A hive a batch holds is locked against other processes already.
  if (hive->heldBy == nullptr) {
    lock = std::make_unique<HiveLock>();
    DWORD rc = lock->Acquire(hive->file());
    if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
    // From here the batch owns the file lock and keeps it until Finish, even if a step below
    // fails.
    if (t_batch != nullptr) HoldForBatch(t_batch, hive, std::move(lock));
  }
  // A change is never made on a tree that may be older than the file.
  DWORD rc = hive->Refresh();
  if (rc != ERROR_SUCCESS) return static_cast<LSTATUS>(rc);
  bool changed = false;
  // The flag alone decides on writing: a change that finds nothing to do leaves it false, and the
  // file is not touched.
  LSTATUS result = change(hive->root(), &changed);
  if (changed) {
    // The hive may be held by the batch of another thread. Then this change is written at once,
    // together with what that batch has pending and under the file lock it holds.
    if (hive->heldBy != nullptr && hive->heldBy == t_batch) {
      hive->pending = true;
      return result;
    }
    DWORD wrc = hive->Commit();
    // Commit has marked the tree as not loaded, so the failed change is gone at the next Refresh.
    if (wrc != ERROR_SUCCESS) return static_cast<LSTATUS>(wrc);
    hive->pending = false;
  }
  return result;
}

// Writes the changes a batch holds back in the hive. Caller holds hive->mu.
DWORD CommitPending(Hive* hive) {
  if (!hive->pending) return ERROR_SUCCESS;
  // Cleared before the write: a failed Commit is reported once and not tried again, and the next
  // Refresh goes back to the file's contents.
  hive->pending = false;
  return hive->Commit();
}

// The node a handle names for a change: created when it is an implicit base.
Node* KeyNodeForChange(Node* root, const KeyHandle& ref, bool* changed, LSTATUS* rc) {
  Node* node = FindPath(root, ref.path);
  if (node) return node;
  if (ref.implicitBase) {
    *changed = true;
    // Needed, for example, when the first change to a new machine hive goes to Software\Classes.
    // For other handles a missing key means that it was deleted.
    return CreatePath(root, ref.path);
  }
  *rc = ERROR_KEY_DELETED;
  return nullptr;
}

}  // namespace

// QEL_REGISTRY_DIR places both hives and goes before everything else. Without it the machine hive
// lies in the system folder if this process can write there, else in the user's state folder,
// where it is that user's alone.
std::string RegistryHivePath(bool machine) {
  const char* dir = getenv("QEL_REGISTRY_DIR");
  if (dir && *dir) {
    // Trailing slashes are dropped: "/data/reg//" gives "/data/reg/user.reg", so both spellings
    // lead to the same Hive.
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d + (machine ? "/machine.reg" : "/user.reg");
  }
  if (!machine) return EnvDir("XDG_CONFIG_HOME", "/.config") + "/qel/registry/user.reg";
  const std::string& system = SystemMachineDir();
  if (!system.empty()) return system + "/machine.reg";
  return EnvDir("XDG_STATE_HOME", "/.local/state") + "/qel/machine.reg";
}

// Reads from the descriptor's current position to the end. *contents is set on success only, and
// the descriptor stays open for the caller to close.
DWORD ReadOpenFile(int fd, std::string* contents, size_t limit) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    if (n == 0) break;
    // Checked before appending, so the text does not grow past the limit; exactly limit bytes
    // still pass.
    if (text.size() + static_cast<size_t>(n) > limit) return ERROR_FILE_INVALID;
    text.append(buf, static_cast<size_t>(n));
  }
  *contents = std::move(text);
  return ERROR_SUCCESS;
}

DWORD ReadWholeFile(const std::string& path, std::string* contents, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  struct stat st;
  // This saves reading a file that is too large. ReadOpenFile counts again, because the file may
  // grow meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit) {
    close(fd);
    return ERROR_FILE_INVALID;
  }
  DWORD rc = ReadOpenFile(fd, contents, limit);
  close(fd);
  return rc;
}

// Other processes see the old or the new contents and nothing in between, and a failure up to the
// rename leaves the target as it was. The mode is for a new file; an existing one keeps its
// permissions.
DWORD WriteFileAtomically(const std::string& path, const std::string& contents, unsigned mode) {
  std::string dir = PathParent(path, Separators::kSlash);
  // The temporary file lies in the target's folder, because rename works only within one file
  // system.
  std::string tmpl = path + ".tmpXXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a modifiable, zero-terminated
  // buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  // The error number comes in as an argument, because close and unlink may change errno.
  auto fail = [&](int err) {
    close(fd);
    unlink(name.data());
    return Win32ErrorFromErrno(err);
  };
  struct stat st;
  mode_t perms = static_cast<mode_t>(mode);
  if (stat(path.c_str(), &st) == 0) perms = st.st_mode & 07777;
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode without regard to the
  // umask.
  if (fchmod(fd, perms) != 0) return fail(errno);
  size_t done = 0;
  // write may take fewer bytes than asked for; the loop goes on from there.
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the name points to it, or a power failure after the rename
  // could leave an empty or partial file under the target's name.
  if (fsync(fd) != 0) return fail(errno);
  // fail is not used here, as it would close the descriptor a second time.
  if (close(fd) != 0) {
    int err = errno;
    unlink(name.data());
    return Win32ErrorFromErrno(err);
  }
  if (rename(name.data(), path.c_str()) != 0) {
    int err = errno;
    unlink(name.data());
    return Win32ErrorFromErrno(err);
  }
  // Makes the rename itself durable. A failure is not reported, since the new contents are already
  // in place.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return ERROR_SUCCESS;
}

}  // namespace win32

using win32::KeyHandle;

// Opens an existing key and creates nothing. The new handle's path takes the names as stored in
// the tree, whatever case the caller used.
LSTATUS RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = win32::SplitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // Only a predefined key can be without a hive, so the key itself can be the result; RegCloseKey
  // accepts it without effect.
  if (!ref.hive) {
    if (!parts.empty()) return ERROR_FILE_NOT_FOUND;
    *result = key;
    return ERROR_SUCCESS;
  }
  std::lock_guard<std::mutex> g(ref.hive->mu);
  if (win32::RefreshForRead(ref.hive) != ERROR_SUCCESS) return ERROR_BADDB;
  win32::Node* base = win32::KeyNode(ref.hive, ref, &rc);
  if (!base) return rc;
  std::vector<std::string> path = ref.path;
  win32::Node* node = base;
  for (const std::string& part : parts) {
    node = node->Child(part);
    if (!node) return ERROR_FILE_NOT_FOUND;
    path.push_back(node->name);
  }
  *result = win32::NewHandle(ref, std::move(path), desired, parts.empty() && ref.implicitBase);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyEx(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

// Opens the key, or creates it with its missing parents. It looks twice: first as a plain read,
// then, if the key is missing, inside Mutate on the contents that are current under the file lock.
LSTATUS RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                       LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = win32::SplitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  if (!ref.hive) {
    if (!parts.empty()) return ERROR_ACCESS_DENIED;
    *result = key;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // A deeper key would make the next read refuse the whole hive. Below Software\Classes the path
  // has 2 names already, so 510 more are allowed.
  if (ref.path.size() + parts.size() > win32::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // Most calls find the key; they need no lock and write nothing.
  {
    std::lock_guard<std::mutex> g(ref.hive->mu);
    if (win32::RefreshForRead(ref.hive) != ERROR_SUCCESS) return ERROR_BADDB;
    win32::Node* node = win32::FindPath(ref.hive->root(), win32::Join(ref.path, parts));
    if (node) {
      std::vector<std::string> path = ref.path;
      // Walks down once more to collect the stored spelling of the names. No step can give null,
      // as FindPath has just found the whole path under the same mutex.
      win32::Node* walk = win32::FindPath(ref.hive->root(), ref.path);
      for (const std::string& part : parts) {
        walk = walk->Child(part);
        path.push_back(walk->name);
      }
      *result = win32::NewHandle(ref, std::move(path), desired, parts.empty() && ref.implicitBase);
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
  }
  // This right matters only when something has to be created, so an existing key opens without it.
  if (!(ref.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  std::vector<std::string> path;
  // Stays so if another process or thread created the key between the two looks.
  DWORD disp = REG_OPENED_EXISTING_KEY;
  rc = win32::Mutate(ref.hive, [&](win32::Node* root, bool* changed) -> LSTATUS {
    LSTATUS err = ERROR_SUCCESS;
    // Starts from the root again: Refresh may have replaced the tree, and the nodes seen above
    // with it.
    win32::Node* node = win32::KeyNodeForChange(root, ref, changed, &err);
    if (!node) return err;
    path = ref.path;
    for (const std::string& part : parts) {
      win32::Node* child = node->Child(part);
      if (!child) {
        child = node->AddChild(part);
        *changed = true;
        disp = REG_CREATED_NEW_KEY;
      }
      path.push_back(child->name);
      node = child;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  *result = win32::NewHandle(ref, std::move(path), desired, parts.empty() && ref.implicitBase);
  if (disposition) *disposition = disp;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyEx(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
  if (win32::IsPredefined(key)) return ERROR_SUCCESS;
  KeyHandle* h = reinterpret_cast<KeyHandle*>(key);
  {
    std::lock_guard<std::mutex> g(win32::g_handlesMu);
    // Of two threads closing the same handle, erase succeeds for one, and that one frees it.
    // Resolve makes its copy under the same mutex, so no call is still reading the handle
    // afterwards.
    if (!key || !win32::Handles().erase(h)) return ERROR_INVALID_HANDLE;
  }
  h->magic = 0;
  delete h;
  return ERROR_SUCCESS;
}

// With data null it reports just type and size. The bytes come as stored, with no terminator
// added. For the text "abc", stored in 4 bytes, a buffer of 3 gives ERROR_MORE_DATA and sets the
// size to 4, so the caller can ask again.
LSTATUS RegQueryValueEx(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ref.hive) return ERROR_FILE_NOT_FOUND;
  std::lock_guard<std::mutex> g(ref.hive->mu);
  if (win32::RefreshForRead(ref.hive) != ERROR_SUCCESS) return ERROR_BADDB;
  win32::Node* node = win32::KeyNode(ref.hive, ref, &rc);
  if (!node) return rc;
  win32::Value* v = node->FindValue(valueName ? valueName : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (!dataSize) return ERROR_SUCCESS;
  if (data) {
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    memcpy(data, v->data.data(), size);
  }
  *dataSize = size;
  return ERROR_SUCCESS;
}

// The data is stored as passed in; a text given without its terminating NUL stays so and goes to
// the file in the hex form. An existing value keeps its place and the spelling of its name.
LSTATUS RegSetValueEx(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? valueName : "";
  if (name.size() > win32::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ref.hive) return ERROR_ACCESS_DENIED;
  std::string bytes(reinterpret_cast<const char*>(data), dataSize);
  return win32::Mutate(ref.hive, [&](win32::Node* root, bool* changed) -> LSTATUS {
    LSTATUS err = ERROR_SUCCESS;
    win32::Node* node = win32::KeyNodeForChange(root, ref, changed, &err);
    if (!node) return err;
    if (win32::Value* v = node->FindValue(name)) {
      // Setting a value to what it already holds writes nothing to disk.
      if (v->type != type || v->data != bytes) {
        v->type = type;
        v->data = bytes;
        *changed = true;
      }
    } else {
      node->values.push_back(win32::Value{name, type, bytes});
      *changed = true;
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValue(HKEY key, LPCSTR valueName) {
  std::string name = valueName ? valueName : "";
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ref.hive) return ERROR_FILE_NOT_FOUND;
  return win32::Mutate(ref.hive, [&](win32::Node* root, bool* changed) -> LSTATUS {
    // FindPath and not KeyNodeForChange: a missing predefined key is not created just to find that
    // the value is not there.
    win32::Node* node = win32::FindPath(root, ref.path);
    if (!node) return ref.implicitBase ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    for (auto it = node->values.begin(); it != node->values.end(); ++it) {
      if (win32::EqualNoCase(it->name, name)) {
        node->values.erase(it);
        *changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

namespace {

// Removes the key `parts` below the handle's key (the key itself when parts is
// empty). withTree removes subkeys too; otherwise a key with subkeys stays.
LSTATUS DeleteKeyImpl(HKEY key, LPCSTR subKey, bool withTree) {
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> parts;
  rc = win32::SplitSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  if (!ref.hive) return parts.empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  // A predefined key cannot be removed itself; with withTree its contents go and it stays.
  if (parts.empty() && ref.implicitBase && !withTree) return ERROR_ACCESS_DENIED;
  std::vector<std::string> full = win32::Join(ref.path, parts);
  return win32::Mutate(ref.hive, [&](win32::Node* root, bool* changed) -> LSTATUS {
    win32::Node* base = win32::FindPath(root, ref.path);
    if (!base) return ref.implicitBase ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    if (withTree && parts.empty()) {
      // Empty the key itself and keep it.
      if (!base->values.empty() || !base->children.empty()) *changed = true;
      base->values.clear();
      base->children.clear();
      return ERROR_SUCCESS;
    }
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive root
    // The target is removed through its parent, which owns it.
    std::vector<std::string> parentPath(full.begin(), full.end() - 1);
    win32::Node* parent = win32::FindPath(root, parentPath);
    win32::Node* target = parent ? parent->Child(full.back()) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!withTree && !target->children.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveChild(full.back());
    *changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

// An empty subKey names the handle's own key; only null is refused.
LSTATUS RegDeleteKey(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKeyImpl(key, subKey, false);
}

// With a null or empty subKey the handle's key stays and loses its values and subkeys; otherwise
// the named key goes as well.
LSTATUS RegDeleteTree(HKEY key, LPCSTR subKey) { return DeleteKeyImpl(key, subKey, true); }

// Lists subkeys in the tree's name order. The index counts in the contents at the time of the
// call: after a subkey is removed, the later ones move down by one, so a caller that deletes while
// listing should stay at the same index or go from the end.
LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                     LPDWORD classSize, PFILETIME lastWriteTime) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  if (!ref.hive) return ERROR_NO_MORE_ITEMS;
  std::lock_guard<std::mutex> g(ref.hive->mu);
  if (win32::RefreshForRead(ref.hive) != ERROR_SUCCESS) return ERROR_BADDB;
  win32::Node* node = win32::KeyNode(ref.hive, ref, &rc);
  if (!node) return rc;
  if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& childName = node->children[index]->name;
  // The size counts the terminator on the way in but not on the way out: "Settings" needs 9 and
  // gives back 8. When it is too small it is left unchanged.
  if (childName.size() + 1 > *nameSize) return ERROR_MORE_DATA;
  memcpy(name, childName.c_str(), childName.size() + 1);
  *nameSize = static_cast<DWORD>(childName.size());
  if (classSize) {
    if (keyClass && *classSize) keyClass[0] = '\0';
    *classSize = 0;
  }
  if (lastWriteTime) *lastWriteTime = ref.hive->lastWrite();
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  DWORD size = nameSize;
  return RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

// Lists values in the order they were first set. If the data buffer is too small, name and type
// are already filled in and dataSize gets the size needed.
LSTATUS RegEnumValue(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type,
                     LPBYTE data, LPDWORD dataSize) {
  if (!valueName || !valueNameSize) return ERROR_INVALID_PARAMETER;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!ref.hive) return ERROR_NO_MORE_ITEMS;
  std::lock_guard<std::mutex> g(ref.hive->mu);
  if (win32::RefreshForRead(ref.hive) != ERROR_SUCCESS) return ERROR_BADDB;
  win32::Node* node = win32::KeyNode(ref.hive, ref, &rc);
  if (!node) return rc;
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const win32::Value& v = node->values[index];
  if (v.name.size() + 1 > *valueNameSize) return ERROR_MORE_DATA;
  memcpy(valueName, v.name.c_str(), v.name.size() + 1);
  *valueNameSize = static_cast<DWORD>(v.name.size());
  if (type) *type = v.type;
  DWORD size = static_cast<DWORD>(v.data.size());
  if (dataSize) {
    if (data) {
      if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
      }
      memcpy(data, v.data.data(), size);
    }
    *dataSize = size;
  }
  return ERROR_SUCCESS;
}

// Gives the sizes a caller needs before listing: name lengths are without the terminator, data
// lengths in bytes as stored. A predefined key without a hive gives zeros.
LSTATUS RegQueryInfoKey(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                        LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                        LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime) {
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD nSub = 0, maxSub = 0, nValues = 0, maxName = 0, maxData = 0;
  FILETIME when{};
  if (ref.hive) {
    std::lock_guard<std::mutex> g(ref.hive->mu);
    if (win32::RefreshForRead(ref.hive) != ERROR_SUCCESS) return ERROR_BADDB;
    win32::Node* node = win32::KeyNode(ref.hive, ref, &rc);
    if (!node) return rc;
    nSub = static_cast<DWORD>(node->children.size());
    for (const auto& c : node->children) maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(c->name.size()));
    nValues = static_cast<DWORD>(node->values.size());
    for (const auto& v : node->values) {
      maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
      maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
    }
    when = ref.hive->lastWrite();
  }
  if (classSize) {
    if (keyClass && *classSize) keyClass[0] = '\0';
    *classSize = 0;
  }
  if (subKeys) *subKeys = nSub;
  if (maxSubKeyLength) *maxSubKeyLength = maxSub;
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = nValues;
  if (maxValueNameLength) *maxValueNameLength = maxName;
  if (maxValueLength) *maxValueLength = maxData;
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) *lastWriteTime = when;
  return ERROR_SUCCESS;
}

// Without a batch nothing is pending, as each change is on disk when its call returns. With one,
// this writes all held-back changes of the hive, not just those of the key, and the batch keeps
// the file lock.
LSTATUS RegFlushKey(HKEY key) {
  KeyHandle ref;
  LSTATUS rc = win32::Resolve(key, &ref);
  if (rc != ERROR_SUCCESS || !ref.hive) return rc;
  std::lock_guard<std::mutex> g(ref.hive->mu);
  return static_cast<LSTATUS>(win32::CommitPending(ref.hive));
}

namespace win32 {

// The hives a batch has taken so far, each with its file lock. A hive is listed once at most,
// since Mutate adds it only while heldBy is null.
struct RegistryBatchState {
  struct Held {
    Hive* hive;
    std::unique_ptr<HiveLock> lock;
  };
  std::vector<Held> held;
};

namespace {

// Caller holds hive->mu, which guards heldBy.
void HoldForBatch(RegistryBatchState* batch, Hive* hive, std::unique_ptr<HiveLock> lock) {
  hive->heldBy = batch;
  batch->held.push_back(RegistryBatchState::Held{hive, std::move(lock)});
}

}  // namespace

// Only a thread's outermost batch gets a state. In an inner one state_ stays null, so its Finish
// returns success without writing, and its changes are written with the outer batch.
RegistryBatch::RegistryBatch() {
  if (t_batch != nullptr) return;  // the thread's batch takes the changes
  state_ = std::make_unique<RegistryBatchState>();
  t_batch = state_.get();
}

// A write error is lost here. A caller that needs it calls Finish first, after which the call here
// finds state_ null and does nothing.
RegistryBatch::~RegistryBatch() { Finish(); }

// Goes on after a failure, so that the remaining hives are still written and released, and returns
// the first error.
DWORD RegistryBatch::Finish() {
  if (!state_) return ERROR_SUCCESS;
  if (t_batch == state_.get()) t_batch = nullptr;
  DWORD first = ERROR_SUCCESS;
  for (RegistryBatchState::Held& held : state_->held) {
    std::lock_guard<std::mutex> g(held.hive->mu);
    // The write must come before the release below; the other way round another process could
    // change the file in between and have its change overwritten.
    DWORD rc = CommitPending(held.hive);
    if (first == ERROR_SUCCESS) first = rc;
    // Cleared under the same mu as the file lock's release, so no Mutate finds the hive marked as
    // held when its file is no longer locked.
    held.hive->heldBy = nullptr;
    held.lock.reset();  // the file lock goes with it
  }
  state_.reset();
  return first;
}

}  // namespace win32

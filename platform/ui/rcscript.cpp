/*
 * Turns the text of a resource script into lookup tables and keeps the results as modules shared
 * by the whole process. RcLoadModule has an RcScript read a file; its Parse builds a Parser, a
 * recursive-descent reader that pulls tokens one by one from a Lexer and hands each resource to
 * the method for its type. A fault is thrown as a ParseError up to Parse, which turns it into
 * false and a message, so the tables change only when the whole text was read. Loaded scripts sit
 * in a mutex-guarded map under made-up handles, and lookups return pointers into them that end
 * when the module is freed.
 */
#include "ui/rcscript.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ui/commctrl_defs.h"
#include "ui/uidefs.h"
#include "win32/path_parts.h"

namespace qelui {
namespace {

struct Symbol {
  const char* name;
  long long value;
};

// clang-format off
#define SYM(x) {#x, static_cast<long long>(x)}
// The # operator takes its argument before macro expansion, so SYM(WS_CHILD) stores the spelling
// "WS_CHILD" beside the expanded value, widened to long long. RcSymbol scans this list from the
// top. It reports a miss as -1, so a new entry with that value would also need the exception
// Operand makes for IDC_STATIC.
const Symbol kSymbols[] = {
    SYM(WS_OVERLAPPED), SYM(WS_POPUP), SYM(WS_CHILD), SYM(WS_MINIMIZE), SYM(WS_VISIBLE),
    SYM(WS_DISABLED), SYM(WS_CLIPSIBLINGS), SYM(WS_CLIPCHILDREN), SYM(WS_MAXIMIZE),
    SYM(WS_CAPTION), SYM(WS_BORDER), SYM(WS_DLGFRAME), SYM(WS_VSCROLL), SYM(WS_HSCROLL),
    SYM(WS_SYSMENU), SYM(WS_THICKFRAME), SYM(WS_GROUP), SYM(WS_TABSTOP), SYM(WS_MINIMIZEBOX),
    SYM(WS_MAXIMIZEBOX), SYM(WS_OVERLAPPEDWINDOW), SYM(WS_POPUPWINDOW),
    SYM(WS_EX_DLGMODALFRAME), SYM(WS_EX_TRANSPARENT), SYM(WS_EX_CLIENTEDGE),
    SYM(WS_EX_STATICEDGE), SYM(WS_EX_CONTROLPARENT), SYM(WS_EX_CONTEXTHELP),
    SYM(DS_SETFONT), SYM(DS_MODALFRAME), SYM(DS_3DLOOK), SYM(DS_FIXEDSYS), SYM(DS_CONTROL),
    SYM(DS_CENTER), SYM(DS_SHELLFONT),
    SYM(BS_PUSHBUTTON), SYM(BS_DEFPUSHBUTTON), SYM(BS_CHECKBOX), SYM(BS_AUTOCHECKBOX),
    SYM(BS_RADIOBUTTON), SYM(BS_3STATE), SYM(BS_AUTO3STATE), SYM(BS_GROUPBOX),
    SYM(BS_AUTORADIOBUTTON), SYM(BS_OWNERDRAW), SYM(BS_LEFTTEXT), SYM(BS_BITMAP), SYM(BS_ICON),
    SYM(BS_FLAT), SYM(BS_PUSHLIKE), SYM(BS_MULTILINE), SYM(BS_NOTIFY),
    SYM(ES_LEFT), SYM(ES_CENTER), SYM(ES_RIGHT), SYM(ES_MULTILINE), SYM(ES_UPPERCASE),
    SYM(ES_LOWERCASE), SYM(ES_PASSWORD), SYM(ES_AUTOVSCROLL), SYM(ES_AUTOHSCROLL),
    SYM(ES_NOHIDESEL), SYM(ES_READONLY), SYM(ES_WANTRETURN), SYM(ES_NUMBER),
    SYM(SS_LEFT), SYM(SS_CENTER), SYM(SS_RIGHT), SYM(SS_ICON), SYM(SS_BLACKRECT),
    SYM(SS_GRAYRECT), SYM(SS_WHITERECT), SYM(SS_BLACKFRAME), SYM(SS_SIMPLE),
    SYM(SS_LEFTNOWORDWRAP), SYM(SS_BITMAP), SYM(SS_ETCHEDHORZ), SYM(SS_ETCHEDFRAME),
    SYM(SS_NOPREFIX), SYM(SS_NOTIFY), SYM(SS_CENTERIMAGE), SYM(SS_SUNKEN),
    SYM(CBS_SIMPLE), SYM(CBS_DROPDOWN), SYM(CBS_DROPDOWNLIST), SYM(CBS_OWNERDRAWFIXED),
    SYM(CBS_AUTOHSCROLL), SYM(CBS_SORT), SYM(CBS_HASSTRINGS), SYM(CBS_NOINTEGRALHEIGHT),
    SYM(LBS_NOTIFY), SYM(LBS_SORT), SYM(LBS_NOINTEGRALHEIGHT), SYM(LBS_MULTIPLESEL),
    SYM(LBS_OWNERDRAWFIXED), SYM(LBS_HASSTRINGS), SYM(LBS_EXTENDEDSEL), SYM(LBS_STANDARD),
    SYM(SBS_HORZ), SYM(SBS_VERT),
    SYM(TBS_AUTOTICKS), SYM(TBS_VERT), SYM(TBS_HORZ), SYM(TBS_BOTH), SYM(TBS_NOTICKS),
    SYM(UDS_WRAP), SYM(UDS_SETBUDDYINT), SYM(UDS_ALIGNRIGHT), SYM(UDS_ALIGNLEFT),
    SYM(UDS_AUTOBUDDY), SYM(UDS_ARROWKEYS), SYM(UDS_HORZ), SYM(UDS_NOTHOUSANDS),
    SYM(PBS_SMOOTH), SYM(PBS_VERTICAL),
    SYM(LVS_ICON), SYM(LVS_REPORT), SYM(LVS_SMALLICON), SYM(LVS_LIST), SYM(LVS_SINGLESEL),
    SYM(LVS_SHOWSELALWAYS), SYM(LVS_EDITLABELS), SYM(LVS_NOCOLUMNHEADER), SYM(LVS_NOSORTHEADER),
    SYM(TCS_OWNERDRAWFIXED), SYM(DTS_SHORTDATEFORMAT), SYM(DTS_UPDOWN), SYM(DTS_SHOWNONE),
    SYM(DTS_LONGDATEFORMAT), SYM(DTS_TIMEFORMAT), SYM(TVS_HASBUTTONS), SYM(TVS_HASLINES),
    SYM(TVS_LINESATROOT), SYM(TVS_EDITLABELS), SYM(TVS_SHOWSELALWAYS),
    SYM(IDOK), SYM(IDCANCEL), SYM(IDHELP), SYM(IDC_STATIC),
    // Virtual keys of accelerator tables.
    {"VK_BACK", 0x08}, {"VK_TAB", 0x09}, {"VK_RETURN", 0x0D}, {"VK_ESCAPE", 0x1B},
    {"VK_SPACE", 0x20}, {"VK_PRIOR", 0x21}, {"VK_NEXT", 0x22}, {"VK_END", 0x23},
    {"VK_HOME", 0x24}, {"VK_LEFT", 0x25}, {"VK_UP", 0x26}, {"VK_RIGHT", 0x27},
    {"VK_DOWN", 0x28}, {"VK_INSERT", 0x2D}, {"VK_DELETE", 0x2E}, {"VK_F1", 0x70},
    {"VK_F2", 0x71}, {"VK_F3", 0x72}, {"VK_F4", 0x73}, {"VK_F5", 0x74}, {"VK_F6", 0x75},
    {"VK_F7", 0x76}, {"VK_F8", 0x77}, {"VK_F9", 0x78}, {"VK_F10", 0x79}, {"VK_F11", 0x7A},
    {"VK_F12", 0x7B}, {"VK_ADD", 0x6B}, {"VK_SUBTRACT", 0x6D},
};
#undef SYM
// clang-format on

enum class Tok { End, Name, Number, String, Punct };

// A String's text comes without its quotes and with escapes resolved, and a Punct's text is a
// single character. Only a Number fills in value; a Name is looked up later by the parser, because
// the same word may be a keyword or a symbol.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // name, string contents or punctuation
  long long value = 0;
  int line = 0;
};

// Not derived from std::exception, so RcScript::Parse catches it in a clause of its own, where the
// line number can be put in front of the message.
struct ParseError {
  int line;
  std::string what;
};

// Splits a script into tokens: names, numbers (decimal, 0x hex, trailing L
// or U), quoted strings ("" is a quote, backslash escapes \n \t \\ \"),
// punctuation. Comments and preprocessor lines are skipped. The tokens are
// made one at a time as the parser takes them: a program's script is read at
// every start, and a list of all its tokens would cost more memory than the
// resources it describes.
class Lexer {
 public:
  // Keeps a reference and not a copy, so the text must outlive the lexer. In RcScript::Parse the
  // caller's string does.
  explicit Lexer(const std::string& text) : s_(text) {}

  // The next token; End once the text is used up, and at every call after.
  Token Next() {
    SkipBlank();
    Token t;
    // Set after the blanks are skipped, so a fault is reported on the token's own line and not on
    // the line where the previous token ended.
    t.line = line_;
    if (p_ >= s_.size()) return t;
    char c = s_[p_];
    if (c == '"') {
      t.kind = Tok::String;
      t.text = ReadString();
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      t.kind = Tok::Number;
      size_t start = p_;
      // A leading zero alone does not mean octal: 010 reads as 10. In base 10 the loop below stops
      // at a hex letter, so 12AB gives the number 12 followed by the name AB.
      int base = 10;
      if (c == '0' && p_ + 1 < s_.size() && (s_[p_ + 1] == 'x' || s_[p_ + 1] == 'X')) {
        base = 16;
        p_ += 2;
        start = p_;
      }
      while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) {
        if (base == 10 && !std::isdigit(static_cast<unsigned char>(s_[p_]))) break;
        ++p_;
      }
      if (p_ == start) throw ParseError{line_, "bad number"};
      std::string digits = s_.substr(start, p_ - start);
      // Sixteen hex digits fill exactly 64 bits and sixteen decimal digits stay below 10^16, so
      // stoull cannot overflow. Leading zeros count towards the limit. With the top bit set the
      // value turns negative: 0xFFFFFFFFFFFFFFFF becomes -1.
      if (digits.size() > 16) throw ParseError{line_, "number too long"};
      t.value = static_cast<long long>(std::stoull(digits, nullptr, base));
      while (p_ < s_.size() && (s_[p_] == 'L' || s_[p_] == 'l' || s_[p_] == 'U' || s_[p_] == 'u')) ++p_;
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Tok::Name;
      size_t start = p_;
      while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_' || s_[p_] == '.'))
        ++p_;
      t.text = s_.substr(start, p_ - start);
      return t;
    }
    // Whatever is left becomes a one-character token, even a character the grammar has no use for;
    // the parser refuses it where it doesn't fit. A minus sign also arrives this way, so number
    // tokens carry no sign of their own.
    t.kind = Tok::Punct;
    t.text = std::string(1, c);
    ++p_;
    return t;
  }

 private:
  // Moves to the next token and keeps line_ in step. A # starts a preprocessor line only while
  // atLineStart_ holds; spaces leave that flag alone, so indented directives are skipped too. Both
  // line loops stop in front of the '\n', leaving it for the first branch to count.
  void SkipBlank() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
        atLineStart_ = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++p_;
      } else if (c == '#' && atLineStart_) {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        size_t end = s_.find("*/", p_ + 2);
        if (end == std::string::npos) throw ParseError{line_, "unterminated comment"};
        for (size_t i = p_; i < end; ++i)
          if (s_[i] == '\n') ++line_;
        p_ = end + 2;
      } else {
        atLineStart_ = false;
        return;
      }
    }
  }

  std::string ReadString() {
    std::string out;
    ++p_;  // opening quote
    for (;;) {
      // A string has to close on its own line, so a forgotten quote is reported there and doesn't
      // swallow the rest of the script.
      if (p_ >= s_.size() || s_[p_] == '\n') throw ParseError{line_, "unterminated string"};
      char c = s_[p_++];
      if (c == '"') {
        // A quote directly followed by another is one literal quote, otherwise it closes the
        // string: "Say ""hi""" yields Say "hi", with the last of the three final quotes closing
        // it.
        if (p_ < s_.size() && s_[p_] == '"') {
          out += '"';
          ++p_;
          continue;
        }
        return out;
      }
      if (c == '\\' && p_ < s_.size()) {
        char e = s_[p_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'a': out += '\b'; break;  // right-aligned menu text marker
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          // An unknown escape keeps its backslash, so "C:\dir" comes through unchanged.
          default:
            out += '\\';
            out += e;
            break;
        }
        continue;
      }
      out += c;
    }
  }

  const std::string& s_;
  size_t p_ = 0;
  int line_ = 1;
  bool atLineStart_ = true;
};

// Compares the whole length without regard to case, so a keyword doesn't match a longer word that
// starts with it. The casts to unsigned char are needed because toupper is undefined for negative
// values other than EOF.
bool IEquals(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Parentheses, signs and POPUP blocks nest at most this deep; deeper input
// is refused before it can exhaust the stack.
constexpr int kMaxNesting = 100;

// Works with one token of lookahead: Peek and the Is... tests look at cur_, Take moves on. Methods
// for a resource type start with the type keyword already taken and leave the token after the
// resource at hand.
class Parser {
 public:
  // Reads the first token at once, so a script that opens with a malformed token already throws
  // here.
  Parser(const std::string& text, const std::string& folder) : lex_(text), cur_(lex_.Next()), folder_(folder) {}

  // Filled while reading and moved out by RcScript::Parse at the end. A dialog or string whose
  // number was used before is refused; in the other tables the later resource replaces the earlier
  // one.
  std::map<int, RcDialog> dialogs;
  std::map<int, RcMenu> menus;
  std::map<int, RcAccelTable> accels;
  std::map<int, RcToolbar> toolbars;
  std::map<int, std::string> bitmaps, icons, cursors;
  std::map<UINT, std::string> strings;

  // Reads top-level statements until the text is used up; an empty script is valid and leaves the
  // tables empty. Apart from STRINGTABLE and LANGUAGE, a statement must begin with a literal
  // number, so a symbolic name in place of the id is refused.
  void Run() {
    while (Peek().kind != Tok::End) {
      const Token& t = Peek();
      if (t.kind == Tok::Name && IEquals(t.text, "STRINGTABLE")) {
        Take();
        StringTable();
      } else if (t.kind == Tok::Name && IEquals(t.text, "LANGUAGE")) {
        Take();
        Expr();
        Expect(",");
        Expr();
      } else if (t.kind == Tok::Number) {
        int id = static_cast<int>(Take().value);
        const Token& kw = Take();
        if (kw.kind != Tok::Name) throw ParseError{kw.line, "resource type expected"};
        if (IEquals(kw.text, "DIALOGEX") || IEquals(kw.text, "DIALOG")) Dialog(id);
        else if (IEquals(kw.text, "MENU") || IEquals(kw.text, "MENUEX")) Menu(id);
        else if (IEquals(kw.text, "ACCELERATORS")) Accelerators(id);
        else if (IEquals(kw.text, "TOOLBAR")) Toolbar(id);
        else if (IEquals(kw.text, "BITMAP")) bitmaps[id] = File();
        else if (IEquals(kw.text, "ICON")) icons[id] = File();
        else if (IEquals(kw.text, "CURSOR")) cursors[id] = File();
        else if (IEquals(kw.text, "VERSIONINFO")) SkipBlock();
        else throw ParseError{kw.line, "unknown resource type " + kw.text};
      } else {
        throw ParseError{t.line, "unexpected '" + t.text + "'"};
      }
    }
  }

 private:
  // The token at hand, valid until the next Take.
  const Token& Peek() const { return cur_; }
  // Moves on; the token taken stays valid until the next Take. At the end
  // of the text the End token stays at hand.
  const Token& Take() {
    // The old token moves to prev_ before the next is read, and the returned reference points at
    // prev_. The next Take overwrites it, also one made inside Int or Expect, so callers that need
    // the token longer must copy it.
    prev_ = std::move(cur_);
    cur_ = prev_.kind == Tok::End ? prev_ : lex_.Next();
    return prev_;
  }
  bool IsPunct(const char* p) const { return Peek().kind == Tok::Punct && Peek().text == p; }
  bool IsName(const char* n) const { return Peek().kind == Tok::Name && IEquals(Peek().text, n); }
  void Expect(const char* p) {
    if (!IsPunct(p)) throw ParseError{Peek().line, std::string("'") + p + "' expected"};
    Take();
  }
  bool Accept(const char* p) {
    if (!IsPunct(p)) return false;
    Take();
    return true;
  }
  void Begin() {
    if (IsName("BEGIN") || IsPunct("{")) {
      Take();
      return;
    }
    throw ParseError{Peek().line, "BEGIN expected"};
  }
  // True at END; a script that stops inside a block is refused here.
  bool AtEnd() const {
    // Take stays on the End token, so the loops that run until AtEnd would spin forever on a
    // truncated script without this throw.
    if (Peek().kind == Tok::End) throw ParseError{Peek().line, "END expected"};
    return IsName("END") || IsPunct("}");
  }
  void End() {
    if (!AtEnd()) throw ParseError{Peek().line, "END expected"};
    Take();
  }

  std::string String() {
    if (Peek().kind != Tok::String) throw ParseError{Peek().line, "string expected"};
    return Take().text;
  }

  // One level of nesting for as long as it lives.
  class Nested {
   public:
    Nested(Parser& parser, int line) : parser_(parser) {
      // Expressions and POPUP blocks share one counter: inside three popups an expression starts
      // at depth 3. The 101st open level throws. The destructor doesn't run in that case, but the
      // count no longer matters, since the exception ends the parse.
      if (++parser_.nesting_ > kMaxNesting) throw ParseError{line, "nested too deeply"};
    }
    ~Nested() { --parser_.nesting_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    Parser& parser_;
  };

  // Arithmetic of constant expressions, refused when the result leaves the
  // range of the 64-bit values the script computes with.
  static long long Add(long long a, long long b, int line) {
    long long result = 0;
    // The builtin returns true when the exact sum doesn't fit in result, which avoids the
    // undefined behaviour of signed overflow.
    if (__builtin_add_overflow(a, b, &result)) throw ParseError{line, "value out of range"};
    return result;
  }
  static long long Subtract(long long a, long long b, int line) {
    long long result = 0;
    if (__builtin_sub_overflow(a, b, &result)) throw ParseError{line, "value out of range"};
    return result;
  }

  // A number, a symbol, a parenthesised expression, combined with | + - and
  // NOT (which clears the bits of the next operand from the result).
  long long Expr(long long start = 0) {
    // Operators apply strictly from left to right with no precedence: 5 - 2 | 8 goes 0|5 = 5, 5-2
    // = 3, 3|8 = 11. The first operand is ORed into start, which is how a style list builds on a
    // control's default bits.
    long long v = start;
    bool first = true;
    for (;;) {
      bool notOp = false;
      char op = first ? '|' : 0;
      if (!first) {
        if (IsPunct("|")) op = '|';
        else if (IsPunct("+")) op = '+';
        else if (IsPunct("-")) op = '-';
        else break;
        Take();
      }
      if (IsName("NOT")) {
        Take();
        notOp = true;
      }
      const int line = Peek().line;
      long long operand = Operand();
      // NOT overrides the operator before it. With WS_CHILD | WS_VISIBLE (0x50000000) as start,
      // "NOT WS_VISIBLE" leaves 0x40000000.
      if (notOp) v &= ~operand;
      else if (op == '|') v |= operand;
      else if (op == '+') v = Add(v, operand, line);
      else v = Subtract(v, operand, line);
      first = false;
    }
    return v;
  }

  // Reads one operand and calls itself for a sign or ~, or Expr for parentheses. Those three hold
  // a Nested, because they are the ways an expression can recurse; a long chain of | or + just
  // loops in Expr.
  long long Operand() {
    const Token& t = Peek();
    if (t.kind == Tok::Number) return Take().value;
    if (IsPunct("-")) {
      Nested nested(*this, t.line);
      // Copied out because t refers to cur_, which the following Take replaces.
      const int line = t.line;
      Take();
      // Negation goes through Subtract because the lowest 64-bit value has no positive counterpart
      // and must be refused.
      return Subtract(0, Operand(), line);
    }
    if (IsPunct("~")) {
      Nested nested(*this, t.line);
      Take();
      return ~Operand();
    }
    if (IsPunct("(")) {
      Nested nested(*this, t.line);
      Take();
      long long v = Expr();
      Expect(")");
      return v;
    }
    if (t.kind == Tok::Name) {
      long long v = RcSymbol(t.text);
      // RcSymbol answers -1 for an unknown name, which is also the real value of IDC_STATIC, so
      // that name is let through explicitly.
      if (v == -1 && !IEquals(t.text, "IDC_STATIC")) throw ParseError{t.line, "unknown symbol " + t.text};
      Take();
      return v;
    }
    throw ParseError{t.line, "value expected"};
  }

  // Keeps the low 32 bits of the result, so 0xFFFFFFFF and -1 give the same int.
  int Int() { return static_cast<int>(Expr()); }

  std::string File() {
    std::string name = String();
    // The name is joined to the script's folder below, so separators and ".." are refused to keep
    // it from pointing elsewhere. The test for ".." looks anywhere in the name, so "a..b.bmp" is
    // refused as well.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
      throw ParseError{Peek().line, "image file must be a plain name beside the script"};
    return folder_.empty() ? name : folder_ + "/" + name;
  }

  // Passes over a block by counting BEGIN against END: BEGIN BLOCK BEGIN END END runs through
  // depths 1, 1, 2, 1, 0 and stops behind the last END. Quoted words don't count, as they are
  // String tokens.
  void SkipBlock() {
    while (!(IsName("BEGIN") || IsPunct("{"))) {
      if (Peek().kind == Tok::End) throw ParseError{Peek().line, "BEGIN expected"};
      Take();
    }
    int depth = 0;
    do {
      if (Peek().kind == Tok::End) throw ParseError{Peek().line, "END expected"};
      if (IsName("BEGIN") || IsPunct("{")) ++depth;
      else if (AtEnd()) --depth;
      Take();
    } while (depth > 0);
  }

  void StringTable() {
    while (!(IsName("BEGIN") || IsPunct("{"))) {
      if (Peek().kind == Tok::End) throw ParseError{Peek().line, "BEGIN expected"};
      Take();  // options such as DISCARDABLE or LANGUAGE arguments
    }
    Begin();
    while (!AtEnd()) {
      UINT id = static_cast<UINT>(Expr());
      // The comma between number and text is optional.
      Accept(",");
      std::string text = String();
      // The map spans all STRINGTABLE blocks of the script, so a number repeated in a later block
      // is refused too.
      if (strings.count(id)) throw ParseError{Peek().line, "string " + std::to_string(id) + " twice"};
      strings[id] = text;
    }
    End();
  }

  // Position and size must follow the keyword directly. The dialog is built in a local and stored
  // after its END.
  void Dialog(int id) {
    RcDialog d;
    d.id = id;
    d.x = Int();
    Expect(",");
    d.y = Int();
    Expect(",");
    d.cx = Int();
    Expect(",");
    d.cy = Int();
    if (Accept(",")) Int();  // help id
    // The header statements may come in any order, and a repeated one replaces the earlier value.
    // CLASS, LANGUAGE and the values after the font face are read to keep the token position
    // right, then dropped. An unknown word ends the loop and is reported by Begin as a missing
    // BEGIN.
    for (;;) {
      if (IsName("STYLE")) {
        Take();
        d.style = static_cast<DWORD>(Expr());
      } else if (IsName("EXSTYLE")) {
        Take();
        d.exStyle = static_cast<DWORD>(Expr());
      } else if (IsName("CAPTION")) {
        Take();
        d.caption = String();
      } else if (IsName("FONT")) {
        Take();
        d.fontSize = Int();
        Expect(",");
        d.fontFace = String();
        while (Accept(",")) Expr();
      } else if (IsName("MENU")) {
        Take();
        d.menu = Int();
      } else if (IsName("CLASS")) {
        Take();
        String();
      } else if (IsName("LANGUAGE")) {
        Take();
        Expr();
        Expect(",");
        Expr();
      } else {
        break;
      }
    }
    Begin();
    while (!AtEnd()) {
      if (Peek().kind != Tok::Name) throw ParseError{Peek().line, "control statement expected"};
      d.controls.push_back(Control());
    }
    End();
    if (dialogs.count(id)) throw ParseError{Peek().line, "dialog " + std::to_string(id) + " twice"};
    dialogs[id] = std::move(d);
  }

  // The CONTROL statement and the short forms, each turned into a class and
  // the style bits its keyword implies (WS_CHILD | WS_VISIBLE always).
  RcControl Control() {
    // A copy and not a reference, because the calls below take more tokens and kw is still
    // compared and reported afterwards.
    Token kw = Take();
    RcControl c;
    const DWORD base = WS_CHILD | WS_VISIBLE;
    auto rect = [&] {
      c.x = Int();
      Expect(",");
      c.y = Int();
      Expect(",");
      c.cx = Int();
      Expect(",");
      c.cy = Int();
    };
    // A style list adds to the statement's default styles; NOT takes one away.
    auto tail = [&](DWORD deflt) {
      // The defaults serve as the start value of the expression, so NOT can remove them: LTEXT
      // starts with WS_GROUP, and "NOT WS_GROUP" clears that bit but keeps WS_CHILD and
      // WS_VISIBLE.
      c.style = base | deflt;
      if (Accept(",")) c.style = static_cast<DWORD>(Expr(c.style));
      if (Accept(",")) c.exStyle = static_cast<DWORD>(Expr());
    };
    auto textId = [&] {
      // A number in place of the text is stored as its decimal digits, so 101 becomes "101", the
      // same as if it had been quoted.
      c.text = Peek().kind == Tok::String ? String() : std::to_string(Int());
      Expect(",");
      c.id = Int();
      Expect(",");
    };
    // One row for each short keyword. Where hasText is false, as for EDITTEXT, the statement
    // begins with the control id.
    struct Short {
      const char* kw;
      const char* cls;
      DWORD style;
      bool hasText;
    };
    static const Short kShort[] = {
        {"LTEXT", "Static", SS_LEFT | WS_GROUP, true},
        {"RTEXT", "Static", SS_RIGHT | WS_GROUP, true},
        {"CTEXT", "Static", SS_CENTER | WS_GROUP, true},
        {"PUSHBUTTON", "Button", BS_PUSHBUTTON | WS_TABSTOP, true},
        {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
        {"CHECKBOX", "Button", BS_CHECKBOX | WS_TABSTOP, true},
        {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
        {"STATE3", "Button", BS_3STATE | WS_TABSTOP, true},
        {"AUTO3STATE", "Button", BS_AUTO3STATE | WS_TABSTOP, true},
        {"RADIOBUTTON", "Button", BS_RADIOBUTTON, true},
        {"AUTORADIOBUTTON", "Button", BS_AUTORADIOBUTTON, true},
        {"GROUPBOX", "Button", BS_GROUPBOX, true},
        {"EDITTEXT", "Edit", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
        {"COMBOBOX", "ComboBox", CBS_SIMPLE | WS_TABSTOP, false},
        {"LISTBOX", "ListBox", LBS_NOTIFY | WS_BORDER, false},
        {"SCROLLBAR", "ScrollBar", SBS_HORZ, false},
    };
    if (IEquals(kw.text, "CONTROL")) {
      c.text = Peek().kind == Tok::String ? String() : std::to_string(Int());
      Expect(",");
      c.id = Int();
      Expect(",");
      // The class may be quoted or a bare word. Unlike in the short forms, the style comes before
      // the rectangle and is required.
      c.cls = Peek().kind == Tok::String ? String() : Take().text;
      Expect(",");
      c.style = static_cast<DWORD>(Expr(WS_CHILD | WS_VISIBLE));
      Expect(",");
      rect();
      if (Accept(",")) c.exStyle = static_cast<DWORD>(Expr());
      return c;
    }
    if (IEquals(kw.text, "ICON")) {
      c.cls = "Static";
      c.text = Peek().kind == Tok::String ? String() : std::to_string(Int());
      Expect(",");
      c.id = Int();
      Expect(",");
      c.x = Int();
      Expect(",");
      c.y = Int();
      c.style = base | SS_ICON;
      // The size is optional and stays 0 by 0 when left out; a style or extended style can be
      // given only after a size.
      if (Accept(",")) {
        c.cx = Int();
        Expect(",");
        c.cy = Int();
        if (Accept(",")) c.style = static_cast<DWORD>(Expr(base | SS_ICON));
        if (Accept(",")) c.exStyle = static_cast<DWORD>(Expr());
      }
      return c;
    }
    for (const Short& s : kShort) {
      if (!IEquals(kw.text, s.kw)) continue;
      c.cls = s.cls;
      if (s.hasText) {
        textId();
      } else {
        c.id = Int();
        Expect(",");
      }
      rect();
      // Must run before the button kind is restored below. Kinds are numbers and not single bits,
      // so ORing would mix them: AUTOCHECKBOX (3) with BS_RADIOBUTTON (4) in the list would give
      // 7, which is BS_GROUPBOX.
      tail(s.style);
      // The keyword fixes the button kind even when a style list is given.
      if (c.cls == "Button") c.style = (c.style & ~static_cast<DWORD>(BS_TYPEMASK)) | (s.style & BS_TYPEMASK);
      return c;
    }
    throw ParseError{kw.line, "unknown control statement " + kw.text};
  }

  void Menu(int id) {
    RcMenu m;
    m.id = id;
    Begin();
    MenuItems(&m.items);
    End();
    menus[id] = std::move(m);
  }

  // Appends items up to the END of the block but leaves that END to the caller. A POPUP recurses
  // into its own item list, and its Nested lives until the inner END is taken, so the depth limit
  // covers the whole submenu.
  void MenuItems(std::vector<RcMenuItem>* out) {
    while (!AtEnd()) {
      RcMenuItem item;
      if (IsName("POPUP")) {
        Nested nested(*this, Peek().line);
        Take();
        item.popup = true;
        item.text = String();
        MenuOptions(&item);
        Begin();
        MenuItems(&item.items);
        End();
      } else if (IsName("MENUITEM")) {
        Take();
        if (IsName("SEPARATOR")) {
          Take();
          item.separator = true;
        } else {
          item.text = String();
          Expect(",");
          item.id = Int();
          MenuOptions(&item);
        }
      } else {
        throw ParseError{Peek().line, "MENUITEM or POPUP expected"};
      }
      out->push_back(std::move(item));
    }
  }

  // Commas between options are optional. Break and HELP options are accepted without being
  // recorded. The first other word ends the list and is left for the caller, which refuses it if
  // it doesn't fit there.
  void MenuOptions(RcMenuItem* item) {
    for (;;) {
      Accept(",");
      if (IsName("GRAYED") || IsName("INACTIVE")) {
        Take();
        item->grayed = true;
      } else if (IsName("CHECKED")) {
        Take();
        item->checked = true;
      } else if (IsName("MENUBARBREAK") || IsName("MENUBREAK") || IsName("HELP")) {
        Take();
      } else {
        return;
      }
    }
  }

  // id TOOLBAR cx, cy BEGIN BUTTON command | SEPARATOR ... END
  void Toolbar(int id) {
    RcToolbar bar;
    bar.id = id;
    bar.cx = Int();
    Expect(",");
    bar.cy = Int();
    // Both sides must lie in 1 to 256; the check comes before any button is read.
    if (bar.cx <= 0 || bar.cy <= 0 || bar.cx > 256 || bar.cy > 256) throw ParseError{Peek().line, "bad button size"};
    Begin();
    while (!AtEnd()) {
      const Token& t = Take();
      if (t.kind == Tok::Name && IEquals(t.text, "BUTTON")) bar.buttons.push_back(Int());
      else if (t.kind == Tok::Name && IEquals(t.text, "SEPARATOR")) bar.buttons.push_back(0);
      else throw ParseError{t.line, "BUTTON or SEPARATOR expected"};
    }
    End();
    toolbars[id] = std::move(bar);
  }

  void Accelerators(int id) {
    RcAccelTable table;
    table.id = id;
    Begin();
    while (!AtEnd()) {
      RcAccel a;
      bool ascii = false;
      if (Peek().kind == Tok::String) {
        std::string k = String();
        if (k.size() == 2 && k[0] == '^') {
          // "^C" means Ctrl+C as a control character: 'C' - 'A' + 1 = 3. Lower case gives the
          // same, since the letter is raised first.
          a.key = static_cast<WORD>(std::toupper(static_cast<unsigned char>(k[1])) - 'A' + 1);
        } else if (k.size() == 1) {
          a.key = static_cast<unsigned char>(k[0]);
          ascii = true;
        } else {
          throw ParseError{Peek().line, "bad accelerator key"};
        }
      } else {
        a.key = static_cast<WORD>(Int());
      }
      Expect(",");
      a.cmd = static_cast<WORD>(Int());
      // Options apply in the order written, so ASCII cancels an earlier VIRTKEY. The upper-casing
      // of a quoted letter has to wait until this loop is done: "x" is 0x78 as a character but
      // becomes 0x58 once VIRTKEY is known.
      while (Accept(",")) {
        if (Peek().kind != Tok::Name) throw ParseError{Peek().line, "accelerator option expected"};
        std::string o = Take().text;
        if (IEquals(o, "VIRTKEY")) a.flags |= kFVirtKey;
        else if (IEquals(o, "ASCII")) a.flags &= static_cast<BYTE>(~kFVirtKey);
        else if (IEquals(o, "SHIFT")) a.flags |= kFShift;
        else if (IEquals(o, "CONTROL")) a.flags |= kFControl;
        else if (IEquals(o, "ALT")) a.flags |= kFAlt;
        else if (IEquals(o, "NOINVERT")) {
        } else throw ParseError{Peek().line, "unknown accelerator option " + o};
      }
      // A quoted letter with VIRTKEY names the key of that letter.
      if (ascii && (a.flags & kFVirtKey)) a.key = static_cast<WORD>(std::toupper(a.key));
      table.entries.push_back(a);
    }
    End();
    accels[id] = std::move(table);
  }

  // Has to stay declared before cur_: members are initialised in declaration order, and cur_ gets
  // its first token from lex_.
  Lexer lex_;
  Token cur_;   // at hand
  Token prev_;  // taken last
  std::string folder_;
  int nesting_ = 0;
};

}  // namespace

long long RcSymbol(const std::string& name) {
  for (const Symbol& s : kSymbols)
    if (IEquals(name, s.name)) return s.value;
  return -1;
}

bool RcScript::Parse(const std::string& text, std::string* error) {
  try {
    // Built inside the try because the constructor already reads a token and may throw.
    Parser p(text, folder_);
    p.Run();
    // Reached only when Run got through the whole text. After a fault the tables still hold the
    // result of the last successful Parse.
    dialogs_ = std::move(p.dialogs);
    menus_ = std::move(p.menus);
    accels_ = std::move(p.accels);
    toolbars_ = std::move(p.toolbars);
    bitmaps_ = std::move(p.bitmaps);
    icons_ = std::move(p.icons);
    cursors_ = std::move(p.cursors);
    strings_ = std::move(p.strings);
    return true;
  } catch (const ParseError& e) {
    if (error) *error = "line " + std::to_string(e.line) + ": " + e.what;
    return false;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool RcScript::Load(const std::string& path, std::string* error) {
  // Binary mode hands the bytes over unchanged; the '\r' of Windows line ends is skipped as a
  // blank by the lexer.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // Must be set before Parse, which passes folder_ to the parser for building image paths.
  folder_ = win32::PathParent(path, win32::Separators::kSlash);
  return Parse(ss.str(), error);
}

// The pointer leads into the map and is valid until the next successful Parse replaces the table
// or the script is destroyed. The same holds for the menu, accelerator and toolbar lookups.
const RcDialog* RcScript::Dialog(int id) const {
  auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}
const RcMenu* RcScript::Menu(int id) const {
  auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : &it->second;
}
const RcAccelTable* RcScript::Accelerators(int id) const {
  auto it = accels_.find(id);
  return it == accels_.end() ? nullptr : &it->second;
}
const RcToolbar* RcScript::Toolbar(int id) const {
  auto it = toolbars_.find(id);
  return it == toolbars_.end() ? nullptr : &it->second;
}

std::string RcScript::BitmapPath(int id) const {
  auto it = bitmaps_.find(id);
  return it == bitmaps_.end() ? std::string() : it->second;
}
std::string RcScript::IconPath(int id) const {
  auto it = icons_.find(id);
  return it == icons_.end() ? std::string() : it->second;
}
std::string RcScript::CursorPath(int id) const {
  auto it = cursors_.find(id);
  return it == cursors_.end() ? std::string() : it->second;
}
// The return value tells a missing entry from one that is present but empty. On a miss *out is
// left untouched, and out may be null to test for presence.
bool RcScript::String(UINT id, std::string* out) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) return false;
  if (out) *out = it->second;
  return true;
}

namespace {
// Guards the map, the current handle and the handle counter together.
std::mutex g_modulesLock;
std::map<HINSTANCE, std::unique_ptr<RcScript>> g_modules;
HINSTANCE g_current = nullptr;
// Handles are plain numbers, 0x5100 for the first module, 0x5110 for the second, and must not be
// dereferenced. The counter only rises, so the handle of a freed module isn't given out again.
uintptr_t g_nextModule = 0x5100;
}  // namespace

HINSTANCE RcLoadModule(const std::string& path, std::string* error) {
  auto script = std::make_unique<RcScript>();
  // Reading and parsing happen before the lock is taken, so other threads aren't held up by file
  // access. A failed load uses up no handle.
  if (!script->Load(path, error)) return nullptr;
  std::lock_guard<std::mutex> lock(g_modulesLock);
  HINSTANCE h = reinterpret_cast<HINSTANCE>(g_nextModule);
  g_nextModule += 0x10;
  g_modules[h] = std::move(script);
  // The first module loaded becomes current by itself, as does the next one loaded after the
  // current module was freed.
  if (!g_current) g_current = h;
  return h;
}

// Destroys the script, and with it whatever RcModule and the lookups on that script pointed to. An
// unknown handle is ignored. If the module was current, none is until another is set or loaded.
void RcFreeModule(HINSTANCE module) {
  std::lock_guard<std::mutex> lock(g_modulesLock);
  g_modules.erase(module);
  if (g_current == module) g_current = nullptr;
}

// The lock covers the search, not the use of the result: the map keeps ownership, and the caller
// must not use the pointer after RcFreeModule.
const RcScript* RcModule(HINSTANCE module) {
  std::lock_guard<std::mutex> lock(g_modulesLock);
  auto it = g_modules.find(module);
  return it == g_modules.end() ? nullptr : it->second.get();
}

// The handle isn't checked against the map. With an unknown one RcModule finds nothing and
// RcString returns empty strings.
void RcSetCurrentModule(HINSTANCE module) {
  std::lock_guard<std::mutex> lock(g_modulesLock);
  g_current = module;
}

HINSTANCE RcCurrentModule() {
  std::lock_guard<std::mutex> lock(g_modulesLock);
  return g_current;
}

std::string RcString(UINT id) {
  // Both calls lock for themselves, one after the other; std::mutex isn't recursive, so
  // g_modulesLock must not be held around them.
  const RcScript* s = RcModule(RcCurrentModule());
  std::string out;
  if (s) s->String(id, &out);
  return out;
}

}  // namespace qelui

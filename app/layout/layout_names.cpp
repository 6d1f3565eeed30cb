/*
 * Builds and compares row names for the layout. SanitizeIsoName and TruncateName split text into
 * characters, so that a multibyte character counts once, while the short and numbered name makers
 * cut at CString positions. The numbered makers keep no state of their own: the caller's counter
 * carries the last number from call to call. MatchNamePattern does the wildcard comparison that
 * FindItemText runs on the rows it visits, and the search hands its result back through the
 * caller's SLayoutSearch.
 */
#include "layout/layout_names.h"

#include <string>
#include <vector>

#include "mfc/mbcs.h"

namespace {

// Characters of a UTF-8 text (a lead byte and its continuation bytes count
// as one).
std::vector<std::string> Chars(const CString& text) {
  std::vector<std::string> out;
  std::string_view v = text.View();
  for (size_t i = 0; i < v.size();) {
    // A stray continuation byte becomes an item of its own. No item is ever empty, which
    // SanitizeIsoName needs when it reads c[0].
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0xC0) {
      while (i + n < v.size() && (static_cast<unsigned char>(v[i + n]) & 0xC0) == 0x80) ++n;
    }
    out.emplace_back(v.substr(i, n));
    i += n;
  }
  return out;
}

CString Join(const std::vector<std::string>& chars, size_t from, size_t count) {
  std::string s;
  for (size_t i = from; i < from + count && i < chars.size(); ++i) s += chars[i];
  return CString(s);
}

CString Upper(CString s) {
  s.MakeUpper();
  return s;
}

}  // namespace

DWORD SLayoutNameMode::IsoMode() const {
  if (dvd) {
    // A DVD project holds the mode as a number in these bits; 0 and 1 both map to mode 0.
    switch (fileSystem & 0xF00000) {
      case 0:
      case 0x100000: return 0;
      case 0x200000: return 0x200;
      case 0x300000: return 0x400;
      case 0x400000: return 0x800;
      default: return 0xFFFFFFFFu;
    }
  }
  // A CD project holds one bit per mode, so two bits at once, such as 0x600, give 0xFFFFFFFF.
  DWORD m = fileSystem & 0xE00;
  return (m == 0 || m == 0x200 || m == 0x400 || m == 0x800) ? m : 0xFFFFFFFFu;
}

CString SanitizeIsoName(const CString& name) {
  std::string out;
  for (const std::string& c : Chars(name)) {
    char ch = c[0];
    // Lower-case letters are replaced too, so MakeShortName turns its result to upper case before
    // it comes here.
    bool keep = c.size() == 1 && ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.');
    out += keep ? c : std::string("_");
  }
  return CString(out);
}

CString MakeShortName(const CString& name, BOOL underscore) {
  if (name.IsEmpty()) return name;
  const int dot = name.ReverseFind('.');
  CString base, ext;
  if (dot >= 0) {
    // The extension keeps its dot and at most three more characters. A name whose last dot is at
    // position 8 or earlier goes back unchanged, case included.
    ext = name.Mid(dot).Left(4);
    base = name.Left(dot);
    if (dot <= 8) return name;
  } else if (name.GetLength() <= 8) {
    return name;
  }
  const char tail = underscore ? '_' : '~';
  int number = 0;
  int at = base.Find(tail);
  if (at >= 0 && at + 1 < base.GetLength()) {
    number = atoi(base.Mid(at + 1));
    base = base.Left(at);
  }
  CString digits;
  digits.Format("%d", number + 1);
  const int n = digits.GetLength();
  // Leaves room for the tail character and the digits within eight: "LONGFILE~1.TXT" has number 1,
  // so the digits are "2", the base is cut to 7 - 1 = 6 characters and the result is
  // "LONGFI~2.TXT".
  if (!base.IsEmpty() && n < 7 && base.GetLength() + n != 7) base = base.Left(7 - n);
  // A name that starts with the tail character has no base left, so its own first six characters
  // serve.
  if (base.IsEmpty()) base = name.Left(6);
  CString result = base;
  result += tail;
  result += digits;
  result += ext;
  result.MakeUpper();
  if (underscore) result = SanitizeIsoName(result);
  return result;
}

CString MakeNumberedName(const CString& name, DWORD& counter) {
  if (name.IsEmpty()) return name;
  CString current;
  current.Format("(%u)", counter);
  // Counting goes on only while the name still carries the number given last; otherwise it
  // restarts at 1.
  counter = name.Find(current) >= 0 ? counter + 1 : 1;
  CString n;
  n.Format("%u", counter);
  const int L = n.GetLength();
  const CString mark = "(" + n + ")";
  const int dot = name.ReverseFind('.');
  if (dot < 0) {
    CString kept = name.GetLength() > L ? name.Left(name.GetLength() - L) : name;
    return kept + mark;
  }
  // The base gives up the room for the mark if it is longer than the mark: "picture.jpg" with
  // counter 0 becomes "pict(1).jpg", and that name passed in again becomes "pict(2).jpg".
  if (dot > L + 2) return name.Left(dot - (L + 2)) + mark + name.Mid(dot);
  CString ext = name.Mid(dot);
  // A short base stays whole and the extension is cut instead: "ab.html" becomes "ab(1).h".
  CString shortened = ext.GetLength() > L + 2 ? ext.Left(ext.GetLength() - (L + 2)) : CString();
  return name.Left(dot) + mark + shortened;
}

CString MakeNumberedShortName(const CString& name, DWORD& counter) {
  ++counter;
  CString a, b;
  a.Format("_%u", counter);
  b.Format("~%u", counter);
  // "REPORT_1" with counter 0 already holds "_1", so the counter moves on to 2 and the result is
  // "REPORT_2".
  if (name.Find(a) >= 0 || name.Find(b) >= 0) ++counter;
  CString result = name.Left(6);
  CString number;
  number.Format("_%u", counter);
  return result + number;
}

BOOL IsAudioFileName(const CString& name) {
  if (name.GetLength() <= 3 || name.Find('.') < 0) return FALSE;
  CString tail = name.Right(4);
  const int dot = name.ReverseFind('.');
  if (name.GetLength() - dot < 4) tail = name.Mid(dot);
  tail.MakeLower();
  return tail.Find(".wav") >= 0 || tail.Find(".mp3") >= 0 || tail.Find(".wma") >= 0;
}

CString TruncateName(const CString& name, int limit, BOOL jolietOrUdf) {
  std::vector<std::string> chars = Chars(name);
  if (!jolietOrUdf || static_cast<int>(chars.size()) <= limit || limit < 0) return CString();
  size_t dot = std::string::npos;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == ".") dot = i;
  }
  if (dot == std::string::npos) return Join(chars, 0, limit);
  size_t baseLen = std::min<size_t>(dot, limit);
  size_t extLen = std::min<size_t>(chars.size() - dot, limit);
  // The longer part gives way, and on a tie the extension does. "holiday.jpeg" with limit 8 has
  // parts of 7 and 5 (dot included), so the base shrinks to 3: "hol.jpeg".
  if (baseLen + extLen > static_cast<size_t>(limit)) {
    if (baseLen > extLen) baseLen = limit - extLen;
    else extLen = limit - baseLen;
  }
  return Join(chars, 0, baseLen) + Join(chars, dot, extLen);
}

namespace {

// Compares one pattern part with one name part. `whole`: the name must be
// used up too unless the part holds "*".
bool MatchPart(const CString& pattern, const CString& name, bool whole) {
  int pos = 0;
  const int n = name.GetLength();
  bool star = false;
  for (int i = 0; i < pattern.GetLength(); ++i) {
    const char p = pattern[i];
    if (p == '*') {
      star = true;
      // Jumps to where the rest of the pattern would end exactly with the name: for "A*Z" and
      // "ABCZ" one pattern character is left, so comparing goes on at 4 - 1 = 3.
      pos = n - (pattern.GetLength() - i - 1);
      // A rest longer than the name would start before it.
      if (pos < 0) return false;
      continue;
    }
    if (pos >= n) return false;
    if (p != '?' && p != name[pos]) return false;
    ++pos;
  }
  return !whole || star || pos >= n;
}

}  // namespace

BOOL MatchNamePattern(const CString& fullName, const CString& fullPattern, BOOL invert) {
  if (fullPattern.IsEmpty()) return TRUE;
  CString name = fullName.Mid(fullName.ReverseFind('\\') + 1);
  CString pattern = Upper(fullPattern);
  name.MakeUpper();
  CString patternBase, patternExt;
  const int pdot = pattern.Find('.');
  if (pdot >= 0) {
    patternBase = pattern.Left(pdot);
    patternExt = pattern.Mid(pdot + 1);
  } else {
    // A pattern without a dot is tested against the extension, or against the whole name if that
    // has no dot.
    patternExt = pattern;
  }
  CString nameBase = name, nameExt = name;
  const int ndot = name.ReverseFind('.');
  if (ndot >= 0) {
    nameBase = name.Left(ndot);
    if (ndot + 1 < name.GetLength()) nameExt = name.Mid(ndot + 1);
  }
  bool baseOk;
  if (patternBase.IsEmpty() || patternBase == "*") {
    baseOk = true;
  } else {
    // The base needs only a matching start, so "AB.TXT" accepts "ABC.TXT". Inversion works on each
    // part by itself, and an empty or "*" part passes either way.
    baseOk = MatchPart(patternBase, nameBase, false) != static_cast<bool>(invert);
  }
  bool extOk;
  if (patternExt.IsEmpty() || patternExt == "*") {
    extOk = true;
  } else {
    extOk = MatchPart(patternExt, nameExt, true) != static_cast<bool>(invert);
  }
  return baseOk && extOk ? TRUE : FALSE;
}

void FindItemText(const CLayoutModel& model, SLayoutSearch& search, LayoutRowId row, const CString& pattern) {
  if (model.RowCount() <= 1 || !model.IsRow(row) || search.finished) return;
  std::vector<LayoutRowId> pending{row};
  while (!pending.empty() && !search.finished) {
    LayoutRowId r = pending.back();
    pending.pop_back();
    if (MatchNamePattern(model.Text(r, 0), pattern, FALSE) && !(model.State(r) & kRowSelected)) {
      search.finished = 1;
      search.found = r;
      return;
    }
    if (search.branch) {
      // Children are pushed last to first, so the first child is popped next and the walk stays in
      // pre-order.
      for (LayoutRowId c = model.LastChild(r); c != 0; c = model.PrevSibling(c)) pending.push_back(c);
    } else {
      LayoutRowId next = model.NextSibling(r);
      if (next == 0) search.finished = 1;
      else pending.push_back(next);
    }
  }
  // A search without a hit ends as finished too, with `found` left as the caller set it.
  if (pending.empty()) search.finished = 1;
}

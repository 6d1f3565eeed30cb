// Name mapping of the ISO 9660 and Joliet hierarchies.
#include "image/iso_names.h"

#include "core/utf8.h"

namespace {

// Turns source names into ISO 9660 or Joliet form in two steps. IsoFormName and JolietFormName
// decode the UTF-8 bytes, replace what the hierarchy does not allow and shorten through
// SplitExtension and Fit; they keep no state, so two source names can end up equal.
// CIsoNameSpace::Unique then settles such clashes against the names it has already handed out, and
// so has to run on the finished form.
bool IsDChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Splits at the last dot: base and extension (without the dot); no dot or a
// leading dot only: everything is the base.
template <class String>
void SplitExtension(const String& name, String* base, String* ext, bool* hasDot) {
  size_t dot = name.rfind(static_cast<typename String::value_type>('.'));
  if (dot == String::npos || dot == 0) {
    *base = name;
    ext->clear();
    *hasDot = false;
  } else {
    *base = name.substr(0, dot);
    *ext = name.substr(dot + 1);
    *hasDot = true;
  }
}

// Cuts base and extension so that together they hold at most `limit`
// characters (the dot not counted), the extension keeping up to 8.
template <class String>
String Fit(String base, String ext, bool hasDot, size_t limit) {
  if (ext.size() > 8 && base.size() + ext.size() > limit) ext.resize(8);
  // The extension wins over the base: with limit 30, a base of 25 and an extension of 10 become 22
  // and 8.
  if (base.size() + ext.size() > limit) base.resize(limit > ext.size() ? limit - ext.size() : 1);
  if (!hasDot) return base;
  String dot(1, static_cast<typename String::value_type>('.'));
  return base + dot + ext;
}

}  // namespace

std::string IsoFormName(const std::string& name, bool folder, bool separator) {
  std::string mapped;
  mapped.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    // One "_" for each character beyond ASCII (or byte that starts none).
    char32_t code = 0;
    size_t n = cdx::Utf8Decode(name.data() + i, name.size() - i, &code);
    // A byte that does not decode still counts as one, otherwise the loop would not advance.
    if (n == 0) n = 1;
    char m = '_';
    if (n == 1 && static_cast<unsigned char>(name[i]) < 0x80) {
      char ch = name[i];
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (IsDChar(ch) || ch == '.') m = ch;
    }
    mapped += m;
    i += n;
  }
  if (mapped.empty()) mapped = "_";
  std::string base, ext;
  bool hasDot = false;
  if (folder) {
    base = mapped;
  } else {
    SplitExtension(mapped, &base, &ext, &hasDot);
  }
  // Only the dot split off above survives: "a.tar.gz" gives "A_TAR.GZ", ".profile" gives
  // "_PROFILE".
  for (char& c : base) {
    if (c == '.') c = '_';
  }
  if (base.empty()) base = "_";
  if (!folder && separator) hasDot = true;
  return Fit(base, ext, hasDot, folder ? kIsoFolderNameMax : kIsoFileNameMax);
}

std::u16string JolietFormName(const std::string& name, bool folder) {
  std::u16string units;
  units.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    char32_t cp = cdx::kUtf8Replacement;
    size_t n = cdx::Utf8Decode(name.data() + i, name.size() - i, &cp);
    if (n == 0) {
      cp = cdx::kUtf8Replacement;
      n = 1;
    }
    if (cp == 0xFFFD || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20 || cp == '*' || cp == '/' ||
        cp == ':' || cp == ';' || cp == '?' || cp == '\\') {
      cp = '_';
    }
    units += static_cast<char16_t>(cp);
    i += n;
  }
  if (units.empty()) units = u"_";
  if (units.size() <= kJolietNameMax) return units;
  std::u16string base, ext;
  bool hasDot = false;
  if (folder) {
    base = units;
  } else {
    SplitExtension(units, &base, &ext, &hasDot);
  }
  // Here the dot counts, so Fit gets 63 for base and extension and the result stays at 64.
  return Fit(base, ext, hasDot, kJolietNameMax - (hasDot ? 1 : 0));
}

template <class String>
String CIsoNameSpace<String>::Unique(const String& name, size_t limit) {
  if (limit == 0) limit = m_limit;
  if (m_taken.insert(name).second) return name;
  using Char = typename String::value_type;
  String base, ext;
  bool hasDot = false;
  SplitExtension(name, &base, &ext, &hasDot);
  String key = name;
  // The counter is kept per requested name, so a repeated clash goes on from the last number
  // instead of trying "~1" again.
  unsigned& next = m_nextNumber[key];
  for (;;) {
    ++next;
    std::string digits = "~" + std::to_string(next);
    String suffix(digits.begin(), digits.end());
    // Joliet example: limit 64, base 60, extension 3. The dot and extension use 4, room is 60, and
    // "~1" cuts the base to 58.
    size_t used = ext.size() + (hasDot && m_dotCounts ? 1 : 0);
    size_t room = limit > used ? limit - used : 1;
    String b = base;
    if (b.size() + suffix.size() > room) b.resize(room > suffix.size() ? room - suffix.size() : 0);
    String candidate = b + suffix;
    if (hasDot) candidate += static_cast<Char>('.');
    candidate += ext;
    // The insert is also the test: a candidate that a source name already took is skipped and the
    // next number tried.
    if (m_taken.insert(candidate).second) return candidate;
  }
}

// The template bodies are in this file, so the two instantiations the header declares extern must
// be made here.
template class CIsoNameSpace<std::string>;
template class CIsoNameSpace<std::u16string>;

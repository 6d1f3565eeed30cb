// Name mapping of the ISO 9660 and Joliet hierarchies.
//
// ISO 9660 names (ECMA-119 level 2) hold d-characters only (A-Z, 0-9, "_")
// and one "." between name and extension; a file's name and extension
// together take at most 30 characters, a folder's name at most 31. Joliet
// names are UCS-2 big-endian with at most 64 characters in front of the
// version suffix; "*", "/", ":", ";", "?" and "\" are not allowed in them.
// A name that is too long keeps its extension and loses the end of its base
// name; a name that then equals one already taken in the same folder gets
// "~n" in front of the extension with the lowest free n. Each folder has its
// own CIsoNameSpace, so a whole folder maps in time near linear in its size.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "win32/types.h"

// Limits of one identifier (without the ";1" suffix).
constexpr size_t kIsoFileNameMax = 30;    // name + extension of a file
constexpr size_t kIsoFolderNameMax = 31;  // name of a folder
constexpr size_t kJolietNameMax = 64;     // UCS-2 characters

// The ISO 9660 form of a source name (the short name as given, or the long
// name): lower-case ASCII letters upper-cased, other characters outside the
// d-characters made "_", every dot but a file's last one made "_", cut to the
// limit keeping the extension. Not yet unique.
// With `separator` a file without extension keeps the "." that ECMA-119
// 7.5.1 puts between name and extension ("A." recorded as "A.;1").
QEL_EXPORT std::string IsoFormName(const std::string& name, bool folder, bool separator = false);

// The Joliet form of a UTF-8 name: UCS-2 code units (characters beyond the
// basic plane and invalid bytes become "_"), forbidden characters made "_",
// cut to 64 characters keeping the extension. Not yet unique.
QEL_EXPORT std::u16string JolietFormName(const std::string& utf8Name, bool folder);

// The names already given in one folder of one hierarchy.
template <class String>
class CIsoNameSpace {
 public:
  // `limit`: characters of a name; `dotCounts`: whether the dot between
  // name and extension is one of them (Joliet) or not (ISO 9660 files).
  CIsoNameSpace(size_t limit, bool dotCounts) : m_limit(limit), m_dotCounts(dotCounts) {}
  // Answers `name` when it is still free in the folder, else the name with
  // "~n" before the extension (the base cut so the limit holds).
  String Unique(const String& name, size_t limit = 0);

 private:
  struct Hash {
    size_t operator()(const String& s) const { return std::hash<String>()(s); }
  };
  size_t m_limit;
  bool m_dotCounts;
  std::unordered_set<String, Hash> m_taken;
  std::unordered_map<String, unsigned, Hash> m_nextNumber;  // by base + extension
};

extern template class CIsoNameSpace<std::string>;
extern template class CIsoNameSpace<std::u16string>;

// Where a host path splits into its folder and its last name.
//
// Host paths are split as the rest of the suite takes them: "\" and "/" both
// separate (the kernel layer turns "\" into "/" at its boundary). Paths that
// the system itself hands over (a link read below /proc or /sys, a device
// node, the path of a URL) may hold a "\" inside a name: split those with
// Separators::kSlash.
//
// Header only, with nothing but the standard library below it, so that every
// layer and program may use it, also those that do not link the kernel layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace win32 {

enum class Separators {
  kEither,  // "\" or "/"
  kSlash,   // "/" only
};

inline bool IsPathSeparator(char c, Separators separators = Separators::kEither) {
  return c == '/' || (c == '\\' && separators == Separators::kEither);
}

// Where the last name starts: just after the last separator, 0 when the path
// has none ("a/b.txt" -> 2, "b.txt" -> 0, "a/" -> 2).
inline size_t PathNameStart(std::string_view path, Separators separators = Separators::kEither) {
  const size_t last = path.find_last_of(separators == Separators::kEither ? "/\\" : "/");
  return last == std::string_view::npos ? 0 : last + 1;
}

// The last name: all of a path without a separator, "" for one that ends in
// a separator ("a/b.txt" -> "b.txt", "a/" -> "").
inline std::string PathName(std::string_view path, Separators separators = Separators::kEither) {
  return std::string(path.substr(PathNameStart(path, separators)));
}

// The folder with its separator, for a name to be put behind it: "a/b" ->
// "a/", "/b" -> "/", "b" -> "".
inline std::string PathFolder(std::string_view path, Separators separators = Separators::kEither) {
  return std::string(path.substr(0, PathNameStart(path, separators)));
}

// The folder as a path of its own, to open or to walk up from: without its
// trailing separator, the root ("/") for a name in the root, "." for a path
// without a separator ("a/b" -> "a", "/b" -> "/", "b" -> ".").
inline std::string PathParent(std::string_view path, Separators separators = Separators::kEither) {
  const size_t start = PathNameStart(path, separators);
  if (start == 0) return ".";
  return std::string(path.substr(0, start == 1 ? 1 : start - 1));
}

// The path without the separators it ends in; a root stays ("a/b//" ->
// "a/b", "/" -> "/", "//" -> "/").
inline std::string TrimTrailingSeparators(std::string_view path, Separators separators = Separators::kEither) {
  while (path.size() > 1 && IsPathSeparator(path.back(), separators)) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace win32

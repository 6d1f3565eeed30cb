// Splitting host paths into folder and last name: either separator or "/"
// alone, trailing separators, no separator, the root, the empty path.
#include <gtest/gtest.h>

#include <string>

#include "win32/path_parts.h"

namespace {

using win32::Separators;

struct PathCase {
  const char* path;
  Separators separators;
  const char* name;
  const char* folder;
  const char* parent;
  const char* trimmed;
};

const PathCase kCases[] = {
    // path               separators           name      folder        parent      trimmed
    {"/home/a/b.iso", Separators::kEither, "b.iso", "/home/a/", "/home/a", "/home/a/b.iso"},
    {"C:\\disc\\b.iso", Separators::kEither, "b.iso", "C:\\disc\\", "C:\\disc", "C:\\disc\\b.iso"},
    {"C:\\disc/sub\\b", Separators::kEither, "b", "C:\\disc/sub\\", "C:\\disc/sub", "C:\\disc/sub\\b"},
    {"a/b\\c", Separators::kEither, "c", "a/b\\", "a/b", "a/b\\c"},
    // A "\" inside a name that the system gave.
    {"a/b\\c", Separators::kSlash, "b\\c", "a/", "a", "a/b\\c"},
    {"b\\c", Separators::kSlash, "b\\c", "", ".", "b\\c"},
    {"a/b\\", Separators::kSlash, "b\\", "a/", "a", "a/b\\"},
    // No separator at all.
    {"b.iso", Separators::kEither, "b.iso", "", ".", "b.iso"},
    {"b.iso", Separators::kSlash, "b.iso", "", ".", "b.iso"},
    // Trailing separators: no name; trimming keeps the folder.
    {"/home/a/", Separators::kEither, "", "/home/a/", "/home/a", "/home/a"},
    {"/home/a//", Separators::kEither, "", "/home/a//", "/home/a/", "/home/a"},
    {"C:\\disc\\", Separators::kEither, "", "C:\\disc\\", "C:\\disc", "C:\\disc"},
    {"a/\\/", Separators::kEither, "", "a/\\/", "a/\\", "a"},
    // The root and names in it.
    {"/", Separators::kEither, "", "/", "/", "/"},
    {"//", Separators::kEither, "", "//", "/", "/"},
    {"\\", Separators::kEither, "", "\\", "\\", "\\"},
    {"/b", Separators::kEither, "b", "/", "/", "/b"},
    {"\\b", Separators::kEither, "b", "\\", "\\", "\\b"},
    {"\\b", Separators::kSlash, "\\b", "", ".", "\\b"},
    // The empty path.
    {"", Separators::kEither, "", "", ".", ""},
    {"", Separators::kSlash, "", "", ".", ""},
};

TEST(PathParts, SplitsEachCase) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(std::string("path \"") + c.path + "\"" + (c.separators == Separators::kSlash ? " (slash only)" : ""));
    EXPECT_EQ(win32::PathName(c.path, c.separators), c.name);
    EXPECT_EQ(win32::PathFolder(c.path, c.separators), c.folder);
    EXPECT_EQ(win32::PathParent(c.path, c.separators), c.parent);
    EXPECT_EQ(win32::TrimTrailingSeparators(c.path, c.separators), c.trimmed);
    // Folder and name put together give the path back.
    EXPECT_EQ(win32::PathFolder(c.path, c.separators) + win32::PathName(c.path, c.separators), c.path);
    EXPECT_EQ(win32::PathNameStart(c.path, c.separators), std::string(c.folder).size());
  }
}

TEST(PathParts, EitherSeparatorIsTheDefault) {
  EXPECT_EQ(win32::PathName("a\\b"), "b");
  EXPECT_EQ(win32::PathParent("a\\b"), "a");
  EXPECT_TRUE(win32::IsPathSeparator('\\'));
  EXPECT_FALSE(win32::IsPathSeparator('\\', Separators::kSlash));
  EXPECT_TRUE(win32::IsPathSeparator('/', Separators::kSlash));
  EXPECT_FALSE(win32::IsPathSeparator(':'));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace qeltest;

TEST(TempFolder, IsPrivateAndGoesWithEverythingInIt) {
  TempFolder outside("qeltesting-outside");
  ASSERT_TRUE(WriteFileText(outside / "keep.txt", "kept"));
  std::optional<TempFolder> folder(std::in_place, "qeltesting");
  const std::string path = folder->Path();
  ASSERT_TRUE(fs::is_directory(path));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777u);
  EXPECT_NE(path, TempFolder("qeltesting").Path());
  // A nested tree with a read-only folder, a name with a quote and a link
  // out of the folder: everything inside goes, the link's target stays.
  fs::create_directories(*folder / "a/b'c/d");
  ASSERT_TRUE(WriteFileText(*folder / "a/b'c/d/file.bin", std::string("x\0y", 3)));
  EXPECT_EQ(std::string("x\0y", 3), ReadFileText(*folder / "a/b'c/d/file.bin"));
  fs::create_directory_symlink(outside.Path(), *folder / "a/link");
  ASSERT_EQ(0, chmod((*folder / "a/b'c").c_str(), 0500));
  folder.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ("kept", ReadFileText(outside / "keep.txt"));
}

TEST(TempFolder, RemoveAllTakesFilesFoldersAndMissingPaths) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileText(folder / "file", "1"));
  fs::create_directories(folder / "sub/sub");
  RemoveAll(folder / "file");
  RemoveAll(folder / "sub");
  RemoveAll(folder / "never-made");
  RemoveAll("");
  EXPECT_TRUE(fs::is_empty(folder.Path()));
}

TEST(TempFolder, SplitLinesDropsLineEnds) {
  EXPECT_EQ((std::vector<std::string>{"a", "", "b c"}), SplitLines("a\n\nb c\n"));
  EXPECT_EQ((std::vector<std::string>{"last"}), SplitLines("last"));
  EXPECT_TRUE(SplitLines("").empty());
}

TEST(PeerTool, RunTakesOutputErrorAndStatus) {
  struct Row {
    const char* command;
    int status;
    std::string output;
  } rows[] = {
      {"printf 'one\\n'", 0, "one\n"},
      {"echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
      {"printf 'a\\0b'", 0, std::string("a\0b", 3)},
      {"exit 0 # a comment at the end", 0, ""},
      {"kill -9 $$", -1, ""},
  };
  for (const Row& r : rows) {
    ToolRun run = RunTool(r.command);
    EXPECT_EQ(r.status, run.status) << r.command;
    EXPECT_EQ(r.status == 0, run.Ok()) << r.command;
    EXPECT_EQ(r.output, run.output) << r.command;
  }
  EXPECT_EQ(127, RunTool("/nonexistent/program-that-is-not-there").status);
  int status = 0;
  EXPECT_EQ("x\n", Shell("echo x; exit 4", &status));
  EXPECT_EQ(4, status);
}

TEST(PeerTool, QuotedArgumentsReachTheToolUnchanged) {
  for (std::string text : {"plain", "two words", "it's", "'", "$(id) `id` ; | & > *", "", "a\nb", "\\'\\"}) {
    ToolRun run = RunTool("printf %s " + ShellQuote(text));
    EXPECT_TRUE(run.Ok()) << text;
    EXPECT_EQ(text, run.output);
  }
}

TEST(PeerTool, InstalledLooksOnThePath) {
  EXPECT_TRUE(ToolInstalled("sh"));
  EXPECT_TRUE(ToolInstalled("/bin/sh"));
  EXPECT_FALSE(ToolInstalled("qel-no-such-tool"));
  EXPECT_FALSE(ToolInstalled(""));
  TempFolder folder;
  ASSERT_TRUE(WriteFileText(folder / "plain", "#!/bin/sh\nexit 0\n"));
  EXPECT_FALSE(ToolInstalled(folder / "plain"));  // a file, but not executable
  EXPECT_FALSE(ToolInstalled(folder.Path()));     // a folder
  ASSERT_TRUE(WriteFileText(folder / "qel-own-tool", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(0, chmod((folder / "qel-own-tool").c_str(), 0755));
  const std::string saved = std::getenv("PATH");
  setenv("PATH", (folder.Path() + ":" + saved).c_str(), 1);
  EXPECT_TRUE(ToolInstalled("qel-own-tool"));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(ToolInstalled("qel-own-tool"));
}

}  // namespace

// Helpers of the media tests: running the Debian tools that make inputs and
// check outputs, a scratch folder per test, and whole-file reads.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qeltest/peer_tool.h"

namespace media_test {

// Runs a shell command; answers its exit status and fills `output` with
// what it printed (standard output and error).
inline int Shell(const std::string& command, std::string* output = nullptr) {
  qeltest::ToolRun run = qeltest::RunTool(command);
  if (output != nullptr) *output = std::move(run.output);
  return run.status;
}

inline bool Have(const std::string& tool) { return qeltest::ToolInstalled(tool); }

// A fresh folder below the build tree's temporary area, removed at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's name holds a "/": keep the folder one level
    // deep, so that removing it leaves nothing behind.
    std::string test = info ? info->name() : "x";
    std::replace(test.begin(), test.end(), '/', '_');
    path_ = std::filesystem::temp_directory_path() /
            ("qel-media-" + std::to_string(::getpid()) + "-" + name + "-" + test);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `key=value` lines of `ffprobe -of default=nw=1` (first occurrence wins
// unless a prefix such as the stream kind is given by the caller).
inline std::map<std::string, std::string> KeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    values.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return values;
}

// ffprobe's fields of one stream kind ("audio", "video") or of the format.
inline std::map<std::string, std::string> Probe(const std::string& path, const std::string& what) {
  std::string out;
  if (what == "format") Shell("ffprobe -v error -show_entries format -of default=nw=1 '" + path + "'", &out);
  else
    Shell("ffprobe -v error -select_streams " + what.substr(0, 1) + ":0 -show_entries stream -of default=nw=1 '" +
              path + "'",
          &out);
  return KeyValues(out);
}

}  // namespace media_test

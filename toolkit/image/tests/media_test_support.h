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

// A WAV file in the WAVE_FORMAT_EXTENSIBLE form: `pcm` samples of
// `channels` x `bits` at `rate`, with the sub-format GUID whose first byte
// is `subFormat` (1 PCM, 3 IEEE float).
inline std::vector<unsigned char> ExtensibleWav(const std::vector<unsigned char>& pcm, unsigned channels, unsigned rate,
                                                unsigned bits, unsigned char subFormat = 1) {
  std::vector<unsigned char> b;
  auto put = [&](unsigned long v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  put(4 + 8 + 40 + 8 + pcm.size(), 4);
  tag("WAVE");
  tag("fmt ");
  put(40, 4);
  put(0xFFFE, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  put(22, 2);                         // extension size
  put(bits, 2);                       // valid bits
  put(channels == 1 ? 0x4 : 0x3, 4);  // channel mask
  const unsigned char guid[16] = {subFormat, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  b.insert(b.end(), guid, guid + 16);
  tag("data");
  put(pcm.size(), 4);
  b.insert(b.end(), pcm.begin(), pcm.end());
  return b;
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

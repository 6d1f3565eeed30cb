// Helpers shared by the fuzz harnesses.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mfc/exceptions.h"

namespace qelfuzz {

// A folder of this process for the files a harness hands to a parser; made
// on first use and removed when the process ends. Harnesses write (and the
// server's state syncs) files for every input: without a TMPDIR of the
// caller's the folder lies in memory (/dev/shm) where there is one, so that
// the disk does not set the pace (the dialogue harness runs ten times as
// many inputs there).
inline const std::string& WorkFolder() {
  struct Folder {
    std::string path;
    Folder() {
      std::filesystem::path base = std::filesystem::temp_directory_path();
      if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
      std::string pattern = (base / "qelfuzz-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder;
  return folder.path;
}

// Writes the input to a file of the work folder and answers its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  std::string path = WorkFolder() + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

// The seed writers' output: <out>/<harness>/<name> holding `bytes`.
inline void SaveSeed(const std::string& out, const std::string& harness, const std::string& name,
                     const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(out + "/" + harness);
  std::ofstream(out + "/" + harness + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file's bytes (none when it cannot be read).
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `body`; the framework's exceptions are the parsers' way of refusing
// bad input and are deleted, anything else escapes (and fails the run).
template <class Body>
void Refusable(Body body) {
  try {
    body();
  } catch (CException* e) {
    e->Delete();
  }
}

}  // namespace qelfuzz

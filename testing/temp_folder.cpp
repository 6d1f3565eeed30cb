/*
 * Makes and removes temporary folders and reads and writes whole files for tests. A TempFolder
 * takes its unique path from mkdtemp and hands it to RemoveAll when it goes. Removal and reading
 * report no errors, while the constructor throws and WriteFileText answers false.
 */
#include "qeltest/temp_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qeltest {

namespace {

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = TempRoot() + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder: " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() { RemoveAll(path_); }

void RemoveAll(const std::string& path) {
  if (path.empty()) return;
  std::error_code ignored;
  // Folders a test made read-only are opened up first so that their entries
  // can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ignored);
       !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so the second check keeps the permissions of a link's target
    // outside the tree unchanged.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  // For a plain file the iterator fails at once; that error is dropped and remove_all still takes
  // the file. The loop visits only entries, so the top folder gets its permissions here.
  ignored.clear();
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool WriteFileText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first lets a failed write of buffered bytes show in the result.
  return static_cast<bool>(out.flush());
}

}  // namespace qeltest

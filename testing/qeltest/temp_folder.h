// A temporary folder for one test or fixture: made fresh and private under
// the system's temporary folder, removed with everything in it when the
// object goes (std::filesystem, no shell).
#pragma once

#include <string>
#include <vector>

namespace qeltest {

class TempFolder {
 public:
  // A new folder named "<prefix>-XXXXXX" under $TMPDIR (else /tmp). Throws
  // std::runtime_error when it cannot be made.
  explicit TempFolder(const std::string& prefix = "qeltest");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes a file or a folder with everything in it; a missing path is not an
// error. For paths a test made in some other way.
void RemoveAll(const std::string& path);

// The whole contents of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);
// Creates or replaces a file with the given bytes; false on failure.
bool WriteFileText(const std::string& path, const std::string& bytes);

}  // namespace qeltest

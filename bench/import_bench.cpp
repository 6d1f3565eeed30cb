// Import benchmark: an image of one folder of 50,000 files (ISO 9660 and
// Joliet, written by xorriso) read by the import reader and, in the same
// run, listed by isoinfo -l -J. Prints both wall times and their ratio.
//
// QEL_IMPORT_BENCH_FILES: files in the folder (default 50,000).
// QEL_IMPORT_BENCH_DIR: where the tree and the image go (default the temp
// folder).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "image/iso_import.h"
#include "qeltest/temp_folder.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class FileBlocks : public CCdiReader {
 public:
  explicit FileBlocks(const std::string& path) : m_in(path, std::ios::binary) {}
  BOOL Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) override {
    blockSize = 2048;
    headerOffset = startAddress = 0;
    return m_in.good() ? TRUE : FALSE;
  }
  BOOL Read(BYTE* buffer, DWORD address, DWORD count) override {
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(address) * 2048);
    m_in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count) * 2048);
    return m_in.gcount() == static_cast<std::streamsize>(count) * 2048 ? TRUE : FALSE;
  }
  BOOL Close() override { return TRUE; }

 private:
  std::ifstream m_in;
};

}  // namespace

int main() {
  const char* count = std::getenv("QEL_IMPORT_BENCH_FILES");
  const int files = count != nullptr ? std::atoi(count) : 50000;
  const char* where = std::getenv("QEL_IMPORT_BENCH_DIR");
  qeltest::TempFolder temp("import-bench");
  const std::string base = where != nullptr ? std::string(where) : temp.Path();
  const std::string tree = base + "/tree", image = base + "/tree.iso";
  ::mkdir(tree.c_str(), 0755);
  ::mkdir((tree + "/many").c_str(), 0755);
  for (int i = 0; i < files; ++i) std::ofstream(tree + "/many/file number " + std::to_string(i) + ".txt") << i;
  if (std::system(("xorriso -as mkisofs -quiet -J -o '" + image + "' '" + tree + "' >/dev/null 2>&1").c_str()) != 0) {
    std::printf("xorriso failed\n");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  FileBlocks blocks(image);
  CCdi cdi;
  const DWORD result = cdi.Initialize(&blocks, FALSE);
  const double ours = Seconds(start);
  start = std::chrono::steady_clock::now();
  const int rc = std::system(("isoinfo -l -J -i '" + image + "' >/dev/null 2>&1").c_str());
  const double isoinfo = Seconds(start);
  std::printf("import of %d files: %.3f s (result %lu, %lu entries)\n", files, ours, static_cast<unsigned long>(result),
              static_cast<unsigned long>(cdi.Table() ? cdi.Table()->Count() : 0));
  std::printf("isoinfo -l -J:      %.3f s%s\n", isoinfo, rc == 0 ? "" : " (failed)");
  std::printf("ratio import / isoinfo: %.2f\n", isoinfo > 0 ? ours / isoinfo : 0.0);
  return result == 0 ? 0 : 1;
}

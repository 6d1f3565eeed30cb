// Harness: the repair of a DVD-Video folder's IFO files: the video manager
// and the first title set's IFO (and their BUP copies) are the input, cut in
// two where its first two bytes say, beside VOB files of fixed sizes; the
// sector fields that no longer fit are rewritten into working copies.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "image/mpeg_info.h"
#include "mfc/collections.h"

namespace {

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  namespace fs = std::filesystem;
  const std::string folder = qelfuzz::WorkFolder() + "/VIDEO_TS";
  const std::string work = qelfuzz::WorkFolder() + "/work";
  static const bool made = [&] {
    fs::create_directories(folder);
    fs::create_directories(work);
    fs::resize_file((std::ofstream(folder + "/VIDEO_TS.VOB"), folder + "/VIDEO_TS.VOB"), 4 * 2048);
    fs::resize_file((std::ofstream(folder + "/VTS_01_1.VOB"), folder + "/VTS_01_1.VOB"), 16 * 2048);
    return true;
  }();
  (void)made;
  const size_t cut = std::min<size_t>(size - 2, (static_cast<size_t>(data[0]) << 8 | data[1]) * 16);
  const uint8_t* body = data + 2;
  Write(folder + "/VIDEO_TS.IFO", body, cut);
  Write(folder + "/VIDEO_TS.BUP", body, cut);
  Write(folder + "/VTS_01_0.IFO", body + cut, size - 2 - cut);
  Write(folder + "/VTS_01_0.BUP", body + cut, size - 2 - cut);
  qelfuzz::Refusable([&] {
    CStringArray pairs;
    FixDVDIfo(folder.c_str(), pairs, work.c_str());
  });
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(work, ignored)) fs::remove_all(entry.path(), ignored);
  return 0;
}

// What becomes of an image file after a run that did not write it whole:
// removed, or renamed when it held an image before that it still holds,
// with the event that says so; a file the run did not change stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fake_devices.h"
#include "jobs/image_target.h"
#include "qeltest/temp_folder.h"
#include "win32/resources.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IncompleteImage, AFileNotWrittenWholeIsRemovedOrKeptUnderANameThatSaysSo) {
  static HINSTANCE module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
  qeltest::TempFolder tmp{"image-target"};
  struct Case {
    const char* what;
    const char* before;  // null: no file before the run
    BOOL keepsEarlier;
    // What the run does to the file.
    std::function<void(const std::string&)> run;
    bool stays;          // the file keeps its name
    const char* keptAs;  // the name it is kept under, or null
    DWORD event;         // 0: none
  };
  auto append = [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "partial"; };
  auto create = [](const std::string& p) { std::ofstream(p, std::ios::binary) << "partial"; };
  auto empty = [](const std::string& p) { std::ofstream(p, std::ios::binary); };
  auto nothing = [](const std::string&) {};
  const Case cases[] = {
      {"a new image cut off", nullptr, FALSE, create, false, nullptr, kEvtImageRemoved},
      {"a new native image cut off", nullptr, TRUE, create, false, nullptr, kEvtImageRemoved},
      {"an image with sessions that got a part of one more", "sessions", TRUE, append, false, ".incomplete",
       kEvtImageKept},
      {"an ISO file rewritten in part", "old iso", FALSE, create, false, nullptr, kEvtImageRemoved},
      {"an image the run never wrote", "sessions", TRUE, nothing, true, nullptr, 0},
      {"an empty file the recorder only made", nullptr, TRUE, empty, false, nullptr, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = tmp / ("case" + std::to_string(++n) + ".img");
    if (c.before != nullptr) std::ofstream(path, std::ios::binary) << c.before;
    CImageTarget target(path.c_str(), c.keepsEarlier);
    c.run(path);
    jobtest::Trace trace;
    jobtest::RecordingLog log(module, trace);
    const BOOL logged = target.Failed(&log, "Layout");
    EXPECT_EQ(std::filesystem::exists(path), c.stays) << c.what;
    EXPECT_EQ(logged != FALSE, c.event != 0) << c.what;
    ASSERT_EQ(log.events.size(), c.event != 0 ? 1u : 0u) << c.what;
    if (c.event != 0) {
      EXPECT_EQ(log.events[0].dwMessageId, c.event) << c.what;
      EXPECT_EQ(log.events[0].dwType, 2u) << c.what;
      EXPECT_NE(std::string(log.events[0].szText).find(path + " was not written whole"), std::string::npos)
          << c.what << ": " << log.events[0].szText;
    }
    if (c.keptAs != nullptr) {
      const std::string kept = path + c.keptAs;
      ASSERT_TRUE(std::filesystem::exists(kept)) << c.what;
      // What the file held before is still there, with the part written.
      EXPECT_EQ(Read(kept), std::string(c.before) + "partial") << c.what;
      EXPECT_NE(std::string(log.events[0].szText).find(kept), std::string::npos) << log.events[0].szText;
    }
    if (c.stays && c.before != nullptr) {
      EXPECT_EQ(Read(path), c.before) << c.what;
    }
  }
}

// A name already taken by an earlier incomplete image is not overwritten:
// the next one gets a number.
TEST(IncompleteImage, AnEarlierIncompleteImageIsNotOverwritten) {
  qeltest::TempFolder tmp{"image-target-again"};
  const std::string path = tmp / "disc.img";
  std::ofstream(path + ".incomplete") << "earlier";
  std::ofstream(path) << "sessions";
  CImageTarget target(path.c_str(), TRUE);
  std::ofstream(path, std::ios::app) << "partial";
  EXPECT_TRUE(target.Failed(nullptr, "Layout"));
  EXPECT_EQ(Read(path + ".incomplete"), "earlier");
  EXPECT_EQ(Read(path + ".1.incomplete"), "sessionspartial");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

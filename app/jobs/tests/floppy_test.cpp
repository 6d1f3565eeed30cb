// Reading a boot floppy into an image file: image files named by the
// registry stand in for the drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>

#include "job_fixture.h"
#include "jobs/read_floppy.h"
#include "qeltest/peer_tool.h"
#include "win32/registry.h"

namespace jobtest {
namespace {

// An empty `path` deletes the value, so a test can return a drive to its default. Otherwise the
// string is stored with its terminating null, which REG_SZ data needs, hence size + 1.
void SetFloppy(const char* name, const std::string& path) {
  HKEY key = nullptr;
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Tamix\\Spinvault", &key), ERROR_SUCCESS);
  if (path.empty()) RegDeleteValue(key, name);
  else
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>(path.size() + 1));
  RegCloseKey(key);
}

class FloppyTest : public JobTest {
 protected:
  // Builds with a default Arrange. Tests that need a question answered fill their own and call
  // Build again before they construct the reader.
  void SetUp() override {
    JobTest::SetUp();
    Arrange a;
    Build(a);
  }
};

TEST_F(FloppyTest, DriveLettersNameTheirDeviceOrFile) {
  SetFloppy("FloppyA", "");
  // With no registry value, A: falls back to the first floppy device, while B: has no default and
  // gives an empty path.
  EXPECT_STREQ(static_cast<LPCSTR>(CReadFloppy::DrivePath("A:")), "/dev/fd0");
  EXPECT_STREQ(static_cast<LPCSTR>(CReadFloppy::DrivePath("B:")), "");
  SetFloppy("FloppyA", tmp + "/a.img");
  SetFloppy("FloppyB", "/dev/fd1");
  // The drive letter is matched without regard to case.
  EXPECT_EQ(std::string(CReadFloppy::DrivePath("a:")), tmp + "/a.img");
  EXPECT_STREQ(static_cast<LPCSTR>(CReadFloppy::DrivePath("B:")), "/dev/fd1");
  EXPECT_STREQ(static_cast<LPCSTR>(CReadFloppy::DrivePath("C:")), "");
}

TEST_F(FloppyTest, ImageSizesMapToPcFloppyFormats) {
  // For known sizes, bytes = cylinders * heads * sectors * 512: 80 * 2 * 18 * 512 = 1474560. One
  // byte more is already unknown, as only exact sizes match.
  struct Case {
    ULONGLONG bytes;
    BOOL known;
    DWORD cylinders, heads, sectors;
  } cases[] = {
      {1474560, TRUE, 80, 2, 18}, {737280, TRUE, 80, 2, 9}, {1228800, TRUE, 80, 2, 15}, {2949120, TRUE, 80, 2, 36},
      {368640, TRUE, 40, 2, 9},   {163840, TRUE, 40, 1, 8}, {1474561, FALSE, 0, 0, 0},  {0, FALSE, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CReadFloppy::Geometry g;
    EXPECT_EQ(CReadFloppy::GeometryForSize(c.bytes, g), c.known) << c.bytes;
    // The zeros in the unknown rows are fillers and are not compared.
    if (!c.known) continue;
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_EQ(g.heads, c.heads);
    EXPECT_EQ(g.sectors, c.sectors);
  }
}

TEST_F(FloppyTest, FatFloppyIsCopiedByteForByteWithProgressPerCylinder) {
  QEL_REQUIRE_TOOL("mkfs.fat");
  QEL_REQUIRE_TOOL("mcopy");
  const std::string floppy = tmp + "/fl.img", image = tmp + "/copy.img";
  std::ofstream(tmp + "/boot.txt") << "boot me\n";
  // -C creates the file, and the size counts 1024-byte blocks: 1440 * 1024 = 1474560 bytes, a
  // known format.
  ASSERT_TRUE(qeltest::RunTool("mkfs.fat -C " + floppy + " 1440 >/dev/null").Ok());
  ASSERT_TRUE(qeltest::RunTool("mcopy -i " + floppy + " " + tmp + "/boot.txt ::BOOT.TXT").Ok());
  SetFloppy("FloppyA", floppy);
  CReadFloppy reader(log, doc->m_abortEvent);
  ASSERT_TRUE(reader.ReadFloppyToImage("A:", image.c_str()));
  EXPECT_TRUE(qeltest::RunTool("cmp " + floppy + " " + image).Ok());
  EXPECT_EQ(reader.m_mediaTypeCount, 1u);
  // 80 cylinders: 1, 2, 3, 5, 6 ... rounded down, ending with 100.
  ASSERT_EQ(log->progress.size(), 80u);
  EXPECT_EQ(log->progress.front(), 1u);
  // Third cylinder: 3 * 100 / 80 = 3.75, cut to 3; the fourth gives exactly 5, so 4 is never
  // reported.
  EXPECT_EQ(log->progress[2], 3u);
  EXPECT_EQ(log->progress[3], 5u);
  EXPECT_EQ(log->progress.back(), 100u);
  EXPECT_EQ(qeltest::Shell("mtype -i " + image + " ::BOOT.TXT"), "boot me\n");
}

TEST_F(FloppyTest, MissingFloppyAsksAndNoGivesFalse) {
  SetFloppy("FloppyA", tmp + "/none.img");
  Arrange a;
  a.answers[7463] = {IDNO};
  Build(a);
  CReadFloppy reader(log, doc->m_abortEvent);
  EXPECT_FALSE(reader.ReadFloppyToImage("A:", (tmp + "/out.img").c_str()));
  // The 7 after the equals sign is IDNO. Comparing the whole list also proves that the question
  // came only once.
  EXPECT_EQ(devices->trace.All("Q"), (std::vector<std::string>{"Q7463=7"}));
}

TEST_F(FloppyTest, InsertedAfterTheQuestionIsRead) {
  const std::string floppy = tmp + "/late.img";
  SetFloppy("FloppyA", floppy);
  Arrange a;
  a.answers[7463] = {IDYES};
  // The file is created only while the question is up, so the first attempt finds nothing and the
  // one after IDYES succeeds. 737280 bytes is 80 * 2 * 9 * 512.
  a.onQuestion = [floppy](DWORD, HANDLE) {
    std::vector<char> data(737280, '\x5a');
    std::ofstream(floppy, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  };
  Build(a);
  CReadFloppy reader(log, doc->m_abortEvent);
  ASSERT_TRUE(reader.ReadFloppyToImage("A:", (tmp + "/out.img").c_str()));
  EXPECT_EQ(std::filesystem::file_size(tmp + "/out.img"), 737280u);
  EXPECT_EQ(devices->trace.All("Q"), (std::vector<std::string>{"Q7463=6"}));
}

// A named pipe in the drive's place, with no writer: the job is not held
// in the open, and the pipe is no floppy.
TEST_F(FloppyTest, NamedPipeIsNoFloppyAndIsNotWaitedFor) {
  const std::string fifo = tmp + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SetFloppy("FloppyA", fifo);
  Arrange a;
  a.answers[7463] = {IDNO};
  Build(a);
  CReadFloppy reader(log, doc->m_abortEvent);
  // Runs on another thread so that a blocked open cannot hang the test itself.
  std::future<BOOL> read = std::async(std::launch::async,
                                      [&] { return reader.ReadFloppyToImage("A:", (tmp + "/out.img").c_str()); });
  const bool waited = read.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  if (waited) {
    // A writer lets a blocked open go, so that the test ends.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A non-blocking write open of a pipe fails when nobody is reading, so there may be no
    // descriptor to close.
    if (writer >= 0) close(writer);
  }
  // get() blocks until the read returns, so it must follow the release above.
  EXPECT_FALSE(read.get());
  EXPECT_FALSE(waited) << "the open waited for a writer";
}

TEST_F(FloppyTest, UnknownSizeAndUnwritableImageFail) {
  const std::string odd = tmp + "/odd.img";
  std::ofstream(odd) << "not a floppy";
  SetFloppy("FloppyB", odd);
  CReadFloppy reader(log, doc->m_abortEvent);
  EXPECT_FALSE(reader.ReadFloppyToImage("B:", (tmp + "/out.img").c_str()));
  // The same file grown to a known size: from here only the output path can make the read fail.
  std::filesystem::resize_file(odd, 1474560);
  EXPECT_FALSE(reader.ReadFloppyToImage("B:", (tmp + "/no/such/folder/out.img").c_str()));
  EXPECT_TRUE(reader.ReadFloppyToImage("B:", (tmp + "/out.img").c_str()));
}

TEST_F(FloppyTest, AbortEndsEarlyWithTrue) {
  const std::string floppy = tmp + "/fl.img";
  // The comma expression creates the empty file first, because resize_file needs an existing one.
  std::filesystem::resize_file((std::ofstream(floppy), floppy), 1474560);
  SetFloppy("FloppyA", floppy);
  // Set before the read starts, so the abort is seen before any data is copied.
  SetEvent(doc->m_abortEvent);
  CReadFloppy reader(log, doc->m_abortEvent);
  // TRUE does not mean a complete image: after an abort the output exists but is empty.
  EXPECT_TRUE(reader.ReadFloppyToImage("A:", (tmp + "/out.img").c_str()));
  EXPECT_EQ(std::filesystem::file_size(tmp + "/out.img"), 0u);
}

}  // namespace
}  // namespace jobtest

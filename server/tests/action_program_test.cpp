// The action protocol of the real program, driven by a python3 client
// written from the wire description: data, image and audio jobs submitted
// and their stored files compared with what was sent, status of one, all and
// finished jobs, delete and edit, and the refusal tables of requests and job
// description records.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "audio_job.h"
#include "core/toc.h"
#include "devices/image_recorder.h"
#include "media/wmvcore.h"
#include "program_fixture.h"
#include "qeltest/temp_folder.h"
#include "qeltest/peer_tool.h"

// The toolkit's switches for the MP3 and WMA decoders.
QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxWMADecode;

namespace {

using namespace program_test;

TEST_F(ProgramTest, ActionProtocolAnswersAClientWrittenFromTheProtocol) {
  QEL_REQUIRE_TOOL("python3");
  UseFreeServicePort();
  SetText("InitialOperatorPassword", "action-check-1");
  SetDword("userAcceptCDDA", 0);
  // Labels are printed on a virtual disc printer (no print scheduler here).
  SetDword("printFlags", 1);
  SetText("printer", "disc-printer");
  std::string printed = root_ + "/printed";
  std::filesystem::create_directories(printed);
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_VIRTUAL_PRINTERS"] = "disc-printer,300,300,120,120," + printed;
  pid_t server = Start({"-alone"}, environment);
  ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
  std::string work = root_ + "/client";
  std::filesystem::create_directories(work);
  std::string script = std::string(QEL_SOURCE_DIR) + "/server/tests/action_client.py";
  qeltest::ToolRun run = qeltest::RunTool("timeout 300 python3 " + qeltest::ShellQuote(script) + " " +
                                          std::to_string(servicePort_) + " action-check-1 " +
                                          qeltest::ShellQuote(server_) + " " + qeltest::ShellQuote(work));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(waitpid(server, nullptr, WNOHANG), 0) << "the server ended during the requests";
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);
}

}  // namespace

namespace {

using namespace program_test;

// One data job of files in folders sent through the action protocol and
// written by the real server on an emulated drive; the disc's dump is read
// back by other projects' tools.
class FileListWriteTest : public ProgramTest {
 protected:
  // Starts the server with one emulated writer, submits the job and waits
  // for its write; returns the dump's base path ("" on failure).
  std::string WriteJob(const std::string& kind, const std::string& medium, const std::string& mode,
                       const std::string& argument) {
    return StartServer(kind, medium) ? Submit(mode, argument) : "";
  }
  bool StartServer(const std::string& kind, const std::string& medium) {
    return StartServer(kind, std::vector<std::string>{medium});
  }
  // One emulated writer of one model per medium; the first dumps its disc
  // to root_/disc, writer i (from 0) after it to root_/disc-<i + 1>.
  bool StartServer(const std::string& kind, const std::vector<std::string>& media) {
    UseFreeServicePort();
    SetText("InitialOperatorPassword", "layout-1");
    std::string drives = root_ + "/drives.ini";
    std::ofstream description(drives);
    for (size_t i = 0; i < media.size(); ++i) {
      description << "[Writer" << i + 1 << "]\nVendor=QELEMU\nProduct=LAYOUT\nKind=" << kind << "\nMedium=" << media[i]
                  << "\nDump=" << DumpOf(i) << "\n";
    }
    description.close();
    environment_ = BaseEnvironment();
    environment_["QEL_EMULATED_DRIVES"] = drives;
    // A server started again writes its readiness to a new log.
    std::filesystem::remove(server_ + "/qelns.log");
    server_pid_ = Start({"-alone"}, environment_);
    return WaitForText(server_ + "/qelns.log", "Service ready");
  }
  // Submits one job with the client and waits until the server wrote it
  // (with `failure`, until it logged that its write failed so); returns the
  // dump's base path ("" on failure).
  std::string Submit(const std::string& mode, const std::string& argument, const std::string& failure = "",
                     int copies = 1) {
    std::string script = std::string(QEL_SOURCE_DIR) + "/server/tests/action_client.py";
    qeltest::ToolRun run = qeltest::RunTool("timeout 120 python3 " + qeltest::ShellQuote(script) + " " +
                                            std::to_string(servicePort_) + " layout-1 " + qeltest::ShellQuote(server_) +
                                            " " + qeltest::ShellQuote(root_) + " " + mode + " " +
                                            qeltest::ShellQuote(argument) + " --copies " + std::to_string(copies));
    EXPECT_EQ(run.status, 0) << run.output;
    if (run.status != 0) return "";
    std::string number = run.output.substr(0, run.output.find('\n'));
    std::string messages = server_ + "/qelns_jobs.log";
    bool written = WaitForText(messages, failure.empty() ? "Job #" + number + " written successfully"
                                                         : "Error writing job #" + number + ". " + failure);
    EXPECT_TRUE(written) << ReadText(messages);
    return written ? root_ + "/disc" : "";
  }
  std::string DumpOf(size_t writer) const {
    return writer == 0 ? root_ + "/disc" : root_ + "/disc-" + std::to_string(writer + 1);
  }
  // What cd-info reads from the disc the writer numbered `writer` wrote.
  std::string CdInfoOf(size_t writer) const {
    return qeltest::Shell("cd-info --no-device-info --no-cddb --no-analyze --cue-file " +
                          qeltest::ShellQuote(DumpOf(writer) + ".cue") + " 2>&1");
  }
  // Every track's samples lie whole on the writer's disc, in order: the two
  // tracks of the first job (in `earlier`), then this job's two.
  void ExpectAudioTracksInOrder(size_t writer, const std::string& earlier) const {
    std::string disc = ReadText(DumpOf(writer) + ".bin");
    size_t at = 0;
    for (const std::string& pcm :
         {earlier + "/track-1.pcm", earlier + "/track-2.pcm", root_ + "/track-1.pcm", root_ + "/track-2.pcm"}) {
      size_t found = disc.find(ReadText(pcm), at);
      EXPECT_NE(found, std::string::npos) << writer << " " << pcm;
      if (found != std::string::npos) at = found;
    }
  }
  // Writes one job onto a blank CD-R with one writer and keeps the disc as
  // root_/<name>.cue and .bin, for a server started again to take as an
  // open disc ("appendable " + the returned CUE path; "" on failure).
  std::string WriteFirstDisc(const std::string& mode, const std::string& argument, const std::string& name) {
    if (!StartServer("CD-RW", "blank CD-R") || Submit(mode, argument).empty()) return "";
    StopServer();
    std::string cue = ReadText(DumpOf(0) + ".cue");
    size_t at = cue.find("disc.bin");
    if (at == std::string::npos) return "";
    std::filesystem::rename(DumpOf(0) + ".bin", root_ + "/" + name + ".bin");
    std::filesystem::remove(DumpOf(0) + ".cue");
    std::ofstream(root_ + "/" + name + ".cue") << cue.replace(at, 8, name + ".bin");
    return root_ + "/" + name + ".cue";
  }
  void StopServer() {
    if (server_pid_ > 0) {
      EXPECT_EQ(Run({"-stop"}, environment_), 0);
      EXPECT_EQ(Finish(server_pid_), 0);
    }
    server_pid_ = -1;
  }
  void TearDown() override {
    StopServer();
    ProgramTest::TearDown();
  }
  // Paths as isoinfo lists them, without the ";1" versions of file names.
  static std::string Listing(const std::string& options, const std::string& iso) {
    std::string text = qeltest::Shell("isoinfo -f " + options + " -i " + qeltest::ShellQuote(iso));
    for (size_t at; (at = text.find(";1\n")) != std::string::npos;) text.erase(at, 2);
    return text;
  }
  static void ExpectPaths(const std::string& listing, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      EXPECT_NE(listing.find(path + "\n"), std::string::npos) << path << "\n" << listing;
    }
  }
  // The tree of the job as isoinfo lists it: ISO names where the job gave
  // them, every file's bytes as sent.
  static void ExpectLayout(const std::string& iso, bool joliet) {
    std::string iso9660 = Listing("", iso);
    ExpectPaths(iso9660, {"/D1/D2/NEW.BIN", "/ROOT.TXT"});
    std::string volume = qeltest::Shell("isoinfo -d -i " + qeltest::ShellQuote(iso));
    EXPECT_NE(volume.find("Volume id: LAYOUT_VOL"), std::string::npos) << volume;
    std::string options = joliet ? "-J" : "";
    if (joliet) {
      std::string names = Listing("-J", iso);
      ExpectPaths(names, {"/Dir1/Dir2/new.bin", "/Empty", "/Docs/a.txt", "/Docs/b.txt", "/root.txt"});
      EXPECT_EQ(names.find("gone.txt"), std::string::npos) << names;
      // Docs is made once although two records and a "." part name it.
      EXPECT_EQ(names.find("/Docs\n"), names.rfind("/Docs\n")) << names;
    }
    auto extract = [&](const std::string& path) {
      return qeltest::Shell("isoinfo " + options + " -i " + qeltest::ShellQuote(iso) + " -x " +
                            qeltest::ShellQuote(path));
    };
    EXPECT_EQ(extract(joliet ? "/Docs/b.txt;1" : "/DOCS/B.TXT;1"), "also in docs\n");
    EXPECT_EQ(extract(joliet ? "/root.txt;1" : "/ROOT.TXT;1"), "at the root\n");
    std::string big = extract(joliet ? "/Dir1/Dir2/new.bin;1" : "/D1/D2/NEW.BIN;1");
    EXPECT_EQ(big.size(), 70001u);
    EXPECT_EQ(big.find_first_not_of('1'), std::string::npos);
    // xorriso reads the same tree.
    std::string listed = qeltest::Shell("xorriso -indev " + qeltest::ShellQuote(iso) + " -find / -exec lsdl -- 2>&1");
    EXPECT_NE(listed.find("70001"), std::string::npos) << listed;
  }

  pid_t server_pid_ = -1;
  std::map<std::string, std::string> environment_;
};

TEST_F(FileListWriteTest, DataJobOnADvdHasItsFoldersNamesAndUdf) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("xorriso");
  QEL_REQUIRE_TOOL("udfinfo");
  std::string dump = WriteJob("DVD-RW", "blank DVD-R", "--layout", "dvd");
  ASSERT_FALSE(dump.empty());
  ExpectLayout(dump + ".iso", false);
  std::string udf = qeltest::Shell("udfinfo " + qeltest::ShellQuote(dump + ".iso") + " 2>&1");
  EXPECT_NE(udf.find("LAYOUT_VOL"), std::string::npos) << udf;
}

TEST_F(FileListWriteTest, DvdVideoJobHasItsFilesInDvdVideoOrder) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("udfinfo");
  std::string dump = WriteJob("DVD-RW", "blank DVD-R", "--layout", "dvd-video");
  ASSERT_FALSE(dump.empty());
  const std::string iso = qeltest::ShellQuote(dump + ".iso");
  // Each file's first block, as the ISO 9660 directory gives it.
  std::string listing = qeltest::Shell("isoinfo -l -i " + iso);
  auto extent = [&](const std::string& name) {
    size_t at = listing.find(" " + name + ";1");
    if (at == std::string::npos) return -1L;
    size_t open = listing.rfind('[', at);
    return open == std::string::npos ? -1L : std::strtol(listing.c_str() + open + 1, nullptr, 10);
  };
  const char* order[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP",
                         "VTS_01_0.IFO", "VTS_01_1.VOB", "VTS_01_0.BUP"};
  long previous = -1;
  for (const char* name : order) {
    long at = extent(name);
    EXPECT_GT(at, previous) << name << "\n" << listing;
    previous = at;
  }
  // The files hold what was sent; AUDIO_TS is there, empty.
  std::string vob = qeltest::Shell("isoinfo -i " + iso + " -x '/VIDEO_TS/VTS_01_1.VOB;1'");
  EXPECT_EQ(vob, std::string(90000, '\x02'));
  EXPECT_EQ(qeltest::Shell("isoinfo -i " + iso + " -x '/README.TXT;1'"), "not part of the video\n");
  EXPECT_NE(Listing("", dump + ".iso").find("/AUDIO_TS\n"), std::string::npos);
  std::string udf = qeltest::Shell("udfinfo " + iso + " 2>&1");
  EXPECT_NE(udf.find("LAYOUT_VOL"), std::string::npos) << udf;
}

TEST_F(FileListWriteTest, DataJobOnACdHasItsFoldersAndNames) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("xorriso");
  std::string dump = WriteJob("CD-RW", "blank CD-R", "--layout", "cd");
  ASSERT_FALSE(dump.empty());
  // The BIN holds raw sectors of 2,352 bytes: the 2,048 user bytes of each
  // (Mode 1) make the ISO image.
  std::ifstream bin(dump + ".bin", std::ios::binary);
  std::ofstream iso(dump + ".iso", std::ios::binary);
  std::vector<char> sector(2352);
  while (bin.read(sector.data(), static_cast<std::streamsize>(sector.size()))) iso.write(sector.data() + 16, 2048);
  iso.close();
  ExpectLayout(dump + ".iso", true);
  std::string cue = ReadText(dump + ".cue");
  EXPECT_NE(cue.find("MODE1/2352"), std::string::npos) << cue;
  // The disc is closed behind the job's session.
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("LAYOUT_VOL, 1 session(s), 1 track(s)"), std::string::npos) << messages;
}

TEST_F(FileListWriteTest, VideoCdJobIsWrittenAsAnXaSessionOfModeTwoSectors) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("cd-info");
  std::string dump = WriteJob("CD-RW", "blank CD-R", "--layout", "cd-xa");
  ASSERT_FALSE(dump.empty());
  std::string cue = ReadText(dump + ".cue");
  EXPECT_NE(cue.find("TRACK 01 MODE2/2352"), std::string::npos) << cue;
  std::string info = qeltest::Shell("cd-info --no-device-info --no-cddb --cue-file " +
                                    qeltest::ShellQuote(dump + ".cue") + " 2>&1");
  // One XA track, a CD-Bridge system area and XA sectors, as cd-info reads
  // them.
  EXPECT_NE(info.find("  1: 00:02:00  000000 XA"), std::string::npos) << info;
  EXPECT_NE(info.find("System     : CD-RTOS CD-BRIDGE"), std::string::npos) << info;
  EXPECT_NE(info.find("XA sectors"), std::string::npos) << info;
  // Form 1 sectors: the 2,048 user bytes follow the header and the 8-byte
  // sub-header; they make an ISO 9660 image with the job's ISO names (no
  // Joliet tree on an XA disc).
  std::ifstream bin(dump + ".bin", std::ios::binary);
  std::ofstream iso(dump + ".iso", std::ios::binary);
  std::vector<char> sector(2352);
  while (bin.read(sector.data(), static_cast<std::streamsize>(sector.size()))) iso.write(sector.data() + 24, 2048);
  iso.close();
  ExpectLayout(dump + ".iso", false);
}

// The 2,048 user bytes of every data sector of a CD dump placed at its disc
// address (the second session behind the first one's lead-out, lead-in and
// pre-gap, 11,400 blocks, as the drive placed it); `second` gets the
// address of the second session's first track ("" and 0 on failure).
std::string DiscImage(const std::string& dump, long& second) {
  second = 0;
  std::ifstream cue(dump + ".cue");
  std::ifstream bin(dump + ".bin", std::ios::binary);
  std::string line;
  int session = 1;
  long sessionTwoGap = -1, sessionTwoData = -1;
  // The user bytes follow a Mode 1 sector's 16-byte header, and the
  // sub-header behind it in a Mode 2 (CD-ROM XA) sector.
  size_t offset[2] = {16, 16};
  while (std::getline(cue, line)) {
    if (line.find("REM SESSION 02") != std::string::npos) session = 2;
    if (line.find(" MODE2/2352") != std::string::npos) offset[session - 1] = 24;
    int m = 0, sec = 0, f = 0;
    if (session == 2 && std::sscanf(line.c_str(), " INDEX 00 %d:%d:%d", &m, &sec, &f) == 3 && sessionTwoGap < 0) {
      sessionTwoGap = (m * 60 + sec) * 75 + f;
    }
    if (session == 2 && std::sscanf(line.c_str(), " INDEX 01 %d:%d:%d", &m, &sec, &f) == 3 && sessionTwoData < 0) {
      sessionTwoData = (m * 60 + sec) * 75 + f;
    }
  }
  if (sessionTwoGap < 0 || sessionTwoData < 0) return "";
  // Session one lies from block 0 to its lead-out, where the dump goes on
  // with session two's pre-gap.
  second = sessionTwoGap + 11400;
  std::string image;
  std::vector<char> sector(2352);
  for (long at = 0; bin.read(sector.data(), static_cast<std::streamsize>(sector.size())); ++at) {
    long address = at < sessionTwoGap ? at : at >= sessionTwoData ? second + (at - sessionTwoData) : -1;
    if (address < 0) continue;
    if (image.size() < static_cast<size_t>(address + 1) * 2048) image.resize(static_cast<size_t>(address + 1) * 2048);
    std::memcpy(&image[static_cast<size_t>(address) * 2048], sector.data() + offset[at < sessionTwoGap ? 0 : 1], 2048);
  }
  return image;
}

TEST_F(FileListWriteTest, SecondJobIsAppendedAsASessionWithTheFirstSessionsFiles) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("xorriso");
  ASSERT_TRUE(StartServer("CD-RW", "blank CD-R"));
  // The first job leaves the disc open. The written disc goes back into the
  // drive of a server started again, which writes the second job behind it.
  std::string dump = Submit("--layout", "cd-open");
  ASSERT_FALSE(dump.empty());
  // What was written: the job's session and the open one behind it.
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("LAYOUT_VOL, 2 session(s), 1 track(s)"), std::string::npos) << messages;
  StopServer();
  std::string firstCue = ReadText(dump + ".cue");
  std::filesystem::rename(dump + ".bin", root_ + "/first.bin");
  size_t name = firstCue.find("disc.bin");
  ASSERT_NE(name, std::string::npos) << firstCue;
  std::ofstream(root_ + "/first.cue") << firstCue.replace(name, 8, "first.bin");
  ASSERT_TRUE(StartServer("CD-RW", "appendable " + root_ + "/first.cue"));
  ASSERT_FALSE(Submit("--layout", "cd-second").empty());
  // The disc's session and the job's, which closes the disc.
  messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("LAYOUT_VOL, 2 session(s), 2 track(s)"), std::string::npos) << messages;
  std::string cue = ReadText(dump + ".cue");
  EXPECT_NE(cue.find("REM SESSION 01"), std::string::npos) << cue;
  EXPECT_NE(cue.find("REM SESSION 02"), std::string::npos) << cue;
  long second = 0;
  std::string image = DiscImage(dump, second);
  ASSERT_FALSE(image.empty()) << cue;
  std::string iso = root_ + "/disc-image.iso";
  std::ofstream(iso, std::ios::binary) << image;
  const std::string quoted = qeltest::ShellQuote(iso), at = std::to_string(second);
  auto extract = [&](const std::string& session, const std::string& path) {
    return qeltest::Shell("isoinfo -J -i " + quoted + session + " -x " + qeltest::ShellQuote(path) + " 2>/dev/null");
  };
  // The first session still reads as it was written.
  std::string firstNames = Listing("-J", iso);
  ExpectPaths(firstNames, {"/Dir1/Dir2/new.bin", "/Docs/a.txt", "/root.txt"});
  EXPECT_EQ(firstNames.find("second.txt"), std::string::npos) << firstNames;
  EXPECT_EQ(extract("", "/root.txt;1"), "at the root\n");
  // The second session holds the first one's files (their data where the
  // first session put it) and the new ones; a file sent again replaces the
  // older one of that name.
  std::string names = Listing("-J -T " + at, iso);
  ExpectPaths(names, {"/Dir1/Dir2/new.bin", "/Empty", "/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt", "/root.txt",
                      "/second.txt"});
  EXPECT_EQ(names.find("/Docs\n"), names.rfind("/Docs\n")) << names;
  EXPECT_EQ(extract(" -T " + at, "/second.txt;1"), "second session\n");
  EXPECT_EQ(extract(" -T " + at, "/root.txt;1"), "replaced\n");
  EXPECT_EQ(extract(" -T " + at, "/Docs/a.txt;1"), "in docs\n");
  EXPECT_EQ(extract(" -T " + at, "/Docs/c.txt;1"), "third in docs\n");
  std::string big = extract(" -T " + at, "/Dir1/Dir2/new.bin;1");
  EXPECT_EQ(big.size(), 70001u);
  EXPECT_EQ(big.find_first_not_of('1'), std::string::npos);
  // xorriso loads the second session's tree from its superblock.
  std::string listed = qeltest::Shell("xorriso -load sbsector " + at + " -indev " + quoted +
                                      " -find / -exec lsdl -- 2>&1");
  EXPECT_NE(listed.find("second.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find("70001"), std::string::npos) << listed;
}

TEST_F(FileListWriteTest, AudioJobOfTwoWavTracksIsWrittenTrackByTrack) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("cd-info");
  std::string dump = WriteJob("CD-RW", "blank CD-R", "--audio", root_);
  ASSERT_FALSE(dump.empty());
  std::string info = qeltest::Shell("cd-info --no-device-info --no-cddb --no-analyze --cue-file " +
                                    qeltest::ShellQuote(dump + ".cue") + " 2>&1");
  // Two audio tracks of 75 and 40 blocks, the second behind its 2-second
  // pre-gap.
  EXPECT_NE(info.find("Disc mode is listed as: CD-DA"), std::string::npos) << info;
  EXPECT_NE(info.find("CD-ROM Track List (1 - 2)"), std::string::npos) << info;
  EXPECT_NE(info.find("  1: 00:02:00  000000 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("  2: 00:05:00  000225 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("170: 00:05:40  000265 leadout"), std::string::npos) << info;
  // Each track's samples lie on the disc whole, in track order.
  std::string disc = ReadText(dump + ".bin");
  size_t first = disc.find(ReadText(root_ + "/track-1.pcm"));
  size_t second = disc.find(ReadText(root_ + "/track-2.pcm"));
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The tracks were read from the job's own files: no image of them is left
  // in the queue.
  std::string queue = server_ + "/Tamix Work/Queue";
  for (const auto& entry : std::filesystem::directory_iterator(queue)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("-00."), std::string::npos) << name;
  }
}

TEST_F(FileListWriteTest, AudioJobFillsTheOpenSessionBehindAWrittenOne) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  ASSERT_TRUE(StartServer("CD-RW", "blank CD-R"));
  std::string dump = Submit("--layout", "cd-open");
  ASSERT_FALSE(dump.empty());
  StopServer();
  std::string firstCue = ReadText(dump + ".cue");
  std::filesystem::rename(dump + ".bin", root_ + "/first.bin");
  size_t name = firstCue.find("disc.bin");
  ASSERT_NE(name, std::string::npos) << firstCue;
  std::ofstream(root_ + "/first.cue") << firstCue.replace(name, 8, "first.bin");
  ASSERT_TRUE(StartServer("CD-RW", "appendable " + root_ + "/first.cue"));
  ASSERT_FALSE(Submit("--audio", root_).empty());
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find(", 2 session(s), 3 track(s)"), std::string::npos) << messages;
  // The data session, then the two tracks as a session of their own.
  std::string cue = ReadText(dump + ".cue");
  size_t second = cue.find("REM SESSION 02");
  ASSERT_NE(second, std::string::npos) << cue;
  EXPECT_NE(cue.find("TRACK 01 MODE1/2352"), std::string::npos) << cue;
  EXPECT_GT(cue.find("TRACK 02 AUDIO"), second) << cue;
  EXPECT_GT(cue.find("TRACK 03 AUDIO"), second) << cue;
  std::string disc = ReadText(dump + ".bin");
  size_t one = disc.find(ReadText(root_ + "/track-1.pcm"));
  size_t two = disc.find(ReadText(root_ + "/track-2.pcm"));
  EXPECT_NE(one, std::string::npos);
  EXPECT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  // The first session's files still read.
  long at = 0;
  std::string image = DiscImage(dump, at);
  std::string iso = root_ + "/disc-image.iso";
  std::ofstream(iso, std::ios::binary) << image;
  EXPECT_EQ(qeltest::Shell("isoinfo -J -i " + qeltest::ShellQuote(iso) + " -x /root.txt\\;1 2>/dev/null"),
            "at the root\n");
}

// The files of a session of a CD dump: the 2,048 user bytes of the dump's
// sectors at their disc addresses, read by isoinfo from the session's
// superblock.
std::string SessionFile(const std::string& dump, const std::string& root, const std::string& path) {
  long second = 0;
  std::string image = DiscImage(dump, second);
  if (image.empty()) return "<no second session>";
  std::string iso = root + "/session-image.iso";
  std::ofstream(iso, std::ios::binary) << image;
  return qeltest::Shell("isoinfo -J -i " + qeltest::ShellQuote(iso) + " -T " + std::to_string(second) + " -x " +
                        qeltest::ShellQuote(path + ";1") + " 2>/dev/null");
}

// A data job of two copies meets two writers holding the same open disc:
// each disc gets the job's session behind its own, with the older files.
TEST_F(FileListWriteTest, AppendJobIsWrittenOnEveryWriterHoldingTheOpenDisc) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  std::string first = WriteFirstDisc("--layout", "cd-open", "first");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(StartServer("CD-RW", {"appendable " + first, "appendable " + first}));
  ASSERT_FALSE(Submit("--layout", "cd-second", "", 2).empty());
  // Both copies in one write.
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("written successfully (copy #2 of 2)"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("(copy #1 of 2)"), std::string::npos) << messages;
  for (size_t writer = 0; writer < 2; ++writer) {
    std::string cue = ReadText(DumpOf(writer) + ".cue");
    EXPECT_NE(cue.find("REM SESSION 02"), std::string::npos) << writer << "\n" << cue;
    EXPECT_EQ(SessionFile(DumpOf(writer), root_, "/second.txt"), "second session\n") << writer;
    EXPECT_EQ(SessionFile(DumpOf(writer), root_, "/Docs/a.txt"), "in docs\n") << writer;
  }
}

// Three writers hold three open discs: the second lies as the first does
// but holds other files, the third holds audio. A job of three copies is
// written on each behind its own disc's sessions, one write at a time: the
// new session carries the files of the disc it is written on.
TEST_F(FileListWriteTest, AppendJobOnWritersHoldingOtherDiscsCarriesEachDiscsOwnFiles) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  std::string first = WriteFirstDisc("--layout", "cd-open", "first");
  ASSERT_FALSE(first.empty());
  std::string other = WriteFirstDisc("--layout", "cd-open-other", "other");
  ASSERT_FALSE(other.empty());
  std::string audio = WriteFirstDisc("--audio", root_, "audio");
  ASSERT_FALSE(audio.empty());
  ASSERT_TRUE(StartServer("CD-RW", {"appendable " + first, "appendable " + other, "appendable " + audio}));
  ASSERT_FALSE(Submit("--layout", "cd-second", "", 3).empty());
  ASSERT_TRUE(WaitForText(server_ + "/qelns_jobs.log", "written successfully (copy #3 of 3)"))
      << ReadText(server_ + "/qelns_jobs.log");
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("written successfully (copy #1 of 3)"), std::string::npos) << messages;
  // The writers whose discs waited for a later copy held discs all along
  // (a writer is empty only once its written disc has left it).
  EXPECT_EQ(messages.find("No blank disc present"), std::string::npos) << messages;
  const struct {
    const char* path;
    const char* onFirst;
    const char* onOther;
    const char* onAudio;
  } files[] = {{"/second.txt", "second session\n", "second session\n", "second session\n"},
               {"/root.txt", "replaced\n", "replaced\n", "replaced\n"},
               {"/toot.txt", "", "at the toot\n", ""},
               {"/Docs/a.txt", "in docs\n", "in docs\n", ""}};
  for (const auto& f : files) {
    EXPECT_EQ(SessionFile(DumpOf(0), root_, f.path), f.onFirst) << f.path;
    EXPECT_EQ(SessionFile(DumpOf(1), root_, f.path), f.onOther) << f.path;
    EXPECT_EQ(SessionFile(DumpOf(2), root_, f.path), f.onAudio) << f.path;
  }
}

// Two writers hold the same audio disc left open; an audio job of two
// copies puts its tracks on both as a session of their own behind the
// disc's, in one write, as cd-info reads the discs.
TEST_F(FileListWriteTest, AudioJobOnOpenAudioDiscsIsASecondSessionOnEveryWriter) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("cd-info");
  std::string earlier = root_ + "/earlier";
  std::filesystem::create_directories(earlier);
  std::string first = WriteFirstDisc("--audio", earlier, "first");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(StartServer("CD-RW", {"appendable " + first, "appendable " + first}));
  ASSERT_FALSE(Submit("--audio", root_, "", 2).empty());
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find(", 2 session(s), 4 track(s)"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("(copy #1 of 2)"), std::string::npos) << messages;
  for (size_t writer = 0; writer < 2; ++writer) {
    std::string cue = ReadText(DumpOf(writer) + ".cue");
    size_t second = cue.find("REM SESSION 02");
    ASSERT_NE(second, std::string::npos) << cue;
    EXPECT_LT(cue.find("TRACK 02 AUDIO"), second) << cue;
    EXPECT_GT(cue.find("TRACK 03 AUDIO"), second) << cue;
    EXPECT_GT(cue.find("TRACK 04 AUDIO"), second) << cue;
    std::string info = CdInfoOf(writer);
    EXPECT_NE(info.find("Disc mode is listed as: CD-DA"), std::string::npos) << info;
    EXPECT_NE(info.find("CD-ROM Track List (1 - 4)"), std::string::npos) << info;
    // Every track's samples lie on the disc whole, the first job's first.
    ExpectAudioTracksInOrder(writer, earlier);
  }
}

// An audio job written track at once that leaves the disc open keeps its
// session open: its tracks are on the disc, the session has no lead-in or
// lead-out yet. With that disc in two writers, an audio job of two copies
// adds its tracks to the same session on each, one session of four tracks
// as cd-info reads the discs, the first job's audio first; it closes the
// session, or, itself written track at once leaving the disc open, leaves
// it open for more.
TEST_F(FileListWriteTest, AudioJobAddsItsTracksToTheOpenAudioSessionAndClosesIt) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("cd-info");
  std::string earlier = root_ + "/earlier";
  std::filesystem::create_directories(earlier);
  std::string first = WriteFirstDisc("--audio-session-open", earlier, "first");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(ReadText(first).find("REM SESSION 01 INCOMPLETE"), std::string::npos) << ReadText(first);
  const struct {
    const char* mode;
    bool staysOpen;
  } cases[] = {{"--audio", false}, {"--audio-session-open", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    StopServer();
    std::filesystem::remove(server_ + "/qelns_jobs.log");
    for (size_t writer = 0; writer < 2; ++writer) {
      std::filesystem::remove(DumpOf(writer) + ".cue");
      std::filesystem::remove(DumpOf(writer) + ".bin");
    }
    ASSERT_TRUE(StartServer("CD-RW", {"appendable " + first, "appendable " + first}));
    ASSERT_FALSE(Submit(c.mode, root_, "", 2).empty());
    std::string messages = ReadText(server_ + "/qelns_jobs.log");
    EXPECT_NE(messages.find(c.staysOpen ? "] Open, 1 session(s), 4 track(s)" : "] CD-DA, 1 session(s), 4 track(s)"),
              std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("(copy #1 of 2)"), std::string::npos) << messages;
    for (size_t writer = 0; writer < 2; ++writer) {
      std::string cue = ReadText(DumpOf(writer) + ".cue");
      // One session, closed or still incomplete.
      EXPECT_EQ(cue.find("REM SESSION 02"), std::string::npos) << writer << "\n" << cue;
      EXPECT_EQ(cue.find("REM SESSION 01 INCOMPLETE") != std::string::npos, c.staysOpen) << writer << "\n" << cue;
      std::string info = CdInfoOf(writer);
      EXPECT_NE(info.find("Disc mode is listed as: CD-DA"), std::string::npos) << info;
      EXPECT_NE(info.find("CD-ROM Track List (1 - 4)"), std::string::npos) << info;
      // Each track 2 seconds behind the end of the one before (its 75 or 40
      // blocks and the recorder's 2 run-out blocks).
      for (const char* line :
           {"  1: 00:02:00  000000 audio", "  2: 00:05:02  000227 audio", "  3: 00:07:44  000419 audio",
            "  4: 00:10:46  000646 audio", "170: 00:11:13  000688 leadout"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
      ExpectAudioTracksInOrder(writer, earlier);
    }
  }
}

// A data job meets a disc whose audio session was left open (its tracks
// written track at once, the session never closed). With that disc in two
// writers, a job of two copies closes the audio session on each and writes
// its files behind it as the data session of an enhanced CD: cd-info reads
// the audio session, then the CD-ROM XA one; isoinfo reads the job's files.
TEST_F(FileListWriteTest, DataJobClosesTheOpenAudioSessionAndWritesBehindIt) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("cd-info");
  std::string earlier = root_ + "/earlier";
  std::filesystem::create_directories(earlier);
  std::string first = WriteFirstDisc("--audio-session-open", earlier, "first");
  ASSERT_FALSE(first.empty());
  ASSERT_NE(ReadText(first).find("REM SESSION 01 INCOMPLETE"), std::string::npos) << ReadText(first);
  ASSERT_TRUE(StartServer("CD-RW", {"appendable " + first, "appendable " + first}));
  ASSERT_FALSE(Submit("--layout", "cd-second", "", 2).empty());
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("written successfully (copy #2 of 2)"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("could not be closed"), std::string::npos) << messages;
  for (size_t writer = 0; writer < 2; ++writer) {
    SCOPED_TRACE(writer);
    std::string cue = ReadText(DumpOf(writer) + ".cue");
    // The audio session closed, the data session behind it.
    EXPECT_EQ(cue.find("INCOMPLETE"), std::string::npos) << cue;
    size_t second = cue.find("REM SESSION 02");
    ASSERT_NE(second, std::string::npos) << cue;
    EXPECT_LT(cue.find("TRACK 02 AUDIO"), second) << cue;
    EXPECT_GT(cue.find("TRACK 03 MODE2/2352"), second) << cue;
    std::string info = CdInfoOf(writer);
    EXPECT_NE(info.find("CD-ROM Track List (1 - 3)"), std::string::npos) << info;
    // The audio tracks where the first job put them (each with its 2
    // run-out blocks), the job's CD-ROM XA track behind the closed session.
    EXPECT_NE(info.find("  1: 00:02:00  000000 audio"), std::string::npos) << info;
    EXPECT_NE(info.find("  2: 00:05:02  000227 audio"), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("\n  3: [0-9:]+  [0-9]+ XA "))) << info;
    EXPECT_EQ(SessionFile(DumpOf(writer), root_, "/second.txt"), "second session\n");
    EXPECT_EQ(SessionFile(DumpOf(writer), root_, "/Docs/c.txt"), "third in docs\n");
    std::string disc = ReadText(DumpOf(writer) + ".bin");
    EXPECT_NE(disc.find(ReadText(earlier + "/track-1.pcm")), std::string::npos);
    EXPECT_NE(disc.find(ReadText(earlier + "/track-2.pcm")), std::string::npos);
  }
}

// In test-write mode the same job does not close the audio session (a test
// write never writes): it waits for a disc it can be written on, and the
// audio disc is left as it was.
TEST_F(FileListWriteTest, TestWriteLeavesTheOpenAudioSessionAsItWas) {
  QEL_REQUIRE_TOOL("python3");
  std::string earlier = root_ + "/earlier";
  std::filesystem::create_directories(earlier);
  std::string first = WriteFirstDisc("--audio-session-open", earlier, "first");
  ASSERT_FALSE(first.empty());
  SetDword("testMode", 1);
  ASSERT_TRUE(StartServer("CD-RW", "appendable " + first));
  ASSERT_FALSE(Submit("--layout", "cd-second", "No blank disc mounted.").empty());
  StopServer();
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_EQ(messages.find(" written successfully", messages.find("[Job #2]")), std::string::npos) << messages;
  EXPECT_EQ(messages.find("could not be closed"), std::string::npos) << messages;
  // Nothing was written on the disc, nor closed (its dump is made at each
  // write and at each close).
  EXPECT_FALSE(std::filesystem::exists(DumpOf(0) + ".cue")) << ReadText(DumpOf(0) + ".cue");
}

// An audio job that leaves its disc open, and then, the disc in a writer
// again, a data job: an enhanced CD, the audio session first, the job's
// files in a CD-ROM XA session of their own behind it.
TEST_F(FileListWriteTest, DataJobBehindAnOpenAudioDiscIsADataSessionOfItsOwn) {
  QEL_REQUIRE_TOOL("python3");
  QEL_REQUIRE_TOOL("isoinfo");
  QEL_REQUIRE_TOOL("cd-info");
  std::string first = WriteFirstDisc("--audio-open", root_, "first");
  ASSERT_FALSE(first.empty());
  // The audio session and the open one behind it.
  EXPECT_NE(ReadText(server_ + "/qelns_jobs.log").find("CD-DA, 2 session(s), 2 track(s)"), std::string::npos)
      << ReadText(server_ + "/qelns_jobs.log");
  ASSERT_TRUE(StartServer("CD-RW", "appendable " + first));
  ASSERT_FALSE(Submit("--layout", "cd-second").empty());
  std::string cue = ReadText(DumpOf(0) + ".cue");
  size_t second = cue.find("REM SESSION 02");
  ASSERT_NE(second, std::string::npos) << cue;
  EXPECT_LT(cue.find("TRACK 02 AUDIO"), second) << cue;
  EXPECT_GT(cue.find("TRACK 03 MODE2/2352"), second) << cue;
  EXPECT_EQ(SessionFile(DumpOf(0), root_, "/second.txt"), "second session\n");
  EXPECT_EQ(SessionFile(DumpOf(0), root_, "/Docs/c.txt"), "third in docs\n");
  std::string info = CdInfoOf(0);
  // Two audio tracks, then the job's CD-ROM XA track.
  EXPECT_NE(info.find("CD-ROM Track List (1 - 3)"), std::string::npos) << info;
  EXPECT_NE(info.find("  2: 00:05:00  000225 audio"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("\n  3: [0-9:]+  [0-9]+ XA "))) << info;
  // The audio still plays from the first session.
  std::string disc = ReadText(DumpOf(0) + ".bin");
  EXPECT_NE(disc.find(ReadText(root_ + "/track-1.pcm")), std::string::npos);
  EXPECT_NE(disc.find(ReadText(root_ + "/track-2.pcm")), std::string::npos);
}

TEST_F(FileListWriteTest, AudioJobLongerThanTheDiscsRoomIsNotWritten) {
  QEL_REQUIRE_TOOL("python3");
  // 115 blocks of tracks behind the first pre-gap's 150 do not fit a disc
  // of 100 blocks (250 with that pre-gap).
  ASSERT_TRUE(StartServer("CD-RW", "blank CD-R 100"));
  ASSERT_FALSE(Submit("--audio", root_, "Image file not found.").empty());
  std::string messages = ReadText(server_ + "/qelns_jobs.log");
  EXPECT_EQ(messages.find("written successfully"), std::string::npos) << messages;
  EXPECT_FALSE(std::filesystem::exists(root_ + "/disc.bin"));
}

TEST(AudioTrackFiles, ExtensionsAreTriedInOrderWithoutRegardToCase) {
  qeltest::TempFolder folder;
  std::string queue = folder.Path() + "/";
  auto touch = [&](const std::string& name) { std::ofstream(queue + name) << "x"; };
  touch("JobAudio-J000012-01.mp3");
  touch("JobAudio-J000012-02.wav");
  touch("JobAudio-J000012-02.WMA");
  touch("JobAudio-J000012-03.Wav");
  EXPECT_EQ(FindTrackFile(queue, 12, 1), queue + "JobAudio-J000012-01.mp3");
  EXPECT_EQ(FindTrackFile(queue, 12, 2), queue + "JobAudio-J000012-02.WMA");
  EXPECT_EQ(FindTrackFile(queue, 12, 3), queue + "JobAudio-J000012-03.Wav");
  EXPECT_EQ(FindTrackFile(queue, 12, 4), queue + "JobAudio-J000012-04.WAV");
  EXPECT_EQ(FindTrackFile(queue, 13, 1), queue + "JobAudio-J000013-01.WAV");
}

// A WAV file of 44.1 kHz 16-bit stereo samples.
std::string Wav(const std::string& pcm) {
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(static_cast<uint32_t>(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) + u32(44100) +
         u32(44100 * 4) + u16(4) + u16(16) + "data" + u32(static_cast<uint32_t>(pcm.size())) + pcm;
}

// The table of a disc whose last session is open (and holds `held` audio
// tracks of 200 blocks already), with room up to `capacity`.
CCdxTOC OpenDisc(DWORD capacity, DWORD held = 0) {
  CCdxTOC toc;
  CCdxSession open;
  open.m_type = held != 0 ? CDX_SESSION_CDDA : CDX_SESSION_NONE;
  for (DWORD i = 0; i < held; ++i) {
    CCdxTrack track;
    track.m_mode = 0;
    track.m_length = track.m_size = 200;
    track.m_indexes.Add(150);
    track.m_indexes.Add(50);
    open.m_tracks.Add(track);
  }
  toc.m_sessions.Add(open);
  toc.m_firstTrack = held != 0 ? 1 : 0;
  toc.m_capacity = capacity;
  return toc;
}

TEST(AudioTrackFiles, TracksAreLaidOutOneByOneBehindTheDiscsOrTheLayoutFails) {
  qeltest::TempFolder folder;
  std::string queue = folder.Path() + "/";
  std::string one(2352 * 10, '\x11'), two(2352 * 5, '\x22');
  std::ofstream(queue + "JobAudio-J000005-01.wav", std::ios::binary) << Wav(one);
  std::ofstream(queue + "JobAudio-J000005-02.wav", std::ios::binary) << Wav(two);
  // Data blocks, not audio: a file of 2,048-byte blocks.
  std::ofstream(queue + "JobAudio-J000006-01.wav", std::ios::binary) << std::string(2048 * 4, '\x33');
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 32, nullptr, nullptr);
  // Each track comes from its own file with its 150-block pre-gap as index
  // 0, marked to be written, in number order.
  CCdxTOC disc = OpenDisc(405000);
  ASSERT_EQ(PrepareAudioTracks(reader, queue, 5, 2, disc), 1);
  ASSERT_EQ(disc.SessionTot(), 1u);
  EXPECT_EQ(disc.m_firstTrack, 1u);
  CCdxSession& session = disc.SessionGet(0);
  EXPECT_EQ(session.m_type, static_cast<DWORD>(CDX_SESSION_CDDA));
  ASSERT_EQ(session.TrackTot(), 2u);
  const DWORD audio[] = {10, 5};
  for (DWORD t = 0; t < 2; ++t) {
    CCdxTrack& track = session.TrackGet(t);
    EXPECT_EQ(track.m_mode, 0u);
    EXPECT_EQ(track.m_processing, 1u);
    EXPECT_EQ(track.m_length, 150 + audio[t]);
    ASSERT_EQ(track.IndexTot(), 2u);
    EXPECT_EQ(track.IndexGet(0), 150u);
    EXPECT_EQ(track.IndexGet(1), audio[t]);
  }
  EXPECT_EQ(disc.TrackAddress(0, 1), 160u);
  // Tracks already in the open session stay first; the job's follow them.
  CCdxTOC held = OpenDisc(405000, 1);
  ASSERT_EQ(PrepareAudioTracks(reader, queue, 5, 2, held), 1);
  ASSERT_EQ(held.SessionGet(0).TrackTot(), 3u);
  EXPECT_EQ(held.SessionGet(0).TrackGet(0).m_length, 200u);
  EXPECT_EQ(held.SessionGet(0).TrackGet(2).m_length, 155u);
  EXPECT_EQ(held.TrackAddress(0, 2), 360u);
  // Room is checked per track: the first track that does not fit fails.
  const struct {
    const char* what;
    DWORD job, tracks, capacity, held;
    int result;
  } cases[] = {{"both tracks fit exactly", 5, 2, 315, 0, 1},
               {"one block short for the second track", 5, 2, 314, 0, 0},
               {"room for the first track only behind a held one", 5, 2, 360, 1, 0},
               {"a third track missing", 5, 3, 405000, 0, 0},
               {"no track", 5, 0, 405000, 0, 0},
               {"a data track", 6, 1, 405000, 0, 0}};
  for (const auto& c : cases) {
    CCdxTOC toc = OpenDisc(c.capacity, c.held);
    EXPECT_EQ(PrepareAudioTracks(reader, queue, c.job, c.tracks, toc), c.result) << c.what;
  }
}

// The table a writer reads from a disc whose last written session holds
// audio tracks ends with an open session; that written session is
// incomplete when the open session's next program area lies right behind
// its last track, closed when a lead-out and lead-in lie between.
TEST(AudioTrackFiles, AnIncompleteAudioSessionIsToldFromAClosedOne) {
  // Session one: two tracks of (150 + 75) and (150 + 40) blocks from block
  // 0; then the open session whose next program area is `next`.
  auto disc = [](DWORD next, DWORD mode, bool openSession) {
    CCdxTOC toc;
    CCdxSession written;
    written.m_type = mode == 0 ? CDX_SESSION_CDDA : 1;
    DWORD start = 0;
    for (DWORD blocks : {75u, 40u}) {
      CCdxTrack track;
      track.m_mode = mode;
      track.m_start = start;
      track.m_length = track.m_size = 150 + blocks;
      track.m_indexes.Add(150);
      track.m_indexes.Add(blocks);
      written.m_tracks.Add(track);
      start += 150 + blocks;
    }
    toc.m_sessions.Add(written);
    if (openSession) {
      CCdxSession open;
      open.m_type = CDX_SESSION_NONE;
      open.m_word2 = next;
      toc.m_sessions.Add(open);
    }
    toc.m_capacity = 359849;
    return toc;
  };
  const DWORD end = 150 + 75 + 150 + 40;
  const struct {
    const char* what;
    DWORD next, mode;
    bool openSession, joined;
  } cases[] = {{"next program area right behind the tracks", end, 0, true, true},
               {"behind the tracks and the next one's pre-gap", end + 150, 0, true, true},
               {"the first session's lead-out and a lead-in between", end + 11250, 0, true, false},
               {"a later session's lead-out and a lead-in between", end + 6750, 0, true, false},
               {"one block short of a lead-out and lead-in", end + 6749, 0, true, true},
               {"a data session", end, 1, true, false},
               {"no next program area known", 0, 0, true, false},
               {"no open session behind it", end, 0, false, false}};
  for (const auto& c : cases) {
    CCdxTOC toc = disc(c.next, c.mode, c.openSession);
    const DWORD sessions = toc.SessionTot();
    EXPECT_EQ(JoinIncompleteSession(toc), c.joined) << c.what;
    EXPECT_EQ(toc.SessionTot(), c.joined ? sessions - 1 : sessions) << c.what;
  }
  // Joined, the job's tracks go behind the session's own.
  CCdxTOC toc = disc(end, 0, true);
  ASSERT_TRUE(JoinIncompleteSession(toc));
  EXPECT_EQ(toc.TOCSize(nullptr), end);
}

// Track files of the three kinds: the toolkit's track codec decodes each, and
// the name rule picks the kind. The device manager turns the MP3 and WMA
// decoders on in the server; here the test does.
TEST(AudioTrackFiles, Mp3WmaAndWavTracksAreLaidOutInNumberOrder) {
  QEL_REQUIRE_TOOL("ffmpeg");
  if (!WmIsAvailable(FALSE)) GTEST_SKIP() << "FFmpeg offers no ASF/wmav2";
  struct Decoders {
    Decoders() { g_cdxMP3Decode = g_cdxWMADecode = TRUE; }
    ~Decoders() { g_cdxMP3Decode = g_cdxWMADecode = FALSE; }
  } decoders;
  qeltest::TempFolder folder;
  std::string queue = folder.Path() + "/";
  auto encode = [&](const std::string& seconds, const std::string& codec, const std::string& name) {
    return qeltest::RunTool("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                            seconds + " -ar 44100 -ac 2 -codec:a " + codec + " " + qeltest::ShellQuote(queue + name))
        .Ok();
  };
  // Job 7: tracks 01.MP3 (2 seconds) and 02.WAV (5 blocks). Job 8: track 02
  // as a 1-second WMA and as a WAV of 5 blocks: the WMA is taken.
  ASSERT_TRUE(encode("2", "libmp3lame", "JobAudio-J000007-01.MP3"));
  std::ofstream(queue + "JobAudio-J000007-02.WAV", std::ios::binary) << Wav(std::string(2352 * 5, '\x22'));
  std::ofstream(queue + "JobAudio-J000008-01.wav", std::ios::binary) << Wav(std::string(2352 * 10, '\x11'));
  ASSERT_TRUE(encode("1", "wmav2", "JobAudio-J000008-02.wma"));
  std::ofstream(queue + "JobAudio-J000008-02.wav", std::ios::binary) << Wav(std::string(2352 * 5, '\x22'));
  CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 32, nullptr, nullptr);
  const struct {
    DWORD job;
    DWORD least[2], most[2];  // blocks of audio behind each pre-gap
  } cases[] = {{7, {150, 5}, {160, 5}},
               // The WMA's length is what it decodes to (ffmpeg: 73.1 blocks
               // of its 1-second sine), not its header's padded duration.
               {8, {10, 74}, {10, 85}}};
  for (const auto& c : cases) {
    CCdxTOC disc = OpenDisc(405000);
    ASSERT_EQ(PrepareAudioTracks(reader, queue, c.job, 2, disc), 1) << c.job;
    ASSERT_EQ(disc.SessionGet(0).TrackTot(), 2u) << c.job;
    for (DWORD t = 0; t < 2; ++t) {
      CCdxTrack& track = disc.SessionGet(0).TrackGet(t);
      ASSERT_EQ(track.IndexTot(), 2u);
      EXPECT_GE(track.IndexGet(1), c.least[t]) << c.job << " track " << t + 1;
      EXPECT_LE(track.IndexGet(1), c.most[t]) << c.job << " track " << t + 1;
    }
  }
}

}  // namespace

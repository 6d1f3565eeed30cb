// qelnet against the real qelns of the output folder, started with its own
// registry, server folder and a free loopback port: submitted data, image
// and audio orders arrive byte for byte in the server's job files, and the
// status, edit and delete operations give their lines and codes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "program_fixture.h"
#include "qelnet_run.h"

namespace {

using program_test::ProgramTest;

constexpr const char* kPassword = "qelnet-e2e-1";

class QelnetServerTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    UseFreeServicePort();
    SetText("InitialOperatorPassword", kPassword);
    SetDword("userAcceptCDDA", 0);
    environment_ = BaseEnvironment();
    server_pid_ = Start({"-alone"}, environment_, "", ServerLimits());
    ASSERT_TRUE(WaitForText(server_ + "/qelns.log", "Service ready"));
    work_ = root_ + "/client";
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    if (server_pid_ > 0) {
      EXPECT_EQ(Run({"-stop"}, environment_), 0);
      EXPECT_EQ(Finish(server_pid_), 0);
    }
    ProgramTest::TearDown();
  }

  virtual program_test::Limits ServerLimits() { return {}; }

  std::string Port() const { return std::to_string(servicePort_); }
  std::string Queue(const std::string& name) const { return server_ + "/Tamix Work/Queue/" + name; }

  // qelnet with the server, port and login of this test before `args`.
  qeltest::ToolRun Qelnet(const std::string& operation, const std::vector<std::string>& args,
                          const std::string& password = kPassword) {
    std::vector<std::string> all = {operation, "-s", "127.0.0.1", "-n", Port(), "-u", "System", "-p", password};
    all.insert(all.end(), args.begin(), args.end());
    return qelnet_test::RunQelnet(all, work_);
  }

  std::string WriteOrder(const std::string& name, const std::string& order, const std::string& sources) {
    std::string path = work_ + "/" + name;
    std::ofstream(path, std::ios::binary) << "[ORDER]\r\n" << order << "\r\n[SOURCES]\r\n" << sources;
    return path;
  }

  static std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The job number of a submit's last "Job Id:" line (0 when none).
  static int JobNumber(const std::string& output) {
    size_t at = output.rfind("\nJob Id: ");
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 9);
  }
  static std::string Numbered(const char* format, int number) {
    char name[64];
    std::snprintf(name, sizeof name, format, number);
    return name;
  }

  std::map<std::string, std::string> environment_;
  pid_t server_pid_ = -1;
  std::string work_;
};

// A 16-bit stereo 44.1 kHz WAV file of the given PCM bytes.
std::string Wav(const std::string& pcm) {
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  return "RIFF" + le(36 + pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) +
         le(4, 2) + le(16, 2) + "data" + le(pcm.size(), 4) + pcm;
}

TEST_F(QelnetServerTest, SubmittedOrdersArriveWholeAndTheJobsCanBeListedEditedAndDeleted) {
  // A data order: one file into a folder and a spanned folder with its own
  // "." entries, an empty folder and a hidden file.
  const std::string one = RandomBytes(70001, 1), two = RandomBytes(30000, 2), three = "third\n",
                    hidden = RandomBytes(5000, 3);
  std::filesystem::create_directories(work_ + "/tree/sub");
  std::filesystem::create_directories(work_ + "/tree/empty");
  WriteBytes(work_ + "/one.bin", one);
  WriteBytes(work_ + "/tree/a.bin", two);
  WriteBytes(work_ + "/tree/sub/c.txt", three);
  WriteBytes(work_ + "/tree/.h", hidden);
  std::string data = WriteOrder("data.job", "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\nVolumeName = \"E2E\"\r\n",
                                "<Src: \"" + work_ + "/one.bin\"> <DestFile: \"\\Dir1\\new.bin\">\r\n<Src: \"" + work_ +
                                    "/tree\"> <DestDir: \"\\Tree\">\r\n");
  qeltest::ToolRun run = Qelnet("--submit", {"-o", data});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nJob Id: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Job Status: Pending\n"), std::string::npos) << run.output;
  const int dataJob = JobNumber(run.output);
  ASSERT_GT(dataJob, 0) << run.output;
  // The job file holds the description, then the contents in the order
  // of the sources: the folder's entries sorted by name.
  std::string stored = qeltest::ReadFileText(Queue(Numbered("JobImage-P1J%06d.cdi", dataJob)));
  const std::string contents = one + hidden + two + three;
  ASSERT_GT(stored.size(), contents.size());
  EXPECT_TRUE(stored.compare(stored.size() - contents.size(), contents.size(), contents) == 0);

  // An image order: the job file is the image.
  const std::string image = RandomBytes(150000, 4);
  WriteBytes(work_ + "/disc.iso", image);
  std::string imageOrder = WriteOrder("image.job", "SourceType = \"iso\"\r\nDiscType = \"CD-ROM\"\r\n",
                                      "<Src: \"" + work_ + "/disc.iso\">\r\n");
  run = Qelnet("--sub", {"-o", imageOrder, "-V"});
  ASSERT_EQ(run.status, 0) << run.output;
  // Paths are shown as the order keeps them, "\" separated.
  std::string shown = work_ + "/disc.iso";
  std::replace(shown.begin(), shown.end(), '/', '\\');
  EXPECT_NE(run.output.find("\nSending source files to server...\n" + shown + "\n"), std::string::npos) << run.output;
  const int imageJob = JobNumber(run.output);
  EXPECT_EQ(qeltest::Shell("cmp " + qeltest::ShellQuote(work_ + "/disc.iso") + " " +
                           qeltest::ShellQuote(Queue(Numbered("JobImage-P1J%06d.cdi", imageJob))) + " && echo same"),
            "same\n");

  // An audio order of two WAV tracks: each is stored as sent.
  WriteBytes(work_ + "/01.wav", Wav(RandomBytes(2352 * 75, 5)));
  WriteBytes(work_ + "/02.wav", Wav(RandomBytes(2352 * 40, 6)));
  std::string audio = WriteOrder("audio.job", "SourceType = \"*\"\r\nDiscType = \"CD-DA\"\r\n",
                                 "<Src: \"" + work_ + "/01.wav\">\r\n<Src: \"" + work_ + "/02.wav\">\r\n");
  run = Qelnet("--submit", {"-o", audio});
  ASSERT_EQ(run.status, 0) << run.output;
  const int audioJob = JobNumber(run.output);
  for (int track = 1; track <= 2; ++track) {
    std::string sent = work_ + Numbered("/%02d.wav", track);
    std::string kept = Queue(Numbered("JobAudio-J%06d-", audioJob) + Numbered("%02d.wav", track));
    EXPECT_EQ(qeltest::Shell("cmp " + qeltest::ShellQuote(sent) + " " + qeltest::ShellQuote(kept) + " && echo same"),
              "same\n")
        << track;
  }

  // Every job is listed, one line each under the header.
  run = Qelnet("--stat", {"-j", "all"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nJob Id     Job Status    Quantity   Copied     Failed     Date\n"), std::string::npos)
      << run.output;
  for (int job : {dataJob, imageJob, audioJob}) {
    char line[64];
    std::snprintf(line, sizeof line, "\n%-9d  %-12s  %-9d  %-9d  %-9d  ", job, "Pending", 1, 0, 0);
    EXPECT_NE(run.output.find(line), std::string::npos) << job << "\n" << run.output;
  }
  // One job at verbosity 1: the long form with the label and sizes.
  run = Qelnet("--stat", {"-j", std::to_string(imageJob), "-V"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(Numbered("Job #%-8d  Status:     Pending       Username:  System\n", imageJob)),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("DiscSize:  150,000\n"), std::string::npos) << run.output;

  // Edit: priority and quantity; the server answers "Updated".
  run = Qelnet("--edit", {"-j", std::to_string(imageJob), "-P", "0", "-q", "2"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(Numbered("\nJob Id: %d\nJob Status: Updated\n", imageJob)), std::string::npos)
      << run.output;
  run = Qelnet("--stat", {"-j", std::to_string(imageJob)});
  EXPECT_NE(run.output.find(Numbered("\n%-9d  Pending       2  ", imageJob)), std::string::npos) << run.output;

  // Delete, forced: the job is gone with its file.
  run = Qelnet("--del", {"-j", std::to_string(imageJob), "-F"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(Numbered("\nJob Id: %d\nJob Status: Deleted\n", imageJob)), std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(Queue(Numbered("JobImage-P0J%06d.cdi", imageJob))));
  EXPECT_FALSE(std::filesystem::exists(Queue(Numbered("JobImage-P1J%06d.cdi", imageJob))));
  // A job that is no longer there.
  run = Qelnet("--delete", {"-j", std::to_string(imageJob)});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Job Status: Not Existed\n"), std::string::npos) << run.output;
}

// Names in a spanned folder: a double quote goes onto the disc with the
// file's bytes; a backslash, which a source path cannot carry, fails the
// order by name; a folder of WAV files makes an audio order.
TEST_F(QelnetServerTest, FolderNamesWithQuotesBackslashesAndAFolderOfWavFiles) {
  const std::string quoted = RandomBytes(12000, 11), plain = RandomBytes(9000, 12);
  std::filesystem::create_directories(work_ + "/quotes");
  WriteBytes(work_ + "/quotes/say \"hello\".bin", quoted);
  WriteBytes(work_ + "/quotes/plain.bin", plain);
  std::string order = WriteOrder("quotes.job", "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\n",
                                 "<Src: \"" + work_ + "/quotes\"> <DestDir: \"\\Q\">\r\n");
  qeltest::ToolRun run = Qelnet("--submit", {"-o", order});
  ASSERT_EQ(run.status, 0) << run.output;
  const int job = JobNumber(run.output);
  ASSERT_GT(job, 0) << run.output;
  std::string stored = qeltest::ReadFileText(Queue(Numbered("JobImage-P1J%06d.cdi", job)));
  const std::string contents = plain + quoted;  // in name order
  ASSERT_GT(stored.size(), contents.size());
  EXPECT_TRUE(stored.compare(stored.size() - contents.size(), contents.size(), contents) == 0);
  EXPECT_NE(stored.find("say \"hello\".bin"), std::string::npos);

  std::filesystem::create_directories(work_ + "/slashes");
  WriteBytes(work_ + "/slashes/a\\b.bin", plain);
  order = WriteOrder("slashes.job", "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\n",
                     "<Src: \"" + work_ + "/slashes\">\r\n");
  run = Qelnet("--submit", {"-o", order});
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The file name \"a\\b.bin\""), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Job Id: "), std::string::npos) << run.output;

  std::filesystem::create_directories(work_ + "/tracks");
  WriteBytes(work_ + "/tracks/01.wav", Wav(RandomBytes(2352 * 30, 13)));
  WriteBytes(work_ + "/tracks/02.wav", Wav(RandomBytes(2352 * 20, 14)));
  order = WriteOrder("tracks.job", "SourceType = \"*\"\r\nDiscType = \"CD-DA\"\r\n",
                     "<Src: \"" + work_ + "/tracks\">\r\n");
  run = Qelnet("--submit", {"-o", order});
  ASSERT_EQ(run.status, 0) << run.output;
  const int audio = JobNumber(run.output);
  ASSERT_GT(audio, 0) << run.output;
  for (int track = 1; track <= 2; ++track) {
    std::string sent = work_ + "/tracks" + Numbered("/%02d.wav", track);
    std::string kept = Queue(Numbered("JobAudio-J%06d-", audio) + Numbered("%02d.wav", track));
    EXPECT_EQ(qeltest::Shell("cmp " + qeltest::ShellQuote(sent) + " " + qeltest::ShellQuote(kept) + " && echo same"),
              "same\n")
        << track;
  }
}

// A source that holds fewer bytes than its size said (a file of /sys reads
// shorter than the 4096 bytes it claims; a file that shrank after the order
// was read is the same) fails the order at once, by name.
TEST_F(QelnetServerTest, SourceShorterThanItsSizeFailsAtOnce) {
  const std::string source = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(qeltest::ReadFileText(source).size()))
    GTEST_SKIP() << "no file that reads shorter than its size";
  std::string order = WriteOrder("short.job", "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\n",
                                 "<Src: \"" + source + "\">\r\n");
  qeltest::ToolRun run = Qelnet("--submit", {"-o", order});
  EXPECT_EQ(run.status, qelnet_test::ExitStatus(285)) << run.output;
  EXPECT_NE(run.output.find("ended after"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("transparent_hugepage"), std::string::npos) << run.output;
  // The server logs the transfer it lost.
  EXPECT_TRUE(WaitForText(server_ + "/qelns_jobs.log", "Warning. Connection interrupted during job transfer."))
      << qeltest::ReadFileText(server_ + "/qelns_jobs.log");
}

// Sources linked on the server's disk (LocalServerLink, the server on this
// machine) by a user who is no operator: the server reads the rest of the
// submit, logs each refused path and answers with the refusal, and qelnet
// names the reason instead of failing to send into a closed connection.
TEST_F(QelnetServerTest, LinkedSourcesTheServerRefusesAreReportedWithTheReason) {
  ASSERT_TRUE(program_test::DialogueClient(servicePort_).AddUser(kPassword, "linker", "link-pw-1", 1));
  WriteBytes(work_ + "/first.bin", RandomBytes(50000, 11));
  WriteBytes(work_ + "/second.bin", RandomBytes(30000, 12));
  std::string order = WriteOrder("linked.job",
                                 "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\nLocalServerLink = \"Y\"\r\n",
                                 "<Src: \"" + work_ + "/first.bin\">\r\n<Src: \"" + work_ + "/second.bin\">\r\n");
  qeltest::ToolRun run = qelnet_test::RunQelnet({"--submit", "-s", "127.0.0.1", "-n", Port(), "-u", "linker", "-p",
                                                 "link-pw-1", "-o", order},
                                                work_);
  EXPECT_EQ(run.status, qelnet_test::ExitStatus(285)) << run.output;
  EXPECT_NE(run.output.find("**Error: Server refused a source linked on its own disk (LocalServerLink): it reads a "
                            "file there only for an operator on its own machine"),
            std::string::npos)
      << run.output;
  std::string messages = qeltest::ReadFileText(server_ + "/qelns_jobs.log");
  for (const char* name : {"/first.bin", "/second.bin"}) {
    EXPECT_NE(messages.find("Warning. Job refused: the source '" + work_ + name + "' on the server's disk"),
              std::string::npos)
        << messages;
  }
  EXPECT_EQ(messages.find("Connection interrupted"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("Job received successfully"), std::string::npos) << messages;
}

TEST_F(QelnetServerTest, RefusalsGiveTheirCodes) {
  WriteBytes(work_ + "/disc.iso", RandomBytes(4096, 7));
  std::string imageOrder = WriteOrder("image.job", "SourceType = \"iso\"\r\nDiscType = \"CD-ROM\"\r\n",
                                      "<Src: \"" + work_ + "/disc.iso\">\r\n");
  // A wrong password: the server denies access.
  qeltest::ToolRun run = Qelnet("--submit", {"-o", imageOrder}, "wrong");
  EXPECT_EQ(run.status, 21) << run.output;
  EXPECT_NE(run.output.find("\n**Error: Denied access to server 127.0.0.1\n"), std::string::npos) << run.output;

  // Nothing listens on the port: the connection fails with 304.
  WORD unused = program_test::FreeTcpPort();
  run = qelnet_test::RunQelnet({"--stat", "-s", "127.0.0.1", "-n", std::to_string(unused), "-j", "1"}, work_);
  EXPECT_EQ(run.status, qelnet_test::ExitStatus(304)) << run.output;
  EXPECT_NE(run.output.find("\nBatch error code 304 (exit status 234).\n"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// The server's work folder is a disk of 512 KB of its own.
class QelnetFullDiskTest : public QelnetServerTest {
 protected:
  void SetUp() override {
    if (!program_test::CanMountSmallDisk()) GTEST_SKIP() << "no private mount namespace for a small disk";
    QelnetServerTest::SetUp();
  }
  program_test::Limits ServerLimits() override {
    program_test::Limits limits;
    limits.smallDisk = server_ + "/Tamix Work";
    limits.smallDiskKb = 512;
    return limits;
  }
};

// A submit that fills the server's disk: the server reads the rest of it,
// logs the full disk and answers so; qelnet says the disk is full instead
// of failing to send into a closed connection. The space is given back: a
// small job goes through afterwards.
TEST_F(QelnetFullDiskTest, ASubmitThatFillsTheServersDiskIsReportedAsDiskFull) {
  WriteBytes(work_ + "/big.bin", RandomBytes(3 << 20, 7));
  std::string big = WriteOrder("big.job", "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\n",
                               "<Src: \"" + work_ + "/big.bin\">\r\n");
  qeltest::ToolRun run = Qelnet("--submit", {"-o", big});
  EXPECT_EQ(run.status, qelnet_test::ExitStatus(285)) << run.output;
  EXPECT_NE(run.output.find("**Error: Server could not store the job's data (disk full)."), std::string::npos)
      << run.output;
  std::string messages = qeltest::ReadFileText(server_ + "/qelns_jobs.log");
  EXPECT_NE(messages.find("Error receiving job: disk full [Job socket #"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("Job received successfully"), std::string::npos) << messages;

  WriteBytes(work_ + "/small.bin", RandomBytes(20000, 8));
  std::string small = WriteOrder("small.job", "SourceType = \"*\"\r\nDiscType = \"CD-ROM\"\r\n",
                                 "<Src: \"" + work_ + "/small.bin\">\r\n");
  run = Qelnet("--submit", {"-o", small});
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace

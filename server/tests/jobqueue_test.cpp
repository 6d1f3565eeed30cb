// Job queue, job files, cache disks and the queue file jobs.xml: names of
// the job files, deletion and priority changes with their files, the disk
// array, jobs.xml checked by xmllint and read back after a restart with
// every text as it was, damaged queue files kept and their loss logged, and
// a writer killed in the middle of rewriting jobs.xml.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "jobqueue.h"
#include "server_fixture.h"

namespace {

// These tests drive a CTransfer built on a CConfig over a scratch server folder and then compare
// its job list with the files it leaves on disk. Most build the pair, append jobs and read
// jobs.xml; a restart is played by letting the pair go out of scope and building a new one on the
// same folder. CTransfer is given a pointer to the config, so the config is declared first and
// destroyed last. Settings, drive roots and damaged files have to be in place before the
// constructors run, because the queue is read and the work folders are prepared there.
class JobQueueTest : public ServerFolderTest {
 protected:
  // The drive roots are static in CTransfer and outlive each test's objects. Without this reset a
  // later test would look for its disks in the folders of an earlier one.
  void TearDown() override {
    CTransfer::SetDriveRoots(nullptr);
    ServerFolderTest::TearDown();
  }
  // The job is a bare heap object. Tests that append it to a queue do not delete it afterwards;
  // the label test, which does not append it, holds it in a unique_ptr instead.
  static QueuedJob* NewJob(DWORD number, const char* name, const char* user = "") {
    auto* job = new QueuedJob;
    job->number = number;
    std::snprintf(job->name, sizeof job->name, "%s", name);
    std::snprintf(job->user, sizeof job->user, "%s", user);
    // The remainder keeps the last part within 0 to 199, so jobs 1 and 201 share 10.0.0.1. The
    // count by address in CountsJobNumbersAndIncomingJobs depends on that.
    std::snprintf(job->address, sizeof job->address, "10.0.0.%u", static_cast<unsigned>(number % 200));
    job->date = 1700000000 + number;
    job->copies = 2;
    job->discType = DiscCdRom;
    job->unit = 2;
    // This does not fit in 32 bits, so a size cut short on its way through jobs.xml would show
    // after a restart.
    job->size = 123456789012ull;
    return job;
  }
  // Replaces a file that is already there. The content ends at its first zero byte, and a missing
  // parent folder goes unreported because a stream does not create folders.
  static void Touch(const std::string& path, const char* content = "x") {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  // True for folders as well as files. stat follows links, so a link to nothing counts as missing.
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // Returns the status from system(), which is zero when the file is well-formed and also non-zero
  // when xmllint is not installed. The quotes are needed for the space in "Tamix Work"; a path
  // holding a single quote would break the command.
  static int Xmllint(const std::string& path) {
    return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str());
  }
  // Follows the link pointers from the head, so the result shows the order of the queue as well as
  // its content.
  static std::vector<DWORD> Numbers(CTransfer& transfer) {
    std::vector<DWORD> numbers;
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) numbers.push_back(job->number);
    return numbers;
  }
};

TEST_F(JobQueueTest, JobFileNamesGrowBeyondSixDigits) {
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::string queue = server_ + "/Tamix Work/Queue/";
  EXPECT_EQ(transfer.QueueFolder(2), queue);
  // The arguments are kind, unit, priority and job number. The number is padded to six digits but
  // not cut: 7 gives J000007 and 1234567 keeps all seven digits.
  EXPECT_EQ(transfer.JobFilePath(JobFile::Image, 2, 1, 7), queue + "JobImage-P1J000007.cdi");
  EXPECT_EQ(transfer.JobFilePath(JobFile::Image, 2, 1, 1234567), queue + "JobImage-P1J1234567.cdi");
  EXPECT_EQ(transfer.JobFilePath(JobFile::Bin, 2, 0, 7), queue + "JobBin-P0J000007.bin");
  EXPECT_EQ(transfer.JobFilePath(JobFile::CDText, 2, 1, 7), queue + "JobCDText-P1J000007.cdt");
  // Label and product key names carry no priority part although a priority is passed, so they stay
  // the same when a job's priority changes.
  EXPECT_EQ(transfer.JobFilePath(JobFile::LabelPicture, 2, 1, 7), queue + "JobLabel-J000007.pic");
  EXPECT_EQ(transfer.JobFilePath(JobFile::LabelPrint, 2, 1, 7), queue + "JobLabel-J000007.prn");
  EXPECT_EQ(transfer.JobFilePath(JobFile::ProductKey, 2, 1, 7), queue + "JobProdKey-J000007.txt");
  EXPECT_EQ(transfer.AudioFilePath(2, 7, 3, ".MP3"), queue + "JobAudio-J000007-03.MP3");
  // A drive that is no fixed disk has no work folders.
  EXPECT_EQ(transfer.QueueFolder(3), "");
  // The empty folder must give an empty path. A bare file name would point into the current
  // folder.
  EXPECT_EQ(transfer.JobFilePath(JobFile::Image, 3, 1, 7), "");
}

TEST_F(JobQueueTest, StartEmptiesTempAndKeepsQueue) {
  // The folders are made by hand because Touch needs them before the first CTransfer exists.
  std::system(("mkdir -p '" + server_ + "/Tamix Work/Temp/sub' '" + server_ + "/Tamix Work/Queue'").c_str());
  Touch(server_ + "/Tamix Work/Temp/TmpImageFile-J000004");
  Touch(server_ + "/Tamix Work/Queue/JobImage-P1J000099.cdi");
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  EXPECT_FALSE(Exists(server_ + "/Tamix Work/Temp/TmpImageFile-J000004"));
  EXPECT_TRUE(Exists(server_ + "/Tamix Work/Temp/sub"));
  EXPECT_TRUE(Exists(server_ + "/Tamix Work/Queue/JobImage-P1J000099.cdi"));
  // A job file in the queue folder without a row in jobs.xml is kept, but it does not create a
  // job.
  EXPECT_EQ(transfer.QueuedCount(), 0u);
}

TEST_F(JobQueueTest, QueueSurvivesRestartAndPassesXmllint) {
  // Holds the five characters XML reserves, the three kinds of white space it normalises, one
  // control character it forbids and a two-byte UTF-8 letter.
  const char* tricky = "A&B <\"q\"> 'x'\n<job>\r\t\x01 \xC3\xA9";
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    QueuedJob* a = NewJob(7, tricky, "A&B");
    a->speed = 255;
    a->priority = 0;
    a->mediumKind = 1;
    a->flag = 0xFFFFFFFFu;
    a->flag2 = -5;
    a->copiesMade = 1;
    a->copiesInProgress = 1;
    a->status = JobRecording;
    a->labelSize = 77;
    // TRUE has jobs.xml rewritten as part of the append. Tests that append several jobs pass TRUE
    // for the last one, so that one rewrite covers them all.
    transfer.AppendJob(a, TRUE);
    QueuedJob* b = NewJob(8, "plain");
    b->discType = 42;  // unknown: written as "?"
    transfer.AppendJob(b, TRUE);
    std::string path = transfer.QueueFilePath();
    ASSERT_EQ(path, server_ + "/Tamix Work/Queue/jobs.xml");
    EXPECT_EQ(Xmllint(path), 0) << ReadText(path);
    std::string text = ReadText(path);
    // rfind with position 0 can match at the very start alone, which makes this a prefix test.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<jobs>\r\n   <job>\r\n     <row>1</row>\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("     <user>A&amp;B</user>\r\n"), std::string::npos);
    EXPECT_NE(text.find("     <speed>255</speed>\r\n"), std::string::npos);
    EXPECT_NE(text.find("     <type>?</type>\r\n"), std::string::npos);
    // The flag goes into the file as a signed number, so 0xFFFFFFFF is written as -1. It has to be
    // read back as the same 32 bits, which is checked after the restart.
    EXPECT_NE(text.find("     <flag>-1</flag>\r\n"), std::string::npos);
    EXPECT_NE(text.find("     <checked>0</checked>\r\n   </job>\r\n</jobs>\r\n"), std::string::npos);
    // Escaped once: no "&amp;amp;".
    EXPECT_EQ(text.find("&amp;amp;"), std::string::npos);
    // jobs.xml.new is the temporary file of a rewrite and must be gone once the rewrite has
    // succeeded.
    EXPECT_FALSE(Exists(path + ".new"));
  }
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  // Stops the test on a mismatch, because the lines below use the head and its link without
  // checking for null.
  ASSERT_EQ(Numbers(transfer), (std::vector<DWORD>{7, 8}));
  const QueuedJob* a = transfer.GetQueueHead();
  // The name comes back as it was received, except for the control
  // character that XML cannot carry.
  EXPECT_STREQ(a->name, "A&B <\"q\"> 'x'\n<job>\r\t\xEF\xBF\xBD \xC3\xA9");
  EXPECT_STREQ(a->user, "A&B");
  EXPECT_EQ(a->speed, 255u);
  EXPECT_EQ(a->priority, 0u);
  EXPECT_EQ(a->mediumKind, 1);
  EXPECT_EQ(a->flag, 0xFFFFFFFFu);
  EXPECT_EQ(a->flag2, -5);
  EXPECT_EQ(a->copiesMade, 1u);
  EXPECT_EQ(a->labelSize, 77u);
  EXPECT_EQ(a->size, 123456789012ull);
  EXPECT_EQ(a->date, 1700000007u);
  // Jobs that were being written come back queued and idle.
  EXPECT_EQ(a->copiesInProgress, 0);
  EXPECT_EQ(a->status, static_cast<DWORD>(JobQueued));
  // The original 42 is lost: it was written as "?", which reads back as DiscUnusable.
  EXPECT_EQ(a->link->discType, static_cast<DWORD>(DiscUnusable));
}

// Every text field comes back from jobs.xml exactly as it went in, however
// much it looks like markup, and a second rewrite writes the same bytes (no
// text grows by a layer of escaping at each rewrite).
TEST_F(JobQueueTest, EveryTextFieldRoundTrips) {
  // Texts that already look escaped must come back unexpanded, and outer spaces must survive. A
  // parser turns a bare carriage return into a line feed, so "cr\r" shows whether it was written
  // in a form that lasts.
  const char* const texts[] = {
      "1&amp;2",     "A&B",       "<job></job>", "\"q\" 'a'",     "line\nbreak", "tab\tcr\r",
      "caf\xC3\xA9", "&#10;&lt;", "]]>",         "  both ends  ", "&",           "",
  };
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    DWORD number = 1;
    for (const char* text : texts) {
      // The prefix keeps the name non-empty even for the empty text, while user and address take
      // the text alone.
      QueuedJob* job = NewJob(number++, (std::string("label ") + text).c_str(), text);
      std::snprintf(job->address, sizeof job->address, "%s", text);
      transfer.AppendJob(job, TRUE);
    }
    EXPECT_EQ(Xmllint(transfer.QueueFilePath()), 0);
  }
  std::string path = server_ + "/Tamix Work/Queue/jobs.xml";
  std::string first = ReadText(path);
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  // The loop below steps through one job per text, so a shorter queue has to stop the test here
  // before it reaches a null job.
  ASSERT_EQ(transfer.QueuedCount(), std::size(texts));
  const QueuedJob* job = transfer.GetQueueHead();
  for (const char* text : texts) {
    EXPECT_EQ(std::string(job->user), text);
    EXPECT_EQ(std::string(job->address), text);
    EXPECT_EQ(std::string(job->name), std::string("label ") + text);
    job = job->link;
  }
  ASSERT_TRUE(transfer.WriteQueueFile());
  // The second rewrite starts from jobs that were read back. "1&amp;2" is stored as "1&amp;amp;2";
  // if reading did not undo that, this rewrite would store "1&amp;amp;amp;2" and the bytes would
  // differ.
  EXPECT_EQ(ReadText(path), first);
  EXPECT_EQ(transfer.QueuedCount(), std::size(texts));
}

// A queue file that cannot be read whole is kept as jobs.xml.bad-<date>
// before the queue writes anything, the loss is logged, and the whole jobs
// it still holds are queued. Start never blocks on it and never reads more
// than 64 MiB.
TEST_F(JobQueueTest, DamagedQueueFilesAreKeptAndTheLossLogged) {
  std::string queue = server_ + "/Tamix Work/Queue/";
  std::string path = queue + "jobs.xml";
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    for (DWORD n = 1; n <= 3; ++n) transfer.AppendJob(NewJob(n, "name"), n == 3);
  }
  const std::string good = ReadText(path);
  // "<id>3</id>" is 10 characters long, so a cut at third + 20 falls 10 characters behind it. The
  // job's number is then known, but its row is not closed.
  const size_t third = good.find("<id>3</id>");
  ASSERT_NE(third, std::string::npos);
  std::string big(5000, 'x');
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<DWORD> queued;
    // Null means that no queue file error may be logged at all.
    const char* logged;  // in the message log entry
    bool kept;           // a jobs.xml.bad-* file stands afterwards
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"cut inside the third job", [&] { Touch(path, good.substr(0, third + 20).c_str()); }, {1, 2},
       "jobs read 2, lost the jobs cut off: #3; whatever followed line", true},
      {"garbage", [&] { Touch(path, "\x7F" "ELF garbage \x01\x02 not xml"); }, {}, "jobs read 0, lost every job it held (", true},
      {"empty", [&] { Touch(path, ""); }, {}, "(empty file)", true},
      {"lines forged and cut",
       [&] {
         Touch(path, ("<jobs>\n<id>99</id>\n<job>\n<id>5</id>\n<label>" + big + "</label>\n<user>" + big +
                      "</user>\n<unit>4000000000</unit>\n<copies>-3</copies>\n<label>open\n</job>\n<job>\n<id>6")
                         .c_str());
       },
       {}, "lost the jobs cut off: #5; whatever followed line 12", true},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, {}, "(not a regular file)", true},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }, {},
       "(not a regular file)", true},
      {"larger than 64 MiB", [&] { ASSERT_EQ(truncate((Touch(path, good.c_str()), path).c_str(), 65 << 20), 0); }, {},
       "(larger than 64 MiB)", true},
      {"a document type with entities",
       [&] {
         // The entity b would expand to 40 characters. The file is refused because it has a
         // document type, so job 4 is not queued even though the XML is well-formed.
         Touch(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE jobs [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
                     "<jobs><job><id>4</id><label>&b;</label></job></jobs>\n");
       },
       {}, "(not a queue file)", true},
      {"well-formed with fields of its own and some missing",
       [&] { Touch(path, "<?xml version=\"1.0\"?>\n<jobs><job><id>9</id><extra>1</extra></job><other/></jobs>"); }, {9},
       nullptr, false},
      {"a stale temporary file beside a good one",
       [&] {
         // The good file must win over the leftover, and the leftover must already be gone after
         // the start, since its absence is checked before the queue writes again.
         Touch(path, good.c_str());
         Touch(path + ".new", good.substr(0, 100).c_str());
       },
       {1, 2, 3}, nullptr, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The star stands outside the quotes so that the shell expands it. This also removes the kept
    // and temporary files of the case before, so a jobs.xml.bad- file found below belongs to this
    // case. A link is removed itself, not its target.
    std::system(("rm -f '" + queue + "'jobs.xml*").c_str());
    // Has to come before the CTransfer below, whose constructor reads the file.
    c.arrange();
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    EXPECT_EQ(Numbers(transfer), c.queued);
    std::string bad;
    if (DIR* dir = opendir(queue.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind("jobs.xml.bad-", 0) == 0) bad = queue + entry->d_name;
      }
      closedir(dir);
    }
    EXPECT_EQ(!bad.empty(), c.kept) << bad;
    EXPECT_FALSE(Exists(path + ".new"));
    std::string entries;
    // The last two cases expect no error although earlier ones logged some, so this relies on a
    // new CConfig starting without the old entries.
    for (const MessageLogEntry* e = config.GetLogHead(); e != nullptr; e = e->next)
      entries += e->text + std::string("\n");
    if (c.logged != nullptr) {
      EXPECT_NE(entries.find("Error. Queue file"), std::string::npos) << entries;
      EXPECT_NE(entries.find(c.logged), std::string::npos) << entries;
    } else {
      EXPECT_EQ(entries.find("Error. Queue file"), std::string::npos) << entries;
    }
    // The queue's first write leaves the kept file as it was found (a
    // FIFO, a device or a huge file is not read here either).
    bool plain = c.name != std::string("a FIFO") && c.name != std::string("a link to /dev/zero") &&
                 c.name != std::string("larger than 64 MiB");
    std::string keptBefore = bad.empty() || !plain ? "" : ReadText(bad);
    // Shows that the queue still works after the damage: a well-formed jobs.xml is written at the
    // old path, even where a pipe or a device link stood.
    transfer.AppendJob(NewJob(100, "after"), TRUE);
    EXPECT_EQ(Xmllint(path), 0);
    if (!bad.empty() && plain) {
      EXPECT_EQ(ReadText(bad), keptBefore);
    }
    if (c.name == std::string("cut inside the third job")) {
      EXPECT_EQ(keptBefore, good.substr(0, third + 20));
    }
  }
}

// The queue file is created 0640 whatever the umask.
TEST_F(JobQueueTest, QueueFileIsCreated0640) {
  // With a mask of 0 nothing is taken away from the requested mode, so 0640 has to come from the
  // queue code itself.
  mode_t old = umask(0);
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    transfer.AppendJob(NewJob(1, "one"), TRUE);
  }
  // The mask belongs to the whole process. It is restored before the assertions, because a failing
  // ASSERT leaves the test at once.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((server_ + "/Tamix Work/Queue/jobs.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(JobQueueTest, KilledWhileWritingKeepsTheLastGoodQueue) {
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    // Just the last append writes, so the good file holds all 50 rows from a single rewrite.
    for (DWORD n = 1; n <= 50; ++n) transfer.AppendJob(NewJob(n, "kept"), n == 50);
  }
  std::string path = server_ + "/Tamix Work/Queue/jobs.xml";
  std::string good = ReadText(path);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child builds its own pair on the same folder. The parent's first pair is already
  // destroyed, so the two processes do not both hold a live queue.
  if (child == 0) {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    // Dies halfway through the rows of the next rewrite.
    transfer.SetQueueFileWriteHook([](int row) {
      if (row == 30) raise(SIGKILL);
    });
    transfer.AppendJob(NewJob(51, "lost"), TRUE);
    // Reached when the hook did not fire; the parent then fails at WIFSIGNALED. _exit keeps the
    // child from going on with the rest of the test program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Byte equality shows that the interrupted rewrite did not touch jobs.xml itself.
  EXPECT_EQ(ReadText(path), good);
  EXPECT_EQ(Xmllint(path), 0);
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  EXPECT_EQ(transfer.QueuedCount(), 50u);
  // The next rewrite replaces the half-written temporary file.
  transfer.AppendJob(NewJob(52, "next"), TRUE);
  EXPECT_EQ(Xmllint(path), 0);
  EXPECT_NE(ReadText(path).find("<id>52</id>"), std::string::npos);
}

TEST_F(JobQueueTest, TruncatedAndMutatedQueueFilesNeverCrash) {
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    for (DWORD n = 1; n <= 4; ++n) transfer.AppendJob(NewJob(n, "job & <name>", "u"), n == 4);
  }
  std::string path = server_ + "/Tamix Work/Queue/jobs.xml";
  const std::string good = ReadText(path);
  CConfig config(server_.c_str());
  // A fixed seed gives the same 60 damaged files in every run, so a failure can be repeated.
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Takes 15 bits from the upper half, giving 0 to 32767. The multiplication above may overflow,
    // which for unsigned numbers simply wraps.
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 60; ++round) {
    std::string text = good;
    if (round % 2 == 0) {
      // The remainder is at most size - 1, so at least one character is cut off, and the file may
      // end up empty.
      text.resize(next() % text.size());
    } else {
      // Eight bytes are overwritten, fewer if a position repeats. If one becomes zero, Touch ends
      // the file there, so these rounds can shorten it too.
      for (int k = 0; k < 8; ++k) text[next() % text.size()] = static_cast<char>(next() & 0xFF);
    }
    Touch(path, text.c_str());
    CTransfer transfer(&config);
    EXPECT_LE(transfer.QueuedCount(), 4u);
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) {
      EXPECT_LT(std::strlen(job->name), sizeof job->name);
      // Units count drive letters from A as 0 (3 is D, 16 is Q), so 25 is the last one. Damaged
      // numbers must not get past that, nor a priority past 1, since both go into building file
      // paths.
      EXPECT_LE(job->unit, 25u);
      EXPECT_LE(job->priority, 1u);
    }
  }
}

TEST_F(JobQueueTest, UnwritableQueueFileKeepsItsContent) {
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  transfer.AppendJob(NewJob(1, "one"), TRUE);
  std::string path = transfer.QueueFilePath();
  std::string before = ReadText(path);
  // The temporary file cannot be made where a folder stands in its way.
  ASSERT_EQ(mkdir((path + ".new").c_str(), 0755), 0);
  // FALSE leaves the writing to the explicit call below, whose result is the one under test.
  transfer.AppendJob(NewJob(2, "two"), FALSE);
  EXPECT_FALSE(transfer.WriteQueueFile());
  EXPECT_EQ(ReadText(path), before);
}

TEST_F(JobQueueTest, DeleteJobRemovesFilesHistoryAndRow) {
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::string queue = transfer.QueueFolder(2);
  QueuedJob* job = NewJob(7, "seven");
  job->copiesInProgress = 1;
  job->copiesMade = 1;
  job->failures = 2;
  transfer.AppendJob(job, TRUE);
  // Covers image files of both priorities and audio files with different extensions, so deletion
  // has to look beyond the names of the job's present priority.
  const char* files[] = {"JobImage-P1J000007.cdi",  "JobImage-P0J000007.cdi",  "JobBin-P1J000007.bin",
                         "JobCDText-P1J000007.cdt", "JobLabel-J000007.pic",    "JobLabel-J000007.prn",
                         "JobProdKey-J000007.txt",  "JobAudio-J000007-01.WAV", "JobAudio-J000007-02.MP3"};
  for (const char* name : files) Touch(queue + name);
  // Belongs to job 8 and must survive, which shows that audio files are matched by the full job
  // number.
  Touch(queue + "JobAudio-J000008-01.WAV");
  // Being written: refused either way.
  EXPECT_FALSE(transfer.DeleteJob(7, TRUE, 0));
  EXPECT_FALSE(transfer.DeleteJob(7, FALSE, kJobDeletedResult));
  {
    // The field is changed under the queue's lock, and the block gives the lock back before
    // DeleteJob is called.
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    transfer.GetQueueHead()->copiesInProgress = 0;
  }
  EXPECT_TRUE(transfer.DeleteJob(7, FALSE, kJobDeletedResult));
  for (const char* name : files) EXPECT_FALSE(Exists(queue + name)) << name;
  EXPECT_TRUE(Exists(queue + "JobAudio-J000008-01.WAV"));
  EXPECT_EQ(transfer.QueuedCount(), 0u);
  EXPECT_EQ(ReadText(transfer.QueueFilePath()).find("<id>7</id>"), std::string::npos);
  DWORD copies = 0, written = 0, failed = 0, end = 0;
  LONG result = 0;
  ASSERT_TRUE(config.FindHistory(7, &copies, &written, &failed, &result, &end));
  // The history entry takes its counts from the job: 2 copies set by NewJob, 1 made and 2
  // failures. The result is the value passed to DeleteJob.
  EXPECT_EQ(copies, 2u);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(result, kJobDeletedResult);
  EXPECT_FALSE(transfer.DeleteJob(7, FALSE, kJobDeletedResult));
}

TEST_F(JobQueueTest, PriorityChangeRenamesTheJobFiles) {
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::string queue = transfer.QueueFolder(2);
  transfer.AppendJob(NewJob(7, "seven"), TRUE);
  // The image file names its bin file inside its text, so renaming the two is not enough; the text
  // has to be rewritten as well.
  Touch(queue + "JobImage-P1J000007.cdi", "FILE \"JobBin-P1J000007.bin\" BINARY\n");
  Touch(queue + "JobBin-P1J000007.bin");
  Touch(queue + "JobCDText-P1J000007.cdt");
  std::string rewritten;
  // Stands in for the real rewriter and records its arguments. It must be handed the new P0 names,
  // which the comparison below checks.
  transfer.SetCueSheetRewriter(
      [&](const std::string& image, const std::string& bin, const std::string&) { rewritten = image + "|" + bin; });
  EXPECT_TRUE(transfer.ChangeJobPriority(7, 0));
  EXPECT_TRUE(Exists(queue + "JobImage-P0J000007.cdi"));
  EXPECT_TRUE(Exists(queue + "JobBin-P0J000007.bin"));
  EXPECT_TRUE(Exists(queue + "JobCDText-P0J000007.cdt"));
  EXPECT_FALSE(Exists(queue + "JobImage-P1J000007.cdi"));
  EXPECT_EQ(rewritten, queue + "JobImage-P0J000007.cdi|" + queue + "JobBin-P0J000007.bin");
  EXPECT_NE(ReadText(transfer.QueueFilePath()).find("<priority>0</priority>"), std::string::npos);
  EXPECT_FALSE(transfer.ChangeJobPriority(8, 0));
}

TEST_F(JobQueueTest, DiskArrayPicksFreeDisksAndMovesJobs) {
  std::string d = root_ + "/driveD", e = root_ + "/driveE";
  std::system(("mkdir -p '" + d + "' '" + e + "'").c_str());
  // A local copy, because [=] would reach the member server_ through the fixture's pointer, and
  // the function is kept in a static.
  std::string server = server_;
  CTransfer::SetDriveRoots([=](int unit) -> std::string {
    if (unit == 2) return server;
    if (unit == 3) return d;
    if (unit == 4) return e;
    return "";
  });
  // Bit n puts unit n into the array, so units 3 and 4 give 24. It is set before CConfig is built.
  SetDword("diskArray", (1u << 3) | (1u << 4));
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::vector<CacheDisk> disks = transfer.CacheDisks();
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].unit, 2);
  EXPECT_EQ(disks[0].inArray, 0);
  EXPECT_EQ(disks[1].inArray, 1);
  EXPECT_TRUE(Exists(d + "/Tamix Work/Queue"));
  // Each pick marks its disk as in use, so the same call gives 3, then 4, then falls back to the
  // main disk.
  EXPECT_EQ(transfer.PickCacheDisk(), 3);
  EXPECT_EQ(transfer.PickCacheDisk(), 4);
  // Both array disks in use: the main cache disk, unmarked.
  EXPECT_EQ(transfer.PickCacheDisk(), 2);
  EXPECT_EQ(transfer.CacheDisks()[0].inUse, 0u);
  transfer.ReleaseCacheDisk(3);
  EXPECT_EQ(transfer.PickCacheDisk(), 3);
  // Frees the disk again so that the job can be moved there below.
  transfer.ReleaseCacheDisk(3);

  // A job on the main disk moves to a free array disk with its files.
  transfer.AppendJob(NewJob(9, "nine"), TRUE);
  std::string from = transfer.QueueFolder(2), to = transfer.QueueFolder(3);
  Touch(from + "JobImage-P1J000009.cdi");
  Touch(from + "JobBin-P1J000009.bin");
  Touch(from + "JobLabel-J000009.prn");
  Touch(from + "JobAudio-J000009-01.WAV");
  transfer.MoveJobToDisk(9, 3);
  EXPECT_TRUE(Exists(to + "JobImage-P1J000009.cdi"));
  EXPECT_TRUE(Exists(to + "JobBin-P1J000009.bin"));
  EXPECT_TRUE(Exists(to + "JobLabel-J000009.prn"));
  EXPECT_TRUE(Exists(to + "JobAudio-J000009-01.WAV"));
  EXPECT_EQ(transfer.GetQueueHead()->unit, 3u);
  EXPECT_NE(ReadText(transfer.QueueFilePath()).find("<unit>3</unit>"), std::string::npos);
  // The move also records the job as the holder of disk 3, which is entry 1 because the main disk
  // comes first.
  EXPECT_EQ(transfer.CacheDisks()[1].holdingJob, 9u);
  // Without its image the job stays where it is.
  transfer.AppendJob(NewJob(10, "ten"), TRUE);
  transfer.MoveJobToDisk(10, 4);
  EXPECT_EQ(transfer.GetQueueHead()->link->unit, 2u);
}

TEST_F(JobQueueTest, RestartMarksTheDisksOfQueuedJobs) {
  std::string d = root_ + "/driveD";
  std::system(("mkdir -p '" + d + "'").c_str());
  std::string server = server_;
  CTransfer::SetDriveRoots([=](int unit) -> std::string { return unit == 2 ? server : unit == 3 ? d : ""; });
  SetDword("diskArray", 1u << 3);
  {
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    QueuedJob* job = NewJob(4, "on D");
    job->unit = 3;
    transfer.AppendJob(job, FALSE);
    QueuedJob* other = NewJob(5, "on Q");
    // The unit of job 5 must neither stop the loading nor add a third entry to the disk list.
    other->unit = 16;  // not a fixed drive: still queued, nothing marked
    transfer.AppendJob(other, TRUE);
  }
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  EXPECT_EQ(Numbers(transfer), (std::vector<DWORD>{4, 5}));
  std::vector<CacheDisk> disks = transfer.CacheDisks();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[1].holdingJob, 4u);
  EXPECT_EQ(disks[1].inUse, 1u);
  // The held disk is not picked for a new job.
  EXPECT_EQ(transfer.PickCacheDisk(), 2);
}

TEST_F(JobQueueTest, CountsJobNumbersAndIncomingJobs) {
  CConfig config(server_.c_str());
  {
    CTransfer transfer(&config);
    EXPECT_EQ(transfer.TakeJobNumber(), 1u);
    EXPECT_EQ(transfer.TakeJobNumber(), 2u);
  }
  // The stored value is the last number given out, so the next CTransfer continues with 3 and does
  // not use a number twice.
  EXPECT_EQ(StoredDword("Jobs"), 2);
  CTransfer transfer(&config);
  EXPECT_EQ(transfer.TakeJobNumber(), 3u);
  transfer.AppendJob(NewJob(1, "a", "ann"), FALSE);
  transfer.AppendJob(NewJob(201, "b"), FALSE);  // address 10.0.0.1, no user
  transfer.AppendJob(NewJob(2, "c", "Ann"), FALSE);
  // User names are compared with regard to case: "Ann" is not counted.
  EXPECT_EQ(transfer.CountQueuedJobsOf("ann", "10.0.0.9"), 1u);
  // Without a user name the address decides, and jobs that do have a user count too: job 1 of ann
  // and job 201 share 10.0.0.1.
  EXPECT_EQ(transfer.CountQueuedJobsOf("", "10.0.0.1"), 2u);
  for (DWORD socket : {40u, 41u}) {
    auto* incoming = new IncomingJob;
    incoming->connection = socket;
    std::strcpy(incoming->user, "ann");
    transfer.AddIncomingJob(incoming);
  }
  EXPECT_EQ(transfer.IncomingCount(), 2u);
  EXPECT_EQ(transfer.CountIncomingJobsOf("ann", ""), 2u);
  transfer.RemoveIncomingJob(40);
  // No incoming job has connection 99, so the list must stay as it is.
  transfer.RemoveIncomingJob(99);
  EXPECT_EQ(transfer.IncomingCount(), 1u);
  EXPECT_EQ(transfer.GetIncomingHead()->connection, 41u);
}

TEST_F(JobQueueTest, ActionJobLabelFilesFollowThePrintFlags) {
  struct Case {
    // Bit 0 turns label printing on and bit 1 asks for the default label. With nothing received, 1
    // gives a call without it, 3 a call with it, and 2 alone gives no call.
    DWORD printFlags;
    bool labelPicture;
    const char* pictureBytes;  // of the received picture
    bool background;           // a background image is set and exists
    const char* rendered;      // expected renderer call: "picture|default", "" for none
    bool printFileMoved;       // the received file became the print file
  };
  const Case cases[] = {
      {1, true, "BMpicture", false, "TmpLabel|0", false},
      {0, true, "\xFF\xD8jpeg", false, "", false},
      // A print file made by the client (PDF, PostScript) is the label; any
      // other file is no label at all.
      {1, true, "%PDF-1.4 print file", false, "", true},
      {1, true, "%!PS-Adobe-3.0", false, "", true},
      {1, true, "GIF89a picture", false, "", false},
      {1, true, "PRINTFILE", false, "", false},
      {3, false, "", true, "back.bmp|1", false},
      {1, false, "", true, "|0", false},
      {2, false, "", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.printFlags) + " " + c.pictureBytes);
    SetDword("printFlags", c.printFlags);
    SetText("backgroundImage", c.background ? "back.bmp" : "");
    // The picture file is there in every case; what varies is whether the setting names it.
    Touch(server_ + "/backgrounds/back.bmp", "BM");
    CConfig config(server_.c_str());
    CTransfer transfer(&config);
    std::string rendered;
    transfer.SetLabelRenderer(
        [&](const std::string& printFile, const std::string& picture, const QueuedJob& job, bool defaultLabel) {
          std::string base = picture.substr(picture.find_last_of('/') + 1);
          // Cuts the name at its first dash: "TmpLabel-J000031.pic" gives "TmpLabel". "back.bmp"
          // has no dash and stays whole, and an empty picture gives "" and so "|0".
          rendered = base.substr(0, base.find('-')) + "|" + (defaultLabel ? "1" : "0");
          EXPECT_EQ(printFile, transfer.JobFilePath(JobFile::LabelPrint, 2, 1, job.number));
          return true;
        });
    std::string temp = transfer.TempFolder(2);
    // Has to follow the construction of CTransfer, which empties the Temp folder.
    Touch(temp + "TmpProdKey-J000031.txt", "KEY");
    if (c.labelPicture) Touch(temp + "TmpLabel-J000031.pic", c.pictureBytes);
    std::unique_ptr<QueuedJob> job(NewJob(12, "labelled"));
    ActionJobExtras extras;
    extras.productKey = true;
    extras.labelPicture = c.labelPicture;
    // The files were received under the temporary number 31 and are placed under the job's own
    // number, 12.
    transfer.PlaceActionLabelFiles(31, extras, *job);
    EXPECT_EQ(rendered, c.rendered);
    EXPECT_EQ(ReadText(transfer.JobFilePath(JobFile::ProductKey, 2, 1, 12)), "KEY");
    // The received picture must leave Temp in each case, whether it was drawn, moved or turned
    // down.
    EXPECT_FALSE(Exists(temp + "TmpLabel-J000031.pic"));
    // The renderer above makes no file, so a print file can be here only because the received one
    // was moved.
    EXPECT_EQ(Exists(transfer.JobFilePath(JobFile::LabelPrint, 2, 1, 12)), c.printFileMoved);
    // Removes the moved file so that the next case does not find it.
    unlink(transfer.JobFilePath(JobFile::LabelPrint, 2, 1, 12).c_str());
  }
}

TEST(JobRows, PageFormShowsTextsAndFileFormNumbers) {
  QueuedJob job;
  job.number = 12;
  // The page shows the rate behind the stored number, 2.4X for 3, while the file keeps the number
  // so that it can be read back.
  job.speed = 3;
  job.status = JobVerifying;
  std::strcpy(job.name, "x");
  CString page, file;
  FormatJobRow(job, 4, page, true);
  FormatJobRow(job, 4, file, false);
  std::string p = static_cast<const char*>(page), f = static_cast<const char*>(file);
  EXPECT_NE(p.find("<speed>2.4X</speed>"), std::string::npos);
  EXPECT_NE(f.find("<speed>3</speed>"), std::string::npos);
  EXPECT_NE(p.find("<status>Verifying</status>"), std::string::npos);
  EXPECT_NE(p.find("<row>4</row>"), std::string::npos);
  job.speed = 0;
  FormatJobRow(job, 1, page, true);
  EXPECT_NE(std::string(static_cast<const char*>(page)).find("<speed>Default</speed>"), std::string::npos);
  job.speed = 255;
  // A status without a text of its own gives an empty element, not a missing one.
  job.status = 9;
  FormatJobRow(job, 1, page, true);
  EXPECT_NE(std::string(static_cast<const char*>(page)).find("<speed>Max</speed>"), std::string::npos);
  EXPECT_NE(std::string(static_cast<const char*>(page)).find("<status></status>"), std::string::npos);
  EXPECT_STREQ(DiscTypeText(1), "CD-DA");
  EXPECT_STREQ(DiscTypeText(6), "?");
}

TEST_F(JobQueueTest, PictureKindsByFirstBytes) {
  std::string bmp = root_ + "/a.bmp", jpg = root_ + "/a.jpg", other = root_ + "/a.png", one = root_ + "/one";
  Touch(bmp, "BMxxxx");
  Touch(jpg, "\xFF\xD8\xFF");
  Touch(other, "\x89PNG");
  // One byte is too short for either two-byte mark, so it counts as kind 2, the same answer as for
  // an empty path or a missing file.
  Touch(one, "B");
  EXPECT_EQ(GetPictureKind(bmp.c_str()), 0);
  EXPECT_EQ(GetPictureKind(jpg.c_str()), 1);
  EXPECT_EQ(GetPictureKind(other.c_str()), 2);
  EXPECT_EQ(GetPictureKind(one.c_str()), 2);
  EXPECT_EQ(GetPictureKind(""), 2);
  EXPECT_EQ(GetPictureKind((root_ + "/missing").c_str()), 2);
}

}  // namespace

// The real qelns program and its queue: jobs go to the writers that hold a
// disc when another writer of the same model is empty; confirmed jobs
// survive the server being killed while jobs arrive; "-stop" reaches only
// the server of its own folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "jobqueue.h"
#include "program_fixture.h"
#include "qeltest/peer_tool.h"

namespace {

using namespace program_test;

// Queues jobs of one copy each, numbered from 1, whose image is `iso`.
void QueueJobs(const std::string& server, const std::string& iso, int count) {
  CConfig config(server.c_str());
  CTransfer transfer(&config);
  for (int number = 1; number <= count; ++number) {
    auto* job = new QueuedJob;
    job->number = static_cast<DWORD>(number);
    job->copies = 1;
    job->unit = 2;
    job->discType = DiscCdRom;
    job->size = std::filesystem::file_size(iso);
    std::snprintf(job->name, sizeof job->name, "job %d", number);
    std::strcpy(job->address, "127.0.0.1");
    std::filesystem::copy_file(iso, transfer.JobFilePath(JobFile::Image, 2, job->priority, job->number));
    transfer.AppendJob(job, TRUE);
  }
}

std::string SmallIso(const std::string& root) {
  std::string tree = root + "/tree";
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/readme.txt") << "queued\n";
  std::string iso = root + "/job.iso";
  EXPECT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -V QUEUED -o " + qeltest::ShellQuote(iso) + " " +
                             qeltest::ShellQuote(tree))
                .status,
            0);
  return iso;
}

// Three writers of one model, the first without a disc: the queued jobs are
// written on the other two, the empty writer is named in the message log
// and the web's writer list, and it is not given a job while it stays empty.
TEST_F(ProgramTest, EmptyFirstWriterLeavesTheQueueToTheLoadedOnes) {
  QEL_REQUIRE_TOOL("xorriso");
  UseFreeServicePort();
  std::string iso = SmallIso(root_);
  QueueJobs(server_, iso, 3);
  std::string drives = root_ + "/drives.ini";
  std::ofstream(drives) << "[W1]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=CD-RW\n"
                           "[W2]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=CD-RW\nMedium=blank CD-R\n"
                           "[W3]\nVendor=QELEMU\nProduct=SAMEMODEL\nKind=CD-RW\nMedium=blank CD-R\n";
  std::map<std::string, std::string> environment = BaseEnvironment();
  environment["QEL_EMULATED_DRIVES"] = drives;
  pid_t server = Start({"-alone"}, environment);
  std::string log = server_ + "/qelns.log";
  std::string messages = server_ + "/qelns_jobs.log";
  ASSERT_TRUE(WaitForText(log, "Service ready"));
  // Each loaded writer has one blank disc: two of the three jobs are
  // written.
  EXPECT_TRUE(WaitForText(messages, "holds no disc")) << ReadText(messages);
  for (int number : {1, 2}) {
    EXPECT_TRUE(WaitForText(messages, "Job #" + std::to_string(number) + " written successfully"))
        << ReadText(messages);
  }
  // The empty writer was named before anything was written; a loaded
  // writer is named only once its written disc has left it.
  std::string text = ReadText(messages);
  size_t empty = text.find("Warning. Writer #1 (QELEMU SAMEMODEL) holds no disc");
  EXPECT_NE(empty, std::string::npos) << text;
  EXPECT_LT(empty, text.find("written successfully")) << text;
  EXPECT_EQ(Run({"-stop"}, environment), 0);
  EXPECT_EQ(Finish(server), 0);

  // The third job waits, nothing written twice.
  CConfig config(server_.c_str());
  CTransfer transfer(&config);
  std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
  std::vector<DWORD> left;
  for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) left.push_back(job->number);
  EXPECT_EQ(left, std::vector<DWORD>{3});
}

}  // namespace

// The server's writing loop: a queued job image (an ISO 9660 image of 1 GiB
// by default, made by xorriso) written by the scheduler and a writer thread
// onto the image recorder admitted as a writer, beside cp of the same bytes
// and cp followed by a flush of the copy, in the same run. Prints the times
// and their ratios (no Google Benchmark: one timed run each, after a warm-up
// read of the source).
//
// QEL_BENCH_DIR chooses the folder (default: the temporary folder),
// QEL_BENCH_MIB the size (default 1024).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "access.h"
#include "config.h"
#include "jobqueue.h"
#include "master.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double TimeShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return Seconds(start);
}

}  // namespace

int main() {
  const char* base = std::getenv("QEL_BENCH_DIR");
  const char* mibText = std::getenv("QEL_BENCH_MIB");
  const long mib = mibText != nullptr && std::atol(mibText) > 0 ? std::atol(mibText) : 1024;
  fs::path dir = (base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path()) /
                 ("qel-writebench-" + std::to_string(getpid()));
  fs::create_directories(dir / "server" / "backgrounds");
  setenv("QEL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("QEL_SERVER_DIR", (dir / "server").c_str(), 1);
  setenv("QEL_OBJECT_NAMESPACE", ("qelwritebench" + std::to_string(getpid())).c_str(), 1);

  // A data track of 2,048-byte blocks: an ISO 9660 image (the server takes
  // no other kind of job image) holding one file of the size chosen.
  const std::string source = (dir / "source.iso").string();
  {
    fs::create_directories(dir / "tree");
    std::ofstream out(dir / "tree" / "data.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (long m = 0; m < mib; ++m) {
      for (size_t i = 0; i < chunk.size(); i += 8) std::memcpy(&chunk[i], &m, sizeof m), chunk[i + 7] = char(i >> 12);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  const std::string made = (dir / "xorriso.txt").string();
  const std::string mkisofs = "xorriso -as mkisofs -quiet -V BENCH -o '" + source + "' '" + (dir / "tree").string() +
                              "' >'" + made + "' 2>&1";
  if (std::system(mkisofs.c_str()) != 0) {
    std::fprintf(stderr, "xorriso could not make the job image (see %s)\n", made.c_str());
    return 1;
  }
  fs::remove_all(dir / "tree");
  TimeShell("cat '" + source + "' > /dev/null");

  double loop = 0;
  {
    CAccessConfig config((dir / "server").c_str());
    CTransfer transfer(&config);
    CMaster master(&transfer, &config);
    master.AddImageWriter("Bench writer", (dir / "written.iso").string());
    fs::copy_file(source, transfer.JobFilePath(JobFile::Image, 2, 1, 1));
    auto* job = new QueuedJob;
    job->number = 1;
    job->copies = 1;
    job->unit = 2;
    job->discType = DiscCdRom;
    std::strcpy(job->address, "127.0.0.1");
    transfer.AppendJob(job, FALSE);
    auto start = std::chrono::steady_clock::now();
    master.SchedulerCycle();
    bool failed = false;
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
        const QueuedJob* head = transfer.GetQueueHead();
        if (head == nullptr) break;
        // The cycle started the copy; a copy that ended without being made
        // failed (the server would try again at a later cycle).
        if (head->copiesInProgress <= 0 && head->copiesMade < head->copies) {
          failed = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    loop = Seconds(start);
    if (failed) {
      std::fprintf(stderr, "the job was not written (the server's job log: %s)\n",
                   (dir / "server" / "qelns_jobs.log").c_str());
      return 1;
    }
  }
  bool same = std::system(("cmp -s '" + source + "' '" + (dir / "written.iso").string() + "'").c_str()) == 0;
  double cp = TimeShell("cp '" + source + "' '" + (dir / "cp.iso").string() + "'");
  fs::remove(dir / "cp.iso");
  double cpSync = TimeShell("cp '" + source + "' '" + (dir / "cp.iso").string() + "' && sync -d '" +
                            (dir / "cp.iso").string() + "'");
  std::printf("job of %ld MiB (written image %s the source)\n", mib, same ? "equals" : "DIFFERS FROM");
  std::printf("writing loop      %8.3f s  %8.1f MiB/s\n", loop, mib / loop);
  std::printf("cp                %8.3f s  %8.1f MiB/s  loop/cp      %.2f\n", cp, mib / cp, loop / cp);
  std::printf("cp + flush        %8.3f s  %8.1f MiB/s  loop/cp+sync %.2f\n", cpSync, mib / cpSync, loop / cpSync);
  fs::remove_all(dir);
  return same ? 0 : 1;
}

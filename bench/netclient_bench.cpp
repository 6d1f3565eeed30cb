// A job sent through the client library's broker and the job dialogue to
// the real qelns on loopback, against the same bytes copied with socat over
// loopback to the same disk and flushed to it, as the server flushes the job
// before it confirms it. Prints both rates and their ratio (the goal is
// at least 0.8). No Google Benchmark: one run each, the figures printed.
// Usage: netclient_bench [MiB] (default 1024).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_rig.h"

namespace {

using namespace qelbench;

template <class F>
F Symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  F f;
  std::memcpy(&f, &address, sizeof f);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  ServerRig rig("qelnc-bench");
  const unsigned short port = FreePort(SOCK_STREAM);
  const char password[] = "Bench-Pass-1";
  ServerRig::SetOperatorPassword(password);

  // A disc image (one file of random bytes), which the server accepts and
  // stores as a job.
  const std::string image = rig.root + "/image.iso", tree = rig.root + "/tree";
  std::filesystem::create_directories(tree);
  WriteRandomFile(tree + "/data.bin", mib);
  if (std::system(("xorriso -as mkisofs -quiet -o '" + image + "' '" + tree + "' >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "xorriso failed\n");
    return 1;
  }
  std::filesystem::remove_all(tree);
  rig.Start({"-alone", "-serviceport:" + std::to_string(port)});

  void* library = dlopen((std::string(QEL_OUT_DIR) + "/libqelnc.so").c_str(), RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto start = Symbol<int (*)()>(library, "QELNetStartService");
  auto stop = Symbol<int (*)()>(library, "QELNetStopService");
  auto open = Symbol<void* (*)()>(library, "QELNetOpenChannel");
  auto close = Symbol<int (*)(void*)>(library, "QELNetCloseChannel");
  auto sendJob = Symbol<int (*)(void*, const char*, unsigned short, const char*, const char*, const char*, const char*,
                                const char*, int, int, int, int, int, int, int, int)>(library, "QELNetSendJob");
  start();
  void* channel = open();
  const auto begin = Clock::now();
  const int job = sendJob(channel, "127.0.0.1", port, "System", password, image.c_str(), "", "bench", 1, 0, 1, 0, 0, 0,
                          0, 0);
  const double ours = Seconds(begin);
  close(channel);
  stop();
  rig.Stop();
  const CopyResult socat = SocatCopy(image, rig.root + "/copy.iso", true);

  std::printf("%ld MiB image\n", mib);
  std::printf("%-44s %8.2f s %8.1f MiB/s (job %d)\n", "client library -> qelns job dialogue", ours, mib / ours, job);
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "socat over loopback + fsync", socat.seconds, mib / socat.seconds,
              socat.complete ? "" : " (incomplete)");
  std::printf("ratio (ours / socat rate): %.2f\n", socat.seconds / ours);
  dlclose(library);
  return job > 0 && socat.complete ? 0 : 1;
}

// A job image uploaded from curl through the web server of the real qelns on
// loopback (multipart form, as a browser sends it), against the same bytes
// copied with socat over loopback to the same disk. Prints both rates and
// their ratio. No Google Benchmark: one run each, the figures printed.
// Usage: web_upload_bench [MiB] (default 1024).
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server_rig.h"

using namespace qelbench;

namespace {

// The reply's final status line and what follows: the interim answers
// (curl sends "Expect: 100-continue" with a large form, and the server
// answers "100 Continue" before it takes the body) are passed over.
std::string FinalStatus(std::string reply) {
  while (reply.rfind("HTTP/", 0) == 0 && reply.size() > 9 && reply[9] == '1') {
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) break;
    reply.erase(0, end + 4);
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  ServerRig rig("qelweb-bench", false);
  // Logins off: the upload needs no session.
  ServerRig::SetIdentification(0);

  // It is no disc image: the server receives it whole and then refuses it
  // (the refusal comes after the last byte is stored).
  const std::string image = rig.root + "/image.iso";
  WriteRandomFile(image, mib);
  const unsigned short webPort = FreePort(SOCK_STREAM);
  rig.Start({"-alone", "-webservice", "-webport:" + std::to_string(webPort),
             "-serviceport:" + std::to_string(FreePort(SOCK_STREAM)), "-webroot:" + std::string(QEL_OUT_DIR) + "/web"});

  const std::string answer = rig.root + "/answer.txt";
  const auto begin = Clock::now();
  pid_t curl = Spawn({"curl", "-s", "-i", "-F", "WEBCopies=1", "-F", "data=@" + image, "-F", "last=1",
                      "http://127.0.0.1:" + std::to_string(webPort) + "/protect/SendJob"},
                     answer);
  waitpid(curl, nullptr, 0);
  const double ours = Seconds(begin);
  const bool answered = FinalStatus(ReadText(answer)).rfind("HTTP/1.0 302 OK", 0) == 0;
  rig.Stop();
  const CopyResult socat = SocatCopy(image, rig.root + "/copy.iso");

  std::printf("%ld MiB image\n", mib);
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "curl -F -> qelns web upload", ours, mib / ours,
              answered ? "" : " (no answer)");
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "socat over loopback", socat.seconds, mib / socat.seconds,
              socat.complete ? "" : " (incomplete)");
  std::printf("ratio (ours / socat rate): %.2f\n", socat.seconds / ours);
  return answered && socat.complete ? 0 : 1;
}

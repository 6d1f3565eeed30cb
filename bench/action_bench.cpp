// A 1 GiB data job submitted through the action protocol to the real qelns
// on loopback (request, job description record, one data source streamed
// from a file, end mark, answer 13), against the same bytes copied with
// socat over loopback to the same disk and flushed to it, as the server
// flushes the job before it confirms it. Prints both rates and their ratio.
// No Google Benchmark: one run each, the figures printed.
// Usage: action_bench [MiB] (default 1024).
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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
#include "win32/byte_order.h"

namespace {

using namespace qelbench;

void Put32(std::string& s, size_t at, uint32_t v) { win32::PutLe32(reinterpret_cast<uint8_t*>(&s[at]), v); }

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Receive(int fd, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = recv(fd, out.data() + done, size - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// One submit of a data job whose single source is `file`; the job number
// from answer 13, or -1.
long Submit(unsigned short port, const std::string& password, const std::string& file, uint64_t size) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  SendAll(fd, std::string("QELNET-Action", 14));
  if (Receive(fd, 2) != "09") return -1;
  const std::string user = "System";
  std::string request(52, '\0');
  request[0] = 1;  // submit, CD-ROM, any source
  request[17] = static_cast<char>(user.size());
  request[18] = static_cast<char>(password.size());
  Put32(request, 20, 52);
  Put32(request, 24, static_cast<uint32_t>(53 + user.size()));
  request += user + '\0' + password + '\0';
  SendAll(fd, request);
  std::string answer = Receive(fd, 20);
  if (answer.size() != 20 || answer[1] != 0) return -1;
  // The job description: one order, one source "big.bin" into the root.
  const std::string name = "big.bin";
  std::string body(44 + 340 + 40, '\0');
  Put32(body, 0, 0x11111111u);
  body[24] = 1;
  Put32(body, 28, 1);
  Put32(body, 32, 44);
  Put32(body, 36, 44 + 340);
  Put32(body, 40, 44 + 340);
  Put32(body, 44 + 12, 1);  // copies
  const size_t source = 44 + 340;
  body[source + 1] = static_cast<char>(name.size());
  body[source + 5] = 1;
  Put32(body, source + 12, static_cast<uint32_t>(body.size()));
  body += name;
  Put32(body, source + 24, static_cast<uint32_t>(size >> 32));
  Put32(body, source + 28, static_cast<uint32_t>(size));
  Put32(body, source + 32, static_cast<uint32_t>(body.size() >> 32));
  Put32(body, source + 36, static_cast<uint32_t>(body.size()));
  std::string head(12, '\0');
  head[0] = 5;
  Put32(head, 4, static_cast<uint32_t>(12 + body.size()));
  SendAll(fd, head + body);
  answer = Receive(fd, 20);
  if (answer.size() != 20 || answer[1] != 0) return -1;
  SendAll(fd, std::string(1, '\1'));
  int in = open(file.c_str(), O_RDONLY);
  off_t offset = 0;
  while (static_cast<uint64_t>(offset) < size) {
    if (sendfile(fd, in, &offset, static_cast<size_t>(size - static_cast<uint64_t>(offset))) <= 0) break;
  }
  ::close(in);
  SendAll(fd, "QELNET-Complete");
  answer = Receive(fd, 20);
  ::close(fd);
  if (answer.size() != 20 || answer[1] != 0) return -1;
  uint32_t number = 0;
  std::memcpy(&number, answer.data() + 12, 4);
  return static_cast<long>(number);
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
  ServerRig rig("qelns-action-bench");
  const unsigned short port = FreePort(SOCK_STREAM);
  const char password[] = "Bench-Pass-1";
  ServerRig::SetOperatorPassword(password);

  const std::string data = rig.root + "/big.bin";
  WriteRandomFile(data, mib);
  const uint64_t size = std::filesystem::file_size(data);
  rig.Start({"-alone", "-serviceport:" + std::to_string(port)});
  const auto begin = Clock::now();
  const long job = Submit(port, password, data, size);
  const double ours = Seconds(begin);
  rig.Stop();
  const CopyResult socat = SocatCopy(data, rig.root + "/copy.bin", true);

  std::printf("%ld MiB data job\n", mib);
  std::printf("%-44s %8.2f s %8.1f MiB/s (job %ld)\n", "action protocol -> qelns", ours, mib / ours, job);
  std::printf("%-44s %8.2f s %8.1f MiB/s%s\n", "socat over loopback + fsync", socat.seconds, mib / socat.seconds,
              socat.complete ? "" : " (incomplete)");
  std::printf("ratio (ours / socat rate): %.2f\n", socat.seconds / ours);
  return job > 0 && socat.complete ? 0 : 1;
}

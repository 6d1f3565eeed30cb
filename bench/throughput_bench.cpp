// The device explorer's throughput measurement (641 blocks of 32 KB written
// past the file cache, then read back block by block) on a folder of the
// build disk, beside dd writing and reading the same amount with O_DIRECT in
// the same run. Prints the measurement's average and slowest-block read rates
// and dd's write and read rates (no Google Benchmark: one timed run each,
// repeated a few times).
//
//   throughput_bench [folder] [runs]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "shell/explorer_speed.h"

namespace {

// KB/s from dd's summary line ("N bytes (...) copied, S s, ...").
double DdRate(const std::string& command) {
  std::string output;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) output += buffer;
    pclose(p);
  }
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(R"((\d+) bytes.*copied, ([0-9.e-]+) s)"))) return -1;
  const double bytes = std::stod(m[1]), seconds = std::stod(m[2]);
  return seconds > 0 ? bytes / 1024.0 / seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 && *argv[1] ? argv[1] : std::string(QEL_BENCH_DIR) + "/throughput-tmp";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/dd-test";
  std::printf("%-6s %14s %14s %14s %14s\n", "run", "ours avg KB/s", "ours min KB/s", "dd write KB/s", "dd read KB/s");
  double sumOurs = 0, sumDd = 0;
  for (int r = 0; r < runs; ++r) {
    ExpSpeedRates rates;
    const ExpSpeedEnd end = ExpMeasureThroughput(folder, nullptr, rates);
    const double write = DdRate("dd if=/dev/zero of='" + file + "' bs=32k count=641 oflag=direct");
    const double read = DdRate("dd if='" + file + "' of=/dev/null bs=32k iflag=direct");
    unlink(file.c_str());
    if (end != ExpSpeedEnd::Done) {
      std::printf("%-6d measurement failed\n", r);
      continue;
    }
    std::printf("%-6d %14llu %14llu %14.0f %14.0f\n", r, static_cast<unsigned long long>(rates.average),
                static_cast<unsigned long long>(rates.slowest), write, read);
    sumOurs += static_cast<double>(rates.average);
    sumDd += read;
  }
  if (sumDd > 0) std::printf("average read rate, ours / dd: %.2f\n", sumOurs / sumDd);
  std::filesystem::remove_all(folder);
  return sumOurs > 0 && sumDd > 0 ? 0 : 1;
}

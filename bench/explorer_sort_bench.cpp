// The explorer file list sorted by its date column: 10,000 rows of files
// with distinct modification times, beside `ls -l --sort=time` listing the
// same folder. One timed run each; prints both times in milliseconds and
// their ratio.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "masteringviews/explorer_rows.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

int main() {
  constexpr int kFiles = 10000;
  qeltest::TempFolder dir("explorer-bench");
  std::vector<explorer::SRow> rows;
  rows.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = dir / ("file" + std::to_string(i));
    if (!qeltest::WriteFileText(name, "")) return 1;
    const time_t when = 1600000000 + static_cast<time_t>((i * 7919LL) % kFiles) * 60;
    struct utimbuf times {
      when, when
    };
    utime(name.c_str(), &times);
    explorer::SRow row;
    row.texts[0] = ("file" + std::to_string(i)).c_str();
    row.texts[1] = explorer::SizeText(0);
    row.texts[3] = CdxCTime2CString(CTime(when), TRUE, TRUE);
    rows.push_back(row);
  }
  const auto start = std::chrono::steady_clock::now();
  explorer::SortRows(rows, 3, FALSE);
  const auto sorted = std::chrono::steady_clock::now();
  const auto lsStart = std::chrono::steady_clock::now();
  qeltest::Shell("ls -l --sort=time " + qeltest::ShellQuote(dir.Path()) + " > /dev/null");
  const auto lsEnd = std::chrono::steady_clock::now();
  using ms = std::chrono::duration<double, std::milli>;
  std::printf("date sort of %d explorer rows: %.1f ms\n", kFiles, ms(sorted - start).count());
  std::printf("ls -l --sort=time of the same folder: %.1f ms\n", ms(lsEnd - lsStart).count());
  std::printf("ratio sort / ls: %.2f\n", ms(sorted - start).count() / ms(lsEnd - lsStart).count());
  return 0;
}

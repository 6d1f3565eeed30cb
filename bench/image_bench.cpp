// Image engine benchmark: builds images of generated trees with
// CdpImageFromBaseDir and, in the same run, with genisoimage -J and
// xorriso -as mkisofs -J, and measures merely reading the tree with tar.
// Prints wall times and the ratios, and the goals: every case at or below
// genisoimage's and xorriso's time, UDF on the 40,000-name folder at most
// 1.5 times ISO 9660 + Joliet alone, and near-linear growth from 100,000 to
// 190,000 files.
//
// QEL_IMAGE_BENCH_SCALE: percent of the full tree sizes (default 10). At
// 100 the trees are 100,000 and 190,000 small files in folders of 50, four
// files of 1 GiB, one folder of 40,000 files whose names share their first
// eight characters (plus one of 20,000 for the growth of name mapping) and
// one of 40,000 whose names share 70 characters, more than any ISO 9660 or
// Joliet identifier keeps (genisoimage also runs with -l there).
// QEL_IMAGE_BENCH_DIR: where the trees and images go (default the temp
// folder). QEL_IMAGE_BENCH_CASES: which of "small", "big" and "names" to
// run, comma-separated (default all; on a shared machine "big" alone at
// scale 25 and 100 measures 4 x 256 MiB and 4 x 1 GiB). QEL_IMAGE_BENCH_RUNS: timed runs per tool and tree (default 1;
// the median is shown). Every timed run starts after sync, with no image
// file of an earlier run left, so that no tool pays for another's writes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/engine.h"
#include "image/image_data.h"
#include "qeltest/temp_folder.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  double t = Seconds(start);
  if (rc != 0) std::printf("  (command failed: %s)\n", command.c_str());
  return t;
}

double TimeEngine(const std::string& tree, const std::string& image, DWORD extraFlags = 0) {
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER | extraFlags;
  settings.m_capacity = 0xFFFFFFF0u;
  int result = 0;
  auto start = std::chrono::steady_clock::now();
  int ok = CdpImageFromBaseDir(tree.c_str(), image.c_str(), settings, nullptr, nullptr, &result);
  double t = Seconds(start);
  if (!ok) std::printf("  (engine failed with %d)\n", result);
  return t;
}

void WriteBytes(const std::string& path, size_t bytes, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  // Pseudo-random bytes, no more of them made than the file needs.
  std::vector<char> chunk(std::min<size_t>(bytes, 1 << 20));
  unsigned x = seed * 2654435761u + 1;
  for (char& c : chunk) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  while (bytes > 0) {
    size_t n = std::min(bytes, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

void SmallFiles(const std::string& root, int files, int folders) {
  ::mkdir(root.c_str(), 0755);
  for (int f = 0; f < folders; ++f) {
    std::string dir = root + "/folder" + std::to_string(f);
    ::mkdir(dir.c_str(), 0755);
    for (int i = f; i < files; i += folders) WriteBytes(dir + "/file_" + std::to_string(i) + ".txt", 100 + i % 3000, i);
  }
}

void BigFiles(const std::string& root, size_t bytes) {
  ::mkdir(root.c_str(), 0755);
  for (int i = 0; i < 4; ++i) WriteBytes(root + "/big" + std::to_string(i) + ".bin", bytes, i);
}

// Names that share their first `shared` characters (at least 8).
void CollidingNames(const std::string& root, int files, size_t shared = 8) {
  ::mkdir(root.c_str(), 0755);
  std::string prefix = "collidingname_";
  while (prefix.size() < shared) prefix += static_cast<char>('a' + prefix.size() % 26);
  prefix.resize(std::max<size_t>(shared, 8));
  for (int i = 0; i < files; ++i) std::ofstream(root + "/" + prefix + std::to_string(i) + ".document") << i;
}

struct Row {
  std::string name;
  double engine, genisoimage, xorriso, tar, tarRead, genisoimageL;
};

bool g_goalsHold = true;
int g_runs = 1;

// The median time of g_runs runs, each after sync and with the image file
// of the run before removed.
template <class Run>
double Median(Run&& run, const std::string& image) {
  std::vector<double> times;
  for (int i = 0; i < g_runs; ++i) {
    std::remove(image.c_str());
    ::sync();
    times.push_back(run());
  }
  std::remove(image.c_str());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Goal(bool holds, const char* what, double figure) {
  std::printf("  goal %-58s %6.2f  %s\n", what, figure, holds ? "holds" : "MISSED");
  g_goalsHold = g_goalsHold && holds;
}

Row Measure(const std::string& name, const std::string& tree, const std::string& work, bool withL = false) {
  Row r{name, 0, 0, 0, 0, 0, 0};
  std::string img = work + "/out.iso";
  r.tar = TimeShell("tar cf - -C '" + tree + "' . > /dev/null");  // also warms the cache
  r.tar = TimeShell("tar cf - -C '" + tree + "' . > /dev/null");
  // GNU tar skips the file contents when its archive is /dev/null; through
  // a pipe it reads them.
  r.tarRead = TimeShell("tar cf - -C '" + tree + "' . | cat > /dev/null");
  r.engine = Median([&] { return TimeEngine(tree, img); }, img);
  r.genisoimage =
      Median([&] { return TimeShell("genisoimage -quiet -J -joliet-long -o '" + img + "' '" + tree + "'"); }, img);
  r.xorriso = Median(
      [&] { return TimeShell("xorriso -as mkisofs -quiet -J -joliet-long -o '" + img + "' '" + tree + "'"); }, img);
  if (withL) {
    r.genisoimageL =
        Median([&] { return TimeShell("genisoimage -quiet -l -J -joliet-long -o '" + img + "' '" + tree + "'"); }, img);
  }
  std::printf(
      "%-24s engine %7.2fs  genisoimage %7.2fs (x%.2f)  xorriso %7.2fs (x%.2f)  tar %7.2fs (engine/tar %.2f)"
      "  tar|cat %7.2fs (engine/tar|cat %.2f)\n",
      name.c_str(), r.engine, r.genisoimage, r.genisoimage / r.engine, r.xorriso, r.xorriso / r.engine, r.tar,
      r.engine / r.tar, r.tarRead, r.engine / r.tarRead);
  if (withL) std::printf("%-24s genisoimage -l %7.2fs (x%.2f)\n", "", r.genisoimageL, r.genisoimageL / r.engine);
  Goal(r.engine <= r.genisoimage, "engine time / genisoimage time <= 1", r.engine / r.genisoimage);
  Goal(r.engine <= r.xorriso, "engine time / xorriso time <= 1", r.engine / r.xorriso);
  if (withL) Goal(r.engine <= r.genisoimageL, "engine time / genisoimage -l time <= 1", r.engine / r.genisoimageL);
  std::fflush(stdout);
  return r;
}

}  // namespace

int main() {
  int scale = 10;
  if (const char* s = std::getenv("QEL_IMAGE_BENCH_SCALE")) scale = std::max(1, std::atoi(s));
  if (const char* r = std::getenv("QEL_IMAGE_BENCH_RUNS")) g_runs = std::max(1, std::atoi(r));
  std::string base;
  if (const char* d = std::getenv("QEL_IMAGE_BENCH_DIR")) {
    base = d;
  } else {
    const char* t = std::getenv("TMPDIR");
    base = t != nullptr && *t != '\0' ? t : "/tmp";
  }
  std::string work = base + "/qel_image_bench_XXXXXX";
  if (::mkdtemp(work.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string cases = "small,big,names";
  if (const char* c = std::getenv("QEL_IMAGE_BENCH_CASES")) cases = c;
  auto wanted = [&](const char* name) {
    return ("," + cases + ",").find(std::string(",") + name + ",") != std::string::npos;
  };
  std::printf("scale %d%% (x/peer > 1: the engine is faster)\n", scale);
  auto rm = [&](const std::string& tree) { qeltest::RemoveAll(work + "/" + tree); };
  if (wanted("small")) {
    const int small = 100000 * scale / 100, more = 190000 * scale / 100;
    SmallFiles(work + "/small", small, std::max(1, small / 50));
    Row smallRow = Measure("small files", work + "/small", work);
    rm("small");
    SmallFiles(work + "/more", more, std::max(1, more / 50));
    Row moreRow = Measure("more small files", work + "/more", work);
    rm("more");
    double growth = (moreRow.engine / smallRow.engine) / (double(more) / small);
    std::printf("growth from %d to %d files: engine x%.2f for x%.2f the files (genisoimage x%.2f, xorriso x%.2f)\n",
                small, more, moreRow.engine / smallRow.engine, double(more) / small,
                moreRow.genisoimage / smallRow.genisoimage, moreRow.xorriso / smallRow.xorriso);
    Goal(growth <= 1.25, "growth per file, 190,000 against 100,000 (1 = linear) <= 1.25", growth);
  }
  if (wanted("big")) {
    BigFiles(work + "/big", (size_t(1) << 30) * scale / 100);
    Measure("four big files", work + "/big", work);
    rm("big");
  }
  if (wanted("names")) {
    CollidingNames(work + "/names20", 20000 * scale / 100);
    Row half = Measure("colliding names (half)", work + "/names20", work);
    rm("names20");
    CollidingNames(work + "/names40", 40000 * scale / 100);
    Row full = Measure("colliding names (full)", work + "/names40", work);
    std::printf("name mapping growth for twice the names: engine x%.2f  genisoimage x%.2f  xorriso x%.2f\n",
                full.engine / half.engine, full.genisoimage / half.genisoimage, full.xorriso / half.xorriso);
    // The same folder with UDF beside ISO 9660 and Joliet.
    double udf = Median([&] { return TimeEngine(work + "/names40", work + "/out.iso", CDP_FLAG_UDF); },
                        work + "/out.iso");
    std::printf("%-24s engine with UDF %7.2fs (x%.2f of ISO 9660 + Joliet alone)\n", "colliding names (full)", udf,
                udf / full.engine);
    Goal(udf <= 1.5 * full.engine, "UDF on / ISO 9660 + Joliet alone, 40,000 names <= 1.5", udf / full.engine);
    rm("names40");
    CollidingNames(work + "/names70", 40000 * scale / 100, 70);
    Measure("names sharing 70 chars", work + "/names70", work, true);
    rm("names70");
  }
  std::printf("goals: %s\n", g_goalsHold ? "all hold" : "some missed (see above)");
  qeltest::RemoveAll(work);
  return 0;
}

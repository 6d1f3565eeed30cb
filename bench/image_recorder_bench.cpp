// Copying through the image recorder (a track file and a folder's layout
// into native images, 2,048-byte and raw 2,352-byte) beside cp, cp followed
// by a flush of the copy (sync FILE) and dd with conv=fsync of the same
// bytes, all in one run. Every repetition writes a fresh file (the previous
// outputs are removed while the clock is stopped); the medians and their
// ratios are printed at the end.
//
// QEL_BENCH_DIR chooses the folder (default: the temporary folder),
// QEL_BENCH_MIB the size (default 256), QEL_BENCH_REPS the repetitions
// (default 5).
#include <benchmark/benchmark.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/coding_pool.h"
#include "core/raw_coder.h"
#include "devices/image_recorder.h"
#include "image/folder_source.h"
#include "image/image_data.h"

namespace {

namespace fs = std::filesystem;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

int MiB() {
  static const int mib = (EnvInt("QEL_BENCH_MIB", 256) + 3) / 4 * 4;
  return mib;
}

const fs::path& Dir() {
  static const fs::path dir = [] {
    const char* base = std::getenv("QEL_BENCH_DIR");
    auto d = (base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path()) /
             ("qel-recbench-" + std::to_string(getpid()));
    fs::create_directories(d / "src");
    fs::create_directories(d / "out");
    // The track data, and a folder of four files of a quarter each.
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + i / 4099);
    std::ofstream track(d / "track.iso", std::ios::binary);
    for (int i = 0; i < MiB(); ++i) track.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (int f = 0; f < 4; ++f) {
      std::ofstream out(d / "src" / ("file" + std::to_string(f) + ".bin"), std::ios::binary);
      for (int i = 0; i < MiB() / 4; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return d;
  }();
  return dir;
}

// A fresh output name per run; the outputs of earlier runs are removed with
// the clock stopped, so that no run pays for freeing the previous one.
std::string FreshTarget(benchmark::State& state, const char* suffix) {
  static int serial = 0;
  state.PauseTiming();
  for (const auto& entry : fs::directory_iterator(Dir() / "out")) fs::remove(entry.path());
  const std::string target = (Dir() / "out" / ("o" + std::to_string(++serial) + suffix)).string();
  std::ofstream(target).close();
  state.ResumeTiming();
  return target;
}

enum class Way { KernelCopy, ReadWrite };

// Copies every track of the mounted source into `target` the way a job
// does: the recorder copies in the kernel what it can, and reads and writes
// the rest in chunks of `chunk` blocks.
bool CopyThrough(CCDImage& reader, const std::string& target, DWORD method, DWORD flags, Way way, DWORD chunk) {
  CCdxTOC toc;
  if (!reader.TOCRead(toc, 0)) return false;
  CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, chunk, nullptr, nullptr);
  CCdxMedium medium;
  medium.SetName(target.c_str(), TRUE);
  if (!writer.MediumMount(medium, 0)) return false;
  CCdxActiveCluster units(1);
  bool ok = writer.DiscWrite(TRUE, toc, method, nullptr, flags, units) != FALSE;
  CCdxCDWriter& w = writer;
  for (DWORD s = 0; ok && s < toc.SessionTot(); ++s) {
    writer.SessionWrite(TRUE, s);
    for (DWORD t = 0; ok && t < toc.SessionGet(s).TrackTot(); ++t) {
      ECdxCDBlock block = CDX_BLOCK_2048;
      writer.TrackWrite(TRUE, t, &block);
      CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
      ok = reader.TrackRead(TRUE, track, block, 0) != FALSE;
      for (DWORD left = track.m_length; ok && left > 0;) {
        DWORD n = way == Way::KernelCopy ? writer.BlocksCopyFrom(reader, left) : 0;
        if (n == 0) {
          n = std::min(left, chunk);
          BYTE* buffer = w.BufferGet(n);
          ok = reader.BlocksRead(buffer, n) && writer.BlocksWrite(buffer, n);
        }
        left -= n;
      }
      reader.TrackRead(FALSE, track, block, 0);
      writer.TrackWrite(FALSE, t, &block);
    }
    writer.SessionWrite(FALSE, s);
  }
  ok = writer.DiscWrite(FALSE, toc, method, nullptr, flags, units) && ok;
  w.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  return ok;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * MiB() * (1 << 20));
}

void TrackFile(benchmark::State& state, DWORD method, DWORD flags, Way way, DWORD chunk) {
  const std::string source = (Dir() / "track.iso").string();
  for (auto _ : state) {
    const std::string target = FreshTarget(state, ".cdi");
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, chunk, nullptr, nullptr);
    CCdxMedium medium;
    medium.SetName(source.c_str(), TRUE);
    if (!reader.MediumMount(medium, 0) || !CopyThrough(reader, target, method, flags, way, chunk))
      state.SkipWithError("copy failed");
  }
  SetBytes(state);
}

void Layout(benchmark::State& state, DWORD method, DWORD flags, DWORD chunk) {
  for (auto _ : state) {
    const std::string target = FreshTarget(state, ".cdi");
    CCdpBaseDirInterface source((Dir() / "src").string().c_str());
    CCdpImageData settings;
    settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
    settings.m_capacity = 0xFFFFFFF0u;
    std::strcpy(settings.m_volumeId, "BENCH");
    settings.SetFileSystemInterface(&source);
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, chunk, nullptr, nullptr);
    CCdxMedium record;
    record.SetDataBase(&settings, TRUE);
    reader.MediumMount(record, 0);
    if (!CopyThrough(reader, target, method, flags, Way::ReadWrite, chunk)) state.SkipWithError("copy failed");
    CCdxCDReader& r = reader;
    r.MediumRelease(static_cast<LONG>(0));
    settings.SetFileSystemInterface(nullptr);
  }
  SetBytes(state);
}

void Shell(benchmark::State& state, const std::string& before, const std::string& after) {
  const std::string source = (Dir() / "track.iso").string();
  for (auto _ : state) {
    const std::string target = FreshTarget(state, ".iso");
    if (std::system((before + " '" + source + "' '" + target + "'" + after).c_str()) != 0)
      state.SkipWithError("command failed");
  }
  SetBytes(state);
}

void BM_Cp(benchmark::State& state) { Shell(state, "cp", ""); }
void BM_CpSync(benchmark::State& state) {
  const std::string source = (Dir() / "track.iso").string();
  for (auto _ : state) {
    const std::string target = FreshTarget(state, ".iso");
    const std::string command = "cp '" + source + "' '" + target + "' && sync '" + target + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("command failed");
  }
  SetBytes(state);
}
void BM_DdFsync(benchmark::State& state) {
  const std::string source = (Dir() / "track.iso").string();
  for (auto _ : state) {
    const std::string target = FreshTarget(state, ".iso");
    const std::string command = "dd if='" + source + "' of='" + target + "' bs=1M conv=fsync status=none";
    if (std::system(command.c_str()) != 0) state.SkipWithError("command failed");
  }
  SetBytes(state);
}

// Track file into a native image: copied in the kernel, and read and
// written through the caller's buffer of 1 MiB.
void BM_TrackFileToImage(benchmark::State& state) { TrackFile(state, CdxWriteTAO, 0, Way::KernelCopy, 512); }
void BM_TrackFileToImageReadWrite(benchmark::State& state) { TrackFile(state, CdxWriteTAO, 0, Way::ReadWrite, 512); }
// The same bytes stored raw (2,352-byte blocks with EDC and ECC).
void BM_TrackFileToRawImage(benchmark::State& state) {
  TrackFile(state, CdxWriteDAO, kCdxJobRaw, Way::KernelCopy, 512);
}
void BM_LayoutToImage(benchmark::State& state) { Layout(state, CdxWriteTAO, 0, 512); }
// A job's steps of 26 blocks (one 64 KiB transfer of the largest blocks).
void BM_TrackFileToImage26(benchmark::State& state) { TrackFile(state, CdxWriteTAO, 0, Way::ReadWrite, 26); }
void BM_LayoutToImage26(benchmark::State& state) { Layout(state, CdxWriteTAO, 0, 26); }
void BM_LayoutToRawImage(benchmark::State& state) { Layout(state, CdxWriteDAO, kCdxJobRaw, 512); }

// The raw coding alone (EDC, P and Q parity of Mode 1 blocks, no file), in
// the recorder's runs of 512 blocks: on one thread, and spread by the coding
// pool. Beside dd's figure it shows whether raw writing waits for the disk
// or for the coder.
void RawCoding(benchmark::State& state, bool pool) {
  constexpr DWORD kRun = 512;
  std::vector<BYTE> blocks(static_cast<size_t>(kRun) * 2352);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<BYTE>(i * 7);
  CCdxRawCoder coder;
  CCdxCodingPool workers(pool ? CCdxCodingPool::kAuto : 0);
  const DWORD runs = static_cast<DWORD>(MiB()) * 512 / kRun;
  for (auto _ : state) {
    for (DWORD r = 0; r < runs; ++r) {
      const LONG start = static_cast<LONG>(r * kRun);
      workers.Run(kRun, workers.Parts(kRun, 64), [&](DWORD, DWORD first, DWORD n, CCdxRawCoder& own) {
        own.BuildRawBlocks(blocks.data() + static_cast<size_t>(first) * 2352, 1, CDX_BLOCK_2352, start + LONG(first), n,
                           FALSE);
      });
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  SetBytes(state);
}
void BM_RawCodingOneThread(benchmark::State& state) { RawCoding(state, false); }
void BM_RawCodingPool(benchmark::State& state) { RawCoding(state, true); }

// Medians (real time) by benchmark name, kept while the console shows the
// runs as usual.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

void PrintRatios(const MedianReporter& reporter) {
  auto median = [&](const char* name) {
    auto it = reporter.medians.find(name);
    return it != reporter.medians.end() ? it->second : 0.0;
  };
  struct statfs info {};
  std::string kind = "?";
  if (statfs(Dir().c_str(), &info) == 0) {
    switch (static_cast<unsigned long>(info.f_type)) {
      case 0xEF53: kind = "ext4"; break;
      case 0x01021994: kind = "tmpfs"; break;
      case 0x58465342: kind = "xfs"; break;
      case 0x9123683E: kind = "btrfs"; break;
      default: kind = "other"; break;
    }
  }
  const double cp = median("BM_Cp"), cpSync = median("BM_CpSync"), dd = median("BM_DdFsync");
  std::printf("\n%d MiB on %s (%s), medians of %d runs; ratio = time / time of the copy named\n", MiB(), Dir().c_str(),
              kind.c_str(), EnvInt("QEL_BENCH_REPS", 5));
  std::printf("%-32s %10s %8s %10s %10s\n", "path", "ms", "/ cp", "/ cp+sync", "/ dd fsync");
  for (const char* name : {"BM_Cp", "BM_CpSync", "BM_DdFsync", "BM_TrackFileToImage", "BM_TrackFileToImageReadWrite",
                           "BM_TrackFileToImage26", "BM_TrackFileToRawImage", "BM_LayoutToImage", "BM_LayoutToImage26",
                           "BM_LayoutToRawImage", "BM_RawCodingOneThread", "BM_RawCodingPool"}) {
    const double t = median(name);
    if (t <= 0) continue;
    std::printf("%-32s %10.1f %8.2f %10.2f %10.2f\n", name, t, cp > 0 ? t / cp : 0.0, cpSync > 0 ? t / cpSync : 0.0,
                dd > 0 ? t / dd : 0.0);
  }
  const double one = median("BM_RawCodingOneThread"), pool = median("BM_RawCodingPool");
  if (one > 0 && pool > 0 && dd > 0)
    std::printf("raw coding: %.0f MiB/s on one thread, %.0f MiB/s spread over %u threads; dd with fsync %.0f MiB/s\n",
                MiB() * 1000.0 / one, MiB() * 1000.0 / pool, CCdxCodingPool().Threads() + 1, MiB() * 1000.0 / dd);
  std::printf("goals: track file -> image <= 1.1 x cp+sync and <= 1.2 x cp; layout -> image <= 1.3 x cp\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int reps = EnvInt("QEL_BENCH_REPS", 5);
  for (const auto& [name, function] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_Cp", BM_Cp},
           {"BM_CpSync", BM_CpSync},
           {"BM_DdFsync", BM_DdFsync},
           {"BM_TrackFileToImage", BM_TrackFileToImage},
           {"BM_TrackFileToImageReadWrite", BM_TrackFileToImageReadWrite},
           {"BM_TrackFileToRawImage", BM_TrackFileToRawImage},
           {"BM_LayoutToImage", BM_LayoutToImage},
           {"BM_LayoutToRawImage", BM_LayoutToRawImage},
           {"BM_TrackFileToImage26", BM_TrackFileToImage26},
           {"BM_LayoutToImage26", BM_LayoutToImage26},
           {"BM_RawCodingOneThread", BM_RawCodingOneThread},
           {"BM_RawCodingPool", BM_RawCodingPool},
       }) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(reps)
        ->ReportAggregatesOnly(true);
  }
  Dir();  // the sources are written before the first measurement
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  fs::remove_all(Dir());
  return 0;
}

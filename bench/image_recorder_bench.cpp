// Copying through the image recorder (track file to native image, and a
// folder's layout to native image) against cp of the same bytes, in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/image_recorder.h"
#include "image/folder_source.h"
#include "image/image_data.h"

namespace {

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qel-recbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d / "src");
    // 256 MB of track data and a folder of four 64 MB files.
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
    std::ofstream track(d / "track.iso", std::ios::binary);
    for (int i = 0; i < 256; ++i) track.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    for (int f = 0; f < 4; ++f) {
      std::ofstream out(d / "src" / ("file" + std::to_string(f) + ".bin"), std::ios::binary);
      for (int i = 0; i < 64; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return d;
  }();
  return dir;
}

void CopyThrough(CCDImage& reader, const std::string& target) {
  CCdxTOC toc;
  reader.TOCRead(toc, 0);
  std::ofstream(target).close();
  CCDImage writer(nullptr, TRUE, 0xFFFFFFFFu, 26, nullptr, nullptr);
  CCdxMedium medium;
  medium.SetName(target.c_str(), TRUE);
  writer.MediumMount(medium, 0);
  CCdxActiveCluster units(1);
  writer.DiscWrite(TRUE, toc, CdxWriteTAO, nullptr, 0, units);
  CCdxCDWriter& w = writer;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    writer.SessionWrite(TRUE, s);
    for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
      ECdxCDBlock block = CDX_BLOCK_2048;
      writer.TrackWrite(TRUE, t, &block);
      CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
      reader.TrackRead(TRUE, track, block, 0);
      for (DWORD left = track.m_length; left > 0;) {
        DWORD n = std::min<DWORD>(left, 26);
        BYTE* buffer = w.BufferGet(n);
        reader.BlocksRead(buffer, n);
        writer.BlocksWrite(buffer, n);
        left -= n;
      }
      reader.TrackRead(FALSE, track, block, 0);
      writer.TrackWrite(FALSE, t, &block);
    }
    writer.SessionWrite(FALSE, s);
  }
  writer.DiscWrite(FALSE, toc, CdxWriteTAO, nullptr, 0, units);
  w.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
}

void BM_TrackFileToImage(benchmark::State& state) {
  const std::string source = (Dir() / "track.iso").string();
  const std::string target = (Dir() / "out.cdi").string();
  for (auto _ : state) {
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, nullptr, nullptr);
    CCdxMedium medium;
    medium.SetName(source.c_str(), TRUE);
    reader.MediumMount(medium, 0);
    CopyThrough(reader, target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * (1 << 20));
}

void BM_LayoutToImage(benchmark::State& state) {
  const std::string target = (Dir() / "layout.cdi").string();
  for (auto _ : state) {
    CCdpBaseDirInterface source((Dir() / "src").string().c_str());
    CCdpImageData settings;
    settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
    settings.m_capacity = 0xFFFFFFF0u;
    std::strcpy(settings.m_volumeId, "BENCH");
    settings.SetFileSystemInterface(&source);
    CCDImage reader(nullptr, FALSE, 0xFFFFFFFFu, 26, nullptr, nullptr);
    CCdxMedium record;
    record.SetDataBase(&settings, TRUE);
    reader.MediumMount(record, 0);
    CopyThrough(reader, target);
    CCdxCDReader& r = reader;
    r.MediumRelease(static_cast<LONG>(0));
    settings.SetFileSystemInterface(nullptr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * (1 << 20));
}

void BM_CpSameBytes(benchmark::State& state) {
  const std::string command =
      "cp '" + (Dir() / "track.iso").string() + "' '" + (Dir() / "cp.iso").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * (1 << 20));
}

BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackFileToImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LayoutToImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Dir());
  return 0;
}

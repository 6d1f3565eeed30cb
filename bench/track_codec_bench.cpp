// The track codec against the Debian tools in one run: a 10-minute MP3
// decoded through the codec beside `mpg123 -w` of the same file, and a
// 22,050 Hz WAV converted to 44,100 Hz stereo through the codec beside
// `sox -r 44100`. Inputs are made with ffmpeg in a scratch folder; the
// tools' times are measured around their whole run (start-up included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/track_codec.h"

QEL_EXPORT extern BOOL g_cdxMP3Decode;

namespace {

const std::filesystem::path& Scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qel-codec-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string Input(const std::string& name, const std::string& args) {
  const std::string path = (Scratch() / name).string();
  if (!std::filesystem::exists(path)) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "\"sine=frequency=440:duration=600\" " +
        args + " '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot make %s\n", path.c_str());
  }
  return path;
}

// Decodes a whole track file through the codec in 27-block reads.
size_t DecodeAll(const std::string& path, DWORD flags) {
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) return 0;
  CTrackInfo info;
  if (!ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, flags)) return 0;
  DWORD result = 0;
  CCdxTrackCodec codec(result, file, nullptr, FALSE, info);
  if (result != 1 || !codec.Seek(0)) return 0;
  std::vector<BYTE> buffer(27 * 2352);
  size_t bytes = 0;
  for (DWORD done = 0; done < info.m_lengthBlocks; done += 27) {
    if (!codec.Read(buffer.data(), static_cast<DWORD>(buffer.size()))) break;
    bytes += buffer.size();
  }
  return bytes;
}

void Tool(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_Mp3Codec(benchmark::State& state) {
  g_cdxMP3Decode = TRUE;
  const std::string mp3 = Input("ten.mp3", "-ac 2 -ar 44100 -b:a 192k");
  size_t bytes = 0;
  for (auto _ : state) bytes = DecodeAll(mp3, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Mp3Codec)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Mp3Mpg123(benchmark::State& state) {
  const std::string mp3 = Input("ten.mp3", "-ac 2 -ar 44100 -b:a 192k");
  Tool(state, "mpg123 -q --stereo -r 44100 -w '" + (Scratch() / "ten.wav").string() + "' '" + mp3 + "'");
}
BENCHMARK(BM_Mp3Mpg123)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ResampleCodec(benchmark::State& state) {
  const std::string wav = Input("ten22.wav", "-ac 2 -ar 22050 -c:a pcm_s16le");
  size_t bytes = 0;
  for (auto _ : state) bytes = DecodeAll(wav, 0x40);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ResampleCodec)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResampleSox(benchmark::State& state) {
  const std::string wav = Input("ten22.wav", "-ac 2 -ar 22050 -c:a pcm_s16le");
  Tool(state, "sox '" + wav + "' -r 44100 -c 2 -b 16 '" + (Scratch() / "ten44.wav").string() + "'");
}
BENCHMARK(BM_ResampleSox)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Scratch());
  return 0;
}

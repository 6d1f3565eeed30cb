// The track codec against the Debian tools in one run: a 10-minute MP3
// decoded through the codec beside `mpg123 -w` of the same file, a
// 10-minute WMA (wmav2, 128 kbit/s) decoded beside `ffmpeg -i x.wma -f s16le`
// to a file, and a 22,050 Hz WAV converted to 44,100 Hz stereo beside
// `sox -r 44100`. Inputs are made with ffmpeg in a scratch folder. Each case
// runs QEL_BENCH_ROUNDS times (default 3), ours and the tool in turn; the
// medians of the wall time and of the CPU time (user and system, every
// thread) are printed with their ratios to the tool's. The track is probed
// before the clock starts: the codec's figure is its opening and reading,
// the tools' their whole run (start-up included); the probe's CPU time is
// printed beside. No Google Benchmark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "image/track_codec.h"

QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxWMADecode;

extern char** environ;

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

struct Run {
  double wall = -1;   // seconds
  double cpu = -1;    // seconds of user and system time
  double probe = -1;  // seconds of CPU time of the probe before the run
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Decodes a whole track file through the codec in 27-block reads, after
// probing it; the run's times, none when it failed.
Run DecodeAll(const std::string& path, DWORD flags) {
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) return {};
  CTrackInfo info;
  const double probeCpu = ProcessCpu();
  if (!ProbeTrackFile(file, nullptr, info, 0, 0, 2, 0, 0, -1, flags)) return {};
  const double probe = ProcessCpu() - probeCpu;
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ProcessCpu();
  bool whole = true;
  {
    DWORD result = 0;
    CCdxTrackCodec codec(result, file, nullptr, FALSE, info);
    if (result != 1 || !codec.Seek(0)) return {};
    std::vector<BYTE> buffer(27 * 2352);
    for (DWORD done = 0; whole && done < info.m_lengthBlocks; done += 27)
      whole = codec.Read(buffer.data(), static_cast<DWORD>(buffer.size())) != FALSE;
  }
  if (!whole) return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), ProcessCpu() - cpu, probe};
}

// One run of a tool (its standard output to `output`, its messages
// dropped); its wall and CPU time, none when it failed.
Run Tool(std::vector<std::string> args, const std::string& output) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

double Median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

struct Figures {
  std::vector<double> wall, cpu, probe;
  void Add(const Run& run) {
    wall.push_back(run.wall);
    cpu.push_back(run.cpu);
    probe.push_back(run.probe);
  }
};

void PrintRow(const char* label, const Figures& ours, const Figures& peer) {
  const double wall = Median(ours.wall), cpu = Median(ours.cpu);
  const double peerWall = Median(peer.wall), peerCpu = Median(peer.cpu);
  auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  std::printf("%-44s %9.3f %9.3f %9.3f %9.3f %7.2f %7.2f %9.3f\n", label, wall, peerWall, ratio(wall, peerWall), cpu,
              peerCpu, ratio(cpu, peerCpu), Median(ours.probe));
}

}  // namespace

int main() {
  const char* text = std::getenv("QEL_BENCH_ROUNDS");
  const int rounds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 3;
  g_cdxMP3Decode = g_cdxWMADecode = TRUE;
  const std::string mp3 = Input("ten.mp3", "-ac 2 -ar 44100 -b:a 192k");
  const std::string wma = Input("ten.wma", "-ac 2 -ar 44100 -c:a wmav2 -b:a 128k");
  const std::string wav22 = Input("ten22.wav", "-ac 2 -ar 22050 -c:a pcm_s16le");
  const std::string out = (Scratch() / "out.raw").string();
  struct Case {
    const char* label;
    std::string path;
    DWORD flags;
    std::vector<std::string> tool;
    std::string output;  // of the tool's standard output
    Figures ours, peer;
  };
  std::vector<Case> cases = {
      {"MP3 10 min / mpg123 -w", mp3, 0, {"mpg123", "-q", "--stereo", "-r", "44100", "-w", out, mp3}, "/dev/null"},
      // The codec keeps what it decodes in memory: ffmpeg's PCM goes nowhere.
      {"WMA 10 min / ffmpeg -f s16le -",
       wma,
       0,
       {"ffmpeg", "-nostdin", "-v", "error", "-i", wma, "-f", "s16le", "-"},
       "/dev/null"},
      {"WAV 22,050 Hz to 44,100 Hz / sox -r 44100",
       wav22,
       0x40,
       {"sox", wav22, "-r", "44100", "-c", "2", "-b", "16", out},
       "/dev/null"},
  };
  bool measured = false;
  for (int round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      c.ours.Add(DecodeAll(c.path, c.flags));
      c.peer.Add(Tool(c.tool, c.output));
      measured = measured || (c.ours.wall.back() >= 0 && c.peer.wall.back() >= 0);
    }
  }
  std::printf("medians of %d rounds; ratio = ours / the tool's\n", rounds);
  std::printf("%-44s %9s %9s %9s %9s %7s %7s %9s\n", "case", "wall s", "tool s", "ratio", "cpu s", "tool s", "ratio",
              "probe cpu");
  for (const Case& c : cases) PrintRow(c.label, c.ours, c.peer);
  std::filesystem::remove_all(Scratch());
  return measured ? 0 : 1;
}

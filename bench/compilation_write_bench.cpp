// The compilation's block mover: one audio track of a BIN/CUE source (10
// minutes by default) written by the writing worker through the image
// recorder as a WAV file beside `bchunk -w` and `dd bs=37632` of the same
// BIN, and as an MP3 file beside `lame -b 128` of the same PCM, in one run.
// lame runs at the search effort our encoder spends for the target track's
// quality setting (`-q` of the same number), so that the two do the same
// work; lame at its own default (-q 3) is printed beside for reference.
// The tools' output is flushed to the disk inside their time, as the
// targets are when the write ends. Prints the times and their ratios (no Google Benchmark: one timed run
// each, after a warm-up read of the source).
//
// QEL_BENCH_DIR chooses the folder (default: the temporary folder),
// QEL_BENCH_MINUTES the length (default 10).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compilation/run_write.h"
#include "compilation/target_list.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "media/mp3kit.h"

namespace fs = std::filesystem;
using namespace compilation;

namespace {

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double TimeShell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return Seconds(start);
}

// Writes the source's track as one target of `place` into `folder`; the
// seconds the worker took, or -1 when the target was not written. `quality`
// receives the target track's audio quality setting.
double WriteTarget(CCdxDeviceMgr& manager, CCdxLog& log, const std::string& cue, PlaceKind place,
                   const std::string& folder, DWORD* quality = nullptr) {
  CCdxTOC source;
  CCdxCDChangerRange range;
  CCdxCDReader* reader = manager.CDReaderOpen(0, 26, range, &log, nullptr);
  if (reader == nullptr) return -1;
  CCdxMedium medium;
  medium.SetName(cue.c_str(), TRUE);
  const bool read = reader->MediumMount(medium, 0x80) && reader->TOCRead(source, 0);
  reader->MediumRelease(static_cast<LONG>(1));
  manager.CDReaderClose(reader, &log);
  if (!read || source.SessionTot() == 0) return -1;

  std::vector<CCdxTOC> tocs(1);
  TargetArrangement a(tocs);
  std::vector<DroppedTrack> dropped{{source.SessionGet(0).TrackGet(0), 0, &source}};
  DropPlace at;
  at.kind = place;
  if (a.DropFromSource(at, {kSubAudioDisc, dropped[0].track.m_size, false, true}, dropped) != 1) return -1;
  if (quality != nullptr) *quality = tocs[0].SessionGet(0).TrackGet(0).m_avInfo.GetQuality();
  const TargetTexts texts = LoadTargetTexts();
  for (CCdxTOC& toc : tocs)
    toc.m_title = CompleteTargetName(static_cast<LPCSTR>(toc.m_text2), TargetArrangement::TargetKind(toc),
                                     TargetFlags(toc), false, false, texts)
                      .c_str();
  WritePage page;
  page.devices = &manager;
  page.log = &log;
  page.isMarked = [&a](DWORD n, DWORD& flags) { return a.IsTargetMarked(n, flags); };
  page.markWritten = [&a](DWORD n) { a.MarkTarget(n, 2); };
  CAudioSession session;
  std::atomic<LONG> run{1};
  session.targets = tocs;
  session.workFolder = folder;
  session.write = true;
  session.run = &run;
  const auto start = std::chrono::steady_clock::now();
  RunWrite(session, page);
  const double seconds = Seconds(start);
  DWORD flags = 0;
  return a.IsTargetMarked(0, flags) ? -1 : seconds;
}

}  // namespace

int main() {
  const char* base = std::getenv("QEL_BENCH_DIR");
  const char* minutesText = std::getenv("QEL_BENCH_MINUTES");
  const long minutes = minutesText != nullptr && std::atol(minutesText) > 0 ? std::atol(minutesText) : 10;
  fs::path dir = (base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path()) /
                 ("qel-compbench-" + std::to_string(getpid()));
  fs::create_directories(dir / "wav");
  fs::create_directories(dir / "mp3");
  setenv("QEL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("QEL_OBJECT_NAMESPACE", ("qelcompbench" + std::to_string(getpid())).c_str(), 1);
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());

  // A stereo sweep of whole sectors as the BIN, its CUE written by hand.
  const std::string bin = (dir / "audio.bin").string(), cue = (dir / "audio.cue").string();
  const long blocks = minutes * 60 * 75;
  {
    std::ofstream out(bin, std::ios::binary);
    std::vector<int16_t> block(588 * 2);
    long frame = 0;
    for (long b = 0; b < blocks; ++b) {
      for (size_t f = 0; f < 588; ++f, ++frame) {
        const double t = frame / 44100.0;
        block[f * 2] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * (220 + t) * t));
        block[f * 2 + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * (330 + t) * t));
      }
      out.write(reinterpret_cast<const char*>(block.data()), 2352);
    }
  }
  std::ofstream(cue) << "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  TimeShell("cat '" + bin + "' > /dev/null");

  BOOL ok = FALSE;
  CCdxLog managerLog, log;
  CCdxDeviceMgr manager(ok, 10000, &managerLog, 0, 0);
  if (!ok) {
    std::fprintf(stderr, "no device manager\n");
    return 1;
  }
  const double wav = WriteTarget(manager, log, cue, PlaceKind::WavFiles, (dir / "wav").string());
  // The target files are flushed to the disk when the write ends
  // (fdatasync): the tools' output is too, inside their time.
  const double bchunk = TimeShell("cd '" + dir.string() +
                                  "' && bchunk -w audio.bin audio.cue ref > /dev/null && sync -d ref01.wav");
  const double dd = TimeShell("dd if='" + bin + "' of='" + (dir / "dd.raw").string() +
                              "' bs=37632 conv=fdatasync status=none");
  DWORD quality = 0;
  const double mp3 = WriteTarget(manager, log, cue, PlaceKind::Mp3Files, (dir / "mp3").string(), &quality);
  const DWORD effort = Mp3EncoderEffort(Mp3EncoderModeOfQuality(quality));
  const std::string lameRaw = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -b 128 ";
  const std::string lameMp3 = (dir / "lame.mp3").string(), lameDefaultMp3 = (dir / "lame-default.mp3").string();
  const double lame = TimeShell(lameRaw + "-q " + std::to_string(effort) + " '" + bin + "' '" + lameMp3 +
                                "' && sync -d '" + lameMp3 + "'");
  const double lameDefault = TimeShell(lameRaw + "'" + bin + "' '" + lameDefaultMp3 + "' && sync -d '" +
                                       lameDefaultMp3 + "'");

  std::printf("source: %ld blocks (%.1f MB, %ld min)\n", blocks, blocks * 2352 / 1e6, minutes);
  std::printf("WAV target    %8.3f s\n", wav);
  std::printf("bchunk -w + sync %5.3f s   ratio %.2f\n", bchunk, wav / bchunk);
  std::printf("dd bs=37632 conv=fdatasync %5.3f s   ratio %.2f\n", dd, wav / dd);
  std::printf("MP3 target    %8.3f s   (quality %lu: effort -q %lu)\n", mp3, static_cast<unsigned long>(quality),
              static_cast<unsigned long>(effort));
  std::printf("lame -b 128 -q %lu %6.3f s   ratio %.2f\n", static_cast<unsigned long>(effort), lame, mp3 / lame);
  std::printf("lame -b 128 (default -q 3) %6.3f s   ratio %.2f\n", lameDefault, mp3 / lameDefault);
  fs::remove_all(dir);
  return wav < 0 || mp3 < 0 ? 1 : 0;
}

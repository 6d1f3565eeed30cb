// One data track written track at once through the write queue to 1, 8 and
// 31 emulated recorders that answer at once (their data is not kept), beside
// dd of the same bytes to /dev/null, in one run; prints the times and the
// ratio to dd. QEL_BENCH_MIB chooses the size (default 700). 31 is the
// largest cluster of drives: the device table holds 32 records and the
// first is always the image recorder.
//
// Two times per cluster: "data" runs from the first block handed to the
// queue until every unit has written the last one (for more than one unit
// it holds the one-second pause the units take together before the first
// block); "total" adds the write flow's fixed waits after the track and at
// the disc's end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "devices/device_mgr.h"
#include "devices/writer.h"

namespace {

class QuietLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override { delete event; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Writes `blocks` blocks of one Mode 1 track to `units` recorders; seconds
// in all, and in `data` the seconds until the queue had no block left.
double WriteTrack(const std::string& folder, DWORD units, DWORD blocks, double& data) {
  const std::string ini = folder + "/drives-" + std::to_string(units) + ".ini";
  {
    std::ofstream out(ini);
    for (DWORD u = 0; u < units; ++u)
      out << "[U" << u << "]\nVendor=QELEMU\nProduct=BENCH\nKind=CD-RW\nFeatures=discard\nMedium=blank CD-R\n";
  }
  setenv("QEL_EMULATED_DRIVES", ini.c_str(), 1);
  QuietLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 10000, &log, 0, 0);
  if (!ok) return -1;
  std::vector<DWORD> indexes;
  for (DWORD i = 0; i < manager.DeviceTot(FALSE, &log); ++i) {
    CCdxDeviceInfo info;
    if (manager.DeviceGet(i, info, FALSE, &log) && std::string(info.m_Product) == "BENCH") indexes.push_back(i);
  }
  if (indexes.size() != units) {
    std::printf("%u of %u drives listed (the device table holds %u records, the image recorder first)\n",
                static_cast<unsigned>(indexes.size()), static_cast<unsigned>(units),
                static_cast<unsigned>(CCdxSharedDeviceTable::kMainMax));
    return -2;
  }
  CSCSI3Writer writer(&manager, indexes.data(), static_cast<LONG>(units), 26, &log, nullptr);
  CCdxMedium medium;
  if (!writer.MediumMount(medium, 0)) return -3;
  CCdxTOC toc;
  toc.m_firstTrack = 1;
  CCdxSession session;
  CCdxTrack track;
  track.m_mode = 1;
  track.m_control = 4;
  track.m_size = track.m_length = 150 + blocks;
  track.m_indexes.Add(150);
  track.m_indexes.Add(blocks);
  session.m_tracks.Add(track);
  toc.m_sessions.Add(session);
  toc.m_capacity = 359849;
  BOOL fifoOk = FALSE;
  CWriteFifo fifo(fifoOk, &log, 256, 32 * 2048, 128, 1, 0);
  if (!fifoOk) return -1;
  const auto start = std::chrono::steady_clock::now();
  CCdxActiveCluster done;
  writer.DiscWrite(TRUE, toc, CdxWriteTAO, &fifo, 0, done);
  writer.SessionWrite(TRUE, 0);
  ECdxCDBlock type = CDX_BLOCK_2048;
  writer.TrackWrite(TRUE, 0, &type);
  std::chrono::steady_clock::time_point first{};
  for (DWORD a = 0; a < 150 + blocks;) {
    DWORD n = std::min<DWORD>(32, 150 + blocks - a);
    BYTE* buffer = writer.BufferGet(n);
    if (buffer == reinterpret_cast<BYTE*>(-1)) continue;
    if (buffer == nullptr) return -1;
    if (a == 0) first = std::chrono::steady_clock::now();
    std::memset(buffer, static_cast<int>(a & 0xFF), static_cast<size_t>(n) * 2048);
    writer.BlocksWrite(buffer, n);
    writer.BufferRelease();
    a += n;
  }
  // Every unit has written every block once the queue holds none.
  for (int wait = 0; wait < 60000; ++wait) {
    DWORD used = 0, free = 0;
    fifo.Level(used, free);
    if (used == 0) break;
    usleep(1000);
  }
  data = Seconds(first);
  writer.TrackWrite(FALSE, 0, nullptr);
  writer.SessionWrite(FALSE, 0);
  writer.DiscWrite(FALSE, toc, CdxWriteTAO, &fifo, 0, done);
  const double seconds = Seconds(start);
  unsetenv("QEL_EMULATED_DRIVES");
  if (done.GetTotActiveUnit() != units) std::printf("(%u of %u units finished)\n", done.GetTotActiveUnit(), units);
  return seconds;
}

}  // namespace

int main() {
  const char* mib = std::getenv("QEL_BENCH_MIB");
  const DWORD megabytes = mib != nullptr ? static_cast<DWORD>(std::atoi(mib)) : 700;
  const DWORD blocks = megabytes * 512;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("qel-writer-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // dd of the same bytes to /dev/null.
  const std::string file = (folder / "track.bin").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(32 * 2048);
    for (DWORD a = 0; a < blocks; a += 32) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const auto ddStart = std::chrono::steady_clock::now();
  const std::string dd = "dd if=" + file + " of=/dev/null bs=64k 2>/dev/null";
  if (std::system(dd.c_str()) != 0) return 1;
  const double ddSeconds = Seconds(ddStart);
  std::printf("dd: %.2f s for %u MiB\n", ddSeconds, megabytes);
  for (const DWORD units : {1u, 8u, CCdxSharedDeviceTable::kMainMax - 1}) {
    double data = 0;
    const double seconds = WriteTrack(folder.string(), units, blocks, data);
    if (seconds < 0) std::printf("%2u units: failed (%.0f)\n", units, seconds);
    else
      std::printf("%2u units: data %.2f s (%.2f x dd, %.2f x dd per unit), total %.2f s (%.2f x dd)\n", units, data,
                  data / ddSeconds, data / ddSeconds / units, seconds, seconds / ddSeconds);
  }
  std::filesystem::remove_all(folder);
  return 0;
}

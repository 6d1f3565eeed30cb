// Harness: the recognition of track files: WAV headers and their chunks,
// MP3 frames with ID3v1/ID3v2 tags, MPEG program streams (with the stream
// analysis), Windows Media audio headers and data track images. The first
// byte picks the file's extension, which decides the reader, and the probe
// flags; the rest is the file.
#include <cstdint>

#include "core/file64.h"
#include "core/log.h"
#include "devices/device_mgr.h"
#include "fuzz_support.h"
#include "image/track_probe.h"

namespace {

class QuietLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override { delete event; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"track.wav", "track.mp3", "track.mpg", "track.dat",
                                       "track.wma", "track.bin", "track.iso", "track"};
  g_cdxMP3Decode = g_cdxWMADecode = TRUE;
  const char* name = kNames[data[0] & 7];
  const DWORD flags = (data[0] >> 1) & 0x7c;
  const std::string path = qelfuzz::WriteInput(name, data + 1, size - 1);
  qelfuzz::Refusable([&] {
    CFile64 file;
    DWORD system = 0;
    if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) return;
    QuietLog log;
    CTrackInfo info;
    ProbeTrackFile(file, &log, info, 1, 1, 0, 0, 0, -1, flags);
    CTrackInfo tags;
    ReadID3Tags(file, tags);
    file.Deinit64();
  });
  return 0;
}

/*
 * Works out the playing time of audio files in whole seconds without decoding them, with -1 for
 * failure. The MP3 and WMA figures are the file size divided by a byte rate, taken from the first
 * frame header or assumed; the WAV figure comes from the sizes and rates stored in the file's
 * chunks. The three functions share no state, and each prints its own errors to standard output.
 */
#include "play_time.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "win32/byte_order.h"

namespace qelnet_script {
namespace {

// Closes the file on every early return. unique_ptr does not call it for a null pointer, so a
// failed fopen needs no special case.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool FileSize(const std::string& path, int64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::printf("\n**Error: cannot get stat for file %s, errno = %d\n\n", path.c_str(), errno);
    return false;
  }
  *size = st.st_size;
  return true;
}

// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][layer I, II, III][index].
const int kBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

// Indexed by the two version bits, then the rate index. Row 1 is the reserved version and index 3
// has no column; Mp3PlayTime must reject both before it looks here.
const int kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

int64_t Mp3PlayTime(const std::string& path, bool debug) {
  int64_t size = 0;
  if (!FileSize(path, &size)) return -1;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::printf("\n**Error: cannot open file %s\n         %s, errno = %d\n\n", path.c_str(), std::strerror(errno),
                errno);
    return -1;
  }
  int c;
  uint8_t header[4];
  // Looks for the frame sync, eleven set bits: 0xFF, then a byte of at least 0xE0. Anything before
  // it, such as a tag, is passed over.
  for (;;) {
    c = std::fgetc(file.get());
    if (c == EOF) return -1;
    if (c != 0xFF) continue;
    c = std::fgetc(file.get());
    if (c == EOF) return -1;
    if (c < 0xE0) continue;
    header[0] = 0xFF;
    header[1] = static_cast<uint8_t>(c);
    if (std::fread(header + 2, 1, 2, file.get()) != 2) return -1;
    break;
  }
  // The shifts need the first byte on top. FF FB 90 64 gives version 3, layer bits 1, rate index 9
  // and sample index 0: MPEG-1 layer III at 128 kbit/s and 44100 Hz.
  const uint32_t h = win32::GetBe32(header);
  const int version = (h >> 19) & 3, layer = (h >> 17) & 3, rateIndex = (h >> 12) & 15, sampleIndex = (h >> 10) & 3;
  if (version == 1) {
    std::printf("\n**Error: Invalid MPEG version %d\n\n", version);
    return -1;
  }
  if (layer == 0) {
    std::printf("\n**Error: Invalid MPEG layer %d\n\n", layer);
    return -1;
  }
  if (rateIndex == 15) {
    std::printf("\n**Error: Invalid bit rate index %d\n\n", rateIndex);
    return -1;
  }
  if (sampleIndex == 3) {
    std::printf("\n**Error: Invalid sample rate index %d\n\n", sampleIndex);
    return -1;
  }
  // layer bits: 3 layer I, 2 layer II, 1 layer III.
  const int64_t bitRate = int64_t(kBitRates[version == 3 ? 0 : 1][3 - layer][rateIndex]) * 1000;
  const int64_t sampleRate = kSampleRates[version][sampleIndex];
  int64_t byteRate;
  // Only 44100 Hz uses the real bit rate, 128000 / 8 = 16000 bytes a second; other sample rates
  // get a fixed estimate. The limits fall from test to test, so their order matters.
  if (sampleRate == 44100) byteRate = bitRate / 8;
  else if (bitRate > 200000) byteRate = 32000;
  else if (bitRate > 100000) byteRate = 16000;
  else if (bitRate > 50000) byteRate = 16200;
  else if (bitRate > 40000) byteRate = 22600;
  else if (bitRate == 40000 && sampleRate == 16000) byteRate = 16200;
  else byteRate = 22600;
  if (debug)
    std::printf(
        "ucMp3Header = 0x%02x%02x%02x%02x\n  bit rate = %lld, sample rate = %lld, file size = %lld, "
        "byte rate = %lld\n",
        header[0], header[1], header[2], header[3], static_cast<long long>(bitRate), static_cast<long long>(sampleRate),
        static_cast<long long>(size), static_cast<long long>(byteRate));
  // Rate index 0 stands for a bit rate of 0, which at 44100 Hz would lead to a division by zero.
  if (byteRate == 0) return -1;
  return size / byteRate;
}

int64_t WavPlayTime(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    std::printf("\n**Error: Unable to read '%s'\n\n", path.c_str());
    return -1;
  }
  bool swap = false;
  bool shortRead = false;
  // Reports a short read once, however many calls fail; the callers turn false into -1.
  auto bytes = [&](void* out, size_t n) {
    if (std::fread(out, 1, n, file.get()) != n) {
      if (!shortRead) std::printf("\n**Error: Premature EOF\n\n");
      shortRead = true;
      return false;
    }
    return true;
  };
  auto tag = [&](char out[5]) {
    out[4] = 0;
    if (!bytes(out, 4)) return false;
    if (swap) {
      std::swap(out[0], out[3]);
      std::swap(out[1], out[2]);
    }
    return true;
  };
  // Builds the value byte by byte, so the host's byte order plays no part: 44 AC 00 00 gives
  // 44100. n may be at most 4, the size of the buffer.
  auto number = [&](int n, uint32_t* value) {
    uint8_t b[4] = {};
    if (!bytes(b, n)) return false;
    *value = 0;
    for (int i = 0; i < n; ++i) *value |= uint32_t(swap ? b[n - 1 - i] : b[i]) << (8 * i);
    return true;
  };
  char t[5];
  if (!tag(t)) return -1;
  // RIFF spelled backwards marks a file with reversed byte order. This tag was read before swap
  // was set, so it is turned round by hand.
  if (std::memcmp(t, "FFIR", 4) == 0) {
    swap = true;
    std::swap(t[0], t[3]);
    std::swap(t[1], t[2]);
    std::printf("  Swapping to '%s'", t);
  } else if (std::memcmp(t, "RIFF", 4) != 0) {
    std::printf("  INVALID RIFF header\n");
    return -1;
  }
  uint32_t length, format, channels, sampleRate, byteRate, align, bits, chunkLength;
  if (!number(4, &length) || !tag(t)) return -1;
  if (std::memcmp(t, "WAVE", 4) != 0) {
    std::printf("   not '%s' as expected for WAVE\n", "WAVE");
    return -1;
  }
  if (!tag(t)) return -1;
  if (std::memcmp(t, "fmt ", 4) != 0) {
    std::printf("   not '%s' as expected\n", "fmt ");
    return -1;
  }
  if (!number(4, &chunkLength)) return -1;
  // Taken right after the size field, so it marks the next chunk: 20 + 16 = 36 for a minimal
  // header, 38 for an 18-byte one, whose extra bytes are then skipped.
  const long fmtEnd = std::ftell(file.get()) + static_cast<long>(chunkLength);
  if (!number(2, &format)) return -1;
  if (format != 1) {
    std::printf("\tNon-PCM data formats not yet supported.\n");
    return -1;
  }
  // Only byteRate is used later; the other fields are read to move the position on.
  if (!number(2, &channels) || !number(4, &sampleRate) || !number(4, &byteRate) || !number(2, &align) ||
      !number(2, &bits))
    return -1;
  const long here = std::ftell(file.get());
  if (fmtEnd < here) {
    std::printf("fmt data length too short even for minimal format!\n");
    return -1;
  }
  if (fmtEnd > here) std::fseek(file.get(), fmtEnd, SEEK_SET);
  for (;;) {
    if (!tag(t) || !number(4, &chunkLength)) return -1;
    if (std::memcmp(t, "data", 4) == 0) {
      if (byteRate == 0) return -1;
      return int64_t(chunkLength) / byteRate;
    }
    // Skips chunks other than "data". Seeking past the end can succeed, in which case the next tag
    // read fails and ends the loop.
    if (std::fseek(file.get(), chunkLength, SEEK_CUR) != 0) return -1;
  }
}

// Assumes 16000 bytes a second, that is 128 kbit/s, and never opens the file: 4800000 bytes count
// as 300 seconds.
int64_t WmaPlayTime(const std::string& path) {
  int64_t size = 0;
  if (!FileSize(path, &size)) return -1;
  return size / 16000;
}

}  // namespace qelnet_script

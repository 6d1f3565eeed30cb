// The MP3 kit on libmpg123 (parser, decoder) and LAME (encoder).
#include "media/mp3kit.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/media_imports.h"
#include "win32/byte_order.h"

struct Mp3Handle {
  mpg123_handle* mh = nullptr;
  // parser
  bool sizeSet = false;
  bool found = false;
  SMp3StreamInfo info;
  std::vector<BYTE> recent;     // the last bytes fed before the first frame
  ULONGLONG fed = 0;            // bytes fed before the first frame
  ULONGLONG headerSamples = 0;  // the length the header tells (gapless)
  ULONGLONG scannedSamples = 0;
  // decoder
  bool inputEnded = false;
  bool ended = false;
  std::vector<BYTE> pending;  // decoded bytes not yet handed out
  size_t pendingOffset = 0;
  SwrContext* swr = nullptr;  // the conversion to 44,100 Hz of a stream at another rate
  long rate = 0;
  int channels = 0;
  bool drained = false;  // the conversion gave out what it held at the end
  // encoder
  lame_global_flags* lame = nullptr;
  SMp3EncoderConfig config;
  DWORD inputChannels = 2;
};

namespace {

bool InitLibrary() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = mpg123_init() == MPG123_OK; });
  return ok;
}

// A handle fed with bytes that gives 16-bit samples at the stream's own
// rate (the decoder converts other rates itself: the library's N-to-M
// conversion drifts by about a sample a second).
mpg123_handle* NewHandle() {
  if (!InitLibrary()) return nullptr;
  int error = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &error);
  if (mh == nullptr) return nullptr;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(mh) != MPG123_OK) {
    mpg123_delete(mh);
    return nullptr;
  }
  return mh;
}

// The length in bytes of the Layer III frame whose header is at `p`; 0 for
// bytes that are no such header.
size_t Layer3FrameBytes(const BYTE* p) {
  static const DWORD kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const DWORD kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const DWORD kRates[4] = {44100, 48000, 32000, 0};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || (p[1] & 0x06) != 0x02) return 0;
  const int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  if (version == 1) return 0;
  const DWORD kbps = (version == 3 ? kMpeg1 : kMpeg2)[p[2] >> 4];
  DWORD rate = kRates[(p[2] >> 2) & 3];
  if (kbps == 0 || rate == 0) return 0;
  rate >>= version == 3 ? 0 : version == 2 ? 1 : 2;
  return (version == 3 ? 144 : 72) * kbps * 1000 / rate + ((p[2] >> 1) & 1);
}

// The frames that the stream's header frame (Xing/Info or VBRI) announces;
// 0 when there is none. The header frame lies in `bytes` before offset
// `before`, where the first audio frame the library reported begins (it may
// report the second one first); it is a Layer III frame followed by
// another.
DWORD AnnouncedFrames(const std::vector<BYTE>& bytes, size_t before) {
  const BYTE* end = bytes.data() + bytes.size();
  for (size_t at = 0; at < before && at + 4 <= bytes.size(); ++at) {
    const BYTE* p = bytes.data() + at;
    const size_t length = Layer3FrameBytes(p);
    if (length == 0 || at + length + 4 > bytes.size() || Layer3FrameBytes(p + length) == 0 ||
        (p[length + 1] & 0x18) != (p[1] & 0x18))
      continue;
    const bool mpeg1 = ((p[1] >> 3) & 3) == 3;
    const bool mono = (p[3] >> 6) == 3;
    const size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const BYTE* xing = p + 4 + side;
    if (xing + 12 <= end && (std::memcmp(xing, "Xing", 4) == 0 || std::memcmp(xing, "Info", 4) == 0))
      return (xing[7] & 1) ? win32::GetBe32(xing + 8) : 0;
    const BYTE* vbri = p + 36;
    if (vbri + 18 <= end && std::memcmp(vbri, "VBRI", 4) == 0) return win32::GetBe32(vbri + 14);
    return 0;  // the stream's first frame is an audio frame
  }
  return 0;
}

// The frames up to the one just parsed, by the library's own number: a
// notice of a new format may come with the second frame rather than with
// the first.
void CountFrames(Mp3Handle* h) {
  const off_t number = mpg123_tellframe(h->mh);
  if (number < 0) return;
  h->info.scannedFrames = static_cast<DWORD>(number + 1);
  h->scannedSamples = static_cast<ULONGLONG>(number + 1) * static_cast<ULONGLONG>(std::max(mpg123_spf(h->mh), 0));
}

}  // namespace

// ---- parser ----------------------------------------------------------------------

MP3RESULT Mp3ParserCreate(Mp3Handle** parser) {
  if (parser == nullptr) return MP3_BAD_ARGUMENT;
  *parser = nullptr;
  auto* h = new (std::nothrow) Mp3Handle;
  if (h == nullptr) return MP3_OUT_OF_MEMORY;
  h->mh = NewHandle();
  if (h->mh == nullptr) {
    delete h;
    return MP3_ERROR;
  }
  // Seeking by the stream's table of contents or its mean bit rate.
  mpg123_param(h->mh, MPG123_ADD_FLAGS, MPG123_FUZZY, 0);
  *parser = h;
  return MP3_OK;
}

MP3RESULT Mp3ParserFeed(Mp3Handle* h, const BYTE* data, DWORD count, ULONGLONG fileLength) {
  if (h == nullptr || h->mh == nullptr) return MP3_BAD_ARGUMENT;
  if (h->found) return MP3_OK;
  if (!h->sizeSet && fileLength > 0) {
    mpg123_set_filesize(h->mh, static_cast<off_t>(fileLength));
    h->sizeSet = true;
  }
  if (count > 0 && mpg123_feed(h->mh, data, count) != MPG123_OK) return MP3_ERROR;
  // The header frame lies just before the first audio frame: the last
  // bytes fed are kept to find it.
  constexpr size_t kKept = 16384;
  h->recent.insert(h->recent.end(), data, data + count);
  if (h->recent.size() > kKept) h->recent.erase(h->recent.begin(), h->recent.end() - kKept);
  h->fed += count;
  for (;;) {
    const int r = mpg123_framebyframe_next(h->mh);
    if (r == MPG123_NEED_MORE) return MP3_NEED_MORE;
    if (r == MPG123_OK || r == MPG123_NEW_FORMAT) break;
    if (r == MPG123_DONE) return MP3_NEED_MORE;
    if (r == MPG123_ERR) return MP3_ERROR;
  }
  mpg123_frameinfo2 fi{};
  if (mpg123_info2(h->mh, &fi) != MPG123_OK) return MP3_ERROR;
  long rate = 0;
  int channels = 0, encoding = 0;
  mpg123_getformat(h->mh, &rate, &channels, &encoding);
  SMp3StreamInfo& info = h->info;
  info.version = fi.version == MPG123_1_0 ? 1 : fi.version == MPG123_2_0 ? 2 : 3;
  info.layer = static_cast<DWORD>(fi.layer);
  info.sampleRate = static_cast<DWORD>(fi.rate);
  info.outputRate = 44100;
  info.channels = fi.mode == MPG123_M_MONO ? 1 : 2;
  info.vbr = fi.vbr != MPG123_CBR;
  info.bitRate = static_cast<DWORD>(fi.vbr == MPG123_ABR ? fi.abr_rate : fi.bitrate);
  const off_t framePos = mpg123_framepos(h->mh);
  info.headerOffset = framePos > 0 ? static_cast<DWORD>(framePos) : 0;
  const off_t samples = mpg123_length(h->mh);
  if (samples > 0) info.samples = static_cast<ULONGLONG>(samples);
  if (samples > 0 && fi.rate > 0) info.playTimeMs = static_cast<DWORD>(samples * 1000 / fi.rate);
  const ULONGLONG keptFrom = h->fed - h->recent.size();
  if (static_cast<ULONGLONG>(framePos) >= keptFrom && static_cast<ULONGLONG>(framePos) <= h->fed)
    info.headerFrames = AnnouncedFrames(h->recent, static_cast<size_t>(static_cast<ULONGLONG>(framePos) - keptFrom));
  if (info.headerFrames != 0) h->headerSamples = info.samples;
  std::vector<BYTE>().swap(h->recent);
  CountFrames(h);
  // A stream marked VBR (an Info or Xing frame leads it) tells its mean
  // rate by its size; a rate within 2% of the first frame's is that one.
  if (info.vbr && info.playTimeMs > 0 && fileLength > info.headerOffset) {
    const DWORD mean = static_cast<DWORD>((fileLength - info.headerOffset) * 8 / info.playTimeMs);
    const DWORD first = static_cast<DWORD>(fi.bitrate);
    info.bitRate = mean * 50 >= first * 49 && mean * 50 <= first * 51 ? first : mean;
  }
  h->found = true;
  return MP3_OK;
}

MP3RESULT Mp3ParserScan(Mp3Handle* h, const BYTE* data, DWORD count) {
  if (h == nullptr || h->mh == nullptr) return MP3_BAD_ARGUMENT;
  if (!h->found) return MP3_NEED_MORE;
  if (count > 0 && mpg123_feed(h->mh, data, count) != MPG123_OK) return MP3_ERROR;
  SMp3StreamInfo& info = h->info;
  for (;;) {
    const int r = mpg123_framebyframe_next(h->mh);
    if (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
      CountFrames(h);
      continue;
    }
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    if (r == MPG123_ERR) return MP3_ERROR;
  }
  // A stream as long as its header says plays for the header's length (the
  // encoder's delay and padding removed, as the decoder does); any other
  // stream for all of its frames.
  info.samples = info.headerFrames != 0 && info.headerFrames == info.scannedFrames && h->headerSamples > 0
                     ? h->headerSamples
                     : h->scannedSamples;
  if (info.sampleRate > 0) info.playTimeMs = static_cast<DWORD>(info.samples * 1000 / info.sampleRate);
  return MP3_OK;
}

MP3RESULT Mp3ParserGetInfo(Mp3Handle* h, SMp3StreamInfo* info) {
  if (h == nullptr || info == nullptr) return MP3_BAD_ARGUMENT;
  if (!h->found) return MP3_NEED_MORE;
  *info = h->info;
  return MP3_OK;
}

LONGLONG Mp3ParserMsToOffset(Mp3Handle* h, DWORD ms) {
  if (h == nullptr || !h->found || h->info.sampleRate == 0) return -1;
  if (h->info.playTimeMs > 0 && ms > h->info.playTimeMs) return -1;
  // The start of the stream is the start of the file, so that the decoder
  // sees the stream's header frame (encoder delay and padding) again.
  if (ms == 0) return 0;
  off_t input = 0;
  const off_t sample = static_cast<off_t>(ms) * h->info.sampleRate / 1000;
  const off_t r = mpg123_feedseek(h->mh, sample, SEEK_SET, &input);
  if (r < 0 || input < 0) return -1;
  return input;
}

void Mp3ParserDestroy(Mp3Handle* h) {
  if (h == nullptr) return;
  if (h->swr != nullptr) swr_free(&h->swr);
  if (h->mh != nullptr) mpg123_delete(h->mh);
  delete h;
}

// ---- decoder ---------------------------------------------------------------------

MP3RESULT Mp3DecoderCreate(Mp3Handle** decoder) {
  if (decoder == nullptr) return MP3_BAD_ARGUMENT;
  *decoder = nullptr;
  auto* h = new (std::nothrow) Mp3Handle;
  if (h == nullptr) return MP3_OUT_OF_MEMORY;
  h->mh = NewHandle();
  if (h->mh == nullptr) {
    delete h;
    return MP3_ERROR;
  }
  *decoder = h;
  return MP3_OK;
}

MP3RESULT Mp3DecoderFeed(Mp3Handle* h, const BYTE* data, DWORD count, DWORD* taken, BOOL last) {
  if (h == nullptr || h->mh == nullptr) return MP3_BAD_ARGUMENT;
  if (taken != nullptr) *taken = 0;
  if (count > 0 && mpg123_feed(h->mh, data, count) != MPG123_OK) return MP3_ERROR;
  if (taken != nullptr) *taken = count;
  if (last) h->inputEnded = true;
  return MP3_OK;
}

namespace {

void FreeConversion(Mp3Handle* h) {
  if (h->swr != nullptr) swr_free(&h->swr);
  h->rate = 0;
  h->channels = 0;
}

// Appends what the conversion makes of `frames` input frames (input null:
// what it still holds) to the bytes not yet handed out.
bool Convert(Mp3Handle* h, const BYTE* input, int frames) {
  if (input != nullptr && frames == 0) return true;
  int room = swr_get_out_samples(h->swr, frames);
  if (room < 0) return false;
  room += 16;
  const size_t frameBytes = 2 * static_cast<size_t>(h->channels);
  const size_t kept = h->pending.size() - h->pendingOffset;
  std::vector<BYTE> next(kept + static_cast<size_t>(room) * frameBytes);
  if (kept != 0) std::memcpy(next.data(), h->pending.data() + h->pendingOffset, kept);
  uint8_t* target = next.data() + kept;
  const uint8_t* source = input;
  const int made = swr_convert(h->swr, &target, room, input != nullptr ? &source : nullptr, frames);
  if (made < 0) return false;
  next.resize(kept + static_cast<size_t>(made) * frameBytes);
  h->pending.swap(next);
  h->pendingOffset = 0;
  return true;
}

// The stream's format: a rate other than 44,100 Hz gets a conversion (what
// a conversion for an earlier format still holds is handed out first).
bool TakeFormat(Mp3Handle* h) {
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(h->mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1 || channels > 2) return false;
  if (h->swr != nullptr && !Convert(h, nullptr, 0)) return false;
  FreeConversion(h);
  h->rate = rate;
  h->channels = channels;
  if (rate == 44100) return true;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  if (swr_alloc_set_opts2(&h->swr, &layout, AV_SAMPLE_FMT_S16, 44100, &layout, AV_SAMPLE_FMT_S16,
                          static_cast<int>(rate), 0, nullptr) < 0 ||
      swr_init(h->swr) < 0) {
    FreeConversion(h);
    return false;
  }
  return true;
}

MP3RESULT HandOut(Mp3Handle* h, BYTE* out, DWORD capacity, DWORD* produced) {
  const size_t n = std::min<size_t>(capacity, h->pending.size() - h->pendingOffset);
  if (n != 0) std::memcpy(out, h->pending.data() + h->pendingOffset, n);
  h->pendingOffset += n;
  *produced = static_cast<DWORD>(n);
  return MP3_OK;
}

}  // namespace

MP3RESULT Mp3DecoderDecode(Mp3Handle* h, BYTE* out, DWORD capacity, DWORD* produced) {
  if (h == nullptr || h->mh == nullptr || produced == nullptr) return MP3_BAD_ARGUMENT;
  *produced = 0;
  if (h->pendingOffset < h->pending.size()) return HandOut(h, out, capacity, produced);
  if (h->ended) return MP3_NEED_MORE;
  off_t frame = 0;
  unsigned char* audio = nullptr;
  size_t bytes = 0;
  const int r = mpg123_decode_frame(h->mh, &frame, &audio, &bytes);
  switch (r) {
    case MPG123_OK:
      if (h->swr == nullptr) {
        h->pending.assign(audio, audio + bytes);
        h->pendingOffset = 0;
      } else if (!Convert(h, audio, static_cast<int>(bytes / (2 * static_cast<size_t>(h->channels))))) {
        return MP3_ERROR;
      }
      return HandOut(h, out, capacity, produced);
    case MPG123_NEW_FORMAT: return TakeFormat(h) ? MP3_NEW_FORMAT : MP3_ERROR;
    case MPG123_NEED_MORE:
      if (!h->inputEnded) return MP3_NEED_MORE;
      [[fallthrough]];
    case MPG123_DONE:
      h->ended = true;
      // The conversion's last samples (it holds a few for its filter).
      if (h->swr != nullptr && !h->drained) {
        h->drained = true;
        if (!Convert(h, nullptr, 0)) return MP3_ERROR;
      }
      return MP3_NEED_MORE;
    default: return MP3_ERROR;
  }
}

BOOL Mp3DecoderEnded(Mp3Handle* h) { return h == nullptr || (h->ended && h->pendingOffset >= h->pending.size()); }

MP3RESULT Mp3DecoderReset(Mp3Handle* h) {
  if (h == nullptr || h->mh == nullptr) return MP3_BAD_ARGUMENT;
  mpg123_close(h->mh);
  FreeConversion(h);
  if (mpg123_open_feed(h->mh) != MPG123_OK) return MP3_ERROR;
  h->inputEnded = h->ended = h->drained = false;
  h->pending.clear();
  h->pendingOffset = 0;
  return MP3_OK;
}

void Mp3DecoderDestroy(Mp3Handle* h) { Mp3ParserDestroy(h); }

// ---- encoder ---------------------------------------------------------------------

namespace {
constexpr DWORD kEffort[3] = {2, 5, 7};
}  // namespace

DWORD Mp3EncoderModeOfQuality(DWORD quality) {
  if (quality == 0 || quality == 3) return 0;
  if (quality == 1 || quality == 4 || quality == 5) return 1;
  return 2;
}

DWORD Mp3EncoderEffort(DWORD mode) { return kEffort[std::min<DWORD>(mode, 2)]; }

MP3RESULT Mp3EncoderOpen(Mp3Handle** encoder, DWORD quality, DWORD inputRate, DWORD inputChannels) {
  if (encoder == nullptr || inputChannels < 1 || inputChannels > 2 || inputRate == 0) return MP3_BAD_ARGUMENT;
  *encoder = nullptr;
  auto* h = new (std::nothrow) Mp3Handle;
  if (h == nullptr) return MP3_OUT_OF_MEMORY;
  h->lame = lame_init();
  if (h->lame == nullptr) {
    delete h;
    return MP3_OUT_OF_MEMORY;
  }
  h->inputChannels = inputChannels;
  lame_set_in_samplerate(h->lame, static_cast<int>(inputRate));
  lame_set_num_channels(h->lame, static_cast<int>(inputChannels));
  lame_set_write_id3tag_automatic(h->lame, 0);
  h->config.sampleRate = inputRate;
  h->config.channels = inputChannels;
  h->config.mode = quality <= 2 ? quality : (quality - 3 < 3 ? 1 : 2);
  *encoder = h;
  return MP3_OK;
}

MP3RESULT Mp3EncoderGetConfig(Mp3Handle* h, SMp3EncoderConfig* config) {
  if (h == nullptr || h->lame == nullptr || config == nullptr) return MP3_BAD_ARGUMENT;
  *config = h->config;
  return MP3_OK;
}

MP3RESULT Mp3EncoderSetConfig(Mp3Handle* h, const SMp3EncoderConfig* config) {
  if (h == nullptr || h->lame == nullptr || config == nullptr) return MP3_BAD_ARGUMENT;
  if (config->channels < 1 || config->channels > 2 || config->mode > 2) return MP3_BAD_ARGUMENT;
  if (config->bitRate == 0 && config->vbrQuality > 100) return MP3_BAD_ARGUMENT;
  h->config = *config;
  return MP3_OK;
}

MP3RESULT Mp3EncoderApply(Mp3Handle* h) {
  if (h == nullptr || h->lame == nullptr) return MP3_BAD_ARGUMENT;
  const SMp3EncoderConfig& c = h->config;
  lame_global_flags* l = h->lame;
  lame_set_out_samplerate(l, static_cast<int>(c.sampleRate));
  lame_set_mode(l, c.channels == 1 ? MONO : JOINT_STEREO);
  lame_set_quality(l, static_cast<int>(Mp3EncoderEffort(c.mode)));
  if (c.bitRate != 0) {
    lame_set_VBR(l, vbr_off);
    lame_set_brate(l, static_cast<int>(c.bitRate / 1000));
    lame_set_bWriteVbrTag(l, 0);
  } else {
    lame_set_VBR(l, vbr_default);
    lame_set_VBR_quality(l, std::clamp(static_cast<float>(100 - c.vbrQuality) / 10.0f, 0.0f, 9.999f));
    lame_set_bWriteVbrTag(l, c.words[0] ? 1 : 0);
  }
  lame_set_disable_reservoir(l, c.words[1] ? 0 : 1);
  lame_set_original(l, c.words[2] ? 1 : 0);
  return lame_init_params(l) >= 0 ? MP3_OK : MP3_ERROR;
}

MP3RESULT Mp3EncoderEncode(Mp3Handle* h, const BYTE* pcm, DWORD count, DWORD* taken, BYTE* out, DWORD capacity,
                           DWORD* produced) {
  if (h == nullptr || h->lame == nullptr || taken == nullptr || produced == nullptr) return MP3_BAD_ARGUMENT;
  *taken = *produced = 0;
  const DWORD frameBytes = 2 * h->inputChannels;
  const DWORD frames = count / frameBytes;
  if (frames == 0) return MP3_OK;
  // Worst case of the encoder: 1.25 x samples + 7,200 bytes.
  if (capacity < frames * 5 / 4 + 7200) return MP3_BAD_ARGUMENT;
  std::vector<short> samples(static_cast<size_t>(frames) * h->inputChannels);
  std::memcpy(samples.data(), pcm, samples.size() * sizeof(short));
  const int n = h->inputChannels == 2
                    ? lame_encode_buffer_interleaved(h->lame, samples.data(), static_cast<int>(frames), out,
                                                     static_cast<int>(capacity))
                    : lame_encode_buffer(h->lame, samples.data(), samples.data(), static_cast<int>(frames), out,
                                         static_cast<int>(capacity));
  if (n < 0) return MP3_ERROR;
  *taken = frames * frameBytes;
  *produced = static_cast<DWORD>(n);
  return MP3_OK;
}

MP3RESULT Mp3EncoderFlush(Mp3Handle* h, BYTE* out, DWORD capacity, DWORD* produced) {
  if (h == nullptr || h->lame == nullptr || produced == nullptr) return MP3_BAD_ARGUMENT;
  const int n = lame_encode_flush(h->lame, out, static_cast<int>(capacity));
  *produced = n > 0 ? static_cast<DWORD>(n) : 0;
  return n >= 0 ? MP3_OK : MP3_ERROR;
}

MP3RESULT Mp3EncoderHeaderFrame(Mp3Handle* h, BYTE* out, DWORD capacity, DWORD* produced) {
  if (h == nullptr || h->lame == nullptr || produced == nullptr) return MP3_BAD_ARGUMENT;
  const size_t n = lame_get_lametag_frame(h->lame, out, capacity);
  if (n > capacity) return MP3_ERROR;
  *produced = static_cast<DWORD>(n);
  return MP3_OK;
}

void Mp3EncoderClose(Mp3Handle* h) {
  if (h == nullptr) return;
  if (h->lame != nullptr) lame_close(h->lame);
  delete h;
}

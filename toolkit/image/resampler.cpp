// Sample-rate conversion of the track codec: band-limited interpolation with
// a Kaiser-windowed sinc (the bandlimited-interpolation method of digital
// audio resampling), sample format conversion and ISAAC dither.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/track_codec.h"
#include "win32/byte_order.h"

// ---- ISAAC dither generator ----------------------------------------------------------

namespace {

// Each step xors one word with a shifted neighbour and adds into two others, so a change in one
// word spreads to the rest. Later steps read what earlier ones wrote, so their order matters.
void IsaacMix(DWORD& a, DWORD& b, DWORD& c, DWORD& d, DWORD& e, DWORD& f, DWORD& g, DWORD& h) {
  // clang-format off
  a ^= b << 11; d += a; b += c;
  b ^= c >> 2;  e += b; c += d;
  c ^= d << 8;  f += c; d += e;
  d ^= e >> 16; g += d; e += f;
  e ^= f << 10; h += e; f += g;
  f ^= g >> 4;  a += f; g += h;
  g ^= h << 8;  b += g; h += a;
  h ^= a >> 9;  c += h; a += b;
  // clang-format on
}

// One block of 256 results.
void IsaacGenerate(SCdxDitherRandom& r) {
  r.b += ++r.c;
  for (DWORD i = 0; i < 256; ++i) {
    // The old word is kept because memory[i] is overwritten below, yet it still picks the first
    // lookup and enters the result.
    const DWORD x = r.memory[i];
    switch (i & 3) {
      case 0: r.a ^= r.a << 13; break;
      case 1: r.a ^= r.a >> 6; break;
      case 2: r.a ^= r.a << 2; break;
      default: r.a ^= r.a >> 16; break;
    }
    r.a += r.memory[(i + 128) & 255];
    const DWORD y = r.memory[(x >> 2) & 255] + r.a + r.b;
    // Stored before the next lookup, since (y >> 10) & 255 may equal i and must then find the new
    // word.
    r.memory[i] = y;
    r.b = r.memory[(y >> 10) & 255] + x;
    r.results[i] = r.b;
  }
}

}  // namespace

SCdxDitherRandom* DitherRandomCreate() {
  auto* r = new (std::nothrow) SCdxDitherRandom;
  if (r == nullptr) return nullptr;
  // The seed comes from std::rand, so the dither sequence depends on that generator's state.
  for (DWORD& v : r->results) v = static_cast<DWORD>(std::rand());
  DWORD a, b, c, d, e, f, g, h;
  a = b = c = d = e = f = g = h = 0x9E3779B9u;
  for (int i = 0; i < 4; ++i) IsaacMix(a, b, c, d, e, f, g, h);
  // The second pass feeds the memory back through the mixer, so that seed words from the end of
  // the first pass also reach the early entries. Each group of eight is read before it is
  // replaced.
  for (int pass = 0; pass < 2; ++pass) {
    const DWORD* seed = pass == 0 ? r->results : r->memory;
    for (int i = 0; i < 256; i += 8) {
      // clang-format off
      a += seed[i]; b += seed[i + 1]; c += seed[i + 2]; d += seed[i + 3];
      e += seed[i + 4]; f += seed[i + 5]; g += seed[i + 6]; h += seed[i + 7];
      IsaacMix(a, b, c, d, e, f, g, h);
      r->memory[i] = a; r->memory[i + 1] = b; r->memory[i + 2] = c; r->memory[i + 3] = d;
      r->memory[i + 4] = e; r->memory[i + 5] = f; r->memory[i + 6] = g; r->memory[i + 7] = h;
      // clang-format on
    }
  }
  IsaacGenerate(*r);
  r->count = 256;
  r->used = TRUE;
  return r;
}

// Hands out a block from results[255] down to results[0], then generates the next one. The pointer
// is not checked and must be valid.
DWORD DitherRandomNext(SCdxDitherRandom* r) {
  if (r->count == 0) {
    IsaacGenerate(*r);
    r->count = 256;
  }
  return r->results[--r->count];
}

void DitherRandomFree(SCdxDitherRandom* r) { delete r; }

// ---- resampler ---------------------------------------------------------------------

struct SCdxResampler {
  int inRate = 0, outRate = 0, channels = 0;
  // Only 4 runs the filter; with any other value ResamplerProcess copies its input.
  int method = 0;
  BOOL interpolate = FALSE;
  // Frames of history kept before the current position, and also the look-ahead the right wing
  // needs.
  int xoff = 0;
  int nmult = 0;
  int nwing = 0;
  // Table entries passed per input frame: 256 when the rate rises, fewer when it falls.
  int dh = 0;
  double scale = 1;
  std::vector<double> coefficients, differences;
  bool down = false;
  // Interleaved: xoff history frames first, then up to xsize + xoff buffered frames.
  std::vector<float> frames;
  int xsize = 4096;
  int buffered = 0;
  // Next output position in input frames, with 15 fraction bits, counted from the first frame
  // after the history.
  LONG time = 0;
  LONG remainder = 0;  // of the time step, in units of 1 / outRate
};

namespace {

constexpr int kNpc = 256;      // coefficients per zero crossing
constexpr int kFraction = 15;  // fraction bits of the time accumulator
constexpr LONG kOne = 1 << kFraction;

// Sums the power series of the modified Bessel function of order zero: term holds (x/2)^k / k!,
// and its square is added until it is negligible at double precision.
double BesselI0(double x) {
  double sum = 1, term = 1;
  const double half = x / 2;
  for (int k = 1;; ++k) {
    term *= half / k;
    const double t = term * term;
    sum += t;
    if (t < sum * 1e-21) break;
  }
  return sum;
}

void KaiserLowPass(std::vector<double>& c, int n, double cutoff, double beta) {
  c.assign(n, 0);
  // The limit of sin(2 * cutoff * t) / t as t goes to 0, where the formula itself would divide by
  // zero.
  c[0] = 2 * cutoff;
  for (int i = 1; i < n; ++i) {
    const double t = M_PI * i / kNpc;
    c[i] = std::sin(2 * cutoff * t) / t;
  }
  const double i0beta = BesselI0(beta);
  for (int i = 1; i < n; ++i) {
    const double r = static_cast<double>(i) / (n - 1);
    c[i] *= BesselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0beta;
  }
}

// One wing of the filter: `phase` is the 15-bit fraction, `x` the first
// input sample, `step` +1 or -1 frame (in floats: channels).
double FilterUp(const SCdxResampler& r, const float* x, LONG phase, int step, bool rightWing) {
  const int limit = rightWing ? r.nwing - 1 : r.nwing;
  double v = 0;
  // The upper bits of the phase pick the table entry, the lower 7 interpolate: phase 16448 gives
  // index 128 and fraction 64, halfway to entry 129.
  int index = static_cast<int>(phase >> 7);
  const int fraction = static_cast<int>(phase & 127);
  for (; index < limit; index += kNpc) {
    double c = r.coefficients[index];
    if (r.interpolate) c += r.differences[index] * fraction / 128.0;
    v += c * *x;
    x += step;
  }
  return v;
}

double FilterDown(const SCdxResampler& r, const float* x, LONG phase, int step, bool rightWing) {
  const int limit = rightWing ? r.nwing - 1 : r.nwing;
  const LONG dhb = r.dh * 128;  // 7 fraction bits
  // Scaling the phase by dh stretches the filter over more input, which lowers its cutoff to suit
  // the output rate. From 48000 to 24000 dh is 128, so phase 16384 lands on entry 64 and each
  // further frame advances 128 entries. Both factors are at most 2^15, so the product fits in 32
  // bits.
  LONG ho = (phase * dhb) >> kFraction;
  double v = 0;
  for (; (ho >> 7) < limit; ho += dhb) {
    const int index = static_cast<int>(ho >> 7);
    double c = r.coefficients[index];
    if (r.interpolate) c += r.differences[index] * (ho & 127) / 128.0;
    v += c * *x;
    x += step;
  }
  return v;
}

// Produces output frames for `count` buffered frames (after the history).
void Produce(SCdxResampler& r, int count, std::vector<float>& out) {
  // The step in 15-bit fixed point; its remainder is carried so that the
  // output keeps the exact rate ratio instead of drifting against the input.
  const long long exact = static_cast<long long>(r.inRate) * kOne;
  // For 44100 to 48000 the step is 30105 with a rest of 28800, so three of every five outputs
  // advance the time by one extra unit.
  const LONG dt = static_cast<LONG>(exact / r.outRate);
  const LONG rest = static_cast<LONG>(exact % r.outRate);
  const int ch = r.channels;
  const LONG end = static_cast<LONG>(count) * kOne;
  while (r.time < end) {
    const int frame = r.xoff + static_cast<int>(r.time >> kFraction);
    const LONG phase = r.time & (kOne - 1);
    for (int c = 0; c < ch; ++c) {
      // The left wing starts at the frame at or before the output position and runs backwards; the
      // right wing starts one frame later, with the complementary distance.
      const float* left = r.frames.data() + static_cast<size_t>(frame) * ch + c;
      const float* right = left + ch;
      double v;
      if (r.down) v = FilterDown(r, left, phase, -ch, false) + FilterDown(r, right, kOne - phase, ch, true);
      else v = FilterUp(r, left, phase, -ch, false) + FilterUp(r, right, kOne - phase, ch, true);
      out.push_back(static_cast<float>(v * r.scale));
    }
    r.time += dt;
    r.remainder += rest;
    if (r.remainder >= r.outRate) {
      r.remainder -= r.outRate;
      ++r.time;
    }
  }
  // Rebases the position to match the caller's shift of the buffer by count frames; any overshoot
  // carries into the next run.
  r.time -= end;
}

}  // namespace

SCdxResampler* ResamplerOpen(int inRate, int outRate, int channels, int method, BOOL longFilter, BOOL interpolate) {
  // These limits also keep dh at 2 or more, so the division for xoff below is never by zero.
  if (inRate < 1000 || inRate > 100000 || outRate < 1000 || outRate > 100000 || channels < 1) return nullptr;
  auto* r = new (std::nothrow) SCdxResampler;
  if (r == nullptr) return nullptr;
  r->inRate = inRate;
  r->outRate = outRate;
  r->channels = channels;
  r->method = inRate == outRate ? 0 : method;
  r->interpolate = interpolate;
  if (r->method == 4) {
    r->down = outRate < inRate;
    r->nmult = (longFilter ? 65 : 23) | 1;
    // 65 gives a wing of 8192 entries, 23 gives 2816.
    r->nwing = (r->nmult * kNpc - kNpc) / 2;
    if (r->nwing > 8192) {
      delete r;
      return nullptr;
    }
    r->dh = std::min(kNpc, static_cast<int>(static_cast<long long>(outRate) * kNpc / inRate));
    // Rounded up to cover a whole wing: 2816 entries at a dh of 128 need 22 frames.
    r->xoff = (r->nwing + r->dh - 1) / r->dh;
    KaiserLowPass(r->coefficients, r->nwing, 0.45, 9);
    r->differences.resize(r->nwing);
    for (int i = 0; i + 1 < r->nwing; ++i) r->differences[i] = r->coefficients[i + 1] - r->coefficients[i];
    // Past the last coefficient, interpolation runs towards zero.
    r->differences[r->nwing - 1] = -r->coefficients[r->nwing - 1];
    double sum = r->coefficients[0];
    // Adds up the weights of both wings at phase 0, so that scale brings a constant signal out at
    // about its own level.
    for (int k = 1; k * r->dh < r->nwing; ++k) sum += 2 * r->coefficients[static_cast<size_t>(k) * r->dh];
    r->scale = 1 / sum;
  }
  // The zeroed history gives the left wing silence to read before the first input frame.
  r->frames.assign(static_cast<size_t>(2 * r->xoff + r->xsize) * channels, 0.0f);
  return r;
}

int ResamplerProcess(SCdxResampler* r, const float* input, int count, std::vector<float>& output) {
  output.clear();
  if (r == nullptr) return 0;
  const int ch = r->channels;
  if (r->method != 4) {
    if (count > 0) output.assign(input, input + static_cast<size_t>(count) * ch);
    return std::max(count, 0);
  }
  // A count below 1 ends the stream; input is then not read and may be null.
  const bool flush = count < 1;
  if (flush) count = 0;
  int pending = count;
  // Zero frames replace the look-ahead missing at the end, so the last xoff real frames can still
  // be produced.
  int padding = flush ? r->xoff : 0;
  // Frames whose right wing is complete can be produced.
  int todo = r->buffered + count - (flush ? 0 : r->xoff);
  const LONG dt = static_cast<LONG>(static_cast<long long>(r->inRate) * kOne / r->outRate);
  if (todo > 0)
    output.reserve(static_cast<size_t>((static_cast<long long>(todo) * kOne + dt - r->time - 1) / dt + 1) * ch);
  const float* in = input;
  for (;;) {
    // Append input (and the flush's zero frames) after the history.
    const int room = r->xsize + r->xoff - r->buffered;
    const int take = std::min(room, pending);
    if (take > 0) {
      std::memcpy(r->frames.data() + static_cast<size_t>(r->xoff + r->buffered) * ch, in,
                  static_cast<size_t>(take) * ch * sizeof(float));
      in += static_cast<size_t>(take) * ch;
      pending -= take;
      r->buffered += take;
    }
    if (pending == 0 && padding > 0) {
      const int zeros = std::min(padding, r->xsize + r->xoff - r->buffered);
      std::fill_n(r->frames.data() + static_cast<size_t>(r->xoff + r->buffered) * ch, static_cast<size_t>(zeros) * ch,
                  0.0f);
      r->buffered += zeros;
      padding -= zeros;
    }
    const int ready = flush ? std::min(r->buffered, todo) : r->buffered - r->xoff;
    const int f = std::min({r->xsize, todo, ready});
    // Too little input for a full right wing stays buffered for the next call, which may leave
    // this one with no output.
    if (f <= 0) break;
    Produce(*r, f, output);
    // Keep the history: every frame from f on moves to the front.
    const int keep = r->xoff + r->buffered - f;
    // The ranges can overlap, hence memmove.
    std::memmove(r->frames.data(), r->frames.data() + static_cast<size_t>(f) * ch,
                 static_cast<size_t>(keep) * ch * sizeof(float));
    r->buffered -= f;
    todo -= f;
    if (todo <= 0 && pending == 0) break;
  }
  return static_cast<int>(output.size() / ch);
}

void ResamplerClose(SCdxResampler* r) { delete r; }

// ---- sample formats ----------------------------------------------------------------

void PcmToFloat(const BYTE* samples, int sourceChannels, int bits, int frames, int targetChannels, float* out) {
  // Samples of 17 to 32 bits take four bytes, with the value in the low bits.
  const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  const double full = std::ldexp(1.0, bits - 1);
  for (int f = 0; f < frames; ++f) {
    const BYTE* frame = samples + static_cast<size_t>(f) * sourceChannels * bytes;
    for (int j = 0; j < targetChannels; ++j) {
      // Each target channel averages a run of source channels: stereo to mono takes 0 and 1, while
      // mono to stereo reads channel 0 twice because the run has at least one member.
      const int from = j * sourceChannels / targetChannels;
      const int to = std::max(from + 1, (j + 1) * sourceChannels / targetChannels);
      double sum = 0;
      for (int s = from; s < to; ++s) {
        const BYTE* p = frame + s * bytes;
        double v;
        // One-byte samples are unsigned around the midpoint: at 8 bits, 0 becomes -1 and 128
        // becomes 0.
        if (bytes == 1) v = (static_cast<int>(p[0]) - full) / full;
        else if (bytes == 2) v = static_cast<int16_t>(win32::GetLe16(p)) / full;
        else v = static_cast<int32_t>(win32::GetLe32(p)) / full;
        sum += v;
      }
      out[static_cast<size_t>(f) * targetChannels + j] = static_cast<float>(sum / (to - from));
    }
  }
}

BOOL FloatToPcm(const float* floats, int sourceChannels, int frames, int targetChannels, int bits, BYTE* out,
                SCdxDitherRandom* random) {
  if (floats == nullptr || out == nullptr || bits < 1 || bits > 32) return FALSE;
  const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  const double full = std::ldexp(1.0, bits - 1);
  const long long low = -static_cast<long long>(full), high = static_cast<long long>(full) - 1;
  for (int f = 0; f < frames; ++f) {
    for (int j = 0; j < targetChannels; ++j) {
      const int from = j * sourceChannels / targetChannels;
      const int to = std::max(from + 1, (j + 1) * sourceChannels / targetChannels);
      double sum = 0;
      for (int s = from; s < to; ++s) sum += floats[static_cast<size_t>(f) * sourceChannels + s];
      const double v = full * sum / (to - from);
      long long sample;
      if (random != nullptr) {
        // Triangular-ish dither of a quarter step: 4v truncated plus 0 or 2,
        // then back down by two bits (floor).
        const long long scaled = static_cast<long long>(4 * v) + (DitherRandomNext(random) & 2);
        // With v = 100.6, scaled is 402 or 404, giving 100 or 101.
        sample = scaled >> 2;
      } else {
        sample = static_cast<long long>(v);
      }
      // Clamping comes after the dither, which can itself pass the limit. At 16 bits an input of
      // 1.0 gives 32768 and is held at 32767.
      sample = std::clamp(sample, low, high);
      BYTE* p = out + (static_cast<size_t>(f) * targetChannels + j) * bytes;
      if (bytes == 1) p[0] = static_cast<BYTE>(sample + static_cast<long long>(full));
      else if (bytes == 2) win32::PutLe16(p, static_cast<uint16_t>(static_cast<int16_t>(sample)));
      else win32::PutLe32(p, static_cast<uint32_t>(static_cast<int32_t>(sample)));
    }
  }
  return TRUE;
}

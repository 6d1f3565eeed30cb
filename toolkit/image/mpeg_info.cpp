// MPEG program streams in 2,324-byte sectors and DVD-Video IFO repair.
#include "image/mpeg_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/startup.h"
#include "win32/byte_order.h"
#include "win32/files.h"
#include "win32/messages.h"

namespace {

// Classifies MPEG program stream sectors, collects stream properties from them, realigns packs to
// sector bounds, and corrects sector numbers in DVD-Video IFO files. CdxAnalyseMpegSector is the
// core of the stream part: CdxGetMPEGType uses it for one sector, while CdxGetMPEGInfo runs it
// through a file and passes leftover bytes and the high-resolution flag from one sector to the
// next. AlignMpegPacks walks the packs of a buffer on its own. FixDVDIfo first measures the files
// of the folder, then compares the stored fields with the sizes found and lets PatchIfoField write
// differences into working copies, not into the originals.
constexpr DWORD S = kMpegSectorSize;

DWORD Be16(const BYTE* p) { return win32::GetBe16(p); }
DWORD Be32(const BYTE* p) { return win32::GetBe32(p); }

// A field of n bits (n <= 32) at bit offset `bit`, most significant bit
// first; bits past `size` bytes read as zero.
DWORD Bits(const BYTE* buffer, DWORD size, DWORD bit, DWORD n) {
  // Example: the bytes 0x12 0x34 with bit 4 and n 8 give 0x23.
  DWORD value = 0;
  for (DWORD i = 0; i < n; ++i) {
    const DWORD b = bit + i;
    const DWORD byte = b >> 3;
    const DWORD v = byte < size ? (buffer[byte] >> (7 - (b & 7))) & 1 : 0;
    value = (value << 1) | v;
  }
  return value;
}

// The bound is tested first, so a position too close to the end answers false without a read.
bool StartCodeAt(const BYTE* s, DWORD p, DWORD size, DWORD code) { return p + 4 <= size && Be32(s + p) == code; }
bool PackStartAt(const BYTE* s, DWORD p) { return StartCodeAt(s, p, S, 0x1BA); }

// Moves an end over zero bytes in steps of 4, up to the sector's end.
DWORD SkipZeros(const BYTE* s, DWORD e) {
  while (e < S && e + 4 <= S && Be32(s + e) == 0) e += 4;
  return std::min(e, S);
}

// Frame rates by code (ISO/IEC 11172-2, 13818-2).
constexpr double kFrameRates[9] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
// Pel aspect ratios by code (ISO/IEC 11172-2).
constexpr double kAspects[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                 0.9375, 0.9815, 1.0255, 1.0695, 1.125,  1.1575, 1.2015};

// Audio bit rates (kbit/s) by [MPEG-1 ? 0 : 1][layer - 1][index].
// clang-format off
constexpr WORD kBitRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// clang-format on
constexpr DWORD kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

bool ValidAudioHeader(const BYTE* s, DWORD q) {
  if (q + 4 > S) return false;
  if (s[q] != 0xFF || (s[q + 1] & 0xE0) != 0xE0) return false;
  // The reserved version, layer, bit rate and frequency values are refused, so that a search
  // through payload bytes does not stop at just any 0xFF. Bit rate index 0 passes and is later
  // reported as rate 0.
  const DWORD version = (s[q + 1] >> 3) & 3, layer = (s[q + 1] >> 1) & 3;
  const DWORD rate = s[q + 2] >> 4, freq = (s[q + 2] >> 2) & 3;
  return version != 1 && layer != 0 && rate != 15 && freq != 3;
}

// Parses the MPEG audio frame header at q.
void ParseAudioHeader(const BYTE* s, DWORD q, SCdxMpegSector& r) {
  const DWORD bit = q * 8 + 11;
  const DWORD version = Bits(s, S, bit, 2);
  if (version == 1) return;
  const DWORD layerBits = Bits(s, S, bit + 2, 2);
  if (layerBits == 0) return;
  // The layer is coded downwards: 3 is layer 1, 2 is layer 2, 1 is layer 3.
  r.layer = 4 - layerBits;
  const DWORD rateIndex = Bits(s, S, bit + 5, 4);
  const DWORD freqIndex = Bits(s, S, bit + 9, 2);
  const DWORD mode = Bits(s, S, bit + 13, 2);
  const DWORD extension = Bits(s, S, bit + 15, 2);
  r.emphasis = Bits(s, S, bit + 19, 2);
  const DWORD table = version == 3 ? 0 : 1;
  // Example: the header bytes FF FD B0 have version 3 (MPEG-1), layer 2, rate index 11 and
  // frequency index 0, which gives 224 kbit/s at 44,100 Hz.
  r.audioBitRate = rateIndex < 15 ? kBitRates[table][r.layer - 1][rateIndex] : 0;
  const DWORD rateRow = version == 3 ? 0 : version == 2 ? 1 : 2;
  r.samplingRate = freqIndex < 3 ? kRates[rateRow][freqIndex] : 0;
  r.channels = mode == 3 ? 1 : 2;
  switch (mode) {
    case 0: r.audioMode = 0; break;
    case 2: r.audioMode = 1; break;
    case 3: r.audioMode = 2; break;
    // Only mode 1, joint stereo, gets here; its extension chooses between 3 and 4.
    default: r.audioMode = extension == 1 ? 3 : extension == 2 ? 4 : 3; break;
  }
}

// Where the payload of the PES packet whose start code is at p begins.
DWORD PayloadStart(const BYTE* s, DWORD p) {
  // Six bytes of start code and length come first, then possible 0xFF stuffing. The result can lie
  // beyond the sector when a header is cut off, so a caller has to check it before reading.
  DWORD x = p + 6;
  while (x < S && s[x] == 0xFF) ++x;
  if (x >= S) return S;
  // The third byte of an MPEG-2 header holds the length of the optional fields after it: with 5
  // there, the payload begins 3 + 5 = 8 bytes after x.
  if ((s[x] & 0xC0) == 0x80) return x + 3 < S ? x + 3 + s[x + 2] : S;  // MPEG-2 header
  if ((s[x] & 0xC0) == 0x40) x += 2;                                   // STD buffer
  if (x >= S) return S;
  // One time stamp takes 5 bytes, a pair of them (next line) 10.
  if ((s[x] & 0xF0) == 0x20) return x + 5;
  if ((s[x] & 0xF0) == 0x30) return x + 10;
  return x + 1;  // 0x0F: no time stamps
}

// The audio frame header: 9 bytes after the stream id (an MPEG-1 packet
// with buffer size and time stamp), else 13 bytes after it; a packet laid
// out otherwise is searched from its payload on.
void FindAudioHeader(const BYTE* s, DWORD p, DWORD end, SCdxMpegSector& r) {
  const DWORD id = p + 3;
  // The first candidate is p + 13: 6 bytes of start code and length, 2 of buffer size, 5 of one
  // time stamp. The second, p + 17, fits an MPEG-2 header with 8 bytes of optional fields. Trying
  // these first spares the search in the usual layouts.
  for (DWORD q : {id + 10, id + 14}) {
    if (ValidAudioHeader(s, q)) {
      ParseAudioHeader(s, q, r);
      return;
    }
  }
  for (DWORD q = PayloadStart(s, p); q + 4 <= std::min(end, S); ++q) {
    if (ValidAudioHeader(s, q)) {
      ParseAudioHeader(s, q, r);
      return;
    }
  }
}

// The video elementary stream inside the packet at p (its length bounds the
// walk).
void ParseVideo(const BYTE* s, DWORD p, SCdxMpegSector& r) {
  const DWORD end = std::min<DWORD>(p + 6 + Be16(s + p + 4), S);
  DWORD i = p + 6;
  // Walks from start code to start code. Each case has to leave i behind the fields it has read,
  // and a byte that begins no start code moves it by one. Fields cut off by the packet's end read
  // as zero through Bits.
  while (i + 4 <= end) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) {
      ++i;
      continue;
    }
    const BYTE code = s[i + 3];
    const DWORD b = (i + 4) * 8;
    switch (code) {
      case 0xB3: {
        r.hSize = Bits(s, end, b, 12);
        r.vSize = Bits(s, end, b + 12, 12);
        const DWORD aspect = Bits(s, end, b + 24, 4);
        const DWORD rate = Bits(s, end, b + 28, 4);
        r.aspect = aspect < 15 ? kAspects[aspect] : 0;
        r.frameRate = rate < 9 ? kFrameRates[rate] : 0;
        // The bit rate is stored in units of 400 bit/s (2,875 means 1,150,000) and the buffer size
        // in units of 16,384 bits. Bit b + 50 between them is a marker and is passed over.
        r.videoBitRate = Bits(s, end, b + 32, 18) * 400;
        r.vbvSize = Bits(s, end, b + 51, 10) * 16384;
        r.constrained = Bits(s, end, b + 61, 1);
        DWORD next = b + 62;
        // Each of the two flags announces a quantiser matrix of 64 bytes, which is 512 bits. The
        // second flag comes after the first matrix, so its position is known only once the first
        // flag has been read. Without matrices the header ends at b + 64, 12 bytes from its start
        // code.
        if (Bits(s, end, next, 1)) next += 512;
        next += 1;
        if (Bits(s, end, next, 1)) next += 512;
        next += 1;
        i = (next + 7) / 8;
        break;
      }
      case 0x00: {
        const DWORD reference = Bits(s, end, b, 10);
        // Picture type 1 is an I-picture. If a packet holds several, the temporal reference of the
        // last one stays in r.
        if (Bits(s, end, b + 10, 3) == 1) {
          r.iPictureSeen = TRUE;
          r.iTemporalRef = reference;
        }
        i = (b + 13 + 7) / 8;
        break;
      }
      case 0xB8:
        // Bit b is the drop-frame flag and bit b + 12 a marker; neither belongs to the time, hence
        // the gaps in the offsets.
        r.gopHours = Bits(s, end, b + 1, 5);
        r.gopMinutes = Bits(s, end, b + 6, 6);
        r.gopSeconds = Bits(s, end, b + 13, 6);
        r.gopPictures = Bits(s, end, b + 19, 6);
        r.gopSeen = TRUE;
        i = (b + 25 + 7) / 8;
        break;
      case 0xB5: {
        const DWORD id = Bits(s, end, b, 4);
        // Extensions 1 and 8 move on to i + 9 and extension 2 to i + 11; with another id only the
        // start code is passed and the byte search goes on from there.
        i = id == 1 || id == 8 ? (i * 8 + 72 + 7) / 8 : id == 2 ? (i * 8 + 88 + 7) / 8 : i + 4;
        break;
      }
      case 0xB7:
        r.sequenceEnd = TRUE;
        i += 4;
        break;
      default: i += 4; break;
    }
  }
}

// The end of a packet that starts at p: its length + 2 bytes after the
// length field, over a padding packet that follows; an end at 2,320 without
// a pack start behind it takes the last four bytes too.
DWORD PacketEnd(const BYTE* s, DWORD p, bool audio) {
  // The result may lie beyond the sector, so callers compare it with S before they use it.
  DWORD e = p + 6 + Be16(s + p + 4);
  if (e < S && StartCodeAt(s, e, S, 0x1BE)) e = e + 6 + Be16(s + e + 4);
  // Example: a packet at 12 with length 2,302 ends at 12 + 6 + 2,302 = 2,320; unless a pack start
  // stands there, the end becomes 2,324 and nothing is left over.
  if (e == S - 4 && !PackStartAt(s, e)) e = S;
  // Behind audio, an end code and zero filling are counted to the same sector, so that they are
  // not taken for the start of the next pack.
  if (audio) {
    if (e < S && StartCodeAt(s, e, S, 0x1B9)) e += 4;
    if (e < S) e = SkipZeros(s, e);
  }
  return e;
}

bool ZeroSector(const BYTE* s) {
  for (DWORD i = 0; i < S; ++i)
    if (s[i] != 0) return false;
  return true;
}

}  // namespace

ECdxMpegNorm CdxMpegNormOf(DWORD width, DWORD height, double frameRate) {
  struct Row {
    DWORD w, h;
    double rate;
    ECdxMpegNorm norm;
  };
  static constexpr Row kTable[] = {
      {352, 240, 23.976, 4}, {352, 288, 25, 2}, {352, 240, 29.97, 3}, {480, 576, 25, 5}, {480, 480, 29.97, 6}};
  // A row counts only when width, height and rate all match; anything else is decided by the rate
  // below.
  for (const Row& row : kTable)
    if (row.w == width && row.h == height && std::fabs(row.rate - frameRate) < 0.001) return row.norm;
  if (frameRate >= 25) return width < 480 || height < 480 ? 3 : 6;
  return width < 480 || height < 576 ? 2 : 5;
}

// The first packet that tells the content decides the type: 1 video, 2 and 4 audio, 8 private
// data, 16 padding or an empty sector, 32 an end code, 64 and 128 the streams 0xE1 and 0xE2, 0 not
// recognised. r.highRes is input as well as output. *packetEnd stays 0 unless a padding, audio or
// video packet was found, and *streamKind is written only for a system header.
DWORD CdxAnalyseMpegSector(const BYTE* s, BOOL detail, SCdxMpegSector& r, DWORD* packetEnd, DWORD* streamKind) {
  if (packetEnd != nullptr) *packetEnd = 0;
  const DWORD first = Be32(s);
  if (first == 0x1B9) return r.type = 32;
  if (first != 0x1BA) return r.type = ZeroSector(s) ? 16 : 0;
  // The top two bits are 0 in an MPEG-1 pack header of 12 bytes and 1 in an MPEG-2 one of at least
  // 14; stuffing behind the latter is passed by the search below.
  const DWORD version = s[4] >> 6;
  if (version > 1) {
    r.version = 0;
    return r.type = 0;
  }
  r.version = version + 1;
  DWORD p = version == 0 ? 12 : 14;
  r.type = 0;
  while (p + 4 <= S) {
    if (s[p] != 0 || s[p + 1] != 0 || s[p + 2] != 1) {
      ++p;
      continue;
    }
    const BYTE id = s[p + 3];
    switch (id) {
      case 0x00: p += 4; continue;
      case 0xBB:
        // Offset 12 of a system header is the first stream id it lists: 4 bytes of start code, 2
        // of length and 6 of bounds and flags precede it. The kinds use the same numbers as the
        // sector types.
        if (streamKind != nullptr && p + 12 < S) {
          const BYTE stream = s[p + 12];
          *streamKind = stream == 0xC0 || stream == 0xC1 ? 2
                        : stream == 0xE0                 ? 1
                        : stream == 0xE1                 ? 64
                        : stream == 0xE2                 ? 128
                                                         : 0;
        }
        // A system header does not settle the type; the walk goes on with the packet behind it.
        p += 6 + (p + 6 <= S ? Be16(s + p + 4) : 0);
        continue;
      case 0xBD: return r.type = 8;
      case 0xBE: {
        r.type = 16;
        DWORD e = p + 6 + Be16(s + p + 4);
        if (e == S - 4 && !PackStartAt(s, e)) e = S;
        if (e < S) e = SkipZeros(s, e);
        if (packetEnd != nullptr) *packetEnd = e;
        return r.type;
      }
      case 0xC0:
      case 0xC1: {
        r.type = id == 0xC0 ? 2 : 4;
        if (id == 0xC1) r.audioStreams = 2;
        const DWORD e = PacketEnd(s, p, true);
        if (detail) FindAudioHeader(s, p, p + 6 + Be16(s + p + 4), r);
        if (packetEnd != nullptr) *packetEnd = e;
        return r.type;
      }
      case 0xE0:
      case 0xE1:
      case 0xE2: {
        // Stream 0xE1 alone does not tell normal from high resolution stills, so the flag
        // remembered from earlier sectors decides between 64 and 128.
        if (id == 0xE0) r.type = 1;
        else if (id == 0xE1) r.type = r.highRes ? 128 : 64;
        else {
          r.type = 128;
          r.highRes = TRUE;
        }
        if (detail) {
          ParseVideo(s, p, r);
          // A width of 704 in the sequence header marks high resolution. This is seen only with
          // `detail`, as hSize comes from ParseVideo.
          if (id == 0xE1 && r.hSize == 704) {
            r.highRes = TRUE;
            r.type = 128;
          }
        }
        if (packetEnd != nullptr) *packetEnd = PacketEnd(s, p, false);
        return r.type;
      }
      default: ++p; continue;
    }
  }
  return r.type = 0;
}

DWORD CdxGetMPEGType(const BYTE* sector, DWORD* streamKind, BOOL* sequenceEnd) {
  SCdxMpegSector r;
  if (streamKind != nullptr) *streamKind = 0;
  // The end flag is set by ParseVideo alone, so detailed parsing is switched on exactly when the
  // caller asks for it.
  const DWORD type = CdxAnalyseMpegSector(sector, sequenceEnd != nullptr, r, nullptr, streamKind);
  if (sequenceEnd != nullptr) *sequenceEnd = r.sequenceEnd;
  return type;
}

BOOL AlignMpegPacks(BYTE* buffer, BYTE* carry, DWORD* carryCount, DWORD count) {
  BOOL ok = TRUE;
  for (DWORD off = 0; off + S <= count; off += S) {
    BYTE* s = buffer + off;
    // A sector without a valid pack header makes the answer FALSE, yet the sectors after it are
    // still aligned.
    if (Be32(s) != 0x1BA || (s[4] >> 6) > 1) {
      ok = FALSE;
      continue;
    }
    DWORD p = (s[4] >> 6) == 0 ? 12 : 14;
    // A system header may stand between the pack header and the first packet; the end is measured
    // from that packet.
    if (StartCodeAt(s, p, S, 0x1BB)) p += 6 + Be16(s + p + 4);
    if (p + 6 > S || s[p] != 0 || s[p + 1] != 0 || s[p + 2] != 1) continue;  // accepted as it is
    const BYTE id = s[p + 3];
    DWORD e = p + 6 + Be16(s + p + 4);
    if (e >= S) continue;
    if (id == 0xBE || id == 0xC0 || id == 0xC1) {
      if (StartCodeAt(s, e, S, 0x1BE)) e = e + 6 + Be16(s + e + 4);
      if (e == S - 4 && !PackStartAt(s, e)) e = S;
      if (e < S && StartCodeAt(s, e, S, 0x1B9)) e += 4;
      if (e < S) e = SkipZeros(s, e);
      if (e >= S) continue;
      if (carry != nullptr && carryCount != nullptr) {
        // The next pack starts inside this sector: push everything from e
        // on to the next sector boundary; what falls off the buffer's end
        // goes in front of the carried bytes (which end at offset 8,000).
        const DWORD shift = S - e;
        // The carry area must hold 8,000 bytes and fills from its end downwards. When it would
        // overflow, the function stops at once, and shifts already made in the buffer remain.
        if (*carryCount + shift > 8000) return FALSE;
        BYTE* carryEnd = carry + 8000 - *carryCount;
        // The tail has to be saved before the memmove overwrites it. Example: e = 2,300 gives
        // shift 24; the buffer's last 24 bytes go to the carry area, the rest moves up by 24, and
        // the next pack then starts at off + 2,324.
        std::memcpy(carryEnd - shift, buffer + count - shift, shift);
        const DWORD from = off + e;
        std::memmove(buffer + from + shift, buffer + from, count - from - shift);
        std::memset(buffer + from, 0, shift);
        *carryCount += shift;
      }
    } else if (id >= 0xE0 && id <= 0xE2) {
      if (StartCodeAt(s, e, S, 0x1BE)) e = e + 6 + Be16(s + e + 4);
      // Video packs are only checked, not moved: an end inside the sector makes the answer FALSE,
      // except 4 bytes before its end with no pack start there.
      if (e < S && e != S - 4) ok = FALSE;
      else if (e == S - 4 && PackStartAt(s, e)) ok = FALSE;
    }
  }
  return ok;
}

BOOL CdxGetMPEGInfo(CFile64& file, CCdxAVInfo& info, BOOL scan, CCdxLog* log, HWND window) {
  // The file position is put back on the early returns as well as at the end, so the caller can go
  // on reading where it was.
  const ULONGLONG saved = file.GetPosition64();
  BOOL result = FALSE;
  auto progress = [&](DWORD percent) {
    if (window != nullptr) SendMessageA(window, WM_APP + 0x47, 1, percent);
    else if (log != nullptr) log->Signal(CdxSignalScan, percent);
  };
  try {
    file.SeekToBegin64();
    const ULONGLONG total = file.GetLength64() / S;
    info.Clear();
    if (scan) {
      info.SetChannel(0);
      info.SetFrequency(0);
    }
    progress(0);
    std::vector<BYTE> buffer(S);
    DWORD carried = 0, leading = 0, trailing = 0, dataSectors = 0;
    ULONGLONG k = 0;
    bool begun = false, haveAudio = false, haveVideo = false, haveHigh = false;
    BOOL highRes = FALSE;
    // Scan state: GOP base and last time, the previous I-picture.
    bool haveBase = false, havePrevious = false;
    double base = 0, lastGop = 0, previousTime = 0;
    DWORD previousSector = 0;
    CDWordArray points;
    double streamRate = 0;
    for (;;) {
      // Bytes left over from the last sector stand at the front already, so only the missing part
      // is read. The loop ends when the file gives nothing and nothing is left over.
      const UINT got = file.Read64(buffer.data() + carried, S - carried);
      if (got == 0 && carried == 0) break;
      if (carried + got < S) std::memset(buffer.data() + carried + got, 0, S - carried - got);
      carried = 0;
      progress(total == 0 ? 100 : static_cast<DWORD>(std::min<ULONGLONG>(100, 100 * k / total)));
      ++k;
      const BYTE* s = buffer.data();
      if (Be32(s) == 0x1BA) {
        begun = true;
        // Each pack resets the count, so in the end `trailing` holds just the run of empty sectors
        // at the end of the file.
        trailing = 0;
      } else if (Be32(s) == 0 && Be32(s + 16) == 0) {
        if (!begun) {
          // Empty sectors before the first pack are counted apart and do not enter dataSectors.
          ++leading;
          continue;
        }
        ++trailing;
      } else {
        file.Seek64(static_cast<LONGLONG>(saved), CFile::begin);
        return FALSE;
      }
      ++dataSectors;
      SCdxMpegSector r;
      r.highRes = highRes;
      DWORD end = 0;
      const DWORD type = CdxAnalyseMpegSector(s, TRUE, r, &end, nullptr);
      highRes = r.highRes;
      // A packet that ends early means the next pack begins in this sector: with end = 2,300, 24
      // bytes move to the front and the next read asks for 2,300. From here on s no longer shows
      // the analysed sector, so only r may be used.
      if (end > 0 && end < S) {
        carried = S - end;
        std::memmove(buffer.data(), buffer.data() + end, carried);
      }
      // Only the first audio sector supplies the audio properties. The type set here is replaced
      // as soon as a video sector follows.
      if ((type == 2 || type == 4) && !haveAudio) {
        haveAudio = true;
        info.SetAudioBitRate(r.audioBitRate);
        info.SetFrequency(r.samplingRate);
        info.SetChannel(r.channels);
        info.SetAudioMode(r.audioMode);
        info.SetAudioStreams(r.audioStreams);
        info.SetEmphasis(r.emphasis);
        info.SetLayer(r.layer);
        // An audio-only stream is told apart by its type (2).
        info.SetType(type);
      }
      const bool videoLike = type == 1 || type == 64 || type == 128;
      if (videoLike) {
        // Counted from the first pack, with 0 for that sector; leading empty sectors are not
        // included.
        if (r.sequenceEnd) info.SetStillEndCode(dataSectors - 1);
        info.SetType(type);
        if (type == 128 && !haveHigh) {
          haveHigh = true;
          info.SetHHighSize(r.hSize);
          info.SetVHighSize(r.vSize);
        }
        if (!haveVideo) {
          haveVideo = true;
          info.SetNorm(CdxMpegNormOf(r.hSize, r.vSize, r.frameRate));
          info.SetHSize(r.hSize);
          info.SetVSize(r.vSize);
          info.SetAspectRatio(r.aspect);
          info.SetVideoBitRate(r.videoBitRate);
          info.SetConstrainedFlag(r.constrained);
          info.SetFrameRate(r.frameRate);
          info.SetVBVSize(r.vbvSize);
          info.SetVers(r.version);
          streamRate = r.frameRate;
          // Without a scan the first video sector is enough. The rest has not been read, so the
          // size comes from the file length less the leading sectors.
          if (!scan) {
            progress(100);
            info.SetRelStart(leading);
            info.SetRelSize(static_cast<DWORD>(total - std::min<ULONGLONG>(total, leading)));
            file.Seek64(static_cast<LONGLONG>(saved), CFile::begin);
            return TRUE;
          }
        }
      }
      if (scan && type == 1) {
        // Few sectors carry a sequence header, so the rate of the first one stands in where this
        // sector has none.
        const double rate = r.frameRate > 0 ? r.frameRate : streamRate;
        if (r.gopSeen && (r.gopHours | r.gopMinutes | r.gopSeconds | r.gopPictures) != 0 && rate > 0) {
          // Example: 0:01:02 and 12 pictures at 25 per second give 62.48 seconds. A time code of
          // zero is passed over and leaves the last time in force.
          lastGop = r.gopPictures / rate + r.gopSeconds + 60.0 * r.gopMinutes + 3600.0 * r.gopHours;
          if (!haveBase) {
            haveBase = true;
            // A stream whose first time code is at most one second is taken to start at 0; a later
            // one becomes the zero point.
            base = lastGop <= 1.0 ? 0 : lastGop;
          }
        }
        if (r.iPictureSeen && rate > 0) {
          // The temporal reference counts pictures within the group, so it is added to the group's
          // time.
          const double t = r.iTemporalRef / rate + lastGop;
          const DWORD sector = leading + dataSectors - 1;
          if (!havePrevious) {
            havePrevious = true;
            points.Add(sector);
            previousTime = 0;
            previousSector = sector;
          } else if (t > previousTime) {
            const double now = t - base, before = previousTime - base;
            for (;;) {
              // Scan points stand for marks half a second apart, the index being the mark. A mark
              // goes to the previous I-picture while that is nearer than the current one. With
              // I-pictures at 0.48 and 0.96, mark 0.5 takes the first, and mark 1.0 waits for a
              // later picture. The loop ends because the marks grow past the middle between the
              // two.
              const double mark = points.GetSize() * 0.5;
              if (!(std::fabs(mark - before) < std::fabs(mark - now))) break;
              points.Add(previousSector);
            }
            previousTime = t;
            previousSector = sector;
          }
        }
      }
    }
    progress(100);
    info.SetRelStart(leading);
    info.SetRelSize(dataSectors - trailing);
    if (scan) {
      const double p = previousTime - base;
      if (havePrevious)
        while (points.GetSize() * 0.5 < p) points.Add(previousSector);
      const double played = std::max(0.0, p);
      info.SetScanPoint(points);
      info.SetPlayTime(static_cast<DWORD>(played));
      // 75 frames make a second. The product is taken before the fraction is cut, so 62.5 seconds
      // give 62 as play time but 4,687 frames.
      info.SetPlayFrames(static_cast<DWORD>(played * 75));
    }
    result = TRUE;
  } catch (CException* e) {
    e->Delete();
    result = FALSE;
  }
  // Seeking back can itself throw. That is caught separately so it neither leaves the function nor
  // changes the result.
  try {
    file.Seek64(static_cast<LONGLONG>(saved), CFile::begin);
  } catch (CException* e) {
    e->Delete();
  }
  return result;
}

// ---- DVD-Video IFO repair ------------------------------------------------------

BOOL IfoGet4BytesValue(CFile64& file, ULONGLONG offset, DWORD& value) {
  BYTE bytes[4];
  try {
    // An offset too near the end gives FALSE and leaves `value` as it was, so a short IFO is
    // simply not checked there.
    if (offset + 4 > file.GetLength64()) return FALSE;
    file.Seek64(static_cast<LONGLONG>(offset), CFile::begin);
    if (file.Read64(bytes, 4) != 4) return FALSE;
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  value = Be32(bytes);
  return TRUE;
}

namespace {

// Size of a file in bytes, or -1 when it does not exist.
LONGLONG FileSize(const CString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesEx(path, GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}
// A missing file (-1) counts as 0 sectors, which lets the sums below include it without a test; a
// partial sector is dropped.
DWORD Sectors(LONGLONG bytes) { return bytes < 0 ? 0 : static_cast<DWORD>(bytes / 2048); }

// Writes `value` at `offset` of the working copy of `ifo`, making the copy
// (and its two pairs) on first use.
BOOL PatchIfoField(const CString& ifo, DWORD offset, DWORD value, CStringArray& pairs, const CString& work) {
  INT_PTR at = -1;
  // Entries come in twos, source path and then working copy, so the search looks at even indexes
  // only. A second field of the same IFO thus goes into the copy that has the first.
  for (INT_PTR i = 0; i + 1 < pairs.GetSize(); i += 2)
    if (pairs[i] == ifo) {
      at = i;
      break;
    }
  bool made = false;
  if (at < 0) {
    char name[MAX_PATH + 16] = {};
    if (GetTempFileName(work, "IFO", 0, name) == 0) return FALSE;
    // GetTempFileName has already created the file, so the copy must be allowed to overwrite it,
    // and a failed copy must delete it.
    if (!CopyFile(ifo, name, FALSE)) {
      DeleteFile(name);
      return FALSE;
    }
    at = pairs.GetSize();
    pairs.Add(ifo);
    pairs.Add(CString(name));
    // The backup is meant to equal the IFO, so its path is paired with the same working copy.
    pairs.Add(ifo.Left(ifo.GetLength() - 3) + "BUP");
    pairs.Add(CString(name));
    made = true;
  }
  const CString copy = pairs[at + 1];
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(copy, TRUE, FALSE, &system) != 0) {
    if (made) pairs.RemoveAt(at, 4);
    else pairs.RemoveAt(at, 2);
    return FALSE;
  }
  BYTE bytes[4];
  win32::PutBe32(bytes, value);
  BOOL ok = TRUE;
  try {
    file.Seek64(offset, CFile::begin);
    file.Write64(bytes, 4);
  } catch (CException* e) {
    e->Delete();
    ok = FALSE;
  }
  file.Deinit64();
  return ok;
}

}  // namespace

DWORD FixDVDIfo(LPCSTR folder, CStringArray& pairs, LPCSTR workFolder) {
  pairs.RemoveAll();
  CString work;
  // A work folder that is null, empty, missing or no folder is replaced by the system's temporary
  // folder.
  const DWORD attributes = workFolder != nullptr && *workFolder ? GetFileAttributes(workFolder)
                                                                : INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    work = workFolder;
  } else {
    char temp[MAX_PATH + 1] = {};
    GetTempPath(MAX_PATH, temp);
    work = temp;
  }
  auto withSlash = [](CString path) {
    if (path.IsEmpty() || (path.Right(1) != "\\" && path.Right(1) != "/")) path += "\\";
    return path;
  };
  work = withSlash(work);
  const CString base = withSlash(CString(folder != nullptr ? folder : ""));

  DWORD setSize[100] = {}, ifoSize[100] = {}, menuStart[100] = {}, menuSize[100] = {};
  DWORD titleSets = 0;
  for (int n = 1; n <= 99; ++n) {
    CString name;
    name.Format("%sVTS_%02d_0.IFO", (LPCSTR)base, n);
    const LONGLONG ifo = FileSize(name);
    // Title sets count from 1 without a gap: none behind a missing one is
    // checked or counted into a start, so none is looked for.
    if (ifo < 0) break;
    titleSets = n;
    // The IFO counts twice because its BUP copy of the same size belongs to the set.
    setSize[n] = Sectors(2 * ifo);
    ifoSize[n] = Sectors(ifo);
    for (int k = 0; k <= 9; ++k) {
      name.Format("%sVTS_%02d_%d.VOB", (LPCSTR)base, n, k);
      setSize[n] += Sectors(FileSize(name));
    }
    name.Format("%sVTS_%02d_0.VOB", (LPCSTR)base, n);
    const LONGLONG menu = FileSize(name);
    if (menu >= 0) {
      // The menu follows directly behind the IFO, so its start equals the IFO's size; without a
      // menu VOB the start stays 0.
      menuStart[n] = ifoSize[n];
      menuSize[n] = Sectors(menu);
    }
  }
  CString vmgVob, vmgIfo;
  vmgVob.Format("%sVIDEO_TS.VOB", (LPCSTR)base);
  vmgIfo.Format("%sVIDEO_TS.IFO", (LPCSTR)base);
  const LONGLONG vobBytes = FileSize(vmgVob), ifoBytes = FileSize(vmgIfo);
  const DWORD vmgSize = Sectors(vobBytes) + Sectors(ifoBytes < 0 ? -1 : 2 * ifoBytes);
  const DWORD vmgIfoSize = Sectors(ifoBytes);
  const DWORD vmgMenuStart = Sectors(vobBytes) >= 1 ? vmgIfoSize : 0;

  BOOL patched = FALSE;
  auto check = [&](CFile64& file, const CString& path, DWORD offset, DWORD wanted) {
    DWORD value = 0;
    // `file` is the original, so the comparison sees the stored value even after the copy has been
    // patched. Unreadable and correct fields create no copy.
    if (!IfoGet4BytesValue(file, offset, value) || value == wanted) return;
    if (PatchIfoField(path, offset, wanted, pairs, work)) patched = TRUE;
  };

  {
    CFile64 file;
    DWORD system = 0;
    if (ifoBytes >= 0 && file.Init64(vmgIfo, FALSE, FALSE, &system) == 0) {
      // Offsets 12 and 28 hold the number of the last sector, counted from 0, hence size - 1.
      check(file, vmgIfo, 12, vmgSize - 1);
      check(file, vmgIfo, 28, vmgIfoSize - 1);
      check(file, vmgIfo, 192, vmgMenuStart);
      DWORD tableSector = 0;
      BYTE head[2];
      if (IfoGet4BytesValue(file, 196, tableSector)) {
        const ULONGLONG table = static_cast<ULONGLONG>(tableSector) * 2048;
        try {
          // The title table is read only where it lies inside the IFO, and
          // only entries naming a title set that exists are checked.
          if (table + 8 <= static_cast<ULONGLONG>(ifoBytes)) {
            file.Seek64(static_cast<LONGLONG>(table), CFile::begin);
            if (file.Read64(head, 2) == 2) {
              // A DVD-Video disc holds at most 99 titles.
              const DWORD titles = std::min<DWORD>(Be16(head), 99);
              for (DWORD i = 0; i < titles; ++i) {
                // Entries of 12 bytes follow an 8-byte table header. For a table at 2,048, entry 2
                // is at 2,080, its title set number at 2,086 and its start sector at 2,088.
                const ULONGLONG entry = table + 8 + 12ull * i;
                if (entry + 12 > static_cast<ULONGLONG>(ifoBytes)) break;
                BYTE set = 0;
                file.Seek64(static_cast<LONGLONG>(entry + 6), CFile::begin);
                if (file.Read64(&set, 1) != 1) break;
                if (set < 1 || set > 99 || set > titleSets) continue;
                // A title set starts behind the disc's own menu files and the sets before it: with
                // vmgSize 100 and a first set of 5,140 sectors, set 2 starts at 5,240.
                DWORD start = vmgSize;
                for (DWORD m = 1; m < set; ++m) start += setSize[m];
                check(file, vmgIfo, static_cast<DWORD>(entry + 8), start);
              }
            }
          }
        } catch (CException* e) {
          // A read error ends the title table check only; fields patched before it stay in the
          // pairs.
          e->Delete();
        }
      }
      file.Deinit64();
    }
  }

  for (DWORD n = 1; n <= titleSets; ++n) {
    CString name;
    name.Format("%sVTS_%02d_0.IFO", (LPCSTR)base, n);
    CFile64 file;
    DWORD system = 0;
    if (file.Init64(name, FALSE, FALSE, &system) != 0) continue;
    // Example: an IFO of 20 sectors, a menu of 100 and titles of 5,000 make a set of 40 + 100 +
    // 5,000 = 5,140. The four fields then have to be 5,139, 19, 20 and 120.
    check(file, name, 12, setSize[n] - 1);
    check(file, name, 28, ifoSize[n] - 1);
    check(file, name, 192, menuStart[n]);
    check(file, name, 196, ifoSize[n] + menuSize[n]);
    file.Deinit64();
  }
  // 1 means that at least one copy was patched. The originals are unchanged at this point; `pairs`
  // tells which copy belongs to which file.
  return patched ? 1 : 0;
}

// The track codec: one track file read as blocks of a disc track (decoding)
// or one track of a job stored as a file (encoding). WAV (with conversion
// to 44,100 Hz 16-bit stereo), MP3, Windows Media audio, MPEG program
// streams in 2,324-byte sectors (as Mode 2 Form 2 sectors) and data-track
// images; audio tracks may carry CD+G packs in a companion ".cdg" file.
#pragma once

#include <memory>
#include <vector>

#include "core/file64.h"
#include "core/log.h"
#include "core/raw_coder.h"
#include "image/track_probe.h"

struct Mp3Handle;
struct SCdxWmaState;
struct AcmDriver;
struct ACMFORMATTAGDETAILS;
struct WAVEFORMATEX;

// Choice of a compressed audio format among the formats the compression
// manager's drivers offer: the format closest to a wanted bit rate, sample
// rate, channel count and sample size.
class QEL_EXPORT CCodecInfo {
 public:
  CCodecInfo() = default;
  virtual ~CCodecInfo();
  CCodecInfo(const CCodecInfo&) = delete;
  CCodecInfo& operator=(const CCodecInfo&) = delete;

  // Answers the status (negative on failure); the chosen format stays in
  // the object (null when none).
  LONG Find(DWORD tag, DWORD bitRate, DWORD rate, DWORD channels, DWORD bits);
  const WAVEFORMATEX* Format() const { return reinterpret_cast<const WAVEFORMATEX*>(m_format); }
  DWORD Drivers() const { return m_drivers; }

  // Steps of the enumeration (the compression manager's callbacks).
  bool VisitDriver(AcmDriver* driver);
  bool EnumerateTag(AcmDriver* driver, ACMFORMATTAGDETAILS* details);
  bool Score(const WAVEFORMATEX* format);

 private:
  BYTE* m_format = nullptr;
  DWORD m_drivers = 0;
  LONG m_status = 0;
  AcmDriver* m_driver = nullptr;
  DWORD m_tag = 0;
  DWORD m_bitRate = 0, m_rate = 0, m_channels = 0, m_bits = 0;
  DWORD m_best = 0xFFFFFFFFu;
  DWORD m_tagFound = 0;
};

// ISAAC, the published pseudo-random generator of that name, seeded from
// the run-time library's rand().
struct SCdxDitherRandom {
  BOOL used = FALSE;
  DWORD results[256] = {};
  DWORD memory[256] = {};
  DWORD a = 0, b = 0, c = 0;
  DWORD count = 0;
};
SCdxDitherRandom* DitherRandomCreate();
DWORD DitherRandomNext(SCdxDitherRandom* random);
void DitherRandomFree(SCdxDitherRandom* random);

// Band-limited interpolation with a Kaiser-windowed sinc.
struct SCdxResampler;
SCdxResampler* ResamplerOpen(int inRate, int outRate, int channels, int method, BOOL longFilter, BOOL interpolate);
// Takes `count` frames of `input` (interleaved floats); a count below 1
// flushes. Answers the frames made, left in `output`.
int ResamplerProcess(SCdxResampler* resampler, const float* input, int count, std::vector<float>& output);
void ResamplerClose(SCdxResampler* resampler);

// Samples to floats in -1..1 (channels averaged onto the target's).
void PcmToFloat(const BYTE* samples, int sourceChannels, int bits, int frames, int targetChannels, float* out);
// Floats to samples, with dither when a generator is given.
BOOL FloatToPcm(const float* floats, int sourceChannels, int frames, int targetChannels, int bits, BYTE* out,
                SCdxDitherRandom* random);

// The 44-byte header of a 44,100 Hz 16-bit stereo PCM file.
DWORD WriteWaveHeader(CFile64& file, DWORD dataSize);
// Appends an ID3v1 tag when the description carries a text for it.
void WriteID3v1Tag(CFile64& file, const CTrackInfo& info);

class QEL_EXPORT CCdxTrackCodec {
 public:
  CCdxTrackCodec(DWORD& result, CFile64& file, CCdxLog* log, BOOL encode, const CTrackInfo& info);
  virtual ~CCdxTrackCodec();
  CCdxTrackCodec(const CCdxTrackCodec&) = delete;
  CCdxTrackCodec& operator=(const CCdxTrackCodec&) = delete;

  // The next `count` bytes of the track (whole blocks of its block size).
  BOOL Read(BYTE* buffer, DWORD count);
  // Stores whole blocks; with the CD+G companion open the sub-code is split
  // off in the buffer itself. Answers 0 when the data could not be stored.
  BOOL Write(BYTE* buffer, DWORD count);
  // The next Read delivers `block` of the track data.
  BOOL Seek(DWORD block);

  const CTrackInfo& Info() const { return m_info; }

 private:
  void Event(DWORD message, LPCSTR text = nullptr);
  BOOL ReadPlain(BYTE* buffer, DWORD count);
  BOOL ReadWavConverted(BYTE* buffer, DWORD count);
  BOOL ReadMp3(BYTE* buffer, DWORD count);
  BOOL ReadMpeg(BYTE* buffer, DWORD count);
  BOOL WriteMp3(const BYTE* buffer, DWORD count);
  BOOL WriteMpeg(const BYTE* buffer, DWORD count);
  void MergeSubcode(BYTE* buffer, DWORD blocks);
  DWORD SplitSubcode(BYTE* buffer, DWORD count);
  void FlushSubcode();
  BOOL ConstructMp3Decoder();
  BOOL ConstructMp3Encoder();

  // Windows Media side (kind 2).
  BOOL WmaConstruct();
  BOOL WmaRead(BYTE* buffer, DWORD count);
  BOOL WmaWrite(const BYTE* buffer, DWORD count);
  void WmaSeek(DWORD block);
  void WmaClose();

  CTrackInfo m_info;
  CCdxRawCoder m_coder;
  CFile64 m_file;
  CFile64 m_cdg;
  DWORD m_cdgOpen = 0;
  CString m_source;
  CCdxLog* m_log;
  DWORD m_mpegCarry = 0;
  std::vector<BYTE> m_carry;
  DWORD m_decoding;
  ULONGLONG m_dataStart = 0, m_position = 0, m_dataEnd = ~0ull;
  DWORD m_blockSize = 0;
  LONG m_lastDataSector = -1;
  DWORD m_sectorCounter = 0;
  LONG m_firstDataSector = -1, m_endSector = -1;
  LONG m_kind;
  // WAV conversion
  DWORD m_factor = 0;
  DWORD m_mono = 0, m_rateChange = 0, m_eightBit = 0;
  DWORD m_wide = 0;  // 24-bit samples, taken down to 16 bits
  SCdxDitherRandom* m_dither = nullptr;
  SCdxResampler* m_resampler = nullptr;
  BOOL m_flushed = FALSE;  // the resampler gave out its last frames
  std::vector<BYTE> m_leftover;
  std::vector<BYTE> m_input;
  std::vector<float> m_floats, m_resampled;
  std::vector<BYTE> m_converted;
  // MP3
  CTrackInfo m_tagInfo;
  Mp3Handle* m_mp3Decoder = nullptr;
  Mp3Handle* m_mp3Parser = nullptr;
  Mp3Handle* m_mp3Encoder = nullptr;
  std::vector<BYTE> m_mp3Out;
  std::vector<BYTE> m_mp3In;
  std::vector<BYTE> m_decoded;
  DWORD m_decodeSize = 0;
  DWORD m_pendingInput = 0, m_inputOffset = 0;
  BOOL m_inputEnded = FALSE;
  LONG m_vbr = 0;
  // Windows Media
  SCdxWmaState* m_wma = nullptr;  // owned; released by WmaClose
  // CD+G sub-code
  std::vector<BYTE> m_sub;
  DWORD m_subMode = 1;
  BOOL m_subFirst = TRUE;
  DWORD m_subHeld = 0;  // blocks held back in the encoding history
};

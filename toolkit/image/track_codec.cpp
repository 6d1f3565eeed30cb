// The track codec: decoding and encoding of track files.
#include "image/track_codec.h"

#include <algorithm>
#include <cstring>

#include "core/startup.h"
#include "core/value_helpers.h"
#include "image/mpeg_info.h"
#include "media/mp3kit.h"
#include "win32/byte_order.h"
#include "win32/files.h"

// Converts track files to CD blocks and back, with one codec object serving either decoding or
// encoding of one file. The constructor picks the direction and track kind and prepares the state;
// Read or Write then moves blocks, and the destructor completes the headers, tags and encoder
// output of a written file. Each kind has its own path, and a CD+G companion file adds or takes
// the sub-code of 2,448-byte blocks around the audio step. Decoding is sequential: file position,
// leftover samples, decoder input, resampler and sub-code history carry over between Read calls,
// so a jump must go through Seek, which resets them together.
QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode, g_cdxWMADecode, g_cdxWMAEncode;

namespace {

constexpr DWORD kAudioBlock = 2352;
constexpr DWORD kSubBlock = 96;
// One block with sub-code: 2,352 audio bytes followed by 96 sub-code bytes.
constexpr DWORD kCdgBlock = 2448;
constexpr DWORD kSubHistory = 384;  // four packs of 96 bytes in front of new ones
// Encoding writes packs two blocks behind the audio, so two whole blocks stay in m_sub between
// calls.
constexpr DWORD kSplitHistory = 2 * kCdgBlock;
constexpr DWORD kMp3Chunk = 8192;
// Input is offered to the encoder in pieces of 2,304 bytes, which is 576 stereo frames of 16 bits.
constexpr DWORD kMp3Block = 2304;
constexpr DWORD kPayload = kMpegSectorSize;

}  // namespace

// ---- files written at close -----------------------------------------------------------

DWORD WriteWaveHeader(CFile64& file, DWORD dataSize) {
  // The fixed 44-byte header of 16-bit stereo PCM at 44,100 Hz. It is written twice: with size 0
  // at construction to reserve the space, and with the real size at close.
  BYTE h[44];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the data.
  win32::PutLe32(h + 4, dataSize + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  win32::PutLe32(h + 16, 16);
  win32::PutLe16(h + 20, 1);
  win32::PutLe16(h + 22, 2);
  win32::PutLe32(h + 24, 44100);
  // Bytes per second: 44,100 frames of 4 bytes are 176,400.
  win32::PutLe32(h + 28, 176400);
  win32::PutLe16(h + 32, 4);
  win32::PutLe16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  win32::PutLe32(h + 40, dataSize);
  file.SeekToBegin64();
  file.Write64(h, 44);
  // The constructor takes the header's length as the start of the data.
  return 44;
}

void WriteID3v1Tag(CFile64& file, const CTrackInfo& info) {
  // A track without any text gets no tag at all.
  if (info.m_title.IsEmpty() && info.m_albumTitle.IsEmpty() && info.m_artist.IsEmpty() && info.m_description.IsEmpty())
    return;
  // The zeroed array pads short texts and leaves the year field at 93 to 96 empty.
  BYTE tag[128] = {};
  std::memcpy(tag, "TAG", 3);
  // Each text is cut at 30 bytes, the field width of ID3v1; a text of full length has no
  // terminating zero. The comment field at 97 thus ends at 126, just in front of the genre byte at
  // 127.
  auto put = [&](int at, const CString& text) { std::memcpy(tag + at, (LPCSTR)text, std::min(30, text.GetLength())); };
  put(3, info.m_title);
  put(33, info.m_artist);
  put(63, info.m_albumTitle);
  put(97, info.m_description);
  tag[127] = static_cast<BYTE>(info.m_cdTextValue);
  // ID3v1 readers look for the tag in the last 128 bytes of the file, so nothing may be written
  // behind it.
  file.SeekToEnd64();
  file.Write64(tag, 128);
}

// ---- construction ----------------------------------------------------------------------

CCdxTrackCodec::CCdxTrackCodec(DWORD& result, CFile64& file, CCdxLog* log, BOOL encode, const CTrackInfo& info)
    : m_file(file), m_log(log), m_decoding(encode ? 0 : 1), m_kind(info.m_kind) {
  // The result stays 0 on every early return and exception; it becomes 1 only when the chosen kind
  // is fully set up.
  result = 0;
  CdxLoadString(m_source, kCdxMsgCodecSource);
  CopyTrackInfo(m_info, info);
  m_dataStart = info.m_dataOffset;
  m_blockSize = CdxBlockSizeFromType(static_cast<int>(info.m_blockType));
  try {
    // The range test relies on the order of the kind values: WAV through MP3 are the kinds that
    // can carry sub-code.
    if (m_kind >= CdxTrackWav && m_kind <= CdxTrackMp3 && m_blockSize == kCdgBlock) {
      const CString name = CdgCompanionName(m_file.GetFilePath());
      DWORD system = 0;
      if (encode) {
        // A companion left from an earlier track is replaced.
        if (m_cdg.Init64(name, TRUE, FALSE, &system) == 0) {
          m_cdg.SetLength64(0);
          m_cdgOpen = 1;
        }
      } else if (m_cdg.Init64(name, FALSE, FALSE, &system) == 0) {
        // A missing companion is no error when decoding: MergeSubcode then supplies zeros as
        // sub-code.
        m_cdgOpen = 1;
      }
      if (m_cdgOpen) m_subMode = encode ? 2 : 1;
    }
    switch (m_kind) {
      case CdxTrackWma: result = WmaConstruct() ? 1 : 0; return;
      case CdxTrackMp3:
        if (encode) {
          // The target is cut first so that a longer older file keeps no
          // tail behind the new stream and its tag.
          m_file.SetLength64(0);
          m_file.SeekToBegin64();
          result = ConstructMp3Encoder() ? 1 : 0;
        } else {
          result = ConstructMp3Decoder() ? 1 : 0;
        }
        return;
      default: break;
    }
    if (encode) {
      m_file.SetLength64(0);
      m_file.SeekToBegin64();
      // The empty header reserves the first 44 bytes, so that audio can be appended directly and
      // the destructor only has to overwrite the sizes.
      if (m_kind == CdxTrackWav) m_dataStart = WriteWaveHeader(m_file, 0);
      else m_dataStart = 0;
      result = 1;
      return;
    }
    if (m_kind == CdxTrackMpeg) {
      m_file.Seek64(static_cast<LONGLONG>(info.m_dataOffset), CFile::begin);
      // For MPEG, m_dataStart, m_dataEnd and m_position count payload bytes from the start of the
      // track, including empty leading sectors that are not in the file. With 150 lead blocks the
      // data starts at 150 * kPayload, whatever m_dataOffset is. Seek turns these positions back
      // into file offsets.
      m_dataStart = static_cast<ULONGLONG>(info.m_leadBlocks) * kPayload;
      if (info.m_probeFlags & kCdxProbeMpegForm2Gap) m_dataStart += 30 * kPayload;
      m_dataEnd = m_dataStart + info.m_dataLength;
      m_firstDataSector = static_cast<LONG>(info.m_leadBlocks);
      m_endSector = static_cast<LONG>(info.m_leadBlocks + info.m_lengthBlocks);
      // Rounds up to whole sectors, then takes the zero-based index: data that ends one byte into
      // sector 10 gives 11 - 1 = 10.
      m_lastDataSector = static_cast<LONG>((m_dataEnd + kPayload - 1) / kPayload) - 1;
      m_sectorCounter = 0;
      m_mpegCarry = 0;
      m_carry.assign(8196, 0);
      result = 1;
      return;
    }
    // For the remaining kinds m_dataStart is a file offset, and m_position and m_dataEnd are
    // counted from it.
    m_dataStart = m_file.Seek64(static_cast<LONGLONG>(info.m_dataOffset), CFile::begin);
    m_position = 0;
    m_dataEnd = info.m_dataLength;
    if (m_kind == CdxTrackWav && (info.m_probeFlags & kCdxProbeWavConvert)) {
      const DWORD rate = info.m_avInfo.GetFrequency();
      m_mono = info.m_avInfo.GetChannel() == 1;
      m_eightBit = info.m_avInfo.GetSample() == 8;
      m_wide = info.m_avInfo.GetSample() == 24;
      // A rate of zero would divide by zero below; the result is still 0 here, so construction
      // fails.
      if (rate == 0) return;
      // m_factor bounds how far the source grows in conversion, and ReadWavConverted reads at most
      // 40000 / m_factor bytes at a time. Mono 8-bit at 44,100 Hz gives 2 + 2 = 4, so 10,000
      // source bytes become 40,000. A nonzero factor also makes Read and Seek choose the
      // converting path.
      m_factor = (m_mono ? 2 : 0) + (m_eightBit ? 2 : 0) + (m_wide ? 1 : 0);
      if (rate != 44100) {
        m_factor += (rate + 44099) / rate;
        if (m_factor > 1 && rate == 48000) m_factor = 4;
      }
      m_rateChange = rate != 44100;
      // m_dataLength counts converted CD audio, while m_dataEnd must count source bytes. One
      // second is 176,400 converted bytes; for 8-bit mono at 22,050 Hz this gives 176400 * 22050 /
      // (44100 * 2 * 2) = 22,050 source bytes.
      m_dataEnd = info.m_dataLength * rate * (m_wide ? 3 : 1) /
                  (44100ull * (m_wide ? 2 : 1) * (m_eightBit ? 2 : 1) * (m_mono ? 2 : 1));
    }
    result = 1;
  } catch (CException* e) {
    e->Delete();
    result = 0;
  }
}

BOOL CCdxTrackCodec::ConstructMp3Decoder() {
  if (!Mp3Succeeded(Mp3DecoderCreate(&m_mp3Decoder)) || !Mp3Succeeded(Mp3ParserCreate(&m_mp3Parser))) return FALSE;
  m_mp3In.assign(kMp3Chunk, 0);
  // The parser knows the stream's real length after a scan: seeks within
  // all of it are answered.
  SMp3StreamInfo stream;
  if (!Mp3ParseFile(m_file, m_mp3Parser, stream)) return FALSE;
  const DWORD rate = stream.outputRate;
  // Room for the decoder's output: 4,608 bytes is 1,152 stereo frames of 16 bits. A lower stream
  // rate enlarges it by 44100 / rate rounded up, so 22,050 Hz gives 2 * 4608 = 9,216.
  m_decodeSize = rate >= 1 && rate < 44100 ? 4608 * ((rate + 44099) / rate) : 4608;
  m_decoded.assign(m_decodeSize, 0);
  m_leftover.reserve(m_decodeSize);
  // ReadMp3 doubles mono samples itself, as CD audio is stereo.
  m_mono = stream.channels == 1;
  return TRUE;
}

BOOL CCdxTrackCodec::ConstructMp3Encoder() {
  // The tag is written only at close, so the codec keeps its own copy of the texts.
  CopyTrackInfo(m_tagInfo, m_info);
  const DWORD q = m_info.m_avInfo.GetQuality();
  SMp3EncoderConfig config;
  // The configuration is read first and then changed, so fields not set here keep the encoder's
  // own values.
  bool ok = Mp3Succeeded(Mp3EncoderOpen(&m_mp3Encoder, q, 44100, 2)) &&
            Mp3Succeeded(Mp3EncoderGetConfig(m_mp3Encoder, &config));
  if (ok) {
    config.sampleRate = 44100;
    config.channels = m_info.m_avInfo.GetChannel() == 1 ? 1 : 2;
    // Qualities up to 2 mean a constant bit rate, given in kbit/s and passed on in bit/s. Higher
    // ones mean a variable rate, with 3 mapped to 20 and 7 to 100.
    if (q <= 2) {
      config.bitRate = m_info.m_avInfo.GetAudioBitRate() * 1000;
      m_vbr = 0;
    } else {
      config.bitRate = 0;
      config.vbrQuality = 20 * q - 40;
      m_vbr = 1;
    }
    config.mode = Mp3EncoderModeOfQuality(q);
    config.words[0] = config.words[1] = config.words[2] = 1;
    ok = Mp3Succeeded(Mp3EncoderSetConfig(m_mp3Encoder, &config)) && Mp3Succeeded(Mp3EncoderApply(m_mp3Encoder));
  }
  m_mp3Out.assign(kMp3Chunk, 0);
  if (ok && m_vbr) {
    // The header frame's placeholder: what the encoder offers before any
    // data (its own first frame holds the place otherwise).
    DWORD produced = 0;
    ok = Mp3Succeeded(Mp3EncoderHeaderFrame(m_mp3Encoder, m_mp3Out.data(), kMp3Chunk, &produced));
    // The destructor writes the final header frame at offset 0, so this placeholder must be the
    // first thing in the file.
    if (ok && produced > 0) m_file.Write64(m_mp3Out.data(), produced);
  }
  if (!ok) {
    // The null handle makes WriteMp3 refuse data and the destructor skip flush and tag after a
    // failed setup.
    Mp3EncoderClose(m_mp3Encoder);
    m_mp3Encoder = nullptr;
    return FALSE;
  }
  return TRUE;
}

// ---- closing ---------------------------------------------------------------------------

CCdxTrackCodec::~CCdxTrackCodec() {
  // An exception that left a destructor would end the program, so file errors stop here. The
  // resampler, the dither state and the companion are released behind the try block and are
  // therefore freed even when a last write fails.
  try {
    if (m_kind == CdxTrackWma) {
      WmaClose();
    } else if (m_kind == CdxTrackMp3) {
      if (m_decoding) {
        Mp3ParserDestroy(m_mp3Parser);
        Mp3DecoderDestroy(m_mp3Decoder);
      } else if (m_mp3Encoder != nullptr) {
        // The encoder's last frames, then the final header frame over its
        // placeholder at the start, then the ID3v1 tag.
        DWORD produced = 0;
        if (Mp3Succeeded(Mp3EncoderFlush(m_mp3Encoder, m_mp3Out.data(), kMp3Chunk, &produced)) && produced > 0) {
          m_file.SeekToEnd64();
          m_file.Write64(m_mp3Out.data(), produced);
        }
        if (m_vbr && Mp3Succeeded(Mp3EncoderHeaderFrame(m_mp3Encoder, m_mp3Out.data(), kMp3Chunk, &produced)) &&
            produced > 0) {
          m_file.SeekToBegin64();
          m_file.Write64(m_mp3Out.data(), produced);
        }
        WriteID3v1Tag(m_file, m_tagInfo);
        Mp3EncoderClose(m_mp3Encoder);
      }
    } else {
      if (!m_decoding && m_kind == CdxTrackWav) {
        const ULONGLONG length = m_file.GetLength64();
        // The guard keeps the unsigned subtraction from wrapping when the file is not longer than
        // its header.
        WriteWaveHeader(m_file, static_cast<DWORD>(length > 44 ? length - 44 : 0));
      }
      // Rewriting the header leaves the file position at 44; the caller's file object is handed
      // back positioned at its end.
      if (m_kind == CdxTrackData || m_kind == CdxTrackWav || m_kind == CdxTrackMpeg) m_file.SeekToEnd64();
    }
    if (!m_decoding && m_cdgOpen) FlushSubcode();
  } catch (CException* e) {
    e->Delete();
  }
  if (m_resampler != nullptr) ResamplerClose(m_resampler);
  if (m_dither != nullptr) DitherRandomFree(m_dither);
  if (m_cdgOpen) m_cdg.Deinit64();
}

void CCdxTrackCodec::Event(DWORD message, LPCSTR text) {
  // Logging is optional. Without a text of its own, an event names the track file.
  if (m_log == nullptr) return;
  const CString path = m_file.GetFilePath();
  m_log->EventQEL(m_source, 2, 4, message, message, text != nullptr ? text : (LPCSTR)path);
}

// ---- decoding -------------------------------------------------------------------------

BOOL CCdxTrackCodec::Read(BYTE* buffer, DWORD count) {
  // The block size is a divisor below, so zero is refused along with a missing buffer or an
  // encoding codec.
  if (buffer == nullptr || !m_decoding || m_blockSize == 0) return FALSE;
  const bool withSub = m_blockSize == kCdgBlock && m_kind >= CdxTrackWav && m_kind <= CdxTrackMp3;
  const DWORD blocks = count / m_blockSize;
  // The audio is first decoded without gaps and then spread out by MergeSubcode. For ten blocks of
  // 2,448 bytes the caller asks for 24,480 bytes, of which the decoders fill the first 23,520.
  const DWORD audio = withSub ? blocks * kAudioBlock : count;
  BOOL ok = FALSE;
  try {
    switch (m_kind) {
      case CdxTrackMpeg: ok = ReadMpeg(buffer, count); break;
      case CdxTrackMp3: ok = ReadMp3(buffer, audio); break;
      case CdxTrackWma: ok = WmaRead(buffer, audio); break;
      default: ok = m_factor != 0 ? ReadWavConverted(buffer, audio) : ReadPlain(buffer, audio); break;
    }
    if (ok && withSub) MergeSubcode(buffer, blocks);
  } catch (CException* e) {
    e->Delete();
    ok = FALSE;
  }
  return ok;
}

BOOL CCdxTrackCodec::ReadPlain(BYTE* buffer, DWORD count) {
  // Written as a comparison because the unsigned difference would wrap once the position has
  // passed the end.
  const ULONGLONG left = m_dataEnd > m_position ? m_dataEnd - m_position : 0;
  const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(count, left));
  const UINT got = want > 0 ? m_file.Read64(buffer, want) : 0;
  m_position += got;
  // Whatever the file cannot supply becomes zeros and the read still succeeds, so a short file
  // yields a full-length track.
  std::memset(buffer + got, 0, count - got);
  return TRUE;
}

BOOL CCdxTrackCodec::ReadWavConverted(BYTE* buffer, DWORD count) {
  if (m_input.empty()) {
    m_input.assign(42000, 0);
    m_leftover.reserve(112896);
  }
  // One pass often converts more than was asked for. The surplus waits in m_leftover and must go
  // out before any new audio, or samples would be lost or reordered.
  if (m_leftover.size() >= count) {
    std::memcpy(buffer, m_leftover.data(), count);
    m_leftover.erase(m_leftover.begin(), m_leftover.begin() + count);
    return TRUE;
  }
  DWORD placed = static_cast<DWORD>(m_leftover.size());
  std::memcpy(buffer, m_leftover.data(), placed);
  m_leftover.clear();
  const DWORD channels = m_mono ? 1 : 2, bytes = m_eightBit ? 1 : (m_wide ? 3 : 2), frameBytes = channels * bytes;
  const int rate = static_cast<int>(m_info.m_avInfo.GetFrequency());
  for (;;) {
    const ULONGLONG left = m_dataEnd > m_position ? m_dataEnd - m_position : 0;
    DWORD t = static_cast<DWORD>(std::min<ULONGLONG>(40000 / m_factor, left));
    // Whole frames: 24-bit frames of 3 or 6 bytes, else a multiple of 4.
    if (m_wide) t -= t % frameBytes;
    else t = (t + 3) & ~3u;
    DWORD got = t > 0 ? m_file.Read64(m_input.data(), t) : 0;
    // Bytes read past the data (the rounding) are not samples.
    got = static_cast<DWORD>(std::min<ULONGLONG>(got, left));
    // The rounded-up read may have moved the file further than this, but the position stops at
    // m_dataEnd, which ends the source for the next pass.
    m_position = std::min(m_position + got, m_dataEnd);
    const DWORD frames = got / frameBytes;
    if (frames == 0) {
      // The end of the source: the resampler gives out the frames it still
      // holds (its filter looks ahead), then the rest of the request is
      // silence rather than stale bytes.
      if (m_resampler != nullptr && !m_flushed) {
        // The resampler is drained once per run; later calls at the end give silence until Seek
        // clears the flag.
        m_flushed = TRUE;
        const int made = ResamplerProcess(m_resampler, nullptr, 0, m_resampled);
        if (made > 0) {
          m_converted.resize(static_cast<size_t>(made) * 4);
          if (FloatToPcm(m_resampled.data(), 2, made, 2, 16, m_converted.data(), m_dither)) {
            const DWORD fit = static_cast<DWORD>(std::min<size_t>(m_converted.size(), count - placed));
            std::memcpy(buffer + placed, m_converted.data(), fit);
            placed += fit;
            m_leftover.assign(m_converted.begin() + fit, m_converted.end());
          }
        }
      }
      std::memset(buffer + placed, 0, count - placed);
      return TRUE;
    }
    // 8-bit to 16-bit and mono to stereo, in place from the end; 24-bit
    // samples keep their upper 16 bits, in place from the start.
    BYTE* in = m_input.data();
    if (m_wide) {
      // Forward order works because sample i is written at 2 * i, never beyond the bytes at 3 * i
      // + 1 that are still to be read.
      for (DWORD i = 0; i < frames * channels; ++i) {
        in[2 * i] = in[3 * i + 1];
        in[2 * i + 1] = in[3 * i + 2];
      }
    }
    if (m_eightBit) {
      // The data grows here, so the loop runs backwards to avoid overwriting unread samples.
      // Unsigned 8-bit values are centred and scaled: 0 becomes -32768, 128 becomes 0 and 255
      // becomes 32512.
      for (DWORD i = frames * channels; i-- > 0;) {
        const int16_t v = static_cast<int16_t>((static_cast<int>(in[i]) - 128) * 256);
        win32::PutLe16(in + 2 * i, static_cast<uint16_t>(v));
      }
    }
    if (m_mono) {
      // This must follow the 8-bit step, since it reads 16-bit samples. It also runs from the end,
      // because each frame doubles from 2 to 4 bytes.
      for (DWORD i = frames; i-- > 0;) {
        const uint16_t v = win32::GetLe16(in + 2 * i);
        win32::PutLe16(in + 4 * i, v);
        win32::PutLe16(in + 4 * i + 2, v);
      }
    }
    const BYTE* out = in;
    size_t outBytes = static_cast<size_t>(frames) * 4;
    if (m_rateChange) {
      // Dither state and resampler are created on first need; Seek closes the resampler and this
      // line's neighbour opens a new one.
      if (m_dither == nullptr) m_dither = DitherRandomCreate();
      if (m_resampler == nullptr) m_resampler = ResamplerOpen(rate, 44100, 2, 4, FALSE, TRUE);
      if (m_dither == nullptr || m_resampler == nullptr) return FALSE;
      m_floats.resize(static_cast<size_t>(frames) * 2);
      PcmToFloat(in, 2, 16, static_cast<int>(frames), 2, m_floats.data());
      const int made = ResamplerProcess(m_resampler, m_floats.data(), static_cast<int>(frames), m_resampled);
      // The resampler may take input without giving output while its filter fills, so more source
      // is read.
      if (made <= 0) continue;
      m_converted.resize(static_cast<size_t>(made) * 4);
      if (!FloatToPcm(m_resampled.data(), 2, made, 2, 16, m_converted.data(), m_dither)) {
        std::memset(buffer + placed, 0, count - placed);
        return TRUE;
      }
      out = m_converted.data();
      outBytes = m_converted.size();
    }
    const DWORD fit = static_cast<DWORD>(std::min<size_t>(outBytes, count - placed));
    std::memcpy(buffer + placed, out, fit);
    placed += fit;
    if (placed == count) {
      // The request is full; converted bytes beyond it are kept for the next call.
      m_leftover.assign(out + fit, out + outBytes);
      return TRUE;
    }
  }
}

BOOL CCdxTrackCodec::ReadMp3(BYTE* buffer, DWORD count) {
  // Clearing first means a stream that ends early is followed by silence, and the call still
  // returns TRUE.
  std::memset(buffer, 0, count);
  // A mono stream needs only half the bytes; they are doubled in the buffer at the end.
  const DWORD target = m_mono ? count / 2 : count;
  DWORD filled = static_cast<DWORD>(std::min<size_t>(m_leftover.size(), target));
  std::memcpy(buffer, m_leftover.data(), filled);
  m_leftover.erase(m_leftover.begin(), m_leftover.begin() + filled);
  while (filled < target && !Mp3DecoderEnded(m_mp3Decoder)) {
    // The file is read only when the decoder has taken all earlier input. A short read marks the
    // end, and from then on the decoder is fed with the end flag even with no bytes, so that it
    // can give out its last frames.
    if (m_pendingInput == 0 && !m_inputEnded) {
      const UINT got = m_file.Read64(m_mp3In.data(), kMp3Chunk);
      m_pendingInput = got;
      m_inputOffset = 0;
      if (got < kMp3Chunk) m_inputEnded = TRUE;
    }
    if (m_pendingInput > 0 || m_inputEnded) {
      DWORD taken = 0;
      Mp3DecoderFeed(m_mp3Decoder, m_mp3In.data() + m_inputOffset, m_pendingInput, &taken, m_inputEnded);
      m_pendingInput -= taken;
      m_inputOffset += taken;
    }
    DWORD produced = 0;
    const MP3RESULT r = Mp3DecoderDecode(m_mp3Decoder, m_decoded.data(), m_decodeSize, &produced);
    if (Mp3HasOutput(r)) {
      const DWORD fit = std::min(produced, target - filled);
      std::memcpy(buffer + filled, m_decoded.data(), fit);
      filled += fit;
      if (produced - fit > m_decodeSize) return FALSE;
      // A decoded frame rarely ends where the request does; the rest opens the next call.
      m_leftover.insert(m_leftover.end(), m_decoded.data() + fit, m_decoded.data() + produced);
    } else if (!Mp3DecoderEnded(m_mp3Decoder)) {
      return FALSE;
    }
  }
  if (m_mono) {
    // Backwards, because the mono samples lie in the first half of the same buffer. For 2,352
    // bytes, 588 samples from the first 1,176 bytes fill all 588 stereo frames.
    for (DWORD i = count / 4; i-- > 0;) {
      const uint16_t v = win32::GetLe16(buffer + 2 * i);
      win32::PutLe16(buffer + 4 * i, v);
      win32::PutLe16(buffer + 4 * i + 2, v);
    }
  }
  return TRUE;
}

BOOL CCdxTrackCodec::ReadMpeg(BYTE* buffer, DWORD count) {
  if (m_blockSize != 2336 && m_blockSize != 2352) return FALSE;
  const DWORD sectors = count / m_blockSize;
  // The payloads are first gathered without gaps at the start of the buffer and moved into their
  // blocks afterwards.
  const DWORD total = sectors * kPayload;
  DWORD filled = 0;
  // Sectors before the data have no bytes in the file; they are zeros and only advance the
  // position.
  if (m_position < m_dataStart) {
    const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(total, m_dataStart - m_position));
    std::memset(buffer, 0, n);
    filled += n;
    m_position += n;
  }
  if (filled < total && m_position < m_dataEnd) {
    const DWORD span = static_cast<DWORD>(std::min<ULONGLONG>(total - filled, m_dataEnd - m_position));
    BYTE* p = buffer + filled;
    // The carried bytes (pushed out of the last read) come first.
    const DWORD carried = std::min(m_mpegCarry, span);
    // Carried bytes are stored so that they end at offset 8000 of m_carry, and their start follows
    // from their count.
    BYTE* carryStart = m_carry.data() + 8000 - m_mpegCarry;
    std::memcpy(p, carryStart, carried);
    m_mpegCarry -= carried;
    if (m_mpegCarry > 0) std::memmove(m_carry.data() + 8000 - m_mpegCarry, carryStart + carried, m_mpegCarry);
    // Carried bytes already came from the file, so only the rest of the span is read.
    const UINT got = span > carried ? m_file.Read64(p + carried, span - carried) : 0;
    std::memset(p + carried + got, 0, span - carried - got);
    AlignMpegPacks(p, m_carry.data(), &m_mpegCarry, span);
    filled += span;
    m_position += span;
  }
  if (filled < total) {
    std::memset(buffer + filled, 0, total - filled);
    m_position += total - filled;
  }
  // A 2,336-byte block starts with the 8-byte subheader. A 2,352-byte block has 16 bytes in front
  // of it, so the payload starts at 24.
  const DWORD lead = m_blockSize == 2336 ? 8 : 24;
  // Last block first: each payload moves towards the end, and a forward loop would overwrite
  // payloads not yet moved.
  for (DWORD i = sectors; i-- > 0;) {
    BYTE* block = buffer + static_cast<size_t>(i) * m_blockSize;
    std::memmove(block + lead, buffer + static_cast<size_t>(i) * kPayload, kPayload);
    // Only after the move, since the payload of block 0 starts at the very bytes cleared here.
    std::memset(block, 0, lead);
    std::memset(block + lead + kPayload, 0, 4);
    BYTE* sub = block + lead - 8;
    const BYTE* payload = block + lead;
    // Sector numbers count from the start of the track and not of this buffer, as the data range
    // and the last-sector mark are compared with them.
    const LONG s = static_cast<LONG>(m_sectorCounter + i);
    BYTE file = 0, channel = 0, submode = 0x20, coding = 0;
    const bool pack = win32::GetBe32(payload) == 0x1BA;
    if (s >= m_firstDataSector && s < m_endSector) {
      if (m_info.m_probeFlags & kCdxProbeMpegVcd) {
        if (pack) {
          file = 1;
          channel = 1;
          submode = 0x62;
          coding = 0x80;
        } else {
          submode = 0x60;
        }
      } else if (m_info.m_probeFlags & kCdxProbeMpegForm2Gap) {
        file = static_cast<BYTE>(m_info.m_mountValue);
        if (pack) {
          channel = 1;
          const DWORD type = CdxGetMPEGType(payload, nullptr, nullptr);
          if (type == 2 || type == 4) {
            submode = 0x64;
            coding = 0x7F;
          } else {
            submode = 0x62;
            coding = 0x0F;
          }
        } else {
          submode = 0x60;
        }
      }
    }
    if (s == m_lastDataSector) submode |= 0x80;
    const BYTE header[4] = {file, channel, submode, coding};
    // The four subheader bytes are stored twice in succession.
    std::memcpy(sub, header, 4);
    std::memcpy(sub + 4, header, 4);
    // The block is completed once its subheader and payload are in place, starting from the
    // subheader.
    m_coder.CompleteBlocks(sub, 2, 1, s, 1, FALSE);
  }
  m_sectorCounter += sectors;
  return TRUE;
}

// The companion's packs, interleaved, behind the audio of each block.
void CCdxTrackCodec::MergeSubcode(BYTE* buffer, DWORD blocks) {
  const DWORD fresh = blocks * kSubBlock;
  // m_sub holds four older packs and then one new pack per block.
  if (m_sub.size() < kSubHistory + fresh) m_sub.resize(kSubHistory + fresh);
  if (m_cdgOpen) {
    // After a start or seek there is no history, so the four extra packs are read as well. For ten
    // blocks that is 14 packs; later calls read ten.
    if (m_subFirst) {
      const UINT got = m_cdg.Read64(m_sub.data(), kSubHistory + fresh);
      std::memset(m_sub.data() + got, 0, kSubHistory + fresh - got);
      m_subFirst = FALSE;
    } else {
      const UINT got = m_cdg.Read64(m_sub.data() + kSubHistory, fresh);
      std::memset(m_sub.data() + kSubHistory + got, 0, fresh - got);
    }
  } else {
    std::fill(m_sub.begin(), m_sub.begin() + kSubHistory + fresh, 0);
  }
  BYTE history[kSubHistory];
  // The last four packs are saved before interleaving changes the buffer in place; they open the
  // next call as they were read.
  std::memcpy(history, m_sub.data() + fresh, kSubHistory);
  m_coder.InterleaveRWPacks(m_sub.data(), kSubHistory / kSubBlock + blocks);
  for (DWORD m = blocks; m-- > 0;) {
    std::memmove(buffer + static_cast<size_t>(m) * kCdgBlock, buffer + static_cast<size_t>(m) * kAudioBlock,
                 kAudioBlock);
    // Offset 192 is two packs in, so block m takes pack m + 2. With ten blocks these are packs 2
    // to 11, and 10 to 13 are kept; pack 12 is then the one for the next call's first block.
    std::memcpy(buffer + static_cast<size_t>(m) * kCdgBlock + kAudioBlock, m_sub.data() + 192 + kSubBlock * m,
                kSubBlock);
  }
  std::memcpy(m_sub.data(), history, kSubHistory);
}

// ---- encoding -------------------------------------------------------------------------

BOOL CCdxTrackCodec::Write(BYTE* buffer, DWORD count) {
  if (buffer == nullptr || m_decoding) return FALSE;
  // The split changes the caller's buffer in place and reduces the count to the audio bytes, so
  // the encoders below see plain audio. Exceptions from file writes are not caught here, unlike in
  // Read.
  if (m_cdgOpen) count = SplitSubcode(buffer, count);
  switch (m_kind) {
    case CdxTrackWma: return WmaWrite(buffer, count);
    case CdxTrackMp3: return WriteMp3(buffer, count);
    case CdxTrackMpeg: return WriteMpeg(buffer, count);
    default: m_file.Write64(buffer, count); return TRUE;
  }
}

BOOL CCdxTrackCodec::WriteMp3(const BYTE* buffer, DWORD count) {
  if (m_mp3Encoder == nullptr) return FALSE;
  DWORD at = 0;
  while (at < count) {
    const DWORD block = std::min(kMp3Block, count - at);
    const bool last = at + block >= count;
    DWORD offered = 0;
    // The encoder may take less than it is offered; the remainder is offered again from where it
    // stopped.
    while (offered < block) {
      DWORD taken = 0, produced = 0;
      const MP3RESULT r = Mp3EncoderEncode(m_mp3Encoder, buffer + at + offered, block - offered, &taken,
                                           m_mp3Out.data(), kMp3Chunk, &produced);
      // An encoder that refuses data loses audio: the block run fails.
      if (!Mp3Succeeded(r)) return FALSE;
      if (produced > 0) m_file.Write64(m_mp3Out.data(), produced);
      offered += taken;
      if (taken == 0 || last) break;
    }
    at += block;
  }
  return TRUE;
}

BOOL CCdxTrackCodec::WriteMpeg(const BYTE* buffer, DWORD count) {
  if (m_blockSize != 2336 && m_blockSize != 2352) return FALSE;
  const DWORD lead = m_blockSize == 2336 ? 8 : 24;
  // Only whole blocks are used; an incomplete one at the end is ignored.
  for (DWORD i = 0; i + m_blockSize <= count; i += m_blockSize) {
    const BYTE* payload = buffer + i + lead;
    // A payload with zeros at bytes 0 to 3 and 16 to 19 counts as an empty sector and is left out
    // of the file, as are the zero sectors ReadMpeg makes around the data.
    if (win32::GetBe32(payload) == 0 && win32::GetBe32(payload + 16) == 0) continue;
    m_file.Write64(payload, kPayload);
  }
  return TRUE;
}

// Splits the R-W sub-code off 2,448-byte blocks: the audio is packed at the
// start of the buffer, the de-interleaved packs go to the companion two
// blocks late (the de-interleaving needs the two blocks that follow).
DWORD CCdxTrackCodec::SplitSubcode(BYTE* buffer, DWORD count) {
  const DWORD blocks = count / kCdgBlock;
  if (m_subFirst) {
    // Two zero blocks stand in for the missing history, so the first call has something to write
    // for its first two packs.
    m_sub.assign(kSplitHistory, 0);
    m_subFirst = FALSE;
    m_subHeld = 2;
  }
  const size_t base = m_sub.size();
  m_sub.resize(base + static_cast<size_t>(blocks) * kCdgBlock);
  // A copy is needed because the buffer is compacted below while the sub-code is taken from m_sub.
  std::memcpy(m_sub.data() + base, buffer, static_cast<size_t>(blocks) * kCdgBlock);
  const DWORD held = static_cast<DWORD>(m_sub.size() / kCdgBlock);
  m_coder.DecodeRWPacks(m_sub.data(), held);
  std::vector<BYTE> packs(static_cast<size_t>(blocks) * kSubBlock);
  for (DWORD i = 0; i < blocks; ++i) {
    const BYTE* block = m_sub.data() + base + static_cast<size_t>(i) * kCdgBlock;
    std::memmove(buffer + static_cast<size_t>(i) * kAudioBlock, block, kAudioBlock);
    // Each pack comes from two blocks earlier. In a first call with ten blocks, packs 0 and 1 come
    // from the zero history and packs 2 to 9 from blocks 0 to 7.
    std::memcpy(packs.data() + static_cast<size_t>(i) * kSubBlock,
                m_sub.data() + base + static_cast<size_t>(i) * kCdgBlock - kSplitHistory + kAudioBlock, kSubBlock);
  }
  m_cdg.Write64(packs.data(), static_cast<UINT>(packs.size()));
  // The last two blocks stay as the history of the next call.
  m_sub.erase(m_sub.begin(), m_sub.end() - kSplitHistory);
  return blocks * kAudioBlock;
}

void CCdxTrackCodec::FlushSubcode() {
  // No block was ever split, so the companion stays empty.
  if (m_subFirst) return;
  const BYTE zero[kSubBlock] = {};
  for (DWORD i = 0; i < m_subHeld; ++i) m_cdg.Write64(zero, kSubBlock);
}

// ---- seeking --------------------------------------------------------------------------

BOOL CCdxTrackCodec::Seek(DWORD block) {
  try {
    switch (m_kind) {
      case CdxTrackWma: WmaSeek(block); break;
      case CdxTrackMp3: {
        // A second has 75 blocks, so block 150 is at 2,000 ms. The 64-bit factor keeps large block
        // numbers from overflowing.
        const LONGLONG offset = Mp3ParserMsToOffset(m_mp3Parser, static_cast<DWORD>(block * 1000ull / 75));
        if (offset < 0) {
          if (m_log != nullptr) m_log->EventQEL(m_source, 2, 4, kCdxMsgMp3SeekFailed, kCdxMsgMp3SeekFailed, -1L);
          return FALSE;
        }
        m_file.Seek64(offset, CFile::begin);
        // The decoder, the leftover samples and the unread input all belong to the old position;
        // any of them kept would be heard after the jump.
        Mp3DecoderReset(m_mp3Decoder);
        m_leftover.clear();
        m_pendingInput = m_inputOffset = 0;
        m_inputEnded = FALSE;
        break;
      }
      case CdxTrackMpeg: {
        m_sectorCounter = block;
        m_position = static_cast<ULONGLONG>(block) * kPayload;
        m_mpegCarry = 0;
        ULONGLONG at;
        // A target before the data waits at its first byte while ReadMpeg produces zeros, and one
        // behind it waits at the end. Otherwise the file offset is the distance into the data.
        if (m_position < m_dataStart) at = m_info.m_dataOffset;
        else if (m_position >= m_dataEnd) at = m_info.m_dataOffset + m_info.m_dataLength;
        else at = m_info.m_dataOffset + (m_position - m_dataStart);
        m_file.Seek64(static_cast<LONGLONG>(at), CFile::begin);
        break;
      }
      default: {
        // Audio bytes of a CD+G track are 2,352 per block in the file.
        const bool withSub = m_blockSize == kCdgBlock && m_kind >= CdxTrackWav;
        const ULONGLONG size = withSub ? kAudioBlock : m_blockSize;
        if (m_factor != 0) {
          // A converted WAV: the source position of the block.
          const ULONGLONG converted = static_cast<ULONGLONG>(block) * size;
          const DWORD rate = m_info.m_avInfo.GetFrequency();
          const ULONGLONG divisor = 44100ull * (m_eightBit ? 2 : 1) * (m_mono ? 2 : 1);
          const ULONGLONG frame = (m_mono ? 1 : 2) * (m_eightBit ? 1 : 2);
          // Scales converted bytes to source bytes and rounds down to a whole frame, so that
          // channels and sample bytes stay in step. Block 75 of an 8-bit mono source at 22,050 Hz
          // is 176400 * 22050 / 176400 = 22,050.
          m_position = std::min(converted * rate / divisor / frame * frame, m_dataEnd);
          m_leftover.clear();
          if (m_resampler != nullptr) {
            // The resampler still holds samples from before the jump; the next read opens a new
            // one.
            ResamplerClose(m_resampler);
            m_resampler = nullptr;
          }
          m_flushed = FALSE;
        } else {
          // A block behind the end is held at m_dataEnd, where reading gives silence.
          m_position = std::min(static_cast<ULONGLONG>(block) * size, m_dataEnd);
        }
        m_file.Seek64(static_cast<LONGLONG>(m_dataStart + m_position), CFile::begin);
        break;
      }
    }
    if (m_cdgOpen && m_decoding) {
      // The companion follows: block m takes the pack stored at m + 2.
      m_cdg.Seek64(static_cast<LONGLONG>(block) * kSubBlock, CFile::begin);
      // The next merge reads its four packs of history again from the new place.
      m_subFirst = TRUE;
    }
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  return TRUE;
}

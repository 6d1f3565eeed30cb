// Track file probing: WAV, WMA, MP3, MPEG in sectors and data-track images.
#include "image/track_probe.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/raw_coder.h"
#include "core/startup.h"
#include "core/utf8.h"
#include "core/value_helpers.h"
#include "image/mpeg_info.h"
#include "media/mmio.h"
#include "media/mp3kit.h"
#include "win32/byte_order.h"
#include "win32/files.h"

// Works out what kind of track a file holds and turns its headers into offset, length, block count
// and texts. ProbeTrackFile first describes the file as a raw range, then picks one kind from the
// extension, or from the first sector when the extension is unknown, and hands the same CTrackInfo
// to the matching probe. The probes take their options from that description, so the flags must be
// stored before they run. They overwrite the raw values with their own, and a failed probe ends as
// CdxTrackRaw. The helpers share the caller's open file and move its position.
QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode, g_cdxWMADecode, g_cdxWMAEncode;
// Of the device manager: Windows Media's availability, settled on first use.
QEL_EXPORT BOOL CdxWmaAvailable(BOOL encode);

// Brings the description to the state of an unrecognised file. The 11 in the loop must match the
// table in Text(), because m_text is not in that table and is emptied on its own.
void CTrackInfo::Clear() {
  m_sessionType = 0;
  m_mode = 0;
  m_blockType = 2;
  m_kind = CdxTrackRaw;
  m_avInfo.Clear();
  m_text.Empty();
  m_probeFlags = 0;
  m_mountValue = -1;
  m_dataOffset = 0;
  m_dataLength = 0;
  m_leadBlocks = 0;
  m_lengthBlocks = 0;
  for (int i = 0; i < 11; ++i) Text(i).Empty();
  m_cdTextValue = -1;
}

// The table is rebuilt on each call but points at members, so the returned reference lives as long
// as the object. An index outside the range is clamped: -3 gives the title, 99 the year.
CString& CTrackInfo::Text(int index) {
  CString* texts[11] = {&m_title, &m_artist, &m_albumTitle, &m_description, &m_rating, &m_copyright,
                        &m_text7, &m_text8,  &m_genre,      &m_text10,      &m_year};
  return *texts[std::clamp(index, 0, 10)];
}

// The two must be different objects, because clearing the target first would empty the source as
// well. Genre and year, which ReadID3Tags may have filled, are not carried over.
void CopyTrackInfo(CTrackInfo& to, const CTrackInfo& from) {
  to.Clear();
  to.m_sessionType = from.m_sessionType;
  to.m_mode = from.m_mode;
  to.m_blockType = from.m_blockType;
  to.m_kind = from.m_kind;
  to.m_avInfo = from.m_avInfo;
  to.m_text = from.m_text;
  to.m_probeFlags = from.m_probeFlags;
  to.m_mountValue = from.m_mountValue;
  to.m_dataOffset = from.m_dataOffset;
  to.m_dataLength = from.m_dataLength;
  to.m_leadBlocks = from.m_leadBlocks;
  to.m_lengthBlocks = from.m_lengthBlocks;
  to.m_title = from.m_title;
  to.m_artist = from.m_artist;
  to.m_albumTitle = from.m_albumTitle;
  to.m_description = from.m_description;
  to.m_cdTextValue = from.m_cdTextValue;
}

// Swaps whatever follows the last dot: "song.mp3" gives "song.cdg". A path without a dot gets the
// ending appended.
CString CdgCompanionName(const CString& path) {
  const int dot = path.ReverseFind('.');
  return (dot >= 0 ? path.Left(dot) : path) + ".cdg";
}

namespace {

// Succeeds only when all the bytes asked for were read. A range past the end, a short read and a
// thrown CException all come back as FALSE, so probes can try offsets without handling exceptions.
// The file position is left behind the bytes read.
BOOL ReadAt(CFile64& file, ULONGLONG offset, BYTE* buffer, UINT count) {
  try {
    if (offset + count > file.GetLength64()) return FALSE;
    file.Seek64(static_cast<LONGLONG>(offset), CFile::begin);
    return file.Read64(buffer, count) == count;
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
}

// Bytes of a fixed-size text field, up to the first zero byte.
CString FieldText(const BYTE* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return CString(reinterpret_cast<const char*>(p), static_cast<int>(len));
}

CString Trimmed(CString text) {
  text.Trim(" ");
  return text;
}

// Opens the file a second time by its path and walks the RIFF chunks with the mmio functions. The
// description is written only after the format has passed, and a refused format is logged while a
// file that is no WAVE at all fails silently. The conversion flag is read from the description
// passed in.
BOOL ProbeWav(const CString& path, CCdxLog* log, const CString& source, CTrackInfo& info, DWORD blockType) {
  HMMIO h = mmioOpen(path, nullptr, MMIO_READ);
  if (h == nullptr) return FALSE;
  MMCKINFO riff, chunk;
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  // The format, with the extension of WAVE_FORMAT_EXTENSIBLE when present.
  BYTE format[40] = {};
  LONG formatBytes = 0;
  bool found = false;
  if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    // The read is capped at the 40 bytes of the buffer, and a shorter chunk leaves the rest zero.
    // The ascend is needed because the search for the data chunk goes on from the current
    // position; without it that search would start inside the format chunk.
    if (mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && chunk.cksize >= 16 &&
        (formatBytes = static_cast<LONG>(std::min<DWORD>(chunk.cksize, sizeof(format)))) > 0 &&
        mmioRead(h, reinterpret_cast<char*>(format), formatBytes) == formatBytes &&
        mmioAscend(h, &chunk, 0) == MMSYSERR_NOERROR) {
      chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
      found = mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
    }
  }
  mmioClose(h, 0);
  if (!found) return FALSE;
  const DWORD tag = win32::GetLe16(format), channels = win32::GetLe16(format + 2), rate = win32::GetLe32(format + 4),
              bits = win32::GetLe16(format + 14);
  // PCM: format tag 1, or WAVE_FORMAT_EXTENSIBLE (0xFFFE) whose sub-format
  // is PCM and whose samples fill their containers.
  static const BYTE kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // At least 40 bytes must have been read, or the sub-format at offset 24 would be compared with
  // incomplete data. Offset 18 holds the valid bits per sample, which must equal the container
  // size.
  const bool extensiblePcm = tag == 0xFFFE && formatBytes >= 40 && win32::GetLe16(format + 18) == bits &&
                             std::memcmp(format + 24, kPcmSubFormat, 16) == 0;
  const bool pcm = tag == 1 || extensiblePcm;
  const bool plain = rate == 44100 && channels == 2 && bits == 16;
  // With conversion allowed: 8-, 16- or 24-bit mono or stereo at 8,000 to
  // 48,000 Hz.
  const bool convertible = (info.m_probeFlags & kCdxProbeWavConvert) && rate >= 8000 && rate <= 48000 &&
                           (channels == 1 || channels == 2) && (bits == 8 || bits == 16 || bits == 24);
  if (!pcm || (!plain && !convertible)) {
    if (log != nullptr) log->EventQEL(source, 1, 3, kCdxMsgWavFormat, kCdxMsgWavFormat, (LPCSTR)path);
    return FALSE;
  }
  info.m_sessionType = 0;
  info.m_mode = 0;
  info.m_avInfo.SetQuality(0);
  info.m_avInfo.SetChannel(channels);
  info.m_avInfo.SetSample(bits);
  info.m_avInfo.SetFrequency(rate);
  // The chunk structure keeps its values after mmioClose, so the offset and size of the data chunk
  // can still be used here.
  info.m_dataOffset = chunk.dwDataOffset;
  info.m_kind = CdxTrackWav;
  info.m_blockType = blockType;
  // The data converted to 44,100 Hz 16-bit stereo.
  ULONGLONG size = chunk.cksize;
  // Ten seconds of 8-bit mono at 22,050 Hz are 220,500 bytes: 441,000 as 16-bit, 882,000 as
  // stereo, 1,764,000 at 44,100 Hz, which makes 750 blocks. The 64-bit type is needed because a
  // 32-bit chunk size times 44,100 would overflow.
  if (bits == 8) size <<= 1;
  if (bits == 24) size = size / 3 * 2;
  if (channels == 1) size <<= 1;
  info.m_dataLength = size * 44100 / rate;
  // Blocks count the audio: 2,352 bytes each, also when the CD+G companion
  // adds its 96 bytes of sub-code to every block read.
  info.m_lengthBlocks = static_cast<DWORD>((info.m_dataLength + 2351) / 2352);
  return TRUE;
}

// The parser is destroyed after the try block, so it is released on success, on a failed parse and
// on a caught exception alike.
BOOL ProbeMp3(CFile64& file, CCdxLog* log, const CString& source, CTrackInfo& info, DWORD blockType) {
  Mp3Handle* parser = nullptr;
  if (!Mp3Succeeded(Mp3ParserCreate(&parser))) return FALSE;
  BOOL ok = FALSE;
  try {
    const ULONGLONG length = file.GetLength64();
    file.SeekToBegin64();
    SMp3StreamInfo stream;
    if (Mp3ParseFile(file, parser, stream)) {
      ReadID3Tags(file, info);
      info.m_sessionType = 0;
      info.m_mode = 0;
      info.m_kind = CdxTrackMp3;
      info.m_blockType = blockType;
      info.m_avInfo.SetAudioBitRate(stream.bitRate);
      info.m_avInfo.SetChannel(stream.channels);
      info.m_avInfo.SetFrequency(stream.sampleRate);
      info.m_dataOffset = 0;
      // This is the size of the compressed file, unlike ProbeWav, which stores the length after
      // conversion. Only m_lengthBlocks speaks of decoded audio here.
      info.m_dataLength = length;
      info.m_leadBlocks = 0;
      // The decoded length at 44,100 Hz in whole blocks: the last block is
      // completed with silence rather than cut.
      const ULONGLONG samples = stream.sampleRate == 0
                                    ? 0
                                    : (stream.samples * 44100 + stream.sampleRate - 1) / stream.sampleRate;
      // A block holds 588 samples, 1/75 second at 44,100 Hz. For 1,152,000 samples at 48,000 Hz
      // the line above gives 1,058,400, exactly 1,800 blocks; one sample more gives 1,058,401 and
      // so 1,801 blocks.
      info.m_lengthBlocks = static_cast<DWORD>((samples + 587) / 588);
      // A stream longer or shorter than its header says plays whole; the
      // header was wrong (files joined, or a file cut short).
      if (stream.headerFrames != 0 && stream.headerFrames != stream.scannedFrames && log != nullptr)
        log->EventQEL(source, 1, 3, kCdxMsgMp3Length, kCdxMsgMp3Length, (LPCSTR)file.GetFilePath(),
                      static_cast<unsigned long>(stream.scannedFrames),
                      static_cast<unsigned long>(stream.headerFrames));
      // Parsing restores the position it found, but reading the tags has moved it since.
      file.SeekToBegin64();
      ok = TRUE;
    }
  } catch (CException* e) {
    e->Delete();
    ok = FALSE;
  }
  Mp3ParserDestroy(parser);
  return ok;
}

// Start and size come from the MPEG analysis in sectors and are multiplied up to bytes, widened
// first so that large files do not overflow 32 bits.
BOOL ProbeMpeg(CFile64& file, CCdxLog* log, CTrackInfo& info) {
  if (!CdxGetMPEGInfo(file, info.m_avInfo, (info.m_probeFlags & kCdxProbeMpegNoScan) ? FALSE : TRUE, log, nullptr))
    return FALSE;
  info.m_sessionType = 2;
  info.m_mode = 2;
  info.m_blockType = 1;
  info.m_kind = CdxTrackMpeg;
  info.m_dataOffset = static_cast<ULONGLONG>(info.m_avInfo.GetRelStart()) * kMpegSectorSize;
  info.m_dataLength = static_cast<ULONGLONG>(info.m_avInfo.GetRelSize()) * kMpegSectorSize;
  info.m_leadBlocks = 150;
  info.m_lengthBlocks = info.m_avInfo.GetRelSize();
  // The first flag wins: with both set, 75 blocks are added and the 2 are not.
  if (info.m_probeFlags & kCdxProbeMpegForm2Gap) info.m_lengthBlocks += 75;
  else if (info.m_probeFlags & kCdxProbeMpegVcd) info.m_lengthBlocks += 2;
  return TRUE;
}

// A UDF dstring (ECMA-167 1/7.2.12) converted to UTF-8.
CString DString(const BYTE* d, size_t size) {
  const BYTE compression = d[0];
  size_t used = d[size - 1];
  // The field's last byte counts the bytes in use, including the compression byte at the front. A
  // count of zero or one that reaches past the field is replaced by the largest possible, and the
  // loops then stop at the first zero character.
  if (used == 0 || used >= size) used = size - 1;
  std::string out;
  if (compression == 8) {
    for (size_t i = 1; i < used && d[i] != 0; ++i) cdx::Utf8Append(out, d[i]);
  } else {
    // Characters are big-endian pairs starting at byte 1. The second bound keeps the low byte of
    // the last pair inside the field when the stored count is odd or even.
    for (size_t i = 1; i + 1 < used + 1 && i + 1 < size; i += 2) {
      const char32_t c = static_cast<char32_t>(d[i] << 8 | d[i + 1]);
      if (c == 0) break;
      cdx::Utf8Append(out, c);
    }
  }
  // UTF-8 can outgrow the field: 30 one-byte characters above 0x7F become 60 bytes.
  if (out.size() > 32) out.resize(cdx::Utf8CutPoint(out.c_str(), 32));
  return CString(out.c_str());
}

// One way an image can be stored: block format, and whether 150 blocks precede the volume.
// ProbeDataImage tries the rows in order and the first match decides.
struct Layout {
  // For UDF rows, the anchor descriptor in block 256: 256 * 2,352 + 16 = 602,128. For the other
  // rows, byte 1 of the descriptor in block 16, where its identifier starts: 16 * 2,048 + 1 =
  // 32,769. Rows with a lead add 150 to the block number.
  ULONGLONG offset;
  bool udf;
  DWORD mode;
  DWORD blockType;
  DWORD lead;
  // Used only to find the second UDF descriptor; in the other rows the offset already includes it,
  // so they hold 0.
  DWORD userData;  // offset of the user data inside a block
};

// The UDF rows come first, so an image carrying both UDF and ISO 9660 descriptors is described by
// its UDF volume.
constexpr Layout kLayouts[] = {
    {524288, true, 1, 0, 0, 0},    {598016, true, 1, 1, 0, 0},    {602128, true, 1, 2, 0, 16},
    {598024, true, 2, 1, 0, 8},    {602136, true, 2, 2, 0, 24},   {831488, true, 1, 0, 150, 0},
    {948416, true, 1, 1, 150, 0},  {954928, true, 1, 2, 150, 16}, {948424, true, 2, 1, 150, 8},
    {954936, true, 2, 2, 150, 24}, {32769, false, 1, 0, 0, 0},    {37377, false, 1, 1, 0, 0},
    {37649, false, 1, 2, 0, 0},    {37385, false, 2, 1, 0, 0},    {37657, false, 2, 2, 0, 0},
    {339969, false, 1, 0, 150, 0}, {387777, false, 1, 1, 150, 0}, {390449, false, 1, 2, 150, 0},
    {387785, false, 2, 1, 150, 0}, {390457, false, 2, 2, 150, 0},
};

BOOL ProbeDataImage(CFile64& file, CTrackInfo& info) {
  ULONGLONG length = 0;
  try {
    length = file.GetLength64();
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  BYTE buffer[1024];
  for (const Layout& layout : kLayouts) {
    // A full 1,024 bytes must exist at the offset; a shorter image just moves on to the next row.
    if (length <= layout.offset || !ReadAt(file, layout.offset, buffer, sizeof buffer)) continue;
    CString name;
    bool cdi = false;
    if (layout.udf) {
      WORD id = 0, crcLength = 0;
      DWORD location = 0;
      // Tag 2 is the anchor, whose field at byte 20 gives the block where the volume descriptor
      // sequence starts. The tag expected there is 1, the primary volume descriptor with the name.
      if (!CheckUdfTag(buffer, sizeof buffer, &id, &crcLength, &location) || id != 2) continue;
      const DWORD sequence = win32::GetLe32(buffer + 20);
      const DWORD blockSize = CdxBlockSizeFromType(static_cast<int>(layout.blockType));
      // Block numbers in the descriptor do not count the lead, so it is added. With 2,352-byte
      // blocks, a lead of 150, user data at 24 and sequence block 32, the position is 182 * 2,352
      // + 24 = 428,088.
      const ULONGLONG at = (static_cast<ULONGLONG>(sequence) + layout.lead) * blockSize + layout.userData;
      if (!ReadAt(file, at, buffer, sizeof buffer)) continue;
      if (!CheckUdfTag(buffer, sizeof buffer, &id, &crcLength, &location) || id != 1) continue;
      const BYTE* dstring = buffer + 24;
      if (dstring[0] != 8 && dstring[0] != 16) continue;
      name = DString(dstring, 32);
    } else {
      if (std::memcmp(buffer, "CD00", 4) == 0) {
      } else if (std::memcmp(buffer, "CD-I", 4) == 0) {
        cdi = true;
      } else {
        continue;
      }
      // The buffer starts at byte 1 of the descriptor, so 39 here is byte 40, where the volume
      // identifier stands.
      name = FieldText(buffer + 39, 32);
    }
    name.TrimRight(" ");
    info.m_text = name;
    info.m_mode = layout.mode;
    info.m_blockType = layout.blockType;
    info.m_kind = CdxTrackData;
    info.m_dataOffset = 0;
    info.m_dataLength = length;
    info.m_leadBlocks = layout.lead;
    const DWORD blockSize = CdxBlockSizeFromType(static_cast<int>(layout.blockType));
    info.m_lengthBlocks = static_cast<DWORD>((length + blockSize - 1) / blockSize);
    // Only a mode 2 image can become session type 3; a CD-I identifier found in a mode 1 row still
    // gives 1.
    info.m_sessionType = layout.mode == 1 ? 1 : cdi ? 3 : 2;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// The output values are filled before the checks, so they may be set although the answer is FALSE;
// only a null or too short buffer leaves them untouched. Callers must test the answer first.
BOOL CheckUdfTag(const BYTE* buffer, DWORD length, WORD* identifier, WORD* crcLength, DWORD* location) {
  if (buffer == nullptr || length < 16) return FALSE;
  BYTE sum = 0;
  // Byte 4 holds the checksum itself and so cannot be part of the sum.
  for (int i = 0; i < 16; ++i)
    if (i != 4 && i != 5) sum = static_cast<BYTE>(sum + buffer[i]);
  const WORD crcLen = win32::GetLe16(buffer + 10);
  if (identifier != nullptr) *identifier = win32::GetLe16(buffer);
  if (crcLength != nullptr) *crcLength = crcLen;
  if (location != nullptr) *location = win32::GetLe32(buffer + 12);
  if (sum != buffer[4]) return FALSE;
  // Keeps the CRC inside the caller's buffer whatever length the tag claims: of 1,024 bytes at
  // most 1,008 are covered.
  const DWORD covered = std::min<DWORD>(crcLen, length - 16);
  return CdxCRC16(buffer + 16, covered, 0, 0) == win32::GetLe16(buffer + 8);
}

BOOL IsMpegInSectors(CFile64& file) {
  BYTE sector[kMpegSectorSize];
  if (!ReadAt(file, 0, sector, kMpegSectorSize)) return FALSE;
  return AlignMpegPacks(sector, nullptr, nullptr, kMpegSectorSize);
}

namespace {

// Number of an ID3v2 frame identifier by its place in the known list,
// counted from 2; 0 when unknown.
int ID3FrameCode(const BYTE* id) {
  static const char* const kKnown[] = {"COMM", "TALB", "TCOM", "TCON", "TCOP", "TDAT", "TIME", "TIT1", "TIT2", "TIT3",
                                       "TLAN", "TPE1", "TPE2", "TPE3", "TPE4", "TPUB", "TRCK", "TSRC", "TYER"};
  for (int i = 0; i < 19; ++i)
    if (std::memcmp(id, kKnown[i], 4) == 0) return i + 2;
  return 0;
}

// Each byte carries seven bits, so 00 00 02 01 means 2 * 128 + 1 = 257, and the result stays below
// 2^28.
DWORD SyncSafe(const BYTE* p) {
  return (static_cast<DWORD>(p[0] & 0x7F) << 21) | ((p[1] & 0x7F) << 14) | ((p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}

}  // namespace

// The presence of an "ID3" head decides which tag is used: if its body cannot be read, the ID3v1
// tag is not tried instead. The texts are trimmed in either case, and the file position is not
// restored.
void ReadID3Tags(CFile64& file, CTrackInfo& info) {
  BYTE head[10];
  ULONGLONG length = 0;
  try {
    length = file.GetLength64();
  } catch (CException* e) {
    e->Delete();
    return;
  }
  if (ReadAt(file, 0, head, 10) && std::memcmp(head, "ID3", 3) == 0) {
    const DWORD size = SyncSafe(head + 6);
    const bool v24 = head[3] >= 4;
    std::vector<BYTE> body(size);
    if (size > 0 && size <= length - 10 && ReadAt(file, 10, body.data(), size)) {
      DWORD at = 0;
      // The walk needs a whole ten-byte frame header. Unknown frames are stepped over by their
      // size, and a repeated frame overwrites the text of the earlier one.
      while (at + 10 <= size) {
        const BYTE* frame = body.data() + at;
        // Version 2.4 codes frame sizes sync-safe, earlier versions plainly.
        const DWORD frameSize = v24 ? SyncSafe(frame + 4) : win32::GetBe32(frame + 4);
        const int code = ID3FrameCode(frame);
        if (frameSize > size) break;
        if (code == 0 && frameSize == 0xFFFFFFFFu) break;
        if (frame[0] == 0) break;  // padding
        // A frame is read only when it ends inside the tag.
        if (static_cast<ULONGLONG>(at) + 10 + frameSize > size) break;
        CString* target = nullptr;
        switch (code) {
          case 2: target = &info.m_description; break;
          case 3: target = &info.m_albumTitle; break;
          case 5: target = &info.m_genre; break;
          case 10: target = &info.m_title; break;
          case 13: target = &info.m_artist; break;
          case 20: target = &info.m_year; break;
          default: break;
        }
        if (target != nullptr) {
          // Text frames start with one encoding byte. A comment frame has three language bytes
          // after it and then a short description, of which 5 covers the single zero byte of an
          // empty one.
          const LONG skip = code == 2 ? 5 : 1;
          const LONG textLength = static_cast<LONG>(frameSize) - skip;
          // An empty frame gives a negative length and leaves the text as it was.
          if (textLength >= 0) {
            const BYTE* text = frame + 10 + skip;
            size_t n = 0;
            while (n < static_cast<size_t>(textLength) && n < 255 && text[n] != 0) ++n;
            *target = CString(reinterpret_cast<const char*>(text), static_cast<int>(n));
          }
        }
        at += 10 + frameSize;
      }
    }
  } else {
    BYTE tag[128];
    if (length >= 128 && ReadAt(file, length - 128, tag, 128) && std::memcmp(tag, "TAG", 3) == 0) {
      info.m_title = FieldText(tag + 3, 30);
      info.m_artist = FieldText(tag + 33, 30);
      info.m_albumTitle = FieldText(tag + 63, 30);
      info.m_description = FieldText(tag + 97, 30);
      // The genre byte of the ID3v1 tag. With an ID3v2 tag this value stays at -1.
      info.m_cdTextValue = tag[127];
    }
  }
  info.m_title = Trimmed(info.m_title);
  info.m_artist = Trimmed(info.m_artist);
  info.m_albumTitle = Trimmed(info.m_albumTitle);
  info.m_description = Trimmed(info.m_description);
}

// Each piece goes either to the feed, until a header is found, or to the scan after that. An
// exception from the file passes to the caller, and the position is then not restored.
BOOL Mp3ParseFile(CFile64& file, Mp3Handle* parser, SMp3StreamInfo& stream) {
  const ULONGLONG start = file.GetPosition64();
  const ULONGLONG length = file.GetLength64();
  std::vector<BYTE> buffer(8192);
  bool found = false, whole = true;
  for (;;) {
    const UINT got = file.Read64(buffer.data(), 8192);
    if (!found) {
      found = Mp3ParserFeed(parser, buffer.data(), got, length) == MP3_OK;
    } else if (!Mp3Succeeded(Mp3ParserScan(parser, buffer.data(), got))) {
      whole = false;
      break;
    }
    // A short read marks the end of the file. A length that is an exact multiple of 8,192 takes
    // one more read, of 0 bytes.
    if (got < 8192) break;
  }
  // The empty call closes the scan and is skipped when a scan failed. Such a failure does not by
  // itself fail the parse: the answer still depends on the header found and on Mp3ParserGetInfo.
  if (found && whole) Mp3ParserScan(parser, nullptr, 0);
  file.Seek64(static_cast<LONGLONG>(start), CFile::begin);
  return found && Mp3Succeeded(Mp3ParserGetInfo(parser, &stream));
}

BOOL ProbeTrackFile(CFile64& file, CCdxLog* log, CTrackInfo& info, DWORD sessionType, DWORD mode, DWORD blockType,
                    ULONGLONG startOffset, ULONGLONG endOffset, LONG mountValue, DWORD probeFlags) {
  CString source;
  CdxLoadString(source, kCdxMsgProbeSource);
  // Must come before the fields below are set, since it would wipe the flags the probes read.
  info.Clear();
  info.m_probeFlags = probeFlags;
  info.m_mountValue = mountValue;
  info.m_mode = mode;
  info.m_dataOffset = startOffset;
  info.m_sessionType = sessionType;
  info.m_kind = CdxTrackRaw;
  info.m_blockType = blockType;
  ULONGLONG length = 0;
  try {
    length = file.GetLength64();
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  // An end of 0 means the end of the file. An end at or before the start gives an empty range
  // rather than a wrapped-around length.
  const ULONGLONG end = endOffset == 0 ? length : endOffset;
  info.m_dataLength = end > startOffset ? end - startOffset : 0;
  info.m_leadBlocks = 0;
  const DWORD size = CdxBlockSizeFromType(static_cast<int>(blockType));
  info.m_lengthBlocks = size == 0 ? 0 : static_cast<DWORD>((info.m_dataLength + size - 1) / size);

  const CString path = file.GetFilePath();
  // A path without a dot stays raw and goes to the data-image probe; the look at the first sector
  // is made only for an extension that is not in the list.
  const int dot = path.ReverseFind('.');
  LONG kind = CdxTrackRaw;
  if (dot >= 0) {
    const CString ext = path.Mid(dot);
    if (ext.CompareNoCase(".MP3") == 0) kind = CdxTrackMp3;
    else if (ext.CompareNoCase(".MPG") == 0 || ext.CompareNoCase(".MPEG") == 0 || ext.CompareNoCase(".DAT") == 0)
      kind = CdxTrackMpeg;
    else if (ext.CompareNoCase(".WMA") == 0) kind = CdxTrackWma;
    else if (ext.CompareNoCase(".WAV") == 0) kind = CdxTrackWav;
    else if (IsMpegInSectors(file)) kind = CdxTrackMpeg;
  }
  // Audio files get block type 4 when the companion ".cdg" file exists and 2 otherwise. The range
  // test relies on WAV, WMA and MP3 having neighbouring kind numbers.
  DWORD audioBlockType = 2;
  if (kind >= CdxTrackWav && kind <= CdxTrackMp3)
    audioBlockType = GetFileAttributes(CdgCompanionName(path)) != INVALID_FILE_ATTRIBUTES ? 4 : 2;

  BOOL ok = FALSE;
  // Only one probe runs: a ".wav" or ".mp3" file that its probe refuses is not tried as a data
  // image.
  switch (kind) {
    case CdxTrackWav: ok = ProbeWav(path, log, source, info, audioBlockType); break;
    case CdxTrackWma:
      ok = CdxWmaAvailable(FALSE) ? ProbeWmaFile(path, log, source, info, audioBlockType, length) : FALSE;
      break;
    case CdxTrackMp3: ok = g_cdxMP3Decode ? ProbeMp3(file, log, source, info, audioBlockType) : FALSE; break;
    case CdxTrackMpeg: ok = ProbeMpeg(file, log, info); break;
    default:
      ok = ProbeDataImage(file, info);
      // Added after the probe, which sets the block count anew, and whether or not the image was
      // recognised.
      if (probeFlags & kCdxProbeDataPregap) info.m_lengthBlocks += 150;
      break;
  }
  // ProbeWav and ProbeDataImage write nothing until they have recognised the file, so after their
  // refusal the raw offset and length set above still stand.
  if (!ok) info.m_kind = CdxTrackRaw;
  return ok;
}

// Track files: the description of one audio, video or data-image file
// taken as a track of a disc (CTrackInfo), and the probe that recognises
// such a file and fills the description (ProbeTrackFile).
#pragma once

#include "core/file64.h"
#include "core/log.h"
#include "core/medium.h"
#include "mfc/object.h"

// Kinds of track file.
enum ECdxTrackKind : LONG {
  CdxTrackRaw = -1,  // not recognised: read raw
  CdxTrackData = 0,  // data track image (ISO 9660, UDF, CD-i)
  CdxTrackWav = 1,   // RIFF/WAVE PCM
  CdxTrackWma = 2,   // Windows Media audio
  CdxTrackMp3 = 3,   // MPEG-1/2 Audio Layer III
  CdxTrackMpeg = 4,  // MPEG program stream in 2,324-byte sectors
};

// Probe flags (from the mount flags of the medium).
constexpr DWORD kCdxProbeMpegForm2Gap = 0x04;  // MPEG sectors: 30 leading zero sectors, Video CD sub-headers
constexpr DWORD kCdxProbeMpegVcd = 0x08;       // MPEG sectors: Video CD sub-headers
constexpr DWORD kCdxProbeDataPregap = 0x10;    // a data track's length includes 150 blocks
constexpr DWORD kCdxProbeMpegNoScan = 0x20;    // MPEG analysis without its scan
constexpr DWORD kCdxProbeWavConvert = 0x40;    // WAV files that need conversion are allowed

// Messages of the probe and the codec.
constexpr DWORD kCdxMsgCodecSource = 16468;
constexpr DWORD kCdxMsgProbeSource = 16469;
constexpr DWORD kCdxMsgMp3SeekFailed = 16476;
constexpr DWORD kCdxMsgMp3Length = 16477;  // path, frames found, frames the header announces
constexpr DWORD kCdxMsgWmaProbe = 16502;
constexpr DWORD kCdxMsgWmaReader = 16503;
constexpr DWORD kCdxMsgWmaProfileManager = 16504;
constexpr DWORD kCdxMsgWmaProfile = 16505;
constexpr DWORD kCdxMsgWmaAdvanced = 16506;
constexpr DWORD kCdxMsgWmaClock = 16507;
constexpr DWORD kCdxMsgWmaStart = 16508;
constexpr DWORD kCdxMsgWmaWriter = 16509;
constexpr DWORD kCdxMsgWavFormat = 17532;

class QEL_EXPORT CTrackInfo : public CObject {
 public:
  CTrackInfo() { Clear(); }
  ~CTrackInfo() override = default;
  CTrackInfo(const CTrackInfo&) = default;
  CTrackInfo& operator=(const CTrackInfo&) = default;
  // Restores the defaults and empties all texts.
  void Clear();
  // The eleven texts in their order (0 title .. 10 year).
  CString& Text(int index);

  DWORD m_sessionType;
  DWORD m_mode;
  DWORD m_blockType;
  LONG m_kind;
  CCdxAVInfo m_avInfo;
  CString m_text;  // description text (a data image's volume name)
  DWORD m_probeFlags;
  LONG m_mountValue;
  ULONGLONG m_dataOffset;
  ULONGLONG m_dataLength;
  DWORD m_leadBlocks;
  DWORD m_lengthBlocks;
  CString m_title, m_artist, m_albumTitle, m_description, m_rating, m_copyright, m_text7, m_text8, m_genre, m_text10,
      m_year;
  LONG m_cdTextValue;
};

// Copies what the codec keeps of a description: everything but the texts
// after the description (rating .. year), which stay empty.
QEL_EXPORT void CopyTrackInfo(CTrackInfo& to, const CTrackInfo& from);

// Recognises `file` (opened, its path set) as a track file and fills
// `info`; answers 0 with kind -1 when it is not one.
QEL_EXPORT BOOL ProbeTrackFile(CFile64& file, CCdxLog* log, CTrackInfo& info, DWORD sessionType, DWORD mode,
                               DWORD blockType, ULONGLONG startOffset, ULONGLONG endOffset, LONG mountValue,
                               DWORD probeFlags);

// The ECMA-167 descriptor tag at the start of `buffer`: answers whether
// checksum and CRC hold; fills identifier, CRC length and location.
QEL_EXPORT BOOL CheckUdfTag(const BYTE* buffer, DWORD length, WORD* identifier, WORD* crcLength, DWORD* location);
// Reads the ID3v2 tag at the start of the file, else the ID3v1 tag at its
// end, into the description's texts.
QEL_EXPORT void ReadID3Tags(CFile64& file, CTrackInfo& info);
// Whether the first 2,324 bytes of the file form an MPEG pack.
QEL_EXPORT BOOL IsMpegInSectors(CFile64& file);
// A Windows Media audio file's description from its header attributes
// (logs 16502 when the file cannot be used).
BOOL ProbeWmaFile(const CString& path, CCdxLog* log, const CString& source, CTrackInfo& info, DWORD blockType,
                  ULONGLONG length);
struct Mp3Handle;
struct SMp3StreamInfo;
// Feeds the MP3 kit's stream parser the file from its current position up
// to the first frame header and then to the end, so that the stream
// information holds the decoded length; the file is left where it was.
// FALSE when no frame header is found.
QEL_EXPORT BOOL Mp3ParseFile(CFile64& file, Mp3Handle* parser, SMp3StreamInfo& stream);
// The companion ".cdg" file of an audio track file.
QEL_EXPORT CString CdgCompanionName(const CString& path);

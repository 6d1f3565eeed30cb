// Media, label print jobs and stream records of the disc model.
//
// CCdxMedium says where a layout's or a track's data comes from or goes to:
// the disc in a device, an image file, a file-system database (the image
// settings record of a layout) or a network job, plus what a mounted disc
// revealed (state, type, ATIP) and what the user asked for it (suggested
// layout values, label print job, bar codes, description).
#pragma once

#include <memory>
#include <type_traits>

#include "core/value_helpers.h"
#include "mfc/afx.h"
#include "mfc/collections.h"

class CFile64;
class CCdpImageData;

// How a medium archives the image settings record it may carry. The record's
// class belongs to the image layer, which the disc model does not include;
// the image layer installs these two functions when the library loads.
struct SCdxImageRecordArchive {
  // Writes the record, or a null object, to a storing archive.
  void (*write)(CArchive& ar, CCdpImageData* record);
  // Reads a record of the image settings class (or one derived from it), or
  // a null object; any other class raises the archive exception. The record
  // is owned jointly by every medium of the archive that reads it.
  std::shared_ptr<CCdpImageData> (*read)(CArchive& ar);
};
QEL_EXPORT void CdxSetImageRecordArchive(const SCdxImageRecordArchive& archive);

// Kind of a session (also the suggested session type of a medium).
enum ECdxSessionType : int {
  CDX_SESSION_CDDA = 0,   // CD-DA or CD-ROM
  CDX_SESSION_MODE1 = 1,  // CD-ROM Mode 1
  CDX_SESSION_XA = 2,     // CD-ROM XA
  CDX_SESSION_CDI = 3,    // CD-I
  CDX_SESSION_NONE = 4,   // none or not yet determined (open)
};

// Sector mode of a track.
enum ECdxCDMode : int {
  CDX_MODE_AUDIO = 0,
  CDX_MODE_1 = 1,
  CDX_MODE_2 = 2,
};

// Medium type bits and the values the command sets report.
enum ECdxMediumType : DWORD {
  CDX_MEDIUM_CD = 0x800000,
  CDX_MEDIUM_DDCD = 0x400000,
  CDX_MEDIUM_DVD = 0x200000,
  CDX_MEDIUM_RECORDABLE = 0x100000,
  CDX_MEDIUM_REWRITABLE = 0x080000,
  CDX_MEDIUM_OVERWRITABLE = 0x020000,
  CDX_MEDIUM_DUAL_LAYER = 0x008000,
  CDX_MEDIUM_LAYER_JUMP = 0x004000,
  CDX_MEDIUM_RAM = 0x000020,
  CDX_MEDIUM_PLUS = 0x000010,

  CDX_MEDIUM_CDROM = 0x800000,
  CDX_MEDIUM_CDR = 0x900000,
  CDX_MEDIUM_CDRW = 0x980000,
  CDX_MEDIUM_DVDROM = 0x200000,
  CDX_MEDIUM_DVDR = 0x300000,
  CDX_MEDIUM_DVDRW_SEQ = 0x380000,
  CDX_MEDIUM_DVDRW_RO = 0x3A0000,
  CDX_MEDIUM_DVDR_DL_SEQ = 0x308000,
  CDX_MEDIUM_DVDR_DL_JUMP = 0x30C000,
  CDX_MEDIUM_DVDPR = 0x300010,
  CDX_MEDIUM_DVDPRW = 0x3A0010,
  CDX_MEDIUM_DVDPR_DL = 0x308010,
  CDX_MEDIUM_DVDRAM = 0x3A0020,
  CDX_MEDIUM_DDCDROM = 0x400000,
  CDX_MEDIUM_DDCDR = 0x500000,
  CDX_MEDIUM_DDCDRW = 0x580000,
};

// Medium states (signed): 0 blank, above 0 the disc identity.
constexpr LONG CDX_STATE_BLANK = 0;
constexpr LONG CDX_STATE_UNKNOWN = -1;
constexpr LONG CDX_STATE_MIXED = -2;
constexpr LONG CDX_STATE_NO_MEDIUM = -3;
constexpr LONG CDX_STATE_NO_DEVICE = -5;

// Size of the network block (a copy of the network record of a job).
constexpr DWORD CDX_NETINFO_SIZE = 164;
// Bytes of the ATIP descriptor kept with a medium.
constexpr DWORD CDX_ATIP_SIZE = 24;
// Capacities in blocks: the most a CD can address (every MSF time before the
// negative ones), and the most the settings and the image recorder accept for
// a DVD.
constexpr DWORD CDX_CD_CAPACITY_MAX = CDX_MSF_NEGATIVE_START;
constexpr DWORD CDX_DVD_CAPACITY_MAX = 5000000;
// Size limit of media stored by older archives: the CD's.
constexpr DWORD CDX_OLD_MEDIUM_SIZE_LIMIT = CDX_CD_CAPACITY_MAX;

// The label print job of a disc.
class QEL_EXPORT CCdxMediumLabel : public CObject {
  DECLARE_SERIAL(CCdxMediumLabel)

 public:
  CCdxMediumLabel();
  CCdxMediumLabel(const CCdxMediumLabel& other);
  CCdxMediumLabel& operator=(const CCdxMediumLabel& other);
  ~CCdxMediumLabel() override;

  void Clear();
  void Serialize(CArchive& ar) override;

  // Non-zero when the job text of that kind is set.
  BOOL PrintGoodDisc() const { return !m_goodJob.IsEmpty(); }
  BOOL PrintBadDisc() const { return !m_badJob.IsEmpty(); }
  BOOL RejectOnPrinterError() const { return m_rejectOnPrinterError; }
  BOOL RejectBadDisc() const { return m_rejectBadDisc; }
  // The good-disc job for a non-zero `which`, else the bad-disc job. The
  // text is only ever handed on as data; the toolkit never runs it.
  void GetCommandLineA(BOOL which, CString& text) const { text = which ? m_goodJob : m_badJob; }

  CString m_goodJob;
  CString m_badJob;
  DWORD m_rejectBadDisc;
  DWORD m_rejectOnPrinterError;
  DWORD m_thirdSetting;
};

// Stream information of a track: its audio format or MPEG stream.
enum ECdxMpegType : DWORD {
  CDX_MPEG_VIDEO = 0x01,
  CDX_MPEG_AUDIO1 = 0x02,
  CDX_MPEG_AUDIO2 = 0x04,
  CDX_MPEG_OGT = 0x08,
  CDX_MPEG_STILL1 = 0x40,
  CDX_MPEG_STILL2 = 0x80,
};
typedef DWORD ECdxMpegNorm;
typedef DWORD ECdxMpegVers;

class QEL_EXPORT CCdxAVInfo {
 public:
  CCdxAVInfo();
  CCdxAVInfo(const CCdxAVInfo& other) = default;
  // Copies every field except the play frames.
  CCdxAVInfo& operator=(const CCdxAVInfo& other);

  // Every field to its default except the play frames.
  void Clear();
  void Serialize(CArchive& ar);

  DWORD GetQuality() const { return m_quality; }
  void SetQuality(DWORD v) { m_quality = v; }
  DWORD GetAudioBitRate() const { return m_audioBitRate; }
  void SetAudioBitRate(DWORD v) { m_audioBitRate = v; }
  DWORD GetLayer() const { return m_layer; }
  void SetLayer(DWORD v) { m_layer = v; }
  DWORD GetChannel() const { return m_channels; }
  void SetChannel(DWORD v) { m_channels = v; }
  DWORD GetEmphasis() const { return m_emphasis; }
  void SetEmphasis(DWORD v) { m_emphasis = v; }
  DWORD GetAudioStreams() const { return m_audioStreams; }
  void SetAudioStreams(DWORD v) { m_audioStreams = v; }
  DWORD GetAudioMode() const { return m_audioMode; }
  void SetAudioMode(DWORD v) { m_audioMode = v; }
  DWORD GetSample() const { return m_bitsPerSample; }
  void SetSample(DWORD v) { m_bitsPerSample = v; }
  DWORD GetFrequency() const { return m_frequency; }
  void SetFrequency(DWORD v) { m_frequency = v; }
  DWORD GetRelStart() const { return m_relStart; }
  void SetRelStart(DWORD v) { m_relStart = v; }
  DWORD GetRelSize() const { return m_relSize; }
  void SetRelSize(DWORD v) { m_relSize = v; }
  DWORD GetType() const { return m_mpegType; }
  // Adds the given flags to the type.
  void SetType(DWORD flags) { m_mpegType |= flags; }
  ECdxMpegNorm GetNorm() const { return m_mpegNorm; }
  void SetNorm(ECdxMpegNorm v) { m_mpegNorm = v; }
  ECdxMpegVers GetVers() const { return m_mpegVers; }
  void SetVers(ECdxMpegVers v) { m_mpegVers = v; }
  DWORD GetHSize() const { return m_hSize; }
  void SetHSize(DWORD v) { m_hSize = v; }
  DWORD GetVSize() const { return m_vSize; }
  void SetVSize(DWORD v) { m_vSize = v; }
  DWORD GetHHighSize() const { return m_hHighSize; }
  void SetHHighSize(DWORD v) { m_hHighSize = v; }
  DWORD GetVHighSize() const { return m_vHighSize; }
  void SetVHighSize(DWORD v) { m_vHighSize = v; }
  // Aspect ratio and frame rate are kept as the value x 10,000, rounded
  // towards zero.
  DWORD GetAspectRatio() const { return m_aspectRatio; }
  void SetAspectRatio(double v) { m_aspectRatio = ScaledValue(v); }
  DWORD GetFrameRate() const { return m_frameRate; }
  void SetFrameRate(double v) { m_frameRate = ScaledValue(v); }
  DWORD GetVideoBitRate() const { return m_videoBitRate; }
  void SetVideoBitRate(DWORD v) { m_videoBitRate = v; }
  DWORD GetVBVSize() const { return m_vbvSize; }
  void SetVBVSize(DWORD v) { m_vbvSize = v; }
  DWORD GetConstrainedFlag() const { return m_constrained; }
  void SetConstrainedFlag(DWORD v) { m_constrained = v; }
  DWORD GetStillEndCode() const { return m_stillEndCode; }
  void SetStillEndCode(DWORD v) { m_stillEndCode = v; }
  DWORD GetPlayTime() const { return m_playTime; }
  void SetPlayTime(DWORD v) { m_playTime = v; }
  DWORD GetPlayFrames() const { return m_playFrames; }
  void SetPlayFrames(DWORD v) { m_playFrames = v; }
  void GetScanPoint(CDWordArray& points) const { points.Copy(m_scanPoints); }
  void SetScanPoint(const CDWordArray& points) { m_scanPoints.Copy(points); }

  BOOL IsTypeVideo() const { return (m_mpegType & CDX_MPEG_VIDEO) != 0; }
  BOOL IsTypeAudio() const { return (m_mpegType & (CDX_MPEG_AUDIO1 | CDX_MPEG_AUDIO2)) != 0; }
  BOOL IsTypeOGT() const { return (m_mpegType & CDX_MPEG_OGT) != 0; }
  BOOL IsTypeStill() const { return (m_mpegType & (CDX_MPEG_STILL1 | CDX_MPEG_STILL2)) != 0; }
  BOOL IsTypeInvalid() const { return FALSE; }

  bool operator==(const CCdxAVInfo& other) const;

 private:
  static DWORD ScaledValue(double v);

  DWORD m_quality;
  DWORD m_audioBitRate;
  DWORD m_layer;
  DWORD m_channels;
  DWORD m_emphasis;
  DWORD m_audioStreams;
  DWORD m_audioMode;
  DWORD m_bitsPerSample;
  DWORD m_frequency;
  DWORD m_relStart;
  DWORD m_relSize;
  DWORD m_mpegType;
  ECdxMpegNorm m_mpegNorm;
  ECdxMpegVers m_mpegVers;
  DWORD m_hSize;
  DWORD m_vSize;
  DWORD m_hHighSize;
  DWORD m_vHighSize;
  DWORD m_aspectRatio;
  DWORD m_frameRate;
  DWORD m_videoBitRate;
  DWORD m_vbvSize;
  DWORD m_constrained;
  DWORD m_stillEndCode;
  DWORD m_playTime;
  CDWordArray m_scanPoints;
  DWORD m_playFrames;
};

// The packed audio word of older archives: bits 0-3 quality, 4-9 bit rate
// code (rate = code x 8 + 8 kbit/s), 10 two channels, 11-15 bits per
// sample - 1, 16-31 frequency - 1.
struct QEL_EXPORT SCdxAudioInfoOld {
  DWORD m_word;

  SCdxAudioInfoOld() { Clear(); }
  void Clear() { m_word = 0xAC437CF1u; }
  SCdxAudioInfoOld& operator=(DWORD word) {
    m_word = word;
    return *this;
  }
  operator DWORD() const { return m_word; }

  void SetQuality(DWORD q);
  void SetBitRate(DWORD kbits);
  void SetChannel(DWORD n);
  void SetSample(DWORD bits);
  void SetFrequency(DWORD hz);
  DWORD GetQuality() const { return m_word & 0x0F; }
  DWORD GetBitRate() const { return ((m_word >> 4) & 0x3F) * 8 + 8; }
  DWORD GetChannel() const { return 1u << ((m_word >> 10) & 1); }
  DWORD GetSample() const { return ((m_word >> 11) & 0x1F) + 1; }
  DWORD GetFrequency() const { return (m_word >> 16) + 1; }
};

// Four track-at-once gaps of a writer, one byte each.
struct QEL_EXPORT SCdxTAOGap {
  DWORD m_word = 0;

  void Set(DWORD word) { m_word = word; }
  void Set(const SCdxTAOGap& other) { m_word = other.m_word; }
  DWORD Get() const { return m_word; }
  SCdxTAOGap& operator=(DWORD word) {
    m_word = word;
    return *this;
  }
  // Keeps, byte by byte, the smaller of the two values.
  void Minimum(const SCdxTAOGap& other);
};

class QEL_EXPORT CCdxMedium : public CObject {
  DECLARE_SERIAL(CCdxMedium)

 public:
  CCdxMedium();
  // Copies every field except the memory file (the copy has none).
  CCdxMedium(const CCdxMedium& other);
  // Copies every field except the memory file (the target keeps its own).
  CCdxMedium& operator=(const CCdxMedium& other);
  ~CCdxMedium() override;

  // Equal states and the same device, the same file name or the same
  // database.
  bool operator==(const CCdxMedium& other) const;
  bool operator!=(const CCdxMedium& other) const { return !(*this == other); }

  // Everything back to "no medium" except the network block.
  void Clear();
  void Serialize(CArchive& ar) override;

  void SetIndex(DWORD index, BOOL clearFirst);
  void SetName(LPCSTR path, BOOL clearFirst);
  void SetMemoryFile(CFile64& file);
  // Copies the 164-byte network record of a job into the network block.
  void SetNetwork(const BYTE* netInfo, BOOL clearFirst);
  void GetNetwork(BYTE* netInfo) const;
  // The same for the network record itself, which is a plain 164-byte
  // record.
  template <class NetInfo>
  void SetNetwork(const NetInfo& info, BOOL clearFirst) {
    static_assert(sizeof(NetInfo) == CDX_NETINFO_SIZE && std::is_trivially_copyable_v<NetInfo>,
                  "the network record is a plain 164-byte record");
    SetNetwork(reinterpret_cast<const BYTE*>(&info), clearFirst);
  }
  template <class NetInfo>
  void GetNetwork(NetInfo& info) const {
    static_assert(sizeof(NetInfo) == CDX_NETINFO_SIZE && std::is_trivially_copyable_v<NetInfo>,
                  "the network record is a plain 164-byte record");
    GetNetwork(reinterpret_cast<BYTE*>(&info));
  }
  void SetDataBase(CCdpImageData* database, BOOL clearFirst);

  void SetType(DWORD type) { m_mediumType = type; }
  DWORD GetMediumType() const { return m_mediumType; }
  void SetSize(DWORD size) { m_size = size; }
  DWORD GetSize() const { return m_size; }
  const CString& GetName() const { return m_name; }
  DWORD GetIndex() const { return m_deviceIndex; }
  CFile64* GetMemoryFile() const { return m_memoryFile; }
  CCdpImageData* GetDataBase() const { return m_database; }
  LONG GetState() const { return m_state; }
  void SetState(LONG state) { m_state = state; }
  void SetErasable(BOOL erasable) { m_erasable = erasable ? 1 : 0; }

  // Stores the four suggested values; the size only when it is not 0.
  void SetSuggested(ECdxSessionType sessionType, ECdxCDMode mode, ECdxCDBlock blockType, DWORD fourth, DWORD size);
  void GetSuggested(ECdxSessionType* sessionType, ECdxCDMode* mode, ECdxCDBlock* blockType, DWORD* fourth,
                    DWORD* size) const;

  // The drive's own value: readable and settable only while the state is
  // not negative (get answers -1 otherwise).
  DWORD Drive(BOOL set, DWORD& value);
  // The same DWORD without conditions.
  DWORD Object(BOOL set, DWORD& value);
  void SetNetCopies(DWORD copies) { m_driveValue = copies; }
  DWORD GetNetCopies() const { return m_driveValue; }

  void Description(BOOL set, CString& text);
  void Label(BOOL set, CCdxMediumLabel& label);
  // Index 0xFFFFFFFF removes all bar codes; an index beyond the list grows
  // it with empty texts.
  void SetBarCode(DWORD index, LPCSTR text);
  // Non-zero when the stored text is not empty.
  BOOL GetBarCode(DWORD index, CString& text) const;

  void Erase() { m_state = CDX_STATE_BLANK; }
  LONG GetError() const { return m_state < 0 ? m_state : 0; }
  // The disc identity rotated left by 8 bits; a negative state unchanged.
  DWORD GetCDDB() const;

  BOOL IsValid() const { return m_state >= 0; }
  BOOL IsMounted() const { return m_state >= 0 || m_state == CDX_STATE_UNKNOWN || m_state == CDX_STATE_MIXED; }
  BOOL IsBlank() const { return m_state == CDX_STATE_BLANK; }
  BOOL IsExisting() const { return m_state != CDX_STATE_NO_DEVICE; }
  BOOL IsCompatible() const { return m_state != CDX_STATE_MIXED; }
  BOOL IsErasable() const { return IsMounted() && m_erasable != 0; }
  BOOL IsDVD() const { return IsMounted() && (m_mediumType & CDX_MEDIUM_DVD) != 0; }
  BOOL IsDualLayer() const { return IsMounted() && (m_mediumType & CDX_MEDIUM_DUAL_LAYER) != 0; }
  BOOL IsRandomWritable() const;
  BOOL IsRestrictedOverwritable() const;
  BOOL IsDisc() const { return m_deviceIndex != 0xFFFFFFFFu; }
  BOOL IsFile() const { return m_deviceIndex == 0xFFFFFFFFu && !m_name.IsEmpty(); }
  BOOL IsDataBase() const { return m_deviceIndex == 0xFFFFFFFFu && m_name.IsEmpty() && m_database != nullptr; }
  BOOL IsLabel() const { return m_label.PrintGoodDisc() || m_label.PrintBadDisc(); }

  // ATIP of a CD-R/RW (for a DVD bytes 7-10 hold the last address).
  void ATIPReset();
  void ATIPSet(const BYTE* atip);
  void ATIPGet(BYTE* atip) const;
  BOOL ATIPIsValid() const { return (m_atip[0] & 0x80) != 0; }
  DWORD ATIPWritePower() const { return (m_atip[0] >> 4) & 0x07; }
  DWORD ATIPReferenceSpeed() const;
  DWORD ATIPDiscType() const { return (m_atip[2] >> 3) & 0x0F; }
  DWORD ATIPDiscAppCode() const { return m_atip[3]; }
  DWORD ATIPWriteSpeed() const;
  DWORD ATIPLeadInSize() const;
  DWORD ATIPLastAddress() const;
  DWORD LastErasableAddress() const;

  DWORD m_deviceIndex;
  CString m_name;
  CFile64* m_memoryFile;
  CCdpImageData* m_database;
  CString m_description;
  CCdxMediumLabel m_label;
  CStringArray m_barCodes;
  DWORD m_suggestedSessionType;
  DWORD m_suggestedMode;
  DWORD m_suggestedBlockType;
  DWORD m_suggestedFourth;
  DWORD m_size;
  DWORD m_mediumType;
  BYTE m_atip[CDX_ATIP_SIZE];
  DWORD m_driveValue;
  DWORD m_erasable;
  LONG m_state;
  BYTE m_netInfo[CDX_NETINFO_SIZE];

 private:
  void CopyFrom(const CCdxMedium& other);
  BOOL HasNetworkAddress() const { return m_netInfo[0] != 0; }

  // The image record that Serialize read, which the medium owns (shared
  // with its copies); m_database points at it. Empty when the record was
  // set from outside (SetDataBase), which the caller owns.
  std::shared_ptr<CCdpImageData> m_loadedDatabase;
};

// Archive helpers shared by the disc-model classes.
namespace cdx_archive {
// Reads exactly n bytes or raises the archive exception (end of file).
QEL_EXPORT void ReadExact(CArchive& ar, void* p, UINT n);
// Reads an element count and checks that count x minimum bytes of one
// element can still be read, so that a forged count cannot make anything
// allocate beyond the archive's size.
QEL_EXPORT DWORD ReadBoundedCount(CArchive& ar, DWORD minElementBytes);
// Array of DWORDs: count, then the values.
QEL_EXPORT void SerializeDWords(CArchive& ar, CDWordArray& values);
// Minimum archive bytes of a medium (for counting).
constexpr DWORD kMinMediumBytes = 52;
}  // namespace cdx_archive

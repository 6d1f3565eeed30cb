// Media, label print jobs and stream records of the disc model, with their
// archive forms.
#include "core/medium.h"

#include <cmath>
#include <cstring>

#include "core/file64.h"
#include "core/utilities.h"

namespace {

// Optional parts of a medium and of a track are announced by marker words.
constexpr DWORD kMediumSizeMarker = 0x80000000u;
// Older label archives start their first text with this marker and carry
// five texts instead of two.
constexpr char kOldLabelMarker[] = "|<|>|";
constexpr int kOldLabelMarkerLength = 5;

// Until the image layer installs its functions, a medium archives no image
// record: writing one, or reading any, raises the archive exception.
void WriteNoRecord(CArchive& ar, CCdpImageData* record) {
  if (record != nullptr) AfxThrowArchiveException(CArchiveException::badClass, ar.GetArchiveName());
  ar.WriteObject(nullptr);
}
std::shared_ptr<CCdpImageData> ReadNoRecord(CArchive& ar) {
  AfxThrowArchiveException(CArchiveException::badClass, ar.GetArchiveName());
}

// A function-local object, so that installing it works from any static
// initialiser of the library.
SCdxImageRecordArchive& ImageRecordArchive() {
  static SCdxImageRecordArchive archive{WriteNoRecord, ReadNoRecord};
  return archive;
}

}  // namespace

void CdxSetImageRecordArchive(const SCdxImageRecordArchive& archive) { ImageRecordArchive() = archive; }

// ---------------------------------------------------------------------------
// Archive helpers

namespace cdx_archive {

void ReadExact(CArchive& ar, void* p, UINT n) {
  if (n == 0) return;
  ar.EnsureAvailable(n);
  if (ar.Read(p, n) != n) AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetArchiveName());
}

DWORD ReadBoundedCount(CArchive& ar, DWORD minElementBytes) {
  DWORD_PTR n = ar.ReadCount();
  ar.EnsureAvailable(static_cast<ULONGLONG>(n) * (minElementBytes == 0 ? 1 : minElementBytes));
  return static_cast<DWORD>(n);
}

void SerializeDWords(CArchive& ar, CDWordArray& values) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<DWORD_PTR>(values.GetSize()));
    for (INT_PTR i = 0; i < values.GetSize(); ++i) ar << static_cast<DWORD>(values[i]);
  } else {
    DWORD n = ReadBoundedCount(ar, 4);
    values.SetSize(n);
    for (DWORD i = 0; i < n; ++i) {
      DWORD v = 0;
      ar >> v;
      values[i] = v;
    }
  }
}

}  // namespace cdx_archive

using cdx_archive::ReadBoundedCount;

// ---------------------------------------------------------------------------
// CCdxMediumLabel

IMPLEMENT_SERIAL(CCdxMediumLabel, CObject, VERSIONABLE_SCHEMA | 6)

CCdxMediumLabel::CCdxMediumLabel() { Clear(); }

CCdxMediumLabel::CCdxMediumLabel(const CCdxMediumLabel& other)
    : CObject(),
      m_goodJob(other.m_goodJob),
      m_badJob(other.m_badJob),
      m_rejectBadDisc(other.m_rejectBadDisc),
      m_rejectOnPrinterError(other.m_rejectOnPrinterError),
      m_thirdSetting(other.m_thirdSetting) {}

CCdxMediumLabel& CCdxMediumLabel::operator=(const CCdxMediumLabel& other) {
  m_goodJob = other.m_goodJob;
  m_badJob = other.m_badJob;
  m_rejectBadDisc = other.m_rejectBadDisc;
  m_rejectOnPrinterError = other.m_rejectOnPrinterError;
  m_thirdSetting = other.m_thirdSetting;
  return *this;
}

CCdxMediumLabel::~CCdxMediumLabel() = default;

void CCdxMediumLabel::Clear() {
  m_goodJob.Empty();
  m_badJob.Empty();
  m_rejectBadDisc = 0;
  m_rejectOnPrinterError = 1;
  m_thirdSetting = 0xFFFFFFFFu;
}

void CCdxMediumLabel::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_goodJob << m_badJob << m_rejectBadDisc << m_rejectOnPrinterError << m_thirdSetting;
    return;
  }
  CString first;
  CString second;
  ar >> first >> second;
  if (first.GetLength() >= kOldLabelMarkerLength &&
      std::memcmp(first.GetString(), kOldLabelMarker, kOldLabelMarkerLength) == 0) {
    // Older form: the job was kept as a program (A), its arguments (B) and
    // the documents of the good (D) and the bad disc (C, E).
    CString a = first.Mid(kOldLabelMarkerLength);
    CString c;
    CString d;
    CString e;
    ar >> c >> d >> e;
    m_goodJob = a + " " + second + d;
    m_badJob = a + " " + c + e;
  } else {
    m_goodJob = first;
    m_badJob = second;
  }
  ar >> m_rejectBadDisc >> m_rejectOnPrinterError >> m_thirdSetting;
}

// ---------------------------------------------------------------------------
// CCdxAVInfo

CCdxAVInfo::CCdxAVInfo() : m_playFrames(0) { Clear(); }

CCdxAVInfo& CCdxAVInfo::operator=(const CCdxAVInfo& other) {
  if (this == &other) return *this;
  DWORD frames = m_playFrames;
  m_quality = other.m_quality;
  m_audioBitRate = other.m_audioBitRate;
  m_layer = other.m_layer;
  m_channels = other.m_channels;
  m_emphasis = other.m_emphasis;
  m_audioStreams = other.m_audioStreams;
  m_audioMode = other.m_audioMode;
  m_bitsPerSample = other.m_bitsPerSample;
  m_frequency = other.m_frequency;
  m_relStart = other.m_relStart;
  m_relSize = other.m_relSize;
  m_mpegType = other.m_mpegType;
  m_mpegNorm = other.m_mpegNorm;
  m_mpegVers = other.m_mpegVers;
  m_hSize = other.m_hSize;
  m_vSize = other.m_vSize;
  m_hHighSize = other.m_hHighSize;
  m_vHighSize = other.m_vHighSize;
  m_aspectRatio = other.m_aspectRatio;
  m_frameRate = other.m_frameRate;
  m_videoBitRate = other.m_videoBitRate;
  m_vbvSize = other.m_vbvSize;
  m_constrained = other.m_constrained;
  m_stillEndCode = other.m_stillEndCode;
  m_playTime = other.m_playTime;
  m_scanPoints.Copy(other.m_scanPoints);
  m_playFrames = frames;
  return *this;
}

void CCdxAVInfo::Clear() {
  m_quality = 1;
  m_audioBitRate = 128;
  m_layer = 2;
  m_channels = 2;
  m_emphasis = 0;
  m_audioStreams = 1;
  m_audioMode = 0;
  m_bitsPerSample = 16;
  m_frequency = 44100;
  m_relStart = 0;
  m_relSize = 0;
  m_mpegType = 0;
  m_mpegNorm = 0;
  m_mpegVers = 0;
  m_hSize = 0;
  m_vSize = 0;
  m_hHighSize = 0;
  m_vHighSize = 0;
  m_aspectRatio = 0;
  m_frameRate = 0;
  m_videoBitRate = 0;
  m_vbvSize = 0;
  m_constrained = 0;
  m_stillEndCode = 0xFFFFFFFFu;
  m_playTime = 0;
  m_scanPoints.RemoveAll();
}

DWORD CCdxAVInfo::ScaledValue(double v) {
  double scaled = std::trunc(v * 10000.0);
  if (!(scaled >= 0.0)) return 0;  // negative values and NaN
  if (scaled >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<DWORD>(scaled);
}

bool CCdxAVInfo::operator==(const CCdxAVInfo& o) const {
  if (m_scanPoints.GetSize() != o.m_scanPoints.GetSize()) return false;
  for (INT_PTR i = 0; i < m_scanPoints.GetSize(); ++i) {
    if (m_scanPoints[i] != o.m_scanPoints[i]) return false;
  }
  return m_quality == o.m_quality && m_audioBitRate == o.m_audioBitRate && m_layer == o.m_layer &&
         m_channels == o.m_channels && m_emphasis == o.m_emphasis && m_audioStreams == o.m_audioStreams &&
         m_audioMode == o.m_audioMode && m_bitsPerSample == o.m_bitsPerSample && m_frequency == o.m_frequency &&
         m_relStart == o.m_relStart && m_relSize == o.m_relSize && m_mpegType == o.m_mpegType &&
         m_mpegNorm == o.m_mpegNorm && m_mpegVers == o.m_mpegVers && m_hSize == o.m_hSize && m_vSize == o.m_vSize &&
         m_hHighSize == o.m_hHighSize && m_vHighSize == o.m_vHighSize && m_aspectRatio == o.m_aspectRatio &&
         m_frameRate == o.m_frameRate && m_videoBitRate == o.m_videoBitRate && m_vbvSize == o.m_vbvSize &&
         m_constrained == o.m_constrained && m_stillEndCode == o.m_stillEndCode && m_playTime == o.m_playTime &&
         m_playFrames == o.m_playFrames;
}

void CCdxAVInfo::Serialize(CArchive& ar) {
  // Layer, emphasis, audio streams, audio mode, the high sizes and the play
  // frames have no archive form; loading leaves them as they are.
  if (ar.IsStoring()) {
    ar << m_quality << m_audioBitRate << m_channels << m_bitsPerSample << m_frequency;
    cdx_archive::SerializeDWords(ar, m_scanPoints);
    ar << m_mpegType << m_mpegNorm << m_mpegVers << m_hSize << m_vSize << m_aspectRatio << m_frameRate << m_videoBitRate
       << m_vbvSize << m_constrained << m_stillEndCode << m_playTime << m_relStart << m_relSize;
  } else {
    ar >> m_quality >> m_audioBitRate >> m_channels >> m_bitsPerSample >> m_frequency;
    cdx_archive::SerializeDWords(ar, m_scanPoints);
    ar >> m_mpegType >> m_mpegNorm >> m_mpegVers >> m_hSize >> m_vSize >> m_aspectRatio >> m_frameRate >>
        m_videoBitRate >> m_vbvSize >> m_constrained >> m_stillEndCode >> m_playTime >> m_relStart >> m_relSize;
  }
}

// ---------------------------------------------------------------------------
// SCdxAudioInfoOld and SCdxTAOGap

void SCdxAudioInfoOld::SetQuality(DWORD q) {
  if (q > 12) q = 1;
  m_word = (m_word & ~0x0Fu) | q;
}

void SCdxAudioInfoOld::SetBitRate(DWORD kbits) {
  DWORD code = (kbits >= 8 && kbits <= 320) ? kbits / 8 - 1 : 15;
  m_word = (m_word & ~(0x3Fu << 4)) | (code << 4);
}

void SCdxAudioInfoOld::SetChannel(DWORD n) {
  if (n >= 2) {
    m_word |= 1u << 10;
  } else {
    m_word &= ~(1u << 10);
  }
}

void SCdxAudioInfoOld::SetSample(DWORD bits) {
  DWORD code = (bits >= 1 && bits <= 32) ? bits - 1 : 15;
  m_word = (m_word & ~(0x1Fu << 11)) | (code << 11);
}

void SCdxAudioInfoOld::SetFrequency(DWORD hz) {
  DWORD code = (hz >= 1 && hz <= 65536) ? hz - 1 : 44099;
  m_word = (m_word & 0xFFFFu) | (code << 16);
}

void SCdxTAOGap::Minimum(const SCdxTAOGap& other) {
  DWORD result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    DWORD a = (m_word >> shift) & 0xFF;
    DWORD b = (other.m_word >> shift) & 0xFF;
    result |= (a < b ? a : b) << shift;
  }
  m_word = result;
}

// ---------------------------------------------------------------------------
// CCdxMedium

IMPLEMENT_SERIAL(CCdxMedium, CObject, VERSIONABLE_SCHEMA | 6)

CCdxMedium::CCdxMedium() : m_memoryFile(nullptr), m_database(nullptr) {
  std::memset(m_netInfo, 0, sizeof(m_netInfo));
  Clear();
}

CCdxMedium::CCdxMedium(const CCdxMedium& other) : CObject(), m_memoryFile(nullptr), m_database(nullptr) {
  std::memset(m_netInfo, 0, sizeof(m_netInfo));
  Clear();
  CopyFrom(other);
}

CCdxMedium& CCdxMedium::operator=(const CCdxMedium& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

CCdxMedium::~CCdxMedium() = default;

void CCdxMedium::CopyFrom(const CCdxMedium& o) {
  m_deviceIndex = o.m_deviceIndex;
  m_name = o.m_name;
  m_database = o.m_database;
  m_loadedDatabase = o.m_loadedDatabase;
  m_description = o.m_description;
  m_label = o.m_label;
  m_barCodes.Copy(o.m_barCodes);
  m_suggestedSessionType = o.m_suggestedSessionType;
  m_suggestedMode = o.m_suggestedMode;
  m_suggestedBlockType = o.m_suggestedBlockType;
  m_suggestedFourth = o.m_suggestedFourth;
  m_size = o.m_size;
  m_mediumType = o.m_mediumType;
  std::memcpy(m_atip, o.m_atip, sizeof(m_atip));
  m_driveValue = o.m_driveValue;
  m_erasable = o.m_erasable;
  m_state = o.m_state;
  std::memcpy(m_netInfo, o.m_netInfo, sizeof(m_netInfo));
}

bool CCdxMedium::operator==(const CCdxMedium& o) const {
  if (m_state != o.m_state || m_deviceIndex != o.m_deviceIndex) return false;
  if (m_deviceIndex != 0xFFFFFFFFu) return true;
  if (!m_name.IsEmpty() || !o.m_name.IsEmpty()) return m_name.Compare(o.m_name) == 0;
  return m_database == o.m_database;
}

void CCdxMedium::Clear() {
  m_deviceIndex = 0xFFFFFFFFu;
  m_name.Empty();
  m_memoryFile = nullptr;
  m_database = nullptr;
  m_loadedDatabase.reset();
  m_description.Empty();
  m_label.Clear();
  m_barCodes.RemoveAll();
  m_suggestedSessionType = 0;
  m_suggestedMode = 0;
  m_suggestedBlockType = CDX_BLOCK_2352;
  m_suggestedFourth = 0;
  m_size = 0xFFFFFFFFu;
  m_mediumType = 0;
  std::memset(m_atip, 0, sizeof(m_atip));
  m_driveValue = 0xFFFFFFFFu;
  m_erasable = 0;
  m_state = CDX_STATE_UNKNOWN;
}

void CCdxMedium::SetIndex(DWORD index, BOOL clearFirst) {
  if (clearFirst) Clear();
  m_deviceIndex = index;
  m_name.Empty();
  m_driveValue = 0xFFFFFFFFu;
  m_database = nullptr;
  m_loadedDatabase.reset();
}

void CCdxMedium::SetName(LPCSTR path, BOOL clearFirst) {
  if (clearFirst) Clear();
  m_deviceIndex = 0xFFFFFFFFu;
  char full[MAX_PATH] = {};
  if (path != nullptr && *path != '\0' && CdxFullPath(full, path)) {
    m_name = full;
  } else {
    m_name = path != nullptr ? path : "";
  }
  m_database = nullptr;
  m_loadedDatabase.reset();
  if (!HasNetworkAddress()) m_driveValue = 0xFFFFFFFFu;
}

void CCdxMedium::SetMemoryFile(CFile64& file) {
  m_memoryFile = &file;
  m_deviceIndex = 0xFFFFFFFFu;
  CString path = file.GetFilePath();
  char full[MAX_PATH] = {};
  if (!path.IsEmpty() && CdxFullPath(full, path)) {
    m_name = full;
  } else {
    m_name = path;
  }
  if (!HasNetworkAddress()) m_driveValue = 0xFFFFFFFFu;
  m_database = nullptr;
  m_loadedDatabase.reset();
}

void CCdxMedium::SetNetwork(const BYTE* netInfo, BOOL clearFirst) {
  if (clearFirst) Clear();
  if (netInfo != nullptr) {
    std::memcpy(m_netInfo, netInfo, sizeof(m_netInfo));
  } else {
    std::memset(m_netInfo, 0, sizeof(m_netInfo));
  }
  m_deviceIndex = 0xFFFFFFFFu;
  m_database = nullptr;
  m_loadedDatabase.reset();
}

void CCdxMedium::GetNetwork(BYTE* netInfo) const { std::memcpy(netInfo, m_netInfo, sizeof(m_netInfo)); }

void CCdxMedium::SetDataBase(CCdpImageData* database, BOOL clearFirst) {
  if (clearFirst) Clear();
  m_deviceIndex = 0xFFFFFFFFu;
  m_name.Empty();
  m_driveValue = 0xFFFFFFFFu;
  if (m_loadedDatabase.get() != database) m_loadedDatabase.reset();
  m_database = database;
}

void CCdxMedium::SetSuggested(ECdxSessionType sessionType, ECdxCDMode mode, ECdxCDBlock blockType, DWORD fourth,
                              DWORD size) {
  m_suggestedSessionType = static_cast<DWORD>(sessionType);
  m_suggestedMode = static_cast<DWORD>(mode);
  m_suggestedBlockType = static_cast<DWORD>(blockType);
  m_suggestedFourth = fourth;
  if (size != 0) m_size = size;
}

void CCdxMedium::GetSuggested(ECdxSessionType* sessionType, ECdxCDMode* mode, ECdxCDBlock* blockType, DWORD* fourth,
                              DWORD* size) const {
  if (sessionType != nullptr) *sessionType = static_cast<ECdxSessionType>(m_suggestedSessionType);
  if (mode != nullptr) *mode = static_cast<ECdxCDMode>(m_suggestedMode);
  if (blockType != nullptr) *blockType = static_cast<ECdxCDBlock>(m_suggestedBlockType);
  if (fourth != nullptr) *fourth = m_suggestedFourth;
  if (size != nullptr) *size = m_size;
}

DWORD CCdxMedium::Drive(BOOL set, DWORD& value) {
  if (set) {
    if (m_state >= 0) m_driveValue = value;
    return value;
  }
  value = m_state < 0 ? 0xFFFFFFFFu : m_driveValue;
  return value;
}

DWORD CCdxMedium::Object(BOOL set, DWORD& value) {
  if (set) {
    m_driveValue = value;
  } else {
    value = m_driveValue;
  }
  return value;
}

void CCdxMedium::Description(BOOL set, CString& text) {
  if (set) {
    m_description = text;
  } else {
    text = m_description;
  }
}

void CCdxMedium::Label(BOOL set, CCdxMediumLabel& label) {
  if (set) {
    m_label = label;
  } else {
    label = m_label;
  }
}

void CCdxMedium::SetBarCode(DWORD index, LPCSTR text) {
  if (index == 0xFFFFFFFFu) {
    m_barCodes.RemoveAll();
    return;
  }
  m_barCodes.SetAtGrow(static_cast<INT_PTR>(index), CString(text != nullptr ? text : ""));
}

BOOL CCdxMedium::GetBarCode(DWORD index, CString& text) const {
  if (static_cast<INT_PTR>(index) >= m_barCodes.GetSize()) {
    text.Empty();
    return FALSE;
  }
  text = m_barCodes[static_cast<INT_PTR>(index)];
  return !text.IsEmpty();
}

DWORD CCdxMedium::GetCDDB() const {
  if (m_state < 0) return static_cast<DWORD>(m_state);
  DWORD id = static_cast<DWORD>(m_state);
  return (id << 8) | (id >> 24);
}

BOOL CCdxMedium::IsRandomWritable() const {
  if (!IsMounted() || m_erasable == 0) return FALSE;
  return m_mediumType == CDX_MEDIUM_DVDRW_SEQ || m_mediumType == CDX_MEDIUM_DVDRW_RO ||
         m_mediumType == CDX_MEDIUM_DVDPRW || m_mediumType == CDX_MEDIUM_DVDRAM;
}

BOOL CCdxMedium::IsRestrictedOverwritable() const {
  return IsMounted() && m_erasable != 0 && m_mediumType == CDX_MEDIUM_DVDRW_RO;
}

void CCdxMedium::ATIPReset() { std::memset(m_atip, 0, sizeof(m_atip)); }
void CCdxMedium::ATIPSet(const BYTE* atip) { std::memcpy(m_atip, atip, sizeof(m_atip)); }
void CCdxMedium::ATIPGet(BYTE* atip) const { std::memcpy(atip, m_atip, sizeof(m_atip)); }

DWORD CCdxMedium::ATIPReferenceSpeed() const {
  static const DWORD kSpeeds[8] = {1, 2, 4, 8, 12, 16, 24, 32};
  return kSpeeds[m_atip[0] & 0x07];
}

DWORD CCdxMedium::ATIPWriteSpeed() const {
  if ((m_atip[2] & 0x04) == 0) return 0;
  return (m_atip[12] & 0x0F) * 2u;
}

DWORD CCdxMedium::ATIPLeadInSize() const { return 0u - CdxHexMSFToBlocks(m_atip + 4, TRUE); }

DWORD CCdxMedium::ATIPLastAddress() const {
  if (IsDVD()) return CdxGet4BytesValue(m_atip + 7);
  return CdxHexMSFToBlocks(m_atip + 8, FALSE);
}

DWORD CCdxMedium::LastErasableAddress() const {
  if (!IsMounted() || m_erasable == 0 || !ATIPIsValid()) return 0xFFFFFFFFu;
  if (IsDVD()) return CdxGet4BytesValue(m_atip + 7);
  return CdxHexMSFToBlocks(m_atip + 8, FALSE);
}

void CCdxMedium::Serialize(CArchive& ar) {
  // The drive value and the ATIP belong to a mounted disc, not to a stored
  // layout.
  m_driveValue = 0xFFFFFFFFu;
  ATIPReset();
  if (ar.IsStoring()) {
    m_label.Serialize(ar);
    ar.WriteCount(static_cast<DWORD_PTR>(m_barCodes.GetSize()));
    for (INT_PTR i = 0; i < m_barCodes.GetSize(); ++i) ar << m_barCodes[i];
    ar << m_erasable << m_deviceIndex << m_state << m_name;
    ImageRecordArchive().write(ar, m_database);
    ar << m_description << m_suggestedSessionType << m_suggestedMode << m_suggestedBlockType << m_suggestedFourth
       << kMediumSizeMarker << m_size << m_mediumType;
    return;
  }
  m_label.Serialize(ar);
  DWORD n = ReadBoundedCount(ar, 1);
  m_barCodes.RemoveAll();
  for (DWORD i = 0; i < n; ++i) {
    CString code;
    ar >> code;
    m_barCodes.Add(code);
  }
  ar >> m_erasable >> m_deviceIndex >> m_state >> m_name;
  // The image record must be of the image settings class (or derived from
  // it); the archive refuses any other class. The medium owns the record it
  // reads, jointly with its copies and with the other media of the archive
  // that refer to the same record.
  m_loadedDatabase = ImageRecordArchive().read(ar);
  m_database = m_loadedDatabase.get();
  ar >> m_description >> m_suggestedSessionType >> m_suggestedMode >> m_suggestedBlockType >> m_suggestedFourth;
  DWORD marker = 0;
  ar >> marker;
  if (marker == kMediumSizeMarker) {
    ar >> m_size >> m_mediumType;
  } else {
    // Older form: the size in place of the marker, and no type.
    m_size = marker > CDX_OLD_MEDIUM_SIZE_LIMIT ? CDX_OLD_MEDIUM_SIZE_LIMIT : marker;
    m_mediumType = m_erasable != 0 ? CDX_MEDIUM_CDRW : CDX_MEDIUM_CDR;
  }
}

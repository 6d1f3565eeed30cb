// Legacy layout records (schema 0x80000004) and their conversion.
#include "core/legacy_toc.h"

#include <cstring>

namespace {

constexpr DWORD kMinOldTrackBytes = cdx_archive::kMinMediumBytes + 2 + 2 + 4 * 3 + 4 * 9 + 1 + 4 * 3 + 12 + 4;
constexpr DWORD kMinOldSessionBytes = 2 + 4 * 3;

void RefuseStoring(CArchive& ar) {
  if (ar.IsStoring()) AfxThrowArchiveException(CArchiveException::readOnly, ar.GetArchiveName());
}

}  // namespace

IMPLEMENT_SERIAL(CCdxOldTrack, CObject, VERSIONABLE_SCHEMA | 4)
IMPLEMENT_SERIAL(CCdxOldSession, CObject, VERSIONABLE_SCHEMA | 4)
IMPLEMENT_SERIAL(CCdxOldTOC, CObject, VERSIONABLE_SCHEMA | 4)

// ---------------------------------------------------------------------------
// CCdxOldTrack

CCdxOldTrack::CCdxOldTrack()
    : m_processing(0),
      m_mode(0),
      m_word2(0),
      m_sourceSession(0),
      m_sourcePosition(0),
      m_start(0),
      m_length(0),
      m_preGap(0),
      m_endMargin(0),
      m_packetSize(0),
      m_flags(0),
      m_blockType(0),
      m_control(0),
      m_readStart(0),
      m_size(0),
      m_isrcValid(0),
      m_readAhead(0) {
  std::memset(m_isrc, 0, sizeof(m_isrc));
}

CCdxOldTrack::CCdxOldTrack(const CCdxOldTrack& other) : CCdxOldTrack() { *this = other; }

CCdxOldTrack& CCdxOldTrack::operator=(const CCdxOldTrack& o) {
  if (this == &o) return *this;
  m_processing = o.m_processing;
  m_medium = o.m_medium;
  m_mode = o.m_mode;
  m_word2 = o.m_word2;
  m_sourceSession = o.m_sourceSession;
  m_sourcePosition = o.m_sourcePosition;
  m_start = o.m_start;
  m_length = o.m_length;
  m_preGap = o.m_preGap;
  m_endMargin = o.m_endMargin;
  m_packetSize = o.m_packetSize;
  m_flags = o.m_flags;
  m_blockType = o.m_blockType;
  m_control = o.m_control;
  m_readStart = o.m_readStart;
  m_size = o.m_size;
  std::memcpy(m_isrc, o.m_isrc, sizeof(m_isrc));
  m_isrcValid = o.m_isrcValid;
  m_readAhead = o.m_readAhead;
  m_indexes.Copy(o.m_indexes);
  m_cdText.Copy(o.m_cdText);
  return *this;
}

CCdxOldTrack::~CCdxOldTrack() = default;

void CCdxOldTrack::Serialize(CArchive& ar) {
  RefuseStoring(ar);
  m_medium.Serialize(ar);
  cdx_archive::SerializeDWords(ar, m_indexes);
  DWORD n = cdx_archive::ReadBoundedCount(ar, kCdxMinTextTrackBytes);
  m_cdText.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_cdText[i].Serialize(ar);
  ar >> m_processing >> m_mode >> m_word2 >> m_sourceSession >> m_sourcePosition >> m_start >> m_length >> m_preGap >>
      m_endMargin >> m_packetSize >> m_flags >> m_blockType >> m_control >> m_readStart >> m_size >> m_readAhead;
  cdx_archive::ReadExact(ar, m_isrc, sizeof(m_isrc));
  ar >> m_isrcValid;
}

// ---------------------------------------------------------------------------
// CCdxOldSession

CCdxOldSession::CCdxOldSession() : m_type(CDX_SESSION_NONE), m_word1(0), m_word2(0) {}

CCdxOldSession::CCdxOldSession(const CCdxOldSession& other) : CCdxOldSession() { *this = other; }

CCdxOldSession& CCdxOldSession::operator=(const CCdxOldSession& o) {
  if (this == &o) return *this;
  m_type = o.m_type;
  m_tracks.Copy(o.m_tracks);
  m_word1 = o.m_word1;
  m_word2 = o.m_word2;
  return *this;
}

CCdxOldSession::~CCdxOldSession() = default;

void CCdxOldSession::Serialize(CArchive& ar) {
  RefuseStoring(ar);
  DWORD n = cdx_archive::ReadBoundedCount(ar, kMinOldTrackBytes);
  m_tracks.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_tracks[i].Serialize(ar);
  ar >> m_type >> m_word1 >> m_word2;
}

// ---------------------------------------------------------------------------
// CCdxOldTOC

CCdxOldTOC::CCdxOldTOC()
    : m_capacity(0), m_firstSession(0), m_firstTrack(0), m_catalogValid(0), m_discStatus(0), m_nextWritable(0) {
  std::memset(m_catalog, 0, sizeof(m_catalog));
}

CCdxOldTOC::CCdxOldTOC(const CCdxOldTOC& other) : CCdxOldTOC() { *this = other; }

CCdxOldTOC& CCdxOldTOC::operator=(const CCdxOldTOC& o) {
  if (this == &o) return *this;
  m_capacity = o.m_capacity;
  m_title = o.m_title;
  m_firstSession = o.m_firstSession;
  m_firstTrack = o.m_firstTrack;
  m_sessions.Copy(o.m_sessions);
  std::memcpy(m_catalog, o.m_catalog, sizeof(m_catalog));
  m_catalogValid = o.m_catalogValid;
  CDTextSet(o.m_packs.data(), static_cast<DWORD>(o.m_packs.size()));
  m_albums.Copy(o.m_albums);
  m_discStatus = o.m_discStatus;
  m_nextWritable = o.m_nextWritable;
  return *this;
}

CCdxOldTOC::~CCdxOldTOC() = default;

int CCdxOldTOC::CDTextSet(const BYTE* bytes, DWORD length) {
  if (bytes == nullptr || length == 0) {
    m_packs.clear();
  } else {
    m_packs.assign(bytes, bytes + length);
  }
  return 1;
}

void CCdxOldTOC::Serialize(CArchive& ar) {
  RefuseStoring(ar);
  DWORD n = cdx_archive::ReadBoundedCount(ar, kMinOldSessionBytes);
  m_sessions.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_sessions[i].Serialize(ar);
  n = cdx_archive::ReadBoundedCount(ar, kCdxMinTextAlbumBytes);
  m_albums.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_albums[i].Serialize(ar);
  ar >> m_capacity >> m_title >> m_firstSession >> m_firstTrack;
  cdx_archive::ReadExact(ar, m_catalog, sizeof(m_catalog));
  DWORD packLength = 0;
  ar >> m_catalogValid >> packLength;
  ar.EnsureAvailable(packLength);
  std::vector<BYTE> packs(packLength);
  cdx_archive::ReadExact(ar, packs.data(), packLength);
  m_packs.swap(packs);
  ar >> m_discStatus >> m_nextWritable;
}

// ---------------------------------------------------------------------------
// Conversion

int LoadOldTOC(CArchive& ar, CCdxTOC& target) {
  CCdxOldTOC old;
  old.Serialize(ar);

  target.m_capacity = old.m_capacity;
  target.m_title = old.m_title;
  target.m_text2.Empty();
  target.m_firstSession = old.m_firstSession;
  target.m_firstTrack = old.m_firstTrack;
  std::memcpy(target.m_catalog, old.m_catalog, sizeof(old.m_catalog));
  target.m_catalogValid = old.m_catalogValid;
  target.m_discStatus = old.m_discStatus;
  target.m_nextWritable = old.m_nextWritable;
  target.CDTextSet(old.m_packs.data(), static_cast<DWORD>(old.m_packs.size()));
  target.m_albums.Copy(old.m_albums);

  for (INT_PTR s = 0; s < old.m_sessions.GetSize(); ++s) {
    const CCdxOldSession& from = old.m_sessions[s];
    INT_PTR si = target.m_sessions.Add(CCdxSession());
    CCdxSession& session = target.m_sessions[si];
    session.m_type = from.m_type;
    session.m_word1 = from.m_word1;
    session.m_word2 = from.m_word2;
    session.m_text.Empty();
    for (INT_PTR t = 0; t < from.m_tracks.GetSize(); ++t) {
      const CCdxOldTrack& ot = from.m_tracks[t];
      INT_PTR ti = session.m_tracks.Add(CCdxTrack());
      CCdxTrack& track = session.m_tracks[ti];
      track.m_processing = ot.m_processing;
      track.m_medium = ot.m_medium;
      track.m_mode = ot.m_mode;
      track.m_word2 = ot.m_word2;
      track.m_sourceSession = ot.m_sourceSession;
      track.m_sourcePosition = ot.m_sourcePosition;
      track.m_start = ot.m_start;
      track.m_length = ot.m_length;
      track.m_preGap = ot.m_preGap;
      track.m_endMargin = ot.m_endMargin;
      track.m_packetSize = ot.m_packetSize;
      track.m_flags = ot.m_flags;
      track.m_blockType = ot.m_blockType;
      track.m_control = ot.m_control;
      track.m_readStart = ot.m_readStart;
      track.m_size = ot.m_size;
      std::memcpy(track.m_isrc, ot.m_isrc, sizeof(ot.m_isrc));
      track.m_isrcValid = ot.m_isrcValid;
      track.m_readAhead = ot.m_readAhead;
      track.m_indexes.Copy(ot.m_indexes);
      track.m_cdText.Copy(ot.m_cdText);
      track.m_text.Empty();
      track.m_codec = 0xFFFFFFFFu;
      track.m_avInfo.Clear();
    }
    if (from.m_tracks.GetSize() > 0) target.m_medium = from.m_tracks[0].m_medium;
  }
  return 1;
}

// The disc model: layout arithmetic, copying and the archive forms of
// tracks, sessions and layouts. The CD-Text pack coder is in cdtext.cpp.
#include "core/toc.h"

#include <cstring>

#include "core/startup.h"
#include "core/utilities.h"

namespace {

// Marker before a track's stream information; older archives hold the
// packed audio word in its place.
constexpr DWORD kStreamInfoMarker = 0xFFFFFFFFu;

// Lead-out and lead-in between sessions of a CD.
constexpr DWORD kFirstSessionGap = 11250;
// Follows each session but the first, which has the longer gap above; SessionAddress chooses
// between them.
constexpr DWORD kNextSessionGap = 6750;
// Gap between the sessions of a DVD+R (DL) disc.
constexpr DWORD kDvdPlusRSessionGap = 1898;
// A track cut shorter than this is dropped instead.
constexpr DWORD kMinimumChoppedTrack = 450;

// Display texts of layout rows.
constexpr UINT kMsgSessionType = 16432;  // + session type
constexpr UINT kMsgEmptyDisc = 16437;
constexpr UINT kMsgPreGap = 16438;
// The mode is added to the id, so a mode value of 1 selects 16440, "Mode 1".
constexpr UINT kMsgTrackMode = 16439;  // + mode
constexpr UINT kMsgNumber = 16442;
constexpr UINT kMsgNumberPair = 16443;
constexpr UINT kMsgDiscKindCD = 16444;
constexpr UINT kMsgSessionKindCD = 16445;
constexpr UINT kMsgTrackKindCD = 16446;
constexpr UINT kMsgIndexKind = 16447;
constexpr UINT kMsgAddressCD = 16448;
constexpr UINT kMsgLengthCD = 16449;
constexpr UINT kMsgAddressCDShort = 16450;
constexpr UINT kMsgLengthCDShort = 16451;
constexpr UINT kMsgTypeDVD = 16452;
constexpr UINT kMsgDiscKindDVD = 16453;
constexpr UINT kMsgSessionKindDVD = 16454;
constexpr UINT kMsgTrackKindDVD = 16455;
constexpr UINT kMsgAddressDVD = 16456;
constexpr UINT kMsgLengthDVD = 16457;
constexpr UINT kMsgAddressDVDShort = 16458;
constexpr UINT kMsgLengthDVDShort = 16459;

// English texts used when the resource module lacks a message.
struct DefaultText {
  UINT id;
  const char* text;
};
// Description uses several of these as format strings, so a changed specifier must still fit the
// type of the argument passed there.
constexpr DefaultText kDefaultTexts[] = {
    {16432, "CD-DA / CD-ROM"},
    {16433, "CD-ROM Mode 1"},
    {16434, "CD-ROM XA"},
    {16435, "CD-I"},
    {16436, "Open"},
    {16437, "Empty"},
    {16438, "Pre-gap"},
    {16439, "Audio"},
    {16440, "Mode 1"},
    {16441, "Mode 2"},
    {16442, "%02lu"},
    {16443, "%02lu (%02lu)"},
    {16444, "CD: %s, %lu session(s), %lu track(s)"},
    {16445, "Session: %s"},
    {16446, "Track: %s"},
    {16447, "Index: %s"},
    {16448, "%02lu:%02lu:%02lu (LBA %ld)"},
    {16449, "%02lu:%02lu:%02lu, %lu blocks, %lu KB"},
    {16450, "%02lu:%02lu:%02lu"},
    {16451, "%02lu:%02lu:%02lu (%lu KB)"},
    {16452, "DVD"},
    {16453, "DVD: %s, %lu session(s), %lu track(s)"},
    {16454, "Session: %s"},
    {16455, "Track: %s"},
    {16456, "Block %lu"},
    {16457, "%lu blocks, %s"},
    {16458, "%lu"},
    {16459, "%lu blocks"},
};

// A failed load and an empty resource string both fall back to the table; an id found in neither
// place gives an empty string.
CString Message(UINT id) {
  CString text;
  if (CdxLoadString(text, id) && !text.IsEmpty()) return text;
  for (const DefaultText& d : kDefaultTexts) {
    if (d.id == id) return CString(d.text);
  }
  return CString();
}

// Adding 15 and clearing the low four bits gives the next multiple of 16: 17 becomes 32 and 32
// stays 32. Values above 0xFFFFFFF0 wrap to 0.
DWORD RoundUp16(DWORD v) { return (v + 15u) & ~15u; }

// The product is formed in 64 bits because a DVD-sized block count times 2048 can pass 4 GB. A
// started KB counts as whole: 75 blocks of 2352 bytes are 176400 bytes, or 173 KB.
DWORD BlocksToKB(ULONGLONG blocks, DWORD bytesPerBlock) {
  return static_cast<DWORD>((blocks * bytesPerBlock + 1023) / 1024);
}

}  // namespace

// ---------------------------------------------------------------------------
// CCdxTrack

IMPLEMENT_SERIAL(CCdxTrack, CObject, VERSIONABLE_SCHEMA | 6)

CCdxTrack::CCdxTrack()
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
      m_readAhead(0),
      m_codec(0xFFFFFFFFu) {
  std::memset(m_isrc, 0, sizeof(m_isrc));
}

// Assignment leaves m_text alone, so it is copied separately here.
CCdxTrack::CCdxTrack(const CCdxTrack& other) : CCdxTrack() {
  *this = other;
  m_text = other.m_text;
}

// Takes a full copy, text included, and leaves the source as it was.
CCdxTrack::CCdxTrack(CCdxTrack&& other) noexcept : CCdxTrack() {
  *this = other;
  m_text = other.m_text;
}

// Copies the fields but keeps the target's own m_text. Array copies that assign elements therefore
// do not carry the text, which is why the copy constructors of the session and the layout set it
// afterwards. A new member has to be added here as well as in Serialize.
CCdxTrack& CCdxTrack::operator=(const CCdxTrack& o) {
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
  m_readAhead = o.m_readAhead;
  std::memcpy(m_isrc, o.m_isrc, sizeof(m_isrc));
  m_isrcValid = o.m_isrcValid;
  m_indexes.Copy(o.m_indexes);
  m_cdText.Copy(o.m_cdText);
  m_codec = o.m_codec;
  m_avInfo = o.m_avInfo;
  return *this;
}

CCdxTrack::~CCdxTrack() = default;

// Returns a reference into the array, so a caller can change the index length in place; resizing
// the array invalidates it.
DWORD& CCdxTrack::IndexGet(DWORD n) { return m_indexes.GetAt(static_cast<INT_PTR>(n)); }

// Adds the lengths of the indexes before n. With lengths 150, 4850 and 1000, n = 2 gives 5000. n
// may equal the index count, which gives the end of the last index; anything larger throws.
DWORD CCdxTrack::IndexOffset(DWORD n) {
  if (n > IndexTot()) AfxThrowInvalidArgException();
  DWORD sum = 0;
  for (DWORD i = 0; i < n; ++i) sum += m_indexes[i];
  return sum;
}

DWORD CCdxTrack::SizeKB() const { return BlocksToKB(m_size, m_mode == CDX_MODE_AUDIO ? 2352 : 2048); }

// The options have an order of precedence. An audio track looks only at audioSubchannel; a data
// track ignores it, and dataSubchannel wins over raw. With neither set, mode 1 counts 2048 bytes
// per block and the other data modes 2336.
DWORD CCdxTrack::ImageSizeKB(BOOL raw, BOOL audioSubchannel, BOOL dataSubchannel) const {
  DWORD bytes;
  if (m_mode == CDX_MODE_AUDIO) {
    bytes = audioSubchannel ? 2448 : 2352;
  } else if (dataSubchannel) {
    bytes = 2448;
  } else if (raw) {
    bytes = 2352;
  } else {
    bytes = m_mode == CDX_MODE_1 ? 2048 : 2336;
  }
  return BlocksToKB(m_size, bytes);
}

// The order of fields is the archive format, so the storing and loading halves must change
// together. The medium and the indexes come first in both directions through helpers that look at
// the archive's direction themselves.
void CCdxTrack::Serialize(CArchive& ar) {
  m_medium.Serialize(ar);
  cdx_archive::SerializeDWords(ar, m_indexes);
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<DWORD_PTR>(m_cdText.GetSize()));
    for (INT_PTR i = 0; i < m_cdText.GetSize(); ++i) m_cdText[i].Serialize(ar);
    ar << m_processing << m_mode << m_word2 << m_sourceSession << m_sourcePosition << m_start << m_length << m_preGap
       << m_endMargin << m_packetSize << m_flags << m_blockType << m_control << m_readStart << m_size << m_readAhead;
    ar.Write(m_isrc, sizeof(m_isrc));
    ar << m_isrcValid << m_text << m_codec << kStreamInfoMarker;
    m_avInfo.Serialize(ar);
    return;
  }
  // The count passes through ReadBoundedCount before SetSize allocates elements for it.
  DWORD n = cdx_archive::ReadBoundedCount(ar, kCdxMinTextTrackBytes);
  m_cdText.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_cdText[i].Serialize(ar);
  ar >> m_processing >> m_mode >> m_word2 >> m_sourceSession >> m_sourcePosition >> m_start >> m_length >> m_preGap >>
      m_endMargin >> m_packetSize >> m_flags >> m_blockType >> m_control >> m_readStart >> m_size >> m_readAhead;
  cdx_archive::ReadExact(ar, m_isrc, sizeof(m_isrc));
  DWORD marker = 0;
  ar >> m_isrcValid >> m_text >> m_codec >> marker;
  if (marker == kStreamInfoMarker) {
    m_avInfo.Serialize(ar);
  } else {
    // Older form: the packed audio word, nothing follows.
    SCdxAudioInfoOld old;
    old = marker;
    // Clearing first leaves the fields that the old word does not supply in their cleared state
    // rather than with values from earlier use.
    m_avInfo.Clear();
    m_avInfo.SetQuality(old.GetQuality());
    m_avInfo.SetAudioBitRate(old.GetBitRate());
    m_avInfo.SetChannel(old.GetChannel());
    m_avInfo.SetSample(old.GetSample());
    m_avInfo.SetFrequency(old.GetFrequency());
  }
}

// ---------------------------------------------------------------------------
// CCdxSession

IMPLEMENT_SERIAL(CCdxSession, CObject, VERSIONABLE_SCHEMA | 6)

CCdxSession::CCdxSession() : m_type(CDX_SESSION_NONE), m_word1(0), m_word2(0) {}

// Assignment keeps the target's texts; the copy constructor takes the
// source's texts too.
CCdxSession::CCdxSession(const CCdxSession& other) : CCdxSession() {
  *this = other;
  m_text = other.m_text;
  // The assignment above has already given m_tracks the same size as the source, so one index
  // serves both arrays.
  for (INT_PTR t = 0; t < m_tracks.GetSize(); ++t) m_tracks[t].m_text = other.m_tracks[t].m_text;
}

// The track array is moved rather than assigned, so the track texts need no separate copy; the
// other members are copied.
CCdxSession::CCdxSession(CCdxSession&& other) noexcept
    : CObject(),
      m_text(other.m_text),
      m_type(other.m_type),
      m_tracks(std::move(other.m_tracks)),
      m_word1(other.m_word1),
      m_word2(other.m_word2) {}

CCdxSession& CCdxSession::operator=(const CCdxSession& o) {
  if (this == &o) return *this;
  m_type = o.m_type;
  m_tracks.Copy(o.m_tracks);
  m_word1 = o.m_word1;
  m_word2 = o.m_word2;
  return *this;
}

CCdxSession::~CCdxSession() = default;

CCdxTrack& CCdxSession::TrackGet(DWORD n) { return m_tracks.GetAt(static_cast<INT_PTR>(n)); }
const CCdxTrack& CCdxSession::TrackGet(DWORD n) const { return m_tracks.GetAt(static_cast<INT_PTR>(n)); }

DWORD CCdxSession::SessionSize() const {
  DWORD sum = 0;
  for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i) sum += m_tracks[i].m_size;
  return sum;
}

// Gives the distance from the session's start to track n. n may equal the track count, which
// yields the session size; a larger n throws.
DWORD CCdxSession::TrackOffset(DWORD n) const {
  if (n > TrackTot()) AfxThrowInvalidArgException();
  DWORD sum = 0;
  for (DWORD i = 0; i < n; ++i) sum += m_tracks[i].m_size;
  return sum;
}

BOOL CCdxSession::NeedProcessing() const {
  for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i) {
    if (m_tracks[i].NeedProcessing()) return TRUE;
  }
  return FALSE;
}

// Each track is rounded up before the sum, so the total can exceed the rounded size of the whole:
// two audio tracks of one block give 3 + 3 = 6 KB, although 4704 bytes need only 5.
DWORD CCdxSession::SizeKB() const {
  DWORD sum = 0;
  for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i) sum += m_tracks[i].SizeKB();
  return sum;
}

DWORD CCdxSession::ImageSizeKB(BOOL raw, BOOL audioSubchannel, BOOL dataSubchannel) const {
  DWORD sum = 0;
  for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i) sum += m_tracks[i].ImageSizeKB(raw, audioSubchannel, dataSubchannel);
  return sum;
}

// Tracks are written by direct calls to their Serialize, without a class header for each, and come
// before the session's own fields.
void CCdxSession::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<DWORD_PTR>(m_tracks.GetSize()));
    for (INT_PTR i = 0; i < m_tracks.GetSize(); ++i) m_tracks[i].Serialize(ar);
    ar << m_type << m_word1 << m_word2 << m_text;
    return;
  }
  DWORD n = cdx_archive::ReadBoundedCount(ar, kCdxMinTrackBytes);
  m_tracks.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_tracks[i].Serialize(ar);
  ar >> m_type >> m_word1 >> m_word2 >> m_text;
}

// ---------------------------------------------------------------------------
// CCdxTOC

IMPLEMENT_SERIAL(CCdxTOC, CObject, VERSIONABLE_SCHEMA | 6)

CCdxTOC::CCdxTOC() { Clear(); }

CCdxTOC::CCdxTOC(const CCdxTOC& other) : CCdxTOC() {
  *this = other;
  // Assignment brings over the layout's title and m_text2 but not the session and track texts, so
  // these are filled in by walking both trees in parallel. The sizes match because the assignment
  // has just copied the arrays.
  for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) {
    const CCdxSession& from = other.m_sessions[i];
    m_sessions[i].m_text = from.m_text;
    for (INT_PTR t = 0; t < from.m_tracks.GetSize(); ++t) m_sessions[i].m_tracks[t].m_text = from.m_tracks[t].m_text;
  }
}

CCdxTOC::CCdxTOC(CCdxTOC&& other) noexcept : CCdxTOC() {
  *this = other;
  // Replaces the sessions copied by the assignment with the source's own array, which still holds
  // the session and track texts that assignment leaves out.
  m_sessions = std::move(other.m_sessions);
}

CCdxTOC& CCdxTOC::operator=(const CCdxTOC& o) {
  if (this == &o) return *this;
  m_medium = o.m_medium;
  m_capacity = o.m_capacity;
  m_title = o.m_title;
  m_text2 = o.m_text2;
  m_firstSession = o.m_firstSession;
  m_firstTrack = o.m_firstTrack;
  m_sessions.Copy(o.m_sessions);
  std::memcpy(m_catalog, o.m_catalog, sizeof(m_catalog));
  m_catalogValid = o.m_catalogValid;
  // Passes the other layout's pack buffer as a plain pointer and length; CDTextSet makes its own
  // copy, so the two layouts share no memory.
  CDTextSet(o.m_packs.data(), static_cast<DWORD>(o.m_packs.size()));
  m_albums.Copy(o.m_albums);
  m_discStatus = o.m_discStatus;
  m_nextWritable = o.m_nextWritable;
  return *this;
}

CCdxTOC::~CCdxTOC() = default;

// Also serves the constructor as its only initialisation, so a new plain member needs its starting
// value here.
void CCdxTOC::Clear() {
  m_medium.Clear();
  m_capacity = 0;
  m_firstSession = 0;
  m_firstTrack = 0;
  m_catalogValid = 0;
  m_discStatus = 0;
  m_nextWritable = 0;
  m_title.Empty();
  m_text2.Empty();
  m_sessions.RemoveAll();
  m_albums.RemoveAll();
  std::memset(m_catalog, 0, sizeof(m_catalog));
  m_packs.clear();
  m_packs.shrink_to_fit();
}

CCdxSession& CCdxTOC::SessionGet(DWORD n) { return m_sessions.GetAt(static_cast<INT_PTR>(n)); }
const CCdxSession& CCdxTOC::SessionGet(DWORD n) const { return m_sessions.GetAt(static_cast<INT_PTR>(n)); }

DWORD CCdxTOC::TrackTot() const {
  DWORD sum = 0;
  for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) sum += m_sessions[i].TrackTot();
  return sum;
}

// Counts the tracks in the sessions before n, giving a zero-based position on the whole disc. n
// must name an existing session, unlike the offset methods, which accept the count itself.
DWORD CCdxTOC::SessionFirstTrack(DWORD n) const {
  if (n >= SessionTot()) AfxThrowInvalidArgException();
  DWORD sum = 0;
  for (DWORD i = 0; i < n; ++i) sum += m_sessions[i].TrackTot();
  return sum;
}

// Adds the disc's own first track number. With m_firstTrack 1 and two tracks in session 0, session
// 1 starts at number 3.
DWORD CCdxTOC::SessionFirstTrackNum(DWORD n) const { return SessionFirstTrack(n) + m_firstTrack; }

// Searches backwards and skips sessions without tracks, such as an open one at the end. When no
// session has a track, both outputs are 0xFFFFFFFF and the result is 0.
int CCdxTOC::FirstTrackLastSession(DWORD& session, DWORD& track) const {
  for (INT_PTR i = m_sessions.GetSize() - 1; i >= 0; --i) {
    if (m_sessions[i].TrackTot() > 0) {
      session = static_cast<DWORD>(i);
      track = 0;
      return 1;
    }
  }
  session = 0xFFFFFFFFu;
  track = 0xFFFFFFFFu;
  return 0;
}

DWORD CCdxTOC::SizeKB() const {
  DWORD sum = 0;
  for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) sum += m_sessions[i].SizeKB();
  return sum;
}

DWORD CCdxTOC::ImageSizeKB(BOOL raw, BOOL audioSubchannel, BOOL dataSubchannel) const {
  DWORD sum = 0;
  for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) {
    sum += m_sessions[i].ImageSizeKB(raw, audioSubchannel, dataSubchannel);
  }
  return sum;
}

BOOL CCdxTOC::NeedProcessing() const {
  for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) {
    if (m_sessions[i].NeedProcessing()) return TRUE;
  }
  return FALSE;
}

// One audio session or one audio track is enough for FALSE; a layout without sessions gives TRUE.
BOOL CCdxTOC::IsDVDCompatible() const {
  for (INT_PTR s = 0; s < m_sessions.GetSize(); ++s) {
    const CCdxSession& session = m_sessions[s];
    if (session.m_type == CDX_SESSION_CDDA) return FALSE;
    for (INT_PTR t = 0; t < session.m_tracks.GetSize(); ++t) {
      if (session.m_tracks[t].m_mode == CDX_MODE_AUDIO) return FALSE;
    }
  }
  return TRUE;
}

// A single track with bit 0x02 clear in m_control makes the whole layout count as protected.
BOOL CCdxTOC::IsCopyProtected() const {
  for (INT_PTR s = 0; s < m_sessions.GetSize(); ++s) {
    const CCdxSession& session = m_sessions[s];
    for (INT_PTR t = 0; t < session.m_tracks.GetSize(); ++t) {
      if ((session.m_tracks[t].m_control & 0x02) == 0) return TRUE;
    }
  }
  return FALSE;
}

// The first session that is neither open nor CD-DA decides at once. CD-DA is reported only if no
// such session exists, so an audio session followed by an XA session gives the XA type.
DWORD CCdxTOC::TOCType() const {
  BOOL cdda = FALSE;
  for (INT_PTR s = 0; s < m_sessions.GetSize(); ++s) {
    DWORD type = m_sessions[s].m_type;
    if (type != CDX_SESSION_NONE && type != CDX_SESSION_CDDA) return type;
    if (type == CDX_SESSION_CDDA) cdda = TRUE;
  }
  return cdda ? CDX_SESSION_CDDA : CDX_SESSION_NONE;
}

// Throws for a layout without sessions, because TOCSize does.
BOOL CCdxTOC::IsWritable() const {
  DWORD free = 0;
  TOCSize(&free);
  return free != 0;
}

// Finds a session's start in one of three ways: from recorded positions on the DVD-R types listed
// below, from summed sizes rounded to 16 blocks on other DVDs, or from summed sizes plus session
// gaps on everything else. A medium that is not mounted is handled as a CD.
DWORD CCdxTOC::SessionAddress(DWORD n) const {
  if (n >= SessionTot()) AfxThrowInvalidArgException();
  DWORD type = m_medium.GetMediumType();
  if (m_medium.IsMounted() && (type & CDX_MEDIUM_DVD) != 0) {
    if (type == CDX_MEDIUM_DVDR || type == CDX_MEDIUM_DVDR_DL_SEQ || type == CDX_MEDIUM_DVDR_DL_JUMP) {
      const CCdxSession& session = m_sessions[n];
      // An open session after the first takes its start from the medium's next writable address
      // rather than from its own tracks.
      if (n != 0 && session.m_type == CDX_SESSION_NONE) {
        const CCdxSession& previous = m_sessions[n - 1];
        if (previous.TrackTot() == 0) return RoundUp16(m_nextWritable);
        const CCdxTrack& last = previous.m_tracks[previous.m_tracks.GetSize() - 1];
        // If the next writable address is still the start of the last track, it cannot be where a
        // new session begins, so the end of that track is used.
        if (m_nextWritable != last.m_start) return RoundUp16(m_nextWritable);
        return RoundUp16(last.m_start + last.m_size);
      }
      if (session.TrackTot() == 0) return 0;
      return RoundUp16(session.m_tracks[0].m_start);
    }
    DWORD gap = (type == CDX_MEDIUM_DVDPR || type == CDX_MEDIUM_DVDPR_DL) ? kDvdPlusRSessionGap : 0;
    DWORD sum = 0;
    // Rounding comes before each addition because every session starts on a multiple of 16. On
    // DVD+R with a first session of 1000 blocks, the second is at 1000 + 1898 = 2898, rounded up
    // to 2912 on return.
    for (DWORD i = 0; i < n; ++i) sum = RoundUp16(sum) + m_sessions[i].SessionSize() + gap;
    return RoundUp16(sum);
  }
  DWORD sum = 0;
  // The gap belongs to the session before it. With sizes 20000 and 10000, session 1 starts at
  // 31250 and session 2 at 31250 + 10000 + 6750 = 48000.
  for (DWORD i = 0; i < n; ++i) sum += m_sessions[i].SessionSize() + (i == 0 ? kFirstSessionGap : kNextSessionGap);
  return sum;
}

DWORD CCdxTOC::TrackAddress(DWORD s, DWORD t) const { return SessionAddress(s) + SessionGet(s).TrackOffset(t); }

DWORD CCdxTOC::IndexAddress(DWORD s, DWORD t, DWORD i) const {
  // The cast is needed because IndexOffset is not const; nothing is changed through it.
  CCdxTrack& track = const_cast<CCdxTOC*>(this)->SessionGet(s).TrackGet(t);
  return TrackAddress(s, t) + track.IndexOffset(i);
}

// The end is the last session's start plus its size, so earlier gaps are included but none is
// added after the last session. The free output is optional. Without sessions there is no last one
// to measure, and the call throws.
DWORD CCdxTOC::TOCSize(DWORD* free) const {
  if (SessionTot() == 0) AfxThrowInvalidArgException();
  DWORD last = SessionTot() - 1;
  DWORD end = SessionAddress(last) + m_sessions[last].SessionSize();
  if (free != nullptr) *free = m_capacity - end;
  return end;
}

// The capacity holds two equal layers plus 150 blocks, so the transition is half of what remains
// after removing the 150. A capacity of 2166 gives 1008.
DWORD CCdxTOC::DVDLayerTransitionGet() const { return ((m_capacity - 150) / 2 + 15) & ~15u; }

// The inverse of the getter, at the price of overwriting the capacity. Address 1000 is rounded to
// 1008 and stored as 2 * 1008 + 150 = 2166.
void CCdxTOC::DVDLayerTransitionSet(DWORD address) { m_capacity = RoundUp16(address) * 2 + 150; }

// Every track holds its own copy of the medium, so all of them are replaced along with the
// layout's.
void CCdxTOC::UpdateMedium(const CCdxMedium& medium) {
  m_medium = medium;
  for (INT_PTR s = 0; s < m_sessions.GetSize(); ++s) {
    CCdxSession& session = m_sessions[s];
    for (INT_PTR t = 0; t < session.m_tracks.GetSize(); ++t) session.m_tracks[t].m_medium = medium;
  }
}

// Shortens the layout to fit in end blocks and returns the size actually kept. With tracks of
// 10000 and 5000 blocks, an end of 10500 cuts the second to 500 and returns 10500; an end of 10300
// would leave it 300, so it is dropped and 10000 is returned. If everything already fits, nothing
// changes, the capacity included.
DWORD CCdxTOC::ChopSize(DWORD end) {
  DWORD total = TOCSize(nullptr);
  if (end >= total) return total;
  DWORD result = 0;
  for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) {
    // From here c is the running position on the disc, starting at the session's address and moved
    // on by each track that fits.
    DWORD c = SessionAddress(static_cast<DWORD>(i));
    // The session starts beyond the end, so it goes together with all later ones. The result stays
    // at the end of the last track kept, without the gap.
    if (c > end) {
      m_sessions.RemoveAt(i, m_sessions.GetSize() - i);
      break;
    }
    CCdxSession& session = m_sessions[i];
    bool cut = false;
    for (INT_PTR t = 0; t < session.m_tracks.GetSize(); ++t) {
      CCdxTrack& track = session.m_tracks[t];
      if (c + track.m_size <= end) {
        c += track.m_size;
        result = c;
        continue;
      }
      DWORD d = end - c;
      // keep is the number of tracks that stay in this session: t when the crossing track is
      // dropped, t + 1 when it is shortened.
      INT_PTR keep = t;
      if (d >= kMinimumChoppedTrack) {
        track.m_size = d;
        DWORD sum = 0;
        for (INT_PTR k = 0; k < track.m_indexes.GetSize(); ++k) {
          // Finds the index in which the cut falls, shortens it and removes those after it, so
          // that the index lengths add up to the new size. Lengths 150 and 4850 cut to 500 become
          // 150 and 350.
          if (sum + track.m_indexes[k] >= d) {
            track.m_indexes[k] = d - sum;
            track.m_indexes.RemoveAt(k + 1, track.m_indexes.GetSize() - k - 1);
            break;
          }
          sum += track.m_indexes[k];
        }
        // If only index 0 is left, an empty one is put before it, so the track keeps both an index
        // 0 and an index 1.
        if (track.m_indexes.GetSize() == 1) track.m_indexes.InsertAt(0, static_cast<DWORD>(0));
        result = end;
        keep = t + 1;
      }
      session.m_tracks.RemoveAt(keep, session.m_tracks.GetSize() - keep);
      // A session left without tracks is removed as well; otherwise removal starts with the next
      // one.
      INT_PTR firstRemoved = session.m_tracks.GetSize() == 0 ? i : i + 1;
      m_sessions.RemoveAt(firstRemoved, m_sessions.GetSize() - firstRemoved);
      cut = true;
      break;
    }
    if (cut) break;
  }
  // Set to the requested end even when a dropped track makes the returned size smaller.
  m_capacity = end;
  return result;
}

// Turns the last session into one track that fills the medium to its capacity. Returns 0 only when
// the medium is not random writable or there are no sessions; earlier sessions are left as they
// are.
int CCdxTOC::RandomWritableLayout(ECdxSessionType sessionType, ECdxCDMode mode) {
  if (!m_medium.IsRandomWritable() || SessionTot() == 0) return 0;
  DWORD limit = m_capacity;
  // A valid ATIP address may raise the limit but never lowers it.
  if (m_medium.ATIPIsValid() && m_medium.ATIPLastAddress() >= limit) limit = m_medium.ATIPLastAddress();
  // A layout that already reaches the limit counts as success and is left unchanged.
  if (TOCSize(nullptr) >= limit) return 1;
  // Must be stored before the track length is worked out, since that is the capacity less the
  // track's start.
  m_capacity = limit;
  DWORD last = SessionTot() - 1;
  CCdxSession& session = m_sessions[last];
  session.m_type = static_cast<DWORD>(sessionType);
  session.m_tracks.RemoveAll();
  CCdxTrack track;
  track.m_medium = m_medium;
  track.m_mode = static_cast<DWORD>(mode);
  track.m_sourceSession = last;
  track.m_sourcePosition = 0;
  track.m_start = SessionAddress(last);
  track.m_length = m_capacity - track.m_start;
  track.m_size = track.m_length;
  track.m_preGap = 150;
  track.m_control = 0x04;
  // The two indexes have to add up to the track's length: 360000 blocks become 150 and 359850.
  track.m_indexes.Add(150);
  track.m_indexes.Add(track.m_length - 150);
  session.m_tracks.Add(track);
  return 1;
}

// Lists all tracks of all sessions as one sequence, each start placed after the track's index 0.
// It walks backwards because a length is the distance to the following track's start. Starts 0 and
// 10000, both with an index 0 of 150, give 150 and 10150 and a first length of 10000.
int CCdxTOC::FlatLayout(CDWordArray& starts, CDWordArray& lengths) {
  starts.RemoveAll();
  lengths.RemoveAll();
  bool haveNext = false;
  DWORD nextStart = 0;
  for (INT_PTR s = m_sessions.GetSize() - 1; s >= 0; --s) {
    CCdxSession& session = m_sessions[s];
    for (INT_PTR t = session.m_tracks.GetSize() - 1; t >= 0; --t) {
      CCdxTrack& track = session.m_tracks[t];
      // Index 0 is read below, so a track without indexes throws; both arrays may by then hold
      // entries for later tracks.
      if (track.m_indexes.GetSize() == 0) AfxThrowInvalidArgException();
      DWORD start = track.m_start + track.m_indexes[0];
      // haveNext is not reset between sessions, so the last track of one session is measured up to
      // the first of the next. The very last track has no follower and uses its stored length.
      DWORD length = haveNext ? nextStart - start : track.m_length;
      // Inserting at the front turns the backward walk into disc order.
      starts.InsertAt(0, start);
      lengths.InsertAt(0, length);
      nextStart = start;
      haveNext = true;
    }
  }
  return 1;
}

// Fills the texts of one display row. 0xFFFFFFFF in session, track or index selects the level: the
// whole disc, a session, a track or a single index. Each branch sets addr, len and the name and
// kind texts; the code after them formats the address and length for CD or DVD.
void CCdxTOC::Description(CString& name, CString& kind, CString& address, CString& length, DWORD session, DWORD track,
                          DWORD index, BOOL variant) const {
  const BOOL dvd = IsDVD();
  DWORD addr = 0;
  DWORD len = 0;
  CString type;
  name.Empty();
  kind.Empty();
  if (session == 0xFFFFFFFFu) {
    // A layout without sessions has nothing on it: size 0, all free.
    DWORD free = m_capacity;
    // TOCSize throws without sessions, so it is called only when there is one; otherwise free
    // keeps the full capacity set above.
    len = SessionTot() == 0 ? 0 : TOCSize(&free);
    if (len == 0) {
      type = Message(kMsgEmptyDisc);
      // An empty disc shows its free space in place of a used size.
      len = free;
    } else if (!m_title.IsEmpty()) {
      type = m_title;
    } else if (dvd) {
      type = Message(kMsgTypeDVD);
    } else {
      type = Message(kMsgSessionType +
                     (SessionTot() > 0 ? m_sessions[0].m_type : static_cast<DWORD>(CDX_SESSION_NONE)));
    }
    // DVD rows are shown without the 150 blocks that the layout counts; the tests for zero here
    // and below keep the unsigned values from wrapping.
    if (dvd && len != 0) len -= 150;
    kind.Format(Message(dvd ? kMsgDiscKindDVD : kMsgDiscKindCD), static_cast<LPCSTR>(type),
                static_cast<unsigned long>(SessionTot()), static_cast<unsigned long>(TrackTot()));
    addr = 0;
  } else if (track == 0xFFFFFFFFu) {
    const CCdxSession& s = SessionGet(session);
    addr = SessionAddress(session);
    len = s.SessionSize();
    if (dvd) {
      if (addr != 0) addr -= 150;
      if (len != 0) len -= 150;
      type = Message(kMsgTypeDVD);
    } else {
      type = Message(kMsgSessionType + s.m_type);
    }
    // When the disc counts sessions from 1, position and number agree and one is enough. Otherwise
    // both are shown: position 1 with a first session of 3 reads "01 (03)" in the default text.
    if (m_firstSession == 1) {
      name.Format(Message(kMsgNumber), static_cast<unsigned long>(session + 1));
    } else {
      name.Format(Message(kMsgNumberPair), static_cast<unsigned long>(session + 1),
                  static_cast<unsigned long>(session + m_firstSession));
    }
    kind.Format(Message(dvd ? kMsgSessionKindDVD : kMsgSessionKindCD), static_cast<LPCSTR>(type));
  } else if (index == 0xFFFFFFFFu) {
    const CCdxTrack& t = SessionGet(session).TrackGet(track);
    addr = TrackAddress(session, track);
    len = t.m_size;
    if (dvd) {
      // On DVD the pre-gap is hidden: the address moves past index 0 and the length loses it. A
      // 1000-block track at address 0 with an index 0 of 150 shows address 0 and length 850.
      DWORD index0 = t.m_indexes.GetSize() > 0 ? t.m_indexes[0] : 0;
      if (addr != 0) addr = addr + index0 - 150;
      len -= index0;
      type = Message(kMsgTypeDVD);
    } else {
      type = Message(kMsgTrackMode + t.m_mode);
    }
    DWORD displayed = SessionFirstTrackNum(session) + track;
    // Equal when the number on the disc matches the position in the session, as in a first session
    // numbered from 1. The first track of a session that follows two tracks reads "01 (03)".
    if (displayed == track + 1) {
      name.Format(Message(kMsgNumber), static_cast<unsigned long>(track + 1));
    } else {
      name.Format(Message(kMsgNumberPair), static_cast<unsigned long>(track + 1),
                  static_cast<unsigned long>(displayed));
    }
    kind.Format(Message(dvd ? kMsgTrackKindDVD : kMsgTrackKindCD), static_cast<LPCSTR>(type));
  } else {
    // IndexGet is not const, hence the cast; the value is only read.
    CCdxTrack& t = const_cast<CCdxTOC*>(this)->SessionGet(session).TrackGet(track);
    addr = IndexAddress(session, track, index);
    len = t.IndexGet(index);
    type = Message(index == 0 ? kMsgPreGap : kMsgTrackMode + t.m_mode);
    name.Format(Message(kMsgNumber), static_cast<unsigned long>(index));
    kind.Format(Message(kMsgIndexKind), static_cast<LPCSTR>(type));
  }

  if (dvd) {
    address.Format(Message(variant ? kMsgAddressDVDShort : kMsgAddressDVD), static_cast<unsigned long>(addr));
    CString size = CdxGetSizeDescription(static_cast<ULONGLONG>(len) * 2048, TRUE);
    length.Format(Message(variant ? kMsgLengthDVDShort : kMsgLengthDVD), static_cast<unsigned long>(len),
                  static_cast<LPCSTR>(size));
  } else {
    // There are 75 blocks in a second and 4500 in a minute. The logical address is 150 lower and
    // signed, so addr 0 prints as 00:00:00 with LBA -150.
    address.Format(Message(variant ? kMsgAddressCDShort : kMsgAddressCD), static_cast<unsigned long>(addr / 4500),
                   static_cast<unsigned long>((addr / 75) % 60), static_cast<unsigned long>(addr % 75),
                   static_cast<long>(static_cast<LONG>(addr - 150)));
    DWORD bytes = (SessionTot() > 0 && m_sessions[0].m_type == CDX_SESSION_CDDA) ? 2352 : 2048;
    // Adding 512 rounds to the nearest KB, where SizeKB rounds up: three audio blocks are 7056
    // bytes, shown as 7. The first session's type sets the block size for every row.
    DWORD kb = static_cast<DWORD>((static_cast<ULONGLONG>(len) * bytes + 512) / 1024);
    length.Format(Message(variant ? kMsgLengthCDShort : kMsgLengthCD), static_cast<unsigned long>(len / 4500),
                  static_cast<unsigned long>((len / 75) % 60), static_cast<unsigned long>(len % 75),
                  static_cast<unsigned long>(len), static_cast<unsigned long>(kb));
  }
}

// Replaces the stored packs with a copy of the given bytes. A null pointer or a zero length
// removes them; the result is 1 either way.
int CCdxTOC::CDTextSet(const BYTE* bytes, DWORD length) {
  if (length == 0 || bytes == nullptr) {
    m_packs.clear();
    m_packs.shrink_to_fit();
    return 1;
  }
  // The copy is complete before the swap, so a failed allocation leaves the old packs in place,
  // and bytes may even point into them.
  std::vector<BYTE> copy(bytes, bytes + length);
  m_packs.swap(copy);
  return 1;
}

// The buffer comes from new[] and belongs to the caller, who must release it with delete[].
// Without packs the pointer is null and the length 0, still with a result of 1.
int CCdxTOC::CDTextGet(BYTE*& bytes, DWORD& length) const {
  if (m_packs.empty()) {
    bytes = nullptr;
    length = 0;
    return 1;
  }
  bytes = new BYTE[m_packs.size()];
  std::memcpy(bytes, m_packs.data(), m_packs.size());
  length = static_cast<DWORD>(m_packs.size());
  return 1;
}

// As with the tracks, the order of fields is the format: sessions, albums, medium, then the
// layout's own fields with the packs among them. Loading overwrites the object step by step, so an
// exception on the way leaves it partly loaded.
void CCdxTOC::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<DWORD_PTR>(m_sessions.GetSize()));
    for (INT_PTR i = 0; i < m_sessions.GetSize(); ++i) m_sessions[i].Serialize(ar);
    ar.WriteCount(static_cast<DWORD_PTR>(m_albums.GetSize()));
    for (INT_PTR i = 0; i < m_albums.GetSize(); ++i) m_albums[i].Serialize(ar);
    m_medium.Serialize(ar);
    ar << m_capacity << m_title << m_text2 << m_firstSession << m_firstTrack;
    ar.Write(m_catalog, sizeof(m_catalog));
    ar << m_catalogValid << static_cast<DWORD>(m_packs.size());
    if (!m_packs.empty()) ar.Write(m_packs.data(), static_cast<UINT>(m_packs.size()));
    ar << m_discStatus << m_nextWritable;
    return;
  }
  DWORD n = cdx_archive::ReadBoundedCount(ar, kCdxMinSessionBytes);
  // Emptying the array first means SetSize creates fresh sessions instead of reusing old ones.
  m_sessions.RemoveAll();
  m_sessions.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_sessions[i].Serialize(ar);
  n = cdx_archive::ReadBoundedCount(ar, kCdxMinTextAlbumBytes);
  m_albums.RemoveAll();
  m_albums.SetSize(n);
  for (DWORD i = 0; i < n; ++i) m_albums[i].Serialize(ar);
  m_medium.Serialize(ar);
  ar >> m_capacity >> m_title >> m_text2 >> m_firstSession >> m_firstTrack;
  cdx_archive::ReadExact(ar, m_catalog, sizeof(m_catalog));
  DWORD packLength = 0;
  ar >> m_catalogValid >> packLength;
  // The length is checked against the bytes left before anything is
  // allocated for the packs.
  ar.EnsureAvailable(packLength);
  std::vector<BYTE> packs(packLength);
  cdx_archive::ReadExact(ar, packs.data(), packLength);
  // The packs are swapped in only after they have been read completely, so a failed read leaves
  // the earlier ones untouched.
  m_packs.swap(packs);
  ar >> m_discStatus >> m_nextWritable;
}

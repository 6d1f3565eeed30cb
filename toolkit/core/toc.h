// The disc model: a layout (CCdxTOC) of sessions (CCdxSession) of tracks
// (CCdxTrack), with the layout arithmetic, the CD-Text pack coder and the
// archive forms.
//
// Addresses and lengths are in blocks, counted from MSF 00:00:00. Session,
// track and index numbers passed to the operations are 0-based positions;
// a position outside its array raises the framework's invalid-argument
// exception.
#pragma once

#include "core/cdtext.h"
#include "core/medium.h"

#include <vector>

// One track: mode, addresses and indexes, its own copy of the source medium
// and its stream information.
class QEL_EXPORT CCdxTrack : public CObject {
  DECLARE_SERIAL(CCdxTrack)

 public:
  CCdxTrack();
  // A full copy (the text too), used when arrays move their elements.
  CCdxTrack(const CCdxTrack& other);
  CCdxTrack(CCdxTrack&& other) noexcept;
  // Copies everything except the text: the target keeps its own.
  CCdxTrack& operator=(const CCdxTrack& other);
  ~CCdxTrack() override;

  void Serialize(CArchive& ar) override;

  DWORD IndexTot() const { return static_cast<DWORD>(m_indexes.GetSize()); }
  DWORD& IndexGet(DWORD n);
  // Sum of the lengths of indexes 0..n-1.
  DWORD IndexOffset(DWORD n);
  BOOL NeedProcessing() const { return m_processing != 0; }
  // KB of the track's blocks (2,352 bytes for audio, 2,048 otherwise).
  DWORD SizeKB() const;
  // KB the track takes in an image file.
  DWORD ImageSizeKB(BOOL raw, BOOL audioSubchannel, BOOL dataSubchannel) const;

  DWORD m_processing;
  CString m_text;
  CCdxMedium m_medium;
  // The eleven layout words.
  DWORD m_mode;            // ECdxCDMode
  DWORD m_word2;           // carried only
  DWORD m_sourceSession;   // 0-based session the track was read from
  DWORD m_sourcePosition;  // 0-based position there
  DWORD m_start;           // start address (pre-gap included)
  DWORD m_length;          // blocks on the disc (pre-gap included)
  DWORD m_preGap;
  DWORD m_endMargin;   // word 8
  DWORD m_packetSize;  // word 9
  DWORD m_flags;       // word 10
  DWORD m_blockType;   // ECdxCDBlock of the stored data
  BYTE m_control;      // Q control nibble
  LONG m_readStart;    // word 11
  DWORD m_size;        // blocks, pre-gap included
  BYTE m_isrc[12];
  DWORD m_isrcValid;
  DWORD m_readAhead;  // word 13
  CDWordArray m_indexes;
  CArray<CCdxTextTrack> m_cdText;
  DWORD m_codec;  // the last word: codec kind of a track file, -1 = raw
  CCdxAVInfo m_avInfo;
};

class QEL_EXPORT CCdxSession : public CObject {
  DECLARE_SERIAL(CCdxSession)

 public:
  CCdxSession();
  CCdxSession(const CCdxSession& other);
  CCdxSession(CCdxSession&& other) noexcept;
  // Copies type, tracks and the two words; the target keeps its own text.
  CCdxSession& operator=(const CCdxSession& other);
  ~CCdxSession() override;

  void Serialize(CArchive& ar) override;

  DWORD TrackTot() const { return static_cast<DWORD>(m_tracks.GetSize()); }
  CCdxTrack& TrackGet(DWORD n);
  const CCdxTrack& TrackGet(DWORD n) const;
  DWORD SessionSize() const;
  DWORD TrackOffset(DWORD n) const;
  BOOL NeedProcessing() const;
  DWORD SizeKB() const;
  DWORD ImageSizeKB(BOOL raw, BOOL audioSubchannel, BOOL dataSubchannel) const;

  CString m_text;
  DWORD m_type;  // ECdxSessionType
  CArray<CCdxTrack> m_tracks;
  DWORD m_word1;
  DWORD m_word2;
};

class QEL_EXPORT CCdxTOC : public CObject {
  DECLARE_SERIAL(CCdxTOC)

 public:
  CCdxTOC();
  CCdxTOC(const CCdxTOC& other);
  CCdxTOC(CCdxTOC&& other) noexcept;
  CCdxTOC& operator=(const CCdxTOC& other);
  ~CCdxTOC() override;

  void Clear();
  void Serialize(CArchive& ar) override;

  DWORD SessionTot() const { return static_cast<DWORD>(m_sessions.GetSize()); }
  CCdxSession& SessionGet(DWORD n);
  const CCdxSession& SessionGet(DWORD n) const;
  DWORD TrackTot() const;
  DWORD SessionFirstTrack(DWORD n) const;
  DWORD SessionFirstTrackNum(DWORD n) const;
  // The last session with a track, and track 0; 0 (both -1) when none.
  int FirstTrackLastSession(DWORD& session, DWORD& track) const;

  DWORD SizeKB() const;
  DWORD ImageSizeKB(BOOL raw, BOOL audioSubchannel, BOOL dataSubchannel) const;

  BOOL NeedProcessing() const;
  BOOL IsDVD() const { return m_medium.IsDVD(); }
  BOOL IsDVDCompatible() const;
  BOOL IsCopyProtected() const;
  DWORD TOCType() const;
  BOOL IsWritable() const;

  DWORD SessionAddress(DWORD n) const;
  DWORD TrackAddress(DWORD s, DWORD t) const;
  DWORD IndexAddress(DWORD s, DWORD t, DWORD i) const;
  // End of the layout; `free` (may be null) gets capacity - end.
  DWORD TOCSize(DWORD* free) const;
  DWORD DVDLayerTransitionGet() const;
  void DVDLayerTransitionSet(DWORD address);

  void UpdateMedium(const CCdxMedium& medium);
  DWORD ChopSize(DWORD end);
  int RandomWritableLayout(ECdxSessionType sessionType, ECdxCDMode mode);
  int FlatLayout(CDWordArray& starts, CDWordArray& lengths);
  // Display texts of one row of a layout tree: session -1 = the disc row,
  // track -1 = a session row, index -1 = a track row, else an index row.
  void Description(CString& name, CString& kind, CString& address, CString& length, DWORD session, DWORD track,
                   DWORD index, BOOL variant) const;

  // CD-Text packs.
  int CDTextSet(const BYTE* bytes, DWORD length);
  int CDTextGet(BYTE*& bytes, DWORD& length) const;
  BOOL CDTextIsAvailable() const { return !m_packs.empty(); }
  int CDTextEncode();
  int CDTextDecode();

  CCdxMedium m_medium;
  DWORD m_capacity;
  CString m_title;
  CString m_text2;
  DWORD m_firstSession;
  DWORD m_firstTrack;
  CArray<CCdxSession> m_sessions;
  BYTE m_catalog[13];
  DWORD m_catalogValid;
  std::vector<BYTE> m_packs;
  CArray<CCdxTextAlbum> m_albums;
  DWORD m_discStatus;
  DWORD m_nextWritable;
};

// Minimum archive bytes of the records (for counting).
constexpr DWORD kCdxMinTrackBytes = cdx_archive::kMinMediumBytes + 2 + 2 + 4 * 3 + 4 * 9 + 1 + 4 * 3 + 12 + 4 + 1 + 4 +
                                    4;
constexpr DWORD kCdxMinSessionBytes = 2 + 4 * 3 + 1;

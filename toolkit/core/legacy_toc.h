// Layout records of older archives (schema 0x80000004). They are only read:
// LoadOldTOC reads one legacy layout and converts it into a current CCdxTOC.
#pragma once

#include "core/toc.h"

class QEL_EXPORT CCdxOldTrack : public CObject {
  DECLARE_SERIAL(CCdxOldTrack)

 public:
  CCdxOldTrack();
  CCdxOldTrack(const CCdxOldTrack& other);
  CCdxOldTrack& operator=(const CCdxOldTrack& other);
  ~CCdxOldTrack() override;

  // Reading only; storing raises the archive exception.
  void Serialize(CArchive& ar) override;

  DWORD m_processing;
  CCdxMedium m_medium;
  DWORD m_mode;
  DWORD m_word2;
  DWORD m_sourceSession;
  DWORD m_sourcePosition;
  DWORD m_start;
  DWORD m_length;
  DWORD m_preGap;
  DWORD m_endMargin;
  DWORD m_packetSize;
  DWORD m_flags;
  DWORD m_blockType;
  BYTE m_control;
  LONG m_readStart;
  DWORD m_size;
  BYTE m_isrc[12];
  DWORD m_isrcValid;
  DWORD m_readAhead;
  CDWordArray m_indexes;
  CArray<CCdxTextTrack> m_cdText;
};

class QEL_EXPORT CCdxOldSession : public CObject {
  DECLARE_SERIAL(CCdxOldSession)

 public:
  CCdxOldSession();
  CCdxOldSession(const CCdxOldSession& other);
  CCdxOldSession& operator=(const CCdxOldSession& other);
  ~CCdxOldSession() override;

  void Serialize(CArchive& ar) override;

  DWORD m_type;
  CArray<CCdxOldTrack> m_tracks;
  DWORD m_word1;
  DWORD m_word2;
};

class QEL_EXPORT CCdxOldTOC : public CObject {
  DECLARE_SERIAL(CCdxOldTOC)

 public:
  CCdxOldTOC();
  CCdxOldTOC(const CCdxOldTOC& other);
  CCdxOldTOC& operator=(const CCdxOldTOC& other);
  ~CCdxOldTOC() override;

  void Serialize(CArchive& ar) override;
  int CDTextSet(const BYTE* bytes, DWORD length);

  DWORD m_capacity;
  CString m_title;
  DWORD m_firstSession;
  DWORD m_firstTrack;
  CArray<CCdxOldSession> m_sessions;
  BYTE m_catalog[13];
  DWORD m_catalogValid;
  std::vector<BYTE> m_packs;
  CArray<CCdxTextAlbum> m_albums;
  DWORD m_discStatus;
  DWORD m_nextWritable;
};

// Reads one legacy layout from an archive opened for reading and converts
// it into `target` (passed empty). Returns 1; a read error raises the
// archive exception.
QEL_EXPORT int LoadOldTOC(CArchive& ar, CCdxTOC& target);

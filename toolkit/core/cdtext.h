// CD-Text records of a layout: the album texts of one CD-Text block and the
// texts of one track in one block. The pack coder that turns them into the
// 18-byte packs of the lead-in (and back) is part of CCdxTOC (toc.h).
#pragma once

#include "mfc/afx.h"
#include "mfc/collections.h"

// Pack types (byte 0 of a pack).
enum ECdxTextPackType : BYTE {
  CDX_PACK_TITLE = 0x80,
  CDX_PACK_PERFORMER = 0x81,
  CDX_PACK_SONGWRITER = 0x82,
  CDX_PACK_COMPOSER = 0x83,
  CDX_PACK_ARRANGER = 0x84,
  CDX_PACK_MESSAGE = 0x85,
  CDX_PACK_DISC_ID = 0x86,
  CDX_PACK_GENRE = 0x87,
  CDX_PACK_TOC = 0x88,
  CDX_PACK_TOC2 = 0x89,
  CDX_PACK_CLOSED = 0x8D,
  CDX_PACK_CODES = 0x8E,
  CDX_PACK_SIZE = 0x8F,
};

constexpr DWORD CDX_PACK_SIZE_BYTES = 18;
// Packs of the encoder's work area.
constexpr DWORD CDX_PACK_WORK_AREA = 512;
// Character codes of the size information.
constexpr DWORD CDX_CHARCODE_ISO8859_1 = 0x00;
constexpr DWORD CDX_CHARCODE_ASCII = 0x01;
constexpr DWORD CDX_CHARCODE_MSJIS = 0x80;

// Album texts of one CD-Text block.
class QEL_EXPORT CCdxTextAlbum : public CObject {
  DECLARE_SERIAL(CCdxTextAlbum)

 public:
  // Positions of the fourteen texts.
  enum {
    kTitle = 0,
    kPerformer,
    kMessage,
    kSongwriter,
    kComposer,
    kArranger,
    kDiscId,
    kGenre,
    kClosed,
    kTextCount = 14,
  };

  CCdxTextAlbum();
  CCdxTextAlbum(const CCdxTextAlbum& other);
  CCdxTextAlbum& operator=(const CCdxTextAlbum& other);
  ~CCdxTextAlbum() override;
  bool operator==(const CCdxTextAlbum& other) const;

  void Serialize(CArchive& ar) override;

  DWORD m_languageCode;
  DWORD m_characterCode;
  DWORD m_genreCode;
  CString m_texts[kTextCount];
};

// Texts of one track in one CD-Text block.
class QEL_EXPORT CCdxTextTrack : public CObject {
  DECLARE_SERIAL(CCdxTextTrack)

 public:
  enum {
    kTitle = 0,
    kPerformer,
    kMessage,
    kSongwriter,
    kComposer,
    kArranger,
    kTextCount = 6,
  };

  CCdxTextTrack();
  CCdxTextTrack(const CCdxTextTrack& other);
  CCdxTextTrack& operator=(const CCdxTextTrack& other);
  ~CCdxTextTrack() override;
  bool operator==(const CCdxTextTrack& other) const;

  void Serialize(CArchive& ar) override;

  DWORD m_words[3];
  CString m_texts[kTextCount];
};

// Minimum archive bytes of the records (for counting).
constexpr DWORD kCdxMinTextAlbumBytes = 12 + CCdxTextAlbum::kTextCount;
constexpr DWORD kCdxMinTextTrackBytes = 12 + CCdxTextTrack::kTextCount;

// CRC of one pack: CRC-16 (x^16 + x^12 + x^5 + 1, initial 0) of bytes 0-15,
// inverted, stored high byte first in bytes 16 and 17.
QEL_EXPORT void CdxTextPackCRC(BYTE* pack);
// Non-zero when bytes 16 and 17 hold the CRC of bytes 0-15.
QEL_EXPORT BOOL CdxTextPackCRCValid(const BYTE* pack);

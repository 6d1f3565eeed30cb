// CD-Text records and the pack coder (packs as MMC and the Red Book give
// them: 18 bytes, 12 of payload, CRC-16).
//
// Texts are held as UTF-8. A block whose character code is ISO 8859-1
// carries its texts in that code on the disc: the decoder converts them to
// UTF-8 and the encoder back (characters outside ISO 8859-1 become "?";
// bytes that are no UTF-8 sequence pass unchanged). Other character codes
// are carried byte for byte.
#include <cstring>
#include <string>
#include <vector>

#include "core/raw_coder.h"
#include "core/toc.h"
#include "core/utf8.h"

// ---------------------------------------------------------------------------
// Records

IMPLEMENT_SERIAL(CCdxTextAlbum, CObject, VERSIONABLE_SCHEMA | 6)
IMPLEMENT_SERIAL(CCdxTextTrack, CObject, VERSIONABLE_SCHEMA | 6)

CCdxTextAlbum::CCdxTextAlbum() : m_languageCode(0), m_characterCode(0), m_genreCode(0) {}

CCdxTextAlbum::CCdxTextAlbum(const CCdxTextAlbum& other) : CObject() { *this = other; }

CCdxTextAlbum& CCdxTextAlbum::operator=(const CCdxTextAlbum& other) {
  m_languageCode = other.m_languageCode;
  m_characterCode = other.m_characterCode;
  m_genreCode = other.m_genreCode;
  for (int i = 0; i < kTextCount; ++i) m_texts[i] = other.m_texts[i];
  return *this;
}

CCdxTextAlbum::~CCdxTextAlbum() = default;

bool CCdxTextAlbum::operator==(const CCdxTextAlbum& other) const {
  if (m_languageCode != other.m_languageCode || m_characterCode != other.m_characterCode ||
      m_genreCode != other.m_genreCode) {
    return false;
  }
  for (int i = 0; i < kTextCount; ++i) {
    if (m_texts[i].Compare(other.m_texts[i]) != 0) return false;
  }
  return true;
}

void CCdxTextAlbum::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_languageCode << m_characterCode << m_genreCode;
    for (int i = 0; i < kTextCount; ++i) ar << m_texts[i];
  } else {
    ar >> m_languageCode >> m_characterCode >> m_genreCode;
    for (int i = 0; i < kTextCount; ++i) ar >> m_texts[i];
  }
}

CCdxTextTrack::CCdxTextTrack() : m_words{0, 0, 0} {}

CCdxTextTrack::CCdxTextTrack(const CCdxTextTrack& other) : CObject() { *this = other; }

CCdxTextTrack& CCdxTextTrack::operator=(const CCdxTextTrack& other) {
  for (int i = 0; i < 3; ++i) m_words[i] = other.m_words[i];
  for (int i = 0; i < kTextCount; ++i) m_texts[i] = other.m_texts[i];
  return *this;
}

CCdxTextTrack::~CCdxTextTrack() = default;

bool CCdxTextTrack::operator==(const CCdxTextTrack& other) const {
  for (int i = 0; i < 3; ++i) {
    if (m_words[i] != other.m_words[i]) return false;
  }
  for (int i = 0; i < kTextCount; ++i) {
    if (m_texts[i].Compare(other.m_texts[i]) != 0) return false;
  }
  return true;
}

void CCdxTextTrack::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_words[0] << m_words[1] << m_words[2];
    for (int i = 0; i < kTextCount; ++i) ar << m_texts[i];
  } else {
    ar >> m_words[0] >> m_words[1] >> m_words[2];
    for (int i = 0; i < kTextCount; ++i) ar >> m_texts[i];
  }
}

void CdxTextPackCRC(BYTE* pack) {
  WORD crc = static_cast<WORD>(~CdxCRC16(pack, 16, 0, 0));
  pack[16] = static_cast<BYTE>(crc >> 8);
  pack[17] = static_cast<BYTE>(crc);
}

BOOL CdxTextPackCRCValid(const BYTE* pack) {
  WORD crc = static_cast<WORD>(~CdxCRC16(pack, 16, 0, 0));
  return pack[16] == static_cast<BYTE>(crc >> 8) && pack[17] == static_cast<BYTE>(crc);
}

namespace {

// ---------------------------------------------------------------------------
// Character conversion

std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) cdx::Utf8Append(out, c);
  return out;
}

std::string Utf8ToLatin1(const char* text) {
  std::string out;
  const size_t size = std::strlen(text);
  for (size_t at = 0; at < size;) {
    char32_t code = 0;
    const size_t length = cdx::Utf8Decode(text + at, size - at, &code);
    if (length == 0) {
      out.push_back(text[at]);  // not UTF-8: the byte as it is
      ++at;
      continue;
    }
    out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    at += length;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Encoder

// One text of a pack type: its bytes (without the NUL) and the track number
// it belongs to (0 = album).
struct TextItem {
  std::string bytes;
  BYTE track;
};

class PackWriter {
 public:
  // False when the packs would exceed the work area or the sequence numbers.
  bool ok() const { return ok_; }
  const std::vector<BYTE>& packs() const { return packs_; }
  DWORD count(BYTE type) const { return counts_[type & 0x0F]; }
  DWORD next_sequence() const { return static_cast<DWORD>(packs_.size() / CDX_PACK_SIZE_BYTES); }

  // A fixed pack: header bytes and 12 payload bytes.
  void Fixed(BYTE type, BYTE track, const BYTE* payload) {
    BYTE* pack = Begin(type);
    if (pack == nullptr) return;
    pack[1] = track;
    pack[3] = 0;
    std::memcpy(pack + 4, payload, 12);
    CdxTextPackCRC(pack);
  }

  // Texts of one type, each followed by its NUL, without gaps; the last
  // pack is filled with zero bytes.
  void Texts(BYTE type, const std::vector<TextItem>& items) {
    if (items.empty()) return;
    size_t item = 0;
    size_t offset = 0;  // bytes of items[item] placed so far (NUL counted)
    BYTE position = 0;
    while (item < items.size() && ok_) {
      BYTE* pack = Begin(type);
      if (pack == nullptr) return;
      pack[1] = items[item].track;
      pack[3] = static_cast<BYTE>(position & 0x0F);
      size_t startItem = item;
      size_t startOffset = offset;
      size_t filled = 0;
      while (filled < 12 && item < items.size()) {
        const std::string& text = items[item].bytes;
        if (offset < text.size()) {
          pack[4 + filled++] = static_cast<BYTE>(text[offset++]);
        } else {
          pack[4 + filled++] = 0;  // the NUL
          ++item;
          offset = 0;
        }
      }
      // Payload bytes not filled stay zero.
      CdxTextPackCRC(pack);
      // Character position of the next pack, from the text now being placed.
      if (item >= items.size() || offset == 0) {
        position = 0;
      } else {
        const std::string& text = items[item].bytes;
        bool begunBefore = item == startItem && startOffset > 0;
        size_t placedHere = item == startItem ? offset - startOffset : offset;
        if (placedHere > text.size()) placedHere = text.size();
        bool charsRemain = offset < text.size();
        position = (begunBefore && charsRemain) ? 15 : static_cast<BYTE>(placedHere > 15 ? 15 : placedHere);
      }
    }
  }

 private:
  BYTE* Begin(BYTE type) {
    if (!ok_) return nullptr;
    DWORD n = next_sequence();
    if (n >= CDX_PACK_WORK_AREA || n > 255) {
      ok_ = false;
      return nullptr;
    }
    packs_.resize(packs_.size() + CDX_PACK_SIZE_BYTES, 0);
    BYTE* pack = packs_.data() + n * CDX_PACK_SIZE_BYTES;
    pack[0] = type;
    pack[2] = static_cast<BYTE>(n);
    ++counts_[type & 0x0F];
    return pack;
  }

  std::vector<BYTE> packs_;
  DWORD counts_[16] = {};
  bool ok_ = true;
};

// Texts of the records as stored on the disc in the block's character code.
std::string DiscText(const CString& text, DWORD characterCode) {
  if ((characterCode & 0xFF) == CDX_CHARCODE_ISO8859_1) return Utf8ToLatin1(text);
  return text.ToStdString();
}

CString ModelText(const std::string& bytes, DWORD characterCode) {
  if ((characterCode & 0xFF) == CDX_CHARCODE_ISO8859_1) return CString(Latin1ToUtf8(bytes));
  return CString(bytes);
}

std::string CodeText(const BYTE* code, size_t max) {
  size_t n = 0;
  while (n < max && code[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(code), n);
}

// Track record index of each pack type (album and track).
struct TypeSlots {
  BYTE type;
  int album;
  int track;
};
constexpr TypeSlots kTrackTypes[] = {
    {CDX_PACK_TITLE, CCdxTextAlbum::kTitle, CCdxTextTrack::kTitle},
    {CDX_PACK_PERFORMER, CCdxTextAlbum::kPerformer, CCdxTextTrack::kPerformer},
    {CDX_PACK_SONGWRITER, CCdxTextAlbum::kSongwriter, CCdxTextTrack::kSongwriter},
    {CDX_PACK_COMPOSER, CCdxTextAlbum::kComposer, CCdxTextTrack::kComposer},
    {CDX_PACK_ARRANGER, CCdxTextAlbum::kArranger, CCdxTextTrack::kArranger},
    {CDX_PACK_MESSAGE, CCdxTextAlbum::kMessage, CCdxTextTrack::kMessage},
};

// CD-Text blocks of a disc.
constexpr DWORD kMaxBlocks = 8;

// The longest text the decoder keeps; longer ones are dropped.
constexpr size_t kMaxDecodedText = 4096;

}  // namespace

int CCdxTOC::CDTextEncode() {
  m_packs.clear();
  m_packs.shrink_to_fit();
  if (SessionTot() == 0 || m_sessions[0].m_type == CDX_SESSION_NONE || m_sessions[0].TrackTot() == 0 ||
      m_albums.GetSize() == 0) {
    return 1;
  }
  const CCdxSession& session = m_sessions[0];
  const CCdxTextAlbum& album = m_albums[0];
  const DWORD charCode = album.m_characterCode;
  const DWORD tracks = session.TrackTot();
  auto trackText = [&](DWORD t, int slot) -> CString {
    const CCdxTrack& track = session.m_tracks[t];
    if (track.m_cdText.GetSize() == 0) return CString();
    return track.m_cdText[0].m_texts[slot];
  };

  // On the disc a track text that is one TAB stands for the text before it
  // (the previous track's, the album's for the first track). A text that
  // is one TAB itself therefore reads back as itself only where the text
  // before it is one TAB too; anywhere else it cannot be written and the
  // encoding is refused rather than read back as another text.
  for (const TypeSlots& slots : kTrackTypes) {
    std::string before = DiscText(album.m_texts[slots.album], charCode);
    for (DWORD t = 0; t < tracks; ++t) {
      std::string text = DiscText(trackText(t, slots.track), charCode);
      if (text == "\t" && before != "\t") return 0;
      before = std::move(text);
    }
  }

  PackWriter writer;
  // 0x80-0x85: album text, then every track's text.
  for (const TypeSlots& slots : kTrackTypes) {
    bool present = slots.type == CDX_PACK_TITLE || !album.m_texts[slots.album].IsEmpty();
    for (DWORD t = 0; t < tracks && !present; ++t) present = !trackText(t, slots.track).IsEmpty();
    if (!present) continue;
    std::vector<TextItem> items;
    items.push_back({DiscText(album.m_texts[slots.album], charCode), 0});
    for (DWORD t = 0; t < tracks; ++t) {
      items.push_back({DiscText(trackText(t, slots.track), charCode), static_cast<BYTE>(t + 1)});
    }
    writer.Texts(slots.type, items);
  }
  if (!album.m_texts[CCdxTextAlbum::kDiscId].IsEmpty()) {
    writer.Texts(CDX_PACK_DISC_ID, {{DiscText(album.m_texts[CCdxTextAlbum::kDiscId], charCode), 0}});
  }
  if (album.m_genreCode != 0) {
    // The genre code as two bytes (high byte 0) ahead of the genre text.
    std::string code(1, static_cast<char>(album.m_genreCode & 0xFF));
    writer.Texts(CDX_PACK_GENRE,
                 {{std::string(), 0}, {code + DiscText(album.m_texts[CCdxTextAlbum::kGenre], charCode), 0}});
  }

  // 0x88: first and last track and the lead-out, then the track starts.
  {
    BYTE payload[12] = {};
    payload[0] = 1;
    payload[1] = static_cast<BYTE>(tracks);
    DWORD last = SessionTot() - 1;
    DWORD leadOut = SessionAddress(last) + m_sessions[last].SessionSize();
    if (static_cast<LONG>(leadOut) < 0) leadOut += CDX_MSF_WRAP;
    CdxBlocksToHexMSF(leadOut, payload + 3);
    writer.Fixed(CDX_PACK_TOC, 0, payload);
    DWORD running = 0;
    for (DWORD first = 0; first < tracks; first += 4) {
      BYTE starts[12] = {};
      for (DWORD k = 0; k < 4 && first + k < tracks; ++k) {
        const CCdxTrack& track = session.m_tracks[first + k];
        DWORD index0 = track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0;
        DWORD start = running + index0;
        running += track.m_size;
        CdxBlocksToHexMSF(start, starts + 3 * k);
      }
      writer.Fixed(CDX_PACK_TOC, static_cast<BYTE>(first), starts);
    }
    if (tracks % 4 == 0) {
      BYTE zero[12] = {};
      writer.Fixed(CDX_PACK_TOC, static_cast<BYTE>(tracks), zero);
    }
  }
  if (!album.m_texts[CCdxTextAlbum::kClosed].IsEmpty()) {
    writer.Texts(CDX_PACK_CLOSED, {{DiscText(album.m_texts[CCdxTextAlbum::kClosed], charCode), 0}});
  }
  bool codes = m_catalog[0] != 0;
  for (DWORD t = 0; t < tracks && !codes; ++t) {
    const CCdxTrack& track = session.m_tracks[t];
    codes = track.m_cdText.GetSize() > 0 && track.m_isrc[0] != 0;
  }
  if (codes) {
    std::vector<TextItem> items;
    items.push_back({CodeText(m_catalog, sizeof(m_catalog)), 0});
    for (DWORD t = 0; t < tracks; ++t) {
      const CCdxTrack& track = session.m_tracks[t];
      items.push_back({CodeText(track.m_isrc, sizeof(track.m_isrc)), static_cast<BYTE>(t + 1)});
    }
    writer.Texts(CDX_PACK_CODES, items);
  }

  // 0x8F: size information, three packs.
  DWORD first = writer.next_sequence();
  BYTE size0[12] = {};
  size0[0] = static_cast<BYTE>(charCode);
  size0[1] = 1;
  size0[2] = static_cast<BYTE>(tracks);
  size0[3] = 3;
  for (int i = 0; i < 8; ++i) size0[4 + i] = static_cast<BYTE>(writer.count(static_cast<BYTE>(0x80 + i)));
  BYTE size1[12] = {};
  for (int i = 0; i < 8; ++i) {
    BYTE type = static_cast<BYTE>(0x88 + i);
    size1[i] = static_cast<BYTE>(type == CDX_PACK_SIZE ? 3 : writer.count(type));
  }
  size1[8] = static_cast<BYTE>(first + 2);
  BYTE size2[12] = {};
  size2[4] = static_cast<BYTE>(album.m_languageCode);
  writer.Fixed(CDX_PACK_SIZE, 0, size0);
  writer.Fixed(CDX_PACK_SIZE, 1, size1);
  writer.Fixed(CDX_PACK_SIZE, 2, size2);
  if (!writer.ok()) return 0;
  m_packs = writer.packs();
  return 1;
}

int CCdxTOC::CDTextDecode() {
  if (m_packs.empty() || SessionTot() == 0 || m_sessions[0].m_type == CDX_SESSION_NONE ||
      m_sessions[0].TrackTot() == 0) {
    return 1;
  }
  CCdxSession& session = m_sessions[0];
  const DWORD tracks = session.TrackTot();
  const size_t count = m_packs.size() / CDX_PACK_SIZE_BYTES;

  // The character code of each block comes with its size information at
  // the end of the block; find it first.
  std::vector<DWORD> charCodes;
  {
    DWORD block = 0;
    for (size_t i = 0; i < count; ++i) {
      const BYTE* pack = m_packs.data() + i * CDX_PACK_SIZE_BYTES;
      if (pack[0] != CDX_PACK_SIZE) continue;
      if (pack[1] == 0) {
        if (charCodes.size() <= block) charCodes.resize(block + 1, CDX_CHARCODE_ISO8859_1);
        charCodes[block] = pack[4];
      } else if (pack[1] == 2) {
        ++block;
      }
    }
  }

  m_albums.RemoveAll();
  for (DWORD t = 0; t < tracks; ++t) session.m_tracks[t].m_cdText.RemoveAll();

  DWORD block = 0;
  DWORD trackCounter = 0;
  DWORD isrcCounter = 0;
  BYTE currentType = 0;
  std::string text;
  bool tooLong = false;
  for (size_t i = 0; i < count; ++i) {
    const BYTE* pack = m_packs.data() + i * CDX_PACK_SIZE_BYTES;
    const BYTE type = pack[0];
    // A disc holds at most eight blocks; packs after them are not read, so
    // that a forged pack stream cannot make the records grow without end.
    if (block >= kMaxBlocks) break;
    if (m_albums.GetSize() <= static_cast<INT_PTR>(block)) {
      m_albums.SetSize(block + 1);
      for (DWORD t = 0; t < tracks; ++t) session.m_tracks[t].m_cdText.SetSize(block + 1);
      trackCounter = 0;
      isrcCounter = 0;
    }
    CCdxTextAlbum& album = m_albums[block];
    if (type == CDX_PACK_SIZE) {
      if (pack[1] == 0) {
        album.m_characterCode = static_cast<DWORD>(static_cast<LONG>(static_cast<signed char>(pack[4])));
      } else if (pack[1] == 2) {
        album.m_languageCode = static_cast<DWORD>(static_cast<LONG>(static_cast<signed char>(pack[8])));
        ++block;
      }
      currentType = type;
      text.clear();
      continue;
    }
    if (type != currentType) {
      // A text never continues into a pack of another type.
      currentType = type;
      text.clear();
      tooLong = false;
      trackCounter = 0;
    }
    const DWORD charCode = block < charCodes.size() ? charCodes[block] : CDX_CHARCODE_ISO8859_1;
    bool firstInPack = true;
    for (int k = 4; k < 16; ++k) {
      if (pack[k] != 0) {
        if (text.size() < kMaxDecodedText) {
          text.push_back(static_cast<char>(pack[k]));
        } else {
          tooLong = true;
        }
        continue;
      }
      // A text is complete.
      std::string done;
      done.swap(text);
      bool dropped = tooLong;
      tooLong = false;
      bool albumText = firstInPack && pack[1] == 0;
      firstInPack = false;
      if (dropped) {
        if (albumText) trackCounter = 0;
        continue;
      }
      if (type >= CDX_PACK_TITLE && type <= CDX_PACK_MESSAGE) {
        const TypeSlots* slots = nullptr;
        for (const TypeSlots& s : kTrackTypes) {
          if (s.type == type) slots = &s;
        }
        if (albumText) {
          album.m_texts[slots->album] = ModelText(done, charCode);
          trackCounter = 0;
        } else if (trackCounter < tracks) {
          CString value;
          if (done == "\t") {
            // A single TAB stands for the text of the track before (of the
            // album for the first track).
            value = trackCounter == 0 ? album.m_texts[slots->album]
                                      : session.m_tracks[trackCounter - 1].m_cdText[block].m_texts[slots->track];
          } else {
            value = ModelText(done, charCode);
          }
          session.m_tracks[trackCounter++].m_cdText[block].m_texts[slots->track] = value;
        }
      } else if (type == CDX_PACK_DISC_ID) {
        if (!done.empty()) album.m_texts[CCdxTextAlbum::kDiscId] = ModelText(done, charCode);
      } else if (type == CDX_PACK_GENRE) {
        if (!done.empty()) {
          album.m_genreCode = static_cast<DWORD>(static_cast<LONG>(static_cast<signed char>(done[0])));
          album.m_texts[CCdxTextAlbum::kGenre] = ModelText(done.substr(1), charCode);
        }
      } else if (type == CDX_PACK_CLOSED) {
        if (!done.empty()) album.m_texts[CCdxTextAlbum::kClosed] = ModelText(done, charCode);
      } else if (type == CDX_PACK_CODES) {
        if (!albumText) {
          // Every track has its place in the list, an empty one included,
          // so that the codes after a track without one stay with theirs.
          if (isrcCounter < tracks) {
            CCdxTrack& track = session.m_tracks[isrcCounter++];
            if (done.size() == 12) {
              std::memcpy(track.m_isrc, done.data(), 12);
              track.m_isrcValid = 1;
            }
          }
        } else if (done.size() == 13) {
          std::memcpy(m_catalog, done.data(), 13);
          m_catalogValid = 1;
        }
      }
      // 0x88, 0x89 and other types carry no texts of the records.
    }
  }
  return 1;
}

// CD-Text records and packs: the encoder's pack layout, CRCs checked with a
// bitwise CRC-16 written here, decoding of pack files written by other
// projects' tools to the texts their reports list, and cdrskin reading the
// packs we encode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/toc.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

using Bytes = std::vector<BYTE>;

// CRC-16 x^16 + x^12 + x^5 + 1, initial 0, bit by bit, no final inversion.
WORD BitwiseCrc(const BYTE* p, size_t n) {
  // The register is worked most significant bit first. The top bit is saved before the shift drops
  // it, and the polynomial's low bits 0x1021 are folded in when that bit differs from the input
  // bit.
  WORD crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      bool in = ((p[i] >> bit) & 1) != 0;
      bool top = (crc & 0x8000) != 0;
      crc = static_cast<WORD>(crc << 1);
      if (in != top) crc ^= 0x1021;
    }
  }
  return crc;
}

// A file that can't be opened gives an empty vector, not an error, so a test that depends on the
// contents has to check the size itself.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A CD-DA layout of n tracks of the given sizes (each with a 150-block
// index 0).
CCdxTOC AudioLayout(DWORD tracks, DWORD size = 15000) {
  // The layout is one audio session whose first track is number 1. `size` counts index 0 too, so
  // it must be at least 150: the default 15000 splits into 150 blocks of index 0 and 14850 of
  // index 1, while a smaller size would wrap the unsigned subtraction below.
  CCdxTOC toc;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  toc.m_sessions.SetSize(1);
  toc.m_sessions[0].m_type = CDX_SESSION_CDDA;
  for (DWORD t = 0; t < tracks; ++t) {
    CCdxTrack track;
    track.m_size = size;
    track.m_length = size;
    track.m_indexes.Add(150);
    track.m_indexes.Add(size - 150);
    toc.m_sessions[0].m_tracks.Add(track);
  }
  return toc;
}

// `track` counts from 0. The first call for a track makes its record for text block 0, and later
// calls fill further slots of that record. Passing "" still makes the record, which is how a test
// asks for a track with an empty title.
void SetTrackText(CCdxTOC& toc, DWORD track, int slot, const char* text) {
  CCdxTrack& t = toc.SessionGet(0).TrackGet(track);
  if (t.m_cdText.GetSize() == 0) t.m_cdText.SetSize(1);
  t.m_cdText[0].m_texts[slot] = text;
}

// CDTextGet hands over an array that the caller has to free with delete[], so the bytes are copied
// into a vector first. With no packs, length stays 0 and the result is empty.
Bytes Packs(const CCdxTOC& toc) {
  BYTE* bytes = nullptr;
  DWORD length = 0;
  toc.CDTextGet(bytes, length);
  Bytes out(bytes, bytes + length);
  delete[] bytes;
  return out;
}

// A pack is 18 bytes: type, track number, sequence number and position, then 12 bytes of payload,
// then a two-byte CRC. The index isn't checked, so tests assert the size of the vector before they
// index it.
const BYTE* Pack(const Bytes& packs, size_t i) { return packs.data() + i * 18; }

// Latin-1 codes equal the Unicode code points, so a high byte becomes two UTF-8 bytes: 0xE4 gives
// 0xC0 | 3 = 0xC3 and 0x80 | 0x24 = 0xA4. The loop variable is unsigned so that bytes above 0x7F
// don't turn negative and pass the comparison below.
std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoder

TEST(CDText, SmallDiscPackLayout) {
  CCdxTOC toc = AudioLayout(2);
  toc.m_albums.SetSize(1);
  toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = "AB";
  SetTrackText(toc, 0, CCdxTextTrack::kTitle, "C");
  SetTrackText(toc, 1, CCdxTextTrack::kTitle, "");
  ASSERT_EQ(1, toc.CDTextEncode());
  Bytes packs = Packs(toc);
  ASSERT_EQ(6u * 18, packs.size());
  // The album title comes first, then the track titles, each ended by a zero. The empty second
  // title adds just its zero, and zeros fill the rest. Sixteen bytes are compared, header and
  // payload, which leaves out the CRC.
  const BYTE title[16] = {0x80, 0, 0, 0, 'A', 'B', 0, 'C', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(Pack(packs, 0), title, 16));
  const BYTE types[6] = {0x80, 0x88, 0x88, 0x8F, 0x8F, 0x8F};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(types[i], Pack(packs, i)[0]) << i;
    EXPECT_EQ(i, Pack(packs, i)[2]) << i;
  }
  // 0x88: tracks 1-2 and the lead-out at 30,000 blocks (06:40:00); the start
  // pack holds the index-1 starts 00:02:00 and 03:22:00.
  const BYTE toc0[12] = {1, 2, 0, 6, 40, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(Pack(packs, 1) + 4, toc0, 12));
  const BYTE toc1[12] = {0, 2, 0, 3, 22, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, Pack(packs, 2)[1]);
  EXPECT_EQ(0, std::memcmp(Pack(packs, 2) + 4, toc1, 12));
  // Size information: one 0x80 pack, two 0x88, three 0x8F; last sequence 5.
  const BYTE* size0 = Pack(packs, 3) + 4;
  EXPECT_EQ(1, size0[1]);
  EXPECT_EQ(2, size0[2]);
  EXPECT_EQ(3, size0[3]);
  EXPECT_EQ(1, size0[4]);
  for (int i = 5; i < 12; ++i) EXPECT_EQ(0, size0[i]);
  const BYTE* size1 = Pack(packs, 4) + 4;
  EXPECT_EQ(2, size1[0]);
  EXPECT_EQ(3, size1[7]);
  EXPECT_EQ(5, size1[8]);
  // In the size packs byte 1 is no track number: it numbers the three packs 0, 1 and 2.
  EXPECT_EQ(0, Pack(packs, 3)[1]);
  EXPECT_EQ(1, Pack(packs, 4)[1]);
  EXPECT_EQ(2, Pack(packs, 5)[1]);
}

TEST(CDText, CharacterPositions) {
  struct Case {
    int titleLength;
    size_t pack;
    BYTE position;
  };
  // The position tells how many characters of the running text went into earlier packs, capped at
  // 15. A title of 20 has put 12 characters in pack 0; one of 30 has put 24 in two packs, shown as
  // 15. With 11 characters the ending zero fills pack 0 exactly, so pack 1 starts a new text at 0.
  // The rows of 12 and 24 open their pack on the ending zero, and both expect 12.
  const Case cases[] = {{20, 1, 12}, {30, 2, 15}, {24, 2, 12}, {11, 1, 0}, {12, 1, 12}};
  for (const Case& c : cases) {
    CCdxTOC toc = AudioLayout(1);
    toc.m_albums.SetSize(1);
    toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = CString('x', c.titleLength);
    SetTrackText(toc, 0, CCdxTextTrack::kTitle, "Track title");
    ASSERT_EQ(1, toc.CDTextEncode());
    Bytes packs = Packs(toc);
    ASSERT_GT(packs.size(), (c.pack + 1) * 18);
    EXPECT_EQ(0x80, Pack(packs, c.pack)[0]) << c.titleLength;
    // The position is the low half of byte 3, so the high half is masked off before the
    // comparison.
    EXPECT_EQ(c.position, Pack(packs, c.pack)[3] & 0x0F) << c.titleLength;
    EXPECT_EQ(0, Pack(packs, 0)[3]) << c.titleLength;
  }
  // Byte 1 names the text that starts or continues at the first payload
  // byte: with a 20-character album title the second pack still is album's.
  CCdxTOC toc = AudioLayout(1);
  toc.m_albums.SetSize(1);
  toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = CString('x', 20);
  SetTrackText(toc, 0, CCdxTextTrack::kTitle, "Track title long enough");
  ASSERT_EQ(1, toc.CDTextEncode());
  Bytes packs = Packs(toc);
  // The album title and its zero take 21 bytes, so pack 1 (bytes 12 to 23) opens inside the album
  // title although the track title begins at its tenth byte. Pack 2 opens inside the title of
  // track 1.
  EXPECT_EQ(0, Pack(packs, 1)[1]);
  EXPECT_EQ(1, Pack(packs, 2)[1]);
}

TEST(CDText, FourTracksGiveAnEmptyTOCPack) {
  for (DWORD tracks : {4u, 5u, 8u}) {
    CCdxTOC toc = AudioLayout(tracks);
    toc.m_albums.SetSize(1);
    // An album record without any text is enough for the encoder to write the table of contents
    // packs.
    ASSERT_EQ(1, toc.CDTextEncode());
    Bytes packs = Packs(toc);
    std::vector<const BYTE*> tocPacks;
    for (size_t i = 0; i < packs.size() / 18; ++i) {
      if (Pack(packs, i)[0] == 0x88) tocPacks.push_back(Pack(packs, i));
    }
    // One pack holds the track range and lead-out, then come the start packs with four tracks
    // each, and one more of zeros when the tracks fill the last one exactly. So 4 and 5 tracks
    // both give 3 packs, and 8 tracks give 4.
    size_t expected = 1 + (tracks + 3) / 4 + (tracks % 4 == 0 ? 1 : 0);
    ASSERT_EQ(expected, tocPacks.size()) << tracks;
    if (tracks % 4 == 0) {
      const BYTE zero[12] = {};
      EXPECT_EQ(0, std::memcmp(tocPacks.back() + 4, zero, 12));
    }
    // Byte 1 of a start pack is the number of tracks the start packs before it cover: 0 for the
    // first, as the layout test checks, and 4 for the second. With 4 tracks this second one is the
    // pack of zeros.
    EXPECT_EQ(4, tocPacks[2][1]) << tracks;
  }
}

TEST(CDText, EveryPackCarriesItsCRC) {
  CCdxTOC toc = AudioLayout(3);
  toc.m_albums.SetSize(1);
  toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = "Title of the album";
  toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer] = "Performer";
  toc.m_albums[0].m_genreCode = 5;
  toc.m_albums[0].m_texts[CCdxTextAlbum::kGenre] = "Genre";
  SetTrackText(toc, 1, CCdxTextTrack::kMessage, "A message");
  ASSERT_EQ(1, toc.CDTextEncode());
  Bytes packs = Packs(toc);
  ASSERT_FALSE(packs.empty());
  for (size_t i = 0; i < packs.size() / 18; ++i) {
    // The CRC is stored inverted. Run over the data and a plain CRC, the remainder would be 0;
    // with the inverted one it is the constant 0x1D0F whatever the data, so the whole pack can be
    // checked without picking out the stored value.
    EXPECT_EQ(0x1D0F, BitwiseCrc(Pack(packs, i), 18)) << i;
    EXPECT_TRUE(CdxTextPackCRCValid(Pack(packs, i)));
  }
}

TEST(CDText, NothingToEncode) {
  // Having nothing to encode counts as success: the call returns 1 and leaves no packs. Three
  // layouts lead there: one with no session, one whose session has no type, and one with no album
  // record.
  CCdxTOC empty;
  empty.m_albums.SetSize(1);
  EXPECT_EQ(1, empty.CDTextEncode());
  EXPECT_FALSE(empty.CDTextIsAvailable());
  CCdxTOC open = AudioLayout(1);
  open.m_albums.SetSize(1);
  open.SessionGet(0).m_type = CDX_SESSION_NONE;
  EXPECT_EQ(1, open.CDTextEncode());
  EXPECT_FALSE(open.CDTextIsAvailable());
  CCdxTOC noAlbum = AudioLayout(1);
  // Packs set earlier must be gone after an encoding that yields none, or the old text would still
  // be reported as available.
  BYTE old[18] = {0x80};
  noAlbum.CDTextSet(old, 18);
  EXPECT_EQ(1, noAlbum.CDTextEncode());
  EXPECT_FALSE(noAlbum.CDTextIsAvailable());
}

TEST(CDText, TooManyPacksFail) {
  CCdxTOC toc = AudioLayout(99);
  toc.m_albums.SetSize(1);
  for (DWORD t = 0; t < 99; ++t) {
    // One kind of text alone is too much: 99 texts of 41 bytes, ending zero included, make 4059
    // bytes or 339 packs, while the one-byte sequence number has 256 values.
    for (int slot = 0; slot < CCdxTextTrack::kTextCount; ++slot) SetTrackText(toc, t, slot, CString('y', 40));
  }
  EXPECT_EQ(0, toc.CDTextEncode());
  EXPECT_FALSE(toc.CDTextIsAvailable());
}

// ---------------------------------------------------------------------------
// Decoder

TEST(CDText, EncodeDecodeRoundTrip) {
  CCdxTOC toc = AudioLayout(3);
  toc.m_albums.SetSize(1);
  CCdxTextAlbum& album = toc.m_albums[0];
  album.m_languageCode = 0x08;
  album.m_characterCode = CDX_CHARCODE_ISO8859_1;
  album.m_genreCode = 0x85;  // a byte above 0x7F comes back as a negative value
  const char* albumTexts[] = {"Album title", "Album performer", "Album message", "Songwriter",        "Composer",
                              "Arranger",    "Disc ID 1",       "Genre text",    "Closed information"};
  // The loop runs up to and including kClosed, so the array above needs a text for each slot up to
  // that one. The texts all differ, so a text that lands in the wrong slot shows up.
  for (int i = 0; i <= CCdxTextAlbum::kClosed; ++i) album.m_texts[i] = albumTexts[i];
  // Records hold UTF-8. The literal is split because the c of "chte" is a hex digit and would
  // otherwise be read as part of the escape before it.
  album.m_texts[CCdxTextAlbum::kTitle] =
      "Freudvolle N\xC3\xA4"
      "chte";
  for (DWORD t = 0; t < 3; ++t) {
    for (int slot = 0; slot < CCdxTextTrack::kTextCount; ++slot) {
      std::string text = "Track " + std::to_string(t + 1) + " text " + std::to_string(slot);
      // One empty text among filled ones checks that the texts of the tracks after it don't move
      // up a place.
      if (t == 1 && slot == CCdxTextTrack::kArranger) text.clear();
      SetTrackText(toc, t, slot, text.c_str());
    }
  }
  // The catalog number and ISRC fields are filled by length, 13 and 12 bytes, without an ending
  // zero. The middle track gets no ISRC, and the comparison below expects its field to come back
  // untouched.
  std::memcpy(toc.m_catalog, "1234567890123", 13);
  std::memcpy(toc.SessionGet(0).TrackGet(0).m_isrc, "XYBLG1101234", 12);
  std::memcpy(toc.SessionGet(0).TrackGet(2).m_isrc, "XYBLG1100006", 12);
  ASSERT_EQ(1, toc.CDTextEncode());

  // The decoder fills tracks that are already there and makes none, so the second object needs the
  // same layout before it gets the packs.
  CCdxTOC back = AudioLayout(3);
  Bytes packs = Packs(toc);
  back.CDTextSet(packs.data(), static_cast<DWORD>(packs.size()));
  ASSERT_EQ(1, back.CDTextDecode());
  ASSERT_EQ(1, back.m_albums.GetSize());
  const CCdxTextAlbum& got = back.m_albums[0];
  for (int i = 0; i <= CCdxTextAlbum::kClosed; ++i) EXPECT_STREQ(album.m_texts[i], got.m_texts[i]) << i;
  EXPECT_EQ(0x08u, got.m_languageCode);
  EXPECT_EQ(0u, got.m_characterCode);
  // The genre byte 0x85 is 133, which as a signed byte is 133 - 256 = -123 and is then widened to
  // a DWORD.
  EXPECT_EQ(static_cast<DWORD>(-123), got.m_genreCode);
  for (DWORD t = 0; t < 3; ++t) {
    const CCdxTrack& track = back.SessionGet(0).TrackGet(t);
    ASSERT_EQ(1, track.m_cdText.GetSize());
    EXPECT_TRUE(track.m_cdText[0] == toc.SessionGet(0).TrackGet(t).m_cdText[0]) << t;
    EXPECT_EQ(0, std::memcmp(track.m_isrc, toc.SessionGet(0).TrackGet(t).m_isrc, 12)) << t;
  }
  EXPECT_EQ(0, std::memcmp(back.m_catalog, "1234567890123", 13));
  // Encoding the decoded records gives the same packs.
  ASSERT_EQ(1, back.CDTextEncode());
  EXPECT_EQ(packs, Packs(back));
}

// Every text of a track comes back as it was written. A text of one TAB
// means "as the text before" on the disc, so it is written only where the
// text before it is one TAB too; elsewhere the encoding is refused instead
// of reading back as the previous title.
TEST(CDText, EveryTrackTextRoundTripsOrIsRefused) {
  struct Case {
    const char* album;
    std::vector<std::string> tracks;
    bool encodes;
  } cases[] = {
      {"Album", {"\t", "Two"}, false},
      {"Album", {"One", "\t"}, false},
      {"\t", {"\t", "\t"}, true},
      {"Album", {"\t\t", "\tlead", "tail\t", "in\tside"}, true},
      {"Album", {"Same", "Same", "", "Same"}, true},
      {"", {"", "x"}, true},
      {"Caf\xC3\xA9", {"\xC3\xA9t\xC3\xA9", "\t "}, true},
  };
  // Just a text that is exactly one TAB is special. Two TABs, a TAB at either end or inside, and a
  // TAB with a space must come through unchanged, and so must repeated titles, even with an empty
  // one between them.
  for (const Case& c : cases) {
    const DWORD n = static_cast<DWORD>(c.tracks.size());
    CCdxTOC toc = AudioLayout(n);
    toc.m_albums.SetSize(1);
    toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = c.album;
    for (DWORD t = 0; t < n; ++t) SetTrackText(toc, t, CCdxTextTrack::kTitle, c.tracks[t].c_str());
    std::string what = ::testing::PrintToString(c.tracks);
    if (!c.encodes) {
      // A refusal returns 0 and leaves no packs, so a caller can't pick up a half-made set.
      EXPECT_EQ(0, toc.CDTextEncode()) << what;
      EXPECT_FALSE(toc.CDTextIsAvailable()) << what;
      continue;
    }
    ASSERT_EQ(1, toc.CDTextEncode()) << what;
    CCdxTOC back = AudioLayout(n);
    Bytes packs = Packs(toc);
    back.CDTextSet(packs.data(), static_cast<DWORD>(packs.size()));
    ASSERT_EQ(1, back.CDTextDecode());
    ASSERT_EQ(1, back.m_albums.GetSize()) << what;
    EXPECT_STREQ(c.album, back.m_albums[0].m_texts[CCdxTextAlbum::kTitle]) << what;
    for (DWORD t = 0; t < n; ++t) {
      ASSERT_EQ(1, back.SessionGet(0).TrackGet(t).m_cdText.GetSize()) << what;
      EXPECT_STREQ(c.tracks[t].c_str(), back.SessionGet(0).TrackGet(t).m_cdText[0].m_texts[CCdxTextTrack::kTitle])
          << what << " track " << t;
    }
  }
}

namespace {

// The texts of the report files: per block, "disc" or "track N" -> key ->
// text.
using Report = std::vector<std::map<std::string, std::map<std::string, std::string>>>;

// Reads the report line by line. A "Language " line opens a new block, a heading sets the section,
// and other lines with ": " become entries of that section in the newest block. Headings are
// handled first and skipped, so they are never stored as entries.
Report ReadReport(const std::string& path) {
  Report report;
  std::ifstream in(path);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    if (line.rfind("Language ", 0) == 0) {
      report.emplace_back();
      continue;
    }
    if (line.rfind("CD-TEXT for Disc", 0) == 0) {
      section = "disc";
      continue;
    }
    if (line.rfind("CD-TEXT for Track", 0) == 0) {
      // The heading's fixed part is 17 characters long. std::stoi skips the blanks before the
      // number and stops after its digits, so the key is always of the form "track 3", whatever
      // punctuation follows.
      section = "track " + std::to_string(std::stoi(line.substr(17)));
      continue;
    }
    size_t start = line.find_first_not_of(" \t");
    size_t colon = line.find(": ");
    // Blank lines, lines without ": " and anything ahead of the first block are dropped. The first
    // ": " splits the line, so a text that contains another one keeps it.
    if (start == std::string::npos || colon == std::string::npos || report.empty()) continue;
    report.back()[section][line.substr(start, colon - start)] = line.substr(colon + 2);
  }
  return report;
}

}  // namespace

// The parameter is the base name of the pack file and its number of tracks, which the test needs
// to build a layout before it decodes.
class CDTextFiles : public ::testing::TestWithParam<std::pair<const char*, DWORD>> {};

TEST_P(CDTextFiles, DecodeToTheReportedTexts) {
  const std::string dir = std::string(QEL_TESTDATA_DIR) + "/libcdio/";
  const std::string name = GetParam().first;
  const DWORD tracks = GetParam().second;
  Bytes packs = ReadFile(dir + name + ".cdt");
  ASSERT_GE(packs.size(), 18u);
  Report report = ReadReport(dir + "expected-" + name + ".right");
  ASSERT_FALSE(report.empty());

  CCdxTOC toc = AudioLayout(tracks);
  toc.CDTextSet(packs.data(), static_cast<DWORD>(packs.size()));
  ASSERT_EQ(1, toc.CDTextDecode());
  // Blocks are matched by position: block i of the report is compared with album record i and with
  // text record i of each track, so the counts must agree before anything is indexed.
  ASSERT_EQ(static_cast<INT_PTR>(report.size()), toc.m_albums.GetSize());

  const std::pair<const char*, int> albumKeys[] = {
      {"TITLE", CCdxTextAlbum::kTitle},           {"PERFORMER", CCdxTextAlbum::kPerformer},
      {"SONGWRITER", CCdxTextAlbum::kSongwriter}, {"COMPOSER", CCdxTextAlbum::kComposer},
      {"MESSAGE", CCdxTextAlbum::kMessage},       {"ARRANGER", CCdxTextAlbum::kArranger},
      {"GENRE", CCdxTextAlbum::kGenre},           {"DISC_ID", CCdxTextAlbum::kDiscId}};
  const std::pair<const char*, int> trackKeys[] = {{"TITLE", CCdxTextTrack::kTitle},
                                                   {"PERFORMER", CCdxTextTrack::kPerformer},
                                                   {"SONGWRITER", CCdxTextTrack::kSongwriter},
                                                   {"COMPOSER", CCdxTextTrack::kComposer},
                                                   {"MESSAGE", CCdxTextTrack::kMessage},
                                                   {"ARRANGER", CCdxTextTrack::kArranger}};

  for (size_t block = 0; block < report.size(); ++block) {
    auto& disc = report[block]["disc"];
    const CCdxTextAlbum& album = toc.m_albums[static_cast<INT_PTR>(block)];
    for (const auto& [key, slot] : albumKeys) {
      // A key the report doesn't list means that the decoded text must be empty, so stray texts
      // fail as well as missing ones. Codes and numbers further down are compared just where the
      // report has them.
      std::string expected = disc.count(key) ? disc[key] : "";
      EXPECT_EQ(expected, std::string(album.m_texts[slot])) << name << " block " << block << " " << key;
    }
    if (disc.count("GENRE_CODE")) {
      EXPECT_EQ(static_cast<DWORD>(std::stoi(disc["GENRE_CODE"])), album.m_genreCode) << name;
    }
    if (disc.count("UPC_EAN")) {
      // The catalog number is kept once for the disc, not per block, and the string is built from
      // exactly 13 bytes, so no ending zero is needed.
      EXPECT_EQ(disc["UPC_EAN"], std::string(reinterpret_cast<char*>(toc.m_catalog), 13));
    }
    for (DWORD t = 0; t < tracks; ++t) {
      auto& texts = report[block]["track " + std::to_string(t + 1)];
      const CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
      ASSERT_EQ(static_cast<INT_PTR>(report.size()), track.m_cdText.GetSize());
      const CCdxTextTrack& record = track.m_cdText[static_cast<INT_PTR>(block)];
      for (const auto& [key, slot] : trackKeys) {
        std::string expected = texts.count(key) ? texts[key] : "";
        EXPECT_EQ(expected, std::string(record.m_texts[slot]))
            << name << " block " << block << " track " << t + 1 << " " << key;
      }
      if (texts.count("ISRC")) {
        EXPECT_EQ(texts["ISRC"], std::string(reinterpret_cast<const char*>(track.m_isrc), 12)) << name;
        EXPECT_NE(0u, track.m_isrcValid);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libcdio, CDTextFiles,
                         ::testing::Values(std::make_pair("cdtext", 3u), std::make_pair("cdtext-libburnia", 3u),
                                           std::make_pair("cdtext-krosis", 10u)),
                         [](const ::testing::TestParamInfo<std::pair<const char*, DWORD>>& info) {
                           std::string name = info.param.first;
                           // GoogleTest allows letters, digits and underscores in a parameterized
                           // test name, so the hyphens of the file names have to be replaced.
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(CDText, DecodeIgnoresMalformedPacks) {
  // Texts without an end, a code of the wrong length and a truncated last
  // pack: nothing crashes, nothing is taken from them.
  Bytes packs;
  // These packs make one title of 7200 characters that never ends. The sequence number is cut to a
  // byte and starts again at 0 after 255.
  for (int i = 0; i < 600; ++i) {
    BYTE pack[18] = {0x80, 0, static_cast<BYTE>(i), 0};
    std::memset(pack + 4, 'z', 12);
    packs.insert(packs.end(), pack, pack + 18);
  }
  // The code for track 1 has 5 characters where an ISRC has 12, so the track's field must stay
  // empty and not be marked valid.
  BYTE codes[18] = {0x8E, 1, 0, 0, 'S', 'H', 'O', 'R', 'T', 0};
  packs.insert(packs.end(), codes, codes + 18);
  packs.push_back(0x8F);
  CCdxTOC toc = AudioLayout(2);
  toc.CDTextSet(packs.data(), static_cast<DWORD>(packs.size()));
  ASSERT_EQ(1, toc.CDTextDecode());
  ASSERT_EQ(1, toc.m_albums.GetSize());
  EXPECT_TRUE(toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle].IsEmpty());
  EXPECT_EQ(0, toc.SessionGet(0).TrackGet(0).m_isrc[0]);
  EXPECT_EQ(0u, toc.SessionGet(0).TrackGet(0).m_isrcValid);
}

TEST(CDText, DecodeReadsAtMostEightBlocks) {
  Bytes packs;
  for (int i = 0; i < 5000; ++i) {
    // Each pack is numbered 2, like the last of the three size packs in the layout test, and there
    // are 5000 of them. The decoder has to stop at eight records for the album and for each track,
    // as checked on the last one.
    BYTE pack[18] = {0x8F, 2, static_cast<BYTE>(i), 0};
    packs.insert(packs.end(), pack, pack + 18);
  }
  CCdxTOC toc = AudioLayout(99, 300);
  toc.CDTextSet(packs.data(), static_cast<DWORD>(packs.size()));
  ASSERT_EQ(1, toc.CDTextDecode());
  EXPECT_EQ(8, toc.m_albums.GetSize());
  EXPECT_EQ(8, toc.SessionGet(0).TrackGet(98).m_cdText.GetSize());
}

TEST(CDText, DecodeWithoutTracksChangesNothing) {
  Bytes packs = ReadFile(std::string(QEL_TESTDATA_DIR) + "/libcdio/cdtext.cdt");
  // The packs come from a file that decodes to texts in the test above, so it is the missing
  // layout that leaves the album list empty. The call still returns 1.
  CCdxTOC toc;
  toc.CDTextSet(packs.data(), static_cast<DWORD>(packs.size()));
  EXPECT_EQ(1, toc.CDTextDecode());
  EXPECT_EQ(0, toc.m_albums.GetSize());
}

// ---------------------------------------------------------------------------
// cdrskin reads the packs we encode

namespace {

// Writes the packs to a file, has cdrskin convert them to its text form, and returns the "label =
// value" lines as a map. Values are turned into UTF-8 so that they can be compared with the
// records. The folder object has to live until the tool has run.
std::map<std::string, std::string> Cdrskin(const Bytes& packs) {
  qeltest::TempFolder folder("qel-cdtext");
  const std::string path = folder / "packs.bin";
  EXPECT_TRUE(qeltest::WriteFileText(path, std::string(packs.begin(), packs.end())));
  qeltest::ToolRun run = qeltest::RunTool("cdrskin textfile_to_v07t=" + qeltest::ShellQuote(path) + " 2>/dev/null");
  std::map<std::string, std::string> values;
  for (std::string text : qeltest::SplitLines(run.output)) {
    while (!text.empty() && text.back() == '\r') text.pop_back();
    size_t eq = text.find(" = ");
    if (eq == std::string::npos) continue;
    std::string key = text.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // The first value of a label is kept, so a label that is printed again later doesn't replace
    // it.
    if (!values.count(key)) values[key] = Latin1ToUtf8(text.substr(eq + 3));
  }
  return values;
}

}  // namespace

TEST(CDText, CdrskinReadsOurPacks) {
  QEL_REQUIRE_TOOL("cdrskin");
  CCdxTOC toc = AudioLayout(5);
  toc.m_albums.SetSize(1);
  CCdxTextAlbum& album = toc.m_albums[0];
  album.m_languageCode = 0x09;  // English
  album.m_characterCode = CDX_CHARCODE_ISO8859_1;
  album.m_genreCode = 5;
  // The first 12 characters fill the first pack exactly, so the non-ASCII letter opens the second
  // one.
  album.m_texts[CCdxTextAlbum::kTitle] =
      "Freudvolle N\xC3\xA4"
      "chte, a title that spans packs";
  album.m_texts[CCdxTextAlbum::kPerformer] = "United Cat Orchestra";
  album.m_texts[CCdxTextAlbum::kMessage] = "For all our fans";
  album.m_texts[CCdxTextAlbum::kComposer] = "Various";
  album.m_texts[CCdxTextAlbum::kDiscId] = "1234567890";
  album.m_texts[CCdxTextAlbum::kGenre] = "Feline classic music";
  album.m_texts[CCdxTextAlbum::kClosed] = "Not for players";
  std::memcpy(toc.m_catalog, "1234567890123", 13);
  for (DWORD t = 0; t < 5; ++t) {
    std::string n = std::to_string(t + 1);
    SetTrackText(toc, t, CCdxTextTrack::kTitle, ("Song number " + n).c_str());
    SetTrackText(toc, t, CCdxTextTrack::kPerformer, t == 2 ? "" : ("Artist " + n).c_str());
    SetTrackText(toc, t, CCdxTextTrack::kArranger, ("Arranger with a long name " + n).c_str());
    // Eleven fixed characters and one digit make the 12 of an ISRC, which holds for up to nine
    // tracks.
    std::memcpy(toc.SessionGet(0).TrackGet(t).m_isrc, ("XYBLG110000" + n).c_str(), 12);
  }
  ASSERT_EQ(1, toc.CDTextEncode());
  Bytes packs = Packs(toc);
  for (size_t i = 0; i < packs.size() / 18; ++i) EXPECT_EQ(0x1D0F, BitwiseCrc(Pack(packs, i), 18)) << i;

  std::map<std::string, std::string> v = Cdrskin(packs);
  ASSERT_FALSE(v.empty()) << "cdrskin printed nothing";
  EXPECT_EQ("8859", v["Text Code"]);
  EXPECT_EQ("English", v["Language Code"]);
  EXPECT_EQ(std::string(album.m_texts[CCdxTextAlbum::kTitle]), v["Album Title"]);
  EXPECT_EQ("United Cat Orchestra", v["Artist Name"]);
  EXPECT_EQ("For all our fans", v["Album Message"]);
  EXPECT_EQ("Various", v["Composer"]);
  // Looking up a label that isn't in the map gives an empty string, so this passes whether cdrskin
  // prints an empty songwriter or leaves the line out.
  EXPECT_EQ("", v["Songwriter"]);
  // Two numbers are easily confused here: cdrskin's "Catalog Number" is the album's disc ID text,
  // while m_catalog appears as "UPC / EAN".
  EXPECT_EQ("1234567890", v["Catalog Number"]);
  EXPECT_EQ("Classical", v["Genre Code"]);
  EXPECT_EQ("Feline classic music", v["Genre Information"]);
  EXPECT_EQ("Not for players", v["Closed Information"]);
  EXPECT_EQ("1234567890123", v["UPC / EAN"]);
  EXPECT_EQ("1", v["First Track Number"]);
  EXPECT_EQ("5", v["Last Track Number"]);
  for (DWORD t = 0; t < 5; ++t) {
    char nn[3];
    // The tool's labels have two-digit track numbers, such as "Track 03 Title", while the texts
    // set above end in the plain number, so both forms are needed.
    std::snprintf(nn, sizeof(nn), "%02u", t + 1);
    std::string n = std::to_string(t + 1);
    EXPECT_EQ("Song number " + n, v[std::string("Track ") + nn + " Title"]);
    // The third track was given an empty performer, so its neighbours also show that the artists
    // haven't shifted by a track.
    EXPECT_EQ(t == 2 ? "" : "Artist " + n, v[std::string("Track ") + nn + " Artist"]);
    EXPECT_EQ("Arranger with a long name " + n, v[std::string("Track ") + nn + " Arranger"]);
    EXPECT_EQ("XYBLG110000" + n, v[std::string("ISRC ") + nn]);
  }
}

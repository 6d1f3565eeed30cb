// Archive forms of the disc model: byte tables written from the layout of
// each class, round trips, the older forms and malformed archives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/legacy_toc.h"
#include "core/toc.h"
#include "disc_archive_helpers.h"
#include "image/filesys_interface.h"
#include "image/image_data.h"

using disc_test::Builder;
using disc_test::Bytes;
using disc_test::ClearedMediumBytes;
using disc_test::Load;
using disc_test::Store;

namespace {

Bytes LabelBytes(const std::string& good, const std::string& bad, unsigned long rejectBad, unsigned long rejectPrinter,
                 unsigned long third) {
  Builder b;
  b.str(good).str(bad).u32(rejectBad).u32(rejectPrinter).u32(third);
  return b.bytes();
}

// A default stream information record.
Bytes DefaultAVInfoBytes() {
  Builder b;
  b.u32(1).u32(128).u32(2).u32(16).u32(44100);  // quality, rate, channels, bits, frequency
  b.count(0);                                   // scan points
  for (int i = 0; i < 10; ++i) b.u32(0);        // type .. constrained flag
  b.u32(0xFFFFFFFF).u32(0).u32(0).u32(0);       // still end code, play time, relative start and size
  return b.bytes();
}

CCdxTrack SampleTrack() {
  CCdxTrack t;
  t.m_text = "Thirteen char";
  t.m_processing = 1;
  t.m_mode = CDX_MODE_1;
  t.m_word2 = 2;
  t.m_sourceSession = 3;
  t.m_sourcePosition = 4;
  t.m_start = 5;
  t.m_length = 6;
  t.m_preGap = 150;
  t.m_endMargin = 8;
  t.m_packetSize = 9;
  t.m_flags = 0x11;
  t.m_blockType = CDX_BLOCK_2048;
  t.m_control = 0x06;
  t.m_readStart = -7;
  t.m_size = 1000;
  t.m_readAhead = 13;
  std::memcpy(t.m_isrc, "XYBLG1101234", 12);
  t.m_isrcValid = 1;
  t.m_indexes.Add(150);
  t.m_indexes.Add(700);
  t.m_indexes.Add(150);
  CCdxTextTrack text;
  text.m_texts[CCdxTextTrack::kTitle] = "Song";
  t.m_cdText.Add(text);
  t.m_codec = 3;
  t.m_avInfo.SetFrequency(48000);
  CDWordArray points;
  points.Add(10);
  points.Add(20);
  t.m_avInfo.SetScanPoint(points);
  t.m_medium.SetName("/tmp/image.bin", TRUE);
  return t;
}

void ExpectTracksEqual(const CCdxTrack& a, const CCdxTrack& b, bool sameMedium = true) {
  EXPECT_STREQ(a.m_text, b.m_text);
  EXPECT_EQ(a.m_processing, b.m_processing);
  EXPECT_EQ(a.m_mode, b.m_mode);
  EXPECT_EQ(a.m_word2, b.m_word2);
  EXPECT_EQ(a.m_sourceSession, b.m_sourceSession);
  EXPECT_EQ(a.m_sourcePosition, b.m_sourcePosition);
  EXPECT_EQ(a.m_start, b.m_start);
  EXPECT_EQ(a.m_length, b.m_length);
  EXPECT_EQ(a.m_preGap, b.m_preGap);
  EXPECT_EQ(a.m_endMargin, b.m_endMargin);
  EXPECT_EQ(a.m_packetSize, b.m_packetSize);
  EXPECT_EQ(a.m_flags, b.m_flags);
  EXPECT_EQ(a.m_blockType, b.m_blockType);
  EXPECT_EQ(a.m_control, b.m_control);
  EXPECT_EQ(a.m_readStart, b.m_readStart);
  EXPECT_EQ(a.m_size, b.m_size);
  EXPECT_EQ(a.m_readAhead, b.m_readAhead);
  EXPECT_EQ(0, std::memcmp(a.m_isrc, b.m_isrc, 12));
  EXPECT_EQ(a.m_isrcValid, b.m_isrcValid);
  ASSERT_EQ(a.m_indexes.GetSize(), b.m_indexes.GetSize());
  for (INT_PTR i = 0; i < a.m_indexes.GetSize(); ++i) EXPECT_EQ(a.m_indexes[i], b.m_indexes[i]);
  ASSERT_EQ(a.m_cdText.GetSize(), b.m_cdText.GetSize());
  for (INT_PTR i = 0; i < a.m_cdText.GetSize(); ++i) EXPECT_TRUE(a.m_cdText[i] == b.m_cdText[i]);
  EXPECT_EQ(a.m_codec, b.m_codec);
  EXPECT_TRUE(a.m_avInfo == b.m_avInfo);
  if (sameMedium) {
    EXPECT_TRUE(a.m_medium == b.m_medium);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte tables

TEST(DiscArchive, EmptyLayoutBytes) {
  CCdxTOC toc;
  Builder b;
  b.count(0).count(0).append(ClearedMediumBytes());
  b.u32(0).str("").str("").u32(0).u32(0).zeros(13).u32(0).u32(0).u32(0).u32(0);
  EXPECT_EQ(b.bytes(), Store(toc));
}

TEST(DiscArchive, LabelAndMediumBytes) {
  CCdxMedium m;
  m.SetName("/discs/a.cdi", TRUE);
  m.SetBarCode(1, "BC");
  m.m_erasable = 1;
  m.m_state = 0x12345678;
  m.m_description = "desc";
  m.SetSuggested(CDX_SESSION_XA, CDX_MODE_2, CDX_BLOCK_2336, 9, 333000);
  m.SetType(CDX_MEDIUM_CDRW);
  CCdxMediumLabel label;
  label.m_goodJob = "good %s";
  label.m_badJob = "bad";
  label.m_rejectBadDisc = 1;
  label.m_rejectOnPrinterError = 0;
  label.m_thirdSetting = 7;
  m.Label(TRUE, label);
  Builder b;
  b.append(LabelBytes("good %s", "bad", 1, 0, 7));
  b.count(2).str("").str("BC");
  b.u32(1).u32(0xFFFFFFFF).u32(0x12345678).str("/discs/a.cdi").u16(0).str("desc");
  b.u32(2).u32(2).u32(1).u32(9).u32(0x80000000).u32(333000).u32(CDX_MEDIUM_CDRW);
  EXPECT_EQ(b.bytes(), Store(m));
}

TEST(DiscArchive, TrackAndSessionBytes) {
  CCdxSession session;
  session.m_type = CDX_SESSION_MODE1;
  session.m_word1 = 0x01020304;
  session.m_word2 = 5;
  session.m_text = "S";
  CCdxTrack track;
  track.m_mode = CDX_MODE_AUDIO;
  track.m_size = 300;
  track.m_control = 0x02;
  track.m_text = "T";
  track.m_indexes.Add(150);
  track.m_indexes.Add(150);
  CCdxTextTrack text;
  text.m_words[1] = 6;
  text.m_texts[CCdxTextTrack::kPerformer] = "P";
  track.m_cdText.Add(text);
  session.m_tracks.Add(track);
  session.m_tracks[0].m_text = "T";

  Builder b;
  b.count(1);
  b.append(ClearedMediumBytes());
  b.count(2).u32(150).u32(150);
  b.count(1).u32(0).u32(6).u32(0).str("").str("P").str("").str("").str("").str("");
  b.u32(0).u32(0).u32(0);                // processing flag, mode, word 2
  for (int i = 0; i < 9; ++i) b.u32(0);  // source session .. block type
  b.u8(0x02).u32(0).u32(300).u32(0).zeros(12).u32(0).str("T").u32(0xFFFFFFFF);
  b.u32(0xFFFFFFFF).append(DefaultAVInfoBytes());
  b.u32(1).u32(0x01020304).u32(5).str("S");
  EXPECT_EQ(b.bytes(), Store(session));
}

TEST(DiscArchive, TextAlbumBytes) {
  CCdxTextAlbum album;
  album.m_languageCode = 9;
  album.m_characterCode = 1;
  album.m_genreCode = 5;
  album.m_texts[CCdxTextAlbum::kTitle] = "T";
  album.m_texts[13] = "Z";
  Builder b;
  b.u32(9).u32(1).u32(5).str("T");
  for (int i = 1; i < 13; ++i) b.str("");
  b.str("Z");
  EXPECT_EQ(b.bytes(), Store(album));
}

TEST(DiscArchive, TextRecordsRoundTrip) {
  CCdxTextAlbum album;
  album.m_languageCode = 0x08;
  album.m_characterCode = static_cast<DWORD>(-128);
  album.m_genreCode = 25;
  for (int i = 0; i < CCdxTextAlbum::kTextCount; ++i) album.m_texts[i] = CString('a' + i, i * 20);
  CCdxTextAlbum albumBack;
  ASSERT_EQ(-1, Load(Store(album), albumBack));
  EXPECT_TRUE(album == albumBack);
  CCdxTextTrack track;
  track.m_words[0] = 1;
  track.m_words[2] = 0xFFFFFFFF;
  for (int i = 0; i < CCdxTextTrack::kTextCount; ++i) track.m_texts[i] = CString('k' + i, 300 * i);
  CCdxTextTrack trackBack;
  ASSERT_EQ(-1, Load(Store(track), trackBack));
  EXPECT_TRUE(track == trackBack);
}

TEST(DiscArchive, LongStringLengthPrefix) {
  CCdxMediumLabel label;
  label.m_goodJob = CString('x', 300);
  Bytes bytes = Store(label);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(0xFF, bytes[0]);
  EXPECT_EQ(0x2C, bytes[1]);
  EXPECT_EQ(0x01, bytes[2]);
}

TEST(DiscArchive, LayoutWithPacksBytes) {
  CCdxTOC toc;
  toc.m_capacity = 359849;
  toc.m_title = "DISC";
  toc.m_text2 = "2";
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  std::memcpy(toc.m_catalog, "1234567890123", 13);
  toc.m_catalogValid = 1;
  BYTE packs[18] = {0x8F, 1, 2, 3};
  toc.CDTextSet(packs, 18);
  toc.m_discStatus = 4;
  toc.m_nextWritable = 0x1000;
  Builder b;
  b.count(0).count(0).append(ClearedMediumBytes());
  b.u32(359849).str("DISC").str("2").u32(1).u32(1).raw("1234567890123", 13).u32(1);
  b.u32(18).raw(packs, 18).u32(4).u32(0x1000);
  EXPECT_EQ(b.bytes(), Store(toc));
}

// ---------------------------------------------------------------------------
// Round trips

TEST(DiscArchive, TrackRoundTrip) {
  CCdxTrack track = SampleTrack();
  track.m_avInfo.SetLayer(3);
  track.m_avInfo.SetEmphasis(1);
  track.m_avInfo.SetAudioStreams(2);
  track.m_avInfo.SetAudioMode(3);
  track.m_avInfo.SetHHighSize(4);
  track.m_avInfo.SetVHighSize(5);
  track.m_avInfo.SetPlayFrames(6);
  Bytes bytes = Store(track);
  CCdxTrack back;
  size_t left = 99;
  ASSERT_EQ(-1, Load(bytes, back, &left));
  EXPECT_EQ(0u, left);
  // Fields without an archive form come back at their defaults.
  EXPECT_EQ(2u, back.m_avInfo.GetLayer());
  EXPECT_EQ(0u, back.m_avInfo.GetEmphasis());
  EXPECT_EQ(1u, back.m_avInfo.GetAudioStreams());
  EXPECT_EQ(0u, back.m_avInfo.GetAudioMode());
  EXPECT_EQ(0u, back.m_avInfo.GetHHighSize());
  EXPECT_EQ(0u, back.m_avInfo.GetVHighSize());
  EXPECT_EQ(0u, back.m_avInfo.GetPlayFrames());
  CCdxTrack expected = SampleTrack();
  ExpectTracksEqual(expected, back);
  EXPECT_EQ(13, back.m_text.GetLength());
}

TEST(DiscArchive, LayoutRoundTripWithImageRecord) {
  CCdpImageData image;
  image.m_flags = 0x21;
  image.SetVolumeName("VOLUME");
  CCdxTOC toc;
  toc.m_title = "Title";
  toc.m_capacity = 2295104;
  toc.m_medium.SetDataBase(&image, TRUE);
  toc.m_sessions.SetSize(2);
  toc.m_sessions[0].m_type = CDX_SESSION_MODE1;
  toc.m_sessions[0].m_text = "first";
  toc.m_sessions[0].m_tracks.Add(SampleTrack());
  toc.m_sessions[0].m_tracks[0].m_medium.SetDataBase(&image, TRUE);
  toc.m_sessions[0].m_tracks[0].m_text = "Thirteen char";
  toc.m_albums.SetSize(1);
  toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = "Album";

  Bytes bytes = Store(toc);
  CCdxTOC back;
  ASSERT_EQ(-1, Load(bytes, back));
  ASSERT_EQ(2u, back.SessionTot());
  EXPECT_STREQ("first", back.SessionGet(0).m_text);
  EXPECT_EQ(CDX_SESSION_NONE, static_cast<int>(back.SessionGet(1).m_type));
  ExpectTracksEqual(toc.SessionGet(0).TrackGet(0), back.SessionGet(0).TrackGet(0), false);
  EXPECT_STREQ("Album", back.m_albums[0].m_texts[CCdxTextAlbum::kTitle]);
  EXPECT_EQ(2295104u, back.m_capacity);
  // The image record is written once and referred back to.
  CCdpImageData* loaded = back.m_medium.GetDataBase();
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(loaded, back.SessionGet(0).TrackGet(0).m_medium.GetDataBase());
  EXPECT_EQ(0x21u, loaded->m_flags);
  EXPECT_STREQ("VOLUME", loaded->m_volumeId);
  EXPECT_TRUE(back.m_medium.IsDataBase());
  // The media own the record they read, jointly with their copies: it lives
  // while one of them still refers to it, and goes with the last (the
  // sanitizer builds report a use after free or a leak).
  CCdxMedium kept = back.SessionGet(0).TrackGet(0).m_medium;
  // Storing again gives the same bytes.
  back.m_medium.SetDataBase(&image, TRUE);
  back.SessionGet(0).TrackGet(0).m_medium.SetDataBase(&image, TRUE);
  EXPECT_EQ(bytes, Store(back));
  ASSERT_EQ(loaded, kept.GetDataBase());
  EXPECT_STREQ("VOLUME", kept.GetDataBase()->m_volumeId);
  kept.Clear();
  EXPECT_EQ(nullptr, kept.GetDataBase());
}

TEST(DiscArchive, MediumDropsDriveValueAndATIP) {
  CCdxMedium m;
  m.SetIndex(2, TRUE);
  m.m_state = 5;
  DWORD v = 77;
  m.Drive(TRUE, v);
  BYTE atip[24] = {0x85};
  m.ATIPSet(atip);
  CCdxMedium back;
  ASSERT_EQ(-1, Load(Store(m), back));
  EXPECT_EQ(0xFFFFFFFFu, back.m_driveValue);
  EXPECT_FALSE(back.ATIPIsValid());
  EXPECT_EQ(2u, back.GetIndex());
  EXPECT_EQ(5, back.GetState());
}

// ---------------------------------------------------------------------------
// Older forms

TEST(DiscArchive, OlderMediumSizeForm) {
  struct Case {
    unsigned long sizeWord;
    unsigned long erasable;
    DWORD size;
    DWORD type;
  };
  const Case cases[] = {
      {500000, 0, 449700, CDX_MEDIUM_CDR},
      {300000, 1, 300000, CDX_MEDIUM_CDRW},
      {0xFFFFFFFF, 0, 449700, CDX_MEDIUM_CDR},
      {449700, 0, 449700, CDX_MEDIUM_CDR},
  };
  for (const Case& c : cases) {
    Builder b;
    b.append(LabelBytes("", "", 0, 1, 0xFFFFFFFF)).count(0);
    b.u32(c.erasable).u32(0xFFFFFFFF).u32(0).str("old.cdi").u16(0).str("");
    b.u32(0).u32(0).u32(2).u32(0).u32(c.sizeWord);
    CCdxMedium m;
    size_t left = 99;
    ASSERT_EQ(-1, Load(b.bytes(), m, &left)) << c.sizeWord;
    EXPECT_EQ(0u, left);
    EXPECT_EQ(c.size, m.GetSize()) << c.sizeWord;
    EXPECT_EQ(c.type, m.GetMediumType()) << c.sizeWord;
    EXPECT_STREQ("old.cdi", m.GetName());
  }
}

TEST(DiscArchive, OlderLabelForm) {
  Builder b;
  b.str("|<|>|P").str("Q").str("R").str("S").str("T").u32(1).u32(0).u32(5);
  CCdxMediumLabel label;
  size_t left = 99;
  ASSERT_EQ(-1, Load(b.bytes(), label, &left));
  EXPECT_EQ(0u, left);
  EXPECT_STREQ("P QS", label.m_goodJob);
  EXPECT_STREQ("P RT", label.m_badJob);
  EXPECT_EQ(1u, label.m_rejectBadDisc);
  EXPECT_EQ(0u, label.m_rejectOnPrinterError);
  EXPECT_EQ(5u, label.m_thirdSetting);
}

TEST(DiscArchive, OlderTrackAudioWord) {
  CCdxTrack track;
  Bytes bytes = Store(track);
  // Cut the marker and the stream information; put the packed word there:
  // quality 3, 192 kbit/s (code 23), one channel, 8 bits, 22,050 Hz.
  size_t avBytes = DefaultAVInfoBytes().size();
  bytes.resize(bytes.size() - avBytes - 4);
  DWORD word = 3 | (23u << 4) | (0u << 10) | (7u << 11) | (22049u << 16);
  Builder b;
  b.append(bytes).u32(word);
  CCdxTrack back;
  back.m_avInfo.SetType(CDX_MPEG_VIDEO);  // cleared by the older form
  size_t left = 99;
  ASSERT_EQ(-1, Load(b.bytes(), back, &left));
  EXPECT_EQ(0u, left);
  EXPECT_EQ(3u, back.m_avInfo.GetQuality());
  EXPECT_EQ(192u, back.m_avInfo.GetAudioBitRate());
  EXPECT_EQ(1u, back.m_avInfo.GetChannel());
  EXPECT_EQ(8u, back.m_avInfo.GetSample());
  EXPECT_EQ(22050u, back.m_avInfo.GetFrequency());
  EXPECT_EQ(0u, back.m_avInfo.GetType());
}

// Schema 0x80000005 archives have the current layout: a layout written in
// a container with that schema word reads like the current one.
TEST(DiscArchive, Schema5LayoutReadsAsCurrent) {
  CCdxTOC toc;
  toc.m_sessions.SetSize(1);
  toc.m_sessions[0].m_tracks.Add(SampleTrack());
  Builder b;
  b.u32(0x80000005).append(Store(toc));
  Bytes bytes = b.bytes();
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  DWORD schema = 0;
  ar >> schema;
  EXPECT_EQ(0x80000005u, schema);
  CCdxTOC back;
  back.Serialize(ar);
  EXPECT_EQ(0u, ar.BytesLeft());
  ASSERT_EQ(1u, back.TrackTot());
  EXPECT_EQ(1000u, back.SessionGet(0).TrackGet(0).m_size);
}

// ---------------------------------------------------------------------------
// Legacy layouts (schema 0x80000004)

namespace {

Bytes LegacyTrackBytes(DWORD size, const std::string& mediumName, BYTE control) {
  Builder b;
  CCdxMedium m;
  if (!mediumName.empty()) m.SetName(mediumName.c_str(), TRUE);
  b.append(Store(m));
  b.count(2).u32(150).u32(size - 150);  // index lengths
  b.count(1).u32(0).u32(0).u32(0).str("Legacy").str("").str("").str("").str("").str("");
  b.u32(0).u32(0).u32(0);                                                 // processing, mode, word 2
  b.u32(0).u32(0).u32(0).u32(size).u32(150).u32(0).u32(0).u32(0).u32(2);  // nine words
  b.u8(control).u32(0).u32(size).u32(0).raw("ABCDE1234567", 12).u32(1);
  return b.bytes();
}

Bytes LegacyLayoutBytes(const BYTE* packs, DWORD packLength) {
  Builder b;
  b.count(3);
  b.count(3)
      .append(LegacyTrackBytes(1000, "/a.wav", 0))
      .append(LegacyTrackBytes(2000, "/b.wav", 2))
      .append(LegacyTrackBytes(3000, "/c.wav", 0));
  b.u32(0).u32(0).u32(0);
  b.count(0).u32(4).u32(0).u32(0);  // a session without tracks
  b.count(1).append(LegacyTrackBytes(4000, "/d.wav", 0)).u32(1).u32(7).u32(8);
  b.count(1).u32(9).u32(0).u32(0).str("Album");
  for (int i = 1; i < 14; ++i) b.str("");
  b.u32(333000).str("Old title").u32(1).u32(1).raw("0123456789012", 13).u32(1);
  b.u32(packLength).raw(packs, packLength).u32(0x24).u32(0x4000);
  return b.bytes();
}

}  // namespace

TEST(DiscArchive, LegacyLayoutConverts) {
  BYTE packs[36];
  for (int i = 0; i < 36; ++i) packs[i] = static_cast<BYTE>(i * 7);
  Bytes bytes = LegacyLayoutBytes(packs, 36);
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  CCdxTOC toc;
  toc.m_text2 = "gone";
  ASSERT_EQ(1, LoadOldTOC(ar, toc));
  EXPECT_EQ(0u, ar.BytesLeft());
  ASSERT_EQ(3u, toc.SessionTot());
  EXPECT_EQ(3u, toc.SessionGet(0).TrackTot());
  EXPECT_EQ(0u, toc.SessionGet(1).TrackTot());
  EXPECT_EQ(1u, toc.SessionGet(2).TrackTot());
  EXPECT_EQ(4u, toc.TrackTot());
  EXPECT_EQ(1u, toc.SessionGet(2).m_type);
  EXPECT_EQ(7u, toc.SessionGet(2).m_word1);
  EXPECT_EQ(8u, toc.SessionGet(2).m_word2);
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    EXPECT_TRUE(toc.SessionGet(s).m_text.IsEmpty());
    for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) {
      const CCdxTrack& track = toc.SessionGet(s).TrackGet(t);
      EXPECT_EQ(0xFFFFFFFFu, track.m_codec);
      EXPECT_EQ(44100u, track.m_avInfo.GetFrequency());
      EXPECT_EQ(16u, track.m_avInfo.GetSample());
      EXPECT_EQ(2u, track.m_avInfo.GetChannel());
      EXPECT_EQ(128u, track.m_avInfo.GetAudioBitRate());
      EXPECT_TRUE(track.m_text.IsEmpty());
      EXPECT_EQ(0, std::memcmp(track.m_isrc, "ABCDE1234567", 12));
      ASSERT_EQ(1, track.m_cdText.GetSize());
      EXPECT_STREQ("Legacy", track.m_cdText[0].m_texts[CCdxTextTrack::kTitle]);
    }
  }
  EXPECT_EQ(2000u, toc.SessionGet(0).TrackGet(1).m_size);
  EXPECT_EQ(2u, toc.SessionGet(0).TrackGet(1).m_control);
  EXPECT_EQ(1850u, toc.SessionGet(0).TrackGet(1).m_indexes[1]);
  // The medium of the first track of the last session with tracks.
  EXPECT_STREQ("/d.wav", toc.m_medium.GetName());
  EXPECT_EQ(333000u, toc.m_capacity);
  EXPECT_STREQ("Old title", toc.m_title);
  EXPECT_TRUE(toc.m_text2.IsEmpty());
  EXPECT_EQ(0, std::memcmp(toc.m_catalog, "0123456789012", 13));
  EXPECT_EQ(0x24u, toc.m_discStatus);
  EXPECT_EQ(0x4000u, toc.m_nextWritable);
  ASSERT_EQ(1, toc.m_albums.GetSize());
  EXPECT_EQ(9u, toc.m_albums[0].m_languageCode);
  EXPECT_STREQ("Album", toc.m_albums[0].m_texts[0]);
  BYTE* got = nullptr;
  DWORD length = 0;
  toc.CDTextGet(got, length);
  ASSERT_EQ(36u, length);
  EXPECT_EQ(0, std::memcmp(got, packs, 36));
  delete[] got;
}

TEST(DiscArchive, LegacyEmptySessionKeepsMedium) {
  Builder b;
  b.count(1).count(0).u32(4).u32(0).u32(0).count(0);
  b.u32(0).str("").u32(0).u32(0).zeros(13).u32(0).u32(0).u32(0).u32(0);
  Bytes bytes = b.bytes();
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  CCdxTOC toc;
  toc.m_medium.SetName("/keep.cdi", TRUE);
  ASSERT_EQ(1, LoadOldTOC(ar, toc));
  EXPECT_EQ(1u, toc.SessionTot());
  EXPECT_STREQ("/keep.cdi", toc.m_medium.GetName());
}

TEST(DiscArchive, LegacyRecordsAreReadOnly) {
  CCdxOldTOC old;
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  EXPECT_THROW(
      {
        try {
          old.Serialize(ar);
        } catch (CArchiveException* e) {
          e->Delete();
          throw 1;
        }
      },
      int);
  ar.Abort();
}

// ---------------------------------------------------------------------------
// Malformed archives

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// The largest single allocation while a test watches.
std::atomic<bool> g_watch{false};
std::atomic<size_t> g_largest{0};

}  // namespace

void* operator new(size_t n) {
  if (g_watch.load(std::memory_order_relaxed)) {
    size_t prev = g_largest.load();
    while (n > prev && !g_largest.compare_exchange_weak(prev, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

TEST(DiscArchive, EveryTruncationOfALayoutIsRefused) {
  CCdpImageData image;
  CCdxTOC toc;
  toc.m_sessions.SetSize(1);
  toc.m_sessions[0].m_tracks.Add(SampleTrack());
  toc.m_sessions[0].m_tracks[0].m_medium.SetDataBase(&image, TRUE);
  toc.m_albums.SetSize(1);
  BYTE packs[18] = {0x80};
  toc.CDTextSet(packs, 18);
  Bytes bytes = Store(toc);
  for (size_t n = 0; n < bytes.size(); ++n) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    CCdxTOC back;
    EXPECT_EQ(CArchiveException::endOfFile, Load(cut, back)) << "cut at " << n;
  }
}

TEST(DiscArchive, ForgedCountsAndLengthsAllocateNothingLarge) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    Builder b;  // 65,534 sessions announced, a few bytes follow
    b.count(0xFFFE).zeros(40);
    cases.push_back({"session count", b.bytes()});
  }
  {
    Builder b;  // a huge count in the long form
    b.u16(0xFFFF).u32(0x7FFFFFFF).zeros(40);
    cases.push_back({"long session count", b.bytes()});
  }
  {
    Builder b;  // a pack buffer length far beyond the data
    b.count(0).count(0).append(ClearedMediumBytes()).u32(0).str("").str("").u32(0).u32(0).zeros(13).u32(0);
    b.u32(0xFFFFFFF0).zeros(16);
    cases.push_back({"pack length", b.bytes()});
  }
  {
    Builder b;  // a string that claims 4 GB
    b.count(0).count(0).u8(0xFF).u16(0xFFFF).u32(0xFFFFFFF0).zeros(20);
    cases.push_back({"label text length", b.bytes()});
  }
  {
    Builder b;  // albums
    b.count(0).count(60000).zeros(100);
    cases.push_back({"album count", b.bytes()});
  }
  for (const Case& c : cases) {
    CCdxTOC back;
    g_largest = 0;
    g_watch = true;
    int cause = Load(c.bytes, back);
    g_watch = false;
    EXPECT_EQ(CArchiveException::endOfFile, cause) << c.what;
    EXPECT_LT(g_largest.load(), 64u * 1024) << c.what;
  }
}

// Only an image settings record may stand as a medium's image record.
TEST(DiscArchive, ImageRecordOfAnotherClassIsRefused) {
  const char* names[] = {"CCdxTOC", "CCdpFileData", "CCdxMediumLabel", "NoSuchClass"};
  for (const char* name : names) {
    Builder b;
    b.append(LabelBytes("", "", 0, 1, 0xFFFFFFFF)).count(0).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).str("");
    b.u16(0xFFFF).u16(6).u16(static_cast<unsigned>(std::strlen(name))).raw(name, std::strlen(name));
    b.zeros(600);
    CCdxMedium m;
    EXPECT_EQ(CArchiveException::badClass, Load(b.bytes(), m)) << name;
  }
}

// An image record whose source is not a file-system source class.
TEST(DiscArchive, ImageRecordSourceOfAnotherClassIsRefused) {
  Builder b;
  const char* image = "CCdpImageData";
  const char* other = "CCdxMedium";
  b.append(LabelBytes("", "", 0, 1, 0xFFFFFFFF)).count(0).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).str("");
  b.u16(0xFFFF).u16(6).u16(13).raw(image, 13);
  b.u16(0xFFFF).u16(6).u16(10).raw(other, 10);
  b.zeros(2000);
  CCdxMedium m;
  EXPECT_EQ(CArchiveException::badClass, Load(b.bytes(), m));
}

TEST(DiscArchive, WrongDirectionIsRefused) {
  CCdxTOC toc;
  CMemFile file;
  {
    CArchive ar(&file, CArchive::load);
    DWORD v = 0;
    EXPECT_THROW(
        {
          try {
            ar << v;
          } catch (CArchiveException* e) {
            EXPECT_EQ(CArchiveException::readOnly, e->m_cause);
            e->Delete();
            throw 1;
          }
        },
        int);
    ar.Abort();
  }
}

TEST(DiscArchive, LabelTextIsCarriedAsData) {
  // A label job text travels unchanged through the archive; the disc model
  // never runs it.
  CCdxMediumLabel label;
  label.m_goodJob = "print; rm -rf / `touch x` $(id)";
  CCdxMediumLabel back;
  ASSERT_EQ(-1, Load(Store(label), back));
  EXPECT_STREQ(label.m_goodJob, back.m_goodJob);
  CString text;
  back.GetCommandLineA(TRUE, text);
  EXPECT_STREQ(label.m_goodJob, text);
}

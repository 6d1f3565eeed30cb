// Lead-in and sub-channel timeline built from a disc layout: the TOC points,
// the multisession pointers, the catalogue and ISRC records, the segments
// with their P flags, and the invalid-argument cases.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/raw_coder.h"
#include "core/toc.h"
#include "mfc/exceptions.h"

namespace {

// Runs f and tells whether it raised CInvalidArgException, which it frees. An exception of another
// type passes through and makes gtest fail the test.
template <class F>
bool RaisesInvalidArg(F f) {
  try {
    f();
  } catch (CInvalidArgException* e) {
    e->Delete();
    return true;
  }
  return false;
}

// A track of the given mode and control whose index lengths make its size.
CCdxTrack Track(DWORD mode, BYTE control, std::initializer_list<DWORD> indexes, const char* isrc = nullptr) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_control = control;
  DWORD size = 0;
  for (DWORD len : indexes) {
    t.m_indexes.Add(len);
    size += len;
  }
  // The first length is index 0, the pause, and counts towards the size: {150, 3000} makes a track
  // of 3150 blocks with index 1 at its block 150.
  t.m_size = t.m_length = size;
  if (isrc != nullptr) {
    std::memcpy(t.m_isrc, isrc, 12);
    t.m_isrcValid = 1;
  }
  return t;
}

CCdxSession Session(DWORD type, std::initializer_list<CCdxTrack> tracks) {
  CCdxSession s;
  s.m_type = type;
  for (const CCdxTrack& t : tracks) s.m_tracks.Add(t);
  return s;
}

CCdxTOC Layout(std::initializer_list<CCdxSession> sessions) {
  CCdxTOC toc;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  for (const CCdxSession& s : sessions) toc.m_sessions.Add(s);
  return toc;
}

// Signed because lead-in addresses lie below zero, such as the -11634 expected back from the C0
// record.
LONG Msf(const BYTE* p) { return LONG(CdxMSFToBlocks(p, TRUE)); }

// The record of every third list entry, after checking that each record
// appears three times in a row.
std::vector<CSubCode> Triples(const std::vector<CSubCode>& list) {
  std::vector<CSubCode> out;
  // EXPECT, since ASSERT macros return without a value and cannot be used in a function that
  // returns one. The loop bound then keeps a leftover of one or two records from being read past
  // the end.
  EXPECT_EQ(list.size() % 3, 0u);
  for (size_t i = 0; i + 2 < list.size(); i += 3) {
    EXPECT_EQ(list[i], list[i + 1]) << i;
    EXPECT_EQ(list[i], list[i + 2]) << i;
    out.push_back(list[i]);
  }
  return out;
}

// One expected row of the timeline; start and length are in blocks, and start is negative in the
// first session's lead-in. In the tables below restart is 1 where a lead-in, a pause, an index 1
// or the lead-out begins, and 0 where a row only splits off a stretch with another P flag or goes
// on to index 2.
struct Seg {
  LONG start;
  DWORD length;
  BYTE control, track, index;
  DWORD pFlag, restart;
};

void ExpectSegments(const std::vector<CPAItem>& got, const std::vector<Seg>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "segment " << i);
    EXPECT_EQ(got[i].start, want[i].start);
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].control, want[i].control);
    EXPECT_EQ(got[i].track, want[i].track);
    EXPECT_EQ(got[i].index, want[i].index);
    EXPECT_EQ(got[i].pFlag, want[i].pFlag);
    EXPECT_EQ(got[i].restart, want[i].restart);
  }
}

TEST(LeadInToc, SingleSessionAudio) {
  // Track 1 permits copying, track 2 does not and has pre-emphasis.
  CCdxTOC toc = Layout({Session(CDX_SESSION_CDDA,
                                {Track(CDX_MODE_AUDIO, 0x02, {150, 3000}), Track(CDX_MODE_AUDIO, 0x01, {150, 5000})})});
  CCdxRawCoder coder;
  // The lead-in starts at -4500 and runs up to block 0. Track 1 then takes 150 + 3000 = 3150
  // blocks, so track 2 starts at 3150, has its index 1 at 3300 and ends at 8300.
  const LONG L = -4500;
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, L));
  EXPECT_TRUE(coder.PointerList().empty()) << "one session: no B0/C0";

  auto points = Triples(coder.LeadInList());
  ASSERT_EQ(points.size(), 5u);
  const BYTE pointNumbers[5] = {0x01, 0x02, 0xA0, 0xA1, 0xA2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(points[i].q[2], pointNumbers[i]);
    EXPECT_EQ(points[i].q[1], 0);
    EXPECT_EQ(points[i].Adr(), 1);
  }
  // The control is the high half of the byte and ADR the low half: control 2 with ADR 1 is 0x21,
  // control 1 gives 0x11.
  EXPECT_EQ(points[0].q[0], 0x21) << "track records keep the track's control";
  EXPECT_EQ(points[1].q[0], 0x11);
  EXPECT_EQ(Msf(points[0].q + 7), 150) << "track 1 at its index 1";
  EXPECT_EQ(Msf(points[1].q + 7), 3300) << "track 2 at its index 1";
  // Audio first track, not every track copy-permitted: control 0.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(points[i].q[0], 0x01);
  EXPECT_EQ(points[2].q[7], 0x01) << "A0: first track";
  EXPECT_EQ(points[2].q[8], 0x00) << "A0: disc type of a CD-DA session";
  EXPECT_EQ(points[3].q[7], 0x02) << "A1: last track";
  EXPECT_EQ(Msf(points[4].q + 7), 8300) << "A2: the lead-out follows the last track";

  // Each track: its pause with P, its index 1; the last 150 blocks of the
  // last track carry P, then the lead-out.
  ExpectSegments(coder.Segments(), {
                                       {L, 4500, 0, 0, 0, 0, 1},
                                       {0, 150, 0x02, 1, 0, 1, 1},
                                       {150, 3000, 0x02, 1, 1, 0, 1},
                                       {3150, 150, 0x01, 2, 0, 1, 1},
                                       {3300, 4850, 0x01, 2, 1, 0, 1},
                                       {8150, 150, 0x01, 2, 1, 1, 0},
                                       {8300, 150, 0x01, 0xAA, 1, 0, 1},
                                       {8450, 8850, 0x01, 0xAA, 1, 1, 0},
                                   });
}

TEST(LeadInToc, DataAndAudioWithShortPauses) {
  // A data track whose control lacks the data bit, then an audio track with
  // no pause and one with a 100-block pause and a second index.
  CCdxTOC toc = Layout(
      {Session(CDX_SESSION_MODE1, {Track(CDX_MODE_1, 0x02, {150, 2000}), Track(CDX_MODE_AUDIO, 0x06, {0, 1000}),
                                   Track(CDX_MODE_AUDIO, 0x02, {100, 500, 400})})});
  // The tracks are 2150, 1000 and 1000 blocks long, so they start at 0, 2150 and 3150 and the
  // lead-out at 4150. Track 3 has its index 1 at 3250 and its index 2 at 3750.
  CCdxRawCoder coder;
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2448, 0, -150));
  auto points = Triples(coder.LeadInList());
  ASSERT_EQ(points.size(), 6u);
  // TOC records take a track's control as given, 2 for the data track and 6 for the first audio
  // track. The segments below set the data bit (4) from the mode instead, giving 6 and 2.
  EXPECT_EQ(points[0].q[0], 0x21);
  EXPECT_EQ(points[1].q[0], 0x61);
  EXPECT_EQ(Msf(points[1].q + 7), 2150) << "no pause: index 1 is the track's start";
  EXPECT_EQ(Msf(points[2].q + 7), 3250);
  // Data first track, every track copy-permitted: control 6 on A0-A2.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(points[i].q[0], 0x61) << i;
  EXPECT_EQ(points[3].q[7], 0x01);
  EXPECT_EQ(points[3].q[8], 0x00) << "A0: Mode 1 session";
  EXPECT_EQ(points[4].q[7], 0x03);
  EXPECT_EQ(Msf(points[5].q + 7), 4150);

  // The P flag covers the 150 blocks before index 1 of each track here, and a shorter pause takes
  // the rest from the end of the previous track: 150 - 0 = 150 blocks from 2000 on, 150 - 100 = 50
  // blocks from 3100 on.
  ExpectSegments(coder.Segments(), {
                                       {-150, 150, 0, 0, 0, 0, 1},
                                       {0, 150, 0x06, 1, 0, 1, 1},
                                       // The 150 blocks before track 2 come from track 1.
                                       {150, 1850, 0x06, 1, 1, 0, 1},
                                       {2000, 150, 0x06, 1, 1, 1, 0},
                                       // Audio: the data bit is cleared.
                                       {2150, 950, 0x02, 2, 1, 0, 1},
                                       // 50 blocks of track 2 make up the 100-block pause of track 3.
                                       {3100, 50, 0x02, 2, 1, 1, 0},
                                       {3150, 100, 0x02, 3, 0, 1, 1},
                                       {3250, 500, 0x02, 3, 1, 0, 1},
                                       {3750, 250, 0x02, 3, 2, 0, 0},
                                       {4000, 150, 0x02, 3, 2, 1, 0},
                                       {4150, 150, 0x02, 0xAA, 1, 0, 1},
                                       {4300, 8850, 0x02, 0xAA, 1, 1, 0},
                                   });
}

// A pause shorter than 150 blocks after a previous index too short to give
// up the difference keeps the P bit to the pause alone.
TEST(LeadInToc, PreviousIndexTooShortForThePBit) {
  CCdxTOC toc = Layout(
      {Session(CDX_SESSION_CDDA, {Track(CDX_MODE_AUDIO, 0, {150, 100}), Track(CDX_MODE_AUDIO, 0, {0, 1000})})});
  CCdxRawCoder coder;
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, -150));
  // Track 2 would need 150 blocks of P before its start at 250, but index 1 of track 1 is only 100
  // long. That index therefore stays one segment from 150 to 250 without P, and the segment after
  // it already belongs to track 2.
  const auto& segs = coder.Segments();
  ASSERT_GE(segs.size(), 4u);
  EXPECT_EQ(segs[2].start, 150);
  EXPECT_EQ(segs[2].length, 100u);
  EXPECT_EQ(segs[2].pFlag, 0u);
  EXPECT_EQ(segs[3].track, 2);
  EXPECT_EQ(segs[3].start, 250);
}

TEST(LeadInToc, DiscTypeFollowsSessionType) {
  const struct {
    DWORD type;
    BYTE discType;
  } cases[] = {{CDX_SESSION_CDDA, 0x00},
               {CDX_SESSION_MODE1, 0x00},
               {CDX_SESSION_XA, 0x20},
               {CDX_SESSION_CDI, 0x10},
               {CDX_SESSION_NONE, 0x00}};
  for (const auto& c : cases) {
    // The same Mode 2 track is used for each type, so only the session type can change the disc
    // type byte. With one track the records are 1, A0, A1, A2, which puts A0 at position 1.
    CCdxTOC toc = Layout({Session(c.type, {Track(CDX_MODE_2, 0x04, {150, 1000})})});
    CCdxRawCoder coder;
    EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, -150));
    auto points = Triples(coder.LeadInList());
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[1].q[2], 0xA0);
    EXPECT_EQ(points[1].q[8], c.discType) << "session type " << c.type;
    EXPECT_EQ(points[1].q[0], 0x41) << "data first track, copying not permitted";
  }
}

// The first session is 10000 blocks long; the second starts at 21250, 11250 blocks after that end,
// with tracks of 2150 and 2850 blocks. The tests below expect addresses worked out from these
// lengths, so a change here shifts them.
CCdxTOC TwoSessions() {
  CCdxTOC toc = Layout(
      {Session(CDX_SESSION_XA, {Track(CDX_MODE_2, 0x06, {150, 9850})}),
       Session(CDX_SESSION_XA, {Track(CDX_MODE_2, 0x04, {150, 2000}), Track(CDX_MODE_2, 0x04, {150, 2700})})});
  toc.m_capacity = 359849;
  BYTE atip[CDX_ATIP_SIZE] = {};
  // Both bytes have their top bit set, so the shift by one that builds the C0 record pushes a bit
  // out: 0xD0 << 1 is 0x1A0 and keeps 0xA0, 0xA1 << 1 is 0x142 and keeps 0x42.
  atip[0] = 0xD5;
  atip[3] = 0xA1;
  toc.m_medium.ATIPSet(atip);
  return toc;
}

TEST(LeadInToc, FirstSessionOfTwo) {
  CCdxTOC toc = TwoSessions();
  CCdxRawCoder coder;
  const LONG L = -11634;
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, L));
  auto points = Triples(coder.LeadInList());
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[1].q[7], 0x01);
  EXPECT_EQ(points[1].q[8], 0x20) << "CD-ROM XA";
  EXPECT_EQ(points[2].q[7], 0x01);
  EXPECT_EQ(Msf(points[3].q + 7), 10000);

  auto pointers = Triples(coder.PointerList());
  ASSERT_EQ(pointers.size(), 2u);
  const BYTE* b0 = pointers[0].q;
  EXPECT_EQ(b0[0], 0x65) << "ADR 5 with the A0 control";
  EXPECT_EQ(b0[2], 0xB0);
  EXPECT_EQ(Msf(b0 + 3), 21250) << "the next session's start";
  EXPECT_EQ(b0[6], 2) << "a C0 follows";
  EXPECT_EQ(Msf(b0 + 7), 359849) << "the layout's capacity";
  const BYTE* c0 = pointers[1].q;
  EXPECT_EQ(c0[0], 0x65);
  EXPECT_EQ(c0[2], 0xC0);
  EXPECT_EQ(c0[3], 0xA0) << "(0xD5 & 0xF0) << 1 in 8 bits";
  EXPECT_EQ(c0[4], 0x42) << "0xA1 << 1 in 8 bits";
  EXPECT_EQ(Msf(c0 + 7), L);

  // Every six lead-in blocks: three TOC frames, then three pointer frames.
  std::vector<BYTE> buf(24 * 2368);
  ASSERT_TRUE(coder.GenerateSubChannel(buf.data(), 24, L, FALSE));
  for (int i = 0; i < 24; ++i) {
    const BYTE* q = &buf[size_t(i) * 2368 + 2352];
    if (i % 6 < 3) {
      EXPECT_EQ(q[0] & 0x0F, 1) << i;
    } else {
      EXPECT_EQ(q[0] & 0x0F, 5) << i;
      EXPECT_EQ(q[2], (i / 6) % 2 == 0 ? 0xB0 : 0xC0) << i;
    }
  }
}

TEST(LeadInToc, LastSessionOfTwo) {
  CCdxTOC toc = TwoSessions();
  CCdxRawCoder coder;
  const LONG start = LONG(toc.SessionAddress(1));
  ASSERT_EQ(start, 21250);
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2448, 1, start - 4500));
  auto points = Triples(coder.LeadInList());
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[0].q[2], 0x02) << "numbering goes on from the first session";
  EXPECT_EQ(points[1].q[2], 0x03);
  EXPECT_EQ(Msf(points[0].q + 7), start + 150);
  EXPECT_EQ(Msf(points[1].q + 7), start + 2150 + 150);
  EXPECT_EQ(points[2].q[0], 0x41) << "not every track permits copying";
  EXPECT_EQ(points[2].q[7], 0x02);
  EXPECT_EQ(points[3].q[7], 0x03);
  EXPECT_EQ(Msf(points[4].q + 7), start + 5000);

  auto pointers = Triples(coder.PointerList());
  ASSERT_EQ(pointers.size(), 1u) << "B0 only";
  const BYTE* b0 = pointers[0].q;
  EXPECT_EQ(b0[0], 0x45);
  EXPECT_EQ(b0[2], 0xB0);
  // No session follows, so the three bytes that otherwise hold the next session's start are filled
  // with 0xFF.
  EXPECT_EQ(b0[3], 0xFF);
  EXPECT_EQ(b0[4], 0xFF);
  EXPECT_EQ(b0[5], 0xFF);
  EXPECT_EQ(b0[6], 1);
  EXPECT_EQ(Msf(b0 + 7), 359849);

  const auto& segs = coder.Segments();
  ASSERT_EQ(segs.size(), 8u);
  EXPECT_EQ(segs[0].start, start - 4500);
  EXPECT_EQ(segs[0].length, 4500u);
  EXPECT_EQ(segs[1].start, start);
  EXPECT_EQ(segs[1].track, 2);
  EXPECT_EQ(segs[1].control, 0x04);
  // Position 6 is the lead-out: one lead-in segment, a pause and an index 1 for each of two
  // tracks, and the P tail of the last track come first.
  EXPECT_EQ(segs[6].start, start + 5000);
  EXPECT_EQ(segs[6].track, 0xAA);
}

// A middle session of three points to the next one and sends no C0.
TEST(LeadInToc, MiddleSessionOfThree) {
  CCdxTOC toc = TwoSessions();
  toc.m_sessions.Add(Session(CDX_SESSION_XA, {Track(CDX_MODE_2, 0x04, {150, 1000})}));
  CCdxRawCoder coder;
  // The third session is added behind the two, so session index 1 is now neither first nor last.
  // The lead-in start, 16750, lies 4500 blocks before that session's address.
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 1, 21250 - 4500));
  auto pointers = Triples(coder.PointerList());
  ASSERT_EQ(pointers.size(), 1u);
  EXPECT_EQ(Msf(pointers[0].q + 3), LONG(toc.SessionAddress(2)));
  EXPECT_EQ(pointers[0].q[6], 1);
}

TEST(LeadInToc, CatalogueAndIsrc) {
  CCdxTOC toc = Layout({Session(CDX_SESSION_CDDA, {Track(CDX_MODE_AUDIO, 0x02, {150, 3000}, "USRC17607839"),
                                                   Track(CDX_MODE_AUDIO, 0x02, {150, 3000})})});
  std::memcpy(toc.m_catalog, "0000012101954", 13);
  toc.m_catalogValid = 1;
  // ISRC bytes without the valid flag are not sent.
  std::memcpy(toc.m_sessions[0].m_tracks[1].m_isrc, "GBAYE0000351", 12);

  CCdxRawCoder coder;
  EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, -150));
  const auto& segs = coder.Segments();
  BYTE expected[16];
  CCdxRawCoder::IsrcFrame(expected, 0x02, "USRC17607839");
  for (const CPAItem& s : segs) {
    if (s.track == 1) {
      EXPECT_EQ(s.isrcPresent, 1u);
      EXPECT_EQ(std::memcmp(s.isrc, expected, 16), 0);
    } else {
      EXPECT_EQ(s.isrcPresent, 0u) << "track " << int(s.track);
    }
  }

  // Blocks 0, 50, 100 ... of track 1 send the catalogue and the ISRC in turn.
  const DWORD count = 150 + 201;
  std::vector<BYTE> buf(count * 2368);
  ASSERT_TRUE(coder.GenerateSubChannel(buf.data(), count, -150, FALSE));
  // The buffer begins at block -150, so block e is entry e + 150: block 50 is entry 200.
  auto at = [&](LONG e) { return &buf[size_t(e + 150) * 2368 + 2352]; };
  const BYTE* cat = at(0);
  EXPECT_EQ(cat[0], 0x22) << "ADR 2 with the A0 control (copy permitted, audio)";
  // The 13 digits are packed two to a byte; the last one, 4, has no partner and sits in the high
  // half with 0 below it, giving 0x40.
  const BYTE digits[7] = {0x00, 0x00, 0x01, 0x21, 0x01, 0x95, 0x40};
  EXPECT_EQ(std::memcmp(cat + 1, digits, 7), 0);
  EXPECT_EQ(cat[9], 0x00) << "absolute frame of block 0";
  const BYTE* isrc = at(50);
  EXPECT_EQ(isrc[0] & 0x0F, 3);
  // Bytes 1 to 8 are compared; byte 9 is the absolute frame, which changes with the block. Block
  // 50 is absolute frame 150 + 50 = 200, or 2 seconds and 50 frames at 75 a second, hence 0x50 in
  // BCD.
  EXPECT_EQ(std::memcmp(isrc + 1, expected + 1, 8), 0);
  EXPECT_EQ(isrc[9], 0x50) << "absolute frame of block 50";
  EXPECT_EQ(at(100)[0] & 0x0F, 2);
  EXPECT_EQ(at(150)[0] & 0x0F, 3);
  EXPECT_EQ(at(51)[0] & 0x0F, 1);
}

// A layout whose disc status has 4 in its low bits counts the lead-out from
// its next writable address.
TEST(LeadInToc, LeadOutFromNextWritable) {
  // 0x14 shows that a higher bit does not matter, 0x40 that a 4 in the upper digit does not count,
  // and 0x03 that another low value does not either. The expected 4000 is 1000 below the end of
  // the 5000-block track.
  const struct {
    DWORD status;
    LONG leadOut;
  } cases[] = {{0x00, 5000}, {0x04, 4000}, {0x14, 4000}, {0x03, 5000}, {0x40, 5000}};
  for (const auto& c : cases) {
    CCdxTOC toc = Layout({Session(CDX_SESSION_MODE1, {Track(CDX_MODE_1, 0x04, {150, 4850})})});
    toc.m_discStatus = c.status;
    toc.m_nextWritable = 1000;
    CCdxRawCoder coder;
    EXPECT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, -150));
    auto points = Triples(coder.LeadInList());
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(Msf(points[3].q + 7), c.leadOut) << "status " << c.status;
    // The lead-out takes the last two segments, first without and then with P, so the last but one
    // holds its start.
    EXPECT_EQ(LONG(coder.Segments()[coder.Segments().size() - 2].start), 5000)
        << "the timeline's lead-out stays after the last track";
  }
}

TEST(LeadInToc, InvalidLayoutRaisesAndKeepsState) {
  CCdxTOC toc = TwoSessions();
  CCdxRawCoder coder;
  ASSERT_TRUE(coder.BuildLeadInToc(toc, CDX_BLOCK_2368, 0, -150));
  const auto leadIn = coder.LeadInList();
  const size_t segments = coder.Segments().size();

  // Session numbers count from 0, so with two sessions 2 is the first one out of range; 0xFFFFFFFF
  // is what -1 becomes.
  for (DWORD bad : {2u, 3u, 0xFFFFFFFFu})
    EXPECT_TRUE(RaisesInvalidArg([&] { coder.BuildLeadInToc(toc, CDX_BLOCK_2368, bad, -150); })) << bad;
  CCdxTOC empty;
  EXPECT_TRUE(RaisesInvalidArg([&] { coder.BuildLeadInToc(empty, CDX_BLOCK_2368, 0, -150); }));
  CCdxTOC noIndexes = TwoSessions();
  noIndexes.m_sessions[1].m_tracks[1].m_indexes.RemoveAll();
  EXPECT_TRUE(RaisesInvalidArg([&] { coder.BuildLeadInToc(noIndexes, CDX_BLOCK_2368, 1, 16750); }));
  // The first session's tracks all have indexes: it still builds.
  EXPECT_TRUE(coder.BuildLeadInToc(noIndexes, CDX_BLOCK_2368, 0, -150));

  EXPECT_EQ(coder.LeadInList(), leadIn) << "failed calls leave the generator as it was";
  EXPECT_EQ(coder.Segments().size(), segments);
}

}  // namespace

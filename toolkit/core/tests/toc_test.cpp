// Layout arithmetic of the disc model: addresses of CD and DVD sessions,
// sizes, cutting, the random-writable layout, the flat layout, copying and
// display texts.
#include <gtest/gtest.h>

#include <cstring>

#include "core/toc.h"

namespace {

// The two indexes are lengths, not addresses, and add up to the size: 150 blocks for index 0, the
// rest for index 1. A size below 150 would wrap the unsigned subtraction, so tests pass larger
// ones.
CCdxTrack Track(DWORD size, DWORD mode = CDX_MODE_1, DWORD start = 0) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_start = start;
  t.m_control = 0x06;
  t.m_indexes.Add(150);
  t.m_indexes.Add(size - 150);
  return t;
}

// A layout of sessions of one track each, of the given sizes.
CCdxTOC Layout(std::initializer_list<DWORD> sizes, DWORD mediumType = 0) {
  // Every track keeps start 0 here, so addresses in these tests come from adding up sizes unless a
  // test sets m_start itself.
  CCdxTOC toc;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  for (DWORD size : sizes) {
    CCdxSession s;
    s.m_type = CDX_SESSION_MODE1;
    s.m_tracks.Add(Track(size));
    toc.m_sessions.Add(s);
  }
  // Type and state are set together because the DVD rules apply to a mounted medium; with no type
  // given, the layout is calculated as a CD.
  if (mediumType != 0) {
    toc.m_medium.SetType(mediumType);
    toc.m_medium.SetState(CDX_STATE_BLANK);
  }
  return toc;
}

// The exception is caught by pointer in the MFC manner and must be released with Delete. Anything
// else thrown passes through and fails the calling test, so a true result means exactly this
// exception type.
template <class F>
bool ThrowsInvalidArg(F f) {
  try {
    f();
  } catch (CInvalidArgException* e) {
    e->Delete();
    return true;
  }
  return false;
}

}  // namespace

TEST(Toc, CDSessionAddresses) {
  // The second session starts 11250 blocks after the end of the first: 10000 + 11250 = 21250. The
  // total size is the end of the last session, 21250 + 5000 = 26250, so it includes the gap.
  CCdxTOC toc = Layout({10000, 5000});
  EXPECT_EQ(0u, toc.SessionAddress(0));
  EXPECT_EQ(21250u, toc.SessionAddress(1));
  EXPECT_EQ(26250u, toc.TOCSize(nullptr));
  // The gap before a third session is shorter: 26250 + 6750 = 33000. The added session has no
  // tracks, because an address depends on what lies before it.
  toc.m_sessions.Add(CCdxSession());
  EXPECT_EQ(33000u, toc.SessionAddress(2));
}

TEST(Toc, DVDSessionAddresses) {
  struct Case {
    DWORD type;
    DWORD second;
  };
  // On the first two types the second session starts 1904 blocks after the end of the first (10000
  // + 1904 = 11904). On the last two it follows directly, without a gap.
  const Case cases[] = {{CDX_MEDIUM_DVDPR, 11904},
                        {CDX_MEDIUM_DVDPR_DL, 11904},
                        {CDX_MEDIUM_DVDPRW, 10000},
                        {CDX_MEDIUM_DVDROM, 10000}};
  for (const Case& c : cases) {
    CCdxTOC toc = Layout({10000, 5000}, c.type);
    EXPECT_EQ(0u, toc.SessionAddress(0)) << std::hex << c.type;
    EXPECT_EQ(c.second, toc.SessionAddress(1)) << std::hex << c.type;
  }
  // Without a mounted medium the CD arithmetic applies.
  CCdxTOC unmounted = Layout({10000, 5000}, CDX_MEDIUM_DVDPR);
  unmounted.m_medium.SetState(CDX_STATE_NO_MEDIUM);
  EXPECT_EQ(21250u, unmounted.SessionAddress(1));
}

TEST(Toc, DVDMinusRSessionAddresses) {
  CCdxTOC toc = Layout({10000}, CDX_MEDIUM_DVDR);
  // Start 5 is deliberately not a multiple of 16, so that the rounding to 16-block boundaries
  // shows in the results below.
  toc.SessionGet(0).TrackGet(0).m_start = 5;
  toc.m_sessions.Add(CCdxSession());  // the open session, type 4
  // First session: its first track's start rounded up.
  EXPECT_EQ(16u, toc.SessionAddress(0));
  // Open session: the end of the last track of the session before...
  toc.m_nextWritable = 5;
  // The end is 10016 whether the 10000 blocks are counted from the rounded start 16 or from 5 and
  // then rounded up. A next writable address of 5 lies before that end and does not replace it.
  EXPECT_EQ(10016u, toc.SessionAddress(1));
  // ...unless the next writable address says otherwise.
  toc.m_nextWritable = 20001;
  // The next writable address is rounded up as well: 20001 becomes 1251 x 16 = 20016.
  EXPECT_EQ(20016u, toc.SessionAddress(1));
  // A session before without tracks: the next writable address.
  toc.SessionGet(0).m_tracks.RemoveAll();
  EXPECT_EQ(20016u, toc.SessionAddress(1));
  // The first session has no earlier one to continue from, so without tracks it falls back to 0
  // and ignores the next writable address.
  EXPECT_EQ(0u, toc.SessionAddress(0));
}

TEST(Toc, PositionsOutsideTheArraysThrow) {
  // One session with one track of two indexes: the positions asked for in the three Get calls
  // equal the count, the first value that is out of range.
  CCdxTOC toc = Layout({1000});
  EXPECT_TRUE(ThrowsInvalidArg([&] { toc.SessionGet(1); }));
  EXPECT_TRUE(ThrowsInvalidArg([&] { toc.SessionGet(0).TrackGet(1); }));
  EXPECT_TRUE(ThrowsInvalidArg([&] { toc.SessionGet(0).TrackGet(0).IndexGet(2); }));
  EXPECT_TRUE(ThrowsInvalidArg([&] { toc.SessionAddress(1); }));
  EXPECT_TRUE(ThrowsInvalidArg([&] { toc.TrackAddress(0, 2); }));
  // Size and cutting both need at least one session, so a layout without any is refused instead of
  // answering 0.
  CCdxTOC empty;
  EXPECT_TRUE(ThrowsInvalidArg([&] { empty.TOCSize(nullptr); }));
  EXPECT_TRUE(ThrowsInvalidArg([&] { empty.ChopSize(100); }));
  // Index 1 is the last valid position of two. This shows that the check stops exactly at the
  // count and does not refuse good positions.
  EXPECT_FALSE(ThrowsInvalidArg([&] { toc.SessionGet(0).TrackGet(0).IndexGet(1); }));
}

TEST(Toc, TrackNumbersAndOffsets) {
  CCdxTOC toc = Layout({1000, 2000});
  // Session 0 now holds 1000 and 3000 blocks and session 1 holds 2000, so positions, numbers and
  // addresses all give different values.
  toc.SessionGet(0).m_tracks.Add(Track(3000));
  toc.m_firstTrack = 3;
  EXPECT_EQ(3u, toc.TrackTot());
  // SessionFirstTrack counts the tracks in earlier sessions (2), while SessionFirstTrackNum adds
  // the number of the disc's first track: 3 + 2 = 5.
  EXPECT_EQ(2u, toc.SessionFirstTrack(1));
  EXPECT_EQ(5u, toc.SessionFirstTrackNum(1));
  EXPECT_EQ(1000u, toc.SessionGet(0).TrackOffset(1));
  EXPECT_EQ(4000u, toc.SessionGet(0).SessionSize());
  // Track 1 starts after the 1000 blocks of track 0, and its index 1 after the 150 blocks of its
  // own index 0.
  EXPECT_EQ(1000u + 150u, toc.IndexAddress(0, 1, 1));
  EXPECT_EQ(4000u + 11250u, toc.TrackAddress(1, 0));
  DWORD s = 0;
  DWORD t = 0;
  EXPECT_EQ(1, toc.FirstTrackLastSession(s, t));
  EXPECT_EQ(1u, s);
  EXPECT_EQ(0u, t);
  // A trailing session without tracks is passed over, so the answer stays at session 1.
  toc.m_sessions.Add(CCdxSession());
  EXPECT_EQ(1, toc.FirstTrackLastSession(s, t));
  EXPECT_EQ(1u, s);
  CCdxTOC empty;
  // Failure returns 0 and also overwrites both outputs with 0xFFFFFFFF, so the positions found
  // earlier do not survive.
  EXPECT_EQ(0, empty.FirstTrackLastSession(s, t));
  EXPECT_EQ(0xFFFFFFFFu, s);
  EXPECT_EQ(0xFFFFFFFFu, t);
}

TEST(Toc, SizesInKB) {
  CCdxTrack audio = Track(1000, CDX_MODE_AUDIO);
  CCdxTrack mode1 = Track(1000, CDX_MODE_1);
  CCdxTrack mode2 = Track(1000, CDX_MODE_2);
  EXPECT_EQ(2297u, audio.SizeKB());  // 2,352,000 / 1,024 rounded up
  EXPECT_EQ(2000u, mode1.SizeKB());
  struct Case {
    const CCdxTrack* track;
    BOOL raw, audioSub, dataSub;
    DWORD kb;
  };
  // Audio and raw data use 2352 bytes a block, mode 1 2048 and mode 2 2336; subchannel data adds
  // 96. For 1000 blocks of audio with it, 2,448,000 / 1,024 rounds up to 2391. The rows also show
  // that audio ignores the raw and data-subchannel flags, and that mode 2 ignores the
  // audio-subchannel flag.
  const Case cases[] = {
      {&audio, 0, 0, 0, 2297}, {&audio, 0, 1, 0, 2391}, {&audio, 1, 0, 1, 2297}, {&mode1, 0, 0, 0, 2000},
      {&mode1, 1, 0, 0, 2297}, {&mode1, 1, 1, 1, 2391}, {&mode2, 0, 0, 0, 2282}, {&mode2, 0, 1, 0, 2282},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.kb, c.track->ImageSizeKB(c.raw, c.audioSub, c.dataSub)) << c.raw << c.audioSub << c.dataSub;
  }
  // Blocks x bytes beyond 32 bits are computed in 64 bits.
  CCdxTrack big = Track(2000000, CDX_MODE_1);
  EXPECT_EQ(4000000u, big.SizeKB());
  // The disc totals add up the tracks, 2 x 2000 and 2 x 2297. The 11250 blocks between the
  // sessions are part of TOCSize but not of these sizes.
  CCdxTOC toc = Layout({1000, 1000});
  EXPECT_EQ(4000u, toc.SizeKB());
  EXPECT_EQ(4594u, toc.ImageSizeKB(TRUE, FALSE, FALSE));
}

TEST(Toc, Predicates) {
  CCdxTOC toc = Layout({1000});
  EXPECT_TRUE(toc.IsDVDCompatible());
  EXPECT_FALSE(toc.IsCopyProtected());
  EXPECT_FALSE(toc.NeedProcessing());
  // The flag is set on one track, and both the session and the disc must report it.
  toc.SessionGet(0).TrackGet(0).m_processing = 1;
  EXPECT_TRUE(toc.NeedProcessing());
  EXPECT_TRUE(toc.SessionGet(0).NeedProcessing());
  // In the CD control field, bit 0x02 permits digital copying. It is set in 0x06 and 0x02 but
  // clear in the 0x00 of the audio track.
  toc.SessionGet(0).TrackGet(0).m_control = 0x02;
  toc.SessionGet(0).m_tracks.Add(Track(500, CDX_MODE_AUDIO));
  toc.SessionGet(0).TrackGet(1).m_control = 0x00;
  EXPECT_TRUE(toc.IsCopyProtected());
  EXPECT_FALSE(toc.IsDVDCompatible());
  CCdxTOC empty;
  EXPECT_TRUE(empty.IsDVDCompatible());
  CCdxTOC cdda = Layout({1000});
  // The session type alone is enough to rule out a DVD, even though the track is still mode 1
  // data.
  cdda.SessionGet(0).m_type = CDX_SESSION_CDDA;
  EXPECT_FALSE(cdda.IsDVDCompatible());
  CCdxTOC dvd = Layout({1000}, CDX_MEDIUM_DVDR);
  EXPECT_TRUE(dvd.IsDVD());
  // The medium type is still a DVD type, but without a mounted medium it no longer counts.
  dvd.m_medium.SetState(CDX_STATE_NO_MEDIUM);
  EXPECT_FALSE(dvd.IsDVD());
}

TEST(Toc, TOCType) {
  struct Case {
    std::vector<DWORD> types;
    DWORD expected;
  };
  // Type 4, which a new session has, is the answer when no session says otherwise, also for an
  // empty layout. Type 0 gives way to a later type, so {4, 0, 2} yields 2, and in {0, 3, 2} the 3
  // prevails over the 2 behind it.
  const Case cases[] = {{{4, 0, 2}, 2}, {{4, 0}, 0}, {{4, 4}, 4}, {{}, 4}, {{0, 3, 2}, 3}, {{1}, 1}};
  for (const Case& c : cases) {
    CCdxTOC toc;
    for (DWORD type : c.types) {
      CCdxSession s;
      s.m_type = type;
      toc.m_sessions.Add(s);
    }
    EXPECT_EQ(c.expected, toc.TOCType());
  }
}

TEST(Toc, WritableAndFreeSpace) {
  CCdxTOC toc = Layout({1000});
  // Capacity equal to the used size leaves no free block, so the layout is not writable.
  toc.m_capacity = 1000;
  EXPECT_FALSE(toc.IsWritable());
  toc.m_capacity = 5000;
  DWORD free = 0;
  // The free space comes back through the optional pointer: 5000 - 1000 = 4000. Callers that need
  // just the size pass null.
  EXPECT_EQ(1000u, toc.TOCSize(&free));
  EXPECT_EQ(4000u, free);
  EXPECT_TRUE(toc.IsWritable());
}

TEST(Toc, DVDLayerTransition) {
  CCdxTOC toc;
  // Capacity is derived as two layers plus 150 blocks: 2 x 2000000 + 150 = 4000150. Reading the
  // transition back reverses this.
  toc.DVDLayerTransitionSet(2000000);
  EXPECT_EQ(4000150u, toc.m_capacity);
  EXPECT_EQ(2000000u, toc.DVDLayerTransitionGet());
  // 1000001 is one block past a multiple of 16, so it comes back as the next multiple, 1000016.
  toc.DVDLayerTransitionSet(1000001);
  EXPECT_EQ(1000016u, toc.DVDLayerTransitionGet());
}

TEST(Toc, ChopSize) {
  // Two tracks of 1,000 blocks in session 0, a second session after them.
  auto make = [] {
    // Session 0 ends at 2000, session 1 starts at 2000 + 11250 = 13250, and the layout ends at
    // 16250. Each block below takes a fresh copy because cutting changes the layout in place.
    CCdxTOC toc = Layout({1000, 3000});
    toc.SessionGet(0).m_tracks.Add(Track(1000));
    toc.m_capacity = 100000;
    return toc;
  };
  {
    CCdxTOC toc = make();  // 300 blocks into track 1: dropped
    EXPECT_EQ(1000u, toc.ChopSize(1300));
    EXPECT_EQ(1u, toc.SessionTot());
    EXPECT_EQ(1u, toc.SessionGet(0).TrackTot());
    // Capacity becomes the requested cut and not the resulting size of 1000, so the 300 blocks of
    // the dropped track count as free space.
    EXPECT_EQ(1300u, toc.m_capacity);
  }
  {
    CCdxTOC toc = make();  // 450 blocks into track 1: kept with 450 blocks
    EXPECT_EQ(1450u, toc.ChopSize(1450));
    ASSERT_EQ(2u, toc.SessionGet(0).TrackTot());
    const CCdxTrack& t = toc.SessionGet(0).TrackGet(1);
    EXPECT_EQ(450u, t.m_size);
    EXPECT_EQ(1000u, t.m_length);  // the length word is not changed
    ASSERT_EQ(2u, t.IndexTot());
    // The cut comes off the last index: 150 blocks stay in index 0, and index 1 shrinks to 300 so
    // that both still add up to the new size.
    EXPECT_EQ(150u, t.m_indexes[0]);
    EXPECT_EQ(300u, t.m_indexes[1]);
    EXPECT_EQ(1u, toc.SessionTot());
  }
  {
    CCdxTOC toc = make();  // at or beyond the end: unchanged
    DWORD end = toc.TOCSize(nullptr);
    EXPECT_EQ(end, toc.ChopSize(end));
    EXPECT_EQ(end, toc.ChopSize(end + 10));
    EXPECT_EQ(100000u, toc.m_capacity);
    EXPECT_EQ(2u, toc.SessionTot());
  }
  {
    CCdxTOC toc = make();  // inside the lead-out/lead-in gap: the second session goes
    EXPECT_EQ(2000u, toc.ChopSize(5000));
    EXPECT_EQ(1u, toc.SessionTot());
    EXPECT_EQ(2u, toc.SessionGet(0).TrackTot());
  }
  {
    CCdxTOC toc = make();  // 100 blocks into the first track of session 0: the session goes
    // The remaining piece is too short to keep, and with its only track gone the session is
    // removed too, which leaves a layout without sessions.
    EXPECT_EQ(0u, toc.ChopSize(100));
    EXPECT_EQ(0u, toc.SessionTot());
  }
}

TEST(Toc, ChopSizeInsideIndexZero) {
  CCdxTOC toc;
  CCdxSession s;
  CCdxTrack t = Track(2000);
  // Index 0 is made longer than the cut, so that the cut at 500 falls inside its 600 blocks and
  // never reaches index 1.
  t.m_indexes.RemoveAll();
  t.m_indexes.Add(600);
  t.m_indexes.Add(1400);
  s.m_tracks.Add(t);
  toc.m_sessions.Add(s);
  EXPECT_EQ(500u, toc.ChopSize(500));
  const CCdxTrack& cut = toc.SessionGet(0).TrackGet(0);
  ASSERT_EQ(2u, cut.IndexTot());
  // Index 0 is emptied and the 500 remaining blocks go to index 1. The track keeps two indexes,
  // and their sum still equals its size.
  EXPECT_EQ(0u, cut.m_indexes[0]);
  EXPECT_EQ(500u, cut.m_indexes[1]);
}

TEST(Toc, RandomWritableLayout) {
  CCdxTOC toc = Layout({1000}, CDX_MEDIUM_DVDPRW);
  toc.m_capacity = 2295104;
  EXPECT_EQ(0, toc.RandomWritableLayout(CDX_SESSION_MODE1, CDX_MODE_1));  // not erasable
  toc.m_medium.SetErasable(TRUE);
  BYTE atip[24] = {0x80};
  // The limit is read from the four bytes at offset 7 of the ATIP data. It differs from the
  // capacity set above, so the checks show which of the two wins.
  CdxSet4BytesValue(atip + 7, 2298495);
  toc.m_medium.ATIPSet(atip);
  EXPECT_EQ(1, toc.RandomWritableLayout(CDX_SESSION_XA, CDX_MODE_2));
  EXPECT_EQ(2298495u, toc.m_capacity);
  // The old 1000-block session is replaced by one track that covers the whole medium from block 0.
  // Its indexes keep the usual split: 150 + 2298345 = 2298495.
  ASSERT_EQ(1u, toc.SessionTot());
  EXPECT_EQ(2u, toc.SessionGet(0).m_type);
  ASSERT_EQ(1u, toc.SessionGet(0).TrackTot());
  const CCdxTrack& t = toc.SessionGet(0).TrackGet(0);
  EXPECT_EQ(2u, t.m_mode);
  EXPECT_EQ(0u, t.m_start);
  EXPECT_EQ(2298495u, t.m_size);
  EXPECT_EQ(2298495u, t.m_length);
  EXPECT_EQ(150u, t.m_preGap);
  EXPECT_EQ(0x04, t.m_control);
  ASSERT_EQ(2u, t.IndexTot());
  EXPECT_EQ(150u, t.m_indexes[0]);
  EXPECT_EQ(2298345u, t.m_indexes[1]);
  EXPECT_EQ(CDX_MEDIUM_DVDPRW, t.m_medium.GetMediumType());
  // Already reaching the limit: unchanged.
  EXPECT_EQ(1, toc.RandomWritableLayout(CDX_SESSION_MODE1, CDX_MODE_1));
  // The call succeeds, yet the mode stays 2 although mode 1 was asked for: a layout that already
  // fills the medium is not rebuilt.
  EXPECT_EQ(2u, toc.SessionGet(0).TrackGet(0).m_mode);
  CCdxTOC none;
  // A suitable medium is not enough; without a session there is nothing to lay out, and the result
  // is 0.
  none.m_medium = toc.m_medium;
  EXPECT_EQ(0, none.RandomWritableLayout(CDX_SESSION_MODE1, CDX_MODE_1));
}

TEST(Toc, FlatLayout) {
  CCdxTOC toc;
  CCdxSession s;
  s.m_tracks.Add(Track(1000, CDX_MODE_AUDIO, 0));
  s.m_tracks.Add(Track(2000, CDX_MODE_AUDIO, 1000));
  toc.m_sessions.Add(s);
  CCdxSession s2;
  // 14250 is the end of session 0 at 3000 plus the 11250-block gap. FlatLayout works from these
  // stored starts, so they must be right here.
  s2.m_tracks.Add(Track(3000, CDX_MODE_1, 14250));
  toc.m_sessions.Add(s2);
  CDWordArray starts;
  CDWordArray lengths;
  // A leftover entry shows that the output arrays are emptied first; otherwise four starts would
  // come back.
  starts.Add(99);
  ASSERT_EQ(1, toc.FlatLayout(starts, lengths));
  ASSERT_EQ(3, starts.GetSize());
  // Each start is the stored track start plus the length of index 0, for example 1000 + 150 =
  // 1150.
  EXPECT_EQ(150u, starts[0]);
  EXPECT_EQ(1150u, starts[1]);
  EXPECT_EQ(14400u, starts[2]);
  EXPECT_EQ(1000u, lengths[0]);
  // A length runs to the next start, so the gap between the sessions is included: 14400 - 1150 =
  // 13250. The last track has no successor and uses its own 3000 blocks.
  EXPECT_EQ(13250u, lengths[1]);
  EXPECT_EQ(3000u, lengths[2]);
  // Without indexes the length of index 0 cannot be read, so the whole call throws.
  toc.SessionGet(1).TrackGet(0).m_indexes.RemoveAll();
  EXPECT_TRUE(ThrowsInvalidArg([&] { toc.FlatLayout(starts, lengths); }));
}

TEST(Toc, CopyingKeepsTargetTexts) {
  CCdxTrack a = Track(1000);
  a.m_text = "source";
  a.m_codec = 7;
  CCdxTrack b;
  b.m_text = "target";
  // Assignment takes over the layout fields but leaves the target's text alone. Code that wants
  // the text as well has to copy it separately or construct a new object.
  b = a;
  EXPECT_STREQ("target", b.m_text);
  EXPECT_EQ(7u, b.m_codec);
  EXPECT_EQ(1000u, b.m_size);
  CCdxSession s1;
  s1.m_text = "one";
  s1.m_type = 2;
  s1.m_tracks.Add(a);
  CCdxSession s2;
  s2.m_text = "two";
  s2 = s1;
  EXPECT_STREQ("two", s2.m_text);
  EXPECT_EQ(2u, s2.m_type);
  EXPECT_EQ(1u, s2.TrackTot());
  // A copy made by construction is complete.
  CCdxTrack c(a);
  EXPECT_STREQ("source", c.m_text);
}

TEST(Toc, AssignmentCopiesLayout) {
  CCdxTOC a = Layout({1000, 2000}, CDX_MEDIUM_DVDR);
  a.m_title = "T";
  a.m_text2 = "2";
  a.m_discStatus = 4;
  a.m_nextWritable = 77;
  // The 13 digits are stored without a terminator, which is why the comparison below uses a length
  // and not a string function.
  std::memcpy(a.m_catalog, "1234567890123", 13);
  a.m_catalogValid = 1;
  BYTE packs[36] = {0x8F};
  a.CDTextSet(packs, 36);
  a.m_albums.SetSize(2);
  CCdxTOC b;
  b = a;
  EXPECT_EQ(2u, b.SessionTot());
  // Unlike tracks and sessions, the disc object does take over its texts on assignment.
  EXPECT_STREQ("T", b.m_title);
  EXPECT_STREQ("2", b.m_text2);
  EXPECT_EQ(4u, b.m_discStatus);
  EXPECT_EQ(77u, b.m_nextWritable);
  EXPECT_EQ(0, std::memcmp(b.m_catalog, a.m_catalog, 13));
  EXPECT_EQ(2, b.m_albums.GetSize());
  EXPECT_EQ(a.m_packs, b.m_packs);
  // Equal bytes at different addresses: each layout owns its pack buffer, so clearing or changing
  // one leaves the other intact.
  EXPECT_NE(a.m_packs.data(), b.m_packs.data());
  EXPECT_EQ(CDX_MEDIUM_DVDR, b.m_medium.GetMediumType());
  b.Clear();
  EXPECT_EQ(0u, b.SessionTot());
  EXPECT_FALSE(b.CDTextIsAvailable());
  // Clear also resets the medium, whose state becomes -1 and not one of the states set in these
  // tests.
  EXPECT_EQ(-1, b.m_medium.GetState());
}

TEST(Toc, UpdateMediumReachesEveryTrack) {
  CCdxTOC toc = Layout({1000, 2000});
  CCdxMedium m;
  // Each track carries its own copy of the medium, so a change has to be passed on to the tracks
  // in all sessions, not just to the disc.
  m.SetIndex(3, TRUE);
  toc.UpdateMedium(m);
  EXPECT_EQ(3u, toc.m_medium.GetIndex());
  EXPECT_EQ(3u, toc.SessionGet(0).TrackGet(0).m_medium.GetIndex());
  EXPECT_EQ(3u, toc.SessionGet(1).TrackGet(0).m_medium.GetIndex());
}

TEST(Toc, PackBuffer) {
  CCdxTOC toc;
  BYTE data[18] = {1, 2, 3};
  EXPECT_EQ(1, toc.CDTextSet(data, 18));
  EXPECT_TRUE(toc.CDTextIsAvailable());
  BYTE* copy = nullptr;
  DWORD length = 0;
  EXPECT_EQ(1, toc.CDTextGet(copy, length));
  ASSERT_EQ(18u, length);
  EXPECT_EQ(0, std::memcmp(copy, data, 18));
  // CDTextGet hands out a new array that belongs to the caller and must be freed with delete[].
  delete[] copy;
  toc.CDTextSet(nullptr, 0);
  EXPECT_FALSE(toc.CDTextIsAvailable());
  // The pointer still holds the freed address at this point, so the null check proves that the
  // call resets it when there is no data.
  toc.CDTextGet(copy, length);
  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ(0u, length);
}

TEST(Toc, DescriptionTexts) {
  CCdxTOC toc = Layout({10000});
  toc.SessionGet(0).m_type = CDX_SESSION_CDDA;
  toc.SessionGet(0).TrackGet(0).m_mode = CDX_MODE_AUDIO;
  CString name, kind, address, length;
  // 0xFFFFFFFF as the index asks for the track row, as the track for the session row, and as the
  // session for the disc row.
  toc.Description(name, kind, address, length, 0, 0, 0xFFFFFFFF, FALSE);
  EXPECT_STREQ("01", name);
  // 10,000 blocks: 02:13:25, 22,969 KB of audio.
  EXPECT_NE(-1, length.Find("02:13:25")) << length;
  EXPECT_NE(-1, length.Find("10000")) << length;
  EXPECT_NE(-1, length.Find("22969")) << length;
  toc.Description(name, kind, address, length, 0, 0, 1, FALSE);
  EXPECT_STREQ("01", name);
  // Index 1 starts 150 blocks in, which at 75 blocks a second is two seconds.
  EXPECT_NE(-1, address.Find("00:02:00")) << address;
  toc.Description(name, kind, address, length, 0, 0xFFFFFFFF, 0, FALSE);
  EXPECT_STREQ("01", name);
  toc.m_firstSession = 3;
  toc.Description(name, kind, address, length, 0, 0xFFFFFFFF, 0, FALSE);
  // The row shows the position in the list first and adds the session's own number in brackets
  // when the two differ.
  EXPECT_STREQ("01 (03)", name);
  // A layout without sessions is an empty disc whose free space is shown.
  CCdxTOC empty;
  empty.m_capacity = 4500;
  empty.Description(name, kind, address, length, 0xFFFFFFFF, 0, 0, FALSE);
  // 4500 free blocks at 75 a second make exactly 60 seconds.
  EXPECT_NE(-1, length.Find("01:00:00")) << length;
  EXPECT_TRUE(name.IsEmpty());
  // A DVD shows blocks: the disc row without the 150 blocks before the data.
  CCdxTOC dvd = Layout({10000}, CDX_MEDIUM_DVDPRW);
  dvd.Description(name, kind, address, length, 0xFFFFFFFF, 0, 0, FALSE);
  EXPECT_NE(-1, length.Find("9850")) << length;
  EXPECT_NE(-1, kind.Find("DVD")) << kind;
  dvd.m_title = "MYDISC";
  dvd.Description(name, kind, address, length, 0xFFFFFFFF, 0, 0, FALSE);
  EXPECT_NE(-1, kind.Find("MYDISC")) << kind;
  // With the last argument TRUE, a track row leaves out the 150 blocks as well: 10000 - 150 =
  // 9850.
  dvd.Description(name, kind, address, length, 0, 0, 0xFFFFFFFF, TRUE);
  EXPECT_STREQ("01", name);
  EXPECT_NE(-1, length.Find("9850")) << length;
}

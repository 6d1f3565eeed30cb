/*
 * Drives a TargetArrangement through drops, moves, copies and deletions, and checks the resulting
 * TOCs, tree rows and events. The helpers build tracks and discs in memory, wrap them as dropped
 * tracks, and derive from those the drag description that is passed along with them. The
 * arrangement works on the test's own vector of TOCs, so the tests read results straight from that
 * vector and compare it with the rows the arrangement reports. Events pile up across calls, so a
 * test that wants those of one step clears the list first.
 */
#include "compilation/target_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qeltest/temp_folder.h"

using namespace compilation;

namespace {

// The two indexes add up to the size: Track(0, 500) gets 150 and 350. Sizes are unsigned, so a
// size below 150 would wrap around in the second index; callers must stay at or above it.
CCdxTrack Track(DWORD mode, DWORD size, DWORD position = 0) {
  CCdxTrack t;
  t.m_mode = mode;
  t.m_size = size;
  t.m_length = size;
  t.m_sourcePosition = position;
  t.m_indexes.Add(150);
  t.m_indexes.Add(size - 150);
  t.m_preGap = 150;
  return t;
}

// Puts all tracks into a single session. The disc is returned by value, and callers keep it in a
// named variable because Drop stores its address.
CCdxTOC SourceDisc(std::vector<CCdxTrack> tracks, DWORD type = 0) {
  CCdxTOC toc;
  CCdxSession s;
  s.m_type = type;
  for (CCdxTrack& t : tracks) s.m_tracks.Add(t);
  toc.m_sessions.Add(s);
  return toc;
}

// Each dropped track carries a pointer to the disc it came from, so the disc must outlive the
// returned vector. Passing a temporary would leave those pointers dangling.
std::vector<DroppedTrack> Drop(const CCdxTOC& disc, DWORD session = 0) {
  std::vector<DroppedTrack> out;
  const CCdxSession& s = disc.SessionGet(session);
  for (DWORD t = 0; t < s.TrackTot(); ++t) out.push_back({s.TrackGet(t), 0, &disc});
  return out;
}

// The same without a source disc: the pointer is null, so names cannot come from a disc's text and
// only the tracks themselves count.
std::vector<DroppedTrack> Drop(std::vector<CCdxTrack> tracks) {
  std::vector<DroppedTrack> out;
  for (CCdxTrack& t : tracks) out.push_back({t, 0, nullptr});
  return out;
}

// Gets the kind, size and MPEG mark of a drag from AnalyseSourceSelection instead of setting them
// by hand, so the drag always agrees with the tracks dropped with it. Each track is wrapped in a
// one-session TOC of its own, since the analysis takes rows that point into TOCs. The last field
// is true for exactly one track, which decides some drops onto track rows.
SourceDrag DragOf(const std::vector<DroppedTrack>& tracks) {
  std::vector<SourceSelectionRow> rows;
  std::vector<CCdxTOC> holders;
  holders.reserve(tracks.size());
  for (const DroppedTrack& d : tracks) {
    CCdxTOC h;
    CCdxSession s;
    s.m_tracks.Add(d.track);
    h.m_sessions.Add(s);
    holders.push_back(h);
  }
  // The addresses are taken only after the last push_back. Taking them while the vector still
  // grows would rely on the reserve above to keep them valid.
  for (CCdxTOC& h : holders) rows.push_back({5, &h, 0, 0});
  DragAnalysis a = AnalyseSourceSelection(rows);
  return {a.kind, a.size, a.mpeg, tracks.size() == 1};
}

// Keeps the order in which the events were raised, so comparisons check the sequence as well as
// the set. The list covers everything since the last ClearEvents.
std::vector<UINT> EventIds(const TargetArrangement& a) {
  std::vector<UINT> ids;
  for (const ArrangeEvent& e : a.Events()) ids.push_back(e.id);
  return ids;
}

// Positions count from 0 and default to 0; for places such as the new-disc row or the files group
// the tests leave them out.
DropPlace At(PlaceKind kind, DWORD target = 0, DWORD session = 0, DWORD track = 0) {
  return {kind, target, session, track};
}

// Mode 0 is audio, 1 and 2 are data, so {1, 0, 0} reads as a data track followed by two audio
// tracks.
std::vector<DWORD> Modes(const CCdxSession& s) {
  std::vector<DWORD> m;
  for (DWORD t = 0; t < s.TrackTot(); ++t) m.push_back(s.TrackGet(t).m_mode);
  return m;
}

// Every target row n names TOC n, and its counts are those of the TOC.
void ExpectRowsFollowTocs(const TargetArrangement& a, const std::vector<CCdxTOC>& tocs) {
  std::vector<TargetRow> rows = a.Rows();
  // An assertion that fails here ends only this helper, not the calling test. It guards the
  // indexing below, which walks the rows and the TOCs side by side.
  ASSERT_EQ(rows.size(), a.TargetCount());
  // The vector holds at least one TOC even when there are no targets, so its size alone does not
  // tell the number of targets; TargetCount does.
  ASSERT_GE(tocs.size(), 1u);
  for (DWORD n = 0; n < rows.size(); ++n) {
    EXPECT_EQ(rows[n].ref.Target(), n);
    EXPECT_EQ(rows[n].text, static_cast<LPCTSTR>(tocs[n].m_text2));
    // Rows of other kinds, such as file targets, are checked for position and name only.
    if (rows[n].ref.kind != kRowTarget) continue;
    // On a target row the session field holds a count, not a position, and on a session row the
    // track field does the same. The placeholder session is part of the count.
    EXPECT_EQ(rows[n].ref.Session(), tocs[n].SessionTot());
    for (DWORD s = 0; s < rows[n].children.size(); ++s) {
      EXPECT_EQ(rows[n].children[s].ref.Track(), tocs[n].SessionGet(s).TrackTot());
      EXPECT_EQ(rows[n].children[s].children.size(), tocs[n].SessionGet(s).TrackTot());
    }
  }
}

// Starts from one empty TOC, the state of a list without targets. Members are initialised in the
// order they are declared, so tocs must stay above the arrangement that is built on it.
class Arrange : public ::testing::Test {
 protected:
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  TargetArrangement a{tocs};
};

}  // namespace

TEST_F(Arrange, NewDiscFromThreeAudioTracks) {
  CCdxTOC disc = SourceDisc({Track(0, 10000, 0), Track(0, 12000, 1), Track(0, 9000, 2)});
  disc.SessionGet(0).TrackGet(0).IndexGet(0) = 0;  // the first track read without a pause
  disc.SessionGet(0).TrackGet(0).m_preGap = 0;
  disc.SessionGet(0).TrackGet(0).IndexGet(1) = 10000;
  auto tracks = Drop(disc);
  // The result is the number of tracks inserted, which can be smaller than the number dropped.
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(tracks), tracks), 3);
  ASSERT_EQ(tocs.size(), 1u);
  CCdxTOC& t = tocs[0];
  EXPECT_EQ(TargetFlags(t) & kFlagMarked, kFlagMarked);
  // The second session is the empty placeholder kept behind the audio session, ready to take a
  // further session.
  ASSERT_EQ(t.SessionTot(), 2u);
  EXPECT_TRUE(TargetArrangement::IsPlaceholder(t.SessionGet(1)));
  EXPECT_EQ(Modes(t.SessionGet(0)), (std::vector<DWORD>{0, 0, 0}));
  // The missing pause is supplied: index 0 rises from 0 to 150 and the size grows with it, 10000 +
  // 150 = 10150.
  EXPECT_EQ(t.SessionGet(0).TrackGet(0).IndexGet(0), 150u);
  EXPECT_EQ(t.SessionGet(0).TrackGet(0).m_size, 10150u);
  EXPECT_EQ(static_cast<LPCTSTR>(t.m_text2), std::string("Disc 01.cdi"));
  // One 6079 for each inserted track.
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{6079, 6079, 6079}));
  EXPECT_EQ(a.Rows()[0].ref.subKind, kSubAudioDisc);
  EXPECT_EQ(a.Rows()[0].children[1].ref.subKind, kSubPlaceholder);
  ExpectRowsFollowTocs(a, tocs);
}

// Drops on an existing target: what the target becomes and where the
// tracks go, over the insertion rules.
TEST(ArrangeInsert, KindsAfterADrop) {
  struct Case {
    const char* what;
    std::vector<CCdxTrack> existing;  // the target, made by a drop on the new-disc row
    PlaceKind place;
    DWORD session, track;
    std::vector<CCdxTrack> dropped;
    // In these cases 4 is audio only, 5 is mode 1 data ahead of audio in one session, 6 is the
    // same with mode 2 data, and 7 is an audio session followed by a data session.
    DWORD kind;                                // the target's sub-kind afterwards
    std::vector<std::vector<DWORD>> sessions;  // track modes per session (placeholder omitted)
    // Only the events of the second drop. 6078 comes ahead of 6079 where the drop brings a second
    // session, and 6081 where a data track turns an audio session into a mixed one.
    std::vector<UINT> events;
  } cases[] = {
      {"audio onto audio target row", {Track(0, 500)}, PlaceKind::Target, 0, 0, {Track(0, 600)}, 4, {{0, 0}}, {6079}},
      {"data onto audio target row: a data session follows",
       {Track(0, 500)},
       PlaceKind::Target,
       0,
       0,
       {Track(1, 600)},
       7,
       {{0}, {1}},
       {6078, 6079}},
      {"data onto the placeholder",
       {Track(0, 500)},
       PlaceKind::Session,
       1,
       0,
       {Track(2, 600)},
       7,
       {{0}, {2}},
       {6078, 6079}},
      {"audio onto data target row: an audio session goes first",
       {Track(1, 500)},
       PlaceKind::Target,
       0,
       0,
       {Track(0, 600)},
       7,
       {{0}, {1}},
       {6078, 6079}},
      {"one data track onto an audio track row: mixed, data first",
       {Track(0, 500), Track(0, 700)},
       PlaceKind::Track,
       0,
       1,
       {Track(1, 600)},
       5,
       {{1, 0, 0}},
       {6081, 6079}},
      {"audio onto a single data track: after it",
       {Track(2, 500)},
       PlaceKind::Track,
       0,
       0,
       {Track(0, 600)},
       6,
       {{2, 0}},
       {6079}},
      {"audio onto a mixed session row: never before the data",
       {Track(1, 500), Track(0, 600)},
       PlaceKind::Session,
       0,
       0,
       {Track(0, 700)},
       5,
       {{1, 0, 0}},
       {6079}},
  };
  for (const Case& c : cases) {
    std::vector<CCdxTOC> tocs{CCdxTOC()};
    TargetArrangement a(tocs);
    auto first = Drop(c.existing);
    // The existing target is built by a real drop, so it has its placeholder and flags just as in
    // use. Its events are cleared afterwards to leave those of the tested drop.
    ASSERT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(first), first), static_cast<int>(c.existing.size()))
        << c.what;
    a.ClearEvents();
    auto dropped = Drop(c.dropped);
    SourceDrag drag = DragOf(dropped);
    // The test for permission and the drop itself get the same place and drag, so a case also
    // shows that an allowed drop is really carried out.
    ASSERT_TRUE(a.DropAllowed(At(c.place, 0, c.session, c.track), drag)) << c.what;
    EXPECT_EQ(a.DropFromSource(At(c.place, 0, c.session, c.track), drag, dropped), static_cast<int>(c.dropped.size()))
        << c.what;
    EXPECT_EQ(TargetArrangement::TargetKind(tocs[0]), c.kind) << c.what;
    std::vector<std::vector<DWORD>> sessions;
    // The placeholder has no tracks and would show up as an empty list, so it is left out of the
    // comparison.
    for (DWORD s = 0; s < tocs[0].SessionTot(); ++s)
      if (!TargetArrangement::IsPlaceholder(tocs[0].SessionGet(s))) sessions.push_back(Modes(tocs[0].SessionGet(s)));
    EXPECT_EQ(sessions, c.sessions) << c.what;
    EXPECT_EQ(EventIds(a), c.events) << c.what;
    ExpectRowsFollowTocs(a, tocs);
  }
}

TEST(ArrangeDropTest, Places) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.mp3Available = false;
  TargetArrangement a(tocs, settings);
  // Target 0 audio (two tracks), 1 mode-1 data (two tracks), 2 two
  // sessions, 3 mixed, 4 an audio file.
  auto audio = Drop({Track(0, 500), Track(0, 500)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(audio), audio);
  auto data2 = Drop({Track(1, 500), Track(1, 500)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(data2), data2);
  auto data = Drop({Track(1, 500)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(audio), audio);
  // Data dropped on the row of an audio disc opens a second session, which makes target 2 the one
  // with two sessions.
  a.DropFromSource(At(PlaceKind::Target, 2), DragOf(data), data);
  auto mixed = Drop({Track(1, 500), Track(0, 500)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(mixed), mixed);
  auto one = Drop({Track(0, 500)});
  a.DropFromSource(At(PlaceKind::WavFiles), DragOf(one), one);
  // The results of the drops above are not looked at one by one. These assertions stop the test if
  // the targets the cases address by number are not the expected ones.
  ASSERT_EQ(a.TargetCount(), 5u);
  ASSERT_EQ(TargetArrangement::TargetKind(tocs[2]), kSubTwoSessions);
  ASSERT_EQ(TargetArrangement::TargetKind(tocs[3]), kSubMixedMode1);

  // The fields are kind, size, MPEG mark and single track, as in DragOf. The drags come in pairs
  // that differ in one field, such as audioOne and audioMany or mpeg and xa, so a differing answer
  // can be put down to that field.
  SourceDrag audioOne{4, 10, false, true}, audioMany{4, 10, false, false}, mode1One{8, 10, false, true},
      mode1Many{8, 10, false, false}, mixedDrag{5, 10, false, false}, mpeg{9, 10, true, true}, xa{9, 10, false, true};
  struct Case {
    const char* what;
    DropPlace place;
    SourceDrag drag;
    bool allowed;
  } cases[] = {
      {"new disc takes anything", At(PlaceKind::NewDisc), mixedDrag, true},
      {"files group", At(PlaceKind::FilesGroup), mode1Many, true},
      {"WAV row: audio", At(PlaceKind::WavFiles), audioMany, true},
      {"WAV row: data", At(PlaceKind::WavFiles), mode1One, false},
      {"MP3 row without the codec", At(PlaceKind::Mp3Files), audioOne, false},
      {"WMA row with the codec", At(PlaceKind::WmaFiles), audioOne, true},
      {"data files row: audio", At(PlaceKind::DataFiles), audioOne, false},
      {"data files row: data", At(PlaceKind::DataFiles), xa, true},
      {"MPEG row: MPEG track", At(PlaceKind::MpegFiles), mpeg, true},
      {"MPEG row: other mode 2", At(PlaceKind::MpegFiles), xa, false},
      {"nothing under the cursor", At(PlaceKind::None), audioOne, false},
      {"audio target row: data", At(PlaceKind::Target, 0), mode1Many, true},
      {"audio track row: one data track", At(PlaceKind::Track, 0, 0, 1), mode1One, true},
      {"audio track row: several data tracks", At(PlaceKind::Track, 0, 0, 1), mode1Many, false},
      {"audio target: mixed drag", At(PlaceKind::Target, 0), mixedDrag, true},
      {"data target: mixed drag", At(PlaceKind::Target, 1), mixedDrag, false},
      {"data target row: audio", At(PlaceKind::Target, 1), audioMany, true},
      {"data track row beside another: audio", At(PlaceKind::Track, 1, 0, 0), audioMany, false},
      {"data session row of two tracks: audio", At(PlaceKind::Session, 1, 0), audioOne, false},
      {"two sessions, audio session: audio", At(PlaceKind::Session, 2, 0), audioMany, true},
      {"two sessions, audio session: data", At(PlaceKind::Session, 2, 0), mode1One, false},
      {"two sessions, data track: data", At(PlaceKind::Track, 2, 1, 0), mode1One, true},
      {"mixed target: audio", At(PlaceKind::Target, 3), audioOne, true},
      {"mixed target: data", At(PlaceKind::Track, 3, 0, 0), mode1One, false},
      {"file target row", At(PlaceKind::Target, 4), audioOne, false},
      {"target beyond the list", At(PlaceKind::Target, 9), audioOne, false},
  };
  // DropAllowed only answers, so one arrangement serves all cases. The place matters as much as
  // the drag: several data tracks may go onto the row of an audio disc, where they form a session
  // of their own, but not onto one of its track rows, where a single data track would make the
  // session mixed.
  for (const Case& c : cases) EXPECT_EQ(a.DropAllowed(c.place, c.drag), c.allowed) << c.what;
}

TEST_F(Arrange, TrackFilesComeAfterDiscs) {
  CCdxTOC disc = SourceDisc({Track(0, 1000, 0), Track(0, 2000, 1)});
  auto tracks = Drop(disc);
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::WavFiles), DragOf(tracks), tracks), 2);
  // Settings are read at the time of the drop, so this affects what follows but not the two WAV
  // targets already made. With the value 1, audio dropped on the files group becomes an MP3
  // target.
  a.Settings().defaultAudioKind = 1;
  auto one = Drop({Track(0, 700)});
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::FilesGroup), DragOf(one), one), 1);
  auto xa = Drop({Track(2, 900)});
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::FilesGroup), DragOf(xa), xa), 1);
  // A new disc goes in front of the file targets, in the tree and the list;
  // names once given stay.
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(tracks), tracks), 2);
  ASSERT_EQ(tocs.size(), 5u);
  struct Expect {
    DWORD kind, format;
    const char* name;
  } expect[] = {{4, 0, "Disc 01.cdi"},
                {10, kFlagWav, "Audio 01.wav"},
                {10, kFlagWav, "Audio 02.wav"},
                {10, kFlagMp3, "MP3 03.mp3"},
                {12, kFlagWav, "XA 04.bin"}};
  // A name carries the position its target had when it was made. The MP3 target was third and
  // stays "MP3 03" although the new disc pushes it to fourth place. The XA target has the same
  // format bits as the WAV ones, so its sub-kind, 12 against 10, tells them apart.
  for (DWORD n = 0; n < 5; ++n) {
    EXPECT_EQ(TargetArrangement::TargetKind(tocs[n]), expect[n].kind) << n;
    EXPECT_EQ(TargetFlags(tocs[n]) & kFormatBits, expect[n].format) << n;
    EXPECT_EQ(static_cast<LPCTSTR>(tocs[n].m_text2), std::string(expect[n].name)) << n;
  }
  ExpectRowsFollowTocs(a, tocs);
}

TEST_F(Arrange, NinetyNineTracks) {
  std::vector<CCdxTrack> many;
  for (DWORD i = 0; i < 95; ++i) many.push_back(Track(0, 300, i));
  auto first = Drop(many);
  ASSERT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(first), first), 95);
  a.ClearEvents();
  std::vector<CCdxTrack> ten;
  for (DWORD i = 0; i < 10; ++i) ten.push_back(Track(0, 300, i));
  auto more = Drop(ten);
  // With 95 tracks present there is room for 99 - 95 = 4 of the ten. The tracks that fit stay in,
  // and the limit is reported once with 4404, not once for each track left over.
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::Target, 0), DragOf(more), more), 4);
  EXPECT_EQ(a.TrackCount(0), 99u);
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{6079, 6079, 6079, 6079, 4404}));
  a.ClearEvents();
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::Track, 0, 0, 3), DragOf(more), more), 0);
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{4404}));
  EXPECT_EQ(a.TrackCount(0), 99u);
}

TEST(ArrangeCapacity, Limits) {
  struct Case {
    const char* what;
    DWORD defaults;  // the setting "Defaults"
    DWORD capacity;
    DWORD size;
    int inserted;
    std::vector<UINT> events;
  } cases[] = {
      {"CD maximum, exactly full", 0x8000, 333000, 449700, 1, {6079}},
      {"CD maximum, one block over", 0x8000, 333000, 449701, 0, {6077}},
      {"within the capacity", 0, 333000, 333000, 1, {6079}},
      {"over the capacity", 0, 333000, 333001, 0, {6077}},
  };
  for (const Case& c : cases) {
    std::vector<CCdxTOC> tocs{CCdxTOC()};
    ArrangeSettings settings;
    settings.capacity = c.capacity;
    settings.newTarget.defaults = c.defaults;
    TargetArrangement a(tocs, settings);
    auto tracks = Drop({Track(0, c.size)});
    // The limits are inclusive: a track of exactly the limit fits and one block more is refused.
    // With 0x8000 set the limit is 449700, whatever the smaller capacity setting says.
    EXPECT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(tracks), tracks), c.inserted) << c.what;
    EXPECT_EQ(EventIds(a), c.events) << c.what;
    // A refused drop on the new-disc row must not leave an empty target behind, so the count of
    // targets equals the count of inserted tracks.
    EXPECT_EQ(a.TargetCount(), static_cast<DWORD>(c.inserted)) << c.what;
  }
}

TEST(ArrangeCapacity, CutToCapacityEndsTheWalk) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  ArrangeSettings settings;
  settings.capacity = 100000;
  settings.newTarget.defaults = 0x4000 | 0x10000;  // cut; and no further session
  settings.newTarget.closeDisc = true;
  TargetArrangement a(tocs, settings);
  auto tracks = Drop({Track(0, 60000, 0), Track(0, 60000, 1), Track(0, 60000, 2)});
  // The first track takes 60000 of 100000 blocks, the second is cut to the remaining 40000, and
  // the third is not tried. The cut track reports 6080 in place of 6079 and still counts as
  // inserted, hence 2.
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(tracks), tracks), 2);
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{6079, 6080}));
  // One session instead of the usual two: the settings above keep the placeholder from being
  // added.
  ASSERT_EQ(tocs[0].SessionTot(), 1u);
  EXPECT_EQ(tocs[0].TOCSize(nullptr), 100000u);
  EXPECT_EQ(tocs[0].SessionGet(0).TrackGet(1).m_size, 40000u);
  a.ClearEvents();
  // A full target refuses any further drop.
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::Target, 0), DragOf(tracks), tracks), 0);
  // Cutting needs at least some free space. With none left, the drop ends with the same event as a
  // track that is too large.
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{6077}));
  EXPECT_EQ(FreeBlocks(tocs[0], settings.capacity), 0u);
}

TEST_F(Arrange, DeletingRows) {
  auto audio = Drop({Track(0, 500), Track(0, 600)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(audio), audio);
  auto data = Drop({Track(1, 700)});
  // Dropping one data track on an audio track row puts it first in the session, so the modes are
  // now {1, 0, 0} and the data track is track 0.
  a.DropFromSource(At(PlaceKind::Track, 0, 0, 0), DragOf(data), data);
  ASSERT_EQ(TargetArrangement::TargetKind(tocs[0]), kSubMixedMode1);
  // The data track of a mixed session goes: an audio session again.
  a.DeleteTrack(0, 0, 0);
  EXPECT_EQ(TargetArrangement::TargetKind(tocs[0]), kSubAudioDisc);
  // The session type has to go back along with the sub-kind, or the session would still be
  // described as one holding data.
  EXPECT_EQ(tocs[0].SessionGet(0).m_type, 0u);
  // The placeholder goes: no further session from now on.
  ASSERT_EQ(tocs[0].SessionTot(), 2u);
  a.DeleteSession(0, 1);
  EXPECT_EQ(tocs[0].SessionTot(), 1u);
  // The flag records the removal in the target itself, so that the placeholder is not put back by
  // later changes.
  EXPECT_NE(TargetFlags(tocs[0]) & kFlagNoPlaceholder, 0u);
  // The last tracks go: the target goes, one empty TOC stays.
  a.DeleteTrack(0, 0, 1);
  // The tracks are deleted from the back, so the position of the remaining one does not shift
  // between the two calls.
  a.DeleteTrack(0, 0, 0);
  EXPECT_EQ(a.TargetCount(), 0u);
  ASSERT_EQ(tocs.size(), 1u);
  EXPECT_EQ(tocs[0].SessionTot(), 0u);
  EXPECT_TRUE(a.Rows().empty());
  // Deleting from a list without targets does nothing; the single empty TOC has to remain.
  a.DeleteTarget(0);
  EXPECT_EQ(tocs.size(), 1u);
}

TEST_F(Arrange, DeletingATargetRenumbers) {
  auto one = Drop({Track(0, 500)});
  for (int i = 0; i < 3; ++i) a.DropFromSource(At(PlaceKind::NewDisc), DragOf(one), one);
  tocs[2].m_text2 = "Keep.cdi";
  a.DeleteTarget(0);
  ASSERT_EQ(a.TargetCount(), 2u);
  // Positions move up but names do not change: the disc made second is now target 0 and is still
  // called "Disc 02.cdi".
  EXPECT_EQ(static_cast<LPCTSTR>(tocs[0].m_text2), std::string("Disc 02.cdi"));
  EXPECT_EQ(static_cast<LPCTSTR>(tocs[1].m_text2), std::string("Keep.cdi"));
  ExpectRowsFollowTocs(a, tocs);
}

TEST(ArrangeNames, DiscTextNamesStayInsideTheWorkingFolder) {
  struct Case {
    // The album title supplies the name of the disc. Separators and the colon become underscores,
    // and a title that is a relative path such as "." or "../../x" is given up for the plain name
    // "Disc".
    const char* album;
    const char* name;
  } cases[] = {
      {"../../x", "Disc.cdi"}, {"/x", "_x.cdi"},   {"a\\b", "a_b.cdi"},
      {".", "Disc.cdi"},       {"c:d", "c_d.cdi"}, {"Live", "Live.cdi"},
  };
  qeltest::TempFolder dir("compilation");
  // The temporary folder may itself be reached through a link, so it is resolved first. Otherwise
  // the comparison below could fail for equal folders.
  std::filesystem::path work = std::filesystem::canonical(dir.Path());
  for (const Case& c : cases) {
    std::vector<CCdxTOC> tocs{CCdxTOC()};
    TargetArrangement a(tocs);
    CCdxTOC disc = SourceDisc({Track(0, 500)});
    CCdxTextAlbum album;
    album.m_texts[CCdxTextAlbum::kTitle] = c.album;
    disc.m_albums.Add(album);
    auto tracks = Drop(disc);
    ASSERT_EQ(a.DropFromSource(At(PlaceKind::NewDisc), DragOf(tracks), tracks), 1) << c.album;
    std::string name = static_cast<LPCTSTR>(tocs[0].m_text2);
    EXPECT_EQ(name, c.name) << c.album;
    std::string file = CompleteTargetName(name, TargetArrangement::TargetKind(tocs[0]), TargetFlags(tocs[0]), false,
                                          false, a.Settings().texts);
    // The file does not exist, which weakly_canonical accepts. The parent must be the working
    // folder itself, so a name leading to a folder above or below it would fail.
    EXPECT_EQ(std::filesystem::weakly_canonical(work / file).parent_path(), work) << c.album;
    EXPECT_EQ(tocs[0].m_albums[0].m_languageCode, 9u) << c.album;
  }
}

TEST(ArrangeNames, TrackTextNamesOfFileTargets) {
  std::vector<CCdxTOC> tocs{CCdxTOC()};
  TargetArrangement a(tocs);
  CCdxTrack t = Track(0, 500);
  CCdxTextTrack text;
  text.m_texts[CCdxTextTrack::kPerformer] = "AC/DC";
  text.m_texts[CCdxTextTrack::kTitle] = "Song";
  t.m_cdText.Add(text);
  // Both tracks carry the same text, so both ask for the same name, with the slash in the
  // performer replaced by an underscore.
  auto tracks = Drop({t, t});
  EXPECT_EQ(a.DropFromSource(At(PlaceKind::WavFiles), DragOf(tracks), tracks), 2);
  // Two files of the same name: the first takes its extension, the second
  // a number.
  EXPECT_EQ(static_cast<LPCTSTR>(tocs[0].m_text2), std::string("AC_DC - Song.wav"));
  EXPECT_EQ(static_cast<LPCTSTR>(tocs[1].m_text2), std::string("AC_DC - Song 01"));
  // The name clash is reported once, by 6605, ahead of the second track's 6079.
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{6079, 6605, 6079}));
}

TEST_F(Arrange, MarksForTheWriter) {
  auto one = Drop({Track(0, 500)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(one), one);
  DWORD flags = 0;
  EXPECT_TRUE(a.IsTargetMarked(0, flags));
  EXPECT_NE(flags & kFlagMarked, 0u);
  // Marks are values and not a simple switch: 1 marks the target for the writer, while 2 takes it
  // out and is shown as such on its row.
  a.MarkTarget(0, 2);
  EXPECT_FALSE(a.IsTargetMarked(0, flags));
  EXPECT_EQ(a.Rows()[0].ref.mark, 2u);
  a.MarkTarget(0, 1);
  EXPECT_TRUE(a.IsTargetMarked(0, flags));
  // There is no target 1; a position beyond the list counts as not marked.
  EXPECT_FALSE(a.IsTargetMarked(1, flags));
}

namespace {

// Targets of audio tracks whose sizes name them: target t, track i has
// size 1000 x (t + 1) + i + 1 blocks.
void AudioTargets(TargetArrangement& a, std::vector<DWORD> counts) {
  // Each count makes one disc by a drop of its own, and a new disc goes behind those already
  // there, so counts {3, 2} give sizes 1001 to 1003 in target 0 and 2001 to 2002 in target 1.
  for (DWORD t = 0; t < counts.size(); ++t) {
    std::vector<CCdxTrack> tracks;
    for (DWORD i = 0; i < counts[t]; ++i) {
      CCdxTrack track = Track(0, 1000 * (t + 1) + i + 1);
      track.m_indexes[0] = 150;
      tracks.push_back(track);
    }
    auto d = Drop(tracks);
    a.DropFromSource(At(PlaceKind::NewDisc), DragOf(d), d);
  }
  // The tests that follow compare only the events of their own moves.
  a.ClearEvents();
}

// Runs through the sessions in order and joins their tracks into one list, so session borders do
// not show in it.
std::vector<DWORD> Sizes(const CCdxTOC& toc) {
  std::vector<DWORD> sizes;
  for (DWORD s = 0; s < toc.SessionTot(); ++s)
    for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) sizes.push_back(toc.SessionGet(s).TrackGet(t).m_size);
  return sizes;
}

}  // namespace

TEST_F(Arrange, MovingAndCopyingTracks) {
  // A moved row names target, session and track, with -1 for the whole session. Moved tracks go
  // behind the track row they are dropped on, and each step below starts from the result of the
  // one before.
  AudioTargets(a, {3, 2});
  using M = TargetArrangement::MovedRow;
  // Within one target: the third track goes behind the first.
  EXPECT_EQ(a.MoveRows(At(PlaceKind::Track, 0, 0, 0), {M{0, 0, 2}}, false), 1);
  EXPECT_EQ(Sizes(tocs[0]), (std::vector<DWORD>{1001, 1003, 1002}));
  // To another target, and a copy.
  EXPECT_EQ(a.MoveRows(At(PlaceKind::Track, 1, 0, 1), {M{0, 0, 0}}, false), 1);
  EXPECT_EQ(Sizes(tocs[0]), (std::vector<DWORD>{1003, 1002}));
  EXPECT_EQ(Sizes(tocs[1]), (std::vector<DWORD>{2001, 2002, 1001}));
  EXPECT_EQ(a.MoveRows(At(PlaceKind::Track, 1, 0, 0), {M{0, 0, 1}}, true), 1);
  EXPECT_EQ(Sizes(tocs[0]), (std::vector<DWORD>{1003, 1002}));
  EXPECT_EQ(Sizes(tocs[1]), (std::vector<DWORD>{2001, 1002, 2002, 1001}));
  // One event for each call: 6082 for a move and 6083 for a copy.
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{6082, 6082, 6083}));
  // A whole session to a new disc: the emptied target goes, the rest move up.
  EXPECT_EQ(a.MoveRows(At(PlaceKind::NewDisc), {M{0, 0, -1}}, false), 2);
  // The new disc is added behind target 1 first, and then the emptied target 0 is removed. The
  // former target 1 therefore becomes 0 and the new disc becomes 1.
  ASSERT_EQ(a.TargetCount(), 2u);
  EXPECT_EQ(Sizes(tocs[0]), (std::vector<DWORD>{2001, 1002, 2002, 1001}));
  EXPECT_EQ(Sizes(tocs[1]), (std::vector<DWORD>{1003, 1002}));
  ExpectRowsFollowTocs(a, tocs);
}

TEST_F(Arrange, MovesNeverPassNinetyNineTracks) {
  AudioTargets(a, {99, 2});
  using M = TargetArrangement::MovedRow;
  // Both a move from another target and a copy within the full one would make 100 tracks. They are
  // refused whole, and the source keeps its track.
  EXPECT_EQ(a.MoveRows(At(PlaceKind::Track, 0, 0, 5), {M{1, 0, 0}}, false), 0);
  EXPECT_EQ(a.MoveRows(At(PlaceKind::Track, 0, 0, 5), {M{0, 0, 1}}, true), 0);
  EXPECT_EQ(EventIds(a), (std::vector<UINT>{4404, 4404}));
  EXPECT_EQ(a.TrackCount(0), 99u);
  EXPECT_EQ(a.TrackCount(1), 2u);
  // Within the full target a move stays possible.
  EXPECT_EQ(a.MoveRows(At(PlaceKind::Track, 0, 0, 5), {M{0, 0, 98}}, false), 1);
  EXPECT_EQ(a.TrackCount(0), 99u);
  // The last track, position 98, has size 1000 + 98 + 1 = 1099. Dropped behind position 5, it ends
  // up at position 6.
  EXPECT_EQ(tocs[0].SessionGet(0).TrackGet(6).m_size, 1099u);
}

TEST_F(Arrange, MoveDropTest) {
  AudioTargets(a, {3, 1});
  auto one = Drop({Track(0, 500)});
  // The WAV target comes behind the two discs and is target 2 in the cases below.
  a.DropFromSource(At(PlaceKind::WavFiles), DragOf(one), one);
  using M = TargetArrangement::MovedRow;
  struct Case {
    const char* what;
    DropPlace place;
    std::vector<M> rows;
    bool allowed;
  } cases[] = {
      {"onto itself", At(PlaceKind::Track, 0, 0, 1), {M{0, 0, 1}}, false},
      {"onto its own target row", At(PlaceKind::Target, 0), {M{0, 0, 1}}, false},
      {"onto a sibling", At(PlaceKind::Track, 0, 0, 2), {M{0, 0, 1}}, true},
      {"onto another target", At(PlaceKind::Target, 1), {M{0, 0, 1}}, true},
      {"session of one track, same target", At(PlaceKind::Session, 1, 0), {M{1, 0, 0}, M{0, 0, 0}}, false},
      {"a file target onto the files group", At(PlaceKind::FilesGroup), {M{2, 0, 0}}, false},
      {"a file target onto a disc", At(PlaceKind::Track, 0, 0, 0), {M{2, 0, 0}}, true},
      {"onto a file target", At(PlaceKind::Target, 2), {M{0, 0, 0}}, false},
      {"nothing selected", At(PlaceKind::NewDisc), {}, false},
  };
  // The whole selection is judged together. In the case of the one-track session, the row from
  // target 0 could move there, but the session's own only track is selected too, and that refuses
  // the move.
  for (const Case& c : cases) EXPECT_EQ(a.MoveAllowed(c.place, c.rows), c.allowed) << c.what;
}

TEST_F(Arrange, MovingTheDataTrackOutOfAMixedSession) {
  auto audio = Drop({Track(0, 500), Track(0, 600)});
  a.DropFromSource(At(PlaceKind::NewDisc), DragOf(audio), audio);
  auto data = Drop({Track(1, 700)});
  a.DropFromSource(At(PlaceKind::Track, 0, 0, 0), DragOf(data), data);
  ASSERT_EQ(TargetArrangement::TargetKind(tocs[0]), kSubMixedMode1);
  using M = TargetArrangement::MovedRow;
  // The data track leaves the mixed session as it would by deletion, so target 0 must become an
  // audio disc again, while the track itself forms a new file target behind it.
  EXPECT_EQ(a.MoveRows(At(PlaceKind::DataFiles), {M{0, 0, 0}}, false), 1);
  EXPECT_EQ(TargetArrangement::TargetKind(tocs[0]), kSubAudioDisc);
  EXPECT_EQ(tocs[0].SessionGet(0).m_type, 0u);
  EXPECT_EQ(TargetArrangement::TargetKind(tocs[1]), kSubTrackFileMode1);
  ExpectRowsFollowTocs(a, tocs);
}

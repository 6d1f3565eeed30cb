/*
 * Checks how a drive's table of contents becomes a numbered list of source discs, how selected
 * rows expand into tracks, and how CDDB settings are copied for the device manager. The selection
 * tests build small discs in memory, giving each track a distinct size that then serves as its
 * label in the expected results.
 */
#include "compilation/source_discs.h"

#include <gtest/gtest.h>

using namespace compilation;

namespace {

CCdxTOC Disc(LONG identity, const char* album, std::vector<std::vector<DWORD>> sessions) {
  CCdxTOC toc;
  toc.m_medium.SetState(identity);
  if (album) {
    CCdxTextAlbum a;
    a.m_texts[CCdxTextAlbum::kTitle] = album;
    toc.m_albums.Add(a);
  }
  // Sizes run on across sessions, so {{0, 0, 0}, {2}} yields 100-102, then 103. They restart for
  // each disc, so a size identifies a track only within its own disc.
  DWORD size = 100;
  for (const std::vector<DWORD>& modes : sessions) {
    CCdxSession s;
    s.m_type = modes.empty() ? 0 : modes[0];
    for (DWORD m : modes) {
      CCdxTrack t;
      t.m_mode = m;
      t.m_size = size++;
      s.m_tracks.Add(t);
    }
    toc.m_sessions.Add(s);
  }
  return toc;
}

std::vector<DWORD> Sizes(const std::vector<DroppedTrack>& tracks) {
  std::vector<DWORD> v;
  for (const DroppedTrack& d : tracks) v.push_back(d.track.m_size);
  return v;
}

}  // namespace

TEST(SourceDiscs, RecordsByIdentity) {
  std::vector<CCAudioDisc> discs;
  CCdxTOC a = Disc(0x1234, "Live", {{0}}), b = Disc(0x5678, nullptr, {{0}});
  EXPECT_EQ(RegisterSourceDisc(discs, a, 0x1234).number, 1u);
  EXPECT_EQ(RegisterSourceDisc(discs, b, 0x5678).number, 2u);
  // Passing b with a's identity must still find "Live": the identity argument decides the match,
  // not the table of contents.
  EXPECT_EQ(RegisterSourceDisc(discs, b, 0x1234).name, "Live");
  ASSERT_EQ(discs.size(), 2u);
  EXPECT_EQ(discs[1].name, "");
}

TEST(SourceDiscs, TracksOfASelection) {
  std::vector<CCAudioDisc> discs;
  CCdxTOC a = Disc(0x11, "A", {{0, 0, 0}, {2}});  // sizes 100-102, 103
  CCdxTOC b = Disc(0x22, "B", {{0, 0}});          // sizes 100-101
  struct Case {
    const char* what;
    std::vector<SelectedSource> rows;
    std::vector<DWORD> sizes;
  } cases[] = {
      {"drive row: every session", {{SourceRowCode::Make(2, 1), &a}}, {100, 101, 102, 103}},
      {"disc row", {{SourceRowCode::Make(3, 2, 1), &b}}, {100, 101}},
      {"session row", {{SourceRowCode::Make(4, 1, 1), &a}}, {103}},
      {"track rows in their order",
       {{SourceRowCode::Make(5, 1, 0, 2), &a}, {SourceRowCode::Make(5, 2, 0, 0), &b}},
       {102, 100}},
      {"session beyond the disc", {{SourceRowCode::Make(4, 1, 5), &a}}, {}},
      {"index rows add nothing", {{SourceRowCode::Make(6, 1, 0, 1, 1), &a}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sizes(SourceTracks(c.rows, discs)), c.sizes) << c.what;
  // The list is shared by all cases, so repeated selections of a and b must reuse their two
  // entries.
  ASSERT_EQ(discs.size(), 2u);
  auto tracks = SourceTracks({{SourceRowCode::Make(5, 2, 0, 1), &b}}, discs);
  ASSERT_EQ(tracks.size(), 1u);
  // sourceDisc is a zero-based index: b was registered second, hence 1, though its disc number
  // would be 2.
  EXPECT_EQ(tracks[0].sourceDisc, 1u);
  EXPECT_EQ(tracks[0].disc, &b);
  // Disc() sets the identity on the table of contents alone, so SourceTracks must have put it on
  // the track.
  EXPECT_EQ(tracks[0].track.m_medium.GetState(), 0x22);
}

TEST(SourceDiscs, CddbSettingsForTheDeviceManager) {
  CddbSettings s;
  s.remote = TRUE;
  s.remoteSites = "http://cddb.example/cgi-bin/cddb.cgi";
  // The one flag left off, so swapping it with either other flag fails the test.
  s.local = FALSE;
  s.localFolder = "/srv/xmcd";
  s.update = TRUE;
  s.proxyAddress = "proxy:8080";
  s.proxyUser = "u";
  s.proxyPassword = "p";
  CCdxCDDBInfo info = GetCddbInfo(s);
  EXPECT_EQ(info.m_remote, 1u);
  EXPECT_EQ(info.m_local, 0u);
  EXPECT_EQ(info.m_update, 1u);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(info.m_server)), s.remoteSites);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(info.m_localFolder)), s.localFolder);
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(info.m_proxy)), "proxy:8080");
  EXPECT_EQ(std::string(static_cast<LPCTSTR>(info.m_proxyPassword)), "p");
}

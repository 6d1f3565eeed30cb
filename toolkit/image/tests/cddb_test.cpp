// The CDDB client against a fake cddb.cgi server on the loopback interface,
// local xmcd trees and the local database file.
#include "image/cddb.h"

#include <discid/discid.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/raw_coder.h"
#include "core/value_helpers.h"
#include "qeltest/http_fake.h"
#include "qeltest/temp_folder.h"

namespace {

// Keeps the identifier and type of each event so that tests can ask what the client reported. The
// using declaration keeps the base class's other Event overloads visible, which the override would
// otherwise hide.
class RecordingLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  // The event belongs to the log once it is passed in, so it is deleted here after its two values
  // are copied.
  void Event(SCdxEvent* event) override {
    events.emplace_back(event->dwMessageId, event->dwType);
    delete event;
  }
  std::vector<std::pair<DWORD, DWORD>> events;  // message, type
  bool Has(DWORD id) const {
    for (const auto& e : events)
      if (e.first == id) return true;
    return false;
  }
};

// Track starts (index 1, blocks from 00:00:00 as in the layout) and the
// lead-out of the test disc.
const std::vector<DWORD> kStarts = {150, 18765, 40012, 61234};
// The end of the last track, counted from 00:00:00 like the starts.
constexpr DWORD kLeadOut = 83456;

// An audio disc of those tracks whose medium carries its disc identity.
CCdxTOC AudioDisc(DWORD sessionType = 0) {
  // Builds the same disc in two forms: the session's tracks, from which the query's layout is
  // taken, and a table of descriptors from which the medium's identity is computed. sessionType 0
  // stands for audio, and the data disc test passes 1.
  CCdxTOC toc;
  CCdxSession session;
  session.m_type = sessionType;
  std::vector<BYTE> descriptors;
  for (size_t i = 0; i < kStarts.size(); ++i) {
    CCdxTrack track;
    // The first track begins at 0 so that its pregap of 150 blocks belongs to it. The others begin
    // at their index 1.
    const DWORD start = i == 0 ? 0 : kStarts[i];
    const DWORD end = i + 1 < kStarts.size() ? kStarts[i + 1] : kLeadOut;
    track.m_start = start;
    track.m_length = end - start;
    // Lengths of index 0 and index 1. Track 1 gets 150 and 18615, together its 18765 blocks. Track
    // 2 gets 0 and 21247.
    track.m_indexes.Add(kStarts[i] - start);
    track.m_indexes.Add(end - kStarts[i]);
    session.m_tracks.Add(track);
    // Byte 2 holds the track number from 1 and bytes 4 to 7 the address.
    BYTE d[8] = {0, 0x10, static_cast<BYTE>(i + 1), 0};
    // Descriptor addresses count from the end of the first 150 blocks, so the starts become 0,
    // 18615, 39862 and 61084.
    CdxSet4BytesValue(d + 4, kStarts[i] - 150);
    descriptors.insert(descriptors.end(), d, d + 8);
  }
  // The lead-out closes the table under the number 0xAA, at 83456 - 150 = 83306.
  BYTE out[8] = {0, 0x10, 0xAA, 0};
  CdxSet4BytesValue(out + 4, kLeadOut - 150);
  descriptors.insert(descriptors.end(), out, out + 8);
  toc.m_sessions.Add(session);
  // Five descriptors of 8 bytes, four tracks and the lead-out. GetCDDB on the medium depends on
  // this state.
  toc.m_medium.SetState(CCdxRawCoder::DiscIdentity(descriptors.data(), static_cast<DWORD>(descriptors.size() / 8)));
  return toc;
}

// libdiscid's freedb identifier of the same offsets.
std::string FreedbId() {
  DiscId* d = discid_new();
  // libdiscid wants the lead-out first and then the track starts, with the 150 blocks included, so
  // nothing is subtracted here.
  std::vector<int> offsets = {static_cast<int>(kLeadOut)};
  for (DWORD s : kStarts) offsets.push_back(static_cast<int>(s));
  EXPECT_TRUE(discid_put(d, 1, static_cast<int>(kStarts.size()), offsets.data()));
  // The text belongs to the DiscId object and is copied before that is freed.
  std::string id = discid_get_freedb_id(d);
  discid_free(d);
  return id;
}

std::string OurId() {
  char id[16];
  // Eight digits with leading zeros, in small letters, as the identifier is written in requests
  // and records. For this disc it is 23045604: the digit sum 35 (0x23) of the start seconds, 1110
  // seconds (0x0456) and 4 tracks.
  std::snprintf(id, sizeof(id), "%08x", AudioDisc().m_medium.GetCDDB());
  return id;
}

// The value is taken from the client itself, so the tests check where it stands in a request and
// not what it contains.
std::string Hello() { return std::string((LPCSTR)CCdxCDDB::HelloValue()); }

// Two lines per site: the host, then a line whose third and fourth fields are the port and the
// path. A single dot ends the list.
const char* kSitesReply =
    "210 OK, site information follows\r\n"
    "mirror1.example\r\n"
    "x y 8880 /~cddb/cddb.cgi\r\n"
    "mirror2.example\r\n"
    "x y 80 /cgi-bin/cddb.cgi\r\n"
    ".\r\n";

// The first title is spread over two lines, and the blank at the end of the first piece is what
// separates the words once they are joined. Tracks 3 and 4 have no title line.
const char* kRecord =
    "210 rock 3a0b4c04 CD database entry follows (until terminating `.')\r\n"
    "# xmcd CD database file\r\n"
    "#\r\n"
    "DISCID=3a0b4c04\r\n"
    "DTITLE=Dr. X / Y\r\n"
    "TTITLE0=A very long title \r\n"
    "TTITLE0=continued\r\n"
    "TTITLE1=Second\r\n"
    "EXTD=\r\n"
    ".\r\n";

// A fake server that answers the host names the client builds from the
// server address "cddb.example:<port>/~cddb/cddb.cgi".
class CddbServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy inherited from the environment could divert the requests from the fake server.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    // The server starts without routes because its port is needed for the host names below. Tests
    // add the routes afterwards.
    server = std::make_unique<qeltest::HttpFake>(folder.Path(), std::vector<qeltest::HttpRoute>{});
    const std::string port = std::to_string(server->Port());
    // Each entry maps a host and port to the loopback address. The www name is there because the
    // client first probes a web host derived from the server name. The mirrors keep the ports
    // given in the site list.
    const std::string map = "www.example:" + port + ":127.0.0.1,cddb.example:" + port +
                            ":127.0.0.1,mirror1.example:8880:127.0.0.1,mirror2.example:80:127.0.0.1";
    setenv("QEL_HTTP_RESOLVE", map.c_str(), 1);
    // Only the remote source is switched on here. Tests that need the proxy, the update or a
    // different server change info before they create the client.
    info.m_remote = 1;
    info.m_server = ("cddb.example:" + port + "/~cddb/cddb.cgi").c_str();
  }
  // The variable belongs to the process, so it is removed before the next test can see it.
  void TearDown() override { unsetenv("QEL_HTTP_RESOLVE"); }

  // Routes: the web host probe and the site list, then the given ones.
  void Routes(std::vector<qeltest::HttpRoute> more, const char* sites = "210 OK\r\n.\r\n") {
    // The order of routes matters. The text of the last one also occurs in the site list and
    // lookup requests to this server, so it has to come after the more specific ones.
    std::vector<qeltest::HttpRoute> routes = {{"cmd=sites", 200, sites}};
    routes.insert(routes.end(), more.begin(), more.end());
    routes.push_back({"/~cddb/cddb.cgi", 200, "<html></html>"});
    server->SetRoutes(routes);
  }

  // Picks out the query and read requests and leaves out the web host probe and the site list, so
  // that tests can count lookups alone.
  std::vector<std::string> CddbRequests() const {
    std::vector<std::string> lines;
    for (const auto& r : server->Requests())
      if (r.line.find("cmd=cddb") != std::string::npos) lines.push_back(r.line);
    return lines;
  }

  // The server is given this folder's path, so the folder is declared first and outlives it.
  qeltest::TempFolder folder{"cddb"};
  std::unique_ptr<qeltest::HttpFake> server;
  CCdxCDDBInfo info;
  RecordingLog log;
};

// One side uses DiscIdentity and GetCDDB, the other libdiscid. Their agreement allows the tests
// below to use either in expected requests.
TEST(CddbDiscId, EqualsTheFreedbIdOfTheSameOffsets) { EXPECT_EQ(OurId(), FreedbId()); }

TEST_F(CddbServer, QuerySendsHelloSitesAndTheDiscLayout) {
  // A reply of 200 carries its single match on the status line itself, with no list after it.
  Routes({{"cmd=cddb+query", 200, "200 rock " + OurId() + " Artist / Title\r\n"}});
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  ASSERT_EQ(cddb.Query(toc, entries, FALSE), 1);
  ASSERT_EQ(entries.GetSize(), 1);
  EXPECT_STREQ(entries[0].m_category, "rock");
  EXPECT_STREQ(entries[0].m_discId, OurId().c_str());
  EXPECT_STREQ(entries[0].m_artist, "Artist");
  EXPECT_STREQ(entries[0].m_title, "Title");

  const auto requests = server->Requests();
  // Stops the test before the indexes below could go past the end.
  ASSERT_GE(requests.size(), 3u);
  const std::string port = std::to_string(server->Port());
  // The web host first, then the site list, then the query.
  EXPECT_EQ(requests[0].line, "GET /~cddb/cddb.cgi HTTP/1.1");
  // The probe goes to the www name, while the query further down goes to the configured host.
  EXPECT_EQ(requests[0].Header("Host"), "www.example:" + port);
  EXPECT_EQ(requests[1].line, "GET /~cddb/cddb.cgi?cmd=sites&hello=" + Hello() + "&proto=4 HTTP/1.1");
  EXPECT_EQ(requests[1].Header("User-Agent"), "QEL Internet Application");
  DWORD h, m, s, f;
  CdxBlocksToHMSF(kLeadOut - kStarts[0], h, m, s, f);
  // The playing time in whole seconds: 83306 blocks at 75 per second are 18 minutes, 30 seconds
  // and 56 frames. The frames are dropped, which leaves 1110.
  const std::string seconds = std::to_string(h * 3600 + m * 60 + s);
  // The query lists the identifier, the number of tracks, each start with the 150 blocks included,
  // and the seconds.
  EXPECT_EQ(requests[2].line, "GET /~cddb/cddb.cgi?cmd=cddb+query+" + FreedbId() + "+4+150+18765+40012+61234+" +
                                  seconds + "&hello=" + Hello() + "&proto=4 HTTP/1.1");
  EXPECT_EQ(requests[2].Header("Host"), "cddb.example:" + port);
  EXPECT_EQ(requests[2].Header("Accept"), "text/*");
  EXPECT_EQ(requests[2].Header("User-Agent"), "QEL CDDB Function");
  EXPECT_TRUE(log.Has(kCdxMsgCddbStart));
}

// Runs one query per kind of server reply and checks the answer, the matches and the number of
// requests. The answer is 1 for matches, 0 for none or an error, and 2 when the server refuses the
// protocol level to the end.
TEST_F(CddbServer, QueryRepliesAsATable) {
  const std::string id = OurId();
  struct Case {
    std::string reply;
    int answer;
    size_t entries;
    size_t requests;
  };
  // Code 200 has its match on the same line, 210 and 211 have a list closed by a dot. The 501
  // reply is repeated for every request, so levels 4, 3 and 2 are tried before the client gives
  // up.
  const Case cases[] = {
      {"200 rock " + id + " Artist / Title\r\n", 1, 1, 1},
      {"210 Found exact matches, list follows\r\nrock " + id + " A / B\r\n.\r\n", 1, 1, 1},
      {"211 Found inexact matches\r\nrock " + id + " A / B\r\njazz " + id + " C / D\r\nblues " + id + " E / F\r\n.\r\n",
       1, 3, 1},
      {"202 No match found\r\n", 0, 0, 1},
      {"403 Database entry is corrupt\r\n", 0, 0, 1},
      {"501 Illegal protocol level.\r\n", 2, 0, 3},
  };
  for (const Case& c : cases) {
    Routes({{"cmd=cddb+query", 200, c.reply}});
    // Cleared so that the counts belong to this case alone.
    server->ClearRequests();
    RecordingLog caseLog;
    // A new client per case, because a client that was refused continues at its lowered level.
    CCdxCDDB cddb(info, &caseLog);
    CCdxTOC toc = AudioDisc();
    CArray<CCdxCDDBEntry> entries;
    EXPECT_EQ(cddb.Query(toc, entries, FALSE), c.answer) << c.reply;
    EXPECT_EQ(static_cast<size_t>(entries.GetSize()), c.entries) << c.reply;
    const auto lines = CddbRequests();
    ASSERT_EQ(lines.size(), c.requests) << c.reply;
    // The first request carries level 4 and each further one a level less. The blank after the
    // number ties the match to the end of the address.
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find("&proto=" + std::to_string(4 - i) + " "), std::string::npos) << lines[i];
    // The message is expected for the answer 0 alone. The answer 2 is a refused level and not a
    // failed search.
    EXPECT_EQ(caseLog.Has(kCdxMsgCddbNotFound), c.answer == 0) << c.reply;
  }
}

TEST_F(CddbServer, InexactMatchesSplitAtTheFirstBlanksAndTheSlash) {
  const std::string id = OurId();
  // The first blank ends the category and the second the identifier. What follows is artist and
  // title, with blanks inside either one kept.
  Routes({{"cmd=cddb+query", 200,
           "211 close matches\r\nrock " + id + " Dr. X / Y Z\r\nmisc " + id + " AC/DC / Back/In Black\r\nnewage " + id +
               " Solo/Only\r\n.\r\n"}});
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  ASSERT_EQ(cddb.Query(toc, entries, FALSE), 1);
  ASSERT_EQ(entries.GetSize(), 3);
  EXPECT_STREQ(entries[0].m_artist, "Dr. X");
  EXPECT_STREQ(entries[0].m_title, "Y Z");
  EXPECT_STREQ(entries[1].m_category, "misc");
  // The list is split at the very first slash, even one without blanks. The record parser treats
  // the same name differently and keeps it whole.
  EXPECT_STREQ(entries[1].m_artist, "AC");
  EXPECT_STREQ(entries[1].m_title, "DC");     // further fields are dropped
  EXPECT_STREQ(entries[2].m_artist, "Solo");  // no letter lost at a bare slash
  EXPECT_STREQ(entries[2].m_title, "Only");
}

TEST_F(CddbServer, DataDiscIsNotLookedUp) {
  Routes({{"cmd=cddb+query", 200, "200 rock 00000000 A / B\r\n"}});
  CCdxCDDB cddb(info, &log);
  // The medium still has a valid identity, so it is the session type that stops the lookup.
  CCdxTOC toc = AudioDisc(1);
  CArray<CCdxCDDBEntry> entries;
  EXPECT_EQ(cddb.Query(toc, entries, FALSE), 0);
  EXPECT_EQ(cddb.Decode(toc, CCdxCDDBEntry(), FALSE), 0);
  // Neither the web host nor the site list was asked, so the check comes before any network
  // traffic.
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(log.events.empty());
}

TEST_F(CddbServer, SiteListIsReadInPairsAndUsedInOrder) {
  // Replaces the default empty site list by two mirrors.
  Routes({{"cmd=cddb+query", 200, "202 No match\r\n"}}, kSitesReply);
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  cddb.Query(toc, entries, FALSE);
  const CArray<CCdxCDDBSite>& sites = cddb.GetSites();
  // The configured server stays first, and the listed sites follow it in the order of the reply.
  ASSERT_EQ(sites.GetSize(), 3);
  EXPECT_STREQ(sites[0].m_host, "cddb.example");
  EXPECT_EQ(sites[0].m_port, static_cast<DWORD>(server->Port()));
  EXPECT_STREQ(sites[0].m_path, "/~cddb/cddb.cgi");
  EXPECT_STREQ(sites[1].m_host, "mirror1.example");
  EXPECT_EQ(sites[1].m_port, 8880u);
  EXPECT_STREQ(sites[1].m_path, "/~cddb/cddb.cgi");
  EXPECT_STREQ(sites[2].m_host, "mirror2.example");
  EXPECT_STREQ(sites[2].m_path, "/cgi-bin/cddb.cgi");
  // The first site answered: the mirrors were not asked.
  EXPECT_EQ(CddbRequests().size(), 1u);
}

TEST_F(CddbServer, SiteListRefusingTheLevelIsAskedAgainOneLower) {
  // The refusal route comes first and is used once.
  server->SetRoutes({{"proto=4", 200, "500 Unsupported proto level\r\n", true},
                     {"cmd=sites", 200, kSitesReply},
                     {"cmd=cddb+query", 200, "202 No match\r\n"},
                     {"/~cddb/cddb.cgi", 200, ""}});
  // The routes are set directly because the refusal has to stand before the site list. The web
  // host probe names no level, so it does not use the refusal up.
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  EXPECT_EQ(cddb.Query(toc, entries, FALSE), 0);
  std::vector<std::string> siteRequests;
  for (const auto& r : server->Requests())
    if (r.line.find("cmd=sites") != std::string::npos) siteRequests.push_back(r.line);
  // One refused request at level 4 and one accepted at level 3.
  ASSERT_EQ(siteRequests.size(), 2u);
  EXPECT_NE(siteRequests[0].find("proto=4"), std::string::npos);
  EXPECT_NE(siteRequests[1].find("proto=3"), std::string::npos);
  EXPECT_EQ(cddb.GetSites().GetSize(), 3);
  // The query itself then goes at the lowered level.
  ASSERT_EQ(CddbRequests().size(), 1u);
  // The client remembers the accepted level, so the query does not start again at 4.
  EXPECT_NE(CddbRequests()[0].find("proto=3"), std::string::npos);
}

TEST_F(CddbServer, ServerThatCannotBeReachedAnswersZero) {
  // A port that nothing listens on any more.
  int port = 0;
  {
    // The fake server obtains a free port and gives it up at the end of the scope, which leaves a
    // number where connections are refused.
    qeltest::TempFolder other("cddb-gone");
    qeltest::HttpFake gone(other.Path(), {});
    port = gone.Port();
  }
  // A numeric host needs no entry in the resolve map.
  info.m_server = ("127.0.0.1:" + std::to_string(port) + "/~cddb/cddb.cgi").c_str();
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  EXPECT_EQ(cddb.Query(toc, entries, FALSE), 0);
  EXPECT_TRUE(log.Has(kCdxMsgCddbUnusable));
  EXPECT_TRUE(log.Has(kCdxMsgCddbNotFound));
  CCdxCDDBEntry entry;
  // Category and identifier are set so that the entry is not empty and Decode gets as far as the
  // network.
  entry.m_category = "rock";
  entry.m_discId = OurId().c_str();
  EXPECT_EQ(cddb.Decode(toc, entry, FALSE), 0);
  // A failed Decode leaves the disc without text, not with an empty album.
  EXPECT_EQ(toc.m_albums.GetSize(), 0);
}

TEST_F(CddbServer, RemoteLookupNeedsTheRemoteFlagOrForce) {
  Routes({{"cmd=cddb+query", 200, "200 rock 02030401 A / B\r\n"}});
  // Undoes the setting of the fixture, so that no source is switched on.
  info.m_remote = 0;
  CCdxTOC toc = AudioDisc();
  // An identity that the database file beside the library never holds
  // (force searches it too).
  toc.m_medium.SetState(0x01020304);
  CArray<CCdxCDDBEntry> entries;
  {
    CCdxCDDB cddb(info, &log);
    EXPECT_EQ(cddb.Query(toc, entries, FALSE), 0);
    EXPECT_TRUE(CddbRequests().empty());
  }
  {
    // Force stands for all three sources while they are all off.
    CCdxCDDB cddb(info, &log);
    // The same settings and the same disc as before, so the TRUE alone makes the difference.
    EXPECT_EQ(cddb.Query(toc, entries, TRUE), 1);
    EXPECT_EQ(CddbRequests().size(), 1u);
  }
}

TEST_F(CddbServer, DecodeReadsTheRecordIntoTheCdText) {
  Routes({{"cmd=cddb+read", 200, kRecord}});
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CCdxCDDBEntry entry;
  entry.m_category = "rock";
  entry.m_discId = OurId().c_str();
  ASSERT_EQ(cddb.Decode(toc, entry, FALSE), 1);
  ASSERT_EQ(CddbRequests().size(), 1u);
  // The read request names the category and the identifier of the entry, not the layout of the
  // disc.
  EXPECT_EQ(CddbRequests()[0],
            "GET /~cddb/cddb.cgi?cmd=cddb+read+rock+" + OurId() + "&hello=" + Hello() + "&proto=4 HTTP/1.1");
  ASSERT_EQ(toc.m_albums.GetSize(), 1);
  EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer], "Dr. X");
  EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle], "Y");
  const CCdxSession& session = toc.SessionGet(0);
  ASSERT_EQ(session.TrackGet(0).m_cdText.GetSize(), 1);
  EXPECT_STREQ(session.TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kTitle], "A very long title continued");
  // The record names no performer for this track, so it takes the disc's.
  EXPECT_STREQ(session.TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kPerformer], "Dr. X");
  EXPECT_STREQ(session.TrackGet(1).m_cdText[0].m_texts[CCdxTextTrack::kTitle], "Second");
  // A track without a title line gets no text at all, not even the disc's performer.
  EXPECT_EQ(session.TrackGet(2).m_cdText.GetSize(), 0);
}

// Each reply must leave the disc untouched. The 402 case has a title line after the error, which
// shows that the status code decides before any line is read as a record.
TEST_F(CddbServer, DecodeWritesNothingForErrorReplies) {
  struct Case {
    std::string reply;
    int answer;
  };
  const Case cases[] = {{"", 0},
                        {"401 rock 12345678 No such CD entry in database\r\n", 0},
                        {"402 Server error\r\nDTITLE=Not / This\r\n", 0},
                        {"501 Illegal protocol level.\r\n", 2}};
  for (const Case& c : cases) {
    Routes({{"cmd=cddb+read", 200, c.reply}});
    CCdxCDDB cddb(info, &log);
    // A new disc for each case, so that text from an earlier one cannot be mistaken for a result.
    CCdxTOC toc = AudioDisc();
    CCdxCDDBEntry entry;
    entry.m_category = "rock";
    entry.m_discId = OurId().c_str();
    EXPECT_EQ(cddb.Decode(toc, entry, FALSE), c.answer) << c.reply;
    EXPECT_EQ(toc.m_albums.GetSize(), 0) << c.reply;
  }
}

// The fake server plays the proxy. The query and the read must both go through it, with the entry
// found by the first used for the second.
TEST_F(CddbServer, ProxyCarriesBothRequestsWithItsCredentials) {
  Routes({{"cmd=cddb+query", 200, "200 rock " + OurId() + " A / B\r\n"}, {"cmd=cddb+read", 200, kRecord}});
  const std::string port = std::to_string(server->Port());
  info.m_proxy = ("127.0.0.1:" + port).c_str();
  info.m_proxyUser = "alice";
  info.m_proxyPassword = "s3cret";
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  ASSERT_EQ(cddb.Query(toc, entries, FALSE), 1);
  ASSERT_EQ(entries.GetSize(), 1);
  ASSERT_EQ(cddb.Decode(toc, entries[0], FALSE), 1);
  std::vector<qeltest::HttpRequest> proxied;
  for (const auto& r : server->Requests())
    if (r.line.find("cmd=cddb") != std::string::npos) proxied.push_back(r);
  ASSERT_EQ(proxied.size(), 2u);
  for (const auto& r : proxied) {
    // A proxy is sent the full address including the host, where a direct request has just the
    // path. Calling rfind with position 0 tests for a prefix.
    EXPECT_EQ(r.line.rfind("GET http://cddb.example:" + port + "/~cddb/cddb.cgi?cmd=cddb+", 0), 0u) << r.line;
    // The header of HTTP Basic authentication, made from the user and password set above.
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic YWxpY2U6czNjcmV0");
  }
  EXPECT_STREQ(info.m_proxy, ("127.0.0.1:" + port).c_str());
}

// Shows how a disc title is divided into performer and title. Surrounding blanks and quotes are
// removed, and an empty performer is allowed.
TEST(CddbRecord, TitleLinesAsATable) {
  struct Case {
    const char* dtitle;
    const char* performer;
    const char* title;
  };
  // A slash with blanks around it wins over an earlier bare one, so AC/DC stays whole. A bare
  // slash divides the title only where no blanked one exists.
  const Case cases[] = {{"Dr. X / Y", "Dr. X", "Y"},
                        {"Artist/Title", "Artist", "Title"},
                        {"Artist / 'Quoted Title'", "Artist", "Quoted Title"},
                        {" Spaced  /   Out ", "Spaced", "Out"},
                        {"/Only Title", "", "Only Title"},
                        {"AC/DC / Back in Black", "AC/DC", "Back in Black"},
                        // Without a slash the text names both.
                        {"No Slash", "No Slash", "No Slash"},
                        // Continued over several lines.
                        {"Simon An\nDTITLE=d Garfunkel / Bridge Over\nDTITLE= Troubled Water", "Simon And Garfunkel",
                         "Bridge Over Troubled Water"}};
  for (const Case& c : cases) {
    CCdxTOC toc = AudioDisc();
    // A continued title brings its own DTITLE= prefixes inside the text. The pieces are joined
    // without a separator, so a blank between words has to be in one of them.
    const std::string record = std::string("210 rock 1 x\n# xmcd\nDTITLE=") + c.dtitle + "\n.\n";
    EXPECT_EQ(CCdxCDDB::ParseRecord(toc, record.c_str()), 1) << c.dtitle;
    ASSERT_EQ(toc.m_albums.GetSize(), 1);
    EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer], c.performer) << c.dtitle;
    EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle], c.title) << c.dtitle;
  }
}

// The performer is split across two lines here. If tracks took it after the first line, they would
// hold the unfinished name "Crosby, Stills, Nash An", so it may be handed on only once the disc
// title is complete.
TEST(CddbRecord, TracksTakeThePerformerOfTheWholeDiscTitle) {
  CCdxTOC toc = AudioDisc();
  EXPECT_EQ(CCdxCDDB::ParseRecord(toc,
                                  "210 rock 1 x\n# xmcd\nDTITLE=Crosby, Stills, Nash An\nDTITLE=d Young / Deja Vu\n"
                                  "TTITLE0=Carry On\n.\n"),
            1);
  EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer], "Crosby, Stills, Nash And Young");
  EXPECT_STREQ(toc.SessionGet(0).TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kPerformer],
               "Crosby, Stills, Nash And Young");
}

// The header of a local record names the match the user chooses from.
TEST(CddbRecord, LocalRecordHeadersJoinAndSplitTheDiscTitle) {
  struct Case {
    const char* record;
    const char* artist;
    const char* title;
  };
  // The same rules as for whole records: continued lines are joined before the split, and a title
  // without a slash names both artist and title.
  const Case cases[] = {{"#FILENAME=0a0b0c0d\n# xmcd\nDTITLE=Dr. X / Y\n", "Dr. X", "Y"},
                        {"#FILENAME=0a0b0c0d\n# xmcd\nDTITLE=Simon An\nDTITLE=d Garfunkel / Bookends\n",
                         "Simon And Garfunkel", "Bookends"},
                        {"#FILENAME=0a0b0c0d\n# xmcd\nDTITLE=Greatest Hits\n", "Greatest Hits", "Greatest Hits"}};
  for (const Case& c : cases) {
    CCdxCDDBEntry entry;
    const std::string record = c.record;
    ASSERT_TRUE(CCdxCDDB::ParseRecordHeader(record.data(), record.size(), FALSE, 19, entry)) << c.record;
    EXPECT_STREQ(entry.m_artist, c.artist) << c.record;
    EXPECT_STREQ(entry.m_title, c.title) << c.record;
  }
}

// A disc of various artists: its track titles read "artist / title" (a
// blank on each side of the slash, as the xmcd format reserves it), split
// once a title is whole; a slash without blanks stays in the title, and a
// title without one keeps the disc's performer.
TEST(CddbRecord, VariousArtistsTrackTitlesSplitAtTheBlankedSlash) {
  CCdxTOC toc = AudioDisc();
  // The record has titles for tracks 0 to 3, and a number beyond the disc would make the parser
  // answer 0.
  ASSERT_GE(toc.SessionGet(0).TrackTot(), 4u);
  EXPECT_EQ(CCdxCDDB::ParseRecord(toc,
                                  "210 misc 1 x\r\n# xmcd\r\nDTITLE=Various / Summer Hits\r\n"
                                  "TTITLE0=Dr. X / First Song\r\n"
                                  "TTITLE1=Simon An\r\nTTITLE1=d Garfunkel / Bridge Over\r\nTTITLE1= Troubled Water\r\n"
                                  "TTITLE2=AC/DC\r\n"
                                  "TTITLE3=Only A Title\r\n.\r\n"),
            1);
  struct Want {
    const char* performer;
    const char* title;
  };
  // The second title is joined from three lines before it is split. The third shows the difference
  // from a disc title, where a bare slash does divide.
  const Want want[] = {{"Dr. X", "First Song"},
                       {"Simon And Garfunkel", "Bridge Over Troubled Water"},
                       {"Various", "AC/DC"},
                       {"Various", "Only A Title"}};
  for (DWORD t = 0; t < 4; ++t) {
    const CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    ASSERT_EQ(track.m_cdText.GetSize(), 1) << t;
    EXPECT_STREQ(track.m_cdText[0].m_texts[CCdxTextTrack::kPerformer], want[t].performer) << t;
    EXPECT_STREQ(track.m_cdText[0].m_texts[CCdxTextTrack::kTitle], want[t].title) << t;
  }
}

// Track numbers in the record count from 0, so TTITLE4 is a fifth track on a disc of four. Parsing
// ends there: the first title stays, and the valid TTITLE1 after it is no longer read.
TEST(CddbRecord, TrackBeyondTheDiscAnswersZeroAndKeepsWhatWasRead) {
  CCdxTOC toc = AudioDisc();
  EXPECT_EQ(CCdxCDDB::ParseRecord(toc, "210 x\nDTITLE=A / B\nTTITLE0=One\nTTITLE4=Five\nTTITLE1=Two\n.\n"), 0);
  EXPECT_STREQ(toc.SessionGet(0).TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kTitle], "One");
  EXPECT_EQ(toc.SessionGet(0).TrackGet(1).m_cdText.GetSize(), 0);
}

// Local xmcd trees: one folder per category, files named after a range of
// the first identifier byte.
TEST(CddbLocal, FolderTreeQueryTakesOneMatchPerCategoryAndDecodeReadsTheRecord) {
  qeltest::TempFolder root("xmcd");
  const std::string id = OurId();
  // The same identifier with its first byte set to 00, so it differs from the disc's and also
  // belongs to another range.
  const std::string other = "00" + id.substr(2);
  std::filesystem::create_directories(root / "rock");
  std::filesystem::create_directories(root / "jazz");
  std::filesystem::create_directories(root / "misc");
  // The file name gives the first and last value of the first byte. For the identifier 23045604 it
  // is 20to2f.
  const std::string range = id.substr(0, 1) + "0to" + id.substr(0, 1) + "f";
  // The record of another disc comes first, so the reader has to go on to the second header and
  // must not take the first title it meets.
  qeltest::WriteFileText(root / ("rock/" + range), "#FILENAME=" + other + "\nDTITLE=Wrong / Disc\n#FILENAME=" + id +
                                                       "\n# xmcd\nDTITLE=Rock Band / Rock Album\nTTITLE0=R1\n");
  qeltest::WriteFileText(root / ("jazz/" + range),
                         "#FILENAME=" + id + "\n# xmcd\nDTITLE=Jazz Band / Jazz Album\nTTITLE0=J1\nTTITLE1=J2\n");
  // A file whose range leaves the identifier out is not read.
  qeltest::WriteFileText(root / "misc/00to0f", "#FILENAME=" + id + "\nDTITLE=Not / Read\n");

  CCdxCDDBInfo info;
  // The local source is the one switched on, and no fake server exists in this test.
  info.m_local = 1;
  info.m_localFolder = root.Path().c_str();
  RecordingLog log;
  CCdxCDDB cddb(info, &log);
  CCdxTOC toc = AudioDisc();
  CArray<CCdxCDDBEntry> entries;
  ASSERT_EQ(cddb.Query(toc, entries, FALSE), 1);
  ASSERT_EQ(entries.GetSize(), 2);
  // The categories come back by name, although the rock folder was created first.
  EXPECT_STREQ(entries[0].m_category, "jazz");
  EXPECT_STREQ(entries[0].m_artist, "Jazz Band");
  EXPECT_STREQ(entries[0].m_title, "Jazz Album");
  EXPECT_STREQ(entries[1].m_category, "rock");
  EXPECT_STREQ(entries[1].m_discId, id.c_str());
  EXPECT_STREQ(entries[1].m_title, "Rock Album");

  // Decode is given the category and identifier from the query and finds the record in the tree
  // again by them.
  ASSERT_EQ(cddb.Decode(toc, entries[0], FALSE), 1);
  EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle], "Jazz Album");
  EXPECT_STREQ(toc.SessionGet(0).TrackGet(1).m_cdText[0].m_texts[CCdxTextTrack::kTitle], "J2");

  // A category naming a path outside the tree finds nothing.
  CCdxCDDBEntry escape = entries[0];
  // The rest of the entry is unchanged from the one that was just decoded, so the category alone
  // makes the lookup fail.
  escape.m_category = "../jazz";
  CCdxTOC fresh = AudioDisc();
  EXPECT_EQ(cddb.Decode(fresh, escape, FALSE), 0);
}

// The database file beside the toolkit library: the only test that writes
// it, so that parallel tests never see each other's records.
TEST_F(CddbServer, UpdateAppendsTheRecordAndLaterLookupsFindItLocally) {
  // The path comes from the library, not from a temporary folder, so the test has to remove the
  // file itself.
  const CString database = CCdxCDDBLocal::DatabasePath();
  ASSERT_FALSE(database.IsEmpty());
  // Removes what an interrupted run may have left, since the checks below expect this record at
  // the start of the file.
  std::remove(database);
  Routes({{"cmd=cddb+read", 200, kRecord}});
  // With this set, Decode also appends the record it received to the database file.
  info.m_update = 1;
  CCdxCDDBEntry entry;
  entry.m_category = "rock";
  entry.m_discId = OurId().c_str();
  {
    CCdxCDDB cddb(info, &log);
    CCdxTOC toc = AudioDisc();
    ASSERT_EQ(cddb.Decode(toc, entry, FALSE), 1);
  }
  const std::string text = qeltest::ReadFileText((LPCSTR)database);
  // The server's status line is not stored. The record's first comment line is rewritten into a
  // header with the identifier and the category, which later lookups search for.
  EXPECT_EQ(text.rfind("#FILENAME=" + OurId() + " rock/xmcd CD database file\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("TTITLE1=Second\r\nEXTD=\r\n.\r\n"), std::string::npos);

  // Forgets the requests of the download, so that the check at the end covers the second client
  // alone.
  server->ClearRequests();
  {
    // A new client with a new disc, so the text can come from nothing but the file. Remote lookup
    // is still on, which shows that the file is searched first.
    CCdxCDDB cddb(info, &log);
    CCdxTOC toc = AudioDisc();
    CArray<CCdxCDDBEntry> entries;
    ASSERT_EQ(cddb.Query(toc, entries, FALSE), 1);
    ASSERT_EQ(entries.GetSize(), 1);
    EXPECT_STREQ(entries[0].m_category, "rock");
    EXPECT_STREQ(entries[0].m_artist, "Dr. X");
    EXPECT_STREQ(entries[0].m_title, "Y");
    ASSERT_EQ(cddb.Decode(toc, entries[0], FALSE), 1);
    EXPECT_STREQ(toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer], "Dr. X");
    EXPECT_STREQ(toc.SessionGet(0).TrackGet(0).m_cdText[0].m_texts[CCdxTextTrack::kTitle],
                 "A very long title continued");
  }
  // Not even the probe or the site list was requested, so a local match ends the search.
  EXPECT_TRUE(server->Requests().empty());
  // A record left behind could answer the lookups of other tests, because a forced query searches
  // this file too.
  std::remove(database);
}

TEST(CddbEntry, EmptyUnlessCategoryAndIdAreSet) {
  CCdxCDDBEntry e;
  EXPECT_TRUE(e.IsEmpty());
  e.m_category = "rock";
  // A category without an identifier does not name a record, so the entry still counts as empty.
  EXPECT_TRUE(e.IsEmpty());
  e.m_discId = "12345678";
  e.m_title = "t";
  EXPECT_FALSE(e.IsEmpty());
  CCdxCDDBEntry copy = e;
  EXPECT_STREQ(copy.m_title, "t");
  // Clears the title too, although IsEmpty does not look at it, so that no old text stays in an
  // entry that is used again.
  e.Empty();
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_TRUE(e.m_title.IsEmpty());
}

}  // namespace

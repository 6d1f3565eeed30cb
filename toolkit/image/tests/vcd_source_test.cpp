// The Video CD layout source: the placement rules, the trailer of the data
// track, sequence tracks, Form 2 subheaders and the whole layout through
// the image recorder.
#include "core/tests/capture_log.h"
#include "image/vcd_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "devices/interfaces.h"
#include "image/vcd_authoring.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

// The trailing slash lets the tests append a file name directly.
const std::string kData = std::string(QEL_TESTDATA_DIR) + "/vcdimager/";

using QuietLog = coretest::CaptureLog;

// A reader that answers one layout per mount: a first track with the given
// index lengths.
class FakeReader : public CCdxCDReader {
 public:
  BOOL InfoGet(CCdxDeviceInfo&, BOOL) override { return FALSE; }
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) override { return TRUE; }
  BOOL MediumMount(CCdxMedium& medium, DWORD flags) override {
    // The flags are recorded before the answer is given, so a refused mount also shows up in the
    // list.
    mounts.push_back(flags);
    return mountOk;
  }
  BOOL MediumRelease(LONG eject) override {
    // The values are kept in call order, so a test can check both how often the medium was
    // released and with which argument.
    releases.push_back(eject);
    return TRUE;
  }
  BOOL Control(DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return FALSE; }
  BOOL ReadSpeedList(CArray<DWORD, DWORD>&) override { return FALSE; }
  BOOL MediumGet(CCdxMedium&) override { return FALSE; }
  BOOL TOCRead(CCdxTOC& toc, DWORD) override {
    CCdxSession session;
    CCdxTrack track;
    // The choice moves on with the number of TOC reads, not with the mounts, and stays at the last
    // entry once the list is used up. With {100, 200, 400} the first read answers 100, the second
    // 200, the third and later ones 400. The list must hold at least one value, since size() - 1
    // would wrap on an empty one.
    const size_t n = std::min(reads, index1.size() - 1);
    track.m_indexes.Add(pregap);
    track.m_indexes.Add(index1[n]);
    // The length counts the pre-gap too: a pre-gap of 150 and an index 1 of 1000 give a track of
    // 1150 sectors.
    track.m_length = pregap + index1[n];
    ++reads;
    session.m_tracks.Add(track);
    toc.m_sessions.Add(session);
    return TRUE;
  }
  BOOL TrackRead(BOOL, CCdxTrack&, ECdxCDBlock, DWORD) override { return FALSE; }
  BYTE* BufferGet(DWORD&) override { return nullptr; }
  BOOL BufferRelease() override { return FALSE; }
  BOOL BlocksRead(BYTE*&, DWORD&) override { return FALSE; }
  BOOL TrackReadOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock) override { return FALSE; }
  BOOL TrackReadClose(DWORD) override { return FALSE; }
  BOOL BlocksReadAt(BYTE*, DWORD, DWORD) override { return FALSE; }

  bool mountOk = true;
  DWORD pregap = 0;
  std::vector<DWORD> index1 = {100};
  size_t reads = 0;
  std::vector<DWORD> mounts;
  std::vector<LONG> releases;
};

// Reaches the pass state of the source for the rule tests.
struct Source : CCdpVcdFileSysInterface {
  // Sets just the table of contents and the start sector, so a rule can be tried without running a
  // whole layout. The pointer to `toc` is kept, so the caller's object must outlive the source.
  Source(CCdxTOC& toc, DWORD start) {
    m_toc = &toc;
    m_start = start;
  }
  // Puts the source at a chosen point of a layout: ApplyVCDRules then works as if this pass had
  // already reached `position`.
  void Pass(DWORD pass, DWORD position) {
    m_pass = pass;
    m_position = position;
  }
  void Kind(DWORD svcd) { m_svcd = svcd; }
  void Tracks(CCdxCDReader* reader) { m_reader = reader; }
  DWORD Position() const { return m_position; }
};

CCdpFileSysNode* Folder(CCdpFileSysNode* parent, const char* name) {
  // A node without a source path stands for a folder. The tests hang it into the tree through its
  // parent and never delete it themselves.
  auto* n = new CCdpFileSysNode(nullptr, name, name, nullptr, -1, 0);
  n->Add(parent, FALSE);
  return n;
}

CCdpFileSysNode* File(CCdpFileSysNode* parent, const std::string& path, const char* name) {
  // The path on disk and the name in the image are separate, so one source file can stand in the
  // tree under several names.
  auto* n = new CCdpFileSysNode(path.c_str(), name, name, nullptr, -1, 0);
  n->Add(parent, FALSE);
  return n;
}

// The expected sectors are offsets from the start sector 1000: 150 for INFO.VCD, 151 for
// ENTRIES.VCD, 152 for LOT.VCD and 184 for PSD.VCD. The lower-case "lot.vcd" shows that case does
// not matter. A location of -1 means that the rule leaves the file unplaced, which holds for
// PSD_X.VCD even inside the VCD folder.
TEST(VcdSource, ControlFilesGoToFixedSectorsOnlyInTheirFolder) {
  qeltest::TempFolder dir("vcdsrc");
  qeltest::WriteFileText(dir / "f", std::string(2048, 'x'));
  CCdpFileSysNode root;
  CCdpFileSysNode* vcd = Folder(&root, "VCD");
  CCdpFileSysNode* other = Folder(&root, "OTHER");
  CCdxTOC toc;
  Source source(toc, 1000);
  struct Case {
    CCdpFileSysNode* folder;
    const char* name;
    LONG location;
  };
  const Case cases[] = {{vcd, "INFO.VCD", 1150}, {vcd, "ENTRIES.VCD", 1151}, {vcd, "lot.vcd", 1152},
                        {vcd, "PSD.VCD", 1184},  {vcd, "PSD_X.VCD", -1},     {other, "INFO.VCD", -1},
                        {other, "PSD.VCD", -1}};
  for (const Case& c : cases) {
    CCdpFileSysNode* node = File(c.folder, dir / "f", c.name);
    CCdpFileData entry;
    source.InitializeNode(node, &entry);
    ASSERT_TRUE(source.ApplyVCDRules(node, &entry)) << c.name;
    EXPECT_EQ(entry.m_location, c.location) << c.name;
    // The fixed flag and the location must agree: a file with a given sector carries the flag, an
    // unplaced one does not.
    EXPECT_EQ((entry.m_attributes & CDP_ATTR_FIXED) != 0, c.location >= 0) << c.name;
  }
  // An INFO.SVD in SVCD makes the disc a Super Video CD, INFO.VCD a Video CD.
  EXPECT_EQ(source.GetKind(), 0u);
  CCdpFileSysNode* svcd = Folder(&root, "SVCD");
  CCdpFileSysNode* info = File(svcd, dir / "f", "INFO.SVD");
  CCdpFileData entry;
  source.InitializeNode(info, &entry);
  source.ApplyVCDRules(info, &entry);
  EXPECT_EQ(source.GetKind(), 1u);
}

TEST(VcdSource, SegmentItemTakesWholeForm2SectorsOnA150SectorGrid) {
  qeltest::TempFolder dir("vcdsrc");
  // 2324 bytes are exactly the data of one Form 2 sector, so the item must take one sector and no
  // second one.
  qeltest::WriteFileText(dir / "one", std::string(2324, 'x'));
  CCdpFileSysNode root;
  CCdpFileSysNode* segment = Folder(&root, "SEGMENT");
  CCdpFileSysNode* item = File(segment, dir / "one", "ITEM0001.DAT");
  CCdxTOC toc;
  Source source(toc, 0);
  CCdpFileData entry;
  source.InitializeNode(item, &entry);
  ASSERT_TRUE(source.ApplyVCDRules(item, &entry));
  EXPECT_TRUE(entry.m_attributes & CDP_ATTR_VIRTUAL);  // pass 0: no room yet
  EXPECT_EQ(entry.m_xaSubheader[2], 0x62);
  EXPECT_EQ(entry.m_xaSubheader[3], 0x80);

  // From position 310 the next multiple of 150 is 450. The item has to start there, and sectors
  // 310 to 449 are passed over.
  source.Pass(1, 310);
  source.InitializeNode(item, &entry);
  ASSERT_TRUE(source.ApplyVCDRules(item, &entry));
  // One sector counts as 2332 bytes: 8 bytes of subheader and 2324 bytes of data.
  EXPECT_EQ(entry.m_size, 2332u);
  EXPECT_EQ(entry.m_location, 450);
  // The location goes into the tree node as well as into the entry, so it can still be looked up
  // from the tree after the layout.
  EXPECT_EQ(item->GetLocation(), 450);
  // The position moves on by the one sector used, not to the next grid point; the rounding happens
  // when the following item is placed.
  EXPECT_EQ(source.Position(), 451u);
  EXPECT_TRUE(entry.m_attributes & CDP_ATTR_XA_SUBHEADER);
  EXPECT_TRUE(entry.m_attributes & CDP_ATTR_FIXED);
}

TEST(VcdSource, TrailerBringsTheDataTrackToTheGrid) {
  struct Case {
    DWORD length, trailer;
  };
  // The four values fit one rule: add at least 75 sectors, round the end up to a multiple of 75,
  // and let the track have no fewer than 302. 300 becomes 375 (trailer 75). 330 + 75 = 405 goes up
  // to 450 (trailer 120). 449 + 75 = 524 goes up to 525 (trailer 76). 200 + 75 = 275 would go up
  // to 300, which is too short, so it becomes 302 (trailer 102).
  const Case cases[] = {{200, 102}, {300, 75}, {330, 120}, {449, 76}};
  for (const Case& c : cases) {
    CCdxTOC toc;
    toc.m_sessions.Add(CCdxSession());
    CCdpFileSysNode root;
    Source source(toc, 0);
    FakeReader layout;
    // The reader answers a different length at each of the first three TOC reads. The expected
    // trailer belongs to the second one, so a source that took the first or the third would fail
    // here.
    layout.index1 = {100, c.length, c.length + 200};
    ASSERT_TRUE(source.LayOut(layout, nullptr)) << c.length;
    EXPECT_EQ(source.Settings().m_trailer, c.trailer) << c.length;
    // Number and order both count: two releases with 1, then a last one with -1.
    EXPECT_EQ(layout.releases, (std::vector<LONG>{1, 1, -1}));
    // The session was empty before, so this also shows that the repeated passes do not pile up
    // tracks.
    ASSERT_EQ(toc.SessionGet(0).TrackTot(), 1u);
    EXPECT_EQ(toc.SessionGet(0).m_type, 2u);
    EXPECT_TRUE(toc.SessionGet(0).TrackGet(0).NeedProcessing());
    EXPECT_EQ(source.Settings().m_flags & CDP_FLAG_XA, CDP_FLAG_XA);
  }
}

TEST(VcdSource, SequenceFileBecomesATrackAfterTheFrontMargin) {
  CCdxTOC toc;
  toc.m_sessions.Add(CCdxSession());
  CCdpFileSysNode root;
  CCdpFileSysNode* mpegav = Folder(&root, "MPEGAV");
  CCdpFileSysNode* seq = File(mpegav, kData + "avseq00.m1p", "AVSEQ01.DAT");
  Source source(toc, 0);
  source.Kind(0);
  // Starts in pass 2 at sector 450, where a data track on the grid could end; the sequence track
  // has to follow from there.
  source.Pass(2, 450);
  FakeReader tracks;
  tracks.pregap = 150;
  tracks.index1 = {1000};
  source.Tracks(&tracks);
  CCdpFileData entry;
  source.InitializeNode(seq, &entry);
  ASSERT_TRUE(source.ApplyVCDRules(seq, &entry));
  // The size counts 2048 bytes for each of 925 sectors and does not follow the 1000 sectors that
  // the fake reader reports for the track.
  EXPECT_EQ(entry.m_size, 925u * 2048u);
  // The location is the position before the track (450) plus the pre-gap (150) plus a front margin
  // of 30 sectors, which gives 630.
  EXPECT_EQ(entry.m_location, 450 + 150 + 30);
  EXPECT_TRUE(entry.m_attributes & CDP_ATTR_VIRTUAL);
  ASSERT_EQ(tracks.mounts.size(), 1u);
  // The shift binds tighter than the bitwise or, so the expected value is 0x10025.
  EXPECT_EQ(tracks.mounts[0], 1u << 16 | 0x25);
  ASSERT_EQ(toc.SessionGet(0).TrackTot(), 1u);
  // The position moves on by the whole track length, pre-gap included: 450 + 150 + 1000 = 1600.
  // The front margin of 30 lies inside the track and is not added again.
  EXPECT_EQ(source.Position(), 450u + 150u + 1000u);

  // A short track is raised to 302 sectors.
  tracks.index1 = {200};
  CCdpFileSysNode* two = File(mpegav, kData + "avseq00.m1p", "AVSEQ02.DAT");
  source.InitializeNode(two, &entry);
  ASSERT_TRUE(source.ApplyVCDRules(two, &entry));
  EXPECT_EQ(toc.SessionGet(0).TrackGet(1).IndexGet(1), 302u);
  // The end margin holds what was added to reach the minimum: 302 - 200 = 102.
  EXPECT_EQ(toc.SessionGet(0).TrackGet(1).m_endMargin, 102u);

  // A file that cannot be mounted ends the listing of its folder.
  tracks.mountOk = false;
  CCdpFileSysNode* three = File(mpegav, kData + "avseq00.m1p", "AVSEQ03.DAT");
  source.InitializeNode(three, &entry);
  EXPECT_FALSE(source.ApplyVCDRules(three, &entry));
}

TEST(VcdSource, Form2ReadZeroFillsOnlyTheLastSector) {
  qeltest::TempFolder dir("vcdread");
  const std::string path = dir / "item.dat";
  // 5000 bytes make two full sectors of 2324 bytes and a third with the remaining 352.
  qeltest::WriteFileText(path, std::string(5000, 'm'));
  CCdpFileSysNode root;
  CCdpFileSysNode* segment = Folder(&root, "SEGMENT");
  CCdpFileSysNode* item = File(segment, path, "ITEM0001.DAT");
  // The flag is set by hand because ApplyVCDRules, which would set it for a segment item, is not
  // called in this test.
  item->m_attributes |= CDP_ATTR_XA_SUBHEADER;
  CCdxTOC toc;
  Source source(toc, 0);
  BYTE block[2332];
  DWORD got = 0;
  {
    void* file = source.Open(item->GetSourceValue(), CCdpObject::eFileData);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(source.Read(file, block, sizeof(block), got));
    ASSERT_TRUE(source.Read(file, block, sizeof(block), got));
    ASSERT_TRUE(source.Read(file, block, sizeof(block), got));  // 352 bytes and zeros
    // Even the short last sector is reported at full size, so the caller can go on counting in
    // whole sectors.
    EXPECT_EQ(got, 2332u);
    // The data starts behind the 8 subheader bytes, so byte 351 of the data is the last one from
    // the file and byte 352 the first fill byte.
    EXPECT_EQ(block[8 + 351], 'm');
    EXPECT_EQ(block[8 + 352], 0);
    source.Close(file);
  }
  {
    // A file that became shorter after the layout: a read failure, not zeros.
    void* file = source.Open(item->GetSourceValue(), CCdpObject::eFileData);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::truncate(path.c_str(), 3000);
    // The first sector still lies within the 3000 bytes left. The second finds just 676 of its
    // 2324 bytes although the file had 5000 when it was laid out, so it is not the last sector and
    // must fail instead of being filled up.
    ASSERT_TRUE(source.Read(file, block, sizeof(block), got));
    EXPECT_FALSE(source.Read(file, block, sizeof(block), got));
    source.Close(file);
  }
}

TEST(VcdSource, Form2SubheadersFollowTheMpegSectors) {
  std::ifstream in(kData + "avseq00.m1p", std::ios::binary);
  ASSERT_TRUE(in);
  std::set<std::vector<int>> seen;
  BYTE block[2332];
  // The data is read behind the 8 bytes that SectorSubheader fills in. A tail shorter than a
  // sector ends the loop and is not looked at.
  while (in.read(reinterpret_cast<char*>(block + 8), 2324)) {
    CCdpVcdFileSysInterface::SectorSubheader(block, FALSE);
    // The subheader is four bytes stored twice in a row, and the two copies have to be equal.
    EXPECT_EQ(std::memcmp(block, block + 4, 4), 0);
    // The lowest bit of the third byte is masked out, so sectors that differ in nothing else count
    // as the same kind.
    seen.insert({block[0], block[1], block[2] & 0xFE, block[3]});
  }
  // Video sectors and audio sectors of a Video CD sequence.
  EXPECT_TRUE(seen.count({1, 1, 0x62, 0x0F})) << seen.size();
  EXPECT_TRUE(seen.count({1, 1, 0x64, 0x7F}));
  // A sector that is no MPEG pack keeps the default.
  std::memset(block, 0x55, sizeof(block));
  CCdpVcdFileSysInterface::SectorSubheader(block, FALSE);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[2], 0x60);
  // The second argument changes the first byte: 1 with FALSE, 0 with TRUE, here for the same data.
  CCdpVcdFileSysInterface::SectorSubheader(block, TRUE);
  EXPECT_EQ(block[0], 0);
}

// The whole road: an authored Video CD laid out through the image recorder.
TEST(VcdSource, AuthoredVideoCdThroughTheImageRecorder) {
  std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
  if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
  // The process id keeps the value apart from that of another test run going on at the same time.
  // It is set before the device manager is built.
  setenv("QEL_OBJECT_NAMESPACE", ("qeltest-vcdsource-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath(database.c_str());
  // Declared before the manager, which is given its address, so the log is destroyed after it.
  QuietLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  // The folder is declared before the authoring object that works in it, so it still exists when
  // that object is destroyed.
  qeltest::TempFolder dir("vcdroad");
  CCdaAuthoring authoring(FALSE, TRUE, log, dir.Path().c_str(), 0);
  CCdaPlayList* list = authoring.CreatePlayList();
  ASSERT_NE(list->AddItem(CdaFileMPEG, (kData + "avseq00.m1p").c_str()), 0u);
  ASSERT_NE(list->AddItem(CdaFileSegment, (kData + "item0000.m1p").c_str()), 0u);
  CCdpFileSysNode root(nullptr, "", "", nullptr, -1, 0);
  ASSERT_TRUE(authoring.GenerateCoreFiles(&root));
  CCdxTOC toc;
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660;
  settings.m_capacity = 0xFFFFFFF0u;
  // The source reports 1 for success and 0 for failure through this variable; the -1 would show a
  // constructor that left it untouched.
  int result = -1;
  // The constructor runs the whole layout, so the result, the tracks in `toc` and the locations in
  // the tree can be checked straight after it.
  CCdpVcdFileSysInterface source(result, toc, &manager, &log, &root, &settings);
  ASSERT_EQ(result, 1) << ::testing::PrintToString(log.ids);
  ASSERT_EQ(toc.SessionTot(), 1u);
  EXPECT_EQ(toc.SessionGet(0).m_type, 2u);
  // One data track and one sequence track: the segment item lies inside the data track and adds no
  // track of its own.
  ASSERT_EQ(toc.SessionGet(0).TrackTot(), 2u);
  // The data track, then the sequence.
  EXPECT_EQ(toc.SessionGet(0).TrackGet(0).m_mode, 2u);
  EXPECT_TRUE(toc.SessionGet(0).TrackGet(1).NeedProcessing());
  CCdpFileSysNode* item = root.SearchFileSystem("SEGMENT\\ITEM0001.DAT");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetLocation() % 150, 0);
  authoring.UpdateLocations(&root);

  // A sequence file that cannot be mounted fails the layout and leaves the
  // caller's layout as it was.
  CCdpFileSysNode* mpegav = root.SearchFileSystem("MPEGAV");
  ASSERT_NE(mpegav, nullptr);
  // Nothing was ever written at this path, so the mount must fail. The earlier nodes stay in the
  // tree, and the failure comes after parts that can be laid out.
  File(mpegav, dir / "gone.mpg", "AVSEQ02.DAT");
  CCdxTOC other;
  other.m_sessions.Add(CCdxSession());
  CCdpVcdFileSysInterface failing(result, other, &manager, &log, &root, &settings);
  EXPECT_EQ(result, 0);
  // The session was handed in empty with its default type, so a half-finished layout would show up
  // as a track or a changed type.
  EXPECT_EQ(other.SessionGet(0).TrackTot(), 0u);
  EXPECT_EQ(other.SessionGet(0).m_type, CCdxSession().m_type);
}

}  // namespace

namespace {

// Reads a track of the laid-out disc through a reader of the recorder in
// raw 2,352-byte sectors and appends them to `bin`.
bool AppendRaw(CCdxCDReader& reader, CCdxTrack& track, std::ofstream& bin, DWORD skip) {
  // The mount works on a copy, so whatever the reader changes in the medium does not reach the
  // caller's track.
  CCdxMedium medium = track.m_medium;
  if (!reader.MediumMount(medium, 0xFFFFFFFFu)) return false;
  bool ok = reader.TrackRead(TRUE, track, CDX_BLOCK_2352, 0) != FALSE;
  for (DWORD left = track.m_length; ok && left > 0;) {
    // At most 16 sectors are asked for at a time: a track of 1000 sectors takes 62 requests of 16
    // and one of 8, if each is met in full.
    DWORD n = std::min<DWORD>(left, 16);
    std::vector<BYTE> space(16 * 2352);
    BYTE* buffer = space.data();
    // BlocksRead takes both arguments by reference, so it may point `buffer` at memory of its own
    // or return fewer sectors than asked. A count of zero has to end the loop as a failure, since
    // `left` would never get smaller.
    if (!reader.BlocksRead(buffer, n) || buffer == nullptr || n == 0) {
      ok = false;
      break;
    }
    // Skipped sectors are read and then left out of the file. With a skip of 150 and requests of
    // 16, nine blocks are dropped whole (144 sectors); the tenth loses 6 and writes 10.
    const DWORD dropped = std::min(skip, n);
    skip -= dropped;
    bin.write(reinterpret_cast<const char*>(buffer) + static_cast<size_t>(dropped) * 2352,
              static_cast<std::streamsize>(n - dropped) * 2352);
    // `left` counts the sectors read, including the dropped ones, because the track length
    // includes the pre-gap.
    left -= n;
  }
  // Reached after a failed read as well, so once the mount has succeeded the track is closed and
  // the medium released in each case.
  reader.TrackRead(FALSE, track, CDX_BLOCK_2352, 0);
  reader.MediumRelease(0);
  return ok;
}

std::string Msf(DWORD lba) {
  char text[16];
  // There are 75 sectors in a second and 4500 in a minute: 4650 gives 01:02:00. No lead of two
  // seconds is added, because the cue sheet counts from the start of the image file.
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", lba / 4500, lba / 75 % 60, lba % 75);
  return text;
}

// Reads every track of the laid-out session back through a reader of the
// image recorder and stores the disc as "disc.bin" and "disc.cue" in
// `folder`; the image file starts after the first track's pre-gap.
bool WriteBinCue(CCdxDeviceMgr& manager, CCdxLog& log, CCdxSession& session, const std::string& folder) {
  CCdxCDChangerRange range;
  CCdxCDReader* reader = manager.CDReaderOpen(0, 16, range, &log, nullptr);
  if (reader == nullptr) return false;
  std::ofstream out(folder + "/disc.bin", std::ios::binary);
  std::string cue = "FILE \"disc.bin\" BINARY\n";
  // Counts sectors from the start of the first pre-gap. The image file begins 150 sectors later,
  // so positions in the cue sheet are `at` - 150.
  DWORD at = 0;
  bool ok = true;
  for (DWORD t = 0; t < session.TrackTot(); ++t) {
    CCdxTrack& track = session.TrackGet(t);
    track.m_start = at;
    char head[64];
    std::snprintf(head, sizeof(head), "  TRACK %02u MODE2/2352\n", t + 1);
    cue += head;
    // The first track gets no INDEX 00, because its pre-gap is not in the file.
    if (t > 0) cue += "    INDEX 00 " + Msf(at - 150) + "\n";
    // If the first track has 600 sectors with its pre-gap, the second starts at 600: INDEX 00 is
    // sector 450 of the file (00:06:00), and with a pre-gap of 150 INDEX 01 is sector 600
    // (00:08:00).
    cue += "    INDEX 01 " + Msf(t > 0 ? at - 150 + track.IndexGet(0) : 0) + "\n";
    // The sectors dropped here must match the 150 taken off in the cue sheet, or the indexes of
    // the later tracks would shift. The call stands before `ok`, so later tracks are still read
    // after a failure.
    ok = AppendRaw(*reader, track, out, t == 0 ? track.m_preGap : 0) && ok;
    at += track.m_length;
  }
  // Closing writes out what is still buffered, which has to happen before another program opens
  // the image.
  out.close();
  manager.CDReaderClose(reader, &log);
  return ok && qeltest::WriteFileText(folder + "/disc.cue", cue);
}

// Lines of a vcd-info report that do not depend on addresses, album id,
// preparer or the end list's number.
std::vector<std::string> ComparableLines(const std::string& report) {
  std::vector<std::string> out;
  const size_t from = report.find("VCD/INFO.VCD");
  const size_t to = report.find("CD-ROM TRACKS");
  // A report without the control file section gives an empty list, so two such reports would
  // compare as equal; the caller has to rule that out.
  if (from == std::string::npos) return out;
  const char* keep[] = {"NOI:",      "NOS:",    "play-item",    "ofs[",          "number of segments", "psd size",
                        "pal flags", "(bslbf)", "volume count", "volume number", "restriction:",       "audio: ",
                        "default:",  "area",    "wait:",        "next:"};
  bool plainPsd = false;
  for (const std::string& line : qeltest::SplitLines(report.substr(from, to == std::string::npos ? to : to - from))) {
    if (line.find("ENTRY[") != std::string::npos) continue;  // entry numbers follow the scan points
    // The state holds from one file heading to the next, so the lines below a heading are judged
    // by the file they belong to.
    if (line.rfind("VCD/", 0) == 0 || line.rfind("EXT/", 0) == 0) plainPsd = line == "VCD/PSD.VCD";
    // Selection lists carry flags 1: a reader then shows the fill bytes of
    // the plain descriptors as areas. Areas count in the extended file.
    if (plainPsd && line.find("area") != std::string::npos) continue;
    // The first key found decides, and the line is stored once even if it contains several keys.
    for (const char* k : keep) {
      const size_t at = line.find(k);
      if (at == std::string::npos) continue;
      // From the key on: the flags byte and the previous list stay out.
      std::string kept = std::string(k) == "next:" || std::string(k) == "NOS:" ? line.substr(at) : line;
      out.push_back(kept);
      break;
    }
  }
  return out;
}

// The disc of vcdimager's check_vcd20.xml rebuilt through the authoring
// interface, laid out by the Video CD source, read back through the image
// recorder in raw sectors and stored as BIN/CUE: vcd-info reads its control
// files as vcdimager's own report of that project shows them, and vcdxrip
// gets the sequences back unchanged.
TEST(VcdSource, CheckProjectReadsLikeTheReference) {
  if (!qeltest::ToolInstalled("vcd-info") || !qeltest::ToolInstalled("vcdxrip")) GTEST_SKIP() << "vcdimager missing";
  std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
  if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
  setenv("QEL_OBJECT_NAMESPACE", ("qeltest-vcdraw-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath(database.c_str());
  QuietLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  qeltest::TempFolder dir("vcdraw");
  const std::string sequence = kData + "avseq00.m1p", still = kData + "item0000.m1p";

  CCdaAuthoring authoring(FALSE, TRUE, log, dir.Path().c_str(), 0);
  authoring.GetAlbum()->SetAlbumIdentification("CHECK");
  authoring.GetAlbum()->SetNumberOfVolumes(1);
  authoring.GetAlbum()->SetVolumeID(4);
  authoring.GetAlbum()->SetAlbumCategory(CdaRestriction1);
  // The lists are numbered in the order of their creation: the menu is 1, `first` 2, `second` 3
  // and the empty list 4. The calls below refer to these numbers, so the order must stay as it is.
  CCdaSelectionList* menu = authoring.CreateSelectionList(still.c_str(), FALSE);
  ASSERT_NE(menu, nullptr) << authoring.GetLastError();
  CCdaPlayList* first = authoring.CreatePlayList();
  CCdaPlayList* second = authoring.CreatePlayList();
  authoring.CreatePlayList();  // list 4 stays empty: the end of the play
  // The same file is added four times, twice to each list. The numbers of the first and the last
  // are kept for the chapters.
  const DWORD s0 = first->AddItem(CdaFileMPEG, sequence.c_str());
  ASSERT_NE(s0, 0u) << first->GetLastError();
  ASSERT_NE(first->AddItem(CdaFileMPEG, sequence.c_str()), 0u);
  ASSERT_NE(second->AddItem(CdaFileMPEG, sequence.c_str()), 0u);
  const DWORD s3 = second->AddItem(CdaFileMPEG, sequence.c_str());
  ASSERT_NE(s3, 0u);
  ASSERT_NE(first->AddItem(CdaFileSegment, still.c_str()), 0u);
  ASSERT_NE(second->AddItem(CdaFileSegment, still.c_str()), 0u);
  // A chapter is made inside a sequence that is already in the list, and its number is then added
  // as a play item of its own. The sequences therefore have to be added first.
  ASSERT_NE(first->AddItem(first->AddChapter(s0, 0, 0, 0)), 0u);
  ASSERT_NE(second->AddItem(second->AddChapter(s3, 0, 0, 0)), 0u);
  for (CCdaPlayList* list : {first, second}) {
    list->SetReturnListID(4);
    list->SetPlayItemWaitTime(5);
  }
  first->SetNextListID(3);
  second->SetNextListID(4);
  // Key 1 leads to list 2, key 2 to list 3 and key 3 to the empty list 4, which ends the play.
  ASSERT_EQ(menu->AddSelection(1, 2, 0, 0, 0, 0), 2u);
  ASSERT_EQ(menu->AddSelection(2, 3, 0, 0, 0, 0), 3u);
  ASSERT_EQ(menu->AddSelection(3, 4, 0, 0, 0, 0), 4u);
  menu->SetNextListID(4);
  menu->SetReturnListID(4, 10, 20, 20, 20);
  menu->SetLoopCount(1);

  CCdpFileSysNode root(nullptr, "", "", nullptr, -1, 0);
  ASSERT_TRUE(authoring.GenerateCoreFiles(&root)) << authoring.GetLastError();
  CCdxTOC toc;
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660;
  settings.m_capacity = 0xFFFFFFF0u;
  std::strcpy(settings.m_volumeId, "VIDEOCD");
  std::strcpy(settings.m_systemId, "CD-RTOS CD-BRIDGE");
  int result = -1;
  CCdpVcdFileSysInterface source(result, toc, &manager, &log, &root, &settings);
  ASSERT_EQ(result, 1) << ::testing::PrintToString(log.ids);
  // Stands between the layout, which gives the nodes their locations, and the reading of the disc
  // in WriteBinCue.
  authoring.UpdateLocations(&root);
  CCdxSession& session = toc.SessionGet(0);
  // One data track and four sequence tracks: a sequence gets its own track each time it is added,
  // even from the same file. Stills and chapters add none.
  ASSERT_EQ(session.TrackTot(), 5u);

  ASSERT_TRUE(WriteBinCue(manager, log, session, dir.Path()));

  // The command changes into the folder first, because the cue sheet names the image file without
  // a path.
  const auto info = qeltest::RunTool("cd " + qeltest::ShellQuote(dir.Path()) + " && vcd-info --cue-file disc.cue");
  ASSERT_TRUE(info.Ok()) << info.output;
  EXPECT_NE(info.output.find("VCD 2.0 detected"), std::string::npos);
  const std::vector<std::string> ours = ComparableLines(info.output);
  const std::vector<std::string> reference = ComparableLines(qeltest::ReadFileText(kData + "vcd20_test1.right"));
  // Guards the comparison below: with an empty reference, a report that also lacks the section
  // would pass.
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(ours, reference) << info.output;

  // The sequences come back out as they went in.
  const auto rip = qeltest::RunTool("cd " + qeltest::ShellQuote(dir.Path()) + " && vcdxrip --cue-file disc.cue");
  ASSERT_TRUE(rip.Ok()) << rip.output;
  const std::string original = qeltest::ReadFileText(sequence);
  // Of the four extracted sequences the first and the last are compared, so a shift that builds up
  // over the tracks would show.
  for (const char* name : {"avseq01.mpg", "avseq04.mpg"})
    EXPECT_TRUE(qeltest::ReadFileText(dir / name) == original) << name << "\n" << rip.output;
}

TEST(VcdSource, SuperVideoCdReadsAsOne) {
  if (!qeltest::ToolInstalled("vcd-info") || !qeltest::ToolInstalled("ffmpeg")) GTEST_SKIP() << "tools missing";
  std::string database = std::string(QEL_OUT_DIR) + "/qel.inf";
  if (!std::ifstream(database)) GTEST_SKIP() << "device database not built";
  setenv("QEL_OBJECT_NAMESPACE", ("qeltest-svcdraw-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath(database.c_str());
  QuietLog log;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 5000, &log, 0, 0);
  ASSERT_TRUE(ok);
  qeltest::TempFolder dir("svcdraw");
  const std::string clip = dir / "clip.mpg";
  // The clip is encoded anew in each run, so there is no stored report to compare with, and the
  // checks below look for single lines.
  ASSERT_TRUE(qeltest::RunTool("ffmpeg -v error -y -f lavfi -i testsrc=rate=25 -f lavfi -i sine=sample_rate=44100 "
                               "-t 2 -target pal-svcd -ac 2 " +
                               qeltest::ShellQuote(clip))
                  .Ok());
  // The first argument is TRUE here and FALSE in the Video CD tests; it makes the authoring object
  // write a Super Video CD.
  CCdaAuthoring authoring(TRUE, TRUE, log, dir.Path().c_str(), 0);
  CCdaPlayList* list = authoring.CreatePlayList();
  ASSERT_NE(list->AddItem(CdaFileMPEG, clip.c_str()), 0u) << list->GetLastError();
  ASSERT_NE(list->AddItem(CdaFileMPEG, clip.c_str()), 0u);
  CCdpFileSysNode root(nullptr, "", "", nullptr, -1, 0);
  ASSERT_TRUE(authoring.GenerateCoreFiles(&root));
  CCdxTOC toc;
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660;
  settings.m_capacity = 0xFFFFFFF0u;
  std::strcpy(settings.m_volumeId, "SUPERVCD");
  std::strcpy(settings.m_systemId, "CD-RTOS CD-BRIDGE");
  int result = -1;
  CCdpVcdFileSysInterface source(result, toc, &manager, &log, &root, &settings);
  ASSERT_EQ(result, 1);
  // The source was not told the kind: it finds it from the control files in the tree.
  EXPECT_EQ(source.GetKind(), 1u);
  authoring.UpdateLocations(&root);
  // The clip was added twice, so two sequence tracks follow the data track.
  ASSERT_EQ(toc.SessionGet(0).TrackTot(), 3u);
  ASSERT_TRUE(WriteBinCue(manager, log, toc.SessionGet(0), dir.Path()));
  const auto info = qeltest::RunTool("cd " + qeltest::ShellQuote(dir.Path()) + " && vcd-info --cue-file disc.cue");
  ASSERT_TRUE(info.Ok()) << info.output;
  EXPECT_NE(info.output.find("SVCD detected"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find(" ID: `SUPERVCD'"), std::string::npos);
  EXPECT_NE(info.output.find(" entries: 2"), std::string::npos);
  // The first entry points to track 2, because track 1 is the data track.
  EXPECT_NE(info.output.find("ENTRY[01]: track#  2 (SEQUENCE[1])"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("play-item[1]: SEQUENCE[1] (0x0003)"), std::string::npos);
}

}  // namespace

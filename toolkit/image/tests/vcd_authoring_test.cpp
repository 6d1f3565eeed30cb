// Video CD and Super Video CD authoring: item validation, play and
// selection lists, the control files and the folder tree.
#include "image/vcd_authoring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"

namespace {

// QEL_TESTDATA_DIR has to be defined by the build. The two paths below are built from this string,
// so it must stay above them.
const std::string kData = std::string(QEL_TESTDATA_DIR) + "/vcdimager/";
const std::string kSequence = kData + "avseq00.m1p";  // 75 sectors of 2,324 bytes, PAL
const std::string kStill = kData + "item0000.m1p";    // PAL still with a high-resolution picture

class QuietLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  // The log is handed the event and has to delete it. The using declaration keeps the base class's
  // other Event overloads visible, which this override would otherwise hide.
  void Event(SCdxEvent* event) override { delete event; }
};

// Returns the first file of that name in any folder, read from its source on disk at the time of
// the call. A name that is not listed gives an empty string, just like an empty file.
std::string FileBytes(const CCdaAuthoringFiles& files, const char* name) {
  for (DWORD i = 0; i < files.GetSize(); ++i)
    if (std::strcmp(files.GetAt(i)->name, name) == 0) return qeltest::ReadFileText(files.GetAt(i)->source);
  return "";
}

// Compares the folder as well as the name, and does not look at the file on disk.
bool HasFile(const CCdaAuthoringFiles& files, const char* folder, const char* name) {
  for (DWORD i = 0; i < files.GetSize(); ++i)
    if (std::strcmp(files.GetAt(i)->name, name) == 0 && std::strcmp(files.GetAt(i)->folder, folder) == 0) return true;
  return false;
}

// The control files store numbers high byte first. The casts are needed because a plain char may
// be signed, and a byte such as 0xFF would then spread ones over the upper bits. The caller makes
// sure that at + 1 lies inside the string.
unsigned Be16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]);
}

class Authoring : public ::testing::Test {
 protected:
  // Makes a clip with ffmpeg in the test's folder; "" when ffmpeg fails.
  std::string Clip(const std::string& name, const std::string& arguments) {
    const std::string path = folder / name;
    // The caller's arguments come after both inputs, so they act as output options and can
    // override what an earlier -target has set.
    const auto run = qeltest::RunTool(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
        "sine=sample_rate=44100 " +
        arguments + " " + qeltest::ShellQuote(path));
    return run.Ok() ? path : "";
  }
  std::unique_ptr<CCdaAuthoring> Vcd() {
    // The first argument chooses the kind of disc: FALSE for a Video CD, TRUE for a Super Video
    // CD.
    return std::make_unique<CCdaAuthoring>(FALSE, TRUE, log, folder.Path().c_str(), 0);
  }

  qeltest::TempFolder folder{"vcdauth"};
  QuietLog log;
};

TEST_F(Authoring, SequencesAndSegmentItemsAreRegistered) {
  auto a = Vcd();
  CCdaPlayList* list = a->CreatePlayList();
  const DWORD seq = list->AddItem(CdaFileMPEG, kSequence.c_str());
  ASSERT_NE(seq, 0u) << list->GetLastError();
  const DWORD item = list->AddItem(CdaFileSegment, kStill.c_str());
  ASSERT_NE(item, 0u) << list->GetLastError();
  EXPECT_EQ(list->GetTotItems(), 2u);
  // Lists hold play item numbers, not keys. Tracks count from 2, as track 1 is not a sequence, and
  // segments from 1000.
  EXPECT_EQ(list->GetItem(0), 2);     // the first track
  EXPECT_EQ(list->GetItem(1), 1000);  // segment 1
  // 75 sectors and the 150-sector pregap; the segment item rounds to 150.
  EXPECT_EQ(a->GetUsedBlocks(), 225u + 150u + 1601u);
}

TEST_F(Authoring, ValidationErrorsAsATable) {
  QEL_REQUIRE_TOOL("ffmpeg");
  struct Case {
    std::string what;
    std::string path;
    ECdaFileType type;
    DWORD error;
  };
  // The clips are made while this table is being built, so ffmpeg has run for all rows before the
  // first one is checked.
  const Case cases[] = {
      {"48 kHz audio", Clip("a48.mpg", "-t 1 -target pal-vcd -ar 48000"), CdaFileMPEG, kCdaErrSamplingRate},
      {"MPEG-2 video", Clip("m2.mpg", "-t 1 -target pal-vcd -c:v mpeg2video -f vob"), CdaFileMPEG, kCdaErrMpegVersion},
      {"wrong size", Clip("small.mpg", "-t 1 -target pal-vcd -s 320x240"), CdaFileMPEG, kCdaErrPictureSize},
      {"audio rate", Clip("r128.mpg", "-t 1 -target pal-vcd -b:a 128k"), CdaFileMPEG, kCdaErrAudioBitRate},
      {"still as sequence", kStill, CdaFileMPEG, kCdaErrStillSequence},
      {"missing file", folder / "none.mpg", CdaFileMPEG, kCdaErrNotFound},
      {"not MPEG", kData + "check_vcd20.xml", CdaFileSegment, kCdaErrMpegInfo},
  };
  for (const Case& c : cases) {
    // An empty path means that ffmpeg failed; without this check it would look like a file refused
    // by the validation.
    ASSERT_FALSE(c.path.empty()) << c.what;
    // Each row gets its own authoring object, so an error or item from one row cannot affect the
    // next.
    auto a = Vcd();
    CCdaPlayList* list = a->CreatePlayList();
    EXPECT_EQ(list->AddItem(c.type, c.path.c_str()), 0u) << c.what;
    EXPECT_EQ(list->GetLastError(), c.error) << c.what;
    // A refused file must leave the list as it was, besides returning key 0.
    EXPECT_EQ(list->GetTotItems(), 0u) << c.what;
  }
  // The same stream is fine on a disc of its norm with good audio.
  auto a = Vcd();
  // The same target without the altered option is accepted, which ties the errors above to the one
  // thing each row changes.
  const std::string good = Clip("good.mpg", "-t 1 -target pal-vcd");
  EXPECT_NE(a->CreatePlayList()->AddItem(CdaFileMPEG, good.c_str()), 0u);
}

TEST_F(Authoring, PlayListsAreNumberedInCreationOrder) {
  auto a = Vcd();
  a->CreatePlayList();
  a->CreatePlayList();
  CCdaPlayList* third = a->CreatePlayList();
  EXPECT_EQ(third->GetListID(), 3);
  EXPECT_EQ(third->GetPreviousListID(), 2);
  // Next and return start as the list's own number plus one, even though list 4 has not been
  // created.
  EXPECT_EQ(third->GetNextListID(), 4);
  EXPECT_EQ(third->GetReturnListID(), 4);
  // Setting a link is stricter than the default: list 9 does not exist, so the call fails and the
  // old value stays.
  EXPECT_FALSE(third->SetNextListID(9));
  EXPECT_EQ(third->GetNextListID(), 4);
  EXPECT_TRUE(third->SetNextListID(1));
  EXPECT_EQ(third->GetNextListID(), 1);
}

TEST_F(Authoring, PlayListHoldsAtMost255Items) {
  auto a = Vcd();
  CCdaPlayList* list = a->CreatePlayList();
  const DWORD key = list->AddItem(CdaFileMPEG, kSequence.c_str());
  ASSERT_NE(key, 0u);
  // Adding by key lists the same item again and returns the same key, without registering the file
  // anew. The first entry and these 254 fill the list to 255.
  for (int i = 1; i < 255; ++i) ASSERT_EQ(list->AddItem(key), key) << i;
  EXPECT_EQ(list->AddItem(key), 0u);
  EXPECT_EQ(list->GetLastError(), kCdaErrPlayListFull);
  EXPECT_EQ(list->GetTotItems(), 255u);
  EXPECT_EQ(list->AddItem(999999u), 0u);
}

TEST_F(Authoring, SelectionListRules) {
  auto a = Vcd();
  CCdaPlayList* play = a->CreatePlayList();
  const DWORD seq = play->AddItem(CdaFileMPEG, kSequence.c_str());
  CCdaSelectionList* menu = a->CreateSelectionList(kStill.c_str(), FALSE);
  ASSERT_NE(menu, nullptr) << a->GetLastError();
  // Play lists and selection lists share one sequence of numbers, so the menu after list 1 is list
  // 2.
  EXPECT_EQ(menu->GetListID(), 2);
  // A failed AddSelection returns all ones. Here the selection number is out of range; below, the
  // number is fine but list 7 does not exist.
  EXPECT_EQ(menu->AddSelection(99, 1, 0, 0, 0, 0), static_cast<DWORD>(-1));
  EXPECT_EQ(menu->GetLastError(), kCdaErrSelection);
  EXPECT_EQ(menu->AddSelection(1, 7, 0, 0, 0, 0), static_cast<DWORD>(-1));
  EXPECT_EQ(menu->GetLastError(), kCdaErrNoList);
  EXPECT_FALSE(menu->EnableNumeric(TRUE));  // no default yet
  EXPECT_EQ(menu->AddSelection(3, 1, 250, 10, 10, 5), 1u);
  // The total follows the highest selection number: setting only number 3 makes it three.
  EXPECT_EQ(menu->GetTotSelections(), 3u);
  EXPECT_EQ(menu->GetSelectionListID(2), 1);
  // Areas take four bytes each. The four fixed ones fill the first 16 bytes, so selection n starts
  // at 16 + 4 x (n - 1), which is 24 for the third.
  const BYTE* area = menu->GetAreas() + 16 + 4 * 2;
  EXPECT_EQ(area[2], 4);  // 250 + 10 wraps at 256
  // An area is given as a corner with width and height but stored as two corners: 10 + 5 = 15.
  EXPECT_EQ(area[3], 15);
  menu->SetJumpTiming(TRUE);
  EXPECT_EQ(menu->GetJumpTiming(), 1);

  // A menu item cannot be removed; a default needs a track or entry.
  EXPECT_FALSE(play->RemoveItem(seq + 1));  // the menu's own item
  EXPECT_EQ(play->GetLastError(), kCdaErrInMenu);
  // The still is a segment, so it can be a menu's picture but not a default that needs a track.
  EXPECT_EQ(a->CreateSelectionList(seq + 1, TRUE), nullptr);
  EXPECT_EQ(a->GetLastError(), kCdaErrNotTrack);
  CCdaSelectionList* withDefault = a->CreateSelectionList(seq, TRUE);
  ASSERT_NE(withDefault, nullptr);
  // The offset for the default selection changes from 0xFFFD to 0xFFFE once numeric selection is
  // enabled, which needs a default to be present.
  EXPECT_EQ(withDefault->GetDefaultOffset(), 0xFFFD);
  EXPECT_TRUE(withDefault->EnableNumeric(TRUE));
  EXPECT_EQ(withDefault->GetDefaultOffset(), 0xFFFE);
  EXPECT_EQ(a->CreateSelectionList(12345u, FALSE), nullptr);
  EXPECT_EQ(a->GetLastError(), kCdaErrNoItem);
}

TEST_F(Authoring, ControlFilesOfOnePlayList) {
  auto a = Vcd();
  CCdaPlayList* list = a->CreatePlayList();
  ASSERT_NE(list->AddItem(CdaFileMPEG, kSequence.c_str()), 0u);
  // Adding by path a second time makes a second track from the same file, while adding by key
  // would only list the first one again.
  ASSERT_NE(list->AddItem(CdaFileMPEG, kSequence.c_str()), 0u);
  CCdpFileSysNode root;
  ASSERT_TRUE(a->GenerateCoreFiles(&root)) << a->GetLastError();
  const CCdaAuthoringFiles& files = *a->GetAuthoringFiles();
  const std::string info = FileBytes(files, "INFO.VCD");
  ASSERT_EQ(info.size(), 2048u);
  EXPECT_EQ(info.substr(0, 8), "VIDEO_CD");
  EXPECT_EQ(info[8], 2);
  // The play list takes 14 bytes and two for each of its two items, 18 in all, padded to 24. The
  // 8-byte end descriptor brings the total to 32.
  EXPECT_EQ(Be16(info, 44) << 16 | Be16(info, 46), 32u);   // PSD size
  EXPECT_EQ(Be16(info, 52), 1u);                           // highest list number
  // Bit 0 stands for track 2 and bit 1 for track 3, so two PAL tracks give 0x03.
  EXPECT_EQ(static_cast<unsigned char>(info[30]), 0x03u);  // tracks 2 and 3 are PAL
  const std::string psd = FileBytes(files, "PSD.VCD");
  const std::string psdX = FileBytes(files, "PSD_X.VCD");
  EXPECT_EQ(psd.size(), 32u);
  EXPECT_EQ(psdX.size(), 32u);
  EXPECT_EQ(static_cast<unsigned char>(psd[0]), 0x10u);
  EXPECT_EQ(psd[1], 2);
  // The item numbers start at byte 14, two bytes each, and are the tracks 2 and 3.
  EXPECT_EQ(Be16(psd, 14), 2u);
  EXPECT_EQ(Be16(psd, 16), 3u);
  EXPECT_EQ(static_cast<unsigned char>(psd[24]), 0x1Fu);  // end descriptor
  // Next and return name list 2, which does not exist: the end descriptor.
  EXPECT_EQ(Be16(psd, 6), 3u);
  EXPECT_EQ(Be16(psd, 4), 0xFFFFu);  // previous list 0: none
  const std::string lot = FileBytes(files, "LOT.VCD");
  // The table has 32,768 entries of two bytes, with list n at byte 2 x n. Entries without a list
  // hold 0xFFFF.
  ASSERT_EQ(lot.size(), 65536u);
  EXPECT_EQ(Be16(lot, 0), 0x0000u);
  EXPECT_EQ(Be16(lot, 2), 0x0000u);  // list 1
  EXPECT_EQ(Be16(lot, 4), 0xFFFFu);
  const std::string entries = FileBytes(files, "ENTRIES.VCD");
  EXPECT_EQ(entries.substr(0, 8), "ENTRYVCD");
  EXPECT_EQ(Be16(entries, 10), 2u);
  // Each entry takes four bytes from byte 12 on: the track, then minutes, seconds and frames.
  EXPECT_EQ(entries[12], 0x02);
  EXPECT_EQ(entries[16], 0x03);
  // The tree: CDI (empty), VCD, EXT, MPEGAV, SEGMENT.
  ASSERT_NE(root.SearchFileSystem("CDI"), nullptr);
  EXPECT_EQ(root.SearchFileSystem("CDI")->FirstChild(), nullptr);
  EXPECT_NE(root.SearchFileSystem("VCD\\INFO.VCD"), nullptr);
  EXPECT_NE(root.SearchFileSystem("EXT\\LOT_X.VCD"), nullptr);
  EXPECT_NE(root.SearchFileSystem("MPEGAV\\AVSEQ01.DAT"), nullptr);
  EXPECT_NE(root.SearchFileSystem("MPEGAV\\AVSEQ02.DAT"), nullptr);
  EXPECT_NE(root.SearchFileSystem("SEGMENT"), nullptr);

  // A track whose file lies at sector 1,000 gets its start entry at
  // 970 + 150 = 1,120 sectors (00:14:70).
  root.SearchFileSystem("MPEGAV\\AVSEQ01.DAT")->SetLocation(1000);
  // The node's location must be set before this call, which writes the start times anew into the
  // entries file; the text read earlier does not change.
  a->UpdateLocations(&root);
  const std::string moved = FileBytes(files, "ENTRIES.VCD");
  EXPECT_EQ(static_cast<unsigned char>(moved[13]), 0x00u);
  // 1,120 sectors are 14 x 75 + 70, and both parts are stored as decimal digits in hex, so 14
  // appears as 0x14 and 70 as 0x70.
  EXPECT_EQ(static_cast<unsigned char>(moved[14]), 0x14u);
  EXPECT_EQ(static_cast<unsigned char>(moved[15]), 0x70u);

  // Temporary files go with Clear.
  const std::string infoPath = files.GetAt(0)->source;
  a->Clear();
  EXPECT_TRUE(qeltest::ReadFileText(infoPath).empty());
}

TEST_F(Authoring, SelectionListSizesPlainAndExtended) {
  auto a = Vcd();
  CCdaPlayList* list = a->CreatePlayList();
  ASSERT_NE(list->AddItem(CdaFileMPEG, kSequence.c_str()), 0u);
  CCdaSelectionList* menu = a->CreateSelectionList(kStill.c_str(), FALSE);
  ASSERT_NE(menu, nullptr);
  for (BYTE n = 1; n <= 3; ++n) menu->AddSelection(n, 1, 10, 20, 20, 20);
  // BuildPSD works in memory, so both forms can be compared without generating any files.
  const std::vector<BYTE> psd = a->GetCore()->BuildPSD(false);
  const std::vector<BYTE> psdX = a->GetCore()->BuildPSD(true);
  // The play list has 14 + 2 = 16 bytes. The menu has 20 and two per selection, 26, padded to 32.
  // Then comes the 8-byte end descriptor.
  EXPECT_EQ(psd.size(), 16u + 32u + 8u);
  // The extended menu adds areas to its 26 bytes: 16 for the four fixed ones and 12 for three
  // selections. That makes 54, padded to 56.
  EXPECT_EQ(psdX.size(), 16u + 56u + 8u);
  EXPECT_EQ(psd[16], 0x18);
  EXPECT_EQ(psdX[16], 0x1A);
  EXPECT_EQ(psd[16 + 26], 0xFF);  // filled with 0xFF
  // Byte 54 is the first padding byte of the extended form, which is filled with zeros instead.
  EXPECT_EQ(psdX[16 + 54], 0x00);
  // Selection 1 goes to list 1 at offset 0.
  EXPECT_EQ(psd[16 + 20] << 8 | psd[16 + 21], 0);
  // Its area (x1, y1, x2, y2) after the four fixed areas.
  EXPECT_EQ(psdX[16 + 26 + 16], 10);
  // The second corner is the first plus the size: 10 + 20 = 30.
  EXPECT_EQ(psdX[16 + 26 + 18], 30);
}

TEST_F(Authoring, SuperVideoCdHasNoExtAndNoCdiFolder) {
  QEL_REQUIRE_TOOL("ffmpeg");
  const std::string clip = Clip("svcd.mpg", "-t 1 -target pal-svcd -ac 2");
  ASSERT_FALSE(clip.empty());
  CCdaAuthoring a(TRUE, TRUE, log, folder.Path().c_str(), 0);
  CCdaPlayList* list = a.CreatePlayList();
  ASSERT_NE(list->AddItem(CdaFileMPEG, clip.c_str()), 0u) << list->GetLastError();
  CCdpFileSysNode root;
  ASSERT_TRUE(a.GenerateCoreFiles(&root)) << a.GetLastError();
  const CCdaAuthoringFiles& files = *a.GetAuthoringFiles();
  EXPECT_TRUE(HasFile(files, "SVCD", "INFO.SVD"));
  EXPECT_TRUE(HasFile(files, "SVCD", "TRACKS.SVD"));
  EXPECT_TRUE(HasFile(files, "SVCD", "SEARCH.DAT"));
  EXPECT_TRUE(HasFile(files, "MPEG2", "AVSEQ01.MPG"));
  EXPECT_EQ(root.SearchFileSystem("EXT"), nullptr);
  EXPECT_EQ(root.SearchFileSystem("CDI"), nullptr);
  EXPECT_EQ(FileBytes(files, "ENTRIES.SVD").substr(0, 8), "ENTRYVCD");
  EXPECT_EQ(FileBytes(files, "INFO.SVD").substr(0, 8), "SUPERVCD");
  const std::string search = FileBytes(files, "SEARCH.DAT");
  EXPECT_EQ(search.substr(0, 8), "SEARCHSV");
  // The search file is filled up to whole sectors of 2,048 bytes.
  EXPECT_EQ(search.size() % 2048, 0u);
  const std::string tracks = FileBytes(files, "TRACKS.SVD");
  EXPECT_EQ(tracks.substr(0, 8), "TRACKSVD");
  EXPECT_EQ(tracks[10], 1);
  // A CD-DA track is refused on a Super Video CD.
  EXPECT_EQ(list->AddItem(CdaFileCDDA, kSequence.c_str()), 0u);
  EXPECT_EQ(list->GetLastError(), kCdaErrCddaOnSvcd);
}

TEST_F(Authoring, GenerateNeedsATrackAndListOne) {
  {
    auto a = Vcd();
    CCdaPlayList* list = a->CreatePlayList();
    ASSERT_NE(list->AddItem(CdaFileSegment, kStill.c_str()), 0u);
    // Generation is expected to fail in both cases, so no root node is passed.
    EXPECT_FALSE(a->GenerateCoreFiles(nullptr));
    EXPECT_EQ(a->GetLastError(), kCdaErrNoTrack);
  }
  {
    auto a = Vcd();
    a->CreatePlayList();
    CCdaPlayList* second = a->CreatePlayList();
    // The track is in list 2 and list 1 stays empty. An empty first list counts as none, although
    // the disc does have a track.
    ASSERT_NE(second->AddItem(CdaFileMPEG, kSequence.c_str()), 0u);
    EXPECT_FALSE(a->GenerateCoreFiles(nullptr));
    EXPECT_EQ(a->GetLastError(), kCdaErrNoFirstList);
  }
}

TEST_F(Authoring, ControlFileThatCannotBeWrittenFailsTheGeneration) {
  const std::string work = folder / "work";
  std::filesystem::create_directories(work);
  // The folder has to exist at this point: a missing one would be replaced by the temporary
  // folder, and the removal below would then have no effect.
  CCdaAuthoring a(FALSE, TRUE, log, work.c_str(), 0);
  EXPECT_STREQ(a.GetWorkingFolder(), work.c_str());
  CCdaPlayList* list = a.CreatePlayList();
  ASSERT_NE(list->AddItem(CdaFileMPEG, kSequence.c_str()), 0u);
  std::filesystem::remove_all(work);
  CCdpFileSysNode root;
  EXPECT_FALSE(a.GenerateCoreFiles(&root));
  EXPECT_EQ(a.GetLastError(), kCdaErrTempName);
  // The failure must leave the caller's tree untouched, with no folders added to it.
  EXPECT_EQ(root.FirstChild(), nullptr);
}

TEST_F(Authoring, MissingWorkingFolderFallsBackToTheTemporaryFolder) {
  CCdaAuthoring a(FALSE, TRUE, log, (folder / "missing/").c_str(), 0);
  // The working folder is kept without a trailing slash, so the comparison leaves the slash out
  // too.
  EXPECT_STRNE(a.GetWorkingFolder(), (folder / "missing").c_str());
  EXPECT_NE(a.GetWorkingFolder().Right(1), "/");
}

TEST_F(Authoring, RemovingASegmentItemRenumbersTheLaterOnes) {
  QEL_REQUIRE_TOOL("ffmpeg");
  const std::string clip = Clip("clip.mpg", "-t 3 -target pal-vcd");  // more than 150 sectors: two segments
  ASSERT_FALSE(clip.empty());
  auto a = Vcd();
  CCdaPlayList* list = a->CreatePlayList();
  const DWORD first = list->AddItem(CdaFileSegment, clip.c_str());
  ASSERT_NE(first, 0u) << list->GetLastError();
  const DWORD second = list->AddItem(CdaFileSegment, kStill.c_str());
  ASSERT_NE(second, 0u);
  // Three seconds at 75 sectors each are 225 sectors, which take two segments of 150. The still
  // therefore starts at 1000 + 2.
  EXPECT_EQ(list->GetItem(1), 1002);
  ASSERT_TRUE(list->RemoveItem(first));
  EXPECT_EQ(list->GetTotItems(), 1u);
  EXPECT_EQ(list->GetItem(0), 1000);
  // The key still finds the item after the removal, while its file name and first segment have
  // moved down to 1.
  EXPECT_STREQ(a->GetCore()->FindItem(second)->name, "ITEM0001.DAT");
  EXPECT_EQ(a->GetCore()->FindItem(second)->firstSegment, 1u);
}

TEST_F(Authoring, RemovingATrackRenumbersLaterTracksTheirFilesAndEntries) {
  auto a = Vcd();
  CCdaPlayList* list = a->CreatePlayList();
  const DWORD t2 = list->AddItem(CdaFileMPEG, kSequence.c_str());
  const DWORD t3 = list->AddItem(CdaFileMPEG, kSequence.c_str());
  ASSERT_NE(t3, 0u);
  const DWORD chapter = list->AddChapter(t3, 0, 0, 0);
  ASSERT_NE(chapter, 0u) << list->GetLastError();
  ASSERT_NE(list->AddItem(chapter), 0u);
  // The chapter lies at the first scan point of the track.
  ASSERT_EQ(a->GetCore()->Entries().size(), 3u);
  // Entry items are numbered from 100 by their place in the table; the chapter is third, so 102.
  EXPECT_EQ(a->GetCore()->FindItem(chapter)->playItem, 102u);
  // A chapter at the same point gets a new key but shares the entry already there, so the table
  // does not grow.
  EXPECT_EQ(list->AddChapter(t3, 0, 0, 0), chapter + 1);  // a second item for the same entry
  EXPECT_EQ(a->GetCore()->Entries().size(), 3u);
  // The sequence lasts one second, 75 sectors, so a chapter at 99 lies far behind its end.
  EXPECT_EQ(list->AddChapter(t3, 99, 0, 0), 0u);
  EXPECT_EQ(list->GetLastError(), kCdaErrChapterTime);
  // The inner call also puts the still into the list, which counts in the total checked after the
  // removal.
  EXPECT_EQ(list->AddChapter(list->AddItem(CdaFileSegment, kStill.c_str()), 0, 0, 0), 0u);
  EXPECT_EQ(list->GetLastError(), kCdaErrNotTrack);

  ASSERT_TRUE(list->RemoveItem(t2));
  const SCdaItem* moved = a->GetCore()->FindItem(t3);
  EXPECT_EQ(moved->playItem, 2u);
  EXPECT_STREQ(moved->name, "AVSEQ01.DAT");
  ASSERT_EQ(a->GetCore()->Entries().size(), 2u);
  EXPECT_EQ(a->GetCore()->Entries()[0].track, 2);
  EXPECT_EQ(a->GetCore()->Entries()[1].track, 2);
  // With the first track's entry gone, the chapter moves from third to second place, and its
  // number from 102 to 101.
  EXPECT_EQ(a->GetCore()->FindItem(chapter)->playItem, 101u);
  // Four items had been listed: two tracks, the chapter and the still. AddChapter alone does not
  // list anything.
  ASSERT_EQ(list->GetTotItems(), 3u);  // the removed track left the list
  EXPECT_EQ(list->GetItem(0), 2);
  EXPECT_EQ(list->GetItem(1), 101);
}

TEST_F(Authoring, AlbumIdentificationIsCutAndCleaned) {
  auto a = Vcd();
  a->GetAlbum()->SetAlbumIdentification("A very long album\tname");
  // The field holds 16 characters, so the text ends inside the word album and the tab is cut off
  // with the rest.
  EXPECT_STREQ(a->GetAlbum()->GetAlbumIdentification(), "A very long albu");
  a->GetAlbum()->SetAlbumIdentification("Tab\there");
  // The tab becomes a space, and the eight characters are filled with spaces up to 16.
  EXPECT_STREQ(a->GetAlbum()->GetAlbumIdentification(), "Tab here        ");
  a->GetAlbum()->SetAlbumCategory(CdaRestriction3);
  EXPECT_EQ(a->GetAlbum()->GetAlbumCategory(), CdaRestriction3);
  // Info builds the bytes from the current settings, so no files need to be generated first. The
  // category sits one bit up: 3 x 2 = 6.
  EXPECT_EQ(a->GetCore()->Info()[43], 0x80 | 0x06);
  a->GetAlbum()->SetNumberOfVolumes(2);
  a->GetAlbum()->SetVolumeID(4);
  EXPECT_EQ(a->GetCore()->Info()[27], 2);
  EXPECT_EQ(a->GetCore()->Info()[29], 4);
}

TEST(AuthoringEstimate, BlocksFromTime) {
  const DWORD audio[] = {224};
  // T = 10 x 1,150 x 125 + 10 x 224 x 125 = 1,717,500 bytes.
  EXPECT_EQ(GetEstimateBlocksFromTime(10.0, 1150, 1, audio),
            (1717500u + 15u * (1717500u / 2048u) + 40960u + 2047u) / 2048u);
  // Without any playing time the fixed 40,960 bytes are not counted either.
  EXPECT_EQ(GetEstimateBlocksFromTime(0.0, 1150, 1, audio), 0u);
}

TEST(AuthoringFiles, ListsKeepOrderAndExistingFilesOnly) {
  CCdaAuthoringFiles files;
  // This list takes paths without looking for the files, unlike CCdaFileList below, which refuses
  // a file that does not exist.
  files.Add("/a", "VCD", "INFO.VCD");
  files.Add("/b", "EXT", "LOT_X.VCD");
  ASSERT_EQ(files.GetSize(), 2u);
  EXPECT_STREQ(files.GetAt(1)->folder, "EXT");
  EXPECT_EQ(files.GetAt(2), nullptr);
  files.DeleteAll();
  EXPECT_EQ(files.GetSize(), 0u);

  CCdaFileList* list = CCdaFileList::Create();
  EXPECT_TRUE(list->AddFile(kSequence.c_str()));
  EXPECT_FALSE(list->AddFile("/no/such/file"));
  EXPECT_EQ(list->GetLastError(), kCdaErrNotFound);
  EXPECT_EQ(list->GetTotFiles(), 1u);
  EXPECT_EQ(list->GetFile(1), nullptr);
  // The list came from Create and is released through Destroy, not with delete.
  list->Destroy();
}

TEST_F(Authoring, VideoStreamEncoderAndMediaInfoAreAbsent) {
  auto a = Vcd();
  CCdaVideoStreamEncoder* encoder = a->CreateVideoStreamEncoder();
  // The encoder object exists, but its call returns 0. It goes back to the authoring object that
  // made it instead of being deleted here.
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->CreateVideoStream("x.mpg", 0, 0), 0);
  a->CloseVideoStreamEncoder(encoder);
  // The path names a sequence that other tests accept, so the error does not come from the file.
  EXPECT_EQ(a->GetMediaInfo(kSequence.c_str(), nullptr), kCdaErrMediaInfo);
}

}  // namespace

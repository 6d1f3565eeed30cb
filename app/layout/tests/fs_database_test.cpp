// The layout's file-system source: a layout made from a generated tree goes
// through the image engine into an image that xorriso reads back; NoContent
// rows, missing and shrunken sources, buffering and aborts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "layout_test_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "ui/testkit/uitest.h"
#include "win32/sync.h"

using namespace layouttest;
using qeltest::Shell;
using qeltest::ShellQuote;

namespace {

// The temporary stream closes at the end of the statement, so the whole text is in the file when
// the function returns. An existing file is cut to nothing first, and a failure to open or write
// passes silently.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Nested, long, colliding and non-ASCII names, empty files and folders.
void MakeTree(const std::string& root) {
  // mkdir makes one level at a time, so each parent stands before its children in the list.
  for (const char* d :
       {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/b/c/d/e/f", "a/b/c/d/e/f/g", "a/b/c/d/e/f/g/h", "empty"}) {
    ::mkdir((root + "/" + d).c_str(), 0755);
  }
  // The next three names come close to each other once case and spaces are ignored, yet each must
  // come back under its own name with its own text.
  WriteFile(root + "/readme.txt", "hello\n");
  WriteFile(root + "/README.TXT.bak", "other\n");
  WriteFile(root + "/read me.txt", "space\n");
  WriteFile(root + "/empty.dat", "");
  // Counting the root as level 1, folder h is at level 9, one more than the eight levels of strict
  // ISO 9660. The 70,000 bytes fill 34 sectors of 2,048 bytes and leave 368 for a partly used last
  // one.
  WriteFile(root + "/a/b/c/d/e/f/g/h/deep.bin", std::string(70000, 'x'));
  WriteFile(root + "/Größe änderung.txt", "umlaut\n");
  // Long names that still fit a Joliet name (64 characters).
  WriteFile(root + "/" + std::string(50, 'L') + ".document", "long\n");
  // 50 + 12 = 62 characters, and the first 59 are the whole name of the file before it, so cutting
  // either name to 59 or less would make the two collide.
  WriteFile(root + "/" + std::string(50, 'L') + ".documentary", "long too\n");
  // The names share their first 13 characters, so eight-character short names need a number to
  // tell them apart. Each file holds its own number, which makes a swap of two files visible to
  // diff.
  for (int i = 0; i < 30; ++i) WriteFile(root + "/a/collide_name_" + std::to_string(i) + ".txt", std::to_string(i));
  std::string big;
  // The growing numbers keep the content from repeating, so a sector that is doubled, lost or out
  // of place shows as a difference. The largest product, 29999 * 7919 = 237,562,081, fits an int.
  for (int i = 0; i < 30000; ++i) big += std::to_string(i * 7919) + ",";
  WriteFile(root + "/a/numbers.csv", big);
}

// Gtest builds a new fixture for each test, so the model, document, source and folder start fresh.
// The source holds pointers to the model and the document; it is declared after both and is
// therefore destroyed before them.
class FSDataBaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { layouttest::UseResources(); }
  void SetUp() override {
    // A CD left open adds 10,000 blocks to Size(), so the tests start with a closed one and set
    // anything else themselves.
    doc.m_closeCD = TRUE;
    source.Attach(&model, &doc);
  }
  void TearDown() override {
    // This comes before the records are freed, because releasing the buffer sets BufferOffset in
    // the rows' records back to -1.
    source.ReleaseTempFile();
    model.FreeRecords(model.FirstChild(0));
  }
  qeltest::TempFolder dir;
  CLayoutModel model;
  CMivoDoc doc;
  CFSDataBase source;
};

}  // namespace

// A round trip judged by outside programs: xorriso reads the image back and diff -r compares names
// and bytes in both directions, so a missing file and an extra one both fail.
TEST_F(FSDataBaseTest, GeneratedTreeExtractsIdentical) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  MakeTree(src);
  // This helper puts the contents of src directly below the data node, so the image root is later
  // compared with src itself.
  AddFolder(model, MakeDataLayout(model), src);
  CCdpImageData settings = IsoSettings();
  std::string iso = dir / "t.iso";
  SCdpFailure failure;
  ASSERT_EQ(WriteImage(source, settings, iso, &failure), 0) << CdpFailureText(failure);
  EXPECT_TRUE(source.failedPaths.empty());
  std::string out = dir / "out";
  int status = -1;
  // Extraction to disk is off in xorriso until -osirrox on allows it. Its messages go to standard
  // output so that a failed assertion can show them.
  std::string log = Shell("xorriso -osirrox on -indev " + ShellQuote(iso) + " -extract / " + ShellQuote(out) + " 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << log;
  std::string diff = Shell("diff -r " + ShellQuote(src) + " " + ShellQuote(out) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << diff;
}

TEST_F(FSDataBaseTest, SparseFileOfFourGiBPassesWhole) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  std::string big = src + "/big.img";
  // The comma expression writes the four bytes first and then stretches the file to 4,294,971,392
  // bytes. The added part is a hole that takes hardly any disk space. A size kept in 32 bits would
  // wrap to 4,096.
  ASSERT_EQ(::truncate((WriteFile(big, "head"), big).c_str(), (4ull << 30) + 4096), 0);
  WriteFile(src + "/small.txt", "after the big one\n");
  AddFolder(model, MakeDataLayout(model), src);
  CCdpImageData settings = IsoSettings();
  // This replaces the flags from IsoSettings() and leaves plain ISO 9660 names, which is why the
  // files are looked up below as BIG.IMG and SMALL.TXT.
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_NO_TRAILER;
  std::string iso = dir / "t.iso";
  ASSERT_EQ(WriteImage(source, settings, iso), 0);
  int status = -1;
  std::string out = dir / "out";
  ::mkdir(out.c_str(), 0755);
  // With sparse=4096 xorriso writes long runs of zeros as holes, so the extracted copy does not
  // need 4 GiB of real disk space either.
  std::string log = Shell("xorriso -osirrox on:sparse=4096 -indev " + ShellQuote(iso) + " -extract / " +
                              ShellQuote(out) + " 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << log;
  // The big file's size as recorded, its head as written; the file behind it
  // comes out whole, so every byte of the big one was delivered.
  struct stat st {};
  ASSERT_EQ(::stat((out + "/BIG.IMG").c_str(), &st), 0);
  EXPECT_EQ(static_cast<ULONGLONG>(st.st_size), (4ull << 30) + 4096);
  EXPECT_EQ(Shell("head -c 4 " + ShellQuote(out + "/BIG.IMG")), "head");
  EXPECT_EQ(Shell("cat " + ShellQuote(out + "/SMALL.TXT")), "after the big one\n");
}

TEST_F(FSDataBaseTest, PrioritiesOrderTheData) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  // 5,000 bytes take three sectors, so each file has a start block of its own to compare.
  for (const char* n : {"a.bin", "b.bin", "c.bin"}) WriteFile(src + "/" + n, std::string(5000, n[0]));
  LayoutRowId track = MakeDataLayout(model);
  AddFolder(model, track, src);
  // c first, then a, then b.
  model.Record(FindByName(model, track, "a.bin"))->Data->Priority = 2;
  model.Record(FindByName(model, track, "b.bin"))->Data->Priority = 3;
  model.Record(FindByName(model, track, "c.bin"))->Data->Priority = 1;
  CCdpImageData settings = IsoSettings();
  std::string iso = dir / "t.iso";
  ASSERT_EQ(WriteImage(source, settings, iso), 0);
  // The report has one line per file extent with the extent number, the start block and further
  // numbers, and the path at the end. Standard error is dropped to keep other messages out of the
  // search.
  std::string report = Shell("xorriso -indev " + ShellQuote(iso) + " -find / -type f -exec report_lba 2>/dev/null");
  auto lba = [&report](const char* name) {
    size_t at = report.find(name);
    EXPECT_NE(at, std::string::npos) << report;
    // The path stands at the end of its line, so the search runs backwards from it to the words
    // that open the same line.
    size_t line = report.rfind("File data lba:", at);
    int start = 0;
    // The starred field skips the extent number; the number after the comma is the start block.
    std::sscanf(report.c_str() + line, "File data lba: %*d , %d", &start);
    return start;
  };
  // Name order would put a.bin first, so this check fails if the priorities are ignored. Together
  // the two checks fix the order c, a, b.
  EXPECT_LT(lba("/c.bin"), lba("/a.bin")) << report;
  EXPECT_LT(lba("/a.bin"), lba("/b.bin")) << report;
}

TEST_F(FSDataBaseTest, NoContentFileIsWrittenAsZeros) {
  QEL_REQUIRE_TOOL("xorriso");
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  // No byte of the source is zero, so content that slipped through would show in the comparison
  // with zeros.
  WriteFile(src + "/secret.bin", std::string(10000, 's'));
  LayoutRowId track = MakeDataLayout(model);
  AddFolder(model, track, src);
  // The mark is set after the folder was added, when the row already has its size of 10,000 bytes;
  // the image must still show that size.
  model.Record(FindByName(model, track, "secret.bin"))->Data->NoContent = 1;
  // The source may even be gone: it is never opened.
  ::unlink((src + "/secret.bin").c_str());
  CCdpImageData settings = IsoSettings();
  std::string iso = dir / "t.iso";
  ASSERT_EQ(WriteImage(source, settings, iso), 0);
  // With the source deleted, an attempt to open it would have left an entry here.
  EXPECT_TRUE(source.failedPaths.empty());
  std::string out = dir / "secret.out";
  int status = -1;
  Shell("xorriso -osirrox on -indev " + ShellQuote(iso) + " -extract /secret.bin " + ShellQuote(out) + " 2>&1",
        &status);
  ASSERT_EQ(status, 0);
  // The status is that of cmp, the last command of the pipe. It also fails when one side ends
  // early, so both the zeros and the length of 10,000 are checked.
  Shell("head -c 10000 /dev/zero | cmp - " + ShellQuote(out), &status);
  EXPECT_EQ(status, 0);
}

TEST_F(FSDataBaseTest, UnreadableSourcesStopTheProduction) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& path);
  } cases[] = {
      {"removed", [](const std::string& p) { ::unlink(p.c_str()); }},
      {"shrunk", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own model and source, so the failed paths and rows of one do not count in
    // the next.
    CLayoutModel m;
    CFSDataBase s;
    s.Attach(&m, &doc);
    std::string src = dir / c.name;
    ::mkdir(src.c_str(), 0755);
    WriteFile(src + "/first.txt", "first\n");
    WriteFile(src + "/victim.bin", std::string(300000, 'v'));
    AddFolder(m, MakeDataLayout(m), src);
    // The file is spoiled after the row was made, so the layout still promises 300,000 bytes while
    // the disk has 100 or none.
    c.spoil(src + "/victim.bin");
    CCdpImageData settings = IsoSettings();
    std::string iso = dir / (std::string(c.name) + ".iso");
    EXPECT_NE(WriteImage(s, settings, iso), 0);
    // A shrunken file can still be opened and fails later for want of bytes, so the list of failed
    // paths is checked just for the removed one.
    if (std::string(c.name) == "removed") {
      ASSERT_EQ(s.failedPaths.size(), 1u);
      EXPECT_NE(std::string(s.failedPaths[0].GetString()).find("victim.bin"), std::string::npos);
    }
    // TearDown frees the records of the fixture's model, not those of this local one.
    m.FreeRecords(m.FirstChild(0));
  }
}

TEST_F(FSDataBaseTest, ZeroFillRowsReadZerosAndFailedOpensAreListedOncePerOpen) {
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  WriteFile(src + "/gone.bin", "abc");
  WriteFile(src + "/zero.bin", "xyz");
  LayoutRowId track = MakeDataLayout(model);
  AddFolder(model, track, src);
  LayoutRowId gone = FindByName(model, track, "gone.bin");
  LayoutRowId zero = FindByName(model, track, "zero.bin");
  // The flag is added to those already set, so the row's other flags stay.
  model.Record(zero)->Data->DataFlags |= FSDataInfo::kZeroFill;
  ::unlink((src + "/gone.bin").c_str());
  BYTE buffer[16];
  DWORD got = 0;
  for (int i = 0; i < 2; ++i) {
    void* h = source.Open(gone, CCdpObject::eFileData);
    // Open gives a valid handle even when the source is missing; the failure shows at the first
    // Read, and the handle must still be closed.
    ASSERT_NE(h, CDP_INVALID_HANDLE);
    EXPECT_FALSE(source.Read(h, buffer, 3, got));
    source.Close(h);
  }
  // Both opens of the same row added an entry: the list counts failed opens, not different files.
  EXPECT_EQ(source.failedPaths.size(), 2u);
  void* h = source.Open(zero, CCdpObject::eFileData);
  // The buffer is filled with 0x55 and the file holds "xyz", so zeros afterwards can come only
  // from Read.
  std::memset(buffer, 0x55, sizeof buffer);
  ASSERT_TRUE(source.Read(h, buffer, 3, got));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buffer[0] | buffer[1] | buffer[2], 0);
  source.Close(h);
  // A file row has nothing to give for the first 16 blocks, so here Open itself refuses.
  EXPECT_EQ(source.Open(zero, CCdpObject::eFirst16Blocks), CDP_INVALID_HANDLE);
}

TEST_F(FSDataBaseTest, BufferedFilesReadTheirOwnBytesWithinTheirSlot) {
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  WriteFile(src + "/1missing.bin", "never");
  WriteFile(src + "/2buffered.bin", "buffered bytes");
  WriteFile(src + "/3next.bin", "NEXT");
  LayoutRowId track = MakeDataLayout(model);
  for (LayoutRowId r = model.FirstChild(track); r != 0; r = model.NextSibling(r)) {
  }
  model.bufferNewFiles = 1;
  AddFolder(model, track, src);
  LayoutRowId missing = FindByName(model, track, "1missing.bin");
  LayoutRowId buffered = FindByName(model, track, "2buffered.bin");
  LayoutRowId next = FindByName(model, track, "3next.bin");
  for (LayoutRowId r : {buffered, next}) {
    // The files are marked by hand after they were added, so their sizes must go into the totals
    // by hand too: 14 + 4 = 18 bytes.
    model.Record(r)->Data->BufferContent = 1;
    model.totals.bufferBytes += model.Record(r)->Data->ByteSize;
  }
  source.tempFolder = dir.Path().c_str();
  DWORD error = 0;
  ASSERT_TRUE(source.CreateTempBuffer(error)) << error;
  // The walk buffers the marked files.
  CCdpFileData entry;
  // The walk has to run to its end before the offsets are checked, because each marked file gets
  // its place in the buffer as the walk passes it.
  void* find = source.FindFirst(0, &entry);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  while (source.FindNext(find, &entry)) {
  }
  source.FindClose(find);
  EXPECT_EQ(model.Record(buffered)->Data->BufferOffset, 0);
  // "buffered bytes" takes places 0 to 13, so the next file starts at 14. The unmarked
  // 1missing.bin comes first by name but takes no room.
  EXPECT_EQ(model.Record(next)->Data->BufferOffset, 14);
  // The buffered file's source goes away: the buffer still serves it.
  ::unlink((src + "/2buffered.bin").c_str());
  ::unlink((src + "/1missing.bin").c_str());
  BYTE bytes[64];
  DWORD got = 0;
  void* h = source.Open(missing, CCdpObject::eFileData);
  // This row has no place in the buffer, so its read must fail and not return bytes that belong to
  // another file.
  EXPECT_FALSE(source.Read(h, bytes, 5, got));
  source.Close(h);
  h = source.Open(buffered, CCdpObject::eFileData);
  // Asked for more than the file holds: only its own 14 bytes.
  ASSERT_TRUE(source.Read(h, bytes, sizeof bytes, got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "buffered bytes");
  // At the end of the file Read returns FALSE, not TRUE with zero bytes.
  EXPECT_FALSE(source.Read(h, bytes, sizeof bytes, got));
  source.Close(h);
  // The name is copied first, so the check below does not depend on what ReleaseTempFile leaves in
  // the member.
  std::string tempName = source.tempFileName.GetString();
  source.ReleaseTempFile();
  EXPECT_NE(::access(tempName.c_str(), F_OK), 0);
  EXPECT_EQ(model.Record(buffered)->Data->BufferOffset, -1);
}

TEST_F(FSDataBaseTest, SizeFollowsTotalsAndOptions) {
  EXPECT_EQ(source.Size(), 0u);
  MakeDataLayout(model);
  model.totals.totalBytes = 1;
  model.totals.fileCount = 1;
  // One byte needs one block, but a layout that is not empty counts as at least 300.
  EXPECT_EQ(source.Size(), 300u);
  doc.m_postGap = 1;
  doc.m_boot = TRUE;
  EXPECT_EQ(source.Size(), 300u + 150 + 1464);
  // A disc left open keeps 10,000 blocks for its next session: the project
  // kind (CD or DVD) says which closing word counts; the "Defaults" DVD
  // option bit does not.
  struct Case {
    const char* name;
    BOOL dvdProject, dvdOption, closeCD, closeDVD;
    DWORD reserve;
  } cases[] = {
      {"CD project left open", FALSE, FALSE, FALSE, TRUE, 10000},
      {"CD project left open, DVD option on", FALSE, TRUE, FALSE, TRUE, 10000},
      {"CD project closed, DVD option on", FALSE, TRUE, TRUE, FALSE, 0},
      {"DVD project closed", TRUE, FALSE, FALSE, TRUE, 0},
      {"DVD project left open", TRUE, TRUE, TRUE, FALSE, 10000},
  };
  for (const Case& c : cases) {
    doc.m_dvdFlag = c.dvdProject;
    doc.m_dvdJob = c.dvdOption;
    doc.m_closeCD = c.closeCD;
    doc.m_closeDVD = c.closeDVD;
    // The fixed part is 300 + 150 + 1464 = 1,914 blocks, so an open disc gives 11,914. The third
    // case has closeDVD off in a CD project: looking at the wrong word would add the 10,000 there.
    EXPECT_EQ(source.Size(), 300u + 150 + 1464 + c.reserve) << c.name;
  }
  doc.m_dvdFlag = doc.m_dvdJob = FALSE;
  doc.m_closeCD = doc.m_closeDVD = TRUE;
  model.totals.totalBytes = 2048ull * 1000;
  doc.m_postGap = 0;
  doc.m_boot = FALSE;
  // 2,048,000 bytes are exactly 1,000 blocks, well above the minimum of 300, so the bytes alone
  // decide the size.
  EXPECT_EQ(source.Size(), 1000u);
}

TEST_F(FSDataBaseTest, WalkStaysBelowTheDataNodeAndStopsOnAbort) {
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  WriteFile(src + "/one.txt", "1");
  WriteFile(src + "/two.txt", "2");
  LayoutRowId track = MakeDataLayout(model);
  AddFolder(model, track, src);
  // A row outside the data node is never listed.
  CCdpFileData entry;
  EXPECT_EQ(source.FindFirst(model.nodeSlots[1], &entry), CDP_INVALID_HANDLE);
  void* find = source.FindFirst(0, &entry);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  EXPECT_STREQ(entry.m_longName, "one.txt");
  EXPECT_STREQ(entry.m_shortName, "ONE.TXT");
  // The entry carries the row id, the same value that Open takes for a file's data.
  EXPECT_EQ(entry.m_sourceValue, FindByName(model, track, "one.txt"));
  // The refusal also holds while a walk of the data node is under way.
  EXPECT_EQ(source.FindFirst(model.nodeSlots[1], &entry), CDP_INVALID_HANDLE);
  // A manual-reset event that starts signalled: it stays set through both checks below, where an
  // auto-reset one could be used up by the first wait.
  doc.m_abortEvent = ::CreateEvent(nullptr, TRUE, TRUE, nullptr);
  // two.txt has not been handed out yet, so FALSE here means the abort and not the end of the
  // list.
  EXPECT_FALSE(source.FindNext(find, &entry));
  EXPECT_EQ(source.FindFirst(0, &entry), CDP_INVALID_HANDLE);
  source.FindClose(find);
  ::CloseHandle(doc.m_abortEvent);
  // The document must not keep a closed handle that a later wait could use.
  doc.m_abortEvent = nullptr;
}

TEST_F(FSDataBaseTest, BootEntriesAreHandedOutOnce) {
  MakeDataLayout(model);
  model.boot.ImageSize = 1474560;
  model.boot.BootMediaType = 2;
  CCdpBootValidation validation;
  // The type of the entry passed in selects the walk: a validation entry starts the boot catalog
  // instead of the file rows.
  void* find = source.FindFirst(0, &validation);
  ASSERT_NE(find, CDP_INVALID_HANDLE);
  EXPECT_STREQ(validation.m_idString, model.boot.CatalogName);
  CCdpBootEntry entry;
  ASSERT_TRUE(source.FindNext(find, &entry));
  // These are El Torito values: 0x88 marks the entry bootable, media type 2 is a 1.44 MB floppy,
  // and 1984 is 0x7C0, the usual load segment.
  EXPECT_EQ(entry.m_bootIndicator, 0x88);
  EXPECT_EQ(entry.m_mediaType, 2);
  EXPECT_EQ(entry.m_loadSegment, 1984);
  EXPECT_EQ(entry.m_size, 1474560u);
  EXPECT_EQ(entry.m_sourceValue, 1u);
  CCdpBootEntry again;
  // The entry goes in with the value the first one came back with, like that of a caller who
  // reuses one entry; it must not yield the same image again.
  again.m_sourceValue = 1;
  EXPECT_FALSE(source.FindNext(find, &again));
  CCdpBootSection section;
  EXPECT_FALSE(source.FindNext(find, &section));
  source.FindClose(find);
  // A boot image that cannot be opened fails its reads.
  model.boot.BootSource = (dir / "no-such-floppy.img").c_str();
  void* h = source.Open(1, CCdpObject::eBootEntry);
  BYTE b[512];
  DWORD got = 0;
  // As with missing files, Open succeeded and the failure comes from Read.
  EXPECT_FALSE(source.Read(h, b, sizeof b, got));
  source.Close(h);
}

TEST_F(FSDataBaseTest, ReadsDuringEditsKeepTheModelWhole) {
  std::string src = dir / "src";
  ::mkdir(src.c_str(), 0755);
  for (int i = 0; i < 50; ++i) WriteFile(src + "/f" + std::to_string(i), std::string(100, 'a'));
  LayoutRowId track = MakeDataLayout(model);
  AddFolder(model, track, src);
  // The scratch row hangs below another node than the data, so the edits change the model's
  // storage but not the list of 50 files.
  LayoutRowId scratch = model.InsertRow(model.nodeSlots[0], kInsertLast, "scratch", 0, 0, nullptr);
  std::atomic<bool> stop{false};
  // The UI side adds and removes rows outside the data node meanwhile.
  std::thread editor([&] {
    while (!stop) {
      LayoutRowId r = model.InsertRow(scratch, kInsertLast, "x", 0, 0, nullptr);
      model.SetText(r, 1, "size");
      model.DeleteRow(r);
    }
  });
  for (int round = 0; round < 200; ++round) {
    CCdpFileData entry;
    int count = 0;
    void* find = source.FindFirst(0, &entry);
    if (find != CDP_INVALID_HANDLE) {
      // FindFirst already delivers the first file, so it is counted before the loop; the total
      // must be 50 in each round, whatever the editor thread is doing.
      ++count;
      while (source.FindNext(find, &entry)) ++count;
      source.FindClose(find);
    }
    ASSERT_EQ(count, 50);
  }
  // The flag must be set before join, or the editor loop would not end.
  stop = true;
  editor.join();
}

// Project files and per-type defaults files: streams written here byte by
// byte from the field table are loaded, checked field by field and stored
// again to the same bytes; older forms and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mfc/archive.h"
#include "mfc/exceptions.h"
#include "mfc/memfile.h"
#include "shell/dyn_template.h"
#include "shell/mivo_doc.h"

namespace {

// A little-endian stream written by hand.
struct Bytes {
  std::vector<BYTE> b;
  // Appends the four bytes lowest first, whatever the byte order of the host, and returns the
  // object so that a whole record can be written as one chain.
  Bytes& D(DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    return *this;
  }
  Bytes& W(WORD v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
    return *this;
  }
  // The single length byte holds sizes up to 254 only, because in an archive 0xFF there announces
  // a longer form. An empty string is just one zero byte.
  Bytes& S(const std::string& s) {  // short strings: one length byte
    b.push_back(static_cast<BYTE>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Raw(const std::vector<BYTE>& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
};

// One event record at its fixed offsets.
std::vector<BYTE> EventRecord(DWORD id, DWORD type, DWORD level, const std::string& source, const std::string& text) {
  // Zero filling leaves the unset fields at 0 and also ends both texts. The source has offsets 28
  // to 67, so it must stay below 40 characters to keep its terminator and not run into the text at
  // 68.
  std::vector<BYTE> r(512, 0);
  auto put = [&](size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) r[at + static_cast<size_t>(i)] = static_cast<BYTE>(v >> (8 * i));
  };
  put(0, id);
  r[4] = 0xEA;  // year 2026 (0x07EA), little-endian
  r[5] = 0x07;
  r[6] = 12;  // month
  put(20, type);
  put(24, level);
  std::memcpy(&r[28], source.data(), source.size());
  std::memcpy(&r[68], text.data(), text.size());
  return r;
}

// The layout entry is the one part not written by hand: a default CCdxTOC is serialized into
// memory and its bytes are taken. Tests using it check where the entry stands in the file, not its
// inner layout.
std::vector<BYTE> EmptyTOC() {
  CMemFile f;
  {
    CArchive ar(&f, CArchive::store);
    CCdxTOC toc;
    toc.Serialize(ar);
    // Close flushes the archive's buffer into the memory file. GetLength below would otherwise
    // miss the bytes still held there.
    ar.Close();
  }
  std::vector<BYTE> out(static_cast<size_t>(f.GetLength()));
  // Storing left the file position at the end, so a read without this rewind would return nothing.
  f.SeekToBegin();
  f.Read(out.data(), static_cast<UINT>(out.size()));
  return out;
}

// The disc-copy project file of the tests, item by item.
std::vector<BYTE> DiscCopyProject() {
  // The numbers at the line ends are the item numbers of the field table, which other tests also
  // use to say what is absent or replaced. Several tests search this stream for byte patterns or
  // count back from its end, so a changed value here can move or break those places.
  Bytes s;
  s.W(1).S("Writer A");                                                 // 1
  s.W(1).Raw(EventRecord(7, 2, 3, "Copy", "Write error on the disc"));  // 2
  s.S("good cmd").S("bad cmd").S("printer.app").S("good").S("bad");     // 3
  s.D(0).D(0).D(0xFFFFFFFF);                                            // 4
  s.W(0);                                                               // 5
  s.D(3).S("Reader B");                                                 // 6, 7
  s.D(0x5B).D(1).D(0x5);                                                // 8, 9, 10
  s.D(1).D(0).D(1).D(0).D(1).D(0x200);                                  // 11
  s.D(64).S("/tmp/t").S("/tmp/w");                                      // 12, 13, 14
  s.D(3).D(2);                                                          // 15
  // The first word marks the form with separate CD and DVD speeds. Files without it have a single
  // speed word here.
  s.D(0x80008000).D(0x00180030).D(0xFFFF0008);                          // 16
  // 0x1B is binary 11011. Read from bit 0 upwards, 1 1 0 1 1 agrees with the values expected below
  // for m_throughImage followed by the four entries of m_writerOption.
  s.D(0x1B);                                                            // 17
  s.D(4).D(1).D(0);                                                     // 18
  // Bit 31 says that the CD capacity is in sectors, and the loader strips it, giving 360000. A
  // word without it is an older capacity in minutes, with no DVD word after it.
  s.D(360000 | 0x80000000).D(2304000);                                  // 19, 20
  s.D(1).D(2).D(3).D(1);                                                // 21
  s.S("spare").D(7).D(8).D(9);                                          // 22, 23
  s.D(7).D(0x2320400).D(1).D(2).D(150);                                 // 24-28
  s.W(1).W(0);                                                          // 29
  s.D(1).D(0).D(1).D(0);                                                // 30, 31, 32
  s.S("txtdoc");                                                        // 33
  s.D(0x12345678).D(0xFFFFFFFF).D(0).D(5);                              // 34
  s.S("VOL").S("APP").S("PUB").S("ABS").S("BIB").S("COPY").S("PREP");   // 35
  // A WORD count followed by that many DWORDs, 2 + 3 * 4 = 14 bytes at the very end of the file.
  // The forged drive count further down relies on this size.
  s.W(3).D(1).D(0x4106).D(8198);                                        // 36
  return s.b;
}

// Passes documents through SerializeProject in memory. The defaults argument chooses between a
// full project file and the shorter per-type defaults file, and must match the form of the bytes.
class ProjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view type table is global, so it is copied before the placeholder views are registered
    // and put back in TearDown. Otherwise one test's registrations would reach the next.
    std::copy(std::begin(ViewTypeTable), std::end(ViewTypeTable), saved_);
    RegisterPlaceholderViews();
  }
  void TearDown() override { std::copy(std::begin(saved_), std::end(saved_), ViewTypeTable); }

  // The bytes come by value because CMemFile works directly on the buffer it is given and wants it
  // writable. The copy lives until the archive and file are gone, and the caller's vector stays
  // unchanged.
  static void Load(CMivoDoc& doc, std::vector<BYTE> bytes, BOOL defaults) {
    CMemFile f(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&f, CArchive::load);
    doc.SerializeProject(ar, defaults);
    ar.Close();
  }
  static std::vector<BYTE> Store(CMivoDoc& doc, BOOL defaults) {
    CMemFile f;
    {
      CArchive ar(&f, CArchive::store);
      doc.SerializeProject(ar, defaults);
      ar.Close();
    }
    std::vector<BYTE> out(static_cast<size_t>(f.GetLength()));
    f.SeekToBegin();
    f.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
  }
  // Loads; "" when it loaded, else the kind of exception.
  static std::string TryLoad(const std::vector<BYTE>& bytes, BOOL defaults) {
    // A new document for each attempt, so a load that stopped halfway leaves nothing behind for
    // the next one.
    CMivoDoc doc;
    try {
      Load(doc, bytes, defaults);
      return "";
    } catch (CArchiveException* e) {
      // MFC exceptions are thrown as pointers, so the handler has to release them. The archive
      // handler must stand before the CException one, its base class, which would otherwise catch
      // everything and report "other".
      e->Delete();
      return "archive";
    } catch (CException* e) {
      e->Delete();
      return "other";
    }
  }

 private:
  ProjectTypeEntry saved_[kProjectTypeRows];
};

TEST_F(ProjectFile, DiscCopyLoadsEveryFieldAndStoresTheSameBytes) {
  const std::vector<BYTE> golden = DiscCopyProject();
  CMivoDoc doc;
  Load(doc, golden, FALSE);
  EXPECT_EQ(doc.m_typeIndex, 3);
  EXPECT_EQ(doc.GetProjectCode(), 156);
  ASSERT_EQ(doc.m_targetNames.size(), 1u);
  EXPECT_STREQ(doc.m_targetNames[0], "Writer A");
  ASSERT_EQ(doc.m_events.size(), 1u);
  EXPECT_EQ(doc.m_events[0].dwMessageId, 7u);
  EXPECT_EQ(doc.m_events[0].dwType, 2u);
  EXPECT_EQ(doc.m_events[0].stTime.wYear, 2026);
  EXPECT_STREQ(doc.m_events[0].szSource, "Copy");
  EXPECT_STREQ(doc.m_events[0].szText, "Write error on the disc");
  // Label texts are stored in the order 3, 5, 1, 2, 4.
  EXPECT_STREQ(doc.m_label[0], "printer.app");
  // Array index is label number minus one: the first stored text, "good cmd", is label 3 and lands
  // in m_label[2].
  EXPECT_STREQ(doc.m_label[1], "good");
  EXPECT_STREQ(doc.m_label[2], "good cmd");
  EXPECT_STREQ(doc.m_label[3], "bad");
  EXPECT_STREQ(doc.m_label[4], "bad cmd");
  EXPECT_TRUE(doc.m_tocList.empty());
  EXPECT_STREQ(doc.m_sourceName, "Reader B");
  // Flag word A 0x5B: option 1, option 10, print first, option 12, DVD job.
  EXPECT_EQ(doc.m_option[0], TRUE);
  // The option numbers in the flag word comment count from 1, so option 10 is m_option[9]. Bit 2
  // of 0x5B is clear, hence m_option[10] is FALSE, and bit 5 is clear for m_closeAudioDisc.
  EXPECT_EQ(doc.m_option[9], TRUE);
  EXPECT_EQ(doc.m_option[10], FALSE);
  EXPECT_EQ(doc.m_printFirst, TRUE);
  EXPECT_EQ(doc.m_option[11], TRUE);
  EXPECT_EQ(doc.m_closeAudioDisc, FALSE);
  EXPECT_EQ(doc.m_dvdJob, TRUE);
  EXPECT_EQ(doc.m_option[1], TRUE);
  EXPECT_EQ(doc.m_option[2], TRUE);
  EXPECT_EQ(doc.m_option[3], FALSE);
  EXPECT_EQ(doc.m_option[12], TRUE);
  EXPECT_EQ((std::vector<BOOL>{doc.m_option[4], doc.m_option[5], doc.m_option[6], doc.m_option[7], doc.m_option[8]}),
            (std::vector<BOOL>{1, 0, 1, 0, 1}));
  EXPECT_EQ(doc.m_readMode, 0x200u);
  EXPECT_EQ(doc.m_cacheMB, 64u);
  EXPECT_STREQ(doc.m_tempFolder, "/tmp/t");
  EXPECT_STREQ(doc.m_workFolder, "/tmp/w");
  EXPECT_EQ(doc.m_writeMode, 3u);
  EXPECT_EQ(doc.m_copies, 2u);
  EXPECT_EQ(doc.m_cdSpeed, 0x00180030u);
  EXPECT_EQ(doc.m_dvdSpeed, 0xFFFF0008u);
  EXPECT_EQ(doc.m_throughImage, TRUE);
  EXPECT_EQ((std::vector<BOOL>(doc.m_writerOption.begin(), doc.m_writerOption.end())), (std::vector<BOOL>{1, 0, 1, 1}));
  // The defaults copy follows the loaded speed and write-pane words.
  EXPECT_EQ(doc.m_defaultsCopy, (std::array<DWORD, 7>{0x00180030u, 0xFFFF0008u, 1, 1, 0, 1, 1}));
  EXPECT_EQ(doc.m_rejectLimit, 4u);
  EXPECT_EQ(doc.m_cycleOnly, TRUE);
  EXPECT_EQ(doc.m_skipCleanup, FALSE);
  EXPECT_EQ(doc.m_cdCapacity, 360000u);
  EXPECT_EQ(doc.m_dvdCapacity, 2304000u);
  EXPECT_EQ(doc.m_dvdFlag, FALSE);
  // The file holds three suggested values, 1, 2 and 3, which fill slots 1 to 3. Slot 0 stays 0,
  // and the fourth word of the item goes to m_eraseWord.
  EXPECT_EQ(doc.m_suggested, (std::array<DWORD, 4>{0, 1, 2, 3}));
  EXPECT_EQ(doc.m_eraseWord, 1u);
  EXPECT_STREQ(doc.m_spareString, "spare");
  EXPECT_EQ(doc.m_spareWords[0], 7u);
  EXPECT_EQ(doc.m_spareWords[1], 8u);
  EXPECT_EQ(doc.m_spareWord3, 9u);
  EXPECT_EQ(doc.m_mediumKind, 7u);
  EXPECT_EQ(doc.m_fileSystem, 0x2320400u);
  EXPECT_EQ(doc.m_dataType, 1u);
  EXPECT_EQ(doc.m_closeCD, FALSE);
  // The stored close word is 2: bit 0 is clear for the CD and bit 1 is set for the DVD.
  EXPECT_EQ(doc.m_closeDVD, TRUE);
  EXPECT_EQ(doc.m_postGap, 150u);
  EXPECT_EQ(doc.m_cav, TRUE);
  EXPECT_EQ(doc.m_fixVideoTS, FALSE);
  EXPECT_EQ(doc.m_autoImport, TRUE);
  EXPECT_EQ(doc.m_udf, FALSE);
  EXPECT_EQ(doc.m_boot, TRUE);
  EXPECT_EQ(doc.m_hybrid, FALSE);
  EXPECT_STREQ(doc.m_extensionList, "txtdoc");
  EXPECT_EQ(doc.m_dateFrom, 0x12345678);
  EXPECT_EQ(doc.m_dateTo, -1);  // sign-extended
  EXPECT_EQ(doc.m_timeSet, 5);
  EXPECT_STREQ(doc.m_volume[0], "VOL");
  EXPECT_STREQ(doc.m_volume[6], "PREP");
  EXPECT_EQ(doc.m_driveProps, (std::vector<DWORD>{1, 0x4106, 8198}));

  // Comparing the whole stream also covers stored words that have no check of their own above.
  EXPECT_EQ(Store(doc, FALSE), golden);
}

TEST_F(ProjectFile, NewCDMasteringCarriesItsLayoutList) {
  CMivoDoc doc;
  doc.m_typeIndex = 0;  // CD mastering, code 153
  doc.m_tocList.resize(1);
  const std::vector<BYTE> stored = Store(doc, FALSE);
  // Items 1-4 of an empty document, then the list with one TOC.
  Bytes head;
  // The D(0) after the layout entry is already item 6, the type index. Including it shows that the
  // entry ends exactly where the next item begins.
  head.W(0).W(0).S("").S("").S("").S("").S("").D(0).D(0).D(0xFFFFFFFF).W(1).Raw(EmptyTOC()).D(0);
  // std::equal reads as many bytes from the stored stream as the head has, so a shorter stream
  // must stop the test here.
  ASSERT_GE(stored.size(), head.b.size());
  EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), stored.begin()));
  CMivoDoc back;
  Load(back, stored, FALSE);
  EXPECT_EQ(back.m_tocList.size(), 1u);
  EXPECT_EQ(back.m_typeIndex, 0);
  EXPECT_EQ(Store(back, FALSE), stored);
}

TEST_F(ProjectFile, ImageToDiscDefaultsFileLeavesOutTheRunParts) {
  // Items 2, 5, 12, 13 (not a copy type), 14, 30 and 32-35 are absent;
  // item 25 carries only the boot bit.
  Bytes s;
  s.W(1).S("/srv/out.iso");
  s.S("g").S("b").S("a").S("gp").S("bp");
  s.D(0).D(0).D(0xFFFFFFFF);
  s.D(5).S("/srv/in.iso");
  s.D(0x04).D(1).D(0);
  s.D(0).D(0).D(0).D(0).D(0).D(0x100);
  s.D(1).D(1);
  s.D(0x80008000).D(0xFFFFFFFF).D(0xFFFFFFFF);
  s.D(0);
  s.D(4).D(0).D(0);
  s.D(360000 | 0x80000000).D(2304000);
  s.D(0).D(2).D(0).D(1);
  s.S("").D(0).D(0).D(0);
  s.D(7).D(0x80000000).D(0).D(1).D(1);
  s.W(0).W(1);
  s.D(1);
  s.W(1).D(8198);
  CMivoDoc doc;
  // These presets differ from what a load could bring in, so finding them unchanged afterwards
  // shows that absent items leave the document alone. The file system word shows a merge instead:
  // only bit 31 comes from the file.
  doc.m_fileSystem = 0x2320400;
  doc.m_cacheMB = 99;
  doc.m_workFolder = "/kept";
  doc.m_extensionList = "abc";
  Load(doc, s.b, TRUE);
  EXPECT_EQ(doc.m_typeIndex, 5);
  EXPECT_EQ(doc.m_option[10], TRUE);  // bit 2 of flag word A counts for type index 5
  EXPECT_EQ(doc.m_fileSystem, 0x2320400u | 0x80000000u);
  EXPECT_EQ(doc.m_cacheMB, 99u);
  EXPECT_STREQ(doc.m_workFolder, "/kept");
  EXPECT_STREQ(doc.m_extensionList, "abc");
  EXPECT_EQ(Store(doc, TRUE), s.b);

  // A stored 0 clears bit 31 and keeps the others.
  std::vector<BYTE> cleared = s.b;
  // Counts back over items 25 to 29, 31 and 36: four DWORDs, two WORDs, one DWORD, then the drive
  // count and its one entry, 30 bytes in all. Offset 3 from there is the high byte, which holds
  // bit 31. A change to the stream's tail needs a new sum.
  const size_t item25 = cleared.size() - (4 + 4 + 4 + 4 + 2 + 2 + 4 + 2 + 4);
  ASSERT_EQ(cleared[item25 + 3], 0x80);
  cleared[item25 + 3] = 0;
  // Loads into the same document on purpose: bit 31 is still set from the first load, so the
  // stored 0 has to clear it actively.
  Load(doc, cleared, TRUE);
  EXPECT_EQ(doc.m_fileSystem, 0x2320400u);
}

TEST_F(ProjectFile, DefaultsOfOtherTypesIgnoreTheImageOption) {
  CMivoDoc doc;
  doc.m_typeIndex = 4;
  doc.m_option[10] = TRUE;
  std::vector<BYTE> stored = Store(doc, TRUE);
  CMivoDoc back;
  back.m_option[10] = FALSE;
  Load(back, stored, TRUE);
  EXPECT_EQ(back.m_option[10], FALSE);
  // The counterpart: in a full project file the same option of the same type does survive, so only
  // the defaults form drops it.
  CMivoDoc project;
  Load(project, Store(doc, FALSE), FALSE);
  EXPECT_EQ(project.m_option[10], TRUE);
}

TEST_F(ProjectFile, OlderFilesWithOneSpeedWordAndACapacityInMinutes) {
  std::vector<BYTE> golden = DiscCopyProject();
  // Replace item 16 by one word and item 19/20 by minutes.
  Bytes before, after;
  // The pattern is the whole of item 16, marker and both speeds, so that all twelve bytes are cut
  // out and one word takes their place.
  const std::vector<BYTE> marker = Bytes().D(0x80008000).D(0x00180030).D(0xFFFF0008).b;
  auto at = std::search(golden.begin(), golden.end(), marker.begin(), marker.end());
  ASSERT_NE(at, golden.end());
  std::vector<BYTE> old(golden.begin(), at);
  Bytes mid;
  mid.D(0x00200020);
  old.insert(old.end(), mid.b.begin(), mid.b.end());
  auto rest = at + static_cast<long>(marker.size());
  const std::vector<BYTE> capacity = Bytes().D(360000 | 0x80000000).D(2304000).b;
  // Searching starts behind item 16, and the part between the two items is copied over unchanged.
  auto cap = std::search(rest, golden.end(), capacity.begin(), capacity.end());
  ASSERT_NE(cap, golden.end());
  old.insert(old.end(), rest, cap);
  Bytes minutes;
  // 74 minutes * 60 seconds * 75 sectors a second gives the 333000 sectors expected below. The DVD
  // capacity has no word in this form and is expected to be 5000000.
  minutes.D(74);
  old.insert(old.end(), minutes.b.begin(), minutes.b.end());
  old.insert(old.end(), cap + static_cast<long>(capacity.size()), golden.end());

  CMivoDoc doc;
  Load(doc, old, FALSE);
  // The single old speed word serves for both kinds of disc.
  EXPECT_EQ(doc.m_cdSpeed, 0x00200020u);
  EXPECT_EQ(doc.m_dvdSpeed, 0x00200020u);
  EXPECT_EQ(doc.m_throughImage, TRUE);  // the next field was flag word C
  EXPECT_EQ(doc.m_cdCapacity, 333000u);
  EXPECT_EQ(doc.m_dvdCapacity, 5000000u);
  EXPECT_EQ(doc.m_suggested[1], 1u);  // the next field was the suggested mode
  EXPECT_STREQ(doc.m_volume[5], "COPY");
  // Stored again, the markers take the new form.
  std::vector<BYTE> again = Store(doc, FALSE);
  // Only the first four bytes of the pattern are looked for, the marker word itself, because the
  // speeds behind it are now 0x00200020.
  EXPECT_NE(std::search(again.begin(), again.end(), marker.begin(), marker.begin() + 4), again.end());
}

TEST_F(ProjectFile, DVDFlagOfDiscToImageRoundTripsOnlyForThatType) {
  CMivoDoc doc;
  doc.m_typeIndex = 4;  // disc to image, code 157
  doc.m_dvdFlag = TRUE;
  doc.m_cdCapacity = 1000;
  std::vector<BYTE> stored = Store(doc, FALSE);
  // Bit 31 marks sectors, bit 30 is the DVD flag, and the low bits carry the capacity: 0xC00003E8
  // for 1000.
  const std::vector<BYTE> word = Bytes().D(0xC0000000u | 1000).b;
  EXPECT_NE(std::search(stored.begin(), stored.end(), word.begin(), word.end()), stored.end());
  CMivoDoc back;
  Load(back, stored, FALSE);
  EXPECT_EQ(back.m_dvdFlag, TRUE);
  EXPECT_EQ(back.m_cdCapacity, 1000u);

  // The same bit in an erase project's file is not the DVD flag.
  std::vector<BYTE> erase = stored;
  // Item 6 follows item 5 (an empty list).
  const std::vector<BYTE> item5and6 = Bytes().W(0).D(4).b;
  auto at = std::search(erase.begin(), erase.end(), item5and6.begin(), item5and6.end());
  ASSERT_NE(at, erase.end());
  // Skips the two count bytes of item 5 and overwrites the low byte of the type index, turning
  // type 4 into 6. The capacity word keeps bit 30, which must be masked out of the 1000 even
  // though the flag is ignored.
  at[2] = 6;
  CMivoDoc other;
  Load(other, erase, FALSE);
  EXPECT_EQ(other.m_typeIndex, 6);
  EXPECT_EQ(other.m_dvdFlag, FALSE);
  EXPECT_EQ(other.m_cdCapacity, 1000u);
}

TEST_F(ProjectFile, DVDMasteringGetsItsFlagFromTheType) {
  CMivoDoc doc;
  doc.m_typeIndex = 8;
  CMivoDoc back;
  // No flag was set on the stored document; the loaded one must still have it, since type index 8
  // alone implies DVD.
  Load(back, Store(doc, FALSE), FALSE);
  EXPECT_EQ(back.m_dvdFlag, TRUE);
}

TEST_F(ProjectFile, TruncationAtEveryOffsetEndsInTheArchiveError) {
  const std::vector<BYTE> golden = DiscCopyProject();
  // Runs from the empty file to one byte short of the full one. No proper prefix may load, so the
  // reader has to need the last byte too.
  for (size_t n = 0; n < golden.size(); ++n) {
    std::vector<BYTE> cut(golden.begin(), golden.begin() + static_cast<long>(n));
    EXPECT_EQ(TryLoad(cut, FALSE), "archive") << "cut at " << n;
  }
  // The uncut stream must load, which shows that the errors above come from the cutting.
  EXPECT_EQ(TryLoad(golden, FALSE), "");
}

TEST_F(ProjectFile, FlippedBytesLoadOrEndInTheArchiveError) {
  const std::vector<BYTE> golden = DiscCopyProject();
  for (size_t i = 0; i < golden.size(); ++i) {
    std::vector<BYTE> bad = golden;
    // Inverts all eight bits. Many such files are still readable, for instance with one changed
    // character in a text, so success is allowed and only another kind of exception fails.
    bad[i] ^= 0xFF;
    std::string r = TryLoad(bad, FALSE);
    EXPECT_TRUE(r.empty() || r == "archive") << "byte " << i << ": " << r;
  }
}

TEST_F(ProjectFile, ForgedCountsAndLengthsEndInTheArchiveError) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  const std::vector<BYTE> golden = DiscCopyProject();
  // An archive count is normally a WORD; 0xFFFF there announces a DWORD count behind it. The first
  // case uses this to claim 0x7FFFFFFF names.
  std::vector<Case> cases;
  // A target-name count far beyond the file.
  cases.push_back({"name count", Bytes().W(0xFFFF).D(0x7FFFFFFF).b});
  // An event count that the file cannot hold.
  cases.push_back({"event count", Bytes().W(0).W(2000).Raw(EventRecord(1, 0, 3, "s", "t")).b});
  // A string length of 0xFFFE-form, wide, longer than the file.
  cases.push_back({"wide string", Bytes().W(1).Raw({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}).b});
  // A TOC count beyond the file.
  {
    std::vector<BYTE> b = golden;
    // Item 4's last word, the empty list's count and the type index together make a pattern to
    // find the two count bytes, which have no distinctive value alone.
    const std::vector<BYTE> item4to6 = Bytes().D(0xFFFFFFFF).W(0).D(3).b;
    auto at = std::search(b.begin(), b.end(), item4to6.begin(), item4to6.end());
    // A missed search cannot pass unnoticed: the unchanged bytes load, TryLoad returns "", and the
    // expectation at the end fails.
    if (at != b.end()) {
      // Low byte first, the count becomes 0x7FFF, or 32767 entries.
      at[4] = 0xFF;
      at[5] = 0x7F;
    }
    cases.push_back({"toc count", b});
  }
  // A layout whose medium carries an object of an unknown class where its
  // image record stands (the tag right after the medium's name).
  {
    CMivoDoc doc;
    doc.m_typeIndex = 0;
    doc.m_tocList.resize(1);
    // The name serves only as a landmark in the stored bytes, so it must not occur earlier in the
    // stream.
    doc.m_tocList[0].m_medium.m_name = "MARKNAME";
    std::vector<BYTE> b = Store(doc, FALSE);
    const std::string mark = "MARKNAME";
    auto at = std::search(b.begin(), b.end(), mark.begin(), mark.end());
    if (at != b.end()) {
      auto tag = at + static_cast<long>(mark.size());
      // A new-class tag as MFC archives write it: 0xFFFF, schema 1, name length 4, then the class
      // name, which the reader must fail to resolve.
      std::vector<BYTE> forged = {0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00, 'C', 'N', 'o', 'p'};
      // The two-byte tag already there is removed first, so the forged one stands in its place.
      // Erasing invalidates iterators from that point on, hence the insert uses the one erase
      // returns.
      tag = b.erase(tag, tag + 2);
      b.insert(tag, forged.begin(), forged.end());
    }
    cases.push_back({"class tag", b});
  }
  // A drive count beyond the file.
  {
    std::vector<BYTE> b = golden;
    // 14 bytes from the end is the drive count. It becomes 0xFFFE, or 65534, the largest value
    // before the 0xFFFF escape, while only 12 bytes follow.
    b[b.size() - 14] = 0xFE;
    b[b.size() - 13] = 0xFF;
    cases.push_back({"drive count", b});
  }
  for (const Case& c : cases) EXPECT_EQ(TryLoad(c.bytes, FALSE), "archive") << c.what;
}

}  // namespace

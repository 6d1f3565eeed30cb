// The source-drive gate of adding files: the drive's properties, the
// project's first writer and the answers decide whether a file is added,
// counted as a source of its drive, read into the buffer file or exempt.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "layout/source_drive.h"
#include "qeltest/temp_folder.h"

namespace {

TEST(SourceDrive, DriveIndexOfAPath) {
  struct Case {
    const char* path;
    DWORD index;
  };
  // Only an upper-case letter followed by a colon gives 0 to 25. Lower-case letters, Unix paths
  // and the empty string share index 26.
  for (const Case& c : {Case{"C:\\data\\a.txt", 2}, Case{"Z:x", 25}, Case{"A:", 0}, Case{"c:\\lower", 26},
                        Case{"/home/user/a.txt", 26}, Case{"", 26}}) {
    EXPECT_EQ(SourceDriveIndex(c.path), c.index) << c.path;
  }
}

TEST(SourceDrive, PropertiesAndAnswersDecide) {
  // In a drive's property word bit 0 marks a writer, the mode starts at bit 1 and the size limit
  // at bit 8. A limit of 100 lets 50000 bytes into the buffer, a limit of 10 does not.
  constexpr DWORD kMode3 = 3 << 1;
  // A case sends the same file through the gate twice, so it also shows what the first answer
  // means for the second file. The 4 GB case has a size whose low 32 bits are zero; cut to 32 bits
  // it would look like an empty file.
  struct Case {
    const char* name;
    DWORD props;  // of drive D:
    DWORD firstWriter, confirmations;
    std::vector<int> answers;  // given in turn; bit 31: the box ticked
    ULONGLONG size;
    std::vector<BOOL> added;  // for two files on D:
    DWORD counted;            // D:'s source count after both
    std::vector<UINT> asked;
    BOOL buffer, exempt, cancel;  // of the last file
  };
  const std::vector<Case> cases = {
      {"writer drive, yes", 1, 2, 0, {6, 6}, 10, {TRUE, TRUE}, 0, {7479, 7479}, FALSE, FALSE, FALSE},
      {"writer drive, skip", 1, 2, 0, {4, 4}, 10, {FALSE, FALSE}, 0, {7479, 7479}, FALSE, FALSE, FALSE},
      {"writer drive, exempt for the call",
       1,
       2,
       0,
       {static_cast<int>(0x80000003u)},
       10,
       {TRUE, TRUE},
       0,
       {7479},
       FALSE,
       TRUE,
       FALSE},
      {"writer drive, stop", 1, 2, 0, {2}, 10, {FALSE, FALSE}, 0, {7479}, FALSE, FALSE, TRUE},
      {"plain drive, image recorder writes: no question",
       0,
       0,
       0x400,
       {},
       10,
       {TRUE, TRUE},
       2,
       {},
       FALSE,
       FALSE,
       FALSE},
      {"plain drive without the confirmation", 0, 2, 0, {}, 10, {TRUE, TRUE}, 2, {}, FALSE, FALSE, FALSE},
      {"plain drive, buffered", 0, 2, 0x400, {5, 5}, 10, {TRUE, TRUE}, 2, {7480, 7480}, TRUE, FALSE, FALSE},
      {"plain drive, an empty file is not buffered",
       0,
       2,
       0x400,
       {5, 5},
       0,
       {TRUE, TRUE},
       2,
       {7480, 7480},
       FALSE,
       FALSE,
       FALSE},
      {"mode 3 with the image recorder: not counted",
       kMode3 | (100 << 8),
       0,
       0,
       {},
       10,
       {TRUE, TRUE},
       0,
       {},
       FALSE,
       FALSE,
       FALSE},
      {"mode 3, small file buffered", kMode3 | (100 << 8), 2, 0, {}, 50000, {TRUE, TRUE}, 2, {}, TRUE, FALSE, FALSE},
      {"mode 3, file above the size word",
       kMode3 | (10 << 8),
       2,
       0,
       {},
       50000,
       {TRUE, TRUE},
       2,
       {},
       FALSE,
       FALSE,
       FALSE},
      {"mode 3, 4 GB file", kMode3 | (0x7000 << 8), 2, 0, {}, 0x100000000ull, {TRUE, TRUE}, 2, {}, FALSE, FALSE, FALSE},
      {"another drive mode lets the file through", 5 << 1, 2, 0x400, {}, 10, {TRUE, TRUE}, 0, {}, FALSE, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 26 drive letters plus the shared entry for paths without one; D: is index 3.
    std::vector<DWORD> props(27, 0);
    props[3] = c.props;
    SSourceDriveCheck check;
    check.driveProps = &props;
    check.firstWriter = c.firstWriter;
    check.confirmations = c.confirmations;
    std::vector<UINT> asked;
    size_t next = 0;
    check.ask = [&](UINT, UINT id, const CString& path) {
      EXPECT_STREQ(path, "D:\\music\\file.dat");
      asked.push_back(id);
      // Once the listed answers run out the reply is 6, so a question too many shows up in asked
      // instead of reading past the end.
      return next < c.answers.size() ? c.answers[next++] : 6;
    };
    SLayoutTotals totals;
    // Both calls share one check object. That is how a ticked box (0x80000003) or a stop (2) in
    // the first call spares the second file its question, and why asked then holds a single id.
    for (size_t f = 0; f < 2; ++f) {
      EXPECT_EQ(CheckSourceDrive(check, totals, "D:\\music\\file.dat", c.size), c.added[f]) << "file " << f;
    }
    EXPECT_EQ(totals.driveCounts[3], c.counted);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(check.bufferFile, c.buffer);
    EXPECT_EQ(check.exemptFile, c.exempt);
    // Compared as truth values, so any nonzero cancel counts as a stop.
    EXPECT_EQ(check.cancel != 0, c.cancel != FALSE);
    EXPECT_EQ(check.driveIndex, 3u);
  }
}

TEST(SourceDrive, LocalFilesAreNeverAskedAbout) {
  // A recorder is chosen and the confirmation is on; a path outside the
  // drive letters asks only when it lies on a medium of its own.
  qeltest::TempFolder dir{"source-drive"};
  const std::string local = dir / "file.txt";
  std::ofstream(local) << "data";
  struct Case {
    std::string path;
    std::vector<UINT> asked;
  };
  // The two paths in the temp folder raise no question, even the one that doesn't exist. The
  // lower-case drive path and the relative path do ask. All four are added and counted under index
  // 26.
  for (const Case& c : {Case{local, {}}, Case{(dir / "missing.txt"), {}}, Case{"c:\\lower\\a.txt", {7480}},
                        Case{"relative/a.txt", {7480}}}) {
    SCOPED_TRACE(c.path);
    std::vector<DWORD> props(27, 0);
    // The properties stay zero, so a question can only come from the chosen recorder together with
    // the confirmation bit.
    SSourceDriveCheck check;
    check.driveProps = &props;
    check.firstWriter = 2;
    check.confirmations = 0x400;
    std::vector<UINT> asked;
    check.ask = [&](UINT flags, UINT id, const CString&) {
      asked.push_back(id);
      EXPECT_EQ(flags, 0xC0000024u);
      return 6;
    };
    SLayoutTotals totals;
    EXPECT_TRUE(CheckSourceDrive(check, totals, c.path.c_str(), 4));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(totals.driveCounts[26], 1u);
  }
  EXPECT_FALSE(SourceOnOwnMedium(local.c_str()));
}

}  // namespace

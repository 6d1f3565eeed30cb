// The 64-bit file: guarded open, positions beyond 4 GiB, and what a close
// removes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file64.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own, so the names the tests use cannot collide and
// whatever a test leaves behind goes with the folder in TearDown.
class File64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qelcore-file64-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static void WriteFile(const std::string& path, const std::string& data) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(path, std::ios::binary) << data;
  }
  std::string dir_;
};

}  // namespace

TEST_F(File64Test, ReadingAMissingFileFailsAndCreatesNothing) {
  CFile64 file;
  // A value that is not the expected one, so the check below fails if Init64 leaves the out
  // parameter untouched.
  DWORD error = 12345;
  EXPECT_EQ(file.Init64(Path("missing.cdi").c_str(), FALSE, FALSE, &error), kCdxMsgFileCannotOpen);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(fs::exists(Path("missing.cdi")));
  EXPECT_TRUE(file.GetFilePath().IsEmpty());
}

TEST_F(File64Test, WritingCreatesAFileThatIsRemovedWhenLeftEmpty) {
  CFile64 file;
  EXPECT_EQ(file.Init64(Path("new.cdi").c_str(), TRUE, FALSE, nullptr), 0u);
  EXPECT_TRUE(fs::exists(Path("new.cdi")));
  EXPECT_TRUE(file.CreatedHere());
  file.Deinit64();
  EXPECT_FALSE(fs::exists(Path("new.cdi")));
}

TEST_F(File64Test, CreatedFileCutToZeroIsRemoved) {
  CFile64 file;
  ASSERT_EQ(file.Init64(Path("cut.cdi").c_str(), TRUE, FALSE, nullptr), 0u);
  file.Write64("abcdef", 6);
  // The length at close decides, not whether anything was ever written: six bytes went in, yet the
  // file is empty again when Deinit64 runs.
  file.SetLength64(0);
  file.Deinit64();
  EXPECT_FALSE(fs::exists(Path("cut.cdi")));
}

TEST_F(File64Test, UsersEmptyFileSurvivesAClose) {
  // Both modes are tried because the file was there before the open: CreatedHere is false either
  // way, and that keeps an empty file from being removed.
  for (BOOL writing : {FALSE, TRUE}) {
    WriteFile(Path("users.iso"), "");
    CFile64 file;
    ASSERT_EQ(file.Init64(Path("users.iso").c_str(), writing, FALSE, nullptr), 0u) << writing;
    EXPECT_FALSE(file.CreatedHere());
    file.Deinit64();
    EXPECT_TRUE(fs::exists(Path("users.iso"))) << writing;
  }
}

TEST_F(File64Test, WrittenFileStays) {
  CFile64 file;
  ASSERT_EQ(file.Init64(Path("data.bin").c_str(), TRUE, FALSE, nullptr), 0u);
  file.Write64("0123456789", 10);
  file.Deinit64();
  ASSERT_TRUE(fs::exists(Path("data.bin")));
  EXPECT_EQ(fs::file_size(Path("data.bin")), 10u);

  CFile64 reader;
  ASSERT_EQ(reader.Init64(Path("data.bin").c_str(), FALSE, FALSE, nullptr), 0u);
  char buffer[16] = {};
  EXPECT_EQ(reader.Read64(buffer, sizeof(buffer)), 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  reader.Deinit64();
  EXPECT_TRUE(fs::exists(Path("data.bin")));
}

TEST_F(File64Test, FolderAndReadOnlyFileAreRefused) {
  fs::create_directory(Path("folder"));
  for (BOOL writing : {FALSE, TRUE}) {
    CFile64 file;
    EXPECT_EQ(file.Init64(Path("folder").c_str(), writing, FALSE, nullptr), kCdxMsgFileIsFolder);
    EXPECT_TRUE(file.GetFilePath().IsEmpty());
  }
  WriteFile(Path("ro.iso"), "content");
  ASSERT_EQ(chmod(Path("ro.iso").c_str(), 0444), 0);
  CFile64 file;
  // The refusal must leave the object closed and without a path, since the same object is opened
  // again for reading just below.
  EXPECT_EQ(file.Init64(Path("ro.iso").c_str(), TRUE, FALSE, nullptr), kCdxMsgFileReadOnly);
  EXPECT_TRUE(file.GetFilePath().IsEmpty());
  // Reading a read-only file is fine.
  EXPECT_EQ(file.Init64(Path("ro.iso").c_str(), FALSE, FALSE, nullptr), 0u);
  file.Deinit64();
}

TEST_F(File64Test, EmptyNameOpensNothingAndClosesAnOpenFile) {
  CFile64 file;
  EXPECT_EQ(file.Init64("", FALSE, FALSE, nullptr), 0u);
  ASSERT_EQ(file.Init64(Path("a.bin").c_str(), TRUE, FALSE, nullptr), 0u);
  // The byte keeps a.bin from being removed as an empty new file when the next call closes it.
  file.Write64("x", 1);
  EXPECT_EQ(file.Init64(nullptr, FALSE, FALSE, nullptr), 0u);  // closes a.bin
  // The handle is released: a file opened exclusively before can be opened again.
  CFile64 again;
  EXPECT_EQ(again.Init64(Path("a.bin").c_str(), TRUE, FALSE, nullptr), 0u);
  again.Deinit64();
}

TEST_F(File64Test, TemporaryFileIsGoneAfterClose) {
  CFile64 file;
  ASSERT_EQ(file.Init64(Path("temp.bin").c_str(), TRUE, TRUE, nullptr), 0u);
  // The file is not empty at close, so its removal must come from the temporary flag, the third
  // argument of Init64, and not from the rule for empty new files.
  file.Write64("data", 4);
  file.Deinit64();
  EXPECT_FALSE(fs::exists(Path("temp.bin")));
}

TEST_F(File64Test, PositionsAndLengthBeyondFourGiBOnASparseFile) {
  CFile64 file;
  ASSERT_EQ(file.Init64(Path("big.img").c_str(), TRUE, FALSE, nullptr), 0u);
  // 5000000000 is 705032704 more than 2^32, so a position cut to 32 bits would come back as
  // 705032704.
  const ULONGLONG far = 5000000000ULL;
  EXPECT_EQ(file.Seek64(static_cast<LONGLONG>(far), CFile::begin), far);
  EXPECT_EQ(file.GetPosition64(), far);
  // Writing past the end extends the file; the 5000000000 bytes before TAIL are never written,
  // which lets a file system with sparse files store them as a hole.
  file.Write64("TAIL", 4);
  EXPECT_EQ(file.GetLength64(), far + 4);
  EXPECT_EQ(file.SeekToEnd64(), far + 4);
  EXPECT_EQ(file.Seek64(-4, CFile::current), far);
  char buffer[4] = {};
  EXPECT_EQ(file.Read64(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "TAIL");
  // A 32-bit negative offset is sign-extended.
  EXPECT_EQ(file.Seek(-2, CFile::end), far + 2);

  // SetLength64 keeps the position.
  file.Seek64(100, CFile::begin);
  file.SetLength64(far + 4096ULL * 1024);
  EXPECT_EQ(file.GetPosition64(), 100u);
  EXPECT_EQ(file.GetLength64(), far + 4096ULL * 1024);

  // Lock a range above 4 GiB; a second handle cannot lock it meanwhile.
  file.LockRange64(far, 4096);
  file.UnlockRange64(far, 4096);
  file.SeekToBegin64();
  EXPECT_EQ(file.GetPosition64(), 0u);
  file.Deinit64();

  WIN32_FIND_DATA data;
  ASSERT_TRUE(CFile64::GetStatus64(Path("big.img").c_str(), data));
  // The high half must be widened before the shift, as shifting a 32-bit value by 32 is undefined.
  // For 5004194304 the halves are 1 and 709227008.
  ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  EXPECT_EQ(size, far + 4096ULL * 1024);
  EXPECT_STREQ(data.cFileName, "big.img");
}

TEST_F(File64Test, FailingSeekRaisesTheFileException) {
  CFile64 file;
  ASSERT_EQ(file.Init64(Path("s.bin").c_str(), TRUE, FALSE, nullptr), 0u);
  // Without this flag the test would pass silently if Seek64 raised nothing, because the checks in
  // the handler would just not run.
  bool raised = false;
  try {
    file.Seek64(-10, CFile::begin);
  } catch (CFileException* e) {
    raised = true;
    EXPECT_NE(e->m_lOsError, 0);
    // MFC exceptions are thrown as pointers, and the handler that ends one has to free it through
    // Delete.
    e->Delete();
  }
  EXPECT_TRUE(raised);
  file.Deinit64();
}

TEST_F(File64Test, ReaderSharesButWriterExcludes) {
  WriteFile(Path("shared.iso"), "abc");
  CFile64 first, second, writer;
  ASSERT_EQ(first.Init64(Path("shared.iso").c_str(), FALSE, FALSE, nullptr), 0u);
  EXPECT_EQ(second.Init64(Path("shared.iso").c_str(), FALSE, FALSE, nullptr), 0u);
  DWORD error = 0;
  EXPECT_EQ(writer.Init64(Path("shared.iso").c_str(), TRUE, FALSE, &error), kCdxMsgFileCannotOpen);
  // A missing file gives the same message number, so the system error is what tells a sharing
  // conflict from it.
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  first.Deinit64();
  second.Deinit64();
}

TEST_F(File64Test, StatusOfMissingNamesAndWildcards) {
  WIN32_FIND_DATA data;
  EXPECT_FALSE(CFile64::GetStatus64(Path("none").c_str(), data));
  EXPECT_FALSE(CFile64::GetStatus64("", data));
  // x1.iso matches the pattern used next, so a lookup that expanded wildcards would find it and
  // the test would fail.
  WriteFile(Path("x1.iso"), "1");
  EXPECT_FALSE(CFile64::GetStatus64(Path("x*.iso").c_str(), data));  // no wildcard lookup
  EXPECT_TRUE(CFile64::GetStatus64(dir_.c_str(), data));
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(File64Test, CopiesShareOneHandle) {
  CFile64 file;
  ASSERT_EQ(file.Init64(Path("c.bin").c_str(), TRUE, FALSE, nullptr), 0u);
  CFile64 copy(file);
  // Written through the copy but seen in the original's position: both objects use one handle and
  // so one file pointer.
  copy.Write64("12345", 5);
  EXPECT_EQ(file.GetPosition64(), 5u);
  EXPECT_EQ(copy.GetFilePath(), file.GetFilePath());
  file.Deinit64();
}

TEST_F(File64Test, SetFilePathWithoutNameRaisesInvalidArgument) {
  CFile64 file;
  bool raised = false;
  try {
    file.SetFilePath(nullptr);
  } catch (CInvalidArgException* e) {
    raised = true;
    e->Delete();
  }
  EXPECT_TRUE(raised);
  file.SetFilePath("name.iso");
  EXPECT_EQ(file.GetFilePath(), CString("name.iso"));
}

TEST(File64Class, RuntimeClassDerivesFromTheFrameworkFile) {
  CFile64 file;
  EXPECT_TRUE(file.IsKindOf(RUNTIME_CLASS(CFile64)));
  EXPECT_TRUE(file.IsKindOf(RUNTIME_CLASS(CFile)));
  EXPECT_STREQ(file.GetRuntimeClass()->m_lpszClassName, "CFile64");
}

// A copy in the kernel moves the bytes from the source's position to the
// target's position and advances both; at the source's end it copies what
// is left.
TEST_F(File64Test, CopyFromMovesBytesBetweenThePositions) {
  std::string data(300000, '\0');
  // i * 13 alone repeats every 256 bytes in a char; adding i >> 8 changes each 256-byte block, so
  // data taken from a neighbouring block does not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + (i >> 8));
  WriteFile(Path("source.bin"), data);
  CFile64 source, target;
  ASSERT_EQ(source.Init64(Path("source.bin").c_str(), FALSE, FALSE, nullptr), 0u);
  ASSERT_EQ(target.Init64(Path("target.bin").c_str(), TRUE, FALSE, nullptr), 0u);
  target.Write64("head", 4);
  source.Seek64(1000, CFile::begin);
  BOOL unsupported = TRUE;
  // The two files are at different offsets: 1000 + 200000 = 201000 in the source, 4 + 200000 =
  // 200004 in the target. The 99000 source bytes left are fewer than the next call asks for.
  EXPECT_EQ(target.CopyFrom(source, 200000, &unsupported), 200000u);
  EXPECT_FALSE(unsupported);
  EXPECT_EQ(source.GetPosition64(), 201000u);
  EXPECT_EQ(target.GetPosition64(), 200004u);
  // More than is left: the rest.
  EXPECT_EQ(target.CopyFrom(source, 500000, &unsupported), data.size() - 201000);
  // Here 0 with the flag FALSE means that the source is used up; further down 0 comes with the
  // flag TRUE, and only the flag tells the two apart.
  EXPECT_EQ(target.CopyFrom(source, 10, &unsupported), 0u);
  EXPECT_FALSE(unsupported);
  EXPECT_TRUE(target.HasUnflushedData());
  target.FlushData();
  EXPECT_FALSE(target.HasUnflushedData());
  EXPECT_TRUE(target.StartWriteBack(0, 4096, TRUE));
  target.Deinit64();
  source.Deinit64();
  std::ifstream in(Path("target.bin"), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(copied, "head" + data.substr(1000));

  // A target open for reading only cannot take a copy: 0, said to be
  // unsupported, so that the caller's own write reports the failure.
  CFile64 readOnly;
  ASSERT_EQ(readOnly.Init64(Path("target.bin").c_str(), FALSE, FALSE, nullptr), 0u);
  ASSERT_EQ(source.Init64(Path("source.bin").c_str(), FALSE, FALSE, nullptr), 0u);
  EXPECT_EQ(readOnly.CopyFrom(source, 100, &unsupported), 0u);
  EXPECT_TRUE(unsupported);
  EXPECT_FALSE(readOnly.HasUnflushedData());
  source.Deinit64();
  readOnly.Deinit64();
}

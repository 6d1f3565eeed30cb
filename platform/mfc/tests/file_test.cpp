// CFile over the win32 layer, CMemFile, status and path helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mfc/afx.h"
#include "qeltest/expect_raise.h"
#include "qeltest/temp_folder.h"

namespace {

using TempDir = qeltest::TempFolder;

int OpenCause(const std::string& path, UINT flags) {
  CFile f;
  CFileException e;
  if (f.Open(path.c_str(), flags, &e)) return -1;
  return e.m_cause;
}

}  // namespace

TEST(CFileTest, ReadWriteSeekLength) {
  TempDir dir;
  std::string path = dir / "data.bin";
  CFile f(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive);
  EXPECT_STREQ(f.GetFilePath(), path.c_str());
  EXPECT_STREQ(f.GetFileName(), "data.bin");
  EXPECT_STREQ(f.GetFileTitle(), "data");
  f.Write("hello world", 11);
  EXPECT_EQ(f.GetLength(), 11u);
  EXPECT_EQ(f.GetPosition(), 11u);
  f.SeekToBegin();
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, 5), 5u);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
  EXPECT_EQ(f.Read(buf, 16), 5u);
  EXPECT_EQ(f.Read(buf, 16), 0u);
  EXPECT_EQ(f.Seek(5000000000LL, CFile::begin), 5000000000ULL);
  EXPECT_EQ(f.GetPosition(), 5000000000ULL);
  f.SetLength(4);
  EXPECT_EQ(f.GetLength(), 4u);
  f.Flush();
  CFileStatus st;
  ASSERT_TRUE(f.GetStatus(st));
  EXPECT_EQ(st.m_size, 4u);
  EXPECT_GT(st.m_mtime.GetTime(), 0);
  f.Close();
  EXPECT_EQ(f.m_hFile, CFile::hFileNull);

  ASSERT_TRUE(CFile::GetStatus(path.c_str(), st));
  EXPECT_EQ(st.m_size, 4u);
  EXPECT_STREQ(st.m_szFullName, path.c_str());
  EXPECT_EQ(st.m_attribute & CFile::directory, 0);
  ASSERT_TRUE(CFile::GetStatus(dir.Path().c_str(), st));
  EXPECT_NE(st.m_attribute & CFile::directory, 0);
  EXPECT_FALSE(CFile::GetStatus((dir / "none").c_str(), st));
}

TEST(CFileTest, OpenFailuresCarryCauseAndSystemError) {
  TempDir dir;
  std::string path = dir / "x.bin";
  EXPECT_EQ(OpenCause(path, CFile::modeRead), CFileException::fileNotFound);
  EXPECT_EQ(OpenCause(dir / "no/such/dir/x", CFile::modeRead), CFileException::badPath);
  {
    CFile holder(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive);
    EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareDenyNone), CFileException::sharingViolation);
  }
  EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareDenyNone), -1);
  try {
    CFile f((dir / "missing").c_str(), CFile::modeRead);
    FAIL();
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    EXPECT_EQ(e->m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(e->m_strFileName.Find("missing"), -1);
    e->Delete();
  }
  try {
    CFile::Remove((dir / "missing").c_str());
    FAIL();
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    e->Delete();
  }
  CFile::Rename(path.c_str(), (dir / "y.bin").c_str());
  CFileStatus st;
  EXPECT_TRUE(CFile::GetStatus((dir / "y.bin").c_str(), st));
  CFile::Remove((dir / "y.bin").c_str());
  EXPECT_FALSE(CFile::GetStatus((dir / "y.bin").c_str(), st));
}

TEST(CFileTest, CopiesShareOneHandleAndClosingTwiceIsSafe) {
  TempDir dir;
  std::string path = dir / "shared.bin";
  CFile* original = new CFile(path.c_str(), CFile::modeCreate | CFile::modeReadWrite);
  CFile copy(*original);
  EXPECT_EQ(copy.m_hFile, original->m_hFile);
  copy.Write("abc", 3);
  EXPECT_EQ(original->GetPosition(), 3u);  // one position
  original->Close();
  delete original;
  // The copy keeps its own reference: it still works and closes by itself.
  copy.Write("d", 1);
  copy.Close();
  copy.Close();  // a second close of a closed file does nothing
  CFileStatus st;
  ASSERT_TRUE(CFile::GetStatus(path.c_str(), st));
  EXPECT_EQ(st.m_size, 4u);

  // Copies and assigned copies each drop their own reference when
  // destroyed; the file can then be opened exclusively again.
  {
    CFile owner(path.c_str(), CFile::modeReadWrite | CFile::shareExclusive);
    CFile second(owner);
    CFile third;
    third = second;
    EXPECT_EQ(third.GetLength(), 4u);
  }
  CFile again;
  EXPECT_TRUE(again.Open(path.c_str(), CFile::modeRead | CFile::shareExclusive));
}

TEST(CFileTest, DuplicateHasItsOwnHandle) {
  TempDir dir;
  std::string path = dir / "dup.bin";
  CFile f(path.c_str(), CFile::modeCreate | CFile::modeReadWrite);
  f.Write("12345", 5);
  CFile* d = f.Duplicate();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->GetFilePath(), f.GetFilePath());
  f.Close();
  d->SeekToBegin();
  char buf[8] = {};
  EXPECT_EQ(d->Read(buf, 8), 5u);
  EXPECT_STREQ(buf, "12345");
  delete d;
}

TEST(CMemFileTest, GrowsAndAttaches) {
  CMemFile m(16);
  for (int i = 0; i < 100; ++i) m.Write("0123456789", 10);
  EXPECT_EQ(m.GetLength(), 1000u);
  m.Seek(2000, CFile::begin);
  m.Write("z", 1);
  EXPECT_EQ(m.GetLength(), 2001u);
  EXPECT_EQ(m.GetData()[1500], 0);  // the gap reads as zeros
  m.Seek(-1, CFile::end);
  char c = 0;
  EXPECT_EQ(m.Read(&c, 1), 1u);
  EXPECT_EQ(c, 'z');
  EXPECT_RAISES(m.Seek(-1, CFile::begin), CFileException);
  BYTE* data = m.Detach();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], '0');
  std::free(data);
  EXPECT_EQ(m.GetLength(), 0u);

  BYTE fixed[4] = {1, 2, 3, 4};
  CMemFile f(fixed, 4);
  EXPECT_EQ(f.GetLength(), 4u);
  f.Seek(0, CFile::end);
  try {
    f.Write("x", 1);
    FAIL() << "a fixed buffer cannot grow";
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::diskFull);
    e->Delete();
  }
  EXPECT_EQ(f.Detach(), fixed);
}

TEST(PathsTest, FullPathNameTitleRootCompare) {
  struct Case {
    const char* in;
    const char* full;
  };
  const Case cases[] = {
      {"/a/b/../c/./d", "/a/c/d"},
      {"\\a\\\\b\\", "/a/b/"},
      {"/..", "/"},
      {"/a/b/c/../../..", "/"},
  };
  for (const Case& c : cases) {
    CString out;
    EXPECT_TRUE(AfxFullPath(out, c.in));
    EXPECT_STREQ(out, c.full) << c.in;
  }
  char buf[MAX_PATH];
  ASSERT_TRUE(AfxFullPath(buf, "rel/x"));
  EXPECT_EQ(buf[0], '/');
  EXPECT_NE(std::string(buf).find("/rel/x"), std::string::npos);
  EXPECT_FALSE(AfxFullPath(buf, ("/" + std::string(300, 'a')).c_str()));
  EXPECT_FALSE(AfxFullPath(buf, ""));

  char name[16];
  EXPECT_EQ(AfxGetFileName("C:\\dir\\file.ext", name, sizeof name), 0u);
  EXPECT_STREQ(name, "file.ext");
  EXPECT_EQ(AfxGetFileTitle("/dir/archive.tar.gz", name, sizeof name), 0u);
  EXPECT_STREQ(name, "archive.tar");
  // Too small a buffer: the size needed, terminator included.
  EXPECT_EQ(AfxGetFileTitle("/dir/longer-title.txt", name, 8), 13u);
  CString t;
  AfxGetFileTitle("/dir/.hidden", t);
  EXPECT_STREQ(t, ".hidden");

  CString root;
  AfxGetRoot("/", root);
  EXPECT_STREQ(root, "/");
  AfxGetRoot("/proc/self/no/such/file", root);
  EXPECT_STREQ(root, "/proc/");

  TempDir dir;
  std::string file = dir / "f";
  FILE* fp = std::fopen(file.c_str(), "w");
  std::fclose(fp);
  std::string link = dir / "l";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_TRUE(AfxComparePath(file.c_str(), (dir.Path() + "/./f").c_str()));
  EXPECT_TRUE(AfxComparePath(file.c_str(), link.c_str()));
  EXPECT_FALSE(AfxComparePath(file.c_str(), (dir / "F").c_str()));
}

// String loading from resource modules: the resource handle first, then the
// chained extension libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mfc/afx.h"
#include "qeltest/temp_folder.h"

namespace {

class ResourceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.Path();
    first_ = Load("first.rc", "STRINGTABLE\nBEGIN\n  100, \"Hello %s\"\n  101, \"%D days\"\nEND\n");
    second_ = Load("second.rc", "STRINGTABLE\nBEGIN\n  200, \"from the library\"\nEND\n");
    saved_ = AfxGetResourceHandle();
  }
  void TearDown() override {
    AfxSetResourceHandle(saved_);
    win32::FreeResourceModule(first_);
    win32::FreeResourceModule(second_);
  }
  HINSTANCE Load(const char* name, const char* text) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    HINSTANCE h = win32::LoadResourceModule(path.c_str());
    EXPECT_NE(h, nullptr) << path;
    return h;
  }

  qeltest::TempFolder folder_{"qel-mfc-rc"};
  std::string dir_;
  HINSTANCE first_ = nullptr;
  HINSTANCE second_ = nullptr;
  HINSTANCE saved_ = nullptr;
};

}  // namespace

TEST_F(ResourceFixture, LoadStringFromTheResourceHandleAndChainedLibraries) {
  AfxSetResourceHandle(first_);
  CString s;
  EXPECT_TRUE(s.LoadString(100));
  EXPECT_STREQ(s, "Hello %s");
  EXPECT_FALSE(s.LoadString(200));
  EXPECT_TRUE(s.IsEmpty());

  CString byId(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(100)));  // the resource-id idiom
  EXPECT_STREQ(byId, "Hello %s");
  CString formatted;
  formatted.Format(100u, CString("disc"));
  EXPECT_STREQ(formatted, "Hello disc");
  EXPECT_STREQ(CTimeSpan(3 * 86400).Format(101u), "3 days");

  {
    CDynLinkLibrary library(nullptr, second_);
    EXPECT_TRUE(s.LoadString(200));
    EXPECT_STREQ(s, "from the library");
    EXPECT_TRUE(s.LoadString(100));  // the program's resource handle still comes first
  }
  EXPECT_FALSE(s.LoadString(200));

  AFX_EXTENSION_MODULE module;
  EXPECT_FALSE(AfxInitExtensionModule(module, nullptr));
  EXPECT_TRUE(AfxInitExtensionModule(module, second_));
  new CDynLinkLibrary(module);
  EXPECT_TRUE(s.LoadString(200));
  AfxTermExtensionModule(module);
  EXPECT_FALSE(s.LoadString(200));
  EXPECT_TRUE(s.LoadString(second_, 200));
}

TEST(ExceptionsTest, MessagesAndAutoDelete) {
  CFileException fe(CFileException::sharingViolation, 32, "/tmp/x.iso");
  char text[128];
  UINT help = 0;
  ASSERT_TRUE(fe.GetErrorMessage(text, sizeof text, &help));
  EXPECT_NE(std::string(text).find("/tmp/x.iso"), std::string::npos);
  EXPECT_EQ(help, static_cast<UINT>(CFileException::sharingViolation));
  char tiny[6];
  ASSERT_TRUE(fe.GetErrorMessage(tiny, sizeof tiny));
  EXPECT_EQ(std::strlen(tiny), 5u);
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_DISK_FULL), CFileException::diskFull);
  EXPECT_EQ(CFileException::OsErrorToException(ERROR_ACCESS_DENIED), CFileException::accessDenied);
  EXPECT_EQ(CFileException::OsErrorToException(12345), CFileException::genericException);

  bool caught = false;
  TRY { AfxThrowUserException(); }
  CATCH(CUserException, e) { caught = e->IsKindOf(RUNTIME_CLASS(CException)); }
  END_CATCH
  EXPECT_TRUE(caught);

  try {
    AfxThrowMemoryException();
  } catch (CException* e) {
    EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CMemoryException)));
    e->Delete();
  }
  // A rethrown exception outlives its CATCH block.
  try {
    TRY { AfxThrowNotSupportedException(); }
    CATCH_ALL(e) { THROW_LAST(); }
    END_CATCH_ALL
  } catch (CNotSupportedException* e) {
    e->Delete();
    caught = false;
  }
  EXPECT_FALSE(caught);
}

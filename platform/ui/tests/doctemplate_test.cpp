// Document templates: New and Open make a document, a frame from the
// template's resource and a view; documents read and write their files
// through CArchive; a damaged file or a failed save loses nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "mfc/archive.h"
#include "ui/afxwin.h"
#include "ui/doctemplate.h"
#include "ui/testkit/uitest.h"

namespace {

const char kScript[] = R"rc(
STRINGTABLE
BEGIN
    900 "Layout\nLayout\nLayout project\nLayout files (*.lay)\n.lay"
END

900 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&Save", 57603
    END
END
)rc";

// A document holding a name and a number; files start with "LAY1".
class LayoutDoc : public CDocument {
  DECLARE_DYNCREATE(LayoutDoc)

 public:
  CString name;
  int count = 0;
  bool failWhileStoring = false;
  static int alive;
  LayoutDoc() { ++alive; }
  ~LayoutDoc() override { --alive; }
  void DeleteContents() override {
    name = "";
    count = 0;
  }
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << 'L' << 'A' << 'Y' << '1' << count;
      if (failWhileStoring) AfxThrowFileException(CFileException::diskFull, -1, nullptr);
      ar << name;
    } else {
      char m[4];
      for (char& c : m) ar >> c;
      if (std::string(m, 4) != "LAY1") AfxThrowArchiveException(CArchiveException::badSchema, nullptr);
      ar >> count >> name;
    }
  }
};
int LayoutDoc::alive = 0;
IMPLEMENT_DYNCREATE(LayoutDoc, CDocument)

class LayoutView : public CView {
  DECLARE_DYNCREATE(LayoutView)

 public:
  static int initialUpdates;
  void OnInitialUpdate() override { ++initialUpdates; }
};
int LayoutView::initialUpdates = 0;
IMPLEMENT_DYNCREATE(LayoutView, CView)

class Templates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseScript(kScript);
  }
  void SetUp() override {
    char d[] = "/tmp/qeldoc-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
    qeluitest::TakeMessageBoxes();
    LayoutView::initialUpdates = 0;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_EQ(LayoutDoc::alive, 0);
  }
  std::string dir;
};

TEST_F(Templates, DocStringsComeFromTheResource) {
  CMultiDocTemplate t(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
  CString s;
  EXPECT_TRUE(t.GetDocString(s, CDocTemplate::docName));
  EXPECT_STREQ(static_cast<LPCTSTR>(s), "Layout");
  EXPECT_TRUE(t.GetDocString(s, CDocTemplate::filterExt));
  EXPECT_STREQ(static_cast<LPCTSTR>(s), ".lay");
  EXPECT_FALSE(t.GetDocString(s, CDocTemplate::regFileTypeName));
  EXPECT_NE(t.m_hMenuShared, nullptr);
}

TEST_F(Templates, NewMakesNumberedDocumentsWithFrameAndView) {
  CMultiDocTemplate t(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
  CDocument* one = t.OpenDocumentFile(nullptr);
  CDocument* two = t.OpenDocumentFile(nullptr);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one->GetTitle(), "Layout1");
  EXPECT_EQ(two->GetTitle(), "Layout2");
  EXPECT_EQ(t.Documents().size(), 2u);
  EXPECT_EQ(one->GetDocTemplate(), &t);
  ASSERT_EQ(one->Views().size(), 1u);
  EXPECT_TRUE(one->Views()[0]->IsKindOf(RUNTIME_CLASS(LayoutView)));
  std::vector<CFrameWnd*> frames = t.FramesOf(one);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->GetActiveDocument(), one);
  EXPECT_NE(frames[0]->GetMenu(), nullptr) << "the frame has the template's menu";
  EXPECT_TRUE(frames[0]->IsWindowVisible());
  EXPECT_EQ(LayoutView::initialUpdates, 2);
  one->OnCloseDocument();
  EXPECT_EQ(t.Documents().size(), 1u);
  EXPECT_EQ(LayoutDoc::alive, 1);
}

TEST_F(Templates, SaveAndOpenRoundTripThroughTheArchive) {
  std::string path = dir + "/disc.lay";
  CMultiDocTemplate t(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
  auto* doc = static_cast<LayoutDoc*>(t.OpenDocumentFile(nullptr));
  ASSERT_NE(doc, nullptr);
  doc->name = "Holiday photos";
  doc->count = 42;
  doc->SetModifiedFlag();
  EXPECT_FALSE(doc->DoFileSave()) << "no name yet";
  ASSERT_TRUE(doc->OnSaveDocument(path.c_str()));
  EXPECT_FALSE(doc->IsModified());
  EXPECT_EQ(std::filesystem::file_size(path), 4u + 4u + 1u + 14u);
  auto* again = static_cast<LayoutDoc*>(t.OpenDocumentFile(path.c_str()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->count, 42);
  EXPECT_STREQ(static_cast<LPCTSTR>(again->name), "Holiday photos");
  EXPECT_EQ(again->GetPathName(), path);
  EXPECT_EQ(again->GetTitle(), "disc.lay");
  EXPECT_FALSE(again->IsModified());
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "disc.lay") << "no temporary file left";
}

TEST_F(Templates, DamagedOrMissingFilesAreRefusedAndLeaveNothing) {
  CMultiDocTemplate t(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
  const std::pair<const char*, std::string> cases[] = {
      {"foreign.lay", std::string("ZIP!\0\0\0\0", 8)},
      {"truncated.lay", std::string("LAY1\x05\0\0\0\x0aHol", 13)},
      {"empty.lay", std::string()},
  };
  for (const auto& [name, bytes] : cases) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(t.OpenDocumentFile(path.c_str()), nullptr) << name;
    EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), 1u) << name;
  }
  EXPECT_EQ(t.OpenDocumentFile((dir + "/missing.lay").c_str()), nullptr);
  EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), 1u);
  EXPECT_TRUE(t.Documents().empty());
  EXPECT_EQ(LayoutDoc::alive, 0);
}

TEST_F(Templates, FailedSaveKeepsTheOldFile) {
  std::string path = dir + "/keep.lay";
  CMultiDocTemplate t(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
  auto* doc = static_cast<LayoutDoc*>(t.OpenDocumentFile(nullptr));
  ASSERT_NE(doc, nullptr);
  doc->count = 1;
  doc->name = "first";
  ASSERT_TRUE(doc->OnSaveDocument(path.c_str()));
  // The disc fills up half-way through the next save.
  doc->count = 2;
  doc->name = "second, longer";
  doc->failWhileStoring = true;
  doc->SetModifiedFlag();
  EXPECT_FALSE(doc->OnSaveDocument(path.c_str()));
  EXPECT_TRUE(doc->IsModified());
  EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), 1u);
  LayoutDoc check;
  ASSERT_TRUE(check.OnOpenDocument(path.c_str()));
  EXPECT_EQ(check.count, 1);
  EXPECT_STREQ(static_cast<LPCTSTR>(check.name), "first");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file left";
}

TEST_F(Templates, SingleDocumentTemplateReusesItsDocument) {
  std::string path = dir + "/one.lay";
  {
    CMultiDocTemplate m(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
    auto* d = static_cast<LayoutDoc*>(m.OpenDocumentFile(nullptr));
    ASSERT_NE(d, nullptr);
    d->count = 7;
    ASSERT_TRUE(d->OnSaveDocument(path.c_str()));
  }
  CSingleDocTemplate t(900, RUNTIME_CLASS(LayoutDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(LayoutView));
  auto* first = static_cast<LayoutDoc*>(t.OpenDocumentFile(nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetTitle(), "Layout");
  auto* opened = static_cast<LayoutDoc*>(t.OpenDocumentFile(path.c_str()));
  EXPECT_EQ(opened, first);
  EXPECT_EQ(opened->count, 7);
  EXPECT_EQ(t.Documents().size(), 1u);
  EXPECT_EQ(t.FramesOf(first).size(), 1u);
  // A modified document asks first; the scripted answer (the default
  // button, Yes) saves it under its own name.
  opened->count = 8;
  opened->SetModifiedFlag();
  ASSERT_NE(t.OpenDocumentFile(nullptr), nullptr);
  EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), 1u);
  EXPECT_EQ(first->count, 0);
  LayoutDoc check;
  ASSERT_TRUE(check.OnOpenDocument(path.c_str()));
  EXPECT_EQ(check.count, 8);
}

}  // namespace

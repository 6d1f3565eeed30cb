// Printing views to PDF: the pages a view asks for are written through its
// OnPrint, with the printer's resolution and page size; a view that does
// not count pages prints one; a refused preparation prints nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "ui/afxwin.h"
#include "ui/printing.h"
#include "ui/scrollview.h"
#include "ui/testkit/uitest.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// pdfinfo's page count, or -1 when the tool is not installed.
int PdfinfoPages(const std::string& path) {
  if (!qeltest::ToolInstalled("pdfinfo")) return -1;
  int pages = 0;
  for (const std::string& line : qeltest::SplitLines(qeltest::RunTool("pdfinfo " + qeltest::ShellQuote(path)).output)) {
    if (std::sscanf(line.c_str(), "Pages: %d", &pages) == 1) break;
  }
  return pages;
}

class Report : public CScrollView {
 public:
  UINT pages = 3;
  bool refuse = false;
  std::vector<UINT> printed;
  int dpi = 0;
  int pageHeight = 0;
  bool sawPrinting = false;
  POINT origin{-1, -1};
  BOOL OnPreparePrinting(CPrintInfo* info) override {
    if (refuse) return FALSE;
    if (pages) info->SetMaxPage(pages);
    return DoPreparePrinting(info);
  }
  void OnPrint(CDC* dc, CPrintInfo* info) override {
    printed.push_back(info->m_nCurPage);
    dpi = dc->GetDeviceCaps(LOGPIXELSY);
    pageHeight = dc->GetDeviceCaps(VERTRES);
    sawPrinting = dc->IsPrinting();
    origin = dc->GetViewportOrg();
    CView::OnPrint(dc, info);
  }
  void OnDraw(CDC* dc) override {
    dc->TextOut(100, 100, "Event list");
    dc->Rectangle(50, 50, 400, 300);
  }
};

class Printing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qeluitest::Init(); }
  void SetUp() override {
    char d[] = "/tmp/qelprint-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = d;
    RECT r{0, 0, 300, 200};
    ASSERT_TRUE(frame.Create(nullptr, "Print", WS_OVERLAPPEDWINDOW, &r));
    ASSERT_TRUE(view.Create(&frame, &doc));
    pdf = dir + "/events.pdf";
    qelui::SetPrintToPdf(pdf);
  }
  void TearDown() override {
    qelui::SetPrintToPdf("");
    frame.DestroyWindow();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir, pdf;
  CDocument doc;
  CFrameWnd frame;
  Report view;
};

TEST_F(Printing, PagesGoToThePdf) {
  ASSERT_TRUE(view.OnFilePrint());
  EXPECT_EQ(view.printed, (std::vector<UINT>{1, 2, 3}));
  EXPECT_EQ(qelui::LastPrintedPages(), 3);
  EXPECT_TRUE(view.sawPrinting);
  EXPECT_GE(view.dpi, 300) << "the printer's resolution, not the screen's";
  EXPECT_GT(view.pageHeight, view.dpi * 8) << "an A4 or Letter page";
  std::string bytes = ReadAll(pdf);
  ASSERT_GT(bytes.size(), 5u);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  int tool = PdfinfoPages(pdf);
  if (tool >= 0) {
    EXPECT_EQ(tool, 3) << "pdfinfo's count";
  }
}

TEST_F(Printing, UncountedViewPrintsOnePageAndPreviewWritesToo) {
  view.pages = 0;
  ASSERT_TRUE(view.OnFilePrintPreview());
  EXPECT_EQ(view.printed, (std::vector<UINT>{1}));
  EXPECT_TRUE(std::filesystem::exists(pdf));
  int tool = PdfinfoPages(pdf);
  if (tool >= 0) {
    EXPECT_EQ(tool, 1);
  }
}

TEST_F(Printing, RefusedPreparationPrintsNothing) {
  view.refuse = true;
  EXPECT_FALSE(view.OnFilePrint());
  EXPECT_TRUE(view.printed.empty());
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST_F(Printing, ScrolledViewPrintsFromItsTop) {
  view.MoveWindow(0, 0, 100, 100);
  view.SetScrollSizes(MM_TEXT, SIZE{1000, 1000});
  view.ScrollToPosition(POINT{300, 300});
  ASSERT_GT(view.GetScrollPosition().y, 0);
  view.pages = 1;
  ASSERT_TRUE(view.OnFilePrint());
  EXPECT_EQ(view.printed.size(), 1u);
  EXPECT_EQ(view.origin.x, 0);
  EXPECT_EQ(view.origin.y, 0);
}

}  // namespace

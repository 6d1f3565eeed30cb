// The mastering project's container view in rkw's real windows: its pages,
// the tab clicks (a user's mouse click on the tab row) that move the one
// status pane to the page in front, and the container's commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fake_devices.h"
#include "jobs/erase_view.h"
#include "masteringviews/start_view.h"
#include "masteringviews/write_view.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "ui/testkit/input.h"
#include "ui/testkit/uitest.h"
#include "ui/testkit/views_driver.h"
#include "win32/resources.h"

namespace {

// The layout page stands in for the layout side's own page here.
class CTestLayoutPage : public CScrollView {
  // Gives the class the runtime class that SetUp takes with RUNTIME_CLASS, so the container can
  // create the page without knowing its type.
  DECLARE_DYNCREATE(CTestLayoutPage)
};
IMPLEMENT_DYNCREATE(CTestLayoutPage, CScrollView)

CCdxDeviceInfo Writer(const char* product, DWORD affinity) {
  // The two writers of the tests differ just in product and affinity; the other fields are the
  // same for both.
  CCdxDeviceInfo d;
  std::strcpy(d.m_Vendor, "QELEMU");
  std::snprintf(d.m_Product, sizeof d.m_Product, "%s", product);
  d.m_BusKind = 2;
  d.m_Class = 1;
  d.m_Affinity = affinity;
  d.m_Flags = 0x40000007u;
  d.m_Changer = 0xFFFFFFFFu;
  return d;
}

// The records, the layout page class and the resource handle are set program-wide rather than held
// by one view. SetUp therefore sets the first two anew for each test, and TearDown takes them
// back, since the records live in the fixture and end with it.
class Container : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qeluitest::Init();
    qeluitest::UseProgramModule();
    // A static local, so the module is loaded once even if the suite is set up again in the same
    // process.
    static HINSTANCE module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(module);
  }
  void SetUp() override {
    records.devices = {Writer("IMAGE", kCdxAffinityVirtual), Writer("RW", 0x00020002u)};
    SetViewDevices(&records);
    // The work folder is written before COptions is built over the profile, so it is there
    // whenever the options read it.
    profile.WriteString("Settings", "WorkFolder", work.Path().c_str());
    options = std::make_unique<COptions>(&profile);
    doc = std::make_unique<CMivoDoc>();
    CStartView::SetLayoutPageClass(RUNTIME_CLASS(CTestLayoutPage));
  }
  void TearDown() override {
    // The pointer is empty when a test has closed its own windows, as the pages test does after
    // each pass.
    if (view) view->DestroyWindow();
    view.reset();
    host.DestroyWindow();
    CStartView::SetLayoutPageClass(nullptr);
    SetViewDevices(nullptr);
  }
  CStartView* Open(BOOL dvd) {
    // The one document serves both kinds of project, so the flag is set at each opening, before a
    // view is attached that could ask for it.
    doc->m_dvdFlag = dvd;
    EXPECT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 960, 640}, nullptr, 0));
    view.reset(dvd ? new CStartDVDView : new CStartView);
    EXPECT_TRUE(view->CreateEx(0, "QelWindow", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 960, 640}, &host, 0xE900));
    // The document is attached first, because OnInitialUpdate works on a view that already has
    // one. No frame window sends the initial update here, so it is called by hand.
    doc->AddView(view.get());
    view->OnInitialUpdate();
    EXPECT_TRUE(view->ControlsExist());
    return view.get();
  }
  // A click on a tab of the container as a user's mouse does it.
  void ClickTab(CStartView* v, int index) {
    CTabCtrl& tabs = v->Container()->TabRow();
    RECT r{};
    // The rectangle is in the tab row's own client coordinates, the same window the click goes to.
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_TRUE(tabs.GetItemRect(index, &r));
    qeluitest::MouseClick(tabs.m_hWnd, qeluitest::MiddleOf(r));
  }

  qeltest::TempFolder work{"startview"};
  jobtest::FakeRecords records;
  CMemoryProfile profile;
  std::unique_ptr<COptions> options;
  std::unique_ptr<CMivoDoc> doc;
  CWnd host;
  std::unique_ptr<CStartView> view;
};

TEST_F(Container, PagesOfACDAndADVDProject) {
  // Both passes use the same host and view members, so each pass must destroy its windows before
  // the next Open creates them again.
  for (BOOL dvd : {FALSE, TRUE}) {
    CStartView* v = Open(dvd);
    COX3DTabViewContainer* c = v->Container();
    ASSERT_EQ(c->GetPageCount(), 2);
    EXPECT_STREQ(c->GetPageTitle(0), "Layout");
    EXPECT_STREQ(c->GetPageTitle(1), dvd ? "DVD write settings" : "Write settings");
    EXPECT_EQ(c->GetPageImage(0), 23);
    EXPECT_EQ(c->GetPageImage(1), 4);
    // The tab row draws each page's picture from the bitmap of the row icons.
    CImageList* images = c->GetTabImageList();
    ASSERT_NE(images, nullptr);
    // Page 0 uses picture 23, counted from zero, so the list must hold at least 24.
    ASSERT_GT(images->GetImageCount(), 23);
    for (int tab : {0, 1}) {
      EXPECT_EQ(c->TabRow().GetItemImage(tab), c->GetPageImage(tab));
      const qeluitest::Picture shown = qeluitest::TabIcon(c->TabRow().m_hWnd, tab);
      const qeluitest::Picture wanted = qeluitest::ImageListPicture(images->GetSafeHandle(), c->GetPageImage(tab));
      // Two empty pictures would compare equal below, so the drawn one must hold something.
      EXPECT_FALSE(shown.Empty()) << "tab " << tab;
      EXPECT_EQ(shown.width, wanted.width) << "tab " << tab;
      EXPECT_EQ(shown.height, wanted.height) << "tab " << tab;
      EXPECT_TRUE(shown.pixels == wanted.pixels) << "tab " << tab;
    }
    EXPECT_EQ(c->GetActivePage(), v->LayoutPage()) << "the layout page is in front first";
    ASSERT_NE(v->WritePage(), nullptr);
    EXPECT_EQ(v->WritePage()->Container(), c);
    EXPECT_EQ(v->WritePage()->StatPane().GetParent(), v->LayoutPage()) << "the status pane shows under the layout";
    EXPECT_EQ(v->WritePage()->Sheet().GetPageCount(), 3);
    // The snapshot is taken with the write page in front, not the layout page the container opens
    // with.
    ClickTab(v, 1);
    qeluitest::Snap(&host, dvd ? "mastering-container-dvd" : "mastering-container-cd");
    view->DestroyWindow();
    view.reset();
    host.DestroyWindow();
  }
}

TEST_F(Container, TabClicksMoveTheStatusPaneToThePageInFront) {
  CStartView* v = Open(FALSE);
  CStatPane& pane = v->WritePage()->StatPane();
  // The layout page is in front from the opening, yet its hint is still pending. The click on tab
  // 1 leaves it so, and it is the click back to tab 0 that takes it.
  EXPECT_TRUE(v->FirstHintPending());
  ClickTab(v, 1);
  EXPECT_EQ(v->Container()->GetActivePage(), v->WritePage());
  EXPECT_EQ(pane.GetParent(), v->WritePage());
  EXPECT_TRUE(v->WritePage()->IsWindowVisible());
  EXPECT_FALSE(v->LayoutPage()->IsWindowVisible());
  EXPECT_TRUE(v->FirstHintPending()) << "only the layout page's first look takes the hint";
  ClickTab(v, 0);
  EXPECT_EQ(v->Container()->GetActivePage(), v->LayoutPage());
  EXPECT_EQ(pane.GetParent(), v->LayoutPage());
  EXPECT_FALSE(v->FirstHintPending());
}

TEST_F(Container, WithoutTheLayoutPageTheWritePageStandsAlone) {
  // Undoes what SetUp chose, and must come before Open, which builds the pages. The next test's
  // SetUp sets the class again.
  CStartView::SetLayoutPageClass(nullptr);
  CStartView* v = Open(FALSE);
  ASSERT_EQ(v->Container()->GetPageCount(), 1);
  EXPECT_EQ(v->Container()->GetActivePage(), v->WritePage());
  EXPECT_EQ(v->WritePage()->StatPane().GetParent(), v->WritePage());
}

TEST_F(Container, CommandsFollowThePageInFrontAndTheEventList) {
  CStartView* v = Open(FALSE);
  // The filter dialog and the reset belong to the layout page in front.
  EXPECT_TRUE(v->IsContainerCommandEnabled(ID_MASTERING_FILTER));
  EXPECT_TRUE(v->IsContainerCommandEnabled(ID_MASTERING_RESET));
  ClickTab(v, 1);
  EXPECT_FALSE(v->IsContainerCommandEnabled(ID_MASTERING_FILTER));
  EXPECT_FALSE(v->IsContainerCommandEnabled(ID_MASTERING_RESET));
  // The opening event is in the list: it can be cleared, then not.
  EXPECT_TRUE(v->IsContainerCommandEnabled(ID_BASEVIEW_CLEAR_ALL));
  v->OnCmdMsg(ID_BASEVIEW_CLEAR_ALL);
  EXPECT_FALSE(v->IsContainerCommandEnabled(ID_BASEVIEW_CLEAR_ALL));
  // The reset takes each checked writer off and puts it back.
  ClickTab(v, 0);
  // A copy, not a reference: the reset changes the document's own list, and the comparison needs
  // the state before it. The list must not be empty, or the comparison would prove nothing.
  const std::vector<DWORD> writers = doc->m_writerIndexes;
  ASSERT_FALSE(writers.empty());
  v->OnCmdMsg(ID_MASTERING_RESET);
  EXPECT_EQ(doc->m_writerIndexes, writers);
}

}  // namespace

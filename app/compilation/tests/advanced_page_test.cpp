// The advanced page in a sheet of its own, driven by its controls.
#include "compilation/advanced_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "page_fixture.h"

using namespace compilation;

namespace {

// Each test loads its values into the page before Run shows it, then reads the outcome back from
// the controls by their ids inside the callback, where the windows exist.
class AdvancedPage : public comptest::PageTest {
 protected:
  static bool Enabled(CWnd* page, int id) { return page->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  static std::string Text(CWnd* page, int id) {
    CString s;
    page->GetDlgItemText(id, s);
    return static_cast<LPCTSTR>(s);
  }
};

}  // namespace

TEST_F(AdvancedPage, LoadsTheDocumentsValues) {
  // The read speeds pair with entries of the speed list: 1 gives entry 0, 3 gives 2, 6 gives 3,
  // and 0xFFFFFFFF gives entry 4.
  struct Case {
    DWORD readSpeed;
    int entry;
  } cases[] = {{0xFFFFFFFF, 4}, {3, 2}, {6, 3}, {1, 0}};
  for (const Case& c : cases) {
    CDoc6Ad page;
    AdvancedDefaults d;
    d.workFolder = "/srv/music";
    d.readSpeed = c.readSpeed;
    // The page keeps whole minutes: 359849 / 4500 is 79 with 4349 blocks over, so the field shows
    // 79 and GetCapacity returns 355500, not the loaded figure.
    d.cdCapacityBlocks = 359849;  // 79 minutes and some blocks
    d.cdText = true;
    d.pause = true;
    d.jitter = 0x300;
    page.LoadFromDocument(d);
    // The mask is set after loading and before the page is shown. With it, the loaded jitter of
    // 0x300 selects entry 2 of list 1108 and leaves that list enabled.
    page.m_modeMask = 0x300;
    Run(page, [&] {
      EXPECT_EQ(Text(&page, 7025), "/srv/music");
      EXPECT_EQ(Text(&page, 6809), "79");
      EXPECT_EQ(page.SendDlgItemMessage(7103, CB_GETCURSEL, 0, 0), c.entry) << c.readSpeed;
      EXPECT_EQ(page.SendDlgItemMessage(1108, CB_GETCURSEL, 0, 0), 2);
      EXPECT_TRUE(Enabled(&page, 1108));
      EXPECT_EQ(page.IsDlgButtonChecked(7038), static_cast<UINT>(BST_CHECKED));
      EXPECT_EQ(page.IsDlgButtonChecked(7503), static_cast<UINT>(BST_CHECKED));
      EXPECT_EQ(page.GetCapacity(), 79u * 4500u);
      if (c.entry == 4) qeluitest::Snap(&page, "compilation-advanced-page");
    });
  }
}

TEST_F(AdvancedPage, IndexOptionTakesThePauseOption) {
  CDoc6Ad page;
  AdvancedDefaults d;
  d.workFolder = "/srv/music";
  d.pause = true;
  page.LoadFromDocument(d);
  Run(page, [&] {
    ASSERT_TRUE(Enabled(&page, 7503));
    // Turning the index option on clears and disables the pause option. Turning it off must bring
    // back the earlier check mark, not merely enable the box.
    qeluitest::Click(&page, 7032);
    EXPECT_EQ(page.IsDlgButtonChecked(7503), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_FALSE(Enabled(&page, 7503));
    qeluitest::Click(&page, 7032);
    EXPECT_EQ(page.IsDlgButtonChecked(7503), static_cast<UINT>(BST_CHECKED));
    EXPECT_TRUE(Enabled(&page, 7503));
    // Disabled during a run, and back as the index option says.
    page.EnableControls(FALSE);
    EXPECT_FALSE(Enabled(&page, 7025));
    EXPECT_FALSE(Enabled(&page, 7503));
    page.EnableControls(TRUE);
    EXPECT_TRUE(Enabled(&page, 7002));
    EXPECT_TRUE(Enabled(&page, 7503));
  });
}

TEST_F(AdvancedPage, ReadOptionsForAWrite) {
  CDoc6Ad unseen;
  // Both variables start with junk to show what a page that was never opened writes: the options
  // become 0, while the speed gets 0xFFFF in its high word and keeps 0x1234 in its low word.
  DWORD options = 77, speed = 0x1234;
  EXPECT_TRUE(unseen.GetReadOptions(options, speed));
  EXPECT_EQ(options, 0u);
  EXPECT_EQ(speed, 0xFFFF1234u);

  CDoc6Ad page;
  AdvancedDefaults d;
  d.workFolder = "/srv/music";
  d.readSpeed = 2;
  page.LoadFromDocument(d);
  page.m_modeMask = 0x300;
  Run(page, [&] {
    qeluitest::Click(&page, 7038);
    qeluitest::Click(&page, 7031);
    page.SendDlgItemMessage(1108, CB_SETCURSEL, 1, 0);
    // 100 minutes would be 450000 blocks, above the largest capacity, so GetCapacity below gives
    // 449700.
    qeluitest::Type(&page, 6809, "100");
    DWORD w = 0, s = 0;
    EXPECT_TRUE(page.GetReadOptions(w, s));
    // Two clicked options and entry 1 of the read mode list combine to 0x1208.
    EXPECT_EQ(w, 0x1000u | 8u | 0x200u);
    EXPECT_EQ(s >> 16, 2u);
    EXPECT_EQ(page.GetCapacity(), 449700u);
  });
}

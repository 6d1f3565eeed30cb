// The professional pages of the options sheet (10 and 11) and their tabs,
// driven through the sheet as a user would.
#include <algorithm>
#include <functional>

#include "shell/options.h"
#include "shell/pro_pages.h"
#include "shell_fixture.h"
#include "ui/commctrl.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"

namespace {

// A click on the middle of a tab of a tab control.
void ClickTabOf(HWND tabs, int index) {
  RECT r{};
  // Without a tab control, or with an index it does not have, nothing is clicked and the tab in
  // front stays there.
  if (tabs && ::SendMessage(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)))
    qeluitest::MouseClick(tabs, qeluitest::MiddleOf(r));
}

// The same section is used to seed a profile before the sheet opens and to check it after OK.
const char* S = kSettingsSection;

// Drives the modal sheet from inside its own loop. A test seeds a profile, builds the store on it,
// hands its steps to Run, and checks the profile once Run has returned and OK has stored the
// controls.
class ProPage : public ShellTest {
 protected:
  void TearDown() override {
    // Run leaves its hook installed, and that hook refers to Run's arguments. It has to go before
    // another test opens a dialog.
    qelui::SetDialogHook(nullptr);
    ShellTest::TearDown();
  }
  // Opens the sheet on page 10, lets `act` work on it and presses OK (or
  // Cancel).
  void Run(COptions& o, const std::function<void(COptionsPagePro0*)>& act, bool cancel = false) {
    // The hook must be set before EditSettings, which does not return until the sheet is closed;
    // the steps run while it is open.
    qelui::SetDialogHook([&](CWnd*) {
      qeluitest::ClickTab(&o, 10);
      auto* page = dynamic_cast<COptionsPagePro0*>(o.GetPage(10));
      // A failed assertion leaves only this lambda, so the test body goes on after Run.
      ASSERT_NE(page, nullptr);
      act(page);
      // The steps may have closed the sheet themselves; the button is clicked only while the sheet
      // still runs.
      if (o.IsModalRunning()) qeluitest::Click(&o, cancel ? IDCANCEL : IDOK);
    });
    o.EditSettings();
  }
  // Clicks a tab of the page's own tab control.
  static CProTab* Tab(COptionsPagePro0* page, int index) {
    // The tab is clicked first so that the returned page is the one in front, as a user would have
    // it.
    ClickTabOf(qeluitest::Item(page, COptionsPagePro0::kTabs), index);
    return page->Tab(index);
  }
  // The id must exist in the window: the helpers here use the control without a null check.
  static bool Enabled(CWnd* w, int id) { return w->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  // Gives -1 when no row is chosen, which the tests use to recognise an emptied choice.
  static int Sel(CWnd* w, int id) { return static_cast<CComboBox*>(w->GetDlgItem(id))->GetCurSel(); }
  static int Count(CWnd* w, int id) { return static_cast<CComboBox*>(w->GetDlgItem(id))->GetCount(); }
  // Returned as a std::string so that EXPECT_EQ compares the characters, not pointers.
  static std::string Text(CWnd* w, int id) {
    CString s;
    w->GetDlgItemText(id, s);
    return static_cast<LPCTSTR>(s);
  }
};

TEST_F(ProPage, WaveLeavesTheBitRateEmptyAndOkKeepsIt) {
  CMemoryProfile p;
  // With file type 2 the bit rate list has no rows, so the 192 below cannot be shown or chosen.
  p.WriteInt(S, "FileType", 2);
  p.WriteInt(S, "BitRate", 192);
  COptions o(&p);
  Run(o, [](COptionsPagePro0* page) {
    CProTab* t = Tab(page, 0);
    EXPECT_TRUE(qeluitest::Showing(t->m_hWnd));
    // Tab 1 is fetched without a click, as a click would bring it to the front.
    EXPECT_FALSE(qeluitest::Showing(page->Tab(1)->m_hWnd));
    EXPECT_EQ(Count(t, CAudioPage0::kBitRate), 0);
    EXPECT_FALSE(Enabled(t, CAudioPage0::kBitRate));
    EXPECT_FALSE(Enabled(t, CAudioPage0::kQuality));
  });
  EXPECT_EQ(p.GetInt(S, "FileType", -1), 2);
  // OK with an empty list must leave the stored rate alone rather than save the missing choice.
  EXPECT_EQ(p.GetInt(S, "BitRate", -1), 192);
}

// The user picks only a kind and a bit rate; the sample rate is derived from both. Kind 0 at 32
// kbit/s stores 22,050 Hz but at 48 it stores 44,100, and kind 1 stores 44,100 already at 32.
TEST_F(ProPage, SampleRateFollowsTheKindAndBitRate) {
  struct Case {
    int kindIndex;  // chosen in combo box 7001
    int rateIndex;  // chosen in combo box 1024
    // The values expected in the profile after OK.
    int bitRate, sampleRate;
  };
  // WMA at 32 kbit/s (row 1) gives 22,050 Hz; MP3 at 32 (row 0) 44,100.
  for (const Case& c : {Case{0, 1, 32, 22050}, Case{1, 0, 32, 44100}, Case{0, 2, 48, 44100}}) {
    CMemoryProfile p;
    p.WriteInt(S, "FileType", 1);
    // Quality 1 keeps the bit rate list enabled, so a rate can be chosen.
    p.WriteInt(S, "EncQuality", 1);
    COptions o(&p);
    Run(o, [&](COptionsPagePro0* page) {
      CProTab* t = Tab(page, 0);
      // The kind comes first because the rows of the bit rate list depend on it: 32 is row 1 for
      // kind 0 and row 0 for kind 1.
      qeluitest::ChooseCombo(t, CAudioPage0::kKind, c.kindIndex);
      qeluitest::ChooseCombo(t, CAudioPage0::kBitRate, c.rateIndex);
    });
    EXPECT_EQ(p.GetInt(S, "BitRate", -1), c.bitRate) << c.kindIndex;
    EXPECT_EQ(p.GetInt(S, "SampleRate", -1), c.sampleRate) << c.kindIndex;
    // Channels and sample size have no control in these steps, yet OK stores 2 and 16 for each of
    // the cases.
    EXPECT_EQ(p.GetInt(S, "Channels", -1), 2);
    EXPECT_EQ(p.GetInt(S, "SampleSize", -1), 16);
  }
}

TEST_F(ProPage, AVariableMp3QualityDisablesTheBitRate) {
  CMemoryProfile p;
  p.WriteInt(S, "FileType", 1);
  p.WriteInt(S, "EncQuality", 1);
  p.WriteInt(S, "BitRate", 160);
  COptions o(&p);
  Run(o, [](COptionsPagePro0* page) {
    CProTab* t = Tab(page, 0);
    EXPECT_TRUE(Enabled(t, CAudioPage0::kBitRate));
    EXPECT_EQ(Text(t, CAudioPage0::kBitRate), "160");
    // Row 5 is stored as EncQuality 5. Choosing it disables the bit rate list and also drops its
    // selection.
    qeluitest::ChooseCombo(t, CAudioPage0::kQuality, 5);
    EXPECT_FALSE(Enabled(t, CAudioPage0::kBitRate));
    EXPECT_EQ(Sel(t, CAudioPage0::kBitRate), -1);
  });
  EXPECT_EQ(p.GetInt(S, "EncQuality", -1), 5);
  // As with wave files, an empty selection does not overwrite the stored rate; 160 is there when a
  // constant quality is chosen again.
  EXPECT_EQ(p.GetInt(S, "BitRate", -1), 160);
}

TEST_F(ProPage, TurningTheProxyOffKeepsTheStoredTexts) {
  CMemoryProfile p;
  p.WriteInt(S, "Proxy", 1);
  p.WriteString(S, "ProxyPath", "http://cache.lan:3128");
  p.WriteString(S, "ProxyUser", "ann");
  COptions o(&p);
  Run(o, [](COptionsPagePro0* page) {
    CProTab* t = Tab(page, 2);
    EXPECT_EQ(Text(t, CAudioPage2::kAddress), "http://cache.lan:3128");
    // Typed before the proxy is turned off, so that the test can tell a kept "ann" from a saved
    // "bob".
    qeluitest::Type(t, CAudioPage2::kUser, "bob");
    qeluitest::Click(t, CAudioPage2::kNone);
    EXPECT_FALSE(Enabled(t, CAudioPage2::kAddress));
  });
  // Only the switch is stored. With the proxy off, the address and user fields are not saved, not
  // even the text just typed.
  EXPECT_EQ(p.GetInt(S, "Proxy", -1), 0);
  EXPECT_EQ(p.GetString(S, "ProxyPath", ""), "http://cache.lan:3128");
  EXPECT_EQ(p.GetString(S, "ProxyUser", ""), "ann");
}

TEST_F(ProPage, TheProxyPasswordIsTypedIntoAHiddenEdit) {
  CMemoryProfile p;
  COptions o(&p);
  Run(o, [](COptionsPagePro0* page) {
    CProTab* t = Tab(page, 2);
    // Without an address the example shows while no proxy is used.
    EXPECT_EQ(Text(t, CAudioPage2::kAddress), CAudioPage2::kExample);
    // Turning the proxy on removes the example text, so it cannot be stored as if the user had
    // entered it.
    qeluitest::Click(t, CAudioPage2::kUse);
    EXPECT_EQ(Text(t, CAudioPage2::kAddress), "");
    // ES_PASSWORD makes the edit show a mask character in place of each one typed.
    EXPECT_TRUE(t->GetDlgItem(CAudioPage2::kPassword)->GetStyle() & ES_PASSWORD);
    qeluitest::Type(t, CAudioPage2::kAddress, "http://gate:8080");
    qeluitest::Type(t, CAudioPage2::kPassword, "s3cret");
  });
  EXPECT_EQ(p.GetInt(S, "Proxy", -1), 1);
  EXPECT_EQ(p.GetString(S, "ProxyPath", ""), "http://gate:8080");
  // Reading from a copy of the profile shows that the password was really saved and does not just
  // live on in the first store.
  CMemoryProfile copy = p;
  COptions back(&copy);
  EXPECT_STREQ(back.ProxyPassword, "s3cret");
}

TEST_F(ProPage, AnEmptyRemoteHistoryGetsTheDefaultSite) {
  CMemoryProfile p;
  COptions o(&p);
  Run(o, [](COptionsPagePro0* page) {
    CProTab* t = Tab(page, 1);
    auto* combo = static_cast<CComboBox*>(t->GetDlgItem(CAudioPage1::kRemotePath));
    // Nothing was stored, so the only row is the default site, string 7619.
    ASSERT_EQ(combo->GetCount(), 1);
    CString first;
    combo->GetLBText(0, first);
    EXPECT_EQ(std::string(static_cast<LPCTSTR>(first)), qelui::RcString(7619));
    // The list is filled but stays disabled until the remote database is switched on.
    EXPECT_FALSE(Enabled(t, CAudioPage1::kRemotePath));
    qeluitest::Click(t, CAudioPage1::kRemote);
    EXPECT_TRUE(Enabled(t, CAudioPage1::kRemotePath));
    qeluitest::Click(t, CAudioPage1::kLocal);
    EXPECT_TRUE(Enabled(t, CAudioPage1::kBrowse));
    qeluitest::Type(t, CAudioPage1::kLocalPath, "/srv/cddb");
  });
  // Both switches end up on: choosing the local database does not turn the remote one off. The
  // default site is stored although nobody typed it.
  EXPECT_EQ(p.GetInt(S, "RemoteDatabase", -1), 1);
  EXPECT_EQ(p.GetString(S, "RemoteDbPath", ""), qelui::RcString(7619));
  EXPECT_EQ(p.GetInt(S, "LocalDatabase", -1), 1);
  EXPECT_EQ(p.GetString(S, "LocalDbPath", ""), "/srv/cddb");
}

TEST_F(ProPage, Picture) {
  CMemoryProfile p;
  p.WriteInt(S, "FileType", 1);
  COptions o(&p);
  // The final true closes the sheet with Cancel, as this test only takes a picture.
  Run(
      o, [&](COptionsPagePro0*) { qelui::SnapshotIfAsked(o.m_hWnd, "options-page-10"); }, true);
}

// ---------------------------------------------------------------------------
// Page 11

class ProPage11 : public ProPage {
 protected:
  // The counterpart of Run for page 11, whose steps take another page class. It leaves its hook
  // installed too, for the inherited TearDown to remove.
  void Run11(COptions& o, const std::function<void(COptionsPagePro1*)>& act, bool cancel = false) {
    qelui::SetDialogHook([&](CWnd*) {
      qeluitest::ClickTab(&o, 11);
      auto* page = dynamic_cast<COptionsPagePro1*>(o.GetPage(11));
      ASSERT_NE(page, nullptr);
      act(page);
      if (o.IsModalRunning()) qeluitest::Click(&o, cancel ? IDCANCEL : IDOK);
    });
    o.EditSettings();
  }
  static CPreTab* Tab11(COptionsPagePro1* page, int index) {
    ClickTabOf(qeluitest::Item(page, COptionsPagePro1::kTabs), index);
    return page->Tab(index);
  }
  // A box in the third, undetermined state counts as not checked.
  static bool Check(CWnd* w, int id) { return w->IsDlgButtonChecked(id) == BST_CHECKED; }
};

// One stored word is spread over several lists and boxes when the tab opens, and OK puts it
// together again. The steps change controls on the way but end where they began, so the word must
// come back bit for bit.
TEST_F(ProPage11, TheFileSystemWordOpensOnItsControlsAndIsRebuiltTheSame) {
  CMemoryProfile p;
  p.WriteInt(S, "ISO9660", 0x2320400);
  COptions o(&p);
  Run11(o, [](COptionsPagePro1* page) {
    CPreTab* t = Tab11(page, 1);
    EXPECT_EQ(Sel(t, CPrePage2::kLevel), 1);
    EXPECT_TRUE(Check(t, CPrePage2::kIsoUdf));
    EXPECT_EQ(Sel(t, CPrePage2::kUdfVersion), 0);
    EXPECT_TRUE(Check(t, CPrePage2::kJoliet));
    EXPECT_EQ(Sel(t, CPrePage2::kJolietKind), 1);
    EXPECT_EQ(Sel(t, CPrePage2::kNames), 0);
    EXPECT_FALSE(qeluitest::Showing(t->GetDlgItem(CPrePage2::kWarning)->m_hWnd));
    // Joliet off clears and disables its list; on again brings it back.
    qeluitest::Click(t, CPrePage2::kJoliet);
    EXPECT_FALSE(Enabled(t, CPrePage2::kJolietKind));
    // -1 here and 1 after the second click: the page remembers the row while the list is off.
    EXPECT_EQ(Sel(t, CPrePage2::kJolietKind), -1);
    qeluitest::Click(t, CPrePage2::kJoliet);
    EXPECT_EQ(Sel(t, CPrePage2::kJolietKind), 1);
    // The last entry of a list shows the warning.
    qeluitest::ChooseCombo(t, CPrePage2::kLevel, 3);
    EXPECT_TRUE(qeluitest::Showing(t->GetDlgItem(CPrePage2::kWarning)->m_hWnd));
    // Its text is red.
    const qeluitest::Picture shot = qeluitest::Grab(t->GetDlgItem(CPrePage2::kWarning)->m_hWnd);
    // One clearly red pixel is enough, and the scan stops there. White fails the green and blue
    // limits, and black fails the red one.
    bool red = false;
    for (int y = 0; y < shot.height && !red; ++y)
      for (int x = 0; x < shot.width && !red; ++x) {
        const uint32_t c = shot.At(x, y);
        red = qeluitest::Red(c) > 200 && qeluitest::Green(c) < 80 && qeluitest::Blue(c) < 80;
      }
    EXPECT_TRUE(red) << "the warning is written in red";
    // Puts the level back to its opening row; otherwise the word compared below would differ.
    qeluitest::ChooseCombo(t, CPrePage2::kLevel, 1);
  });
  EXPECT_EQ(p.GetInt(S, "ISO9660", 0), 0x2320400);
}

TEST_F(ProPage11, DrivesAndTheirAccessKinds) {
  CMemoryProfile p;
  // 1 | 6 | 0x800 is 0x807, the value expected at the end of the test.
  p.WriteInt(S, "DriveNetwork", 1 | 6 | (8 << 8));  // hidden from the list
  COptions o(&p);
  // Taken before the sheet opens, to show that OK passes on unchanged an entry the list does not
  // offer.
  const DWORD hidden = o.m_DriveProp[26];
  Run11(o, [](COptionsPagePro1* page) {
    CPreTab* t = Tab11(page, 3);
    auto* list = static_cast<CListCtrl*>(t->GetDlgItem(CPrePage1::kDrives));
    std::vector<std::string> names;
    // Names are collected in row order, so a position in this vector is also the row in the list.
    for (int i = 0; i < list->GetItemCount(); ++i) names.push_back(static_cast<LPCTSTR>(list->GetItemText(i, 0)));
    EXPECT_EQ(std::count(names.begin(), names.end(), qelui::RcString(7478)), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "M:"), 0);  // not on this machine
    EXPECT_EQ(std::count(names.begin(), names.end(), "D:"), 1);
    auto c = std::find(names.begin(), names.end(), "C:");
    ASSERT_NE(c, names.end());
    int row = static_cast<int>(c - names.begin());
    // Index -1 addresses every row: the old selection is cleared, so that the access kind is
    // applied to C: alone.
    list->SetItemState(-1, 0, LVIS_SELECTED);
    list->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    qeluitest::ChooseCombo(t, CPrePage1::kAccess, 3);
    EXPECT_TRUE(Enabled(t, CPrePage1::kCount));
    // SetPos moves the slider without telling its parent, so the scroll message a user's drag
    // would cause is sent by hand.
    static_cast<CSliderCtrl*>(t->GetDlgItem(CPrePage1::kCount))->SetPos(65);
    t->SendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 65),
                   reinterpret_cast<LPARAM>(t->GetDlgItem(CPrePage1::kCount)->m_hWnd));
    EXPECT_EQ(Text(t, CPrePage1::kCountText), qelui::RcString(6520));
    // 65 is 0x41: the slider's position sits in the second byte, above the low byte 6. The row
    // holds the new word already before OK.
    EXPECT_EQ(list->GetItemData(row), 0x4106u);
  });
  EXPECT_EQ(p.GetInt(S, "DriveC", 0), 0x4106);
  EXPECT_EQ(static_cast<DWORD>(p.GetInt(S, "DriveNetwork", 0)), hidden);
  EXPECT_EQ(hidden, 0x806u | 1u);
}

TEST_F(ProPage11, ConstantAngularSpeedClosesTheDiscs) {
  CMemoryProfile p;
  // The two discs start with different settings, so that bringing them back can be told from
  // setting or clearing both.
  p.WriteInt(S, "CloseCD", 0);
  p.WriteInt(S, "CloseDVD", 1);
  COptions o(&p);
  Run11(o, [](COptionsPagePro1* page) {
    CPreTab* t = Tab11(page, 3);
    // Switching this on ticks and locks the close box; switching it off again gives each box its
    // earlier state, CD clear and DVD ticked.
    qeluitest::Click(t, CPrePage1::kCAV);
    EXPECT_TRUE(Check(t, CPrePage1::kCloseCD));
    EXPECT_FALSE(Enabled(t, CPrePage1::kCloseCD));
    qeluitest::Click(t, CPrePage1::kCAV);
    EXPECT_FALSE(Check(t, CPrePage1::kCloseCD));
    EXPECT_TRUE(Check(t, CPrePage1::kCloseDVD));
    EXPECT_TRUE(Enabled(t, CPrePage1::kCloseCD));
  });
  EXPECT_EQ(p.GetInt(S, "CAV", -1), 0);
  // The forced tick was only temporary and does not reach the profile.
  EXPECT_EQ(p.GetInt(S, "CloseCD", -1), 0);
}

TEST_F(ProPage11, ExtensionsAreCutIntoThreesAndStoredAgain) {
  EXPECT_EQ(CPrePage3::SplitExtensions("txtdoc"), (std::vector<std::string>{"txt", "doc"}));
  // Extensions sit in fields of three characters, short ones filled up with spaces: "ab txt" is
  // "ab " and "txt". Joining pads in the same way, so "c" becomes "c" and two spaces at the end.
  EXPECT_EQ(CPrePage3::SplitExtensions("ab txt"), (std::vector<std::string>{"ab", "txt"}));
  EXPECT_EQ(CPrePage3::JoinExtensions({"ab", "txt", "c"}), "ab txtc  ");
  CMemoryProfile p;
  p.WriteString(S, "ExtensionList", "txtdoc");
  COptions o(&p);
  Run11(o, [](COptionsPagePro1* page) {
    // The cast relies on index 5 being the extensions tab.
    auto* t = static_cast<CPrePage3*>(Tab11(page, 5));
    EXPECT_EQ(t->m_list.GetCount(), 2u);
    EXPECT_TRUE(Enabled(t, CPrePage3::kRemove));
  });
  EXPECT_EQ(p.GetString(S, "ExtensionList", ""), "txtdoc");
}

TEST_F(ProPage11, ALabelWithAColonIsRefused) {
  CMemoryProfile p;
  p.WriteString(S, "ExtensionList", "txt");
  COptions o(&p);
  Run11(o, [](COptionsPagePro1* page) {
    auto* t = static_cast<CPrePage3*>(Tab11(page, 5));
    HTREEITEM txt = t->m_list.GetRootItem();
    EXPECT_FALSE(t->Acceptable("a:b", nullptr));
    EXPECT_FALSE(t->Acceptable("???", nullptr));
    // A name already in the list is refused, except for the item that bears it: with txt as the
    // second argument the same text passes.
    EXPECT_FALSE(t->Acceptable("txt", nullptr));
    EXPECT_TRUE(t->Acceptable("txt", txt));
    EXPECT_TRUE(t->Acceptable("ab", nullptr));
    // Add opens a label for editing at once and stays disabled until an accepted text ends the
    // editing.
    qeluitest::Click(t, CPrePage3::kAdd);
    EXPECT_FALSE(Enabled(t, CPrePage3::kAdd));
    CEdit* edit = t->m_list.GetEditControl();
    ASSERT_NE(edit, nullptr);
    edit->SetWindowText("a:");
    // FALSE ends the editing as if confirmed, not cancelled, so the text goes through the check
    // and the colon is refused.
    t->m_list.EndEditLabelNow(FALSE);
    qeluitest::Pump();
    // Editing starts again with the text put back.
    ASSERT_NE(t->m_list.GetEditControl(), nullptr);
    // The edit control is fetched again, since the earlier pointer belonged to the editing that
    // has ended.
    t->m_list.GetEditControl()->SetWindowText("ab");
    t->m_list.EndEditLabelNow(FALSE);
    qeluitest::Pump();
    EXPECT_TRUE(Enabled(t, CPrePage3::kAdd));
  });
  // "ab" is stored with a space to fill its three characters; the refused "a:" has left no trace.
  EXPECT_EQ(p.GetString(S, "ExtensionList", ""), "txtab ");
}

TEST_F(ProPage11, Picture) {
  CMemoryProfile p;
  COptions o(&p);
  Run11(
      o,
      [&](COptionsPagePro1* page) {
        for (int i : {1, 3, 5}) {
          // Called for its click alone, which brings the tab to the front for the picture.
          Tab11(page, i);
          qelui::SnapshotIfAsked(o.m_hWnd, "options-page-11-tab" + std::to_string(i));
        }
      },
      true);
}

}  // namespace

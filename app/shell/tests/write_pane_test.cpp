// The write pane on the program's template 150, driven through its controls
// (headless): speed lists, options, the copy count and the stored choices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "shell/write_pane.h"
#include "shell_fixture.h"
#include "ui/testkit/uitest.h"

namespace {

using qeluitest::Snap;

// Runs the pane as a modeless child of a host window and collects the events it reports. The
// pane's window and object go before the host, because the host is their parent.
class WritePaneTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_TRUE(host.CreateEx(0, "QelWindow", "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 700, 300}, nullptr, 0));
    pane = std::make_unique<CWritePane>(&host, [this](const SCdxEvent& e) { events.push_back(e); });
    ASSERT_TRUE(pane->Create(CWritePane::IDD, &host));
    pane->ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    pane->DestroyWindow();
    pane.reset();
    host.DestroyWindow();
    ShellTest::TearDown();
  }
  std::string Text(int id) {
    CString s;
    pane->GetDlgItemText(id, s);
    return static_cast<LPCTSTR>(s);
  }
  CWnd host;
  std::unique_ptr<CWritePane> pane;
  std::vector<SCdxEvent> events;
};

// A list entry is twice the speed factor plus one bit for the variant, so halving it drops the
// variant: 8 and 9 both give 4.
std::vector<DWORD> Factors(const std::vector<DWORD>& list) {
  std::vector<DWORD> f;
  for (DWORD e : list) f.push_back(e / 2);
  return f;
}

// Nine mask bits with both variants make 18 entries. List type 3 keeps the even entries and type 2
// the odd ones, so factor 8 is 16 in one and 17 in the other.
TEST(SpeedLists, BuildAndFind) {
  std::vector<DWORD> list;
  EXPECT_EQ(BuildSpeedList(list, FALSE, 0xFF | 0x80000000, 1), 18);
  EXPECT_EQ(Factors(list), (std::vector<DWORD>{1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 16, 16, 80, 80}));
  EXPECT_EQ(list[0] % 2, 0u) << "the first variant comes first";
  BuildSpeedList(list, FALSE, 0x1 | 0x2 | 0x4 | 0x10 | 0x80000000, 3);
  EXPECT_EQ(list, (std::vector<DWORD>{2, 4, 8, 16, 160}));
  // Speed 5 in the first variant is looked up as 10. The first entry not below it is 16, at index
  // 3.
  EXPECT_EQ(FindSpeedIndex(list, 5, 1), 3) << "the entry for 8";
  EXPECT_EQ(FindSpeedIndex(list, 0, 1), 0) << "raised to the lowest";
  EXPECT_EQ(FindSpeedIndex(list, 200, 1), 4) << "lowered to the highest";
  // The same bit means different factors for the two media: 0x4 is 3 here but 4 in the CD list
  // above.
  BuildSpeedList(list, TRUE, 0x1 | 0x4, 2);
  EXPECT_EQ(list, (std::vector<DWORD>{3, 7}));
  EXPECT_EQ(FindSpeedIndex({}, 4, 1), 0);
}

// The cases cover the centre and edges of the nine-wide groups. For example 5 is the lower edge of
// brand 1, whose centre is 9, so its offset is -4. Converting back must restore the value.
TEST(SpeedLists, AdjustValuesAndBrands) {
  struct Case {
    int value, offset, brand;
  } cases[] = {{0, 0, 0},  {4, 4, 0},   {-4, -4, 0}, {9, 0, 1},  {5, -4, 1},  {13, 4, 1},  {-9, 0, 2},
               {18, 0, 3}, {-18, 0, 4}, {27, 0, 5},  {31, 4, 5}, {-27, 0, 6}, {-31, -4, 6}};
  for (const Case& c : cases) {
    int offset, brand;
    AdjustValueToOffset(c.value, offset, brand);
    EXPECT_EQ(offset, c.offset) << c.value;
    EXPECT_EQ(brand, c.brand) << c.value;
    EXPECT_EQ(OffsetToAdjustValue(offset, brand), c.value);
  }
  EXPECT_STREQ(MediaBrandSuffix(1), "/Mitsubishi");
  EXPECT_STREQ(MediaBrandSuffix(6), "/CMC");
  EXPECT_STREQ(MediaBrandSuffix(7), "");
}

// The new list has 18 entries, so the last one, 17, becomes both the slider's limit and its
// position.
TEST_F(WritePaneTest, CdMaskFillsTheSpeedSliderEndingOnMaximum) {
  pane->SetWriteModes(0x1 | 0x4, TRUE, FALSE);
  pane->SetWriterCapabilities(FALSE, 0xFF | 0x80000000, 0, 1);
  EXPECT_EQ(pane->CurrentList(), 0);
  EXPECT_EQ(pane->List(0).size(), 18u);
  EXPECT_EQ(pane->Index(0), 17);
  auto* slider = static_cast<CSliderCtrl*>(pane->GetDlgItem(1025));
  EXPECT_EQ(slider->GetRangeMax(), 17);
  EXPECT_EQ(slider->GetPos(), 17);
  EXPECT_EQ(Text(1010), "Write speed: Maximum (variable)");
  // Value 3 is looked up as 6. The list starts 2, 3, 4, 5, 8, so the match is 8, which stands for
  // factor 4.
  pane->SetChoices(1, 1, 3, 1, FALSE, FALSE, FALSE, 0);
  EXPECT_EQ(Text(1010), "Write speed: 4X") << "3 is raised to the next entry, 4";
  // The DVD factor 3 reads 2.4X.
  pane->SetWriterCapabilities(TRUE, 0x4, 0, 3);
  EXPECT_EQ(Text(1010), "Write speed: 2.4X");
}

TEST_F(WritePaneTest, CopyCountTyping) {
  // A write mode has to be listed first, because without one the pane keeps the copy count
  // disabled and shows the none text.
  pane->SetWriteModes(0x1, TRUE, FALSE);
  const std::string none = qelui::RcString(322);
  struct Case {
    const char* typed;
    std::string shown;
  } cases[] = {{"0", none}, {"12a", none}, {"", none}, {"32767", "32767"}, {"32768", none}, {"7", "7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    qeluitest::Type(pane.get(), 1023, c.typed);
    EXPECT_EQ(Text(1023), c.shown);
    EXPECT_TRUE(pane->Validate());
  }
  EXPECT_TRUE(events.empty());
  // The spin steps from the number in the edit field, so the 7 left by the last typed case becomes
  // 8.
  qeluitest::ClickSpin(pane.get(), 1024, true);
  EXPECT_EQ(Text(1023), "8");
  qeluitest::Type(pane.get(), 1023, "1");
  qeluitest::ClickSpin(pane.get(), 1024, false);
  EXPECT_EQ(Text(1023), none) << "0 shows the none text";
}

// An empty mode mask overrules the request to enable copies.
TEST_F(WritePaneTest, NoWriteModeDisablesTheCopyCount) {
  pane->SetWriteModes(0, TRUE, FALSE);
  EXPECT_EQ(Text(1023), qelui::RcString(322));
  EXPECT_FALSE(pane->GetDlgItem(1023)->IsWindowEnabled());
  EXPECT_FALSE(pane->GetDlgItem(1019)->IsWindowEnabled());
  pane->SetWriteModes(0x1 | 0x2 | 0x4, TRUE, FALSE);
  auto* modes = static_cast<CComboBox*>(pane->GetDlgItem(1019));
  std::vector<DWORD> listed;
  for (int i = 0; i < modes->GetCount(); ++i) listed.push_back(static_cast<DWORD>(modes->GetItemData(i)));
  // Mask 7 allows the combinations 1 to 7, but 6 has no text in the mode table and 2 needs the
  // extra flag.
  EXPECT_EQ(listed, (std::vector<DWORD>{1, 3, 4, 5, 7})) << "mode 2 only when asked";
  pane->SetWriteModes(0x1 | 0x2 | 0x4, TRUE, TRUE);
  EXPECT_EQ(modes->GetCount(), 6);
  EXPECT_TRUE(pane->GetDlgItem(1023)->IsWindowEnabled());
}

TEST_F(WritePaneTest, InvalidCountReportsEvent247) {
  // A pane whose window is not made reads an empty count.
  CWritePane unmade(&host, [this](const SCdxEvent& e) { events.push_back(e); });
  EXPECT_FALSE(unmade.Validate());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dwType, static_cast<DWORD>(CdxEventError));
  EXPECT_EQ(events[0].dwLevel, 3u);
  EXPECT_STREQ(events[0].szSource, qelui::RcString(311).c_str());
  EXPECT_NE(std::string(events[0].szText).find("32767"), std::string::npos);
}

// 0x29 holds brand 1 in its upper three bits and 9 in the lower five. The 9 lies in the band for
// speed 8 and leaves offset 0, so the slider value is 9. GetChoices has to pack the same byte
// again.
TEST_F(WritePaneTest, AdjustmentOptionRoundTripsItsOptionByte) {
  pane->SetWriteModes(0x1, TRUE, FALSE);
  pane->SetWriterCapabilities(FALSE, 0xFF | 0x80000000, 0x200, 1);
  pane->SetChoices(2, 1, 0x29, 1, FALSE, FALSE, TRUE, 0);
  EXPECT_EQ(pane->CurrentList(), 1);
  EXPECT_EQ(pane->AdjustValue(), 9);
  EXPECT_EQ(Text(7571), "&Laser power (0/Mitsubishi)");
  Snap(pane.get(), "write-pane");
  EXPECT_EQ(Factors(pane->List(1))[static_cast<size_t>(pane->Index(1))], 8u);
  EXPECT_FALSE(pane->GetDlgItem(7521)->IsWindowEnabled()) << "the options exclude each other";
  DWORD count, mode, value, variant, choice;
  BOOL o1, o2, o3;
  pane->GetChoices(&count, &mode, &value, &variant, &o1, &o2, &o3, &choice);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(mode, 1u);
  EXPECT_TRUE(o3);
  EXPECT_FALSE(o1);
  EXPECT_EQ(value, 0x29u);
  // Unticking the option goes back to the normal list.
  qeluitest::Click(pane.get(), 7571);
  EXPECT_EQ(pane->CurrentList(), 0);
  EXPECT_TRUE(pane->GetDlgItem(7521)->IsWindowEnabled());
  qeluitest::Click(pane.get(), 7521);
  EXPECT_EQ(pane->CurrentList(), 2);
  EXPECT_EQ(Text(1010), "Write speed: Maximum (variable)") << "the list's last entry";
  pane->GetChoices(&count, &mode, &value, &variant, &o1, &o2, &o3, &choice);
  EXPECT_TRUE(o1);
  EXPECT_EQ(value, 80u);
}

// With no window, the setter still succeeds, GetChoices fills in zeros, and Validate fails without
// calling the empty event sink.
TEST_F(WritePaneTest, BeforeTheWindowNothingIsRead) {
  CWritePane unmade(&host, nullptr);
  EXPECT_TRUE(unmade.SetWriterCapabilities(TRUE, 0x3, 0x2, 1));
  // Nonzero start values show that the zeros checked below were really written by GetChoices.
  DWORD count = 9, mode = 9, value = 9, variant = 9, choice = 9;
  BOOL o1 = TRUE, o2 = TRUE, o3 = TRUE;
  EXPECT_TRUE(unmade.GetChoices(&count, &mode, &value, &variant, &o1, &o2, &o3, &choice));
  EXPECT_EQ(count + mode + value + variant + choice, 0u);
  EXPECT_FALSE(o1 || o2 || o3);
  EXPECT_FALSE(unmade.Validate());
}

}  // namespace

// The options sheet driven as a user would: pages reached by their tabs,
// controls clicked and typed into by id, then OK or Cancel.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "shell/folder_dialog.h"
#include "shell/options.h"
#include "shell/options_pages.h"
#include "shell_fixture.h"
#include "qeltest/ready.h"
#include "ui/testkit/frame_driver.h"
#include "ui/testkit/input.h"

namespace {

const char* S = kSettingsSection;

// Each test seeds a CMemoryProfile, lets Run open the sheet over it and then reads the profile
// back. The controls are checked inside the callback, while their windows exist; stored values are
// checked after Run, once OK or Cancel has taken effect.
class Sheet : public ShellTest {
 protected:
  // The hooks are set through free functions and outlive a test body, while their lambdas refer to
  // locals of that test. They are removed before the base class tears down so that no later dialog
  // calls into a dead stack frame.
  void TearDown() override {
    qelui::SetDialogHook(nullptr);
    qelui::SetFileDialogHook(nullptr);
    ShellTest::TearDown();
  }

  // Runs the sheet; `act` works on it, then OK is pressed unless `cancel`.
  INT_PTR Run(COptions& o, const std::function<void(COptions&)>& act, bool cancel = false) {
    // The lambda captures by reference, so it is valid for this call of Run alone. A failed ASSERT
    // inside `act` leaves just `act`, and the click below still closes the sheet. The test of
    // IsModalRunning covers an `act` that has already ended the sheet.
    qelui::SetDialogHook([&](CWnd*) {
      act(o);
      if (o.IsModalRunning()) qeluitest::Click(&o, cancel ? IDCANCEL : IDOK);
    });
    // Returns the button that ended the sheet, IDOK or IDCANCEL. The hook does its work during
    // this call.
    return o.EditSettings();
  }

  // Switches by clicking the tab, as a user does, and returns the page for the helpers below.
  // Indexes count from 0. Control ids are unique within one page, not across the sheet: 1155 is a
  // combo box on page 3 and another control on page 7, so always look an id up on the page it
  // belongs to.
  static CPropertyPage* Show(COptions& o, int index) {
    qeluitest::ClickTab(&o, index);
    EXPECT_EQ(o.GetActiveIndex(), index);
    return o.GetPage(index);
  }

  // The id must exist on the given page, because the result of GetDlgItem is used without a null
  // test.
  static bool Enabled(CWnd* page, int id) { return page->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  // Gives the BST_ state as a UINT, hence the casts of BST_CHECKED and BST_UNCHECKED in the
  // comparisons.
  static UINT Check(CWnd* page, int id) { return page->IsDlgButtonChecked(id); }
  static std::string Text(CWnd* page, int id) {
    CString s;
    page->GetDlgItemText(id, s);
    return static_cast<LPCTSTR>(s);
  }
};

// Every value the sheet writes, and the hidden ones it must not write.
// clang-format off
const char* kWritten[] = {
    "VerifyEvery", "VerifyCDImage", "Mode2SoftEDCECC", "TempFolder", "WorkFolder", "CacheMB", "MaxEvents",
    "MaxDays", "HideLog", "ClearOnWrite", "ConfirmOnClear", "LogFilter", "Defaults", "BatchCopies", "SpeedRead",
    "SpeedWrite", "MaxBlocksCD", "MaxBlocksDVD", "JitterCorrection", "BURPrevention", "NotifyOnOK",
    "NotifyOnError", "NotifyOnInputReq", "Confirmations", "OperatorInfo", "OperatorID", "OperatorNotes",
    "CDPrinterPrintApp", "CDPrinterCmdGood", "CDPrinterCmdBad", "CDPrinterGoodParam", "CDPrinterBadParam",
    "MaxConsecutiveRejects", "CycleOnly", "SkipCleanup", "PrintFirst", "SimplifyLabel", "WaitCycle", "EjectType",
    "MixDrives", "Language", "FileType", "BitRate", "SampleRate", "SampleSize", "Channels", "EncQuality",
    "AddTwoSecIndex0", "CloseAudioDisc", "LocalDatabase", "LocalDbPath", "UpdateLocaldb", "RemoteDatabase",
    "RemoteDbPath", "Proxy", "ProxyPath", "ProxyUser", "ProxyPassword", "ISO9660", "DataType", "MediaType",
    "CloseCD", "CloseDVD", "PostGap", "CAV", "FixVideoTS", "DoNotAppend", "AutoImp", "UDF", "Boot", "Hybrid",
    "ExtensionList", "DateFrom", "DateTo", "DateSet", "TimeSet", "PVDVolName", "PVDPubID", "PVDAppID",
    "PVDAbstract", "PVDCopyRight", "PVDBiblio", "PVDPrepBy", "DriveA", "DriveM", "DriveZ", "DriveNetwork"};
// clang-format on
const char* kHidden[] = {"ScanFloppy", "UseASPI", "LogPath", "DisableDocs", "CmdTimeout", "BurnProofTimeout"};

// Cancel runs first on the empty profile. Since it must leave the write count at 0, every name
// found after the second run was put there by OK.
TEST_F(Sheet, OkWithoutChangesWritesEverySettingAndCancelWritesNothing) {
  CMemoryProfile p;
  COptions o(&p);
  EXPECT_EQ(Run(
                o, [](COptions&) {}, true),
            IDCANCEL);
  EXPECT_EQ(p.writes, 0);

  EXPECT_EQ(Run(o, [](COptions&) {}), IDOK);
  for (const char* name : kWritten) EXPECT_TRUE(p.Has(S, name)) << name;
  // Has looks at the presence of a name, not its value, so writing a hidden setting with its
  // default would fail here too.
  for (const char* name : kHidden) EXPECT_FALSE(p.Has(S, name)) << name;
  struct Want {
    const char* name;
    int value;
  } wants[] = {{"VerifyEvery", 1},      {"CacheMB", 128},
               {"Defaults", 0xD000081}, {"SpeedRead", -1},
               {"SpeedWrite", -1},      {"JitterCorrection", 256},
               {"BURPrevention", 1},    {"NotifyOnError", 17},
               {"Confirmations", 8191}, {"MaxConsecutiveRejects", 4},
               {"WaitCycle", 1},        {"EjectType", 2},
               {"LogFilter", 3},        {"BatchCopies", 1},
               {"MaxBlocksCD", 360000}, {"DriveC", 8198}};
  // The fallback 12345 is none of the wanted values, so a setting that was not written cannot pass
  // by accident.
  for (const Want& w : wants) EXPECT_EQ(p.GetInt(S, w.name, 12345), w.value) << w.name;
  EXPECT_EQ(p.GetString(S, "OperatorInfo", ""), "user / host");
  EXPECT_EQ(p.GetString(S, "TempFolder", ""), "/srv/scratch");
}

// The seeds are values other than those an untouched sheet stores, so a page that falls back to
// its defaults when shown is caught. 0x155 is 1 0101 0101 in binary: neighbouring bits differ, and
// two swapped check boxes would change the number.
TEST_F(Sheet, OpensOnPageThreeAndEveryPageKeepsItsValuesOnAPlainOk) {
  CMemoryProfile p;
  p.WriteInt(S, "NotifyOnOK", 0);
  p.WriteInt(S, "Confirmations", 0x155);
  p.WriteInt(S, "EjectType", 1);
  p.WriteInt(S, "WaitCycle", 0);
  p.WriteString(S, "OperatorNotes", "line one");
  p.WriteInt(S, "MaxConsecutiveRejects", 12);
  COptions o(&p);
  Run(o, [&](COptions& s) {
    EXPECT_EQ(s.GetActiveIndex(), 3);
    // Visits each page before OK, so the values must survive the way into the controls and back
    // out.
    for (int i = 0; i < 10; ++i) Show(s, i);
  });
  EXPECT_EQ(p.GetInt(S, "NotifyOnOK", 9), 0);
  EXPECT_EQ(p.GetInt(S, "Confirmations", 0), 0x155);
  EXPECT_EQ(p.GetInt(S, "EjectType", 0), 1);
  EXPECT_EQ(p.GetInt(S, "WaitCycle", 9), 0);
  EXPECT_EQ(p.GetString(S, "OperatorNotes", ""), "line one");
  EXPECT_EQ(p.GetInt(S, "MaxConsecutiveRejects", 0), 12);
  // Not seeded, so it must come out as the same number that the untouched sheet writes.
  EXPECT_EQ(p.GetInt(S, "Defaults", 0), 0xD000081);
}

// One number stands behind three radio buttons: 1 selects 1078, 0 selects 1079, and 2 or more
// selects 1080 with the number in 1081. The edit field and its spin button are enabled for 1080
// alone.
TEST_F(Sheet, PageZeroCountFollowsTheRadioButtonsAndIsRangeChecked) {
  CMemoryProfile p;
  COptions o(&p);
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 0);
    EXPECT_EQ(Check(pg, 1078), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(Text(pg, 1081), "");
    EXPECT_FALSE(Enabled(pg, 1081));
    EXPECT_FALSE(Enabled(pg, 1082));
    // Choosing 1080 for the first time fills in 2, the smallest number that this choice accepts.
    qeluitest::Click(pg, 1080);
    EXPECT_EQ(Text(pg, 1081), "2");
    EXPECT_TRUE(Enabled(pg, 1081));
    EXPECT_TRUE(Enabled(pg, 1082));
    qeluitest::ClickSpin(pg, 1082, true);
    EXPECT_EQ(Text(pg, 1081), "3");
    // Out of range: the framework's range message, the sheet stays open.
    qeluitest::Type(pg, 1081, "1");
    qeluitest::Click(&s, IDOK);
    EXPECT_TRUE(s.IsModalRunning());
    auto boxes = qeluitest::TakeMessageBoxes();
    // An ASSERT here because boxes[0] is read next and needs an entry.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], qelui::RangeMessageInt(2, 32767));
    qeluitest::Type(pg, 1081, "7");
    // Leaving 1080 keeps the number for a later return.
    qeluitest::Click(pg, 1079);
    EXPECT_EQ(Text(pg, 1081), "");
    qeluitest::Click(pg, 1080);
    EXPECT_EQ(Text(pg, 1081), "7");
  });
  EXPECT_EQ(p.GetInt(S, "VerifyEvery", 0), 7);

  // Opens the same options object again: the 7 saved above must select 1080 and fill the field.
  // Choosing 1079 then stores 0.
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 0);
    EXPECT_EQ(Check(pg, 1080), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(Text(pg, 1081), "7");
    qeluitest::Click(pg, 1079);
  });
  // The fallback is 9, not 0, so that a missing value is not taken for the stored 0.
  EXPECT_EQ(p.GetInt(S, "VerifyEvery", 9), 0);
}

// MaxEvents is left out and MaxDays is seeded, so the page opens with the first limit off and
// empty and the second on with 30. Ticking 1026 then supplies 10, the number expected in the
// profile at the end.
TEST_F(Sheet, PageTwoLimitsAndTheClearingRule) {
  CMemoryProfile p;
  p.WriteInt(S, "MaxDays", 30);
  p.WriteInt(S, "ConfirmOnClear", 1);  // kept only while ClearOnWrite is on
  COptions o(&p);
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 2);
    EXPECT_EQ(Check(pg, 1026), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(Text(pg, 1020), "");
    EXPECT_FALSE(Enabled(pg, 1020));
    EXPECT_FALSE(Enabled(pg, 1014));
    qeluitest::Click(pg, 1026);
    EXPECT_EQ(Text(pg, 1020), "10");
    EXPECT_TRUE(Enabled(pg, 1020));
    EXPECT_EQ(Check(pg, 1027), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(Text(pg, 1021), "30");
    // 1024 off: 1025 cleared and disabled; on: its state comes back.
    EXPECT_FALSE(Enabled(pg, 1025));
    EXPECT_EQ(Check(pg, 1025), static_cast<UINT>(BST_UNCHECKED));
    qeluitest::Click(pg, 1024);
    EXPECT_TRUE(Enabled(pg, 1025));
    EXPECT_EQ(Check(pg, 1025), static_cast<UINT>(BST_CHECKED));
    // Leaves ClearOnWrite off again, so the seeded ConfirmOnClear of 1 must be overwritten with 0,
    // although the page still remembers the tick.
    qeluitest::Click(pg, 1024);
    EXPECT_FALSE(Enabled(pg, 1025));
    // Out of range while enabled.
    qeluitest::Type(pg, 1021, "400");
    qeluitest::Click(&s, IDOK);
    EXPECT_TRUE(s.IsModalRunning());
    EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), 1u);
    // 365 is accepted where 400 was refused. The correction is needed before Run presses OK, which
    // would otherwise be refused again.
    qeluitest::Type(pg, 1021, "365");
    // One step to the right moves the log filter from its default 3 to 4.
    qeluitest::Key(pg, 1060, VK_RIGHT);
  });
  EXPECT_EQ(p.GetInt(S, "MaxEvents", 0), 10);
  EXPECT_EQ(p.GetInt(S, "MaxDays", 0), 365);
  EXPECT_EQ(p.GetInt(S, "ClearOnWrite", 9), 0);
  EXPECT_EQ(p.GetInt(S, "ConfirmOnClear", 9), 0);
  EXPECT_EQ(p.GetInt(S, "LogFilter", 0), 4);
}

// Most seeds here are out of range, to show how the page corrects them: 500000 blocks become
// 449700, 0 blocks become 1, and 5 modulo 3 gives 2, which is the radio button 7566 + 2 = 7568.
// The corrected values are also what OK stores.
TEST_F(Sheet, PageThreeCopyCountCapacitiesAndSpeeds) {
  CMemoryProfile p;
  p.WriteInt(S, "MaxBlocksCD", 500000);
  p.WriteInt(S, "MaxBlocksDVD", 0);
  // A speed setting packs two numbers: the DVD speed in the high word and the CD speed in the low
  // word. The two are looked up separately, so the unknown CD speed does not disturb the DVD 4x.
  p.WriteInt(S, "SpeedWrite", (4 << 16) | 7);  // CD 7 is not in the list
  p.WriteInt(S, "JitterCorrection", 768);
  p.WriteInt(S, "BURPrevention", 5);  // taken modulo 3
  COptions o(&p);
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 3);
    EXPECT_EQ(Text(pg, 1109), "449700");
    EXPECT_EQ(Text(pg, 1110), "1");
    EXPECT_EQ(pg->SendDlgItemMessage(1107, CB_GETCURSEL), 16) << "the maximum entry";
    EXPECT_EQ(pg->SendDlgItemMessage(1005, CB_GETCURSEL), 3) << "DVD 4x";
    EXPECT_EQ(pg->SendDlgItemMessage(1155, CB_GETCURSEL), 4);
    EXPECT_EQ(pg->SendDlgItemMessage(1108, CB_GETCURSEL), 2);
    EXPECT_EQ(pg->GetCheckedRadioButton(7566, 7568), 7568);
    EXPECT_EQ(Text(pg, 1023), "1");
    qeluitest::Type(pg, 1023, "ab");
    EXPECT_EQ(Text(pg, 1023), qelui::RcString(322)) << "letters turn into the no-limit text";
    // The no-limit text lies one step below 1 on the spin button: up leads to "1", down leads back
    // to the text. Ending on the text is why BatchCopies is stored as 0.
    qeluitest::ClickSpin(pg, 1105, true);
    EXPECT_EQ(Text(pg, 1023), "1");
    qeluitest::ClickSpin(pg, 1105, false);
    EXPECT_EQ(Text(pg, 1023), qelui::RcString(322));
    qeluitest::ChooseCombo(pg, 1155, 1);
  });
  EXPECT_EQ(p.GetInt(S, "BatchCopies", 9), 0);
  EXPECT_EQ(p.GetInt(S, "MaxBlocksCD", 0), 449700);
  EXPECT_EQ(p.GetInt(S, "MaxBlocksDVD", 0), 1);
  // The unlisted CD speed 7 was replaced by the maximum entry, which is stored as 0xFFFF, while
  // the 4 in the high word stays: 0x0004FFFF.
  EXPECT_EQ(static_cast<DWORD>(p.GetInt(S, "SpeedWrite", 0)), (4u << 16) | 0xFFFFu);
  // Starts as -1, both words at maximum. Choosing entry 1 puts 2 into the low word and leaves the
  // high word at 0xFFFF. The cast to DWORD avoids comparing a negative int.
  EXPECT_EQ(static_cast<DWORD>(p.GetInt(S, "SpeedRead", 0)), 0xFFFF0000u | 2u);
  EXPECT_EQ(p.GetInt(S, "JitterCorrection", 0), 768);
  EXPECT_EQ(p.GetInt(S, "BURPrevention", 0), 2);
}

TEST_F(Sheet, PageThreeExclusiveBitsAndTheWriteModeRules) {
  CMemoryProfile p;
  // Sets bits that cannot all stay on together, and leaves bit 0 (write, box 1034) off so that the
  // stricter rules apply at first.
  p.WriteInt(S, "Defaults", (1 << 12) | (1 << 23) | (1 << 14) | (1 << 15) | (1 << 28) | (1 << 3));
  COptions o(&p);
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 3);
    EXPECT_EQ(Check(pg, 1037), static_cast<UINT>(BST_CHECKED));
    EXPECT_FALSE(Enabled(pg, 1137));
    EXPECT_EQ(Check(pg, 1163), static_cast<UINT>(BST_CHECKED));
    EXPECT_FALSE(Enabled(pg, 1162));
    // Bit 0 off: 1007 disabled; bits 1 and 2 exclude each other.
    EXPECT_FALSE(Enabled(pg, 1007));
    EXPECT_TRUE(Enabled(pg, 1036));
    EXPECT_TRUE(Enabled(pg, 1100));
    // While write is off, ticking 1036 locks 1100. Ticking 1034 lifts that, after which both may
    // be on.
    qeluitest::Click(pg, 1036);
    EXPECT_FALSE(Enabled(pg, 1100));
    qeluitest::Click(pg, 1034);  // write on: both allowed, 1007 back
    EXPECT_TRUE(Enabled(pg, 1100));
    EXPECT_TRUE(Enabled(pg, 1007));
    qeluitest::Click(pg, 1100);
    qeluitest::Click(pg, 1007);
    // 1036 was ticked first and stays; 1100 and 1007 give way. Their ticks are remembered by the
    // page, not lost, as the next click on 1034 shows.
    qeluitest::Click(pg, 1034);  // off again: 1007 remembered and cleared, 1100 too
    EXPECT_FALSE(Enabled(pg, 1007));
    EXPECT_EQ(Check(pg, 1007), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_FALSE(Enabled(pg, 1100));
    EXPECT_EQ(Check(pg, 1100), static_cast<UINT>(BST_UNCHECKED));
    qeluitest::Click(pg, 1034);  // and on: both come back checked
    EXPECT_EQ(Check(pg, 1007), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(Check(pg, 1100), static_cast<UINT>(BST_CHECKED));
    // Unticking 1037 frees 1137.
    qeluitest::Click(pg, 1037);
    EXPECT_TRUE(Enabled(pg, 1137));
    // The second click restores the tick, so this pair ends as it was seeded.
    qeluitest::Click(pg, 1037);
    EXPECT_FALSE(Enabled(pg, 1137));
  });
  // The clicks add bits 0, 1, 2 and 11 to the seeded 12 and 15, which makes 0x9807. The value is
  // compared whole, so a stray bit fails as well as a missing one.
  DWORD d = static_cast<DWORD>(p.GetInt(S, "Defaults", 0));
  EXPECT_EQ(d, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 11) | (1u << 12) | (1u << 15))
      << "rebuilt from the boxes: bits 23, 14, 28 and 3 cleared";
}

// Each sound setting is one number: -1 is off, 0 the simple beep and 17 the error sound. The
// group's check box decides between off and on, and the radio buttons below it pick the sound.
TEST_F(Sheet, PageFourSoundGroups) {
  CMemoryProfile p;
  p.WriteInt(S, "NotifyOnError", -1);
  p.WriteInt(S, "NotifyOnInputReq", 0);
  COptions o(&p);
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 4);
    EXPECT_EQ(Check(pg, 1090), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_FALSE(Enabled(pg, 1091));
    EXPECT_FALSE(Enabled(pg, 1092));
    // Switching on a group that was stored as off has no earlier choice to restore, so it starts
    // with the error sound; OK then stores 17.
    qeluitest::Click(pg, 1090);
    EXPECT_EQ(Check(pg, 1092), static_cast<UINT>(BST_CHECKED)) << "the error sound";
    EXPECT_TRUE(Enabled(pg, 1091));
    EXPECT_EQ(Check(pg, 1094), static_cast<UINT>(BST_CHECKED)) << "0 is the simple beep";
    // Off remembers the choice; on brings it back.
    qeluitest::Click(pg, 1093);
    EXPECT_FALSE(Enabled(pg, 1094));
    qeluitest::Click(pg, 1093);
    EXPECT_EQ(Check(pg, 1094), static_cast<UINT>(BST_CHECKED));
    qeluitest::Click(pg, 1087);  // sound after success off
  });
  EXPECT_EQ(p.GetInt(S, "NotifyOnError", 0), 17);
  EXPECT_EQ(p.GetInt(S, "NotifyOnInputReq", 9), 0);
  EXPECT_EQ(p.GetInt(S, "NotifyOnOK", 0), -1);
}

TEST_F(Sheet, PageSevenLabelsRejectsAndBrowsing) {
  CMemoryProfile p;
  p.WriteInt(S, "MaxConsecutiveRejects", 1);  // outside 2..10000: off
  p.WriteString(S, "CDPrinterCmdGood", "/labels/good.lbl");
  p.WriteString(S, "WorkFolder", "/work/images");
  COptions o(&p);
  std::string askedFolder, askedFilter;
  // Takes the place of the user in the file dialog. The strings are copied because they are
  // compared after the dialog has closed, and IDOK is returned only if the dialog itself accepts
  // the file.
  qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
    askedFolder = d->m_ofn.lpstrInitialDir;
    askedFilter = d->m_ofn.lpstrFilter;
    EXPECT_TRUE(d->m_ofn.Flags & OFN_FILEMUSTEXIST);
    return d->ChooseFile("/etc/hostname") ? IDOK : IDCANCEL;
  });
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 7);
    EXPECT_EQ(Text(pg, 1151), "/labels/good.lbl");
    DWORD a = 0, b = 0;
    pg->SendDlgItemMessage(1151, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    // "/labels/good.lbl" has 16 characters, so a selection starting at 16 is behind the last one.
    EXPECT_EQ(a, 16u) << "caret at the end";
    // Simplified labels (the default) disable the program and parameters.
    for (int id : {1161, 1153, 1155, 7548}) EXPECT_FALSE(Enabled(pg, id)) << id;
    qeluitest::Click(pg, 7544);
    for (int id : {1161, 1153, 1155, 7548}) EXPECT_TRUE(Enabled(pg, id)) << id;
    // The static_cast is unchecked: control 7547 has to be attached to a COXBitmapButton object.
    auto* browse = static_cast<COXBitmapButton*>(pg->GetDlgItem(7547));
    EXPECT_NE(browse->GetBitmap(), nullptr);
    EXPECT_EQ(browse->GetToolTipText(), qelui::RcString(587));
    qeluitest::Click(pg, 7547);
    EXPECT_EQ(Text(pg, 1152), "/etc/hostname");
    // The picker starts in the stored work folder.
    EXPECT_EQ(askedFolder, "/work/images");
    EXPECT_EQ(askedFilter, qelui::RcString(7648));
    EXPECT_EQ(Check(pg, 1157), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_FALSE(Enabled(pg, 1156));
    // The seeded 1 counted as off, so ticking the box offers the lowest valid number, 2, rather
    // than the 1.
    qeluitest::Click(pg, 1157);
    EXPECT_EQ(Text(pg, 1156), "2");
    qeluitest::Type(pg, 1156, "25");
    qeluitest::Type(pg, 1153, "-x");
    qeluitest::Click(pg, 1159);
  });
  EXPECT_EQ(p.GetString(S, "CDPrinterCmdBad", ""), "/etc/hostname");
  EXPECT_EQ(p.GetString(S, "CDPrinterGoodParam", ""), "-x");
  EXPECT_EQ(p.GetInt(S, "MaxConsecutiveRejects", 0), 25);
  EXPECT_EQ(p.GetInt(S, "SimplifyLabel", 9), 0);
  EXPECT_EQ(p.GetInt(S, "SkipCleanup", 0), 1);
}

// Three runs on one object: a stored language without a module, a language picked from the list,
// and an empty list. The stored number may change in the second run alone.
TEST_F(Sheet, PageNineLanguages) {
  CMemoryProfile p;
  p.WriteInt(S, "Language", 1036);  // no module of that language
  COptions o(&p);
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 9);
    EXPECT_EQ(pg->SendDlgItemMessage(1336, CB_GETCOUNT), 2) << "the nameless entry is skipped";
    // The unknown 1036 shows as the first entry, yet OK must not store that entry as if it had
    // been chosen.
    EXPECT_EQ(pg->SendDlgItemMessage(1336, CB_GETCURSEL), 0);
    EXPECT_NE(pg->SendDlgItemMessage(7601, STM_GETICON), 0);
  });
  EXPECT_EQ(p.GetInt(S, "Language", 0), 1036) << "unchanged until the user picks one";
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 9);
    qeluitest::ChooseCombo(pg, 1336, 1);
  });
  // The list is sorted by name: English, German.
  EXPECT_EQ(p.GetInt(S, "Language", 0), 1031);

  // Replaced after the object was used twice, so the page has to ask for the languages again when
  // it opens. With none to offer, the combo box is disabled and 1031 must survive OK.
  Services().languages = [] { return std::vector<std::pair<WORD, std::string>>{}; };
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 9);
    EXPECT_FALSE(Enabled(pg, 1336));
  });
  EXPECT_EQ(p.GetInt(S, "Language", 0), 1031);
}

TEST_F(Sheet, PageOneFolderPickerRefusesCdromFolders) {
  CMemoryProfile p;
  COptions o(&p);
  // 5 and 3 are the Win32 drive types DRIVE_CDROM and DRIVE_FIXED. Every path that begins with
  // /media/cdrom counts as a CD-ROM, so the test needs no such drive.
  Services().driveType = [](const std::string& path) -> UINT { return path.rfind("/media/cdrom", 0) == 0 ? 5 : 3; };
  qelui::SetFileDialogHook([&](CFileDialog* d) -> INT_PTR {
    // The cast holds because the browse button on this page opens a CFolderDialog. A refused
    // folder leaves the dialog usable, so a second choice follows in the same call.
    auto* picker = static_cast<CFolderDialog*>(d);
    EXPECT_FALSE(picker->CanConfirm("/media/cdrom/data"));
    EXPECT_FALSE(picker->ChooseFile("/media/cdrom/data")) << "the dialog stays";
    return picker->ChooseFile("/var/tmp") ? IDOK : IDCANCEL;
  });
  Run(o, [&](COptions& s) {
    CPropertyPage* pg = Show(s, 1);
    qeluitest::Click(pg, 1003);
    EXPECT_EQ(Text(pg, 1087), "/var/tmp");
    qeluitest::Type(pg, 1085, "2048");
    qeluitest::Click(&s, IDOK);
    EXPECT_TRUE(s.IsModalRunning()) << "cache above 1024 refused";
    EXPECT_EQ(qeluitest::TakeMessageBoxes().size(), 1u);
    // A valid size has to replace the refused one, or the OK pressed by Run would fail too.
    qeluitest::Type(pg, 1085, "512");
  });
  EXPECT_EQ(p.GetString(S, "WorkFolder", ""), "/var/tmp");
  EXPECT_EQ(p.GetInt(S, "CacheMB", 0), 512);

  CString any;
  // With 1 as the second argument the same folder is accepted, although the drive type still says
  // CD-ROM. The choice arrives in the CString passed to the constructor.
  CFolderDialog anyFolder(any, 1);
  EXPECT_TRUE(anyFolder.ChooseFile("/media/cdrom/data"));
  EXPECT_STREQ(static_cast<LPCTSTR>(any), "/media/cdrom/data");
}

TEST_F(Sheet, PicturesOfTheTenPagesOnRequest) {
  std::string dir = tmp + "/pictures";
  // Must be set before the sheet opens, and is unset after the run so that later tests in this
  // process take no pictures.
  setenv("QEL_UI_SNAPSHOT_DIR", dir.c_str(), 1);
  CMemoryProfile p;
  COptions o(&p);
  Run(
      o,
      [&](COptions& s) {
        // A picture is expected for each page, so each one has to be shown once.
        for (int i = 0; i < 10; ++i) Show(s, i);
      },
      true);
  unsetenv("QEL_UI_SNAPSHOT_DIR");
  for (int id : {340, 334, 335, 336, 337, 338, 339, 341, 355, 1335}) {
    // Zeroed first, so that a missing picture gives size 0 and fails the size check instead of
    // reading an undefined value.
    struct stat st {};
    std::string png = dir + "/sheet-page-" + std::to_string(id) + ".png";
    EXPECT_EQ(stat(png.c_str(), &st), 0) << png;
    EXPECT_GT(st.st_size, 500) << png;
  }
}

}  // namespace

namespace {

// Each open and close of the sheet frees what it made: the Folders page's
// browse bitmaps and the icons of the pages go with the windows (a leak
// shows as a growing count of images held by the process).
TEST_F(Sheet, OpeningAndClosingTheSheetLeavesNoImagesBehind) {
  // The options object lives inside the lambda and is destroyed at the end of each cycle, so this
  // part covers the object and its windows together.
  CMemoryProfile p;
  auto cycle = [&] {
    COptions o(&p);
    Run(
        o,
        [&](COptions& s) {
          for (int i = 0; i < 10; ++i) Show(s, i);
        },
        true);
  };
  cycle();  // the first run may make shared images (stock icons)
  const size_t before = qelui::GdiObjectCount();
  // Repeating adds up small leaks: one image lost per cycle would raise the count by 20.
  for (int i = 0; i < 20; ++i) cycle();
  EXPECT_EQ(qelui::GdiObjectCount(), before);
  // The same options object opened again keeps no images of its last run.
  COptions o(&p);
  Run(
      o, [&](COptions& s) { Show(s, 1); }, true);
  // A new starting count, taken after the first run of this object, since an object that is still
  // alive may hold images of its own. Five more runs must not add to it.
  const size_t once = qelui::GdiObjectCount();
  for (int i = 0; i < 5; ++i)
    Run(
        o, [&](COptions& s) { Show(s, 1); }, true);
  EXPECT_EQ(qelui::GdiObjectCount(), once);
}

}  // namespace

namespace {

// The keyboard on the Folders page: Tab reaches "Browse..." and Enter
// presses it; the sheet stays open and nothing is saved.
TEST_F(Sheet, EnterOnAFocusedBrowseButtonBrowsesAndKeepsTheSheetOpen) {
  CMemoryProfile p;
  COptions o(&p);
  int browsed = 0;
  // Counts the calls and cancels the picker, so the folder stays as it was.
  qelui::SetFileDialogHook([&](CFileDialog*) -> INT_PTR {
    ++browsed;
    return IDCANCEL;
  });
  bool reached = false, open = false;
  Run(
      o,
      [&](COptions& s) {
        // The keys below name no target window, so the sheet has to be active before they are
        // sent.
        qeltest::WaitUntil([&] {
          qeluitest::Pump();
          return qeluitest::ActiveWindow() == s.m_hWnd;
        });
        ASSERT_EQ(qeluitest::ActiveWindow(), s.m_hWnd);
        Show(s, 1);
        // Without a starting control GetNextDlgTabItem returns the first tab stop, which gives the
        // walk a fixed start.
        CWnd::FromHandle(::GetNextDlgTabItem(s.m_hWnd, nullptr, FALSE))->SetFocus();
        // The limit of 20 ends the walk if focus never gets to the button.
        for (int i = 0; i < 20 && !reached; ++i) {
          qeluitest::KeyClick(nullptr, VK_TAB);
          reached = CWnd::GetFocus() && CWnd::GetFocus()->GetDlgCtrlID() == 1003;
        }
        // Enter on some other control could press the default button and close the sheet, which
        // would blur the result.
        if (!reached) return;
        qeluitest::KeyClick(nullptr, VK_RETURN);
        // Read here because Run presses Cancel as soon as this lambda returns.
        open = s.IsModalRunning();
      },
      true);
  EXPECT_TRUE(reached) << "Tab reaches Browse...";
  EXPECT_EQ(browsed, 1);
  EXPECT_TRUE(open) << "Enter on Browse... does not end the sheet";
  EXPECT_EQ(p.writes, 0) << "nothing saved";
}

// Ten tabs do not fit in one row of the sheet: they wrap into rows, every
// title whole, and each tab still opens its page.
TEST_F(Sheet, TabsWrapIntoRowsWithEveryTitleWhole) {
  CMemoryProfile p;
  COptions o(&p);
  int rows = 0;
  std::vector<RECT> rects;
  RECT client{};
  Run(
      o,
      [&](COptions& s) {
        rows = qelui::SheetTabRows(&s);
        s.GetClientRect(&client);
        // All rectangles are taken before any tab is clicked. Selecting a tab can move the rows,
        // and the overlap check below makes sense just for positions of one arrangement.
        for (int i = 0; i < s.GetPageCount(); ++i) {
          RECT r{};
          EXPECT_TRUE(qelui::SheetTabRect(&s, i, &r));
          rects.push_back(r);
        }
        // The rows turn so that the selected tab's row lies on the page.
        for (int i = s.GetPageCount() - 1; i >= 0; --i) {
          Show(s, i);
          RECT r{};
          qelui::SheetTabRect(&s, i, &r);
          RECT last{};
          qelui::SheetTabRect(&s, s.GetPageCount() - 1, &last);
          // The last tab serves as the yardstick: wherever its row has moved, the selected tab may
          // not lie above it. For the last tab itself the two are equal.
          EXPECT_GE(r.bottom, last.bottom) << i;
        }
      },
      true);
  EXPECT_GE(rows, 2);
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    EXPECT_GE(r.left, 0) << i;
    EXPECT_LE(r.right, client.right) << i;
    std::string title = o.GetPage(static_cast<int>(i))->TabText();
    // The & marks the shortcut letter and is not drawn as a character, so it must not count
    // towards the width.
    title.erase(std::remove(title.begin(), title.end(), '&'), title.end());
    EXPECT_GE(r.right - r.left, qeluitest::DefaultTextWidth(title)) << title << " is cut";
    // Compares with earlier tabs alone, which covers each pair once.
    for (size_t k = 0; k < i; ++k) {
      const RECT& q = rects[k];
      // Right and bottom edges lie outside a rectangle, so neighbours may touch: tabs from 0 to 60
      // and from 60 to 120 do not overlap, as 60 < 60 is false.
      bool overlap = r.left < q.right && q.left < r.right && r.top < q.bottom && q.top < r.bottom;
      EXPECT_FALSE(overlap) << i << " overlaps " << k;
    }
  }
}

}  // namespace

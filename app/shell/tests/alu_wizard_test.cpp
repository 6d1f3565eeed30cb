// The autoloader setup wizard over a device table and a writer made here:
// detection of the three models, the step sequences with the operations
// they send, closing during a step, and the option flag in the database.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "devices/interfaces.h"
#include "qeltest/peer_tool.h"
#include "shell/alu_wizard.h"
#include "shell_fixture.h"

namespace {

std::string Rc(UINT id) { return qelui::RcString(id); }
std::string T(const CString& s) { return static_cast<LPCTSTR>(s); }

// A writer that records the changer operations and answers as told.
class FakeWriter : public CCdxCDWriter {
 public:
  std::vector<std::pair<DWORD, DWORD>> ops;  // (code, sub-code)
  BOOL option = TRUE;
  // The default matches no sub-code the tests send, so each operation succeeds until a test puts a
  // real sub-code here.
  DWORD failing = 0xFFFFFFFFu;  // a sub-code of 139 that fails
  // The call is recorded before the answer is chosen, so an operation that is told to fail still
  // appears in ops. Code 138 is answered from option whatever its sub-code is; any other code
  // succeeds unless its sub-code equals failing. The last two arguments must be all ones on every
  // call.
  BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override {
    EXPECT_EQ(b, static_cast<DWORD_PTR>(0xFFFFFFFFu));
    EXPECT_EQ(c, static_cast<DWORD_PTR>(0xFFFFFFFFu));
    ops.emplace_back(code, static_cast<DWORD>(a));
    if (code == 138) return option;
    return static_cast<DWORD>(a) != failing;
  }
  DWORD UnitTot() override { return 1; }
  BOOL UnitInfoGet(DWORD, CCdxDeviceInfo&, BOOL) override { return FALSE; }
  BOOL ActiveUnits(BOOL, CCdxActiveCluster&) override { return FALSE; }
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) override { return FALSE; }
  BOOL MediumMount(CCdxMedium&, DWORD) override { return FALSE; }
  BOOL MediumRelease(CCdxActiveCluster*) override { return FALSE; }
  BOOL WriteSpeedList(CArray<DWORD, DWORD>&, BOOL) override { return FALSE; }
  BOOL MediumGet(CCdxMedium&) override { return FALSE; }
  BOOL MediumErase(DWORD, CCdxActiveCluster&) override { return FALSE; }
  BOOL TOCRead(CCdxTOC&, DWORD) override { return FALSE; }
  BOOL DiscWrite(BOOL, CCdxTOC&, DWORD, void*, DWORD, CCdxActiveCluster&) override { return FALSE; }
  BOOL SessionWrite(BOOL, DWORD) override { return FALSE; }
  BOOL TrackWrite(BOOL, DWORD, ECdxCDBlock*) override { return FALSE; }
  BYTE* BufferGet(DWORD&) override { return nullptr; }
  BOOL BufferRelease() override { return FALSE; }
  BOOL BlocksWrite(BYTE*, DWORD) override { return FALSE; }
  BOOL BufferLevel(DWORD&) override { return FALSE; }
  BOOL TrackWriteOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock&) override { return FALSE; }
  BOOL WriteClose(DWORD) override { return FALSE; }
  BOOL BlocksWriteAt(BYTE*, DWORD, DWORD) override { return FALSE; }
};

// The wizard over a table of records and the fake writer.
class TestWizard : public CALUWizardDlg {
 public:
  TestWizard() : CALUWizardDlg(nullptr, nullptr) {}
  std::vector<CCdxDeviceInfo> main, changers;
  FakeWriter writer;
  std::vector<DWORD> opened;  // the units of the last open
  // opens counts only the calls that really handed out the writer, so after a run closes must
  // equal opens.
  int opens = 0, closes = 0;
  bool refuse = false;
  std::string database;

 protected:
  DWORD DeviceTot(BOOL changer) override { return static_cast<DWORD>((changer ? changers : main).size()); }
  BOOL DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer) override {
    auto& list = changer ? changers : main;
    // An index equal to the table's size is already out of range and leaves info untouched.
    if (index >= list.size()) return FALSE;
    info = list[index];
    return TRUE;
  }
  CCdxCDWriter* OpenWriter(DWORD maximum) override {
    EXPECT_EQ(maximum, static_cast<DWORD>(m_units.GetSize()));
    // Takes a copy, replacing that of the previous call, so a test sees exactly the unit numbers
    // the wizard had collected for this open.
    opened.assign(m_units.GetData(), m_units.GetData() + m_units.GetSize());
    if (refuse) return nullptr;
    ++opens;
    return &writer;
  }
  void CloseWriter(CCdxCDWriter* w) override {
    EXPECT_EQ(w, &writer);
    ++closes;
  }
  CString DatabaseFile() override { return database.c_str(); }
};

// A unit of the main table. The argument is the index of the changer the unit belongs to, and
// 0xFFFFFFFF stands for a unit in no changer, which the wizard must not open.
CCdxDeviceInfo Unit(DWORD changer) {
  CCdxDeviceInfo d;
  CCdxDeviceInfo::SetText(d.m_Vendor, "QELEMU");
  CCdxDeviceInfo::SetText(d.m_Product, "CDRW");
  d.m_Changer = changer;
  return d;
}
CCdxDeviceInfo Changer(const char* product, const char* alias = "") {
  CCdxDeviceInfo c;
  CCdxDeviceInfo::SetText(c.m_Vendor, "NISTEC");
  CCdxDeviceInfo::SetText(c.m_Product, product);
  CCdxDeviceInfo::SetText(c.m_Alias, alias);
  // With 100 places of which 10 are for rejects, the detection test expects 90 in the main range,
  // and a reject range of 10 that goes with 90.
  c.m_MediumMax = 100;
  c.m_Reject = 10;
  return c;
}

// Gives each test a fresh database file with one changer section, and runs the wizard modally with
// the test's own code as its user. A test fills a TestWizard's tables, calls Run, makes its clicks
// and checks inside the callback while the dialog is up, and then looks at the result, the
// recorded operations and the Flags line.
class Wizard : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The base class has to be set up first, because tmp comes from it.
    database = tmp + "/qel.inf";
    std::ofstream(database) << "[NISTEC ALU-100d]\nClass=34\nFlags=" << initialFlags << "\n";
    CdxSetDatabasePath(database.c_str());
  }
  void TearDown() override {
    // The hook refers to the arguments of the last Run, which are gone by now, so it must not
    // outlive the test.
    qelui::SetDialogHook(nullptr);
    CdxSetDatabasePath(nullptr);
    ShellTest::TearDown();
  }
  // Runs the wizard on a table with the image recorder and units of
  // `changers`; `act` drives it; returns the dialog's result.
  INT_PTR Run(TestWizard& w, const std::function<void(TestWizard&)>& act) {
    w.database = database;
    qelui::SetDialogHook([&](CWnd*) {
      act(w);
      // A callback that leaves the dialog open would keep DoModal from returning, so the dialog is
      // cancelled for it. If the callback has already ended the dialog, that result is kept.
      if (w.IsModalRunning() && w.ModalResult() == -1) w.OnCancel();  // as Escape would
    });
    return w.DoModal();
  }
  static bool Enabled(CWnd* w, int id) { return w->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  // Returns the first line that starts with Flags, exactly as it stands in the file, spaces
  // included, or an empty string when there is none. The exact text matters: it shows whether the
  // line was rewritten or left alone.
  std::string FlagsLine() {
    std::ifstream in(database);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Flags", 0) == 0) return line;
    return "";
  }
  std::string database;
  std::string initialFlags = "0";
};

// Each case puts one changer in the table and checks what detection has done by the time the
// dialog is up. The Stack case shows that an alias hides a product name that would otherwise be
// recognised, and that the alias is then the name displayed.
TEST_F(Wizard, DetectsTheThreeModelsByTheChangerName) {
  struct Case {
    const char* product;
    const char* alias;
    AutoloaderModel model;
  };
  for (const Case& c : {Case{"ALU-100d", "", AutoloaderALU100d}, Case{"ALW-1008", "", AutoloaderALW1008},
                        Case{"ALW-1004P", "", AutoloaderALW1004P}, Case{"ALU-100d", "Stack", AutoloaderNone},
                        Case{"ALX-9", "", AutoloaderNone}}) {
    SCOPED_TRACE(c.product + std::string(" ") + c.alias);
    TestWizard w;
    w.main = {CCdxDeviceInfo(), Unit(0xFFFFFFFFu), Unit(0), Unit(0)};
    w.changers = {Changer(c.product, c.alias)};
    Run(w, [&](TestWizard& d) {
      EXPECT_EQ(d.m_model, c.model);
      EXPECT_EQ(d.opens, c.model == AutoloaderNone ? 0 : 1);
      EXPECT_EQ(Enabled(&d, CALUWizardDlg::kNext), c.model != AutoloaderNone);
      EXPECT_FALSE(Enabled(&d, CALUWizardDlg::kBack));
      CString name;
      d.GetDlgItemText(CALUWizardDlg::kName, name);
      if (c.model == AutoloaderNone && !*c.alias && std::string(c.product) == "ALX-9") {
        EXPECT_NE(T(name).find("NISTEC ALX-9"), std::string::npos);
      }
      if (*c.alias) {
        EXPECT_EQ(T(name), c.alias);
      }
      if (c.model != AutoloaderNone) {
        // Records 2 and 3 are the ones made with changer index 0; the blank record 0 and the
        // changerless record 1 are left out.
        EXPECT_EQ(d.opened, (std::vector<DWORD>{2, 3}));
        DWORD first = 0, second = 0;
        d.m_range.MainGet(first, second);
        EXPECT_EQ(first, 90u);
        d.m_range.RejectGet(first, second);
        EXPECT_EQ(first, 10u);
        EXPECT_EQ(second, 90u);
        // An ASSERT in a lambda leaves only the lambda, so Run still cancels the dialog. It guards
        // the access to the first element below.
        ASSERT_FALSE(d.writer.ops.empty());
        // The first thing sent to a newly opened writer is the query for the option, before any
        // operation with code 139.
        EXPECT_EQ(d.writer.ops[0], std::make_pair(138u, 0u));
      }
    });
  }
  // No changer at all.
  TestWizard w;
  w.main = {CCdxDeviceInfo(), Unit(0xFFFFFFFFu)};
  Run(w, [&](TestWizard& d) {
    CString name;
    d.GetDlgItemText(CALUWizardDlg::kName, name);
    EXPECT_EQ(T(name), "No Changer found");
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    EXPECT_EQ(d.m_step, 0u);
  });
}

struct Walk {
  const char* product;
  BOOL option;
  std::vector<DWORD> ops;  // sub-codes of 139 sent, in order
  int clicks;              // next clicks to the end
  std::string flags;       // the Flags line afterwards
};

// Clicks Next through each model's whole sequence. With the option the ALU-100d sends 6 and 7 as
// well and takes seven clicks instead of five. Where the option is absent the flag's bit is
// already clear, so the line must stay the plain Flags=0 it was.
TEST_F(Wizard, StepsSendTheirOperationsAndFinishWritesTheOptionFlag) {
  for (const Walk& c :
       {Walk{"ALU-100d", TRUE, {1, 2, 6, 7, 3}, 7, "Flags= 00002000h"},
        Walk{"ALU-100d", FALSE, {1, 2, 3}, 5, "Flags=0"}, Walk{"ALW-1008", TRUE, {11, 12, 3}, 3, "Flags= 00002000h"},
        Walk{"ALW-1004P", FALSE, {11, 3}, 3, "Flags=0"}}) {
    SCOPED_TRACE(std::string(c.product) + (c.option ? " with option" : " without"));
    // SetUp runs once for the whole test, so the file is put back here; otherwise a flag written
    // by one walk would still be there for the next.
    std::ofstream(database) << "[NISTEC ALU-100d]\nClass=34\nFlags=0\n";
    TestWizard w;
    w.main = {CCdxDeviceInfo(), Unit(0)};
    w.changers = {Changer(c.product)};
    w.writer.option = c.option;
    INT_PTR result = Run(w, [&](TestWizard& d) {
      for (int k = 0; k < c.clicks; ++k) {
        EXPECT_TRUE(Enabled(&d, CALUWizardDlg::kNext)) << k;
        qeluitest::Click(&d, CALUWizardDlg::kNext);
        if (!c.option && std::string(c.product) == "ALU-100d" && d.m_step == 6) {
          // Step 4 went straight on to 6: 7626 and one detail line.
          EXPECT_EQ(T(d.m_stepText), Rc(7626));
          EXPECT_EQ(T(d.m_detail1), Rc(7644));
          EXPECT_EQ(T(d.m_detail2), "");
        }
      }
    });
    // IDOK shows that the last click finished the wizard; had the clicks run out early, Run would
    // have cancelled it and the result would be IDCANCEL.
    EXPECT_EQ(result, IDOK);
    std::vector<DWORD> sent;
    // The option query with code 138 goes through the same record, so it is filtered out before
    // comparing.
    for (auto [code, sub] : w.writer.ops)
      if (code == 139) sent.push_back(sub);
    EXPECT_EQ(sent, c.ops);
    EXPECT_EQ(FlagsLine(), c.flags);
    EXPECT_EQ(w.closes, w.opens);
  }
}

// The bit is 2000h. Setting it in 2001h or clearing it in 1h changes nothing, so the line keeps
// its short form. Setting it in 1h gives 2001h and clearing it in 2001h gives 1h, and both come
// back as a space and eight hex digits, which tells a rewritten line from an untouched one. The
// other bits survive.
TEST_F(Wizard, TheFlagIsRewrittenOnlyWhenItsBitChangesAndReadsBack) {
  struct Case {
    const char* before;
    BOOL set;
    const char* after;
  };
  for (const Case& c : {Case{"2001h", TRUE, "Flags=2001h"}, Case{"1h", FALSE, "Flags=1h"},
                        Case{"1h", TRUE, "Flags= 00002001h"}, Case{"2001h", FALSE, "Flags= 00000001h"}}) {
    SCOPED_TRACE(c.before);
    std::ofstream(database) << "[NISTEC ALU-100d]\nClass=34\nFlags=" << c.before << "\n";
    TestWizard w;
    w.database = database;
    w.WriteOptionFlag(c.set);
    EXPECT_EQ(FlagsLine(), c.after);
    // A second reader checks that the file is still a well-formed INI file; this part runs only
    // where the tool is installed.
    if (qeltest::ToolInstalled("crudini")) {
      std::string got = qeltest::Shell("crudini --get " + qeltest::ShellQuote(database) + " 'NISTEC ALU-100d' Flags");
      while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
      // Six characters are the length of "Flags=", so " 00002001h" is left and, without its
      // leading space, is compared with the tool's output.
      std::string want = std::string(c.after).substr(6);
      while (!want.empty() && want.front() == ' ') want.erase(0, 1);
      EXPECT_EQ(got, want);
    }
  }
  // No library path: nothing written.
  std::ofstream(database) << "[NISTEC ALU-100d]\nFlags=0\n";
  TestWizard w;
  // Only the wizard's path is empty; FlagsLine still reads the fixture's file, which must be
  // unchanged.
  w.database = "";
  w.WriteOptionFlag(TRUE);
  EXPECT_EQ(FlagsLine(), "Flags=0");
}

TEST_F(Wizard, CloseDuringStepTwoStopsTheChangerAndReleasesTheWriter) {
  TestWizard w;
  w.main = {CCdxDeviceInfo(), Unit(0)};
  w.changers = {Changer("ALU-100d")};
  INT_PTR result = Run(w, [&](TestWizard& d) {
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    EXPECT_EQ(d.m_step, 2u);
    qeluitest::Click(&d, CALUWizardDlg::kClose);
  });
  // Close ends the dialog with 0, which differs from both IDOK and the IDCANCEL of an escape.
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(w.writer.ops.empty());
  // The stop operation, sub-code 4, must be the last thing the writer hears before it is released.
  EXPECT_EQ(w.writer.ops.back(), std::make_pair(139u, 4u));
  EXPECT_EQ(T(w.m_stepText), Rc(7631));
  EXPECT_EQ(w.closes, 1);

  // The loader-writers' step 2 is their last operation step: only Finish
  // is offered, and Escape still gives the writer back.
  TestWizard l;
  l.main = {CCdxDeviceInfo(), Unit(0)};
  l.changers = {Changer("ALW-1008")};
  result = Run(l, [&](TestWizard& d) {
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    EXPECT_EQ(d.m_step, 2u);
    EXPECT_FALSE(Enabled(&d, CALUWizardDlg::kClose));
    EXPECT_FALSE(Enabled(&d, CALUWizardDlg::kBack));
    EXPECT_TRUE(Enabled(&d, CALUWizardDlg::kNext));
    CString finish;
    d.GetDlgItemText(CALUWizardDlg::kNext, finish);
    EXPECT_EQ(T(finish), Rc(7627));
  });
  // The callback left the dialog open, so this result comes from the cancel in Run, and that path
  // has to release the writer too.
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(l.closes, 1);
}

TEST_F(Wizard, BackToTheFirstPageGivesTheWriterBackAndForwardDetectsAgain) {
  TestWizard w;
  w.main = {CCdxDeviceInfo(), Unit(0)};
  w.changers = {Changer("ALU-100d")};
  Run(w, [&](TestWizard& d) {
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    EXPECT_TRUE(Enabled(&d, CALUWizardDlg::kBack));
    qeluitest::Click(&d, CALUWizardDlg::kBack);
    EXPECT_EQ(d.m_step, 0u);
    EXPECT_EQ(d.closes, 1);
    EXPECT_EQ(d.m_pWriter, nullptr);
    EXPECT_FALSE(Enabled(&d, CALUWizardDlg::kBack));
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    // Going back to the first page dropped the writer, so going forward has to open one again.
    EXPECT_EQ(d.opens, 2);
    EXPECT_EQ(d.opened, (std::vector<DWORD>{1}));  // one unit, listed once
    EXPECT_EQ(T(d.m_stepText), Rc(7629));
    // A failing operation leaves next off and close on.
    d.writer.failing = 1;
    qeluitest::Click(&d, CALUWizardDlg::kNext);
    EXPECT_FALSE(Enabled(&d, CALUWizardDlg::kNext));
    EXPECT_TRUE(Enabled(&d, CALUWizardDlg::kClose));
    qeluitest::Snap(&d, "alu_wizard");
  });
  // Two opens need two closes: one came from Back, the other from the cancel after the failed
  // operation.
  EXPECT_EQ(w.closes, w.opens);
}

}  // namespace

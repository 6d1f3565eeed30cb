// The jobs over fake devices: one table of scenarios, each row the project,
// what differs from a plain one-copy disc copy, and the calls, events,
// questions and signals expected in their order.
#include <filesystem>

#include "job_fixture.h"
#include "devices/net_recorder.h"
#include "jobs/job_text.h"

namespace jobtest {
namespace {

// One table row. MakeDoc gets code, arrange then changes the script and the document, and the
// trace of the run is checked three ways: expect in order with other entries allowed between,
// absent for tokens that must not occur, counts for exact totals by prefix. In the tokens C1/0/1
// reads copies asked, good, failed, and Q577=6 reads question and answer.
struct Scenario {
  const char* name;
  int code;
  std::function<void(Arrange&, CMivoDoc&)> arrange;
  std::vector<std::string> expect;
  std::vector<std::string> absent;
  std::map<std::string, int> counts;  // token prefix -> times
};

void Plain(Arrange&, CMivoDoc&) {}

// Must stay above kScenarios: both are built at start-up in the order of their definition, and the
// first row copies this list.
const std::vector<std::string> kDeviceLines = {"E275", "E595", "E246", "E596", "E246"};

// Takes the first list by value, so kDeviceLines stays unchanged when a row appends its own tokens
// to it.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The code picks the job: 156 copies disc to disc, 155 goes through a temporary image, 159 erases
// and 160 cycles media. Answers appear in the trace as the Windows button values, so IDOK is 1,
// IDCANCEL 2, IDRETRY 4, IDYES 6 and IDNO 7.
const Scenario kScenarios[] = {
    {"plain copy",
     156,
     Plain,
     Cat(kDeviceLines, {"D.ReaderOpen(1)",
                        "D.WriterOpen(2)",
                        "C1/0/0",
                        "E240",
                        "R.Initialize(0)",
                        "R.MediumMount(0)",
                        "W.Initialize(0)",
                        "W.ActiveUnits(1)",
                        "W.WaitReady",
                        "W.MediumMount(1)",
                        "E241",
                        "R.TOCRead(2000)",
                        "E246",
                        "W.TOCRead(2000)",
                        "W.DiscWrite(1,3)",
                        "W.Tracks(3000)",
                        "E567",
                        "E279",
                        "W.SessionWrite(0)",
                        "E280",
                        "W.TrackWrite(0)",
                        "R.TrackRead(e0000020)",
                        "E363",
                        "W.DiscWrite(0,3)",
                        "W.MediumRelease(0)",
                        "C1/1/0",
                        "E326",
                        "R.MediumRelease(0)",
                        "D.ReaderClose(1)",
                        "D.WriterClose",
                        "E276",
                        "S4=0"}),
     {"Q", "S6=0"},
     {{"W.DiscWrite(1", 1}}},
    {"fewer copies than writers, Yes writes on every writer",
     156,
     [](Arrange& a, CMivoDoc& d) {
       // Two recorders for the single copy a document asks for by default, which is what brings up
       // question 577.
       d.m_writerIndexes = {2, 3};
       a.config.writerUnits = 2;
       // Yes raises the copies asked to the number of writers: the count becomes C2/0/0 and the
       // unit mask is 3, binary 11, for both units.
       a.answers[kAskFewCopies] = {IDYES};
     },
     {"Q577=6", "C2/0/0", "W.ActiveUnits(3)", "W.DiscWrite(1,3)", "C2/2/0", "E328"},
     {},
     {}},
    {"fewer copies than writers, No writes the copies asked",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writerIndexes = {2, 3};
       a.config.writerUnits = 2;
       // No keeps the count at one, so the mask is 1 and just the first of the two units writes.
       a.answers[kAskFewCopies] = {IDNO};
     },
     {"Q577=7", "W.ActiveUnits(1)", "W.DiscWrite(1,3)", "C1/1/0", "E326"},
     {},
     {}},
    {"fewer copies than writers, Cancel ends before the media",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writerIndexes = {2, 3};
       a.config.writerUnits = 2;
       // The question comes after the devices are open but before a medium is touched. Cancel
       // therefore still has to close the reader and the writer, and signal 4 still ends the job.
       a.answers[kAskFewCopies] = {IDCANCEL};
     },
     {"Q577=2", "D.ReaderClose(1)", "D.WriterClose", "E276", "S4=0"},
     {"R.Initialize", "W.DiscWrite"},
     {}},
    {"simulation first, then the real write after 298",
     156,
     [](Arrange& a, CMivoDoc& d) {
       // Mode 5 is test write (4) plus write (1). Both passes begin with "W.DiscWrite(1", so the
       // prefix count is 2: once with sim and once without.
       d.m_writeMode = 5;
       // The row scripts no answer for question 298, so the Q298=1 it expects is the answer an
       // unscripted question gets, IDOK.
       a.settings["Confirmations"] = 0x1;
     },
     {"W.DiscWrite(1,3,sim)", "E277", "W.DiscWrite(0,3,sim)", "Q298=1", "W.TOCClear", "W.DiscWrite(1,3)", "E279",
      "W.DiscWrite(0,3)", "C1/1/0"},
     {},
     {{"W.DiscWrite(1", 2}}},
    {"a failing simulation sets the abort event and writes nothing",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writeMode = 5;
       // The simulated write fails at its end, after DiscWrite(0,3,sim) has reached the trace. The
       // unit is then ejected (release mask 1) and counted as failed, and the prefix count of 1
       // shows that no real write follows the simulated one.
       a.config.failing["W.DiscEnd"] = 1;
     },
     {"W.DiscWrite(1,3,sim)", "W.DiscWrite(0,3,sim)", "W.MediumRelease(1)", "C1/0/1", "E276", "S4=0"},
     {"Q298", "W.TOCClear", "E326"},
     {{"W.DiscWrite(1", 1}}},
    {"verify after writing",
     156,
     [](Arrange&, CMivoDoc& d) { d.m_writeMode = 3; },
     {"W.DiscWrite(1,3)", "W.DiscWrite(0,3)", "W.DiscWrite(1,6)", "E281", "W.DiscWrite(0,6)", "C1/1/0"},
     {},
     {{"W.DiscWrite(1,6)", 1}}},
    {"VerifyEvery 0 verifies the first pass only",
     156,
     [](Arrange& a, CMivoDoc& d) {
       // Mode 3 is write (1) plus verify (2). With three copies on one writer the job makes three
       // passes, so DiscWrite(1,3) appears three times, and question 315 comes between passes,
       // twice.
       d.m_writeMode = 3;
       d.m_copies = 3;
       // DiscWrite(1,6) opens a verify, so its count tells how many of the three passes were
       // verified: one for setting 0.
       a.settings["VerifyEvery"] = 0;
     },
     {"C3/3/0", "E328"},
     {},
     {{"W.DiscWrite(1,6)", 1}, {"W.DiscWrite(1,3)", 3}, {"Q315", 2}}},
    {"VerifyEvery 1 verifies every pass",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writeMode = 3;
       d.m_copies = 3;
       // Setting 1 gives as many verifies as passes, three.
       a.settings["VerifyEvery"] = 1;
     },
     {"C3/3/0"},
     {},
     {{"W.DiscWrite(1,6)", 3}}},
    {"VerifyEvery 2 verifies passes 1 and 2 of three with one writer",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writeMode = 3;
       d.m_copies = 3;
       // Setting 2 lies between the other two rows: two verifies for three written passes.
       a.settings["VerifyEvery"] = 2;
     },
     {"C3/3/0"},
     {},
     {{"W.DiscWrite(1,6)", 2}}},
    // The options' Ejecting choice by its radio index (0 none, 1 bad discs,
    // 2 all discs) once "Eject after writing" (Defaults 0x80000) is ticked;
    // unit 2 of two failed.
    {"Eject none keeps every disc in",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writerIndexes = {2, 3};
       d.m_copies = 2;
       a.config.writerUnits = 2;
       // Mask 2 is binary 10, the second unit. With two copies asked, one is good and one bad,
       // hence C2/1/1 in all four eject rows.
       a.config.failedUnitMask = 2;
       // The base value lacks bit 0x80000, so the OR really turns ejecting on: 0xD000081 becomes
       // 0xD080081.
       a.settings["Defaults"] = 0xD000081 | 0x80000;
       // The argument of MediumRelease is the mask of units to eject. Choice 0 gives 0 even though
       // ejecting is ticked.
       a.settings["EjectType"] = 0;
     },
     {"W.DiscWrite(0,3)", "W.MediumRelease(0)", "C2/1/1"},
     {},
     {}},
    {"Eject bad discs ejects the failed unit",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writerIndexes = {2, 3};
       d.m_copies = 2;
       a.config.writerUnits = 2;
       a.config.failedUnitMask = 2;
       a.settings["Defaults"] = 0xD000081 | 0x80000;
       // Choice 1 ejects what failed, so the release mask equals the failed mask, 2.
       a.settings["EjectType"] = 1;
     },
     {"W.DiscWrite(0,3)", "W.MediumRelease(2)", "C2/1/1"},
     {},
     {}},
    {"Eject all discs ejects both units",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writerIndexes = {2, 3};
       d.m_copies = 2;
       a.config.writerUnits = 2;
       a.config.failedUnitMask = 2;
       a.settings["Defaults"] = 0xD000081 | 0x80000;
       // Choice 2 takes the good and the bad unit together: 1 | 2 is 3.
       a.settings["EjectType"] = 2;
     },
     {"W.DiscWrite(0,3)", "W.MediumRelease(3)", "C2/1/1"},
     {},
     {}},
    {"without Eject after writing no disc goes out",
     156,
     [](Arrange& a, CMivoDoc& d) {
       d.m_writerIndexes = {2, 3};
       d.m_copies = 2;
       a.config.writerUnits = 2;
       a.config.failedUnitMask = 2;
       // Bit 0x80000 is left out, so the choice of all discs below has no effect and the release
       // mask stays 0.
       a.settings["Defaults"] = 0xD000081;
       a.settings["EjectType"] = 2;
     },
     {"W.DiscWrite(0,3)", "W.MediumRelease(0)", "C2/1/1"},
     {},
     {}},
    {"a session the recorder refuses to begin fails the copy",
     156,
     [](Arrange& a, CMivoDoc&) { a.config.failing["W.SessionWrite"] = 1; },
     {"W.DiscWrite(1,3)", "W.SessionWrite(0)", "W.DiscWrite(0,3)", "C1/0/1"},
     {"W.TrackWrite", "E326", "C1/1/0"},
     {}},
    {"an autoloader stops after the reject limit",
     156,
     [](Arrange& a, CMivoDoc& d) {
       // Zero copies means no limit, which leaves the reject limit as the only thing that can end
       // this run.
       d.m_copies = 0;
       d.m_rejectLimit = 2;
       a.config.writerChanger = TRUE;
       // The first unit fails in each pass, so the failed count goes from 1 to 2, meets the limit
       // and brings event 330. That takes exactly two writes, and the autoloader asks no question
       // between them.
       a.config.failedUnitMask = 1;
     },
     {"C0/0/1", "C0/0/2", "E330", "E276", "S4=0"},
     {"Q"},
     {{"W.DiscWrite(1,3)", 2}, {"E330", 1}}},
    {"a blank source ends the run with 316",
     156,
     [](Arrange& a, CMivoDoc&) { a.config.source.state = 0; },
     {"R.MediumMount(0)", "E316", "R.MediumRelease(0)", "E276", "S4=0"},
     {"W.MediumMount", "W.DiscWrite"},
     {}},
    {"a small target with overburning asks 568 and writes",
     156,
     [](Arrange& a, CMivoDoc& d) {
       // The source has 3000 blocks, as W.Tracks(3000) in the plain row shows, so it does not fit
       // into 1000.
       a.config.targetFree = 1000;
       // m_option is an array, so the option's mask bit is first turned into its index. 0x2000 is
       // overburning, which leaves the source at its full 3000 blocks.
       d.m_option[static_cast<size_t>(CopyOptionFlagIndex(0x2000))] = TRUE;
       a.settings["Confirmations"] = 0x8;
     },
     {"W.TOCRead(2000)", "Q568=1", "W.DiscWrite(1,3)", "W.Tracks(3000)"},
     {"E243"},
     {}},
    {"a small target without overburning or cutting ends with 243",
     156,
     [](Arrange& a, CMivoDoc&) { a.config.targetFree = 1000; },
     {"W.TOCRead(2000)", "E243", "W.MediumRelease(0)", "C1/0/1", "E276"},
     {"W.DiscWrite"},
     {}},
    {"a small target with cutting shortens the source (576, 575)",
     156,
     [](Arrange& a, CMivoDoc& d) {
       a.config.targetFree = 1000;
       // 0x4000 is cutting. The tracks handed to the writer then end at the target's free 1000
       // blocks instead of 3000.
       d.m_option[static_cast<size_t>(CopyOptionFlagIndex(0x4000))] = TRUE;
       a.settings["Confirmations"] = 0x8;
     },
     {"W.TOCRead(2000)", "Q576=1", "E575", "W.DiscWrite(1,3)", "W.Tracks(1000)"},
     {"E243"},
     {}},
    {"source layout faults named (7703) and mended after 590 Yes",
     156,
     [](Arrange& a, CMivoDoc&) {
       // Makes the source's layout faulty. After Yes the tracks come to 452 blocks, 52 more than
       // the 400 given here; after No, in the next row, they stay at 400.
       a.config.source.dataBlocks = 400;
       a.settings["Confirmations"] = 0x1000;
       a.answers[kAskRepairToc] = {IDYES};
     },
     {"E7703", "Q590=6", "W.DiscWrite(1,3)", "W.Tracks(452)"},
     {},
     {}},
    {"source layout faults kept after 590 No",
     156,
     [](Arrange& a, CMivoDoc&) {
       a.config.source.dataBlocks = 400;
       a.settings["Confirmations"] = 0x1000;
       a.answers[kAskRepairToc] = {IDNO};
     },
     {"Q590=7", "W.DiscWrite(1,3)", "W.Tracks(400)"},
     {},
     {}},
    {"590 Cancel ends the run before writing",
     156,
     [](Arrange& a, CMivoDoc&) {
       a.config.source.dataBlocks = 400;
       a.settings["Confirmations"] = 0x1000;
       // The reader already holds its medium when 590 is asked, so Cancel has to release it before
       // the job ends.
       a.answers[kAskRepairToc] = {IDCANCEL};
     },
     {"Q590=2", "R.MediumRelease(0)", "E276", "S4=0"},
     {"W.DiscWrite"},
     {}},
    {"a reader that is also the writer copies through the temporary image",
     155,
     [](Arrange&, CMivoDoc& d) {
       // The same device index as the writer, so one drive does both halves. Device 0 is the
       // image: it is opened first as the writer and filled, then opened as the reader. Drive 2 is
       // closed as a reader before it is opened as a writer, and question 324 comes before the
       // target is mounted.
       d.m_readerIndex = 2;
       d.m_throughImage = TRUE;
     },
     {"D.ReaderOpen(2)",
      "R.Initialize(0)",
      "R.MediumMount(0)",
      "E241",
      "R.TOCRead(2000)",
      "E318",
      "D.WriterOpen(0)",
      "I.ActiveUnits(1)",
      "I.Initialize(0)",
      "I.MediumMount(5)",
      "I.TOCRead(2000)",
      "I.DiscWrite(1,3)",
      "E283",
      "I.DiscWrite(0,3)",
      "I.MediumRelease(ffffffff)",
      "D.WriterClose",
      "R.MediumRelease(1)",
      "D.ReaderOpen(0)",
      "R.MediumMount(ffffffff)",
      "R.TOCRead(2000)",
      "D.ReaderClose(2)",
      "D.WriterOpen(2)",
      "Q324=1",
      "W.Initialize(0)",
      "W.MediumMount(1)",
      "W.TOCRead(2000)",
      "W.DiscWrite(1,3)",
      "C1/1/0",
      "D.ReaderClose(0)",
      "D.WriterClose",
      "D.ReaderOpen(2)",
      "D.ReaderClose(2)",
      "E276",
      "S4=0"},
     {},
     {}},
    {"a network target logs in, writes once and ends with 599",
     156,
     [](Arrange& a, CMivoDoc&) { a.config.writerAffinity = kCdxAffinityNetwork; },
     {"D.WriterOpen(2)", "W.WaitReady", "D.NetGet(10.0.0.7:6100)", "W.MediumMount(1)", "W.DiscWrite(1,3)",
      "W.DiscWrite(0,3)", "E599", "E276", "S4=0"},
     {"E326", "D.QueueAllocate"},
     {}},
    {"erase: 308 asks for a medium, 562 for the next",
     159,
     [](Arrange& a, CMivoDoc& d) {
       // Two media with one writer take two passes, and question 562 asks for the second one.
       d.m_copies = 2;
       // Just the first wait fails. Retry at 308 leads to a second W.WaitReady, which succeeds,
       // and the medium is mounted.
       a.config.failing["W.WaitReady"] = 1;
       a.answers[kAskMediaOne] = {IDRETRY};
     },
     {"D.WriterOpen(2)",
      "W.Initialize(0)",
      "C2/0/0",
      "W.ActiveUnits(1)",
      "W.WaitReady",
      "Q308=4",
      "W.WaitReady",
      "W.MediumMount(1)",
      "E359",
      "W.MediumErase(1,1)",
      "W.MediumRelease(1)",
      "C2/1/0",
      "E6674",
      "Q562=1",
      "W.MediumErase(1,1)",
      "C2/2/0",
      "E6674",
      "D.WriterClose",
      "E276",
      "S4=0"},
     {"D.ReaderOpen", "E595"},
     {}},
    {"erase: two writers until stopped, Cancel at 563",
     159,
     [](Arrange& a, CMivoDoc& d) {
       // Without a limit on the copies, only an answer can end the run.
       d.m_copies = 0;
       d.m_writerIndexes = {2, 3};
       a.config.writerUnits = 2;
       // The answers are used in order: OK starts a second pass, Cancel ends the job. Each pass
       // erases two units, so the count goes from 2 to 4.
       a.answers[kAskEraseNextSeveral] = {IDOK, IDCANCEL};
     },
     {"C0/0/0", "W.ActiveUnits(3)", "W.MediumErase(1,3)", "C0/2/0", "E6675", "Q563=1", "W.MediumErase(1,3)", "C0/4/0",
      "Q563=2", "E276"},
     {},
     {{"W.MediumErase", 2}}},
    {"erase: a worker result of 0 counts the units as failed",
     159,
     [](Arrange& a, CMivoDoc&) {
       // The erase is called but reports failure, so the medium counts as bad and is not ejected.
       // No good copy was made, so the job asks for another medium although one was asked for, and
       // Cancel at 562 has to end it.
       a.config.eraseResult = FALSE;
       a.answers[kAskEraseNextOne] = {IDCANCEL};
     },
     {"W.MediumErase(1,1)", "W.MediumRelease(0)", "C1/0/1", "Q562=2", "E276", "S4=0"},
     {"E6674"},
     {}},
    {"erase: asked first, Cancel erases nothing",
     159,
     [](Arrange& a, CMivoDoc&) {
       a.settings["Confirmations"] = 0x10;
       // Question 6673 comes once the medium is mounted. After Cancel it must be released and the
       // writer closed, with no erase event or call in the trace.
       a.answers[kAskEraseMedium] = {IDCANCEL};
     },
     {"W.MediumMount(1)", "Q6673=2", "W.MediumRelease(-)", "D.WriterClose", "E276", "S4=0"},
     {"E359", "W.MediumErase", "E6674"},
     {}},
    {"erase: asked once, OK erases each medium and logs media erased",
     159,
     [](Arrange& a, CMivoDoc& d) {
       // Two media show that 6673 is asked once for the whole job and not again for the second
       // pass; the count of 1 checks it.
       d.m_copies = 2;
       a.settings["Confirmations"] = 0x10;
       a.answers[kAskEraseMedium] = {IDOK};
     },
     {"Q6673=1", "E359", "W.MediumErase(1,1)", "C2/1/0", "E6674", "Q562=1", "W.MediumErase(1,1)", "C2/2/0", "E6674"},
     {"E326", "E328"},
     {{"Q6673", 1}}},
    {"cycle job runs until aborted",
     160,
     [](Arrange& a, CMivoDoc& d) {
       // No copy limit, so the cycles go on until the abort event, which the test body sets in the
       // third one.
       d.m_copies = 0;
       a.config.writerChanger = TRUE;
     },
     {"D.WriterOpen(2)", "E275", "E598", "W.Cycle(0)", "C0/1/0", "E598", "W.Cycle(0)", "E598", "W.Cycle(0)", "E276",
      "S4=0"},
     {"E595", "D.ReaderOpen"},
     {{"W.Cycle", 3}}},
    {"tray job ejects the reader and always signals 8",
     156,
     [](Arrange& a, CMivoDoc&) { a.trayJob = a.trayReader = a.trayEject = true; },
     {"D.ReaderOpen(1)", "R.Unload", "D.ReaderClose(1)", "S8=1"},
     {"S4", "E276", "E275"},
     {}},
    {"tray job with an unopenable reader still signals 8",
     156,
     [](Arrange& a, CMivoDoc&) {
       a.trayJob = a.trayReader = true;
       // The reader never opens, so there is nothing to load or close. Signal 8 must still come,
       // because it is the only end signal a tray job gives.
       a.config.failing["D.ReaderOpen"] = -1;
     },
     {"D.ReaderOpen(1)", "S8=1"},
     {"R.Load", "S4"},
     {}},
    {"tray job loads the writers",
     156,
     [](Arrange& a, CMivoDoc&) { a.trayJob = true; },
     {"D.WriterOpen(2)", "W.Load", "D.WriterClose", "S8=0"},
     {"S4", "D.ReaderOpen"},
     {}},
    {"the tray button loads a writer whose disc went out",
     156,
     [](Arrange& a, CMivoDoc&) {
       a.trayJob = a.trayEject = true;
       // A writer that is not ready counts as having its disc out, so the same button that would
       // eject now loads.
       a.config.failing["W.WaitReady"] = -1;
     },
     {"D.WriterOpen(2)", "W.WaitReady", "W.Load", "D.WriterClose", "S8=0"},
     {"W.Unload", "S4"},
     {}},
    {"the tray button ejects a writer holding a disc",
     156,
     [](Arrange& a, CMivoDoc&) { a.trayJob = a.trayEject = true; },
     {"D.WriterOpen(2)", "W.WaitReady", "W.Unload", "D.WriterClose", "S8=0"},
     {"W.Load", "S4"},
     {}},
};

class CopyJobScenario : public JobTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(CopyJobScenario, CallsAndEventsInOrder) {
  const Scenario& s = GetParam();
  // Comes first because arrange works on the document made here.
  MakeDoc(s.code);
  Arrange a;
  // Set before the row's own arrange, so a row could still replace it.
  if (s.code == 160) {
    // The third cycle asks for the stop.
    a.config.onCycle = [this, n = 0]() mutable {
      // The counter lives in the lambda, which is why it is mutable. The event is set during the
      // third cycle, so that one still completes and the row counts three.
      if (++n == 3) SetEvent(doc->m_abortEvent);
    };
  }
  s.arrange(a, *doc);
  Run(a);
  const Trace& trace = devices->trace;
  // InOrder gives an empty text when the tokens are found in order, so a failure prints what it
  // returned.
  EXPECT_EQ(InOrder(trace, s.expect), "");
  // Find gives a negative number when nothing matches.
  for (const auto& token : s.absent) EXPECT_LT(trace.Find(token), 0) << token << " in " << trace.Dump();
  for (const auto& [prefix, times] : s.counts)
    EXPECT_EQ(static_cast<int>(trace.All(prefix).size()), times) << prefix << " in " << trace.Dump();
  // Every device the job opened is given back.
  EXPECT_EQ(devices->openReaders, 0) << trace.Dump();
  // Holds for each row, cancelled and failing ones included, so a new early exit in a job that
  // skips a close shows up here.
  EXPECT_EQ(devices->openWriters, 0) << trace.Dump();
}

INSTANTIATE_TEST_SUITE_P(Jobs, CopyJobScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so two rows must not differ in punctuation alone. "verify
                           // after writing" becomes verify_after_writing.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Uses the document the fixture provides, as no MakeDoc call precedes the run.
TEST_F(JobTest, ShortenedSourceReportsItsNewLength) {
  Arrange a;
  a.config.targetFree = 1000;
  doc->m_option[static_cast<size_t>(CopyOptionFlagIndex(0x4000))] = TRUE;
  Run(a);
  bool found = false;
  for (const auto& e : log->events)
    if (e.dwMessageId == kEvtChopped) {
      found = true;
      // At 75 blocks a second, 1000 blocks are 13 seconds (975 blocks) and 25 blocks over, shown
      // as 0:13.25.
      EXPECT_STREQ(e.szText, "The source was shortened to 0:13.25.");
      EXPECT_EQ(e.dwType, 1u);
    }
  EXPECT_TRUE(found) << devices->trace.Dump();
}

TEST_F(JobTest, TemporaryImageIsDeletedAfterTheRun) {
  MakeDoc(155);
  doc->m_readerIndex = 2;
  doc->m_throughImage = TRUE;
  Arrange a;
  Run(a);
  // Makes sure an image was made at all; without it the empty folder below would prove nothing.
  ASSERT_GE(devices->trace.Find("E318"), 0) << devices->trace.Dump();
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << devices->trace.Dump();
}

// The temporary image goes into the project's folder of temporary images,
// not into the work folder.
TEST_F(JobTest, TemporaryImageIsMadeInTheProjectsTemporaryFolder) {
  MakeDoc(155);
  doc->m_readerIndex = 2;
  doc->m_throughImage = TRUE;
  const std::string images = tmp + "/images";
  std::filesystem::create_directories(images);
  // A different folder from the one for images, so an image made in the wrong place gives a path
  // that fails the search below.
  doc->m_workFolder = (tmp + "/work").c_str();
  doc->m_tempFolder = images.c_str();
  Arrange a;
  Run(a);
  bool named = false;
  for (const auto& e : log->events)
    if (e.dwMessageId == kEvtTempImage) named = std::string(e.szText).find(images + "/") != std::string::npos;
  // The event's text must contain the folder with its slash, which ties the image's path to that
  // folder.
  EXPECT_TRUE(named) << devices->trace.Dump();
  EXPECT_TRUE(std::filesystem::is_empty(images));
}

TEST_F(JobTest, WriteQueueIsMadeOnceAndKeptByTheDocument) {
  doc->m_cacheMB = 8;
  Arrange a;
  Run(a);
  // 8 MB is 8388608 bytes. Divided by 63648 and rounded down this gives 131 buffers; 132 would
  // need 8401536 bytes and go over. The queue must exist before the write begins.
  EXPECT_EQ(InOrder(devices->trace, {"D.QueueAllocate(131,63648)", "E199", "W.DiscWrite(1,3)"}), "");
  ASSERT_NE(doc->m_writeQueue, nullptr);
  // A second run of the same project reuses the queue.
  Arrange again;
  Run(again);
  // The trace of the second run has no allocation, so the queue kept in the document was used
  // again.
  EXPECT_LT(devices->trace.Find("D.QueueAllocate"), 0);
}

TEST_F(JobTest, LoginRefusedThreeTimesPausesBeforeTheFourthQuestion) {
  Arrange a;
  a.config.writerAffinity = kCdxAffinityNetwork;
  // The first refusal answers the login tried before anyone is asked, the next three answer u1 to
  // u3, and the final 0 accepts u4. That makes four questions.
  a.config.loginResults = {-35, -35, -35, -35, 0};
  int asked = 0;
  // Stands in for the view. The job passes the login record by pointer and reads the name and
  // password back from it, so they are written in place.
  a.view = [&asked](UINT message, WPARAM, LPARAM lParam) -> LRESULT {
    if (message != WM_MIVO_LOGIN) return 0;
    ++asked;
    auto* info = reinterpret_cast<CCdxNetInfo*>(lParam);
    // Numbered by question, so the trace shows which entry each D.NetSet used.
    std::snprintf(info->m_user, sizeof info->m_user, "u%d", asked);
    std::snprintf(info->m_password, sizeof info->m_password, "p%d", asked);
    return IDOK;
  };
  Run(a);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(InOrder(devices->trace, {"D.NetGet(10.0.0.7:6100)", "D.NetSet(u1/p1)", "D.NetSet(u2/p2)", "D.NetSet(u3/p3)",
                                     "D.NetSet(u4/p4)", "W.MediumMount(1)", "E599"}),
            "");
  // One pause of 10000 in the whole run: the earlier questions follow without it.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 10000u), 1);
}

TEST_F(JobTest, CancelledLoginFailsTheMount) {
  Arrange a;
  a.config.writerAffinity = kCdxAffinityNetwork;
  // One refusal is enough, since the view below cancels the first question.
  a.config.loginResults = {-35};
  a.view = [](UINT, WPARAM, LPARAM) -> LRESULT { return IDCANCEL; };
  Run(a);
  EXPECT_LT(devices->trace.Find("W.MediumMount"), 0) << devices->trace.Dump();
  EXPECT_LT(devices->trace.Find("D.NetSet"), 0);
  // A cancelled login still ends the job in the normal way, with event 276 and signal 4.
  EXPECT_EQ(InOrder(devices->trace, {"E276", "S4=0"}), "");
}

}  // namespace
}  // namespace jobtest

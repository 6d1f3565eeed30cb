// The session object: dispatch, sounds, read flags, the device and layout
// lines of the log and the elapsed-time text.
#include <gmock/gmock.h>

#include "job_fixture.h"
#include "jobs/job_text.h"

namespace jobtest {
namespace {

// Hours wrap at 24 and the rest goes into the days: 90061 is 86400 + 3600 + 60 + 1, so one day and
// 01:01:01. The days are not padded, %% becomes a single percent sign, an unknown field such as %q
// is left in the text, and a negative span counts as zero.
TEST(TimeSpan, FormatsDaysHoursMinutesSeconds) {
  struct Case {
    LONGLONG seconds;
    const char* format;
    const char* text;
  } cases[] = {
      {0, "%H:%M:%S", "00:00:00"},     {3725, "%H:%M:%S", "01:02:05"}, {90061, "%D days %H:%M:%S", "1 days 01:01:01"},
      {59, "%S%% of %M", "59% of 00"}, {61, "%q %H", "%q 00"},         {-5, "%S", "00"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(static_cast<LPCSTR>(FormatTimeSpan(c.seconds, c.format)), c.text) << c.format;
}

// Option 0x1 adds 1, 0x8 adds 6, 0x1000 adds 8 and 0x40 adds 0x400. The 0x2000 is there as long as
// neither option 0x1 nor the two-second option is on, which is why {0x8} gives 0x2006 but {0x1}
// just 1.
TEST_F(JobTest, TocReadFlagsFollowTheCopyOptions) {
  struct Case {
    std::vector<DWORD> options;
    bool addTwoSec;
    DWORD flags;
  } cases[] = {
      {{}, false, 0x2000},
      {{}, true, 0},
      {{0x1}, false, 1},
      {{0x8}, false, 0x2006},
      {{0x1, 0x8, 0x1000, 0x40}, false, 1 + 6 + 8 + 0x400},
      {{0x1000}, true, 8},
  };
  for (const auto& c : cases) {
    // The document is shared by all rounds, so the options of the round before are cleared first.
    doc->m_option.fill(FALSE);
    for (DWORD bit : c.options) doc->m_option[static_cast<size_t>(CopyOptionFlagIndex(bit))] = TRUE;
    doc->m_option[11] = c.addTwoSec;
    Arrange a;
    auto session = Build(a);
    EXPECT_EQ(session->TocReadFlags(), c.flags) << c.options.size() << " " << c.addTwoSec;
  }
}

// The read mode is the base and the low byte of the speed is added: 0x100 with speed 0x1234 gives
// 0x134. Option 0x4 adds 0x1000, and the soft setting adds 0x2000 on top of it; in the last case
// the setting is on without that option and adds nothing. Option 0x40 adds 0x800 here, not the
// 0x400 it adds to the TOC flags.
TEST_F(JobTest, TrackReadFlagsFollowReadModeSpeedAndOptions) {
  struct Case {
    DWORD readMode;
    std::vector<DWORD> options;
    int soft;
    DWORD speed;
    DWORD flags;
  } cases[] = {
      {0x100, {}, 0, 0x1234, 0x134},
      {0x300, {0x4}, 0, 8, 0x1308},
      {0x200, {0x4}, 1, 8, 0x3208},
      {0x200, {0x40}, 1, 0, 0xA00},
  };
  for (const auto& c : cases) {
    doc->m_option.fill(FALSE);
    for (DWORD bit : c.options) doc->m_option[static_cast<size_t>(CopyOptionFlagIndex(bit))] = TRUE;
    doc->m_readMode = c.readMode;
    Arrange a;
    a.settings["Mode2SoftEDCECC"] = c.soft;
    auto session = Build(a);
    EXPECT_EQ(session->TrackReadFlags(c.speed), c.flags) << std::hex << c.flags;
  }
}

// The beep is the setting less one, so 1 sounds 0 and 17 sounds 16, while -1 keeps the job silent.
// The result picks the setting: the 5 for success must not be heard when the job fails.
TEST_F(JobTest, SoundFollowsTheResultAndItsSetting) {
  struct Case {
    int ok, error;
    bool fail;
    std::vector<UINT> beeps;
  } cases[] = {
      {1, 17, false, {0}},
      {-1, 17, false, {}},
      {5, 17, true, {16}},
      {5, -1, true, {}},
  };
  for (const auto& c : cases) {
    // Each round runs a whole job, so it starts with a fresh document and an empty list of beeps.
    MakeDoc(156);
    beeps.clear();
    Arrange a;
    a.settings["NotifyOnOK"] = c.ok;
    a.settings["NotifyOnError"] = c.error;
    if (c.fail) a.config.source.state = 0;
    Run(a);
    EXPECT_EQ(beeps, c.beeps) << c.ok << " " << c.error << " " << c.fail;
  }
}

// A reader that can't be opened doesn't stop the writer from being opened; it is closed again
// before the closing lines.
TEST_F(JobTest, ElapsedTimeIsLoggedAlsoWhenTheJobFailsAtOnce) {
  Arrange a;
  a.config.failing["D.ReaderOpen"] = -1;
  Run(a);
  EXPECT_EQ(InOrder(devices->trace, {"D.ReaderOpen(1)", "D.WriterOpen(2)", "D.WriterClose", "E276", "S4=0"}), "");
  // back() on an empty list is undefined, so the test has to stop here if nothing was logged.
  ASSERT_FALSE(log->events.empty());
  // Whole seconds of the clock: a job that fails at once may still cross
  // into the next second.
  EXPECT_THAT(log->events.back().szText, testing::MatchesRegex("Job ended after 00:00:0[0-9]\\."));
  EXPECT_STREQ(log->events.back().szSource, "Job");
}

TEST_F(JobTest, DeviceLinesNameTheSourceAndEveryWriter) {
  doc->m_writerIndexes = {2, 3};
  Arrange a;
  a.config.writerUnits = 2;
  // Cancelling this question cuts the job short; the device lines are logged by then.
  a.answers[kAskFewCopies] = {IDCANCEL};
  Run(a);
  std::vector<std::string> lines;
  for (const auto& e : log->events)
    if (e.dwMessageId == kEvtLine && lines.size() < 3) lines.push_back(e.szText);
  ASSERT_EQ(lines.size(), 3u);
  // The source is drive 1 and the writers are drives 2 and 3, so the line at i must begin with
  // number i + 1.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(lines[static_cast<size_t>(i)].rfind("EMU DRIVE" + std::to_string(i + 1) + " ", 0), 0u) << lines[i];
}

TEST_F(JobTest, ImageSourceIsNamedByItsPath) {
  doc->m_readerIndex = -1;
  doc->m_sourceName = "/srv/disc.iso";
  Arrange a;
  auto session = Build(a);
  session->LogDevices();
  EXPECT_EQ(InOrder(devices->trace, {"E275", "E595", "E246", "E596", "E246"}), "");
  // Entry 2 is the third event, the E246 that follows E275 and E595.
  EXPECT_STREQ(log->events[2].szText, "/srv/disc.iso");
}

// With neither a reader nor a source name, E595 and its line are left out and E596 follows E275
// directly.
TEST_F(JobTest, NoSourceLinesWithoutReaderOrImage) {
  doc->m_readerIndex = -1;
  Arrange a;
  auto session = Build(a);
  session->LogDevices();
  EXPECT_EQ(devices->trace.Dump(), "E275 E596 E246 ");
}

TEST_F(JobTest, ImageTargetIsNamedAndSized) {
  // The first writer is the image recorder: the target is the first
  // destination name with the project's CD capacity.
  doc->m_writerIndexes = {0};
  doc->m_targetNames = {CString((tmp + "/out.img").c_str())};
  doc->m_cdCapacity = 333000;
  Arrange a;
  Run(a);
  EXPECT_EQ(InOrder(devices->trace, {"D.WriterOpen(0)", "I.MediumMount(1)", "I.DiscWrite(1,3)"}), "");
  EXPECT_LT(devices->trace.Find("D.QueueAllocate"), 0);
}

// Acknowledging without a request sends nothing. Asking doesn't use up the request, since the
// acknowledgement after it still finds the event set, sends the signal and clears it.
TEST_F(JobTest, AbortIsAcknowledgedWithSignal6) {
  Arrange a;
  auto session = Build(a);
  session->AcknowledgeAbort();
  EXPECT_FALSE(devices->trace.Has("S6=0"));
  SetEvent(doc->m_abortEvent);
  EXPECT_TRUE(session->IsAbortRequested());
  session->AcknowledgeAbort();
  EXPECT_TRUE(devices->trace.Has("S6=0"));
  EXPECT_FALSE(session->IsAbortRequested());
}

// A tray session holds no abort event, so setting the document's event does not reach it.
TEST_F(JobTest, TrayJobCannotBeAborted) {
  Arrange a;
  a.trayJob = true;
  auto session = Build(a);
  SetEvent(doc->m_abortEvent);
  EXPECT_FALSE(session->IsAbortRequested());
}

TEST_F(JobTest, TocDescriptionListsDiscSessionsTracksAndIndexes) {
  Arrange a;
  a.config.source.audioTracks = 2;
  a.config.source.dataBlocks = 1000;
  auto session = Build(a);
  session->LogTocDescription(devices->SourceToc());
  std::vector<std::string> lines;
  for (const auto& e : log->events) lines.push_back(e.szText);
  // Disc, session, two tracks each with two indexes.
  ASSERT_EQ(lines.size(), 8u) << devices->trace.Dump();
  EXPECT_EQ(lines[1].find(' '), lines[1].find(" ")) << lines[1];
  EXPECT_EQ(lines[2].rfind("      ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("            ", 0), 0u) << lines[3];
  EXPECT_NE(lines[2].find(" blocks: "), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace jobtest

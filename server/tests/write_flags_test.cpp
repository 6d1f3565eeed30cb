// The flags word of a disc write (the job's settings or the server's, the
// speed and quality modes against the writers' capabilities), the line that
// describes a disc before it is written, and the job's layout merged into
// the table of contents read from a writer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/toc.h"
#include "devices/device_info.h"
#include "master.h"

namespace {

constexpr DWORD kVerify = 0x08000000u;
constexpr DWORD kSpeedMode = 0x10000000u;
constexpr DWORD kQualityMode = 0x20000000u;
constexpr DWORD kNoUnderrun = 0x800000u;
constexpr DWORD kTest = 0x100u;

// A writer whose extra capability word is `reserved`: 0x01, 0x10, 0x20 speed
// methods; 0x02 (family Z), 0x40 (X), 0x80 (Y) quality methods.
CCdxDeviceInfo Writer(DWORD reserved) {
  CCdxDeviceInfo info;
  info.m_Reserved = reserved;
  return info;
}

struct FlagCase {
  const char* what;
  DWORD jobFlag, jobFlag2, speed, capability, burnProof;
  bool test;
  std::vector<DWORD> writers;
  DWORD expected;
};

TEST(WriteFlags, TableOfCases) {
  // clang-format off
  const FlagCase cases[] = {
      {"settings: speed, protection off", 0, 0, 8, 0, 0, false, {0}, 8 | kNoUnderrun},
      {"settings: protection on", 0, 0, 8, 0, 1, false, {0}, 8},
      {"verify bit alone takes the settings", kVerify, 0, 16, 0, 1, false, {0}, 16},
      {"job's own flags as received", 0x40000000u | 12, 0, 8, 0x18, 0, false, {0}, 0x40000000u | 12},
      {"job's own flags, flag2 bit 2 adds protection off", 12, 4, 8, 0, 0, false, {0}, 12 | kNoUnderrun},
      {"job's own flags, flag2 bit 2 with protection on", 12, 4, 8, 0, 1, false, {0}, 12},
      {"optimize speed kept when every writer offers it", 0, 0, 24, 0x10, 1, false, {0x01, 0x10, 0x20},
       kSpeedMode | 24},
      {"optimize speed dropped by one writer", 0, 0, 24, 0x10, 1, false, {0x01, 0x02}, 24},
      {"maximize quality: step 0 gives 254", 0, 0, 24, 0x08, 1, false, {0x02}, kQualityMode | 254},
      {"maximize quality: step 1 gives 255", 0, 0, 24, 0x09, 1, false, {0x02}, kQualityMode | 255},
      {"maximize quality: step 3 gives 1", 0, 0, 24, 0x0B, 1, false, {0x02}, kQualityMode | 1},
      {"maximize quality: step 4 gives 2", 0, 0, 24, 0x0C, 1, false, {0x02}, kQualityMode | 2},
      {"maximize quality: step 2 gives 0", 0, 0, 24, 0x0A, 1, false, {0x40}, kQualityMode},
      {"maximize quality dropped: a writer without a method", 0, 0, 24, 0x08, 1, false, {0x02, 0}, 24},
      {"families X and Y do not mix", 0, 0, 24, 0x08, 1, false, {0x40, 0x80}, 24},
      {"families Y and X do not mix", 0, 0, 24, 0x08, 1, false, {0x80, 0x40}, 24},
      {"Z after X drops the mode", 0, 0, 24, 0x08, 1, false, {0x40, 0x02}, 24},
      {"X after Z drops the mode", 0, 0, 24, 0x08, 1, false, {0x02, 0x40}, 24},
      {"one writer of X and Y drops the mode", 0, 0, 24, 0x08, 1, false, {0xC0}, 24},
      {"all Y, flag2 bit 2: 254 becomes 1", 0, 4, 24, 0x08, 1, false, {0x80, 0x80}, kQualityMode | 1},
      {"all Y, flag2 bit 2: 0 becomes 4", 0, 4, 24, 0x0A, 1, false, {0x80}, kQualityMode | 4},
      {"all Y, flag2 bit 2: 2 becomes 8", 0, 4, 24, 0x0C, 1, false, {0x80}, kQualityMode | 8},
      {"all X, flag2 bit 2: 4", 0, 4, 24, 0x08, 1, false, {0x40, 0x40}, kQualityMode | 4},
      {"all Z, flag2 bit 2 leaves the byte", 0, 4, 24, 0x08, 1, false, {0x02}, kQualityMode | 254},
      {"both modes asked, only speed offered", 0, 0, 24, 0x18, 1, false, {0x01}, kSpeedMode | 24},
      {"test write", 0, 0, 8, 0, 1, true, {0}, 8 | kTest},
      {"job flags without a speed get the write's", 0x40000000u, 0, 10, 0, 1, false, {0}, 0x40000000u | 10},
  };
  // clang-format on
  for (const FlagCase& c : cases) {
    WriteFlagInputs in;
    in.jobFlag = c.jobFlag;
    in.jobFlag2 = c.jobFlag2;
    in.speed = c.speed;
    in.writeCapability = c.capability;
    in.burnProof = c.burnProof;
    in.test = c.test;
    std::vector<CCdxDeviceInfo> writers;
    for (DWORD reserved : c.writers) writers.push_back(Writer(reserved));
    EXPECT_EQ(BuildWriteFlags(in, writers), c.expected) << c.what;
  }
}

TEST(WriteFlags, VerifyPassReadsAtTheReadSpeed) {
  EXPECT_EQ(VerifyWriteFlags(kQualityMode | kNoUnderrun | 254, 32), kQualityMode | kNoUnderrun | 32);
  EXPECT_EQ(VerifyWriteFlags(8, 40), 40u);
}

CCdxTOC Layout(std::vector<DWORD> sizes, DWORD sessionType = CDX_SESSION_MODE1) {
  CCdxTOC toc;
  for (DWORD size : sizes) {
    CCdxSession session;
    session.m_type = sessionType;
    CCdxTrack track;
    track.m_size = size;
    track.m_length = size;
    session.m_tracks.Add(track);
    toc.m_sessions.Add(session);
  }
  return toc;
}

TEST(DiscDescription, KindsAndCounts) {
  CCdxTOC blank;
  EXPECT_EQ(DiscDescription(3, blank), "[Job #3] Blank, 0 session(s), 0 track(s)");
  // clang-format off
  struct {
    DWORD type;
    const char* kind;
  } kinds[] = {{CDX_SESSION_CDDA, "CD-DA"}, {CDX_SESSION_MODE1, "CD-ROM"}, {CDX_SESSION_XA, "CD-XA"},
               {CDX_SESSION_CDI, "CD-I"}, {4, "Open"}, {9, "?"}};
  // clang-format on
  for (const auto& k : kinds) {
    CCdxTOC toc = Layout({300, 200}, k.type);
    EXPECT_EQ(DiscDescription(12, toc), std::string("[Job #12] ") + k.kind + ", 2 session(s), 2 track(s)");
  }
  // The layout's own name wins over the kind.
  CCdxTOC named = Layout({300});
  named.m_title = "BACKUP";
  EXPECT_EQ(DiscDescription(1, named), "[Job #1] BACKUP, 1 session(s), 1 track(s)");
  // A mounted DVD counts borders and zones.
  CCdxTOC dvd = Layout({5000});
  dvd.m_medium.SetType(CDX_MEDIUM_DVDPR);
  dvd.m_medium.SetState(0);
  EXPECT_EQ(DiscDescription(7, dvd), "[Job #7] DVD, 1 border(s), 1 zone(s)");
  // A layout with sessions but no blocks is blank.
  CCdxTOC empty = Layout({0});
  EXPECT_EQ(DiscDescription(2, empty), "[Job #2] Blank, 1 session(s), 1 track(s)");
}

TEST(MergeJobTOC, JobLayoutIntoTheWritersTable) {
  CCdxTOC job = Layout({1000, 500});
  job.m_title = "ARCHIVE";
  job.m_firstSession = 1;
  job.m_firstTrack = 1;
  std::memcpy(job.m_catalog, "0123456789012", 13);
  job.m_catalogValid = 1;
  job.m_discStatus = 2;
  job.SessionGet(0).TrackGet(0).m_processing = 1;
  job.SessionGet(1).TrackGet(0).m_processing = 0;
  job.m_capacity = 0;

  CCdxTOC target;
  target.m_medium.SetType(CDX_MEDIUM_CDR);
  target.m_medium.SetState(0);
  target.m_capacity = 359849;
  MergeJobTOC(target, job, false);
  EXPECT_EQ(std::string(static_cast<const char*>(target.m_title)), "ARCHIVE");
  EXPECT_EQ(target.m_firstSession, 1u);
  EXPECT_EQ(std::memcmp(target.m_catalog, "0123456789012", 13), 0);
  EXPECT_EQ(target.m_catalogValid, 1u);
  EXPECT_EQ(target.m_discStatus, 2u);
  ASSERT_EQ(target.SessionTot(), 2u);
  EXPECT_EQ(target.SessionGet(1).TrackGet(0).m_size, 500u);
  // Every track is written; the writer's medium and capacity stay.
  EXPECT_EQ(target.SessionGet(1).TrackGet(0).m_processing, 1u);
  EXPECT_EQ(target.m_medium.GetMediumType(), static_cast<DWORD>(CDX_MEDIUM_CDR));
  EXPECT_EQ(target.m_capacity, 359849u);

  // A file-list job keeps its own marks.
  CCdxTOC listed;
  MergeJobTOC(listed, job, true);
  EXPECT_EQ(listed.SessionGet(0).TrackGet(0).m_processing, 1u);
  EXPECT_EQ(listed.SessionGet(1).TrackGet(0).m_processing, 0u);

  // A job capacity below its last session's end becomes the writer's.
  job.m_capacity = 1200;
  MergeJobTOC(target, job, false);
  EXPECT_EQ(target.m_capacity, 1200u);
  // One at or above the end changes nothing.
  target.m_capacity = 359849;
  job.m_capacity = 400000;
  MergeJobTOC(target, job, false);
  EXPECT_EQ(target.m_capacity, 359849u);
}

}  // namespace

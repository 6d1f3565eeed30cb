// The writers over emulated recorders: layouts written track at once,
// session at once and raw to CD-R, DVD kinds, clusters that lose a unit,
// the split points and ranges of the write flow, and erasing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/value_helpers.h"
#include "devices/writer.h"
#include "emulated_rig.h"
#include "image/engine.h"
#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"

using devtest::EmulatedRig;

namespace {

const std::string kData = QEL_TESTDATA_DIR;

struct TrackSpec {
  DWORD mode;    // 0 audio, 1 Mode 1
  DWORD blocks;  // after the 150-block index 0
};

// One session of the tracks, numbered from 1, each with a 150-block index 0.
CCdxTOC Layout(const std::vector<TrackSpec>& tracks, DWORD sessionType = 0) {
  CCdxTOC toc;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = sessionType;
  DWORD at = 0;
  for (const TrackSpec& spec : tracks) {
    CCdxTrack track;
    track.m_mode = spec.mode;
    track.m_control = spec.mode != 0 ? 4 : 0;
    track.m_start = at;
    track.m_size = track.m_length = 150 + spec.blocks;
    track.m_indexes.Add(150);
    track.m_indexes.Add(spec.blocks);
    session.m_tracks.Add(track);
    at += track.m_size;
  }
  toc.m_sessions.Add(session);
  toc.m_capacity = 359849;
  return toc;
}

// The bytes a test source delivers for the block at absolute address a.
BYTE Pattern(DWORD a, DWORD i) { return static_cast<BYTE>(a * 7 + i * 13 + (i >> 8)); }

// `user`, when given, holds the 2,048 user bytes of a data block instead of
// the pattern.
void FillBlock(BYTE* block, DWORD mode, int type, DWORD a, const BYTE* user = nullptr) {
  const DWORD size = CdxBlockSizeFromType(type == 32 ? 3 : type >= 33 ? 4 : type);
  std::memset(block, 0, size);
  if (mode == 0) {
    for (DWORD i = 0; i < 2352; ++i) block[i] = Pattern(a, i);
    return;
  }
  if (type == CDX_BLOCK_2048) {
    for (DWORD i = 0; i < 2048; ++i) block[i] = user != nullptr ? user[i] : Pattern(a, i);
    return;
  }
  // A raw Mode 1 sector: sync, BCD header, the user data.
  std::memset(block + 1, 0xFF, 10);
  CdxBlocksToMSF(a, block + 12);
  block[15] = 1;
  for (DWORD i = 0; i < 2048; ++i) block[16 + i] = user != nullptr ? user[i] : Pattern(a, i);
}

// Writes every track of session 0 through BufferGet / BlocksWrite.
// `fill`, when given, gives the 2,048 user bytes of each data block instead
// of the pattern.
BOOL WriteLayout(CBaseWriter& writer, CCdxTOC& toc, DWORD method, DWORD jobFlags, void* queue, CCdxActiveCluster& units,
                 std::vector<int>* types = nullptr, const std::function<void(BYTE*, DWORD)>& fill = nullptr,
                 DWORD pauseAfterReleaseMs = 0) {
  if (!writer.DiscWrite(TRUE, toc, method, queue, jobFlags, units)) return FALSE;
  BOOL ok = writer.SessionWrite(TRUE, 0);
  const CCdxSession& session = toc.SessionGet(0);
  for (DWORD t = 0; ok && t < session.TrackTot(); ++t) {
    ECdxCDBlock type = CDX_BLOCK_2048;
    if (!writer.TrackWrite(TRUE, t, &type)) {
      ok = FALSE;
      break;
    }
    if (types != nullptr) types->push_back(type);
    const DWORD size = CdxBlockSizeFromType(type == 32 ? 3 : type >= 33 ? 4 : type);
    const DWORD start = toc.TrackAddress(0, t), end = start + session.TrackGet(t).m_size;
    for (DWORD a = start; ok && a < end;) {
      DWORD n = std::min<DWORD>(20, end - a);
      BYTE* buffer = writer.BufferGet(n);
      if (buffer == reinterpret_cast<BYTE*>(-1)) {
        Sleep(10);
        continue;
      }
      if (buffer == nullptr || n == 0) {
        ok = FALSE;
        break;
      }
      for (DWORD i = 0; i < n; ++i) {
        BYTE user[2048];
        if (fill != nullptr) fill(user, a + i);
        FillBlock(buffer + static_cast<size_t>(i) * size, session.TrackGet(t).m_mode, type, a + i,
                  fill != nullptr ? user : nullptr);
      }
      ok = writer.BlocksWrite(buffer, n);
      writer.BufferRelease();
      if (pauseAfterReleaseMs != 0) Sleep(pauseAfterReleaseMs);
      a += n;
    }
    if (!writer.TrackWrite(FALSE, t, nullptr)) ok = FALSE;
  }
  if (!writer.SessionWrite(FALSE, 0)) ok = FALSE;
  if (!writer.DiscWrite(FALSE, toc, method, queue, jobFlags, units)) ok = FALSE;
  return ok;
}

std::string CdInfo(const std::string& cue) {
  const std::string command = "cd-info --no-header --no-device-info --no-analyze --cue-file " + cue + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) output += line;
    pclose(pipe);
  }
  return output;
}

std::string Line(int number, DWORD lba, const char* kind) {
  char text[64];
  const DWORD a = lba + 150;
  std::snprintf(text, sizeof(text), "%3d: %02u:%02u:%02u  %06u %s", number, a / 4500, (a / 75) % 60, a % 75, lba, kind);
  return text;
}

// A data track and an audio track written track at once, session at once
// (cue sheet) and raw (2,448-byte blocks, lead-in and lead-out generated):
// every way gives the same disc; cd-info reads its dump, the data reads
// back as the source gave it, and the trace shows the way's commands.
TEST(Writer, CdLayoutsWrittenEveryWay) {
  struct Case {
    const char* what;
    DWORD method, jobFlags;
    BYTE writeType;  // page 5 of the first write
    bool cueSheet;
    int dataBlockType;           // what TrackWrite answers for the data track
    LONG firstWrite;             // LBA of the first WRITE(10)
    std::vector<BYTE> sequence;  // opcodes found in this order in the trace
  };
  // clang-format off
  const Case cases[] = {
      {"track at once", CdxWriteTAO, 0, 1, false, CDX_BLOCK_2048, 0,
       {0x51, 0x55, 0x54, 0x52, 0x2A, 0x35, 0x51, 0x55, 0x52, 0x2A, 0x35, 0x5B, 0x55}},
      {"session at once", CdxWriteDAO, 0, 2, true, CDX_BLOCK_2048, -150, {0x51, 0x55, 0x54, 0x52, 0x5D, 0x2A, 0x35, 0x55}},
      {"raw", CdxWriteDAO, kCdxJobRaw, 3, false, CDX_BLOCK_2448_RW, -11634, {0x51, 0x55, 0x54, 0x2A, 0x35, 0x55}}};
  // clang-format on
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("write-") + (c.cueSheet                ? "sao"
                                             : c.method == CdxWriteTAO ? "tao"
                                                                       : "raw"),
                    "[W]\nVendor=QELEMU\nProduct=CDR-W\nKind=CD-RW\nMedium=blank CD-R\nDump=DUMP\n");
    rig.Drive("W")->dumpPath = rig.folder + "/disc";
    rig.Start();
    ASSERT_TRUE(rig.ok) << c.what;
    const auto units = rig.Indexes("CDR-W");
    ASSERT_EQ(units.size(), 1u);
    CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(writer.MediumMount(medium, 0)) << c.what;
    CCdxTOC toc = Layout({{1, 300}, {0, 200}});
    qelemu::Drive* emu = rig.Drive("W");
    emu->ClearTrace();
    CCdxActiveCluster done;
    std::vector<int> types;
    const BOOL written = WriteLayout(writer, toc, c.method, c.jobFlags, nullptr, done, &types);
    if (!written) {
      std::string trace;
      for (const auto& cdb : emu->Trace()) {
        char hex[4];
        for (BYTE b : cdb) std::snprintf(hex, sizeof(hex), "%02x", b), trace += hex;
        trace += "\n";
      }
      std::string ids;
      for (DWORD id : rig.log.m_ids) ids += std::to_string(id) + " ";
      ADD_FAILURE() << c.what << " trace:\n"
                    << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0) << "\nlog: " << ids;
      continue;
    }
    EXPECT_EQ(done.Mask(), 1u) << c.what;
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], c.dataBlockType) << c.what;

    const std::string info = CdInfo(rig.folder + "/disc.cue");
    EXPECT_NE(info.find(Line(1, 0, "data")), std::string::npos) << c.what << "\n" << info;
    EXPECT_NE(info.find(Line(2, 450, "audio")), std::string::npos) << c.what << "\n" << info;
    EXPECT_NE(info.find(Line(170, 650, "leadout")), std::string::npos) << c.what << "\n" << info;

    auto disc = emu->Medium();
    ASSERT_NE(disc, nullptr);
    BYTE user[2048];
    for (DWORD lba : {0u, 17u, 297u}) {
      disc->ReadUser(static_cast<int32_t>(lba), user);
      BYTE want[2048];
      for (DWORD i = 0; i < 2048; ++i) want[i] = Pattern(lba + 150, i);
      EXPECT_EQ(std::memcmp(user, want, 2048), 0) << c.what << " block " << lba;
    }
    BYTE raw[2352];
    disc->ReadRaw(500, raw);
    EXPECT_EQ(raw[100], Pattern(650, 100)) << c.what;

    bool sawCue = false, sawPage = false;
    for (const auto& p : emu->Parameters()) {
      if (p[0] == 0x5D) sawCue = true;
      if (p[0] == 0x55 && p.size() > 11 && p[9] == 0x05 && !sawPage) {
        sawPage = true;
        EXPECT_EQ(p[11] & 0x0F, c.writeType) << c.what;
      }
    }
    EXPECT_TRUE(sawPage) << c.what;
    EXPECT_EQ(sawCue, c.cueSheet) << c.what;
    // The commands of the way, in order; the first WRITE where the way starts.
    size_t next = 0;
    LONG firstWrite = 1;
    bool sawWrite = false;
    for (const auto& cdb : emu->Trace()) {
      if (next < c.sequence.size() && cdb[0] == c.sequence[next]) ++next;
      if (cdb[0] == 0x2A && !sawWrite && (cdb[7] | cdb[8]) != 0) {
        sawWrite = true;
        firstWrite = static_cast<LONG>(CdxGet4BytesValue(&cdb[2]));
      }
    }
    EXPECT_EQ(next, c.sequence.size()) << c.what;
    EXPECT_EQ(firstWrite, c.firstWrite) << c.what;
  }
}

// The split points of a layout: 75 blocks before the end of an audio track
// that a data track follows, and every index end.
TEST(Writer, SplitPointsAndRanges) {
  EmulatedRig rig("split", "[W]\nVendor=QELEMU\nProduct=CDR-S\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-S");
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxTOC toc = Layout({{0, 1000}, {1, 500}});
  writer.BuildSplitList(toc, 0);
  const std::vector<DWORD> want = {150, 1150 - 75, 1150, 1300, 1800};
  EXPECT_EQ(writer.SplitList(), want);
}

// Three CD-R writers through the write queue, the second failing its 20th
// WRITE with a write error (no retry class): it leaves the cluster, the
// others finish, DiscWrite end hands back units 1 and 3, and both their
// discs hold the source.
TEST(Writer, ClusterDropsAFailingUnitAndGoesOn) {
  std::string ini;
  for (const char* name : {"A", "B", "C"})
    ini += std::string("[") + name + "]\nVendor=QELEMU\nProduct=CDR-C\nKind=CD-RW\nMedium=blank CD-R\n";
  EmulatedRig rig("cluster-write", ini);
  rig.Drive("B")->AddFault({0x2A, 20, 3, 0x0C, 0x00, false});
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-C");
  ASSERT_EQ(units.size(), 3u);
  CSCSI3Writer writer(rig.manager.get(), units.data(), 3, 26, &rig.log, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &rig.log, 32, 20 * 2352, 128, 1, 0);
  ASSERT_TRUE(ok);
  for (const DWORD method : {static_cast<DWORD>(CdxWriteDAO)}) {
    CCdxTOC toc = Layout({{1, 600}});
    CCdxActiveCluster done;
    EXPECT_TRUE(WriteLayout(writer, toc, method, 0, &fifo, done));
    EXPECT_EQ(done.Mask(), 0x5u);
    for (const char* name : {"A", "C"}) {
      auto disc = rig.Drive(name)->Medium();
      ASSERT_NE(disc, nullptr);
      ASSERT_EQ(disc->TrackCount(), 1) << name;
      BYTE user[2048], want[2048];
      for (DWORD lba : {0u, 300u, 599u}) {
        disc->ReadUser(static_cast<int32_t>(lba), user);
        for (DWORD i = 0; i < 2048; ++i) want[i] = Pattern(lba + 150, i);
        EXPECT_EQ(std::memcmp(user, want, 2048), 0) << name << " " << lba;
      }
    }
  }
}

// Three CD-R writers through the write queue, the second stalling on one
// WRITE: the lag check takes it out when the others have filled the ring
// behind it, the others finish, DiscWrite end hands back units 1 and 3, and
// both their discs hold the source. `stall` is the second unit's fault;
// `message` a message the queue logs for it (0: none asked).
// A writer that gives a unit's request near the producer, once the queue
// reports a stall, longer than any load delays it: a unit held at a gate is
// judged by the queue when it answers, not taken out by its drive while the
// others write on.
class PatientWriter : public CSCSI3Writer {
 public:
  using CSCSI3Writer::CSCSI3Writer;
  void LengthenStallGrace(DWORD ms) { m_stallGraceMs = ms; }
};

DWORD WritesIn(qelemu::Drive* drive) {
  DWORD writes = 0;
  for (const auto& cdb : drive->Trace())
    if (!cdb.empty() && cdb[0] == 0x2A) ++writes;
  return writes;
}

// Holds a unit's WRITE at its gate until the other units have written
// every block the ring holds past it (the producer then waits behind the
// held block and they have nothing left). Until the held unit reaches that
// WRITE, the others wait at the same WRITE of theirs: a unit the machine's
// load keeps from running meanwhile (one waking late after the start pause)
// stays within the ring instead of falling behind by itself. The gates are
// opened on leaving in any case.
class GateOpener {
 public:
  GateOpener(const qelemu::Fault& held, DWORD ring, std::vector<qelemu::Drive*> others) : m_gate(held.gate) {
    if (m_gate == nullptr) return;
    qelemu::Fault meet = held;
    meet.gate = m_meet;
    for (qelemu::Drive* drive : others) drive->AddFault(meet);
    m_thread = std::thread([this, nth = static_cast<DWORD>(held.nth), ring, others] {
      if (m_gate->WaitReached(qeltest::kReadyLimit)) {
        m_meet->Open();
        // Every block of the ring is one WRITE; the held one is the nth.
        m_caughtUp = qeltest::WaitUntil([&] {
          if (m_leaving) return true;
          for (qelemu::Drive* drive : others)
            if (WritesIn(drive) < nth + ring - 1) return false;
          return true;
        });
      }
      m_gate->Open();
    });
  }
  ~GateOpener() {
    if (m_gate == nullptr) return;
    m_leaving = true;
    m_meet->Open();
    m_gate->Open();
    m_thread.join();
  }
  // Whether the held unit reached its WRITE and the others then wrote the
  // ring past it.
  bool Held() const { return m_gate == nullptr || (m_gate->Reached() && m_caughtUp); }

 private:
  std::shared_ptr<qelemu::Gate> m_gate, m_meet = std::make_shared<qelemu::Gate>();
  std::atomic<bool> m_leaving{false}, m_caughtUp{false};
  std::thread m_thread;
};

void StalledUnitLeavesTheCluster(LONG timeoutMode, DWORD unitTimeoutMs, const qelemu::Fault& stall, DWORD ring,
                                 DWORD blocks, UINT message, DWORD writeMicroseconds = 0, DWORD producerPauseMs = 0) {
  const std::string what = "time-out mode " + std::to_string(timeoutMode) + ", ring " + std::to_string(ring);
  std::string ini;
  for (const char* name : {"A", "B", "C"})
    ini += std::string("[") + name + "]\nVendor=QELEMU\nProduct=CDR-L\nKind=CD-RW\nMedium=blank CD-R\n" +
           "WriteMicroseconds=" + std::to_string(writeMicroseconds) + "\n";
  EmulatedRig rig("cluster-lag-" + std::to_string(timeoutMode) + "-" + std::to_string(ring), ini);
  rig.Drive("B")->AddFault(stall);
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-L");
  ASSERT_EQ(units.size(), 3u);
  PatientWriter writer(rig.manager.get(), units.data(), 3, 26, &rig.log, nullptr);
  if (stall.gate != nullptr) writer.LengthenStallGrace(qeltest::kReadyLimitMs);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &rig.log, ring, 20 * 2352, 128, timeoutMode, unitTimeoutMs);
  ASSERT_TRUE(ok);
  CCdxTOC toc = Layout({{1, blocks}});
  CCdxActiveCluster done;
  GateOpener opener(stall, ring, {rig.Drive("A"), rig.Drive("C")});
  // A slow producer pauses after handing over each buffer.
  EXPECT_TRUE(WriteLayout(writer, toc, CdxWriteDAO, 0, &fifo, done, nullptr, nullptr, producerPauseMs)) << what;
  EXPECT_TRUE(opener.Held()) << what;
  EXPECT_EQ(done.Mask(), 0x5u) << what;
  // Taken out by the lag check, not failed by its drive.
  EXPECT_EQ(fifo.DroppedUnits(), 0x2u) << what;
  if (message != 0) {
    EXPECT_TRUE(rig.log.Has(message)) << what;
  }
  for (const char* name : {"A", "C"}) {
    auto disc = rig.Drive(name)->Medium();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(disc->TrackCount(), 1) << what << " " << name;
    BYTE user[2048], want[2048];
    DWORD differing = 0;
    for (DWORD lba = 0; lba < blocks; ++lba) {
      disc->ReadUser(static_cast<int32_t>(lba), user);
      for (DWORD i = 0; i < 2048; ++i) want[i] = Pattern(lba + 150, i);
      if (std::memcmp(user, want, 2048) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u) << what << " " << name;
  }
  // The unit that stalled holds no finished disc.
  auto stopped = rig.Drive("B")->Medium();
  ASSERT_NE(stopped, nullptr);
  EXPECT_TRUE(stopped->sessions.empty() || !stopped->sessions.back().closed || stopped->TrackCount() == 0) << what;
}

// The second unit never finishes its 30th WRITE.
void StoppedUnitLeavesTheCluster(LONG timeoutMode, DWORD unitTimeoutMs) {
  qelemu::Fault stop;
  stop.opcode = 0x2A;
  stop.nth = 30;
  stop.neverCompletes = true;
  StalledUnitLeavesTheCluster(timeoutMode, unitTimeoutMs, stop, 32, 1200, 0);
}

// With the unit time-out the queue's threads set the queue event once they
// have waited idle, so only the stopped unit's request is waiting on it.
TEST(Writer, UnitThatStopsAnsweringLeavesThroughTheLagCheck) { StoppedUnitLeavesTheCluster(1, 200); }

// Without the unit time-out the event is set while the other units still
// run their requests, and it may be taken by a unit that only stands close
// behind the stopped one, or come after the stopped unit has left: neither
// drops a unit that answers.
TEST(Writer, UnitThatStopsAnsweringLeavesThroughTheLagCheckWithoutTimeOut) { StoppedUnitLeavesTheCluster(0, 0); }

// A producer slower than the units: the two that answer have written every
// block before the producer finds the ring full, so none of them saw a
// waiting producer; the producer itself asks for the unit that holds the
// ring, and the run goes on.
TEST(Writer, UnitThatStopsAnsweringBehindASlowProducerLeaves) {
  qelemu::Fault stop;
  stop.opcode = 0x2A;
  stop.nth = 30;
  stop.neverCompletes = true;
  StalledUnitLeavesTheCluster(0, 0, stop, 32, 1200, 0, 0, 20);
}

// The second unit never finishes one of the last WRITEs, after the producer
// has put the whole track into the ring and the run is ending: no producer
// waits on a full ring then, yet the other units, done with every block,
// wait for it. It leaves, in both time-out modes, within moments instead of
// holding the job until the queue's last bound. The ring holds the whole
// track (64 buffers for 60), so that no unit the machine's load keeps from
// running meanwhile can fall a ring behind the others and leave as well.
TEST(Writer, UnitThatStopsAnsweringAtTheEndLeaves) {
  qelemu::Fault stop;
  stop.opcode = 0x2A;
  stop.nth = 55;
  stop.neverCompletes = true;
  for (const LONG mode : {0, 1}) StalledUnitLeavesTheCluster(mode, mode == 0 ? 0 : 200, stop, 64, 1200, 0);
}

// The counterpart at the end: the second unit answers one of the last
// WRITEs late, but within the moment a request is granted, after the others
// have written everything. It is not taken out: all three finish and hold
// the source. The moment is lengthened beyond any delay of a loaded
// machine; the end of the run must wait for it however long it is.
TEST(Writer, UnitThatAnswersLateAtTheEndStays) {
  std::string ini;
  for (const char* name : {"A", "B", "C"})
    ini += std::string("[") + name + "]\nVendor=QELEMU\nProduct=CDR-E\nKind=CD-RW\nMedium=blank CD-R\n";
  EmulatedRig rig("cluster-late-end", ini);
  qelemu::Fault late;
  late.opcode = 0x2A;
  late.nth = 55;
  late.delayMs = 600;
  rig.Drive("B")->AddFault(late);
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-E");
  ASSERT_EQ(units.size(), 3u);
  PatientWriter writer(rig.manager.get(), units.data(), 3, 26, &rig.log, nullptr);
  writer.LengthenStallGrace(qeltest::kReadyLimitMs);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  BOOL ok = FALSE;
  // The ring holds the whole track (64 buffers for 60): no unit the
  // machine's load keeps from running can fall a ring behind and leave.
  CWriteFifo fifo(ok, &rig.log, 64, 20 * 2352, 128, 0, 0);
  ASSERT_TRUE(ok);
  constexpr DWORD kBlocks = 1200;
  CCdxTOC toc = Layout({{1, kBlocks}});
  CCdxActiveCluster done;
  EXPECT_TRUE(WriteLayout(writer, toc, CdxWriteDAO, 0, &fifo, done));
  EXPECT_EQ(done.Mask(), 0x7u);
  EXPECT_EQ(fifo.DroppedUnits(), 0u);
  for (const char* name : {"A", "B", "C"}) {
    auto disc = rig.Drive(name)->Medium();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(disc->TrackCount(), 1) << name;
    BYTE user[2048], want[2048];
    DWORD differing = 0;
    for (DWORD lba = 0; lba < kBlocks; ++lba) {
      disc->ReadUser(static_cast<int32_t>(lba), user);
      for (DWORD i = 0; i < 2048; ++i) want[i] = Pattern(lba + 150, i);
      if (std::memcmp(user, want, 2048) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u) << name;
  }
}

// A unit that answers one WRITE late (within the moment the drive grants a
// request near the producer), while the others empty the ring behind it,
// finds itself a ring behind them when it asks for its next block: the
// queue takes it out (17005), and the job no longer counts it among the
// units that wrote the whole disc. The late WRITE waits at a gate until the
// others have written the ring past it, however long the machine takes.
// Each WRITE takes a millisecond, so that units waking a moment apart after
// the start pause stay within the ring.
TEST(Writer, UnitThatFallsARingBehindLeavesTheJob) {
  qelemu::Fault late;
  late.opcode = 0x2A;
  late.nth = 30;
  late.gate = std::make_shared<qelemu::Gate>();
  StalledUnitLeavesTheCluster(0, 0, late, 100, 4000, kCdxMsgUnitLagging, 1000);
}

// Eight CD-R writers through the write queue, half of them keeping no data
// and so answering at once: every unit gets each WRITE exactly once and in
// order (a unit's request must never look finished while the transport still
// runs it, or it would be sent again), all eight finish, and every disc that
// keeps its data holds the source.
TEST(Writer, EightUnitClusterWritesEachBlockOnce) {
  constexpr DWORD kUnits = 8, kBlocks = 8192;
  std::string ini;
  for (DWORD u = 0; u < kUnits; ++u)
    ini += "[U" + std::to_string(u) + "]\nVendor=QELEMU\nProduct=CDR-8\nKind=CD-RW\nMedium=blank CD-R\n" +
           (u != 0 ? "Features=discard\n" : "");
  EmulatedRig rig("cluster-eight", ini);
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-8");
  ASSERT_EQ(units.size(), kUnits);
  CSCSI3Writer writer(rig.manager.get(), units.data(), kUnits, 26, &rig.log, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  BOOL ok = FALSE;
  CWriteFifo fifo(ok, &rig.log, 256, 32 * 2048, 128, 1, 0);
  ASSERT_TRUE(ok);
  for (DWORD u = 0; u < kUnits; ++u) rig.Drive("U" + std::to_string(u))->ClearTrace();
  CCdxTOC toc = Layout({{1, kBlocks}});
  CCdxActiveCluster done;
  EXPECT_TRUE(WriteLayout(writer, toc, CdxWriteTAO, 0, &fifo, done));
  EXPECT_EQ(done.Mask(), 0xFFu);
  for (DWORD u = 0; u < kUnits; ++u) {
    const std::string name = "U" + std::to_string(u);
    qelemu::Drive* drive = rig.Drive(name);
    // The WRITE addresses follow each other without a repeat or a gap.
    int64_t next = -1;
    DWORD repeats = 0;
    for (const auto& cdb : drive->Trace()) {
      if (cdb.empty() || cdb[0] != 0x2A) continue;
      const int64_t lba = static_cast<int32_t>(CdxGet4BytesValue(cdb.data() + 2));
      const DWORD count = (static_cast<DWORD>(cdb[7]) << 8) | cdb[8];
      if (next >= 0 && lba != next) ++repeats;
      next = lba + count;
    }
    EXPECT_EQ(repeats, 0u) << name;
    // Track at once: the track's last two blocks are the run-out the drive
    // writes when it closes the track, so the writer's last WRITE ends two
    // blocks before the track's end.
    EXPECT_EQ(next, static_cast<int64_t>(kBlocks) - 2) << name;
    if (u != 0) continue;  // keeps no data
    auto disc = drive->Medium();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(disc->TrackCount(), 1) << name;
    // The closed track keeps the layout's length, run-out included.
    const qelemu::Track* track = disc->FindTrack(1);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->start, 0) << name;
    EXPECT_EQ(track->length, static_cast<int32_t>(kBlocks)) << name;
    BYTE user[2048], want[2048];
    DWORD differing = 0;
    for (DWORD lba = 0; lba < kBlocks - 2; ++lba) {
      disc->ReadUser(static_cast<int32_t>(lba), user);
      for (DWORD i = 0; i < 2048; ++i) want[i] = Pattern(lba + 150, i);
      if (std::memcmp(user, want, 2048) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0u) << name;
  }
}

// DVD kinds: each blank medium written in one session reads back as the
// source; the trace holds each kind's preparation and closing.
TEST(Writer, DvdKindsWrittenAndClosed) {
  struct Case {
    const char* medium;
    std::vector<BYTE> commands;  // in this order among the trace
  };
  const Case cases[] = {{"DVD+R", {0x2A, 0x35, 0x5B, 0x5B}},
                        {"DVD-R", {0x53, 0x2A, 0x35, 0x5B, 0x5B}},
                        {"DVD-RW", {0x23, 0x04, 0x2A, 0x35, 0x5B}},
                        {"DVD+RW", {0x04, 0x2A, 0x35, 0x5B}},
                        {"DVD-RAM", {0x2A, 0x35}}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("dvd-") + (c.medium + 3),
                    std::string("[D]\nVendor=QELEMU\nProduct=DVD-W\nKind=DVD-RAM\nMedium=blank ") + c.medium + "\n");
    rig.Drive("D")->dumpPath = rig.folder + "/dvd";
    rig.Start();
    ASSERT_TRUE(rig.ok) << c.medium;
    const auto units = rig.Indexes("DVD-W");
    ASSERT_EQ(units.size(), 1u);
    CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(writer.MediumMount(medium, 0)) << c.medium;
    ASSERT_TRUE(writer.IsDvdMedium()) << c.medium;
    CCdxTOC toc = Layout({{1, 320}});
    toc.m_medium = medium;
    qelemu::Drive* emu = rig.Drive("D");
    emu->ClearTrace();
    CCdxActiveCluster done;
    EXPECT_TRUE(WriteLayout(writer, toc, CdxWriteTAO, 0, nullptr, done)) << c.medium;
    EXPECT_EQ(done.Mask(), 1u) << c.medium;
    size_t next = 0;
    for (const auto& cdb : emu->Trace())
      if (next < c.commands.size() && cdb[0] == c.commands[next]) ++next;
    EXPECT_EQ(next, c.commands.size()) << c.medium;
    std::ifstream iso(rig.folder + "/dvd.iso", std::ios::binary);
    std::vector<char> block(2048);
    for (DWORD lba : {0u, 319u}) {
      iso.seekg(static_cast<std::streamoff>(lba) * 2048);
      ASSERT_TRUE(iso.read(block.data(), 2048)) << c.medium << " " << lba;
      bool same = true;
      for (DWORD i = 0; i < 2048; ++i) same = same && static_cast<BYTE>(block[i]) == Pattern(lba + 150, i);
      EXPECT_TRUE(same) << c.medium << " " << lba;
    }
  }
}

// A writer whose book-type command family can be given, as the drive
// probes of the bus scan give families 1 and 2.
class BookWriter : public CSCSI3Writer {
 public:
  using CSCSI3Writer::CSCSI3Writer;
  void GiveFamily(DWORD family) { SetBookFamily(family); }
  DWORD Family() const { return BookFamily(); }
};

// A folder mastered by the image engine (ISO 9660, Joliet and UDF) written
// to each DVD kind, and to CD-R track at once, session at once and raw: the
// disc's dump (a DVD's image; a CD's data track as bchunk takes it out of
// the BIN) holds the engine's image byte for byte, udfinfo reads its UDF
// volume, and 7z extracts the same folder.
TEST(Writer, MasteredFolderOnEveryDiscKindReadsBackAsTheFolder) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(::testing::TempDir()) / ("mastered-" + std::to_string(getpid()));
  fs::remove_all(base);
  const std::string folder = (base / "folder").string();
  fs::create_directories(folder + "/Letters and Notes/deeper");
  fs::create_directories(folder + "/empty folder");
  std::ofstream(folder + "/readme.txt") << "a mastered folder\n";
  std::ofstream(folder + "/A file name well beyond eight dot three.text") << std::string(5000, 'x');
  {
    std::ofstream big(folder + "/Letters and Notes/deeper/pattern.bin", std::ios::binary);
    for (DWORD i = 0; i < 300000; ++i) big.put(static_cast<char>(Pattern(i / 2048, i % 2048)));
  }
  std::ofstream(folder + "/Letters and Notes/empty.dat").close();
  const std::string image = (base / "engine.iso").string();
  CCdpImageData settings;
  settings.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_UDF | CDP_FLAG_NO_TRAILER;
  settings.m_capacity = 0xFFFFFFF0u;
  int result = 0;
  ASSERT_TRUE(CdpImageFromBaseDir(folder.c_str(), image.c_str(), settings, nullptr, nullptr, &result)) << result;
  std::vector<BYTE> bytes;
  {
    std::ifstream in(image, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(bytes.size() % 2048, 0u);
  const DWORD blocks = static_cast<DWORD>(bytes.size() / 2048);
  struct Case {
    const char* medium;
    DWORD method, jobFlags;
    const char* what;
  };
  const Case cases[] = {{"DVD+R", CdxWriteTAO, 0, "DVD+R"},     {"DVD-R", CdxWriteTAO, 0, "DVD-R"},
                        {"DVD-RW", CdxWriteTAO, 0, "DVD-RW"},   {"DVD+RW", CdxWriteTAO, 0, "DVD+RW"},
                        {"DVD-RAM", CdxWriteTAO, 0, "DVD-RAM"}, {"CD-R", CdxWriteTAO, 0, "CD-R-tao"},
                        {"CD-R", CdxWriteDAO, 0, "CD-R-sao"},   {"CD-R", CdxWriteDAO, kCdxJobRaw, "CD-R-raw"}};
  for (const Case& c : cases) {
    const char* kind = c.what;
    const bool cd = std::string(c.medium) == "CD-R";
    EmulatedRig rig(std::string("mastered-") + kind,
                    std::string("[D]\nVendor=QELEMU\nProduct=DVD-W\nKind=DVD-RAM\nMedium=blank ") + c.medium + "\n");
    rig.Drive("D")->dumpPath = rig.folder + "/dvd";
    rig.Start();
    ASSERT_TRUE(rig.ok) << kind;
    const auto units = rig.Indexes("DVD-W");
    ASSERT_EQ(units.size(), 1u);
    CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(writer.MediumMount(medium, 0)) << kind;
    // On a CD written track at once the track's last two blocks are its
    // run-out: two blocks of zeros follow the image.
    CCdxTOC toc = Layout({{1, cd ? blocks + 2 : blocks}});
    toc.m_medium = medium;
    CCdxActiveCluster done;
    // Block a of the track is block a - 150 of the image; the 150 blocks
    // before it are index 0.
    auto fill = [&](BYTE* block, DWORD a) {
      if (a < 150 || a - 150 >= blocks) std::memset(block, 0, 2048);
      else std::memcpy(block, &bytes[static_cast<size_t>(a - 150) * 2048], 2048);
    };
    ASSERT_TRUE(WriteLayout(writer, toc, c.method, c.jobFlags, nullptr, done, nullptr, fill)) << kind;
    std::string dump = rig.folder + "/dvd.iso";
    if (cd) {
      QEL_REQUIRE_TOOL("bchunk");
      ASSERT_TRUE(qeltest::RunTool("bchunk " + qeltest::ShellQuote(rig.folder + "/dvd.bin") + " " +
                                   qeltest::ShellQuote(rig.folder + "/dvd.cue") + " " +
                                   qeltest::ShellQuote(rig.folder + "/track"))
                      .Ok())
          << kind;
      dump = rig.folder + "/track01.iso";
    }
    ASSERT_TRUE(fs::exists(dump)) << kind;
    ASSERT_GE(fs::file_size(dump), bytes.size()) << kind;
    EXPECT_TRUE(qeltest::RunTool("cmp -n " + std::to_string(bytes.size()) + " " + qeltest::ShellQuote(image) + " " +
                                 qeltest::ShellQuote(dump))
                    .Ok())
        << kind;
    if (qeltest::ToolInstalled("udfinfo")) {
      const auto udf = qeltest::RunTool("udfinfo " + qeltest::ShellQuote(dump));
      EXPECT_TRUE(udf.Ok()) << kind << " " << udf.output;
    }
    if (qeltest::ToolInstalled("7z")) {
      const std::string out = rig.folder + "/extracted";
      ASSERT_TRUE(qeltest::RunTool("7z x -y -o" + qeltest::ShellQuote(out) + " " + qeltest::ShellQuote(dump)).Ok())
          << kind;
      const auto diff = qeltest::RunTool("diff -r " + qeltest::ShellQuote(folder) + " " + qeltest::ShellQuote(out));
      EXPECT_TRUE(diff.Ok()) << kind << " " << diff.output;
    }
  }
  fs::remove_all(base);
}

// Book type: a DVD+R written with job flag 0x2000000 on drives of the six
// command families: the book type is read, DVD-ROM written, and the
// medium's own written back at the end where the family keeps one (family 1
// keeps nothing after switching to DVD-ROM; family 5 writes only at the
// end); a "PIONEER" drive gets no command.
TEST(Writer, BookTypeSwitchedAndRestored) {
  struct Case {
    const char* vendor;
    const char* family;
    DWORD given;  // family from the probes, 0: detected by the writer
    DWORD found;  // family in use after the write
    std::vector<BYTE> writes;
  };
  const Case cases[] = {{"QELEMU", "booktype-e9", 1, 1, {0x01}},
                        {"QELEMU", "booktype-f9", 2, 2, {0x01, 0xA1}},
                        {"QELEMU", "booktype-fe", 0, 3, {0x01, 0xA1}},
                        {"QELEMU", "booktype-df", 0, 4, {0x01, 0xA1}},
                        {"QELEMU", "booktype-fa", 0, 5, {0x01}},
                        {"QELEMU", "booktype-fc", 0, 6, {0x01, 0xA1}},
                        {"QELEMU", "none", 0, 0xFF, {}},
                        {"Pioneer", "booktype-df", 0, 0, {}}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("book-") + c.family + c.vendor,
                    std::string("[B]\nVendor=") + c.vendor + "\nProduct=BOOK\nKind=DVD+RW\nFeatures=" + c.family +
                        "\nMedium=blank DVD+R\n");
    rig.Start();
    ASSERT_TRUE(rig.ok) << c.family;
    const auto units = rig.Indexes("BOOK");
    ASSERT_EQ(units.size(), 1u);
    BookWriter writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    if (c.given != 0) writer.GiveFamily(c.given);
    CCdxMedium medium;
    ASSERT_TRUE(writer.MediumMount(medium, 0));
    CCdxTOC toc = Layout({{1, 64}});
    toc.m_medium = medium;
    qelemu::Drive* emu = rig.Drive("B");
    emu->ClearTrace();
    CCdxActiveCluster done;
    // A book type that cannot be switched does not fail the write.
    EXPECT_TRUE(WriteLayout(writer, toc, CdxWriteDAO, kCdxJobBookType, nullptr, done)) << c.family;
    EXPECT_EQ(emu->BookTypeWrites(), c.writes) << c.family << " " << c.vendor;
    EXPECT_EQ(writer.BookTypeState(), 0u) << c.family;
    EXPECT_EQ(writer.Family(), c.found) << c.family << " " << c.vendor;
    if (std::string(c.vendor) == "Pioneer") {
      for (const auto& cdb : emu->Trace()) EXPECT_LT(cdb[0], 0xD9) << c.vendor;
    }
  }
}

// Erase: a three-unit cluster with one CD-R among CD-RWs blanks the two
// CD-RWs and hands back those two.
TEST(Writer, EraseBlanksTheErasableUnits) {
  EmulatedRig rig("erase", "[A]\nVendor=QELEMU\nProduct=ERASE\nKind=CD-RW\nMedium=" + kData +
                               "/libcdio/isofs-m1.cue\n"
                               "[B]\nVendor=QELEMU\nProduct=ERASE\nKind=CD-RW\nMedium=blank CD-R\n"
                               "[C]\nVendor=QELEMU\nProduct=ERASE\nKind=CD-RW\nMedium=" +
                               kData + "/libcdio/isofs-m1.cue\n");
  for (const char* name : {"A", "C"}) {
    auto disc = qelemu::Disc::Load(kData + "/libcdio/isofs-m1.cue", false);
    disc->profile = qelemu::kCdRw;
    rig.Drive(name)->Load(disc);
  }
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("ERASE");
  ASSERT_EQ(units.size(), 3u);
  CSCSI3Writer writer(rig.manager.get(), units.data(), 3, 26, &rig.log, nullptr);
  CCdxMedium medium;
  writer.MediumMount(medium, 0);
  CCdxActiveCluster erased;
  ASSERT_TRUE(writer.MediumErase(1, erased));
  EXPECT_EQ(erased.Mask(), 0x5u);
  EXPECT_TRUE(rig.Drive("A")->Medium()->IsBlank());
  EXPECT_TRUE(rig.Drive("C")->Medium()->IsBlank());
  EXPECT_EQ(writer.Active().Mask(), 0x7u);
}

// TrackWriteOpen checks the session and track it is given.
// Blank write-once and sequential DVDs: the TOC the writer reads holds one
// open, empty session (the open track is no track yet), as a blank CD's
// does, so a job finds the medium ready to take a layout.
TEST(Writer, BlankDvdReadsAsOneOpenEmptySession) {
  for (const char* medium : {"DVD-R", "DVD+R", "DVD-RW", "DVD+RW", "DVD-RAM"}) {
    SCOPED_TRACE(medium);
    EmulatedRig rig(std::string("blank-toc-") + medium,
                    std::string("[D]\nVendor=QELEMU\nProduct=DVD-T\nKind=DVD-RAM\nMedium=blank ") + medium + "\n");
    std::vector<DWORD> units;
    ASSERT_NO_FATAL_FAILURE(rig.StartOne("DVD-T", &units));
    CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    CCdxMedium mounted;
    ASSERT_TRUE(writer.MediumMount(mounted, 0));
    CCdxTOC toc;
    ASSERT_TRUE(writer.TOCRead(toc, 0));
    ASSERT_EQ(toc.SessionTot(), 1u);
    EXPECT_EQ(toc.SessionGet(0).m_type, 4u);
    EXPECT_EQ(toc.SessionGet(0).TrackTot(), 0u);
    EXPECT_GT(toc.m_capacity, 2000000u);
    writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  }
}

// DVD+R DL: a layout of 4,000,150 blocks written with the break in the
// middle (job flag 0x40000) breaks at 4,000,000, that is layer 0 holds
// 2,000,000 blocks (rounded to 16); the drive is told through SEND DVD
// STRUCTURE (format 20h) when the track begins, once.
TEST(Writer, DoubleLayerBreakInTheMiddleOfALargeLayout) {
  EmulatedRig rig("layer-break", "[D]\nVendor=QELEMU\nProduct=DVD-DL\nKind=DVD+R DL\nMedium=blank DVD+R DL\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("DVD-DL", &units));
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  ASSERT_GT(static_cast<DWORD>(rig.Drive("D")->Medium()->capacity), 4000150u);
  CCdxTOC toc = Layout({{1, 4000000}}, 1);
  toc.m_medium = medium;
  ASSERT_EQ(toc.TOCSize(nullptr), 4000150u);
  CCdxActiveCluster done;
  ASSERT_TRUE(writer.DiscWrite(TRUE, toc, CdxWriteTAO, nullptr, 0x40000, done));
  ASSERT_TRUE(writer.SessionWrite(TRUE, 0));
  ECdxCDBlock type = CDX_BLOCK_2048;
  ASSERT_TRUE(writer.TrackWrite(TRUE, 0, &type));
  std::vector<DWORD> layer0;
  for (const auto& p : rig.Drive("D")->Parameters()) {
    // The opcode, then the structure: length, reserved, then the size.
    if (p.size() < 1 + 12 || p[0] != 0xBF) continue;
    layer0.push_back(static_cast<DWORD>(p[1 + 8]) << 24 | p[1 + 9] << 16 | p[1 + 10] << 8 | p[1 + 11]);
  }
  EXPECT_EQ(layer0, std::vector<DWORD>{2000000u});
  writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
}

// DiscWrite's choice of the writing method: a DVD is written disc at once
// (verification stays), packet methods become track at once, and a CD is
// written disc or session at once only by a drive that can (a drive whose
// database entry keeps the session-at-once probe off cannot).
TEST(Writer, DiscWriteChoosesTheMethodTheMediumAndDriveAllow) {
  struct Case {
    const char* medium;
    bool sessionAtOnce;  // the drive writes session at once
    DWORD sessions, method, chosen;
  };
  const Case cases[] = {
      {"CD-R", true, 1, CdxWriteDAO, CdxWriteDAO},      {"CD-R", true, 2, CdxWriteDAO, CdxWriteDAO},
      {"CD-R", false, 1, CdxWriteDAO, CdxWriteTAO},     {"CD-R", false, 2, CdxWriteDAO, CdxWriteTAO},
      {"CD-R", true, 1, CdxWritePacket1, CdxWriteTAO},  {"CD-R", true, 1, CdxWritePacket2, CdxWriteTAO},
      {"CD-R", true, 1, CdxWriteTAO, CdxWriteTAO},      {"DVD+R", true, 1, CdxWriteTAO, CdxWriteDAO},
      {"DVD-R", true, 1, CdxWritePacket1, CdxWriteDAO}, {"DVD+R", true, 1, CdxWriteVerify, CdxWriteVerify},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.medium) + (c.sessionAtOnce ? "" : " no-sao") + " sessions " +
                             std::to_string(c.sessions) + " method " + std::to_string(c.method);
    SCOPED_TRACE(what);
    EmulatedRig rig("method-" + std::to_string(&c - cases),
                    std::string("[D]\nVendor=QELEMU\nProduct=CDR-M\nKind=") +
                        (std::string(c.medium) == "CD-R" ? "CD-RW" : "DVD-RAM") + "\nMedium=blank " + c.medium + "\n");
    const std::string database = rig.folder + "/qel.inf";
    {
      std::ifstream shipped(std::string(QEL_OUT_DIR) + "/qel.inf", std::ios::binary);
      std::ofstream out(database, std::ios::binary);
      out << shipped.rdbuf();
      // FlagsMMC 1000h: the session-at-once probe is not run; 40h: nor the raw one.
      if (!c.sessionAtOnce) out << "\n[MMC QELEMU CDR-M]\nFlagsMMC=00001040h\n";
    }
    CdxSetDatabasePath(database.c_str());
    std::vector<DWORD> units;
    ASSERT_NO_FATAL_FAILURE(rig.StartOne("CDR-M", &units));
    CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    EXPECT_EQ(writer.UnitRecord(0).WriteDAO() != FALSE, c.sessionAtOnce);
    CCdxMedium medium;
    ASSERT_TRUE(writer.MediumMount(medium, 0));
    CCdxTOC toc = Layout({{1, 1000}}, 1);
    for (DWORD s = 1; s < c.sessions; ++s) toc.m_sessions.Add(toc.SessionGet(0));
    toc.m_medium = medium;
    CCdxActiveCluster done;
    ASSERT_TRUE(writer.DiscWrite(TRUE, toc, c.method, nullptr, 0, done));
    EXPECT_EQ(writer.Method(), c.chosen);
    writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  }
}

// A track shorter than the 150 blocks the next track's pregap takes from
// it keeps lengths that do not wrap.
TEST(Writer, TocOfATrackShorterThanAPregapDoesNotWrap) {
  const std::string folder = std::filesystem::temp_directory_path() / ("qel-short-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/short.bin", std::ios::binary) << std::string((100 + 600) * 2352, '\0');
  std::ofstream(folder + "/short.cue") << "FILE \"short.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 01 00:01:25\n";
  EmulatedRig rig("short", "[W]\nVendor=QELEMU\nProduct=CDR-S\nKind=CD-RW\nMedium=" + folder + "/short.cue\n");
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("CDR-S", &units));
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxMedium mounted;
  ASSERT_TRUE(writer.MediumMount(mounted, 0));
  CCdxTOC toc;
  ASSERT_TRUE(writer.TOCRead(toc, 0));
  ASSERT_EQ(toc.TrackTot(), 2u);
  for (DWORD t = 0; t < 2; ++t) {
    const CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    SCOPED_TRACE(t);
    EXPECT_LE(track.m_length, 700u);
    for (DWORD i = 0; i < track.IndexTot(); ++i) EXPECT_LE(track.m_indexes[i], 700u) << i;
  }
  writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  std::filesystem::remove_all(folder);
}

TEST(Writer, TrackWriteOpenRefusesAnUnknownTrack) {
  EmulatedRig rig("open", "[W]\nVendor=QELEMU\nProduct=CDR-O\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-O");
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxTOC toc = Layout({{1, 100}});
  ECdxCDBlock type = CDX_BLOCK_2048;
  EXPECT_FALSE(writer.TrackWriteOpen(toc, 0, 3, 0, type));
  EXPECT_FALSE(writer.TrackWriteOpen(toc, 2, 0, 0, type));
  EXPECT_TRUE(rig.log.Has(kCdxMsgBadSessionTrack));
}

std::string V07t(const std::string& path) {
  const std::string command = "cdrskin textfile_to_v07t=" + path + " 2>/dev/null | grep -a -v '^cdrskin'";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) output += line;
    pclose(pipe);
  }
  return output;
}

// CD-Text written at once: the packs of a layout reach the lead-in, and
// cdrskin reads the same album and track texts from the packs the drive
// collected as from the layout's own.
TEST(Writer, CdTextReachesTheLeadIn) {
  EmulatedRig rig("cdtext", "[W]\nVendor=QELEMU\nProduct=CDR-T\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-T");
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  std::ifstream in(kData + "/libcdio/cdtext.cdt", std::ios::binary);
  std::vector<BYTE> packs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  packs.resize(packs.size() / 18 * 18);
  CCdxTOC toc = Layout({{0, 300}, {0, 300}, {0, 300}});
  toc.m_packs = packs;
  CCdxActiveCluster done;
  ASSERT_TRUE(WriteLayout(writer, toc, CdxWriteDAO, 0x2000, nullptr, done));
  const std::vector<uint8_t> collected = rig.Drive("W")->LeadInPacks();
  ASSERT_FALSE(collected.empty());
  const std::string file = rig.folder + "/collected.cdt";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(collected.data()), static_cast<std::streamsize>(collected.size()));
  const std::string want = V07t(kData + "/libcdio/cdtext.cdt"), got = V07t(file);
  EXPECT_NE(got.find("Album Title         = Joyful Nights"), std::string::npos) << got;
  EXPECT_NE(got.find("Track 01 Title      = Song of Joy"), std::string::npos) << got;
  EXPECT_EQ(got, want);
}

// Read-back verification (method 6) of a written disc: it passes as
// written; a block changed on the disc fails it with the block's address
// and the unit leaves.
TEST(Writer, VerificationFindsAChangedBlock) {
  EmulatedRig rig("verify", "[W]\nVendor=QELEMU\nProduct=CDR-V\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-V");
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  CCdxTOC toc = Layout({{1, 200}});
  CCdxActiveCluster done;
  ASSERT_TRUE(WriteLayout(writer, toc, CdxWriteDAO, 0, nullptr, done));
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  EXPECT_TRUE(WriteLayout(writer, toc, CdxWriteVerify, 0, nullptr, done));
  EXPECT_EQ(done.Mask(), 1u);
  EXPECT_FALSE(rig.log.Has(kCdxMsgVerifyDiffers));
  std::vector<BYTE> changed(2048, 0xEE);
  rig.Drive("W")->Medium()->Write(120, changed.data(), 2048);
  EXPECT_FALSE(WriteLayout(writer, toc, CdxWriteVerify, 0, nullptr, done));
  EXPECT_EQ(done.Mask(), 0u);
  EXPECT_TRUE(rig.log.Has(kCdxMsgVerifyDiffers));
}

// The abort event mid-way: the session ends short and the write fails.
TEST(Writer, AbortEndsTheWriteShort) {
  EmulatedRig rig("abort", "[W]\nVendor=QELEMU\nProduct=CDR-X\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Start();
  ASSERT_TRUE(rig.ok);
  const auto units = rig.Indexes("CDR-X");
  HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, abort);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  CCdxTOC toc = Layout({{1, 400}});
  CCdxActiveCluster done;
  ASSERT_TRUE(writer.DiscWrite(TRUE, toc, CdxWriteDAO, nullptr, 0, done));
  ASSERT_TRUE(writer.SessionWrite(TRUE, 0));
  ECdxCDBlock type = CDX_BLOCK_2048;
  ASSERT_TRUE(writer.TrackWrite(TRUE, 0, &type));
  for (DWORD a = 0; a < 250; a += 10) {
    DWORD n = 10;
    BYTE* buffer = writer.BufferGet(n);
    ASSERT_NE(buffer, nullptr);
    for (DWORD i = 0; i < n; ++i) FillBlock(buffer + i * 2048, 1, type, a + i);
    ASSERT_TRUE(writer.BlocksWrite(buffer, n));
    writer.BufferRelease();
  }
  SetEvent(abort);
  writer.TrackWrite(FALSE, 0, nullptr);
  EXPECT_FALSE(writer.SessionWrite(FALSE, 0));
  writer.DiscWrite(FALSE, toc, CdxWriteDAO, nullptr, 0, done);
  EXPECT_EQ(done.Mask(), 0u);
  CloseHandle(abort);
}

// The MKE set: session at once sends one cue sheet (E6h) and no WRITE
// TRACK, track at once one WRITE TRACK (E2h) per track and the disc close
// (E3h); every WRITE goes without address, and the disc reads back as the
// source in both ways.
TEST(Writer, MkeSetWritesInOrder) {
  struct Case {
    const char* what;
    DWORD method;
    int cueSheets, writeTracks, closes;
  };
  const Case cases[] = {{"session at once", CdxWriteDAO, 1, 0, 0}, {"track at once", CdxWriteTAO, 0, 2, 1}};
  for (const Case& c : cases) {
    EmulatedRig rig(std::string("mke-") + (c.method == CdxWriteDAO ? "sao" : "tao"),
                    "[M]\nVendor=QELEMU\nProduct=MKE-W\nKind=CD-RW\nFeatures=mke\nMedium=blank CD-R\n");
    rig.Drive("M")->dumpPath = rig.folder + "/disc";
    std::vector<DWORD> units;
    ASSERT_NO_FATAL_FAILURE(rig.StartOne("MKE-W", &units));
    CMkeWriter writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
    CCdxMedium medium;
    ASSERT_TRUE(writer.MediumMount(medium, 0));
    CCdxTOC toc = Layout({{1, 300}, {0, 200}});
    qelemu::Drive* emu = rig.Drive("M");
    emu->ClearTrace();
    CCdxActiveCluster done;
    EXPECT_TRUE(WriteLayout(writer, toc, c.method, 0, nullptr, done)) << c.what;
    int cueSheets = 0, writeTracks = 0, closes = 0;
    bool addressless = true;
    for (const auto& cdb : emu->Trace()) {
      cueSheets += cdb[0] == 0xE6;
      writeTracks += cdb[0] == 0xE2;
      closes += cdb[0] == 0xE3;
      if (cdb[0] == 0x2A && CdxGet4BytesValue(&cdb[2]) != 0) addressless = false;
    }
    EXPECT_EQ(cueSheets, c.cueSheets) << c.what;
    EXPECT_EQ(writeTracks, c.writeTracks) << c.what;
    EXPECT_EQ(closes, c.closes) << c.what;
    EXPECT_TRUE(addressless) << c.what;
    const std::string info = CdInfo(rig.folder + "/disc.cue");
    EXPECT_NE(info.find(Line(2, 450, "audio")), std::string::npos) << c.what << "\n" << info;
    auto disc = emu->Medium();
    BYTE user[2048], want[2048];
    disc->ReadUser(17, user);
    for (DWORD i = 0; i < 2048; ++i) want[i] = Pattern(17 + 150, i);
    EXPECT_EQ(std::memcmp(user, want, 2048), 0) << c.what;
  }
}

// Audio written track at once into a session that is not closed (the
// layout's session open) leaves the CD's session incomplete. A session at
// once cannot follow it: the drive refuses the cue sheet out of sequence,
// and the log says so in words (no event without its text). Closing the
// incomplete session (page 5 keeping the disc open, then CLOSE SESSION)
// gives it its lead-out and opens the next session behind the lead-out and
// the next lead-in.
TEST(Writer, IncompleteSessionIsClosedForTheNextSession) {
  EmulatedRig rig("close-incomplete", "[W]\nVendor=QELEMU\nProduct=CDR-W\nKind=CD-RW\nMedium=blank CD-R\n");
  rig.Drive("W")->dumpPath = rig.folder + "/disc";
  std::vector<DWORD> units;
  ASSERT_NO_FATAL_FAILURE(rig.StartOne("CDR-W", &units));
  CSCSI3Writer writer(rig.manager.get(), units.data(), 1, 26, &rig.log, nullptr);
  CCdxMedium medium;
  ASSERT_TRUE(writer.MediumMount(medium, 0));
  qelemu::Drive* emu = rig.Drive("W");
  auto dump = [&] {
    std::ifstream in(rig.folder + "/disc.cue");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // 298 blocks of audio and the recorder's 2 run-out blocks.
  CCdxTOC audio = Layout({{0, 300}}, CDX_SESSION_NONE);
  CCdxActiveCluster done;
  ASSERT_TRUE(WriteLayout(writer, audio, CdxWriteTAO, 0, nullptr, done));
  ASSERT_NE(dump().find("REM SESSION 01 INCOMPLETE"), std::string::npos) << dump();

  CCdxTOC data = Layout({{1, 300}});
  EXPECT_FALSE(WriteLayout(writer, data, CdxWriteDAO, 0, nullptr, done));
  CString missing;
  CdxLoadString(missing, kCdxMsgEventTextMissing);
  {
    std::lock_guard<std::mutex> lock(rig.log.m_lock);
    const DWORD sequenceError = kCdxMsgAscBase + 0x2C;
    bool logged = false;
    for (size_t i = 0; i < rig.log.m_ids.size(); ++i) {
      EXPECT_NE(rig.log.m_texts[i], static_cast<LPCSTR>(missing)) << "event " << rig.log.m_ids[i];
      if (rig.log.m_ids[i] == sequenceError) {
        logged = true;
        // The message's text, then the refused command and its sense.
        EXPECT_EQ(rig.log.m_texts[i].rfind("The drive refused a command given out of sequence. (CDB: 5d", 0), 0u)
            << rig.log.m_texts[i];
        EXPECT_NE(rig.log.m_texts[i].find("Sense: 052c00)"), std::string::npos) << rig.log.m_texts[i];
      }
    }
    EXPECT_TRUE(logged);
  }
  ASSERT_NE(dump().find("REM SESSION 01 INCOMPLETE"), std::string::npos) << dump();

  emu->ClearTrace();
  ASSERT_TRUE(writer.IncompleteSessionClose(CDX_SESSION_CDDA));
  // Page 5 with multi-session 11b (the next session allowed), then CLOSE
  // TRACK/SESSION with the session function.
  BYTE multiSession = 0;
  for (const auto& p : emu->Parameters())
    if (p[0] == 0x55 && p.size() > 12 && p[9] == 0x05) multiSession = p[12] >> 6;
  EXPECT_EQ(multiSession, 3);
  bool closed = false;
  for (const auto& cdb : emu->Trace()) closed = closed || (cdb[0] == 0x5B && (cdb[2] & 7) == 2);
  EXPECT_TRUE(closed);
  EXPECT_EQ(dump().find("INCOMPLETE"), std::string::npos) << dump();
  const std::string info = CdInfo(rig.folder + "/disc.cue");
  EXPECT_NE(info.find(Line(1, 0, "audio")), std::string::npos) << info;
  EXPECT_NE(info.find(Line(170, 300, "leadout")), std::string::npos) << info;

  CCdxTOC disc;
  ASSERT_TRUE(writer.TOCRead(disc, 0));
  ASSERT_EQ(disc.SessionTot(), 2u);
  EXPECT_EQ(disc.SessionGet(0).TrackTot(), 1u);
  EXPECT_EQ(disc.SessionGet(1).TrackTot(), 0u);
  EXPECT_EQ(disc.SessionGet(1).m_type, static_cast<DWORD>(CDX_SESSION_NONE));
  // The next session behind the first one's lead-out (6,750 blocks), its
  // own lead-in (4,500) and the pre-gap of its first track (150).
  EXPECT_EQ(disc.SessionAddress(1), 300u + 6750 + 4500 + 150);
  writer.MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
}

}  // namespace

// The emulated drives answer raw CDBs sent through the transport.
#include <cdio/cdio.h>
#include <cdio/track.h>
#include <cdio/util.h>
#include <gtest/gtest.h>

#include <chrono>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include "aspi/transport_here.h"
#include "emu_support.h"
#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"

using emutest::Exec;
using emutest::ReadToc;
using emutest::Rig;

namespace {

const std::string kData = QEL_TESTDATA_DIR;

int Bin(BYTE m, BYTE s, BYTE f) { return (m * 60 + s) * 75 + f; }

// What cd-info prints about the disc the cue sheet `cue` describes, in
// *output; false when the tool could not be started. `options` go before
// "--no-analyze".
bool CdInfo(const std::string& cue, std::string* output, const std::string& options = "") {
  const std::string command = "cd-info --no-header --no-device-info " + options + "--no-analyze --cue-file " + cue +
                              " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) *output += buffer;
  pclose(pipe);
  return true;
}

// READ TOC format 2 of a disc loaded from a CUE sheet gives the points
// libcdio reads from the same sheet.
TEST(EmulatedDrive, FullTocOfCueSheetMatchesLibcdio) {
  Rig rig("fulltoc", "[Reader]\nKind=CD-ROM\nMedium=" + kData + "/libcdio/cdda.cue\n");
  ASSERT_NE(rig.bus, nullptr);
  CdIo_t* cdio = cdio_open_cue((kData + "/libcdio/cdda.cue").c_str());
  ASSERT_NE(cdio, nullptr);
  msf_t track1{}, leadOut{};
  ASSERT_TRUE(cdio_get_track_msf(cdio, 1, &track1));
  ASSERT_TRUE(cdio_get_track_msf(cdio, CDIO_CDROM_LEADOUT_TRACK, &leadOut));
  const int want1 = Bin(cdio_from_bcd8(track1.m), cdio_from_bcd8(track1.s), cdio_from_bcd8(track1.f));
  const int wantOut = Bin(cdio_from_bcd8(leadOut.m), cdio_from_bcd8(leadOut.s), cdio_from_bcd8(leadOut.f));
  const bool audio = cdio_get_track_format(cdio, 1) == TRACK_FORMAT_AUDIO;
  cdio_destroy(cdio);

  emutest::Answer a = Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);  // the load's unit attention
  a = Exec(rig.adapter, 0, ReadToc(2, 804), SRB_DIR_IN, 804);
  ASSERT_EQ(a.status, SS_COMP);
  const int length = (a.data[0] << 8) | a.data[1];
  ASSERT_EQ((length - 2) % 11, 0);
  EXPECT_EQ(a.data[2], 1);
  EXPECT_EQ(a.data[3], 1);
  std::map<int, int> points;
  for (int i = 4; i + 11 <= length + 2; i += 11) {
    const BYTE* d = &a.data[static_cast<size_t>(i)];
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1] >> 4, 1);  // ADR 1
    if (d[3] == 0x01) {
      EXPECT_EQ((d[1] & 0x0F) & 4, audio ? 0 : 4);
    }
    points[d[3]] = d[3] == 0xA0 || d[3] == 0xA1 ? d[8] : Bin(d[8], d[9], d[10]);
  }
  EXPECT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0xA0], 1);
  EXPECT_EQ(points[0xA1], 1);
  EXPECT_EQ(points[0x01], want1);
  EXPECT_EQ(points[0xA2], wantOut);

  // The track TOC in block addresses and as MSF.
  a = Exec(rig.adapter, 0, ReadToc(0, 100), SRB_DIR_IN, 100);
  ASSERT_EQ(a.status, SS_COMP);
  EXPECT_EQ((a.data[0] << 8) | a.data[1], 18);
  EXPECT_EQ(a.data[4 + 8 + 2], 0xAA);
  EXPECT_EQ((a.data[4 + 8 + 6] << 8) | a.data[4 + 8 + 7], wantOut - 150);
  a = Exec(rig.adapter, 0, ReadToc(0, 100, true), SRB_DIR_IN, 100);
  EXPECT_EQ(Bin(a.data[4 + 8 + 5], a.data[4 + 8 + 6], a.data[4 + 8 + 7]), wantOut);
}

// A Nero image read through libcdio: the track TOC gives libcdio's track
// starts and the full TOC marks the disc as CD-ROM XA.
TEST(EmulatedDrive, NrgImageTocMatchesLibcdio) {
  const std::string image = kData + "/libcdio/videocd.nrg";
  Rig rig("nrg", "[R]\nKind=CD-ROM\nMedium=" + image + "\n");
  ASSERT_NE(rig.bus, nullptr);
  CdIo_t* cdio = cdio_open_nrg(image.c_str());
  ASSERT_NE(cdio, nullptr);
  std::vector<int> starts;
  for (track_t t = cdio_get_first_track_num(cdio); t <= cdio_get_last_track_num(cdio); ++t)
    starts.push_back(cdio_get_track_lsn(cdio, t));
  const int leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  cdio_destroy(cdio);
  ASSERT_EQ(starts.size(), 5u);

  Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  emutest::Answer a = Exec(rig.adapter, 0, ReadToc(0, 804), SRB_DIR_IN, 804);
  ASSERT_EQ(a.status, SS_COMP);
  EXPECT_EQ(a.data[2], 1);
  EXPECT_EQ(a.data[3], 5);
  for (size_t i = 0; i <= starts.size(); ++i) {
    const BYTE* d = &a.data[4 + i * 8];
    const int address = (d[4] << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
    EXPECT_EQ(address, i < starts.size() ? starts[i] : leadOut) << i;
    EXPECT_EQ(d[2], i < starts.size() ? i + 1 : 0xAA) << i;
  }
  a = Exec(rig.adapter, 0, ReadToc(2, 804), SRB_DIR_IN, 804);
  ASSERT_EQ(a.status, SS_COMP);
  EXPECT_EQ(a.data[4 + 3], 0xA0);
  EXPECT_EQ(a.data[4 + 9], 0x20);
}

// The drive's full-TOC forms: binary, BCD, block addresses, the XA first
// track left out.
TEST(EmulatedDrive, FullTocForms) {
  struct Case {
    const char* form;
    std::array<BYTE, 3> track2;  // PMSF of track 2 at LBA 1,000
    bool hasTrack1;
  };
  const Case cases[] = {{"binary", {0, 15, 25}, true},
                        {"bcd", {0x00, 0x15, 0x25}, true},
                        {"lba", {0, 0x03, 0xE8}, true},
                        {"xa-missing", {0, 15, 25}, false}};
  for (const Case& c : cases) {
    Rig rig(std::string("forms-") + c.form, std::string("[R]\nKind=CD-ROM\nTocForm=") + c.form + "\n");
    qelemu::Session session;
    session.tracks.resize(2);
    session.tracks[0] = {1, 1, 4, 2, 0, 1000, 0, false};
    session.tracks[1] = {2, 1, 4, 2, 1000, 500, 0, false};
    session.leadOut = 1500;
    rig.Drive(0)->Load(qelemu::Disc::Build(qelemu::kCdRom, {session}, 0x20));
    Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
    emutest::Answer a = Exec(rig.adapter, 0, ReadToc(2, 804), SRB_DIR_IN, 804);
    ASSERT_EQ(a.status, SS_COMP) << c.form;
    bool sawTrack1 = false, sawTrack2 = false;
    const int length = (a.data[0] << 8) | a.data[1];
    for (int i = 4; i + 11 <= length + 2; i += 11) {
      const BYTE* d = &a.data[static_cast<size_t>(i)];
      if (d[3] == 0x01) sawTrack1 = true;
      if (d[3] == 0x02) {
        sawTrack2 = true;
        EXPECT_EQ(d[8], c.track2[0]) << c.form;
        EXPECT_EQ(d[9], c.track2[1]) << c.form;
        EXPECT_EQ(d[10], c.track2[2]) << c.form;
      }
      if (d[3] == 0xA0) {
        EXPECT_EQ(d[9], 0x20) << c.form;
      }  // disc type XA
    }
    EXPECT_TRUE(sawTrack2) << c.form;
    EXPECT_EQ(sawTrack1, c.hasTrack1) << c.form;
  }
}

TEST(EmulatedDrive, MediaLoadEjectAndSwapAtRunTime) {
  Rig rig("media", "[W]\nKind=CD-RW\nMedium=blank CD-RW\n");
  const std::vector<BYTE> tur = {0x00, 0, 0, 0, 0, 0};
  emutest::Answer a = Exec(rig.adapter, 0, tur, 0, 0);
  EXPECT_EQ(a.targStat, STATUS_CHKCOND);
  EXPECT_EQ(a.key, 6);  // unit attention: medium changed
  EXPECT_EQ(a.asc, 0x28);
  EXPECT_EQ(Exec(rig.adapter, 0, tur, 0, 0).status, SS_COMP);
  // Prevented removal refuses the eject.
  EXPECT_EQ(Exec(rig.adapter, 0, {0x1E, 0, 0, 0, 1, 0}, 0, 0).status, SS_COMP);
  a = Exec(rig.adapter, 0, {0x1B, 0, 0, 0, 2, 0}, 0, 0);
  EXPECT_EQ(a.key, 5);
  EXPECT_EQ(a.asc, 0x53);
  Exec(rig.adapter, 0, {0x1E, 0, 0, 0, 0, 0}, 0, 0);
  EXPECT_EQ(Exec(rig.adapter, 0, {0x1B, 0, 0, 0, 2, 0}, 0, 0).status, SS_COMP);
  a = Exec(rig.adapter, 0, tur, 0, 0);
  EXPECT_EQ(a.key, 2);
  EXPECT_EQ(a.asc, 0x3A);  // no medium
  // Loading by command brings the same disc back.
  EXPECT_EQ(Exec(rig.adapter, 0, {0x1B, 0, 0, 0, 3, 0}, 0, 0).status, SS_COMP);
  EXPECT_EQ(Exec(rig.adapter, 0, tur, 0, 0).status, SS_COMP);
  // A test swaps in a pressed disc: the profile follows.
  rig.Drive(0)->Load(qelemu::Disc::Load(kData + "/libcdio/cdda.cue", false));
  Exec(rig.adapter, 0, tur, 0, 0);
  a = Exec(rig.adapter, 0, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, SRB_DIR_IN, 8);
  EXPECT_EQ((a.data[6] << 8) | a.data[7], qelemu::kCdRom);
  // Disc information of the blank medium and of the pressed one.
  rig.Drive(0)->Load(qelemu::Disc::Blank(qelemu::kCdRw));
  Exec(rig.adapter, 0, tur, 0, 0);
  a = Exec(rig.adapter, 0, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, SRB_DIR_IN, 34);
  EXPECT_EQ(a.data[2] & 0x1F, 0x10);  // erasable, blank
}

TEST(EmulatedDrive, FaultsSenseNeverCompletingNotReadyAndSilence) {
  Rig rig("faults", "[R]\nKind=CD-ROM\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
  qelemu::Drive* drive = rig.Drive(0);
  drive->NotReadyFor(0);
  Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const std::vector<BYTE> read = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
  // The third READ(10) from now answers MEDIUM ERROR 11h/05h, once.
  drive->AddFault({0x28, 3, 3, 0x11, 0x05, false});
  EXPECT_EQ(Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048).status, SS_COMP);
  EXPECT_EQ(Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048).status, SS_COMP);
  emutest::Answer a = Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048);
  EXPECT_EQ(a.status, SS_ERR);
  EXPECT_EQ(a.targStat, STATUS_CHKCOND);
  EXPECT_EQ(a.key, 3);
  EXPECT_EQ(a.asc, 0x11);
  EXPECT_EQ(a.ascq, 0x05);
  a = Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048);
  EXPECT_EQ(a.status, SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&a.data[1]), 5), "CD001");

  // A command that never completes ends at the transport's time-out...
  ASSERT_TRUE(TransportSetTimeout(1, rig.adapter, 0, 0));
  drive->AddFault({0x28, 1, 0, 0, 0, true});
  a = Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048, {}, 5000);
  EXPECT_TRUE(a.completed);
  EXPECT_EQ(a.status, SS_ERR);
  EXPECT_EQ(a.haStat, HASTAT_COMMAND_TIMEOUT);
  // ...or when it is aborted first; the buffer is not written afterwards.
  ASSERT_TRUE(TransportSetTimeout(60, rig.adapter, 0, 0));
  drive->AddFault({0x28, 1, 0, 0, 0, true});
  a = Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048, {}, 200);
  EXPECT_FALSE(a.completed);
  EXPECT_EQ(a.status, SS_ABORTED);

  // NOT READY (becoming ready) for a while.
  drive->NotReadyFor(400);
  a = Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  EXPECT_EQ(a.key, 2);
  EXPECT_EQ(a.asc, 0x04);
  EXPECT_EQ(a.ascq, 0x01);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);

  // A unit that stops answering leaves even INQUIRY pending.
  drive->StopAnswering(true);
  a = Exec(rig.adapter, 0, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, 36, {}, 200);
  EXPECT_FALSE(a.completed);
  drive->StopAnswering(false);
  EXPECT_EQ(Exec(rig.adapter, 0, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, 36).status, SS_COMP);
  // No such target: selection time-out.
  a = Exec(rig.adapter, 5, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, 36);
  EXPECT_EQ(a.status, SS_ERR);
  EXPECT_EQ(a.haStat, HASTAT_SEL_TO);
}

// A command held at a gate waits until the test opens it, however long
// that takes, then runs as usual; the drive answers its other callers
// meanwhile.
TEST(EmulatedDrive, GateHoldsACommandUntilItIsOpened) {
  Rig rig("gate", "[R]\nKind=CD-ROM\nMedium=" + kData + "/libcdio/isofs-m1.cue\n");
  qelemu::Drive* drive = rig.Drive(0);
  drive->NotReadyFor(0);
  Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const std::vector<BYTE> read = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
  qelemu::Fault held;
  held.opcode = 0x28;
  held.nth = 2;
  held.gate = std::make_shared<qelemu::Gate>();
  drive->AddFault(held);
  EXPECT_EQ(Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048).status, SS_COMP);
  const size_t traced = drive->Trace().size();
  std::atomic<bool> answered{false};
  emutest::Answer a;
  std::thread reader([&] {
    a = Exec(rig.adapter, 0, read, SRB_DIR_IN, 2048, {}, 120000);
    answered = true;
  });
  ASSERT_TRUE(held.gate->WaitReached(std::chrono::seconds(60)));
  // The drive's trace is read while the command waits at the gate.
  EXPECT_EQ(drive->Trace().size(), traced + 1);
  EXPECT_FALSE(answered);
  held.gate->Open();
  reader.join();
  EXPECT_TRUE(a.completed);
  EXPECT_EQ(a.status, SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&a.data[1]), 5), "CD001");
}

// A request run on the caller's own thread. A WRITE goes to the unit from
// the caller's memory, and the call returns only once the unit has ended
// it: one aborted from another thread meanwhile answers SS_ABORTED, still
// only after the unit let go of the memory. Data in lands in the caller's
// buffer, a command the unit keeps ends at the time-out, and a stopped
// transport answers at once.
TEST(EmulatedDrive, RequestsRunOnTheCallersThread) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto request = [&](std::vector<BYTE> cdb, BYTE direction, BYTE* data, DWORD length, BYTE adapter) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Flags = static_cast<BYTE>(direction | SRB_EVENT_NOTIFY);
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = kAspiSenseLength;
    srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
    srb.SRB_PostProc = event;
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
    return srb;
  };
  BYTE adapter = 0;
  {
    Rig rig("here", "[W]\nVendor=QELEMU\nKind=CD-RW\nMedium=blank CD-R\n");
    adapter = rig.adapter;
    qelemu::Drive* drive = rig.Drive(0);
    drive->NotReadyFor(0);
    Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);

    // The first WRITE waits at a gate; another thread aborts it there.
    qelemu::Fault held;
    held.opcode = 0x2A;
    held.nth = 1;
    held.gate = std::make_shared<qelemu::Gate>();
    drive->AddFault(held);
    std::vector<BYTE> block(2048, 0x11);
    SRB_ExecSCSICmd srb = request({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_DIR_OUT, block.data(), 2048, rig.adapter);
    std::atomic<bool> returned{false};
    BYTE answer = 0xFF;
    std::thread caller([&] {
      answer = TransportRunHere(&srb);
      returned = true;
    });
    ASSERT_TRUE(held.gate->WaitReached(qeltest::kReadyLimit));
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = rig.adapter;
    abort.SRB_ToAbort = &srb;
    EXPECT_EQ(TransportEntries().send(&abort), SS_COMP);
    EXPECT_EQ(SrbStatus(srb), SS_ABORTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);  // the unit still has the memory
    held.gate->Open();
    caller.join();
    EXPECT_EQ(answer, SS_ABORTED);
    std::shared_ptr<qelemu::Disc> disc = drive->Medium();
    ASSERT_NE(disc, nullptr);
    BYTE user[2048] = {};
    disc->ReadUser(0, user);
    EXPECT_EQ(std::count(user, user + 2048, 0x11), 2048);

    // The next WRITE ends at once, signalling its event.
    std::fill(block.begin(), block.end(), 0x33);
    srb = request({0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0}, SRB_DIR_OUT, block.data(), 2048, rig.adapter);
    ResetEvent(event);
    EXPECT_EQ(TransportRunHere(&srb), SS_COMP);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    disc->ReadUser(1, user);
    EXPECT_EQ(std::count(user, user + 2048, 0x33), 2048);

    // INQUIRY's data reach the caller's buffer.
    std::vector<BYTE> inquiry(36, 0);
    srb = request({0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, inquiry.data(), 36, rig.adapter);
    EXPECT_EQ(TransportRunHere(&srb), SS_COMP);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&inquiry[8]), 6), "QELEMU");

    // A command the unit keeps ends at the transport's time-out.
    ASSERT_TRUE(TransportSetTimeout(1, rig.adapter, 0, 0));
    drive->AddFault({0x00, 1, 0, 0, 0, true});
    srb = request({0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0, rig.adapter);
    EXPECT_EQ(TransportRunHere(&srb), SS_ERR);
    EXPECT_EQ(srb.SRB_HaStat, HASTAT_COMMAND_TIMEOUT);
  }
  std::vector<BYTE> inquiry(36, 0);
  SRB_ExecSCSICmd srb = request({0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, inquiry.data(), 36, adapter);
  EXPECT_EQ(TransportRunHere(&srb), SS_NO_ASPI);
  EXPECT_EQ(SrbStatus(srb), SS_NO_ASPI);
  CloseHandle(event);
}

TEST(EmulatedDrive, JitteredAudioReadsDifferFromTheImage) {
  Rig rig("jitter", "[R]\nKind=CD-ROM\nMedium=" + kData + "/libcdio/cdda.cue\n");
  Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const std::vector<BYTE> readCd = {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 4, 0x10, 0, 0};
  const emutest::Answer steady = Exec(rig.adapter, 0, readCd, SRB_DIR_IN, 4 * 2352);
  ASSERT_EQ(steady.status, SS_COMP);
  std::vector<char> image(4 * 2352);
  std::ifstream(kData + "/libcdio/cdda.bin", std::ios::binary).seekg(0).read(image.data(), image.size());
  EXPECT_EQ(std::memcmp(steady.data.data(), image.data(), image.size()), 0);
  rig.Drive(0)->JitterAudio(8);
  int differing = 0;
  for (int i = 0; i < 4; ++i)
    differing += Exec(rig.adapter, 0, readCd, SRB_DIR_IN, 4 * 2352).data != steady.data ? 1 : 0;
  EXPECT_GT(differing, 0);
  // Formatted Q of block 100 (silence): track 1, index 1, absolute time 00:03:25.
  const std::vector<BYTE> withQ = {0xBE, 0x04, 0, 0, 0, 100, 0, 0, 1, 0x10, 0x02, 0};
  const emutest::Answer q = Exec(rig.adapter, 0, withQ, SRB_DIR_IN, 2352 + 16);
  EXPECT_EQ(q.data[2352 + 1], 0x01);
  EXPECT_EQ(q.data[2352 + 2], 0x01);
  EXPECT_EQ(q.data[2352 + 7], 0x00);
  EXPECT_EQ(q.data[2352 + 8], 0x03);
  EXPECT_EQ(q.data[2352 + 9], 0x25);
}

// With jitter a seek lands a few samples off, and a read that continues the
// previous one continues that stream; READ CD-DA reads the same audio, and
// the Q sub-channel carries the track's index points.
TEST(EmulatedDrive, JitteredSeeksShiftTheStreamThatContinuingReadsKeep) {
  Rig rig("stream", "[R]\nKind=CD-ROM\nFeatures=cdda\n");
  qelemu::Session session;
  session.tracks.resize(1);
  session.tracks[0] = {1, 1, 0, 0, 0, 600, 0, false};
  session.tracks[0].indexes = {300};
  session.leadOut = 600;
  auto disc = qelemu::Disc::Build(qelemu::kCdRom, {session});
  std::vector<uint8_t> noise(600 * 2352);
  uint32_t state = 7;
  for (auto& b : noise) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  for (int i = 0; i < 600; ++i) disc->Write(i, &noise[static_cast<size_t>(i) * 2352], 2352);
  rig.Drive(0)->Load(disc);
  Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  rig.Drive(0)->JitterAudio(8);
  auto readCd = [&](int lba, int count) {
    return Exec(rig.adapter, 0,
                {0xBE, 0, 0, 0, static_cast<BYTE>(lba >> 8), static_cast<BYTE>(lba), 0, 0, static_cast<BYTE>(count),
                 0x10, 0, 0},
                SRB_DIR_IN, static_cast<DWORD>(count) * 2352);
  };
  int shifted = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int lba = 100 + attempt * 50;
    std::vector<BYTE> stream = readCd(lba, 4).data;
    const std::vector<BYTE> more = readCd(lba + 4, 4).data;
    stream.insert(stream.end(), more.begin(), more.end());
    bool found = false;
    for (int shift = -8; shift <= 8 && !found; ++shift)
      if (std::memcmp(stream.data(), &noise[static_cast<size_t>(lba) * 2352 + shift * 4], stream.size()) == 0) {
        found = true;
        shifted += shift != 0 ? 1 : 0;
      }
    EXPECT_TRUE(found) << lba;
  }
  EXPECT_GT(shifted, 0);
  rig.Drive(0)->JitterAudio(0);
  const emutest::Answer da = Exec(rig.adapter, 0, {0xD8, 0, 0, 0, 1, 0x2C, 0, 0, 0, 2, 1, 0}, SRB_DIR_IN, 2 * 2368);
  ASSERT_EQ(da.status, SS_COMP);
  EXPECT_EQ(std::memcmp(da.data.data(), &noise[300 * 2352], 2352), 0);
  EXPECT_EQ(da.data[2352 + 2], 0x02);  // index 2 from block 300 on
  EXPECT_EQ(Exec(rig.adapter, 0, {0x2B, 0, 0, 0, 0, 10, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
}

TEST(EmulatedDrive, TraceHoldsEveryCdbInOrder) {
  qeltest::TempFolder scratch("emu-trace-file");
  const std::string folder = scratch.Path();
  const std::string traceFile = folder + "/trace.txt";
  Rig rig("trace", "[R]\nKind=DVD-ROM\nTrace=" + traceFile + "\n");
  rig.Drive(0)->ClearTrace();
  Exec(rig.adapter, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  Exec(rig.adapter, 0, {0xBB, 0, 0x0B, 0x06, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0, 0);
  Exec(rig.adapter, 0, {0xE9, 0x10, 0x02, 0, 0, 0, 0, 0, 0, 8, 0, 0}, SRB_DIR_IN, 8);
  const auto trace = rig.Drive(0)->Trace();
  ASSERT_EQ(trace.size(), 3u);
  EXPECT_EQ(trace[0], std::vector<uint8_t>({0x00, 0, 0, 0, 0, 0}));
  EXPECT_EQ(trace[1][0], 0xBB);
  EXPECT_EQ(trace[1][3], 0x06);
  EXPECT_EQ(trace[2].size(), 12u);
  std::ifstream in(traceFile);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "000000000000");
  EXPECT_EQ(second, "bb000b06ffff000000000000");
}

// A disc written by TAO (a data track, then an audio track) is dumped at
// the session's close; cd-info reads the dump as the tracks were written.
TEST(EmulatedDrive, WrittenDiscDumpIsReadByCdInfo) {
  qeltest::TempFolder scratch("emu-dump-out");
  const std::string folder = scratch.Path();
  Rig rig("dump", "[W]\nKind=CD-RW\nMedium=blank CD-R\nDump=" + folder + "/disc\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  auto page5 = [&](BYTE blockType) {
    std::vector<BYTE> p(8 + 52, 0);
    p[8] = 0x05;
    p[9] = 0x32;
    p[10] = 0x01;  // track at once
    p[11] = 0x04;
    p[12] = blockType;
    p[22] = 0;
    p[23] = 150;
    return p;
  };
  auto nwa = [&]() {
    const emutest::Answer t = Exec(a, 0, {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 40, 0}, SRB_DIR_IN, 40);
    EXPECT_EQ(t.data[7] & 1, 1);
    return static_cast<int>((t.data[12] << 24) | (t.data[13] << 16) | (t.data[14] << 8) | t.data[15]);
  };
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page5(8)).status, SS_COMP);
  EXPECT_EQ(nwa(), 0);
  std::vector<BYTE> data(300 * 2048, 0x5A);
  ASSERT_EQ(Exec(a, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0}, SRB_DIR_OUT, 300 * 2048, data).status, SS_COMP);
  // Writing anywhere but the next writable address is refused.
  emutest::Answer bad = Exec(a, 0, {0x2A, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, SRB_DIR_OUT, 2048, std::vector<BYTE>(2048));
  EXPECT_EQ(bad.asc, 0x21);
  ASSERT_EQ(Exec(a, 0, {0x5B, 0, 1, 0, 0, 1, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page5(0)).status, SS_COMP);
  const int second = nwa();
  EXPECT_EQ(second, 450);
  std::vector<BYTE> audio(200 * 2352, 0x11);
  ASSERT_EQ(Exec(a, 0, {0x2A, 0, 0, 0, static_cast<BYTE>(second >> 8), static_cast<BYTE>(second), 0, 0, 200, 0},
                 SRB_DIR_OUT, 200 * 2352, audio)
                .status,
            SS_COMP);
  ASSERT_EQ(Exec(a, 0, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);

  std::string output;
  ASSERT_TRUE(CdInfo(folder + "/disc.cue", &output));
  EXPECT_NE(output.find("  1: 00:02:00  000000 data"), std::string::npos) << output;
  EXPECT_NE(output.find("  2: 00:08:00  000450 audio"), std::string::npos) << output;
  EXPECT_NE(output.find("170: 00:10:50  000650 leadout"), std::string::npos) << output;

  // The closed disc: the data reads back, READ TOC lists both tracks.
  emutest::Answer back = Exec(a, 0, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, SRB_DIR_IN, 2048);
  EXPECT_EQ(back.data[0], 0x5A);
  emutest::Answer toc = Exec(a, 0, ReadToc(0, 100), SRB_DIR_IN, 100);
  EXPECT_EQ(toc.data[3], 2);
}

// Session at once: a cue sheet lays out two audio tracks (the second with a
// one-second pre-gap), the writes fill it from -150 on, SYNCHRONIZE CACHE
// closes it; cd-info reads the dump, READ SUB-CHANNEL gives the catalog.
TEST(EmulatedDrive, SessionAtOnceFromACueSheet) {
  qeltest::TempFolder scratch("emu-sao-out");
  const std::string folder = scratch.Path();
  Rig rig("sao", "[W]\nKind=CD-RW\nMedium=blank CD-R\nDump=" + folder + "/sao\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  std::vector<BYTE> page(60, 0);
  page[8] = 0x05;
  page[9] = 0x32;
  page[10] = 0x02;  // session at once
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page).status, SS_COMP);
  const std::vector<BYTE> cue = {
      0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,   // lead-in
      0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,   // track 1 index 0 at 00:00:00
      0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,   // track 1 index 1 at 00:02:00
      0x01, 0x02, 0x00, 0x00, 0, 0, 5, 0,   // track 2 index 0 at 00:05:00
      0x01, 0x02, 0x01, 0x00, 0, 0, 6, 0,   // track 2 index 1 at 00:06:00
      0x01, 0xAA, 0x01, 0x00, 0, 0, 8, 50,  // lead-out at 00:08:50
  };
  ASSERT_EQ(Exec(a, 0, {0x5D, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(cue.size()), 0}, SRB_DIR_OUT,
                 static_cast<DWORD>(cue.size()), cue)
                .status,
            SS_COMP);
  // Writes start at the cue sheet's first address and go on in order.
  std::vector<BYTE> audio(130 * 2352, 0x21);
  EXPECT_EQ(Exec(a, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_DIR_OUT, 2352, std::vector<BYTE>(2352)).asc, 0x21);
  for (int lba = -150; lba < 500; lba += 130) {
    const DWORD address = static_cast<DWORD>(lba);
    ASSERT_EQ(Exec(a, 0,
                   {0x2A, 0, static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                    static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), 0, 0, 130, 0},
                   SRB_DIR_OUT, 130 * 2352, audio)
                  .status,
              SS_COMP)
        << lba;
  }
  ASSERT_EQ(Exec(a, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);

  std::string output;
  ASSERT_TRUE(CdInfo(folder + "/sao.cue", &output));
  EXPECT_NE(output.find("  1: 00:02:00  000000 audio"), std::string::npos) << output;
  EXPECT_NE(output.find("  2: 00:06:00  000300 audio"), std::string::npos) << output;
  EXPECT_NE(output.find("170: 00:08:50  000500 leadout"), std::string::npos) << output;

  // The catalog number of a pressed disc through READ SUB-CHANNEL.
  rig.Drive(0)->Load(qelemu::Disc::Load(kData + "/libcdio/cdda.cue", false));
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const emutest::Answer mcn = Exec(a, 0, {0x42, 0, 0x40, 2, 0, 0, 0, 0, 24, 0}, SRB_DIR_IN, 24);
  ASSERT_EQ(mcn.status, SS_COMP);
  EXPECT_EQ(mcn.data[8] & 0x80, 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&mcn.data[9]), 13), "0000010271955");
}

// WriteMicroseconds: every WRITE of a session-at-once write takes at least
// that long, as it does in track-at-once (a lower bound only: a loaded
// machine makes it longer, never shorter).
TEST(EmulatedDrive, WritesOfEveryTypeTakeTheirTime) {
  Rig rig("paced", "[W]\nKind=CD-RW\nMedium=blank CD-R\nWriteMicroseconds=40000\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  std::vector<BYTE> page(60, 0);
  page[8] = 0x05;
  page[9] = 0x32;
  page[10] = 0x02;  // session at once
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page).status, SS_COMP);
  const std::vector<BYTE> cue = {
      0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,  // lead-in
      0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,  // track 1 index 0 at 00:00:00
      0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,  // track 1 index 1 at 00:02:00
      0x01, 0xAA, 0x01, 0x00, 0, 0, 4, 0,  // lead-out at 00:04:00
  };
  ASSERT_EQ(Exec(a, 0, {0x5D, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(cue.size()), 0}, SRB_DIR_OUT,
                 static_cast<DWORD>(cue.size()), cue)
                .status,
            SS_COMP);
  const std::vector<BYTE> audio(10 * 2352, 0x21);
  const auto begin = std::chrono::steady_clock::now();
  for (int lba = -150; lba < -100; lba += 10) {
    const DWORD address = static_cast<DWORD>(lba);
    ASSERT_EQ(Exec(a, 0,
                   {0x2A, 0, static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                    static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), 0, 0, 10, 0},
                   SRB_DIR_OUT, 10 * 2352, audio)
                  .status,
              SS_COMP)
        << lba;
  }
  const auto spent = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(spent, std::chrono::microseconds(5 * 40000));
}

// A test write through a cue sheet goes through the motions and records
// nothing: the disc stays blank, nothing is dumped, and a real write of the
// same layout follows at the same addresses.
TEST(EmulatedDrive, TestWriteFromACueSheetLeavesTheDiscBlank) {
  qeltest::TempFolder scratch("emu-sao-test");
  const std::string folder = scratch.Path();
  Rig rig("saotest", "[W]\nKind=CD-RW\nMedium=blank CD-R\nDump=" + folder + "/sao\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const std::vector<BYTE> cue = {
      0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,  // lead-in
      0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,  // track 1 index 0 at 00:00:00
      0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,  // track 1 index 1 at 00:02:00
      0x01, 0xAA, 0x01, 0x00, 0, 0, 4, 0,  // lead-out at 00:04:00
  };
  auto discStatus = [&] {
    const emutest::Answer info = Exec(a, 0, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, SRB_DIR_IN, 34);
    return info.data.size() > 2 ? info.data[2] & 3 : -1;
  };
  for (const BYTE pageByte : {BYTE{0x12}, BYTE{0x02}}) {  // test write, then the real one
    SCOPED_TRACE(pageByte == 0x12 ? "test write" : "write");
    std::vector<BYTE> page(60, 0);
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = pageByte;
    ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page).status, SS_COMP);
    ASSERT_EQ(Exec(a, 0, {0x5D, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(cue.size()), 0}, SRB_DIR_OUT,
                   static_cast<DWORD>(cue.size()), cue)
                  .status,
              SS_COMP);
    std::vector<BYTE> audio(150 * 2352, 0x21);
    for (int lba = -150; lba < 150; lba += 150) {
      const DWORD address = static_cast<DWORD>(lba);
      ASSERT_EQ(Exec(a, 0,
                     {0x2A, 0, static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                      static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), 0, 0, 150, 0},
                     SRB_DIR_OUT, 150 * 2352, audio)
                    .status,
                SS_COMP)
          << lba;
    }
    ASSERT_EQ(Exec(a, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
    if (pageByte == 0x12) {
      EXPECT_EQ(discStatus(), 0);  // blank
      EXPECT_TRUE(rig.Drive(0)->Medium()->IsBlank());
      EXPECT_FALSE(std::ifstream(folder + "/sao.cue").good());
      // A test write closes no session either.
      EXPECT_EQ(Exec(a, 0, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
      EXPECT_EQ(discStatus(), 0);
    } else {
      EXPECT_EQ(discStatus(), 2);  // complete
      EXPECT_EQ(rig.Drive(0)->Medium()->TrackCount(), 1);
      EXPECT_TRUE(std::ifstream(folder + "/sao.cue").good());
    }
  }
}

// The session format of the write parameters (byte 8 of page 5: 0x00
// CD-DA/CD-ROM, 0x20 CD-ROM XA) is what the drive reports of the written
// disc: the disc type of READ DISC INFORMATION, the A0 point's PSEC in the
// full TOC; READ TRACK INFORMATION gives the track's data mode. A data
// track of 2,048-byte blocks written track at once (block type 8 Mode 1,
// 10 Mode 2 Form 1) or session at once (cue sheet data form 0x10 Mode 1,
// 0x20 Mode 2 of 2,336 bytes); cd-info reads the dump's track as the same
// kind.
TEST(EmulatedDrive, TheWrittenSessionFormatIsTheDiscTypeAndTheTrackMode) {
  const struct {
    const char* name;
    BYTE writeType, blockType, cueForm, sessionFormat;
    int dataMode;
    const char* cdInfoFormat;
  } cases[] = {{"track at once, Mode 1", 1, 8, 0, 0x00, 1, " data "},
               {"track at once, XA", 1, 10, 0, 0x20, 2, " XA "},
               {"session at once, Mode 1", 2, 0, 0x10, 0x00, 1, " data "},
               {"session at once, XA", 2, 0, 0x20, 0x20, 2, " XA "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qeltest::TempFolder scratch("emu-session-format");
    const std::string folder = scratch.Path();
    Rig rig("format", "[W]\nKind=CD-RW\nMedium=blank CD-R\nDump=" + folder + "/disc\n");
    const BYTE a = rig.adapter;
    Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
    std::vector<BYTE> page(60, 0);
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = c.writeType;
    page[12] = c.blockType;
    page[16] = c.sessionFormat;
    page[23] = 150;
    ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page).status, SS_COMP);
    const int blocks = 300;
    if (c.writeType == 1) {
      std::vector<BYTE> data(blocks * 2048, 0x5A);
      ASSERT_EQ(Exec(a, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0}, SRB_DIR_OUT, blocks * 2048, data).status, SS_COMP);
      ASSERT_EQ(Exec(a, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
      ASSERT_EQ(Exec(a, 0, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
    } else {
      const BYTE form = c.cueForm;
      const std::vector<BYTE> cue = {
          0x41, 0x00, 0x00, 0x01, 0, 0, 0, 0,  // lead-in
          0x41, 0x01, 0x00, form, 0, 0, 0, 0,  // track 1 index 0 at 00:00:00
          0x41, 0x01, 0x01, form, 0, 0, 2, 0,  // track 1 index 1 at 00:02:00
          0x41, 0xAA, 0x01, 0x00, 0, 0, 6, 0,  // lead-out at 00:06:00 (300 blocks)
      };
      ASSERT_EQ(Exec(a, 0, {0x5D, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(cue.size()), 0}, SRB_DIR_OUT,
                     static_cast<DWORD>(cue.size()), cue)
                    .status,
                SS_COMP);
      const DWORD bytes = form == 0x20 ? 2336 : 2048;
      std::vector<BYTE> data(150 * bytes, 0x5A);
      for (int lba = -150; lba < blocks; lba += 150) {
        const DWORD address = static_cast<DWORD>(lba);
        ASSERT_EQ(Exec(a, 0,
                       {0x2A, 0, static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                        static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), 0, 0, 150, 0},
                       SRB_DIR_OUT, 150 * bytes, data)
                      .status,
                  SS_COMP)
            << lba;
      }
      ASSERT_EQ(Exec(a, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
    }
    const emutest::Answer info = Exec(a, 0, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, SRB_DIR_IN, 34);
    ASSERT_EQ(info.status, SS_COMP);
    EXPECT_EQ(info.data[8], c.sessionFormat) << "disc type";
    const emutest::Answer toc = Exec(a, 0, ReadToc(2, 200), SRB_DIR_IN, 200);
    ASSERT_EQ(toc.status, SS_COMP);
    const int length = (toc.data[0] << 8) | toc.data[1];
    int a0 = -1;
    for (int at = 4; at + 11 <= length + 2; at += 11)
      if (toc.data[at + 3] == 0xA0) a0 = toc.data[at + 9];
    EXPECT_EQ(a0, c.sessionFormat) << "A0 PSEC";
    const emutest::Answer track = Exec(a, 0, {0x52, 1, 0, 0, 0, 1, 0, 0, 40, 0}, SRB_DIR_IN, 40);
    ASSERT_EQ(track.status, SS_COMP);
    EXPECT_EQ(track.data[6] & 0x0F, c.dataMode) << "data mode";
    std::string output;
    if (!qeltest::ToolInstalled("cd-info")) continue;
    ASSERT_TRUE(CdInfo(folder + "/disc.cue", &output));
    EXPECT_NE(output.find("  1: 00:02:00  000000" + std::string(c.cdInfoFormat)), std::string::npos) << output;
  }
}

// ---- vendor reads, mode pages and media events -------------------------------------------

std::vector<BYTE> Cdb12(BYTE op, int lba, DWORD count, BYTE b10) {
  const DWORD a = static_cast<DWORD>(lba);
  // clang-format off
  return {op, 0, static_cast<BYTE>(a >> 24), static_cast<BYTE>(a >> 16), static_cast<BYTE>(a >> 8), static_cast<BYTE>(a),
          static_cast<BYTE>(count >> 24), static_cast<BYTE>(count >> 16), static_cast<BYTE>(count >> 8),
          static_cast<BYTE>(count), b10, 0};
  // clang-format on
}
std::vector<BYTE> ReadCdRaw(int lba, DWORD count, BYTE sub = 0) {
  const DWORD a = static_cast<DWORD>(lba);
  // clang-format off
  return {0xBE, 0, static_cast<BYTE>(a >> 24), static_cast<BYTE>(a >> 16), static_cast<BYTE>(a >> 8), static_cast<BYTE>(a),
          static_cast<BYTE>(count >> 16), static_cast<BYTE>(count >> 8), static_cast<BYTE>(count), 0xF8, sub, 0};
  // clang-format on
}

// GET EVENT STATUS NOTIFICATION reports a new medium once, then nothing;
// an eject reports the removal and the open tray.
TEST(EmulatedDrive, MediaEventsArePolled) {
  Rig rig("events", "[R]\nKind=CD-ROM\nMedium=" + kData + "/libcdio/cdda.cue\n");
  const BYTE a = rig.adapter;
  const std::vector<BYTE> poll = {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0};
  struct Step {
    const char* what;
    std::vector<BYTE> before;
    BYTE event, status;
  };
  const Step steps[] = {{"loaded", {}, 2, 2},
                        {"nothing new", {}, 0, 2},
                        {"ejected", {0x1B, 0, 0, 0, 0x02, 0}, 3, 1},
                        {"closed again", {0x1B, 0, 0, 0, 0x03, 0}, 2, 2}};
  for (const Step& step : steps) {
    if (!step.before.empty()) {
      ASSERT_EQ(Exec(a, 0, step.before, 0, 0).status, SS_COMP) << step.what;
    }
    const emutest::Answer e = Exec(a, 0, poll, SRB_DIR_IN, 8);
    ASSERT_EQ(e.status, SS_COMP) << step.what;
    EXPECT_EQ(e.data[2] & 0x07, 4) << step.what;  // media class
    EXPECT_EQ(e.data[4] & 0x0F, step.event) << step.what;
    EXPECT_EQ(e.data[5] & 0x03, step.status) << step.what;
  }
  // Asynchronous notification is not offered.
  EXPECT_EQ(Exec(a, 0, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, SRB_DIR_IN, 8).key, 5);
}

// MODE SENSE/SELECT(6) carry the block descriptor: 2,352-byte blocks make
// READ(10) deliver whole sectors, audio too. Vendor page 30h and READ CD-DA
// answer only on drives that have them.
TEST(EmulatedDrive, SixByteModePagesVendorPageAndReadCdDa) {
  Rig rig("vendor", "[Plain]\nKind=CD-RW\nMedium=" + kData +
                        "/libcdio/cdda.cue\n"
                        "[Extra]\nKind=CD-RW\nFeatures=cdda page30\nMedium=" +
                        kData + "/libcdio/isofs-m1.cue\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  Exec(a, 1, {0x00, 0, 0, 0, 0, 0}, 0, 0);

  emutest::Answer sense = Exec(a, 0, {0x1A, 0, 0x01, 0, 64, 0}, SRB_DIR_IN, 64);
  ASSERT_EQ(sense.status, SS_COMP);
  EXPECT_EQ(sense.data[3], 8);
  EXPECT_EQ((sense.data[9] << 16) | (sense.data[10] << 8) | sense.data[11], 2048);
  EXPECT_EQ(sense.data[12] & 0x3F, 0x01);
  EXPECT_EQ(Exec(a, 0, {0x28, 0, 0, 0, 0, 10, 0, 0, 1, 0}, SRB_DIR_IN, 2048).asc, 0x64);  // audio as 2,048
  std::vector<BYTE> select = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30, 0x01, 0x06, 0, 5, 0, 0, 0, 0};
  ASSERT_EQ(Exec(a, 0, {0x15, 0x10, 0, 0, 20, 0}, SRB_DIR_OUT, 20, select).status, SS_COMP);
  sense = Exec(a, 0, {0x1A, 0, 0x01, 0, 64, 0}, SRB_DIR_IN, 64);
  EXPECT_EQ((sense.data[9] << 16) | (sense.data[10] << 8) | sense.data[11], 2352);
  const emutest::Answer whole = Exec(a, 0, {0x28, 0, 0, 0, 0, 10, 0, 0, 2, 0}, SRB_DIR_IN, 2 * 2352);
  const emutest::Answer cd = Exec(a, 0, ReadCdRaw(10, 2), SRB_DIR_IN, 2 * 2352);
  ASSERT_EQ(whole.status, SS_COMP);
  EXPECT_EQ(whole.data, cd.data);
  select[11] = 0x07;  // a block length no drive reads
  EXPECT_EQ(Exec(a, 0, {0x15, 0x10, 0, 0, 20, 0}, SRB_DIR_OUT, 20, select).asc, 0x26);

  // Page 30h and READ CD-DA: refused by the plain drive, kept by the other.
  const std::vector<BYTE> sense30 = {0x5A, 0, 0x30, 0, 0, 0, 0, 0, 64, 0};
  EXPECT_EQ(Exec(a, 0, sense30, SRB_DIR_IN, 64).asc, 0x24);
  EXPECT_EQ(Exec(a, 0, Cdb12(0xD8, 0, 1, 0), SRB_DIR_IN, 2352).asc, 0x20);
  emutest::Answer page = Exec(a, 1, sense30, SRB_DIR_IN, 64);
  ASSERT_EQ(page.status, SS_COMP);
  EXPECT_EQ(page.data[8], 0x30);
  EXPECT_EQ(page.data[10], 0x21);
  std::vector<BYTE> page30(24, 0);
  std::copy(page.data.begin() + 8, page.data.begin() + 24, page30.begin() + 8);
  page30[10] = 0x20;
  ASSERT_EQ(Exec(a, 1, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0}, SRB_DIR_OUT, 24, page30).status, SS_COMP);
  EXPECT_EQ(Exec(a, 1, sense30, SRB_DIR_IN, 64).data[10], 0x20);

  // READ CD-DA of a data sector is the sector as on the disc: scrambled.
  // Sub-code 1 appends the 16 P-Q bytes, 3 gives the 96 P-W bytes alone.
  const emutest::Answer raw = Exec(a, 1, ReadCdRaw(16, 1), SRB_DIR_IN, 2352);
  const emutest::Answer da = Exec(a, 1, Cdb12(0xD8, 16, 1, 0), SRB_DIR_IN, 2352);
  ASSERT_EQ(da.status, SS_COMP);
  // The first bytes of the scrambling sequence (ECMA-130 annex B).
  const BYTE sequence[16] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                             0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};
  EXPECT_TRUE(std::equal(da.data.begin(), da.data.begin() + 12, raw.data.begin()));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(da.data[12 + i] ^ raw.data[12 + i], sequence[i]) << i;
  const emutest::Answer pq = Exec(a, 1, Cdb12(0xD8, 16, 1, 1), SRB_DIR_IN, 2368);
  EXPECT_EQ(pq.data[2352] & 0x0F, 1);  // ADR 1
  EXPECT_EQ(pq.data[2352] >> 4, 4);    // data track
  EXPECT_EQ(pq.data[2352 + 1], 0x01);  // track 1
  const emutest::Answer pw = Exec(a, 1, Cdb12(0xD8, 16, 1, 3), SRB_DIR_IN, 96);
  ASSERT_EQ(pw.status, SS_COMP);
  const emutest::Answer withQ = Exec(a, 1, ReadCdRaw(16, 1, 1), SRB_DIR_IN, 2352 + 96);
  EXPECT_TRUE(std::equal(pw.data.begin(), pw.data.end(), withQ.data.begin() + 2352));
}

// A CUE sheet with "REM SESSION" lines loads as a multisession disc: the
// second session starts 11,400 blocks after the first one's lead-out and
// reads the BIN's bytes of its track.
TEST(EmulatedDrive, MultisessionCueSheetLoads) {
  qeltest::TempFolder scratch("emu-multi-in");
  const std::string folder = scratch.Path();
  std::vector<BYTE> image(1000 * 2352, 0);
  for (int b = 0; b < 1000; ++b) {
    BYTE* sector = &image[static_cast<size_t>(b) * 2352];
    std::memset(sector + 1, 0xFF, 10);
    sector[15] = 1;
    sector[16] = static_cast<BYTE>(b);
    sector[17] = static_cast<BYTE>(b >> 8);
  }
  std::ofstream(folder + "/two.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(folder + "/two.cue") << "REM SESSION 01\nFILE \"two.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                        "    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 MODE1/2352\n"
                                        "    INDEX 01 00:08:00\n";
  Rig rig("multi", "[R]\nKind=CD-ROM\nMedium=" + folder + "/two.cue\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const emutest::Answer full = Exec(a, 0, ReadToc(2, 804), SRB_DIR_IN, 804);
  ASSERT_EQ(full.status, SS_COMP);
  EXPECT_EQ(full.data[3], 2);
  std::map<std::pair<int, int>, int> points;
  const int length = (full.data[0] << 8) | full.data[1];
  for (int i = 4; i + 11 <= length + 2; i += 11) {
    const BYTE* d = &full.data[static_cast<size_t>(i)];
    // B0 gives the next program area in its MSF, the others their PMSF.
    points[{d[0], d[3]}] = d[3] == 0xB0 ? Bin(d[4], d[5], d[6]) - 150 : Bin(d[8], d[9], d[10]) - 150;
  }
  EXPECT_EQ((points[{1, 0x01}]), 0);
  EXPECT_EQ((points[{1, 0xA2}]), 600);
  EXPECT_EQ((points[{1, 0xB0}]), 600 + 11400 - 150);  // the next session's program area
  EXPECT_EQ((points[{2, 0x02}]), 600 + 11400);
  EXPECT_EQ((points[{2, 0xA2}]), 600 + 11400 + 400);
  const emutest::Answer session = Exec(a, 0, ReadToc(1, 12), SRB_DIR_IN, 12);
  EXPECT_EQ(session.data[3], 2);
  const int second = 600 + 11400 + 7;
  const emutest::Answer block = Exec(
      a, 0, {0x28, 0, 0, 0, static_cast<BYTE>(second >> 8), static_cast<BYTE>(second), 0, 0, 1, 0}, SRB_DIR_IN, 2048);
  ASSERT_EQ(block.status, SS_COMP);
  EXPECT_EQ(block.data[0] | (block.data[1] << 8), 607);
  // Nothing lies between the sessions.
  EXPECT_EQ(Exec(a, 0, {0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, SRB_DIR_IN, 2048).asc, 0x21);
}

// Raw disc at once (write type 3, 2,448-byte blocks with packed P-W): the
// stream from the lead-in start of the disc information through lead-in,
// a data track (sectors scrambled, as READ CD-DA gives them), an audio track
// with a pre-gap and the lead-out. The drive takes the layout from the Q
// sub-channel, the CD-Text packs from the lead-in's R-W, and dumps the
// sectors as written.
TEST(EmulatedDrive, RawDiscAtOnceFollowsTheSubChannel) {
  qeltest::TempFolder scratch("emu-raw-out");
  const std::string folder = scratch.Path();
  Rig rig("raw", "[W]\nKind=CD-RW\nMedium=blank CD-R\nDump=" + folder +
                     "/raw\n"
                     "[Source]\nKind=CD-ROM\nFeatures=cdda\nMedium=" +
                     kData + "/libcdio/isofs-m1.cue\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  Exec(a, 1, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  const emutest::Answer source = Exec(a, 1, Cdb12(0xD8, 0, 302, 0), SRB_DIR_IN, 302 * 2352);
  ASSERT_EQ(source.status, SS_COMP);

  const emutest::Answer info = Exec(a, 0, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, SRB_DIR_IN, 34);
  const int leadIn = Bin(info.data[17], info.data[18], info.data[19]) - 450150;
  ASSERT_LT(leadIn, -150);
  std::vector<BYTE> page(60, 0);
  page[8] = 0x05;
  page[9] = 0x32;
  page[10] = 0x03;  // raw
  page[12] = 0x02;  // 2,448 bytes, packed P-W
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, page).status, SS_COMP);

  // Three CD-Text packs with their CRCs.
  std::vector<BYTE> packs;
  for (BYTE n = 0; n < 3; ++n) {
    BYTE pack[18] = {0x80, n, n, 0, 'A', 'L', 'B', 'U', 'M', static_cast<BYTE>('0' + n), 0, 0, 0, 0, 0, 0};
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
      crc ^= static_cast<uint16_t>(pack[i] << 8);
      for (int b = 0; b < 8; ++b)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    crc = static_cast<uint16_t>(~crc);
    pack[16] = static_cast<BYTE>(crc >> 8);
    pack[17] = static_cast<BYTE>(crc);
    packs.insert(packs.end(), pack, pack + 18);
  }
  int packAt = 0;
  // One block: its 2,352 main bytes and the P-W with Q (and R-W packs in the lead-in).
  auto block = [&](const BYTE* main, BYTE control, BYTE tno, BYTE index, std::vector<BYTE>& out) {
    const size_t at = out.size();
    out.resize(at + 2448, 0);
    std::memcpy(&out[at], main, 2352);
    BYTE* pw = &out[at + 2352];
    const BYTE q[12] = {static_cast<BYTE>((control << 4) | 1), tno, index};
    for (int bit = 0; bit < 96; ++bit)
      if (q[bit / 8] & (0x80 >> (bit % 8))) pw[bit] |= 0x40;
    if (tno == 0)
      for (int p = 0; p < 4; ++p, packAt = (packAt + 1) % 3)
        for (int g = 0; g < 6; ++g) {
          const BYTE* b = &packs[static_cast<size_t>(packAt) * 18 + g * 3];
          const uint32_t bits = (b[0] << 16) | (b[1] << 8) | b[2];
          for (int k = 0; k < 4; ++k) pw[p * 24 + g * 4 + k] |= static_cast<BYTE>((bits >> (18 - 6 * k)) & 0x3F);
        }
  };
  std::vector<BYTE> silence(2352, 0), tone(2352, 0x33);
  int next = leadIn;
  auto send = [&](int count, const std::function<void(int, std::vector<BYTE>&)>& make) {
    for (int done = 0; done < count;) {
      const int n = std::min(64, count - done);
      std::vector<BYTE> out;
      for (int i = 0; i < n; ++i) make(done + i, out);
      const DWORD lba = static_cast<DWORD>(next);
      const emutest::Answer w = Exec(a, 0,
                                     {0x2A, 0, static_cast<BYTE>(lba >> 24), static_cast<BYTE>(lba >> 16),
                                      static_cast<BYTE>(lba >> 8), static_cast<BYTE>(lba), 0, 0, static_cast<BYTE>(n),
                                      0},
                                     SRB_DIR_OUT, static_cast<DWORD>(out.size()), out);
      ASSERT_EQ(w.status, SS_COMP) << next;
      next += n;
      done += n;
    }
  };
  // A stream that does not begin at the lead-in start is refused.
  EXPECT_EQ(Exec(a, 0, {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 1, 0}, SRB_DIR_OUT, 2448, std::vector<BYTE>(2448)).asc,
            0x21);
  send(-150 - leadIn, [&](int, std::vector<BYTE>& out) { block(silence.data(), 4, 0, 0, out); });
  send(150, [&](int i, std::vector<BYTE>& out) { block(&source.data[static_cast<size_t>(i) * 2352], 4, 1, 0, out); });
  send(302, [&](int i, std::vector<BYTE>& out) { block(&source.data[static_cast<size_t>(i) * 2352], 4, 1, 1, out); });
  send(150, [&](int, std::vector<BYTE>& out) { block(silence.data(), 0, 2, 0, out); });
  send(200, [&](int, std::vector<BYTE>& out) { block(tone.data(), 0, 2, 1, out); });
  send(6750, [&](int, std::vector<BYTE>& out) { block(silence.data(), 0, 0xAA, 1, out); });
  ASSERT_EQ(Exec(a, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);

  const emutest::Answer toc = Exec(a, 0, ReadToc(0, 100), SRB_DIR_IN, 100);
  ASSERT_EQ(toc.status, SS_COMP);
  EXPECT_EQ(toc.data[3], 2);
  auto address = [&](int i) {
    const BYTE* d = &toc.data[4 + 8 * static_cast<size_t>(i)];
    return (d[4] << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
  };
  EXPECT_EQ(address(0), 0);
  EXPECT_EQ(address(1), 452);
  EXPECT_EQ(address(2), 652);
  EXPECT_EQ(toc.data[4 + 1] & 0x0F, 4);
  EXPECT_EQ(toc.data[4 + 8 + 1] & 0x0F, 0);
  // The data reads back as the source's, the packs as sent.
  const emutest::Answer back = Exec(a, 0, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, SRB_DIR_IN, 2048);
  const emutest::Answer original = Exec(a, 1, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, SRB_DIR_IN, 2048);
  ASSERT_EQ(back.status, SS_COMP);
  EXPECT_EQ(back.data, original.data);
  EXPECT_EQ(rig.Drive(0)->LeadInPacks(), packs);

  std::string output;
  ASSERT_TRUE(CdInfo(folder + "/raw.cue", &output));
  EXPECT_NE(output.find("  1: 00:02:00  000000 data"), std::string::npos) << output;
  EXPECT_NE(output.find("  2: 00:08:02  000452 audio"), std::string::npos) << output;
  EXPECT_NE(output.find("170: 00:10:52  000652 leadout"), std::string::npos) << output;
  // The dump holds the data sectors as written: the source's raw sectors.
  std::ifstream dump(folder + "/raw.bin", std::ios::binary);
  std::vector<char> sector(2352);
  dump.seekg(16 * 2352);
  dump.read(sector.data(), 2352);
  const emutest::Answer raw = Exec(a, 1, ReadCdRaw(16, 1), SRB_DIR_IN, 2352);
  const auto differs = std::mismatch(sector.begin(), sector.end(), raw.data.begin(),
                                     [](char x, BYTE y) { return static_cast<BYTE>(x) == y; });
  EXPECT_EQ(differs.first - sector.begin(), 2352);
}

// Page 5: track at once, audio, multi-session 3 (the disc stays open for
// another session once this one is closed) or 0.
std::vector<BYTE> TaoAudioPage(BYTE multiSession) {
  std::vector<BYTE> p(8 + 52, 0);
  p[8] = 0x05;
  p[9] = 0x32;
  p[10] = 0x01;
  p[11] = static_cast<BYTE>(multiSession << 6);
  p[12] = 0;
  p[23] = 150;
  return p;
}

// An audio track of `blocks` blocks written track at once from `lba`, and
// the cache flushed (the drive adds its 2 run-out blocks).
void WriteTaoTrack(BYTE a, int lba, int blocks, BYTE fill) {
  std::vector<BYTE> audio(static_cast<size_t>(blocks) * 2352, fill);
  EXPECT_EQ(Exec(a, 0,
                 {0x2A, 0, 0, 0, static_cast<BYTE>(lba >> 8), static_cast<BYTE>(lba), 0, 0, static_cast<BYTE>(blocks),
                  0},
                 SRB_DIR_OUT, static_cast<DWORD>(audio.size()), audio)
                .status,
            SS_COMP);
  EXPECT_EQ(Exec(a, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
}

// Track at once without closing the session: the tracks are written, the
// session stays incomplete (no lead-in or lead-out), as a CD-R recorder
// leaves it. READ DISC INFORMATION says so, READ TRACK INFORMATION gives
// the next writable address behind the last track, the dump marks the
// session and a drive loading it again takes further tracks into it; once
// closed, READ TOC lists every track in one session.
TEST(EmulatedDrive, IncompleteSessionTakesMoreTracksUntilClosed) {
  qeltest::TempFolder scratch("emu-incomplete");
  const std::string folder = scratch.Path();
  auto be32 = [](const std::vector<BYTE>& d, size_t at) {
    return static_cast<int>((d[at] << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3]);
  };
  struct Info {
    int status, lastState, sessions, firstInLast, lastInLast;
  };
  auto discInfo = [](BYTE a) {
    const emutest::Answer d = Exec(a, 0, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, SRB_DIR_IN, 34);
    return Info{d.data[2] & 3, (d.data[2] >> 2) & 3, d.data[4], d.data[5], d.data[6]};
  };
  // The invisible track: its number, session and next writable address.
  auto invisible = [&](BYTE a) {
    const emutest::Answer t = Exec(a, 0, {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 40, 0}, SRB_DIR_IN, 40);
    EXPECT_EQ(t.data[7] & 1, 1) << "next writable address valid";
    return std::array<int, 3>{t.data[2], t.data[3], be32(t.data, 12)};
  };
  std::string cue;
  {
    Rig rig("incomplete", "[W]\nKind=CD-RW\nMedium=blank CD-R\nDump=" + folder + "/disc\n");
    const BYTE a = rig.adapter;
    Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
    ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, TaoAudioPage(3)).status, SS_COMP);
    WriteTaoTrack(a, 0, 100, 0x11);  // 100 blocks and the 2 run-out blocks
    Info info = discInfo(a);
    EXPECT_EQ(info.status, 1) << "incomplete disc";
    EXPECT_EQ(info.lastState, 1) << "incomplete last session";
    EXPECT_EQ(info.sessions, 1);
    EXPECT_EQ(info.firstInLast, 1);
    EXPECT_EQ(info.lastInLast, 2);
    EXPECT_EQ(invisible(a), (std::array<int, 3>{2, 1, 252}));
    WriteTaoTrack(a, 252, 50, 0x22);
    EXPECT_EQ(invisible(a), (std::array<int, 3>{3, 1, 454}));
    // READ TOC: both tracks, the lead-out where the written area ends; the
    // full TOC's B0 puts the next program area right there (no lead-out,
    // lead-in and pre-gap of another session between).
    const emutest::Answer toc = Exec(a, 0, ReadToc(0, 100), SRB_DIR_IN, 100);
    EXPECT_EQ(toc.data[2], 1);
    EXPECT_EQ(toc.data[3], 2);
    EXPECT_EQ(toc.data[4 + 2 * 8 + 2], 0xAA);
    EXPECT_EQ(be32(toc.data, 4 + 2 * 8 + 4), 304);
    const emutest::Answer full = Exec(a, 0, ReadToc(2, 400, true), SRB_DIR_IN, 400);
    std::map<int, int> points;  // point -> P-MSF (or for B0 the MSF) in blocks
    const int length = (full.data[0] << 8 | full.data[1]) + 2;
    for (int at = 4; at + 11 <= length; at += 11) {
      const BYTE* d = &full.data[static_cast<size_t>(at)];
      points[d[3]] = d[3] == 0xB0 ? Bin(d[4], d[5], d[6]) : Bin(d[8], d[9], d[10]);
    }
    EXPECT_EQ(points[0xA2], 304 + 150);
    EXPECT_EQ(points[0xB0], 304 + 150);
    EXPECT_EQ(points[2], 252 + 150);
    cue = folder + "/disc.cue";
    const std::string sheet = [&] {
      std::ifstream in(cue);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }();
    EXPECT_NE(sheet.find("REM SESSION 01 INCOMPLETE"), std::string::npos) << sheet;
  }
  // The dump in a drive again: still incomplete, the third track goes into
  // the same session, and CLOSE SESSION ends it.
  Rig rig("incomplete-again", "[W]\nKind=CD-RW\nMedium=appendable " + cue + "\nDump=" + folder + "/again\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  Info info = discInfo(a);
  EXPECT_EQ(info.lastState, 1);
  EXPECT_EQ(info.sessions, 1);
  EXPECT_EQ(invisible(a), (std::array<int, 3>{3, 1, 454}));
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, TaoAudioPage(0)).status, SS_COMP);
  WriteTaoTrack(a, 454, 30, 0x33);
  ASSERT_EQ(Exec(a, 0, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP);
  info = discInfo(a);
  EXPECT_EQ(info.status, 2) << "complete disc";
  EXPECT_EQ(info.lastState, 3) << "complete session";
  EXPECT_EQ(info.sessions, 1);
  const emutest::Answer toc = Exec(a, 0, ReadToc(0, 100), SRB_DIR_IN, 100);
  EXPECT_EQ(toc.data[3], 3);
  EXPECT_EQ(be32(toc.data, 4 + 3 * 8 + 4), 486);
  std::string output;
  ASSERT_TRUE(CdInfo(folder + "/again.cue", &output, "--no-cddb "));
  EXPECT_NE(output.find("CD-ROM Track List (1 - 3)"), std::string::npos) << output;
  EXPECT_NE(output.find("  3: 00:08:04  000454 audio"), std::string::npos) << output;
  EXPECT_NE(output.find("170: 00:08:36  000486 leadout"), std::string::npos) << output;
}

// READ TOC format 1 reports the last complete session and its first track,
// as a recorder does: a session whose tracks are written but that is not
// closed yet does not count, and a disc with no complete session has none
// to report (invalid field, as for a blank disc).
TEST(EmulatedDrive, SessionInfoCountsOnlyCompleteSessions) {
  Rig rig("session-info", "[W]\nKind=CD-RW\nMedium=blank CD-R\n");
  const BYTE a = rig.adapter;
  Exec(a, 0, {0x00, 0, 0, 0, 0, 0}, 0, 0);
  ASSERT_EQ(Exec(a, 0, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, SRB_DIR_OUT, 60, TaoAudioPage(3)).status, SS_COMP);
  auto closeSession = [&] { EXPECT_EQ(Exec(a, 0, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 0).status, SS_COMP); };
  // The second session's first track: behind the first session's lead-out
  // (6,750 blocks) and the second lead-in (4,500) and its pre-gap (150).
  const int secondStart = 102 + 6750 + 4500 + 150;
  const struct {
    const char* what;
    std::function<void()> step;
    bool answered;
    int lastComplete, firstTrack, start;
  } states[] = {
      {"one incomplete session", [&] { WriteTaoTrack(a, 0, 100, 0x11); }, false, 0, 0, 0},
      {"that session closed", closeSession, true, 1, 1, 0},
      {"a closed session and an incomplete one", [&] { WriteTaoTrack(a, secondStart, 60, 0x22); }, true, 1, 1, 0},
      {"both closed", closeSession, true, 2, 2, secondStart},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.what);
    state.step();
    const emutest::Answer info = Exec(a, 0, ReadToc(1, 12), SRB_DIR_IN, 12);
    if (!state.answered) {
      EXPECT_NE(info.status, SS_COMP);
      EXPECT_EQ(info.key, 5);
      EXPECT_EQ(info.asc, 0x24);
      continue;
    }
    ASSERT_EQ(info.status, SS_COMP);
    EXPECT_EQ(info.data[2], 1) << "first complete session";
    EXPECT_EQ(info.data[3], state.lastComplete) << "last complete session";
    EXPECT_EQ(info.data[6], state.firstTrack);
    EXPECT_EQ((info.data[8] << 24) | (info.data[9] << 16) | (info.data[10] << 8) | info.data[11], state.start);
  }
}

}  // namespace

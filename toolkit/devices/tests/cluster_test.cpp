// Active-unit sets, changer ranges and the interface wrappers of the writer.
#include <gtest/gtest.h>

#include <functional>

#include "devices/cluster.h"
#include "devices/interfaces.h"

namespace {

TEST(ActiveCluster, Counts) {
  struct Case {
    DWORD n;
    DWORD mask;
  } cases[] = {{0, 0}, {1, 1}, {5, 0x1F}, {32, 0xFFFFFFFF}, {40, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    CCdxActiveCluster set;
    set.SetTotActiveUnit(c.n);
    EXPECT_EQ(set.Mask(), c.mask) << c.n;
    EXPECT_EQ(CCdxActiveCluster(c.n).Mask(), c.mask) << c.n;
  }
  EXPECT_EQ(CCdxActiveCluster(32).GetTotActiveUnit(), 32u);
}

TEST(ActiveCluster, ReverseAndOutOfRangeUnits) {
  CCdxActiveCluster set;
  set.ActivateUnit(1);
  set.ActivateUnit(2);
  set.ActivateUnit(7);
  set.ReverseStatus(4);
  EXPECT_EQ(set.Mask(), 0x9u);  // {0, 3}
  set.ActivateUnit(32);
  set.DeactivateUnit(40);
  set.ReverseStatus(33);
  EXPECT_EQ(set.Mask(), 0x9u);
  EXPECT_FALSE(set.IsUnitActive(32));
  EXPECT_TRUE(set.IsUnitActive(3));
  EXPECT_TRUE(set.IsAnyUnitActive());
}

TEST(ChangerRange, RejectValidity) {
  CCdxCDChangerRange range;
  DWORD a, b;
  range.MainGet(a, b);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_FALSE(range.RejectIsValid());
  range.RejectSet(5, 6);
  EXPECT_TRUE(range.RejectIsValid());
  range.RejectSet(5, 0xFFFFFFFF);
  EXPECT_FALSE(range.RejectIsValid());
  range.RejectSet(0xFFFFFFFF, 1);
  EXPECT_FALSE(range.RejectIsValid());
}

// A writer that answers only MediumGet and Control, recording the codes.
class FakeWriter : public CCdxCDWriter {
 public:
  BOOL mounted = FALSE;
  CCdxMedium medium;
  DWORD code = 99;
  DWORD_PTR a = 0, b = 0, c = 0;
  DWORD UnitTot() override { return 1; }
  BOOL UnitInfoGet(DWORD, CCdxDeviceInfo&, BOOL) override { return TRUE; }
  BOOL ActiveUnits(BOOL, CCdxActiveCluster&) override { return TRUE; }
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) override { return TRUE; }
  BOOL MediumMount(CCdxMedium&, DWORD) override { return TRUE; }
  BOOL MediumRelease(CCdxActiveCluster*) override { return TRUE; }
  BOOL Control(DWORD c0, DWORD_PTR a0, DWORD_PTR b0, DWORD_PTR c1) override {
    code = c0;
    a = a0;
    b = b0;
    c = c1;
    return TRUE;
  }
  BOOL WriteSpeedList(CArray<DWORD, DWORD>&, BOOL) override { return TRUE; }
  BOOL MediumGet(CCdxMedium& out) override {
    if (mounted) out = medium;
    return mounted;
  }
  BOOL MediumErase(DWORD, CCdxActiveCluster&) override { return TRUE; }
  BOOL TOCRead(CCdxTOC&, DWORD) override { return TRUE; }
  BOOL DiscWrite(BOOL, CCdxTOC&, DWORD, void*, DWORD, CCdxActiveCluster&) override { return TRUE; }
  BOOL SessionWrite(BOOL, DWORD) override { return TRUE; }
  BOOL TrackWrite(BOOL, DWORD, ECdxCDBlock*) override { return TRUE; }
  BYTE* BufferGet(DWORD&) override { return nullptr; }
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksWrite(BYTE*, DWORD) override { return TRUE; }
  BOOL BufferLevel(DWORD&) override { return TRUE; }
  BOOL TrackWriteOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock&) override { return TRUE; }
  BOOL WriteClose(DWORD) override { return TRUE; }
  BOOL BlocksWriteAt(BYTE*, DWORD, DWORD) override { return TRUE; }
};

// A reader that answers only Control, recording the codes.
class FakeReader : public CCdxCDReader {
 public:
  DWORD code = 99;
  DWORD_PTR a = 0, b = 0, c = 0;
  BOOL InfoGet(CCdxDeviceInfo&, BOOL) override { return TRUE; }
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) override { return TRUE; }
  BOOL MediumMount(CCdxMedium&, DWORD) override { return TRUE; }
  BOOL MediumRelease(LONG) override { return TRUE; }
  BOOL Control(DWORD c0, DWORD_PTR a0, DWORD_PTR b0, DWORD_PTR c1) override {
    code = c0;
    a = a0;
    b = b0;
    c = c1;
    return TRUE;
  }
  BOOL ReadSpeedList(CArray<DWORD, DWORD>&) override { return TRUE; }
  BOOL MediumGet(CCdxMedium&) override { return TRUE; }
  BOOL TOCRead(CCdxTOC&, DWORD) override { return TRUE; }
  BOOL TrackRead(BOOL, CCdxTrack&, ECdxCDBlock, DWORD) override { return TRUE; }
  BYTE* BufferGet(DWORD&) override { return nullptr; }
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksRead(BYTE*&, DWORD&) override { return TRUE; }
  BOOL TrackReadOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock) override { return TRUE; }
  BOOL TrackReadClose(DWORD) override { return TRUE; }
  BOOL BlocksReadAt(BYTE*, DWORD, DWORD) override { return TRUE; }
};

// Every control call that readers and writers share reaches Control with the
// operation code and arguments of the device interface (written out here as
// the numbers a driver receives).
template <class Fake>
void ExpectSharedControls() {
  Fake device;
  DWORD out = 0;
  BYTE memory[4] = {};
  const auto outp = reinterpret_cast<DWORD_PTR>(&out), mem = reinterpret_cast<DWORD_PTR>(memory);
  const auto none = static_cast<DWORD_PTR>(-1);
  const auto kind = static_cast<EPioneerRWType>(7);
  struct Row {
    const char* name;
    std::function<BOOL(Fake&)> call;
    DWORD code;
    DWORD_PTR a, b, c;
  } rows[] = {
      {"MediumLoad", [](Fake& d) { return d.MediumLoad(); }, 2, 0, none, none},
      {"MediumUnload", [](Fake& d) { return d.MediumUnload(); }, 3, 0, none, none},
      {"Initialize", [](Fake& d) { return d.Initialize(5); }, 1, 1, none, none},
      {"Initialize(FALSE)", [](Fake& d) { return d.Initialize(FALSE); }, 1, 0, none, none},
      {"GetMagazineStatus", [&](Fake& d) { return d.JukeBoxGetMagazineStatus(3, &out); }, 180, 0, 3, outp},
      {"GetDiscStatus", [&](Fake& d) { return d.JukeBoxGetDiscStatus(12, &out); }, 180, 1, 12, outp},
      {"SetDiscStatus", [](Fake& d) { return d.JukeBoxSetDiscStatus(12, 0x55); }, 180, 2, 12, 0x55},
      {"GetMailSlotStatus", [&](Fake& d) { return d.JukeBoxGetMailSlotStatus(&out); }, 180, 3, outp, none},
      {"GetHyperMag", [&](Fake& d) { return d.JukeBoxGetHyperMag(&out); }, 180, 4, outp, none},
      {"GetDoorOpened", [&](Fake& d) { return d.JukeBoxGetDoorOpened(&out); }, 180, 5, outp, none},
      {"LoadDrive", [](Fake& d) { return d.JukeBoxLoadDrive(4, 1); }, 181, 0, 4, 1},
      {"FlipLoadDrive", [](Fake& d) { return d.JukeBoxFlipLoadDrive(4, 1); }, 181, 1, 4, 1},
      {"UnloadDrive", [](Fake& d) { return d.JukeBoxUnloadDrive(1, 4); }, 181, 2, 1, 4},
      {"FlipUnloadDrive", [](Fake& d) { return d.JukeBoxFlipUnloadDrive(1, 4); }, 181, 3, 1, 4},
      {"MoveDisc", [](Fake& d) { return d.JukeBoxMoveDisc(8, 9); }, 181, 4, 8, 9},
      {"FlipMoveDisc", [](Fake& d) { return d.JukeBoxFlipMoveDisc(8, 9); }, 181, 8, 8, 9},
      {"EjectMailSlot", [](Fake& d) { return d.JukeBoxEjectMailSlot(); }, 181, 16, none, none},
      {"EjectHyperMag", [](Fake& d) { return d.JukeBoxEjectHyperMag(); }, 181, 32, none, none},
      {"ReadMemory", [&](Fake& d) { return d.PioneerReadMemory(kind, memory, 4); }, 256, 7, mem, 4},
      {"WriteMemory", [&](Fake& d) { return d.PioneerWriteMemory(kind, memory, 2); }, 512, 7, mem, 2},
      {"LockChanger", [](Fake& d) { return d.PioneerLockChanger(1); }, 1024, 1, none, none},
  };
  for (const Row& r : rows) {
    device.code = 99;
    device.a = device.b = device.c = 0;
    EXPECT_TRUE(r.call(device)) << r.name;
    EXPECT_EQ(r.code, device.code) << r.name;
    EXPECT_EQ(r.a, device.a) << r.name;
    EXPECT_EQ(r.b, device.b) << r.name;
    EXPECT_EQ(r.c, device.c) << r.name;
  }
}

TEST(DeviceInterfaces, ReaderAndWriterShareTheControlCalls) {
  ExpectSharedControls<FakeReader>();
  ExpectSharedControls<FakeWriter>();
}

TEST(WriterInterface, IntersessionGap) {
  FakeWriter writer;
  EXPECT_EQ(writer.IntersessionGap(FALSE), 11250u);
  EXPECT_EQ(writer.IntersessionGap(TRUE), 6750u);
  writer.mounted = TRUE;
  writer.medium.SetState(0);
  writer.medium.SetType(0x300010);
  EXPECT_EQ(writer.IntersessionGap(FALSE), 1898u);
  EXPECT_EQ(writer.IntersessionGap(TRUE), 1898u);
  writer.medium.SetState(-3);
  EXPECT_EQ(writer.IntersessionGap(FALSE), 11250u);
}

TEST(WriterInterface, Wrappers) {
  FakeWriter writer;
  writer.Initialize(5);
  EXPECT_EQ(writer.code, 1u);
  EXPECT_EQ(writer.a, 1u);
  DWORD out = 7;
  writer.PrintAsyncPoll(&out);
  EXPECT_EQ(writer.code, 9u);
  EXPECT_EQ(writer.a, 2u);
  EXPECT_EQ(out, 0u);
  writer.JukeBoxEjectHyperMag();
  EXPECT_EQ(writer.code, 181u);
  EXPECT_EQ(writer.a, 32u);
  writer.TOCClear();
  EXPECT_EQ(writer.code, 0u);
}

}  // namespace

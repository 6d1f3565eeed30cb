// The machine-wide device table: layout, attachment accounting, device
// owners seen across processes, and recovery after a holder died.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "devices/shared_table.h"
#include "devices_test_support.h"
#include "win32/named.h"
#include "win32/threads.h"

using devtest::Child;
using devtest::RecordingLog;

namespace {

constexpr const char* kTable = "QELDeviceManager";

CCdxDeviceInfo Record(const char* product) {
  CCdxDeviceInfo info;
  CCdxDeviceInfo::SetText(info.m_Vendor, "Test");
  CCdxDeviceInfo::SetText(info.m_Product, product);
  info.m_Class = 3;
  return info;
}

TEST(SharedDeviceTable, NewTableIsClearedAndAttached) {
  devtest::UniqueNamespace("new");
  RecordingLog log;
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("devices", &log, kTable, 5000));
  EXPECT_EQ(table.Count(FALSE), 0u);
  EXPECT_EQ(table.ChangeUseCount(0), 1);
  CCdxDeviceInfo info;
  ASSERT_TRUE(table.GetRecord(FALSE, 31, info));
  EXPECT_EQ(info.m_Index, 0xFFFFFFFFu);
  EXPECT_EQ(info.m_MediumMax, 1u);
  EXPECT_FALSE(table.GetRecord(FALSE, 32, info));
  EXPECT_FALSE(table.GetRecord(TRUE, 16, info));
  const std::vector<DWORD> ids = table.PurgeDeadProcesses(FALSE);
  EXPECT_EQ(ids[0], GetCurrentProcessId());
  table.Unlock(&log);
  table.Close();
}

TEST(SharedDeviceTable, SecondAttachOfOneProcessCountsTwice) {
  devtest::UniqueNamespace("twice");
  RecordingLog log;
  CCdxSharedDeviceTable a, b;
  ASSERT_TRUE(a.Open("devices", &log, kTable, 5000));
  a.SetRecord(FALSE, 0, Record("Zero"));
  a.SetCount(FALSE, 1);
  a.Unlock(&log);
  ASSERT_TRUE(b.Open("devices", &log, kTable, 5000));
  EXPECT_EQ(b.ChangeUseCount(0), 2);
  const std::vector<DWORD> ids = b.PurgeDeadProcesses(FALSE);
  EXPECT_EQ(ids[0], GetCurrentProcessId());
  EXPECT_EQ(ids[1], 0u);
  CCdxDeviceInfo info;
  ASSERT_TRUE(b.GetRecord(FALSE, 0, info));
  EXPECT_STREQ(info.m_Product, "Zero");
  b.Unlock(&log);
  b.Close();
  // a is still attached: the table keeps its records.
  ASSERT_TRUE(a.Lock(&log, INFINITE));
  EXPECT_EQ(a.Count(FALSE), 1u);
  EXPECT_EQ(a.ChangeUseCount(0), 1);
  a.Close();
}

TEST(SharedDeviceTable, LastDetachClearsTheTable) {
  devtest::UniqueNamespace("last");
  RecordingLog log;
  CCdxSharedDeviceTable a, b;
  ASSERT_TRUE(a.Open("devices", &log, kTable, 5000));
  a.SetCount(FALSE, 3);
  a.SetOwner(1, 77);
  a.Unlock(&log);
  ASSERT_TRUE(b.Open("devices", &log, kTable, 5000));
  b.Unlock(&log);
  ASSERT_TRUE(a.Lock(&log, INFINITE));
  a.Close();
  // b is now alone: detaching it zeroes counts and owners; a reopening
  // process then starts from an empty table.
  ASSERT_TRUE(b.Lock(&log, INFINITE));
  EXPECT_EQ(b.Count(FALSE), 3u);
  b.Close();
  CCdxSharedDeviceTable c;
  ASSERT_TRUE(c.Open("devices", &log, kTable, 5000));
  EXPECT_EQ(c.Count(FALSE), 0u);
  EXPECT_EQ(c.Owner(1), 0u);
  c.Close();
}

TEST(SharedDeviceTable, LockTimesOutWhileAnotherThreadHoldsIt) {
  devtest::UniqueNamespace("timeout");
  RecordingLog log;
  CCdxSharedDeviceTable a;
  ASSERT_TRUE(a.Open("devices", &log, kTable, 5000));
  // The mutex is held by this thread; a second table object on another
  // thread must time out with event 16952.
  BOOL opened = TRUE;
  RecordingLog other;
  std::thread t([&] {
    CCdxSharedDeviceTable b;
    opened = b.Open("devices", &other, kTable, 50);
  });
  t.join();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(other.Has(kCdxMsgDeviceTableTimeout));
  a.Close();
}

// A job's worker and the window's thread share one manager and so one
// table object, and take turns with its lock. The mark of whether this
// object holds the mutex stays with the thread that holds it, so closing
// the table while holding it frees the table for the next opener.
TEST(SharedDeviceTable, ThreadsOfOneProcessTakeTurnsWithOneTable) {
  devtest::UniqueNamespace("turns");
  RecordingLog log;
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("devices", &log, kTable, 5000));
  table.SetCount(FALSE, 1);
  table.Unlock(&log);
  auto turns = [&table](bool owns) {
    for (int i = 0; i < 300; ++i) {
      if (!table.Lock(nullptr, INFINITE)) continue;
      if (owns) table.SetOwner(0, i % 2 == 0 ? GetCurrentProcessId() : 0);
      else table.Owner(0);
      table.Unlock(nullptr);
    }
  };
  std::thread worker(turns, false);
  turns(true);
  worker.join();
  ASSERT_TRUE(table.Lock(&log, INFINITE));
  table.Close();
  BOOL opened = FALSE;
  std::thread next([&] {
    CCdxSharedDeviceTable b;
    opened = b.Open("devices", nullptr, kTable, 5000);
  });
  next.join();
  EXPECT_TRUE(opened);
}

TEST(SharedDeviceTable, ForgedCountsAreClamped) {
  devtest::UniqueNamespace("forged");
  RecordingLog log;
  CCdxSharedDeviceTable a;
  ASSERT_TRUE(a.Open("devices", &log, kTable, 5000));
  // Another process of the user wrote nonsense into the counts.
  HANDLE mapping = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, (std::string(kTable) + ".mmf").c_str());
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  const DWORD huge = 0x7FFFFFFF;
  std::memcpy(view, &huge, 4);
  std::memcpy(view + 4, &huge, 4);
  EXPECT_EQ(a.Count(FALSE), 32u);
  EXPECT_EQ(a.Count(TRUE), 16u);
  EXPECT_EQ(a.Owner(0xFFFFFFFFu), 0u);
  EXPECT_FALSE(a.SetOwner(32, 1));
  EXPECT_GT(a.Repair(), 0u);
  DWORD stored;
  std::memcpy(&stored, view, 4);
  EXPECT_EQ(stored, 32u);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  a.Close();
}

// ---- across processes -------------------------------------------------------------

// The child side: attaches to the table named by the parent's namespace,
// acts, reports and waits.
TEST(SharedDeviceTableChild, Run) {
  const char* action = devtest::ChildAction();
  if (action == nullptr) GTEST_SKIP() << "runs only as a child of another test";
  RecordingLog log;
  CCdxSharedDeviceTable table;
  if (!table.Open("child", &log, kTable, 10000)) {
    devtest::Report("open-failed");
    return;
  }
  const std::string what = action;
  if (what == "lock-device") {
    CCdxDeviceInfo info;
    table.GetRecord(FALSE, 0, info);
    table.SetOwner(2, GetCurrentProcessId());
    table.Unlock(&log);
    devtest::Report(std::string("seen ") + info.m_Product + " " + std::to_string(table.Count(FALSE)));
    devtest::AwaitParent();
    table.Lock(&log, INFINITE);
    devtest::Report("owner-seen " + std::to_string(table.Owner(5)));
    table.Close();
  } else if (what == "die-holding") {
    // Own device 1, damage the counts and end while holding the mutex.
    table.SetOwner(1, GetCurrentProcessId());
    table.SetCount(FALSE, 1);
    devtest::Report("holding");
    devtest::AwaitParent();
    _exit(0);
  }
}

TEST(SharedDeviceTable, TwoProcessesSeeOneTableAndEachOthersLocks) {
  devtest::UniqueNamespace("procs");
  RecordingLog log;
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("parent", &log, kTable, 5000));
  CCdxDeviceInfo zero = Record("ImageDisc");
  zero.m_Index = 0;
  table.SetRecord(FALSE, 0, zero);
  for (DWORD i = 1; i < 6; ++i) table.SetRecord(FALSE, i, Record("Other"));
  table.SetCount(FALSE, 6);
  table.Unlock(&log);

  Child child = Child::Start("SharedDeviceTableChild.Run", "lock-device");
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.ReadLine(), "seen ImageDisc 6");
  ASSERT_TRUE(table.Lock(&log, INFINITE));
  EXPECT_EQ(table.Owner(2), static_cast<DWORD>(child.pid));
  EXPECT_EQ(table.ChangeUseCount(0), 2);
  table.SetOwner(5, GetCurrentProcessId());
  table.Unlock(&log);
  close(child.toChild);
  child.toChild = -1;
  EXPECT_EQ(child.ReadLine(), "owner-seen " + std::to_string(GetCurrentProcessId()));
  const int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(table.Lock(&log, INFINITE));
  EXPECT_EQ(table.ChangeUseCount(0), 1);
  EXPECT_EQ(table.Count(FALSE), 6u);  // the child's detach left the records
  table.Close();
}

TEST(SharedDeviceTable, ProcessKilledHoldingTheLockLeavesARecoverableTable) {
  devtest::UniqueNamespace("killed");
  RecordingLog log;
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("parent", &log, kTable, 5000));
  for (DWORD i = 0; i < 4; ++i) table.SetRecord(FALSE, i, Record("Unit"));
  table.SetCount(FALSE, 4);
  table.Unlock(&log);

  Child child = Child::Start("SharedDeviceTableChild.Run", "die-holding");
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(child.ReadLine(), "holding");
  kill(child.pid, SIGKILL);
  child.Finish();

  // The next lock finds the mutex abandoned, repairs and goes on.
  ASSERT_TRUE(table.Lock(&log, 10000));
  EXPECT_TRUE(log.Has(kCdxMsgDeviceTableRepaired));
  EXPECT_EQ(table.Owner(1), 0u);          // the dead process's lock is gone
  EXPECT_EQ(table.ChangeUseCount(0), 1);  // and its attachment
  EXPECT_EQ(table.Count(FALSE), 1u);
  CCdxDeviceInfo info;
  ASSERT_TRUE(table.GetRecord(FALSE, 0, info));
  EXPECT_EQ(info.m_Index, 0u);
  table.Unlock(&log);
  // The table works on: another lock is an ordinary one.
  ASSERT_TRUE(table.Lock(&log, 1000));
  table.Close();
}

TEST(SharedDeviceTable, OpenAfterAHolderDiedRepairsTheTable) {
  devtest::UniqueNamespace("killed-open");
  RecordingLog log;
  CCdxSharedDeviceTable first;
  ASSERT_TRUE(first.Open("parent", &log, kTable, 5000));
  for (DWORD i = 0; i < 3; ++i) first.SetRecord(FALSE, i, Record("Unit"));
  first.SetCount(FALSE, 3);
  first.Unlock(&log);

  Child child = Child::Start("SharedDeviceTableChild.Run", "die-holding");
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(child.ReadLine(), "holding");
  kill(child.pid, SIGKILL);
  child.Finish();

  // A new attachment meets the abandoned mutex while it opens the table.
  RecordingLog second;
  CCdxSharedDeviceTable table;
  ASSERT_TRUE(table.Open("parent", &second, kTable, 10000));
  EXPECT_TRUE(second.Has(kCdxMsgDeviceTableRepaired));
  EXPECT_EQ(table.Owner(1), 0u);
  EXPECT_EQ(table.ChangeUseCount(0), 2);  // this process twice, the dead one gone
  table.Close();
  ASSERT_TRUE(first.Lock(&log, INFINITE));
  first.Close();
}

}  // namespace

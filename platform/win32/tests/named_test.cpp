// Named objects: create/open rules, name spaces, access, lifetime, file
// mappings, and sharing between two real processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "kernel_test_support.h"
#include "win32/windows.h"

namespace {

// Each test starts in a name space of its own, so a name such as "Shared" cannot meet an object of
// another test or of another run on the same machine.
class NamedObjects : public ::testing::Test {
 protected:
  void SetUp() override { kerneltest::UseOwnNamespace(); }
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST_F(NamedObjects, SecondCreateReportsAlreadyExistsAndSharesTheObject) {
  HANDLE first = CreateEvent(nullptr, TRUE, FALSE, "QuestionView");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The second create's own parameters are ignored: it opens the first.
  HANDLE second = CreateEvent(nullptr, FALSE, TRUE, "QuestionView");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The second create asked for a signalled event. The timeout shows that the first one's
  // unsignalled state was kept.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // still manual-reset
  CloseHandle(first);
  CloseHandle(second);

  HANDLE mutex = CreateMutex(nullptr, TRUE, "OnlyOneInstance");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE again = CreateMutex(nullptr, TRUE, "OnlyOneInstance");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // One release has to free the mutex completely. Had the second create also granted ownership,
  // this thread would own it twice and the release through the other handle would succeed.
  ASSERT_TRUE(ReleaseMutex(mutex));
  // Initial ownership of the second create was not granted.
  EXPECT_FALSE(ReleaseMutex(again));
  CloseHandle(again);
  CloseHandle(mutex);

  HANDLE semaphore = CreateSemaphore(nullptr, 10, 10, "Counting");
  HANDLE other = CreateSemaphore(nullptr, 0, 3, "Counting");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The count is already at the first create's maximum of 10, so adding 10 more is refused as a
  // whole.
  EXPECT_FALSE(ReleaseSemaphore(other, 10, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  LONG previous = -1;
  // After ten waits the count is 0, and adding 10 fits the first create's maximum. With the second
  // create's maximum of 3 this release would fail. The -1 in previous shows whether the call wrote
  // the old count.
  EXPECT_TRUE(ReleaseSemaphore(other, 10, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(semaphore);
  CloseHandle(other);
}

TEST_F(NamedObjects, MutexCreatedOwnedBelongsToTheCreatingThread) {
  HANDLE mutex = nullptr;
  std::thread creator([&] {
    // The last error belongs to the calling thread, so it has to be checked in here and not after
    // the join.
    mutex = CreateMutex(nullptr, TRUE, "CreatedOwned");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  });
  // The thread ends without releasing the mutex, and the join makes sure that it has ended before
  // the wait below.
  creator.join();
  ASSERT_NE(mutex, nullptr);
  // Owned from the start by the thread that made it, and abandoned with it.
  EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED_0);
  // A wait that reports abandonment still grants ownership, once. The first release therefore
  // succeeds and the second finds nothing owned.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(NamedObjects, OpenFindsOnlyExistingObjectsOfTheSameKind) {
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "Shared");
  HANDLE opened = OpenEvent(EVENT_ALL_ACCESS, FALSE, "Shared");
  ASSERT_NE(opened, nullptr);
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // One name space for all kinds.
  EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, "Shared"), nullptr);
  // The name exists but belongs to an event, so the error differs from the ERROR_FILE_NOT_FOUND of
  // a missing name.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A create does not fall back to opening when the kinds differ: it returns null, not a handle
  // with ERROR_ALREADY_EXISTS.
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "Shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "Shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(opened);
  CloseHandle(event);
}

TEST_F(NamedObjects, GlobalAndLocalPrefixesNameTheSameObject) {
  HANDLE global = CreateEvent(nullptr, TRUE, FALSE, "Global\\Stop");
  HANDLE local = OpenEvent(EVENT_ALL_ACCESS, FALSE, "Local\\Stop");
  HANDLE plain = OpenEvent(EVENT_ALL_ACCESS, FALSE, "Stop");
  ASSERT_NE(local, nullptr);
  ASSERT_NE(plain, nullptr);
  SetEvent(plain);
  // The event was set through the plain name and is seen through the "Local\" one, so both handles
  // reach the same state.
  EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_OBJECT_0);
  HANDLE both[2] = {global, local};
  // Two handles of one object in a wait-all are the same object twice.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
  CloseHandle(global);
  CloseHandle(local);
  CloseHandle(plain);
}

TEST_F(NamedObjects, NamespaceVariableKeepsRunsApart) {
  HANDLE here = CreateEvent(nullptr, TRUE, FALSE, "Apart");
  // The path is taken before the name space changes, to be compared with the one that the same
  // name gives afterwards.
  std::string path = win32::NamedObjectPath("Apart");
  kerneltest::UseOwnNamespace();
  EXPECT_NE(win32::NamedObjectPath("Apart"), path);
  HANDLE there = CreateEvent(nullptr, TRUE, FALSE, "Apart");
  // The first "Apart" is still open at this point. ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS
  // shows that a second, separate object was made.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(there);
  CloseHandle(here);
}

TEST_F(NamedObjects, OnlyTheOwnerMayUseThem) {
  HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 33800, "QELDeviceManager.mmf");
  ASSERT_NE(mapping, nullptr);
  struct stat st;
  ASSERT_EQ(stat(win32::NamedObjectPath("QELDeviceManager.mmf").c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  CloseHandle(mapping);
  // A file under the name that others could write is never trusted.
  std::string path = win32::NamedObjectPath("Squatted");
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The mode given to open() is cut by the process's umask, so the write bits for group and others
  // are set in a separate step.
  fchmod(fd, 0666);
  // The contents are 64 KiB of a non-zero byte, so the file is neither empty nor zero-filled when
  // its mode stops being the reason for refusal.
  std::vector<char> junk(65536, 'x');
  ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  close(fd);
  EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Squatted"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Nor is a file with the right mode but no valid contents.
  chmod(path.c_str(), 0600);
  EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "Squatted"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Both creates failed and left no handle whose closing could remove the file, so the test
  // deletes it itself.
  unlink(path.c_str());
}

TEST_F(NamedObjects, ObjectGoesWithItsLastHandle) {
  HANDLE first = CreateEvent(nullptr, TRUE, TRUE, "Transient");
  HANDLE second = OpenEvent(SYNCHRONIZE, FALSE, "Transient");
  std::string path = win32::NamedObjectPath("Transient");
  EXPECT_TRUE(Exists(path));
  CloseHandle(first);
  // One of two handles is closed, and the object must stay for the other.
  EXPECT_TRUE(Exists(path));
  CloseHandle(second);
  EXPECT_FALSE(Exists(path));
  HANDLE fresh = CreateEvent(nullptr, TRUE, FALSE, "Transient");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The first "Transient" was created signalled. A timeout here shows that none of its state
  // passed to the new object of the same name.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST_F(NamedObjects, ObjectOfACrashedProcessDoesNotSurvive) {
  // The helper creates a signalled event and is killed without closing it.
  EXPECT_EQ(kerneltest::RunPeer("create-and-crash Leftover"), 128 + 9);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, "Leftover");
  ASSERT_NE(event, nullptr);
  // A leftover of the killed helper would show up twice: as ERROR_ALREADY_EXISTS here, and as a
  // wait that succeeds at once below, since the helper's event was signalled.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
  EXPECT_FALSE(Exists(win32::NamedObjectPath("Leftover")));
}

TEST_F(NamedObjects, NextProcessRemovesOrphansOfCrashedOnes) {
  // RunPeer reports death by a signal as 128 plus the signal number, so SIGKILL, which is 9, gives
  // 137.
  EXPECT_EQ(kerneltest::RunPeer("create-and-crash Orphan"), 128 + 9);
  // This test creates and opens no named object itself. The cleanup checked at the end therefore
  // has to come from the second helper.
  std::string path = win32::NamedObjectPath("Orphan");
  // A creator that died before publishing leaves a half-made segment.
  std::string unpublished = path + "+new+999999999-1-0";
  int fd = open(unpublished.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // Any later process cleans up on its first named object.
  EXPECT_EQ(kerneltest::RunPeer("wait-mutex NoSuchMutex"), 90);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(unpublished));
}

TEST_F(NamedObjects, NamedMappingIsSharedAndOutlivesItsHandleWhileMapped) {
  HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 33800, "Table.mmf");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // A length of 0 maps everything from the offset to the end, here all 33800 bytes.
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // New mappings read as zero.
  EXPECT_EQ(view[0], 0);
  // Index 33799 is the last byte of the mapping, so the whole requested size must be reachable.
  EXPECT_EQ(view[33799], 0);
  view[33799] = 0xA5;
  HANDLE again = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 33800, "Table.mmf");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenFileMapping(FILE_MAP_READ, FALSE, "Table.mmf");
  ASSERT_NE(opened, nullptr);
  // From here only the read-only handle and the first view hold the object, and the byte written
  // through that view must still be visible.
  CloseHandle(mapping);
  CloseHandle(again);
  auto* reader = static_cast<const BYTE*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 33800));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader[33799], 0xA5);
  // A read-only open cannot map for writing; views beyond the size fail.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  // One byte more than the 33800 that exist.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 33801), nullptr);
  // Offset 100 lies inside the mapping but is refused as well: a view has to start at a multiple
  // of the allocation granularity.
  EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_READ, 0, 100, 0), nullptr);
  CloseHandle(opened);
  // The views keep the object alive.
  EXPECT_TRUE(Exists(win32::NamedObjectPath("Table.mmf")));
  // The flushed range may start in the middle of a view, at an address that is not on a page
  // boundary.
  EXPECT_TRUE(FlushViewOfFile(view + 100, 10));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // No handle is left, so this second unmap drops the last use of the object, and its file must be
  // gone right after it.
  EXPECT_TRUE(UnmapViewOfFile(reader));
  EXPECT_FALSE(Exists(win32::NamedObjectPath("Table.mmf")));
  // The address was already unmapped above, so a repeated unmap has to fail and not count as a
  // second release.
  EXPECT_FALSE(UnmapViewOfFile(view));
}

TEST_F(NamedObjects, LargeAnonymousMapping) {
  // This is 33 MiB, and the first, middle and last bytes are touched to show that the whole range
  // is backed.
  const DWORD size = 34603008;
  HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr);
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The view alone must keep the memory alive for the accesses below.
  CloseHandle(mapping);
  view[0] = 1;
  view[size - 1] = 2;
  EXPECT_EQ(view[size / 2], 0);
  EXPECT_EQ(view[size - 1], 2);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // Without a file there is no size to take over, so a size of 0 is an invalid parameter.
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(NamedObjects, MappingOfAFile) {
  kerneltest::TempDir dir;
  std::string path = dir.Path() + "/mapped.bin";
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // An empty file cannot be mapped at its own size.
  EXPECT_EQ(CreateFileMapping(file, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  // A larger size extends the file.
  HANDLE mapping = CreateFileMapping(file, nullptr, PAGE_READWRITE, 0, 10000, nullptr);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);  // the mapping keeps the file
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Ten bytes from 9990 fill the file exactly up to its last byte, 9999.
  std::memcpy(view + 9990, "0123456789", 10);
  // A length of 0 flushes from the given address to the end of the view.
  EXPECT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(mapping);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file must have the requested size exactly, not one rounded up to whole pages.
  EXPECT_EQ(st.st_size, 10000);
  // Read back through a read-only mapping; writing through it is refused.
  file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Size 0 takes the file's current size. It works now because the file has 10000 bytes, while the
  // same request failed on the empty file above.
  mapping = CreateFileMapping(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  auto* reader = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(std::string(reader + 9990, 10), "0123456789");
  // Bytes that came from extending the file and were not written read as zero.
  EXPECT_EQ(reader[0], 0);
  UnmapViewOfFile(reader);
  CloseHandle(mapping);
  CloseHandle(file);
}

// Two processes count under one named mutex into one named mapping.
TEST_F(NamedObjects, TwoProcessesShareAMappingUnderAMutex) {
  HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Counter.mmf");
  HANDLE mutex = CreateMutex(nullptr, FALSE, "Counter.mtx");
  ASSERT_NE(mapping, nullptr);
  ASSERT_NE(mutex, nullptr);
  // volatile makes every round do a real load and a real store on the shared memory. Exclusion
  // between the processes comes from the mutex alone.
  auto* counter = static_cast<volatile uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(counter, nullptr);
  const int rounds = 20000;
  HANDLE peer = kerneltest::Start("\"" + kerneltest::PeerPath() + "\" counter Counter.mmf Counter.mtx " +
                                  std::to_string(rounds));
  ASSERT_NE(peer, nullptr);
  for (int i = 0; i < rounds; ++i) {
    // The limit of 60 seconds turns a stuck peer into a test failure instead of a hang.
    ASSERT_EQ(WaitForSingleObject(mutex, 60000), WAIT_OBJECT_0);
    // The load and the store are separate steps, so without the mutex both processes could read
    // the same value and one increment would be lost.
    uint32_t value = *counter;
    *counter = value + 1;
    ReleaseMutex(mutex);
  }
  ASSERT_EQ(WaitForSingleObject(peer, 60000), WAIT_OBJECT_0);
  // The code starts at a failing value, so a query that does not write it cannot pass for success.
  DWORD code = 1;
  GetExitCodeProcess(peer, &code);
  EXPECT_EQ(code, 0u);
  // Each side adds 20000, so 40000 means that no increment was lost. The peer has ended, so
  // reading without the mutex is fine.
  EXPECT_EQ(*counter, static_cast<uint32_t>(2 * rounds));
  UnmapViewOfFile(const_cast<uint32_t*>(counter));
  CloseHandle(peer);
  CloseHandle(mapping);
  CloseHandle(mutex);
}

// An event set in one process wakes a waiter in the other, both ways.
TEST_F(NamedObjects, EventsSignalAcrossProcesses) {
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, "Go");
  // "Reply" resets itself when a wait consumes it. The short wait below times out and so leaves it
  // untouched for the wait-all.
  HANDLE reply = CreateEvent(nullptr, FALSE, FALSE, "Reply");
  HANDLE peer = kerneltest::Start("\"" + kerneltest::PeerPath() + "\" ping Go Reply");
  ASSERT_NE(peer, nullptr);
  // The peer blocks on "Go" until we set it, then sets "Reply".
  EXPECT_EQ(WaitForSingleObject(reply, 100), WAIT_TIMEOUT);
  SetEvent(go);
  HANDLE both[2] = {reply, peer};
  // The wait-all needs the reply and the end of the peer, so the exit code is final when it is
  // read below.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(peer, &code);
  EXPECT_EQ(code, 11u);  // its wait ended with WAIT_OBJECT_0
  CloseHandle(peer);
  CloseHandle(go);
  CloseHandle(reply);
}

// A process that dies holding a named mutex leaves it abandoned: the next
// waiter, in this process or a third one, gets WAIT_ABANDONED once.
TEST_F(NamedObjects, MutexOfADeadProcessIsAbandoned) {
  struct Case {
    const char* how;
    bool waitHere;
  } cases[] = {{"kill", true}, {"exit", true}, {"kill", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.waitHere ? " / wait here" : " / wait in another process"));
    // A new name space for each case keeps the abandoned state of one case from reaching the next
    // under the same names.
    kerneltest::UseOwnNamespace();
    HANDLE mutex = CreateMutex(nullptr, FALSE, "QELDeviceManager.mtx");
    HANDLE held = CreateEvent(nullptr, TRUE, FALSE, "Held");
    ASSERT_NE(mutex, nullptr);
    // RunPeer gives back the exit code, so the owner is already dead when the checks start. "kill"
    // ends it with SIGKILL, and "exit" lets it end normally while it still owns the mutex.
    EXPECT_EQ(kerneltest::RunPeer(std::string("hold-mutex QELDeviceManager.mtx Held ") + c.how),
              std::string(c.how) == "kill" ? 128 + 9 : 0);
    // The event is manual-reset and held open here, so it outlives the peer. It being set proves
    // that the peer really owned the mutex before it died.
    ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
    if (c.waitHere) {
      EXPECT_EQ(WaitForSingleObject(mutex, 60000), WAIT_ABANDONED_0);
      EXPECT_TRUE(ReleaseMutex(mutex));
      // Abandonment is reported once: after the release the mutex is an ordinary free one again.
      EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
      EXPECT_TRUE(ReleaseMutex(mutex));
    } else {
      // The helper's exit codes carry the result of its wait: 10 for abandoned, then 11 for a
      // normal one once the first helper has released the mutex.
      EXPECT_EQ(kerneltest::RunPeer("wait-mutex QELDeviceManager.mtx"), 10);
      EXPECT_EQ(kerneltest::RunPeer("wait-mutex QELDeviceManager.mtx"), 11);
    }
    CloseHandle(held);
    CloseHandle(mutex);
  }
}

// A waiter already blocked when the owner process dies is woken.
TEST_F(NamedObjects, BlockedWaiterSeesOwnerProcessDie) {
  HANDLE mutex = CreateMutex(nullptr, FALSE, "Busy.mtx");
  HANDLE held = CreateEvent(nullptr, TRUE, FALSE, "BusyHeld");
  HANDLE finish = CreateEvent(nullptr, TRUE, FALSE, "BusyFinish");
  PROCESS_INFORMATION info{};
  // The peer takes the mutex, says so, then waits for "BusyFinish" forever.
  HANDLE owner = kerneltest::Start("\"" + kerneltest::PeerPath() + "\" hold-then-wait Busy.mtx BusyHeld BusyFinish",
                                   &info);
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);
  // A timeout confirms that the peer owns the mutex. Were it free, the wait below would not block
  // at all.
  EXPECT_EQ(WaitForSingleObject(mutex, 50), WAIT_TIMEOUT);
  std::thread killer([&] {
    // Kill it once this thread sees the main thread blocked on the mutex.
    win32::SyncCell* cell = win32::HandleAs<win32::Waitable>(mutex)->Cell();
    for (;;) {
      // The waiter count is shared state, so each poll takes the cell's lock for the read and
      // drops it before yielding, which lets the main thread get in and register.
      pthread_mutex_lock(&cell->lock);
      uint32_t waiters = cell->waiters;
      pthread_mutex_unlock(&cell->lock);
      if (waiters > 0) break;
      SwitchToThread();
    }
    // Killing the peer earlier could let the main thread find the mutex already abandoned, which
    // would not test the waking of a blocked waiter.
    TerminateProcess(owner, 1);
  });
  EXPECT_EQ(WaitForSingleObject(mutex, 60000), WAIT_ABANDONED_0);
  // The killer thread uses the owner and mutex handles by reference, so it has to finish before
  // they are closed.
  killer.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(info.hThread);
  CloseHandle(owner);
  CloseHandle(held);
  CloseHandle(finish);
  CloseHandle(mutex);
}

}  // namespace

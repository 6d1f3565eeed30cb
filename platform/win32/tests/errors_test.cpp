/*
 * Checks that the last error belongs to one thread, how errno values become Windows codes, and how
 * CloseHandle treats bad handles and live objects. The probe object counts its closes and
 * deletions through pointers into the test, so the counts can still be read after the object is
 * gone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "win32/errors.h"
#include "win32/kobject.h"

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // The odd start value shows that the thread really stored the 0 it saw.
  DWORD seenByOther = 12345;
  std::thread([&] { seenByOther = GetLastError(); }).join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(LastError, ErrnoMapping) {
  struct Row {
    int err;
    DWORD code;
  } rows[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},   {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},      {ENOTDIR, ERROR_PATH_NOT_FOUND}, {0, ERROR_SUCCESS},
  };
  for (const Row& row : rows) EXPECT_EQ(Win32ErrorFromErrno(row.err), row.code) << row.err;
}

TEST(Handles, CloseOfNullOrInvalidFails) {
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

namespace {
struct Probe : win32::KernelObject {
  explicit Probe(int* closes, int* deletes) : closes_(closes), deletes_(deletes) {}
  ~Probe() override { ++*deletes_; }
  void OnClose() override { ++*closes_; }
  const char* Kind() const override { return "probe"; }
  int* closes_;
  int* deletes_;
};
}  // namespace

TEST(Handles, CloseDropsOneReference) {
  int closes = 0, deletes = 0;
  auto* probe = new Probe(&closes, &deletes);
  // With this second reference CloseHandle runs OnClose but leaves the object alive; the Release
  // below drops the last one and deletes it.
  probe->AddRef();
  HANDLE h = win32::ToHandle(probe);
  EXPECT_EQ(win32::HandleAs<Probe>(h), probe);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(deletes, 0);
  probe->Release();
  EXPECT_EQ(deletes, 1);
}

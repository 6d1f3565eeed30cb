// Version, memory status, global memory blocks, system error texts, names,
// environment and debug output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/sysinfo.h"

namespace {

TEST(SysInfoTest, VersionIsNt51) {
  // The version is packed into one number: major in the lowest byte, minor in the next, build in
  // the high word. For 5, 1 and 2600 that gives 0x0A280105, with the top bit clear.
  DWORD version = GetVersion();
  EXPECT_EQ(LOBYTE(LOWORD(version)), 5);
  EXPECT_EQ(HIBYTE(LOWORD(version)), 1);
  EXPECT_EQ(version & 0x80000000u, 0u);  // NT family
  EXPECT_EQ(HIWORD(version), 2600);

  OSVERSIONINFOEX ex{};
  // The size field tells the call which of the two structures it was given, so it has to be set
  // first. The cast works because the extended structure begins with the fields of the plain one.
  ex.dwOSVersionInfoSize = sizeof(ex);
  ASSERT_TRUE(GetVersionEx(reinterpret_cast<LPOSVERSIONINFO>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 5u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(ex.wSuiteMask & VER_SUITE_PERSONAL, 0);
  EXPECT_STREQ(ex.szCSDVersion, "Service Pack 3");

  OSVERSIONINFO plain{};
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionEx(&plain));
  EXPECT_EQ(plain.dwBuildNumber, 2600u);
  // Too small for either structure, so the call must refuse it.
  plain.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionEx(&plain));
}

TEST(SysInfoTest, MemoryStatusTellsTheTruth) {
  MEMORYSTATUSEX status{};
  // An input, not a result: the call checks it, as the refusal with a length of 4 at the end
  // shows.
  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  // An independent figure to compare with, widened to 64 bits before multiplying so that the
  // product cannot overflow a narrower type.
  uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // MemTotal and the page count describe the same memory within a few MiB.
  EXPECT_LE(status.ullTotalPhys, physical + (64u << 20));
  // The allowance is added to the left side because subtracting it from an unsigned total could
  // wrap. Together with the check above, a page count worth 8192 MiB accepts totals from 7936 to
  // 8256 MiB.
  EXPECT_GE(status.ullTotalPhys + (256u << 20), physical);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);
  EXPECT_GE(status.ullTotalPageFile, status.ullTotalPhys);
  MEMORYSTATUS old{};
  // The older call needs no length beforehand; it fills in the field itself, which the next check
  // confirms.
  GlobalMemoryStatus(&old);
  EXPECT_EQ(old.dwLength, sizeof(old));
  EXPECT_EQ(old.dwTotalPhys, status.ullTotalPhys);
  status.dwLength = 4;
  EXPECT_FALSE(GlobalMemoryStatusEx(&status));
}

TEST(SysInfoTest, MovableBlocks) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 100u);
  // A movable block has to be locked to get at its bytes. The address holds for this lock and is
  // fetched anew after the reallocation.
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0);
  EXPECT_NE(static_cast<void*>(bytes), block);  // a movable handle is not the address
  EXPECT_EQ(GlobalHandle(bytes), block);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 1u);
  // A nonzero pattern marks the old contents, so the check after growing can tell kept bytes from
  // newly zeroed ones.
  std::memset(bytes, 0x5A, 100);
  // The growing pattern of the toolkit's incremental blocks: unlock,
  // reallocate zeroed, lock again.
  EXPECT_FALSE(GlobalUnlock(block));
  // GlobalUnlock returns FALSE both when the lock count reaches 0 and when it fails. Only the last
  // error separates the two: NO_ERROR here, ERROR_NOT_LOCKED for the surplus unlock further down.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  // The handle stays the same even if the memory moves, so holders of the handle need no update,
  // but pointers taken earlier do.
  EXPECT_EQ(GlobalReAlloc(block, 5000, GMEM_MOVEABLE | GMEM_ZEROINIT), block);
  bytes = static_cast<BYTE*>(GlobalLock(block));
  // Byte 99 is the last of the old block, 100 the first of the new part and 4999 the very last, so
  // both edges of the growth are covered.
  EXPECT_EQ(bytes[99], 0x5A);
  EXPECT_EQ(bytes[100], 0);
  EXPECT_EQ(bytes[4999], 0);
  EXPECT_EQ(GlobalSize(block), 5000u);
  EXPECT_EQ(GlobalHandle(bytes), block);
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  // GlobalFree returns null on success and the handle itself on failure, as the second attempt at
  // the end shows.
  EXPECT_EQ(GlobalFree(block), nullptr);
  // A freed or foreign pointer is no block.
  EXPECT_EQ(GlobalHandle(bytes), nullptr);
  int local = 0;
  EXPECT_EQ(GlobalHandle(&local), nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_EQ(GlobalFree(block), block);
}

TEST(SysInfoTest, FixedBlocks) {
  HGLOBAL block = GlobalAlloc(GPTR, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), block);  // a fixed block's handle is its address
  EXPECT_EQ(GlobalHandle(block), block);
  // The last of the 16 bytes; GPTR asks for a fixed block that is zeroed.
  EXPECT_EQ(static_cast<BYTE*>(block)[15], 0);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(SysInfoTest, SystemErrorTextsExist) {
  // clang-format off
  const DWORD codes[] = {ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                         ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_NO_MORE_FILES,
                         ERROR_WRITE_PROTECT, ERROR_NOT_READY, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
                         ERROR_HANDLE_EOF, ERROR_HANDLE_DISK_FULL, ERROR_NOT_SUPPORTED, ERROR_FILE_EXISTS,
                         ERROR_INVALID_PARAMETER, ERROR_DISK_FULL, ERROR_INSUFFICIENT_BUFFER,
                         ERROR_INVALID_NAME, ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND, ERROR_NEGATIVE_SEEK,
                         ERROR_DIR_NOT_EMPTY, ERROR_ALREADY_EXISTS, ERROR_ENVVAR_NOT_FOUND, ERROR_MORE_DATA,
                         ERROR_NO_MORE_ITEMS, ERROR_DIRECTORY, ERROR_NOT_OWNER, ERROR_TOO_MANY_POSTS,
                         ERROR_OPERATION_ABORTED, ERROR_IO_PENDING, ERROR_BADKEY, ERROR_CANTOPEN,
                         ERROR_CANTREAD, ERROR_CANTWRITE, ERROR_SERVICE_DOES_NOT_EXIST, ERROR_TIMEOUT,
                         ERROR_NOT_FOUND, ERROR_CANCELLED, ERROR_INVALID_WINDOW_HANDLE, ERROR_BUSY,
                         ERROR_CRC, ERROR_SEEK, ERROR_GEN_FAILURE, ERROR_INVALID_DATA};
  // clang-format on
  for (DWORD code : codes) {
    // Each code must have a text of its own, ending in a line break. The returned length leaves
    // out the terminator, so the break sits at length - 2.
    char buffer[512];
    DWORD length = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof(buffer), nullptr);
    EXPECT_GT(length, 2u) << code;
    EXPECT_EQ(std::string(buffer).substr(length - 2), "\r\n") << code;
    EXPECT_FALSE(win32::SystemErrorText(code).empty()) << code;
  }
  // SystemErrorText gives the sentence without the line break that FormatMessage appends.
  EXPECT_EQ(win32::SystemErrorText(ERROR_SHARING_VIOLATION),
            "The process cannot access the file because it is being used by another process.");
  // An allocated buffer is freed with LocalFree.
  char* allocated = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer to fill
  // in, hence the cast, and the size is only a minimum.
  DWORD length = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                               ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr);
  ASSERT_NE(allocated, nullptr);
  // Built from pointer and length, so a wrong length fails as well as a wrong text.
  EXPECT_EQ(std::string(allocated, length), "Access is denied.\r\n");
  EXPECT_EQ(LocalFree(allocated), nullptr);
  // Unknown codes and small buffers.
  char small[4];
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7654321, 0, small, sizeof(small), nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // The text takes 19 characters and a terminator, far more than 4 bytes. The call returns 0
  // rather than a shortened text.
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof(small), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SysInfoTest, EnvironmentVariables) {
  ASSERT_TRUE(SetEnvironmentVariable("QEL_SYSINFO_TEST", "value"));
  char buffer[16];
  // On success the result is the length without the terminator, 5 for "value". If the buffer is
  // too small it is the size needed with the terminator, 6, so a result below the buffer size
  // means success.
  EXPECT_EQ(GetEnvironmentVariable("QEL_SYSINFO_TEST", buffer, sizeof(buffer)), 5u);
  EXPECT_STREQ(buffer, "value");
  EXPECT_EQ(GetEnvironmentVariable("QEL_SYSINFO_TEST", buffer, 3), 6u);  // size needed
  // A null value removes the variable.
  ASSERT_TRUE(SetEnvironmentVariable("QEL_SYSINFO_TEST", nullptr));
  EXPECT_EQ(GetEnvironmentVariable("QEL_SYSINFO_TEST", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // An equals sign separates name and value in the environment, so it is refused inside a name.
  EXPECT_FALSE(SetEnvironmentVariable("A=B", "x"));
}

TEST(SysInfoTest, ComputerAndUserNames) {
  char buffer[256];
  DWORD size = sizeof(buffer);
  ASSERT_TRUE(GetComputerName(buffer, &size));
  // On success GetComputerName reports the length without the terminator, while GetUserName below
  // counts it.
  EXPECT_EQ(size, std::strlen(buffer));
  EXPECT_GT(size, 0u);
  // Only the bare host name is wanted, without a domain part.
  EXPECT_EQ(std::strchr(buffer, '.'), nullptr);
  DWORD tiny = 1;
  EXPECT_FALSE(GetComputerName(buffer, &tiny));
  // A refused call writes back the size it needs, terminator included, so a caller can allocate
  // that much and try again.
  EXPECT_EQ(tiny, size + 1);

  size = sizeof(buffer);
  ASSERT_TRUE(GetUserName(buffer, &size));
  EXPECT_EQ(size, std::strlen(buffer) + 1);
  tiny = 1;
  EXPECT_FALSE(GetUserName(buffer, &tiny));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SysInfoTest, DebugOutputOnlyWhenAsked) {
  const char* saved = std::getenv("QEL_DEBUG");
  // Copied, because the pointer from getenv may no longer be valid once the variable is changed.
  std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("QEL_DEBUG");
  testing::internal::CaptureStderr();
  OutputDebugString("quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("QEL_DEBUG", "1", 1);
  // The variable was changed between two calls in the same process, so the function has to follow
  // its current state and not one remembered from the first call.
  testing::internal::CaptureStderr();
  OutputDebugString("spoken\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "spoken\n");
  // Puts the environment back for later tests, keeping an unset variable apart from one that is
  // set.
  if (saved != nullptr) {
    ::setenv("QEL_DEBUG", keep.c_str(), 1);
  } else {
    ::unsetenv("QEL_DEBUG");
  }
}

TEST(SysInfoTest, VirtualMemory) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  EXPECT_GE(system.dwNumberOfProcessors, 1u);
  EXPECT_EQ(system.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  // A buffer for unbuffered transfers: page aligned, zeroed, writable.
  const SIZE_T size = 64 * 1024;
  auto* buffer = static_cast<BYTE*>(
      VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_NOCACHE));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % system.dwPageSize, 0u);
  EXPECT_EQ(buffer[size - 1], 0);
  // The first and last byte are written to show that the whole range is usable, and to leave
  // values that must be gone after the decommit.
  buffer[0] = 1;
  buffer[size - 1] = 2;
  // Decommitted pages lose their contents and come back zeroed.
  EXPECT_TRUE(VirtualFree(buffer, size, MEM_DECOMMIT));
  // Decommitting keeps the address range reserved, so the same address can be committed again and
  // must be returned unchanged.
  ASSERT_EQ(VirtualAlloc(buffer, size, MEM_COMMIT, PAGE_READWRITE), buffer);
  EXPECT_EQ(buffer[0], 0);
  // A release works on a whole reservation: it needs the base address and a size of 0. The refused
  // attempts must leave the block intact for the valid release that follows.
  EXPECT_FALSE(VirtualFree(buffer + 1, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(buffer, size, MEM_RELEASE));  // the size must be 0
  EXPECT_TRUE(VirtualFree(buffer, 0, MEM_RELEASE));
  int local = 0;
  // Committing at a given address needs an existing reservation there, and a variable on the stack
  // has none.
  EXPECT_EQ(VirtualAlloc(&local, 4, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
}

TEST(SysInfoTest, KeysAreNeverPressed) {
  EXPECT_EQ(GetAsyncKeyState(0x11), 0);  // VK_CONTROL
  EXPECT_EQ(GetAsyncKeyState(0x1B), 0);  // VK_ESCAPE
}

}  // namespace

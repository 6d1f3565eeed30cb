// System information, global memory blocks and system error texts.
#include "win32/sysinfo.h"

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "win32/errors.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/resources.h"

// ---- Version --------------------------------------------------------------------

DWORD GetVersion() {
  // Major 5 in the low byte, minor 1 in the next, build 2600 in the high
  // word; the high bit stays clear for the NT family.
  return 5u | (1u << 8) | (2600u << 16);
}

// The caller's dwOSVersionInfoSize selects the layout to fill. A size that matches neither
// structure exactly is refused before any field is written, so no write can pass the end of an
// unknown layout.
BOOL GetVersionEx(LPOSVERSIONINFOA versionInfo) {
  if (versionInfo == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = versionInfo->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  versionInfo->dwMajorVersion = 5;
  versionInfo->dwMinorVersion = 1;
  versionInfo->dwBuildNumber = 2600;
  versionInfo->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // Clearing the whole array first leaves no old caller bytes after the terminator of the short
  // string copied next.
  std::memset(versionInfo->szCSDVersion, 0, sizeof(versionInfo->szCSDVersion));
  std::strcpy(versionInfo->szCSDVersion, "Service Pack 3");
  // The extended structure starts with the same fields as the plain one, so the writes above serve
  // both. The cast is valid only because the caller declared the larger size.
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(versionInfo);
    ex->wServicePackMajor = 3;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

// ---- Memory status ----------------------------------------------------------------

namespace {

struct MemInfo {
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t swapTotal = 0;
  uint64_t swapFree = 0;
};

// Each line of the file is split into a key, which keeps its colon, and a number in kB; lines
// without a number in second place are skipped. Values are stored in bytes, so 16000000 kB becomes
// 16384000000. The result is false when the file can't be opened or gave no total, which lets
// callers divide by `total`.
bool ReadMemInfo(MemInfo* info) {
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  std::string line;
  bool haveAvailable = false;
  uint64_t freeKb = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> kb)) continue;
    if (key == "MemTotal:") info->total = kb * 1024;
    if (key == "MemAvailable:") {
      info->available = kb * 1024;
      haveAvailable = true;
    }
    // Held aside rather than stored, because it matters only if no MemAvailable line turns up by
    // the end of the file.
    if (key == "MemFree:") freeKb = kb;
    if (key == "SwapTotal:") info->swapTotal = kb * 1024;
    if (key == "SwapFree:") info->swapFree = kb * 1024;
  }
  if (!haveAvailable) info->available = freeKb * 1024;  // kernels before 3.14
  return info->total != 0;
}

// The exact value is 2^47 less 128 KiB. GlobalMemoryStatusEx reports it for both total and
// available virtual memory, so neither figure follows what the process has mapped.
constexpr uint64_t kUserAddressSpace = 0x7FFFFFFE0000ull;  // 128 TiB

}  // namespace

// The caller must set dwLength beforehand; any other size is rejected and the buffer stays
// untouched. Page file figures are physical memory plus swap, not swap alone.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
  if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MemInfo info;
  if (!ReadMemInfo(&info)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Integer division rounds the available share down, so the load rounds up. With 16 GiB total and
  // 12 GiB available, 1200 / 16 gives 75 and the load is 25. ReadMemInfo has already ruled out a
  // zero total.
  buffer->dwMemoryLoad = static_cast<DWORD>(100 - (info.available * 100) / info.total);
  buffer->ullTotalPhys = info.total;
  buffer->ullAvailPhys = info.available;
  buffer->ullTotalPageFile = info.total + info.swapTotal;
  buffer->ullAvailPageFile = info.available + info.swapFree;
  buffer->ullTotalVirtual = kUserAddressSpace;
  buffer->ullAvailVirtual = kUserAddressSpace;
  buffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS buffer) {
  if (buffer == nullptr) return;
  MEMORYSTATUSEX ex;
  std::memset(&ex, 0, sizeof(ex));
  // GlobalMemoryStatusEx checks this size and would fail without it.
  ex.dwLength = sizeof(ex);
  buffer->dwLength = sizeof(MEMORYSTATUS);
  // This function returns nothing, so a failed query shows up as zeros in every figure; the last
  // error set by the inner call remains.
  if (!GlobalMemoryStatusEx(&ex)) {
    buffer->dwMemoryLoad = 0;
    buffer->dwTotalPhys = buffer->dwAvailPhys = 0;
    buffer->dwTotalPageFile = buffer->dwAvailPageFile = 0;
    buffer->dwTotalVirtual = buffer->dwAvailVirtual = 0;
    return;
  }
  buffer->dwMemoryLoad = ex.dwMemoryLoad;
  buffer->dwTotalPhys = static_cast<SIZE_T>(ex.ullTotalPhys);
  buffer->dwAvailPhys = static_cast<SIZE_T>(ex.ullAvailPhys);
  buffer->dwTotalPageFile = static_cast<SIZE_T>(ex.ullTotalPageFile);
  buffer->dwAvailPageFile = static_cast<SIZE_T>(ex.ullAvailPageFile);
  buffer->dwTotalVirtual = static_cast<SIZE_T>(ex.ullTotalVirtual);
  buffer->dwAvailVirtual = static_cast<SIZE_T>(ex.ullAvailVirtual);
}

// ---- Global memory blocks ------------------------------------------------------------

namespace {

// Bookkeeping for one allocation. `data` comes from malloc or calloc, while the record itself
// comes from new, so GlobalFree releases the two separately. `size` is the byte count asked for
// and may be 0 although one byte was allocated.
struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  UINT flags = 0;
  UINT locks = 0;
};

// The lock covers both maps and the fields of the records they point to. A block must be listed in
// `byData` under its current address, so whoever moves the data has to change the key as well.
struct BlockTable {
  std::mutex lock;
  std::map<const void*, Block*> byHandle;  // movable blocks by handle
  std::map<const void*, Block*> byData;    // every block by address
};

// Created on first use and never destroyed, so code that runs during static destruction can still
// free or look up blocks.
BlockTable& Blocks() {
  static auto* table = new BlockTable;
  return *table;
}

// The block of a handle (or of a fixed block's address), or nullptr with
// ERROR_INVALID_HANDLE set; the table lock must be held.
Block* Find(BlockTable& table, const void* handle, bool* movable) {
  auto found = table.byHandle.find(handle);
  if (found != table.byHandle.end()) {
    *movable = true;
    return found->second;
  }
  // A movable block's data address is deliberately not accepted as its handle, hence the flag
  // test. GlobalHandle is the way from such an address back to the handle.
  auto fixed = table.byData.find(handle);
  if (fixed != table.byData.end() && !(fixed->second->flags & GMEM_MOVEABLE)) {
    *movable = false;
    return fixed->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // A request for 0 bytes allocates 1, because malloc(0) may return null, which would look like a
  // failure, and because each block needs an address of its own as its key in `byData`.
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes != 0 ? bytes : 1, 1) : std::malloc(bytes != 0 ? bytes : 1);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* block = new Block;
  block->data = data;
  block->size = bytes;
  block->flags = flags & (GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE | GMEM_DISCARDABLE);
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  table.byData[data] = block;
  if (flags & GMEM_MOVEABLE) {
    // The handle of a movable block is its record, distinct from any block
    // address.
    table.byHandle[block] = block;
    return static_cast<HGLOBAL>(block);
  }
  return static_cast<HGLOBAL>(data);
}

// Resizes a block, or with GMEM_MODIFY changes flags and ignores `bytes`. A movable block keeps
// its handle even when its data moves; a fixed block is known by its address, so the caller must
// go on with the returned value.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  bool movable = false;
  Block* block = Find(table, memory, &movable);
  if (block == nullptr) return nullptr;
  if (flags & GMEM_MODIFY) {
    if (flags & GMEM_MOVEABLE) block->flags |= GMEM_MOVEABLE;
    return memory;
  }
  void* data = std::realloc(block->data, bytes != 0 ? bytes : 1);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;  // the old block stays valid
  }
  // Only the added tail is cleared: growing from 10 to 25 bytes zeroes bytes 10 to 24.
  // `block->size` must still hold the old size here, so it is updated further down.
  if ((flags & GMEM_ZEROINIT) && bytes > block->size) {
    std::memset(static_cast<char*>(data) + block->size, 0, bytes - block->size);
  }
  // The old key goes before the new one is added. realloc may return the same address, and erasing
  // afterwards would then remove the fresh entry.
  table.byData.erase(block->data);
  block->data = data;
  block->size = bytes;
  table.byData[data] = block;
  return movable ? memory : static_cast<HGLOBAL>(data);
}

// Returns the data address. Movable blocks count their locks, and the count stops at
// GMEM_LOCKCOUNT so that it fits the bits GlobalFlags reports; fixed blocks have no count.
LPVOID GlobalLock(HGLOBAL memory) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  bool movable = false;
  Block* block = Find(table, memory, &movable);
  if (block == nullptr) return nullptr;
  if (movable && block->locks < GMEM_LOCKCOUNT) ++block->locks;
  return block->data;
}

// FALSE has two meanings, told apart by the last error. For a movable block locked twice, the
// first call returns TRUE, the second returns FALSE with NO_ERROR because the count reached 0, and
// a third returns FALSE with ERROR_NOT_LOCKED. A fixed block gives the last result each time.
BOOL GlobalUnlock(HGLOBAL memory) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  bool movable = false;
  Block* block = Find(table, memory, &movable);
  if (block == nullptr) return FALSE;
  if (!movable || block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --block->locks;
  if (block->locks == 0) {
    // Cleared explicitly, since an older error left in place would make this successful final
    // unlock look like a failure.
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

// Accepts just the start address of a block's data; a pointer into the middle isn't a key of
// `byData` and fails.
HGLOBAL GlobalHandle(LPCVOID memory) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.byData.find(memory);
  if (found == table.byData.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Block* block = found->second;
  return (block->flags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(block) : static_cast<HGLOBAL>(block->data);
}

// Null means success and the unchanged handle means failure. Freeing null is a successful no-op.
HGLOBAL GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  bool movable = false;
  Block* block = Find(table, memory, &movable);
  if (block == nullptr) return memory;
  // Both map entries are removed while the record is intact, because its fields and its own
  // address are the keys.
  table.byData.erase(block->data);
  if (movable) table.byHandle.erase(block);
  std::free(block->data);
  delete block;
  return nullptr;
}

// Reports the size requested, not what malloc rounded it to. A block of zero size also yields 0;
// for an unknown handle, Find has set ERROR_INVALID_HANDLE.
SIZE_T GlobalSize(HGLOBAL memory) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  bool movable = false;
  Block* block = Find(table, memory, &movable);
  if (block == nullptr) return 0;
  return block->size;
}

UINT GlobalFlags(HGLOBAL memory) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> guard(table.lock);
  bool movable = false;
  Block* block = Find(table, memory, &movable);
  if (block == nullptr) return 0x8000u;  // GMEM_INVALID_HANDLE
  // The lock count sits in the low bits next to the discardable flag, so a block locked twice,
  // without that flag, gives 2.
  return (block->flags & GMEM_DISCARDABLE) | (block->locks & GMEM_LOCKCOUNT);
}

// Local and global memory share one table, so this also releases the buffers that FormatMessage
// allocates.
HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }

// ---- Virtual memory ------------------------------------------------------------------

namespace {

// Guards Regions(), which maps the base address of each mapping to its requested length.
// VirtualAlloc and VirtualFree hold it across the system calls too, so the table and the real
// mappings change together.
std::mutex g_regionLock;
std::map<uintptr_t, SIZE_T>& Regions() {
  static auto* regions = new std::map<uintptr_t, SIZE_T>;
  return *regions;
}

// Only the low byte selects the access mode; modifier bits above it are dropped. Unsupported modes
// give -1, which can't be confused with PROT_NONE, a valid result for PAGE_NOACCESS.
int ProtectionOf(DWORD protect) {
  switch (protect & 0xFFu) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
  }
}

// The reserved region that holds [address, address + size), or none.
bool FindRegion(uintptr_t address, SIZE_T size, uintptr_t* base, SIZE_T* length) {
  auto& regions = Regions();
  // upper_bound finds the first region that starts above the address, so the entry before it is
  // the only one that could contain it. If there is none before, the address lies below all
  // regions.
  auto it = regions.upper_bound(address);
  if (it == regions.begin()) return false;
  --it;
  // Comparing offsets instead of end addresses avoids overflow in the sums, and testing the offset
  // first keeps the later subtraction from wrapping. For a region at 0x10000 of length 0x3000,
  // address 0x11000 leaves 0x2000 bytes: a size of 0x2000 fits, 0x2001 does not.
  if (address < it->first || address - it->first > it->second || size > it->second - (address - it->first)) {
    return false;
  }
  *base = it->first;
  *length = it->second;
  return true;
}

}  // namespace

// Works in two ways. Without an address it maps a new region and records it; with one it changes
// the protection of pages inside a recorded region, which requires MEM_COMMIT.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int protection = ProtectionOf(protect);
  if (size == 0 || protection < 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_regionLock);
  if (address != nullptr) {
    // Committing pages of a region reserved before.
    uintptr_t base = 0;
    SIZE_T length = 0;
    long page = ::sysconf(_SC_PAGESIZE);
    // mprotect needs a page-aligned start, so the address is rounded down and the span grows by
    // the same amount. With 4096-byte pages, address 0x20010 and size 0x20 become start 0x20000
    // and span 0x30. The rounded start is also what the caller gets back.
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(page - 1);
    SIZE_T span = size + (reinterpret_cast<uintptr_t>(address) - start);
    // The order matters: FindRegion must succeed before mprotect runs, so that pages outside the
    // recorded regions are never altered.
    if (!(allocationType & MEM_COMMIT) || !FindRegion(start, span, &base, &length) ||
        ::mprotect(reinterpret_cast<void*>(start), span, protection) != 0) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    return reinterpret_cast<LPVOID>(start);
  }
  void* memory = ::mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Regions()[reinterpret_cast<uintptr_t>(memory)] = size;
  return memory;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  std::lock_guard<std::mutex> guard(g_regionLock);
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (freeType == MEM_RELEASE) {
    // A release takes the whole region: the address must be the exact base returned by
    // VirtualAlloc and the size must be 0, as the length comes from the table.
    auto found = Regions().find(at);
    if (size != 0 || found == Regions().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ::munmap(address, found->second);
    // Done before the lock is given up. Otherwise another thread could be handed the same address
    // by mmap and lose its new entry to this erase.
    Regions().erase(found);
    return TRUE;
  }
  // Decommitting leaves the region in the table, so VirtualAlloc can commit the same pages again
  // later.
  if (freeType == MEM_DECOMMIT) {
    uintptr_t base = 0;
    SIZE_T length = 0;
    if (!FindRegion(at, size, &base, &length)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // Size 0 means everything from the address to the end of the region: with base 0x10000, length
    // 0x4000 and address 0x11000 the span is 0x3000.
    SIZE_T span = size == 0 ? length - (at - base) : size;
    ::madvise(address, span, MADV_DONTNEED);
    ::mprotect(address, span, PROT_NONE);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// ---- Processor ------------------------------------------------------------------------

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr) return;
  // Fields that a processor branch below doesn't set, such as the processor type on ARM64,
  // therefore read as 0.
  std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  long page = ::sysconf(_SC_PAGESIZE);
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; at least one processor keeps the mask below meaningful.
  if (processors < 1) processors = 1;
  info->dwPageSize = static_cast<DWORD>(page > 0 ? page : 4096);
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  // One bit per online processor: 8 processors give 0xFF. Shifting by the full width of the type
  // is undefined, so 64 or more on a 64-bit build take the all-ones branch.
  info->dwActiveProcessorMask = processors >= static_cast<long>(sizeof(DWORD_PTR) * 8)
                                    ? ~DWORD_PTR{0}
                                    : ((DWORD_PTR{1} << processors) - 1);
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

// ---- Debug output ------------------------------------------------------------------

void OutputDebugString(LPCSTR text) {
  const char* debug = std::getenv("QEL_DEBUG");
  // Output is off when the variable is unset, empty or exactly "0"; any other value turns it on.
  // It is read on each call, so a change takes effect at once.
  if (text == nullptr || debug == nullptr || *debug == '\0' || std::strcmp(debug, "0") == 0) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// ---- System error texts ---------------------------------------------------------------

namespace {

struct ErrorText {
  DWORD code;
  const char* text;
};

// Short English meanings of the error codes the suite meets.
const ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {158, "The segment is already unlocked."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The file is not a valid program or library."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {298, "Too many posts were made to a semaphore."},
    {317, "The system cannot find message text for the message number."},
    {487, "Attempt to access invalid address."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1060, "The specified service does not exist as an installed service."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1400, "Invalid window handle."},
    {1460, "This operation returned because the timeout period expired."},
    {1812, "The specified image file did not contain a resource section."},
    {1814, "The specified resource name cannot be found in the image file."},
};

}  // namespace

namespace win32 {

// Returns an empty string for a code without an entry, which FormatMessage takes as not found.
std::string SystemErrorText(DWORD code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return std::string();
}

}  // namespace win32

// Picks the text first, then delivers it. A source string wins over the module and system flags;
// otherwise the module's string resources are tried before the system table. Text is copied as it
// stands: insert sequences are not expanded, and the language and argument parameters are ignored.
DWORD FormatMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
  std::string text;
  bool found = false;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (source != nullptr) {
      text = static_cast<const char*>(source);
      found = true;
    }
  } else {
    if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
      found = win32::LoadResourceString(static_cast<HINSTANCE>(const_cast<void*>(source)), messageId, &text);
    }
    if (!found && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
      text = win32::SystemErrorText(messageId);
      found = !text.empty();
      // The line break counts in the returned length: for code 5, "Access is denied." has 17
      // characters and the result is 19.
      if (found) text += "\r\n";
    }
  }
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // With this flag `buffer` is really the address of a char pointer that receives the new block,
  // and `size` is a minimum allocation. The block is fixed, so its address is its handle and the
  // caller can pass it straight to LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (buffer == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, std::max<SIZE_T>(text.size() + 1, size));
    if (block == nullptr) return 0;
    std::memcpy(block, text.c_str(), text.size() + 1);
    *reinterpret_cast<char**>(buffer) = static_cast<char*>(block);
    return static_cast<DWORD>(text.size());
  }
  // No partial text is written: the 19 characters of the example for code 5 need a size of at
  // least 20.
  if (buffer == nullptr || size < text.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// ---- Names, environment, keyboard -----------------------------------------------------

BOOL GetComputerName(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char host[256] = {};
  // gethostname need not terminate a truncated name, so the last byte of the zeroed array is kept
  // out of its reach.
  if (::gethostname(host, sizeof(host) - 1) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  std::string name = host;
  // Only the part before the first dot is returned. For "pc1.lan" that is "pc1": a buffer that is
  // too small sets *size to 4, terminator included, while success sets it to 3.
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetUserName(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  // The strings of the passwd entry live in this buffer, so it must outlast the copy of pw_name
  // into `name`.
  std::vector<char> scratch(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // Looks up the effective user. A missing entry gives a null result without an error code, hence
  // both tests; then USER is tried, and finally the numeric id serves as the name.
  if (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &result) == 0 && result != nullptr) {
    name = result->pw_name;
  } else if (const char* user = std::getenv("USER")) {
    name = user;
  } else {
    name = std::to_string(::geteuid());
  }
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + 1);  // the terminator counts here
  return TRUE;
}

DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = std::getenv(name);
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  size_t length = std::strlen(value);
  // A return value of at least `size` means nothing was copied and tells the size needed. For the
  // value "abc", size 3 returns 4, while size 4 copies the text and returns 3. An empty value also
  // returns 0, but without setting an error.
  if (buffer == nullptr || size < length + 1) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}

BOOL SetEnvironmentVariable(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null value removes the variable, whereas an empty string keeps it defined with no content.
  // Existing values are overwritten.
  int rc = value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  if (rc != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

namespace {
// Atomic because the source may be replaced on one thread while another polls a key.
std::atomic<win32::AsyncKeyStateSource> g_keyStateSource{nullptr};
}  // namespace

SHORT GetAsyncKeyState(int virtualKey) {
  // Loaded once, so the null test and the call use the same pointer even if the source is swapped
  // in between. With no source installed, every key reads as 0.
  win32::AsyncKeyStateSource source = g_keyStateSource.load();
  return source != nullptr ? source(virtualKey) : 0;
}

// Returns the previous source so that a caller can put it back; passing null uninstalls the
// current one.
win32::AsyncKeyStateSource win32::SetAsyncKeyStateSource(AsyncKeyStateSource source) {
  return g_keyStateSource.exchange(source);
}

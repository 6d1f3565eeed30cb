// File handles: dispositions, positions, sharing, locks; names in the file
// system; temporary files; volumes; Finder data streams.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win32/files.h"

namespace {

// Gives each test a fresh folder and plain helpers that reach files without the calls under test,
// so a fault in those calls cannot hide itself.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32::CreateUniqueTempFolder("qel-files-");
    // An empty name means the folder could not be made. A fatal failure in SetUp keeps the test
    // body from running with paths such as "/file".
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Joins text only: the name may hold subfolders, and nothing is created.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Replaces earlier contents. The stream closes on return, so no open descriptor is left to
  // disturb what follows.
  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // A missing file reads as empty text, so tests that must tell the two apart ask Exists as well.
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  // Whether the folder's file system keeps user extended attributes.
  bool XattrsSupported() const {
    // Tries a real attribute on a scratch file, because support depends on the file system that
    // holds the folder. The scratch file is removed again, so it does not show up when entries are
    // counted.
    std::string probe = dir_ + "/.xattr-probe";
    WriteText(probe, "");
    bool ok = ::setxattr(probe.c_str(), "user.qel.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
  }

  std::string dir_;
};

// Runs each disposition against a missing and an existing file. An error code alone does not mean
// failure: CREATE_ALWAYS and OPEN_ALWAYS open an existing file and still report
// ERROR_ALREADY_EXISTS.
TEST_F(FilesTest, DispositionTable) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;        // last error after the call
    const char* after;  // contents afterwards ("" = empty, null = no file)
  };
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index));
    // The number rises here, after the trace has used it, so case 3 works on "disp3" and no case
    // sees a file left by another.
    std::string path = Path("disp" + std::to_string(index++));
    if (c.exists) WriteText(path, "old");
    // A value no row expects: a successful open must itself set the last error to ERROR_SUCCESS,
    // not leave the old one standing.
    SetLastError(12345);
    HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // Taken at once, since the checks and CloseHandle below may change the last error.
    DWORD error = GetLastError();
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(error, c.error);
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    if (c.after == nullptr) {
      EXPECT_FALSE(Exists(path));
    } else {
      EXPECT_EQ(ReadText(path), c.after);
    }
  }
}

// A named pipe is no file: opening one for reading or writing fails at once
// (it used to wait until the pipe's other end was opened), and a regular
// file opened beside it still reads with waiting.
TEST_F(FilesTest, NamedPipeIsRefusedWithoutWaiting) {
  const std::string pipe = Path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (DWORD access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
    SCOPED_TRACE(access);
    // Only this flag is polled while the thread runs. The plain h and error are written before it
    // and read after the join, so they need no lock.
    std::atomic<bool> returned{false};
    HANDLE h = nullptr;
    DWORD error = 0;
    std::thread opener([&] {
      h = CreateFile(pipe.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      error = GetLastError();
      returned = true;
    });
    // A bound for a broken build only: the other end is opened to free a
    // waiting call, which then counts as a failure.
    for (int i = 0; i < 6000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows 6000 naps of 10 ms, about a minute, and ends as soon as the call
    // returns.
    if (!returned) {
      // Opening a pipe for both directions does not wait on Linux and supplies a reader and a
      // writer at once, so it frees the thread whichever end it asked for.
      const int freeing = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
      opener.join();
      ::close(freeing);
      ADD_FAILURE() << "CreateFile waited for the pipe's other end";
    } else {
      opener.join();
    }
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(error, 0u);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  const std::string file = Path("plain");
  WriteText(file, "abc");
  HANDLE h = CreateFile(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char text[4] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, text, 3, &got, nullptr));
  EXPECT_EQ(std::string(text, got), "abc");
  CloseHandle(h);
}

// A missing parent gives a different code from a missing file in an existing folder, which is
// ERROR_FILE_NOT_FOUND in the disposition table. CREATE_ALWAYS makes files, not the folders above
// them.
TEST_F(FilesTest, MissingFolderIsPathNotFound) {
  std::string path = Path("no-such-folder/file");
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, BackslashesAreSeparators) {
  std::string path = dir_ + "\\sub";
  ASSERT_TRUE(CreateDirectory(path.c_str(), nullptr));
  std::string file = path + "\\name.txt";
  HANDLE handle = CreateFile(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);
  // Checked with forward slashes through stat. A backslash is an ordinary name character to the
  // system, so an untranslated path would have made an oddly named entry beside the folder and
  // this would fail.
  EXPECT_TRUE(Exists(dir_ + "/sub/name.txt"));
}

TEST_F(FilesTest, ReadWriteAndPositions) {
  std::string path = Path("rw.bin");
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  // The write left the pointer at 10, so four back is 6, and the read below finds only "6789"
  // although it asks for 16 bytes.
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_CURRENT), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, done), "6789");
  // At the end a read succeeds with nothing read.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(done, 0u);
  // Truncation at the pointer.
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
  ASSERT_TRUE(SetEndOfFile(file));
  // Starts at 99 to show that GetFileSize writes the high half even when it is zero.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(file, &high), 3u);
  EXPECT_EQ(high, 0u);
  // Before the start: ERROR_NEGATIVE_SEEK and the pointer stays.
  LARGE_INTEGER distance;
  // The file is now 3 bytes long, so ten before its end would be position -7.
  distance.QuadPart = -10;
  LARGE_INTEGER position;
  EXPECT_FALSE(SetFilePointerEx(file, distance, &position, FILE_END));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // A move by zero from the current position only asks where the pointer is: still 3, as set
  // before the truncation.
  distance.QuadPart = 0;
  ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 3);
  // Positioned transfers through an OVERLAPPED leave the pointer alone.
  OVERLAPPED at{};
  // The file holds "012", so two bytes from offset 1 are "12", although the handle's own pointer
  // stands at the end.
  at.Offset = 1;
  ASSERT_TRUE(ReadFile(file, buffer, 2, &done, &at));
  EXPECT_EQ(std::string(buffer, 2), "12");
  DWORD moved = 0;
  // The byte count can also be fetched from the OVERLAPPED afterwards; here it repeats the 2 bytes
  // just read.
  EXPECT_TRUE(GetOverlappedResult(file, &at, &moved, TRUE));
  EXPECT_EQ(moved, 2u);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, AccessModeIsEnforced) {
  std::string path = Path("ro-handle");
  WriteText(path, "abc");
  HANDLE reader = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Truncation needs write access too. The pointer is at 0, so had this passed, the file would be
  // empty and the last check would show it.
  EXPECT_FALSE(SetEndOfFile(reader));
  CloseHandle(reader);
  EXPECT_EQ(ReadText(path), "abc");
}

TEST_F(FilesTest, SeekBeyondFourGigabytesOnSparseFile) {
  std::string path = Path("sparse.img");
  // The transfers below are 3 bytes long, so FILE_FLAG_NO_BUFFERING must not bring the
  // whole-sector rule it has on Windows.
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER target;
  // Larger than 4,294,967,296, so the position does not fit in 32 bits.
  target.QuadPart = 5000000000LL;
  LARGE_INTEGER position;
  ASSERT_TRUE(SetFilePointerEx(file, target, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, 5000000000LL);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "END", 3, &done, nullptr));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 5000000003LL);
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  // The size splits into high 1 and low 705,032,707: 4,294,967,296 + 705,032,707 = 5,000,000,003.
  EXPECT_EQ((static_cast<uint64_t>(high) << 32) | low, 5000000003ull);

  // The 32-bit form with a high part reaches the same place...
  LONG high32 = 1;
  // The high part goes in and comes back through the same variable: 1 times 4,294,967,296 plus
  // 705,032,704.
  DWORD newLow = SetFilePointer(file, 705032704, &high32, FILE_BEGIN);  // 5,000,000,000
  EXPECT_EQ(newLow, 705032704u);
  EXPECT_EQ(high32, 1);
  char buffer[3];
  ASSERT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
  EXPECT_EQ(std::string(buffer, 3), "END");
  // ...while without one a position past 32 bits is refused.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  // The end lies at 5,000,000,003, and without a high part there is nowhere to return the upper 1.
  // The last error has to be read too, since the failure value could also be the low half of a
  // valid position.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A sparse hole reads as zeros.
  target.QuadPart = 4294967296LL;
  // This position lies between the start and the only bytes written, at 5,000,000,000. The buffer
  // still holds "END", so the zero checked below must come from the read.
  ASSERT_TRUE(SetFilePointerEx(file, target, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
  EXPECT_EQ(buffer[0], 0);
  // Brings the file back from about 5 GB to 3 bytes, showing that SetEndOfFile also shrinks across
  // the 32-bit border.
  target.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(file, target, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 3);
  EXPECT_TRUE(FlushFileBuffers(file));
  CloseHandle(file);
}

// Sharing is checked both ways: the second open's access must be allowed by the first one's share
// mode, and the first one's access by the second's share mode. In case 4 the first allows reading
// and writing, but the second shares only writing while the first reads, so it is refused.
TEST_F(FilesTest, SharingBetweenHandles) {
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  const Case cases[] = {
      {R, SR, R, SR, true},            // two readers sharing reading
      {R, 0, R, SR, false},            // first shares nothing
      {R | W, 0, R, SR | SW, false},   // a writer without sharing (writing open of a toolkit file)
      {R, SR, R | W, SR, false},       // second wants to write, first shares reading only
      {R, SR | SW, R | W, SW, false},  // second does not share reading with a reader
      {R, SR | SW, R | W, SR | SW, true},
      {W, SR, R, SR | SW, true},  // reader beside a writer that shares reading
      {W, SR, R, SR, false},      // but the reader must share writing
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index));
    std::string path = Path("share" + std::to_string(index++));
    WriteText(path, "keep");
    // The first open has no rival, so it must succeed in every case; only the second depends on
    // the table.
    HANDLE first = CreateFile(path.c_str(), c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFile(path.c_str(), c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      // The last error is read straight after the failed open, before any CloseHandle can change
      // it.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
    // After the close the file opens again.
    HANDLE again = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // This open asks for both accesses and shares nothing, so it succeeds only if the closed
    // handles left no claim on the file.
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
  }
}

TEST_F(FilesTest, RefusedCreateAlwaysKeepsContents) {
  std::string path = Path("kept");
  WriteText(path, "precious");
  // The owner only reads, but its share mode of 0 shuts out every other CreateFile on the path.
  HANDLE owner = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(owner, INVALID_HANDLE_VALUE);
  // The sharing check has to come before the truncation; in the other order the call would fail
  // and the contents would be lost all the same.
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // An ordinary stream can still read here: the share mode binds the calls of this layer, not
  // plain system opens.
  EXPECT_EQ(ReadText(path), "precious");
  // Deleting a file held open without FILE_SHARE_DELETE is refused too.
  EXPECT_FALSE(DeleteFile(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(owner);
  EXPECT_TRUE(DeleteFile(path.c_str()));
  EXPECT_FALSE(Exists(path));
}

TEST_F(FilesTest, DeleteOnClose) {
  std::string path = Path("temporary");
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(file, "data", 4, &done, nullptr);
  // The name must stay visible while the handle is open, so the file may not simply be unlinked
  // right after creation.
  EXPECT_TRUE(Exists(path));
  CloseHandle(file);
  EXPECT_FALSE(Exists(path));
}

TEST_F(FilesTest, DuplicatedHandleOutlivesTheSource) {
  std::string path = Path("duplicated");
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE copy = nullptr;
  // The pseudo handle stands for this process on both sides, so the copy lives in the same
  // process. With DUPLICATE_SAME_ACCESS the access argument of 0 is ignored.
  ASSERT_TRUE(DuplicateHandle(QEL_PSEUDO_PROCESS_HANDLE, file, QEL_PSEUDO_PROCESS_HANDLE, &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
  ASSERT_TRUE(CloseHandle(file));
  // The file stays open and in place until its last handle closes.
  EXPECT_TRUE(Exists(path));
  // The three bytes were written through the first handle, now closed; reading the size through
  // the copy shows both refer to the same open file.
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(copy, &size));
  EXPECT_EQ(size.QuadPart, 3);
  // Only this second close triggers the deletion asked for by FILE_FLAG_DELETE_ON_CLOSE.
  ASSERT_TRUE(CloseHandle(copy));
  EXPECT_FALSE(Exists(path));
}

TEST_F(FilesTest, DeleteOnCloseSparesAReplacement) {
  std::string path = Path("replaced");
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Removed behind the handle's back, so the path then names a different file. Deleting by name
  // alone at close would destroy that newcomer.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  WriteText(path, "someone else's");
  CloseHandle(file);
  EXPECT_EQ(ReadText(path), "someone else's");
}

TEST_F(FilesTest, ReadOnlyFile) {
  std::string path = Path("readonly.txt");
  WriteText(path, "fixed");
  ASSERT_TRUE(SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributes(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  // Refused for writing, also for a privileged user; open for reading.
  EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE reader = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // On POSIX systems the right to delete comes from the folder, not the file's mode, so the
  // read-only refusal has to be made by DeleteFile itself.
  EXPECT_FALSE(DeleteFile(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // FILE_ATTRIBUTE_NORMAL clears the read-only state, after which the same DeleteFile goes
  // through. It is reported back only when no other attribute applies, hence the exact comparison.
  ASSERT_TRUE(SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFile(path.c_str()));
}

TEST_F(FilesTest, AttributesAndTimes) {
  EXPECT_EQ(GetFileAttributes(dir_.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  std::string dotted = Path(".profile");
  WriteText(dotted, "x");
  // Nothing set this attribute: the leading dot in the name is enough to report the file as
  // hidden.
  EXPECT_EQ(GetFileAttributes(dotted.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributes(Path("missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::string plain = Path("plain.txt");
  WriteText(plain, "12345");
  // The first entry is the access time, the second the modification time. They differ by 500 ns,
  // so mixing them up would change the result below.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesEx(plain.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // 2001-09-09 01:46:40 UTC plus 500 ns in 100-ns units since 1601.
  uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
  // The year 1970 is 116,444,736,000,000,000 units after 1601. Adding 1,000,000,000 seconds at
  // 10,000,000 units each gives 126,444,736,000,000,000, and 500 ns are 5 more.
  EXPECT_EQ(written, 126444736000000000ull + 5);

  HANDLE file = CreateFile(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME lastWrite;
  // Times that are not wanted may be null. The open handle must report the same write time as the
  // lookup by path.
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &lastWrite));
  EXPECT_EQ(lastWrite.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(lastWrite.dwHighDateTime, data.ftLastWriteTime.dwHighDateTime);
  CloseHandle(file);
}

TEST_F(FilesTest, HiddenBitKeptInExtendedAttribute) {
  // Without such attributes there is no place to keep the bit for a name that has no leading dot,
  // so the test cannot hold there.
  if (!XattrsSupported()) GTEST_SKIP() << "file system keeps no user extended attributes";
  std::string path = Path("visible.txt");
  WriteText(path, "x");
  ASSERT_TRUE(SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributes(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // FILE_ATTRIBUTE_NORMAL replaces the whole set, so the hidden and the archive bit both go.
  ASSERT_TRUE(SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // A file created hidden keeps the bit.
  std::string created = Path("created.txt");
  HANDLE file = CreateFile(created.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(GetFileAttributes(created.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FilesTest, RangeLocksConflictBetweenHandles) {
  std::string path = Path("locked.bin");
  WriteText(path, std::string(100, 'x'));
  // Both handles share everything they use, so both opens succeed and any later refusal comes from
  // the locks alone.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE a = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // The lock covers 20 bytes from offset 10, that is bytes 10 to 29.
  at.Offset = 10;
  ASSERT_TRUE(LockFileEx(a, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 20, 0, &at));
  // Overlapping ranges are refused, for the other handle and for the owner.
  OVERLAPPED inside{};
  // Byte 25 lies inside. The request is for a shared lock, yet the exclusive one already there
  // refuses it.
  inside.Offset = 25;
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  // Bytes 29 to 33 touch the held range in byte 29 only, and the same handle gets no exception for
  // its own lock.
  EXPECT_FALSE(LockFile(a, 29, 0, 5, 0));
  // A disjoint range is free.
  EXPECT_TRUE(LockFile(b, 30, 0, 10, 0));
  // Unlocking needs the exact range.
  EXPECT_FALSE(UnlockFileEx(a, 0, 5, 0, &at));
  // Five bytes from offset 10 are part of the lock but not the whole of it, so nothing is
  // released.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_TRUE(UnlockFileEx(a, 0, 20, 0, &at));
  // The same byte 25 that was refused above is now free, even for an exclusive lock.
  EXPECT_TRUE(LockFileEx(b, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &inside));
  // Shared locks coexist; a lock far beyond 4 GiB works.
  OVERLAPPED far{};
  // A high half of 2 puts the start at 8 GiB, far past the 100 bytes of the file: locks need no
  // data beneath them.
  far.OffsetHigh = 2;
  EXPECT_TRUE(LockFileEx(a, LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0, &far));
  EXPECT_TRUE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0, &far));
  // The start offset comes from the OVERLAPPED, so a call without one cannot name a range and must
  // fail.
  EXPECT_FALSE(LockFileEx(b, LOCKFILE_FAIL_IMMEDIATELY, 0, 0, 0, nullptr));
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(FilesTest, LocksAreReleasedWhenTheHandleCloses) {
  std::string path = Path("relock.bin");
  WriteText(path, "abc");
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE a = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(LockFile(a, 0, 0, 3, 0));
  // Closed without unlocking. LockFile takes exclusive locks, so the second handle can have the
  // same three bytes only if the close dropped the first lock.
  CloseHandle(a);
  HANDLE b = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(LockFile(b, 0, 0, 3, 0));
  CloseHandle(b);
}

TEST_F(FilesTest, MoveAndCopy) {
  std::string a = Path("a.txt"), b = Path("b.txt"), c = Path("c.txt");
  WriteText(a, "alpha");
  WriteText(b, "beta");
  EXPECT_FALSE(MoveFile(a.c_str(), b.c_str()));
  // An existing target gives MoveFile this code, while CopyFile below reports ERROR_FILE_EXISTS
  // for the same situation.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadText(b), "beta");
  EXPECT_TRUE(MoveFileEx(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(ReadText(b), "alpha");

  // The last argument means "fail if the target exists": TRUE works while c.txt is missing and is
  // refused once it is there.
  EXPECT_TRUE(CopyFile(b.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(ReadText(c), "alpha");
  // The source now differs from the copy, so the contents of c.txt show whether a copy took place.
  WriteText(b, "changed");
  EXPECT_FALSE(CopyFile(b.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadText(c), "alpha");
  EXPECT_TRUE(CopyFile(b.c_str(), c.c_str(), FALSE));
  EXPECT_EQ(ReadText(c), "changed");
  // A missing source must be noticed before the target is touched; "changed" has to survive.
  EXPECT_FALSE(CopyFile(Path("none").c_str(), c.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ReadText(c), "changed");
  // No temporary copy is left behind.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    (void)entry;
    ++entries;
  }
  // Only b.txt and c.txt remain, since a.txt was moved over b.txt.
  EXPECT_EQ(entries, 2);
}

TEST_F(FilesTest, MoveToAnotherVolumeCopies) {
  // Needs a second file system beside the temporary folder's.
  struct stat here, there;
  // The device numbers tell whether /dev/shm is a different file system; on the same one a plain
  // rename would do and nothing would be tested.
  if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  std::string from = Path("travel.txt");
  WriteText(from, "journey");
  // The target lies outside the test folder, so the process id and the folder name's last part
  // keep runs at the same time apart. TearDown does not remove it; the test unlinks it itself.
  std::string to = "/dev/shm/qel-files-move-" + std::to_string(::getpid()) + "-" + dir_.substr(dir_.rfind('-') + 1);
  ::unlink(to.c_str());
  // A rename cannot cross file systems, and with no flags MoveFileEx may not fall back on copying.
  // MoveFile below may, and must then remove the source.
  EXPECT_FALSE(MoveFileEx(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  ASSERT_TRUE(MoveFile(from.c_str(), to.c_str()));
  EXPECT_FALSE(Exists(from));
  EXPECT_EQ(ReadText(to), "journey");
  ::unlink(to.c_str());
}

TEST_F(FilesTest, CurrentDirectory) {
  char saved[4096];
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end, before TearDown removes the folder.
  ASSERT_GT(GetCurrentDirectory(sizeof(saved), saved), 0u);
  ASSERT_TRUE(SetCurrentDirectory((dir_ + "\\").c_str()));
  char now[4096];
  DWORD length = GetCurrentDirectory(sizeof(now), now);
  char real[4096];
  // The system reports the current directory with symbolic links resolved, so the expected path is
  // resolved too.
  ASSERT_NE(::realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(std::string(now, length), real);
  // Two bytes are too few, so the result is the size needed including the terminator, one more
  // than the length returned on success.
  EXPECT_EQ(GetCurrentDirectory(2, now), length + 1);
  WriteText(Path("relative.txt"), "here");
  // The file was written by its full path and is found here by its bare name, which shows that
  // relative names follow the new directory.
  EXPECT_EQ(GetFileAttributes("relative.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(SetCurrentDirectory(Path("missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(SetCurrentDirectory(saved));
}

TEST_F(FilesTest, Folders) {
  std::string sub = Path("sub");
  EXPECT_TRUE(CreateDirectory(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last part of a path is created: "x" does not exist, so "x/y" fails instead of making
  // both.
  EXPECT_FALSE(CreateDirectory(Path("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  WriteText(sub + "/f", "");
  EXPECT_FALSE(RemoveDirectory(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // DeleteFile is for files only and refuses a folder whether or not it is empty.
  EXPECT_FALSE(DeleteFile(sub.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFile((sub + "/f").c_str()));
  EXPECT_TRUE(RemoveDirectory(sub.c_str()));
  // A folder cannot be opened as a file.
  EXPECT_EQ(CreateFile(dir_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, FullPathNames) {
  char buffer[MAX_PATH];
  LPSTR filePart = nullptr;
  struct Case {
    const char* in;
    const char* out;
    const char* file;
  };
  // In the first row ".." removes "b" and "." vanishes. In the second, doubled separators become
  // one and the closing one stays, which leaves no file part. The third shows that ".." cannot
  // climb above the root.
  const Case cases[] = {
      {"/a/b/../c/./d.txt", "/a/c/d.txt", "d.txt"},
      {"\\a\\\\b\\", "/a/b/", nullptr},
      {"/..", "/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    DWORD length = GetFullPathName(c.in, sizeof(buffer), buffer, &filePart);
    EXPECT_EQ(std::string(buffer), c.out);
    // On success the length leaves out the terminator, unlike the size returned for a small
    // buffer.
    EXPECT_EQ(length, std::strlen(c.out));
    if (c.file == nullptr) {
      EXPECT_EQ(filePart, nullptr);
    } else {
      // The file part points at the last name within the buffer, so it holds only as long as the
      // buffer does.
      ASSERT_NE(filePart, nullptr);
      EXPECT_STREQ(filePart, c.file);
    }
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  // Has room for the longest path getcwd could place in cwd plus "/rel/x", so this call cannot run
  // into the small-buffer case.
  std::vector<char> big(8192);
  GetFullPathName("rel/x", static_cast<DWORD>(big.size()), big.data(), nullptr);
  EXPECT_EQ(std::string(big.data()), std::string(cwd) + "/rel/x");
  // Too small a buffer: the size needed, terminator included.
  char tiny[4];
  // "/abcdef" has 7 characters, so 8 with the terminator.
  EXPECT_EQ(GetFullPathName("/abcdef", sizeof(tiny), tiny, nullptr), 8u);
}

TEST_F(FilesTest, TempPathFromEnvironment) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because changing the variable may invalidate the pointer from getenv. Afterwards saved
  // only tells whether there was a value at all.
  std::string keep = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  char buffer[MAX_PATH];
  DWORD length = GetTempPath(sizeof(buffer), buffer);
  // TMPDIR is set without a closing slash and the result adds one, so a file name can be appended
  // directly.
  EXPECT_EQ(std::string(buffer), dir_ + "/");
  EXPECT_EQ(length, dir_.size() + 1);
  // Two more than the folder's length: the added slash and the terminator, which only the
  // small-buffer result counts.
  EXPECT_EQ(GetTempPath(2, buffer), dir_.size() + 2);
  ::unsetenv("TMPDIR");
  GetTempPath(sizeof(buffer), buffer);
  EXPECT_STREQ(buffer, "/tmp/");
  // If the variable was not set before, it stays unset; an empty value would be a different state.
  if (saved != nullptr) ::setenv("TMPDIR", keep.c_str(), 1);
}

TEST_F(FilesTest, TempFileNamesAreExclusiveUnderConcurrency) {
  // Names that exist before never come back.
  std::set<std::string> existing;
  // Occupies the 64 names ~SV1.TMP to ~SV40.TMP, numbered in hexadecimal.
  for (int n = 1; n <= 0x40; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "~SV%X.TMP", n);
    WriteText(Path(name), "old");
    existing.insert(Path(name));
  }
  constexpr int kThreads = 8;
  constexpr int kPerThread = 64;
  // Sized before the threads start, and each thread appends only to its own inner list, so no lock
  // is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because t moves on while the threads run; by
    // reference they could write to the wrong list.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        char name[MAX_PATH];
        // Number 0 asks the call to choose a free name and create the file. That creation must be
        // atomic, or two threads could settle on the same name.
        if (GetTempFileName(dir_.c_str(), "~SVX", 0, name) != 0) made[t].push_back(name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : made) {
    // A failed call adds nothing to the list, so it shows up here as a missing name.
    EXPECT_EQ(list.size(), static_cast<size_t>(kPerThread));
    for (const std::string& name : list) {
      EXPECT_TRUE(all.insert(name).second) << "duplicate " << name;
      EXPECT_EQ(existing.count(name), 0u) << "reused " << name;
      EXPECT_EQ(ReadText(name), "") << name;  // created empty, not an old file
      // Compares the folder, the slash and three letters: only "~SV" of the prefix "~SVX" is used.
      EXPECT_EQ(name.compare(0, dir_.size() + 4, dir_ + "/~SV"), 0);
      EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
    }
  }
}

TEST_F(FilesTest, TempFileNameWithGivenNumber) {
  char name[MAX_PATH];
  // The given number forms the name; the file is not created.
  EXPECT_EQ(GetTempFileName(dir_.c_str(), "IFOXYZ", 0x1A2B, name), 0x1A2Bu);
  // The prefix is cut to its first three letters, and the number appears as four hexadecimal
  // digits.
  EXPECT_EQ(std::string(name), dir_ + "/IFO1A2B.TMP");
  EXPECT_FALSE(Exists(name));
  // Only the low 16 bits count; a name that exists is skipped.
  WriteText(dir_ + "/IFO1A2B.TMP", "x");
  // 0x51A2B cut to 16 bits is 0x1A2B. That name now exists, so the next number, 0x1A2C, is used
  // and returned. The slash after the folder is not doubled.
  EXPECT_EQ(GetTempFileName((dir_ + "/").c_str(), "IFO", 0x51A2B, name), 0x1A2Cu);
  EXPECT_EQ(std::string(name), dir_ + "/IFO1A2C.TMP");
  // A folder that does not exist fails the creating form.
  EXPECT_EQ(GetTempFileName(Path("none").c_str(), "IFO", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, UniqueTempFolders) {
  // The same prefix twice must still give two different folders.
  std::string a = win32::CreateUniqueTempFolder("qel-files-unique-");
  std::string b = win32::CreateUniqueTempFolder("qel-files-unique-");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(GetFileAttributes(a.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Only the owner may enter or list the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::rmdir(a.c_str());
  ::rmdir(b.c_str());
  // A prefix with a path in it would place the folder elsewhere, so it is refused with an empty
  // name.
  EXPECT_EQ(win32::CreateUniqueTempFolder("../escape"), "");
}

TEST_F(FilesTest, VolumesAndFreeSpace) {
  char volume[MAX_PATH];
  ASSERT_TRUE(GetVolumePathName(dir_.c_str(), volume, sizeof(volume)));
  std::string mount = volume;
  ASSERT_FALSE(mount.empty());
  EXPECT_EQ(mount.back(), '/');
  // The folder lies under its mount point; a name still to be made too.
  EXPECT_EQ(dir_.compare(0, mount.size() - 1, mount.substr(0, mount.size() - 1)), 0);
  ASSERT_TRUE(GetVolumePathName(Path("not/yet/made").c_str(), volume, sizeof(volume)));
  EXPECT_EQ(std::string(volume), mount);
  ASSERT_TRUE(GetVolumePathName("/", volume, sizeof(volume)));
  EXPECT_STREQ(volume, "/");

  UINT type = GetDriveType(dir_.c_str());
  EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_REMOTE) << type;
  EXPECT_EQ(GetDriveType(Path("missing").c_str()), DRIVE_NO_ROOT_DIR);

  ULARGE_INTEGER available, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceEx(dir_.c_str(), &available, &total, &free));
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
  // statvfs counts blocks in units of f_frsize. The total stays fixed while free space may change
  // between the two calls, so only the total is compared exactly.
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // Sizes that are not wanted may be null. A missing folder gives ERROR_PATH_NOT_FOUND here, where
  // GetFileAttributes reports ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(GetDiskFreeSpaceEx(Path("missing").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, OpticalDriveLetters) {
  // The checks rely on an empty drive list at the start, which is why the test empties it again at
  // the end.
  EXPECT_EQ(GetLogicalDrives(), 0u);
  EXPECT_EQ(GetDriveType("D:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  win32::RegisterOpticalDrives({{'D', "/dev/sr0"}, {'E', "/dev/sr1"}});
  // One bit for each letter, counted from A as bit 0: D is bit 3 and E is bit 4, so the mask is 8
  // + 16 = 24.
  EXPECT_EQ(GetLogicalDrives(), (1u << 3) | (1u << 4));
  EXPECT_EQ(GetDriveType("D:\\"), static_cast<UINT>(DRIVE_CDROM));
  // The letter counts in either case, and the backslash may be left out.
  EXPECT_EQ(GetDriveType("e:"), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(GetDriveType("F:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  ULARGE_INTEGER available;
  EXPECT_FALSE(GetDiskFreeSpaceEx("D:\\", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  // The list outlives the test, so an empty one replaces it here; otherwise later tests in this
  // process would still see D and E.
  win32::RegisterOpticalDrives({});
  EXPECT_EQ(GetLogicalDrives(), 0u);
}

TEST_F(FilesTest, CaseInsensitiveLookup) {
  ASSERT_TRUE(CreateDirectory(Path("Video_TS").c_str(), nullptr));
  WriteText(Path("Video_TS/vts_01_0.IFO"), "");
  std::string real;
  // The folder and the file name both differ in case, so each part of the path has to be looked
  // up. The result carries the names as they stand on disk.
  ASSERT_TRUE(win32::FindPathIgnoringCase(dir_ + "\\VIDEO_TS\\VTS_01_0.ifo", &real));
  EXPECT_EQ(real, dir_ + "/Video_TS/vts_01_0.IFO");
  EXPECT_FALSE(win32::FindPathIgnoringCase(dir_ + "/VIDEO_TS/VTS_02_0.IFO", &real));
  EXPECT_EQ(real, dir_ + "/Video_TS/vts_01_0.IFO");  // unchanged on failure
  // An exact match wins over a case variant.
  WriteText(Path("Video_TS/VTS_01_0.IFO"), "");
  ASSERT_TRUE(win32::FindPathIgnoringCase(dir_ + "/Video_TS/VTS_01_0.IFO", &real));
  // Both spellings now exist side by side, which needs a case-sensitive file system; taking the
  // first entry that matches could return the wrong one.
  EXPECT_EQ(real, dir_ + "/Video_TS/VTS_01_0.IFO");
}

TEST_F(FilesTest, FinderDataStreams) {
  std::string path = Path("mac.file");
  WriteText(path, "data fork");
  std::vector<BYTE> data;
  // A file without the stream and a missing file both give false. These two checks stand before
  // the skip because they hold on any file system.
  EXPECT_FALSE(win32::ReadFileStream(path.c_str(), ":AFP_AfpInfo", &data));
  EXPECT_FALSE(win32::ReadFileStream(Path("missing").c_str(), ":AFP_Resource", &data));
  if (!XattrsSupported()) GTEST_SKIP() << "file system keeps no user extended attributes";
  std::vector<BYTE> info(60, 0);
  // Four bytes are copied so that the zero after "AFP" is part of the record, which is 60 bytes
  // long in all.
  std::memcpy(info.data(), "AFP\0", 4);
  std::memcpy(info.data() + 16, "TEXTttxt", 8);
  ASSERT_TRUE(win32::WriteFileStream(path.c_str(), ":AFP_AfpInfo", info));
  // Written without the ":$DATA" ending and read with it: both forms name one stream, and the
  // leading colon may be missing too, as the calls below show.
  ASSERT_TRUE(win32::ReadFileStream(path.c_str(), ":AFP_AfpInfo:$DATA", &data));
  EXPECT_EQ(data, info);
  // A short AfpInfo record counts as absent.
  std::string shortPath = Path("short.file");
  WriteText(shortPath, "");
  // Set directly, past WriteFileStream, to plant 3 bytes where a record has 60. It also pins down
  // the stored name: "user.qel." followed by the stream name.
  ASSERT_EQ(::setxattr(shortPath.c_str(), "user.qel.AFP_AfpInfo", "AFP", 3, 0), 0);
  EXPECT_FALSE(win32::ReadFileStream(shortPath.c_str(), "AFP_AfpInfo", &data));
  // The length rule is for AfpInfo only: three bytes of AFP_Resource come back whole, and they
  // replace the 60 bytes still in data.
  std::vector<BYTE> fork = {1, 2, 3};
  ASSERT_TRUE(win32::WriteFileStream(path.c_str(), "AFP_Resource", fork));
  ASSERT_TRUE(win32::ReadFileStream(path.c_str(), ":AFP_Resource", &data));
  EXPECT_EQ(data, fork);
}

}  // namespace

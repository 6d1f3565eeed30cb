// The second process of the kernel-layer tests. The first argument names
// what to do; results go to the exit code or to the file named by the
// environment variable QEL_PEER_OUT.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/windows.h"

namespace {

// The result is null both when the variable is unset and when the file cannot be opened; main()
// answers either with exit code 98. An existing file is emptied.
FILE* OpenOut() {
  const char* path = std::getenv("QEL_PEER_OUT");
  return path == nullptr ? nullptr : std::fopen(path, "w");
}

int Usage() {
  std::fprintf(stderr, "sync_peer: unknown or incomplete command\n");
  return 99;
}

// The handles a command opens, closed on every way out of it (the
// sanitizer builds report a handle left open at the end as a leak).
class Handles {
 public:
  Handles() = default;
  // A copy would hold the same handles and close each of them a second time.
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() { CloseAll(); }
  // The handle is passed straight through, so a command can open, store and test it in one go. A
  // failed open gives null, which is not stored and so not closed later.
  HANDLE Keep(HANDLE handle) {
    if (handle != nullptr) open_.push_back(handle);
    return handle;
  }
  void CloseAll() {
    for (HANDLE handle : open_) CloseHandle(handle);
    // Clearing the list keeps the destructor from closing the same handles again after an explicit
    // call.
    open_.clear();
  }

 private:
  std::vector<HANDLE> open_;
};

// Exit codes of the waits, for the test to read.
int WaitCode(DWORD result) {
  // Abandoned and normal waits get different codes, because the tests check which of the two
  // another process saw.
  switch (result) {
    case WAIT_OBJECT_0: return 11;
    case WAIT_ABANDONED_0: return 10;
    case WAIT_TIMEOUT: return 12;
    default: return 13;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];

  // argc counts the program and the command too, so 3 means one argument after the command. A
  // known command with too few arguments matches none of the branches and ends in Usage().
  if (command == "exit" && argc >= 3) return std::atoi(argv[2]);

  if (command == "args" || command == "cwd" || command == "fds") {
    FILE* out = OpenOut();
    if (out == nullptr) return 98;
    if (command == "args") {
      // Starting at 1 writes the command word too, so the first line of the output is "args".
      for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    } else if (command == "cwd") {
      char buffer[4096];
      std::fprintf(out, "%s\n", getcwd(buffer, sizeof buffer) ? buffer : "");
    } else {
      int outFd = fileno(out);
      DIR* dir = opendir("/proc/self/fd");
      if (dir == nullptr) return 97;
      int dirFd = dirfd(dir);
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        // The directory stream and the output file were opened by this process itself, so they are
        // left out; what remains came from the parent.
        if (fd != dirFd && fd != outFd) std::fprintf(out, "%d\n", fd);
      }
      closedir(dir);
    }
    std::fclose(out);
    return 0;
  }

  if (command == "wait-event" && argc >= 4) {
    HANDLE event = OpenEvent(SYNCHRONIZE, FALSE, argv[2]);
    // 90 stands for a named object that could not be opened, in the commands below as well.
    if (event == nullptr) return 90;
    WaitForSingleObject(event, INFINITE);
    CloseHandle(event);
    return std::atoi(argv[3]);
  }

  if (command == "ping" && argc >= 4) {
    Handles handles;
    HANDLE go = handles.Keep(OpenEvent(SYNCHRONIZE, FALSE, argv[2]));
    // Each handle asks only for the access it needs: setting an event takes EVENT_MODIFY_STATE,
    // waiting on one takes SYNCHRONIZE.
    HANDLE reply = handles.Keep(OpenEvent(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (go == nullptr || reply == nullptr) return 90;
    DWORD result = WaitForSingleObject(go, 60000);
    // The reply is set even if the wait timed out. The test learns the outcome from the exit code.
    SetEvent(reply);
    return WaitCode(result);
  }

  if (command == "hold-mutex" && argc >= 5) {
    // std::exit() does not run the destructors of local objects, so this command has to call
    // CloseAll() itself before it ends.
    Handles handles;
    HANDLE mutex = handles.Keep(OpenMutex(SYNCHRONIZE, FALSE, argv[2]));
    HANDLE held = handles.Keep(OpenEvent(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (mutex == nullptr || held == nullptr) return 90;
    if (WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 91;
    // Set only once the mutex is owned, so a test that sees the event knows that the mutex is
    // held.
    SetEvent(held);
    if (std::strcmp(argv[4], "kill") == 0) raise(SIGKILL);
    // The handles go; the mutex stays owned by this thread until it ends.
    handles.CloseAll();
    // "exit": end normally with the mutex still owned.
    std::exit(0);
  }

  if (command == "hold-then-wait" && argc >= 5) {
    Handles handles;
    HANDLE mutex = handles.Keep(OpenMutex(SYNCHRONIZE, FALSE, argv[2]));
    HANDLE held = handles.Keep(OpenEvent(EVENT_MODIFY_STATE, FALSE, argv[3]));
    HANDLE finish = handles.Keep(OpenEvent(SYNCHRONIZE, FALSE, argv[4]));
    if (mutex == nullptr || held == nullptr || finish == nullptr) return 90;
    if (WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 91;
    SetEvent(held);
    WaitForSingleObject(finish, INFINITE);
    ReleaseMutex(mutex);
    return 0;
  }

  if (command == "wait-mutex" && argc >= 3) {
    Handles handles;
    HANDLE mutex = handles.Keep(OpenMutex(SYNCHRONIZE, FALSE, argv[2]));
    if (mutex == nullptr) return 90;
    DWORD result = WaitForSingleObject(mutex, 60000);
    int code = WaitCode(result);
    // An abandoned wait grants ownership as well, so both results need a release. Without it the
    // next process would find the mutex abandoned again.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) ReleaseMutex(mutex);
    return code;
  }

  if (command == "counter" && argc >= 5) {
    Handles handles;
    HANDLE mapping = handles.Keep(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, argv[2]));
    HANDLE mutex = handles.Keep(OpenMutex(SYNCHRONIZE, FALSE, argv[3]));
    if (mapping == nullptr || mutex == nullptr) return 90;
    auto* counter = static_cast<volatile uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (counter == nullptr) return 91;
    int rounds = std::atoi(argv[4]);
    for (int i = 0; i < rounds; ++i) {
      // An abandoned mutex counts as a failure too: it would mean that the other side died in the
      // middle of its rounds.
      if (WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 92;
      uint32_t value = *counter;
      *counter = value + 1;
      ReleaseMutex(mutex);
    }
    // Handles closes handles only, so the view has to be unmapped here.
    UnmapViewOfFile(const_cast<uint32_t*>(counter));
    return 0;
  }

  if (command == "create-and-crash" && argc >= 3) {
    // Created signalled, so that a test can tell a surviving object from a new one, which it
    // creates unsignalled.
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, argv[2]);
    if (event == nullptr) return 90;
    raise(SIGKILL);
  }

  return Usage();
}

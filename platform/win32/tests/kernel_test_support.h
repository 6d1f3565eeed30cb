// Shared pieces of the synchronisation, named-object and process tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qeltest/temp_folder.h"
#include "win32/windows.h"

namespace kerneltest {

// Gives the test its own name space for named objects, so that tests
// running side by side (and their helper processes, which inherit the
// environment) never meet.
inline std::string UseOwnNamespace() {
  static std::atomic<int> serial{0};
  std::string space = "qeltest-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
  setenv("QEL_OBJECT_NAMESPACE", space.c_str(), 1);
  return space;
}

inline std::string PeerPath() { return std::string(QEL_TESTS_BIN_DIR) + "/win32_sync_peer"; }

// A fresh temporary folder, removed with its files at the end.
using TempDir = qeltest::TempFolder;

// Starts a program; returns the process handle (null on failure).
inline HANDLE Start(const std::string& commandLine, PROCESS_INFORMATION* info = nullptr) {
  std::string line = commandLine;
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION local{};
  if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &local)) {
    return nullptr;
  }
  if (info != nullptr) {
    *info = local;
    return local.hProcess;
  }
  CloseHandle(local.hThread);
  return local.hProcess;
}

// Runs the helper program to its end and returns its exit code (or a
// negative number when it could not run or did not end in time).
inline long RunPeer(const std::string& arguments) {
  HANDLE process = Start("\"" + PeerPath() + "\" " + arguments);
  if (process == nullptr) return -1;
  if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    CloseHandle(process);
    return -2;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<long>(code);
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kerneltest

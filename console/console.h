// The network console: its main window (header band, jobs, writers and log
// lists, status bar, tray icon, menus), the refresh cycle that signs it in
// to a server and keeps the lists current, its dialogs, and the program's
// start and exit. The window is a plain window with its own procedure;
// worker threads fetch through the client library and hand what they read
// to the window's thread by posted messages.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

namespace console {

// Control and message numbers of the main window.
enum : int {
  kJobsList = 1001,
  kWritersList = 1002,
  kLogList = 1003,
  kStatusBar = 1004,
  kLoginArea = 1005,
  kLink = 1006,
};
enum : UINT {
  kRefreshStop = 33001,
  kRefreshStart = 33002,
  kRefreshJobsNow = 33003,
};

struct StartOptions {
  std::string folder;             // the console's folder (libqelnc.so, qelns)
  std::vector<std::string> args;  // after the program name
  int desktopRight = 1280;
};

// The program: runs until Exit; returns the exit code.
int ConsoleMain(const StartOptions& options);

// The steps of ConsoleMain for tests that run the window in their own
// event loop: Start makes the window (false: the process would end), Stop
// does what follows the message loop.
bool ConsoleStart(const StartOptions& options);
void ConsoleStop();

// What tests read.
HWND MainWindow();
bool SignedIn();
int UserClass();
std::string SessionHost();
// Ends the program as "E&xit" does (asks when jobs are being sent).
void RequestExit();

}  // namespace console

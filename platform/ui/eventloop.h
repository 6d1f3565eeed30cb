// The program's event loop and what runs it: the start of the application
// with the program's arguments, the main loop and its end, nested loops of a
// window that waits for the user, short pumps while the program works, and
// file descriptors whose readiness runs work on the UI thread. Programs
// call these instead of driving the event loop underneath themselves.
#pragma once

#include <functional>

#include "win32/types.h"

namespace qelui {

// The application of the process, made from the program's arguments (it
// may take options of the display from them) by the program's main
// function, first thing, and kept until main returns. The window layer
// starts on it with EnsureApp.
class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  void* m_app;
};
// Runs the main loop until QuitApp; returns the code QuitApp gave.
int RunApp();
// Ends the main loop with `code` once the current message has been handled.
void QuitApp(int code = 0);

// Sounds asked for with MessageBeep on any thread are played on the UI
// thread as the display's bell.
void InstallDisplayBeep();

// Handles everything that waits now (input, painting, posted messages,
// timers that are due), then returns.
void PumpWaiting();
// Keeps the program alive for `ms` milliseconds: windows paint, posted
// messages and timers run; the user's input too with `withInput`, else it
// stays queued until after.
void PumpFor(int ms, bool withInput);
// Lets the display show the top-level window of `hwnd` (at most `limitMs`
// milliseconds), then paints it and sends the pixels to the display at
// once. The user's input, the program's posted messages and its timers wait
// meanwhile. Nothing happens for a hidden window. CWnd::UpdateWindow does
// this for a window just shown.
void PaintWhenShown(HWND hwnd, int limitMs);

// A nested loop on the UI thread: Run handles events, input included,
// until Exit is called (from a handler that runs meanwhile).
class LocalLoop {
 public:
  LocalLoop();
  ~LocalLoop();
  LocalLoop(const LocalLoop&) = delete;
  LocalLoop& operator=(const LocalLoop&) = delete;
  // `idle` (when given) runs whenever no event waits, until it answers
  // false. Returns the code given to Exit.
  int Run(const std::function<bool()>& idle = nullptr);
  void Exit(int code = 0);

 private:
  void* m_loop;
};

// Watches a file descriptor: each time it can be read, `ready` runs on the
// UI thread with the watch until StopWatching. The descriptor stays the caller's. Null
// when the program has no application to run the work.
struct ReadWatch;
ReadWatch* WatchReadable(int fd, std::function<void(ReadWatch*)> ready);
// Stops the watch; safe from inside its own `ready`, where the watch goes
// once that call has returned.
void StopWatching(ReadWatch* watch);

}  // namespace qelui

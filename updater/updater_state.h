// What the updater's dialogs and its download worker share: one instance
// for the program. Flags that the worker reads or writes are atomic words;
// texts are written on the dialog thread only.
#pragma once

#include <atomic>
#include <string>

#include "updater_settings.h"
#include "win32/types.h"
#include "win32/windows.h"

struct UpdaterState {
  std::string installedVersion = "00.00.0000";
  std::string versionFound;    // at most 31 characters
  std::string url;             // at most 256 characters
  std::string downloadFolder;  // always ending in "/"
  // Cleared by every failure; a report is shown at the end when it is clear.
  std::atomic<bool> downloadSuccessful{true};
  // The package arrived whole.
  std::atomic<bool> downloadCompleted{false};
  bool runInstallation = false;
  std::atomic<bool> installerStarted{false};
  std::atomic<bool> cancel{false};
  std::string report;  // the text of the next report
  bool haveRect = false;
  RECT lastRect{};  // where the next dialog opens
  UpdaterSettings settings;

  // Back to the state of a fresh start: the user's temporary folder as the
  // download folder, the installed version and the settings read anew.
  void Start();
};

UpdaterState& Updater();

// Sizes of the query's buffers.
constexpr size_t kVersionFoundSize = 32;
constexpr size_t kUrlSize = 257;

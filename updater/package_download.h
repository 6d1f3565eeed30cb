// The transfer of the package over HTTP or FTP into the download folder, on
// libcurl. It runs on the caller's thread (the download dialog's worker);
// what it finds out goes to the observer, and a cancel flag set by the
// dialog stops it between two blocks of data.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "download_url.h"

// Texts of the updater's string table that a download reports.
enum UpdaterText : unsigned {
  kTextUpToDate = 1,
  kTextNoPermission = 2,
  kTextTitle = 3,
  kTextNetworkError = 4,
  kTextServerBusy = 5,
  kTextInstall = 6,
  kTextDownload = 7,
  kTextDownloadFolder = 8,
  kTextInterrupted = 9,
  kTextGeneralError = 10,
  kTextTooManyUsers = 11,
  kTextWarning = 12,
  kTextPathNotFound = 13,
  kTextDownloadSuccessful = 14,
  kTextFileError = 15,
  kTextWaiting = 16,
  kTextDownloading = 17,
  kTextUrlNotFound = 18,
  kTextClose = 19,
  kTextBytes = 20,
  kTextStarting = 24,
  kTextUnknownError = 25,
  kTextNotVerified = 26,
};

class DownloadObserver {
 public:
  virtual ~DownloadObserver() = default;
  // The size is known and the local file is about to be written.
  virtual void OnSize(uint64_t size, const std::string& localPath) = 0;
  // The whole-number percentage changed.
  virtual void OnProgress(int percent) = 0;
};

struct DownloadOutcome {
  bool ok = false;
  unsigned report = kTextGeneralError;  // the text of a failure
  std::string localPath;
};

// Fetches the package at `url` into `folder` (ending in "/"). On failure the
// partial file is deleted. `anonymousPassword` serves an FTP address
// without user information.
DownloadOutcome DownloadPackage(const std::string& url, const std::string& folder, const std::string& anonymousPassword,
                                DownloadObserver* observer, const std::atomic<bool>* cancel);

// Fetches a small file (the package's signature) into memory: at most
// `limit` bytes; false on any failure, an HTTP status other than 2xx, or a
// longer file.
bool FetchSmallFile(const std::string& url, const std::string& anonymousPassword, size_t limit,
                    const std::atomic<bool>* cancel, std::string* bytes);

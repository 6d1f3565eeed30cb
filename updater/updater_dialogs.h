// The updater's four dialogs: start (104), new version (103), download (102)
// and report (105). Only one is visible at a time; each opens where the
// previous one was.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "package_download.h"
#include "ui/afxwin.h"
#include "ui/ctrls.h"

// Control ids of the dialogs.
enum UpdaterControl : int {
  kIdFolder = 1001,
  kIdProgress = 1003,
  kIdBack = 1005,
  kIdRunAfter = 1006,
  kIdStartDownload = 1007,
  kIdDimension = 1008,
  kIdCheck = 1009,
  kIdReportText = 1010,
  kIdInstalledVersion = 1011,
  kIdVersionFound = 1012,
  kIdCloseHint = 1013,
  kIdBrowse = 1014,
  kIdDownloadTo = 1015,
  kIdNext = 1016,
  kIdHint = 1017,
  kIdState = 1018,
  kIdPicture = 1019,
};

// A dialog's answer when the user went back to the previous one.
constexpr int kResultBack = 1005;

// The common part: the picture on the left, the remembered position.
class CUpdaterDialog : public CDialog {
 public:
  CUpdaterDialog(UINT templateId, CWnd* parent);
  BOOL OnInitDialog() override;
  // Keeps the window's rectangle for the next dialog.
  void RememberRect();
  // Shows this dialog again where the one that ended was.
  void ShowAtRememberedPlace();

 protected:
  void PlaceAtRememberedPosition();
  void HideParent();
};

class CStartDlg : public CUpdaterDialog {
 public:
  explicit CStartDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  // The check: the query and what follows from its answer.
  void Check();

 private:
  void Report(const std::string& text);
};

class CNewVersionDlg : public CUpdaterDialog {
 public:
  explicit CNewVersionDlg(CWnd* parent);
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void Next();
  void Browse();
  COXStatic m_hint;
};

class CDownloadDlg : public CUpdaterDialog, private DownloadObserver {
 public:
  explicit CDownloadDlg(CWnd* parent);
  ~CDownloadDlg() override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCancel() override;
  bool TransferRunning() const { return m_running.load(); }

 private:
  void StartDownload();
  void Work(std::string url, std::string folder, bool verify);
  void OnSize(uint64_t size, const std::string& localPath) override;
  void OnProgress(int percent) override;
  void ShowSize();
  void Finish();
  void Complete(bool verified, const std::string& localPath);
  void JoinWorker();

  std::thread m_worker;
  HWND m_target = nullptr;  // where the worker posts, fixed before it starts
  std::atomic<bool> m_running{false};
  std::mutex m_lock;  // guards the fields below, written by the worker
  uint64_t m_size = 0;
  std::string m_localPath;
  int m_percent = 0;
  DownloadOutcome m_outcome;
  bool m_verified = false;
};

class CReportDlg : public CUpdaterDialog {
 public:
  explicit CReportDlg(CWnd* parent);
  BOOL OnInitDialog() override;
};

// Starts a verified package: executable for this user only, started as a
// program of its own (no shell, no arguments). False when it cannot be
// started.
bool StartInstaller(const std::string& path);

// Runs the updater: state, then the start dialog. The program's resource
// module must be current.
int RunUpdater();

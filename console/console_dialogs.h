// The console's state shared by its window, its refresh threads and its
// dialogs, and the dialogs themselves.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client.h"
#include "console_util.h"
#include "server_list.h"
#include "ui/afxwin.h"

namespace console {

// The login in force. The password is kept in memory only as long as the
// process runs; it is stored (when the user asks) in protected form only.
struct Session {
  std::string host;
  unsigned short port = 3700;
  std::string user, password;
  std::string serverName, version;
};

struct ConsoleState {
  std::string folder, serverProgram, logPath, helpPath, className;
  Switches switches;
  ClientLibrary lib;
  std::array<void*, 5> channels{};
  HWND window = nullptr, status = nullptr, jobs = nullptr, writers = nullptr, log = nullptr, loginArea = nullptr,
       link = nullptr, view = nullptr;
  HMENU popups = nullptr;
  HACCEL accelerators = nullptr;
  WNDPROC statusProc = nullptr;
  HANDLE sharedMapping = nullptr;
  volatile int32_t* shared = nullptr;  // instance, started by toolkit, jobs in transfer
  WindowPos pos;

  std::mutex sessionLock;
  Session session;
  std::atomic<bool> signedIn{false}, refreshStarted{false}, windowShown{true}, exiting{false};
  std::atomic<int> userClass{0};
  bool automaticLogin = false;

  std::array<UINT_PTR, 4> timers{};
  UINT_PTR statusTimer = 0;
  std::array<std::atomic<bool>, 4> busy{};
  std::array<std::atomic<bool>, 4> again{};  // a refresh asked since the worker began its read
  std::array<std::mutex, 4> sections;
  std::atomic<int> running{0};
  std::atomic<int> jobsSkip{0}, writersSkip{0};

  std::mutex dataLock;
  std::vector<uint8_t> jobRecords, writerRecords, logRecords;
  int jobCount = 0, writerCount = 0, logCount = 0;

  // Status bar.
  int connectionState = -1, connectionBitmap = 159, localBitmap = 267;
  std::string connectionTip, localTip, statusText, jobsText, linkText;
  bool linkBusy = false;
  int lastStatus = -1, lastLocalState = -1, lastTransferring = 0, deleteTicks = 0;
  int32_t lastError = 0;
  bool resumeActive = false;
  int resumeLeft = 0, resumeRight = 0, resumeWidth = 0, pausedWidth = 0, widestStatus = 0;

  // The servers known to the server list dialog.
  std::vector<ConsoleServer> servers;
  bool serversLoaded = false;

  void Reset();
};

extern ConsoleState g;

std::string S(int id);
int MessageBoxText(HWND owner, const std::string& text, int captionId, UINT flags);
Session CurrentSession();

// List views.
int ListCount(HWND list);
// The width a column of the list shows `title` in whole: the title in the
// list's font and room for the header's margins.
int ColumnTitleWidth(HWND list, const std::string& title);
std::string ListText(HWND list, int row, int column);
void SetListText(HWND list, int row, int column, const std::string& text);
int InsertListRow(HWND list, int row, const std::string& text, int image);
void SetListImage(HWND list, int row, int image);
int SelectedRow(HWND list);
void SelectListRow(HWND list, int row);

// Window pieces the dialogs use.
void SetLinkState(bool busy);
void RestartStatusTimer();
void StartJobsRefreshNow();
void ResetForLogin();
void BeginSignedInSession(const Session& session, int userClass);
int JobIndexOfRow(int row);
void ResumeServer();
void PostSendResult(int result);
WindowPos LoadWindowPos(int desktopRight);
void SaveWindowPos(const WindowPos& pos);

// Dialogs.
void AboutDialog();
void ServerListDialog();
void ConfigureServer();
// The print and disk options of a setup record (5,752 bytes): the record
// changes only when the dialog ends with OK. Returns IDOK or IDCANCEL.
int PrintOptionsDialog(std::vector<uint8_t>& record);
int DiskOptionsDialog(std::vector<uint8_t>& record);
void StartServerDialog();
void StopServerDialog();
void WriterPropertiesDialog(int row);
std::string ChooseImageFile();
void OpenSendDialog(const std::string& image);
void ShowSendResult(int result);

}  // namespace console

// The server program: what to do from the switches, the service's
// installation, removal and stop, the start-up order of the server objects,
// the wait for the end of the server and the shutdown.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server_threads.h"
#include "win32/windows.h"

class CConfig;
class CMaster;
class CTransfer;
class CWeb;

// The server objects, built in this order and destroyed in the reverse one:
// the settings with the user and host lists, the job queue with the service
// port and discovery, the scheduler with the writers (CMaster), then the
// web server (CWeb) when the web service is on; each is given the ones
// before it.
struct ServerObjects {
  std::unique_ptr<CConfig> config;
  std::unique_ptr<CTransfer> transfer;
  std::unique_ptr<CMaster> master;
  std::unique_ptr<CWeb> web;
};

// One cause that ends the wait of a running server: a handle that becomes
// signalled (a stop event, a listener thread that ended) and the message
// logged for it.
struct StopCause {
  HANDLE handle;
  UINT messageId;
};

// Checks that this is the only server on its folder (before any file is
// touched), that the server folder, the text log, the registry and the work
// folders can be written, builds the objects, starts the service-port and
// discovery listeners and waits until both have bound; then logs "Service
// ready", waits for the first cause (a stop event, or the end of the
// service-port listener), logs it and shuts down: the listeners and their
// connections ended, every other server thread asked to end and joined,
// then the objects destroyed. A failed check or port is logged, reported on
// standard error in the foreground (in the system event log for a service),
// and the result is 1; a server stopped by hand gives 0. `stopEvents` are
// the events that stop the server by hand. `onRunning` is called once the
// server is ready (the service reports "running" there).
int RunServer(const std::vector<HANDLE>& stopEvents, const std::function<void()>& onRunning,
              const std::function<void()>& beforeDestroy);

// Switch decisions and the service side.
void InstallService(const std::string& programPath, const std::vector<std::string>& tokens);
void RemoveServer(bool deleteFiles);
// True when the manager took the stop control of a running service.
bool StopServiceViaManager();
// "-stop": signals the stop event of the server folder, which the server of
// that folder waits on whether it runs alone or as the service (then the
// manager is told as well); then waits until the server on the folder has
// ended. Servers of other folders are not touched. 1, with a line on
// standard error, when no server runs on the folder or it did not end.
int StopRunningServer();
// The name of the stop event of the server on `folder` (its real path),
// and of the marker a service run of that folder holds.
std::string StopEventName(const std::string& folder);
std::string ServiceMarkerName(const std::string& folder);

// The server folder is held by the running server for its whole life (an
// advisory lock on the folder itself, released by the system when the
// process ends however it ends). LockServerFolder gives the descriptor that
// holds it, or -1 with errno EWOULDBLOCK when another process holds it.
int LockServerFolder(const std::string& folder);
bool ServerFolderInUse(const std::string& folder);
void ReportServiceStatus(DWORD state, DWORD checkPoint, DWORD waitHint, DWORD controlsAccepted, DWORD exitCode);
void ServiceMain(DWORD argc, LPSTR* argv);
void ServiceCtrlHandler(DWORD control);

// Process entry: argv[0] is the program, the rest are the command tokens.
int QelnsMain(int argc, char** argv);

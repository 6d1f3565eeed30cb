// Service manager and event log with the Win32 names, on systemd and syslog.
//
// A service is a systemd unit. Its unit file is written into the unit folder
// ($QEL_SYSTEMD_UNIT_DIR, else /etc/systemd/system) and controlled with the
// systemctl program ($QEL_SYSTEMCTL, else "systemctl" from PATH); tests point
// both at a temporary folder and a recording script. The unit file name is
// made from the service name: lower case, every run of characters other than
// letters and digits turned into one "-", and ".service"
// ("Tamix Foundation Class - Network Server" ->
// "tamix-foundation-class-network-server.service"). The service name, display
// name, binary path, start type and description are kept in the unit as
// X-Qel-* keys, which systemd ignores, so QueryServiceConfig reads back what
// CreateService and ChangeServiceConfig stored.
//
// SERVICE_AUTO_START enables the unit (started at every boot); any other
// start type disables it. StartService arguments go into a runtime drop-in
// ($QEL_SYSTEMD_RUNTIME_DIR, else /run/systemd/system, "<unit>.d/"), which the
// system forgets at the next boot, as the arguments of a Windows service
// start apply to that start only.
//
// The unit runs the program with QEL_SERVICE_NAME set to the service name;
// StartServiceCtrlDispatcher accepts only a process started that way (else
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as a program started by hand gets
// on Windows). The dispatcher runs the service's main function on a thread of
// its own and turns SIGTERM and SIGINT (what "systemctl stop" sends) into
// SERVICE_CONTROL_STOP and SIGHUP into SERVICE_CONTROL_INTERROGATE for the
// registered handler. SetServiceStatus tells systemd (Type=notify) READY=1 on
// SERVICE_RUNNING and STOPPING=1 on SERVICE_STOP_PENDING.
//
// The event log is syslog (facility daemon): error entries at LOG_ERR,
// warnings at LOG_WARNING, the others at LOG_INFO, each as
// "<source>: <strings joined by blanks>". When QEL_EVENTLOG_FILE is set the
// entries are appended to that file instead, one line each
// ("<type> <source>: <text>"), so tests can read them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32/types.h"

QEL_DECLARE_HANDLE(SC_HANDLE);
typedef SC_HANDLE* LPSC_HANDLE;
typedef void* SERVICE_STATUS_HANDLE;

// Access rights (checked only for sense).
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_ALL_ACCESS 0x000F01FFu
#ifndef DELETE
#define DELETE 0x00010000u
#endif

// Service types, start types and error control.
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_NO_CHANGE 0xFFFFFFFFu

// States and controls.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u
#define SERVICE_CONFIG_DESCRIPTION 1u

// Error codes of the service manager.
#ifndef ERROR_SERVICE_REQUEST_TIMEOUT
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_NO_THREAD 1054L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_INVALID_SERVICE_ACCOUNT 1057L
#define ERROR_SERVICE_DISABLED 1058L
#endif
#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#endif
#ifndef ERROR_SERVICE_CANNOT_ACCEPT_CTRL
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#endif

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

// The texts point into the caller's buffer behind the record.
typedef struct _QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
} QUERY_SERVICE_CONFIGA, QUERY_SERVICE_CONFIG, *LPQUERY_SERVICE_CONFIGA, *LPQUERY_SERVICE_CONFIG;

typedef struct _SERVICE_DESCRIPTIONA {
  LPSTR lpDescription;
} SERVICE_DESCRIPTIONA, SERVICE_DESCRIPTION, *LPSERVICE_DESCRIPTIONA;

typedef void (*LPSERVICE_MAIN_FUNCTIONA)(DWORD argc, LPSTR* argv);
typedef void (*LPHANDLER_FUNCTION)(DWORD control);

typedef struct _SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA, SERVICE_TABLE_ENTRY, *LPSERVICE_TABLE_ENTRYA;

// ---- Service manager ---------------------------------------------------------
// Fails with ERROR_ACCESS_DENIED when the unit folder cannot be used, and
// for a machine name other than null or empty (remote managers are not
// offered).
QEL_EXPORT SC_HANDLE OpenSCManager(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST when no unit of that service name exists.
QEL_EXPORT SC_HANDLE OpenService(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// Writes the unit (ERROR_SERVICE_EXISTS when it is there already), reloads
// the manager's configuration and enables the unit for SERVICE_AUTO_START.
// The program must be an absolute path without quotes, backslashes or
// control characters, which systemd does not run (ERROR_INVALID_PARAMETER).
QEL_EXPORT SC_HANDLE CreateService(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD desiredAccess,
                                   DWORD serviceType, DWORD startType, DWORD errorControl, LPCSTR binaryPathName,
                                   LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                   LPCSTR password);
QEL_EXPORT BOOL ChangeServiceConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                                    LPCSTR binaryPathName, LPCSTR loadOrderGroup, LPDWORD tagId, LPCSTR dependencies,
                                    LPCSTR serviceStartName, LPCSTR password, LPCSTR displayName);
// Only SERVICE_CONFIG_DESCRIPTION is offered.
QEL_EXPORT BOOL ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, LPVOID info);
QEL_EXPORT BOOL QueryServiceConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD bufferSize,
                                   LPDWORD bytesNeeded);
// Disables the unit, removes its file and its runtime drop-in and reloads.
QEL_EXPORT BOOL DeleteService(SC_HANDLE service);
// Starts the unit without waiting for it to become ready.
// ERROR_SERVICE_ALREADY_RUNNING when it is active.
QEL_EXPORT BOOL StartService(SC_HANDLE service, DWORD argc, LPCSTR* argv);
// SERVICE_CONTROL_STOP stops the unit (ERROR_SERVICE_NOT_ACTIVE when it does
// not run); SERVICE_CONTROL_INTERROGATE only reports. Other controls:
// ERROR_INVALID_SERVICE_CONTROL.
QEL_EXPORT BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
QEL_EXPORT BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
QEL_EXPORT BOOL CloseServiceHandle(SC_HANDLE handle);

// ---- Service process -----------------------------------------------------------
QEL_EXPORT BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRYA* table);
QEL_EXPORT SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCSTR serviceName, LPHANDLER_FUNCTION handler);
QEL_EXPORT BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// ---- Event log -------------------------------------------------------------------
#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

QEL_EXPORT HANDLE RegisterEventSource(LPCSTR serverName, LPCSTR sourceName);
QEL_EXPORT BOOL DeregisterEventSource(HANDLE eventLog);
QEL_EXPORT BOOL ReportEvent(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                            DWORD dataSize, LPCSTR* strings, LPVOID rawData);

#define OpenSCManagerA OpenSCManager
#define OpenServiceA OpenService
#define CreateServiceA CreateService
#define ChangeServiceConfigA ChangeServiceConfig
#define ChangeServiceConfig2A ChangeServiceConfig2
#define QueryServiceConfigA QueryServiceConfig
#define StartServiceA StartService
#define StartServiceCtrlDispatcherA StartServiceCtrlDispatcher
#define RegisterServiceCtrlHandlerA RegisterServiceCtrlHandler
#define RegisterEventSourceA RegisterEventSource
#define ReportEventA ReportEvent

namespace win32 {

// True when a service manager is there to use: $QEL_SYSTEMCTL is set, or the
// system was booted with systemd (/run/systemd/system exists).
QEL_EXPORT bool ServiceManagerAvailable();

// True when this process was started by the service manager as a service
// (QEL_SERVICE_NAME is set).
QEL_EXPORT bool StartedAsService();

// The unit file name of a service name (see above).
QEL_EXPORT std::string ServiceUnitName(const std::string& serviceName);
// The folders in use.
QEL_EXPORT std::string ServiceUnitFolder();
QEL_EXPORT std::string ServiceRuntimeFolder();

// Quotes one argument for a unit's ExecStart line (and escapes "%" and "\").
QEL_EXPORT std::string QuoteUnitArgument(const std::string& argument);

// Runs systemctl with the arguments; returns its exit status (-1 when it
// could not be run) and its standard output in *output when given.
QEL_EXPORT int RunSystemctl(const std::vector<std::string>& arguments, std::string* output = nullptr);

// Receives every event-log entry of the process instead of syslog or the
// file (tests); an empty function puts the default back.
using EventLogSink = std::function<void(WORD type, const std::string& source, const std::string& text)>;
QEL_EXPORT EventLogSink SetEventLogSink(EventLogSink sink);

// Calls `onSignal` on a thread of its own for every SIGTERM, SIGINT and SIGHUP
// the process receives from the moment the watcher exists until it is
// destroyed. Create it on the main thread before other threads start: the
// signals are blocked for the creating thread and the threads it starts
// later, so they reach only the watcher. Used by the service dispatcher and
// by programs that stop cleanly on these signals in the foreground.
class QEL_EXPORT SignalWatcher {
 public:
  explicit SignalWatcher(std::function<void(int signal)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace win32

// The service side: dispatcher, control handler and status reports; the
// signal watcher that turns the manager's signals into controls.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/service.h"
#include "win32/errors.h"
#include "win32/process.h"

namespace {

// Runs one Windows-style service under systemd. StartServiceCtrlDispatcher starts the signal
// watcher, then the service main on a thread of its own, and waits for it to return. Meanwhile the
// watcher's thread passes signals as control codes to the handler that RegisterServiceCtrlHandler
// stored. SetServiceStatus turns state changes into systemd notifications. The registration,
// shared between these threads under a lock, doubles as the status handle and is freed when the
// dispatcher finishes, so the handle must not outlive it.
struct Registration {
  std::string name;
  LPHANDLER_FUNCTION handler = nullptr;
};

std::mutex g_registrationLock;
Registration* g_registration = nullptr;  // one service per process

// Sends one state notification to systemd when the unit asked for them
// (NOTIFY_SOCKET, a path or "@" for the abstract namespace).
void NotifyManager(const std::string& message) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || socketName[0] == '\0') return;
  size_t length = std::strlen(socketName);
  sockaddr_un address{};
  // A name that fills sun_path completely would leave no room for the terminating zero.
  if (length >= sizeof address.sun_path) return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketName, length);
  // Linux marks an abstract socket name by a leading zero byte.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Counts only the bytes of the name. In an abstract name trailing zeros are significant, so
  // passing the whole structure's size would address a different socket.
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
  close(fd);
}

// Copies the handler under the lock and calls it after release, so a handler may itself call
// RegisterServiceCtrlHandler without deadlock. A control that arrives before registration is
// dropped.
void DispatchControl(DWORD control) {
  LPHANDLER_FUNCTION handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_registrationLock);
    if (g_registration != nullptr) handler = g_registration->handler;
  }
  if (handler != nullptr) handler(control);
}

}  // namespace

namespace win32 {

struct SignalWatcher::Impl {
  sigset_t watched;
  sigset_t previous;
  int signalFd = -1;
  int wakeFd = -1;
  std::thread thread;
};

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : impl_(new Impl) {
  sigemptyset(&impl_->watched);
  sigaddset(&impl_->watched, SIGTERM);
  sigaddset(&impl_->watched, SIGINT);
  sigaddset(&impl_->watched, SIGHUP);
  // signalfd receives only signals that are blocked, and new threads inherit the mask. A thread
  // started before this point could still take the signal with its default action.
  pthread_sigmask(SIG_BLOCK, &impl_->watched, &impl_->previous);
  impl_->signalFd = signalfd(-1, &impl_->watched, SFD_CLOEXEC);
  impl_->wakeFd = eventfd(0, EFD_CLOEXEC);
  // The thread gets copies of the descriptors and never touches impl_.
  int signalFd = impl_->signalFd;
  int wakeFd = impl_->wakeFd;
  impl_->thread = std::thread([signalFd, wakeFd, onSignal = std::move(onSignal)] {
    for (;;) {
      pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked first, so a request to stop wins over a signal that is waiting too.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info;
        if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && onSignal) {
          onSignal(static_cast<int>(info.ssi_signo));
        }
      } else if (fds[0].revents != 0) {
        // An error without readable data would make poll return at once every time, so the loop
        // ends.
        return;
      }
    }
  });
}

SignalWatcher::~SignalWatcher() {
  uint64_t one = 1;
  if (impl_->wakeFd >= 0) {
    ssize_t ignored = write(impl_->wakeFd, &one, sizeof one);
    (void)ignored;
  }
  // The thread must be gone before the descriptors are closed, as it may still be polling them.
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->signalFd >= 0) close(impl_->signalFd);
  if (impl_->wakeFd >= 0) close(impl_->wakeFd);
  // The mask belongs to a thread, so the watcher should be destroyed on the thread that created
  // it.
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
  delete impl_;
}

}  // namespace win32

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRYA* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win32::StartedAsService()) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // An own-process service runs the first entry whatever its name.
  std::string name = std::getenv("QEL_SERVICE_NAME");
  std::vector<std::string> arguments{name};
  if (const char* line = std::getenv("QEL_SERVICE_ARGUMENTS"); line != nullptr && line[0] != '\0') {
    for (std::string& a : win32::SplitCommandLine(line)) arguments.push_back(std::move(a));
  }
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must not grow or change from here on.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Created before the service thread so that this thread inherits the blocked signals. SIGHUP
  // asks for a status report; SIGTERM and SIGINT ask for a stop.
  win32::SignalWatcher watcher(
      [](int signal) { DispatchControl(signal == SIGHUP ? SERVICE_CONTROL_INTERROGATE : SERVICE_CONTROL_STOP); });
  LPSERVICE_MAIN_FUNCTIONA serviceMain = table[0].lpServiceProc;
  std::thread serviceThread([&] { serviceMain(static_cast<DWORD>(arguments.size()), argv.data()); });
  serviceThread.join();
  std::lock_guard<std::mutex> lock(g_registrationLock);
  delete g_registration;
  g_registration = nullptr;
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCSTR serviceName, LPHANDLER_FUNCTION handler) {
  if (serviceName == nullptr || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!win32::StartedAsService()) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_registrationLock);
  // Registering again reuses the object, so a handle given out earlier stays valid and the new
  // handler takes over.
  if (g_registration == nullptr) g_registration = new Registration;
  g_registration->name = serviceName;
  g_registration->handler = handler;
  return g_registration;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (handle == nullptr || status == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (status->dwCurrentState) {
    case SERVICE_START_PENDING: NotifyManager("STATUS=Starting"); break;
    // READY=1 is what systemd waits for before it counts a unit of type notify as started.
    case SERVICE_RUNNING: NotifyManager("READY=1\nSTATUS=Running"); break;
    case SERVICE_STOP_PENDING: NotifyManager("STOPPING=1\nSTATUS=Stopping"); break;
    case SERVICE_STOPPED: NotifyManager("STATUS=Stopped"); break;
    default: break;
  }
  return TRUE;
}

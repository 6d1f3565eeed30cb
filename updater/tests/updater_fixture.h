// Test support of the updater: the python servers (update service, package
// server), vsftpd on a free loopback port, the update settings in the
// machine hive, key pairs and signatures made with openssl.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"
#include "win32/registry.h"

extern char** environ;

namespace updatertest {

// A program started in the background, ended (and waited for) with the
// object.
class Background {
 public:
  explicit Background(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until the helper wrote a port number into the file (it does so once
// it listens); 0 when the helper ended first or the readiness limit passed.
inline int WaitForPort(const std::string& path, pid_t helper) { return qeltest::WaitForPortFile(path, helper); }

// A python server script of these tests, with its port file first.
class PythonServer {
 public:
  PythonServer(const std::string& script, const std::string& portFile, const std::vector<std::string>& rest)
      : process_(Args(script, portFile, rest)), port_(process_.Started() ? WaitForPort(portFile, process_.Pid()) : 0) {
    if (port_ == 0)
      throw std::runtime_error(
          "the python server " + script +
          (qeltest::ChildRunning(process_.Pid()) ? " did not listen within the limit" : " ended before it listened"));
  }
  int Port() const { return port_; }

 private:
  static std::vector<std::string> Args(const std::string& script, const std::string& portFile,
                                       const std::vector<std::string>& rest) {
    std::vector<std::string> args = {"python3", std::string(QEL_SOURCE_DIR) + "/updater/tests/" + script, portFile};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }
  Background process_;
  int port_;
};

// A loopback port that was free a moment ago.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

inline std::string VsftpdPath() {
  for (const char* p : {"/usr/sbin/vsftpd", "/sbin/vsftpd"})
    if (access(p, X_OK) == 0) return p;
  return qeltest::ToolInstalled("vsftpd") ? "vsftpd" : "";
}

// vsftpd on a free loopback port, as the launching user, anonymous logins
// only, serving `root` (its files must be readable by everyone).
class Vsftpd {
 public:
  Vsftpd(const qeltest::TempFolder& folder, const std::string& root) {
    // The port was free a moment ago; when another program took it first,
    // vsftpd ends at once and starts again on another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      const std::string config = folder / "vsftpd.conf";
      qeltest::WriteFileText(config, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
                                         std::to_string(port_) +
                                         "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\n"
                                         "anon_root=" +
                                         root +
                                         "\nno_anon_password=NO\nlocal_enable=NO\nwrite_enable=NO\n"
                                         "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                                         "connect_from_port_20=NO\npasv_enable=YES\npasv_address=127.0.0.1\n"
                                         "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" +
                                         (folder / "vsftpd.log") +
                                         "\nlog_ftp_protocol=YES\ndual_log_enable=NO\nsyslog_enable=NO\n"
                                         "check_shell=NO\nuserlist_enable=NO\ndirmessage_enable=NO\n"
                                         "anon_world_readable_only=YES\nhide_ids=YES\nsecure_chroot_dir=" +
                                         root + "\n");
      process_ = std::make_unique<Background>(std::vector<std::string>{VsftpdPath(), config});
      if (!process_->Started()) break;
      // vsftpd is ready once it accepts on its port.
      if (qeltest::WaitUntil([&] { return qeltest::PortAccepting(port_); }, process_->Pid())) return;
      if (qeltest::ChildRunning(process_->Pid())) break;  // alive but not listening: hung
    }
    throw std::runtime_error("vsftpd did not accept connections on port " + std::to_string(port_));
  }
  int Port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<Background> process_;
};

// The registry hives of one test in a folder of its own, so that tests of
// other programs that run at the same time and write the same keys (the
// update service's host) never see these values; the previous folder comes
// back with the object.
class PrivateRegistry {
 public:
  explicit PrivateRegistry(const std::string& folder) {
    if (const char* old = std::getenv("QEL_REGISTRY_DIR")) {
      had_ = true;
      old_ = old;
    }
    setenv("QEL_REGISTRY_DIR", folder.c_str(), 1);
  }
  ~PrivateRegistry() {
    if (had_) setenv("QEL_REGISTRY_DIR", old_.c_str(), 1);
    else unsetenv("QEL_REGISTRY_DIR");
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Writes a text value of the updater's settings key.
inline void SetUpdaterValue(const char* name, const std::string& value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\Updater", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                 &disposition);
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

inline void DeleteUpdaterValue(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Tamix\\Updater", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValue(key, name);
  RegCloseKey(key);
}

// A fresh key pair: the private key and the public key as PEM files.
inline bool MakeKeyPair(const std::string& privatePath, const std::string& publicPath) {
  using qeltest::ShellQuote;
  return qeltest::RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                          ShellQuote(privatePath) + " && openssl pkey -in " + ShellQuote(privatePath) +
                          " -pubout -out " + ShellQuote(publicPath))
      .Ok();
}

// Signs a file as the update service does: "<file>.sig" beside it.
inline bool SignFile(const std::string& privatePath, const std::string& file) {
  using qeltest::ShellQuote;
  return qeltest::RunTool("openssl dgst -sha256 -sign " + ShellQuote(privatePath) + " -out " +
                          ShellQuote(file + ".sig") + " " + ShellQuote(file))
      .Ok();
}

inline std::string Sha256(const std::string& file) {
  const std::string out = qeltest::Shell("sha256sum " + qeltest::ShellQuote(file));
  return out.substr(0, out.find(' '));
}

}  // namespace updatertest

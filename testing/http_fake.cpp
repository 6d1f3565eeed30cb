/*
 * Runs a Python HTTP server as a child process and talks to it through files in one folder. The
 * constructor writes the routes and an empty request log, spawns the script and waits for the port
 * file. After that, SetRoutes replaces the routes file, while Requests and ClearRequests read and
 * empty the log.
 */
#include "qeltest/http_fake.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "qeltest/peer_tool.h"
#include "qeltest/ready.h"
#include "qeltest/temp_folder.h"

extern char** environ;

namespace qeltest {

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Ignores case and returns the first match. A missing header and one with an empty value both give
// "".
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = std::tolower(h.first[i]) == std::tolower(name[i]);
    if (same) return h.second;
  }
  return "";
}

HttpFake::HttpFake(const std::string& folder, const std::vector<HttpRoute>& routes) : folder_(folder) {
  if (!ToolInstalled("python3")) throw std::runtime_error("python3 is not installed");
  SetRoutes(routes);
  WriteFileText(folder_ + "/requests.log", "");
  const std::string script = std::string(QEL_SOURCE_DIR) + "/testing/http_fake.py";
  const std::string routesPath = folder_ + "/routes.json", logPath = folder_ + "/requests.log",
                    portPath = folder_ + "/port";
  std::vector<std::string> args = {"python3", script, routesPath, logPath, portPath};
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must stay alive and unchanged until the
  // spawn call returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("the fake HTTP server could not be started");
  pid_ = pid;
  // The server writes its port once it listens; python may need many
  // seconds to start on a loaded machine.
  port_ = WaitForPortFile(portPath, pid_);
  if (port_ == 0) {
    // Checked before the kill, since afterwards the child would have ended in either case and the
    // message could not tell a crash from a timeout. The destructor does not run when a
    // constructor throws, so the child is killed and reaped here.
    const bool ended = !ChildRunning(pid_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error(ended ? "the fake HTTP server ended before it listened"
                                   : "the fake HTTP server did not listen within " +
                                         std::to_string(kReadyLimit.count()) + " s");
  }
}

HttpFake::~HttpFake() {
  // A pid of 0 or -1 would make kill signal a whole group of processes.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void HttpFake::SetRoutes(const std::vector<HttpRoute>& routes) {
  std::string json = "[";
  for (size_t i = 0; i < routes.size(); ++i) {
    const HttpRoute& r = routes[i];
    json += (i ? "," : "") + std::string("{\"match\":") + JsonString(r.match) +
            ",\"status\":" + std::to_string(r.status) + ",\"body\":" + JsonString(r.body) +
            ",\"once\":" + (r.once ? "true" : "false") + "}";
  }
  json += "]";
  WriteFileText(folder_ + "/routes.json.tmp", json);
  // The rename swaps in the complete file in one step, so a reader sees either the old list or the
  // new one, never half-written JSON.
  std::rename((folder_ + "/routes.json.tmp").c_str(), (folder_ + "/routes.json").c_str());
}

std::vector<HttpRequest> HttpFake::Requests() const {
  std::vector<HttpRequest> out;
  for (const std::string& line : SplitLines(ReadFileText(folder_ + "/requests.log"))) {
    if (line.rfind("L ", 0) == 0) {
      out.push_back({line.substr(2), {}});
    } else if (line.rfind("H ", 0) == 0 && !out.empty()) {
      const size_t colon = line.find(": ", 2);
      if (colon != std::string::npos)
        out.back().headers.emplace_back(line.substr(2, colon - 2), line.substr(colon + 2));
    }
  }
  return out;
}

void HttpFake::ClearRequests() { WriteFileText(folder_ + "/requests.log", ""); }

}  // namespace qeltest

// Test support of the device layer: a log that keeps the message numbers and
// texts of its events, a unique table namespace per test, and child processes of the
// test program itself.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/event.h"
#include "core/log.h"

namespace devtest {

class RecordingLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  void Event(SCdxEvent* event) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ids.push_back(event->dwMessageId);
    m_texts.emplace_back(event->szText);
    delete event;
  }
  bool Has(DWORD id) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (DWORD v : m_ids)
      if (v == id) return true;
    return false;
  }
  // Forgets the events logged so far.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ids.clear();
    m_texts.clear();
  }
  std::mutex m_lock;
  std::vector<DWORD> m_ids;
  std::vector<std::string> m_texts;  // each event's text, as m_ids
};

// Gives the named objects of this process a namespace of their own.
inline void UniqueNamespace(const std::string& tag) {
  const std::string ns = "qeltest-" + tag + "-" + std::to_string(getpid()) + "-";
  setenv("QEL_OBJECT_NAMESPACE", ns.c_str(), 1);
}

// A child running this test program with one test of the given name and the
// environment value QEL_DEVTEST_CHILD set. Its standard input and output are
// pipes: the child reports on its output and waits on its input.
struct Child {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;

  static Child Start(const std::string& filter, const std::string& action) {
    Child child;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return child;
    child.pid = fork();
    if (child.pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      setenv("QEL_DEVTEST_CHILD", action.c_str(), 1);
      const std::string arg = "--gtest_filter=" + filter;
      execl("/proc/self/exe", "child", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    child.toChild = in[1];
    child.fromChild = out[0];
    return child;
  }
  // The next line the child writes with its marker "@@"; empty at its end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(fromChild, &c, 1) == 1) {
      if (c == '\n') {
        const size_t at = line.find("@@");
        if (at != std::string::npos) return line.substr(at + 2);
        line.clear();
        continue;
      }
      line += c;
    }
    return {};
  }
  int Finish() {
    if (toChild >= 0) close(toChild);
    toChild = -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (fromChild >= 0) close(fromChild);
    fromChild = -1;
    return status;
  }
};

inline const char* ChildAction() { return std::getenv("QEL_DEVTEST_CHILD"); }

// In a child: reports one line to the parent.
inline void Report(const std::string& text) {
  const std::string line = "@@" + text + "\n";
  (void)!write(1, line.data(), line.size());
}
// In a child: waits until the parent closes the input.
inline void AwaitParent() {
  char c;
  while (read(0, &c, 1) == 1) {
  }
}

}  // namespace devtest

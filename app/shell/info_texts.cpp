// The information texts of the settings store: processors and memory, the
// system's version, the program's version and the operator.
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "core/startup.h"
#include "shell/file_version.h"
#include "shell/options.h"
#include "win32/modules.h"

namespace {

// Formats the text `id` with printf rules in two passes: the first call measures, the second
// writes. The arguments must match the placeholders of the resource text in number and type, which
// the compiler cannot check here.
template <typename... A>
std::string Format(UINT id, A... args) {
  std::string f = qelui::RcString(id);
  int n = std::snprintf(nullptr, 0, f.c_str(), args...);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  // The size passed includes the terminating zero, which lands on the one the string already keeps
  // behind its last character.
  std::snprintf(out.data(), out.size() + 1, f.c_str(), args...);
  return out;
}

// The processor type the system reports (386, 486, 586 or another code).
unsigned ProcessorType() {
#if defined(__x86_64__)
  return 8664;
#elif defined(__i386__)
  return 586;
#else
  return 0;
#endif
}

// os-release's PRETTY_NAME, without its quotes.
std::string PrettyName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // 12 is the length of "PRETTY_NAME=", so the rest of the line is the value.
      std::string v = line.substr(12);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "";
}

}  // namespace

void COptions::GetProcessorText(CString& out) {
  // sysconf may return -1; the text then speaks of one processor.
  unsigned cpus = static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  unsigned type = ProcessorType();
  // A type without a text of its own takes 342, as 8664 does on 64-bit systems.
  UINT kind = type == 386 ? 339 : type == 486 ? 340 : type == 586 ? 341 : 342;
  struct sysinfo si {};
  unsigned long long total = 0, free = 0;
  if (::sysinfo(&si) == 0) {
    // The kernel counts memory in units of mem_unit bytes, so the product is needed before the
    // shift below turns bytes into KB: 4294967296 bytes become 4194304.
    total = static_cast<unsigned long long>(si.totalram) * si.mem_unit;
    free = static_cast<unsigned long long>(si.freeram) * si.mem_unit;
  }
  out = Format(347, cpus, qelui::RcString(kind).c_str(), total >> 10, free >> 10).c_str();
}

void COptions::GetSystemVersionText(CString& out) {
  // The kernel's release numbers stand for the system's version; the
  // distribution's name for the service pack.
  unsigned v[3] = {0, 0, 0};
  struct utsname u {};
  // Reading stops at the first part that does not fit, and the numbers not reached stay 0:
  // "6.8.0-45-generic" gives 6, 8 and 0.
  if (::uname(&u) == 0) std::sscanf(u.release, "%u.%u.%u", &v[0], &v[1], &v[2]);
  std::string pack = PrettyName();
  out = Format(346, v[0], v[1], v[2], pack.c_str()).c_str();
}

BOOL COptions::GetFileVersion(DWORD& major, DWORD& minor, DWORD& build) {
  char path[4096] = {0};
  if (::GetModuleFileName(nullptr, path, sizeof path) == 0) {
    major = minor = build = 0;
    return FALSE;
  }
  return FileVersion(path, major, minor, build);
}

void COptions::GetVersionNumberText(CString& out) {
  DWORD major = 0, minor = 0, build = 0;
  if (!GetFileVersion(major, minor, build)) {
    out = "-";
    return;
  }
  // The two texts differ by the size of the build number: 99 takes text 253, 100 takes 244.
  std::string text = Format(build < 100 ? 253 : 244, static_cast<unsigned>(major), static_cast<unsigned>(minor),
                            static_cast<unsigned>(build));
  CString kind;
  CdxStringID(kind);
  if (!kind.IsEmpty()) text += "-" + std::string(static_cast<LPCTSTR>(kind));
  out = text.c_str();
}

void COptions::GetVersionText(CString& out) {
  CString number;
  GetVersionNumberText(number);
  out = Format(344, qelui::RcString(128).c_str(), static_cast<LPCTSTR>(number)).c_str();
}

void COptions::GetOperatorText(CString& out) {
  std::string info, id, notes;
  {
    // The three fields are copied under the lock so that they belong together; the formatting then
    // works on the copies without holding it.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    info = static_cast<LPCTSTR>(OperatorInfo);
    id = static_cast<LPCTSTR>(OperatorID);
    notes = static_cast<LPCTSTR>(OperatorNotes);
  }
  if (info.empty() && id.empty() && notes.empty()) {
    out.Empty();
    return;
  }
  // A dash marks an empty field, but only once at least one of the three is filled; otherwise the
  // result is empty.
  for (std::string* s : {&info, &id, &notes})
    if (s->empty()) *s = "-";
  out = Format(343, info.c_str(), id.c_str(), notes.c_str()).c_str();
}

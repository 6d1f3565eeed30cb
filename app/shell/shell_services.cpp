#include "shell/shell_services.h"

#include "core/startup.h"
#include "core/utilities.h"
#include "win32/files.h"
#include "win32/sysinfo.h"

namespace {

ShellServices Defaults() {
  ShellServices s;
  s.tempPathOnBiggestDrive = [](bool allowFloppy) {
    CString path;
    CdxGetTempPathOnBiggestDrive(path, allowFloppy ? TRUE : FALSE, FALSE);
    return std::string(static_cast<LPCTSTR>(path));
  };
  s.libraryId = [] {
    CString id;
    CdxGetLibraryID(id);
    return std::string(static_cast<LPCTSTR>(id));
  };
  s.fullPath = [](const std::string& name) {
    char buf[MAX_PATH + 1] = {0};
    if (!CdxFullPath(buf, name.c_str())) return name;
    return std::string(buf);
  };
  s.languages = [] {
    std::vector<std::pair<WORD, std::string>> out;
    HINSTANCE module = nullptr;  // the program's own module
    DWORD index = 0;
    for (int guard = 0; guard < 256; ++guard) {
      WORD id = CdxEnumLanguage(module, index);
      if (id == 0xFFFF) break;
      CString name;
      CdxGetLanguageDesc(id, name);
      out.emplace_back(id, std::string(static_cast<LPCTSTR>(name)));
    }
    return out;
  };
  s.logicalDrives = [] { return GetLogicalDrives(); };
  s.driveType = [](const std::string& root) { return GetDriveType(root.c_str()); };
  s.computerName = [] {
    char buf[64] = {0};
    DWORD n = sizeof buf;
    return GetComputerName(buf, &n) ? std::string(buf) : std::string();
  };
  s.userName = [] {
    char buf[64] = {0};
    DWORD n = sizeof buf;
    return GetUserName(buf, &n) ? std::string(buf) : std::string();
  };
  return s;
}

ShellServices& Table() {
  static ShellServices s = Defaults();
  return s;
}

}  // namespace

ShellServices& Services() { return Table(); }
void ResetServices() { Table() = Defaults(); }

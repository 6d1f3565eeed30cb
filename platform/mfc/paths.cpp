#include "mfc/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "win32/path_parts.h"

namespace {

std::string FullPath(const char* in, bool* ok) {
  *ok = false;
  if (in == nullptr || *in == 0) return std::string();
  std::string path(in);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path[0] != '/') {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return std::string();
      cwd.resize(cwd.size() * 2);
    }
    path = std::string(cwd.data()) + "/" + path;
  }
  bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  if (out.empty()) out.push_back('/');
  if (trailing && out != "/") out += "/";
  *ok = true;
  return out;
}

const char* NamePart(const char* path) { return path + win32::PathNameStart(path); }

UINT CopyOut(const std::string& text, LPTSTR out, UINT nMax) {
  if (out == nullptr || nMax < text.size() + 1) return static_cast<UINT>(text.size() + 1);
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

}  // namespace

BOOL AfxFullPath(CString& strPathOut, LPCTSTR lpszFileIn) {
  bool ok = false;
  std::string full = FullPath(lpszFileIn, &ok);
  if (!ok) {
    strPathOut = lpszFileIn;
    return FALSE;
  }
  strPathOut = CString(full);
  return TRUE;
}

BOOL AfxFullPath(LPTSTR lpszPathOut, LPCTSTR lpszFileIn) {
  if (lpszPathOut == nullptr) return FALSE;
  lpszPathOut[0] = 0;
  bool ok = false;
  std::string full = FullPath(lpszFileIn, &ok);
  if (!ok || full.size() >= MAX_PATH) return FALSE;
  std::memcpy(lpszPathOut, full.c_str(), full.size() + 1);
  return TRUE;
}

void AfxGetRoot(LPCTSTR lpszPath, CString& strRoot) {
  bool ok = false;
  std::string path = FullPath(lpszPath, &ok);
  if (!ok) {
    strRoot = "/";
    return;
  }
  // Walk up to the nearest part of the path that exists, then on up while
  // the parent lies on the same device: the last one is the mount point.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  while (path != "/" && stat(path.c_str(), &st) != 0) path = win32::PathParent(path);
  if (stat(path.c_str(), &st) != 0) {
    strRoot = "/";
    return;
  }
  while (path != "/") {
    std::string parent = win32::PathParent(path);
    struct stat pst;
    if (stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) break;
    path = parent;
  }
  if (path.back() != '/') path += "/";
  strRoot = CString(path);
}

BOOL AfxComparePath(LPCTSTR lpszPath1, LPCTSTR lpszPath2) {
  bool ok1 = false, ok2 = false;
  std::string a = FullPath(lpszPath1, &ok1);
  std::string b = FullPath(lpszPath2, &ok2);
  if (!ok1 || !ok2) return FALSE;
  if (a.size() > 1 && a.back() == '/') a.pop_back();
  if (b.size() > 1 && b.back() == '/') b.pop_back();
  if (a == b) return TRUE;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? TRUE : FALSE;
  }
  return FALSE;
}

UINT AfxGetFileName(LPCTSTR lpszPathName, LPTSTR lpszTitle, UINT nMax) {
  std::string name = lpszPathName == nullptr ? std::string() : std::string(NamePart(lpszPathName));
  return CopyOut(name, lpszTitle, nMax);
}

UINT AfxGetFileTitle(LPCTSTR lpszPathName, LPTSTR lpszTitle, UINT nMax) {
  std::string name = lpszPathName == nullptr ? std::string() : std::string(NamePart(lpszPathName));
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return CopyOut(name, lpszTitle, nMax);
}

void AfxGetFileName(LPCTSTR lpszPathName, CString& strName) {
  strName = lpszPathName == nullptr ? "" : NamePart(lpszPathName);
}

void AfxGetFileTitle(LPCTSTR lpszPathName, CString& strTitle) {
  std::string name = lpszPathName == nullptr ? std::string() : std::string(NamePart(lpszPathName));
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  strTitle = CString(name);
}

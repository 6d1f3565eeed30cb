#include "ui/shellfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qelshell {
namespace {

bool IsFolder(const std::string& path, bool followLinks = true) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// /proc/mounts writes blanks and other bytes of a mount point as "\ooo".
std::string UnescapeMount(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isdigit(field[i + 1]) &&
        isdigit(field[i + 2]) && isdigit(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool StartsWithFolder(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

// Percent-encodes a path for the trash's info file, as the desktop trash
// format wants it (RFC 2396 escapes; "/" stays).
std::string EncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (isalnum(c) || strchr("/-_.~!*'()", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> RootFolders(const std::string& home, const std::string& mountsFile) {
  std::vector<std::string> roots{"/"};
  if (!home.empty() && home != "/" && IsFolder(home)) roots.push_back(home);
  std::ifstream in(mountsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    mountPoint = UnescapeMount(mountPoint);
    if (!(StartsWithFolder(mountPoint, "/media") || StartsWithFolder(mountPoint, "/run/media") ||
          StartsWithFolder(mountPoint, "/mnt")))
      continue;
    if (std::find(roots.begin(), roots.end(), mountPoint) != roots.end()) continue;
    roots.push_back(mountPoint);
  }
  return roots;
}

std::vector<std::string> SubFolders(const std::string& folder, bool hidden) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!hidden && name[0] == '.') continue;
    const std::string path = Join(folder, name);
    if (e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && IsFolder(path))) {
      out.push_back(name);
    }
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

BOOL MoveToTrash(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return FALSE;
  };
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return fail("no such file: " + path);
  std::string data;
  if (const char* x = getenv("XDG_DATA_HOME"); x && *x) {
    data = x;
  } else if (const char* h = getenv("HOME"); h && *h) {
    data = std::string(h) + "/.local/share";
  } else {
    return fail("no data folder");
  }
  const std::string trash = data + "/Trash";
  for (const std::string& dir : {data, trash, trash + "/files", trash + "/info"}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot make " + dir);
  }
  char absolute[4096];
  std::string full = path;
  if (path[0] != '/' && ::getcwd(absolute, sizeof absolute)) full = Join(absolute, path);
  // A free name in files/ and info/: "name", "name.2", "name.3" ...
  const std::string base = BaseName(full);
  std::string name = base;
  for (int n = 2;; ++n) {
    const std::string info = trash + "/info/" + name + ".trashinfo";
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      char when[32];
      const time_t now = time(nullptr);
      struct tm local {};
      localtime_r(&now, &local);
      strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
      const std::string text = "[Trash Info]\nPath=" + EncodePath(full) + "\nDeletionDate=" + when + "\n";
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      if (!written) {
        ::unlink(info.c_str());
        return fail("cannot write " + info);
      }
      if (::rename(full.c_str(), (trash + "/files/" + name).c_str()) != 0) {
        const int e = errno;
        ::unlink(info.c_str());
        return fail(std::string("cannot move to the trash: ") + strerror(e));
      }
      return TRUE;
    }
    if (errno != EEXIST) return fail("cannot write to the trash");
    name = base + "." + std::to_string(n);
  }
}

BOOL RenameEntry(const std::string& path, const std::string& newName, std::string* renamed) {
  if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos) return FALSE;
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  const std::string target = Join(folder, newName);
  if (target == path) return FALSE;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return FALSE;
  if (::rename(path.c_str(), target.c_str()) != 0) return FALSE;
  if (renamed) *renamed = target;
  return TRUE;
}

}  // namespace qelshell

// --- COXShellFolderTree ---

namespace {
bool IsFolderPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

COXShellFolderTree::COXShellFolderTree(BOOL showHidden, BOOL followLinks)
    : m_showHidden(showHidden), m_followLinks(followLinks) {}

COXShellFolderTree::~COXShellFolderTree() = default;

HTREEITEM COXShellFolderTree::AddRow(HTREEITEM parent, const std::string& path, const std::string& text) {
  HTREEITEM item = InsertItem(text.c_str(), parent, TVI_LAST);
  if (!item) return nullptr;
  SetItemData(item, m_paths.size());
  m_paths.push_back(path);
  m_filled.push_back(false);
  // A folder with sub-folders shows its expand button before it is filled.
  if (!qelshell::SubFolders(path, m_showHidden).empty()) InsertItem("", item, TVI_LAST);
  return item;
}

BOOL COXShellFolderTree::InitializeTree() {
  DeleteAllItems();
  m_paths.clear();
  m_filled.clear();
  const char* home = getenv("HOME");
  for (const std::string& root : qelshell::RootFolders(home ? home : "")) {
    AddRow(TVI_ROOT, root, root);
  }
  return GetRootItem() != nullptr;
}

std::string COXShellFolderTree::GetItemPath(HTREEITEM item) const {
  if (!item) return {};
  const DWORD_PTR index = GetItemData(item);
  return index < m_paths.size() ? m_paths[index] : std::string();
}

void COXShellFolderTree::FillItem(HTREEITEM item) {
  if (!item) return;
  const DWORD_PTR index = GetItemData(item);
  if (index >= m_paths.size() || m_filled[index]) return;
  m_filled[index] = true;
  const std::string path = m_paths[index];
  // The placeholder child goes first.
  for (HTREEITEM child = GetChildItem(item); child;) {
    HTREEITEM next = GetNextSiblingItem(child);
    DeleteItem(child);
    child = next;
  }
  for (const std::string& name : qelshell::SubFolders(path, m_showHidden)) {
    AddRow(item, path == "/" ? "/" + name : path + "/" + name, name);
  }
}

HTREEITEM COXShellFolderTree::FindPath(const std::string& path) const {
  std::vector<HTREEITEM> stack;
  for (HTREEITEM r = GetRootItem(); r; r = GetNextSiblingItem(r)) stack.push_back(r);
  while (!stack.empty()) {
    HTREEITEM item = stack.back();
    stack.pop_back();
    if (GetItemPath(item) == path) return item;
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) stack.push_back(c);
  }
  return nullptr;
}

BOOL COXShellFolderTree::SelectPath(const std::string& path) {
  // The deepest top row the path lies in ("/" takes everything).
  HTREEITEM best = nullptr;
  size_t bestLength = 0;
  for (HTREEITEM r = GetRootItem(); r; r = GetNextSiblingItem(r)) {
    const std::string root = GetItemPath(r);
    const bool inside = path == root || root == "/" || (path.size() > root.size() &&
                                                       path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
    if (inside && root.size() >= bestLength) {
      best = r;
      bestLength = root.size();
    }
  }
  if (!best) return FALSE;
  HTREEITEM item = best;
  while (GetItemPath(item) != path) {
    FillItem(item);
    Expand(item, TVE_EXPAND);
    HTREEITEM next = nullptr;
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
      const std::string p = GetItemPath(c);
      if (p == path || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/')) {
        next = c;
        break;
      }
    }
    if (!next) return FALSE;
    item = next;
  }
  return SelectItem(item);
}

void COXShellFolderTree::Refresh() {
  const std::string selected = GetItemPath(GetSelectedItem());
  InitializeTree();
  if (!selected.empty() && IsFolderPath(selected)) SelectPath(selected);
}

// --- COXShellObjectList ---

COXShellObjectList::~COXShellObjectList() = default;

void COXShellObjectList::InsertColumns(const char* name, const char* size, const char* type, const char* modified) {
  InsertColumn(0, name, LVCFMT_LEFT, 180);
  InsertColumn(1, size, LVCFMT_RIGHT, 70);
  InsertColumn(2, type, LVCFMT_LEFT, 90);
  InsertColumn(3, modified, LVCFMT_LEFT, 120);
}

BOOL COXShellObjectList::PopulateList(const std::string& folder) {
  DeleteAllItems();
  m_entries.clear();
  m_folder = folder;
  if (folder.empty()) return TRUE;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return FALSE;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!m_showHidden && name[0] == '.') continue;
    SEntry entry;
    entry.path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st {};
    if (::stat(entry.path.c_str(), &st) != 0 && ::lstat(entry.path.c_str(), &st) != 0) continue;
    entry.folder = S_ISDIR(st.st_mode);
    entry.size = entry.folder ? 0 : static_cast<unsigned long long>(st.st_size);
    entry.modified = st.st_mtime;
    m_entries.push_back(entry);
  }
  ::closedir(d);
  std::sort(m_entries.begin(), m_entries.end(), [](const SEntry& a, const SEntry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.path < b.path;
  });
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const SEntry& e = m_entries[i];
    const auto slash = e.path.rfind('/');
    const int row = InsertItem(static_cast<int>(i), e.path.substr(slash + 1).c_str());
    SetItemData(row, i);
    SetItemText(row, 1, SizeText(e));
    SetItemText(row, 2, TypeText(e));
    SetItemText(row, 3, DateText(e));
  }
  return TRUE;
}

const COXShellObjectList::SEntry* COXShellObjectList::Entry(int row) const {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  const DWORD_PTR index = GetItemData(row);
  return index < m_entries.size() ? &m_entries[index] : nullptr;
}

std::vector<std::string> COXShellObjectList::SelectedPaths() const {
  std::vector<std::string> out;
  for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED)) {
    if (const SEntry* e = Entry(row)) out.push_back(e->path);
  }
  return out;
}

CString COXShellObjectList::SizeText(const SEntry& e) const {
  if (e.folder) return CString();
  const unsigned long long kb = e.size == 0 ? 0 : (e.size + 1023) / 1024;
  char text[40];
  snprintf(text, sizeof text, "%llu KB", kb);
  return CString(text);
}

CString COXShellObjectList::TypeText(const SEntry& e) const {
  if (e.folder) return CString("Folder");
  const auto slash = e.path.rfind('/');
  const auto dot = e.path.rfind('.');
  if (dot == std::string::npos || dot < slash + 2) return CString("File");
  std::string ext = e.path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return CString((ext + " file").c_str());
}

CString COXShellObjectList::DateText(const SEntry& e) const {
  struct tm local {};
  localtime_r(&e.modified, &local);
  char text[64];
  strftime(text, sizeof text, "%x %X", &local);
  return CString(text);
}

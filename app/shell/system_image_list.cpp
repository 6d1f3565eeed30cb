#include "shell/system_image_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ui/desktop.h"

namespace {

CSystemImageList::ShortcutResolver s_shortcutResolver = nullptr;

// The desktop side: one image per distinct icon name, in a small and a large
// list, so that an index names the same icon in both.
struct DesktopIcons {
  HIMAGELIST small = nullptr;
  HIMAGELIST large = nullptr;
  std::map<std::string, int> indexOf;
};

DesktopIcons& Desktop() {
  static DesktopIcons d;
  return d;
}

// The icon of a theme name; the style's own file and folder pictures stand
// in when the desktop's theme has none.
int DesktopIndex(const std::string& themeName, qelui::StockPicture fallback) {
  DesktopIcons& d = Desktop();
  // The same theme name may fall back to different pictures for a file, a
  // folder and a place.
  std::string key = themeName + "\x01" + std::to_string(static_cast<int>(fallback));
  auto it = d.indexOf.find(key);
  if (it != d.indexOf.end()) return it->second;
  if (!d.small) d.small = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 16, 16);
  if (!d.large) d.large = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 16, 16);
  int index = qelui::AddDesktopIcon(d.small, themeName, fallback, 16);
  qelui::AddDesktopIcon(d.large, themeName, fallback, 32);
  if (index >= 0) d.indexOf.emplace(key, index);
  return index;
}

struct Shared {
  int instances = 0;
  std::unique_ptr<CImageList> small;
  std::unique_ptr<CImageList> large;
  // One cache per destination list: (desktop index, index of the copy).
  std::map<HIMAGELIST, std::array<std::pair<int, int>, CSystemImageList::kCacheSize>> caches;
};

Shared& Lists() {
  static Shared s;
  return s;
}

std::array<std::pair<int, int>, CSystemImageList::kCacheSize> EmptyCache() {
  std::array<std::pair<int, int>, CSystemImageList::kCacheSize> c;
  c.fill({-1, -1});
  return c;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

int CSystemImageList::GetPlaceIcon(EPlace place) {
  switch (place) {
    case EPlace::kDisk: return DesktopIndex("drive-harddisk", qelui::StockPicture::kDisk);
    case EPlace::kHome: return DesktopIndex("user-home", qelui::StockPicture::kHome);
    case EPlace::kMedium: return DesktopIndex("drive-removable-media", qelui::StockPicture::kMedium);
  }
  return -1;
}

HIMAGELIST CSystemImageList::DesktopIconList(BOOL small) { return small ? Desktop().small : Desktop().large; }

CSystemImageList::CSystemImageList() {
  Shared& s = Lists();
  if (s.instances++ == 0) {
    s.small = std::make_unique<CImageList>();
    s.small->Create(16, 16, ILC_COLOR32 | ILC_MASK, 0, 16);
    s.large = std::make_unique<CImageList>();
    s.large->Create(32, 32, ILC_COLOR32 | ILC_MASK, 0, 16);
    s.caches.clear();
  }
}

CSystemImageList::~CSystemImageList() {
  Shared& s = Lists();
  if (--s.instances == 0) {
    s.caches.clear();
    for (auto* list : {&s.small, &s.large}) {
      if (!*list) continue;
      HIMAGELIST h = (*list)->Detach();
      if (h) ImageList_Destroy(h);
      list->reset();
    }
  }
}

void CSystemImageList::SetShortcutResolver(ShortcutResolver resolver) { s_shortcutResolver = resolver; }

CImageList* CSystemImageList::GetImageList(BOOL small) {
  Shared& s = Lists();
  return small ? s.small.get() : s.large.get();
}

void CSystemImageList::ResetCache() {
  if (!m_destination) return;
  auto it = Lists().caches.find(m_destination->GetSafeHandle());
  if (it != Lists().caches.end()) it->second = EmptyCache();
}

int CSystemImageList::GetFileIcon(const std::string& name, const std::string& path, BOOL open, BOOL small, BOOL folder,
                                  CString* typeName, BOOL copy) {
  // A shortcut (".lnk", any case) shows its target's icon; the path is
  // read as it is given, since the file system tells cases apart.
  std::string lower = Lower(name);
  std::string asked = path.empty() ? lower : path;
  if (s_shortcutResolver != nullptr && lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".lnk") == 0) {
    const std::string target = s_shortcutResolver(path.empty() ? name : path);
    if (target != (path.empty() ? name : path)) {
      asked = target;
      struct stat st {};
      if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folder = TRUE;
    }
  }

  const qelui::DesktopFileType type = qelui::FileTypeOf(asked, folder);
  const std::string theme = folder ? (open ? "folder-open" : "folder") : type.iconName;
  int desktopIndex = DesktopIndex(theme, folder
                                             ? (open ? qelui::StockPicture::kFolderOpen : qelui::StockPicture::kFolder)
                                             : qelui::StockPicture::kFile);
  if (typeName) *typeName = type.description.c_str();
  if (!(small && copy)) return desktopIndex;

  if (desktopIndex < 0 || !m_destination || !m_destination->GetSafeHandle()) return 0;
  auto& caches = Lists().caches;
  auto it = caches.find(m_destination->GetSafeHandle());
  if (it == caches.end()) it = caches.emplace(m_destination->GetSafeHandle(), EmptyCache()).first;
  auto& cache = it->second;
  for (const auto& entry : cache)
    if (entry.first == desktopIndex && desktopIndex >= 0) return entry.second;
  auto slot = std::find_if(cache.begin(), cache.end(), [](const auto& e) { return e.first == -1; });
  // A full cache copies nothing more: the desktop's index is the answer.
  if (slot == cache.end()) return desktopIndex;
  slot->first = desktopIndex;
  slot->second = -1;
  int copied = qelui::CopyImage(DesktopIconList(TRUE), desktopIndex, m_destination->GetSafeHandle());
  if (copied < 0) return 0;
  slot->second = copied;
  return copied;
}

// File icons for trees and lists: the program's shared small (16 x 16) and
// large (32 x 32) image lists, and the desktop's icon and type name of a
// file or folder by name (the file need not exist), optionally copied into
// an owner's own small list through a cache.
#pragma once

#include <string>

#include "ui/afxwin.h"
#include "ui/imagelist.h"

class CSystemImageList : public CObject {
 public:
  static constexpr int kCacheSize = 200;

  CSystemImageList();
  ~CSystemImageList() override;
  CSystemImageList(const CSystemImageList&) = delete;
  CSystemImageList& operator=(const CSystemImageList&) = delete;

  // The shared small or large list.
  CImageList* GetImageList(BOOL small);
  // Empties the cache of this instance's destination list.
  void ResetCache();
  // The desktop's icon index of the name (see DesktopIconList), or with
  // small and copy the index of its copy in the destination list. The type
  // name goes to `typeName` when given.
  int GetFileIcon(const std::string& name, const std::string& path, BOOL open, BOOL small, BOOL folder,
                  CString* typeName, BOOL copy);

  // Where copied icons go: the owner's small list (set after construction).
  void SetDestination(CImageList* list) { m_destination = list; }
  CImageList* GetDestination() const { return m_destination; }

  // The places a folder tree shows at its top: the file system's root (a
  // disk), the user's home folder, a mounted medium.
  enum class EPlace { kDisk, kHome, kMedium };
  // The desktop's icon index of a place (see DesktopIconList).
  static int GetPlaceIcon(EPlace place);

  // The desktop's own icon lists (small or large), in which every distinct
  // icon that GetFileIcon was asked for has one index.
  static HIMAGELIST DesktopIconList(BOOL small);

  // The target of a shortcut file (".lnk", any case), given its path as it
  // is; the path itself when it cannot be resolved. GetFileIcon shows a
  // shortcut's target's icon through it; without one a shortcut shows its
  // own. The program's shortcut reader installs it.
  using ShortcutResolver = std::string (*)(const std::string& path);
  static void SetShortcutResolver(ShortcutResolver resolver);

 private:
  CImageList* m_destination = nullptr;
};

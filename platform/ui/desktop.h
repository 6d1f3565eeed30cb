// The desktop as the programs see it: the user's home folder, pictures of
// files, folders and places (icons of the desktop's icon theme by name, the
// style's own pictures standing in where the theme has none) and the
// desktop's type of a file named by its extension (as the shell's file
// information gives an icon and a type name).
#pragma once

#include <string>

#include "ui/imagelist.h"

namespace qelui {

// The user's home folder: $HOME, else "/" when it is unset or empty.
std::string HomeFolder();

// The style's own pictures.
enum class StockPicture { kFile, kFolder, kFolderOpen, kDisk, kHome, kMedium };

// Adds the theme's icon `themeName` (the stock picture when the theme has
// none or the name is empty) to `list`, drawn at `size` x `size` pixels.
// The new image's index, or -1.
int AddDesktopIcon(HIMAGELIST list, const std::string& themeName, StockPicture fallback, int size);

// The desktop's type of a file by its name's extension (`path` need not
// exist), or of a folder: the theme's icon name (the type's own when the
// theme has it, else its generic one; left empty for a folder, which shows
// the theme's folder icons) and the type's description.
struct DesktopFileType {
  std::string iconName;
  std::string description;
};
DesktopFileType FileTypeOf(const std::string& path, bool folder);

// Adds a copy of image `index` of `from` to `to`; the copy's index, or -1
// when there is no such image.
int CopyImage(HIMAGELIST from, int index, HIMAGELIST to);
// An icon of image `index` of the list (as ImageList_GetIcon gives one;
// kept for the program run, as icons of pictures are); null when there is
// no such image.
HICON ImageListIcon(HIMAGELIST list, int index);

}  // namespace qelui

// The desktop (see desktop.h): icons and file types from Qt's icon theme,
// style and MIME database.
#include "ui/desktop.h"

#include <QApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStyle>
#include <cstdlib>

#include "ui/wnd.h"

namespace qelui {
namespace {

// A kind with no case of its own ends up with the plain file icon, as kFile does by its break.
QStyle::StandardPixmap StyleOf(StockPicture picture) {
  switch (picture) {
    case StockPicture::kFolder: return QStyle::SP_DirIcon;
    case StockPicture::kFolderOpen: return QStyle::SP_DirOpenIcon;
    case StockPicture::kDisk: return QStyle::SP_DriveHDIcon;
    case StockPicture::kHome: return QStyle::SP_DirHomeIcon;
    case StockPicture::kMedium: return QStyle::SP_DriveCDIcon;
    case StockPicture::kFile: break;
  }
  return QStyle::SP_FileIcon;
}

QIcon IconFor(const std::string& themeName, StockPicture fallback) {
  if (!themeName.empty()) {
    QIcon icon = QIcon::fromTheme(QString::fromStdString(themeName));
    if (!icon.isNull()) return icon;
  }
  // The style belongs to the application object, so that must exist before a standard icon is
  // asked for.
  EnsureApp();
  return QApplication::style()->standardIcon(StyleOf(fallback));
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

int AddDesktopIcon(HIMAGELIST list, const std::string& themeName, StockPicture fallback, int size) {
  return AddImage(list, IconFor(themeName, fallback).pixmap(size, size));
}

DesktopFileType FileTypeOf(const std::string& path, bool folder) {
  // Built on the first call and shared by later ones, so the MIME database is set up once.
  static QMimeDatabase db;
  // MatchExtension goes by the name alone and reads no file contents. A folder is looked up by its
  // fixed type name, so `path` plays no part for it.
  const QMimeType type = folder ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                                : db.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
  DesktopFileType result;
  if (!folder)
    result.iconName = (QIcon::hasThemeIcon(type.iconName()) ? type.iconName() : type.genericIconName()).toStdString();
  result.description = type.comment().toStdString();
  return result;
}

HICON ImageListIcon(HIMAGELIST list, int index) { return IconFromPixmap(ImageOf(list, index)); }

int CopyImage(HIMAGELIST from, int index, HIMAGELIST to) {
  // A null picture stops here with -1, so a bad index adds no blank entry to `to`.
  const QPixmap image = ImageOf(from, index);
  return image.isNull() ? -1 : AddImage(to, image);
}

}  // namespace qelui

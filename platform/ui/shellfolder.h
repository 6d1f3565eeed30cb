// A folder tree and a file list over the local file system, the way a shell
// browser shows it: the tree's top rows are the file system's root "/", the
// user's home folder and the mounted removable media; folders open lazily
// (a row gets its children the first time it is expanded or selected); the
// list shows one folder's entries (folders first, then files) with name,
// size, type and modification date. Both know the path of each row and
// offer the shell actions a user expects of them: open, rename, delete to
// the desktop's trash, refresh.
#pragma once

#include <string>
#include <vector>

#include "ui/commctrl.h"
#include "ui/treelist.h"

namespace qelshell {

// The folders shown at the top of a folder tree: "/", the home folder (when
// it is set and exists), then the mount points below /media, /run/media and
// /mnt that /proc/mounts (or `mountsFile`) lists, in that order, each once.
std::vector<std::string> RootFolders(const std::string& home, const std::string& mountsFile = "/proc/mounts");

// The sub-folders of a folder (symbolic links to folders included), sorted
// by name; hidden ones ("." first) only when `hidden` is set.
std::vector<std::string> SubFolders(const std::string& folder, bool hidden);

// Moves a file or folder to the desktop's trash (the freedesktop.org trash
// of the user's data folder: "files/<name>" and "info/<name>.trashinfo");
// FALSE with `error` set when it cannot.
BOOL MoveToTrash(const std::string& path, std::string* error = nullptr);

// Renames an entry inside its folder; FALSE when the new name is empty,
// holds a "/", is "." or "..", already exists or the rename fails.
BOOL RenameEntry(const std::string& path, const std::string& newName, std::string* renamed = nullptr);

}  // namespace qelshell

// The folder tree. Item data is an index into the tree's path table.
class COXShellFolderTree : public CTreeCtrl {
 public:
  // Options of the kit: show hidden folders, follow links.
  COXShellFolderTree(BOOL showHidden = FALSE, BOOL followLinks = TRUE);
  ~COXShellFolderTree() override;

  // Fills the top rows (RootFolders of the home folder); FALSE when none.
  BOOL InitializeTree();
  // Puts the sub-folders of a row below it when that was not done yet.
  void FillItem(HTREEITEM item);
  // The folder of a row; empty for null.
  std::string GetItemPath(HTREEITEM item) const;
  // Opens the rows down to `path` and selects its row; FALSE when the path
  // lies below no top row.
  BOOL SelectPath(const std::string& path);
  // The row of a folder (only rows that exist already), null when none.
  HTREEITEM FindPath(const std::string& path) const;
  // Empties the filled rows' children and fills them again from the disk,
  // keeping the selected folder when it still exists.
  void Refresh();
  void SetShowHidden(BOOL show) { m_showHidden = show; }

  // What the owner calls from its notifications of the tree.
  void OnItemExpanded(HTREEITEM item) { FillItem(item); }

 private:
  HTREEITEM AddRow(HTREEITEM parent, const std::string& path, const std::string& text);
  std::vector<std::string> m_paths;
  std::vector<bool> m_filled;
  BOOL m_showHidden;
  BOOL m_followLinks;
};

// The file list of one folder: columns name, size, type, modified.
class COXShellObjectList : public CListCtrl {
 public:
  struct SEntry {
    std::string path;
    bool folder = false;
    unsigned long long size = 0;
    time_t modified = 0;
  };

  COXShellObjectList() = default;
  ~COXShellObjectList() override;

  // Adds the four columns (heading texts given by the caller).
  void InsertColumns(const char* name, const char* size, const char* type, const char* modified);
  // Shows the entries of `folder` (empty: no entries). FALSE when it cannot
  // be read.
  BOOL PopulateList(const std::string& folder);
  // Reads the folder again.
  BOOL Refresh() { return PopulateList(m_folder); }
  const std::string& Folder() const { return m_folder; }
  // The entry of a row, null for none.
  const SEntry* Entry(int row) const;
  // The paths of the selected rows, in list order.
  std::vector<std::string> SelectedPaths() const;
  void SetShowHidden(BOOL show) { m_showHidden = show; }

  // Texts of the size, type and date columns of an entry (the owner may
  // replace them).
  virtual CString SizeText(const SEntry& e) const;
  virtual CString TypeText(const SEntry& e) const;
  virtual CString DateText(const SEntry& e) const;

 protected:
  std::vector<SEntry> m_entries;
  std::string m_folder;
  BOOL m_showHidden = FALSE;
};

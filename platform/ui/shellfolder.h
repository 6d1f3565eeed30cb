// A folder tree and a file list over the local file system, the way a shell
// browser shows it: the tree's top rows are the file system's root "/", the
// user's home folder and the mounted removable media; folders open lazily
// (a row gets its children the first time it is expanded or selected); the
// list shows one folder's entries (folders first, then files) with name,
// size, type and modification date. Both know the path of each row and
// offer the shell actions a user expects of them: open, rename, delete to
// the desktop's trash, refresh.
#pragma once

#include <functional>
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
// holds a "/", is "." or ".." (`error` EINVAL), is the old name (`error`
// 0: nothing to do), already exists (EEXIST) or the rename fails (the
// system's error number).
BOOL RenameEntry(const std::string& path, const std::string& newName, std::string* renamed = nullptr,
                 int* error = nullptr);

// What an in-place rename tells the owner of a tree or list: a refused
// rename (the path, the name typed and the error as RenameEntry gives it)
// and a done one (old and new path).
struct SRenameHooks {
  std::function<void(const std::string& path, const std::string& name, int error)> failed;
  std::function<void(const std::string& from, const std::string& to)> renamed;
};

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

  // The in-place name editor over a row (the row is selected first): Enter
  // or leaving the editor renames the folder on disk and the row follows;
  // Escape cancels. FALSE when no editor opens (no row, a top row).
  BOOL EditLabel(HTREEITEM item);
  BOOL IsEditing() const { return m_editor != nullptr; }
  // Ends the editor as Enter (or with `cancel` as Escape) would.
  void EndEditLabelNow(BOOL cancel);
  qelshell::SRenameHooks renameHooks;

  // What the owner calls from its notifications of the tree.
  void OnItemExpanded(HTREEITEM item) { FillItem(item); }

  // The pictures of a folder's row, as indexes of the tree's image list:
  // `image` shown normally, `selected` while the row is selected; -1 for
  // none (the default). `top` tells a top row (a root, home or a medium).
  virtual void IconsOf(const std::string& path, bool top, int& image, int& selected) { image = selected = -1; }

 private:
  HTREEITEM AddRow(HTREEITEM parent, const std::string& path, const std::string& text);
  void FinishRename(HTREEITEM item, const std::string& name, BOOL cancel);
  class QObject* m_editor = nullptr;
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

  // The in-place name editor over a row's name: Enter or leaving the
  // editor renames the entry on disk and the row follows; Escape cancels.
  // FALSE when no editor opens.
  BOOL EditLabel(int row);
  BOOL IsEditing() const { return m_editor != nullptr; }
  void EndEditLabelNow(BOOL cancel);
  qelshell::SRenameHooks renameHooks;

  // Texts of the size, type and date columns of an entry (the owner may
  // replace them).
  virtual CString SizeText(const SEntry& e) const;
  virtual CString TypeText(const SEntry& e) const;
  virtual CString DateText(const SEntry& e) const;
  // The row icon of an entry (an index of the list's small image list), -1
  // for none.
  virtual int IconOf(const SEntry& e) const { return -1; }

 protected:
  void FinishRename(size_t entry, const std::string& name, BOOL cancel);
  class QObject* m_editor = nullptr;
  std::vector<SEntry> m_entries;
  std::string m_folder;
  BOOL m_showHidden = FALSE;
};

// The explorer panes of the layout pane: the folder tree CLeftExp (7002) and
// the file list CRightExp (7003) over the local file system. The user drags
// folders and files from them onto the layout tree or adds them through the
// shell menu's "add to layout" entry; the panes keep a shell menu of open,
// add to layout, rename, delete (to the desktop's trash) and refresh, sort
// the list by column and resolve shortcuts on a double click.
#pragma once

#include <functional>
#include <vector>

#include "masteringviews/explorer_rows.h"
#include "ui/afxwin.h"
#include "ui/menu.h"
#include "ui/shellfolder.h"

class CCdxLog;

// Texts and commands of the panes.
namespace ExplorerText {
inline constexpr UINT kColumnName = 7553, kColumnSize = 7554, kColumnType = 7555, kColumnModified = 7556;
inline constexpr UINT kAddToLayout = 4501;  // the menu entry of command 6016
inline constexpr UINT kOpen = 7561, kRename = 7562, kDelete = 7563, kRefresh = 7564;
inline constexpr UINT kFolderType = 7565;
inline constexpr UINT kRenameFailed = 7590, kRenameExists = 7591, kRenameBadName = 7592;
}  // namespace ExplorerText
namespace ExplorerCmd {
// The shell's own command numbers (command offset plus 1).
inline constexpr UINT kOpen = 1;
inline constexpr UINT kDelete = 18;
inline constexpr UINT kRename = 19;
inline constexpr UINT kRefresh = 28;
inline constexpr UINT kAddToLayout = 6016;
}  // namespace ExplorerCmd

// What a pane needs of the layout: whether the layout tree takes input,
// the start of a drag (the tree deselects its rows and shows its drop
// target), and the drop of paths at a screen point (the layout adds them
// when the point lies on its tree).
struct SExplorerLink {
  std::function<BOOL()> treeEnabled;
  std::function<void()> dragBegins;
  std::function<void(POINT screen)> dragMoves;
  std::function<void(const std::vector<CString>& paths, POINT screen)> dropped;
  // Command 6016 of the file list: the layout adds the given paths.
  std::function<void(const std::vector<CString>& paths)> addToLayout;
  std::function<void()> dragCancelled;
  CCdxLog* log = nullptr;
};

// Shows why a rename in a pane was refused (the panes' default).
void ShowRenameError(const std::string& path, const std::string& name, int error);

class CLeftExp : public COXShellFolderTree {
 public:
  CLeftExp() : COXShellFolderTree(FALSE, TRUE) {}
  SExplorerLink link;

  // The begin-drag notification the pane forwards: starts the drag of the
  // folder under `client` (a point of this tree's client area). FALSE when
  // no drag starts (layout tree disabled, no row there).
  BOOL OnBeginDrag(POINT client);
  BOOL Dragging() const { return m_dragging; }
  // Appends the path of the item when it is selected, then of its children
  // in order (the selection of this tree is one row).
  void CollectSelectedPaths(HTREEITEM item, std::vector<CString>& paths) const;
  // The shell menu of a row at a screen point.
  void ShowShellMenu(HTREEITEM item, POINT screen);
  // A command of the shell menu on a row.
  BOOL RunShellCommand(UINT command, HTREEITEM item);
  // The in-place rename of the selected row (F2); FALSE when none starts.
  BOOL RenameSelected();
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // The desktop's pictures: a disk, the home folder or a medium for the top
  // rows; a closed folder, open while selected, for the others.
  void IconsOf(const std::string& path, bool top, int& image, int& selected) override;

 private:
  void EndDrag(BOOL drop, POINT client);
  BOOL m_dragging = FALSE;
  HTREEITEM m_dragItem = nullptr;
  std::vector<CString> m_dropPaths;
};

class CRightExp : public COXShellObjectList {
 public:
  SExplorerLink link;

  // Inserts the four columns unless the list has them.
  void SetupColumns();
  // A begin-drag of the list: the selected rows are dragged. FALSE when no
  // drag starts.
  BOOL OnBeginDrag();
  BOOL Dragging() const { return m_dragging; }
  void SelectAll();
  // Shows the folder above the shown one; the tree selects it too. FALSE at
  // the top.
  BOOL FolderUp(CLeftExp& tree);
  // A header click: the sort state changes and the rows are sorted.
  void SortByColumn(int column);
  const explorer::SSortState& SortState() const { return m_sort; }
  // A double click on a row: a folder is opened (TRUE, the tree follows),
  // a shortcut is resolved and its target shown, another file is opened
  // with the desktop's opener.
  BOOL OpenRow(int row, CLeftExp* tree);
  void ShowShellMenu(int row, POINT screen);
  BOOL RunShellCommand(UINT command, int row);
  // The in-place rename of the focused selected row (F2); FALSE when none
  // starts.
  BOOL RenameSelected();
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  CString TypeText(const SEntry& e) const override;
  CString DateText(const SEntry& e) const override;
  // The desktop's small icon of the entry (a shortcut's is its target's).
  int IconOf(const SEntry& e) const override;

 private:
  void EndDrag(BOOL drop, POINT client);
  BOOL m_dragging = FALSE;
  explorer::SSortState m_sort;
  std::vector<CString> m_dropPaths;
};

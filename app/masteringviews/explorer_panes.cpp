/*
 * Drives the explorer's folder tree and file list: dragging rows out, context menus, in-place
 * renaming, sorting and icons. Window messages pass through PaneDragOrKey first, and what it does
 * not take goes to the base class. A drag runs from OnBeginDrag, which takes the mouse capture, to
 * EndDrag, which reports a drop or a cancel through the callbacks in link; these may be unset, so
 * they are tested before a call. Menu choices go from ShowShellMenu to RunShellCommand, whose
 * rename ends in the same RenameSelected that F2 uses.
 */
#include "masteringviews/explorer_panes.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/utilities.h"
#include "masteringviews/shortcut.h"
#include "shell/system_image_list.h"
#include "ui/capture.h"
#include "win32/path_parts.h"
#include "win32/shellexec.h"

namespace {

CString Text(UINT id) {
  CString s;
  s.LoadString(id);
  return s;
}

// The coordinates are signed: a captured mouse can be left of or above the pane, and a word of
// 0xFFF6 must read as -10, not 65526.
POINT ClientPoint(LPARAM lp) { return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))}; }

// The messages both explorer panes take alike: the mouse while one of their
// rows is dragged, F5 (refresh) and the keys an in-place edit would take.
// TRUE when the message was taken.
template <class Pane, class EndDragFn>
BOOL PaneDragOrKey(Pane& pane, BOOL dragging, const SExplorerLink& link, EndDragFn endDrag, UINT msg, WPARAM wp,
                   LPARAM lp) {
  if (dragging) {
    if (msg == WM_MOUSEMOVE) {
      POINT screen = ClientPoint(lp);
      pane.ClientToScreen(&screen);
      if (link.dragMoves) link.dragMoves(screen);
      return TRUE;
    }
    if (msg == WM_LBUTTONUP) {
      endDrag(TRUE, ClientPoint(lp));
      return TRUE;
    }
    // Losing the capture cancels the drag like a right click, but that message still goes on to
    // the base class. Its lp is a window handle, so the point means nothing then; EndDrag hands it
    // on only for a drop.
    if (msg == WM_RBUTTONDOWN || msg == WM_CAPTURECHANGED) {
      endDrag(FALSE, ClientPoint(lp));
      if (msg == WM_RBUTTONDOWN) return TRUE;
    }
  }
  if (msg == WM_KEYDOWN) {
    if (wp == VK_F5) {
      pane.Refresh();
      return TRUE;
    }
    if (wp == VK_F2) {
      pane.RenameSelected();
      return TRUE;
    }
    if (wp == VK_ESCAPE || wp == VK_RETURN) return TRUE;
  }
  return FALSE;
}

bool EndsWithLnk(const std::string& path) {
  // Without this test size() - 4 would wrap around for a shorter path and substr would throw.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return tail == ".lnk";
}

void AppendItem(CMenu& menu, UINT id, UINT text) { menu.AppendMenu(MF_STRING, id, Text(text)); }

}  // namespace

namespace {

// Enter and Escape on a pane are the pane's own (its WM_KEYDOWN takes them)
// and do not press the dialog's buttons.
LRESULT PaneDialogCode(LRESULT code, LPARAM lp) {
  const MSG* m = reinterpret_cast<const MSG*>(lp);
  // lp is null when the dialog asks in general and not about one message. For keys other than
  // Enter and Escape the base class's answer stands.
  if (m != nullptr && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
    code |= DLGC_WANTMESSAGE;
  return code;
}

}  // namespace

// Reports a failed in-place rename; both RenameSelected methods install it as the hook. error is
// an errno value: EEXIST and EINVAL have texts of their own, others get the C library's wording.
void ShowRenameError(const std::string& path, const std::string& name, int error) {
  CString reason;
  if (error == EEXIST) {
    reason = Text(ExplorerText::kRenameExists);
  } else if (error == EINVAL) {
    reason = Text(ExplorerText::kRenameBadName);
  } else {
    reason = std::strerror(error);
  }
  CString text;
  text.Format(Text(ExplorerText::kRenameFailed), win32::PathName(path, win32::Separators::kSlash).c_str(), name.c_str(),
              reason.GetString());
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

// --- CLeftExp ---

BOOL CLeftExp::OnBeginDrag(POINT client) {
  if (m_dragging) return FALSE;
  if (link.treeEnabled && !link.treeEnabled()) return FALSE;
  // The item under the mouse is dragged, which need not be the selected one, so it is kept in
  // m_dragItem until EndDrag. Items without a path cannot be dragged.
  HTREEITEM item = HitTest(client);
  if (!item || GetItemPath(item).empty()) return FALSE;
  if (link.dragBegins) link.dragBegins();
  m_dragItem = item;
  m_dragging = TRUE;
  SetCapture();
  return TRUE;
}

void CLeftExp::EndDrag(BOOL drop, POINT client) {
  if (!m_dragging) return;
  // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED to this window
  // at once, and with the flag still set PaneDragOrKey would end the same drag again as a cancel.
  m_dragging = FALSE;
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  POINT screen = client;
  ClientToScreen(&screen);
  if (drop) {
    m_dropPaths.push_back(CString(GetItemPath(m_dragItem).c_str()));
    if (link.dropped) link.dropped(m_dropPaths, screen);
    m_dropPaths.clear();
  } else if (link.dragCancelled) {
    link.dragCancelled();
  }
  m_dragItem = nullptr;
}

// Appends the paths of the selected items in the subtree at item, a parent before its children;
// siblings of the starting item are not visited. A tree of at most one item yields nothing, even
// if that item is selected.
void CLeftExp::CollectSelectedPaths(HTREEITEM item, std::vector<CString>& paths) const {
  if (!item || GetCount() <= 1) return;
  if (GetItemState(item, TVIS_SELECTED) & TVIS_SELECTED) paths.push_back(CString(GetItemPath(item).c_str()));
  for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) CollectSelectedPaths(c, paths);
}

void CLeftExp::ShowShellMenu(HTREEITEM item, POINT screen) {
  if (!item) return;
  SelectItem(item);
  CMenu menu;
  menu.CreatePopupMenu();
  AppendItem(menu, ExplorerCmd::kOpen, ExplorerText::kOpen);
  AppendItem(menu, ExplorerCmd::kAddToLayout, ExplorerText::kAddToLayout);
  menu.AppendMenu(MF_SEPARATOR, 0, "");
  AppendItem(menu, ExplorerCmd::kRename, ExplorerText::kRename);
  AppendItem(menu, ExplorerCmd::kDelete, ExplorerText::kDelete);
  menu.AppendMenu(MF_SEPARATOR, 0, "");
  AppendItem(menu, ExplorerCmd::kRefresh, ExplorerText::kRefresh);
  // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND; 0 means the
  // menu was closed without a choice.
  const UINT command = menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, this);
  if (command) RunShellCommand(command, item);
}

BOOL CLeftExp::RunShellCommand(UINT command, HTREEITEM item) {
  const std::string path = GetItemPath(item);
  if (path.empty()) return FALSE;
  switch (command) {
    case ExplorerCmd::kOpen:
      return reinterpret_cast<INT_PTR>(ShellExecute(m_hWnd, "open", path.c_str(), nullptr, nullptr, SW_SHOW)) > 32;
    case ExplorerCmd::kAddToLayout:
      if (link.addToLayout) link.addToLayout({CString(path.c_str())});
      return TRUE;
    case ExplorerCmd::kRename: SelectItem(item); return RenameSelected();
    case ExplorerCmd::kDelete:
      // The item leaves the tree only after the move succeeded, so a failure keeps it visible.
      if (!qelshell::MoveToTrash(path)) return FALSE;
      DeleteItem(item);
      return TRUE;
    case ExplorerCmd::kRefresh: Refresh(); return TRUE;
    default: return FALSE;
  }
}

BOOL CLeftExp::RenameSelected() {
  if (!renameHooks.failed) renameHooks.failed = ShowRenameError;
  return EditLabel(GetSelectedItem());
}

LRESULT CLeftExp::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (PaneDragOrKey(
          *this, m_dragging, link, [this](BOOL drop, POINT at) { EndDrag(drop, at); }, msg, wp, lp))
    return 0;
  if (msg == WM_GETDLGCODE) return PaneDialogCode(COXShellFolderTree::WindowProc(msg, wp, lp), lp);
  return COXShellFolderTree::WindowProc(msg, wp, lp);
}

void CLeftExp::IconsOf(const std::string& path, bool top, int& image, int& selected) {
  static CSystemImageList icons;
  if (top) {
    // HOME may be unset, hence the null test below. A top item that is neither the root nor the
    // home folder gets the medium icon.
    const char* home = getenv("HOME");
    const auto place = path == "/"            ? CSystemImageList::EPlace::kDisk
                       : home && path == home ? CSystemImageList::EPlace::kHome
                                              : CSystemImageList::EPlace::kMedium;
    image = selected = CSystemImageList::GetPlaceIcon(place);
  } else {
    const std::string name = win32::PathName(path, win32::Separators::kSlash);
    image = icons.GetFileIcon(name, path, FALSE, TRUE, TRUE, nullptr, FALSE);
    selected = icons.GetFileIcon(name, path, TRUE, TRUE, TRUE, nullptr, FALSE);
  }
  // The desktop's list exists once an icon was asked for.
  HIMAGELIST desktop = CSystemImageList::DesktopIconList(TRUE);
  if (GetImageList(TVSIL_NORMAL) != desktop) SetImageList(desktop, TVSIL_NORMAL);
}

// --- CRightExp ---

void CRightExp::SetupColumns() {
  SetImageList(CSystemImageList::DesktopIconList(TRUE), LVSIL_SMALL);
  // A width for column 3 and none for column 4 mean the four columns are already there, and they
  // are kept, widths included. Otherwise columns are deleted until DeleteColumn fails, then built
  // afresh.
  if (GetColumnWidth(3) > 0 && GetColumnWidth(4) <= 0) return;
  while (DeleteColumn(0)) {
  }
  InsertColumn(0, Text(ExplorerText::kColumnName), LVCFMT_LEFT, 200);
  InsertColumn(1, Text(ExplorerText::kColumnSize), LVCFMT_LEFT, 70);
  InsertColumn(2, Text(ExplorerText::kColumnType), LVCFMT_LEFT, 120);
  InsertColumn(3, Text(ExplorerText::kColumnModified), LVCFMT_LEFT, 120);
}

CString CRightExp::TypeText(const SEntry& e) const {
  if (e.folder) return Text(ExplorerText::kFolderType);
  return COXShellObjectList::TypeText(e);
}

CString CRightExp::DateText(const SEntry& e) const { return CdxCTime2CString(CTime(e.modified), TRUE, TRUE); }

int CRightExp::IconOf(const SEntry& e) const {
  // The shared list's index: the list shows the desktop's small icons. The
  // path goes as it is (its case kept), so that a shortcut is found.
  static CSystemImageList icons;
  const int icon = icons.GetFileIcon(win32::PathName(e.path, win32::Separators::kSlash), e.path, FALSE, TRUE, e.folder,
                                     nullptr, FALSE);
  // The desktop's list exists once an icon was asked for: a list set up
  // before that holds no list yet.
  HIMAGELIST desktop = CSystemImageList::DesktopIconList(TRUE);
  // The list is replaced only when it is not yet the desktop's, so later rows skip the call. The
  // const_cast is needed because this method is const.
  if (SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL) != reinterpret_cast<LRESULT>(desktop))
    const_cast<CRightExp*>(this)->SetImageList(desktop, LVSIL_SMALL);
  return icon;
}

BOOL CRightExp::OnBeginDrag() {
  if (m_dragging) return FALSE;
  if (link.treeEnabled && !link.treeEnabled()) return FALSE;
  // The whole selection is dragged, so no item is remembered; EndDrag reads the selected rows at
  // the drop.
  if (GetSelectedCount() == 0) return FALSE;
  if (link.dragBegins) link.dragBegins();
  m_dragging = TRUE;
  SetCapture();
  return TRUE;
}

void CRightExp::EndDrag(BOOL drop, POINT client) {
  if (!m_dragging) return;
  // Must come before ReleaseCapture, for the same reason as in CLeftExp::EndDrag.
  m_dragging = FALSE;
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  POINT screen = client;
  ClientToScreen(&screen);
  if (!drop) {
    if (link.dragCancelled) link.dragCancelled();
    return;
  }
  // The selected rows from the last to the first, each deselected.
  std::vector<int> rows;
  // GetNextItem searches forward while the paths are handed over last row first, so the rows are
  // gathered beforehand: 2, 5 and 7 arrive as 7, 5, 2.
  for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED)) rows.push_back(row);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (const SEntry* e = Entry(*it)) m_dropPaths.push_back(CString(e->path.c_str()));
    SetItemState(*it, 0, LVIS_SELECTED);
  }
  if (link.dropped) link.dropped(m_dropPaths, screen);
  m_dropPaths.clear();
}

void CRightExp::SelectAll() {
  for (int row = 0; row < GetItemCount(); ++row) SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
}

BOOL CRightExp::FolderUp(CLeftExp& tree) {
  // The tree's selection decides which folder to leave; m_folder counts only when that has no
  // path. From /data/music both panes go to /data, while / returns FALSE.
  std::string folder = tree.GetItemPath(tree.GetSelectedItem());
  if (folder.empty()) folder = m_folder;
  if (folder.empty() || folder == "/") return FALSE;
  const std::string up = win32::PathParent(folder, win32::Separators::kSlash);
  PopulateList(up);
  tree.SelectPath(up);
  return TRUE;
}

void CRightExp::SortByColumn(int column) {
  if (column < 0 || column > 3) return;
  // Comes before SortRows, which reads the column and direction held in m_sort.
  m_sort.Click(column);
  std::vector<explorer::SRow> rows;
  const int count = GetItemCount();
  rows.reserve(count);
  for (int r = 0; r < count; ++r) {
    explorer::SRow row;
    for (int c = 0; c < 4; ++c) row.texts[c] = GetItemText(r, c);
    row.state = GetItemState(r, LVIS_SELECTED | LVIS_FOCUSED);
    row.data = static_cast<LPARAM>(GetItemData(r));
    rows.push_back(row);
  }
  explorer::SortRows(rows, m_sort.column, m_sort.ascending);
  // The rows stay in place and only their contents are rewritten. The mask in SetItemState also
  // clears selection and focus from a row whose new content lacked them, so both follow the
  // entries.
  for (int r = 0; r < count; ++r) {
    for (int c = 0; c < 4; ++c) SetItemText(r, c, rows[r].texts[c]);
    SetItemData(r, static_cast<DWORD_PTR>(rows[r].data));
    // The icon goes with its entry.
    if (const SEntry* e = Entry(r)) {
      LVITEM image{};
      image.mask = LVIF_IMAGE;
      image.iItem = r;
      image.iImage = IconOf(*e);
      SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&image));
    }
    SetItemState(r, rows[r].state, LVIS_SELECTED | LVIS_FOCUSED);
  }
}

BOOL CRightExp::OpenRow(int row, CLeftExp* tree) {
  const SEntry* e = Entry(row);
  if (!e) return FALSE;
  if (e->folder) {
    // Copied, because PopulateList refills the list that e was taken from.
    const std::string folder = e->path;
    PopulateList(folder);
    if (tree) tree->SelectPath(folder);
    return TRUE;
  }
  if (EndsWithLnk(e->path)) {
    const CString target = ::ResolveShortcut(CString(e->path.c_str()), link.log);
    // An unchanged path counts as unresolved and opens nothing. Otherwise the list shows the
    // target, or its parent folder when SubFolders returns nothing for it and the path has a
    // directory part. The tree is not moved.
    if (target != CString(e->path.c_str())) {
      const std::string t = target.GetString();
      PopulateList(qelshell::SubFolders(t, true).empty() && win32::PathNameStart(t, win32::Separators::kSlash) != 0
                       ? win32::PathParent(t, win32::Separators::kSlash)
                       : t);
      return TRUE;
    }
    return FALSE;
  }
  return reinterpret_cast<INT_PTR>(ShellExecute(m_hWnd, "open", e->path.c_str(), nullptr, nullptr, SW_SHOW)) > 32;
}

void CRightExp::ShowShellMenu(int row, POINT screen) {
  if (!Entry(row)) return;
  // A click on an unselected row makes it the only selection; on a selected row the selection
  // stays, so adding and deleting act on all of it.
  if (!(GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED)) {
    for (int r = 0; r < GetItemCount(); ++r) SetItemState(r, 0, LVIS_SELECTED);
    SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  CMenu menu;
  menu.CreatePopupMenu();
  AppendItem(menu, ExplorerCmd::kOpen, ExplorerText::kOpen);
  AppendItem(menu, ExplorerCmd::kAddToLayout, ExplorerText::kAddToLayout);
  menu.AppendMenu(MF_SEPARATOR, 0, "");
  AppendItem(menu, ExplorerCmd::kRename, ExplorerText::kRename);
  AppendItem(menu, ExplorerCmd::kDelete, ExplorerText::kDelete);
  menu.AppendMenu(MF_SEPARATOR, 0, "");
  AppendItem(menu, ExplorerCmd::kRefresh, ExplorerText::kRefresh);
  const UINT command = menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, this);
  if (command) RunShellCommand(command, row);
}

BOOL CRightExp::RunShellCommand(UINT command, int row) {
  const SEntry* e = Entry(row);
  switch (command) {
    case ExplorerCmd::kOpen: return OpenRow(row, nullptr);
    case ExplorerCmd::kAddToLayout: {
      std::vector<CString> paths;
      for (const std::string& p : SelectedPaths()) paths.push_back(CString(p.c_str()));
      // With nothing selected the row itself is added; without an entry either, the result is
      // FALSE.
      if (paths.empty() && e) paths.push_back(CString(e->path.c_str()));
      if (link.addToLayout && !paths.empty()) link.addToLayout(paths);
      return !paths.empty();
    }
    case ExplorerCmd::kRename:
      if (e == nullptr) return FALSE;
      // RenameSelected finds its row through focus and selection, so this row is first made the
      // only one that has them.
      for (int r = 0; r < GetItemCount(); ++r) SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
      SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      return RenameSelected();
    case ExplorerCmd::kDelete: {
      if (!e) return FALSE;
      BOOL all = TRUE;
      // MoveToTrash stands left of && so that the remaining paths are still tried after a failure;
      // one failure is enough to make the result FALSE.
      for (const std::string& p : SelectedPaths()) all = qelshell::MoveToTrash(p) && all;
      Refresh();
      return all;
    }
    case ExplorerCmd::kRefresh: return Refresh();
    default: return FALSE;
  }
}

BOOL CRightExp::RenameSelected() {
  if (!renameHooks.failed) renameHooks.failed = ShowRenameError;
  // The focused row is edited if it is also selected, else the first selected one: with focus on
  // row 3 and only row 5 selected, row 5 is edited. No selection gives FALSE.
  int row = GetNextItem(-1, LVNI_FOCUSED);
  if (row < 0 || !(GetItemState(row, LVIS_SELECTED) & LVIS_SELECTED)) row = GetNextItem(-1, LVNI_SELECTED);
  return row >= 0 && EditLabel(row);
}

LRESULT CRightExp::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (PaneDragOrKey(
          *this, m_dragging, link, [this](BOOL drop, POINT at) { EndDrag(drop, at); }, msg, wp, lp))
    return 0;
  if (msg == WM_GETDLGCODE) return PaneDialogCode(COXShellObjectList::WindowProc(msg, wp, lp), lp);
  return COXShellObjectList::WindowProc(msg, wp, lp);
}

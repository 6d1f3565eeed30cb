/*
 * Reads folders from disk into the rows of a tree and a list, and renames or trashes entries on
 * disk. Both controls keep their paths in a vector of their own and store an index into it as each
 * row's item data, so a row is turned into a path through that index. EditLabel lays a one-line
 * editor over the current row; when it ends, its callback looks the entry up again by path,
 * RenameEntry changes the disk, and only after that succeeds do the table, the row text and the
 * owner's hook follow. Refilling a control clears its table and rows together, which makes earlier
 * row handles and entry pointers stale.
 */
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

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include "ui/wnd.h"
#include "win32/path_parts.h"

namespace qelshell {
namespace {

// Anything that cannot be examined counts as no folder, a link with a missing target included.
// Without `followLinks` a link to a folder is judged as the link itself and gives false.
bool IsFolder(const std::string& path, bool followLinks = true) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

// The root must not get a second slash: "/" and "usr" give "/usr", while "/home" and "u" give
// "/home/u". An empty folder leaves the name relative, which RenameEntry relies on for a path
// without a parent.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// /proc/mounts writes blanks and other bytes of a mount point as "\ooo".
std::string UnescapeMount(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The bound on `i + 3` makes sure that all three digits exist before they are read; a
    // backslash too near the end is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && isdigit(field[i + 1]) && isdigit(field[i + 2]) &&
        isdigit(field[i + 3])) {
      // The digits are octal: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// True only strictly below `prefix`: "/mnt/usb" lies in "/mnt", but "/mnt" itself and "/mnt2/usb"
// do not. The size test comes first so that the index `prefix.size()` is in range.
bool StartsWithFolder(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

// Percent-encodes a path for the trash's info file, as the desktop trash
// format wants it (RFC 2396 escapes; "/" stays).
std::string EncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken unsigned: a negative char would be no valid argument for isalnum and would
  // give a negative index into `hex`. A blank becomes "%20", and a two-byte UTF-8 letter C3 A4
  // becomes "%C3%A4".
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
  // A mounts file that cannot be opened just ends the loop at once, leaving "/" and the home
  // folder.
  std::ifstream in(mountsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    // Unescaping has to wait until the line is split, since a blank inside the mount point would
    // otherwise cut it in two.
    mountPoint = UnescapeMount(mountPoint);
    if (!(StartsWithFolder(mountPoint, "/media") || StartsWithFolder(mountPoint, "/run/media") ||
          StartsWithFolder(mountPoint, "/mnt")))
      continue;
    // A place mounted over twice, or a home folder that is itself such a mount point, still gets a
    // single row.
    if (std::find(roots.begin(), roots.end(), mountPoint) != roots.end()) continue;
    roots.push_back(mountPoint);
  }
  return roots;
}

std::vector<std::string> SubFolders(const std::string& folder, bool hidden) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  // An unreadable folder gives the same empty result as one without sub-folders.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!hidden && name[0] == '.') continue;
    const std::string path = Join(folder, name);
    // The directory entry's own type spares a stat call for plain folders. Links need one to learn
    // what they lead to, and so do entries of file systems that report no type.
    if (e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && IsFolder(path))) {
      out.push_back(name);
    }
  }
  ::closedir(d);
  // Sorted by byte value, so "Zoo" comes before "apple".
  std::sort(out.begin(), out.end());
  return out;
}

BOOL MoveToTrash(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return FALSE;
  };
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone can still be trashed.
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return fail("no such file: " + path);
  std::string data;
  // A variable that is set but empty counts as unset, in both cases.
  if (const char* x = getenv("XDG_DATA_HOME"); x && *x) {
    data = x;
  } else if (const char* h = getenv("HOME"); h && *h) {
    data = std::string(h) + "/.local/share";
  } else {
    return fail("no data folder");
  }
  const std::string trash = data + "/Trash";
  // Parents come before children because mkdir makes one level only. Folders above `data` are not
  // made, so a missing one ends in failure here.
  for (const std::string& dir : {data, trash, trash + "/files", trash + "/info"}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot make " + dir);
  }
  char absolute[4096];
  std::string full = path;
  // The info file records where the entry came from, so a relative path is completed with the
  // working folder first.
  if (path[0] != '/' && ::getcwd(absolute, sizeof absolute)) full = Join(absolute, path);
  // A free name in files/ and info/: "name", "name.2", "name.3" ...
  const std::string base = win32::PathName(win32::TrimTrailingSeparators(full, win32::Separators::kSlash),
                                           win32::Separators::kSlash);
  std::string name = base;
  for (int n = 2;; ++n) {
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // O_EXCL makes creating the info file the claim on the name: if another process holds it
    // already, open fails with EEXIST and the next name is tried. For "a.txt" the tries are
    // "a.txt", "a.txt.2", "a.txt.3".
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      char when[32];
      const time_t now = time(nullptr);
      struct tm local {};
      localtime_r(&now, &local);
      strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
      const std::string text = "[Trash Info]\nPath=" + EncodePath(full) + "\nDeletionDate=" + when + "\n";
      // A partial write counts as failure too, and the info file is taken away again so that it
      // does not describe an entry that was not moved.
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      if (!written) {
        ::unlink(info.c_str());
        return fail("cannot write " + info);
      }
      // The entry moves only after its info file is complete. rename works within one file system,
      // so an entry on another medium is refused here and stays where it was.
      if (::rename(full.c_str(), (trash + "/files/" + name).c_str()) != 0) {
        // The error number is saved at once because the unlink below may overwrite it.
        const int e = errno;
        ::unlink(info.c_str());
        return fail(std::string("cannot move to the trash: ") + strerror(e));
      }
      return TRUE;
    }
    // Only a taken name is worth another try; with any other error the loop would not end.
    if (errno != EEXIST) return fail("cannot write to the trash");
    name = base + "." + std::to_string(n);
  }
}

BOOL RenameEntry(const std::string& path, const std::string& newName, std::string* renamed, int* error) {
  auto refuse = [error](int code) {
    if (error) *error = code;
    return FALSE;
  };
  // A slash in the new name would make this a move to another folder instead of a rename.
  if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos)
    return refuse(EINVAL);
  const std::string folder = win32::PathParent(path, win32::Separators::kSlash);
  const std::string target = Join(folder, newName);
  // Code 0 marks an unchanged name, which the callers' FinishRename drops without calling the
  // `failed` hook.
  if (target == path) return refuse(0);
  struct stat st {};
  // rename silently replaces an existing file, so the target is checked first. With lstat, a link
  // that leads nowhere also counts as existing.
  if (::lstat(target.c_str(), &st) == 0) return refuse(EEXIST);
  if (::rename(path.c_str(), target.c_str()) != 0) return refuse(errno);
  if (renamed) *renamed = target;
  if (error) *error = 0;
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

namespace {

// A one-line name editor laid over the current row of a tree widget (an
// edit window inside the control, so that the dialog leaves its keys to
// it). It tells `done` once (the text typed and whether it was cancelled)
// when Enter, Escape or the loss of the focus ends it, and then goes.
class InPlaceName : public QObject {
 public:
  using Done = std::function<void(const std::string& text, bool cancel)>;
  // The line edit becomes this object's parent, so both are destroyed together and `m_line` stays
  // valid for the object's whole life.
  InPlaceName(HWND edit, QLineEdit* line, Done done)
      : QObject(line), m_edit(edit), m_line(line), m_done(std::move(done)) {
    line->installEventFilter(this);
  }
  void Finish(bool cancel) {
    // Hiding a line edit that has the focus sends FocusOut, which calls Finish again from within.
    // The flag is set before the hide so that this inner call returns at once and `done` is told a
    // single time.
    if (m_finished) return;
    m_finished = true;
    const std::string text = m_line->text().toStdString();
    // Taken out of the member before anything else runs, which leaves the callback's captures
    // owned by this call alone.
    Done done = std::move(m_done);
    m_line->hide();
    // The edit goes once its own event handling has returned.
    const HWND edit = m_edit;
    QTimer::singleShot(0, qApp, [edit] {
      if (::IsWindow(edit)) qelui::DestroyWindowTree(edit);
    });
    // Told last, when the editor is hidden and its removal is already queued. The callback may
    // therefore refill the control or open another editor.
    if (done) done(text, cancel);
  }
  // The owner goes first: nothing is told any more.
  void Detach() {
    // Dropping the callback before Finish matters: it holds a pointer to the owner, which is being
    // destroyed. Finish still hides the line and queues its removal.
    m_done = nullptr;
    Finish(true);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ShortcutOverride) {
      // Enter and Escape belong to the editor, not to the dialog's buttons.
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        e->accept();
        return true;
      }
    } else if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Finish(false);
        return true;
      }
      if (key == Qt::Key_Escape) {
        Finish(true);
        return true;
      }
    } else if (e->type() == QEvent::FocusOut) {
      // Leaving the editor accepts the text as Enter does. The event is not swallowed, so the line
      // edit handles its loss of focus as well.
      Finish(false);
    }
    return false;
  }

 private:
  HWND m_edit;
  QLineEdit* m_line;
  Done m_done;
  bool m_finished = false;
};

// Opens the editor over the name cell of the tree widget's current row.
InPlaceName* OpenNameEditor(HWND control, const std::string& text, InPlaceName::Done done) {
  auto* tree = qobject_cast<QTreeWidget*>(qelui::Widget(control));
  // The editor opens over the widget's current row, not over a row passed in, so callers must
  // select the wanted row first.
  if (tree == nullptr || !tree->currentIndex().isValid()) return nullptr;
  const QModelIndex cell = tree->currentIndex().siblingAtColumn(0);
  // Scrolled first, since the cell's rectangle depends on the scroll position.
  tree->scrollTo(cell);
  QRect r = tree->visualRect(cell);
  // A short name still gets 120 pixels to type in.
  if (r.width() < 120) r.setWidth(120);
  // visualRect counts from the viewport, while the editor is a child of the whole control. The
  // shift adds what lies before the viewport, such as a column heading.
  r.translate(tree->viewport()->geometry().topLeft());
  const HWND edit = qelui::CreateWindowIn("Edit", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 0,
                                          r.left(), r.top(), r.width(), r.height(), control, 0);
  auto* line = edit != nullptr ? qobject_cast<QLineEdit*>(qelui::Widget(edit)) : nullptr;
  if (line == nullptr) {
    if (edit != nullptr) qelui::DestroyWindowTree(edit);
    return nullptr;
  }
  line->selectAll();
  auto* editor = new InPlaceName(edit, line, std::move(done));
  line->setFocus();
  return editor;
}

// Clears the owner's pointer as well, so the owner no longer counts as editing. The cast holds
// because OpenNameEditor is the only source of a non-null `m_editor`.
void DetachEditor(QObject*& editor) {
  if (auto* e = static_cast<InPlaceName*>(editor)) {
    editor = nullptr;
    e->Detach();
  }
}

}  // namespace

COXShellFolderTree::COXShellFolderTree(BOOL showHidden, BOOL followLinks)
    : m_showHidden(showHidden), m_followLinks(followLinks) {}

// An open editor outlives this object until the event loop runs again, so its callback into the
// tree must be cut here.
COXShellFolderTree::~COXShellFolderTree() { DetachEditor(m_editor); }

BOOL COXShellFolderTree::EditLabel(HTREEITEM item) {
  // One editor at a time, and none on a top row, which stands for a root, the home folder or a
  // mount point.
  if (m_editor != nullptr || !item || !GetParentItem(item)) return FALSE;
  const std::string path = GetItemPath(item);
  if (path.empty()) return FALSE;
  SelectItem(item);
  // The callback keeps the path, not the row handle: the tree may be rebuilt while the editor is
  // open. FindPath then gives the new row, or null, which FinishRename ignores.
  m_editor = OpenNameEditor(m_hWnd, win32::PathName(path, win32::Separators::kSlash),
                            [this, path](const std::string& text, bool cancel) {
                              m_editor = nullptr;
                              FinishRename(FindPath(path), text, cancel);
                            });
  return m_editor != nullptr;
}

void COXShellFolderTree::EndEditLabelNow(BOOL cancel) {
  // Finish runs the callback, which sets `m_editor` to null before this returns.
  if (auto* e = static_cast<InPlaceName*>(m_editor)) e->Finish(cancel);
}

void COXShellFolderTree::FinishRename(HTREEITEM item, const std::string& name, BOOL cancel) {
  if (cancel || !item) return;
  const std::string from = GetItemPath(item);
  std::string to;
  int error = 0;
  if (!qelshell::RenameEntry(from, name, &to, &error)) {
    if (error != 0 && renameHooks.failed) renameHooks.failed(from, name, error);
    return;
  }
  // The row and every row below it name the new place.
  for (std::string& p : m_paths) {
    // With "/a/b" renamed to "/a/c", "/a/b/x" becomes "/a/c/x", while "/a/bc" stays because no
    // slash follows the old path. `from` is a copy, so changing the table does not disturb the
    // comparison.
    if (p == from) {
      p = to;
    } else if (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/') {
      p = to + p.substr(from.size());
    }
  }
  SetItemText(item, name.c_str());
  if (renameHooks.renamed) renameHooks.renamed(from, to);
}

HTREEITEM COXShellFolderTree::AddRow(HTREEITEM parent, const std::string& path, const std::string& text) {
  HTREEITEM item = InsertItem(text.c_str(), parent, TVI_LAST);
  if (!item) return nullptr;
  // The index is the table's size before the push. `m_paths` and `m_filled` must grow together,
  // and entries are not removed singly, so an index holds until InitializeTree clears both.
  SetItemData(item, m_paths.size());
  m_paths.push_back(path);
  m_filled.push_back(false);
  int image = -1, selected = -1;
  IconsOf(path, parent == TVI_ROOT, image, selected);
  if (image >= 0 || selected >= 0) SetItemImage(item, image, selected);
  // A folder with sub-folders shows its expand button before it is filled.
  if (!qelshell::SubFolders(path, m_showHidden).empty()) InsertItem("", item, TVI_LAST);
  return item;
}

BOOL COXShellFolderTree::InitializeTree() {
  DeleteAllItems();
  // Both tables are emptied along with the rows, since new rows count their indexes from 0 again.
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
  // Marked even when no sub-folder turns up, so the disk is read once per row until InitializeTree
  // starts over.
  m_filled[index] = true;
  // This must be a copy: AddRow below appends to `m_paths`, which may move its strings.
  const std::string path = m_paths[index];
  // The placeholder child goes first.
  for (HTREEITEM child = GetChildItem(item); child;) {
    // The next sibling is fetched before the deletion, after which `child` can no longer be asked.
    HTREEITEM next = GetNextSiblingItem(child);
    DeleteItem(child);
    child = next;
  }
  for (const std::string& name : qelshell::SubFolders(path, m_showHidden)) {
    AddRow(item, path == "/" ? "/" + name : path + "/" + name, name);
  }
}

// A depth-first walk with its own stack. It looks at rows only and fills none, so a folder not yet
// opened is not found.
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
    const bool inside = path == root || root == "/" ||
                        (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                         path[root.size()] == '/');
    // The longest match wins: for "/home/u/docs" both "/" (length 1) and "/home/u" (length 7) fit,
    // and the walk starts at the latter.
    if (inside && root.size() >= bestLength) {
      best = r;
      bestLength = root.size();
    }
  }
  if (!best) return FALSE;
  HTREEITEM item = best;
  // Each round opens one level and steps to the child that is `path` or contains it, so the walk
  // either gets deeper or stops.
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
    // A step without a row, such as a hidden folder while those are not shown, ends the search.
    // Rows opened so far stay open and the selection is not changed.
    if (!next) return FALSE;
    item = next;
  }
  return SelectItem(item);
}

void COXShellFolderTree::Refresh() {
  // Kept as a path because the rebuild below destroys every row handle. Only the branch leading to
  // this folder is opened again.
  const std::string selected = GetItemPath(GetSelectedItem());
  InitializeTree();
  if (!selected.empty() && IsFolderPath(selected)) SelectPath(selected);
}

// --- COXShellObjectList ---

COXShellObjectList::~COXShellObjectList() { DetachEditor(m_editor); }

BOOL COXShellObjectList::EditLabel(int row) {
  const SEntry* e = Entry(row);
  if (m_editor != nullptr || e == nullptr) return FALSE;
  const std::string path = e->path;
  // Every other row is deselected first, so that the edited row is the single selected and focused
  // one, over which OpenNameEditor then works.
  for (int r = 0; r < GetItemCount(); ++r) SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
  SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  m_editor = OpenNameEditor(m_hWnd, win32::PathName(path, win32::Separators::kSlash),
                            [this, path](const std::string& text, bool cancel) {
                              m_editor = nullptr;
                              // The entry is searched by path because the list may have been read
                              // again meanwhile, which changes the indexes. If it is gone, nothing
                              // is renamed.
                              for (size_t i = 0; i < m_entries.size(); ++i) {
                                if (m_entries[i].path == path) {
                                  FinishRename(i, text, cancel);
                                  // Leaving at once matters: the `renamed` hook may refill the
                                  // list, and `m_entries` would change under the loop.
                                  return;
                                }
                              }
                            });
  return m_editor != nullptr;
}

void COXShellObjectList::EndEditLabelNow(BOOL cancel) {
  if (auto* e = static_cast<InPlaceName*>(m_editor)) e->Finish(cancel);
}

void COXShellObjectList::FinishRename(size_t entry, const std::string& name, BOOL cancel) {
  if (cancel || entry >= m_entries.size()) return;
  // A copy, since the entry's path is overwritten below and the hook still needs the old one.
  const std::string from = m_entries[entry].path;
  std::string to;
  int error = 0;
  if (!qelshell::RenameEntry(from, name, &to, &error)) {
    if (error != 0 && renameHooks.failed) renameHooks.failed(from, name, error);
    return;
  }
  m_entries[entry].path = to;
  for (int r = 0; r < GetItemCount(); ++r) {
    // The row is recognised by its item data, as a row number need not equal the entry's index.
    if (GetItemData(r) == entry) SetItemText(r, 0, name.c_str());
  }
  if (renameHooks.renamed) renameHooks.renamed(from, to);
}

// The column numbers are fixed here and must match those PopulateList writes to: 0 name, 1 size, 2
// type, 3 modified.
void COXShellObjectList::InsertColumns(const char* name, const char* size, const char* type, const char* modified) {
  InsertColumn(0, name, LVCFMT_LEFT, 180);
  InsertColumn(1, size, LVCFMT_RIGHT, 70);
  InsertColumn(2, type, LVCFMT_LEFT, 90);
  InsertColumn(3, modified, LVCFMT_LEFT, 120);
}

BOOL COXShellObjectList::PopulateList(const std::string& folder) {
  DeleteAllItems();
  m_entries.clear();
  // Remembered before the folder is opened, so Refresh can try again a folder that could not be
  // read this time.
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
    // A link shows its target's kind, size and date; if the target is missing, lstat gives the
    // link's own. An entry that vanished since readdir fails both and is left out.
    if (::stat(entry.path.c_str(), &st) != 0 && ::lstat(entry.path.c_str(), &st) != 0) continue;
    entry.folder = S_ISDIR(st.st_mode);
    entry.size = entry.folder ? 0 : static_cast<unsigned long long>(st.st_size);
    entry.modified = st.st_mtime;
    m_entries.push_back(entry);
  }
  ::closedir(d);
  // Folders first, then by path. All entries share the same parent, so comparing paths amounts to
  // comparing names, byte by byte.
  std::sort(m_entries.begin(), m_entries.end(), [](const SEntry& a, const SEntry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.path < b.path;
  });
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const SEntry& e = m_entries[i];
    const std::string name = win32::PathName(e.path, win32::Separators::kSlash);
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    // The item only borrows the text, so `name` must live until InsertItem has returned.
    item.pszText = const_cast<char*>(name.c_str());
    item.iImage = IconOf(e);
    // The image field is announced only when there is one, so -1 is not passed on as an image
    // index.
    if (item.iImage >= 0) item.mask |= LVIF_IMAGE;
    const int row = InsertItem(&item);
    // Stored after sorting, when the indexes into `m_entries` are final; Entry depends on it.
    SetItemData(row, i);
    SetItemText(row, 1, SizeText(e));
    SetItemText(row, 2, TypeText(e));
    SetItemText(row, 3, DateText(e));
  }
  return TRUE;
}

// The pointer leads into `m_entries` and is good only until the list is filled again; EditLabel
// therefore copies the path out.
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
  // Rounded up to whole KB: 1 byte gives 1024 / 1024 = 1, and 1025 bytes give 2048 / 1024 = 2.
  // Only an empty file shows 0 KB.
  const unsigned long long kb = e.size == 0 ? 0 : (e.size + 1023) / 1024;
  char text[40];
  snprintf(text, sizeof text, "%llu KB", kb);
  return CString(text);
}

CString COXShellObjectList::TypeText(const SEntry& e) const {
  if (e.folder) return CString("Folder");
  const size_t nameStart = win32::PathNameStart(e.path, win32::Separators::kSlash);
  const auto dot = e.path.rfind('.');
  // The dot must come after the name's first character. ".profile" is thus a plain "File", as is
  // "/a.b/readme", whose last dot belongs to the folder. "x.tar.gz" gives "GZ file".
  if (dot == std::string::npos || dot < nameStart + 1) return CString("File");
  std::string ext = e.path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return CString((ext + " file").c_str());
}

CString COXShellObjectList::DateText(const SEntry& e) const {
  struct tm local {};
  localtime_r(&e.modified, &local);
  char text[64];
  // Date and time in local time, written in the form of the program's current locale.
  strftime(text, sizeof text, "%x %X", &local);
  return CString(text);
}

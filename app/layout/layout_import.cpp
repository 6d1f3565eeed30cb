/*
 * Copies the file tree of an earlier session into the layout as greyed rows with records of their
 * own. One loop walks the source depth first, with a stack of open searches in place of recursion,
 * and a single entry buffer is shared by all levels. Whatever is needed from an entry must
 * therefore be taken before the next FindFirst or FindNext overwrites it.
 */
#include "layout/layout_import.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/utilities.h"
#include "image/image_data.h"

namespace {

constexpr COLORREF kGrey = 0x808080;

// Adds the separator if the folder lacks one: "\" and "A" give "\A", then "\A" and "B" give
// "\A\B".
CString JoinPath(const CString& folder, const CString& name) {
  CString path = folder;
  if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += "\\";
  path += name;
  return path;
}

// One open folder search. Its handle has to be closed when the frame leaves the stack.
struct Frame {
  void* handle;
  LayoutRowId row;  // rows of this level go under it
  CString path;     // the level's folder path inside the old session
  DWORD depth;
};

void LogStop(CCdxLog* log, const CString& path) {
  if (log == nullptr) return;
  CString source;
  source.LoadString(6058);
  log->Event(source, 1, 1, kMsgImportStopped, kMsgImportStopped, path.GetString());
}

}  // namespace

// Answers the result of closing the top search, or -1 if that search cannot be opened, the model
// refuses a row, or a folder repeats or lies too deep. Rows inserted before such a stop remain in
// the model. `entry` is input and buffer: its source value names the start folder, with 0xFFFFFFFF
// standing for 0.
int AddImportedFileSystem(CLayoutModel& model, LayoutRowId parentRow, CCdpFileSysInterface& source, CCdpFileData& entry,
                          const SImportOptions& options) {
  auto guard = model.WriteLock();
  const DWORD top = entry.m_sourceValue == 0xFFFFFFFFu ? 0 : entry.m_sourceValue;
  void* first = source.FindFirst(top, &entry);
  if (first == CDP_INVALID_HANDLE) return -1;
  std::vector<Frame> stack{{first, parentRow, CString("\\"), 0}};
  // Starts with the top folder, so a subfolder that leads back to it is caught as well.
  std::unordered_set<DWORD> visited{top};
  // True while `entry` holds a FindFirst result not yet turned into a row; the loop then skips
  // FindNext, which would lose that first entry.
  bool have = true;
  int topResult = 0;
  // Needed before each early return inside the loop, since several levels may be open at once.
  auto closeAll = [&]() {
    while (!stack.empty()) {
      source.FindClose(stack.back().handle);
      stack.pop_back();
    }
  };
  while (!stack.empty()) {
    if (!have) {
      // Cleared so that the previous entry's bytes do not carry over if the source leaves the
      // field untouched.
      std::memset(entry.m_macInfo, 0, sizeof entry.m_macInfo);
      if (!source.FindNext(stack.back().handle, &entry)) {
        int r = source.FindClose(stack.back().handle);
        stack.pop_back();
        if (stack.empty()) topResult = r;
        continue;
      }
    }
    have = false;
    // This reference must not be used after the push_back below, which may move the frames.
    Frame& level = stack.back();
    const CString name = entry.m_longName[0] != '\0' ? CString(entry.m_longName) : CString(entry.m_shortName);
    const bool folder = (entry.m_attributes & FSItemKind::kFolder) != 0;
    auto* rec = new FSItemInfo;
    rec->Data = new FSDataInfo;
    FSDataInfo* d = rec->Data;
    d->SetFromFileEntry(entry);
    d->Priority = 0;
    CString field = name;
    field += kFSNameSeparator;
    field += entry.m_shortName;
    field += kFSNameSeparator;
    field += name;
    // A folder's path includes its own name; a file's is that of the folder holding it.
    const CString path = folder ? JoinPath(level.path, name) : level.path;
    LONG kind = static_cast<LONG>(entry.m_attributes);
    kind |= folder ? FSItemKind::kFolder : (kFSKindFromOldSession | FSItemKind::kReadOnly);
    rec->Assign(field, kind, CString(), 1, path);
    rec->ParentRow = level.row;
    std::memcpy(d->FinderInfo, entry.m_macInfo, sizeof d->FinderInfo);
    int image = model.iconBase + LayoutIcon::kImportedFolder;
    if (!folder) {
      d->DiscAddress = entry.m_location;
      image = options.fileIcon != nullptr ? options.fileIcon(name) : -1;
    }
    LayoutRowId row = model.InsertRow(level.row, kInsertLast, name, image, image, rec);
    if (row == 0) {
      // No row took the record, so it is freed here.
      FreeItemRecords(rec);
      closeAll();
      return -1;
    }
    rec->LayoutFolder = model.GetItemPath(row);
    model.SetText(row, 1, CdxGetSizeDescription(d->ByteSize, TRUE));
    model.SetText(row, 2, FormatLayoutDate(model.GetItemDate(&d->LastWriteTime)));
    model.SetCellImage(row, 3, model.iconBase + LayoutIcon::kImportedAttribute);
    model.SetText(row, 3, CLayoutModel::FormatAttributeLetters(kind));
    for (int c : {0, 2, 3}) model.SetEditMode(row, c, 1);
    for (int c = 1; c <= 5; ++c) model.SetTextColor(row, c, kGrey);
    if (folder) {
      model.SetText(row, 5, path);
      const DWORD id = entry.m_sourceValue;
      const DWORD depth = level.depth + 1;
      // An id counts as repeated wherever in the tree it was met before, not just among the
      // folders above this one.
      if (!visited.insert(id).second || depth > kImportDepthMost) {
        // A folder that holds itself, or a tree past any sensible depth:
        // the import stops here.
        LogStop(options.log, path);
        closeAll();
        return -1;
      }
      std::memset(entry.m_macInfo, 0, sizeof entry.m_macInfo);
      void* inner = source.FindFirst(id, &entry);
      // If the folder's search cannot be opened, its row stays without children and the loop goes
      // on with the next entry of the current level.
      if (inner != CDP_INVALID_HANDLE) {
        stack.push_back({inner, row, path, depth});
        have = true;
      }
      continue;
    }
    model.SetText(row, 5, JoinPath(path, entry.m_longName[0] != '\0' ? name : rec->GetIsoName()));
    model.SetEditMode(row, 4, 1);
    if (options.hybrid) {
      // A separate buffer keeps the file's own entry intact for the Finder bytes copied below.
      CCdpFileData fork;
      void* h = source.FindFirst(entry.m_sourceValue, &fork);
      if (h != CDP_INVALID_HANDLE) {
        d->ForkAddress = fork.m_location;
        d->ForkSize = fork.m_size;
        source.FindClose(h);
      }
      // Replaces the full copy made earlier: the first 24 bytes are kept and the rest become zero.
      std::memset(d->FinderInfo, 0, sizeof d->FinderInfo);
      std::memcpy(d->FinderInfo, entry.m_macInfo, 24);
    }
  }
  return topResult;
}

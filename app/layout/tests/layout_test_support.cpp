/*
 * Builds a data layout by hand, fills it from a disk folder and writes a layout's source out as an
 * image file. MakeDataLayout comes first, since its data track is the parent row AddFolder fills;
 * FindByName then looks rows up again by name. The model's rows point to records allocated here
 * with new, which the tests release through FreeRecords. WriteImage works on a source that is
 * already attached to its model and lends it to the settings just for the run.
 */
#include "layout_test_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/testkit/uitest.h"
#include "win32/files.h"
#include "win32/resources.h"

namespace layouttest {

void UseResources() {
  // The static's initializer runs on the first call only, so several suites in one process can
  // call this and the module is loaded once.
  static HINSTANCE module = [] {
    qeluitest::UseProgramModule();
    HINSTANCE h = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc");
    AfxSetResourceHandle(h);
    return h;
  }();
  (void)module;
}

LayoutRowId MakeDataLayout(CLayoutModel& model) {
  model.InitLayout();
  auto* session = new FSItemInfo;
  session->Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
  const int session_icon = model.iconBase + LayoutIcon::kSession, track_icon = model.iconBase + LayoutIcon::kDataTrack;
  model.nodeSlots[1] = model.InsertRow(model.nodeSlots[0], kInsertLast, "Session", session_icon, session_icon, session);
  auto* track = new FSItemInfo;
  track->Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
  model.nodeSlots[2] = model.InsertRow(model.nodeSlots[1], kInsertLast, "Data", track_icon, track_icon, track);
  model.layoutMode = LayoutMode::kData;
  return model.nodeSlots[2];
}

namespace {

FILETIME ToFileTime(time_t t) {
  // FILETIME counts 100-nanosecond steps from 1601, time_t seconds from 1970. Time 0 becomes
  // 116444736000000000, which is then split into its low and high DWORD.
  ULONGLONG v = (static_cast<ULONGLONG>(t) + 11644473600ull) * 10000000ull;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}  // namespace

namespace {

void AddFolderBelow(CLayoutModel& model, LayoutRowId parent, const std::string& folder, const std::string& layoutFolder,
                    LONG priority, CLayoutEditor* rows) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes row order repeatable, and tests rely on it for the
  // first child.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a link to a folder becomes a file row and cannot lead the
    // recursion into a loop.
    if (lstat(path.c_str(), &st) != 0) continue;
    const bool isFolder = S_ISDIR(st.st_mode);
    auto* rec = new FSItemInfo;
    // A folder's record gets its own path as source, a file's record the path of the folder that
    // holds it.
    rec->Assign(name.c_str(), isFolder ? FSItemKind::kFolder : FSItemKind::kArchive, layoutFolder.c_str(), 0,
                (isFolder ? path : folder).c_str());
    rec->Data = new FSDataInfo;
    rec->Data->ByteSize = isFolder ? 0 : static_cast<ULONGLONG>(st.st_size);
    rec->Data->Priority = priority;
    rec->Data->LastWriteTime = rec->Data->CreationTime = rec->Data->LastAccessTime = ToFileTime(st.st_mtime);
    LayoutRowId row = 0;
    if (rows != nullptr) {
      if (!rows->InsertItemRow(rec)) {
        FreeItemRecords(rec);
        continue;
      }
      // The insert result serves only as success or failure here, so the new row is picked up as
      // the parent's last child.
      row = model.LastChild(parent);
    } else {
      row = model.InsertRow(parent, kInsertLast, name.c_str(), 0, 0, rec);
      rec->ParentRow = parent;
    }
    model.CountAddedRow(rec);
    // The layout path grows by one name per level: "\" becomes "\folder\" for what lies in
    // "folder".
    if (isFolder) AddFolderBelow(model, row, path, layoutFolder + name + "\\", priority, rows);
  }
}

}  // namespace

void AddFolder(CLayoutModel& model, LayoutRowId parent, const std::string& folder, LONG priority, CLayoutEditor* rows) {
  AddFolderBelow(model, parent, folder, "\\", priority, rows);
}

LayoutRowId FindByName(const CLayoutModel& model, LayoutRowId under, const std::string& name) {
  for (LayoutRowId r = model.FirstChild(under); r != 0 && model.IsBelow(r, under); r = model.NextInOrder(r)) {
    const FSItemInfo* rec = model.Record(r);
    if (rec != nullptr && rec->GetName() == name.c_str()) return r;
  }
  return 0;
}

CCdpImageData IsoSettings() {
  CCdpImageData s;
  s.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
  s.m_capacity = 0xFFFFFFF0u;
  std::strcpy(s.m_volumeId, "LAYOUT");
  return s;
}

int WriteImage(CFSDataBase& source, CCdpImageData& settings, const std::string& imageFile, SCdpFailure* failure) {
  settings.SetFileSystemInterface(&source);
  int result = 0;
  CCdp cdp(nullptr, settings, result);
  if (result == 0) {
    DWORD blockSize = 0, dataOffset = 0;
    result = cdp.Start(blockSize, dataOffset, 8u << 20, 1u << 20, 0);
    if (result == 0) {
      DWORD remaining = cdp.Size();
      // Blocks per round: with 2,048-byte blocks 1 MB gives 512.
      const DWORD piece = (1u << 20) / blockSize;
      HANDLE file = ::CreateFile(imageFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      while (file != INVALID_HANDLE_VALUE && remaining > 0) {
        DWORD n = std::min(remaining, piece);
        BYTE* blocks = cdp.BufferGet(n);
        if (blocks == nullptr) break;
        DWORD written = 0;
        ::WriteFile(file, blocks, n * blockSize, &written, nullptr);
        cdp.BufferRelease();
        remaining -= n;
      }
      if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
      int stop = cdp.Stop(remaining > 0 ? TRUE : FALSE);
      // An error from Stop goes before the 112 given for blocks left unwritten.
      result = stop != 0 ? stop : (remaining > 0 ? 112 : 0);
    }
  }
  if (failure != nullptr) *failure = cdp.Failure();
  settings.SetFileSystemInterface(nullptr);
  return result;
}

}  // namespace layouttest

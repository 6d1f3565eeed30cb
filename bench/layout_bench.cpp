// Adding files to the layout model as the adding code does it (directory
// search with 8.3 aliases, CheckNewFile, EnsureFolderPath, FillFileItem,
// MakeShortName with the sibling test, priority rows), against
// `find DIR -printf '%s %p\n' | wc -l` on the same tree in the same run:
// 100,000 files over 1,000 folders (and its first half, for the growth) and
// 20,000 files in one folder; then a walk of the file-system source over
// 100,000 rows beside the find of that tree.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "layout/fs_database.h"
#include "layout/layout_scan.h"
#include "layout/priority_list.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "win32/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Only the last path component is created, so the parent folder must exist already. Each file
// holds just its index in decimal digits, which keeps the cost in directory entries and not in
// data.
void MakeFiles(const std::string& folder, int count, const std::string& stem) {
  ::mkdir(folder.c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    // Long names that share their first six characters: every 8.3 alias
    // collides with the others of the folder.
    std::ofstream(folder + "/" + stem + "_document_number_" + std::to_string(i) + ".text") << i;
  }
}

// A layout with one "s" row under slot 0 and one "d" row under that, the shape AddFolder needs
// before it can insert files. The scan is built from the model, so model has to stay declared
// before it.
struct Layout {
  CLayoutModel model;
  CPriorityListModel list;
  CLayoutScan scan{model};
  DWORD files = 0;
  Layout() {
    list.Reset();
    model.InitLayout();
    model.InsertRow(model.nodeSlots[0], kInsertLast, "s", 0, 0, nullptr);
    model.nodeSlots[1] = model.FirstChild(model.nodeSlots[0]);
    auto* track = new FSItemInfo;
    track->Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
    model.nodeSlots[2] = model.InsertRow(model.nodeSlots[1], kInsertLast, "d", 0, 0, track);
    model.layoutMode = LayoutMode::kData;
    scan.mode.fileSystem = 0x200 | 0x20000;
  }
  // The rows were given records made with new, so these are released here, while the model still
  // exists.
  ~Layout() { model.FreeRecords(model.FirstChild(0)); }

  // One folder of the disk into the layout folder `layoutPath`.
  void AddFolder(const std::string& disk, const std::string& layoutPath) {
    LayoutRowId parent = scan.EnsureFolderPath(layoutPath.c_str());
    WIN32_FIND_DATA find;
    HANDLE h = ::FindFirstFile((disk + "/*").c_str(), &find);
    if (h == INVALID_HANDLE_VALUE) return;
    // Subfolders are set aside and entered only after FindClose. This keeps one search open at a
    // time however deep the tree is, and puts a folder's files in before those of its subfolders.
    std::vector<std::string> folders;
    do {
      std::string name = find.cFileName;
      // Following these two entries would make the recursion run without end.
      if (name == "." || name == "..") continue;
      if (find.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        folders.push_back(name);
        continue;
      }
      CString iso;
      std::string path = disk + "/" + name;
      // A refused file is left out of the layout and out of the files count.
      if (!scan.CheckNewFile(path.c_str(), iso, find, TRUE)) continue;
      scan.isoNameField = iso;
      auto* rec = new FSItemInfo;
      scan.FillFileItem(disk.c_str(), rec, parent, find);
      // The test comes before InsertRow, so the record cannot meet its own row. A taken name is
      // first shortened; if that is taken too, a number from the model's counter tells them apart.
      if (model.FindSiblingByName(parent, rec->GetIsoName(), 0) != 0) {
        CString second = MakeShortName(rec->GetIsoName(), FALSE);
        if (model.FindSiblingByName(parent, second, 0) != 0) second = MakeNumberedShortName(second, model.nameCounter);
        rec->SetNames(second, rec->GetAltName());
      }
      LayoutRowId row = model.InsertRow(parent, kInsertLast, rec->DisplayName(), -1, -1, rec);
      model.CountAddedRow(rec);
      list.AddFile(rec, path.c_str());
      (void)row;
      ++files;
    } while (::FindNextFile(h, &find));
    ::FindClose(h);
    // Both paths grow in step, each with its own separator: for a subfolder folder7, disk gains
    // "/folder7" and layoutPath gains "\folder7".
    for (const std::string& f : folders) AddFolder(disk + "/" + f, layoutPath + "\\" + f);
  }
};

// The time covers starting the shell and the pipe as well as the search itself.
double FindSeconds(const std::string& dir, std::string* count) {
  auto start = Clock::now();
  *count = qeltest::Shell("find " + qeltest::ShellQuote(dir) + " -printf '%s %p\\n' | wc -l");
  return Seconds(start);
}

double AddSeconds(const std::string& dir, DWORD* files) {
  Layout layout;
  auto start = Clock::now();
  layout.AddFolder(dir, "");
  // Taken before layout goes out of scope, so neither building the empty layout nor freeing its
  // records is counted.
  double s = Seconds(start);
  *files = layout.files;
  return s;
}

}  // namespace

int main() {
  qeltest::TempFolder tmp("layout-bench");
  const std::string half = tmp / "half", full = tmp / "full", flat = tmp / "flat";
  ::mkdir(half.c_str(), 0755);
  ::mkdir(full.c_str(), 0755);
  for (int f = 0; f < 1000; ++f) {
    std::string name = "folder" + std::to_string(f);
    MakeFiles(full + "/" + name, 100, "f" + std::to_string(f % 7));
    // The smaller tree repeats the first 500 folders exactly, 500 x 100 = 50,000 files, so the two
    // trees differ only in size.
    if (f < 500) MakeFiles(half + "/" + name, 100, "f" + std::to_string(f % 7));
  }
  MakeFiles(flat, 20000, "flat");
  std::printf("%-28s %10s %10s %10s %8s\n", "tree", "files", "model s", "find s", "ratio");
  double addHalf = 0, addFull = 0, findFull = 0;
  for (const auto& [label, dir] : {std::pair<const char*, std::string>{"50,000 over 500 folders", half},
                                   {"100,000 over 1,000 folders", full},
                                   {"20,000 in one folder", flat}}) {
    std::string count;
    double findS = FindSeconds(dir, &count);
    DWORD files = 0;
    double addS = AddSeconds(dir, &files);
    if (dir == half) addHalf = addS;
    if (dir == full) {
      addFull = addS;
      findFull = findS;
    }
    std::printf("%-28s %10u %10.3f %10.3f %8.2f\n", label, files, addS, findS, addS / findS);
  }
  // With 0.40 s for the half and 0.90 s for the full tree this prints 2.25; a cost growing with
  // the square of the file count would come near 4.
  std::printf("growth 50k -> 100k: %.2f (linear: 2)\n", addFull / addHalf);

  // A walk of the file-system source over 100,000 rows.
  Layout layout;
  layout.AddFolder(full, "");
  CFSDataBase source;
  source.Attach(&layout.model, nullptr);
  auto start = Clock::now();
  DWORD rows = 0;
  // The open searches from the top folder down to the current one; the walk goes depth first and
  // ends when the last is closed.
  std::vector<std::pair<void*, DWORD>> stack;
  CCdpFileData entry;
  void* h = source.FindFirst(0, &entry);
  if (h != CDP_INVALID_HANDLE) stack.push_back({h, 0});
  // True while entry holds a FindFirst result not yet counted, so the loop must not call FindNext
  // and overwrite it.
  bool have = h != CDP_INVALID_HANDLE;
  while (!stack.empty()) {
    if (!have && !source.FindNext(stack.back().first, &entry)) {
      source.FindClose(stack.back().first);
      stack.pop_back();
      continue;
    }
    have = false;
    ++rows;
    if (entry.m_attributes & 0x10) {
      // This reuses entry, replacing the folder's data with its first child, so the folder has to
      // be counted before. If nothing is found, have stays false and the parent's search goes on.
      void* inner = source.FindFirst(entry.m_sourceValue, &entry);
      if (inner != CDP_INVALID_HANDLE) {
        stack.push_back({inner, 0});
        have = true;
      }
    }
  }
  const double walk = Seconds(start);
  // The find time is the one measured in the table above, and rows counts folders along with
  // files.
  std::printf("walk of %u rows: %.3f s, find of the same tree %.3f s, ratio %.2f\n", rows, walk, findFull,
              walk / findFull);
  return 0;
}

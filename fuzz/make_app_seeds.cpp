// Writes the seed corpora of rkw's own files with rkw's own writers:
// `qel_fuzz_app_seeds <corpus folder>` fills project_file/, layout_stream/
// and filter_file/ (the committed corpora under fuzz/corpus were made this
// way).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "layout/layout_model.h"
#include "layout/layout_records.h"
#include "layout/layout_scan.h"
#include "layout/layout_stream.h"
#include "mfc/archive.h"
#include "mfc/memfile.h"
#include "shell/dyn_template.h"
#include "shell/mivo_doc.h"

namespace {

// Builds small objects in memory, turns them into file bytes and stores these as seeds under
// g_out. The layout and project seeds pass through Stored, which archives into memory, while the
// filter rules go through a temporary file because their writer takes a path. main must set g_out
// before the first generator runs, since Save and FilterFiles build their paths from it.
std::string g_out;

void Save(const std::string& harness, const std::string& name, const std::vector<BYTE>& bytes) {
  qelfuzz::SaveSeed(g_out, harness, name, bytes);
}

template <class Store>
std::vector<BYTE> Stored(Store store) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    store(ar);
    ar.Close();
  }
  // The archive is closed and out of scope by now, so its buffered bytes are in the memory file
  // when they are copied.
  return std::vector<BYTE>(file.GetData(), file.GetData() + file.GetLength());
}

// A data layout: a session, its data track, folder "Docs" holding "a.txt".
void LayoutStreams() {
  CLayoutModel model;
  model.InitLayout();
  auto* session = new FSItemInfo;
  session->Assign(FSNodeTag::kSession, FSItemKind::kSession, "", 0, "");
  // Each new row is hung under the slot filled before it, so InitLayout must run first to make
  // nodeSlots[0] usable as a parent.
  model.nodeSlots[1] = model.InsertRow(model.nodeSlots[0], kInsertLast, "Session", 0, 0, session);
  auto* track = new FSItemInfo;
  track->Assign(FSNodeTag::kTrackData, FSItemKind::kDataTrack, "", 0, "");
  model.nodeSlots[2] = model.InsertRow(model.nodeSlots[1], kInsertLast, "Data", 0, 0, track);
  model.layoutMode = LayoutMode::kData;
  auto* folder = new FSItemInfo;
  // The doubled backslash gives a backslash and the digit 0, not a zero byte, so the name stays
  // one string of 16 characters.
  folder->Assign("Docs\\0DOCS\\0Docs", FSItemKind::kFolder, "\\", 0, "/src/Docs");
  folder->Data = new FSDataInfo;
  folder->Data->SourceText = "/src/Docs";
  const LayoutRowId docs = model.InsertRow(model.nodeSlots[2], kInsertLast, "Docs", 0, 0, folder);
  auto* file = new FSItemInfo;
  file->Assign("a.txt\\0A.TXT\\0", FSItemKind::kArchive, "\\Docs\\", 0, "/src/Docs");
  file->Data = new FSDataInfo;
  file->Data->SourceText = "/src/Docs/a.txt";
  file->Data->ByteSize = 5;
  model.InsertRow(docs, kInsertLast, "a.txt", 0, 0, file);
  // The totals are set by hand and must match the rows above: one file, one folder.
  model.totals.fileCount = 1;
  model.totals.folderCount = 1;
  model.volumeTexts[0] = "VOL";
  CFS stream;
  stream.TakeFrom(model);
  Save("layout_stream", "data_layout", Stored([&](CArchive& ar) { ar << &stream; }));
  CFS empty;
  Save("layout_stream", "new_layout", Stored([&](CArchive& ar) { ar << &empty; }));
  // The records were made with new and are released last, after the stream taken from the model
  // has been stored.
  model.FreeRecords(model.FirstChild(0));
}

void ProjectFiles() {
  RegisterPlaceholderViews();
  CMivoDoc doc;
  for (BOOL defaults : {FALSE, TRUE}) {
    std::vector<BYTE> bytes = Stored([&](CArchive& ar) { doc.SerializeProject(ar, defaults); });
    // One byte in front carries the mode: 0 for the project seed, 1 for the defaults seed.
    bytes.insert(bytes.begin(), static_cast<BYTE>(defaults));
    Save("project_file", defaults ? "defaults" : "project", bytes);
  }
}

void FilterFiles() {
  std::vector<SFilterFileRule> rules(2);
  rules[0].name = "Pictures";
  rules[0].sourcePath = "/home/user/Pictures";
  rules[0].rule.namePattern = "*.jpg";
  rules[0].rule.dateTest = 2;
  rules[0].rule.firstDate = 13000000000000000LL;
  rules[1].name = "Texts";
  rules[1].rule.namePattern = "*.txt";
  rules[1].rule.content = "secret";
  rules[1].rule.sizeTest = 3;
  rules[1].rule.firstSize = 10;
  rules[1].rule.secondSize = 1000;
  // The temporary file lies directly in g_out, which the Save calls of the earlier generators have
  // created by the time this runs.
  const std::string path = g_out + "/filter.tmp";
  if (!WriteFilterFile(path.c_str(), rules, 1, 0)) std::abort();
  Save("filter_file", "two_rules", qelfuzz::ReadFileBytes(path));
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qel_fuzz_app_seeds <corpus folder>\n");
    return 2;
  }
  g_out = argv[1];
  LayoutStreams();
  ProjectFiles();
  FilterFiles();
  return 0;
}

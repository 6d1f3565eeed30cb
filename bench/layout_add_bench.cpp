// Adding generated trees to a CD project's layout as a drop does it
// (CLayoutAdder::AddPaths: folder scan, names, questions answered by the
// settings, priority rows) and preparing the write (the layout measured
// through the image recorder), beside `find DIR | wc -l` and
// `genisoimage -print-size -quiet -J DIR` on the same trees in the same
// run: 100,000 files over 1,000 folders, its first half (for the growth),
// 100,000 files in 10,000 sibling folders and its first half (the growth
// with the number of siblings), and 20,000 files in one folder. Then the
// 100,000-file layout stored and loaded again (records read and rows
// rebuilt) as opening a saved project does, beside the find of its tree.
// Last the peak memory (maximum resident set of a process of its own) of
// adding the 100,000 files beside genisoimage's on the same tree, both
// measured through wait4.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "layout/layout_add.h"
#include "layout/layout_edit.h"
#include "layout/layout_stream.h"
#include "layout/layout_write_prep.h"
#include "mfc/memfile.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void MakeFiles(const std::string& folder, int count, const std::string& stem) {
  ::mkdir(folder.c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder + "/" + stem + "_document_number_" + std::to_string(i) + ".text") << i;
  }
}

double ToolSeconds(const std::string& command) {
  auto start = Clock::now();
  qeltest::Shell(command + " >/dev/null 2>&1");
  return Seconds(start);
}

struct Run {
  double add = 0, prepare = 0;
  DWORD files = 0;
  DWORD blocks = 0;
  double load = 0;  // stored and loaded again (when asked)
  size_t storedBytes = 0;
};

// The layout stored as a project stores it, then read back and its rows
// rebuilt into a new model; the seconds of the load.
double StoreAndLoad(const CLayoutModel& model, size_t* bytes) {
  CMemFile file;
  {
    CFS stream;
    stream.TakeFrom(model);
    CArchive ar(&file, CArchive::store);
    ar << &stream;
    ar.Close();
  }
  *bytes = static_cast<size_t>(file.GetLength());
  file.SeekToBegin();
  auto start = Clock::now();
  CLayoutModel copy;
  copy.InitLayout();
  {
    CArchive ar(&file, CArchive::load);
    std::unique_ptr<CFS> loaded(static_cast<CFS*>(ar.ReadObject(RUNTIME_CLASS(CFS))));
    ar.Close();
    CLayoutEditor rows(copy, nullptr);
    loaded->GiveTo(copy, rows);
  }
  const double seconds = Seconds(start);
  copy.FreeRecords(copy.FirstChild(0));
  return seconds;
}

// A folder added to a new CD layout as a drop adds it; `then` gets the
// layout and the seconds of the add while the adder and its priority list
// still stand.
template <class Then>
auto WithFolderAdded(const std::string& dir, Then then) {
  CLayoutModel model;
  CPriorityListModel list;
  list.Reset();
  model.InitLayout();
  CLayoutScan scan(model);
  scan.mode.fileSystem = 0x200 | 0x20000;
  CLayoutAdder adder(model, scan, &list);
  adder.discKind = 2;
  auto start = Clock::now();
  adder.AddPaths({dir.c_str()}, model.nodeSlots[0]);
  return then(model, Seconds(start));
}

Run AddAndPrepare(CCdxDeviceMgr* devices, const std::string& dir, bool load) {
  return WithFolderAdded(dir, [&](CLayoutModel& model, double addSeconds) {
    Run run;
    run.add = addSeconds;
    run.files = model.totals.fileCount;

    CMivoDoc doc;
    doc.m_targetReady = TRUE;
    doc.m_closeCD = TRUE;
    doc.m_cdCapacity = 449700;
    CCdxTOC blank;
    CCdxSession open;
    open.m_type = 4;
    blank.m_sessions.Add(open);
    doc.m_targetTOC = blank;
    CFSDataBase source;
    source.Attach(&model, &doc);
    CLayoutWritePrep prep(model, source);
    prep.devices = devices;
    prep.AttachToDocument(&doc);
    doc.m_tocList[1] = blank;
    prep.imageRecord.m_flags |= CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
    auto start = Clock::now();
    if (prep.PrepareWrite(TRUE) && doc.m_targetTOC.SessionTot() > 0) {
      run.blocks = doc.m_targetTOC.SessionGet(0).TrackGet(0).m_length;
    }
    run.prepare = Seconds(start);
    if (load) run.load = StoreAndLoad(model, &run.storedBytes);
    model.FreeRecords(model.FirstChild(0));
    return run;
  });
}

// Only the add of a folder to a new layout, for a process that measures
// this program's peak memory.
int AddOnly(const char* dir) {
  return WithFolderAdded(dir, [](CLayoutModel& model, double) { return model.totals.fileCount > 0 ? 0 : 1; });
}

// The maximum resident set in KiB of a program run with these arguments
// (its output thrown away); -1 when it could not be run or failed.
long PeakKiB(const std::vector<std::string>& args) {
  std::fflush(nullptr);  // what is printed so far is not printed again by the child
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--add-only") return AddOnly(argv[2]);
  setenv("QEL_OBJECT_NAMESPACE", ("qelbench-layoutadd-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
  qeltest::TempFolder tmp("layout-add-bench");
  const std::string half = tmp / "half", full = tmp / "full", flat = tmp / "flat";
  const std::string wideHalf = tmp / "wide-half", wide = tmp / "wide";
  for (const std::string& dir : {half, full, wideHalf, wide}) ::mkdir(dir.c_str(), 0755);
  for (int f = 0; f < 1000; ++f) {
    std::string name = "folder" + std::to_string(f);
    MakeFiles(full + "/" + name, 100, "f" + std::to_string(f % 7));
    if (f < 500) MakeFiles(half + "/" + name, 100, "f" + std::to_string(f % 7));
  }
  for (int f = 0; f < 10000; ++f) {
    std::string name = "sibling_folder_" + std::to_string(f);
    MakeFiles(wide + "/" + name, 10, "w" + std::to_string(f % 7));
    if (f < 5000) MakeFiles(wideHalf + "/" + name, 10, "w" + std::to_string(f % 7));
  }
  MakeFiles(flat, 20000, "flat");
  // A child's maximum resident set counts what its parent held when it was
  // forked, so both are measured while this process is still small.
  const long addKiB = PeakKiB({"/proc/self/exe", "--add-only", full});
  const long genKiB = PeakKiB({"genisoimage", "-print-size", "-quiet", "-J", full});
  CCdxLog log;
  BOOL ok = FALSE;
  auto devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
  if (!ok) {
    std::printf("no device manager (qel.inf in %s?)\n", QEL_OUT_DIR);
    return 1;
  }
  std::printf("%-34s %8s %9s %9s %9s %9s %9s %9s\n", "tree", "files", "add s", "prep s", "find s", "geniso s",
              "add/find", "all/gen");
  struct Tree {
    const char* label;
    std::string dir;
    Run run;
    double find = 0;
  };
  std::vector<Tree> trees = {{"50,000 over 500 folders", half, {}},
                             {"100,000 over 1,000 folders", full, {}},
                             {"50,000 in 5,000 sibling folders", wideHalf, {}},
                             {"100,000 in 10,000 sibling folders", wide, {}},
                             {"20,000 in one folder", flat, {}}};
  for (Tree& tree : trees) {
    const double findS = ToolSeconds("find " + qeltest::ShellQuote(tree.dir) + " | wc -l");
    const double genS = ToolSeconds("genisoimage -print-size -quiet -J " + qeltest::ShellQuote(tree.dir));
    tree.find = findS;
    tree.run = AddAndPrepare(devices.get(), tree.dir, tree.dir == full);
    const Run& run = tree.run;
    std::printf("%-34s %8u %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f  (%u blocks)\n", tree.label, run.files, run.add,
                run.prepare, findS, genS, run.add / findS, (run.add + run.prepare) / genS, run.blocks);
    std::fflush(stdout);
  }
  auto growth = [](const Run& small, const Run& big) {
    std::printf("adding %.2f, adding and preparing %.2f (linear: 2)\n", big.add / small.add,
                (big.add + big.prepare) / (small.add + small.prepare));
  };
  std::printf("growth 50k -> 100k files over folders of 100: ");
  growth(trees[0].run, trees[1].run);
  std::printf("growth 5,000 -> 10,000 sibling folders: ");
  growth(trees[2].run, trees[3].run);
  std::printf("100,000-file layout stored (%zu bytes) and loaded: %.3f s; find of its tree %.3f s, ratio %.2f\n",
              trees[1].run.storedBytes, trees[1].run.load, trees[1].find, trees[1].run.load / trees[1].find);
  if (addKiB > 0 && genKiB > 0) {
    std::printf("peak memory adding 100,000 files: %.1f MB, genisoimage -print-size %.1f MB (%.2fx)\n", addKiB / 1024.0,
                genKiB / 1024.0, static_cast<double>(addKiB) / genKiB);
  } else {
    std::printf("peak memory adding 100,000 files: %ld KiB, genisoimage -print-size %ld KiB (-1: not measured)\n",
                addKiB, genKiB);
  }
  return 0;
}

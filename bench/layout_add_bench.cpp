// Adding generated trees to a CD project's layout as a drop does it
// (CLayoutAdder::AddPaths: folder scan, names, questions answered by the
// settings, priority rows) and preparing the write (the layout measured
// through the image recorder), beside `find DIR | wc -l` and
// `genisoimage -print-size -quiet -J -R DIR` on the same trees in the same
// run: 100,000 files over 1,000 folders, its first half (for the growth)
// and 20,000 files in one folder.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "layout/layout_add.h"
#include "layout/write_prep.h"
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
};

Run AddAndPrepare(CCdxDeviceMgr* devices, const std::string& dir) {
  CLayoutModel model;
  CPriorityListModel list;
  list.Reset();
  model.InitLayout();
  CLayoutScan scan(model);
  scan.mode.fileSystem = 0x200 | 0x20000;
  CLayoutAdder adder(model, scan, &list);
  adder.discKind = 2;
  Run run;
  auto start = Clock::now();
  adder.AddPaths({dir.c_str()}, model.nodeSlots[0]);
  run.add = Seconds(start);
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
  start = Clock::now();
  if (prep.PrepareWrite(TRUE) && doc.m_targetTOC.SessionTot() > 0) {
    run.blocks = doc.m_targetTOC.SessionGet(0).TrackGet(0).m_length;
  }
  run.prepare = Seconds(start);
  model.FreeRecords(model.FirstChild(0));
  return run;
}

}  // namespace

int main() {
  setenv("QEL_OBJECT_NAMESPACE", ("qelbench-layoutadd-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
  CCdxLog log;
  BOOL ok = FALSE;
  auto devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
  if (!ok) {
    std::printf("no device manager (qel.inf in %s?)\n", QEL_OUT_DIR);
    return 1;
  }
  qeltest::TempFolder tmp("layout-add-bench");
  const std::string half = tmp / "half", full = tmp / "full", flat = tmp / "flat";
  ::mkdir(half.c_str(), 0755);
  ::mkdir(full.c_str(), 0755);
  for (int f = 0; f < 1000; ++f) {
    std::string name = "folder" + std::to_string(f);
    MakeFiles(full + "/" + name, 100, "f" + std::to_string(f % 7));
    if (f < 500) MakeFiles(half + "/" + name, 100, "f" + std::to_string(f % 7));
  }
  MakeFiles(flat, 20000, "flat");
  std::printf("%-28s %8s %9s %9s %9s %9s %9s %9s\n", "tree", "files", "add s", "prep s", "find s", "geniso s",
              "add/find", "all/gen");
  double addHalf = 0, addFull = 0, allHalf = 0, allFull = 0;
  for (const auto& [label, dir] : {std::pair<const char*, std::string>{"50,000 over 500 folders", half},
                                   {"100,000 over 1,000 folders", full},
                                   {"20,000 in one folder", flat}}) {
    const double findS = ToolSeconds("find " + qeltest::ShellQuote(dir) + " | wc -l");
    const double genS = ToolSeconds("genisoimage -print-size -quiet -J -R " + qeltest::ShellQuote(dir));
    const Run run = AddAndPrepare(devices.get(), dir);
    if (dir == half) {
      addHalf = run.add;
      allHalf = run.add + run.prepare;
    }
    if (dir == full) {
      addFull = run.add;
      allFull = run.add + run.prepare;
    }
    std::printf("%-28s %8u %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f  (%u blocks)\n", label, run.files, run.add,
                run.prepare, findS, genS, run.add / findS, (run.add + run.prepare) / genS, run.blocks);
  }
  std::printf("growth 50k -> 100k: adding %.2f, adding and preparing %.2f (linear: 2)\n", addFull / addHalf,
              allFull / allHalf);
  return 0;
}

// The capacity refresh of the layout pane after an edit of a 100,000-file
// layout (a file deleted from it: the write prepared again through the image
// recorder, the status texts and the capacity bar), beside
// `genisoimage -print-size -quiet -J -R DIR` of the same tree, one timed run
// each, and the sizes genisoimage gives without Rock Ridge (the layout writes
// ISO 9660 and Joliet) and xorriso's mkisofs emulation gives with it. The
// pane is rkw's real window, offscreen.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "masteringviews/layout_pane.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "ui/testkit/uitest.h"
#include "win32/resources.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void MakeFiles(const std::string& folder, int count) {
  ::mkdir(folder.c_str(), 0755);
  for (int i = 0; i < count; ++i) std::ofstream(folder + "/document_number_" + std::to_string(i) + ".text") << i;
}

}  // namespace

int main() {
  setenv("QEL_OBJECT_NAMESPACE", ("qelbench-layoutcap-" + std::to_string(getpid()) + "-").c_str(), 1);
  qeltest::TempFolder tmp("layout-capacity-bench");
  setenv("HOME", tmp.Path().c_str(), 1);
  setenv("QEL_REGISTRY_DIR", (tmp / "registry").c_str(), 1);
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
  qeluitest::Init();
  qeluitest::UseProgramModule();
  AfxSetResourceHandle(win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc"));
  CCdxLog log;
  BOOL ok = FALSE;
  auto devices = std::make_unique<CCdxDeviceMgr>(ok, 5000, &log, 0, 0);
  if (!ok) {
    std::printf("no device manager (qel.inf in %s?)\n", QEL_OUT_DIR);
    return 1;
  }
  const std::string tree = tmp / "tree";
  ::mkdir(tree.c_str(), 0755);
  for (int f = 0; f < 1000; ++f) MakeFiles(tree + "/folder" + std::to_string(f), 100);

  CMivoDoc doc;
  doc.m_mediumKind = 2;
  doc.m_targetReady = TRUE;
  doc.m_closeCD = TRUE;
  doc.m_cdCapacity = 449700;
  doc.m_fileSystem = 0x200 | 0x20000;
  doc.m_writerIndexes = {0};
  CCdxTOC blank;
  CCdxSession open;
  open.m_type = 4;
  blank.m_sessions.Add(open);
  blank.m_capacity = 449700;
  doc.m_targetTOC = blank;
  COptions options;
  options.Confirmations = 0;
  CWnd host;
  host.CreateEx(0, "QelWindow", "", WS_POPUP, RECT{0, 0, 1000, 700}, nullptr, 0);
  auto pane = std::make_unique<CFSPane>(&host, &doc);
  pane->SetOptions(&options);
  pane->SetDevices(devices.get());
  if (!pane->Create(CFSPane::IDD, &host)) {
    std::printf("no layout pane\n");
    return 1;
  }
  CLayoutModel& layout = *pane->Layout();
  // The rows are added with the tree and the writing-order list detached
  // (100,000 rows shown one by one is the window layer's cost, not the
  // layout's); the refresh measured below does not touch them.
  pane->Tree().Attach(nullptr);
  pane->PriorityView().AttachList(nullptr);
  auto start = Clock::now();
  pane->Adder().AddPaths({tree.c_str()}, layout.nodeSlots[0]);
  const double add = Seconds(start);
  const DWORD files = layout.totals.fileCount;
  // The edit: one file of the last folder goes.
  LayoutRowId top = layout.FindChildByText(layout.nodeSlots[2], "tree");
  LayoutRowId folder = layout.FindChildByText(top, "folder999");
  LayoutRowId file = layout.FirstChild(folder);
  pane->DeleteItem(file, 1);
  start = Clock::now();
  pane->UpdateCapacityStatus(90, TRUE);
  const double refresh = Seconds(start);
  const double refreshMs = refresh * 1000;
  DWORD blocks = doc.m_targetTOC.SessionTot() > 0 && doc.m_targetTOC.SessionGet(0).TrackTot() > 0
                     ? doc.m_targetTOC.SessionGet(0).TrackGet(0).m_length
                     : 0;
  start = Clock::now();
  const std::string sectors = qeltest::Shell("genisoimage -print-size -quiet -J -R " + qeltest::ShellQuote(tree) +
                                             " 2>/dev/null");
  const double gen = Seconds(start);
  std::printf("files %u (added in %.3f s)\n", files, add);
  std::printf("capacity refresh after deleting one file: %.3f ms (%u blocks; pane 0 \"%s\", pane 1 \"%s\")\n",
              refreshMs, blocks, pane->StatusText(0).GetString(), pane->StatusText(1).GetString());
  std::printf("genisoimage -print-size: %.3f s (%s sectors)\n", gen, sectors.substr(0, sectors.find('\n')).c_str());
  std::printf("refresh / genisoimage: %.2f\n", refresh / gen);
  const std::string joliet = qeltest::Shell("genisoimage -print-size -quiet -J " + qeltest::ShellQuote(tree) +
                                            " 2>/dev/null");
  std::printf("genisoimage -J -print-size: %s sectors\n", joliet.substr(0, joliet.find('\n')).c_str());
  start = Clock::now();
  const std::string xorriso = qeltest::Shell("xorriso -as mkisofs -print-size -quiet -J -R " +
                                             qeltest::ShellQuote(tree) + " 2>/dev/null");
  std::printf("xorriso -as mkisofs -J -R -print-size: %.3f s (%s sectors)\n", Seconds(start),
              xorriso.substr(0, xorriso.find('\n')).c_str());
  pane->DestroyWindow();
  pane.reset();
  return 0;
}

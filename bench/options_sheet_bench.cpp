// Opening and closing the options sheet 1,000 times, every page shown each
// time: what the process holds afterwards (images held, resident memory)
// against what it held after the warm-up runs, and the time of a run.
// Beside it in the same run, its peer: a bare Qt dialog with a tab widget of
// as many empty pages, each shown, opened and closed as often; the ratios
// of the time and of the memory growth per run are printed at the end. Run
// by hand with QT_QPA_PLATFORM=offscreen; the counters say how much each
// run leaves.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDialog>
#include <QTabWidget>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "shell/options.h"
#include "shell/profile_store.h"
#include "ui/testkit/uitest.h"

namespace {

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    in.ignore(1 << 12, '\n');
  }
  return 0;
}

// The pages of the sheet, as the last run showed them.
int g_pages = 0;

void OpenAndClose(CMemoryProfile& profile) {
  COptions o(&profile);
  qelui::SetDialogHook([&](CWnd*) {
    g_pages = o.GetPageCount();
    for (int i = 0; i < o.GetPageCount(); ++i) qeluitest::ClickTab(&o, i);
    qeluitest::Click(&o, IDCANCEL);
  });
  o.EditSettings();
  qelui::SetDialogHook(nullptr);
}

void BM_OptionsSheetOpenClose(benchmark::State& state) {
  qeluitest::Init();
  qeluitest::UseProgramModule();
  CMemoryProfile profile;
  // Warm up: the first runs make what is shared for the life of the process
  // (fonts, stock icons, style caches).
  for (int i = 0; i < 20; ++i) OpenAndClose(profile);
  const double images0 = static_cast<double>(qelui::GdiObjectCount());
  const double rss0 = static_cast<double>(ResidentKb());
  int64_t runs = 0;
  for (auto _ : state) {
    OpenAndClose(profile);
    ++runs;
  }
  state.counters["images_left_per_run"] = (static_cast<double>(qelui::GdiObjectCount()) - images0) /
                                          static_cast<double>(runs);
  state.counters["rss_kb_growth_per_run"] = (static_cast<double>(ResidentKb()) - rss0) / static_cast<double>(runs);
}
BENCHMARK(BM_OptionsSheetOpenClose)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BareOpenAndClose(int pages) {
  QDialog dialog;
  auto* tabs = new QTabWidget(&dialog);
  for (int i = 0; i < pages; ++i) tabs->addTab(new QWidget, QString::number(i));
  dialog.show();
  for (int i = 0; i < pages; ++i) {
    tabs->setCurrentIndex(i);
    QCoreApplication::processEvents();
  }
  dialog.close();
}

void BM_BareTabDialogOpenClose(benchmark::State& state) {
  qeluitest::Init();
  const int pages = g_pages > 0 ? g_pages : 10;
  for (int i = 0; i < 20; ++i) BareOpenAndClose(pages);
  const double rss0 = static_cast<double>(ResidentKb());
  int64_t runs = 0;
  for (auto _ : state) {
    BareOpenAndClose(pages);
    ++runs;
  }
  state.counters["rss_kb_growth_per_run"] = (static_cast<double>(ResidentKb()) - rss0) / static_cast<double>(runs);
}
BENCHMARK(BM_BareTabDialogOpenClose)->Iterations(1000)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per run and memory growth per run.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Figures& f = figures[run.benchmark_name()];
      f.ms = run.GetAdjustedRealTime();
      auto it = run.counters.find("rss_kb_growth_per_run");
      if (it != run.counters.end()) f.rssKb = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  struct Figures {
    double ms = 0, rssKb = 0;
  };
  std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.figures["BM_OptionsSheetOpenClose/iterations:1000"];
  const auto peer = reporter.figures["BM_BareTabDialogOpenClose/iterations:1000"];
  std::printf("\n%-34s %10s %16s\n", "per run", "ms", "RSS growth KB");
  std::printf("%-34s %10.3f %16.3f\n", "options sheet", ours.ms, ours.rssKb);
  std::printf("%-34s %10.3f %16.3f\n", "bare tab dialog (the peer)", peer.ms, peer.rssKb);
  std::printf("ratio (sheet / peer): time %.2f, RSS growth %s\n", peer.ms > 0 ? ours.ms / peer.ms : 0.0,
              peer.rssKb > 0 ? std::to_string(ours.rssKb / peer.rssKb).c_str() : "(the peer grew by nothing)");
  return ours.ms > 0 && peer.ms > 0 ? 0 : 1;
}

// Opening and closing the options sheet 1,000 times, every page shown each
// time: what the process holds afterwards (images held, resident memory)
// against what it held after the first run. Run by hand with
// QT_QPA_PLATFORM=offscreen; the counters say how much each run leaves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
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

void OpenAndClose(CMemoryProfile& profile) {
  COptions o(&profile);
  qelui::SetDialogHook([&](CWnd*) {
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

}  // namespace

BENCHMARK_MAIN();

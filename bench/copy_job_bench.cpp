// The copy job's block mover: a disc to image copy from an emulated drive
// into the image recorder, beside dd bs=1M conv=fdatasync of the same bytes
// in the same run (both flush the copy). Reports the time ratio, the CPU
// time per block of the job, and what progress posting through the
// project's asynchronous log costs against a run whose log posts nothing.
// One timed run each (no Google Benchmark).
//
//   copy_job_bench [megabytes]     (default 256)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "core/async_log.h"
#include "core/startup.h"
#include "devices/device_mgr.h"
#include "emudrive.h"
#include "jobs/job_devices.h"
#include "jobs/mivo_session.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"
#include "shell/project_types.h"
#include "win32/resources.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A log that shows nothing: every event, question and signal is dropped.
class SilentLog : public CCdxLog {
 public:
  using CCdxLog::Event;
  using CCdxLog::MessageBoxA;
  void Event(SCdxEvent* event) override { delete event; }
  void MessageBoxA(SCdxMsgBox& request) override { request.nResult = IDOK; }
  void Signal(ECdxSignal, DWORD) override {}
  void Copies(DWORD, DWORD, DWORD) override {}
};

LRESULT CALLBACK Sink(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CDXLOG_EVENT && (wParam & 1)) delete reinterpret_cast<SCdxEvent*>(lParam);
  if (message == WM_CDXLOG_MSGBOX) {
    auto* box = reinterpret_cast<SCdxMsgBox*>(lParam);
    box->nResult = IDOK;
    if (box->hCompletion) SetEvent(box->hCompletion);
  }
  return 0;
}

int TypeIndexOf(int code) {
  for (int i = 0; i < 32; ++i)
    if (GetProjectCodeOfIndex(i) == code) return i;
  return -1;
}

struct Result {
  double wall = 0, cpu = 0;
  bool ok = false;
};

// One disc to image run of the copy job with `log` (the job on a thread of
// its own; this thread answers the log's window messages).
Result RunCopy(CCdxDeviceMgr& manager, COptions& options, DWORD reader, const std::string& out, CCdxLog* log) {
  CMivoDoc doc;
  doc.m_typeIndex = TypeIndexOf(157);
  doc.m_readerIndex = static_cast<int>(reader);
  doc.m_writerIndexes = {0};
  doc.m_targetNames = {CString(out.c_str())};
  doc.m_blocksPerTransfer = 26;
  doc.m_writeMode = 1;
  doc.m_copies = 1;
  doc.m_cdCapacity = 449700;
  doc.m_log = log;
  doc.m_abortEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CJobDevices devices(&manager);
  CJobEnvironment environment;
  environment.devices = &devices;
  environment.options = &options;
  environment.sleep = [](DWORD ms) { Sleep(ms); };
  CMivoSession session(&doc, environment);
  std::filesystem::remove(out);
  Result r;
  std::atomic<bool> finished{false};
  const double wall = Now(), cpu = CpuSeconds();
  std::thread job([&] {
    session.RunJob();
    finished = true;
  });
  // This thread owns the log's window: it answers the job's messages.
  while (!finished) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    Sleep(1);
  }
  job.join();
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  r.wall = Now() - wall;
  r.cpu = CpuSeconds() - cpu;
  r.ok = session.m_result != 0;
  doc.m_log = nullptr;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned megabytes = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 256;
  const std::string folder = std::filesystem::temp_directory_path() / ("copyjobbench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The source: an ISO of one file of random bytes.
  {
    std::filesystem::create_directories(folder + "/src");
    std::ofstream data(folder + "/src/data.bin", std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<uint64_t> chunk(1 << 17);
    for (unsigned m = 0; m < megabytes; ++m) {
      for (auto& v : chunk) v = random();
      data.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
  }
  const std::string iso = folder + "/src.iso";
  if (std::system(("xorriso -as mkisofs -quiet -o " + iso + " " + folder + "/src 2>/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "xorriso failed\n");
    return 1;
  }
  setenv("QEL_OBJECT_NAMESPACE", ("copyjobbench-" + std::to_string(getpid()) + "-").c_str(), 1);
  CdxSetDatabasePath((std::string(QEL_OUT_DIR) + "/qel.inf").c_str());
  const std::string description = folder + "/drives.ini";
  std::ofstream(description) << "[R]\nVendor=QELEMU\nProduct=READER\nKind=CD-ROM\nMedium=" << iso << "\n";
  setenv("QEL_EMULATED_DRIVES", description.c_str(), 1);
  qelemu::Bus::Open(description);
  CCdxLog managerLog;
  BOOL ok = FALSE;
  CCdxDeviceMgr manager(ok, 10000, &managerLog, 0, 0);
  DWORD reader = 0xFFFFFFFFu;
  for (DWORD i = 0; i < manager.DeviceTot(FALSE, nullptr); ++i) {
    CCdxDeviceInfo info;
    if (manager.DeviceGet(i, info, FALSE, nullptr) && std::string(info.m_Product) == "READER") reader = i;
  }
  if (!ok || reader == 0xFFFFFFFFu) {
    std::fprintf(stderr, "no emulated reader\n");
    return 1;
  }
  for (int code = 152; code <= 160; ++code)
    if (TypeIndexOf(code) < 0) RegisterProjectView(code, RUNTIME_CLASS(CMivoDoc));
  HINSTANCE module = win32::LoadResourceModule((std::string(QEL_OUT_DIR) + "/rkw1033.rc").c_str());
  AfxSetResourceHandle(module);
  CMemoryProfile profile;
  profile.WriteInt("Settings", "Confirmations", 0);
  profile.WriteInt("Settings", "NotifyOnOK", -1);
  profile.WriteInt("Settings", "NotifyOnError", -1);
  COptions options(&profile);

  WNDCLASSA wc{};
  wc.lpfnWndProc = &Sink;
  wc.lpszClassName = "QelCopyJobBenchSink";
  RegisterClassA(&wc);
  HWND sink = CreateWindowExA(0, "QelCopyJobBenchSink", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

  const std::string out = folder + "/copy.img";
  // A warm-up run, then each kind twice in turn; the faster run counts.
  auto* silent = new SilentLog();
  auto* posting = new CCdxAsyncLog(sink, GetCurrentThreadId(), module);
  RunCopy(manager, options, reader, out, silent);
  Result quiet, posted;
  for (int round = 0; round < 2; ++round) {
    const Result q = RunCopy(manager, options, reader, out, silent);
    const Result p = RunCopy(manager, options, reader, out, posting);
    if (round == 0 || q.wall < quiet.wall) quiet = q;
    if (round == 0 || p.wall < posted.wall) posted = p;
  }
  delete silent;
  delete posting;

  double dd = 0;
  for (int round = 0; round < 2; ++round) {
    const double ddStart = Now();
    // The job's image is flushed to the disk when the job ends; so is dd's.
    if (std::system(("dd if=" + iso + " of=" + folder + "/dd.img bs=1M conv=fdatasync status=none").c_str()) != 0)
      return 1;
    const double t = Now() - ddStart;
    if (round == 0 || t < dd) dd = t;
  }

  const double blocks = static_cast<double>(std::filesystem::file_size(iso)) / 2048.0;
  std::printf("source          %.0f blocks (%.1f MB)\n", blocks, blocks * 2048 / 1048576);
  std::printf("copy job        %.3f s wall, %.3f s CPU, %s\n", posted.wall, posted.cpu, posted.ok ? "ok" : "FAILED");
  std::printf("dd bs=1M conv=fdatasync %.3f s\n", dd);
  std::printf("ratio job/dd    %.2f\n", dd > 0 ? posted.wall / dd : 0.0);
  std::printf("CPU per block   %.2f us\n", posted.cpu / blocks * 1e6);
  std::printf("silent log      %.3f s wall, %.3f s CPU\n", quiet.wall, quiet.cpu);
  std::printf("posting cost    %.3f s wall, %.3f s CPU\n", posted.wall - quiet.wall, posted.cpu - quiet.cpu);
  std::filesystem::remove_all(folder);
  return posted.ok && quiet.ok ? 0 : 1;
}

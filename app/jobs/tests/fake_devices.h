// Fake devices and a recording log for the job tests. Every call a job makes
// of a reader, a writer, the device seam or the log is written to one trace
// as a short token ("W.MediumMount(1)", "E316", "Q577=6", "S4=0"), so a test
// states the calls and events it expects in their order.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "jobs/job_devices.h"

namespace jobtest {

struct Trace {
  std::vector<std::string> calls;
  void Add(const std::string& token) { calls.push_back(token); }
  bool Has(const std::string& token) const;
  // Position of the first token starting with `prefix` at or after `from`;
  // -1 when none.
  int Find(const std::string& prefix, size_t from = 0) const;
  // The tokens that start with `prefix`.
  std::vector<std::string> All(const std::string& prefix) const;
  std::string Dump() const;
};

// Device records of the views' tests: a drive "QELEMU <product>" of the
// given kind, class, changer and cluster unit.
enum RecordKind { kReaderOnly, kRewriter, kWriteOnce, kImageRecorder, kNetRecorder };
CCdxDeviceInfo Record(const char* product, RecordKind kind, DWORD cls = 1, DWORD changer = 0xFFFFFFFFu,
                      DWORD cluster = 0);

// Checks that `expected` appear in `trace` in this order (other tokens may
// come between); a token ending in '*' matches by prefix. Empty when they
// do; else a message naming the first one missing.
std::string InOrder(const Trace& trace, const std::vector<std::string>& expected);

// What the fake source disc and the fake recorders hold and do.
struct DiscSpec {
  // One data track of this many blocks, or audio tracks when `audioTracks`.
  DWORD dataBlocks = 3000;
  int audioTracks = 0;
  LONG state = 1;  // medium state after mounting: 0 blank
  BOOL dvd = FALSE;
};

struct FakeConfig {
  DiscSpec source;
  DWORD writerUnits = 1;
  BOOL writerChanger = FALSE;
  BOOL readerChanger = FALSE;
  DWORD writerAffinity = 0;  // 0x00010001 image recorder, 0x000E0000 network
  LONG targetState = 0;      // after mounting: 0 blank
  BOOL targetErasable = FALSE;
  DWORD targetFree = 360000;  // free blocks of the target
  // Calls that fail, by name ("W.DiscWrite", "R.TOCRead", "W.WaitReady" ...),
  // with how many times (-1 always).
  std::map<std::string, int> failing;
  // Units that fail their write: cleared from the active set by DiscWrite(0).
  DWORD failedUnitMask = 0;
  // Login results of the network seam, in order; 0 after the list.
  std::deque<LONG> loginResults;
  BOOL eraseResult = TRUE;
  // Called on every cycle operation of the autoloader.
  std::function<void()> onCycle;
};

class FakeDevices;

class FakeReader : public CCdxCDReader {
 public:
  FakeReader(FakeDevices& devices, DWORD index) : m_devices(devices), m_index(index) {}
  BOOL InfoGet(CCdxDeviceInfo& info, BOOL refresh) override;
  BOOL WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) override;
  BOOL MediumMount(CCdxMedium& medium, DWORD flags) override;
  BOOL MediumRelease(LONG eject) override;
  BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override;
  BOOL ReadSpeedList(CArray<DWORD, DWORD>&) override { return TRUE; }
  BOOL MediumGet(CCdxMedium&) override { return TRUE; }
  BOOL TOCRead(CCdxTOC& toc, DWORD flags) override;
  BOOL TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) override;
  BYTE* BufferGet(DWORD& blocks) override;
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksRead(BYTE*& buffer, DWORD& blocks) override;
  BOOL TrackReadOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock) override { return TRUE; }
  BOOL TrackReadClose(DWORD) override { return TRUE; }
  BOOL BlocksReadAt(BYTE*, DWORD, DWORD) override { return TRUE; }

  FakeDevices& m_devices;
  DWORD m_index;
  std::vector<BYTE> m_buffer;
};

class FakeWriter : public CCdxCDWriter {
 public:
  FakeWriter(FakeDevices& devices, DWORD units) : m_devices(devices), m_units(units) {}
  DWORD UnitTot() override { return m_units; }
  BOOL UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL refresh) override;
  BOOL ActiveUnits(BOOL replace, CCdxActiveCluster& units) override;
  BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) override;
  BOOL MediumMount(CCdxMedium& medium, DWORD mode) override;
  BOOL MediumRelease(CCdxActiveCluster* eject) override;
  BOOL Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) override;
  BOOL WriteSpeedList(CArray<DWORD, DWORD>&, BOOL) override { return TRUE; }
  BOOL MediumGet(CCdxMedium&) override { return TRUE; }
  BOOL MediumErase(DWORD mode, CCdxActiveCluster& units) override;
  BOOL TOCRead(CCdxTOC& toc, DWORD flags) override;
  BOOL DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                 CCdxActiveCluster& units) override;
  BOOL SessionWrite(BOOL begin, DWORD session) override;
  BOOL TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) override;
  BYTE* BufferGet(DWORD& blocks) override;
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksWrite(BYTE* buffer, DWORD blocks) override;
  BOOL BufferLevel(DWORD& percent) override {
    percent = 0;
    return TRUE;
  }
  BOOL TrackWriteOpen(CCdxTOC&, DWORD, DWORD, DWORD, ECdxCDBlock&) override { return TRUE; }
  BOOL WriteClose(DWORD) override { return TRUE; }
  BOOL BlocksWriteAt(BYTE*, DWORD, DWORD) override { return TRUE; }

  // The prefix of this writer's tokens: "W." for the recorders, "I." for
  // the image recorder opened alone.
  std::string P() const { return m_image ? "I." : "W."; }

  FakeDevices& m_devices;
  DWORD m_units;
  bool m_image = false;
  CCdxMedium m_mounted;
  CCdxActiveCluster m_active;
  std::vector<BYTE> m_buffer;
  DWORD m_written = 0;
};

class FakeDevices : public CJobDevices {
 public:
  explicit FakeDevices(FakeConfig config = FakeConfig()) : config(std::move(config)) {}
  ~FakeDevices() override;

  DWORD DeviceTot(BOOL changer, CCdxLog* log) override { return 8; }
  BOOL DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog* log) override;
  CCdxCDReader* CDReaderOpen(DWORD index, DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort) override;
  CCdxCDWriter* CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                             CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort) override;
  BOOL CDReaderClose(CCdxCDReader* reader, CCdxLog* log) override;
  BOOL CDWriterClose(CCdxCDWriter* writer, CCdxLog* log) override;
  void* QueueAllocate(DWORD blocks, DWORD blockBytes, DWORD third, CCdxLog* log, LONG timeoutMode,
                      DWORD unitTimeoutMs) override;
  BOOL QueueFree(void* queue, CCdxLog* log) override;
  BOOL FilterDrive(DWORD index, BOOL hide, CCdxLog* log) override { return TRUE; }
  LONG NetGetLoginInfo(LPCSTR host, DWORD port, LPSTR user, LPSTR password, CCdxLog* log) override;
  LONG NetSetLoginInfo(LPCSTR host, DWORD port, LPCSTR user, LPCSTR password, CCdxLog* log) override;

  // Takes one failure of `name` when it is listed as failing.
  bool Fails(const std::string& name);
  CCdxTOC SourceToc() const;

  FakeConfig config;
  Trace trace;
  int openReaders = 0, openWriters = 0;
  std::vector<std::unique_ptr<FakeReader>> readers;
  std::vector<std::unique_ptr<FakeWriter>> writers;
  char queueToken = 0;
  // The job flags of every DiscWrite call.
  std::vector<DWORD> jobFlags;
  // The layout of the last disc a writer began.
  CCdxTOC writtenToc;
};

// A log that writes events, questions, signals and copy counts to the
// trace and answers questions from a script (IDOK when the script is empty).
class RecordingLog : public CCdxLog {
 public:
  RecordingLog(HINSTANCE module, Trace& trace);
  using CCdxLog::Event;
  using CCdxLog::MessageBoxA;
  void Event(SCdxEvent* event) override;
  void MessageBoxA(SCdxMsgBox& request) override;
  void Signal(ECdxSignal kind, DWORD value) override;
  void Copies(DWORD total, DWORD done, DWORD failed) override;

  // Answers by question number; a number not listed answers `fallback`.
  std::map<DWORD, std::deque<int>> answers;
  int fallback = IDOK;
  // A question number and what it should do before answering.
  std::function<void(DWORD)> onQuestion;
  // Called with the number of every event as it is logged.
  std::function<void(DWORD)> onEvent;
  // Called with every signal as it is sent.
  std::function<void(ECdxSignal, DWORD)> onSignal;
  std::vector<SCdxEvent> events;
  std::vector<DWORD> progress;

 private:
  DWORD QuestionId(const char* text) const;
  Trace& m_trace;
  std::vector<std::pair<std::string, DWORD>> m_prefixes;
};

// Device records only (devices, changers, locks), for the views' lists.
class FakeRecords : public CJobDevices {
 public:
  std::vector<CCdxDeviceInfo> devices, changers;
  std::set<DWORD> locked;
  DWORD DeviceTot(BOOL changer, CCdxLog*) override { return static_cast<DWORD>((changer ? changers : devices).size()); }
  BOOL DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog*) override {
    const auto& list = changer ? changers : devices;
    if (index >= list.size()) return FALSE;
    info = list[index];
    return TRUE;
  }
  DWORD DeviceIsLocked(DWORD index, CCdxLog*) override { return locked.count(index) ? 1 : 0; }
  BOOL ChangerDescription(const CCdxDeviceInfo& unit, CString& text, CCdxLog*) override {
    text.Format("Changer %lu", static_cast<unsigned long>(unit.Changer()));
    return TRUE;
  }
};

}  // namespace jobtest

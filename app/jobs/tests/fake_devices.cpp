/*
 * Plays scripted disc devices and a log to the job code and writes down what the job asks of them.
 * FakeDevices hands out FakeReader and FakeWriter objects that refer back to it, so their calls
 * draw on one config and land, in call order, in one Trace. Steps that can fail ask Fails, which
 * uses up the scripted failures as it answers. RecordingLog adds events, questions, signals and
 * copy counts to the Trace it is given, so that passing the devices' trace interleaves both.
 * InOrder then compares the trace with the expected tokens.
 */
#include "fake_devices.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "devices/net_recorder.h"
#include "jobs/job_text.h"

namespace jobtest {

CCdxDeviceInfo Record(const char* product, RecordKind kind, DWORD cls, DWORD changer, DWORD cluster) {
  CCdxDeviceInfo d;
  std::strcpy(d.m_Vendor, "QELEMU");
  std::snprintf(d.m_Product, sizeof d.m_Product, "%s", product);
  d.m_BusKind = 2;  // no address in the name
  d.m_Class = cls;
  d.m_Affinity = kind == kImageRecorder ? kCdxAffinityVirtual
                 : kind == kNetRecorder ? kCdxAffinityNetwork
                                        : 0x00020002u;
  // Image and network recorders take the last value, 0x7, together with the rewriter; only
  // kReaderOnly and kWriteOnce differ.
  d.m_Flags = kind == kReaderOnly ? 0x1u : kind == kWriteOnce ? 0x3u : 0x7u;
  d.m_Changer = changer;
  d.m_Cluster = cluster;
  d.m_BlocksMax = kind == kImageRecorder ? 64 : 27;
  return d;
}

namespace {

// Lower case without a 0x prefix, so expected tokens must be written that way: 26 gives "1a".
std::string Hex(DWORD v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(v));
  return b;
}

// The wide parameter keeps large DWORD values positive: 0xFFFFFFFF prints as 4294967295, not -1.
std::string Num(long long v) { return std::to_string(v); }

}  // namespace

// Matches by prefix, as Find does, so Has("E31") is also true when the trace holds only "E316".
bool Trace::Has(const std::string& token) const { return Find(token) >= 0; }

int Trace::Find(const std::string& prefix, size_t from) const {
  for (size_t i = from; i < calls.size(); ++i)
    if (calls[i].compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> Trace::All(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

std::string Trace::Dump() const {
  std::ostringstream out;
  for (const auto& c : calls) out << c << ' ';
  return out.str();
}

// Walks the trace once with a position that never moves back, so each expected entry uses up its
// own token. With the trace A, B, A, expecting A, A succeeds on positions 0 and 2, while expecting
// B, B fails.
std::string InOrder(const Trace& trace, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const auto& e : expected) {
    // The empty check must come first, since back() on an empty string is undefined.
    const bool prefix = !e.empty() && e.back() == '*';
    const std::string want = prefix ? e.substr(0, e.size() - 1) : e;
    bool found = false;
    for (; at < trace.calls.size(); ++at) {
      const std::string& c = trace.calls[at];
      if (prefix ? c.compare(0, want.size(), want) == 0 : c == want) {
        found = true;
        // The break skips the loop's own increment; without this step the same token could also
        // satisfy the next expected entry.
        ++at;
        break;
      }
    }
    if (!found) return "missing (in order) " + e + "\ntrace: " + trace.Dump();
  }
  return std::string();
}

// ---------------------------------------------------------------------------

FakeDevices::~FakeDevices() = default;

// Asking changes the answer: a count of 2 gives true, true, then false, and a negative count is
// never used up. Callers should therefore ask once per simulated call, and only where a failure
// may really be taken.
bool FakeDevices::Fails(const std::string& name) {
  auto it = config.failing.find(name);
  if (it == config.failing.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

// Index 0 is the image recorder, index 1 keeps the cleared affinity, and indexes from 2 up take
// writerAffinity when it is set. The index is not checked against DeviceTot, and the changer
// argument has no effect.
BOOL FakeDevices::DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog* log) {
  info.Clear();
  std::snprintf(info.m_Vendor, sizeof info.m_Vendor, "EMU");
  std::snprintf(info.m_Product, sizeof info.m_Product, "DRIVE%u", static_cast<unsigned>(index));
  std::snprintf(info.m_Revision, sizeof info.m_Revision, "1.0");
  info.m_Changer = 0xFFFFFFFFu;
  if (index == 0) {
    info.m_Affinity = kCdxAffinityVirtual;
  } else if (index >= 2 && config.writerAffinity != 0) {
    info.m_Affinity = config.writerAffinity;
  }
  // Network() is asked only after the affinity is set above.
  if (index >= 2 && info.Network()) {
    CCdxNetInfo net;
    std::strcpy(net.m_ip, "10.0.0.7");
    net.m_servicePort = 6100;
    std::memcpy(info.m_NetInfo, &net, sizeof net);
  }
  return TRUE;
}

// The reader stays owned by `readers` until FakeDevices is destroyed, so a test can still inspect
// it after it is closed. The vector may grow without moving the readers, because it holds
// pointers. A failed open leaves its token in the trace but does not count in openReaders.
CCdxCDReader* FakeDevices::CDReaderOpen(DWORD index, DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log,
                                        HANDLE abort) {
  trace.Add("D.ReaderOpen(" + Num(index) + ")");
  if (Fails("D.ReaderOpen")) return nullptr;
  readers.push_back(std::make_unique<FakeReader>(*this, index));
  ++openReaders;
  return readers.back().get();
}

// The token lists the requested units, as in "D.WriterOpen(2,3)", but the writer's unit count
// comes from config.writerUnits and not from that list.
CCdxCDWriter* FakeDevices::CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                                        CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort) {
  std::string list;
  for (INT_PTR i = 0; i < units.GetSize(); ++i) list += (i ? "," : "") + Num(units[i]);
  trace.Add("D.WriterOpen(" + list + ")");
  if (Fails("D.WriterOpen")) return nullptr;
  // Only unit 0 opened alone counts as the image recorder, which switches the token and failure
  // names from "W." to "I.". In a list such as 0,2 the writer keeps "W.".
  const bool image = units.GetSize() == 1 && units[0] == 0;
  writers.push_back(std::make_unique<FakeWriter>(*this, image ? 1u : config.writerUnits));
  writers.back()->m_image = image;
  ++openWriters;
  return writers.back().get();
}

// The reader must have come from CDReaderOpen, as the cast is unchecked. Nothing is destroyed
// here; openReaders returns to 0 when opens and closes balance.
BOOL FakeDevices::CDReaderClose(CCdxCDReader* reader, CCdxLog* log) {
  trace.Add("D.ReaderClose(" + Num(static_cast<FakeReader*>(reader)->m_index) + ")");
  --openReaders;
  return TRUE;
}

BOOL FakeDevices::CDWriterClose(CCdxCDWriter* writer, CCdxLog* log) {
  trace.Add("D.WriterClose");
  --openWriters;
  return TRUE;
}

// The result is just a non-null handle, the address of a one-byte member. No block storage stands
// behind it, so QueueFree has nothing to release.
void* FakeDevices::QueueAllocate(DWORD blocks, DWORD blockBytes, DWORD third, CCdxLog* log, LONG timeoutMode,
                                 DWORD unitTimeoutMs) {
  trace.Add("D.QueueAllocate(" + Num(blocks) + "," + Num(blockBytes) + ")");
  return &queueToken;
}

BOOL FakeDevices::QueueFree(void* queue, CCdxLog* log) {
  trace.Add("D.QueueFree");
  return TRUE;
}

// Shares loginResults with NetSetLoginInfo, so the script follows the order of calls across both.
// With 1, 0 scripted, a get returns 1 and the set after it returns 0. The user and password
// buffers are left unwritten.
LONG FakeDevices::NetGetLoginInfo(LPCSTR host, DWORD port, LPSTR user, LPSTR password, CCdxLog* log) {
  trace.Add(std::string("D.NetGet(") + host + ":" + Num(port) + ")");
  if (config.loginResults.empty()) return 0;
  const LONG r = config.loginResults.front();
  config.loginResults.pop_front();
  return r;
}

LONG FakeDevices::NetSetLoginInfo(LPCSTR host, DWORD port, LPCSTR user, LPCSTR password, CCdxLog* log) {
  trace.Add(std::string("D.NetSet(") + user + "/" + password + ")");
  if (config.loginResults.empty()) return 0;
  const LONG r = config.loginResults.front();
  config.loginResults.pop_front();
  return r;
}

// Builds one session from config.source on every call, so a config change shows at the next read.
// With audioTracks 3 and dataBlocks 3000 the tracks start at 0, 3000 and 6000; with audioTracks 0
// there is a single data track.
CCdxTOC FakeDevices::SourceToc() const {
  CCdxTOC toc;
  toc.m_medium.SetState(config.source.state);
  toc.m_medium.SetType(config.source.dvd ? CDX_MEDIUM_DVDR : CDX_MEDIUM_CDRW);
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  toc.m_capacity = 0;
  CCdxSession session;
  session.m_type = config.source.audioTracks ? 0 : 1;
  DWORD start = 0;
  const int tracks = config.source.audioTracks ? config.source.audioTracks : 1;
  for (int i = 0; i < tracks; ++i) {
    CCdxTrack track;
    track.m_mode = config.source.audioTracks ? 0 : 1;
    track.m_control = config.source.audioTracks ? 0x02 : 0x06;
    track.m_blockType = config.source.audioTracks ? CDX_BLOCK_2352 : CDX_BLOCK_2048;
    track.m_start = start;
    track.m_size = config.source.dataBlocks;
    track.m_length = config.source.dataBlocks;
    track.m_indexes.Add(150);
    // Gives 2850 for the default 3000 blocks. The subtraction is unsigned, so dataBlocks has to be
    // at least 150.
    track.m_indexes.Add(config.source.dataBlocks - 150);
    start += config.source.dataBlocks;
    session.m_tracks.Add(track);
  }
  toc.m_sessions.Add(session);
  return toc;
}

// ---------------------------------------------------------------------------

BOOL FakeReader::InfoGet(CCdxDeviceInfo& info, BOOL) {
  m_devices.DeviceGet(m_index, info, 0, nullptr);
  if (m_devices.config.readerChanger) info.m_Changer = 0;
  return TRUE;
}

// Leaves no token and does not touch the medium, so waiting on a reader cannot be seen in the
// trace.
BOOL FakeReader::WaitReady(DWORD, CCdxMedium*, BOOL, BOOL*) { return TRUE; }

BOOL FakeReader::MediumMount(CCdxMedium& medium, DWORD flags) {
  m_devices.trace.Add("R.MediumMount(" + Hex(flags) + ")");
  if (m_devices.Fails("R.MediumMount")) return FALSE;
  medium.SetState(m_devices.config.source.state);
  medium.SetType(m_devices.config.source.dvd ? CDX_MEDIUM_DVDR : CDX_MEDIUM_CDRW);
  return TRUE;
}

BOOL FakeReader::MediumRelease(LONG eject) {
  m_devices.trace.Add("R.MediumRelease(" + Num(eject) + ")");
  return !m_devices.Fails("R.MediumRelease");
}

BOOL FakeReader::Control(DWORD code, DWORD_PTR a, DWORD_PTR, DWORD_PTR) {
  if (code == CdxControlInitialize) {
    m_devices.trace.Add("R.Initialize(" + Num(static_cast<long long>(a)) + ")");
    return !m_devices.Fails("R.Initialize");
  }
  m_devices.trace.Add(code == CdxControlLoad     ? "R.Load"
                      : code == CdxControlUnload ? "R.Unload"
                                                 : "R.Control(" + Num(code) + ")");
  return TRUE;
}

BOOL FakeReader::TOCRead(CCdxTOC& toc, DWORD flags) {
  m_devices.trace.Add("R.TOCRead(" + Hex(flags) + ")");
  if (m_devices.Fails("R.TOCRead")) return FALSE;
  toc = m_devices.SourceToc();
  return TRUE;
}

// Only the begin call is traced and can fail. The end call skips Fails, so it does not use up a
// scripted failure.
BOOL FakeReader::TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) {
  if (begin) m_devices.trace.Add("R.TrackRead(" + Hex(flags) + ")");
  return begin ? !m_devices.Fails("R.TrackRead") : TRUE;
}

// Each call resizes and zeroes the one buffer, so a pointer from an earlier call may no longer be
// valid. Ten blocks take 24480 bytes.
BYTE* FakeReader::BufferGet(DWORD& blocks) {
  m_buffer.assign(static_cast<size_t>(blocks) * 2448, 0);
  return m_buffer.data();
}

// Leaving `blocks` unchanged reports the full requested amount as read; the data stays whatever
// the buffer held.
BOOL FakeReader::BlocksRead(BYTE*& buffer, DWORD& blocks) { return !m_devices.Fails("R.BlocksRead"); }

// ---------------------------------------------------------------------------

BOOL FakeWriter::UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL) {
  // The unit number is ignored: all units of a recorder answer as device 2, the lowest index that
  // takes writerAffinity.
  m_devices.DeviceGet(m_image ? 0 : 2, info, 0, nullptr);
  if (m_devices.config.writerChanger && !m_image) info.m_Changer = 0;
  return TRUE;
}

// The stored set is also what DiscWrite reduces at its end, so a later query returns the units
// that are left.
BOOL FakeWriter::ActiveUnits(BOOL replace, CCdxActiveCluster& units) {
  if (replace) {
    m_active = units;
    m_devices.trace.Add(P() + "ActiveUnits(" + Hex(units.Mask()) + ")");
  } else {
    units = m_active;
  }
  return TRUE;
}

BOOL FakeWriter::WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL, BOOL*) {
  m_devices.trace.Add(P() + "WaitReady");
  return !m_devices.Fails(P() + "WaitReady");
}

BOOL FakeWriter::MediumMount(CCdxMedium& medium, DWORD mode) {
  m_devices.trace.Add(P() + "MediumMount(" + Hex(mode) + ")");
  if (m_devices.Fails(P() + "MediumMount")) {
    // Asked only once the mount has failed, so a "W.NoMedium" entry does nothing without
    // "W.MediumMount" beside it. Otherwise the caller's medium stays as it was.
    if (m_devices.Fails(P() + "NoMedium")) medium.SetState(-5);
    return FALSE;
  }
  if (!m_image) {
    medium.SetState(m_devices.config.targetState);
    medium.SetErasable(m_devices.config.targetErasable);
  } else {
    medium.SetState(0);
  }
  // Kept for TOCRead, which reports this medium; a failed mount leaves the previous one in place.
  m_mounted = medium;
  return TRUE;
}

BOOL FakeWriter::MediumRelease(CCdxActiveCluster* eject) {
  m_devices.trace.Add(P() + "MediumRelease(" + (eject ? Hex(eject->Mask()) : std::string("-")) + ")");
  return !m_devices.Fails(P() + "MediumRelease");
}

BOOL FakeWriter::Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) {
  if (code == CdxControlInitialize) {
    m_devices.trace.Add(P() + "Initialize(" + Num(static_cast<long long>(a)) + ")");
    return !m_devices.Fails(P() + "Initialize");
  }
  if (code == CdxControlReidentify) {
    m_devices.trace.Add(P() + "TOCClear");
    return TRUE;
  }
  if (code == 6) {
    m_devices.trace.Add(P() + "Cycle(" + Num(static_cast<long long>(b)) + ")");
    // Runs before the failure check, so the callback can still script a failure for this very
    // cycle or change targetState for the next mount.
    if (m_devices.config.onCycle) m_devices.config.onCycle();
    if (m_devices.Fails(P() + "Cycle")) {
      // Here `a` carries the address of the caller's CCdxMedium. It is used only on failure, and
      // must then be valid.
      auto* medium = reinterpret_cast<CCdxMedium*>(a);
      medium->SetState(m_devices.Fails(P() + "NoMedium") ? -5 : -7);
      return FALSE;
    }
    return TRUE;
  }
  m_devices.trace.Add(code == CdxControlLoad     ? P() + "Load"
                      : code == CdxControlUnload ? P() + "Unload"
                                                 : P() + "Control(" + Num(code) + ")");
  return TRUE;
}

BOOL FakeWriter::MediumErase(DWORD mode, CCdxActiveCluster& units) {
  m_devices.trace.Add(P() + "MediumErase(" + Num(mode) + "," + Hex(units.Mask()) + ")");
  // The result comes from eraseResult alone; an entry in `failing` has no effect on erasing.
  return m_devices.config.eraseResult;
}

BOOL FakeWriter::TOCRead(CCdxTOC& toc, DWORD flags) {
  m_devices.trace.Add(P() + "TOCRead(" + Hex(flags) + ")");
  if (m_devices.Fails(P() + "TOCRead")) return FALSE;
  toc.Clear();
  toc.m_medium = m_mounted;
  toc.m_capacity = m_image ? 449700 : m_devices.config.targetFree;
  return TRUE;
}

// The begin call records the layout and resets the block count; the end call settles which units
// survived and reports them in `units`. The two fail under separate names, "DiscWrite" and
// "DiscEnd". Both add to jobFlags, so one complete write leaves two entries there.
BOOL FakeWriter::DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                           CCdxActiveCluster& units) {
  m_devices.trace.Add(P() + "DiscWrite(" + Num(begin) + "," + Num(method) + ((jobFlags & 0x100) ? ",sim)" : ")"));
  m_devices.jobFlags.push_back(jobFlags);
  if (begin) {
    std::string sizes;
    // Sizes from all sessions run together in one list, as in "W.Tracks(3000,3000)", with no mark
    // between sessions.
    for (DWORD s = 0; s < toc.SessionTot(); ++s)
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t)
        sizes += (sizes.empty() ? "" : ",") + Num(toc.SessionGet(s).TrackGet(t).m_size);
    m_devices.trace.Add(P() + "Tracks(" + sizes + ")");
    m_devices.writtenToc = toc;
    m_written = 0;
    return !m_devices.Fails(P() + "DiscWrite");
  }
  // Clears the failed units from the active set: mask 7 with failedUnitMask 2 leaves 5. The image
  // recorder and method 6 keep their units.
  if (!m_image && method != 6 && m_devices.config.failedUnitMask != 0)
    m_active.SetMask(m_active.Mask() & ~m_devices.config.failedUnitMask);
  units = m_active;
  return !m_devices.Fails(P() + "DiscEnd");
}

// The && stops at an end call before Fails is reached, so a scripted failure is kept for the next
// begin.
BOOL FakeWriter::SessionWrite(BOOL begin, DWORD session) {
  if (begin) m_devices.trace.Add(P() + "SessionWrite(" + Num(session) + ")");
  return !(begin && m_devices.Fails(P() + "SessionWrite"));
}

BOOL FakeWriter::TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) {
  if (begin) m_devices.trace.Add(P() + "TrackWrite(" + Num(track) + ")");
  return TRUE;
}

BYTE* FakeWriter::BufferGet(DWORD& blocks) {
  m_buffer.assign(static_cast<size_t>(blocks) * 2448, 0);
  return m_buffer.data();
}

BOOL FakeWriter::BlocksWrite(BYTE* buffer, DWORD blocks) {
  // Blocks are counted before the failure check, so a failed call counts too.
  m_written += blocks;
  return !m_devices.Fails(P() + "BlocksWrite");
}

// ---------------------------------------------------------------------------

RecordingLog::RecordingLog(HINSTANCE module, Trace& trace) : CCdxLog(module), m_trace(trace) {
  // The fixed text before the first field of every question, to tell the
  // questions apart by their text.
  for (DWORD id : {kAskSimulationDone,    kAskMediaSeveral,   kAskNextSeveral,        kAskMediaOne,
                   kAskNextOne,           kAskTempExists,     kAskInsertBlankSeveral, kAskInsertBlankOne,
                   kAskNoMedium,          kAskEraseFirst,     kAskEraseNextOne,       kAskEraseNextSeveral,
                   kAskVerifyNextSeveral, kAskVerifyNextOne,  kAskOverburn,           kAskCut,
                   kAskFewCopies,         kAskRepairToc,      kAskEraseNoMedium,      kAskNoMediumVerify,
                   kAskNoFloppy,          kAskTargetNotReady, kAskNextMedia,          kAskInsertMedia,
                   kAskInsertFloppy,      kAskBootSettings,   kAskEraseMedium}) {
    // The zeroed buffer leaves an empty prefix when a string cannot be loaded, and QuestionId
    // skips empty prefixes.
    char text[1024] = {};
    LoadString(module, id, text, sizeof text);
    std::string prefix = text;
    // Cuts at the first format field, since the text after it varies with the values filled in.
    // Without a '%', find returns npos and the whole text is kept.
    prefix = prefix.substr(0, prefix.find('%'));
    m_prefixes.emplace_back(prefix, id);
  }
}

// The longest matching prefix wins, so a question whose text begins with another question's whole
// prefix is still told apart. On equal length the earlier entry stays; 0 means no match.
DWORD RecordingLog::QuestionId(const char* text) const {
  DWORD best = 0;
  size_t bestLength = 0;
  for (const auto& [prefix, id] : m_prefixes)
    if (!prefix.empty() && std::strncmp(text, prefix.c_str(), prefix.size()) == 0 && prefix.size() > bestLength) {
      best = id;
      bestLength = prefix.size();
    }
  return best;
}

// Takes ownership: the event must come from new and is gone on return, which is why a copy goes
// into `events` first. onEvent runs when the token is already in the trace but the copy is not yet
// in `events`.
void RecordingLog::Event(SCdxEvent* event) {
  m_trace.Add("E" + Num(event->dwMessageId));
  if (onEvent) onEvent(event->dwMessageId);
  events.push_back(*event);
  delete event;
}

void RecordingLog::MessageBoxA(SCdxMsgBox& request) {
  const DWORD id = QuestionId(request.lpszText ? request.lpszText : "");
  // Runs before the script is looked up, so the callback can still queue the answer to this
  // question.
  if (onQuestion) onQuestion(id);
  int answer = fallback;
  auto it = answers.find(id);
  if (it != answers.end() && !it->second.empty()) {
    answer = it->second.front();
    it->second.pop_front();
  }
  // With 6 queued for question 577 this adds "Q577=6"; once the queue is empty, `fallback` is
  // given instead.
  m_trace.Add("Q" + Num(id) + "=" + Num(answer));
  request.nResult = static_cast<UINT>(answer);
}

// onSignal sees every kind, including those that leave no token. Progress values go to their own
// list, and the cache, speed and scan signals reach a test only through the callback.
void RecordingLog::Signal(ECdxSignal kind, DWORD value) {
  if (onSignal) onSignal(kind, value);
  if (kind == CdxSignalProgress) {
    progress.push_back(value);
    return;
  }
  if (kind == CdxSignalCache || kind == CdxSignalSpeed || kind == CdxSignalScan) return;
  m_trace.Add("S" + Num(kind) + "=" + Num(value));
}

void RecordingLog::Copies(DWORD total, DWORD done, DWORD failed) {
  m_trace.Add("C" + Num(total) + "/" + Num(done) + "/" + Num(failed));
}

}  // namespace jobtest

// CMaster: writer list, combined writer record, scheduler state and the
// image check.
#include "master.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "config.h"
#include "core/toc.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "jobqueue.h"
#include "process_settings.h"
#include "server_strings.h"
#include "server_threads.h"
#include "weblog.h"
#include "win32/registry_batch.h"

namespace {

// The image check reads at most this many bytes to recognise a reference.
constexpr size_t kProbeHeadBytes = 268;
constexpr DWORD kReferenceMarker = 0x22222222u;
constexpr DWORD kJobDescriptionMarker = 0x11111111u;
// The order record of a stored job description.
constexpr size_t kOrderRecordBytes = 340;

DWORD LoadU32(const BYTE* bytes) {
  return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
         static_cast<DWORD>(bytes[3]) << 24;
}

// The job's DiscType from the kind the table of contents gives its first
// session.
DWORD DiscTypeOfToc(DWORD tocType) {
  switch (tocType) {
    case 0: return DiscCdDa;
    case 1: return DiscCdRom;
    case 2: return DiscCdXa;
    case 3: return DiscCdI;
    case 4: return DiscCdOpen;
    default: return DiscUnusable;
  }
}

}  // namespace

CMaster::CMaster(CTransfer* transfer, CConfig* config, ServerThreads* threads)
    : m_transfer(transfer), m_config(config), m_threads(threads) {
  if (m_threads == nullptr) {
    m_ownThreads = std::make_unique<ServerThreads>();
    m_threads = m_ownThreads.get();
  }
  m_log = std::make_unique<CWebLog>(config, this);
  m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_state = config->GetValue(CFG_ENABLE_MASTERING) == 1 ? MasterIdle : MasterProcessingOff;
  {
    // A new registry's defaults of the two, written in one go.
    win32::RegistryBatch seeding;
    m_blankCD = config->ReadSetting(nullptr, "BlankCD", 0);
    m_blankDVD = config->ReadSetting(nullptr, "BlankDVD", 0);
  }
  // The device manager: the toolkit's own transport allowed, no lock time
  // limit. Network recorders are no writers of this server, so none are
  // looked for: their scan (a broker started in the server and a broadcast
  // round of a second) held the start back for nothing.
  BOOL managerOk = FALSE;
  m_deviceMgr.reset(new (std::nothrow) CCdxDeviceMgr(managerOk, 0xFFFFFFFFu, m_log.get(), 0, 0));
  if (!m_deviceMgr || !managerOk) {
    m_deviceMgr.reset();
    config->AddLogEntry(ServerString(87), LogError, ServerString(IDS_OPERATOR_USER), "");
  } else {
    // Every drive that writes or rewrites; the image recorder and network
    // recorders are no writers of this server.
    DWORD total = m_deviceMgr->DeviceTot(FALSE, m_log.get());
    bool listed = false;
    for (DWORD index = 0; index < total; ++index) {
      WriterEntry writer;
      if (!m_deviceMgr->DeviceGet(index, writer.info, FALSE, m_log.get())) break;
      const CCdxDeviceInfo& info = writer.info;
      if (info.m_Affinity == kCdxAffinityVirtual || info.m_Affinity == kCdxAffinityNetwork) continue;
      if (!info.Writer(0) && !info.Rewritable(0)) continue;
      CString name;
      info.Name(name, TRUE, FALSE);
      writer.name = static_cast<const char*>(name);
      char identifier[160];
      std::snprintf(identifier, sizeof identifier, "%s %s (Bus %d, ID %d)", info.m_Vendor, info.m_Product,
                    static_cast<int>(info.m_HostAdapter), static_cast<int>(info.m_Target));
      writer.identifier = identifier;
      LoadWriterStatistics(writer);
      if (!listed) {
        WriteServerLog(ServerString(160), ServerLogMode::Line);
        listed = true;
      }
      std::string shown = identifier;
      shown.erase(0, shown.find_first_not_of(' '));
      WriteServerLog(shown.c_str(), ServerLogMode::Continuation);
      m_writers.push_back(std::move(writer));
    }
  }
  if (transfer != nullptr) {
    transfer->SetMaster(this);
    transfer->SetRecorderInfoSource(
        [this](CCdxDeviceInfo* combined, bool* hasDvdWriter) { RecorderInfo(combined, hasDvdWriter); });
  }
  CombineWriterInfo();
}

CMaster::~CMaster() {
  // No thread outlives the object: the scheduler and every write end first.
  Stop();
  if (m_ownThreads) m_ownThreads->StopAndJoinAll();
  m_deviceMgr.reset();
  if (m_stopEvent != nullptr) CloseHandle(m_stopEvent);
  if (m_transfer != nullptr) {
    m_transfer->SetRecorderInfoSource(nullptr);
    m_transfer->SetMaster(nullptr);
  }
}

void CMaster::LoadWriterStatistics(WriterEntry& writer) {
  const char* key = writer.identifier.c_str();
  writer.enabled = m_config->ReadSetting(key, "Enabled", 1);
  writer.totalDiscs = m_config->ReadSetting(key, "TotCD", 0);
  writer.failedDiscs = m_config->ReadSetting(key, "TotCDFailure", 0);
  writer.recordTime = m_config->ReadSetting(key, "TimeRecord", 0);
}

void CMaster::AddImageWriter(const std::string& name, const std::string& targetImage) {
  WriterEntry writer;
  // The image recorder's record (device 0 of the device manager).
  if (!m_deviceMgr || !m_deviceMgr->DeviceGet(0, writer.info, FALSE, m_log.get())) writer.info = CCdxDeviceInfo();
  writer.name = name;
  writer.identifier = name;
  writer.imageTarget = targetImage;
  LoadWriterStatistics(writer);
  {
    std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
    m_writers.push_back(std::move(writer));
  }
  CombineWriterInfo();
}

int CMaster::GetWriterCount() {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  return static_cast<int>(m_writers.size());
}

std::vector<WriterEntry> CMaster::Writers() {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  return m_writers;
}

BOOL CMaster::SetWriterValue(int kind, int row, DWORD value) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  if (row < 0 || static_cast<size_t>(row) >= m_writers.size() || kind != 0) return FALSE;
  WriterEntry& writer = m_writers[static_cast<size_t>(row)];
  writer.enabled = value;
  if (value != 0) writer.failureCount = 0;
  m_config->WriteSetting(writer.identifier.c_str(), "Enabled", value);
  return TRUE;
}

void CMaster::CombineWriterInfo() {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  bool anyEnabled = false;
  for (const WriterEntry& writer : m_writers) anyEnabled = anyEnabled || writer.enabled != 0;
  bool first = true;
  m_hasDvdWriter = false;
  m_hasLabelPrinter = false;
  m_combined = CCdxDeviceInfo();
  for (const WriterEntry& writer : m_writers) {
    if (anyEnabled && writer.enabled == 0) continue;
    if (writer.info.WriterDVD()) m_hasDvdWriter = true;
    if (first) {
      m_combined = writer.info;
      first = false;
    } else if (!m_combined.HasChanger() && writer.info.HasChanger()) {
      m_combined = writer.info;
    } else if (m_combined.HasChanger() && writer.info.HasChanger()) {
      m_combined.Minimum(writer.info);
    }
  }
  // An autoloader's printer is seen through its own record, which only a
  // drive's autoloader table gives; the image recorder has none.
  m_hasLabelPrinter = false;
}

void CMaster::RecorderInfo(CCdxDeviceInfo* combined, bool* hasDvdWriter) {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  if (combined != nullptr) *combined = m_combined;
  if (hasDvdWriter != nullptr) *hasDvdWriter = m_hasDvdWriter;
}

bool CMaster::HasDVDWriter() {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  return m_hasDvdWriter;
}

bool CMaster::HasLabelPrinter() {
  std::lock_guard<std::recursive_mutex> guard(m_writerListLock);
  return m_hasLabelPrinter;
}

void CMaster::SetWriterAccess(BOOL flag) {
  std::lock_guard<std::mutex> guard(m_writerAccessLock);
  m_writerAccess = flag != 0 ? 1 : 0;
}

LONG CMaster::WriterAccess() {
  std::lock_guard<std::mutex> guard(m_writerAccessLock);
  return m_writerAccess;
}

ProbeResult CMaster::ProbeJobFile(const std::string& path) {
  ProbeResult result;
  // Only a regular file is examined: a FIFO or device would block or never end.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat st {};
  BYTE head[kProbeHeadBytes] = {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ssize_t got = regular ? pread(fd, head, sizeof head, 0) : -1;
  // The order record of a job description is read through the same handle.
  BYTE order[kOrderRecordBytes] = {};
  ssize_t orderBytes = -1;
  if (got >= 44 && LoadU32(head) == kJobDescriptionMarker) {
    orderBytes = pread(fd, order, sizeof order, static_cast<off_t>(LoadU32(head + 32)));
  }
  close(fd);
  if (got < 4) return result;
  DWORD marker = LoadU32(head);
  if (marker == kReferenceMarker) {
    // A job file naming an image elsewhere: the name is handed back, the
    // image is not examined here.
    size_t length = static_cast<size_t>(got) - 4;
    result.referencedPath.assign(reinterpret_cast<const char*>(head + 4), length);
    result.referencedPath.resize(std::strlen(result.referencedPath.c_str()));
    return result;
  }
  if (got < 44) return result;
  if (marker == kJobDescriptionMarker) {
    // A stored job description of the action protocol: its order record
    // names the kind of disc; the files of the job are laid out when it is
    // written.
    result.fileList = true;
    result.trackCount = LoadU32(head + 28);
    if (orderBytes != static_cast<ssize_t>(sizeof order)) return result;
    switch (order[0]) {
      case 0:
      case 4: result.discType = DiscCdRom; break;
      case 1: result.discType = DiscCdDa; break;
      case 2: result.discType = DiscCdXa; break;
      default: result.discType = DiscUnusable; break;
    }
    // A job whose source is an image is no file list: the file is examined
    // as an image.
    if (order[1] < 1 || order[1] > 3) return result;
    result.fileList = false;
    result.discType = DiscUnusable;
  }

  std::lock_guard<std::mutex> guard(m_probeLock);
  CWebLog log(m_config, this);
  CCDImage reader(m_deviceMgr.get(), FALSE, m_deviceMgr ? 0 : 0xFFFFFFFFu, 32, &log, nullptr);
  CCdxMedium medium;
  medium.SetName(path.c_str(), TRUE);
  if (reader.MediumMount(medium, 0)) {
    CCdxTOC toc;
    ImageCheckState = 1;
    BOOL read = reader.TOCRead(toc, 0);
    LONG state = ImageCheckState.exchange(0);
    if (read && state == 1 && toc.SessionTot() > 0) result.discType = DiscTypeOfToc(toc.TOCType());
    reader.MediumRelease(LONG{0});
  }
  ImageCheckState = 0;
  return result;
}

bool CMaster::PrinterGeometry(double values[6]) {
  if (!m_deviceMgr) return false;
  values[0] = m_deviceMgr->GetPrnOffsetX();
  values[1] = m_deviceMgr->GetPrnOffsetY();
  values[2] = m_deviceMgr->GetPrnWidth();
  values[3] = m_deviceMgr->GetPrnHeight();
  values[4] = m_deviceMgr->GetPrnRadius();
  values[5] = m_deviceMgr->GetPrnBorder();
  return true;
}

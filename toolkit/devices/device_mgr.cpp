// The device manager: attaching to the machine-wide device table, scanning
// and listing devices, device and cluster locks, opening and closing readers
// and writers through the makers each device class registers, write queues,
// codec availability, the network service and the autoloader parameters.
#include "devices/device_mgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "aspi/aspi.h"
#include "core/startup.h"
#include "core/utilities.h"
#include "devices/generic_drive.h"
#include "devices/image_recorder.h"
#include "devices/net_recorder.h"
#include "media/wmvcore.h"
#include "win32/modules.h"
#include "win32/path_parts.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/sysinfo.h"
#include "win32/threads.h"

BOOL g_cdxMP3Decode = FALSE, g_cdxMP3Encode = FALSE, g_cdxWMADecode = FALSE, g_cdxWMAEncode = FALSE;

namespace {
// Windows Media stands on FFmpeg: available when it offers ASF and wmav2.
// Asking opens FFmpeg's libraries and every library they bring, so a
// device manager leaves the question pending and it is asked when Windows
// Media is first needed (CdxWmaAvailable: the availability asked for, a WMA
// file probed).
std::mutex g_wmaLock;
bool g_wmaPending = false;

void SetWmaPending(bool pending) {
  std::lock_guard<std::mutex> lock(g_wmaLock);
  g_wmaPending = pending;
  g_cdxWMADecode = g_cdxWMAEncode = FALSE;
}
constexpr DWORD kTypeInfo = 1, kTypeWarning = 2, kTypeSystem = 3, kLevel = 5;
constexpr DWORD kDefaultCommandTimeout = 1800000;
constexpr DWORD kReadMask = 0x82000001u;
constexpr DWORD kWriteMask = 0x7DF10006u;

struct Makers {
  CCdxDeviceMgr::ReaderMaker reader = nullptr;
  CCdxDeviceMgr::WriterMaker writer = nullptr;
};
std::mutex g_makersLock;
std::map<DWORD, Makers>& MakerTable() {
  static std::map<DWORD, Makers> table;
  return table;
}

std::vector<CString> SplitComma(LPCSTR text) {
  std::vector<CString> items;
  CString current;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') {
      items.push_back(current);
      current.Empty();
    } else {
      current += *p;
    }
  }
  items.push_back(current);
  return items;
}
}  // namespace

void CCdxDriveLetter::Clear() {
  std::memset(m_name, 0, sizeof(m_name));
  m_hostAdapter = m_target = m_letter = -1;
}

void CCdxDeviceMgr::RegisterMakers(DWORD cls, ReaderMaker reader, WriterMaker writer) {
  // A class's reader and writer may be registered apart: a null maker
  // keeps the one registered before.
  std::lock_guard<std::mutex> lock(g_makersLock);
  Makers& makers = MakerTable()[cls];
  if (reader != nullptr) makers.reader = reader;
  if (writer != nullptr) makers.writer = writer;
}

CString CCdxDeviceMgr::LibraryFolder() const {
  CString path;
  CdxGetLibraryPathName(path);
  const int slash = path.ReverseFind('/');
  return slash >= 0 ? path.Left(slash + 1) : CString();
}

CCdxDeviceMgr::CCdxDeviceMgr(BOOL& ok, DWORD waitMs, CCdxLog* log, DWORD flags, DWORD commandTimeoutMs) : m_log(log) {
  ok = FALSE;
  CdxLoadString(m_source, kCdxMsgDeviceManager);
  m_networkScan = (flags & 0x08) ? TRUE : FALSE;
  m_broadcast = (flags & 0x10) ? TRUE : FALSE;
  CCDNetImage::Register();
  const BOOL opened = m_table.Open(m_source, log, kCdxDeviceTableName, waitMs);
  m_commandTimeout = (commandTimeoutMs == 0 || commandTimeoutMs == 0xFFFFFFFFu) ? kDefaultCommandTimeout
                                                                                : commandTimeoutMs;
  AutoloaderGlobalParam();
  g_cdxMP3Decode = g_cdxMP3Encode = TRUE;
  SetWmaPending(true);
  // The SCSI transport; without it the image and network recorders still work.
  const DWORD transport = TransportInit(m_commandTimeout, (flags & 0x01) ? TRUE : FALSE, m_filtering, m_aspiUsed);
  m_transport = transport == 0 ? TRUE : FALSE;
  if (!m_transport && log != nullptr) log->EventQEL(m_source, kTypeWarning, kLevel, transport, 0xFFFFFFFFu);

  if (opened) {
    if (m_table.ChangeUseCount(0) == 1) {
      std::vector<CCdxDeviceInfo> main, changer;
      Scan(main, changer);
      const DWORD mainCount = main.size() > CCdxSharedDeviceTable::kMainMax ? CCdxSharedDeviceTable::kMainMax
                                                                            : static_cast<DWORD>(main.size());
      const DWORD changerCount = changer.size() > CCdxSharedDeviceTable::kChangerMax
                                     ? CCdxSharedDeviceTable::kChangerMax
                                     : static_cast<DWORD>(changer.size());
      for (DWORD i = 0; i < mainCount; ++i) {
        main[i].m_Index = i;
        m_table.SetRecord(FALSE, i, main[i]);
        m_table.SetOwner(i, 0);
      }
      for (DWORD i = 0; i < changerCount; ++i) {
        changer[i].m_Index = i;
        m_table.SetRecord(TRUE, i, changer[i]);
      }
      m_table.SetCount(FALSE, mainCount);
      m_table.SetCount(TRUE, changerCount);
    }
    ok = m_table.Unlock(log);
  }
  if (ok) {
    // A network recorder in the table brings in the client library, from
    // the toolkit's own folder only.
    for (LONG i = static_cast<LONG>(DeviceTot(FALSE, log)) - 1; i >= 0; --i) {
      CCdxDeviceInfo info;
      if (!DeviceGet(static_cast<DWORD>(i), info, FALSE, log)) continue;
      if (info.m_Affinity == kCdxAffinityNetwork) {
        m_netService = TRUE;
        const CString folder = LibraryFolder();
        if (!folder.IsEmpty()) m_netLibrary = LoadLibrary(folder + kCdxNetLibraryFile);
        break;
      }
    }
  } else if (log != nullptr) {
    log->EventQEL(m_source, kTypeWarning, kLevel, kCdxMsgDeviceTableFailed, 0xFFFFFFFFu);
  }
  // Every process (not only the one that scanned) makes the drives' letters
  // and nodes known, so a path on a disc in a drive counts under its letter.
  if (ok && m_transport) RegisterDriveNodes(log);
}

CCdxDeviceMgr::~CCdxDeviceMgr() {
  // The drives this manager registered are forgotten with it, unless another
  // registration has replaced them since.
  if (!m_registeredDrives.empty()) {
    const std::vector<win32::DriveLetter> now = win32::RegisteredOpticalDrives();
    bool same = now.size() == m_registeredDrives.size();
    for (size_t i = 0; same && i < now.size(); ++i)
      same = now[i].letter == m_registeredDrives[i].letter && now[i].devicePath == m_registeredDrives[i].devicePath;
    if (same) win32::RegisterOpticalDrives({});
  }
  if (m_table.IsOpen() && m_table.Lock(m_log, INFINITE)) {
    if (m_table.ChangeUseCount(0) == 1) {
      std::vector<CCdxDeviceInfo> main, changer;
      Descan(main, changer);
    }
    TransportDeinit();
    if (m_netLibrary != nullptr) FreeLibrary(m_netLibrary);
    m_netLibrary = nullptr;
    g_cdxMP3Decode = g_cdxMP3Encode = FALSE;
    SetWmaPending(false);
    m_table.Close();
    return;
  }
  TransportDeinit();
  if (m_netLibrary != nullptr) FreeLibrary(m_netLibrary);
  g_cdxMP3Decode = g_cdxMP3Encode = FALSE;
  SetWmaPending(false);
  m_table.Close();
}

BOOL CCdxDeviceMgr::Scan(std::vector<CCdxDeviceInfo>& main, std::vector<CCdxDeviceInfo>& changer) {
  main.clear();
  changer.clear();
  // The image recorder is always device 0.
  CCdxDeviceInfo image;
  CCdxDeviceInfo::SetText(image.m_Vendor, "Tamix");
  CCdxDeviceInfo::SetText(image.m_Product, "ImageDisc");
  CCdxDeviceInfo::SetText(image.m_Revision, "4.00");
  CCdxDeviceInfo::SetText(image.m_DeviceRevision, "4.00");
  image.m_BusKind = kCdxBusVirtual;
  image.m_HostAdapter = 0;
  if (image.Read("Tamix ImageDisc")) {
    image.Registry(FALSE, nullptr, nullptr);
    main.push_back(image);
  }
  // The drives of the transport's buses follow the image recorder. Until a
  // drive class registers its makers, such drives are listed, not opened.
  if (m_transport) ScanBus(this, m_log, main);
  // Network recorders: only the process that scans asks the servers (the
  // others find them in the table), and they are sorted with the drives.
  if (m_networkScan) {
    std::vector<CCdxDeviceInfo> found;
    NetworkScan(found, m_broadcast);
    main.insert(main.end(), found.begin(), found.end());
  }
  if (m_transport) AssignDriveLetters(main);
  SortDevices(main);
  return TRUE;
}

void CCdxDeviceMgr::AssignDriveLetters(std::vector<CCdxDeviceInfo>& main) {
  constexpr LONG kFirst = 3, kLast = 25;  // D to Z
  bool used[kLast + 1] = {};
  std::vector<std::pair<size_t, std::string>> pending;
  for (size_t i = 0; i < main.size(); ++i) {
    CCdxDeviceInfo& d = main[i];
    if (d.m_DriveLetter >= 0 && d.m_DriveLetter <= kLast) {
      used[d.m_DriveLetter] = true;
      continue;
    }
    if (d.m_BusKind != kCdxBusSCSI && d.m_BusKind != kCdxBusATAPI) continue;
    const std::string node = TransportDeviceNode(static_cast<BYTE>(d.m_HostAdapter), static_cast<BYTE>(d.m_Target),
                                                 static_cast<BYTE>(d.m_Lun));
    if (!node.empty()) pending.emplace_back(i, node);
  }
  // The number of an "srN" node first, so other nodes cannot take its letter.
  auto srNumber = [](const std::string& node) -> LONG {
    const std::string name = win32::PathName(node, win32::Separators::kSlash);
    if (name.size() < 3 || name.size() > 5 || name.compare(0, 2, "sr") != 0) return -1;
    if (name.find_first_not_of("0123456789", 2) != std::string::npos) return -1;
    return std::stol(name.substr(2));
  };
  for (auto& [index, node] : pending) {
    const LONG n = srNumber(node);
    if (n < 0 || kFirst + n > kLast || used[kFirst + n]) continue;
    main[index].m_DriveLetter = kFirst + n;
    used[kFirst + n] = true;
  }
  for (auto& [index, node] : pending) {
    if (main[index].m_DriveLetter >= 0) continue;
    for (LONG letter = kFirst; letter <= kLast; ++letter) {
      if (used[letter]) continue;
      main[index].m_DriveLetter = letter;
      used[letter] = true;
      break;
    }
  }
}

void CCdxDeviceMgr::RegisterDriveNodes(CCdxLog* log) {
  std::vector<win32::DriveLetter> drives;
  for (DWORD i = 0, total = DeviceTot(FALSE, log); i < total; ++i) {
    CCdxDeviceInfo info;
    if (!DeviceGet(i, info, FALSE, log) || info.m_DriveLetter < 0 || info.m_DriveLetter > 25) continue;
    if (info.m_BusKind != kCdxBusSCSI && info.m_BusKind != kCdxBusATAPI) continue;
    const std::string node = TransportDeviceNode(static_cast<BYTE>(info.m_HostAdapter),
                                                 static_cast<BYTE>(info.m_Target), static_cast<BYTE>(info.m_Lun));
    if (!node.empty()) drives.push_back(win32::DriveLetter{static_cast<char>('A' + info.m_DriveLetter), node});
  }
  if (drives.empty()) return;
  win32::RegisterOpticalDrives(drives);
  m_registeredDrives = drives;
}

BOOL CCdxDeviceMgr::Descan(std::vector<CCdxDeviceInfo>& main, std::vector<CCdxDeviceInfo>& changer) {
  main.clear();
  changer.clear();
  return TRUE;
}

void CCdxDeviceMgr::SortDevices(std::vector<CCdxDeviceInfo>& list) {
  std::vector<CCdxDeviceInfo> result;
  while (!list.empty()) {
    std::vector<CCdxDeviceInfo> group{list.back()};
    list.pop_back();
    const CCdxDeviceInfo key = group.back();
    for (size_t k = list.size(); k-- > 0;) {
      const CCdxDeviceInfo& d = list[k];
      const bool joins = key.HasChanger() ? d.m_Changer == key.m_Changer : (!d.HasChanger() && d == key);
      if (joins) {
        group.insert(group.begin(), d);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    for (size_t k = 0; k < group.size(); ++k) group[k].m_Cluster = static_cast<DWORD>(group.size() - 1 - k);
    result.insert(result.begin(), group.begin(), group.end());
  }
  list = std::move(result);
}

// ---- device list -------------------------------------------------------------------

DWORD CCdxDeviceMgr::DeviceTot(BOOL changer, CCdxLog* log) {
  if (!m_table.Lock(log, INFINITE)) return 0;
  const DWORD count = m_table.Count(changer);
  m_table.Unlock(log);
  return count;
}

BOOL CCdxDeviceMgr::DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog* log) {
  if (!m_table.Lock(log, INFINITE)) return FALSE;
  const BOOL ok = index < m_table.Count(changer) && m_table.GetRecord(changer, index, info);
  m_table.Unlock(log);
  return ok;
}

DWORD CCdxDeviceMgr::DeviceIsLocked(DWORD index, CCdxLog* log) {
  if (!m_table.Lock(log, INFINITE)) return 0;
  const DWORD owner = index < m_table.Count(FALSE) ? m_table.Owner(index) : 0;
  m_table.Unlock(log);
  return owner;
}

BOOL CCdxDeviceMgr::DeviceLock(DWORD index) {
  if (index >= m_table.Count(FALSE) || m_table.Owner(index) != 0) return FALSE;
  return m_table.SetOwner(index, GetCurrentProcessId());
}

BOOL CCdxDeviceMgr::DeviceUnlock(DWORD index) {
  if (index >= CCdxSharedDeviceTable::kMainMax || m_table.Owner(index) == 0) return FALSE;
  return m_table.SetOwner(index, 0);
}

BOOL CCdxDeviceMgr::DeviceLockUpdate(CCdxLog* log) {
  if (!m_table.Lock(log, INFINITE)) return FALSE;
  const std::vector<DWORD> alive = m_table.PurgeDeadProcesses(TRUE);
  for (DWORD i = 0; i < CCdxSharedDeviceTable::kMainMax; ++i) {
    const DWORD owner = m_table.Owner(i);
    if (owner == 0) continue;
    bool attached = false;
    for (DWORD pid : alive) attached = attached || pid == owner;
    if (!attached) m_table.SetOwner(i, 0);
  }
  return m_table.Unlock(log);
}

BOOL CCdxDeviceMgr::DeviceSetAlias(DWORD index, BOOL changer, LPCSTR alias, LPCSTR location, CCdxLog* log) {
  if (!m_table.Lock(log, INFINITE)) return FALSE;
  CCdxDeviceInfo info;
  BOOL ok = index < m_table.Count(changer) && m_table.GetRecord(changer, index, info);
  if (ok) {
    info.Registry(TRUE, const_cast<LPSTR>(alias), const_cast<LPSTR>(location));
    m_table.SetRecord(changer, index, info);
  }
  m_table.Unlock(log);
  return ok;
}

BOOL CCdxDeviceMgr::ChangerDescription(const CCdxDeviceInfo& unit, CString& text, CCdxLog* log) {
  text.Empty();
  if (!unit.HasChanger()) return FALSE;
  CCdxDeviceInfo changer;
  if (!DeviceGet(unit.m_Changer, changer, TRUE, log)) return FALSE;
  return changer.Name(text, TRUE, TRUE);
}

BOOL CCdxDeviceMgr::FilterDrive(DWORD index, BOOL hide, CCdxLog* log) {
  if (!m_filtering) return FALSE;
  if (index == 0) return TRUE;  // the image recorder
  if (index == 0xFFFFFFFFu) return TransportFilterDrive(hide, 255, 255, 255);
  CCdxDeviceInfo info;
  if (!DeviceGet(index, info, FALSE, log)) return FALSE;
  return TransportFilterDrive(hide, static_cast<BYTE>(info.m_HostAdapter), static_cast<BYTE>(info.m_Target), 255);
}

DWORD CCdxDeviceMgr::DevicePassThrough(void* request) {
  const SCdxTransportEntries& transport = TransportEntries();
  if (request == nullptr || transport.send == nullptr) return SS_NO_ASPI;
  const BYTE* bytes = static_cast<const BYTE*>(request);
  char line[64];
  std::snprintf(line, sizeof line, "[QEL  ] Scsi Command %02lXh - %02lXh\n", static_cast<unsigned long>(bytes[0]),
                static_cast<unsigned long>(bytes[1]));
  OutputDebugString(line);
  return transport.send(request);
}

// ---- readers and writers ---------------------------------------------------------

DWORD CCdxDeviceMgr::ClusterLock(BOOL writer, CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum,
                                 DWORD& affinity, CCdxLog* log) {
  if (!m_table.Lock(log, INFINITE)) return 0;
  const DWORD count = m_table.Count(FALSE);
  auto usable = [&](DWORD index, CCdxDeviceInfo& info, const CCdxDeviceInfo* reference, bool report) {
    if (index >= count || !m_table.GetRecord(FALSE, index, info)) return false;
    CString name;
    info.Name(name, TRUE, TRUE);
    if ((info.m_Flags & (writer ? kWriteMask : kReadMask)) == 0) {
      if (report && log != nullptr)
        log->EventQEL(m_source, kTypeInfo, kLevel, writer ? kCdxMsgWriterRefused : kCdxMsgReaderRefused, 0xFFFFFFFFu,
                      static_cast<LPCSTR>(name));
      return false;
    }
    if (reference != nullptr &&
        (info.m_Class != reference->m_Class || (info.m_Affinity >> 16) != (reference->m_Affinity >> 16) ||
         info.m_Changer != reference->m_Changer)) {
      if (report && log != nullptr) {
        CString other;
        reference->Name(other, TRUE, TRUE);
        log->EventQEL(m_source, kTypeInfo, kLevel, kCdxMsgClusterMismatch, 0xFFFFFFFFu, static_cast<LPCSTR>(name),
                      static_cast<LPCSTR>(other));
      }
      return false;
    }
    return true;
  };
  CCdxDeviceInfo reference;
  bool haveReference = false;
  DWORD free = 0;
  for (INT_PTR k = 0; k < units.GetSize(); ++k) {
    CCdxDeviceInfo info;
    if (!usable(units[k], info, haveReference ? &reference : nullptr, true)) continue;
    if (!haveReference) {
      reference = info;
      haveReference = true;
    }
    if (m_table.Owner(units[k]) == 0) ++free;
  }
  if (free < minimum) {
    if (log != nullptr) log->EventQEL(m_source, kTypeInfo, kLevel, kCdxMsgClusterTooFew, 0xFFFFFFFFu);
    units.RemoveAll();
    m_table.Unlock(log);
    return 0;
  }
  const DWORD requested = static_cast<DWORD>(units.GetSize());
  const DWORD limit = maximum < requested ? maximum : requested;
  DWORD result = 0;
  haveReference = false;
  CArray<DWORD, DWORD> taken;
  for (INT_PTR k = 0; k < units.GetSize() && static_cast<DWORD>(taken.GetSize()) < limit; ++k) {
    CCdxDeviceInfo info;
    if (!usable(units[k], info, haveReference ? &reference : nullptr, false)) continue;
    if (!haveReference) {
      reference = info;
      haveReference = true;
    }
    result = info.m_Class;
    affinity = info.m_Affinity;
    if (info.m_Class == CdxDeviceImage || info.m_Class == CdxDeviceNetwork) {
      taken.Add(units[k]);  // shared by every process: no owner
      break;
    }
    if (m_table.Owner(units[k]) != 0) continue;
    m_table.SetOwner(units[k], GetCurrentProcessId());
    taken.Add(units[k]);
  }
  units.RemoveAll();
  for (INT_PTR k = 0; k < taken.GetSize(); ++k) units.Add(taken[k]);
  m_table.Unlock(log);
  return taken.GetSize() > 0 ? result : 0;
}

CCdxCDReader* CCdxDeviceMgr::CDReaderOpen(DWORD index, DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log,
                                          HANDLE abort) {
  CArray<DWORD, DWORD> units;
  units.Add(index);
  DWORD affinity = 0;
  const DWORD cls = ClusterLock(FALSE, units, 1, 1, affinity, log);
  if (cls == 0) return nullptr;
  ReaderMaker maker = nullptr;
  if (cls != CdxDeviceYamaha && cls != CdxDeviceNetwork) {
    std::lock_guard<std::mutex> lock(g_makersLock);
    auto it = MakerTable().find(cls);
    if (it != MakerTable().end()) maker = it->second.reader;
  }
  CCdxCDReader* reader = maker != nullptr        ? maker(*this, cls, units[0], blocks, range, log, abort)
                         : cls == CdxDeviceImage ? new CCDImage(this, FALSE, units[0], blocks, log, abort)
                                                 : nullptr;
  if (reader == nullptr && m_table.Lock(log, INFINITE)) {
    for (INT_PTR k = 0; k < units.GetSize(); ++k)
      if (m_table.Owner(units[k]) == GetCurrentProcessId()) DeviceUnlock(units[k]);
    m_table.Unlock(log);
  }
  return reader;
}

CCdxCDWriter* CCdxDeviceMgr::CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                                          CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort) {
  DWORD affinity = 0;
  const DWORD cls = ClusterLock(TRUE, units, minimum, maximum, affinity, log);
  if (cls == 0) return nullptr;
  WriterMaker maker = nullptr;
  if (cls != CdxDeviceGenericReader && cls != CdxDeviceToshiba && cls != CdxDeviceNEC) {
    std::lock_guard<std::mutex> lock(g_makersLock);
    auto it = MakerTable().find(cls);
    if (it != MakerTable().end()) maker = it->second.writer;
  }
  CCdxCDWriter* writer = maker != nullptr        ? maker(*this, cls, units, blocks, range, log, abort)
                         : cls == CdxDeviceImage ? new CCDImage(this, TRUE, units[0], blocks, log, abort)
                                                 : nullptr;
  if (writer == nullptr && m_table.Lock(log, INFINITE)) {
    for (INT_PTR k = 0; k < units.GetSize(); ++k)
      if (m_table.Owner(units[k]) == GetCurrentProcessId()) DeviceUnlock(units[k]);
    m_table.Unlock(log);
  }
  return writer;
}

BOOL CCdxDeviceMgr::CDReaderClose(CCdxCDReader* reader, CCdxLog* log) {
  if (reader == nullptr) return TRUE;
  CCdxDeviceInfo info;
  reader->InfoGet(info, FALSE);
  if (m_table.Lock(log, INFINITE)) {
    if (!info.Virtual() && !info.Network()) DeviceUnlock(info.m_Index);
    m_table.Unlock(log);
  }
  delete reader;
  return TRUE;
}

BOOL CCdxDeviceMgr::CDWriterClose(CCdxCDWriter* writer, CCdxLog* log) {
  if (writer == nullptr) return TRUE;
  if (m_table.Lock(log, INFINITE)) {
    const DWORD total = writer->UnitTot();
    for (DWORD u = 0; u < total && u < 32; ++u) {
      CCdxDeviceInfo info;
      if (writer->UnitInfoGet(u, info, FALSE) && !info.Virtual() && !info.Network()) DeviceUnlock(info.m_Index);
    }
    m_table.Unlock(log);
  }
  delete writer;
  return TRUE;
}

// ---- write queues ------------------------------------------------------------------

void* CCdxDeviceMgr::QueueAllocate(DWORD blocks, DWORD blockBytes, DWORD third, CCdxLog* log, LONG timeoutMode,
                                   DWORD unitTimeoutMs) {
  BOOL ok = FALSE;
  auto* fifo = new (std::nothrow) CWriteFifo(ok, log, blocks, blockBytes, third, timeoutMode, unitTimeoutMs);
  if (fifo != nullptr && !ok) {
    delete fifo;
    fifo = nullptr;
  }
  return fifo;
}

BOOL CCdxDeviceMgr::QueueFree(void* queue, CCdxLog*) {
  delete static_cast<CWriteFifo*>(queue);
  return TRUE;
}

DWORD CCdxDeviceMgr::QueueSuggest(DWORD blockBytes) {
  if (blockBytes == 0) return 32;
  MEMORYSTATUS status{};
  status.dwLength = sizeof(status);
  GlobalMemoryStatus(&status);
  ULONGLONG count = static_cast<ULONGLONG>(status.dwAvailPhys) / blockBytes;
  if (count < 64) return 32;
  count /= 2;
  const ULONGLONG cap = CWriteFifo::kMaxQueueBytes / blockBytes;
  if (count > cap) count = cap < 32 ? 32 : cap;
  return static_cast<DWORD>(count);
}

// ---- codecs and network ------------------------------------------------------------

BOOL CCdxDeviceMgr::IsMP3Available(BOOL encode, DWORD other) {
  if (other != 0) return FALSE;
  return encode ? g_cdxMP3Encode : g_cdxMP3Decode;
}

BOOL CdxWmaAvailable(BOOL encode) {
  std::lock_guard<std::mutex> lock(g_wmaLock);
  if (g_wmaPending) {
    g_cdxWMADecode = WmIsAvailable(FALSE);
    g_cdxWMAEncode = WmIsAvailable(TRUE);
    g_wmaPending = false;
  }
  return encode ? g_cdxWMAEncode : g_cdxWMADecode;
}

BOOL CCdxDeviceMgr::IsWMAAvailable(BOOL encode, DWORD other) {
  if (other != 0) return FALSE;
  return CdxWmaAvailable(encode);
}

CString CCdxDeviceMgr::NetServiceCommandLine(BOOL start, BOOL background) {
  CString path;
  CdxGetLibraryPathName(path);
  const int slash = path.ReverseFind('/');
  path = slash >= 0 ? path.Left(slash + 1) : CString();
  CString console;
  CdxLoadString(console, kCdxStrConsole);
  CString line("\"");
  line += path + console + "\"";
  if (!start) line += " -k";
  else if (background) line += " -b -i";
  return line;
}

BOOL CCdxDeviceMgr::NetService(BOOL start, BOOL background) {
  const CString line = NetServiceCommandLine(start, background);
  std::vector<char> buffer(line.GetLength() + 1);
  std::memcpy(buffer.data(), static_cast<LPCSTR>(line), buffer.size());
  STARTUPINFO startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The program is named by its absolute path in the toolkit's folder.
  if (!CreateProcess(nullptr, buffer.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                     &info))
    return FALSE;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  Sleep(500);
  return TRUE;
}

LONG CCdxDeviceMgr::NetGetLoginInfo(LPCSTR host, DWORD port, LPSTR user, LPSTR password, CCdxLog* log) {
  if (m_netLibrary == nullptr) return static_cast<LONG>(0xFFFFFFFFu);
  using Fn = int (*)(const char*, unsigned short, char*, char*);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(m_netLibrary, "QELNetGetLoginInfo"));
  if (fn == nullptr) return static_cast<LONG>(0xFFFFFFFFu);
  const LONG result = fn(host, static_cast<unsigned short>(port), user, password);
  // A refused login is an answer here, not a failure to report.
  if (result != -35) CdxNetReport(log, m_source, result);
  return result;
}

LONG CCdxDeviceMgr::NetSetLoginInfo(LPCSTR host, DWORD port, LPCSTR user, LPCSTR password, CCdxLog* log) {
  if (m_netLibrary == nullptr) return static_cast<LONG>(0xFFFFFFFFu);
  using Fn = int (*)(const char*, unsigned short, const char*, const char*);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(m_netLibrary, "QELNetSetLoginInfo"));
  if (fn == nullptr) return static_cast<LONG>(0xFFFFFFFFu);
  const LONG result = fn(host, static_cast<unsigned short>(port), user, password);
  CdxNetReport(log, m_source, result);
  return result;
}

// ---- autoloader parameters -------------------------------------------------------------

std::vector<DWORD> CCdxDeviceMgr::ParseNumberList(LPCSTR text) {
  std::vector<DWORD> numbers;
  bool anyDigit = false;
  for (const CString& item : SplitComma(text)) {
    DWORD value = 0;
    bool digit = false;
    for (int k = 0; k < item.GetLength(); ++k) {
      const char c = item[k];
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<DWORD>(c - '0');
        digit = true;
      }
    }
    anyDigit = anyDigit || digit;
    numbers.push_back(digit ? value : 0xFFFFFFFFu);
  }
  if (!anyDigit) numbers.clear();
  return numbers;
}

void CCdxDeviceMgr::AutoloaderGlobalParam() {
  CString file;
  if (!GetUserFile(file) || file.IsEmpty()) return;
  const char* section = "AUTOLOADER GLOBAL PARAMETERS";
  const char* keys[] = {"PrnOffsetX", "PrnOffsetY", "PrnWidth", "PrnHeight", "PrnRadius", "PrnBorder"};
  char buffer[501];
  for (int k = 0; k < 6; ++k) {
    GetPrivateProfileString(section, keys[k], "0", buffer, sizeof(buffer), file);
    m_prn[k] = std::strtod(buffer, nullptr);
  }
  m_prn[6] = m_prn[7] = 0;
  GetPrivateProfileString(section, "DrvSequence", "", buffer, sizeof(buffer), file);
  m_loaderDrives = ParseNumberList(buffer);
  GetPrivateProfileString(section, "ComSequence", "", buffer, sizeof(buffer), file);
  m_loaderComs = ParseNumberList(buffer);
  if (m_loaderComs.empty())
    for (DWORD n = 1; n <= 8; ++n) m_loaderComs.push_back(n);
  GetPrivateProfileString(section, "PrnSequence", "", buffer, sizeof(buffer), file);
  m_loaderPrinters.clear();
  bool any = false;
  for (const CString& item : SplitComma(buffer)) {
    m_loaderPrinters.push_back(item);
    any = any || !item.IsEmpty();
  }
  if (!any) {
    m_loaderPrinters.clear();
    for (int n = 1; n <= 8; ++n) {
      CString port;
      port.Format("LPT%d:", n);
      m_loaderPrinters.push_back(port);
    }
  }
}

// ---- CDDB -----------------------------------------------------------------------------

BOOL CCdxDeviceMgr::CDDBInit(const CCdxCDDBInfo& info, CCdxLog* log) {
  m_cddb = std::make_unique<CCdxCDDB>(info, log);
  return TRUE;
}

void CCdxDeviceMgr::CDDBDeinit() { m_cddb.reset(); }

int CCdxDeviceMgr::CDDBQuery(CCdxTOC& toc, CArray<CCdxCDDBEntry>& entries, BOOL force) {
  // Called only after CDDBInit; without a client nothing can be looked up.
  return m_cddb ? m_cddb->Query(toc, entries, force) : 0;
}

int CCdxDeviceMgr::CDDBDecode(CCdxTOC& toc, const CCdxCDDBEntry& entry, BOOL force) {
  return m_cddb ? m_cddb->Decode(toc, entry, force) : 1;
}

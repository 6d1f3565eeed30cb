// The network recorder and the network scan of the device manager.
#include "devices/net_recorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/utilities.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/native_image.h"
#include "mfc/archive.h"
#include "mfc/memfile.h"
#include "win32/modules.h"
#include "win32/sync.h"

namespace {

// Size in bytes of one server record; buffers with several records are walked in steps of this.
constexpr size_t kServerRecord = 1272;
// Size in bytes of one stored server entry. NetworkScan reads the address at 0, the port at 16,
// the user at 20 and the password at 36.
constexpr size_t kStoredEntry = 244;
constexpr DWORD kCdCapacity = CDX_CD_CAPACITY_MAX, kDvdCapacity = CDX_DVD_CAPACITY_MAX;
// Streamed selects the kind of job in DiscWrite, and abort makes its closing call drop the stream.
// Separate reaches the library as an argument of its own in BeginImageJob.
constexpr DWORD kFlagStreamed = 0x1000000u, kFlagSeparate = 0x2000000u, kFlagAbortStream = 0x4000000u;
constexpr DWORD kStatusPollMs = 250;
// Status of an upload that is still running; WaitForUpload keeps polling while it sees this.
constexpr int kPending = -112;

// Clears the whole field first, so no rest of a longer text remains. At most width - 1 characters
// are copied, which keeps the terminator; null gives an empty field.
void CopyText(char* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  if (text != nullptr) std::strncpy(field, text, width - 1);
}

CCdxCDWriter* MakeWriter(CCdxDeviceMgr& manager, DWORD, const CArray<DWORD, DWORD>& units, DWORD blocks,
                         CCdxCDChangerRange&, CCdxLog* log, HANDLE abort) {
  // One writer drives one recorder, the first of the list. An empty list gives null, since
  // units[0] would not exist.
  if (units.GetSize() < 1) return nullptr;
  return new CCDNetImage(manager, units[0], blocks, log, abort);
}

}  // namespace

// ---- messages ---------------------------------------------------------------------

UINT CdxNetMessage(LONG result) {
  // Several codes share a message, for example -6 and -35 both give 20821. Codes missing here fall
  // through to the general message.
  static const struct {
    LONG code;
    UINT message;
  } kMessages[] = {{-1, 20816},  {-2, 20817},  {-3, 20818},  {-4, 20819},  {-5, 20820},  {-6, 20821},
                   {-35, 20821}, {-9, 20822},  {-10, 20833}, {-11, 20823}, {-12, 20824}, {-13, 20825},
                   {-17, 20826}, {-19, 20826}, {-18, 20827}, {-20, 20827}, {-24, 20828}, {-25, 20829},
                   {-26, 20836}, {-27, 20831}, {-28, 20830}, {-98, 20832}};
  for (const auto& m : kMessages)
    if (m.code == result) return m.message;
  return kCdxMsgNetOther;
}

BOOL CdxNetReport(CCdxLog* log, LPCSTR source, LONG result) {
  // Positive answers count as success because SendJob returns the job number that way. -31 is
  // passed over without a log entry too.
  if (result == 0 || result == -31 || result > 0) return TRUE;
  if (log != nullptr) {
    const UINT message = CdxNetMessage(result);
    // The general message says nothing about which code came back, so the code goes along as an
    // argument.
    if (message == kCdxMsgNetOther) log->EventQEL(source, 2, 5, message, 0xFFFFFFFFu, static_cast<long>(result));
    else log->EventQEL(source, 2, 5, message, 0xFFFFFFFFu);
  }
  return FALSE;
}

// Looks for the network library in the directory of the toolkit's own library. Each successful
// load needs a FreeLibrary from the caller.
HMODULE CCdxNetLibrary::Load() {
  CString path;
  CdxGetLibraryPathName(path);
  const int slash = path.ReverseFind('/');
  if (slash < 0) return nullptr;
  // slash + 1 keeps the separator: "/opt/kit/lib.so" leaves "/opt/kit/", to which the file name is
  // added.
  return LoadLibrary(path.Left(slash + 1) + kCdxNetLibraryFile);
}

// ---- CCdxNetInfo --------------------------------------------------------------------

void CCdxNetInfo::SetIP(LPCSTR ip) { CopyText(m_ip, sizeof m_ip, ip); }

void CCdxNetInfo::SetUserPassword(LPCSTR user, LPCSTR password) {
  CopyText(m_user, sizeof m_user, user);
  CopyText(m_password, sizeof m_password, password);
}

// A null user or password means that it is not compared, so an address alone can match. A null
// address never matches.
BOOL CCdxNetInfo::FindIP(LPCSTR ip, LPCSTR user, LPCSTR password) const {
  if (ip == nullptr || std::strncmp(m_ip, ip, sizeof m_ip) != 0) return FALSE;
  if (user != nullptr && std::strncmp(m_user, user, sizeof m_user) != 0) return FALSE;
  if (password != nullptr && std::strncmp(m_password, password, sizeof m_password) != 0) return FALSE;
  return TRUE;
}

// Picks the fields out of a raw server record at fixed offsets. The record must therefore be at
// least 1190 bytes long, the end of the server name at 1139 + 51.
void CCdxNetInfo::FromServerRecord(const BYTE* r) {
  CopyText(m_ip, sizeof m_ip, reinterpret_cast<const char*>(r + 1066));
  m_ip[15] = '\0';
  char text[82];
  // Goes through a local copy because a field in the record may come without a terminator; its
  // last byte is overwritten with one. `width` may not exceed the 82 bytes of `text`.
  auto field = [&](size_t at, size_t width, char* out, size_t outWidth) {
    std::memcpy(text, r + at, width);
    text[width - 1] = '\0';
    CopyText(out, outWidth, text);
  };
  field(1082, 51, m_hostName, sizeof m_hostName);
  field(1133, 6, m_version, sizeof m_version);
  field(1139, 51, m_serverName, sizeof m_serverName);
  // The two port bytes are taken as they stand, with no byte-order conversion.
  std::memcpy(&m_servicePort, r, 2);
  m_loginsRequired = r[4];
}

// Asks the server for its record and, when it wants a login, tries the login by listing its jobs.
// Once the library is loaded, each way out frees it, after closing a channel that was opened.
ECdxNetError CCdxNetInfo::TestServer(LPCSTR host, LPCSTR port, LPCSTR user, LPCSTR password) {
  HMODULE library = CCdxNetLibrary::Load();
  if (library == nullptr) return CdxNetNoLibrary;
  // "8080" gives 8080. A null port and a text without leading digits both give 0.
  const unsigned short portNumber = port == nullptr ? 0 : static_cast<unsigned short>(std::strtoul(port, nullptr, 10));
  auto open = CCdxNetLibrary::Bind<CCdxNetLibrary::OpenChannelFn>(library, "QELNetOpenChannel");
  auto close = CCdxNetLibrary::Bind<CCdxNetLibrary::CloseChannelFn>(library, "QELNetCloseChannel");
  auto getServer = CCdxNetLibrary::Bind<CCdxNetLibrary::GetServerFn>(library, "QELNetGetServer");
  auto enumJobs = CCdxNetLibrary::Bind<CCdxNetLibrary::EnumJobsFn>(library, "QELNetEnumJobs");
  void* channel = open != nullptr ? open() : nullptr;
  if (channel == nullptr) {
    FreeLibrary(library);
    return CdxNetNoChannel;
  }
  ECdxNetError answer = CdxNetNoAnswer;
  std::vector<BYTE> record(kServerRecord);
  if (getServer != nullptr && getServer(channel, host, portNumber, record.data(), kServerRecord) == 0) {
    // Byte 4 tells whether logins are required, as in FromServerRecord. Without that, the answer
    // to the query is proof enough.
    if (record[4] == 0) {
      answer = CdxNetReachable;
    } else if (enumJobs != nullptr) {
      int needed = 0, count = 0;
      // The record buffer is reused for the job list, whose content is not looked at; just the
      // result code matters.
      const int result = enumJobs(channel, host, portNumber, user, password, record.data(), kServerRecord, &needed,
                                  &count);
      // A listing that went through (also one too long for the buffer)
      // proves the login; a refused login is told apart from other failures.
      answer = result == 0 || result == -99 ? CdxNetReachable : result == -6 ? CdxNetLoginRefused : CdxNetNoAnswer;
    }
  }
  if (close != nullptr) close(channel);
  FreeLibrary(library);
  return answer;
}

namespace {

// Broadcasts for servers; the records in `buffer`, their count out. FALSE
// when the call failed.
BOOL BroadcastServers(CCdxNetLibrary::EnumServersFn enumServers, void* channel, std::vector<BYTE>& buffer, int& count) {
  // Starts with room for ten records, 12,720 bytes, so that a usual network needs one call.
  buffer.assign(10 * kServerRecord, 0);
  int needed = 0;
  count = 0;
  int result = enumServers(channel, buffer.data(), static_cast<int>(buffer.size()), &needed, &count, 1);
  // -99 reports a buffer that is too short and `needed` gives the size to use. It is a loop
  // because more servers may answer the next time; a size of 0 ends it, as there would be nothing
  // to grow to.
  while (result == -99 && needed != 0) {
    buffer.assign(static_cast<size_t>(needed), 0);
    result = enumServers(channel, buffer.data(), needed, &needed, &count, 1);
  }
  if (result != 0) return FALSE;
  // The callers step through the buffer by this count, so it is limited to the whole records that
  // fit in it.
  count = std::min<int>(count, static_cast<int>(buffer.size() / kServerRecord));
  return TRUE;
}

}  // namespace

// Appends to `servers` without clearing it. The result is TRUE only when at least one server
// answered.
BOOL CCdxNetInfo::EnumNetServers(CArray<CCdxNetInfo, CCdxNetInfo&>& servers) {
  HMODULE library = CCdxNetLibrary::Load();
  if (library == nullptr) return FALSE;
  auto open = CCdxNetLibrary::Bind<CCdxNetLibrary::OpenChannelFn>(library, "QELNetOpenChannel");
  auto close = CCdxNetLibrary::Bind<CCdxNetLibrary::CloseChannelFn>(library, "QELNetCloseChannel");
  auto enumServers = CCdxNetLibrary::Bind<CCdxNetLibrary::EnumServersFn>(library, "QELNetEnumServers");
  // Opened only if it can be closed again, which is why the cleanup below calls `close` without
  // testing it.
  void* channel = open != nullptr && close != nullptr ? open() : nullptr;
  BOOL ok = FALSE;
  if (channel != nullptr && enumServers != nullptr) {
    std::vector<BYTE> buffer;
    int count = 0;
    if (BroadcastServers(enumServers, channel, buffer, count) && count > 0) {
      for (int i = 0; i < count; ++i) {
        CCdxNetInfo info;
        info.FromServerRecord(buffer.data() + i * kServerRecord);
        // The entries leave with port 0 whatever the record held; NetworkScan keeps the port of
        // the record.
        info.m_servicePort = 0;
        servers.Add(info);
      }
      ok = TRUE;
    }
  }
  if (channel != nullptr) close(channel);
  FreeLibrary(library);
  return ok;
}

// ---- the network scan ------------------------------------------------------------------

BOOL CCdxDeviceMgr::NetworkScan(std::vector<CCdxDeviceInfo>& found, BOOL broadcast) {
  HMODULE library = CCdxNetLibrary::Load();
  if (library == nullptr) return FALSE;
  auto open = CCdxNetLibrary::Bind<CCdxNetLibrary::OpenChannelFn>(library, "QELNetOpenChannel");
  auto close = CCdxNetLibrary::Bind<CCdxNetLibrary::CloseChannelFn>(library, "QELNetCloseChannel");
  auto start = CCdxNetLibrary::Bind<CCdxNetLibrary::StartServiceFn>(library, "QELNetStartService");
  auto stop = CCdxNetLibrary::Bind<CCdxNetLibrary::StartServiceFn>(library, "QELNetStopService");
  BOOL startedBroker = FALSE;
  void* channel = open != nullptr ? open() : nullptr;
  // A failed open is retried once after starting the service. startedBroker remembers this, so
  // that the end of the scan stops only a service started here.
  if (channel == nullptr && open != nullptr && start != nullptr && start() == 0) {
    startedBroker = TRUE;
    channel = open();
  }
  BOOL processed = FALSE;
  auto enumServers = CCdxNetLibrary::Bind<CCdxNetLibrary::EnumServersFn>(library, "QELNetEnumServers");
  auto getServer = CCdxNetLibrary::Bind<CCdxNetLibrary::GetServerFn>(library, "QELNetGetServer");
  auto enumStored = CCdxNetLibrary::Bind<CCdxNetLibrary::EnumServersRegistryFn>(library, "QELNetEnumServersRegistry");
  CCdxDeviceInfo tmpl;
  CCdxDeviceInfo::SetText(tmpl.m_Vendor, "Tamix");
  CCdxDeviceInfo::SetText(tmpl.m_Product, "RemoteDisc");
  CCdxDeviceInfo::SetText(tmpl.m_Revision, "4.00");
  CCdxDeviceInfo::SetText(tmpl.m_DeviceRevision, "4.00");
  tmpl.m_BusKind = kCdxBusVirtual;
  tmpl.m_HostAdapter = 0;
  // Without a channel, the enumeration call or a template entry nothing is entered and the scan
  // returns FALSE.
  if (channel != nullptr && enumServers != nullptr && tmpl.Read("Tamix RemoteDisc")) {
    tmpl.Registry(FALSE, nullptr, nullptr);
    char databaseDescription[sizeof tmpl.m_Description];
    std::memcpy(databaseDescription, tmpl.m_Description, sizeof databaseDescription);
    // Enters one server record unless a network recorder of the list has
    // its address (and, for a stored server, its login) already.
    auto enter = [&](const BYTE* record, const char* user, const char* password) {
      processed = TRUE;
      CCdxNetInfo net;
      net.FromServerRecord(record);
      // Identity comes from the template, abilities from the device description inside the record,
      // which starts at byte 66.
      CCdxDeviceInfo device = tmpl;
      CCdxDeviceInfo description;
      description.Load(record + 66);
      // The mask clears bits 0x80000000, 0x02000000 and 0x1 of the remote flags. Bit 0x20000000 is
      // added when byte 5 of the record is set.
      device.m_Flags = (description.m_Flags & 0x7DFFFFFEu) | (record[5] != 0 ? 0x20000000u : 0);
      device.m_FlagsWrite = description.m_FlagsWrite & 0xFFEFFFFFu;
      device.m_FlagsRobot = description.m_FlagsRobot;
      device.m_FlagsSpeedW = description.m_FlagsSpeedW;
      device.m_FlagsSpeedRW = description.m_FlagsSpeedRW;
      device.m_FlagsSpeedWDVD = description.m_FlagsSpeedWDVD;
      device.m_FlagsSpeedRWDVD = description.m_FlagsSpeedRWDVD;
      device.m_Reserved = description.m_Reserved;
      device.m_Class = CdxDeviceNetwork;
      device.m_Affinity = kCdxAffinityNetwork;
      CCdxDeviceInfo::SetText(device.m_Description,
                              net.m_serverName[0] != '\0' ? net.m_serverName : databaseDescription);
      // The network data is stored as raw bytes and read back the same way below, so CCdxNetInfo
      // must stay a type that can be copied byte by byte and must fit in m_NetInfo.
      std::memcpy(device.m_NetInfo, &net, sizeof net);
      for (const CCdxDeviceInfo& listed : found) {
        if (!listed.Network()) continue;
        CCdxNetInfo other;
        std::memcpy(&other, listed.m_NetInfo, sizeof other);
        // Leaves just the lambda, with `processed` already set. For broadcast records user and
        // password are null, so the address alone decides.
        if (other.FindIP(net.m_ip, user, password)) return;
      }
      found.push_back(device);
    };
    std::vector<BYTE> record(kServerRecord);
    if (enumStored != nullptr) {
      int needed = 0, count = 0;
      // The first call passes no buffer and serves to learn the count; the second one fetches the
      // entries.
      enumStored(nullptr, 0, &needed, &count);
      // A negative count would turn into a huge size_t, hence the lower limit of 0.
      std::vector<BYTE> entries(static_cast<size_t>(std::max(count, 0)) * kStoredEntry);
      if (count > 0 && enumStored(entries.data(), static_cast<int>(entries.size()), &needed, &count) != 0) count = 0;
      for (int i = 0; i < count && getServer != nullptr; ++i) {
        const BYTE* e = entries.data() + i * kStoredEntry;
        char ip[16], user[16], password[16];
        std::memcpy(ip, e, 16);
        std::memcpy(user, e + 20, 16);
        std::memcpy(password, e + 36, 16);
        // The stored fields may fill all 16 bytes, so the last one is made a terminator before
        // they are used as strings.
        ip[15] = user[15] = password[15] = '\0';
        WORD port = 0;
        std::memcpy(&port, e + 16, 2);
        // A stored server that does not answer now is passed over, and the scan goes on with the
        // next.
        if (getServer(channel, ip, port, record.data(), kServerRecord) != 0) continue;
        enter(record.data(), user, password);
      }
      std::fill(entries.begin(), entries.end(), 0);
    }
    // Comes after the stored servers on purpose: one entered from the registry is found by its
    // address here and not listed twice.
    if (broadcast) {
      std::vector<BYTE> buffer;
      int count = 0;
      if (BroadcastServers(enumServers, channel, buffer, count))
        for (int i = 0; i < count; ++i) enter(buffer.data() + i * kServerRecord, nullptr, nullptr);
    }
  }
  // Channel, service and library are released in this order, because the close and stop functions
  // live in the library.
  if (channel != nullptr && close != nullptr) close(channel);
  if (startedBroker && stop != nullptr) stop();
  FreeLibrary(library);
  return processed;
}

// ---- CCDNetImage ----------------------------------------------------------------------

void CCDNetImage::Register() { CCdxDeviceMgr::RegisterMakers(CdxDeviceNetwork, nullptr, MakeWriter); }

CCDNetImage::CCDNetImage(CCdxDeviceMgr& manager, DWORD index, DWORD blocks, CCdxLog* log, HANDLE abort)
    : m_log(log), m_abort(abort), m_blocks(blocks) {
  manager.DeviceGet(index, m_info, FALSE, log);
  m_info.Name(m_source, TRUE, TRUE);
  // 16 blocks need 16 * 2448 + 4896 = 44,064 bytes; below 14 blocks the minimum of 39,168 applies.
  // The cast makes the product a size_t.
  m_buffer.assign(std::max<size_t>(static_cast<size_t>(blocks) * 2448 + 4896, 39168), 0);
  // The library comes from the manager and is not freed here, so the bound pointers hold only
  // while it stays loaded. Each may be null and is tested before use.
  HMODULE library = manager.GetNetLibrary();
  m_open = CCdxNetLibrary::Bind<CCdxNetLibrary::OpenChannelFn>(library, "QELNetOpenChannel");
  m_close = CCdxNetLibrary::Bind<CCdxNetLibrary::CloseChannelFn>(library, "QELNetCloseChannel");
  m_sendJob = CCdxNetLibrary::Bind<CCdxNetLibrary::SendJobFn>(library, "QELNetSendJob");
  m_getStatus = CCdxNetLibrary::Bind<CCdxNetLibrary::GetStatusFn>(library, "QELNetGetStatus");
  m_sendData = CCdxNetLibrary::Bind<CCdxNetLibrary::SendStreamDataFn>(library, "QELNetSendStreamData");
  m_sendStreamJob = CCdxNetLibrary::Bind<CCdxNetLibrary::SendStreamJobFn>(library, "QELNetSendStreamJob");
  m_abortStream = CCdxNetLibrary::Bind<CCdxNetLibrary::AbortStreamDataFn>(library, "QELNetAbortStreamData");
}

CCDNetImage::~CCDNetImage() {
  // Closes a channel whose job never got its closing DiscWrite call. That call sets m_channel to
  // null, so nothing is closed twice.
  if (m_channel != nullptr && m_close != nullptr) m_close(m_channel);
}

// The object stands for a single recorder, so the unit number is ignored.
BOOL CCDNetImage::UnitInfoGet(DWORD, CCdxDeviceInfo& info, BOOL) {
  info = m_info;
  return TRUE;
}

BOOL CCDNetImage::ActiveUnits(BOOL replace, CCdxActiveCluster& units) {
  // Unit 0 is the only unit there is. With `replace` set the caller's cluster stays as it is.
  if (!replace) {
    units = CCdxActiveCluster();
    units.ActivateUnit(0);
  }
  return TRUE;
}

// Does not wait at all: a medium is ready once it carries network data. A null medium is never
// ready.
BOOL CCDNetImage::WaitReady(DWORD, CCdxMedium* medium, BOOL, BOOL* present) {
  CCdxNetInfo net;
  if (medium != nullptr) medium->GetNetwork(net);
  const BOOL ready = medium != nullptr && !net.IsEmpty();
  if (present != nullptr) *present = ready;
  return ready;
}

// Fills in what the caller left open. A given type only limits the size to its capacity; without
// one the size decides between CD-R and DVD-R.
void CCDNetImage::MountSize(DWORD& size, DWORD& type) {
  if (type != 0) {
    size = std::min(size, (type & CDX_MEDIUM_DVD) ? kDvdCapacity : kCdCapacity);
  } else if (size == 0xFFFFFFFFu) {
    size = kCdCapacity;
    type = CDX_MEDIUM_CDR;
  } else if (size > kCdCapacity) {
    type = CDX_MEDIUM_DVDR;
    size = std::min(size, kDvdCapacity);
  } else {
    type = CDX_MEDIUM_CDR;
  }
}

// "A>B" gives "A" and "B"; without a '>' the second part is empty. Only the first '>' cuts, so
// "A>B>C" leaves "B>C".
void CCDNetImage::SplitLabel(const CString& text, CString& first, CString& second) {
  const int cut = text.Find('>');
  first = cut >= 0 ? text.Left(cut) : text;
  second = cut >= 0 ? text.Mid(cut + 1) : CString();
}

// There is no real disc, so this makes up a blank one in m_data with one empty session. The write
// calls, MediumGet and TOCRead all work on it and fail until it exists.
BOOL CCDNetImage::MediumMount(CCdxMedium& medium, DWORD) {
  DWORD size = medium.GetSize(), type = medium.GetMediumType();
  MountSize(size, type);
  medium.GetNetwork(m_net);
  m_mediumName = medium.GetName();
  CCdxMediumLabel label = medium.m_label;
  const int slashes = label.m_goodJob.Find("//");
  // Drops the text through a "//" found at position 0 or 1: "//name" and "x//name" both become
  // "name". A "//" further on is left alone.
  if (slashes == 0 || slashes == 1) label.m_goodJob = label.m_goodJob.Mid(slashes + 2);
  m_copies = medium.GetNetCopies();
  if (!m_data) m_data = std::make_unique<CCdxMediumData>();
  m_data->m_medium.Clear();
  m_data->m_medium.SetName(m_mediumName, TRUE);
  m_data->m_medium.SetSize(size);
  m_data->m_medium.SetType(type);
  m_data->m_medium.SetState(0);
  CCdxTOC& toc = m_data->m_toc;
  toc.Clear();
  toc.m_capacity = size;
  toc.m_firstTrack = 1;
  CCdxSession session;
  session.m_type = 4;
  toc.m_sessions.Add(session);
  m_data->m_medium.m_label = label;
  m_data->m_medium.SetNetwork(m_net, FALSE);
  m_data->m_medium.SetNetCopies(m_copies);
  m_data->m_stored = 0;
  // The caller's medium gets state, type and erasability back, so it agrees with the type chosen
  // by MountSize.
  medium.SetState(m_data->m_medium.GetState());
  medium.SetType(m_data->m_medium.GetMediumType());
  medium.SetErasable(m_data->m_medium.IsErasable());
  return TRUE;
}

BOOL CCDNetImage::MediumRelease(CCdxActiveCluster*) {
  // From here on DiscWrite refuses to begin a job until the next MediumMount.
  m_data.reset();
  return TRUE;
}

BOOL CCDNetImage::WriteSpeedList(CArray<DWORD, DWORD>& speeds, BOOL) {
  speeds.RemoveAll();
  speeds.Add(0);
  return TRUE;
}

BOOL CCDNetImage::MediumGet(CCdxMedium& medium) {
  // Cleared before the checks, so a failed call leaves an empty medium and not the old one.
  medium.Clear();
  if (m_net.IsEmpty() || !m_data) return FALSE;
  medium = m_data->m_medium;
  return TRUE;
}

BOOL CCDNetImage::TOCRead(CCdxTOC& toc, DWORD) {
  if (!m_data) return FALSE;
  toc = m_data->m_toc;
  // The medium is copied separately, so the result carries the mounted one whatever m_toc holds in
  // that place.
  toc.m_medium = m_data->m_medium;
  return TRUE;
}

// A whole-image upload runs in the broker's worker: its status is read until
// the job number (+ 100) or a failure arrives, the abort event honoured.
BOOL CCDNetImage::WaitForUpload(int id) {
  int status = kPending;
  for (;;) {
    // A missing status function yields a negative code other than kPending, which ends the loop as
    // a failure.
    status = m_getStatus != nullptr ? m_getStatus(m_channel, id) : -1000;
    // Values from 0 to 100 and kPending mean keep waiting. Job 7 is done at 107; -5 would end the
    // loop as an error.
    if (status > 100 || (status < 0 && status != kPending)) break;
    if (m_abort != nullptr) {
      // The wait is both the pause between polls and the abort check, so an abort takes effect at
      // once and not after the 250 ms.
      if (WaitForSingleObject(m_abort, kStatusPollMs) == WAIT_OBJECT_0) return Report(-114);
    } else {
      Sleep(kStatusPollMs);
    }
  }
  return Report(status);
}

BOOL CCDNetImage::BeginImageJob(DWORD method, DWORD jobFlags, const CString& first, const CString& second) {
  if (m_mediumName.IsEmpty() || m_sendJob == nullptr) return FALSE;
  m_data->m_medium.GetNetwork(m_net);
  const int mode = method == 0 ? 2 : 0;
  const BOOL dvd = (m_data->m_medium.GetMediumType() & CDX_MEDIUM_DVD) != 0;
  // The separate flag is taken out of the job flags and sent as the last argument: 0x2000001 goes
  // out as flags 1 and separate 1. The low byte is passed on its own as well.
  const int answer = m_sendJob(m_channel, m_net.m_ip, m_net.m_servicePort, m_net.m_user, m_net.m_password, m_mediumName,
                               first, second, static_cast<int>(m_copies), static_cast<int>(jobFlags & 0xFF),
                               dvd ? 1 : 0, 0, 1, static_cast<int>(jobFlags & ~kFlagSeparate), mode,
                               (jobFlags & kFlagSeparate) ? 1 : 0);
  // A positive answer is the number of a job still being uploaded, so its end is awaited. Zero and
  // negative answers are final.
  if (answer > 0) return WaitForUpload(answer);
  return Report(answer);
}

BOOL CCDNetImage::BeginStreamJob(CCdxTOC& toc, DWORD method, DWORD jobFlags, const CString& first,
                                 const CString& second) {
  if (m_sendStreamJob == nullptr) return FALSE;
  m_2368 = (jobFlags & 0x100000) != 0;
  // These switches are settled once per job and read by TrackWrite for each track. Subchannel data
  // needs method 3.
  m_raw = (method == 3 || method == 6) && (jobFlags & 0x200);
  m_subAudio = method == 3 && (jobFlags & 0x400);
  m_subData = method == 3 && (jobFlags & 0x800);
  m_data->m_toc = toc;
  // Reset for each job. A failed BlocksWrite clears it, and EndStreamJob then aborts the stream.
  m_streamOk = TRUE;
  const int mode = method == 0 ? 2 : 0;
  const BOOL dvd = (m_data->m_medium.GetMediumType() & CDX_MEDIUM_DVD) != 0;
  const int answer = m_sendStreamJob(m_channel, m_net.m_ip, m_net.m_servicePort, m_net.m_user, m_net.m_password,
                                     m_mediumName, first, second, static_cast<int>(m_copies),
                                     static_cast<int>(jobFlags & 0xFF), dvd ? 1 : 0, 0, static_cast<int>(jobFlags),
                                     mode);
  // No polling here, unlike the image job: the data still has to come through BlocksWrite.
  return Report(answer);
}

// Completes the written layout as the image recorder does (no index-list
// pregap) and gives the stored data size.
void CCDNetImage::CompleteLayout(ULONGLONG& stored) {
  CCdxTOC& toc = m_data->m_toc;
  stored = 0;
  // Tracks are laid out anew from the address of the first session, or from 0 when there is none.
  DWORD address = toc.SessionTot() > 0 ? toc.SessionAddress(0) : 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      // TrackWrite clears this mark when a track ends, so a track still carrying it was never
      // finished. It goes, with the tracks and sessions after it; removing the later sessions also
      // ends the outer loop.
      if (track.m_processing) {
        while (session.TrackTot() > t) session.m_tracks.RemoveAt(session.TrackTot() - 1);
        session.m_type = 4;
        while (toc.SessionTot() > s + 1) toc.m_sessions.RemoveAt(toc.SessionTot() - 1);
        break;
      }
      track.m_medium = m_data->m_medium;
      track.m_sourceSession = s;
      track.m_sourcePosition = t;
      track.m_endMargin = 0;
      track.m_preGap = 0;
      // Tracks follow each other without gaps: from address 0, sizes 1000 and 2000 give starts 0
      // and 1000, and the next address is 3000.
      track.m_start = address;
      track.m_length = track.m_size;
      track.m_readStart = 0;
      track.m_readAhead = 0;
      address += track.m_length;
      // Relies on the pregap of 0 and the length set above, so that all blocks of the track are
      // counted.
      stored += CCdxNativeImage::TrackStoredBytes(track);
    }
    // The first session is followed by a gap of 11250 blocks, later ones by 6750. A first session
    // ending at 3000 puts the second at 14250.
    address += s == 0 ? 11250 : 6750;
  }
  // The state is worked out from the final addresses and lengths, so this has to follow the loops.
  // The toc then takes over the updated medium.
  m_data->m_medium.SetState(CCDImage::ComputeIdentity(toc));
  toc.UpdateMedium(m_data->m_medium);
}

// The last chunk of a streamed job: the archived layout and the native
// image's trailer, made in memory. Any failure aborts the stream and fails
// the job.
BOOL CCDNetImage::EndStreamJob() {
  if (m_sendData == nullptr) return FALSE;
  ULONGLONG stored = 0;
  CompleteLayout(stored);
  std::vector<BYTE> chunk;
  // Blocks lost earlier make the image useless, so in that case no layout is built.
  BOOL ok = m_streamOk;
  if (ok) {
    try {
      CMemFile memory;
      {
        CArchive ar(&memory, CArchive::store, 4096);
        m_data->m_toc.Serialize(ar);
        ar.Close();
      }
      // Taken before Detach, which hands the buffer over and leaves the memory file empty. The
      // buffer then belongs to this code and is released with free.
      const ULONGLONG length = memory.GetLength();
      BYTE* bytes = memory.Detach();
      chunk.assign(bytes, bytes + length);
      free(bytes);
      if (stored != 0) {
        // Same trailer as WriteLayout: the locator counts back from the end, so an archive of 492
        // bytes gives 500. An image without stored data gets none.
        const DWORD words[2] = {kCdiVersion6, static_cast<DWORD>(length + 8)};
        for (DWORD w : words)
          for (int b = 0; b < 4; ++b) chunk.push_back(static_cast<BYTE>(w >> (8 * b)));
      }
    } catch (CException* e) {
      e->Delete();
      ok = FALSE;
    }
  }
  // The layout has to go out as one chunk; if it exceeds this limit, the stream is aborted as for
  // any other failure.
  if (!ok || chunk.size() > 1499996) {
    if (m_abortStream != nullptr) Report(m_abortStream(m_channel));
    return FALSE;
  }
  ok = Report(m_sendData(m_channel, chunk.data(), static_cast<int>(chunk.size())));
  if (!ok) return FALSE;
  // After the layout, a call without data and with length -1 ends the stream.
  return Report(m_sendData(m_channel, nullptr, -1));
}

// Called twice per job. The first call opens the channel and starts the job; the second completes
// or aborts it, closes the channel and reports the unit that succeeded.
BOOL CCDNetImage::DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void*, DWORD jobFlags, CCdxActiveCluster& units) {
  if (begin) {
    if (m_open == nullptr || !m_data) return FALSE;
    m_channel = m_open();
    if (m_channel == nullptr) {
      if (m_log != nullptr) m_log->EventQEL(m_source, 2, 5, kCdxMsgNetNoChannel, 0xFFFFFFFFu);
      return FALSE;
    }
    m_method = method;
    // Kept for the closing call, which goes by these flags and not by its own arguments.
    m_jobFlags = jobFlags;
    m_copies = m_data->m_medium.GetNetCopies();
    CString first, second;
    SplitLabel(m_data->m_medium.m_label.m_goodJob, first, second);
    return (jobFlags & kFlagStreamed) ? BeginStreamJob(toc, method, jobFlags, first, second)
                                      : BeginImageJob(method, jobFlags, first, second);
  }
  // Emptied first, so after a failure no unit is marked as written.
  units = CCdxActiveCluster();
  if (m_channel == nullptr) return FALSE;
  BOOL ok = TRUE;
  if (m_jobFlags & kFlagStreamed) {
    if (m_jobFlags & kFlagAbortStream) {
      ok = m_abortStream == nullptr || Report(m_abortStream(m_channel));
      // An aborted job never counts as written, even when the abort itself went through.
      ok = FALSE;
    } else {
      ok = EndStreamJob();
    }
  }
  // Runs whether or not the job ended well, and a failed close turns a good job into a failed one.
  const BOOL closed = m_close == nullptr || Report(m_close(m_channel));
  m_channel = nullptr;
  ok = ok && closed;
  if (ok) units.ActivateUnit(0);
  return ok;
}

// Remembers the session for the TrackWrite calls that follow, which take only a track number.
// Ending a session needs no work.
BOOL CCDNetImage::SessionWrite(BOOL begin, DWORD session) {
  if (!begin) return TRUE;
  if (!m_data || session >= m_data->m_toc.SessionTot()) return FALSE;
  m_session = session;
  m_sessionAddress = m_data->m_toc.SessionAddress(session);
  return TRUE;
}

// The opening call settles the block format and tells the caller through `block`; the closing one
// marks the track as complete.
BOOL CCDNetImage::TrackWrite(BOOL begin, DWORD n, ECdxCDBlock* block) {
  if (!m_data || m_session >= m_data->m_toc.SessionTot()) return FALSE;
  CCdxSession& session = m_data->m_toc.SessionGet(m_session);
  if (n >= session.TrackTot()) return FALSE;
  CCdxTrack& track = session.TrackGet(n);
  if (begin) {
    m_trackIndex = n;
    m_trackAddress = m_data->m_toc.TrackAddress(m_session, n);
    m_writeTrack = &track;
    // The format that fits the track's mode: 2352 for mode 0, 2048 for mode 1 and 2336 for the
    // others.
    const int byMode = track.m_mode == 0 ? CDX_BLOCK_2352 : (track.m_mode == 1 ? CDX_BLOCK_2048 : CDX_BLOCK_2336);
    const BOOL sub = track.m_mode == 0 ? m_subAudio : m_subData;
    // The order is the priority. A mode 1 track under method 3 with flags 0x200 and 0x800 gets
    // 2448; without 0x800 it gets 2352. Method 6 goes by the mode alone.
    if (m_method == 6) m_blockType = byMode;
    else if (sub) m_blockType = CDX_BLOCK_2448;
    else if (m_2368) m_blockType = CDX_BLOCK_2368;
    else if (m_raw) m_blockType = CDX_BLOCK_2352;
    else m_blockType = byMode;
    // BlocksWrite turns block counts into bytes with this size, so it must match the format
    // announced to the caller.
    m_blockSize = CdxBlockSizeFromType(m_blockType);
    if (block != nullptr) *block = static_cast<ECdxCDBlock>(m_blockType);
    return TRUE;
  }
  // CompleteLayout keeps only tracks with this cleared. The block type is recorded with it, so
  // that the stored size is computed from the format really sent.
  track.m_processing = 0;
  track.m_blockType = m_blockType;
  return TRUE;
}

BOOL CCDNetImage::BlocksWrite(BYTE* buffer, DWORD blocks) {
  if (m_sendData == nullptr || m_channel == nullptr) return FALSE;
  // 16 blocks of 2352 bytes go out as 37,632 bytes. The buffer must already be in the format
  // chosen by TrackWrite.
  const BOOL ok = Report(m_sendData(m_channel, buffer, static_cast<int>(blocks * m_blockSize)));
  // Stays FALSE for the rest of the job, so later blocks that do go through cannot hide the gap.
  if (!ok) m_streamOk = FALSE;
  return ok;
}

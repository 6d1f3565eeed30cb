// The device record: clearing and comparing it, its fixed 696-byte stored
// form (Store, Load), reading it from the device database with its "Oem" base
// sections, the alias and location kept in the registry, the capability and
// speed predicates, and the name and version texts shown to the user.
#include "devices/device_info.h"

#include <cstring>

#include "core/startup.h"
#include "core/utilities.h"
#include "win32/byte_order.h"
#include "win32/files.h"
#include "win32/profile.h"

namespace {

constexpr DWORD kReadMask = 0x82000001u;
constexpr DWORD kWriteMask = 0x7DF10006u;
constexpr DWORD kRewriteMask = 0x2CC00004u;
// Parts of the derived masks by medium family.
constexpr DWORD kCDRead = 0x00000001u, kDDCDRead = 0x02000000u, kDVDRead = 0x80000000u;
constexpr DWORD kCDWrite = 0x00000006u, kDDCDWrite = 0x01800000u, kDVDWrite = 0x7C710000u;
constexpr DWORD kCDRewrite = 0x00000004u, kDDCDRewrite = 0x00800000u, kDVDRewrite = 0x2C400000u;

constexpr DWORD kCDSpeeds[16] = {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 44, 48, 52, 56};
constexpr DWORD kDVDSpeeds[11] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16};

// Longest chain of "Oem" base sections followed.
constexpr int kMaxOemDepth = 32;

using win32::GetLe32;
using win32::PutLe32;
template <size_t N>
void PutText(BYTE* p, const char (&field)[N]) {
  std::memset(p, 0, N);
  std::memcpy(p, field, strnlen(field, N - 1));
}
template <size_t N>
void GetText(char (&field)[N], const BYTE* p) {
  const size_t n = strnlen(reinterpret_cast<const char*>(p), N - 1);
  std::memcpy(field, p, n);
  std::memset(field + n, 0, N - n);
}

DWORD Reduce(DWORD word, DWORD exclude, DWORD cd, DWORD ddcd, DWORD dvd) {
  DWORD mask = cd | ddcd | dvd;
  if (exclude & 1u) mask &= ~cd;
  if (exclude & 2u) mask &= ~ddcd;
  if (exclude & 4u) mask &= ~dvd;
  return word & mask;
}

// Case-insensitive membership in a list of names separated by '\n'.
bool Visited(const CString& list, LPCSTR name) {
  CString key("\n");
  key += name;
  key += "\n";
  CString all("\n");
  all += list;
  key.MakeLower();
  all.MakeLower();
  return all.Find(key) >= 0;
}

}  // namespace

CCdxDeviceInfo::CCdxDeviceInfo() {
  std::memset(m_NetInfo, 0, sizeof(m_NetInfo));
  Clear();
}

void CCdxDeviceInfo::Clear() {
  m_HostAdapter = m_Target = m_Lun = 0xFFFFFFFFu;
  m_Vendor[0] = m_Product[0] = m_Revision[0] = m_ManagerId[0] = m_AdapterId[0] = '\0';
  std::memset(m_Vendor, 0, sizeof(m_Vendor));
  std::memset(m_Product, 0, sizeof(m_Product));
  std::memset(m_Revision, 0, sizeof(m_Revision));
  std::memset(m_ManagerId, 0, sizeof(m_ManagerId));
  std::memset(m_AdapterId, 0, sizeof(m_AdapterId));
  m_Index = 0xFFFFFFFFu;
  m_Cluster = 0;
  m_Changer = 0xFFFFFFFFu;
  m_BusKind = 0;
  std::memset(m_DeviceRevision, 0, sizeof(m_DeviceRevision));
  m_Scsi = CCdxSCSIDeviceInfo();
  std::memset(m_Alias, 0, sizeof(m_Alias));
  std::memset(m_Location, 0, sizeof(m_Location));
  m_Class = 0;
  m_Affinity = 0;
  std::memset(m_Description, 0, sizeof(m_Description));
  std::memset(m_Firmware, 0, sizeof(m_Firmware));
  m_DriveLetter = -1;
  m_Flags = m_FlagsRead = m_FlagsWrite = m_FlagsRobot = 0;
  m_FlagsSpeedR = m_FlagsSpeedW = m_FlagsSpeedRW = m_FlagsSpeedWDVD = m_FlagsSpeedRWDVD = 0;
  m_PostGaps = m_SeekTime = m_CacheSize = m_BlocksMax = 0;
  m_MediumMax = m_DriveMax = 1;
  m_Magazine = m_Reject = m_Custom = m_Reserved = 0;
}

bool CCdxDeviceInfo::operator==(const CCdxDeviceInfo& other) const {
  return m_Class == other.m_Class && m_Affinity == other.m_Affinity && std::strcmp(m_Vendor, other.m_Vendor) == 0 &&
         std::strcmp(m_Product, other.m_Product) == 0;
}

void CCdxDeviceInfo::SetText(char* field, size_t width, LPCSTR text) {
  if (width == 0) return;
  const size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
  if (n > 0) std::memmove(field, text, n);
  std::memset(field + n, 0, width - n);
}

void CCdxDeviceInfo::Store(BYTE* r) const {
  std::memset(r, 0, kSize);
  PutLe32(r + 0, m_HostAdapter);
  PutLe32(r + 4, m_Target);
  PutLe32(r + 8, m_Lun);
  PutText(r + 12, m_Vendor);
  PutText(r + 45, m_Product);
  PutText(r + 78, m_Revision);
  PutText(r + 87, m_ManagerId);
  PutText(r + 104, m_AdapterId);
  PutLe32(r + 124, m_Index);
  PutLe32(r + 128, m_Cluster);
  PutLe32(r + 132, m_Changer);
  PutLe32(r + 136, m_BusKind);
  PutText(r + 140, m_DeviceRevision);
  for (size_t i = 0; i < CCdxSCSIDeviceInfo::kValues; ++i) PutLe32(r + 152 + 4 * i, m_Scsi.m_value[i]);
  std::memcpy(r + 236, m_NetInfo, kNetInfoSize);
  PutText(r + 400, m_Alias);
  PutText(r + 465, m_Location);
  PutLe32(r + 532, m_Class);
  PutLe32(r + 536, m_Affinity);
  PutText(r + 540, m_Description);
  PutText(r + 605, m_Firmware);
  PutLe32(r + 616, static_cast<DWORD>(m_DriveLetter));
  const DWORD words[] = {m_Flags,       m_FlagsRead,    m_FlagsWrite,     m_FlagsRobot,      m_FlagsSpeedR,
                         m_FlagsSpeedW, m_FlagsSpeedRW, m_FlagsSpeedWDVD, m_FlagsSpeedRWDVD, m_PostGaps,
                         m_SeekTime,    m_CacheSize,    m_BlocksMax,      m_MediumMax,       m_DriveMax,
                         m_Magazine,    m_Reject,       m_Custom,         m_Reserved};
  static_assert(sizeof(words) / sizeof(words[0]) == 19);
  for (size_t i = 0; i < 19; ++i) PutLe32(r + 620 + 4 * i, words[i]);
}

void CCdxDeviceInfo::Load(const BYTE* r) {
  m_HostAdapter = GetLe32(r + 0);
  m_Target = GetLe32(r + 4);
  m_Lun = GetLe32(r + 8);
  GetText(m_Vendor, r + 12);
  GetText(m_Product, r + 45);
  GetText(m_Revision, r + 78);
  GetText(m_ManagerId, r + 87);
  GetText(m_AdapterId, r + 104);
  m_Index = GetLe32(r + 124);
  m_Cluster = GetLe32(r + 128);
  m_Changer = GetLe32(r + 132);
  m_BusKind = GetLe32(r + 136);
  GetText(m_DeviceRevision, r + 140);
  for (size_t i = 0; i < CCdxSCSIDeviceInfo::kValues; ++i) m_Scsi.m_value[i] = GetLe32(r + 152 + 4 * i);
  std::memcpy(m_NetInfo, r + 236, kNetInfoSize);
  GetText(m_Alias, r + 400);
  GetText(m_Location, r + 465);
  m_Class = GetLe32(r + 532);
  m_Affinity = GetLe32(r + 536);
  GetText(m_Description, r + 540);
  GetText(m_Firmware, r + 605);
  m_DriveLetter = static_cast<LONG>(GetLe32(r + 616));
  DWORD* words[] = {&m_Flags,       &m_FlagsRead,    &m_FlagsWrite,     &m_FlagsRobot,      &m_FlagsSpeedR,
                    &m_FlagsSpeedW, &m_FlagsSpeedRW, &m_FlagsSpeedWDVD, &m_FlagsSpeedRWDVD, &m_PostGaps,
                    &m_SeekTime,    &m_CacheSize,    &m_BlocksMax,      &m_MediumMax,       &m_DriveMax,
                    &m_Magazine,    &m_Reject,       &m_Custom,         &m_Reserved};
  for (size_t i = 0; i < 19; ++i) *words[i] = GetLe32(r + 620 + 4 * i);
}

// ---- device database ------------------------------------------------------------

BOOL CCdxDeviceInfo::Read(LPCSTR section) {
  CString visited;
  return ReadChain(section, 0, visited);
}

BOOL CCdxDeviceInfo::ReadChain(LPCSTR section, int depth, CString& visited) {
  // A base chain that comes back to a section already read, or that is
  // longer than any real database needs, fails instead of recursing on.
  if (section == nullptr || Visited(visited, section) || depth > kMaxOemDepth) return FALSE;
  visited += section;
  visited += "\n";
  CString oem;
  CdxGetProfileString(section, "Oem", "", oem);
  if (!oem.IsEmpty() && !ReadChain(oem, depth + 1, visited)) return FALSE;
  m_Class = CdxGetProfileDWord(section, "Class", m_Class);
  if (m_Class == 0) return FALSE;
  struct Key {
    LPCSTR name;
    DWORD* value;
  };
  // clang-format off
  const Key keys[] = {{"Affinity", &m_Affinity},       {"Flags", &m_Flags},
                      {"FlagsRead", &m_FlagsRead},     {"FlagsWrite", &m_FlagsWrite},
                      {"FlagsRobot", &m_FlagsRobot},   {"FlagsSpeedR", &m_FlagsSpeedR},
                      {"FlagsSpeedW", &m_FlagsSpeedW}, {"FlagsSpeedRW", &m_FlagsSpeedRW},
                      {"FlagsSpeedWDVD", &m_FlagsSpeedWDVD}, {"FlagsSpeedRWDVD", &m_FlagsSpeedRWDVD},
                      {"PostGaps", &m_PostGaps},       {"SeekTime", &m_SeekTime}};
  // clang-format on
  for (const Key& key : keys) *key.value = CdxGetProfileDWord(section, key.name, *key.value);
  m_CacheSize = CdxGetProfileDWord(section, "CacheSize", m_CacheSize / 1024) * 1024;
  const Key more[] = {{"BlocksMax", &m_BlocksMax}, {"MediumMax", &m_MediumMax}, {"DriveMax", &m_DriveMax},
                      {"Magazine", &m_Magazine},   {"Reject", &m_Reject},       {"Custom", &m_Custom},
                      {"Reserved", &m_Reserved}};
  for (const Key& key : more) *key.value = CdxGetProfileDWord(section, key.name, *key.value);
  CString text;
  CdxGetProfileString(section, "Firmware", m_Firmware, text);
  SetText(m_Firmware, text);
  CdxGetProfileString(section, "Description", "", text);
  SetText(m_Description, text);
  return TRUE;
}

BOOL CCdxDeviceInfo::ReadMMC(LPCSTR section, SCdxDeviceCapaMMC& mmc) {
  mmc = SCdxDeviceCapaMMC();
  CString visited;
  return ReadMMCChain(section, mmc, visited);
}

BOOL CCdxDeviceInfo::ReadMMCChain(LPCSTR section, SCdxDeviceCapaMMC& mmc, CString& visited) {
  if (section == nullptr || Visited(visited, section)) return FALSE;
  int depth = 0;
  for (int i = 0; i < visited.GetLength(); ++i) depth += visited[i] == '\n';
  if (depth > kMaxOemDepth) return FALSE;
  visited += section;
  visited += "\n";
  CString oem;
  CdxGetProfileString(section, "Oem", "", oem);
  if (!oem.IsEmpty() && !ReadMMCChain(oem, mmc, visited)) return FALSE;
  mmc.FlagsMMC = static_cast<LONG>(CdxGetProfileDWord(section, "FlagsMMC", static_cast<DWORD>(mmc.FlagsMMC)));
  if (mmc.FlagsMMC < 0) return FALSE;
  mmc.SpeedRMMC = CdxGetProfileDWord(section, "SpeedRMMC", mmc.SpeedRMMC);
  mmc.SpeedWMMC = CdxGetProfileDWord(section, "SpeedWMMC", mmc.SpeedWMMC);
  mmc.SpeedRWMMC = CdxGetProfileDWord(section, "SpeedRWMMC", mmc.SpeedRWMMC);
  mmc.SpeedWDVDMMC = CdxGetProfileDWord(section, "SpeedWDVDMMC", mmc.SpeedWDVDMMC);
  mmc.SpeedRWDVDMMC = CdxGetProfileDWord(section, "SpeedRWDVDMMC", mmc.SpeedRWDVDMMC);
  return TRUE;
}

CString CCdxDeviceInfo::RegistrySection() const {
  auto zero = [](DWORD v) { return v == 0xFFFFFFFFu ? 0ul : static_cast<unsigned long>(v); };
  CString section;
  section.Format("%s_%s_%lu%lu%lu%lu", m_Vendor, m_Product, static_cast<unsigned long>(m_BusKind), zero(m_HostAdapter),
                 zero(m_Target), zero(m_Lun));
  return section;
}

BOOL CCdxDeviceInfo::Registry(BOOL write, LPSTR alias, LPSTR location) {
  CString file;
  if (!GetUserFile(file) || file.IsEmpty()) return FALSE;
  const CString section = RegistrySection();
  if (write) {
    if (alias != nullptr) {
      SetText(m_Alias, alias);
      WritePrivateProfileString(section, "Alias", m_Alias, file);
    }
    if (location != nullptr) {
      SetText(m_Location, location);
      WritePrivateProfileString(section, "Location", m_Location, file);
    }
    return TRUE;
  }
  if (alias == nullptr && location == nullptr) {
    char buffer[501];
    GetPrivateProfileString(section, "Alias", "", buffer, sizeof(buffer), file);
    SetText(m_Alias, buffer);
    GetPrivateProfileString(section, "Location", "", buffer, sizeof(buffer), file);
    SetText(m_Location, buffer);
    return TRUE;
  }
  if (alias != nullptr) SetText(alias, sizeof(m_Alias), m_Alias);
  if (location != nullptr) SetText(location, sizeof(m_Location), m_Location);
  return TRUE;
}

// ---- predicates -------------------------------------------------------------------

BOOL CCdxDeviceInfo::Reader(DWORD exclude) const {
  return Reduce(m_Flags & kReadMask, exclude, kCDRead, kDDCDRead, kDVDRead) != 0;
}
BOOL CCdxDeviceInfo::Writer(DWORD exclude) const {
  return Reduce(m_Flags & kWriteMask, exclude, kCDWrite, kDDCDWrite, kDVDWrite) != 0;
}
BOOL CCdxDeviceInfo::Rewritable(DWORD exclude) const {
  return Reduce(m_Flags & kRewriteMask, exclude, kCDRewrite, kDDCDRewrite, kDVDRewrite) != 0;
}

BOOL CCdxDeviceInfo::AffinityWriter(const CCdxDeviceInfo& other) const {
  return m_Class == other.m_Class && AffinityWriter(m_Affinity, other.m_Affinity);
}
BOOL CCdxDeviceInfo::AffinityReader(const CCdxDeviceInfo& other) const {
  return m_Class == other.m_Class && AffinityReader(m_Affinity, other.m_Affinity);
}

DWORD CCdxDeviceInfo::WriteSpeedFlag(DWORD speed, BOOL rewrite, ECdxSpeedType type) const {
  if (speed == 0) return m_Class == CdxDeviceImage ? 0xFFFFFFFFu : 0;
  if (type == CdxSpeedCD) {
    const DWORD word = rewrite ? m_FlagsSpeedRW : m_FlagsSpeedW;
    for (DWORD n = 0; n < 16; ++n)
      if (kCDSpeeds[n] == speed) return word & (1u << n);
    return 0;
  }
  const DWORD word = rewrite ? m_FlagsSpeedRWDVD : m_FlagsSpeedWDVD;
  DWORD group = 0;
  switch (type) {
    case CdxSpeedDVD: group = (word | word >> 12 | word >> 24) & 0xFFFu; break;
    case CdxSpeedDVDPlus: group = word & 0xFFFu; break;
    case CdxSpeedDVDMinus: group = (word >> 12) & 0xFFFu; break;
    case CdxSpeedDVDRAM: group = rewrite ? (word >> 24) & 0xFFu : 0; break;
    default: return 0;
  }
  for (DWORD n = 0; n < 11; ++n)
    if (kDVDSpeeds[n] == speed) return group & (1u << n);
  return 0;
}

DWORD CCdxDeviceInfo::WriteSpeedRange(BOOL lowest, BOOL rewrite, ECdxSpeedType type) const {
  DWORD found = 0;
  for (DWORD speed = 1; speed <= 80; ++speed) {
    if (!WriteSpeedFlag(speed, rewrite, type)) continue;
    if (lowest) return speed;
    found = speed;
  }
  return found;
}

DWORD CCdxDeviceInfo::ReadSpeedMax(BOOL dvd, BOOL third) const {
  if (third) return (m_FlagsSpeedR >> 24) & 0xFFu;
  if (dvd && ((m_FlagsSpeedR >> 8) & 0xFFu) != 0) return (m_FlagsSpeedR >> 8) & 0xFFu;
  return m_FlagsSpeedR & 0xFFu;
}

namespace {
// A message of the toolkit's module, else the given fallback format.
CString Message(UINT id, LPCSTR fallback) {
  CString text;
  if (!CdxLoadString(text, id) || text.IsEmpty()) text = fallback;
  return text;
}
}  // namespace

BOOL CCdxDeviceInfo::Name(CString& text, BOOL alias, BOOL address) const {
  if (alias && m_Alias[0] != '\0') {
    text = m_Alias;
    return TRUE;
  }
  if (alias && m_Description[0] != '\0') {
    text = m_Description;
  } else if (m_Vendor[0] == '\0' && m_Product[0] == '\0') {
    text = Message(kCdxMsgDeviceNoName, "Unknown device");
  } else if (m_Vendor[0] != '\0') {
    text.Format("%s %s", m_Vendor, m_Product);
  } else {
    text = m_Product;
  }
  if (address) {
    CString suffix;
    if (m_BusKind == kCdxBusSCSI || m_BusKind == kCdxBusATAPI) {
      CString prefix;
      if (m_DriveLetter >= 0 && m_DriveLetter <= 25) {
        // The drive's device node where this process knows it ("/dev/sr0 "),
        // else its letter.
        const char letter = static_cast<char>('A' + m_DriveLetter);
        prefix.Format("%c: ", letter);
        for (const win32::DriveLetter& drive : win32::RegisteredOpticalDrives())
          if (drive.letter == letter && !drive.devicePath.empty()) prefix.Format("%s ", drive.devicePath.c_str());
      }
      suffix.Format(Message(kCdxMsgDeviceAddress, " [%s%lu:%lu]"), static_cast<LPCSTR>(prefix),
                    static_cast<unsigned long>(m_HostAdapter), static_cast<unsigned long>(m_Target));
    } else if (m_BusKind == kCdxBusSerial) {
      suffix.Format(Message(kCdxMsgDevicePort, " [COM%lu]"), static_cast<unsigned long>(m_HostAdapter));
    }
    text += suffix;
  }
  return TRUE;
}

BOOL CCdxDeviceInfo::GetVersion(CString& text, BOOL caption, BOOL database) const {
  const LPCSTR version = database ? m_Firmware : m_DeviceRevision;
  if (caption) text.Format(Message(kCdxMsgDeviceVersion, "Firmware %s"), version);
  else text = version;
  return TRUE;
}

void CCdxDeviceInfo::Minimum(const CCdxDeviceInfo& o) {
  auto combine = [](DWORD a, DWORD b, DWORD orMask) { return ((a & b) & ~orMask) | ((a | b) & orMask); };
  m_Flags = combine(m_Flags, o.m_Flags, 0x00000F00u);
  m_FlagsRead = combine(m_FlagsRead, o.m_FlagsRead, 0x00001F00u);
  m_FlagsWrite = combine(m_FlagsWrite, o.m_FlagsWrite, 0x0000F000u);
  m_FlagsRobot = combine(m_FlagsRobot, o.m_FlagsRobot, 0x0000000Fu);
  m_FlagsSpeedR &= o.m_FlagsSpeedR;
  m_FlagsSpeedW &= o.m_FlagsSpeedW;
  m_FlagsSpeedRW &= o.m_FlagsSpeedRW;
  m_FlagsSpeedWDVD &= o.m_FlagsSpeedWDVD;
  m_FlagsSpeedRWDVD &= o.m_FlagsSpeedRWDVD;
  DWORD gaps = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const DWORD a = (m_PostGaps >> shift) & 0xFFu, b = (o.m_PostGaps >> shift) & 0xFFu;
    gaps |= (a < b ? a : b) << shift;
  }
  m_PostGaps = gaps;
  if (o.m_SeekTime > m_SeekTime) m_SeekTime = o.m_SeekTime;
  if (o.m_CacheSize < m_CacheSize) m_CacheSize = o.m_CacheSize;
  if (o.m_BlocksMax < m_BlocksMax) m_BlocksMax = o.m_BlocksMax;
  if (o.m_MediumMax < m_MediumMax) m_MediumMax = o.m_MediumMax;
}

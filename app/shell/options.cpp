/*
 * Holds the program's settings in memory and moves them between the profile store, the settings
 * sheet and the callers of the getters. The constructor loads them through LoadSaveSettings.
 * EditSettings copies the fields into the pages, runs the sheet and, on OK, copies them back and
 * saves. Loading and saving share one routine, so both directions use the same names and
 * conversions. m_lock guards the fields during loads, saves and page copies, while the Exchange
 * functions keep no field and go straight to the store.
 */
#include "shell/options.h"

#include <cstdio>

#include "core/medium.h"
#include "shell/options_pages.h"
#include "shell/pro_pages.h"
#include "shell/protect.h"
#include "shell/shell_services.h"
#include "shell/speed_tables.h"
#include "win32/files.h"

namespace {
constexpr DriveProp kFixedDriveDefault = 8198;  // kind 6, 32 KB buffered
constexpr int kMaxBlocksCD = static_cast<int>(CDX_CD_CAPACITY_MAX);
constexpr int kMaxBlocksDVD = static_cast<int>(CDX_DVD_CAPACITY_MAX);

// Keeps a block count within 1 to hi. Zero becomes 1, and the unsigned comparison sends negative
// values to the top as well: with hi = 360000, -1 compares as 4294967295 and gives 360000, while
// 5000 passes unchanged.
int ClampBlocks(int v, int hi) {
  if (v == 0) return 1;
  if (static_cast<UINT>(v) > static_cast<UINT>(hi)) return hi;
  return v;
}

std::string Str(const CString& s) { return std::string(static_cast<LPCTSTR>(s)); }
}  // namespace

// A store passed in stays the caller's and must outlive this object, since only its pointer is
// kept; a store made here belongs to m_ownProfile and goes with the object.
COptions::COptions(CProfileStore* profile) : m_profile(profile) {
  if (!m_profile) {
    // The application's profile functions when there is an application
    // object, else the same key of the user hive directly.
    if (CWinApp* app = AfxGetApp()) m_ownProfile = std::make_unique<CAppProfile>(app);
    else m_ownProfile = std::make_unique<CRegistryProfile>();
    m_profile = m_ownProfile.get();
  }
  // Slots 0 to 25 are the drive letters A to Z, and slot 26 is the value stored as "DriveNetwork".
  m_DriveProp.assign(27, 0);
  LoadSaveSettings(FALSE);
}

// The sheet was given plain pointers, so the pages are deleted here. They exist only after
// EditSettings has run once, which is what m_pagesBuilt records.
COptions::~COptions() {
  if (m_pagesBuilt) {
    delete m_page0;
    delete m_page1;
    delete m_page2;
    delete m_page3;
    delete m_page4;
    delete m_page5;
    delete m_page6;
    delete m_page7;
    delete m_page8;
    delete m_page9;
    delete m_pro0;
    delete m_pro1;
  }
}

// Runs through the settings once, writing them when save is nonzero and otherwise reading them
// with the defaults given here. The lock is held to the end, so a getter that takes it cannot see
// a half-loaded set.
void COptions::LoadSaveSettings(BOOL save) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  CProfileStore& p = *m_profile;
  const char* S = kSettingsSection;
  auto num = [&](const char* name, int& field, int deflt) {
    if (save) p.WriteInt(S, name, field);
    else field = p.GetInt(S, name, deflt);
  };
  // Reduces the value to 0 or 1 in both directions: a stored 5 loads as 1, and a field holding 5
  // is saved as 1. A setting with more than two states has to go through num instead.
  auto flag = [&](const char* name, int& field, int deflt) {
    if (save) p.WriteInt(S, name, field ? 1 : 0);
    else field = p.GetInt(S, name, deflt) != 0 ? 1 : 0;
  };
  auto text = [&](const char* name, CString& field, const char* deflt) {
    if (save) p.WriteString(S, name, field);
    else field = p.GetString(S, name, deflt).c_str();
  };
  // Only the low 32 bits are stored. A field of -1 is written as 0xFFFFFFFF, and the sign
  // extension on loading makes it -1 again.
  auto time = [&](const char* name, LONGLONG& field) {
    if (save) p.WriteInt(S, name, static_cast<int>(static_cast<DWORD>(field & 0xFFFFFFFF)));
    else field = static_cast<LONGLONG>(p.GetInt(S, name, 0));  // sign-extended
  };

  // 1. Hidden values, loaded only.
  if (!save) {
    // A save leaves these entries in the store untouched. ScanFloppy has to be read before the
    // folder default further down, which passes it to the drive search.
    flag("ScanFloppy", ScanFloppy, 0);
    flag("UseASPI", UseASPI, 0);
    text("LogPath", LogPath, "");
    num("DisableDocs", DisableDocs, 0);
    num("CmdTimeout", CmdTimeout, 0);
    num("BurnProofTimeout", BurnProofTimeout, 0);
  }
  // 2. Verification.
  num("VerifyEvery", VerifyEvery, 1);
  flag("VerifyCDImage", VerifyCDImage, 1);
  flag("Mode2SoftEDCECC", Mode2SoftEDCECC, 1);
  // 3. Folders, with the largest drive's root as default.
  std::string folder;
  // On a save the default stays empty and is ignored by text, so the drives are searched only when
  // loading.
  if (!save) folder = Services().tempPathOnBiggestDrive(ScanFloppy != 0);
  text("TempFolder", TempFolder, folder.c_str());
  text("WorkFolder", WorkFolder, folder.c_str());
  // 4. Cache, event list, project defaults, sounds, confirmations.
  num("CacheMB", CacheMB, 128);
  num("MaxEvents", MaxEvents, 0);
  num("MaxDays", MaxDays, 0);
  flag("HideLog", HideLog, 0);
  flag("ClearOnWrite", ClearOnWrite, 0);
  flag("ConfirmOnClear", ConfirmOnClear, 0);
  num("LogFilter", LogFilter, 3);
  num("Defaults", Defaults, 0xD000081);
  num("BatchCopies", BatchCopies, 1);
  // Both speeds pack two 16-bit values, CD in the low half and DVD in the high half, so the
  // default -1 is 0xFFFF for each.
  num("SpeedRead", SpeedRead, -1);
  num("SpeedWrite", SpeedWrite, -1);
  num("MaxBlocksCD", MaxBlocksCD, 360000);
  num("MaxBlocksDVD", MaxBlocksDVD, 2304000);
  num("JitterCorrection", JitterCorrection, 256);
  num("BURPrevention", BURPrevention, 1);
  num("NotifyOnOK", NotifyOnOK, 1);
  num("NotifyOnError", NotifyOnError, 17);
  num("NotifyOnInputReq", NotifyOnInputReq, 49);
  num("Confirmations", Confirmations, 8191);
  // 5. Operator and label printing.
  std::string operatorDefault;
  // Each name is cut to 63 characters, so with the three-character separator the default is at
  // most 129 characters long. It is built only for loading, where text can use it.
  if (!save) {
    std::string user = Services().userName().substr(0, 63);
    std::string computer = Services().computerName().substr(0, 63);
    operatorDefault = user + " / " + computer;
  }
  text("OperatorInfo", OperatorInfo, operatorDefault.c_str());
  text("OperatorID", OperatorID, "");
  text("OperatorNotes", OperatorNotes, "");
  text("CDPrinterCmdGood", CDPrinterCmdGood, "");
  text("CDPrinterCmdBad", CDPrinterCmdBad, "");
  text("CDPrinterPrintApp", CDPrinterPrintApp, "");
  text("CDPrinterGoodParam", CDPrinterGoodParam, "");
  text("CDPrinterBadParam", CDPrinterBadParam, "");
  // 6. Autoloader and language.
  num("MaxConsecutiveRejects", MaxConsecutiveRejects, 4);
  flag("CycleOnly", CycleOnly, 0);
  flag("SkipCleanup", SkipCleanup, 0);
  flag("PrintFirst", PrintFirst, 0);
  flag("SimplifyLabel", SimplifyLabel, 1);
  num("WaitCycle", WaitCycle, 1);
  num("EjectType", EjectType, 2);
  num("MixDrives", MixDrives, 2);
  // Language is a WORD and cannot bind to the int reference that num takes, so it is written and
  // read by hand, with a cast that keeps the low 16 bits.
  if (save) p.WriteInt(S, "Language", Language);
  else Language = static_cast<WORD>(p.GetInt(S, "Language", 0));
  // 7. Layout defaults.
  flag("DataType", DataType, 0);
  num("MediaType", MediaType, 7);
  flag("CloseCD", CloseCD, 0);
  flag("CloseDVD", CloseDVD, 1);
  flag("PostGap", PostGap, 1);
  flag("CAV", CAV, 0);
  flag("FixVideoTS", FixVideoTS, 1);
  flag("DoNotAppend", DoNotAppend, 0);
  flag("AutoImp", AutoImp, 1);
  flag("UDF", UDF, 0);
  flag("Boot", Boot, 0);
  flag("Hybrid", Hybrid, 0);
  num("ISO9660", ISO9660, 0x2320400);
  text("ExtensionList", ExtensionList, "");
  time("DateFrom", DateFrom);
  time("DateTo", DateTo);
  time("DateSet", DateSet);
  time("TimeSet", TimeSet);
  text("PVDVolName", PVDVolName, "");
  text("PVDPubID", PVDPubID, "");
  // The application text is the library's identity at every start; the
  // stored value is written but never read.
  if (save) p.WriteString(S, "PVDAppID", PVDAppID);
  else PVDAppID = Services().libraryId().c_str();
  text("PVDAbstract", PVDAbstract, "");
  text("PVDCopyRight", PVDCopyRight, "");
  text("PVDBiblio", PVDBiblio, "");
  text("PVDPrepBy", PVDPrepBy, "");
  // 8. Per-drive values.
  char name[16];
  // All 27 slots are saved, including those of letters that had no drive at load time. The longest
  // name, "DriveNetwork", takes 13 bytes with its terminator and fits the 16-byte buffer.
  if (save) {
    for (int i = 0; i < 27; ++i) {
      if (i < 26) std::snprintf(name, sizeof name, "Drive%c", 'A' + i);
      else std::snprintf(name, sizeof name, "DriveNetwork");
      p.WriteInt(S, name, static_cast<int>(m_DriveProp[static_cast<size_t>(i)]));
    }
  } else {
    m_DriveProp.assign(27, 0);
    // Bit i of the mask stands for the letter 'A' + i, so bit 2 is drive C. A letter without a
    // drive gets 1 in memory, and its stored value is neither read nor changed here.
    DWORD present = Services().logicalDrives();
    for (int i = 0; i < 26; ++i) {
      if (!(present & (1u << i))) {
        m_DriveProp[static_cast<size_t>(i)] = 1;
        continue;
      }
      char root[4] = {static_cast<char>('A' + i), ':', '\\', 0};
      DWORD type = Services().driveType(root);
      // The default depends on the drive type: fixed and RAM disks get kFixedDriveDefault,
      // removable, remote and CD-ROM drives get 0, and any other type keeps 1.
      DriveProp deflt = 1;
      if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) deflt = kFixedDriveDefault;
      else if (type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM) deflt = 0;
      std::snprintf(name, sizeof name, "Drive%c", 'A' + i);
      DriveProp stored = static_cast<DriveProp>(p.GetInt(S, name, static_cast<int>(deflt)));
      // A stored value that differs from the default loses bit 0, the mark given to absent drives,
      // and is written back at once. For example, a removable drive saved as 1 while it was absent
      // differs from its default 0, so it becomes 0 both in memory and in the store.
      if (stored == deflt) {
        m_DriveProp[static_cast<size_t>(i)] = deflt;
      } else {
        stored &= ~1u;
        m_DriveProp[static_cast<size_t>(i)] = stored;
        p.WriteInt(S, name, static_cast<int>(stored));
      }
    }
    // The network slot has no letter to look up, so its value is taken as stored, with 0 as
    // default and bit 0 left alone.
    m_DriveProp[26] = static_cast<DriveProp>(p.GetInt(S, "DriveNetwork", 0));
  }
  // 9. Audio and CD database.
  num("BitRate", BitRate, 128);
  num("SampleRate", SampleRate, 44100);
  num("SampleSize", SampleSize, 16);
  num("Channels", Channels, 2);
  num("EncQuality", EncQuality, 1);
  num("FileType", FileType, 0);
  num("AddTwoSecIndex0", AddTwoSecIndex0, 0);
  num("CloseAudioDisc", CloseAudioDisc, 1);
  num("LocalDatabase", LocalDatabase, 0);
  num("UpdateLocaldb", UpdateLocaldb, 0);
  text("LocalDbPath", LocalDbPath, "");
  num("RemoteDatabase", RemoteDatabase, 0);
  text("RemoteDbPath", RemoteDbPath, "");
  num("Proxy", Proxy, 0);
  text("ProxyPath", ProxyPath, "");
  text("ProxyUser", ProxyUser, "");
  // The proxy password is kept protected for the user, never in clear. An
  // older plain string value is read as the password and replaced by the
  // protected form at the next save.
  if (save) {
    std::vector<BYTE> blob = ProtectForUser(Str(ProxyPassword));
    if (!blob.empty() || ProxyPassword.IsEmpty()) p.WriteBinary(S, "ProxyPassword", blob.data(), blob.size());
    else p.WriteBinary(S, "ProxyPassword", nullptr, 0);  // no key to be had: store nothing rather than clear text
  } else {
    // The type of the stored value decides how it is read; a missing entry or one of another type
    // gives an empty password.
    DWORD type = p.ValueType(S, "ProxyPassword");
    if (type == REG_BINARY) {
      std::vector<BYTE> blob;
      p.GetBinary(S, "ProxyPassword", &blob);
      // An empty blob is an empty password and is not passed to UnprotectForUser. A blob that
      // cannot be unprotected also ends as an empty password, so loading goes on without an error.
      std::optional<std::string> plain = blob.empty() ? std::optional<std::string>("") : UnprotectForUser(blob);
      ProxyPassword = plain ? plain->c_str() : "";
    } else if (type == REG_SZ) {
      ProxyPassword = p.GetString(S, "ProxyPassword", "").c_str();
    } else {
      ProxyPassword = "";
    }
  }
}

// ---------------------------------------------------------------------------
// Accessors

#define QEL_LOCKED_GET(type, member, field)             \
  type COptions::member() {                             \
    std::lock_guard<std::recursive_mutex> lock(m_lock); \
    return field;                                       \
  }

// Each of these takes the lock for a single read and returns a copy. Two calls are two separate
// locks, so a setting may change between them; values that must match are better fetched through
// one of the grouped getters that hold the lock.
QEL_LOCKED_GET(int, GetDisableDocs, DisableDocs)
QEL_LOCKED_GET(int, GetCmdTimeout, CmdTimeout)
QEL_LOCKED_GET(int, GetBurnProofTimeout, BurnProofTimeout)
QEL_LOCKED_GET(WORD, GetLanguage, Language)
QEL_LOCKED_GET(int, GetUseASPI, UseASPI)
QEL_LOCKED_GET(int, GetVerifyEvery, VerifyEvery)
QEL_LOCKED_GET(int, GetVerifyCDImage, VerifyCDImage)
QEL_LOCKED_GET(int, GetMode2SoftEDCECC, Mode2SoftEDCECC)
QEL_LOCKED_GET(int, GetCacheMB, CacheMB)
QEL_LOCKED_GET(DWORD, GetDefaults, static_cast<DWORD>(Defaults))
QEL_LOCKED_GET(int, GetBatchCopies, BatchCopies)
QEL_LOCKED_GET(int, GetJitterCorrection, JitterCorrection)
QEL_LOCKED_GET(int, GetNotifyOnOK, NotifyOnOK)
QEL_LOCKED_GET(int, GetNotifyOnError, NotifyOnError)
QEL_LOCKED_GET(int, GetNotifyOnInputReq, NotifyOnInputReq)
QEL_LOCKED_GET(int, GetConfirmations, Confirmations)
QEL_LOCKED_GET(int, GetMaxConsecutiveRejects, MaxConsecutiveRejects)
QEL_LOCKED_GET(int, GetCycleOnly, CycleOnly)
QEL_LOCKED_GET(int, GetSkipCleanup, SkipCleanup)
QEL_LOCKED_GET(int, GetPrintFirst, PrintFirst)
QEL_LOCKED_GET(int, GetSimplifyLabel, SimplifyLabel)
QEL_LOCKED_GET(int, GetWaitCycle, WaitCycle)
QEL_LOCKED_GET(int, GetEjectType, EjectType)
#undef QEL_LOCKED_GET

void COptions::GetLogPath(CString& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  out = LogPath;
}

// The setting is copied under the lock and resolved after its release, so other threads are not
// held up while fullPath runs. The field itself keeps its stored form; only the result is a full
// path.
void COptions::GetTempFolder(CString& out) {
  std::string folder;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    folder = Str(TempFolder);
  }
  out = Services().fullPath(folder).c_str();
}

void COptions::GetWorkFolder(CString& out) {
  std::string folder;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    folder = Str(WorkFolder);
  }
  out = Services().fullPath(folder).c_str();
}

void COptions::GetAudioFileType(DWORD& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  out = static_cast<DWORD>(FileType);
}

// Copying all five values under one lock gives the caller a matching set, even when another thread
// is just applying the sheet in CopyOut.
void COptions::GetEncoderSettings(EncoderSettings& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  out.quality = EncQuality;
  out.bitRate = BitRate;
  out.channels = Channels;
  out.sampleBits = SampleSize;
  out.frequency = SampleRate;
}

// A maxEvents or maxDays of 0 means that this limit is off: CopyOut stores 0 when its box is not
// ticked.
void COptions::GetLogSettings(int& maxEvents, int& maxDays, int& hideLog, int& clearOnWrite, int& confirmOnClear,
                              int& logFilter) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  maxEvents = MaxEvents;
  maxDays = MaxDays;
  hideLog = HideLog;
  clearOnWrite = ClearOnWrite;
  confirmOnClear = ConfirmOnClear;
  logFilter = LogFilter;
}

// Picks one half of the packed speed: with SpeedRead at 0x00080018 a CD gets 0x18 = 24 and a DVD
// gets 8. The cast to DWORD before the shift keeps a negative value from being shifted with its
// sign.
WORD COptions::GetReadSpeed(BOOL dvd) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<WORD>(static_cast<DWORD>(SpeedRead) >> (dvd ? 16 : 0));
}

WORD COptions::GetWriteSpeed(BOOL dvd) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return static_cast<WORD>(static_cast<DWORD>(SpeedWrite) >> (dvd ? 16 : 0));
}

// The count is returned as it was loaded or last set; ClampBlocks is applied when the sheet is
// filled and when it is accepted, not on loading.
int COptions::GetMaxBlocks(BOOL dvd) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return dvd ? MaxBlocksDVD : MaxBlocksCD;
}

// Setting 0 is off for any number of writers, and 2 is on only while there is at most one: with 2,
// one writer gives 1 and three writers give 0. Any other value is on.
int COptions::IsBurnProofOn(int writerCount) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (BURPrevention == 0 || (BURPrevention == 2 && writerCount > 1)) return 0;
  return 1;
}

void COptions::GetPrinterCommands(CString& app, CString& cmdGood, CString& cmdBad, CString& goodParam,
                                  CString& badParam) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  app = CDPrinterPrintApp;
  cmdGood = CDPrinterCmdGood;
  cmdBad = CDPrinterCmdBad;
  goodParam = CDPrinterGoodParam;
  badParam = CDPrinterBadParam;
}

void COptions::GetAudioDiscSettings(int& addTwoSecIndex0, int& closeAudioDisc, int& localDatabase, int& updateLocaldb,
                                    int& remoteDatabase) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  addTwoSecIndex0 = AddTwoSecIndex0;
  closeAudioDisc = CloseAudioDisc;
  localDatabase = LocalDatabase;
  updateLocaldb = UpdateLocaldb;
  remoteDatabase = RemoteDatabase;
}

void COptions::GetCddbInfo(CddbSettings& out) {
  // An empty site list is replaced by the text of string 7619 in the field itself, so the next
  // save also stores it.
  if (RemoteDbPath.IsEmpty()) RemoteDbPath = qelui::RcString(7619).c_str();
  out.remote = RemoteDatabase;
  out.remoteSites = Str(RemoteDbPath);
  out.local = LocalDatabase;
  out.localFolder = Str(LocalDbPath);
  out.update = UpdateLocaldb;
  // The proxy data is handed out only when Proxy is exactly 1. Otherwise the three strings are
  // cleared, so a structure that is used again does not keep an earlier proxy or password.
  if (Proxy == 1) {
    out.proxyAddress = Str(ProxyPath);
    out.proxyUser = Str(ProxyUser);
    out.proxyPassword = Str(ProxyPassword);
  } else {
    out.proxyAddress.clear();
    out.proxyUser.clear();
    out.proxyPassword.clear();
  }
}

void COptions::GetLayoutDefaults(BOOL dvd, LayoutDefaults& out) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  out.iso9660 = static_cast<DWORD>(ISO9660);
  out.dataType = DataType;
  out.closeCD = CloseCD;
  out.closeDVD = CloseDVD;
  out.postGap = PostGap;
  out.cav = CAV;
  out.fixVideoTS = FixVideoTS;
  out.doNotAppend = DoNotAppend;
  out.autoImp = AutoImp;
  out.hybrid = Hybrid;
  out.extensionList = Str(ExtensionList);
  out.dateFrom = DateFrom;
  out.dateTo = DateTo;
  out.dateSet = DateSet;
  out.timeSet = TimeSet;
  out.volName = Str(PVDVolName);
  out.pubId = Str(PVDPubID);
  out.appId = Str(PVDAppID);
  out.abstractFile = Str(PVDAbstract);
  out.copyrightFile = Str(PVDCopyRight);
  out.biblioFile = Str(PVDBiblio);
  out.prepBy = Str(PVDPrepBy);
  out.drives = m_DriveProp;
  // For a DVD the stored UDF, Boot and MediaType are not used: UDF is forced on, the media type is
  // 8, and boot comes from bit 31 of ISO9660. With the default 0x2320400 that bit is clear, so
  // boot is 0.
  if (dvd) {
    out.udf = 1;
    out.boot = (static_cast<DWORD>(ISO9660) >> 31) & 1;
    out.mediaType = 8;
  } else {
    out.udf = UDF;
    out.boot = Boot;
    out.mediaType = MediaType;
  }
}

// Reads or writes one value directly in the store, with no field in between, so a write takes
// effect without LoadSaveSettings. The flag form is applied only on reading: a written 5 is stored
// as 5 and read back as 1. value must point to an int in both directions, as it is the source of a
// write and receives a read.
int COptions::Exchange(const char* name, int deflt, bool flag, BOOL write, int* value) {
  if (write) {
    m_profile->WriteInt(kSettingsSection, name, *value);
    return *value;
  }
  int v = m_profile->GetInt(kSettingsSection, name, deflt);
  if (flag) v = v != 0 ? 1 : 0;
  *value = v;
  return v;
}

int COptions::ExchangeExplorerScanEx(BOOL write, int* value) {
  return Exchange("ExplorerScanEx", 0, true, write, value);
}
// Not read as a flag, so an index comes back unchanged, and -1 stands for no stored choice.
int COptions::ExchangeDocType(BOOL write, int* value) { return Exchange("DocType", -1, false, write, value); }
int COptions::ExchangeDocStartUp(BOOL write, int* value) { return Exchange("DocStartUp", 0, true, write, value); }
int COptions::ExchangeLoadSaveProfile(BOOL write, int* value) {
  return Exchange("LoadSaveProfile", 0, true, write, value);
}

// ---------------------------------------------------------------------------
// The sheet

INT_PTR COptions::EditSettings() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The sheet and its pages are built on the first call and kept for later ones; CopyIn below
    // refreshes their values every time, which also discards what a cancelled run left in them.
    if (!m_pagesBuilt) {
      Construct(333);
      m_page0 = new COptionsPage0;
      m_page1 = new COptionsPage1;
      m_page2 = new COptionsPage2;
      m_page3 = new COptionsPage3;
      m_page4 = new COptionsPage4;
      m_page5 = new COptionsPage5;
      m_page6 = new COptionsPage6;
      m_page7 = new COptionsPage7;
      m_page8 = new COptionsPage8;
      m_page9 = new COptionsPage9;
      m_pro0 = new COptionsPagePro0;
      m_pro1 = new COptionsPagePro1;
      // The order of this list sets the page numbers, so SetActivePage(3) below means m_page3; a
      // page inserted before it would shift that number.
      for (CPropertyPage* p :
           std::initializer_list<CPropertyPage*>{m_page0, m_page1, m_page2, m_page3, m_page4, m_page5, m_page6, m_page7,
                                                 m_page8, m_page9, m_pro0, m_pro1})
        AddPage(p);
      SetActivePage(3);
      // Without an Apply button the edits can reach the fields only through OK, which is the one
      // result handled after DoModal.
      m_psh.dwFlags |= PSH_NOAPPLYNOW;
      m_pagesBuilt = true;
    }
    CopyIn();
  }
  // The lock is not held while the sheet is open; otherwise every getter that takes it would block
  // on another thread until the user closed the sheet.
  INT_PTR result = DoModal();
  // Anything but OK leaves the fields and the store as they were.
  if (result != IDOK) return result;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CopyOut();
  }
  // Saves the fields just copied out. LoadSaveSettings takes the lock itself, so none is needed
  // around this call.
  LoadSaveSettings(TRUE);
  return result;
}

// Turns the stored form of each setting into what its page shows; CopyOut is the reverse. A
// setting added to one of them has to be added to the other, or its edits are lost or replaced by
// the page's own value. The caller holds the lock.
void COptions::CopyIn() {
  // Page 0
  m_page0->m_value = VerifyEvery;
  // The count is set only for an interval above 1: a VerifyEvery of 5 puts 5 in it, while 0 or 1
  // leaves the page's own number in place.
  if (VerifyEvery > 1) m_page0->m_count = VerifyEvery;
  m_page0->m_verifyImage = VerifyCDImage;
  m_page0->m_mode2 = Mode2SoftEDCECC;
  // Page 1
  m_page1->m_temp = TempFolder;
  m_page1->m_work = WorkFolder;
  m_page1->m_cache = CacheMB;
  // Page 2
  m_page2->m_eventsOn = MaxEvents != 0;
  // A limit that is off still needs a number in its field, so 10 events and, below, 1 day are
  // offered for when the user ticks the box.
  m_page2->m_events = MaxEvents != 0 ? MaxEvents : 10;
  m_page2->m_daysOn = MaxDays != 0;
  m_page2->m_days = MaxDays != 0 ? MaxDays : 1;
  m_page2->m_hideLog = HideLog;
  m_page2->m_clearOnWrite = ClearOnWrite;
  m_page2->m_confirmOnClear = ConfirmOnClear;
  m_page2->m_logFilter = LogFilter;
  // Page 3
  m_page3->m_defaults = static_cast<DWORD>(Defaults);
  m_page3->m_copies = BatchCopies;
  DWORD rs = static_cast<DWORD>(SpeedRead), ws = static_cast<DWORD>(SpeedWrite);
  // The pages hold list indexes rather than speeds. The second argument of SpeedToIndex selects
  // writing and the third DVD, and CopyOut must pass the same pair to IndexToSpeed.
  m_page3->m_cdRead = SpeedToIndex(rs & 0xFFFF, FALSE, FALSE);
  m_page3->m_dvdRead = SpeedToIndex(rs >> 16, FALSE, TRUE);
  m_page3->m_cdWrite = SpeedToIndex(ws & 0xFFFF, TRUE, FALSE);
  m_page3->m_dvdWrite = SpeedToIndex(ws >> 16, TRUE, TRUE);
  m_page3->m_jitter = SpeedModeFromFlags(static_cast<DWORD>(JitterCorrection));
  // The unsigned remainder always gives 0, 1 or 2: a stored 5 becomes 2 and -1 becomes 0, where a
  // signed remainder would leave -1.
  m_page3->m_burn = static_cast<int>(static_cast<UINT>(BURPrevention) % 3);
  m_page3->m_maxCD = static_cast<UINT>(ClampBlocks(MaxBlocksCD, kMaxBlocksCD));
  m_page3->m_maxDVD = static_cast<UINT>(ClampBlocks(MaxBlocksDVD, kMaxBlocksDVD));
  // Page 4
  m_page4->m_value[0] = NotifyOnOK;
  m_page4->m_value[1] = NotifyOnError;
  m_page4->m_value[2] = NotifyOnInputReq;
  // Page 5
  m_page5->m_mask = Confirmations;
  // Page 6
  m_page6->m_info = OperatorInfo;
  m_page6->m_id = OperatorID;
  m_page6->m_notes = OperatorNotes;
  // Page 7
  m_page7->m_cmdGood = CDPrinterCmdGood;
  m_page7->m_cmdBad = CDPrinterCmdBad;
  m_page7->m_goodParam = CDPrinterGoodParam;
  m_page7->m_badParam = CDPrinterBadParam;
  m_page7->m_printApp = CDPrinterPrintApp;
  // Only 2 to 10000 counts as a limit. A stored 1 or 20000 shows as switched off with 0, and
  // accepting the sheet then stores 0.
  bool rejectsOn = MaxConsecutiveRejects >= 2 && MaxConsecutiveRejects <= 10000;
  m_page7->m_rejectsOn = rejectsOn;
  m_page7->m_rejects = rejectsOn ? MaxConsecutiveRejects : 0;
  m_page7->m_cycleOnly = CycleOnly;
  m_page7->m_skipCleanup = SkipCleanup;
  m_page7->m_printFirst = PrintFirst;
  m_page7->m_simplify = SimplifyLabel;
  // This copy goes one way: CopyOut takes WorkFolder from page 1 only.
  m_page7->m_workFolder = WorkFolder;
  // Page 8
  m_page8->m_wait = WaitCycle == 1 ? 0 : 1;
  m_page8->m_eject = EjectType;
  m_page8->m_mix = MixDrives;
  // Page 9
  m_page9->m_language = Language;
  // Page 10
  m_pro0->Exchange(TRUE, *this);
  // Page 11
  m_pro1->Exchange(TRUE, *this);
}

// Called with the lock held after OK. Check boxes are reduced to 0 or 1 and list choices are
// turned back into stored values, ready for the save that follows.
void COptions::CopyOut() {
  VerifyEvery = m_page0->m_value;
  VerifyCDImage = m_page0->m_verifyImage ? 1 : 0;
  Mode2SoftEDCECC = m_page0->m_mode2 ? 1 : 0;

  TempFolder = m_page1->m_temp;
  WorkFolder = m_page1->m_work;
  CacheMB = m_page1->m_cache;

  MaxEvents = m_page2->m_eventsOn ? m_page2->m_events : 0;
  MaxDays = m_page2->m_daysOn ? m_page2->m_days : 0;
  HideLog = m_page2->m_hideLog ? 1 : 0;
  ClearOnWrite = m_page2->m_clearOnWrite ? 1 : 0;
  // Tests the ClearOnWrite assigned just above, so the order of these two lines matters: the
  // confirmation is stored only when clearing itself is on.
  ConfirmOnClear = (ClearOnWrite && m_page2->m_confirmOnClear) ? 1 : 0;
  LogFilter = m_page2->m_logFilter;

  Defaults = static_cast<int>(m_page3->m_defaults);
  BatchCopies = m_page3->m_copies;
  // Cuts a speed to 16 bits before the halves are joined. A CD speed of -1 with a DVD speed of 8
  // gives 0x0008FFFF; without the mask the sign bits of -1 would fill the DVD half too.
  auto half = [](int speed) { return static_cast<DWORD>(speed) & 0xFFFF; };
  SpeedRead = static_cast<int>(half(IndexToSpeed(m_page3->m_cdRead, FALSE, FALSE)) |
                               half(IndexToSpeed(m_page3->m_dvdRead, FALSE, TRUE)) << 16);
  SpeedWrite = static_cast<int>(half(IndexToSpeed(m_page3->m_cdWrite, TRUE, FALSE)) |
                                half(IndexToSpeed(m_page3->m_dvdWrite, TRUE, TRUE)) << 16);
  // A page value above the int range turns negative in the cast, and ClampBlocks then brings it to
  // the maximum like any other excess.
  MaxBlocksCD = ClampBlocks(static_cast<int>(m_page3->m_maxCD), kMaxBlocksCD);
  MaxBlocksDVD = ClampBlocks(static_cast<int>(m_page3->m_maxDVD), kMaxBlocksDVD);
  JitterCorrection = static_cast<int>(SpeedModeToFlags(m_page3->m_jitter));
  BURPrevention = m_page3->m_burn;

  NotifyOnOK = m_page4->m_value[0];
  NotifyOnError = m_page4->m_value[1];
  NotifyOnInputReq = m_page4->m_value[2];

  Confirmations = m_page5->m_mask;

  OperatorInfo = m_page6->m_info;
  OperatorID = m_page6->m_id;
  OperatorNotes = m_page6->m_notes;

  CDPrinterCmdGood = m_page7->m_cmdGood;
  CDPrinterCmdBad = m_page7->m_cmdBad;
  CDPrinterGoodParam = m_page7->m_goodParam;
  CDPrinterBadParam = m_page7->m_badParam;
  CDPrinterPrintApp = m_page7->m_printApp;
  MaxConsecutiveRejects = m_page7->m_rejectsOn ? m_page7->m_rejects : 0;
  CycleOnly = m_page7->m_cycleOnly ? 1 : 0;
  SkipCleanup = m_page7->m_skipCleanup ? 1 : 0;
  PrintFirst = m_page7->m_printFirst ? 1 : 0;
  SimplifyLabel = m_page7->m_simplify ? 1 : 0;

  // The page's choice is the reverse of the setting: choice 0 stores 1 and the other stores 0.
  // CopyIn shows only a stored 1 as choice 0, so a stored 2 would come back as 0.
  WaitCycle = m_page8->m_wait == 0 ? 1 : 0;
  EjectType = m_page8->m_eject;
  MixDrives = m_page8->m_mix;

  Language = m_page9->m_language;
  // The last two pages move their own fields: FALSE copies from the page into this object, TRUE,
  // as in CopyIn, the other way.
  m_pro0->Exchange(FALSE, *this);
  m_pro1->Exchange(FALSE, *this);
}

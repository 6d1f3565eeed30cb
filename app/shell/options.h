// COptions: the main program's settings store and, as a property sheet, the
// options dialog that edits them. Every setting is loaded from the per-user
// profile (section "Settings") when the store is made, read through an
// accessor under the store's lock, and written back all together when the
// sheet closes with OK.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/profile_store.h"
#include "ui/afxwin.h"

class COptionsPage0;
class COptionsPage1;
class COptionsPage2;
class COptionsPage3;
class COptionsPage4;
class COptionsPage5;
class COptionsPage6;
class COptionsPage7;
class COptionsPage8;
class COptionsPage9;
class COptionsPagePro0;
class COptionsPagePro1;

// One word per drive letter A..Z and one for network drives: bit 0 hides the
// drive during mastering jobs, bits 1-2 an access kind, bits 8 and up a
// buffer size in KB.
typedef DWORD DriveProp;

// The encoder values of a track's stream description that the store fills.
struct EncoderSettings {
  int quality = 1;
  int bitRate = 128;
  int channels = 2;
  int sampleBits = 16;
  int frequency = 44100;
};

// The CD database record as the store fills it.
struct CddbSettings {
  BOOL remote = FALSE;
  std::string remoteSites;
  BOOL local = FALSE;
  std::string localFolder;
  BOOL update = FALSE;
  std::string proxyAddress, proxyUser, proxyPassword;
};

// The layout defaults of a new project.
struct LayoutDefaults {
  DWORD iso9660 = 0;
  int dataType = 0, closeCD = 0, closeDVD = 0, postGap = 0, cav = 0, fixVideoTS = 0, doNotAppend = 0, autoImp = 0,
      hybrid = 0, udf = 0, boot = 0, mediaType = 0;
  std::string extensionList;
  LONGLONG dateFrom = 0, dateTo = 0, dateSet = 0, timeSet = 0;
  std::string volName, pubId, appId, abstractFile, copyrightFile, biblioFile, prepBy;
  std::vector<DriveProp> drives;
};

class COptions : public CPropertySheet {
 public:
  // Loads every setting from `profile` (not owned); without one, from the
  // application object's profile (its registry key as the program sets it,
  // "Software\Tamix\Spinvault"), or that key of the user hive.
  explicit COptions(CProfileStore* profile = nullptr);
  ~COptions() override;
  static COptions* CreateObject() { return new COptions(); }

  void LoadSaveSettings(BOOL save);
  INT_PTR EditSettings();

  int GetDisableDocs();
  int GetCmdTimeout();
  int GetBurnProofTimeout();
  void GetLogPath(CString& out);
  WORD GetLanguage();
  int GetUseASPI();
  int GetVerifyEvery();
  int GetVerifyCDImage();
  int GetMode2SoftEDCECC();
  int GetCacheMB();
  void GetTempFolder(CString& out);
  void GetWorkFolder(CString& out);
  void GetAudioFileType(DWORD& out);
  void GetEncoderSettings(EncoderSettings& out);
  void GetLogSettings(int& maxEvents, int& maxDays, int& hideLog, int& clearOnWrite, int& confirmOnClear,
                      int& logFilter);
  DWORD GetDefaults();
  int GetBatchCopies();
  WORD GetReadSpeed(BOOL dvd);
  WORD GetWriteSpeed(BOOL dvd);
  int GetMaxBlocks(BOOL dvd);
  int GetJitterCorrection();
  int IsBurnProofOn(int writerCount);
  int GetNotifyOnOK();
  int GetNotifyOnError();
  int GetNotifyOnInputReq();
  int GetConfirmations();
  void GetPrinterCommands(CString& app, CString& cmdGood, CString& cmdBad, CString& goodParam, CString& badParam);
  int GetMaxConsecutiveRejects();
  int GetCycleOnly();
  int GetSkipCleanup();
  int GetPrintFirst();
  int GetSimplifyLabel();
  int GetWaitCycle();
  int GetEjectType();
  void GetAudioDiscSettings(int& addTwoSecIndex0, int& closeAudioDisc, int& localDatabase, int& updateLocaldb,
                            int& remoteDatabase);
  // UI thread only; takes no lock.
  void GetCddbInfo(CddbSettings& out);
  void GetLayoutDefaults(BOOL dvd, LayoutDefaults& out);

  // Direct profile values, without lock or cache: write flag 0 reads into
  // *value and returns it, 1 writes *value.
  int ExchangeExplorerScanEx(BOOL write, int* value);
  int ExchangeDocType(BOOL write, int* value);
  int ExchangeDocStartUp(BOOL write, int* value);
  int ExchangeLoadSaveProfile(BOOL write, int* value);

  // Information texts about the machine, the program and its operator,
  // each a message of the resource module used as a format.
  void GetProcessorText(CString& out);
  void GetSystemVersionText(CString& out);
  void GetVersionText(CString& out);
  void GetVersionNumberText(CString& out);
  void GetOperatorText(CString& out);
  // Major, minor and build of the program file's version record; FALSE
  // (and 0, 0, 0) without one.
  static BOOL GetFileVersion(DWORD& major, DWORD& minor, DWORD& build);

  // Read access for tests and the information texts.
  const std::vector<DriveProp>& DriveProps() const { return m_DriveProp; }

 private:
  friend class COptionsSheetAccess;
  void CopyIn();
  void CopyOut();
  int Exchange(const char* name, int deflt, bool flag, BOOL write, int* value);

  std::recursive_mutex m_lock;
  COptionsPage0* m_page0 = nullptr;
  COptionsPage1* m_page1 = nullptr;
  COptionsPage2* m_page2 = nullptr;
  COptionsPage3* m_page3 = nullptr;
  COptionsPage4* m_page4 = nullptr;
  COptionsPage5* m_page5 = nullptr;
  COptionsPage6* m_page6 = nullptr;
  COptionsPage7* m_page7 = nullptr;
  COptionsPage8* m_page8 = nullptr;
  COptionsPage9* m_page9 = nullptr;
  COptionsPagePro0* m_pro0 = nullptr;
  COptionsPagePro1* m_pro1 = nullptr;
  bool m_pagesBuilt = false;

  CProfileStore* m_profile;
  std::unique_ptr<CProfileStore> m_ownProfile;

 public:
  // The settings, named after their profile values.
  int ScanFloppy = 0, UseASPI = 0, DisableDocs = 0, CmdTimeout = 0, BurnProofTimeout = 0;
  CString LogPath;
  int VerifyEvery = 1, VerifyCDImage = 1, Mode2SoftEDCECC = 1;
  CString TempFolder, WorkFolder;
  int CacheMB = 128;
  int MaxEvents = 0, MaxDays = 0, HideLog = 0, ClearOnWrite = 0, ConfirmOnClear = 0, LogFilter = 3;
  int Defaults = 0xD000081, BatchCopies = 1, SpeedRead = -1, SpeedWrite = -1, MaxBlocksCD = 360000,
      MaxBlocksDVD = 2304000, JitterCorrection = 256, BURPrevention = 1;
  int NotifyOnOK = 1, NotifyOnError = 17, NotifyOnInputReq = 49;
  int Confirmations = 8191;
  CString OperatorInfo, OperatorID, OperatorNotes;
  CString CDPrinterPrintApp, CDPrinterCmdGood, CDPrinterCmdBad, CDPrinterGoodParam, CDPrinterBadParam;
  int MaxConsecutiveRejects = 4, CycleOnly = 0, SkipCleanup = 0, PrintFirst = 0, SimplifyLabel = 1, WaitCycle = 1,
      EjectType = 2, MixDrives = 2;
  WORD Language = 0;
  int FileType = 0, BitRate = 128, SampleRate = 44100, SampleSize = 16, Channels = 2, EncQuality = 1,
      AddTwoSecIndex0 = 0, CloseAudioDisc = 1, LocalDatabase = 0, UpdateLocaldb = 0, RemoteDatabase = 0, Proxy = 0;
  CString LocalDbPath, RemoteDbPath, ProxyPath, ProxyUser, ProxyPassword;
  int ISO9660 = 0x2320400, DataType = 0, MediaType = 7, CloseCD = 0, CloseDVD = 1, PostGap = 1, CAV = 0, FixVideoTS = 1,
      DoNotAppend = 0, AutoImp = 1, UDF = 0, Boot = 0, Hybrid = 0;
  CString ExtensionList;
  LONGLONG DateFrom = 0, DateTo = 0, DateSet = 0, TimeSet = 0;
  CString PVDVolName, PVDPubID, PVDAppID, PVDAbstract, PVDCopyRight, PVDBiblio, PVDPrepBy;
  std::vector<DriveProp> m_DriveProp;
};

// The profile section of the settings.
constexpr const char* kSettingsSection = "Settings";

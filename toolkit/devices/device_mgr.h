// The entry object of the device layer. Each program that uses the toolkit
// makes one: it attaches the process to the machine-wide device table (the
// first process fills it), lists devices, locks them for readers and
// writers, allocates write queues and starts the network console.
#pragma once

#include <memory>
#include <vector>

#include "core/log.h"
#include "devices/cluster.h"
#include "devices/device_info.h"
#include "devices/interfaces.h"
#include "devices/shared_table.h"
#include "devices/write_fifo.h"
#include "image/cddb.h"
#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "win32/files.h"
#include "win32/windows.h"

constexpr UINT kCdxMsgReaderRefused = 16947;
constexpr UINT kCdxMsgWriterRefused = 16948;
constexpr UINT kCdxMsgClusterMismatch = 16949;
constexpr UINT kCdxMsgClusterTooFew = 16951;

// The table's name.
constexpr const char* kCdxDeviceTableName = "QELDeviceManager";
// The client library's file in the toolkit's folder.
constexpr const char* kCdxNetLibraryFile = "libqelnc.so";

// Availability of the codecs (library-wide). Windows Media's is settled on
// first use: read it through CdxWmaAvailable.
QEL_EXPORT extern BOOL g_cdxMP3Decode, g_cdxMP3Encode, g_cdxWMADecode, g_cdxWMAEncode;
QEL_EXPORT BOOL CdxWmaAvailable(BOOL encode);

class QEL_EXPORT CCdxDriveLetter {
 public:
  CCdxDriveLetter() { Clear(); }
  void Clear();
  char m_name[32];
  LONG m_hostAdapter;
  LONG m_target;
  LONG m_letter;
};

class QEL_EXPORT CCdxDeviceMgr {
 public:
  CCdxDeviceMgr(BOOL& ok, DWORD waitMs, CCdxLog* log, DWORD flags, DWORD commandTimeoutMs);
  ~CCdxDeviceMgr();
  CCdxDeviceMgr(const CCdxDeviceMgr&) = delete;
  CCdxDeviceMgr& operator=(const CCdxDeviceMgr&) = delete;

  // ---- device list ------------------------------------------------------------
  DWORD DeviceTot(BOOL changer, CCdxLog* log);
  BOOL DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog* log);
  DWORD DeviceIsLocked(DWORD index, CCdxLog* log);
  BOOL DeviceLockUpdate(CCdxLog* log);
  BOOL DeviceSetAlias(DWORD index, BOOL changer, LPCSTR alias, LPCSTR location, CCdxLog* log);
  BOOL ChangerDescription(const CCdxDeviceInfo& unit, CString& text, CCdxLog* log);
  BOOL FilterDrive(DWORD index, BOOL hide, CCdxLog* log);
  // Sends a transport request block (SRB) unchanged and answers the
  // transport's status; its first two bytes go to the debug output. Without
  // a transport (or a request) the answer is SS_NO_ASPI.
  DWORD DevicePassThrough(void* request);
  BOOL IsASPIUsed() const { return m_aspiUsed; }
  BOOL IsDriveFilteringAvailable() const { return m_filtering; }
  BOOL IsNetworkScan() const { return m_networkScan; }
  BOOL IsBroadcastUsed() const { return m_broadcast; }
  BOOL IsNetworkDevice() const { return m_netService; }
  DWORD GetCommandTimeout() const { return m_commandTimeout; }
  // With the table lock held: owner entries of main devices.
  BOOL DeviceLock(DWORD index);
  BOOL DeviceUnlock(DWORD index);

  // ---- readers and writers ------------------------------------------------------
  CCdxCDReader* CDReaderOpen(DWORD index, DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort);
  CCdxCDWriter* CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                             CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort);
  BOOL CDReaderClose(CCdxCDReader* reader, CCdxLog* log);
  BOOL CDWriterClose(CCdxCDWriter* writer, CCdxLog* log);
  CCdxCDChangerReader* CDChangerReaderOpen(DWORD, CCdxCDChangerRange&, CCdxCDReader*, CCdxLog*, HANDLE) {
    return nullptr;
  }
  CCdxCDChangerWriter* CDChangerWriterOpen(DWORD, CCdxCDChangerRange&, CCdxCDWriter*, CCdxLog*, HANDLE) {
    return nullptr;
  }
  BOOL CDChangerReaderClose(CCdxCDChangerReader* changer, CCdxLog*) {
    delete changer;
    return TRUE;
  }
  BOOL CDChangerWriterClose(CCdxCDChangerWriter* changer, CCdxLog*) {
    delete changer;
    return TRUE;
  }
  // Locks the usable units of a request (see the .cpp); the class of the
  // locked units, 0 when none. The array then holds the taken indexes.
  DWORD ClusterLock(BOOL writer, CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD& affinity,
                    CCdxLog* log);

  // Makers of the reader and writer objects by device class; the image
  // recorder and the drive classes register theirs as they are built.
  using ReaderMaker = CCdxCDReader* (*)(CCdxDeviceMgr& manager, DWORD cls, DWORD index, DWORD blocks,
                                        CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort);
  using WriterMaker = CCdxCDWriter* (*)(CCdxDeviceMgr& manager, DWORD cls, const CArray<DWORD, DWORD>& units,
                                        DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort);
  static void RegisterMakers(DWORD cls, ReaderMaker reader, WriterMaker writer);

  // ---- write queues -------------------------------------------------------------
  void* QueueAllocate(DWORD blocks, DWORD blockBytes, DWORD third, CCdxLog* log, LONG timeoutMode, DWORD unitTimeoutMs);
  BOOL QueueFree(void* queue, CCdxLog* log);
  static DWORD QueueSuggest(DWORD blockBytes);

  // ---- codecs and network -------------------------------------------------------
  static BOOL IsMP3Available(BOOL encode, DWORD other);
  static BOOL IsWMAAvailable(BOOL encode, DWORD other);
  BOOL NetService(BOOL start, BOOL background);
  // The console's command line for a request (quoted path and switches).
  static CString NetServiceCommandLine(BOOL start, BOOL background);
  LONG NetGetLoginInfo(LPCSTR host, DWORD port, LPSTR user, LPSTR password, CCdxLog* log);
  LONG NetSetLoginInfo(LPCSTR host, DWORD port, LPCSTR user, LPCSTR password, CCdxLog* log);
  HMODULE GetNetLibrary() const { return m_netLibrary; }
  // The network scan: one network recorder per server reached (stored
  // servers, and with `broadcast` those that answer a broadcast), appended
  // to `found`. TRUE when at least one server record was processed.
  BOOL NetworkScan(std::vector<CCdxDeviceInfo>& found, BOOL broadcast);

  // ---- CDDB ---------------------------------------------------------------------
  // The manager owns one CDDB client between CDDBInit and CDDBDeinit.
  BOOL CDDBInit(const CCdxCDDBInfo& info, CCdxLog* log);
  void CDDBDeinit();
  int CDDBQuery(CCdxTOC& toc, CArray<CCdxCDDBEntry>& entries, BOOL force);
  int CDDBDecode(CCdxTOC& toc, const CCdxCDDBEntry& entry, BOOL force);

  // ---- autoloader parameters ------------------------------------------------------
  double GetPrnOffsetX() const { return m_prn[0]; }
  double GetPrnOffsetY() const { return m_prn[1]; }
  double GetPrnWidth() const { return m_prn[2]; }
  double GetPrnHeight() const { return m_prn[3]; }
  double GetPrnRadius() const { return m_prn[4]; }
  double GetPrnBorder() const { return m_prn[5]; }
  const std::vector<DWORD>& GetLoaderDrives() const { return m_loaderDrives; }
  const std::vector<DWORD>& GetLoaderComs() const { return m_loaderComs; }
  const std::vector<CString>& GetLoaderPrinters() const { return m_loaderPrinters; }

  // Groups identical units together and numbers them (public for tests).
  static void SortDevices(std::vector<CCdxDeviceInfo>& list);
  // Parses a comma-separated number list of the autoloader section.
  static std::vector<DWORD> ParseNumberList(LPCSTR text);
  // The drive letters of the scan: every drive of the list without a letter
  // whose device node the transport knows takes one. A node "/dev/srN"
  // takes D + N, so a drive keeps its letter from run to run whatever other
  // drives are found; any other node takes the lowest letter from D on that
  // is still free. Drives beyond Z keep none.
  static void AssignDriveLetters(std::vector<CCdxDeviceInfo>& main);

 private:
  LPCSTR PrepocessDeviceMgr() const { return m_source; }
  BOOL Scan(std::vector<CCdxDeviceInfo>& main, std::vector<CCdxDeviceInfo>& changer);
  BOOL Descan(std::vector<CCdxDeviceInfo>& main, std::vector<CCdxDeviceInfo>& changer);
  void AutoloaderGlobalParam();
  CString LibraryFolder() const;

  CString m_source;
  CCdxLog* m_log;
  BOOL m_transport = FALSE;
  BOOL m_filtering = FALSE;
  BOOL m_aspiUsed = FALSE;
  BOOL m_networkScan = FALSE;
  BOOL m_broadcast = FALSE;

 public:
  BOOL m_netService = FALSE;

 private:
  DWORD m_commandTimeout;
  std::vector<DWORD> m_loaderDrives;
  std::vector<DWORD> m_loaderComs;
  std::vector<CString> m_loaderPrinters;
  double m_prn[8] = {};
  CCdxSharedDeviceTable m_table;
  HMODULE m_netLibrary = nullptr;
  std::unique_ptr<CCdxCDDB> m_cddb;
  // The drives this manager made known to the path layer (letter and node),
  // so paths on a disc in them count under their letter.
  std::vector<win32::DriveLetter> m_registeredDrives;
  void RegisterDriveNodes(CCdxLog* log);
};

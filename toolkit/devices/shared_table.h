// The machine-wide device table: one list of devices and one set of device
// locks for every toolkit process of the machine, kept in a named mapping
// guarded by a named mutex. Every count, index and text read from the
// mapping is checked before use, since any process of the user may have
// written it; a process that died holding the mutex leaves a table that the
// next one checks and repairs.
#pragma once

#include <vector>

#include "core/log.h"
#include "devices/device_info.h"
#include "mfc/cstring.h"
#include "win32/windows.h"

// Message numbers of the toolkit's resource module.
constexpr UINT kCdxMsgDeviceManager = 16944;      // log source of the device layer
constexpr UINT kCdxMsgDeviceTableFailed = 16945;  // the manager could not attach
constexpr UINT kCdxMsgDeviceTableTimeout = 16952;
constexpr UINT kCdxMsgDeviceTableFull = 16953;
constexpr UINT kCdxMsgDeviceTableRepaired = 16954;  // "%s" table name

class QEL_EXPORT CCdxSharedDeviceTable {
 public:
  static constexpr DWORD kMappingSize = 33800;
  static constexpr DWORD kMainMax = 32;
  static constexpr DWORD kChangerMax = 16;
  static constexpr DWORD kProcessMax = 32;
  static constexpr DWORD kOffMainCount = 0;
  static constexpr DWORD kOffChangerCount = 4;
  static constexpr DWORD kOffOwners = 8;
  static constexpr DWORD kOffMain = 136;
  static constexpr DWORD kOffChanger = 22408;
  static constexpr DWORD kOffProcesses = 33544;
  static constexpr DWORD kOffUseCounts = 33672;

  CCdxSharedDeviceTable() = default;
  ~CCdxSharedDeviceTable();
  CCdxSharedDeviceTable(const CCdxSharedDeviceTable&) = delete;
  CCdxSharedDeviceTable& operator=(const CCdxSharedDeviceTable&) = delete;

  // Creates or opens the mutex and mapping, locks, initialises a new table
  // and attaches the process. On success the mutex stays held.
  BOOL Open(LPCSTR source, CCdxLog* log, LPCSTR name, DWORD waitMs);
  // 1 when the mutex is owned. A mutex left by a process that ended while
  // holding it is taken over: the table is repaired and the event logged.
  BOOL Lock(CCdxLog* log, DWORD waitMs);
  BOOL Unlock(CCdxLog* log);
  // With `purge` set, drops attached processes that no longer run. Returns
  // the attached-process ids (32 entries, 0 = empty).
  std::vector<DWORD> PurgeDeadProcesses(BOOL purge);
  // +1, -1 or 0: the total use count after the change; -1 when the process
  // cannot attach.
  LONG ChangeUseCount(int delta);
  // Detaches (the last process clears the table), unmaps and releases.
  void Close();

  BOOL IsOpen() const { return m_view != nullptr; }
  LPCSTR Name() const { return m_name; }

  // ---- access with the mutex held ---------------------------------------------
  // Counts of the main (changer = FALSE) or changer list, clamped to the
  // list's size.
  DWORD Count(BOOL changer) const;
  void SetCount(BOOL changer, DWORD count);
  // 0 when the index is outside the list's size.
  BOOL GetRecord(BOOL changer, DWORD index, CCdxDeviceInfo& info) const;
  BOOL SetRecord(BOOL changer, DWORD index, const CCdxDeviceInfo& info);
  // Owner process of a main device; 0 free or out of range.
  DWORD Owner(DWORD index) const;
  BOOL SetOwner(DWORD index, DWORD processId);
  // Checks the table after a holder died: drops dead processes, owners that
  // are not attached and use counts of empty entries, clamps the counts and
  // rewrites every record's own index. Returns the number of repairs.
  DWORD Repair();

 private:
  DWORD Get(DWORD offset) const;
  void Put(DWORD offset, DWORD value);
  void Clear();
  void ReleaseHeld();

  BYTE* m_view = nullptr;
  HANDLE m_mapping = nullptr;
  HANDLE m_mutex = nullptr;
  BOOL m_held = FALSE;
  BOOL m_repairPending = FALSE;
  CCdxLog* m_log = nullptr;
  CString m_source;
  CString m_name;
};

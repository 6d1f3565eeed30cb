// CJobDevices: the one way the jobs reach the device layer. The program's
// instance forwards every call to the application's device manager; tests
// hand a session their own instance whose readers and writers record what
// the job asks of them.
#pragma once

#include <functional>
#include <memory>

#include "devices/cluster.h"
#include "devices/device_info.h"
#include "devices/interfaces.h"
#include "mfc/collections.h"
#include "win32/windows.h"

class CCdxDeviceMgr;
class CCdxLog;
class COptions;
class CWritePreparation;

class CJobDevices {
 public:
  explicit CJobDevices(CCdxDeviceMgr* manager = nullptr) : m_manager(manager) {}
  virtual ~CJobDevices() = default;

  virtual DWORD DeviceTot(BOOL changer, CCdxLog* log);
  virtual BOOL DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog* log);
  virtual CCdxCDReader* CDReaderOpen(DWORD index, DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort);
  virtual CCdxCDWriter* CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                                     CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort);
  virtual BOOL CDReaderClose(CCdxCDReader* reader, CCdxLog* log);
  virtual BOOL CDWriterClose(CCdxCDWriter* writer, CCdxLog* log);
  virtual void* QueueAllocate(DWORD blocks, DWORD blockBytes, DWORD third, CCdxLog* log, LONG timeoutMode,
                              DWORD unitTimeoutMs);
  virtual BOOL QueueFree(void* queue, CCdxLog* log);
  // The blocks of a queue from QueueAllocate that wait for the recorders;
  // FALSE when there is no queue to ask.
  virtual BOOL QueueLevel(void* queue, DWORD& used);
  virtual BOOL FilterDrive(DWORD index, BOOL hide, CCdxLog* log);
  virtual LONG NetGetLoginInfo(LPCSTR host, DWORD port, LPSTR user, LPSTR password, CCdxLog* log);
  virtual LONG NetSetLoginInfo(LPCSTR host, DWORD port, LPCSTR user, LPCSTR password, CCdxLog* log);
  // Non-zero when another process holds the device.
  virtual DWORD DeviceIsLocked(DWORD index, CCdxLog* log);
  // The display text of a changer, from one of its units.
  virtual BOOL ChangerDescription(const CCdxDeviceInfo& unit, CString& text, CCdxLog* log);

  CCdxDeviceMgr* Manager() const { return m_manager; }

 private:
  CCdxDeviceMgr* m_manager;
};

// What a session takes from the program besides its document: the devices,
// the settings store, the pause between polls and the way to the project's
// view (messages the job sends its view and waits for). A member left empty
// takes the running application's.
struct CJobEnvironment {
  CJobDevices* devices = nullptr;
  COptions* options = nullptr;
  std::function<void(DWORD)> sleep;
  std::function<LRESULT(UINT, WPARAM, LPARAM)> sendToView;
  // The layout of a mastering project; empty: the installed factory's
  // preparation of the document (write_preparation.h).
  std::shared_ptr<CWritePreparation> preparation;
};

// The environment of the running application: its device manager, its
// settings store and the real pause.
CJobEnvironment ApplicationJobEnvironment();

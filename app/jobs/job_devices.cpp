/*
 * Passes the jobs' device, reader, writer, queue and login calls on to the device manager, and
 * builds the environment that a job takes its devices, options and sleep function from. Each
 * forwarding call first checks for a manager, so without one a job sees no devices and failed
 * opens instead of a crash. The queue level is the exception to plain forwarding: it is read from
 * the queue itself.
 */
#include "jobs/job_devices.h"

#include "devices/device_mgr.h"
#include "devices/write_fifo.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"

DWORD CJobDevices::DeviceTot(BOOL changer, CCdxLog* log) { return m_manager ? m_manager->DeviceTot(changer, log) : 0; }

BOOL CJobDevices::DeviceGet(DWORD index, CCdxDeviceInfo& info, BOOL changer, CCdxLog* log) {
  return m_manager ? m_manager->DeviceGet(index, info, changer, log) : FALSE;
}

CCdxCDReader* CJobDevices::CDReaderOpen(DWORD index, DWORD blocks, CCdxCDChangerRange& range, CCdxLog* log,
                                        HANDLE abort) {
  return m_manager ? m_manager->CDReaderOpen(index, blocks, range, log, abort) : nullptr;
}

CCdxCDWriter* CJobDevices::CDWriterOpen(CArray<DWORD, DWORD>& units, DWORD minimum, DWORD maximum, DWORD blocks,
                                        CCdxCDChangerRange& range, CCdxLog* log, HANDLE abort) {
  return m_manager ? m_manager->CDWriterOpen(units, minimum, maximum, blocks, range, log, abort) : nullptr;
}

BOOL CJobDevices::CDReaderClose(CCdxCDReader* reader, CCdxLog* log) {
  return m_manager ? m_manager->CDReaderClose(reader, log) : FALSE;
}

BOOL CJobDevices::CDWriterClose(CCdxCDWriter* writer, CCdxLog* log) {
  return m_manager ? m_manager->CDWriterClose(writer, log) : FALSE;
}

void* CJobDevices::QueueAllocate(DWORD blocks, DWORD blockBytes, DWORD third, CCdxLog* log, LONG timeoutMode,
                                 DWORD unitTimeoutMs) {
  return m_manager ? m_manager->QueueAllocate(blocks, blockBytes, third, log, timeoutMode, unitTimeoutMs) : nullptr;
}

DWORD CJobDevices::DeviceIsLocked(DWORD index, CCdxLog* log) {
  return m_manager ? m_manager->DeviceIsLocked(index, log) : 0;
}

BOOL CJobDevices::ChangerDescription(const CCdxDeviceInfo& unit, CString& text, CCdxLog* log) {
  return m_manager ? m_manager->ChangerDescription(unit, text, log) : FALSE;
}

BOOL CJobDevices::QueueFree(void* queue, CCdxLog* log) { return m_manager ? m_manager->QueueFree(queue, log) : FALSE; }

// `used` is cleared first, so the caller gets 0 rather than an old value when the answer is FALSE.
BOOL CJobDevices::QueueLevel(void* queue, DWORD& used) {
  used = 0;
  // The manager's queues are write queues (QueueAllocate made them).
  if (!m_manager || queue == nullptr) return FALSE;
  // Level fills in both numbers; the free count is dropped here.
  DWORD free = 0;
  static_cast<CWriteFifo*>(queue)->Level(used, free);
  return TRUE;
}

BOOL CJobDevices::FilterDrive(DWORD index, BOOL hide, CCdxLog* log) {
  return m_manager ? m_manager->FilterDrive(index, hide, log) : FALSE;
}

// Here and in NetSetLoginInfo a missing manager gives -1, not the 0 or FALSE of the other calls.
LONG CJobDevices::NetGetLoginInfo(LPCSTR host, DWORD port, LPSTR user, LPSTR password, CCdxLog* log) {
  return m_manager ? m_manager->NetGetLoginInfo(host, port, user, password, log) : -1;
}

LONG CJobDevices::NetSetLoginInfo(LPCSTR host, DWORD port, LPCSTR user, LPCSTR password, CCdxLog* log) {
  return m_manager ? m_manager->NetSetLoginInfo(host, port, user, password, log) : -1;
}

// Without an application object only the sleep function is set; devices and options keep what the
// CJobEnvironment constructor gave them.
CJobEnvironment ApplicationJobEnvironment() {
  CJobEnvironment environment;
  CMivoApp* app = MivoApp();
  if (app != nullptr) {
    // One forwarding object for the life of the process; it holds nothing but
    // the manager's address, which the application keeps until it exits.
    static CJobDevices* devices = nullptr;
    static CCdxDeviceMgr* forManager = nullptr;
    // The object is made on the first call and again when the application's manager has another
    // address; otherwise every call hands out the same one. Replacing it deletes the old object,
    // so a devices pointer from an earlier environment must not be used after such a change. The
    // environment does not own the pointer.
    if (devices == nullptr || forManager != app->GetDeviceMgr()) {
      delete devices;
      devices = new CJobDevices(app->GetDeviceMgr());
      forManager = app->GetDeviceMgr();
    }
    environment.devices = devices;
    environment.options = app->GetOptions();
  }
  environment.sleep = [](DWORD ms) { Sleep(ms); };
  return environment;
}

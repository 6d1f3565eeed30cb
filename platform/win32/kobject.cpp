#include "win32/kobject.h"

#include "win32/errors.h"

namespace win32 {

KernelObject::~KernelObject() = default;

bool KernelObject::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return true;
  }
  return false;
}

KernelObject* FromHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || handle == QEL_PSEUDO_THREAD_HANDLE) {
    return nullptr;
  }
  return static_cast<KernelObject*>(handle);
}

}  // namespace win32

BOOL CloseHandle(HANDLE handle) {
  win32::KernelObject* object = win32::FromHandle(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->OnClose();
  object->Release();
  return TRUE;
}

// Kernel objects behind HANDLE values. Every HANDLE handed out by this layer
// (events, mutexes, semaphores, threads, processes, files, mappings, find
// searches) points at a reference-counted KernelObject; CloseHandle drops one
// reference. Objects that can be waited on derive from the waitable base
// declared in sync.h.
#pragma once

#include <atomic>

#include "win32/types.h"

namespace win32 {

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when this was the last reference and the object is gone.
  bool Release();

  // Called by CloseHandle before the reference is dropped; files flush and
  // close their descriptor here even when another reference remains.
  virtual void OnClose() {}

  // The file descriptor behind the handle, for objects that have one (files);
  // file mappings map it. -1 for every other object.
  virtual int NativeDescriptor() const { return -1; }

  // A short name of the kind of object, for diagnostics ("event", "file").
  virtual const char* Kind() const = 0;

 private:
  std::atomic<long> refs_{1};
};

// Wraps a new object (reference count 1) as a HANDLE.
inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }

// The object behind a handle, or nullptr for null, INVALID_HANDLE_VALUE and
// the pseudo handles. No reference is added.
KernelObject* FromHandle(HANDLE handle);

// The object behind a handle if it is of type T, else nullptr.
template <class T>
T* HandleAs(HANDLE handle) {
  return dynamic_cast<T*>(FromHandle(handle));
}

}  // namespace win32

// Pseudo handles for the calling process and thread (GetCurrentProcess,
// GetCurrentThread); they need no CloseHandle.
#define QEL_PSEUDO_PROCESS_HANDLE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define QEL_PSEUDO_THREAD_HANDLE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))

QEL_EXPORT BOOL CloseHandle(HANDLE handle);
QEL_EXPORT BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                                DWORD access, BOOL inherit, DWORD options);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

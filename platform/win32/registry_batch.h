// Many registry changes written in one go (see registry.h for the hives and
// how every change is written).
#pragma once

#include <memory>

#include "win32/registry.h"

namespace win32 {

struct RegistryBatchState;

// A run of many changes written in one go. While a batch lives, the changes
// its thread makes are kept in memory and each hive they change is written
// once, when the batch ends (Finish or the destructor): one durable
// replacement of the file instead of one per change. The batch holds the
// file lock of every hive it changes until then, so no other process changes
// such a hive meanwhile; other processes see the changes when they are
// written, and a crash before that loses the batch's changes, never the
// hive. Changes made on other threads are written at once as usual (with
// the batch's changes so far). A batch made while its thread already has
// one adds to that one. RegFlushKey writes the changes a batch holds back
// in the key's hive at once.
class QEL_EXPORT RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;

  // Writes the changed hives and releases their locks; later changes of the
  // thread are written at once. Returns ERROR_SUCCESS or the Win32 code of
  // the first hive that could not be written (its changes are then lost).
  DWORD Finish();

 private:
  std::unique_ptr<RegistryBatchState> state_;
};

}  // namespace win32

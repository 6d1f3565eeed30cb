// Import of the file system of an existing session into the layout: the
// folders and files that a toolkit file-system source (the importer over an
// old session) lists become generated rows whose data stays on the old
// session.
#pragma once

#include "image/filesys_interface.h"
#include "layout/layout_model.h"

class CCdxLog;

// Imported file rows carry this bit in their kind: the data is taken from
// the old session.
inline constexpr LONG kFSKindFromOldSession = 0x40000000;

// Image offsets of imported rows.
namespace LayoutIcon {
inline constexpr int kImportedFolder = 40;
inline constexpr int kImportedAttribute = 21;
}  // namespace LayoutIcon

// Bounds of an imported tree: folders deeper than this stop the import.
inline constexpr DWORD kImportDepthMost = 256;

// Messages of the import (event source text 6058).
inline constexpr DWORD kMsgImportStopped = 7484;  // "%s": the folder where the import stopped

struct SImportOptions {
  BOOL hybrid = FALSE;
  CCdxLog* log = nullptr;
  // The icon of a file's name (normal and selected); -1 for none.
  int (*fileIcon)(const CString& name) = nullptr;
};

// Adds the folders and files that `source` lists below the parent id held
// in `entry` (-1: the top) under `parentRow`. The walk is iterative; a
// folder met twice (a loop) or a tree deeper than kImportDepthMost stops
// the import with event kMsgImportStopped and answers -1. Otherwise answers
// the result of the top level's FindClose, or -1 when the source refuses
// its FindFirst.
int AddImportedFileSystem(CLayoutModel& model, LayoutRowId parentRow, CCdpFileSysInterface& source, CCdpFileData& entry,
                          const SImportOptions& options);

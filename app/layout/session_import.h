// The file system of an earlier session of the target disc shown in the
// layout: when the row of one of the disc's data tracks is expanded, the
// track's ISO 9660 / Joliet / UDF tree is read through the project's first
// writer and becomes imported rows below it (not saved with the project;
// read again at each expansion).
#pragma once

#include "layout/layout_model.h"

class CCdxDeviceMgr;
class CMivoDoc;

// Messages of the session import (source text 6058).
inline constexpr UINT kMsgImportAudioProject = 7453;  // an audio project reads no file system
inline constexpr UINT kMsgImportUnreadable = 6643;    // the track's file system cannot be read
inline constexpr UINT kTextImportPlaceholder = 7454;  // the placeholder row of a track not read yet

struct SSessionImport {
  CMivoDoc* document = nullptr;
  CCdxDeviceMgr* devices = nullptr;
  // The project's disc kind (3: audio).
  DWORD discKind = 0;
  // The layout's volume name was set by the user: the import leaves it.
  BOOL volumeNameSet = FALSE;
  // Set while the disc is read.
  BOOL* busy = nullptr;
  // Icons of imported file names; none: no icon.
  int (*fileIcon)(const CString& name) = nullptr;
};

// Reads the file system of track `track` of session `session` of the
// target TOC into imported rows below `row`, in place of its placeholder
// row. FALSE (event 7453) for an audio project; TRUE otherwise, also when
// nothing could be read (no writer, a track outside the target TOC, a
// medium that does not mount); a file system that cannot be read leaves
// the placeholder (event 6643).
BOOL ImportSessionFileSystem(CLayoutModel& model, LayoutRowId row, DWORD session, DWORD track,
                             const SSessionImport& how);

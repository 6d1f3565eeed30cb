// Write preparation of a mastering layout: binding the layout to its
// project document (capacity, volume texts and dates into the image record
// whose file-system source is the layout), turning the layout into the
// target TOC that the writer needs, and hiding the drives that take no part
// in a mastering job.
//
// The document's TOC list has fixed roles: entry 0 the sessions built from
// the layout, entry 1 the target medium as last read, entry 2 a copy of the
// finished target TOC.
#pragma once

#include "core/toc.h"
#include "image/image_data.h"
#include "layout/fs_database.h"
#include "layout/layout_host.h"

class CCdxDeviceMgr;
class CMivoDoc;

// Blocks of a CD and a DVD project's image record.
inline constexpr DWORD kCDImageBlocks = 449700;
inline constexpr DWORD kDVDImageBlocks = 5000000;

// Event of a preparation that could not read the layout (source text 6058).
inline constexpr UINT kMsgPrepareNoRecorder = 7490;  // the image recorder could not be opened

class CLayoutWritePrep {
 public:
  CLayoutWritePrep(CLayoutModel& model, CFSDataBase& source) : m_model(model), m_source(source) {}

  ILayoutHost* host = nullptr;
  CCdxDeviceMgr* devices = nullptr;
  // The image record of the layout (its file-system source is the layout's
  // CFSDataBase once attached).
  CCdpImageData imageRecord;
  // The capacity clamped to the document's limit.
  DWORD blockLimit = 0;
  // Whether the disc that is appended to already follows Mode 1 or Mode 2
  // (set by the last PrepareWrite).
  BOOL discFollowsMode1 = FALSE, discFollowsMode2 = FALSE;
  // The restored-layout flag of the pane (cleared here).
  BOOL restoredLayout = FALSE;

  // Binds the layout to a CD or DVD mastering document.
  void AttachToDocument(CMivoDoc* document);
  CMivoDoc* Document() const { return m_document; }

  // Builds the document's target TOC from the layout. 1 when the target
  // TOC was prepared (or the layout mode needs nothing), 0 when there is no
  // document, when the target is not ready and its TOC has no session,
  // when the image recorder cannot be opened (error event 7490) or when
  // the medium's TOC has no session to append to.
  BOOL PrepareWrite(BOOL reread);

  // Hides (1) the drives that are writers of the project or hold no
  // layout source, or shows every drive again (0). Always 1.
  BOOL FilterSourceDrives(BOOL hide);

 private:
  // The data-track mode of a layout track.
  DWORD DataMode() const;
  void SetCapacity();
  // Entry 1 and entry 0 into the target TOC; FALSE when entry 1 has no
  // session.
  BOOL AssembleTarget();
  void ErrorEvent(UINT id);

  CLayoutModel& m_model;
  CFSDataBase& m_source;
  CMivoDoc* m_document = nullptr;
};

/*
 * Reads one track's file system through the project's first writer and replaces the rows below the
 * track's row with the tree found there. The request is checked first, then the reader is opened
 * and the medium mounted; the block source built on that reader feeds the parser, whose result is
 * added to the model. Once the reader is open, every way out closes it. Only an audio project
 * answers FALSE, so TRUE does not mean that rows were added.
 */
#include "layout/session_import.h"

#include <cstring>

#include "core/log.h"
#include "core/toc.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "devices/reader_import.h"
#include "image/image_data.h"
#include "image/iso_import.h"
#include "layout/layout_import.h"
#include "shell/mivo_doc.h"

namespace {

void ImportEvent(CCdxLog* log, DWORD type, UINT id) {
  if (log == nullptr) return;
  CString source;
  source.LoadString(6058);
  log->Event(source.GetString(), type, 3, id, id);
}

// Folder rows below `row` show the bytes of their files.
void RefreshFolderSizes(CLayoutModel& model, LayoutRowId row) {
  // The walk goes through all levels and ends at the first row that is no longer below `row`.
  for (LayoutRowId r = model.FirstChild(row); r != 0 && model.IsBelow(r, row); r = model.NextInOrder(r)) {
    const FSItemInfo* rec = model.Record(r);
    if (rec == nullptr || !rec->IsFolder() || rec->Audio != nullptr) continue;
    ULONGLONG total = 0;
    DWORD tracks = 0, files = 0;
    model.SumItemSizes(r, total, 0, tracks, files);
    model.SetText(r, 1, CdxGetSizeDescription(total, TRUE));
  }
}

}  // namespace

BOOL ImportSessionFileSystem(CLayoutModel& model, LayoutRowId row, DWORD session, DWORD track,
                             const SSessionImport& how) {
  if (row == 0) return TRUE;
  CMivoDoc* doc = how.document;
  CCdxLog* log = doc != nullptr ? doc->m_log : nullptr;
  if (how.discKind == 3) {
    ImportEvent(log, 0, kMsgImportAudioProject);
    return FALSE;
  }
  if (doc == nullptr || how.devices == nullptr || doc->m_writerIndexes.empty()) return TRUE;
  CCdxDeviceInfo writer;
  if (!how.devices->DeviceGet(doc->m_writerIndexes[0], writer, FALSE, log)) return TRUE;
  CCdxCDChangerRange range;
  CCdxCDReader* reader = how.devices->CDReaderOpen(writer.m_Index, writer.m_BlocksMax, range, log, doc->m_abortEvent);
  if (reader == nullptr) return TRUE;
  CCdxTOC& target = doc->m_targetTOC;
  // Both indexes are checked against the target TOC before they are used to fetch the track.
  if (session >= target.SessionTot() || track >= target.SessionGet(session).TrackTot()) {
    how.devices->CDReaderClose(reader, log);
    return TRUE;
  }
  CCdxMedium medium = target.SessionGet(session).TrackGet(track).m_medium;
  if (!reader->MediumMount(medium, 0xFFFFFFFEu)) {
    how.devices->CDReaderClose(reader, log);
    return TRUE;
  }
  // Set only after the last early return, so the flag cannot stay on when nothing is read.
  if (how.busy != nullptr) *how.busy = TRUE;
  CCdxReaderImport blocks(*reader, target, session, track, log);
  CCdi cdi;
  if (cdi.Initialize(&blocks, FALSE) != CdiOk) {
    ImportEvent(log, 2, kMsgImportUnreadable);
    // The placeholder stays (or comes back) so that the row can be read
    // again later.
    const LayoutRowId first = model.FirstChild(row);
    // A row without a record is the placeholder. One is added when there are no rows or the first
    // is an imported one, so repeated failures on an unread track do not pile up placeholders.
    if (first == 0 || model.Record(first) != nullptr) {
      CString placeholder;
      placeholder.LoadString(kTextImportPlaceholder);
      model.InsertRow(row, kInsertLast, placeholder, -1, -1, nullptr);
    }
  } else {
    // What the disc holds but no name tree names stays out, each named.
    cdi.LogLeftOut(log);
    CCdpImageData info;
    cdi.GetInfo(info);
    // A name that the user set or that is already present wins; otherwise the disc's name is cut
    // to its first 32 characters.
    if (!how.volumeNameSet && model.volumeTexts[0].IsEmpty()) {
      model.volumeTexts[0] = CString(info.m_volumeId).Left(32);
    }
    {
      auto guard = model.WriteLock();
      // The placeholder (and rows of an earlier read) give way to the tree.
      for (LayoutRowId c = model.FirstChild(row); c != 0; c = model.FirstChild(row)) {
        // The placeholder has no record, so it needs only the row deletion below. The loop fetches
        // the first child anew each time because the current one is gone.
        if (model.Record(c) != nullptr) model.DeleteItemTree(c, FALSE);
        model.DeleteRow(c);
      }
    }
    CCdpFileData entry;
    entry.m_sourceValue = 0xFFFFFFFFu;
    SImportOptions options;
    options.log = log;
    options.hybrid = doc->m_hybrid;
    options.fileIcon = how.fileIcon;
    AddImportedFileSystem(model, row, cdi, entry, options);
    // Runs after the import because a folder's size is the sum of the file rows now below it.
    RefreshFolderSizes(model, row);
  }
  // Reached after a failed Initialize too. The parser reads through the reader, so it is shut down
  // before the medium is released and the reader closed.
  cdi.Deinitialize();
  // The disc stays in the recorder: the write follows.
  reader->MediumRelease(0);
  if (how.busy != nullptr) *how.busy = FALSE;
  how.devices->CDReaderClose(reader, log);
  return TRUE;
}

/*
 * Prepares a layout for writing and keeps the document's tables of contents in step with it.
 * AttachToDocument comes first: it ties the image record to the layout's file source and sets the
 * capacity, and several helpers use the document without checking it. PrepareWrite lets the
 * recorder measure the image record, has AssembleTarget join the result to the sessions on the
 * medium, and then refreshes the rows. In the document's list, entry 0 is the layout being worked
 * on, 1 the medium and 2 the prepared result. VerifySourceFiles and FilterSourceDrives look after
 * the files and drives the data comes from.
 */
#include "layout/write_prep.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "shell/mivo_doc.h"
#include "win32/sync.h"

namespace {

// Offsets that are added to the model's iconBase; the disc, session and track icons differ by data
// mode.
constexpr int kIconDisc1 = 27, kIconDisc2 = 29, kIconDiscAudio = 28;
constexpr int kIconSession2 = 30;
constexpr int kIconTrack1 = 15, kIconTrack2 = 16;

// FILETIME counts 100-nanosecond steps from 1601, and 11644473600 seconds lie between that and the
// Unix epoch. A time of 0 therefore becomes 116444736000000000, split into a low and a high half.
FILETIME TimeToFileTime(time_t t) {
  ULONGLONG v = (static_cast<ULONGLONG>(t) + 11644473600ull) * 10000000ull;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}  // namespace

// The image record gets the full size of the disc type, while blockLimit takes the document's own
// setting, cut down to that size if it is larger. Needs an attached document.
void CLayoutWritePrep::SetCapacity() {
  const BOOL dvd = m_document->m_dvdFlag;
  imageRecord.m_capacity = dvd ? kDVDImageBlocks : kCDImageBlocks;
  const DWORD limit = dvd ? m_document->m_dvdCapacity : m_document->m_cdCapacity;
  blockLimit = std::min(limit, imageRecord.m_capacity);
}

void CLayoutWritePrep::AttachToDocument(CMivoDoc* document) {
  // The walk is reset even when detaching with null, so no position from the previous document
  // remains.
  m_source.ResetWalk();
  m_document = document;
  if (document == nullptr) return;
  SetCapacity();
  imageRecord.m_startAddress = 0;
  imageRecord.m_flags = 0;
  const CString& volume = m_model.volumeTexts[0];
  imageRecord.SetVolumeName(volume.IsEmpty() ? nullptr : volume.GetString());
  // The third date word is the fixed item date, a time value in seconds.
  const time_t fixed = static_cast<time_t>(static_cast<DWORD>(document->m_dateSet));
  m_model.fixedFileDate = fixed;
  // Zero means that no fixed date is chosen, so the record's date is only set for other values.
  if (fixed != 0) imageRecord.m_fixedDate = TimeToFileTime(fixed);
  CString library;
  CdxGetLibraryID(library);
  m_model.volumeTexts[6] = library;
  m_source.StoreVolumeTexts(imageRecord);
  imageRecord.SetFileSystemInterface(&m_source);
  while (document->m_tocList.size() < 3) document->m_tocList.emplace_back();
  m_source.tempFolder = document->m_tempFolder;
}

// Type 0 data is written in mode 2 and other data in mode 1, unless PrepareWrite found that the
// disc calls for the opposite. Type 0 on a disc that already has a mode 1 session gives 1. The
// answer holds only after PrepareWrite has set the two flags.
DWORD CLayoutWritePrep::DataMode() const {
  if (m_document->m_dataType == 0) return discFollowsMode1 ? 1 : 2;
  return discFollowsMode2 ? 2 : 1;
}

void CLayoutWritePrep::ErrorEvent(UINT id) {
  if (m_document == nullptr || m_document->m_log == nullptr) return;
  CString source;
  source.LoadString(6058);
  m_document->m_log->Event(source.GetString(), 2, 3, id, id);
}

// Builds the target from the medium in list[1] and the new sessions in list[0]. If the medium has
// one closed and one open session and one is new, the result is the closed one, the new one and,
// if the disc stays open, a fresh open one. FALSE is returned before the target is touched.
BOOL CLayoutWritePrep::AssembleTarget() {
  CMivoDoc* doc = m_document;
  CCdxTOC& target = doc->m_targetTOC;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  if (list[0].SessionTot() == 0) return FALSE;
  // Album text and catalog number belong to the target, not to the medium, so they are saved
  // before the assignment from list[1] overwrites them.
  const bool keepAlbum = target.m_albums.GetSize() > 0;
  CCdxTextAlbum album;
  if (keepAlbum) album = target.m_albums[0];
  BYTE catalog[13];
  std::memcpy(catalog, target.m_catalog, sizeof(catalog));
  target = list[1];
  std::memcpy(target.m_catalog, catalog, sizeof(catalog));
  // The assignment also replaced the validity flag, so it is set again when there is a catalog
  // number.
  if (catalog[0] != 0) target.m_catalogValid = 1;
  if (keepAlbum) {
    if (target.m_albums.GetSize() > 0) {
      target.m_albums[0] = album;
    } else {
      target.m_albums.Add(album);
    }
  }
  target.m_firstSession = 1;
  target.m_firstTrack = 1;
  // The new sessions take the place of the medium's open session; a blank
  // medium that reports no session at all gets them as its first.
  INT_PTR first = 0;
  if (target.m_sessions.GetSize() > 0) {
    target.m_sessions[target.m_sessions.GetSize() - 1] = list[0].m_sessions[0];
    // Session 0 has just taken the open session's place; starting the loop at 1 keeps it from
    // being added twice.
    first = 1;
  }
  for (INT_PTR s = first; s < list[0].m_sessions.GetSize(); ++s) target.m_sessions.Add(list[0].m_sessions[s]);
  const BOOL closes = doc->m_dvdFlag ? doc->m_closeDVD : doc->m_closeCD;
  // PrepareWrite uses the same condition to find the new session, so the two must stay alike.
  if (!closes) {
    CCdxSession open;
    open.m_type = 4;
    target.m_sessions.Add(open);
  }
  return TRUE;
}

// TRUE also covers the cases with nothing to measure. FALSE means there is no document, no usable
// target, no recorder, or a layout that could not be read; the target TOC is then left as it was.
BOOL CLayoutWritePrep::PrepareWrite(BOOL reread) {
  (void)reread;
  CMivoDoc* doc = m_document;
  if (doc == nullptr) return FALSE;
  CCdxTOC& target = doc->m_targetTOC;
  if (!doc->m_targetReady && target.SessionTot() == 0) return FALSE;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  while (list.size() < 3) list.emplace_back();
  list[0] = target;
  list[0].m_firstSession = 1;
  list[0].m_firstTrack = 1;
  SetCapacity();

  // New data tracks follow the disc they are appended to.
  discFollowsMode1 = discFollowsMode2 = FALSE;
  // With at most one session in the medium's TOC there is no earlier data to follow, and the data
  // type alone decides.
  if (list[1].SessionTot() <= 1) {
    if (doc->m_dataType == 0) {
      imageRecord.m_flags |= CDP_FLAG_XA;
    } else {
      imageRecord.m_flags &= ~CDP_FLAG_XA;
    }
  } else {
    BOOL any1 = FALSE, any2 = FALSE;
    for (DWORD s = 0; s < target.SessionTot(); ++s) {
      any1 = any1 || target.SessionGet(s).m_type == 1;
      any2 = any2 || target.SessionGet(s).m_type == 2;
    }
    // When the disc holds sessions of both types, the chosen type wins: type 1 data follows the
    // type 2 session and DataMode gives 2, while type 0 data follows the type 1 session and
    // DataMode gives 1.
    if (doc->m_dataType == 1 && any2) {
      imageRecord.m_flags |= CDP_FLAG_XA;
      discFollowsMode2 = TRUE;
    } else if (doc->m_dataType == 0) {
      if (!any1) imageRecord.m_flags |= CDP_FLAG_XA;
      if (any1) discFollowsMode1 = TRUE;
    }
  }
  const CString volume = m_model.volumeTexts[0];
  // Set again because the volume text may have changed since the document was attached.
  imageRecord.SetVolumeName(volume.IsEmpty() ? nullptr : volume.GetString());
  const LayoutRowId root = m_model.nodeSlots[0];

  switch (m_model.layoutMode) {
    case LayoutMode::kNone:
      list[1] = target;
      list[2] = target;
      if (!volume.IsEmpty()) doc->m_volume[0] = volume;
      if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);
      m_model.SetImages(root, m_model.iconBase + LayoutIcon::kRoot, m_model.iconBase + LayoutIcon::kRoot);
      return TRUE;
    case LayoutMode::kData:
    case LayoutMode::kDataOther:
      break;
    default:
      // Layouts with tracks from files are prepared by their own branches.
      return TRUE;
  }

  const SLayoutTotals& totals = m_model.totals;
  // All three totals have to be zero: a layout of empty files or bare folders has no bytes but
  // still has to be written.
  if (totals.totalBytes == 0 && totals.fileCount == 0 && totals.folderCount == 0) {
    // Nothing to write: the medium stays as it is.
    list[1] = target;
    list[2] = target;
    if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);
    m_model.SetEditMode(root, 0, 0);
    return TRUE;
  }

  CCdxLog* log = doc->m_log;
  CCdxDeviceInfo recorder;
  CCdxCDReader* reader = nullptr;
  if (devices != nullptr && devices->DeviceGet(0, recorder, FALSE, log)) {
    CCdxCDChangerRange range;
    reader = devices->CDReaderOpen(recorder.m_Index, recorder.m_BlocksMax, range, log, nullptr);
  }
  if (reader == nullptr) {
    // Without the recorder the layout cannot be measured: the write is
    // refused rather than prepared from an old TOC.
    ErrorEvent(kMsgPrepareNoRecorder);
    m_model.SetEditMode(root, 0, 0);
    return FALSE;
  }
  CCdxTOC layoutToc;
  CCdxMedium medium;
  // The image record itself is mounted as a medium, so the TOC that is read describes the layout
  // as it would be written.
  medium.SetDataBase(&imageRecord, FALSE);
  BOOL read = FALSE;
  if (reader->MediumMount(medium, 0xFFFFFFFEu)) {
    // The order matters: session 0 and its tracks are only looked at once the read has succeeded
    // and a session exists.
    read = reader->TOCRead(layoutToc, 0) && layoutToc.SessionTot() > 0 && layoutToc.SessionGet(0).TrackTot() > 0;
    reader->MediumRelease(1);
  }
  const DWORD mode = DataMode();
  if (read) {
    CCdxSession& session = layoutToc.SessionGet(0);
    session.m_type = mode;
    CCdxTrack& track = session.TrackGet(0);
    track.m_processing = 1;
    track.m_mode = mode;
    // The writer takes the track's blocks from the layout's image record.
    track.m_medium.SetDataBase(&imageRecord, FALSE);
    // Copied only after mode and medium are set, because AssembleTarget takes the sessions from
    // list[0].
    list[0] = layoutToc;
  }
  // After a failed read list[0] still holds a copy of the target. Without the first condition the
  // disc's own sessions would be joined on as if they were new.
  const BOOL assembled = read && AssembleTarget();
  // Closed before the result is examined, so the failure path below doesn't leave the reader open.
  devices->CDReaderClose(reader, log);
  if (!assembled) {
    ErrorEvent(kMsgPrepareNoRecorder);
    m_model.SetEditMode(root, 0, 0);
    return FALSE;
  }
  if (layoutToc.m_title.GetLength() > 0) doc->m_volume[0] = layoutToc.m_title;
  list[0] = target;
  if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);

  // The new data session: the last one, or the one before an open session
  // appended after it.
  const BOOL closes = doc->m_dvdFlag ? doc->m_closeDVD : doc->m_closeCD;
  const DWORD sessions = target.SessionTot();
  // With three sessions in the target the new one has index 2 if the disc is closed, and index 1
  // if an open session follows it. AssembleTarget has put in at least the new session, plus the
  // open one when needed, so the subtraction stays in range.
  const DWORD newSession = closes ? sessions - 1 : sessions - 2;
  const LayoutRowId sessionRow = m_model.nodeSlots[1], trackRow = m_model.nodeSlots[2];
  CString name, kind, address, length;
  target.Description(name, kind, address, length, newSession, static_cast<DWORD>(-1), static_cast<DWORD>(-1), FALSE);
  const CCdxSession& built = target.SessionGet(newSession);
  // Widened to 64 bits before the multiplication: 4194304 KB times 1024 is exactly 4 GB and would
  // wrap to 0 in 32 bits.
  const CString sessionSize = CdxGetSizeDescription(static_cast<ULONGLONG>(built.SizeKB()) * 1024, TRUE);
  const CString trackSize =
      CdxGetSizeDescription(static_cast<ULONGLONG>(built.TrackGet(0).SizeKB()) * 1024, TRUE);
  if (sessionRow != 0) {
    m_model.SetText(sessionRow, 0, name);
    m_model.SetText(sessionRow, 1, sessionSize);
    // On a DVD column 7 shows the size; on a CD columns 6 and 7 show the start address and the
    // length.
    if (doc->m_dvdFlag) {
      m_model.SetText(sessionRow, 7, sessionSize);
    } else {
      m_model.SetText(sessionRow, 6, address);
      m_model.SetText(sessionRow, 7, length);
    }
    const int icon = m_model.iconBase + (mode == 2 ? kIconSession2 : LayoutIcon::kSession);
    m_model.SetImages(sessionRow, icon, icon);
  }
  if (trackRow != 0) {
    CString tname, tkind, taddress, tlength;
    target.Description(tname, tkind, taddress, tlength, newSession, 0, static_cast<DWORD>(-1), FALSE);
    m_model.SetText(trackRow, 1, trackSize);
    if (doc->m_dvdFlag) {
      m_model.SetText(trackRow, 7, trackSize);
    } else {
      m_model.SetText(trackRow, 6, taddress);
      m_model.SetText(trackRow, 7, tlength);
      m_model.SetEditMode(trackRow, 6, 3);
    }
    const int icon = m_model.iconBase + (mode == 2 ? kIconTrack2 : kIconTrack1);
    m_model.SetImages(trackRow, icon, icon);
  }
  CString summary;
  FormatDiscSummary(TRUE, TRUE, target, summary);
  m_model.SetText(root, 0, summary);
  const int discIcon = m_model.iconBase + (mode == 2 ? kIconDisc2 : kIconDisc1);
  m_model.SetImages(root, discIcon, discIcon);
  (void)kIconDiscAudio;
  // Stored last, so entry 2 changes only when the preparation has gone through.
  list[2] = target;
  m_model.SetEditMode(root, 0, 0);
  restoredLayout = FALSE;
  return TRUE;
}

// With hide set, a drive is filtered when it is a writer or when no file in the layout comes from
// it. A plain drive D: with driveCounts[3] at 2 is left alone. Without hide, index -1 lifts the
// filter for all drives at once.
BOOL CLayoutWritePrep::FilterSourceDrives(BOOL hide) {
  if (devices == nullptr) return TRUE;
  CCdxLog* log = m_document != nullptr ? m_document->m_log : nullptr;
  if (!hide) {
    devices->FilterDrive(static_cast<DWORD>(-1), FALSE, log);
    return TRUE;
  }
  const DWORD total = devices->DeviceTot(FALSE, log);
  for (DWORD i = 0; i < total; ++i) {
    CCdxDeviceInfo info;
    if (!devices->DeviceGet(i, info, FALSE, log)) continue;
    // Devices without a drive letter are passed over; the check also keeps the index into
    // driveCounts within 0 to 25.
    if (info.m_DriveLetter < 0 || info.m_DriveLetter > 25) continue;
    const DWORD letter = static_cast<DWORD>(info.m_DriveLetter);
    const BOOL writer = m_document != nullptr && letter < m_document->m_driveProps.size() &&
                        (m_document->m_driveProps[letter] & 1) != 0;
    if (writer || m_model.totals.driveCounts[letter] == 0) devices->FilterDrive(i, TRUE, log);
  }
  return TRUE;
}

// The callback has to finish the change before it returns: VerifySourceFiles passes a function
// that refers to its local variables and reads the result straight afterwards.
void CLayoutWritePrep::RunOnUiThread(const std::function<void()>& change) {
  if (onUiThread) {
    onUiThread(change);
  } else {
    change();
  }
}

// Works in three steps: copy the file rows under the read lock, compare them with the disk and ask
// without a lock, then apply the answers under the write lock. Returns the number of files left in
// the layout. An abort ends the checking early, but answers already given are still applied.
DWORD CLayoutWritePrep::VerifySourceFiles() {
  CMivoDoc* doc = m_document;
  CCdxLog* log = doc != nullptr ? doc->m_log : nullptr;
  HANDLE abort = doc != nullptr ? doc->m_abortEvent : nullptr;
  // The file rows to check, taken once: the check asks questions and must
  // not hold the layout while it waits for their answers.
  struct SFile {
    // The row id is kept rather than the record's pointer, since the layout can change while a
    // question is open; the id is looked up again before use.
    LayoutRowId row;
    CString path, name;
    ULONGLONG size;
    FILETIME written;
  };
  std::vector<SFile> files;
  {
    auto lock = m_model.ReadLock();
    for (LayoutRowId r = m_model.FirstChild(0); r != 0; r = m_model.NextInOrder(r)) {
      const FSItemInfo* rec = m_model.Record(r);
      if (rec == nullptr || rec->Data == nullptr || rec->IsFolder() || rec->IsGenerated()) continue;
      // Rows that already have a disc address, have no content or are zero-filled are not compared
      // with a source file.
      if (rec->Data->DiscAddress != -1 || rec->Data->NoContent || rec->Data->IsZeroFill()) continue;
      files.push_back({r, rec->SourcePath(), rec->DisplayName(), rec->Data->ByteSize, rec->Data->LastWriteTime});
    }
  }
  CString source;
  source.LoadString(6058);
  auto ask = [&](UINT flags, UINT id, const CString& name) {
    if (askQuestion) return askQuestion(flags, id, name);
    return log != nullptr ? log->MessageBoxA(flags, id, name.GetString()) : kVerifyKeep;
  };
  // Zero means nothing is remembered yet. Missing and changed files are remembered separately, so
  // an answer to one kind never decides the other.
  int rememberedMissing = 0, rememberedChanged = 0;
  std::vector<LayoutRowId> removals;
  std::vector<std::pair<LayoutRowId, WIN32_FIND_DATA>> refreshes;
  for (const SFile& f : files) {
    if (abort != nullptr && ::WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) break;
    // Only a retry goes round again; the other paths leave the loop after one look at the file.
    for (;;) {
      WIN32_FIND_DATA find{};
      HANDLE h = ::FindFirstFile(f.path, &find);
      const bool found = h != INVALID_HANDLE_VALUE;
      if (found) ::FindClose(h);
      // Being listed in the folder is not enough: a file that cannot be opened for reading is
      // treated as missing.
      HANDLE file = found ? ::CreateFile(f.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                          : INVALID_HANDLE_VALUE;
      if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        const ULONGLONG size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
        const bool same = size == f.size && ::CompareFileTime(&find.ftLastWriteTime, &f.written) == 0;
        if (same) break;
        if (log != nullptr) log->Event(source.GetString(), 0, 3, kMsgSourceChanged, kMsgSourceChanged, f.path.GetString());
        int answer = rememberedChanged;
        if (answer == 0) {
          const int raw = ask(0x80000023u, kMsgSourceChangedQuestion, f.name);
          // The low 16 bits are the answer and bit 31 is the ticked box. 0x80000007 removes this
          // file and later changed ones without asking again.
          answer = raw & 0xFFFF;
          if ((static_cast<unsigned>(raw) & 0x80000000u) != 0) rememberedChanged = answer;
        }
        if (answer == 2) {
          if (abort != nullptr) ::SetEvent(abort);
        } else if (answer == 7) {
          removals.push_back(f.row);
        } else if (answer == 6) {
          // The find data travels with the row, so the layout later gets exactly the size and
          // times that were compared here.
          refreshes.emplace_back(f.row, find);
        }
        break;
      }
      if (log != nullptr) log->Event(source.GetString(), 0, 3, kMsgSourceMissing, kMsgSourceMissing, f.path.GetString());
      int answer = rememberedMissing;
      if (answer == 0) {
        const int raw = ask(0xC0000022u, kMsgSourceMissingQuestion, f.name);
        answer = raw & 0xFFFF;
        // Stop and retry are never remembered. A remembered retry would test a missing file
        // forever without another question.
        if ((static_cast<unsigned>(raw) & 0x80000000u) != 0 && answer != 2 && answer != 4) rememberedMissing = answer;
      }
      if (answer == 4) continue;  // retry
      if (answer == 2 && abort != nullptr) ::SetEvent(abort);
      if (answer == 7) removals.push_back(f.row);
      break;
    }
    if (abort != nullptr && ::WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) break;
  }
  // The layout changes on the thread that owns its windows.
  DWORD left = 0;
  RunOnUiThread([&] {
    auto guard = m_model.WriteLock();
    for (const auto& [row, find] : refreshes) {
      FSItemInfo* rec = m_model.Record(row);
      // The row may have lost its record while the questions were open.
      if (rec == nullptr || rec->Data == nullptr) continue;
      const ULONGLONG size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
      // The old size has to come off before the record is updated. The smaller value is taken
      // because the total is unsigned: 100 minus 120 would wrap to a huge number, while this gives
      // 0.
      m_model.totals.totalBytes -= std::min(m_model.totals.totalBytes, rec->Data->ByteSize);
      m_model.totals.totalBytes += size;
      rec->Data->ByteSize = size;
      rec->Data->LastWriteTime = find.ftLastWriteTime;
      rec->Data->CreationTime = find.ftCreationTime;
      rec->Data->LastAccessTime = find.ftLastAccessTime;
      m_model.SetText(row, 1, CdxGetSizeDescription(size, TRUE));
    }
    for (const LayoutRowId row : removals) {
      // An earlier removal or a change made meanwhile may have taken the row already.
      if (!m_model.IsRow(row)) continue;
      m_model.DeleteItemTree(row, TRUE);
      m_model.DeleteRow(row);
    }
    // Read after the removals and still under the lock, so the count matches the changed layout.
    left = m_model.totals.fileCount;
  });
  return left;
}

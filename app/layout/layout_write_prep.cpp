/*
 * Turns the layout tree into the table of contents that a write uses, and shows the result back in
 * the tree's rows. PrepareWrite copies the target TOC into the first entry of the document's TOC
 * list and branches on the layout mode. The data and track paths open a reader on the first
 * device, and mount the layout's own image record as if it were a disc to measure its data track.
 * The new sessions then go into list[0], AssembleTarget merges them with the medium's sessions
 * from list[1] into the target, and list[2] gets a copy of the result. A document must be attached
 * before preparing. VerifySourceFiles is a separate pass that compares the source files with the
 * layout and applies the user's answers on the UI thread.
 */
#include "layout/layout_write_prep.h"

#include "image/mpeg_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/utilities.h"
#include "layout/disc_layout.h"
#include "layout/source_kind.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "shell/mivo_doc.h"
#include "ui/uithread.h"
#include "win32/sync.h"

namespace {

// What the row's audio record holds for its track (typed in its property
// dialog or saved with the layout) goes into the track each time the track
// is read again from its file: the ISRC, pre-emphasis and copy permission,
// and the six CD-Text texts.
void ApplyAudioRecord(const FSAudioInfo& audio, CCdxTrack& track) {
  // Only a code of exactly 12 characters replaces the track's own; with another length both the
  // code and its valid flag stay as read from the file. The copy has no terminator.
  if (audio.Isrc.GetLength() == 12) {
    std::memcpy(track.m_isrc, audio.Isrc.GetString(), 12);
    track.m_isrcValid = 1;
  }
  // Only the two lowest bits come from the record, the rest stay the track's. With a control of 6
  // and flags of 1 the result is (6 & ~3) | 1 = 5.
  track.m_control = static_cast<BYTE>((track.m_control & ~3) | (audio.AudioFlags & 3));
  // This array and the slot array below are parallel: entry k of one belongs to entry k of the
  // other, so a change of order must be made in both.
  const CString* texts[] = {&audio.Title,      &audio.Performer, &audio.Arranger,
                            &audio.Songwriter, &audio.Composer,  &audio.MessageText};
  const int slots[] = {CCdxTextTrack::kTitle,      CCdxTextTrack::kPerformer, CCdxTextTrack::kArranger,
                       CCdxTextTrack::kSongwriter, CCdxTextTrack::kComposer,  CCdxTextTrack::kMessage};
  bool any = false;
  // When all six texts are empty, the CD-Text read from the file stays. As soon as one is filled
  // in, all six are written, and the empty ones clear their slots.
  for (const CString* t : texts) any = any || !t->IsEmpty();
  if (!any) return;
  if (track.m_cdText.GetSize() == 0) track.m_cdText.Add(CCdxTextTrack());
  for (size_t k = 0; k < 6; ++k) track.m_cdText[0].m_texts[slots[k]] = *texts[k];
}

// Offsets that are added to the model's iconBase. The names ending in 1 and 2 go with data mode 1
// and 2.
constexpr int kIconDisc1 = 27, kIconDisc2 = 29, kIconDiscAudio = 28;
constexpr int kIconSession2 = 30;
constexpr int kIconTrack1 = 15, kIconTrack2 = 16;

// A disc image whose tracks the rows stand for (by the final extension).
BOOL IsImageFile(const CString& path) {
  // The dot must come after the last separator, or it belongs to a folder name. In "/a.iso/track"
  // the slash is at 6 and the dot at 2, so this is no image. Without a dot and a slash both are -1
  // and the answer is FALSE too.
  const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
  const int dot = path.ReverseFind('.');
  if (dot <= slash) return FALSE;
  CString ext = path.Mid(dot);
  ext.MakeLower();
  return ext == ".iso" || ext == ".cdi" || ext == ".m3u";
}

// Moves the epoch from 1970 to 1601 and counts in units of 100 ns. A time of 0 becomes 11644473600
// * 10000000 = 116444736000000000, which is then split into low and high halves.
FILETIME TimeToFileTime(time_t t) {
  ULONGLONG v = (static_cast<ULONGLONG>(t) + 11644473600ull) * 10000000ull;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}  // namespace

// The image record gets the fixed capacity of the medium kind, while blockLimit is the smaller of
// that and the document's own capacity. The document must be set, as it is read without a check.
void CLayoutWritePrep::SetCapacity() {
  const BOOL dvd = m_document->m_dvdFlag;
  imageRecord.m_capacity = dvd ? kDVDImageBlocks : kCDImageBlocks;
  const DWORD limit = dvd ? m_document->m_dvdCapacity : m_document->m_cdCapacity;
  blockLimit = std::min(limit, imageRecord.m_capacity);
}

// Null detaches: the walk is reset and the pointer cleared, but the image record keeps its last
// settings. With a document, the record is set up from the model's texts and the document's
// values, and the TOC list is filled up to the three entries that the preparation indexes
// directly.
void CLayoutWritePrep::AttachToDocument(CMivoDoc* document) {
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
  // The model takes the date even when it is 0, which stands for no fixed date; the image record's
  // date is then left alone.
  m_model.fixedFileDate = fixed;
  if (fixed != 0) imageRecord.m_fixedDate = TimeToFileTime(fixed);
  CString library;
  CdxGetLibraryID(library);
  m_model.volumeTexts[6] = library;
  m_source.StoreVolumeTexts(imageRecord);
  imageRecord.SetFileSystemInterface(&m_source);
  m_source.BindImageRecord(&imageRecord);
  while (document->m_tocList.size() < 3) document->m_tocList.emplace_back();
  m_source.tempFolder = document->m_tempFolder;
}

// Data type 0 gives mode 2 unless the disc calls for mode 1, and another type gives mode 1 unless
// the disc calls for mode 2. PrepareWrite sets the two disc flags, so the answer fits the current
// disc only after it has run that far.
DWORD CLayoutWritePrep::DataMode() const {
  if (m_document->m_dataType == 0) return discFollowsMode1 ? 1 : 2;
  return discFollowsMode2 ? 2 : 1;
}

// Without a document or a log the event is dropped silently, so callers must still report the
// failure through their return value.
void CLayoutWritePrep::ErrorEvent(UINT id) {
  if (m_document == nullptr || m_document->m_log == nullptr) return;
  CString source;
  source.LoadString(6058);
  m_document->m_log->Event(source.GetString(), 2, 3, id, id);
}

// Expects the new sessions in list[0] and the medium's TOC in list[1]. With no session in list[0]
// it returns FALSE before the target is touched.
BOOL CLayoutWritePrep::AssembleTarget() {
  CMivoDoc* doc = m_document;
  CCdxTOC& target = doc->m_targetTOC;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  if (list[0].SessionTot() == 0) return FALSE;
  // The assignment from list[1] below replaces the whole target, so its first CD-Text album and
  // its catalog number are saved here and put back afterwards.
  const bool keepAlbum = target.m_albums.GetSize() > 0;
  CCdxTextAlbum album;
  if (keepAlbum) album = target.m_albums[0];
  BYTE catalog[13];
  std::memcpy(catalog, target.m_catalog, sizeof(catalog));
  target = list[1];
  std::memcpy(target.m_catalog, catalog, sizeof(catalog));
  // A first byte of 0 means that no catalog number was set; the valid flag is then the one that
  // came with list[1].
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
  // With A and an open session on the medium and N1 and N2 to write, N1 overwrites the open one
  // and N2 is added: A, N1, N2. Starting the loop at 1 keeps N1 from being added twice.
  if (target.m_sessions.GetSize() > 0) {
    target.m_sessions[target.m_sessions.GetSize() - 1] = list[0].m_sessions[0];
    first = 1;
  }
  for (INT_PTR s = first; s < list[0].m_sessions.GetSize(); ++s) target.m_sessions.Add(list[0].m_sessions[s]);
  const BOOL closes = doc->m_dvdFlag ? doc->m_closeDVD : doc->m_closeCD;
  if (!closes) {
    // A disc that is not closed ends with an empty open session of type 4. PrepareDataLayout
    // counts on it when it looks for the new session one place before the last.
    CCdxSession open;
    open.m_type = 4;
    target.m_sessions.Add(open);
  }
  return TRUE;
}

// Returns FALSE without a document, or when the target is not marked ready and has no session
// either. PrepareTrackLayout calls it a second time after it has dropped an empty track session,
// so it must work from the model's mode as it is at that moment.
BOOL CLayoutWritePrep::PrepareWrite(BOOL reread) {
  (void)reread;
  CMivoDoc* doc = m_document;
  if (doc == nullptr) return FALSE;
  CCdxTOC& target = doc->m_targetTOC;
  if (!doc->m_targetReady && target.SessionTot() == 0) return FALSE;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  while (list.size() < 3) list.emplace_back();
  // The copy is a starting point: the data and track paths later replace its sessions with the new
  // ones before AssembleTarget reads them.
  list[0] = target;
  list[0].m_firstSession = 1;
  list[0].m_firstTrack = 1;
  // Computed again here because the document's DVD flag and capacities may have changed since it
  // was attached.
  SetCapacity();

  // New data tracks follow the disc they are appended to.
  discFollowsMode1 = discFollowsMode2 = FALSE;
  // With at most one session in list[1] there is no earlier session to follow, so the document's
  // data type alone decides: 0 sets the XA flag, another type clears it.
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
    // On a disc with earlier sessions the new data track adapts. Data type 1 with a type 2 session
    // on the disc sets discFollowsMode2, and DataMode answers 2; data type 0 with a type 1 session
    // sets discFollowsMode1, and DataMode answers 1.
    if (doc->m_dataType == 1 && any2) {
      imageRecord.m_flags |= CDP_FLAG_XA;
      discFollowsMode2 = TRUE;
    } else if (doc->m_dataType == 0) {
      if (!any1) imageRecord.m_flags |= CDP_FLAG_XA;
      if (any1) discFollowsMode1 = TRUE;
    }
  }
  const CString volume = m_model.volumeTexts[0];
  imageRecord.SetVolumeName(volume.IsEmpty() ? nullptr : volume.GetString());
  const LayoutRowId root = m_model.nodeSlots[0];

  switch (m_model.layoutMode) {
    case LayoutMode::kNone:
      // With no layout there is nothing to add: the target stands, both stored copies take it
      // over, and the preparation counts as successful.
      list[1] = target;
      list[2] = target;
      if (!volume.IsEmpty()) doc->m_volume[0] = volume;
      if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);
      m_model.SetImages(root, m_model.iconBase + LayoutIcon::kRoot, m_model.iconBase + LayoutIcon::kRoot);
      return TRUE;
    case LayoutMode::kData:
    case LayoutMode::kDataOther: return PrepareDataLayout();
    case LayoutMode::kTwoSessions:
    case LayoutMode::kMixed:
    case LayoutMode::kAudio: return PrepareTrackLayout(reread);
    default: return TRUE;
  }
}

// Opens device 0 of the device manager. Null means there is no manager or no such device, or that
// the open itself gave null. The caller closes the reader with CDReaderClose on its failure paths
// too.
CCdxCDReader* CLayoutWritePrep::OpenRecorder() {
  CCdxLog* log = m_document->m_log;
  CCdxDeviceInfo recorder;
  if (devices == nullptr || !devices->DeviceGet(0, recorder, FALSE, log)) return nullptr;
  CCdxCDChangerRange range;
  return devices->CDReaderOpen(recorder.m_Index, recorder.m_BlocksMax, range, log, nullptr);
}

// Mounts the image record as a medium, so that the reader reports the TOC of the disc the layout
// would make, and takes the first track of the first session. On failure the track and label stay
// untouched.
BOOL CLayoutWritePrep::ReadLayoutTrack(CCdxCDReader* reader, DWORD start, CCdxTrack& track, CString& label) {
  // The start must be in the record before the mount, because the TOC is read from the record. It
  // stays there after the return.
  imageRecord.m_startAddress = start;
  CCdxTOC layoutToc;
  CCdxMedium medium;
  medium.SetDataBase(&imageRecord, FALSE);
  BOOL read = FALSE;
  if (reader->MediumMount(medium, 0xFFFFFFFEu)) {
    // The order of the tests matters: the first session is asked for its tracks only once the TOC
    // is known to have a session.
    read = reader->TOCRead(layoutToc, 0) && layoutToc.SessionTot() > 0 && layoutToc.SessionGet(0).TrackTot() > 0;
    reader->MediumRelease(1);
  }
  if (!read) return FALSE;
  track = layoutToc.SessionGet(0).TrackGet(0);
  track.m_processing = 1;
  // The mode that was read is replaced, so that the track agrees with the session type its callers
  // take from DataMode.
  track.m_mode = DataMode();
  // The writer takes the track's blocks from the layout's image record.
  track.m_medium.SetDataBase(&imageRecord, FALSE);
  label = layoutToc.m_title;
  return TRUE;
}

// Mounts the file as a medium and picks track number `which`, counted from 0, out of its first
// session. On FALSE the output track is unchanged.
BOOL CLayoutWritePrep::ReadFileTrack(CCdxCDReader* reader, const CString& path, DWORD hint, DWORD which, BOOL image,
                                     CCdxTrack& track) {
  CCdxMedium medium;
  medium.SetName(path, TRUE);
  if (!reader->MediumMount(medium, hint)) return FALSE;
  BOOL taken = FALSE;
  CCdxTOC toc;
  if (medium.IsValid() && reader->TOCRead(toc, hint == 128 ? 2048 : 0) && toc.SessionTot() > 0) {
    // A first session of undetermined type holds nothing to write.
    const CCdxSession& session = toc.SessionGet(0);
    // An image row stands for the image's n-th audio track; a track file
    // holds one track.
    DWORD audio = 0;
    // In an image, tracks with a mode other than 0 are neither taken nor counted. For data, audio,
    // audio and which = 1 the first is skipped, the second is number 0 and the third is number 1,
    // so the third is taken. A plain file compares the track's position itself.
    for (DWORD t = 0; session.m_type != 4 && t < session.TrackTot() && !taken; ++t) {
      if (image && session.TrackGet(t).m_mode != 0) continue;
      if ((image ? audio++ : t) != which) continue;
      track = session.TrackGet(t);
      // A track that does not name a file as its medium gets the path that was mounted, so that it
      // can be traced to its data later.
      if (!track.m_medium.IsFile()) track.m_medium.SetName(path, TRUE);
      taken = TRUE;
    }
  }
  // Reached on success and on failure alike once the mount has worked, so the medium does not stay
  // mounted for the next row.
  reader->MediumRelease(1);
  return taken;
}

// The row stays in the tree but gets no track in the session. Erasing the kept track and zeroing
// AudioOption make the next preparation read the file again; an edit kept with that track is lost.
void CLayoutWritePrep::MarkUnreadable(LayoutRowId row, const CString& path) {
  ++unreadableRows;
  m_readTracks.erase(row);
  if (FSItemInfo* rec = m_model.Record(row); rec != nullptr && rec->Audio != nullptr) rec->Audio->AudioOption = 0;
  if (m_document->m_log != nullptr) {
    CString source;
    source.LoadString(6058);
    m_document->m_log->Event(source.GetString(), 1, 3, kMsgTrackUnreadable, kMsgTrackUnreadable, path.GetString());
  }
  // Colors the whole row. MarkReadable later recognizes such a row by the color of column 0, so
  // that column must be among them.
  for (int c = 0; c < kLayoutColumns; ++c) m_model.SetTextColor(row, c, kUnreadableRowColor);
  // Columns 6 and 7 show address and length, which a track outside the session does not have.
  m_model.SetText(row, 6, CString());
  m_model.SetText(row, 7, CString());
  // The write waits until the file is readable again or the row is gone.
  m_document->m_targetReady = FALSE;
}

// Takes back the unreadable color and nothing else: a row that has a different color in column 0
// is left as it is.
void CLayoutWritePrep::MarkReadable(LayoutRowId row) {
  if (m_model.TextColor(row, 0) != kUnreadableRowColor) return;
  for (int c = 0; c < kLayoutColumns; ++c) m_model.SetTextColor(row, c, 0xFFFFFFFFu);
}

// Fills the rows of a data session and its track from the assembled target, so it has to run after
// AssembleTarget. A row of 0 is skipped, and a session that is out of range or has no tracks
// changes nothing.
void CLayoutWritePrep::ShowDataSession(LayoutRowId sessionRow, LayoutRowId trackRow, DWORD session, DWORD mode,
                                       BOOL sessionIcon) {
  CMivoDoc* doc = m_document;
  const CCdxTOC& target = doc->m_targetTOC;
  if (session >= target.SessionTot() || target.SessionGet(session).TrackTot() == 0) return;
  const CCdxSession& built = target.SessionGet(session);
  CString name, kind, address, length;
  target.Description(name, kind, address, length, session, static_cast<DWORD>(-1), static_cast<DWORD>(-1), FALSE);
  // The size is widened to 64 bits before the multiplication: 4194304 KB times 1024 is 4294967296,
  // one more than 32 bits can hold.
  const CString sessionSize = CdxGetSizeDescription(static_cast<ULONGLONG>(built.SizeKB()) * 1024, TRUE);
  if (sessionRow != 0) {
    m_model.SetText(sessionRow, 0, name);
    m_model.SetText(sessionRow, 1, sessionSize);
    // A DVD shows the size again in column 7 and has no address written; a CD shows address and
    // length.
    if (doc->m_dvdFlag) {
      m_model.SetText(sessionRow, 7, sessionSize);
    } else {
      m_model.SetText(sessionRow, 6, address);
      m_model.SetText(sessionRow, 7, length);
    }
    // Mode 2 sets its icon in either case. For mode 1 the icon is touched only when the caller
    // asks for it, as the data layout does.
    if (sessionIcon || mode == 2) {
      const int icon = m_model.iconBase + (mode == 2 ? kIconSession2 : LayoutIcon::kSession);
      m_model.SetImages(sessionRow, icon, icon);
    }
  }
  if (trackRow == 0) return;
  // The data track of a mixed session need not be its first.
  DWORD position = 0;
  // Finds the first track whose mode is not 0: for audio, audio, data the position is 2. If there
  // is none, the position stays 0.
  for (DWORD t = 0; t < built.TrackTot(); ++t) {
    if (built.TrackGet(t).m_mode != 0) {
      position = t;
      break;
    }
  }
  CString tname, tkind, taddress, tlength;
  target.Description(tname, tkind, taddress, tlength, session, position, static_cast<DWORD>(-1), FALSE);
  const CString trackSize = CdxGetSizeDescription(static_cast<ULONGLONG>(built.TrackGet(position).SizeKB()) * 1024,
                                                  TRUE);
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

// Reads the assembled target, so the indexes must be those of the target and not of the track
// session being collected. A DVD row ends after its size; a CD row also gets its address, length
// and index rows.
void CLayoutWritePrep::ShowTrackRow(LayoutRowId row, DWORD session, DWORD track) {
  const CCdxTOC& target = m_document->m_targetTOC;
  if (session >= target.SessionTot() || track >= target.SessionGet(session).TrackTot()) return;
  const CCdxTrack& t = target.SessionGet(session).TrackGet(track);
  const CString size = CdxGetSizeDescription(static_cast<ULONGLONG>(t.SizeKB()) * 1024, TRUE);
  m_model.SetText(row, 1, size);
  if (m_document->m_dvdFlag) {
    m_model.SetText(row, 7, size);
    return;
  }
  CString name, kind, address, length;
  target.Description(name, kind, address, length, session, track, static_cast<DWORD>(-1), FALSE);
  m_model.SetText(row, 6, address);
  m_model.SetText(row, 7, length);
  RebuildIndexRowsAt(m_model, target, row, session, track, TRUE);
}

// Measures the layout through the reader, makes a one-session list from it and merges that into
// the target. The edit mode of the root's first column is reset on each way out, also when the
// preparation fails.
BOOL CLayoutWritePrep::PrepareDataLayout() {
  CMivoDoc* doc = m_document;
  CCdxTOC& target = doc->m_targetTOC;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  const LayoutRowId root = m_model.nodeSlots[0];
  const SLayoutTotals& totals = m_model.totals;
  // All three totals must be 0. A layout with a single empty folder has 0 bytes but a folder count
  // of 1, so it is still prepared for writing.
  if (totals.totalBytes == 0 && totals.fileCount == 0 && totals.folderCount == 0) {
    // Nothing to write: the medium stays as it is.
    list[1] = target;
    list[2] = target;
    if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);
    m_model.SetEditMode(root, 0, 0);
    return TRUE;
  }

  CCdxLog* log = doc->m_log;
  CCdxCDReader* reader = OpenRecorder();
  if (reader == nullptr) {
    // Without the recorder the layout cannot be measured: the write is
    // refused rather than prepared from an old TOC.
    ErrorEvent(kMsgPrepareNoRecorder);
    m_model.SetEditMode(root, 0, 0);
    return FALSE;
  }
  CCdxTrack track;
  CString label;
  const BOOL read = ReadLayoutTrack(reader, imageRecord.m_startAddress, track, label);
  const DWORD mode = DataMode();
  if (read) {
    // The session type is the same mode as its track's. The sessions copied from the target are
    // cleared first, or they would be added to the medium a second time.
    CCdxSession session;
    session.m_type = mode;
    session.m_tracks.Add(track);
    list[0].m_sessions.RemoveAll();
    list[0].m_sessions.Add(session);
  }
  const BOOL assembled = read && AssembleTarget();
  // Closed before the result is looked at, so that the failure path below does not leave the
  // reader open.
  devices->CDReaderClose(reader, log);
  if (!assembled) {
    ErrorEvent(kMsgPrepareNoRecorder);
    m_model.SetEditMode(root, 0, 0);
    return FALSE;
  }
  if (label.GetLength() > 0) doc->m_volume[0] = label;
  list[0] = target;
  if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);

  // The new data session: the last one, or the one before an open session
  // appended after it.
  const BOOL closes = doc->m_dvdFlag ? doc->m_closeDVD : doc->m_closeCD;
  // With one finished session on the medium and the disc kept open, the target holds finished,
  // new, open: 3 sessions, and the new one is 3 - 2 = 1. If the disc is closed there are 2, and it
  // is 2 - 1 = 1.
  const DWORD sessions = target.SessionTot();
  ShowDataSession(m_model.nodeSlots[1], m_model.nodeSlots[2], closes ? sessions - 1 : sessions - 2, mode, TRUE);
  CString summary;
  FormatDiscSummary(TRUE, TRUE, target, summary);
  m_model.SetText(root, 0, summary);
  const int discIcon = m_model.iconBase + (mode == 2 ? kIconDisc2 : kIconDisc1);
  m_model.SetImages(root, discIcon, discIcon);
  list[2] = target;
  m_model.SetEditMode(root, 0, 0);
  restoredLayout = FALSE;
  return TRUE;
}

// The state of preparing a two-session, mixed or audio layout.
struct CLayoutWritePrep::STrackLayoutRun {
  BOOL reread = FALSE;
  DWORD layout = 0;
  LayoutRowId root = 0, sessionRow = 0;
  CCdxCDReader* reader = nullptr;
  // The medium's layout with the new sessions in place of its open one.
  CCdxTOC placed;
  // The index of the first new session on the disc and its start address. Both are worked out
  // before the rows are read, because the data track of a mixed session is placed relative to
  // newStart.
  DWORD newSession = 0, newStart = 0;
  DWORD dataMode = 0;
  // Passed to the mount of each track file: 128 for an audio layout, 2048 otherwise.
  DWORD hint = 0;
  // The track session as the rows give it.
  CCdxSession tracks;
  std::vector<std::pair<LayoutRowId, DWORD>> shown;  // track row, its track in the session
  // The data row of a mixed layout whose track was read; 0 when there is none.
  LayoutRowId dataRow = 0;
  CString label;
  // Set when the data track cannot be read. Unlike an unreadable audio file, this stops the whole
  // preparation.
  BOOL dataFailed = FALSE;
  // The new sessions in the order they take on the disc: the track session, if it has tracks, then
  // the data session of a two-session layout.
  std::vector<CCdxSession> built;
  // The rows that ShowDataSession fills; 0 means that no data session is shown.
  LayoutRowId dataSessionRow = 0, dataTrackRow = 0;
};

// Collects a track for each readable row, adds the data session of a two-session layout, and
// leaves merging and display to ShowTrackLayout. The target TOC is not changed before that last
// step, so a failure on the way leaves its sessions as they were.
BOOL CLayoutWritePrep::PrepareTrackLayout(BOOL reread) {
  CMivoDoc* doc = m_document;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  CCdxLog* log = doc->m_log;
  STrackLayoutRun run;
  run.reread = reread;
  run.layout = m_model.layoutMode;
  run.root = m_model.nodeSlots[0];
  run.sessionRow = m_model.nodeSlots[1];
  // Counts the rows of this run alone; MarkUnreadable raises it.
  unreadableRows = 0;
  // The repeated call cannot come back here in a loop: dropping the session has set the layout
  // mode to data or none, and PrepareWrite sends neither to this method.
  if (DropEmptyTrackSession(run)) return PrepareWrite(reread);

  run.reader = OpenRecorder();
  if (run.reader == nullptr) {
    ErrorEvent(kMsgPrepareNoRecorder);
    m_model.SetEditMode(run.root, 0, 0);
    return FALSE;
  }

  // Where the new sessions start: in place of the medium's open session.
  run.placed = list[1];
  // The open session is removed and an empty one put in its place, whose address is where writing
  // starts. With A and an open session, newSession is 1; with no session on the medium it is 0.
  if (run.placed.m_sessions.GetSize() > 0) run.placed.m_sessions.RemoveAt(run.placed.m_sessions.GetSize() - 1);
  run.newSession = run.placed.SessionTot();
  run.placed.m_sessions.Add(CCdxSession());
  run.newStart = run.placed.SessionAddress(run.newSession);

  run.dataMode = DataMode();
  run.hint = run.layout == LayoutMode::kAudio ? 128 : 2048;
  run.tracks.m_type = 0;
  std::vector<LayoutRowId> rows;
  // The row ids are gathered first, so that the walk does not depend on what ReadTrackRow does to
  // the rows.
  for (LayoutRowId r = m_model.FirstChild(run.sessionRow); r != 0; r = m_model.NextSibling(r)) rows.push_back(r);
  for (const LayoutRowId r : rows) {
    // FALSE comes only from a data track that failed. An unreadable audio file gives TRUE, and the
    // next row is still read.
    if (!ReadTrackRow(run, r)) break;
  }

  BOOL dataOk = !run.dataFailed;
  // If no row gave a track, no empty session is written; built may then hold just the data
  // session, or nothing.
  if (run.tracks.TrackTot() > 0) run.built.push_back(run.tracks);
  if (dataOk && run.layout == LayoutMode::kTwoSessions) {
    // The data session follows the track session on the disc.
    CCdxTOC before = run.placed;
    // The placeholder gives way to the finished track session, and a new placeholder behind it
    // yields the data session's address. With A on the medium this makes A, tracks, empty, and the
    // address of session 2 is used; without a readable track it makes A, empty, and session 1.
    before.m_sessions.RemoveAt(run.newSession);
    for (const CCdxSession& s : run.built) before.m_sessions.Add(s);
    before.m_sessions.Add(CCdxSession());
    CCdxTrack track;
    dataOk = ReadLayoutTrack(run.reader, before.SessionAddress(before.SessionTot() - 1), track, run.label);
    if (dataOk) {
      CCdxSession data;
      data.m_type = run.dataMode;
      data.m_tracks.Add(track);
      run.built.push_back(data);
      run.dataSessionRow = m_model.nodeSlots[3];
      run.dataTrackRow = m_model.nodeSlots[4];
    }
  }
  devices->CDReaderClose(run.reader, log);
  if (!dataOk) {
    ErrorEvent(kMsgPrepareNoRecorder);
    m_model.SetEditMode(run.root, 0, 0);
    return FALSE;
  }
  // In a mixed layout the data track lies inside the track session, so the session row already in
  // use also serves as the data session's row.
  if (run.layout == LayoutMode::kMixed && run.dataRow != 0) {
    run.dataSessionRow = run.sessionRow;
    run.dataTrackRow = run.dataRow;
  }

  ShowTrackLayout(run);
  return TRUE;
}

// A track session without any row: the layout falls back to what is left
// of it (TRUE), and is prepared again as such.
BOOL CLayoutWritePrep::DropEmptyTrackSession(STrackLayoutRun& run) {
  CMivoDoc* doc = m_document;
  // The two-session case also needs a living data session row, since that session becomes the
  // layout. A mixed layout is not reduced here.
  if (m_model.FirstChild(run.sessionRow) == 0 &&
      (run.layout == LayoutMode::kAudio ||
       (run.layout == LayoutMode::kTwoSessions && m_model.IsRow(m_model.nodeSlots[3])))) {
    {
      // The image engine reads the layout under its read lock: the
      // changes are done before the layout is prepared again.
      auto guard = m_model.WriteLock();
      if (m_model.IsRow(run.sessionRow)) {
        m_model.DeleteItemTree(run.sessionRow, TRUE);
        m_model.DeleteRow(run.sessionRow);
      }
      if (run.layout == LayoutMode::kTwoSessions) {
        // The data session's rows move from slots 3 and 4 to 1 and 2, where PrepareDataLayout
        // expects them. The old slots are cleared so that no row is listed twice.
        m_model.nodeSlots[1] = m_model.nodeSlots[3];
        m_model.nodeSlots[2] = m_model.nodeSlots[4];
        m_model.nodeSlots[3] = m_model.nodeSlots[4] = 0;
        m_model.layoutMode = LayoutMode::kData;
        if (host != nullptr && host->RelayoutPending()) {
          // The layout is being rebuilt: it starts over empty.
          m_model.FreeRecords(m_model.FirstChild(run.root));
          for (LayoutRowId c = m_model.FirstChild(run.root); c != 0; c = m_model.FirstChild(run.root))
            m_model.DeleteRow(c);
          m_model.layoutMode = LayoutMode::kNone;
          m_model.totals = SLayoutTotals{};
          // Slot 0 holds the root row, which outlives the layout, so the clearing starts at slot
          // 1.
          std::fill(m_model.nodeSlots.begin() + 1, m_model.nodeSlots.end(), 0);
          doc->m_targetReady = FALSE;
        }
      } else {
        std::fill(m_model.nodeSlots.begin() + 1, m_model.nodeSlots.end(), 0);
        m_model.layoutMode = LayoutMode::kNone;
        CString empty;
        empty.LoadString(doc->m_dvdFlag ? 6061 : 6060);
        m_model.SetText(run.root, 0, m_model.volumeTexts[0] + empty);
      }
    }
    return TRUE;
  }
  return FALSE;
}

// One row of the track session: the data track of a mixed layout, or the
// track of a file row (read anew when asked or when its path changed).
// FALSE when the data track cannot be read.
BOOL CLayoutWritePrep::ReadTrackRow(STrackLayoutRun& run, LayoutRowId r) {
  FSItemInfo* rec = m_model.Record(r);
  // A row without a record stands for no track. It is passed over, and TRUE lets the caller go on.
  if (rec == nullptr) return TRUE;
  if (rec->IsTag(FSNodeTag::kTrackData)) {
    if (run.layout != LayoutMode::kMixed) return TRUE;
    CCdxTrack track;
    // The data track starts behind the tracks collected so far: with newStart at 1000 and 5000
    // blocks before it, at 6000. The rows must therefore be read in disc order.
    if (!ReadLayoutTrack(run.reader, run.newStart + run.tracks.SessionSize(), track, run.label)) {
      run.dataFailed = TRUE;
      return FALSE;
    }
    run.dataRow = r;
    // One data track turns the type of the whole session, 0 until now, into the data mode.
    run.tracks.m_type = run.dataMode;
    run.tracks.m_tracks.Add(track);
    return TRUE;
  }
  if (rec->Audio == nullptr) return TRUE;
  const CString path = rec->SourceFolder;
  const BOOL image = IsImageFile(path);
  // For an image, SourceTrack says which of its audio tracks the row stands for; for a plain file
  // the first track is taken, whatever SourceTrack holds.
  const DWORD which = image && rec->Audio->SourceTrack > 0 ? static_cast<DWORD>(rec->Audio->SourceTrack) : 0;
  CCdxTrack track;
  auto known = m_readTracks.find(r);
  // A kept track belongs to the path it was read from. When the row now points to another file,
  // the track goes, together with an edit made to it.
  if (known != m_readTracks.end() && known->second.path != path) {
    m_readTracks.erase(known);
    known = m_readTracks.end();
  }
  if (!run.reread && rec->Audio->AudioOption != 0 && known != m_readTracks.end()) {
    track = known->second.track;
  } else if (ReadFileTrack(run.reader, path, run.hint, which, image, track)) {
    // Edited indexes stay while the file gives the same track.
    const BOOL keepEdit = known != m_readTracks.end() && known->second.edited &&
                          known->second.track.m_length == track.m_length;
    // The new entry is completed before it is stored, because `known` may still refer to the old
    // entry, from which the edited track is copied.
    SReadTrack read{path, track};
    if (keepEdit) {
      read.edited = TRUE;
      read.asEdited = known->second.asEdited;
    }
    m_readTracks[r] = read;
    // Looked up again because a row that had no entry until now left `known` at the end of the
    // map, and the insertion may have invalidated it.
    known = m_readTracks.find(r);
    rec->Audio->AudioOption = 1;
  } else {
    // The file's row is left out of the session, but the remaining rows are still read, hence
    // TRUE.
    MarkUnreadable(r, path);
    return TRUE;
  }
  MarkReadable(r);
  const BOOL edited = known != m_readTracks.end() && known->second.edited;
  if (track.m_cdText.GetSize() > 0) {
    FSAudioInfo* audio = rec->Audio;
    // The file's texts overwrite all six of the record, empty ones included, so this is done only
    // when the setting asks for it and no relayout is pending. ApplyAudioRecord below carries the
    // record's texts back into the track.
    if (cdTextFromSources && (host == nullptr || !host->RelayoutPending())) {
      const CCdxTextTrack& text = track.m_cdText[0];
      audio->Title = text.m_texts[CCdxTextTrack::kTitle];
      audio->Performer = text.m_texts[CCdxTextTrack::kPerformer];
      audio->Arranger = text.m_texts[CCdxTextTrack::kArranger];
      audio->Songwriter = text.m_texts[CCdxTextTrack::kSongwriter];
      audio->Composer = text.m_texts[CCdxTextTrack::kComposer];
      audio->MessageText = text.m_texts[CCdxTextTrack::kMessage];
    }
    const CString title = TrackTitleLabel(audio->Title);
    if (!title.IsEmpty()) m_model.SetText(r, 0, title);
  }
  // An audio track that follows another gives up its pre-gap (an
  // image's first track keeps the one it has); the first track of a
  // session, and one that follows a data track, keep theirs.
  const BOOL afterAudio = run.tracks.TrackTot() > 0 && run.tracks.TrackGet(run.tracks.TrackTot() - 1).m_mode == 0;
  const BOOL dropGap = !edited && !keepGaps && afterAudio && track.m_mode == 0 && !(image && which == 0);
  // The first index is the length of the gap. With an index of 150 and a length of 10150 the start
  // moves on by 150 and the length becomes 10000. The minimum keeps the length from dropping below
  // 0 when the index lies beyond the track's end.
  if (dropGap && track.m_indexes.GetSize() > 0) {
    const DWORD gap = std::min(track.m_indexes[0], track.m_length);
    track.m_start += gap;
    track.m_length -= gap;
    track.m_size = track.m_length;
    track.m_preGap = 0;
    track.m_readAhead = 0;
    track.m_indexes[0] = 0;
  }
  // The edited copy replaces the track as a whole, so the record has to be applied after it, or
  // its ISRC, flags and texts would be overwritten.
  if (edited) track = known->second.asEdited;
  ApplyAudioRecord(*rec->Audio, track);
  track.m_processing = 1;
  const DWORD position = run.tracks.TrackTot();
  run.tracks.m_tracks.Add(track);
  // For a plain file this notes the position in the session. An image row must keep its value,
  // because the next read picks the image's track by it.
  if (!image) rec->Audio->SourceTrack = static_cast<LONG>(position);
  run.shown.emplace_back(r, position);
  return TRUE;
}

// The prepared sessions shown in the layout tree: the track rows, the
// sessions' rows, the disc's summary and icon.
void CLayoutWritePrep::ShowTrackLayout(STrackLayoutRun& run) {
  CMivoDoc* doc = m_document;
  CCdxTOC& target = doc->m_targetTOC;
  std::vector<CCdxTOC>& list = doc->m_tocList;
  list[0].m_sessions.RemoveAll();
  for (const CCdxSession& s : run.built) list[0].m_sessions.Add(s);
  if (run.built.empty()) {
    // Every track was left out: the medium stays as it is.
    list[2] = target;
  } else {
    // The result needs no check: FALSE comes only from an empty list[0], and at least one session
    // was just added.
    AssembleTarget();
    list[2] = target;
  }
  if (!run.label.IsEmpty()) {
    doc->m_volume[0] = run.label;
    if (run.layout == LayoutMode::kMixed) m_model.volumeTexts[0] = run.label;
  }
  if (host != nullptr) host->UpdateCapacityStatus(90, FALSE);

  if (!run.built.empty()) {
    // The index found in `placed` also holds in the target, because AssembleTarget puts the first
    // new session in the same place as the open one it replaces.
    const DWORD trackSession = run.newSession;
    for (const auto& [row, position] : run.shown) ShowTrackRow(row, trackSession, position);
    // The row of a mixed session with a data track is filled by ShowDataSession further down
    // instead.
    if (run.layout != LayoutMode::kMixed && run.tracks.TrackTot() > 0) {
      // The track session's row: its description and size.
      const CCdxSession& s = target.SessionGet(trackSession);
      CString name, kind, address, length;
      target.Description(name, kind, address, length, trackSession, static_cast<DWORD>(-1), static_cast<DWORD>(-1),
                         FALSE);
      const CString size = CdxGetSizeDescription(static_cast<ULONGLONG>(s.SizeKB()) * 1024, TRUE);
      m_model.SetText(run.sessionRow, 0, name);
      m_model.SetText(run.sessionRow, 1, size);
      if (doc->m_dvdFlag) {
        m_model.SetText(run.sessionRow, 7, size);
      } else {
        m_model.SetText(run.sessionRow, 6, address);
        m_model.SetText(run.sessionRow, 7, length);
      }
    }
    if (run.dataSessionRow != 0) {
      // The data session follows the track session, so it is one further. If no track could be
      // read, there is no track session and the data takes newSession itself.
      const DWORD dataSession = run.layout == LayoutMode::kTwoSessions && run.tracks.TrackTot() > 0 ? run.newSession + 1
                                                                                                    : run.newSession;
      ShowDataSession(run.dataSessionRow, run.dataTrackRow, dataSession, run.dataMode, FALSE);
    }
    CString summary;
    FormatDiscSummary(TRUE, TRUE, target, summary);
    m_model.SetText(run.root, 0, summary);
  }
  const int discIcon = run.layout == LayoutMode::kMixed ? (run.dataMode == 2 ? kIconDisc2 : kIconDisc1)
                                                        : kIconDiscAudio;
  m_model.SetImages(run.root, m_model.iconBase + discIcon, m_model.iconBase + discIcon);
  if (run.layout == LayoutMode::kAudio) {
    m_model.SetEditMode(run.root, 0, 3);
    // This becomes the fourth entry of the list. The size test keeps a later preparation from
    // adding another one.
    if (list.size() <= 3) {
      // The layout as one track whose medium is the image record.
      CCdxTOC whole;
      CCdxSession one;
      CCdxTrack track;
      track.m_medium.SetDataBase(&imageRecord, FALSE);
      one.m_tracks.Add(track);
      whole.m_sessions.Add(one);
      list.push_back(whole);
    }
    if (host != nullptr) host->ClearLayoutLoaded();
  } else {
    m_model.SetEditMode(run.root, 0, 0);
  }
  // Rows that are gone need no track kept for them.
  for (auto it = m_readTracks.begin(); it != m_readTracks.end();) {
    // erase returns the entry after the removed one, so the walk can go on without using a dead
    // iterator.
    it = m_model.IsRow(it->first) ? std::next(it) : m_readTracks.erase(it);
  }
  restoredLayout = FALSE;
}

// Stores the edited version beside the track as read, whose length ReadTrackRow compares to see
// whether the edit still fits. A row without a kept track is ignored. The edit reaches the target
// TOC with the next preparation.
void CLayoutWritePrep::KeepEditedTrack(LayoutRowId row, const CCdxTrack& track) {
  auto known = m_readTracks.find(row);
  if (known == m_readTracks.end()) return;
  known->second.edited = TRUE;
  known->second.asEdited = track;
}

// Cuts off what stands before the first ASCII letter or digit: "- 01 Intro" becomes "01 Intro". A
// title without such a character gives an empty string, on which ReadTrackRow leaves the row's
// text alone.
CString TrackTitleLabel(const CString& title) {
  for (int i = 0; i < title.GetLength(); ++i) {
    const char c = title[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return title.Mid(i);
  }
  return CString();
}

// Hiding filters the writers and the drives from which the layout counts nothing, so that the
// drives it reads from stay. FALSE lifts the filter with one call for -1. The result is TRUE in
// each case, also without a device manager.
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
    // The letter serves as an index into the drive counts and properties, 0 to 25. A device
    // without a letter in this range keeps its state.
    if (info.m_DriveLetter < 0 || info.m_DriveLetter > 25) continue;
    const DWORD letter = static_cast<DWORD>(info.m_DriveLetter);
    const BOOL writer = m_document != nullptr && letter < m_document->m_driveProps.size() &&
                        (m_document->m_driveProps[letter] & 1) != 0;
    if (writer || m_model.totals.driveCounts[letter] == 0) devices->FilterDrive(i, TRUE, log);
  }
  return TRUE;
}

// Tries the installed hook, then the UI library, then runs the change directly. The callers'
// functions capture locals by reference, and VerifySourceFiles returns a value set inside, so the
// change must be finished when this returns.
void CLayoutWritePrep::RunOnUiThread(const std::function<void()>& change) {
  if (onUiThread) {
    onUiThread(change);
  } else if (!qelui::RunOnUiThread(change)) {
    change();  // no UI thread: the caller's own thread is the only one
  }
}

// Works in three steps: the rows are collected under the read lock, the repair runs without a
// lock, and the rows are switched to the copies under the write lock on the UI thread. The caller
// must have checked that there is a document.
void CLayoutWritePrep::RepairVideoFolder() {
  CMivoDoc* doc = m_document;
  // The files of the layout's "\VIDEO_TS\" folder, read from one folder.
  CString folder;
  std::vector<LayoutRowId> rows;
  {
    auto lock = m_model.ReadLock();
    for (LayoutRowId r = m_model.FirstChild(0); r != 0; r = m_model.NextInOrder(r)) {
      const FSItemInfo* rec = m_model.Record(r);
      if (rec == nullptr || rec->Data == nullptr || rec->IsFolder() || rec->IsGenerated()) continue;
      if (rec->Data->DiscAddress != -1 || rec->LayoutFolder.CompareNoCase("\\VIDEO_TS\\") != 0) continue;
      // The source folder of the first matching file stands for the whole video folder.
      if (folder.IsEmpty()) folder = rec->SourceFolder;
      rows.push_back(r);
    }
  }
  if (rows.empty()) return;
  CStringArray pairs;
  // The pairs come back flat: the path of an original, then the path of its copy. A result other
  // than 0 is logged, but the rows are changed only for a result of 1.
  const DWORD result = FixDVDIfo(folder, pairs, doc->m_workFolder);
  if (result != 0 && doc->m_log != nullptr) {
    CString source;
    source.LoadString(6058);
    doc->m_log->Event(source.GetString(), 1, 3, kMsgVideoFolderRepaired, kMsgVideoFolderRepaired, folder.GetString());
  }
  if (result != 1) return;
  // The copies name files with either separator.
  auto same = [](CString a, CString b) {
    a.Replace('\\', '/');
    b.Replace('\\', '/');
    return a.CompareNoCase(b) == 0;
  };
  RunOnUiThread([&] {
    auto guard = m_model.WriteLock();
    for (const LayoutRowId row : rows) {
      // The lock was released in between, so a row may be gone by now and its record is looked up
      // again.
      FSItemInfo* rec = m_model.Record(row);
      if (rec == nullptr || rec->Data == nullptr) continue;
      const CString path = rec->SourcePath();
      for (INT_PTR i = 0; i + 1 < pairs.GetSize(); i += 2) {
        if (!same(pairs[i], path)) continue;
        const CString copy = pairs[i + 1];
        const int slash = std::max(copy.ReverseFind('/'), copy.ReverseFind('\\'));
        // The disc keeps the file's own name; its bytes come from the copy.
        const CString discName = rec->DisplayName();
        // Only the part of the name before the separator is replaced by the copy's file name; the
        // separator and what follows are kept. The name for the disc was read just before, while
        // the field still held the original.
        const int separator = rec->NameField.Find(kFSNameSeparator);
        rec->NameField = copy.Mid(slash + 1) + (separator >= 0 ? rec->NameField.Mid(separator) : CString());
        rec->SetNames(CString(), discName);
        // A copy directly under the root has its slash at 0, where Left would give an empty
        // folder, so "/" is set instead.
        rec->SourceFolder = slash > 0 ? copy.Left(slash) : CString("/");
        // Tells VerifySourceFiles to accept a different date for this file, since the copy is
        // newer than the original.
        rec->Repaired = 1;
        m_model.NoteChange();
        m_model.SetText(row, 5, rec->SourcePath());
        break;
      }
    }
  });
}

// Checks the files in three steps: collect them, ask about missing and changed ones, then apply
// the answers together. The repair of the video folder comes first, so that the collected paths
// already name the copies. Returns the layout's file count after the removals; it also works
// without a document, then with no log and no abort event.
DWORD CLayoutWritePrep::VerifySourceFiles() {
  CMivoDoc* doc = m_document;
  CCdxLog* log = doc != nullptr ? doc->m_log : nullptr;
  HANDLE abort = doc != nullptr ? doc->m_abortEvent : nullptr;
  // A DVD-Video folder whose IFO files no longer fit its files is written
  // with repaired copies of them (the project's setting).
  if (doc != nullptr && doc->m_fixVideoTS) RepairVideoFolder();
  // The file rows to check, taken once: the check asks questions and must
  // not hold the layout while it waits for their answers.
  struct SFile {
    LayoutRowId row;
    CString path, name;
    ULONGLONG size;
    FILETIME written;
    bool repaired;
  };
  std::vector<SFile> files;
  {
    auto lock = m_model.ReadLock();
    for (LayoutRowId r = m_model.FirstChild(0); r != 0; r = m_model.NextInOrder(r)) {
      const FSItemInfo* rec = m_model.Record(r);
      if (rec == nullptr || rec->Data == nullptr || rec->IsFolder() || rec->IsGenerated()) continue;
      // Entries with a disc address, without content or filled with zeros have no source file to
      // compare.
      if (rec->Data->DiscAddress != -1 || rec->Data->NoContent || rec->Data->IsZeroFill()) continue;
      files.push_back({r, rec->SourcePath(), rec->DisplayName(), rec->Data->ByteSize, rec->Data->LastWriteTime,
                       rec->Repaired != 0});
    }
  }
  CString source;
  source.LoadString(6058);
  // The hook is asked first, then the log's message box; with neither, the file is kept. The low
  // 16 bits of the answer are the button, and the top bit asks to remember it.
  auto ask = [&](UINT flags, UINT id, const CString& name) {
    if (askQuestion) return askQuestion(flags, id, name);
    return log != nullptr ? log->MessageBoxA(flags, id, name.GetString()) : kVerifyKeep;
  };
  // 0 means that nothing is remembered yet and the question must be asked. Missing and changed
  // files are remembered separately.
  int rememberedMissing = 0, rememberedChanged = 0;
  std::vector<LayoutRowId> removals;
  std::vector<std::pair<LayoutRowId, WIN32_FIND_DATA>> refreshes;
  for (const SFile& f : files) {
    // A timeout of 0 merely polls the event. Leaving the loop here still applies the answers
    // gathered so far.
    if (abort != nullptr && ::WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) break;
    // Repeats for the same file only after a retry answer; the other ways through end in a break.
    for (;;) {
      WIN32_FIND_DATA find{};
      HANDLE h = ::FindFirstFile(f.path, &find);
      const bool found = h != INVALID_HANDLE_VALUE;
      if (found) ::FindClose(h);
      // Only a regular file is opened: a named pipe in the file's place
      // would hold the check in open() until something writes into it.
      HANDLE file = found && IsRegularSourceFile(f.path)
                        ? ::CreateFile(f.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                        : INVALID_HANDLE_VALUE;
      if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        // Joins the two halves of the size: a high part of 1 and a low part of 0 give 4294967296
        // bytes.
        const ULONGLONG size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
        // A repaired copy is newer than the file it stands for, and as long.
        const bool same = size == f.size && (f.repaired || ::CompareFileTime(&find.ftLastWriteTime, &f.written) == 0);
        if (same) break;
        if (log != nullptr)
          log->Event(source.GetString(), 0, 3, kMsgSourceChanged, kMsgSourceChanged, f.path.GetString());
        int answer = rememberedChanged;
        if (answer == 0) {
          const int raw = ask(0x80000023u, kMsgSourceChangedQuestion, f.name);
          answer = raw & 0xFFFF;
          // An answer of 0x80000006 gives button 6 and is remembered, so later changed files are
          // refreshed without a question.
          if ((static_cast<unsigned>(raw) & 0x80000000u) != 0) rememberedChanged = answer;
        }
        if (answer == 2) {
          if (abort != nullptr) ::SetEvent(abort);
        } else if (answer == 7) {
          // The row is only noted here. Removing it at once would need the write lock and the UI
          // thread in the middle of the questions.
          removals.push_back(f.row);
        } else if (answer == 6) {
          refreshes.emplace_back(f.row, find);
        }
        break;
      }
      if (log != nullptr)
        log->Event(source.GetString(), 0, 3, kMsgSourceMissing, kMsgSourceMissing, f.path.GetString());
      int answer = rememberedMissing;
      if (answer == 0) {
        const int raw = ask(0xC0000022u, kMsgSourceMissingQuestion, f.name);
        answer = raw & 0xFFFF;
        // Cancel and retry are not remembered. A remembered retry would try a missing file again
        // without end, as no further question could stop it.
        if ((static_cast<unsigned>(raw) & 0x80000000u) != 0 && answer != 2 && answer != 4) rememberedMissing = answer;
      }
      if (answer == 4) continue;  // retry
      if (answer == 2 && abort != nullptr) ::SetEvent(abort);
      if (answer == 7) removals.push_back(f.row);
      break;
    }
    // The breaks above leave only the inner loop. This test ends the outer one when the abort
    // event was set by an answer or from elsewhere while the question was open.
    if (abort != nullptr && ::WaitForSingleObject(abort, 0) == WAIT_OBJECT_0) break;
  }
  // The layout changes on the thread that owns its windows.
  DWORD left = 0;
  RunOnUiThread([&] {
    auto guard = m_model.WriteLock();
    for (const auto& [row, find] : refreshes) {
      FSItemInfo* rec = m_model.Record(row);
      if (rec == nullptr || rec->Data == nullptr) continue;
      const ULONGLONG size = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
      // The old size is taken off the total before the new one is added: a total of 100 with a
      // file going from 30 to 50 becomes 120. The minimum keeps the unsigned total from wrapping
      // below 0.
      m_model.totals.totalBytes -= std::min(m_model.totals.totalBytes, rec->Data->ByteSize);
      m_model.totals.totalBytes += size;
      rec->Data->ByteSize = size;
      rec->Data->LastWriteTime = find.ftLastWriteTime;
      rec->Data->CreationTime = find.ftCreationTime;
      rec->Data->LastAccessTime = find.ftLastAccessTime;
      m_model.SetText(row, 1, CdxGetSizeDescription(size, TRUE));
    }
    for (const LayoutRowId row : removals) {
      // A row may have disappeared since it was noted, while a question was open or along with an
      // earlier removal.
      if (!m_model.IsRow(row)) continue;
      m_model.DeleteItemTree(row, TRUE);
      m_model.DeleteRow(row);
    }
    // Read after the removals and still under the write lock, so that the count matches the layout
    // as changed here.
    left = m_model.totals.fileCount;
  });
  return left;
}

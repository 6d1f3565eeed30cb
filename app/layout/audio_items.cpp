/*
 * Turns audio files, data rows and the audio tracks of a disc image into audio rows of the layout
 * model. The functions that change the model hold its write lock while they attach an FSAudioInfo,
 * fill the row's cells and raise audioTracks, which both adding functions test against a limit
 * first. RefreshAudioItem supplies size, times and names to both; image tracks then replace size
 * and names. Images are read through ImageReader, which keeps them mounted for one call.
 */
#include "layout/audio_items.h"

#include <algorithm>

#include "core/cdtext.h"
#include "core/log.h"
#include "core/medium.h"
#include "core/toc.h"
#include "core/utilities.h"
#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "win32/files.h"

CString AudioDisplayName(const CString& fileName) {
  CString lower = fileName;
  lower.MakeLower();
  int cut = -1;
  // The search uses the lower-case copy and the cut the original, so letter case survives. The
  // earliest match wins, whatever the list order: "Mix.MP3.wav" matches at 3 and 7 and becomes
  // "Mix".
  for (const char* ext : {".wav", ".mp3", ".wma", ".mpg", ".mpeg"}) {
    int at = lower.Find(ext);
    if (at >= 0 && (cut < 0 || at < cut)) cut = at;
  }
  return cut < 0 ? fileName : fileName.Left(cut);
}

// A path that is not found leaves the find data zeroed: size, times and attributes become 0 and
// the name comes from the path. An existing FSAudioInfo is reused, keeping its other fields.
void RefreshAudioItem(const CString& path, FSItemInfo* rec) {
  WIN32_FIND_DATA find{};
  HANDLE h = ::FindFirstFile(path, &find);
  if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  if (rec->Audio == nullptr) rec->Audio = new FSAudioInfo;
  rec->Audio->ByteSize = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  rec->Audio->CreationTime = find.ftCreationTime;
  rec->Audio->LastWriteTime = find.ftLastWriteTime;
  rec->Audio->LastAccessTime = find.ftLastAccessTime;
  // Without a slash this is -1, so the folder is empty and the whole path is the name.
  int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
  CString fileName = find.cFileName[0] != '\0' ? CString(find.cFileName) : path.Mid(slash + 1);
  rec->Assign(fileName, static_cast<LONG>(find.dwFileAttributes), path.Left(slash + 1), 0, path);
  rec->SetNames(find.cAlternateFileName, fileName);
}

LayoutRowId AddAudioFile(CLayoutModel& model, SAudioAdding& state, EAudioAdder adder, const CString& path,
                         LayoutRowId insertAfter) {
  auto guard = model.WriteLock();
  const LayoutRowId session = model.nodeSlots[1];
  if (session == 0) return 0;
  // The margin shifts the limit: with 1 a counter of 100 is refused (100 - 1 = 99), with 2 it
  // takes 101.
  const DWORD margin = adder == EAudioAdder::kUnnamed ? 2 : 1;
  if (model.totals.audioTracks - margin >= 99) {
    // The flag lives in the caller's state, so a batch of files warns at most once.
    if (!state.warned) {
      state.warned = 1;
      if (state.tooManyTracks) state.tooManyTracks();
    }
    return 0;
  }
  int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
  const CString display = AudioDisplayName(path.Mid(slash + 1));
  // A given row wins; otherwise kAfterData uses the row in nodeSlots[2] and, if that is 0, the
  // first place like the other adders.
  LayoutRowId after = insertAfter != 0                   ? insertAfter
                      : adder == EAudioAdder::kAfterData ? (model.nodeSlots[2] != 0 ? model.nodeSlots[2] : kInsertFirst)
                                                         : kInsertFirst;
  auto* rec = new FSItemInfo;
  RefreshAudioItem(path, rec);
  if (adder == EAudioAdder::kUnnamed) rec->SetNames(CString(), CString());
  const int icon = model.iconBase + LayoutIcon::kAudio;
  LayoutRowId row = model.InsertRow(session, after, display, icon, icon, rec);
  // No row took the record, so it is freed here, before any counter was raised.
  if (row == 0) {
    FreeItemRecords(rec);
    model.walkStopFlag = 1;
    return 0;
  }
  ++model.totals.audioTracks;
  if (adder != EAudioAdder::kUnnamed) ++state.addedFiles;
  rec->ParentRow = session;
  model.SetCellImage(row, 3, model.iconBase + LayoutIcon::kAttribute);
  model.SetText(row, 1, CdxGetSizeDescription(rec->Audio->ByteSize, TRUE));
  model.SetText(row, 5, rec->LayoutFolder + rec->GetName());
  model.SetText(row, 2, FormatLayoutDate(model.GetItemDate(&rec->Audio->LastWriteTime)));
  ++model.totals.fileCount;
  model.SetText(row, 6, CString());
  model.SetText(row, 7, CString());
  for (int c : {1, 2, 3, 5, 6, 7}) model.SetEditMode(row, c, 1);
  return row;
}

// Changes a data row into an audio row in place. Rows without a data part are left alone, so a
// second call does nothing. Everything needed from the data part, including its priority row, is
// read before the delete.
void ConvertToAudioItem(CLayoutModel& model, CPriorityListModel* list, LayoutRowId row) {
  auto guard = model.WriteLock();
  FSItemInfo* rec = model.Record(row);
  if (rec == nullptr || rec->Data == nullptr) return;
  FSDataInfo* d = rec->Data;
  auto* audio = new FSAudioInfo;
  audio->ByteSize = d->ByteSize;
  audio->CreationTime = d->CreationTime;
  audio->LastWriteTime = d->LastWriteTime;
  audio->LastAccessTime = d->LastAccessTime;
  rec->SourceFolder = rec->SourcePath();
  if (list != nullptr && d->PriorityRow != 0) list->RemoveRow(d->PriorityRow);
  // The min keeps the total from passing below 0: with 500 bytes counted and a file of 700, only
  // 500 are subtracted.
  model.totals.totalBytes -= std::min(model.totals.totalBytes, d->ByteSize);
  if (d->BufferContent) {
    model.totals.bufferBytes -= std::min(model.totals.bufferBytes, d->ByteSize);
    if (model.totals.bufferFiles > 0) --model.totals.bufferFiles;
  }
  delete d;
  rec->Data = nullptr;
  rec->Audio = audio;
  model.SetText(row, 5, rec->SourceFolder);
  model.SetText(row, 1, CdxGetSizeDescription(audio->ByteSize, TRUE));
  model.SetText(row, 2, FormatLayoutDate(model.GetItemDate(&audio->LastWriteTime)));
  model.SetCellImage(row, 3, model.iconBase + LayoutIcon::kAttribute);
  model.SetText(row, 3, CString());
  model.SetText(row, 4, CString());
  ++model.totals.audioTracks;
}

namespace {

// The image recorder (device 0) opened as a reader with the image mounted;
// closes what it opened when it goes.
class ImageReader {
 public:
  // Each step needs the one before; m_reader and m_mounted record how far it got, which tells the
  // destructor what to undo. A failure shows as ReadToc returning FALSE.
  ImageReader(CCdxDeviceMgr* devices, CCdxLog* log, const CString& path, DWORD mountFlags)
      : m_devices(devices), m_log(log) {
    if (m_devices == nullptr) return;
    CCdxDeviceInfo recorder;
    if (!m_devices->DeviceGet(0, recorder, FALSE, log)) return;
    CCdxCDChangerRange range;
    m_reader = m_devices->CDReaderOpen(recorder.m_Index, recorder.m_BlocksMax, range, log, nullptr);
    if (m_reader == nullptr) return;
    m_medium.SetName(path, TRUE);
    m_mounted = m_reader->MediumMount(m_medium, mountFlags) && m_medium.IsValid();
  }
  ~ImageReader() {
    if (m_reader == nullptr) return;
    if (m_mounted) m_reader->MediumRelease(1);
    m_devices->CDReaderClose(m_reader, m_log);
  }
  // A copy would release and close the same reader a second time.
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  BOOL ReadToc(CCdxTOC& toc) { return m_mounted && m_reader->TOCRead(toc, 0); }

 private:
  CCdxDeviceMgr* m_devices;
  CCdxLog* m_log;
  CCdxCDReader* m_reader = nullptr;
  CCdxMedium m_medium;
  bool m_mounted = false;
};

}  // namespace

int AddImageAudioTracks(CLayoutModel& model, SAudioAdding& state, CCdxDeviceMgr* devices, CCdxLog* log,
                        const std::vector<CString>& paths, LayoutRowId parent, BOOL cdTextNames) {
  if (paths.empty()) return 0;
  const CString& path = paths.front();
  ImageReader reader(devices, log, path, 0);
  CCdxTOC toc;
  if (!reader.ReadToc(toc)) return 0;
  // The lock is taken only after the image has been read, and as the later local it is released
  // before the reader unmounts.
  auto guard = model.WriteLock();
  const LayoutRowId under = model.layoutMode != LayoutMode::kNone ? model.nodeSlots[1] : parent;
  if (under == 0) return 0;
  const int icon = model.iconBase + LayoutIcon::kAudio;
  int added = 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    const CCdxSession& session = toc.SessionGet(s);
    LONG audioPosition = 0;
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      const CCdxTrack& track = session.TrackGet(t);
      if (track.m_mode != 0) continue;
      // Counts audio tracks only, from 0 in each session, and advances before the limit test: in a
      // session of data, audio, audio the last two get 0 and 1.
      const LONG position = audioPosition++;
      const bool withText = cdTextNames && track.m_cdText.GetSize() > 0;
      CString text;
      if (withText) {
        text = track.m_cdText[0].m_texts[CCdxTextTrack::kTitle];
      } else {
        CString name, kind, address, length;
        toc.Description(name, kind, address, length, s, t, static_cast<DWORD>(-1), FALSE);
        text = name + " " + kind;
      }
      if (model.totals.audioTracks - 2 >= 99) {
        if (!state.warned) {
          state.warned = 1;
          if (state.tooManyTracks) state.tooManyTracks();
        }
        continue;
      }
      auto* rec = new FSItemInfo;
      RefreshAudioItem(path, rec);
      LayoutRowId row = model.InsertRow(under, kInsertLast, text, icon, icon, rec);
      if (row == 0) {
        FreeItemRecords(rec);
        model.walkStopFlag = 1;
        break;
      }
      ++model.totals.audioTracks;
      FSAudioInfo* audio = rec->Audio;
      if (withText) {
        const CCdxTextTrack& cd = track.m_cdText[0];
        audio->Title = cd.m_texts[CCdxTextTrack::kTitle];
        audio->Performer = cd.m_texts[CCdxTextTrack::kPerformer];
        audio->Songwriter = cd.m_texts[CCdxTextTrack::kSongwriter];
        audio->Composer = cd.m_texts[CCdxTextTrack::kComposer];
        audio->Arranger = cd.m_texts[CCdxTextTrack::kArranger];
        audio->MessageText = cd.m_texts[CCdxTextTrack::kMessage];
        if (track.m_isrcValid) audio->Isrc = CString(reinterpret_cast<const char*>(track.m_isrc), 12);
      }
      // Replaces the image file's size with the track's own at 2352 bytes a block: 4500 blocks
      // give 10,584,000. The cast makes the product 64 bits wide.
      audio->ByteSize = static_cast<ULONGLONG>(track.m_length) * 2352;
      rec->SetNames(CString(), CString());
      rec->ParentRow = under;
      audio->FromDisc = 1;
      audio->SourceTrack = position;
      model.SetCellImage(row, 3, model.iconBase + LayoutIcon::kAttribute);
      model.SetText(row, 1, CdxGetSizeDescription(audio->ByteSize, TRUE));
      model.SetText(row, 5, rec->SourceFolder);
      model.SetText(row, 2, FormatLayoutDate(model.GetItemDate(&audio->LastWriteTime)));
      ++model.totals.fileCount;
      ++added;
    }
    // The break after a failed insert leaves only the track loop; the flag ends the session loop
    // too.
    if (model.walkStopFlag) break;
  }
  model.ExpandBranch(under, TRUE);
  // Also reached when the limit or a failed insert kept every track out; an unreadable image has
  // returned earlier.
  if (added == 0 && log != nullptr) {
    CString source;
    source.LoadString(6058);
    log->Event(source, 0, 3, 7451, 7451, path.GetString());
  }
  return added;
}

// The caller's toc stays filled after the image is unmounted, even if the session count or type
// makes the answer FALSE. SessionGet(0) runs only when there is exactly one session.
BOOL IsSingleSessionImage(CCdxDeviceMgr* devices, CCdxLog* log, CCdxTOC& toc, const CString& path) {
  ImageReader reader(devices, log, path, 128);
  if (!reader.ReadToc(toc)) return FALSE;
  return toc.SessionTot() == 1 && toc.SessionGet(0).m_type == 0;
}

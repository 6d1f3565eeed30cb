#include "layout/audio_items.h"

#include <algorithm>

#include "core/utilities.h"
#include "win32/files.h"

CString AudioDisplayName(const CString& fileName) {
  CString lower = fileName;
  lower.MakeLower();
  int cut = -1;
  for (const char* ext : {".wav", ".mp3", ".wma", ".mpg", ".mpeg"}) {
    int at = lower.Find(ext);
    if (at >= 0 && (cut < 0 || at < cut)) cut = at;
  }
  return cut < 0 ? fileName : fileName.Left(cut);
}

void RefreshAudioItem(const CString& path, FSItemInfo* rec) {
  WIN32_FIND_DATA find{};
  HANDLE h = ::FindFirstFile(path, &find);
  if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  if (rec->Audio == nullptr) rec->Audio = new FSAudioInfo;
  rec->Audio->ByteSize = (static_cast<ULONGLONG>(find.nFileSizeHigh) << 32) | find.nFileSizeLow;
  rec->Audio->CreationTime = find.ftCreationTime;
  rec->Audio->LastWriteTime = find.ftLastWriteTime;
  rec->Audio->LastAccessTime = find.ftLastAccessTime;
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
  const DWORD margin = adder == EAudioAdder::kUnnamed ? 2 : 1;
  if (model.totals.audioTracks - margin >= 99) {
    if (!state.warned) {
      state.warned = 1;
      if (state.tooManyTracks) state.tooManyTracks();
    }
    return 0;
  }
  int slash = std::max(path.ReverseFind('\\'), path.ReverseFind('/'));
  const CString display = AudioDisplayName(path.Mid(slash + 1));
  LayoutRowId after = insertAfter != 0                    ? insertAfter
                      : adder == EAudioAdder::kAfterData ? (model.nodeSlots[2] != 0 ? model.nodeSlots[2] : kInsertFirst)
                                                          : kInsertFirst;
  auto* rec = new FSItemInfo;
  RefreshAudioItem(path, rec);
  if (adder == EAudioAdder::kUnnamed) rec->SetNames(CString(), CString());
  const int icon = model.iconBase + LayoutIcon::kAudio;
  LayoutRowId row = model.InsertRow(session, after, display, icon, icon, rec);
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

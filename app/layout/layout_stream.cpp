#include "layout/layout_stream.h"

#include <algorithm>
#include <unordered_set>

IMPLEMENT_SERIAL(CFS, CObject, 1)

namespace {

DWORD ReadDword(CArchive& ar) {
  DWORD v = 0;
  ar >> v;
  return v;
}

// Every object reference takes at least two bytes.
constexpr ULONGLONG kLeastReferenceBytes = 2;

}  // namespace

CFS::CFS() {
  boot.BootSource = "A:";
  boot.CatalogName.LoadString(7458);
  boot.BootMediaType = 2;
  boot.LoadSegment = 1984;
  boot.SectorCount = 1;
  boot.ImageSize = 3000000;
  boot.Stored = 1;
}

CFS::~CFS() { FreeLoaded(); }

void CFS::FreeLoaded() {
  std::unordered_set<const void*> freed;
  for (FSItemInfo* rec : loaded) {
    if (rec == nullptr || !freed.insert(rec).second) continue;
    if (rec->Data != nullptr && !freed.insert(rec->Data).second) rec->Data = nullptr;
    if (rec->Audio != nullptr && !freed.insert(rec->Audio).second) rec->Audio = nullptr;
    FreeItemRecords(rec);
  }
  loaded.clear();
}

void CFS::TakeFrom(const CLayoutModel& m) {
  model = &m;
  layoutMode = m.layoutMode;
  lastSlot = 0;
  for (DWORD i = 0; i < m.nodeSlots.size(); ++i) {
    if (m.nodeSlots[i] != 0) lastSlot = i;
  }
  dataRowCounter = m.totals.folderCounter;
  fileCount = m.totals.fileCount;
  folderCount = m.totals.folderCount;
  volumeTexts = m.volumeTexts;
  // Files of 4 GiB or more are never buffered; a sum beyond a DWORD is
  // held at its largest value.
  bufferedBytes = static_cast<DWORD>(std::min<ULONGLONG>(m.totals.bufferBytes, 0xFFFFFFFFull));
  bufferedFiles = m.totals.bufferFiles;
  shortNameCounter = m.nameCounter;
  boot = m.boot;
  driveCounts = m.totals.driveCounts;
  // The data part of the layout: the data node's rows in list order.
  firstDataRow = 0;
  dataRowSpan = 0;
  const LayoutRowId data = m.DataNode();
  if (data != 0) {
    DWORD index = 0;
    for (LayoutRowId r = m.FirstChild(0); r != 0; r = m.NextInOrder(r), ++index) {
      if (r == data) firstDataRow = index + 1;
      if (m.IsBelow(r, data)) ++dataRowSpan;
    }
    if (dataRowSpan == 0) firstDataRow = 0;
  }
}

void CFS::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // The records, counted first: a layout whose only stored row would be
    // its session is stored as the empty layout.
    std::vector<FSItemInfo*> items;
    if (model != nullptr && model->RowCount() > 1 && layoutMode != LayoutMode::kNone) {
      model->SaveItemObjects(model->nodeSlots[1], [&items](FSItemInfo* rec) { items.push_back(rec); });
    }
    if (items.size() == 1) items.clear();
    const DWORD mode = items.empty() ? LayoutMode::kNone : layoutMode;
    ar << mode << lastSlot << dataRowCounter << structureBuilt << DWORD{0} << fileCount << folderCount
       << eraseBeforeWrite;
    for (const CString& s : volumeTexts) ar << s;
    ar << imagePath << reservedText;
    for (const CString& s : discTexts) ar << s;
    ar << bufferedBytes << bufferedFiles << writableLimit;
    for (DWORD c : cdTextCodes) ar << c;
    ar << firstDataRow << dataRowSpan << shortNameCounter << volumeNameEdited << importedVolumeName << freeSpace
       << bootShown << storedMediumStatus << seenMediumStatus;
    ar.WriteCount(reservedList.size());
    for (const CString& s : reservedList) ar << s;
    boot.Serialize(ar);
    ar.WriteCount(driveCounts.size());
    for (DWORD c : driveCounts) ar << c;
    ar << static_cast<DWORD>(items.size());
    for (FSItemInfo* rec : items) ar << static_cast<const CObject*>(rec);
    return;
  }

  FreeLoaded();
  layoutMode = ReadDword(ar);
  lastSlot = ReadDword(ar);
  dataRowCounter = ReadDword(ar);
  structureBuilt = ReadDword(ar);
  fileCount = ReadDword(ar);  // the reserved word, replaced at once
  fileCount = ReadDword(ar);
  folderCount = ReadDword(ar);
  eraseBeforeWrite = ReadDword(ar);
  for (CString& s : volumeTexts) ar >> s;
  ar >> imagePath >> reservedText;
  for (CString& s : discTexts) ar >> s;
  bufferedBytes = ReadDword(ar);
  bufferedFiles = ReadDword(ar);
  writableLimit = ReadDword(ar);
  for (DWORD& c : cdTextCodes) c = ReadDword(ar);
  // The data part's place is worked out from the rows again.
  ReadDword(ar);
  ReadDword(ar);
  shortNameCounter = ReadDword(ar);
  volumeNameEdited = ReadDword(ar);
  ar >> importedVolumeName;
  freeSpace = ReadDword(ar);
  bootShown = ReadDword(ar);
  storedMediumStatus = ReadDword(ar);
  seenMediumStatus = ReadDword(ar);
  reservedList.assign(ar.ReadCount(), CString());
  for (CString& s : reservedList) ar >> s;
  boot.Serialize(ar);
  if (ar.ReadCount() != driveCounts.size()) AfxThrowArchiveException(CArchiveException::badIndex, ar.m_strFileName);
  for (DWORD& c : driveCounts) c = ReadDword(ar);
  const DWORD n = ReadDword(ar);
  if (n <= 1) return;
  ar.EnsureAvailable(static_cast<ULONGLONG>(n) * kLeastReferenceBytes);
  try {
    loaded.reserve(n);
    for (DWORD i = 0; i < n; ++i) {
      // Every row owns its records: a reference to a record read before
      // (refused by ReadNewObject, as the record's own data and audio
      // records are) or a null one would share or lose it.
      auto* rec = static_cast<FSItemInfo*>(ar.ReadNewObject(RUNTIME_CLASS(FSItemInfo)));
      if (rec == nullptr) AfxThrowArchiveException(CArchiveException::badIndex, ar.m_strFileName);
      loaded.push_back(rec);
    }
  } catch (...) {
    FreeLoaded();
    throw;
  }
  // Without its structural rows the layout loads empty.
  if (loaded.front()->NameField != FSNodeTag::kSession) {
    FreeLoaded();
    layoutMode = LayoutMode::kNone;
  }
}

void CFS::GiveTo(CLayoutModel& m, CLayoutEditor& rows) {
  auto guard = m.WriteLock();
  m.layoutMode = loaded.empty() ? LayoutMode::kNone : layoutMode;
  m.totals.folderCounter = dataRowCounter;
  m.volumeTexts = volumeTexts;
  m.nameCounter = shortNameCounter;
  m.boot = boot;
  m.totals.driveCounts = driveCounts;
  m.totals.bufferBytes = bufferedBytes;
  m.totals.bufferFiles = bufferedFiles;
  m.totals.fileCount = fileCount;
  m.totals.folderCount = folderCount;
  m.ReserveRows(loaded.size());
  size_t placed = 0;
  try {
    for (; placed < loaded.size(); ++placed) {
      FSItemInfo* rec = loaded[placed];
      if (!rows.InsertItemRow(rec)) {
        // A second ROOT or a layout without a mode: the record has no row.
        FreeItemRecords(rec);
        continue;
      }
      // The totals that are not stored follow the rows placed.
      if (rec->Audio != nullptr) ++m.totals.audioTracks;
      else if (!rec->IsFolder() && rec->Data != nullptr && rec->Data->DiscAddress == -1)
        m.totals.totalBytes += rec->Data->ByteSize;
    }
  } catch (...) {
    loaded.erase(loaded.begin(), loaded.begin() + static_cast<std::ptrdiff_t>(placed));
    throw;
  }
  loaded.clear();
}

/*
 * Turns the rows of a layout into the entries and byte streams the image engine asks for, and
 * works out how many blocks they take. FindFirst with parent 0 starts a walk and fixes m_walkBase;
 * FillEntry then describes one row at a time and may copy its file into the mapped buffer, so
 * CreateTempBuffer must come before the walk if files are to be buffered. Open later chooses
 * buffer, zeros or source for an id, and Read and Close work on the handle it made. Size sends the
 * same walk through a temporary engine, with m_measuring set and the walk state saved.
 */
#include "layout/fs_database.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "core/utilities.h"
#include "image/engine.h"
#include "image/finder_info.h"
#include "image/image_data.h"
#include "layout/layout_stream.h"
#include "layout/source_kind.h"
#include "shell/mivo_doc.h"
#include "win32/files.h"
#include "win32/named.h"
#include "win32/sync.h"

IMPLEMENT_SERIAL(CFSDataBase, CCdpFileSysInterface, 0x80000006)

namespace {

constexpr DWORD kCopyBlock = 1000000;
constexpr ULONGLONG kNoBufferFrom = 0x100000000ull;  // 4 GiB
constexpr uintptr_t kNoSourceHandle = 1;

// Walkable turns these rows away, so the nodes that only give the tree its structure are not
// handed out as files or folders.
bool Structural(const FSItemInfo* r) {
  return r->NameField == FSNodeTag::kRoot || r->NameField == FSNodeTag::kSession ||
         r->NameField == FSNodeTag::kTrackData || r->NameField == FSNodeTag::kTrackAudio;
}

// Cuts the text to size - 1 characters and adds the terminator: a 38-byte field takes at most 37.
// The size must be at least 1, since size - 1 would wrap round for 0. Bytes after the terminator
// keep their old values.
void CopyName(char* target, size_t size, const CString& text) {
  size_t n = std::min<size_t>(text.GetLength(), size - 1);
  std::memcpy(target, text.GetString(), n);
  target[n] = '\0';
}

FILETIME TimeToFileTime(time_t t) { return CdxCTime2Ft(CTime(static_cast<LONGLONG>(t))); }

}  // namespace

// One folder listing of a walk.
struct CFSDataBase::SFind {
  // The row handed out last; FindNext continues with its next sibling.
  LayoutRowId current = 0;
  // Set for listings of boot records, which FindNext refuses to continue as a file listing.
  bool boot = false;
};

// One open entry.
struct CFSDataBase::SOpen {
  LayoutRowId row = 0;
  bool boot = false;
  bool zeros = false;     // NoContent or ZeroFill: zeros of the size
  bool failed = false;    // the source could not be opened
  bool buffered = false;  // served from the buffer file
  HANDLE file = INVALID_HANDLE_VALUE;
  ULONGLONG size = 0;  // bytes that the layout recorded
  // Buffered reads take their place from this value. For a source file the system handle keeps its
  // own position, and this one only counts along.
  ULONGLONG position = 0;
  LONG bufferOffset = -1;
};

CFSDataBase::CFSDataBase() = default;

CFSDataBase::~CFSDataBase() {
  // The layout may be gone already: only the buffer file is released.
  m_layout = nullptr;
  ReleaseTempFile();
}

void CFSDataBase::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << walkWord;
    m_stored = std::make_unique<CFS>();
    if (m_layout != nullptr) {
      m_stored->TakeFrom(*m_layout);
    } else {
      // Nothing attached: the stored layout is the empty one.
      m_stored->model = nullptr;
    }
    // The callback has to run before WriteObject, or what it adds would not reach the archive.
    if (beforeStore) beforeStore(*m_stored);
    ar.WriteObject(m_stored.get());
    return;
  }
  // Reads in the order of the storing branch: the word first, then the object.
  ar >> walkWord;
  loadedLayout = std::static_pointer_cast<CFS>(ar.ReadSharedObject(RUNTIME_CLASS(CFS)));
}

void CFSDataBase::Attach(CLayoutModel* layout, CMivoDoc* document) {
  m_layout = layout;
  m_document = document;
}

BOOL CFSDataBase::Aborted() const {
  // A timeout of 0 only polls the event, so this can be asked between the blocks of a copy without
  // holding it up. Without a document nothing counts as aborted.
  return m_document != nullptr && m_document->m_abortEvent != nullptr &&
                 ::WaitForSingleObject(m_document->m_abortEvent, 0) == WAIT_OBJECT_0
             ? TRUE
             : FALSE;
}

BOOL CFSDataBase::Hybrid() const { return m_document != nullptr && m_document->m_hybrid ? TRUE : FALSE; }

void CFSDataBase::ResetWalk() {
  m_walkBase = 0;
  m_bytesHandedOut = 0;
  m_bufferFill = 0;
  m_lastPercent = 0;
  m_pendingFork.Empty();
  m_pendingForkRow = 0;
}

// Works from the totals without walking. With 2048-byte blocks, 1,000,000 bytes give 488 blocks, a
// post-gap makes that 638 and a disc left open 10638; 100,000 bytes give 48, which is raised to
// 300. An empty layout answers 0 before the minimum applies.
DWORD CFSDataBase::EstimatedSize() {
  if (m_layout == nullptr) return 0;
  auto lock = m_layout->ReadLock();
  const SLayoutTotals& t = m_layout->totals;
  if (t.totalBytes == 0 && t.folderCount == 0 && t.fileCount == 0) return 0;
  const DWORD b = m_layout->BlockSize();
  ULONGLONG size = std::max<ULONGLONG>(t.totalBytes / b, 300);
  if (m_document != nullptr) {
    if (m_document->m_postGap) size += 150;
    if (m_document->m_boot) size += m_layout->boot.ImageSize / b;
    if (m_document->m_dvdFlag ? !m_document->m_closeDVD : !m_document->m_closeCD) size += 10000;
  }
  // The sum is kept in 64 bits and capped here, so a huge layout cannot wrap round to a small
  // figure.
  return static_cast<DWORD>(std::min<ULONGLONG>(size, 0xFFFFFFFEull));
}

// Adds to the flags of the record and clears none, so a file system already set there stays set.
// m_record must not be null; Size checks that first.
DWORD CFSDataBase::MeasureFlags() const {
  DWORD flags = m_record->m_flags;
  const CMivoDoc* doc = m_document;
  if (doc == nullptr) return flags;
  // The file systems the write asks for, as the mastering job sets them.
  const DWORD fs = doc->m_fileSystem;
  if (doc->m_dvdFlag ? (fs & 0xF00000u) : (fs & 0xE00u)) flags |= CDP_FLAG_ISO9660;
  if (doc->m_dvdFlag ? (fs & 0x10000000u) : (fs & 0x20000u)) flags |= CDP_FLAG_JOLIET;
  if (doc->m_boot) flags |= CDP_FLAG_BOOT;
  if (doc->m_udf) flags |= CDP_FLAG_UDF;
  if (doc->m_hybrid) flags |= CDP_FLAG_APPLE;
  return flags;
}

// Runs a complete layout pass through a temporary engine that uses this object as its source.
// FindFirst and FillEntry change the walk members during that pass, so they are saved, cleared and
// put back at the end.
BOOL CFSDataBase::MeasureLayout(DWORD& blocks) {
  // The walk of the measurement must not disturb a walk in progress, hand
  // out progress or fill the buffer file.
  const LayoutRowId walkBase = m_walkBase;
  const ULONGLONG handedOut = m_bytesHandedOut;
  const DWORD lastPercent = m_lastPercent;
  const CString pendingFork = m_pendingFork;
  const LayoutRowId pendingForkRow = m_pendingForkRow;
  m_walkBase = 0;
  m_bytesHandedOut = 0;
  m_pendingFork.Empty();
  m_pendingForkRow = 0;
  // While this is set, FillEntry neither buffers files nor reports progress, and Size answers with
  // the estimate, so a size request from the engine cannot start another measurement.
  m_measuring = true;
  int result = 0;
  // A copy, so that the trailer, start address and flags set below do not reach the bound record.
  CCdpImageData settings = *m_record;
  settings.SetFileSystemInterface(this);
  // The figure counts the image itself; an open disc's reserve and a
  // post-gap are added by the caller.
  settings.m_trailer = 0;
  settings.m_startAddress = 0;
  settings.m_flags = MeasureFlags();
  {
    // The inner block destroys the engine before the walk state is restored, so nothing it still
    // calls can disturb the restored values.
    CImageEngine engine(settings, &result);
    blocks = result == 0 ? engine.EndAddress() - engine.StartAddress() : 0;
  }
  m_measuring = false;
  m_walkBase = walkBase;
  m_bytesHandedOut = handedOut;
  m_lastPercent = lastPercent;
  m_pendingFork = pendingFork;
  m_pendingForkRow = pendingForkRow;
  // After an abort FindFirst and FindNext answer as if there were no more entries, so the figure
  // may be too small. FALSE makes Size fall back to the estimate and keeps that figure out of
  // m_measure.
  return result == 0 && !Aborted() ? TRUE : FALSE;
}

// Compares a snapshot of the layout and its settings with the one behind the last figure, and
// measures again only if something differs. The post-gap and open-disc reserves are added after
// the comparison, so changing those options needs no new measurement.
DWORD CFSDataBase::Size() {
  if (m_layout == nullptr) return 0;
  SMeasure now;
  {
    // The lock is held just for the snapshot. The measurement runs without it, because its walk
    // takes the read lock itself in FindFirst and FindNext.
    auto lock = m_layout->ReadLock();
    const SLayoutTotals& t = m_layout->totals;
    if (t.totalBytes == 0 && t.folderCount == 0 && t.fileCount == 0) return 0;
    now.changes = m_layout->Changes();
    now.bytes = t.totalBytes;
    now.files = t.fileCount;
    now.folders = t.folderCount;
    now.bootSize = m_layout->boot.ImageSize;
  }
  if (m_record == nullptr || m_measuring || m_layout->BlockSize() != 2048) return EstimatedSize();
  now.flags = MeasureFlags();
  now.names = Hybrid() ? 1 : 0;
  const bool same = m_measure.valid && m_measure.changes == now.changes && m_measure.bytes == now.bytes &&
                    m_measure.files == now.files && m_measure.folders == now.folders && m_measure.flags == now.flags &&
                    m_measure.bootSize == now.bootSize && m_measure.names == now.names;
  if (!same) {
    DWORD blocks = 0;
    if (!MeasureLayout(blocks)) return EstimatedSize();
    now.blocks = blocks;
    now.valid = true;
    m_measure = now;
  }
  ULONGLONG size = m_measure.blocks;
  if (m_document != nullptr) {
    if (m_document->m_postGap) size += 150;
    if (m_document->m_dvdFlag ? !m_document->m_closeDVD : !m_document->m_closeCD) size += 10000;
  }
  return static_cast<DWORD>(std::min<ULONGLONG>(size, 0xFFFFFFFEull));
}

// Decides whether a row may be handed out. FALSE ends the listing instead of skipping the row:
// FindFirst and FindNext both stop there and do not look at later siblings.
BOOL CFSDataBase::Walkable(LayoutRowId row) const {
  const FSItemInfo* rec = m_layout->Record(row);
  if (rec == nullptr || rec->Data == nullptr || rec->WalkStop != 0 || Structural(rec)) return FALSE;
  // The walk stays below the data node.
  return m_walkBase != 0 && m_layout->IsBelow(row, m_walkBase);
}

void CFSDataBase::FillBootImage(CCdpObject* entry) {
  auto* boot = static_cast<CCdpBootEntry*>(entry);
  const BootInfo& info = m_layout->boot;
  // Raising the value marks the entry as delivered: FindNext gives out a boot entry only while the
  // value is 0, so an entry that starts at 0 is not followed by a second one.
  boot->m_sourceValue = boot->m_sourceValue + 1;
  boot->m_priority = -1;
  boot->m_location = -1;
  boot->m_size = info.ImageSize;
  boot->m_bootIndicator = 0x88;
  boot->m_mediaType = static_cast<BYTE>(info.BootMediaType);
  boot->m_loadSegment = static_cast<WORD>(info.LoadSegment);
  boot->m_systemType = 0;
  boot->m_sectorCount = static_cast<WORD>(info.SectorCount);
}

// Answers by entry type: boot records come straight from the layout's boot settings, file data
// from the children of the parent row. A returned SFind belongs to the caller until FindClose.
void* CFSDataBase::FindFirst(DWORD parent, CCdpObject* entry) {
  if (m_layout == nullptr || entry == nullptr || Aborted()) return CDP_INVALID_HANDLE;
  auto lock = m_layout->ReadLock();
  switch (entry->Type()) {
    case CCdpObject::eBootValidation: {
      auto* v = static_cast<CCdpBootValidation*>(entry);
      v->m_sourceValue = 0;
      v->m_priority = -1;
      v->m_location = -1;
      v->m_size = 0;
      v->m_platformId = 0;
      CopyName(v->m_idString, sizeof v->m_idString, m_layout->boot.CatalogName);
      auto* find = new SFind;
      find->boot = true;
      return find;
    }
    case CCdpObject::eBootEntry: {
      FillBootImage(entry);
      auto* find = new SFind;
      find->boot = true;
      return find;
    }
    case CCdpObject::eFileData: break;
    default: return CDP_INVALID_HANDLE;
  }
  auto& file = static_cast<CCdpFileData&>(*entry);
  // Fork ids are row ids with one more bit, so removing the bit gives the row in either case.
  LayoutRowId walk = parent & ~kFSForkBit;
  if (walk == 0) {
    // A new walk starts at the data node.
    walk = m_layout->DataNode();
    m_walkBase = walk;
    if (!m_layout->IsRow(walk)) return CDP_INVALID_HANDLE;
  } else if (walk != m_walkBase && !m_layout->IsBelow(walk, m_walkBase)) {
    return CDP_INVALID_HANDLE;
  }
  // The engine asks for a fork by passing the file's own id as parent. It is recognised by
  // m_pendingForkRow, which FillEntry set when it handed out that file, and must be handled before
  // the search for children below.
  if (Hybrid() && !m_pendingFork.IsEmpty() && walk == m_pendingForkRow) {
    // The resource fork of the file just handed out.
    const FSItemInfo* rec = m_layout->Record(walk);
    if (rec == nullptr || rec->Data == nullptr) return CDP_INVALID_HANDLE;
    FillEntry(walk, file, TRUE, TRUE);
    file.m_sourceValue = walk | kFSForkBit;
    // An address other than -1 means the fork is already on the disc, so the recorded size and
    // place are used and the source is not consulted.
    if (rec->Data->ForkAddress != -1) {
      file.m_size = rec->Data->ForkSize;
      file.m_location = rec->Data->ForkAddress;
      std::memset(file.m_macInfo, 0, sizeof file.m_macInfo);
    } else {
      // The names FillEntry chose are kept aside and put back after the call, so the entry carries
      // the row's names whatever CdpLoadForkInfo writes there.
      char longName[260], shortName[260];
      std::memcpy(longName, file.m_longName, sizeof longName);
      std::memcpy(shortName, file.m_shortName, sizeof shortName);
      CString path = m_pendingFork;
      HANDLE h = CdpLoadForkInfo(path, file);
      if (h != INVALID_HANDLE_VALUE) {
        ::FindClose(h);
      } else {
        // No fork could be found at the source, so the entry is delivered with no content.
        file.m_size = 0;
      }
      std::memcpy(file.m_longName, longName, sizeof longName);
      std::memcpy(file.m_shortName, shortName, sizeof shortName);
      file.m_sourceValue = walk | kFSForkBit;
      file.m_priority = rec->Data->Priority;
      file.m_location = -1;
    }
    // Cleared once the fork is delivered, so the next FindFirst on this row looks for children
    // again.
    m_pendingFork.Empty();
    m_pendingForkRow = 0;
    auto* find = new SFind;
    find->current = walk;
    return find;
  }
  LayoutRowId row = m_layout->FirstChild(walk);
  if (row == 0 || !Walkable(row)) return CDP_INVALID_HANDLE;
  FillEntry(row, file, TRUE);
  auto* find = new SFind;
  find->current = row;
  return find;
}

int CFSDataBase::FindNext(void* handle, CCdpObject* entry) {
  if (m_layout == nullptr || entry == nullptr || handle == CDP_INVALID_HANDLE || handle == nullptr || Aborted()) {
    return FALSE;
  }
  auto lock = m_layout->ReadLock();
  auto* find = static_cast<SFind*>(handle);
  if (entry->Type() == CCdpObject::eBootEntry) {
    if (!find->boot || entry->m_sourceValue != 0) return FALSE;
    FillBootImage(entry);
    return TRUE;
  }
  if (entry->Type() != CCdpObject::eFileData || find->boot) return FALSE;
  LayoutRowId row = m_layout->NextSibling(find->current & ~kFSForkBit);
  if (row == 0 || !Walkable(row)) return FALSE;
  find->current = row;
  FillEntry(row, static_cast<CCdpFileData&>(*entry), FALSE);
  return TRUE;
}

int CFSDataBase::FindClose(void* handle) {
  if (handle != CDP_INVALID_HANDLE) delete static_cast<SFind*>(handle);
  return TRUE;
}

// Describes one row to the engine. The caller must have checked that the record and its data
// exist, as Walkable does. The row id stored as source value is what comes back later as the id in
// Open or the parent in FindFirst.
void CFSDataBase::FillEntry(LayoutRowId row, CCdpFileData& entry, BOOL fromFindFirst, BOOL forkEntry) {
  FSItemInfo* rec = m_layout->Record(row);
  FSDataInfo* data = rec->Data;
  const BOOL hybrid = Hybrid();
  entry.m_sourceValue = row;
  entry.m_priority = data->Priority;
  entry.m_location = data->DiscAddress;
  entry.m_attributes = static_cast<DWORD>(rec->Kind);
  if (rec->IsFolder()) {
    entry.m_size = 0;
  } else if (hybrid && m_pendingFork.IsEmpty() && data->ForkSize != kFSForkNotMeasured) {
    entry.m_size = 0;
  } else {
    entry.m_size = data->ByteSize;
  }
  if (forkEntry) {
    // The fork's names and times are the file's; size and place are set by
    // the caller.
  } else {
    // Only files still at their source are buffered; those with a disc address are skipped. The
    // result can be ignored, because a failed copy leaves BufferOffset at -1 and Open then reads
    // the source directly.
    if (!rec->IsFolder() && data->DiscAddress == -1 && data->BufferContent && m_view != nullptr && !m_measuring) {
      BufferFile(row);
    }
    m_bytesHandedOut += entry.m_size;
  }
  const ULONGLONG total = m_layout->totals.totalBytes;
  // The lower limit on the total also rules out a division by zero. With 250,000 of 1,000,000
  // bytes handed out the log gets 25; the cap holds it at 100 if more is counted than the total.
  if (!forkEntry && !m_measuring && total >= 1000 && m_document != nullptr && m_document->m_log != nullptr) {
    m_document->m_log->Progress(static_cast<DWORD>(std::min<ULONGLONG>(m_bytesHandedOut * 100 / total, 100)));
  }
  if (m_layout->fixedFileDate != 0) {
    FILETIME ft = TimeToFileTime(m_layout->fixedFileDate);
    entry.m_creationTime = entry.m_lastAccessTime = entry.m_lastWriteTime = ft;
  } else {
    entry.m_creationTime = data->CreationTime;
    entry.m_lastAccessTime = data->LastAccessTime;
    entry.m_lastWriteTime = data->LastWriteTime;
  }
  // The alternative name wins over the normal one. The short name is the ISO name, or the long
  // name if there is none, and is put in upper case either way.
  CString alt = rec->GetAltName();
  CString longName = alt.IsEmpty() ? rec->GetName() : alt;
  CString shortName = rec->GetIsoName();
  if (shortName.IsEmpty()) shortName = longName;
  shortName.MakeUpper();
  CopyName(entry.m_longName, sizeof entry.m_longName, longName);
  CopyName(entry.m_shortName, sizeof entry.m_shortName, shortName);
  if (hybrid && !forkEntry && (!fromFindFirst || m_pendingFork.IsEmpty())) {
    if (rec->IsFolder()) {
      if (data->DiscAddress == -1) {
        CdpLoadFinderInfo(rec->SourceFolder, entry);
      } else {
        std::memcpy(entry.m_macInfo, data->FinderInfo, 44);
      }
    } else {
      // Remembering path and row here is what lets the next FindFirst on this id deliver the
      // resource fork.
      m_pendingFork = rec->SourcePath();
      m_pendingForkRow = row;
      if (data->DiscAddress == -1) {
        CdpLoadFinderInfo(m_pendingFork, entry);
      } else {
        std::memcpy(entry.m_macInfo, data->FinderInfo, 24);
      }
    }
  }
}

// Appends the file to the mapped buffer at m_bufferFill. The offset and the new fill level are set
// only after the last byte has arrived, so a failed copy leaves no slot behind and the next file
// overwrites it.
BOOL CFSDataBase::BufferFile(LayoutRowId row) {
  FSItemInfo* rec = m_layout->Record(row);
  if (rec == nullptr || rec->Data == nullptr || m_view == nullptr) return FALSE;
  FSDataInfo* data = rec->Data;
  data->BufferOffset = -1;
  const ULONGLONG size = data->ByteSize;
  // A slot's offset is a 32-bit word: files of 4 GiB or more and nodeSlots past
  // it stay unbuffered.
  if (size >= kNoBufferFrom || m_bufferFill + size > m_bufferSize || m_bufferFill > 0x7FFFFFFFull) return FALSE;
  if (!IsRegularSourceFile(rec->SourcePath())) return FALSE;
  HANDLE file = ::CreateFile(rec->SourcePath(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  const ULONGLONG start = m_bufferFill;
  ULONGLONG copied = 0;
  bool failed = false;
  while (copied < size) {
    // Copying in blocks gives a chance to report progress and notice an abort in between:
    // 2,500,000 bytes take reads of 1,000,000, 1,000,000 and 500,000.
    DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(size - copied, kCopyBlock));
    DWORD got = 0;
    // A read of 0 bytes means the source is now shorter than its recorded size, which counts as a
    // failure too.
    if (!::ReadFile(file, m_view + start + copied, want, &got, nullptr) || got == 0) {
      failed = true;
      break;
    }
    copied += got;
    if (m_bufferSize > 0 && m_document != nullptr && m_document->m_log != nullptr) {
      DWORD percent = static_cast<DWORD>((start + copied) * 100 / m_bufferSize);
      // Reports only a rising percentage. With a buffer of 8,000,000 bytes and a slot starting at
      // 2,000,000, the first full block gives 37.
      if (percent > m_lastPercent) {
        m_lastPercent = percent;
        m_document->m_log->Progress(percent);
      }
    }
    if (Aborted()) {
      // No null check on the document is needed here, since Aborted is true only when there is
      // one.
      if (m_document->m_log != nullptr) m_document->m_log->Progress(0);
      failed = true;
      break;
    }
  }
  ::CloseHandle(file);
  // Only a whole file is served from the buffer; the slot is reused.
  if (failed) return FALSE;
  data->BufferOffset = static_cast<LONG>(start);
  m_bufferFill = start + size;
  return TRUE;
}

// Chooses the origin of the bytes in a fixed order: buffer slot, zeros, then source file. If a
// source cannot be opened the caller still gets a handle, marked as failed, and the error shows at
// the first Read.
void* CFSDataBase::Open(DWORD id, CCdpObject::EObjectType type) {
  if (m_layout == nullptr) return CDP_INVALID_HANDLE;
  auto lock = m_layout->ReadLock();
  if (type == CCdpObject::eBootEntry) {
    auto* open = new SOpen;
    open->boot = true;
    open->file = ::CreateFile(m_layout->boot.BootSource, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    open->failed = open->file == INVALID_HANDLE_VALUE;
    return open;
  }
  if (type != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  const bool fork = Hybrid() && (id & kFSForkBit) != 0;
  const LayoutRowId row = id & ~kFSForkBit;
  FSItemInfo* rec = m_layout->Record(row);
  if (rec == nullptr || rec->Data == nullptr) return CDP_INVALID_HANDLE;
  const FSDataInfo* data = rec->Data;
  auto* open = new SOpen;
  open->row = row;
  open->size = fork ? (data->ForkSize == kFSForkNotMeasured ? 0 : data->ForkSize) : data->ByteSize;
  if (!fork && data->BufferOffset != -1 && m_view != nullptr) {
    open->buffered = true;
    open->bufferOffset = data->BufferOffset;
    return open;
  }
  if (data->NoContent || data->IsZeroFill()) {
    open->zeros = true;
    return open;
  }
  CString path = rec->SourcePath();
  CString openPath = fork ? path + ":AFP_Resource" : path;
  // A source that is no longer a regular file (a named pipe put in its
  // place) is not opened: it fails as a file that cannot be read.
  if (!fork && !IsRegularSourceFile(openPath)) {
    open->failed = true;
    failedPaths.push_back(path);
    return open;
  }
  open->file = ::CreateFile(openPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (open->file == INVALID_HANDLE_VALUE) {
    if (fork) {
      // A missing resource fork is written as zeros without a report.
      open->zeros = true;
    } else {
      open->failed = true;
      failedPaths.push_back(path);
    }
  }
  return open;
}

// Delivers up to the requested number of bytes and may deliver fewer, so callers must go by
// delivered.
int CFSDataBase::Read(void* handle, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  if (handle == CDP_INVALID_HANDLE || handle == nullptr || m_layout == nullptr) return FALSE;
  auto* open = static_cast<SOpen*>(handle);
  if (open->boot) {
    if (open->failed) return FALSE;
    DWORD got = 0;
    BOOL ok = ::ReadFile(open->file, buffer, requested, &got, nullptr);
    delivered = got;
    return ok;
  }
  if (open->failed) return FALSE;
  // Must come before the reads below, where getting 0 bytes counts as a failure.
  if (requested == 0) return TRUE;
  if (open->zeros) {
    std::memset(buffer, 0, requested);
    delivered = requested;
    open->position += requested;
    return TRUE;
  }
  if (open->buffered) {
    // Never past the file's own slot.
    if (open->position >= open->size) return FALSE;
    DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(requested, open->size - open->position));
    std::memcpy(buffer, m_view + open->bufferOffset + open->position, n);
    open->position += n;
    delivered = n;
    return TRUE;
  }
  DWORD got = 0;
  if (!::ReadFile(open->file, buffer, requested, &got, nullptr)) return FALSE;
  // A source that ends before its recorded size cannot be laid out as it
  // was: the production stops.
  if (got == 0) return FALSE;
  open->position += got;
  delivered = got;
  return TRUE;
}

int CFSDataBase::Close(void* handle) {
  if (handle == CDP_INVALID_HANDLE || handle == nullptr) return TRUE;
  auto* open = static_cast<SOpen*>(handle);
  BOOL result = TRUE;
  if (open->file != INVALID_HANDLE_VALUE) result = ::CloseHandle(open->file);
  delete open;
  return result;
}

// Creates the file, sizes it to the free space and maps it whole. On each failure the file is
// deleted and the name emptied, so no half-made buffer remains.
BOOL CFSDataBase::CreateTempBuffer(DWORD& error) {
  error = 0;
  if (m_layout == nullptr) {
    error = static_cast<DWORD>(-1);
    return FALSE;
  }
  // Drops an earlier buffer and its slots first. It takes the write lock itself, so it has to run
  // before the lock is taken below.
  ReleaseTempFile();
  if (!CdxGetTempFileName(tempFolder, tempFileName) || tempFileName.IsEmpty()) {
    tempFileName.Empty();
    error = static_cast<DWORD>(-1);
    return FALSE;
  }
  HANDLE file = ::CreateFile(tempFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    ::DeleteFile(tempFileName);
    tempFileName.Empty();
    return FALSE;
  }
  ULONGLONG size;
  {
    auto guard = m_layout->WriteLock();
    size = m_layout->totals.bufferBytes;
    ULONGLONG freeKB = CdxGetDiskFreeKB(tempFileName);
    // Keeps 50,000 KB of the disk free. With 60,000 KB free, 10,000 KB are usable, so a wish for
    // 20,000,000 bytes (19,532 KB) is lowered to 10,240,000; with 50,000 KB or less the size
    // becomes 0 and the call fails.
    ULONGLONG usable = freeKB > 50000 ? freeKB - 50000 : 0;
    if (usable < (size + 1023) / 1024) {
      size = usable * 1024;
      m_layout->totals.bufferBytes = size;
    }
  }
  m_bufferSize = size;
  m_bufferFill = 0;
  if (size > 0) {
    // The size is passed as two 32-bit halves, and creating the mapping extends the new file to
    // it. The mapping keeps the file open after its handle is closed below.
    m_mapping = ::CreateFileMapping(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                    static_cast<DWORD>(size), nullptr);
    if (m_mapping != nullptr) m_view = static_cast<BYTE*>(::MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  }
  if (m_view == nullptr) {
    // The system error is read before the clean-up calls, which could replace it.
    error = size == 0 ? static_cast<DWORD>(-1) : ::GetLastError();
    if (m_mapping != nullptr) ::CloseHandle(m_mapping);
    m_mapping = nullptr;
    ::CloseHandle(file);
    ::DeleteFile(tempFileName);
    tempFileName.Empty();
    m_bufferSize = 0;
    return FALSE;
  }
  ::CloseHandle(file);
  return TRUE;
}

void CFSDataBase::ReleaseTempFile() {
  // View, mapping and file go in this order, because Windows does not delete a file that is still
  // mapped. Each step checks its own member, so a second call or one without a buffer does no
  // harm.
  if (m_view != nullptr) ::UnmapViewOfFile(m_view);
  m_view = nullptr;
  if (m_mapping != nullptr) ::CloseHandle(m_mapping);
  m_mapping = nullptr;
  if (!tempFileName.IsEmpty()) {
    ::DeleteFile(tempFileName);
    tempFileName.Empty();
  }
  m_bufferSize = 0;
  m_bufferFill = 0;
  // Slots of the released buffer are gone.
  if (m_layout != nullptr) {
    // Without this reset Open could take an old offset for a slot in a buffer created later.
    auto guard = m_layout->WriteLock();
    for (LayoutRowId r = m_layout->FirstChild(0); r != 0; r = m_layout->NextInOrder(r)) {
      FSItemInfo* rec = m_layout->Record(r);
      if (rec != nullptr && rec->Data != nullptr) rec->Data->BufferOffset = -1;
    }
  }
}

void CFSDataBase::StoreVolumeTexts(CCdpImageData& record) const {
  if (m_layout == nullptr) return;
  const auto& v = m_layout->volumeTexts;
  CString app;
  CdxGetLibraryID(app);
  CopyName(record.m_publisherId, 129, v[1]);
  CopyName(record.m_preparerId, 129, v[2]);
  // Without an application text of its own the layout gets the library's identification.
  CopyName(record.m_applicationId, 129, v[6].IsEmpty() ? app : v[6]);
  CopyName(record.m_copyrightFileId, 38, v[3]);
  CopyName(record.m_abstractFileId, 38, v[4]);
  CopyName(record.m_bibliographicFileId, 38, v[5]);
}

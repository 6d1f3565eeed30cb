/*
 * Holds the data behind a layout row and its stored form. An item record packs its source, ISO and
 * alternative names into one text field, from which the getters cut their part and SourcePath
 * builds the file's path. It points to a data and an audio record, which FreeItemRecords deletes
 * with it, as the item's destructor does not. The Serialize methods store and load by position, so
 * both branches must keep the same order and widths.
 */
#include "layout/layout_records.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "image/image_data.h"

// The archive knows these classes by name and schema number, so renaming one makes layouts stored
// before unreadable.
IMPLEMENT_SERIAL(FSItemInfo, CObject, 1)
IMPLEMENT_SERIAL(FSDataInfo, CObject, 1)
IMPLEMENT_SERIAL(FSAudioInfo, CObject, 1)
IMPLEMENT_SERIAL(BootInfo, CObject, 1)

namespace {

// The getters step over a separator by this count, so it must equal the length of
// kFSNameSeparator.
constexpr int kSepLength = 2;

}  // namespace

FSItemInfo::FSItemInfo() = default;

FSItemInfo::~FSItemInfo() {
  // A record marked this way owns its source file and deletes it. The path comes from NameField
  // and SourceFolder, so these must still name that file when the record goes.
  if (TempSource != 0) {
    ::DeleteFile(SourcePath());
  }
}

void FSItemInfo::Assign(const CString& nameField, LONG kind, const CString& layoutFolder, DWORD generated,
                        const CString& sourceFolder) {
  NameField = nameField;
  Kind = kind;
  LayoutFolder = layoutFolder;
  // Only bit 0 of `generated` counts.
  SetGenerated((generated & 1) != 0);
  SourceFolder = sourceFolder;
}

CString FSItemInfo::GetName() const {
  // A field without a separator is a plain source name.
  int first = NameField.Find(kFSNameSeparator);
  return first < 0 ? NameField : NameField.Left(first);
}

CString FSItemInfo::GetIsoName() const {
  int first = NameField.Find(kFSNameSeparator);
  if (first < 0) return CString();
  int start = first + kSepLength;
  if (start >= NameField.GetLength()) return CString();
  // The ISO name counts only when a second separator closes it; with one separator the result is
  // empty.
  int second = NameField.Find(kFSNameSeparator, start);
  if (second < 0) return CString();
  return NameField.Mid(start, second - start);
}

CString FSItemInfo::GetAltName() const {
  int first = NameField.Find(kFSNameSeparator);
  if (first < 0) return CString();
  // The second separator is searched from one character after the first.
  int second = NameField.Find(kFSNameSeparator, first + 1);
  if (second < 0) return CString();
  int start = second + kSepLength;
  if (start >= NameField.GetLength()) return CString();
  return NameField.Mid(start);
}

void FSItemInfo::SplitNames(CString& source, CString& iso, CString& alt) const {
  source = GetName();
  iso = GetIsoName();
  alt = GetAltName();
}

void FSItemInfo::SetNames(const CString& iso, const CString& alt) {
  CString source, currentIso, currentAlt;
  SplitNames(source, currentIso, currentAlt);
  CString field = source;
  field += kFSNameSeparator;
  // An empty ISO name keeps the current one, while an empty alternative name clears it. The source
  // name is never changed here, so SourcePath gives the same path afterwards.
  field += iso.IsEmpty() ? currentIso : iso;
  field += kFSNameSeparator;
  field += alt;
  NameField = field;
}

namespace {

// JoinSourcePath of two texts, made in one allocation (a loaded layout
// joins one path for every file).
CString JoinPathParts(std::string_view folder, std::string_view name) {
  // The added separator follows the folder's style: a backslash only if the folder has backslashes
  // and no slash. "C:\music" and "a.wav" give 8 + 1 + 5 = 14 characters, "C:\music\a.wav".
  const bool drivePath = folder.find('/') == std::string_view::npos && folder.find('\\') != std::string_view::npos;
  // An empty folder counts as not separated, so the path then starts with "/".
  const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  const size_t length = folder.size() + (separated ? 0 : 1) + name.size();
  CString path;
  char* out = path.GetBuffer(static_cast<int>(length));
  std::memcpy(out, folder.data(), folder.size());
  if (!separated) out[folder.size()] = drivePath ? '\\' : '/';
  if (!name.empty()) std::memcpy(out + length - name.size(), name.data(), name.size());
  path.ReleaseBuffer(static_cast<int>(length));
  return path;
}

}  // namespace

CString JoinSourcePath(const CString& folder, const CString& name) { return JoinPathParts(folder.View(), name.View()); }

CString FSItemInfo::SourcePath() const {
  // The source name without a copy of its own.
  const std::string_view field = NameField.View();
  // With no separator in the field, find gives npos and substr takes the whole field, the same
  // answer as GetName.
  return JoinPathParts(SourceFolder.View(), field.substr(0, field.find(kFSNameSeparator)));
}

CString FSItemInfo::DisplayName() const {
  CString alt = GetAltName();
  return alt.IsEmpty() ? GetName() : alt;
}

FSDataInfo::FSDataInfo() = default;
FSDataInfo::~FSDataInfo() = default;

void FSDataInfo::SetFromFileEntry(const CCdpFileData& entry) {
  ByteSize = entry.m_size;
  CreationTime = entry.m_creationTime;
  LastWriteTime = entry.m_lastWriteTime;
  LastAccessTime = entry.m_lastAccessTime;
  // The record now agrees with the file entry, so the changed mark goes; the other flag bits stay.
  DataFlags = static_cast<BYTE>(DataFlags & ~kChanged);
}

FSAudioInfo::FSAudioInfo() = default;
FSAudioInfo::~FSAudioInfo() = default;

BootInfo::BootInfo() = default;
// CObject cannot be copied, so the base is made afresh and operator= copies field by field. A new
// field has to be added there and in Serialize.
BootInfo::BootInfo(const BootInfo& other) : CObject() { *this = other; }
BootInfo& BootInfo::operator=(const BootInfo& other) {
  if (this == &other) return *this;
  BootSource = other.BootSource;
  CatalogName = other.CatalogName;
  BootMediaType = other.BootMediaType;
  LoadSegment = other.LoadSegment;
  SectorCount = other.SectorCount;
  ImageSize = other.ImageSize;
  Stored = other.Stored;
  return *this;
}
BootInfo::~BootInfo() = default;

void FreeItemRecords(FSItemInfo* record) {
  if (record == nullptr) return;
  // The pointers are cleared before the item itself goes. Its destructor runs last and may also
  // delete a temporary source file.
  delete record->Data;
  record->Data = nullptr;
  delete record->Audio;
  record->Audio = nullptr;
  delete record;
}

// ---- Stored forms ---------------------------------------------------------

namespace {

DWORD ReadDword(CArchive& ar) {
  DWORD v = 0;
  ar >> v;
  return v;
}

CString ReadText(CArchive& ar) {
  CString s;
  ar >> s;
  return s;
}

// A 64-bit value after the marker DWORD 0xFFFFFFFF; any other DWORD is the
// whole value of the older form.
ULONGLONG ReadMarked64(CArchive& ar, DWORD marker) {
  // A first DWORD of 700 is the value 700 and nothing more is read; only the marker makes the
  // eight further bytes part of it. Reader and writer must therefore pass the same marker for a
  // field.
  const DWORD first = ReadDword(ar);
  if (first != marker) return first;
  ULONGLONG v = 0;
  ar >> v;
  return v;
}

void WriteMarked64(CArchive& ar, DWORD marker, ULONGLONG value) {
  // The marker is written even for small values, so new streams hold the 64-bit form only.
  ar << marker;
  ar << static_cast<unsigned long long>(value);
}

// Three FILETIMEs: their low words in order, then their high words.
void SerializeTimes(CArchive& ar, FILETIME& creation, FILETIME& lastWrite, FILETIME& lastAccess) {
  FILETIME* times[] = {&creation, &lastWrite, &lastAccess};
  if (ar.IsStoring()) {
    // Two passes, because the stream holds all three low words before the first high word.
    for (FILETIME* t : times) ar << static_cast<DWORD>(t->dwLowDateTime);
    for (FILETIME* t : times) ar << static_cast<DWORD>(t->dwHighDateTime);
  } else {
    for (FILETIME* t : times) t->dwLowDateTime = ReadDword(ar);
    for (FILETIME* t : times) t->dwHighDateTime = ReadDword(ar);
  }
}

// The Macintosh block's fields in stream order: offset and width.
struct MacField {
  int offset;
  int width;
};
// The order of the entries is the stream order, so sorting them by offset would break stored
// layouts. A folder takes 38 bytes in the stream and a file 22.
constexpr MacField kFolderMacFields[] = {{40, 1}, {41, 1}, {20, 4}, {24, 4}, {12, 4}, {0, 4},
                                         {8, 4},  {4, 4},  {32, 4}, {36, 4}, {16, 2}, {28, 2}};
constexpr MacField kFileMacFields[] = {{22, 1}, {23, 1}, {4, 4}, {0, 4}, {12, 4}, {16, 4}, {8, 2}, {20, 2}};

void SerializeMacInfo(CArchive& ar, BYTE (&block)[44], bool folder) {
  // Nothing in the stream tells which table was used, so IsFolder must answer the same at loading
  // as at storing. Bytes of the block outside the table are neither stored nor changed.
  const MacField* begin = folder ? std::begin(kFolderMacFields) : std::begin(kFileMacFields);
  const MacField* end = folder ? std::end(kFolderMacFields) : std::end(kFileMacFields);
  for (const MacField* f = begin; f != end; ++f) {
    BYTE* at = block + f->offset;
    if (ar.IsStoring()) {
      ar.Write(at, static_cast<UINT>(f->width));
    } else {
      // Little-endian in the stream as in the block.
      ar.EnsureAvailable(static_cast<ULONGLONG>(f->width));
      ar.Read(at, static_cast<UINT>(f->width));
    }
  }
}

}  // namespace

void FSItemInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << NameField << SourceFolder;
    ar << static_cast<DWORD>(Kind);
    ar << LayoutFolder;
    // Only bit 0 of the row flags is stored. Loading replaces the whole byte, so the other bits
    // come back as zero.
    ar << static_cast<DWORD>(RowFlags & 1);
    ar << static_cast<const CObject*>(Data);
    ar << static_cast<const CObject*>(Audio);
    // The Macintosh block belongs to the data record but follows both records in the stream, and
    // is there only if the data record is.
    if (Data != nullptr) SerializeMacInfo(ar, Data->FinderInfo, IsFolder() != FALSE);
    return;
  }
  NameField = ReadText(ar);
  SourceFolder = ReadText(ar);
  // Going through int32_t keeps the sign where LONG is wider than 32 bits: 0xFFFFFFFF loads as -1.
  Kind = static_cast<LONG>(static_cast<int32_t>(ReadDword(ar)));
  LayoutFolder = ReadText(ar);
  RowFlags = static_cast<BYTE>(ReadDword(ar) & 1);
  // Loading expects a record that has no data or audio record yet, since both pointers are
  // overwritten without being freed.
  try {
    // Each row owns its two records: a reference to a record read before
    // would be freed twice.
    Data = static_cast<FSDataInfo*>(ar.ReadNewObject(RUNTIME_CLASS(FSDataInfo)));
    Audio = static_cast<FSAudioInfo*>(ar.ReadNewObject(RUNTIME_CLASS(FSAudioInfo)));
    if (Data != nullptr) SerializeMacInfo(ar, Data->FinderInfo, IsFolder() != FALSE);
  } catch (...) {
    // The destructor leaves the two records alone: what was read goes here.
    delete Data;
    Data = nullptr;
    delete Audio;
    Audio = nullptr;
    // Passed on so that the caller learns of the failed load; the item itself remains for the
    // caller to free.
    throw;
  }
}

void FSDataInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << SourceText;
    // The byte size is marked with 0xFFFFFFFF and the fork size with 0, and the loading branch has
    // to match each.
    WriteMarked64(ar, 0xFFFFFFFFu, ByteSize);
    ar << static_cast<DWORD>(ScanMark) << static_cast<DWORD>(BufferContent) << static_cast<DWORD>(NoContent);
    SerializeTimes(ar, CreationTime, LastWriteTime, LastAccessTime);
    ar << static_cast<DWORD>(Priority);
    ar << static_cast<DWORD>(DataFlags & kChanged);
    ar << static_cast<DWORD>(DiscAddress) << static_cast<DWORD>(ForkAddress);
    WriteMarked64(ar, 0, ForkSize);
    return;
  }
  SourceText = ReadText(ar);
  ByteSize = ReadMarked64(ar, 0xFFFFFFFFu);
  ScanMark = ReadDword(ar);
  BufferContent = ReadDword(ar);
  NoContent = ReadDword(ar);
  SerializeTimes(ar, CreationTime, LastWriteTime, LastAccessTime);
  Priority = static_cast<LONG>(static_cast<int32_t>(ReadDword(ar)));
  // Takes only the changed bit from the stream and keeps the record's other flag bits.
  DataFlags = static_cast<BYTE>((DataFlags & ~kChanged) | (ReadDword(ar) & kChanged));
  DiscAddress = static_cast<LONG>(static_cast<int32_t>(ReadDword(ar)));
  ForkAddress = static_cast<LONG>(static_cast<int32_t>(ReadDword(ar)));
  ForkSize = ReadMarked64(ar, 0);
  // A 64-bit "none" of other writers is the never-measured value.
  if (ForkSize == ~0ull) ForkSize = kFSForkNotMeasured;
}

void FSAudioInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    WriteMarked64(ar, 0xFFFFFFFFu, ByteSize);
    ar << static_cast<DWORD>(FromDisc) << static_cast<DWORD>(AudioOption);
    SerializeTimes(ar, CreationTime, LastWriteTime, LastAccessTime);
    // The two low flag bits go out as separate DWORDs, bit 0 first.
    ar << static_cast<DWORD>(AudioFlags & 1) << static_cast<DWORD>((AudioFlags >> 1) & 1);
    ar << Isrc << Title << Performer << Arranger << Songwriter << Composer << MessageText;
    ar << static_cast<DWORD>(SourceTrack);
    return;
  }
  ByteSize = ReadMarked64(ar, 0xFFFFFFFFu);
  FromDisc = static_cast<LONG>(static_cast<int32_t>(ReadDword(ar)));
  AudioOption = ReadDword(ar);
  SerializeTimes(ar, CreationTime, LastWriteTime, LastAccessTime);
  // The declarators are evaluated from left to right, so pre-emphasis is read first, as it was
  // stored.
  const DWORD preEmphasis = ReadDword(ar), copyPermitted = ReadDword(ar);
  // Puts the two bits back in place and keeps the rest: values 0 and 1 give 0x02 in the low bits.
  AudioFlags = static_cast<BYTE>((AudioFlags & ~0x03) | (preEmphasis & 1) | ((copyPermitted & 1) << 1));
  // This list must follow the order in which the storing branch writes the texts, as nothing in
  // the stream names them.
  for (CString* s : {&Isrc, &Title, &Performer, &Arranger, &Songwriter, &Composer, &MessageText}) *s = ReadText(ar);
  SourceTrack = static_cast<LONG>(static_cast<int32_t>(ReadDword(ar)));
}

void BootInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << BootSource << CatalogName;
    ar << BootMediaType << LoadSegment << SectorCount << ImageSize << Stored;
    return;
  }
  BootSource = ReadText(ar);
  CatalogName = ReadText(ar);
  // The same five fields in the order they were stored; a field added to one branch must be added
  // at the same place in the other.
  for (DWORD* w : {&BootMediaType, &LoadSegment, &SectorCount, &ImageSize, &Stored}) *w = ReadDword(ar);
}

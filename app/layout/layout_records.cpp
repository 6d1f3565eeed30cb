#include "layout/layout_records.h"

#include "image/image_data.h"

IMPLEMENT_SERIAL(FSItemInfo, CObject, 1)
IMPLEMENT_SERIAL(FSDataInfo, CObject, 1)
IMPLEMENT_SERIAL(FSAudioInfo, CObject, 1)
IMPLEMENT_SERIAL(BootInfo, CObject, 1)

namespace {

constexpr int kSepLength = 2;

}  // namespace

FSItemInfo::FSItemInfo() = default;

FSItemInfo::~FSItemInfo() {
  if (TempSource != 0) {
    ::DeleteFile(SourcePath());
  }
}

void FSItemInfo::Assign(const CString& nameField, LONG kind, const CString& layoutFolder, DWORD generated,
                        const CString& sourceFolder) {
  NameField = nameField;
  Kind = kind;
  LayoutFolder = layoutFolder;
  SetGenerated((generated & 1) != 0);
  SourceFolder = sourceFolder;
}

CString FSItemInfo::GetName() const {
  int first = NameField.Find(kFSNameSeparator);
  return first < 0 ? NameField : NameField.Left(first);
}

CString FSItemInfo::GetIsoName() const {
  int first = NameField.Find(kFSNameSeparator);
  if (first < 0) return CString();
  int start = first + kSepLength;
  if (start >= NameField.GetLength()) return CString();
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
  field += iso.IsEmpty() ? currentIso : iso;
  field += kFSNameSeparator;
  field += alt;
  NameField = field;
}

CString JoinSourcePath(const CString& folder, const CString& name) {
  const bool drivePath = folder.Find('/') < 0 && folder.Find('\\') >= 0;
  const char separator = drivePath ? '\\' : '/';
  CString path = folder;
  if (path.IsEmpty() || (path[path.GetLength() - 1] != '/' && path[path.GetLength() - 1] != '\\')) path += separator;
  path += name;
  return path;
}

CString FSItemInfo::SourcePath() const { return JoinSourcePath(SourceFolder, GetName()); }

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
  DataFlags = static_cast<BYTE>(DataFlags & ~kChanged);
}

FSAudioInfo::FSAudioInfo() = default;
FSAudioInfo::~FSAudioInfo() = default;

BootInfo::BootInfo() = default;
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
  delete record->Data;
  record->Data = nullptr;
  delete record->Audio;
  record->Audio = nullptr;
  delete record;
}

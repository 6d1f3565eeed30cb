// The records of the layout's rows: FSItemInfo (one row: names, kind,
// folders), FSDataInfo (a file or folder's data), FSAudioInfo (an audio
// track) and BootInfo (the layout's El Torito settings), with the name field
// convention and the node tags and kinds of the structural rows.
#pragma once

#include <cstdint>

#include "mfc/afx.h"
#include "win32/windows.h"

using LayoutRowId = DWORD;  // a row of a layout model; 0 = none

// The whole name field of a structural row.
namespace FSNodeTag {
inline constexpr const char* kRoot = "ROOT";
inline constexpr const char* kSession = "CD SESSION";
inline constexpr const char* kTrackData = "CD TRACKDATA";
inline constexpr const char* kTrackAudio = "CD TRACKAUDIO";
inline constexpr const char* kImportedTrackData = "CD IMPTRACKDATA";
inline constexpr const char* kWriter = "WRITER";
inline constexpr const char* kCluster = "CLUSTER";
}  // namespace FSNodeTag

// Kind word of a row: Win32 attribute bits for files and folders, else a
// node kind.
namespace FSItemKind {
inline constexpr LONG kReadOnly = 0x01;
inline constexpr LONG kHidden = 0x02;
inline constexpr LONG kSystem = 0x04;
inline constexpr LONG kFolder = 0x10;
inline constexpr LONG kArchive = 0x20;
inline constexpr LONG kSession = 10;
inline constexpr LONG kSessionOther = 11;
inline constexpr LONG kHiddenSession = 12;
inline constexpr LONG kDataTrack = 52;
inline constexpr LONG kImportedDataTrack = 60;
inline constexpr LONG kImportedAudioTrack = 61;
inline constexpr LONG kCluster = 10000;
inline constexpr LONG kWriter = 10000;  // + the writer's index
}  // namespace FSItemKind

// Separator of the three names of a name field: a backslash and the digit
// zero (two printable characters).
inline constexpr const char* kFSNameSeparator = "\\0";

// The never-measured resource fork size.
inline constexpr ULONGLONG kFSForkNotMeasured = 0x00000000FFFFFFFFull;

class CCdpFileData;
class FSAudioInfo;
class FSDataInfo;

class FSItemInfo : public CObject {
  DECLARE_SERIAL(FSItemInfo)

 public:
  FSItemInfo();
  // Deletes a temporary source file; never frees Audio or Data.
  ~FSItemInfo() override;
  // Stored form: name field, source folder, kind, layout folder, the
  // not-saved bit, the data and audio records, and with a data record its
  // Macintosh fields (folder or file order by the kind's bit 0x10).
  void Serialize(CArchive& ar) override;

  // Sets the five fields at once; bit 0 of `generated` becomes Generated.
  void Assign(const CString& nameField, LONG kind, const CString& layoutFolder, DWORD generated,
              const CString& sourceFolder);
  CString GetName() const;
  CString GetIsoName() const;
  CString GetAltName() const;
  // Rebuilds the name field from the source name, `iso` (else the current
  // ISO name) and `alt`.
  void SetNames(const CString& iso, const CString& alt);
  void SplitNames(CString& source, CString& iso, CString& alt) const;

  BOOL IsGenerated() const { return (RowFlags & 1) != 0; }
  void SetGenerated(BOOL on) { RowFlags = static_cast<BYTE>(on ? (RowFlags | 1) : (RowFlags & ~1)); }
  BOOL IsFolder() const { return (Kind & FSItemKind::kFolder) != 0; }
  // Whether the name field is one of the given tags (exact comparison).
  BOOL IsTag(const char* tag) const { return NameField == tag; }
  // Source folder and source name joined by JoinSourcePath.
  CString SourcePath() const;
  // The long name handed to the image engine and shown: the alternative
  // name, else the source name.
  CString DisplayName() const;

  FSAudioInfo* Audio = nullptr;
  FSDataInfo* Data = nullptr;
  CString NameField;
  CString LayoutFolder;
  CString SourceFolder;
  LONG Kind = 0;
  LayoutRowId ParentRow = 0;  // in memory only
  BYTE RowFlags = 0;
  DWORD WalkStop = 0;    // never stored
  DWORD TempSource = 0;  // never stored
  DWORD Repaired = 0;    // never stored: the source is a repaired copy
};

// A path on disk made of a source folder and a name. The separator is the
// folder's own: "/" for a local path, "\\" for a folder that holds only
// backslashes (a drive path kept in a project); none is added after a folder
// that already ends with one.
CString JoinSourcePath(const CString& folder, const CString& name);

class FSDataInfo : public CObject {
  DECLARE_SERIAL(FSDataInfo)

 public:
  FSDataInfo();
  ~FSDataInfo() override;
  // Stored form; the size after the marker 0xFFFFFFFF (another first word is
  // an older plain size), the fork size after a 0 word.
  void Serialize(CArchive& ar) override;
  // Size and the three times of a toolkit file entry; clears DataFlags bit 0.
  void SetFromFileEntry(const CCdpFileData& entry);

  static constexpr BYTE kChanged = 0x01;
  static constexpr BYTE kZeroFill = 0x02;
  BOOL IsZeroFill() const { return (DataFlags & kZeroFill) != 0; }

  CString SourceText;
  ULONGLONG ByteSize = 0;
  LONG Priority = 0;
  LONG BufferOffset = -1;
  LONG DiscAddress = -1;
  DWORD ScanMark = 0;
  DWORD BufferContent = 0;
  DWORD NoContent = 0;
  BYTE DataFlags = 0;
  FILETIME CreationTime{};
  FILETIME LastWriteTime{};
  FILETIME LastAccessTime{};
  LayoutRowId PriorityRow = 0;
  BYTE FinderInfo[44]{};
  LONG ForkAddress = -1;
  ULONGLONG ForkSize = kFSForkNotMeasured;
};

class FSAudioInfo : public CObject {
  DECLARE_SERIAL(FSAudioInfo)

 public:
  FSAudioInfo();
  ~FSAudioInfo() override;
  void Serialize(CArchive& ar) override;

  CString Title, Performer, Arranger, Songwriter, Composer, MessageText;
  CString Isrc;
  ULONGLONG ByteSize = 0;
  LONG FromDisc = 0;
  DWORD AudioOption = 0;
  BYTE AudioFlags = 0x02;
  FILETIME CreationTime{};
  FILETIME LastWriteTime{};
  FILETIME LastAccessTime{};
  LONG SourceTrack = -1;
};

class BootInfo : public CObject {
  DECLARE_SERIAL(BootInfo)

 public:
  BootInfo();
  BootInfo(const BootInfo& other);
  BootInfo& operator=(const BootInfo& other);
  ~BootInfo() override;
  // The body only; the layout's stream holds it without an object tag.
  void Serialize(CArchive& ar) override;

  CString BootSource;
  CString CatalogName;
  DWORD BootMediaType = 0;
  DWORD LoadSegment = 0;
  DWORD SectorCount = 0;
  DWORD ImageSize = 0;
  DWORD Stored = 0;
};

// Frees a row's records in the order the layout keeps: data record, audio
// record, row record.
void FreeItemRecords(FSItemInfo* record);

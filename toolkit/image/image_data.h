// Image settings and the entry records of file-system sources.
//
// CCdpImageData holds the settings of one image to build (file systems,
// volume descriptor texts and dates, capacity, start address, trailer) and
// the file-system source; a medium that stands for a layout carries one and
// archives it. The CCdpObject family are the entry objects that the image
// engine hands to a source's find calls. CCdpNode is the intrusive tree node
// of the in-memory node trees.
#pragma once

#include <memory>

#include "mfc/afx.h"

class CCdp;
class CCdpFileSysInterface;

// Attribute bits of an entry beyond the Windows ones.
constexpr DWORD CDP_ATTR_HIDDEN = 0x00000002;
constexpr DWORD CDP_ATTR_FOLDER = 0x00000010;
constexpr DWORD CDP_ATTR_CDDA = 0x08000000;
constexpr DWORD CDP_ATTR_XA_SUBHEADER = 0x10000000;
constexpr DWORD CDP_ATTR_FIXED = 0x20000000;
constexpr DWORD CDP_ATTR_VIRTUAL = 0x40000000;

// Flag bits of the image settings.
constexpr DWORD CDP_FLAG_ISO9660 = 0x00000001;
constexpr DWORD CDP_FLAG_JOLIET = 0x00000002;
constexpr DWORD CDP_FLAG_APPLE = 0x00000004;
constexpr DWORD CDP_FLAG_XA = 0x00000010;
constexpr DWORD CDP_FLAG_UDF = 0x00000020;
constexpr DWORD CDP_FLAG_BOOT = 0x00000040;
constexpr DWORD CDP_FLAG_DATE_NOW = 0x00000100;
constexpr DWORD CDP_FLAG_DATE_FIXED = 0x00000200;
constexpr DWORD CDP_FLAG_UDF_NO_CPRM = 0x01000000;
constexpr DWORD CDP_FLAG_UDF_NO_DVD_ORDER = 0x02000000;
constexpr DWORD CDP_FLAG_UDF_WIDE_IDS = 0x04000000;
constexpr DWORD CDP_FLAG_SYSTEM_AREA = 0x08000000;
constexpr DWORD CDP_FLAG_NO_TRAILER = 0x10000000;
constexpr DWORD CDP_FLAG_NO_VERSION = 0x20000000;
constexpr DWORD CDP_FLAG_AT_END = 0x40000000;

// Base of all entry objects.
class QEL_EXPORT CCdpObject : public CObject {
  DECLARE_SERIAL(CCdpObject)

 public:
  enum EObjectType : DWORD {
    eFileData = 0,        // one file or folder
    eBootValidation = 1,  // El Torito validation entry
    eBootSection = 2,     // El Torito section header
    eBootEntry = 3,       // El Torito boot entry
    eFirst16Blocks = 4,   // the system area
  };

  CCdpObject& operator=(const CCdpObject& other);
  ~CCdpObject() override;

  EObjectType Type() const { return m_type; }
  using CObject::IsKindOf;
  BOOL IsKindOf(EObjectType type) const { return m_type == type; }

  DWORD m_sourceValue;
  LONG m_priority;
  LONG m_location;
  DWORD m_attributes;
  ULONGLONG m_size;
  BYTE m_xaSubheader[4];  // file number, channel, submode, coding information
  EObjectType m_type;

 protected:
  CCdpObject();
  explicit CCdpObject(EObjectType type);
  CCdpObject(const CCdpObject& other);
  // Source value, priority, location, attributes, size and type to their
  // defaults; the subheader stays.
  void Clear();
  void Serialize(CArchive& ar) override;
};

// One file or folder.
class QEL_EXPORT CCdpFileData : public CCdpObject {
  DECLARE_SERIAL(CCdpFileData)

 public:
  CCdpFileData();
  CCdpFileData(const CCdpFileData& other);
  CCdpFileData& operator=(const CCdpFileData& other);
  // Fills attributes, size, times and names from a directory search record;
  // source value, priority, location and type stay.
  CCdpFileData& operator=(const WIN32_FIND_DATA& find);
  ~CCdpFileData() override;

  void Serialize(CArchive& ar) override;

  FILETIME m_creationTime;
  FILETIME m_lastAccessTime;
  FILETIME m_lastWriteTime;
  SHORT m_timeZone;  // minutes east of UTC
  char m_longName[260];
  char m_shortName[260];
  BYTE m_macInfo[44];
  WORD m_xaGroupId;
  WORD m_xaUserId;
  BYTE m_xaPermissions;
};

// The system area (the 16 blocks in front of the volume descriptors).
class QEL_EXPORT CCdpFirst16Blocks : public CCdpObject {
  DECLARE_SERIAL(CCdpFirst16Blocks)

 public:
  CCdpFirst16Blocks();
  ~CCdpFirst16Blocks() override;
  void Serialize(CArchive& ar) override;
};

class QEL_EXPORT CCdpBootValidation : public CCdpObject {
  DECLARE_SERIAL(CCdpBootValidation)

 public:
  CCdpBootValidation();
  ~CCdpBootValidation() override;
  void Serialize(CArchive& ar) override;

  DWORD m_value;
  BYTE m_platformId;
  char m_idString[25];
};

class QEL_EXPORT CCdpBootSection : public CCdpObject {
  DECLARE_SERIAL(CCdpBootSection)

 public:
  CCdpBootSection();
  ~CCdpBootSection() override;
  void Serialize(CArchive& ar) override;

  BYTE m_platformId;
  char m_idString[29];
};

class QEL_EXPORT CCdpBootEntry : public CCdpObject {
  DECLARE_SERIAL(CCdpBootEntry)

 public:
  CCdpBootEntry();
  ~CCdpBootEntry() override;
  void Serialize(CArchive& ar) override;

  BYTE m_bootIndicator;  // 0x88 bootable
  BYTE m_mediaType;      // El Torito emulation
  WORD m_loadSegment;
  BYTE m_systemType;
  BYTE m_selectionType;
  WORD m_sectorCount;  // 512-byte sectors
  BYTE m_selection[256];
  WORD m_selectionLength;
  DWORD m_value;
};

// Settings of one image to build.
class QEL_EXPORT CCdpImageData : public CObject {
  DECLARE_SERIAL(CCdpImageData)

 public:
  CCdpImageData();
  // A shallow copy: engine and source are shared.
  CCdpImageData(const CCdpImageData& other);
  CCdpImageData& operator=(const CCdpImageData& other);
  ~CCdpImageData() override;

  void Clear();
  void Serialize(CArchive& ar) override;
  // At most 32 bytes of `name` (whole characters); null makes a name from
  // the local date and time ("YYMMDD_hhmm").
  void SetVolumeName(LPCSTR name);

  void SetEngine(CCdp* engine) { m_engine = engine; }
  CCdp* GetEngine() const { return m_engine; }
  void SetFileSystemInterface(CCdpFileSysInterface* source);
  CCdpFileSysInterface* GetFileSystemInterface() const { return m_source; }

  CCdp* m_engine;
  CCdpFileSysInterface* m_source;
  DWORD m_flags;
  DWORD m_startAddress;
  DWORD m_capacity;
  DWORD m_trailer;
  SYSTEMTIME m_volumeDate;
  FILETIME m_fixedDate;
  SHORT m_timeZone;
  char m_systemId[33];
  char m_volumeId[33];
  DWORD m_volumeSetSize;
  DWORD m_volumeSequence;
  char m_volumeSetId[129];
  char m_publisherId[129];
  char m_preparerId[129];
  char m_applicationId[129];
  char m_copyrightFileId[38];
  char m_abstractFileId[38];
  char m_bibliographicFileId[38];
  BYTE m_applicationUse[512];
  BYTE m_reserved[32];
  BYTE m_xaStartDirectory[13];

 private:
  // The source that Serialize read, which the record owns (shared with its
  // copies); m_source points at it. Empty for a source set from outside.
  std::shared_ptr<CObject> m_loadedSource;
};

// Intrusive tree node.
class QEL_EXPORT CCdpNode : public CObject {
  DECLARE_DYNAMIC(CCdpNode)

 public:
  CCdpNode();
  CCdpNode(const CCdpNode&) = delete;
  CCdpNode& operator=(const CCdpNode&) = delete;
  // Deletes the first child (with its subtree and following siblings), then
  // every following sibling of this node.
  ~CCdpNode() override;

  CCdpNode* Next() const { return m_pNext; }
  CCdpNode* Prev() const { return m_pPrev; }
  CCdpNode* Child() const { return m_pChild; }
  CCdpNode* Parent() const { return m_pParent; }

  // Makes the node a child of `parent`: the first one with `front` set, else
  // the last one.
  void Add(CCdpNode* parent, BOOL front);
  // Unlinks the node from its siblings and parent; its children stay.
  void Remove();

 protected:
  CCdpNode* m_pNext;
  CCdpNode* m_pPrev;
  CCdpNode* m_pChild;
  CCdpNode* m_pParent;
};

// Minutes east of UTC of the local zone.
QEL_EXPORT SHORT CdpLocalTimeZoneOffset();

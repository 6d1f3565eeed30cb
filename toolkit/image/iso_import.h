// The import reader: the file system of an existing data track (ISO 9660
// with CD-XA and Apple extensions, Joliet, and UDF 1.02 as the toolkit lays
// it out) read through a block source and offered as a file-system source
// whose files are virtual: their data stays where it is on the medium and
// each entry carries its block address. The trees present are merged into
// one: names from UDF, else Joliet, else ISO 9660; the short name is always
// the ISO 9660 name.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "image/cdi_reader.h"
#include "image/filesys_interface.h"

// Results of CCdi::Initialize.
enum ECdiResult : DWORD {
  CdiOk = 0,
  CdiNoReader = 1,          // the block source cannot be opened
  CdiUnreadable = 2,        // a directory extent or File Entry cannot be read (or a loop, a huge extent)
  CdiNoFileSystem = 3,      // nothing found, an unsupported or wrong descriptor
  CdiTreesDiffer = 4,       // the ISO 9660, Joliet and UDF trees do not correspond
  CdiTableFull = 5,         // more entries than the table holds, or no table
  CdiNoRoot = 6,            // search flag: no root directory found
  CdiBadName = 7,           // a UDF name cannot be converted
  CdiShortDirectory = 256,  // an extent ends before its "." and ".." records
  CdiEmptyRecord = 257,     // an empty record at a block boundary
};

// An entry left out of the import: no tree that names entries holds it.
constexpr DWORD kCdiMsgLeftOut = 16805;

// Bounds on what an imported file system may ask for.
constexpr DWORD kCdiTableEntries = 0x30000;  // 196,608
constexpr DWORD kCdiExtentMost = 16u << 20;  // bytes of one directory extent
constexpr DWORD kCdiDepthMost = 256;

// One directory entry while the trees are read.
class QEL_EXPORT CFileInfo;
class QEL_EXPORT CFileInfoList {
 public:
  std::vector<CFileInfo> m_items;
  size_t size() const;
};

class QEL_EXPORT CFileInfo {
 public:
  std::string m_longName;  // Joliet or UDF name
  std::string m_isoName;   // ISO 9660 name
  DWORD m_location = 0;    // extent (UDF: partition start included)
  ULONGLONG m_length = 0;  // data length
  FILETIME m_time{};       // UTC
  SHORT m_timeZone = 0;    // minutes
  BYTE m_flags = 0;        // ISO 9660: 0x01 hidden, 0x02 directory, 0x04 associated
  WORD m_xaGroup = 0, m_xaUser = 0, m_xaAttributes = 0;
  CFileInfoList m_children;
  BYTE m_mac[44] = {};
  bool m_hasMac = false;
  bool m_contentsRead = false;
  bool m_udf = false;
  bool m_joliet = false;
  DWORD m_partitionStart = 0;
  // Rock Ridge: the folder only held folders relocated elsewhere (RE), so
  // it is the relocation folder and not part of the tree.
  bool m_relocationOnly = false;
  bool IsDirectory() const { return (m_flags & 0x02) != 0; }
};

// Defined where CFileInfo is complete: the list is a member of its element.
inline size_t CFileInfoList::size() const { return m_items.size(); }

// The import table: image settings found, the entry table and the primary
// volume descriptor.
class QEL_EXPORT CCdpMyImageDb {
 public:
  struct CDbElem : public CCdpFileData {
    DWORD m_parent = 0, m_firstChild = 0, m_lastChild = 0, m_nextSibling = 0;
  };

  CCdpMyImageDb();
  ~CCdpMyImageDb();
  CCdpMyImageDb(const CCdpMyImageDb&) = delete;
  CCdpMyImageDb& operator=(const CCdpMyImageDb&) = delete;

  // Reserves the table (not backed until used); FALSE when it cannot.
  BOOL Reserve();
  // Appends an element under `parent`; 0 when the table is full.
  DWORD Append(DWORD parent);
  CDbElem& Elem(DWORD index) { return reinterpret_cast<CDbElem*>(m_mapping)[index]; }
  DWORD Count() const { return m_count; }

  CCdpImageData m_imageData;
  // Entries of the disc that no tree the import names entries from holds
  // (Rock Ridge links, entries hidden from Joliet, Joliet paths too long):
  // their paths from the root, a folder's with a separator at its end.
  std::vector<std::string> m_leftOut;
  DWORD m_blockSize = 2048;
  DWORD m_headerOffset = 0;
  BYTE m_pvd[2048] = {};

 private:
  // The elements live in an anonymous mapping whose pages the system
  // backs only when they are written.
  void* m_mapping = nullptr;
  size_t m_mappingBytes = 0;
  DWORD m_count = 0;
};

class QEL_EXPORT CCdi : public CCdpFileSysInterface {
 public:
  CCdi();
  ~CCdi() override;

  // Reads the file system through the block source; 0 or an ECdiResult.
  DWORD Initialize(CCdiReader* reader, BOOL search);
  DWORD GetInfo(CCdpImageData& data);
  DWORD GetPVD(BYTE* buffer);
  DWORD Deinitialize();

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD, CCdpObject::EObjectType) override { return CDP_INVALID_HANDLE; }

  CCdpMyImageDb* Table() { return m_db.get(); }
  // The entries the last Initialize left out, and each of them logged on
  // `log` (warning 16805 with the entry's path).
  std::vector<std::string> LeftOut() const;
  void LogLeftOut(CCdxLog* log) const;

 private:
  std::unique_ptr<CCdpMyImageDb> m_db;
  std::mutex m_findLock;
  std::vector<DWORD*> m_finds;
};

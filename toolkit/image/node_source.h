// The node-tree source: serves a CCdpFileSysNode tree to the image engine,
// optionally with an El Torito boot image (one default entry, no sections).
//
// Any number of enumerations may be open at once; each FindFirst answers a
// handle of its own that FindClose frees. The source value of a file entry
// is the node's number (CdpNodeFromSourceValue). The tree is the caller's.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "image/filesys_interface.h"
#include "image/node_tree.h"

class CCdxLog;

// One open enumeration: the node last reported.
struct SCdpFindHandle {
  CCdpFileSysNode* node;
};

// FindFirst's answer for the boot validation entry.
#define CDP_BOOT_HANDLE (reinterpret_cast<void*>(static_cast<intptr_t>(-2)))

class QEL_EXPORT CCdpDBFSysInterface : public CCdpFileSysInterface {
 public:
  CCdpDBFSysInterface(CCdpFileSysNode* root, CCdxLog* log);
  ~CCdpDBFSysInterface() override;

  // Stores the boot settings and marks the boot image present; TRUE when
  // the image file was found (its size taken), FALSE otherwise (the
  // settings stay, the size keeps its previous value). The identification
  // text keeps at most 24 bytes of whole characters.
  BOOL SetBoot(LPCSTR imagePath, LPCSTR idText, BYTE mediaType, WORD loadSegment, BYTE systemType, BYTE followingByte,
               WORD sectorCount);

  CCdpFileSysNode* GetDataBase() const { return m_root; }

  void* FindFirst(DWORD parent, CCdpObject* entry) override;
  int FindNext(void* find, CCdpObject* entry) override;
  int FindClose(void* find) override;
  void* Open(DWORD sourceValue, CCdpObject::EObjectType type) override;
  int Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) override;
  int Close(void* data) override;
  // Blocks the image will need: the tree's total in blocks, the boot
  // image's blocks and 300 for the file-system structures.
  DWORD Size() override;
  CCdpFileSysNode* GetFileSys() override { return m_root; }

  // Fills a file entry from a node.
  void InitializeItem(const CCdpFileSysNode* node, CCdpFileData* entry) const;

  BOOL HasBoot() const { return m_bootPresent; }
  ULONGLONG BootSize() const { return m_bootSize; }

 protected:
  // Opens a node's source text for reading. A path that names a file's
  // ":AFP_Resource" stream is served from the stream's copy in memory.
  void* OpenPath(LPCSTR path);

  FILETIME m_defaultTime;
  CCdpFileSysNode* m_root;
  CCdxLog* m_log;

  BOOL m_bootPresent;
  CString m_bootPath;
  CString m_bootId;
  BYTE m_bootMediaType;
  WORD m_bootLoadSegment;
  BYTE m_bootSystemType;
  BYTE m_bootFollowingByte;
  WORD m_bootSectorCount;
  ULONGLONG m_bootSize;

 private:
  struct StreamData;
  std::mutex m_findLock;
  std::vector<SCdpFindHandle*> m_finds;
  std::vector<std::unique_ptr<StreamData>> m_streams;  // open resource forks
};

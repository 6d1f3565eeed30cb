// The in-memory file tree of the toolkit's sources.
//
// A CCdpFileSysNode is one folder or file of a tree that a program puts
// together in memory: its names, times, attributes, size and where its data
// comes from (a path on disk, "<DIRECTORY>" for a folder, "<VIRTUAL>" for a
// file whose data already lies on the medium). The node-tree and DVD sources
// serve such trees to the image engine.
//
// The source value of an entry is 32 bits wide, too narrow for a node's
// address on this platform; every node therefore holds a 32-bit number from
// a process-wide table for as long as it lives, and the sources hand that
// number out as the node's source value (CdpNodeFromSourceValue turns it
// back into the node, or null when no live node has it).
#pragma once

#include "image/image_data.h"

// Source texts with a meaning of their own.
#define CDP_NODE_DIRECTORY "<DIRECTORY>"
#define CDP_NODE_VIRTUAL "<VIRTUAL>"

class QEL_EXPORT CCdpFileSysNode : public CCdpNode {
  DECLARE_DYNAMIC(CCdpFileSysNode)

 public:
  // No names, empty source text, times not set, priority and position -1,
  // size 0xFFFFFFFF, attributes 0, Macintosh block zero, XA block default.
  CCdpFileSysNode();
  // From an entry; a null or empty source text becomes "<VIRTUAL>" for a
  // virtual entry, else "<DIRECTORY>".
  CCdpFileSysNode(const CCdpFileData& entry, LPCSTR sourceText);
  // From texts: a null or empty source names a folder; "<VIRTUAL>" a file on
  // the medium at `location` of `size` bytes; any other text a file on disk,
  // whose attributes, size and (when `time` is null) times come from the
  // disk. A null `shortName` takes the file's 8.3 alias from the disk; an
  // empty one the long name.
  CCdpFileSysNode(LPCSTR sourceText, LPCSTR longName, LPCSTR shortName, const FILETIME* time, LONG location,
                  ULONGLONG size);
  ~CCdpFileSysNode() override;

  // The number the sources hand out as this node's source value.
  DWORD GetSourceValue() const { return m_sourceValue; }

  LONG GetLocation() const { return m_positionLow; }
  void SetLocation(LONG location) { m_positionLow = location; }
  // The byte offset of the data inside the source file; a high half of -1
  // means the node has none.
  void SetOffset(LONG low, LONG high) {
    m_positionLow = low;
    m_positionHigh = high;
  }
  void GetOffset(LONG& low, LONG& high) const {
    low = m_positionLow;
    high = m_positionHigh;
  }
  ULONGLONG GetSize() const { return m_size; }
  void SetSize(ULONGLONG size) { m_size = size; }
  BOOL IsDir() const { return (m_attributes & CDP_ATTR_FOLDER) != 0; }
  BOOL IsVirtual() const { return (m_attributes & CDP_ATTR_VIRTUAL) != 0; }

  CCdpFileSysNode* FirstChild() const { return static_cast<CCdpFileSysNode*>(m_pChild); }
  CCdpFileSysNode* NextSibling() const { return static_cast<CCdpFileSysNode*>(m_pNext); }
  CCdpFileSysNode* ParentNode() const { return static_cast<CCdpFileSysNode*>(m_pParent); }

  // The node below this one that the backslash-separated path names (names
  // compared without regard to ASCII case), or null. An empty path, an
  // empty component or a component longer than 259 bytes answers null.
  CCdpFileSysNode* SearchFileSystem(LPCSTR path);
  // Bytes that this node, its following siblings and everything below them
  // occupy: every non-virtual node's size rounded up to 2,048.
  ULONGLONG GetTotalSize() const;

  CString m_sourceText;
  CString m_longName;
  CString m_shortName;
  FILETIME m_creationTime;
  FILETIME m_lastWriteTime;
  FILETIME m_lastAccessTime;
  SHORT m_timeZone;
  DWORD m_attributes;
  LONG m_priority;
  LONG m_positionLow;
  ULONGLONG m_size;
  BYTE m_macInfo[44];
  WORD m_xaGroupId;
  WORD m_xaUserId;
  BYTE m_xaPermissions;
  BYTE m_xaReserved[3];
  LONG m_positionHigh;

 private:
  void Defaults();
  DWORD m_sourceValue;
};

// Both halves -1: the time is not set.
inline bool CdpTimeIsSet(const FILETIME& t) {
  return !(t.dwLowDateTime == 0xFFFFFFFFu && t.dwHighDateTime == 0xFFFFFFFFu);
}

// The live node that holds `value`, or null.
QEL_EXPORT CCdpFileSysNode* CdpNodeFromSourceValue(DWORD value);

// Copies at most `max` bytes of whole characters of `in` (null: nothing) to
// `out` and terminates it there.
void CdpCopyText(char* out, const char* in, size_t max);

// Fills an entry's long and short names from a node's; a node without a
// short name gets its long name with ASCII letters upper-cased.
void CdpCopyNodeNames(const CCdpFileSysNode& node, CCdpFileData* entry);

// Fills an entry of a node-tree layout from its node: kind, size and location
// by the node's source text, times (`defaultTime` where the node has none),
// XA fields, names and the default Mode 2 subheader.
void CdpFillEntryFromNode(const CCdpFileSysNode* node, const FILETIME& defaultTime, CCdpFileData* entry);

// The layout of one ISO 9660 / Joliet image: the tree of every entry the
// source reported, both directory hierarchies with their path tables, the
// volume descriptor record and the ordered list of write items that places
// every structure and every file at a block address. The producer emits the
// items in list order through the block writer.
//
// Files of 4 GiB or more are recorded with ECMA-119 multi-extent records:
// several records of one file, each extent below 4 GiB and the multi-extent
// flag on all but the last.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "image/block_writer.h"
#include "image/eltorito.h"
#include "image/filesys_interface.h"
#include "image/image_data.h"
#include "image/udf_bridge.h"

// Layout options.
constexpr WORD kImgIso = 0x0001;
constexpr WORD kImgJoliet = 0x0002;
constexpr WORD kImgXa = 0x0004;
constexpr WORD kImgBoot = 0x0008;
constexpr WORD kImgUdf = 0x0010;
constexpr WORD kImgDvdOrder = 0x0020;
constexpr WORD kImgCopyManagement = 0x0040;
constexpr WORD kImgUdfWide = 0x0080;
constexpr WORD kImgApple = 0x0100;
constexpr WORD kImgBackward = 0x0400;
constexpr WORD kImgNoVersion = 0x1000;

// Layout results beyond 0 (success).
constexpr int kCdpTooManyEntries = 101;
constexpr int kCdpFixedOverlap = 104;
constexpr int kCdpNoRoom = 105;
constexpr int kCdpBackwardNoRoom = 106;
constexpr int kCdpProductionFailed = 109;
constexpr int kCdpStartFailed = 110;
// The source could not list a folder, found a symbolic-link loop or lost a
// file it had named; the source logs the path.
constexpr int kCdpSourceFailed = 112;

// Largest extent of one directory record: the last whole block below 4 GiB.
constexpr ULONGLONG kIsoMaxExtent = 0xFFFFF800ull;
// Node table limit.
constexpr size_t kCdpMaxNodes = 196608;

struct CImageNode {
  DWORD sourceValue = 0;
  DWORD flags = 0;
  DWORD key = 0x40000;
  BYTE subheader[4] = {0, 0, 0x08, 0};
  FILETIME date = {};
  SHORT timeZone = 0;
  DWORD parent = 0;
  std::string sourceShortName;  // as the source named it
  std::string sourceLongName;
  std::string isoName;        // recorded ISO 9660 identifier (no version)
  std::u16string jolietName;  // recorded Joliet identifier (no version)
  std::vector<DWORD> isoChildren;
  std::vector<DWORD> jolietChildren;
  DWORD associated = 0;            // node of the associated file, 0 = none
  DWORD dataAddress = 0xFFFFFFFF;  // data, or the ISO directory of a folder
  DWORD jolietAddress = 0xFFFFFFFF;
  ULONGLONG recordedSize = 0;  // data bytes recorded, or the ISO directory size
  ULONGLONG jolietSize = 0;
  ULONGLONG byteSize = 0;  // bytes the source delivers
  DWORD linkCount = 1;
  WORD xaUser = 0, xaGroup = 0, xaAttributes = 0;
  BYTE macInfo[44] = {};
  DWORD isoDirNumber = 0, jolietDirNumber = 0;  // path table numbers
};

// The node table: nodes are handed out in order and live as long as the
// table; at most kCdpMaxNodes.
class CDirRecordTable {
 public:
  CImageNode* New(DWORD* index);
  CImageNode& operator[](DWORD index) { return m_nodes[index]; }
  const CImageNode& operator[](DWORD index) const { return m_nodes[index]; }
  DWORD Count() const { return static_cast<DWORD>(m_nodes.size()); }

 private:
  std::deque<CImageNode> m_nodes;
};

// Kinds of write items (the numbers are those of the layout's item list).
enum class ECdpItem : int {
  PathTables = 1,          // L and M path tables of one hierarchy
  FileData = 2,            // data of one file
  IsoDirectory = 3,        // ISO 9660 directory
  JolietDirectory = 4,     // Joliet directory
  UdfIdentifiers = 5,      // UDF file identifier area of a folder
  UdfRootEntry = 6,        // UDF file entry of the root
  UdfEntry = 7,            // UDF file entry of a node
  UdfAnchor = 8,           // UDF anchor at start + 256
  UdfEndAnchor = 9,        // UDF anchor at the end
  ZeroBlocks = 10,         // gap filler
  VolumeDescriptors = 11,  // volume descriptor set (with UDF its volume structures)
  BootCatalog = 12,        // El Torito boot catalogue
  BootImage = 13,          // El Torito boot image
  UdfFileSet = 14,         // UDF file set descriptor and terminator
  SystemArea = 15,         // the 16 blocks before the volume descriptors
};
// A name of the item kind for messages ("file data", "Joliet directory"...).
QEL_EXPORT const char* CdpItemName(ECdpItem type);

// The two directory hierarchies of ECMA-119 (the numbers are those the
// layout counts them with).
enum class EHierarchy : int { Iso = 1, Joliet = 2 };
// A record for the node itself, or the "." or ".." record of a folder.
enum class ERecord : int { Entry = 0, Self = 1, Parent = 2 };

// One write item: what to write (type and object) and where.
struct CImgStruct {
  ECdpItem type = ECdpItem::ZeroBlocks;
  DWORD object = 0;  // node index, hierarchy (1 ISO, 2 Joliet), or zero count
  DWORD location = 0;
  DWORD size = 0;  // blocks
  DWORD key = 0;
};
using CImgStructArray = std::vector<CImgStruct>;

// Fields of the volume descriptors.
struct CImgVolume {
  DWORD capacity = 0xFFFFFFFF;
  char systemId[33] = {};
  char volumeId[33] = {};
  WORD volumeSetSize = 1;
  WORD volumeSequence = 1;
  char volumeSetId[129] = {};
  char publisherId[129] = {};
  char preparerId[129] = {};
  char applicationId[129] = {};
  char copyrightId[38] = {};
  char abstractId[38] = {};
  char bibliographicId[38] = {};
  SYSTEMTIME date = {};  // local time of every volume date
  SHORT timeZone = 0;
  BYTE applicationUse[512] = {};
  char xaStartDirectory[13] = {};  // CD-ROM XA start-up directory
};

struct CImgPathTable {
  std::vector<DWORD> folders;  // nodes in path-table order
  std::vector<DWORD> parents;  // directory numbers (1-based) of their parents
  DWORD bytes = 0;
  DWORD address = 0;
};

class QEL_EXPORT CImage {
 public:
  explicit CImage(WORD options);
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  // Walks the source into the node tree; the fixed date (when `fixedDate`)
  // replaces every entry's own. Answers 0 or a layout result.
  int Walk(CCdpFileSysInterface* source, const FILETIME* fixedDate, SHORT fixedZone);
  // Lays the image out from the start address. Answers 0 or a result.
  int Layout(DWORD start);
  // Writes one item; FALSE when the writer or the source failed (the
  // writer's CopyFault() tells which).
  BOOL Emit(const CImgStruct& item, CCdpWriter& writer, CCdpFileSysInterface* source) const;
  // The node an item writes (kNoNode for the volume structures), and the
  // path of a node inside the image ("/" for the root).
  DWORD ItemNode(const CImgStruct& item) const;
  std::string NodePath(DWORD node) const;
  static constexpr DWORD kNoNode = 0xFFFFFFFF;

  CImgVolume m_volume;
  CDirRecordTable m_nodes;
  CImgPathTable m_pathTables[2];  // ISO, Joliet
  CImgPathTable& PathTable(EHierarchy h) { return m_pathTables[static_cast<int>(h) - 1]; }
  const CImgPathTable& PathTable(EHierarchy h) const { return m_pathTables[static_cast<int>(h) - 1]; }
  CImgStructArray m_items;  // in order of the image
  CImgStructArray m_fixedItems;
  // The system area's content from the source (CCdpFirst16Blocks), when
  // the settings ask for it.
  bool m_systemAreaPresent = false;
  DWORD m_systemAreaValue = 0;
  ULONGLONG m_systemAreaBytes = 0;
  // The El Torito boot description (read during the walk when kImgBoot).
  SCdpBootCatalog m_boot;
  DWORD m_bootCatalogAddress = 0;
  // The UDF side (kImgUdf): its tree, volume settings and where it lies.
  CUdfTree m_udf{true};
  SUdfVolume m_udfVolume;
  SUdfLayout m_udfLayout;
  // Nodes the walked tree needs, the root included (also when the table
  // could not hold them all).
  ULONGLONG m_nodesNeeded = 0;
  DWORD m_start = 0;
  DWORD m_endAddress = 0;
  DWORD m_highestExtentEnd = 0;
  WORD m_options;

  // The directory record bytes of one node in one hierarchy: one record,
  // or several for a multi-extent file; for ERecord::Self and
  // ERecord::Parent the "." or ".." record of the folder `dirNode`.
  void AppendRecords(std::vector<BYTE>& out, DWORD node, EHierarchy hierarchy, ERecord kind, DWORD dirNode) const;
  // The record length of that record (one extent).
  DWORD RecordLength(DWORD node, EHierarchy hierarchy, ERecord kind) const;
  // The number of extents a file is recorded with (1 for folders).
  static DWORD ExtentCount(const CImageNode& node);

 private:
  int PlaceForward(CImgStructArray& placed);
  void PrepareUdf();
  // DVD-Video file order: keys of the top-level VIDEO_TS and AUDIO_TS
  // folders and of their files.
  void ApplyDvdOrder();
  void FinishUdf();
  int IsoDescriptorCount() const;
  int PlaceBackward(CImgStructArray& placed);
  void MapNames(DWORD folder);
  void SortChildren(DWORD folder);
  ULONGLONG DirectoryBytes(DWORD folder, EHierarchy hierarchy) const;
  void BuildPathTable(EHierarchy hierarchy);
  void VolumeDescriptor(BYTE* sector, EHierarchy hierarchy) const;
  // Writes one directory record (ECMA-119 9.1) of the node `target` into
  // `rec` (room for 255 bytes) and answers its length: the extent and data
  // length given, the identifier by `kind`, and the system-use fields unless
  // `systemUse` is false (the root's record in a volume descriptor).
  DWORD EncodeRecord(BYTE* rec, DWORD target, EHierarchy hierarchy, ERecord kind, DWORD extent, DWORD dataLength,
                     bool lastExtent, bool systemUse) const;
  BOOL EmitDirectory(DWORD folder, EHierarchy hierarchy, CCdpWriter& writer) const;
  BOOL EmitPathTables(EHierarchy hierarchy, CCdpWriter& writer) const;
  BOOL EmitVolumeDescriptors(const CImgStruct& item, CCdpWriter& writer) const;
  BOOL EmitSystemArea(CCdpWriter& writer, CCdpFileSysInterface* source) const;
  const std::vector<DWORD>& Children(const CImageNode& node, EHierarchy hierarchy) const {
    return hierarchy == EHierarchy::Iso ? node.isoChildren : node.jolietChildren;
  }
};

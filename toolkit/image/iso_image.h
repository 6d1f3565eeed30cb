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
  std::string isoName;       // recorded ISO 9660 identifier (no version)
  std::u16string jolietName;  // recorded Joliet identifier (no version)
  std::vector<DWORD> isoChildren;
  std::vector<DWORD> jolietChildren;
  DWORD associated = 0;  // node of the associated file, 0 = none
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

// One write item: what to write (type and object) and where.
struct CImgStruct {
  int type = 0;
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
  // Writes one item.
  BOOL Emit(const CImgStruct& item, CCdpWriter& writer, CCdpFileSysInterface* source);

  CImgVolume m_volume;
  CDirRecordTable m_nodes;
  CImgPathTable m_pathTables[2];  // ISO, Joliet
  CImgStructArray m_items;       // in order of the image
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
  DWORD m_start = 0;
  DWORD m_endAddress = 0;
  DWORD m_highestExtentEnd = 0;
  WORD m_options;

  // The directory record bytes of one node in one hierarchy (1 ISO, 2
  // Joliet): one record, or several for a multi-extent file. `self` 0 for a
  // normal record, 1 for ".", 2 for "..".
  void AppendRecords(std::vector<BYTE>& out, DWORD node, int hierarchy, int self, DWORD dirNode) const;
  // The record length of that record (one extent).
  DWORD RecordLength(DWORD node, int hierarchy, int self) const;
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
  ULONGLONG DirectoryBytes(DWORD folder, int hierarchy) const;
  void BuildPathTable(int hierarchy);
  void VolumeDescriptor(BYTE* sector, int hierarchy) const;
  BOOL EmitDirectory(DWORD folder, int hierarchy, CCdpWriter& writer) const;
  BOOL EmitPathTables(int hierarchy, CCdpWriter& writer) const;
  const std::vector<DWORD>& Children(const CImageNode& node, int hierarchy) const {
    return hierarchy == 1 ? node.isoChildren : node.jolietChildren;
  }
};

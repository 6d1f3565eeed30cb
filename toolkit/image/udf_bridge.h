// UDF 1.02 bridge structures (ECMA-167 as profiled by OSTA UDF 1.02).
//
// The encoders below write one descriptor each into a caller's 2,048-byte
// block (or, for file identifiers, append to a folder's identifier area);
// CUdfTree lays out the UDF side of a tree of folders and files whose data
// already has block addresses and writes its file set, file entries and
// identifier areas. CdpWriteUdfImage builds a UDF-only image of a source
// from these parts (volume structures at 16-255, anchor at 256).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "image/filesys_interface.h"

constexpr DWORD kUdfBlock = 2048;
// Largest extent of one short allocation descriptor.
constexpr ULONGLONG kUdfMaxExtent = 0x3FFFF800ull;

// Descriptor tag identifiers.
enum EUdfTag : WORD {
  kUdfTagPvd = 1,
  kUdfTagAvdp = 2,
  kUdfTagIuvd = 4,
  kUdfTagPd = 5,
  kUdfTagLvd = 6,
  kUdfTagUsd = 7,
  kUdfTagTd = 8,
  kUdfTagLvid = 9,
  kUdfTagFsd = 256,
  kUdfTagFid = 257,
  kUdfTagFe = 261,
  kUdfTagEaHeader = 262,
};

// Settings of the UDF volume.
struct SUdfVolume {
  std::string volumeId;     // UTF-8
  std::string volumeSetId;  // recorded with 8-bit compression
  std::string copyrightFile;
  std::string abstractFile;
  bool wideIds = true;      // 16-bit identifiers (else 8-bit)
  FILETIME created = {};    // UTC
  SHORT timeZone = 0;       // minutes east of UTC
  BYTE copyManagement = 0;  // bits 0-3: the four copy-management bits
};

// Primitives.
QEL_EXPORT void UdfTag(BYTE* descriptor, WORD id, DWORD location, DWORD length);
// The characters of a UDF identifier as OSTA compressed Unicode (UDF
// 2.1.1): with 16-bit compression the UTF-16 code units of the text
// (characters beyond the basic plane as surrogate pairs), with 8-bit
// compression the characters up to U+00FF. `changed` is set when a
// character could not be kept ("_" instead). Bytes that start no valid UTF-8
// sequence count as the character of their value.
QEL_EXPORT std::u16string UdfUnits(const std::string& utf8, bool wide, bool* changed = nullptr);
// Compression id (8 or 16) and the units (16-bit ones big-endian); empty
// for no units.
QEL_EXPORT std::vector<BYTE> UdfCompress(const std::u16string& units, bool wide);
QEL_EXPORT std::vector<BYTE> UdfChars(const std::string& utf8, bool wide);
// The identifier of a file identifier descriptor: UdfChars cut to 255
// bytes of whole characters.
QEL_EXPORT std::vector<BYTE> UdfFileName(const std::string& utf8, bool wide);
// Characters a file identifier holds (its length is one byte after the
// compression id): 254 with 8-bit and 127 code units with 16-bit
// compression.
inline size_t UdfNameUnits(bool wide) { return wide ? 127 : 254; }
QEL_EXPORT void UdfDString(BYTE* field, size_t width, const std::string& utf8, bool wide);
QEL_EXPORT void UdfTimestamp(BYTE* p, const FILETIME& utc, SHORT zone);
QEL_EXPORT void UdfRegid(BYTE* p, const char* id, BYTE flags, const BYTE* suffix, size_t suffixLength);

// Volume structures (each fills one block).
QEL_EXPORT void UdfVolumeRecognition(BYTE* block, const char* id);  // "BEA01", "NSR02", "TEA01"
QEL_EXPORT void UdfAnchor(BYTE* block, DWORD location, DWORD mainSequence, DWORD reserveSequence);
QEL_EXPORT void UdfPrimaryVolume(BYTE* block, DWORD location, const SUdfVolume& v);
QEL_EXPORT void UdfImplementationUse(BYTE* block, DWORD location, const SUdfVolume& v);
QEL_EXPORT void UdfPartition(BYTE* block, DWORD location, DWORD start, DWORD length);
QEL_EXPORT void UdfLogicalVolume(BYTE* block, DWORD location, const SUdfVolume& v, DWORD fileSetBlock,
                                 DWORD integrityAddress);
QEL_EXPORT void UdfUnallocatedSpace(BYTE* block, DWORD location);
QEL_EXPORT void UdfTerminating(BYTE* block, DWORD location);
QEL_EXPORT void UdfIntegrity(BYTE* block, DWORD location, const SUdfVolume& v, DWORD partitionLength, DWORD files,
                             DWORD folders);
QEL_EXPORT void UdfFileSet(BYTE* block, DWORD location, const SUdfVolume& v, DWORD rootEntryBlock);

// One node of the UDF side.
struct SUdfNode {
  std::string name;  // UTF-8, empty for the root
  bool folder = false;
  bool hidden = false;
  FILETIME date = {};
  SHORT timeZone = 0;
  ULONGLONG size = 0;   // a file's recorded bytes
  DWORD dataBlock = 0;  // a file's first block, partition-relative
  DWORD parent = 0;     // index of the parent (the root: itself)
  DWORD imageNode = 0;  // the image's node (CdpUdfTreeFromImage)
  std::vector<DWORD> children;
  // The name as recorded in its folder's identifiers (set by Measure): the
  // name itself when it fits, else changed as CUdfTree::Measure says.
  std::u16string recordedName;
  // Recorded with 8-bit compression although the tree's identifiers are
  // 16-bit: a name of characters up to U+00FF too long for 16 bits.
  bool recordedNarrow = false;
  // Set by the layout.
  DWORD entryBlock = 0;  // partition-relative
  DWORD areaBlock = 0;   // folder: identifier area, partition-relative
  DWORD areaBytes = 0;
  DWORD linkCount = 1;
  ULONGLONG uniqueId = 0;
};

// Bytes of a file entry: 316 for a folder, 308 + 8 per extent for a file.
QEL_EXPORT DWORD UdfFileEntryBytes(const SUdfNode& node);
// Bytes of one file identifier with a name of `nameBytes` compressed bytes
// (the compression id included), padded to 4.
inline DWORD UdfFidBytes(size_t nameBytes) { return static_cast<DWORD>((38 + nameBytes + 3) & ~size_t{3}); }

class QEL_EXPORT CUdfTree {
 public:
  explicit CUdfTree(bool wide) : m_wide(wide) {}
  // Node 0 is the root.
  std::vector<SUdfNode> m_nodes;

  // Names every folder's children, sizes the identifier areas, counts links
  // and hands out unique ids. A name is recorded as it is when it fits; a
  // name with a character the compression cannot hold, or longer than an
  // identifier holds, keeps its extension (its base is cut) and, when it
  // then equals another name of the folder, gets "~n" before the extension
  // with the lowest free n.
  void Measure();
  // Places the file entries and identifier areas from the partition block
  // `first` on (root entry, root area, then every folder's entry and area in
  // pre-order, then every file's entry); answers the next free block.
  DWORD Place(DWORD first);
  // Rebuilds the block index after entry and area blocks were set by hand
  // (a layout that interleaves them with other items).
  void Index();
  // Writes the block `relative` (partition-relative) when it belongs to a
  // file entry or identifier area; answers false otherwise.
  bool WriteBlock(DWORD relative, BYTE* block, BYTE copyManagement) const;
  // Hands the `count` blocks from `relative` on to `put` one by one; a
  // folder's identifier area is built once for all its blocks. Answers
  // false when a block belongs to no entry or area or `put` fails.
  template <class Put>
  bool WriteBlocks(DWORD relative, DWORD count, BYTE copyManagement, Put&& put) const;
  // The identifier area of a folder, zero-filled to whole blocks.
  std::vector<BYTE> IdentifierArea(DWORD index) const;
  // The node whose file entry or identifier area holds a partition-relative
  // block, or 0xFFFFFFFF.
  DWORD Owner(DWORD relative) const {
    auto it = m_owner.find(relative);
    return it == m_owner.end() ? 0xFFFFFFFFu : it->second;
  }

  DWORD Files() const;
  DWORD Folders() const;

 private:
  void FileEntry(const SUdfNode& node, BYTE* block, BYTE copyManagement) const;
  void NameChildren(DWORD folder);
  bool m_wide;
  // Partition-relative block -> node index, file entries and areas alike.
  std::unordered_map<DWORD, DWORD> m_owner;
};

template <class Put>
bool CUdfTree::WriteBlocks(DWORD relative, DWORD count, BYTE copyManagement, Put&& put) const {
  std::vector<BYTE> block(kUdfBlock);
  for (DWORD i = 0; i < count;) {
    DWORD at = relative + i;
    DWORD owner = Owner(at);
    if (owner == 0xFFFFFFFFu) return false;
    const SUdfNode& n = m_nodes[owner];
    if (n.folder && n.entryBlock != at) {
      // The rest of the folder's area that lies in the run, built once.
      std::vector<BYTE> area = IdentifierArea(owner);
      DWORD first = at - n.areaBlock;
      DWORD blocks = static_cast<DWORD>(area.size() / kUdfBlock);
      for (DWORD b = first; b < blocks && i < count; ++b, ++i) {
        if (!put(area.data() + static_cast<size_t>(b) * kUdfBlock)) return false;
      }
      continue;
    }
    FileEntry(n, block.data(), copyManagement);
    if (!put(block.data())) return false;
    ++i;
  }
  return true;
}

// Where the UDF side of an image lies (absolute blocks unless said).
struct SUdfLayout {
  DWORD start = 0;            // S, the image's start address
  DWORD isoDescriptors = 0;   // ISO 9660 descriptors from S + 16 (0: none)
  DWORD partitionStart = 0;   // absolute
  DWORD partitionLength = 0;  // blocks
  DWORD fileSetBlock = 0;     // partition-relative
  DWORD files = 0;
  DWORD folders = 0;
};

// Writes the block at S + `offset` (16 <= offset <= 256) that belongs to
// the UDF volume structures: the recognition sequence after the ISO
// descriptors, the zero blocks up to S + 31, the main (S + 32) and reserve
// (S + 48) sequences, the integrity sequence (S + 64), zero blocks and the
// anchor (S + 256). Answers false for the blocks of the ISO descriptors.
QEL_EXPORT bool UdfVolumeBlock(DWORD offset, BYTE* block, const SUdfVolume& volume, const SUdfLayout& layout);

class CImage;
class CCdpWriter;

// Emitters for the producer (non-zero on success):
// the volume structures from the recognition sequence to S + 255,
QEL_EXPORT BOOL UdfEmitVolumeStructures(CCdpWriter& writer, const SUdfVolume& volume, const SUdfLayout& layout);
// an anchor at an absolute block,
QEL_EXPORT BOOL UdfEmitAnchor(CCdpWriter& writer, const SUdfLayout& layout, DWORD location);
// the file set descriptor and its terminator (2 blocks, partition-relative),
QEL_EXPORT BOOL UdfEmitFileSet(CCdpWriter& writer, const SUdfVolume& volume, const CUdfTree& tree, DWORD relative);
// `blocks` blocks of file entries and identifier areas from a
// partition-relative block.
QEL_EXPORT BOOL UdfEmitTreeBlocks(CCdpWriter& writer, const CUdfTree& tree, DWORD relative, DWORD blocks,
                                  BYTE copyManagement);

// The UDF side of a laid-out ISO 9660 / Joliet image: every node but
// associated files, children in Joliet order (ISO order without Joliet),
// file data at the image's addresses made relative to `partitionStart`.
// Folders are measured; entries still need CUdfTree::Place.
QEL_EXPORT CUdfTree CdpUdfTreeFromImage(const CImage& image, bool wide, DWORD partitionStart);

// Builds a UDF-only image of the source into `imageFile` (absolute
// addresses from 0; the partition starts at the file set descriptor).
// Answers 1 when the whole image was written.
QEL_EXPORT int CdpWriteUdfImage(CCdpFileSysInterface* source, const SUdfVolume& volume, LPCSTR imageFile);

// The layout of one ISO 9660 / Joliet image and the emitters of its
// structures (ECMA-119 directory records, path tables, volume descriptors).
#include "image/iso_image.h"

#include <algorithm>
#include <cstring>

#include "image/cdxa.h"
#include "image/finder_info.h"
#include "image/iso_names.h"
#include "image/on_disc.h"
#include "win32/byte_order.h"

namespace {

// Every size and address in the layout counts in this unit. XA files whose sectors carry 2324,
// 2332, 2056 or 2352 bytes are converted to it in Walk, so the placement code has to deal with one
// block size only.
constexpr DWORD kBlock = 2048;

// Rounds up to whole blocks: 0 bytes give 0, 1 to 2048 give 1, and 2049 gives 2. An empty file
// therefore takes no room in the layout. The result keeps 32 bits, which fits recorded sizes
// because Walk rejects larger ones.
DWORD Blocks(ULONGLONG bytes) { return static_cast<DWORD>((bytes + kBlock - 1) / kBlock); }

// Offset in 15-minute units, 0 outside -720 ... 780 minutes.
BYTE ZoneByte(SHORT minutes) {
  if (minutes < -720 || minutes > 780) return 0;
  // The signed quotient is stored as a two's complement byte: 120 minutes give 8, and -300 give
  // -20, stored as 0xEC. Division truncates toward zero, so an offset that is not a multiple of 15
  // loses its remainder.
  return static_cast<BYTE>(static_cast<signed char>(minutes / 15));
}

// The 7-byte recording date of a directory record.
void RecordDate(BYTE* p, const FILETIME& date, SHORT zone) {
  // Clearing first means that each early return below leaves an all-zero date rather than a
  // partial one.
  std::memset(p, 0, iso_dir::kDateBytes);
  ULONGLONG t = (static_cast<ULONGLONG>(date.dwHighDateTime) << 32) | date.dwLowDateTime;
  // The sum with the zone is done in signed 64-bit arithmetic, so a time above the signed range is
  // dropped before the cast could turn it negative.
  if (t > 0x7FFFFFFFFFFFFFFFull) return;
  // The record holds local time plus its offset, so the offset is added to the file time before it
  // is split into fields. File times count 100 ns units: a zone of 60 minutes adds 60 * 60 *
  // 10000000 = 36000000000.
  long long local = static_cast<long long>(t) + static_cast<long long>(zone) * 60LL * 10000000LL;
  if (local < 0) local = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(local));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(local) >> 32);
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return;
  // One byte holds the years since 1900, so the year is clamped to 1900 ... 2155 instead of
  // wrapping.
  p[0] = static_cast<BYTE>(st.wYear <= 1900 ? 0 : std::min(st.wYear - 1900, 255));
  p[1] = static_cast<BYTE>(st.wMonth);
  p[2] = static_cast<BYTE>(st.wDay);
  p[3] = static_cast<BYTE>(st.wHour);
  p[4] = static_cast<BYTE>(st.wMinute);
  p[5] = static_cast<BYTE>(st.wSecond);
  p[6] = ZoneByte(zone);
}

// The 17-byte date of a volume descriptor.
void VolumeDate(BYTE* p, const SYSTEMTIME& st, SHORT zone) {
  char text[32];
  // The modulo operations cap each field at its printed width, so the text has exactly 16 digits:
  // 2024-03-05 14:07:09.250 becomes "2024030514070925". The copy below takes those 16 and leaves
  // out the terminator, and the zone byte fills the 17th place.
  std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u%02u", st.wYear % 10000u, st.wMonth % 100u, st.wDay % 100u,
                st.wHour % 100u, st.wMinute % 100u, st.wSecond % 100u, (st.wMilliseconds / 10u) % 100u);
  std::memcpy(p, text, iso_vd::kDateBytes - 1);
  p[iso_vd::kDateBytes - 1] = ZoneByte(zone);
}

// Fills the field with spaces and then overlays the text, cut at the width. No terminator is
// written, so a text as long as the field fills it completely.
void SpaceText(BYTE* p, const char* text, size_t width) {
  std::memset(p, ' ', width);
  size_t n = std::min(std::strlen(text), width);
  std::memcpy(p, text, n);
}

// Writes big-endian 16-bit characters into a zero-filled field. The byte width and the character
// limit are applied separately because some Joliet fields have an odd width: 37 bytes hold 18
// characters and the last byte stays zero.
void Ucs2Text(BYTE* p, const char* text, size_t width, size_t maxChars) {
  std::memset(p, 0, width);
  std::u16string units = JolietFormName(text, true);
  // Keeps the field all zero for an empty text, whatever JolietFormName makes of an empty name.
  if (text[0] == '\0') units.clear();
  size_t n = std::min({units.size(), maxChars, width / 2});
  for (size_t i = 0; i < n; ++i) {
    p[2 * i] = static_cast<BYTE>(units[i] >> 8);
    p[2 * i + 1] = static_cast<BYTE>(units[i]);
  }
}

}  // namespace

// Nodes refer to each other by index into this table, not by pointer. When the table is full the
// result is null and the index is left untouched, so the caller must test the pointer before using
// the index.
CImageNode* CDirRecordTable::New(DWORD* index) {
  if (m_nodes.size() >= kCdpMaxNodes) return nullptr;
  *index = static_cast<DWORD>(m_nodes.size());
  m_nodes.emplace_back();
  return &m_nodes.back();
}

// Creates the root as node 0 and as its own parent. Other code relies on both: the root's parent
// record resolves to the root itself, NodePath stops at 0, and an associated index of 0 can mean
// "none" because no associated file can be the root.
CImage::CImage(WORD options) : m_options(options) {
  DWORD root = 0;
  CImageNode* node = m_nodes.New(&root);
  node->flags = kNodeFolder;
  node->key = 0;
  node->parent = 0;
  if (m_options & kImgXa) node->xaAttributes = 0x8800;
}

// Number of directory records an entry needs. A file larger than kIsoMaxExtent gets one record per
// started extent, while an empty file still needs one record to appear in its folder.
// DirectoryBytes and AppendRecords both use this count and so agree on the size of a directory.
DWORD CImage::ExtentCount(const CImageNode& node) {
  if (node.flags & kNodeFolder) return 1;
  if (node.recordedSize == 0) return 1;
  return static_cast<DWORD>((node.recordedSize + kIsoMaxExtent - 1) / kIsoMaxExtent);
}

// Reads the source tree depth first with an explicit stack of open find handles, then maps and
// sorts the names of each folder. Returns 0 or an error code; the error exits inside the loop
// close the open handles through closeAll. A non-null fixedDate replaces the date and zone of each
// entry read from the source.
int CImage::Walk(CCdpFileSysInterface* source, const FILETIME* fixedDate, SHORT fixedZone) {
  struct Frame {
    void* handle;
    DWORD folder;
  };
  std::vector<Frame> stack;
  CCdpFileData entry;
  // A pristine entry, copied over the working one before each find call so that fields the source
  // does not fill cannot carry over from the previous entry.
  const CCdpFileData blank;
  auto closeAll = [&]() {
    while (!stack.empty()) {
      source->FindClose(stack.back().handle);
      stack.pop_back();
    }
  };
  // The El Torito boot description is asked for before the tree.
  if (m_options & kImgBoot) {
    int r = CdpReadBootCatalog(source, m_boot);
    if (r != 0) return r;
  }
  entry = blank;
  void* first = source->FindFirst(0, &entry);
  if (first != CDP_INVALID_HANDLE) stack.push_back({first, 0});
  // True while entry holds a result of FindFirst that has not been processed yet. FindFirst opens
  // a folder and delivers its first entry in one call, so the loop must consume that entry before
  // it calls FindNext.
  bool have = first != CDP_INVALID_HANDLE;
  // Once the node table is full the walk goes on counting only, so that the
  // failure can say how many entries the tree holds.
  bool full = false;
  // Starts at 1 for the root, which the constructor has already created.
  m_nodesNeeded = 1;
  while (!stack.empty()) {
    // A folder whose entries are exhausted is closed and popped, and the walk resumes in its
    // parent, whose handle is still open on the stack.
    if (!have) {
      entry = blank;
      if (!source->FindNext(stack.back().handle, &entry)) {
        source->FindClose(stack.back().handle);
        stack.pop_back();
        continue;
      }
    }
    have = false;
    ++m_nodesNeeded;
    DWORD parent = stack.back().folder;
    DWORD index = 0;
    CImageNode* node = full ? nullptr : m_nodes.New(&index);
    if (node == nullptr) {
      full = true;
      if ((entry.m_attributes & CDP_ATTR_FOLDER) && !(entry.m_attributes & CDP_ATTR_VIRTUAL)) {
        // The value is saved first because the next line blanks the entry that holds it.
        DWORD value = entry.m_sourceValue;
        entry = blank;
        void* handle = source->FindFirst(value, &entry);
        if (handle != CDP_INVALID_HANDLE) {
          // No node exists for this folder. The placeholder is never used as an index, because
          // full stays set and each later entry leaves the loop body before its parent is looked
          // up.
          stack.push_back({handle, kNoNode});
          have = true;
        }
      }
      continue;
    }
    DWORD a = entry.m_attributes;
    node->sourceValue = entry.m_sourceValue;
    // Translates the attribute bits of the source into node flags. The last four go to bits 0x1000
    // to 0x8000, which EncodeRecord reads again for the copy-management bytes.
    if (a & 0x00000002) node->flags |= kNodeHidden;
    if (a & 0x00000010) node->flags |= kNodeFolder;
    if (a & 0x40000000) node->flags |= kNodeVirtual;
    if (a & 0x20000000) node->flags |= kNodeFixed;
    if (a & 0x10000000) node->flags |= kNodeXaSubheaders;
    if (a & 0x08000000) node->flags |= kNodeCdda;
    if (a & 0x00800000) node->flags |= 0x1000;
    if (a & 0x01000000) node->flags |= 0x2000;
    if (a & 0x02000000) node->flags |= 0x4000;
    if (a & 0x04000000) node->flags |= 0x8000;
    // Places files by priority within their group of the layout. Values from 0 up map to 0x10000
    // ... 0x40000, and a negative one sorts with the last. Keys below 0x10000 remain free for the
    // root and for the folders and files that ApplyDvdOrder ranks.
    node->key = entry.m_priority < 0 ? 0x40000 : std::min<DWORD>(entry.m_priority, 0x30000) + 0x10000;
    std::memcpy(node->subheader, entry.m_xaSubheader, 4);
    if (fixedDate != nullptr) {
      node->date = *fixedDate;
      node->timeZone = fixedZone;
    } else {
      node->date = entry.m_lastWriteTime;
      node->timeZone = entry.m_timeZone;
    }
    node->parent = parent;
    node->byteSize = entry.m_size;
    bool folder = (node->flags & kNodeFolder) != 0;
    if (folder) {
      if (m_options & kImgXa) node->xaAttributes = 0x8800;
    } else if (!(m_options & kImgXa)) {
      node->recordedSize = entry.m_size;
    } else {
      // Payload bytes that one sector of the file contributes, chosen from audio, the form bit
      // 0x20 in the third subheader byte, and whether the source data includes 8 subheader bytes
      // per sector (2332 = 2324 + 8, 2056 = 2048 + 8).
      DWORD user = 2048;
      if (node->flags & kNodeCdda) {
        node->xaAttributes = 0x4000;
        user = 2352;
      } else if (node->subheader[2] & 0x20) {
        node->xaAttributes = 0x1000;
        user = (node->flags & kNodeXaSubheaders) ? 2332 : 2324;
      } else {
        node->xaAttributes = 0x0800;
        user = (node->flags & kNodeXaSubheaders) ? 2056 : 2048;
      }
      // The recorded size counts 2048 bytes per occupied sector, whatever the sector really
      // carries. Audio of 10000000 bytes takes 4252 sectors of 2352 bytes and is recorded as 4252
      // * 2048 = 8708096. Plain 2048-byte data keeps its exact size, as does a virtual file with
      // 2056-byte sectors.
      bool blocks = user != 2048 && !(user == 2056 && (node->flags & kNodeVirtual));
      node->recordedSize = blocks ? (entry.m_size + user - 1) / user * kBlock : entry.m_size;
    }
    // Block addresses are 32-bit: a file that alone would pass the last
    // addressable block cannot be placed (and its block count would wrap).
    if (node->recordedSize > 0xFFFFFFFFull * kBlock) {
      closeAll();
      return kCdpNoRoom;
    }
    if (m_options & kImgXa) {
      BYTE perm = entry.m_xaPermissions;
      // Spreads six consecutive permission bits to every second bit of the XA attributes: bit 0
      // goes to 0x01, bit 1 to 0x04, bit 5 to 0x400. They are added to the type bits set above.
      static const WORD bits[6] = {0x01, 0x04, 0x10, 0x40, 0x100, 0x400};
      for (int i = 0; i < 6; ++i) {
        if (perm & (1 << i)) node->xaAttributes |= bits[i];
      }
      node->xaUser = entry.m_xaUserId;
      node->xaGroup = entry.m_xaGroupId;
    }
    // Each name falls back to the other, so a source that supplies only one of them still yields
    // an entry in both hierarchies.
    node->sourceShortName = entry.m_shortName[0] != '\0' ? entry.m_shortName : entry.m_longName;
    node->sourceLongName = entry.m_longName[0] != '\0' ? entry.m_longName : entry.m_shortName;
    std::memcpy(node->macInfo, entry.m_macInfo, sizeof(node->macInfo));
    // Fixed and virtual entries bring their own block address. Layout keeps a fixed file at this
    // address and places no data for a virtual one, whose records merely point there.
    if (node->flags & (kNodeFixed | kNodeVirtual)) node->dataAddress = static_cast<DWORD>(entry.m_location);
    if (!folder && (m_options & kImgApple) && (m_options & kImgIso)) {
      // The file's associated file (its resource fork), asked for at once
      // and recorded as the file's only child.
      CCdpFileData fork;
      void* handle = source->FindFirst(node->sourceValue, &fork);
      if (handle != CDP_INVALID_HANDLE) {
        // Only the one entry is wanted, so the search is closed at once and never reaches the
        // stack.
        source->FindClose(handle);
        DWORD forkIndex = 0;
        ++m_nodesNeeded;
        CImageNode* assoc = m_nodes.New(&forkIndex);
        if (assoc == nullptr) {
          closeAll();
          return kCdpTooManyEntries;
        }
        assoc->sourceValue = fork.m_sourceValue;
        // The hidden state is inherited but not the fixed or virtual one, so the fork's data is
        // placed by Layout like that of an ordinary file.
        assoc->flags = kNodeAssociated | (node->flags & kNodeHidden);
        assoc->key = node->key;
        std::memcpy(assoc->subheader, node->subheader, 4);
        assoc->date = node->date;
        assoc->timeZone = node->timeZone;
        // The parent is the file, not the folder. EncodeRecord follows this link to take the
        // Finder information from the file itself.
        assoc->parent = index;
        assoc->byteSize = fork.m_size;
        assoc->recordedSize = fork.m_size;
        assoc->xaAttributes = node->xaAttributes;
        assoc->xaUser = node->xaUser;
        assoc->xaGroup = node->xaGroup;
        std::memcpy(assoc->macInfo, node->macInfo, sizeof(assoc->macInfo));
        if (assoc->recordedSize > 0xFFFFFFFFull * kBlock) {
          closeAll();
          return kCdpNoRoom;
        }
        node->isoChildren.push_back(forkIndex);
        // Directory and layout code finds the fork through this index. The folder's own child list
        // does not contain it, so it must be handled wherever the file is.
        node->associated = forkIndex;
      }
    }
    CImageNode& p = m_nodes[parent];
    // The two child lists are kept apart because each is sorted by its own kind of name. UDF
    // shares the Joliet list, so that list is filled for a UDF image without Joliet too.
    if (m_options & kImgIso) p.isoChildren.push_back(index);
    if (m_options & (kImgJoliet | kImgUdf)) p.jolietChildren.push_back(index);
    if (folder) {
      ++p.linkCount;
      // A virtual folder is listed in its parent but not entered; its contents are not read from
      // the source.
      if (!(node->flags & kNodeVirtual)) {
        DWORD value = node->sourceValue;
        entry = blank;
        void* handle = source->FindFirst(value, &entry);
        if (handle != CDP_INVALID_HANDLE) {
          // The subfolder becomes the top of the stack, so its entries are processed before the
          // remaining siblings of the folder.
          stack.push_back({handle, index});
          have = true;
        }
      }
    }
  }
  if (full) return kCdpTooManyEntries;
  // Names can be made unique only when all children of a folder are known, and sorting needs the
  // final names, hence this second pass with MapNames before SortChildren.
  for (DWORD i = 0; i < m_nodes.Count(); ++i) {
    if (m_nodes[i].flags & kNodeFolder) {
      MapNames(i);
      SortChildren(i);
    }
  }
  return 0;
}

namespace {

std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The caller must make sure that at + count lies within the text; DvdRank checks the length of 12
// first.
bool Digits(const std::string& text, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The place of a file of the top-level VIDEO_TS (video) or AUDIO_TS folder
// in DVD-Video order, 0 when the name has none.
DWORD DvdRank(const std::string& name, bool video) {
  static const char* const kVideo[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP"};
  static const char* const kAudio[] = {"AUDIO_PP.IFO", "AUDIO_TS.IFO", "AUDIO_TS.VOB", "AUDIO_TS.BUP",
                                       "AUDIO_SV.IFO", "AUDIO_SV.VOB", "AUDIO_SV.BUP"};
  if (video) {
    for (DWORD i = 0; i < 3; ++i) {
      if (name == kVideo[i]) return i + 1;
    }
  } else {
    for (DWORD i = 0; i < 7; ++i) {
      if (name == kAudio[i]) return i + 1;
    }
  }
  // VTS_tt_p.ext or ATS_tt_p.ext.
  if (name.size() != 12 || name.compare(0, 4, video ? "VTS_" : "ATS_") != 0 || name[6] != '_' || name[8] != '.') {
    return 0;
  }
  if (!Digits(name, 4, 2) || !Digits(name, 7, 1)) return 0;
  // Title number times 100 plus part number, with 10 added for the object files and 20 for the
  // backup. VTS_01_0.IFO gives 100, VTS_01_0.VOB 110, VTS_01_1.VOB 111 and VTS_01_0.BUP 120, so
  // each title set stays together in that order.
  DWORD rank = static_cast<DWORD>((name[4] - '0') * 10 + (name[5] - '0')) * 100 + static_cast<DWORD>(name[7] - '0');
  std::string ext = name.substr(9);
  if (ext == "IFO") return rank;
  if (ext == (video ? "VOB" : "AOB")) return rank + 10;
  if (ext == "BUP") return rank + 20;
  return 0;
}

}  // namespace

// Overwrites sort keys only, so it must run before Layout copies the keys into its items. Names
// are compared without regard to ASCII case, and files without a rank keep the key that Walk gave
// them.
void CImage::ApplyDvdOrder() {
  const CImageNode& root = m_nodes[0];
  const std::vector<DWORD>& top = (m_options & kImgIso) ? root.isoChildren : root.jolietChildren;
  for (DWORD f : top) {
    CImageNode& folder = m_nodes[f];
    if (!(folder.flags & kNodeFolder)) continue;
    std::string name = Upper(folder.sourceLongName);
    bool video = name == "VIDEO_TS";
    if (!video && name != "AUDIO_TS") continue;
    // The highest rank is 99 * 100 + 9 + 20 = 9929 (0x26C9). Video keys therefore end at 0xA6C9,
    // below the audio base, and audio keys end at 0xE6C9, below the 0x10000 where ordinary files
    // begin.
    const DWORD base = video ? 0x8000 : 0xC000;
    folder.key = base;
    const std::vector<DWORD>& kids = (m_options & kImgIso) ? folder.isoChildren : folder.jolietChildren;
    for (DWORD k : kids) {
      CImageNode& file = m_nodes[k];
      if (file.flags & kNodeFolder) continue;
      DWORD rank = DvdRank(Upper(file.sourceLongName), video);
      if (rank != 0) file.key = base + rank;
    }
  }
}

int CImage::IsoDescriptorCount() const {
  if (!(m_options & (kImgIso | kImgJoliet)) && (m_options & kImgUdf)) return 0;
  // The 2 stands for the primary descriptor and the terminator. EmitVolumeDescriptors compares
  // what it wrote with the size reserved from this count, so both must change together.
  return 2 + ((m_options & kImgJoliet) ? 1 : 0) + (m_boot.present ? 1 : 0);
}

// Builds the UDF tree and queues its blocks before any address is known. FinishUdf fills in the
// addresses after placement. The created date comes from the root node.
void CImage::PrepareUdf() {
  SUdfVolume& v = m_udfVolume;
  v.volumeId = m_volume.volumeId;
  v.volumeSetId = m_volume.volumeSetId;
  v.copyrightFile = m_volume.copyrightId;
  v.abstractFile = m_volume.abstractId;
  v.wideIds = (m_options & kImgUdfWide) != 0 || !(m_options & kImgDvdOrder);
  v.created = m_nodes[0].date;
  v.timeZone = m_volume.timeZone;
  m_udf = CdpUdfTreeFromImage(*this, v.wideIds, 0);
  // File set first, then the root's entry and area, every other folder's
  // entry and area in pre-order, then every file's entry.
  const DWORD key = 0x300000;
  // The lowest key among the movable items puts the file set in front of the path tables and
  // directories. FinishUdf depends on that, since it may start the partition at this item.
  m_items.push_back({ECdpItem::UdfFileSet, 0, 0, 2, 0x40});
  std::vector<DWORD> order{0};
  std::vector<DWORD> files;
  while (!order.empty()) {
    DWORD i = order.back();
    order.pop_back();
    const SUdfNode& n = m_udf.m_nodes[i];
    if (!n.folder) {
      files.push_back(i);
      continue;
    }
    m_items.push_back({i == 0 ? ECdpItem::UdfRootEntry : ECdpItem::UdfEntry, i, 0, 1, key});
    m_items.push_back({ECdpItem::UdfIdentifiers, i, 0, Blocks(n.areaBytes), key});
    // Children are pushed in reverse so that the stack pops them in their own order. All these
    // items share one key, and the stable sort in Layout therefore keeps the sequence built here.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) order.push_back(*it);
  }
  for (DWORD f : files) m_items.push_back({ECdpItem::UdfEntry, f, 0, 1, key});
}

// Turns the absolute addresses of the placed items into block numbers relative to the partition,
// then appends the end anchor. It needs the final item locations and m_highestExtentEnd, so Layout
// calls it last.
void CImage::FinishUdf() {
  DWORD fileSet = 0;
  for (const CImgStruct& item : m_items) {
    if (item.type == ECdpItem::UdfFileSet) fileSet = item.location;
  }
  // For an image that starts at block 0 the partition begins at the file set, whose relative block
  // is then 0. Otherwise the partition begins at the constant block 257.
  DWORD partition = m_start == 0 ? fileSet : 257;
  for (const CImgStruct& item : m_items) {
    if (item.type == ECdpItem::UdfIdentifiers) m_udf.m_nodes[item.object].areaBlock = item.location - partition;
    if (item.type == ECdpItem::UdfRootEntry || item.type == ECdpItem::UdfEntry)
      m_udf.m_nodes[item.object].entryBlock = item.location - partition;
  }
  for (SUdfNode& n : m_udf.m_nodes) {
    if (n.folder) continue;
    const CImageNode& image = m_nodes[n.imageNode];
    // Empty files, files without an address and files that lie before the partition get block 0,
    // because subtracting the partition start would wrap below zero for the last two.
    bool placed = image.recordedSize != 0 && image.dataAddress != 0xFFFFFFFF && image.dataAddress >= partition;
    n.dataBlock = placed ? image.dataAddress - partition : 0;
  }
  m_udf.Index();
  // The end anchor goes at the end, or past the highest file extent when a
  // fixed file reaches beyond it.
  DWORD anchor = std::max(m_endAddress, m_highestExtentEnd);
  if (anchor > m_endAddress) {
    m_items.push_back({ECdpItem::ZeroBlocks, anchor - m_endAddress, m_endAddress, anchor - m_endAddress, 0});
  }
  m_items.push_back({ECdpItem::UdfEndAnchor, 0, anchor, 1, 0});
  m_endAddress = anchor + 1;
  m_udfLayout.start = m_start;
  m_udfLayout.isoDescriptors = static_cast<DWORD>(IsoDescriptorCount());
  m_udfLayout.partitionStart = partition;
  m_udfLayout.partitionLength = anchor - partition;
  m_udfLayout.fileSetBlock = fileSet - partition;
  m_udfLayout.files = m_udf.Files();
  m_udfLayout.folders = m_udf.Folders();
}

// Derives the names of one folder's children. Uniqueness is needed per folder and per hierarchy,
// so each gets its own name space, and the result depends on the order in which the children are
// handed over.
void CImage::MapNames(DWORD folder) {
  CImageNode& dir = m_nodes[folder];
  if (!dir.isoChildren.empty()) {
    CIsoNameSpace<std::string> names(kIsoFileNameMax, false);
    for (DWORD c : dir.isoChildren) {
      CImageNode& n = m_nodes[c];
      bool folder = (n.flags & kNodeFolder) != 0;
      // A file recorded with a version gets the separator "." also without
      // an extension (ECMA-119 7.5.1: "A.;1").
      n.isoName = names.Unique(IsoFormName(n.sourceShortName, folder, !(m_options & kImgNoVersion)),
                               folder ? kIsoFolderNameMax : kIsoFileNameMax);
    }
  }
  if (!dir.jolietChildren.empty()) {
    CIsoNameSpace<std::u16string> names(kJolietNameMax, true);
    for (DWORD c : dir.jolietChildren) {
      CImageNode& n = m_nodes[c];
      n.jolietName = names.Unique(JolietFormName(n.sourceLongName, (n.flags & kNodeFolder) != 0));
    }
  }
  // An associated file carries the name of its file.
  for (DWORD c : dir.isoChildren) {
    CImageNode& n = m_nodes[c];
    // The associated file is not among the children and gets its name here; identical names are
    // what ties the two records together on disc.
    if (n.associated != 0) {
      m_nodes[n.associated].isoName = n.isoName;
      m_nodes[n.associated].jolietName = n.jolietName;
    }
  }
}

// Must follow MapNames, as it compares the mapped names. Directories and path tables are later
// written in the order established here.
void CImage::SortChildren(DWORD folder) {
  CImageNode& dir = m_nodes[folder];
  // Ascending by name; among equal names an associated file goes first and
  // the others keep the order in which the source reported them.
  std::stable_sort(dir.isoChildren.begin(), dir.isoChildren.end(), [this](DWORD a, DWORD b) {
    const CImageNode& x = m_nodes[a];
    const CImageNode& y = m_nodes[b];
    int c = x.isoName.compare(y.isoName);
    if (c != 0) return c < 0;
    return (x.flags & kNodeAssociated) && !(y.flags & kNodeAssociated);
  });
  std::stable_sort(dir.jolietChildren.begin(), dir.jolietChildren.end(),
                   [this](DWORD a, DWORD b) { return m_nodes[a].jolietName < m_nodes[b].jolietName; });
}

// Must mirror EncodeRecord field by field: DirectoryBytes sizes the directories from this value,
// and EmitDirectory cuts or pads the written records to that size.
DWORD CImage::RecordLength(DWORD node, EHierarchy hierarchy, ERecord kind) const {
  // The length EncodeRecord gives the record, without encoding it.
  const CImageNode& n = m_nodes[node];
  DWORD length = 1;
  if (kind == ERecord::Entry) {
    bool file = !(n.flags & kNodeFolder);
    bool version = file && !(m_options & kImgNoVersion);
    if (hierarchy == EHierarchy::Iso) {
      // The version suffix ";1" is two characters, thus 2 bytes in ISO names and 4 in Joliet
      // names. Folders have none.
      length = static_cast<DWORD>(n.isoName.size()) + (version ? 2 : 0);
    } else {
      length = static_cast<DWORD>(2 * n.jolietName.size()) + (version ? 4 : 0);
    }
    if (length == 0) length = 1;
  }
  // An identifier of even length is followed by a padding byte, which brings the record to an even
  // length. With the 33 fixed bytes, a 5-byte name gives 38 and a 6-byte name gives 33 + 6 + 1 =
  // 40.
  DWORD record = iso_dir::kId + length + ((length % 2 == 0) ? 1 : 0);
  if (m_options & kImgXa) record += kXaSystemUseBytes;
  if (m_options & kImgCopyManagement) record += 6;
  if ((m_options & kImgApple) && kind == ERecord::Entry && !(n.flags & kNodeFolder)) record += 14;
  return record;
}

ULONGLONG CImage::DirectoryBytes(DWORD folder, EHierarchy hierarchy) const {
  const CImageNode& dir = m_nodes[folder];
  // The self and parent records both have a one-byte identifier and so the same length.
  ULONGLONG size = 2 * RecordLength(folder, hierarchy, ERecord::Self);
  for (DWORD c : Children(dir, hierarchy)) {
    for (DWORD r : {m_nodes[c].associated, c}) {
      if (r == 0) continue;
      DWORD length = RecordLength(r, hierarchy, ERecord::Entry);
      DWORD extents = ExtentCount(m_nodes[r]);
      for (DWORD e = 0; e < extents; ++e) {
        // Applies the sector rule of AppendRecords: at offset 2000 a 60-byte record would end at
        // 2060, so it starts at 2048 instead. The size depends on names, options and extent counts
        // but not on addresses, which is why directories can be measured before anything is
        // placed.
        if (size % kBlock + length > kBlock) size = (size + kBlock - 1) / kBlock * kBlock;
        size += length;
      }
    }
  }
  return (size + kBlock - 1) / kBlock * kBlock;
}

// Lists the folders breadth first by letting the vector serve as its own queue. Position plus one
// is the directory number, so a parent is numbered before its children, and children appear in
// sorted order under their parent. The root names itself, number 1, as parent.
void CImage::BuildPathTable(EHierarchy hierarchy) {
  CImgPathTable& table = PathTable(hierarchy);
  table.folders.clear();
  table.parents.clear();
  table.folders.push_back(0);
  table.parents.push_back(1);
  table.bytes = 10;  // the root: 8 + 1 + 1
  for (size_t i = 0; i < table.folders.size(); ++i) {
    DWORD folder = table.folders[i];
    CImageNode& dir = m_nodes[folder];
    (hierarchy == EHierarchy::Iso ? dir.isoDirNumber : dir.jolietDirNumber) = static_cast<DWORD>(i + 1);
    // A virtual folder has its own entry in the table, but nothing below it is listed.
    if (dir.flags & kNodeVirtual) continue;
    for (DWORD c : Children(dir, hierarchy)) {
      const CImageNode& child = m_nodes[c];
      if (!(child.flags & kNodeFolder)) continue;
      table.folders.push_back(c);
      table.parents.push_back(static_cast<DWORD>(i + 1));
      DWORD length = hierarchy == EHierarchy::Iso ? static_cast<DWORD>(child.isoName.size())
                                                  : static_cast<DWORD>(2 * child.jolietName.size());
      if (length == 0) length = 1;
      // Eight fixed bytes, the identifier and a padding byte for an odd length: a 5-byte name adds
      // 8 + 5 + 1 = 14.
      table.bytes += 8 + length + (length % 2);
    }
  }
}

// Measures all structures, sorts them by key, assigns addresses from start on and stores the
// addresses in the nodes. Fixed items keep their location and the others flow around them. The
// emitters read those addresses, so this must succeed before anything is emitted.
int CImage::Layout(DWORD start) {
  m_start = start;
  m_items.clear();
  m_fixedItems.clear();
  const bool udf = (m_options & kImgUdf) != 0;
  if (udf && (m_options & kImgDvdOrder)) ApplyDvdOrder();
  // With UDF the whole range from block 16 to 255 is reserved as one item, so that the anchor can
  // sit at block 256 after the start. Without it only the ISO descriptors are reserved.
  DWORD descriptors = udf ? 240 : static_cast<DWORD>(IsoDescriptorCount());
  m_fixedItems.push_back({ECdpItem::SystemArea, 0, start, 16, 0});
  m_fixedItems.push_back({ECdpItem::VolumeDescriptors, 0, start + 16, descriptors, 0});
  if (udf) {
    m_fixedItems.push_back({ECdpItem::UdfAnchor, 0, start + 256, 1, 0});
    PrepareUdf();
  }
  if (m_boot.present) {
    m_items.push_back({ECdpItem::BootCatalog, 0, 0, m_boot.Blocks(), 0x90});
    std::vector<SCdpBootImage*> images = m_boot.Images();
    for (DWORD i = 0; i < images.size(); ++i) {
      m_items.push_back({ECdpItem::BootImage, i, 0, Blocks(images[i]->byteSize), 0x91});
    }
  }
  for (EHierarchy h : {EHierarchy::Iso, EHierarchy::Joliet}) {
    const bool iso = h == EHierarchy::Iso;
    if (!(m_options & (iso ? kImgIso : kImgJoliet))) continue;
    // Directory sizes (every folder, children before their use) and the
    // path table.
    for (DWORD i = 0; i < m_nodes.Count(); ++i) {
      CImageNode& n = m_nodes[i];
      if (!(n.flags & kNodeFolder)) continue;
      if (i != 0 && (n.flags & kNodeVirtual)) continue;
      ULONGLONG bytes = DirectoryBytes(i, h);
      (iso ? n.recordedSize : n.jolietSize) = bytes;
    }
    BuildPathTable(h);
    // The item holds the little-endian table and then the big-endian one, each rounded up to
    // blocks. VolumeDescriptor finds the second by adding the blocks of one table to the address.
    m_items.push_back({ECdpItem::PathTables, static_cast<DWORD>(h), 0, 2 * Blocks(PathTable(h).bytes), 0x80});
    // Directories in pre-order.
    std::vector<DWORD> todo{0};
    while (!todo.empty()) {
      DWORD folder = todo.back();
      todo.pop_back();
      const CImageNode& dir = m_nodes[folder];
      ULONGLONG bytes = iso ? dir.recordedSize : dir.jolietSize;
      // The offset per hierarchy keeps the groups apart: folder keys reach at most 0x40000, so ISO
      // directories end at 0x140000, before Joliet at 0x200000, UDF at 0x300000 and file data at
      // 0x800000. The root has key 0 and leads its group.
      CImgStruct item{iso ? ECdpItem::IsoDirectory : ECdpItem::JolietDirectory, folder, 0, Blocks(bytes),
                      (iso ? 0x100000u : 0x200000u) + dir.key};
      if (dir.flags & kNodeFixed) {
        item.location = iso ? dir.dataAddress : dir.jolietAddress;
        m_fixedItems.push_back(item);
      } else {
        m_items.push_back(item);
      }
      const std::vector<DWORD>& kids = Children(dir, h);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        const CImageNode& c = m_nodes[*it];
        if ((c.flags & kNodeFolder) && !(c.flags & kNodeVirtual)) todo.push_back(*it);
      }
    }
  }
  // File data, depth first in child order.
  EHierarchy order = (m_options & kImgIso) ? EHierarchy::Iso : EHierarchy::Joliet;
  std::vector<DWORD> todo{0};
  while (!todo.empty()) {
    DWORD index = todo.back();
    todo.pop_back();
    const CImageNode& n = m_nodes[index];
    if (n.flags & kNodeFolder) {
      if (index != 0 && (n.flags & kNodeVirtual)) continue;
      const std::vector<DWORD>& kids = Children(n, order);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.push_back(*it);
      continue;
    }
    // The data of a virtual file is not written by this image.
    if (n.flags & kNodeVirtual) continue;
    CImgStruct item{ECdpItem::FileData, index, 0, Blocks(n.recordedSize), 0x800000u + n.key};
    if (n.flags & kNodeFixed) {
      item.location = n.dataAddress;
      m_fixedItems.push_back(item);
    } else {
      m_items.push_back(item);
    }
    if (n.associated != 0) {
      const CImageNode& a = m_nodes[n.associated];
      // Uses the key of the file, and the stable sort then leaves the fork directly behind it when
      // both are movable.
      m_items.push_back({ECdpItem::FileData, n.associated, 0, Blocks(a.recordedSize), 0x800000u + n.key});
    }
  }
  std::stable_sort(m_items.begin(), m_items.end(),
                   [](const CImgStruct& a, const CImgStruct& b) { return a.key < b.key; });
  std::stable_sort(m_fixedItems.begin(), m_fixedItems.end(),
                   [](const CImgStruct& a, const CImgStruct& b) { return a.location < b.location; });
  // With the list sorted by location, comparing neighbours is enough to find an overlap. Items
  // that merely touch are allowed. The sums are 64-bit so that an end near the top of the address
  // range does not wrap.
  for (size_t i = 0; i < m_fixedItems.size(); ++i) {
    if (m_fixedItems[i].location < start) return kCdpFixedOverlap;
    if (i > 0 && static_cast<ULONGLONG>(m_fixedItems[i].location) <
                     static_cast<ULONGLONG>(m_fixedItems[i - 1].location) + m_fixedItems[i - 1].size) {
      return kCdpFixedOverlap;
    }
  }
  CImgStructArray placed;
  if (m_options & kImgBackward) {
    // With UDF the block at the capacity's end is kept for the end anchor.
    const DWORD capacity = m_volume.capacity;
    if (udf) {
      if (capacity == 0) return kCdpBackwardNoRoom;
      // PlaceBackward reads the capacity from the volume, so it is lowered for the call and
      // restored before the result is checked, which keeps the caller's value intact on failure as
      // well.
      m_volume.capacity = capacity - 1;
    }
    int r = PlaceBackward(placed);
    m_volume.capacity = capacity;
    if (r != 0) return r;
    m_items.swap(placed);
    m_endAddress = udf ? capacity - 1 : capacity;
  } else {
    int r = PlaceForward(placed);
    if (r != 0) return r;
    m_items.swap(placed);
  }
  // Copies the locations into the nodes, path tables and boot images. The list now includes the
  // fixed items, whose locations are unchanged.
  for (const CImgStruct& item : m_items) {
    switch (item.type) {
      case ECdpItem::PathTables: PathTable(static_cast<EHierarchy>(item.object)).address = item.location; break;
      case ECdpItem::FileData:
      case ECdpItem::IsoDirectory: m_nodes[item.object].dataAddress = item.location; break;
      case ECdpItem::JolietDirectory: m_nodes[item.object].jolietAddress = item.location; break;
      case ECdpItem::BootCatalog: m_bootCatalogAddress = item.location; break;
      case ECdpItem::BootImage: m_boot.Images()[item.object]->loadAddress = item.location; break;
      default: break;
    }
  }
  // Covers virtual files as well, so data that this image only refers to still counts toward the
  // volume's size. An address of 0xFFFFFFFF means none and is taken as 0, and the end is capped at
  // 32 bits.
  m_highestExtentEnd = 0;
  for (DWORD i = 1; i < m_nodes.Count(); ++i) {
    const CImageNode& n = m_nodes[i];
    if (n.flags & kNodeFolder) continue;
    ULONGLONG end = static_cast<ULONGLONG>(n.dataAddress == 0xFFFFFFFF ? 0 : n.dataAddress) + Blocks(n.recordedSize);
    m_highestExtentEnd = static_cast<DWORD>(
        std::max<ULONGLONG>(m_highestExtentEnd, std::min<ULONGLONG>(end, 0xFFFFFFFF)));
  }
  if (udf) FinishUdf();
  return 0;
}

int CImage::PlaceBackward(CImgStructArray& placed) {
  // From the capacity downward in reverse list order, so the image keeps the
  // list's order; an item goes above a fixed item only when its start stays
  // above the fixed item's end.
  ULONGLONG top = m_volume.capacity;
  size_t fixed = m_fixedItems.size();
  auto placeFixed = [&]() {
    // Takes the highest fixed item left, fills the gap between its end and top with zero blocks,
    // and moves top down to its start.
    const CImgStruct& f = m_fixedItems[--fixed];
    ULONGLONG end = static_cast<ULONGLONG>(f.location) + f.size;
    if (end < top)
      placed.push_back({ECdpItem::ZeroBlocks, 0, static_cast<DWORD>(end), static_cast<DWORD>(top - end), 0});
    placed.push_back(f);
    top = f.location;
  };
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    CImgStruct item = *it;
    // The first test keeps the unsigned subtraction from wrapping. Example: with top at 1000 and a
    // fixed item at 900 ... 949, an item of 50 blocks fits exactly at 950, while one of 51 sends
    // the fixed item to the list first and goes below 900.
    while (fixed > 0 && (top < item.size || top - item.size < static_cast<ULONGLONG>(m_fixedItems[fixed - 1].location) +
                                                                  m_fixedItems[fixed - 1].size)) {
      if (static_cast<ULONGLONG>(m_fixedItems[fixed - 1].location) + m_fixedItems[fixed - 1].size > top) {
        return kCdpBackwardNoRoom;
      }
      placeFixed();
    }
    if (top < static_cast<ULONGLONG>(m_start) + item.size) return kCdpBackwardNoRoom;
    top -= item.size;
    item.location = static_cast<DWORD>(top);
    placed.push_back(item);
  }
  while (fixed > 0) {
    if (static_cast<ULONGLONG>(m_fixedItems[fixed - 1].location) + m_fixedItems[fixed - 1].size > top) {
      return kCdpBackwardNoRoom;
    }
    placeFixed();
  }
  // Placement ends somewhere above the start; the rest is filled so that the image has no
  // unassigned blocks.
  if (top > m_start) placed.push_back({ECdpItem::ZeroBlocks, 0, m_start, static_cast<DWORD>(top - m_start), 0});
  // Items were collected from the top down, but the list must be in ascending order.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const CImgStruct& a, const CImgStruct& b) { return a.location < b.location; });
  return 0;
}

int CImage::PlaceForward(CImgStructArray& placed) {
  DWORD start = m_start;
  // Each fixed item can add two entries, a run of zero blocks and itself.
  placed.reserve(m_items.size() + 2 * m_fixedItems.size());
  ULONGLONG pos = start;
  size_t fixed = 0;
  // Fills the gap up to the next fixed item with zero blocks, adds the item and continues behind
  // it.
  auto placeFixed = [&]() {
    const CImgStruct& f = m_fixedItems[fixed++];
    if (f.location > pos)
      placed.push_back({ECdpItem::ZeroBlocks, static_cast<DWORD>(f.location - pos), static_cast<DWORD>(pos),
                        static_cast<DWORD>(f.location - pos), 0});
    placed.push_back(f);
    pos = static_cast<ULONGLONG>(f.location) + f.size;
  };
  // An item stays in one piece: if it does not end before the next fixed item, that one is placed
  // first. At position 257 with a fixed item at 300, an item of 42 blocks goes to 257, but one of
  // 43 goes behind the fixed item and the gap becomes zero blocks.
  for (CImgStruct item : m_items) {
    while (fixed < m_fixedItems.size() && pos + item.size >= m_fixedItems[fixed].location) placeFixed();
    item.location = static_cast<DWORD>(pos);
    pos += item.size;
    // Checked after each item so that the next location still fits in 32 bits. The capacity is
    // compared only at the end, once trailing fixed items are included.
    if (pos > 0xFFFFFFFFull) return kCdpNoRoom;
    placed.push_back(item);
  }
  while (fixed < m_fixedItems.size()) placeFixed();
  if (pos > m_volume.capacity) return kCdpNoRoom;
  m_endAddress = static_cast<DWORD>(pos);
  return 0;
}

// Builds one record in rec, which must hold 256 bytes, and returns its length. The caller supplies
// the extent address and length, as a file may need several records. systemUse is off for the root
// record in a volume descriptor, which has room for the 34 basic bytes only.
DWORD CImage::EncodeRecord(BYTE* rec, DWORD target, EHierarchy hierarchy, ERecord kind, DWORD extent, DWORD dataLength,
                           bool lastExtent, bool systemUse) const {
  const CImageNode& n = m_nodes[target];
  const bool folder = (n.flags & kNodeFolder) != 0;
  std::memset(rec, 0, 256);
  win32::PutBoth32(rec + iso_dir::kExtent, extent);
  win32::PutBoth32(rec + iso_dir::kDataLength, dataLength);
  RecordDate(rec + iso_dir::kDate, n.date, n.timeZone);
  BYTE flags = 0;
  if (kind != ERecord::Entry) {
    flags = iso_dir::kFlagDirectory;
  } else {
    if (n.flags & kNodeHidden) flags |= iso_dir::kFlagHidden;
    if (folder) flags |= iso_dir::kFlagDirectory;
    if (n.flags & kNodeAssociated) flags |= iso_dir::kFlagAssociated;
    // Set on each record of a file except the last, which tells a reader that the next record
    // continues the same file.
    if (!lastExtent) flags |= iso_dir::kFlagMultiExtent;
  }
  rec[iso_dir::kFlags] = flags;
  win32::PutBoth16(rec + iso_dir::kVolumeSequence, 1);
  size_t p = iso_dir::kId;
  if (kind != ERecord::Entry) {
    rec[iso_dir::kIdLength] = 1;
    rec[p++] = kind == ERecord::Self ? iso_dir::kSelfId : iso_dir::kParentId;
  } else {
    const bool version = !folder && !(m_options & kImgNoVersion);
    if (hierarchy == EHierarchy::Iso) {
      std::string id = n.isoName + (version ? ";1" : "");
      rec[iso_dir::kIdLength] = static_cast<BYTE>(id.size());
      std::memcpy(rec + p, id.data(), id.size());
      p += id.size();
    } else {
      std::u16string id = n.jolietName + (version ? u";1" : u"");
      rec[iso_dir::kIdLength] = static_cast<BYTE>(2 * id.size());
      for (char16_t c : id) {
        win32::PutBe16(rec + p, c);
        p += 2;
      }
    }
  }
  // Padding field (9.1.12): the system use starts at an even offset.
  if (rec[iso_dir::kIdLength] % 2 == 0) rec[p++] = 0;
  if (systemUse) {
    if (m_options & kImgCopyManagement) {
      // DVD copy-management bytes: CGMS in the first, the protection system
      // in the third.
      DWORD f = n.flags;
      // The bytes stay zero unless 0x1000 is set; the other three flags only refine it. With
      // 0x1000 and 0x4000 the first byte is 0x80 + 0x20 = 0xA0, and adding 0x2000 makes it 0xB0 +
      // 0x20 = 0xD0.
      if (f & 0x1000) rec[p] = (f & 0x2000) ? 0xB0 : 0x80;
      if ((f & 0x1000) && (f & 0x4000)) rec[p] += 0x20;
      if ((f & 0x1000) && (f & 0x8000)) rec[p + 2] = 1;
      p += 6;
    }
    if (m_options & kImgXa) {
      CdpXaSystemUse(rec + p, n.xaGroup, n.xaUser, n.xaAttributes);
      p += kXaSystemUseBytes;
    }
    if ((m_options & kImgApple) && kind == ERecord::Entry && !folder) {
      // "AA" field: Finder type, creator and flags of the file (an
      // associated file shows those of its file).
      const CImageNode& main = (n.flags & kNodeAssociated) ? m_nodes[n.parent] : n;
      SCdpMacFileInfo info;
      CdpLoadMacInfo(main.macInfo, info);
      rec[p] = 'A';
      rec[p + 1] = 'A';
      // The field gives its own length of 14 bytes: a 4-byte head, type and creator of 4 bytes
      // each, and 2 bytes of flags. RecordLength adds the same 14.
      rec[p + 2] = 14;
      rec[p + 3] = 2;
      win32::PutBe32(rec + p + 4, info.fileType);
      win32::PutBe32(rec + p + 8, info.creator);
      win32::PutBe16(rec + p + 12, info.finderFlags);
      p += 14;
    }
  }
  // Written last, since the length is known only after the optional fields.
  rec[iso_dir::kLength] = static_cast<BYTE>(p);
  return static_cast<DWORD>(p);
}

void CImage::AppendRecords(std::vector<BYTE>& out, DWORD node, EHierarchy hierarchy, ERecord kind,
                           DWORD dirNode) const {
  // Self and parent records describe the folder being written and its parent; the node argument
  // matters only for an ordinary entry.
  DWORD target = kind == ERecord::Self ? dirNode : kind == ERecord::Parent ? m_nodes[dirNode].parent : node;
  const CImageNode& n = m_nodes[target];
  bool folder = (n.flags & kNodeFolder) != 0;
  DWORD extents = kind == ERecord::Entry ? ExtentCount(n) : 1;
  ULONGLONG remaining = folder ? 0 : n.recordedSize;
  for (DWORD e = 0; e < extents; ++e) {
    DWORD extent;
    DWORD dataLength;
    if (folder) {
      extent = hierarchy == EHierarchy::Iso ? n.dataAddress : n.jolietAddress;
      // A virtual folder has one address from the source, which serves both hierarchies. The root
      // is excluded because its directories are written by this image.
      if ((n.flags & kNodeVirtual) && target != 0) extent = n.dataAddress;
      ULONGLONG size = hierarchy == EHierarchy::Iso ? n.recordedSize : n.jolietSize;
      dataLength = static_cast<DWORD>(std::min<ULONGLONG>(size, kIsoMaxExtent));
    } else {
      // The extents of a file lie one after the other, so each starts kIsoMaxExtent / 2048 blocks
      // after the previous one. All but the last are full, and the last takes the remaining bytes.
      extent = n.dataAddress + e * static_cast<DWORD>(kIsoMaxExtent / kBlock);
      dataLength = static_cast<DWORD>(std::min<ULONGLONG>(remaining, kIsoMaxExtent));
      remaining -= dataLength;
    }
    // An empty file has no data to point to; the marker for "no address" must not reach the disc
    // and becomes 0.
    if (n.recordedSize == 0 && !folder) extent = n.dataAddress == 0xFFFFFFFF ? 0 : n.dataAddress;
    BYTE rec[256];
    DWORD length = EncodeRecord(rec, target, hierarchy, kind, extent, dataLength, e + 1 == extents, true);
    // A record never crosses a sector boundary.
    if (out.size() % kBlock + length > kBlock) out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
    out.insert(out.end(), rec, rec + length);
  }
}

// Writes the records in the order that DirectoryBytes counted them: self, parent, then for each
// child its associated file before the child itself.
BOOL CImage::EmitDirectory(DWORD folder, EHierarchy hierarchy, CCdpWriter& writer) const {
  const CImageNode& dir = m_nodes[folder];
  ULONGLONG size = hierarchy == EHierarchy::Iso ? dir.recordedSize : dir.jolietSize;
  std::vector<BYTE> bytes;
  bytes.reserve(size);
  AppendRecords(bytes, folder, hierarchy, ERecord::Self, folder);
  AppendRecords(bytes, folder, hierarchy, ERecord::Parent, folder);
  for (DWORD c : Children(dir, hierarchy)) {
    if (m_nodes[c].associated != 0) AppendRecords(bytes, m_nodes[c].associated, hierarchy, ERecord::Entry, folder);
    AppendRecords(bytes, c, hierarchy, ERecord::Entry, folder);
  }
  // Zeroes fill the rest of the last sector, so exactly the number of blocks announced to the
  // writer is delivered.
  bytes.resize(size, 0);
  SCdpItemFormat format{{0, 0, kXaSubData, 0}, 0};
  if (!writer.BeginItem(&format, false, Blocks(size), kXaSubEof | kXaSubEor)) return FALSE;
  return writer.WriteBytes(bytes.data(), static_cast<DWORD>(bytes.size()));
}

BOOL CImage::EmitPathTables(EHierarchy hierarchy, CCdpWriter& writer) const {
  const CImgPathTable& table = PathTable(hierarchy);
  // Two passes over the same folders write the little-endian table first and then the big-endian
  // one, matching the address arithmetic in VolumeDescriptor. Each table is an item of its own for
  // the writer.
  for (bool msb : {false, true}) {
    std::vector<BYTE> bytes;
    bytes.reserve(table.bytes);
    for (size_t i = 0; i < table.folders.size(); ++i) {
      const CImageNode& n = m_nodes[table.folders[i]];
      std::string id;
      if (i == 0) {
        // The root's identifier is a single zero byte rather than a name, which makes its entry
        // the 10 bytes that BuildPathTable starts with.
        id.assign(1, static_cast<char>(iso_dir::kSelfId));
      } else if (hierarchy == EHierarchy::Iso) {
        id = n.isoName;
      } else {
        for (char16_t c : n.jolietName) {
          id += static_cast<char>(c >> 8);
          id += static_cast<char>(c);
        }
      }
      BYTE head[iso_path::kId] = {};
      head[iso_path::kIdLength] = static_cast<BYTE>(id.size());
      DWORD extent = hierarchy == EHierarchy::Iso ? n.dataAddress : n.jolietAddress;
      if ((n.flags & kNodeVirtual) && i != 0) extent = n.dataAddress;
      WORD parent = static_cast<WORD>(table.parents[i]);
      if (msb) {
        win32::PutBe32(head + iso_path::kExtent, extent);
        win32::PutBe16(head + iso_path::kParent, parent);
      } else {
        win32::PutLe32(head + iso_path::kExtent, extent);
        win32::PutLe16(head + iso_path::kParent, parent);
      }
      bytes.insert(bytes.end(), head, head + iso_path::kId);
      bytes.insert(bytes.end(), id.begin(), id.end());
      if (id.size() % 2) bytes.push_back(0);
    }
    DWORD sectors = Blocks(table.bytes);
    bytes.resize(static_cast<size_t>(sectors) * kBlock, 0);
    if (!writer.BeginItem(nullptr, false, sectors, kXaSubEof | kXaSubEor)) return FALSE;
    if (!writer.WriteBytes(bytes.data(), static_cast<DWORD>(bytes.size()))) return FALSE;
  }
  return TRUE;
}

void CImage::VolumeDescriptor(BYTE* s, EHierarchy hierarchy) const {
  std::memset(s, 0, kBlock);
  const bool joliet = hierarchy == EHierarchy::Joliet;
  s[iso_vd::kType] = joliet ? iso_vd::kTypeSupplementary : iso_vd::kTypePrimary;
  std::memcpy(s + iso_vd::kStandardId, iso_vd::kStandardIdText, 5);
  s[iso_vd::kVersion] = 1;
  s[iso_vd::kVolumeFlags] = 0;
  if (joliet) {
    Ucs2Text(s + iso_vd::kSystemId, m_volume.systemId, 32, 16);
    Ucs2Text(s + iso_vd::kVolumeId, m_volume.volumeId, 32, 16);
  } else {
    SpaceText(s + iso_vd::kSystemId, m_volume.systemId, 32);
    SpaceText(s + iso_vd::kVolumeId, m_volume.volumeId, 32);
  }
  // Includes file extents beyond the end of the image, so that addresses in the records stay
  // within the declared volume.
  win32::PutBoth32(s + iso_vd::kSpaceSize, std::max(m_endAddress, m_highestExtentEnd));
  // Joliet UCS-2 level 1.
  if (joliet) std::memcpy(s + iso_vd::kEscapeSequences, "%/@", 3);
  win32::PutBoth16(s + iso_vd::kSetSize, m_volume.volumeSetSize);
  win32::PutBoth16(s + iso_vd::kSequenceNumber, m_volume.volumeSequence);
  win32::PutBoth16(s + iso_vd::kBlockSize, kBlock);
  const CImgPathTable& table = PathTable(hierarchy);
  win32::PutBoth32(s + iso_vd::kPathTableSize, table.bytes);
  win32::PutLe32(s + iso_vd::kPathTableL, table.address);
  win32::PutBe32(s + iso_vd::kPathTableM, table.address + Blocks(table.bytes));
  // The root's record without system use.
  const CImageNode& root = m_nodes[0];
  BYTE rec[256];
  DWORD length = EncodeRecord(rec, 0, hierarchy, ERecord::Self, joliet ? root.jolietAddress : root.dataAddress,
                              static_cast<DWORD>(joliet ? root.jolietSize : root.recordedSize), true, false);
  std::memcpy(s + iso_vd::kRootRecord, rec, std::min<size_t>(length, iso_vd::kRootRecordBytes));
  // Volume set, publisher, data preparer and application identifiers, then
  // the copyright, abstract and bibliographic file identifiers, one after
  // the other.
  const char* texts[7] = {m_volume.volumeSetId, m_volume.publisherId, m_volume.preparerId,     m_volume.applicationId,
                          m_volume.copyrightId, m_volume.abstractId,  m_volume.bibliographicId};
  // The fields are contiguous, so the offset simply advances by each width, 623 bytes in total. In
  // Joliet the 37-byte fields take 18 characters.
  const size_t widths[7] = {128, 128, 128, 128, 37, 37, 37};
  size_t at = iso_vd::kVolumeSetId;
  for (int i = 0; i < 7; ++i) {
    if (joliet) {
      Ucs2Text(s + at, texts[i], widths[i], widths[i] / 2);
    } else {
      SpaceText(s + at, texts[i], widths[i]);
    }
    at += widths[i];
  }
  // Creation, modification, expiration and effective dates.
  for (size_t i = 0; i < 4; ++i) {
    VolumeDate(s + iso_vd::kCreationDate + iso_vd::kDateBytes * i, m_volume.date, m_volume.timeZone);
  }
  s[iso_vd::kStructureVersion] = 1;
  std::memcpy(s + iso_vd::kApplicationUse, m_volume.applicationUse, iso_vd::kApplicationUseBytes);
  if (!joliet && (m_options & kImgXa)) CdpXaLabel(s, m_volume.xaStartDirectory);
}

BOOL CImage::EmitVolumeDescriptors(const CImgStruct& item, CCdpWriter& writer) const {
  BYTE sector[kBlock];
  DWORD count = 0;
  // Writes the sector buffer as one item and counts it. Only the terminator ends the set and
  // carries the end-of-file bit in addition to the end-of-record bit.
  auto put = [&](bool last) {
    ++count;
    if (!writer.BeginItem(nullptr, false, 1, last ? kXaSubEof | kXaSubEor : kXaSubEor)) return FALSE;
    return writer.WriteBytes(sector, kBlock);
  };
  if (IsoDescriptorCount() > 0) {
    VolumeDescriptor(sector, EHierarchy::Iso);
    if (!put(false)) return FALSE;
    if (m_boot.present) {
      CdpBootRecordDescriptor(sector, m_bootCatalogAddress);
      if (!put(false)) return FALSE;
    }
    if (m_options & kImgJoliet) {
      VolumeDescriptor(sector, EHierarchy::Joliet);
      if (!put(false)) return FALSE;
    }
    std::memset(sector, 0, kBlock);
    sector[iso_vd::kType] = iso_vd::kTypeTerminator;
    std::memcpy(sector + iso_vd::kStandardId, iso_vd::kStandardIdText, 5);
    sector[iso_vd::kVersion] = 1;
    if (!put(true)) return FALSE;
  }
  if (m_options & kImgUdf) {
    if (!UdfEmitVolumeStructures(writer, m_udfVolume, m_udfLayout)) return FALSE;
    // The UDF structures fill whatever the ISO descriptors leave of the 240 reserved blocks: with
    // 3 descriptors they account for 237.
    count += 240 - m_udfLayout.isoDescriptors;
  }
  // A mismatch with the reserved size would shift everything that follows, so it is reported as a
  // failure.
  return count == item.size ? TRUE : FALSE;
}

BOOL CImage::EmitSystemArea(CCdpWriter& writer, CCdpFileSysInterface* source) const {
  if (!writer.BeginItem(nullptr, false, 16, 0)) return FALSE;
  DWORD used = 0;
  if (m_systemAreaPresent) {
    // More than 32768 bytes would overrun the 16 blocks and make the subtraction below wrap.
    if (m_systemAreaBytes > 16ull * kBlock) return FALSE;
    if (!writer.CopyEntryData(source, CCdpObject::eFirst16Blocks, m_systemAreaValue, m_systemAreaBytes)) {
      return FALSE;
    }
    used = Blocks(m_systemAreaBytes);
  }
  return writer.WriteZeroBlocks(16 - used);
}

const char* CdpItemName(ECdpItem type) {
  switch (type) {
    case ECdpItem::PathTables: return "path tables";
    case ECdpItem::FileData: return "file data";
    case ECdpItem::IsoDirectory: return "ISO 9660 directory";
    case ECdpItem::JolietDirectory: return "Joliet directory";
    case ECdpItem::UdfIdentifiers: return "UDF file identifiers";
    case ECdpItem::UdfRootEntry: return "UDF file entry of the root";
    case ECdpItem::UdfEntry: return "UDF file entry";
    case ECdpItem::UdfAnchor: return "UDF anchor";
    case ECdpItem::UdfEndAnchor: return "UDF end anchor";
    case ECdpItem::ZeroBlocks: return "zero blocks";
    case ECdpItem::VolumeDescriptors: return "volume descriptors";
    case ECdpItem::BootCatalog: return "boot catalogue";
    case ECdpItem::BootImage: return "boot image";
    case ECdpItem::UdfFileSet: return "UDF file set";
    case ECdpItem::SystemArea: return "system area";
  }
  return "item";
}

std::string CImage::NodePath(DWORD node) const {
  if (node == 0) return "/";
  std::vector<DWORD> chain;
  // The length test ends the loop even if parent links formed a cycle. For an associated file the
  // path runs through its file, because that is its parent.
  for (DWORD n = node; n != 0 && chain.size() <= m_nodes.Count(); n = m_nodes[n].parent) chain.push_back(n);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + m_nodes[*it].sourceLongName;
  return path;
}

// Finds the image node an item belongs to, or kNoNode for items that stand for no single file or
// folder. UDF items are looked up by block through the UDF tree, so this works only after
// FinishUdf has set the partition start and built the index.
DWORD CImage::ItemNode(const CImgStruct& item) const {
  switch (item.type) {
    case ECdpItem::FileData:
    case ECdpItem::IsoDirectory:
    case ECdpItem::JolietDirectory: return item.object;
    case ECdpItem::UdfIdentifiers:
    case ECdpItem::UdfRootEntry:
    case ECdpItem::UdfEntry: {
      // The item covers a run of UDF blocks: name the node of its first.
      DWORD relative = item.location - m_udfLayout.partitionStart;
      DWORD owner = m_udf.Owner(relative);
      return owner < m_udf.m_nodes.size() ? m_udf.m_nodes[owner].imageNode : kNoNode;
    }
    default: return kNoNode;
  }
}

// Writes one placed item. Items must be emitted in list order, since the list leaves no gaps and
// locations are not passed to the writer for ordinary data.
BOOL CImage::Emit(const CImgStruct& item, CCdpWriter& writer, CCdpFileSysInterface* source) const {
  switch (item.type) {
    case ECdpItem::PathTables: return EmitPathTables(static_cast<EHierarchy>(item.object), writer);
    case ECdpItem::FileData: {
      const CImageNode& n = m_nodes[item.object];
      SCdpItemFormat format;
      std::memcpy(format.subheader, n.subheader, 4);
      format.nodeFlags = n.flags;
      if (!writer.BeginItem(&format, false, item.size, kXaSubEof)) return FALSE;
      // The source size is passed here, not the recorded one: for XA sectors with other payloads
      // the two differ, and item.size already gives the blocks to fill.
      return writer.CopyEntryData(source, CCdpObject::eFileData, n.sourceValue, n.byteSize);
    }
    case ECdpItem::IsoDirectory: return EmitDirectory(item.object, EHierarchy::Iso, writer);
    case ECdpItem::JolietDirectory: return EmitDirectory(item.object, EHierarchy::Joliet, writer);
    case ECdpItem::UdfIdentifiers:
    case ECdpItem::UdfRootEntry:
    case ECdpItem::UdfEntry:
      return UdfEmitTreeBlocks(writer, m_udf, item.location - m_udfLayout.partitionStart, item.size,
                               m_udfVolume.copyManagement);
    case ECdpItem::UdfAnchor:
    case ECdpItem::UdfEndAnchor: return UdfEmitAnchor(writer, m_udfLayout, item.location);
    case ECdpItem::UdfFileSet:
      return UdfEmitFileSet(writer, m_udfVolume, m_udf, item.location - m_udfLayout.partitionStart);
    case ECdpItem::BootCatalog: return CdpEmitBootCatalog(m_boot, writer);
    case ECdpItem::BootImage: {
      std::vector<const SCdpBootImage*> images = m_boot.Images();
      if (item.object >= images.size()) return FALSE;
      return CdpEmitBootImage(*images[item.object], writer, source);
    }
    case ECdpItem::ZeroBlocks:
      if (!writer.BeginItem(nullptr, true, item.size, 0)) return FALSE;
      return writer.WriteZeroBlocks(item.size);
    case ECdpItem::VolumeDescriptors: return EmitVolumeDescriptors(item, writer);
    case ECdpItem::SystemArea: return EmitSystemArea(writer, source);
  }
  return FALSE;
}

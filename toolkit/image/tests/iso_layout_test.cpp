// Layout and production with an in-memory source: the source contract's
// edge cases, fixed and virtual entries, capacity, backward placement, and
// sources that deliver less than they announced.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image/engine.h"
#include "image/finder_info.h"

namespace {

// One entry of the test source.
struct MemEntry {
  // 0 stands for the root directory; any other number is the source value of the parent entry,
  // which is its table index plus one. The parent need not be a folder: the Apple test hangs an
  // associated file below a file.
  DWORD parent;
  std::string name;
  bool folder;
  std::string data;
  // FindNext adds 0x10 for a folder or 0x20 for a file, so an entry lists only its additional
  // bits.
  DWORD attributes = 0;
  LONG location = -1;
  ULONGLONG announced = ~0ull;  // size reported when it differs from the data
  BYTE submode = 0x08;
};

// A source over a table of entries; source value = index + 1.
class CMemSource : public CCdpFileSysInterface {
 public:
  std::vector<MemEntry> entries;
  DWORD chunk = 0xFFFFFFFF;  // largest delivery of one Read
  // Lets the root enumeration hand out a null pointer as a valid handle, so a caller that tests
  // for null instead of CDP_INVALID_HANDLE would see an empty root.
  bool firstHandleZero = false;
  // Values in call order, recorded before Open validates them, so rejected calls appear here too.
  std::vector<DWORD> opened;
  int reads = 0;

  struct Find {
    DWORD parent;
    // Index into the whole table, not a count of the parent's children.
    size_t next;
  };
  std::map<void*, Find> finds;
  std::map<void*, std::pair<DWORD, size_t>> open;
  // The integers are never read; each allocation only supplies a distinct address to use as a
  // handle. They are kept as long as the source lives, so a closed handle's address is not handed
  // out again.
  std::vector<std::unique_ptr<int>> keys;

  std::string systemArea;  // content of the 16 blocks in front of the descriptors

  void* FindFirst(DWORD parent, CCdpObject* object) override {
    if (object->Type() == CCdpObject::eFirst16Blocks && !systemArea.empty()) {
      object->m_sourceValue = 1000;
      object->m_size = systemArea.size();
      keys.push_back(std::make_unique<int>(0));
      return keys.back().get();
    }
    if (object->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
    void* handle = nullptr;
    if (!(firstHandleZero && parent == 0)) {
      keys.push_back(std::make_unique<int>(0));
      handle = keys.back().get();
    }
    finds[handle] = {parent, 0};
    // The first match is fetched by the same code as the later ones. A directory without children
    // yields CDP_INVALID_HANDLE, and its search state is dropped here because the caller gets no
    // handle to close.
    if (!FindNext(handle, object)) {
      finds.erase(handle);
      return CDP_INVALID_HANDLE;
    }
    return handle;
  }
  int FindNext(void* handle, CCdpObject* object) override {
    Find& f = finds[handle];
    while (f.next < entries.size()) {
      // Advances before the parent is compared, so entries of other directories are passed once
      // and not looked at again in this search.
      size_t i = f.next++;
      const MemEntry& e = entries[i];
      if (e.parent != f.parent) continue;
      auto* d = static_cast<CCdpFileData*>(object);
      // The offset by one keeps 0 free for the root.
      d->m_sourceValue = static_cast<DWORD>(i + 1);
      d->m_attributes = e.attributes | (e.folder ? 0x10 : 0x20);
      d->m_size = e.announced != ~0ull ? e.announced : e.data.size();
      d->m_location = e.location;
      d->m_xaSubheader[2] = e.submode;
      std::strcpy(d->m_longName, e.name.c_str());
      d->m_shortName[0] = '\0';
      return 1;
    }
    return 0;
  }
  int FindClose(void* handle) override { return finds.erase(handle) ? 1 : 0; }
  void* Open(DWORD value, CCdpObject::EObjectType type) override {
    opened.push_back(value);
    if (type == CCdpObject::eFirst16Blocks && value == 1000) {
      // The system area becomes an additional table entry so that Read can serve it like a file.
      // Its parent 0xFFFFFFFF keeps it out of the directory enumerations. Open handles store
      // indexes, not pointers, so growing the vector does not disturb them.
      entries.push_back({0xFFFFFFFF, "", false, systemArea});
      keys.push_back(std::make_unique<int>(0));
      open[keys.back().get()] = {entries.size() - 1, 0};
      return keys.back().get();
    }
    if (type != CCdpObject::eFileData || value == 0 || value > entries.size()) return CDP_INVALID_HANDLE;
    keys.push_back(std::make_unique<int>(0));
    open[keys.back().get()] = {value - 1, 0};
    return keys.back().get();
  }
  // Delivers the smallest of the request, the chunk limit and the remaining data. At the end of
  // the data it still returns 1, with zero bytes delivered; that is how an entry shorter than
  // announced shows up. With chunk 700, 5000 bytes take at least eight calls, the eighth
  // delivering 100.
  int Read(void* handle, BYTE* buffer, DWORD requested, DWORD& delivered) override {
    ++reads;
    // Binds by reference, so advancing pos below is remembered for the next call on this handle.
    auto& [index, pos] = open[handle];
    const std::string& data = entries[index].data;
    delivered = static_cast<DWORD>(std::min<size_t>({requested, chunk, data.size() - pos}));
    std::memcpy(buffer, data.data() + pos, delivered);
    pos += delivered;
    return 1;
  }
  int Close(void* handle) override { return open.erase(handle) ? 1 : 0; }
};

// The trailer is switched off for every test, which lets them state exact image sizes.
CCdpImageData Settings(CMemSource* source, DWORD flags = CDP_FLAG_ISO9660) {
  CCdpImageData s;
  s.m_flags = flags | CDP_FLAG_NO_TRAILER;
  s.m_capacity = 100000;
  s.SetFileSystemInterface(source);
  return s;
}

// The whole image as bytes, or empty with `*code` set on failure.
std::string Produce(CCdpImageData& settings, int* code) {
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  *code = result;
  if (result != 0) return {};
  DWORD bs = 0, off = 0;
  *code = cdp.Start(bs, off, 117504, 39168, 0);
  if (*code != 0) return {};
  std::string image;
  for (DWORD i = 0; i < cdp.Size(); ++i) {
    BYTE* p = cdp.BufferGet(1);
    // A null buffer ends the loop early and leaves a partial image. The code from Stop then tells
    // whether production succeeded, so callers must check the code before they trust the string.
    if (p == nullptr) break;
    image.append(reinterpret_cast<char*>(p), bs);
    cdp.BufferRelease();
  }
  *code = cdp.Stop(FALSE);
  return image;
}

// Each char goes through BYTE first; where char is signed, a value such as 0xFF would otherwise be
// sign-extended and overwrite the higher bytes.
DWORD Le32(const std::string& s, size_t at) {
  return DWORD(BYTE(s[at])) | DWORD(BYTE(s[at + 1])) << 8 | DWORD(BYTE(s[at + 2])) << 16 | DWORD(BYTE(s[at + 3])) << 24;
}

}  // namespace

TEST(IsoLayout, EmptyRootGivesOnlyTheRootDirectory) {
  CMemSource source;
  CCdpImageData settings = Settings(&source);
  int code = -1;
  std::string image = Produce(settings, &code);
  ASSERT_EQ(code, 0);
  // System area, primary, terminator, L and M path tables, root directory.
  ASSERT_EQ(image.size(), 21u * 2048);
  EXPECT_EQ(image.substr(16 * 2048 + 1, 5), "CD001");
  EXPECT_EQ(BYTE(image[17 * 2048]), 255);
  // Offset 80 of the primary descriptor holds the volume space size in blocks: 16 system blocks
  // plus the five listed above.
  EXPECT_EQ(Le32(image, 16 * 2048 + 80), 21u);
  EXPECT_EQ(Le32(image, 16 * 2048 + 156 + 2), 20u);  // root directory
}

TEST(IsoLayout, ZeroByteFileIsOpenedWithoutReadAndHandleZeroIsValid) {
  CMemSource source;
  source.firstHandleZero = true;
  source.entries = {{0, "empty", false, ""}, {0, "one", false, "1"}};
  CCdpImageData settings = Settings(&source);
  int code = -1;
  Produce(settings, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(source.opened, (std::vector<DWORD>{1, 2}));
  // The single call belongs to "one". Reading the empty file, or probing for more after the one
  // byte, would raise the count.
  EXPECT_EQ(source.reads, 1);
}

TEST(IsoLayout, ShortDeliveriesFillTheSectorBeforeTheNext) {
  CMemSource source;
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
  source.entries = {{0, "f", false, data}};
  // 700 does not divide 2048, so one sector has to be assembled from several deliveries, for
  // example 700, 700 and 648.
  source.chunk = 700;
  CCdpImageData settings = Settings(&source);
  int code = -1;
  std::string image = Produce(settings, &code);
  ASSERT_EQ(code, 0);
  CMemSource whole;
  whole.entries = source.entries;
  CCdpImageData settings2 = Settings(&whole);
  // Both images must carry the same volume date, or the byte comparison could fail for a reason
  // unrelated to the chunk size.
  settings2.m_volumeDate = settings.m_volumeDate;
  EXPECT_TRUE(Produce(settings2, &code) == image);
  EXPECT_TRUE(image.substr(21 * 2048, 5000) == data);  // data right after the root directory
}

TEST(IsoLayout, SourceThatDeliversLessThanAnnouncedFailsTheProduction) {
  CMemSource source;
  source.entries = {{0, "short", false, std::string(3000, 's')}};
  // The layout goes by 5000 bytes, which is three blocks, while the data ends at 3000, inside the
  // second.
  source.entries[0].announced = 5000;
  CCdpImageData settings = Settings(&source);
  int code = -1;
  Produce(settings, &code);
  // The source failed, not the ring: the file is named as the one that
  // failed.
  EXPECT_EQ(code, kCdpSourceFailed);
}

TEST(IsoLayout, VirtualEntryIsNeverOpenedAndFixedEntryKeepsItsPlace) {
  CMemSource source;
  source.entries = {{0, "old", false, std::string(4096, 'o'), 0x40000000, 5000},
                    {0, "pinned", false, std::string(100, 'p'), 0x20000000, 40},
                    {0, "free", false, std::string(10, 'f')}};
  CCdpImageData settings = Settings(&source);
  int code = -1;
  std::string image = Produce(settings, &code);
  ASSERT_EQ(code, 0);
  // Value 1, the virtual entry, is missing. "free" is opened before "pinned" although it comes
  // later in the table, because it lies in front of block 40.
  EXPECT_EQ(source.opened, (std::vector<DWORD>{3, 2}));
  EXPECT_EQ(image.substr(40 * 2048, 100), std::string(100, 'p'));
  // The virtual file's end counts into the volume space.
  EXPECT_EQ(Le32(image, 16 * 2048 + 80), 5002u);
  // The image stops after block 40: the virtual file's blocks 5000 and 5001 count in the
  // descriptor but are not produced.
  EXPECT_EQ(image.size(), 41u * 2048);
}

TEST(IsoLayout, LayoutErrors) {
  struct Case {
    const char* what;
    std::vector<MemEntry> entries;
    DWORD capacity;
    int result;
  };
  // Block 17 holds the terminator. 5000 bytes at block 50 reach through block 52, where "y" is
  // pinned. 20000 bytes need ten blocks behind the 21 of an empty image, more than 25. 2^60 bytes
  // are 2^49 blocks, beyond a 32-bit address.
  std::vector<Case> cases = {
      {"fixed inside the descriptors", {{0, "x", false, "x", 0x20000000, 17}}, 100000, kCdpFixedOverlap},
      {"two fixed overlapping",
       {{0, "x", false, std::string(5000, 'x'), 0x20000000, 50}, {0, "y", false, "y", 0x20000000, 52}},
       100000,
       kCdpFixedOverlap},
      {"capacity too small", {{0, "x", false, std::string(20000, 'x')}}, 25, kCdpNoRoom},
      {"file beyond 32-bit block addresses", {{0, "x", false, "", 0, -1, 1ull << 60}}, 100000, kCdpNoRoom},
  };
  for (const Case& c : cases) {
    CMemSource source;
    source.entries = c.entries;
    CCdpImageData settings = Settings(&source);
    settings.m_capacity = c.capacity;
    int result = -1;
    // Layout happens in the constructor, so these errors arrive without a call to Start.
    CCdp cdp(nullptr, settings, result);
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST(IsoLayout, BackwardPlacementEndsAtTheCapacity) {
  CMemSource source;
  source.entries = {{0, "a", false, "aaa"}, {0, "b", false, "bbb"}};
  CCdpImageData settings = Settings(&source, CDP_FLAG_ISO9660 | CDP_FLAG_AT_END);
  settings.m_capacity = 100;
  int code = -1;
  std::string image = Produce(settings, &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(image.size(), 100u * 2048);
  // One block per file and a capacity of 100 put the files at 98 and 99, in table order.
  EXPECT_EQ(image.substr(98 * 2048, 3), "aaa");
  EXPECT_EQ(image.substr(99 * 2048, 3), "bbb");
  EXPECT_EQ(Le32(image, 16 * 2048 + 156 + 2), 97u);  // root directory just below
  // This tree needs 23 blocks: 18 through the terminator, two path tables, the root directory and
  // two files.
  settings.m_capacity = 20;
  CCdp small(nullptr, settings, code);
  EXPECT_EQ(code, kCdpBackwardNoRoom);
}

TEST(IsoLayout, HiddenEntryCarriesTheExistenceFlag) {
  CMemSource source;
  source.entries = {{0, "secret", false, "s", 0x02}};
  CCdpImageData settings = Settings(&source);
  int code = -1;
  std::string image = Produce(settings, &code);
  ASSERT_EQ(code, 0);
  // The "." and ".." records take 34 bytes each, 33 fixed plus a one-byte identifier.
  size_t record = 20 * 2048 + 68;  // after "." and ".."
  EXPECT_EQ(image.substr(record + 33, 9), "SECRET.;1");
  EXPECT_EQ(BYTE(image[record + 25]) & 0x01, 0x01);
}

TEST(IsoLayout, NoVersionOptionAndJolietIdentifierLengths) {
  CMemSource source;
  source.entries = {{0, "readme", false, "r"}, {0, std::string(64, 'j'), false, "j"}};
  for (bool noVersion : {false, true}) {
    CCdpImageData settings = Settings(&source,
                                      CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | (noVersion ? CDP_FLAG_NO_VERSION : 0));
    int result = -1;
    CCdp cdp(nullptr, settings, result);
    ASSERT_EQ(result, 0);
    CImage* image = cdp.Engine()->Image();
    // "README" (6 and a pad byte) without the version, "README.;1" (9) with it.
    EXPECT_EQ(image->RecordLength(1, EHierarchy::Iso, ERecord::Entry), 33u + (noVersion ? 6 + 1 : 9));
    // Joliet stores two bytes per character, so 64 characters take 128 and ";1" adds four. Either
    // length is even, and 33 plus an even length needs the pad byte.
    EXPECT_EQ(image->RecordLength(2, EHierarchy::Joliet, ERecord::Entry), 33u + (noVersion ? 128 : 132) + 1);
  }
}

TEST(IsoLayout, SystemAreaComesFromTheSourceAndIsLimitedTo16Blocks) {
  CMemSource source;
  source.systemArea = std::string(5000, 'S');
  CCdpImageData settings = Settings(&source, CDP_FLAG_ISO9660 | CDP_FLAG_SYSTEM_AREA);
  int code = -1;
  std::string image = Produce(settings, &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(image.substr(0, 5000) == source.systemArea);
  EXPECT_TRUE(image.substr(5000, 16 * 2048 - 5000) == std::string(16 * 2048 - 5000, '\0'));
  EXPECT_EQ(image.substr(16 * 2048 + 1, 5), "CD001");

  CMemSource large;
  // One byte more than the 32768 that fit in front of the descriptors.
  large.systemArea = std::string(16 * 2048 + 1, 'L');
  CCdpImageData settings2 = Settings(&large, CDP_FLAG_ISO9660 | CDP_FLAG_SYSTEM_AREA);
  Produce(settings2, &code);
  EXPECT_EQ(code, kCdpProductionFailed);
}

TEST(IsoLayout, Form2FileOnAnXaImage) {
  CMemSource source;
  // 4648 bytes are exactly two Form 2 sectors of 2324 bytes; submode bit 0x20 selects that form.
  source.entries = {{0, "video.dat", false, std::string(4648, 'v'), 0, -1, ~0ull, 0x20}};
  CCdpImageData settings = Settings(&source, CDP_FLAG_ISO9660 | CDP_FLAG_XA);
  int result = -1;
  CCdp cdp(nullptr, settings, result);
  ASSERT_EQ(result, 0);
  CImage* image = cdp.Engine()->Image();
  // The directory counts 2048 bytes per sector even for Form 2, so two sectors are recorded as
  // 4096, not 4648.
  EXPECT_EQ(image->m_nodes[1].recordedSize, 4096u);
  EXPECT_EQ(image->m_nodes[1].xaAttributes & 0xF800, 0x1000);
  std::vector<BYTE> record;
  image->AppendRecords(record, 1, EHierarchy::Iso, ERecord::Entry, 0);
  ASSERT_GE(record.size(), 14u);
  EXPECT_EQ(record[0], record.size());
  // The XA system use field is the last 14 bytes of the record, with its signature at offsets 6
  // and 7.
  EXPECT_EQ(record[record.size() - 8], 'X');
  EXPECT_EQ(record[record.size() - 7], 'A');
  DWORD bs = 0, off = 0;
  ASSERT_EQ(cdp.Start(bs, off, 3 * 16 * 2352, 16 * 2352, 0), 0);
  EXPECT_EQ(bs, 2352u);
  // User data follows 12 sync bytes, 4 header bytes and 8 subheader bytes.
  EXPECT_EQ(off, 24u);
  DWORD data = image->m_nodes[1].dataAddress;
  for (DWORD i = 0; i < cdp.Size(); ++i) {
    BYTE* p = cdp.BufferGet(1);
    ASSERT_NE(p, nullptr);
    if (i == data || i == data + 1) {
      EXPECT_EQ(p[18] & 0x20, 0x20) << i;
      // The last of the 2324 user bytes; a sector filled with only 2048 would not have 'v' here.
      EXPECT_EQ(p[24 + 2323], 'v') << i;
      // Submode sits at byte 18, the third subheader byte. Its end-of-file bit 0x80 may be set
      // only in the file's last sector.
      EXPECT_EQ(p[18] & 0x80, i == data + 1 ? 0x80 : 0) << i;
    }
    cdp.BufferRelease();
  }
  EXPECT_EQ(cdp.Stop(FALSE), 0);
  settings.SetFileSystemInterface(nullptr);
}

TEST(IsoLayout, AppleExtensionsRecordTheAssociatedFileFirst) {
  CMemSource source;
  source.entries = {{0, "doc", false, std::string(3000, 'd')}, {1, "doc", false, "RSRC"}};
  for (bool apple : {false, true}) {
    // Both passes share the source, so the first pass's opens must not count in the second.
    source.opened.clear();
    CCdpImageData settings = Settings(&source, CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | (apple ? CDP_FLAG_APPLE : 0));
    int code = -1;
    std::string image = Produce(settings, &code);
    ASSERT_EQ(code, 0);
    // Root directory: ".", "..", then (with the extensions) the associated
    // file's record and the file's own, both named "DOC.;1" (a file
    // without extension keeps the separator, ECMA-119 7.5.1).
    size_t root = Le32(image, 16 * 2048 + 156 + 2) * 2048;
    size_t first = root + 68;
    EXPECT_EQ(image.substr(first + 33, 6), "DOC.;1");
    if (!apple) {
      EXPECT_EQ(BYTE(image[first + 25]) & 0x04, 0);
      EXPECT_EQ(source.opened, (std::vector<DWORD>{1}));
      continue;
    }
    // 33 fixed bytes, the 6-byte name, a pad byte to make 40, then 14 bytes of Apple data, which
    // therefore start at offset 40.
    EXPECT_EQ(BYTE(image[first]), 33 + 6 + 1 + 14);
    EXPECT_EQ(BYTE(image[first + 25]) & 0x04, 0x04);
    EXPECT_EQ(image.substr(first + 40, 2), "AA");
    size_t second = first + BYTE(image[first]);
    EXPECT_EQ(image.substr(second + 33, 6), "DOC.;1");
    EXPECT_EQ(BYTE(image[second + 25]) & 0x04, 0);
    EXPECT_EQ(Le32(image, first + 10), 4u);
    // The file's 3000 bytes fill two blocks, hence the distance of 2.
    EXPECT_EQ(Le32(image, first + 2), Le32(image, second + 2) + 2);  // the fork's data right after the file's
    EXPECT_EQ(image.substr(Le32(image, first + 2) * 2048, 4), "RSRC");
    EXPECT_EQ(source.opened, (std::vector<DWORD>{1, 2}));
  }
}

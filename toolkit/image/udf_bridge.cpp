// UDF 1.02 bridge structures and a UDF-only image of a source.
#include "image/udf_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "core/raw_coder.h"
#include "core/utf8.h"
#include "image/block_writer.h"
#include "image/iso_image.h"
#include "image/on_disc.h"
#include "win32/byte_order.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/timeapi.h"

namespace {

// UDF revision 1.02, as a word and as the two suffix bytes of an entity
// identifier (UDF 2.1.5.3).
constexpr WORD kUdfRevisionWord = 0x0102;
// Low byte first, the same order PutLe16 gives kUdfRevisionWord, so the two constants have to be
// changed together.
const BYTE kUdfRevision[2] = {0x02, 0x01};

// Fills a 64-byte character set field: a zero type byte, then the text without its terminator. The
// memset matters because the bytes after the text must read as zero.
void Charspec(BYTE* p) {
  std::memset(p, 0, 64);
  static const char kCs0[] = "OSTA Compressed Unicode";
  std::memcpy(p + 1, kCs0, sizeof(kCs0) - 1);
}

void Implementation(BYTE* p) { UdfRegid(p, "*Tamix", 0, nullptr, 0); }

// The first two suffix bytes carry the revision, and UdfRegid leaves the five suffix bytes after
// these three at zero.
void Domain(BYTE* p) {
  const BYTE suffix[3] = {kUdfRevision[0], kUdfRevision[1], 3};
  UdfRegid(p, "*OSTA UDF Compliant", 0, suffix, sizeof(suffix));
}

// long_ad (ECMA-167 4/14.14.2) in partition 0.
void LongAd(BYTE* p, DWORD length, DWORD block) {
  // Only length, block and partition are stored. The implementation use bytes at the end of the
  // long_ad keep what the buffer held, so callers pass memory they have already zeroed.
  win32::PutLe32(p + udf_long_ad::kLength, length);
  win32::PutLe32(p + udf_long_ad::kBlock, block);
  win32::PutLe16(p + udf_long_ad::kPartition, 0);
}

// extent_ad (ECMA-167 3/7.1).
void ExtentAd(BYTE* p, DWORD length, DWORD location) {
  win32::PutLe32(p, length);
  win32::PutLe32(p + 4, location);
}

// Code points of a UTF-8 text; bytes that start no valid sequence count as
// the character of their value.
std::vector<DWORD> CodePoints(const std::string& s) {
  std::vector<DWORD> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = cdx::Utf8Decode(s.data() + i, s.size() - i, &cp);
    // A stray byte such as 0xE9 becomes U+00E9. Setting n to 1 also guarantees that the loop
    // advances on malformed input.
    if (n == 0) {
      cp = static_cast<BYTE>(s[i]);
      n = 1;
    }
    out.push_back(static_cast<DWORD>(cp));
    i += n;
  }
  return out;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// The first `n` units, one fewer when the cut would split a surrogate pair.
std::u16string CutUnits(const std::u16string& units, size_t n) {
  if (n >= units.size()) return units;
  // A high surrogate as the last kept unit means its partner lies beyond the cut. Cutting D83D
  // DE00 to one unit therefore yields an empty string, not half a character.
  if (n > 0 && IsHighSurrogate(units[n - 1])) --n;
  return units.substr(0, n);
}

}  // namespace

// ---- primitives ---------------------------------------------------------------------

void UdfTag(BYTE* d, WORD id, DWORD location, DWORD length) {
  using namespace udf_tag;
  // Call this last on a descriptor: the CRC covers the bytes after the tag as they stand now, so a
  // later change to the body makes it wrong. `length` counts the tag itself, so a 512-byte
  // descriptor with its 16-byte tag has a CRC over 496 bytes.
  win32::PutLe16(d + kId, id);
  win32::PutLe16(d + kVersion, 2);
  d[kChecksum] = 0;
  d[kChecksum + 1] = 0;
  win32::PutLe16(d + kSerial, 0);
  // A length no greater than the tag gives an empty body instead of wrapping below zero.
  DWORD body = length > kBytes ? length - static_cast<DWORD>(kBytes) : 0;
  win32::PutLe16(d + kCrc, CdxCRC16(d + kBytes, body, 0, 0));
  win32::PutLe16(d + kCrcLength, static_cast<WORD>(body));
  win32::PutLe32(d + kLocation, location);
  // The checksum is the sum modulo 256 of the other tag bytes. It has to follow the CRC, CRC
  // length and location, because it includes them.
  BYTE sum = 0;
  for (size_t i = 0; i < kBytes; ++i) {
    if (i != kChecksum) sum = static_cast<BYTE>(sum + d[i]);
  }
  d[kChecksum] = sum;
}

// Turns UTF-8 into the 16-bit units that UdfCompress stores. In 8-bit mode a character above
// U+00FF becomes an underscore and sets `changed`, which may be null. NameChildren uses that flag
// to find names that can collide after the replacement.
std::u16string UdfUnits(const std::string& utf8, bool wide, bool* changed) {
  std::u16string units;
  units.reserve(utf8.size());
  bool lost = false;
  for (DWORD cp : CodePoints(utf8)) {
    if (wide && cp > 0xFFFF && cp <= 0x10FFFF) {
      // UTF-16 surrogate pair (16-bit compression holds UTF-16, UDF 2.1.1).
      DWORD v = cp - 0x10000;
      // U+1F600 gives v = 0xF600: the upper ten bits 0x3D make D83D, the lower ten bits 0x200 make
      // DE00.
      units += static_cast<char16_t>(0xD800 + (v >> 10));
      units += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else if (cp > (wide ? 0xFFFFu : 0xFFu)) {
      units += u'_';
      lost = true;
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  if (changed != nullptr) *changed = lost;
  return units;
}

// Puts the compression id, 8 or 16, before the characters. Wide units are stored high byte first,
// unlike the little-endian descriptor fields. Empty input gives no bytes at all, not even the id,
// and callers rely on this for empty names and fields.
std::vector<BYTE> UdfCompress(const std::u16string& units, bool wide) {
  std::vector<BYTE> out;
  if (units.empty()) return out;
  out.reserve(1 + units.size() * (wide ? 2 : 1));
  out.push_back(wide ? 16 : 8);
  for (char16_t u : units) {
    if (wide) out.push_back(static_cast<BYTE>(u >> 8));
    out.push_back(static_cast<BYTE>(u));
  }
  return out;
}

// Applies no length limit; UdfFileName and UdfDString are the variants that cut.
std::vector<BYTE> UdfChars(const std::string& utf8, bool wide) { return UdfCompress(UdfUnits(utf8, wide), wide); }

// Cuts by units before compressing, so the id byte and a surrogate pair stay whole. It does not
// resolve collisions between names; NameChildren does that for a tree.
std::vector<BYTE> UdfFileName(const std::string& utf8, bool wide) {
  return UdfCompress(CutUnits(UdfUnits(utf8, wide), UdfNameUnits(wide)), wide);
}

// Two bytes of the field are reserved, the compression id in front and the length at the end, so
// `width` must be at least 2. A 32-byte field holds 30 characters in 8-bit form or 15 units in
// 16-bit form; both fill 31 bytes and store 31 in the last one.
void UdfDString(BYTE* field, size_t width, const std::string& utf8, bool wide) {
  std::memset(field, 0, width);
  // The last byte holds the used length; whole characters only.
  std::u16string units = CutUnits(UdfUnits(utf8, wide), (width - 2) / (wide ? 2 : 1));
  std::vector<BYTE> chars = UdfCompress(units, wide);
  // An empty text leaves the whole field zero, including its length byte.
  if (chars.empty()) return;
  std::memcpy(field, chars.data(), chars.size());
  field[width - 1] = static_cast<BYTE>(chars.size());
}

// Stores local time, with `zone` as the offset from UTC in minutes. A zero FILETIME, or one the
// system cannot convert, leaves only the first word set and the date fields zero.
void UdfTimestamp(BYTE* p, const FILETIME& utc, SHORT zone) {
  std::memset(p, 0, 12);
  ULONGLONG t = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  if (t == 0) {
    win32::PutLe16(p, 0xF801);
    return;
  }
  // One minute is 600000000 units of 100 ns. A negative offset near the start of the FILETIME
  // range could go below zero, so the result is clamped before it is split into unsigned halves.
  long long local = static_cast<long long>(t) + static_cast<long long>(zone) * 600000000LL;
  if (local < 0) local = 0;
  FILETIME lt{static_cast<DWORD>(local), static_cast<DWORD>(static_cast<ULONGLONG>(local) >> 32)};
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&lt, &st)) {
    win32::PutLe16(p, 0xF801);
    return;
  }
  // The top four bits hold type 1 for local time, the low twelve the offset in two's complement.
  // An offset of -60 is masked to 0xFC4 and stored as 0x1FC4.
  win32::PutLe16(p, static_cast<WORD>(0x1000u | (static_cast<DWORD>(static_cast<int>(zone)) & 0x0FFFu)));
  win32::PutLe16(p + 2, st.wYear);
  p[4] = static_cast<BYTE>(st.wMonth);
  p[5] = static_cast<BYTE>(st.wDay);
  p[6] = static_cast<BYTE>(st.wHour);
  p[7] = static_cast<BYTE>(st.wMinute);
  p[8] = static_cast<BYTE>(st.wSecond);
  ULONGLONG rest = static_cast<ULONGLONG>(local) % 10000000u;  // 100 ns within the second
  // The fraction is split into three base-100 digits: hundredths of a second, hundreds of
  // microseconds and microseconds. A rest of 1234567 gives 12, 34 and 56; the last 100 ns digit is
  // dropped.
  p[9] = static_cast<BYTE>(rest / 100000u);
  p[10] = static_cast<BYTE>((rest / 1000u) % 100u);
  p[11] = static_cast<BYTE>((rest / 10u) % 100u);
}

// The 32 bytes are one flag byte, 23 for the identifier and 8 for the suffix. Longer input is cut
// to these sizes, and a full 23-byte identifier has no terminator.
void UdfRegid(BYTE* p, const char* id, BYTE flags, const BYTE* suffix, size_t suffixLength) {
  std::memset(p, 0, 32);
  p[0] = flags;
  std::memcpy(p + 1, id, std::min<size_t>(std::strlen(id), 23));
  if (suffix != nullptr) std::memcpy(p + 24, suffix, std::min<size_t>(suffixLength, 8));
}

// ---- volume structures ----------------------------------------------------------------

void UdfVolumeRecognition(BYTE* b, const char* id) {
  std::memset(b, 0, kUdfBlock);
  // Copies exactly five characters without a terminator, so `id` must have at least five. The
  // structure type byte before them stays zero.
  std::memcpy(b + udf_vrs::kId, id, 5);
  b[udf_vrs::kVersion] = 1;
}

// Both sequences are declared 16 blocks long, which matches the ranges 32 to 47 and 48 to 63 that
// UdfVolumeBlock fills. `location` is the block the anchor itself is written to, so each copy
// needs its own call.
void UdfAnchor(BYTE* b, DWORD location, DWORD mainSequence, DWORD reserveSequence) {
  std::memset(b, 0, kUdfBlock);
  ExtentAd(b + udf_avdp::kMainSequence, 16 * kUdfBlock, mainSequence);
  ExtentAd(b + udf_avdp::kReserveSequence, 16 * kUdfBlock, reserveSequence);
  UdfTag(b, kUdfTagAvdp, location, udf_avdp::kDescriptorBytes);
}

void UdfPrimaryVolume(BYTE* b, DWORD location, const SUdfVolume& v) {
  using namespace udf_pvd;
  std::memset(b, 0, kUdfBlock);
  // The volume identifier needs 16 bits only for characters beyond 8 bits.
  bool wide = v.wideIds;
  if (!wide) {
    // One character above U+00FF switches the whole identifier to 16 bits, which halves the units
    // that fit in the 32-byte field from 30 to 15.
    for (DWORD cp : CodePoints(v.volumeId)) wide = wide || cp > 0xFF;
  }
  UdfDString(b + kVolumeId, 32, v.volumeId, wide);
  win32::PutLe16(b + kVolumeSequence, 1);
  win32::PutLe16(b + kMaxVolumeSequence, 1);
  win32::PutLe16(b + kInterchange, 2);
  win32::PutLe16(b + kMaxInterchange, 2);
  win32::PutLe32(b + kCharsetList, 1);
  win32::PutLe32(b + kMaxCharsetList, 1);
  // Recorded in 8-bit form regardless of `wide`, so characters above U+00FF in the set identifier
  // become underscores.
  UdfDString(b + kVolumeSetId, 128, v.volumeSetId, false);
  Charspec(b + kDescriptorCharset);
  Charspec(b + kExplanatoryCharset);
  UdfTimestamp(b + kRecordingTime, v.created, v.timeZone);
  Implementation(b + kImplementation);
  UdfTag(b, kUdfTagPvd, location, kDescriptorBytes);
}

// Repeats the volume identifier in a 128-byte field, so a name cut to fit the primary descriptor's
// 32 bytes can be longer here. The width comes from v.wideIds alone, without the check of the
// characters that UdfPrimaryVolume makes.
void UdfImplementationUse(BYTE* b, DWORD location, const SUdfVolume& v) {
  using namespace udf_iuvd;
  std::memset(b, 0, kUdfBlock);
  win32::PutLe32(b + kSequenceNumber, 1);
  UdfRegid(b + kImplementationId, "*UDF LV Info", 0, kUdfRevision, 2);
  Charspec(b + kLviCharset);
  UdfDString(b + kLogicalVolumeId, 128, v.volumeId, v.wideIds);
  Implementation(b + kImplementation);
  UdfTag(b, kUdfTagIuvd, location, kDescriptorBytes);
}

void UdfPartition(BYTE* b, DWORD location, DWORD start, DWORD length) {
  using namespace udf_pd;
  std::memset(b, 0, kUdfBlock);
  // The descriptors of a sequence are numbered in the order UdfVolumeBlock places them: the
  // primary keeps 0 from the memset, then come 1 for implementation use, 2 here, 3 for the logical
  // volume and 4 for unallocated space.
  win32::PutLe32(b + kSequenceNumber, 2);
  win32::PutLe16(b + kFlags, 1);  // allocated
  win32::PutLe16(b + kNumber, 0);
  UdfRegid(b + kContents, "+NSR02", 2, nullptr, 0);
  win32::PutLe32(b + kAccessType, 1);  // read-only
  win32::PutLe32(b + kStart, start);
  win32::PutLe32(b + kLength, length);
  Implementation(b + kImplementation);
  UdfTag(b, kUdfTagPd, location, kDescriptorBytes);
}

// Ties the volume to its partition, file set and integrity sequence. `fileSetBlock` counts from
// the start of the partition, while `integrityAddress` is an absolute block address; mixing them
// up points readers at the wrong block.
void UdfLogicalVolume(BYTE* b, DWORD location, const SUdfVolume& v, DWORD fileSetBlock, DWORD integrityAddress) {
  using namespace udf_lvd;
  std::memset(b, 0, kUdfBlock);
  win32::PutLe32(b + kSequenceNumber, 3);
  Charspec(b + kCharset);
  UdfDString(b + kLogicalVolumeId, 128, v.volumeId, v.wideIds);
  win32::PutLe32(b + kBlockSize, kUdfBlock);
  Domain(b + kDomain);
  // Two blocks, because the file set descriptor is followed directly by its terminating
  // descriptor. UdfEmitFileSet and CdpWriteUdfImage both write that pair.
  LongAd(b + kFileSetLocation, 2 * kUdfBlock, fileSetBlock);
  win32::PutLe32(b + kMapTableLength, udf_map1::kBytes);
  win32::PutLe32(b + kMapCount, 1);
  Implementation(b + kImplementation);
  // Also two blocks: the integrity descriptor at offset 64 and the terminating descriptor at 65.
  ExtentAd(b + kIntegrity, 2 * kUdfBlock, integrityAddress);
  BYTE* map = b + kMaps;
  map[udf_map1::kType] = 1;
  map[udf_map1::kLength] = udf_map1::kBytes;
  win32::PutLe16(map + udf_map1::kVolumeSequence, 1);
  win32::PutLe16(map + udf_map1::kPartition, 0);
  UdfTag(b, kUdfTagLvd, location, kDescriptorBytes);
}

void UdfUnallocatedSpace(BYTE* b, DWORD location) {
  std::memset(b, 0, kUdfBlock);
  // The count of allocation descriptors stays zero, so the volume declares no unallocated space.
  win32::PutLe32(b + udf_usd::kSequenceNumber, 4);
  UdfTag(b, kUdfTagUsd, location, udf_usd::kDescriptorBytes);
}

void UdfTerminating(BYTE* b, DWORD location) {
  std::memset(b, 0, kUdfBlock);
  UdfTag(b, kUdfTagTd, location, udf_td::kDescriptorBytes);
}

void UdfIntegrity(BYTE* b, DWORD location, const SUdfVolume& v, DWORD partitionLength, DWORD files, DWORD folders) {
  using namespace udf_lvid;
  std::memset(b, 0, kUdfBlock);
  UdfTimestamp(b + kRecordingTime, v.created, v.timeZone);
  win32::PutLe32(b + kIntegrityType, 1);  // close
  win32::PutLe64(b + kNextUniqueId, 0x7FFFFFFFull);
  win32::PutLe32(b + kPartitionCount, 1);
  win32::PutLe32(b + kImplUseLength, kImplUseBytes);
  // With one partition, the free space and size tables have one entry each. No free blocks and the
  // full partition length describe a finished volume that is not to be extended.
  win32::PutLe32(b + kFreeSpaceTable, 0);
  win32::PutLe32(b + kSizeTable, partitionLength);
  BYTE* use = b + kImplUse;
  Implementation(use + kImplId);
  win32::PutLe32(use + kFiles, files);
  win32::PutLe32(use + kFolders, folders);
  win32::PutLe16(use + kMinRead, kUdfRevisionWord);
  win32::PutLe16(use + kMinWrite, kUdfRevisionWord);
  win32::PutLe16(use + kMaxWrite, kUdfRevisionWord);
  // The length includes the implementation use area, so its file and folder counts and revisions
  // are covered by the CRC.
  UdfTag(b, kUdfTagLvid, location, static_cast<DWORD>(kImplUse + kImplUseBytes));
}

// `location` and `rootEntryBlock` are counted from the partition start, unlike the absolute
// addresses in the volume descriptors. The root entry block is assigned by CUdfTree::Place, which
// must therefore run first.
void UdfFileSet(BYTE* b, DWORD location, const SUdfVolume& v, DWORD rootEntryBlock) {
  using namespace udf_fsd;
  std::memset(b, 0, kUdfBlock);
  UdfTimestamp(b + kRecordingTime, v.created, v.timeZone);
  win32::PutLe16(b + kInterchange, 3);
  win32::PutLe16(b + kMaxInterchange, 3);
  win32::PutLe32(b + kCharsetList, 1);
  win32::PutLe32(b + kMaxCharsetList, 1);
  Charspec(b + kLvIdCharset);
  UdfDString(b + kLogicalVolumeId, 128, v.volumeId, v.wideIds);
  Charspec(b + kFileSetCharset);
  UdfDString(b + kFileSetId, 32, v.volumeId, v.wideIds);
  UdfDString(b + kCopyrightId, 32, v.copyrightFile, v.wideIds);
  UdfDString(b + kAbstractId, 32, v.abstractFile, v.wideIds);
  LongAd(b + kRootIcb, kUdfBlock, rootEntryBlock);
  Domain(b + kDomain);
  UdfTag(b, kUdfTagFsd, location, kDescriptorBytes);
}

// ---- the tree ----------------------------------------------------------------------------

DWORD UdfFileEntryBytes(const SUdfNode& node) {
  // 308 bytes precede the allocation descriptors: 176 fixed, then 24 + 52 + 56 of extended
  // attributes as laid out by FileEntry. A folder adds one 8-byte descriptor, which gives 316.
  if (node.folder) return 316;
  ULONGLONG extents = (node.size + kUdfMaxExtent - 1) / kUdfMaxExtent;
  // An empty file still counts one descriptor, matching the do-while loop in FileEntry.
  return 308 + 8 * static_cast<DWORD>(std::max<ULONGLONG>(extents, 1));
}

namespace {

// A name cut to `limit` units keeping its extension (the part after the
// last dot, when it is short enough to leave room for a base).
std::u16string FitName(const std::u16string& name, size_t limit) {
  if (name.size() <= limit) return name;
  size_t dot = name.rfind(u'.');
  // A leading dot does not start an extension, and one longer than half the limit, dot included,
  // is not worth keeping. In these cases the name is simply cut at the end.
  if (dot == std::u16string::npos || dot == 0 || name.size() - dot > limit / 2) return CutUnits(name, limit);
  std::u16string ext = name.substr(dot);
  // With a limit of 254, a 300-unit name ending in .txt keeps 250 units of its base and the 4 of
  // the extension.
  return CutUnits(name.substr(0, dot), limit - ext.size()) + ext;
}

}  // namespace

// Gives each child of one folder a recorded name that is unique in that folder and within its
// length limit. The first pass reserves names that can stand as they are; the second shortens or
// numbers the rest. Uniqueness is judged on exact units, so names differing only in case are both
// kept.
void CUdfTree::NameChildren(DWORD index) {
  SUdfNode& folder = m_nodes[index];
  std::unordered_set<std::u16string> taken;
  taken.reserve(folder.children.size() * 2);
  std::vector<DWORD> changed;
  // Reads recordedNarrow, so that flag has to be settled for a child before its limit is asked
  // for.
  auto limitOf = [&](const SUdfNode& child) { return UdfNameUnits(m_wide && !child.recordedNarrow); };
  // Names that fit keep their place first, so that a changed name never
  // takes the name of an entry recorded as it is.
  for (DWORD c : folder.children) {
    SUdfNode& child = m_nodes[c];
    bool lost = false;
    child.recordedName = UdfUnits(child.name, m_wide, &lost);
    // 16-bit identifiers hold 127 characters, 8-bit ones 254: a longer name
    // of characters up to U+00FF is recorded with 8-bit compression.
    child.recordedNarrow = m_wide && child.recordedName.size() > UdfNameUnits(true) &&
                           std::all_of(child.recordedName.begin(), child.recordedName.end(),
                                       [](char16_t u) { return u <= 0xFF; });
    // The order of the tests matters: a lossy or overlong name never reaches the insert, so it
    // reserves nothing. Of several equal names that fit, the first keeps the name and the later
    // ones go to `changed`.
    if (lost || child.recordedName.size() > limitOf(child) || !taken.insert(child.recordedName).second) {
      changed.push_back(c);
    }
  }
  // Remembers the last number tried for each fitted name, so that many equal names don't each
  // start again from ~1.
  std::unordered_map<std::u16string, unsigned> next;
  for (DWORD c : changed) {
    SUdfNode& child = m_nodes[c];
    const size_t limit = limitOf(child);
    std::u16string fitted = FitName(child.recordedName, limit);
    // Shortening or replacement alone may already give a free name; numbers are added only on a
    // collision.
    if (taken.insert(fitted).second) {
      child.recordedName = fitted;
      continue;
    }
    size_t dot = fitted.rfind(u'.');
    bool hasExt = dot != std::u16string::npos && dot != 0;
    std::u16string base = hasExt ? fitted.substr(0, dot) : fitted;
    std::u16string ext = hasExt ? fitted.substr(dot) : std::u16string();
    unsigned& n = next[fitted];
    for (;;) {
      // A second a.txt becomes a~1.txt and a third a~2.txt. If a~1.txt is already taken by a real
      // entry, the loop moves on to the next number.
      std::string digits = "~" + std::to_string(++n);
      std::u16string suffix(digits.begin(), digits.end());
      // The base gives way to the number and the extension. At a limit of 127 with a 4-unit
      // extension, ~1 leaves 121 units for the base and ~10 leaves 120.
      size_t room = limit > ext.size() + suffix.size() ? limit - ext.size() - suffix.size() : 0;
      std::u16string candidate = CutUnits(base, room) + suffix + ext;
      if (taken.insert(candidate).second) {
        child.recordedName = candidate;
        break;
      }
    }
  }
}

// Fixes names, identifier area sizes, folder link counts and unique ids. It must run after the
// tree is complete and before Place, which turns areaBytes into block addresses.
void CUdfTree::Measure() {
  ULONGLONG unique = 16;
  std::vector<DWORD> order{0};
  m_nodes[0].uniqueId = 0;
  while (!order.empty()) {
    DWORD i = order.back();
    order.pop_back();
    SUdfNode& n = m_nodes[i];
    if (!n.folder) continue;
    NameChildren(i);
    // The area starts with the parent entry, which has no name: 38 fixed bytes padded to a
    // multiple of four make 40.
    n.areaBytes = 40;
    // One link for the identifier in the parent folder, plus one for each subfolder, whose parent
    // entry points back here.
    n.linkCount = 1;
    for (DWORD c : n.children) {
      SUdfNode& child = m_nodes[c];
      const bool wide = m_wide && !child.recordedNarrow;
      // The size must come out exactly as IdentifierArea writes it, so both use the same width
      // choice and the same length: one id byte plus one or two bytes per unit.
      n.areaBytes += UdfFidBytes(child.recordedName.empty() ? 0 : 1 + child.recordedName.size() * (wide ? 2 : 1));
      if (child.folder) ++n.linkCount;
    }
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) order.push_back(*it);
  }
  // Unique ids in pre-order.
  std::function<void(DWORD)> number = [&](DWORD folder) {
    for (DWORD c : m_nodes[folder].children) {
      // The root keeps 0 and the other nodes count up from 16, each folder's contents being
      // numbered before its next sibling.
      m_nodes[c].uniqueId = unique++;
      if (m_nodes[c].folder) number(c);
    }
  };
  number(0);
}

// Assigns blocks relative to the partition start and returns the first free one. Each folder gets
// its entry followed directly by its identifier area; the file entries come after all the folders.
// With first = 2, a root with a one-block area and one file gets entry 2, area 3 and file entry 4,
// and the result is 5.
DWORD CUdfTree::Place(DWORD first) {
  DWORD next = first;
  auto blocks = [](ULONGLONG bytes) { return static_cast<DWORD>((bytes + kUdfBlock - 1) / kUdfBlock); };
  std::vector<DWORD> order{0};
  std::vector<DWORD> files;
  while (!order.empty()) {
    DWORD i = order.back();
    order.pop_back();
    SUdfNode& n = m_nodes[i];
    if (!n.folder) {
      files.push_back(i);
      continue;
    }
    n.entryBlock = next++;
    n.areaBlock = next;
    next += blocks(n.areaBytes);
    // Pushed in reverse, so that the stack hands the children back in their listed order.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) order.push_back(*it);
  }
  for (DWORD f : files) m_nodes[f].entryBlock = next++;
  // WriteBlock looks blocks up in this index, so it has to be rebuilt whenever entry or area
  // addresses change.
  Index();
  return next;
}

// Maps each block of an entry or identifier area to its node. File data blocks are not included,
// so WriteBlock answers false for them.
void CUdfTree::Index() {
  m_owner.clear();
  for (DWORD i = 0; i < m_nodes.size(); ++i) {
    const SUdfNode& n = m_nodes[i];
    m_owner[n.entryBlock] = i;
    if (n.folder) {
      DWORD blocks = (n.areaBytes + kUdfBlock - 1) / kUdfBlock;
      for (DWORD b = 0; b < blocks; ++b) m_owner[n.areaBlock + b] = i;
    }
  }
}

DWORD CUdfTree::Files() const {
  return static_cast<DWORD>(std::count_if(m_nodes.begin(), m_nodes.end(), [](const SUdfNode& n) { return !n.folder; }));
}

// Includes the root, since that is a node as well.
DWORD CUdfTree::Folders() const { return static_cast<DWORD>(m_nodes.size()) - Files(); }

namespace {

// An implementation use extended attribute (ECMA-167 4/14.10.8) of
// `length` bytes with `useBytes` bytes of implementation use, named `id`,
// with the header checksum of UDF 3.3.4.5.1.
void ImplementationAttribute(BYTE* a, DWORD length, DWORD useBytes, const char* id) {
  using namespace udf_iuea;
  win32::PutLe32(a + kType, kTypeImplementationUse);
  a[kSubtype] = 1;
  win32::PutLe32(a + kLength, length);
  win32::PutLe32(a + kImplUseLength, useBytes);
  UdfRegid(a + kImplId, id, 0, kUdfRevision, 2);
  // The checksum is a 16-bit sum that wraps. It is taken after type, lengths and identifier are in
  // place and stored as the first two bytes of the implementation use area. FileEntry can fill the
  // bytes behind it afterwards without a new sum.
  WORD sum = 0;
  for (size_t i = 0; i < kChecksumBytes; ++i) sum = static_cast<WORD>(sum + a[i]);
  win32::PutLe16(a + kImplUse, sum);
}

}  // namespace

// Builds one complete file entry block from a node that Measure and Place have already filled in.
// For files dataBlock must be set too, as it goes into the allocation descriptors.
void CUdfTree::FileEntry(const SUdfNode& n, BYTE* b, BYTE copyManagement) const {
  using namespace udf_fe;
  std::memset(b, 0, kUdfBlock);
  // ICB tag: strategy 4, one entry.
  win32::PutLe16(b + kIcbStrategy, 4);
  win32::PutLe16(b + kIcbMaxEntries, 1);
  b[kIcbFileType] = n.folder ? kTypeDirectory : kTypeFile;
  win32::PutLe16(b + kIcbFlags, kFlagsShortAdArchiveContiguous);
  win32::PutLe32(b + kUid, 0xFFFFFFFFu);
  win32::PutLe32(b + kGid, 0xFFFFFFFFu);
  win32::PutLe32(b + kPermissions, 0x14A5);  // read and execute for owner, group and others
  win32::PutLe16(b + kLinkCount, static_cast<WORD>(n.linkCount));
  // A folder's data is its identifier area, so the exact byte count is recorded here and not the
  // size rounded up to blocks.
  ULONGLONG length = n.folder ? n.areaBytes : n.size;
  win32::PutLe64(b + kInfoLength, length);
  win32::PutLe64(b + kBlocksRecorded, (length + kUdfBlock - 1) / kUdfBlock);
  UdfTimestamp(b + kAccessTime, n.date, n.timeZone);
  UdfTimestamp(b + kModificationTime, n.date, n.timeZone);
  UdfTimestamp(b + kAttributeTime, n.date, n.timeZone);
  win32::PutLe32(b + kCheckpoint, 1);
  Implementation(b + kImplementation);
  win32::PutLe64(b + kUniqueId, n.uniqueId);
  // Extended attributes: header, free EA space (52 bytes), DVD CGMS
  // information (56 bytes).
  constexpr DWORD kFreeBytes = 52;
  constexpr DWORD kCgmsBytes = 56;
  constexpr DWORD kAttributes = static_cast<DWORD>(udf_eahd::kBytes) + kFreeBytes + kCgmsBytes;
  win32::PutLe32(b + kExtAttrLength, kAttributes);
  BYTE* ea = b + kExtAttrs;
  win32::PutLe32(ea + udf_eahd::kImplAttrLocation, udf_eahd::kBytes);
  // Pointing at the end of the attributes means that there are no application attributes.
  win32::PutLe32(ea + udf_eahd::kAppAttrLocation, kAttributes);
  // This tag covers only the header, so the two attributes may be filled in after it. The entry's
  // own tag covers them as well and is therefore written at the very end.
  UdfTag(ea, kUdfTagEaHeader, n.entryBlock, udf_eahd::kBytes);
  ImplementationAttribute(ea + udf_eahd::kBytes, kFreeBytes, 4, "*UDF FreeEASpace");
  BYTE* cgms = ea + udf_eahd::kBytes + kFreeBytes;
  ImplementationAttribute(cgms, kCgmsBytes, 8, "*UDF DVD CGMS Info");
  BYTE cm = 0;
  // Bit 0 enables the rest: without it the CGMS byte and the protection byte stay zero whatever
  // the other bits say.
  if (copyManagement & 1) {
    cm = (copyManagement & 2) ? 0xB0 : 0x80;
    if (copyManagement & 4) cm = static_cast<BYTE>(cm + 0x20);
  }
  // After the checksum: the CGMS byte, the data structure type and the
  // protection system information.
  cgms[udf_iuea::kImplUse + 2] = cm;
  cgms[udf_iuea::kImplUse + 3] = 0;
  cgms[udf_iuea::kImplUse + 4] = (copyManagement & 1) && (copyManagement & 8) ? 1 : 0;
  // Allocation descriptors.
  BYTE* ad = b + kExtAttrs + kAttributes;
  DWORD count = 0;
  DWORD block = n.folder ? n.areaBlock : n.dataBlock;
  ULONGLONG left = length;
  // Runs at least once, so an empty file gets a descriptor with length 0 and block 0. Larger files
  // are split into pieces of kUdfMaxExtent, each starting at the block where the one before ended.
  do {
    ULONGLONG piece = std::min(left, kUdfMaxExtent);
    BYTE* short_ad = ad + udf_short_ad::kBytes * count;
    win32::PutLe32(short_ad + udf_short_ad::kLength, static_cast<DWORD>(piece));
    win32::PutLe32(short_ad + udf_short_ad::kBlock, length == 0 ? 0 : block);
    block += static_cast<DWORD>(piece / kUdfBlock);
    left -= piece;
    ++count;
  } while (left != 0);
  win32::PutLe32(b + kAllocLength, static_cast<DWORD>(udf_short_ad::kBytes) * count);
  UdfTag(b, kUdfTagFe, n.entryBlock, static_cast<DWORD>(kExtAttrs + kAttributes + udf_short_ad::kBytes * count));
}

// Builds the folder's whole directory: the parent entry, then the children in order. The buffer is
// sized from areaBytes and `put` does not check it, so Measure must have run since names or
// children last changed. The rest of the last block stays zero.
std::vector<BYTE> CUdfTree::IdentifierArea(DWORD index) const {
  const SUdfNode& folder = m_nodes[index];
  std::vector<BYTE> area(((folder.areaBytes + kUdfBlock - 1) / kUdfBlock) * kUdfBlock, 0);
  size_t at = 0;
  auto put = [&](const SUdfNode* child, const SUdfNode& target) {
    std::vector<BYTE> name = child != nullptr ? UdfCompress(child->recordedName, m_wide && !child->recordedNarrow)
                                              : std::vector<BYTE>();
    DWORD bytes = UdfFidBytes(name.size());
    BYTE* f = area.data() + at;
    win32::PutLe16(f + udf_fid::kVersion, 1);
    BYTE characteristics = 0;
    if (child == nullptr) {
      characteristics = udf_fid::kParent | udf_fid::kDirectory | (target.hidden ? udf_fid::kHidden : 0);
    } else {
      characteristics = (child->folder ? udf_fid::kDirectory : 0) | (child->hidden ? udf_fid::kHidden : 0);
    }
    f[udf_fid::kCharacteristics] = characteristics;
    // The length fits one byte thanks to the name limits: 1 + 254 in 8-bit form and 1 + 2 * 127 in
    // 16-bit form both give 255.
    f[udf_fid::kIdLength] = static_cast<BYTE>(name.size());
    LongAd(f + udf_fid::kIcb, kUdfBlock, target.entryBlock);
    if (!name.empty()) std::memcpy(f + udf_fid::kId, name.data(), name.size());
    // The tag names the block in which this identifier starts. Identifiers are packed without
    // regard to block borders, so one may continue into the next block.
    UdfTag(f, kUdfTagFid, folder.areaBlock + static_cast<DWORD>(at / kUdfBlock), bytes);
    at += bytes;
  };
  const SUdfNode& parent = m_nodes[folder.parent];
  put(nullptr, parent);
  for (DWORD c : folder.children) put(&m_nodes[c], m_nodes[c]);
  return area;
}

// Produces one block of the tree on request, by its address within the partition. False means that
// no entry or identifier area lies there and that `block` was left untouched.
bool CUdfTree::WriteBlock(DWORD relative, BYTE* block, BYTE copyManagement) const {
  auto owner = m_owner.find(relative);
  if (owner == m_owner.end()) return false;
  {
    DWORD i = owner->second;
    const SUdfNode& n = m_nodes[i];
    if (n.entryBlock == relative) {
      FileEntry(n, block, copyManagement);
      return true;
    }
    if (n.folder && relative >= n.areaBlock && relative < n.areaBlock + (n.areaBytes + kUdfBlock - 1) / kUdfBlock) {
      // The whole area is rebuilt for each of its blocks, because an identifier may straddle two
      // of them; only the requested block is copied out.
      std::vector<BYTE> area = IdentifierArea(i);
      std::memcpy(block, area.data() + static_cast<size_t>(relative - n.areaBlock) * kUdfBlock, kUdfBlock);
      return true;
    }
  }
  return false;
}

// ---- the UDF side of an image ----------------------------------------------------------

bool UdfVolumeBlock(DWORD offset, BYTE* b, const SUdfVolume& v, const SUdfLayout& l) {
  std::memset(b, 0, kUdfBlock);
  const DWORD recognition = 16 + l.isoDescriptors;
  // The system area is zero here; the ISO descriptors are the ISO side's.
  if (offset < recognition) return offset < 16;
  const DWORD s = l.start;
  // The three recognition blocks follow the ISO descriptors: with two of them they land at 18, 19
  // and 20. They must end before offset 32, so there is room for at most 13 ISO descriptors.
  if (offset < recognition + 3) {
    static const char* const kIds[3] = {"BEA01", "NSR02", "TEA01"};
    UdfVolumeRecognition(b, kIds[offset - recognition]);
    return true;
  }
  if (offset >= 32 && offset < 64) {
    // The main sequence at 32 and the reserve one at 48 have the same contents. They differ only
    // in the location in each tag, and so in its checksum.
    DWORD sequence = offset < 48 ? 32 : 48;
    DWORD at = s + offset;
    switch (offset - sequence) {
      case 0: UdfPrimaryVolume(b, at, v); break;
      case 1: UdfImplementationUse(b, at, v); break;
      case 2: UdfPartition(b, at, l.partitionStart, l.partitionLength); break;
      case 3: UdfLogicalVolume(b, at, v, l.fileSetBlock, s + 64); break;
      case 4: UdfUnallocatedSpace(b, at); break;
      case 5: UdfTerminating(b, at); break;
      // Positions 6 to 15 of a sequence stay zero; the terminating descriptor at position 5 has
      // already ended it.
      default: break;
    }
    return true;
  }
  if (offset == 64) {
    UdfIntegrity(b, s + 64, v, l.partitionLength, l.files, l.folders);
  } else if (offset == 65) {
    UdfTerminating(b, s + 65);
  } else if (offset == 256) {
    UdfAnchor(b, s + 256, s + 32, s + 48);
  }
  return offset <= 256;
}

// Copies the folder structure of an ISO image into a UDF tree whose files point at data already
// placed there. The tree comes back measured but not placed, so the caller still has to call Place
// before blocks can be written.
CUdfTree CdpUdfTreeFromImage(const CImage& image, bool wide, DWORD partitionStart) {
  CUdfTree tree(wide);
  const bool joliet = (image.m_options & kImgJoliet) != 0 || (image.m_options & kImgUdf) != 0;
  std::vector<std::pair<DWORD, DWORD>> todo{{0, 0}};  // image node, tree node
  const CImageNode& rootNode = image.m_nodes[0];
  SUdfNode root;
  root.folder = true;
  root.date = rootNode.date;
  root.timeZone = rootNode.timeZone;
  tree.m_nodes.push_back(root);
  while (!todo.empty()) {
    // The pair is copied out before pop_back, since a reference into the stack would dangle.
    auto [from, to] = todo.back();
    todo.pop_back();
    const CImageNode& folder = image.m_nodes[from];
    const std::vector<DWORD>& kids = joliet ? folder.jolietChildren : folder.isoChildren;
    for (DWORD k : kids) {
      const CImageNode& n = image.m_nodes[k];
      if (n.flags & kNodeAssociated) continue;
      SUdfNode u;
      u.name = n.sourceLongName;
      u.folder = (n.flags & kNodeFolder) != 0;
      u.hidden = (n.flags & kNodeHidden) != 0;
      u.date = n.date;
      u.timeZone = n.timeZone;
      u.parent = to;
      u.imageNode = k;
      if (!u.folder) {
        u.size = n.recordedSize;
        // Image addresses are absolute and become relative to the partition: 1000 with a partition
        // at 257 gives 743. A file without an address, or with data before the partition, gets 0.
        u.dataBlock = n.dataAddress == 0xFFFFFFFFu || n.dataAddress < partitionStart ? 0
                                                                                     : n.dataAddress - partitionStart;
      }
      DWORD index = static_cast<DWORD>(tree.m_nodes.size());
      tree.m_nodes.push_back(u);
      // The parent is reached through its index, because the push_back above may have moved all
      // the nodes.
      tree.m_nodes[to].children.push_back(index);
      // Virtual folders get an entry but are not descended into.
      if (u.folder && !(n.flags & kNodeVirtual)) todo.push_back({k, index});
    }
  }
  tree.Measure();
  return tree;
}

// ---- emitters ---------------------------------------------------------------------------

BOOL UdfEmitVolumeStructures(CCdpWriter& writer, const SUdfVolume& volume, const SUdfLayout& layout) {
  std::vector<BYTE> block(kUdfBlock);
  for (DWORD offset = 16 + layout.isoDescriptors; offset < 256; ++offset) {
    UdfVolumeBlock(offset, block.data(), volume, layout);
    if (!writer.WriteBytes(block.data(), kUdfBlock)) return FALSE;
  }
  return TRUE;
}

// `location` is the absolute address at which the writer stands. Each anchor refers to the same
// two descriptor sequences, wherever it is placed.
BOOL UdfEmitAnchor(CCdpWriter& writer, const SUdfLayout& layout, DWORD location) {
  std::vector<BYTE> block(kUdfBlock);
  UdfAnchor(block.data(), location, layout.start + 32, layout.start + 48);
  return writer.WriteBytes(block.data(), kUdfBlock);
}

// Writes exactly two blocks, the pair whose extent UdfLogicalVolume records. The tree must have
// been placed, or the root address in the file set would be meaningless.
BOOL UdfEmitFileSet(CCdpWriter& writer, const SUdfVolume& volume, const CUdfTree& tree, DWORD relative) {
  std::vector<BYTE> block(kUdfBlock);
  UdfFileSet(block.data(), relative, volume, tree.m_nodes.empty() ? 0 : tree.m_nodes[0].entryBlock);
  if (!writer.WriteBytes(block.data(), kUdfBlock)) return FALSE;
  UdfTerminating(block.data(), relative + 1);
  return writer.WriteBytes(block.data(), kUdfBlock);
}

// `relative` counts from the partition start. A failed write is reported to the tree through the
// callback's result.
BOOL UdfEmitTreeBlocks(CCdpWriter& writer, const CUdfTree& tree, DWORD relative, DWORD blocks, BYTE copyManagement) {
  bool ok = tree.WriteBlocks(relative, blocks, copyManagement,
                             [&](const BYTE* block) { return writer.WriteBytes(block, kUdfBlock) != FALSE; });
  return ok ? TRUE : FALSE;
}

// ---- UDF-only image -------------------------------------------------------------------------

namespace {

// Walks the source into the tree; file sources remembered for the copy.
bool WalkSource(CCdpFileSysInterface* source, CUdfTree& tree, DWORD folder, DWORD parentValue,
                std::vector<DWORD>& sourceValues, int depth) {
  if (depth > 256) return false;
  CCdpFileData entry;
  void* find = source->FindFirst(parentValue, &entry);
  if (find == CDP_INVALID_HANDLE) return true;
  bool ok = true;
  do {
    SUdfNode node;
    node.name = entry.m_longName;
    node.folder = (entry.m_attributes & CDP_ATTR_FOLDER) != 0;
    node.hidden = (entry.m_attributes & CDP_ATTR_HIDDEN) != 0;
    node.date = entry.m_lastWriteTime;
    node.timeZone = entry.m_timeZone;
    node.size = node.folder ? 0 : entry.m_size;
    node.parent = folder;
    DWORD index = static_cast<DWORD>(tree.m_nodes.size());
    tree.m_nodes.push_back(node);
    sourceValues.push_back(entry.m_sourceValue);
    tree.m_nodes[folder].children.push_back(index);
  } while (source->FindNext(find, &entry));
  // The search is closed before descending, so only one is open at a time however deep the tree
  // is.
  source->FindClose(find);
  // A copy, because the recursive calls add to tree.m_nodes and may move the folder that owns this
  // list.
  std::vector<DWORD> kids = tree.m_nodes[folder].children;
  for (DWORD c : kids) {
    if (tree.m_nodes[c].folder) ok = ok && WalkSource(source, tree, c, sourceValues[c], sourceValues, depth + 1);
  }
  return ok;
}

}  // namespace

// Writes a complete UDF image of `source` and returns 1, or 0 on failure. All addresses are
// settled before the output file is created, so a failed walk or an oversized image leaves an
// existing file alone. Blocks are then written in ascending order.
int CdpWriteUdfImage(CCdpFileSysInterface* source, const SUdfVolume& volume, LPCSTR imageFile) {
  if (source == nullptr || imageFile == nullptr) return 0;
  CUdfTree tree(volume.wideIds);
  SUdfNode root;
  root.folder = true;
  root.date = volume.created;
  root.timeZone = volume.timeZone;
  tree.m_nodes.push_back(root);
  // The root takes index 0 here as well, which keeps `values` aligned with the nodes.
  std::vector<DWORD> values{0};
  if (!WalkSource(source, tree, 0, 0, values, 0)) return 0;
  tree.Measure();
  // Partition from the file set descriptor at 257: file set, its terminator,
  // then entries and areas, then file data.
  const DWORD partitionStart = 257;
  // Blocks 0 and 1 of the partition hold the file set descriptor and its terminator.
  DWORD next = tree.Place(2);
  const DWORD treeEnd = next;
  for (SUdfNode& n : tree.m_nodes) {
    if (n.folder) continue;
    n.dataBlock = next;
    ULONGLONG blocks = (n.size + kUdfBlock - 1) / kUdfBlock;
    // Keeps the 32-bit block arithmetic from overflowing. The largest end address let through is
    // 0xFFFFFFEF, and adding 1 + 15 for the rounding below gives 0xFFFFFFFF, which still fits.
    if (partitionStart + next + blocks >= 0xFFFFFFF0ull) return 0;
    next += static_cast<DWORD>(blocks);
  }
  DWORD endAnchor = partitionStart + next;
  // Pad so that the image is a whole number of 16 blocks, ending with the
  // anchor.
  DWORD total = ((endAnchor + 1 + 15) / 16) * 16;
  // With next = 20 the data ends before block 277. The total rounds up to 288 blocks, the anchor
  // goes to block 287, and the ten blocks from 277 to 286 are padding.
  endAnchor = total - 1;
  // The partition runs up to the closing anchor but does not include it.
  DWORD partitionLength = endAnchor - partitionStart;

  HANDLE out = CreateFile(imageFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 0;
  std::vector<BYTE> block(kUdfBlock);
  bool ok = true;
  ULONGLONG position = 0;
  // All-zero blocks are skipped, so that the image file stays sparse.
  auto write = [&](const BYTE* data, DWORD bytes) {
    // After the first failure further calls do nothing, so the steps that follow need no checks of
    // their own and the final result reports the error.
    if (!ok) return;
    // Skipped blocks read back as zeros once something is written beyond them. The anchor in the
    // last block is never all zero, so the file still reaches its full length.
    if (std::all_of(data, data + bytes, [](BYTE b) { return b == 0; })) {
      position += bytes;
      return;
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    DWORD done = 0;
    // The explicit seek is needed because skipped blocks move `position` without moving the file
    // pointer.
    ok = SetFilePointerEx(out, to, nullptr, FILE_BEGIN) && WriteFile(out, data, bytes, &done, nullptr) && done == bytes;
    position += bytes;
  };
  auto zero = [&](DWORD count) { position += static_cast<ULONGLONG>(count) * kUdfBlock; };
  SUdfLayout layout;
  layout.partitionStart = partitionStart;
  layout.partitionLength = partitionLength;
  layout.fileSetBlock = 0;
  layout.files = tree.Files();
  layout.folders = tree.Folders();
  for (DWORD offset = 0; offset <= 256 && ok; ++offset) {
    UdfVolumeBlock(offset, block.data(), volume, layout);
    write(block.data(), kUdfBlock);
  }
  UdfFileSet(block.data(), 0, volume, tree.m_nodes[0].entryBlock);
  write(block.data(), kUdfBlock);
  UdfTerminating(block.data(), 1);
  write(block.data(), kUdfBlock);
  tree.WriteBlocks(2, treeEnd - 2, volume.copyManagement, [&](const BYTE* b) {
    write(b, kUdfBlock);
    return ok;
  });
  // File data, read in runs of up to 64 blocks.
  std::vector<BYTE> run(64 * kUdfBlock);
  // Data is written at the running position, not at n.dataBlock. This loop must therefore visit
  // files in the same node order as the loop that assigned dataBlock, or the entries would point
  // at other files' contents.
  for (size_t i = 0; i < tree.m_nodes.size() && ok; ++i) {
    const SUdfNode& n = tree.m_nodes[i];
    if (n.folder || n.size == 0) continue;
    void* data = source->Open(values[i], CCdpObject::eFileData);
    if (data == CDP_INVALID_HANDLE) {
      ok = false;
      break;
    }
    ULONGLONG left = n.size;
    while (left != 0 && ok) {
      DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(left, run.size()));
      DWORD filled = 0;
      // A source may return less than was asked for, so reading goes on until the run is full. An
      // error or a read of zero bytes ends it early, and the image fails, since the recorded size
      // could not be met.
      while (filled < want) {
        DWORD got = 0;
        if (!source->Read(data, run.data() + filled, want - filled, got) || got == 0) break;
        filled += std::min(got, want - filled);
      }
      if (filled < want) {
        ok = false;  // the file ended early or could not be read
        break;
      }
      DWORD blocks = (want + kUdfBlock - 1) / kUdfBlock;
      // Clears what an earlier run left behind the end of the file. With 2048-byte blocks, 5000
      // bytes take three blocks and the last 1144 bytes are zeroed.
      std::fill(run.begin() + want, run.begin() + static_cast<size_t>(blocks) * kUdfBlock, 0);
      for (DWORD b = 0; b < blocks && ok; ++b) write(run.data() + static_cast<size_t>(b) * kUdfBlock, kUdfBlock);
      left -= want;
    }
    source->Close(data);
  }
  // Moves over the padding, so that the anchor lands exactly on the block named in its tag.
  zero(endAnchor - (partitionStart + next));
  UdfAnchor(block.data(), endAnchor, 32, 48);
  write(block.data(), kUdfBlock);
  CloseHandle(out);
  return ok ? 1 : 0;
}

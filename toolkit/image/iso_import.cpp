// The import reader: volume descriptors, directory extents of ISO 9660,
// Joliet and UDF, the merge of the trees and the entry table the merged
// tree is offered from. Folders that Rock Ridge relocated stand in their
// real place, as the Joliet and UDF trees show them. Everything read from the medium is bounded before
// use: an extent must lie within the volume and below kCdiExtentMost, a
// directory already on the walk's path or deeper than kCdiDepthMost ends
// the import with a code; nothing is read outside a block.
#include "core/utf8.h"
#include "image/iso_import.h"
#include "win32/byte_order.h"

#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>

#include "image/finder_info.h"

namespace {

DWORD Le16(const BYTE* p) { return win32::GetLe16(p); }
constexpr auto& Le32 = win32::GetLe32;
constexpr auto& Le64 = win32::GetLe64;
DWORD Be16(const BYTE* p) { return win32::GetBe16(p); }
constexpr auto& Be32 = win32::GetBe32;

// Days from 1601-01-01 to the civil date.
long long DaysFrom1601(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days1970 = era * 146097 + static_cast<long long>(doe) - 719468;
  return days1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// A local civil time `offsetMinutes` east of UTC as a UTC FILETIME; zero
// for a date that is not one.
FILETIME MakeFileTime(int y, int mo, int d, int h, int mi, int s, int ms, int offsetMinutes) {
  FILETIME ft{};
  if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return ft;
  long long seconds = DaysFrom1601(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400LL + h * 3600LL +
                      mi * 60LL + s - offsetMinutes * 60LL;
  if (seconds < 0) return ft;
  const unsigned long long ticks = static_cast<unsigned long long>(seconds) * 10000000ULL + ms * 10000ULL;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// UCS-2 big-endian (with surrogate pairs) to UTF-8; false on a lone
// surrogate or an odd length.
bool Ucs2ToUtf8(const BYTE* p, size_t bytes, std::string& out) {
  out.clear();
  if (bytes % 2 != 0) return false;
  for (size_t i = 0; i < bytes; i += 2) {
    char32_t c = Be16(p + i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 4 > bytes) return false;
      const char32_t low = Be16(p + i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c == 0) return false;
    cdx::Utf8Append(out, c);
  }
  return true;
}

// A name in at most 259 bytes, cut at a character boundary.
void CopyName(char* to, const std::string& name) {
  size_t n = std::min<size_t>(name.size(), 259);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, name.data(), n);
  to[n] = '\0';
}

std::string Trimmed(const BYTE* p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void CopyText(char* to, size_t room, const BYTE* p, size_t n) {
  const std::string text = Trimmed(p, n);
  const size_t k = std::min(text.size(), room - 1);
  std::memcpy(to, text.data(), k);
  to[k] = '\0';
}

class Importer {
 public:
  Importer(CCdiReader& reader, CCdpMyImageDb& db) : m_reader(reader), m_db(db) {}

  DWORD Run(BOOL search);

 private:
  bool ReadBlocks(DWORD address, DWORD count, std::vector<BYTE>& out);
  bool ExtentFits(DWORD location, ULONGLONG length) const;
  DWORD ReadIsoDirectory(CFileInfo& dir);
  DWORD ReadUdfDirectory(CFileInfo& dir);
  DWORD ReadContents(CFileInfo& dir) { return dir.m_udf ? ReadUdfDirectory(dir) : ReadIsoDirectory(dir); }
  bool ReadFileEntry(DWORD block, DWORD partition, CFileInfo& info);
  bool ReadUdfVolume(CFileInfo& root);
  DWORD Walk(CFileInfo& iso, CFileInfo* joliet, CFileInfo* udf, DWORD parent, DWORD depth, const std::string& path);
  DWORD WalkOne(CFileInfo& dir, DWORD parent, DWORD depth);
  // Adds `entry` under `parent` and a folder's contents from its own tree.
  DWORD AddAlone(CFileInfo& entry, DWORD parent, DWORD depth);
  DWORD Add(const CFileInfo& entry, DWORD parent, DWORD& index);
  bool Corresponds(CFileInfo& a, CFileInfo& b, DWORD depth);
  void FillSettings(const BYTE* pvd);
  struct RockRidge {
    DWORD childLink = 0;     // CL: where the folder moved out of this place lies
    bool relocated = false;  // RE: this folder's place is elsewhere
  };
  bool ReadSystemUse(const BYTE* area, size_t length, RockRidge& rr, int hops, bool follow);
  DWORD FollowChildLink(CFileInfo& entry, DWORD location);
  void FindRockRidge(const CFileInfo& root);

  CCdiReader& m_reader;
  CCdpMyImageDb& m_db;
  DWORD m_start = 0;
  DWORD m_volumeBlocks = 0;  // from the primary descriptor (0: unknown)
  bool m_xa = false;
  int m_suspSkip = -1;                      // bytes before the Rock Ridge entries of a record; -1: no Rock Ridge
  std::set<DWORD> m_path;                   // directory extents on the walk's path
  std::set<DWORD> m_linked;                 // folders reached through a child link
  DWORD m_continuationBlock = 0xFFFFFFFFu;  // the block last read for continuation areas
  std::vector<BYTE> m_continuation;
  std::vector<BYTE> m_raw;
};

bool Importer::ReadBlocks(DWORD address, DWORD count, std::vector<BYTE>& out) {
  const size_t size = m_db.m_blockSize;
  out.resize(static_cast<size_t>(count) * 2048);
  if (count == 0) return true;
  if (size == 2048 && m_db.m_headerOffset == 0) return m_reader.Read(out.data(), address, count) != 0;
  m_raw.resize(static_cast<size_t>(count) * size);
  if (!m_reader.Read(m_raw.data(), address, count)) return false;
  for (DWORD i = 0; i < count; ++i)
    std::memcpy(&out[static_cast<size_t>(i) * 2048], &m_raw[i * size + m_db.m_headerOffset], 2048);
  return true;
}

bool Importer::ExtentFits(DWORD location, ULONGLONG length) const {
  if (length > kCdiExtentMost) return false;
  const ULONGLONG blocks = (length + 2047) / 2048;
  if (m_volumeBlocks != 0 &&
      static_cast<ULONGLONG>(location) + blocks > m_volumeBlocks + static_cast<ULONGLONG>(m_start))
    return false;
  return true;
}

// ---- Rock Ridge relocation ---------------------------------------------------------------------

// Folders below the eighth level are moved into a relocation folder of the
// ISO 9660 tree (Rock Ridge): the moved folder carries RE, its old place
// holds a file record with CL naming the folder's extent. Joliet and UDF
// keep the real nesting, so the import follows the links: the CL record
// becomes the folder, the RE folder and the emptied relocation folder are
// left out.

// The system use entries of one area and, with `follow`, of its
// continuation areas (CE, at most a few hops; the continuation areas of a
// folder's records share blocks, so the last block read is kept); false
// when an area cannot be read.
bool Importer::ReadSystemUse(const BYTE* area, size_t length, RockRidge& rr, int hops, bool follow) {
  size_t at = 0;
  DWORD ceBlock = 0, ceOffset = 0, ceLength = 0;
  bool continued = false;
  while (at + 4 <= length) {
    const BYTE* e = area + at;
    const size_t size = e[2];
    if (size < 4 || at + size > length) break;
    if (e[0] == 'S' && e[1] == 'T') break;
    if (e[0] == 'C' && e[1] == 'L' && size >= 12) rr.childLink = Le32(e + 4);
    if (e[0] == 'R' && e[1] == 'E') rr.relocated = true;
    if (e[0] == 'C' && e[1] == 'E' && size >= 28) {
      ceBlock = Le32(e + 4);
      ceOffset = Le32(e + 12);
      ceLength = Le32(e + 20);
      continued = true;
    }
    at += size;
  }
  if (!continued || !follow) return true;
  if (hops >= 8 || ceOffset >= 2048 || ceLength > 2048 - ceOffset || !ExtentFits(ceBlock, 2048)) return false;
  if (ceBlock != m_continuationBlock) {
    m_continuationBlock = 0xFFFFFFFFu;
    if (!ReadBlocks(ceBlock, 1, m_continuation)) return false;
    m_continuationBlock = ceBlock;
  }
  // A copy: a further hop may read another block into the kept one.
  const std::vector<BYTE> continuation(m_continuation.begin() + ceOffset, m_continuation.begin() + ceOffset + ceLength);
  return ReadSystemUse(continuation.data(), continuation.size(), rr, hops + 1, follow);
}

// Makes the CL record `entry` the folder at `location`: its length is the
// one its own "." record gives.
DWORD Importer::FollowChildLink(CFileInfo& entry, DWORD location) {
  if (!m_linked.insert(location).second || !ExtentFits(location, 2048)) return CdiUnreadable;
  std::vector<BYTE> block;
  if (!ReadBlocks(location, 1, block)) return CdiUnreadable;
  const BYTE* dot = block.data();
  if (dot[0] < 34 || dot[32] != 1 || dot[33] != 0 || Le32(dot + 2) != location || !(dot[25] & 0x02))
    return CdiUnreadable;
  entry.m_location = location;
  entry.m_length = Le32(dot + 10);
  entry.m_flags = static_cast<BYTE>(entry.m_flags | 0x02);
  return CdiOk;
}

// Rock Ridge is present when the root's "." record begins its system use
// area with the SP entry (BE EF and the bytes to skip in every record).
void Importer::FindRockRidge(const CFileInfo& root) {
  std::vector<BYTE> block;
  if (!ExtentFits(root.m_location, 2048) || !ReadBlocks(root.m_location, 1, block)) return;
  const BYTE* dot = block.data();
  const DWORD recordLength = dot[0];
  if (recordLength < 34 || dot[32] != 1) return;
  for (DWORD su : {34u, 34u + 14u}) {
    if (su != 34 && !m_xa) break;
    if (su + 7 > recordLength) break;
    const BYTE* e = dot + su;
    if (e[0] == 'S' && e[1] == 'P' && e[2] >= 7 && e[4] == 0xBE && e[5] == 0xEF) {
      m_suspSkip = e[6];
      return;
    }
  }
}

// ---- ISO 9660 and Joliet directories -------------------------------------------------------

DWORD Importer::ReadIsoDirectory(CFileInfo& dir) {
  if (dir.m_contentsRead) return CdiOk;
  if (!ExtentFits(dir.m_location, dir.m_length)) return CdiUnreadable;
  const DWORD blocks = static_cast<DWORD>((dir.m_length + 2047) / 2048);
  std::vector<BYTE> data;
  if (!ReadBlocks(dir.m_location, blocks, data)) return CdiUnreadable;
  const size_t length = static_cast<size_t>(dir.m_length);
  size_t at = 0;
  int seen = 0;
  CFileInfo* pending = nullptr;  // a file whose extents continue
  size_t relocated = 0;          // folders left out here because they belong elsewhere
  ULONGLONG pendingNext = 0;     // where its next extent must begin
  while (at < length) {
    const BYTE* r = &data[at];
    const DWORD recordLength = r[0];
    if (recordLength == 0) {
      if (at % 2048 == 0) return CdiEmptyRecord;
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    const DWORD idLength = recordLength >= 33 ? r[32] : 0;
    if (at + recordLength > length && seen < 2) return CdiShortDirectory;
    if (recordLength < 34 || at % 2048 + recordLength > 2048 || at + recordLength > length ||
        33 + idLength > recordLength)
      return CdiEmptyRecord;
    if (seen < 2) {
      ++seen;
      at += recordLength;
      continue;
    }
    CFileInfo entry;
    entry.m_location = Le32(r + 2);
    entry.m_length = Le32(r + 10);
    entry.m_flags = r[25];
    entry.m_joliet = dir.m_joliet;
    const signed char offset = static_cast<signed char>(r[24]);
    entry.m_timeZone = static_cast<SHORT>(offset * 15);
    entry.m_time = MakeFileTime(1900 + r[18], r[19], r[20], r[21], r[22], r[23], 0, entry.m_timeZone);
    const BYTE* id = r + 33;
    std::string name;
    if (dir.m_joliet) {
      if (!Ucs2ToUtf8(id, idLength, name)) name.assign(reinterpret_cast<const char*>(id), idLength);
    } else {
      name.assign(reinterpret_cast<const char*>(id), idLength);
    }
    if (name.size() >= 2 && name[name.size() - 2] == ';') name.resize(name.size() - 2);
    (dir.m_joliet ? entry.m_longName : entry.m_isoName) = name;
    DWORD su = 33 + idLength + ((idLength % 2 == 0) ? 1 : 0);
    if (m_xa && su + 14 <= recordLength) {
      entry.m_xaGroup = static_cast<WORD>(Be16(r + su));
      entry.m_xaUser = static_cast<WORD>(Be16(r + su + 2));
      entry.m_xaAttributes = static_cast<WORD>(Be16(r + su + 4));
      su += 14;
    }
    if (su + 14 <= recordLength && r[su] == 'A' && r[su + 1] == 'A' && r[su + 2] == 14 && r[su + 3] == 2) {
      SCdpMacFileInfo info{};
      info.fileType = Be32(r + su + 4);
      info.creator = Be32(r + su + 8);
      info.finderFlags = static_cast<WORD>(Be16(r + su + 12));
      CdpStoreMacInfo(info, entry.m_mac);
      entry.m_hasMac = true;
    }
    if (m_suspSkip >= 0 && !dir.m_joliet) {
      DWORD area = 33 + idLength + ((idLength % 2 == 0) ? 1 : 0);
      if (m_xa && area + 14 <= recordLength && r[area + 6] == 'X' && r[area + 7] == 'A') area += 14;
      area += static_cast<DWORD>(m_suspSkip);
      RockRidge rr;
      // RE marks a folder, CL an empty file record: only those records
      // are worth reading a continuation block for.
      const bool follow = (entry.m_flags & 0x02) != 0 || entry.m_length == 0;
      if (area < recordLength && !ReadSystemUse(r + area, recordLength - area, rr, 0, follow)) return CdiUnreadable;
      if (rr.relocated) {
        ++relocated;
        at += recordLength;
        continue;
      }
      if (rr.childLink != 0) {
        const DWORD code = FollowChildLink(entry, rr.childLink);
        if (code != CdiOk) return code;
      }
    }
    at += recordLength;
    // A file of several extents (flag 0x80 on all but its last record) is
    // one entry when the extents follow each other on the medium.
    if (pending != nullptr) {
      const std::string& own = dir.m_joliet ? entry.m_longName : entry.m_isoName;
      const std::string& theirs = dir.m_joliet ? pending->m_longName : pending->m_isoName;
      if (own != theirs || entry.m_location != pendingNext) return CdiNoFileSystem;
      pending->m_length += entry.m_length;
      pendingNext = entry.m_location + (entry.m_length + 2047) / 2048;
      if (!(entry.m_flags & 0x80)) pending = nullptr;
      continue;
    }
    dir.m_children.m_items.push_back(std::move(entry));
    if (dir.m_children.m_items.back().m_flags & 0x80) {
      pending = &dir.m_children.m_items.back();
      pending->m_flags = static_cast<BYTE>(pending->m_flags & ~0x80);
      pendingNext = pending->m_location + (pending->m_length + 2047) / 2048;
    }
  }
  if (pending != nullptr) return CdiNoFileSystem;
  if (seen < 2) return CdiShortDirectory;
  dir.m_relocationOnly = relocated > 0 && dir.m_children.m_items.empty();
  dir.m_contentsRead = true;
  return CdiOk;
}

// ---- UDF ---------------------------------------------------------------------------------------

bool Importer::ReadFileEntry(DWORD block, DWORD partition, CFileInfo& info) {
  std::vector<BYTE> data;
  if (!ReadBlocks(block, 1, data)) return false;
  const BYTE* fe = data.data();
  if (Le16(fe) != 261) return false;
  info.m_length = Le64(fe + 56);
  if (fe[27] == 4) info.m_flags |= 0x02;
  const DWORD ea = Le32(fe + 168), ad = Le32(fe + 172);
  info.m_location = partition;
  if (ad >= 8 && 176ull + ea + 8 <= 2048) info.m_location = Le32(fe + 176 + ea + 4) + partition;
  const BYTE* t = fe + 96;
  int zone = static_cast<int>(Le16(t) & 0x0FFF);
  if (zone & 0x800) zone -= 0x1000;
  if (zone == -2047) zone = 0;
  const int ms = t[9] * 10 + t[10] / 10;
  info.m_timeZone = static_cast<SHORT>(zone);
  info.m_time = MakeFileTime(static_cast<int>(Le16(t + 2)), t[4], t[5], t[6], t[7], t[8], ms, zone);
  info.m_udf = true;
  info.m_partitionStart = partition;
  return true;
}

bool Importer::ReadUdfVolume(CFileInfo& root) {
  std::vector<BYTE> data;
  DWORD partition = 0, fsd = 0;
  bool primary = false, havePartition = false, haveLogical = false;
  for (DWORD block = m_start + 32; block < m_start + 64; ++block) {
    if (!ReadBlocks(block, 1, data)) return false;
    const DWORD tag = Le16(data.data());
    if (tag == 1) {
      static const char kOsta[] = "OSTA Compressed Unicode";
      if (std::memcmp(&data[201], kOsta, sizeof(kOsta) - 1) != 0 &&
          std::memcmp(&data[265], kOsta, sizeof(kOsta) - 1) != 0)
        return false;
      primary = true;
    } else if (tag == 4 || tag == 7) {
      continue;
    } else if (tag == 5) {
      partition = Le32(&data[188]);
      havePartition = true;
    } else if (tag == 6) {
      fsd = Le32(&data[252]);
      haveLogical = true;
    } else if (tag == 8) {
      break;
    } else {
      return false;
    }
  }
  if (!primary || !havePartition || !haveLogical) return false;
  if (!ReadBlocks(m_start + 64, 1, data) || Le16(data.data()) != 9) return false;
  if (!ReadBlocks(partition + fsd, 1, data) || Le16(data.data()) != 256) return false;
  const DWORD rootBlock = Le32(&data[404]);
  if (!ReadFileEntry(partition + rootBlock, partition, root)) return false;
  return root.IsDirectory();
}

DWORD Importer::ReadUdfDirectory(CFileInfo& dir) {
  if (dir.m_contentsRead) return CdiOk;
  if (!ExtentFits(dir.m_location, dir.m_length)) return CdiUnreadable;
  const DWORD blocks = static_cast<DWORD>((dir.m_length + 2047) / 2048);
  std::vector<BYTE> data;
  if (!ReadBlocks(dir.m_location, blocks, data)) return CdiUnreadable;
  const size_t length = static_cast<size_t>(dir.m_length);
  size_t at = 0;
  while (at + 38 <= length) {
    const BYTE* fid = &data[at];
    if (fid[0] == 0) break;
    if (Le16(fid) != 257) return CdiNoFileSystem;
    const size_t next = at + 16 + Le16(fid + 10);
    const BYTE characteristics = fid[18];
    const DWORD idLength = fid[19];
    const DWORD icb = Le32(fid + 24);
    const size_t idAt = at + 38 + Le16(fid + 36);
    if (next <= at || idAt + idLength > length) return CdiNoFileSystem;
    at = next;
    if (idLength == 0 || (characteristics & 0x08)) continue;  // the parent
    CFileInfo entry;
    const BYTE compression = data[idAt];
    const BYTE* name = &data[idAt + 1];
    const size_t bytes = idLength - 1;
    if (compression == 8) {
      for (size_t i = 0; i < bytes; ++i) cdx::Utf8Append(entry.m_longName, name[i]);
    } else if (compression == 16) {
      if (!Ucs2ToUtf8(name, bytes, entry.m_longName)) return CdiBadName;
    } else {
      return CdiBadName;
    }
    if (characteristics & 0x01) entry.m_flags |= 0x01;
    if (characteristics & 0x02) entry.m_flags |= 0x02;
    if (!ReadFileEntry(dir.m_partitionStart + icb, dir.m_partitionStart, entry)) return CdiUnreadable;
    dir.m_children.m_items.push_back(std::move(entry));
  }
  dir.m_contentsRead = true;
  return CdiOk;
}

// ---- the table ---------------------------------------------------------------------------------

DWORD Importer::Add(const CFileInfo& e, DWORD parent, DWORD& index) {
  index = m_db.Append(parent);
  if (index == 0) return CdiTableFull;
  CCdpMyImageDb::CDbElem& elem = m_db.Elem(index);
  const bool directory = e.IsDirectory();
  elem.m_attributes = directory ? CDP_ATTR_FOLDER : CDP_ATTR_VIRTUAL;
  if (e.m_flags & 0x01) elem.m_attributes |= CDP_ATTR_HIDDEN;
  elem.m_location = static_cast<LONG>(e.m_location);
  elem.m_size = directory ? 0 : e.m_length;
  elem.m_creationTime = elem.m_lastAccessTime = elem.m_lastWriteTime = e.m_time;
  elem.m_timeZone = e.m_timeZone;
  elem.m_priority = -1;
  CopyName(elem.m_longName, !e.m_longName.empty() ? e.m_longName : e.m_isoName);
  CopyName(elem.m_shortName, !e.m_isoName.empty() ? e.m_isoName : e.m_longName);
  if (m_xa) {
    elem.m_xaGroupId = e.m_xaGroup;
    elem.m_xaUserId = e.m_xaUser;
    const WORD a = e.m_xaAttributes;
    BYTE permissions = static_cast<BYTE>(elem.m_xaPermissions & 0xC0);
    const int from[6] = {0, 2, 4, 6, 8, 10};
    for (int bit = 0; bit < 6; ++bit)
      if (a & (1u << from[bit])) permissions |= static_cast<BYTE>(1u << bit);
    elem.m_xaPermissions = permissions;
  }
  if (e.m_hasMac) std::memcpy(elem.m_macInfo, e.m_mac, sizeof(elem.m_macInfo));
  return CdiOk;
}

// ---- merging the trees ---------------------------------------------------------------------

// Whether an ISO 9660 name can stand for a Joliet or UDF name: the same
// characters, upper case, up to the ISO 9660 name's end ("_" stands for a
// character the ISO 9660 name cannot hold).
bool NamesAgree(const std::string& iso, const std::string& name) {
  if (iso.empty() || iso.size() > name.size()) return false;
  for (size_t i = 0; i < iso.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (iso[i] != c && iso[i] != '_') return false;
  }
  return true;
}

// Whether the folder `b` of a tree that names entries (Joliet or UDF) is the
// ISO 9660 folder `a`. B's files tell (a must hold one of them), else b's
// first non-empty folder (a must hold a folder that is it). Either tree may
// hold entries the other does not (links, entries hidden from one tree,
// paths too long for Joliet): a folder of a that holds no file of its own
// is told by its name.
bool Importer::Corresponds(CFileInfo& a, CFileInfo& b, DWORD depth) {
  if (depth > kCdiDepthMost || ReadContents(a) != CdiOk || ReadContents(b) != CdiOk) return false;
  auto& as = a.m_children.m_items;
  auto& bs = b.m_children.m_items;
  if (as.empty() && bs.empty()) return true;
  auto real = [](const CFileInfo& f) {
    return !f.IsDirectory() && !(f.m_udf && f.m_location == f.m_partitionStart);  // an empty UDF file lies nowhere
  };
  std::set<DWORD> files;
  for (const CFileInfo& x : as)
    if (real(x)) files.insert(x.m_location);
  bool told = false;
  for (const CFileInfo& y : bs) {
    if (!real(y)) continue;
    told = true;
    if (files.count(y.m_location) != 0) return true;
  }
  if (!told) {
    for (CFileInfo& y : bs) {
      if (!y.IsDirectory()) continue;
      if (ReadContents(y) != CdiOk) return false;
      if (y.m_children.size() == 0) continue;
      for (CFileInfo& x : as)
        if (x.IsDirectory() && Corresponds(x, y, depth + 1)) return true;
      told = true;
      break;
    }
  }
  if (!told) return true;  // b holds nothing that tells
  return files.empty() && NamesAgree(a.m_isoName, b.m_longName);
}

// The counterpart of an entry among the remaining entries of the other
// tree, in list order; files are found through an index by location.
class Counterparts {
 public:
  explicit Counterparts(std::vector<CFileInfo>* items) : m_items(items) {
    if (items == nullptr) return;
    m_removed.assign(items->size(), false);
    for (size_t i = 0; i < items->size(); ++i)
      if (!(*items)[i].IsDirectory()) m_byLocation[(*items)[i].m_location].push_back(i);
  }
  bool Present() const { return m_items != nullptr; }
  size_t Size() const { return m_items == nullptr ? 0 : m_items->size(); }
  bool Removed(size_t i) const { return m_removed[i]; }
  void Remove(size_t i) { m_removed[i] = true; }
  CFileInfo& At(size_t i) { return (*m_items)[i]; }
  // The first remaining file at `location` (or an empty UDF file of the
  // same size); SIZE_MAX when none.
  size_t File(const CFileInfo& file) {
    size_t best = SIZE_MAX;
    auto head = [&](DWORD location) -> size_t {
      auto it = m_byLocation.find(location);
      if (it == m_byLocation.end()) return SIZE_MAX;
      std::deque<size_t>& queue = it->second;
      while (!queue.empty() && m_removed[queue.front()]) queue.pop_front();
      return queue.empty() ? SIZE_MAX : queue.front();
    };
    best = head(file.m_location);
    if (m_items != nullptr && !m_items->empty() && (*m_items)[0].m_udf) {
      // Empty UDF files lie at the partition start; their sizes must agree.
      auto it = m_byLocation.find((*m_items)[0].m_partitionStart);
      if (it != m_byLocation.end())
        for (size_t i : it->second)
          if (!m_removed[i] && (*m_items)[i].m_length == file.m_length) {
            best = std::min(best, i);
            break;
          }
    }
    return best;
  }
  size_t Directory(CFileInfo& dir, Importer& importer, bool (Importer::*corresponds)(CFileInfo&, CFileInfo&, DWORD),
                   DWORD depth) {
    for (size_t i = 0; i < m_items->size(); ++i)
      if (!m_removed[i] && (*m_items)[i].IsDirectory() && (importer.*corresponds)(dir, (*m_items)[i], depth)) return i;
    return SIZE_MAX;
  }

 private:
  std::vector<CFileInfo>* m_items;
  std::vector<bool> m_removed;
  std::map<DWORD, std::deque<size_t>> m_byLocation;
};

DWORD Importer::Walk(CFileInfo& iso, CFileInfo* joliet, CFileInfo* udf, DWORD parent, DWORD depth,
                     const std::string& path) {
  if (depth > kCdiDepthMost) return CdiUnreadable;
  DWORD code = ReadIsoDirectory(iso);
  if (code == CdiOk && joliet != nullptr) code = ReadIsoDirectory(*joliet);
  if (code == CdiOk && udf != nullptr) code = ReadUdfDirectory(*udf);
  if (code != CdiOk) return code;
  std::vector<CFileInfo>& items = iso.m_children.m_items;
  Counterparts jolietSide(joliet != nullptr ? &joliet->m_children.m_items : nullptr);
  Counterparts udfSide(udf != nullptr ? &udf->m_children.m_items : nullptr);
  // With a Joliet or UDF tree the names come from there: an entry that
  // neither names is left out (and named in the list of what was).
  const bool named = jolietSide.Present() || udfSide.Present();
  auto find = [&](Counterparts& side, CFileInfo& entry) -> size_t {
    if (!side.Present()) return SIZE_MAX;
    return entry.IsDirectory() ? side.Directory(entry, *this, &Importer::Corresponds, depth + 1) : side.File(entry);
  };
  auto leaveOut = [&](const CFileInfo& entry) {
    m_db.m_leftOut.push_back(path + "\\" + entry.m_isoName + (entry.IsDirectory() ? "\\" : ""));
  };
  const CFileInfo* aside = nullptr;
  for (CFileInfo& entry : items) {
    if (m_suspSkip >= 0 && entry.IsDirectory()) {
      code = ReadIsoDirectory(entry);
      if (code != CdiOk) return code;
      if (entry.m_relocationOnly) continue;
    }
    const size_t j = find(jolietSide, entry);
    const size_t u = find(udfSide, entry);
    if (j != SIZE_MAX) {
      entry.m_longName = jolietSide.At(j).m_longName;
      jolietSide.Remove(j);
    }
    if (u != SIZE_MAX) {
      entry.m_longName = udfSide.At(u).m_longName;
      udfSide.Remove(u);
    }
    if (entry.m_flags & 0x04) {
      // An associated file (a resource fork) belongs to the entry after it,
      // whose name it shares.
      if (aside != nullptr) leaveOut(*aside);
      aside = &entry;
      continue;
    }
    if (named && j == SIZE_MAX && u == SIZE_MAX) {
      if (aside != nullptr) leaveOut(*aside);
      aside = nullptr;
      leaveOut(entry);
      continue;
    }
    DWORD index = 0;
    code = Add(entry, parent, index);
    if (code != CdiOk) return code;
    if (aside != nullptr) {
      DWORD child = 0;
      code = Add(*aside, index, child);
      if (code != CdiOk) return code;
      aside = nullptr;
    }
    if (entry.IsDirectory()) {
      if (!m_path.insert(entry.m_location).second) return CdiUnreadable;  // a loop
      code = Walk(entry, j != SIZE_MAX ? &jolietSide.At(j) : nullptr, u != SIZE_MAX ? &udfSide.At(u) : nullptr, index,
                  depth + 1, path + "\\" + (entry.m_longName.empty() ? entry.m_isoName : entry.m_longName));
      m_path.erase(entry.m_location);
      if (code != CdiOk) return code;
    }
    // Entries already added release their contents: the walk keeps only
    // the path it is on.
    CFileInfoList().m_items.swap(entry.m_children.m_items);
  }
  if (aside != nullptr) leaveOut(*aside);
  // Entries that only the naming tree holds (hidden from ISO 9660) are
  // imported from it: from UDF when there is a UDF tree, else from Joliet.
  Counterparts& namer = udfSide.Present() ? udfSide : jolietSide;
  Counterparts& other = udfSide.Present() ? jolietSide : udfSide;
  for (size_t k = 0; k < namer.Size(); ++k) {
    if (namer.Removed(k)) continue;
    code = AddAlone(namer.At(k), parent, depth);
    if (code != CdiOk) return code;
  }
  for (size_t k = 0; k < other.Size(); ++k)
    if (!other.Removed(k)) m_db.m_leftOut.push_back(path + "\\" + other.At(k).m_longName);
  return CdiOk;
}

DWORD Importer::WalkOne(CFileInfo& dir, DWORD parent, DWORD depth) {
  if (depth > kCdiDepthMost) return CdiUnreadable;
  DWORD code = ReadContents(dir);
  if (code != CdiOk) return code;
  for (CFileInfo& entry : dir.m_children.m_items) {
    code = AddAlone(entry, parent, depth);
    if (code != CdiOk) return code;
  }
  return CdiOk;
}

DWORD Importer::AddAlone(CFileInfo& entry, DWORD parent, DWORD depth) {
  DWORD index = 0;
  DWORD code = Add(entry, parent, index);
  if (code != CdiOk) return code;
  if (entry.IsDirectory()) {
    if (!m_path.insert(entry.m_location).second) return CdiUnreadable;  // a loop
    code = WalkOne(entry, index, depth + 1);
    m_path.erase(entry.m_location);
    if (code != CdiOk) return code;
  }
  // Its contents are in the table: the walk keeps only the path it is on.
  CFileInfoList().m_items.swap(entry.m_children.m_items);
  return CdiOk;
}

// ---- volume descriptors ----------------------------------------------------------------------

void Importer::FillSettings(const BYTE* pvd) {
  CCdpImageData& d = m_db.m_imageData;
  CopyText(d.m_systemId, sizeof(d.m_systemId), pvd + 8, 32);
  CopyText(d.m_volumeId, sizeof(d.m_volumeId), pvd + 40, 32);
  CopyText(d.m_volumeSetId, sizeof(d.m_volumeSetId), pvd + 190, 128);
  CopyText(d.m_publisherId, sizeof(d.m_publisherId), pvd + 318, 128);
  CopyText(d.m_preparerId, sizeof(d.m_preparerId), pvd + 446, 128);
  CopyText(d.m_applicationId, sizeof(d.m_applicationId), pvd + 574, 128);
  CopyText(d.m_copyrightFileId, sizeof(d.m_copyrightFileId), pvd + 702, 37);
  CopyText(d.m_abstractFileId, sizeof(d.m_abstractFileId), pvd + 739, 37);
  CopyText(d.m_bibliographicFileId, sizeof(d.m_bibliographicFileId), pvd + 776, 37);
  d.m_volumeSetSize = Le16(pvd + 120);
  d.m_volumeSequence = Le16(pvd + 124);
  // The creation date: 16 digits and the offset from GMT in 15 minutes.
  const BYTE* t = pvd + 813;
  auto number = [&](int at, int digits) {
    int v = 0;
    for (int i = 0; i < digits; ++i) {
      if (t[at + i] < '0' || t[at + i] > '9') return -1;
      v = v * 10 + (t[at + i] - '0');
    }
    return v;
  };
  const int zone = static_cast<signed char>(t[16]) * 15;
  const FILETIME utc = MakeFileTime(number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2),
                                    number(12, 2), number(14, 2) * 10, zone);
  SYSTEMTIME st{};
  if (utc.dwLowDateTime != 0 || utc.dwHighDateTime != 0) FileTimeToSystemTime(&utc, &st);
  d.m_volumeDate = st;
  d.m_timeZone = static_cast<SHORT>(zone);
  std::memcpy(d.m_applicationUse, pvd + 883, 512);
}

DWORD Importer::Run(BOOL search) {
  DWORD blockSize = 0, headerOffset = 0, start = 0;
  if (!m_reader.Open(blockSize, headerOffset, start)) return CdiNoReader;
  if (blockSize < 2048 || blockSize > 2448 || headerOffset > blockSize - 2048) {
    m_reader.Close();
    return CdiNoReader;
  }
  m_db.m_blockSize = blockSize;
  m_db.m_headerOffset = headerOffset;
  m_start = start;
  m_db.m_imageData.m_startAddress = start;
  DWORD code = CdiOk;
  std::vector<BYTE> block;
  CFileInfo isoRoot, jolietRoot, udfRoot, searchedRoot;
  bool iso = false, joliet = false, udf = false, searched = false;
  auto rootOf = [](const BYTE* r, CFileInfo& root) {
    root = CFileInfo();
    root.m_location = Le32(r + 2);
    root.m_length = Le32(r + 10);
    root.m_flags = 0x02;
  };
  if (search) {
    // The first block from start + 18 on that begins with what looks like
    // the first record of a directory.
    for (DWORD b = start + 18;; ++b) {
      if (!ReadBlocks(b, 1, block)) {
        m_reader.Close();
        return CdiNoRoot;
      }
      const BYTE* r = block.data();
      const bool agree = Le32(r + 2) == Be32(r + 6) && Le32(r + 10) == Be32(r + 14) && Le16(r + 28) == Be16(r + 30);
      if ((r[0] == 34 || r[0] == 48) && r[1] == 0 && r[27] == 0 && r[32] == 1 && (r[33] == 0 || r[33] == 1) &&
          Le32(r + 2) != 0 && Le32(r + 10) >= 68 && agree) {
        rootOf(r, searchedRoot);
        searched = true;
        break;
      }
    }
  }
  for (DWORD b = start + 16; b < start + 16 + 256; ++b) {
    if (!ReadBlocks(b, 1, block)) {
      code = CdiNoFileSystem;
      break;
    }
    const BYTE* d = block.data();
    if (std::memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1) {
      iso = joliet = false;
      break;
    }
    const BYTE type = d[0];
    if (type == 255) break;
    if (type == 1) {
      std::memcpy(m_db.m_pvd, d, 2048);
      FillSettings(d);
      m_volumeBlocks = Le32(d + 80);
      rootOf(d + 156, isoRoot);
      iso = true;
      m_db.m_imageData.m_flags |= CDP_FLAG_ISO9660;
      if (std::memcmp(d + 1024, "CD-XA001", 8) == 0) {
        m_xa = true;
        m_db.m_imageData.m_flags |= CDP_FLAG_XA;
      }
      FindRockRidge(isoRoot);
    } else if (type == 2) {
      rootOf(d + 156, jolietRoot);
      jolietRoot.m_joliet = true;
      joliet = true;
      m_db.m_imageData.m_flags |= CDP_FLAG_JOLIET;
    } else if (type != 0) {
      m_reader.Close();
      return CdiNoFileSystem;
    }
  }
  if (!iso) {
    joliet = false;
    m_db.m_imageData.m_flags &= ~(CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_XA);
  }
  if (code == CdiOk || !iso) {
    code = CdiOk;
    udf = ReadUdfVolume(udfRoot);
    if (udf) m_db.m_imageData.m_flags |= CDP_FLAG_UDF;
  }
  if (!iso && searched) {
    isoRoot = searchedRoot;
    iso = true;
  }
  if (iso) code = Walk(isoRoot, joliet ? &jolietRoot : nullptr, udf ? &udfRoot : nullptr, 0, 0, "");
  else if (udf) code = WalkOne(udfRoot, 0, 0);
  else code = CdiNoFileSystem;
  m_reader.Close();
  return code;
}

}  // namespace

// ---- the table -------------------------------------------------------------------------------

CCdpMyImageDb::CCdpMyImageDb() = default;

CCdpMyImageDb::~CCdpMyImageDb() {
  if (m_mapping == nullptr) return;
  for (DWORD i = 0; i < m_count; ++i) Elem(i).~CDbElem();
  munmap(m_mapping, m_mappingBytes);
}

BOOL CCdpMyImageDb::Reserve() {
  if (m_mapping != nullptr) return TRUE;
  m_mappingBytes = static_cast<size_t>(kCdiTableEntries) * sizeof(CDbElem);
  void* p = mmap(nullptr, m_mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return FALSE;
  m_mapping = p;
  new (&Elem(0)) CDbElem();  // the root
  m_count = 1;
  return TRUE;
}

DWORD CCdpMyImageDb::Append(DWORD parent) {
  if (m_mapping == nullptr || m_count >= kCdiTableEntries || parent >= m_count) return 0;
  const DWORD index = m_count;
  CDbElem* elem = new (&Elem(index)) CDbElem();
  ++m_count;
  elem->m_sourceValue = index;
  elem->m_parent = parent;
  CDbElem& up = Elem(parent);
  if (up.m_lastChild != 0) Elem(up.m_lastChild).m_nextSibling = index;
  else up.m_firstChild = index;
  up.m_lastChild = index;
  return index;
}

// ---- CCdi ----------------------------------------------------------------------------------------

CCdi::CCdi() = default;

CCdi::~CCdi() { Deinitialize(); }

DWORD CCdi::Initialize(CCdiReader* reader, BOOL search) {
  if (m_db) return CdiNoReader;
  m_db = std::make_unique<CCdpMyImageDb>();
  // Without its table the import cannot hold a single entry.
  if (!m_db->Reserve()) return CdiTableFull;
  if (reader == nullptr) return CdiNoReader;
  Importer importer(*reader, *m_db);
  return importer.Run(search);
}

std::vector<std::string> CCdi::LeftOut() const { return m_db ? m_db->m_leftOut : std::vector<std::string>(); }

void CCdi::LogLeftOut(CCdxLog* log) const {
  if (log == nullptr || !m_db) return;
  for (const std::string& path : m_db->m_leftOut)
    log->EventQEL("Session import", 1, 3, kCdiMsgLeftOut, kCdiMsgLeftOut, path.c_str());
}

DWORD CCdi::GetInfo(CCdpImageData& data) {
  if (m_db) data = m_db->m_imageData;
  return 0;
}

DWORD CCdi::GetPVD(BYTE* buffer) {
  if (m_db && buffer != nullptr) std::memcpy(buffer, m_db->m_pvd, 2048);
  return 0;
}

DWORD CCdi::Deinitialize() {
  std::lock_guard<std::mutex> guard(m_findLock);
  for (DWORD* cursor : m_finds) delete cursor;
  m_finds.clear();
  m_db.reset();
  return 0;
}

void* CCdi::FindFirst(DWORD parent, CCdpObject* entry) {
  if (!m_db || entry == nullptr || entry->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr || parent >= m_db->Count()) return CDP_INVALID_HANDLE;
  const DWORD child = m_db->Elem(parent).m_firstChild;
  if (child == 0) return CDP_INVALID_HANDLE;
  *file = static_cast<const CCdpFileData&>(m_db->Elem(child));
  auto* cursor = new DWORD(child);
  std::lock_guard<std::mutex> guard(m_findLock);
  m_finds.push_back(cursor);
  return cursor;
}

int CCdi::FindNext(void* find, CCdpObject* entry) {
  if (!m_db || entry == nullptr || entry->Type() != CCdpObject::eFileData) return 0;
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr) return 0;
  std::lock_guard<std::mutex> guard(m_findLock);
  auto it = std::find(m_finds.begin(), m_finds.end(), static_cast<DWORD*>(find));
  if (it == m_finds.end()) return 0;
  const DWORD next = m_db->Elem(**it).m_nextSibling;
  if (next == 0) return 0;
  **it = next;
  *file = static_cast<const CCdpFileData&>(m_db->Elem(next));
  return static_cast<int>(next);
}

int CCdi::FindClose(void* find) {
  std::lock_guard<std::mutex> guard(m_findLock);
  auto it = std::find(m_finds.begin(), m_finds.end(), static_cast<DWORD*>(find));
  if (it == m_finds.end()) return 0;
  delete *it;
  m_finds.erase(it);
  return 1;
}

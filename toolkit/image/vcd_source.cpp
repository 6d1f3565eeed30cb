// The Video CD layout source: entries, layout rules and Form 2 streaming.
#include "image/vcd_source.h"

#include <cstring>

#include "image/mpeg_info.h"
#include "win32/files.h"
#include "win32/timeapi.h"

namespace {

constexpr DWORD kForm2 = CDP_ATTR_XA_SUBHEADER;
// A Form 2 sector as Read delivers it is 8 subheader bytes plus these 2324 data bytes, 2332 in
// all.
constexpr DWORD kForm2Data = 2324;
constexpr DWORD kForm2Block = 2332;

CString Upper(const CString& text) {
  CString u = text;
  u.MakeUpper();
  return u;
}

bool StartsWith(const CString& text, const char* prefix) {
  return text.Left(static_cast<int>(std::strlen(prefix))) == prefix;
}

}  // namespace

CCdpVcdFileSysInterface::CCdpVcdFileSysInterface() { GetSystemTimeAsFileTime(&m_defaultTime); }

// The pass number selects the branches of ApplyVCDRules, and pass 1 places segment items from
// m_position onwards. With the cursor cleared, FindNext returns 0 until FindFirst starts a new
// walk.
void CCdpVcdFileSysInterface::NextPhase(DWORD position) {
  ++m_pass;
  m_position = position;
  m_cursor = nullptr;
}

void CCdpVcdFileSysInterface::InitializeNode(CCdpFileSysNode* node, CCdpFileData* entry) {
  CdpFillEntryFromNode(node, m_defaultTime, entry);
}

// Adjusts an entry that InitializeNode has just filled, going by the upper-cased names of the node
// and its parent; an unmatched entry passes unchanged. Some rules also write to the node, because
// later passes, Open and Read take location, size and attributes from it.
BOOL CCdpVcdFileSysInterface::ApplyVCDRules(CCdpFileSysNode* node, CCdpFileData* entry) {
  const CCdpFileSysNode* parentNode = node->ParentNode();
  const CString parent = parentNode ? Upper(parentNode->m_longName) : CString();
  const CString name = Upper(node->m_longName);
  const bool isVirtual = (entry->m_attributes & CDP_ATTR_VIRTUAL) != 0;
  auto fixed = [&](DWORD offset) {
    if (!isVirtual) {
      entry->m_attributes |= CDP_ATTR_FIXED;
      entry->m_location = static_cast<LONG>(m_start + offset);
    }
    return TRUE;
  };
  const bool vcd = parent == "VCD", svcd = parent == "SVCD";
  if ((vcd && name == "INFO.VCD") || (svcd && name == "INFO.SVD")) {
    // Set even for a virtual entry, which fixed() leaves alone, because Read passes this flag to
    // SectorSubheader.
    m_svcd = svcd ? 1 : 0;
    return fixed(150);
  }
  if ((vcd && name == "ENTRIES.VCD") || (svcd && name == "ENTRIES.SVD")) return fixed(151);
  if ((vcd && name == "LOT.VCD") || (svcd && name == "LOT.SVD")) return fixed(152);
  if ((vcd && name == "PSD.VCD") || (svcd && name == "PSD.SVD")) return fixed(184);

  if (parent == "SEGMENT" && StartsWith(name, "ITEM")) {
    BYTE* sub = entry->m_xaSubheader;
    sub[0] = 1;
    sub[1] = 1;
    sub[2] = static_cast<BYTE>(((sub[2] | 0x20) & ~0x0C) | 0x02 | 0x40);
    sub[3] = 0x80;
    if (!isVirtual) {
      if (m_pass == 0) {
        entry->m_attributes |= CDP_ATTR_VIRTUAL;
        entry->m_location = 0;
        return TRUE;
      }
      entry->m_attributes |= CDP_ATTR_FIXED | kForm2;
      node->m_attributes |= kForm2;
      const ULONGLONG size = entry->m_size;
      const DWORD sectors = static_cast<DWORD>((size + kForm2Data - 1) / kForm2Data);
      // Each full sector adds its 8 subheader bytes: 4648 bytes take 2 sectors and are entered as
      // 4648 + 8 * 2 = 4664.
      entry->m_size = size + 8 * (size / kForm2Data);
      if (m_pass == 1) {
        // Items start at multiples of 150 from m_start: position 190 becomes (190 + 149) / 150 *
        // 150 = 300, and a two-sector item leaves 302, so the next starts at 450.
        m_position = (m_position + 149) / 150 * 150;
        entry->m_location = static_cast<LONG>(m_start + m_position);
        node->SetLocation(entry->m_location);
        m_position += sectors;
      } else {
        // The place that pass 1 stored in the node is reused, so the item does not move between
        // passes.
        entry->m_location = node->GetLocation();
      }
    } else if (m_pass == 2) {
      node->m_attributes |= kForm2;
      entry->m_attributes |= kForm2;
      // The entry must take the size before the node's is converted: from 4664 the entry gets 4664
      // and the node keeps 4664 / 2332 * 2324 = 4648.
      entry->m_size = node->m_size;
      node->m_size = node->m_size / kForm2Block * kForm2Data;
    }
    return TRUE;
  }

  const bool sequence = ((parent == "MPEGAV") && (StartsWith(name, "AVSEQ") || StartsWith(name, "MUSIC"))) ||
                        (parent == "MPEG2" && StartsWith(name, "AVSEQ")) ||
                        (parent == "CDDA" && StartsWith(name, "AUDIO"));
  if (!sequence) return TRUE;
  const bool cdda = parent == "CDDA";
  entry->m_xaSubheader[2] |= 0x20;
  if (isVirtual) {
    if (m_pass == 2) {
      const DWORD bit = cdda ? CDP_ATTR_CDDA : kForm2;
      node->m_attributes |= bit;
      entry->m_attributes |= bit;
      entry->m_size = node->m_size;
      // Counts 2048-byte sectors and allows 2324 bytes for each: 5000 gives 3 * 2324 = 6972, while
      // the entry keeps 5000.
      node->m_size = (node->m_size + 2047) / 2048 * kForm2Data;
    }
    return TRUE;
  }
  entry->m_attributes |= CDP_ATTR_VIRTUAL;
  if (m_pass < 2) {
    entry->m_location = 0;
    return TRUE;
  }
  if (MountTrack(node, entry, cdda)) return TRUE;
  // FindFirst and FindNext answer this failure just as they do an empty folder or the end of a
  // list; the flag tells them apart.
  m_trackFailed = TRUE;
  return FALSE;
}

// The handle returned is the folder node itself, which FindClose needs to restore the cursor. A
// folder without children returns before the cursor moves, so its parent's walk can go on.
void* CCdpVcdFileSysInterface::FindFirst(DWORD parent, CCdpObject* entry) {
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr || entry->Type() != CCdpObject::eFileData) return CDP_INVALID_HANDLE;
  CCdpFileSysNode* folder = parent == 0 ? m_root : CdpNodeFromSourceValue(parent);
  if (folder == nullptr || folder->FirstChild() == nullptr) return CDP_INVALID_HANDLE;
  m_cursor = folder->FirstChild();
  InitializeNode(m_cursor, file);
  if (!ApplyVCDRules(m_cursor, file)) return CDP_INVALID_HANDLE;
  return folder;
}

// Ignores the handle and advances the shared cursor, so a subfolder's walk must be closed before
// its parent's continues.
int CCdpVcdFileSysInterface::FindNext(void* find, CCdpObject* entry) {
  auto* file = dynamic_cast<CCdpFileData*>(entry);
  if (file == nullptr || m_cursor == nullptr) return 0;
  CCdpFileSysNode* next = m_cursor->NextSibling();
  if (next == nullptr) return 0;
  m_cursor = next;
  InitializeNode(next, file);
  return ApplyVCDRules(next, file) ? 1 : 0;
}

int CCdpVcdFileSysInterface::FindClose(void* find) {
  // Puts the cursor back on the folder just walked, so the outer walk's next FindNext goes on with
  // that folder's sibling.
  if (find != CDP_INVALID_HANDLE) m_cursor = static_cast<CCdpFileSysNode*>(find);
  return 1;
}

void* CCdpVcdFileSysInterface::Open(DWORD sourceValue, CCdpObject::EObjectType type) {
  if (type != CCdpObject::eFileData) {
    m_open = nullptr;
    return INVALID_HANDLE_VALUE;
  }
  CCdpFileSysNode* node = CdpNodeFromSourceValue(sourceValue);
  if (node == nullptr || node->IsDir()) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFile(node->m_sourceText, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  LONG low = 0, high = 0;
  node->GetOffset(low, high);
  if (high != -1 && !node->IsVirtual() && node->m_sourceText != CDP_NODE_VIRTUAL && (low != 0 || high != 0)) {
    LONG h = high;
    SetFilePointer(file, low, &h, FILE_BEGIN);
  }
  // Read depends on this node and m_left, which describe one open file at a time.
  m_open = node;
  // The laid-out data of a Form 2 node: whole sectors of 2,324 bytes.
  m_left = node->m_size;
  return file;
}

void CCdpVcdFileSysInterface::SectorSubheader(BYTE* block, BOOL svcd) {
  BYTE sub[4] = {static_cast<BYTE>(svcd ? 0 : 1), 0, 0x60, 0};
  const BYTE* data = block + 8;
  // Only data that starts with an MPEG pack header, 00 00 01 BA, is classified; other data, or a
  // type of 0, keeps the defaults above.
  if (data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xBA) {
    DWORD kind = 0;
    BOOL end = FALSE;
    const DWORD sectorType = CdxGetMPEGType(data, &kind, &end);
    const DWORD type = kind != 0 ? kind : sectorType;
    if (type != 0) {
      sub[0] = 1;
      if (svcd) {
        sub[1] = 1, sub[2] = 0x62, sub[3] = 0x80;
      } else if (type == 1) {
        sub[1] = 1, sub[2] = 0x62, sub[3] = 0x0F;
      } else if (type == 2 || type == 4) {
        sub[1] = 1, sub[2] = 0x64, sub[3] = 0x7F;
      } else if (type == 64) {
        sub[1] = 2, sub[2] = 0x62, sub[3] = 0x1F;
      } else if (type == 128) {
        sub[1] = 3, sub[2] = 0x62, sub[3] = 0x3F;
      } else {
        sub[1] = 0, sub[2] = 0x62, sub[3] = 0x1F;
      }
      if (end) sub[2] |= 0x01;
    }
  }
  // CD-ROM XA stores the four subheader bytes twice, which fills the 8 bytes before the data.
  std::memcpy(block, sub, 4);
  std::memcpy(block + 4, sub, 4);
}

int CCdpVcdFileSysInterface::Read(void* data, BYTE* buffer, DWORD requested, DWORD& delivered) {
  delivered = 0;
  if (m_open == nullptr || !(m_open->m_attributes & kForm2)) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(data), buffer, requested, &got, nullptr)) return 0;
    delivered = got;
    return 1;
  }
  // The count is unsigned, so a value below 8 would wrap around in the subtraction.
  if (requested < 8) return 0;
  const DWORD want = requested - 8;
  DWORD got = 0;
  if (!ReadFile(static_cast<HANDLE>(data), buffer + 8, want, &got, nullptr)) return 0;
  // Only the file's last, partial sector may come short; a short read
  // before the laid-out end is a read failure.
  const ULONGLONG expected = m_left < want ? m_left : want;
  if (got < want && got < expected) return 0;
  // With 1000 bytes left, a 2324-byte read that got 1000 arrives here and leaves 0; one that got
  // 900 has already failed.
  m_left -= m_left < want ? m_left : want;
  // The padding must precede SectorSubheader, which examines the data.
  if (got < want) std::memset(buffer + 8 + got, 0, want - got);
  SectorSubheader(buffer, m_svcd);
  delivered = requested;
  return 1;
}

int CCdpVcdFileSysInterface::Close(void* data) {
  m_open = nullptr;
  return CloseHandle(static_cast<HANDLE>(data)) ? 1 : 0;
}

// The block writer of the image producer.
#include "image/block_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Entries from this size on are copied in the kernel where the ring allows;
// smaller ones go through the buffer with their neighbours in one write.
constexpr ULONGLONG kDirectCopyBytes = 1u << 20;
}  // namespace

CCdpWriter::CCdpWriter(CCdxAsyncIO* ring, int mode, DWORD blockSize, DWORD dataOffset)
    : m_mode(mode),
      m_blockSize(blockSize),
      m_dataOffset(dataOffset),
      m_subheader{0, 0, 0x08, 0},
      m_nodeFlags(0),
      m_lastBits(0),
      m_fill(0),
      m_sectorsLeft(0),
      m_block(nullptr),
      m_ring(ring),
      m_bytesWritten(0),
      m_userSize(2048),
      m_itemOffset(dataOffset) {}

void CCdpWriter::Defaults() {
  m_subheader[0] = m_subheader[1] = m_subheader[3] = 0;
  m_subheader[2] = 0x08;
  m_nodeFlags = 0;
  m_lastBits = 0;
  m_userSize = 2048;
  m_itemOffset = m_dataOffset;
}

BOOL CCdpWriter::BeginItem(const SCdpItemFormat* format, bool zeroFill, DWORD sectors, BYTE lastBits) {
  m_fill = 0;
  Defaults();
  if (zeroFill) {
    m_subheader[2] = 0x20;
  } else if (format != nullptr) {
    std::memcpy(m_subheader, format->subheader, 4);
    m_nodeFlags = format->nodeFlags;
  }
  if (m_mode == 1 && (m_nodeFlags & kNodeCdda) != 0 && !zeroFill) {
    // CD-DA data on an XA image: every 2,352 source bytes fill one whole
    // block of the stream, without subheader.
    m_userSize = 2352;
    m_itemOffset = 0;
  } else if (m_mode == 1) {
    // A stream of bare user data (no room for a subheader in front of it,
    // as in a plain ISO file) knows no forms: its zero sectors are 2,048
    // zero bytes like any other.
    const bool bare = m_dataOffset < 8;
    bool form2 = (zeroFill && !bare) || (!zeroFill && (m_subheader[2] & 0x20) != 0);
    bool own = (m_nodeFlags & kNodeXaSubheaders) != 0 && !zeroFill;
    m_userSize = form2 ? (own ? 2332 : 2324) : (own ? 2056 : 2048);
    m_itemOffset = own ? (m_dataOffset >= 8 ? m_dataOffset - 8 : 0) : m_dataOffset;
  }
  m_sectorsLeft = sectors;
  m_lastBits = lastBits;
  m_itemRefused = m_blockSize < m_userSize + m_itemOffset;
  return m_itemRefused ? FALSE : TRUE;
}

BYTE* CCdpWriter::StartSector() {
  m_block = m_ring->WriteBufferGet(m_blockSize);
  if (m_block == nullptr) return nullptr;
  std::memset(m_block, 0, m_itemOffset);
  DWORD end = m_itemOffset + m_userSize;
  if (end < m_blockSize) std::memset(m_block + end, 0, m_blockSize - end);
  return m_block;
}

BOOL CCdpWriter::FinishSector() {
  if (m_mode == 1 && m_dataOffset > 7 && !(m_nodeFlags & kNodeCdda)) {
    BYTE* sub = m_block + m_dataOffset - 8;
    bool own = (m_nodeFlags & kNodeXaSubheaders) != 0;
    if (!own) {
      std::memcpy(sub, m_subheader, 4);
      std::memcpy(sub + 4, m_subheader, 4);
    }
    if (m_sectorsLeft == 1) {
      sub[2] |= m_lastBits;
      sub[6] |= m_lastBits;
    }
  }
  bool last = m_sectorsLeft == 1;
  if (m_sectorsLeft > 0) --m_sectorsLeft;
  m_block = nullptr;
  m_fill = 0;
  m_ring->WriteBufferRelease();
  m_bytesWritten += 2048;
  if (last) Defaults();
  return TRUE;
}

BOOL CCdpWriter::WriteBytes(const BYTE* bytes, DWORD count) {
  while (count > 0) {
    if (m_block == nullptr && StartSector() == nullptr) return FALSE;
    DWORD n = std::min(count, m_userSize - m_fill);
    if (bytes != nullptr) {
      std::memcpy(m_block + m_itemOffset + m_fill, bytes, n);
      bytes += n;
    } else {
      std::memset(m_block + m_itemOffset + m_fill, 0, n);
    }
    m_fill += n;
    count -= n;
    if (m_fill == m_userSize && !FinishSector()) return FALSE;
  }
  return TRUE;
}

BOOL CCdpWriter::WriteBlocks(const BYTE* block, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    if (StartSector() == nullptr) return FALSE;
    if (block != nullptr) {
      std::memcpy(m_block + m_itemOffset, block, m_userSize);
    } else {
      std::memset(m_block + m_itemOffset, 0, m_userSize);
    }
    m_fill = m_userSize;
    if (!FinishSector()) return FALSE;
  }
  return TRUE;
}

BOOL CCdpWriter::WriteZeros(DWORD count) { return WriteBytes(nullptr, count); }

BOOL CCdpWriter::WriteZeroBlocks(DWORD count) { return WriteBlocks(nullptr, count); }

BOOL CCdpWriter::PadSector() {
  if (m_block == nullptr || m_fill == 0) return TRUE;
  return WriteZeros(m_userSize - m_fill);
}

BOOL CCdpWriter::CopyRun(CCdpFileSysInterface* source, void* handle, ULONGLONG& bytes) {
  const DWORD maxBlocks = m_ring->MaxRequest() / m_blockSize;
  const ULONGLONG sectors = (bytes + m_userSize - 1) / m_userSize;
  const DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(sectors, maxBlocks));
  BYTE* run = m_ring->WriteBufferGet(n * m_blockSize);
  if (run == nullptr) {
    m_copyFault = ECopyFault::Ring;
    return FALSE;
  }
  const DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(bytes, static_cast<ULONGLONG>(n) * m_userSize));
  DWORD got = 0;
  while (got < want) {
    DWORD delivered = 0;
    if (!source->Read(handle, run + got, want - got, delivered)) {
      m_copyFault = ECopyFault::Read;
      return FALSE;
    }
    if (delivered == 0 || delivered > want - got) {
      m_copyFault = ECopyFault::Short;
      return FALSE;
    }
    got += delivered;
  }
  // The last sector of the entry is zero-filled behind its data.
  std::memset(run + got, 0, static_cast<size_t>(n) * m_blockSize - got);
  m_ring->WriteBufferRelease();
  m_bytesWritten += static_cast<ULONGLONG>(n) * 2048;
  const bool last = m_sectorsLeft != 0 && m_sectorsLeft <= n;
  m_sectorsLeft = m_sectorsLeft > n ? m_sectorsLeft - n : 0;
  if (last) Defaults();
  bytes -= got;
  return TRUE;
}

BOOL CCdpWriter::CopyDirect(CCdpFileSysInterface* source, void* handle, ULONGLONG& bytes) {
  const int fd = m_ring->DirectFile();
  if (fd < 0) return FALSE;
  const ULONGLONG whole = bytes / m_userSize * m_userSize;
  ULONGLONG done = 0;
  while (done < whole) {
    const long long n = source->CopyInto(handle, fd, whole - done);
    if (n <= 0) {
      if (n == 0) m_copyFault = ECopyFault::Short;
      break;
    }
    done += static_cast<ULONGLONG>(n);
  }
  // A copy that stopped inside a sector completes it by reading.
  const DWORD partial = static_cast<DWORD>(done % m_userSize);
  if (partial != 0 && m_copyFault == ECopyFault::None) {
    const DWORD rest = m_userSize - partial;
    BYTE* tail = m_ring->WriteBufferGet(rest);
    DWORD got = 0;
    if (tail == nullptr) m_copyFault = ECopyFault::Ring;
    while (tail != nullptr && got < rest) {
      DWORD delivered = 0;
      if (!source->Read(handle, tail + got, rest - got, delivered)) {
        m_copyFault = ECopyFault::Read;
        break;
      }
      if (delivered == 0 || delivered > rest - got) {
        m_copyFault = ECopyFault::Short;
        break;
      }
      got += delivered;
    }
    if (m_copyFault == ECopyFault::None) {
      m_ring->WriteBufferRelease();
      done += rest;
    }
  }
  const DWORD sectors = static_cast<DWORD>(done / m_userSize);
  if (sectors != 0) {
    m_bytesWritten += static_cast<ULONGLONG>(sectors) * 2048;
    const bool last = m_sectorsLeft != 0 && m_sectorsLeft <= sectors;
    m_sectorsLeft = m_sectorsLeft > sectors ? m_sectorsLeft - sectors : 0;
    if (last) Defaults();
  }
  bytes -= static_cast<ULONGLONG>(sectors) * m_userSize;
  return m_copyFault == ECopyFault::None && done == whole ? TRUE : FALSE;
}

BOOL CCdpWriter::CopyEntryData(CCdpFileSysInterface* source, CCdpObject::EObjectType type, DWORD sourceValue,
                               ULONGLONG bytes) {
  m_copyFault = ECopyFault::None;
  m_copyMissing = 0;
  void* handle = source->Open(sourceValue, type);
  if (handle == CDP_INVALID_HANDLE) {
    m_copyFault = ECopyFault::Open;
    m_copyMissing = bytes;
    return FALSE;
  }
  // Plain 2,048-byte sectors (no subheader, no header in front) go to the
  // ring in runs as long as one request: one read and one ring hand-over
  // for many sectors.
  const bool plain = m_mode == 0 && m_blockSize == 2048 && m_userSize == 2048 && m_itemOffset == 0;
  const DWORD runBlocks = plain ? m_ring->MaxRequest() / m_blockSize : 0;
  // A large entry written into a file by this thread goes there in the
  // kernel, without passing through the process.
  if (plain && m_block == nullptr && bytes >= kDirectCopyBytes) CopyDirect(source, handle, bytes);
  while (bytes > 0 && m_copyFault == ECopyFault::None) {
    if (m_block == nullptr && runBlocks >= 2 && bytes > m_userSize) {
      if (!CopyRun(source, handle, bytes)) break;
      continue;
    }
    if (m_block == nullptr && StartSector() == nullptr) {
      m_copyFault = ECopyFault::Ring;
      break;
    }
    DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(bytes, m_userSize));
    // Read straight into the sector; a short delivery is continued in the
    // same sector, so every sector but the last is full and the data stays
    // where the layout placed it.
    DWORD got = 0;
    while (got < want) {
      DWORD delivered = 0;
      if (!source->Read(handle, m_block + m_itemOffset + got, want - got, delivered)) {
        m_copyFault = ECopyFault::Read;
        break;
      }
      if (delivered == 0 || delivered > want - got) {
        m_copyFault = ECopyFault::Short;
        break;
      }
      got += delivered;
    }
    if (m_copyFault != ECopyFault::None) break;
    if (got < m_userSize) std::memset(m_block + m_itemOffset + got, 0, m_userSize - got);
    m_fill = m_userSize;
    bytes -= got;
    if (!FinishSector()) m_copyFault = ECopyFault::Ring;
  }
  if (m_copyFault != ECopyFault::None) {
    m_copyMissing = bytes;
    // Leave no half-filled block behind; the production ends here.
    m_block = nullptr;
  }
  source->Close(handle);
  return m_copyFault == ECopyFault::None ? TRUE : FALSE;
}

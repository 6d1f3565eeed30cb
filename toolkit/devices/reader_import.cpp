// The importer's block source over a reader and one track of its layout.
#include "devices/reader_import.h"

#include <algorithm>
#include <cstring>

#include "core/startup.h"
#include "devices/generic_drive.h"

namespace {
// Serves the blocks of one track of a disc layout to an importer. Open picks the block type from
// the track's mode and opens the track on the reader; Read then moves blocks through the reader's
// own transfer buffer into the caller's, and Close ends the open read. Open has to come first,
// because Read takes its block size from the type chosen there.
constexpr UINT kMsgTrackInvalid = 17007;
}

CCdxReaderImport::CCdxReaderImport(CCdxCDReader& reader, CCdxTOC& layout, DWORD session, DWORD track, CCdxLog* log)
    : m_log(log), m_reader(reader), m_layout(layout), m_session(session), m_track(track) {
  CdxLoadString(m_name, kCdxMsgScanSource);
  CCdxDeviceInfo info;
  if (reader.InfoGet(info, FALSE)) m_blocksPerTransfer = info.m_BlocksMax;
  // A record without a transfer size still reads, one block at a time.
  if (m_blocksPerTransfer == 0) m_blocksPerTransfer = 1;
}

CCdxReaderImport::~CCdxReaderImport() = default;

BOOL CCdxReaderImport::Open(DWORD& blockSize, DWORD& headerOffset, DWORD& startAddress) {
  blockSize = headerOffset = startAddress = 0xFFFFFFFFu;
  // The session is tested first, so SessionGet is not called with an index out of range.
  if (m_session >= m_layout.SessionTot() || m_track >= m_layout.SessionGet(m_session).TrackTot()) {
    if (m_log != nullptr) m_log->EventQEL(m_name, 2, 5, kMsgTrackInvalid, 0xFFFFFFFFu);
    return FALSE;
  }
  const CCdxTrack& track = m_layout.SessionGet(m_session).TrackGet(m_track);
  m_blockType = track.m_mode == 1 ? 0 : 1;
  if (!m_reader.TrackReadOpen(m_layout, m_session, m_track, 80, static_cast<ECdxCDBlock>(m_blockType))) return FALSE;
  blockSize = CdxBlockSizeFromType(static_cast<int>(m_blockType));
  // A 2,336-byte Mode 2 block starts with an 8-byte subheader before the user data.
  headerOffset = m_blockType == 1 ? 8 : 0;
  startAddress = m_layout.TrackAddress(m_session, m_track);
  return TRUE;
}

BOOL CCdxReaderImport::Read(BYTE* buffer, DWORD address, DWORD count) {
  // BufferGet takes the count by reference and may change it, hence the second limit below.
  DWORD want = std::min(count, m_blocksPerTransfer);
  BYTE* transfer = m_reader.BufferGet(want);
  if (transfer == nullptr) return count == 0 ? TRUE : FALSE;
  // The reader may offer fewer blocks per transfer than its record says.
  const DWORD step = std::max<DWORD>(std::min(want, m_blocksPerTransfer), 1);
  const size_t size = CdxBlockSizeFromType(static_cast<int>(m_blockType));
  DWORD left = count;
  while (left > 0) {
    const DWORD n = std::min(left, step);
    // A failed transfer leaves the loop instead of returning, so that BufferRelease still runs;
    // blocks copied earlier stay in the caller's buffer.
    if (!m_reader.BlocksReadAt(transfer, address + 150, n)) break;
    std::memcpy(buffer, transfer, n * size);
    buffer += n * size;
    address += n;
    left -= n;
  }
  m_reader.BufferRelease();
  return left == 0 ? TRUE : FALSE;
}

BOOL CCdxReaderImport::Close() { return m_reader.TrackReadClose(0); }

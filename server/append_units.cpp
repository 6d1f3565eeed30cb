// Which writers of a job's cluster take a session behind the discs they
// hold: the units whose discs lie alike (same sessions at the same places)
// and, when the previous session's files are carried into the new one, hold
// the same file system there.
#include <cstring>
#include <vector>

#include "core/toc.h"
#include "devices/device_mgr.h"
#include "devices/reader_import.h"
#include "file_list_layout.h"
#include "master.h"
#include "weblog.h"

namespace {
// How long a drive opened as a reader may take to report its disc.
constexpr DWORD kReaderReadyMs = 30000;
// The volume descriptors of an ISO 9660 file system start at its block 16;
// the primary one and the one behind it (Joliet's, or the set terminator)
// name the volume, its size, its time of making and its root.
constexpr DWORD kDescriptorBlock = 16;
constexpr DWORD kDescriptorBlocks = 2;
}  // namespace

DWORD CMaster::AppendableUnits(CCdxCDWriter& cluster, int count, CCdxTOC& disc) {
  CCdxActiveCluster saved;
  cluster.ActiveUnits(FALSE, saved);
  DWORD units = 0;
  bool found = false;
  for (int k = 0; k < count && k < 32; ++k) {
    if (!saved.IsUnitActive(static_cast<DWORD>(k))) continue;
    // The table a cluster reads is its first active unit's.
    CCdxActiveCluster one;
    one.ActivateUnit(static_cast<DWORD>(k));
    cluster.ActiveUnits(TRUE, one);
    CCdxTOC toc;
    if (!cluster.TOCRead(toc, 0) || !CanAppendSession(toc)) continue;
    DWORD free = 0;
    toc.TOCSize(&free);
    if (free == 0 || free > toc.m_capacity) continue;
    if (!found) {
      disc = toc;
      found = true;
    } else if (!SameDiscLayout(disc, toc)) {
      continue;
    }
    units |= 1u << k;
  }
  cluster.ActiveUnits(TRUE, saved);
  return units;
}

DWORD CMaster::SameSessionStart(const CArray<DWORD, DWORD>& devices, DWORD units, CCdxTOC& toc, DWORD session,
                                DWORD blocks, CCdxCDChangerRange& range, HANDLE abort) {
  // The descriptor blocks of the session's first track on one drive; empty
  // when they cannot be read.
  auto descriptors = [&](DWORD device) {
    std::vector<BYTE> bytes;
    CCdxCDReader* reader = m_deviceMgr->CDReaderOpen(device, blocks, range, m_log.get(), abort);
    if (reader == nullptr) return bytes;
    CCdxMedium disc;
    if (reader->WaitReady(kReaderReadyMs, &disc, FALSE, nullptr) && reader->MediumMount(disc, 0)) {
      CCdxReaderImport source(*reader, toc, session, 0, m_log.get());
      DWORD size = 0, header = 0, start = 0;
      if (source.Open(size, header, start)) {
        std::vector<BYTE> read(static_cast<size_t>(size) * kDescriptorBlocks);
        if (source.Read(read.data(), start + kDescriptorBlock, kDescriptorBlocks)) bytes = std::move(read);
        source.Close();
      }
      reader->MediumRelease(LONG{0});
    }
    m_deviceMgr->CDReaderClose(reader, m_log.get());
    return bytes;
  };
  DWORD kept = 0;
  std::vector<BYTE> first;
  for (DWORD k = 0; k < static_cast<DWORD>(devices.GetSize()) && k < 32; ++k) {
    if (((units >> k) & 1u) == 0) continue;
    std::vector<BYTE> bytes = descriptors(devices[k]);
    if (kept == 0) {
      if (bytes.empty()) return 0;
      first = std::move(bytes);
      kept = 1u << k;
    } else if (bytes == first) {
      kept |= 1u << k;
    }
  }
  return kept;
}

// The phases of a file-list job's write: its tree laid out by the image
// engine (a DVD's by the DVD source), and on a disc with written sessions
// laid out again as a new session behind them, the previous session's files
// imported into it.
#include "config.h"
#include "devices/reader_import.h"
#include "image/iso_import.h"
#include "job_write.h"
#include "weblog.h"

namespace {
// Room a file-list layout may take: a 90-minute CD, a dual-layer DVD.
constexpr DWORD kLayoutCdBlocks = 405000;
constexpr DWORD kLayoutDvdBlocks = 4173824;
// How long a drive may take to report ready after it was opened again.
constexpr DWORD kDeviceReadyMs = 30000;
}  // namespace

// A data file-list job's tree laid out by the image engine (a DVD's by the
// DVD source).
LONG JobWrite::LayOutFileList() {
  int built = BuildFileListTree(path, layout);
  if (built != 0 && !layout.missingSource.empty()) {
    task.missingSource = layout.missingSource;
    return WriteImageMissing;
  }
  if (built != 0) return built == -2 ? WriteImageMissing : built == -8 ? WriteFailed : WriteNoSourceDevice;
  layoutSource.reset(new (std::nothrow) NewCCdpDBFSysInterface(layout.root.get(), master.m_log.get()));
  if (!layoutSource) return WriteFailed;
  const bool dvd = job.mediumKind == 1;
  layoutData.Clear();
  layoutData.m_flags = layout.discType == 2 ? CDP_FLAG_XA | CDP_FLAG_ISO9660
                       : dvd                ? ((static_cast<DWORD>(job.flag2) & 0x10u) != 0 ? CDP_FLAG_UDF
                                                                                            : CDP_FLAG_UDF | CDP_FLAG_ISO9660)
                                            : CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET;
  layoutData.m_startAddress = 0;
  layoutData.m_capacity = dvd ? kLayoutDvdBlocks : kLayoutCdBlocks;
  layoutData.SetVolumeName(layout.volumeName.c_str());
  layoutData.SetFileSystemInterface(layoutSource.get());
  DWORD needed = layoutSource->Size();
  if (needed != 0xFFFFFFFFu && needed > layoutData.m_capacity) return WriteTooLarge;
  if (dvd && master.m_deviceMgr) {
    CCdxSession open;
    open.m_type = CDX_SESSION_NONE;
    dvdLayout.m_sessions.Add(open);
    int made = 0;
    try {
      dvdSource.reset(new (std::nothrow)
                          NewCCdpDvdFileSysInterface(made, dvdLayout, master.m_deviceMgr.get(), master.m_log.get(),
                                                     layout.root.get(), &layoutData));
    } catch (...) {
      made = 0;
    }
    if (!dvdSource || made != 1 || dvdLayout.TrackTot() == 0) return WriteNoSourceDevice;
  }
  return WriteOk;
}

LONG CMaster::AppendJobSession(CCdxCDWriter*& writer, CCdxMedium& target, CCdxTOC& disc, FileListLayout& layout,
                               CCdpImageData& data, CCdpFileSysInterface& source, CCDImage& reader, CCdxMedium& medium,
                               CCdxTOC& toc, const CArray<DWORD, DWORD>& devices, DWORD blocks,
                               CCdxCDChangerRange& range, HANDLE abort, bool close, DWORD mountFlags) {
  const DWORD open = disc.SessionTot() - 1;
  const DWORD previous = open - 1;
  // A data session of Mode 1 or 2 is continued with its files. Behind audio
  // sessions alone the job's files make a file system of their own, in a
  // CD-ROM XA session as an enhanced CD has it. Any other disc (audio behind
  // data, say) is not written over.
  const CCdxSession& written = disc.SessionGet(previous);
  if (written.TrackTot() == 0) return WriteNoSourceDevice;
  const bool behindAudio = OnlyAudioWritten(disc);
  const DWORD mode = written.TrackGet(0).m_mode;
  if (!behindAudio && ((written.m_type != 1 && written.m_type != 2) || (mode != 1 && mode != 2))) {
    return WriteNoSourceDevice;
  }
  const DWORD sessionType = behindAudio || written.m_type != 1 ? 2 : 1;
  // The job's files were laid out once to know their size; they are laid
  // out again behind the written sessions, with the older files of a data
  // session.
  reader.MediumRelease(LONG{1});
  if (!behindAudio) {
    CCdxActiveCluster active;
    writer->ActiveUnits(FALSE, active);
    DWORD units = active.Mask();
    CCdpImageData imported;
    if (!ImportPreviousSession(writer, target, disc, previous, layout.root.get(), imported, devices, units, blocks,
                               range, abort)) {
      return WriteNoSourceDevice;
    }
  }
  data.m_startAddress = disc.SessionAddress(open);
  data.m_capacity = disc.m_capacity;
  if (sessionType == 2) data.m_flags |= CDP_FLAG_XA;
  DWORD free = 0;
  disc.TOCSize(&free);
  const DWORD size = source.Size();
  if (size != 0xFFFFFFFFu && free < size) return WriteTooLarge;
  CCdxTOC laidOut;
  if (!reader.MediumMount(medium, mountFlags) || !reader.TOCRead(laidOut, 0)) return WriteNoSourceDevice;
  CCdxTOC placed = disc;
  for (DWORD s = 0; s < placed.SessionTot(); ++s) {
    for (DWORD t = 0; t < placed.SessionGet(s).TrackTot(); ++t) placed.SessionGet(s).TrackGet(t).m_processing = 0;
  }
  if (!PlaceLayoutSession(placed, laidOut, data.m_startAddress, true, close, sessionType)) return WriteNoSourceDevice;
  placed.m_title = laidOut.m_title;
  toc = placed;
  return WriteOk;
}

BOOL CMaster::CloseDevices(CCdxCDReader* reader, LONG release, CCdxCDWriter* writer, bool cluster) {
  if (reader != nullptr) {
    CCdxMedium medium;
    if (reader->MediumGet(medium) && reader->WaitReady(0, &medium, FALSE, nullptr)) reader->MediumRelease(release);
    m_deviceMgr->CDReaderClose(reader, m_log.get());
  }
  if (writer != nullptr) {
    CCdxMedium medium;
    if (writer->MediumGet(medium) && writer->WaitReady(0, &medium, FALSE, nullptr)) {
      CCdxActiveCluster units;
      if (cluster) writer->ActiveUnits(FALSE, units);
      writer->MediumRelease(&units);
    }
    m_deviceMgr->CDWriterClose(writer, m_log.get());
  }
  return TRUE;
}

BOOL CMaster::ImportPreviousSession(CCdxCDWriter*& writer, CCdxMedium& medium, CCdxTOC& toc, DWORD session,
                                    CCdpFileSysNode* root, CCdpImageData& info, const CArray<DWORD, DWORD>& devices,
                                    DWORD& units, DWORD blocks, CCdxCDChangerRange& range, HANDLE abort) {
  if (units == 0) return FALSE;
  // The discs stay in the drives while the writer makes way for readers.
  writer->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  m_deviceMgr->CDWriterClose(writer, m_log.get());
  writer = nullptr;
  const DWORD firstUnit = static_cast<DWORD>(__builtin_ctz(units));
  CCdxCDReader* reader = m_deviceMgr->CDReaderOpen(devices[firstUnit], blocks, range, m_log.get(), abort);
  if (reader == nullptr) return FALSE;
  CCdxMedium disc;
  if (!reader->WaitReady(kDeviceReadyMs, &disc, FALSE, nullptr) || !reader->MediumMount(disc, 0)) {
    CloseDevices(reader, 0, nullptr, false);
    return FALSE;
  }
  DWORD answer = 1;
  {
    CCdxReaderImport source(*reader, toc, session, 0, m_log.get());
    CCdi imported;
    answer = imported.Initialize(&source, FALSE);
    if (answer == 0) {
      imported.LogLeftOut(m_log.get());
      answer = MergeImportedTree(imported, root, 0, nullptr, nullptr) ? 0 : 1;
      if (answer == 0) imported.GetInfo(info);
    }
    imported.Deinitialize();
  }
  if (answer != 0) {
    CloseDevices(reader, 0, nullptr, false);
    return FALSE;
  }
  reader->MediumRelease(LONG{0});
  m_deviceMgr->CDReaderClose(reader, m_log.get());
  // The new session names the files where the first disc holds them: it
  // goes onto the other discs only where they hold the same file system.
  if ((units & (units - 1)) != 0) units = SameSessionStart(devices, units, toc, session, blocks, range, abort);
  if (units == 0) return FALSE;
  // The whole cluster again, so that its units keep their numbers.
  CArray<DWORD, DWORD> all;
  for (INT_PTR k = 0; k < devices.GetSize(); ++k) all.Add(devices[k]);
  const DWORD count = static_cast<DWORD>(all.GetSize());
  writer = m_deviceMgr->CDWriterOpen(all, count, count, blocks, range, m_log.get(), abort);
  if (writer == nullptr) return FALSE;
  CCdxActiveCluster same;
  same.SetMask(units);
  writer->ActiveUnits(TRUE, same);
  return writer->WaitReady(kDeviceReadyMs, &medium, FALSE, nullptr) && writer->MediumMount(medium, 0);
}

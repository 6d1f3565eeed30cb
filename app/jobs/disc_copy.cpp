// The mastering job: writes the project's layout (served to the image
// engine by the layout's file-system source through the image record) to
// the writer cluster, an image file or a network recorder, as many copies
// as the project asks for, each optionally preceded by a test write and
// followed by a verify pass.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/startup.h"
#include "core/utilities.h"
#include "devices/image_recorder.h"
#include "image/image_data.h"
#include "jobs/image_output.h"
#include "jobs/image_target.h"
#include "jobs/job_text.h"
#include "jobs/mivo_session.h"
#include "jobs/read_floppy.h"
#include "jobs/write_meter.h"
#include "layout/fs_database.h"
#include "layout/layout_model.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"

namespace {

constexpr UINT kOkCancelStop = MB_OKCANCEL | MB_ICONHAND;                // 17
constexpr UINT kOkCancelQuestion = MB_OKCANCEL | MB_ICONQUESTION;        // 33
constexpr UINT kYesNoCancelQuestion = MB_YESNOCANCEL | MB_ICONQUESTION;  // 35
constexpr UINT kOkCancelExclamation = MB_OKCANCEL | MB_ICONEXCLAMATION;  // 49
constexpr UINT kOkCancelInformation = MB_OKCANCEL | MB_ICONINFORMATION;  // 65

constexpr DWORD kOverburnLimit = CDX_CD_CAPACITY_MAX;
constexpr DWORD kImageRecorder = 0;

// Job-flag bits of a mastering write (the writer interface names those that
// every writer reads alike).
constexpr DWORD kJobTestWrite = 0x100;
constexpr DWORD kJobRaw = kCdxJobRaw;
constexpr DWORD kJobSubChannels = kCdxJobSubAudio | kCdxJobSubData;
constexpr DWORD kJobCdText = 0x2000;
constexpr DWORD kJobPlainTrackFile = kCdxJobTrackFile1;  // an ISO file: one plain data track
constexpr DWORD kJobFinalise = 0x80000;
constexpr DWORD kJobPackedRw = 0x200000;
constexpr DWORD kJobShortLeadOut = 0x400000;
constexpr DWORD kJobNoUnderrunProtection = 0x800000;
// A network recorder's job is streamed while the layout is read.
constexpr DWORD kJobNetworkStreamed = kCdxJobStream;
// A network recorder gets the written temporary image as a job of its own.
constexpr DWORD kJobNetworkImage = 0x2000000;
constexpr DWORD kJobBookType = kCdxJobBookType;
// A write that failed ends where it stands (a network recorder drops the
// job's stream).
constexpr DWORD kJobBrokenOff = kCdxJobOpenEnd;
// A network recorder's server verifies its copies.
constexpr DWORD kJobNetworkVerify = 0x8000000;
// The writer options of the project's write pane, in the pane's order.
constexpr DWORD kJobSpeedControl = 0x10000000u;
constexpr DWORD kJobReadBoost = 0x40000000u;
constexpr DWORD kJobLaserPower = 0x20000000u;
constexpr DWORD kJobCompression = 0x80000000u;

bool EndsWithIso(const CString& name) {
  std::string s = static_cast<LPCSTR>(name);
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".iso";
}

// Sessions of a layout, not counting a last open session without tracks.
DWORD WrittenSessions(const CCdxTOC& toc) {
  DWORD n = toc.SessionTot();
  if (n > 0 && toc.SessionGet(n - 1).m_type == 4) --n;
  return n;
}

ULONGLONG FileLength(const CString& path) {
  struct stat st {};
  return stat(static_cast<LPCSTR>(path), &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
}

// The layout of entry `i` of the document's list of layouts (1: the medium
// the layout appends to, 2: the layout written), null when the list is
// shorter.
CCdxTOC* TocEntry(CMivoDoc& doc, size_t i) { return doc.m_tocList.size() > i ? &doc.m_tocList[i] : nullptr; }

}  // namespace

// ---- volume numbering -------------------------------------------------------

BOOL SplitVolumeTemplate(const CString& name, CString& templ, LONG& start) {
  const std::string s = static_cast<LPCSTR>(name);
  const size_t at = s.find("%d");
  templ = name;
  start = 1;
  if (at == std::string::npos) return FALSE;
  const size_t bar1 = s.find('|', at + 2);
  const size_t bar2 = bar1 == std::string::npos ? std::string::npos : s.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return TRUE;
  start = atol(s.substr(bar1 + 1, bar2 - bar1 - 1).c_str());
  templ = (s.substr(0, at + 2) + s.substr(bar2 + 1)).c_str();
  return TRUE;
}

CString NumberVolumeName(const CString& templ, LONG number) {
  const std::string s = static_cast<LPCSTR>(templ);
  const size_t at = s.find("%d");
  if (at == std::string::npos) return templ;
  return (s.substr(0, at) + std::to_string(number) + s.substr(at + 2)).c_str();
}

// ---- CD-Text -----------------------------------------------------------------

void BuildTextAlbum(CCdxTOC& toc, const CCdpImageData& record) {
  constexpr DWORD kUnset = 0xFFFFFFFFu;
  constexpr DWORD kEnglish = 9;
  if (toc.m_albums.GetSize() == 0) {
    CCdxTextAlbum album;
    album.m_languageCode = kEnglish;
    album.m_characterCode = CDX_CHARCODE_ASCII;
    char name[sizeof(record.m_volumeId) + 1] = {};
    std::memcpy(name, record.m_volumeId, sizeof(record.m_volumeId));
    album.m_texts[CCdxTextAlbum::kTitle] = name;
    toc.m_albums.Add(album);
    return;
  }
  CCdxTextAlbum& album = toc.m_albums[0];
  if (album.m_characterCode == kUnset) album.m_characterCode = CDX_CHARCODE_ASCII;
  if (album.m_languageCode == kUnset) album.m_languageCode = kEnglish;
  if (album.m_genreCode == kUnset) album.m_genreCode = 0;
}

// ---- unit selection -----------------------------------------------------------

void CMivoSession::SelectUnitsForCopy(LONG unitsBefore, LONG goodBefore, CCdxActiveCluster& cluster, LONG done,
                                      LONG copies, LONG wantedKind, CCdxCDWriter* writer) {
  if (unitsBefore == goodBefore) {
    const LONG count = copies != 0 ? copies - done : -1;
    SelectUnitsByMediumState(writer, wantedKind, cluster, count, FALSE);
  } else {
    const LONG targetState = m_preparation ? m_preparation->TargetState() : -1;
    SelectUnitsByMediumState(writer, targetState, cluster, unitsBefore - goodBefore, TRUE);
  }
}

void CMivoSession::SelectUnitsByMediumState(CCdxCDWriter* writer, LONG wanted, CCdxActiveCluster& cluster, LONG count,
                                            BOOL exact) {
  LONG n = static_cast<LONG>(writer->UnitTot());
  if (exact) n = count;
  else if (count != -1 && count < n) n = n - count;
  LONG matched = 0;
  for (LONG u = 0; u < n; ++u) {
    CCdxActiveCluster scratch;
    scratch.SetTotActiveUnit(0);
    scratch.ActivateUnit(static_cast<DWORD>(u));
    writer->ActiveUnits(1, scratch);
    CCdxMedium medium;
    if (writer->WaitReady(1000, &medium, 0, nullptr)) {
      medium = CCdxMedium();
      if (writer->MediumMount(medium, 0)) writer->MediumRelease(nullptr);
      if (medium.GetState() == wanted) {
        cluster.ActivateUnit(static_cast<DWORD>(u));
        ++matched;
      } else {
        cluster.DeactivateUnit(static_cast<DWORD>(u));
      }
    } else {
      cluster.DeactivateUnit(static_cast<DWORD>(u));
    }
  }
  if (matched > 0 && matched < n) cluster.SetTotActiveUnit(static_cast<DWORD>(n));
  writer->ActiveUnits(1, cluster);
}

// ---- source tracks ------------------------------------------------------------

BOOL CMivoSession::ResolveSourceTracks(SDiscCopyRun& run, CCdxTOC& toc, CCdxMedium& medium) {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *run.layout;
  if (!doc.m_throughImage || run.pass.tempPhase) {
    if (layout.layoutMode != LayoutMode::kAudio) RunEvent(run, 0, 3, kEvtResolveTracks);
    if (layout.totals.bufferBytes != 0) RunEvent(run, 0, 3, kEvtBufferFiles);
  }
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      if (!track.m_processing) continue;
      const CCdxTrack kept = track;
      CCdxMedium source = track.m_medium;
      if (!run.reader->MediumMount(source, source.IsFile() ? 128 : 0)) return FALSE;
      CCdxTOC scratch;
      if (!run.reader->TOCRead(scratch, 0) || scratch.SessionTot() == 0 || scratch.SessionGet(0).TrackTot() == 0) {
        run.reader->MediumRelease(source.IsDataBase() ? -1 : 1);
        return FALSE;
      }
      // The layout names the track of its medium it stands for (an image
      // row is one of the image's tracks); a medium without that track
      // gives its first.
      const CCdxTrack* found = &scratch.SessionGet(0).TrackGet(0);
      if (kept.m_sourceSession < scratch.SessionTot() &&
          kept.m_sourcePosition < scratch.SessionGet(kept.m_sourceSession).TrackTot())
        found = &scratch.SessionGet(kept.m_sourceSession).TrackGet(kept.m_sourcePosition);
      const CCdxTrack given = *found;
      track = given;
      track.m_medium = source;
      track.m_processing = kept.m_processing;
      track.m_control = kept.m_control;
      // An audio track the layout narrowed inside what its medium holds (a
      // pre-gap given up, index points moved) keeps the layout's extent and
      // index lengths: reading it again must not undo those edits.
      const ULONGLONG keptEnd = static_cast<ULONGLONG>(kept.m_start) + kept.m_size;
      const ULONGLONG givenEnd = static_cast<ULONGLONG>(given.m_start) + given.m_size;
      if (kept.m_mode == 0 && given.m_mode == 0 && kept.m_size != 0 && kept.m_start >= given.m_start &&
          keptEnd <= givenEnd) {
        track.m_start = kept.m_start;
        track.m_length = kept.m_length;
        track.m_size = kept.m_size;
        track.m_preGap = kept.m_preGap;
        track.m_readAhead = kept.m_readAhead;
        track.m_indexes.Copy(kept.m_indexes);
      } else if (track.m_indexes.GetSize() == 0) {
        track.m_indexes.Copy(kept.m_indexes);
      }
      if (track.m_cdText.GetSize() == 0 && kept.m_cdText.GetSize() != 0) track.m_cdText.Copy(kept.m_cdText);
      if (track.m_isrc[0] == 0 && kept.m_isrc[0] != 0) {
        std::memcpy(track.m_isrc, kept.m_isrc, sizeof(track.m_isrc));
        track.m_isrcValid = 1;
      }
      m_log->Progress(0);
      run.reader->MediumRelease(source.IsDataBase() ? -1 : 1);
      medium = source;
      run.tracks.resolved = TRUE;
    }
  }
  return TRUE;
}

// ---- one pass of one copy -------------------------------------------------------

CCdxTOC* CMivoSession::CopySourceLayout(SDiscCopyRun& run, CCdxTOC& layoutToc, CCdxTOC& fromImage, CCdxTOC& none,
                                        DWORD& flags) {
  CMivoDoc& doc = *m_doc;
  CCdxTOC* toc = &layoutToc;
  const BOOL secondPhase = doc.m_throughImage && !run.tempImage.IsEmpty() && !run.pass.tempPhase;
  if (!secondPhase) {
    if (run.output.network) flags |= kJobNetworkStreamed;
  } else if (run.output.network) {
    flags |= kJobNetworkImage;
    toc = &none;
  } else {
    // The copies come from the temporary image of the layout.
    CCdxMedium image;
    image.SetName(run.tempImage, 0);
    if (!run.reader->MediumMount(image, 0) || !run.reader->TOCRead(fromImage, 0)) return nullptr;
    for (DWORD s = 0; s < fromImage.SessionTot() && s < layoutToc.SessionTot(); ++s) {
      CCdxSession& session = fromImage.SessionGet(s);
      for (DWORD t = 0; t < session.TrackTot() && t < layoutToc.SessionGet(s).TrackTot(); ++t) {
        const CCdxTrack& layoutTrack = layoutToc.SessionGet(s).TrackGet(t);
        if (!layoutTrack.m_processing) continue;
        session.TrackGet(t).m_processing = layoutTrack.m_processing;
        session.TrackGet(t).m_control = layoutTrack.m_control;
      }
    }
    fromImage.m_medium = layoutToc.m_medium;
    toc = &fromImage;
  }
  // A plain ISO file holds the 2048 bytes of user data of each block: a
  // Mode 2 (CD-ROM XA) data track goes into it as Mode 1 user data, which
  // the image engine gives for both modes alike. Written as Mode 2 it would
  // hold 2336-byte blocks that no ISO reader takes.
  if (flags & kJobPlainTrackFile) {
    for (DWORD s = 0; s < toc->SessionTot(); ++s) {
      CCdxSession& session = toc->SessionGet(s);
      for (DWORD t = 0; t < session.TrackTot(); ++t)
        if (session.TrackGet(t).m_mode == 2) session.TrackGet(t).m_mode = 1;
    }
  }
  return toc;
}

BOOL CMivoSession::CopyTrackBlocks(SDiscCopyRun& run, CCdxTrack& track, ECdxCDBlock block, CWriteMeter& meter,
                                   BOOL lastTrack) {
  DWORD left = track.m_size;
  const DWORD most = std::max<DWORD>(1, std::min<DWORD>(run.writerInfo.m_BlocksMax ? run.writerInfo.m_BlocksMax : 32,
                                                        CdxMaxBlocks(block)));
  const BOOL verify = run.method == CdxWriteVerify;
  while (left > 0) {
    if (IsAbortRequested()) {
      run.end.stopped = TRUE;
      break;
    }
    DWORD n = std::min(left, most);
    BYTE* buffer = verify ? run.reader->BufferGet(n) : run.writer->BufferGet(n);
    if (buffer == nullptr || n == 0) return FALSE;
    BYTE* filled = buffer;
    if (!run.reader->BlocksRead(filled, n)) {
      if (verify) run.reader->BufferRelease();
      else run.writer->BufferRelease();
      return FALSE;
    }
    if (n > left) n = left;
    left -= n;
    if (filled == reinterpret_cast<BYTE*>(-1)) {
      if (verify) run.reader->BufferRelease();
      else run.writer->BufferRelease();
      meter.Passed(n);
      meter.Handed(0);
      continue;
    }
    if (left == 0 && lastTrack) RunEvent(run, 0, 3, kEvtLastBlock);
    const BOOL written = run.writer->BlocksWrite(filled, n);
    const BOOL released = verify ? run.reader->BufferRelease() : run.writer->BufferRelease();
    if (!written || !released) return FALSE;
    meter.Handed(n);
  }
  return TRUE;
}

void CMivoSession::ReleaseTrackSource(SDiscCopyRun& run, CCdxTrack& track, BOOL trackOk, BOOL lastTrack) {
  CMivoDoc& doc = *m_doc;
  const BOOL secondPhase = doc.m_throughImage && !run.tempImage.IsEmpty() && !run.pass.tempPhase;
  if (!doc.m_throughImage) {
    const BOOL lastCopy = run.end.untilStopped ? run.done == 0 : run.done + 1 >= run.copies;
    const BOOL verify = (run.writeMode & 2) != 0;
    const BOOL testOnly = (run.writeMode & 4) && !(run.writeMode & 3);
    const BOOL close = run.end.stopped || !trackOk || !track.m_medium.IsDataBase() || run.output.network ||
                       run.tracks.numbered || (!run.end.ejectAtEnd && lastCopy && !verify && !run.pass.testRunning) ||
                       (run.method == CdxWriteVerify && lastCopy) ||
                       (run.pass.testRunning && testOnly && !run.pass.testDone);
    run.reader->MediumRelease(close ? 1 : -1);
  } else if (!secondPhase) {
    run.reader->MediumRelease(1);
  } else if (lastTrack) {
    run.reader->MediumRelease(1);
    run.tracks.resolved = FALSE;
  }
}

BOOL CMivoSession::WriteLayoutCopy(SDiscCopyRun& run, CCdxTOC& layoutToc) {
  CMivoDoc& doc = *m_doc;
  DWORD flags = run.jobFlags;
  CCdxTOC fromImage, none;
  const BOOL secondPhase = doc.m_throughImage && !run.tempImage.IsEmpty() && !run.pass.tempPhase;
  CCdxTOC* toc = CopySourceLayout(run, layoutToc, fromImage, none, flags);
  if (toc == nullptr) return FALSE;

  if (!run.writer->DiscWrite(1, *toc, run.method, run.queue, flags, run.result)) return FALSE;
  BOOL ok = TRUE;
  // Progress and speed follow what the recorder wrote, up to the end of the
  // pass (its cache flushed, its session closed).
  std::optional<CWriteMeter> meter;
  if (!(run.output.network && !(flags & kJobNetworkStreamed))) {
    DWORD total = 0;
    BOOL whole = run.layout->layoutMode == LayoutMode::kTwoSessions;
    for (DWORD s = 0; s < toc->SessionTot(); ++s) {
      if (toc->SessionGet(s).NeedProcessing()) total += toc->SessionGet(s).SessionSize();
      else if (toc->SessionGet(s).m_type != 4) whole = TRUE;
    }
    if (whole && toc->SessionTot() > 0) total = toc->TOCSize(nullptr);
    DWORD sessions = toc->SessionTot();
    const BOOL close = doc.m_dvdFlag ? doc.m_closeDVD : doc.m_closeCD;
    if (!close && sessions > 0) --sessions;
    const DWORD base = run.pass.tempPhase             ? kEvtSessionImage
                       : run.method == CdxWriteVerify ? kEvtSessionVerify
                       : (flags & kJobTestWrite) != 0 ? kEvtSessionSimulate
                                                      : kEvtSessionWrite;
    const DWORD divisor = toc->m_medium.IsValid() && (toc->m_medium.GetMediumType() & CDX_MEDIUM_DVD) ? 6925u : 750u;
    meter.emplace(m_log, m_devices, run.queue, total, divisor);
    meter->Start();
    DWORD lastSession = 0, lastTrack = 0;
    for (DWORD s = 0; s < toc->SessionTot(); ++s) {
      if (toc->SessionGet(s).m_type == 4 || !toc->SessionGet(s).NeedProcessing()) continue;
      lastSession = s;
      lastTrack = toc->SessionGet(s).TrackTot() - 1;
    }
    for (DWORD s = 0; s < toc->SessionTot() && ok; ++s) {
      CCdxSession& session = toc->SessionGet(s);
      if (session.m_type == 4 || !session.NeedProcessing()) continue;
      if (IsAbortRequested()) {
        run.end.stopped = TRUE;
        break;
      }
      RunEvent(run, 0, 3, base, s + 1, std::max<DWORD>(sessions, s + 1));
      if (!run.writer->SessionWrite(1, s)) {
        flags |= kJobBrokenOff;
        run.end.stopped = TRUE;
        ok = FALSE;
        break;
      }
      for (DWORD t = 0; t < session.TrackTot(); ++t) {
        if (IsAbortRequested()) {
          run.end.stopped = TRUE;
          break;
        }
        CCdxTrack& track = session.TrackGet(t);
        if (!track.m_processing || (run.method == CdxWriteVerify && track.m_mode == 0)) {
          meter->Passed(track.m_size);
          continue;
        }
        RunEvent(run, 0, 3, base + 1, t + 1, session.TrackTot());
        ECdxCDBlock block = static_cast<ECdxCDBlock>(track.m_blockType);
        if (!run.writer->TrackWrite(1, t, &block)) {
          run.reader->WaitReady(60000, &track.m_medium, 0, nullptr);
          run.reader->MediumRelease(1);
          flags |= kJobBrokenOff;
          run.end.stopped = TRUE;
          ok = FALSE;
          break;
        }
        BOOL trackOk = TRUE;
        if (!(doc.m_throughImage && secondPhase)) {
          // A numbered volume name needs the layout laid out anew (the
          // source kept open since the tracks were resolved has the old one).
          const DWORD mount = track.m_medium.IsDataBase() && run.tracks.resolved && !run.tracks.numbered ? 0xFFFFFFFFu
                              : track.m_medium.IsFile()                                                  ? 128u
                                                                                                         : 0u;
          trackOk = run.reader->MediumMount(track.m_medium, mount);
        }
        if (trackOk) trackOk = run.reader->TrackRead(1, track, block, 0);
        const BOOL last = s == lastSession && t == lastTrack;
        if (trackOk) trackOk = CopyTrackBlocks(run, track, block, *meter, last);
        if (!trackOk) {
          // A data error ends the whole run.
          if (m_abortEvent != nullptr) SetEvent(m_abortEvent);
          flags |= kJobBrokenOff;
          ok = FALSE;
        }
        run.reader->TrackRead(0, track, block, 0);
        // The layout's source stays open between copies unless this was its
        // last use; a numbered volume name is laid out again for each copy.
        ReleaseTrackSource(run, track, trackOk, last);
        run.writer->TrackWrite(0, t, &block);
        if (!ok || run.end.stopped) break;
      }
      run.writer->SessionWrite(0, s);
    }
  }
  const BOOL ended = run.writer->DiscWrite(0, *toc, run.method, run.queue, flags, run.result);
  if (meter) meter->Stop(FALSE);
  m_log->Speed(0);
  return ok && ended && !run.end.stopped;
}

// ---- the run ------------------------------------------------------------------

BOOL CMivoSession::OpenCopyDevices(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  CCdxDeviceInfo recorder;
  if (!m_devices->DeviceGet(kImageRecorder, recorder, 0, m_log)) return FALSE;
  CCdxCDChangerRange range;
  run.reader = m_devices->CDReaderOpen(kImageRecorder, recorder.m_BlocksMax, range, m_log, m_abortEvent);
  if (run.reader == nullptr) {
    RunEvent(run, 2, 3, kEvtNoReader);
    return FALSE;
  }
  CArray<DWORD, DWORD> list;
  if (doc.m_throughImage && run.tempImage.IsEmpty()) {
    list.Add(kImageRecorder);
    run.writer = m_devices->CDWriterOpen(list, 1, 1, doc.m_blocksPerTransfer, doc.m_writerRange, m_log, m_abortEvent);
    if (run.writer == nullptr) {
      RunEvent(run, 2, 3, kEvtNoWriter);
      return FALSE;
    }
    CString folder;
    if (m_options) m_options->GetWorkFolder(folder);
    if (!CdxGetTempFileName(folder, run.tempImage)) {
      RunEvent(run, 2, 3, kEvtNoWriter);
      return FALSE;
    }
    RunEvent(run, 0, 3, kEvtTempImage, static_cast<LPCSTR>(run.tempImage));
    run.target = CCdxMedium();
    run.target.SetName(run.tempImage, 1);
    run.pass.tempPhase = TRUE;
    run.output.imageWriter = TRUE;
    run.output.network = FALSE;
    run.writer->ClusterInfo(run.writerInfo, 0);
  } else {
    if (!run.tempImage.IsEmpty()) RunEvent(run, 0, 3, kEvtFromTempImage);
    m_devices->DeviceGet(doc.m_writerIndexes[0], run.writerInfo, 0, m_log);
    run.output.imageWriter = run.writerInfo.Virtual();
    run.output.network = run.writerInfo.Network();
    if (!run.output.imageWriter && !run.output.network) doc.m_writerRange.RejectSet(run.writerInfo.m_Reject, 0);
    for (DWORD w : doc.m_writerIndexes) list.Add(w);
    run.writer = m_devices->CDWriterOpen(list, 1, run.writers, doc.m_blocksPerTransfer, doc.m_writerRange, m_log,
                                         m_abortEvent);
    if (run.writer == nullptr) {
      RunEvent(run, 2, 3, kEvtNoWriter);
      return FALSE;
    }
    run.target = CCdxMedium();
    if (run.output.imageWriter) {
      if (!run.imageFile.IsEmpty()) run.target.SetName(run.imageFile, 1);
      else run.target.SetName(doc.m_targetNames.empty() ? "" : static_cast<LPCSTR>(doc.m_targetNames[0]), 1);
    } else if (run.output.network) {
      run.target.SetNetwork(run.writerInfo.m_NetInfo, 1);
      run.target.SetNetCopies(static_cast<DWORD>(run.copies));
      run.copies = 1;
    } else {
      run.target.SetIndex(0, 0);
    }
    run.writer->ClusterInfo(run.writerInfo, 0);
  }
  // The write queue, once per run; freed when the run ends.
  if (!run.held.queueTried) {
    run.held.queueTried = TRUE;
    const DWORD blocks = doc.m_blocksPerTransfer;
    if (doc.m_cacheMB >= 1 && doc.m_cacheMB <= 1024 && blocks != 0) {
      run.queue = m_devices->QueueAllocate(static_cast<DWORD>(static_cast<ULONGLONG>(doc.m_cacheMB) * 1048576u /
                                                              (blocks * 2448u)),
                                           blocks * 2448u, 128, m_log,
                                           m_options ? m_options->IsBurnProofOn(static_cast<int>(run.writers)) : 0,
                                           m_options ? static_cast<DWORD>(m_options->GetBurnProofTimeout()) : 0);
      if (run.queue != nullptr) RunEvent(run, 0, 3, kEvtQueue, doc.m_cacheMB * 1024u);
    }
  }
  // The image flags.
  CCdpImageData& record = *run.record;
  const DWORD fs = doc.m_fileSystem;
  if (doc.m_dvdFlag ? (fs & 0xF00000u) : (fs & 0xE00u)) record.m_flags |= 1;
  if (doc.m_dvdFlag ? (fs & 0x10000000u) : (fs & 0x20000u)) record.m_flags |= 2;
  if (doc.m_boot) record.m_flags |= 0x40;
  if (doc.m_udf) record.m_flags |= 0x20;
  if (doc.m_hybrid) record.m_flags |= 4;
  if (doc.m_cav) {
    record.m_flags |= 0x40000000u;
    const DWORD capacity = doc.m_tocList.size() > 1 ? doc.m_tocList[1].m_capacity : 0;
    record.m_capacity = capacity / 4500u * 4500u;
  }
  if (doc.m_postGap == 0) record.m_flags |= 0x10000000u;
  if (doc.m_doNotAppend) record.m_flags |= 0x20000000u;
  // The layout carries CD-Text: marked in the flag word after its packs.
  if (Option(0x1000)) run.savedToc.m_discStatus |= kTocCdTextFlag;
  if (!run.output.imageWriter && !run.output.network && run.layout->layoutMode != LayoutMode::kAudio &&
      !run.pass.tempPhase)
    run.target.SetDataBase(&record, 0);
  return TRUE;
}

void CMivoSession::CloseCopyDevices(SDiscCopyRun& run) {
  if (run.reader != nullptr) m_devices->CDReaderClose(run.reader, m_log);
  if (run.writer != nullptr) m_devices->CDWriterClose(run.writer, m_log);
  run.reader = nullptr;
  run.writer = nullptr;
}

BOOL CMivoSession::RunDiscCopy() {
  if (!m_preparation || m_preparation->Layout() == nullptr || m_preparation->Source() == nullptr ||
      m_preparation->ImageRecord() == nullptr)
    return FALSE;
  CMivoDoc& doc = *m_doc;
  SDiscCopyRun run;
  run.prep = m_preparation.get();
  run.layout = run.prep->Layout();
  run.source = run.prep->Source();
  run.record = run.prep->ImageRecord();
  run.sourceText = JobText(kTextLayoutSource);
  run.tree = run.prep->TreeWindow();

  // 1. Copies against writers.
  m_log->Progress(0);
  m_log->Cache(0);
  m_log->Speed(0);
  run.writers = static_cast<DWORD>(doc.m_writerIndexes.size());
  run.copies = static_cast<LONG>(doc.m_copies);
  run.output.firstIsRecorder = run.writers > 0 && doc.m_writerIndexes[0] == kImageRecorder;
  // The count starts at none of this run's copies: an earlier run's count
  // would otherwise stand until this run's first copy ends, and for good
  // when it is stopped before. An image file is written once.
  auto showCopies = [&] { m_log->Copies(run.output.firstIsRecorder ? 1u : static_cast<DWORD>(run.copies), 0, 0); };
  showCopies();
  if (run.copies != 0 && run.copies < static_cast<LONG>(run.writers)) {
    const int answer = m_log->MessageBoxA(kYesNoCancelQuestion, kAskFewCopies, run.copies, run.writers);
    if (answer == IDYES) run.copies = static_cast<LONG>(run.writers);
    else if (answer != IDNO) return FALSE;
    showCopies();
  }
  // 2. A plain ISO file holds one data track.
  if (run.output.firstIsRecorder && !doc.m_targetNames.empty() && EndsWithIso(doc.m_targetNames[0])) {
    if (doc.m_targetTOC.SessionTot() != 1 || doc.m_targetTOC.TrackTot() != 1) {
      RunEvent(run, 2, 3, kEvtIsoOneTrack);
      return FALSE;
    }
    run.output.isoTarget = TRUE;
  }
  // The image file as it is before the run: one that is not written whole
  // does not stay under its name. A native image that already holds
  // sessions gets the layout behind them; a plain ISO file is written anew.
  std::optional<CImageTarget> imageTarget;
  // A name ending in ".cue" gets a cue sheet with its BIN, made from the
  // program's own image that the recorder writes beside it.
  std::optional<CImageOutput> cueSheet;
  if (run.output.firstIsRecorder && !doc.m_targetNames.empty() && !doc.m_targetNames[0].IsEmpty()) {
    CImageOutput output(doc.m_targetNames[0]);
    if (output.GetKind() == CImageOutput::kCue) {
      cueSheet.emplace(output);
      if (!cueSheet->Prepare(m_log, static_cast<LPCSTR>(run.sourceText))) return FALSE;
      run.imageFile = cueSheet->WorkName();
    } else {
      imageTarget.emplace(doc.m_targetNames[0], !run.output.isoTarget);
    }
  }
  // 3. The tree is held while the job runs.
  if (!HoldLayoutTree(run)) return FALSE;

  BOOL result = FALSE;
  BOOL devicesStep = FALSE;  // the end steps of a run that reached the devices
  do {
    if (!CheckAppendMedium(run)) break;
    // 5.
    if (doc.m_cav) RunEvent(run, 0, 3, kEvtCav);
    if (!PrepareBootImage(run) || !PrepareLayoutFiles(run)) break;
    // 11.
    if (IsAbortRequested()) break;
    run.prep->FilterSourceDrives(1);
    run.held.filtered = TRUE;
    if (WrittenSessions(doc.m_targetTOC) > 1 && !run.prep->EraseFirst())
      run.record->m_startAddress = TocEntry(doc, 1)->TOCSize(nullptr);
    devicesStep = TRUE;
    if (IsAbortRequested()) break;
    if (!CheckCopyDevices(run)) break;
    result = RunLayoutCopies(run);
  } while (false);

  BOOL whole = EndDiscCopy(run, result, devicesStep);
  if (!whole && imageTarget) imageTarget->Failed(m_log, static_cast<LPCSTR>(run.sourceText));
  if (cueSheet) whole = cueSheet->Finish(whole, m_devices, m_log, static_cast<LPCSTR>(run.sourceText), m_abortEvent);
  return whole;
}

// Step 3 of a mastering run: the layout tree is held (its window disabled,
// the volume texts stored) while the job runs. FALSE when there is no layout.
BOOL CMivoSession::HoldLayoutTree(SDiscCopyRun& run) {
  CLayoutModel& layout = *run.layout;
  CFSDataBase& source = *run.source;
  CCdpImageData& record = *run.record;
  const HWND tree = run.tree;
  if (layout.layoutMode == LayoutMode::kNone) return FALSE;
  if (tree != nullptr) EnableWindow(tree, FALSE);
  run.prep->ClearRunCounters();
  source.StoreVolumeTexts(record);
  run.savedRecord = record;
  run.savedBoot = layout.boot;
  run.held.treeHeld = TRUE;
  return TRUE;
}

// Step 4: the layout against the medium it appends to. FALSE when the
// medium changed since the layout was made.
BOOL CMivoSession::CheckAppendMedium(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  CCdxTOC& target = doc.m_targetTOC;
  auto tocEntry = [&](size_t i) { return TocEntry(doc, i); };
  // 4. The layout against the medium it appends to.
  if (tocEntry(2) == nullptr) {
    RunEvent(run, 2, 3, kEvtMediumChanged);
    return FALSE;
  }
  CCdxTOC& medium = *tocEntry(1);
  if (target.TrackTot() > 0) {
    BOOL same;
    if (medium.TrackTot() > 0)
      same = target.SessionGet(0).TrackTot() > 0 && medium.SessionGet(0).TrackTot() > 0 &&
             target.SessionGet(0).TrackGet(0).m_medium.GetState() ==
                 medium.SessionGet(0).TrackGet(0).m_medium.GetState();
    else same = run.prep->EraseFirst() || run.prep->QuestionFlag() != 1;
    if (!same) {
      RunEvent(run, 2, 3, kEvtMediumChanged);
      return FALSE;
    }
  }
  return TRUE;
}

// Step 6: the boot image of a data layout that starts a disc, read from a
// floppy when it names one. FALSE ends the run.
BOOL CMivoSession::PrepareBootImage(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *run.layout;
  const HWND tree = run.tree;
  CCdxTOC& target = doc.m_targetTOC;
  auto tocEntry = [&](size_t i) { return TocEntry(doc, i); };
  // 6. Boot image.
  const DWORD mode = layout.layoutMode;
  if ((mode == LayoutMode::kData || mode == LayoutMode::kMixed || mode == LayoutMode::kDataOther) &&
      WrittenSessions(*tocEntry(2)) <= 1 && doc.m_boot) {
    if (!layout.bootConfirmed) {
      const int answer = m_log->MessageBoxA(kYesNoCancelQuestion, kAskBootSettings);
      if (answer == IDCANCEL) return FALSE;
      if (answer == IDYES && tree != nullptr) {
        SendMessage(tree, WM_COMMAND, kCmdBootSettings, 0);
        // The tree's window sets the event when its sheet closes; a window
        // that is gone never does, so the Abort ends the wait as well.
        const HANDLE waits[2] = {layout.BootEvent(), m_abortEvent};
        if (WaitForMultipleObjects(m_abortEvent != nullptr ? 2 : 1, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
          layout.bootConfirmed = 1;
          ResetEvent(layout.BootEvent());
        }
      }
    }
    if (!IsAbortRequested()) {
      BootInfo boot = layout.boot;
      const CString from = boot.BootSource;
      if (from.CompareNoCase("A:") != 0 && from.CompareNoCase("B:") != 0) {
        struct stat st {};
        if (stat(static_cast<LPCSTR>(from), &st) != 0 || !S_ISREG(st.st_mode) || access(from, R_OK) != 0) {
          RunEvent(run, 2, 3, kEvtBootImageMissing, static_cast<LPCSTR>(from));
          return FALSE;
        }
        boot.ImageSize = static_cast<DWORD>(st.st_size);
      } else {
        if (m_log->MessageBoxA(kOkCancelQuestion, kAskInsertFloppy, "", static_cast<LPCSTR>(boot.CatalogName),
                               static_cast<LPCSTR>(from)) != IDOK)
          return FALSE;
        CString folder;
        if (m_options) m_options->GetTempFolder(folder);
        CString image;
        CReadFloppy floppy(m_log, m_abortEvent);
        if (!CdxGetTempFileName(folder, image) || !floppy.ReadFloppyToImage(from, image)) {
          if (!image.IsEmpty()) DeleteFile(image);
          RunEvent(run, 2, 3, kEvtFloppyFailed);
          return FALSE;
        }
        run.bootImage = image;
        boot.BootSource = image;
        boot.ImageSize = static_cast<DWORD>(FileLength(image));
        m_log->Progress(0);
      }
      layout.boot = boot;
    }
    run.prep->UpdateCapacityStatus(90, TRUE);
    const DWORD size = target.SessionTot() ? target.TOCSize(nullptr) : 0;
    if (tocEntry(2) != nullptr) *tocEntry(2) = target;
    const BOOL overburn = Option(0x2000);
    if ((overburn && size > kOverburnLimit) || (!overburn && size > run.prep->CapacityLimit())) {
      RunEvent(run, 0, 3, kEvtTooBig);
      return FALSE;
    }
  }
  return TRUE;
}

// Steps 7-10: the layout to write, its files buffered and checked, the
// medium erased first when asked. FALSE ends the run.
BOOL CMivoSession::PrepareLayoutFiles(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *run.layout;
  CFSDataBase& source = *run.source;
  CCdpImageData& record = *run.record;
  CCdxTOC& target = doc.m_targetTOC;
  auto tocEntry = [&](size_t i) { return TocEntry(doc, i); };
  CCdxTOC& medium = *tocEntry(1);
  // 7. The layout to write, and the state the writers' media must have.
  *tocEntry(2) = target;
  run.savedToc = target;
  run.savedRecord = record;
  if (run.prep->TargetState() == -1 && (doc.m_writeMode & 1)) {
    // A blank medium (no session, or an open one) is state 0.
    if (medium.SessionTot() == 0 || medium.SessionGet(0).m_type == 4 || medium.SessionGet(0).TrackTot() == 0)
      run.prep->SetTargetState(0);
    else run.prep->SetTargetState(medium.SessionGet(0).TrackGet(0).m_medium.GetState());
  }
  // 8. Files buffered before writing.
  if (layout.totals.bufferBytes != 0) {
    DWORD error = 0;
    if (!source.CreateTempBuffer(error)) {
      if (error == 0xFFFFFFFFu) RunEvent(run, 2, 3, kEvtBufferFailed);
      else RunEvent(run, 3, 3, error);
      return FALSE;
    }
    run.held.buffered = TRUE;
    RunEvent(run, 0, 3, kEvtBuffered, static_cast<LPCSTR>(CdxGetSizeDescription(layout.totals.bufferBytes, 0)),
             static_cast<LPCSTR>(CdxGetSizeDescription(layout.totals.bufferFiles, 0)));
  }
  // 9. Erase first.
  if (!IsAbortRequested() && run.prep->EraseFirst()) {
    run.prep->EraseTargetMedium();
    tocEntry(2)->m_capacity = run.savedToc.m_capacity = target.m_capacity;
  }
  m_log->Progress(0);
  // 10. The layout's files.
  if (!IsAbortRequested() && layout.layoutMode != LayoutMode::kAudio) {
    RunEvent(run, 0, 3, kEvtCheckFiles);
    BOOL rebuild = FALSE;
    const DWORD before = layout.totals.fileCount;
    if (before != 0) {
      const DWORD left = run.prep->VerifySourceFiles();
      if (left == 0) {
        RunEvent(run, 0, 4, kEvtNoFilesLeft);
        return FALSE;
      }
      // Rows were removed: the layout's TOC is built again.
      rebuild = left != before;
    }
    // A layout whose items are all audio tracks (no data bytes, every
    // file counted as a track) is written in 2352-byte blocks.
    const SLayoutTotals& totals = layout.totals;
    if (totals.totalBytes == 0 && totals.fileCount != 0 && totals.audioTracks == totals.fileCount + 2) {
      layout.layoutMode = LayoutMode::kAudio;
      run.prep->LocateLayoutNodes();
      rebuild = TRUE;
    }
    if (rebuild) {
      if (!run.prep->PrepareWrite(1)) return FALSE;
      target = *tocEntry(2);
      run.savedToc = target;
      run.savedRecord = record;
    }
  }
  return TRUE;
}

// Step 12: devices and writers to write with, and the blocks a transfer
// carries. FALSE ends the run.
BOOL CMivoSession::CheckCopyDevices(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  // 12. Devices.
  if (m_devices->DeviceTot(0, m_log) == 0) {
    RunEvent(run, 2, 4, kEvtNoDevices);
    return FALSE;
  }
  if (run.writers == 0) {
    RunEvent(run, 2, 4, kEvtNoWriters);
    return FALSE;
  }
  if (doc.m_blocksPerTransfer == 0) doc.m_blocksPerTransfer = 32;
  if (!run.output.firstIsRecorder) {
    DWORD blocks = 32;
    for (DWORD w : doc.m_writerIndexes) {
      CCdxDeviceInfo info;
      if (m_devices->DeviceGet(w, info, 0, m_log) && info.m_BlocksMax != 0) blocks = std::min(blocks, info.m_BlocksMax);
    }
    doc.m_blocksPerTransfer = blocks;
  }
  return TRUE;
}

// The end steps of a mastering run: the devices closed, the tree given back,
// the temporary files deleted and the sources that could not be read
// reported. Returns whether the run wrote every copy whole.
BOOL CMivoSession::EndDiscCopy(SDiscCopyRun& run, BOOL result, BOOL devicesStep) {
  CMivoDoc& doc = *m_doc;
  CLayoutModel& layout = *run.layout;
  CFSDataBase& source = *run.source;
  CCdpImageData& record = *run.record;
  const HWND tree = run.tree;
  if (devicesStep || run.reader != nullptr || run.writer != nullptr) {
    if (run.end.ejectAtEnd && run.reader != nullptr && (!doc.m_throughImage || run.pass.tempPhase)) {
      for (DWORD s = 0; s < run.savedToc.SessionTot(); ++s) {
        for (DWORD t = 0; t < run.savedToc.SessionGet(s).TrackTot(); ++t) {
          CCdxMedium m = run.savedToc.SessionGet(s).TrackGet(t).m_medium;
          if (run.reader->MediumMount(m, 0xFFFFFFFFu)) run.reader->MediumRelease(1);
        }
      }
    }
    CloseCopyDevices(run);
  }
  if (run.held.buffered || doc.m_throughImage) source.ReleaseTempFile();
  if (run.queue != nullptr) m_devices->QueueFree(run.queue, m_log);
  record = run.savedRecord;
  if (tree != nullptr) EnableWindow(tree, TRUE);
  m_log->Cache(0);
  m_log->Progress(0);
  // No job-done signal here: the view takes it for the end of the thread and
  // waits for the thread, while the run still removes a cut-off image, closes
  // the devices and logs its last events. The job's own end sends it.
  if (run.held.filtered) run.prep->FilterSourceDrives(0);
  source.ResetWalk();
  run.prep->ClearRunCounters();
  layout.boot = run.savedBoot;
  if (!run.bootImage.IsEmpty()) DeleteFile(run.bootImage);
  if (doc.m_throughImage && !run.tempImage.IsEmpty() && !run.output.network) DeleteFile(run.tempImage);
  BOOL failedPaths = FALSE;
  if (layout.layoutMode != LayoutMode::kAudio) {
    // A source that could not be read spoils the copy it was written to.
    for (const CString& path : source.failedPaths) {
      RunEvent(run, 2, 3, kEvtSourceFailed, static_cast<LPCSTR>(path));
      failedPaths = TRUE;
    }
    source.failedPaths.clear();
    if (tree != nullptr) PostMessage(tree, WM_COMMAND, kCmdFailedPaths, 0);
  }
  return result && !failedPaths;
}

BOOL CMivoSession::RunLayoutCopies(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  // A test write into an image file has no recorder to test: nothing is
  // written, not even an empty file.
  if ((doc.m_writeMode & 4) && !(doc.m_writeMode & 3) && !doc.m_writerIndexes.empty()) {
    CCdxDeviceInfo first;
    if (m_devices->DeviceGet(doc.m_writerIndexes[0], first, 0, m_log) && first.Virtual()) {
      RunEvent(run, 1, 3, kEvtTestIntoImage);
      return TRUE;
    }
  }
  // What the reader keeps of the resolved tracks' media for the writing
  // passes (a layout's image engine, taken over by a mount with -1) goes
  // when the copies end, however they end: a copy refused or stopped before
  // its pass would otherwise never free it.
  struct KeptSources {
    CCdxTOC& toc;
    ~KeptSources() {
      for (DWORD s = 0; s < toc.SessionTot(); ++s)
        for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t)
          CCDImage::ReleaseKept(toc.SessionGet(s).TrackGet(t).m_medium);
    }
  } keptSources{run.savedToc};
  if (!OpenReadyDevices(run) || !PrepareLayoutCopies(run)) return FALSE;

  for (;;) {
    if (IsAbortRequested()) {
      run.end.allGood = FALSE;
      break;
    }
    NameLayoutCopy(run);
    if (!SelectCopyUnits(run) || !MountCopyTarget(run)) {
      run.end.allGood = FALSE;
      break;
    }
    if (!run.pass.imageWritten) SetCopyJobFlags(run);
    if (!WriteCopyPasses(run)) {
      run.pass.tempPhase = FALSE;
      run.end.allGood = FALSE;
      break;
    }
    if (!EndLayoutCopy(run)) break;
  }
  const BOOL wanted = run.end.untilStopped ? run.done > 0 : run.done >= run.copies;
  return run.end.allGood && wanted && !run.end.stopped ? TRUE : FALSE;
}

// Step 6 of the copies: the devices are opened and the target is ready:
// again after every reopening (the recorders after the temporary image, each copy through
// the image).
BOOL CMivoSession::OpenReadyDevices(SDiscCopyRun& run) {
  if (!OpenCopyDevices(run)) return FALSE;
  while (!run.writer->WaitReady(30000, &run.target, 1, nullptr)) {
    if (m_log->MessageBoxA(kOkCancelStop, kAskTargetNotReady) != IDOK) return FALSE;
  }
  return TRUE;
}

// Steps 7-8 of the copies: the layout logged, the label and the tracks
// from other media prepared, the layout checked. FALSE ends the run.
BOOL CMivoSession::PrepareLayoutCopies(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  CCdpImageData& record = *run.record;
  // 7.
  LogTocDescription(run.savedToc);
  RunEvent(run, 0, 3, kEvtLayoutReady);
  if (doc.m_writerIndexes[0] == kImageRecorder) run.copies = 1;
  run.end.untilStopped = run.copies == 0;
  run.writeMode = doc.m_writeMode;
  if ((run.writeMode & 8) && !PrepareLabel()) return FALSE;
  run.end.askNoMedium = (Confirmations() & 0x4) != 0;
  // 8. The tracks that come from other media, and the layout's checks.
  CCdxMedium resolvedMedium;
  if (!ResolveSourceTracks(run, run.savedToc, resolvedMedium) || !CheckSourceToc(run.savedToc) ||
      !(run.copies >= 1 || run.end.untilStopped))
    return FALSE;
  run.projectVerify = doc.m_writeMode & 2;
  run.every = m_options ? m_options->GetVerifyEvery() : 1;
  run.tracks.numbered = SplitVolumeTemplate(record.m_volumeId, run.volumeTemplate, run.volumeStart);
  return TRUE;
}

// Steps 2-3 of a copy: whether it is verified, and its volume name.
void CMivoSession::NameLayoutCopy(SDiscCopyRun& run) {
  CCdpImageData& record = *run.record;
  // 2. Verify: every copy (1), none (0), or the first and every v-th copy.
  run.writeMode &= ~2u;
  if (run.projectVerify && (run.every == 1 || (run.every >= 2 && run.copyIndex % static_cast<DWORD>(run.every) == 0)))
    run.writeMode |= 2;
  // 3. The volume name of this copy: start number plus the good copies.
  if (run.tracks.numbered) {
    const CString name = NumberVolumeName(run.volumeTemplate, run.volumeStart + run.done);
    if (name.GetLength() < 33) {
      std::memset(record.m_volumeId, 0, sizeof(record.m_volumeId));
      std::memcpy(record.m_volumeId, static_cast<LPCSTR>(name), static_cast<size_t>(name.GetLength()));
      if (!run.output.imageWriter && run.layout->layoutMode != LayoutMode::kAudio && !run.pass.tempPhase)
        run.target.SetDataBase(&record, 0);
    }
  }
}

// Step 4 of a copy: the units that write it, with media in them. FALSE
// ends the run.
BOOL CMivoSession::SelectCopyUnits(SDiscCopyRun& run) {
  // 4. Units.
  if (!run.output.imageWriter && !run.output.network && !run.pass.tempPhase) {
    SelectUnitsForCopy(run.unitsLast, run.goodLast, run.cluster, run.done, run.copies,
                       static_cast<LONG>(run.source->mediumKind), run.writer);
    if (!(run.jobFlags & kJobTestWrite)) {
      BOOL cancelled = FALSE;
      while (!run.writer->WaitReady(4000, &run.target, 0, nullptr) && !IsAbortRequested()) {
        if (m_log->MessageBoxA(kOkCancelInformation, kAskInsertMedia) != IDOK) {
          run.prep->SetTargetState(1);
          run.end.stopped = TRUE;
          cancelled = TRUE;
          break;
        }
        SelectUnitsForCopy(run.unitsLast, run.goodLast, run.cluster, run.done, run.copies,
                           static_cast<LONG>(run.source->mediumKind), run.writer);
      }
      if (cancelled) return FALSE;
    }
    run.writer->ActiveUnits(0, run.cluster);
  } else {
    // An image file or a network recorder is one unit.
    run.cluster.SetTotActiveUnit(1);
    run.writer->ActiveUnits(1, run.cluster);
  }
  return TRUE;
}

// Steps 5-8 of a copy: label, login and the target mounted, with room for
// the layout behind its last session. FALSE ends the run.
BOOL CMivoSession::MountCopyTarget(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  // 5. Label and mount flags.
  if (run.writeMode & 8) {
    LabelMedium(run.target, 0, 0, static_cast<DWORD>(run.failed));
  } else {
    CCdxMediumLabel empty;
    run.target.Label(1, empty);
  }
  const DWORD mountFlags = run.pass.tempPhase ? 1u : (doc.m_printFirst ? 0x100u : 0u);
  // 6. Network login.
  if (run.output.network && NetworkLogin(run.target) != 0) return FALSE;
  // 7. Mount the target.
  BOOL mounted = FALSE;
  for (;;) {
    if (run.writer->MediumMount(run.target, mountFlags)) {
      mounted = TRUE;
      break;
    }
    if (run.target.GetState() != -5) break;
    if (!run.end.askNoMedium && run.copies == 0) break;
    if (m_log->MessageBoxA(kOkCancelExclamation, (run.writeMode & 2) ? kAskNoMediumVerify : kAskNoMedium) != IDOK)
      break;
  }
  if (!mounted) return FALSE;
  // 8. The target medium takes the layout behind its last session.
  CCdxTOC onMedium;
  BOOL fits = run.writer->TOCRead(onMedium, 0);
  if (!fits) {
    const LONG state = run.target.GetState();
    fits = (state >= 0 || state == -1 || state == -2) && run.target.IsErasable();
  }
  if (fits && !run.output.imageWriter && !run.output.network && !run.pass.tempPhase) {
    // A blank medium, or one whose last session is open and empty.
    const DWORD n = onMedium.SessionTot();
    fits = n == 0 || (onMedium.SessionGet(n - 1).m_type == 4 && onMedium.SessionGet(n - 1).TrackTot() == 0);
  }
  if (!fits) {
    RunEvent(run, 2, 4, kEvtMediumClosed);
    run.end.stopped = TRUE;
    return FALSE;
  }
  // The layout must fit on the medium in the recorder before its first
  // block is written: the layout may have been measured against another
  // recorder's disc. Beyond the capacity only with overburning (a CD up to
  // its longest length), and after the user agreed.
  if (!run.output.imageWriter && !run.output.network && !run.pass.tempPhase && onMedium.m_capacity != 0) {
    const DWORD size = run.savedToc.SessionTot() > 0 ? run.savedToc.TOCSize(nullptr) : 0;
    if (size > onMedium.m_capacity) {
      const BOOL dvd = (run.target.GetMediumType() & CDX_MEDIUM_DVD) != 0;
      if (!Option(0x2000) || dvd || size > kOverburnLimit) {
        RunEvent(run, 2, 3, kEvtTooBig);
        run.end.stopped = TRUE;
        return FALSE;
      }
      if ((Confirmations() & 0x8) && m_log->MessageBoxA(kOkCancelQuestion, kAskOverburn) != IDOK) {
        run.end.stopped = TRUE;
        return FALSE;
      }
    }
  }
  return TRUE;
}

// Step 9 of a copy: the job flags (not again for the copies from a
// temporary image).
void CMivoSession::SetCopyJobFlags(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  run.method = Option(0x8000) ? CdxWriteTAO : CdxWriteDAO;
  const BOOL dvd = (run.target.GetMediumType() & CDX_MEDIUM_DVD) != 0;
  DWORD speed = (dvd ? doc.m_dvdSpeed : doc.m_cdSpeed) & 0xFFu;
  if (speed == 0 || speed >= 129) {
    speed = run.writerInfo.WriteSpeedRange(0, run.target.IsMounted() && run.target.IsErasable(),
                                           doc.m_dvdFlag ? CdxSpeedDVD : CdxSpeedCD);
    if (speed < 1 || speed > 128) speed = doc.m_dvdFlag ? 2 : 8;
  }
  DWORD flags = speed | (run.output.isoTarget ? kJobPlainTrackFile : 0u);
  // A test write runs before the first copy's write; in a run that only
  // tests, every pass is a test write. An image file has nothing to test:
  // its passes write (the temporary image tests nothing either, the
  // recorders' test follows from it).
  const BOOL testable = !run.output.imageWriter || run.pass.tempPhase;
  if (testable && (run.writeMode & 4)) {
    if (!(run.writeMode & 3)) run.pass.testRunning = TRUE;
    else if (run.pass.testRunning) run.pass.testRunning = FALSE;
    else if (!run.pass.testDone) run.pass.testRunning = TRUE;
  }
  if (run.end.untilStopped) run.end.ejectAtEnd = TRUE;
  const DWORD defaults = m_options ? m_options->GetDefaults() : 0;
  if (m_options && !m_options->IsBurnProofOn(static_cast<int>(run.writer->UnitTot())))
    flags |= kJobNoUnderrunProtection;
  if (!(defaults & 0x8000000u)) flags |= kJobFinalise;
  if (defaults & 0x80000u) flags |= kJobPackedRw;
  if (defaults & 0x2000000u) flags |= kJobShortLeadOut;
  if (Option(0x1000)) flags |= kJobCdText;
  // An ISO file holds the user data of each block and nothing else: raw
  // blocks or sub-channels written into it would make it no ISO image.
  if (Option(0x2) && !run.output.isoTarget) flags |= kJobSubChannels;
  run.baseFlags = flags;
}

// Step 10 of a copy: its passes (test write, write, verify). FALSE when
// one failed.
BOOL CMivoSession::WriteCopyPasses(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  CCdpImageData& record = *run.record;
  // 10. Passes: test write, write, verify.
  BOOL passFailed = FALSE;
  for (;;) {
    run.unitsThis = run.output.network ? 1 : static_cast<LONG>(run.cluster.GetTotActiveUnit());
    run.passStart = static_cast<LONGLONG>(time(nullptr));
    // The layout's CD-Text goes into the lead-in packs.
    if (Option(0x1000)) {
      if (!run.held.albumBuilt) {
        BuildTextAlbum(run.savedToc, record);
        run.held.albumBuilt = TRUE;
      }
      run.savedToc.CDTextEncode();
    }
    DWORD flags = run.baseFlags | (run.pass.testRunning ? kJobTestWrite : 0u);
    const DWORD defaults = m_options ? m_options->GetDefaults() : 0;
    if (Option(0x4) && !run.output.isoTarget) flags |= kJobRaw;
    if (defaults & 0x2000000u) flags |= kJobShortLeadOut;
    if (run.output.network && (run.writeMode & 2)) flags |= kJobNetworkVerify;
    static const DWORD kPaneBits[4] = {kJobSpeedControl, kJobReadBoost, kJobLaserPower, kJobCompression};
    for (int i = 0; i < 4; ++i)
      if (doc.m_writerOption[static_cast<size_t>(i)]) flags |= kPaneBits[i];
    if (doc.m_dvdJob && doc.m_dvdFlag) flags |= kJobBookType;
    run.jobFlags = flags;
    run.result = run.cluster;
    if (!WriteLayoutCopy(run, run.savedToc) || run.end.stopped) {
      passFailed = TRUE;
      break;
    }
    m_log->Progress(100);
    m_log->Cache(0);
    if (run.pass.testRunning && (run.writeMode & 3) && !run.pass.tempPhase && !IsAbortRequested()) {
      run.pass.testRunning = FALSE;
      run.pass.testDone = TRUE;
      run.baseFlags &= ~kJobTestWrite;
      continue;
    }
    if (!run.output.network && (run.writeMode & 2) && !run.pass.verifyDone && !run.pass.tempPhase &&
        !IsAbortRequested()) {
      run.method = CdxWriteVerify;
      run.pass.verifyDone = TRUE;
      continue;
    }
    break;
  }
  return !passFailed;
}

// The end of a copy: its media released, the copy counted, and the next
// media asked for. FALSE ends the run.
BOOL CMivoSession::EndLayoutCopy(SDiscCopyRun& run) {
  CMivoDoc& doc = *m_doc;
  // 6. Release.
  LONG good = run.output.network ? 1 : static_cast<LONG>(run.result.GetTotActiveUnit());
  // A layout whose sources could not all be read gives no good copy, and
  // another copy would miss the same files: the run ends after this one.
  const BOOL sourcesFailed = !run.source->failedPaths.empty();
  if (sourcesFailed) good = 0;
  if (!run.output.network) {
    CCdxActiveCluster release = run.result;
    if (IsAbortRequested()) {
      release.ReverseStatus(run.writers);
    } else {
      ChooseEjectedUnits(release, run.writers, m_options ? m_options->GetEjectType() : 0,
                         m_options && (m_options->GetDefaults() & 0x80000u));
    }
    run.writer->MediumRelease(&release);
  }
  if (run.unitsThis > good) run.failed += run.unitsThis - good;
  run.unitsLast = run.unitsThis;
  run.goodLast = good;
  if (good < run.unitsThis) run.end.allGood = FALSE;
  const BOOL testOnly = (run.writeMode & 4) && !(run.writeMode & 3);
  // 7. Counting: a test pass of a run that only tests counts as its copy.
  if (!run.pass.tempPhase) {
    run.done += good;
    const CString elapsed = ElapsedText(run.passStart);
    if (run.output.network) {
      CString name;
      run.writerInfo.Name(name, 1, 1);
      RunEvent(run, 0, 3, kEvtNetworkDone, static_cast<LPCSTR>(name));
    } else if (run.end.untilStopped) {
      RunEvent(run, 0, 3, good > 1 ? kEvtPassDone + 3 : kEvtPassDone + 1, static_cast<DWORD>(run.done),
               static_cast<LPCSTR>(elapsed), static_cast<DWORD>(run.failed));
    } else {
      RunEvent(run, 0, 3, good > 1 ? kEvtPassDone + 2 : kEvtPassDone, static_cast<DWORD>(run.done),
               static_cast<DWORD>(run.copies), static_cast<LPCSTR>(elapsed), static_cast<DWORD>(run.failed));
    }
    m_log->Copies(static_cast<DWORD>(run.copies), static_cast<DWORD>(run.done), static_cast<DWORD>(run.failed));
  }
  ++run.copyIndex;
  if (sourcesFailed) {
    run.end.allGood = FALSE;
    return FALSE;
  }
  // 9. The temporary image is written: the copies come from it.
  if (run.pass.tempPhase) {
    run.pass.tempPhase = FALSE;
    run.pass.imageWritten = TRUE;
    // The recorders' first copy follows: the image pass was no copy of theirs.
    run.unitsLast = run.goodLast = 0;
    CloseCopyDevices(run);
    if (!OpenReadyDevices(run)) {
      run.end.allGood = FALSE;
      return FALSE;
    }
    if (run.output.network) {
      run.target.SetName(run.tempImage, 0);
    }
    run.pass.verifyDone = FALSE;
    AcknowledgeAbort();
    return TRUE;
  }
  // A run that only tests ends after the test of its copies (until-stopped:
  // after one test), or after a test that failed.
  if (testOnly && good == 0) return FALSE;
  // A run asked to stop (by its user, or by a data error, which sets the
  // same event) ends with this copy: it asks for no further media.
  if (IsAbortRequested()) return FALSE;
  const BOOL more = testOnly ? !run.end.untilStopped && run.done < run.copies
                             : run.end.untilStopped || run.done < run.copies;
  if (!more) return FALSE;
  // 8. The next media.
  if (!run.output.imageWriter && !run.output.network) {
    m_log->Progress(0);
    m_log->Cache(0);
    const DWORD left = run.end.untilStopped
                           ? run.writer->UnitTot()
                           : std::min<DWORD>(run.writer->UnitTot(), static_cast<DWORD>(run.copies - run.done));
    // Cancel ends the run; a counted run that stops short is not whole.
    if (!run.pass.testRunning && m_log->MessageBoxA(kOkCancelQuestion, kAskNextMedia, left) != IDOK) return FALSE;
  } else if (good == 0) {
    // An image file or network job that failed is not tried again.
    return FALSE;
  }
  // 10. Next copy.
  run.end.ejectAtEnd = TRUE;
  run.pass.verifyDone = FALSE;
  run.end.stopped = FALSE;
  AcknowledgeAbort();
  if (doc.m_throughImage && run.pass.imageWritten) {
    CloseCopyDevices(run);
    if (!OpenReadyDevices(run)) {
      run.end.allGood = FALSE;
      return FALSE;
    }
  }
  return TRUE;
}

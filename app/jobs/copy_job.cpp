// The copy job: reader to writer, disc copy, disc to image and image to
// disc. One run writes the copies pass after pass, each pass one disc on
// every active unit of the writer cluster.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "core/startup.h"
#include "core/utilities.h"
#include "core/value_helpers.h"
#include "jobs/job_text.h"
#include "jobs/mivo_session.h"
#include "jobs/write_meter.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"

namespace {

constexpr UINT kYesNoCancelExclamation = MB_YESNOCANCEL | MB_ICONEXCLAMATION;
constexpr UINT kOkCancelExclamation = MB_OKCANCEL | MB_ICONEXCLAMATION;
constexpr UINT kOkCancelQuestion = MB_OKCANCEL | MB_ICONQUESTION;
constexpr UINT kRetryCancelExclamation = MB_RETRYCANCEL | MB_ICONEXCLAMATION;

// A drive outside a changer carries 0xFFFFFFFF as its changer number, so number 0 counts as a real
// changer.
bool IsChanger(const CCdxDeviceInfo& info) { return info.Changer() != 0xFFFFFFFFu; }

// The end of the last session of a layout.
DWORD LayoutEnd(const CCdxTOC& toc) {
  // Without this exit the unsigned count minus one would wrap to 0xFFFFFFFF and address a session
  // that does not exist.
  if (toc.SessionTot() == 0) return 0;
  const DWORD last = toc.SessionTot() - 1;
  return toc.SessionAddress(last) + toc.SessionGet(last).SessionSize();
}

// The blocks a layout uses and the free blocks of a medium's layout; a blank
// medium has no session and all of its capacity free.
DWORD UsedBlocks(const CCdxTOC& toc) { return toc.SessionTot() == 0 ? 0 : toc.TOCSize(nullptr); }

DWORD FreeBlocks(const CCdxTOC& toc) {
  const DWORD used = UsedBlocks(toc);
  // An overfull medium yields 0 instead of a wrapped difference: a capacity of 300000 with 310000
  // blocks used would otherwise come out as 4294957296 free blocks.
  return toc.m_capacity > used ? toc.m_capacity - used : 0;
}

}  // namespace

// Runs passes until a step breaks the loop. Each break leads to FinishCopyJob, so a step may leave
// its media and devices as recorded in run and simply return FALSE. The exits before the loop skip
// that clean-up, as no medium has been mounted here by then.
BOOL CMivoSession::RunCopyJob(CCdxCDReader*& reader, CCdxCDWriter*& writer, CCdxMedium& source, CCdxMedium& target) {
  if (reader == nullptr) return FALSE;
  SCopyJobRun run(reader, writer, source, target);
  run.current = reader;
  run.among = IsReaderAmongWriters();
  // A reader among the writers starts the run without a writer; CopyThroughImage opens the cluster
  // after it has closed the reader. The parameter is a reference, so the caller's pointer is
  // cleared too.
  if (run.among) writer = nullptr;
  else if (writer == nullptr) return FALSE;
  if (!PrepareLabel()) return FALSE;
  // FALSE is not necessarily a failure: a test write into an image file stops here with run.result
  // TRUE.
  if (!SetUpCopyJob(run)) return run.result;

  // A disc target is the unit of the cluster that matches the source's unit;
  // an image file or a network job keeps its own description.
  if (target.IsDisc() && source.IsDisc()) target.SetIndex(source.GetIndex(), 0);
  for (;;) {
    if (!MountPassSource(run) || !MountPassTarget(run)) break;
    // While imageMade is set, later passes read the image already there instead of making it
    // again.
    if (run.writeIt && m_doc->m_throughImage && !run.imageMade && !CopyThroughImage(run)) break;
    if (run.writeIt && run.among) {
      const ECopyStep step = SwapReaderAmongWriters(run);
      if (step == ECopyStep::kStop) break;
      // The swap has already released the media and closed the writer, so this pass is neither
      // released nor counted below.
      if (step == ECopyStep::kNextPass) continue;
    }
    // 12. Write.
    if (run.writeIt && run.writer != nullptr) {
      // The layout is copied before it is checked, so repairs touch targetToc and leave sourceToc
      // alone. A DVD layout skips the check.
      CopyTocInfo(run.targetToc, run.sourceToc);
      if (!run.targetToc.IsDVD() && !CheckSourceToc(run.targetToc)) break;
      run.copyOk = CopyDisc(run.current, run.writer, run.readerInfo, run.writerInfo, run.targetToc, run.simulationDone,
                            run.active, static_cast<DWORD>(run.done + 1), run.skipVerify, run.verifyOnly,
                            m_doc->m_writeQueue);
    }

    // A pass with writeIt FALSE comes here as well. Its copyOk is still FALSE from
    // MountPassTarget, so its units count as failed, unless the source layout could not be read,
    // which ends the run before counting.
    if (!ReleaseAndCountPass(run)) break;
  }
  FinishCopyJob(run);
  return run.result;
}

// The run's settings from the project, the copies asked against the
// writers and the write queue. FALSE ends the run with `run.result`.
BOOL CMivoSession::SetUpCopyJob(SCopyJobRun& run) {
  CMivoDoc& doc = *m_doc;
  run.reader->InfoGet(run.readerInfo, 0);
  if (run.among) run.writerInfo = run.readerInfo;
  else run.writer->ClusterInfo(run.writerInfo, 0);
  run.readerAuto = IsChanger(run.readerInfo);
  run.writerAuto = IsChanger(run.writerInfo);
  run.targetImage = !run.among && run.writerInfo.Virtual();
  run.targetNetwork = !run.among && run.writerInfo.Network();
  // Device 0 is the image file device; CopyThroughImage opens the same number as its recorder and
  // later as its reader.
  run.sourceImage = doc.m_readerIndex == 0;

  run.mode = doc.m_writeMode;
  // Bit 1 writes, 2 verifies and 4 tests. Mode 2 makes the run verify-only, 3 is a write followed
  // by a verify, and 6 still counts as a test.
  run.verifyOnly = !(run.mode & 1) && !(run.mode & 4) && (run.mode & 2);
  // A test write into an image file has no recorder to test: nothing is
  // written, not even an empty file.
  if (run.writerInfo.Virtual() && (run.mode & 4) && !(run.mode & 3)) {
    LogEvent(*this, 1, 3, kEvtTestIntoImage);
    run.result = TRUE;
    return FALSE;
  }
  run.readerInit = run.readerAuto && doc.m_skipCleanup;
  run.writerInit = run.writerAuto && doc.m_skipCleanup;
  run.writers = static_cast<LONG>(doc.m_writerIndexes.size());

  // -1 stands for no limit in both values. A copy count of 0 has no end of its own, and a reject
  // limit is taken only from 2 to 10000, so 1 is treated as none.
  run.copies = doc.m_copies == 0 ? -1 : static_cast<LONG>(doc.m_copies);
  run.rejectLimit = doc.m_rejectLimit >= 2 && doc.m_rejectLimit <= 10000 ? static_cast<LONG>(doc.m_rejectLimit) : -1;
  // Asks when some writers would stay idle. With 2 copies on 4 writers, Yes raises the count to 4,
  // No keeps 2, and any other answer ends the run with run.result as it stands.
  if (run.copies > 0 && run.copies < run.writers) {
    const int answer = m_log->MessageBoxA(kYesNoCancelExclamation, kAskFewCopies, run.copies, run.writers);
    if (answer == IDYES) run.copies = run.writers;
    else if (answer != IDNO) return FALSE;
  }
  run.wanted = run.copies > 0 ? static_cast<DWORD>(run.copies) : 0;

  // The write queue stays with the document for later runs.
  run.blocks = doc.m_blocksPerTransfer;
  // A queue the document already holds is used again, hence the null test. The test of run.blocks
  // also guards the division: 8 MB with 27 blocks per transfer gives 8388608 / 66096 = 126
  // entries.
  if (!run.targetImage && !run.targetNetwork && !run.verifyOnly && doc.m_writeQueue == nullptr && doc.m_cacheMB >= 1 &&
      doc.m_cacheMB <= 1024 && run.blocks != 0) {
    void* queue = m_devices->QueueAllocate(static_cast<DWORD>(static_cast<ULONGLONG>(doc.m_cacheMB) * 1048576u /
                                                              (run.blocks * 2448u)),
                                           run.blocks * 2448u, 128, m_log,
                                           m_options ? m_options->IsBurnProofOn(run.writers) : 0,
                                           m_options ? static_cast<DWORD>(m_options->GetBurnProofTimeout()) : 0);
    // A failed allocation does not stop the run; CopyDisc is then handed a null queue.
    if (queue != nullptr) {
      doc.m_writeQueue = queue;
      LogEvent(*this, 0, 3, kEvtQueue, doc.m_cacheMB * 1024u);
    }
  }
  return TRUE;
}

// Steps 1-6 of a pass: its media, the source mounted, the units and the
// label of the pass. FALSE ends the run.
BOOL CMivoSession::MountPassSource(SCopyJobRun& run) {
  CMivoDoc& doc = *m_doc;
  // 1. The pass's media.
  m_readerSwapped = FALSE;
  m_log->Copies(run.wanted, static_cast<DWORD>(run.done), static_cast<DWORD>(run.failed));
  // Both descriptions are taken afresh for the pass, so the index, name and label set below are
  // worked out anew each time.
  run.passSource = run.source;
  if (run.among) run.passSource.SetIndex(run.target.GetIndex(), 0);
  run.passTarget = run.target;
  run.localCopies = run.copies;
  // The network recorder gets the job once, as a single local copy, and the wanted number travels
  // with the medium.
  if (run.targetNetwork) {
    run.localCopies = 1;
    if (run.sourceImage) run.passTarget.SetName(run.source.GetName(), 0);
    run.passTarget.SetNetCopies(doc.m_copies);
  }
  LogEvent(*this, 0, 3, kEvtPassStart);

  // 2-3. The source.
  if (!run.readerReady) {
    // The ready flags limit initialisation to the first pass that uses a device.
    // SwapReaderAmongWriters clears both after it has closed its devices.
    if (!run.current->Initialize(run.readerInit)) return FALSE;
    run.readerReady = TRUE;
  }
  if (!run.current->MediumMount(run.passSource, (run.sourceImage && Option(0x10000)) ? 16u : 0u)) return FALSE;
  if (run.passSource.GetState() == 0) {
    LogEvent(*this, 2, 3, kEvtSourceBlank);
    run.result = FALSE;
    return FALSE;
  }
  // 4-6.
  const LONG left = run.localCopies < 0 ? run.writers : run.localCopies - run.done;
  // The last pass may need fewer units than there are writers: 5 copies on 2 writers leave 1 after
  // two good passes. The bound of 0 keeps the count from going negative.
  run.units = std::min<LONG>(run.writers, std::max<LONG>(left, 0));
  if (run.targetNetwork) run.units = 1;
  run.passStart = static_cast<LONGLONG>(time(nullptr));
  // Bit 8 of the mode labels the medium with the numbers of this pass; otherwise an empty label
  // replaces whatever the description carried.
  if (run.mode & 8) {
    LabelMedium(run.passTarget, run.pass, static_cast<DWORD>(run.done), static_cast<DWORD>(run.failed));
  } else {
    CCdxMediumLabel empty;
    empty.Clear();
    run.passTarget.Label(1, empty);
  }
  run.skipVerify = FALSE;
  // While no copy is done, verifying is left to the mode; afterwards only every Nth pass verifies.
  // With 2 writers and N = 3, done = 2 gives 4 / 2 = 2 and skips, while done = 4 gives 6 / 2 = 3
  // and verifies. N = 0 skips all later passes.
  if (run.done != 0) {
    const int every = m_options ? m_options->GetVerifyEvery() : 0;
    run.skipVerify = every == 0 ? TRUE : (((run.done + run.writers) / std::max<LONG>(run.writers, 1)) % every) != 0;
  }
  return TRUE;
}

// Steps 7-9 of a pass: the target mounted and the layouts read. FALSE ends
// the run.
BOOL CMivoSession::MountPassTarget(SCopyJobRun& run) {
  // 7. The target.
  run.failedSetUp = FALSE;
  // For a reader among the writers the target is mounted and its layout read later, in
  // SwapReaderAmongWriters, once the image is made and the writers are open.
  if (!run.among) {
    if (!run.writerReady) {
      if (!run.writer->Initialize(run.writerInit)) return FALSE;
      run.writerReady = TRUE;
    }
    run.active.SetTotActiveUnit(static_cast<DWORD>(run.units));
    if (!MountTargetMedium(run.writer, run.active, run.passTarget, run.copies, run.verifyOnly, 1)) return FALSE;
  }
  // 8. The source layout, once per run.
  if (!run.sourceTocRead) {
    LogEvent(*this, 0, 3, kEvtReadSourceToc);
    if (!run.current->TOCRead(run.sourceToc, TocReadFlags())) {
      // The run does not end here, because a target medium may already be mounted.
      // ReleaseAndCountPass releases it first and then stops on this flag.
      run.failedSetUp = TRUE;
    } else {
      run.sourceTocRead = TRUE;
      LogTocDescription(run.sourceToc);
    }
  }
  run.copyOk = FALSE;
  run.writeIt = !run.failedSetUp;
  // 9.
  if (run.writeIt && !run.among && !ReadTargetToc(run.targetToc, run.writer, run.sourceToc, run.verifyOnly))
    run.writeIt = FALSE;

  return TRUE;
}

// Step 10, once per run: the source copied into a temporary image that is
// then the source of the copies. FALSE ends the run.
BOOL CMivoSession::CopyThroughImage(SCopyJobRun& run) {
  CMivoDoc& doc = *m_doc;
  // 10. The temporary image, once per run.
  // The project's own folder of temporary images (its option page names it).
  CString folder = doc.m_tempFolder;
  if (!CdxGetTempFileName(folder, run.imagePath)) return FALSE;
  LogEvent(*this, 0, 3, kEvtTempImage, static_cast<LPCSTR>(run.imagePath));
  // The name comes back as a new empty file made for this job (so that
  // no other job can take it); only a file that already holds data is
  // someone else's, and only that one is worth the question.
  struct stat held {};
  if (stat(run.imagePath, &held) == 0) {
    if (held.st_size > 0 && (Confirmations() & 0x2) &&
        m_log->MessageBoxA(kOkCancelExclamation, kAskTempExists, static_cast<LPCSTR>(run.imagePath)) != IDOK) {
      // Forgetting the path keeps the other file out of reach of any later clean-up.
      run.imagePath.Empty();
      return FALSE;
    }
    DeleteFile(run.imagePath);
  }
  // Set before the steps that can fail, so that FinishCopyJob deletes the file whichever of them
  // ends the run.
  run.imageMade = TRUE;
  CCdxDeviceInfo imageInfo;
  m_devices->DeviceGet(0, imageInfo, 0, m_log);
  CArray<DWORD, DWORD> list;
  list.Add(0);
  CCdxCDChangerRange localRange;
  localRange.MainSet(1, 0);
  localRange.RejectSet(0, 0xFFFFFFFFu);
  CCdxCDWriter* imageWriter = m_devices->CDWriterOpen(list, 1, 1, run.blocks, localRange, m_log, m_abortEvent);
  if (imageWriter == nullptr) {
    LogEvent(*this, 2, 3, kEvtTempImageOpen);
    return FALSE;
  }
  CCdxActiveCluster imageUnits(1);
  imageWriter->ActiveUnits(1, imageUnits);
  CCdxMedium imageMedium;
  imageMedium.SetName(run.imagePath, 0);
  imageMedium.SetType(run.passSource.IsDVD() ? CDX_MEDIUM_DVDRW_SEQ : CDX_MEDIUM_CDRW);
  CCdxTOC imageToc;
  BOOL ok = imageWriter->Initialize(0) && imageWriter->MediumMount(imageMedium, run.targetNetwork ? 1u : 5u) &&
            ReadTargetToc(imageToc, imageWriter, run.sourceToc, 0);
  if (ok) {
    CopyTocInfo(imageToc, run.sourceToc);
    // CopyDisc takes its orders from the document, so the document is changed for this one call
    // and put back right after it. The test bit goes and the write bit comes: mode 6 becomes 3.
    // The largest capacities stand in for the project's own. A return placed between here and the
    // restore would leave these values in the project.
    const DWORD savedMode = doc.m_writeMode, savedCopies = doc.m_copies;
    const DWORD savedCD = doc.m_cdCapacity, savedDVD = doc.m_dvdCapacity;
    doc.m_writeMode = (savedMode & ~4u) | 1u;
    doc.m_copies = 1;
    doc.m_cdCapacity = CDX_CD_CAPACITY_MAX;
    doc.m_dvdCapacity = CDX_DVD_CAPACITY_MAX;
    const BOOL verifyImage = m_options ? m_options->GetVerifyCDImage() : 0;
    // Copy number 0 makes CopySessions log an image pass. A verify round follows only if the
    // option asks for it and the mode has bit 2.
    ok = CopyDisc(run.current, imageWriter, run.readerInfo, imageInfo, imageToc, run.simulationDone, imageUnits, 0,
                  !verifyImage, 0, doc.m_writeQueue);
    doc.m_writeMode = savedMode;
    doc.m_copies = savedCopies;
    doc.m_cdCapacity = savedCD;
    doc.m_dvdCapacity = savedDVD;
  }
  CCdxActiveCluster all;
  all.SetMask(0xFFFFFFFFu);
  const BOOL keep = ok && !IsAbortRequested() && !run.targetNetwork;
  // The written image stays open (it is a file deleted on close) for the
  // image recorder to read back: the recorder's release with -1 keeps
  // the medium data linked from the image medium.
  auto* keeper = keep ? dynamic_cast<CCdxCDReader*>(imageWriter) : nullptr;
  if (keeper) keeper->MediumRelease(static_cast<LONG>(-1));
  else imageWriter->MediumRelease(keep ? &all : nullptr);
  m_devices->CDWriterClose(imageWriter, m_log);
  if (!ok || IsAbortRequested()) return FALSE;
  if (!run.current->MediumRelease((run.readerAuto || run.among) ? 1 : 0)) {
    // Tells FinishCopyJob not to release the same medium a second time.
    run.sourceReleased = TRUE;
    return FALSE;
  }
  if (run.targetNetwork) {
    // The recorder gets the image file by name. run.current stays the original reader, and
    // CopyDisc sends no blocks for such a job.
    run.passTarget.SetName(run.imagePath, 0);
    if (!run.writer->MediumMount(run.passTarget, 0)) return FALSE;
  } else {
    CCdxCDChangerRange range;
    range.MainSet(1, 0);
    range.RejectSet(0, 0xFFFFFFFFu);
    run.imageReader = m_devices->CDReaderOpen(0, run.blocks, range, m_log, m_abortEvent);
    if (run.imageReader == nullptr) {
      LogEvent(*this, 2, 3, kEvtTempImageRead);
      return FALSE;
    }
    // From here on the passes read the image. The layout is read anew from it and readerInfo
    // describes the image device, so reader, layout and description match again. The original
    // reader stays open in run.reader.
    run.current = run.imageReader;
    run.sourceToc.Clear();
    CCdxMedium image = imageMedium;
    if (!run.imageReader->MediumMount(image, 0xFFFFFFFFu) || !run.imageReader->TOCRead(run.sourceToc, TocReadFlags())) {
      LogEvent(*this, 2, 3, kEvtTempImageToc);
      return FALSE;
    }
    run.readerInfo = imageInfo;
    run.readerAuto = TRUE;
  }
  if (run.among) {
    // The drive is closed as a reader before the cluster that contains it is opened for writing.
    // The null pointer tells FinishCopyJob to open the reader again after the run.
    m_devices->CDReaderClose(run.reader, m_log);
    run.reader = nullptr;
    CArray<DWORD, DWORD> writersList;
    for (DWORD w : doc.m_writerIndexes) writersList.Add(w);
    run.writer = m_devices->CDWriterOpen(writersList, 1, static_cast<DWORD>(run.writers), run.blocks, doc.m_writerRange,
                                         m_log, m_abortEvent);
    if (run.writer == nullptr) return FALSE;
    run.writer->ClusterInfo(run.writerInfo, 0);
    run.writerAuto = IsChanger(run.writerInfo);
    // The drive has just held the source disc, so the user is asked for blanks before the target
    // is mounted. A changer goes on without the question.
    if (!run.writerAuto &&
        m_log->MessageBoxA(kOkCancelQuestion, run.units > 1 ? kAskInsertBlankSeveral : kAskInsertBlankOne, run.units) !=
            IDOK)
      return FALSE;
  }
  return TRUE;
}

// Step 11: the reader is one of the writers. A written disc in the drive
// becomes the source of the next pass.
ECopyStep CMivoSession::SwapReaderAmongWriters(SCopyJobRun& run) {
  CMivoDoc& doc = *m_doc;
  // 11. The reader is one of the writers.
  if (run.writer == nullptr) return ECopyStep::kStop;
  run.passTarget.SetIndex(run.passSource.GetIndex(), 0);
  if (!run.writerReady) {
    if (!run.writer->Initialize(run.writerInit)) return ECopyStep::kStop;
    run.writerReady = TRUE;
  }
  if (m_readerSwapped) {
    m_readerSwapped = FALSE;
    run.writeIt = FALSE;
  } else {
    // The writer was opened only in CopyThroughImage, so the target mount that other jobs do in
    // MountPassTarget happens here.
    run.active.SetTotActiveUnit(static_cast<DWORD>(run.units));
    if (!MountTargetMedium(run.writer, run.active, run.passTarget, run.copies, run.verifyOnly, 1))
      return ECopyStep::kStop;
    // State 0 means blank, which MountTargetMedium also sets after an erase. A verify-only run
    // needs the written disc and takes it as it is.
    if (run.verifyOnly || run.passTarget.GetState() == 0) {
      if (!ReadTargetToc(run.targetToc, run.writer, run.sourceToc, run.verifyOnly)) run.writeIt = FALSE;
    } else {
      // A written disc in the drive: it becomes the source of the next pass.
      run.writer->MediumRelease(nullptr);
      // The roles turn round in a fixed order: the writer is closed, then the image reader or the
      // drive reader, and only then is m_readerDevice opened as the new reader.
      m_devices->CDWriterClose(run.writer, m_log);
      run.writer = nullptr;
      run.writerReady = FALSE;
      run.current->MediumRelease(run.readerAuto);
      if (run.imageReader != nullptr) {
        m_devices->CDReaderClose(run.imageReader, m_log);
        run.imageReader = nullptr;
      } else if (run.reader != nullptr) {
        m_devices->CDReaderClose(run.reader, m_log);
      }
      run.reader = m_devices->CDReaderOpen(static_cast<DWORD>(m_readerDevice), run.blocks, doc.m_readerRange, m_log,
                                           m_abortEvent);
      run.current = run.reader;
      if (run.reader == nullptr) return ECopyStep::kStop;
      run.reader->InfoGet(run.readerInfo, 0);
      run.readerReady = FALSE;
      // The image reader has been closed above, so nothing in this run still has the file open
      // when it is deleted.
      if (!run.imagePath.IsEmpty()) DeleteFile(run.imagePath);
      run.imagePath.Empty();
      // With the flag cleared, the next pass makes a new image and CopyThroughImage opens the
      // writers again.
      run.imageMade = FALSE;
      ++run.pass;
      return ECopyStep::kNextPass;
    }
  }
  return ECopyStep::kGoOn;
}

// Steps 13-15: the media of the pass released, its copies counted, and the
// next media waited for. FALSE ends the run.
BOOL CMivoSession::ReleaseAndCountPass(SCopyJobRun& run) {
  // 13. Release the media.
  const BOOL abort = IsAbortRequested();
  // A failed or aborted pass has no good unit. Emptying the set here also gives the eject choice
  // below its starting point.
  if (!run.copyOk || abort) run.active.SetTotActiveUnit(0);
  if (run.writer != nullptr) {
    CCdxActiveCluster eject = run.active;
    // A changer is handed the active units unaltered. For plain drives the eject option decides,
    // except when an abort has left no unit active.
    if (!run.writerAuto) {
      if (abort && !run.active.IsAnyUnitActive()) {
        eject.ReverseStatus(static_cast<DWORD>(run.writers));
      } else {
        ChooseEjectedUnits(eject, static_cast<DWORD>(run.writers), m_options ? m_options->GetEjectType() : 0,
                           m_options && (m_options->GetDefaults() & 0x80000u));
      }
    }
    // A failed release spoils the pass even if the writing went well, since the good copies are
    // worked out from copyOk afterwards.
    if (!run.writer->MediumRelease(&eject)) run.copyOk = FALSE;
  }
  if (run.failedSetUp) {
    run.result = FALSE;
    return FALSE;
  }
  // 14. Counting.
  const LONG good = run.copyOk ? static_cast<LONG>(run.active.GetTotActiveUnit()) : 0;
  // Units lost during the pass make the difference: 4 units with 3 still active add 1 failed and 3
  // done.
  run.failed += run.units - good;
  run.done += good;
  run.result = run.copyOk;
  m_log->Copies(run.wanted, static_cast<DWORD>(run.done), static_cast<DWORD>(run.failed));
  if (run.writerAuto) {
    // Losses add up over passes in a row, and a pass without a loss sets the sum back to 0. With a
    // limit of 2, two successive passes that lose one unit each reach it.
    run.rejects = good == run.units ? 0 : run.rejects + (run.units - good);
    if (run.rejectLimit != -1 && run.rejects >= run.rejectLimit) {
      LogEvent(*this, 2, 4, kEvtRejectLimit, static_cast<DWORD>(run.rejects));
      run.result = FALSE;
      return FALSE;
    }
  }
  // 15. End of the pass.
  m_log->Progress(0);
  m_log->Cache(0);
  // One pass is the whole local job here, as the number of copies went out with the medium.
  if (run.targetNetwork) {
    CString name;
    run.writerInfo.Name(name, 1, 1);
    LogEvent(*this, 0, 3, kEvtNetworkDone, static_cast<LPCSTR>(name));
    return FALSE;
  }
  // Another pass needs a good copy, no abort, a target other than an image file, and a job that
  // writes or only verifies. A test-only job therefore ends after one pass.
  if (!(run.copyOk && !IsAbortRequested() && !run.targetImage && ((run.mode & 1) || run.verifyOnly))) return FALSE;
  if (good > 0) {
    const CString elapsed = ElapsedText(run.passStart);
    // Picks one of four messages: 1 is added for an unlimited run and 2 unless exactly one copy is
    // done, so the third copy of an unlimited run gives kEvtPassDone + 3. The unlimited messages
    // take no total, hence the two argument lists below.
    const DWORD id = kEvtPassDone + (run.done == 1 ? 0u : 2u) + (run.copies < 0 ? 1u : 0u);
    if (run.copies < 0)
      LogEvent(*this, 0, 3, id, static_cast<DWORD>(run.done), static_cast<LPCSTR>(elapsed),
               static_cast<DWORD>(run.failed));
    else
      LogEvent(*this, 0, 3, id, static_cast<DWORD>(run.done), static_cast<DWORD>(run.copies),
               static_cast<LPCSTR>(elapsed), static_cast<DWORD>(run.failed));
  }
  if (run.copies >= 0 && run.done >= run.copies) return FALSE;
  // Worked out ahead for the wording of the question below; MountPassSource computes the number
  // again. With 4 of 5 copies done on 2 writers, one disc is asked for.
  run.units = run.copies < 0 ? run.writers : std::min<LONG>(run.writers, run.copies - run.done);
  ++run.pass;
  // A changer starts the next pass without the user, so nothing is asked or waited for.
  if (run.writerAuto) return TRUE;
  if (m_options && m_options->GetWaitCycle()) {
    const DWORD id = run.verifyOnly ? (run.units > 1 ? kAskVerifyNextSeveral : kAskVerifyNextOne)
                                    : (run.units > 1 ? kAskNextSeveral : kAskNextOne);
    if (m_log->MessageBoxA(kOkCancelQuestion, id, run.units, run.units) != IDOK) return FALSE;
  } else if (!WaitForBlankMedia(run.writer, static_cast<int>(run.units))) {
    return FALSE;
  }
  return TRUE;
}

// After the run: the source released, the temporary image deleted, and the
// reader among the writers opened as the reader again.
void CMivoSession::FinishCopyJob(SCopyJobRun& run) {
  CMivoDoc& doc = *m_doc;
  // run.current may be the image reader by now, or null if the new reader could not be opened in
  // SwapReaderAmongWriters.
  if (run.current != nullptr && !run.sourceReleased) run.current->MediumRelease(run.readerAuto);
  // After a network job that was not aborted the image file stays, because the recorder was given
  // its name. In the other cases the reader is closed before the file is deleted.
  if (run.imageMade && (!run.targetNetwork || IsAbortRequested())) {
    if (run.imageReader != nullptr) {
      m_devices->CDReaderClose(run.imageReader, m_log);
      run.imageReader = nullptr;
    }
    if (!run.imagePath.IsEmpty()) DeleteFile(run.imagePath);
  }
  if (run.imageReader != nullptr) m_devices->CDReaderClose(run.imageReader, m_log);
  if (run.among) {
    // The writers are closed before their drive is opened as a reader again. The reader is null
    // here if CopyThroughImage closed it for them.
    if (run.writer != nullptr) m_devices->CDWriterClose(run.writer, m_log);
    run.writer = nullptr;
    if (run.reader == nullptr)
      run.reader = m_devices->CDReaderOpen(static_cast<DWORD>(m_readerDevice), run.blocks, doc.m_readerRange, m_log,
                                           m_abortEvent);
  }
}

// Gets the target mounted and, if it is to be written, erased where possible. The units go to the
// recorder again after the mount and to the erase, so callers have to go by what units holds
// afterwards, not by the number they asked for.
BOOL CMivoSession::MountTargetMedium(CCdxCDWriter* writer, CCdxActiveCluster& units, CCdxMedium& medium, LONG copies,
                                     BOOL verifyOnly, BOOL setUnits) {
  if (setUnits) writer->ActiveUnits(1, units);
  CCdxDeviceInfo info;
  writer->ClusterInfo(info, 0);
  const BOOL changer = IsChanger(info);
  // The low part is 2 for verifying, 0 for an unlimited run whose reader is among the writers, and
  // 1 otherwise. The option bits come on top: verify-only with m_printFirst mounts with 0x102.
  DWORD mode = verifyOnly ? 2u : (copies < 0 && IsReaderAmongWriters()) ? 0u : 1u;
  if (m_doc->m_printFirst) mode |= 0x100;
  if (m_doc->m_cycleOnly) mode |= 0x200;
  const DWORD count = units.GetTotActiveUnit();
  if (!changer) {
    // Each wait that fails puts the question to the user; Retry waits again and anything else
    // gives up the mount.
    while (!writer->WaitReady(5000, &medium, 0, nullptr)) {
      if (m_log->MessageBoxA(kRetryCancelExclamation, count > 1 ? kAskMediaSeveral : kAskMediaOne, count) != IDRETRY)
        return FALSE;
    }
  }
  if (info.Network() && NetworkLogin(medium) != 0) return FALSE;
  while (!writer->MediumMount(medium, mode)) {
    // Only state -5 together with its confirmation bit leads to the question. Any other failure
    // returns at once, so the loop cannot repeat without an answer.
    if (medium.GetState() != -5 || !(Confirmations() & 0x4)) return FALSE;
    if (m_log->MessageBoxA(kOkCancelExclamation, verifyOnly ? kAskNoMediumVerify : kAskNoMedium) != IDOK) return FALSE;
  }
  if (changer && IsReaderAmongWriters() && !verifyOnly) {
    DWORD unit = 0;
    // An invalid medium leaves unit at 0, and the swap is noted only for a unit other than 0.
    if (medium.IsValid()) medium.Drive(0, unit);
    UseWriterAsReader(static_cast<int>(unit));
    if (unit != 0) m_readerSwapped = TRUE;
  }
  writer->ActiveUnits(0, units);
  // A written rewritable medium is erased before writing.
  if (info.Network() || verifyOnly || !medium.IsValid() || medium.IsBlank() || !medium.IsErasable()) return TRUE;
  // Declining still returns TRUE with the written medium in place. What follows depends on the
  // caller, which reads the remaining room or takes the disc as the next source.
  if ((Confirmations() & 0x10) && m_log->MessageBoxA(kOkCancelQuestion, kAskEraseFirst) != IDOK) return TRUE;
  LogEvent(*this, 0, 3, kEvtErase);
  m_log->Progress(0);
  DWORD speed = medium.ATIPWriteSpeed();
  // A speed of 0 or above 128 counts as 4, which also rules out a division by zero in the next
  // step.
  if (speed == 0 || speed > 128) speed = 4;
  // Only the progress display depends on this estimate; the end comes from IsDone. Speed 4 with
  // m_eraseWord 1 gives 6 * 15 = 90, and elapsed grows by 200 a round, so the bar shows 2 after
  // the first round and 100 after 45. Above speed 60 the division yields 0 and the bar shows 100
  // at once.
  const DWORD divisor = (m_doc->m_eraseWord == 1 ? 6u : 60u) * (60u / speed);
  {
    // The inner block ends the worker's life before units is tested below.
    CMivoErase worker(writer, 1, &units);
    DWORD elapsed = 0;
    while (!worker.IsDone()) {
      Pause(2000);
      elapsed += 200;
      m_log->Progress(std::min<DWORD>(divisor ? elapsed / divisor : 100, 100));
    }
  }
  m_log->Progress(100);
  // Losing some units to the erase is accepted; losing all of them leaves nothing to write on.
  if (!units.IsAnyUnitActive()) return FALSE;
  // The erased medium has to read as blank from now on. Otherwise SwapReaderAmongWriters would
  // take it for a written disc and make it the next source.
  medium.SetState(0);
  return TRUE;
}

// Reads the target's layout and compares its room with the size of the source. A cut shortens the
// caller's source layout itself, so later passes copy the shortened one too. Verify-only runs pass
// skipFit, as their disc is already written.
BOOL CMivoSession::ReadTargetToc(CCdxTOC& target, CCdxCDWriter* writer, CCdxTOC& source, BOOL skipFit) {
  const BOOL ok = writer->TOCRead(target, TocReadFlags());
  if (!ok || skipFit) return ok;
  for (;;) {
    const DWORD free = FreeBlocks(target);
    const DWORD size = UsedBlocks(source);
    if (free >= size) break;
    // Overburning comes before cutting: with both options set, the layout goes out uncut.
    if (Option(0x2000)) {
      if ((Confirmations() & 0x8) && m_log->MessageBoxA(kOkCancelQuestion, kAskOverburn) != IDOK) return FALSE;
      break;
    }
    if (!Option(0x4000)) {
      LogEvent(*this, 2, 3, kEvtTargetTooSmall);
      return FALSE;
    }
    if ((Confirmations() & 0x8) && m_log->MessageBoxA(kOkCancelQuestion, kAskCut) != IDOK) return FALSE;
    const DWORD end = source.ChopSize(free);
    DWORD h = 0, m = 0, s = 0, f = 0;
    CdxBlocksToHMSF(end, h, m, s, f);
    // Hours are folded into the minutes, so 1 hour and 14 minutes are logged as 74 minutes.
    LogEvent(*this, 1, 3, kEvtChopped, h * 60 + m, s, f);
    if (UsedBlocks(source) >= size) break;  // nothing left to cut
  }
  return ok;
}

// Overwrites the target's layout with the source's sessions, numbers and texts, while the capacity
// stays the target's own except in the case at the end. CD-Text the target already has is kept if
// the source brings none.
void CMivoSession::CopyTocInfo(CCdxTOC& target, const CCdxTOC& source) {
  target.m_title = source.m_title;
  target.m_firstSession = source.m_firstSession;
  target.m_firstTrack = source.m_firstTrack;
  std::memcpy(target.m_catalog, source.m_catalog, sizeof target.m_catalog);
  target.m_catalogValid = source.m_catalogValid;
  target.m_discStatus = source.m_discStatus;
  if (source.CDTextIsAvailable()) target.CDTextSet(source.m_packs.data(), static_cast<DWORD>(source.m_packs.size()));
  target.m_sessions.Copy(source.m_sessions);
  for (DWORD s = 0; s < target.SessionTot(); ++s) {
    CCdxSession& session = target.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) session.TrackGet(t).m_processing = 1;
  }
  // A source layout that runs past its own capacity hands that capacity on: with capacity 333000
  // and a layout end of 336000 the target gets 333000, and CheckSessionEnds can then find the
  // overrun. A capacity of 0 is passed over.
  if (source.m_capacity != 0 && source.m_capacity < LayoutEnd(source)) target.m_capacity = source.m_capacity;
}

// Runs the three checks as reports and then asks one question about all they found. Yes runs them
// again as repairs, No copies the layout unchanged, and any other answer returns FALSE and thereby
// ends the run.
BOOL CMivoSession::CheckSourceToc(CCdxTOC& toc) {
  if (Option(0x4) || !(Confirmations() & 0x1000)) return TRUE;
  // Each fault stands in the event list before the question about them.
  const TocFault fault = [this](DWORD id, DWORD a, DWORD b, DWORD c) { LogEvent(*this, 1, 3, id, a, b, c); };
  // The results are kept apart on purpose: joining the calls with && would skip the later reports
  // after the first fault.
  const BOOL flagsRight = CheckControlFlags(toc, 1, fault);
  const BOOL endsRight = CheckSessionEnds(toc, 1, fault);
  const BOOL indexesRight = CheckIndexOne(toc, 1, fault);
  if (flagsRight && endsRight && indexesRight) return TRUE;
  const int answer = m_log->MessageBoxA(kYesNoCancelExclamation, kAskRepairToc);
  if (answer == IDYES) {
    CheckControlFlags(toc, 0);
    CheckSessionEnds(toc, 0);
    CheckIndexOne(toc, 0);
    return TRUE;
  }
  return answer == IDNO;
}

BOOL CMivoSession::CheckControlFlags(CCdxTOC& toc, BOOL checkOnly, const TocFault& fault) {
  BOOL ok = TRUE;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      // A track whose mode is not 0 must carry bit 0x4 and keeps only 0x2 besides; a mode 0 track
      // must not carry 0x4. So 0x1 becomes 0x4 in the first kind, and 0x6 becomes 0x2 in the
      // second.
      const BYTE expected = track.m_mode != 0 ? static_cast<BYTE>((track.m_control & 0x2) | 0x4)
                                              : static_cast<BYTE>(track.m_control & 0xB);
      if (expected == track.m_control) continue;
      ok = FALSE;
      if (checkOnly && fault) fault(kEvtFaultControl, s + 1, t + 1, track.m_control);
      if (!checkOnly) track.m_control = expected;
    }
  }
  return ok;
}

// Stops at the first session of type 4, from the second session on, that ends beyond the capacity.
// A repair removes that session and all after it. FALSE means that a fault was found, also when it
// has just been repaired.
BOOL CMivoSession::CheckSessionEnds(CCdxTOC& toc, BOOL checkOnly, const TocFault& fault) {
  for (DWORD s = 1; s < toc.SessionTot(); ++s) {
    if (toc.SessionGet(s).m_type != 4) continue;
    const DWORD end = toc.SessionAddress(s) + toc.SessionGet(s).SessionSize();
    // With a capacity of 0 there is nothing to measure against, so the session passes.
    if (toc.m_capacity == 0 || toc.m_capacity >= end) continue;
    if (checkOnly && fault) fault(kEvtFaultSessionEnd, s + 1, end - toc.m_capacity, 0);
    if (!checkOnly)
      toc.m_sessions.RemoveAt(static_cast<INT_PTR>(s), toc.m_sessions.GetSize() - static_cast<INT_PTR>(s));
    return FALSE;
  }
  return TRUE;
}

BOOL CMivoSession::CheckIndexOne(CCdxTOC& toc, BOOL checkOnly, const TocFault& fault) {
  BOOL ok = TRUE;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      CCdxTrack& track = session.TrackGet(t);
      if (track.IndexTot() < 2) {
        // The check ends here; only a report goes on to name the rest.
        if (!(checkOnly && fault)) return FALSE;
        fault(kEvtFaultNoIndex, s + 1, t + 1, 0);
        ok = FALSE;
        continue;
      }
      const DWORD index0 = track.m_indexes[0];
      // A track needs 302 blocks beyond its first index. With size 300 and first index 150 the
      // rest is 150, so 152 is reported, or added to both the size and the second index. A size
      // not above the index counts as a rest of 0 instead of wrapping.
      const DWORD rest = track.m_size > index0 ? track.m_size - index0 : 0;
      if (rest >= 302) continue;
      ok = FALSE;
      if (checkOnly && fault) fault(kEvtFaultShortTrack, s + 1, t + 1, 302 - rest);
      if (!checkOnly) {
        track.m_size += 302 - rest;
        track.m_indexes[1] += 302 - rest;
      }
    }
  }
  return ok;
}

// Goes over the whole layout once per round of its loop: the test, then the write, then the
// verify, as far as the mode asks for them. Mode 7 gives three rounds for the first disc.
// simulationDone belongs to the caller, so later discs of the run start with the write.
BOOL CMivoSession::CopyDisc(CCdxCDReader* reader, CCdxCDWriter* writer, CCdxDeviceInfo& readerInfo,
                            CCdxDeviceInfo& writerInfo, CCdxTOC& toc, BOOL& simulationDone, CCdxActiveCluster& units,
                            DWORD copy, BOOL skipVerify, BOOL verifyOnly, void* queue) {
  CMivoDoc& doc = *m_doc;
  writer->ActiveUnits(0, units);
  const BOOL writerImage = writerInfo.Virtual();
  const BOOL writerNetwork = writerInfo.Network();
  // In this case the changer only moves its media: the recorder is not told to write and the
  // progress is merely played.
  const BOOL cycleOnly = IsChanger(writerInfo) && !writerImage && doc.m_cycleOnly;
  const DWORD total = UsedBlocks(toc);
  DWORD method = (verifyOnly && !writerNetwork) ? CdxWriteVerify : Option(0x8000) ? CdxWriteTAO : CdxWriteDAO;
  const DWORD sourceSpeed = doc.m_sourceIsDVD ? doc.m_dvdSpeed : doc.m_cdSpeed;
  const DWORD targetSpeed = doc.m_targetIsDVD ? doc.m_dvdSpeed : doc.m_cdSpeed;
  // The speed word holds the read speed in its upper half and the write speed in the lower:
  // 0x00280010 means read 40 and write 16.
  const DWORD readSpeed = (sourceSpeed >> 16) & 0xFFFF;
  const DWORD writeSpeed = targetSpeed & 0xFFFF;
  DWORD trackFlags = TrackReadFlags(readSpeed);

  DWORD baseFlags = 0;
  if ((doc.m_writeMode & 2) && writerNetwork) {
    // The network recorder gets the verify order as a flag. Clearing the bit in the document keeps
    // the loop below from adding a verify round of its own.
    doc.m_writeMode &= ~2u;
    baseFlags = 0x8000000;
  }
  if ((doc.m_writeMode & 4) && !simulationDone && !writerImage && !writerNetwork) baseFlags |= 0x100;
  if (Option(0x2)) baseFlags |= 0xC00;
  if (Option(0x10)) baseFlags |= 0x100000;
  if (Option(0x4)) baseFlags |= 0x200;
  if (Option(0x1000)) baseFlags |= 0x2000;
  if (doc.m_writerOption[0]) baseFlags |= 0x10000000;
  if (doc.m_writerOption[1]) {
    baseFlags |= 0x40000000;
    trackFlags |= 0x8000;
  }
  if (doc.m_writerOption[2]) baseFlags |= 0x20000000;
  if (doc.m_writerOption[3]) baseFlags |= 0x80000000;
  if (doc.m_dvdJob && toc.IsDVD()) baseFlags |= 0x2000000;
  DWORD jobFlags = baseFlags;

  BOOL ok = FALSE;
  for (;;) {
    // The low byte carries the speed and is replaced in each round, because writing and verifying
    // use different halves of the speed word. The other bits stay from one round to the next.
    jobFlags &= ~0xFFu;
    if (method == CdxWriteVerify) {
      jobFlags |= readSpeed & 0xFF;
    } else {
      jobFlags |= (writeSpeed & 0xFF) | 0x1000;
      if (writerNetwork && !readerInfo.Virtual()) jobFlags |= doc.m_throughImage ? 0x2000000u : 0x1000000u;
      if (m_options && !m_options->IsBurnProofOn(static_cast<int>(writer->UnitTot()))) jobFlags |= 0x800000;
      const DWORD defaults = m_options ? m_options->GetDefaults() : 0;
      if (!(defaults & 0x8000000)) jobFlags |= 0x80000;
      if (defaults & 0x80000) jobFlags |= 0x200000;
      if (defaults & 0x2000000) jobFlags |= 0x400000;
    }
    m_log->Progress(0);
    m_log->Cache(0);
    m_log->Speed(0);
    // Called with 1 for the round and with 0 before the result is examined, so that no way out of
    // the loop skips the second call.
    m_devices->FilterDrive(0xFFFFFFFFu, 1, m_log);
    ok = TRUE;
    // Progress and speed follow what the recorder wrote, up to the end of
    // the pass (its cache flushed, its session closed).
    CWriteMeter meter(m_log, m_devices, queue, total, doc.m_targetIsDVD ? 6925u : 750u);
    if (!cycleOnly && !writer->DiscWrite(1, toc, method, queue, jobFlags, units)) {
      ok = FALSE;
    } else {
      // The recorder already has the image file by name, so no blocks are sent. The bar just runs
      // through 100 steps of 50 ms, about 5 seconds.
      if (writerNetwork && (readerInfo.Virtual() || doc.m_throughImage)) {
        for (DWORD p = 0; p < 100; ++p) {
          m_log->Progress(p);
          Pause(50);
        }
      } else {
        if (!cycleOnly) meter.Start();
        CopySessions(reader, writer, writerInfo, toc, copy, method, jobFlags, trackFlags, cycleOnly, meter,
                     units.GetTotActiveUnit(), ok);
      }
      // The closing call is made even if CopySessions failed, because the opening call had
      // succeeded.
      if (!cycleOnly && !writer->DiscWrite(0, toc, method, queue, jobFlags, units)) ok = FALSE;
      meter.Stop(FALSE);
      m_log->Progress(100);
      m_log->Cache(0);
      m_log->Speed(0);
    }
    m_devices->FilterDrive(0xFFFFFFFFu, 0, m_log);
    const BOOL simulating = (jobFlags & 0x100) && (doc.m_writeMode & 1) && !simulationDone;
    if (!ok) {
      // A failed test raises the abort event, which the rest of the run sees as a request to stop.
      if (simulating && m_abortEvent) SetEvent(m_abortEvent);
      break;
    }
    if (simulating) {
      // After an abort during the test, or on plain drives with the confirmation bit set, the user
      // decides whether the real write follows. A changer goes on unasked.
      if (IsAbortRequested() || (!IsChanger(writerInfo) && (Confirmations() & 0x1))) {
        if (m_log->MessageBoxA(kOkCancelQuestion, kAskSimulationDone) == IDCANCEL) {
          if (m_abortEvent) SetEvent(m_abortEvent);
          break;
        }
      }
      // Set before the next round, which then fails the test for simulating and writes for real.
      // The layout the recorder holds from the test is cleared as well.
      simulationDone = TRUE;
      AcknowledgeAbort();
      writer->TOCClear();
      jobFlags &= ~0x100u;
      continue;
    }
    // A verify round follows only a real write that was not aborted, with bit 2 in the mode and
    // verifying not skipped. A finished verify leaves the loop here too.
    if (IsAbortRequested() || (jobFlags & 0x100) || method == CdxWriteVerify || !(doc.m_writeMode & 2) || skipVerify)
      break;
    Pause(5000);
    method = CdxWriteVerify;
  }
  if (ok && method == CdxWriteVerify) AcknowledgeAbort();
  return ok;
}

// Copies all sessions and tracks for one round. Failures are reported through ok and through bit
// 0x4000000 of jobFlags; both are references, so the caller's closing DiscWrite sees them.
void CMivoSession::CopySessions(CCdxCDReader* reader, CCdxCDWriter* writer, CCdxDeviceInfo& writerInfo, CCdxTOC& toc,
                                DWORD copy, DWORD method, DWORD& jobFlags, DWORD trackFlags, BOOL cycleOnly,
                                CWriteMeter& meter, DWORD unitCount, BOOL& ok) {
  CMivoDoc& doc = *m_doc;
  DWORD base;
  // After the event is chosen, the image counts as copy 1, so that its sessions and tracks are
  // logged in detail.
  if (copy == 0) {
    base = kEvtSessionImage;
    copy = 1;
  } else if (method == CdxWriteVerify) {
    base = kEvtSessionVerify;
    if (copy > 1) {
      if (unitCount > 1) LogEvent(*this, 0, 3, kEvtVerifyRange, copy, copy + unitCount - 1);
      else LogEvent(*this, 0, 3, kEvtVerifyOne, copy);
    }
  } else if (jobFlags & 0x100) {
    base = kEvtSessionSimulate;
  } else {
    base = kEvtSessionWrite;
    // From the second copy on, one line replaces the details: copy 3 on 2 units is logged as 3 to
    // 4.
    if (copy > 1) {
      if (unitCount > 1) LogEvent(*this, 0, 3, kEvtCopyRange, copy, copy + unitCount - 1);
      else LogEvent(*this, 0, 3, kEvtCopyOne, copy);
    }
  }
  const DWORD tracksTotal = toc.TrackTot();
  // Counts across sessions, because the first and last track of the whole layout get flags of
  // their own below, not those of each session.
  DWORD trackNumber = 0;
  const DWORD sessions = toc.SessionTot();
  for (DWORD s = 0; s < sessions; ++s) {
    if (copy < 2) {
      if (s == 0) LogEvent(*this, 0, 3, kEvtJobFlags, trackFlags, jobFlags);
      LogEvent(*this, 0, 3, base, s + 1, sessions);
    }
    if (!cycleOnly && !writer->SessionWrite(1, s)) {
      // A session the recorder refused to begin is not on the disc: the
      // copy failed (as the mastering job's pass does).
      writer->SessionWrite(0, s);
      jobFlags |= 0x4000000;
      ok = FALSE;
      return;
    }
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t, ++trackNumber) {
      CCdxTrack& track = session.TrackGet(t);
      if (copy < 2) LogEvent(*this, 0, 3, base + 1, trackNumber + 1, tracksTotal);
      if (method == CdxWriteVerify && track.m_mode == 0) {
        // Verifying leaves out mode 0 tracks. Their blocks still count as passed, or the meter
        // would fall short of its total.
        meter.Passed(track.m_size);
        continue;
      }
      ECdxCDBlock block = static_cast<ECdxCDBlock>(track.m_blockType);
      // The recorder is asked before the reader because it receives the block type by address, and
      // the reader is then started with the same variable.
      if (!cycleOnly && !writer->TrackWrite(1, t, &block)) {
        ok = FALSE;
        jobFlags |= 0x4000000;
        break;
      }
      DWORD flags = trackFlags;
      // These bits do not overlap, so adding equals setting them. A layout of one track gets both,
      // 0x40000000 + 0xA0000000 = 0xE0000000, on top of trackFlags.
      if (trackNumber + 1 == tracksTotal) flags += 0x40000000;
      if (trackNumber == 0) flags += 0xA0000000;
      if (t > 0 && session.TrackGet(t - 1).m_mode == track.m_mode) flags += 0x10000000;
      if (cycleOnly) {
        for (DWORD p = 0; p <= 100; ++p) {
          m_log->Progress(p);
          Pause(10);
        }
        continue;
      }
      BOOL stopped = !reader->TrackRead(1, track, block, flags);
      DWORD remaining = stopped ? 0 : track.m_size;
      // The transfer is bounded by the project's setting and by the limit of the block type: 27
      // wanted with a limit of 26 gives 26. A setting of 0 becomes 1, so the loop below always has
      // something to ask for.
      const DWORD maxBlocks = std::max<DWORD>(1, std::min<DWORD>(doc.m_blocksPerTransfer ? doc.m_blocksPerTransfer : 1,
                                                                 CdxMaxBlocks(block)));
      while (remaining > 0 && !stopped) {
        if (IsAbortRequested()) {
          stopped = TRUE;
          break;
        }
        DWORD n = std::min(remaining, maxBlocks);
        DWORD available = n;
        // Verifying borrows the buffer from the reader and writing from the recorder; the release
        // further down has to go to the same side.
        BYTE* buffer = method == CdxWriteVerify ? reader->BufferGet(available) : writer->BufferGet(available);
        if (buffer == nullptr) {
          stopped = TRUE;
          break;
        }
        if (!reader->BlocksRead(buffer, n)) {
          stopped = TRUE;
          break;
        }
        // An address of -1 carries no blocks to count: remaining stays as it is and the loop asks
        // again, after looking for an abort.
        if (buffer == reinterpret_cast<BYTE*>(-1)) continue;
        // Keeps the unsigned remaining from wrapping below 0.
        if (n > remaining) n = remaining;
        remaining -= n;
        if (remaining == 0 && trackNumber + 1 == tracksTotal && !writerInfo.Virtual())
          LogEvent(*this, 0, 3, kEvtLastBlock);
        const BOOL written = writer->BlocksWrite(buffer, n);
        const BOOL released = method == CdxWriteVerify ? reader->BufferRelease() : writer->BufferRelease();
        if (!written || !released) {
          stopped = TRUE;
          break;
        }
        // The meter counts blocks only after both the hand-over and the release have succeeded.
        meter.Handed(n);
      }
      if (stopped || IsAbortRequested()) {
        jobFlags |= 0x4000000;
        ok = FALSE;
      }
      // Both sides of the track are closed after a failure or an abort too; only then does the
      // loop break.
      reader->TrackRead(0, track, block, flags);
      writer->TrackWrite(0, t, &block);
      if (!ok) break;
    }
    // Reached after a failed track as well, so a session that was begun is closed before the
    // return.
    if (!cycleOnly) writer->SessionWrite(0, s);
    if (!ok) return;
    // Adds blocks to the meter that were not handed over as track data: 11250 for the first
    // session and 6750 for a later one, so three sessions add 24750.
    meter.Passed(s == 0 ? 11250u : 6750u);
  }
}

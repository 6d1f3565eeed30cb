// The phases of one job's write (JobWrite): the job file probed and its
// source mounted in the image recorder, the writers chosen and opened, the
// discs mounted (erased, or appended to, where the job allows), the speed,
// queue and flags of the write, the copies written and verified, and the
// discs released. A file-list job's layout is made in file_list_write.cpp,
// an audio job's tracks laid out in audio_job.cpp.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "audio_job.h"
#include "config.h"
#include "job_write.h"
#include "label_print.h"
#include "server_strings.h"
#include "weblog.h"

namespace {

bool IsNativeImageName(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".cdi") == 0;
}

}  // namespace

LONG CMaster::WriteJob(WriterTask& task, DWORD& elapsed, DWORD speed, DWORD& completedMask, bool& noBlank,
                       DWORD& writtenMask, DWORD& readyMask) {
  JobWrite write(*this, task, speed);
  const LONG result = write.Write();
  elapsed = write.elapsed;
  completedMask = write.completedMask;
  noBlank = write.noBlank;
  writtenMask = write.writtenMask;
  readyMask = write.readyMask;
  return result;
}

LONG JobWrite::Write() {
  ChooseCacheDisk();
  LONG result = ProbeSource();
  if (result == WriteOk) result = MountSource();
  if (result == WriteOk) result = ChooseWriters();
  if (result == WriteOk) result = drives ? OpenDrives() : OpenImageTargets();
  if (result == WriteOk && drives) result = WaitForMedia();
  if (result == WriteOk && audioJob) result = LayOutAudioTracks();
  if (result == WriteOk) result = PrepareSpeedAndQueue();
  if (result != WriteOk) return result;
  return CountCopies(WriteCopies());
}

// A job on the main cache disk moves to a free disk of the array first, so
// that the main disk keeps room for the jobs being received.
void JobWrite::ChooseCacheDisk() {
  unit = static_cast<int>(job.unit);
  if (unit == static_cast<int>(master.m_config->GetValue(CFG_CACHE_DISK))) {
    int picked = master.m_transfer->PickCacheDisk();
    if (picked >= 0 && picked != unit) {
      master.SetWriterValues(5, task.writerMask, ProgressMoving);
      master.m_transfer->MoveJobToDisk(job.number, picked);
      {
        std::lock_guard<std::recursive_mutex> queue(master.m_transfer->QueueLock());
        unit = static_cast<int>(job.unit);
      }
      if (unit != picked) master.m_transfer->ReleaseCacheDisk(picked);
    }
  }
  path = master.m_transfer->JobFilePath(JobFile::Image, unit, job.priority, job.number);
  master.m_transfer->SetCacheDiskState(unit, 1, 1);
}

// What the job file holds: an image (whole, or named by its path on this
// machine), a file list, or an audio job.
LONG JobWrite::ProbeSource() {
  probe = master.ProbeJobFile(path);
  // An image job's data (the BIN of a CUE set, else the image) has the size
  // it arrived with; a file cut short since is not written.
  if (!probe.fileList && probe.referencedPath.empty() && job.size != 0) {
    std::string bin = master.m_transfer->JobFilePath(JobFile::Bin, unit, job.priority, job.number);
    struct stat st;
    dataFile = stat(bin.c_str(), &st) == 0 ? bin : path;
    if (!master.JobDataWhole(dataFile, job)) return WriteImageMissing;
  }
  if (probe.fileList) {
    task.fileList = 1;
    task.imagePath = path;
  }
  // An audio job: its tracks are laid out behind what the disc holds once
  // the writer has it; each track file is mounted while its track is written.
  audioJob = probe.fileList && probe.discType == DiscCdDa;
  if (audioJob) {
  } else if (probe.fileList) {
    const LONG built = LayOutFileList();
    if (built != WriteOk) return built;
  }
  layoutJob = probe.fileList && !audioJob;
  source = probe.referencedPath.empty() ? path : probe.referencedPath;
  // An image named by its path on this machine is read only when it is
  // still an absolute path to a regular file. The file is opened once (an
  // open that never waits on a pipe or device) and checked through that
  // descriptor, which stays open while the reader mounts the path; a path
  // that names another file by then is refused.
  if (!probe.referencedPath.empty()) {
    if (source[0] == '/') checked.fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = checked.fd < 0 ? errno : 0;
    if (checked.fd < 0 || fstat(checked.fd, &checked.st) != 0 || !S_ISREG(checked.st.st_mode)) {
      // A file that is gone, or is no file any more, does not come back by
      // itself: the job fails and names it.
      if (error == ENOENT || error == ENOTDIR || checked.fd >= 0) task.missingSource = source;
      return WriteImageMissing;
    }
  }
  return WriteOk;
}

// The source mounted in the image recorder and its table of contents read.
LONG JobWrite::MountSource() {
  imageReader.emplace(master.m_deviceMgr.get(), FALSE, master.m_deviceMgr ? 0 : 0xFFFFFFFFu, kBlockLimit,
                      master.m_log.get(), task.abort);
  CCDImage& reader = *imageReader;
  // An audio job has no source yet: its track files are mounted one by one.
  if (!audioJob) {
    if (dvdSource) medium = dvdLayout.SessionGet(0).TrackGet(0).m_medium;
    else if (layoutJob) medium.SetDataBase(&layoutData, TRUE);
    else medium.SetName(source.c_str(), TRUE);
    if (checked.fd >= 0 && master.m_sourceCheckedHook) master.m_sourceCheckedHook(source);
    // The DVD source's layout is taken over from the image recorder (-1).
    if (!reader.MediumMount(medium, dvdSource ? 0xFFFFFFFFu : (job.flag2 & 1) != 0 ? 16 : 0)) {
      return layoutJob ? WriteNoSourceDevice : WriteImageMissing;
    }
    if (checked.fd >= 0) {
      struct stat mounted {};
      if (stat(source.c_str(), &mounted) != 0 || mounted.st_dev != checked.st.st_dev ||
          mounted.st_ino != checked.st.st_ino) {
        reader.MediumRelease(LONG{1});
        return WriteImageMissing;
      }
    }
    CCdxDeviceInfo readerInfo;
    if (!reader.InfoGet(readerInfo, FALSE)) {
      reader.MediumRelease(LONG{1});
      return WriteNoDeviceInfo;
    }
    // The image's table of contents; every track is written.
    DWORD readFlags = (readerInfo.m_FlagsRead & 0x100u) != 0 ? 0 : 6;
    if ((readerInfo.m_FlagsRead & 0x80u) != 0) readFlags += 8;
    if ((readerInfo.m_FlagsRead & 0x0C000000u) != 0) readFlags += 1;
    if (!reader.TOCRead(toc, readFlags) || toc.SessionTot() == 0 || toc.TrackTot() == 0) {
      reader.MediumRelease(LONG{1});
      return layoutJob ? WriteNoSourceDevice : WriteNoToc;
    }
    for (DWORD s = 0; s < toc.SessionTot(); ++s) {
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot(); ++t) toc.SessionGet(s).TrackGet(t).m_processing = 1;
    }
  }
  if (layoutJob && job.mediumKind != 1) {
    // The layout as the first session of a blank CD (one open session);
    // flag2 bit 3 leaves the disc open behind it for later sessions.
    CCdxTOC placed = toc;
    placed.m_sessions.RemoveAll();
    CCdxSession open;
    open.m_type = CDX_SESSION_NONE;
    placed.m_sessions.Add(open);
    if (!PlaceLayoutSession(placed, toc, layoutData.m_startAddress, false, (job.flag2 & 8) == 0, 0)) {
      reader.MediumRelease(LONG{1});
      return WriteNoSourceDevice;
    }
    toc = placed;
  }
  return WriteOk;
}

// The writers of the task in writer order: image writers each on its own
// target, or drives opened as one cluster.
LONG JobWrite::ChooseWriters() {
  CCDImage& reader = *imageReader;
  writers = master.Writers();
  for (size_t i = 0; i < writers.size() && i < 32; ++i) {
    if ((task.writerMask >> i) & 1u) rows.push_back(static_cast<int>(i));
  }
  n = static_cast<int>(rows.size());
  size_t imageWriters = 0;
  for (int row : rows) imageWriters += writers[static_cast<size_t>(row)].imageTarget.empty() ? 0 : 1;
  if (n == 0 || (imageWriters != 0 && imageWriters != rows.size())) {
    reader.MediumRelease(LONG{1});
    return WriteNoDestination;
  }
  drives = imageWriters == 0;
  first = writers[static_cast<size_t>(rows[0])].info;
  loader = drives && first.HasChanger();
  for (int row : rows) infos.push_back(writers[static_cast<size_t>(row)].info);
  {
    std::lock_guard<std::recursive_mutex> queue(master.m_transfer->QueueLock());
    savedError = job.lastError;
  }
  cdLayout = layoutJob && job.mediumKind != 1;
  return WriteOk;
}

// Closes what the write opened; `eject` names the units whose discs leave.
void JobWrite::Release(CCdxActiveCluster* eject) {
  CCDImage& reader = *imageReader;
  // The write queue goes first: a run that was aborted still has its unit
  // threads on the drives, and freeing the queue joins them. They use the
  // cluster, so it may only be closed after.
  if (queue != nullptr) master.m_deviceMgr->QueueFree(queue, master.m_log.get());
  queue = nullptr;
  reader.MediumRelease(LONG{1});
  if (cluster != nullptr) {
    SetProgress(ProgressUnmounting);
    BOOL present = FALSE;
    cluster->WaitReady(0, &target, FALSE, &present);
    // A rewritable disc that stays keeps no label for a later write.
    if (target.IsMounted() && target.IsErasable() && target.IsLabel()) {
      CCdxMediumLabel none;
      cluster->MediumUpdateLabel(none);
    }
    if ((present || target.GetState() == CDX_STATE_NO_MEDIUM) &&
        !master.MediumAccess(false, cluster, target, 0, eject, false)) {
      master.Suspend();
    }
    master.m_deviceMgr->CDWriterClose(cluster, master.m_log.get());
    cluster = nullptr;
    SetProgress(0);
  }
  if (held) master.HoldWriters(task.writerMask, FALSE);
  for (WriteUnit& u : units) {
    if (u.ownedImage) {
      SetProgress(ProgressUnmounting);
      u.ownedImage->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
      SetProgress(0);
    }
  }
}

// Image writers: each target file starts as a blank disc.
LONG JobWrite::OpenImageTargets() {
  for (int row : rows) {
    WriteUnit u;
    u.rows = {row};
    u.ownedImage = std::make_unique<CCDImage>(master.m_deviceMgr.get(), TRUE, master.m_deviceMgr ? 0 : 0xFFFFFFFFu,
                                              kBlockLimit, master.m_log.get(), task.abort);
    u.device = u.image = u.ownedImage.get();
    u.active = 1;
    units.push_back(std::move(u));
  }
  SetProgress(ProgressMounting);
  SetError(0);
  // Each target starts as a blank disc.
  {
    std::lock_guard<std::mutex> mediumGuard(master.m_mediumLock);
    for (size_t index = 0; index < units.size(); ++index) {
      WriteUnit& u = units[index];
      const std::string& file = writers[static_cast<size_t>(u.rows[0])].imageTarget;
      std::ofstream(file, std::ios::binary | std::ios::trunc).close();
      CCdxMedium blank;
      blank.SetName(file.c_str(), TRUE);
      CCdxTOC targetToc;
      if (master.WriterAccess() == 0 || !u.image->MediumMount(blank, 1) || !u.image->TOCRead(targetToc, 0) ||
          targetToc.SessionTot() == 0 || targetToc.TOCSize(nullptr) != 0) {
        u.active = 0;
        noBlank = true;
      } else {
        readyMask |= 1u << index;
      }
    }
  }
  if (std::none_of(units.begin(), units.end(), [](const WriteUnit& u) { return u.Active(); })) {
    SetError(savedError);
    SetProgress(0);
    Release(nullptr);
    return WriteNoBlank;
  }
  for (size_t index = 0; index < units.size(); ++index) writtenMask |= units[index].active << index;
  return WriteOk;
}

// Drives: held from the system and opened as one cluster, every unit
// looked at for a disc.
LONG JobWrite::OpenDrives() {
  CCDImage& reader = *imageReader;
  if (!master.m_deviceMgr) {
    reader.MediumRelease(LONG{1});
    return WriteNoDestination;
  }
  if (first.m_BlocksMax != 0) blockLimit = first.m_BlocksMax;
  master.HoldWriters(task.writerMask, TRUE);
  held = true;
  CArray<DWORD, DWORD> list;
  for (const CCdxDeviceInfo& info : infos) list.Add(info.m_Index);
  if (loader) {
    CCdxDeviceInfo changer;
    if (master.m_deviceMgr->DeviceGet(first.m_Changer, changer, TRUE, master.m_log.get()) &&
        changer.m_MediumMax >= changer.m_Reject) {
      DWORD main = changer.m_MediumMax - changer.m_Reject;
      range.MainSet(0, main);
      range.RejectSet(main, changer.m_Reject);
    }
  }
  cluster = master.m_deviceMgr->CDWriterOpen(list, static_cast<DWORD>(n), static_cast<DWORD>(n), blockLimit, range,
                                             master.m_log.get(), task.abort);
  if (cluster == nullptr) {
    Release(nullptr);
    return WriteNoDestination;
  }
  target.SetIndex(0, FALSE);
  // The autoloader's printer prints the job's label on the written disc.
  CCdxMediumLabel label;
  if (JobDiscLabel(loader, master.HasLabelPrinter(), master.m_config->GetValue(CFG_PRINT_FLAGS), job.labelSize,
                   job.name, master.m_transfer->JobFilePath(JobFile::LabelPrint, unit, job.priority, job.number),
                   label)) {
    target.Label(TRUE, label);
    labelMounts = master.m_config->GetValue(CFG_TEST_MODE) != 0;
  }
  SetProgress(ProgressMounting);
  CCdxActiveCluster all(static_cast<unsigned long>(n));
  cluster->ActiveUnits(TRUE, all);
  // Without an autoloader every unit must hold a disc now.
  readyMask = all.Mask();
  if (!loader) {
    // Every unit is looked at, so that all the writers without a disc
    // are known at once.
    DWORD notReady = 0;
    for (int k = 0; k < n; ++k) {
      CCdxActiveCluster one;
      one.ActivateUnit(static_cast<DWORD>(k));
      cluster->ActiveUnits(TRUE, one);
      BOOL present = FALSE;
      if (!cluster->WaitReady(0, &target, FALSE, &present)) notReady |= 1u << k;
    }
    cluster->ActiveUnits(TRUE, all);
    if (notReady != 0) {
      readyMask = all.Mask() & ~notReady;
      Release(nullptr);
      return WriteNotReady;
    }
  }
  return WriteOk;
}

// The discs mounted: a blank one (a rewritable one erased when the settings
// allow), or for a CD file-list or audio job one with room behind an open
// last session, whose sessions the job's goes behind.
LONG JobWrite::WaitForMedia() {
  CCDImage& reader = *imageReader;
  SetError(0);
  CCdxTOC blankToc;
  auto blankWithRoom = [&]() {
    if (target.GetState() != CDX_STATE_BLANK) return false;
    blankToc = CCdxTOC();
    if (!cluster->TOCRead(blankToc, 0)) return false;
    DWORD free = blankToc.m_capacity;
    DWORD used = blankToc.SessionTot() > 0 ? blankToc.TOCSize(&free) : 0;
    return used == 0 && free > 0;
  };
  // A data file-list job on a CD takes any disc that has room behind an
  // open last session: a blank one, or one whose written sessions its
  // files are added to. Any other job wants a blank disc.
  const bool cdAudio = audioJob;
  BOOL mounted = master.MediumAccess(true, cluster, target, cdLayout || cdAudio ? 0 : 1, nullptr, labelMounts);
  auto openWithRoom = [&]() {
    if (!(cdLayout || cdAudio) || !mounted) return false;
    // The units that hold the same open disc as the first of them write;
    // the others keep the job for a later copy.
    CCdxActiveCluster same;
    same.SetMask(master.AppendableUnits(*cluster, n, discToc));
    if (!same.IsAnyUnitActive()) return false;
    // A data session cannot begin while the audio session before it is
    // incomplete: the job closes that session first. A test write closes
    // nothing, so under it such a disc is not taken.
    CCdxTOC incomplete = discToc;
    closeAudioSession = !cdAudio && JoinIncompleteSession(incomplete);
    if (closeAudioSession && master.m_config->GetValue(CFG_TEST_MODE) != 0) {
      closeAudioSession = false;
      return false;
    }
    cluster->ActiveUnits(TRUE, same);
    return true;
  };
  bool usable = mounted && blankWithRoom();
  if (mounted && !usable && openWithRoom()) appending = usable = true;
  // A disc of the other medium kind, or a blank one too small, cannot take
  // the job either.
  if (usable && DiscMisfit(target, appending ? nullptr : &blankToc) != 0) usable = appending = false;
  if (!usable) {
    if (target.GetState() == CDX_STATE_NO_DEVICE) noBlank = true;
    bool ready = false;
    if (mounted && target.IsErasable() && master.m_config->GetValue(CFG_ERASE_REWRITABLE) != 0 && n == 1) {
      SetProgress(ProgressErasing);
      // Mode 1 blanks the disc's table only (quick), 0 the whole disc.
      CCdxActiveCluster erased;
      if (!cluster->MediumErase(master.m_config->GetValue(CFG_ERASE_QUICK_MODE) != 0 ? 1 : 0, erased)) {
        SetError(savedError);
        master.LogJob(job, LogError, 159, static_cast<int>(job.number));
        FindRefusedDiscs();
        Release(nullptr);
        return WriteNoBlank;
      }
      cluster->MediumGet(target);
      ready = blankWithRoom() && DiscMisfit(target, &blankToc) == 0;
    }
    if (!ready) {
      SetError(savedError);
      LONG state = target.GetState();
      if (mounted) FindRefusedDiscs();
      Release(nullptr);
      return state == -4 ? WriteSuspended : WriteNoBlank;
    }
  }
  if (closeAudioSession) {
    // The audio session is closed on every unit that holds the disc (a unit
    // whose close fails leaves the active ones), and the units whose discs
    // then read alike write the data session.
    CCdxActiveCluster same;
    if (cluster->IncompleteSessionClose(CDX_SESSION_CDDA)) same.SetMask(master.AppendableUnits(*cluster, n, discToc));
    CCdxTOC stillOpen = discToc;
    if (!same.IsAnyUnitActive() || JoinIncompleteSession(stillOpen)) {
      SetError(savedError);
      master.LogJob(job, LogError, IDS_JOB_SESSION_NOT_CLOSED, static_cast<int>(job.number));
      Release(nullptr);
      return WriteFailed;
    }
    cluster->ActiveUnits(TRUE, same);
  }
  if (appending && !cdAudio) {
    CArray<DWORD, DWORD> devices;
    for (const CCdxDeviceInfo& info : infos) devices.Add(info.m_Index);
    LONG appended = master.AppendJobSession(cluster, target, discToc, layout, layoutData, *layoutSource, reader, medium,
                                            toc, devices, blockLimit, range, task.abort, (job.flag2 & 8) == 0,
                                            (job.flag2 & 1) != 0 ? 16 : 0);
    if (appended != WriteOk) {
      SetError(savedError);
      Release(nullptr);
      return appended;
    }
  }
  // The units that hold a blank disc are the ones written.
  CCdxActiveCluster active;
  cluster->ActiveUnits(FALSE, active);
  cluster->ActiveUnits(TRUE, active);
  writtenMask = active.Mask();
  // Behind written sessions, a unit left out holds a disc unlike the
  // others' (every unit of a cluster without an autoloader holds one
  // here): it keeps the job for a later copy and waits for nothing.
  if (cluster->UnitTot() != active.GetTotActiveUnit() && !(appending && !loader)) noBlank = true;
  WriteUnit u;
  u.rows = rows;
  u.device = cluster;
  u.active = writtenMask;
  units.push_back(std::move(u));
  dvdDisc = target.IsDVD() != FALSE;
  erasable = target.IsErasable() != FALSE;
  return WriteOk;
}

// Why a mounted disc cannot take the job (the number of the reason's
// text), or 0: a job is written on a disc of its own medium kind, and a
// blank disc (`blank` its table) has room for all of it.
UINT JobWrite::DiscMisfit(const CCdxMedium& disc, const CCdxTOC* blank) const {
  const bool dvd = disc.IsDVD() != FALSE;
  if (dvd != (job.mediumKind == 1)) return dvd ? IDS_DISC_DVD_FOR_CD : IDS_DISC_CD_FOR_DVD;
  // An audio job's tracks are laid out once the disc is known (their room
  // is checked there).
  if (blank != nullptr && !audioJob && toc.SessionTot() > 0) {
    DWORD free = blank->m_capacity;
    if (blank->SessionTot() > 0) blank->TOCSize(&free);
    if (toc.TOCSize(nullptr) > free) return IDS_DISC_TOO_SMALL;
  }
  return 0;
}

// The cluster's discs could not take the job: each unit's disc is looked at
// alone, and the units whose disc cannot take it (written, of the other
// kind, too small) are noted in the task with a description of the disc,
// so that the scheduler passes their writers over until their discs change.
// An autoloader brings its own discs: nothing is noted for it.
void JobWrite::FindRefusedDiscs() {
  if (loader) return;
  task.refusedDiscs.assign(static_cast<size_t>(n), std::string());
  task.refusedWhy.assign(static_cast<size_t>(n), 0);
  CCdxActiveCluster all;
  cluster->ActiveUnits(FALSE, all);
  for (int k = 0; k < n; ++k) {
    CCdxMedium disc;
    CCdxTOC discToc;
    UINT why = 0;
    if (n == 1) {
      // The disc already mounted.
      disc = target;
      if (!cluster->TOCRead(discToc, 0)) continue;
    } else {
      CCdxActiveCluster one;
      one.ActivateUnit(static_cast<DWORD>(k));
      cluster->ActiveUnits(TRUE, one);
      if (!master.MountForLook(*cluster, disc, discToc)) continue;
    }
    if (disc.GetState() == CDX_STATE_BLANK) {
      why = DiscMisfit(disc, &discToc);
    } else if (disc.GetState() >= 0 || disc.GetState() == CDX_STATE_MIXED) {
      // A written disc takes only a job whose session goes behind the
      // written ones (its room checked when the session is laid out).
      why = (cdLayout || audioJob) && job.mediumKind != 1 && CanAppendSession(discToc) ? DiscMisfit(disc, nullptr)
                                                                                       : IDS_DISC_WRITTEN;
    }
    if (why == 0) continue;
    task.refusedUnits |= 1u << k;
    task.refusedDiscs[static_cast<size_t>(k)] = DiscIdentity(disc, discToc);
    task.refusedWhy[static_cast<size_t>(k)] = why;
  }
  cluster->ActiveUnits(TRUE, all);
}

// The speed no writer exceeds on this disc, the drives' write queue and the
// write flags.
LONG JobWrite::PrepareSpeedAndQueue() {
  SetProgress(0);
  // Speed: no writer goes faster than it can write this disc.
  useSpeed = speed;
  if (drives) {
    const DWORD type = target.GetMediumType();
    ECdxSpeedType kind = !dvdDisc                                                  ? CdxSpeedCD
                         : type == CDX_MEDIUM_DVDR || type == CDX_MEDIUM_DVDRW_SEQ ? CdxSpeedDVDMinus
                         : type == CDX_MEDIUM_DVDPR || type == CDX_MEDIUM_DVDPRW   ? CdxSpeedDVDPlus
                         : type == CDX_MEDIUM_DVDRAM                               ? CdxSpeedDVDRAM
                                                                                   : CdxSpeedDVD;
    for (const CCdxDeviceInfo& info : infos) {
      DWORD most = info.WriteSpeedRange(FALSE, erasable, kind);
      if (most != 0) useSpeed = std::min(useSpeed, most);
    }
  }
  master.SetWriterValues(6, writtenMask != 0 ? task.writerMask : 0, static_cast<LONG>(useSpeed == 1000 ? 0 : useSpeed));
  if (drives) {
    // A write queue of about four seconds of data.
    DWORD rate = CdxSpeedToKBSec(useSpeed, dvdDisc);
    DWORD kilobytes = std::max<DWORD>(4 * rate, 1024);
    kilobytes = (kilobytes + 1023) / 1024 * 1024;
    const DWORD blockBytes = blockLimit * 2448;
    queue = master.m_deviceMgr->QueueAllocate(static_cast<DWORD>(static_cast<uint64_t>(kilobytes) * 1024 / blockBytes),
                                              blockBytes, 128, master.m_log.get(),
                                              master.m_config->GetValue(CFG_BURN_PROOF) > 0 ? 1 : 0, 0);
    if (queue == nullptr) {
      Release(nullptr);
      return WriteNoQueue;
    }
  }

  // Write flags: the job's own, or the settings'.
  WriteFlagInputs inputs;
  inputs.jobFlag = job.flag;
  inputs.jobFlag2 = job.flag2;
  inputs.speed = useSpeed;
  inputs.writeCapability = master.m_config->GetValue(CFG_WRITE_CAPABILITY);
  inputs.burnProof = master.m_config->GetValue(CFG_BURN_PROOF);
  inputs.test = master.m_config->GetValue(CFG_TEST_MODE) != 0;
  flags = BuildWriteFlags(inputs, infos);
  // A target that is no native image gets the one track as a plain file.
  for (int row : rows) {
    const std::string& file = writers[static_cast<size_t>(row)].imageTarget;
    if (!file.empty() && !IsNativeImageName(file)) flags |= kFlagTrackFile;
  }
  method = (job.flag2 & 2) != 0 || trackByTrack ? CdxWriteTAO : CdxWriteDAO;
  return WriteOk;
}

// Each copy written (and verified when the job asks for it); returns the
// write's result.
LONG JobWrite::WriteCopies() {
  CCDImage& reader = *imageReader;
  auto started = std::chrono::steady_clock::now();
  LONG result = WriteOk;
  if (job.deletePending) {
    result = WriteDeleted;
  } else {
    master.m_config->AddLogEntry(DiscDescription(job.number, toc).c_str(), LogInformation,
                                 ServerString(IDS_SYSTEM_USER), "");
    WriteRun run{master, task, reader, units};
    run.queue = queue;
    run.dvd = dvdDisc;
    run.appending = appending;
    if (audioJob) {
      run.audioFolder = master.m_transfer->QueueFolder(unit);
      run.audioJob = job.number;
      run.audioFirst = audioFirst;
      run.audioSession = audioSession;
    }
    int loop = run.Run(toc, method, flags);
    if (run.aborted) {
      result = kWriteAborted;
    } else if (run.appendRefused) {
      result = WriteNoSourceDevice;
    } else if (loop == 1 && master.m_config->GetValue(CFG_TEST_MODE) == 0 && (job.flag & kFlagVerify) != 0) {
      result = VerifyCopies();
    } else if (loop != 1) {
      result = loop == -1 && job.deletePending ? WriteDeleted : WriteFailed;
    }
  }
  // A file cut short while it was written gave no good copy.
  if (result == WriteOk && !dataFile.empty() && !master.JobDataWhole(dataFile, job)) {
    result = WriteFailed;
    for (WriteUnit& u : units) u.active = 0;
  }
  elapsed = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  return result;
}

// Reads the written discs back against the source (unless the settings
// ignore the job's verify).
LONG JobWrite::VerifyCopies() {
  CCDImage& reader = *imageReader;
  LONG result = WriteOk;
  if (master.m_config->GetValue(CFG_IGNORE_VERIFY) != 0) {
    master.LogJob(job, LogWarning, 175);
  } else {
    // Read the written discs back against the source.
    job.status = JobVerifying;
    SetProgress(0);
    WriteRun check{master, task, reader, units};
    check.verify = true;
    check.dvd = dvdDisc;
    // The pass reads at the first writer's highest read speed.
    DWORD readSpeed = first.ReadSpeedMax(dvdDisc, job.discType == DiscCdDa);
    int verified = check.Run(toc, CdxWriteVerify, VerifyWriteFlags(flags, readSpeed));
    if (check.aborted) result = kWriteAborted;
    else if (verified != 1) result = WriteVerifyFailed;
  }
  return result;
}

// The units whose copies are complete (counted in the job as each disc
// was finished), then the discs closed and ejected.
LONG JobWrite::CountCopies(LONG result) {
  // The units that completed, numbered in writer order.
  int index = 0;
  for (const WriteUnit& u : units) {
    for (size_t k = 0; k < u.rows.size(); ++k, ++index) {
      if ((u.active >> k) & 1u) completedMask |= 1u << index;
    }
  }
  CCdxActiveCluster eject;
  eject.SetMask(result == WriteOk || loader ? completedMask : writtenMask);
  if (drives) task.ejectedUnits = eject.Mask();
  Release(&eject);
  return result;
}

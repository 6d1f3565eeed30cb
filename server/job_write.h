// What the parts of the server's disc writing share: the scheduler that
// hands jobs to writers, the writer thread that runs one job's write and
// books its end, the phases of that write (job_write.cpp; a file-list job's
// in file_list_write.cpp, an audio job's in audio_job.cpp) and the loop that
// writes the discs (write_run.cpp).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/toc.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "file_list_layout.h"
#include "image/image_data.h"
#include "jobqueue.h"
#include "master.h"
#include "win32/windows.h"

// Blocks per transfer of the image recorder's writers (and of a drive that
// names no limit of its own).
constexpr DWORD kBlockLimit = 64;
// A write ended by the server's stop: the job goes back to the queue.
constexpr LONG kWriteAborted = -100;

// Bits of the flags word of a disc write (besides the speed, or the mode
// byte of a quality mode, in bits 0-7).
constexpr DWORD kFlagVerify = 0x08000000u;
constexpr DWORD kFlagOptimizeSpeed = 0x10000000u;
constexpr DWORD kFlagMaximizeQuality = 0x20000000u;
constexpr DWORD kFlagNoUnderrunProtection = 0x800000u;
constexpr DWORD kFlagTestWrite = 0x100u;
// The image recorder writes one track into a plain track file with this
// flag instead of a native image.
constexpr DWORD kFlagTrackFile = 0x4000u;

// What tells one disc in a drive from another without writing to it: its
// state (blank, or the identity of what it holds), its type, whether it is
// erasable, its capacity and where its written part ends. A disc that
// reads the same is refused the same way again.
std::string DiscIdentity(const CCdxMedium& disc, const CCdxTOC& toc);

// One writer object of a write: an image writer (one unit writing into the
// writer's target file), or the cluster of drives the device manager opened
// for the task (its units in writer order).
struct WriteUnit {
  std::vector<int> rows;  // writer rows of the object's units, in unit order
  CCdxCDWriter* device = nullptr;
  CCDImage* image = nullptr;  // the same object when it is an image writer
  std::unique_ptr<CCDImage> ownedImage;
  DWORD active = 0;  // bit k: unit k is still writing
  // The writer's own table with the job's layout merged in.
  CCdxTOC toc;
  bool Active() const { return active != 0; }
};

// One pass of the write loop over the job's layout: the blocks read from the
// image recorder go to every unit still writing, or for a verify the written
// discs are read back against them.
struct WriteRun {
  CMaster& master;
  WriterTask& task;
  CCDImage& reader;
  std::vector<WriteUnit>& units;
  void* queue = nullptr;
  bool verify = false;
  uint64_t total = 0, written = 0;
  int reported = 0;
  uint64_t sampleBlocks = 0, sampleStart = 0;
  bool dvd = false;
  bool readError = false;
  bool aborted = false;
  // A file-list job met a disc with sessions to append to: its layout would
  // not be put behind them, so that unit writes nothing.
  bool appendRefused = false;
  // The job's session goes behind written ones of the disc.
  bool appending = false;
  // An audio job: the track files in this folder are mounted in the reader
  // one at a time; the job's first track is track `audioFirst` of session
  // `audioSession` (tracks before it were on the disc already).
  std::string audioFolder;
  DWORD audioJob = 0, audioFirst = 0, audioSession = 0;

  void ForRows(const std::function<void(int)>& each);
  void SetProgress(LONG value);
  void SetCurrentSpeed(DWORD tenths);
  bool AnyActive() const;
  void UpdateProgress(DWORD blocks);
  bool Stopped();
  // Returns 1 when every unit written completed, 0 when one dropped out or a
  // track failed, -1 when the job is to be deleted (or the write was stopped).
  int Run(CCdxTOC& toc, DWORD method, DWORD flags);
};

// The state of one job's write, from its job file to the ejected discs. Each
// phase returns WriteOk to go on, or the result the write ends with (having
// closed what it opened).
struct JobWrite {
  JobWrite(CMaster& owner, WriterTask& writerTask, DWORD writeSpeed)
      : master(owner), task(writerTask), job(*writerTask.job), speed(writeSpeed) {}

  CMaster& master;
  WriterTask& task;
  QueuedJob& job;
  const DWORD speed;
  // What WriteJob reports besides its result.
  DWORD elapsed = 0;
  DWORD completedMask = 0;
  bool noBlank = false;
  DWORD writtenMask = 0;
  DWORD readyMask = 0;

  int unit = 0;
  std::string path;
  ProbeResult probe;
  // The image a job names by path, open from its probe until the reader
  // has mounted it (see ProbeSource).
  struct CheckedSource {
    int fd = -1;
    struct stat st {};
    ~CheckedSource() {
      if (fd >= 0) close(fd);
    }
  } checked;
  // An image job's data (the BIN of a CUE set, else the image), checked
  // against the size it arrived with before and after the write.
  std::string dataFile;
  // A file-list job: the tree of its job file is laid out by the image
  // engine as the image recorder reads it. These live as long as the reader.
  FileListLayout layout;
  std::unique_ptr<NewCCdpDBFSysInterface> layoutSource;
  // A DVD job's tree is laid out by the DVD source, which keeps the layout
  // with the image recorder until the reader mounts it.
  std::unique_ptr<NewCCdpDvdFileSysInterface> dvdSource;
  CCdxTOC dvdLayout;
  CCdpImageData layoutData;
  bool audioJob = false;
  bool layoutJob = false;
  std::string source;
  // The image recorder that reads the job (made once the job's source is
  // known).
  std::optional<CCDImage> imageReader;
  CCdxMedium medium;
  CCdxTOC toc;
  // The writers of the task in writer order.
  std::vector<WriterEntry> writers;
  std::vector<int> rows;
  int n = 0;
  bool drives = false;
  CCdxDeviceInfo first;
  bool loader = false;
  std::vector<CCdxDeviceInfo> infos;
  std::vector<WriteUnit> units;
  CCdxCDWriter* cluster = nullptr;
  CCdxCDChangerRange range;
  CCdxMedium target;
  void* queue = nullptr;
  DWORD blockLimit = kBlockLimit;
  bool held = false;
  LONG savedError = 0;
  bool dvdDisc = false;
  bool erasable = false;
  bool cdLayout = false;
  bool labelMounts = false;
  bool appending = false;
  CCdxTOC discToc;
  DWORD audioFirst = 0, audioSession = 0;
  // The audio session is written track at once: it continues an incomplete
  // session of the disc, or it is left incomplete itself.
  bool trackByTrack = false;
  // A data job's disc holds an audio session left incomplete: it is closed
  // before the data session is written behind it.
  bool closeAudioSession = false;
  DWORD useSpeed = 0;
  DWORD flags = 0;
  DWORD method = 0;

  LONG Write();
  void ChooseCacheDisk();
  LONG ProbeSource();
  LONG LayOutFileList();
  LONG MountSource();
  LONG ChooseWriters();
  LONG OpenImageTargets();
  LONG OpenDrives();
  LONG WaitForMedia();
  LONG LayOutAudioTracks();
  LONG PrepareSpeedAndQueue();
  LONG WriteCopies();
  LONG VerifyCopies();
  LONG CountCopies(LONG result);
  UINT DiscMisfit(const CCdxMedium& disc, const CCdxTOC* blank) const;
  void FindRefusedDiscs();
  void Release(CCdxActiveCluster* eject);
  void SetProgress(LONG value) { master.SetWriterValues(5, task.writerMask, value); }
  // The scheduler reads and clears the job's error under the queue lock; this
  // thread changes it under the same lock.
  void SetError(LONG value) {
    std::lock_guard<std::recursive_mutex> queue(master.m_transfer->QueueLock());
    job.lastError = value;
  }
};

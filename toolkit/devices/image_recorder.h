// The image recorder: the toolkit's virtual recorder (device 0, class 1),
// reading and writing image files instead of discs. As a reader it mounts
// native images, plain track files and image records (a file-system layout
// whose blocks the image engine produces); as a writer it stores the tracks
// of a job into a native image or, with job flag 0x4000, one track into a
// plain track file.
#pragma once

#include <memory>
#include <vector>

#include "core/coding_pool.h"
#include "core/file64.h"
#include "core/log.h"
#include "core/raw_coder.h"
#include "core/toc.h"
#include "devices/interfaces.h"
#include "mfc/object.h"

class CCdp;
class CCdxDeviceMgr;
class CCdxTrackCodec;

constexpr UINT kCdxMsgEngineBase = 16688;
constexpr UINT kCdxMsgTrackRange = 17007;
constexpr UINT kCdxMsgNotReady = 17520;
constexpr UINT kCdxMsgSeekFailed = 17522;
constexpr UINT kCdxMsgReadWriteFailed = 17526;
constexpr UINT kCdxMsgUnknownTrackFile = 17528;
constexpr UINT kCdxMsgReadBackDiffers = 17530;

// What a mounted medium is attached to.
class QEL_EXPORT CCdxMediumData : public CObject {
 public:
  CCdxMediumData();
  ~CCdxMediumData() override;
  void Clear();

  BOOL m_borrowed = FALSE;
  CCdxMedium m_medium;
  CFile64 m_file;
  BOOL m_fileOpen = FALSE;
  CCdxTOC m_toc;
  ULONGLONG m_base = 0;
  ULONGLONG m_stored = 0;
  LONG m_lastSession = -1;
  LONG m_lastTrack = -1;
  // The codec of a track file (owned; null when the file is read or
  // written raw).
  CCdxTrackCodec* m_codec = nullptr;
  BOOL m_kept = FALSE;  // left by MediumRelease(-1), mounted by no recorder
  // Where the layout came from: 0 native image or track file, 1 Nero
  // image, 2 CUE sheet (whose data file is then the file read).
  DWORD m_sourceKind = 0;
  CString m_cueDataFile;
};

class QEL_EXPORT CCDImage : public CCdxCDReader, public CCdxCDWriter {
 public:
  CCDImage(CCdxDeviceMgr* manager, BOOL writerSide, DWORD index, DWORD blocks, CCdxLog* log, HANDLE abort);
  ~CCDImage() override;

  // Registers the recorder as the maker of class 1 with the device manager.
  static void Register();

  // ---- reader ----
  BOOL InfoGet(CCdxDeviceInfo& info, BOOL refresh) override;
  BOOL WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) override;
  BOOL MediumMount(CCdxMedium& medium, DWORD flags) override;
  BOOL MediumRelease(LONG eject) override;
  BOOL Control(DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) override { return TRUE; }
  BOOL ReadSpeedList(CArray<DWORD, DWORD>& speeds) override;
  BOOL MediumGet(CCdxMedium& medium) override;
  BOOL TOCRead(CCdxTOC& toc, DWORD flags) override;
  BOOL TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) override;
  BYTE* BufferGet(DWORD& blocks) override;
  BOOL BufferRelease() override { return TRUE; }
  BOOL BlocksRead(BYTE*& buffer, DWORD& blocks) override;
  BOOL TrackReadOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock block) override;
  BOOL TrackReadClose(DWORD ignored) override;
  BOOL BlocksReadAt(BYTE* buffer, DWORD address, DWORD blocks) override;

  // ---- writer ----
  DWORD UnitTot() override { return 1; }
  BOOL UnitInfoGet(DWORD, CCdxDeviceInfo& info, BOOL refresh) override { return InfoGet(info, refresh); }
  BOOL ActiveUnits(BOOL replace, CCdxActiveCluster& units) override;
  BOOL MediumRelease(CCdxActiveCluster* eject) override;
  BOOL WriteSpeedList(CArray<DWORD, DWORD>& speeds, BOOL) override { return ReadSpeedList(speeds); }
  BOOL MediumErase(DWORD mode, CCdxActiveCluster& units) override;
  DWORD IntersessionGap(BOOL laterSession) override { return CCdxCDWriter::IntersessionGap(laterSession); }
  BOOL DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                 CCdxActiveCluster& units) override;
  BOOL SessionWrite(BOOL begin, DWORD session) override;
  BOOL TrackWrite(BOOL begin, DWORD track, ECdxCDBlock* block) override;
  BOOL BlocksWrite(BYTE* buffer, DWORD blocks) override;
  BOOL BufferLevel(DWORD& percent) override {
    percent = 0;
    return FALSE;
  }
  BOOL TrackWriteOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock& block) override {
    return TrackReadOpen(toc, session, track, speed, block);
  }
  BOOL WriteClose(DWORD) override { return TrackReadClose(0); }
  BOOL BlocksWriteAt(BYTE*, DWORD, DWORD) override { return FALSE; }

  // Frees the medium data that a MediumRelease(-1) kept for `medium` (found
  // through its link) and unlinks the medium; FALSE when there is none or a
  // recorder has it mounted again. For the owner of a kept layout that will
  // not be written after all.
  static BOOL ReleaseKept(CCdxMedium& medium);

  // Copies up to `blocks` blocks of the track `source` reads straight from
  // its file into this writer's image inside the kernel, when the source
  // stores them exactly as they are to be written (same block size, inside
  // the track's data, no conversion and no observer of written blocks).
  // Answers the blocks copied; 0 means "read and write these": the caller
  // then goes on with BlocksRead and BlocksWrite.
  DWORD BlocksCopyFrom(CCDImage& source, DWORD blocks);

  // The identity of a layout as READ TOC would give it (state of a medium).
  static LONG ComputeIdentity(const CCdxTOC& toc);

 private:
  using CCdxCDReader::BufferGet;
  void Event(DWORD type, DWORD level, DWORD message, LPCSTR text = nullptr);
  BOOL MountImageRecord(BOOL mount, BOOL newEngine, CCdxMedium& medium);
  BOOL MountFile(CCdxMedium& medium, DWORD flags);
  BOOL ProbeTrackFile(CCdxMedium& medium, DWORD flags);
  BOOL MountRawTrackFile(CCdxMedium& medium);
  BOOL OpenTrackFileCodec(const CCdxTrack& track);
  // Nero images and CUE sheets (foreign_image.cpp).
  BOOL ParseForeignImage(CCdxMedium& medium);
  BOOL CreateBlankImage(LPCSTR name, DWORD type, DWORD capacity);
  void FinishMount(CCdxMedium& medium);
  void FailMount(CCdxMedium& medium);
  void ReleaseData();
  BOOL PositionFile(DWORD address);
  BOOL EngineBlocksRead(BYTE* buffer, DWORD count);
  BOOL LayoutWrittenImage(BOOL indexPregap, ULONGLONG& stored);
  int ChooseWriteBlockType(const CCdxTrack& track) const;
  BOOL ReadStoredBlocks(BYTE* out, DWORD address, DWORD count);
  void CodeRawBlocks(BYTE* out, int mode, DWORD address, DWORD count);
  void Written(ULONGLONG bytes);
  BOOL FlushWrittenImage();
  CCdxCodingPool& CodingPool();

  CCdxDeviceMgr* m_manager;
  HANDLE m_abort;
  BOOL m_writer;
  int m_qFormat = 0;
  CCdxDeviceInfo m_info;
  DWORD m_blocks;
  CCdxLog* m_log;
  std::vector<BYTE> m_buffer;
  std::vector<BYTE> m_scratch;        // stored blocks before their conversion
  std::vector<BYTE> m_scratchVerify;  // blocks read back in the verification pass
  CCdxRawCoder m_coder;
  CCdxMediumData* m_data = nullptr;

  BOOL m_subAudio = FALSE, m_subData = FALSE, m_2368 = FALSE, m_raw = FALSE, m_zeroEdc = FALSE;
  DWORD m_session = 0, m_sessionAddress = 0;
  DWORD m_trackIndex = 0, m_trackAddress = 0;
  CCdxTrack* m_writeTrack = nullptr;
  CCdxTrack m_track;
  DWORD m_method = 0;
  DWORD m_flags = 0;
  int m_blockType = CDX_BLOCK_2048;
  DWORD m_blockSize = 2048;
  int m_storedType = CDX_BLOCK_2048;
  DWORD m_storedSize = 2048;
  DWORD m_current = 0, m_dataStart = 0, m_dataEnd = 0;
  BOOL m_success = FALSE;
  BOOL m_outsideMarked = FALSE;
  ULONGLONG m_trackOffset = 0;
  BOOL m_engineRunning = FALSE;

  // Writing: the image position, and the part of the file whose write-back
  // was not started yet (started every few MiB so that the single flush at
  // the end finds little left).
  ULONGLONG m_writePosition = 0;
  ULONGLONG m_writeBackFrom = 0;
  ULONGLONG m_waitFrom = 0;
  BOOL m_writeBack = TRUE;
  BOOL m_kernelCopy = TRUE;                // cleared when the files cannot be copied in the kernel
  std::unique_ptr<CCdxCodingPool> m_pool;  // raw coding of long runs
};

// MPEG program streams in 2,324-byte sectors (the user data of Mode 2 Form 2
// sectors, ISO/IEC 11172-1 and 13818-1 packs): sector classification, the
// scan of a whole stream into a CCdxAVInfo, pack realignment to sector
// boundaries, and the repair of DVD-Video IFO start and end sectors after the
// VOB files changed size.
#pragma once

#include "core/file64.h"
#include "core/log.h"
#include "core/medium.h"
#include "mfc/collections.h"
#include "win32/windows.h"

constexpr DWORD kMpegSectorSize = 2324;

// What the analysis of one sector found (fields in their analysis order).
struct SCdxMpegSector {
  DWORD type = 0;
  DWORD version = 0;
  DWORD norm = 0;
  DWORD layer = 0;
  DWORD audioBitRate = 0;  // kbit/s
  DWORD samplingRate = 0;  // Hz
  DWORD emphasis = 0;
  DWORD channels = 0;
  DWORD audioMode = 0;
  DWORD audioStreams = 1;
  DWORD hSize = 0;
  DWORD vSize = 0;
  double aspect = 0;
  double frameRate = 0;
  DWORD videoBitRate = 0;  // bit/s
  DWORD vbvSize = 0;       // bits
  DWORD constrained = 0;
  DWORD gopHours = 0, gopMinutes = 0, gopSeconds = 0, gopPictures = 0;
  DWORD iTemporalRef = 0;
  BOOL gopSeen = FALSE;
  BOOL iPictureSeen = FALSE;
  BOOL highRes = FALSE;
  BOOL sequenceEnd = FALSE;
};

// Classifies one 2,324-byte sector. Without `detail` only the type is
// worked out; `packetEnd` (optional) receives the byte where the first
// packet ends, or 0 when the analysis gives none. `streamKind` receives the
// kind of the first stream a system header lists.
DWORD CdxAnalyseMpegSector(const BYTE* sector, BOOL detail, SCdxMpegSector& info, DWORD* packetEnd, DWORD* streamKind);

// The norm of a video size and frame rate (ECdxMpegNorm values 2-6).
ECdxMpegNorm CdxMpegNormOf(DWORD width, DWORD height, double frameRate);

QEL_EXPORT DWORD CdxGetMPEGType(const BYTE* sector, DWORD* streamKind, BOOL* sequenceEnd);
QEL_EXPORT BOOL CdxGetMPEGInfo(CFile64& file, CCdxAVInfo& info, BOOL scan, CCdxLog* log, HWND window);
QEL_EXPORT BOOL AlignMpegPacks(BYTE* buffer, BYTE* carry, DWORD* carryCount, DWORD count);

// Working copies of the IFO files of `folder` whose sector fields no longer
// fit the files' sizes; `pairs` receives (IFO or BUP path, copy path). The
// copies are the caller's to delete.
QEL_EXPORT DWORD FixDVDIfo(LPCSTR folder, CStringArray& pairs, LPCSTR workFolder);

// Reads a big-endian 32-bit field of an IFO file; FALSE when it lies
// outside the file.
BOOL IfoGet4BytesValue(CFile64& file, ULONGLONG offset, DWORD& value);

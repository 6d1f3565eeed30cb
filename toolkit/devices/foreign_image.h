// Images written by other programs that the image recorder reads: Nero
// images (chunked, in the older 32-bit form ending in "NERO" and the newer
// 64-bit form ending in "NER5") and CUE sheets naming one binary data file.
// Each reader fills a disc layout whose tracks are found in the file by
// summing, over the tracks before them, block size x (length - pregap).
#pragma once

#include <vector>

#include "core/file64.h"
#include "core/toc.h"
#include "mfc/cstring.h"

constexpr UINT kCdxMsgImageFileMissing = 17523;
constexpr UINT kCdxMsgNotThisImage = 17524;

// Bounds on foreign input.
constexpr ULONGLONG kCdxNeroChunkAreaMost = 16ull << 20;
// Cue positions of a Nero image (block addresses, -150 = the first
// pregap) outside this range are refused before any arithmetic on them.
constexpr LONG kCdxNeroPositionLeast = -150;
constexpr LONG kCdxNeroPositionMost = 0x3FFFFFFF;
constexpr DWORD kCdxCueSheetMost = 102400;

struct SCdxForeignImage {
  enum Outcome { NotThisKind = 0, Read = 1, Refused = 2 };
  Outcome outcome = NotThisKind;
  // Events to log: message 17523 or 17524 with their text, in order.
  std::vector<std::pair<UINT, CString>> events;
  BOOL dvd = FALSE;  // a Nero image of a DVD
  CString dataFile;  // CUE: the data file the tracks are read from
};

// The layout of a Nero image; `path` names it in events.
QEL_EXPORT SCdxForeignImage CdxReadNeroImage(CFile64& file, LPCSTR path, CCdxTOC& toc);
// TRUE when the file ends with a Nero footer ("NER5" or "NERO").
QEL_EXPORT BOOL CdxHasNeroFooter(CFile64& file);
// The layout of a CUE sheet; its names are resolved against `path`'s folder.
QEL_EXPORT SCdxForeignImage CdxReadCueSheet(CFile64& file, LPCSTR path, CCdxTOC& toc);
// A sheet's time "mm:ss:ff" (seconds below 60, frames below 75) in blocks.
QEL_EXPORT BOOL CdxParseCueTime(const char* text, DWORD& blocks);
// The block type of a sector size (2,336, 2,340, 2,352, 2,368, 2,448; else 0).
QEL_EXPORT DWORD CdxBlockTypeOfSize(DWORD size);

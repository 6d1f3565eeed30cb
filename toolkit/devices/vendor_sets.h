// The command sets of the older drive families that predate MMC: readers
// of the Toshiba, NEC and MKE families, and the Philips, Sony, TEAC and
// Yamaha recorders with their readers. Each is a CBaseReader or
// CBaseWriter that replaces the few operations for which the family has
// commands of its own (block size and speed pages, raw reads, the blank
// disc's TOC, the write parameters, track and session announcements, the
// WRITE command and the closing); everything else is the base's.
#pragma once

#include "devices/reader.h"
#include "devices/writer.h"

// Message numbers of the older sets.
constexpr UINT kCdxMsgNoMediumOnLoad = 17834;
constexpr UINT kCdxMsgBlankTocAsc = kCdxMsgAscBase + 0x8F;  // 17919: no TOC on this medium
constexpr UINT kCdxMsgVendorFailed = 17967;
constexpr UINT kCdxMsgTeacAscBase = 18032;  // + ASC 0xA0-0xFF
constexpr UINT kCdxMsgMkeAscBase = 18288;   // + ASC 0x80-0xFF
constexpr UINT kCdxMsgSonyAscBase = 20240;  // + ASC 0x80-0xFF
constexpr UINT kCdxMsgLaserTestAsk = 17601;

// Replaces the READ TOC answer of `unit` with the TOC of a blank disc whose
// last possible lead-out is at absolute block `capacity`: one B0 descriptor
// (full TOC) or one lead-out descriptor (track TOC). The caller's buffer
// takes the first unit's answer when it is given and large enough.
QEL_EXPORT void CdxBlankDiscToc(CSCSI& drive, DWORD unit, BYTE* buffer, DWORD length, BOOL full, DWORD capacity,
                                BOOL firstUnit);

// Action byte of an MKE vendor sense code (ASC 0x80-0xFF).
QEL_EXPORT BYTE CdxMkeSenseAction(BYTE asc);

// ---- readers of the Toshiba, NEC and MKE families ---------------------------------

class QEL_EXPORT CToshibaCDROM : public CBaseReader {
 public:
  using CBaseReader::CBaseReader;
  BOOL SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) override;
  BOOL SetSpeedPage(DWORD factor, DWORD level) override;
  BOOL ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
};

class QEL_EXPORT CNECCDROM : public CBaseReader {
 public:
  using CBaseReader::CBaseReader;
  BOOL SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) override;
  BOOL SetSpeedPage(DWORD factor, DWORD level) override;
  BOOL ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
};

class QEL_EXPORT CMkeReader : public CBaseReader {
 public:
  using CBaseReader::CBaseReader;
  BOOL ReadToc(BYTE* buffer, DWORD length, BOOL full, DWORD level) override;
  void SenseToMessage(const CommandRecord& command, const BYTE* sense, DWORD& message, BYTE& action) override;
  BOOL SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) override;
  BOOL SetSpeedPage(DWORD factor, DWORD level) override;
  BOOL ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) override;
};

// Registers the readers of classes 4, 5 and 9.
QEL_EXPORT void CdxRegisterOlderReaders();

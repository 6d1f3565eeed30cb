// CD-ROM XA: the XA label of the primary volume descriptor, the 14-byte XA
// field of directory records and the rules every Mode 2 sector's subheader
// follows in the image stream.
#pragma once

#include "image/image_data.h"

// XA attribute word bits (CD-ROM XA system use field).
constexpr WORD kXaAttrForm1 = 0x0800;
constexpr WORD kXaAttrForm2 = 0x1000;
constexpr WORD kXaAttrCdda = 0x4000;
constexpr WORD kXaAttrDirectory = 0x8000;

// Subheader submode bits.
constexpr BYTE kXaSubEor = 0x01;
constexpr BYTE kXaSubData = 0x08;
constexpr BYTE kXaSubForm2 = 0x20;
constexpr BYTE kXaSubEof = 0x80;

// Bytes of the XA field in a directory record.
constexpr size_t kXaSystemUseBytes = 14;

// The attribute word of an entry: the kind (folder 0x8800, Form 1 file
// 0x0800, Form 2 file 0x1000, CD-DA file 0x4000) plus the permissions. The
// entry's permission byte (bit 0 owner read, 1 owner execute, 2 group read,
// 3 group execute, 4 world read, 5 world execute) lands on the XA word's
// bits 0, 2, 4, 6, 8 and 10, where CD-ROM XA keeps those rights.
QEL_EXPORT WORD CdpXaAttributes(bool folder, DWORD entryAttributes, BYTE permissions);

// The 14-byte XA field: group id, user id, attribute word (big-endian),
// "XA", six zero bytes.
QEL_EXPORT void CdpXaSystemUse(BYTE* field, WORD groupId, WORD userId, WORD attributes);

// Marks a primary volume descriptor as CD-ROM XA: "CD-XA001" at byte 1,024,
// the start-up directory (8 bytes, zero-filled) at byte 1,034, the rest of
// application-use bytes 149-164 zero; an empty system identifier becomes
// "CD-RTOS CD-BRIDGE".
QEL_EXPORT void CdpXaLabel(BYTE* descriptor, const char* startDirectory);

// Checks the subheader of one 2,352-byte Mode 2 sector: mode byte 2, both
// copies equal, the form bit as expected and the data bit on a Form 1
// sector.
QEL_EXPORT bool CdpXaSubheaderValid(const BYTE* rawSector, bool form2);

// Raw CD sector coding (ECMA-130): synchronisation pattern, header,
// sub-header, EDC, P and Q parity, the scrambler, CRC-16, and conversion of
// whole buffers between block types; plus the sub-channel side of the same
// working object (Q records, P-W <-> formatted Q, R-W packs and their
// Reed-Solomon code, program-area sub-channel timeline, disc identity).
#pragma once

#include <vector>

#include "core/subcode.h"
#include "core/value_helpers.h"
#include "win32/types.h"

class CCdxTOC;

// Sizes and offsets of the raw sector layout (ECMA-130, clause 14).
constexpr DWORD CDX_RAW_SECTOR = 2352;
constexpr DWORD CDX_SUBCHANNEL_PW = 96;
constexpr DWORD CDX_SUBCHANNEL_Q = 16;
constexpr DWORD CDX_WORK_SECTOR = CDX_RAW_SECTOR + CDX_SUBCHANNEL_PW;

// CRC-16 (polynomial 0x1021, most significant bit first) of length bytes and
// then of zeroBytes zero bytes, beginning with start. Not inverted.
QEL_EXPORT WORD CdxCRC16(const BYTE* data, DWORD length, WORD start, DWORD zeroBytes);
// Scrambles or descrambles bytes 12-2351 of one raw sector (ECMA-130 Annex B).
QEL_EXPORT void CdxCDBlockScramble(BYTE* sector);
// CRC-16 of bytes 0-9 written big-endian into bytes 10-11 (not inverted).
QEL_EXPORT void CdxCDBlockEDC16(BYTE* data);
// The EDC of a raw sector as its mode byte and sub-header ask.
QEL_EXPORT void CdxCDBlockEDC32(BYTE* sector);
// The P and Q parity of a raw sector (nothing for Mode 2 Form 2 or mode 0).
QEL_EXPORT void CdxCDBlockECC(BYTE* sector);

// Result of CdxCDBlockCorrect.
enum ECdxCorrect : int {
  CDX_CORRECT_FAILED = -1,  // errors beyond the code's strength; sector unchanged
  CDX_CORRECT_CLEAN = 0,    // the sector was intact
  CDX_CORRECT_FIXED = 1,    // errors were corrected; the EDC now matches
};
// Checks one unscrambled raw sector and corrects it with its P and Q parity
// (iterated single-error decoding of the product code). A correction is only
// accepted when every P and Q codeword and the EDC are consistent afterwards;
// otherwise the sector is left as it was. A Mode 2 Form 2 sector has no
// parity: only its EDC (when not 0) is checked.
QEL_EXPORT int CdxCDBlockCorrect(BYTE* sector);

// One segment of the program-area sub-channel timeline.
struct CPAItem {
  LONG start = 0;    // first block address
  DWORD length = 0;  // blocks
  BYTE control = 0;  // Q control nibble
  BYTE track = 0;    // 0 lead-in, 1-99, 0xAA lead-out
  BYTE index = 0;
  BYTE reserved = 0;
  DWORD pFlag = 0;  // 1 = P bit set
  DWORD isrcPresent = 0;
  BYTE isrc[16] = {};  // the track's ADR 3 record
  DWORD restart = 0;   // 1 = relative time starts again at 0
};

// Description of one session for the lead-in and timeline builder, in plain
// values: what a disc layout provides for one session.
struct SCdxLeadInTrack {
  BYTE control = 0;                 // Q control nibble (0x04 data, 0x02 copy permitted...)
  bool data = false;                // data track (else audio)
  LONG address = 0;                 // first block of the track (its index 0)
  std::vector<DWORD> indexLengths;  // blocks of index 0, 1, 2 ... (at least one entry)
  bool hasIsrc = false;
  char isrc[13] = {};  // 12 characters
};

struct SCdxLeadInSession {
  BYTE firstTrack = 1;  // number of the session's first track
  int sessionType = 0;  // 0 CD-DA/CD-ROM, 1 Mode 1, 2 CD-ROM XA, 3 CD-I
  LONG address = 150;   // session start: the first track's address
  LONG leadOut = 0;     // start of the lead-out
  std::vector<SCdxLeadInTrack> tracks;
  bool hasCatalog = false;
  char catalog[14] = {};  // 13 digits
  // Multisession pointers (B0 / C0); used when multisession is set.
  bool multisession = false;
  bool firstSession = false;
  bool lastSession = false;
  LONG nextSession = 0;  // start of the next session's program area
  LONG capacity = 0;     // last possible lead-out start
  BYTE atip[4] = {};     // ATIP bytes 0-3 of the medium (for C0)
};

class QEL_EXPORT CCdxRawCoder {
 public:
  CCdxRawCoder();

  // Buffer operations on count blocks of one block type.
  void SwapBytes(BYTE* buffer, int blockType, DWORD count);
  void ScrambleBlocks(BYTE* buffer, int blockType, DWORD count);
  void BuildRawBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count, BOOL keepZeroEdc);
  void CompleteBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count, BOOL keepZeroEdc);
  void BuildEmptyBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count, BOOL keepZeroEdc, BOOL form1);
  void BuildFillerBlocks(BYTE* buffer, int mode, int blockType, LONG start, DWORD count);
  DWORD CheckBlocks(const BYTE* buffer, int mode, int blockType, DWORD count, LONG start);
  BOOL CompareBlocks(const BYTE* a, const BYTE* b, int mode, int blockType, DWORD count, DWORD& equal);
  BOOL ConvertBlocks(BYTE* buffer, int mode, int fromType, int toType, LONG start, DWORD count, int& qFormat);

  // Sub-channel.
  BOOL Reset();
  // Builds the lead-in records and the segment timeline of one session.
  // leadInStart is the first block of the lead-in; blockType 4 makes
  // GenerateSubChannel write 96 P-W bytes, else 16 formatted Q bytes. A track
  // without index lengths raises the invalid-argument exception.
  BOOL BuildLeadIn(const SCdxLeadInSession& session, int blockType, LONG leadInStart);
  // The same for session `session` (0-based) of a disc layout: describes the
  // session from the layout (track numbers, controls, addresses, indexes,
  // ISRCs, catalogue, lead-out, multisession pointers with the layout's
  // capacity and its medium's ATIP) and builds it with BuildLeadIn. A session
  // number outside the layout or a track without indexes raises the
  // invalid-argument exception before anything is changed.
  BOOL BuildLeadInToc(const CCdxTOC& layout, int blockType, DWORD session, LONG leadInStart);
  // The session description BuildLeadInToc builds from the layout.
  static SCdxLeadInSession LeadInSessionFromToc(const CCdxTOC& layout, DWORD session);
  BOOL GenerateSubChannel(BYTE* buffer, DWORD count, LONG first, BOOL keepExisting);
  void ConvertSubChannel(int& qFormat, const BYTE* source, BOOL sourceRaw, BYTE* destination, BOOL destinationRaw);
  void PackRWSymbols(BYTE* destination, const BYTE* packs, DWORD count);
  static void PackCrc(BYTE* pack);
  static void QCrc(BYTE* q);
  static void QToBCD(BYTE* q);
  void InterleaveRWPacks(BYTE* buffer, DWORD n);
  // De-interleaves and corrects the R-W packs of the first count - 2 blocks
  // of 2,448 bytes. Answers the number of packs that could not be corrected
  // (0 = all good); such packs are written back as they were read.
  DWORD DecodeRWPacks(BYTE* buffer, DWORD count);
  static LONG DiscIdentity(const BYTE* descriptors, DWORD count);

  // R-W code of one 24-symbol pack: Q parity (symbols 2-3) and P parity
  // (symbols 20-23); error check; correction. CorrectRWBlock answers 1 when
  // the pack is (now) a code word, 0 when its errors are beyond the code.
  static void AddRWParity(BYTE* pack);
  static BOOL RWHasErrors(const BYTE* pack);
  static BOOL CorrectRWBlock(BYTE* pack);

  // Formatted Q records.
  static void PositionFrame(BYTE* q, BYTE control, BYTE track, BYTE index, LONG relative, LONG absolute);
  static void CatalogFrame(BYTE* q, BYTE control, const char* digits);
  static void IsrcFrame(BYTE* q, BYTE control, const char* isrc);
  void PlaceSubChannel(BYTE* block, const BYTE* q, BYTE pByte);

  // Generator state, read by tests and by the writers.
  const std::vector<CSubCode>& LeadInList() const { return m_leadIn; }
  const std::vector<CSubCode>& PointerList() const { return m_pointers; }
  const std::vector<CPAItem>& Segments() const { return m_segments; }

 private:
  void BuildSector(BYTE* raw, int mode, LONG address, BOOL keepZeroEdc);
  bool CheckSector(int mode, bool header2336, LONG address);

  BYTE m_work[CDX_WORK_SECTOR];  // not cleared at construction

  std::vector<CSubCode> m_leadIn;
  int m_leadInCount = 0;
  int m_leadInNext = -1;
  std::vector<CSubCode> m_pointers;
  int m_pointerCount = 0;
  int m_pointerNext = -1;
  DWORD m_catalogPresent = 0;
  BYTE m_catalog[16] = {};
  BYTE m_qWork[16] = {};
  BYTE m_qWorkP = 0;
  std::vector<CPAItem> m_segments;
  int m_segmentCount = 0;
  int m_segment = -1;
  BYTE m_previousP = 0;
  DWORD m_rawOutput = 0;
  LONG m_blockSize = -1;
  LONG m_relative = 0;
  DWORD m_toggle = 0;
  int m_qFormat = 0;
};

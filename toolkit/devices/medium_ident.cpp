// Medium identification and TOC reconciliation: which medium is in the
// drive, whether every unit of a cluster holds the same disc, and a full TOC
// brought into one form (binary MSF, first XA track present, session
// lead-outs that do not overlap the next session).
#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/generic_drive.h"
#include "win32/byte_order.h"

namespace {
// The second argument of each SetDriveError call in this document.
constexpr DWORD kTypeError = 2;

// Block + 150 as a raw binary MSF value, or as BCD.
DWORD BinaryMsf(DWORD address) {
  // 4500 is 60 * 75, the frames in a minute. Block 16 becomes 166, which is 0 minutes, 2 seconds,
  // 16 frames, so the result is 0x000210; block 0 gives 0x000200.
  const DWORD a = address + 150;
  return ((a / 4500) << 16) | (((a / 75) % 60) << 8) | (a % 75);
}
DWORD BcdMsf(DWORD address) {
  const DWORD b = BinaryMsf(address);
  // Each byte is converted on its own, so block 16 gives 0x000216 here against 0x000210 in binary.
  // NormaliseToc tells the two forms apart by this difference.
  return (static_cast<DWORD>(CdxBinToBCD(static_cast<BYTE>(b >> 16))) << 16) |
         (static_cast<DWORD>(CdxBinToBCD(static_cast<BYTE>(b >> 8))) << 8) | CdxBinToBCD(static_cast<BYTE>(b));
}
// A binary MSF field to its block number (less 150).
LONG BlocksOf(const BYTE* msf) { return static_cast<LONG>((msf[0] * 60 + msf[1]) * 75 + msf[2]) - 150; }

// Works in place on all three bytes, so it must run once per field: 0x16 becomes 0x10, and a
// second pass would read that as BCD 10.
void BcdFieldToBinary(BYTE* p) {
  for (int i = 0; i < 3; ++i) p[i] = CdxBCDToBin(p[i]);
}
// Replaces a 24-bit big-endian block address with its binary MSF in the same three bytes.
void AddressFieldToBinary(BYTE* p) { win32::PutBe24(p, BinaryMsf(win32::GetBe24(p))); }

}  // namespace

// ---- track TOC --------------------------------------------------------------------

BOOL CGenericDrive::NormaliseTrackToc(BYTE* toc, DWORD capacity) {
  // Makes the track list start at address 0 with tracks numbered from 1. Returns FALSE when the
  // list does not end in a lead-out or a needed extra descriptor does not fit.
  if (capacity < 4) return FALSE;
  // The length field does not count its own two bytes, hence the + 2.
  DWORD length = std::min<DWORD>(win32::GetBe16(toc) + 2, capacity);
  // A 4-byte header is followed by 8-byte descriptors; the lead-out is counted too.
  DWORD count = (length - 4) / 8;
  if (count == 0 || toc[4 + (count - 1) * 8 + 2] != 0xAA) return FALSE;
  BYTE* d = toc + 4;
  auto address = [&](DWORD i) { return CdxGet4BytesValue(d + i * 8 + 4); };
  // Already in form when the header's first and last track numbers match the descriptors and the
  // first track is at 0; nothing is written then.
  if (d[2] == toc[2] && count >= 2 && d[(count - 2) * 8 + 2] == toc[3] && address(0) == 0) return TRUE;
  // Two leading tracks at one address: the first is turned into a data track at 0, for example
  // 5000, 5000 becomes 0, 5000. The address test below then sees 0 and inserts nothing.
  if (count >= 2 && address(1) == address(0)) {
    d[1] = 0x14;
    CdxSet4BytesValue(d + 4, 0);
  }
  if (address(0) != 0) {
    // A data track at 0 goes in front, where the buffer has room.
    if (4 + (count + 1) * 8 > capacity) return FALSE;
    // Source and target overlap, so this has to be memmove. The lead-out moves along with the
    // tracks.
    std::memmove(d + 8, d, count * 8);
    const BYTE first[8] = {0, 0x14, 1, 0, 0, 0, 0, 0};
    std::memcpy(d, first, 8);
    ++count;
    // 2 + count * 8 is the header without its length field, plus the descriptors.
    win32::PutBe16(toc, 2 + count * 8);
  }
  toc[2] = 1;
  toc[3] = static_cast<BYTE>(count - 1);
  // Stops before the last descriptor so the lead-out keeps its 0xAA. With count 3 the tracks
  // become 1 and 2, and the header's last track is 2.
  for (DWORD i = 0; i + 1 < count; ++i) d[i * 8 + 2] = static_cast<BYTE>(i + 1);
  return TRUE;
}

// ---- full TOC ---------------------------------------------------------------------

BOOL CGenericDrive::NormaliseToc(BYTE* trackToc, DWORD trackCapacity, BYTE* fullToc, DWORD fullCapacity) {
  // Every failure leaves through here. Both buffers may have been edited by then, so a caller must
  // not use them after FALSE.
  auto fail = [&]() {
    SetDriveError(-1, kTypeError, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
    return FALSE;
  };
  if (trackCapacity < 4 || fullCapacity < 4) return fail();
  // Lengths are cut to what the buffers hold.
  const DWORD trackLength = std::min<DWORD>(win32::GetBe16(trackToc) + 2, trackCapacity);
  DWORD fullLength = std::min<DWORD>(win32::GetBe16(fullToc) + 2, fullCapacity);
  DWORD count = (fullLength - 4) / 11;
  // 1.
  if (trackLength < 4 + 8 || count <= 2) return fail();
  // Full TOC descriptors are 11 bytes: [0] session, [1] ADR and control, [3] point, [4..6] MSF,
  // [8..10] PMSF. Points 0x01 to 0x99 are tracks, A0 and A1 give the first and last track number,
  // A2 the lead-out, B0 the next program area.
  BYTE* f = fullToc + 4;
  auto desc = [&](DWORD i) { return f + i * 11; };
  // One trailing descriptor with point 0 is dropped as filler.
  if (desc(count - 1)[3] == 0) --count;
  // Has to follow each change of count, because ParseFullToc later takes the number of descriptors
  // from this header field.
  auto store = [&]() { win32::PutBe16(fullToc, 2 + count * 11); };
  store();
  // 2.
  for (DWORD i = 0; i < count; ++i)
    if (desc(i)[3] == 0xB0 && desc(i)[4] == 0 && desc(i)[5] == 0 && desc(i)[6] == 0)
      desc(i)[4] = desc(i)[5] = desc(i)[6] = 0xFF;
  // 3.
  auto find = [&](LONG& a0, LONG& firstTrack, LONG& a2) {
    // Takes the first A0 and the first track, but the last A2, so a2 belongs to the final session
    // listed. An index of -1 means the point is absent.
    a0 = firstTrack = a2 = -1;
    for (DWORD i = 0; i < count; ++i) {
      const BYTE point = desc(i)[3];
      if (point == 0xA0 && a0 < 0) a0 = static_cast<LONG>(i);
      if (point < 0xA0 && point != 0 && firstTrack < 0) firstTrack = static_cast<LONG>(i);
      if (point == 0xA2) a2 = static_cast<LONG>(i);
    }
  };
  LONG a0, first, a2;
  find(a0, first, a2);
  if (a0 < 0 || a2 < 0) return fail();
  // In the A0 point this byte is the disc type: 0x10 for CD-i and 0x20 for CD-ROM XA. Only these
  // discs go through the first-track repair below.
  const BYTE discType = desc(static_cast<DWORD>(a0))[9];
  if (discType == 0x10 || discType == 0x20) {
    // The same repair is made in the track TOC, so that step 5 can pair the two lists entry by
    // entry.
    if (!NormaliseTrackToc(trackToc, trackCapacity)) return fail();
    const DWORD tCount = (std::min<DWORD>(win32::GetBe16(trackToc) + 2, trackCapacity) - 4) / 8;
    const DWORD leadOutAddress = CdxGet4BytesValue(trackToc + 4 + (tCount - 1) * 8 + 4);
    const BYTE* firstPmsf = first >= 0 ? desc(static_cast<DWORD>(first)) + 8 : nullptr;
    // 0x000200 is 00:02:00, the usual start of track 1, and reads the same in binary and BCD. This
    // matters because the form of the fields is not known until step 5.
    const bool startsEarly = firstPmsf != nullptr && win32::GetBe24(firstPmsf) <= 0x000200;
    if (!startsEarly) {
      const DWORD a2Pmsf = win32::GetBe24(desc(static_cast<DWORD>(a2)) + 8);
      // Checks whether the lead-out is stored without the two-second offset, which decides if the
      // new track 1 starts at 00:00:00 or 00:02:00. A lead-out at block 4500 is 0x010200 with the
      // offset and 0x010000 without it.
      const bool plain = a2Pmsf == BinaryMsf(leadOutAddress) - 0x000200 ||
                         a2Pmsf == ((BcdMsf(leadOutAddress) & 0xFF0000) | 0) ||
                         CdxHexMSFToBlocks(desc(static_cast<DWORD>(a2)) + 8) == leadOutAddress ||
                         CdxMSFToBlocks(desc(static_cast<DWORD>(a2)) + 8) == leadOutAddress;
      BYTE track1[11] = {1, 0x14, 0, 1, 0, 0, 0, 0, 0, static_cast<BYTE>(plain ? 0 : 2), 0};
      bool replaced = false;
      if (first >= 0) {
        const DWORD pmsf = win32::GetBe24(firstPmsf);
        // If another track or a lead-out has the same start as the first track, that first entry
        // is a duplicate and is overwritten instead of a new one being inserted. This mirrors the
        // equal-address case in NormaliseTrackToc.
        for (DWORD i = 0; i < count && !replaced; ++i) {
          if (static_cast<LONG>(i) == first) continue;
          const BYTE point = desc(i)[3];
          if ((point < 0xA0 || point == 0xA2) && win32::GetBe24(desc(i) + 8) == pmsf) {
            std::memcpy(desc(static_cast<DWORD>(first)), track1, 11);
            replaced = true;
          }
        }
      }
      if (!replaced) {
        // Inserted before the first track (or at the end without one), only
        // where the buffer has room for one more descriptor.
        if (4 + (count + 1) * 11 > fullCapacity) return fail();
        // Without any track the new descriptor goes to the end; the move then covers zero bytes.
        const DWORD at = first >= 0 ? static_cast<DWORD>(first) : count;
        std::memmove(desc(at + 1), desc(at), (count - at) * 11);
        std::memcpy(desc(at), track1, 11);
        ++count;
        store();
      }
      // An insertion shifts the descriptors behind it, so the indices are looked up again before
      // they are used.
      find(a0, first, a2);
    }
    // first is valid here on every path: either an early first track was found, or one was just
    // overwritten or inserted. The A0 point is then made to name that track as the first one.
    BYTE* a0d = desc(static_cast<DWORD>(a0));
    a0d[1] = 0x14;
    a0d[8] = desc(static_cast<DWORD>(first))[3];
  }
  // 4.
  std::vector<DWORD> starts;
  // Values are collected as packed 24-bit numbers, which sort correctly in binary MSF, BCD and
  // plain block form alike, so the comparisons below need not know the form. With several sessions
  // the last A2 and the last B0 win.
  DWORD leadOut = 0, next = 0;
  bool hasNext = false;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* d = desc(i);
    if (d[3] >= 0x01 && d[3] <= 0x99) starts.push_back(win32::GetBe24(d + 8));
    if (d[3] == 0xA2) leadOut = win32::GetBe24(d + 8);
    if (d[3] == 0xB0) {
      // Step 2 turned an all-zero address into 0xFF, so a first byte above 0x99 means that no
      // further session follows.
      hasNext = d[4] <= 0x99;
      next = win32::GetBe24(d + 4);
    }
  }
  if (starts.empty()) return fail();
  DWORD end;
  // The end must lie beyond the last track's start. The lead-out is preferred, and the B0 address
  // stands in when the lead-out does not qualify.
  if (leadOut > starts.back()) end = leadOut;
  else if (hasNext && next > starts.back()) end = next;
  else return fail();
  // 5.
  const DWORD tCount = (std::min<DWORD>(win32::GetBe16(trackToc) + 2, trackCapacity) - 4) / 8;
  // The track TOC holds one entry more than starts, its lead-out, and that entry is compared with
  // end.
  if (tCount != starts.size() + 1 || trackToc[4 + (tCount - 1) * 8 + 2] != 0xAA) return fail();
  // Tells whether every track TOC address, put through form, equals the value in the full TOC. A
  // single mismatch rejects the form.
  auto all = [&](DWORD (*form)(DWORD)) {
    for (DWORD i = 0; i < tCount; ++i) {
      const DWORD address = CdxGet4BytesValue(trackToc + 4 + i * 8 + 4);
      const DWORD reported = i + 1 < tCount ? starts[i] : end;
      if (reported != form(address)) return false;
    }
    return true;
  };
  auto plainAddress = [](DWORD a) { return a; };
  // The track TOC's logical addresses reveal the form: a track at block 16 appears as 0x000210 in
  // binary, 0x000216 in BCD and 0x000010 as a plain address. Binary needs no change, and if no
  // form fits the fields are left as they are.
  if (all(BinaryMsf)) {
  } else if (all(BcdMsf)) {
    for (DWORD i = 0; i < count; ++i) {
      BYTE* d = desc(i);
      if ((d[3] >= 0x01 && d[3] <= 0x99) || d[3] == 0xA2) BcdFieldToBinary(d + 8);
      if (d[3] == 0xB0) {
        BcdFieldToBinary(d + 8);
        // The 0xFF marker is not a BCD value and has to stay above 0x99 for ParseFullToc.
        if (d[4] <= 0x99) BcdFieldToBinary(d + 4);
      }
      // Only the first PMSF byte is a track number here; the next byte of A0 is the disc type and
      // must not be converted.
      if (d[3] == 0xA0 || d[3] == 0xA1) d[8] = CdxBCDToBin(d[8]);
    }
  } else if (all(plainAddress)) {
    for (DWORD i = 0; i < count; ++i) {
      BYTE* d = desc(i);
      if ((d[3] >= 0x01 && d[3] <= 0x99) || d[3] == 0xA2) AddressFieldToBinary(d + 8);
      if (d[3] == 0xB0) {
        AddressFieldToBinary(d + 8);
        if (d[4] <= 0x99) AddressFieldToBinary(d + 4);
      }
    }
  }
  // 6. A session that starts at or before the previous session's lead-out
  // moves that lead-out before it.
  LONG previousA2 = -1;
  // Counts sessions by changes of the session byte, so the descriptors of one session must stand
  // together. The fields must be binary by now, since BlocksOf reads them that way.
  DWORD sessionIndex = 0;
  BYTE lastSession = 0;
  for (DWORD i = 0; i < count; ++i) {
    BYTE* d = desc(i);
    if (d[0] != lastSession) {
      lastSession = d[0];
      ++sessionIndex;
      // The first track of this session.
      for (DWORD k = i; k < count && desc(k)[0] == d[0]; ++k) {
        const BYTE point = desc(k)[3];
        if (point >= 0x01 && point <= 0x99) {
          const LONG start = BlocksOf(desc(k) + 8);
          if (previousA2 >= 0 && sessionIndex >= 2 && start <= BlocksOf(desc(static_cast<DWORD>(previousA2)) + 8)) {
            // The usual multisession spacing: 11400 blocks after the first session (6750 lead-out,
            // 4500 lead-in, 150 pre-gap) and 6900 after later ones, whose lead-out is 2250. If
            // session 2 starts at block 20000, the earlier lead-out moves to 8600.
            const LONG moved = start - (sessionIndex == 2 ? 11400 : 6900);
            // BlocksOf took 150 off, so it is added back before writing: 8600 is stored as 8750,
            // or 01:56:50. Negative results are held at 0.
            CdxBlocksToHexMSF(static_cast<DWORD>(std::max<LONG>(moved + 150, 0)),
                              desc(static_cast<DWORD>(previousA2)) + 8);
          }
          break;
        }
      }
    }
    // Updated after the session check, so at a session change it still points to the lead-out of
    // the session before.
    if (d[3] == 0xA2) previousA2 = static_cast<LONG>(i);
  }
  return TRUE;
}

void CGenericDrive::ParseFullToc(const BYTE* fullToc, DWORD capacity, LONG& nextProgramArea, LONG& lastLeadOut,
                                 DWORD& sessions) {
  // Expects the binary MSF fields that NormaliseToc leaves. The outputs are set first, so a buffer
  // that is too short yields -1, -1 and 0.
  nextProgramArea = lastLeadOut = -1;
  sessions = 0;
  if (capacity < 4) return;
  const DWORD length = std::min<DWORD>(win32::GetBe16(fullToc) + 2, capacity);
  const DWORD count = (length - 4) / 11;
  BYTE lastSession = 0;
  // Earlier sessions may carry B0 points of their own, so the highest session number is found
  // first and only its B0 is used.
  for (DWORD i = 0; i < count; ++i) lastSession = std::max(lastSession, fullToc[4 + i * 11]);
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* d = fullToc + 4 + i * 11;
    if (d[3] == 0xA0) ++sessions;
    if (d[3] == 0xB0 && d[0] == lastSession) {
      if (d[4] > 0x99) {
        nextProgramArea = lastLeadOut = -1;
      } else {
        nextProgramArea = static_cast<LONG>(CdxHexMSFToBlocks(d + 4));
        lastLeadOut = static_cast<LONG>(CdxHexMSFToBlocks(d + 8));
      }
    }
  }
  // An appendable disc has one more session than A0 points, the one still to be written: two A0
  // points and a next program area give 3.
  if (nextProgramArea >= 0) ++sessions;
}

BOOL CGenericDrive::ReadFullToc(BYTE* trackToc, DWORD trackLength, BYTE* fullToc, DWORD fullLength,
                                LONG& nextProgramArea, LONG& lastLeadOut, DWORD& sessions) {
  if (!ReadToc(trackToc, trackLength, FALSE, 3)) return FALSE;
  const DWORD length = ReplyLength(trackToc, 2, trackLength);
  // 12 bytes are the header and one descriptor, so anything longer lists at least one track and
  // has a full TOC worth reading.
  if (length > 12) {
    if (!ReadToc(fullToc, fullLength, TRUE, 3)) return FALSE;
    if (!NormaliseToc(trackToc, trackLength, fullToc, fullLength)) return FALSE;
    ParseFullToc(fullToc, fullLength, nextProgramArea, lastLeadOut, sessions);
    return TRUE;
  }
  // A blank CD: every unit must agree that only a lead-out is there.
  DWORD capacity = 0xFFFFFFFFu;
  bool any = false;
  for (DWORD u = 0; u < m_unitCount; ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    const BYTE* answer = UnitData(u);
    const DWORD dataLength = win32::GetBe16(answer);
    // A data length of 10 is two header bytes and one descriptor. More than that means this unit's
    // disc has tracks while the first reply had none, so the cluster does not agree.
    if (UnitError(u) != 0 || dataLength > 10) {
      SetDriveError(-1, kTypeError, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
      return FALSE;
    }
    // The track TOC gives the lead-out as a logical address; the capacity
    // is kept as an absolute address (logical + 150), as the full TOC's
    // B0 point gives it on a disc that already holds sessions.
    DWORD unitCapacity = 360000;
    // Without a usable lead-out address the unit counts as 360000 blocks, which is 80 minutes.
    if (dataLength == 10 && answer[4 + 2] == 0xAA && CdxGet4BytesValue(answer + 8) != 0)
      unitCapacity = CdxGet4BytesValue(answer + 8) + 150;
    // The smallest disc sets the limit, as all units are to hold the same data.
    capacity = std::min(capacity, unitCapacity);
    any = true;
  }
  // The two TOCs built below take 4 + 8 and 4 + 11 bytes.
  if (!any || trackLength < 12 || fullLength < 15) {
    SetDriveError(-1, kTypeError, 5, kCdxMsgTocFailed, 0xFFFFFFFFu);
    return FALSE;
  }
  std::memset(trackToc, 0, 12);
  win32::PutBe16(trackToc, 10);
  trackToc[2] = trackToc[3] = 1;
  trackToc[5] = 0x10;
  trackToc[6] = 0xAA;
  // Back to a logical address, the form in which a track TOC gives its lead-out.
  CdxSet4BytesValue(trackToc + 8, capacity - 150);
  std::memset(fullToc, 0, 15);
  win32::PutBe16(fullToc, 13);
  fullToc[2] = fullToc[3] = 1;
  BYTE* d = fullToc + 4;
  d[0] = 1;
  d[1] = 0x10;
  d[3] = 0xB0;
  // The zeros left in d[4..6] place the next program area at 0, and the PMSF field holds the
  // capacity. The three outputs below say the same: one open session starting at 0.
  CdxBlocksToHexMSF(capacity, d + 8);
  nextProgramArea = 0;
  lastLeadOut = static_cast<LONG>(capacity);
  sessions = 1;
  return TRUE;
}

// ---- identification ----------------------------------------------------------------

BOOL CGenericDrive::IdentifyDvdMedium(BYTE* buffer, SCdxMediumId* records) {
  // Restored at the end, so changes to the set of active units during these commands do not reach
  // the caller.
  const CCdxActiveCluster saved = m_active;
  for (DWORD u = 0; u < m_unitCount; ++u) std::memset(&records[u], 0, sizeof(SCdxMediumId));
  BOOL dvd = TRUE;
  for (DWORD u = 0; u < m_unitCount; ++u)
    if (m_active.IsUnitActive(u) && !m_units[u].Reader(3)) dvd = FALSE;
  if (dvd) {
    // Byte 7 is the low byte of the drive's current profile. If no profile can be had but a DVD
    // structure can be read, every unit is taken as 0x10, DVD-ROM.
    if (GetConfiguration(nullptr, 2048, 0, 2, 0)) {
      for (DWORD u = 0; u < m_unitCount; ++u) {
        if (!m_active.IsUnitActive(u) || UnitError(u) != 0) continue;
        records[u].profile = UnitData(u)[7];
      }
    } else if (ReadDvdStructure(nullptr, 2052, 0, 0, 0)) {
      for (DWORD u = 0; u < m_unitCount; ++u) records[u].profile = 0x10;
    } else {
      dvd = FALSE;
    }
    for (DWORD u = 0; u < m_unitCount && dvd; ++u) {
      // Profiles 0x08 to 0x0A are CDs and 0x20 to 0x22 double-density CDs. One such unit rules out
      // DVD for the cluster, but the profiles stay in the records for IdentifyMedium.
      const WORD p = records[u].profile;
      if (m_active.IsUnitActive(u) && ((p >= 8 && p <= 10) || (p >= 0x20 && p <= 0x22))) dvd = FALSE;
    }
  }
  if (dvd && ReadDvdStructure(nullptr, 2052, 0, 0, 0)) {
    bool twoLayers = false;
    for (DWORD u = 0; u < m_unitCount; ++u) {
      if (!m_active.IsUnitActive(u) || UnitError(u) != 0) continue;
      const BYTE* r = UnitData(u);
      // The physical format data follow a 4-byte header; the start and end sectors are 3-byte
      // values at 9 and 13. Layer 0 is copied before the layer 1 request below puts its own answer
      // in the unit buffers.
      records[u].layer0Start = CdxGet3BytesValue(r + 9);
      records[u].layer0End = CdxGet3BytesValue(r + 13);
      std::memcpy(&records[u].physical, r + 4, 4);
      if (((r[6] >> 5) & 3) == 1) twoLayers = true;
    }
    if (twoLayers && ReadDvdStructure(nullptr, 2052, 0, 1, 0)) {
      for (DWORD u = 0; u < m_unitCount; ++u) {
        if (!m_active.IsUnitActive(u) || UnitError(u) != 0) continue;
        records[u].layer1Start = CdxGet3BytesValue(UnitData(u) + 9);
        records[u].layer1End = CdxGet3BytesValue(UnitData(u) + 13);
      }
    }
  }
  // 4. Capacity.
  bool overwritable = m_active.IsAnyUnitActive();
  for (DWORD u = 0; u < m_unitCount; ++u) {
    const WORD p = records[u].profile;
    if (m_active.IsUnitActive(u) && p != 0x12 && p != 0x13 && p != 0x1A) overwritable = false;
  }
  if (overwritable) {
    if (ReadCapacity(nullptr, TRUE, 0)) {
      for (DWORD u = 0; u < m_unitCount; ++u) {
        if (!m_active.IsUnitActive(u) || UnitError(u) != 0) continue;
        const BYTE* r = UnitData(u);
        // The list length counts from byte 4, where the current capacity stands; formattable sizes
        // start at 12. A length of 24 gives entries at 12 and 20, while 8 gives none, and the
        // current capacity is used.
        const DWORD listed = std::min<DWORD>(r[3], 60);
        DWORD best = CdxGet4BytesValue(r + 4);
        DWORD smallest = 0xFFFFFFFFu;
        for (DWORD at = 12; at + 8 <= 4 + listed; at += 8) {
          // The format type is in the upper six bits. Type 0 is a full format and 0x26 the DVD+RW
          // one; other types are ignored.
          const BYTE type = r[at + 4] >> 2;
          if (type == 0 || (records[u].profile == 0x1A && type == 0x26))
            smallest = std::min(smallest, CdxGet4BytesValue(r + at));
        }
        records[u].capacity = smallest != 0xFFFFFFFFu ? smallest : best;
      }
    }
  } else if (ReadCapacity(nullptr, FALSE, 0)) {
    for (DWORD u = 0; u < m_unitCount; ++u)
      if (m_active.IsUnitActive(u) && UnitError(u) == 0) records[u].capacity = CdxGet4BytesValue(UnitData(u));
  }
  // 5. Disc information.
  const BOOL discInfo = ReadDiscInformation(nullptr, 0);
  for (DWORD u = 0; u < m_unitCount; ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    SCdxMediumId& r = records[u];
    if (UnitError(u) == 0 && (discInfo || UnitError(u) == 0)) {
      const BYTE* d = UnitData(u);
      // flags0 holds bit 0 for valid information, bit 2 for erasable and bits 3-4 for the last
      // session's state. A status byte of 0x1E gives 0x1D.
      r.flags0 = static_cast<BYTE>(0x01 | ((d[2] & 0x10) ? 0x04 : 0) | (((d[2] >> 2) & 3) << 3));
      // Disc status goes to bits 3-4 and the background format state to bits 5-6, which step 6
      // reads back.
      r.flags1 = static_cast<BYTE>(((d[2] & 3) << 3) | ((d[7] & 3) << 5));
      r.sessions = d[4];
      r.firstTrack = d[3];
      r.firstTrackLastSession = d[5];
      r.lastTrackLastSession = d[6];
    } else if (dvd && r.profile == 0x12) {
      // DVD-RAM without disc information is described as erasable with a complete last session,
      // holding one session and one track.
      r.flags0 |= 0x1D;
      r.flags1 = static_cast<BYTE>(3 << 3);
      r.sessions = r.firstTrack = r.firstTrackLastSession = r.lastTrackLastSession = 1;
    }
  }
  // 6. An overwritable DVD without a file system counts as blank.
  if (dvd && overwritable) {
    bool candidate = true;
    for (DWORD u = 0; u < m_unitCount; ++u) {
      if (!m_active.IsUnitActive(u)) continue;
      const WORD p = records[u].profile;
      // A DVD+RW whose background format state is 0 is not a candidate, so it is not probed for a
      // file system.
      const BYTE background = (records[u].flags1 >> 5) & 3;
      if (!(p == 0x12 || p == 0x13 || (p == 0x1A && background != 0))) candidate = false;
    }
    if (candidate) {
      bool fileSystem = false;
      // These are blocks 16, 256 and 512 plus 150, where ISO 9660 and UDF keep their descriptors.
      // Nonzero leading bytes on any unit count as a file system; a failed read is passed over.
      for (DWORD address : {166u, 406u, 662u}) {
        if (!Read10(address, nullptr, 1, 0, TRUE)) continue;
        for (DWORD u = 0; u < m_unitCount && !fileSystem; ++u)
          if (m_active.IsUnitActive(u) && UnitError(u) == 0 && CdxGet4BytesValue(UnitData(u)) != 0) fileSystem = true;
        if (fileSystem) break;
      }
      // Bit 2 of flags1 makes IdentifyMedium build a blank TOC instead of reading one.
      if (!fileSystem)
        for (DWORD u = 0; u < m_unitCount; ++u)
          if (m_active.IsUnitActive(u)) records[u].flags1 |= 0x04;
    }
  }
  m_active = saved;
  (void)buffer;
  return dvd;
}

BOOL CGenericDrive::IdentifyMedium(CCdxMedium& medium, BOOL& dvd) {
  const CCdxActiveCluster saved = m_active;
  medium.SetState(CDX_STATE_UNKNOWN);
  medium.SetErasable(FALSE);
  std::vector<SCdxMediumId> records(m_unitCount);
  dvd = IdentifyDvdMedium(nullptr, records.data());
  m_dvdIdentified = dvd;
  // Track TOCs: synthetic for an overwritable medium without a file system.
  std::vector<std::vector<BYTE>> tocs(m_unitCount);
  std::vector<DWORD> errors(m_unitCount, 0);
  if (records[0].flags1 & 0x04) {
    for (DWORD u = 0; u < m_unitCount; ++u) {
      // Header plus a lone lead-out at the capacity, which the loop below classes as blank.
      std::vector<BYTE> t(12, 0);
      t[1] = 10;
      t[2] = t[3] = 1;
      t[5] = 0x14;
      t[6] = 0xAA;
      CdxSet4BytesValue(&t[8], records[u].capacity);
      tocs[u] = t;
    }
  } else {
    // The result is not checked here, since each unit's error is looked at separately. 804 bytes
    // hold the header, 99 tracks and the lead-out.
    ReadToc(nullptr, 804, FALSE, 0);
    for (DWORD u = 0; u < m_unitCount; ++u) {
      // An inactive unit was not asked: its slot may hold no reply at all.
      if (!m_active.IsUnitActive(u)) continue;
      errors[u] = UnitError(u);
      const BYTE* r = UnitData(u);
      tocs[u].assign(r, r + ReplyLength(r, 2, 804));
    }
  }
  bool failed = false, anyBlank = false, anyWritten = false, same = true;
  LONG identity = 0;
  bool first = true;
  DWORD erasableAll = 0, nonBlankErasable = 0, nonBlank = 0, active = 0;
  for (DWORD u = 0; u < m_unitCount; ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    ++active;
    const bool erasable = (records[u].flags0 & 0x04) != 0;
    if (erasable) ++erasableAll;
    // One active unit without a usable TOC leaves the state of the whole cluster at
    // CDX_STATE_UNKNOWN.
    if (errors[u] != 0 || tocs[u].size() < 12) {
      failed = true;
      continue;
    }
    const DWORD count = static_cast<DWORD>((tocs[u].size() - 4) / 8);
    if (count == 1 && tocs[u][4 + 2] == 0xAA) {
      anyBlank = true;
      continue;
    }
    ++nonBlank;
    if (erasable) ++nonBlankErasable;
    anyWritten = true;
    const LONG id = CCdxRawCoder::DiscIdentity(tocs[u].data() + 4, count);
    if (first) {
      identity = id;
      first = false;
    } else if (id != identity) {
      same = false;
    }
  }
  // Blank discs do not spoil the result: two written CD-RWs beside a blank CD-R still count as
  // erasable through the second condition.
  medium.SetErasable((active > 0 && erasableAll == active) || (nonBlank > 0 && nonBlankErasable == nonBlank));
  if (!failed) {
    // All blank gives blank, all written with one identity gives that identity, and any other mix
    // gives mixed.
    if (!anyWritten) medium.SetState(CDX_STATE_BLANK);
    else if (!anyBlank && same) medium.SetState(identity);
    else medium.SetState(CDX_STATE_MIXED);
  }
  // Medium type from the common profile.
  WORD profile = 0;
  bool agree = true, seen = false;
  for (DWORD u = 0; u < m_unitCount; ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    if (!seen) profile = records[u].profile, seen = true;
    else if (records[u].profile != profile) agree = false;
  }
  static const std::pair<WORD, DWORD> kTypes[] = {{0x08, CDX_MEDIUM_CDROM},       {0x09, CDX_MEDIUM_CDR},
                                                  {0x0A, CDX_MEDIUM_CDRW},        {0x10, CDX_MEDIUM_DVDROM},
                                                  {0x11, CDX_MEDIUM_DVDR},        {0x12, CDX_MEDIUM_DVDRAM},
                                                  {0x13, CDX_MEDIUM_DVDRW_RO},    {0x14, CDX_MEDIUM_DVDRW_SEQ},
                                                  {0x15, CDX_MEDIUM_DVDR_DL_SEQ}, {0x16, CDX_MEDIUM_DVDR_DL_JUMP},
                                                  {0x1A, CDX_MEDIUM_DVDPRW},      {0x1B, CDX_MEDIUM_DVDPR},
                                                  {0x20, CDX_MEDIUM_DDCDROM},     {0x21, CDX_MEDIUM_DDCDR},
                                                  {0x22, CDX_MEDIUM_DDCDRW},      {0x2B, CDX_MEDIUM_DVDPR_DL}};
  DWORD type = 0;
  // Units with different profiles, or a profile that is not in the table, leave the type at 0.
  if (agree)
    for (const auto& [p, t] : kTypes)
      if (p == profile) type = t;
  // ATIP.
  BYTE atip[CDX_ATIP_SIZE] = {};
  if (dvd) {
    // A DVD has no ATIP, so a substitute carries the smallest usable capacity plus 150. With no
    // usable capacity it stays all zero.
    DWORD c = 0xFFFFFFFFu;
    for (DWORD u = 0; u < m_unitCount; ++u)
      if (m_active.IsUnitActive(u) && records[u].capacity != 0 && records[u].capacity != 0xFFFFFFFFu)
        c = std::min(c, records[u].capacity);
    if (c != 0xFFFFFFFFu) {
      atip[0] = 0x80;
      CdxSet4BytesValue(atip + 7, c + 150);
    }
    medium.ATIPSet(atip);
  } else if (ReadAtip(nullptr, 28, 0)) {
    int code = -1;
    for (DWORD u = 0; u < m_unitCount; ++u) {
      if (!m_active.IsUnitActive(u) || UnitError(u) != 0) continue;
      const BYTE* r = UnitData(u);
      // Joins the disc type bits with the 0x08 flag of the first ATIP byte. The largest possible
      // value is 0xFC, so 255 is free to mean that the units differ.
      const int unitCode = (r[6] & 0xF8) + ((r[4] & 0x08) ? 4 : 0);
      if (code < 0) {
        code = unitCode;
        std::memcpy(atip, r + 4, CDX_ATIP_SIZE);
      } else if (code != unitCode) {
        code = 255;
      }
    }
    medium.ATIPSet(atip);
    // The ATIP only settles a type that is unknown or rewritable; other types from the profile
    // stand.
    if (code >= 0 && code != 255 && (type == 0 || type == CDX_MEDIUM_CDRW || type == CDX_MEDIUM_DDCDRW)) {
      const bool ddcd = (code & 4) != 0;
      // For code 0xC8 both upper bits are set and sub is 1, which selects 0x9C0000.
      const int sub = (code >> 3) & 7;
      if (!(code & 0x80)) type = ddcd ? CDX_MEDIUM_DDCDROM : CDX_MEDIUM_CDROM;
      else if (!(code & 0x40)) type = ddcd ? CDX_MEDIUM_DDCDR : CDX_MEDIUM_CDR;
      else if (sub == 0) type = ddcd ? CDX_MEDIUM_DDCDRW : CDX_MEDIUM_CDRW;
      else if (sub == 1) type = ddcd ? 0x5C0000 : 0x9C0000;
      else type = ddcd ? 0x5D0000 : 0x9D0000;
    }
  }
  medium.SetType(type);
  // ReadDvdToc looks at this stored medium's state, so identification has to come first.
  m_medium = medium;
  m_active = saved;
  return TRUE;
}

BOOL CGenericDrive::ReadDvdToc(BYTE* buffer, CCdxTOC& toc, const SCdxMediumId* records) {
  // Tracks keep the disc model's convention: the start counts from MSF
  // 00:00:00 and includes the pre-gap; index 0 is the pre-gap, index 1 the
  // track's blocks; the TOC's capacity is its lead-out.
  toc.Clear();
  const SCdxMediumId& r = records[0];
  // Without valid disc information the session and track numbers in the record mean nothing.
  if (!(r.flags0 & 0x01)) return FALSE;
  (void)buffer;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  auto track = [](DWORD start, DWORD pregap, DWORD size) {
    CCdxTrack t;
    t.m_control = 4;
    t.m_mode = 1;
    t.m_start = start;
    t.m_preGap = pregap;
    t.m_indexes.RemoveAll();
    t.m_indexes.Add(pregap);
    t.m_indexes.Add(size);
    t.m_length = t.m_size = pregap + size;
    t.m_codec = 0xFFFFFFFFu;
    return t;
  };
  const WORD profile = r.profile;
  const bool overwritable = profile == 0x12 || profile == 0x13 || profile == 0x1A;
  if (!m_common.WriterDVD()) {
    CCdxSession session;
    session.m_type = 1;
    // The capacity here is the last block's address, hence + 1: a value of 999 gives 1000 blocks
    // and a TOC capacity of 1150.
    session.m_tracks.Add(track(0, 150, r.capacity + 1));
    toc.m_sessions.Add(session);
    toc.m_capacity = 150 + r.capacity + 1;
    return TRUE;
  }
  if (m_medium.GetState() == CDX_STATE_BLANK && overwritable) {
    CCdxSession session;
    session.m_type = 4;
    toc.m_sessions.Add(session);
    toc.m_capacity = r.capacity + 150;
    return TRUE;
  }
  const DWORD sessions = r.sessions;
  // All sessions are created first, so a track can be put straight into the one its information
  // names.
  for (DWORD s = 0; s < sessions; ++s) {
    CCdxSession session;
    session.m_type = 1;
    toc.m_sessions.Add(session);
  }
  DWORD end = 0;
  LONG lastSession = -1;
  // A last session state of 0 (empty) or 1 (incomplete) means it can still be written.
  const bool lastOpen = ((r.flags0 >> 3) & 3) <= 1;
  for (DWORD number = r.firstTrack; number != 0 && number <= r.lastTrackLastSession; ++number) {
    BYTE info[40] = {};
    DWORD trackNumber = number, session = 1, start = 0, size = 0, free = 0;
    if (ReadTrackInformation(nullptr, 32, 1, number, 0)) {
      // Only unit 0 is consulted. The reply gives the track at 2, the session at 3, the start at
      // 8, the free blocks at 16 and the size at 24.
      const BYTE* a = UnitData(0);
      std::memcpy(info, a, 32);
      trackNumber = info[2];
      session = info[3];
      start = CdxGet4BytesValue(info + 8);
      free = CdxGet4BytesValue(info + 16);
      size = CdxGet4BytesValue(info + 24);
    } else if (profile == 0x12) {
      size = r.capacity - 0xE400;
    } else {
      toc.Clear();
      return FALSE;
    }
    (void)trackNumber;
    if (session < 1 || session > sessions) {
      toc.Clear();
      return FALSE;
    }
    // The first track of a session gets 150 blocks, later ones the distance from the previous end.
    // After a track at 0 with 1000 blocks, end is 1150, so a track at 1016 has a pre-gap of 16 and
    // starts at 1150.
    const DWORD pregap = static_cast<LONG>(session) != lastSession ? 150 : (start + 150 > end ? start + 150 - end : 0);
    lastSession = static_cast<LONG>(session);
    // The open track is not added; it only supplies the next writable address and the capacity.
    if (number == r.lastTrackLastSession && lastOpen) {
      toc.m_nextWritable = start + 150 - pregap;
      toc.m_capacity = free + end + pregap;
      break;
    }
    toc.m_sessions[session - 1].m_tracks.Add(track(start + 150 - pregap, pregap, size));
    end = start + 150 + size;
    toc.m_capacity = end;
  }
  // An open last session whose only track is the open one holds nothing
  // yet: it is an open, empty session, as on a blank or appendable CD.
  if (lastOpen && sessions > 0 && toc.m_sessions[sessions - 1].m_tracks.GetSize() == 0)
    toc.m_sessions[sessions - 1].m_type = 4;
  // Overwritable media whose last track holds no file system count as an
  // open session.
  if (overwritable && toc.TrackTot() > 0) {
    // A reference, so that the changes below reach the TOC itself.
    CCdxSession& last = toc.m_sessions[toc.m_sessions.GetSize() - 1];
    if (last.m_tracks.GetSize() > 0) {
      const CCdxTrack& t = last.m_tracks[last.m_tracks.GetSize() - 1];
      // The track's first block after the pre-gap. For a track at the disc's start this is 150,
      // giving the same three addresses that IdentifyDvdMedium probes.
      const DWORD first = t.m_start + t.m_preGap;
      bool empty = true;
      for (DWORD offset : {16u, 256u, 512u}) {
        // A read error counts as content here, so the track is kept; IdentifyDvdMedium passes over
        // such errors.
        if (!Read10(first + offset, nullptr, 1, 0, FALSE) || CdxGet4BytesValue(UnitData(0)) != 0) empty = false;
        if (!empty) break;
      }
      if (empty) {
        last.m_tracks.RemoveAll();
        last.m_type = 4;
        toc.m_capacity = r.capacity;
      }
    }
  }
  return TRUE;
}

// Disc layout reading of the readers: the drive's full TOC turned into
// sessions and tracks, the data mode of every track found by reading its
// sectors, the pregaps and the readable start and end of each track, index
// points from the Q sub-channel, catalogue number, ISRCs, CD-Text and the
// volume label.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/value_helpers.h"
#include "devices/reader.h"
#include "win32/threads.h"

namespace {
// Builds a CCdxTOC in passes that depend on one another. TOCRead tries DVD media first; for a CD
// it takes starts and lengths from the descriptors, then settles the mode of the tracks by probing
// sectors, and then analyses them in disc order. The modes must be complete before the analysis,
// because AnalyseTrack compares a track with both neighbours. It shortens a track by the next
// one's pregap, and TOCRead afterwards moves the track's own start back over its pregap, so the
// next track can measure its gap from the end of the one before. The probes share one buffer and
// the reader's m_shortIndex, m_qBinary and read type.
constexpr DWORD kUndecided = 0xFFFFFFFFu;
// A read that succeeds but takes longer than this counts as failed in TimedRead, so slow, damaged
// areas end up in the margins.
constexpr DWORD kAnalyseLimitMs = 5000;

// Tells whether a raw sector carries the header expected at this address. The mode byte at offset
// 15 is not tested; callers judge it themselves.
bool HeaderMatches(const BYTE* sector, DWORD address) {
  static const BYTE kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  static const BYTE kZero[12] = {};
  // Either the full sync pattern or twelve zero bytes is accepted; any other start means the block
  // is not treated as a data sector.
  if (std::memcmp(sector, kSync, 12) != 0 && std::memcmp(sector, kZero, 12) != 0) return false;
  if (CdxBCDToBin(sector[12]) > 99 || (sector[12] & 0x0F) > 9 || (sector[13] & 0x0F) > 9 || (sector[14] & 0x0F) > 9)
    return false;
  return CdxMSFToBlocks(sector + 12) == address;
}

// Both digits must be decimal: 0x99 passes, 0x1A fails because its low digit is 10. ReadQIndex
// uses a failure as proof that the drive reports binary numbers.
bool ValidBcd(BYTE v) { return (v >> 4) <= 9 && (v & 0x0F) <= 9; }
}  // namespace

// ---- single-sector probes -------------------------------------------------------------

BOOL CBaseReader::TimedRead(DWORD address, DWORD count, BYTE* buffer) {
  const DWORD start = GetTickCount();
  const BOOL ok = ReadTrackBlocks(address, buffer, count, 0);
  // The unsigned difference stays right when the tick counter wraps. The buffer may have been
  // filled even though the result is FALSE for lateness.
  return ok && GetTickCount() - start <= kAnalyseLimitMs;
}

// Returns TRUE in every case. A sector without a volume descriptor leaves the label as it was, so
// callers must test the label and not the result.
BOOL CBaseReader::ReadVolumeLabel(const BYTE* sector, CCdxTrack& track, CString& label) {
  const BYTE* user = nullptr;
  // User data starts at byte 16 in a mode 1 sector and at byte 24 in a mode 2 sector with a
  // subheader, so both places are tried.
  for (DWORD offset : {16u, 24u}) {
    const char* id = reinterpret_cast<const char*>(sector + offset + 1);
    if (std::memcmp(id, "CD00", 4) == 0 || std::memcmp(id, "CD-I", 4) == 0) {
      user = sector + offset;
      // Clears bits 1 to 3 of the flags and sets bit 0, leaving the higher bits alone: 0x0E
      // becomes 0x01.
      if (offset == 24 && std::memcmp(user + 8, "PLAYSTAT", 8) == 0) track.m_flags = (track.m_flags & ~0x0Eu) | 1u;
      break;
    }
  }
  if (user == nullptr) return TRUE;
  // The name field is 32 bytes, padded at the end. "DISC" and 28 spaces give n = 4; a field of
  // nothing but padding gives n = 0 and an empty label.
  int n = 32;
  while (n > 0 && (user[40 + n - 1] == ' ' || user[40 + n - 1] == 0)) --n;
  label = CString(reinterpret_cast<const char*>(user + 40), n);
  return TRUE;
}

// Returns the sector's mode bits, or -1 when no matching data header could be read. Block 16 of
// the track is used because a volume descriptor sits there, so one read serves both the mode and
// the label.
LONG CBaseReader::ProbeDataMode(BYTE* buffer, CCdxTrack& track, CString* label) {
  const DWORD caps = m_common.m_FlagsRead;
  if ((caps & 0x03000000u) == 0x03000000u && !(caps & 0x10000u)) {
    DWORD nibble = 0;
    // With the needed capabilities the drive's own answer can end the probe early. A nibble of 4
    // gives (4 >> 2) & 3 = 1 and the sector is read; a nibble of 0 returns 0, which TOCRead stores
    // as audio.
    if (SectorHeaderMode(track.m_start + 16, nibble, 0) && ((nibble >> 2) & 3) != 1) return 0;
  }
  const DWORD saved = track.m_mode;
  // The mode is lent to the track for the open and the read, and the saved one is put back below
  // whatever the outcome.
  track.m_mode = 2;
  LONG mode = -1;
  if (TrackRead(TRUE, track, CDX_BLOCK_2352, 0x5050)) {
    if (ReadTrackBlocks(track.m_start + 16, buffer, 1, 0) && HeaderMatches(buffer, track.m_start + 16)) {
      mode = buffer[15] & 3;
      if (label != nullptr) ReadVolumeLabel(buffer, track, *label);
    }
    TrackRead(FALSE, track, CDX_BLOCK_2352, 0);
  }
  track.m_mode = saved;
  return mode;
}

// Returns 0 when the block can be taken as audio and -1 when it cannot. If the drive's header
// query works, its answer is final; if the query fails or is not supported, a trial read with mode
// 0 decides.
LONG CBaseReader::ProbeAudio(BYTE* buffer, CCdxTrack& track) {
  const DWORD caps = m_common.m_FlagsRead;
  if ((caps & 0x0C000000u) == 0x0C000000u && !(caps & 0x10000u)) {
    DWORD nibble = 0;
    if (SectorHeaderMode(track.m_start + 16, nibble, 0)) return ((nibble >> 2) & 3) != 0 ? -1 : 0;
  }
  const DWORD saved = track.m_mode;
  track.m_mode = 0;
  LONG answer = -1;
  if (TrackRead(TRUE, track, CDX_BLOCK_2352, 0x5050)) {
    answer = ReadTrackBlocks(track.m_start + 16, buffer, 1, 0) ? 0 : -1;
    TrackRead(FALSE, track, CDX_BLOCK_2352, 0);
  }
  track.m_mode = saved;
  return answer;
}

// Gives the index number at one block. FALSE means the block could not be read, which is different
// from an index of 0; the two searches below decide for themselves how to treat it.
BOOL CBaseReader::ReadQIndex(DWORD mode, DWORD address, DWORD& index) {
  index = 0;
  BYTE block[2448];
  if (mode != 0) {
    if (!ReadTrackBlocks(address, block, 1, 0)) return FALSE;
    // Data tracks are judged without the Q channel: a block with the right address and the track's
    // mode counts as index 1, everything else as index 0.
    index = (HeaderMatches(block, address) && (block[15] & 3) == mode) ? 1 : 0;
    return TRUE;
  }
  // The raw read needs 2368 bytes per block, 2352 of audio and 16 of Q data. The reader's settings
  // are restored before the result is tested, so a failed read cannot leave them changed.
  const DWORD savedRead = m_readType, savedReadSize = m_readSize;
  m_readType = 3;
  m_readSize = 2368;
  const BOOL ok = ReadBlocksRaw(address, block, 1, 0);
  m_readType = savedRead;
  m_readSize = savedReadSize;
  if (!ok) return FALSE;
  // Without this capability the Q bytes are not used. Each readable block then reports index 1, so
  // FindPregapStart finds no pregap.
  if (!(m_common.m_FlagsRead & 0x08000000u)) {
    index = 1;
    return TRUE;
  }
  const BYTE value = block[2352 + 2];
  // One value that is not valid BCD, such as 0x1A, switches the reader to binary for this and
  // later reads. Until then 0x10 means index 10; afterwards it means 16.
  if (!m_qBinary && !ValidBcd(value)) m_qBinary = TRUE;
  index = m_qBinary ? value : CdxBCDToBin(value);
  return TRUE;
}

// Searches the end of a track for the pregap of the track that follows and returns its length in
// blocks, 0 if none is confirmed. The result is TRUE even then.
BOOL CBaseReader::FindPregapStart(BYTE*, DWORD mode, DWORD nextMode, DWORD start, DWORD length, DWORD& pregap) {
  pregap = 0;
  // Two data tracks of the same mode have headers that do not show where the gap begins, so 150
  // blocks are assumed without reading.
  if (mode != 0 && nextMode != 0 && mode == nextMode) {
    pregap = 150;
    return TRUE;
  }
  if (m_shortIndex && length < 75) return TRUE;
  const DWORD end = start + length;
  // A failed read counts as "not index 0", so unreadable blocks are stepped over instead of being
  // taken for a pregap.
  auto zero = [&](DWORD b) {
    DWORD index = 1;
    return ReadQIndex(mode, b, index) && index == 0;
  };
  // Asks for five index 0 blocks in a row so that one stray value does not cut the track. Close to
  // the end fewer blocks are tested, since the check stops at the track's limit.
  auto pregapAt = [&](DWORD b) {
    if (!zero(b)) return false;
    for (DWORD k = 1; k <= 4 && b + k < end; ++k)
      if (!zero(b + k)) return false;
    return true;
  };
  DWORD p = start;
  // With start 0, length 10000 and a pregap from block 9850, the steps of 4500 reach 9000, those
  // of 75 reach 9825 and the single steps stop at 9849. The pregap is then 10000 - 9850 = 150.
  for (DWORD step : {4500u, 75u, 1u})
    while (p + step < end && !zero(p + step)) p += step;
  // The search steps over blocks that still carry the track's index; the
  // block after the last of them starts the pregap when it and the four
  // blocks behind it carry index 0.
  const DWORD found = p + 1;
  if (found >= end || !pregapAt(found)) return TRUE;
  pregap = end - found;
  // Under m_shortIndex a pregap that would leave less than 75 blocks of track is not believed. An
  // audio pair with length 400 and 40 blocks left gets 150 instead of 360; with length 200, or
  // with data on either side, it gets 0.
  if (m_shortIndex && found - start < 75) pregap = (mode != 0 || nextMode != 0 || length < 300) ? 0 : 150;
  return TRUE;
}

// Finds how many blocks from start belong to the given index. A result equal to length means that
// no further index was accepted, which is also the answer in doubtful cases.
BOOL CBaseReader::FindIndexEnd(BYTE*, DWORD mode, DWORD index, DWORD start, DWORD length, DWORD& found) {
  found = length;
  if (m_shortIndex && length < 75) return TRUE;
  const DWORD end = start + length;
  auto indexAt = [&](DWORD b) -> DWORD {
    DWORD value = 0;
    return ReadQIndex(mode, b, value) ? value : 0;
  };
  // If the block 75 before the end still has this index, the rest is taken as one piece, which
  // saves the whole search on tracks without further index points.
  if (length >= 75 && indexAt(end - 75) == index) return TRUE;
  // Index 0 and failed reads, which indexAt turns into 0, are not higher and are stepped over.
  auto higher = [&](DWORD b) { return indexAt(b) > index; };
  DWORD p = start;
  for (DWORD step : {4500u, 75u, 1u})
    while (p + step < end && !higher(p + step)) p += step;
  const DWORD b = p + 1;
  if (b >= end) return TRUE;
  const DWORD q = indexAt(b);
  if (q <= index) return TRUE;
  if (b + 5 < end) {
    // The new index must still be there five blocks on, or have moved on by one; any other value
    // marks the first reading as a misread.
    const DWORD confirm = indexAt(b + 5);
    if (confirm != q && confirm != q + 1) return TRUE;
  }
  const DWORD length1 = b - start;
  // Under m_shortIndex both parts must hold at least 75 blocks, or the split is dropped.
  if (m_shortIndex && (length1 < 75 || length - length1 < 75)) return TRUE;
  found = length1;
  return TRUE;
}

// ---- one track ---------------------------------------------------------------------------------

BOOL CBaseReader::AnalyseTrack(CCdxSession& session, CCdxTrack* previous, CCdxTrack* next, BOOL indexScan, BOOL quick,
                               BYTE* buffer, CCdxTrack& track) {
  // On entry the track starts at its index 1 and still includes the next track's pregap. Read
  // failures only widen the margins; FALSE is returned for an abort alone.
  const DWORD caps = m_common.m_FlagsRead;
  const bool firstOfSession = previous == nullptr;
  // 1. The pregap: the gap after the previous track (or the session start).
  const DWORD before = previous != nullptr ? previous->m_start + previous->m_length : session.m_word1;
  const DWORD pregap = track.m_start > before ? track.m_start - before : 0;
  track.m_indexes.RemoveAll();
  // Entry 0 is the pregap; the entries added later are the lengths of index 1, 2 and so on.
  track.m_indexes.Add(pregap);
  // 2. The next track's pregap leaves this track.
  if (next != nullptr) {
    DWORD nextPregap = 150;
    if (!quick && indexScan && track.m_mode != kUndecided)
      FindPregapStart(buffer, track.m_mode, next->m_mode, track.m_start, track.m_length, nextPregap);
    // The limit keeps the unsigned length from wrapping when the track is shorter than the assumed
    // 150 blocks.
    track.m_length -= std::min(nextPregap, track.m_length);
  }
  // 3. A track of undecided mode is not read at all.
  if (track.m_mode == kUndecided) {
    if (previous != nullptr && (previous->m_mode == 1 || previous->m_mode == 2)) track.m_mode = previous->m_mode;
    else if (next != nullptr && (next->m_mode == 1 || next->m_mode == 2)) track.m_mode = next->m_mode;
    else track.m_mode = 2;
    track.m_indexes.Add(track.m_length);
    track.m_preGap = pregap;
    // An end margin as long as the track, together with the full pregap, leaves no block to be
    // read.
    track.m_endMargin = track.m_length;
    return TRUE;
  }
  const bool data = track.m_mode != 0;
  const bool audioAfterAudio = !data && previous != nullptr && previous->m_mode == 0;
  // Despite its name this counts the blocks at the front that cannot be read, starting at the
  // pregap's first block.
  DWORD readable = 0;
  if (!quick) {
    // 4. The part of the pregap that cannot be read.
    const DWORD g0 = std::max<DWORD>(pregap, 150);
    // r is the end of the tested stretch, which is at least 150 blocks long. A pregap of 200 puts
    // r at the track start; a pregap of 0 puts it at start + 150, inside the track.
    const DWORD r = track.m_start - pregap + g0;
    DWORD g = g0;
    bool check = true;
    // For the first track of a session the capabilities may settle the matter without probing.
    // With a pregap of 150 the first bit gives up all 150 blocks; the second gives up 75 and has
    // the last 75 tested.
    if (firstOfSession && pregap >= 150) {
      if (caps & 0x800) {
        readable = g0;
        check = false;
      } else if (caps & 0x400) {
        readable = g0 - 75;
        g = 75;
      }
    }
    if (check) {
      DWORD unreadable = 0;
      bool r75Passed = false, r35Ran = false;
      // Probes backwards from r, and the unreadable part ends at the nearest point that passed.
      // For g = 150, a failure at r - 1 or r - 35 gives 150, at r - 75 gives 115, and at the front
      // alone gives 75.
      if (!TimedRead(r - 1, 1, buffer)) {
        unreadable = g;
      } else if (g >= 40 && (r35Ran = true, !TimedRead(r - 35, 5, buffer))) {
        unreadable = g;
      } else if (g >= 80 && !TimedRead(r - 75, 5, buffer)) {
        unreadable = g - 35;
      } else {
        r75Passed = g >= 80;
        if (g >= 10 && !TimedRead(r - g + 5, 5, buffer)) unreadable = r75Passed ? g - 75 : r35Ran ? g - 35 : g;
      }
      readable += unreadable;
    }
    // 5. At least five blocks are synthesised unless the pregap's first
    // blocks read (as data of this track's kind).
    if (readable < 5) {
      bool keep = false;
      if ((data || audioAfterAudio) && pregap >= 5 && TimedRead(track.m_start - pregap, 5, buffer))
        keep = !data || buffer[15] < 0x20;
      if (!keep) readable = 5;
    }
    // 6. The end margin.
    const bool nextAudio = next != nullptr && next->m_mode == 0;
    // The last two blocks are tested for data tracks and for audio followed by audio. Audio before
    // data, or at the end of a session, gets five blocks without a read.
    if (data || nextAudio) {
      const bool ok = track.m_length >= 2 && TimedRead(track.m_start + track.m_length - 2, 2, buffer) &&
                      (!data || buffer[15] < 0x20);
      track.m_endMargin = ok ? 0 : 2;
    } else {
      track.m_endMargin = 5;
    }
  }
  track.m_preGap = readable;
  // 7. Index points from the Q sub-channel.
  if (!quick && indexScan && !data && (caps & 0x08000000u)) {
    // When the unreadable front is longer than the pregap, it reaches into the track: 5 blocks
    // against a pregap of 0 make the scan start at block 5.
    const DWORD s = readable > pregap ? readable - pregap : 0;
    const DWORD end = track.m_start + track.m_length - std::min(track.m_endMargin, track.m_length);
    DWORD position = track.m_start + s;
    DWORD index = 1;
    const INT_PTR firstIndex = track.m_indexes.GetSize();
    while (position < end) {
      DWORD length = 0;
      FindIndexEnd(buffer, 0, index, position, end - position, length);
      // Each round must advance, or the loop would not end.
      if (length == 0) length = end - position;
      track.m_indexes.Add(length);
      position += length;
      ++index;
      if (AbortRequested()) return FALSE;
    }
    // If the margins leave nothing to scan, an empty entry is added so that the two additions
    // below have an element to change.
    if (track.m_indexes.GetSize() == firstIndex) track.m_indexes.Add(0);
    // The skipped blocks are given back to the first and last index. For 10000 blocks with index 2
    // at 5000 and an end margin of 5, the scan finds 5000 and 4995, and the second becomes 5000
    // again.
    track.m_indexes[firstIndex] += s;
    track.m_indexes[track.m_indexes.GetSize() - 1] += track.m_endMargin;
  } else {
    // 8. One index for the whole track.
    track.m_indexes.Add(track.m_length);
  }
  return TRUE;
}

// ---- TOCRead -------------------------------------------------------------------------------------

BOOL CBaseReader::TOCRead(CCdxTOC& toc, DWORD flags) {
  BYTE* buffer = Slot(0).buffer;
  // 1. DVD media.
  std::vector<SCdxMediumId> records(UnitCount());
  if (IdentifyDvdMedium(nullptr, records.data())) {
    const BOOL ok = ReadDvdToc(nullptr, toc, records.data());
    // The layout is the medium's, as for a CD (a DVD layout without its
    // medium reads as a CD).
    if (ok) toc.UpdateMedium(m_medium);
    if (ok && toc.SessionTot() > 0 && toc.SessionGet(0).TrackTot() > 0) {
      CCdxTrack& first = toc.SessionGet(0).TrackGet(0);
      if (TrackRead(TRUE, first, CDX_BLOCK_2048, 0x5050)) {
        // The 2048 user bytes are placed behind a made-up 16-byte header, so ReadVolumeLabel finds
        // them where a raw mode 1 sector has them.
        std::vector<BYTE> sector(2352, 0);
        sector[15] = 1;
        if (Read10(first.m_start + 166, sector.data() + 16, 1, 0, FALSE)) {
          CString label;
          ReadVolumeLabel(sector.data(), first, label);
          if (!label.IsEmpty()) toc.m_title = label;
        }
        TrackRead(FALSE, first, CDX_BLOCK_2048, 0);
      }
    }
    return ok;
  }
  // 2. The flag rules; the full TOC.
  const BOOL quick = (flags & 0x100) != 0;
  const BOOL quickSecure = (flags & 0x300) == 0x300;
  // A quick read drops the index scan, catalogue, ISRC and packet size requests: 0x11F becomes
  // 0x108. CD-Text stays unless 0x200 is set too.
  if (quick) flags &= ~0x17u;
  if (quickSecure) flags &= ~0x08u;
  if ((flags & 0x1001) == 0x1001) m_shortIndex = TRUE;
  auto signal = [&](DWORD value) {
    if (!quick && m_log != nullptr) m_log->Signal(CdxSignalScan, value);
  };
  // Clears the TOC so that a failed CD read leaves no half-filled layout with the caller.
  auto fail = [&]() {
    toc.Clear();
    signal(0);
    return FALSE;
  };
  signal(0);
  toc.Clear();
  std::vector<BYTE> trackToc(804), fullToc(4096);
  LONG nextProgramArea = -1, lastLeadOut = -1;
  DWORD sessions = 0;
  if (!ReadFullToc(trackToc.data(), 804, fullToc.data(), 4096, nextProgramArea, lastLeadOut, sessions)) return fail();
  // 3. Sessions and tracks from the full TOC's descriptors.
  toc.m_sessions.SetSize(static_cast<INT_PTR>(sessions));
  toc.m_firstSession = fullToc[2];
  // The length field does not count its own two bytes. A field of 46 gives 48 bytes, and (48 - 4)
  // / 11 = 4 descriptors; the cap keeps the loop inside the buffer.
  const DWORD length = std::min<DWORD>((static_cast<DWORD>(fullToc[0]) << 8 | fullToc[1]) + 2, 4096);
  const DWORD descriptors = length >= 4 ? (length - 4) / 11 : 0;
  std::vector<LONG> leadOuts(sessions, -1), announced(sessions + 1, -1);
  bool firstTrackSet = false;
  for (DWORD i = 0; i < descriptors; ++i) {
    const BYTE* d = fullToc.data() + 4 + i * 11;
    const LONG s = static_cast<LONG>(d[0]) - static_cast<LONG>(toc.m_firstSession);
    if (s < 0 || static_cast<DWORD>(s) >= sessions) continue;
    CCdxSession& session = toc.SessionGet(static_cast<DWORD>(s));
    const BYTE point = d[3];
    if (point >= 0x01 && point <= 0x99 && (d[1] >> 4) == 1) {
      CCdxTrack track;
      track.m_start = CdxHexMSFToBlocks(d + 8);
      track.m_control = d[1] & 0x0F;
      track.m_mode = kUndecided;
      // A track's length is known only when the next start arrives. The last track of a session
      // gets its length from the session's end further down.
      if (session.TrackTot() > 0) {
        CCdxTrack& last = session.TrackGet(session.TrackTot() - 1);
        last.m_length = track.m_start > last.m_start ? track.m_start - last.m_start : 0;
      }
      session.m_tracks.Add(track);
    } else if (point == 0xA0) {
      session.m_type = d[9] == 0x20 ? 2 : d[9] == 0x10 ? 3 : 0;
      if (!firstTrackSet) {
        toc.m_firstTrack = d[8];
        firstTrackSet = true;
      }
    } else if (point == 0xA2) {
      leadOuts[static_cast<size_t>(s)] = static_cast<LONG>(CdxHexMSFToBlocks(d + 8));
    } else if (point == 0xB0 && d[4] <= 0x99) {
      // This point announces where the next session's program area may begin, so it is stored one
      // place ahead; that is why the vector has one entry more than there are sessions.
      announced[static_cast<size_t>(s) + 1] = static_cast<LONG>(CdxHexMSFToBlocks(d + 4));
    }
  }
  for (DWORD s = 0; s < sessions; ++s) {
    CCdxSession& session = toc.SessionGet(s);
    session.m_word1 = s == 0 || announced[s] < 0 ? 0 : static_cast<DWORD>(announced[s]);
    if (session.TrackTot() == 0) {
      // Only an open session may hold no track.
      if (session.m_type != CDX_SESSION_NONE) return fail();
      if (lastLeadOut >= 0) toc.m_capacity = static_cast<DWORD>(lastLeadOut);
      continue;
    }
    // An open session has no lead-out yet, so its last track ends at the next program area.
    const LONG end = session.m_type == CDX_SESSION_NONE ? nextProgramArea : leadOuts[s];
    if (end < 0) return fail();
    CCdxTrack& last = session.TrackGet(session.TrackTot() - 1);
    last.m_length = static_cast<DWORD>(end) > last.m_start ? static_cast<DWORD>(end) - last.m_start : 0;
    toc.m_capacity = static_cast<DWORD>(end);
  }
  if (lastLeadOut >= 0 && sessions > 0) {
    toc.SessionGet(sessions - 1).m_word1 = nextProgramArea >= 0 ? static_cast<DWORD>(nextProgramArea) : 0;
    toc.m_capacity = static_cast<DWORD>(lastLeadOut);
  }
  toc.m_medium = m_medium;
  const DWORD total = toc.TrackTot();
  // Counts in tenths of a percent. With 10 tracks each step adds 50, so this pass ends at 500 and
  // the analysis at 1000, which is 100 percent.
  DWORD progress = 0;
  // 4. Data modes.
  DWORD lastMode = 2;
  DWORD running = 0;
  CString label;
  for (DWORD s = 0; s < sessions; ++s) {
    CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t, ++running) {
      CCdxTrack& track = session.TrackGet(t);
      if (total > 0) progress += 500 / total;
      signal(progress / 10);
      if ((flags & 0x10) && s == 0 && t == 0) {
        BYTE info[64] = {};
        track.m_packetSize = 0;
        if (ReadTrackInformation(info, 64, 1, 1, 0) && (info[6] & 0x30) == 0x30)
          track.m_packetSize = CdxGet4BytesValue(info + 20);
      }
      if (AbortRequested()) return fail();
      if (flags & 0x04) {
        BOOL valid = FALSE;
        // The running number goes on across sessions: after a first session with tracks 1 to 3,
        // the second begins at 1 + 3 = 4.
        if (!ReadIsrc(toc.m_firstTrack + running, track.m_isrc, valid, 3)) return fail();
        track.m_isrcValid = valid ? 1 : 0;
      }
      const bool dataControl = (track.m_control & 0x04) != 0;
      // The first track of each session may supply the label, so a label found in a later session
      // replaces an earlier one.
      CString* wanted = t == 0 ? &label : nullptr;
      if (quickSecure && t > 0) {
        track.m_mode = dataControl ? lastMode : 0;
      } else if (dataControl) {
        const LONG probed = ProbeDataMode(buffer, track, wanted);
        if (probed != -1) {
          track.m_mode = static_cast<DWORD>(probed);
          lastMode = static_cast<DWORD>(probed);
        } else {
          // A data track whose header cannot be read is audio if the audio probe succeeds;
          // otherwise it takes the mode of the last data track that was recognised, or 2 at the
          // beginning.
          track.m_mode = ProbeAudio(buffer, track) != -1 ? 0 : lastMode;
        }
      } else {
        // The data probe's result is dropped on purpose of the flow: the track stays audio, and
        // only a label or track flags found on the way are kept.
        if (ProbeAudio(buffer, track) == -1) ProbeDataMode(buffer, track, wanted);
        track.m_mode = 0;
      }
      if (session.m_type == 0 && track.m_mode != 0) session.m_type = track.m_mode == 2 ? 2 : 1;
    }
  }
  if (!label.IsEmpty()) toc.m_title = label;
  // 5. Catalogue number.
  if ((flags & 0x02) && sessions > 0 && toc.SessionGet(0).m_type != CDX_SESSION_NONE) {
    BOOL valid = FALSE;
    if (!ReadCatalog(toc.m_catalog, valid, 3) || AbortRequested()) return fail();
    toc.m_catalogValid = valid ? 1 : 0;
    if (!valid) std::memset(toc.m_catalog, 0, sizeof(toc.m_catalog));
  }
  // 6. CD-Text.
  toc.CDTextSet(nullptr, 0);
  if ((flags & 0x08) && (m_common.m_FlagsRead & 0x80) && sessions > 0 && toc.SessionGet(0).m_type == 0) {
    DWORD textLength = 39168;
    if (ReadCdTextLogged(buffer, textLength) && textLength > 0) toc.CDTextSet(buffer, textLength);
  }
  // 7. Track analysis.
  const BOOL indexScan = (flags & 0x01) != 0;
  for (DWORD s = 0; s < sessions; ++s) {
    CCdxSession& session = toc.SessionGet(s);
    const DWORD count = session.TrackTot();
    for (DWORD t = 0; t < count; ++t) {
      CCdxTrack& track = session.TrackGet(t);
      if (total > 0) progress += 500 / total;
      signal(progress / 10);
      const ECdxCDBlock type = (track.m_mode == 0 && (m_common.m_FlagsRead & 0x08000000u)) ? CDX_BLOCK_2368
                                                                                           : CDX_BLOCK_2352;
      const DWORD openFlags = t + 1 == count ? 0x400010FFu : 0x10FFu;
      if (AbortRequested() || !TrackRead(TRUE, track, type, openFlags)) return fail();
      // The mark covers just the analysis and is cleared before the track is closed and before any
      // failure return.
      m_trackAnalysis = TRUE;
      const BOOL ok = !AbortRequested() &&
                      AnalyseTrack(session, t > 0 ? &session.TrackGet(t - 1) : nullptr,
                                   t + 1 < count ? &session.TrackGet(t + 1) : nullptr, indexScan, quick, buffer, track);
      m_trackAnalysis = FALSE;
      TrackRead(FALSE, track, type, openFlags);
      if (!ok) return fail();
      const DWORD pregap = track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0;
      // Start and length change together so the end stays put: start 10150, length 5000 and pregap
      // 150 become 10000 and 5150, both ending at 15150. The next track's pregap is measured from
      // that end.
      track.m_start -= pregap;
      track.m_length += pregap;
      if (flags & 0x800) track.m_readAhead = pregap;
      track.m_sourceSession = s;
      track.m_sourcePosition = t;
      track.m_size = track.m_length;
      track.m_word2 = 0;
    }
  }
  // 8. Pregaps of audio tracks after audio tracks move to the track before.
  if (flags & 0x2000) {
    for (DWORD s = 0; s < sessions; ++s) {
      CCdxSession& session = toc.SessionGet(s);
      for (DWORD t = 1; t < session.TrackTot(); ++t) {
        CCdxTrack& previous = session.TrackGet(t - 1);
        CCdxTrack& track = session.TrackGet(t);
        if (previous.m_mode != 0 || track.m_mode != 0 || track.m_indexes.GetSize() == 0) continue;
        const DWORD pregap = track.m_indexes[0];
        // The boundary moves by the pregap while the total stays the same. The last index of the
        // previous track must grow too, or its index lengths would no longer add up to the track.
        previous.m_length += pregap;
        previous.m_size = previous.m_length;
        previous.m_endMargin = 0;
        if (previous.m_indexes.GetSize() > 0) previous.m_indexes[previous.m_indexes.GetSize() - 1] += pregap;
        track.m_start += pregap;
        track.m_length -= pregap;
        track.m_size = track.m_length;
        track.m_preGap = 0;
        track.m_readAhead = 0;
        track.m_indexes[0] = 0;
      }
    }
  }
  // 9. CD-Text records; progress.
  if ((flags & 0x08) && toc.CDTextIsAvailable()) toc.CDTextDecode();
  if (!quick) {
    signal(100);
    Sleep(200);
    signal(0);
  }
  return TRUE;
}

// The Nero image and CUE sheet readers of the image recorder. Every length,
// offset and count read from the file is checked against the file before it
// is used: a damaged image is refused, never read out of bounds.
#include "devices/foreign_image.h"
#include "win32/byte_order.h"

#include "devices/image_recorder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/value_helpers.h"
#include "mfc/exceptions.h"
#include "win32/files.h"
#include "win32/path_parts.h"

namespace {

// Turns a Nero image or a CUE sheet into a CCdxTOC that the image recorder can use.
// ParseForeignImage tries the Nero reader first and goes on to the CUE reader only when the
// trailer is not Nero's; a refusal ends the attempt. Both readers fill the caller's TOC as they
// go, so it counts only when the outcome is Read. In each track m_indexes holds distances, not
// addresses: first the pregap, then the stretch from each index to the next, the last one reaching
// the end of the track.
constexpr auto& Be32 = win32::GetBe32;
constexpr auto& Be64 = win32::GetBe64;
DWORD Be16(const BYTE* p) { return win32::GetBe16(p); }

// Reads `count` bytes at `offset`; FALSE on a short read or a file error.
bool ReadAt(CFile64& file, ULONGLONG offset, BYTE* out, size_t count) {
  try {
    file.Seek64(static_cast<LONGLONG>(offset), CFile::begin);
    size_t done = 0;
    while (done < count) {
      // One request is capped at 1 GiB so the count fits a UINT. A read may deliver less than
      // asked, so the loop goes on until count is reached or nothing more comes.
      const UINT n = file.Read64(out + done, static_cast<UINT>(std::min<size_t>(count - done, 1u << 30)));
      if (n == 0) return false;
      done += n;
    }
    return true;
  } catch (CException* e) {
    // MFC exceptions are thrown as pointers, and the handler that swallows one has to free it.
    e->Delete();
    return false;
  }
}

// An error reads as length 0, which each reader turns down by its minimum size.
ULONGLONG LengthOf(CFile64& file) {
  try {
    return file.GetLength64();
  } catch (CException* e) {
    e->Delete();
    return 0;
  }
}

// Builds a fresh result, so anything gathered before the refusal, such as the DVD flag, is
// dropped. ParseForeignImage reports the event.
SCdxForeignImage Refuse(LPCSTR path) {
  SCdxForeignImage r;
  r.outcome = SCdxForeignImage::Refused;
  r.events.emplace_back(kCdxMsgNotThisImage, CString(path));
  return r;
}

// ---- Nero ------------------------------------------------------------------------------

// The track mode, session type and control of a Nero mode byte; FALSE when
// the image must be refused.
bool ApplyNeroMode(DWORD neroMode, BOOL dvd, CCdxSession& session, CCdxTrack& track) {
  switch (neroMode) {
    case 0:
      track.m_mode = 1;
      session.m_type = 1;
      track.m_control = 4;
      return true;
    case 3:
      // Mode 2 data with sub-headers is refused once the session has been typed as audio;
      // otherwise it is handled like plain Mode 2.
      if (session.m_type == 0) return false;
      [[fallthrough]];
    case 2:
      track.m_mode = 2;
      session.m_type = dvd ? 1 : 2;
      track.m_control = 4;
      return true;
    case 7:
      track.m_mode = 0;
      // Audio types the session only if no track has done so yet, so a session that began with
      // data stays a data session.
      if (session.m_type == CDX_SESSION_NONE) session.m_type = 0;
      track.m_control = 0;
      return true;
    default: return true;
  }
}

// Bytes per stored block of a track-at-once track by its Nero mode: Mode 2
// with sub-headers (3) keeps 2,336 bytes, audio 2,352, data 2,048.
DWORD TrackAtOnceSectorSize(DWORD neroMode, const CCdxTrack& track) {
  // ApplyNeroMode must have run on the track first, since audio is recognised by the m_mode it
  // sets.
  if (neroMode == 3) return 2336;
  return track.m_mode == 0 ? 2352 : 2048;
}

// Accepts both notations: 0x12 is read as 12, while 0x1A is no BCD and stays 26. The lead-out
// number 0xAA stays 170, above any track.
DWORD BcdTrack(BYTE value) {
  const bool bcd = (value >> 4) <= 9 && (value & 0x0F) <= 9;
  return bcd ? CdxBCDToBin(value) : value;
}

}  // namespace

// 0 is the type of 2,048-byte blocks and also the answer for an unknown size. A caller that must
// tell them apart has to test for 2048 itself.
DWORD CdxBlockTypeOfSize(DWORD size) {
  switch (size) {
    case 2336: return 1;
    case 2340: return 5;
    case 2352: return 2;
    case 2368: return 3;
    case 2448: return 4;
    default: return 0;
  }
}

// The newer trailer is 12 bytes, "NER5" and a 64-bit offset. The older one is 8 bytes, "NERO" and
// a 32-bit offset, so its name sits 4 bytes into the tail.
BOOL CdxHasNeroFooter(CFile64& file) {
  const ULONGLONG fileLength = LengthOf(file);
  BYTE tail[12];
  if (fileLength < 12 || !ReadAt(file, fileLength - 12, tail, 12)) return FALSE;
  return std::memcmp(tail, "NER5", 4) == 0 || std::memcmp(tail + 4, "NERO", 4) == 0;
}

SCdxForeignImage CdxReadNeroImage(CFile64& file, LPCSTR path, CCdxTOC& toc) {
  SCdxForeignImage result;
  const ULONGLONG fileLength = LengthOf(file);
  BYTE tail[12];
  // A file this short is refused outright and not passed to the CUE reader; it could not hold the
  // FILE, TRACK and INDEX lines a sheet needs either.
  if (fileLength < 12 || !ReadAt(file, fileLength - 12, tail, 12)) return Refuse(path);
  bool newer;
  ULONGLONG areaOffset;
  if (std::memcmp(tail, "NER5", 4) == 0) {
    newer = true;
    areaOffset = Be64(tail + 4);
  } else if (std::memcmp(tail + 4, "NERO", 4) == 0) {
    newer = false;
    areaOffset = Be32(tail + 8);
  } else {
    return result;  // not a Nero image
  }
  // The chunk area lies inside the file, before the trailer, and is bounded.
  const ULONGLONG trailer = newer ? 12 : 8;
  // The first test keeps the subtractions in the other two from wrapping. The upper limit bounds
  // the memory allocated for the area.
  if (areaOffset >= fileLength || fileLength - areaOffset < trailer || fileLength - areaOffset > kCdxNeroChunkAreaMost)
    return Refuse(path);
  if (newer && fileLength >= 21) {
    BYTE kind = 0;
    if (ReadAt(file, fileLength - 21, &kind, 1) && kind == 28) result.dvd = TRUE;
  }
  // The area runs to the end of the file and so includes the trailer, which leastLeft and endGap
  // below keep from being taken for content.
  std::vector<BYTE> area(static_cast<size_t>(fileLength - areaOffset));
  if (!ReadAt(file, areaOffset, area.data(), area.size())) return Refuse(path);
  // Cleared only once the trailer is known to be Nero's, so the TOC is untouched when the CUE
  // reader takes over.
  toc.Clear();
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  toc.m_title.Empty();
  const size_t n = area.size();
  size_t at = 0;
  const size_t leastLeft = newer ? 50 : 46;
  bool cdText = false;
  size_t cdTextAt = 0;
  ULONGLONG lastEnd = 0;  // end offset of the previous track's data
  DWORD sessionIndex = 0;
  // Each branch that moves on has checked its end against n, so at never passes n and this
  // unsigned difference cannot wrap. The margin also covers the 8-byte chunk header read below.
  while (n - at > leastLeft) {
    const BYTE* chunk = &area[at];
    const DWORD size = Be32(chunk + 4);
    if (std::memcmp(chunk, newer ? "CUEX" : "CUES", 4) == 0) {
      const char* daoId = newer ? "DAOX" : "DAOI";
      const size_t recordSize = newer ? 42 : 30;
      // The DAO chunk is looked for in steps of 8, the size of a cue entry, starting at the cue
      // chunk itself.
      size_t dao = at;
      while (dao + 8 <= n && std::memcmp(&area[dao], daoId, 4) != 0) dao += 8;
      if (dao + 8 + 22 > n) return Refuse(path);
      const DWORD daoWord = Be32(&area[dao + 8]);
      // A DAO size below its 22-byte header would wrap the track count.
      if (daoWord < 22) return Refuse(path);
      // A size of 106 in the newer form gives (106 - 22) / 42 = 2 tracks.
      const size_t tracks = (daoWord - 22) / recordSize;
      const size_t records = dao + 8 + 22;
      // Proves that all records lie in the area, which the record pointer below relies on. The
      // limit of 99 tracks also keeps the product small.
      if (tracks > 99 || records + tracks * recordSize > n) return Refuse(path);
      // The cue entries lie between the chunk header and the DAO chunk.
      const size_t cueEnd = std::min<size_t>(std::min<size_t>(at + 8 + static_cast<size_t>(size), dao), n);
      CCdxSession session;
      // Newer entries store a signed block address, older ones hours, minutes, seconds and frames:
      // 0, 0, 2, 0 gives 2 * 75 = 150.
      auto position = [&](const BYTE* e) -> LONG {
        if (newer) return static_cast<LONG>(Be32(e + 4));
        return ((e[4] * 60 + e[5]) * 60 + e[6]) * 75 + e[7];
      };
      // Tells whether an entry opens the next track or is the lead-out; the entry before it is
      // then the last of its track.
      auto begins = [&](const BYTE* e) {
        const BYTE adr = e[0];
        return ((adr == 0x21 || adr == 0x01 || adr == 0x41) && e[2] == 0) || BcdTrack(e[1]) >= 100;
      };
      size_t started = 0;
      CCdxTrack* track = nullptr;
      LONG index0 = 0, lastIndex = 0;
      // Skips the 8-byte chunk header and the first 8-byte entry.
      for (size_t e = at + 16; e + 8 <= cueEnd; e += 8) {
        const BYTE* entry = &area[e];
        const BYTE adr = entry[0];
        const DWORD number = BcdTrack(entry[1]);
        if (!((adr == 0x01 && entry[1] != 0) || adr == 0x21 || adr == 0x41) || number >= 99) break;
        const DWORD index = BcdTrack(entry[2]);
        const LONG where = position(entry);
        if (where < kCdxNeroPositionLeast || where > kCdxNeroPositionMost) return Refuse(path);
        if (index == 0) {
          // Each started track needs its own DAO record, so surplus cue entries are ignored.
          if (started >= tracks) break;
          ++started;
          CCdxTrack fresh;
          // Newer positions begin at -150, older ones at 0; the shift brings both to the same
          // count, with -150 becoming 0.
          fresh.m_start = static_cast<DWORD>(newer ? where + 150 : where);
          fresh.m_sourceSession = sessionIndex;
          fresh.m_sourcePosition = session.TrackTot();
          fresh.m_codec = 0xFFFFFFFFu;
          session.m_tracks.Add(fresh);
          // Fetched after Add, because growing the array may move its elements.
          track = &session.TrackGet(session.TrackTot() - 1);
          index0 = lastIndex = where;
        } else if (track != nullptr && index == 1) {
          LONG pregap = where - index0;
          if (pregap < 0) return Refuse(path);
          // The first track is always given a pregap of at least 150 blocks. With 32 in the file,
          // m_readStart becomes 32 - 150 = -118 and the pregap is counted as 150.
          if (session.TrackTot() == 1 && pregap < 150) {
            track->m_readStart = pregap - 150;
            track->m_readAhead = 150;
            pregap = 150;
          } else {
            track->m_readAhead = static_cast<DWORD>(pregap);
          }
          track->m_indexes.RemoveAll();
          track->m_indexes.Add(static_cast<DWORD>(pregap));
          lastIndex = where;
        } else if (track != nullptr && index >= 2) {
          if (where < lastIndex) return Refuse(path);
          track->m_indexes.Add(static_cast<DWORD>(where - lastIndex));
          lastIndex = where;
        }
        // True when no complete entry follows or the next one belongs elsewhere. An index 0 alone
        // does not finish a track, as the index test below shows.
        const bool last = e + 16 > cueEnd || begins(&area[e + 8]);
        if (track != nullptr && last && index != 0) {
          // Finish the track from its DAO record.
          const BYTE* record = &area[records + (started - 1) * recordSize];
          const DWORD sectorSize = Be16(record + 12);
          const ULONGLONG end = newer ? Be64(record + 34) : Be32(record + 26);
          // Rules out division by zero, and demands offsets that never go back or leave the file,
          // so the subtraction below cannot wrap.
          if (sectorSize == 0 || end < lastEnd || end > fileLength) return Refuse(path);
          std::memcpy(track->m_isrc, record, 12);
          track->m_isrcValid = std::all_of(record, record + 12, [](BYTE b) { return std::isalnum(b) != 0; }) ? 1 : 0;
          track->m_blockType = CdxBlockTypeOfSize(sectorSize);
          if (!ApplyNeroMode(record[14], result.dvd, session, *track)) return Refuse(path);
          // Tracks are stored back to back, so the data starts where the previous one ended,
          // across sessions too. With 2,352-byte blocks, 2,352,000 bytes make 1,000 blocks; a
          // partial block is dropped.
          const ULONGLONG blocks = (end - lastEnd) / sectorSize;
          if (blocks > 0xFFFFFFFFull - toc.m_capacity) return Refuse(path);
          const DWORD length = static_cast<DWORD>(blocks);
          lastEnd = end;
          track->m_length = track->m_size = length;
          toc.m_capacity += length;
          const long long lastAddress = newer ? lastIndex + 150LL : lastIndex;
          const long long trackEnd = static_cast<long long>(track->m_start) + length;
          // The last entry is what remains after the last index. It becomes 0 when the index lies
          // beyond the end that the DAO record gives.
          track->m_indexes.Add(static_cast<DWORD>(std::clamp<long long>(trackEnd - lastAddress, 0, 0xFFFFFFFFLL)));
          // Further index entries are ignored until an index 0 opens a new track.
          track = nullptr;
        }
      }
      toc.m_sessions.Add(session);
      ++sessionIndex;
      // The cue and DAO chunks together describe one session, so both are stepped over at once.
      at = records + tracks * recordSize;
      continue;
    }
    // Track at once: "ETN2" entries of 32 bytes (offset u64, length u64,
    // mode u32, ...) in the newer form, "ETNF" entries of 20 bytes
    // (offset u32, length u32, mode u32, ...) in the older one.
    if (std::memcmp(chunk, newer ? "ETN2" : "ETNF", 4) == 0) {
      if (at + 8 + static_cast<size_t>(size) > n) return Refuse(path);
      const size_t entrySize = newer ? 32 : 20;
      CCdxSession session;
      ULONGLONG before = 0;
      for (size_t e = at + 8; e + entrySize <= at + 8 + size; e += entrySize) {
        // The list ends at the id of another chunk even if the declared size reaches further.
        if (std::memcmp(&area[e], "SINF", 4) == 0) break;
        const ULONGLONG offset = newer ? Be64(&area[e]) : Be32(&area[e]);
        const ULONGLONG bytes = newer ? Be64(&area[e + 8]) : Be32(&area[e + 4]);
        const DWORD neroMode = Be32(&area[e + (newer ? 16 : 8)]) & 0xFF;
        CCdxTrack track;
        track.m_codec = 0xFFFFFFFFu;
        if (!ApplyNeroMode(neroMode, result.dvd, session, track)) return Refuse(path);
        const DWORD sectorSize = TrackAtOnceSectorSize(neroMode, track);
        // The offset is compared with the file length first, so that the remaining length can be
        // subtracted without wrapping.
        if (offset < before || offset > fileLength || bytes > fileLength - offset) return Refuse(path);
        track.m_blockType = CdxBlockTypeOfSize(sectorSize);
        const ULONGLONG blocks64 = bytes / sectorSize;
        if (blocks64 > 0xFFFFFFFFull - 150 - toc.m_capacity) return Refuse(path);
        const DWORD blocks = static_cast<DWORD>(blocks64);
        if (session.TrackTot() == 0) {
          track.m_start = static_cast<DWORD>(offset / sectorSize);
        } else {
          const CCdxTrack& previous = session.TrackGet(session.TrackTot() - 1);
          // Any gap in the file between two tracks is counted in blocks and added to the end of
          // the previous track.
          track.m_start = static_cast<DWORD>((offset - before) / sectorSize) + previous.m_start + previous.m_length;
        }
        track.m_indexes.Add(150);
        track.m_indexes.Add(blocks);
        // These images store no pregap, so 150 blocks are added to the length: 1,000 stored blocks
        // at the start of the file give entries 150 and 1,000, length 1,150, and a track right
        // behind starts at 1,150.
        track.m_preGap = 150;
        track.m_readAhead = 150;
        track.m_length = track.m_size = blocks + 150;
        track.m_sourceSession = sessionIndex;
        track.m_sourcePosition = session.TrackTot();
        toc.m_capacity += track.m_length;
        before = offset + bytes;
        session.m_tracks.Add(track);
      }
      toc.m_sessions.Add(session);
      ++sessionIndex;
      at += 8 + size;
      continue;
    }
    if (std::memcmp(chunk, "CDTX", 4) == 0) {
      cdText = true;
      cdTextAt = at;
    }
    // The text chunk, like any unknown one, ends the walk; the sessions found so far are kept.
    break;
  }
  if (cdText) {
    const size_t first = cdTextAt + 8;
    const size_t endGap = newer ? 44 : 16;
    // The packs must lie inside the area (and inside their chunk).
    const size_t declared = Be32(&area[cdTextAt + 4]);
    // The first test protects the subtraction in the second, and the second makes sure n - first
    // is not negative.
    if (n < endGap || n - endGap < first || declared > n - first) return Refuse(path);
    const size_t last = std::min<size_t>(n - endGap, first + declared);
    // CD-Text comes in packs of 18 bytes and only whole ones are passed on: 100 bytes become 90.
    const size_t bytes = (last - first) / 18 * 18;
    if (bytes > 0) {
      toc.CDTextSet(&area[first], static_cast<DWORD>(bytes));
      toc.CDTextDecode();
    }
  }
  if (toc.SessionTot() == 0) return Refuse(path);
  result.outcome = SCdxForeignImage::Read;
  return result;
}

// ---- CUE sheets ----------------------------------------------------------------------------

BOOL CdxParseCueTime(const char* text, DWORD& blocks) {
  // Three fields of digits: minutes (any number of digits), seconds below
  // 60 and frames below 75, each field of one or two digits.
  unsigned long fields[3] = {};
  const char* p = text;
  for (int f = 0; f < 3; ++f) {
    int digits = 0;
    unsigned long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      value = value * 10 + static_cast<unsigned long>(*p - '0');
      // The digit limits keep the sum far inside 32 bits: the largest time, 9999:59:74, is
      // 44,999,999 blocks.
      if (++digits > (f == 0 ? 4 : 2)) return FALSE;
      ++p;
    }
    if (digits == 0) return FALSE;
    fields[f] = value;
    if (f < 2) {
      if (*p != ':') return FALSE;
      ++p;
    }
  }
  if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return FALSE;
  if (fields[1] >= 60 || fields[2] >= 75) return FALSE;
  // 75 frames make a second, so 00:13:25 is 13 * 75 + 25 = 1,000 blocks.
  blocks = static_cast<DWORD>((fields[0] * 60 + fields[1]) * 75 + fields[2]);
  return TRUE;
}

namespace {

std::string Upper(std::string s) {
  // The cast is needed because toupper is undefined for negative char values, which bytes above
  // 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The words of a line; a double-quoted word keeps its blanks.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') word += line[i++];
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    // An empty pair of quotes still yields a word, an empty one. A missing closing quote takes the
    // rest of the line, and a backslash has no special meaning.
    words.push_back(word);
  }
  return words;
}

// A name of the sheet as a path: absolute when it starts with "/" or "\"
// or a drive letter, else relative to the sheet's folder; found ignoring
// case as on the file system the sheets come from.
std::string ResolveName(const std::string& sheet, const std::string& name) {
  std::string path = win32::NormalizePath(name.c_str());
  const bool absolute = !path.empty() && (path[0] == '/' || (path.size() > 1 && path[1] == ':'));
  // The drive letter is dropped after the absolute test, so the sheet's folder is not put in front
  // of such a path.
  if (path.size() > 1 && path[1] == ':') path = path.substr(2);
  if (!absolute) {
    path = win32::PathFolder(win32::NormalizePath(sheet.c_str())) + path;
  }
  std::string real;
  // Without a match the path is returned as built, and the failure shows when the file is opened.
  if (win32::FindPathIgnoringCase(path, &real)) return real;
  return path;
}

// 0 means either empty or impossible to open; the callers treat both as a missing file.
ULONGLONG FileLength(const std::string& path) {
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(path.c_str(), FALSE, FALSE, &system) != 0) return 0;
  const ULONGLONG length = LengthOf(file);
  file.Deinit64();
  return length;
}

}  // namespace

SCdxForeignImage CdxReadCueSheet(CFile64& file, LPCSTR path, CCdxTOC& toc) {
  SCdxForeignImage result;
  const ULONGLONG length = LengthOf(file);
  if (length == 0 || length > kCdxCueSheetMost) return Refuse(path);
  std::string text(static_cast<size_t>(length), '\0');
  if (!ReadAt(file, 0, reinterpret_cast<BYTE*>(text.data()), text.size())) return Refuse(path);
  // A sheet is text: a NUL byte marks some other file.
  if (text.find('\0') != std::string::npos) return Refuse(path);
  std::vector<std::string> lines;
  {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
        lines.push_back(text.substr(start, i - start));
        start = i + 1;
      }
  }
  toc.Clear();
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  CCdxSession session;
  std::string dataFile, cdTextFile;
  bool inTracks = false;
  // Per track: the running state of its index lines.
  DWORD totalPregap = 0;   // PREGAP blocks of the tracks so far
  bool generated = false;  // the first track got a generated 150-block pregap
  // State of the track being read, reset by each TRACK line. Whether it has started decides if an
  // INDEX line fixes the track's start or merely adds a distance.
  struct Open {
    bool started = false;  // its first INDEX line was read
    DWORD lastIndex = 0;   // disc address of its last index
  } open;
  DWORD blockSize = 2352;
  // Looks the track up anew on each call, since adding a track may move the others. It cannot be
  // null in the branches that use it, because they are reached only after a TRACK line.
  auto current = [&]() -> CCdxTrack* {
    return session.TrackTot() > 0 ? &session.TrackGet(session.TrackTot() - 1) : nullptr;
  };
  for (const std::string& line : lines) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    const std::string key = Upper(words[0]);
    // Accepted only before the first TRACK. Later on this word, like CATALOG, reaches the final
    // branch and the sheet is refused.
    if (key == "CDTEXTFILE" && !inTracks) {
      if (words.size() > 1) cdTextFile = words[1];
    } else if (key == "CATALOG" && !inTracks) {
      const std::string digits = words.size() > 1 ? words[1] : std::string();
      // A catalogue number that is not 13 digits is skipped and does not cost the whole sheet.
      const bool valid = digits.size() == 13 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (valid) {
        std::memcpy(toc.m_catalog, digits.data(), 13);
        toc.m_catalogValid = 1;
      }
    } else if (key == "FILE") {
      // Only one data file: the tracks of a second would be read at the
      // first file's offsets.
      if (!dataFile.empty() || words.size() < 2 || line.find('"') == std::string::npos) return Refuse(path);
      dataFile = words[1];
    } else if (key == "TRACK") {
      if (dataFile.empty() || words.size() < 3) return Refuse(path);
      inTracks = true;
      const std::string mode = Upper(words[2]);
      CCdxTrack track;
      track.m_codec = 0xFFFFFFFFu;
      if (mode.rfind("MODE1", 0) == 0 || mode.rfind("MODE2", 0) == 0) {
        const bool two = mode[4] == '2';
        track.m_mode = two ? 2 : 1;
        track.m_control = 4;
        session.m_type = two ? 2 : 1;
        blockSize = 2352;
        if (mode.size() > 5) {
          // A size must be exactly four digits after the slash, as in MODE1/2352, which is 10
          // characters.
          if (mode[5] != '/' || mode.size() != 10) return Refuse(path);
          blockSize = static_cast<DWORD>(std::strtoul(mode.c_str() + 6, nullptr, 10));
          // 2048 needs its own test because it shares type 0 with the unknown sizes.
          if (blockSize != 2048 && CdxBlockTypeOfSize(blockSize) == 0) return Refuse(path);
        }
      } else if (mode == "AUDIO" || mode == "CDG") {
        track.m_mode = 0;
        track.m_control = 0;
        if (session.m_type == CDX_SESSION_NONE) session.m_type = 0;
        blockSize = mode == "CDG" ? 2448 : 2352;
      } else {
        return Refuse(path);
      }
      track.m_blockType = CdxBlockTypeOfSize(blockSize);
      track.m_sourcePosition = session.TrackTot();
      if (open.started || session.TrackTot() == 0) {
        session.m_tracks.Add(track);
      } else {
        return Refuse(path);  // the track before has no INDEX line
      }
      open = Open{};
    } else if (!inTracks) {
      continue;
    } else if (key == "FLAGS") {
      continue;
    } else if (key == "ISRC") {
      if (words.size() > 1) {
        CCdxTrack* t = current();
        // Cut to the 12 bytes the field holds; a shorter code is stored but marked invalid.
        const std::string isrc = words[1].substr(0, 12);
        std::memset(t->m_isrc, 0, 12);
        std::memcpy(t->m_isrc, isrc.data(), isrc.size());
        t->m_isrcValid = isrc.size() == 12 ? 1 : 0;
      }
    } else if (key == "PREGAP") {
      CCdxTrack* t = current();
      DWORD blocks = 0;
      // PREGAP has to come before the track's first INDEX, because the start computed there
      // depends on it.
      if (words.size() < 2 || !CdxParseCueTime(words[1].c_str(), blocks) || open.started) return Refuse(path);
      t->m_preGap = blocks;
      t->m_readAhead = blocks;
      t->m_indexes.RemoveAll();
      t->m_indexes.Add(blocks);
      // These blocks are not in the data file, so each later position in the file lies that much
      // further along on the disc.
      totalPregap += blocks;
    } else if (key == "INDEX") {
      CCdxTrack* t = current();
      DWORD position = 0;
      if (words.size() < 3 || !CdxParseCueTime(words[2].c_str(), position)) return Refuse(path);
      const DWORD number = static_cast<DWORD>(std::strtoul(words[1].c_str(), nullptr, 10));
      // A track starts at its pregap, so its own PREGAP blocks are taken out of the shift again
      // when m_start is computed.
      const DWORD thisPregap = t->m_indexes.GetSize() > 0 && !open.started ? t->m_preGap : 0;
      if (!open.started) {
        if (number > 1) return Refuse(path);
        const bool first = session.TrackTot() == 1;
        // The first track with neither PREGAP nor INDEX 00 gets 150 blocks that the file does not
        // hold, and generated shifts all later addresses by them.
        if (first && number == 1 && t->m_indexes.GetSize() == 0) {
          generated = true;
          t->m_indexes.Add(150);
          t->m_preGap = t->m_readAhead = 150;
          t->m_start = position;
        } else if (first && number == 0 && position == 0 && t->m_indexes.GetSize() == 0) {
          // A hidden first track: the file's first block is the disc's
          // block 0 as on any other disc, behind the 150 blocks that no
          // disc holds; the index 0 the sheet gives follows them.
          generated = true;
          t->m_preGap = t->m_readAhead = 150;
          t->m_start = 0;
        } else {
          // After a generated first pregap, take track 2 with PREGAP 00:02:00 and INDEX 01
          // 00:13:25. It starts at 1,000 + (150 - 150) + 150 = 1,150 and its index 1 lies at
          // 1,300.
          t->m_start = position + (totalPregap - thisPregap) + (generated ? 150 : 0);
        }
        // Keeps the first entry a pregap, here of length 0. After an INDEX 00 the list stays empty
        // until INDEX 01 adds the real distance.
        if (number == 1 && t->m_indexes.GetSize() == 0) t->m_indexes.Add(0);
        DWORD sum = 0;
        for (INT_PTR i = 0; i < t->m_indexes.GetSize(); ++i) sum += t->m_indexes[i];
        open.lastIndex = t->m_start + sum;
        open.started = true;
        // The track before ends where this one starts.
        if (session.TrackTot() > 1) {
          CCdxTrack& previous = session.TrackGet(session.TrackTot() - 2);
          if (t->m_start < previous.m_start) return Refuse(path);
          previous.m_length = previous.m_size = t->m_start - previous.m_start;
          DWORD before = 0;
          for (INT_PTR i = 0; i < previous.m_indexes.GetSize(); ++i) before += previous.m_indexes[i];
          if (previous.m_start + before > t->m_start) return Refuse(path);
          // Closes the previous track's list. With its start at 0, a pregap of 150 and this track
          // at 1,150, the entry added is 1,000.
          previous.m_indexes.Add(t->m_start - (previous.m_start + before));
        }
      } else {
        const DWORD address = position + totalPregap + (generated ? 150 : 0);
        // An index that goes backwards would wrap the unsigned distance.
        if (address < open.lastIndex) return Refuse(path);
        t->m_indexes.Add(address - open.lastIndex);
        open.lastIndex = address;
      }
    } else if (key == "POSTGAP" || key == "TITLE" || key == "PERFORMER" || key == "SONGWRITER" || key == "REM" ||
               key == "COMPOSER" || key == "ARRANGER" || key == "MESSAGE") {
      continue;  // texts of the track and remarks
    } else {
      return Refuse(path);
    }
  }
  if (dataFile.empty() || session.TrackTot() == 0 || !open.started) return Refuse(path);
  const std::string data = ResolveName(path, dataFile);
  const ULONGLONG dataLength = FileLength(data);
  if (dataLength == 0) {
    result.outcome = SCdxForeignImage::Refused;
    result.events.emplace_back(kCdxMsgImageFileMissing, CString(dataFile.c_str()));
    return result;
  }
  // The last track runs to the end of the data file.
  ULONGLONG earlier = 0;
  for (DWORD i = 0; i + 1 < session.TrackTot(); ++i) {
    const CCdxTrack& t = session.TrackGet(i);
    // Counts only blocks in the data file. m_preGap holds the added blocks alone; a pregap given
    // by INDEX 00 is in the file and stays counted.
    earlier += static_cast<ULONGLONG>(CdxBlockSizeFromType(static_cast<int>(t.m_blockType))) *
               (t.m_length > t.m_preGap ? t.m_length - t.m_preGap : 0);
  }
  CCdxTrack& last = session.TrackGet(session.TrackTot() - 1);
  const ULONGLONG size = CdxBlockSizeFromType(static_cast<int>(last.m_blockType));
  ULONGLONG indexed = 0;
  for (INT_PTR i = 0; i < last.m_indexes.GetSize(); ++i) indexed += last.m_indexes[i];
  // The index sum below includes the added pregap, so the same amount is put on this side. If
  // 1,000 blocks precede a last track with a 150-block PREGAP and the file has 2,000, then 2,150 -
  // 1,000 - 150 leaves 1,000.
  const ULONGLONG have = dataLength + static_cast<ULONGLONG>(last.m_preGap) * size;
  // A data file shorter than the sheet's positions has no last track.
  if (have < earlier + indexed * size) return Refuse(path);
  last.m_indexes.Add(static_cast<DWORD>((have - earlier - indexed * size) / size));
  DWORD total = 0;
  for (INT_PTR i = 0; i < last.m_indexes.GetSize(); ++i) total += last.m_indexes[i];
  last.m_length = last.m_size = total;
  for (DWORD i = 0; i < session.TrackTot(); ++i) toc.m_capacity += session.TrackGet(i).m_length;
  toc.m_sessions.Add(session);
  if (!cdTextFile.empty()) {
    const std::string textPath = ResolveName(path, cdTextFile);
    CFile64 packs;
    DWORD system = 0;
    const ULONGLONG textLength = FileLength(textPath);
    // The text file is optional: when it is missing, empty or too large an event is recorded, but
    // the sheet is still read.
    if (textLength == 0 || textLength > kCdxNeroChunkAreaMost ||
        packs.Init64(textPath.c_str(), FALSE, FALSE, &system) != 0) {
      result.events.emplace_back(kCdxMsgImageFileMissing, CString(cdTextFile.c_str()));
    } else {
      std::vector<BYTE> bytes(static_cast<size_t>(textLength));
      if (ReadAt(packs, 0, bytes.data(), bytes.size())) {
        toc.CDTextSet(bytes.data(), static_cast<DWORD>(bytes.size() / 18 * 18));
        toc.CDTextDecode();
      }
      packs.Deinit64();
    }
  }
  result.outcome = SCdxForeignImage::Read;
  result.dataFile = data.c_str();
  return result;
}

// ---- the image recorder's side -------------------------------------------------------------

BOOL CCDImage::ParseForeignImage(CCdxMedium& medium) {
  const CString path = medium.GetName();
  CCdxTOC toc;
  SCdxForeignImage read = CdxReadNeroImage(m_data->m_file, path, toc);
  DWORD kind = 1;
  if (read.outcome == SCdxForeignImage::NotThisKind) {
    read = CdxReadCueSheet(m_data->m_file, path, toc);
    kind = 2;
  }
  // Reported before the outcome is tested, since a successful read can carry an event too, such as
  // a missing CD-Text file.
  for (const auto& [message, text] : read.events) Event(2, 5, message, text);
  if (read.outcome != SCdxForeignImage::Read) return FALSE;
  if (kind == 2) {
    // The tracks are read from the sheet's data file.
    CFile64& file = m_data->m_file;
    // The same file object changes from the sheet to its data file. The open flag is cleared first
    // so that it stays correct if the second open fails.
    file.Deinit64();
    m_data->m_fileOpen = FALSE;
    DWORD system = 0;
    const DWORD code = file.Init64(read.dataFile, FALSE, FALSE, &system);
    if (code != 0) {
      if (system != 0) Event(3, 5, system);
      Event(2, 5, code, read.dataFile);
      return FALSE;
    }
    m_data->m_fileOpen = TRUE;
    m_data->m_cueDataFile = read.dataFile;
  }
  m_data->m_sourceKind = kind;
  m_data->m_base = 0;
  // Measured after the switch, so for a sheet this is the length of the data file and not of the
  // sheet.
  m_data->m_stored = LengthOf(m_data->m_file);
  // The medium keeps the name the user opened, which for a sheet differs from m_cueDataFile.
  m_data->m_medium.SetName(path, TRUE);
  m_data->m_toc = toc;
  m_data->m_medium.SetSize(toc.m_capacity);
  m_data->m_medium.SetType(read.dvd ? CDX_MEDIUM_DVDR : CDX_MEDIUM_CDRW);
  return TRUE;
}

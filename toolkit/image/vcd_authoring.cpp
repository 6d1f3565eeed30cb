/*
 * Builds the control files and disc layout of a Video CD or Super Video CD from MPEG, segment and
 * audio sources. Play lists and selection lists register their sources in a shared CCdaCore, which
 * checks each one, gives it a play item number and keeps the number current in the lists as items
 * come and go. GenerateCoreFiles then turns the core's tables into temporary files and, given a
 * root, hangs them with the sources in a file tree. Once that tree has been laid out on disc,
 * UpdateLocations patches real sector addresses into the files already written.
 */
#include "image/vcd_authoring.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <functional>
#include <string>

#include "core/file64.h"
#include "image/mpeg_info.h"
#include "win32/byte_order.h"

namespace {

// The entry table is a 12-byte header plus 4 bytes an entry in one 2,048-byte block: 12 + 4 * 500
// = 2012. The number also fixes the play item range of entries, 100 to 599, which is written out
// as 600 in the code below.
constexpr DWORD kMaxEntries = 500;
// One content byte per segment goes into the info block from byte 56 on, so 1980 segments end at
// 2036 and still fit its 2,048 bytes.
constexpr DWORD kMaxSegments = 1980;
// The item count of a play list is the single byte m_bytes[1].
constexpr DWORD kMaxPlayItems = 255;
constexpr DWORD kSectorData = 2324;  // user bytes of a Mode 2 Form 2 sector
// Stands for "no list" among the links and for "no offset" in the tables written to disc.
constexpr WORD kNone = 0xFFFF;

// Packs two decimal digits into a byte, 75 giving 0x75. Hundreds are dropped (123 gives 0x23), so
// callers keep values below 100.
BYTE Bcd(DWORD v) { return static_cast<BYTE>(((v / 10) % 10) << 4 | (v % 10)); }

// Minute, second, frame of a sector count, in BCD.
void PutMsf(BYTE* p, DWORD sectors) {
  // There are 75 sectors to a second and 4500 to a minute: 10000 sectors are 2 minutes, 13 seconds
  // and 25 frames, stored as 02 13 25.
  p[0] = Bcd(sectors / 4500);
  p[1] = Bcd(sectors / 75 % 60);
  p[2] = Bcd(sectors % 75);
}

bool IsPalNorm(DWORD norm) { return norm == 2 || norm == 5; }

// The kind of picture a stream holds.
bool IsMotion(DWORD type) { return (type & CDX_MPEG_VIDEO) && !(type & (CDX_MPEG_STILL1 | CDX_MPEG_STILL2)); }
bool IsHighStill(DWORD type) { return (type & CDX_MPEG_STILL2) != 0; }
// A stream flagged with both still sizes counts as a high still, so the two kinds never overlap.
bool IsStill(DWORD type) { return (type & CDX_MPEG_STILL1) != 0 && !IsHighStill(type); }
bool IsAudioOnly(DWORD type) {
  return !(type & (CDX_MPEG_VIDEO | CDX_MPEG_STILL1 | CDX_MPEG_STILL2)) && (type & (CDX_MPEG_AUDIO1 | CDX_MPEG_AUDIO2));
}

// Yields 0 to 3 for a VCD and 3 to 6 for an SVCD. The two numberings differ, but AudioBits folds
// them onto the same two bits, 1 and 5 both becoming 1. On an SVCD the audio mode is tested before
// the number of streams, so mode 1 gives 3 whatever that number is.
DWORD AudioCode(const CCdxAVInfo& info, BOOL svcd) {
  if (!svcd) {
    if (info.GetChannel() == 0) return 0;
    if (info.GetChannel() == 1) return 1;
    return info.GetAudioMode() == 1 ? 3 : 2;
  }
  if (info.GetChannel() == 0) return 4;
  if (info.GetAudioMode() == 1) return 3;
  const DWORD streams = info.GetAudioStreams();
  return streams == 1 ? 5 : streams == 2 ? 6 : 4;
}

DWORD VideoCode(const CCdxAVInfo& info, BOOL svcd) {
  const DWORD type = info.GetType();
  if (IsMotion(type)) return svcd ? 6 : 3;
  if (IsStill(type)) return svcd ? 5 : 1;
  if (IsHighStill(type)) return svcd ? 5 : 2;
  return svcd ? 4 : 0;
}

BYTE AudioBits(DWORD code) {
  switch (code) {
    case 1:
    case 5: return 1;
    case 2:
    case 6: return 2;
    case 3:
    case 7: return 3;
    default: return 0;
  }
}

// Audio goes into bits 0-1 and the picture kind into the bits from 2 up, where PAL adds 4 to the
// kind. Audio code 2 with video code 3 gives 2 | 3 << 2 = 0x0E, and 2 | 7 << 2 = 0x1E for PAL.
// Video codes 0 and 4 leave the picture bits at 0.
BYTE ContentByte(DWORD audio, DWORD video, bool pal) {
  BYTE v = 0;
  if (video == 1 || video == 5) v = pal ? 5 : 1;
  else if (video == 2) v = pal ? 6 : 2;
  else if (video == 3 || video == 6) v = pal ? 7 : 3;
  return static_cast<BYTE>(AudioBits(audio) | v << 2);
}

bool FileExists(LPCSTR path) {
  struct stat st {};
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const CString& path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- estimate ---------------------------------------------------------------------

DWORD GetEstimateBlocksFromTime(double seconds, DWORD videoKbps, BYTE audioCount, const DWORD* audioKbps) {
  // A rate in kbit/s times 125 is bytes per second. To the stream bytes come 15 bytes per full
  // 2,048 and 4,096 bytes per second, and the sum is rounded up to blocks. One second at 1000
  // kbit/s without audio: 125000 + 15 * 61 + 4096 = 130011 bytes, which is 64 blocks.
  ULONGLONG t = static_cast<ULONGLONG>(seconds * videoKbps * 125);
  // At most eight audio rates are read, however large audioCount is; a null audioKbps leaves the
  // video alone in the sum.
  const DWORD n = std::min<DWORD>(audioCount, 8);
  for (DWORD i = 0; audioKbps && i < n; ++i) t += static_cast<ULONGLONG>(seconds * audioKbps[i] * 125);
  const ULONGLONG blocks = (t + 15 * (t / 2048) + static_cast<ULONGLONG>(4096 * seconds) + 2047) / 2048;
  return static_cast<DWORD>(blocks);
}

// ---- file lists ---------------------------------------------------------------------

BOOL CCdaAuthoringFiles::Add(LPCSTR source, LPCSTR folder, LPCSTR name) {
  auto* record = new (std::nothrow) authoring_file{};
  if (!record) return FALSE;
  // The record has fixed-size fields: longer text is cut to fit and a null pointer is stored as an
  // empty string.
  std::snprintf(record->source, sizeof(record->source), "%s", source ? source : "");
  std::snprintf(record->folder, sizeof(record->folder), "%s", folder ? folder : "");
  std::snprintf(record->name, sizeof(record->name), "%s", name ? name : "");
  record->next = nullptr;
  // Walking the address of each link instead of the nodes lets an empty list and a filled one be
  // handled alike. Records stay in the order they were added, which GenerateCoreFiles relies on to
  // group files by folder.
  authoring_file** link = &m_first;
  while (*link) link = &(*link)->next;
  *link = record;
  ++m_count;
  return TRUE;
}

// Walks from the head on every call and answers null for an index past the end.
const CCdaAuthoringFiles::authoring_file* CCdaAuthoringFiles::GetAt(DWORD index) const {
  const authoring_file* f = m_first;
  for (DWORD i = 0; f && i < index; ++i) f = f->next;
  return f;
}

void CCdaAuthoringFiles::DeleteAll() {
  while (m_first) {
    authoring_file* next = m_first->next;
    delete m_first;
    m_first = next;
  }
  m_count = 0;
}

CCdaFileList* CCdaFileList::Create() { return new (std::nothrow) CCdaFileList(); }
// The object deletes itself, so it has to come from Create and must not be touched afterwards.
void CCdaFileList::Destroy() { delete this; }

BOOL CCdaFileList::AddFile(LPCSTR path) {
  if (!FileExists(path)) {
    m_lastError = kCdaErrNotFound;
    return FALSE;
  }
  m_files.emplace_back(path);
  return TRUE;
}

LPCSTR CCdaFileList::GetFile(DWORD index) {
  if (index >= m_files.size()) {
    m_lastError = kCdaErrNotFound;
    return nullptr;
  }
  return m_files[index];
}

// ---- core ---------------------------------------------------------------------------

CCdaCore::CCdaCore(BOOL svcd, BOOL pal, CCdxLog* log, LPCSTR folder, DWORD options)
    : m_folder(folder), m_pal(pal), m_svcd(svcd), m_options(options), m_log(log) {
  std::memcpy(m_info, svcd ? "SUPERVCD" : "VIDEO_CD", 8);
  m_info[8] = svcd ? 1 : 2;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char id[32];
  // The default album identification is made from the local time, such as "VCD_240305_0907". That
  // is 15 characters; the field is 16 bytes, blank-padded and without a terminator, hence the
  // 17-byte buffer of which 16 bytes are copied.
  std::snprintf(id, sizeof(id), "%s_%02d%02d%02d_%02d%02d", svcd ? "SVD" : "VCD", local.tm_year % 100, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  char padded[17];
  std::snprintf(padded, sizeof(padded), "%-16.16s", id);
  std::memcpy(m_info + 10, padded, 16);
  win32::PutBe16(m_info + 26, 1);
  win32::PutBe16(m_info + 28, 0);
  if (!svcd) m_info[43] = 0x80;
  m_info[51] = 8;
}

// The core owns the lists handed out by CCdaAuthoring, so pointers to them die with it. Temporary
// files still on record are deleted as well.
CCdaCore::~CCdaCore() {
  for (ListRef& l : m_lists) {
    delete l.play;
    delete l.selection;
  }
  for (const CString& f : m_tempFiles) ::unlink(f);
}

SCdaItem* CCdaCore::FindItem(DWORD key) {
  for (SCdaItem& i : m_items)
    if (i.key == key) return &i;
  return nullptr;
}

// Several chapter items can share one entry and so one play item number; the first of them is
// answered.
SCdaItem* CCdaCore::FindPlayItem(DWORD playItem) {
  for (SCdaItem& i : m_items)
    if (i.playItem == playItem) return &i;
  return nullptr;
}

// List numbers count from 1 in order of creation; 0 and numbers of lists not yet created do not
// exist.
BOOL CCdaCore::ListExists(WORD number) const { return number >= 1 && number <= m_lists.size(); }

// Checks run from the file itself to its coding, and the first failure decides the error code.
// `size` is set once the file has been opened, while `info` is filled for MPEG sources only.
// Nothing in the item tables changes here, so a refused source leaves no trace but the error.
BOOL CCdaCore::Validate(ECdaFileType type, LPCSTR path, CCdxAVInfo& info, ULONGLONG& size) {
  if (!FileExists(path)) return SetError(kCdaErrNotFound);
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(path, FALSE, FALSE, &system) != 0) return SetError(kCdaErrOpen);
  size = file.GetLength64();
  if (type != CdaFileCDDA) {
    if (!CdxGetMPEGInfo(file, info, TRUE, nullptr, nullptr)) return SetError(kCdaErrMpegInfo);
  }
  file.Close();
  // Tracks run from 2 to 99, which leaves room for 98 of them. Segments take no track number and
  // are exempt.
  if (type != CdaFileSegment && TrackCount() >= 98) return SetError(kCdaErrTracksFull);
  // Audio tracks end here because `info` was not filled for them and the MPEG rules below do not
  // apply.
  if (type == CdaFileCDDA) return m_svcd ? SetError(kCdaErrCddaOnSvcd) : TRUE;

  const DWORD kind = info.GetType();
  const bool sequence = type == CdaFileMPEG;
  // Option bit 0 lifts the demand that moving pictures match the disc's television norm.
  if (IsMotion(kind) && !(m_options & 1) && (IsPalNorm(info.GetNorm()) ? TRUE : FALSE) != m_pal)
    return SetError(kCdaErrPictureSize);
  if (sequence && (IsStill(kind) || IsHighStill(kind))) return SetError(kCdaErrStillSequence);
  const bool audio = info.GetChannel() != 0;
  if (audio && info.GetLayer() != 2) return SetError(kCdaErrAudioLayer);
  const DWORD w = info.GetHSize(), h = info.GetVSize();
  const DWORD rate = info.GetAudioBitRate();
  if (!m_svcd) {
    if (info.GetVers() != 1) return SetError(kCdaErrMpegVersion);
    // A segment may use a higher video rate than a track: 1377600 against 1151929.
    if (IsMotion(kind) && info.GetVideoBitRate() > (sequence ? 1151929u : 1377600u))
      return SetError(kCdaErrVideoBitRate);
    if ((IsMotion(kind) || IsStill(kind)) && !(w == 352 && (h == 288 || h == 240))) return SetError(kCdaErrPictureSize);
    if (IsHighStill(kind)) {
      // When the stream reports no separate high-resolution size, the plain picture size is judged
      // instead.
      const DWORD hw = info.GetHHighSize() ? info.GetHHighSize() : w;
      const DWORD hh = info.GetVHighSize() ? info.GetVHighSize() : h;
      if (!(hw == 704 && (hh == 576 || hh == 480))) return SetError(kCdaErrPictureSize);
    }
    if (info.GetEmphasis() > 1) return SetError(kCdaErrEmphasis);
    if (audio && info.GetFrequency() != 44100) return SetError(kCdaErrSamplingRate);
    // On a VCD a track must have 224 kbit/s audio, while a segment may choose from a short list
    // that depends on mono or not. The SVCD branch below uses ranges instead and makes no
    // difference between track and segment.
    if (audio && sequence) {
      if (rate != 224) return SetError(kCdaErrAudioBitRate);
      if (info.GetAudioMode() == 2) return SetError(kCdaErrDualChannel);
    } else if (audio) {
      const bool mono = info.GetChannel() == 1;
      const bool ok = mono ? (rate == 64 || rate == 96 || rate == 192)
                           : (rate == 128 || rate == 192 || rate == 224 || rate == 384);
      if (!ok) return SetError(kCdaErrAudioBitRate);
    }
  } else {
    // An SVCD track needs a picture, whereas the VCD branch lets audio-only tracks through;
    // RegisterItem names those MUSICnn.
    if (sequence && !(IsMotion(kind) || IsStill(kind) || IsHighStill(kind))) return SetError(kCdaErrNoVideo);
    if (info.GetVers() != 2) return SetError(kCdaErrMpegVersion);
    if ((IsMotion(kind) || IsStill(kind)) && !(w == 480 && (h == 576 || h == 480))) return SetError(kCdaErrPictureSize);
    if (IsHighStill(kind) && !(w == 704 && (h == 576 || h == 480))) return SetError(kCdaErrPictureSize);
    if (info.GetEmphasis() != 0) return SetError(kCdaErrEmphasis);
    if (audio && info.GetFrequency() != 44100) return SetError(kCdaErrSamplingRate);
    if (audio) {
      const bool ok = info.GetChannel() == 1 ? (rate >= 32 && rate <= 192) : (rate >= 64 && rate <= 384);
      if (!ok) return SetError(kCdaErrAudioBitRate);
    }
  }
  return TRUE;
}

// Inserts an entry and answers its index, or -1 with the error set. Entries stay sorted by track
// and then by sector, and an entry's index is part of its play item number (100 + index). After an
// insertion the caller therefore has to call RenumberEntries before making an item for the new
// entry. `sectors` counts from the start of the track and must stay below 450000, which is 100
// minutes.
int CCdaCore::AddEntry(DWORD track, DWORD sectors) {
  std::lock_guard<std::mutex> guard(m_entriesLock);
  const DWORD minute = sectors / 4500, second = sectors / 75 % 60, frame = sectors % 75;
  if (track < 2 || track > 99 || minute >= 100 || second >= 60 || frame > 74) {
    m_lastError = kCdaErrEntryArgs;
    return -1;
  }
  DWORD forTrack = 0;
  for (const Entry& e : m_entries) {
    if (e.track == track && e.sectors == sectors) {
      m_lastError = kCdaErrEntryPresent;
      return -1;
    }
    if (e.track == track) ++forTrack;
  }
  if (forTrack >= 99 || m_entries.size() >= kMaxEntries) {
    m_lastError = kCdaErrEntriesFull;
    return -1;
  }
  // With entries (2, 0) and (3, 0), adding (2, 4500) stops at index 1, and the entry of track 3
  // moves to index 2.
  size_t at = 0;
  while (at < m_entries.size() &&
         (m_entries[at].track < track || (m_entries[at].track == track && m_entries[at].sectors < sectors)))
    ++at;
  m_entries.insert(m_entries.begin() + static_cast<long>(at), Entry{static_cast<BYTE>(track), sectors});
  return static_cast<int>(at);
}

// Entry items at and after entry `from` move by `delta`, in the items and
// in every play list and selection list.
void CCdaCore::RenumberEntries(DWORD from, int delta) {
  // After an insertion at index 1, items 101 and up become 102 and up. The new entry's own item
  // must not exist yet, or it would be moved too.
  const DWORD first = 100 + from;
  for (SCdaItem& i : m_items)
    if (i.playItem >= first && i.playItem < 600) {
      i.playItem = static_cast<DWORD>(static_cast<int>(i.playItem) + delta);
      i.entry = static_cast<DWORD>(static_cast<int>(i.entry) + delta);
    }
  for (ListRef& l : m_lists) {
    if (l.play) {
      for (DWORD s = 0; s < l.play->GetTotItems(); ++s) {
        const WORD v = l.play->GetItem(s);
        if (v >= first && v < 600) l.play->SetItem(s, static_cast<WORD>(v + delta));
      }
    } else if (l.selection) {
      // Bytes 18-19 of a selection list hold its one play item; play lists keep theirs in slots
      // from byte 14.
      const WORD v = win32::GetBe16(l.selection->m_bytes + 18);
      if (v >= first && v < 600) win32::PutBe16(l.selection->m_bytes + 18, static_cast<WORD>(v + delta));
    }
  }
}

// Validates a source, gives it a play item number and a disc file name, and answers a new key, or
// 0 on failure. Play item numbers are 2-99 for tracks, 100-599 for entries and 1000 up for
// segments. They change when other items are added or removed, while the key stays the same, so
// callers hold on to keys.
DWORD CCdaCore::RegisterItem(ECdaFileType type, LPCSTR path) {
  CCdxAVInfo info;
  ULONGLONG size = 0;
  if (!Validate(type, path, info, size)) return 0;
  SCdaItem item;
  item.type = type;
  item.source = path;
  item.pal = IsPalNorm(info.GetNorm());
  const DWORD audio = AudioCode(info, m_svcd), video = VideoCode(info, m_svcd);
  char name[32];
  if (type == CdaFileSegment) {
    const DWORD relSize = info.GetRelSize();
    // A segment is 150 sectors long and a started one counts in full: a relative size of 301 takes
    // 3 segments, and 0 still takes 1.
    const DWORD segments = std::max<DWORD>(1, (relSize + 149) / 150);
    if (m_segmentContent.size() + segments > kMaxSegments) {
      SetError(kCdaErrSegmentsFull);
      return 0;
    }
    item.firstSegment = static_cast<DWORD>(m_segmentContent.size()) + 1;
    item.segments = segments;
    const BYTE content = ContentByte(audio, video, item.pal);
    // Each segment of an item gets the content byte; those after the first carry 0x20 as well,
    // marking them as continuations.
    for (DWORD s = 0; s < segments; ++s) m_segmentContent.push_back(static_cast<BYTE>(content | (s ? 0x20 : 0)));
    std::snprintf(name, sizeof(name), "ITEM%04u.%s", item.firstSegment, m_svcd ? "MPG" : "DAT");
    // Segment 1 is play item 1000. An item of several segments uses up that many numbers, so after
    // a 3-segment item at 1000 the next one is 1003.
    item.playItem = 999 + item.firstSegment;
    // Rounds the size up to sectors without wrapping for an empty file, and then up to whole
    // segments: 2325 bytes are 2 sectors, recorded as 150.
    const DWORD sectors = static_cast<DWORD>((size ? size - 1 : 0) / kSectorData + 1);
    item.sectors = (sectors + 149) / 150 * 150;
  } else {
    // The counter gives the number in the file name, and the track number is one higher: AVSEQ01
    // is track 2.
    const DWORD track = m_trackCounter + 1;
    if (type == CdaFileCDDA) std::snprintf(name, sizeof(name), "AUDIO%02u.DAT", m_trackCounter);
    else if (m_svcd) std::snprintf(name, sizeof(name), "AVSEQ%02u.MPG", m_trackCounter);
    else
      std::snprintf(name, sizeof(name), "%s%02u.DAT", IsAudioOnly(info.GetType()) ? "MUSIC" : "AVSEQ", m_trackCounter);
    // Each track starts with an entry at sector 0. The counter moves on only after that has
    // worked, so a full entry table uses up no track number.
    const int index = AddEntry(track, 0);
    if (index < 0) return 0;
    RenumberEntries(static_cast<DWORD>(index), 1);
    ++m_trackCounter;
    item.playItem = track;
    // The rounded-up sector count plus 150 more: 2324 bytes are 1 sector and give 151.
    item.sectors = static_cast<DWORD>((size ? size - 1 : 0) / kSectorData + 151);
    item.cdda = type == CdaFileCDDA;
    if (type == CdaFileMPEG) {
      CDWordArray points;
      info.GetScanPoint(points);
      SearchList list;
      list.track = track;
      for (INT_PTR i = 0; i < points.GetSize(); ++i) list.points.push_back(points[i]);
      // The addresses stay 0 until UpdateLocations knows where the track lies. They exist from the
      // start so that the search file has its final size when first written.
      list.addresses.assign(list.points.size(), 0);
      m_search.push_back(list);
      // One bit per track from byte 30 on, lowest bit first: track 2 is bit 0 of byte 30, track 10
      // bit 0 of byte 31.
      if (item.pal) m_info[30 + (track - 2) / 8] |= static_cast<BYTE>(1u << ((track - 2) % 8));
      if (m_svcd) {
        BYTE attribute = AudioBits(audio == 5 ? 1 : audio == 6 ? 2 : audio == 7 ? 3 : 0);
        // 0x1C and 0x0C are the picture kinds 7 and 3 shifted by two, the same layout ContentByte
        // uses.
        if (video == 6) attribute |= item.pal ? 0x1C : 0x0C;
        m_tracks.push_back({track, info.GetPlayFrames(), attribute});
      }
    }
  }
  item.name = name;
  item.key = m_nextKey++;
  m_items.push_back(item);
  return item.key;
}

// Turns a time within a track into an entry item and answers its key, or 0. The time is rounded up
// to the next scan point, and a time beyond the last point is refused. Audio tracks have no scan
// points and are refused the same way. The new item is in no list until its key is passed to
// AddItem.
DWORD CCdaCore::ChapterItem(DWORD key, BYTE minute, BYTE second, BYTE frame) {
  SCdaItem* item = FindItem(key);
  if (!item) return SetError(kCdaErrNoItem);
  if (item->playItem < 2 || item->playItem > 99) return SetError(kCdaErrNotTrack);
  const DWORD track = item->playItem;
  const SearchList* list = nullptr;
  for (const SearchList& s : m_search)
    if (s.track == track) list = &s;
  const DWORD wanted = DWORD(minute) * 4500 + DWORD(second) * 75 + frame;
  DWORD offset = 0;
  bool found = false;
  // Scan point i stands for i half seconds, or i * 75 / 2 sectors. For 0:10 and 10 frames, 760
  // sectors are wanted: point 20 lies at 750, so point 21 at 787 is taken.
  for (size_t i = 0; list && i < list->points.size(); ++i)
    if (i * 75 / 2 >= wanted) {
      offset = list->points[i];
      found = true;
      break;
    }
  if (!found) return SetError(kCdaErrChapterTime);
  // A chapter that falls on a known entry shares it, as one at time 0 can do with the track's
  // start entry; adding it again would be refused as a duplicate.
  int index = -1;
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].track == track && m_entries[i].sectors == offset) index = static_cast<int>(i);
  if (index < 0) {
    index = AddEntry(track, offset);
    if (index < 0) return 0;
    RenumberEntries(static_cast<DWORD>(index), 1);
  }
  SCdaItem entry;
  entry.key = m_nextKey++;
  entry.playItem = 100 + static_cast<DWORD>(index);
  entry.entry = static_cast<DWORD>(index);
  entry.type = CdaFileMPEG;
  m_items.push_back(entry);
  return entry.key;
}

// Selection lists are left alone, since RemoveItem refuses an item marked as used by one.
void CCdaCore::DropFromLists(DWORD playItem) {
  for (ListRef& l : m_lists) {
    if (!l.play) continue;
    CCdaPlayList& list = *l.play;
    std::vector<WORD> kept;
    for (DWORD s = 0; s < list.GetTotItems(); ++s)
      if (list.GetItem(s) != playItem) kept.push_back(list.GetItem(s));
    const DWORD old = list.GetTotItems();
    // The kept items close the gaps and the freed slots are zeroed. The count byte is changed
    // last, after the old slots have been gone through.
    for (DWORD s = 0; s < old; ++s) list.SetItem(s, s < kept.size() ? kept[s] : 0);
    list.m_bytes[1] = static_cast<BYTE>(kept.size());
  }
}

// Moves play item numbers in low..high that lie beyond `above`. The bounds keep the number ranges
// apart: dropping track 3 turns item 4 into 3 but leaves entry item 104 as it is. The removed
// number must already be out of the play lists, or its neighbour would take on the same value.
void CCdaCore::ShiftLists(DWORD low, DWORD high, DWORD above, int delta) {
  auto shift = [&](WORD v) -> WORD {
    return v >= low && v <= high && v > above ? static_cast<WORD>(static_cast<int>(v) + delta) : v;
  };
  for (ListRef& l : m_lists) {
    if (l.play) {
      for (DWORD s = 0; s < l.play->GetTotItems(); ++s) l.play->SetItem(s, shift(l.play->GetItem(s)));
    } else if (l.selection) {
      win32::PutBe16(l.selection->m_bytes + 18, shift(win32::GetBe16(l.selection->m_bytes + 18)));
    }
  }
}

void CCdaCore::RecomputePalFlags() {
  // Bytes 30-42 hold one bit for each of 98 possible tracks. They are rebuilt from the items,
  // since removing a track moves the bits of all later ones.
  std::memset(m_info + 30, 0, 13);
  for (const SCdaItem& i : m_items)
    if (i.playItem >= 2 && i.playItem <= 99 && !i.cdda && i.pal)
      m_info[30 + (i.playItem - 2) / 8] |= static_cast<BYTE>(1u << ((i.playItem - 2) % 8));
}

// Removes entry `index` and the entry items that use it; later entry items
// move down one number everywhere.
void CCdaCore::RemoveEntry(DWORD index) {
  // The caller must already hold m_entriesLock, which is not recursive. Users are dropped from the
  // play lists before the renumbering, because afterwards their number belongs to the following
  // entry.
  std::vector<DWORD> users;
  for (const SCdaItem& i : m_items)
    if (i.playItem >= 100 && i.playItem < 600 && i.entry == index) users.push_back(i.playItem);
  for (DWORD u : users) DropFromLists(u);
  m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                               [&](const SCdaItem& i) {
                                 return i.playItem >= 100 && i.playItem < 600 && i.entry == index;
                               }),
                m_items.end());
  m_entries.erase(m_entries.begin() + static_cast<long>(index));
  RenumberEntries(index + 1, -1);
}

// Removes an item from the core and from every play list, then closes the gap it leaves in its
// number range, so that play items, file names, entries, scan points and track data agree again.
// Items used by a selection list are refused. The keys of the other items stay valid.
BOOL CCdaCore::RemoveItem(DWORD key) {
  auto it = std::find_if(m_items.begin(), m_items.end(), [&](const SCdaItem& i) { return i.key == key; });
  if (it == m_items.end()) return SetError(kCdaErrNoItem);
  if (it->inMenu) return SetError(kCdaErrInMenu);
  // A copy is needed because the erase ends the life of the element, while its numbers and source
  // are used to the end.
  const SCdaItem removed = *it;
  m_items.erase(it);
  const DWORD p = removed.playItem;
  DropFromLists(p);
  if (p >= 2 && p <= 99) {
    ShiftLists(2, 99, p, -1);
    {
      std::lock_guard<std::mutex> guard(m_entriesLock);
      // Going backwards keeps the indexes still to be visited valid while entries are erased. Only
      // then do later tracks move down, otherwise the entries of track p + 1 would be taken for
      // those of p.
      for (size_t n = m_entries.size(); n-- > 0;)
        if (m_entries[n].track == p) RemoveEntry(static_cast<DWORD>(n));
      for (Entry& e : m_entries)
        if (e.track > p) --e.track;
    }
    for (SCdaItem& i : m_items) {
      if (i.playItem > p && i.playItem <= 99) {
        --i.playItem;
        // The disc file carries the track number - 1.
        char name[32];
        // The last six characters are two digits, a dot and a three-letter extension. When track 3
        // becomes 2, "AVSEQ02.DAT" is split into "AVSEQ" and ".DAT" and becomes "AVSEQ01.DAT".
        const CString stem = i.name.Left(i.name.GetLength() - 6);
        std::snprintf(name, sizeof(name), "%s%02u%s", (LPCSTR)stem, i.playItem - 1, (LPCSTR)i.name.Right(4));
        i.name = name;
      }
    }
    m_search.erase(std::remove_if(m_search.begin(), m_search.end(), [&](const SearchList& s) { return s.track == p; }),
                   m_search.end());
    for (SearchList& s : m_search)
      if (s.track > p) --s.track;
    m_tracks.erase(std::remove_if(m_tracks.begin(), m_tracks.end(), [&](const TrackInfo& t) { return t.track == p; }),
                   m_tracks.end());
    for (TrackInfo& t : m_tracks)
      if (t.track > p) --t.track;
    --m_trackCounter;
    RecomputePalFlags();
  } else if (p >= 100 && p < 600) {
    std::lock_guard<std::mutex> guard(m_entriesLock);
    // An entry that another chapter item still uses is kept.
    bool shared = false;
    for (const SCdaItem& i : m_items)
      if (i.playItem >= 100 && i.playItem < 600 && i.entry == removed.entry) shared = true;
    // A track's own start entry stays with the track.
    if (!shared && removed.entry < m_entries.size() && m_entries[removed.entry].sectors != 0)
      RemoveEntry(removed.entry);
  } else if (p >= 1000) {
    // Later segment items move down by the number of segments freed: without a 3-segment item at
    // 1000, item 1003 becomes 1000 and its file ITEM0001.
    ShiftLists(1000, 0xFFFF, p, -static_cast<int>(removed.segments));
    for (SCdaItem& i : m_items)
      if (i.playItem > p) {
        i.playItem -= removed.segments;
        i.firstSegment -= removed.segments;
        char name[32];
        std::snprintf(name, sizeof(name), "ITEM%04u.%s", i.firstSegment, m_svcd ? "MPG" : "DAT");
        i.name = name;
      }
    // firstSegment counts from 1, the content table from 0.
    const auto first = m_segmentContent.begin() + static_cast<long>(removed.firstSegment - 1);
    m_segmentContent.erase(first, first + static_cast<long>(removed.segments));
  }
  // The source file is deleted only when it is one of the temporary files; a caller's own file
  // stays.
  if (std::find(m_tempFiles.begin(), m_tempFiles.end(), removed.source) != m_tempFiles.end()) ::unlink(removed.source);
  return TRUE;
}

// Bytes a list takes in the PSD, rounded up to 8 because offsets count in units of 8. A play list
// of 2 items needs 18 bytes and takes 24. The extended selection list adds 16 + 4 bytes per
// selection for the areas: with one selection it takes 48 instead of 24.
DWORD CCdaCore::ListSize(const ListRef& l, bool extended) const {
  if (l.play) return (14 + 2 * l.play->GetTotItems() + 7) / 8 * 8;
  const DWORD count = l.selection->GetTotSelections();
  return extended ? (36 + 6 * count + 7) / 8 * 8 : (20 + 2 * count + 7) / 8 * 8;
}

bool CCdaCore::ListEmpty(const ListRef& l) const {
  return l.play ? l.play->GetTotItems() == 0 : l.selection->IsEmpty() != FALSE;
}

// Gives each list number its place in the PSD, in units of 8 bytes, and `end` the place of the
// closing list. Empty lists get kNone and take no room. If list 1 is a play list of 2 items (24
// bytes), list 2 lies at offset 3. BuildPSD has to skip and size lists in the same way, or links
// would point into the wrong list.
void CCdaCore::ComputeOffsets(std::vector<WORD>& offsets, WORD& end, bool extended) const {
  offsets.assign(m_lists.size() + 1, kNone);
  DWORD at = 0;
  for (size_t i = 0; i < m_lists.size(); ++i) {
    if (ListEmpty(m_lists[i])) continue;
    offsets[i + 1] = static_cast<WORD>(at / 8);
    at += ListSize(m_lists[i], extended);
  }
  end = static_cast<WORD>(at / 8);
}

void CCdaCore::WriteListOffsets(const ListRef& l, const std::vector<WORD>& offsets, WORD end) {
  // Links are kept as list numbers and become offsets only here, since sizes can change until the
  // build. No link gives kNone; a link to an empty list or one never created leads to the end
  // list. A last play list, whose next link defaults to its number plus one, therefore ends
  // playback.
  auto offsetOf = [&](WORD number) -> WORD {
    if (number == 0 || number == kNone) return kNone;
    if (number >= offsets.size() || offsets[number] == kNone) return end;
    return offsets[number];
  };
  if (l.play) {
    win32::PutBe16(l.play->m_bytes + 4, offsetOf(l.play->m_previous));
    win32::PutBe16(l.play->m_bytes + 6, offsetOf(l.play->m_next));
    win32::PutBe16(l.play->m_bytes + 8, offsetOf(l.play->m_return));
    return;
  }
  CCdaSelectionList& s = *l.selection;
  win32::PutBe16(s.m_bytes + 6, offsetOf(s.m_previous));
  win32::PutBe16(s.m_bytes + 8, offsetOf(s.m_next));
  win32::PutBe16(s.m_bytes + 10, offsetOf(s.m_return));
  // The default value is one of the 0xFFFx codes, not a list number, and is written unchanged.
  win32::PutBe16(s.m_bytes + 12, s.m_default);
  win32::PutBe16(s.m_bytes + 14, offsetOf(s.m_timeout));
  for (DWORD n = 0; n < 98; ++n) {
    const WORD target = s.m_targets[n + 1];
    win32::PutBe16(s.m_bytes + 20 + 2 * n, target ? offsetOf(target) : kNone);
  }
}

// Joins all lists that are not empty, in the order of their numbers, and closes with the 8-byte
// end list. The links inside the lists are rewritten on each call, so a plain and an extended PSD
// can be built one after the other from the same lists.
std::vector<BYTE> CCdaCore::BuildPSD(bool extended) {
  std::vector<WORD> offsets;
  WORD end = 0;
  ComputeOffsets(offsets, end, extended);
  std::vector<BYTE> out;
  bool any = false;
  for (const ListRef& l : m_lists) {
    if (ListEmpty(l)) continue;
    any = true;
    WriteListOffsets(l, offsets, end);
    const DWORD size = ListSize(l, extended);
    const size_t start = out.size();
    if (l.play) {
      const DWORD plain = 14 + 2 * l.play->GetTotItems();
      out.insert(out.end(), l.play->m_bytes, l.play->m_bytes + plain);
      out.resize(start + size, 0);
    } else {
      const CCdaSelectionList& s = *l.selection;
      const DWORD count = s.GetTotSelections();
      out.insert(out.end(), s.m_bytes, s.m_bytes + 20 + 2 * count);
      if (!extended) {
        // The plain form is padded with 0xFF, which reads as an unused selection slot; the
        // extended form is padded with zeros after its areas.
        out.resize(start + size, 0xFF);
      } else {
        // With its areas a VCD selection list changes its type byte from 0x18 to 0x1A; on an SVCD
        // the type stays 0x18.
        if (!m_svcd) out[start] = 0x1A;
        out.insert(out.end(), s.m_areas, s.m_areas + 16 + 4 * count);
        out.resize(start + size, 0);
      }
    }
  }
  if (any) {
    const BYTE endList[8] = {0x1F, 0, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), endList, endList + 8);
  }
  return out;
}

// The table is always 65536 bytes, with 0xFFFF for empty and unused lists. Its `extended` must
// match that of the PSD it goes with, because the list sizes and so the offsets differ between the
// two forms.
std::vector<BYTE> CCdaCore::BuildLOT(bool extended) {
  std::vector<WORD> offsets;
  WORD end = 0;
  ComputeOffsets(offsets, end, extended);
  std::vector<BYTE> out(65536, 0xFF);
  // Entry n holds the offset of list n; entry 0 is 0 like the entry of
  // list 1, which always lies at offset 0.
  win32::PutBe16(out.data(), 0);
  for (size_t n = 1; n < offsets.size() && n < 32768; ++n)
    if (offsets[n] != kNone) win32::PutBe16(out.data() + 2 * n, offsets[n]);
  return out;
}

// Fills one block with the entries in table order; `out` must have room for 2,048 bytes.
void CCdaCore::BuildEntries(BYTE* out) const {
  std::memset(out, 0, 2048);
  std::memcpy(out, "ENTRYVCD", 8);
  out[8] = m_svcd ? 1 : 2;
  win32::PutBe16(out + 10, static_cast<DWORD>(m_entries.size()));
  for (size_t i = 0; i < m_entries.size(); ++i) {
    BYTE* e = out + 12 + 4 * i;
    e[0] = Bcd(m_entries[i].track);
    PutMsf(e + 1, m_entries[i].sectors);
  }
}

DWORD CCdaCore::ScanPointCount() const {
  DWORD n = 0;
  for (const SearchList& s : m_search) n += static_cast<DWORD>(s.points.size());
  return n;
}

// A 13-byte header is followed by 3 bytes per scan point. The size depends on the number of points
// and not on their addresses, so UpdateLocations can write a second version over the first.
std::vector<BYTE> CCdaCore::BuildSearch() const {
  std::vector<BYTE> out(13, 0);
  std::memcpy(out.data(), "SEARCHSV", 8);
  out[8] = 1;
  win32::PutBe16(out.data() + 10, ScanPointCount());
  out[12] = 1;
  for (const SearchList& s : m_search)
    for (DWORD a : s.addresses) {
      BYTE msf[3] = {};
      // Addresses not yet known are written as zeros.
      if (a) PutMsf(msf, a);
      out.insert(out.end(), msf, msf + 3);
    }
  // Fills up to a block limit; a size that is already a multiple of 2048 gains a whole further
  // block.
  out.resize(out.size() + 2048 - out.size() % 2048, 0);
  return out;
}

std::vector<BYTE> CCdaCore::BuildTracks() const {
  std::vector<BYTE> out(2048, 0);
  std::memcpy(out.data(), "TRACKSVD", 8);
  out[8] = 1;
  out[10] = static_cast<BYTE>(m_tracks.size());
  size_t at = 11;
  // All playing times come first and the attribute bytes follow as a second run. With 98 tracks
  // this ends at 11 + 98 * 4 = 403, well inside the block.
  for (const TrackInfo& t : m_tracks) {
    if (at + 3 > out.size()) break;
    PutMsf(out.data() + at, t.frames);
    at += 3;
  }
  for (const TrackInfo& t : m_tracks) {
    if (at >= out.size()) break;
    out[at++] = t.attribute;
  }
  return out;
}

DWORD CCdaCore::UsedBlocks() const {
  DWORD sum = 0;
  for (const SCdaItem& i : m_items) sum += i.sectors;
  if (!m_svcd) return sum + 1601;
  const DWORD points = ScanPointCount();
  // The middle term grows by a block whenever header and scan points pass another 2,048 bytes: no
  // points give 0, 1000 points give 3012 / 2048 = 1.
  return sum + 600 + (13 + 3 * points - 1) / 2048 + 302;
}

// ---- album ---------------------------------------------------------------------------

void CCdaAlbum::SetAlbumIdentification(LPCSTR text) {
  // Characters outside printable ASCII become blanks, and the text is cut or blank-padded to 16
  // bytes. Like the other album settings it goes straight into the core's info block, which
  // GenerateCoreFiles writes out, so it has to be set before that call.
  std::string clean = text ? text : "";
  for (char& c : clean) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = ' ';
  }
  char padded[17];
  std::snprintf(padded, sizeof(padded), "%-16.16s", clean.c_str());
  std::memcpy(m_core->m_info + 10, padded, 16);
}

CString CCdaAlbum::GetAlbumIdentification() const {
  return CString(reinterpret_cast<const char*>(m_core->m_info + 10), 16);
}

void CCdaAlbum::SetNumberOfVolumes(WORD count) { win32::PutBe16(m_core->m_info + 26, count); }
WORD CCdaAlbum::GetNumberOfVolumes() const { return win32::GetBe16(m_core->m_info + 26); }
void CCdaAlbum::SetVolumeID(WORD number) { win32::PutBe16(m_core->m_info + 28, number); }
WORD CCdaAlbum::GetVolumeID() const { return win32::GetBe16(m_core->m_info + 28); }

void CCdaAlbum::SetNextVolume(ECdaNextVolumeListID list, ECdaNextVolumeTrack track) {
  // Byte 43 is shared: bits 1-2 hold the category, bits 5 and 6 these two switches, and the
  // constructor sets bit 7 for a VCD. Each setter masks out its own bits only.
  BYTE& flags = m_core->m_info[43];
  flags = static_cast<BYTE>((flags & ~0x60) | (list ? 0x20 : 0) | (track ? 0x40 : 0));
}
ECdaNextVolumeListID CCdaAlbum::GetNextVolumeListID() const {
  return (m_core->m_info[43] & 0x20) ? CdaNextVolumeListOn : CdaNextVolumeListOff;
}
ECdaNextVolumeTrack CCdaAlbum::GetNextVolumeTrack() const {
  return (m_core->m_info[43] & 0x40) ? CdaNextVolumeTrackOn : CdaNextVolumeTrackOff;
}
void CCdaAlbum::SetAlbumCategory(ECdaRestrictionCategory category) {
  BYTE& flags = m_core->m_info[43];
  flags = static_cast<BYTE>((flags & ~0x06) | ((static_cast<DWORD>(category) & 3) << 1));
}
ECdaRestrictionCategory CCdaAlbum::GetAlbumCategory() const {
  return static_cast<ECdaRestrictionCategory>((m_core->m_info[43] >> 1) & 3);
}

// ---- play list -------------------------------------------------------------------------

CCdaPlayList::CCdaPlayList(CCdaCore* core) : m_core(core) {
  // The number is the list's future place in m_lists, so the list must be appended there before
  // another one is created. Next and return point at the following list, which need not exist yet,
  // and the first list gets previous 0, meaning none.
  const WORD number = static_cast<WORD>(core->ListCount() + 1);
  m_bytes[0] = 0x10;
  win32::PutBe16(m_bytes + 2, number);
  m_next = m_return = static_cast<WORD>(number + 1);
  m_previous = static_cast<WORD>(number - 1);
}

// Records the error in both the list and the core and answers 0, the value for "no key".
DWORD CCdaPlayList::Fail(DWORD error) {
  m_lastError = error;
  m_core->m_lastError = error;
  return 0;
}

WORD CCdaPlayList::GetItem(DWORD slot) const { return win32::GetBe16(m_bytes + 14 + 2 * slot); }
void CCdaPlayList::SetItem(DWORD slot, WORD value) { win32::PutBe16(m_bytes + 14 + 2 * slot, value); }
WORD CCdaPlayList::GetListID() const { return win32::GetBe16(m_bytes + 2) & 0x7FFF; }
void CCdaPlayList::SetPlayingTime(WORD time) { win32::PutBe16(m_bytes + 10, time); }
WORD CCdaPlayList::GetPlayingTime() const { return win32::GetBe16(m_bytes + 10); }

DWORD CCdaPlayList::AddItem(ECdaFileType type, LPCSTR path) {
  // Tested before registering, so that a full list adds no item or track to the core.
  if (GetTotItems() >= kMaxPlayItems) return Fail(kCdaErrPlayListFull);
  const DWORD key = m_core->RegisterItem(type, path);
  if (key == 0) return Fail(m_core->GetLastError());
  // The slot stores the current play item number, not the key. The core rewrites it when numbers
  // move.
  SetItem(GetTotItems(), static_cast<WORD>(m_core->FindItem(key)->playItem));
  ++m_bytes[1];
  return key;
}

DWORD CCdaPlayList::AddItem(DWORD key) {
  if (GetTotItems() >= kMaxPlayItems) return Fail(kCdaErrPlayListFull);
  SCdaItem* item = m_core->FindItem(key);
  if (!item) return Fail(kCdaErrNoItem);
  SetItem(GetTotItems(), static_cast<WORD>(item->playItem));
  ++m_bytes[1];
  return key;
}

// Types 0 and 2 give a path and type 5 the key of an existing item; the picture types 1, 3 and 4
// are refused.
DWORD CCdaPlayList::AddItemEx(const SAUTHORING_ITEMSOURCE& source, ECdaFileType type) {
  switch (source.type) {
    case 0:
    case 2:
      if (!source.path) return Fail(kCdaErrNoSource);
      return AddItem(type, source.path);
    case 1:
    case 3:
    case 4: return Fail(kCdaErrPicture);
    case 5: return AddItem(source.key);
    default: return Fail(kCdaErrSourceType);
  }
}

DWORD CCdaPlayList::AddPictureItem(LPCSTR, const SAUTHORING_PIC2MPEG*) { return Fail(kCdaErrPicture); }

// Creates the chapter item without putting it in this list; pass the answered key to AddItem.
DWORD CCdaPlayList::AddChapter(DWORD key, BYTE minute, BYTE second, BYTE frame) {
  const DWORD item = m_core->ChapterItem(key, minute, second, frame);
  if (item == 0) return Fail(m_core->GetLastError());
  return item;
}

// Takes the item out of the whole core and so out of every play list, not just this one.
BOOL CCdaPlayList::RemoveItem(DWORD key) {
  if (!m_core->RemoveItem(key)) {
    m_lastError = m_core->GetLastError();
    return FALSE;
  }
  return TRUE;
}

// The target must already have been created. A refused number leaves the present link as it was,
// as with the two setters below.
BOOL CCdaPlayList::SetNextListID(WORD list) {
  if (!m_core->ListExists(list)) return FALSE;
  m_next = list;
  return TRUE;
}
BOOL CCdaPlayList::SetPreviousListID(WORD list) {
  if (!m_core->ListExists(list)) return FALSE;
  m_previous = list;
  return TRUE;
}
BOOL CCdaPlayList::SetReturnListID(WORD list) {
  if (!m_core->ListExists(list)) return FALSE;
  m_return = list;
  return TRUE;
}

// ---- selection list ------------------------------------------------------------------

CCdaSelectionList::CCdaSelectionList(CCdaCore* core, WORD playItem, BOOL defaultFlag) : m_core(core) {
  const WORD number = static_cast<WORD>(core->ListCount() + 1);
  m_bytes[0] = 0x18;
  m_bytes[1] = 1;
  m_bytes[2] = 0;
  m_bytes[3] = 1;
  win32::PutBe16(m_bytes + 4, number);
  // A new selection list links to itself in all three directions until told otherwise, unlike a
  // play list, which leads on to the next number.
  m_previous = m_next = m_return = number;
  m_timeout = kNone;
  for (DWORD n = 0; n < 98; ++n) win32::PutBe16(m_bytes + 20 + 2 * n, kNone);
  m_bytes[16] = 255;
  // 0xFFFF means the list was made without the default flag. EnableNumeric and SetJumpTiming read
  // this state later, and nothing changes 0xFFFF afterwards.
  m_default = defaultFlag ? 0xFFFD : 0xFFFF;
  win32::PutBe16(m_bytes + 12, m_default);
  win32::PutBe16(m_bytes + 14, kNone);
  win32::PutBe16(m_bytes + 18, playItem);
  m_playItemSet = TRUE;
}

WORD CCdaSelectionList::GetListID() const { return win32::GetBe16(m_bytes + 4) & 0x7FFF; }

// Stores two corners instead of a size: x 10 and width 20 give 10 and 30. Each sum must fit a
// byte, so x + width and y + height may not pass 255. A zero width or height leaves the stored
// area untouched.
BOOL CCdaSelectionList::StoreArea(BYTE* area, BYTE x, BYTE y, BYTE width, BYTE height) {
  if (width == 0 || height == 0) return FALSE;
  area[0] = x;
  area[1] = y;
  area[2] = static_cast<BYTE>(x + width);
  area[3] = static_cast<BYTE>(y + height);
  return TRUE;
}

// Answers the list number, or -1 for a selection outside 1-98 or an unknown list.
DWORD CCdaSelectionList::AddSelection(BYTE number, WORD list, BYTE x, BYTE y, BYTE width, BYTE height) {
  if (number < 1 || number > 98) {
    m_lastError = m_core->m_lastError = kCdaErrSelection;
    return static_cast<DWORD>(-1);
  }
  if (!m_core->ListExists(list)) {
    m_lastError = m_core->m_lastError = kCdaErrNoList;
    return static_cast<DWORD>(-1);
  }
  m_targets[number] = list;
  // The first 16 bytes of m_areas belong to the previous, next and return areas at 0, 4 and 8;
  // selection 1 follows at 16.
  StoreArea(m_areas + 16 + 4 * (number - 1), x, y, width, height);
  // The count is the highest number used. Setting only selection 5 makes it 5, and slots 1 to 4
  // are written as 0xFFFF.
  if (number > m_bytes[2]) m_bytes[2] = number;
  return list;
}

BOOL CCdaSelectionList::SetNextListID(WORD list, BYTE x, BYTE y, BYTE width, BYTE height) {
  // An unknown list clears the next link here, and the return link below, whereas
  // SetPreviousListID keeps the old one.
  if (!m_core->ListExists(list)) {
    m_next = kNone;
    return FALSE;
  }
  m_next = list;
  StoreArea(m_areas + 4, x, y, width, height);
  return TRUE;
}

BOOL CCdaSelectionList::SetReturnListID(WORD list, BYTE x, BYTE y, BYTE width, BYTE height) {
  if (!m_core->ListExists(list)) {
    m_return = kNone;
    return FALSE;
  }
  m_return = list;
  StoreArea(m_areas + 8, x, y, width, height);
  return TRUE;
}

BOOL CCdaSelectionList::SetPreviousListID(WORD list, BYTE x, BYTE y, BYTE width, BYTE height) {
  if (!m_core->ListExists(list)) return FALSE;
  m_previous = list;
  StoreArea(m_areas, x, y, width, height);
  return TRUE;
}

BOOL CCdaSelectionList::SetTimeoutListID(WORD list) {
  // 0 and 0xFFFF both switch the timeout off. Without any selection the list then counts as empty
  // and is left out of the PSD.
  if (list == kNone || list == 0) {
    m_timeout = kNone;
    return TRUE;
  }
  if (!m_core->ListExists(list)) return FALSE;
  m_timeout = list;
  return TRUE;
}

void CCdaSelectionList::SetJumpTiming(BOOL flag) {
  // Bit 7 shares its byte with the loop count. It can be set only in a list made without the
  // default flag; in other lists the call clears it.
  if (flag && m_default == 0xFFFF) m_bytes[17] |= 0x80;
  else m_bytes[17] &= 0x7F;
}

BOOL CCdaSelectionList::EnableNumeric(BOOL flag) {
  // Applies only to lists made with the default flag, for which it switches between 0xFFFE and
  // 0xFFFD.
  if (m_default == 0xFFFF) return FALSE;
  m_numeric = flag;
  m_default = flag ? 0xFFFE : 0xFFFD;
  win32::PutBe16(m_bytes + 12, m_default);
  return TRUE;
}

void CCdaSelectionList::SetLoopCount(BYTE count) {
  m_bytes[17] = static_cast<BYTE>((m_bytes[17] & 0x80) | (count & 0x7F));
}

// A selection list with neither a selection nor a timeout leads nowhere and is skipped by the
// build.
BOOL CCdaSelectionList::IsEmpty() const { return m_bytes[2] == 0 && m_timeout == kNone; }

// ---- authoring object ------------------------------------------------------------------

CCdaAuthoring::CCdaAuthoring(BOOL svcd, BOOL pal, CCdxLog& log, LPCSTR folder, DWORD options)
    : m_pal(pal), m_svcd(svcd), m_album(nullptr) {
  // Trailing slashes go because WriteTemp adds its own, though a lone "/" is kept. A missing or
  // unusable folder is replaced by TMPDIR, or by /tmp when that is not set.
  CString path = folder ? folder : "";
  while (path.GetLength() > 1 && (path.Right(1) == "/" || path.Right(1) == "\\"))
    path = path.Left(path.GetLength() - 1);
  if (path.IsEmpty() || !FolderExists(path)) {
    const char* tmp = std::getenv("TMPDIR");
    path = tmp && *tmp ? tmp : "/tmp";
    while (path.GetLength() > 1 && path.Right(1) == "/") path = path.Left(path.GetLength() - 1);
  }
  m_folder = path;
  m_core = std::make_unique<CCdaCore>(svcd, pal, &log, m_folder, options);
  m_album = CCdaAlbum(m_core.get());
}

CCdaAuthoring::~CCdaAuthoring() { Clear(); }

// Deletes the temporary files while the file list and tree still name them, so call it only after
// the image has been written.
void CCdaAuthoring::Clear() {
  for (const CString& f : m_core->m_tempFiles) ::unlink(f);
  m_core->m_tempFiles.clear();
}

// The core keeps ownership; callers must not delete the list.
CCdaPlayList* CCdaAuthoring::CreatePlayList() {
  auto* list = new CCdaPlayList(m_core.get());
  CCdaCore::ListRef ref;
  ref.play = list;
  m_core->m_lists.push_back(ref);
  return list;
}

CCdaSelectionList* CCdaAuthoring::NewSelectionList(DWORD key, BOOL defaultFlag) {
  SCdaItem* item = m_core->FindItem(key);
  if (!item) {
    m_lastError = m_core->m_lastError = kCdaErrNoItem;
    return nullptr;
  }
  // The default flag needs a track or entry item. Segments start at 1000 and are refused.
  if (defaultFlag && !(item->playItem >= 2 && item->playItem < 600)) {
    m_lastError = m_core->m_lastError = kCdaErrNotTrack;
    return nullptr;
  }
  auto* list = new CCdaSelectionList(m_core.get(), static_cast<WORD>(item->playItem), defaultFlag);
  // Nothing here resets this mark, so from now on RemoveItem refuses the item.
  item->inMenu = TRUE;
  CCdaCore::ListRef ref;
  ref.selection = list;
  m_core->m_lists.push_back(ref);
  return list;
}

CCdaSelectionList* CCdaAuthoring::CreateSelectionList(DWORD key, BOOL defaultFlag) {
  return NewSelectionList(key, defaultFlag);
}

CCdaSelectionList* CCdaAuthoring::CreateSelectionList(LPCSTR path, BOOL defaultFlag) {
  const DWORD key = m_core->RegisterItem(CdaFileSegment, path);
  if (key == 0) {
    m_lastError = m_core->GetLastError();
    return nullptr;
  }
  return NewSelectionList(key, defaultFlag);
}

CCdaSelectionList* CCdaAuthoring::CreateSelectionList(LPCSTR, const SAUTHORING_PIC2MPEG*, BOOL) {
  m_lastError = m_core->m_lastError = kCdaErrPicture;
  return nullptr;
}

CCdaSelectionList* CCdaAuthoring::CreateSelectionList(const void*, DWORD, BOOL) {
  m_lastError = m_core->m_lastError = kCdaErrPicture;
  return nullptr;
}

CCdaSelectionList* CCdaAuthoring::CreateSelectionListEx(const SAUTHORING_ITEMSOURCE& source, BOOL defaultFlag) {
  switch (source.type) {
    case 0:
    case 2:
      // A missing path leaves the switch for the common "no source" error at the end.
      if (!source.path) break;
      return CreateSelectionList(source.path, defaultFlag);
    case 1:
    case 3:
    case 4: m_lastError = m_core->m_lastError = kCdaErrPicture; return nullptr;
    case 5: return NewSelectionList(source.key, defaultFlag);
    default: m_lastError = m_core->m_lastError = kCdaErrSourceType; return nullptr;
  }
  m_lastError = m_core->m_lastError = kCdaErrNoSource;
  return nullptr;
}

CCdaVideoStreamEncoder* CCdaAuthoring::CreateVideoStreamEncoder() { return new CCdaVideoStreamEncoder(); }
void CCdaAuthoring::CloseVideoStreamEncoder(CCdaVideoStreamEncoder* encoder) { delete encoder; }

BOOL CCdaAuthoring::WriteTemp(const std::vector<BYTE>& bytes, LPCSTR folder, LPCSTR name) {
  CString pattern = m_folder + "/CDAXXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a writable copy, terminator
  // included.
  std::vector<char> path(pattern.GetLength() + 1);
  std::memcpy(path.data(), (LPCSTR)pattern, path.size());
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    m_lastError = m_core->m_lastError = kCdaErrTempName;
    return FALSE;
  }
  // Recorded before any byte is written, so that the file is cleaned up even when writing fails.
  m_core->m_tempFiles.emplace_back(path.data());
  size_t done = 0;
  // write may take only part of the data, so it is repeated for the rest.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (done != bytes.size() || !closed) {
    m_lastError = m_core->m_lastError = kCdaErrOpen;
    return FALSE;
  }
  return m_core->m_files.Add(path.data(), folder, name);
}

// Needs at least one track and a first list that is not empty, then writes the control files and
// lists all files of the disc. With a root it also builds the folder tree; a null root leaves just
// the list. The entry and search files hold no disc addresses yet: those come from UpdateLocations
// after the tree has been laid out.
BOOL CCdaAuthoring::GenerateCoreFiles(CCdpFileSysNode* root) {
  CCdaCore& core = *m_core;
  bool haveTrack = false;
  for (const SCdaItem& i : core.m_items)
    if (i.playItem >= 2 && i.playItem <= 99) haveTrack = true;
  if (!haveTrack) {
    m_lastError = core.m_lastError = kCdaErrNoTrack;
    return FALSE;
  }
  if (core.m_lists.empty() || core.ListEmpty(core.m_lists[0])) {
    m_lastError = core.m_lastError = kCdaErrNoFirstList;
    return FALSE;
  }
  core.m_files.DeleteAll();
  const char* folder = m_svcd ? "SVCD" : "VCD";
  const char* ext = m_svcd ? "SVD" : "VCD";
  // An SVCD has a single PSD in the extended form. A VCD gets a plain one and an extended one,
  // each with a matching LOT.
  const std::vector<BYTE> psd = core.BuildPSD(m_svcd != FALSE);
  const std::vector<BYTE> psdX = m_svcd ? std::vector<BYTE>() : core.BuildPSD(true);
  DWORD lists = 0;
  for (const auto& l : core.m_lists)
    if (!core.ListEmpty(l)) ++lists;
  // The info block carries the PSD size, the number of lists and the segment table, so it can be
  // written only after the PSD has been built.
  win32::PutBe32(core.m_info + 44, static_cast<DWORD>(psd.size()));
  win32::PutBe16(core.m_info + 52, lists);
  win32::PutBe16(core.m_info + 54, static_cast<DWORD>(core.m_segmentContent.size()));
  std::memset(core.m_info + 56, 0, 2048 - 56);
  if (!core.m_segmentContent.empty())
    std::memcpy(core.m_info + 56, core.m_segmentContent.data(), core.m_segmentContent.size());

  // Control files; a file that cannot be made or written fails the whole.
  std::vector<BYTE> info(core.m_info, core.m_info + 2048);
  std::vector<BYTE> entries(2048);
  core.BuildEntries(entries.data());
  if (!WriteTemp(info, folder, CString("INFO.") + ext)) return FALSE;
  if (!WriteTemp(entries, folder, CString("ENTRIES.") + ext)) return FALSE;
  if (!psd.empty()) {
    if (!WriteTemp(psd, folder, CString("PSD.") + ext)) return FALSE;
    if (!WriteTemp(core.BuildLOT(m_svcd != FALSE), folder, CString("LOT.") + ext)) return FALSE;
    if (m_svcd) {
      if (!WriteTemp(core.BuildTracks(), folder, "TRACKS.SVD")) return FALSE;
      if (!WriteTemp(core.BuildSearch(), folder, "SEARCH.DAT")) return FALSE;
    } else {
      if (!WriteTemp(psdX, "EXT", "PSD_X.VCD")) return FALSE;
      if (!WriteTemp(core.BuildLOT(true), "EXT", "LOT_X.VCD")) return FALSE;
    }
  }
  // Tracks, segments and audio are added in separate passes to keep the files of a folder next to
  // each other. The tree code below opens a new folder node whenever the folder name changes.
  for (const SCdaItem& i : core.m_items)
    if (i.playItem >= 2 && i.playItem <= 99 && !i.cdda) core.m_files.Add(i.source, m_svcd ? "MPEG2" : "MPEGAV", i.name);
  for (const SCdaItem& i : core.m_items)
    if (i.playItem >= 1000) core.m_files.Add(i.source, "SEGMENT", i.name);
  for (const SCdaItem& i : core.m_items)
    if (i.cdda) core.m_files.Add(i.source, "CDDA", i.name);

  if (root) {
    // The CD-i application is not part of the toolkit: its folder stays empty.
    if (!m_svcd) {
      auto* cdi = new CCdpFileSysNode(nullptr, "CDI", "CDI", nullptr, 0, 0);
      cdi->Add(root, FALSE);
    }
    CCdpFileSysNode* current = nullptr;
    CString previous;
    for (DWORD n = 0; n < core.m_files.GetSize(); ++n) {
      const auto* f = core.m_files.GetAt(n);
      if (!current || previous != f->folder) {
        current = new CCdpFileSysNode(nullptr, f->folder, f->folder, nullptr, 0, 0);
        current->Add(root, FALSE);
        previous = f->folder;
      }
      auto* node = new CCdpFileSysNode(f->source, f->name, f->name, nullptr, 0, 0);
      node->Add(current, FALSE);
    }
    // The SEGMENT folder is present even on a disc without segments.
    if (!root->SearchFileSystem("SEGMENT")) {
      auto* segment = new CCdpFileSysNode(nullptr, "SEGMENT", "SEGMENT", nullptr, 0, 0);
      segment->Add(root, FALSE);
    }
  }
  return TRUE;
}

// Call it after the nodes have their disc locations and before the control files are copied into
// the image. It changes the temporary files in place, at unchanged size, so the layout stays
// valid. Addresses are added onto the entries themselves, and a second call would add them again.
void CCdaAuthoring::UpdateLocations(CCdpFileSysNode* root) {
  if (!root) return;
  CCdaCore& core = *m_core;
  std::vector<CCdpFileSysNode*> order;
  // Children before their parent, siblings in order.
  std::function<void(CCdpFileSysNode*)> walk = [&](CCdpFileSysNode* node) {
    for (CCdpFileSysNode* c = node->FirstChild(); c; c = c->NextSibling()) walk(c);
    order.push_back(node);
  };
  walk(root);
  const auto* entriesFile = [&]() -> const CCdaAuthoringFiles::authoring_file* {
    for (DWORD n = 0; n < core.m_files.GetSize(); ++n)
      if (std::strncmp(core.m_files.GetAt(n)->name, "ENTRIES.", 8) == 0) return core.m_files.GetAt(n);
    return nullptr;
  }();
  const auto* infoFile = [&]() -> const CCdaAuthoringFiles::authoring_file* {
    for (DWORD n = 0; n < core.m_files.GetSize(); ++n)
      if (std::strncmp(core.m_files.GetAt(n)->name, "INFO.", 5) == 0) return core.m_files.GetAt(n);
    return nullptr;
  }();
  auto rewrite = [](const char* path, const BYTE* bytes, size_t size) {
    if (FILE* f = std::fopen(path, "r+b")) {
      std::fwrite(bytes, 1, size, f);
      std::fclose(f);
    }
  };
  for (CCdpFileSysNode* node : order) {
    if (node->IsDir() || node->GetSize() == 0 || node == root) continue;
    const CString name = node->m_longName;
    const LONG location = node->GetLocation();
    if (location <= 0) continue;
    if (name.Find("ITEM") < 0) {
      // The stems AVSEQ, MUSIC and AUDIO are five letters long, so the file number is in
      // characters 5 and 6, and the track is one higher. Names without digits there, such as
      // ENTRIES.VCD, keep track 1 and are skipped.
      DWORD track = 1;
      if (name.GetLength() >= 7 && std::isdigit(static_cast<unsigned char>(name[5])) &&
          std::isdigit(static_cast<unsigned char>(name[6])))
        track = static_cast<DWORD>((name[5] - '0') * 10 + (name[6] - '0')) + 1;
      if (track < 2) continue;
      // On a VCD the entry address starts 30 sectors before the file. A file at 1000 gives 970 +
      // 150 = 1120 for the start entry, and 1150 on an SVCD.
      const DWORD start = static_cast<DWORD>(location) - (m_svcd ? 0 : 30);
      {
        std::lock_guard<std::mutex> guard(core.m_entriesLock);
        for (CCdaCore::Entry& e : core.m_entries)
          if (e.track == track) e.sectors += start + 150;
      }
      BYTE entries[2048];
      core.BuildEntries(entries);
      if (entriesFile) rewrite(entriesFile->source, entries, sizeof(entries));
      if (m_svcd)
        for (auto& s : core.m_search)
          if (s.track == track)
            for (size_t i = 0; i < s.points.size(); ++i)
              s.addresses[i] = s.points[i] + static_cast<DWORD>(location) + 150;
    } else if (name == "ITEM0001.DAT" || name == "ITEM0001.MPG") {
      // Only the first segment's address is recorded, as minute and second with the frame byte 0:
      // location 2100 gives 2250 sectors, or 00:30. The value is exact when the location is a
      // multiple of 75.
      const DWORD address = static_cast<DWORD>(location) + 150;
      core.m_info[48] = Bcd(address / 4500);
      core.m_info[49] = Bcd(address / 75 % 60);
      core.m_info[50] = 0;
      if (infoFile) rewrite(infoFile->source, core.m_info, 2048);
    }
  }
  // The search file is rewritten once, after the loop has filled in the addresses of all tracks.
  if (m_svcd)
    for (DWORD n = 0; n < core.m_files.GetSize(); ++n)
      if (std::strcmp(core.m_files.GetAt(n)->name, "SEARCH.DAT") == 0) {
        const std::vector<BYTE> search = core.BuildSearch();
        rewrite(core.m_files.GetAt(n)->source, search.data(), search.size());
      }
}

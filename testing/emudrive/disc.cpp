// The media of the emulated drives: blank, built by a test, or read from an
// image file through libcdio.
#include <cdio/cdio.h>
#include <cdio/disc.h>
#include <cdio/read.h>
#include <cdio/track.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "emudrive.h"

namespace qelemu {

// Models a medium as a layout, sessions that hold tracks with block addresses, and the content of
// its blocks. Blank, Build and Load create a disc; the drive's commands then ask the layout where
// tracks lie and where writing may go on. ReadRaw and ReadUser look first among the written
// blocks, which are kept sorted by address, then in the image, and give zeros where neither has
// data. Write stores bytes without touching the layout, so its caller has to extend the sessions
// and tracks itself, or the new blocks belong to no track.
bool IsDvd(uint16_t profile) { return profile >= 0x10 && profile <= 0x2B; }
// BLANK and FORMAT UNIT refuse a medium for which this is false.
bool IsErasable(uint16_t profile) {
  return profile == kCdRw || profile == kDvdRam || profile == kDvdRwRestricted || profile == kDvdRwSequential ||
         profile == kDvdPlusRw;
}

// The match is exact, case included: "cd-r" gives kNoProfile.
uint16_t ProfileFromName(const std::string& name) {
  // clang-format off
  static const std::pair<const char*, uint16_t> names[] = {
      {"CD-ROM", kCdRom},   {"CD-R", kCdR},          {"CD-RW", kCdRw},
      {"DVD-ROM", kDvdRom}, {"DVD-R", kDvdR},        {"DVD-RAM", kDvdRam},
      {"DVD-RW", kDvdRwSequential}, {"DVD-RW RO", kDvdRwRestricted},
      {"DVD-R DL", kDvdRDlSequential}, {"DVD+RW", kDvdPlusRw},
      {"DVD+R", kDvdPlusR}, {"DVD+R DL", kDvdPlusRDl},
  };
  // clang-format on
  for (const auto& [text, profile] : names)
    if (name == text) return profile;
  return kNoProfile;
}

// Owns the handles of an opened image, so a Load that gives up halfway releases them along with
// the unfinished disc.
struct Disc::Image {
  CdIo_t* cdio = nullptr;
  std::string isoPath;  // a plain ISO file of 2,048-byte blocks
  int isoFile = -1;     // open for the disc's life: sectors are read with pread
  ~Image() {
    if (cdio != nullptr) cdio_destroy(cdio);
    if (isoFile >= 0) ::close(isoFile);
  }
};

// Defined after Image is complete, which a std::unique_ptr to it needs in order to delete it.
Disc::Disc() = default;
Disc::~Disc() = default;

// The disc starts with one open session without tracks: that makes it appendable, and NextWritable
// answers 0 for it.
std::shared_ptr<Disc> Disc::Blank(uint16_t profile, int32_t capacity) {
  auto disc = std::make_shared<Disc>();
  disc->profile = profile;
  // Zero or less asks for the usual size of the medium. For a CD that is (79 * 60 + 59) * 75 + 74
  // - 150 = 359,849.
  if (capacity <= 0) {
    if (profile == kDvdPlusRDl || profile == kDvdRDlSequential) capacity = 4173824;
    else if (IsDvd(profile)) capacity = 2295104;
    else capacity = 359849;  // 79:59:74 of an 80-minute CD-R
  }
  disc->capacity = capacity;
  disc->layers = (profile == kDvdPlusRDl || profile == kDvdRDlSequential) ? 2 : 1;
  Session open;
  open.closed = false;
  disc->sessions.push_back(open);
  return disc;
}

std::shared_ptr<Disc> Disc::Build(uint16_t profile, std::vector<Session> sessions, uint8_t discType) {
  auto disc = std::make_shared<Disc>();
  disc->profile = profile;
  disc->discType = discType;
  disc->sessions = std::move(sessions);
  // LastLeadOut reads the sessions, so they have to be in place by now. A layout longer than the
  // usual medium raises the capacity to fit.
  disc->capacity = std::max<int32_t>(disc->LastLeadOut(), IsDvd(profile) ? 2295104 : 359849);
  disc->finalized = true;
  return disc;
}

// The file's extension, in any case, chooses the reader; whatever is neither .iso nor .nrg is
// opened as a CUE sheet. Returns null when the image cannot be opened or reports no tracks.
std::shared_ptr<Disc> Disc::Load(const std::string& path, bool dvdDrive) {
  auto disc = std::make_shared<Disc>();
  disc->m_image = std::make_unique<Image>();
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  if (ends(".iso")) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Stored before the size is asked for, so that the failure return below closes the file too.
    disc->m_image->isoFile = fd;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) return nullptr;
    // A partial block at the end is dropped: 5,000 bytes count as 2 blocks.
    const auto blocks = static_cast<int32_t>(size / 2048);
    disc->m_image->isoPath = path;
    // An image longer than an 80-minute CD counts as a DVD, but only for a drive that was said to
    // read them.
    disc->profile = (dvdDrive && blocks > 359849) ? kDvdRom : kCdRom;
    Session session;
    Track track;
    track.control = 4;
    track.mode = 1;
    track.length = blocks;
    session.tracks.push_back(track);
    session.leadOut = blocks;
    disc->sessions.push_back(session);
    disc->capacity = blocks;
    disc->finalized = true;
    return disc;
  }
  CdIo_t* cdio = ends(".nrg") ? cdio_open_nrg(path.c_str()) : cdio_open_cue(path.c_str());
  if (cdio == nullptr) return nullptr;
  disc->m_image->cdio = cdio;
  disc->profile = kCdRom;
  const track_t first = cdio_get_first_track_num(cdio);
  const track_t count = cdio_get_num_tracks(cdio);
  if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) return nullptr;
  // Sessions of a CUE sheet: "REM SESSION nn" before the tracks of each.
  std::vector<int> trackSessions;
  bool incomplete = false;
  // An NRG image leaves trackSessions empty, which puts its tracks in session 1.
  if (!ends(".nrg")) {
    std::ifstream sheet(path);
    std::string line;
    int current = 1;
    while (std::getline(sheet, line)) {
      const size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos) continue;
      std::string upper = line.substr(at);
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      if (upper.rfind("REM SESSION", 0) == 0) {
        // The number follows the 11 characters of "REM SESSION"; text that is no number reads as 0
        // and becomes 1. Each such line sets the incomplete flag anew, so the last session's line
        // decides.
        current = std::max(1, std::atoi(upper.c_str() + 11));
        // The dump of a session whose tracks were written but that was
        // never closed says so; it loads open again.
        incomplete = upper.find("INCOMPLETE") != std::string::npos;
      } else if (upper.rfind("TRACK", 0) == 0) trackSessions.push_back(current);
    }
  }
  std::vector<Track> tracks;
  for (track_t t = first; t < first + count; ++t) {
    Track track;
    track.number = t;
    const track_format_t format = cdio_get_track_format(cdio, t);
    track.mode = format == TRACK_FORMAT_AUDIO ? 0 : (format == TRACK_FORMAT_XA || format == TRACK_FORMAT_CDI) ? 2 : 1;
    if (format == TRACK_FORMAT_XA) disc->discType = 0x20;
    if (format == TRACK_FORMAT_CDI) disc->discType = 0x10;
    // Control bits as in the Q sub-channel: 4 data track, 2 copying permitted, 1 pre-emphasis.
    track.control = track.mode != 0 ? 4 : 0;
    if (cdio_get_track_copy_permit(cdio, t) == CDIO_TRACK_FLAG_TRUE) track.control |= 2;
    if (cdio_get_track_preemphasis(cdio, t) == CDIO_TRACK_FLAG_TRUE) track.control |= 1;
    // libcdio's LBA counts the 150 blocks before address 0, so a track at 00:02:00 gets start 0.
    track.start = cdio_get_track_lba(cdio, t) - CDIO_PREGAP_SECTORS;
    const size_t i = static_cast<size_t>(t - first);
    track.session = i < trackSessions.size() ? trackSessions[i] : 1;
    tracks.push_back(track);
  }
  const int32_t imageEnd = cdio_get_track_lba(cdio, CDIO_CDROM_LEADOUT_TRACK) - CDIO_PREGAP_SECTORS;
  // Lengths come from positions in the image, so they have to be taken before the loop below moves
  // the starts. Starts 0 and 1000 with an image end of 1500 give lengths 1000 and 500.
  for (size_t i = 0; i < tracks.size(); ++i)
    tracks[i].length = (i + 1 < tracks.size() ? tracks[i + 1].start : imageEnd) - tracks[i].start;
  // Sessions follow one another as on a disc: a later session's first track
  // starts 11,400 blocks (lead-out 6,750, lead-in 4,500, pre-gap 150) after
  // the lead-out of the one before; the image holds them back to back.
  int32_t shift = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    Track& track = tracks[i];
    if (i == 0 || track.session != tracks[i - 1].session) {
      if (i > 0) {
        disc->sessions.back().leadOut = tracks[i - 1].start + tracks[i - 1].length;
        // The lead-out is already a disc address while track.start is still an image address, so
        // this is the whole shift and not an addition to the last one. A first session ending at
        // 1000 and a next track at image block 1000 give a shift of 11,400 and a start of 12,400.
        shift = disc->sessions.back().leadOut + 11400 - track.start;
      }
      disc->sessions.emplace_back();
    }
    track.start += shift;
    // Reads subtract this again to get from the disc address back to the image's block.
    track.imageShift = shift;
    track.session = static_cast<int>(disc->sessions.size());
    disc->sessions.back().tracks.push_back(track);
  }
  disc->sessions.back().leadOut = tracks.back().start + tracks.back().length;
  disc->capacity = disc->sessions.back().leadOut;
  disc->finalized = true;
  // Appendable tests for an open last session before it looks at finalized, so writing can go on
  // here although the flag above is set.
  if (incomplete) disc->sessions.back().closed = false;
  // libcdio hands over an allocated string, which is copied and then freed.
  if (char* mcn = cdio_get_mcn(cdio)) {
    disc->mcn = mcn;
    cdio_free(mcn);
  }
  return disc;
}

// Tells whether the half-open ranges overlap: an area of 10 blocks from 100 touches a read of
// block 109 but not of block 110. The cast keeps the sum signed for addresses below 0.
bool Disc::Damaged(const std::vector<std::pair<int32_t, int32_t>>& areas, int32_t lba, uint32_t count) const {
  for (const auto& [first, blocks] : areas)
    if (lba < first + blocks && first < lba + static_cast<int32_t>(count)) return true;
  return false;
}

int Disc::TrackCount() const {
  int n = 0;
  for (const Session& s : sessions) n += static_cast<int>(s.tracks.size());
  return n;
}

// The pointer leads into the session's track vector and does not outlive a change to the sessions
// or their tracks.
const Track* Disc::FindTrack(int number) const {
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (t.number == number) return &t;
  return nullptr;
}

// A track's range includes its pre-gap, and the last match wins. If track 1 covers 0 to 999 and
// track 2 starts at 1000 with a pre-gap of 150, block 900 belongs to track 2.
const Track* Disc::TrackAt(int32_t lba) const {
  const Track* found = nullptr;
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (lba >= t.start - t.pregap && lba < t.start + t.length) found = &t;
  return found;
}

// An open session has no lead-out yet, so its end is that of its last track.
int32_t Session::End() const {
  if (closed || tracks.empty()) return leadOut;
  return tracks.back().start + tracks.back().length;
}

// Sessions without tracks do not count; a disc with none written gives 0.
int32_t Disc::LastLeadOut() const {
  int32_t end = 0;
  for (const Session& s : sessions)
    if (!s.tracks.empty()) end = std::max(end, s.End());
  return end;
}

bool Disc::Appendable() const {
  if (sessions.empty()) return true;
  if (!sessions.back().closed) return true;
  // DVD+RW, DVD-RAM and restricted-overwrite DVD-RW are absent because they are written in place:
  // WriteBlocks does not ask for a next address there.
  const bool recordable = profile == kCdR || profile == kCdRw || profile == kDvdR || profile == kDvdRwSequential ||
                          profile == kDvdPlusR || profile == kDvdPlusRDl || profile == kDvdRDlSequential;
  return recordable && !finalized;
}

// Returns -1 when nothing can be appended; callers test for a negative result before using the
// address.
int32_t Disc::NextWritable() const {
  if (!Appendable()) return -1;
  if (sessions.empty()) return 0;
  const Session& last = sessions.back();
  if (!last.tracks.empty()) {
    const Track& t = last.tracks.back();
    // An open track simply grows. After a closed track in an open session a CD leaves 150 blocks
    // for the next pre-gap, so an end at 1000 gives 1150, while a DVD goes on at 1000.
    if (t.open) return t.start + t.length;
    if (!last.closed) return t.start + t.length + (IsDvd(profile) ? 0 : 150);
  }
  if (sessions.size() == 1 && last.tracks.empty()) return 0;
  // A new session after a closed one: lead-out (6,750) and lead-in (4,500)
  // and the pre-gap of its first track, as on a multisession CD.
  int32_t previous = 0;
  // A trackless session keeps the lead-out found before it. A lead-out at 20,000 gives 31,400 on a
  // CD and 20,000 on a DVD.
  for (const Session& s : sessions)
    if (!s.tracks.empty()) previous = s.leadOut;
  return IsDvd(profile) ? previous : previous + 11400;
}

void Disc::Write(int32_t lba, const uint8_t* data, uint32_t blockBytes) {
  std::vector<uint8_t> block(2352, 0);
  std::memcpy(block.data(), data, std::min<uint32_t>(blockBytes, 2352));
  // The block keeps the length it was written with, since ReadUser finds the user data by it. Of a
  // 2,448-byte block the first 2,352 bytes are kept and the 96 after them read as zero.
  block.resize(std::max<uint32_t>(blockBytes, 1));
  // The order by address is what the binary searches of the read methods rely on; a second write
  // to an address replaces the first.
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at != m_written.end() && at->first == lba) at->second = std::move(block);
  else m_written.insert(at, {lba, std::move(block)});
}

// Succeeds only for a written block of exactly 2,352 bytes that begins with the sync pattern.
// Otherwise out is left alone and RawSector goes on to other sources.
bool Disc::WrittenRaw(int32_t lba, uint8_t* out) const {
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at == m_written.end() || at->first != lba || at->second.size() != 2352) return false;
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(at->second.data(), sync, sizeof(sync)) != 0) return false;
  std::memcpy(out, at->second.data(), 2352);
  return true;
}

// Fills 2,352 bytes, with zeros after a shorter written block. A plain ISO has no raw sectors and
// also yields zeros; RawSector sees the missing sync and builds the header around ReadUser's data.
void Disc::ReadRaw(int32_t lba, uint8_t* out) const {
  std::memset(out, 0, 2352);
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at != m_written.end() && at->first == lba) {
    std::memcpy(out, at->second.data(), std::min<size_t>(2352, at->second.size()));
    return;
  }
  if (m_image && m_image->cdio != nullptr) {
    const Track* track = TrackAt(lba);
    if (track != nullptr) cdio_read_audio_sectors(m_image->cdio, out, lba - track->imageShift, 1);
  }
}

void Disc::ReadUser(int32_t lba, uint8_t* out) const {
  std::memset(out, 0, 2048);
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at != m_written.end() && at->first == lba) {
    // 2,048-byte writes keep their bytes; raw sectors hold them after the
    // header (Mode 2 also after the sub-header).
    const auto& block = at->second;
    // Sync (12) and header (4) put Mode 1 data at 16, and the sub-header (8) moves Mode 2 data to
    // 24. Blocks of 2,332 and 2,336 bytes begin at the sub-header. The length is tested before
    // byte 15 because shorter forms have no mode byte there.
    const size_t from = block.size() == 2048                           ? 0
                        : block.size() == 2332 || block.size() == 2336 ? 8
                        : block.size() >= 2352 && block[15] == 2       ? 24
                                                                       : 16;
    std::memcpy(out, block.data() + from, 2048);
    return;
  }
  if (!m_image) return;
  if (!m_image->isoPath.empty()) {
    if (lba < 0) return;
    size_t got = 0;
    const off_t at = static_cast<off_t>(lba) * 2048;
    // pread may deliver less than asked or be interrupted, so it is repeated until the block is
    // full. At the end of the file or on an error the rest stays zero.
    while (got < 2048) {
      const ssize_t n = ::pread(m_image->isoFile, out + got, 2048 - got, at + static_cast<off_t>(got));
      if (n > 0) got += static_cast<size_t>(n);
      else if (n < 0 && errno == EINTR) continue;
      else break;
    }
    return;
  }
  const Track* track = TrackAt(lba);
  if (track == nullptr) return;
  // The false asks for 2,048-byte Form 1 data, which is all the room the caller's buffer has to
  // offer.
  if (track->mode == 2) cdio_read_mode2_sector(m_image->cdio, out, lba - track->imageShift, false);
  else cdio_read_mode1_sector(m_image->cdio, out, lba - track->imageShift, false);
}

}  // namespace qelemu

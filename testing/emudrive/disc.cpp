// The media of the emulated drives: blank, built by a test, or read from an
// image file through libcdio.
#include <cdio/cdio.h>
#include <cdio/disc.h>
#include <cdio/read.h>
#include <cdio/track.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "emudrive.h"

namespace qelemu {

bool IsDvd(uint16_t profile) { return profile >= 0x10 && profile <= 0x2B; }
bool IsErasable(uint16_t profile) {
  return profile == kCdRw || profile == kDvdRam || profile == kDvdRwRestricted || profile == kDvdRwSequential ||
         profile == kDvdPlusRw;
}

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

struct Disc::Image {
  CdIo_t* cdio = nullptr;
  std::string isoPath;  // a plain ISO file of 2,048-byte blocks
  ~Image() {
    if (cdio != nullptr) cdio_destroy(cdio);
  }
};

Disc::Disc() = default;
Disc::~Disc() = default;

std::shared_ptr<Disc> Disc::Blank(uint16_t profile, int32_t capacity) {
  auto disc = std::make_shared<Disc>();
  disc->profile = profile;
  if (capacity <= 0) {
    if (profile == kDvdPlusRDl || profile == kDvdRDlSequential)
      capacity = 4173824;
    else if (IsDvd(profile))
      capacity = 2295104;
    else
      capacity = 359849;  // 79:59:74 of an 80-minute CD-R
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
  disc->capacity = std::max<int32_t>(disc->LastLeadOut(), IsDvd(profile) ? 2295104 : 359849);
  disc->finalized = true;
  return disc;
}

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
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    const auto blocks = static_cast<int32_t>(in.tellg() / 2048);
    disc->m_image->isoPath = path;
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
  Session session;
  for (track_t t = first; t < first + count; ++t) {
    Track track;
    track.number = t;
    const track_format_t format = cdio_get_track_format(cdio, t);
    track.mode = format == TRACK_FORMAT_AUDIO ? 0 : (format == TRACK_FORMAT_XA || format == TRACK_FORMAT_CDI) ? 2 : 1;
    if (format == TRACK_FORMAT_XA) disc->discType = 0x20;
    if (format == TRACK_FORMAT_CDI) disc->discType = 0x10;
    track.control = track.mode != 0 ? 4 : 0;
    if (cdio_get_track_copy_permit(cdio, t) == CDIO_TRACK_FLAG_TRUE) track.control |= 2;
    if (cdio_get_track_preemphasis(cdio, t) == CDIO_TRACK_FLAG_TRUE) track.control |= 1;
    track.start = cdio_get_track_lba(cdio, t) - CDIO_PREGAP_SECTORS;
    session.tracks.push_back(track);
  }
  session.leadOut = cdio_get_track_lba(cdio, CDIO_CDROM_LEADOUT_TRACK) - CDIO_PREGAP_SECTORS;
  for (size_t i = 0; i < session.tracks.size(); ++i) {
    const int32_t end = i + 1 < session.tracks.size() ? session.tracks[i + 1].start : session.leadOut;
    session.tracks[i].length = end - session.tracks[i].start;
  }
  disc->sessions.push_back(session);
  disc->capacity = session.leadOut;
  disc->finalized = true;
  if (char* mcn = cdio_get_mcn(cdio)) {
    disc->mcn = mcn;
    cdio_free(mcn);
  }
  return disc;
}

int Disc::TrackCount() const {
  int n = 0;
  for (const Session& s : sessions) n += static_cast<int>(s.tracks.size());
  return n;
}

const Track* Disc::FindTrack(int number) const {
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (t.number == number) return &t;
  return nullptr;
}

const Track* Disc::TrackAt(int32_t lba) const {
  const Track* found = nullptr;
  for (const Session& s : sessions)
    for (const Track& t : s.tracks)
      if (lba >= t.start - t.pregap && lba < t.start + t.length) found = &t;
  return found;
}

int32_t Disc::LastLeadOut() const {
  int32_t end = 0;
  for (const Session& s : sessions)
    if (!s.tracks.empty()) end = std::max(end, s.leadOut);
  return end;
}

bool Disc::Appendable() const {
  if (sessions.empty()) return true;
  if (!sessions.back().closed) return true;
  const bool recordable = profile == kCdR || profile == kCdRw || profile == kDvdR || profile == kDvdRwSequential ||
                          profile == kDvdPlusR || profile == kDvdPlusRDl || profile == kDvdRDlSequential;
  return recordable && !finalized;
}

int32_t Disc::NextWritable() const {
  if (!Appendable()) return -1;
  if (sessions.empty()) return 0;
  const Session& last = sessions.back();
  if (!last.tracks.empty()) {
    const Track& t = last.tracks.back();
    if (t.open) return t.start + t.length;
    if (!last.closed) return t.start + t.length + (IsDvd(profile) ? 0 : 150);
  }
  if (sessions.size() == 1 && last.tracks.empty()) return 0;
  // A new session after a closed one: lead-out (6,750) and lead-in (4,500)
  // and the pre-gap of its first track, as on a multisession CD.
  int32_t previous = 0;
  for (const Session& s : sessions)
    if (!s.tracks.empty()) previous = s.leadOut;
  return IsDvd(profile) ? previous : previous + 11400;
}

void Disc::Write(int32_t lba, const uint8_t* data, uint32_t blockBytes) {
  std::vector<uint8_t> block(2352, 0);
  std::memcpy(block.data(), data, std::min<uint32_t>(blockBytes, 2352));
  block.resize(std::max<uint32_t>(blockBytes, 1));
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at != m_written.end() && at->first == lba)
    at->second = std::move(block);
  else
    m_written.insert(at, {lba, std::move(block)});
}

void Disc::ReadRaw(int32_t lba, uint8_t* out) const {
  std::memset(out, 0, 2352);
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at != m_written.end() && at->first == lba) {
    std::memcpy(out, at->second.data(), std::min<size_t>(2352, at->second.size()));
    return;
  }
  if (m_image && m_image->cdio != nullptr) cdio_read_audio_sectors(m_image->cdio, out, lba, 1);
}

void Disc::ReadUser(int32_t lba, uint8_t* out) const {
  std::memset(out, 0, 2048);
  auto at = std::lower_bound(m_written.begin(), m_written.end(), lba,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (at != m_written.end() && at->first == lba) {
    // 2,048-byte writes keep their bytes; raw sectors hold them at 16.
    const auto& block = at->second;
    std::memcpy(out, block.size() == 2048 ? block.data() : block.data() + 16, 2048);
    return;
  }
  if (!m_image) return;
  if (!m_image->isoPath.empty()) {
    std::ifstream in(m_image->isoPath, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba) * 2048);
    in.read(reinterpret_cast<char*>(out), 2048);
    return;
  }
  const Track* track = TrackAt(lba);
  if (track != nullptr && track->mode == 2)
    cdio_read_mode2_sector(m_image->cdio, out, lba, false);
  else
    cdio_read_mode1_sector(m_image->cdio, out, lba, false);
}

}  // namespace qelemu

// The commands of an emulated drive, after the SPC and MMC command
// descriptions: identification, readiness, media events, mode pages 1, 5
// and 2Ah through MODE SENSE/SELECT(6) and (10) with the block descriptor,
// TOC (formats 0, 1, 2, 4, 5), configuration, disc and track information,
// capacities, reading (READ(10), READ(12), READ CD with the Q sub-channel
// generated from the layout), incremental writing with track and session
// close, session at once from a cue sheet, raw writing (write type 3) with
// the layout taken from the Q sub-channel, blanking and formatting, speeds
// and DVD structures. Vendor extras on request: READ CD-DA (D8h) and
// vendor mode pages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "emudrive.h"
#include "win32/byte_order.h"

namespace qelemu {
namespace {

constexpr int kGood = 0, kCheck = 2;

uint8_t Bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

// Address + 150 as minutes, seconds and frames.
void Msf(int32_t lba, uint8_t* out, bool bcd = false) {
  int32_t a = lba + 150;
  if (a < 0) a += 450000;
  const int m = a / 4500, s = (a / 75) % 60, f = a % 75;
  out[0] = bcd ? Bcd(m) : static_cast<uint8_t>(m);
  out[1] = bcd ? Bcd(s) : static_cast<uint8_t>(s);
  out[2] = bcd ? Bcd(f) : static_cast<uint8_t>(f);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CRC of the Q sub-channel (CCITT polynomial, inverted).
uint16_t QCrc(const uint8_t* q) {
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i]) << 8;
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

int FromBcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

// The scrambling sequence of a data sector's bytes 12-2351 (ECMA-130
// annex B: x^15 + x + 1, register preset to 1, low bit first).
const uint8_t* ScrambleTable() {
  static uint8_t table[2340];
  static bool built = false;
  if (!built) {
    uint16_t reg = 1;
    for (uint8_t& byte : table) {
      byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        byte = static_cast<uint8_t>(byte | ((reg & 1) << bit));
        const uint16_t feedback = static_cast<uint16_t>((reg ^ (reg >> 1)) & 1);
        reg = static_cast<uint16_t>((reg >> 1) | (feedback << 14));
      }
    }
    built = true;
  }
  return table;
}
void Scramble(uint8_t* sector) {
  const uint8_t* table = ScrambleTable();
  for (int i = 0; i < 2340; ++i) sector[12 + i] ^= table[i];
}

// The Q sub-channel of a written block: 2,368-byte blocks carry it in their
// 16 P-Q bytes, 2,448-byte blocks as bit 6 of each of the 96 P-W bytes.
void QOf(const uint8_t* subChannel, uint32_t bytes, uint8_t* q) {
  if (bytes == 16) {
    std::memcpy(q, subChannel, 12);
    return;
  }
  std::memset(q, 0, 12);
  for (int bit = 0; bit < 96; ++bit)
    if (subChannel[bit] & 0x40) q[bit / 8] = static_cast<uint8_t>(q[bit / 8] | (0x80 >> (bit % 8)));
}

// The Q sub-channel (mode 1: position) of a block of a track, CRC included.
void QFor(int32_t a, const Track& track, uint8_t* q) {
  std::memset(q, 0, 12);
  const bool pregap = a < track.start;
  int index = pregap ? 0 : 1;
  if (!pregap)
    for (int32_t at : track.indexes)
      if (a >= at) ++index;
  q[0] = static_cast<uint8_t>((track.control << 4) | 1);
  q[1] = Bcd(track.number);
  q[2] = Bcd(index);
  const int32_t relative = pregap ? track.start - a : a - track.start;
  Msf(relative - 150, q + 3, true);
  Msf(a, q + 7, true);
  const uint16_t crc = QCrc(q);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// Q as bit 6 of each of 96 raw P-W bytes.
void RawPw(const uint8_t* q, uint8_t* pw) {
  std::memset(pw, 0, 96);
  for (int bit = 0; bit < 96; ++bit)
    if (q[bit / 8] & (0x80 >> (bit % 8))) pw[bit] |= 0x40;
}

// Block size of a write by data block type (mode page 5 byte 4).
uint32_t BlockBytes(uint8_t blockType) {
  switch (blockType) {
    case 0: return 2352;
    case 1: return 2368;
    case 2:
    case 3: return 2448;
    case 9: return 2336;
    case 11: return 2056;
    case 12: return 2324;
    case 13: return 2332;
    default: return 2048;  // 8 and 10: user data of Mode 1 or Mode 2 Form 1
  }
}

int Rank(uint16_t profile) {
  switch (profile) {
    case kCdRom: return 0;
    case kCdR: return 1;
    case kCdRw: return 2;
    case kDvdRom: return 3;
    case kDvdR: return 4;
    case kDvdRwSequential:
    case kDvdRwRestricted: return 5;
    case kDvdPlusR: return 6;
    case kDvdPlusRw: return 7;
    case kDvdRam: return 8;
    case kDvdPlusRDl:
    case kDvdRDlSequential: return 9;
    default: return -1;
  }
}

}  // namespace

// ---- capabilities of the kind ----------------------------------------------------

bool Drive::ReadsDvd() const { return Rank(kind) >= 3; }

bool Drive::Writes(uint16_t profile) const {
  const int k = Rank(kind);
  if (k == 0 || k == 3) return false;
  const int p = Rank(profile);
  if (p < 0 || profile == kCdRom || profile == kDvdRom) return false;
  return p <= k;
}

// ---- run-time control ---------------------------------------------------------------

void Drive::Load(std::shared_ptr<Disc> disc) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_disc = std::move(disc);
  m_unitAttention = m_disc != nullptr;
  m_mediaEvent = m_disc != nullptr ? 2 : 3;  // new medium, medium removal
  m_bookType = 0;
  m_rawActive = false;
  m_cueActive = false;
  m_cueFreeSize = m_cueHostLeadOut = m_cueAutoClose = m_philipsSession = false;
  m_teacIndexes.clear();
}
bool Drive::Has(const std::string& feature) const {
  return std::find(features.begin(), features.end(), feature) != features.end();
}
// The MKE personality: blank check (E9h), WRITE TRACK (E2h), the disc close
// (E3h) and a cue sheet in BCD with its own data forms (E6h).
int Drive::MkeCommand(const uint8_t* cdb, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength) {
  if (m_disc == nullptr) return Check(2, 0x3A, 0);
  Disc& disc = *m_disc;
  switch (cdb[0]) {
    case 0xE9: {
      if (cdb[9] != 0x40) return Check(5, 0x24, 0);
      r.assign(12, 0);
      if (disc.IsBlank()) {
        r[3] = 1;
        win32::PutBe32(&r[8], static_cast<uint32_t>(disc.capacity));
      }
      return kGood;
    }
    case 0xE2: {  // the next track's data form: 0 audio, 2 Mode 1, 1 Mode 2
      if (!Writes(disc.profile)) return Check(5, 0x30, 0x05);
      const int form = cdb[2];
      m_blockType = form == 0x02 ? 8 : form == 0x01 ? 9 : 0;
      m_writeType = 1;
      return kGood;
    }
    case 0xE3: {
      const uint8_t close[10] = {0x5B, 0, 2};
      const int status = Close(close);
      if (status == kGood) disc.finalized = cdb[8] == 0;
      return status;
    }
    case 0xE6: {
      if (out == nullptr || outLength < 16 || outLength % 8 != 0) return Check(5, 0x1A, 0);
      std::vector<uint8_t> sheet(out, out + outLength);
      auto fromBcd = [](uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0x0F)); };
      for (uint32_t at = 0; at < outLength; at += 8) {
        uint8_t* e = &sheet[at];
        if ((e[0] & 0x0F) != 1) continue;
        if (e[1] != 0xAA) e[1] = fromBcd(e[1]);
        e[2] = fromBcd(e[2]);
        const uint8_t form = e[3] & 0x0F;
        e[3] = form == 0x02 ? 0x10 : form == 0x01 ? 0x20 : 0x00;
        for (int k = 5; k < 8; ++k) e[k] = fromBcd(e[k]);
      }
      m_writeType = 2;
      return SendCueSheet(sheet.data(), outLength);
    }
    default: return Check(5, 0x20, 0);
  }
}

bool Drive::HasPage(int page) const {
  if (Has("mke") && (page == 0x20 || page == 0x23 || page == 0x24)) return true;
  if (Has("toshiba") && page == 0x20) return true;
  if (OlderPage(page)) return true;
  char name[16];
  std::snprintf(name, sizeof(name), "page%02x", page);
  return Has(name);
}
std::vector<uint8_t> Drive::LeadInPacks() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_leadInPacks;
}
void Drive::Eject() { Load(nullptr); }
std::shared_ptr<Disc> Drive::Medium() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_disc;
}
void Gate::Open() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_open = true;
  m_changed.notify_all();
}
bool Gate::WaitReached(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait_for(lock, limit, [&] { return m_reached || m_open; });
  return m_reached;
}
bool Gate::Reached() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_reached;
}
void Gate::Pass() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_reached = true;
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_open; });
}

void Drive::AddFault(const Fault& fault) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_faults.push_back(fault);
  m_faultCounts.push_back(0);
}
void Drive::StopAnswering(bool stop) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_stopped = stop;
}
void Drive::NotReadyFor(int milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_notReadyUntil = NowMs() + milliseconds;
}
void Drive::JitterAudio(int maxSamples) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_jitter = maxSamples;
}
std::vector<std::vector<uint8_t>> Drive::Trace() {
  std::lock_guard<std::mutex> lock(m_traceLock);
  std::vector<std::vector<uint8_t>> trace;
  for (size_t at = 0; at < m_trace.size(); at += 1 + m_trace[at])
    trace.emplace_back(m_trace.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       m_trace.begin() + static_cast<std::ptrdiff_t>(at + 1 + m_trace[at]));
  return trace;
}
void Drive::ClearTrace() {
  std::lock_guard<std::mutex> lock(m_traceLock);
  m_trace.clear();
  m_parameters.clear();
}
std::vector<std::vector<uint8_t>> Drive::Parameters() {
  std::lock_guard<std::mutex> lock(m_traceLock);
  return m_parameters;
}
bool Drive::Held() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_held;
}
bool Drive::Hold(bool hold) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_held = hold;
  return true;
}

int Drive::Check(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::memset(m_sense, 0, sizeof(m_sense));
  m_sense[0] = 0x70;
  m_sense[2] = key;
  m_sense[7] = 10;
  m_sense[12] = asc;
  m_sense[13] = ascq;
  return kCheck;
}

bool Drive::Ready() { return m_disc != nullptr && NowMs() >= m_notReadyUntil; }

// ---- one command ---------------------------------------------------------------------

int Drive::Execute(const uint8_t* cdb, int cdbLength, int direction, uint8_t* data, uint32_t length,
                   uint32_t* transferred, uint8_t* sense, int senseLength) {
  std::unique_lock<std::recursive_mutex> lock(m_lock);
  if (transferred != nullptr) *transferred = 0;
  {
    const int traced = std::clamp(cdbLength, 0, 255);
    std::lock_guard<std::mutex> traceLock(m_traceLock);
    m_trace.push_back(static_cast<uint8_t>(traced));
    m_trace.insert(m_trace.end(), cdb, cdb + traced);
    if (direction == 2 && data != nullptr && length <= 256) {
      std::vector<uint8_t> parameters{cdb[0]};
      parameters.insert(parameters.end(), data, data + length);
      m_parameters.push_back(std::move(parameters));
    }
  }
  if (!tracePath.empty()) {
    if (FILE* f = std::fopen(tracePath.c_str(), "a")) {
      for (int i = 0; i < cdbLength; ++i) std::fprintf(f, "%02x", cdb[i]);
      std::fputc('\n', f);
      std::fclose(f);
    }
  }
  if (m_stopped) return -2;
  int status = -1;
  for (size_t i = 0; i < m_faults.size(); ++i) {
    const Fault& fault = m_faults[i];
    if (fault.opcode >= 0 && fault.opcode != cdb[0]) continue;
    if (++m_faultCounts[i] < fault.nth) continue;
    const Fault hit = fault;
    m_faults.erase(m_faults.begin() + static_cast<std::ptrdiff_t>(i));
    m_faultCounts.erase(m_faultCounts.begin() + static_cast<std::ptrdiff_t>(i));
    if (hit.neverCompletes) return -2;
    if (hit.gate != nullptr) {
      // The drive's other callers are answered while the command waits.
      lock.unlock();
      hit.gate->Pass();
      lock.lock();
    }
    if (hit.delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.delayMs));
    if ((hit.delayMs == 0 && hit.gate == nullptr) || hit.key != 0 || hit.asc != 0)
      status = Check(hit.key, hit.asc, hit.ascq);
    break;
  }
  std::vector<uint8_t> reply;
  if (status < 0) status = Run(cdb, cdbLength, reply, direction == 2 ? data : nullptr, direction == 2 ? length : 0);
  if (status == kGood && direction == 1) {
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(reply.size()));
    if (n != 0) std::memcpy(data, reply.data(), n);
    if (transferred != nullptr) *transferred = n;
  } else if (status == kGood && direction == 2 && transferred != nullptr) {
    *transferred = length;
  }
  if (status == kCheck && sense != nullptr)
    std::memcpy(sense, m_sense, std::min<size_t>(static_cast<size_t>(senseLength), sizeof(m_sense)));
  return status;
}

int Drive::Run(const uint8_t* cdb, int cdbLength, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength) {
  const uint8_t op = cdb[0];
  // Commands that need a medium that is ready.
  switch (op) {
    case 0x00:  // TEST UNIT READY
      if (m_disc == nullptr) return Check(2, 0x3A, 0);
      if (NowMs() < m_notReadyUntil) return Check(2, 0x04, 0x01);
      if (m_unitAttention) {
        m_unitAttention = false;
        return Check(6, 0x28, 0);
      }
      return kGood;
    // clang-format off
    case 0x23: case 0x25: case 0x28: case 0xA8: case 0xBE: case 0x43: case 0x51: case 0x52:
    case 0x2A: case 0x5B: case 0xAD: case 0xA1: case 0x04: case 0x35: case 0x53: case 0x5D: case 0x42:
    // clang-format on
    case 0x2B:
    case 0xD4:
    case 0xD8:
      if (op == 0xD8 && !Has("cdda")) break;
      if (op == 0xD4 && !Has("nec") && !Has("mke")) break;
      if (m_disc == nullptr) return Check(2, 0x3A, 0);
      if (NowMs() < m_notReadyUntil) return Check(2, 0x04, 0x01);
      break;
    default: break;
  }
  Disc* disc = m_disc.get();
  if (Older()) {
    bool handled = false;
    const int status = OlderCommand(cdb, r, out, outLength, handled);
    if (handled) return status;
  }
  switch (op) {
    case 0x35:  // SYNCHRONIZE CACHE: a session written at once is closed
      if (m_philipsSession && m_cueActive) {
        // The session ends where the writing stopped, less the lead-out.
        FinishVendorSession(m_cueNext - kVendorLeadOut);
        EndTestSession();
        return kGood;
      }
      if (m_writeType == 1 && !IsDvd(disc->profile) && !disc->sessions.empty() &&
          !disc->sessions.back().tracks.empty() && disc->sessions.back().tracks.back().open) {
        // Track at once: the drive closes the track with its two run-out blocks.
        Track& track = disc->sessions.back().tracks.back();
        track.open = false;
        track.length += 2;
        Dump();  // the session may stay incomplete: the dump shows what is written
        return kGood;
      }
      if (m_rawActive && m_rawLeadOut) {
        FinishRaw();
        return kGood;
      }
      if (disc->profile == kDvdRam || disc->profile == kDvdPlusRw || disc->profile == kDvdRwRestricted) {
        Dump();  // overwritable media have no close: the flush ends a write
        return kGood;
      }
      if (m_cueActive && m_cueNext >= m_cueLeadOut) {
        m_cueActive = false;
        if (EndTestSession()) return kGood;
        Session& session = disc->sessions.back();
        session.closed = true;
        session.leadOut = m_cueLeadOut;
        disc->finalized = m_multiSession != 3;
        Dump();
      }
      return kGood;
    case 0x5D:  // SEND CUE SHEET
      return SendCueSheet(out, outLength);
    case 0x42: return ReadSubChannel(cdb, r);
    case 0x01:  // REZERO UNIT
    case 0x16:  // RESERVE
    case 0x17:  // RELEASE
    case 0x53:  // RESERVE TRACK
    case 0xB6:  // SET STREAMING
      return kGood;
    case 0x03: {  // REQUEST SENSE
      r.assign(m_sense, m_sense + sizeof(m_sense));
      if (r[0] == 0) r[0] = 0x70, r[7] = 10;
      std::memset(m_sense, 0, sizeof(m_sense));
      return kGood;
    }
    case 0x12: {  // INQUIRY
      r.assign(36, ' ');
      r[0] = 0x05;
      r[1] = 0x80;
      r[2] = 0x00;
      r[3] = 0x32;
      r[4] = 31;
      r[5] = r[6] = r[7] = 0;
      std::memcpy(&r[8], vendor.data(), std::min<size_t>(8, vendor.size()));
      std::memcpy(&r[16], product.data(), std::min<size_t>(16, product.size()));
      std::memcpy(&r[32], revision.data(), std::min<size_t>(4, revision.size()));
      return kGood;
    }
    case 0x1B: {  // START STOP UNIT
      const int loej = (cdb[4] >> 1) & 1, start = cdb[4] & 1;
      if (loej && !start) {
        if (m_locked) return Check(5, 0x53, 0x02);
        EndTestSession();
        m_ejectedDisc = m_disc;
        m_disc.reset();
        m_mediaEvent = 3;
        m_rawActive = m_cueActive = false;
      } else if (loej && start && m_disc == nullptr && m_ejectedDisc != nullptr) {
        m_disc = m_ejectedDisc;
        m_ejectedDisc.reset();
        m_mediaEvent = 2;
      }
      return kGood;
    }
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      m_locked = (cdb[4] & 1) != 0;
      return kGood;
    case 0x25: {  // READ CAPACITY
      r.assign(8, 0);
      int32_t end = disc->IsBlank() ? 0 : disc->LastLeadOut();
      // Blank media: Philips drives answer the last possible block, TEAC
      // drives asked with byte 9 bit 7 the last possible lead-out.
      if (disc->IsBlank() && Has("philips")) end = disc->capacity;
      if (disc->IsBlank() && Has("teac") && (cdb[9] & 0x80)) end = disc->capacity + 1;
      win32::PutBe32(&r[0], static_cast<uint32_t>(end > 0 ? end - 1 : 0));
      win32::PutBe32(&r[4], 2048);
      return kGood;
    }
    case 0x23: {  // READ FORMAT CAPACITIES
      r.assign(12, 0);
      const bool formatted = !IsErasable(disc->profile) || disc->formatted || !disc->IsBlank();
      win32::PutBe32(&r[4], static_cast<uint32_t>(disc->capacity));
      r[8] = formatted ? 2 : 1;
      win32::PutBe24(&r[9], 2048);
      if (IsErasable(disc->profile) && IsDvd(disc->profile)) {
        r.resize(20, 0);
        win32::PutBe32(&r[12], static_cast<uint32_t>(disc->capacity));
        r[16] = static_cast<uint8_t>((disc->profile == kDvdPlusRw ? 0x26 : 0x00) << 2);
        win32::PutBe24(&r[17], 2048);
      }
      r[3] = static_cast<uint8_t>(r.size() - 4);
      return kGood;
    }
    case 0x28:
    case 0xA8: {  // READ(10), READ(12)
      // Blocks of the length the block descriptor set: 2,048 user bytes,
      // 2,336 (Mode 2 after the header) or 2,352 (the whole sector, audio too).
      const int32_t lba = static_cast<int32_t>(win32::GetBe32(cdb + 2));
      const uint32_t count = op == 0x28 ? win32::GetBe16(cdb + 7) : win32::GetBe32(cdb + 6);
      const uint32_t size = m_blockLength;
      for (uint32_t i = 0; i < count; ++i) {
        const Track* track = disc->TrackAt(lba + static_cast<int32_t>(i));
        if (track == nullptr) return Check(5, 0x21, 0);
        if (track->mode == 0 && size != 2352) return Check(5, 0x64, 0);
      }
      if (disc->Damaged(disc->unreadable, lba, count)) return Check(3, 0x11, 0x05);
      r.assign(static_cast<size_t>(count) * size, 0);
      for (uint32_t i = 0; i < count; ++i) {
        const int32_t a = lba + static_cast<int32_t>(i);
        if (size == 2048) {
          disc->ReadUser(a, &r[i * size]);
        } else {
          uint8_t sector[2352];
          RawSector(a, *disc->TrackAt(a), sector);
          std::memcpy(&r[i * size], size == 2352 ? sector : sector + 16, size);
        }
      }
      m_lastRead = lba + static_cast<int32_t>(count) - 1;
      return kGood;
    }
    case 0xD8:
      if (!Has("cdda")) return Check(5, 0x20, 0);
      return ReadCdDa(cdb, r);
    case 0xD4: {  // the vendor read of whole sectors: NEC 10 bytes, MKE 12 bytes with a sub-code byte
      uint8_t d8[12] = {0xD8};
      std::memcpy(d8 + 2, cdb + 2, 4);
      if (Has("nec")) {
        win32::PutBe32(d8 + 6, win32::GetBe16(cdb + 7));
      } else if (Has("mke")) {
        if (cdb[10] > 1) return Check(5, 0x24, 0);
        std::memcpy(d8 + 6, cdb + 6, 4);
        d8[10] = cdb[10] == 1 ? 2 : 0;
      } else {
        return Check(5, 0x20, 0);
      }
      return ReadCdDa(d8, r);
    }
    case 0x4A: return EventStatus(cdb, r);
    case 0x2B: {  // SEEK(10)
      const int32_t lba = static_cast<int32_t>(win32::GetBe32(cdb + 2));
      if (lba < -150 || lba >= disc->LastLeadOut()) return Check(5, 0x21, 0);
      return kGood;
    }
    case 0x1A: return ModeSense(cdb, r);
    case 0x15: {  // MODE SELECT(6): 4-byte header, block descriptor, pages
      if (out == nullptr || outLength < 4) return Check(5, 0x1A, 0);
      const uint32_t descriptors = out[3];
      if (4 + descriptors > outLength) return Check(5, 0x1A, 0);
      if (descriptors >= 8) {
        const uint32_t size = win32::GetBe24(out + 4 + 5);
        if (size != 2048 && size != 2336 && size != 2352) return Check(5, 0x26, 0);
        m_blockLength = size;
      }
      return ModeSelectPages(out + 4 + descriptors, outLength - 4 - descriptors);
    }
    case 0xBE:
      if (Has("no-readcd")) return Check(5, 0x20, 0);
      return ReadCd(cdb, r);
    case 0x43:
      if (Has("teac") && disc->IsBlank()) return Check(5, 0x8F, 0);  // no TOC on this medium
      return ReadToc(cdb, r);
    case 0x46: return GetConfiguration(cdb, r);
    case 0x5A:  // MODE SENSE(10)
      return ModeSense(cdb, r);
    case 0x55:  // MODE SELECT(10)
      return ModeSelect(out, outLength);
    case 0x51: {  // READ DISC INFORMATION
      r.assign(34, 0);
      win32::PutBe16(&r[0], 32);
      const bool blank = disc->IsBlank();
      const bool appendable = disc->Appendable();
      const bool lastOpen = !disc->sessions.empty() && !disc->sessions.back().closed;
      uint8_t status = blank ? 0 : appendable ? 1 : 2;
      uint8_t state = blank ? 0 : lastOpen ? 1 : appendable ? 0 : 3;
      if (disc->profile == kCdRom || disc->profile == kDvdRom) status = 2, state = 3;
      r[2] = static_cast<uint8_t>((IsErasable(disc->profile) ? 0x10 : 0) | (state << 2) | status);
      r[3] = 1;
      int sessions = static_cast<int>(disc->sessions.size());
      int firstLast = 1, lastLast = disc->TrackCount();
      if (appendable && !lastOpen && !blank) {
        ++sessions;  // the empty session that follows
        firstLast = lastLast = disc->TrackCount() + 1;
      } else if (!disc->sessions.empty() && !disc->sessions.back().tracks.empty()) {
        firstLast = disc->sessions.back().tracks.front().number;
        lastLast = disc->sessions.back().tracks.back().number;
        if (lastOpen && !disc->sessions.back().tracks.back().open) ++lastLast;
      } else {
        firstLast = lastLast = disc->TrackCount() + 1;
      }
      r[4] = static_cast<uint8_t>(sessions);
      r[5] = static_cast<uint8_t>(firstLast);
      r[6] = static_cast<uint8_t>(lastLast);
      r[7] = static_cast<uint8_t>(0x20 | (disc->formatted ? 2 : 0));
      r[8] = disc->discType;
      if (appendable && !IsDvd(disc->profile)) {
        // Where the next session's lead-in starts: the ATIP lead-in of a
        // blank disc, else 4,500 blocks before the pre-gap of its first track.
        const int32_t nwa = disc->NextWritable();
        Msf(blank ? kLeadInStart : nwa - 150 - 4500, &r[17]);
        Msf(disc->capacity, &r[21]);
      } else {
        std::memset(&r[16], 0xFF, 8);
      }
      return kGood;
    }
    case 0x52: return ReadTrackInfo(cdb, r);
    case 0x2A: {                                       // WRITE(10)
      if (win32::GetBe16(cdb + 7) == 0) return kGood;  // nothing to transfer
      if (Has("mke") || Has("philips") || Has("yamaha")) {
        // These drives write in order: the address field is not looked at.
        const int32_t at = m_cueActive ? m_cueNext : disc->NextWritable();
        if (m_cueActive) return WriteSessionAtOnce(at, win32::GetBe16(cdb + 7), out, outLength);
        return WriteBlocks(at, win32::GetBe16(cdb + 7), out, outLength);
      }
      if (m_cueActive)
        return WriteSessionAtOnce(static_cast<int32_t>(win32::GetBe32(cdb + 2)), win32::GetBe16(cdb + 7), out,
                                  outLength);
      if (m_writeType == 3 && !IsDvd(disc->profile))
        return WriteRaw(static_cast<int32_t>(win32::GetBe32(cdb + 2)), win32::GetBe16(cdb + 7), out, outLength);
      return WriteBlocks(static_cast<int32_t>(win32::GetBe32(cdb + 2)), win32::GetBe16(cdb + 7), out, outLength);
    }
    case 0x5B: return Close(cdb);
    case 0xA1: {  // BLANK
      if (!Writes(disc->profile) || !IsErasable(disc->profile)) return Check(5, 0x30, 0x05);
      const uint16_t profile = disc->profile;
      const int32_t capacity = disc->capacity;
      m_disc = Disc::Blank(profile, capacity);
      return kGood;
    }
    case 0x04: {  // FORMAT UNIT
      if (!Writes(disc->profile) || !IsErasable(disc->profile)) return Check(5, 0x30, 0x05);
      if ((cdb[1] & 0x10) && out != nullptr && outLength >= 12) {
        // Format data: 4-byte header, one 8-byte format descriptor.
        const int type = out[8] >> 2;
        if (disc->profile == kCdRw) {
          // MMC's CD-RW format: type 10h with its packet size.
          if (type != 0x10 || win32::GetBe24(out + 9) == 0) return Check(5, 0x26, 0);
          const int32_t capacity = disc->capacity;
          m_disc = Disc::Blank(kCdRw, capacity);
          m_disc->formatted = true;
          return kGood;
        }
        if (disc->profile == kDvdRwSequential && (type == 0x15 || type == 0x13 || type == 0x10)) {
          const int32_t capacity = disc->capacity;
          m_disc = Disc::Blank(type == 0x10 ? kDvdRwSequential : kDvdRwRestricted, capacity);
          m_disc->formatted = type != 0x10;
          return kGood;
        }
      }
      disc->formatted = true;
      return kGood;
    }
    case 0x54:  // SEND OPC INFORMATION
      if (!Writes(kCdR) && !Writes(kDvdR) && !Writes(kDvdPlusR)) return Check(5, 0x20, 0);
      return kGood;
    case 0xBB:  // SET CD SPEED
      m_readSpeed = static_cast<uint16_t>(win32::GetBe16(cdb + 2));
      m_writeSpeed = static_cast<uint16_t>(win32::GetBe16(cdb + 4));
      return kGood;
    case 0xAC: {  // GET PERFORMANCE
      if (cdb[10] != 3) return Check(5, 0x24, 0);
      std::vector<uint32_t> speeds;
      if (m_disc != nullptr && Writes(m_disc->profile)) {
        if (IsDvd(m_disc->profile)) speeds = {16620, 11080, 5540, 3324};  // 12x, 8x, 4x, 2.4x
        else speeds = {8467, 7056, 4234, 1764};                           // 48x, 40x, 24x, 10x
      }
      const uint32_t most = win32::GetBe16(cdb + 8);
      if (speeds.size() > most) speeds.resize(most);
      r.assign(8 + speeds.size() * 16, 0);
      win32::PutBe32(&r[0], static_cast<uint32_t>(r.size() - 4));
      for (size_t i = 0; i < speeds.size(); ++i) {
        uint8_t* d = &r[8 + i * 16];
        win32::PutBe32(d + 4, static_cast<uint32_t>(m_disc->capacity));
        win32::PutBe32(d + 8, speeds[i]);
        win32::PutBe32(d + 12, speeds[i]);
      }
      return kGood;
    }
    case 0xAD: {  // READ DVD STRUCTURE
      if (!IsDvd(disc->profile)) return Check(5, 0x30, 0x02);
      const int format = cdb[7], layer = cdb[6];
      if (format == 0x00) {
        if (layer >= disc->layers) return Check(5, 0x24, 0);
        r.assign(4 + 2048 - 2048 + 17, 0);
        win32::PutBe16(&r[0], static_cast<uint32_t>(r.size() - 2));
        r[4] = disc->profile == kDvdPlusRw ? 0x92 : disc->profile == kDvdPlusR ? 0xA1 : 0x25;
        r[5] = 0x02;
        r[6] = static_cast<uint8_t>(((disc->layers - 1) << 5) | (disc->layers > 1 ? 0x10 : 0) | 0x02);
        r[7] = 0x10;
        const int32_t perLayer = disc->capacity / disc->layers;
        win32::PutBe24(&r[9], 0x030000);
        win32::PutBe24(&r[13], static_cast<uint32_t>(0x030000 + (layer == 0 ? perLayer : disc->capacity) - 1));
        win32::PutBe24(&r[17], static_cast<uint32_t>(0x030000 + perLayer - 1));
        return kGood;
      }
      if (format == 0x20) {
        if (disc->layers < 2) return Check(5, 0x24, 0);
        r.assign(12, 0);
        win32::PutBe16(&r[0], 10);
        r[4] = disc->IsBlank() ? 0x00 : 0x80;
        win32::PutBe32(&r[8], static_cast<uint32_t>(disc->capacity / 2));
        return kGood;
      }
      return Check(5, 0x24, 0);
    }
    case 0xBF:  // SEND DVD STRUCTURE
      if (m_disc == nullptr || m_disc->layers < 2 || cdb[7] != 0x20) return Check(5, 0x24, 0);
      return kGood;
    case 0xE2:
    case 0xE3:
    case 0xE6:
    case 0xE9:
      if (Has("mke")) return MkeCommand(cdb, r, out, outLength);
      if (op == 0xE9 && Has("booktype-e9")) return BookType(cdb, r, out, outLength);
      if (op == 0xE9 && Has("vendorprobes")) return VendorProbe(cdb, r);
      return Check(5, 0x20, 0);
    case 0xED:
      if (Has("vendorprobes")) return VendorProbe(cdb, r);
      return Check(5, 0x20, 0);
    // clang-format off
    case 0xD9: case 0xDF: case 0xF9: case 0xFA: case 0xFC: case 0xFD: case 0xFE: case 0xFF: case 0x95:
      // clang-format on
      return BookType(cdb, r, out, outLength);
    default: return Check(5, 0x20, 0);  // INVALID COMMAND OPERATION CODE
  }
}

// ---- vendor recording modes ---------------------------------------------------------------------
//
// Features=vendorprobes: the answers of a recorder that offers the vendor
// recording modes the scan probes for: the power-recording query (EDh,
// byte 1 = 6), the variable-rate modes (E9h 10h 02h with mode 82h or 84h,
// echoed in byte 3; mode 00h switches them off), the extended-capacity
// mode (E9h 00h 04h) and the read boost (E9h 00h BBh), each echoed in byte 0.
int Drive::VendorProbe(const uint8_t* cdb, std::vector<uint8_t>& r) {
  r.assign(8, 0);
  if (cdb[0] == 0xED) {
    r[1] = 6;
    return kGood;
  }
  if (cdb[1] == 0x10 && cdb[2] == 0x02) {
    if (cdb[4] != 0x82 && cdb[4] != 0x84 && cdb[4] != 0x00) return Check(5, 0x24, 0);
    r[3] = cdb[4];
    return kGood;
  }
  if (cdb[1] == 0x00 && (cdb[2] == 0x04 || cdb[2] == 0xBB)) {
    r[0] = cdb[2];
    return kGood;
  }
  return Check(5, 0x24, 0);
}

// ---- book type of DVD+R and DVD+RW media (vendor commands) ---------------------------------------
//
// A drive names its command family with Features=booktype-XX: "df" (read
// and write through DFh, page 0Fh), "fc" (read through FAh, write FCh with
// "+RTB"), "fe" (FDh "BENQ" unlock, read FFh, write FEh), "e9" (E9h page
// 22h: a DVD-ROM switch per medium kind), "f9" (read through a 10-byte FAh,
// write F9h), "fa" (95h answering "BTC", FAh with AAh FFh in bytes 10-11
// to check and to write). Other drives answer these opcodes ILLEGAL REQUEST.
int Drive::BookType(const uint8_t* cdb, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength) {
  const uint8_t op = cdb[0];
  const bool df = Has("booktype-df"), fc = Has("booktype-fc"), fe = Has("booktype-fe");
  const bool e9 = Has("booktype-e9"), f9 = Has("booktype-f9"), fa = Has("booktype-fa");
  if (m_disc == nullptr) return Check(2, 0x3A, 0);
  const uint16_t profile = m_disc->profile;
  const bool plus = profile == kDvdPlusR || profile == kDvdPlusRw || profile == kDvdPlusRDl;
  const uint8_t own = profile == kDvdPlusRw ? 0x92 : profile == kDvdPlusRDl ? 0xE1 : 0xA1;
  if (m_bookType == 0) m_bookType = own;
  if (df && op == 0xDF && cdb[2] == 0x0F) {
    if (!plus) return Check(5, 0x30, 0x02);
    if (cdb[3] == 1) {  // write
      m_bookType = cdb[4] == 1 ? 0x01 : cdb[4] == 2 ? 0x92 : own;
      m_bookWrites.push_back(m_bookType);
      return kGood;
    }
    r.assign(128, 0);
    r[0] = static_cast<uint8_t>(m_bookType == 0x01 ? 1 : m_bookType == 0x92 ? 2 : 0);
    return kGood;
  }
  if (fc && op == 0xFA && cdb[8] == 4) {
    if (!plus) return Check(5, 0x30, 0x02);
    r.assign(4, 0);
    if (profile == kDvdPlusRDl) r[1] = m_bookType == 0x01 ? 0 : 0xE0;
    else r[0] = m_bookType == 0x01 ? 0 : 0xA0;
    return kGood;
  }
  if (fc && op == 0xFC && std::memcmp(cdb + 2, "+RTB", 4) == 0) {
    if (out == nullptr || outLength < 4) return Check(5, 0x1A, 0);
    const uint8_t v = profile == kDvdPlusRDl ? out[1] : out[0];
    m_bookType = v == 0 ? 0x01 : own;
    m_bookWrites.push_back(m_bookType);
    return kGood;
  }
  if (e9 && op == 0xE9 && cdb[2] == 0x22) {
    if (!plus || profile == kDvdPlusRw) return Check(5, 0x30, 0x02);
    const bool dl = cdb[3] == 14;
    if ((profile == kDvdPlusRDl) != dl) return Check(5, 0x24, 0);
    if (cdb[1] == 0x10) {  // write
      m_bookType = cdb[5] == 1 ? 0x01 : own;
      m_bookWrites.push_back(m_bookType);
      return kGood;
    }
    r.assign(8, 0);
    if (m_bookType == 0x01) r[2] = dl ? 0x02 : 0x01;
    return kGood;
  }
  if (f9 && op == 0xFA && cdb[8] == 20 && (cdb[1] == 0x00 || cdb[1] == 0x10)) {
    if (!plus) return Check(5, 0x30, 0x02);
    r.assign(20, 0);
    r[4] = m_bookType;
    return kGood;
  }
  if (f9 && op == 0xF9) {
    if (!plus) return Check(5, 0x30, 0x02);
    if (profile != kDvdPlusRw && (cdb[1] != 0x14 || cdb[3] != 0xFF)) return Check(5, 0x24, 0);
    m_bookType = cdb[2];
    m_bookWrites.push_back(m_bookType);
    r.assign(8, 0);
    return kGood;
  }
  if (fa && op == 0x95) {
    r.assign(68, 0);
    std::memcpy(r.data(), "BTC", 3);
    return kGood;
  }
  if (fa && op == 0xFA && cdb[10] == 0xAA && cdb[11] == 0xFF) {
    if (!plus) return Check(5, 0x30, 0x02);
    if (cdb[1] == 1) {  // check
      r.assign(4, 0);
      return kGood;
    }
    m_bookType = profile == kDvdPlusRw ? cdb[2] : cdb[4] == 0 ? 0x01 : own;
    m_bookWrites.push_back(m_bookType);
    return kGood;
  }
  if (fe && op == 0xFD && std::memcmp(cdb + 2, "BENQ", 4) == 0 && (cdb[1] == 0xF1 || cdb[1] == 0xF2)) {
    m_unlocked = cdb[1] == 0xF1;
    return kGood;
  }
  if (fe && op == 0xFF) {
    if (!m_unlocked) return Check(5, 0x24, 0);
    r.assign(20, 0);
    r[0] = m_bookType;
    return kGood;
  }
  if (fe && op == 0xFE) {
    if (!m_unlocked) return Check(5, 0x24, 0);
    m_bookType = cdb[2];
    m_bookWrites.push_back(m_bookType);
    return kGood;
  }
  return Check(5, 0x20, 0);
}

std::vector<uint8_t> Drive::BookTypeWrites() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_bookWrites;
}

// ---- READ TOC/PMA/ATIP -------------------------------------------------------------

void Drive::FullToc(std::vector<uint8_t>& r) {
  const Disc& disc = *m_disc;
  const bool bcd = tocForm == "bcd", lba = tocForm == "lba", xaMissing = tocForm == "xa-missing";
  auto point = [&](int32_t address, uint8_t* p) {
    if (lba) win32::PutBe24(p, static_cast<uint32_t>(address));
    else Msf(address, p, bcd);
  };
  auto number = [&](int v) { return bcd ? Bcd(v) : static_cast<uint8_t>(v); };
  int sessionNumber = 0;
  for (size_t s = 0; s < disc.sessions.size(); ++s) {
    const Session& session = disc.sessions[s];
    if (session.tracks.empty()) continue;
    ++sessionNumber;
    const uint8_t sn = static_cast<uint8_t>(sessionNumber);
    auto add = [&](uint8_t control, uint8_t pointCode, const uint8_t msf[3], const uint8_t pmsf[3]) {
      const uint8_t d[11] = {
          sn, static_cast<uint8_t>(0x10 | control), 0, pointCode, msf[0], msf[1], msf[2], 0, pmsf[0], pmsf[1], pmsf[2]};
      r.insert(r.end(), d, d + 11);
    };
    const uint8_t zero[3] = {0, 0, 0};
    const Track& first = session.tracks.front();
    const Track& last = session.tracks.back();
    uint8_t a0[3] = {number(first.number), disc.discType, 0};
    add(first.control, 0xA0, zero, a0);
    uint8_t a1[3] = {number(last.number), 0, 0};
    add(last.control, 0xA1, zero, a1);
    uint8_t a2[3];
    // An incomplete session has no lead-out yet: its points end where its
    // written tracks do, and B0 gives the next writable address right
    // behind them (no lead-out and lead-in between), as the PMA has it.
    point(session.End(), a2);
    add(last.control, 0xA2, zero, a2);
    for (const Track& t : session.tracks) {
      if (xaMissing && sessionNumber == 1 && &t == &first) continue;
      uint8_t p[3];
      point(t.start, p);
      add(t.control, number(t.number), zero, p);
    }
    // B0: where the next session may start and the last possible lead-out.
    int32_t next = -1;
    if (s + 1 < disc.sessions.size() && !disc.sessions[s + 1].tracks.empty())
      next = disc.sessions[s + 1].tracks.front().start - disc.sessions[s + 1].tracks.front().pregap - 150;
    else if (s + 1 == disc.sessions.size() && disc.Appendable()) next = disc.NextWritable() - 150;
    if (next >= 0) {
      uint8_t msf[3], pmsf[3];
      point(next, msf);
      point(disc.capacity, pmsf);
      add(0, 0xB0, msf, pmsf);
    }
  }
}

int Drive::ReadToc(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const Disc& disc = *m_disc;
  int format = cdb[2] & 0x0F;
  if (format == 0) format = cdb[9] >> 6;
  const bool msf = (cdb[1] & 0x02) != 0;
  const int from = cdb[6];
  r.assign(4, 0);
  if (format == 0) {
    if (IsDvd(disc.profile) && disc.IsBlank()) return Check(5, 0x24, 0);
    auto add = [&](uint8_t control, uint8_t number, int32_t address) {
      uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | control), number, 0, 0, 0, 0, 0};
      if (msf) Msf(address, d + 5);
      else win32::PutBe32(d + 4, static_cast<uint32_t>(address));
      r.insert(r.end(), d, d + 8);
    };
    if (disc.IsBlank()) {
      r[2] = r[3] = 1;
      if (from > 1 && from != 0xAA) return Check(5, 0x24, 0);
      add(0, 0xAA, disc.capacity);
    } else {
      int firstNumber = 0, lastNumber = 0;
      uint8_t lastControl = 0;
      for (const Session& s : disc.sessions)
        for (const Track& t : s.tracks) {
          if (firstNumber == 0) firstNumber = t.number;
          lastNumber = t.number;
          lastControl = t.control;
          if (t.number >= from && !t.open) add(t.control, static_cast<uint8_t>(t.number), t.start);
        }
      if (from > lastNumber && from != 0xAA) return Check(5, 0x24, 0);
      r[2] = static_cast<uint8_t>(firstNumber);
      r[3] = static_cast<uint8_t>(lastNumber);
      add(lastControl, 0xAA, disc.LastLeadOut());
    }
  } else if (format == 1) {
    // The last complete session and its first track: a session whose
    // tracks are written but that is not closed yet is left out, and a
    // disc without a complete session has none to report.
    int count = 0;
    const Session* last = nullptr;
    for (const Session& s : disc.sessions)
      if (!s.tracks.empty() && s.closed) ++count, last = &s;
    if (last == nullptr) return Check(5, 0x24, 0);
    r[2] = 1;
    r[3] = static_cast<uint8_t>(count);
    // clang-format off
    uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | last->tracks.front().control),
                    static_cast<uint8_t>(last->tracks.front().number), 0, 0, 0, 0, 0};
    // clang-format on
    if (msf) Msf(last->tracks.front().start, d + 5);
    else win32::PutBe32(d + 4, static_cast<uint32_t>(last->tracks.front().start));
    r.insert(r.end(), d, d + 8);
  } else if (format == 2) {
    if (disc.IsBlank() || IsDvd(disc.profile)) return Check(5, 0x24, 0);
    FullToc(r);
    int count = 0;
    for (const Session& s : disc.sessions)
      if (!s.tracks.empty()) ++count;
    r[2] = 1;
    r[3] = static_cast<uint8_t>(count);
  } else if (format == 4) {  // ATIP
    if (disc.profile != kCdR && disc.profile != kCdRw) return Check(5, 0x24, 0);
    r.resize(28, 0);
    r[4] = 0x80 | 0x50 | 0x04;  // indicative writing power, reference speed
    r[6] = static_cast<uint8_t>(0x80 | (disc.profile == kCdRw ? 0x40 | 0x08 : 0x00));  // CD-RW high speed
    Msf(kLeadInStart, &r[8]);                                                          // start of the lead-in
    Msf(disc.capacity, &r[12]);
    r[8 + 3] = 0;
  } else if (format == 5) {  // CD-Text
    if (IsDvd(disc.profile)) return Check(5, 0x24, 0);
    r.insert(r.end(), disc.cdText.begin(), disc.cdText.end());
  } else {
    return Check(5, 0x24, 0);
  }
  win32::PutBe16(&r[0], static_cast<uint32_t>(r.size() - 2));
  return kGood;
}

// ---- GET CONFIGURATION ------------------------------------------------------------

int Drive::GetConfiguration(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const int rt = cdb[1] & 3;
  const uint32_t start = win32::GetBe16(cdb + 2);
  const uint16_t current = m_disc != nullptr ? m_disc->profile : 0;
  const bool cdMedium = current != 0 && !IsDvd(current);
  const bool dvdMedium = current != 0 && IsDvd(current);
  std::vector<uint16_t> profiles;
  for (uint16_t p : {kDvdPlusRDl, kDvdRDlSequential, kDvdRam, kDvdPlusRw, kDvdPlusR, kDvdRwRestricted, kDvdRwSequential,
                     kDvdR, kDvdRom, kCdRw, kCdR, kCdRom}) {
    if (Writes(p) || (p == kCdRom) || (p == kDvdRom && ReadsDvd())) profiles.push_back(p);
  }
  struct Feature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> body;
  };
  std::vector<Feature> features;
  {
    std::vector<uint8_t> list;
    for (uint16_t p : profiles) {
      const uint8_t d[4] = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), static_cast<uint8_t>(p == current),
                            0};
      list.insert(list.end(), d, d + 4);
    }
    features.push_back({0x0000, true, list});
  }
  features.push_back({0x0001, true, {0, 0, 0, 2, 1, 0, 0, 0}});  // core: ATAPI
  features.push_back({0x0003, true, {0x29, 0, 0, 0}});           // removable medium, tray
  features.push_back({0x001D, cdMedium, {}});                    // multi-read
  features.push_back({0x001E, cdMedium, {0x03, 0, 0, 0}});       // CD read: CD-Text, C2
  if (ReadsDvd()) features.push_back({0x001F, dvdMedium, {0, 0, 0, 0}});
  const bool cdWriter = Writes(kCdR);
  if (cdWriter) {
    const uint8_t rw = Writes(kCdRw) ? 0x02 : 0;
    features.push_back({0x002D, cdMedium && Writes(current), {static_cast<uint8_t>(0x40 | 0x04 | rw | 0x01), 0, 0, 0}});
    features.push_back({0x002E,
                        cdMedium && Writes(current),
                        {static_cast<uint8_t>(0x40 | 0x20 | 0x10 | 0x08 | 0x04 | rw | 0x01), 0, 0, 0}});
  }
  if (Writes(kDvdPlusRw)) features.push_back({0x002A, current == kDvdPlusRw, {0x01, 0, 0, 0}});
  if (Writes(kDvdPlusR)) features.push_back({0x002B, current == kDvdPlusR, {0x01, 0, 0, 0}});
  if (Writes(kDvdR))
    features.push_back({0x002F,
                        current == kDvdR || current == kDvdRwSequential,
                        {static_cast<uint8_t>(0x40 | 0x04 | (Writes(kDvdRwSequential) ? 0x02 : 0)), 0, 0, 0}});
  r.assign(8, 0);
  win32::PutBe16(&r[6], current);
  for (const Feature& f : features) {
    if (f.code < start) continue;
    if (rt == 1 && !f.current) continue;
    if (rt == 2 && f.code != start) continue;
    const uint8_t head[4] = {static_cast<uint8_t>(f.code >> 8), static_cast<uint8_t>(f.code),
                             static_cast<uint8_t>(0x03 & (f.current ? 0x03 : 0x02)),
                             static_cast<uint8_t>(f.body.size())};
    r.insert(r.end(), head, head + 4);
    r.insert(r.end(), f.body.begin(), f.body.end());
  }
  win32::PutBe32(&r[0], static_cast<uint32_t>(r.size() - 4));
  return kGood;
}

// ---- mode pages -----------------------------------------------------------------------

void Drive::ModePage(int page, std::vector<uint8_t>& r) {
  if (page != 0x01 && page != 0x05 && page != 0x2A) {
    for (const auto& [code, bytes] : m_vendorPages)
      if (code == page) {
        r.insert(r.end(), bytes.begin(), bytes.end());
        return;
      }
    // Not selected yet: the page as the drive starts, vendor page 30h with
    // its link (bit 0) and speed (bit 5) options on.
    std::vector<uint8_t> fresh(page == 0x30 ? 16 : 8, 0);
    fresh[0] = static_cast<uint8_t>(page);
    fresh[1] = static_cast<uint8_t>(fresh.size() - 2);
    if (page == 0x30) fresh[2] = 0x21;
    r.insert(r.end(), fresh.begin(), fresh.end());
    return;
  }
  if (page == 0x01) {
    uint8_t p[12] = {0x01, 0x0A};
    std::memcpy(p + 2, m_page1 + 2, 10);
    r.insert(r.end(), p, p + 12);
  } else if (page == 0x05) {
    uint8_t p[52] = {};
    std::memcpy(p, m_page5, sizeof(p));
    p[0] = 0x05;
    p[1] = 0x32;
    p[2] = static_cast<uint8_t>((m_bufe ? 0x40 : 0) | (m_testWrite ? 0x10 : 0) | m_writeType);
    p[3] = static_cast<uint8_t>((m_multiSession << 6) | (p[3] & 0x3F));
    p[4] = m_blockType;
    r.insert(r.end(), p, p + sizeof(p));
  } else if (page == 0x2A) {
    uint8_t p[32] = {0x2A, 0x1E};
    const bool dvd = ReadsDvd();
    p[2] = static_cast<uint8_t>(0x03 | (dvd ? 0x08 | 0x10 : 0) | (Writes(kDvdRam) ? 0x20 : 0));
    p[3] = static_cast<uint8_t>((Writes(kCdR) ? 0x01 | 0x04 : 0) | (Writes(kCdRw) ? 0x02 : 0) |
                                (Writes(kDvdR) ? 0x10 : 0) | (Writes(kDvdRam) ? 0x20 : 0));
    p[4] = static_cast<uint8_t>(0x40 | 0x01 | (Writes(kCdR) ? 0x80 : 0));
    p[5] = 0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x40;
    p[6] = 0x29;                                // lock, eject, tray
    const uint32_t readKb = dvd ? 8467 : 8467;  // 48x CD
    win32::PutBe16(p + 8, readKb);
    win32::PutBe16(p + 10, 256);
    win32::PutBe16(p + 12, 2048);  // buffer, KB
    win32::PutBe16(p + 14, m_readSpeed == 0xFFFF ? readKb : m_readSpeed);
    win32::PutBe16(p + 18, Writes(kCdR) ? 8467 : 0);
    win32::PutBe16(p + 20, Writes(kCdR) ? (m_writeSpeed == 0xFFFF ? 8467 : m_writeSpeed) : 0);
    r.insert(r.end(), p, p + sizeof(p));
  }
}

int Drive::ModeSense(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const bool six = cdb[0] == 0x1A;
  const int page = cdb[2] & 0x3F;
  if (six && page == 0x3F && Has("sony")) {
    SonyPages(r);
    return kGood;
  }
  std::vector<uint8_t> pages;
  if (page == 0x00 && Older()) {
    // No page: the header and the block descriptor.
  } else if (page == 0x3F) {
    for (int p : {0x01, 0x05, 0x2A}) ModePage(p, pages);
    for (int p = 0x20; p < 0x3F; ++p)
      if (p != 0x2A && HasPage(p)) ModePage(p, pages);
  } else if (page == 0x01 || page == 0x05 || page == 0x2A || HasPage(page)) {
    ModePage(page, pages);
  } else {
    return Check(5, 0x24, 0);
  }
  if (six) {
    // Header and, unless DBD, one block descriptor with the block length.
    const bool descriptor = (cdb[1] & 0x08) == 0;
    r.assign(4, 0);
    if (descriptor) {
      r[3] = 8;
      r.resize(12, 0);
      win32::PutBe24(&r[4 + 5], m_blockLength);
    }
    r.insert(r.end(), pages.begin(), pages.end());
    r[0] = static_cast<uint8_t>(std::min<size_t>(255, r.size() - 1));
    if (Has("philips") && m_disc != nullptr && m_disc->IsBlank()) r[1] = 8;  // medium type: blank
  } else {
    r.assign(8, 0);
    r.insert(r.end(), pages.begin(), pages.end());
    win32::PutBe16(&r[0], static_cast<uint32_t>(r.size() - 2));
  }
  return kGood;
}

int Drive::ModeSelect(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < 10) return Check(5, 0x1A, 0);  // parameter list length error
  const uint32_t blockDescriptors = win32::GetBe16(data + 6);
  const uint32_t at = 8 + blockDescriptors;
  if (at + 2 > length) return Check(5, 0x1A, 0);
  if (blockDescriptors >= 8) {
    const uint32_t size = win32::GetBe24(data + 8 + 5);
    if (size != 2048 && size != 2336 && size != 2352) return Check(5, 0x26, 0);
    m_blockLength = size;
  }
  return ModeSelectPages(data + at, length - at);
}

// The pages of a MODE SELECT parameter list, one after the other.
int Drive::ModeSelectPages(const uint8_t* pages, uint32_t length) {
  uint32_t at = 0;
  while (at + 2 <= length) {
    const uint8_t* p = pages + at;
    const int page = p[0] & 0x3F;
    const uint32_t size = std::min<uint32_t>(2u + p[1], length - at);
    if (page == 0 && p[1] == 0) break;  // padding after the last page
    if (page == 0x01) {
      std::memcpy(m_page1 + 2, p + 2, std::min<uint32_t>(10, size - 2));
    } else if (page == 0x05) {
      if (!Writes(kCdR) && !Writes(kDvdR) && !Writes(kDvdPlusR)) return Check(5, 0x26, 0);
      if (size < 16) return Check(5, 0x1A, 0);
      const uint8_t writeType = p[2] & 0x0F, blockType = p[4] & 0x0F;
      if (writeType > 3) return Check(5, 0x26, 0);
      if (writeType == 3 && (blockType < 1 || blockType > 3)) return Check(5, 0x26, 0);
      if (writeType != 3 && !(blockType <= 3 || (blockType >= 8 && blockType <= 13))) return Check(5, 0x26, 0);
      std::memcpy(m_page5, p, std::min<uint32_t>(sizeof(m_page5), size));
      m_writeType = writeType;
      m_blockType = blockType;
      m_testWrite = (p[2] >> 4) & 1;
      m_bufe = (p[2] >> 6) & 1;
      m_multiSession = static_cast<uint8_t>(p[3] >> 6);
    } else if (HasPage(page)) {
      if (Older() && OlderModeSelect(page, p, size) != kGood) return kCheck;
      std::vector<uint8_t> bytes(p, p + size);
      bytes[0] = static_cast<uint8_t>(page);
      bool stored = false;
      for (auto& [code, kept] : m_vendorPages)
        if (code == page) kept = bytes, stored = true;
      if (!stored) m_vendorPages.emplace_back(page, bytes);
    } else {
      return Check(5, 0x26, 0);  // invalid field in parameter list
    }
    at += size;
  }
  return kGood;
}

// GET EVENT STATUS NOTIFICATION, polled: the media class only.
int Drive::EventStatus(const uint8_t* cdb, std::vector<uint8_t>& r) {
  if ((cdb[1] & 1) == 0) return Check(5, 0x24, 0);
  if ((cdb[4] & 0x10) == 0) {
    r = {0, 2, 0x80, 0x10};  // no event of the classes asked for
    return kGood;
  }
  r.assign(8, 0);
  win32::PutBe16(&r[0], 6);
  r[2] = 4;
  r[3] = 0x10;
  r[4] = m_mediaEvent;
  r[5] = static_cast<uint8_t>((m_disc != nullptr ? 2 : 0) | (m_disc == nullptr && m_ejectedDisc != nullptr ? 1 : 0));
  m_mediaEvent = 0;
  return kGood;
}

// ---- READ CD with the Q sub-channel ------------------------------------------------

int Drive::StreamShift(int32_t lba, uint32_t count) {
  // A drive reading audio finds its place again after a seek only to a few
  // samples; a read that continues the previous one continues its stream.
  if (m_jitter > 0 && lba != m_streamNext) {
    m_jitterState = m_jitterState * 1103515245u + 12345u;
    m_streamShift = static_cast<int>((m_jitterState >> 16) % static_cast<uint32_t>(2 * m_jitter + 1)) - m_jitter;
  }
  if (m_jitter == 0) m_streamShift = 0;
  m_streamNext = lba + static_cast<int32_t>(count);
  return m_streamShift;
}

void Drive::AudioBlock(const Disc& disc, int32_t lba, int shift, uint8_t* out) {
  if (disc.Damaged(disc.unstable, lba, 1)) {
    for (int i = 0; i < 2352; ++i) {
      m_jitterState = m_jitterState * 1103515245u + 12345u;
      out[i] = static_cast<uint8_t>(m_jitterState >> 16);
    }
    return;
  }
  if (shift == 0) {
    disc.ReadRaw(lba, out);
    return;
  }
  uint8_t blocks[3][2352];
  disc.ReadRaw(lba - 1, blocks[0]);
  disc.ReadRaw(lba, blocks[1]);
  disc.ReadRaw(lba + 1, blocks[2]);
  const int from = 2352 + shift * 4;
  for (int i = 0; i < 2352; ++i) {
    const int at = from + i;
    out[i] = blocks[at / 2352][at % 2352];
  }
}

int Drive::ReadCd(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const Disc& disc = *m_disc;
  if (IsDvd(disc.profile)) return Check(5, 0x30, 0x02);
  const int32_t lba = static_cast<int32_t>(win32::GetBe32(cdb + 2));
  const uint32_t count = win32::GetBe24(cdb + 6);
  const uint8_t fields = cdb[9], sub = cdb[10] & 7;
  const int expected = (cdb[1] >> 2) & 7;
  for (uint32_t i = 0; i < count; ++i) {
    const Track* track = disc.TrackAt(lba + static_cast<int32_t>(i));
    if (track == nullptr) return Check(5, 0x21, 0);
    if ((expected == 1 && track->mode != 0) || (expected >= 2 && track->mode == 0)) return Check(5, 0x64, 0);
  }
  if (disc.Damaged(disc.unreadable, lba, count)) return Check(3, 0x11, 0x05);
  const int shift = StreamShift(lba, count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t a = lba + static_cast<int32_t>(i);
    const Track* track = disc.TrackAt(a);
    if (track->mode == 0) {
      if (fields != 0) {
        uint8_t raw[2352];
        AudioBlock(disc, a, shift, raw);
        r.insert(r.end(), raw, raw + 2352);
      }
    } else if (fields == 0x10) {
      uint8_t user[2048];
      disc.ReadUser(a, user);
      r.insert(r.end(), user, user + 2048);
    } else if (fields != 0) {
      // A raw data sector, of which byte 9 chooses the fields.
      uint8_t sector[2352];
      RawSector(a, *track, sector);
      const int headers = (fields >> 5) & 3;
      const int user = track->mode == 2 ? 24 : 16, edc = user + 2048;
      if (fields & 0x80) r.insert(r.end(), sector, sector + 12);
      if (headers & 1) r.insert(r.end(), sector + 12, sector + 16);
      if ((headers & 2) && track->mode == 2) r.insert(r.end(), sector + 16, sector + 24);
      if (fields & 0x10) r.insert(r.end(), sector + user, sector + edc);
      if (fields & 0x08) r.insert(r.end(), sector + edc, sector + 2352);
    }
    if (sub == 1 || sub == 2) {
      uint8_t q[12];
      QFor(a, *track, q);
      if (sub == 2) {
        r.insert(r.end(), q, q + 12);
        r.insert(r.end(), 4, 0);
      } else {
        uint8_t pw[96];
        RawPw(q, pw);
        r.insert(r.end(), pw, pw + 96);
      }
    }
  }
  m_lastRead = lba + static_cast<int32_t>(count) - 1;
  return kGood;
}

void Drive::RawSector(int32_t a, const Track& track, uint8_t* out) {
  const Disc& disc = *m_disc;
  if (track.mode == 0) {
    disc.ReadRaw(a, out);
    return;
  }
  if (disc.WrittenRaw(a, out)) return;
  static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  // An image that holds raw sectors gives them as recorded.
  disc.ReadRaw(a, out);
  if (std::memcmp(out, sync, sizeof(sync)) == 0) return;
  std::memset(out, 0, 2352);
  std::memcpy(out, sync, sizeof(sync));
  Msf(a, out + 12, true);
  out[15] = static_cast<uint8_t>(track.mode);
  disc.ReadUser(a, out + (track.mode == 2 ? 24 : 16));
}

// READ CD-DA (vendor D8h): whole sectors as on the disc, data sectors
// scrambled, with sub-channel by byte 10: 0 none, 1 P-Q (16 bytes), 2 raw
// P-W (96 bytes), 3 the P-W bytes alone.
int Drive::ReadCdDa(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const Disc& disc = *m_disc;
  if (IsDvd(disc.profile)) return Check(5, 0x30, 0x02);
  const int32_t lba = static_cast<int32_t>(win32::GetBe32(cdb + 2));
  const uint32_t count = win32::GetBe32(cdb + 6);
  const int sub = cdb[10];
  if (sub > 3) return Check(5, 0x24, 0);
  for (uint32_t i = 0; i < count; ++i)
    if (disc.TrackAt(lba + static_cast<int32_t>(i)) == nullptr) return Check(5, 0x21, 0);
  if (disc.Damaged(disc.unreadable, lba, count)) return Check(3, 0x11, 0x05);
  const int shift = StreamShift(lba, count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t a = lba + static_cast<int32_t>(i);
    const Track* track = disc.TrackAt(a);
    if (sub != 3) {
      uint8_t sector[2352];
      if (track->mode == 0) AudioBlock(disc, a, shift, sector);
      else RawSector(a, *track, sector);
      if (track->mode != 0) Scramble(sector);
      r.insert(r.end(), sector, sector + 2352);
    }
    if (sub != 0) {
      uint8_t q[12];
      QFor(a, *track, q);
      if (sub == 1) {
        r.insert(r.end(), q, q + 12);
        r.insert(r.end(), 4, 0);
      } else {
        uint8_t pw[96];
        RawPw(q, pw);
        r.insert(r.end(), pw, pw + 96);
      }
    }
    m_lastRead = a;
  }
  return kGood;
}

// ---- writing ----------------------------------------------------------------------

int Drive::WriteBlocks(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  Disc& disc = *m_disc;
  if (!Writes(disc.profile)) return Check(5, 0x30, 0x05);  // cannot write medium: incompatible format
  const bool dvd = IsDvd(disc.profile);
  const uint32_t bytes = dvd ? 2048 : BlockBytes(m_blockType);
  if (data == nullptr || length < count * bytes) return Check(5, 0x24, 0);
  if (writeMicroseconds != 0) std::this_thread::sleep_for(std::chrono::microseconds(writeMicroseconds));
  if (m_testWrite) return 0;
  const bool overwrite = disc.profile == kDvdPlusRw || disc.profile == kDvdRam || disc.profile == kDvdRwRestricted;
  if (!overwrite) {
    const int32_t nwa = disc.NextWritable();
    if (nwa < 0) return Check(5, 0x21, 0x02);
    if (lba != nwa) return Check(5, 0x21, 0x02);  // invalid address for write
    if (lba + static_cast<int32_t>(count) > disc.capacity) return Check(5, 0x21, 0x02);
    if (disc.sessions.empty() || disc.sessions.back().closed) {
      Session session;
      session.closed = false;
      disc.sessions.push_back(session);
    }
    Session& session = disc.sessions.back();
    if (session.tracks.empty() || !session.tracks.back().open) {
      // The first session's format (the write parameters' session format:
      // CD-DA/CD-ROM, CD-I or CD-ROM XA) is the disc type the drive reports.
      if (disc.TrackCount() == 0 && !dvd) disc.discType = m_page5[8];
      Track track;
      track.number = disc.TrackCount() + 1;
      track.session = static_cast<int>(disc.sessions.size());
      track.mode = dvd ? 1 : (m_blockType <= 3 ? 0 : m_blockType == 8 ? 1 : 2);
      track.control = track.mode == 0 ? 0 : 4;
      track.start = lba;
      track.pregap = 150;
      track.open = true;
      session.tracks.push_back(track);
    }
    session.tracks.back().length += static_cast<int32_t>(count);
  } else {
    if (disc.sessions.empty()) disc.sessions.emplace_back();
    Session& session = disc.sessions.back();
    if (session.tracks.empty()) {
      Track track;
      track.control = 4;
      track.mode = 1;
      session.tracks.push_back(track);
    }
    Track& t = session.tracks.back();
    t.length = std::max(t.length, lba + static_cast<int32_t>(count));
    session.leadOut = t.length;
    session.closed = true;
  }
  if (Has("discard")) return kGood;  // layout kept, data not (benchmarks)
  for (uint32_t i = 0; i < count; ++i) disc.Write(lba + static_cast<int32_t>(i), data + i * bytes, bytes);
  return kGood;
}

int Drive::ReadTrackInfo(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const Disc& disc = *m_disc;
  const int type = cdb[1] & 3;
  const uint32_t address = win32::GetBe32(cdb + 2);
  r.assign(40, 0);
  win32::PutBe16(&r[0], 38);
  const Track* track = nullptr;
  if (type == 1 && address != 0xFF) track = disc.FindTrack(static_cast<int>(address));
  else if (type == 0) track = disc.TrackAt(static_cast<int32_t>(address));
  else if (type == 2 && address >= 1 && address <= disc.sessions.size() && !disc.sessions[address - 1].tracks.empty())
    track = &disc.sessions[address - 1].tracks.front();
  const bool invisible = (type == 1 && (address == 0xFF || address == static_cast<uint32_t>(disc.TrackCount() + 1)));
  if (track != nullptr && !track->open) {
    r[2] = static_cast<uint8_t>(track->number);
    r[3] = static_cast<uint8_t>(track->session);
    r[5] = track->control;
    r[6] = static_cast<uint8_t>(track->mode == 2 ? 2 : 1);
    win32::PutBe32(&r[8], static_cast<uint32_t>(track->start));
    win32::PutBe32(&r[24], static_cast<uint32_t>(track->length));
    win32::PutBe32(&r[28], static_cast<uint32_t>(track->start + track->length - 1));
    win32::PutBe32(&r[36], static_cast<uint32_t>(track->start + track->length));
    return kGood;
  }
  if (track != nullptr || invisible) {
    // The track being written, or the invisible track after the last.
    const int32_t nwa = disc.NextWritable();
    if (nwa < 0) return Check(5, 0x24, 0);
    const int32_t start = track != nullptr ? track->start : nwa;
    r[2] = static_cast<uint8_t>(track != nullptr ? track->number : disc.TrackCount() + 1);
    r[3] = static_cast<uint8_t>(
        disc.sessions.empty() ? 1 : (disc.sessions.back().closed ? disc.sessions.size() + 1 : disc.sessions.size()));
    r[5] = 0x04;
    r[6] = static_cast<uint8_t>(0x40 | 0x01);  // blank
    r[7] = 0x01;                               // next writable address valid
    win32::PutBe32(&r[8], static_cast<uint32_t>(start));
    win32::PutBe32(&r[12], static_cast<uint32_t>(nwa));
    win32::PutBe32(&r[16], static_cast<uint32_t>(std::max<int32_t>(0, disc.capacity - nwa)));
    win32::PutBe32(&r[24], static_cast<uint32_t>(std::max<int32_t>(0, disc.capacity - start)));
    win32::PutBe32(&r[36], static_cast<uint32_t>(disc.capacity));
    return kGood;
  }
  return Check(5, 0x24, 0);
}

int Drive::Close(const uint8_t* cdb) {
  Disc& disc = *m_disc;
  if (!Writes(disc.profile)) return Check(5, 0x30, 0x05);
  const int function = cdb[2] & 7;
  // A test write closes nothing: the disc stays as it was.
  if (m_testWrite) return kGood;
  if (disc.sessions.empty()) return Check(5, 0x2C, 0);  // command sequence error
  Session& session = disc.sessions.back();
  if (function == 1) {
    if (!session.tracks.empty()) session.tracks.back().open = false;
  } else if (function == 2 || function == 5 || function == 6) {
    if (session.tracks.empty()) return Check(5, 0x2C, 0);
    for (Track& t : session.tracks) t.open = false;
    session.closed = true;
    session.leadOut = session.tracks.back().start + session.tracks.back().length;
    disc.finalized = m_multiSession != 3;
  } else if (function == 0 || function == 3) {
    // Stop a background format; close the DVD+RW session.
  } else {
    return Check(5, 0x24, 0);
  }
  Dump();
  return kGood;
}

// ---- session at once -------------------------------------------------------------------

// A cue sheet (8-byte entries: CTL/ADR, TNO, index, data form, SCMS, absolute
// M, S, F) lays out the session that the following writes fill from its
// first address on.
int Drive::SendCueSheet(const uint8_t* data, uint32_t length) {
  Disc& disc = *m_disc;
  if (!Writes(disc.profile) || IsDvd(disc.profile)) return Check(5, 0x30, 0x05);
  if (m_writeType != 2) return Check(5, 0x2C, 0);
  if (data == nullptr || length < 16 || length % 8 != 0) return Check(5, 0x26, 0);
  if (!disc.IsBlank() && !disc.Appendable()) return Check(5, 0x21, 0x02);
  // A session at once cannot begin while the last session is incomplete:
  // it has to be closed first (command sequence error).
  if (!disc.sessions.empty() && !disc.sessions.back().closed && !disc.sessions.back().tracks.empty())
    return Check(5, 0x2C, 0);
  m_cueFreeSize = m_cueHostLeadOut = m_cueAutoClose = false;
  // Bytes the host sends per block of a data form: the main data (none
  // for forms the drive generates) and 96 bytes of R-W when bits 6-7 ask.
  auto bytesOf = [](uint8_t form) -> uint32_t {
    uint32_t main = 2352;
    switch (form & 0x3F) {
      case 0x01:
      case 0x14:
      case 0x24: main = 0; break;
      case 0x10: main = 2048; break;
      case 0x20: main = 2336; break;
      default: break;
    }
    return main + ((form & 0xC0) != 0 ? 96 : 0);
  };
  Session session;
  session.closed = false;
  std::vector<std::pair<int, uint32_t>> sizes;
  int32_t first = 0, leadOut = -1;
  bool any = false, leadInText = false;
  for (uint32_t at = 0; at < length; at += 8) {
    const uint8_t* e = data + at;
    const int tno = e[1], index = e[2];
    if ((e[0] & 0x0F) != 1) continue;  // catalogue and ISRC entries
    const int32_t lba = (e[5] * 60 + e[6]) * 75 + e[7] - 150;
    if (tno == 0) {
      leadInText = (e[3] & 0xC0) != 0;
      continue;
    }
    if (!any) first = lba, any = true;
    if (tno == 0xAA) {
      leadOut = lba;
      continue;
    }
    if (tno < 1 || tno > 99) continue;
    const uint8_t form = e[3] & 0x3F;
    if (index == 0 || (index == 1 && (session.tracks.empty() || session.tracks.back().number != tno))) {
      if (session.tracks.empty() || session.tracks.back().number != tno) {
        Track t;
        t.number = tno;
        t.session = static_cast<int>(disc.sessions.size()) + (disc.IsBlank() ? 0 : 1);
        t.control = static_cast<uint8_t>(e[0] >> 4);
        t.mode = form <= 0x01 ? 0 : form < 0x20 ? 1 : 2;
        t.start = lba;
        session.tracks.push_back(t);
        sizes.emplace_back(tno, bytesOf(e[3]));
      }
    }
    Track& t = session.tracks.back();
    if (index == 1) {
      t.pregap = lba - t.start + t.pregap;
      t.start = lba;
    }
  }
  if (session.tracks.empty() || leadOut < 0) return Check(5, 0x26, 0);
  for (size_t i = 0; i < session.tracks.size(); ++i) {
    const Track& next = i + 1 < session.tracks.size() ? session.tracks[i + 1] : session.tracks[i];
    const int32_t end = i + 1 < session.tracks.size() ? next.start - next.pregap : leadOut;
    session.tracks[i].length = end - session.tracks[i].start;
  }
  session.leadOut = leadOut;
  const int32_t nwa = disc.NextWritable();
  // A test write lays the session out as a real one would be, for the
  // writes that follow, and gives the disc back as it was at its end.
  EndTestSession();
  m_cueTest = m_testWrite != 0;
  if (m_cueTest) {
    m_cueTestSessions = disc.sessions;
    m_cueTestFinalized = disc.finalized;
    m_cueTestDiscType = disc.discType;
  }
  if (disc.IsBlank()) {
    disc.sessions.clear();
    // The session's format in the write parameters (CD-DA/CD-ROM, CD-I or
    // CD-ROM XA) becomes the disc type, as for a track at once.
    disc.discType = m_page5[8];
  }
  disc.sessions.push_back(session);
  m_cueActive = true;
  m_cueFirst = first;
  // With CD-Text the host writes the lead-in too: 96 bytes of R-W a block.
  m_cueNext = leadInText ? (disc.sessions.size() == 1 ? kLeadInStart : nwa - 150 - 4500) : first;
  m_cueLeadOut = leadOut;
  m_cueBlockBytes = sizes;
  if (leadInText) m_leadInPacks.clear();
  return kGood;
}

int Drive::WriteSessionAtOnce(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  Disc& disc = *m_disc;
  // Every WRITE takes its time, in every write type.
  if (writeMicroseconds != 0) std::this_thread::sleep_for(std::chrono::microseconds(writeMicroseconds));
  // Vendor layouts: the blocks take the bytes each WRITE carries, and the
  // host may write the lead-in (discarded unless it is R-W) and the lead-out.
  const int32_t limit = m_cueHostLeadOut ? disc.capacity + kVendorLeadOut : m_cueLeadOut;
  if (lba != m_cueNext || lba + static_cast<int32_t>(count) > limit) return Check(5, 0x21, 0x02);
  const uint32_t given = (m_cueFreeSize && count > 0) ? length / count : 0;
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t a = lba + static_cast<int32_t>(i);
    if (a < m_cueFirst) {  // the lead-in's R-W
      const uint32_t bytes = given != 0 ? given : 96;
      if (data == nullptr || at + bytes > length) return Check(5, 0x24, 0);
      if (bytes == 96) CollectPacks(data + at);
      at += bytes;
      continue;
    }
    if (a >= m_cueLeadOut) {  // the lead-out the host writes
      at += given != 0 ? given : 2352;
      continue;
    }
    Track* track = nullptr;
    for (Track& t : disc.sessions.back().tracks)
      if (a >= t.start - t.pregap) track = &t;
    uint32_t bytes = 2352;
    for (const auto& [number, size] : m_cueBlockBytes)
      if (track != nullptr && number == track->number) bytes = size;
    if (given != 0) {
      bytes = given;
      if (track != nullptr && (track->control & 4) && a >= track->start) track->mode = bytes == 2336 ? 2 : 1;
    }
    if (data == nullptr || at + bytes > length) return Check(5, 0x24, 0);
    if (!m_testWrite) disc.Write(a, data + at, bytes);
    at += bytes;
  }
  m_cueNext = lba + static_cast<int32_t>(count);
  if (m_cueAutoClose && m_cueNext >= m_cueLeadOut) {
    FinishVendorSession(m_cueLeadOut);
    EndTestSession();
  }
  return kGood;
}

// The end of a session laid out during a test write: the disc gets its
// sessions back. False when no test session was laid out.
bool Drive::EndTestSession() {
  if (!m_cueTest) return false;
  m_cueTest = false;
  if (m_disc != nullptr) {
    m_disc->sessions = m_cueTestSessions;
    m_disc->finalized = m_cueTestFinalized;
    m_disc->discType = m_cueTestDiscType;
  }
  m_cueTestSessions.clear();
  return true;
}

// ---- raw writing -------------------------------------------------------------------------

// Write type 3: the host sends whole blocks with their sub-channel, lead-in
// first (from the lead-in start the disc information gives), then the
// program area and the lead-out, in one stream; a later session may follow
// in the same stream with its own lead-in. The drive learns the layout from
// the Q sub-channel: track numbers, index 0 for pre-gaps, AAh for the
// lead-out. Data blocks arrive scrambled and are kept descrambled.
int Drive::WriteRaw(int32_t lba, uint32_t count, const uint8_t* data, uint32_t length) {
  Disc& disc = *m_disc;
  if (writeMicroseconds != 0) std::this_thread::sleep_for(std::chrono::microseconds(writeMicroseconds));
  if (!Writes(disc.profile)) return Check(5, 0x30, 0x05);
  const uint32_t bytes = BlockBytes(m_blockType);
  if (data == nullptr || length < count * bytes) return Check(5, 0x24, 0);
  if (!m_rawActive) {
    const int32_t nwa = disc.NextWritable();
    if (nwa < 0) return Check(5, 0x21, 0x02);
    const int32_t leadIn = disc.IsBlank() ? kLeadInStart : nwa - 150 - 4500;
    if (lba != leadIn) return Check(5, 0x21, 0x02);
    m_rawActive = true;
    m_rawLeadOut = true;  // no session of this stream begun yet
    m_rawGap = false;
    m_rawNext = lba;
    m_rawFirstSession = disc.IsBlank() ? 0 : disc.sessions.size();
    m_leadInPacks.clear();
  }
  if (lba != m_rawNext) return Check(5, 0x21, 0x02);
  if (lba + static_cast<int32_t>(count) > disc.capacity + 6750) return Check(5, 0x21, 0x02);
  uint8_t lastTno = 0, lastIndex = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t a = lba + static_cast<int32_t>(i);
    const uint8_t* block = data + static_cast<size_t>(i) * bytes;
    uint8_t q[12];
    QOf(block + 2352, bytes - 2352, q);
    uint8_t tno = q[1], index = q[2];
    const uint8_t control = static_cast<uint8_t>(q[0] >> 4);
    if ((q[0] & 0x0F) != 1) {  // catalogue or ISRC: the position of the block before
      tno = lastTno;
      index = lastIndex;
    }
    lastTno = tno;
    lastIndex = index;
    if (tno == 0) {  // lead-in
      if (bytes == 2448) CollectPacks(block + 2352);
      continue;
    }
    if (tno == 0xAA) {  // lead-out
      if (!m_rawLeadOut && !disc.sessions.empty()) {
        Session& session = disc.sessions.back();
        session.leadOut = a;
        for (Track& t : session.tracks) t.open = false;
        m_rawLeadOut = true;
      }
      continue;
    }
    if (m_testWrite) continue;
    if (m_rawLeadOut) {  // the first program block of a new session
      if (disc.IsBlank()) disc.sessions.clear();
      Session session;
      session.closed = false;
      disc.sessions.push_back(session);
      m_rawLeadOut = false;
    }
    Session& session = disc.sessions.back();
    const int number = FromBcd(tno);
    if (session.tracks.empty() || session.tracks.back().number != number) {
      Track track;
      track.number = number;
      track.session = static_cast<int>(disc.sessions.size());
      track.control = control;
      track.start = a;
      track.open = true;
      session.tracks.push_back(track);
      m_rawGap = index == 0;
      m_rawGapStart = a;
    }
    Track& track = session.tracks.back();
    if (m_rawGap && index != 0) {
      track.start = a;
      track.pregap = a - m_rawGapStart;
      m_rawGap = false;
    }
    uint8_t sector[2352];
    std::memcpy(sector, block, sizeof(sector));
    if (control & 4) {
      Scramble(sector);
      track.mode = sector[15] == 2 ? 2 : 1;
      if (track.mode == 2) disc.discType = 0x20;
    }
    disc.Write(a, sector, sizeof(sector));
    track.length = m_rawGap ? 0 : a + 1 - track.start;
  }
  m_rawNext = lba + static_cast<int32_t>(count);
  return kGood;
}

// SYNCHRONIZE CACHE after a lead-out: the sessions of the stream are closed.
void Drive::FinishRaw() {
  Disc& disc = *m_disc;
  for (size_t s = m_rawFirstSession; s < disc.sessions.size(); ++s) disc.sessions[s].closed = true;
  disc.finalized = m_multiSession != 3;
  m_rawActive = false;
  Dump();
}

// The CD-Text packs of a lead-in block: 96 R-W symbols (6 bits each) make
// four packs of 24 symbols, 18 bytes each; a pack counts when its CRC holds.
void Drive::CollectPacks(const uint8_t* subChannel) {
  for (int p = 0; p < 4; ++p) {
    uint8_t pack[18];
    const uint8_t* symbols = subChannel + p * 24;
    for (int g = 0; g < 6; ++g) {
      const uint32_t bits = (static_cast<uint32_t>(symbols[g * 4] & 0x3F) << 18) |
                            (static_cast<uint32_t>(symbols[g * 4 + 1] & 0x3F) << 12) |
                            (static_cast<uint32_t>(symbols[g * 4 + 2] & 0x3F) << 6) | (symbols[g * 4 + 3] & 0x3F);
      pack[g * 3] = static_cast<uint8_t>(bits >> 16);
      pack[g * 3 + 1] = static_cast<uint8_t>(bits >> 8);
      pack[g * 3 + 2] = static_cast<uint8_t>(bits);
    }
    uint16_t crc = 0;
    for (int i = 0; i < 16; ++i) {
      crc ^= static_cast<uint16_t>(pack[i]) << 8;
      for (int b = 0; b < 8; ++b)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    crc = static_cast<uint16_t>(~crc);
    if (pack[0] < 0x80 || pack[16] != (crc >> 8) || pack[17] != (crc & 0xFF)) continue;
    bool seen = false;
    for (size_t at = 0; at + 18 <= m_leadInPacks.size() && !seen; at += 18)
      seen = std::memcmp(&m_leadInPacks[at], pack, 18) == 0;
    if (!seen) m_leadInPacks.insert(m_leadInPacks.end(), pack, pack + 18);
  }
}

// READ SUB-CHANNEL: current position (of the last read), catalog number.
int Drive::ReadSubChannel(const uint8_t* cdb, std::vector<uint8_t>& r) {
  const Disc& disc = *m_disc;
  const int format = cdb[3];
  const bool msf = (cdb[1] & 0x02) != 0;
  r.assign(4, 0);
  r[1] = 0x15;  // no audio status
  if (!(cdb[2] & 0x40)) return kGood;
  if (format == 1) {
    const Track* track = disc.TrackAt(m_lastRead);
    r.resize(16, 0);
    r[4] = 1;
    if (track != nullptr) {
      r[5] = static_cast<uint8_t>((1 << 4) | track->control);
      r[6] = static_cast<uint8_t>(track->number);
      r[7] = m_lastRead < track->start ? 0 : 1;
      if (msf) {
        Msf(m_lastRead, &r[9]);
        Msf(m_lastRead - track->start - 150, &r[13]);
      } else {
        win32::PutBe32(&r[8], static_cast<uint32_t>(m_lastRead));
        win32::PutBe32(&r[12], static_cast<uint32_t>(m_lastRead - track->start));
      }
    }
  } else if (format == 2) {
    r.resize(24, 0);
    r[4] = 2;
    if (disc.mcn.size() == 13) {
      r[8] = 0x80;
      std::memcpy(&r[9], disc.mcn.data(), 13);
    }
  } else if (format == 3) {
    r.resize(24, 0);
    r[4] = 3;
    const Track* track = disc.FindTrack(cdb[6]);
    if (track == nullptr) return Check(5, 0x24, 0);
    r[5] = static_cast<uint8_t>((3 << 4) | track->control);
    r[6] = static_cast<uint8_t>(track->number);
    if (track->isrc.size() == 12) {
      r[8] = 0x80;
      std::memcpy(&r[9], track->isrc.data(), 12);
    }
  } else {
    return Check(5, 0x24, 0);
  }
  win32::PutBe16(&r[2], static_cast<uint32_t>(r.size() - 4));
  return kGood;
}

// The written disc as a CUE sheet and one BIN of 2,352-byte sectors (a DVD
// as an ISO of its blocks); data
// sectors get sync and header (EDC/ECC zero unless written raw). Sessions
// after the first are marked "REM SESSION nn" and follow in the BIN without
// the gap between them.
void Drive::Dump() {
  if (dumpPath.empty() || m_disc == nullptr) return;
  const Disc& disc = *m_disc;
  if (IsDvd(disc.profile)) {
    // A DVD as an image of its 2,048-byte blocks up to the last one written.
    std::ofstream iso(dumpPath + ".iso", std::ios::binary);
    int32_t end = 0;
    for (const Session& s : disc.sessions)
      for (const Track& t : s.tracks) end = std::max(end, t.start + t.length);
    uint8_t block[2048];
    for (int32_t a = 0; a < end; ++a) {
      disc.ReadUser(a, block);
      iso.write(reinterpret_cast<const char*>(block), sizeof(block));
    }
    return;
  }
  const std::string bin = dumpPath + ".bin";
  std::ofstream cue(dumpPath + ".cue");
  std::ofstream data(bin, std::ios::binary);
  const std::string binName = bin.substr(bin.find_last_of('/') + 1);
  cue << "FILE \"" << binName << "\" BINARY\n";
  const bool several = disc.sessions.size() > 1;
  int32_t position = 0;  // disc address of the BIN's next sector
  int32_t shift = 0;     // disc address - BIN position
  for (size_t s = 0; s < disc.sessions.size(); ++s) {
    const Session& session = disc.sessions[s];
    if (session.tracks.empty()) continue;
    if (several || !session.closed) {
      char text[48];
      std::snprintf(text, sizeof(text), "REM SESSION %02d%s\n", static_cast<int>(s + 1),
                    session.closed ? "" : " INCOMPLETE");
      cue << text;
    }
    if (s > 0) {
      const Track& first = session.tracks.front();
      const int32_t from = first.start - std::min(first.pregap, 150);
      shift += from - position;
      position = from;
    }
    for (const Track& t : session.tracks) {
      if (t.length == 0) continue;
      cue << "  TRACK " << (t.number < 10 ? "0" : "") << t.number
          << (t.mode == 0   ? " AUDIO"
              : t.mode == 1 ? " MODE1/2352"
                            : " MODE2/2352")
          << "\n";
      const int32_t gapStart = std::max(position, t.start - t.pregap);
      auto index = [&](int n, int32_t lba) {
        const int32_t f = lba - shift;
        char text[32];
        std::snprintf(text, sizeof(text), "    INDEX %02d %02d:%02d:%02d\n", n, f / 4500, (f / 75) % 60, f % 75);
        cue << text;
      };
      if (gapStart < t.start && (t.number > 1 || s > 0)) index(0, gapStart);
      index(1, t.start);
      uint8_t sector[2352];
      for (int32_t a = position; a < t.start + t.length; ++a) {
        const Track* owner = disc.TrackAt(a);
        if (owner == nullptr) std::memset(sector, 0, sizeof(sector));
        else RawSector(a, *owner, sector);
        data.write(reinterpret_cast<const char*>(sector), sizeof(sector));
      }
      position = t.start + t.length;
    }
  }
}

}  // namespace qelemu

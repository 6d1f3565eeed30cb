// The personalities of the pre-MMC recorders, from their command
// descriptions: Philips (lead-in length EEh, session layout EDh, WRITE
// TRACK E6h, the compacted Mode 2 WRITE 40h, track close EAh, fixation
// E9h), Sony (status page in the mode page list, cue sheet E0h, write E1h,
// codes F8h, track start F5h, track close F0h, session close F1h, abort
// E2h), TEAC (layout E4h/B3h/C2h, area close E1h, fixation E3h, laser test
// ECh) and Yamaha (cue sheet EAh, WRITE TRACK E6h, fixation E9h). A layout
// announced for a session at once becomes the cue sheet of the MMC path,
// whose writes then take as many bytes per block as each WRITE carries.
#include <cstring>
#include <initializer_list>

#include "emudrive.h"
#include "win32/byte_order.h"

namespace qelemu {
namespace {

constexpr int kGood = 0;

int FromBcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
int32_t BcdMsfLba(const uint8_t* msf) { return (FromBcd(msf[0]) * 60 + FromBcd(msf[1])) * 75 + FromBcd(msf[2]) - 150; }
void BinaryMsf(int32_t lba, uint8_t* out) {
  int32_t a = lba + 150;
  if (a < 0) a += 450000;
  out[0] = static_cast<uint8_t>(a / 4500);
  out[1] = static_cast<uint8_t>((a / 75) % 60);
  out[2] = static_cast<uint8_t>(a % 75);
}

}  // namespace

bool Drive::Older() const { return Has("philips") || Has("sony") || Has("teac") || Has("yamaha"); }

// An MMC cue sheet entry (binary numbers and M:S:F) for the layouts the
// vendor commands announce.
void Drive::CueEntry(std::vector<uint8_t>& sheet, uint8_t controlAdr, int tno, int index, uint8_t form, int32_t lba) {
  uint8_t e[8] = {controlAdr, static_cast<uint8_t>(tno), static_cast<uint8_t>(index), form, 0, 0, 0, 0};
  BinaryMsf(lba, e + 5);
  sheet.insert(sheet.end(), e, e + 8);
}

// Lays out the session of an announced layout: the host writes `leadIn`
// blocks before the program area (discarded), and with `hostLeadOut` the
// lead-out after it; the session closes by itself at its end with
// `autoClose`.
int Drive::VendorSession(const std::vector<uint8_t>& sheet, int32_t leadIn, bool hostLeadOut, bool autoClose) {
  m_writeType = 2;
  const int status = SendCueSheet(sheet.data(), static_cast<uint32_t>(sheet.size()));
  if (status != kGood) return status;
  m_cueFreeSize = true;
  m_cueHostLeadOut = hostLeadOut;
  m_cueAutoClose = autoClose;
  if (leadIn > 0) m_cueNext = m_cueFirst - leadIn;
  return kGood;
}

// Bytes per block the host sends at the next session-at-once address.
uint32_t Drive::CueBytesAt(int32_t lba) const {
  if (lba < m_cueFirst) return 96;
  const Track* track = nullptr;
  for (const Track& t : m_disc->sessions.back().tracks)
    if (lba >= t.start - t.pregap) track = &t;
  for (const auto& [number, size] : m_cueBlockBytes)
    if (track != nullptr && number == track->number) return size;
  return 2352;
}

int Drive::OlderModeSelect(int page, const uint8_t* p, uint32_t size) {
  if (Has("philips") && page == 0x21 && size >= 4) {  // the next track's mode
    const int mode = p[3] & 0x07;
    m_blockType = mode == 4 ? 0 : mode == 1 ? 8 : 9;
    m_writeType = 1;
    m_cueActive = false;
  } else if (Has("sony") && page == 0x22 && size >= 32) {
    std::memcpy(m_sonyStatus, p, 32);
  } else if (Has("sony") && page == 0x23 && size >= 5) {
    const int mode = p[4] & 0x3F;
    m_blockType = mode == 0x10 ? 8 : mode == 0x12 ? 9 : 0;
  } else if (Has("sony") && page == 0x20 && size >= 4) {
    m_testWrite = p[3] == 2;
  } else if (Has("teac") && page == 0x21 && size >= 3) {
    m_testWrite = p[2] == 3;
  } else if (Has("teac") && page == 0x22 && size >= 5) {
    m_teacSessionAtOnce = (p[4] & 0x7F) == 0x04;
    m_vendorFinalize = !m_teacSessionAtOnce || (p[4] & 0x80) != 0;
    m_writeType = m_teacSessionAtOnce ? 2 : 1;
    if (!m_teacSessionAtOnce) m_blockType = m_blockLength == 2352 ? 0 : m_blockLength == 2336 ? 9 : 8;
  } else if (Has("yamaha") && page == 0x32 && size >= 4) {
    m_yamahaSessionAtOnce = p[3] == 4;
  } else if (Has("yamaha") && page == 0x31 && size >= 4) {
    m_testWrite = (p[3] & 1) != 0;
  }
  return kGood;
}

bool Drive::OlderPage(int page) const {
  if (Has("philips")) return page == 0x21 || page == 0x22 || page == 0x23 || page == 0x31;
  if (Has("sony")) return page == 0x20 || page == 0x21 || page == 0x22 || page == 0x23 || page == 0x31;
  if (Has("teac")) return page == 0x21 || page == 0x22 || page == 0x31;
  if (Has("yamaha")) return page == 0x31 || page == 0x32;
  return false;
}

// MODE SENSE(6) of all pages of a Sony recorder: the header, a filler page
// up to byte 79, the status page (22h) at byte 80 and the write-mode page
// (23h) after it.
void Drive::SonyPages(std::vector<uint8_t>& r) {
  r.assign(148, 0);
  r[4] = 0x21;
  r[5] = 74;
  uint8_t* status = &r[80];
  std::memcpy(status, m_sonyStatus, 32);
  status[0] = 0x22;
  status[1] = 30;
  const Disc* disc = m_disc.get();
  if (disc != nullptr) {
    const bool blank = disc->IsBlank();
    BinaryMsf(disc->capacity, status + 13);
    status[16] = blank ? 0x00 : 0x80;
    if (disc->Appendable()) {
      const int32_t nwa = disc->NextWritable();
      BinaryMsf(blank ? kLeadInStart : nwa - 150 - 4500, status + 25);
    }
  }
  r[112] = 0x23;
  r[113] = 34;
  r[0] = static_cast<uint8_t>(r.size() - 1);
}

int Drive::OlderCommand(const uint8_t* cdb, std::vector<uint8_t>& r, const uint8_t* out, uint32_t outLength,
                        bool& handled) {
  const uint8_t op = cdb[0];
  const bool philips = Has("philips"), sony = Has("sony"), teac = Has("teac"), yamaha = Has("yamaha");
  auto among = [op](std::initializer_list<uint8_t> codes) {
    for (uint8_t c : codes)
      if (c == op) return true;
    return false;
  };
  handled = (philips && among({0xEE, 0xED, 0xE9, 0xEA, 0xE6, 0x40})) ||
            (sony && among({0xE0, 0xE1, 0xF5, 0xF0, 0xF1, 0xE2, 0xF8})) ||
            (teac && among({0xE4, 0xB3, 0xC2, 0xE1, 0xE3, 0xEC})) || (yamaha && among({0xEA, 0xE6, 0xE9}));
  if (!handled) return kGood;
  if (m_disc == nullptr) return Check(2, 0x3A, 0);
  Disc& disc = *m_disc;
  auto closeTrack = [&]() {
    if (!disc.sessions.empty() && !disc.sessions.back().tracks.empty() && disc.sessions.back().tracks.back().open) {
      Track& track = disc.sessions.back().tracks.back();
      track.open = false;
      track.length += 2;  // run-out
    }
  };
  auto closeSession = [&](bool finalize) {
    const uint8_t close[10] = {0x5B, 0, 2};
    const int status = Close(close);
    if (status == kGood) disc.finalized = finalize;
    return status;
  };
  if (philips && op == 0xEE) {  // lead-in and lead-out lengths
    r.assign(4, 0);
    win32::PutBe16(&r[0], kVendorLeadIn);
    win32::PutBe16(&r[2], kVendorLeadOut);
    return kGood;
  }
  if (philips && op == 0xED) {  // the session's track layout
    if (out == nullptr || outLength < 16) return Check(5, 0x1A, 0);
    std::vector<uint8_t> sheet;
    int32_t first = 0;
    int tno = disc.IsBlank() ? 1 : disc.TrackCount() + 1;
    bool any = false;
    uint8_t lastControl = 0;
    for (uint32_t at = 0; at + 16 <= outLength; ++tno) {
      const uint8_t* rec = out + at;
      const uint32_t length = win32::GetBe16(rec);
      if (length < 12 || at + 4 + length > outLength) return Check(5, 0x26, 0);
      const uint8_t control = rec[2] & 0x0F;
      const int32_t start = static_cast<int32_t>(win32::GetBe32(rec + 12));
      const uint8_t form = (control & 4) ? 0x10 : 0x00;
      if (!any) {
        first = start - 150;  // the session's first track has its 2 s pause
        CueEntry(sheet, 0x01, 0, 0, form, 0);
        CueEntry(sheet, static_cast<uint8_t>(control << 4 | 1), tno, 0, form, first);
        any = true;
      }
      CueEntry(sheet, static_cast<uint8_t>(control << 4 | 1), tno, 1, form, start);
      for (uint32_t k = 16; k < 4 + length; k += 4)
        CueEntry(sheet, static_cast<uint8_t>(control << 4 | 1), tno, 2 + (k - 16) / 4, form,
                 static_cast<int32_t>(win32::GetBe32(rec + k)));
      lastControl = control;
      at += 4 + length;
    }
    (void)lastControl;
    (void)first;
    // The layout has no session end: the session ends where the writing
    // stops, less the lead-out the host writes (see FinishVendorSession).
    CueEntry(sheet, 0x01, 0xAA, 1, 0, disc.capacity);
    m_vendorFinalize = (cdb[6] & 8) == 0;
    m_philipsSession = true;
    return VendorSession(sheet, kVendorLeadIn, true, false);
  }
  if ((philips || yamaha) && op == 0xE9) return closeSession((cdb[8] & 8) == 0);  // fixation
  if (philips && op == 0xEA) return kGood;
  if ((philips || yamaha) && op == 0xE6) {  // WRITE TRACK
    if (yamaha && m_yamahaSessionAtOnce) return kGood;
    const int mode = cdb[6] & 0x07;
    m_blockType = mode == 4 ? 0 : mode == 1 ? 8 : 9;
    m_writeType = 1;
    m_cueActive = false;
    return kGood;
  }
  if (philips && op == 0x40) {  // Mode 2 blocks compacted to 2,056 or 2,332 bytes
    const uint32_t count = win32::GetBe16(cdb + 7);
    std::vector<uint8_t> blocks(static_cast<size_t>(count) * 2336, 0);
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (out == nullptr || at + 8 > outLength) return Check(5, 0x24, 0);
      const uint32_t keep = (out[at + 2] & 0x20) ? 2332 : 2056;
      if (at + keep > outLength) return Check(5, 0x24, 0);
      std::memcpy(&blocks[static_cast<size_t>(i) * 2336], out + at, keep);
      at += keep;
    }
    if (at != outLength) return Check(5, 0x24, 0);
    m_blockType = 9;
    return WriteBlocks(disc.NextWritable(), count, blocks.data(), static_cast<uint32_t>(blocks.size()));
  }
  if (yamaha && op == 0xEA) {  // BCD cue sheet
    if (out == nullptr || outLength < 16 || outLength % 8 != 0) return Check(5, 0x1A, 0);
    std::vector<uint8_t> sheet;
    for (uint32_t at = 0; at < outLength; at += 8) {
      const uint8_t* e = out + at;
      if ((e[0] & 0x0F) != 1) continue;
      const uint8_t f = e[3];
      const uint8_t form = f == 0x00 ? 0x00 : f == 0x02 ? 0x10 : 0x20;
      CueEntry(sheet, e[0], e[1] == 0xAA ? 0xAA : FromBcd(e[1]), FromBcd(e[2]), form, BcdMsfLba(e + 5));
    }
    return VendorSession(sheet, 0, false, false);
  }
  if (sony && op == 0xE0) {  // BCD cue sheet with the Sony data forms
    const uint32_t length = win32::GetBe24(cdb + 1);
    if (out == nullptr || length != outLength || length < 16 || length % 8 != 0) return Check(5, 0x1A, 0);
    std::vector<uint8_t> sheet;
    for (uint32_t at = 0; at < length; at += 8) {
      const uint8_t* e = out + at;
      if ((e[0] & 0x0F) != 1) continue;
      const int tno = e[1] == 0xAA ? 0xAA : FromBcd(e[1]);
      uint8_t form = e[3];
      if (tno != 0) {
        const uint8_t f = e[3] & 0x3F;
        form = f == 0x11 ? 0x10 : f == 0x20 ? 0x20 : f == 0x14 ? 0x11 : 0x00;
      }
      CueEntry(sheet, e[0], tno, FromBcd(e[2]), form, BcdMsfLba(e + 5));
    }
    return VendorSession(sheet, 0, false, true);
  }
  if (sony && op == 0xE1) {  // WRITE: bytes 1-3 the transfer length
    const uint32_t length = win32::GetBe24(cdb + 1);
    if (length == 0) return kGood;
    if (out == nullptr || length != outLength) return Check(5, 0x24, 0);
    if (m_cueActive) {
      const uint32_t bytes = CueBytesAt(m_cueNext);
      if (length % bytes != 0) return Check(5, 0x24, 0);
      return WriteSessionAtOnce(m_cueNext, length / bytes, out, outLength);
    }
    const uint32_t bytes = m_blockType == 0 ? 2352 : m_blockType == 9 ? 2336 : 2048;
    if (length % bytes != 0) return Check(5, 0x24, 0);
    return WriteBlocks(disc.NextWritable(), length / bytes, out, outLength);
  }
  if (sony && op == 0xF5) {  // start of a track
    m_writeType = 1;
    m_cueActive = false;
    return kGood;
  }
  if (sony && op == 0xF0) {
    closeTrack();
    return kGood;
  }
  if (sony && op == 0xF1) return closeSession(cdb[8] == 0);
  if (sony && op == 0xE2) {
    m_cueActive = false;
    return kGood;
  }
  if (sony && op == 0xF8) {
    if (out == nullptr || outLength != 52 || win32::GetBe16(out) != 50) return Check(5, 0x26, 0);
    return kGood;
  }
  if (teac && op == 0xE4) {
    m_teacIndexes.clear();
    return kGood;
  }
  if (teac && op == 0xB3) {
    m_teacRange = {static_cast<int32_t>(win32::GetBe32(cdb + 2)), static_cast<int32_t>(win32::GetBe32(cdb + 6))};
    return kGood;
  }
  if (teac && op == 0xC2) {
    const uint32_t length = win32::GetBe16(cdb + 7);
    if (out == nullptr || length != outLength) return Check(5, 0x1A, 0);
    if (length == 4) {  // one index range (the B3h before it)
      if (m_teacRange.second <= 0) return Check(5, 0x2C, 0);
      m_teacIndexes.push_back(
          {FromBcd(out[2]), FromBcd(out[3]), m_teacRange.first, m_teacRange.second, static_cast<int32_t>(out[1] >> 4)});
      m_teacRange = {0, 0};
      return kGood;
    }
    // The session TOC: with a session at once the announced ranges are the layout.
    if (!m_teacSessionAtOnce || m_teacIndexes.empty()) return kGood;
    std::vector<uint8_t> sheet;
    const auto& firstRange = m_teacIndexes.front();
    const uint8_t firstForm = (firstRange[4] & 4) ? 0x10 : 0x00;
    CueEntry(sheet, 0x01, 0, 0, firstForm, 0);
    int32_t end = 0;
    for (const auto& range : m_teacIndexes) {
      const uint8_t control = static_cast<uint8_t>(range[4]);
      CueEntry(sheet, static_cast<uint8_t>(control << 4 | 1), range[0], range[1], (control & 4) ? 0x10 : 0x00,
               range[2]);
      end = range[2] + range[3];
    }
    CueEntry(sheet, 0x01, 0xAA, 1, 0, end);
    return VendorSession(sheet, 0, false, true);
  }
  if (teac && op == 0xE1) {  // close the area: a track written at once ends
    if (!m_cueActive) closeTrack();
    return kGood;
  }
  if (teac && op == 0xE3) return closeSession((cdb[5] & 0x80) != 0);
  if (teac && op == 0xEC) return kGood;
  handled = false;
  return kGood;
}

// The end of a session written at once whose end the host did not
// announce before (Philips) or that the drive closes by itself (Sony,
// TEAC): the last track ends at the lead-out.
void Drive::FinishVendorSession(int32_t leadOut) {
  Disc& disc = *m_disc;
  Session& session = disc.sessions.back();
  session.leadOut = leadOut;
  if (!session.tracks.empty()) {
    Track& last = session.tracks.back();
    last.length = leadOut - last.start;
  }
  for (Track& t : session.tracks) t.open = false;
  session.closed = true;
  disc.finalized = m_vendorFinalize;
  m_cueActive = false;
  m_philipsSession = false;
  Dump();
}

}  // namespace qelemu

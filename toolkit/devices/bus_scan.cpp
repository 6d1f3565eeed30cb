// Bus scan, drive classification and MMC capability probing. These run
// before any drive object exists and send their commands straight through
// the transport with an event of their own; every command is bounded.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/startup.h"
#include "core/utilities.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "devices/generic_drive.h"
#include "win32/byte_order.h"
#include "win32/errors.h"
#include "win32/threads.h"

namespace {
constexpr DWORD kTypeError = 2, kTypeSystem = 3;
// Atomic because the bound can be changed while a scan runs. Probe loads it at each wait, so a new
// value takes effect with the next wait and not with one already in progress.
std::atomic<DWORD> g_scanBound{kCdxScanCommandBoundMs};

struct Unit {
  BYTE adapter = 0, target = 0;
};

// One probe command: sent, waited for within the scan bound, taken back
// from the transport when the unit did not answer in time. FALSE only when
// the wait itself failed (logged); the command's outcome is in `srb`.
BOOL Probe(LPCSTR source, CCdxLog* log, HANDLE event, const Unit& unit, const BYTE* cdb, BYTE cdbLength, BYTE direction,
           BYTE* data, DWORD length, SRB_ExecSCSICmd& srb) {
  // The request block is reused from command to command, so the status and sense bytes of the
  // previous one must be gone before the new fields are set. With SRB_EVENT_NOTIFY in the flags,
  // SRB_PostProc carries an event handle instead of a callback.
  std::memset(&srb, 0, sizeof(srb));
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = unit.adapter;
  srb.SRB_Target = unit.target;
  srb.SRB_Flags = static_cast<BYTE>(direction | SRB_EVENT_NOTIFY);
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = data;
  srb.SRB_SenseLen = kAspiSenseLength;
  srb.SRB_CDBLen = cdbLength;
  srb.SRB_PostProc = event;
  std::memcpy(srb.CDBByte, cdb, cdbLength);
  // Clears the buffer so that a short answer leaves zeros behind it. Callers test single bytes of
  // the answer and would otherwise see what the previous command left there.
  if (data != nullptr && direction == SRB_DIR_IN) std::memset(data, 0, length);
  const SCdxTransportEntries& entries = TransportEntries();
  // Without a transport the command counts as failed, not the wait: the caller gets TRUE and finds
  // a status other than SS_COMP.
  if (entries.send == nullptr) {
    srb.SRB_Status = SS_NO_ASPI;
    return TRUE;
  }
  // A command that finishes inside send returns below without a wait and may leave the event
  // signalled. Without this reset the next wait could end at once on that old signal.
  ResetEvent(event);
  entries.send(&srb);
  if (SrbStatus(srb) != SS_PENDING) return TRUE;
  const DWORD wait = WaitForSingleObject(event, g_scanBound.load());
  if (wait == WAIT_FAILED) {
    if (log != nullptr) log->EventQEL(source, kTypeSystem, 5, GetLastError(), 0xFFFFFFFFu);
  }
  // The status decides here, not the wait result, so a command that finished just after the bound
  // still counts. One still pending is aborted, after a failed wait too, because the request and
  // its buffer belong to the caller and are about to be reused. If the abort leaves it pending, it
  // is marked SS_ABORTED, so Probe does not hand back a pending status.
  if (SrbStatus(srb) == SS_PENDING) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = unit.adapter;
    abort.SRB_ToAbort = &srb;
    entries.send(&abort);
    if (SrbStatus(srb) == SS_PENDING) SrbSetStatus(srb, SS_ABORTED);
  }
  return wait == WAIT_FAILED ? FALSE : TRUE;
}

bool Completed(const SRB_ExecSCSICmd& srb) { return SrbStatus(srb) == SS_COMP; }

// INQUIRY text has a fixed width, is padded with spaces and need not end in a zero byte, hence the
// explicit length. The text is cut at the first zero byte, then stripped of spaces at both ends; a
// field of blanks gives an empty string.
std::string Trimmed(const BYTE* text, size_t n) {
  std::string s(reinterpret_cast<const char*>(text), n);
  s = s.c_str();
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Runs a series of probe commands against one unit. All of them share one request block, m_srb, so
// the sense data of the latest command can still be examined after Command returns, as
// WaitUnitReady does. The source string, the log and the event are borrowed and must outlive the
// object, and commands must run one at a time.
class Prober {
 public:
  Prober(LPCSTR source, CCdxLog* log, HANDLE event, const CCdxDeviceInfo& record)
      : m_source(source), m_log(log), m_event(event) {
    m_unit.adapter = static_cast<BYTE>(record.m_HostAdapter);
    m_unit.target = static_cast<BYTE>(record.m_Target);
  }

  // The result of Probe is dropped on purpose: a failed wait has been logged there, and success
  // here depends only on the status left in the request.
  BOOL Command(const BYTE* cdb, BYTE length, BYTE direction, BYTE* data, DWORD bytes) {
    Probe(m_source, m_log, m_event, m_unit, cdb, length, direction, data, bytes, m_srb);
    return Completed(m_srb) ? TRUE : FALSE;
  }
  const SRB_ExecSCSICmd& Last() const { return m_srb; }

  // TEST UNIT READY until ready: NOT READY 04h/01h polls every 100 ms, up to
  // 100 times; any other failure costs one of 3 attempts, after which the
  // polling goes on with a budget of 50.
  BOOL WaitUnitReady() {
    const BYTE tur[6] = {0x00};
    int attempts = 3, budget = 100;
    for (;;) {
      if (Command(tur, 6, 0, nullptr, 0)) return TRUE;
      // Fixed-format sense data: the key is the low nibble of byte 2, and bytes 12 and 13 hold the
      // additional code and its qualifier. 2 with 04h/01h means the unit is becoming ready.
      const bool becoming = m_srb.SRB_TargStat == STATUS_CHKCOND && (m_srb.SenseArea[2] & 0x0F) == 2 &&
                            m_srb.SenseArea[12] == 0x04 && m_srb.SenseArea[13] == 0x01;
      if (becoming && budget > 0) {
        --budget;
        Sleep(100);
        continue;
      }
      // Also reached when the polling budget is used up. A unit that keeps reporting "becoming
      // ready" is polled 100 + 50 + 50 times, about 20 seconds of sleeping, before FALSE is
      // returned; other errors are retried without a pause, and the third one ends the loop.
      if (--attempts <= 0) return FALSE;
      budget = 50;
    }
  }

  // MODE SENSE(10) of a page: the page is where byte 0, 8 or 16 of the
  // answer holds its code.
  BOOL ModeSensePage(BYTE page, BYTE* buffer, const BYTE*& found) {
    // The 128 in byte 8 is the allocation length, so the buffer passed in must hold at least 128
    // bytes.
    BYTE cdb[10] = {0x5A, 0, page, 0, 0, 0, 0, 0, 128, 0};
    BOOL ok = Command(cdb, 10, SRB_DIR_IN, buffer, 128);
    if (!ok && WaitUnitReady()) ok = Command(cdb, 10, SRB_DIR_IN, buffer, 128);
    if (!ok) return FALSE;
    // After the 8-byte mode header the page starts at 8, or at 16 if one 8-byte block descriptor
    // comes first; 0 covers an answer without a header. The mask drops the two top bits, which are
    // not part of the page code. The pointer handed back points into the caller's buffer and is
    // valid only as long as that is.
    for (int at : {0, 8, 16})
      if ((buffer[at] & 0x3F) == page) {
        found = buffer + at;
        return TRUE;
      }
    return FALSE;
  }

  // GET CONFIGURATION: profiles and features to feature bits.
  BOOL ReadFeatures(DWORD& bits, DWORD& second) {
    std::vector<BYTE> reply(2048);
    const BYTE cdb[10] = {0x46, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0};
    bits = second = 0;
    if (!Command(cdb, 10, SRB_DIR_IN, reply.data(), 2048)) return FALSE;
    const DWORD length = CGenericDrive::ReplyLength(reply.data(), 4, 2048);
    // Descriptors start after the 8-byte header. Each has a 2-byte code, a flag byte and the count
    // of bytes that follow, so the step is 4 + extra; it is at least 4, and the loop ends even if
    // a drive reports a count of 0.
    for (DWORD at = 8; at + 4 <= length;) {
      const DWORD code = win32::GetBe16(&reply[at]);
      const DWORD extra = reply[at + 3];
      const BYTE* f = &reply[at];
      // A descriptor may claim more than the reply holds. With at = 8, extra = 8 and length = 18,
      // end is 18 instead of 20, and the profile loop reads the entry at 12 but not the one at 16.
      // Option bytes beyond the end read as 0 and so set no bits.
      const DWORD end = std::min<DWORD>(at + 4 + extra, length);
      const BYTE b4 = at + 4 < end ? f[4] : 0, b5 = at + 5 < end ? f[5] : 0;
      switch (code) {
        // The profile list has 4 bytes per entry with the number in the first two. The flag for
        // the current profile is not looked at, so the result tells what the drive can handle, not
        // what is loaded.
        case 0x0000:
          for (DWORD p = at + 4; p + 4 <= end; p += 4) {
            switch (win32::GetBe16(&reply[p])) {
              case 0x08: bits |= 0x2; break;
              case 0x09: bits |= 0x4; break;
              case 0x0A: bits |= 0x8; break;
              case 0x20: bits |= 0x10; break;
              case 0x21: bits |= 0x20; break;
              case 0x22: bits |= 0x40; break;
              case 0x10: bits |= 0x80; break;
              case 0x11: bits |= 0x100; break;
              case 0x14: bits |= 0x200; break;
              case 0x13: bits |= 0x400; break;
              case 0x1B: bits |= 0x800; break;
              case 0x1A: bits |= 0x1000; break;
              case 0x12: bits |= 0x2000; break;
              case 0x15: second |= 0x1; break;
              case 0x16: second |= 0x4; break;
              case 0x2B: second |= 0x2; break;
              default: break;
            }
          }
          break;
        case 0x1D: bits |= 0x4000; break;
        case 0x1E:
          if (b4 & 0x01) bits |= 0x8000;
          if (b4 & 0x02) bits |= 0x10000;
          break;
        case 0x20: bits |= 0x20000; break;
        case 0x23: bits |= 0x40000; break;
        case 0x2A:
          if (b4 & 0x01) bits |= 0x80000;
          if (b5 & 0x02) bits |= 0x100000;
          break;
        // This feature and 2Eh report some of the same abilities and share their bits. Bit 0x8 can
        // also come from profile 0Ah. As bits are only added, the order of the descriptors does
        // not matter.
        case 0x2D:
          if (b4 & 0x01) bits |= 0x200000;
          if (b4 & 0x08) bits |= 0x400000;
          if (b4 & 0x10) bits |= 0x800000;
          if (b4 & 0x02) bits |= 0x8;
          if (b4 & 0x04) bits |= 0x2000000;
          if (b4 & 0x40) bits |= 0x1000000;
          break;
        case 0x2E:
          if (b4 & 0x01) bits |= 0x200000;
          if (b4 & 0x02) bits |= 0x8;
          if (b4 & 0x04) bits |= 0x2000000;
          if (b4 & 0x40) bits |= 0x1000000;
          if (b4 & 0x08) bits |= 0x10000000;
          if (b4 & 0x10) bits |= 0x8000000;
          if (b4 & 0x20) bits |= 0x4000000;
          break;
        case 0x2F:
          if (b4 & 0x04) bits |= 0x40000000;
          if (b4 & 0x40) bits |= 0x20000000;
          break;
        case 0xFFDE: second |= 0x80000000u; break;
        default: break;
      }
      at += 4 + extra;
    }
    return TRUE;
  }

  // MODE SELECT(10) of write-parameters page 5.
  BOOL SelectPage5(BYTE writeType, BYTE byte3, BYTE blockType) {
    // 60 bytes are an 8-byte mode header, with no block descriptor, and the page: 2 bytes of code
    // and length plus the 50 announced in data[9]. Page byte n is therefore data[8 + n]. Bytes 22
    // and 23 hold the audio pause length, 150 blocks or 2 seconds, high byte first.
    BYTE data[60] = {};
    data[8] = 0x05;
    data[9] = 50;
    data[10] = writeType;
    data[11] = byte3;
    data[12] = blockType;
    data[22] = 0;
    data[23] = 150;
    const BYTE cdb[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0};
    if (Command(cdb, 10, SRB_DIR_OUT, data, 60)) return TRUE;
    // One retry only, and only once the unit reports ready; a drive that is still starting up
    // would otherwise be recorded as lacking the mode.
    return WaitUnitReady() && Command(cdb, 10, SRB_DIR_OUT, data, 60);
  }

  // Finds the write modes by trying them: a mode counts as supported if the drive accepts the page
  // that selects it. Write type 2 is session-at-once, tried without and with the multi-session
  // bits (0xC0); type 3 is raw, tried with three block types. A table entry (FlagsMMC not
  // negative) can suppress a group of tests, and its modes then stay unset.
  void ProbeWriteModes(CCdxDeviceInfo& record, const SCdxDeviceCapaMMC& mmc) {
    const bool given = mmc.FlagsMMC >= 0;
    const DWORD flags = static_cast<DWORD>(mmc.FlagsMMC);
    DWORD result = 0;
    if (!(given && (flags & 0x1000))) {
      if (SelectPage5(2, 0x00, 0)) result |= 0x800;
      if (SelectPage5(2, 0xC0, 0)) result |= 0xC00;
    }
    if (!(given && (flags & 0x40))) {
      if (SelectPage5(3, 0x00, 1)) result |= 0x2000000;
      if (SelectPage5(3, 0x00, 2)) result |= 0x4000000;
      if (SelectPage5(3, 0x00, 3)) result |= 0x8000000;
    }
    if ((result & 0xC00) && !(given && (flags & 0x80))) result |= 0x1000000;
    // The mask covers exactly the bits this method can set, so earlier results for them are
    // replaced and all other write flags are kept.
    record.m_FlagsWrite = (record.m_FlagsWrite & ~0x0F000C00u) | result;
  }

  BOOL ProbeVendorPage30(CCdxDeviceInfo& record, BOOL& link, BOOL& speed) {
    BYTE buffer[128];
    const BYTE* page = nullptr;
    // Cleared before the page is requested, since the caller uses both values without looking at
    // the return value.
    link = speed = FALSE;
    if (!ModeSensePage(0x30, buffer, page)) return FALSE;
    link = (page[2] & 0x01) ? TRUE : FALSE;
    speed = (page[2] & 0x20) ? TRUE : FALSE;
    // WriterDVDMinusR depends on the record's capability flags, so these must be filled in before
    // this call.
    if (!record.WriterDVDMinusR()) record.m_Reserved |= 0x20000;
    return link || speed;
  }

  // Tries a set of vendor commands and takes an ability as present only if the command completes
  // and a given byte of the answer has the expected value. As Probe clears the answer first, a
  // match cannot stem from the previous command. The order of `out` is not the order of the tests;
  // it must agree with kVendorBits in ProbeCapabilities. Bit 0x10000 is set whether or not
  // anything is found.
  BOOL ProbeVendorCommands(CCdxDeviceInfo& record, BOOL out[5]) {
    record.m_Reserved |= 0x10000;
    BYTE answer[8];
    std::fill(out, out + 5, FALSE);
    const BYTE powerRec[12] = {0xED, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0};
    if (Command(powerRec, 12, SRB_DIR_IN, answer, 8) && answer[1] == 6) out[0] = TRUE;
    const BYTE variRec[12] = {0xE9, 0x10, 0x02, 0x01, 0x82, 0, 0, 0, 0, 0, 8, 0};
    if (Command(variRec, 12, SRB_DIR_IN, answer, 8) && answer[3] == 0x82) {
      out[1] = TRUE;
      const BYTE variRec2[12] = {0xE9, 0x10, 0x02, 0x02, 0x84, 0, 0, 0, 0, 0, 8, 0};
      if (Command(variRec2, 12, SRB_DIR_IN, answer, 8) && answer[3] == 0x84) out[3] = TRUE;
      // Follows the one or two settings tried above with zeros in their place. Its outcome does
      // not affect what was detected.
      const BYTE off[12] = {0xE9, 0x10, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 8, 0};
      Command(off, 12, SRB_DIR_IN, answer, 8);
    }
    const BYTE gigaRec[12] = {0xE9, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 8, 0, 0};
    if (Command(gigaRec, 12, SRB_DIR_IN, answer, 8) && answer[0] == 4) out[4] = TRUE;
    const BYTE boostRec[12] = {0xE9, 0x00, 0xBB, 0, 0, 0, 0, 0, 0, 8, 0, 0};
    if (Command(boostRec, 12, SRB_DIR_IN, answer, 8) && answer[0] == 0xBB) out[2] = TRUE;
    return out[0] || out[1] || out[2] || out[3] || out[4];
  }

 private:
  LPCSTR m_source;
  CCdxLog* m_log;
  HANDLE m_event;
  Unit m_unit;
  SRB_ExecSCSICmd m_srb{};
};

// Estimates a DVD factor from the CD factor when no DVD speed is known: 16 gives 4, 24 gives 8, 32
// gives 12, and 40 or more gives 16.
DWORD DvdFactor(DWORD cd) { return cd < 24 ? 4 : cd < 32 ? 8 : cd < 40 ? 12 : 16; }

DWORD SpeedSet(const CCdxDeviceInfo& probe, DWORD n, ECdxSpeedType type) {
  // The union of the speed flags of factors 1..n, taken from a record whose
  // speed words are all set.
  DWORD set = 0;
  for (DWORD k = 1; k <= n; ++k) set |= probe.WriteSpeedFlag(k, FALSE, type);
  return set;
}

}  // namespace

void CdxSetScanCommandBound(DWORD milliseconds) { g_scanBound = milliseconds; }

// Fills the record from three sources: page 2Ah, GET CONFIGURATION and the optional table entry
// `mmc`. Page 2Ah is the gate: without it the record stays untouched and FALSE is returned; after
// it the result is TRUE whatever else fails. The steps must keep their order, because the
// Reader..., Writer... and Rewritable... queries depend on flags set by earlier steps. The caller
// must have set adapter, target, vendor and bus kind.
BOOL ProbeCapabilities(LPCSTR source, CCdxLog* log, HANDLE event, CCdxDeviceInfo& record,
                       const SCdxDeviceCapaMMC& mmc) {
  Prober probe(source, log, event, record);
  const bool given = mmc.FlagsMMC >= 0;
  const DWORD fm = given ? static_cast<DWORD>(mmc.FlagsMMC) : 0;
  BYTE buffer[128];
  const BYTE* page = nullptr;
  // 1. Page 2Ah.
  if (!probe.ModeSensePage(0x2A, buffer, page)) return FALSE;
  BYTE p[32] = {};
  // The page starts at most 16 bytes into the 128-byte buffer, so at least 112 bytes remain and
  // the copy takes its full 32.
  std::memcpy(p, page, std::min<size_t>(32, static_cast<size_t>(buffer + sizeof(buffer) - page)));
  // 2. Reset.
  record.m_Flags = given ? 0x20000 : 0;
  // The later steps mostly add bits with OR, so leftovers from an earlier classification have to
  // go first.
  record.m_FlagsRead = record.m_FlagsWrite = 0;
  record.m_FlagsSpeedR = record.m_FlagsSpeedW = record.m_FlagsSpeedRW = 0;
  record.m_FlagsSpeedWDVD = record.m_FlagsSpeedRWDVD = 0;
  record.m_Reserved = 0;
  // 3. Features.
  DWORD features = 0, features2 = 0;
  // A drive that does not answer GET CONFIGURATION is still classified, from page 2Ah alone.
  const BOOL configured = probe.ReadFeatures(features, features2);
  if (configured) {
    // Pairs of a bit from ReadFeatures and the m_Flags bit it turns on. Profile 1Bh, for example,
    // arrives as 0x800 and becomes 0x10000000.
    static const std::pair<DWORD, DWORD> kProfiles[] = {{0x2, 0x1},          {0x4, 0x2},          {0x8, 0x4},
                                                        {0x10, 0x2000000},   {0x20, 0x1000000},   {0x40, 0x800000},
                                                        {0x80, 0x80000000u}, {0x100, 0x40000000}, {0x200, 0x20000000},
                                                        {0x400, 0x400000},   {0x800, 0x10000000}, {0x1000, 0x8000000},
                                                        {0x2000, 0x4000000}};
    for (const auto& [bit, flag] : kProfiles)
      if (features & bit) record.m_Flags |= flag;
    if (features2 & 0x1) record.m_Flags |= 0x100000;
    if (features2 & 0x4) record.m_Flags |= 0x10000;
    if (features2 & 0x2) record.m_Flags |= 0x200000;
    if (features2 & 0x80000000u) record.m_Flags |= 0x80000;
    if (features & 0x20000) record.m_FlagsWrite |= 0x100;
    if (features & 0x40000) record.m_FlagsWrite |= 0x40;
    if (features & 0x80000) record.m_FlagsWrite |= 0x80;
    if (features & 0x100000) record.m_FlagsWrite |= 0x20;
  }
  // 4. Page 2Ah capabilities.
  record.m_Flags |= 1;
  // These tests set the same m_Flags bits as the profiles above, so either source is enough.
  // DVD-RAM writing, for instance, is 0x4000000 from profile 12h as well as from bit 0x20 here.
  // CD-RW writing sets 6 and so includes the CD-R bit 2.
  if (p[2] & 0x08) record.m_Flags |= 0x80000001u;
  if (p[3] & 0x02) record.m_Flags |= 6;
  if (p[3] & 0x01) record.m_Flags |= 2;
  if (p[3] & 0x20) record.m_Flags |= 0x4000000;
  if (p[3] & 0x10) record.m_Flags |= 0x40000000;
  if (!(p[6] & 0x08)) record.m_Flags |= 0x100;
  record.m_Flags |= ((p[6] >> 5) == 1) ? 0x30 : 0x10;
  record.m_FlagsRead |= 0x400;
  // 5. CD reading.
  if (record.ReaderCD() || record.ReaderDDCD()) {
    // 0x1000 and 0x100 stand for something the drive lacks, hence the negated tests; 0x100 is set
    // only if both bits of 0x60 are clear.
    if (!(p[5] & 0x02)) record.m_FlagsRead |= 0x1000;
    if (!(p[5] & 0x60)) record.m_FlagsRead |= 0x100;
    if ((given && (fm & 1)) || (features & 0x8000) || (p[7] & 0x20)) record.m_FlagsRead |= 0x80;
  }
  // 6. Writing.
  const bool writes = record.WriterCD() || record.WriterDDCD() || record.WriterDVD();
  BOOL vendor[5] = {};
  BOOL link = FALSE, speedBit = FALSE;
  if (writes) {
    if (record.WriterCD() || record.WriterDDCD()) {
      record.m_FlagsWrite |= 0x200;
      probe.ProbeWriteModes(record, mmc);
      // Needs bit 0x400 from ProbeWriteModes, so it has to stay after that call.
      if (given && (fm & 0x20) && (record.m_FlagsWrite & 0x400)) record.m_FlagsWrite |= 0x8000;
      if (record.m_FlagsWrite & 0xC00) {
        record.m_FlagsWrite |= ((given && (fm & 0x2)) || (p[7] & 0x20)) ? 0xE0000 : 0x60000;
        if ((given && (fm & 0x8)) || (p[5] & 0x04)) record.m_FlagsWrite |= 0x10000;
      }
    }
    if (record.WriterDVD()) record.m_FlagsWrite |= 0xC00;
    if (record.ReaderCD() || record.ReaderDVD()) record.m_FlagsWrite |= 0x200000;
    // Test writing is assumed if the drive gave no feature list; otherwise a CD or DVD feature
    // must report it.
    if (!configured || (features & 0x2000000) || (features & 0x40000000)) record.m_FlagsWrite |= 0x507000;
    probe.ProbeVendorPage30(record, link, speedBit);
    // Vendor-specific commands go only to drives whose vendor name matches, in any letter case, or
    // whose table entry has bit 26 set, as other drives may give these codes a different meaning.
    CString vendorName = record.m_Vendor;
    if ((given && (fm & 0x4000000)) || vendorName.CompareNoCase("PLEXTOR") == 0)
      probe.ProbeVendorCommands(record, vendor);
    // Buffer underrun protection can be reported by page 2Ah, vendor page 30h or the CD and DVD
    // write features; one of them is enough.
    if ((p[4] & 0x80) || link || (features & 0x1000000) || (features & 0x20000000)) record.m_FlagsWrite |= 0x20000000;
    if (link) record.m_Reserved |= 0x8;
    if (speedBit) record.m_Reserved |= 0x10;
    static const DWORD kVendorBits[5] = {0x1, 0x2, 0x4, 0x200, 0x400};
    for (int i = 0; i < 5; ++i)
      if (vendor[i]) record.m_Reserved |= kVendorBits[i];
    if (given) {
      static const std::pair<DWORD, DWORD> kGiven[] = {{1u << 28, 0x20},  {1u << 29, 0x40}, {1u << 30, 0x80},
                                                       {1u << 27, 0x100}, {1u << 4, 0x800}, {1u << 13, 0x1000}};
      for (const auto& [bit, reserved] : kGiven)
        if (fm & bit) record.m_Reserved |= reserved;
    }
  }
  // 7. Speeds.
  const bool reads = record.ReaderCD() || record.ReaderDVD();
  DWORD dvdRead = 0;
  if (reads) {
    if (mmc.SpeedRMMC != 0) {
      record.m_FlagsSpeedR = mmc.SpeedRMMC;
    } else {
      // Bytes 8 and 9 give the top read speed in KB/s. For 7,056 the factor is 40 and the DVD
      // estimate 16, which are packed as 0x10002828. The cap of 80 also keeps the factor within
      // its byte.
      const DWORD c = std::min<DWORD>(CdxKBSecToSpeed(win32::GetBe16(p + 8), FALSE), 80);
      dvdRead = record.ReaderDVD() ? DvdFactor(c) : 0;
      record.m_FlagsSpeedR = c | (c << 8) | (dvdRead << 24);
    }
  }
  CCdxDeviceInfo all;
  all.m_FlagsSpeedW = all.m_FlagsSpeedRW = all.m_FlagsSpeedWDVD = all.m_FlagsSpeedRWDVD = 0xFFFFFFFFu;
  const bool minus = record.WriterDVDMinusR() || record.RewritableDVDMinusRW();
  if (writes) {
    if (mmc.SpeedWMMC != 0 || mmc.SpeedWDVDMMC != 0) {
      record.m_FlagsSpeedW = mmc.SpeedWMMC;
      record.m_FlagsSpeedWDVD = mmc.SpeedWDVDMMC;
      // If the table has no separate DVD word, bits 16 to 27 of the CD word are used: 0x000300FF
      // gives the set 3, stored as 0x3 for plus media and as 0x3000 for minus media. The upper
      // half is then removed from the CD word.
      if (mmc.SpeedWDVDMMC == 0) {
        const DWORD set = (mmc.SpeedWMMC >> 16) & 0xFFF;
        if (record.WriterDVDPlusR()) record.m_FlagsSpeedWDVD |= set;
        if (record.WriterDVDMinusR()) record.m_FlagsSpeedWDVD |= set << 12;
      }
      record.m_FlagsSpeedW &= 0xFFFF;
    } else {
      // Bytes 18 and 19 give the top write speed in KB/s. Page 2Ah gives no list of steps, so
      // every factor from 1 up to it is taken as available.
      const DWORD n = std::min<DWORD>(CdxKBSecToSpeed(win32::GetBe16(p + 18), FALSE), 80);
      record.m_FlagsSpeedW = SpeedSet(all, n, CdxSpeedCD);
      if (record.WriterDVD()) {
        const DWORD dvdSet = SpeedSet(all, DvdFactor(n), CdxSpeedDVDPlus);
        if (record.WriterDVDPlusR()) record.m_FlagsSpeedWDVD |= dvdSet;
        if (record.WriterDVDMinusR()) record.m_FlagsSpeedWDVD |= dvdSet << 12;
      }
    }
    if (record.RewritableCD() || record.RewritableDVD()) {
      if (mmc.SpeedRWMMC != 0 || mmc.SpeedRWDVDMMC != 0) {
        record.m_FlagsSpeedRW = mmc.SpeedRWMMC;
        record.m_FlagsSpeedRWDVD = mmc.SpeedRWDVDMMC;
        if (mmc.SpeedRWDVDMMC == 0) {
          const DWORD upper = mmc.SpeedRWMMC >> 16;
          if (record.RewritableDVDPlusRW()) record.m_FlagsSpeedRWDVD |= upper & 0xFFF;
          if (record.RewritableDVDMinusRW()) record.m_FlagsSpeedRWDVD |= (upper & 0xFFF) << 12;
          if (record.RewritableDVDRAM()) record.m_FlagsSpeedRWDVD |= (upper & 0xFF) << 24;
        }
        record.m_FlagsSpeedRW &= 0xFFFF;
      } else {
        const DWORD n = std::min<DWORD>(CdxKBSecToSpeed(win32::GetBe16(p + 18), FALSE), 80);
        // Rewriting speed is estimated from the write speed: below 12 gives 4, 12 to 19 gives 8,
        // 20 to 39 gives 10, and 40 or more gives 12.
        const DWORD rw = n >= 40 ? 12 : n >= 20 ? 10 : n < 12 ? 4 : 8;
        record.m_FlagsSpeedRW = SpeedSet(all, rw, CdxSpeedCD);
        // dvdRead is nonzero only if the read speed came from page 2Ah and the drive reads DVDs.
        // Just the flag of factor 1 is set, at bit 0 for plus, 12 for minus and 24 for DVD-RAM.
        if (record.RewritableDVD() && dvdRead != 0) {
          const DWORD one = all.WriteSpeedFlag(1, FALSE, CdxSpeedDVDPlus);
          if (record.RewritableDVDPlusRW()) record.m_FlagsSpeedRWDVD |= one;
          if (record.RewritableDVDMinusRW()) record.m_FlagsSpeedRWDVD |= one << 12;
          if (record.RewritableDVDRAM()) record.m_FlagsSpeedRWDVD |= one << 24;
        }
      }
    }
  }
  (void)minus;
  // 8. Reading details.
  if (reads) {
    if (record.ReadSpeedMax(FALSE, FALSE) > 8) record.m_Flags |= 0x800;
    record.m_FlagsRead |= 0xF0000000u;
    if ((features & 0xE00000) || ((p[5] & 0x01) && (p[5] & 0x04))) record.m_FlagsRead |= 0xFF000000u;
    else if (p[5] & 0x01) record.m_FlagsRead |= 0xFA000000u;
    if (given) {
      if (fm & 0x4) record.m_FlagsRead |= 0xC000000;
      // Table bits 8 to 11 take away bits 27 to 24 one by one. They must come after the lines that
      // set these bits, so that an exclusion in the table wins over what the drive reports.
      if (fm & (1u << 8)) record.m_FlagsRead &= ~(1u << 27);
      if (fm & (1u << 9)) record.m_FlagsRead &= ~(1u << 26);
      if (fm & (1u << 10)) record.m_FlagsRead &= ~(1u << 25);
      if (fm & (1u << 11)) record.m_FlagsRead &= ~(1u << 24);
      if (fm & (1u << 16)) record.m_FlagsRead |= 0x10000;
    }
  }
  // 9. The rest.
  record.m_PostGaps = writes ? 0x4B4B96 : 0;
  record.m_SeekTime = 100;
  // The page gives the buffer size in KB and the record holds bytes: 2,048 becomes 2,097,152.
  record.m_CacheSize = win32::GetBe16(p + 12) * 1024;
  record.m_BlocksMax = 32;
  record.m_MediumMax = 1;
  record.m_Custom = 0;
  record.m_Class = CdxDeviceMMC;
  record.m_Affinity = (record.m_BusKind == kCdxBusATAPI && !record.WriterDVD() && !record.ReaderDVD()) ? 2 : 0xFF0008;
  return TRUE;
}

// Tries the most specific source first: a stored profile section for this drive, then probing if
// it is a CD or DVD unit, then a general SCSI CD-ROM section. FALSE means none of them fitted. A
// caller with an event of its own is expected to have checked the transport; with a null event,
// both the event and the check are made here.
BOOL ClassifyDrive(CCdxLog* log, CCdxDeviceInfo& record, HANDLE event) {
  CString source;
  CdxLoadString(source, kCdxMsgScanSource);
  HANDLE own = nullptr;
  if (event == nullptr) {
    own = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (own == nullptr) {
      if (log != nullptr) log->EventQEL(source, kTypeSystem, 5, GetLastError(), 0xFFFFFFFFu);
      return FALSE;
    }
    const SCdxTransportEntries& entries = TransportEntries();
    if (entries.supportInfo == nullptr || ((entries.supportInfo() >> 8) & 0xFF) != SS_COMP) {
      if (log != nullptr) log->EventQEL(source, kTypeError, 5, kCdxMsgTransportIncomplete, 0xFFFFFFFFu);
      CloseHandle(own);
      return FALSE;
    }
    event = own;
  }
  record.m_Class = 0;
  CString vendor = record.m_Vendor, product = record.m_Product;
  CString name = vendor.IsEmpty() ? product : vendor + " " + product;
  // The least length passed to the section match: the vendor, the space and up to 4 characters of
  // the product. A vendor of 4 and a product of 7 characters give 4 + 1 + 4 = 9.
  const int minimum = (vendor.IsEmpty() ? 0 : vendor.GetLength() + 1) + std::min(product.GetLength(), 4);
  BOOL classified = FALSE;
  CString section = name;
  CdxGetProfileSectionMatch(section, minimum);
  // Read works on a copy, so a section that cannot be read does not leave a half-changed record
  // for the probing below.
  CCdxDeviceInfo candidate = record;
  if (candidate.Read(section)) {
    candidate.m_Flags |= 0x20000;
    record = candidate;
    classified = TRUE;
  } else if (record.m_Scsi.m_value[0] == 5) {
    // Peripheral device type 5 is the CD/DVD class; other types are not probed. The prefix "MMC "
    // adds 4 characters, hence minimum + 4 in the match.
    SCdxDeviceCapaMMC mmc;
    CString mmcSection = "MMC " + name;
    if (CdxGetProfileSectionMatch(mmcSection, minimum + 4)) CCdxDeviceInfo::ReadMMC(mmcSection, mmc);
    if (ProbeCapabilities(source, log, event, record, mmc)) {
      classified = TRUE;
    } else if (record.m_BusKind == kCdxBusSCSI && product.Left(6) == "CD-ROM") {
      CCdxDeviceInfo scsi = record;
      if (scsi.Read(vendor + " SCSI CD-ROM")) {
        scsi.m_Flags |= 0x20000;
        record = scsi;
        classified = TRUE;
      }
    }
  }
  // Only an event created here is closed; one passed in still serves the caller's scan.
  if (own != nullptr) CloseHandle(own);
  return classified;
}

// Asks each adapter for its targets, sends INQUIRY to those present and appends the drives that
// ClassifyDrive accepts. Silent adapters and units are skipped, while a failed wait ends the scan
// with FALSE; drives found before that stay in `devices`.
BOOL ScanBus(CCdxDeviceMgr* manager, CCdxLog* log, std::vector<CCdxDeviceInfo>& devices) {
  CString source;
  CdxLoadString(source, kCdxMsgScanSource);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) {
    if (log != nullptr) log->EventQEL(source, kTypeSystem, 5, GetLastError(), 0xFFFFFFFFu);
    return FALSE;
  }
  const SCdxTransportEntries& entries = TransportEntries();
  // The low byte is the number of adapters and the next one the status. A missing entry point
  // gives 0, which is not SS_COMP and so ends in the error branch below.
  const DWORD info = entries.supportInfo != nullptr ? entries.supportInfo() : 0;
  // A machine without optical drives has no adapter to scan: an empty bus,
  // not a broken transport (the image and network recorders still work).
  if (entries.supportInfo != nullptr && ((info >> 8) & 0xFF) == SS_NO_ADAPTERS) {
    CloseHandle(event);
    return TRUE;
  }
  if (((info >> 8) & 0xFF) != SS_COMP) {
    if (log != nullptr) log->EventQEL(source, kTypeError, 5, kCdxMsgTransportIncomplete, 0xFFFFFFFFu);
    CloseHandle(event);
    return FALSE;
  }
  const DWORD adapters = info & 0xFF;
  BOOL ok = TRUE;
  for (DWORD a = 0; a < adapters && ok; ++a) {
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = static_cast<BYTE>(a);
    if (entries.send(&inquiry) != SS_COMP) continue;
    // An adapter that reports 0 as its number of targets is scanned for the classic 8.
    const DWORD maxTargets = std::min<DWORD>(inquiry.HA_Unique[3] == 0 ? 8 : inquiry.HA_Unique[3], 8192);
    DWORD maxTransfer = 0;
    std::memcpy(&maxTransfer, inquiry.HA_Unique + 4, 4);
    for (DWORD t = 0; t < maxTargets && ok; ++t) {
      SRB_GDEVBlock type{};
      type.SRB_Cmd = SC_GET_DEV_TYPE;
      type.SRB_HaId = static_cast<BYTE>(a);
      type.SRB_Target = static_cast<BYTE>(t);
      if (entries.send(&type) != SS_COMP) continue;
      BYTE answer[44] = {};
      // The 44 must match the size of `answer`; it takes in the vendor, product and revision text,
      // which ends at byte 35.
      const BYTE cdb[6] = {0x12, 0, 0, 0, 44, 0};
      SRB_ExecSCSICmd srb{};
      const Unit unit{static_cast<BYTE>(a), static_cast<BYTE>(t)};
      if (!Probe(source, log, event, unit, cdb, 6, SRB_DIR_IN, answer, sizeof(answer), srb)) {
        ok = FALSE;
        break;
      }
      if (!Completed(srb)) continue;  // no answer within the bound: left out
      CCdxDeviceInfo record;
      record.Clear();
      record.m_HostAdapter = a;
      record.m_Target = t;
      record.m_Lun = 0;
      DWORD* v = record.m_Scsi.m_value;
      // Splits the INQUIRY header into single values. v[0], the device type, decides in
      // ClassifyDrive whether a drive is probed, and v[2], the ANSI version, gives the bus kind
      // below.
      v[0] = answer[0] & 0x1F;
      v[1] = answer[1] & 0x7F;
      v[2] = answer[2] & 0x07;
      v[3] = (answer[2] >> 3) & 0x07;
      v[4] = (answer[2] >> 6) & 0x03;
      v[5] = (answer[3] >> 4) & 0x0F;
      v[6] = answer[3] & 0x0F;
      v[7] = (answer[1] >> 7) & 1;
      // Bit 2 of byte 7 is left out, so v[8] to v[12] hold bits 7 to 3, v[13] bit 1 and v[14] bit
      // 0.
      static const int kBits[7] = {7, 6, 5, 4, 3, 1, 0};
      for (int i = 0; i < 7; ++i) v[8 + i] = (answer[7] >> kBits[i]) & 1;
      v[15] = inquiry.HA_SCSI_ID;
      v[16] = maxTransfer;
      v[17] = static_cast<DWORD>(inquiry.HA_Unique[0]) | (static_cast<DWORD>(inquiry.HA_Unique[1]) << 8);
      v[18] = maxTargets;
      v[19] = (inquiry.HA_Unique[2] >> 1) & 1;
      v[20] = adapters;
      CCdxDeviceInfo::SetText(record.m_Vendor, Trimmed(answer + 8, 8).c_str());
      CCdxDeviceInfo::SetText(record.m_Product, Trimmed(answer + 16, 16).c_str());
      CCdxDeviceInfo::SetText(record.m_Revision, Trimmed(answer + 32, 4).c_str());
      CCdxDeviceInfo::SetText(record.m_DeviceRevision, Trimmed(answer + 32, 4).c_str());
      CCdxDeviceInfo::SetText(record.m_ManagerId, Trimmed(inquiry.HA_ManagerId, 16).c_str());
      CCdxDeviceInfo::SetText(record.m_AdapterId, Trimmed(inquiry.HA_Identifier, 16).c_str());
      // ATAPI units report ANSI version 0. This has to be set before ClassifyDrive, which uses the
      // bus kind for its SCSI fallback and for m_Affinity.
      record.m_BusKind = v[2] == 0 ? kCdxBusATAPI : kCdxBusSCSI;
      if (ClassifyDrive(log, record, event)) {
        // Called before the record is copied into the list, so that changes it makes to the record
        // are part of the entry.
        record.Registry(FALSE, nullptr, nullptr);
        devices.push_back(record);
      }
    }
  }
  CloseHandle(event);
  (void)manager;
  return ok;
}

// The writer base: the writers' evaluation of cluster commands, the write
// flow of a layout (disc, session and track begin and end, ranges and split
// points, blocks through the write queue), the CD block preparation and
// read-back comparison, generated lead-in and lead-out blocks, and the
// medium operations (mount, release, control, erase, layout read).
#include "devices/writer.h"

#include <algorithm>
#include <cstring>

#include "core/startup.h"
#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "win32/msgbox.h"

namespace {

// Severity given to LogCommand and SetDriveError. JudgeUnit derives it from the two top bits of
// the action byte: 0x40 gives a warning, 0x80 information, 0x00 an error, and 0xC0 suppresses the
// log entry altogether.
constexpr DWORD kTypeInfo = 0, kTypeWarning = 1, kTypeError = 2;

// Job-flag bits of the writer.
constexpr DWORD kJobTestWrite = 0x100;
constexpr DWORD kJobCdText = 0x2000;
// Takes effect together with CdxWriteDAO: DiscWrite then ends without identifying the medium
// again, and EndWriting does not wait for the medium.
constexpr DWORD kJobNoReadyWait = 0x10000;
// EndWriting moves the write address to the end of the range, so the write is not treated as short
// even if the caller wrote fewer blocks.
constexpr DWORD kJobRangeComplete = 0x20000;
constexpr DWORD kJobLayerMiddle = 0x40000;
constexpr DWORD kJobFinalise = 0x80000;
constexpr DWORD kJobPackedRw = 0x200000;
// Takes effect in TrackWrite when a raw variant is in use, the session is to be closed and no
// further session follows.
constexpr DWORD kJobShortLeadOut = 0x400000;
constexpr DWORD kJobNoUnderrunFree = 0x800000;
constexpr DWORD kJobBookOwn = 0x8000000;

BOOL WriteBit(const CCdxDeviceInfo& record, DWORD bits) { return (record.m_FlagsWrite & bits) != 0 ? TRUE : FALSE; }

}  // namespace

// ---- construction ------------------------------------------------------------------------

static LONG CheckedUnits(const DWORD* indexes, LONG unitCount) {
  // The check runs while the arguments for the base class are evaluated, so a null index list or a
  // count of zero throws before the CGenericDrive constructor is entered.
  if (indexes == nullptr || unitCount == 0) AfxThrowInvalidArgException();
  return unitCount;
}

// m_transfer takes its size from m_unitBufferSize, which must therefore have its value by then. It
// is the buffer that BufferGet and BlockCommandRecord hand out when no queue block is in use.
CBaseWriter::CBaseWriter(CCdxDeviceMgr* manager, const DWORD* indexes, LONG unitCount, DWORD blocksPerTransfer,
                         CCdxLog* log, HANDLE abortEvent)
    : CGenericDrive(manager, indexes, CheckedUnits(indexes, unitCount), blocksPerTransfer, log, abortEvent),
      m_transfer(m_unitBufferSize, 0) {}

CBaseWriter::~CBaseWriter() = default;

// ---- evaluation -----------------------------------------------------------------------------

UINT CBaseWriter::SenseToMessage(const CommandRecord&, const BYTE* sense, BYTE& action) {
  // Byte 12 of fixed-format sense data is the additional sense code. It indexes the action table
  // and is also the offset of the message, so code 0x3A gives kCdxMsgAscBase + 0x3A. In the action
  // byte the low four bits are the result, 0x30 the retry class and 0xC0 the kind of log entry.
  const BYTE asc = sense[12];
  action = m_senseActions[asc];
  return kCdxMsgAscBase + asc;
}

// One failing unit's judgement, shared by the cluster and the queue's
// evaluations: its message, whether to log and how, and its retry counter.
// Answers TRUE when the unit counts as a success after all.
static BOOL JudgeUnit(CBaseWriter& writer, CommandRecord& command, RequestSlot& slot, BYTE& action, BOOL& log,
                      DWORD& type, BOOL& drop) {
  drop = TRUE;
  log = TRUE;
  type = kTypeError;
  // Sense data is consulted for a check condition alone. Other errors have none that describes
  // them, so their action byte is made up below.
  if (slot.unitError == kCdxMsgCheckCondition) {
    slot.unitError = writer.SenseToMessage(command, slot.srb.SenseArea, action);
    const DWORD result = action & 0x0F;
    // Result 2 means the command counts as done although the unit reported something. The retry
    // bits are cleared with it, so an accepted answer does not lead to another attempt.
    if (result == 2) {
      drop = FALSE;
      action &= static_cast<BYTE>(~0x30);
    } else if (result >= 3) {
      slot.unitError = kCdxMsgSenseKeyZero;
    }
  } else {
    // A busy target gets the open-ended retry class 0x30, other errors the counted class 0x10.
    // Both leave the 0xC0 bits clear, so a final failure is logged as an error.
    action = slot.unitError == kCdxMsgTargetBusy ? 0x30 : 0x10;
  }
  // Level 0 is for commands whose failure is expected or unimportant, such as the PerformOpc(0) in
  // BlankCd: it is neither logged nor retried.
  if (command.level == 0) {
    log = FALSE;
    action &= static_cast<BYTE>(~0x30);
  } else {
    switch (action & 0xC0) {
      case 0xC0: log = FALSE; break;
      case 0x40: type = kTypeWarning; break;
      case 0x80: type = kTypeInfo; break;
      default: break;
    }
  }
  return drop ? FALSE : TRUE;
}

// The retry counter of a unit by its action's retry class. Class 0x30 would
// retry without end; it lasts as long as the retry budget (the command
// time-out since the first retry, and the abort event clear).
static void CountRetry(CBaseWriter& writer, RequestSlot& slot, BYTE action) {
  switch (action & 0x30) {
    case 0x00: slot.retries = 0; break;
    // The first failure stores the tick count in slot.reserved and sets the counter to -1, which
    // marks an open-ended retry. Later failures keep that start time, so the budget runs from the
    // first one; when it is used up the counter drops to 0 and the unit has failed.
    case 0x30:
      if (slot.retries != -1) slot.reserved = GetTickCount();
      slot.retries = writer.RetryBudgetLeft(slot.reserved) ? -1 : 0;
      break;
    // The counter runs 0, 3, 2, 1, 0 over successive failures. The first failure sets it to 3 and
    // the fourth brings it back to 0, so a command is sent at most four times: once and then three
    // retries.
    default: slot.retries = slot.retries == 0 ? 3 : slot.retries == 1 ? 0 : slot.retries - 1; break;
  }
}

// Judges one command sent to the whole cluster. The answer says whether to send it again; result
// says whether it succeeded and is raised to TRUE here when enough units did. The caller must use
// the changed `active` set for the next attempt, as it then holds just the units to retry.
BOOL CBaseWriter::EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster& active, BOOL& result) {
  if (result) {
    m_retrying = FALSE;
    for (DWORD u = 0; u < UnitCount(); ++u) slots[u].retries = 0;
    return FALSE;
  }
  DWORD successes = 0;
  BOOL retry = FALSE;
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!active.IsUnitActive(u)) continue;
    RequestSlot& slot = slots[u];
    if (slot.unitError == 0) {
      slot.retries = 0;
      ++successes;
      continue;
    }
    // On the first evaluation of a command, counters left over from an earlier one must not
    // shorten its retries. During a retry round m_retrying is set and the counts carry on.
    if (!m_retrying) slot.retries = 0;
    BYTE action = 0;
    BOOL log = TRUE, drop = TRUE;
    DWORD type = kTypeError;
    if (JudgeUnit(*this, command, slot, action, log, type, drop)) {
      if (log) LogCommand(u, slot.unitError, slot, command.level, type);
      // The error is wiped along with the counter, so that later readers of the slot see a unit
      // that succeeded.
      slot.unitError = 0;
      slot.retries = 0;
      ++successes;
      continue;
    }
    CountRetry(*this, slot, action);
    // A failure that will be retried is not logged yet; the log gets the one that remains when the
    // retries have run out.
    if (slot.retries != 0) {
      retry = TRUE;
      continue;
    }
    if (log) LogCommand(u, slot.unitError, slot, command.level, type);
    // Without kCmdAnyUnit a failed unit stays active. That is what makes the count below fall
    // short, so the command fails for the cluster as a whole.
    if (drop && (command.flags & kCmdAnyUnit)) active.DeactivateUnit(u);
  }
  if (retry) {
    Sleep(50);
    // Only the units to retry receive the command again.
    for (DWORD u = 0; u < UnitCount(); ++u)
      if (active.IsUnitActive(u) && slots[u].retries == 0) {
        // A unit that is finished with the command must not run it twice. It is marked as paused
        // and leaves this set, so the next round passes over it at the top of the loop.
        slots[u].unitError = kCdxMsgUnitPaused;
        active.DeactivateUnit(u);
      }
  } else if (successes > 0) {
    // Paused units have to count as well, because the last round sees just the retried ones. If
    // two of three units succeed at once and the third on its retry, that round has 1 success and
    // 2 inactive units, which makes 3 and the result TRUE. With no success at all, result stays as
    // the caller passed it.
    DWORD inactive = 0;
    for (DWORD u = 0; u < UnitCount(); ++u)
      if (!active.IsUnitActive(u)) ++inactive;
    if (successes + inactive == UnitCount() || (command.flags & kCmdAnyUnit)) result = TRUE;
  }
  m_retrying = retry;
  return retry;
}

// The counterpart of EvaluateStatus for one unit's own command. success is set to TRUE on success
// and otherwise left as the caller gave it, so it has to be FALSE beforehand.
BOOL CBaseWriter::EvaluateUnitStatus(CommandRecord& command, RequestSlot& slot, DWORD unit, CCdxActiveCluster& active,
                                     BOOL& success) {
  if (slot.unitError == 0) {
    slot.retries = 0;
    success = TRUE;
    return FALSE;
  }
  BYTE action = 0;
  BOOL log = TRUE, drop = TRUE;
  DWORD type = kTypeError;
  if (JudgeUnit(*this, command, slot, action, log, type, drop)) {
    if (log) LogCommand(unit, slot.unitError, slot, command.level, type);
    slot.retries = 0;
    success = TRUE;
    return FALSE;
  }
  // No reset through m_retrying is needed here: the ways out that answer FALSE all leave
  // slot.retries at 0, so the next command starts with a full count.
  CountRetry(*this, slot, action);
  if (slot.retries != 0) {
    Sleep(50);
    return TRUE;
  }
  if (log) LogCommand(unit, slot.unitError, slot, command.level, type);
  if (drop) {
    // The writer threads of several units may arrive here at the same time, and they change the
    // same cluster set, so the removal is done under the section.
    EnterCriticalSection(&m_section);
    active.DeactivateUnit(unit);
    LeaveCriticalSection(&m_section);
  }
  return FALSE;
}

// ---- small helpers ----------------------------------------------------------------------------

CommandRecord CBaseWriter::Cdb(DWORD length, DWORD level, DWORD flags) const {
  // The caller still has to fill in the CDB bytes and, for a transfer, the direction, length and
  // data pointer.
  CommandRecord command;
  InitCommandRecord(command);
  command.cdbLength = length;
  command.level = level;
  command.flags = flags;
  return command;
}

// Whether some active unit ended its last command with no error or one of
// the two given messages (long operations still running count as done).
// Units dropped during the write are no longer asked.
BOOL CBaseWriter::UnitEnded(DWORD acceptable1, DWORD acceptable2) {
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    const DWORD e = UnitError(u);
    if (e == 0 || e == acceptable1 || e == acceptable2) return TRUE;
  }
  return FALSE;
}

// Usable once TrackWrite(TRUE) has set m_track. The pointer leads into the layout passed to
// DiscWrite, so that layout must stay alive and its tracks must not be moved while writing goes
// on.
const CCdxTrack& CBaseWriter::CurrentTrack() const { return *m_track; }

// Gives the record and buffer for the next command. While a queue block is held this is the
// block's own record, which the unit threads run after BufferRelease. Otherwise, or when `own` is
// set, it is the writer's single record with m_transfer, reset on each call.
CommandRecord& CBaseWriter::BlockCommandRecord(BYTE*& data, BOOL own) {
  if (own || !HasQueue() || m_held == nullptr) {
    InitCommandRecord(m_default);
    data = m_transfer.data();
    return m_default;
  }
  data = m_heldData;
  return m_held->record;
}

// Sends a command in step with the queued data: the record takes a ring block of its own, so the
// units reach it after the blocks queued before it. TRUE then means queued, not executed.
BOOL CBaseWriter::QueueOrExecute(CommandRecord& record, BOOL throughQueue) {
  if (throughQueue && HasQueue()) {
    // A request for 0 blocks keeps BufferGet from touching the split list, since this ring block
    // carries no sectors.
    DWORD none = 0;
    BYTE* data = nullptr;
    for (;;) {
      data = BufferGet(none);
      if (data != reinterpret_cast<BYTE*>(-1)) break;
      Sleep(100);
      none = 0;
    }
    if (data == nullptr || m_held == nullptr) return FALSE;
    // The record is copied but not the bytes that record.data points to. That memory must remain
    // valid and unchanged until the units have run the command.
    m_held->record = record;
    return BufferRelease();
  }
  return ExecuteCdb(record);
}

BOOL CBaseWriter::Reidentify() {
  BOOL dvd = FALSE;
  const BOOL ok = IdentifyMedium(m_medium, dvd);
  m_mounted = ok;
  m_dvdIdentified = ok ? dvd : FALSE;
  return ok;
}

// ---- the writer interface: units, medium, speeds -----------------------------------------------

BOOL CBaseWriter::UnitInfoGet(DWORD unit, CCdxDeviceInfo& info, BOOL refresh) {
  return CGenericDrive::UnitInfoGet(unit == 0xFFFFFFFFu ? -1 : static_cast<LONG>(unit), info, refresh);
}

BOOL CBaseWriter::ActiveUnits(BOOL replace, CCdxActiveCluster& units) {
  AccessActiveUnits(replace, units);
  return TRUE;
}

BOOL CBaseWriter::WaitReady(DWORD timeoutMs, CCdxMedium* medium, BOOL logFailure, BOOL* present) {
  const BOOL ok = CGenericDrive::WaitReady(static_cast<LONG>(timeoutMs), logFailure, present);
  if (ok && medium != nullptr) *medium = m_medium;
  return ok;
}

BOOL CBaseWriter::WriteSpeedList(CArray<DWORD, DWORD>& speeds, BOOL askDrive) {
  CDWordArray factors;
  const BOOL ok = SpeedList(FALSE, askDrive, factors);
  speeds.RemoveAll();
  for (INT_PTR i = 0; i < factors.GetSize(); ++i) speeds.Add(factors[i]);
  return ok;
}

// The caller's medium is reset first, so without a mounted medium it gets an empty one and not its
// previous contents.
BOOL CBaseWriter::MediumGet(CCdxMedium& medium) {
  medium = CCdxMedium();
  if (!m_mounted) return FALSE;
  medium = m_medium;
  return TRUE;
}

BOOL CBaseWriter::BufferLevel(DWORD& percent) {
  percent = 0;
  if (m_queue == nullptr || m_queueBlocks == 0) return FALSE;
  DWORD used = 0, free = 0;
  m_queue->Level(used, free);
  // With 64 blocks of which 48 are filled this gives 75. The check for m_queueBlocks above also
  // keeps the division from having a zero divisor.
  percent = used * 100 / m_queueBlocks;
  return TRUE;
}

// ---- disc, session and track ------------------------------------------------------------------

BOOL CBaseWriter::DiscWrite(BOOL begin, CCdxTOC& toc, DWORD method, void* queue, DWORD jobFlags,
                            CCdxActiveCluster& units) {
  const DWORD type = m_medium.GetMediumType();
  const BOOL bookType = Dvd() && (type == 0x300010 || type == 0x308010 || type == 0x3A0010) &&
                        strcasecmp(m_common.m_Vendor, "PIONEER") != 0;
  // kCdxJobBookType asks for DVD-ROM and wins over kJobBookOwn, which asks for the medium's own
  // type; 0 leaves the book type alone. The lambda reads the jobFlags argument and not m_jobFlags,
  // so the end call needs the same book type flags as the begin call to undo the setting.
  auto bookCode = [&]() -> BYTE {
    if (jobFlags & kCdxJobBookType) return kCdxBookDvdRom;
    if (jobFlags & kJobBookOwn)
      return type == 0x300010 ? kCdxBookDvdPlusR : type == 0x308010 ? kCdxBookDvdPlusRDl : kCdxBookDvdPlusRw;
    return 0;
  };
  if (begin) {
    m_firstSession = TRUE;
    m_discOk = m_sessionOk = m_trackOk = TRUE;
    m_queue = static_cast<CWriteFifo*>(queue);
    m_queueBlocks = m_queueBlockBytes = 0;
    m_held = nullptr;
    if (m_queue != nullptr) m_queue->Geometry(m_queueBlocks, m_queueBlockBytes);
    // Units may drop out during the job. The full set is kept here and put back at the end, so the
    // next job starts with the units this one started with.
    m_savedUnits = m_active;
    m_dropped = CCdxActiveCluster();
    m_simulatedSessionStart = -1;
    m_simulatedTrackStart = -1;
    if (Dvd()) {
      // A DVD knows two ways here: verify stays as it is, and whatever else was asked for is
      // written as disc at once.
      if (method != CdxWriteVerify) method = CdxWriteDAO;
    } else {
      if (method == CdxWriteDAO) {
        // Disc at once needs WriteDAO for a single session and WriteSAO for several. If the drive
        // lacks the one that applies, the whole job falls back to track at once, as the packet
        // methods do on CD.
        const DWORD sessions = toc.SessionTot();
        const BOOL ok = (sessions <= 1 || m_common.WriteSAO()) && (sessions != 1 || m_common.WriteDAO());
        if (!ok) method = CdxWriteTAO;
      }
      if (method == CdxWritePacket1 || method == CdxWritePacket2) method = CdxWriteTAO;
      // The Ctrl key that asks for track at once is never held here.
    }
    // The layout is kept by address, not copied. SessionWrite, TrackWrite and WriteClose read it
    // later, so it must outlive the job.
    m_layout = &toc;
    m_method = method;
    m_jobFlags = jobFlags;
    if (bookType && bookCode() != 0) SetBookType(TRUE, type, bookCode());
    return TRUE;
  }
  if (bookType && bookCode() != 0) SetBookType(FALSE, type, bookCode());
  SettleUnits(1000);
  BOOL answer = TRUE;
  // The medium is identified again because writing changed its contents. A test write left nothing
  // new to read, and with kJobNoReadyWait in disc at once the drive is not waited for.
  if (!(m_jobFlags & kJobTestWrite) && !((m_jobFlags & kJobNoReadyWait) && m_method == CdxWriteDAO))
    answer = Reidentify();
  // The caller's set is filled before m_active is restored in the lines below; in the other order,
  // units lost during the job would be reported as written. If one of the stages failed, the set
  // is emptied.
  AccessActiveUnits(FALSE, units);
  if (!answer || !m_discOk || !m_sessionOk || !m_trackOk) units.SetTotActiveUnit(0);
  m_active = m_savedUnits;
  m_dropped = CCdxActiveCluster();
  if (m_discOk) m_discOk = answer;
  m_queue = nullptr;
  m_held = nullptr;
  return answer;
}

// Collects the absolute addresses that no buffer may cross, which BufferGet uses to shorten its
// blocks. The values in m_indexes are lengths: a track at address 0 with indexes 150 and 1000
// gives the splits 150 and 1150. If a data track of another mode follows, 1075 is added, 75 blocks
// before the end.
void CBaseWriter::BuildSplitList(const CCdxTOC& layout, DWORD s) {
  m_splitList.clear();
  const CCdxSession& session = layout.SessionGet(s);
  for (DWORD t = 0; t < session.TrackTot(); ++t) {
    const CCdxTrack& track = session.TrackGet(t);
    DWORD b = layout.TrackAddress(s, t);
    const DWORD indexes = static_cast<DWORD>(track.m_indexes.GetSize());
    for (DWORD j = 0; j < indexes; ++j) {
      const DWORD l = track.m_indexes[j];
      if (j + 1 == indexes && l > 75 && t + 1 < session.TrackTot()) {
        const CCdxTrack& next = session.TrackGet(t + 1);
        if (next.m_mode != 0 && next.m_mode != track.m_mode) m_splitList.push_back(b + l - 75);
      }
      const DWORD c = b + l;
      // With an open end the length after index 0 is not known yet. The value 0xFFFFFFFF stands
      // for such an end, and BufferGet does not cut at it.
      if (c > b) m_splitList.push_back((m_jobFlags & kCdxJobOpenEnd) && j > 0 ? 0xFFFFFFFFu : c);
      b = c;
    }
  }
}

BOOL CBaseWriter::SessionWrite(BOOL begin, DWORD s) {
  if (!begin) {
    // In the other methods each track has ended its own writing through TrackWrite; disc at once
    // has one write for the whole session, which ends here.
    if (m_method != CdxWriteDAO) return TRUE;
    const BOOL r = EndWriting();
    if (m_sessionOk) m_sessionOk = r;
    return r;
  }
  if (m_layout == nullptr || s >= m_layout->SessionTot()) AfxThrowInvalidArgException();
  // Tells the first TrackWrite of the session that the writing still has to be started; in disc at
  // once later tracks just continue it.
  m_sessionBegun = TRUE;
  m_sessionIndex = s;
  m_sessionStart = m_layout->SessionAddress(s);
  m_session = &m_layout->SessionGet(s);
  const CCdxDeviceInfo& record = m_common;
  m_underrunFree = record.WriteBurnProof() && !(m_jobFlags & kJobNoUnderrunFree);
  m_speedControl = (record.m_Reserved & 0x31) && (m_jobFlags & 0x10000000);
  m_laserPower = (record.m_Reserved & 0xC2) && (m_jobFlags & 0x20000000);
  m_readBoost = (record.m_Reserved & 0x4) && (m_jobFlags & 0x40000000);
  m_compression = (record.m_Reserved & 0x400) && (m_jobFlags & 0x80000000u);
  // On such drives the laser power function and underrun protection cannot be combined, and the
  // laser power function wins.
  if (m_underrunFree && m_laserPower && record.YamahaAudioMasterNoBurnProof()) m_underrunFree = FALSE;
  const DWORD sessions = m_layout->SessionTot();
  if (Dvd()) {
    if (!CheckDvdMedium(record, m_medium)) {
      m_sessionOk = FALSE;
      return FALSE;
    }
    // The layer break of double-layer media.
    if (m_dvdKind[kDvdPlusRDl] || m_dvdKind[kDvdRDl]) {
      m_jobFlags &= ~kJobFinalise;
      if (m_jobFlags & kJobLayerMiddle) {
        const DWORD end = m_layout->TOCSize(nullptr);
        // Half of the data, rounded up to a multiple of 16 blocks, is then doubled. For a layout
        // size of 3,000,170 the data is 3,000,020, half is 1,500,010, rounded 1,500,016, and the
        // stored value 3,000,032.
        const DWORD h = ((end - 150) / 2 + 15) & ~0xFu;
        m_layerBreak = static_cast<LONG>(2 * h);
      } else if (sessions == 0 || m_layout->SessionGet(sessions - 1).m_type == 4) {
        m_layerBreak = -1;
      } else {
        // Without the middle flag the data size is stored as a negative number: a layout size of
        // 3,000,170 gives -3,000,020. The value -1 is used when there is no session or the last
        // one has type 4.
        m_layerBreak = 150 - static_cast<LONG>(m_layout->TOCSize(nullptr));
      }
    }
  } else {
    m_verifyRecovery = (m_jobFlags & kCdxJobRaw) != 0;
    std::fill(std::begin(m_dvdKind), std::end(m_dvdKind), FALSE);
    m_layerBreak = -1;
    m_cdText = m_audioRw = m_dataRw = m_raw = FALSE;
    m_rawVariant = 0;
    m_ownLeadIn = m_continuedSession = FALSE;
    m_rawPw = !(m_jobFlags & kJobPackedRw);
    m_keepSubChannel = FALSE;
    if (m_method == CdxWriteDAO) {
      m_cdText = (m_jobFlags & kJobCdText) && s == 0 && m_session->m_type == 0 && m_layout->CDTextIsAvailable() &&
                 record.WriteCDTEXT();
      m_audioRw = (m_jobFlags & kCdxJobSubAudio) && record.WriteRW();
      m_dataRw = (m_jobFlags & kCdxJobSubData) && record.WriteRW();
      if (record.WriteRAWMMC()) {
        m_keepSubChannel = (m_jobFlags & kCdxJobRawSub) != 0;
        const BOOL rw = m_audioRw || m_dataRw;
        // Raw writing is chosen when the job asks for it, or when the drive's write flags do not
        // cover the session, its CD-Text or its R-W data in the ordinary way.
        const BOOL chooseRaw = (m_jobFlags & kCdxJobRaw) || !WriteBit(record, 1u << 10) ||
                               (m_cdText && !WriteBit(record, 0x80000)) || (rw && !WriteBit(record, 0x10000)) ||
                               (m_jobFlags & kCdxJobRawSub);
        if (chooseRaw) {
          m_raw = TRUE;
          // The variants go from the most capable to the least. Variant 3 keeps CD-Text and R-W
          // data, variant 2 gives up CD-Text, and variant 1 gives up the R-W data as well.
          if (WriteBit(record, 1u << 27)) {
            m_rawVariant = 3;
          } else {
            m_cdText = FALSE;
            if (WriteBit(record, 1u << 26)) {
              m_rawVariant = 2;
            } else {
              m_audioRw = m_dataRw = FALSE;
              m_rawVariant = 1;
            }
          }
        }
      } else if (m_jobFlags & kCdxJobRaw) {
        m_raw = WriteBit(record, 1u << 24);
      } else {
        m_raw = !record.AffinityWriter(0xFF0008) && WriteBit(record, 1u << 24);
      }
      if (m_rawVariant != 0 && sessions > 1) {
        // In a raw job of several sessions the queue keeps running from one session to the next.
        // m_continuedSession makes EndWriting leave it running, and m_ownLeadIn makes the next
        // BeginWriting skip its start, so the two must agree.
        m_ownLeadIn = !m_firstSession;
        const DWORD lastEmpty = m_layout->SessionGet(sessions - 1).TrackTot() == 0 ? 1 : 0;
        // An empty last session does not count as a follower. Of three sessions with the last one
        // empty, session 0 is continued (0 + 1 + 1 < 3) and session 1 is not.
        m_continuedSession = s + 1 + lastEmpty < sessions;
      }
    }
  }
  // Simulation.
  if (m_firstSession) {
    m_simulationOffset = 0;
    m_simulatedSessionStart = static_cast<LONG>(m_sessionStart);
  } else if ((m_jobFlags & kJobTestWrite) && WriteBit(record, 0x4000) && !m_raw) {
    // A test write leaves the disc unchanged, so a later session is simulated at the address of
    // the first. If the first starts at 0 and this one at 20,000, the offset is 20,000, and
    // TrackWrite takes it off the track addresses.
    m_simulationOffset = static_cast<LONG>(m_sessionStart) - m_simulatedSessionStart;
    m_sessionStart = static_cast<DWORD>(m_simulatedSessionStart);
  }
  BuildSplitList(*m_layout, s);
  m_splitIndex = 0;
  m_rangeStart = m_sessionStart;
  m_rangeEnd = (m_jobFlags & kCdxJobOpenEnd) ? 0xFFFFFFFFu : m_sessionStart + m_session->SessionSize();
  if (m_method == CdxWriteDAO) {
    // The switch changes m_method itself, so it also holds for the sessions that follow. From then
    // on the tracks are begun and ended one by one.
    const BOOL trackAtOnce = m_session->m_type == 4 || (!Dvd() && sessions > 1 && WriteBit(record, 0x8000) &&
                                                        (s > 0 || m_session->m_type != 0) && !m_raw);
    if (trackAtOnce) {
      m_method = CdxWriteTAO;
      m_writeAddress = m_sessionStart + m_session->SessionSize();
    } else {
      m_writeAddress = m_sessionStart;
    }
  } else {
    m_writeAddress = m_sessionStart + m_session->SessionSize();
  }
  return TRUE;
}

// Gives the exact block layout including its subchannel kind. Data tracks written without raw mode
// get the bare 2048 or 2336 bytes; what remains uses full 2352-byte blocks, with subchannel bytes
// added as the raw variant and the R-W choice require.
int CBaseWriter::TrackBlockType(DWORD mode, DWORD method, BOOL rw, BOOL raw) {
  if (Dvd()) return CDX_BLOCK_2048;
  if (mode != 0 && ((method != CdxWriteDAO && method != CdxWriteVerify) || !raw))
    return mode == 1 ? CDX_BLOCK_2048 : CDX_BLOCK_2336;
  if (m_rawVariant == 0) return rw ? CDX_BLOCK_2448 : CDX_BLOCK_2352;
  if (m_keepSubChannel) return m_rawVariant == 1 ? CDX_BLOCK_2368 : rw ? CDX_BLOCK_2448 : CDX_BLOCK_2448_PW;
  return m_rawVariant == 1 ? CDX_BLOCK_2368_Q : rw ? CDX_BLOCK_2448 : CDX_BLOCK_2448_RW;
}

BOOL CBaseWriter::TrackWrite(BOOL begin, DWORD t, ECdxCDBlock* block) {
  if (!begin) {
    if (m_method == CdxWriteDAO) return TRUE;
    const BOOL r = EndWriting();
    if (m_trackOk) m_trackOk = r;
    return r;
  }
  if (m_session == nullptr || t >= m_session->TrackTot()) AfxThrowInvalidArgException();
  const CCdxDeviceInfo& record = m_common;
  m_trackIndex = t;
  const DWORD a = m_layout->TrackAddress(m_sessionIndex, t);
  m_track = &m_session->TrackGet(t);
  const CCdxTrack& track = *m_track;
  if (m_simulatedTrackStart < 0 || m_firstSession) m_simulatedTrackStart = static_cast<LONG>(a);
  const DWORD firstIndex = track.m_indexes.GetSize() > 0 ? track.m_indexes[0] : 0;
  const BOOL last = t + 1 == m_session->TrackTot();
  if (m_method == CdxWriteDAO) {
    m_trackStart = a;
    if ((m_jobFlags & kJobTestWrite) && WriteBit(record, 0x4000)) m_trackStart = a - m_simulationOffset;
    m_rangeStart = m_trackStart;
    m_rangeEnd = (m_jobFlags & kCdxJobOpenEnd) ? 0xFFFFFFFFu : m_trackStart + track.m_size;
    // The first index of the first DVD track is not written. BlocksWrite passes over blocks below
    // the range start, so the caller can still deliver the track from its beginning.
    if (Dvd() && t == 0) m_rangeStart += firstIndex;
  } else {
    m_trackStart = a;
    if ((m_jobFlags & kJobTestWrite) && (WriteBit(record, 0x2000) || (m_sessionBegun && WriteBit(record, 0x4000))))
      m_trackStart = static_cast<DWORD>(m_simulatedTrackStart);
    m_writeAddress = m_trackStart;
    if (m_method == CdxWriteVerify) {
      m_rangeStart = m_trackStart + firstIndex;
      m_rangeEnd = m_trackStart + track.m_size - 2;
    } else {
      // Link blocks of track at once writing.
      const BOOL noLink = track.m_mode == 0 && WriteBit(record, 0x800000);
      DWORD g = noLink ? 0 : 2;
      if (!last) {
        const CCdxTrack& next = m_session->TrackGet(t + 1);
        const DWORD gaps = record.m_PostGaps;
        if (track.m_mode != 0 && next.m_mode == 0) g += (gaps >> 24) & 0xFF;
        else if (track.m_mode == 0 && next.m_mode != 0) g += (gaps >> 8) & 0xFF;
        else if (track.m_mode != 0 && next.m_mode != 0 && next.m_mode != track.m_mode) g += (gaps >> 16) & 0xFF;
      }
      // A data track of 1,000 blocks at 2,000, followed by audio, with m_PostGaps 0x96000000, has
      // g = 2 + 150 = 152. Its range is then 2,005 to 2,848: five blocks left out at the start and
      // 152 at the end.
      m_rangeStart = m_trackStart + std::max<DWORD>(record.m_PostGaps & 0xFF, noLink ? 0 : 5);
      m_rangeEnd = m_trackStart + track.m_size - g;
    }
  }
  // Just data tracks are scrambled for raw writing; audio goes out as it is.
  m_rawData = m_raw && track.m_mode != 0;
  m_byteSwap = m_raw ? WriteBit(record, 1u << 30) : (track.m_mode == 0 && WriteBit(record, 0x80000000u));
  m_closeNeeded = m_discStaysOpen = FALSE;
  // The session is closed with its last track, or in disc at once with the session's single write.
  // The disc stays open when the layout has another session to come.
  if (m_session->m_type != 4 && (m_method == CdxWriteDAO || last)) {
    m_closeNeeded = TRUE;
    m_discStaysOpen = m_sessionIndex + 1 < m_layout->SessionTot();
  }
  if ((m_jobFlags & kJobTestWrite) && m_method != CdxWriteDAO && m_closeNeeded && WriteBit(record, 0x1000))
    m_closeNeeded = m_discStaysOpen = FALSE;
  m_shortLeadOut = (m_jobFlags & kJobShortLeadOut) && m_rawVariant != 0 && m_closeNeeded && !m_discStaysOpen;
  const BOOL rw = track.m_mode == 0 ? m_audioRw : m_dataRw;
  int type = TrackBlockType(track.m_mode, m_method, rw, m_method == CdxWriteVerify ? m_verifyRecovery : m_raw);
  // The caller gets the exact type, since it has to deliver that subchannel form. The writer
  // itself goes on with the plain type of the same block size.
  if (block != nullptr) *block = static_cast<ECdxCDBlock>(type);
  if (type == CDX_BLOCK_2368_Q) type = CDX_BLOCK_2368;
  if (type == CDX_BLOCK_2448_PW || type == CDX_BLOCK_2448_RW) type = CDX_BLOCK_2448;
  m_blockType = type;
  m_blockSize = CdxBlockSizeFromType(type);
  BOOL r = TRUE;
  if (m_method != CdxWriteDAO || m_sessionBegun) r = BeginWriting();
  m_firstSession = m_sessionBegun = FALSE;
  if (!r && m_trackOk) m_trackOk = FALSE;
  return r;
}

// The order matters: the begin stage is done before the queue's unit threads start, and the data
// stage follows when blocks can be queued. If the data stage fails, the queue must be stopped
// again, or its threads would stay behind.
BOOL CBaseWriter::BeginWriting() {
  if (!(Dvd() ? BeginDvdWrite() : BeginCdWrite())) return FALSE;
  if (!m_ownLeadIn && HasQueue() && !m_queue->Start(this, (m_jobFlags & kCdxJobQueueTimeout) != 0)) return FALSE;
  const BOOL r = Dvd() ? StartDvdData() : StartCdData();
  if (!r && HasQueue()) m_queue->Stop(TRUE);
  return r;
}

BOOL CBaseWriter::EndWriting() {
  const DWORD size = m_method == CdxWriteDAO ? m_session->SessionSize() : m_track->m_size;
  const DWORD start = m_method == CdxWriteDAO ? m_sessionStart : m_trackStart;
  // Raises the write address to the end of the range, so the comparison that follows cannot find
  // the write short.
  if (m_jobFlags & kJobRangeComplete) m_writeAddress = start + size;
  BOOL shortWrite = m_writeAddress < start + size;
  BOOL r = Dvd() ? EndDvdData(shortWrite) : EndCdData(shortWrite);
  const BOOL aborted = AbortRequested();
  if (!m_continuedSession || shortWrite || aborted || r != TRUE) {
    if (HasQueue()) {
      // The queue has to be empty before the closing commands, as its blocks are still on their
      // way to the units. A stop that fails means not all data arrived, so the write is closed as
      // a short one.
      if (!m_queue->Stop(!r || aborted)) {
        r = FALSE;
        shortWrite = TRUE;
      }
    }
    if (!(Dvd() ? CloseDvdWrite(shortWrite) : CloseCdWrite(shortWrite))) r = FALSE;
  } else {
    // The session is closed with the queue still running, and a success returns at once without
    // waiting for the medium, because the next session follows directly. On a failure nothing will
    // follow, so the queue is aborted.
    r = Dvd() ? CloseDvdWrite(FALSE) : CloseCdWrite(FALSE);
    if (r) return TRUE;
    if (HasQueue()) m_queue->Stop(TRUE);
  }
  if (m_active.IsAnyUnitActive() && !((m_jobFlags & kJobNoReadyWait) && m_method == CdxWriteDAO)) {
    DWORD count = 60;
    WaitMedium(count, 34, 3);
  }
  SettleUnits(2000);
  return r;
}

void CBaseWriter::SettleUnits(DWORD ms) {
  if (!m_active.IsAnyUnitActive()) return;
  // TEST UNIT READY every 50 ms; a drive still busy with the write (any
  // sense) is given the whole pause.
  const DWORD start = GetTickCount();
  // Ends as soon as the units answer ready, when the job is aborted, or when the time is up. The
  // tick difference is unsigned and stays right when the counter wraps. The last pause is
  // shortened: with 980 of 1,000 ms spent it lasts 20 ms.
  while (!SimpleCommand(0, 0) && !AbortRequested()) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= ms) return;
    Sleep(std::min<DWORD>(50, ms - spent));
  }
}

// ---- blocks --------------------------------------------------------------------------------------

BYTE* CBaseWriter::BufferGet(DWORD& blocks) {
  // Shortens the request so that it ends on the next split point. At address 140 a request for 26
  // blocks with a split at 150 becomes 10 blocks, and the following request starts exactly on the
  // split.
  if (blocks != 0 && m_method != CdxWriteVerify && m_splitIndex < m_splitList.size()) {
    const DWORD s = m_splitList[m_splitIndex];
    if (s != 0xFFFFFFFFu && m_writeAddress + blocks >= s && s > m_writeAddress) {
      blocks = s - m_writeAddress;
      ++m_splitIndex;
    } else if (s != 0xFFFFFFFFu && s <= m_writeAddress) {
      while (m_splitIndex < m_splitList.size() && m_splitList[m_splitIndex] != 0xFFFFFFFFu &&
             m_splitList[m_splitIndex] <= m_writeAddress)
        ++m_splitIndex;
    }
  }
  // DVD-RW writes whole groups of 16 blocks: a buffer handed out holds at
  // most whole groups, so the zero padding of the last group fits in it.
  auto cap = [&](DWORD bytes) {
    // A DVD-RW buffer of 61,440 bytes holds 30 blocks of 2,048 bytes and is cut to 16. A buffer of
    // fewer than 16 blocks is left as it is, since rounding down would give 0.
    DWORD most = m_blockSize != 0 ? bytes / m_blockSize : blocks;
    if (Dvd() && m_dvdKind[kDvdRw] && most >= 16) most &= ~15u;
    return most;
  };
  if (!HasQueue()) {
    blocks = std::min<DWORD>(blocks, cap(m_unitBufferSize));
    return m_transfer.data();
  }
  BYTE* data = nullptr;
  CWriteFifo::Descriptor* d = m_queue->BufferGet(data);
  if (d == CWriteFifo::kTimedOut) {
    blocks = 0;
    m_held = nullptr;
    // The address -1 means that the ring stayed full until the time-out and the caller should ask
    // again later. It differs from null, which means that the run has ended and no block will
    // come.
    return reinterpret_cast<BYTE*>(-1);
  }
  m_held = d;
  m_heldData = data;
  if (d == nullptr) return nullptr;
  if (m_queueBlockBytes != 0 && m_blockSize != 0) blocks = std::min(blocks, cap(m_queueBlockBytes));
  InitCommandRecord(d->record);
  // The block starts out as a pause without data. If it is released before a command was put in,
  // the units find nothing to write in it.
  d->record.flags = kCmdPause;
  d->record.length = 0;
  return data;
}

BOOL CBaseWriter::BufferRelease() {
  // m_held is cleared before the release, as the block belongs to the unit threads afterwards. A
  // second call in a row, or one without a queue, does nothing and answers TRUE, so callers need
  // not check first.
  if (HasQueue() && m_held != nullptr) {
    m_held = nullptr;
    return m_queue->BufferRelease();
  }
  return TRUE;
}

// Cuts the buffer to the part inside the range and moves the write address on. Blocks wholly
// outside are not sent, but a held queue block still needs a record, so `skip` turns it into a
// pause.
BOOL CBaseWriter::BlocksWrite(BYTE* buffer, DWORD n) {
  const DWORD S = m_rangeStart, E = m_rangeEnd;
  DWORD& w = m_writeAddress;
  auto skip = [&]() {
    BYTE* data = nullptr;
    CommandRecord& record = BlockCommandRecord(data);
    InitCommandRecord(record);
    record.flags = kCmdPause;
    record.length = 0;
    w += n;
    return TRUE;
  };
  DWORD k = n;
  if (w < S) {
    if (S >= w + n) return skip();
    // With the range starting at 2,005, a buffer of 16 blocks at 2,000 loses its first 5. The
    // address is set to 2,005, 11 blocks are written, and it ends at 2,016.
    const DWORD before = S - w;
    buffer += static_cast<size_t>(before) * m_blockSize;
    n -= before;
    w = S;
    k = n;
  } else {
    k = n;
    if (E != 0xFFFFFFFFu && E < w + n) {
      if (w >= E) return skip();
      // k keeps the full count while n is cut. With a range end of 2,848, 16 blocks at 2,840 write
      // 8, but the address still moves to 2,856, in step with what the caller delivered.
      n = E - w;
    }
  }
  BOOL r;
  if (Dvd()) r = m_method == CdxWriteVerify ? VerifyDvdBlocks(w, buffer, n, 3) : WriteDvdBlocks(w, buffer, n, 3);
  else r = m_method == CdxWriteVerify ? VerifyCdBlocks(w, buffer, n, 3) : WriteCdBlocks(w, buffer, n, 3);
  if (r) w += k;
  return r;
}

// Prepares the blocks in place and sends no command itself. The order is fixed: the header address
// is corrected first because scrambling covers the header too, and the bytes are swapped last
// because the other steps work on the normal byte order.
BOOL CBaseWriter::WriteCdBlocks(DWORD a, BYTE* buffer, DWORD n, DWORD) {
  if (m_rawVariant != 0) m_coder.GenerateSubChannel(buffer, n, static_cast<LONG>(a), m_keepSubChannel);
  if (m_track != nullptr && m_track->m_mode != 0 && m_blockType > CDX_BLOCK_2336 && !(m_jobFlags & kCdxJobOpenEnd) &&
      n > 0) {
    // The address stands behind the 12 sync bytes and is read in both number forms. The first
    // block decides: if neither form matches the address it is written to, all headers in the
    // buffer are rewritten.
    const DWORD program = CdxMSFToBlocks(buffer + 12, FALSE);
    const DWORD leadIn = CdxMSFToBlocks(buffer + 12, TRUE);
    if (program != a && leadIn != a)
      for (DWORD i = 0; i < n; ++i) CdxBlocksToMSF(a + i, buffer + static_cast<size_t>(i) * m_blockSize + 12);
  }
  if (m_rawData) m_coder.ScrambleBlocks(buffer, m_blockType, n);
  if (m_byteSwap) m_coder.SwapBytes(buffer, m_blockType, n);
  return TRUE;
}

// Expects that each unit's data area already holds what was read back from address a. A unit that
// differs is dropped, and the message names the first bad block, a plus the number of equal ones.
// The check goes on while a unit is left.
BOOL CBaseWriter::VerifyCdBlocks(DWORD a, const BYTE* data, DWORD n, DWORD) {
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!m_active.IsUnitActive(u)) continue;
    DWORD equal = 0;
    if (!m_coder.CompareBlocks(data, UnitData(u), static_cast<int>(m_track->m_mode), m_blockType, n, equal)) {
      m_active.DeactivateUnit(u);
      SetDriveError(static_cast<LONG>(u), kTypeError, 5, kCdxMsgVerifyDiffers, kCdxMsgVerifyDiffers,
                    static_cast<unsigned long>(a + equal));
    }
  }
  return m_active.IsAnyUnitActive();
}

BOOL CBaseWriter::WriteGeneratedBlocks(BOOL leadIn, DWORD count, DWORD level) {
  if (!m_raw && leadIn && m_cdText) {
    // The CD-Text lead-in: 96 bytes of R-W symbols per block.
    const int savedType = m_blockType;
    const DWORD savedSize = m_blockSize;
    // BufferGet works out how many blocks fit from m_blockSize, so it must hold the size of these
    // blocks while the loop runs. Both paths leave their loops with break, so the saved values are
    // put back after a failure too.
    m_blockSize = 96;
    const std::vector<BYTE>& packs = m_layout->m_packs;
    const DWORD packCount = static_cast<DWORD>(packs.size() / 18);
    DWORD next = 0;
    BOOL ok = TRUE;
    for (DWORD done = 0; done < count && ok;) {
      DWORD n = std::min<DWORD>(256, count - done);
      BYTE* buffer;
      for (;;) {
        DWORD asked = n;
        buffer = BufferGet(asked);
        if (buffer != reinterpret_cast<BYTE*>(-1)) {
          if (asked != 0) n = std::min(n, asked);
          break;
        }
        Sleep(100);
      }
      if (buffer == nullptr) {
        ok = FALSE;
        break;
      }
      for (DWORD i = 0; i < n; ++i) {
        BYTE four[72];
        // Four packs of 18 bytes are 576 bits, which fill the 96 six-bit symbols of a block. The
        // packs repeat in a circle: with 10 of them the third block carries packs 8, 9, 0 and 1.
        // The lower bound of 1 avoids a modulo by zero when there are none.
        for (int p = 0; p < 4; ++p, next = (next + 1) % std::max<DWORD>(packCount, 1))
          if (packCount != 0) std::memcpy(four + p * 18, &packs[static_cast<size_t>(next) * 18], 18);
          else std::memset(four + p * 18, 0, 18);
        m_coder.PackRWSymbols(buffer + static_cast<size_t>(i) * 96, four, 4);
      }
      // The WRITE of the command set with the 96-byte blocks.
      const DWORD savedAddress = m_writeAddress;
      ok = WriteCdBlocks(m_writeAddress, buffer, n, level);
      // The address is put back first and then advanced by n, so it moves by exactly the blocks of
      // this buffer even if the write call changed it.
      m_writeAddress = savedAddress;
      BufferRelease();
      m_writeAddress += n;
      done += n;
    }
    m_blockType = savedType;
    m_blockSize = savedSize;
    return ok;
  }
  const int savedType = m_blockType;
  const DWORD savedSize = m_blockSize;
  // In raw mode the CD-Text travels in the subchannel of full blocks, so the lead-in uses
  // 2,448-byte blocks whatever the track's type is: 2,352 bytes of main channel and 96 of R-W
  // symbols.
  const BOOL textLeadIn = m_raw && leadIn && m_cdText;
  if (textLeadIn) {
    m_blockType = CDX_BLOCK_2448;
    m_blockSize = 2448;
  }
  const std::vector<BYTE>& packs = m_layout->m_packs;
  const DWORD packCount = static_cast<DWORD>(packs.size() / 18);
  DWORD next = 0;
  const CCdxTrack& track = *m_track;
  BOOL ok = TRUE;
  for (DWORD done = 0; done < count && ok;) {
    DWORD n = std::min<DWORD>(10, count - done);
    BYTE* buffer;
    for (;;) {
      DWORD asked = n;
      buffer = BufferGet(asked);
      if (buffer != reinterpret_cast<BYTE*>(-1)) {
        if (asked != 0) n = std::min(n, asked);
        break;
      }
      Sleep(100);
    }
    if (buffer == nullptr) {
      ok = FALSE;
      break;
    }
    // The packs go in after the empty blocks are built, at offset 2,352 of each block, because
    // building fills the buffer anew.
    m_coder.BuildEmptyBlocks(buffer, static_cast<int>(track.m_mode), m_blockType, static_cast<LONG>(m_writeAddress), n,
                             (track.m_flags & 0xF) == 1, FALSE);
    if (textLeadIn && packCount != 0)
      for (DWORD i = 0; i < n; ++i) {
        BYTE four[72];
        for (int p = 0; p < 4; ++p, next = (next + 1) % packCount)
          std::memcpy(four + p * 18, &packs[static_cast<size_t>(next) * 18], 18);
        m_coder.PackRWSymbols(buffer + static_cast<size_t>(i) * 2448 + 2352, four, 4);
      }
    ok = WriteCdBlocks(m_writeAddress, buffer, n, level);
    BufferRelease();
    m_writeAddress += n;
    done += n;
  }
  m_blockType = savedType;
  m_blockSize = savedSize;
  return ok;
}

BOOL CBaseWriter::PerformOpc(DWORD level) {
  // SEND OPC INFORMATION with the bit set that asks the drive to carry out its power calibration
  // now.
  CommandRecord command = Cdb(10, level);
  command.cdb[0] = 0x54;
  command.cdb[1] = 1;
  return ExecuteCdb(command);
}

// The four CD stages that BeginWriting and EndWriting call. These versions send nothing and report
// success.
BOOL CBaseWriter::BeginCdWrite() { return TRUE; }
BOOL CBaseWriter::StartCdData() { return TRUE; }
BOOL CBaseWriter::EndCdData(BOOL) { return TRUE; }
BOOL CBaseWriter::CloseCdWrite(BOOL) { return TRUE; }

// ---- single-track writing ------------------------------------------------------------------------

BOOL CBaseWriter::TrackWriteOpen(CCdxTOC& toc, DWORD s, DWORD t, DWORD flags, ECdxCDBlock& block) {
  if (s >= toc.SessionTot() || t >= toc.SessionGet(s).TrackTot()) {
    SetDriveError(-1, kTypeError, 5, kCdxMsgBadSessionTrack, 0xFFFFFFFFu);
    return FALSE;
  }
  // The write is always closed as complete, since the caller chooses which blocks it writes. Bits
  // 16 to 23 of flags go into the low byte of the job flags, capped at 80, so 100 becomes 80.
  const DWORD jobFlags = kJobRangeComplete | std::min<DWORD>((flags >> 16) & 0xFF, 80);
  CCdxActiveCluster fresh;
  if (!DiscWrite(TRUE, toc, CdxWriteDAO, nullptr, jobFlags, fresh)) return FALSE;
  if (!SessionWrite(TRUE, s)) {
    // Stages that were begun are ended in reverse order when a later one fails. m_method is passed
    // because the begin stages may have changed the method asked for.
    DiscWrite(FALSE, toc, m_method, nullptr, jobFlags, fresh);
    return FALSE;
  }
  if (!TrackWrite(TRUE, t, &block)) {
    SessionWrite(FALSE, s);
    DiscWrite(FALSE, toc, m_method, nullptr, jobFlags, fresh);
    return FALSE;
  }
  return TRUE;
}

BOOL CBaseWriter::WriteClose(DWORD flags) {
  // The flags must be in m_jobFlags before the track and session are ended, as the closing
  // commands are sent from there. In disc at once the track call does nothing and the session call
  // ends the write.
  if (flags & 1) m_jobFlags |= kCdxJobStream;
  if ((flags & 3) == 3) m_jobFlags |= 0x1080000;
  if (m_layout == nullptr) return FALSE;
  if (!TrackWrite(FALSE, m_trackIndex, nullptr)) return FALSE;
  if (!SessionWrite(FALSE, m_sessionIndex)) return FALSE;
  CCdxActiveCluster fresh;
  return DiscWrite(FALSE, *m_layout, m_method, nullptr, m_jobFlags, fresh);
}

BOOL CBaseWriter::BlocksWriteAt(BYTE* buffer, DWORD address, DWORD blocks) {
  if (!m_mounted) return FALSE;
  return WriteBlocksAt(buffer, address, blocks, 3);
}

// ---- medium operations ------------------------------------------------------------------------------

BOOL CBaseWriter::MountMedium(CCdxMedium& medium, DWORD, BOOL noLoad) {
  if (!noLoad) CGenericDrive::MediumLoad(3);
  if (!CGenericDrive::WaitReady(5000, FALSE, nullptr)) {
    medium.SetState(-3);
    medium.SetErasable(FALSE);
    return FALSE;
  }
  SimpleCommand(3, 3);
  BOOL dvd = FALSE;
  const BOOL ok = IdentifyMedium(medium, dvd);
  m_mounted = ok;
  m_dvdIdentified = ok ? dvd : FALSE;
  // The medium is stored even when the identification failed; m_mounted is FALSE then, and
  // MediumGet does not hand it out.
  m_medium = medium;
  return ok;
}

BOOL CBaseWriter::ReleaseMedium(CCdxActiveCluster* set, BOOL allowOnly) {
  if (allowOnly || set == nullptr) SimpleCommand(2, 3);
  else CGenericDrive::MediumUnload(3, set);
  // The medium counts as gone even if it was just released and not ejected. BlocksWriteAt,
  // MediumErase and IncompleteSessionClose refuse to work until it has been mounted or identified
  // again.
  m_mounted = FALSE;
  m_dvdIdentified = FALSE;
  m_medium = CCdxMedium();
  return TRUE;
}

BOOL CBaseWriter::Control(DWORD code, DWORD_PTR a, DWORD_PTR, DWORD_PTR) {
  if (code == CdxControlLoad) return CGenericDrive::MediumLoad(static_cast<DWORD>(a));
  if (code == CdxControlUnload) return CGenericDrive::MediumUnload(static_cast<DWORD>(a), nullptr);
  // Codes that are not handled here answer TRUE without doing anything.
  if (code != CdxControlReidentify) return TRUE;
  if (m_common.m_FlagsWrite & (1u << 22)) {
    SimpleCommand(2, 3);
    SimpleCommand(1, 3);
  } else {
    CGenericDrive::MediumUnload(3, nullptr);
    Sleep(500);
    CGenericDrive::MediumLoad(3);
    // The user may repeat the wait as often as needed. Cancel leaves the loop, and the short wait
    // below then decides whether there is a medium to identify.
    while (!CGenericDrive::WaitReady(20000, FALSE, nullptr)) {
      CString text;
      CdxLoadString(text, kCdxMsgLoadRetry);
      if (MessageBox(nullptr, text, "", MB_RETRYCANCEL | MB_ICONWARNING) != IDRETRY) break;
    }
  }
  if (!CGenericDrive::WaitReady(1000, FALSE, nullptr)) return FALSE;
  SimpleCommand(3, 3);
  return Reidentify();
}

BOOL CBaseWriter::IncompleteSessionClose(DWORD sessionType) {
  if (!m_mounted || Dvd() || !m_active.IsAnyUnitActive()) return FALSE;
  return CloseIncompleteCdSession(sessionType, 3);
}

BOOL CBaseWriter::CloseIncompleteCdSession(DWORD, DWORD) { return FALSE; }

BOOL CBaseWriter::BlankCd(DWORD mode, LONG speed, DWORD level) {
  SetWriteSpeed(FALSE, speed, FALSE, FALSE, FALSE, FALSE, level);
  // The calibration runs at level 0 and its answer is ignored, so a drive that refuses it still
  // goes on to blank the disc.
  PerformOpc(0);
  if (mode == 0 || mode == 1) {
    CommandRecord command = Cdb(12, level);
    command.cdb[0] = 0xA1;
    // Bit 0x10 lets the drive answer at once and blank in the background, which is why WaitMedium
    // follows at the end. The low bits choose the type: 0 blanks the whole disc, 1 the minimal
    // area.
    command.cdb[1] = static_cast<BYTE>(0x10 | (mode == 1 ? 1 : 0));
    if (!ExecuteCdb(command)) return FALSE;
  } else {
    // Packet format: page 5 for fixed packets of 32 blocks, then FORMAT
    // UNIT with MMC's CD-RW format descriptor (type 10h, packet size 32).
    BYTE page[60] = {};
    // The page starts at offset 8, behind the header of the 10-byte MODE SELECT. Its length of
    // 0x32 is 50 bytes, so 8 + 2 + 50 gives the 60 bytes of the buffer.
    page[8] = 0x05;
    page[9] = 0x32;
    page[8 + 3] = 0x27;
    page[8 + 4] = 10;
    page[8 + 8] = 0x20;
    page[8 + 13] = 32;
    page[8 + 15] = 150;
    CommandRecord select = Cdb(10, level);
    select.cdb[0] = 0x55;
    select.cdb[1] = 0x10;
    select.cdb[8] = sizeof(page);
    select.direction = kDirOut;
    select.length = sizeof(page);
    select.data = page;
    if (!ExecuteCdb(select)) return FALSE;
    BYTE list[12] = {0, 0x02, 0, 8};
    // 0x42000 is 270,336, and divided by the packet size of 32 it gives 8,448. The format type
    // sits in the upper six bits of byte 8, hence the shift by 2.
    CdxSet4BytesValue(list + 4, 0x00042000u / 32);
    list[8] = 0x10 << 2;
    list[11] = 32;
    CommandRecord format = Cdb(6, level);
    format.cdb[0] = 0x04;
    format.cdb[1] = 0x17;
    format.direction = kDirOut;
    format.length = sizeof(list);
    format.data = list;
    if (!ExecuteCdb(format)) return FALSE;
  }
  DWORD count = 6000;
  return WaitMedium(count, 32, level);
}

BOOL CBaseWriter::MediumErase(DWORD word, CCdxActiveCluster& units) {
  units.SetTotActiveUnit(0);
  if (!m_mounted) return FALSE;
  // The low half of the word is the erase mode, the high half the speed.
  const DWORD mode = word & 0xFFFF;
  const LONG speed = static_cast<LONG>(word >> 16);
  m_layerBreak = -1;
  std::vector<BYTE> replies(static_cast<size_t>(UnitCount()) * 128, 0);
  if (!Dvd()) {
    std::fill(std::begin(m_dvdKind), std::end(m_dvdKind), FALSE);
    if (!ReadDiscInformation(nullptr, 3)) return FALSE;
  } else {
    if (!CheckDvdMedium(m_common, m_medium)) return FALSE;
    if (!GetConfiguration(nullptr, 128, 0, 2, 3)) return FALSE;
  }
  CCdxActiveCluster erasable = m_active;
  for (DWORD u = 0; u < UnitCount(); ++u) {
    if (!erasable.IsUnitActive(u)) continue;
    const BYTE* reply = UnitData(u);
    if (Dvd()) {
      // The profiles let through are DVD-RAM (0x12), the two DVD-RW kinds (0x13 and 0x14) and
      // DVD+RW (0x1A). For a CD it is the erasable bit of the disc information that counts.
      const DWORD profile = CdxGet2BytesValue(reply + 6);
      if (profile != 0x12 && profile != 0x13 && profile != 0x14 && profile != 0x1A) erasable.DeactivateUnit(u);
    } else if (!(reply[2] & 0x10)) {
      erasable.DeactivateUnit(u);
    }
  }
  if (!erasable.IsAnyUnitActive()) return FALSE;
  const CCdxActiveCluster previous = m_active;
  // The erase commands go to the active units, so the set is narrowed to those with an erasable
  // medium and restored afterwards. The caller's set names the units the erase was started on,
  // also when it failed.
  m_active = erasable;
  const BOOL r = Dvd() ? EraseDvd(mode, speed, 3) : BlankCd(mode, speed, 3);
  if (r) Reidentify();
  units = erasable;
  m_active = previous;
  return r;
}

BOOL CBaseWriter::TOCRead(CCdxTOC& toc, DWORD flags) {
  BOOL ok = FALSE;
  SCdxMediumId records[32] = {};
  if (IdentifyDvdMedium(nullptr, records)) {
    ok = ReadDvdToc(nullptr, toc, records);
    // The layout is the medium's, as for a CD: a DVD layout that kept an
    // empty medium would be shown and written as a CD.
    if (ok) toc.UpdateMedium(m_medium);
  } else {
    toc.Clear();
    std::vector<BYTE> trackToc(804), fullToc(4096);
    LONG next = 0, lastLeadOut = -1;
    DWORD sessions = 0;
    if (ReadFullToc(trackToc.data(), 804, fullToc.data(), 4096, next, lastLeadOut, sessions)) {
      ok = TRUE;
      for (DWORD i = 0; i < sessions; ++i) {
        CCdxSession session;
        // Type 4 remains for a session whose table of contents has no A0 entry. finishSession
        // relies on it to choose where the session's last track ends.
        session.m_type = 4;
        toc.m_sessions.Add(session);
      }
      toc.m_firstSession = fullToc[2];
      toc.m_firstTrack = 0;
      BOOL firstTrackSet = FALSE;
      // The length field does not count its own two bytes. The bound keeps the loop inside the
      // buffer when the drive reports more than fits.
      const DWORD length = std::min<DWORD>(CdxGet2BytesValue(fullToc.data()) + 2, 4096);
      LONG nextProgram = 0, leadOut = -1;
      int lastDiscType = -1;
      int current = -1;
      BYTE sessionNumber = 0;
      DWORD end = 0;
      // Gives the last track of a session its length, which no following track can do: it reaches
      // to the lead-out, or for type 4 to the next program start. It runs when the session number
      // changes and once more after the loop for the last session.
      auto finishSession = [&](int s) {
        if (s < 0 || static_cast<DWORD>(s) >= toc.SessionTot()) return;
        CCdxSession& session = toc.SessionGet(static_cast<DWORD>(s));
        if (session.TrackTot() > 0) {
          CCdxTrack& last = session.TrackGet(session.TrackTot() - 1);
          const LONG to = session.m_type == 4 ? nextProgram : leadOut;
          last.m_length = static_cast<DWORD>(to - static_cast<LONG>(last.m_start));
        }
        end = static_cast<DWORD>(session.m_type == 4 ? lastLeadOut : leadOut);
      };
      for (DWORD at = 4; at + 11 <= length; at += 11) {
        const BYTE* d = &fullToc[at];
        if (current < 0 || d[0] != sessionNumber) {
          finishSession(current);
          ++current;
          sessionNumber = d[0];
          if (static_cast<DWORD>(current) >= toc.SessionTot()) break;
          // Keeps where this session's program area begins, taken from a B0 entry of the session
          // before. It serves below as the previous end for the session's first track.
          toc.SessionGet(static_cast<DWORD>(current)).m_word2 = static_cast<DWORD>(nextProgram);
        }
        CCdxSession& session = toc.SessionGet(static_cast<DWORD>(current));
        const BYTE point = d[3];
        if (point >= 1 && point <= 0x99) {
          CCdxTrack track;
          track.m_start = CdxHexMSFToBlocks(d + 8);
          track.m_control = d[1] & 0x0F;
          if (session.TrackTot() > 0) {
            CCdxTrack& previous = session.TrackGet(session.TrackTot() - 1);
            previous.m_length = track.m_start - previous.m_start;
          }
          session.m_tracks.Add(track);
        } else if (point == 0xA0) {
          // The A0 entry carries the disc type in its second byte, 0x20 for XA and 0x10 for CD-I,
          // and the first track number in the byte before it.
          session.m_type = d[9] == 0x20 ? 2 : d[9] == 0x10 ? 3 : 0;
          lastDiscType = d[9];
          if (!firstTrackSet) {
            toc.m_firstTrack = d[8];
            firstTrackSet = TRUE;
          }
        } else if (point == 0xA2) {
          leadOut = static_cast<LONG>(CdxHexMSFToBlocks(d + 8));
        } else if (point == 0xB0 && d[4] <= 0x99) {
          // Bytes 4 to 6 of a B0 entry give the start of the next possible program area. A first
          // byte above 0x99 is no address and is passed over.
          nextProgram = static_cast<LONG>(CdxHexMSFToBlocks(d + 4));
        }
      }
      finishSession(current);
      if (lastLeadOut != -1 && toc.SessionTot() > 0) {
        toc.SessionGet(toc.SessionTot() - 1).m_word2 = static_cast<DWORD>(next);
        end = static_cast<DWORD>(lastLeadOut);
      }
      if (toc.TrackTot() == 0) end = static_cast<DWORD>(lastLeadOut);
      toc.m_capacity = end;
      toc.m_medium = m_medium;
      // Modes, index 0 and index 1 of every track.
      for (DWORD i = 0; i < toc.SessionTot(); ++i) {
        CCdxSession& session = toc.SessionGet(i);
        for (DWORD j = 0; j < session.TrackTot(); ++j) {
          CCdxTrack& track = session.TrackGet(j);
          track.m_packetSize = 0;
          if ((flags & 0x10) && i == 0 && j == 0) {
            BYTE info[64] = {};
            if (ReadTrackInformation(info, 64, 1, 1, 3)) track.m_packetSize = CdxGet4BytesValue(info + 20);
          }
          track.m_word2 = 0;
          track.m_isrcValid = 0;
          if (!(track.m_control & 0x04)) {
            track.m_mode = 0;
          } else if (session.m_type == 2) {
            track.m_mode = 2;
          } else if (session.m_type == 0) {
            // lastDiscType comes from the last A0 entry of the disc, not of this session. A data
            // track in a type 0 session therefore becomes mode 2 when a later session is XA. The
            // session type is changed too, so its further data tracks follow.
            if (lastDiscType == 0x20) {
              track.m_mode = 2;
              session.m_type = 2;
            } else {
              track.m_mode = 1;
              session.m_type = 1;
            }
          } else {
            track.m_mode = 1;
          }
          const DWORD previousEnd = j == 0 ? session.m_word2
                                           : session.TrackGet(j - 1).m_start + session.TrackGet(j - 1).m_length;
          // Clamped as the reader's track analysis does: a track shorter
          // than the next one's pregap, or one that starts before the end of
          // the previous, gives no wrapped lengths.
          const DWORD index0 = track.m_start > previousEnd ? track.m_start - previousEnd : 0;
          // The length so far reaches to the next track's start, and its last 150 blocks are taken
          // as that track's index 0. With tracks at 0 and 10,000 the first gets 9,850, and the
          // second then finds an index 0 of 150. This needs the tracks in ascending order.
          if (j + 1 < session.TrackTot()) track.m_length -= std::min<DWORD>(150, track.m_length);
          track.m_indexes.RemoveAll();
          track.m_indexes.Add(index0);
          track.m_indexes.Add(track.m_length);
        }
      }
      // Short audio tracks borrow from the next track's index 0.
      for (DWORD i = 0; i < toc.SessionTot(); ++i) {
        CCdxSession& session = toc.SessionGet(i);
        for (DWORD j = 0; j < session.TrackTot(); ++j) {
          CCdxTrack& track = session.TrackGet(j);
          track.m_medium = m_medium;
          if (j + 1 < session.TrackTot() && track.m_mode == 0 && track.m_length < 302) {
            CCdxTrack& next = session.TrackGet(j + 1);
            // A track of 250 blocks wants 52 more: the next track's index 0 goes from 150 to 98
            // and this one reaches 302. The sum stays the same, so no later address moves.
            const DWORD want = 302 - track.m_length;
            if (next.m_mode == 0 && next.m_indexes[0] >= want) {
              next.m_indexes[0] -= want;
              track.m_length += want;
              track.m_indexes[track.m_indexes.GetSize() - 1] += want;
            }
          }
        }
        for (DWORD j = 0; j < session.TrackTot(); ++j) {
          CCdxTrack& track = session.TrackGet(j);
          // From here a track starts with its index 0 and its length includes it: a start of
          // 10,000 with an index 0 of 150 becomes 9,850. This loop must follow the borrowing,
          // which still changes the index 0 values.
          track.m_start -= track.m_indexes[0];
          track.m_length = track.m_size = track.m_indexes[0] + track.m_length;
          track.m_sourcePosition = j;
          track.m_sourceSession = i;
        }
      }
    }
  }
  const DWORD end = toc.m_capacity;
  // -1 stands for an unknown last block: the reading failed, the size is 0 or open, or no medium
  // is mounted.
  m_lastBlock = ok && end != 0 && end != 0xFFFFFFFFu && m_mounted ? static_cast<LONG>(end) - 1 : -1;
  return ok;
}

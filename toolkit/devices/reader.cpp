// The reader base: mounting, the reader interface's slots, the commands of
// the generic command set, the readers' evaluation of a command's completion,
// and block reading with its audio modes (plain, overlap, burst, secure).
#include "devices/reader.h"
#include "win32/byte_order.h"

#include <algorithm>
#include <cstring>

#include "core/value_helpers.h"
#include "devices/device_mgr.h"
#include "win32/threads.h"

namespace {
// Event types handed to SetDriveError and LogCommand; EvaluateStatus picks one of them from the
// top two bits of the action byte.
constexpr DWORD kInfo = 0, kWarning = 1, kError = 2;

constexpr auto& Put16 = win32::PutBe16;
constexpr auto& Put32 = win32::PutBe32;
DWORD SizeOf(DWORD type) { return CdxBlockSizeFromType(static_cast<int>(type)); }

// Minutes, seconds and frames of an absolute block address.
void Msf(DWORD address, DWORD& m, DWORD& s, DWORD& f) { CdxBlocksToMSF(address, m, s, f); }

// AlignOverlap uses this to tell silence, and a reference block that has not been set yet, from
// real sample data.
bool AllZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}
}  // namespace

// ---- construction ------------------------------------------------------------------

CBaseReader::CBaseReader(CCdxDeviceMgr* manager, DWORD index, DWORD blocksPerTransfer, CCdxCDChangerRange&,
                         CCdxLog* log, HANDLE abortEvent)
    : CGenericDrive(manager, &index, 1, blocksPerTransfer, log, abortEvent),
      m_savedBlock(2448, 0),
      m_carry(2448, 0),
      m_reference(2448, 0) {}

CBaseReader::~CBaseReader() { FreeSecure(); }

// Swapping with an empty vector gives the memory back, which clear() would not do. m_agreed and
// the three buffer pointers point into that memory, so they must be dropped with it; SecureRead
// then refuses to run until TrackRead has allocated again.
void CBaseReader::FreeSecure() {
  std::vector<BYTE>().swap(m_secure);
  for (BYTE*& b : m_secureBuffers) b = nullptr;
  m_agreed = nullptr;
  m_agreedLeft = 0;
  m_secureSet = FALSE;
}

// ---- evaluation ----------------------------------------------------------------------

void CBaseReader::SenseToMessage(const CommandRecord&, const BYTE* sense, DWORD& message, BYTE& action) {
  // Byte 12 of the sense data is the additional sense code. It is both the offset of the message
  // (code 3Ah gives kCdxMsgAscBase + 3Ah) and the index of the action byte that EvaluateStatus
  // takes apart.
  const BYTE asc = sense[12];
  message = kCdxMsgAscBase + asc;
  action = m_senseActions[asc];
}

// Returns TRUE when the command has to be issued again and FALSE when it is finished. `result` is
// written on success alone; after a final failure it keeps what the caller put there. The action
// byte has three parts: the low nibble is the outcome, bits 4-5 the retry class (30h retries
// within a time budget, 10h and 20h a few times, 0 not at all), bits 6-7 the logging (C0h none,
// 40h warning, 80h information, 0 error).
BOOL CBaseReader::EvaluateStatus(CommandRecord& command, RequestSlot* slots, CCdxActiveCluster&, BOOL& result) {
  RequestSlot& slot = slots[0];
  if (slot.unitError == 0) {
    slot.retries = 0;
    m_endless = FALSE;
    m_lastError = 0;
    result = TRUE;
    return FALSE;
  }
  BOOL failed = TRUE;
  // An error without sense data keeps this default: counted retries, then an entry of type error.
  BYTE action = 0x10;
  if (slot.unitError == kCdxMsgCheckCondition) {
    DWORD message = 0;
    SenseToMessage(command, slot.srb.SenseArea, message, action);
    slot.unitError = message;
    const BYTE outcome = action & 0x0F;
    // Outcome 2 turns the check condition into a success, so its retry bits are removed; the event
    // can still be logged as a warning or information.
    if (outcome == 2) {
      failed = FALSE;
      action &= static_cast<BYTE>(~0x30);
    } else if (outcome > 2) {
      slot.unitError = kCdxMsgSenseKeyZero;
    }
    if (failed) {
      // Outside track analysis every failure except a missing sector signal gets at least counted
      // retries; during analysis it is the other way round. Because the bit is ORed in, class 0
      // becomes 10h, but class 20h becomes 30h and so retries on the time budget.
      const bool noSignal = slot.unitError == kCdxMsgNoSectorSignal;
      if (!m_trackAnalysis ? !noSignal : noSignal) action |= 0x10;
    }
  }
  // The block readers look at m_lastError after a failed read to tell a missing sector signal,
  // which they handle themselves, from other errors.
  m_lastError = failed ? slot.unitError : 0;
  if (!failed) result = TRUE;
  const DWORD logBits = action & 0xC0;
  const BOOL logging = command.level != 0 && logBits != 0xC0;
  BOOL retry = FALSE;
  // Level 0 switches off retries as well as logging, so a command sent at level 0 gets a single
  // attempt.
  if (failed && command.level != 0) {
    const DWORD retryClass = action & 0x30;
    if (retryClass == 0x30) {
      // Retries without end last while the drive's retry budget does.
      if (!m_endless) {
        // The start time is taken at the first failure and kept over the repeats; taking it again
        // at each failure would mean the budget never runs out.
        m_endless = TRUE;
        m_endlessStart = GetTickCount();
      }
      retry = RetryBudgetLeft(m_endlessStart);
    } else if (retryClass != 0) {
      // A counter of 0 means that no retry is under way. The first failure sets 4 and counts down
      // to 3, the next ones to 2 and 1, and the fourth reaches 0 and gives up: four attempts in
      // all.
      if (slot.retries <= 0) slot.retries = 4;
      --slot.retries;
      retry = slot.retries > 0 ? TRUE : FALSE;
    }
  }
  if (retry) {
    Sleep(50);
    return TRUE;
  }
  slot.retries = 0;
  m_endless = FALSE;
  if (logging && (failed || logBits != 0)) {
    const DWORD type = logBits == 0x40 ? kWarning : logBits == 0x80 ? kInfo : kError;
    if (failed || (action & 0x0F) == 2) LogCommand(0, slot.unitError, slot, command.level, type);
  }
  if (!failed) slot.unitError = 0;
  return FALSE;
}

// ---- interface slots -----------------------------------------------------------------

BOOL CBaseReader::InfoGet(CCdxDeviceInfo& info, BOOL refresh) { return UnitInfoGet(0, info, refresh); }

BOOL CBaseReader::WaitReady(DWORD timeoutMs, CCdxMedium*, BOOL logFailure, BOOL* present) {
  // FFFFFFFFh becomes -1. Other values are capped at 7FFFFFFFh, since a larger one such as
  // 90000000h would turn negative in the cast.
  const LONG timeout = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<LONG>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF));
  return CGenericDrive::WaitReady(timeout, logFailure, present);
}

BOOL CBaseReader::MediumMount(CCdxMedium& medium, DWORD) { return MediumMountImpl(medium); }

BOOL CBaseReader::MediumRelease(LONG eject) { return MediumReleaseImpl(eject == -1 ? 0 : eject); }

BOOL CBaseReader::Control(DWORD code, DWORD_PTR a, DWORD_PTR b, DWORD_PTR c) { return ControlImpl(code, a, b, c); }

BOOL CBaseReader::ControlImpl(DWORD code, DWORD_PTR a, DWORD_PTR, DWORD_PTR) {
  if (code == CdxControlLoad) return CGenericDrive::MediumLoad(static_cast<DWORD>(a));
  if (code == CdxControlUnload) return CGenericDrive::MediumUnload(static_cast<DWORD>(a), nullptr);
  return TRUE;
}

BOOL CBaseReader::ReadSpeedList(CArray<DWORD, DWORD>& speeds) {
  CDWordArray factors;
  const BOOL result = SpeedList(TRUE, FALSE, factors);
  speeds.RemoveAll();
  for (INT_PTR i = 0; i < factors.GetSize(); ++i) speeds.Add(factors[i]);
  return result;
}

// The medium is cleared first, so a caller that gets FALSE holds an empty description and not its
// old contents.
BOOL CBaseReader::MediumGet(CCdxMedium& medium) {
  medium.Clear();
  if (!m_mounted) return FALSE;
  medium = m_medium;
  return TRUE;
}

// The result of the load is not looked at; whether the drive becomes ready within 5 seconds
// decides. The DVD flag is kept only for a medium that was identified, because it makes TrackRead
// leave out the mode pages and ReadTrackBlocks use READ(10) without conversion.
BOOL CBaseReader::MediumMountImpl(CCdxMedium& medium) {
  m_readCdConfirmed = m_readCdDaChosen = FALSE;
  CGenericDrive::MediumLoad(3);
  if (!CGenericDrive::WaitReady(5000, FALSE, nullptr)) {
    medium.SetState(CDX_STATE_NO_MEDIUM);
    medium.SetErasable(FALSE);
    return FALSE;
  }
  SimpleCommand(3, 0);
  BOOL dvd = FALSE;
  m_mounted = IdentifyMedium(medium, dvd);
  m_dvdIdentified = m_mounted ? dvd : FALSE;
  m_medium = medium;
  return m_mounted;
}

// The secure buffers go with the medium, so that agreed blocks of this disc cannot be delivered
// for the next one. The result is TRUE even when the unload command fails.
BOOL CBaseReader::MediumReleaseImpl(LONG eject) {
  if (eject != 0) CGenericDrive::MediumUnload(3, nullptr);
  else SimpleCommand(2, 0);
  m_mounted = FALSE;
  m_dvdIdentified = FALSE;
  m_medium.Clear();
  FreeSecure();
  return TRUE;
}

BYTE* CBaseReader::BufferGet(DWORD& blocks) {
  // The limit assumes 2448 bytes a block, whatever type is delivered. A buffer of 65,536 bytes
  // gives 26 blocks, and a larger request is reduced in `blocks`.
  const DWORD most = UnitBufferSize() / 2448;
  if (blocks > most) blocks = most;
  return Slot(0).buffer;
}

BOOL CBaseReader::BufferRelease() { return TRUE; }

BOOL CBaseReader::TrackReadOpen(CCdxTOC& toc, DWORD session, DWORD track, DWORD speed, ECdxCDBlock block) {
  if (session >= toc.SessionTot() || track >= toc.SessionGet(session).TrackTot()) {
    SetDriveError(0, kError, 5, kCdxMsgTrackInvalid, 0xFFFFFFFFu);
    return FALSE;
  }
  // The speed shares the flag word with the mode bits, so it is capped at 80 before the plain flag
  // is added. Session and track are indexes from 0.
  return TrackRead(TRUE, toc.SessionGet(session).TrackGet(track), block, std::min<DWORD>(speed, 80) + kCdxReadPlain);
}

BOOL CBaseReader::TrackReadClose(DWORD) {
  // With no track open there is nothing to close, and the call succeeds. The block type is passed
  // for form: TrackRead does not use it when closing.
  if (m_track == nullptr) return TRUE;
  return TrackRead(FALSE, *m_track, static_cast<ECdxCDBlock>(m_deliveredType), 0x4050);
}

// A buffer pointer of -1 asks for a seek to the current position without reading, and address
// FFFFFFFFh continues where the last read ended. The position advances only after success, so a
// failed read can be repeated with FFFFFFFFh. The audio modes are bypassed here.
BOOL CBaseReader::BlocksReadAt(BYTE* buffer, DWORD address, DWORD blocks) {
  if (buffer == reinterpret_cast<BYTE*>(-1)) return Seek(m_next, 3);
  if (address != 0xFFFFFFFFu) m_next = address;
  if (!ReadRange(m_next, buffer, blocks)) return FALSE;
  m_next += blocks;
  return TRUE;
}

// ---- commands of the generic set -------------------------------------------------------

BOOL CBaseReader::SetBlockSize(DWORD trackMode, DWORD blockType, DWORD level) {
  // MODE SELECT(6) data: a 4-byte header whose last byte gives the descriptor length 8, then the
  // block descriptor with the block length in its last three bytes, high byte first (2352 is sent
  // as 00h 09h 30h). Audio and raw reads set 2048 because ReadBlocksRaw fetches them with D8h,
  // which selects its format in the command. m_rawRead must therefore be decided before this call.
  BYTE data[12] = {};
  data[3] = 8;
  const DWORD size = (trackMode == 0 || m_rawRead) ? 2048 : SizeOf(blockType);
  data[9] = static_cast<BYTE>(size >> 16);
  data[10] = static_cast<BYTE>(size >> 8);
  data[11] = static_cast<BYTE>(size);
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = sizeof(data);
  command.data = data;
  command.cdbLength = 6;
  command.cdb[0] = 0x15;
  command.cdb[1] = 0x10;
  command.cdb[4] = sizeof(data);
  if (!ExecuteCdb(command)) return FALSE;
  // The error-recovery page follows at every open (its events at level 0):
  // the fill flag turns drive correction off and retries to 0, else 5
  // retries.
  BYTE page[12] = {};
  page[4] = 0x01;
  page[5] = 6;
  page[6] = m_fill ? 1 : 0;
  page[7] = m_fill ? 0 : 5;
  InitCommandRecord(command);
  command.level = 0;
  command.direction = kDirOut;
  command.length = sizeof(page);
  command.data = page;
  command.cdbLength = 6;
  command.cdb[0] = 0x15;
  command.cdb[1] = 0x10;
  command.cdb[4] = sizeof(page);
  return ExecuteCdb(command);
}

BOOL CBaseReader::SetSpeedPage(DWORD factor, DWORD level) {
  BYTE page[8] = {};
  page[4] = 0x31;
  page[5] = 2;
  // Factors 1, 2, 4 and 8 map to codes 0 to 3. Any other factor, such as 6 or the FFh sent when a
  // track is closed, gives 255.
  page[6] = factor == 1 ? 0 : factor == 2 ? 1 : factor == 4 ? 2 : factor == 8 ? 3 : 255;
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirOut;
  command.length = sizeof(page);
  command.data = page;
  command.cdbLength = 6;
  command.cdb[0] = 0x15;
  command.cdb[1] = 0x10;
  command.cdb[4] = sizeof(page);
  return ExecuteCdb(command);
}

// READ SUB-CHANNEL with format 2. The top bit of reply byte 8 tells whether the drive found a
// catalog number, and the 13 digits follow it. They are copied even when `valid` is FALSE, so the
// caller must test `valid`; if the command fails, `catalog` is left untouched.
BOOL CBaseReader::ReadCatalog(BYTE* catalog, BOOL& valid, DWORD level) {
  BYTE reply[24] = {};
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = sizeof(reply);
  command.data = reply;
  command.cdbLength = 10;
  command.cdb[0] = 0x42;
  command.cdb[2] = 0x40;
  command.cdb[3] = 2;
  Put16(command.cdb + 7, sizeof(reply));
  valid = FALSE;
  if (!ExecuteCdb(command)) return FALSE;
  valid = (reply[8] & 0x80) ? TRUE : FALSE;
  std::memcpy(catalog, reply + 9, 13);
  return TRUE;
}

// Works like ReadCatalog, but with format 3, the track number in byte 6 and a code of 12
// characters, so `isrc` needs room for 12 bytes.
BOOL CBaseReader::ReadIsrc(DWORD trackNumber, BYTE* isrc, BOOL& valid, DWORD level) {
  BYTE reply[24] = {};
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = sizeof(reply);
  command.data = reply;
  command.cdbLength = 10;
  command.cdb[0] = 0x42;
  command.cdb[2] = 0x40;
  command.cdb[3] = 3;
  command.cdb[6] = static_cast<BYTE>(trackNumber);
  Put16(command.cdb + 7, sizeof(reply));
  valid = FALSE;
  if (!ExecuteCdb(command)) return FALSE;
  valid = (reply[8] & 0x80) ? TRUE : FALSE;
  std::memcpy(isrc, reply + 9, 12);
  return TRUE;
}

BOOL CBaseReader::ReadBlocksRaw(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.direction = kDirIn;
  command.length = count * m_readSize;
  command.data = buffer;
  // Addresses in this class are absolute, counted from 00:00:00, while the drive counts from
  // 00:02:00; hence the 150 taken off, which makes block 150 the drive's block 0. An address below
  // 150 wraps to the two's complement of a negative block number. READ(10) has only 16 bits for
  // the count, D8h has 32.
  if (IsAudioTrack() || m_rawRead) {
    command.cdbLength = 12;
    command.cdb[0] = 0xD8;
    Put32(command.cdb + 2, address - 150);
    Put32(command.cdb + 6, count);
    command.cdb[10] = m_readType == 3 ? 1 : m_readType == 4 ? 2 : 0;
  } else {
    command.cdbLength = 10;
    command.cdb[0] = 0x28;
    Put32(command.cdb + 2, address - 150);
    Put16(command.cdb + 7, count);
  }
  return ExecuteCdb(command);
}

BOOL CBaseReader::SectorHeaderMode(DWORD, DWORD& nibble, DWORD) {
  nibble = 0;
  return FALSE;
}

BOOL CBaseReader::Seek(DWORD address, DWORD level) {
  CommandRecord command;
  InitCommandRecord(command);
  command.level = level;
  command.cdbLength = 10;
  command.cdb[0] = 0x2B;
  Put32(command.cdb + 2, address - 150);
  return ExecuteCdb(command);
}

// ---- TrackRead ---------------------------------------------------------------------------

void CBaseReader::ResetOpenState() {
  // Without this, bytes carried over from the previous track would be put in front of the first
  // block of the new one.
  m_carryLength = 0;
  m_burstCount = 0;
  std::fill(m_savedBlock.begin(), m_savedBlock.end(), 0);
  m_qFormat = -1;
}

BOOL CBaseReader::TrackRead(BOOL begin, CCdxTrack& track, ECdxCDBlock block, DWORD flags) {
  // A DVD has no audio tracks to align, so the overlap, burst and secure modes are masked out
  // before anything looks at them.
  if (m_dvdIdentified) flags &= ~kCdxReadAudioModeMask;
  const DWORD readCaps = m_common.m_FlagsRead;
  if (!begin) {
    // The restore is done if either the open or the close asked for it. m_boost and m_fill are
    // cleared first because SetBlockSize builds the error-recovery page from m_fill: the drive
    // gets its correction and 5 retries back.
    const BOOL restore = ((m_readFlags | flags) & kCdxReadRestore) != 0;
    if (restore) {
      m_boost = m_fill = FALSE;
      if (!m_dvdIdentified) {
        SetBlockSize(1, 0, 0);
        SetSpeedPage(0xFF, 0);
      }
      FreeSecure();
    }
    m_track = nullptr;
    return TRUE;
  }
  if (flags & kCdxReadPlain) flags &= ~(kCdxReadAudioModeMask | 0xF0000000u);
  m_readFlags = flags;
  m_track = &track;
  const bool data = track.m_mode != 0;
  const DWORD requested = static_cast<DWORD>(block);
  // The delivered type is what the caller receives, the read type what the drive is asked for;
  // ConvertBlocks bridges the two. Request 32, for example, reads type 2 and delivers type 3.
  // Other requests read what they deliver, except that data above type 1 is read as type 5 when
  // the drive has capability 200h.
  switch (requested) {
    case 34: m_deliveredType = 4, m_readType = 2; break;
    case 33: m_deliveredType = 4, m_readType = 3; break;
    case 32: m_deliveredType = 3, m_readType = 2; break;
    default:
      m_deliveredType = requested;
      m_readType = (data && requested > 1 && (readCaps & 0x200)) ? 5 : requested;
      break;
  }
  m_boost = m_common.PlextorBoostRec() && (flags & kCdxReadBoost);
  m_fill = (flags & kCdxReadFill) ? TRUE : FALSE;
  m_skip = (flags & kCdxReadSkip) ? TRUE : FALSE;
  // Data is read with D8h when the drive's capabilities allow it for this type. Types above 2 are
  // then all read as type 4: a request for type 3 on a drive with 200h and 10h goes from 3 to 5 to
  // 4.
  m_rawRead = data && ((m_readType > 2 && (readCaps & 0x10)) || (m_readType == 2 && (readCaps & 0x20)));
  if (m_rawRead && m_readType > 2) m_readType = 4;
  m_swap = !data && (readCaps & 0x40);
  m_zeroEdc = (track.m_flags & 0x0F) == 1;
  m_verify = data && (flags & kCdxReadVerify) == kCdxReadVerify && m_readType > 0;
  m_deliveredSize = SizeOf(m_deliveredType);
  m_readSize = SizeOf(m_readType);
  // A type without a known size ends the open here, before the size is used as a divisor for the
  // burst length.
  if (m_deliveredSize == 0 || m_readSize == 0) {
    m_track = nullptr;
    return FALSE;
  }
  m_speed = flags & kCdxReadSpeedMask;
  m_audioMode = flags & kCdxReadAudioModeMask;
  // The alignment modes work on audio delivered as type 2; for everything else BlocksRead takes
  // its plain branch.
  if (data || m_deliveredType != 2) m_audioMode = 0;
  if (!(flags & kCdxReadKeepSettings)) {
    if (!m_dvdIdentified && !SetBlockSize(track.m_mode, m_readType, 3)) {
      m_track = nullptr;
      return FALSE;
    }
    SetSpeedPage(m_speed, 0);
  }
  // The number of blocks that fit in the drive's cache: 524,288 bytes with blocks of 2352 give
  // 222. At least 1, so that a drive reporting no cache still makes progress.
  m_burstBlocks = std::max<DWORD>(m_common.m_CacheSize / m_deliveredSize, 1);
  // Added as signed numbers, because m_readStart may be negative and start the read before the
  // track.
  m_next = static_cast<DWORD>(static_cast<LONG>(track.m_start) + track.m_readStart);
  m_readableStart = track.m_start + track.m_preGap;
  if (track.m_readAhead != 0) m_readableStart = std::max(m_readableStart, m_next + track.m_readAhead);
  // The margin is limited to the track length, so the subtraction cannot take the end below the
  // start of the track.
  m_readableEnd = track.m_start + track.m_length - std::min(track.m_endMargin, track.m_length);
  ResetOpenState();
  if (m_audioMode == kCdxReadSecure) {
    // Each stretch compares 10 blocks fewer than it reads; a stretch of at
    // least 20 blocks keeps that useful whatever the drive's cache.
    const DWORD l = std::min<DWORD>(std::max<DWORD>(m_burstBlocks, 20), 85);
    // The three buffers share one allocation, sized for 2448 bytes a block, and it is used again
    // when the length has not changed. With 85 blocks it takes 624,240 bytes.
    if (m_secure.size() != 3ull * 2448 * l) {
      try {
        m_secure.assign(3ull * 2448 * l, 0);
      } catch (const std::bad_alloc&) {
        FreeSecure();
        SetDriveError(0, kError, 5, kCdxMsgSecureMemory, 0xFFFFFFFFu);
        m_track = nullptr;
        return FALSE;
      }
    }
    m_secureBlocks = l;
    for (int i = 0; i < 3; ++i) m_secureBuffers[i] = m_secure.data() + static_cast<size_t>(i) * 2448 * l;
    m_agreed = nullptr;
    m_agreedLeft = 0;
    m_secureSet = FALSE;
    m_secureStart = m_next;
    // An all-zero reference tells AlignOverlap that nothing has been delivered yet to align with.
    std::fill(m_reference.begin(), m_reference.end(), 0);
  }
  return TRUE;
}

// ---- block reading ---------------------------------------------------------------------------

BOOL CBaseReader::ReadTrackBlocks(DWORD address, BYTE* buffer, DWORD count, DWORD level) {
  if (m_dvdIdentified) return Read10(address, buffer, count, level, FALSE);
  if (!ReadBlocksRaw(address, buffer, count, level)) return FALSE;
  const int mode = static_cast<int>(TrackMode());
  // The order matters: the blocks get their delivered layout first, then the byte order is
  // changed, and the check runs on what the caller will receive.
  m_coder.ConvertBlocks(buffer, mode, static_cast<int>(m_readType), static_cast<int>(m_deliveredType),
                        static_cast<LONG>(address), count, m_qFormat);
  if (m_swap) m_coder.SwapBytes(buffer, static_cast<int>(m_deliveredType), count);
  if (m_verify) {
    const DWORD good = m_coder.CheckBlocks(buffer, mode, static_cast<int>(m_deliveredType), count,
                                           static_cast<LONG>(address));
    // A failed check is logged with the position of the first bad block, but the read still
    // succeeds and the data is delivered.
    if (good < count) {
      DWORD m, s, f;
      Msf(address + good, m, s, f);
      SetDriveError(0, kError, 3, kCdxMsgVerifyFailed, 0xFFFFFFFFu, static_cast<unsigned long>(m),
                    static_cast<unsigned long>(s), static_cast<unsigned long>(f));
    }
  }
  return TRUE;
}

BOOL CBaseReader::ReadBlocksSkipping(DWORD address, BYTE* buffer, DWORD count) {
  // A missing signal on an audio track is handed back as a failure, so that the caller can align
  // again instead of getting silence.
  if (m_lastError == kCdxMsgNoSectorSignal && IsAudioTrack()) return FALSE;
  const int mode = static_cast<int>(TrackMode());
  DWORD runStart = 0, runLength = 0;
  // Neighbouring replaced blocks share one warning. If blocks 3, 4 and 7 of a request fail, block
  // 5 closes a run of 2 and block 8 a run of 1; the call after the loop reports a run that reaches
  // the end.
  auto reportRun = [&]() {
    if (runLength == 0) return;
    DWORD m, s, f;
    Msf(runStart, m, s, f);
    SetDriveError(0, kWarning, 3, kCdxMsgBlocksReplaced, 0xFFFFFFFFu, static_cast<unsigned long>(runLength),
                  static_cast<unsigned long>(m), static_cast<unsigned long>(s), static_cast<unsigned long>(f));
    runLength = 0;
  };
  for (DWORD i = 0; i < count; ++i) {
    BYTE* block = buffer + static_cast<size_t>(i) * m_deliveredSize;
    if (ReadTrackBlocks(address + i, block, 1, 0)) {
      reportRun();
      continue;
    }
    if (m_fill)
      m_coder.BuildFillerBlocks(block, mode, static_cast<int>(m_deliveredType), static_cast<LONG>(address + i), 1);
    else
      m_coder.BuildEmptyBlocks(block, mode, static_cast<int>(m_deliveredType), static_cast<LONG>(address + i), 1,
                               m_zeroEdc, FALSE);
    if (runLength == 0) runStart = address + i;
    ++runLength;
  }
  reportRun();
  return TRUE;
}

BOOL CBaseReader::ReadRange(DWORD address, BYTE* buffer, DWORD count) {
  // A request is split in three: blocks before the readable start are synthesised, the middle is
  // read, and the rest is synthesised again. With a readable range of 150 to 1000, a request for 4
  // blocks at 148 builds 2 and reads 2. Comparisons are signed because an address can lie below 0,
  // for example when Resynchronise goes back 6 blocks.
  const int mode = static_cast<int>(TrackMode());
  const int type = static_cast<int>(m_deliveredType);
  DWORD done = 0;
  // Blocks before the readable start are synthesised.
  while (done < count && static_cast<LONG>(address + done) < static_cast<LONG>(m_readableStart)) {
    const DWORD n = std::min(count - done, m_readableStart - (address + done));
    m_coder.BuildEmptyBlocks(buffer + static_cast<size_t>(done) * m_deliveredSize, mode, type,
                             static_cast<LONG>(address + done), n, m_zeroEdc, FALSE);
    done += n;
  }
  DWORD readable = 0;
  while (done + readable < count && static_cast<LONG>(address + done + readable) < static_cast<LONG>(m_readableEnd))
    ++readable;
  if (readable > 0) {
    BYTE* at = buffer + static_cast<size_t>(done) * m_deliveredSize;
    // The whole stretch is tried first with retries and logging. Only after that fails, and only
    // if skipping was asked for, is it read again block by block.
    if (!ReadTrackBlocks(address + done, at, readable, 3)) {
      if (!m_skip || !ReadBlocksSkipping(address + done, at, readable)) return FALSE;
    }
    done += readable;
  }
  if (done < count)
    m_coder.BuildEmptyBlocks(buffer + static_cast<size_t>(done) * m_deliveredSize, mode, type,
                             static_cast<LONG>(address + done), count - done, m_zeroEdc, FALSE);
  return TRUE;
}

// `buffer` and `count` are both in and out: Resynchronise moves the pointer into the buffer and
// may deliver fewer blocks than asked, so the caller must use both as they come back.
BOOL CBaseReader::BlocksRead(BYTE*& buffer, DWORD& count) {
  if (buffer == reinterpret_cast<BYTE*>(-1)) {
    Seek(m_next, 3);
    return TRUE;
  }
  if (m_track == nullptr) return FALSE;
  const DWORD size = m_deliveredSize;
  switch (m_audioMode) {
    case kCdxReadSecure: return SecureRead(buffer, count);
    case kCdxReadOverlap:
    case kCdxReadBurst: {
      const BOOL burst = m_audioMode == kCdxReadBurst;
      if (burst) {
        // A burst stops when the cache length is used up. With 222 blocks allowed and 210 read, a
        // request for 20 gets 12, and the next call goes to Resynchronise.
        const DWORD left = m_burstBlocks > m_burstCount ? m_burstBlocks - m_burstCount : 0;
        if (left == 0) return Resynchronise(buffer, count);
        count = std::min(count, left);
      }
      if (count == 0) return TRUE;
      // The new blocks are read behind room for the carried bytes, so the buffer must hold `count`
      // blocks plus the carry. With a carry of 800 bytes and 10 blocks, the old 800 bytes go in
      // front and the last 800 bytes read become the new carry: exactly 10 blocks are delivered,
      // all shifted alike. The last one is saved as the mark for the next alignment.
      if (!ReadRange(m_next, buffer + m_carryLength, count)) {
        if (m_lastError == kCdxMsgNoSectorSignal) return Resynchronise(buffer, count);
        return FALSE;
      }
      std::memcpy(buffer, m_carry.data(), m_carryLength);
      std::memcpy(m_carry.data(), buffer + static_cast<size_t>(count) * size, m_carryLength);
      std::memcpy(m_savedBlock.data(), buffer + static_cast<size_t>(count - 1) * size, size);
      m_next += count;
      if (burst) m_burstCount += count;
      return TRUE;
    }
    default:
      if (!ReadRange(m_next, buffer, count)) return FALSE;
      m_next += count;
      return TRUE;
  }
}

BOOL CBaseReader::SearchBlock(const BYTE* place, const BYTE* low, const BYTE* high, const BYTE* block,
                              LONG& offset) const {
  // Looks for `block` around `place` in steps of 4 bytes, one stereo sample, alternately before
  // and after it: 0, -4, +4, -8, +8, up to just under 5 blocks. The nearest match therefore wins.
  // Places that leave the range from `low` to `high` are passed over, and comparing 4 bytes first
  // avoids most full comparisons. `offset` is set only when a match is found.
  const LONG size = static_cast<LONG>(m_deliveredSize);
  const LONG limit = 5 * size;
  for (LONG step = 0; step < limit; step += 4) {
    for (int sign = 0; sign < (step == 0 ? 1 : 2); ++sign) {
      const LONG o = sign == 0 ? -step : step;
      const BYTE* p = place + o;
      if (p < low || p + size > high) continue;
      if (std::memcmp(p, block, 4) != 0) continue;
      if (std::memcmp(p, block, static_cast<size_t>(size)) == 0) {
        offset = o;
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL CBaseReader::Resynchronise(BYTE*& buffer, DWORD& count) {
  const DWORD size = m_deliveredSize;
  // Reads up to 5 new blocks together with the 6 before them, so the buffer must have room for 11
  // blocks even when fewer were asked for.
  const DWORD r = std::min<DWORD>(std::max<DWORD>(count, 1), 5);
  const DWORD start = GetTickCount();
  for (;;) {
    if (ReadRange(m_next - 6, buffer, r + 6)) break;
    if (m_lastError != kCdxMsgNoSectorSignal || !RetryBudgetLeft(start)) return FALSE;
  }
  const DWORD place = m_next;
  m_next += r;
  m_burstCount = r + 6;
  const BYTE* end = buffer + static_cast<size_t>(r + 6) * size;
  LONG offset = 0;
  // The block delivered last should be the sixth one read, directly before m_next. How far away it
  // is found is the drive's positioning error. If it is not found, a warning is logged and reading
  // goes on without a correction.
  if (!SearchBlock(buffer + 5 * size, buffer, end, m_savedBlock.data(), offset)) {
    DWORD m, s, f;
    Msf(place, m, s, f);
    SetDriveError(0, kWarning, 3, kCdxMsgResyncFailed, 0xFFFFFFFFu, static_cast<unsigned long>(m),
                  static_cast<unsigned long>(s), static_cast<unsigned long>(f));
    offset = 0;
  }
  // Delivery starts right behind the block that was found. With 5 new blocks of 2352 bytes and an
  // offset of 800, 10,960 bytes remain: 4 whole blocks are delivered, and the other 1552 bytes are
  // carried into the next read.
  buffer += 6 * static_cast<LONG>(size) + offset;
  const LONG available = static_cast<LONG>(end - buffer);
  const DWORD whole = available > 0 ? static_cast<DWORD>(available) / size : 0;
  m_carryLength = available > 0 ? static_cast<DWORD>(available) % size : 0;
  count = std::min(count, whole);
  std::memcpy(m_carry.data(), buffer + static_cast<size_t>(whole) * size, m_carryLength);
  if (count > 0) std::memcpy(m_savedBlock.data(), buffer + static_cast<size_t>(count - 1) * size, size);
  return TRUE;
}

// ---- secure reading ------------------------------------------------------------------------

const BYTE* CBaseReader::AlignOverlap(const BYTE* a, const BYTE* b, const BYTE* reference, DWORD n) const {
  // Returns the start of n blocks on which both readings agree, or null. The result can point into
  // either buffer, so both must stay unchanged while it is in use.
  const size_t size = m_deliveredSize;
  const size_t span = n * size;
  // Each buffer holds 5 blocks before its compared part and 5 after it.
  const BYTE* lowA = a - 5 * size;
  const BYTE* highA = a + (n + 5) * size;
  const BYTE* lowB = b - 5 * size;
  const BYTE* highB = b + (n + 5) * size;
  // A place is usable when its n blocks and the block behind them lie in
  // its buffer.
  auto fitsA = [&](const BYTE* p) { return p >= lowA && p + span + size <= highA; };
  auto fitsB = [&](const BYTE* p) { return p >= lowB && p + span + size <= highB; };
  LONG oa = 0, ob = 0;
  // With a reference, both readings are searched for the block that must come next, and the n
  // blocks from there on have to be identical. This joins the stretch to the one delivered before
  // it.
  if (!AllZero(reference, size)) {
    if (!SearchBlock(a, lowA, highA, reference, oa) || !SearchBlock(b, lowB, highB, reference, ob)) return nullptr;
    const BYTE* pa = a + oa;
    const BYTE* pb = b + ob;
    if (fitsA(pa) && fitsB(pb) && std::memcmp(pa, pb, span) == 0) return pa;
    return nullptr;
  }
  // Without a usable reference the readings are aligned with each other. If both are silent there
  // is nothing to align, and the first one is taken.
  const bool zeroA = AllZero(a, span), zeroB = AllZero(b, span);
  if (zeroA && zeroB) return a;
  // Finds the first block that is not all zero, since silence would match at almost any place and
  // give a false offset.
  auto firstBlock = [&](const BYTE* p) {
    size_t i = 0;
    while (i < span && p[i] == 0) ++i;
    return i < span ? p + (i / size) * size : nullptr;
  };
  const BYTE* blockA = firstBlock(a);
  const BYTE* blockB = firstBlock(b);
  LONG o = 0;
  bool foundFirst = false;
  if (blockA != nullptr && blockB != nullptr && SearchBlock(blockA, lowA, highA, blockB, o)) {
    foundFirst = true;
    // blockB's content lies at blockA + o; B's start then lines up with:
    const BYTE* pa = blockA + o - (blockB - b);
    if (fitsA(pa) && std::memcmp(pa, b, span) == 0) return pa;
  }
  // If A ends too early at the alignment found, or the data differs there, the search is turned
  // round: a block of A is looked for in B, and the start is carried over to B.
  const BYTE* probe = foundFirst ? blockA + o : a;
  if (blockB == nullptr) return nullptr;
  if (probe + size > highA) return nullptr;
  LONG o2 = 0;
  if (SearchBlock(blockB, lowB, highB, probe, o2)) {
    const BYTE* pb = blockB + o2 - (probe - a);
    if (fitsB(pb) && std::memcmp(pb, a, span) == 0) return pb;
  }
  return nullptr;
}

BOOL CBaseReader::ReadStretch(BYTE* buffer, DWORD first, DWORD count) {
  const DWORD l = m_secureBlocks;
  const size_t size = m_deliveredSize;
  if (count < l) std::memset(buffer, 0, l * size);
  // A short stretch is placed at the end of the buffer with zeros in front. The first stretch of a
  // track has no 5 blocks before it, and this still puts its first wanted block at index 5, where
  // SecureRead expects it.
  BYTE* at = buffer + (l - count) * size;
  const DWORD chunk = std::max<DWORD>(std::min<DWORD>(m_blocksPerTransfer, UnitBufferSize() / 2448), 1);
  DWORD done = 0;
  const DWORD start = GetTickCount();
  while (done < count) {
    const DWORD n = std::min(chunk, count - done);
    if (ReadRange(first + done, at + done * size, n)) {
      done += n;
      continue;
    }
    // Blocks already read are kept, and only the current chunk is repeated. The time budget runs
    // from the start of the stretch, not of the chunk.
    if (m_lastError != kCdxMsgNoSectorSignal || !RetryBudgetLeft(start)) return FALSE;
  }
  return TRUE;
}

BOOL CBaseReader::SecureRead(BYTE*& buffer, DWORD& count) {
  const size_t size = m_deliveredSize;
  const DWORD l = m_secureBlocks;
  if (l == 0 || m_secureBuffers[0] == nullptr) return FALSE;
  if (m_agreedLeft == 0) {
    // With buffers of 85 blocks, 75 are compared and 5 on each side leave room for the drive's
    // positioning error. The first stretch reads 80 blocks from m_next, later ones 85 from 5
    // blocks earlier.
    const DWORD n = l - 10;
    const BOOL atStart = !m_secureSet;
    const DWORD first = atStart ? m_next : m_next - 5;
    const DWORD blocks = atStart ? l - 5 : l;
    const BYTE* agreed = nullptr;
    // Each round reads the stretch twice, and a third time to settle a disagreement; two equal
    // readings are enough. After 8 rounds, at most 24 readings, the read fails.
    for (int round = 0; round < 8 && agreed == nullptr; ++round) {
      if (round > 0) Sleep(200);
      if (!ReadStretch(m_secureBuffers[0], first, blocks) || !ReadStretch(m_secureBuffers[1], first, blocks))
        return FALSE;
      BYTE* a = m_secureBuffers[0] + 5 * size;
      BYTE* b = m_secureBuffers[1] + 5 * size;
      agreed = AlignOverlap(a, b, m_reference.data(), n);
      if (agreed == nullptr) {
        if (!ReadStretch(m_secureBuffers[2], first, blocks)) return FALSE;
        BYTE* c = m_secureBuffers[2] + 5 * size;
        agreed = AlignOverlap(c, a, m_reference.data(), n);
        if (agreed == nullptr) agreed = AlignOverlap(c, b, m_reference.data(), n);
      }
    }
    if (agreed == nullptr) {
      SetDriveError(0, kError, 5, kCdxMsgSecureNoAgreement, 0xFFFFFFFFu);
      return FALSE;
    }
    m_agreed = agreed;
    m_agreedLeft = n;
    m_secureSet = TRUE;
    // The block behind the agreed ones becomes the reference: it is the first block the next
    // stretch has to deliver. AlignOverlap makes sure that it lies inside the buffer.
    std::memcpy(m_reference.data(), agreed + n * size, size);
  }
  // Agreed blocks are handed out over several calls: 75 blocks with requests for 26 give 26, 26
  // and 23, and the call after that reads a new stretch. `count` returns what was delivered.
  const DWORD give = std::min(count, m_agreedLeft);
  std::memcpy(buffer, m_agreed, give * size);
  m_agreed += give * size;
  m_agreedLeft -= give;
  m_next += give;
  count = give;
  return TRUE;
}

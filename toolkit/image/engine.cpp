// The image engine: layout on construction, production on a thread of its
// own, blocks handed to the consumer through the ring.
#include "image/engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include "core/log.h"
#include "core/startup.h"
#include "core/utf8.h"
#include "image/folder_source.h"
#include "win32/files.h"

// Turns settings and a file source into a disc image. The CImageEngine constructor copies the
// settings into a CImage, walks the source and computes the layout; Produce later emits the
// laid-out items in order and appends the trailer. CCdp offers two ways to run that: Start,
// BufferGet, BufferRelease and Stop, with a producer thread and a ring, or ProduceInto, which
// works in the calling thread. Both call Begin before Produce, since Begin hands over the writer.
// A failure travels as a result code plus an SCdpFailure record, which the functions towards the
// end expand to text and log.
CImageEngine::CImageEngine(CCdpImageData& settings, int* result)
    : m_source(settings.GetFileSystemInterface()),
      m_writer(nullptr),
      m_image(nullptr),
      m_start(settings.m_startAddress),
      m_trailer((settings.m_flags & CDP_FLAG_NO_TRAILER) ? 0 : settings.m_trailer),
      m_fixedDate{},
      m_fixedZone(0),
      m_started(FALSE) {
  *result = 0;
  DWORD f = settings.m_flags;
  WORD options = 0;
  if (f & CDP_FLAG_ISO9660) options |= kImgIso;
  // Joliet brings the ISO 9660 tree with it, so the Joliet flag alone still sets kImgIso.
  if (f & CDP_FLAG_JOLIET) options |= kImgJoliet | kImgIso;
  if (f & CDP_FLAG_XA) options |= kImgXa;
  if (f & CDP_FLAG_NO_VERSION) options |= kImgNoVersion;
  if (f & CDP_FLAG_AT_END) options |= kImgBackward;
  if (f & CDP_FLAG_APPLE) options |= kImgApple;
  if (f & CDP_FLAG_BOOT) options |= kImgBoot;
  if (f & CDP_FLAG_UDF) options |= kImgUdf;
  if (f & CDP_FLAG_UDF_WIDE_IDS) options |= kImgUdfWide;
  // With UDF the directory records carry the DVD copy-management bytes
  // unless the settings switch them off.
  if ((f & CDP_FLAG_UDF) && !(f & CDP_FLAG_UDF_NO_CPRM)) options |= kImgCopyManagement;
  // Allocated before the first early return, so the accessors find an image even after a failed
  // layout.
  m_image = new CImage(options);
  // Stays null when neither date flag is set; a fixed date wins over the current time when both
  // are. It points at the member, not at a local, and is handed to Walk below.
  const FILETIME* fixed = nullptr;
  if (f & CDP_FLAG_DATE_FIXED) {
    m_fixedDate = settings.m_fixedDate;
    m_fixedZone = settings.m_timeZone;
    fixed = &m_fixedDate;
  } else if (f & CDP_FLAG_DATE_NOW) {
    GetSystemTimeAsFileTime(&m_fixedDate);
    m_fixedZone = CdpLocalTimeZoneOffset();
    fixed = &m_fixedDate;
  }
  CImgVolume& v = m_image->m_volume;
  v.capacity = settings.m_capacity;
  // These copies take the size of the destination field, so the matching array in the settings
  // must be at least as long.
  std::memcpy(v.systemId, settings.m_systemId, sizeof(v.systemId));
  std::memcpy(v.volumeId, settings.m_volumeId, sizeof(v.volumeId));
  v.volumeSetSize = static_cast<WORD>(settings.m_volumeSetSize);
  v.volumeSequence = static_cast<WORD>(settings.m_volumeSequence);
  std::memcpy(v.volumeSetId, settings.m_volumeSetId, sizeof(v.volumeSetId));
  std::memcpy(v.publisherId, settings.m_publisherId, sizeof(v.publisherId));
  std::memcpy(v.preparerId, settings.m_preparerId, sizeof(v.preparerId));
  std::memcpy(v.applicationId, settings.m_applicationId, sizeof(v.applicationId));
  std::memcpy(v.copyrightId, settings.m_copyrightFileId, sizeof(v.copyrightId));
  std::memcpy(v.abstractId, settings.m_abstractFileId, sizeof(v.abstractId));
  std::memcpy(v.bibliographicId, settings.m_bibliographicFileId, sizeof(v.bibliographicId));
  v.date = settings.m_volumeDate;
  v.timeZone = settings.m_timeZone;
  std::memcpy(v.applicationUse, settings.m_applicationUse, sizeof(v.applicationUse));
  // The root's date is the volume date.
  {
    SYSTEMTIME local = settings.m_volumeDate;
    FILETIME ft = {};
    if (SystemTimeToFileTime(&local, &ft)) {
      ULONGLONG t = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
      // The volume date is local time, and node dates are kept in UTC. The offset counts minutes,
      // at 600,000,000 ticks of 100 ns each: an offset of 60 takes off 36,000,000,000 ticks, one
      // hour. A date that does not convert skips the shift.
      t -= static_cast<long long>(settings.m_timeZone) * 600000000LL;
      ft.dwLowDateTime = static_cast<DWORD>(t);
      ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
    m_image->m_nodes[0].date = ft;
    m_image->m_nodes[0].timeZone = settings.m_timeZone;
  }
  if (v.volumeSetId[0] == '\0') {
    const SYSTEMTIME& d = settings.m_volumeDate;
    // Without a set identifier one is derived from the volume date, packed as a DOS date and time:
    // 7 bits of years since 1980, then month, day, hour, minute and half seconds. Year 44, month
    // 3, day 15, 12:30:40 becomes 586F63D4. Years before 1980 count as 0.
    DWORD dos = (static_cast<DWORD>(d.wYear >= 1980 ? d.wYear - 1980 : 0) << 25) |
                (static_cast<DWORD>(d.wMonth) << 21) | (static_cast<DWORD>(d.wDay) << 16) |
                (static_cast<DWORD>(d.wHour) << 11) | (static_cast<DWORD>(d.wMinute) << 5) | (d.wSecond / 2u);
    std::snprintf(v.volumeSetId, sizeof(v.volumeSetId), "%08X%s", dos, "TAMIXINC");
  }
  if (options & kImgXa) {
    std::memcpy(v.xaStartDirectory, settings.m_xaStartDirectory, sizeof(v.xaStartDirectory));
    // Fills in an empty system identifier; one from the settings is kept.
    if (v.systemId[0] == '\0') std::strcpy(v.systemId, "CD-RTOS CD-BRIDGE");
  }
  if ((f & CDP_FLAG_SYSTEM_AREA) && m_source != nullptr) {
    CCdpFirst16Blocks area;
    // An invalid handle here means that the source offers no system area, which is not an error.
    // Just the source value and the size are noted now, and the handle is closed at once.
    void* handle = m_source->FindFirst(0, &area);
    if (handle != CDP_INVALID_HANDLE) {
      m_image->m_systemAreaPresent = true;
      m_image->m_systemAreaValue = area.m_sourceValue;
      m_image->m_systemAreaBytes = area.m_size;
      m_source->FindClose(handle);
    }
  }
  if (m_trailer != 0) {
    // Tested before the subtraction because the capacity is unsigned: taking 150 blocks from 100
    // would wrap to a huge number. The reduced capacity is what Walk and Layout then see, which
    // keeps room for the trailer.
    if (v.capacity < m_trailer) {
      *result = kCdpNoRoom;
      return;
    }
    v.capacity -= m_trailer;
  }
  if (m_source == nullptr) {
    *result = kCdpSourceFailed;
    m_failure.result = kCdpSourceFailed;
    return;
  }
  int r = m_image->Walk(m_source, fixed, m_fixedZone);
  // Sources of other types yield null here, and Walk's result stands alone. A checked source can
  // have noted problems although Walk answered 0, and these turn the layout into a failure. The
  // first problem is named and the others are counted: three errors read "(and 2 more problems)".
  auto* checked = dynamic_cast<CCdpCheckedSource*>(m_source);
  if (r == 0 && checked != nullptr && checked->LayoutFailed()) {
    r = kCdpSourceFailed;
    m_failure.textId = kCdpTextLayoutProblem;
    m_failure.path = checked->FirstErrorPath();
    m_failure.reason = checked->FirstErrorReason();
    if (checked->LayoutErrors().size() > 1) {
      m_failure.reason += " (and " + std::to_string(checked->LayoutErrors().size() - 1) + " more problems)";
    }
  }
  // This text carries numbers instead of a path: the nodes the source would need and the limit.
  if (r == kCdpTooManyEntries) {
    m_failure.textId = kCdpTextTooManyEntries;
    m_failure.count = m_image->m_nodesNeeded;
    m_failure.limit = kCdpMaxNodes;
  }
  if (r == 0 && (options & kImgUdf)) {
    // DVD-Video file order (and with it 8-bit UDF identifiers unless 16-bit
    // ones are asked for) when the top level holds VIDEO_TS or AUDIO_TS.
    bool dvd = false;
    // Looks at folders directly below the root, comparing names without regard to case. A plain
    // file called VIDEO_TS does not count.
    for (DWORD c : m_image->m_nodes[0].jolietChildren) {
      const CImageNode& n = m_image->m_nodes[c];
      if (!(n.flags & kNodeFolder)) continue;
      if (strcasecmp(n.sourceLongName.c_str(), "VIDEO_TS") == 0 ||
          strcasecmp(n.sourceLongName.c_str(), "AUDIO_TS") == 0) {
        dvd = true;
      }
    }
    // Goes into the image's own options, as the local copy was already handed over. The names are
    // known after Walk, and the flag has to be in place before Layout runs.
    if (dvd && !(f & CDP_FLAG_UDF_NO_DVD_ORDER)) m_image->m_options |= kImgDvdOrder;
  }
  if (r == 0) r = m_image->Layout(m_start);
  // With UDF a trailer ends on a multiple of 16 blocks; its last block is
  // the end anchor.
  if (r == 0 && (options & kImgUdf) && m_trailer != 0) {
    DWORD end = m_image->m_endAddress;
    // The end address is known after Layout, so the rounding waits until here. With end 1000 and
    // trailer 150 the sum 1150 leaves 14, so 2 blocks are added and the image ends at 1152, which
    // is 72 times 16. The outer remainder turns an addition of 16 into 0 when the sum already
    // fits.
    m_trailer += (16 - (end + m_trailer) % 16) % 16;
  }
  m_failure.result = r;
  *result = r;
}

// The image is the one thing the engine owns. Source, writer and ring belong to others, and the
// source must stay alive until production is over.
CImageEngine::~CImageEngine() { delete m_image; }

// Serves both ways of running: ProduceInto passes its file sink in place of the ring. A refused
// Open answers FALSE and leaves m_started unset.
BOOL CImageEngine::Begin(CCdpWriter* writer, CCdxAsyncIO* ring) {
  m_writer = writer;
  if (!ring->Open()) return FALSE;
  m_started = TRUE;
  return TRUE;
}

// Builds the record for a failed item and answers its code, so Produce can return it directly.
// Call it right after the failed step, because the cause is read from the writer's and the
// source's current state.
int CImageEngine::ProductionFailed(const CImgStruct& item) {
  SCdpFailure f;
  f.textId = kCdpTextProductionProblem;
  f.item = CdpItemName(item.type);
  // The path is found in two steps: first the place in the image, then, if a checked source knows
  // it, the file on the disk, which replaces the first.
  DWORD node = m_image->ItemNode(item);
  if (node != CImage::kNoNode) f.path = m_image->NodePath(node);
  auto* checked = dynamic_cast<CCdpCheckedSource*>(m_source);
  const bool data = item.type == ECdpItem::FileData || item.type == ECdpItem::BootImage ||
                    item.type == ECdpItem::SystemArea;
  if (checked != nullptr && node != CImage::kNoNode) {
    // The file on the disk, where the source can say.
    std::string local = checked->SourcePath(m_image->m_nodes[node].sourceValue);
    if (!local.empty()) f.path = local;
  }
  f.result = kCdpProductionFailed;
  // The copy fault is consulted just for items whose bytes come from the source. Any other item is
  // treated as if there were none, so its failure is put down to the consumer and never to the
  // source.
  switch (data ? m_writer->CopyFault() : ECopyFault::None) {
    case ECopyFault::Open:
    case ECopyFault::Read:
      f.result = kCdpSourceFailed;
      // The source's own words are preferred, as they can be more exact than the general phrases.
      f.reason = checked != nullptr && !checked->LastProblem().empty()
                     ? checked->LastProblem()
                     : std::string(m_writer->CopyFault() == ECopyFault::Open ? "the source could not open it"
                                                                             : "the source could not read it");
      break;
    case ECopyFault::Short:
      f.result = kCdpSourceFailed;
      f.reason = "it ended " + std::to_string(m_writer->CopyMissing()) +
                 " bytes or less before the size the layout recorded";
      break;
    case ECopyFault::Ring:
    case ECopyFault::None: f.reason = "the image's consumer took no more blocks"; break;
  }
  // Comes after the switch because it overrides the reason chosen there; the result code stays.
  if (m_writer->ItemRefused()) f.reason = "a block of the image's stream holds no sector of its form";
  // Items without a node have no path, and the message has a place for one.
  if (f.path.empty()) f.path = "-";
  m_failure = f;
  return f.result;
}

// Clears the failure of an earlier run, then stops at the first item that cannot be written. Items
// go out in the order of m_items, and the trailer follows because it starts at the layout's end
// address.
int CImageEngine::Produce() {
  m_failure = SCdpFailure();
  if (m_writer == nullptr || m_image == nullptr) return m_failure.result = kCdpProductionFailed;
  for (const CImgStruct& item : m_image->m_items) {
    if (!m_image->Emit(item, *m_writer, m_source)) return ProductionFailed(item);
  }
  if (m_trailer != 0) {
    const bool udf = (m_image->m_options & kImgUdf) != 0;
    // With UDF the last trailer block is the anchor, so a trailer of 152 blocks is 151 zero blocks
    // and one anchor at end address + 151.
    DWORD zeros = udf ? m_trailer - 1 : m_trailer;
    // The trailer and the anchor are not among the image's items; these local ones exist so that
    // ProductionFailed can name what was being written.
    CImgStruct trailer{ECdpItem::ZeroBlocks, zeros, m_image->m_endAddress, zeros, 0};
    if (zeros != 0) {
      if (!m_writer->BeginItem(nullptr, true, zeros, 0)) return ProductionFailed(trailer);
      if (!m_writer->WriteZeroBlocks(zeros)) return ProductionFailed(trailer);
    }
    CImgStruct anchor{ECdpItem::UdfEndAnchor, 0, m_image->m_endAddress + m_trailer - 1, 1, 0};
    if (udf && !UdfEmitAnchor(*m_writer, m_image->m_udfLayout, anchor.location)) return ProductionFailed(anchor);
  }
  return 0;
}

// Runs the whole layout at once. After a failure the object remains usable for asking Failure(),
// while m_ready stays FALSE and makes Start and ProduceInto refuse. The block counters hold
// 0xFFFFFFFF until a Start succeeds.
CCdp::CCdp(HANDLE abortEvent, CCdpImageData& settings, int& result)
    : m_engine(nullptr),
      m_writer(nullptr),
      m_ring(nullptr),
      m_ready(FALSE),
      m_running(FALSE),
      m_abortEvent(abortEvent),
      m_consumerThread(nullptr),
      m_producerThread(nullptr),
      m_producerId(0),
      m_totalBlocks(0xFFFFFFFF),
      m_blockSize(0xFFFFFFFF),
      m_blocksOut(0xFFFFFFFF) {
  result = 0;
  m_engine = new CImageEngine(settings, &result);
  m_ready = result == 0 ? TRUE : FALSE;
}

CCdp::~CCdp() {
  // The producer thread works on the engine, so it must have ended before the engine is deleted.
  if (m_running) Stop(TRUE);
  delete m_engine;
}

int CCdp::WriteUDFAnchor(BYTE* buffer) const {
  const CImage* image = m_engine->Image();
  // The end address is the first block after the items, hence the minus one: end 1000 and trailer
  // 152 give block 1151.
  DWORD last = m_engine->EndAddress() + m_engine->Trailer() - 1;
  UdfAnchor(buffer, last, image->m_udfLayout.start + 32, image->m_udfLayout.start + 48);
  return 0;
}

const SCdpFailure& CCdp::Failure() const { return m_engine->Failure(); }

// The number of blocks a complete run delivers: Start takes it as the limit for BufferGet, and
// ProduceInto checks the bytes written against it.
DWORD CCdp::Size() const { return m_engine->EndAddress() + m_engine->Trailer() - m_engine->StartAddress(); }

// The calling thread becomes the consumer. The producer is created suspended because the ring
// needs its handle, and because Process reads m_running and m_ready as soon as it runs.
int CCdp::Start(DWORD& blockSize, DWORD& dataOffset, DWORD ringBytes, DWORD requestBytes, int priority) {
  m_running = FALSE;
  m_failedUnasked = false;
  int result = 0;
  // The producer needs far more than the few kilobytes a Windows thread
  // would reserve; nothing in it recurses.
  m_producerThread = CreateThread(nullptr, 256 * 1024, &CCdp::Process, this, CREATE_SUSPENDED, &m_producerId);
  if (m_producerThread == nullptr) return kCdpStartFailed;
  // A block size given by the caller is used together with the caller's data offset; neither is
  // then adjusted for XA.
  if (blockSize == 0) {
    bool xa = m_engine->IsXa();
    blockSize = xa ? 2352 : 2048;
    dataOffset = xa ? 24 : 0;
  }
  m_consumerThread = win32::DuplicateCurrentThread();
  if (m_consumerThread != nullptr)
    m_ring = new CCdxAsyncIO(m_consumerThread, m_producerThread, ringBytes, requestBytes);
  if (m_ring != nullptr) m_writer = new CCdpWriter(m_ring, m_engine->IsXa() ? 1 : 0, blockSize, dataOffset);
  if (m_consumerThread == nullptr || m_ring == nullptr || m_writer == nullptr) {
    result = kCdpStartFailed;
  } else if (!m_ready || !m_engine->Begin(m_writer, m_ring)) {
    result = kCdpProductionFailed;
  } else {
    // All of this must be set before the thread is resumed. Process gives up at once when it finds
    // m_running still FALSE.
    m_totalBlocks = Size();
    m_blockSize = blockSize;
    m_blocksOut = 0;
    m_running = TRUE;
  }
  SetThreadPriority(m_producerThread, priority);
  // Resumed even when the start failed: the thread then returns by itself, whereas a suspended one
  // would leave Stop waiting forever.
  ResumeThread(m_producerThread);
  if (!m_running) Stop(FALSE);
  return result;
}

// Produce's code becomes the thread's exit code, where Stop picks it up.
DWORD WINAPI CCdp::Process(LPVOID self) {
  auto* cdp = static_cast<CCdp*>(self);
  if (!cdp->m_ready || !cdp->m_running) return kCdpStartFailed;
  const int code = cdp->m_engine->Produce();
  // A failure of the production itself comes before any abort; one that
  // follows an abort is the abort's doing.
  if (code != 0 && !cdp->AbortIsPending()) cdp->m_failedUnasked = true;
  return static_cast<DWORD>(code);
}

BYTE* CCdp::BufferGet(DWORD blocks) {
  if (!m_running || m_ring == nullptr) return nullptr;
  // The sum is formed in 64 bits so that it cannot wrap. A request past the end is refused, not
  // shortened: with 1152 blocks in all and 1150 taken, asking for 4 gives null and the consumer
  // has to ask for 2.
  if (static_cast<ULONGLONG>(m_blocksOut) + blocks > m_totalBlocks) return nullptr;
  // Counted before the ring delivers, so a null from the ring does not give the blocks back.
  m_blocksOut += blocks;
  return m_ring->ReadBufferGet(blocks * m_blockSize);
}

BOOL CCdp::BufferRelease() {
  if (m_ring != nullptr) m_ring->ReadBufferRelease();
  return TRUE;
}

// Ends a run and frees what Start made. A second call finds no thread and answers kCdpStartFailed.
int CCdp::Stop(BOOL abort) {
  if (abort) AbortTrigger();
  // Has to come before the wait: a producer blocked on a full ring would otherwise never finish,
  // and the wait has no time limit.
  if (m_ring != nullptr) m_ring->Abort();
  DWORD code = kCdpStartFailed;
  if (m_producerThread != nullptr) {
    WaitForSingleObject(m_producerThread, INFINITE);
    GetExitCodeThread(m_producerThread, &code);
    CloseHandle(m_producerThread);
    m_producerThread = nullptr;
  }
  // The writer was built on the ring, so it is cleared before the ring closes and deleted before
  // the ring is.
  if (m_writer != nullptr) m_writer->ClearBlock();
  if (m_ring != nullptr) m_ring->Close();
  if (m_engine != nullptr) m_engine->End();
  delete m_writer;
  m_writer = nullptr;
  delete m_ring;
  m_ring = nullptr;
  if (m_consumerThread != nullptr) CloseHandle(m_consumerThread);
  m_consumerThread = nullptr;
  m_running = FALSE;
  // A production cut off by the abort is no error. m_failedUnasked keeps the code of one that
  // broke earlier on its own.
  if (code == static_cast<DWORD>(kCdpProductionFailed) && AbortIsPending() && !m_failedUnasked) code = 0;
  // The producer's failure, with the item and the path, for the owner's log.
  if (code != 0 && m_log != nullptr && m_engine != nullptr && m_engine->Failure().result == static_cast<int>(code)) {
    CdpLogFailure(m_log, m_engine->Failure());
  }
  return static_cast<int>(code);
}

int CCdp::ProduceInto(int fd, DWORD& blockSize, DWORD& dataOffset, DWORD bufferBytes, DWORD requestBytes) {
  // The engine holds one writer at a time, so this refuses while a producer thread is running.
  if (m_running) return kCdpStartFailed;
  if (blockSize == 0) {
    bool xa = m_engine->IsXa();
    blockSize = xa ? 2352 : 2048;
    dataOffset = xa ? 24 : 0;
  }
  CCdxFileSink sink(fd, bufferBytes, requestBytes);
  CCdpWriter writer(&sink, m_engine->IsXa() ? 1 : 0, blockSize, dataOffset);
  if (!m_ready || !m_engine->Begin(&writer, &sink)) return kCdpProductionFailed;
  int code = m_engine->Produce();
  // Success also needs the last buffered bytes to reach the file and the writer's count to be
  // 2,048 bytes for each block: 1152 blocks make 2,359,296. A failure found here has no record in
  // the engine, so the log line below passes it over.
  if (code == 0 && (!sink.Flush() || writer.BytesWritten() != static_cast<ULONGLONG>(Size()) * 2048)) {
    code = kCdpProductionFailed;
  }
  sink.Close();
  m_engine->End();
  // The producer's failure, with the item and the path, for the owner's log.
  if (code != 0 && m_log != nullptr && m_engine->Failure().result == code) CdpLogFailure(m_log, m_engine->Failure());
  return code;
}

void CCdp::AbortTrigger() {
  if (m_abortEvent != nullptr) SetEvent(m_abortEvent);
}

void CCdp::AbortClear() {
  if (m_abortEvent != nullptr) ResetEvent(m_abortEvent);
}

// Polls without waiting. The event should be a manual-reset one, since a successful wait on an
// auto-reset event would use up the signal that the next caller looks for.
BOOL CCdp::AbortIsPending() const {
  return m_abortEvent != nullptr && WaitForSingleObject(m_abortEvent, 0) == WAIT_OBJECT_0;
}

std::string CdpFailureText(const SCdpFailure& f) {
  if (f.textId == 0) return std::string();
  CString format;
  // An unloadable format gives an empty text, which the logging functions take as nothing to log.
  if (!CdxLoadString(format, f.textId)) return std::string();
  std::vector<char> text(4096 + f.path.size() + f.reason.size() + f.item.size());
  const char* fmt = static_cast<LPCSTR>(format);
  // Arguments must match the format's placeholders in number, order and type, which is why each
  // text has its own call and an unknown one gives nothing.
  switch (f.textId) {
    case kCdpTextLayoutProblem: std::snprintf(text.data(), text.size(), fmt, f.path.c_str(), f.reason.c_str()); break;
    case kCdpTextProductionProblem:
      std::snprintf(text.data(), text.size(), fmt, f.item.c_str(), f.path.c_str(), f.reason.c_str());
      break;
    case kCdpTextTooManyEntries:
      std::snprintf(text.data(), text.size(), fmt, static_cast<unsigned long>(f.count),
                    static_cast<unsigned long>(f.limit));
      break;
    default: return std::string();
  }
  return text.data();
}

void CdpLogText(CCdxLog* log, LPCSTR source, DWORD messageId, const std::string& text) {
  if (log == nullptr || text.empty()) return;
  // One record holds kCdxEventTextSize - 1 bytes; a longer text goes on in
  // the next records, each cut where no UTF-8 sequence is split.
  const size_t room = kCdxEventTextSize - 1;
  size_t at = 0;
  while (at < text.size()) {
    size_t n = std::min(room, text.size() - at);
    if (at + n < text.size()) {
      // At least one byte is taken, so the loop moves on even if no clean cut is found.
      n = std::max<size_t>(cdx::Utf8CutPoint(text.data() + at, n), 1);
    }
    std::string piece = text.substr(at, n);
    // The piece is passed as an argument of the bare format, so a percent sign in a path is not
    // read as a placeholder.
    log->EventQEL(source, CdxEventError, 1, messageId, kCdpTextBare, piece.c_str());
    at += n;
  }
}

void CdpLogFailure(CCdxLog* log, const SCdpFailure& f) {
  std::string text = CdpFailureText(f);
  if (text.empty()) return;
  // The result selects the message number: 112 gives 16800.
  CdpLogText(log, "Image", 16688 + static_cast<DWORD>(f.result), text);
}

int CdpImageFromBaseDir(LPCSTR folder, LPCSTR imageFile, CCdpImageData& settings, HANDLE abortEvent, CCdxLog* log,
                        int* resultOut, SCdpFailure* failureOut) {
  int result = 0;
  SCdpFailure failure;
  auto source = std::make_unique<CCdpBaseDirInterface>(folder);
  source->SetLog(log);
  // The settings are the caller's, so their source is swapped for this call and put back before
  // returning.
  CCdpFileSysInterface* previous = settings.GetFileSystemInterface();
  settings.SetFileSystemInterface(source.get());
  int ok = 0;
  {
    // Lives in a block of its own so that it is destroyed before the folder source it reads from.
    CCdp cdp(abortEvent, settings, result);
    cdp.SetLog(log);
    if (result == 0) {
      DWORD blockSize = 0, dataOffset = 0;
      // The image is produced by this thread into the file in pieces of
      // 4 MiB (requests of up to 1 MiB), large files copied in the kernel:
      // a ring handed to a second thread would copy every byte once more
      // out of memory that no longer sits in the cache.
      const DWORD bufferBytes = 4u << 20, requestBytes = 1u << 20;
      const int fd = ::open(imageFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      // A regular file is made anew and may be removed again; a device
      // is only written to.
      struct stat st;
      // Looks at the path itself without following a link, so neither a device nor a symbolic link
      // is removed after a failure.
      const bool regular = fd >= 0 && ::lstat(imageFile, &st) == 0 && S_ISREG(st.st_mode);
      if (fd < 0) {
        result = kCdpProductionFailed;
      } else {
        result = cdp.ProduceInto(fd, blockSize, dataOffset, bufferBytes, requestBytes);
        // Some write errors are reported no earlier than on close, so a failed close spoils an
        // otherwise good result.
        if (::close(fd) != 0 && result == 0) result = kCdpProductionFailed;
        if (result == 0) ok = 1;
        // A partial image is no image: remove the file this call wrote (a
        // device is the caller's).
        if (!ok && regular) ::unlink(imageFile);
      }
    }
    // Copied while cdp exists, because Failure() refers to memory inside its engine.
    failure = cdp.Failure();
    // The engine's record may not belong to the final result, for instance when the image file
    // could not be opened. It is then replaced by one that holds just the code.
    if (result != 0 && failure.result != result) {
      failure = SCdpFailure();
      failure.result = result;
    }
    // The layout's failure; problems of the folder were logged by the
    // source as it found them, and the producer's by ProduceInto.
    if (result != 0 && failure.textId == kCdpTextTooManyEntries) CdpLogFailure(log, failure);
  }
  settings.SetFileSystemInterface(previous);
  if (resultOut != nullptr) *resultOut = result;
  if (failureOut != nullptr) *failureOut = failure;
  return ok;
}

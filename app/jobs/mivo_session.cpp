// The session object, the dispatch of a run and the helpers that every job
// shares (abort polling, read flags, device and layout lines of the log).
#include <time.h>

#include <cstring>
#include <optional>

#include "core/log.h"
#include "jobs/image_output.h"
#include "jobs/job_text.h"
#include "jobs/mivo_session.h"
#include "shell/mivo_app.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "win32/msgbox.h"

namespace {

// Project codes that RunJob branches on. A code that matches none of the special cases, disc to
// image included, runs the copy job.
constexpr int kCodeDVDMastering = 152;
constexpr int kCodeCDMastering = 153;
constexpr int kCodeCompilation = 154;
constexpr int kCodeErase = 159;
constexpr int kCodeDiscToImage = 157;
constexpr int kCodeCycle = 160;

}  // namespace

// The index is a position in the document's m_option array and does not follow the order of the
// bits. Index 11 has no bit here; TocReadFlags reads it directly. An unknown bit or a combination
// of bits gives -1, which Option reports as not set.
int CopyOptionFlagIndex(DWORD bit) {
  switch (bit) {
    case 0x4: return 0;
    case 0x1: return 1;
    case 0x2: return 2;
    case 0x10: return 3;
    case 0x1000: return 4;
    case 0x8: return 5;
    case 0x40: return 6;
    case 0x2000: return 7;
    case 0x4000: return 8;
    case 0x8000: return 9;
    case 0x10000: return 10;
    case 0x20000: return 12;
    default: return -1;
  }
}

// For example, 93784 seconds are 86400 + 2 * 3600 + 3 * 60 + 4, so "%D %H:%M:%S" gives "1
// 02:03:04". Hours wrap at 24, so a format without "%D" loses whole days. A negative span counts
// as zero and a null format gives an empty text.
CString FormatTimeSpan(LONGLONG seconds, LPCSTR format) {
  if (seconds < 0) seconds = 0;
  const LONGLONG days = seconds / 86400;
  const int hours = static_cast<int>((seconds / 3600) % 24);
  const int minutes = static_cast<int>((seconds / 60) % 60);
  const int secs = static_cast<int>(seconds % 60);
  std::string out;
  char buffer[32];
  for (const char* p = format ? format : ""; *p; ++p) {
    // A percent sign at the very end has no letter after it and is copied as it stands.
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'D':
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(days));
        out += buffer;
        break;
      case 'H':
        std::snprintf(buffer, sizeof buffer, "%02d", hours);
        out += buffer;
        break;
      case 'M':
        std::snprintf(buffer, sizeof buffer, "%02d", minutes);
        out += buffer;
        break;
      case 'S':
        std::snprintf(buffer, sizeof buffer, "%02d", secs);
        out += buffer;
        break;
      case '%': out += '%'; break;
      // An unknown letter keeps its percent sign, so a mistake in a format text stays visible.
      default:
        out += '%';
        out += *p;
        break;
    }
  }
  return CString(out.c_str());
}

CMivoSession::CMivoSession(CMivoDoc* doc) { Init(doc, ApplicationJobEnvironment()); }

CMivoSession::CMivoSession(CMivoDoc* doc, int reader, int eject) : CMivoSession(doc) {
  m_trayJob = TRUE;
  m_trayReader = reader;
  m_trayEject = eject;
  // Must follow Init, which sets the document's event. Without an event IsAbortRequested answers
  // FALSE, so a stop meant for a project run does not reach the tray job.
  m_abortEvent = nullptr;
}

CMivoSession::CMivoSession(CMivoDoc* doc, const CJobEnvironment& environment) { Init(doc, environment); }

CMivoSession::CMivoSession(CMivoDoc* doc, int reader, int eject, const CJobEnvironment& environment) {
  Init(doc, environment);
  m_trayJob = TRUE;
  m_trayReader = reader;
  m_trayEject = eject;
  m_abortEvent = nullptr;
}

CMivoSession::~CMivoSession() = default;

void CMivoSession::Init(CMivoDoc* doc, const CJobEnvironment& environment) {
  // The application's environment is fetched only when devices or settings are missing. A caller
  // that supplies both never touches it, and the empty one is then never read.
  const CJobEnvironment app = (environment.devices && environment.options) ? CJobEnvironment()
                                                                           : ApplicationJobEnvironment();
  m_trayJob = m_trayReader = m_trayEject = FALSE;
  m_thread = nullptr;
  m_threadId = 0;
  m_app = MivoApp();
  m_devices = environment.devices ? environment.devices : app.devices;
  m_options = environment.options ? environment.options : app.options;
  // An empty pause falls back to the system's Sleep directly, not to the application environment's
  // function.
  m_sleep = environment.sleep ? environment.sleep : [](DWORD ms) { Sleep(ms); };
  m_sendToView = environment.sendToView;
  m_preparation = environment.preparation;
  // Else the document's layout, which the job asks for its preparation.
  if (!m_preparation) m_preparation = doc->WritePreparation();
  m_doc = doc;
  m_abortEvent = doc->m_abortEvent;
  m_log = doc->m_log;
  m_readerDevice = doc->m_readerIndex;
  m_readerSwapped = FALSE;
  m_jobText = JobText(kTextJobSource);
  // Elapsed time therefore counts from the making of the session, not from the start of its
  // thread.
  m_startTime = static_cast<LONGLONG>(time(nullptr));
}

DWORD WINAPI CMivoSession::ThreadEntry(LPVOID session) { return static_cast<CMivoSession*>(session)->RunJob(); }

BOOL CMivoSession::Option(DWORD bit) const {
  const int i = CopyOptionFlagIndex(bit);
  return i >= 0 && m_doc->m_option[static_cast<size_t>(i)] ? TRUE : FALSE;
}

void CMivoSession::Pause(DWORD ms) { m_sleep(ms); }

LRESULT CMivoSession::SendToView(UINT message, WPARAM wParam, LPARAM lParam) {
  // Without a route to the view the answer is 0, so callers must not take 0 for a reply from the
  // user.
  return m_sendToView ? m_sendToView(message, wParam, lParam) : 0;
}

int CMivoSession::Confirmations() const { return m_options ? m_options->GetConfirmations() : 0; }

BOOL CMivoSession::IsAbortRequested() {
  // The zero timeout makes this a poll that never blocks, so job loops can call it often.
  return m_abortEvent != nullptr && WaitForSingleObject(m_abortEvent, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

void CMivoSession::AcknowledgeAbort() {
  if (!IsAbortRequested()) return;
  // The event is cleared before the log is told that the job resumes; otherwise the next poll
  // would see the same abort again.
  ResetEvent(m_abortEvent);
  m_log->Signal(CdxSignalJobResumed, 0);
}

// Compares with m_readerDevice, the reader in use now, which UseWriterAsReader can change during a
// run, and not with the document's own reader index.
BOOL CMivoSession::IsReaderAmongWriters() const {
  for (DWORD w : m_doc->m_writerIndexes)
    if (static_cast<LONG>(w) == m_readerDevice) return TRUE;
  return FALSE;
}

void CMivoSession::UseWriterAsReader(int i) {
  // An index outside the writer list leaves the current reader as it is.
  if (i >= 0 && static_cast<size_t>(i) < m_doc->m_writerIndexes.size())
    m_readerDevice = static_cast<LONG>(m_doc->m_writerIndexes[static_cast<size_t>(i)]);
}

// The added values share no bits, so the sums act like ORs: options 0x1 and 0x8 together give 1 +
// 6 = 7. The 0x2000 flag needs both option 0x1 and option flag 11 to be off.
DWORD CMivoSession::TocReadFlags() const {
  DWORD flags = Option(0x1) ? 1u : 0u;
  if (Option(0x8)) flags += 6;
  if (!Option(0x1) && !m_doc->m_option[11]) flags += 0x2000;
  if (Option(0x1000)) flags += 8;
  if (Option(0x40)) flags += 0x400;
  return flags;
}

DWORD CMivoSession::TrackReadFlags(DWORD speed) const {
  // Only the low byte of the speed is used, so a larger value cannot spill into the mode bits
  // above it.
  DWORD flags = m_doc->m_readMode | (speed & 0xFF);
  if (Option(0x4)) {
    flags |= 0x1000;
    // The setting counts only together with option 0x4; alone it has no effect.
    if (m_options && m_options->GetMode2SoftEDCECC()) flags |= 0x2000;
  }
  if (Option(0x40)) flags |= 0x800;
  return flags;
}

static CString DeviceText(CJobDevices* devices, DWORD index, CCdxLog* log) {
  CCdxDeviceInfo info;
  devices->DeviceGet(index, info, 0, log);
  CString name, version;
  info.Name(name, 0, 1);
  info.GetVersion(version, 1, 0);
  CString text = name;
  text += " ";
  text += version;
  return text;
}

void CMivoSession::LogDevices() {
  LogEvent(*this, 0, 3, kEvtDevicesHeader);
  // A reader index of -1 means the source is known by name only. With neither a reader nor a name
  // the source part is left out of the log.
  if (m_doc->m_readerIndex != -1 || !m_doc->m_sourceName.IsEmpty()) {
    LogEvent(*this, 0, 3, kEvtSourceHeader);
    CString text = m_doc->m_readerIndex == -1 ? m_doc->m_sourceName
                                              : DeviceText(m_devices, static_cast<DWORD>(m_doc->m_readerIndex), m_log);
    LogEvent(*this, 0, 3, kEvtLine, static_cast<LPCSTR>(text));
  }
  LogEvent(*this, 0, 3, kEvtTargetHeader);
  for (DWORD w : m_doc->m_writerIndexes) {
    CString text = DeviceText(m_devices, w, m_log);
    LogEvent(*this, 0, 3, kEvtLine, static_cast<LPCSTR>(text));
  }
}

// Works from the whole layout down to sessions, tracks and indexes, indenting the lower levels.
// Each Description call refills the four texts, and 0xFFFFFFFF stands for a level that is not
// narrowed down.
void CMivoSession::LogTocDescription(const CCdxTOC& toc) {
  const CString s = JobText(kTextTocSeparator);
  CString u = " ";
  u += JobText(toc.IsDVD() ? kTextTocUnitDVD : kTextTocUnitCD);
  u += s;
  CString n, k, a, l;
  auto line = [&](const CString& text) { LogEvent(*this, 0, 3, kEvtLine, static_cast<LPCSTR>(text)); };
  toc.Description(n, k, a, l, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
  line(k + s + l);
  for (DWORD si = 0; si < toc.SessionTot(); ++si) {
    toc.Description(n, k, a, l, si, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    line(n + " " + l + u + k);
    const CCdxSession& session = toc.SessionGet(si);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      toc.Description(n, k, a, l, si, t, 0xFFFFFFFFu, 0);
      line(CString("      ") + n + " " + l + u + k);
      // A DVD's listing ends at its tracks; index lines are for CDs.
      if (toc.IsDVD()) continue;
      const CCdxTrack& track = session.TrackGet(t);
      for (DWORD i = 0; i < track.IndexTot(); ++i) {
        // Indexes with a zero entry get no line.
        if (track.m_indexes[static_cast<INT_PTR>(i)] == 0) continue;
        toc.Description(n, k, a, l, si, t, i, 0);
        line(CString("            ") + n + " " + a + s + l + u + k);
      }
    }
  }
}

CString CMivoSession::ElapsedText(LONGLONG start) const {
  return FormatTimeSpan(static_cast<LONGLONG>(time(nullptr)) - start, JobText(kTextTimeSpan));
}

DWORD CMivoSession::RunJob() {
  // Tray jobs leave before the shared ending, so the device list, elapsed time, done signal and
  // sound below are all skipped, and m_result is not set here.
  if (m_trayJob) {
    RunTrayJob();
    return 0;
  }
  const int code = m_doc->GetProjectCode();
  if (code != kCodeCycle) LogDevices();

  CCdxMedium source, target;
  CCdxDeviceInfo record;
  CCdxCDReader* reader = nullptr;
  CCdxCDWriter* writer = nullptr;
  BOOL result = FALSE;
  // The image file of a disc-to-image run, and whether it may be written.
  std::optional<CImageOutput> output;
  BOOL prepared = TRUE;

  // Mastering and compilation runs do not use the reader, writer and media set up in the last
  // branch; they share only the ending.
  if (code == kCodeDVDMastering || code == kCodeCDMastering) {
    result = RunDiscCopy();
  } else if (code == kCodeCompilation) {
    result = RunCompilation();
  } else {
    if (code != kCodeErase && code != kCodeCycle) {
      if (m_doc->m_readerIndex != 0) {
        source.SetIndex(0, 0);
      } else {
        source.SetName(m_doc->m_sourceName, 0);
        source.SetSuggested(static_cast<ECdxSessionType>(m_doc->m_suggested[0]),
                            static_cast<ECdxCDMode>(m_doc->m_suggested[1]),
                            static_cast<ECdxCDBlock>(m_doc->m_suggested[2]), m_doc->m_suggested[3], 0);
      }
      // Set before the check against the writers below, which compares this value.
      m_readerDevice = m_doc->m_readerIndex;
      reader = m_devices->CDReaderOpen(static_cast<DWORD>(m_doc->m_readerIndex), m_doc->m_blocksPerTransfer,
                                       m_doc->m_readerRange, m_log, m_abortEvent);
    }
    // When the reader is also a writer, no recorder is opened and no target is set here. The
    // writer stays null and is passed by reference, so the job can open it later.
    if (!IsReaderAmongWriters()) {
      if (!m_doc->m_writerIndexes.empty()) m_devices->DeviceGet(m_doc->m_writerIndexes[0], record, 0, m_log);
      if (record.Virtual() || record.Network()) {
        const CString name = m_doc->m_targetNames.empty() ? CString() : m_doc->m_targetNames[0];
        if (record.Virtual() && code == kCodeDiscToImage && !name.IsEmpty()) {
          // The disc goes into the form the file's name asks for, through
          // a working file; existing files are replaced only when the user
          // agrees.
          output.emplace(name);
          // A refusal here skips the copy job further down and leaves the result FALSE, but the
          // devices already opened are still closed.
          prepared = output->Prepare(m_log, static_cast<LPCSTR>(m_jobText));
          target.SetName(output->WorkName(), 0);
        } else if (record.Virtual()) target.SetName(static_cast<LPCSTR>(name), 0);
        else target.SetNetwork(record.m_NetInfo, 0);
        // An image or network target takes its medium type and capacity from the project's
        // settings.
        target.SetType(m_doc->m_targetIsDVD ? CDX_MEDIUM_DVDRW_SEQ : CDX_MEDIUM_CDRW);
        target.SetSize(m_doc->m_targetIsDVD ? m_doc->m_dvdCapacity : m_doc->m_cdCapacity);
      } else {
        target.SetIndex(0, 0);
      }
      CArray<DWORD, DWORD> list;
      for (DWORD w : m_doc->m_writerIndexes) list.Add(w);
      // One unit is the least and the full writer list the most that is asked for.
      writer = m_devices->CDWriterOpen(list, 1, static_cast<DWORD>(m_doc->m_writerIndexes.size()),
                                       m_doc->m_blocksPerTransfer, m_doc->m_writerRange, m_log, m_abortEvent);
    }
    if (code == kCodeErase) result = RunEraseJob(writer, target);
    else if (code == kCodeCycle) result = RunCycleJob(writer);
    else if (prepared) result = RunCopyJob(reader, writer, source, target);
    if (reader != nullptr) m_devices->CDReaderClose(reader, m_log);
    // The job hands back in the holders what it leaves open, also a writer
    // it opened itself.
    if (writer != nullptr) m_devices->CDWriterClose(writer, m_log);
    // The image file is put in place once the recorder has let it go.
    if (output && prepared)
      result = output->Finish(result, m_devices, m_log, static_cast<LPCSTR>(m_jobText), m_abortEvent) && result;
  }
  // Stored before the done signal, so whoever reacts to the signal finds the result in place.
  m_result = result;

  const CString elapsed = ElapsedText(m_startTime);
  LogEvent(*this, 0, 3, kEvtElapsed, static_cast<LPCSTR>(elapsed));
  m_log->Signal(CdxSignalJobDone, 0);
  const int sound = m_options ? (result ? m_options->GetNotifyOnOK() : m_options->GetNotifyOnError()) : -1;
  // The setting is stored one above the MessageBeep type, with -1 for silence: 17 plays type 16,
  // the error sound, and 0 becomes 0xFFFFFFFF, the simple beep.
  if (sound != -1) MessageBeep(static_cast<UINT>(sound - 1));
  return 0;
}

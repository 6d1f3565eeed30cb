// The erase job and its worker, the autoloader cycle, the tray job, the
// disc-label numbering, the wait for blank media and the network login.
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/async_log.h"
#include "devices/net_recorder.h"
#include "jobs/job_text.h"
#include "jobs/mivo_session.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"

namespace {

// The one login result that makes NetworkLogin ask the user; it hands every other value back to
// its caller.
constexpr LONG kLoginRequired = -35;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The parameter text with its first "%l" or "%L" replaced by the command, or
// the command appended when it has none ("%%" and other fields are passed
// over).
std::string MergeCommand(const std::string& param, const std::string& command) {
  for (size_t i = 0; i < param.size(); ++i) {
    if (param[i] != '%' || i + 1 >= param.size()) continue;
    if (param[i + 1] == 'l' || param[i + 1] == 'L') return param.substr(0, i) + command + param.substr(i + 2);
    // Stepping over the character after the percent sign keeps "%%l" from being read as a command
    // field.
    ++i;
  }
  return param + command;
}

}  // namespace

// ---------------------------------------------------------------------------
// Erase worker

CMivoErase::CMivoErase(CCdxCDWriter* writer, DWORD mode, CCdxActiveCluster* cluster)
    : m_writer(writer), m_mode(mode), m_cluster(cluster) {
  // The thread starts in the constructor body, after the initializers, because Entry uses the
  // writer, mode and cluster at once. If no thread can be created, IsDone reports the end on its
  // first call.
  m_thread = CreateThread(nullptr, 2048, &CMivoErase::Entry, this, 0, &m_threadId);
}

CMivoErase::~CMivoErase() {
  // The job polls IsDone until the worker has ended before it lets the
  // object go; waiting here only guards a caller that did not.
  Join();
  if (m_thread != nullptr) CloseHandle(m_thread);
}

void CMivoErase::Join() {
  if (m_thread != nullptr) WaitForSingleObject(m_thread, INFINITE);
}

DWORD WINAPI CMivoErase::Entry(LPVOID self) {
  auto* erase = static_cast<CMivoErase*>(self);
  erase->m_result = erase->m_writer->MediumErase(erase->m_mode, *erase->m_cluster);
  return 0;
}

// A zero wait only polls, so the job can go on drawing progress. m_result is read only once the
// thread has ended, and a failed erase empties the caller's cluster so that no unit counts as
// erased.
BOOL CMivoErase::IsDone() {
  if (m_thread != nullptr && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) return FALSE;
  if (!m_result) m_cluster->SetTotActiveUnit(0);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Erase job

BOOL CMivoSession::RunEraseJob(CCdxCDWriter*& writer, CCdxMedium& target) {
  if (writer == nullptr) return FALSE;
  CMivoDoc& doc = *m_doc;
  CCdxDeviceInfo info;
  writer->ClusterInfo(info, 0);
  const BOOL changer = info.Changer() != 0xFFFFFFFFu;
  // Zero copies means an endless run, held as -1 here and reported to the log as 0 wanted.
  const LONG copies = doc.m_copies == 0 ? -1 : static_cast<LONG>(doc.m_copies);
  const DWORD wanted = copies > 0 ? static_cast<DWORD>(copies) : 0;
  if (!writer->Initialize(changer && doc.m_skipCleanup)) return FALSE;
  const LONG writers = static_cast<LONG>(doc.m_writerIndexes.size());
  LONG erased = 0, failed = 0;
  m_log->Copies(wanted, 0, 0);
  CCdxMedium medium = target;
  // c is the number of drives used in a round. With 3 writers and 5 copies the first round takes
  // 3, and after 3 good erases the next takes min(3, 2) = 2.
  LONG c = copies < 0 ? writers : std::min(writers, copies);
  BOOL success = FALSE, asked = FALSE, cancelled = FALSE;
  for (;;) {
    success = FALSE;
    LONG good = 0;
    m_log->Progress(0);
    const LONGLONG start = static_cast<LONGLONG>(time(nullptr));
    CCdxActiveCluster cluster;
    cluster.SetTotActiveUnit(static_cast<DWORD>(c));
    writer->ActiveUnits(1, cluster);
    BOOL ready = TRUE;
    if (!changer) {
      // Drives without a changer are waited for in steps of 5 seconds; anything but Retry leaves
      // ready FALSE, which skips the erase and ends the job with FALSE.
      while (!writer->WaitReady(5000, &medium, 0, nullptr)) {
        if (m_log->MessageBoxA(MB_RETRYCANCEL | MB_ICONEXCLAMATION, c == 1 ? kAskMediaOne : kAskMediaSeveral, c) !=
            IDRETRY) {
          ready = FALSE;
          break;
        }
      }
    }
    while (ready) {
      if (!writer->MediumMount(medium, 1)) {
        // State -5 is handled as a missing medium: OK tries the mount again. Other mount failures
        // leave the loop with success still FALSE, and so does a missing medium when bit 0x4 is
        // off.
        if (medium.GetState() == -5 && (Confirmations() & 0x4) &&
            m_log->MessageBoxA(MB_OKCANCEL | MB_ICONEXCLAMATION, kAskEraseNoMedium) == IDOK)
          continue;
        break;
      }
      // Erasing destroys what the medium holds: asked once per run, before
      // the first medium is erased.
      if (!asked && (Confirmations() & 0x10)) {
        asked = TRUE;
        if (m_log->MessageBoxA(MB_OKCANCEL | MB_ICONEXCLAMATION, kAskEraseMedium, c) != IDOK) {
          // The medium is already mounted at this point, so a refusal has to release it before
          // leaving.
          writer->MediumRelease(nullptr);
          cancelled = TRUE;
          break;
        }
      }
      LogEvent(*this, 0, 3, doc.m_eraseWord == 2 ? kEvtEraseFull : kEvtErase);
      // The worker gets its own copy, since a failed erase empties it while cluster must keep the
      // round's units.
      CCdxActiveCluster result = cluster;
      DWORD speed = medium.ATIPWriteSpeed();
      if (speed == 0 || speed > 128) speed = 4;
      // An estimate in seconds for the progress bar only. Mode 1 at speed 4 gives 6 * (60 / 4) =
      // 90. Above speed 60 the integer division yields 0, which the progress line below shows as
      // 100 percent instead of dividing by it.
      const DWORD duration = (doc.m_eraseWord == 1 ? 6u : 60u) * (60u / speed);
      {
        // The inner block ends the worker's life before result is used again: its destructor joins
        // the thread that holds a pointer to result.
        CMivoErase worker(writer, doc.m_eraseWord, &result);
        DWORD elapsed = 0;
        while (!worker.IsDone()) {
          Pause(2000);
          elapsed += 2000;
          // Elapsed time is in milliseconds, so dividing by 10 and by the seconds expected gives
          // percent: 45000 / 10 / 90 = 50. The cap holds the bar at 100 when the erase takes
          // longer.
          m_log->Progress(std::min<DWORD>(duration ? elapsed / 10 / duration : 100, 100));
        }
        if (!worker.Result()) result.SetTotActiveUnit(0);
      }
      m_log->Progress(100);
      if (writer->MediumRelease(&result)) {
        // The writer's units are read back after the release; those missing from result count as
        // failed. With 3 units active and 2 in result, erased grows by 2 and failed by 1.
        writer->ActiveUnits(0, cluster);
        const LONG m = static_cast<LONG>(cluster.GetTotActiveUnit());
        good = static_cast<LONG>(result.GetTotActiveUnit());
        failed += m - good;
        erased += good;
        m_log->Copies(wanted, static_cast<DWORD>(erased), static_cast<DWORD>(failed));
        success = TRUE;
      }
      break;
    }
    m_log->Progress(0);
    if (cancelled || !success || IsAbortRequested()) break;
    if (good > 0) {
      // What was done: media erased, not copies written.
      const CString elapsed = ElapsedText(start);
      const DWORD id = copies < 0 ? kEvtErasedEndless : kEvtErased;
      if (copies < 0)
        LogEvent(*this, 0, 3, id, static_cast<DWORD>(erased), static_cast<LPCSTR>(elapsed), static_cast<DWORD>(failed));
      else
        LogEvent(*this, 0, 3, id, static_cast<DWORD>(erased), static_cast<DWORD>(copies), static_cast<LPCSTR>(elapsed),
                 static_cast<DWORD>(failed));
    }
    // Only good erases count towards the wanted number, so failed media lead to further rounds. An
    // endless run never stops here.
    if (copies >= 0 && erased >= copies) break;
    c = copies < 0 ? writers : std::min(writers, copies - erased);
    if (changer) continue;
    if (m_log->MessageBoxA(MB_OKCANCEL | MB_ICONQUESTION, c == 1 ? kAskEraseNextOne : kAskEraseNextSeveral, c, c) !=
        IDOK)
      break;
  }
  // This is the outcome of the last round, so declining the question about further media after a
  // good round still returns TRUE.
  return success;
}

// ---------------------------------------------------------------------------
// Autoloader cycle and tray

BOOL CMivoSession::RunCycleJob(CCdxCDWriter*& writer) {
  if (writer == nullptr) return FALSE;
  LogEvent(*this, 0, 3, kEvtDevicesHeader);
  BOOL result = TRUE;
  const BOOL askNoMedium = (Confirmations() & 0x4) != 0;
  if (!PrepareLabel()) return FALSE;
  // Zero copies becomes the largest DWORD, in practice a run that ends only by an abort, a failure
  // or a declined question.
  const DWORD count = m_doc->m_copies == 0 ? 0xFFFFFFFFu : m_doc->m_copies;
  const LONGLONG start = static_cast<LONGLONG>(time(nullptr));
  const DWORD cycleOnly = m_doc->m_cycleOnly ? 1u : 0u;
  DWORD cycled = 0;
  for (DWORD j = 0; j < count; ++j) {
    m_log->Progress(10);
    Pause(200);
    m_log->Progress(30);
    Pause(200);
    m_log->Progress(50);
    LogEvent(*this, 0, 3, kEvtCycle, cycled + 1);
    CCdxMedium medium;
    // The number of media cycled so far is added to the label's start numbers, so a start of 100
    // gives 100 on the first medium and 101 on the second.
    LabelMedium(medium, 0, cycled, 0);
    if (!writer->Control(6, reinterpret_cast<DWORD_PTR>(&medium), cycleOnly, kCdxNoArg)) {
      // Running out of media (state -5) ends the job without turning the result to FALSE; any
      // other failure does.
      if (medium.GetState() != -5) {
        result = FALSE;
        break;
      }
      if (askNoMedium && m_log->MessageBoxA(MB_OKCANCEL | MB_ICONEXCLAMATION, kAskNoMedium) == IDOK) continue;
      break;
    }
    ++cycled;
    m_log->Progress(80);
    Pause(200);
    m_log->Progress(100);
    if (IsAbortRequested()) break;
    m_log->Copies(j, cycled, 0);
    if (m_doc->m_copies != 0) {
      const CString elapsed = ElapsedText(start);
      LogEvent(*this, 0, 3, kEvtPassDone, cycled, m_doc->m_copies, static_cast<LPCSTR>(elapsed), 0u);
    }
  }
  m_log->Progress(0);
  return result;
}

void CMivoSession::RunTrayJob() {
  CMivoDoc& doc = *m_doc;
  if (m_trayReader) {
    CCdxCDReader* reader = m_devices->CDReaderOpen(static_cast<DWORD>(doc.m_readerIndex), doc.m_blocksPerTransfer,
                                                   doc.m_readerRange, m_log, nullptr);
    if (reader != nullptr) {
      // The tray button opens a drive holding a medium and closes one
      // without (so a disc that went out is loaded again).
      if (m_trayEject && reader->WaitReady(2000, nullptr, FALSE, nullptr)) reader->MediumUnload();
      else reader->MediumLoad();
      m_devices->CDReaderClose(reader, m_log);
    }
  } else {
    CArray<DWORD, DWORD> list;
    for (DWORD w : doc.m_writerIndexes) list.Add(w);
    // All the chosen writers are opened together, so a single load or unload call serves the whole
    // group.
    CCdxCDWriter* writer = m_devices->CDWriterOpen(list, 1, static_cast<DWORD>(doc.m_writerIndexes.size()),
                                                   doc.m_blocksPerTransfer, doc.m_writerRange, m_log, nullptr);
    if (writer != nullptr) {
      CCdxMedium held;
      if (m_trayEject && writer->WaitReady(2000, &held, FALSE, nullptr)) writer->MediumUnload();
      else writer->MediumLoad();
      m_devices->CDWriterClose(writer, m_log);
    }
  }
  // Sent even when the drive could not be opened, so a receiver waiting for the end of the job
  // still hears of it.
  m_log->Signal(CdxSignalTrayDone, m_trayReader ? 1u : 0u);
}

// ---------------------------------------------------------------------------
// Labels

BOOL CMivoSession::PrepareLabel() {
  m_label.Clear();
  const std::string t1 = static_cast<LPCSTR>(m_doc->m_label[0]);
  const std::string t2 = static_cast<LPCSTR>(m_doc->m_label[1]);
  const std::string t3 = static_cast<LPCSTR>(m_doc->m_label[2]);
  const std::string t4 = static_cast<LPCSTR>(m_doc->m_label[3]);
  const std::string t5 = static_cast<LPCSTR>(m_doc->m_label[4]);
  // The simplified form joins the texts itself and parses only the good-job label. The second set
  // stays reset, so StampLabel adds no numbers to the bad-job label.
  if (m_options && m_options->GetSimplifyLabel()) {
    m_label.m_goodJob = ("?//" + t3 + ">" + t1).c_str();
    m_label.m_badJob = t5.c_str();
    m_serial1.Reset();
    m_serial2.Reset();
    ParseSerialFields(1);
    return TRUE;
  }
  const std::string app = Trim(t1);
  // Joins program and parameters: "prog", "/p %l" and "x" give "prog /p x", and without a program
  // the result is "///p x". When nothing is left after trimming, the label stays empty even if a
  // program is set.
  auto build = [&](const std::string& param, const std::string& command) {
    const std::string merged = Trim(MergeCommand(param, command));
    if (merged.empty()) return std::string();
    return app.empty() ? "//" + merged : app + " " + merged;
  };
  m_label.m_goodJob = build(t2, t3).c_str();
  m_label.m_badJob = build(t4, t5).c_str();
  if (!ParseSerialFields(1) || !ParseSerialFields(0)) {
    LogEvent(*this, 2, 4, kEvtBadLabel);
    return FALSE;
  }
  return TRUE;
}

// Splits a label into its text and start numbers, which StampLabel later joins again for each
// medium. "x%m|100|200|" leaves the label "x" with starts 100 and 200, inline index 0 and inline
// position 1. The label is rewritten only on success.
BOOL CMivoSession::ParseSerialFields(int which) {
  SerialFieldSet& set = which ? m_serial1 : m_serial2;
  CString& label = which ? m_label.m_goodJob : m_label.m_badJob;
  set.Reset();
  std::string text = static_cast<LPCSTR>(label);
  const size_t bar = text.find('|');
  if (bar != std::string::npos) {
    const size_t arrow = text.find('>');
    // A bar behind the first ">" belongs to the text there and does not open a number list.
    if (arrow == std::string::npos || arrow > bar) {
      // Up to four numbers after the first bar, each closed by a bar.
      const size_t numbersEnd = arrow == std::string::npos ? text.size() : arrow;
      size_t p = bar + 1;
      while (set.count < 4) {
        const size_t close = text.find('|', p);
        // A number without its closing bar, or one whose bar lies beyond the ">", is not taken,
        // but the cut below still removes its text.
        if (close == std::string::npos || close > numbersEnd) break;
        set.start[set.count++] = std::atoi(text.substr(p, close - p).c_str());
        p = close + 1;
      }
      text = text.substr(0, bar) + (arrow == std::string::npos ? std::string() : text.substr(arrow));
    }
  }
  // Without start numbers the percent signs have no meaning here and the text passes unchecked.
  if (set.count > 0) {
    LONG order = 0, fields = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      // A percent sign at the very end yields a null character, which matches no field and makes
      // the label invalid.
      const char kind = i + 1 < text.size() ? text[i + 1] : '\0';
      if (kind == '%') {
        ++i;
        continue;
      }
      if (kind != 'm' && kind != 'M' && kind != 'd' && kind != 'D') return FALSE;
      // Each field uses up one start number, so more fields than numbers is an error; surplus
      // numbers are allowed.
      if (++fields > set.count) return FALSE;
      if (kind == 'd' || kind == 'D') {
        ++order;
        ++i;
        continue;
      }
      if (set.inlineIndex != -1) return FALSE;
      // order counts the d fields passed so far, which makes it the index of this field's start
      // number: in "%d%m|10|20|" the m field gets index 1 and thus 20.
      set.inlineIndex = order;
      set.inlinePos = static_cast<LONG>(i);
      set.inlineUpper = kind == 'M' ? 1 : 0;
      text.erase(i, 2);
      // The erase moved the following text to position i, so the index steps back to have it
      // examined. At i = 0 the unsigned value wraps and the loop's increment brings it back to 0.
      --i;
    }
  }
  label = text.c_str();
  return TRUE;
}

// Puts the current numbers into a parsed label. An inline "m" counts with a and "M" with b, while
// the list at the end always counts with b. For "x" with starts 100 and 200, inline index 0, a = 0
// and b = 3, the result is "x100|203|".
static void StampLabel(CString& label, const SerialFieldSet& set, DWORD a, DWORD b) {
  if (set.count == 0) return;
  std::string text = static_cast<LPCSTR>(label);
  if (set.inlineIndex != -1) {
    const LONG value = static_cast<LONG>(set.inlineUpper ? b : a) + set.start[set.inlineIndex];
    const size_t pos = std::min<size_t>(static_cast<size_t>(set.inlinePos), text.size());
    text.insert(pos, std::to_string(value));
  }
  // The list is left out only when the single number already stands inline.
  if (set.inlineIndex == -1 || set.count > 1) {
    text += "|";
    for (LONG i = 0; i < set.count; ++i) {
      if (i == set.inlineIndex) continue;
      text += std::to_string(static_cast<LONG>(b) + set.start[i]);
      text += "|";
    }
  }
  label = text.c_str();
}

void CMivoSession::LabelMedium(CCdxMedium& medium, DWORD a, DWORD b, DWORD c) {
  // Stamping works on a copy, so m_label keeps its unnumbered text for the next medium.
  CCdxMediumLabel label = m_label;
  StampLabel(label.m_goodJob, m_serial1, a, b);
  StampLabel(label.m_badJob, m_serial2, a, c);
  medium.Label(1, label);
}

// ---------------------------------------------------------------------------
// Waiting for blank media

BOOL CMivoSession::WaitForBlankMedia(CCdxCDWriter* writer, int n) {
  // A manual-reset event stays set once signalled, which the repeated zero-time waits below rely
  // on.
  HANDLE answered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CCdxActiveCluster active;
  writer->ActiveUnits(0, active);
  if (!active.IsAnyUnitActive()) {
    CloseHandle(answered);
    return FALSE;
  }
  CString text;
  text.Format(JobText(kTextWaitBlank), n);
  // The box and its text live on this stack frame while the view uses them, so once it is up the
  // method leaves only after the event is set.
  SCdxMsgBox box{static_cast<LPCSTR>(text), 0x40000040u, answered, IDCANCEL};
  if (SendToView(WM_CDXLOG_MSGBOX, 0, reinterpret_cast<LPARAM>(&box)) != 0) {
    CloseHandle(answered);
    return FALSE;
  }
  CCdxActiveCluster marked;
  Pause(1000);
  while (WaitForSingleObject(answered, 0) != WAIT_OBJECT_0) {
    // Each pass starts the set afresh, so a drive whose medium was taken out meanwhile no longer
    // counts.
    marked.SetTotActiveUnit(0);
    int count = 0;
    for (DWORD unit = 0; unit < 32 && (active.Mask() >> unit) != 0; ++unit) {
      if (!active.IsUnitActive(unit)) continue;
      CCdxActiveCluster one;
      one.ActivateUnit(unit);
      // The writer is narrowed to one unit for each test, which is why both exits after the loop
      // set its active units again.
      writer->ActiveUnits(1, one);
      CCdxMedium medium;
      if (!writer->WaitReady(1000, &medium, 0, nullptr) || !writer->MediumMount(medium, 0)) continue;
      const LONG state = medium.GetState();
      // State 0 is accepted as it is; positive states, -1 and -2 only when the medium can be
      // erased.
      const BOOL usable = state == 0 || ((state > 0 || state == -1 || state == -2) && medium.IsErasable());
      if (usable) {
        marked.ActivateUnit(unit);
        ++count;
        CCdxActiveCluster none;
        writer->MediumRelease(&none);
      } else {
        writer->MediumRelease(&one);
      }
      if (count >= n) {
        // This asks the view to close the box with 1, the result tested after the loop. The break
        // leaves only the unit loop; the outer one goes on until the event is set.
        SendToView(WM_CDXLOG_MSGBOXKILL, 0, 1);
        break;
      }
    }
    if (WaitForSingleObject(answered, 0) == WAIT_OBJECT_0) break;
    Pause(4000);
  }
  CloseHandle(answered);
  if (box.nResult == 1) {
    // Success leaves just the drives with usable media active; otherwise the units active at the
    // start are restored.
    writer->ActiveUnits(1, marked);
    return TRUE;
  }
  writer->ActiveUnits(1, active);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Network login

BOOL CMivoSession::AskNetworkLogin(CCdxMedium& medium) {
  CCdxNetInfo info;
  medium.GetNetwork(info);
  const BOOL ok = SendToView(WM_MIVO_LOGIN, 0, reinterpret_cast<LPARAM>(&info)) == IDOK;
  if (ok) {
    // The view fills these fixed buffers, so both are terminated before they are used as strings.
    // The medium takes the login only after OK.
    info.m_user[sizeof info.m_user - 1] = '\0';
    info.m_password[sizeof info.m_password - 1] = '\0';
    medium.SetNetwork(info, 0);
  }
  return ok;
}

// Tries the login information already on hand first and asks the user only when that yields
// kLoginRequired. Cancelling returns the same code, so the caller sees the login as still missing.
LONG CMivoSession::NetworkLogin(CCdxMedium& medium) {
  CCdxNetInfo info;
  medium.GetNetwork(info);
  LONG r = m_devices->NetGetLoginInfo(info.m_ip, info.m_servicePort, info.m_user, info.m_password, m_log);
  if (r != kLoginRequired) {
    medium.SetNetwork(info, 0);
    return r;
  }
  int refused = 0;
  for (;;) {
    if (!AskNetworkLogin(medium)) return kLoginRequired;
    medium.GetNetwork(info);
    r = m_devices->NetSetLoginInfo(info.m_ip, info.m_servicePort, info.m_user, info.m_password, m_log);
    if (r != kLoginRequired) return r;
    // Every third refusal (the 3rd, 6th and so on) delays the next question by 10 seconds.
    if (++refused % 3 == 0) Pause(10000);
  }
}

/*
 * Writes the marked targets of a session in turn, copying blocks from a source reader to a writer
 * opened on the target's path. The run loop hands one target at a time to WriteTarget, which opens
 * the writer, has the target's table of contents built from the session's list, and then gets a
 * mounted reader for the track at hand before copying it. Disc, session and track calls on the
 * writer nest, begun with TRUE and ended with FALSE. The reader, the source identity and the block
 * type are members, so a later track can go on with what an earlier one left. An abort event and
 * the session's run flag are polled between steps, and a run stopped that way fails the current
 * target.
 */
#include "compilation/run_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "compilation/target_rules.h"
#include "devices/image_recorder.h"
#include "image/track_probe.h"
#include "jobs/mivo_session.h"
#include "win32/msgbox.h"
#include "win32/sync.h"
#include "win32/threads.h"

namespace compilation {

namespace {

constexpr DWORD kLoadWaitMs = 20000;

// Kinds of target by the end of the target name.
enum class TargetKind { Image, TrackFile, AudioFile };

// The length test must come first, because the subtraction would wrap for a text shorter than the
// ending. The comparison is case-sensitive, and an empty ending matches every text.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The codec of an audio file target, by its extension.
DWORD AudioCodec(const std::string& name, const TargetTexts& t) {
  // Any ending but these two counts as WAV, so a name without an extension gets the WAV codec as
  // well.
  if (EndsWith(name, t.mp3Ext)) return CdxTrackMp3;
  if (EndsWith(name, t.wmaExt)) return CdxTrackWma;
  return CdxTrackWav;
}

// Elapsed seconds as h:mm:ss.
CString TimeSpan(std::chrono::steady_clock::duration d) {
  // Fractions of a second are cut off and hours are not turned into days: 3725 seconds give
  // 01:02:05, and 100 hours simply take three digits.
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  CString text;
  text.Format("%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

}  // namespace

CAudioWriter::CAudioWriter(CAudioSession& session, WritePage& page)
    : m_session(session), m_page(page), m_log(page.log) {
  if (!m_jobText.LoadString(kTextJob)) m_jobText = "Job";
}

// RunWrite closes both devices itself before it returns, so this has work to do only when the
// public methods were called singly or the run was left early.
CAudioWriter::~CAudioWriter() {
  ReleaseReader();
  if (m_writer != nullptr && m_page.devices != nullptr) m_page.devices->CDWriterClose(m_writer, m_log);
  m_writer = nullptr;
}

// A timeout of 0 makes this a poll. The event stays set when it is seen, so later checks on the
// way out notice the same abort. Without an event the answer is false.
bool CAudioWriter::Aborted() const {
  return m_page.abort != nullptr && ::WaitForSingleObject(m_page.abort, 0) == WAIT_OBJECT_0;
}

// May be called when no reader is held. m_sourceIsImage must still describe the reader being
// released, which is why OpenSourceForTrack calls this before it stores the value for the next
// device.
void CAudioWriter::ReleaseReader() {
  if (m_reader == nullptr) return;
  m_reader->MediumRelease(static_cast<LONG>(m_sourceIsImage));
  if (m_page.devices != nullptr) m_page.devices->CDReaderClose(m_reader, m_log);
  m_reader = nullptr;
}

BOOL CAudioWriter::Pause() {
  // A pause that an abort ends at once.
  if (m_page.abort == nullptr) {
    ::Sleep(m_page.pauseMs);
    return TRUE;
  }
  // Only a full timeout counts as a completed pause. A set event and a failed wait both give
  // FALSE, on which the callers give up.
  return ::WaitForSingleObject(m_page.abort, m_page.pauseMs) == WAIT_TIMEOUT;
}

std::string CAudioWriter::TargetPath(const std::string& folder, const std::string& name) {
  std::string file = name;
  CheckFileName(file, TRUE);
  // A name of dots alone, or starting with one, would name the folder, its
  // parent or a hidden file.
  if (file.empty()) file = "_";
  // Replacing the first character is enough: ".." becomes "_.", an ordinary name inside the
  // folder.
  if (file[0] == '.') file[0] = '_';
  std::string path = folder;
  // An empty folder gets no separator, since adding one would turn a relative path into one at the
  // root.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + file;
}

BOOL CAudioWriter::CreateOutputFolders(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t last = p.rfind('/');
  if (last == std::string::npos) return TRUE;  // a file in the current folder: nothing to make
  // Each prefix up to a separator, absolute as the path is; the last part
  // (the file name) is never made.
  for (size_t at = p.find('/', 1); at != std::string::npos && at <= last; at = p.find('/', at + 1)) {
    // For "/a/b/c.wav" the prefixes are "/a" and "/a/b". The search starts at position 1, so the
    // root slash yields no empty prefix, and a doubled slash gives a prefix ending in '/', which
    // is skipped.
    const std::string prefix = p.substr(0, at);
    if (prefix.empty() || prefix.back() == '/') continue;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return FALSE;
      continue;
    }
    // EEXIST is accepted because the folder may have been made by someone else after the stat
    // above. The check after the loop still requires the last folder to be a directory.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return FALSE;
  }
  struct stat st {};
  // A separator at position 0 means the file lies directly in the root, so there is no folder name
  // left to test.
  return last == 0 || (::stat(p.substr(0, last).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Only the low byte of the setting passes, so its higher bits cannot disturb the jitter or raw
// bits. 0x2000 is added only together with 0x1000. With jitter 0x100, setting 0x01, bit 12 of the
// defaults and mode2SoftEdc the result is 0x3101.
DWORD CAudioWriter::ComposeReadFlags(DWORD setting) const {
  DWORD flags = m_page.jitter | (setting & 0xFF);
  if (m_page.defaults & (1u << 12)) {
    flags |= 0x1000;
    if (m_page.mode2SoftEdc) flags |= 0x2000;
  }
  if (m_page.defaults & (1u << 13)) flags |= 0x800;
  return flags;
}

void CAudioWriter::LogTargetLayout(const CCdxTOC& toc) {
  CString colon, blocks;
  if (!colon.LoadString(kTextColon)) colon = ": ";
  if (!blocks.LoadString(kTextBlocks)) blocks = "blocks";
  CString name, kind, address, length;
  auto line = [&](const CString& text) { Event(0, kTextLine, static_cast<LPCSTR>(text)); };
  // 0xFFFFFFFF in place of an index means that level is not chosen, so the calls go from the whole
  // table down to session, track and index by filling in one more argument each time.
  toc.Description(name, kind, address, length, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, TRUE);
  line(kind + colon + length);
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    toc.Description(name, kind, address, length, s, 0xFFFFFFFFu, 0xFFFFFFFFu, FALSE);
    line(name + " " + length + " " + blocks + colon + kind);
    const CCdxSession& session = toc.SessionGet(s);
    for (DWORD t = 0; t < session.TrackTot(); ++t) {
      toc.Description(name, kind, address, length, s, t, 0xFFFFFFFFu, FALSE);
      line(CString("      ") + name + " " + length + " " + blocks + colon + kind);
      const CCdxTrack& track = session.TrackGet(t);
      for (DWORD i = 0; i < track.IndexTot(); ++i) {
        if (track.m_indexes[i] == 0) continue;
        toc.Description(name, kind, address, length, s, t, i, FALSE);
        line(CString("            ") + name + " " + address + colon + length + " " + blocks + colon + kind);
      }
    }
  }
}

// Needs m_writer open with its medium mounted, and m_targetFlags set for this target. Sessions and
// tracks keep their places from the list, on which WriteTarget relies when it uses one pair of
// numbers for both tables.
BOOL CAudioWriter::BuildTargetToc(const CCdxTOC& list) {
  // At least one session must be there, because the first one is overwritten below while further
  // ones are appended.
  if (!m_writer->TOCRead(m_targetToc, 0) || m_targetToc.SessionTot() == 0) return FALSE;
  // A last session without tracks is the tree's place for a further
  // session, not a session to write.
  DWORD sessions = list.SessionTot();
  while (sessions > 1 && list.SessionGet(sessions - 1).TrackTot() == 0) --sessions;
  for (DWORD s = 0; s < sessions; ++s) {
    // The changes go into a copy, so the list keeps its own source positions, which WriteTarget
    // still needs to find the tracks on their discs.
    CCdxSession copy = list.SessionGet(s);
    DWORD offset = 0;
    for (DWORD j = 0; j < copy.TrackTot(); ++j) {
      CCdxTrack& track = copy.TrackGet(j);
      const CCdxTrack& from = list.SessionGet(s).TrackGet(j);
      track.m_sourcePosition = j;
      // The running sum of the lengths before this track: lengths 100, 200 and 50 give starts 0,
      // 100 and 300.
      track.m_readStart = static_cast<LONG>(offset);
      track.m_processing = 1;
      track.m_medium = m_targetMedium;
      std::copy(std::begin(from.m_isrc), std::end(from.m_isrc), track.m_isrc);
      track.m_isrcValid = from.m_isrcValid;
      offset += track.m_length;
      // Replaces the two low control bits by flag bits: bit 30 goes to bit 1 and bit 31 to bit 0.
      // Control 0x01 with flags 0x40000000 becomes 0x02; the upper control bits stay.
      track.m_control = static_cast<BYTE>((track.m_control & ~3u) | ((track.m_flags >> 30) & 1u) << 1 |
                                          ((track.m_flags >> 31) & 1u));
    }
    if (s == 0) m_targetToc.SessionGet(0) = copy;
    else m_targetToc.m_sessions.Add(copy);
  }
  m_targetToc.m_catalogValid = list.m_catalogValid;
  if (list.m_albums.GetSize() > 0 && (m_targetFlags & kFlagCdText)) {
    m_targetToc.m_albums.Add(CCdxTextAlbum());
    m_targetToc.m_albums[0] = list.m_albums[0];
    m_targetToc.m_catalogValid |= 8;
    m_targetToc.CDTextEncode();
  }
  // Tests the list's own value and not the target's, which may just have gained the 8 from the
  // text branch above.
  if (list.m_catalogValid != 0) std::copy(std::begin(list.m_catalog), std::end(list.m_catalog), m_targetToc.m_catalog);
  return TRUE;
}

// Returns TRUE once the medium is mounted and, where needed, the erase has been confirmed and has
// ended. *units goes in as the number wanted and comes back as the number the writer reports
// active.
BOOL CAudioWriter::WaitForBlankMedium(CCdxCDWriter* writer, DWORD* units, CCdxMedium* medium, BOOL nonBlank) {
  m_units.SetTotActiveUnit(*units);
  writer->ActiveUnits(TRUE, m_units);
  CCdxDeviceInfo info;
  writer->ClusterInfo(info, FALSE);
  const DWORD mode = nonBlank ? 2 : 1;
  if (!info.HasChanger()) {
    while (!writer->WaitReady(5000, medium, FALSE, nullptr)) {
      if (Aborted() || !Running()) return FALSE;
      // 0x35 is a warning box with Retry and Cancel. Without a log there is nobody to ask, so the
      // answer counts as Cancel and the loop cannot repeat forever.
      const int answer = m_log == nullptr ? IDCANCEL
                         : *units == 1    ? m_log->MessageBoxA(0x35, kTextInsertMedium, 1UL)
                                       : m_log->MessageBoxA(0x35, kTextInsertMedia, static_cast<unsigned long>(*units));
      if (answer != IDRETRY) return FALSE;
    }
  }
  if (!writer->MediumMount(*medium, mode)) return FALSE;
  writer->ActiveUnits(FALSE, m_units);
  *units = m_units.GetTotActiveUnit();
  const LONG state = medium->GetState();
  // Positive states and -1 and -2 lead to the erase question; other states, 0 among them, go on
  // without it. A caller that passed nonBlank is never asked.
  if (!nonBlank && (state > 0 || state == -1 || state == -2) && medium->IsErasable()) {
    if (m_log == nullptr || m_log->MessageBoxA(0x21, kTextEraseQuestion) != IDOK) return FALSE;
    Event(0, kTextErasing);
    if (m_log) m_log->Progress(0);
    CMivoErase erase(writer, 1, &m_units);
    for (DWORD k = 0; !erase.IsDone(); ++k) {
      // The percentage is an estimate from elapsed time, not a report of the device: with a step
      // every 2 seconds, k = 45 shows 50 and k = 90, after three minutes, shows 100, where it is
      // held.
      if (m_log) m_log->Progress(std::min<DWORD>(200 * k / 180, 100));
      ::Sleep(2000);
    }
    erase.Join();
    if (m_log) m_log->Progress(100);
  }
  return TRUE;
}

// The caller must have set m_targetName and m_targetFlags, since the path and the table of
// contents depend on them. If a later step fails the writer stays open in m_writer, to be closed
// by the next call, the end of the run or the destructor.
BOOL CAudioWriter::OpenTargetWriter(DWORD n) {
  if (m_writer != nullptr) m_page.devices->CDWriterClose(m_writer, m_log);
  m_writer = nullptr;
  Event(0, kTextTargets);
  CCdxDeviceInfo recorder;
  if (m_page.devices->DeviceGet(0, recorder, FALSE, m_log)) {
    CString name, version;
    recorder.Name(name, FALSE, TRUE);
    recorder.GetVersion(version, TRUE, FALSE);
    Event(0, kTextLine, static_cast<LPCSTR>(name + " " + version));
  }
  const std::string path = TargetPath(m_session.workFolder, m_targetName);
  if (!CreateOutputFolders(path)) {
    Event(2, kTextFolderFailed, path.c_str());
    return FALSE;
  }
  // The name must be set before the mount in WaitForBlankMedium, which mounts this same medium
  // object.
  m_targetMedium.SetName(path.c_str(), FALSE);
  CArray<DWORD, DWORD> writers;
  for (DWORD w : m_page.writers) writers.Add(w);
  m_writer = m_page.devices->CDWriterOpen(writers, 1, static_cast<DWORD>(writers.GetSize()), m_page.transferLimit,
                                          m_page.writerRange, m_log, m_page.abort);
  if (m_writer == nullptr) return FALSE;
  CCdxDeviceInfo info;
  m_writer->ClusterInfo(info, FALSE);
  // True only when bit 1 stands without bits 0 and 2: a flag value of 2 gives TRUE, while 3, 6 and
  // 7 give FALSE.
  const BOOL nonBlank = (m_page.defaultFlags & 2) != 0 && (m_page.defaultFlags & 5) == 0;
  CCdxMediumLabel label;
  m_targetMedium.Label(TRUE, label);
  DWORD units = 1;
  if (!WaitForBlankMedium(m_writer, &units, &m_targetMedium, nonBlank)) return FALSE;
  return BuildTargetToc(m_session.targets[n]);
}

bool CAudioWriter::WaitForAnswer() {
  if (m_session.question == nullptr) return false;
  // The question stands first, so it wins when both events are set; the pause below then still
  // sees the abort and returns false.
  HANDLE handles[2] = {m_session.question, m_page.abort};
  // Without an abort event the count of 1 keeps the null handle out of the wait.
  const DWORD count = m_page.abort != nullptr ? 2 : 1;
  // The page sets the question event when the user answered; an abort ends
  // the wait as well, so that a closing page never waits on this thread.
  const DWORD got = ::WaitForMultipleObjects(count, handles, FALSE, INFINITE);
  if (got != WAIT_OBJECT_0) return false;
  // The event is reset only after this pause, so a second setting of it in the meantime is
  // absorbed and does not answer a later question.
  if (!Pause()) return false;
  ::ResetEvent(m_session.question);
  return true;
}

// On TRUE the wanted source is the current one. *changed becomes 1 only when the user had to be
// asked for a disc; a reader opened on a disc already in a drive leaves it as it came, so the
// caller must set it to 0 first.
BOOL CAudioWriter::OpenSourceForTrack(CCdxTrack* entry, CCdxDeviceInfo& device, int* changed) {
  if (entry == nullptr) return FALSE;
  const DWORD identity = static_cast<DWORD>(entry->m_medium.GetState());
  // A file never takes this shortcut, so its reader is opened anew for every track.
  if (m_sourceIdentity == identity && !entry->m_medium.IsFile()) {
    *changed = 0;
    return TRUE;
  }
  for (DWORD round = 0;; ++round) {
    // Each search first sees whether the run is still wanted; a search
    // that cannot find a usable device fails the track after a bounded
    // number of rounds.
    if (Aborted() || !Running()) return FALSE;
    // With the default of 10, rounds 0 to 9 search and there is a pause before each but the first.
    // An answer that asks to look again uses up a round too.
    if (round >= m_page.sourceRounds) return FALSE;
    if (round > 0 && !Pause()) return FALSE;

    DWORD d = 0xFFFFFFFFu;
    if (entry->m_medium.IsFile()) {
      // Files are read through device 0. One that cannot be read fails the track at once, unless
      // the medium mounted last still reports the same identity.
      if (::access(static_cast<LPCSTR>(entry->m_medium.GetName()), R_OK) == 0) {
        d = 0;
      } else if (static_cast<DWORD>(m_sourceMedium.GetState()) != identity) {
        return FALSE;
      } else {
        d = 0;
      }
    } else {
      // Without the callback the list is empty, which leads to the disc question just like a disc
      // that is in no drive.
      const std::vector<DWORD> drives = m_page.driveIdentities ? m_page.driveIdentities() : std::vector<DWORD>{};
      for (DWORD i = 0; i < drives.size(); ++i)
        if (drives[i] == identity) {
          d = i;
          break;
        }
      if (d == 0xFFFFFFFFu) {
        *changed = 1;
        if (m_page.state != nullptr) {
          // Each kind of run has an asking state of its own, so the state still tells which kind
          // is waiting while the question is open.
          LONG s = *m_page.state;
          *m_page.state = s == kStateWriting          ? kStateAskWriting
                          : s == kStateTrackPreview   ? kStateAskTrackPreview
                          : s == kStateWriteRequested ? kStateAskRequested
                                                      : kStateAskOther;
        }
        m_page.askedIdentity = identity;
        m_session.askIdentity = identity;
        // The old reader is given up before the question is sent, as it may hold the very drive
        // the user needs for the disc.
        ReleaseReader();
        // Cleared before the question goes out, so an answer to an earlier question cannot be
        // taken for this one.
        m_page.answer = 0;
        if (m_session.send) m_session.send(kCmdAskSourceDisc);
        if (!WaitForAnswer()) return FALSE;
        // The page answers through the status pane's question record.
        if (m_session.request != nullptr) m_page.answer = static_cast<LONG>(m_session.request->nResult);
        // Only 1 searches again. Any other value, the 0 set above included, clears continueFlag
        // and fails the track.
        if (m_page.answer == 1) continue;
        m_page.continueFlag = 0;
        return FALSE;
      }
    }

    // A device that another job holds is waited for.
    while (m_page.devices->DeviceIsLocked(d, m_log) != 0) {
      // This wait does not count rounds: a device that stays locked holds the track until an abort
      // or a cleared run flag.
      if (Aborted() || !Running()) return FALSE;
      if (!Pause()) return FALSE;
    }
    // The reader of the previous source is given up whatever its medium's
    // state, so that no reader stays open behind a failed mount.
    ReleaseReader();
    Event(0, kTextSource);
    if (!m_page.devices->DeviceGet(d, device, FALSE, m_log)) continue;
    m_lastSource = device;
    m_sourceIsImage = device.m_Affinity == kCdxAffinityVirtual ? 1 : 0;
    {
      CString name, version;
      device.Name(name, FALSE, TRUE);
      device.GetVersion(version, TRUE, FALSE);
      Event(0, kTextLine, static_cast<LPCSTR>(name + " " + version));
    }
    if (!m_page.devices->DeviceGet(d, device, FALSE, m_log) || !device.Reader(0)) continue;
    Event(0, kTextWaitSource);
    // An image is mounted by its file name, a disc by index 0 in the drive just chosen.
    if (m_sourceIsImage) m_sourceMedium.SetName(entry->m_medium.GetName(), TRUE);
    else m_sourceMedium.SetIndex(0, FALSE);
    CCdxCDChangerRange range;
    range.MainSet(1, 0);
    range.RejectSet(0, 0xFFFFFFFFu);
    m_reader = m_page.devices->CDReaderOpen(d, device.m_BlocksMax, range, m_log, m_page.abort);
    // Unlike a device that cannot be queried, a reader that does not open fails the track without
    // another round.
    if (m_reader == nullptr) return FALSE;
    // A disc just put in on request needs the time a drive takes to load
    // it; a source already in its drive is taken as it is.
    const DWORD ready = *changed == 1 ? kLoadWaitMs : 0;
    if (!m_reader->WaitReady(ready, &m_sourceMedium, FALSE, nullptr) ||
        !m_reader->MediumMount(m_sourceMedium, m_sourceIsImage ? 0x80 : 0))
      return FALSE;
    const LONG mounted = m_sourceMedium.GetState();
    if (mounted < 0 && mounted != -1 && mounted != -2) return FALSE;
    m_sourceIdentity = identity;
    return TRUE;
  }
}

// TRUE means that all blocks were copied and the disc end succeeded. FALSE alone lets the run go
// on with the next target; `stop` set to true ends it.
BOOL CAudioWriter::WriteTarget(DWORD n, bool& stop) {
  CCdxTOC& list = m_session.targets[n];
  if (list.SessionTot() == 0 || list.SessionGet(0).TrackTot() == 0) {
    Event(2, kTextTargetUnreadable, static_cast<LPCSTR>(list.m_title));
    return FALSE;
  }
  const TargetTexts texts = LoadTargetTexts();
  const std::string name = static_cast<LPCSTR>(list.m_title);
  // The number of blocks moved at a time, 15 for WMA and 16 otherwise. A transfer limit from 1 to
  // 15 replaces it further down, while 0 or a limit such as 32 leaves it alone.
  DWORD chunk = list.SessionGet(0).TrackGet(0).m_codec == CdxTrackWma ? 15 : 16;
  if (list.m_albums.GetSize() > 0)
    Event(0, kTextAlbum, static_cast<LPCSTR>(list.m_albums[0].m_texts[CCdxTextAlbum::kTitle]));
  if (m_log) m_log->Signal(CdxSignalStartJob, 0);

  TargetKind kind = EndsWith(name, texts.imageExt)                                 ? TargetKind::Image
                    : EndsWith(name, texts.trackFileExt) || EndsWith(name, ".mpg") ? TargetKind::TrackFile
                                                                                   : TargetKind::AudioFile;
  if (kind == TargetKind::TrackFile && (m_targetFlags & kFlagMpeg))
    list.SessionGet(0).TrackGet(0).m_codec = kTrackFileMpeg;
  if (kind == TargetKind::AudioFile) {
    // The file's codec follows the kind of file the target is, whatever the
    // source track was (an MP3 source dropped on the WAV row becomes a WAV).
    const DWORD codec = AudioCodec(name, texts);
    // This changes the session's list itself and has to happen before OpenTargetWriter, because
    // BuildTargetToc copies the tracks, codec included.
    for (DWORD s = 0; s < list.SessionTot(); ++s)
      for (DWORD t = 0; t < list.SessionGet(s).TrackTot(); ++t) list.SessionGet(s).TrackGet(t).m_codec = codec;
    if (codec == CdxTrackWma) chunk = 15;
  }
  m_targetName = name;
  if (!OpenTargetWriter(n)) {
    // The run ends with the targets written so far.
    stop = true;
    return FALSE;
  }
  CCdxActiveCluster local;
  m_writer->ActiveUnits(FALSE, local);
  Event(0, kTextTargetLayout);
  LogTargetLayout(m_targetToc);
  const DWORD readFlags = ComposeReadFlags(m_session.readOptions);
  DWORD base = (m_page.defaultFlags & 4) && m_lastSource.m_Affinity != kCdxAffinityVirtual ? kWriteBaseRaw : 0;
  DWORD writeFlags = 0;
  switch (kind) {
    case TargetKind::Image:
      // The job option's 0x600 already contains the 0x200 of defaults bit 12. An image with that
      // option and no raw base ends up with 0x1600 once the queue timeout is added; an audio file
      // ignores the base and gets 0x5400 or 0x5000.
      writeFlags = base | ((m_targetFlags & kFlagJobOption) ? 0x600 : 0) | ((m_page.defaults & (1u << 12)) ? 0x200 : 0);
      break;
    case TargetKind::TrackFile: writeFlags = base | kWriteTrackFile; break;
    case TargetKind::AudioFile: writeFlags = (m_targetFlags & kFlagJobOption) ? 0x4400 : kWriteTrackFile; break;
  }
  writeFlags |= kWriteQueueTimeout;
  if (m_log) {
    m_log->Progress(0);
    m_log->Cache(0);
  }
  if (m_page.transferLimit >= 1 && m_page.transferLimit <= 15) chunk = m_page.transferLimit;

  BOOL ok = m_writer->DiscWrite(TRUE, m_targetToc, CdxWriteDAO, nullptr, writeFlags, local);
  // At least 1, as the progress calculation divides by it.
  const DWORD total = std::max<DWORD>(m_targetToc.TOCSize(nullptr), 1);
  DWORD reported = 0;
  Event(0, kTextFlags, static_cast<unsigned long>(readFlags), static_cast<unsigned long>(writeFlags));
  CCDImage* imageWriter = dynamic_cast<CCDImage*>(m_writer);
  for (DWORD s = 0; ok && s < m_targetToc.SessionTot(); ++s) {
    Event(0, kTextSession, static_cast<unsigned long>(s + 1), static_cast<unsigned long>(m_targetToc.SessionTot()));
    CCdxSession& session = m_targetToc.SessionGet(s);
    if (!session.NeedProcessing()) continue;
    // Starts at the session's address and not at 0, so that progress covers the whole disc and not
    // one session.
    DWORD position = m_targetToc.SessionAddress(s);
    ok = m_writer->SessionWrite(TRUE, s);
    for (DWORD j = 0; ok && Running() && j < session.TrackTot(); ++j) {
      // The block type goes in from the previous track and is stored back after the call. The
      // source is then read in the same type the writer was given.
      ECdxCDBlock block = static_cast<ECdxCDBlock>(m_blockType);
      ok = m_writer->TrackWrite(TRUE, j, &block);
      m_blockType = static_cast<DWORD>(block);
      // The list's entry says where to read, while the target's copy of the track gives the number
      // of blocks to write.
      CCdxTrack* entry = &list.SessionGet(s).TrackGet(j);
      int changed = 0;
      if (ok && Running()) {
        CCdxDeviceInfo device;
        ok = OpenSourceForTrack(entry, device, &changed);
      }
      if (ok && changed) {
        Event(0, kTextReadSourceLayout);
        // The disc is scanned as the source tree scanned it (index points
        // when the read options ask for them).
        if (!m_reader->TOCRead(m_sourceToc, m_session.readOptions & 1)) {
          // A disc whose layout cannot be read after the question ends the whole run, not just
          // this target.
          stop = true;
          ok = FALSE;
        } else if (entry->m_sourceSession < m_sourceToc.SessionTot() &&
                   entry->m_sourcePosition < m_sourceToc.SessionGet(entry->m_sourceSession).TrackTot()) {
          const CCdxTrack& fresh = m_sourceToc.SessionGet(entry->m_sourceSession).TrackGet(entry->m_sourcePosition);
          // The same disc gives the same layout: the entry keeps what the
          // target made of the track (its first pause, a cut to the
          // capacity). Only a track of another extent takes the new values.
          if (fresh.m_length != entry->m_length) {
            entry->m_start = fresh.m_start;
            entry->m_size = fresh.m_size;
            entry->m_preGap = fresh.m_preGap;
            entry->m_indexes.Copy(fresh.m_indexes);
          }
        }
      } else if (ok) {
        entry->m_flags = 0;
      }
      if (ok) {
        Event(0, kTextTrack, static_cast<unsigned long>(j + 1), static_cast<unsigned long>(session.TrackTot()));
        DWORD trackFlags = readFlags;
        // The last source position in the session adds 0x40000000 and position 0 adds 0xA0000000,
        // so the single track of a session gets 0xE0000000. 0x10000000 needs a track that is first
        // neither in the source nor in the target and follows one of the same mode.
        if (entry->m_sourcePosition + 1 == session.TrackTot()) trackFlags |= 0x40000000;
        if (entry->m_sourcePosition == 0) trackFlags |= 0xA0000000;
        if (entry->m_sourcePosition != 0 && j != 0 && list.SessionGet(s).TrackGet(j - 1).m_mode == entry->m_mode)
          trackFlags |= 0x10000000;
        ok = m_reader->TrackRead(TRUE, *entry, block, trackFlags);
        if (ok) {
          CCDImage* imageReader = dynamic_cast<CCDImage*>(m_reader);
          DWORD remainder = session.TrackGet(j).m_size;
          while (ok && remainder != 0 && !stop && Running()) {
            // A track of 35 blocks with a chunk of 16 is moved as 16, 16 and 3. The image recorder
            // is offered the whole remainder instead, and when it copies nothing this round falls
            // back to the buffer.
            DWORD n = std::min(chunk, remainder);
            // The image recorder copies blocks that need no conversion from
            // file to file itself.
            DWORD copied = imageWriter != nullptr && imageReader != nullptr
                               ? imageWriter->BlocksCopyFrom(*imageReader, remainder)
                               : 0;
            if (copied != 0) {
              n = copied;
            } else {
              BYTE* buffer = m_writer->BufferGet(n);
              // The order of the tests matters: nothing is read without a buffer, and blocks that
              // failed to read are not written. The buffer is released in either case.
              ok = buffer != nullptr && n != 0 && m_reader->BlocksRead(buffer, n) && m_writer->BlocksWrite(buffer, n);
              m_writer->BufferRelease();
              if (!ok) break;
            }
            // The minimum keeps the unsigned remainder from wrapping if more blocks were copied
            // than remained.
            remainder -= std::min(n, remainder);
            if (Aborted()) stop = true;
            position += n;
            if (position > reported + 128) {
              // The product is formed in 64 bits, since position * 100 passes 32 bits from
              // 42,949,673 blocks on. Reports come only after more than 128 new blocks: from 0 in
              // steps of 16, the first is at 144.
              if (m_log) m_log->Progress(static_cast<DWORD>(static_cast<ULONGLONG>(position) * 100 / total));
              reported = position;
            }
          }
          m_reader->TrackRead(FALSE, *entry, block, 0);
        }
      }
      // The end call stands before `&& ok` so that it runs even after a failed copy; the other way
      // round it would be skipped and the track left open. The session end below follows the same
      // pattern.
      ok = m_writer->TrackWrite(FALSE, j, &block) && ok;
      if (stop) ok = FALSE;
    }
    ok = m_writer->SessionWrite(FALSE, s) && ok;
  }
  // A cleared run flag leaves the loops without touching `ok`, so an incomplete target would count
  // as written without this line.
  if (!Running()) ok = FALSE;
  const BOOL ended = m_writer->DiscWrite(FALSE, m_targetToc, CdxWriteDAO, nullptr, writeFlags, local);
  if (m_log) {
    m_log->Progress(100);
    m_log->Cache(0);
  }
  m_writer->ActiveUnits(TRUE, m_units);
  m_writer->MediumRelease(&local);
  return ok && ended;
}

// The two pointers are cleared, not closed, so no reader or writer from earlier calls may still be
// held on entry.
DWORD CAudioWriter::RunWrite() {
  m_reader = nullptr;
  m_writer = nullptr;
  m_blockType = 0;
  // Matches no held source, so the first track from a disc has to open its reader.
  m_sourceIdentity = kNoSourceIdentity;
  // An abort left set by an earlier run would end this one at its first check, so it is cleared
  // here and the log is told that the job resumed.
  if (Aborted()) {
    ::ResetEvent(m_page.abort);
    if (m_log) m_log->Signal(CdxSignalJobResumed, 0);
  }
  Event(0, kTextRunStart);
  const auto started = std::chrono::steady_clock::now();
  bool stop = false;
  // Without a device manager no target is tried, but the start and end events and the final signal
  // are still sent.
  for (DWORD n = 0; n < m_session.targets.size() && !stop && m_page.devices != nullptr; ++n) {
    DWORD flags = 0;
    // Without the isMarked callback no row counts as marked, and nothing is written.
    if (!m_page.isMarked || !m_page.isMarked(n, flags)) continue;
    m_targetFlags = flags;
    if (WriteTarget(n, stop)) {
      if (m_page.markWritten) m_page.markWritten(n);
    } else {
      // The target stays marked, to be written by the next start.
      Event(2, kTextTargetFailed, static_cast<LPCSTR>(m_session.targets[n].m_title));
    }
    // The user ended the run (an abort, or the page's stop): the targets
    // after this one are not tried and stay marked for the next start.
    if (Aborted() || !Running()) stop = true;
  }
  // Reader and writer are closed before the job's end is signalled, so whoever acts on that signal
  // finds the devices released.
  ReleaseReader();
  if (m_writer != nullptr) m_page.devices->CDWriterClose(m_writer, m_log);
  m_writer = nullptr;
  if (m_log) {
    m_log->Cache(0);
    m_log->Progress(0);
  }
  Event(0, kTextRunEnd, static_cast<LPCSTR>(TimeSpan(std::chrono::steady_clock::now() - started)));
  if (m_log) m_log->Signal(CdxSignalJobDone, 0);
  return 0;
}

void RunWrite(CAudioSession& session, WritePage& page) {
  CAudioWriter writer(session, page);
  writer.RunWrite();
}

}  // namespace compilation

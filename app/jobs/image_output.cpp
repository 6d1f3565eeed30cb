// The image file of a disc-to-image run in the form its name asks for.
#include "jobs/image_output.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/toc.h"
#include "devices/cluster.h"
#include "devices/device_info.h"
#include "devices/interfaces.h"
#include "jobs/image_target.h"
#include "win32/path_parts.h"
#include "win32/sync.h"

namespace {

// The dot counts only inside the file name: in "/a.b/disc" the last dot lies before the name
// starts, so the result is empty and the image keeps the native form. Each character goes through
// unsigned char because tolower is undefined for negative values, which bytes above 127 would give
// where char is signed.
std::string LowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < win32::PathNameStart(path)) return std::string();
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return ext;
}

// A missing file and an empty one both answer false, so neither leads to a question before
// replacing nor to an event after a failed run.
bool HoldsData(const CString& path) {
  struct stat st {};
  return !path.IsEmpty() && stat(static_cast<LPCSTR>(path), &st) == 0 && st.st_size > 0;
}

// Cue sheet time, at 75 blocks a second and 4500 a minute: 10000 blocks give 10000 / 4500 = 2, 133
// % 60 = 13 and 10000 % 75 = 25, so "02:13:25".
std::string Msf(DWORD blocks) {
  char text[16];
  snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(blocks / 4500),
           static_cast<unsigned>(blocks / 75 % 60), static_cast<unsigned>(blocks % 75));
  return text;
}

const char* CueMode(DWORD mode) { return mode == 0 ? "AUDIO" : mode == 1 ? "MODE1/2352" : "MODE2/2352"; }

// Blocks of a track up to index `upTo` (0: none; the index list holds the
// length of each index).
DWORD IndexStart(const CCdxTrack& track, int upTo) {
  DWORD at = 0;
  // With index lengths 150 and 1000, `upTo` 1 gives 150 and 2 gives 1150. An `upTo` past the end
  // of the list adds nothing more, so a track without indexes gives 0.
  for (int i = 0; i < upTo && i < static_cast<int>(track.m_indexes.GetSize()); ++i) at += track.m_indexes[i];
  return at;
}

}  // namespace

CImageOutput::CImageOutput(const CString& name) : m_name(name) {
  const std::string path = static_cast<LPCSTR>(name);
  const std::string ext = LowerExtension(path);
  m_kind = ext == ".iso" ? kIso : ext == ".cue" ? kCue : kNative;
  // The four characters cut are the extension matched above, in whatever case it was typed:
  // "disc.CUE" gives "disc.bin".
  if (m_kind == kCue) m_bin = (path.substr(0, path.size() - 4) + ".bin").c_str();
  // A crash leaves the working file under a name that says what it is; the
  // files converted from it are made under their own names with
  // ".incomplete" added.
  m_work = (m_kind == kNative ? path + ".incomplete" : path + ".cdi.incomplete").c_str();
}

BOOL CImageOutput::Prepare(CCdxLog* log, LPCSTR source) {
  // For a cue sheet either file is enough to ask, and the question names the sheet first. Without
  // a log nobody can be asked, and the run goes ahead as if the answer were OK.
  const CString* taken = HoldsData(m_name) ? &m_name : (m_kind == kCue && HoldsData(m_bin)) ? &m_bin : nullptr;
  if (taken != nullptr && log != nullptr &&
      log->MessageBoxA(MB_OKCANCEL | MB_ICONEXCLAMATION, kAskImageReplace, static_cast<LPCSTR>(*taken)) != IDOK)
    return FALSE;
  // A working file of an earlier run that ended without cleaning up.
  unlink(static_cast<LPCSTR>(m_work));
  return TRUE;
}

BOOL CImageOutput::Finish(BOOL written, CJobDevices* devices, CCdxLog* log, LPCSTR source, HANDLE abort) {
  const std::string work = static_cast<LPCSTR>(m_work);
  // The event depends on the working file holding data, so it has to be checked before the unlink;
  // an empty working file goes silently.
  if (!written) {
    if (HoldsData(m_work) && log != nullptr)
      log->Event(source, 2, 3, kEvtImageRemoved, static_cast<DWORD>(-1), static_cast<LPCSTR>(m_name));
    unlink(work.c_str());
    return FALSE;
  }
  if (m_kind == kNative) {
    // The rename replaces an earlier file of that name in one step, so until then the old image
    // stays whole.
    if (rename(work.c_str(), static_cast<LPCSTR>(m_name)) == 0) return TRUE;
    if (log != nullptr)
      log->Event(source, 2, 3, kEvtImageConvertFailed, static_cast<DWORD>(-1), static_cast<LPCSTR>(m_name));
    unlink(work.c_str());
    return FALSE;
  }
  // Stays FALSE when there is no device manager or the reader can't be opened, so those cases end
  // in the same event as a failed conversion.
  BOOL ok = FALSE;
  if (devices != nullptr) {
    CCdxDeviceInfo recorder;
    DWORD blocks = 16;
    // Lowers the 16 blocks per read to what device 0 reports: a maximum of 8 gives 8, while 0 or a
    // failed query leaves 16.
    if (devices->DeviceGet(0, recorder, 0, log) && recorder.m_BlocksMax != 0)
      blocks = std::min<DWORD>(blocks, recorder.m_BlocksMax);
    CCdxCDChangerRange range;
    CCdxCDReader* reader = devices->CDReaderOpen(0, blocks, range, log, abort);
    if (reader != nullptr) {
      ok = Convert(reader, blocks, log, source);
      devices->CDReaderClose(reader, log);
    }
  }
  unlink(work.c_str());
  if (!ok && log != nullptr)
    log->Event(source, 2, 3, kEvtImageConvertFailed, static_cast<DWORD>(-1), static_cast<LPCSTR>(m_name));
  return ok;
}

// Mounts the working image in the reader and writes the output under ".incomplete" names, renaming
// only after everything was written and closed. `blocks` is the most that one read may ask for,
// the same number the reader was opened with.
BOOL CImageOutput::Convert(CCdxCDReader* reader, DWORD blocks, CCdxLog* log, LPCSTR source) {
  CCdxMedium medium;
  medium.SetName(m_work, 0);
  CCdxTOC toc;
  if (!reader->MediumMount(medium, 0)) return FALSE;
  BOOL ok = reader->TOCRead(toc, 0);
  const std::string data = static_cast<LPCSTR>(m_kind == kIso ? m_name : m_bin) + std::string(".incomplete");
  const std::string cue = static_cast<LPCSTR>(m_name) + std::string(".incomplete");
  std::string sheet;
  FILE* out = ok ? fopen(data.c_str(), "wb") : nullptr;
  ok = out != nullptr;
  // Copies `count` blocks of the track from `address` on in blocks of
  // `size` bytes into the data file.
  auto copy = [&](CCdxTrack& track, ECdxCDBlock type, DWORD size, DWORD address, DWORD count) {
    if (!reader->TrackRead(TRUE, track, type, 0)) return FALSE;
    BOOL copied = TRUE;
    while (copied && count > 0) {
      // A track of 40 blocks with `blocks` at 16 is read as 16, 16 and 8.
      DWORD n = std::min(count, blocks);
      BYTE* buffer = reader->BufferGet(n);
      if (buffer == nullptr || n == 0 || !reader->BlocksReadAt(buffer, address, n) ||
          fwrite(buffer, size, n, out) != n) {
        copied = FALSE;
        break;
      }
      reader->BufferRelease();
      address += n;
      count -= n;
    }
    reader->TrackRead(FALSE, track, type, 0);
    return copied;
  };
  if (ok && m_kind == kIso) {
    // The disc's first data track, from its index 1 on: its user data.
    CCdxTrack* found = nullptr;
    // Mode 0 is audio, as in CueMode; both loops stop at the first track with another mode,
    // whichever session it is in.
    for (DWORD s = 0; s < toc.SessionTot() && found == nullptr; ++s)
      for (DWORD t = 0; t < toc.SessionGet(s).TrackTot() && found == nullptr; ++t)
        if (toc.SessionGet(s).TrackGet(t).m_mode != 0) found = &toc.SessionGet(s).TrackGet(t);
    if (found == nullptr) {
      if (log != nullptr) log->Event(source, 2, 3, kEvtImageNoDataTrack, static_cast<DWORD>(-1));
      ok = FALSE;
    } else {
      // The limit to the track's length keeps the unsigned subtraction below from wrapping round.
      const DWORD skip = std::min(IndexStart(*found, 1), found->m_length);
      ok = copy(*found, CDX_BLOCK_2048, 2048, found->m_start + skip, found->m_length - skip);
    }
  } else if (ok) {
    // Every track in 2352-byte blocks; the BIN leaves out the disc's lead
    // pre-gap before the first track's index 1, as cue sheets do.
    const std::string bin = static_cast<LPCSTR>(m_bin);
    // Only the file name goes into the sheet, without its directory, so the BIN has to stay beside
    // it.
    sheet = "FILE \"" + win32::PathName(bin) + "\" BINARY\n";
    // `position` counts the blocks already put into the BIN; it and the track number run on across
    // sessions.
    DWORD position = 0, number = 0;
    for (DWORD s = 0; s < toc.SessionTot() && ok; ++s) {
      CCdxSession& session = toc.SessionGet(s);
      if (toc.SessionTot() > 1 && session.TrackTot() > 0) {
        char line[32];
        snprintf(line, sizeof(line), "REM SESSION %02u\n", static_cast<unsigned>(s + 1));
        sheet += line;
      }
      for (DWORD t = 0; t < session.TrackTot() && ok; ++t) {
        CCdxTrack& track = session.TrackGet(t);
        const DWORD skip = s == 0 && t == 0 ? std::min(IndexStart(track, 1), track.m_length) : 0;
        char line[64];
        snprintf(line, sizeof(line), "  TRACK %02u %s\n", static_cast<unsigned>(++number), CueMode(track.m_mode));
        sheet += line;
        const int indexes = static_cast<int>(track.m_indexes.GetSize());
        // At least INDEX 01 is written, even for a track with no index list. INDEX 00 is left out
        // when its blocks were skipped or when it has no length.
        for (int i = skip != 0 ? 1 : 0; i < std::max(indexes, 2); ++i) {
          if (i == 0 && (indexes == 0 || track.m_indexes[0] == 0)) continue;
          snprintf(line, sizeof(line), "    INDEX %02d ", i);
          // Example: a first track with indexes 150 and 1000 skips 150, so INDEX 01 is at 0 + 150
          // - 150 = 0 and `position` becomes 1000. A second track with a pre-gap of 150 then has
          // INDEX 00 at 00:13:25 and INDEX 01 at block 1150, 00:15:25.
          sheet += line + Msf(position + IndexStart(track, i) - skip) + "\n";
        }
        ok = copy(track, CDX_BLOCK_2352, 2352, track.m_start + skip, track.m_length - skip);
        position += track.m_length - skip;
      }
    }
  }
  // Buffered data may reach the disk only here, so a full disk can show up as late as the close.
  if (out != nullptr && fclose(out) != 0) ok = FALSE;
  reader->MediumRelease(1);
  if (ok && m_kind == kCue) {
    FILE* text = fopen(cue.c_str(), "wb");
    ok = text != nullptr && fwrite(sheet.data(), 1, sheet.size(), text) == sheet.size();
    if (text != nullptr && fclose(text) != 0) ok = FALSE;
  }
  // The BIN takes its name before the sheet does, so a new sheet is not put in place without its
  // data.
  if (ok) ok = rename(data.c_str(), static_cast<LPCSTR>(m_kind == kIso ? m_name : m_bin)) == 0;
  if (ok && m_kind == kCue) ok = rename(cue.c_str(), static_cast<LPCSTR>(m_name)) == 0;
  // After a successful rename these names no longer exist and the unlinks do nothing; after a
  // failure they remove the partial files.
  unlink(data.c_str());
  if (m_kind == kCue) unlink(cue.c_str());
  return ok;
}

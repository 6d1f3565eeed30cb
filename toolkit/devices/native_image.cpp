// Native image files: where each track's blocks are stored, and reading and
// writing the archived layout and the trailer that locates it.
#include "devices/native_image.h"

#include "core/legacy_toc.h"
#include "core/value_helpers.h"
#include "mfc/archive.h"
#include "mfc/exceptions.h"
#include "win32/byte_order.h"

namespace {
constexpr DWORD kTypeError = 2, kLevel = 5;
// Tracks with this flag occupy no bytes, so they do not move the offsets of the tracks after them.
constexpr DWORD kTrackNotStored = 0x10;

// A null `e`, or one without text, leaves just `message`; otherwise the file-error event is logged
// before it.
void LogFile(CCdxLog* log, LPCSTR source, CException* e, UINT message, LPCSTR name) {
  if (log == nullptr) return;
  char cause[256] = {};
  if (e != nullptr && e->GetErrorMessage(cause, sizeof(cause)) && cause[0] != '\0')
    log->EventQEL(source, kTypeError, kLevel, kCdxMsgImageFileError, 0xFFFFFFFFu, name);
  log->EventQEL(source, kTypeError, kLevel, message, 0xFFFFFFFFu, name);
}
}  // namespace

ULONGLONG CCdxNativeImage::TrackStoredBytes(const CCdxTrack& track) {
  if (track.m_flags & kTrackNotStored) return 0;
  // m_length includes the pregap, which is not stored. The comparison keeps the unsigned
  // subtraction from wrapping: length 300 with pregap 150 gives 150 blocks, length 100 with pregap
  // 150 gives 0.
  const DWORD blocks = track.m_length > track.m_preGap ? track.m_length - track.m_preGap : 0;
  // Widened before multiplying, because 3,000,000 blocks of 2048 bytes are 6,144,000,000 bytes,
  // more than a DWORD holds.
  return static_cast<ULONGLONG>(CdxBlockSizeFromType(static_cast<int>(track.m_blockType))) * blocks;
}

// Adds up the stored bytes of the tracks before the wanted one. A pair that names no track runs
// through the whole layout and returns the total.
ULONGLONG CCdxNativeImage::TrackOffset(const CCdxTOC& toc, DWORD session, DWORD track) {
  ULONGLONG offset = 0;
  for (DWORD s = 0; s < toc.SessionTot(); ++s) {
    const CCdxSession& ses = toc.SessionGet(s);
    for (DWORD t = 0; t < ses.TrackTot(); ++t) {
      if (s == session && t == track) return offset;
      offset += TrackStoredBytes(ses.TrackGet(t));
    }
  }
  return offset;
}

// The loop counters stay below the totals, so this index pair matches no track and the sum covers
// the whole image.
ULONGLONG CCdxNativeImage::DataSize(const CCdxTOC& toc) { return TrackOffset(toc, 0xFFFFFFFFu, 0xFFFFFFFFu); }

BOOL CCdxNativeImage::StoredDataSize(CFile64& file, ULONGLONG& dataSize) {
  dataSize = 0;
  try {
    const ULONGLONG length = file.GetLength64();
    if (length < 8) return FALSE;
    file.Seek64(static_cast<LONGLONG>(length - 8), CFile::begin);
    BYTE trailer[8];
    if (file.Read64(trailer, 8) != 8) return FALSE;
    const DWORD version = win32::GetLe32(trailer), locator = win32::GetLe32(trailer + 4);
    ULONGLONG at;
    if (version == kCdiVersion6) {
      // Version 6 counts the locator back from the end of the file, trailer included, hence the
      // minimum of 8. With length 1,000,500 and locator 500 the archive starts at 1,000,000.
      if (locator < 8 || locator > length) return FALSE;
      at = length - locator;
    } else if (version == kCdiVersion5 || version == kCdiVersion4) {
      // Versions 5 and 4 give the archive's offset from the start of the file, which may not lie
      // beyond the start of the trailer.
      if (locator > length - 8) return FALSE;
      at = locator;
    } else {
      return FALSE;
    }
    dataSize = at;
    return TRUE;
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
}

CCdxNativeImage::EResult CCdxNativeImage::ReadLayout(LPCSTR path, CCdxTOC& toc, ULONGLONG& dataSize, CCdxLog* log,
                                                     LPCSTR source) {
  CFile64 file;
  DWORD system = 0;
  if (file.Init64(path, FALSE, FALSE, &system) != 0) {
    if (log != nullptr) log->EventQEL(source, kTypeError, kLevel, kCdxMsgImageFileError, 0xFFFFFFFFu, path);
    return Failed;
  }
  const EResult result = ReadLayout(file, toc, dataSize, log, source);
  file.Deinit64();
  return result;
}

CCdxNativeImage::EResult CCdxNativeImage::ReadLayout(CFile64& file, CCdxTOC& toc, ULONGLONG& dataSize, CCdxLog* log,
                                                     LPCSTR source) {
  dataSize = 0;
  const CString name = file.GetFilePath();
  DWORD version = 0;
  try {
    const ULONGLONG length = file.GetLength64();
    if (length == 0) return Blank;
    if (length < 8) {
      if (log != nullptr)
        log->EventQEL(source, kTypeError, kLevel, kCdxMsgImageTooShort, 0xFFFFFFFFu, static_cast<LPCSTR>(name));
      return Failed;
    }
    file.Seek64(static_cast<LONGLONG>(length - 8), CFile::begin);
    BYTE trailer[8];
    if (file.Read64(trailer, 8) != 8) {
      if (log != nullptr)
        log->EventQEL(source, kTypeError, kLevel, kCdxMsgImageTooShort, 0xFFFFFFFFu, static_cast<LPCSTR>(name));
      return Failed;
    }
    version = win32::GetLe32(trailer);
    // The tag is tested before the locator so that a foreign file returns NotNative without a log
    // entry, while a known tag with a bad locator counts as a failure.
    if (version != kCdiVersion6 && version != kCdiVersion5 && version != kCdiVersion4) return NotNative;
    // A locator that points outside the file is a damaged image.
    if (!StoredDataSize(file, dataSize)) {
      LogFile(log, source, nullptr, kCdxMsgImageLayoutError, name);
      return Failed;
    }
    file.Seek64(static_cast<LONGLONG>(dataSize), CFile::begin);
    // Loaded into a local first, so the caller's toc keeps its old content when reading fails
    // halfway.
    CCdxTOC loaded;
    {
      CArchive ar(&file, CArchive::load, 4096);
      if (version == kCdiVersion4) {
        // The legacy loader reports failure by its result; throwing here sends it through the same
        // handler as a damaged newer archive.
        if (!LoadOldTOC(ar, loaded)) AfxThrowArchiveException(CArchiveException::badIndex, name);
      } else {
        loaded.Serialize(ar);
      }
      ar.Close();
    }
    toc = loaded;
    return Read;
  } catch (CArchiveException* e) {
    // Null is passed so that damaged content logs the layout message alone, without a file-error
    // event.
    LogFile(log, source, nullptr, kCdxMsgImageLayoutError, name);
    e->Delete();
  } catch (CException* e) {
    LogFile(log, source, e, kCdxMsgImageLayoutError, name);
    e->Delete();
  }
  // StoredDataSize may have set this already, so a failed read has to clear it again.
  dataSize = 0;
  return Failed;
}

BOOL CCdxNativeImage::WriteLayout(CFile64& file, CCdxTOC& toc, ULONGLONG dataSize, CCdxLog* log, LPCSTR source) {
  const CString name = file.GetFilePath();
  try {
    // Cutting here drops an earlier archive and trailer, and makes the new archive start exactly
    // at dataSize.
    file.SetLength64(dataSize);
    if (dataSize == 0) return TRUE;
    file.SeekToEnd64();
    {
      // The archive buffers its output. It must be closed before the position is taken below, or
      // the locator would come out too small.
      CArchive ar(&file, CArchive::store, 4096);
      toc.Serialize(ar);
      ar.Flush();
      ar.Close();
    }
    const ULONGLONG end = file.GetPosition64();
    // With dataSize 1,000,000 and end 1,000,492 the locator is 500. The finished file is 1,000,500
    // long, so StoredDataSize gets back to 1,000,000.
    const ULONGLONG locator = end - dataSize + 8;
    BYTE trailer[8];
    const DWORD words[2] = {kCdiVersion6, static_cast<DWORD>(locator)};
    // Lowest byte first, as GetLe32 reads it: 0x80000006 becomes 06 00 00 80.
    for (int w = 0; w < 2; ++w)
      for (int b = 0; b < 4; ++b) trailer[w * 4 + b] = static_cast<BYTE>(words[w] >> (8 * b));
    file.Write64(trailer, 8);
    return TRUE;
  } catch (CException* e) {
    LogFile(log, source, e, kCdxMsgImageLayoutError, name);
    e->Delete();
    return FALSE;
  }
}

// The parts of the Video CD layout source that drive readers of the image
// recorder: the three layout passes and the mounting of sequence files as
// tracks. They sit with the drives because the image layer does not
// depend on them.
#include "core/invalid_arg.h"
#include "core/medium.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "devices/interfaces.h"
#include "image/vcd_source.h"
#include "win32/timeapi.h"

namespace {

constexpr DWORD kVcdMediumType = 0x900000;

}  // namespace

CCdpVcdFileSysInterface::CCdpVcdFileSysInterface(int& result, CCdxTOC& toc, CCdxDeviceMgr* manager, CCdxLog* log,
                                                 CCdpFileSysNode* root, const CCdpImageData* settings, void*,
                                                 const SYSTEMTIME* defaultTime, int, BOOL furtherSession)
    : m_toc(&toc), m_manager(manager), m_log(log), m_root(root), m_furtherSession(furtherSession) {
  result = 0;
  if (settings != nullptr) m_settings = *settings;
  if (defaultTime == nullptr || !SystemTimeToFileTime(defaultTime, &m_defaultTime))
    GetSystemTimeAsFileTime(&m_defaultTime);
  m_start = m_settings.m_startAddress;
  m_session = toc.SessionTot() > 0 ? toc.SessionTot() - 1 : 0;
  if (manager == nullptr) return;
  CCdxCDChangerRange range;
  m_reader = manager->CDReaderOpen(0, 16, range, log, nullptr);
  if (m_reader == nullptr) return;
  result = PreProcessVCD() ? 1 : 0;
}

CCdpVcdFileSysInterface::~CCdpVcdFileSysInterface() {
  CCDImage::ReleaseKept(m_keptMedium);
  if (m_reader && m_manager) m_manager->CDReaderClose(m_reader, m_log);
}

BOOL CCdpVcdFileSysInterface::PreProcessVCD() {
  if (m_manager == nullptr) return FALSE;
  CCdxDeviceInfo recorder;
  if (!m_manager->DeviceGet(0, recorder, FALSE, m_log)) return FALSE;
  CCdxCDChangerRange range;
  CCdxCDReader* layout = m_manager->CDReaderOpen(recorder.m_Index, recorder.m_BlocksMax, range, m_log, nullptr);
  if (layout == nullptr) return FALSE;
  BOOL ok = FALSE;
  try {
    ok = LayOut(*layout, m_reader);
  } catch (...) {
    m_manager->CDReaderClose(layout, m_log);
    throw;
  }
  m_manager->CDReaderClose(layout, m_log);
  return ok;
}

BOOL CCdpVcdFileSysInterface::LayOut(CCdxCDReader& reader, CCdxCDReader* tracks) {
  CCDImage::ReleaseKept(m_keptMedium);
  m_ok = FALSE;
  if (tracks) m_reader = tracks;
  m_settings.m_flags |= CDP_FLAG_XA;
  m_settings.SetFileSystemInterface(this);
  m_settings.m_trailer = 0;
  m_pass = 0;
  m_position = 0;
  m_cursor = nullptr;
  CCdxMedium medium;
  medium.SetDataBase(&m_settings, TRUE);
  medium.SetType(kVcdMediumType);
  auto pass = [&](LONG release, CCdxTOC& layout) {
    if (!reader.MediumMount(medium, 0)) return false;
    const BOOL read = reader.TOCRead(layout, 0);
    reader.MediumRelease(release);
    if (!read) return false;
    if (layout.SessionTot() == 0 || layout.SessionGet(0).TrackTot() == 0 ||
        layout.SessionGet(0).TrackGet(0).IndexTot() < 2)
      AfxThrowInvalidArgException();
    return true;
  };
  CCdxTOC first;
  if (!pass(1, first)) return FALSE;
  NextPhase(first.SessionGet(0).TrackGet(0).IndexGet(1));

  CCdxTOC second;
  if (!pass(1, second)) return FALSE;
  const DWORD a = second.SessionGet(0).TrackGet(0).IndexGet(1);
  DWORD trailer = (150 - a % 150) % 150;
  if (trailer < 75) trailer += 75;
  if (a + trailer < 302) trailer = 302 - a;
  m_settings.m_trailer = trailer;
  NextPhase(a + trailer);

  // The sequence tracks are appended to the receiving session while the
  // engine walks the tree in this pass.
  if (m_toc->SessionTot() == 0) m_toc->m_sessions.Add(CCdxSession());
  const CCdxTOC before = *m_toc;
  m_trackFailed = FALSE;
  CCdxTOC third;
  const bool laid = pass(-1, third);
  // A sequence file that could not be mounted would leave the disc without
  // its track: the layout fails and the caller's layout stays as it was.
  if (!laid || m_trackFailed) {
    *m_toc = before;
    if (laid) {
      m_keptMedium = medium;
      CCDImage::ReleaseKept(m_keptMedium);
    }
    return FALSE;
  }
  m_keptMedium = medium;
  CCdxTrack data = third.SessionGet(0).TrackGet(0);
  data.m_processing = 1;
  data.m_start = m_start;
  CCdxSession& session = m_toc->SessionGet(m_session);
  session.m_tracks.InsertAt(0, data);
  session.m_type = 2;
  if (m_session == 0) m_toc->m_firstTrack = 1;
  if (m_furtherSession) {
    CCdxSession empty;
    empty.m_type = 4;
    m_toc->m_sessions.Add(empty);
  }
  m_ok = TRUE;
  return TRUE;
}

BOOL CCdpVcdFileSysInterface::MountTrack(CCdpFileSysNode* node, CCdpFileData* entry, bool cdda) {
  if (m_reader == nullptr) return FALSE;
  CCdxMedium medium;
  medium.SetName(node->m_sourceText, TRUE);
  DWORD flags = 0;
  if (cdda) {
    entry->m_attributes |= CDP_ATTR_CDDA;
  } else {
    flags = (m_toc->TrackTot() + 1) << 16 | (m_svcd ? 0x29 : 0x25);
  }
  if (!m_reader->MediumMount(medium, flags)) return FALSE;
  CCdxTOC layout;
  const BOOL read = m_reader->TOCRead(layout, 0);
  // Only the layout is wanted: the medium data set aside by the release is
  // freed at once, or nothing would ever free it.
  m_reader->MediumRelease(-1);
  CCDImage::ReleaseKept(medium);
  if (!read || layout.SessionTot() == 0 || layout.SessionGet(0).TrackTot() == 0 ||
      layout.SessionGet(0).TrackGet(0).IndexTot() < 2)
    AfxThrowInvalidArgException();
  CCdxTrack track = layout.SessionGet(0).TrackGet(0);
  m_position += track.IndexGet(0);
  const LONG location = static_cast<LONG>(m_start + m_position + (m_svcd ? 0 : 30));
  entry->m_location = location;
  node->SetLocation(location);
  DWORD& index1 = track.IndexGet(1);
  const DWORD margin = m_svcd ? 2 : 75;
  entry->m_size = static_cast<ULONGLONG>(index1 > margin ? index1 - margin : 0) * 2048;
  if (index1 < 302) {
    track.m_endMargin += 302 - index1;
    track.m_length += 302 - index1;
    index1 = 302;
  }
  m_position += index1;
  track.m_processing = 1;
  if (m_toc->SessionTot() == 0) m_toc->m_sessions.Add(CCdxSession());
  m_toc->SessionGet(m_session).m_tracks.Add(track);
  return TRUE;
}

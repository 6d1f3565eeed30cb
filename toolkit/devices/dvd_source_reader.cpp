// The part of the DVD source that reads the disc: the source is laid out from
// the first track a reader finds on the DVD in the first recorder. It sits
// with the drives because the image layer does not depend on them.
#include "core/medium.h"
#include "devices/device_mgr.h"
#include "devices/image_recorder.h"
#include "devices/interfaces.h"
#include "image/dvd_source.h"

CCdpDvdFileSysInterface::CCdpDvdFileSysInterface(int& result, CCdxTOC& toc, CCdxDeviceMgr* manager, CCdxLog* log,
                                                 CCdpFileSysNode* root, const CCdpImageData* settings,
                                                 const SYSTEMTIME* defaultTime)
    : CCdpDvdFileSysInterface(result, toc, log, root, settings, defaultTime) {
  if (manager == nullptr) return;
  CCdxDeviceInfo recorder;
  if (!manager->DeviceGet(0, recorder, FALSE, log)) return;
  CCdxCDChangerRange range;
  CCdxCDReader* reader = manager->CDReaderOpen(recorder.m_Index, recorder.m_BlocksMax, range, log, nullptr);
  if (reader == nullptr) return;
  try {
    result = LayOut(*reader) ? 1 : 0;
  } catch (...) {
    manager->CDReaderClose(reader, log);
    throw;
  }
  manager->CDReaderClose(reader, log);
}

// The medium data kept for the write refers to this object's settings and
// holds an engine made for them: it goes with this object.
CCdpDvdFileSysInterface::~CCdpDvdFileSysInterface() { CCDImage::ReleaseKept(m_keptMedium); }

BOOL CCdpDvdFileSysInterface::LayOut(CCdxCDReader& reader) {
  CCDImage::ReleaseKept(m_keptMedium);
  m_ok = FALSE;
  m_settings.m_flags |= CDP_FLAG_UDF;
  m_settings.SetFileSystemInterface(this);
  CCdxMedium medium;
  medium.SetDataBase(&m_settings, TRUE);
  medium.SetType(CDX_MEDIUM_DVDR);
  if (!reader.MediumMount(medium, 0)) return FALSE;
  CCdxTOC layout;
  BOOL read = reader.TOCRead(layout, 0);
  reader.MediumRelease(-1);
  m_keptMedium = medium;
  if (!read) return FALSE;
  if (layout.SessionTot() == 0 || layout.SessionGet(0).TrackTot() == 0 || m_toc->SessionTot() == 0) {
    AfxThrowInvalidArgException();
  }
  CCdxTrack track = layout.SessionGet(0).TrackGet(0);
  track.m_processing = 1;
  CCdxSession& first = m_toc->SessionGet(0);
  first.m_tracks.InsertAt(0, track);
  first.m_type = 1;
  m_toc->m_firstTrack = 1;
  m_ok = TRUE;
  return TRUE;
}

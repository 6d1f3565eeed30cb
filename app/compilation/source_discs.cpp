/*
 * Turns selected source rows into the flat list of tracks a drop inserts, and packs the CD
 * database settings. SourceTracks walks the rows in order, has RegisterSourceDisc find or append
 * the disc's record by identity, then tags every track with that record's index.
 */
#include "compilation/source_discs.h"

namespace compilation {

// The reference points into the vector, so a later registration that grows it can invalidate it.
CCAudioDisc& RegisterSourceDisc(std::vector<CCAudioDisc>& discs, const CCdxTOC& toc, DWORD identity) {
  for (CCAudioDisc& d : discs)
    if (d.identity == identity) return d;
  CCAudioDisc d;
  if (toc.m_albums.GetSize()) d.name = static_cast<LPCTSTR>(toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle]);
  d.number = static_cast<DWORD>(discs.size()) + 1;
  d.identity = identity;
  discs.push_back(d);
  return discs.back();
}

std::vector<DroppedTrack> SourceTracks(const std::vector<SelectedSource>& rows, std::vector<CCAudioDisc>& discs) {
  std::vector<DroppedTrack> out;
  for (const SelectedSource& r : rows) {
    if (r.disc == nullptr) continue;
    const CCdxTOC& toc = *r.disc;
    DWORD kind = r.code.Kind();
    DWORD first = 0, last = 0;
    if (kind == 2 || kind == 3) {
      last = toc.SessionTot();
    } else if (kind == 4 || kind == 5) {
      first = r.code.Session();
      // The range is half open: a row for session 1 walks from 1 up to, but not including, 2.
      last = first + 1;
      if (first >= toc.SessionTot()) continue;
    } else {
      continue;
    }
    DWORD identity = static_cast<DWORD>(toc.m_medium.GetState());
    DWORD index = 0;
    RegisterSourceDisc(discs, toc, identity);
    for (DWORD i = 0; i < discs.size(); ++i)
      if (discs[i].identity == identity) index = i;
    for (DWORD s = first; s < last; ++s) {
      const CCdxSession& session = toc.SessionGet(s);
      for (DWORD t = 0; t < session.TrackTot(); ++t) {
        if (kind == 5 && t != r.code.Track()) continue;
        // The entry points at the row's TOC, which must outlive the returned list.
        DroppedTrack d{session.TrackGet(t), index, &toc};
        // TargetArrangement::Rows reads this state back as the identity of the track's row.
        d.track.m_medium.SetState(static_cast<LONG>(identity));
        out.push_back(d);
      }
    }
  }
  return out;
}

CCdxCDDBInfo GetCddbInfo(const CddbSettings& s) {
  CCdxCDDBInfo info;
  info.m_remote = s.remote ? 1 : 0;
  info.m_server = s.remoteSites.c_str();
  info.m_local = s.local ? 1 : 0;
  info.m_localFolder = s.localFolder.c_str();
  info.m_update = s.update ? 1 : 0;
  info.m_proxy = s.proxyAddress.c_str();
  info.m_proxyUser = s.proxyUser.c_str();
  info.m_proxyPassword = s.proxyPassword.c_str();
  return info;
}

}  // namespace compilation

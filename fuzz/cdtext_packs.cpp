// Harness: CD-Text packs decoded into the records of a layout and encoded
// again. The first byte chooses the layout's track count (1 to 99), the
// rest are the packs.
#include <cstdint>

#include "core/toc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DWORD tracks = 1 + data[0] % 99;
  qelfuzz::Refusable([&] {
    CCdxTOC toc;
    toc.m_firstSession = 1;
    toc.m_firstTrack = 1;
    toc.m_sessions.SetSize(1);
    toc.m_sessions[0].m_type = CDX_SESSION_CDDA;
    for (DWORD t = 0; t < tracks; ++t) {
      CCdxTrack track;
      track.m_size = track.m_length = 15000;
      track.m_indexes.Add(150);
      track.m_indexes.Add(14850);
      toc.m_sessions[0].m_tracks.Add(track);
    }
    toc.CDTextSet(data + 1, static_cast<DWORD>(size - 1));
    toc.CDTextDecode();
    toc.CDTextEncode();
  });
  return 0;
}

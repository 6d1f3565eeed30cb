/*
 * Turns one session of a disc layout into a flat byte vector of 8-byte entries. A running block
 * address starts at each track's address and grows by each index length, so every index entry
 * carries the address where that index begins. Where the last track ends becomes the lead-out
 * address. The style's form and leadOutForm callbacks are called unconditionally and must be set;
 * format may be empty.
 */
#include "devices/vendor_cue_sheet.h"

#include <cstring>

#include "core/value_helpers.h"

std::vector<BYTE> BuildVendorCueSheet(const CCdxTOC& layout, DWORD sessionIndex, const VendorCueStyle& style) {
  const CCdxSession& session = layout.SessionGet(sessionIndex);
  std::vector<BYTE> sheet;
  // The pointer is good only until the next call, because growing the vector may move it. Bytes
  // not written stay zero.
  auto entry = [&]() -> BYTE* {
    sheet.resize(sheet.size() + 8, 0);
    return &sheet[sheet.size() - 8];
  };
  if (style.catalogType != 0 && layout.m_catalogValid) {
    BYTE* e = entry();
    e[0] = style.catalogType;
    std::memcpy(e + 1, layout.m_catalog, 7);
    e = entry();
    e[0] = style.catalogType;
    // The second half holds 6 characters, so its last byte stays 0.
    std::memcpy(e + 1, layout.m_catalog + 7, 6);
  }
  std::memcpy(entry(), style.leadIn.data(), style.leadIn.size());
  const DWORD firstNumber = layout.SessionFirstTrackNum(sessionIndex);
  DWORD end = 0;
  for (DWORD i = 0; i < session.TrackTot(); ++i) {
    const CCdxTrack& track = session.TrackGet(i);
    const BYTE tno = CdxBinToBCD(static_cast<BYTE>(firstNumber + i));
    const BYTE control = static_cast<BYTE>(track.m_control & 0x0F);
    const BYTE form = style.form(track);
    const BYTE format = style.format ? style.format(track) : 0;
    if (style.isrc && track.m_isrcValid) {
      for (int half = 0; half < 2; ++half) {
        BYTE* e = entry();
        e[0] = track.m_mode != 0 ? 0x43 : 0x03;
        e[1] = tno;
        std::memcpy(e + 2, track.m_isrc + 6 * half, 6);
      }
    }
    DWORD a = layout.TrackAddress(sessionIndex, i);
    const DWORD indexes = static_cast<DWORD>(track.m_indexes.GetSize());
    DWORD lastStart = a;
    for (DWORD j = 0; j < indexes; ++j) {
      // Skipping the entry does not shift later addresses, since the skipped length is 0.
      if (!(style.skipEmptyPause && j == 0 && track.m_indexes[0] == 0)) {
        BYTE* e = entry();
        e[0] = static_cast<BYTE>((control << 4) | 1);
        e[1] = tno;
        e[2] = CdxBinToBCD(static_cast<BYTE>(j));
        e[3] = form;
        e[4] = format;
        CdxBlocksToMSF(a, e + 5);
      }
      lastStart = a;
      a += track.m_indexes[j];
    }
    // A data track of another mode after a long last index starts 75
    // blocks before that index ends.
    if (indexes > 0 && track.m_indexes[indexes - 1] > 75 && i + 1 < session.TrackTot()) {
      const CCdxTrack& next = session.TrackGet(i + 1);
      if (next.m_mode != 0 && next.m_mode != track.m_mode) {
        BYTE* e = entry();
        e[0] = static_cast<BYTE>((control << 4) | 1);
        e[1] = CdxBinToBCD(static_cast<BYTE>(firstNumber + i + 1));
        e[3] = form;
        e[4] = format;
        // With a last index of 1000 blocks starting at 150, this entry gets 150 + 1000 - 75 =
        // 1075. Byte 2 stays 0, marking index 0 of the next track, while control, form and format
        // are still this track's.
        CdxBlocksToMSF(lastStart + track.m_indexes[indexes - 1] - 75, e + 5);
      }
    }
    end = a;
  }
  const CCdxTrack& lastTrack = session.TrackGet(session.TrackTot() - 1);
  BYTE* e = entry();
  e[0] = lastTrack.m_mode != 0 ? 0x41 : 0x01;
  e[1] = 0xAA;
  e[2] = 0x01;
  e[3] = style.leadOutForm(lastTrack);
  CdxBlocksToMSF(end, e + 5);
  return sheet;
}

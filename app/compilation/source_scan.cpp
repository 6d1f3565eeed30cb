/*
 * Lists the drives that can be a source, decides which menu commands and TOC read options apply to
 * them, and reads one disc at a time. ScanReadOptions yields the option word that ScanSourceDisc
 * hands to the reader, and several database matches go through a chooser callback, a role the
 * CCddbEntry dialog's m_result fits. Both functions that open a reader close it again before they
 * return.
 */
#include "compilation/source_scan.h"

#include "devices/device_mgr.h"
#include "devices/reader.h"
#include "ui/rcscript.h"

#include <cstdio>

namespace compilation {

std::vector<SourceDrive> BuildDriveList(CCdxDeviceMgr& devices, CCdxLog* log) {
  std::vector<SourceDrive> out;
  const DWORD total = devices.DeviceTot(FALSE, log);
  devices.FilterDrive(static_cast<DWORD>(-1), TRUE, log);
  int groups = 0, open = -1;
  std::string openName;
  DWORD openChanger = 0xFFFFFFFFu;
  for (DWORD i = 0; i < total; ++i) {
    CCdxDeviceInfo info;
    if (!devices.DeviceGet(i, info, FALSE, log)) break;
    if (info.Network()) continue;
    SourceDrive d;
    // The index is the one in the device table. Skipped network devices leave gaps, so it can
    // differ from the drive's position in the returned list.
    d.index = i;
    d.imageRecorder = info.Virtual() != FALSE;
    if (!d.imageRecorder) {
      d.capability = info.m_FlagsRead & (0x80 | 0x1000000);
      d.recorder = info.Writer(0) || info.Rewritable(0);
    }
    CString name;
    info.Name(name, TRUE, TRUE);
    d.name = static_cast<LPCTSTR>(name);
    // A group opens only when none is open, so the units that follow join the current one until a
    // unit with cluster value 0 closes it.
    if (open < 0 && !d.imageRecorder) {
      if (info.HasChanger()) {
        // The changer's own record names its group.
        CCdxDeviceInfo changer;
        if (!devices.DeviceGet(info.Changer(), changer, TRUE, log)) break;
        CString caption;
        changer.Name(caption, TRUE, TRUE);
        openName = static_cast<LPCTSTR>(caption);
        openChanger = info.Changer();
        open = groups++;
      } else if (info.Cluster() != 0) {
        CString caption;
        info.Name(caption, FALSE, FALSE);
        const std::string format = qelui::RcString(403);
        // The buffer has room for the format text, one insertion of the caption and the
        // terminator; snprintf cuts whatever is longer.
        std::vector<char> text(format.size() + static_cast<size_t>(caption.GetLength()) + 8);
        std::snprintf(text.data(), text.size(), format.c_str(), static_cast<LPCTSTR>(caption));
        openName = text.data();
        openChanger = 0xFFFFFFFFu;
        open = groups++;
      }
    }
    // This runs after the opening test, so the unit that opens a group is a member of it too.
    if (open >= 0) {
      d.group = open;
      d.groupName = openName;
      d.changer = openChanger;
    }
    out.push_back(d);
    // The last unit of a group closes it.
    if (open >= 0 && info.Cluster() == 0) open = -1;
  }
  return out;
}

// Starts with every command off and turns on what the row supports. An image recorder without an
// image offers only open, while a real drive without a disc offers nothing.
SourceMenuState SourceMenu(const SourceMenuRow& r) {
  SourceMenuState m;
  if (r.kind == 2 || r.kind == 3) {
    if (!r.imageRecorder) {
      if (!r.present) return m;
      m.preview = m.reread = m.cddb = m.indexes = m.pauses = true;
      m.cdText = (r.capability & 0x80) != 0;
      return m;
    }
    m.open = true;
    if (!r.present) return m;
    m.close = true;
    m.preview = r.audioImage && r.nativeImage;
    // A native image is read again like a disc; other images (CUE sheets,
    // track files) only with their pauses moved.
    m.reread = m.cdText = m.cddb = m.indexes = r.nativeImage;
    m.pauses = !r.nativeImage;
    return m;
  }
  if (r.kind == 5) m.preview = r.audioTrack;
  return m;
}

// Builds the option word bit by bit, and later tests depend on bits set earlier. With capability
// 0x80, cdText and pause set and reason 0, only bit 8 is added and the result is 0x808. With pause
// off, 0x2000 and then 0x100 join it, giving 0x2908.
DWORD ScanReadOptions(const ScanOptionInputs& in) {
  const DWORD d = in.capability;
  DWORD o = 0;
  if (!(d & 0x100) && in.reason != 2 && in.reason != 3 && in.isrc) o = 6;
  if ((d & 0x80) && (in.cdText || in.reason == 2)) o |= 8;
  if ((in.indexes || in.reason == 4) && (d & 0x0C000000)) o |= 1;
  if (!(o & 1) && (!in.pause || (in.driveListBuilt && in.reason == 5))) o |= 0x2000;
  if (o == 0 || (o & 0x2000)) o |= 0x100;
  return o | 0x800;
}

// Asks for readiness without mounting the medium or reading a TOC, so the drive only has to report
// ready. Network and virtual devices always give false.
bool ProbeSourceDrive(CCdxDeviceMgr& devices, DWORD index, CCdxLog* log) {
  CCdxDeviceInfo info;
  if (!devices.DeviceGet(index, info, FALSE, log) || info.Network() || info.Virtual()) return false;
  CCdxMedium medium;
  medium.SetIndex(0, TRUE);
  CCdxCDChangerRange range;
  range.MainSet(1, 0);
  range.RejectSet(0, static_cast<DWORD>(-1));
  CCdxCDReader* reader = devices.CDReaderOpen(index, info.m_BlocksMax, range, log, nullptr);
  if (!reader) return false;
  const bool ready = reader->WaitReady(0, &medium, FALSE, nullptr) != FALSE;
  devices.CDReaderClose(reader, log);
  return ready;
}

// The result depends on the TOC read alone: a lookup that fails or is cancelled still returns
// true. The caller's toc and identity are written only after a successful read.
bool ScanSourceDisc(CCdxDeviceMgr& devices, DWORD index, DWORD options, const ScanLookup& lookup, CCdxTOC& toc,
                    LONG& identity, CCdxLog* log, const std::string& image) {
  CCdxDeviceInfo info;
  if (!devices.DeviceGet(index, info, FALSE, log) || !info.Reader(0) || info.Network()) return false;
  const bool virtualDrive = info.Virtual() != FALSE;
  if (virtualDrive && image.empty()) return false;
  CCdxMedium medium;
  if (virtualDrive) medium.SetName(image.c_str(), FALSE);
  else medium.SetIndex(0, TRUE);
  CCdxCDChangerRange range;
  if (!virtualDrive && info.HasChanger()) {
    // A drive of a changer reads from the changer's slots less its reject
    // slots, which follow them.
    CCdxDeviceInfo changer;
    if (!devices.DeviceGet(info.Changer(), changer, TRUE, log)) return false;
    const DWORD slots = changer.m_MediumMax;
    // The reject count is limited to the slot count, so the unsigned subtraction below cannot
    // wrap. With 200 slots and 10 rejects, the main range is 190 slots from 0 and the reject range
    // 10 slots from 190.
    const DWORD reject = changer.m_Reject < slots ? changer.m_Reject : slots;
    range.MainSet(slots - reject, 0);
    range.RejectSet(reject, slots - reject);
  } else {
    range.MainSet(1, 0);
    range.RejectSet(0, static_cast<DWORD>(-1));
  }
  CCdxCDReader* reader = devices.CDReaderOpen(index, info.m_BlocksMax, range, log, nullptr);
  if (!reader) return false;
  bool read = false;
  if (reader->WaitReady(0, &medium, FALSE, nullptr) && reader->MediumMount(medium, virtualDrive ? 0x80 : 0)) {
    if (medium.IsMounted() && medium.GetState() >= 0) {
      CCdxTOC fresh;
      if (reader->TOCRead(fresh, options)) {
        read = true;
        identity = medium.GetState();
        const bool audio = fresh.SessionTot() > 0 && fresh.SessionGet(0).m_type == 0 &&
                           fresh.SessionGet(0).TrackTot() > 0;
        if (lookup.ask && audio && !virtualDrive) {
          CArray<CCdxCDDBEntry> matches;
          if (devices.CDDBQuery(fresh, matches, lookup.force ? TRUE : FALSE)) {
            std::vector<CCdxCDDBEntry> list;
            for (int i = 0; i < matches.GetSize(); ++i) list.push_back(matches[i]);
            int chosen = -1;
            if (list.size() == 1) chosen = 0;
            else if (list.size() > 1 && lookup.choose) chosen = lookup.choose(list);
            // The chooser's answer is checked against the list, so -1 or an index past the end
            // leaves the TOC as it was read.
            if (chosen >= 0 && chosen < static_cast<int>(list.size()))
              devices.CDDBDecode(fresh, list[static_cast<size_t>(chosen)], lookup.force ? TRUE : FALSE);
          }
        }
        toc = fresh;
      }
      // A mounted medium is released before the reader is closed, also when the TOC read failed
      // or, in the branch below, when its state is negative.
      reader->MediumRelease(0);
    } else if (medium.IsMounted()) {
      reader->MediumRelease(0);
    }
  }
  devices.CDReaderClose(reader, log);
  return read;
}

}  // namespace compilation

#include "ui/rcscript.h"

namespace compilation {

BOOL CCddbEntry::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.SubclassDlgItem(7537, this);
  RECT rc{};
  m_list.GetClientRect(&rc);
  // The columns share the client width, and the last is 5 pixels narrower: a width of 300 gives
  // 100, 100 and 95.
  const int w = (rc.right - rc.left) / 3;
  m_list.InsertColumn(0, qelui::RcString(7621).c_str(), LVCFMT_LEFT, w);
  m_list.InsertColumn(1, qelui::RcString(7622).c_str(), LVCFMT_LEFT, w);
  m_list.InsertColumn(2, qelui::RcString(6459).c_str(), LVCFMT_LEFT, w - 5);
  HTREEITEM first = nullptr;
  for (size_t i = 0; i < m_matches.size(); ++i) {
    HTREEITEM row = m_list.InsertItem(m_matches[i].m_title);
    m_list.SetItemText(row, m_matches[i].m_artist, 1);
    m_list.SetItemText(row, m_matches[i].m_category, 2);
    // The row stores its position in m_matches, which OnOK returns as the result.
    m_list.SetItemData(row, i);
    if (!first) first = row;
  }
  if (first) m_list.SelectItem(first);
  return TRUE;
}

// Without a selected row the result is -1 and the dialog ends with 0, as opposed to 1 for a
// choice.
void CCddbEntry::OnOK() {
  HTREEITEM row = m_list.GetSelectedItem();
  m_result = row ? static_cast<int>(m_list.GetItemData(row)) : -1;
  EndDialog(m_result >= 0 ? 1 : 0);
}

BOOL CCddbEntry::OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) {
  const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lp);
  if (hdr && hdr->idFrom == 7537 && hdr->code == static_cast<UINT>(NM_DBLCLK)) {
    // A double-click takes the same path as OK, so m_result is set before the dialog closes.
    OnOK();
    return TRUE;
  }
  return CDialog::OnNotify(wp, lp, result);
}

}  // namespace compilation

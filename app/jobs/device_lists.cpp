/*
 * Builds the list of writers a copy can use and settles which of them may be checked together.
 * Each row carries a device index as item data, because devices without a row of their own make
 * row numbers and indices drift apart. Filling restores the document's stored writers or picks a
 * default. Evaluating then merges the checked rows into one combined record, and the copy ranges
 * are derived from that record, so evaluation has to come before them.
 */
#include "jobs/device_lists.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "jobs/copy1_view.h"
#include "jobs/job_devices.h"
#include "shell/mivo_doc.h"

namespace {

constexpr DWORD kNoChanger = 0xFFFFFFFFu;

// The record an entry stands for: the reader's own changer unit is replaced
// by the next unit of that changer. False when the entry is the reader's
// own stand-alone drive (or a changer unit without further units).
bool EntryRecord(CJobDevices* devices, DWORD index, int readerIndex, CCdxDeviceInfo& info, DWORD& used, CCdxLog* log) {
  used = index;
  devices->DeviceGet(index, info, FALSE, log);
  if (readerIndex < 0 || index != static_cast<DWORD>(readerIndex)) return true;
  if (info.Changer() == kNoChanger || info.Cluster() == 0) return false;
  // With a reader at index 4 whose changer has further units, the entry stands for index 5 and
  // info is overwritten with that unit's record.
  used = index + 1;
  devices->DeviceGet(used, info, FALSE, log);
  return true;
}

bool SameModel(const CCdxDeviceInfo& a, const CCdxDeviceInfo& b) {
  return std::strcmp(a.m_Vendor, b.m_Vendor) == 0 && std::strcmp(a.m_Product, b.m_Product) == 0;
}

}  // namespace

void FillWriterList(CJobDevices* devices, CMivoDoc* doc, CCheckListBox& list, const CString& source) {
  list.ResetContent();
  const DWORD total = devices ? devices->DeviceTot(FALSE, doc->m_log) : 0;
  for (DWORD i = 0; i < total; ++i) {
    CCdxDeviceInfo info;
    if (!devices->DeviceGet(i, info, FALSE, doc->m_log)) continue;
    if (info.Writer(0) && !info.Virtual()) {
      const int row = list.AddString(DeviceDisplayName(devices, info, doc->m_log));
      list.SetItemData(row, i);
    }
    // Steps over the other units of the changer: index 3 with Cluster() 2 moves i to 5 and the
    // loop continues at 6, so units 4 and 5 get no row.
    if (info.Changer() != kNoChanger) i += info.Cluster();
  }
  const int n = list.GetCount();
  if (n == 0) {
    if (doc->m_log) doc->m_log->Event(source, 1, 3, 237, 0xFFFFFFFFu);
    return;
  }
  int checked = 0;
  bool haveReference = false;
  CCdxDeviceInfo reference;
  for (const CString& name : doc->m_targetNames) {
    const int row = list.FindStringExact(-1, name);
    if (row < 0) continue;
    CCdxDeviceInfo info;
    devices->DeviceGet(static_cast<DWORD>(list.GetItemData(row)), info, FALSE, doc->m_log);
    if (!haveReference) {
      reference = info;
      haveReference = true;
    }
    if (info.AffinityWriter(reference)) {
      list.SetCheck(row, 1);
      ++checked;
    }
  }
  // Warns when a stored writer is no longer listed or doesn't match the first one found. With no
  // stored names both sides are 0 and nothing is logged.
  if (checked != static_cast<int>(doc->m_targetNames.size()) && doc->m_log)
    doc->m_log->Event(source, 1, 3, 239, 0xFFFFFFFFu);
  if (checked > 0) return;
  // Falls back to the first row whose drive is neither locked nor the reader, or to row 0 when
  // there is none.
  int pick = -1;
  for (int row = 0; row < n && pick < 0; ++row) {
    const DWORD index = static_cast<DWORD>(list.GetItemData(row));
    if (devices->DeviceIsLocked(index, doc->m_log) == 0 && static_cast<int>(index) != doc->m_readerIndex) pick = row;
  }
  list.SetCheck(pick < 0 ? 0 : pick, 1);
}

SWriterChoice EvaluateWriterList(CJobDevices* devices, CCheckListBox& list, int readerIndex, bool ctrlDown,
                                 CCdxLog* log) {
  SWriterChoice choice;
  const int n = list.GetCount();
  bool extended = false;
  for (;;) {
    choice = SWriterChoice();
    // Pass 1: the writers, in list order.
    for (int row = 0; row < n; ++row) {
      if (!list.GetCheck(row) || choice.changer) {
        list.SetCheck(row, 0);
        continue;
      }
      CCdxDeviceInfo p;
      DWORD j = 0;
      if (!EntryRecord(devices, static_cast<DWORD>(list.GetItemData(row)), readerIndex, p, j, log)) {
        list.SetCheck(row, 0);
        continue;
      }
      if (choice.accepted > 0) {
        // Compares with the combined record, not the first writer, so each accepted row can narrow
        // what later rows must match.
        if (!p.AffinityWriter(choice.combined) || p.Changer() != choice.combined.Changer()) {
          list.SetCheck(row, 0);
          continue;
        }
        choice.combined.Minimum(p);
      } else {
        choice.combined = p;
        if (p.Changer() != kNoChanger) choice.changer = true;
      }
      choice.writers.push_back(j);
      // A changer entry brings in its further units: j = 3 with Cluster() 2 yields writers 3, 4
      // and 5, yet accepted rises by 1.
      if (p.Changer() != kNoChanger)
        for (DWORD u = 1; u <= p.Cluster(); ++u) choice.writers.push_back(j + u);
      ++choice.accepted;
    }
    // Pass 2: which entries can still be checked.
    for (int row = 0; row < n; ++row) {
      CCdxDeviceInfo p;
      DWORD j = 0;
      // Runs after pass 1 because it needs the final combined record. A usable checked row stays
      // enabled so that it can be unchecked again.
      const bool usable = EntryRecord(devices, static_cast<DWORD>(list.GetItemData(row)), readerIndex, p, j, log);
      BOOL on = TRUE;
      if (!usable) on = FALSE;
      else if (choice.accepted > 0 && !list.GetCheck(row))
        on = !choice.changer && p.Changer() == choice.combined.Changer() && p.AffinityWriter(choice.combined);
      list.Enable(row, on);
    }
    // Ctrl: every other stand-alone writer of the same model, once.
    if (!ctrlDown || extended) break;
    extended = true;
    int model = -1;
    for (int row = 0; row < n && model < 0; ++row)
      if (list.IsEnabled(row) && list.GetCheck(row)) model = row;
    if (model < 0) break;
    CCdxDeviceInfo m;
    devices->DeviceGet(static_cast<DWORD>(list.GetItemData(model)), m, FALSE, log);
    if (m.Changer() != kNoChanger) break;
    int added = 0;
    for (int row = 0; row < n; ++row) {
      if (!list.IsEnabled(row) || list.GetCheck(row)) continue;
      const DWORD index = static_cast<DWORD>(list.GetItemData(row));
      if (readerIndex >= 0 && index == static_cast<DWORD>(readerIndex)) continue;
      CCdxDeviceInfo p;
      devices->DeviceGet(index, p, FALSE, log);
      if (p.Changer() != kNoChanger || !SameModel(p, m)) continue;
      list.SetCheck(row, 1);
      ++added;
    }
    // Added rows go through pass 1 again, which may clear them; extended limits this to one
    // repeat.
    if (added == 0) break;
  }
  return choice;
}

void SetCopyRanges(CJobDevices* devices, CMivoDoc* doc, const CCdxDeviceInfo& reader, const SWriterChoice& choice) {
  doc->m_blocksPerTransfer = std::min(reader.m_BlocksMax, choice.combined.m_BlocksMax);
  doc->m_readerRange.MainSet(1, 0);
  if (reader.Changer() == kNoChanger) {
    doc->m_readerRange.RejectSet(0, 0xFFFFFFFFu);
  } else {
    CCdxDeviceInfo robot;
    devices->DeviceGet(reader.Changer(), robot, TRUE, doc->m_log);
    doc->m_readerRange.RejectSet(robot.m_Reject, robot.m_MediumMax - robot.m_Reject);
  }
  if (choice.combined.Changer() == kNoChanger) {
    doc->m_writerRange.MainSet(1, 0);
    doc->m_writerRange.RejectSet(0, 0xFFFFFFFFu);
    return;
  }
  CCdxDeviceInfo robot;
  devices->DeviceGet(choice.combined.Changer(), robot, TRUE, doc->m_log);
  const DWORD s = robot.m_MediumMax - robot.m_Reject;
  // A reader and writer in one changer shift the writer's range by one: with m_MediumMax 100 and
  // m_Reject 10, s is 90 and MainSet gets (89, 1) instead of (90, 0).
  const DWORD same = reader.Changer() != kNoChanger && reader.Changer() == choice.combined.Changer() ? 1 : 0;
  doc->m_writerRange.MainSet(s - same, same);
  doc->m_writerRange.RejectSet(robot.m_Reject, s);
}

/*
 * Builds and updates the rows above the disc row, and runs the erase, the medium probe and the
 * drive letter marking on the project's writers. BuildRows starts the tree afresh and stores the
 * disc row in node slot 0; the methods that later change writer rows, disc text or the
 * next-session row find it through that slot. AddNextSessionNode may also edit the document's
 * target TOC, where a session of type 4 is the open one. Erase and probe take the writer indexes
 * from the document, open them as one writer object and close it before they return.
 */
#include "layout/destination_rows.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/log.h"
#include "core/toc.h"
#include "devices/device_mgr.h"
#include "layout/priority_list.h"
#include "shell/mivo_doc.h"
#include "win32/sync.h"

namespace {

// Offsets from the model's iconBase, not image indexes by themselves.
constexpr int kIconCluster = 1, kIconWriter = 4, kIconMediumView = 24, kIconNextSession = 13, kIconIndex = 18;

// Makes the heap record of a writer or cluster row. Code that deletes such a row or swaps its
// record has to free the record itself, as UpdateWriterNodes does with FreeItemRecords.
FSItemInfo* NodeRecord(const char* tag, LONG kind, BOOL notSaved) {
  auto* rec = new FSItemInfo;
  rec->Assign(tag, kind, CString(), notSaved ? 1 : 0, CString());
  return rec;
}

}  // namespace

CCdxLog* CLayoutDestinations::Log() const { return document != nullptr ? document->m_log : nullptr; }

// Clears the tree before it looks at the writer names, so FALSE leaves an empty tree and not the
// old one. The view variant reads the document without a check and relies on ResetLayout to refuse
// a null one.
BOOL CLayoutDestinations::BuildRows(BOOL forView) {
  auto guard = m_model.WriteLock();
  // The records are freed while the rows still lead to them; once the rows are deleted, the tree
  // offers no way to reach them.
  m_model.FreeRecords(m_model.FirstChild(0));
  m_model.DeleteAllRows();
  // Slots, totals and mode describe the rows just deleted; a row id left in a slot would outlive
  // its row.
  m_model.nodeSlots = {};
  m_model.totals = SLayoutTotals{};
  m_model.layoutMode = LayoutMode::kNone;
  if (m_list != nullptr) m_list->Reset();
  writerRows = forView ? 0 : 1;
  nextSessionRow = FALSE;
  if (writerNames.empty()) return FALSE;
  const int base = m_model.iconBase;
  LayoutRowId cluster = 0;
  if (writerNames.size() > 1) {
    CString text;
    text.LoadString(kTextCluster);
    cluster = m_model.InsertRow(0, kInsertLast, text, base + kIconCluster, base + kIconCluster,
                                NodeRecord(FSNodeTag::kCluster, forView ? 0 : FSItemKind::kCluster, forView));
    m_model.SetEditMode(cluster, 0, 3);
  }
  LayoutRowId writer = 0;
  for (size_t i = 0; i < writerNames.size(); ++i) {
    // The kind of an editable writer row carries its position: the third name gets kWriter + 2. In
    // a view the kind is 0 for every writer.
    const LONG kind = forView ? 0 : FSItemKind::kWriter + static_cast<LONG>(i);
    writer = m_model.InsertRow(cluster, kInsertLast, writerNames[i], base + kIconWriter, base + kIconWriter,
                               NodeRecord(FSNodeTag::kWriter, kind, forView));
    m_model.SetEditMode(writer, 0, 3);
    if (forView) ++writerRows;
  }
  // The disc row below the single writer row or the cluster row.
  const LayoutRowId parent = cluster != 0 ? cluster : writer;
  CString text;
  int icon = LayoutIcon::kRoot;
  if (forView) {
    const CCdxTOC& target = document->m_targetTOC;
    if (target.SessionTot() == 0) {
      text.LoadString(kTextNoMedium);
    } else {
      CString name, address, length;
      // With session, track and index all at -1 the description covers the whole medium. Only its
      // kind text is used; the other three strings are dropped.
      target.Description(name, text, address, length, static_cast<DWORD>(-1), static_cast<DWORD>(-1),
                         static_cast<DWORD>(-1), FALSE);
    }
    icon = kIconMediumView;
  } else {
    text.LoadString(document != nullptr && document->m_dvdFlag ? 6061 : 6060);
  }
  auto* rec = new FSItemInfo;
  rec->Assign(FSNodeTag::kRoot, FSItemKind::kFolder, "\\", 0, CString());
  rec->ParentRow = parent;
  const LayoutRowId disc = m_model.InsertRow(parent, kInsertLast, text, base + icon, base + icon, rec);
  m_model.nodeSlots[0] = disc;
  m_model.InitLayout();
  if (m_list != nullptr) {
    // The root of the priority list repeats the text and icon of the disc row, so both trees show
    // the same medium.
    m_list->Rows().SetText(m_list->Root(), 0, text);
    m_list->Rows().SetImages(m_list->Root(), base + icon, base + icon);
  }
  m_model.SetState(Top(), kRowExpanded, kRowExpanded);
  if (parent != Top()) m_model.SetState(parent, kRowExpanded, kRowExpanded);
  return TRUE;
}

BOOL CLayoutDestinations::BuildWriterNodes() { return BuildRows(FALSE); }

BOOL CLayoutDestinations::ResetLayout() { return document != nullptr ? BuildRows(TRUE) : FALSE; }

// A negative icon leaves the images of the row as they are. Without a top row nothing happens.
void CLayoutDestinations::SetTopRow(const CString& text, int icon) {
  const LayoutRowId top = Top();
  if (top == 0) return;
  m_model.SetText(top, 0, text);
  if (icon >= 0) m_model.SetImages(top, m_model.iconBase + icon, m_model.iconBase + icon);
}

// Works on the existing top row instead of building a new one, so the disc row keeps its parent
// and its whole subtree. Going from one writer to two turns the writer row into the cluster row
// and inserts two writer rows below it; going back removes them and turns the cluster row into the
// writer row.
void CLayoutDestinations::UpdateWriterNodes() {
  auto guard = m_model.WriteLock();
  const LayoutRowId top = Top();
  if (top == 0) return;
  const LayoutRowId disc = m_model.nodeSlots[0];
  const int base = m_model.iconBase;
  // The writer rows under a cluster row (everything there but the disc row).
  auto dropWriterRows = [&](LayoutRowId cluster) {
    for (LayoutRowId r = m_model.FirstChild(cluster); r != 0;) {
      // The next sibling and the record are both read before the row goes, since neither can be
      // asked of a deleted row.
      const LayoutRowId next = m_model.NextSibling(r);
      if (r != disc) {
        FSItemInfo* rec = m_model.Record(r);
        m_model.DeleteRow(r);
        FreeItemRecords(rec);
        if (writerRows > 0) --writerRows;
      }
      r = next;
    }
  };
  const FSItemInfo* topRec = m_model.Record(top);
  const BOOL clusterOnTop = topRec != nullptr && topRec->IsTag(FSNodeTag::kCluster);
  // Without names only the text of the top row changes. Its record and the rows below stay, so a
  // later call with names can start from them.
  if (writerNames.empty()) {
    CString text;
    text.LoadString(kTextNoWriter);
    SetTopRow(text, -1);
    return;
  }
  if (writerNames.size() == 1) {
    if (clusterOnTop) {
      // The cluster row becomes the single writer row.
      dropWriterRows(top);
      FSItemInfo* old = m_model.Record(top);
      // The new record is in place before the old one is freed, so the row never points to freed
      // memory.
      m_model.SetRecord(top, NodeRecord(FSNodeTag::kWriter, 0, TRUE));
      FreeItemRecords(old);
      writerRows = 1;
    }
    SetTopRow(writerNames[0], kIconWriter);
    return;
  }
  // Several writers: a cluster row on top with one writer row per name
  // above the disc row.
  if (!clusterOnTop) {
    CString text;
    text.LoadString(kTextCluster);
    FSItemInfo* old = m_model.Record(top);
    m_model.SetRecord(top, NodeRecord(FSNodeTag::kCluster, 0, TRUE));
    FreeItemRecords(old);
    SetTopRow(text, kIconCluster);
    writerRows = 1;
  } else {
    dropWriterRows(top);
  }
  // Each row is inserted as the first child, so the names are walked backwards: for A, B, C the
  // inserts run C, B, A and the rows read A, B, C, all above the disc row.
  for (size_t i = writerNames.size(); i-- > 0;) {
    const LayoutRowId row = m_model.InsertRow(top, kInsertFirst, writerNames[i], base + kIconWriter, base + kIconWriter,
                                              NodeRecord(FSNodeTag::kWriter, 0, TRUE));
    if (row == 0) break;
    m_model.SetEditMode(row, 0, 3);
    ++writerRows;
  }
  m_model.SetState(top, kRowExpanded, kRowExpanded);
}

void CLayoutDestinations::RefreshDiscText() {
  const LayoutRowId disc = m_model.nodeSlots[0];
  if (disc == 0 || document == nullptr) return;
  CString summary;
  FormatDiscSummary(TRUE, TRUE, document->m_targetTOC, summary);
  m_model.SetText(disc, 0, summary);
}

// The closing flag counts only when a layout mode is set; with mode kNone the row is added
// whatever the flag says. The flag is taken from the DVD or the CD setting, as the project's
// m_dvdFlag tells.
void CLayoutDestinations::AddNextSessionNode() {
  if (nextSessionRow || document == nullptr) return;
  auto guard = m_model.WriteLock();
  CCdxTOC& target = document->m_targetTOC;
  const BOOL closes = document->m_dvdFlag ? document->m_closeDVD : document->m_closeCD;
  const DWORD sessions = target.SessionTot();
  if (m_model.layoutMode != LayoutMode::kNone && closes) {
    // The medium is closed by the write: no session follows it.
    if (sessions > 0 && target.SessionGet(sessions - 1).m_type == 4) {
      target.m_sessions.RemoveAt(sessions - 1);
      RefreshDiscText();
    }
    return;
  }
  // An open session is appended only behind an existing one that is not open itself. An empty TOC
  // stays empty, and the row then gets a fixed text.
  if (m_model.layoutMode == LayoutMode::kNone && sessions > 0 && target.SessionGet(sessions - 1).m_type != 4) {
    CCdxSession open;
    open.m_type = 4;
    target.m_sessions.Add(open);
    RefreshDiscText();
  }
  const LayoutRowId disc = m_model.nodeSlots[0];
  if (disc == 0) return;
  CString text;
  if (target.SessionTot() == 0) {
    text.LoadString(kTextNextSession);
  } else {
    // The count is read again because the append above may have raised it: with two finished
    // sessions, `sessions` is still 2 while the open one now has index 2.
    const DWORD last = target.SessionTot() - 1;
    if (target.SessionGet(last).m_type == 4) {
      CString name, address, length;
      target.Description(name, text, address, length, last, static_cast<DWORD>(-1), static_cast<DWORD>(-1), FALSE);
    }
  }
  const int icon = m_model.iconBase + kIconNextSession;
  // The record belongs to the model and not to this row, so a failed insert has nothing to free
  // here.
  if (m_model.InsertRow(disc, kInsertLast, text, icon, icon, m_model.HiddenSession()) == 0) return;
  nextSessionRow = TRUE;
  m_model.SetState(disc, kRowExpanded, kRowExpanded);
}

// Removes the row only; a type 4 session in the target TOC stays there. The row is recognised by
// the kind of its record, not by its position.
void CLayoutDestinations::DropOpenSessionNode() {
  if (document == nullptr) return;
  const BOOL closes = document->m_dvdFlag ? document->m_closeDVD : document->m_closeCD;
  if ((m_model.layoutMode != LayoutMode::kNone && closes) || !nextSessionRow) return;
  auto guard = m_model.WriteLock();
  const CCdxTOC& target = document->m_targetTOC;
  const DWORD sessions = target.SessionTot();
  // The row was added below the disc row before the layout's own rows
  // when the layout began on an open medium: it need not be the last one.
  LayoutRowId row = 0;
  for (LayoutRowId r = m_model.FirstChild(m_model.nodeSlots[0]); r != 0 && row == 0; r = m_model.NextSibling(r)) {
    const FSItemInfo* rec = m_model.Record(r);
    if (rec != nullptr && rec->Kind == FSItemKind::kHiddenSession) row = r;
  }
  if (sessions == 0 || (target.SessionGet(sessions - 1).m_type == 4 && row != 0)) {
    // The row's record is the layout's hidden session record: it stays.
    if (row != 0) m_model.DeleteRow(row);
    // Clearing the flag lets AddNextSessionNode add the row again.
    nextSessionRow = FALSE;
  }
}

// An index row is known by having no record while its parent has an audio record; any other focus
// gives 0. A negative SourceTrack is refused here, whereas RebuildIndexRows takes it as the first
// track.
LayoutRowId CLayoutDestinations::AddTrackIndexItem(LayoutRowId focused) {
  if (document == nullptr) return 0;
  auto guard = m_model.WriteLock();
  const LayoutRowId trackRow = m_model.Parent(focused);
  const FSItemInfo* rec = m_model.Record(trackRow);
  if (rec == nullptr || rec->Audio == nullptr || m_model.Record(focused) != nullptr) return 0;
  // The track as the target TOC holds it; a row without one takes no index.
  const CCdxTOC& target = document->m_targetTOC;
  const LONG position = rec->Audio->SourceTrack;
  if (target.SessionTot() == 0 || position < 0 || static_cast<DWORD>(position) >= target.SessionGet(0).TrackTot()) {
    return 0;
  }
  const CCdxTrack& track = target.SessionGet(0).TrackGet(static_cast<DWORD>(position));
  CString suffix, text;
  suffix.LoadString(6046);
  // Indexes count from 0, so the present count is the number of the new one: a track with indexes
  // 0 and 1 gives [02].
  text.Format("[%02ld]", static_cast<long>(track.IndexTot()));
  const int icon = m_model.iconBase + kIconIndex;
  const LayoutRowId row = m_model.InsertRow(trackRow, kInsertLast, text + suffix, icon, icon, nullptr);
  if (row == 0) return 0;
  m_model.SetText(row, 6, "00:00:00");
  m_model.SetText(row, 7, "00:00:00");
  m_model.SetState(trackRow, kRowExpanded, kRowExpanded);
  if (startEdit) startEdit(row, 7);
  return row;
}

// The divisions are whole-number ones, so the step falls in jumps: speed 4 gives 15 * 6 = 90,
// speed 16 gives 3 * 6 = 18. A speed of 0 or above 128 counts as 4.
DWORD CLayoutDestinations::EraseStep(DWORD atipSpeed) {
  const DWORD speed = atipSpeed == 0 || atipSpeed > 128 ? 4 : atipSpeed;
  // Speeds above 60 would give a step of 0, and the progress divides by it.
  return std::max<DWORD>(1, (60 / speed) * 6);
}

// The first writer decides how the medium is prepared, but the erase runs on all of the project's
// writers. Once the writer object is open, every path leads to CDWriterClose.
BOOL CLayoutDestinations::EraseTargetMedium() {
  if (document == nullptr || devices == nullptr || document->m_writerIndexes.empty()) return FALSE;
  CCdxLog* log = Log();
  if (log != nullptr) {
    CString source;
    source.LoadString(6058);
    log->Event(source.GetString(), 0, 3, kEventErasing, kEventErasing);
    log->Progress(0);
  }
  CCdxDeviceInfo first;
  if (!devices->DeviceGet(document->m_writerIndexes[0], first, FALSE, log)) return FALSE;
  CArray<DWORD, DWORD> units;
  for (DWORD w : document->m_writerIndexes) units.Add(w);
  CCdxCDWriter* writer = devices->CDWriterOpen(units, 1, static_cast<DWORD>(units.GetSize()),
                                               document->m_blocksPerTransfer, document->m_writerRange, log,
                                               document->m_abortEvent);
  if (writer == nullptr) return FALSE;
  CCdxMedium medium;
  BOOL mounted = TRUE;
  // A virtual writer gets a medium made up from the project's name, capacity and disc type. A real
  // one takes the medium of the first track in the target TOC, or an empty description if there is
  // none. For a network writer the mount is skipped and the erase goes ahead.
  if (first.Virtual()) {
    const BOOL dvd = document->m_dvdFlag;
    medium.SetName(document->m_targetNames.empty() ? "" : document->m_targetNames[0].GetString(), TRUE);
    medium.SetSize(dvd ? document->m_dvdCapacity : document->m_cdCapacity);
    medium.SetType(dvd ? CDX_MEDIUM_DVDRW_SEQ : CDX_MEDIUM_CDRW);
    mounted = writer->MediumMount(medium, 2);
  } else if (!first.Network()) {
    const CCdxTOC& target = document->m_targetTOC;
    if (target.SessionTot() > 0 && target.SessionGet(0).TrackTot() > 0) {
      medium = target.SessionGet(0).TrackGet(0).m_medium;
    }
    mounted = writer->MediumMount(medium, 2);
  }
  BOOL erased = FALSE;
  if (mounted) {
    CCdxActiveCluster cluster(static_cast<DWORD>(units.GetSize()));
    // The erase runs on a thread of its own; its progress is estimated from
    // the medium's write speed.
    std::atomic<bool> done{false};
    // The thread uses locals of this method by reference, so it has to be joined before they go
    // out of scope.
    std::thread worker([&] {
      erased = writer->MediumErase(1, cluster);
      // Set after the result is stored, so the waiting loop cannot end before `erased` has its
      // value.
      done = true;
    });
    const DWORD step = EraseStep(medium.ATIPWriteSpeed());
    DWORD elapsed = 0;
    while (!done) {
      // The estimate is held at 100 when the erase takes longer than expected.
      if (log != nullptr) log->Progress(std::min<DWORD>(100, elapsed / step));
      if (sleep) {
        sleep(2000);
      } else {
        ::Sleep(2000);
      }
      // Counts in units of 10 ms, 200 for each wait of 2000 ms. At speed 4 the step is 90, so 100
      // percent is reached at 9000, after 45 waits or 90 seconds.
      elapsed += 200;
    }
    worker.join();
    if (log != nullptr) log->Progress(100);
    writer->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
  }
  devices->CDWriterClose(writer, log);
  return erased;
}

// Uses the same way to the writers as the erase, but mounts only to see whether it works and
// releases the medium at once.
BOOL CLayoutDestinations::ProbeWriterMedium(CCdxMedium& medium) {
  if (document == nullptr || devices == nullptr || document->m_writerIndexes.empty()) return FALSE;
  // A value set by someone else stops the probe as well, and is left untouched.
  if (busyFlag != nullptr && *busyFlag != 0) return FALSE;
  CCdxLog* log = Log();
  CCdxDeviceInfo first;
  if (!devices->DeviceGet(document->m_writerIndexes[0], first, FALSE, log)) return FALSE;
  CArray<DWORD, DWORD> units;
  for (DWORD w : document->m_writerIndexes) units.Add(w);
  CCdxCDWriter* writer = devices->CDWriterOpen(units, 1, static_cast<DWORD>(units.GetSize()),
                                               document->m_blocksPerTransfer, document->m_writerRange, log,
                                               document->m_abortEvent);
  if (writer == nullptr) return FALSE;
  // Set only after the last early return, so the flag is cleared again on every path that sets it.
  if (busyFlag != nullptr) *busyFlag = 1;
  BOOL usable = FALSE;
  if (writer->WaitReady(1000, &medium, FALSE, nullptr)) {
    // For writer index 0 being ready is enough; for other indexes the medium must also mount.
    if (document->m_writerIndexes[0] == 0) {
      usable = TRUE;
    } else if (writer->MediumMount(medium, 0)) {
      usable = TRUE;
      writer->MediumRelease(static_cast<CCdxActiveCluster*>(nullptr));
    }
  }
  devices->CDWriterClose(writer, log);
  if (busyFlag != nullptr) *busyFlag = 0;
  return usable;
}

// Old marks are cleared before new ones are set, so a writer taken out of the project loses its
// mark. Without a device manager all marks stay cleared.
BOOL CLayoutDestinations::MarkWriterDriveLetters() {
  if (document == nullptr) return TRUE;
  std::vector<DWORD>& props = document->m_driveProps;
  if (props.size() < 27) props.resize(27, 0);
  for (size_t i = 0; i < 26; ++i) props[i] &= ~1u;
  if (devices == nullptr) return TRUE;
  for (DWORD w : document->m_writerIndexes) {
    CCdxDeviceInfo info;
    // A writer that cannot be queried is passed over, and the others are still marked.
    if (!devices->DeviceGet(w, info, FALSE, Log())) continue;
    if (info.m_DriveLetter >= 0 && info.m_DriveLetter < 26) props[static_cast<size_t>(info.m_DriveLetter)] |= 1;
  }
  return TRUE;
}

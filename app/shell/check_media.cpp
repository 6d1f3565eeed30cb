// The media check of the copy-type views: opens the project's reader and
// writers, looks at what is in them (or at the source image and target
// file of the image recorder) and keeps the document's readiness, layouts
// and media kinds up to date, with a short text for each side.

#include "devices/device_info.h"
#include "devices/device_mgr.h"
#include "shell/base_view.h"
#include "shell/mivo_doc.h"
#include "shell/speed_tables.h"
#include "ui/rcscript.h"

namespace {

constexpr int kDvdMastering = 152;
constexpr DWORD kWholeDisc = 0xFFFFFFFFu;

CString Text(UINT id) { return CString(qelui::RcString(id).c_str()); }

// The layout's kind and length, as the views show a medium.
CString Describe(const CCdxTOC& toc, const CString& separator) {
  CString name, kind, address, length;
  toc.Description(name, kind, address, length, kWholeDisc, kWholeDisc, kWholeDisc, FALSE);
  CString text = kind;
  text += separator;
  text += length;
  return text;
}

// Stands in for a drive's answer when no reader or no writer is chosen: one layout that still
// needs processing is enough to take that side as given.
bool AnyNeedsProcessing(const CMivoDoc* doc) {
  for (const CCdxTOC& toc : doc->m_tocList)
    if (toc.NeedProcessing()) return true;
  return false;
}

}  // namespace

// Both sides follow one scheme: keep the old readiness, clear it, then either take the side as
// given or open its drive. The side's changed mark decides between a fresh look and the old
// result. A text flag is TRUE only when this call made a new text, so the caller can keep showing
// its earlier one. The source goes first because the target's medium kind depends on it.
BOOL CBaseView::CheckMedia(CCdxDeviceMgr* devices, CMivoDoc* doc, BOOL& sourceTextSet, CString& sourceText,
                           BOOL& targetTextSet, CString& targetText) {
  sourceTextSet = FALSE;
  targetTextSet = FALSE;
  sourceText.Empty();
  targetText.Empty();
  if (!doc) return FALSE;
  const CString separator = Text(249);
  CCdxLog* log = doc->m_log;
  CWaitCursor wait;

  // --- the source ---
  const BOOL sourceBefore = doc->m_sourceReady;
  // Cleared up front, so a drive that cannot be opened leaves the side not ready.
  doc->m_sourceReady = FALSE;
  bool sourceProduced = false;
  bool givenSource = false;
  CCdxDeviceInfo readerInfo;
  const bool haveReader = doc->m_readerIndex != -1;
  const bool readerKnown = haveReader && devices &&
                           devices->DeviceGet(static_cast<DWORD>(doc->m_readerIndex), readerInfo, FALSE, log);
  if (!haveReader) {
    givenSource = AnyNeedsProcessing(doc);
  } else if (readerKnown && readerInfo.Changer() != 0xFFFFFFFFu) {
    // A reader that belongs to a changer is not opened; its source is taken as given.
    givenSource = true;
  } else if (devices) {
    CCdxCDReader* reader = devices->CDReaderOpen(static_cast<DWORD>(doc->m_readerIndex), doc->m_blocksPerTransfer,
                                                 doc->m_readerRange, log, doc->m_abortEvent);
    if (reader) {
      CCdxMedium medium;
      if (readerKnown && readerInfo.m_Affinity == kCdxAffinityVirtual) {
        // A virtual drive has no disc to look at, so its medium is described by the source's name
        // and the suggested format; a real drive's medium goes by index.
        medium.SetName(doc->m_sourceName, TRUE);
        medium.SetSuggested(static_cast<ECdxSessionType>(doc->m_suggested[0]),
                            static_cast<ECdxCDMode>(doc->m_suggested[1]), static_cast<ECdxCDBlock>(doc->m_suggested[2]),
                            doc->m_suggested[3], 0);
      } else {
        medium.SetIndex(0, TRUE);
      }
      const BOOL present = reader->WaitReady(0, &medium, FALSE, nullptr);
      if (!present) {
        doc->m_sourceIsDVD = FALSE;
        doc->m_sourceRewritable = FALSE;
      }
      if (!doc->m_sourceChanged && present) {
        // Applies only while the changed mark is clear. No text is made, and the disc is not
        // mounted again on each periodic check.
        doc->m_sourceReady = sourceBefore;  // the same medium: nothing new to say
      } else if (!present) {
        doc->m_sourceTOC.Clear();
        // The mark stays set while the drive is empty, so the first check after a disc goes in
        // examines it.
        doc->m_sourceChanged = TRUE;
        sourceText = Text(254);
        sourceProduced = true;
      } else {
        // Set before the mount, this text remains if mounting or reading the layout fails.
        sourceText = Text(255);
        sourceProduced = true;
        DWORD flags = 0;
        if (medium.GetDataBase()) flags = 0xFFFFFFFEu;
        else if (!medium.GetName().IsEmpty() && doc->m_option[11]) flags = 0x10;
        if (reader->MediumMount(medium, flags)) {
          doc->m_sourceIsDVD = medium.IsDVD();
          doc->m_sourceRewritable = medium.IsErasable();
          // The target's kind and capacity may follow m_sourceIsDVD, so a newly mounted source
          // makes the target part below look again in this same call.
          doc->m_targetChanged = TRUE;
          const LONG state = medium.GetState();
          if (state == CDX_STATE_MIXED) {
            sourceText = Text(257);
          } else if (state >= 0 && reader->TOCRead(doc->m_sourceTOC, 0x300)) {
            sourceText = Describe(doc->m_sourceTOC, separator);
            // A blank disc is described but does not count as ready, as it holds nothing to copy.
            if (state != CDX_STATE_BLANK) doc->m_sourceReady = TRUE;
          }
          reader->MediumRelease(0);
        }
        // Cleared even when the mount failed, so an unreadable disc is not tried again until
        // something sets the mark.
        doc->m_sourceChanged = FALSE;
      }
      devices->CDReaderClose(reader, log);
    }
  }
  if (givenSource) {
    if (!doc->m_sourceChanged) {
      doc->m_sourceReady = sourceBefore;
    } else {
      sourceText = Text(304);
      sourceProduced = true;
      doc->m_sourceReady = TRUE;
      doc->m_sourceChanged = FALSE;
      // No disc was looked at, so the project's own flag decides the kind.
      doc->m_sourceIsDVD = doc->m_dvdFlag;
      doc->m_sourceRewritable = FALSE;
    }
  }
  sourceTextSet = sourceProduced;
  // Erasing and label printing need no source.
  if (!doc->m_sourceReady && (doc->m_writeMode == 16 || doc->m_writeMode == 8)) doc->m_sourceReady = TRUE;

  // --- the target ---
  const BOOL targetBefore = doc->m_targetReady;
  doc->m_targetReady = FALSE;
  bool targetProduced = false;
  bool givenTarget = false;
  CCdxDeviceInfo writerInfo;
  const bool haveWriters = !doc->m_writerIndexes.empty();
  // Only the first writer is looked up, and its properties stand for the whole group.
  const bool writerKnown = haveWriters && devices &&
                           devices->DeviceGet(doc->m_writerIndexes[0], writerInfo, FALSE, log);
  if (!haveWriters) {
    givenTarget = AnyNeedsProcessing(doc);
  } else if ((writerKnown && writerInfo.Changer() != 0xFFFFFFFFu) ||
             (haveReader && doc->m_writerIndexes[0] == static_cast<DWORD>(doc->m_readerIndex))) {
    // Besides a changer, this covers a drive that is both reader and writer: it may hold the
    // source disc now, so its content says nothing about the later target.
    givenTarget = true;
  } else if (devices) {
    // All chosen writers are opened together as one, and the check below is made on that one
    // writer.
    CArray<DWORD, DWORD> units;
    for (DWORD w : doc->m_writerIndexes) units.Add(w);
    CCdxCDWriter* writer = devices->CDWriterOpen(units, 1, static_cast<DWORD>(units.GetSize()),
                                                 doc->m_blocksPerTransfer, doc->m_writerRange, log, doc->m_abortEvent);
    if (writer) {
      CCdxMedium medium;
      // Either a DVD source or the mastering project calls for a DVD target; this picks type and
      // capacity where no real disc can be asked.
      const bool dvd = doc->m_sourceIsDVD || doc->GetProjectCode() == kDvdMastering;
      if (writerKnown && writerInfo.m_Affinity == kCdxAffinityVirtual) {
        medium.SetName(doc->m_targetNames.empty() ? "" : static_cast<LPCSTR>(doc->m_targetNames[0]), TRUE);
        // A virtual target is given a rewritable type and a network target a write-once type, each
        // with the capacity from the project.
        medium.SetType(dvd ? CDX_MEDIUM_DVDRW_SEQ : CDX_MEDIUM_CDRW);
        medium.SetSize(dvd ? doc->m_dvdCapacity : doc->m_cdCapacity);
      } else if (writerKnown && writerInfo.Network()) {
        medium.SetNetwork(writerInfo.m_NetInfo, TRUE);
        medium.SetType(dvd ? CDX_MEDIUM_DVDR : CDX_MEDIUM_CDR);
        medium.SetSize(dvd ? doc->m_dvdCapacity : doc->m_cdCapacity);
      } else {
        medium.SetIndex(0, TRUE);
      }
      const BOOL present = writer->WaitReady(0, &medium, FALSE, nullptr);
      doc->m_noMedium = !present;
      if (!present) {
        // With no medium to ask, the kind is derived from what the drive can do. The first match
        // wins, and a drive matching none of the tests counts as DVD rewritable.
        doc->m_targetSpeedBits = 0;
        if (writerInfo.Writer(6)) {
          doc->m_targetIsDVD = FALSE;
          doc->m_targetRewritable = FALSE;
        } else if (writerInfo.Rewritable(6)) {
          doc->m_targetIsDVD = FALSE;
          doc->m_targetRewritable = TRUE;
        } else if (writerInfo.m_Flags & 0x50000000u) {
          doc->m_targetIsDVD = TRUE;
          doc->m_targetRewritable = FALSE;
        } else {
          doc->m_targetIsDVD = TRUE;
          doc->m_targetRewritable = TRUE;
        }
      }
      if (!doc->m_targetChanged && present) {
        doc->m_targetReady = targetBefore;
      } else {
        // Starts as the text for an empty drive and is replaced as soon as more is known.
        targetText = Text(254);
        targetProduced = true;
        LONG state = CDX_STATE_NO_MEDIUM;
        if (!present) {
          doc->m_targetTOC.Clear();
        } else {
          targetText = Text(255);
          if (writer->MediumMount(medium, 0)) {
            doc->m_targetIsDVD = medium.IsDVD();
            doc->m_targetRewritable = medium.IsErasable();
            CArray<DWORD, DWORD> speeds;
            const BOOL askDrive = writerInfo.Reader(3) || writerInfo.Writer(3) || writerInfo.Rewritable(3);
            if (writer->WriteSpeedList(speeds, askDrive)) {
              // Each speed factor becomes a bit and equal ones fall together. The conversion
              // depends on m_targetIsDVD, which therefore has to be set from the mounted medium
              // first. If no list can be had, the earlier bits stay.
              DWORD bits = 0;
              for (INT_PTR i = 0; i < speeds.GetSize(); ++i) bits |= SpeedFactorToBit(speeds[i], doc->m_targetIsDVD);
              doc->m_targetSpeedBits = bits;
            }
            state = medium.GetState();
            if (state == CDX_STATE_MIXED) {
              targetText = Text(257);
            } else if (state >= 0 && writer->TOCRead(doc->m_targetTOC, 0x100)) {
              targetText = Describe(doc->m_targetTOC, separator);
              doc->m_targetReady = TRUE;
            }
            writer->MediumRelease(nullptr);
          }
          // An image file can always be written anew; it is no rewritable
          // disc, and its text does not call it one.
          const bool imageFile = writerKnown && (writerInfo.m_Affinity == kCdxAffinityVirtual || writerInfo.Network());
          if (medium.IsMounted() && medium.IsErasable() && !imageFile) {
            targetText += separator;
            targetText += Text(194);
          }
        }
        // What the write mode can do with what was found.
        const DWORD mode = doc->m_writeMode;
        const bool rewritable = medium.IsMounted() && medium.IsErasable();
        if (doc->m_targetReady) {
          // Mode 16 erases and so needs a rewritable disc; mode 2 is refused on a blank one.
          if ((mode == 16 && !rewritable) || (state == CDX_STATE_BLANK && mode == 2)) {
            doc->m_targetReady = FALSE;
          } else if (((state > 0 || state == CDX_STATE_UNKNOWN || state == CDX_STATE_MIXED) && !medium.IsErasable()) ||
                     (state < 0 && state != CDX_STATE_UNKNOWN && state != CDX_STATE_MIXED)) {
            // Reached with a medium that has content and cannot be erased, or with one of the
            // other negative states. Modes 1, 4 and 16 are refused here, while the remaining modes
            // stay ready.
            if (mode & (1 | 4 | 16)) {
              doc->m_targetReady = FALSE;
              // The exception for modes 1 and 4: a target whose layout is still writable is
              // accepted after all when the project has at least one layout.
              if (!(mode & 16) && doc->m_targetTOC.IsWritable() && !doc->m_tocList.empty()) doc->m_targetReady = TRUE;
            }
          }
        } else {
          // A mixed or unreadable layout does not rule out a mounted rewritable disc: modes 1, 4
          // and 16 may still use it if the unit's information can be had.
          CCdxDeviceInfo unit;
          if (writer->UnitInfoGet(0xFFFFFFFFu, unit, FALSE) && rewritable && (mode & (1 | 4 | 16)))
            doc->m_targetReady = TRUE;
        }
        // As with the source, an empty drive keeps the mark set, so the next disc is examined.
        doc->m_targetChanged = present ? FALSE : TRUE;
      }
      devices->CDWriterClose(writer, log);
    }
  }
  if (givenTarget) {
    if (!doc->m_targetChanged) {
      doc->m_targetReady = targetBefore;
    } else {
      targetText = Text(304);
      targetProduced = true;
      doc->m_targetReady = TRUE;
      doc->m_targetChanged = FALSE;
      doc->m_noMedium = FALSE;
      // With a reader, the target takes the kind of the source, already settled above in this
      // call; without one, the project's flag decides.
      doc->m_targetIsDVD = haveReader ? doc->m_sourceIsDVD : doc->m_dvdFlag;
      doc->m_targetRewritable = FALSE;
    }
  }
  targetTextSet = targetProduced;
  return doc->m_sourceReady && doc->m_targetReady;
}

// A mastering layout for the job tests: a layout model, its file-system
// source and image record, and a write preparation that records each call
// in the devices' trace ("P.Verify", "P.Filter(1)", "P.Capacity(90,1)" ...).
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "fake_devices.h"
#include "shell/write_preparation.h"
#include "layout/fs_database.h"
#include "layout/layout_model.h"
#include "shell/mivo_doc.h"

namespace jobtest {

class TestPreparation : public CWritePreparation {
 public:
  explicit TestPreparation(Trace& trace) : m_trace(trace) {
    record.m_flags = CDP_FLAG_ISO9660 | CDP_FLAG_JOLIET | CDP_FLAG_NO_TRAILER;
    record.m_capacity = 0xFFFFFFF0u;
    std::strcpy(record.m_volumeId, "LAYOUT");
    record.SetFileSystemInterface(&source);
  }
  // The layout's records are the preparation's: a run may have rebuilt
  // them, so they are freed from whatever rows the model holds at the end.
  ~TestPreparation() override {
    record.SetFileSystemInterface(nullptr);
    model.FreeRecords(model.FirstChild(0));
  }

  CLayoutModel* Layout() override { return &model; }
  CFSDataBase* Source() override { return &source; }
  CCdpImageData* ImageRecord() override { return &record; }
  HWND TreeWindow() override { return tree; }
  DWORD VerifySourceFiles() override {
    m_trace.Add("P.Verify");
    return filesLeft ? filesLeft() : model.totals.fileCount;
  }
  BOOL PrepareWrite(BOOL forJob) override {
    m_trace.Add("P.Prepare(" + std::to_string(forJob) + ")");
    if (onPrepare) onPrepare();
    return TRUE;
  }
  void LocateLayoutNodes() override { m_trace.Add("P.Locate"); }
  BOOL EraseTargetMedium() override {
    m_trace.Add("P.Erase");
    return TRUE;
  }
  void FilterSourceDrives(BOOL hide) override { m_trace.Add("P.Filter(" + std::to_string(hide) + ")"); }
  void UpdateCapacityStatus(int value, BOOL rebuild) override {
    m_trace.Add("P.Capacity(" + std::to_string(value) + "," + std::to_string(rebuild) + ")");
    if (onCapacity) onCapacity();
  }
  BOOL EraseFirst() override { return eraseFirst; }
  DWORD CapacityLimit() override { return capacityLimit; }

  CLayoutModel model;
  CFSDataBase source;
  CCdpImageData record;
  HWND tree = nullptr;
  BOOL eraseFirst = FALSE;
  DWORD capacityLimit = 360000;
  std::function<DWORD()> filesLeft;
  std::function<void()> onCapacity;
  std::function<void()> onPrepare;

 private:
  Trace& m_trace;
};

// The document's layouts for a layout of one session holding one data track
// on the image record: the target TOC, and the TOC list (entry 1 the target
// medium, blank with `capacity` blocks; entry 2 the layout).
inline void SetLayoutToc(CMivoDoc& doc, CCdpImageData& record, DWORD blocks = 3000, DWORD sessions = 1,
                         DWORD capacity = 360000) {
  CCdxTOC toc;
  toc.m_capacity = capacity;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  for (DWORD s = 0; s < sessions; ++s) {
    CCdxSession session;
    session.m_type = 1;
    CCdxTrack track;
    track.m_mode = 1;
    track.m_blockType = CDX_BLOCK_2048;
    track.m_size = track.m_length = blocks + 150;
    track.m_preGap = 150;
    track.m_control = 4;
    track.m_processing = 1;
    track.m_medium.SetDataBase(&record, TRUE);
    session.m_tracks.Add(track);
    toc.m_sessions.Add(session);
  }
  doc.m_targetTOC = toc;
  CCdxTOC blank;
  blank.m_capacity = capacity;
  doc.m_tocList = {CCdxTOC(), blank, toc};
}

}  // namespace jobtest

// The drive throughput test: writes a file of 641 blocks of 32 KB past the
// system's file cache on each chosen file system, reads it back timing every
// block, and shows the slowest block's rate and the average rate.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/treelist.h"

// One file system the test can write on.
struct ExpDrive {
  std::string folder;  // where the temporary file is made (the mount point)
  int type = 1;        // image: 1 fixed, 2 removable, 3 remote, 4 RAM disk, 5 unknown
};

// The rates of one measurement in KB/s: of the slowest block and the
// average; `timed` once a block took measurable time.
struct ExpSpeedRates {
  unsigned long long slowest = 0, average = 0;
  bool timed = false;
};
enum class ExpSpeedEnd { Done, Failed, Stopped };

// Writes 641 blocks of 32 KB into a temporary file ("~SV...") of the folder
// past the file cache, reads them back timing each, and deletes the file.
// After every eighth block `tick`(counter, reading, rates) is called (the
// counter grows by 100 per block up to 64,000); false from it stops the
// measurement.
using ExpSpeedTick = std::function<bool(unsigned long counter, bool reading, const ExpSpeedRates& rates)>;
ExpSpeedEnd ExpMeasureThroughput(const std::string& folder, const ExpSpeedTick& tick, ExpSpeedRates& rates);

class CExpTestSpeed : public CDialog {
 public:
  static constexpr UINT kTemplate = 353;
  static constexpr int kProgress = 1229;
  static constexpr int kStartStop = 1036;
  static constexpr int kList = 1227;
  static constexpr int kPercent = 1228;
  static constexpr UINT kBitmap = 354;
  static constexpr DWORD kBlock = 32768;
  static constexpr DWORD kBlocks = 641;

  explicit CExpTestSpeed(CWnd* parent);
  ~CExpTestSpeed() override;

  // The writable local file systems: block-device mounts the user can
  // write, and those of the home and temporary folders; at most 26.
  static std::vector<ExpDrive> ListDrives();

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnStartStop();
  void TestDrive(HTREEITEM row, int i, int n);
  void ShowProgress(DWORD value);

  // The rows of the list; ListDrives() unless set before DoModal.
  std::vector<ExpDrive> m_drives;
  COXTreeCtrl m_list;
  CProgressCtrl m_progress;
  CBitmap m_bitmap;
  CImageList m_images;
  BOOL m_stop = FALSE;
  BOOL m_running = FALSE;

 private:
  void Pump();
  void SetRates(HTREEITEM row, LPCTSTR slowest, LPCTSTR average);
};

// The source side of the compilation page: the drives of the device table
// that read discs, the options a scan reads a disc's TOC with, and the scan
// of one drive (TOC, then the CD database when asked).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/toc.h"
#include "image/cddb.h"
#include "win32/types.h"

class CCdxDeviceMgr;
class CCdxLog;

namespace compilation {

// One drive of the source tree.
struct SourceDrive {
  DWORD index = 0;
  std::string name;
  bool imageRecorder = false;
  DWORD capability = 0;  // read-capability bits 0x80 and 0x1000000
};
// The readers of the device table in its order; network recorders have no
// row. Every drive is held from the system while the project is open.
std::vector<SourceDrive> BuildDriveList(CCdxDeviceMgr& devices, CCdxLog* log);

// What the TOC read of a scan asks for, from the drive's read-capability
// word, the advanced page's options and the scan's reason.
struct ScanOptionInputs {
  DWORD capability = 0;
  bool isrc = false, cdText = false, indexes = false, pause = false;
  DWORD reason = 0;          // 1-5 from the source menu, 0 otherwise
  bool driveListBuilt = false;
};
DWORD ScanReadOptions(const ScanOptionInputs& in);

// The CD database side of a scan: whether to ask, and the chooser between
// several matches (the index chosen, -1 for none).
struct ScanLookup {
  bool ask = false;
  bool force = false;  // the scan's reason asked for the database
  std::function<int(const std::vector<CCdxCDDBEntry>&)> choose;
};

// Reads the disc in drive `index` (for the image recorder: the image at
// `image`): TOC with `options`, then the lookup, never for an image.
// False when the drive has no readable disc.
bool ScanSourceDisc(CCdxDeviceMgr& devices, DWORD index, DWORD options, const ScanLookup& lookup, CCdxTOC& toc,
                    LONG& identity, CCdxLog* log, const std::string& image = {});
// Whether drive `index` holds a disc now (one look, no waiting).
bool ProbeSourceDrive(CCdxDeviceMgr& devices, DWORD index, CCdxLog* log);

}  // namespace compilation

#include "ui/dialog.h"
#include "ui/treelist.h"

namespace compilation {

// The chooser between several matches of the CD database (template 130):
// title, artist and category per match; OK or a double-click takes the
// selected row.
class CCddbEntry : public CDialog {
 public:
  explicit CCddbEntry(std::vector<CCdxCDDBEntry> matches, CWnd* parent = nullptr)
      : CDialog(130, parent), m_matches(std::move(matches)) {}
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;

  COXTreeCtrl m_list;
  int m_result = -1;

 private:
  std::vector<CCdxCDDBEntry> m_matches;
};

}  // namespace compilation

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
  bool recorder = false;  // writes or rewrites discs
  DWORD capability = 0;   // read-capability bits 0x80 and 0x1000000
  // The group row the drive sits under (units of one changer, or a cluster
  // of like units): -1 none, else the number of the group in the list.
  int group = -1;
  std::string groupName;
  DWORD changer = 0xFFFFFFFFu;  // the changer record's index, for its group
};
// The readers of the device table in its order; network recorders have no
// row. Units of a changer, and units of a cluster, follow one group row.
// Every drive is held from the system while the project is open.
std::vector<SourceDrive> BuildDriveList(CCdxDeviceMgr& devices, CCdxLog* log);

// Which commands of the source tree's menu are enabled for one selected
// row: 3028 load into the preview, 3029 open an image or scan, 3030 close
// the image, 3032/3024/3025/3026 read again (plain, CD-Text, CD database,
// indexes), 3033 read again moving the pauses.
struct SourceMenuRow {
  DWORD kind = 0;  // 2 drive, 3 disc, 4 session, 5 track, 6 index
  bool imageRecorder = false;
  bool present = false;      // a disc (or image) of the drive is in the tree
  DWORD capability = 0;      // the drive's read-capability word
  bool audioTrack = false;   // track rows: an audio track
  bool audioImage = false;   // the image's first session is audio
  bool nativeImage = false;  // the image path ends in the native extension
};
struct SourceMenuState {
  bool preview = false, open = false, close = false, reread = false, cdText = false, cddb = false, indexes = false,
       pauses = false;
};
SourceMenuState SourceMenu(const SourceMenuRow& row);

// What the TOC read of a scan asks for, from the drive's read-capability
// word, the advanced page's options and the scan's reason.
struct ScanOptionInputs {
  DWORD capability = 0;
  bool isrc = false, cdText = false, indexes = false, pause = false;
  DWORD reason = 0;  // 1-5 from the source menu, 0 otherwise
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

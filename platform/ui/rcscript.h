// Reader for the drawing parts of a resource script: DIALOGEX with CONTROL
// and the short control statements, MENU/POPUP/MENUITEM, ACCELERATORS,
// BITMAP and ICON naming image files beside the script, and STRINGTABLE.
// Resource ids are numbers; style words are numbers or the usual symbolic
// names combined with "|" and "NOT". Version blocks, LANGUAGE and other
// statements are skipped. A malformed script is refused with the line of the
// first fault; nothing is guessed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32/types.h"

namespace qelui {

// One control of a dialog template. `cls` is the window class (Button,
// Edit, Static, ComboBox, ListBox, ScrollBar or a common-control class);
// the short statements are turned into the CONTROL form with the style bits
// their keyword implies.
struct RcControl {
  std::string cls;
  std::string text;
  int id = -1;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct RcDialog {
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string caption;
  std::string fontFace;
  int fontSize = 8;
  int menu = 0;
  std::vector<RcControl> controls;
};

struct RcMenuItem {
  std::string text;
  int id = 0;
  bool popup = false;
  bool separator = false;
  bool grayed = false;
  bool checked = false;
  std::vector<RcMenuItem> items;  // of a popup
};

struct RcMenu {
  int id = 0;
  std::vector<RcMenuItem> items;
};

// A toolbar: button size and the command of each button (0 for a
// separator); its images are the BITMAP of the same number, one per
// button that is not a separator, left to right.
struct RcToolbar {
  int id = 0;
  int cx = 16;
  int cy = 15;
  std::vector<int> buttons;
};

// Accelerator flags as the ACCEL structure keeps them.
enum : BYTE { kFVirtKey = 0x01, kFShift = 0x04, kFControl = 0x08, kFAlt = 0x10 };

struct RcAccel {
  BYTE flags = 0;
  WORD key = 0;
  WORD cmd = 0;
};

struct RcAccelTable {
  int id = 0;
  std::vector<RcAccel> entries;
};

class RcScript {
 public:
  // Parses the text; on failure returns false with "line N: reason" in
  // *error and keeps what was read before the fault out of the tables.
  bool Parse(const std::string& text, std::string* error);
  // Reads and parses a file; the image file names are taken relative to
  // the file's folder.
  bool Load(const std::string& path, std::string* error);

  const RcDialog* Dialog(int id) const;
  const RcMenu* Menu(int id) const;
  const RcAccelTable* Accelerators(int id) const;
  const RcToolbar* Toolbar(int id) const;
  // Full path of a BITMAP or ICON resource, empty when there is none.
  std::string BitmapPath(int id) const;
  std::string IconPath(int id) const;
  // Full path of a CURSOR resource (a ".cur" file), empty when there is none.
  std::string CursorPath(int id) const;
  // A STRINGTABLE entry; false when the script has none of that number.
  bool String(UINT id, std::string* out) const;

  const std::map<int, RcDialog>& Dialogs() const { return dialogs_; }

 private:
  std::string folder_;
  std::map<int, RcDialog> dialogs_;
  std::map<int, RcMenu> menus_;
  std::map<int, RcAccelTable> accels_;
  std::map<int, RcToolbar> toolbars_;
  std::map<int, std::string> bitmaps_;
  std::map<int, std::string> icons_;
  std::map<int, std::string> cursors_;
  std::map<UINT, std::string> strings_;
};

// Value of a symbolic style or virtual-key name used in scripts, or -1.
long long RcSymbol(const std::string& name);

// The process's resource modules as the UI layer sees them. A module is a
// parsed script; an instance handle names it. The "current" module is where
// CDialog and friends take their templates and strings from.
HINSTANCE RcLoadModule(const std::string& path, std::string* error);
void RcFreeModule(HINSTANCE module);
const RcScript* RcModule(HINSTANCE module);
void RcSetCurrentModule(HINSTANCE module);
HINSTANCE RcCurrentModule();
// A string of the current module (empty when missing).
std::string RcString(UINT id);

}  // namespace qelui

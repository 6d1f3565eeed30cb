// Which context menu of the layout tree a right click opens and which of its
// items it enables or greys. The menus keep their item states between
// openings: only the items listed here change.
#pragma once

#include <vector>

#include "mfc/cstring.h"
#include "win32/windows.h"

namespace layoutmenu {

enum class EMenu { Tree, IndexRow, SessionRead };

struct SItem {
  UINT id = 0;
  BOOL enabled = FALSE;
};

struct SChoice {
  EMenu menu = EMenu::Tree;
  std::vector<SItem> items;
};

// What the menus depend on of the focused row.
struct SRow {
  BOOL hasRecord = TRUE;
  CString text;           // the row's text (index rows carry their number in it)
  DWORD parentPause = 0;  // index rows: the pause of the parent track's audio record
  CString tag;            // the record's name field
  LONG kind = 0;
  BOOL notSaved = FALSE;
  BOOL hasAudio = FALSE;
  LONG firstChildKind = -1;  // -1: no child
  BOOL firstChildHasAudio = FALSE;
  BOOL firstChildIsPlaceholder = FALSE;  // kind 60 rows: text string 7454
};

// What they depend on of the layout and the document.
struct SState {
  int selected = 1;
  DWORD layoutMode = 0;
  int discKind = 0;
  int clipboardState = 0;
  BOOL clipboardPaths = FALSE;
  BOOL eraseBeforeWrite = FALSE;
  BOOL targetReady = FALSE;
  BOOL destinationChanged = FALSE;
};

SChoice Choose(const SRow& row, const SState& state);

}  // namespace layoutmenu

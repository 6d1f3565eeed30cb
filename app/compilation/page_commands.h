// The compilation page's side of its workers and of the preview dialog: what
// a start hands to the writing and preview workers (the page's drives, marks,
// disc question, settings and the tracks to play), and the program-wide
// installation of both workers and of the preview pane.
#pragma once

#include <array>
#include <vector>

#include "compilation/run_preview.h"
#include "compilation/run_write.h"
#include "ui/treelist.h"

namespace compilation {

class CWave;
class CDoc6View;

// Page commands of the context menus, the preview and the tray.
constexpr UINT kCmdLoadTargetPreview = 1974, kCmdMenuDelete = 1975, kCmdRenameRow = 1976, kCmdAddIndex = 1980,
               kCmdEditLength = 1981, kCmdRowProperties = 1982, kCmdTray = 1990, kCmdCopySources = 3027,
               kCmdLoadSourcePreview = 3028, kCmdExpandSource = 3031;
// Posted by the rename command: the selected row's name is edited.
constexpr UINT kWmRenameRow = 2125;
// Sent by a worker to the page: the identities of the discs in the drives
// are read on the page's thread (the source tree's scans live there).
constexpr UINT kCmdDriveIdentities = 1733;
// What the rows of the target tree can address.
constexpr DWORD kRowMaxTargets = 127, kRowMaxSessions = 63, kRowMaxIndexes = 99;
// Event: a project held more than the rows can address; the rest was left out.
constexpr UINT kTextProjectCut = 6522;
// The timers of the next and previous commands during a preview.
constexpr UINT_PTR kTimerNext = 20, kTimerPrevious = 21;
constexpr UINT kNextPreviousDelayMs = 700;

// What one page keeps for its runs. The page owns it; a run's session
// points at its two parts until the run ends.
struct PageLinks {
  PageLinks();
  ~PageLinks();
  PageLinks(const PageLinks&) = delete;
  PageLinks& operator=(const PageLinks&) = delete;

  WritePage write;
  PreviewPage preview;
  // The tracks loaded into the preview dialog (commands 1974 and 3028);
  // copied into the preview's TOC at each start.
  CCdxTOC loaded;
  // The row the preview plays now (target tree or source tree).
  HTREEITEM highlighted = nullptr;
  bool highlightInSource = false;
  // Next/previous presses waiting for their timer.
  std::array<bool, 2> pending{false, false};
  // Filled on the page's thread for a worker that asked.
  std::vector<DWORD> identities;
};

// Puts the writing and preview workers into the seam and makes the preview
// pane (dialog 7272) of every compilation view. The program calls it once.
void InstallCompilationRun();

// The identity of the disc a scanned source TOC was read from (0: none).
DWORD SourceIdentity(const CCdxTOC& toc);

}  // namespace compilation

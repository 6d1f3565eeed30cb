// Test support of the window layer for the mastering, layout and copy
// views' tests: what their rows, tabs, labels, progress bars and cursors
// show, drops of text, the number pad's Enter, the keyboard's held keys,
// the file dialog answered, and which display the test runs on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/testkit/input.h"

namespace qeluitest {

// A left click in the middle of the window, as a user clicks a button.
void ClickMiddle(HWND w);
// The path of the first row of a list or tree window, top to bottom and
// each row before the rows below it (closed rows' too), for which `match`
// holds; empty when none does.
std::vector<int> FindRow(HWND w, const std::function<bool(const std::vector<int>&)>& match);
// The picture the list or tree window's current row shows in its first
// column, drawn as a selected row is, at `size` pixels square; empty when
// there is no current row or it shows none.
Picture CurrentRowIcon(HWND w, int size = 16);
// Text (not files) dragged from another program and dropped at `at` of
// `w`'s client area: the enter, the move and the drop. True when the
// window took it.
bool DropText(HWND w, POINT at, const std::string& text);
// The Enter key of the number pad, to the window.
void KeypadEnter(HWND w);
// The in-place editor (a visible "Edit" child) a list or tree window has
// open over one of its rows; null when none is open.
HWND InPlaceEditor(HWND w);
// The height in pixels of a line of the window's font.
int LineHeight(HWND w);
// Whether the pointer over the window shows a cursor the window set for
// itself (rather than the one of the window below it); which one it is,
// frame_driver's ShowsCursor tells.
bool HasOwnCursor(HWND w);
// Whether the keyboard, asked now, holds all the modifier keys `mods`
// (kShift, kControl, kAlt or'ed).
bool KeyboardHolds(unsigned mods);
// The text a static control (a label) shows; none when the window is no
// label.
std::optional<std::string> LabelText(HWND w);
// Calls `seen` with every value the progress bar takes, as it takes it,
// while the returned watch lives.
std::shared_ptr<void> WatchProgress(HWND bar, std::function<void(int)> seen);
// What the file dialog showed when it came up.
struct FileDialogSeen {
  bool up = false;
  std::string title, folder;         // its caption and the folder it shows
  std::vector<std::string> filters;  // its file type filters, in order
};
// Answers the next file dialog while the returned answerer lives, as a
// user does, noting in `seen` what it showed: types `path` into its file
// name box and presses Open, or presses Cancel when `path` is empty. A
// dialog that does not take the name stays up: it is then cancelled, so
// that a check fails instead of the test waiting for ever.
std::shared_ptr<void> AnswerFileDialogNoting(const std::string& path, FileDialogSeen& seen);
// The picture the tab row `tabs` shows beside the title of tab `tab`, at
// `size` pixels square; empty when the tab shows none.
Picture TabIcon(HWND tabs, int tab, int size = 16);
// The image `index` of the image list, as it is drawn.
Picture ImageListPicture(HIMAGELIST list, int index);
// Whether the test runs without a screen (the headless platform) rather
// than on an X display.
bool Headless();

}  // namespace qeluitest

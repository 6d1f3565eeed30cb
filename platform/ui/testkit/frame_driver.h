// Test support of the window layer for a program's main window and what
// stands in it: project (MDI) windows, the menu bar's pop-ups, tab bars,
// status bar panes, scroll bars, list headers, and where windows stand on
// the screen and how much of them shows. Addressed by window handle; the
// toolkit underneath stays out of the tests.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"
#include "ui/testkit/input.h"

namespace qeluitest {

// Lets events run (posted messages, timers, the window system's answers)
// for `ms` milliseconds.
void Wait(int ms);
// Ends one run of the program's message loop: a quit posted from inside
// the loop, the loop run until it arrives.
void RunLoopUntilQuit();
// Whether the window system has given `top`'s window the keyboard (a
// dialog just closed may still hold it for a moment: keys sent to the
// display then would not reach `top`).
bool DisplayGaveKeyboard(HWND top);

// The window of `top`'s window that has (or gets when `top` is next
// active) the keyboard focus; null when none of its windows has it.
HWND FocusWithin(HWND top);

// An entry of the open pop-up menu (separators left out).
struct MenuEntry {
  std::string text;
  bool enabled = false;
  bool checked = false;
  bool subMenu = false;  // opens a menu of its own
};
std::vector<MenuEntry> PopupEntries();

// The first tab bar within `w` (a tabbed view's page tabs): its number
// of tabs (-1 when there is none), and a click on the middle of a tab.
int TabBarCount(HWND w);
void ClickTabBarTab(HWND w, int index);

// A pane of a status bar as the user sees it: its text, its rectangle in
// the bar, the room its frame and indent leave the text, the width the
// text takes, and whether the pane shows whole.
struct StatusPane {
  std::string text;
  RECT rect{};
  int room = 0;
  int textWidth = 0;
  bool whole = false;
};
std::vector<StatusPane> StatusPanes(HWND bar);

// The part of the window the screen shows (what no window it lies in
// clips), in its client co-ordinates; empty when nothing shows.
RECT ShownRect(HWND w);
// Whether all of the window shows.
bool ShownWhole(HWND w);
// Whether the window shows: it and every window it lies in are shown (a
// modal dialog once its loop has shown it).
bool Showing(HWND w);
// Whether the window shows once `ancestor` (a window it lies in) shows.
bool ShowingWithin(HWND w, HWND ancestor);
// Whether the window system shows the top-level window holding `w`.
bool Exposed(HWND w);
// A top-level window's rectangle with the window manager's frame and title,
// in screen co-ordinates.
RECT FrameRect(HWND w);
// The part of the screen the window stands on that windows may take (the
// panels and docks left out), in screen co-ordinates.
RECT ScreenWorkArea(HWND w);
// What the screen shows, all of it.
Picture GrabScreen();
// Saves the part `r` (screen or picture co-ordinates) of a picture as PNG.
bool SavePicturePart(const Picture& picture, const RECT& r, const std::string& path);

// A top-level window moved and sized as a user drags its title bar and its
// frame's corner: the frame's corner to `frameCorner` (screen
// co-ordinates), the client area to `size`.
void DragFrameTo(HWND w, POINT frameCorner, SIZE size);

// Project windows of a frame with several documents. The rectangle of a
// project window with its frame and title, in the co-ordinates of the area
// the windows stand in; that area's size (the part that shows the windows,
// or with `withBars` the whole area, its scroll bars' room included); the
// windows back to front; the one the area holds active.
RECT MdiChildRect(HWND child);
SIZE MdiAreaSize(HWND frame, bool withBars = false);
std::vector<HWND> MdiChildrenBackToFront(HWND frame);
HWND MdiActiveChild(HWND frame);
// The user resizes a project window's frame, or moves and sizes it (`r` in
// the area's co-ordinates), or minimises, maximises or restores it by its
// title bar's buttons (SW_MINIMIZE, SW_MAXIMIZE, SW_RESTORE); whether it is
// minimised.
void ResizeMdiChild(HWND child, SIZE size);
void PlaceMdiChild(HWND child, const RECT& r);
void ShowMdiChild(HWND child, int how);
bool MdiChildMinimized(HWND child);
// A letter or digit key sent to the area the project windows stand in: how
// many key presses the area received.
int KeyToMdiArea(HWND frame, UINT vk);

// The user clicks the trough of a scroll view's bar next to its far arrow
// until the bar stops moving (each click moves it by a page). Nothing when
// the bar does not show.
void ClickScrollBarToItsEnd(HWND scrollView, bool vertical);

// The width in pixels the program's default font gives `text`.
int DefaultTextWidth(const std::string& text);
// The height of a line of text in the window's font.
int TextHeight(HWND w);

// The text on the clipboard (empty when it holds none), and text put on it
// as another program puts it there.
std::string ClipboardText();
void PutOnClipboard(const std::string& text);

// The text a label window draws (which may be shorter than its text).
std::string DrawnText(HWND w);

// A white picture of `width` x `height` pixels with a device context that
// draws on it, as a window's painting does; what is drawn is read back
// while the painting goes on and after it has ended.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC Dc() const { return m_dc; }
  // Ends the painting (the context is deleted first by its user).
  void End();
  Picture Read() const;

 private:
  struct Impl;
  Impl* m_impl;
  HDC m_dc = nullptr;
};
// The colour of a pixel of a picture.
inline COLORREF ColourAt(const Picture& p, int x, int y) {
  const uint32_t c = p.At(x, y);
  return RGB(Red(c), Green(c), Blue(c));
}

// An image of one colour added to an image list, as a picture the program
// made; its index.
int AddSolidImage(HIMAGELIST list, int cx, int cy, COLORREF colour);
// The desktop's name of a file's type, by the file name's extension or by
// the type's MIME name.
std::string TypeNameOfFile(const std::string& name);
std::string TypeNameOfMime(const std::string& mime);

// Whether the mouse pointer over the window shows `cursor` (its picture
// and its hot spot).
bool ShowsCursor(HWND w, HCURSOR cursor);

// Whether a window of its own (a toolbar's button) lies under the point of
// `w`'s client area.
bool ChildUnder(HWND w, POINT at);

// Whether a scroll view shows its vertical (or horizontal) scroll bar.
bool ScrollBarShown(HWND scrollView, bool vertical);

// The windows directly within `w` as the screen nests them (top-level
// windows and hidden ones left out).
std::vector<HWND> ShownChildWindows(HWND w);

// The column headers shown within `w`: each header's number of columns,
// the width of its columns together and the width of the rows under it.
struct ColumnHeader {
  int columns = 0;
  int width = 0;
  int room = 0;
};
std::vector<ColumnHeader> ShownColumnHeaders(HWND w);

}  // namespace qeluitest

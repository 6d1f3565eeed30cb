// Test support of the window layer: the mouse, keyboard and drops a user
// sends, addressed by window handle and client point, and what the screen
// shows back (pictures, the focus, pop-ups, tool tips). Tests of the
// programs drive their windows through these and never reach the toolkit
// underneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/afxwin.h"

namespace qeluitest {

// Mouse buttons (or'ed where several are held) and modifier keys.
enum MouseButton : int { kLeftButton = 1, kRightButton = 2, kMiddleButton = 4 };
enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4 };

// Mouse input at `at`, a point in `w`'s client co-ordinates. The event goes
// to the deepest visible window under that point, as the screen routes it
// (the rows area of a list rather than the list's frame); a press holds
// that window until the release, as a held button does.
void MouseClick(HWND w, POINT at, int button = kLeftButton, unsigned mods = 0);
void MouseDoubleClick(HWND w, POINT at, int button = kLeftButton, unsigned mods = 0);
void MousePress(HWND w, POINT at, int button = kLeftButton, unsigned mods = 0);
// A move with `buttons` held; while a press holds a window the move goes
// to it (the point still given in `w`'s co-ordinates).
void MouseMove(HWND w, POINT at, int buttons = 0, unsigned mods = 0);
void MouseRelease(HWND w, POINT at, int button = kLeftButton, unsigned mods = 0);
// A turn of the wheel: `delta` in eighths of a degree (120 a notch, up or
// away from the user positive).
void Wheel(HWND w, POINT at, int delta, unsigned mods = 0);
// Press at `from` in `source`, a move past the drag distance, moves over
// `target` to `to` (its client co-ordinates), the release there.
void Drag(HWND source, POINT from, HWND target, POINT to, int button = kLeftButton, unsigned mods = 0);
// Files dragged from a file manager and dropped at `at`: the enter, the
// move and the drop a file manager's drag sends. True when the window took
// the drop.
bool DropFiles(HWND w, POINT at, const std::vector<std::string>& paths, unsigned mods = 0);

// The middle of the window's client area.
POINT Middle(HWND w);

// Rows of a list or tree window, a row named by its path of positions
// from the top (one position for a list's row; {} the top itself).
// The row's rectangle in the window's client co-ordinates, scrolled into
// view first; empty when there is no such row.
RECT RowRect(HWND w, const std::vector<int>& path, int column = 0);
// The rectangle of the current (focused) row; empty when none is.
RECT CurrentRowRect(HWND w);
// The number of rows below the row (the top rows for {}), the text of a
// row's column, and the path of the current row (empty when none).
int RowCount(HWND w, const std::vector<int>& path = {});
std::string RowText(HWND w, const std::vector<int>& path, int column = 0);
std::vector<int> CurrentRow(HWND w);
inline POINT MiddleOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Keys by virtual-key code (VK_RETURN, 'A'...). `w` null: the key goes where
// the keyboard's input goes: an open pop-up menu, else the focused window.
void KeyClick(HWND w, UINT vk, unsigned mods = 0);
void KeyPress(HWND w, UINT vk, unsigned mods = 0);
void KeyRelease(HWND w, UINT vk, unsigned mods = 0);
// Types the UTF-8 text character by character.
void TypeText(HWND w, const std::string& text);

// The window with the keyboard focus; null when none has it.
HWND Focused();
// The active top-level window; null when none is active.
HWND ActiveWindow();
// Waits (letting events run) until `w` is the active window; false when it
// did not become active within the window system's usual time.
bool WaitActive(HWND w);
// Makes `w` the active window, as a click on its title does.
void Activate(HWND w);
// Whether a pop-up menu is open, and the texts of its entries.
bool PopupShown();
std::vector<std::string> PopupTexts();

// What the window shows, as a user sees it on the screen.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
  bool Empty() const { return pixels.empty(); }
};
// The window drawn at `scale` (device pixels per point).
Picture Grab(HWND w, int scale = 1);
// The red, green and blue parts of a pixel.
inline int Red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int Green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int Blue(uint32_t p) { return static_cast<int>(p & 0xFF); }

// The tool tip shown when the mouse rests at `at` over `w` (the help event
// the resting pointer sends); its text, empty when none shows.
std::string ToolTipAt(HWND w, POINT at);
bool ToolTipShown();
void HideToolTip();

// The width in pixels the window's font gives `text`.
int TextWidth(HWND w, const std::string& text);

}  // namespace qeluitest

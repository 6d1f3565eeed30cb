// Test support of the window layer: drives controls by id the way a user's
// mouse and keyboard would (through Qt's input events, so the notifications
// reach the parent as they would on a screen), loads a resource script for a
// test, and records the message boxes shown.
#pragma once

#include <string>
#include <vector>

#include "ui/afxwin.h"

namespace qeluitest {

// Headless Qt (QT_QPA_PLATFORM=offscreen unless set), the layer's classes,
// and a message-box handler that records and answers the default button.
void Init();

// Writes `script` into a fresh file of a fresh temporary folder, loads it as
// a resource module and makes it current. Returns the module.
HINSTANCE UseScript(const std::string& script);
// Loads the real English module of the program ("rkw1033.rc" in the output
// folder) and makes it current.
HINSTANCE UseProgramModule();

// The message boxes shown since the last call (text of each), cleared.
std::vector<std::string> TakeMessageBoxes();

HWND Item(CWnd* dialog, int id);
void Click(CWnd* dialog, int id);
void DoubleClick(CWnd* dialog, int id);
// Selects the edit's text and types `text` over it, key by key.
void Type(CWnd* dialog, int id, const std::string& text);
// A key by virtual-key code (VK_RETURN, 'A'...) to the control.
void Key(CWnd* dialog, int id, UINT vk);
// The up (or down) arrow of an up-down control.
void ClickSpin(CWnd* dialog, int id, bool up);
// Moves a combo box's selection with the keyboard to `index`.
void ChooseCombo(CWnd* dialog, int id, int index);
// Clicks the list box row.
void ClickListRow(CWnd* dialog, int id, int row);
// Ticks or clears a check list box row's check box: a click on the row, then
// the space bar.
void TickListRow(CWnd* dialog, int id, int row);
// Clicks (or double-clicks) a row of a list view.
void ClickListViewRow(CWnd* dialog, int id, int row, bool twice = false);
// Ticks or clears a row's check box as a user does: a click on the row,
// then the space bar.
void TickListViewRow(HWND list, int row);
// Clicks a column header of a list view.
void ClickListViewHeader(HWND list, int column);
// Clicks a tab of a property sheet.
void ClickTab(CPropertySheet* sheet, int index);
// Lets queued events (posted messages, timers that are due) run.
void Pump();
// Saves the window as <name>@1x.png and <name>@2x.png in the folder
// QEL_UI_SNAPSHOT_DIR names (nothing when it is unset).
void Snap(CWnd* wnd, const std::string& name);
// What is wrong with the access keys of a menu and its pop-ups, one line per
// fault: an item (or pop-up) without a key ("&" before a letter; "&&" is a
// plain "&"), or two entries of one pop-up with the same key (case aside).
// Empty when every entry has a key of its own.
std::vector<std::string> MenuAccessKeyFaults(HMENU menu);

}  // namespace qeluitest

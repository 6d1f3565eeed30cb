// Menus with images: a menu loaded from the resource module whose items
// show the image of the same command from a toolbar resource (the TOOLBAR's
// buttons in order against its BITMAP's images). Qt draws the items, so
// measuring and drawing are answered here for callers that ask; keyboard
// shortcuts (the letter after "&") are found for WM_MENUCHAR.
#pragma once

#include "ui/commctrl_defs.h"
#include "ui/menu.h"

#ifndef MNC_IGNORE
#define MNC_IGNORE 0
#define MNC_CLOSE 1
#define MNC_EXECUTE 2
#define MNC_SELECT 3
#endif
class BCMenu : public CMenu {
 public:
  BCMenu() = default;
  ~BCMenu();

  BOOL LoadMenu(UINT id);
  // Attaches the images of toolbar resource `id` to the menu's commands;
  // FALSE when there is no such toolbar or bitmap.
  BOOL LoadToolbar(UINT id);
  // Attaches one image to a command (all its items).
  BOOL ModifyODMenu(UINT id, const QPixmap& image);
  // TRUE when `menu` is this menu or one of its pop-ups.
  BOOL IsMenu(HMENU menu) const;
  static BOOL IsMenu(CMenu* owner, HMENU menu);
  // Size of an item: its text width plus room for the image and margins.
  void MeasureItem(LPMEASUREITEMSTRUCT mis);
  // Draws an item into the context (its image and text).
  void DrawItem(LPDRAWITEMSTRUCT dis);
  // WM_MENUCHAR: the item of `menu` whose text has "&<ch>", as
  // MAKELRESULT(position, MNC_EXECUTE); 0 when none.
  static LRESULT FindKeyboardShortcut(UINT ch, UINT flags, CMenu* menu);
};

// The tray and browse buttons of the copy projects' pages: the kit's bitmap
// button, loaded with a bitmap of the resource module and a tool tip text.
#pragma once

#include "ui/afxwin.h"

class COXBitmapButtonEx : public COXBitmapButton {
 public:
  // Takes the dialog's control `id`, gives it `bitmapId` and the tool tip
  // text `tipId`. FALSE when the dialog has no such control.
  BOOL Attach(CWnd* dialog, UINT id, UINT bitmapId, UINT tipId) {
    if (!m_hWnd && !SubclassDlgItem(id, dialog)) return FALSE;
    LoadBitmap(bitmapId);
    SetToolTip(TRUE);
    SetToolTipText(qelui::RcString(tipId).c_str());
    return TRUE;
  }
};

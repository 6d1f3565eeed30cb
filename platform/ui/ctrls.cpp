#include "ui/ctrls.h"

#include <QWidget>

BOOL COXBitmapButton::LoadBitmap(UINT bitmapId, BOOL, COLORREF) {
  HBITMAP b = qelui::LoadBitmapResource(static_cast<int>(bitmapId));
  if (!b) return FALSE;
  SetBitmap(b);
  return TRUE;
}

BOOL COXBitmapButton::SetToolTipText(LPCTSTR text) {
  QWidget* w = GetWidget();
  if (!w) return FALSE;
  w->setToolTip(QString::fromUtf8(text ? text : ""));
  return TRUE;
}

std::string COXBitmapButton::GetToolTipText() const {
  QWidget* w = GetWidget();
  return w ? w->toolTip().toStdString() : std::string();
}

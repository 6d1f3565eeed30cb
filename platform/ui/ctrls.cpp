/*
 * Keeps the picture button's bitmap and writes tool tips and palette colours for both control
 * classes. A newly loaded bitmap replaces the old one in the window first, so the swap message
 * goes out while the old one is still alive. Tips and colours go straight to the Qt widget behind
 * the window: a tip is refused when there is no widget, while a colour is remembered all the same.
 */
#include "ui/ctrls.h"

#include <QPalette>
#include <QWidget>

COXBitmapButton::~COXBitmapButton() {
  // The window (when still there) stops showing the bitmap before it goes.
  if (m_hWnd && m_bitmap) SetBitmap(nullptr);
  FreeBitmap();
}

void COXBitmapButton::FreeBitmap() {
  if (m_bitmap) qelui::DeleteBitmap(m_bitmap);
  m_bitmap = nullptr;
}

void COXBitmapButton::PostNcDestroy() {
  FreeBitmap();
  CButton::PostNcDestroy();
}

BOOL COXBitmapButton::LoadBitmap(UINT bitmapId, BOOL, COLORREF) {
  HBITMAP b = qelui::LoadBitmapResource(static_cast<int>(bitmapId));
  // A failed load leaves the former bitmap shown and still owned.
  if (!b) return FALSE;
  SetBitmap(b);
  FreeBitmap();
  m_bitmap = b;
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

namespace {}  // namespace

void COXStatic::SetTextColor(COLORREF color, BOOL redraw) {
  m_text = color;
  if (QWidget* w = GetWidget()) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, qelui::ColorOf(color));
    w->setPalette(p);
    if (redraw) w->update();
  }
}

void COXStatic::SetBkColor(COLORREF color, BOOL redraw) {
  m_bk = color;
  if (QWidget* w = GetWidget()) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, qelui::ColorOf(color));
    w->setPalette(p);
    // Qt paints the Window colour behind such a widget only when auto fill is on.
    w->setAutoFillBackground(true);
    if (redraw) w->update();
  }
}

BOOL COXStatic::SetToolTipText(LPCTSTR text) {
  QWidget* w = GetWidget();
  if (!w) return FALSE;
  w->setToolTip(QString::fromUtf8(text ? text : ""));
  return TRUE;
}

std::string COXStatic::GetToolTipText() const {
  QWidget* w = GetWidget();
  return w ? w->toolTip().toStdString() : std::string();
}

#include "ui/plainwin.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/rcscript.h"
#include "ui/wndimpl.h"

namespace {

// A modal dialog whose messages go to a dialog procedure first.
class ProcDialog : public CDialog {
 public:
  ProcDialog(UINT id, CWnd* parent, DLGPROC proc, LPARAM param) : CDialog(id, parent), proc_(proc), param_(param) {}

  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_INITDIALOG) return proc_(m_hWnd, WM_INITDIALOG, wp, param_);
    if (proc_(m_hWnd, msg, wp, lp)) return TRUE;
    return CDialog::WindowProc(msg, wp, lp);
  }
  void OnOK() override { EndDialog(IDOK); }

 private:
  DLGPROC proc_;
  LPARAM param_;
};

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateId, HWND parent, DLGPROC proc, LPARAM param) {
  if (!proc || !IS_INTRESOURCE(templateId)) return -1;
  qelui::EnsureApp();
  UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(templateId));
  ProcDialog dialog(id, parent ? CWnd::FromHandle(parent) : nullptr, proc, param);
  return dialog.DoModal();
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog));
  if (!d) return FALSE;
  d->EndDialog(static_cast<int>(result));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Notification-area icons

namespace {

struct TrayIcon {
  qelui::TrayIconState state;
  std::unique_ptr<QSystemTrayIcon> shown;  // with a desktop tray only
};

std::vector<std::unique_ptr<TrayIcon>>& Icons() {
  static std::vector<std::unique_ptr<TrayIcon>> icons;
  return icons;
}

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

void Apply(TrayIcon* icon, const NOTIFYICONDATAA* d) {
  qelui::TrayIconState& s = icon->state;
  if (d->uFlags & NIF_MESSAGE) s.callback = d->uCallbackMessage;
  if (d->uFlags & NIF_ICON) s.hasIcon = d->hIcon != nullptr;
  if (d->uFlags & NIF_TIP) s.tip = FieldText(d->szTip, sizeof d->szTip);
  if (d->uFlags & NIF_INFO) {
    s.balloonText = FieldText(d->szInfo, sizeof d->szInfo);
    s.balloonTitle = FieldText(d->szInfoTitle, sizeof d->szInfoTitle);
    s.balloonIcon = d->dwInfoFlags & 0xF;
  }
  if (!icon->shown) return;
  if ((d->uFlags & NIF_ICON) && d->hIcon) icon->shown->setIcon(qelui::IconOf(d->hIcon));
  if (d->uFlags & NIF_TIP) icon->shown->setToolTip(QString::fromUtf8(s.tip.c_str()));
  if ((d->uFlags & NIF_INFO) && !s.balloonText.empty()) {
    QSystemTrayIcon::MessageIcon kind = s.balloonIcon == NIIF_WARNING ? QSystemTrayIcon::Warning
                                        : s.balloonIcon == NIIF_ERROR ? QSystemTrayIcon::Critical
                                                                      : QSystemTrayIcon::Information;
    icon->shown->showMessage(QString::fromUtf8(s.balloonTitle.c_str()), QString::fromUtf8(s.balloonText.c_str()), kind);
  }
}

}  // namespace

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
  if (!data) return FALSE;
  qelui::EnsureApp();
  auto& icons = Icons();
  auto it = std::find_if(icons.begin(), icons.end(), [&](const std::unique_ptr<TrayIcon>& i) {
    return i->state.owner == data->hWnd && i->state.id == data->uID;
  });
  switch (message) {
    case NIM_ADD: {
      if (it != icons.end()) return FALSE;
      auto icon = std::make_unique<TrayIcon>();
      icon->state.owner = data->hWnd;
      icon->state.id = data->uID;
      if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon->shown = std::make_unique<QSystemTrayIcon>();
        HWND owner = data->hWnd;
        UINT id = data->uID;
        QObject::connect(icon->shown.get(), &QSystemTrayIcon::activated,
                         [owner, id](QSystemTrayIcon::ActivationReason why) {
                           qelui::ClickTrayIcon(owner, id, why == QSystemTrayIcon::Context);
                         });
      }
      Apply(icon.get(), data);
      if (icon->shown) icon->shown->show();
      icons.push_back(std::move(icon));
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == icons.end()) return FALSE;
      Apply(it->get(), data);
      return TRUE;
    case NIM_DELETE:
      if (it == icons.end()) return FALSE;
      icons.erase(it);
      return TRUE;
    default: return FALSE;
  }
}

BOOL SetForegroundWindow(HWND window) {
  QWidget* w = qelui::Widget(window);
  if (!w) return FALSE;
  w = w->window();
  w->raise();
  w->activateWindow();
  return TRUE;
}

namespace qelui {

bool ClickTrayIcon(HWND owner, UINT id, bool context) {
  for (const auto& i : Icons()) {
    if (i->state.owner != owner || i->state.id != id) continue;
    if (i->state.callback && ::IsWindow(owner))
      ::PostMessageA(owner, i->state.callback, id, context ? WM_RBUTTONUP : WM_LBUTTONDOWN);
    return true;
  }
  return false;
}

std::vector<TrayIconState> TrayIcons() {
  std::vector<TrayIconState> out;
  for (const auto& i : Icons()) out.push_back(i->state);
  return out;
}

}  // namespace qelui

#include "ui/clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QThread>
#include <cstring>
#include <string>

#include "ui/wnd.h"

namespace {

bool g_open = false;
HWND g_owner = nullptr;
HGLOBAL g_given = nullptr;  // the block GetClipboardData handed out

bool OnUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

void DropGiven() {
  if (g_given) GlobalFree(g_given);
  g_given = nullptr;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  qelui::EnsureApp();
  if (!OnUiThread() || g_open) return FALSE;
  g_open = true;
  g_owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  if (!g_open) return FALSE;
  DropGiven();
  g_open = false;
  g_owner = nullptr;
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!g_open) return FALSE;
  DropGiven();
  QApplication::clipboard()->clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  if (!g_open || format != CF_TEXT || !memory) return nullptr;
  auto* block = static_cast<const char*>(GlobalLock(memory));
  if (!block) return nullptr;
  const size_t size = GlobalSize(memory);
  std::string text(block, strnlen(block, size));
  GlobalUnlock(memory);
  QString q = QString::fromUtf8(text);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QApplication::clipboard()->setText(q);
  GlobalFree(memory);  // the clipboard owns the block from now on
  return memory;
}

HANDLE GetClipboardData(UINT format) {
  if (!g_open || format != CF_TEXT) return nullptr;
  QString q = QApplication::clipboard()->text();
  if (q.isNull()) return nullptr;
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  q.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  const QByteArray bytes = q.toUtf8();
  DropGiven();
  g_given = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes.size()) + 1);
  if (!g_given) return nullptr;
  auto* p = static_cast<char*>(GlobalLock(g_given));
  std::memcpy(p, bytes.constData(), static_cast<size_t>(bytes.size()));
  p[bytes.size()] = '\0';
  GlobalUnlock(g_given);
  return g_given;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  qelui::EnsureApp();
  return format == CF_TEXT && OnUiThread() && !QApplication::clipboard()->text().isEmpty();
}

// The screen saver held off through the session bus's screen-saver service.
#include "ui/screensaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace qelui {
namespace {

// The service's cookie of this process's request.
uint g_inhibitCookie = 0;

}  // namespace

bool InhibitScreenSaver(bool on, const std::string& program, const std::string& reason) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                       bus);
  if (!saver.isValid()) return false;
  if (on) {
    QDBusReply<uint> reply = saver.call("Inhibit", QString::fromStdString(program), QString::fromStdString(reason));
    if (!reply.isValid()) return false;
    g_inhibitCookie = reply.value();
    return true;
  }
  saver.call("UnInhibit", g_inhibitCookie);
  g_inhibitCookie = 0;
  return true;
}

}  // namespace qelui

// The program's event loop (see eventloop.h), on Qt's.
#include "ui/eventloop.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "ui/uithread.h"
#include "ui/wnd.h"
#include "ui/wndimpl.h"
#include "win32/msgbox.h"

namespace qelui {

// The application keeps the references to the arguments: main's own
// outlive it.
Application::Application(int& argc, char** argv) : m_app(new QApplication(argc, argv)) {}

Application::~Application() { delete static_cast<QApplication*>(m_app); }

int RunApp() { return QApplication::exec(); }

void QuitApp(int code) { QCoreApplication::exit(code); }

void InstallDisplayBeep() {
  SetMessageBeepHandler([](UINT) { PostToUiThread([] { QApplication::beep(); }); });
}

void PumpWaiting() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void PumpFor(int ms, bool withInput) {
  QEventLoop pause;
  QTimer::singleShot(ms, &pause, &QEventLoop::quit);
  pause.exec(withInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

namespace {

// What runs while a window waits for the display: the display's own events,
// painting and the toolkit's posted work. The user's input stays queued, and
// so do the program's posted messages and timers (held by a QueueHold: not
// every event dispatcher keeps to ExcludeSocketNotifiers), so that nothing
// of the program runs meanwhile.
constexpr auto kQuiet = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;

// Waits until the display shows `window`, at most `limitMs` milliseconds,
// sleeping between the display's events rather than spinning.
void WaitExposed(QWindow* window, int limitMs) {
  QDeadlineTimer limit(limitMs);
  QTimer wake;  // looks at the limit even when the display says nothing
  wake.start(20);
  while (!window->isExposed() && !limit.hasExpired())
    QCoreApplication::processEvents(kQuiet | QEventLoop::WaitForMoreEvents);
}

}  // namespace

void PaintWhenShown(HWND hwnd, int limitMs) {
  QWidget* w = hwnd ? Widget(hwnd) : nullptr;
  if (!w || !w->isVisible()) return;
  const QueueHold hold;
  QWidget* top = w->window();
  // A minimized window is not shown until it is restored.
  QWindow* window = top->windowHandle();
  if (window && !window->isExposed() && !top->isMinimized()) {
    // The window paints as the display shows it.
    WaitExposed(window, limitMs);
  } else {
    top->repaint();
  }
  // What was painted goes to the display now.
  QCoreApplication::processEvents(kQuiet);
}

LocalLoop::LocalLoop() : m_loop(new QEventLoop) {}

LocalLoop::~LocalLoop() { delete static_cast<QEventLoop*>(m_loop); }

int LocalLoop::Run(const std::function<bool()>& idle) {
  QTimer idler;
  if (idle) {
    idler.setInterval(0);
    QObject::connect(&idler, &QTimer::timeout, [&] {
      if (!idle()) idler.stop();
    });
    idler.start();
  }
  return static_cast<QEventLoop*>(m_loop)->exec();
}

void LocalLoop::Exit(int code) { static_cast<QEventLoop*>(m_loop)->exit(code); }

struct ReadWatch : QSocketNotifier {
  ReadWatch(int fd, std::function<void(ReadWatch*)> work)
      : QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance()), ready(std::move(work)) {
    QObject::connect(this, &QSocketNotifier::activated, [this] { ready(this); });
  }
  std::function<void(ReadWatch*)> ready;
};

ReadWatch* WatchReadable(int fd, std::function<void(ReadWatch*)> ready) {
  if (QCoreApplication::instance() == nullptr) return nullptr;
  return new ReadWatch(fd, std::move(ready));
}

void StopWatching(ReadWatch* watch) {
  if (!watch) return;
  watch->setEnabled(false);
  watch->deleteLater();
}

}  // namespace qelui

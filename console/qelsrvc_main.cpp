// The network console program: hosts the client library's broker and
// administers the servers it signs in to.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "console.h"
#include "ui/eventloop.h"
#include "ui/placement.h"
#include "ui/program_module.h"
#include "ui/rcscript.h"
#include "ui/wnd.h"
#include "win32/path_parts.h"

// Collects the program's folder, its arguments and the primary monitor's right edge, makes the
// program's resource module current, then hands over to ConsoleMain, whose result becomes the exit
// code.
int main(int argc, char** argv) {
  qelui::Application ui(argc, argv);
  char self[PATH_MAX] = {0};
  // readlink writes no terminating zero, so the returned length bounds the text; a failure leaves
  // the path empty.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  console::StartOptions options;
  options.folder = win32::PathParent(program, win32::Separators::kSlash);
  // Starts at 1 because ParseSwitches takes only the arguments after the program name.
  for (int i = 1; i < argc; ++i) options.args.push_back(argv[i]);
  MONITORINFO primary{};
  // GetMonitorInfo needs the size set beforehand; if it fails, desktopRight keeps its default.
  primary.cbSize = sizeof primary;
  if (GetMonitorInfo(MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), &primary))
    options.desktopRight = primary.rcMonitor.right;
  std::string error;
  HINSTANCE module = qelui::RcLoadProgramModule(options.folder + "/qelsrvc", &error);
  if (!module) return 0;
  qelui::RcSetCurrentModule(module);
  qelui::InstallDialogMessageBox();
  return console::ConsoleMain(options);
}

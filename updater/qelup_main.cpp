// The updater's entry point: the application of the window layer, the program's resource
// module (its texts and dialogs, beside the program), then the start dialog.
#include <curl/curl.h>

#include <cstdio>

#include "ui/afxwin.h"
#include "ui/eventloop.h"
#include "ui/program_module.h"
#include "ui/rcscript.h"
#include "updater_dialogs.h"
#include "updater_settings.h"

namespace {

bool LoadProgramModule() {
  std::string error;
  HINSTANCE module = qelui::RcLoadProgramModule(ProgramFolder() + "qelup", &error);
  if (module == nullptr) {
    std::fprintf(stderr, "qelup: %s\n", error.c_str());
    return false;
  }
  qelui::RcSetCurrentModule(module);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The transfer library stands for the socket library of the network code.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return -1;
  qelui::Application ui(argc, argv);
  qelui::EnsureApp();
  qelui::InstallDialogMessageBox();
  if (!LoadProgramModule()) {
    curl_global_cleanup();
    return 1;
  }
  const int result = RunUpdater();
  curl_global_cleanup();
  return result;
}

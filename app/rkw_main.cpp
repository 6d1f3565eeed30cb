// The entry point of the main program: the application of the window
// layer, then the application object's start-up and message loop.
#include "compilation/compilation_view.h"
#include "compilation/page_commands.h"
#include "jobs/copy0_view.h"
#include "jobs/copy1_view.h"
#include "jobs/copy2_view.h"
#include "jobs/erase_view.h"
#include "jobs/session_factory.h"
#include "masteringviews/properties/property_install.h"
#include "masteringviews/start_view.h"
#include "shell/mivo_app.h"
#include "ui/eventloop.h"

CMivoApp theApp;

int main(int argc, char** argv) {
  qelui::Application ui(argc, argv);
  qelui::EnsureApp();
  qelui::InstallDialogMessageBox();
  qelui::InstallDisplayBeep();
  // The project views start their jobs as sessions of the job side.
  InstallJobSessions();
  RegisterFormProjectViews();
  RegisterImageProjectViews();
  RegisterCopyProjectViews();
  RegisterImageToDiscView();
  RegisterMasteringViews();
  compilation::RegisterCompilationProjectView();
  compilation::InstallCompilationRun();
  // The layout pane's Properties command opens the row property dialogs.
  InstallLayoutPropertyDialogs();
  theApp.SetCommandLine(argc, argv);
  if (!theApp.InitInstance()) {
    theApp.ExitInstance();
    return 0;
  }
  return theApp.Run();
}

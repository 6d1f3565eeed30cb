// Compiled into every test program (see qel_add_test): before anything else runs,
// the program's run gets a place of its own, so that test programs and
// several runs of one program (CTest starts one process per test, many at a
// time) never meet through the machine's shared state:
// - named objects under QEL_OBJECT_NAMESPACE followed by the process id;
// - a temporary folder of the run ($TMPDIR/qelrun-<pid>-XXXXXX), which
//   becomes TMPDIR, so that the run's temporary folders and whatever the
//   programs it starts leave there are found and removed together;
// - the registry hives in that folder ("registry");
// - the toolkit's user settings file (drive aliases) in that folder
//   ("qeluser.dat"), not the one beside the library that every run shares.
// The programs a test starts inherit all of them, and so does a copy of the
// test program that a test starts as its second process (QEL_TEST_RUN names
// the run it belongs to): the two meet as the test wants. The folder goes
// when the program that made it ends normally.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qeltest/temp_folder.h"

namespace {

pid_t g_runOwner = 0;
std::string* g_runFolder = nullptr;

void RemoveRunFolder() {
  // A forked child that exits must not take its parent's folder.
  if (g_runFolder == nullptr || getpid() != g_runOwner) return;
  qeltest::RemoveAll(*g_runFolder);
}

__attribute__((constructor(101))) void EnterOwnRun() {
  const char* run = std::getenv("QEL_TEST_RUN");
  if (run != nullptr && run[0] != '\0') return;  // a second process of a test's run
  const std::string pid = std::to_string(getpid());
  setenv("QEL_TEST_RUN", pid.c_str(), 1);
  const char* space = std::getenv("QEL_OBJECT_NAMESPACE");
  const std::string base = space != nullptr && space[0] != '\0' ? space : "qeltest-";
  setenv("QEL_OBJECT_NAMESPACE", (base + pid + "-").c_str(), 1);

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/qelrun-" + pid + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;  // the tests then use the shared folders
  g_runOwner = getpid();
  g_runFolder = new std::string(pattern);
  setenv("TMPDIR", pattern.c_str(), 1);
  setenv("QEL_REGISTRY_DIR", (pattern + "/registry").c_str(), 1);
  setenv("QEL_USER_FILE", (pattern + "/qeluser.dat").c_str(), 1);
  std::atexit(RemoveRunFolder);
}

}  // namespace

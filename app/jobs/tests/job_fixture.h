// Shared set-up of the job tests: the program's English texts, a project
// document of a chosen type, the settings store in memory, the fake devices
// and the recording log, and a session that runs on them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_devices.h"
#include "jobs/mivo_session.h"
#include "qeltest/scoped_env.h"
#include "shell/mivo_doc.h"
#include "shell/options.h"
#include "shell/profile_store.h"

namespace jobtest {

// The type index of a project code.
int TypeIndexOf(int code);

// Everything a scenario may change before the session runs.
struct Arrange {
  FakeConfig config;
  std::map<std::string, int> settings;
  std::map<std::string, std::string> textSettings;
  std::map<DWORD, std::deque<int>> answers;
  int fallback = IDOK;
  // Called for every question before it is answered (with the abort event).
  std::function<void(DWORD, HANDLE)> onQuestion;
  // Called for every event as it is logged (with the abort event).
  std::function<void(DWORD, HANDLE)> onEvent;
  // Called for every signal (progress, cache, speed...) as it is sent, from
  // whichever thread sends it.
  std::function<void(ECdxSignal, DWORD)> onSignal;
  // Answers the view gives to the session's requests.
  std::function<LRESULT(UINT, WPARAM, LPARAM)> view;
  bool trayJob = false, trayReader = false, trayEject = false;
  // The layout of a mastering project.
  std::shared_ptr<CWritePreparation> preparation;
};

class JobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A document of the project code with one reader (1) and one recorder (2).
  void MakeDoc(int code);
  // Builds the devices, settings and log from `a` and runs the session.
  void Run(Arrange& a);
  // The same, and hands back the session before it is deleted.
  std::unique_ptr<CMivoSession> Build(Arrange& a);

  static HINSTANCE s_module;
  std::string tmp;
  // The settings the code under test reads go to a registry of the test's
  // own: test programs run side by side.
  std::optional<qeltest::ScopedEnv> registry;
  std::unique_ptr<CMivoDoc> doc;
  std::unique_ptr<FakeDevices> devices;
  std::unique_ptr<CMemoryProfile> profile;
  std::unique_ptr<COptions> options;
  RecordingLog* log = nullptr;
  std::vector<DWORD> sleeps;
  std::vector<UINT> beeps;
};

}  // namespace jobtest

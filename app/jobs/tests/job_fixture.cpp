/*
 * Builds what a job session needs in order to run in a test: a document in a temporary folder,
 * settings in memory, fake devices and a log that writes into the devices' trace. SetUp leaves a
 * default document, a test changes it, and Build then wires it to a session according to the
 * Arrange. The session works on raw pointers to the fixture's members, so it has to be gone before
 * the next Build or MakeDoc replaces them.
 */
#include "job_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "mfc/cstring.h"
#include "shell/project_types.h"
#include "ui/testkit/uitest.h"
#include "win32/msgbox.h"
#include "win32/resources.h"

namespace jobtest {

HINSTANCE JobTest::s_module = nullptr;

// Searches the table backwards, from code to index, and returns the first match. The suite set-up
// relies on the -1 for an unknown code to register just the codes that have no row yet.
int TypeIndexOf(int code) {
  for (int i = 0; i < 32; ++i)
    if (GetProjectCodeOfIndex(i) == code) return i;
  return -1;
}

void JobTest::SetUpTestSuite() {
  qeluitest::Init();
  // The project views are not part of these tests: the rows of the type
  // table are made available with a stand-in class.
  for (int code = 152; code <= 160; ++code)
    if (TypeIndexOf(code) < 0) RegisterProjectView(code, RUNTIME_CLASS(CMivoDoc));
  if (s_module == nullptr) {
    std::string error;
    s_module = win32::LoadResourceModule(QEL_OUT_DIR "/rkw1033.rc", &error);
    ASSERT_NE(s_module, nullptr) << error;
  }
  AfxSetResourceHandle(s_module);
}

void JobTest::SetUp() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/qeljobs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  tmp = dir;
  registry.emplace("QEL_REGISTRY_DIR", tmp + "/registry");
  MakeDoc(156);
  // The handler holds this fixture's address, so TearDown has to remove it before the fixture
  // dies.
  SetMessageBeepHandler([this](UINT type) { beeps.push_back(type); });
}

void JobTest::TearDown() {
  SetMessageBeepHandler(nullptr);
  if (doc) {
    doc->m_writeQueue = nullptr;
    doc.reset();
  }
  // The options were built on the profile, which stays alive until the fixture itself goes.
  options.reset();
  devices.reset();
  registry.reset();
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
}

void JobTest::MakeDoc(int code) {
  if (doc) doc->m_writeQueue = nullptr;
  doc = std::make_unique<CMivoDoc>();
  doc->m_typeIndex = TypeIndexOf(code);
  // Codes 159 and 160 get no reader, which -1 stands for.
  doc->m_readerIndex = code == 159 || code == 160 ? -1 : 1;
  doc->m_writerIndexes = {2};
  doc->m_blocksPerTransfer = 26;
  doc->m_writeMode = 1;
  doc->m_copies = 1;
  doc->m_cacheMB = 0;
  doc->m_cdSpeed = 0x00200010;
  doc->m_workFolder = tmp.c_str();
  doc->m_tempFolder = tmp.c_str();
  // A manual-reset event, initially clear: once set it stays set for every check until it is
  // reset.
  doc->m_abortEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

std::unique_ptr<CMivoSession> JobTest::Build(Arrange& a) {
  devices = std::make_unique<FakeDevices>(a.config);
  profile = std::make_unique<CMemoryProfile>();
  std::map<std::string, int> settings = {{"Confirmations", 0}, {"SimplifyLabel", 0}, {"WaitCycle", 1},
                                         {"EjectType", 0},     {"VerifyEvery", 1},   {"NotifyOnOK", 1},
                                         {"NotifyOnError", 17}};
  // Entries of the scenario replace the defaults of the same name, so a NotifyOnOK of -1 wins over
  // the 1 above. All of them are in the profile before the options are built from it.
  for (const auto& [k, v] : a.settings) settings[k] = v;
  for (const auto& [k, v] : settings) profile->WriteInt("Settings", k.c_str(), v);
  for (const auto& [k, v] : a.textSettings) profile->WriteString("Settings", k.c_str(), v.c_str());
  options = std::make_unique<COptions>(profile.get());
  log = new RecordingLog(s_module, devices->trace);
  log->answers = a.answers;
  log->fallback = a.fallback;
  HANDLE abort = doc->m_abortEvent;
  // The hooks refer to the caller's Arrange and don't copy it, so it must outlive the session.
  if (a.onQuestion) log->onQuestion = [&a, abort](DWORD id) { a.onQuestion(id, abort); };
  if (a.onEvent) log->onEvent = [&a, abort](DWORD id) { a.onEvent(id, abort); };
  if (a.onSignal) log->onSignal = [&a](ECdxSignal kind, DWORD value) { a.onSignal(kind, value); };
  delete doc->m_log;
  doc->m_log = log;
  CJobEnvironment environment;
  environment.devices = devices.get();
  environment.options = options.get();
  environment.sleep = [this](DWORD ms) { sleeps.push_back(ms); };
  environment.sendToView = a.view;
  environment.preparation = a.preparation;
  if (a.trayJob) return std::make_unique<CMivoSession>(doc.get(), a.trayReader, a.trayEject, environment);
  return std::make_unique<CMivoSession>(doc.get(), environment);
}

void JobTest::Run(Arrange& a) {
  std::unique_ptr<CMivoSession> session = Build(a);
  session->RunJob();
}

}  // namespace jobtest

// Switch parsing, the registry values of the process and the folders.
#include <string>
#include <vector>

#include "process_settings.h"
#include "server_fixture.h"

namespace {

// Checks how start tokens and stored values combine into one ProcessSettings, which folders follow
// from it and what the server log then holds. Tests with a local ProcessSettings share nothing but
// the stored values of the fixture. Those must be set before ParseSwitches runs, since that call
// reads them, applies the tokens and collects a warning for each refused value. The log test works
// on the settings of the process instead, because WriteServerLog is given no settings of its own.
class SwitchesTest : public ServerFolderTest {};

// One row: the tokens, then the state expected after parsing. The six flags are all bool, so two
// values in the wrong order still compile and show up only as a failed check.
struct SwitchCase {
  std::vector<std::string> tokens;
  bool install, remove, stop, alone, debug, webService;
  int webPort, servicePort;
  const char* webRoot;
  size_t warnings;
};

TEST_F(SwitchesTest, TokensSetTheirFlagsAndValues) {
  // clang-format off
  const SwitchCase cases[] = {
      {{}, false, false, false, false, false, false, 80, 3700, "", 0},
      {{"-install"}, true, false, false, false, false, false, 80, 3700, "", 0},
      {{"-INSTALL", "-Remove"}, true, true, false, false, false, false, 80, 3700, "", 0},
      {{"-stop"}, false, false, true, false, false, false, 80, 3700, "", 0},
      {{"-alone", "-debug", "-webservice"}, false, false, false, true, true, true, 80, 3700, "", 0},
      // Whole switches only: a switch inside another token is no switch.
      {{"x-stopx", "-installer", "--alone", "-stop2"}, false, false, false, false, false, false, 80, 3700, "", 0},
      // A web root that holds a switch name stops nothing, and keeps its case.
      {{"-alone", "-webroot:/srv/Web-stop/-install"}, false, false, false, true, false, false, 80, 3700,
       "/srv/Web-stop/-install", 0},
      {{"-WEBROOT:/Data/Web"}, false, false, false, false, false, false, 80, 3700, "/Data/Web", 0},
      {{"-webport:8080", "-serviceport:4000"}, false, false, false, false, false, false, 8080, 4000, "", 0},
      {{"-webport:1", "-serviceport:65535"}, false, false, false, false, false, false, 1, 65535, "", 0},
      // Invalid ports are refused with a warning and the stored value stays.
      {{"-webport:70000"}, false, false, false, false, false, false, 80, 3700, "", 1},
      {{"-webport:0", "-serviceport:"}, false, false, false, false, false, false, 80, 3700, "", 2},
      {{"-serviceport:12ab", "-webport:-5"}, false, false, false, false, false, false, 80, 3700, "", 2},
      {{"-webroot:" + std::string(300, 'w')}, false, false, false, false, false, false, 80, 3700, "", 1},
  };
  // clang-format on
  for (const SwitchCase& c : cases) {
    // The settings are new for each row, but the stored values are not. The row after 8080 and
    // 4000 expects 1 and 65535, and the next one expects 80 and 3700 again, which holds only while
    // ports from switches stay out of the store.
    ProcessSettings settings;
    ParseSwitches(settings, c.tokens);
    std::string label = c.tokens.empty() ? "(none)" : c.tokens[0];
    EXPECT_EQ(settings.install, c.install) << label;
    EXPECT_EQ(settings.remove, c.remove) << label;
    EXPECT_EQ(settings.stop, c.stop) << label;
    EXPECT_EQ(settings.standAlone, c.alone) << label;
    EXPECT_EQ(settings.debug, c.debug) << label;
    EXPECT_EQ(settings.webService, c.webService) << label;
    EXPECT_EQ(settings.webPort, c.webPort) << label;
    EXPECT_EQ(settings.servicePort, c.servicePort) << label;
    EXPECT_EQ(settings.webRootSetting, c.webRoot) << label;
    // Each refused value counts once: "-webport:0" with the empty "-serviceport:" gives 2, and the
    // web root of 300 characters gives 1 and leaves the setting empty.
    EXPECT_EQ(settings.startupWarnings.size(), c.warnings) << label;
  }
}

TEST_F(SwitchesTest, MissingValuesAreWrittenBackWithDefaults) {
  ProcessSettings settings;
  ParseSwitches(settings, {});
  // Read from the store and not from settings: parsing without tokens must itself have created the
  // four values.
  EXPECT_EQ(StoredDword("LocalServicePort"), 3700);
  EXPECT_EQ(StoredDword("LocalWebPort"), 80);
  EXPECT_EQ(StoredDword("WebService"), 0);
  EXPECT_EQ(StoredDword("LocalServiceAutoStartup"), 0);
  // A missing web root reads as empty and is not written.
  EXPECT_FALSE(HasValue("LocalWebRoot"));
}

TEST_F(SwitchesTest, StoredValuesAreReadAndInvalidPortsRefused) {
  SetDword("LocalServicePort", 4100);
  SetDword("LocalWebPort", 70000);
  SetDword("WebService", 1);
  SetDword("LocalServiceAutoStartup", 1);
  SetText("LocalWebRoot", "/srv/www");
  ProcessSettings settings;
  ParseSwitches(settings, {});
  EXPECT_EQ(settings.servicePort, 4100);
  // The two ports are judged separately: 4100 is taken while 70000 falls back to 80.
  EXPECT_EQ(settings.webPort, 80);
  ASSERT_EQ(settings.startupWarnings.size(), 1u);
  EXPECT_EQ(settings.startupWarnings[0],
            "Warning. Stored web port '70000' is not a valid port (1-65535); port 80 is used.");
  EXPECT_TRUE(settings.webService);
  EXPECT_TRUE(settings.autoStartup);
  EXPECT_EQ(settings.webRootSetting, "/srv/www");

  // The second parse meets two bad stored ports: this 0, and the 70000 that the first parse left
  // as it was. Both are warned about, although the switch then replaces the service port with
  // 3800.
  SetDword("LocalServicePort", 0);
  ProcessSettings second;
  ParseSwitches(second, {"-serviceport:3800"});
  EXPECT_EQ(second.servicePort, 3800);
  EXPECT_EQ(second.startupWarnings.size(), 2u);
}

TEST_F(SwitchesTest, FoldersFollowTheServerFolderAndWebRoot) {
  ProcessSettings settings;
  // While QEL_SERVER_DIR is set, it decides the server folder and the program path given here has
  // no effect on it.
  DeriveFolders(settings, "/opt/qel/qelns");
  EXPECT_EQ(settings.serverFolder, server_);
  EXPECT_EQ(settings.logPath, server_ + "/qelns.log");
  EXPECT_EQ(settings.backgroundsFolder, server_ + "/backgrounds");
  EXPECT_EQ(settings.webFolder, server_ + "/web");

  // Without the variable the folder is the program path up to its last slash, so "/opt/qel/qelns"
  // gives "/opt/qel". A web root that is set replaces the "web" folder below it.
  unsetenv("QEL_SERVER_DIR");
  settings.webRootSetting = "/srv/www";
  DeriveFolders(settings, "/opt/qel/qelns");
  EXPECT_EQ(settings.serverFolder, "/opt/qel");
  EXPECT_EQ(settings.logPath, "/opt/qel/qelns.log");
  EXPECT_EQ(settings.webFolder, "/srv/www");
}

TEST_F(SwitchesTest, LogHeaderListsTheParameters) {
  ProcessSettings settings;
  settings.webPort = 8080;
  settings.servicePort = 3701;
  settings.autoStartup = true;
  std::vector<std::string> lines = Lines(ServerLogHeader(settings));
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Tamix Foundation Class - Network Server");
  EXPECT_EQ(lines[1], "Version: 4.60.00.1214");
  EXPECT_EQ(lines[2], "O.S.:");
  EXPECT_EQ(lines[3].substr(0, 4), "    ");
  // The later lines are counted from the memory line at index 4, which makes 4 + 12 = 16 lines in
  // all. The system line before it depends on the machine, so only its indent is compared.
  size_t p = 4;
  EXPECT_NE(lines[p].find(" total Kbytes of physical memory"), std::string::npos);
  EXPECT_EQ(lines[p + 1], "Parameters:");
  EXPECT_EQ(lines[p + 2], "    web port:                     8080");
  EXPECT_EQ(lines[p + 3], "    service port:                 3701");
  // Stays 3700 although the service port is 3701: the broadcast port does not follow that setting.
  EXPECT_EQ(lines[p + 4], "    broadcast port:               3700 (UDP)");
  EXPECT_EQ(lines[p + 5], "    web root:                     ");
  EXPECT_EQ(lines[p + 6], "    Automatic startup:            true");
  EXPECT_EQ(lines[p + 7], "");
  EXPECT_EQ(lines[p + 8], "");
  EXPECT_EQ(lines[p + 9], "Log messages:");
  EXPECT_EQ(lines[p + 10], "=============");
  EXPECT_EQ(lines[p + 11], "");
  EXPECT_EQ(lines.size(), p + 12);
}

TEST_F(SwitchesTest, LogLinesAreStampedAndWrittenAsTheyAre) {
  ProcessSettings& process = Process();
  process.logPath = server_ + "/qelns.log";
  WriteServerLog(nullptr, ServerLogMode::Header);
  // The percent signs must come out unchanged, so the text may not be used as a format string.
  WriteServerLog("100% done %s %n", ServerLogMode::Line);
  WriteServerLog("second part", ServerLogMode::Continuation);
  CloseServerLog();
  std::vector<std::string> lines = Lines(ReadText(process.logPath));
  ASSERT_GE(lines.size(), 2u);
  const std::string& stamped = lines[lines.size() - 2];
  // The stamp takes 21 characters: date 10, space 1, time 8, two spaces. The message has 15.
  ASSERT_EQ(stamped.size(), 21u + 15u);
  for (size_t i : {2u, 5u}) EXPECT_EQ(stamped[i], '/');
  EXPECT_EQ(stamped[10], ' ');
  EXPECT_EQ(stamped.substr(19, 2), "  ");
  EXPECT_EQ(stamped.substr(21), "100% done %s %n");
  // A continuation gets no stamp but 23 spaces, two more than the stamp is wide.
  EXPECT_EQ(lines.back(), std::string(23, ' ') + "second part");
  // The header starts a new file.
  WriteServerLog(nullptr, ServerLogMode::Header);
  CloseServerLog();
  EXPECT_EQ(ReadText(process.logPath).find("100%"), std::string::npos);
}

}  // namespace

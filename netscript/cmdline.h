// The command line of qelnet: the operation word and the options with their
// values, defaults and checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writing_flags.h"

namespace qelnet_script {

enum class Operation {
  kNone,
  kErrors,
  kSubmit,
  kDelete,
  kStatus,
  kEdit,
  kTemplate,
  kBroadcast,
  kHelp,
  kDebug,
};

// Job number that stands for every job of the server.
constexpr int32_t kAllJobs = -2;

struct CmdLineOptions {
  bool tracing = false;
  Operation operation = Operation::kNone;
  std::string userName;
  std::string password;
  std::string server;
  uint32_t serverAddress = 0;  // IPv4, network order
  bool serverIsLocal = false;
  int32_t jobNumber = 0;
  bool temporaryJobNumber = false;
  bool allJobs = false;
  uint32_t port = 3700;
  uint32_t writingSpeed = 0;
  WritingFlags writingFlags;
  std::string jobOrderFile;
  uint32_t quantity = 1;
  uint32_t priority = 0;
  int32_t verboseLevel = 0;
  int32_t ignoreLevel = 0;
  bool ignoreGiven = false;
  bool forced = false;
  bool excludeComments = false;
  bool interactive = false;
  bool deleteTemporaryFolders = true;
  uint32_t debugLevel = 0;
  struct {
    bool userName = false, password = false, server = false, port = false;
    bool writingSpeed = false, writingFlags = false, quantity = false, priority = false;
  } given;
};

// Reads the operation word and its options from `args` (the arguments after
// the program name); prints the message of a refusal and returns 0 or the
// batch error code.
int ParseCommandLine(const std::vector<std::string>& args, CmdLineOptions* options);

}  // namespace qelnet_script

// The main object of qelnet: one per run, holding the parsed options and
// running the chosen operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "job_order.h"

namespace qelnet_script {

class Qelnet {
 public:
  Qelnet();

  // Parses the arguments after the program name; 0 or a batch error code.
  int ParseCommandLine(const std::vector<std::string>& args);
  // Runs the chosen operation; its batch error code.
  int ProcessJob();

  const CmdLineOptions& Options() const { return options_; }
  uint32_t ClientTag() const { return clientTag_; }

 private:
  int ProcessHelp();
  int ProcessDebug();
  int ProcessErrors();
  int ProcessNotBuilt();
  int ProcessTemplate();
  int ProcessJobSummit();
  int ProcessBroadcast();

  CmdLineOptions options_;
  std::unique_ptr<JobOrderOptions> jobOrder_;
  uint32_t clientTag_ = 0;  // seconds since 1970, echoed by every answer
};

// The program: arguments as main receives them; the exit code.
int RunQelnet(int argc, char** argv);

}  // namespace qelnet_script

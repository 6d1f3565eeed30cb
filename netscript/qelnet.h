// The main object of qelnet: one per run, holding the parsed options and
// running the chosen operation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "hsocket.h"
#include "job_order.h"
#include "submit_record.h"

namespace qelnet_script {

class Qelnet {
 public:
  Qelnet();
  ~Qelnet();

  // Parses the arguments after the program name; 0 or a batch error code.
  int ParseCommandLine(const std::vector<std::string>& args);
  // Runs the chosen operation; its batch error code.
  int ProcessJob();

  const CmdLineOptions& Options() const { return options_; }
  uint32_t ClientTag() const { return clientTag_; }

 private:
  using Step = int (Qelnet::*)();
  // Results of the submit data and edit data answers that ask for the
  // data header or the data again.
  static constexpr int kResendHeader = 17;
  static constexpr int kResendData = 18;
  static constexpr int kMaxResends = 10;

  struct Answer {
    uint8_t bytes[20] = {};
    size_t size = 0;
  };

  int ProcessHelp();
  int ProcessDebug();
  int ProcessErrors();
  int ProcessTemplate();
  int ProcessJobSummit();
  int ProcessJobDelete();
  int ProcessJobStatus();
  int ProcessJobEdit();
  int ProcessBroadcast();

  int ParseOrder();
  void CleanDownloads();

  // Runs the steps in order; the last one (teardown) always runs. Results 17
  // and 18 jump to the given steps (-1: not a jump of this table).
  int RunSteps(const std::vector<Step>& steps, int resendHeader, int resendData);

  int SetupClientServerSocket();
  int SendActionRequest();
  int ReceiveActionResponse();
  int SendSubmitRequest();
  int ReceiveSubmitResponse();
  int CreateSubmitDataHdr();
  int SendSubmitDataHdr();
  int ReceiveSubmitDataHdrResponse();
  int SendSubmitData();
  int SendCompleteRequest();
  int ReceiveSubmitDataResponse();
  int SendDeleteRequest();
  int ReceiveDeleteResponse();
  int SendStatusRequest();
  int ReceiveStatusResponse();
  int ReceiveStatusData();
  int SendEditRequest();
  int ReceiveEditResponse();
  int SendEditData();
  int ReceiveEditDataResponse();
  int ShowJobStatus();
  int TeardownSocket();

  int SendRequest(uint8_t operType, const char* what);
  int ReceiveAnswer(const char* step, Answer* answer);
  // Receives the answer of that type and does what its status byte asks.
  int ReceiveResponse(uint8_t type);
  bool AnswerMatches(const Answer& a, uint8_t type, const char* message, const char* detail) const;
  bool NotRecognised(const Answer& a, const char* operation);
  void Store(const Answer& a);
  void StoreWithStatus(const Answer& a, uint8_t status);
  // Sends `size` bytes of the file; a file that ends sooner (it shrank since
  // the order was read) fails at once, naming it, rather than leave the
  // server waiting for bytes that never come.
  int SendFileContent(std::FILE* file, uint64_t size, std::vector<uint8_t>& buffer, const std::string& name);
  void PrintJobRecord(const uint8_t* record) const;

  void Error(const char* message, const std::string& detail = "") const;
  void Trace(const char* step, const std::string& text) const;
  void Dump(const char* step, const uint8_t* bytes, size_t size, size_t hideFrom = 0, size_t hideTo = 0) const;

  CmdLineOptions options_;
  std::unique_ptr<JobOrderOptions> jobOrder_;
  std::unique_ptr<JobOrderData> orderData_;
  std::unique_ptr<HSocket> socket_;
  uint32_t clientTag_ = 0;  // seconds since 1970, echoed by every answer
  uint32_t jobId_ = 0;      // from the last accepted answer
  uint8_t jobStatus_ = 0;
  std::string serverName_;
  bool debug_ = false;         // traces of every step
  bool errorDetails_ = false;  // second lines of error messages
};

// The program: arguments as main receives them; the exit code.
int RunQelnet(int argc, char** argv);

}  // namespace qelnet_script

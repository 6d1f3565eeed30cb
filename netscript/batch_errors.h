// Batch error codes of qelnet: every operation ends with one of them and it
// is also the process exit code, so that scripts can branch on it.
#pragma once

#include <string>

namespace qelnet_script {

enum BatchError : int {
  kOk = 0,
  kOperationNotRecognized = 1,
  kInvalidOperation = 2,
  kNoServerAddress = 5,
  kNoJobOrderFile = 6,
  kNoJobNumber = 7,
  kInvalidOption = 8,
  kFileNotFound = 9,
  kInvalidJobNumber = 15,
  kHostUnknown = 20,
  kNotAuthorized = 21,
  kDiscTypeNotSupported = 22,
  kImageTypeNotSupported = 23,
  kSourceTypeUnknown = 24,
  kPriorityOutOfRange = 25,
  kQuantityOutOfRange = 26,
  kSpeedOutOfRange = 27,
  kLabelTypeNotSupported = 28,
  kReportTypeNotSupported = 29,
  kEncryptionNotSupported = 30,
  kUnexpectedOperation = 31,
  kSourceDestinationMismatch = 32,
  kSecondUpcLabel = 33,
  kSecondImageLabel = 34,
  kSecondProductKeyLabel = 35,
  kTooFewProductKeys = 36,
  kInvalidWritingFlags = 37,
  kFileAccessDenied = 38,
  kFolderAccessDenied = 39,
  kExceedsVolumeSize = 40,
  kServiceSuspended = 41,
  kMaxConnections = 42,
  kMaxJobsInQueue = 43,
  kMaxUsersInQueue = 44,
  kMaxOperatorsInQueue = 45,
  kMaxCopiesInQueue = 46,
  kTooManyAudioFiles = 47,
  kInvalidIsoName = 48,
  kTemplateExists = 49,
  kParseWritingFlags = 125,
  kSpanFolder = 200,
  kCreateTemporaryFolder = 201,
  kCreateTemporaryFile = 203,
  kFtpReceive = 205,
  kHttpReceive = 206,
  kSubmitJob = 280,
  kDeleteJob = 281,
  kJobStatus = 282,
  kEditJob = 283,
  kSubmitData = 285,
  kServerNotRecognized = 287,
  kCreateJobOrderFile = 289,
  kSocketStartup = 300,
  kSocketOpen = 301,
  kSocketOptions = 302,
  kSocketBind = 303,
  kSocketConnect = 304,
  kSocketSend = 305,
  kSocketReceive = 306,
  kSocketClose = 307,
  kSocketCleanup = 308,
  kNegotiate = 309,
};

// The process exit status of a batch error code. A status keeps eight bits,
// so the codes 280-309 leave the process as 210-239, values no other code
// uses; every other code is its own status.
inline int ExitStatusOf(int code) { return code >= 280 && code <= 309 ? code - 70 : code & 0xFF; }

// The fixed text printed by the "--errors" operation.
const std::string& ErrorListText();

}  // namespace qelnet_script

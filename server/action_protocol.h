// The action protocol of the service port: one binary request per
// connection (submit a job, delete a job, ask the status of one or all jobs,
// edit a queued job), answered by fixed little-endian records. A submit
// carries the job's description record and then its files, which are
// stored as the job's files (action_protocol.cpp, action_job_data.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jobqueue.h"
#include "win32/windows.h"

namespace action {

// Request kinds (`operType` of a request) and of the answers.
enum OperType : BYTE {
  OperSubmit = 1,
  OperDelete = 2,
  OperStatus = 3,
  OperEdit = 4,
  OperJobData = 5,
  OperEditData = 7,
  AnswerSubmit = 8,
  AnswerDelete = 9,
  AnswerStatus = 10,
  AnswerEdit = 11,
  AnswerDataHeader = 12,
  AnswerSubmitData = 13,
  AnswerEditData = 14,
};

// `operStat` values of the answers.
enum OperStat : BYTE {
  StatOk = 0,
  StatAccessDenied = 1,
  StatDiscType = 2,
  StatImageType = 3,
  StatJobNumber = 7,
  StatWrongMessage = 8,
  StatTempFile = 11,
  StatReceive = 12,
  StatPriority = 14,
  StatCopies = 15,
  StatBusy = 18,
  StatNotAccepting = 19,
  StatMaxConnections = 20,
  StatQueueFull = 21,
  StatUserQueue = 22,
  StatSuperQueue = 23,
  StatCopiesClass = 24,
  StatDiscTypeData = 25,
  StatNoMemory = 27,
};

// Job status byte of the answers.
enum StatusByte : BYTE {
  ByteNoJob = 0,
  ByteNotAuthorised = 1,
  ByteTransferring = 2,
  ByteVerifying = 3,
  ByteTesting = 4,
  ByteQueued = 5,
  ByteRecording = 6,
  ByteDeleting = 7,
  ByteGone = 8,
  ByteUpdated = 9,
  ByteNotUpdated = 10,
  ByteRecordsFollow = 11,
};

inline constexpr size_t kRequestLimit = 156;
inline constexpr size_t kRequestHead = 52;
inline constexpr size_t kAnswerSize = 20;
inline constexpr size_t kEditDataSize = 40;
inline constexpr size_t kEndMarkSize = 15;
inline constexpr char kStatusEnd[] = "88888888";
inline constexpr size_t kReceivePiece = 20480;
// A job description message larger than this is refused.
inline constexpr uint64_t kMaxDescriptionBytes = uint64_t{64} << 20;

// Sizes of the records inside a job description.
inline constexpr size_t kOperInfoSize = 12;
inline constexpr size_t kJobInfoSize = 44;
inline constexpr size_t kOrderInfoSize = 340;
inline constexpr size_t kLabelInfoSize = 24;
inline constexpr size_t kSourceInfoSize = 40;
inline constexpr DWORD kDescriptionMarker = 0x11111111u;
inline constexpr DWORD kServerPathMarker = 0x22222222u;

// The job status byte of a queue status (JobStatus).
BYTE StatusByteOf(DWORD status);

// The queue's disc type of an action disc type (0 CD-ROM, 1 CD-DA, 2 CD-XA,
// 3 CD hybrid, 4 DVD).
DWORD QueuedDiscType(BYTE discType);

// Whether a client may name a file on the server's disk as a source: only
// an operator on this machine, and only an absolute path that resolves to a
// regular file. `resolved` gets the resolved path.
bool ServerSideSourceAllowed(const std::string& address, DWORD accessClass, const std::string& path,
                             std::string* resolved);

}  // namespace action

// Runs one action request on the context's socket (installed as the
// transfer's action dialogue).
void ActionThread(ConnectionContext* context);

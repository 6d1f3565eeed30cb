// The client side of the server's action protocol: submit, delete, status
// and edit, each a fixed table of steps over one TCP connection.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch_errors.h"
#include "hsocket.h"
#include "qelnet.h"
#include "submit_record.h"
#include "win32/byte_order.h"

namespace qelnet_script {
namespace {

// The fixed part of a request. SendRequest places the user name right behind it, at offset 52, and
// writes fixed fields up to that offset, so the value must stay in step with the byte positions
// used there.
constexpr size_t kRequestHead = 52;
// An answer uses byte 0 for its type, byte 1 for the status of the step, bytes 8 to 11 for the
// client tag, 12 to 15 for the job id, 16 for the job's own status and 17 for the operation the
// server expects.
constexpr size_t kAnswerSize = 20;
// The last field of the edit data is four 32-bit words starting at offset 24, so 24 + 16 gives
// exactly 40.
constexpr size_t kEditDataSize = 40;
// The record ends with the address text, 16 UTF-16 units at offset 340: 340 + 32 = 372.
// PrintJobRecord reads up to that end, so a smaller value would let it run past the buffer.
constexpr size_t kJobRecordSize = 372;
// The largest piece of a label or source file that is read and sent at once; SendSubmitData
// allocates one buffer of this size for all its files.
constexpr size_t kTransferSize = 20480;
constexpr char kClientVersion[] = "4.60.00.1214";
constexpr char kActionRequest[] = "QELNET-Action";      // sent with its NUL
constexpr char kCompleteRequest[] = "QELNET-Complete";  // sent without a NUL
constexpr char kStatusEnd[] = "88888888";
// A server that sends nothing for this long has stopped answering.
constexpr int kReceiveTimeoutMs = 120000;

// Sent as byte 0 of a request. SendRequest also uses the values 1 to 4 as an index into its table
// of trace names, so they cannot be renumbered alone; 7 is written only by SendEditData.
enum OperType : uint8_t { kOperSubmit = 1, kOperDelete = 2, kOperStatus = 3, kOperEdit = 4, kOperEditData = 7 };
// Byte 0 of an answer, compared in AnswerMatches. The values 8 to 14 lie well below the character
// codes of '3' and '8' (51 and 56), so an answer record cannot be taken for the texts "39" or
// "88888888".
enum AnswerType : uint8_t {
  kAnswerSubmit = 8,
  kAnswerDelete = 9,
  kAnswerStatus = 10,
  kAnswerEdit = 11,
  kAnswerDataHeader = 12,
  kAnswerSubmitData = 13,
  kAnswerEditData = 14,
};

// A UTF-16LE field narrowed to its low bytes, up to its first NUL.
std::string Narrow16(const uint8_t* field, size_t units) {
  std::string text;
  for (size_t i = 0; i < units; ++i) {
    // The unit is built from its two bytes, low byte first, so the result does not depend on the
    // host's byte order. Units above 0xFF lose their high byte: 0x0141 comes out as 0x41, the
    // letter A. A field that has no NUL is read for all its units.
    uint16_t unit = static_cast<uint16_t>(field[2 * i] | (field[2 * i + 1] << 8));
    if (unit == 0) break;
    text += static_cast<char>(unit & 0xFF);
  }
  return text;
}

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the number of digits still to come, this one included, is a
    // multiple of three. For 1234567 that holds at i = 1 (six left) and i = 4 (three left), giving
    // 1,234,567. The test for i = 0 keeps 123456 from starting with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Names the state in a listed job record. This numbering differs from the one in StatusName: 0 is
// "Pending" here but "Not Existed" there, so the two functions cannot stand in for each other. The
// limit in the return must match the number of names.
const char* JobStateName(uint32_t state) {
  static const char* const kNames[] = {"Pending",   "Recording", "Deleting", "Transferring", "Testing",
                                       "Verifying", "Deleted",   "Done",     "Error",        "Unknown"};
  return state < 10 ? kNames[state] : "?";
}
const char* DiscTypeName(uint32_t type) { return type == 0 ? "CD" : type == 1 ? "DVD" : "?"; }
const char* SourceTypeName(uint32_t type) {
  static const char* const kNames[] = {"CD-ROM", "CD-DA", "CD-XA", "CD-I", "CD-OPEN"};
  return type < 5 ? kNames[type] : "?";
}
// Names the status byte kept in jobStatus_. That byte comes from an answer, or is set to 0 or 1 by
// the client itself when the server reports no such job or another user's job, so those two names
// must keep their numbers.
const char* StatusName(uint8_t status) {
  switch (status) {
    case 0: return "Not Existed";
    case 1: return "Unauthorized";
    case 2: return "Transferring";
    case 3: return "Verifying";
    case 4: return "Testing";
    case 5: return "Pending";
    case 6: return "Recording";
    case 7: return "Deleting";
    case 8: return "Deleted";
    case 9: return "Updated";
    case 10: return "No Updated";
    default: return "Unknown";
  }
}
const char* ImageTypeText(uint32_t type) {
  switch (type) {
    case kImageCdi: return "cdi";
    case kImageIso: return "iso";
    case kImageNrg: return "nrg";
    default: return "any";
  }
}

// The server's refusals that print a fixed message: the answer's status
// byte, the batch error it ends with, and whether trying again later may
// help.
struct StatusError {
  // The status byte of an answer, matched against the status of the kRefusal row that led here.
  uint8_t status;
  // Returned by ReportStatusError and so becomes the result of the receiving step, which ends the
  // operation.
  int code;
  const char* text;
  bool later;
};
constexpr StatusError kStatusErrors[] = {
    {4, kLabelTypeNotSupported, "Specified labeling type is not supported.", false},
    {5, kReportTypeNotSupported, "Specified result-report type is not supported.", false},
    {6, kEncryptionNotSupported, "Specified encrypted algorithm type 0 is not supported.", false},
    {14, kPriorityOutOfRange, "Specified priority is out-of-range.", false},
    {15, kQuantityOutOfRange, "Specified quantity is out-of-range.", false},
    {16, kSpeedOutOfRange, "Specified writing speed is out-of-range.", false},
    {17, kInvalidWritingFlags, "Specified invalid writing flags.", false},
    {19, kServiceSuspended, "Server has suspended its service.", true},
    {20, kMaxConnections, "Server has reached its maximum connections.", true},
    {21, kMaxJobsInQueue, "Server has reached its maximum number of jobs in the queue.", true},
    {22, kMaxUsersInQueue, "Server has reached its max number of user in the queue.", true},
    {23, kMaxOperatorsInQueue, "Server has reached its number of superusers/operators in the queue.", true},
    {24, kMaxCopiesInQueue, "Server has reached its max number of copies in the queue.", true},
};

// The fixed refusal of `status`.
const StatusError& FindStatusError(uint8_t status) {
  // Only kRefusal rows lead here, and the status passed in is then the row's own. A row with
  // status -1 could never serve as a refusal, because -1 equals no status byte in this table and
  // TablesAgree would reject it at compile time.
  for (const StatusError& e : kStatusErrors) {
    if (e.status == status) return e;
  }
  return kStatusErrors[0];  // not reached (TablesAgree)
}

// Prints the refusal and returns its batch error.
int ReportStatusError(const StatusError& e) {
  std::printf("\n**Error: %s\n", e.text);
  if (e.later) std::printf("         Please try again later.\n");
  std::printf("\n");
  return e.code;
}

// ---- The answer table ----------------------------------------------------------------------

// How each answer is received and checked: its name in traces, what is said
// when none arrives or it is not the answer asked for, and the step's result
// then. A "%s" in `receiveDetail` stands for the receive's code, in
// `invalid` for the job id of the answer.
struct AnswerForm {
  AnswerType type;
  // Serves as the prefix of the trace lines and of the dump of the received bytes.
  const char* step;
  const char* receiving;
  const char* receiveFailed;
  const char* receiveDetail;  // second line, or null
  // Lets an answer hide the socket's code behind that of its operation: when the data header
  // answer does not arrive the step returns kSubmitData, while a missing submit answer returns
  // whatever the receive reported.
  int receiveCode;            // 0: the receive's own code
  const char* operation;      // named when the server answers "39"; null: not looked for
  // Read only when `operation` is set, so the rows without an operation leave it 0.
  int unrecognisedCode;
  const char* invalid;
  const char* invalidDetail;
  // The step's result when the type, the tag or the length of the answer is wrong.
  int invalidCode;
};

constexpr char kMismatched[] = "Received mismatched operType or ctag.";

// Looked up by type, so the order of the rows has no meaning. Each type needs one row here and a
// row with status -1 in kAnswerOutcomes, or the build stops at TablesAgree.
constexpr AnswerForm kAnswerForms[] = {
    {kAnswerSubmit, "ReceiveSubmitResponse", "Receiving job submit response...",
     "Failed to receive job submit response from server.", nullptr, 0, "SUBMIT", kSubmitJob,
     "Received invalid submit response from server.", kMismatched, kSubmitJob},
    {kAnswerDataHeader, "ReceiveSubmitDataHdrResponse", "Receiving submit data header response...",
     "Failed to receive submit data header response from server.", "Socket failed, rStatus = %s.", kSubmitData, nullptr,
     0, "Received invalid submit data header response from server.", kMismatched, kSubmitData},
    {kAnswerSubmitData, "ReceiveSubmitDataResponse", "Receiving job submit data response...",
     "Failed to receive job submit data response from server.", nullptr, 0, nullptr, 0,
     "Received invalid job submit data response from server.", kMismatched, kSubmitData},
    {kAnswerDelete, "ReceiveDeleteResponse", "Receiving job delete response...",
     "Failed to receive job delete response from server.", nullptr, 0, "DELETE", kDeleteJob,
     "Received invalid job delete response from server.", kMismatched, kJobStatus},
    {kAnswerStatus, "ReceiveStatusResponse", "Receiving job status response...",
     "Failed to receive job status response from server.", nullptr, 0, "STATUS", kJobStatus,
     "Received invalid job status response from server.", kMismatched, kJobStatus},
    {kAnswerEdit, "ReceiveEditResponse", "Receiving job edit response...", "Failed to edit job 0.",
     "Failed to received EDIT response from socket, rStatus = %s.", 0, "EDIT", kEditJob, "Failed to edit job %s.",
     "Received mismatched operType or ctag from EDIT response.", kEditJob},
    {kAnswerEditData, "ReceiveEditDataResponse", "Receiving job edit data response...",
     "Failed to receive job edit response from server, jobId = 0.", nullptr, kEditJob, nullptr, 0,
     "Received invalid job edit response from server.", kMismatched, kEditJob},
};

// What the client does with the status byte of an answer.
enum class Then : uint8_t {
  kStore,         // keeps the answer's job id and status; the step succeeds
  kStoreJob,      // keeps the job id; status 1 (not this user's job) as 1, 7 (no such job) as 0
  kRecording,     // the job is being recorded: says how to force the operation, keeps the answer
  kUnauthorised,  // says so, keeps the job id with status 1; the step succeeds
  kResendHeader,  // the server asks for the data header again
  kResendData,    // the server asks for the data again
  kRefusal,       // the fixed refusal of kStatusErrors
  kFail,          // says `text` as an error; the step fails with `code`
  kWarn,          // says `text` as a warning; the step fails with `code`
};

// The value a message names in place of its "%s".
enum class Fill : uint8_t { kNone, kServer, kDiscType, kImageType, kJobId, kExpectedOperation, kStat };

// Each answer's status bytes and what they lead to; a row with status -1
// serves every status byte that its answer has no row for. A "%s" in
// `detail` stands for the status byte; a kRecording row's detail is always
// said.
struct AnswerOutcome {
  AnswerType type;
  // An int rather than a byte, so that -1 stays distinct from all 256 values a status byte can
  // have.
  int status;
  Then then;
  // Used by kFail and kWarn only. The other actions return kOk, a resend code or the code of the
  // refusal, and their rows leave it 0.
  int code = 0;
  const char* text = nullptr;
  // Chosen separately from `text`, so the two must be changed together: a text with "%s" and kNone
  // would print a gap, and a fill without "%s" in the text is ignored.
  Fill fill = Fill::kNone;
  const char* detail = nullptr;
};

constexpr char kNotCreated[] = "Server could not create the job's files (disk full).";
constexpr char kNotStored[] = "Server could not store the job's data (disk full).";

// The same status byte can mean different things in different answers, which is why rows are found
// by type and status together. Status 1 ends a submit with kNotAuthorized, but after a delete,
// status or edit request it is a result that is stored and the step succeeds.
constexpr AnswerOutcome kAnswerOutcomes[] = {
    {kAnswerSubmit, 0, Then::kStore},
    {kAnswerSubmit, 1, Then::kFail, kNotAuthorized, "Denied access to server %s", Fill::kServer},
    {kAnswerSubmit, 2, Then::kFail, kDiscTypeNotSupported, "Server does not support the specified disc type %s",
     Fill::kDiscType},
    {kAnswerSubmit, 3, Then::kFail, kImageTypeNotSupported, "Server does not support the specified image type %s",
     Fill::kImageType},
    {kAnswerSubmit, 19, Then::kRefusal},
    {kAnswerSubmit, 20, Then::kRefusal},
    {kAnswerSubmit, 21, Then::kRefusal},
    {kAnswerSubmit, 22, Then::kRefusal},
    {kAnswerSubmit, 23, Then::kRefusal},
    {kAnswerSubmit, -1, Then::kFail, kSubmitJob, "Encountered invalid job submit operational status (%s) response",
     Fill::kStat},

    {kAnswerDataHeader, 0, Then::kStore},
    {kAnswerDataHeader, 7, Then::kFail, kInvalidJobNumber, "Specified job id %s is not valid.", Fill::kJobId},
    {kAnswerDataHeader, 8, Then::kFail, kUnexpectedOperation, "Server is expecting operation type %s.",
     Fill::kExpectedOperation},
    // The server could not make the job's files, or could not write the data
    // (its disk is full).
    {kAnswerDataHeader, 11, Then::kFail, kSubmitData, kNotCreated},
    {kAnswerDataHeader, 12, Then::kFail, kSubmitData, kNotStored},
    {kAnswerDataHeader, 4, Then::kRefusal},
    {kAnswerDataHeader, 5, Then::kRefusal},
    {kAnswerDataHeader, 6, Then::kRefusal},
    {kAnswerDataHeader, 15, Then::kRefusal},
    {kAnswerDataHeader, 16, Then::kRefusal},
    {kAnswerDataHeader, 24, Then::kRefusal},
    {kAnswerDataHeader, -1, Then::kFail, kSubmitData, "Encountered invalid submit data header stat %s response",
     Fill::kStat},

    {kAnswerSubmitData, 0, Then::kStore},
    {kAnswerSubmitData, 9, Then::kResendHeader},
    {kAnswerSubmitData, 10, Then::kResendData},
    // Access denied: only a source sent as a link reaches the server after
    // the login.
    {kAnswerSubmitData, 1, Then::kFail, kSubmitData,
     "Server refused a source linked on its own disk (LocalServerLink): it reads a file there only for an operator "
     "on its own machine, named by the full path of an existing file."},
    {kAnswerSubmitData, 11, Then::kFail, kSubmitData, kNotCreated},
    {kAnswerSubmitData, 12, Then::kFail, kSubmitData, kNotStored},
    {kAnswerSubmitData, -1, Then::kFail, kSubmitData, "Encountered invalid job submit stat %s response", Fill::kStat},

    {kAnswerDelete, 0, Then::kStoreJob},
    {kAnswerDelete, 1, Then::kStoreJob},
    {kAnswerDelete, 7, Then::kStoreJob},
    {kAnswerDelete, 18, Then::kRecording, 0, "Job is currently recording cannot delete normally.", Fill::kNone,
     "Please use option -F for forced deletion."},
    {kAnswerDelete, -1, Then::kWarn, kDeleteJob, "Received invalid job delete stat %s", Fill::kStat},

    {kAnswerStatus, 0, Then::kStoreJob},
    {kAnswerStatus, 1, Then::kStoreJob},
    {kAnswerStatus, 7, Then::kStoreJob},
    {kAnswerStatus, -1, Then::kWarn, kJobStatus, "Received invalid job status stat %s", Fill::kStat},

    {kAnswerEdit, 0, Then::kStoreJob},
    {kAnswerEdit, 1, Then::kStoreJob},
    {kAnswerEdit, 7, Then::kStoreJob},
    {kAnswerEdit, 18, Then::kRecording, 0, "Job is currently recording cannot edit normally.", Fill::kNone,
     "Please use option -F for forced editing."},
    {kAnswerEdit, -1, Then::kFail, kEditJob, "Failed to edit job %s.", Fill::kJobId,
     "Received unrecognized operStat %s from EDIT response."},

    {kAnswerEditData, 0, Then::kStore},
    {kAnswerEditData, 1, Then::kUnauthorised, 0, "Specified userName/userPswd is not authorized to edit job #%s.",
     Fill::kJobId},
    {kAnswerEditData, 10, Then::kResendData},
    {kAnswerEditData, 14, Then::kRefusal},
    {kAnswerEditData, 15, Then::kRefusal},
    {kAnswerEditData, 16, Then::kRefusal},
    {kAnswerEditData, 17, Then::kRefusal},
    {kAnswerEditData, -1, Then::kFail, kEditJob, "Failed to edit job %s.", Fill::kJobId,
     "Received unrecognized operStat %s from EDIT-DATA response."},
};

// Every refusal the table names has its message, and every answer has its
// form and a row for the status bytes it does not list.
constexpr bool TablesAgree() {
  for (const AnswerOutcome& o : kAnswerOutcomes) {
    // Rows that are not refusals count as listed from the start, so only a kRefusal row has to
    // find its status in kStatusErrors.
    bool listed = o.then != Then::kRefusal;
    for (const StatusError& e : kStatusErrors) listed = listed || e.status == o.status;
    if (!listed) return false;
  }
  for (const AnswerForm& form : kAnswerForms) {
    bool other = false;
    // Demands a catch-all row for the type, which is what lets OutcomeOf return a row of the right
    // answer for a status byte nobody listed.
    for (const AnswerOutcome& o : kAnswerOutcomes) other = other || (o.type == form.type && o.status < 0);
    if (!other) return false;
  }
  return true;
}
// Both tables are constexpr, so a refusal without a message or an answer without a catch-all row
// stops the build instead of showing up in a run.
static_assert(TablesAgree());

const AnswerForm& FormOf(uint8_t type) {
  for (const AnswerForm& form : kAnswerForms) {
    if (form.type == type) return form;
  }
  return kAnswerForms[0];  // not reached: every receiving step names a listed answer
}

const AnswerOutcome& OutcomeOf(uint8_t type, uint8_t status) {
  // An exact row wins over the catch-all wherever the two stand in the table. For a delete answer,
  // status 18 gives the kRecording row, while status 40 has no row and falls to the kWarn row with
  // kDeleteJob. The starting value only gives the pointer a target; TablesAgree ensures that each
  // type with a form replaces it.
  const AnswerOutcome* other = &kAnswerOutcomes[0];
  for (const AnswerOutcome& o : kAnswerOutcomes) {
    if (o.type != type) continue;
    if (o.status == status) return o;
    if (o.status < 0) other = &o;
  }
  return *other;
}

// `text` with its "%s" replaced by `value`.
std::string Filled(const char* text, const std::string& value) {
  std::string out = text;
  // Replaces the first "%s" only, and returns a text without one unchanged, so callers can pass
  // any table text through here. The result is printed as an argument and not as a format, so
  // percent signs inside the value do no harm.
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The kinds whose content SendSubmitData transmits even when the source is marked as a link.
bool IsAudioKind(uint32_t kind) { return kind == kMp3 || kind == kWav || kind == kWma; }

}  // namespace

// ---- Messages and traces -------------------------------------------------------------------

void Qelnet::Error(const char* message, const std::string& detail) const {
  std::printf("\n**Error: %s\n", message);
  // The second line appears only when error details are switched on, so the first must make sense
  // by itself.
  if (errorDetails_ && !detail.empty()) std::printf("         %s\n", detail.c_str());
  std::printf("\n");
}

void Qelnet::Trace(const char* step, const std::string& text) const {
  if (debug_) std::printf("_Debug_:%s: %s\n", step, text.c_str());
}

// Hexadecimal dump of a buffer: the first 32 bytes as "%02x ", the rest as
// characters; the bytes in [hideFrom, hideTo) show as asterisks.
void Qelnet::Dump(const char* step, const uint8_t* bytes, size_t size, size_t hideFrom, size_t hideTo) const {
  if (!debug_) return;
  // Printing a space with "%8c" indents the bytes by eight columns. The full size is given here,
  // although only the first 32 bytes follow in hexadecimal.
  std::printf("_Debug_:%s: %zu bytes:\n%8c", step, size, ' ');
  for (size_t i = 0; i < size && i < 32; ++i) {
    // The range to hide is checked here and again in the character part, because a hidden field
    // may begin before byte 32 and end after it. A range with equal bounds hides nothing.
    if (i >= hideFrom && i < hideTo) std::printf("** ");
    else std::printf("%02x ", bytes[i]);
  }
  if (size > 32) {
    std::printf("\n%8c", ' ');
    for (size_t i = 32; i < size; ++i) {
      char c = static_cast<char>(bytes[i]);
      if (i >= hideFrom && i < hideTo) c = '*';
      // The cast to unsigned char is needed because isprint is undefined for negative values,
      // which a plain char above 127 may have.
      std::putchar(std::isprint(static_cast<unsigned char>(c)) ? c : '.');
    }
  }
  std::printf("\n");
}

// ---- Step tables -------------------------------------------------------------------------

int Qelnet::RunSteps(const std::vector<Step>& steps, int resendHeader, int resendData) {
  // The last step of the list is the teardown. It is kept out of the loop and run after it, so the
  // connection is closed whether the steps succeed, fail or ask for too many resends. The list
  // must therefore never be empty.
  const size_t teardown = steps.size() - 1;
  int result = kOk;
  int resends = 0;
  size_t cursor = 0;
  while (cursor < teardown) {
    int rc = (this->*steps[cursor])();
    if (rc == kOk) {
      ++cursor;
      continue;
    }
    // A resend code is followed only if the caller gave a step to go back to; -1 means the
    // operation has none, and the code then ends the loop like any other failure.
    if ((rc == kResendHeader && resendHeader >= 0) || (rc == kResendData && resendData >= 0)) {
      // The server decides how often it asks, but a batch run must end: ten
      // resends are followed, the eleventh request fails the operation.
      if (++resends > kMaxResends) {
        Error("The server asked to send again too many times.",
              "Followed " + std::to_string(kMaxResends) + " resend requests.");
        result = kSubmitData;
        break;
      }
      Trace("ProcessJob",
            rc == kResendHeader ? "Server asks for the data header again." : "Server asks for the data again.");
      // Every step from the target onwards runs again, not just the send. After a header resend in
      // a submit, the header, its answer, the status display, the data and the complete request
      // are all repeated.
      cursor = static_cast<size_t>(rc == kResendHeader ? resendHeader : resendData);
      continue;
    }
    result = rc;
    break;
  }
  int closed = (this->*steps[teardown])();
  // An error while closing takes precedence over the result of the steps. TeardownSocket returns
  // kOk when no socket is open, so a failed connection still reports its own code.
  return closed != kOk ? closed : result;
}

int Qelnet::ProcessJobSummit() {
  int rc = ParseOrder();
  // A failed parse ends here before any connection is made. CleanDownloads is called on this path
  // as well as after the steps, so a new early return needs the call too.
  if (rc != kOk) {
    CleanDownloads();
    return rc;
  }
  // The positions matter, because RunSteps is given two of them as numbers. CreateSubmitDataHdr
  // stands at 5, just before the header's resend target, so a repeated header is the same record
  // and is not built again. Inserting a step before position 9 means changing the jump numbers.
  const std::vector<Step> steps = {&Qelnet::SetupClientServerSocket, &Qelnet::SendActionRequest,
                                   &Qelnet::ReceiveActionResponse,   &Qelnet::SendSubmitRequest,
                                   &Qelnet::ReceiveSubmitResponse,   &Qelnet::CreateSubmitDataHdr,
                                   &Qelnet::SendSubmitDataHdr,       &Qelnet::ReceiveSubmitDataHdrResponse,
                                   &Qelnet::ShowJobStatus,           &Qelnet::SendSubmitData,
                                   &Qelnet::SendCompleteRequest,     &Qelnet::ReceiveSubmitDataResponse,
                                   &Qelnet::ShowJobStatus,           &Qelnet::TeardownSocket};
  // Jumps: the data header is sent from step 6 (index in this table), the
  // data from step 9.
  rc = RunSteps(steps, 6, 9);
  CleanDownloads();
  return rc;
}

int Qelnet::ProcessJobDelete() {
  // ReceiveDeleteResponse also succeeds for a job that does not exist or belongs to someone else.
  // The steps then go on, and ShowJobStatus tells the user through the stored status.
  return RunSteps({&Qelnet::SetupClientServerSocket, &Qelnet::SendActionRequest, &Qelnet::ReceiveActionResponse,
                   &Qelnet::SendDeleteRequest, &Qelnet::ReceiveDeleteResponse, &Qelnet::SendCompleteRequest,
                   &Qelnet::ShowJobStatus, &Qelnet::TeardownSocket},
                  -1, -1);
}

int Qelnet::ProcessJobStatus() {
  // ShowJobStatus is not in this list, because ReceiveStatusData prints each job itself. The
  // complete request may be sent only after the end mark has been read, which is when that step
  // returns kOk.
  return RunSteps({&Qelnet::SetupClientServerSocket, &Qelnet::SendActionRequest, &Qelnet::ReceiveActionResponse,
                   &Qelnet::SendStatusRequest, &Qelnet::ReceiveStatusResponse, &Qelnet::ReceiveStatusData,
                   &Qelnet::SendCompleteRequest, &Qelnet::TeardownSocket},
                  -1, -1);
}

int Qelnet::ProcessJobEdit() {
  // The 5 is the position of SendEditData in this list. The edit data is built anew from the
  // options on each pass, so going back to it needs no other preparation. There is no header to
  // resend, hence the -1.
  return RunSteps({&Qelnet::SetupClientServerSocket, &Qelnet::SendActionRequest, &Qelnet::ReceiveActionResponse,
                   &Qelnet::SendEditRequest, &Qelnet::ReceiveEditResponse, &Qelnet::SendEditData,
                   &Qelnet::ReceiveEditDataResponse, &Qelnet::ShowJobStatus, &Qelnet::TeardownSocket},
                  -1, 5);
}

// ---- Connection --------------------------------------------------------------------------

int Qelnet::SetupClientServerSocket() {
  const bool submit = options_.operation == Operation::kSubmit;
  uint32_t address = options_.serverAddress;
  serverName_ = options_.server;
  // A server given in the options wins over the one in the job order. Address and name are
  // replaced together, so that messages such as "Denied access to server" name the host the socket
  // really connects to.
  if (!options_.given.server && jobOrder_) {
    address = jobOrder_->serverAddress;
    serverName_ = jobOrder_->serverName;
  }
  uint32_t port = options_.port;
  // The job order's port counts only for a submit, and only when the options did not give one.
  if (submit && !options_.given.port && jobOrder_) port = jobOrder_->port;
  Trace("SetupClientServerSocket", "Connecting to server " + serverName_ + " port " + std::to_string(port) + "...");
  socket_ = std::make_unique<HSocket>(static_cast<uint16_t>(port), address);
  socket_->SetDebug(options_.debugLevel);
  int rc = socket_->SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const uint32_t bufferSize = 16384;
  // The sizes are set before connecting because TCP settles its window scaling during the
  // handshake, based on the receive buffer. Each call runs only if the one before succeeded, so rc
  // holds the first failure.
  if (rc == kOk) rc = socket_->SocketSetOpt(SO_SNDBUF, &bufferSize, sizeof bufferSize);
  if (rc == kOk) rc = socket_->SocketSetOpt(SO_RCVBUF, &bufferSize, sizeof bufferSize);
  if (rc == kOk) rc = socket_->SocketConnect();
  return rc;
}

int Qelnet::SendActionRequest() {
  if (!socket_ || !socket_->Opened()) return kServerNotRecognized;
  Trace("SendActionRequest", "Sending action request...");
  // The size of the array includes the terminating NUL, so 14 bytes go out for the 13 characters
  // of the text.
  return socket_->SocketSend(kActionRequest, sizeof kActionRequest);
}

int Qelnet::ReceiveActionResponse() {
  Trace("ReceiveActionResponse", "Receiving action response...");
  if (!socket_ || !socket_->Opened()) {
    Error("Socket object does not exist.");
    return kNegotiate;
  }
  uint8_t buffer[32] = {};
  size_t got = 0;
  int rc = socket_->SocketReceive(buffer, sizeof buffer, &got, kReceiveTimeoutMs);
  if (rc != kOk) return rc;
  // A receive can succeed and still bring nothing. That is turned into kSocketReceive so that the
  // operation stops here and no request is sent to a peer that gave no reply.
  if (got == 0) {
    char text[80];
    std::snprintf(text, sizeof text, "Failed to receive socket buffer, nByteRecv=%zu.", got);
    Error(text);
    return kSocketReceive;
  }
  Dump("ReceiveActionResponse", buffer, got);
  return kOk;
}

int Qelnet::SendCompleteRequest() {
  if (!socket_ || !socket_->Opened()) return kServerNotRecognized;
  Trace("SendCompleteRequest", "Sending complete request...");
  // Subtracting one leaves out the NUL, so exactly the 15 characters are sent, unlike in
  // SendActionRequest.
  return socket_->SocketSend(kCompleteRequest, sizeof kCompleteRequest - 1);
}

int Qelnet::TeardownSocket() {
  if (!socket_ || !socket_->Opened()) return kOk;
  Trace("TeardownSocket", "Closing socket...");
  return socket_->SocketClose();
}

// ---- Requests ----------------------------------------------------------------------------

int Qelnet::SendRequest(uint8_t operType, const char* what) {
  const bool submit = operType == kOperSubmit;
  // For a submit, the job order supplies the user name if the options gave none. The password is
  // decided separately by the same rule, so one may come from the options and the other from the
  // order.
  const std::string& user = submit && !options_.given.userName && jobOrder_ ? jobOrder_->userName : options_.userName;
  const std::string& password = submit && !options_.given.password && jobOrder_ ? jobOrder_->password
                                                                                : options_.password;
  // The zero fill supplies the NUL behind each text and the value of every field not set below.
  // With user "bob" and a password of four characters the size is 52 + 4 + 5 = 61.
  std::vector<uint8_t> b(kRequestHead + user.size() + 1 + password.size() + 1, 0);
  b[0] = operType;
  // A status request never carries the force flag, even when it is set in the options.
  b[2] = operType != kOperStatus && options_.forced ? 1 : 0;
  win32::PutLe32(&b[8], clientTag_);
  // A submit describes the new job by disc and source type; the other operations name an existing
  // job by number and flags. Fields of the branch not taken stay zero.
  if (submit && jobOrder_) {
    b[12] = static_cast<uint8_t>(jobOrder_->discType);
    b[13] = static_cast<uint8_t>(jobOrder_->sourceType <= kImageNrg ? jobOrder_->sourceType : 0);
  } else {
    b[14] = options_.temporaryJobNumber ? 1 : 0;
    // A delete request carries 0 here even when allJobs is set.
    b[15] = operType != kOperDelete && options_.allJobs ? 1 : 0;
    win32::PutLe32(&b[28], static_cast<uint32_t>(options_.jobNumber));
  }
  b[17] = static_cast<uint8_t>(user.size());
  b[18] = static_cast<uint8_t>(password.size());
  win32::PutLe32(&b[20], static_cast<uint32_t>(kRequestHead));
  // The offset of the password, counted from the start of the request: one byte past the NUL of
  // the user name. For "bob" it is 52 + 1 + 3 = 56, the same as secretAt below.
  win32::PutLe32(&b[24], static_cast<uint32_t>(kRequestHead + 1 + user.size()));
  // The copy takes 13 bytes with the NUL, offsets 32 to 44. There is room for 20 before the user
  // name at 52, so a longer version text must stay within that.
  std::memcpy(&b[32], kClientVersion, sizeof kClientVersion);
  std::memcpy(&b[kRequestHead], user.data(), user.size());
  const size_t secretAt = kRequestHead + user.size() + 1;
  std::memcpy(&b[secretAt], password.data(), password.size());
  // Indexed by the operation type; the empty first entry is there because the types start at 1.
  static const char* const kSteps[] = {"", "SendSubmitRequest", "SendDeleteRequest", "SendStatusRequest",
                                       "SendEditRequest"};
  Trace(kSteps[operType], std::string("Sending job ") + what + " request...");
  if (debug_) std::printf("_Debug_:%s:%8cSizeof JobRequestMsg_T = %zu\n", kSteps[operType], ' ', kRequestHead);
  // The last two arguments mark the password's bytes, so a debug trace shows asterisks in their
  // place. They must follow any change in the layout.
  Dump(kSteps[operType], b.data(), b.size(), secretAt, secretAt + password.size());
  int rc = socket_ ? socket_->SocketSend(b.data(), b.size()) : kSocketSend;
  if (rc != kOk) {
    char text[80];
    std::snprintf(text, sizeof text, "Failed to %s job %s request to server.", operType == kOperEdit ? "send" : "sent",
                  what);
    Error(text, "SocketSend failed, rStatus = " + std::to_string(rc) + ".");
  }
  return rc;
}

int Qelnet::SendSubmitRequest() { return SendRequest(kOperSubmit, "submit"); }
int Qelnet::SendDeleteRequest() { return SendRequest(kOperDelete, "delete"); }
int Qelnet::SendStatusRequest() { return SendRequest(kOperStatus, "status"); }
int Qelnet::SendEditRequest() { return SendRequest(kOperEdit, "edit"); }

// ---- Answers -----------------------------------------------------------------------------

// Reads one answer: up to its 20 bytes, or less when the peer ends the
// connection or sends the refusal "39" or the end mark "88888888" alone.
int Qelnet::ReceiveAnswer(const char* step, Answer* answer) {
  *answer = Answer{};
  // TCP delivers a stream, so the 20 bytes may come in several pieces. The loop asks only for what
  // is still lacking and thus never takes bytes that belong to whatever the server sends next.
  size_t have = 0;
  while (have < kAnswerSize) {
    size_t got = 0;
    int rc = socket_ ? socket_->SocketReceive(answer->bytes + have, kAnswerSize - have, &got, kReceiveTimeoutMs)
                     : kSocketReceive;
    if (rc != kOk) return rc;
    // The peer has closed the connection. What came before is kept as a short answer, which
    // AnswerMatches later rejects by its size unless it is the text "39".
    if (got == 0) break;
    have += got;
    // The two short texts must end the loop at once: waiting for the rest of a 20-byte record that
    // is not coming would last until the timeout.
    if (have >= 2 && std::memcmp(answer->bytes, "39", 2) == 0) break;
    if (have == 8 && std::memcmp(answer->bytes, kStatusEnd, 8) == 0) break;
  }
  answer->size = have;
  if (debug_) std::printf("_Debug_:%s:%8cSizeof JobRespMsg_T = %zu\n", step, ' ', kAnswerSize);
  Dump(step, answer->bytes, have);
  if (have == 0) {
    Error("Failed to receive socket buffer, nByteRecv=0.");
    return kSocketReceive;
  }
  return kOk;
}

bool Qelnet::AnswerMatches(const Answer& a, uint8_t type, const char* message, const char* detail) const {
  const uint32_t tag = win32::GetLe32(a.bytes + 8);
  // SendRequest writes clientTag_ at the same offset 8, so the comparison ties the answer to this
  // client's request. A short answer fails on its size, even if the bytes it does have agree.
  if (a.size >= kAnswerSize && a.bytes[0] == type && tag == clientTag_) return true;
  std::printf("\n**Error: %s\n", message);
  if (errorDetails_) {
    std::printf("         %s\n", detail);
    std::printf("         Expecting: operType=%d, cTag=%d\n", type, static_cast<int>(clientTag_));
    std::printf("         Receiving: operType=%d, cTag=%d, operStat=%d\n", a.bytes[0], static_cast<int>(tag),
                a.bytes[1]);
  }
  std::printf("\n");
  return false;
}

void Qelnet::Store(const Answer& a) {
  jobId_ = win32::GetLe32(a.bytes + 12);
  // This is the state of the job, not the status of the answer in byte 1, which ReceiveResponse
  // has already used to decide what to do.
  jobStatus_ = a.bytes[16];
}

void Qelnet::StoreWithStatus(const Answer& a, uint8_t status) {
  // Keeps the job id but replaces the server's job status with one chosen by the client, so that
  // ShowJobStatus can print "Unauthorized" or "Not Existed".
  jobId_ = win32::GetLe32(a.bytes + 12);
  jobStatus_ = status;
}

// A server that does not know the operation answers "39" in place of an
// answer record.
bool Qelnet::NotRecognised(const Answer& a, const char* operation) {
  if (a.size < 2 || std::memcmp(a.bytes, "39", 2) != 0) return false;
  Error((std::string("Server does not recognize ") + operation + " operation.").c_str());
  return true;
}

// Receives the answer of `type` and does what its status byte asks (see
// kAnswerForms and kAnswerOutcomes).
int Qelnet::ReceiveResponse(uint8_t type) {
  const AnswerForm& form = FormOf(type);
  Trace(form.step, form.receiving);
  Answer a;
  const int rc = ReceiveAnswer(form.step, &a);
  // The checks run from the outside in: was something received, is it the text "39", is it the
  // answer asked for, and only then what its status byte means. Each has its own result from the
  // form, and a failure ends the step.
  if (rc != kOk) {
    Error(form.receiveFailed, form.receiveDetail ? Filled(form.receiveDetail, std::to_string(rc)) : "");
    return form.receiveCode != 0 ? form.receiveCode : rc;
  }
  // This must come before AnswerMatches. A "39" is only two bytes long and would otherwise be
  // reported as a mismatched answer instead of an unknown operation.
  if (form.operation != nullptr && NotRecognised(a, form.operation)) return form.unrecognisedCode;
  // Read before the answer is checked because the message for an invalid edit answer names the
  // job.
  const std::string jobId = std::to_string(static_cast<int>(win32::GetLe32(a.bytes + 12)));
  if (!AnswerMatches(a, type, Filled(form.invalid, jobId).c_str(), form.invalidDetail)) return form.invalidCode;
  const uint8_t status = a.bytes[1];
  const AnswerOutcome& o = OutcomeOf(type, status);
  std::string value;
  // Turns the row's fill into text. The job order is tested for null because the row alone does
  // not guarantee that one exists.
  switch (o.fill) {
    case Fill::kNone: break;
    case Fill::kServer: value = serverName_; break;
    case Fill::kDiscType: value = std::to_string(jobOrder_ ? jobOrder_->discType : 0u); break;
    case Fill::kImageType: value = ImageTypeText(jobOrder_ ? jobOrder_->sourceType : 0); break;
    case Fill::kJobId: value = jobId; break;
    case Fill::kExpectedOperation: value = std::to_string(a.bytes[17]); break;
    case Fill::kStat: value = std::to_string(status); break;
  }
  const std::string text = o.text ? Filled(o.text, value) : "";
  switch (o.then) {
    case Then::kStore: Store(a); return kOk;
    case Then::kStoreJob:
      if (status == 0) Store(a);
      else StoreWithStatus(a, status == 1 ? 1 : 0);
      return kOk;
    case Then::kRecording:
      std::printf("\n**Error: %s\n         %s\n\n", text.c_str(), o.detail);
      Store(a);
      // The error has been printed, but the step counts as a success, so the remaining steps of
      // the operation still run.
      return kOk;
    case Then::kUnauthorised:
      Error(text.c_str());
      StoreWithStatus(a, 1);
      return kOk;
    // Nothing is stored or printed for the two resend requests; RunSteps acts on these codes and
    // moves back to an earlier step.
    case Then::kResendHeader: return kResendHeader;
    case Then::kResendData: return kResendData;
    case Then::kRefusal: return ReportStatusError(FindStatusError(status));
    case Then::kFail: Error(text.c_str(), o.detail ? Filled(o.detail, std::to_string(status)) : ""); return o.code;
    case Then::kWarn: std::printf("\n*Warning: %s\n\n", text.c_str()); return o.code;
  }
  return o.code;
}

int Qelnet::ReceiveSubmitResponse() { return ReceiveResponse(kAnswerSubmit); }
int Qelnet::ReceiveSubmitDataHdrResponse() { return ReceiveResponse(kAnswerDataHeader); }
int Qelnet::ReceiveSubmitDataResponse() { return ReceiveResponse(kAnswerSubmitData); }
int Qelnet::ReceiveDeleteResponse() { return ReceiveResponse(kAnswerDelete); }
int Qelnet::ReceiveStatusResponse() { return ReceiveResponse(kAnswerStatus); }
int Qelnet::ReceiveEditResponse() { return ReceiveResponse(kAnswerEdit); }
int Qelnet::ReceiveEditDataResponse() { return ReceiveResponse(kAnswerEditData); }

// ---- Submit data -------------------------------------------------------------------------

int Qelnet::CreateSubmitDataHdr() {
  Trace("CreateSubmitDataHdr", "Building the job submit data header...");
  orderData_ = std::make_unique<JobOrderData>();
  // The record is given the same client tag as the requests. If this fails, the step's code ends
  // the submit before the header is sent.
  int rc = orderData_->InitInstance(jobOrder_.get(), clientTag_);
  if (rc != kOk) return rc;
  if (options_.debugLevel & 0x200)
    std::printf("_Debug_:%s:%8cSizeof JobSubmitDataMsg_T = %zu\n", "CreateSubmitDataHdr", ' ',
                orderData_->Record().size());
  return kOk;
}

int Qelnet::SendSubmitDataHdr() {
  Trace("SendSubmitDataHdr", "Sending the job submit data header...");
  // The record exists only after CreateSubmitDataHdr has run, so that step has to come earlier in
  // the list.
  if (!orderData_) {
    Error("Unable to submit data header to server.", "The JobOrderData buffer does not exist!");
    return kNegotiate;
  }
  const std::vector<uint8_t>& record = orderData_->Record();
  Dump("SendSubmitDataHdr", record.data(), record.size());
  int rc = socket_->SocketSend(record.data(), record.size());
  if (rc != kOk)
    Error("Failed to submit data header to server.", "SocketSend failed, rStatus = " + std::to_string(rc) + ".");
  return rc;
}

// Sends a file's bytes up to `size` from the reused buffer; a read that
// yields nothing ends the file. 0 or the send's code.
int Qelnet::SendFileContent(std::FILE* file, uint64_t size, std::vector<uint8_t>& buffer, const std::string& name) {
  uint64_t left = size;
  while (left > 0) {
    // Cuts the last piece to what is left. With the 20480-byte buffer, a size of 50000 is sent as
    // 20480, 20480 and 9040 bytes. Anything the file holds beyond `size` is not sent.
    size_t piece = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
    size_t n = std::fread(buffer.data(), 1, piece, file);
    if (n == 0) {
      char text[700];
      std::snprintf(text, sizeof text,
                    "The file %s ended after %llu of its %llu bytes (it changed since the order was read).",
                    name.c_str(), static_cast<unsigned long long>(size - left), static_cast<unsigned long long>(size));
      Error(text);
      return kSubmitData;
    }
    // Sends the n bytes that were read, which may be fewer than asked for; the loop then continues
    // with the rest.
    int rc = socket_->SocketSend(buffer.data(), n);
    if (rc != kOk) return rc;
    left -= n;
  }
  return kOk;
}

int Qelnet::SendSubmitData() {
  Trace("SendSubmitData", "Sending label and source files...");
  if (!orderData_) {
    Error("Unable to submit Job-Order label and source files.", "The SUBMIT JOB-ORDER-DATA buffer does not exist!");
    return kNegotiate;
  }
  std::vector<uint8_t> buffer(kTransferSize);
  // The plain list of file names is left out in debug mode, where each file gets a fuller line
  // with its size.
  const bool verbose = options_.verboseLevel != 0 && !debug_;
  const JobOrderOptions& order = *jobOrder_;

  bool anyLabelFile = false;
  // Only these two kinds of label have a file to send; the loop below skips the others by the same
  // test.
  for (const LabelData& l : order.labels) anyLabelFile |= l.kind == kLabelImage || l.kind == kLabelProductKey;
  if (verbose && anyLabelFile) std::printf("\nSending label files to server...\n");
  for (const LabelData& l : order.labels) {
    if (l.kind != kLabelImage && l.kind != kLabelProductKey) continue;
    if (l.data.empty()) {
      std::printf("\n*Warning: Label filename somehow got corrupted!!\n\n");
      continue;
    }
    // The file is opened by the converted path, while messages show the name as it stands in the
    // order.
    const std::string path = LocalPath(l.data);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      std::printf("\n*Warning: Cannot open file %s\n\n", l.data.c_str());
      continue;
    }
    if (verbose) std::printf("%s\n", l.data.c_str());
    if (debug_) std::printf("%8cFile = %s, fileSize = %u\n", ' ', l.data.c_str(), l.dataLength);
    int rc = SendFileContent(file, l.dataLength, buffer, l.data);
    std::fclose(file);
    if (rc != kOk) return rc;
  }

  if (verbose && !order.sources.empty()) std::printf("\nSending source files to server...\n");
  const std::vector<bool>& links = orderData_->Links();
  for (size_t i = 0; i < order.sources.size(); ++i) {
    const SourceData& s = order.sources[i];
    if (s.sourcePath.empty()) {
      std::printf("\n*Warning: Source filename somehow got corrupted!!\n\n");
      continue;
    }
    if (verbose) std::printf("%s\n", s.sourcePath.c_str());
    if (debug_)
      std::printf("%8cFile = %s, fileSize = %llu\n", ' ', s.sourcePath.c_str(),
                  static_cast<unsigned long long>(s.size));
    // One of these bytes goes out ahead of each source that has a path: 1 if it could be opened, 0
    // if not.
    const uint8_t opened = 1, missing = 0;
    // For a path that ends in a dot, only the byte 1 is sent: no file is opened and no content
    // follows.
    if (s.sourcePath.back() == '.') {
      int rc = socket_->SocketSend(&opened, 1);
      if (rc != kOk) return rc;
      continue;
    }
    const std::string path = LocalPath(s.sourcePath);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // The byte is sent before the client looks at the failure itself, so the server gets the 0
    // both when the file is then ignored and when the submit ends.
    int rc = socket_->SocketSend(file != nullptr ? &opened : &missing, 1);
    if (rc != kOk) {
      if (file != nullptr) std::fclose(file);
      return rc;
    }
    if (file == nullptr) {
      // With this option a missing file costs only a warning and the next source follows. Without
      // it the step fails with kFileAccessDenied and RunSteps closes the connection.
      if (order.ignoreInaccessibleFiles) {
        std::printf("\n*Warning: Cannot open file %s\n", s.sourcePath.c_str());
        std::printf("          Ignore this file because %s option is selected.\n\n", "IgnoreInaccessibleFiles");
        continue;
      }
      char text[600];
      std::snprintf(text, sizeof text, "Cannot open file %s", s.sourcePath.c_str());
      Error(text);
      return kFileAccessDenied;
    }
    // A linked source on this machine is read by the server from its path.
    const bool linked = i < links.size() && links[i] && !IsAudioKind(s.kind);
    // A linked file has still been opened, so the byte sent before reflects whether this client
    // can read it, but its content is skipped. rc is then still kOk from sending that byte. Audio
    // kinds are sent in full even when linked.
    if (!linked) rc = SendFileContent(file, s.size, buffer, s.sourcePath);
    std::fclose(file);
    if (rc != kOk) return rc;
  }
  std::fflush(stdout);
  // Waits 18 milliseconds between the last file data and the complete request, which is the next
  // step. The flush above makes the file list visible before the pause.
  usleep(18000);
  return kOk;
}

// ---- Status listing ----------------------------------------------------------------------

int Qelnet::ReceiveStatusData() {
  Trace("ReceiveStatusData", "Receiving job status records...");
  std::printf("\n");
  // The heading belongs to the one-line form of PrintJobRecord. With a higher verbose level each
  // job is printed as a block with its own captions.
  if (options_.verboseLevel == 0) std::printf("Job Id     Job Status    Quantity   Copied     Failed     Date\n");
  if (debug_) std::printf("_Debug_:%s:%8cSizeof QELN_SJOB_UNICODE = %zu\n", "ReceiveStatusData", ' ', kJobRecordSize);
  uint8_t record[kJobRecordSize];
  for (;;) {
    // Each record is read whole; the end mark is shorter than a record and
    // is told apart by its first eight bytes.
    std::memset(record, 0, sizeof record);
    size_t have = 0;
    int rc = kOk;
    while (have < kJobRecordSize) {
      size_t got = 0;
      // The first eight bytes are asked for alone, because the list may end there: asking for a
      // whole record would leave the client waiting after the end mark. If only three of them
      // arrive, the next call asks for five; once eight are in, it asks for the other 364.
      rc = socket_->SocketReceive(record + have, (have < 8 ? 8 : kJobRecordSize) - have, &got, kReceiveTimeoutMs);
      if (rc != kOk || got == 0) break;
      have += got;
      // The mark is tested where a record has its job number and quantity. A real record would
      // match only if both were 943208504 (0x38383838), the value of four '8' characters.
      if (have == 8 && std::memcmp(record, kStatusEnd, 8) == 0) return kOk;
    }
    // A connection closed in the middle of a record, or between records without the mark, is a
    // failure, so a cut-off list does not pass for a complete one.
    if (rc == kOk && have < kJobRecordSize) rc = kSocketReceive;  // closed before the end mark
    if (rc != kOk) {
      Error("Failed to receive job status data from server.",
            "SocketReceive failed, rStatus = " + std::to_string(rc) + ".");
      return rc;
    }
    // Only the first 32 of the 372 bytes are traced, which leaves out the texts.
    Dump("ReceiveStatusData", record, 32);
    PrintJobRecord(record);
  }
}

void Qelnet::PrintJobRecord(const uint8_t* r) const {
  // The fields are read one by one at fixed offsets, low byte first, so neither structure padding
  // nor the host's byte order matters.
  const uint32_t number = win32::GetLe32(r), quantity = win32::GetLe32(r + 4), copied = win32::GetLe32(r + 8),
                 failed = win32::GetLe32(r + 12);
  const uint32_t speed = win32::GetLe32(r + 16), priority = win32::GetLe32(r + 20);
  const uint64_t discSize = win32::GetLe64(r + 24), pictureSize = win32::GetLe64(r + 32);
  const time_t date = static_cast<time_t>(win32::GetLe32(r + 40));
  const uint32_t state = win32::GetLe32(r + 44), discType = win32::GetLe32(r + 48), sourceType = win32::GetLe32(r + 52);
  struct tm t {};
  // The record holds the date as seconds since 1970; it is shown in the time zone of this machine.
  localtime_r(&date, &t);
  char when[40];
  // tm_mon counts from 0 and tm_year from 1900, hence the additions. A result looks like "13:05:09
  // 03/07/2024", month before day.
  std::snprintf(when, sizeof when, "%02d:%02d:%02d %02d/%02d/%04d", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mon + 1,
                t.tm_mday, t.tm_year + 1900);
  // Two values are not plain factors: 0 prints "Default" and 3 prints "2.4X". Others are shown as
  // they are, so 8 becomes "8X".
  std::string speedText = speed == 0 ? "Default" : speed == 3 ? "2.4X" : std::to_string(speed) + "X";
  if (options_.verboseLevel == 0) {
    std::printf("%-9d  %-12s  %-9d  %-9d  %-9d  %-s\n", static_cast<int>(number), JobStateName(state),
                static_cast<int>(quantity), static_cast<int>(copied), static_cast<int>(failed), when);
    return;
  }
  // The three texts lie back to back: 101 units from 106 end at 308, 16 units end at 340, and
  // another 16 end at 372, the end of the record. Changing one length moves the fields behind it.
  const std::string label = Narrow16(r + 106, 101), user = Narrow16(r + 308, 16), address = Narrow16(r + 340, 16);
  // The lone spaces among the arguments fill the "%-8c" columns that indent each further row, so
  // they must stay in step with the format. The strings made by Grouped live until the call is
  // over, so their pointers remain valid while printing.
  std::printf(
      "Job #%-8d  Status:     %-12s  Username:  %s\n     %-8c  Quantity:   %-12d  IP:        %s\n"
      "     %-8c  Copied:     %-12d  Date:      %s\n     %-8c  Failed:     %-12d  Priority:  %d\n"
      "     %-8c  DiscType:   %-12s  Speed:     %s\n     %-8c  SourceType: %-12s  DiscSize:  %s\n"
      "     %-8c  PicSize:    %s\n     %-8c  Label:      %-s\n\n",
      static_cast<int>(number), JobStateName(state), user.c_str(), ' ', static_cast<int>(quantity), address.c_str(),
      ' ', static_cast<int>(copied), when, ' ', static_cast<int>(failed), static_cast<int>(priority), ' ',
      DiscTypeName(discType), speedText.c_str(), ' ', SourceTypeName(sourceType), Grouped(discSize).c_str(), ' ',
      Grouped(pictureSize).c_str(), ' ', label.c_str());
}

// ---- Edit data and job status ----------------------------------------------------------------

int Qelnet::SendEditData() {
  Trace("SendEditData", "Sending job edit data...");
  // Zeroed first, so a setting the user did not give goes out with its flag at 0 and its value at
  // 0.
  uint8_t b[kEditDataSize] = {};
  b[0] = kOperEditData;
  win32::PutLe32(b + 4, kEditDataSize);
  win32::PutLe32(b + 8, clientTag_);
  if (options_.given.quantity) {
    // The flag tells a quantity that was given as 0 from one that was not given at all. Priority,
    // speed and writing flags follow the same pattern with bytes 13, 14 and 15.
    b[12] = 1;
    win32::PutLe32(b + 16, options_.quantity);
  }
  if (options_.given.priority) {
    b[13] = 1;
    b[20] = static_cast<uint8_t>(options_.priority);
  }
  if (options_.given.writingSpeed) {
    b[14] = 1;
    b[21] = static_cast<uint8_t>(options_.writingSpeed);
  }
  if (options_.given.writingFlags) {
    b[15] = 1;
    // The four words go to offsets 24, 28, 32 and 36, which fills the record to its last byte.
    for (int w = 0; w < 4; ++w) win32::PutLe32(b + 24 + 4 * w, options_.writingFlags.word[w]);
  }
  if (debug_) std::printf("_Debug_:%s:%8cSizeof JobEditDataMsg_T = %zu\n", "SendEditData", ' ', kEditDataSize);
  Dump("SendEditData", b, sizeof b);
  int rc = socket_->SocketSend(b, sizeof b);
  if (rc != kOk)
    Error("Failed to sent job edit data to server.", "SocketSend failed, rStatus = " + std::to_string(rc) + ".");
  return rc;
}

int Qelnet::ShowJobStatus() {
  Trace("ShowJobStatus", "Showing job id and status...");
  std::printf("\n");
  // Status 2 is the one StatusName calls "Transferring"; while a job has it, its id is labelled as
  // temporary. A submit runs this step twice, after the header's answer and after the data's
  // answer, so both labels can appear in one run.
  if (jobStatus_ == 2) std::printf("Temporary Job Id: %d\n", static_cast<int>(jobId_));
  else std::printf("Job Id: %d\n", static_cast<int>(jobId_));
  std::printf("Job Status: %s\n", StatusName(jobStatus_));
  // Output to a pipe or a file is buffered in blocks. Flushing here makes the id readable to a
  // calling script before the files are sent, which can take long.
  std::fflush(stdout);
  return kOk;
}

}  // namespace qelnet_script

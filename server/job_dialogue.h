// The job dialogue of the service port: server-driven two-character codes,
// one text line or one upload per prompt, one login step and one command
// per connection (job_dialogue.cpp); the binary records of its list and
// administration commands and the server setup block (dialogue_records.cpp);
// the admission checks of a new job, shared by every way a job arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobqueue.h"
#include "win32/windows.h"

class CConfig;
class CMaster;
struct MessageLogEntry;
struct WriterEntry;

// ---- Codes ---------------------------------------------------------------------------

namespace dialogue {
inline constexpr char PromptLoginMode[] = "01", PromptUsername[] = "02", PromptPassword[] = "03",
                      PromptImageSize[] = "04", PromptImageData[] = "05", PromptMediumKind[] = "06",
                      PromptCopies[] = "07", PromptSpeed[] = "08", PromptCommand[] = "09", PromptJobNumber[] = "0A",
                      PromptPriority[] = "0B", PromptNameLength[] = "0C", PromptName[] = "0D", PromptLabelSize[] = "0E",
                      PromptLabelData[] = "0F", PromptJobFlags[] = "0G", PromptWriterRow[] = "0H",
                      PromptWriterEnable[] = "0I", PromptSetupMode[] = "0J", PromptSetupBlock[] = "0K",
                      PromptUserRecord[] = "0L", PromptJobQueue[] = "0M", PromptJobFlags2[] = "0N";
inline constexpr char ReplyTransferDeleted[] = "10", ReplyOk[] = "11", ReplyJobDeleted[] = "12",
                      ReplyDeletePending[] = "13", ReplyPriorityChanged[] = "14";
inline constexpr char RefuseNotAuthorized[] = "31", RefuseLoginMode[] = "32", RefuseMaxConnections[] = "34",
                      RefuseQueueFull[] = "35", RefuseMediumKind[] = "36", RefuseCopies[] = "37", RefuseSpeed[] = "38",
                      RefuseCommand[] = "39", RefuseJobNumber[] = "3A", RefusePriority[] = "3B",
                      RefuseNameLength[] = "3C", RefuseName[] = "3D", RefuseLabelSize[] = "3E",
                      RefuseLabelData[] = "3F", RefuseJobNotFound[] = "3G", RefuseJobBusy[] = "3H",
                      RefuseMediumClass[] = "3J", RefuseCopiesClass[] = "3K", RefuseClassQueue[] = "3L",
                      RefuseNotAccepting[] = "3M", RefusePriorityStarted[] = "3O", RefuseImage[] = "3P",
                      RefuseWriterRow[] = "3Q", RefuseFailed[] = "3Z";
}  // namespace dialogue

enum DialogueCommand : int {
  CmdSendJob = 1,
  CmdEnumJobs = 2,
  CmdDeleteJob = 3,
  CmdPriorityJob = 4,
  CmdEnumWriters = 5,
  CmdEnableWriter = 6,
  CmdServerSetup = 7,
  CmdGetUsermode = 8,
  CmdUserManagement = 9,
  CmdEnumUsersHosts = 10,
  CmdEnumLogs = 11,
  CmdGetLastError = 12,
};

// Limits of the dialogue's reads.
inline constexpr size_t kAnswerLineLimit = 20000;  // an answer line not ended by then ends the dialogue
inline constexpr size_t kUploadReceiveBytes = 20000;
inline constexpr size_t kMaxJobNameLength = 150;

// ---- Admission of a new job ------------------------------------------------------------

// What is known of a job asking to be queued. Each check runs on what it
// needs; the dialogue asks them one by one as its answers arrive, the other
// ways a job arrives ask them all at once.
struct JobRequest {
  bool logins = false;    // `identification` 1 when the connection began
  DWORD accessClass = 3;  // 1 user, 2 superuser, 3 operator
  std::string user;       // empty for a host login or without logins
  std::string address;
  int64_t mediumKind = 0;  // 0 CD, 1 DVD
  int64_t copies = 1;
  int64_t speed = 0;
  DWORD discType = DiscUnknown;
};

enum JobCheck : unsigned {
  CheckAcceptance = 1u << 0,  // accepting, jobs being received, queue size, the class's queue share
  CheckMedium = 1u << 1,
  CheckCopies = 1u << 2,
  CheckSpeed = 1u << 3,
  CheckImage = 1u << 4,  // the disc type found by the image check
  CheckAll = 0x1Fu,
};

struct JobRefusal {
  const char* code = nullptr;  // null: admitted
  UINT message = 0;            // message-log entry of the refusal, 0 for none
  explicit operator bool() const { return code != nullptr; }
};

// Runs the chosen checks in this order: acceptance, medium kind, copies,
// speed, image; the first that fails gives its refusal code.
JobRefusal CheckJobRequest(CConfig& config, CTransfer& transfer, const JobRequest& request, unsigned checks);

// ---- CUE sheets ------------------------------------------------------------------------

enum class CueRewrite {
  Rewritten,  // the sheet names the given BIN (and CD-TEXT) files
  Missing,    // the BIN file or the sheet cannot be opened; nothing changed
  Unusable,   // the sheet names other files or holds lines no sheet has
};

// Rewrites a CUE sheet so that it names only the job's own files: every
// line is read; exactly one FILE line of type BINARY (quoted name or not)
// is pointed at `bin` and at most one CDTEXTFILE line at `cdText`; any other
// FILE line, a second FILE or CDTEXTFILE line, a line longer than 309
// characters or a zero byte makes the sheet unusable (left as it was).
CueRewrite RewriteCueSheet(const std::string& cue, const std::string& bin, const std::string& cdText);

// ---- Records ---------------------------------------------------------------------------

inline constexpr size_t kJobRecordSize = 372;
inline constexpr size_t kWriterRecordSize = 292;
inline constexpr size_t kUserHostWireSize = 128;
inline constexpr size_t kLogRecordSize = 424;
inline constexpr size_t kSetupBlockSize = 9244;
inline constexpr size_t kSetupChoiceEntries = 50;

// A text into a UTF-16LE field of `units` code units, zero-padded; a
// character that does not fit whole is left out with all after it. Bytes
// that start no UTF-8 sequence become U+FFFD.
void PutUtf16(BYTE* field, size_t units, const char* text);
// A UTF-16LE field (up to its first zero unit) as UTF-8; unpaired
// surrogates become U+FFFD.
std::string GetUtf16(const BYTE* field, size_t units);

void FillJobRecord(const QueuedJob& job, BYTE* record);
void FillJobRecord(const IncomingJob& job, BYTE* record);
void FillWriterRecord(const WriterEntry& writer, DWORD row, BYTE* record);
void FillLogRecord(const MessageLogEntry& entry, BYTE* record);

// Whether a connection owns a job: by user name when the job has one, else
// by client address.
bool OwnsJob(const char* jobUser, const char* jobAddress, const std::string& user, const std::string& address);

// The one rule for priority changes, whichever way they come: the operator
// changes any job, a superuser its own; a job being written keeps its
// priority (its files are in use). 0 when allowed, else the refusal: 105
// (not authorized) or 106 (being written), the numbers of their log texts.
UINT PriorityChangeRefusal(DWORD accessClass, const QueuedJob& job, const std::string& user,
                           const std::string& address);

// How a request to delete a job ended; each way of asking answers and logs
// it in its own words (log texts 110, 112, 109, 108, 107, 111).
enum class JobDeletion { NotFound, NotAuthorised, UploadStopped, Pending, Deleted, Busy };
// The one rule for deleting a job, whichever way the request comes: the
// operator deletes any job, others their own. An upload (`incoming`: the
// job on connection `number`) has its socket shut down; a queued job being
// written is only marked for deletion when `forced` (its writers stop at
// their next buffer), else it cannot go while it is busy.
JobDeletion DeleteJobFor(CTransfer& transfer, bool incoming, bool forced, DWORD number, DWORD accessClass,
                         const std::string& user, const std::string& address);

// The records the list commands send, built under the locks of their lists.
std::vector<BYTE> JobListRecords(CTransfer& transfer, DWORD accessClass, const std::string& user,
                                 const std::string& address);
std::vector<BYTE> WriterListRecords(CMaster* master);
std::vector<BYTE> UserHostListRecords(CConfig& config, DWORD accessClass);
std::vector<BYTE> LogListRecords(CConfig& config, DWORD accessClass, const std::string& user);

// The server setup block from the current settings.
void BuildSetupBlock(CTransfer& transfer, BYTE* block);
// Applies every field of `received` that differs from `current` through the
// settings' own setters (which check and log); refusals are logged with the
// connection's user and address.
void ApplySetupBlock(CTransfer& transfer, const BYTE* current, const BYTE* received, const std::string& user,
                     const std::string& address);

// The answer to a client's question why its job waits: the scheduler's
// state in bits 24-27 and the waiting job's error with bits 24-27 cleared.
LONG GetLastJobError(CTransfer& transfer, const std::string& address);

// ---- The dialogue ----------------------------------------------------------------------

// Runs one job dialogue on the context's socket (installed as the
// transfer's job dialogue).
void JobDialogue(ConnectionContext* context);

/*
 * Turns the command line into one chosen operation and hands that operation's result back as the
 * program's exit code. RunQelnet passes the arguments to ParseCommandLine, which fills options_,
 * and calls ProcessJob when parsing gave kOk; ProcessJob then picks the method for the parsed
 * operation. Results travel upwards as batch error codes, with kOk for success. ParseOrder creates
 * the job order that CleanDownloads later needs to find and remove the downloaded files.
 */
#include "qelnet.h"

#include <cstdio>
#include <ctime>

#include "batch_errors.h"
#include "hsocket.h"
#include "job_order.h"
#include "job_template.h"

#ifndef QELNET_SUPPORT_ADDRESS
// A build may define this beforehand. It must be a string literal, because kHelp joins it to its
// neighbours by literal concatenation.
#define QELNET_SUPPORT_ADDRESS "support@localhost"
#endif

namespace qelnet_script {
namespace {

// Printed when no argument follows the program name; that case still ends with kOk.
const char kUsage[] =
    "qelnet: Provides a command line interface for sending jobs to servers\n"
    "running the Tamix Network Server.\n"
    "For help, type: qelnet --help\n";

// Written with fputs, so a percent sign in it needs no doubling. Defaults, ranges and exit codes
// stated here are plain text and have to be changed by hand together with the code they describe.
const char kHelp[] =
    "\nNAME\n"
    "    qelnet - Tamix Network Server Command Line Interface\n"
    "\nSYNOPSIS\n"
    "    qelnet --<Operation> -s <Server> {-o <JobOrderFile> | -j[t] <JobNumber>}\n"
    "           [Options]\n"
    "\nDESCRIPTION\n"
    "    qelnet submits job order files to a Tamix Network Server and deletes, queries\n"
    "    or edits the jobs it holds. The exit code is 0 on success, otherwise one of the\n"
    "    batch error codes listed by \"qelnet --errors\"; the codes 280 to 309 leave the\n"
    "    program as exit status 210 to 239 (the code less 70).\n"
    "\nUSAGE\n"
    "    qelnet --help | -h | -?\n"
    "    qelnet --errors\n"
    "    qelnet --broadcast\n"
    "    qelnet --template [-o JobOrderFile] [-U] [-I] [-F]\n"
    "    qelnet --submit -s Server -o JobOrderFile [-u Username] [-p Password] [-n Port]\n"
    "           [-q Quantity] [-ws WritingSpeed] [-wf WritingFlags] [-F] [-K] [-V[1|2]] [-i[0]]\n"
    "    qelnet --delete -s Server -j[t] JobNumber [-u Username] [-p Password] [-n Port] [-F]\n"
    "    qelnet --status -s Server -j[t] JobNumber [-u Username] [-p Password] [-n Port] [-V]\n"
    "    qelnet --edit -s Server -j[t] JobNumber [-u Username] [-p Password] [-n Port]\n"
    "           [-P Priority] [-q Quantity] [-ws WritingSpeed] [-wf WritingFlags [-F]]\n"
    "\nOPTIONS\n"
    "    -s Server        IP address or name of the server.\n"
    "    -o JobOrderFile  Job order file to submit, or the template file to write.\n"
    "    -j JobNumber     Number of a job on the server; \"all\" for every job (status).\n"
    "    -jt JobNumber    Temporary number of a job still being transferred.\n"
    "    -u Username      User name for the login.\n"
    "    -p Password      Password for the login.\n"
    "    -n Port          Server port number. Default = 3700.\n"
    "    -q Quantity      Number of discs to write. Default = 1.\n"
    "    -P Priority      Job priority: 0 high, 1 low. Default = 1. Only operators and\n"
    "                     superusers may set a priority.\n"
    "    -ws WritingSpeed Writing speed. Default = 0 (the recorder's highest).\n"
    "    -wf WritingFlags One flag of each group at most:\n"
    "                       Group-1: o (optimize speed), b (boost speed),\n"
    "                                q# (maximize quality, # is 0 to 4 laser power)\n"
    "                       Group-2: r (RAW mode), t (TAO write)\n"
    "                       Group-3: w (R-W, CD+G)    Group-4: p (PQ)\n"
    "                       Group-5: c (CD-TEXT)      Group-6: v (verify)\n"
    "                       Group-7: g (post-gap)     Group-8: n (leave the disc open)\n"
    "                       Group-9: D (UDF file-system only)\n"
    "    -F               Force the operation (overwrite a template file).\n"
    "    -K               Keep the temporary download folders after a submit.\n"
    "    -V[1|2]          Verbose output; 1 leaves out the percentages.\n"
    "    -i[0]            Ignore inaccessible source files (-i0: do not ignore).\n"
    "    -U               Template without the comment block.\n"
    "    -I               Ask for the template's values.\n"
    "\nEXAMPLES\n"
    "    qelnet --template -o Order.job\n"
    "    qelnet --submit -s server1 -o Order.job -u john -p pswd\n"
    "    qelnet --status -s 192.168.1.10 -j all\n"
    "    qelnet --edit -s server1 -j 12 -P 0 -q 2\n"
    "    qelnet --delete -s server1 -j 12 -F\n"
    "\nREPORTING BUGS\n"
    "    Report bugs to " QELNET_SUPPORT_ADDRESS ".\n\n";

struct DebugEntry {
  unsigned level;
  const char* meaning;
};

// A level is a bit mask and some rows combine others: 0x70 is 0x10, 0x20 and 0x40 together, 0x7c
// adds 0x4 and 0x8, and 0xc00 is 0x400 with 0x800. The rows are printed in this order.
const DebugEntry kDebugLevels[] = {
    {0x1, "debug QELNET object"},
    {0x2, "debug parsing command line"},
    {0x4, "debug parsing ORDER section from JOBORDER file"},
    {0x8, "debug parsing LABEL section from JOBORDER file"},
    {0x10, "debug parsing LOCAL SOURCE section from JOBORDER file"},
    {0x20, "debug parsing FTP SOURCE section from JOBORDER file"},
    {0x40, "debug parsing HTTP SOURCE section from JOBORDER file"},
    {0x70, "debug parsing SOURCE section from JOBORDER file"},
    {0x7c, "debug parsing JOBORDER file"},
    {0x80, "debug LABELDATA object"},
    {0x100, "debug SOURCEDATA object"},
    {0x200, "debug JOBORDERDATA object"},
    {0x400, "debug NODE object"},
    {0x800, "debug LIST object"},
    {0xc00, "debug LIST/NODE object"},
    {0x1000, "debug HSOCKET object"},
    {0x1000000, "debug Warnings"},
    {0x2000000, "debug Errors"},
};

}  // namespace

// The clock value is cut to 32 bits to fit the tag.
Qelnet::Qelnet() : clientTag_(static_cast<uint32_t>(std::time(nullptr))) {}

// Without the explicit resets the members would go in reverse order of declaration, the socket
// first. An operation that created none of these objects leaves null pointers, on which reset does
// nothing.
Qelnet::~Qelnet() {
  // The owned objects go in the order options, job order, submit data,
  // socket.
  if (debug_) std::printf("_Debug_:%s: Deleting CmdLineOptions object...\n", "~Qelnet");
  if (debug_) std::printf("_Debug_:%s: Deleting JobOrderOptions object...\n", "~Qelnet");
  jobOrder_.reset();
  if (debug_) std::printf("_Debug_:%s: Deleting JobOrderData object...\n", "~Qelnet");
  orderData_.reset();
  if (debug_) std::printf("_Debug_:%s: Deleting HSocket object...\n", "~Qelnet");
  socket_.reset();
}

// The namespace prefix is needed, since the plain name would find this method instead of the free
// function. Both flags are set even when parsing fails, so the debug level read so far still
// counts; 0x2000001, for example, turns on both.
int Qelnet::ParseCommandLine(const std::vector<std::string>& args) {
  int rc = qelnet_script::ParseCommandLine(args, &options_);
  debug_ = (options_.debugLevel & 0x1) != 0;
  errorDetails_ = (options_.debugLevel & 0x2000000) != 0;
  return rc;
}

// Relies on options_ being filled by ParseCommandLine. An operation without a case here ends as
// kOperationNotRecognized.
int Qelnet::ProcessJob() {
  if (options_.debugLevel & 0x1) std::printf("_Debug_:%s: Processing job order...\n", "ProcessJob");
  switch (options_.operation) {
    case Operation::kHelp: return ProcessHelp();
    case Operation::kDebug: return ProcessDebug();
    case Operation::kErrors: return ProcessErrors();
    case Operation::kTemplate: return ProcessTemplate();
    case Operation::kSubmit: return ProcessJobSummit();
    case Operation::kDelete: return ProcessJobDelete();
    case Operation::kStatus: return ProcessJobStatus();
    case Operation::kEdit: return ProcessJobEdit();
    case Operation::kBroadcast: return ProcessBroadcast();
    default: return kOperationNotRecognized;
  }
}

int Qelnet::ProcessHelp() {
  std::fputs(kHelp, stdout);
  return kOk;
}

// The row for "everything" has an empty level padded to ten columns, which matches the two
// characters of 0x plus the eight of the number in the rows below.
int Qelnet::ProcessDebug() {
  std::printf("DEVELOPER DEBUGGING OPTIONS: -%c [DebugLevel]\n", 'd');
  std::printf("  DebugLevel: \n");
  std::printf("    %-10s -- %s\n", "", "debug everything");
  for (const DebugEntry& e : kDebugLevels) {
    // A blank line sets the warning and error bits apart from the rest.
    if (e.level == 0x1000000) std::printf("\n");
    std::printf("    0x%-8x -- %s\n", e.level, e.meaning);
  }
  return kOk;
}

int Qelnet::ProcessErrors() {
  std::fputs(ErrorListText().c_str(), stdout);
  return kOk;
}

// Uses a socket of its own and leaves socket_ alone. Each step runs when the ones before it gave
// kOk, while closing happens in either case.
int Qelnet::ProcessBroadcast() {
  HSocket socket;
  socket.SetDebug(options_.debugLevel);
  int rc = socket.SocketOpen(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const uint32_t on = 1;
  // The system refuses to send to a broadcast address from a UDP socket without this option, so it
  // has to be set before SocketBroadcast.
  if (rc == kOk) rc = socket.SocketSetOpt(SO_BROADCAST, &on, sizeof on);
  if (rc == kOk) rc = socket.SocketBind();
  if (rc == kOk) rc = socket.SocketBroadcast();
  int closed = socket.SocketClose();
  // A failed close replaces the result of the earlier steps; otherwise the first step that failed
  // decides.
  return closed != kOk ? closed : rc;
}

// The object stays in jobOrder_ even when parsing fails, so that CleanDownloads can still reach
// what was downloaded up to then.
int Qelnet::ParseOrder() {
  jobOrder_ = std::make_unique<JobOrderOptions>(options_.debugLevel);
  return ParseJobOrderFile(options_, jobOrder_.get());
}

void Qelnet::CleanDownloads() {
  // Only what this run wrote goes, and only the folders it made.
  if (!jobOrder_ || !options_.deleteTemporaryFolders || !jobOrder_->downloads.Made()) return;
  // Prepare puts the job files on the list of files to delete, so both are closed before that list
  // is worked off.
  jobOrder_->ftp->CloseJobFile();
  jobOrder_->http->CloseJobFile();
  // The folders are tried once all files are gone, because rmdir refuses a folder that is not
  // empty. The mask 0x60 turns on the trace for the FTP bit 0x20 or the HTTP bit 0x40.
  if (jobOrder_->downloads.CleanupTempDir((options_.debugLevel & 0x60) != 0)) jobOrder_->downloads.DeleteTempDir();
}

int Qelnet::ProcessTemplate() {
  TemplateRequest request;
  request.fileName = options_.jobOrderFile;
  request.forced = options_.forced;
  request.excludeComments = options_.excludeComments;
  request.interactive = options_.interactive;
  return ProcessJobTemplate(request, stdin);
}

// Returns the full batch error code; main turns it into the exit status.
int RunQelnet(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return kOk;
  }
  // Leaves out the program name. The check above guarantees at least one argument.
  std::vector<std::string> args(argv + 1, argv + argc);
  int result;
  {
    // The inner block ends the object's life here, so its destructor releases the socket and
    // writes its traces before the closing messages.
    Qelnet qelnet;
    result = qelnet.ParseCommandLine(args);
    if (result == kOk) result = qelnet.ProcessJob();
  }
  if (result != kOk) {
    // Codes beyond eight bits leave the process under another status; the
    // line names both so that a log keeps the documented code.
    if (ExitStatusOf(result) != result)
      std::printf("\nBatch error code %d (exit status %d).\n", result, ExitStatusOf(result));
    std::printf("\nqelnet application terminated!\n\n");
  }
  std::fflush(stdout);
  return result;
}

}  // namespace qelnet_script

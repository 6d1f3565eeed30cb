/*
 * Turns the program's arguments into a filled CmdLineOptions, or prints a refusal and returns its
 * batch error code. The first argument picks the operation, and the operation picks the parser for
 * the rest. Job operations run through a small state machine: a dash word records in `Expect` what
 * the next plain word means, and TakeValue stores that word. After a clean parse CheckOptions
 * looks for missing mandatory values. These steps read the operation from the options, so it is
 * set before they run.
 */
#include "cmdline.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch_errors.h"
#include "net/net.h"
#include "text_utils.h"

namespace qelnet_script {
namespace {

struct OperationWord {
  const char* word;
  Operation operation;
};

// Words are compared whole and with case, so an abbreviation works just where it has its own
// entry: "--stat" is accepted, "--sta" is an invalid operation.
const OperationWord kOperationWords[] = {
    {"--errors", Operation::kErrors}, {"--err", Operation::kErrors},        {"--submit", Operation::kSubmit},
    {"--sub", Operation::kSubmit},    {"--delete", Operation::kDelete},     {"--del", Operation::kDelete},
    {"--status", Operation::kStatus}, {"--stat", Operation::kStatus},       {"--edit", Operation::kEdit},
    {"--ed", Operation::kEdit},       {"--template", Operation::kTemplate}, {"--broadcast", Operation::kBroadcast},
    {"--bc", Operation::kBroadcast},  {"--help", Operation::kHelp},         {"-h", Operation::kHelp},
    {"-?", Operation::kHelp},         {"--dbg", Operation::kDebug},
};

const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kSubmit: return "SUBMIT";
    case Operation::kDelete: return "DELETE";
    case Operation::kStatus: return "STATUS";
    case Operation::kEdit: return "EDIT";
    default: return "";
  }
}

// What the next plain argument is taken as.
enum class Expect {
  kNothing,
  kServer,
  kUser,
  kPassword,
  kPort,
  kJobOrder,
  kJob,
  kQuantity,
  kPriority,
  kSpeed,
  kFlags,
  kDebug,
  kSkip,
  kIgnoredValue
};

uint32_t ReadHex(const std::string& text) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16)); }

// The debug option of help and broadcast; the rest of the line is ignored.
void ParseDebugOnly(const std::vector<std::string>& args, CmdLineOptions* o) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("-d", 0) != 0) continue;
    o->debugLevel = 0xFFFFFFFFu;
    // The next word is the level unless it starts with a dash: "--help -d 2" gives 2, while
    // "--help -d" keeps all bits set.
    if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) o->debugLevel = ReadHex(args[i + 1]);
    return;
  }
}

// Unknown letters are passed over here without a message, and the job order file is not checked
// for access. -o stays in force after its value, so in "-o a.txt -F b.txt" the second name wins.
// -d ends that: the next plain word becomes the debug level, and further ones are dropped until
// another -o.
void ParseTemplate(const std::vector<std::string>& args, CmdLineOptions* o) {
  Expect expect = Expect::kNothing;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.empty() && a[0] == '-') {
      char letter = a.size() > 1 ? a[1] : '\0';
      switch (letter) {
        case 'o': expect = Expect::kJobOrder; break;
        case 'U': o->excludeComments = true; break;
        case 'I': o->interactive = true; break;
        case 'F': o->forced = true; break;
        case 'd':
          o->debugLevel = 0xFFFFFFFFu;
          expect = Expect::kDebug;
          break;
        default: break;
      }
      continue;
    }
    if (expect == Expect::kJobOrder) o->jobOrderFile = a;  // a later one replaces it
    if (expect == Expect::kDebug) {
      o->debugLevel = ReadHex(a);
      expect = Expect::kNothing;
    }
  }
}

// The host is resolved during the parse, so an unknown one ends it before later options are read.
// `given.server` is set last and thus implies a resolved `serverAddress`.
int TakeServer(const std::string& value, CmdLineOptions* o) {
  o->server = value;
  in_addr address{};
  if (!qelnet::ResolveHost(value, &address, nullptr)) {
    std::printf("\n**Error: Unknown host %s\n", value.c_str());
    return kHostUnknown;
  }
  o->serverAddress = address.s_addr;
  o->serverIsLocal = IsLocalServerAddress(address.s_addr);
  o->given.server = true;
  return kOk;
}

// Stores one plain word according to the pending expectation. A result other than kOk ends the
// parse at once; milder cases print a message or keep the old value and return kOk. The `given`
// flags tell a typed value from an equal default.
int TakeValue(Expect expect, const std::string& value, CmdLineOptions* o) {
  switch (expect) {
    case Expect::kServer: return TakeServer(value, o);
    case Expect::kUser:
      o->userName = value;
      o->given.userName = true;
      return kOk;
    case Expect::kPassword:
      o->password = value;
      o->given.password = true;
      return kOk;
    case Expect::kPort:
      if (IsNumeric(value)) o->port = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      o->given.port = true;
      return kOk;
    case Expect::kJobOrder:
      o->jobOrderFile = value;
      if (::access(value.c_str(), R_OK) != 0) {
        // errno is copied first because printf may change it before strerror needs it.
        int error = errno;
        std::printf("\n**Error: Unable to access file %s.\n         Errno %d - %s.\n\n", value.c_str(), error,
                    std::strerror(error));
        return kFileNotFound;
      }
      return kOk;
    case Expect::kJob: {
      if (IsNumeric(value)) {
        o->jobNumber = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
      } else {
        std::string upper = value;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "ALL") {
          o->jobNumber = kAllJobs;
          o->allJobs = true;
        } else {
          o->jobNumber = 0;
        }
      }
      // Text that is neither numeric nor ALL became 0 above, so "abc" and "0" are refused by the
      // same test.
      if (o->jobNumber == 0) {
        std::printf("\n**Error: Invalid job number 0.\n\n");
        return kInvalidJobNumber;
      }
      // ALL has become kAllJobs (-2) by now and passes the zero test, so DELETE needs its own
      // refusal here.
      if (o->allJobs && o->operation == Operation::kDelete) {
        std::printf("\n**Error: Job Id '%s' cannot be specified with DELETE operation.\n\n", value.c_str());
        return kInvalidJobNumber;
      }
      return kOk;
    }
    case Expect::kQuantity:
      if (IsNumeric(value)) {
        o->quantity = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        o->given.quantity = true;
      } else {
        std::printf("\n*Warning: Input quantity is NOT numeric, default quantity to 1.\n\n");
        o->quantity = 1;
      }
      return kOk;
    case Expect::kPriority:
      if (IsNumeric(value)) {
        o->priority = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        o->given.priority = true;
      } else {
        std::printf("\n*Warning: Input priority is NOT numeric, default priority to 0.\n\n");
        o->priority = 0;
      }
      return kOk;
    case Expect::kSpeed:
      if (IsNumeric(value)) {
        o->writingSpeed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        o->given.writingSpeed = true;
      }
      return kOk;
    case Expect::kFlags:
      if (!SetWritingFlags(value, &o->writingFlags)) return kParseWritingFlags;
      o->given.writingFlags = true;
      return kOk;
    case Expect::kDebug: o->debugLevel = ReadHex(value); return kOk;
    // The word belongs to an option that this operation does not use or that takes no value;
    // consuming it here keeps it from the message below.
    case Expect::kSkip:
    case Expect::kIgnoredValue: return kOk;
    case Expect::kNothing:
      std::printf("\n**Error: Invalid option value \"%s\" for job order.\n", value.c_str());
      return kOk;
  }
  return kOk;
}

// A new dash word replaces an expectation that is still open. In "--status -s -j 5", -s waits for
// a server, -j takes over and 5 becomes the job number; the server stays empty and CheckOptions
// returns kNoServerAddress. A value therefore cannot begin with a dash, while an empty argument
// counts as a value.
int ParseJobOptions(const std::vector<std::string>& args, CmdLineOptions* o) {
  const Operation op = o->operation;
  const bool submit = op == Operation::kSubmit;
  Expect expect = Expect::kNothing;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (o->tracing) {
      // A password never reaches the trace.
      const bool secret = expect == Expect::kPassword && !a.empty() && a[0] != '-';
      std::printf("_Debug_:%s: argv[%zu] = %s\n", "ParseCommandLine", i + 1, secret ? "********" : a.c_str());
    }
    if (a.empty() || a[0] != '-') {
      int rc = TakeValue(expect, a, o);
      if (rc != kOk) return rc;
      // -d has switched tracing on, so its own value is still traced; then bit 0x2 of that value
      // decides. "-d 3" keeps tracing on, "-d 1" stops it.
      if (expect == Expect::kDebug) o->tracing = (o->debugLevel & 0x2) != 0;
      expect = Expect::kNothing;
      continue;
    }
    const char letter = a.size() > 1 ? a[1] : '\0';
    const char next = a.size() > 2 ? a[2] : '\0';
    // The range test has to come first: for a lone "-" the letter is '\0', and strchr would find
    // that as the terminator of the list. The first letter alone is tested, so "-server" works as
    // -s.
    if (letter < 'F' || letter > 'w' || std::strchr("supnojqPwFKVid", letter) == nullptr) {
      std::printf("\n**Error: Invalid option \"%s\" for submitting job order.\n", a.c_str());
      return kInvalidOption;
    }
    switch (letter) {
      case 's': expect = Expect::kServer; break;
      case 'u': expect = Expect::kUser; break;
      case 'p': expect = Expect::kPassword; break;
      case 'n': expect = Expect::kPort; break;
      // Where -o, -j or -w has no use for the operation, its value is skipped rather than refused.
      case 'o': expect = submit ? Expect::kJobOrder : Expect::kSkip; break;
      case 'j':
        if (submit) {
          expect = Expect::kSkip;
          break;
        }
        // Nothing or a t may follow the j. "-j5" is refused, since the number has to be a separate
        // word.
        if (next != '\0' && next != 't') {
          std::printf(
              "\n**Error: Invalid option \"%s\" for %s operation.\n"
              "         Must specify either -%c or -%c%c.\n"
              "         Please type \"qelnet %s\" for help.\n\n",
              a.c_str(), OperationName(op), 'j', 'j', 't', "-h");
          return kInvalidOption;
        }
        o->temporaryJobNumber = next == 't';
        expect = Expect::kJob;
        break;
      case 'q': expect = Expect::kQuantity; break;
      case 'P': expect = Expect::kPriority; break;
      case 'w':
        if (op == Operation::kDelete || op == Operation::kStatus) {
          expect = Expect::kSkip;
          break;
        }
        if (next != 's' && next != 'f') {
          std::printf(
              "\n**Error: Invalid option \"%s\" for %s job order.\n"
              "         Must specify either -%c%c or -%c%c.\n"
              "         Please type \"qelnet %s\" for help.\n\n",
              a.c_str(), OperationName(op), 'w', 's', 'w', 'f', "-h");
          return kInvalidOption;
        }
        expect = next == 's' ? Expect::kSpeed : Expect::kFlags;
        break;
      case 'F':
        o->forced = true;
        // A plain word after -F is swallowed silently, whereas after -K it draws the invalid value
        // message.
        expect = Expect::kIgnoredValue;
        break;
      case 'K':
        o->deleteTemporaryFolders = false;
        expect = Expect::kNothing;
        break;
      case 'V':
        o->verboseLevel = next == '1' ? 1 : 2;
        expect = Expect::kIgnoredValue;
        break;
      case 'i':
        // "-i" gives 255, "-i1" gives 1, and another suffix such as "-i0" gives 0, which counts as
        // not given.
        o->ignoreLevel = next == '\0' ? 255 : next == '1' ? 1 : 0;
        o->ignoreGiven = o->ignoreLevel != 0;
        expect = Expect::kNothing;
        break;
      case 'd':
        o->debugLevel = 0xFFFFFFFFu;
        o->tracing = true;
        expect = Expect::kDebug;
        break;
    }
  }
  return kOk;
}

// The tests do not stop at the first gap: with server and job number both missing, both messages
// appear and the later code, kNoJobNumber, is returned.
int CheckOptions(const CmdLineOptions& o) {
  int rc = kOk;
  if (o.operation == Operation::kSubmit) {
    if (o.jobOrderFile.empty()) {
      std::printf("\n**Error: Missing job order file.");
      rc = kNoJobOrderFile;
    }
  } else if (o.operation == Operation::kDelete || o.operation == Operation::kStatus ||
             o.operation == Operation::kEdit) {
    if (o.server.empty()) {
      std::printf("\n**Error: Missing server IP address.");
      rc = kNoServerAddress;
    }
    if (o.jobNumber == 0) {
      std::printf("\n**Error: Missing job order number.");
      rc = kNoJobNumber;
    }
  }
  if (rc != kOk) std::printf("\n         Please type \"qelnet --help\" for command usage.\n\n");
  return rc;
}

}  // namespace

// With no arguments the operation stays kNone and is refused. Other fields are not reset, so the
// caller passes a struct with its defaults; after a refusal it may be partly filled.
int ParseCommandLine(const std::vector<std::string>& args, CmdLineOptions* o) {
  o->operation = Operation::kNone;
  for (const OperationWord& w : kOperationWords)
    if (!args.empty() && args[0] == w.word) o->operation = w.operation;
  int rc = kOk;
  switch (o->operation) {
    case Operation::kNone: std::printf("\n**Error: Invalid operation."); return kInvalidOperation;
    case Operation::kHelp:
    case Operation::kBroadcast: ParseDebugOnly(args, o); break;
    case Operation::kErrors:
    case Operation::kDebug: break;
    case Operation::kTemplate: ParseTemplate(args, o); break;
    default: rc = ParseJobOptions(args, o); break;
  }
  if (rc != kOk) return rc;
  return CheckOptions(*o);
}

}  // namespace qelnet_script

// The server program's string table: the English texts, and the choice of
// the language whose table the program reads.
#include "server_strings.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "server_string_tables.h"

namespace {

// Sorted by number.
constexpr ServerStringEntry kStrings[] = {
    {1, "Warning. Bad hostname '%s'."},
    {2, "Warning. Host '%s' already exists."},
    {3, "Added '%s' to denied host list."},
    {4, "User at '%s' added to allowed host list."},
    {5, "Superuser at '%s' added to allowed host list."},
    {6, "Operator at '%s' added to allowed host list."},
    {7, "Warning. Bad username size '%s'."},
    {8, "Warning. Bad password size '%s'."},
    {9, "Warning. Username '%s' already exists."},
    {10, "Warning. Username '%s' contains bad characters."},
    {11, "User '%s' added."},
    {12, "Superuser '%s' added."},
    {13, "Operator '%s' added."},
    {20, "'%s' removed from denied host list."},
    {21, "'%s' removed from allowed host list."},
    {22, "Warning. Host '%s' not found."},
    {23, "User '%s' removed."},
    {24, "Warning. User '%s' not found."},
    {27, "Max connections set to '%d'"},
    {28, "Warning. Max connections not changed to '%d'."},
    {29, "Max jobs in queue set to '%d'."},
    {31, "Max CD set to '%d'."},
    {32, "Warning. Max CD not changed to '%d'."},
    {33, "Max DVD set to '%d'."},
    {34, "Warning. Max DVD not changed to '%d'."},
    {35, "Write speed for Audio CDs set to '%d'."},
    {36, "Warning. Write speed for Audio CDs not changed to '%d'."},
    {37, "Write speed for Data CDs set to '%d'."},
    {38, "Warning. Write speed for Data CDs not changed to '%d'."},
    {39, "Accept incoming jobs set to '%d'."},
    {40, "Process jobs in queue set to '%d'."},
    {41, "Warning. Superuser Max copies per job not set to '%d'."},
    {42, "Superuser Max copies per job set to '%d'."},
    {43, "Warning. Superuser Max writers in use not set to '%d'."},
    {44, "Superuser Max writers in use set to '%d'."},
    {45, "Superuser Accept CD job set to '%d'."},
    {46, "Superuser Accept DVD job set to '%d'."},
    {47, "Superuser Accept write speed set to '%d'."},
    {48, "Superuser Max jobs in queue set to '%d'."},
    {49, "Warning. Superuser Max jobs in queue not set to '%d'."},
    {50, "Warning. User Max copies per job not set to '%d'."},
    {51, "User Max copies per job set to '%d'."},
    {52, "Warning. User Max writers in use not set to '%d'."},
    {53, "User Max writers in use set to '%d'."},
    {54, "User Accept CD job set to '%d'."},
    {55, "User Accept DVD job set to '%d'."},
    {56, "User Accept write speed set to '%d'."},
    {57, "User Max jobs in queue set to '%d'."},
    {58, "Warning. User Max jobs in queue not set to '%d'."},
    {59, "Max fails per job set to '%d'."},
    {60, "Warning. Max fails per job not set to '%d'."},
    {61, "Max fails per writer set to '%d'."},
    {62, "Warning. Max fails per writer not set to '%d'."},
    {63, "Test  mode set to '%d'."},
    {64, "Buffer under-run prevention technology set to '%d'."},
    {65, "Erase re-writable set to '%d'."},
    {66, "Erase quick mode set to '%d'."},
    {67, "Web timeout set to '%d'."},
    {68, "Cache disk set to '%c:'."},
    {69, "Warning. Cache disk not set to '%c:'."},
    {70, "Warning. Disk not changed (jobs in queue or in transferring)."},
    {71, "Warning. Disk not changed (disk used in array)."},
    {72, "Disc label printer support set to '%d'."},
    {73, "Print default label set to '%d'."},
    {74, "Print job number set to '%d'."},
    {75, "Print username/IP address set to '%d'."},
    {76, "Background image set to '%s'."},
    {77, "Warning. Background image not set to '%s'."},
    {78, "Printer set to '%s'."},
    {79, "Warning. Printer not set to '%s'."},
    {80, "Description set to '%s'."},
    {81, "Warning. Description not set to '%s'."},
    {82, "Warning. Disk array not changed (jobs in queue or in transferring)."},
    {83, "Warning. Disk array not changed (one disk is the same as that cache disk)."},
    {84, "Disk array set to unit(s): '%s'."},
    {85, "User security set to '%d'."},
    {87, "Error initializing DeviceMgr function."},
    {88, "Error writing job #%d. Job deleted."},
    {89, "Job #%d written successfully."},
    {90, "Job #%d written successfully (copy #%d of %d)."},
    {91, "Error. Recorder %d disabled (maximum fails exceeded)."},
    {92, "Error writing job #%d. Unable to open source device (Virtual CD-ROM)."},
    {93, "Error writing job #%d. Image file not found."},
    {94, "Error writing job #%d. Error in DeviceInfo function."},
    {95, "Error writing job #%d. Error reading TOC."},
    {96, "Error writing job #%d. Unable to open destination device."},
    {97, "Error writing job #%d. No blank disc mounted."},
    {98, "Error writing job #%d. Unable to allocate L2 cache."},
    {99, "Error writing job #%d. Error burning disc(s)."},
    {100, "Warning. No blank disc present."},
    {101, "Server initialization successful."},
    {102, "Priority changed to '%d'. [Job #%d]."},
    {103, "Warning. Job not found [Job #%d]."},
    {104, "Warning. Priority not changed [Job #%d]. Priority must be 0 or 1."},
    {105, "Warning. Priority not changed [Job #%d]. User unauthorized."},
    {106, "Warning. Priority not changed [Job #%d]. Job in mastering."},
    {107, "Job deleted [Job #%d]."},
    {108, "Job awaiting deletion [Job #%d]."},
    {109, "Job in transferring deleted [Job socket #%d]."},
    {110, "Warning. Job not found [Job #%d]."},
    {111, "Warning. Job not found or in writing status [Job #%d]."},
    {112, "Warning. Job not deleted [Job #%d]. User unauthorized."},
    {113, "Job received successfully [Job #%d]."},
    {114, "Warning. Connection interrupted during job transfer."},
    {115, "Warning. Writer specified does not exist."},
    {116, "Table recorder changed."},
    {117, "Warning. No privilege to change table recorder."},
    {118, "Warning. No privilege to delete user/host."},
    {119, "Warning. No privilege to add user/host."},
    {120, "Warning. No privilege to change server parameters."},
    {121, "System"},
    {123, "<SYSTEM>"},
    {124, "Error receiving job. Unable to open file <%s>."},
    {125, "Write speed for DVDs set to '%s'."},
    {126, "Warning. Write speed for DVDs not changed to '%s'."},
    {127, "Network CD/DVD Mastering Server"},
    {128, "Warning"},
    {129, "Tamix Foundation Class - Network Server"},
    {130, "Unknown location"},
    {131, "Location set to '%s'."},
    {132, "Warning. Location not set to '%s'."},
    {133, "Write speed for Audio CDs set to MAX."},
    {134, "Write speed for Data CDs set to MAX."},
    {135, "Write speed for DVDs set to MAX."},
    {136, "(Default printer)"},
    {137, "(No image)"},
    {138, "Mounting"},
    {139, "Un-mounting"},
    {140, "Erasing"},
    {141, "Moving"},
    {142, "Yes"},
    {143, "No"},
    {144, "Initialization... (wait a few seconds until READY)"},
    {145, "Service ready"},
    {146, "Service stopped: service/broadcast port already in use."},
    {147, "Service stopped: web port already in use."},
    {148, "Service stopped in manual mode."},
    {150, "<OPERATOR>"},
    {151, "2.4"},
    {152, "Default"},
    {153, "Queue"},
    {154, "Waiting for blank disk [Job #%d]."},
    {155, "Recording"},
    {156, "Deleting"},
    {157, "Transferring"},
    {158, "Testing"},
    {159, "Error erasing CD-RW disc [Job #%d]."},
    {160, "List of available recorders:"},
    {161, "Record capability parameters changed."},
    {162, "Max"},
    {163, "Max jobs in queue set to '%d' (unlimited)."},
    {164, "Warning. Invalid image received."},
    {165, "Blank"},
    {166, "DVD"},
    {167, "[Job #%d] %s, %lu border(s), %lu zone(s)"},
    {168, "[Job #%d] %s, %lu session(s), %lu track(s)"},
    {169, "Error receiving job: disk full [Job socket #%d]."},
    {171, "Warning. Service does not have access to directory '%s'."},
    {172, "Verifying"},
    {173, "Error writing job #%d. Verify failure."},
    {174, "Ignore verify request set to '%d'."},
    {175, "Verify request has been ignored by operator."},
    {176, "Finalizing"},
    {177, "Web services not supported in Windows 95"},
    {178, "User"},
    {179, "SuperUser"},
    {180, "Operator"},
    {181, "No"},
    {182, "Yes"},
    {183, "User Accept CD-DA image processing set to %d."},
    {184, "Superuser Accept CD-DA image processing set to %d."},
    {185, "CD-DA image processing has been refused by operator."},
    {186, "Error processing job #%d. Image received too large for target media."},
    {187, "Warning. Printing is disabled [Job #%d]."},
    {188, "Error. Service suspended: check previous log messages to know the cause."},
    {190, "Warning. Stored %s '%lu' is not a valid port (1-65535); port %u is used."},
    {191, "Warning. Switch '%s' does not name a valid port (1-65535); port %u is used."},
    {192, "Warning. Web root longer than 259 characters ignored; the default folder is used."},
    {193, "Warning. Connections cannot be accepted now (%s); the service port accepts again shortly."},
    {194, "Warning. Connection from %s closed: %lu connections are held already."},
    {195, "Error. Folder '%s' cannot be used: %s."},
    {196, "Error. A server is already running on the folder '%s'."},
    {197, "Error. The settings cannot be stored in the registry: %s."},
    {198, "Error. The %s port %u cannot be used: %s."},
    {199, "Service not started: check previous log messages to know the cause."},
    {200, "Warning. The operator '%s' still has the initial password (setting InitialOperatorPassword); change it."},
    {201, "Error. No running server was found on the folder '%s'."},
    {202, "Error. The server running on the folder '%s' could not be reached to stop it (its stop event is gone)."},
    {203, "Error. The server running on the folder '%s' did not stop within %u seconds."},
    {204, "Error. Queue file '%s' cannot be read whole (%s); %s. Jobs read: %u; lost: %s."},
    {205, "not a regular file"},
    {206, "larger than 64 MiB"},
    {207, "empty file"},
    {208, "not a queue file"},
    {209, "every job it held"},
    {210, "the jobs cut off:"},
    {211, "whatever followed line %d"},
    {212, "nothing"},
    {213, "kept as '%s'"},
    {214, "not kept: %s"},
    {215, "Error. Queue file cannot be read whole: jobs read %u, lost %s (%s); kept as %s."},
    {216, "Warning. Writer #%d (%s) holds no disc: jobs go to the other writers until one is inserted."},
    {217, "Writer #%d (%s) has a disc again."},
    {218, "Waiting for a disc"},
    {219, "Error. Job #%d could not be stored (%s); its sender was told it failed."},
    {220, "Warning. %u file(s) of no queued job were moved to '%s'."},
    {221, "File of no queued job moved aside: %s"},
    {222, "Warning. Failed login of user '%s' from %s (%s)."},
    {223, "Warning. Logins of user '%s' from %s refused for %u s after repeated failures."},
    {224, "Warning. Logins from %s refused for %u s after repeated failures."},
    {225,
     "Error. No service manager (systemd) runs on this host, so the server cannot be installed to start with the "
     "system; start it with -alone."},
    {226,
     "Warning. The web root '%s' holds no index page: every page will be 'not found' (choose the web root with "
     "-webroot:<folder>)."},
    {227, "Warning. Logins stay required: a settings form switches them off only with identificationOff=1."},
    {228, "Error writing job #%d. Its file holds %llu bytes, not the %llu it arrived with."},
    {229, "Error writing job #%d. The audio session left open on the disc could not be closed."},
    {230, "service"},
    {231, "discovery"},
    {232, "web"},
    {233, "service port"},
    {234, "web port"},
    {235, "action protocol"},
    {236, "job dialogue"},
    {240,
     "Warning. Job refused: the source '%s' on the server's disk may be named only by an operator on this machine, as "
     "the full path of an existing file."},
    {241,
     "Warning. The label picture of job #%d is neither a bitmap, a JPEG picture nor a print file (PDF or PostScript); "
     "the job has no label."},
    {250, "Warning. Writer #%d (%s) cannot write job #%d on its disc (%s): passed over until the disc is changed."},
    {251, "Writer #%d (%s) holds another disc: it takes jobs again."},
    {252, "written, not erased"},
    {253, "a DVD for a CD job"},
    {254, "a CD for a DVD job"},
    {255, "too small for the job"},
    {256, "Error writing job #%d. Linked file gone: %s"},
    {257,
     "Warning. The discovery port %u (UDP) cannot be used: %s. The server runs without discovery: clients reach it by "
     "its address and its service port %u."},
};

// The language every lookup starts from. 1033 is US English, which has no case of its own in
// ServerStringsIn and so takes the default branch to the English table. It is atomic because one
// thread may set it while others look texts up; a plain variable would make that a data race.
std::atomic<LCID> g_language{1033};

// Binary search by number, relying on the table being in ascending order: an entry put out of
// order can become unreachable though it is in the table. Gaps between numbers are fine. The
// result points at the table's own text, so the caller must not free it, and it is null when the
// number is absent.
const char* Find(ServerStringTable table, UINT id) {
  // The range still to search is half-open: entries from low up to, but not including, high.
  // Everything before low has a smaller number than the one sought, and everything from high on
  // has a larger one.
  size_t low = 0;
  // Starting at the count, one past the last entry, lets the last entry be found as well. An empty
  // table gives low == high at once, so its entries pointer is never read.
  size_t high = table.count;
  // The loop ends when the range is empty. For 14 in the English table, which goes from 13 (index
  // 12) to 20 (index 13), a remaining range of 12 to 14 first tests index 13 and lowers high to
  // 13, then tests index 12 and raises low to 13: nothing is left, so 14 is absent.
  while (low < high) {
    // The division rounds down, so middle is at least low and always below high, and the reads
    // that follow stay inside the table.
    size_t middle = (low + high) / 2;
    // The first match ends the search. Should a number be entered twice, which of the two texts
    // comes back depends on where the halving lands, so each number should occur once per table.
    if (table.entries[middle].id == id) return table.entries[middle].text;
    // The tested entry is already ruled out, so low moves past it. Without the + 1, a range of one
    // entry would give the same middle again and the loop would never end. The other branch needs
    // no adjustment, because high is itself excluded from the range.
    if (table.entries[middle].id < id) low = middle + 1;
    else high = middle;
  }
  // Null tells "not in this table" apart from a text that is present but empty, and it is what
  // makes ServerString go on to the English table.
  return nullptr;
}

}  // namespace

// The count is worked out from the array itself, so a new row needs no second change here, just
// its right place in the order. The table is returned as a pointer and a count; the texts are not
// copied.
ServerStringTable EnglishServerStrings() { return {kStrings, sizeof kStrings / sizeof kStrings[0]}; }

// Maps a Windows locale number to a table. The whole number is compared, not just its language
// part, so regional variants are not grouped: 1031 (Germany) gives German, while 2055 (Swiss
// German) gives English. A new language needs its own case here and a function that returns its
// table.
ServerStringTable ServerStringsIn(LCID language) {
  // 1031 is German, 1041 Japanese and 3082 Spanish with modern sorting; the older Spanish number
  // 1034 is not listed and gets English.
  switch (language) {
    case 1031: return GermanServerStrings();
    case 1041: return JapaneseServerStrings();
    case 3082: return SpanishServerStrings();
    // Also the path for 1033, the initial value, and for zero or an unknown number, so every
    // caller gets a usable table.
    default: return EnglishServerStrings();
  }
}

// Takes any number without checking it; one that has no table shows up later as English texts, not
// as an error here. The change applies from the next lookup on, and texts already fetched or
// formatted keep their old language.
void SetServerLanguage(LCID language) { g_language.store(language); }

// Looks the number up in the current language first, then in English, and never returns null, so
// the result can go straight to a printf-style function. The language is read afresh on each call,
// so two calls in a row may answer in different languages if it is changed in between.
const char* ServerString(UINT id) {
  // A number the language's table lacks reads as its English text.
  if (const char* text = Find(ServerStringsIn(g_language.load()), id)) return text;
  // With English as the current language this repeats the search that has just failed and fails
  // again; it matters for the other tables, which may hold fewer numbers.
  const char* english = Find(EnglishServerStrings(), id);
  // A number unknown to both tables, such as 14, becomes an empty text. FormatServerString then
  // has a valid format of length zero to work with instead of a null pointer.
  return english ? english : "";
}

// Fills the text's printf conversions with the arguments, in two passes: one measures, one writes.
// The compiler cannot check the arguments against a table text, so the caller must match them in
// number, order and type: 190 needs a string, an unsigned long and an unsigned int. A translation
// must keep the same conversions in the same order as the English text, since callers do not know
// which language is in use.
std::string FormatServerString(UINT id, ...) {
  // Fetched once and used for both passes. Looking it up again for the second pass could bring a
  // text of another length if the language changed in between.
  const char* format = ServerString(id);
  va_list args;
  va_start(args, id);
  // Formatting uses up an argument list, so the measuring pass gets a copy and the original stays
  // unread for the writing pass. Using args twice would be undefined behaviour.
  va_list copy;
  va_copy(copy, args);
  // A null buffer of size zero writes nothing and returns the length the full text would have,
  // without the terminator. For 27 in English with the argument 5, "Max connections set to '5'"
  // gives 26.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // Zero means an empty text, and a negative value means that formatting failed; both leave the
  // result empty.
  if (length > 0) {
    // One character more than the length, because vsnprintf counts its terminating zero in the
    // size it is given. With 26 instead of 27 in the example above, the closing quote would be cut
    // off.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    // Drops the terminator again, from 27 back to 26, so that the string's size matches its
    // visible text and no zero character ends up inside a longer string when it is appended to.
    text.resize(static_cast<size_t>(length));
  }
  // Each va_start and va_copy needs its own va_end before the function returns. This one is
  // outside the length test so that it also runs when nothing was written.
  va_end(args);
  return text;
}

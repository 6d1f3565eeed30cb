// The binary records of the job dialogue's list and administration
// commands, the server setup block and the last-job-error answer. Every
// record is written field by field, little-endian, texts as UTF-16LE.
#include <dirent.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "access.h"
#include "core/utf8.h"
#include "config.h"
#include "job_dialogue.h"
#include "master.h"
#include "server_strings.h"
#include "win32/byte_order.h"

namespace {

// One code point from a NUL-terminated UTF-8 text; bytes that start no valid
// sequence give U+FFFD and advance by one.
char32_t NextCodePoint(const unsigned char*& p) {
  const char* text = reinterpret_cast<const char*>(p);
  char32_t code = 0;
  // The length limit stops at the terminator, so a sequence cut short by the end of the text is
  // not decoded with bytes from behind it.
  const size_t length = cdx::Utf8Decode(text, strnlen(text, 4), &code);
  if (length == 0) {
    ++p;
    return cdx::kUtf8Replacement;
  }
  p += length;
  return code;
}

}  // namespace

// Writes a UTF-8 text into a fixed field of `units` UTF-16 units, low byte first. The whole field
// is zeroed first, so a short or null text leaves no old bytes behind. A text that fills the field
// exactly has no terminating zero, and longer texts are cut at a code point; readers must
// therefore stop at the field size too, as GetUtf16 does.
void PutUtf16(BYTE* field, size_t units, const char* text) {
  std::memset(field, 0, units * 2);
  if (text == nullptr) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t used = 0;
  while (*p != 0) {
    char32_t c = NextCodePoint(p);
    if (c >= 0x10000) {
      // A surrogate pair is written whole or not at all, so a cut never leaves half a character.
      // U+1F600 gives v = 0xF600 and the units 0xD83D and 0xDE00.
      if (used + 2 > units) break;
      char32_t v = c - 0x10000;
      WORD high = static_cast<WORD>(0xD800 | (v >> 10)), low = static_cast<WORD>(0xDC00 | (v & 0x3FF));
      field[used * 2] = static_cast<BYTE>(high);
      field[used * 2 + 1] = static_cast<BYTE>(high >> 8);
      field[used * 2 + 2] = static_cast<BYTE>(low);
      field[used * 2 + 3] = static_cast<BYTE>(low >> 8);
      used += 2;
    } else {
      if (used + 1 > units) break;
      field[used * 2] = static_cast<BYTE>(c);
      field[used * 2 + 1] = static_cast<BYTE>(c >> 8);
      used += 1;
    }
  }
}

// The reverse of PutUtf16: reads until a zero unit or the end of the field, whichever comes first,
// so the field need not be terminated.
std::string GetUtf16(const BYTE* field, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    char32_t unit = static_cast<char32_t>(field[i * 2] | field[i * 2 + 1] << 8);
    if (unit == 0) break;
    // The check on i + 1 keeps the look at the second half inside the field when a high surrogate
    // is the last unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      char32_t low = static_cast<char32_t>(field[i * 2 + 2] | field[i * 2 + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cdx::Utf8Append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner has no UTF-8 form and becomes U+FFFD; the unit after it is
    // still read on its own.
    cdx::Utf8Append(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

// ---- Job records ------------------------------------------------------------------------

void FillJobRecord(const QueuedJob& job, BYTE* record) {
  // Clearing comes first because the offsets leave gaps (36 to 39 and 64 to 105) and
  // JobListRecords reuses one buffer, whose old bytes would otherwise go out with the next job.
  std::memset(record, 0, kJobRecordSize);
  win32::PutLe32(record + 0, job.number);
  win32::PutLe32(record + 4, job.copies);
  win32::PutLe32(record + 8, job.copiesMade);
  win32::PutLe32(record + 12, static_cast<DWORD>(job.failures));
  win32::PutLe32(record + 16, job.speed);
  win32::PutLe32(record + 20, job.priority);
  win32::PutLe64(record + 24, job.size);
  win32::PutLe32(record + 32, job.labelSize);
  win32::PutLe32(record + 40, job.date);
  win32::PutLe32(record + 44, job.status);
  win32::PutLe32(record + 48, static_cast<DWORD>(job.mediumKind));
  win32::PutLe32(record + 52, job.discType);
  win32::PutLe32(record + 56, job.flag);
  win32::PutLe32(record + 60, static_cast<DWORD>(job.flag2));
  PutUtf16(record + 106, 101, job.name);
  PutUtf16(record + 308, 16, job.user);
  PutUtf16(record + 340, 16, job.address);
}

// Uses the layout of a queued job's record, so both kinds can stand in one list. The connection
// takes the place of the job number and the bytes received so far that of the size; copies made
// and failures stay 0.
void FillJobRecord(const IncomingJob& job, BYTE* record) {
  std::memset(record, 0, kJobRecordSize);
  win32::PutLe32(record + 0, job.connection);
  win32::PutLe32(record + 4, job.copies);
  win32::PutLe32(record + 16, job.speed);
  win32::PutLe32(record + 20, job.priority);
  win32::PutLe64(record + 24, job.bytesReceived);
  win32::PutLe32(record + 32, job.labelBytes);
  win32::PutLe32(record + 40, job.date);
  win32::PutLe32(record + 44, job.status);
  win32::PutLe32(record + 48, job.mediumKind);
  win32::PutLe32(record + 52, DiscUnknown);
  win32::PutLe32(record + 56, job.flag);
  win32::PutLe32(record + 60, job.flag2);
  PutUtf16(record + 106, 101, job.name);
  PutUtf16(record + 308, 16, job.user);
  PutUtf16(record + 340, 16, job.address);
}

// A job that carries a user name belongs to that user alone, from whichever address, and the
// comparison is exact. Only a job without a name goes by its address. A login without a user name
// from the address of a job sent by "ann" therefore does not own that job.
bool OwnsJob(const char* jobUser, const char* jobAddress, const std::string& user, const std::string& address) {
  if (jobUser != nullptr && jobUser[0] != '\0') return !user.empty() && user == jobUser;
  return jobAddress != nullptr && address == jobAddress;
}

// Stops an upload or removes a queued job for an operator or the job's owner. `number` is looked
// up among the uploads or in the queue depending on `incoming`, so the same number can mean two
// different jobs.
JobDeletion DeleteJobFor(CTransfer& transfer, bool incoming, bool forced, DWORD number, DWORD accessClass,
                         const std::string& user, const std::string& address) {
  if (incoming) {
    // Held over the lookup, the ownership check and the status change, since the pointer from
    // FindIncoming is used in all three.
    std::lock_guard<std::recursive_mutex> guard(transfer.IncomingLock());
    IncomingJob* job = transfer.FindIncoming(number);
    if (job == nullptr) return JobDeletion::NotFound;
    if (accessClass != AccessOperator && !OwnsJob(job->user, job->address, user, address)) {
      return JobDeletion::NotAuthorised;
    }
    // The upload's socket is shut down, not closed: its own thread closes
    // it, so the number cannot pass to a new connection while that thread
    // still reads from it.
    job->status = JobDeleting;
    shutdown(static_cast<int>(job->connection), SHUT_RDWR);
    return JobDeletion::UploadStopped;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    QueuedJob* job = transfer.FindJob(number);
    if (job == nullptr) return JobDeletion::NotFound;
    if (accessClass != AccessOperator && !OwnsJob(job->user, job->address, user, address)) {
      return JobDeletion::NotAuthorised;
    }
    // A job with copies in progress is only marked here, and the answer says that the deletion is
    // still to come. Without `forced` such a job goes on to DeleteJob, whose refusal is reported
    // as Busy.
    if (forced && job->copiesInProgress > 0) {
      job->deletePending = 1;
      job->status = JobDeleting;
      return JobDeletion::Pending;
    }
  }
  // The guard above has ended by now, so the job pointer is no longer used; DeleteJob gets the
  // number instead.
  return transfer.DeleteJob(number, TRUE, kJobDeletedResult) ? JobDeletion::Deleted : JobDeletion::Busy;
}

// Returns 0 when the change is allowed, otherwise the number of the refusal. Superusers may change
// their own jobs only, and other classes below operator not even those. Rights are tested before
// progress, so a caller without rights gets 105 even for a job being written.
UINT PriorityChangeRefusal(DWORD accessClass, const QueuedJob& job, const std::string& user,
                           const std::string& address) {
  bool allowed = accessClass == AccessOperator ||
                 (accessClass == AccessSuperUser && OwnsJob(job.user, job.address, user, address));
  if (!allowed) return 105;
  if (job.copiesInProgress > 0) return 106;
  return 0;
}

// Lists the queued jobs first and the uploads after them. Operators get every job, other callers
// just those that OwnsJob grants them.
std::vector<BYTE> JobListRecords(CTransfer& transfer, DWORD accessClass, const std::string& user,
                                 const std::string& address) {
  std::vector<BYTE> out;
  BYTE record[kJobRecordSize];
  {
    // This guard has its own block so that the queue lock is released before the incoming lock is
    // taken. Keeping it would mean taking the two locks in the opposite order to the code below,
    // which can deadlock two threads.
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) {
      if (accessClass != AccessOperator && !OwnsJob(job->user, job->address, user, address)) continue;
      FillJobRecord(*job, record);
      out.insert(out.end(), record, record + sizeof record);
    }
  }
  // Incoming lock first, queue lock second; keep this order wherever both are held.
  std::lock_guard<std::recursive_mutex> guard(transfer.IncomingLock());
  std::lock_guard<std::recursive_mutex> counters(transfer.QueueLock());
  for (IncomingJob* job = transfer.GetIncomingHead(); job != nullptr; job = job->link) {
    if (accessClass != AccessOperator && !OwnsJob(job->user, job->address, user, address)) continue;
    FillJobRecord(*job, record);
    out.insert(out.end(), record, record + sizeof record);
  }
  return out;
}

// ---- Writer records ----------------------------------------------------------------------

void FillWriterRecord(const WriterEntry& writer, DWORD row, BYTE* record) {
  std::memset(record, 0, kWriterRecordSize);
  const CCdxDeviceInfo& info = writer.info;
  // Each bit stands for one or more answers of the device description. A drive that writes both
  // DVD-R and DVD+R gets 0x200 | 0x800 = 0xA00. The two highest bits each join similar functions
  // of different makers, so a client cannot tell from them which one the drive has.
  DWORD capabilities = 0;
  if (info.Writer(6)) capabilities |= 0x1;
  if (info.Rewritable(6)) capabilities |= 0x2;
  if (info.RewritableDVDRAM()) capabilities |= 0x100;
  if (info.WriterDVDMinusR()) capabilities |= 0x200;
  if (info.RewritableDVDMinusRW()) capabilities |= 0x400;
  if (info.WriterDVDPlusR()) capabilities |= 0x800;
  if (info.RewritableDVDPlusRW()) capabilities |= 0x1000;
  if (info.PlextorBoostRec()) capabilities |= 0x10000;
  if (info.PlextorPowerRec() || info.RicohJustSpeed() || info.YamahaOWSC()) capabilities |= 0x20000;
  if (info.PlextorVariRec() || info.YamahaAudioMaster() || info.YamahaAudioMasterHQ()) capabilities |= 0x40000;
  win32::PutLe32(record + 0, row);
  win32::PutLe32(record + 4, writer.enabled);
  win32::PutLe32(record + 8, writer.currentJob);
  // An idle writer without a disc says so where a busy one shows its progress.
  const LONG progress = writer.currentJob == 0 && writer.noDisc ? ProgressWaitingForDisc : writer.progress;
  win32::PutLe32(record + 12, static_cast<DWORD>(progress));
  win32::PutLe32(record + 16, writer.speed);
  win32::PutLe32(record + 20, writer.totalDiscs);
  win32::PutLe32(record + 24, writer.failedDiscs);
  win32::PutLe32(record + 28, writer.recordTime);
  win32::PutLe32(record + 32, capabilities);
  // Bus kinds above 3 are all sent as 4, so the client has to know five values at most.
  win32::PutLe32(record + 36, info.m_BusKind <= 3 ? info.m_BusKind : 4);
  win32::PutLe32(record + 40, info.WriteSpeedRange(FALSE, FALSE, CdxSpeedCD));
  win32::PutLe32(record + 44, info.ReadSpeedMax(FALSE, FALSE));
  win32::PutLe32(record + 48, info.WriteSpeedRange(FALSE, FALSE, CdxSpeedDVD));
  win32::PutLe32(record + 52, info.ReadSpeedMax(TRUE, FALSE));
  win32::PutLe32(record + 56, writer.currentSpeed);
  PutUtf16(record + 98, 81, writer.name.c_str());
  PutUtf16(record + 260, 16, info.m_Revision);
}

std::vector<BYTE> WriterListRecords(CMaster* master) {
  std::vector<BYTE> out;
  if (master == nullptr) return out;
  // The records are built from a local copy of the list, so the count used for the size and the
  // entries filled in below agree.
  std::vector<WriterEntry> writers = master->Writers();
  out.resize(writers.size() * kWriterRecordSize);
  for (size_t i = 0; i < writers.size(); ++i) {
    // The row number equals the record's place in the answer, counted from 0.
    FillWriterRecord(writers[i], static_cast<DWORD>(i), out.data() + i * kWriterRecordSize);
  }
  return out;
}

// ---- Users, hosts and the message log ---------------------------------------------------

std::vector<BYTE> UserHostListRecords(CConfig& config, DWORD accessClass) {
  std::vector<BYTE> out;
  // The entry functions belong to the derived class. A settings object of another type gives an
  // empty list, just as a caller who is not an operator gets.
  auto* access = dynamic_cast<CAccessConfig*>(&config);
  if (accessClass != AccessOperator || access == nullptr) return out;
  BYTE record[kUserHostWireSize];
  UserHostRecord entry;
  for (DWORD index = 0; access->GetUserEntry(index, &entry); ++index) {
    std::memset(record, 0, sizeof record);
    // The first field tells the two kinds apart: 1 for a user, 0 for a host. Users come first, and
    // each loop ends when its index finds no further entry.
    win32::PutLe32(record + 0, 1);
    win32::PutLe32(record + 8, entry.accessClass);
    PutUtf16(record + 64, 16, entry.name);
    out.insert(out.end(), record, record + sizeof record);
  }
  for (DWORD index = 0; access->GetHostEntry(index, &entry); ++index) {
    std::memset(record, 0, sizeof record);
    win32::PutLe32(record + 0, 0);
    // A denied host is sent with class 0 and a 1 at offset 96; an allowed host keeps its class and
    // has 0 there.
    win32::PutLe32(record + 8, entry.denyFlag != 0 ? 0 : entry.accessClass);
    PutUtf16(record + 64, 16, entry.name);
    win32::PutLe32(record + 96, entry.denyFlag != 0 ? 1 : 0);
    out.insert(out.end(), record, record + sizeof record);
  }
  return out;
}

// No text is cut here: UTF-8 never needs fewer bytes than the UTF-16 form needs units, so the at
// most 150 bytes of an entry fit the 151 units with a terminator left over.
void FillLogRecord(const MessageLogEntry& entry, BYTE* record) {
  std::memset(record, 0, kLogRecordSize);
  win32::PutLe32(record + 0, entry.time);
  win32::PutLe32(record + 4, entry.type);
  PutUtf16(record + 58, 16, entry.user);
  PutUtf16(record + 90, 16, entry.address);
  PutUtf16(record + 122, 151, entry.text);
}

std::vector<BYTE> LogListRecords(CConfig& config, DWORD accessClass, const std::string& user) {
  std::vector<BYTE> out;
  // A host login has no user name and sees no entries; operators see all.
  if (accessClass != AccessOperator && user.empty()) return out;
  BYTE record[kLogRecordSize];
  std::lock_guard<std::recursive_mutex> guard(config.SettingsLock);
  // The list starts at the oldest entry but the answer starts at the newest, so the walk goes to
  // the end first and then back along `previous`.
  MessageLogEntry* newest = config.GetLogHead();
  while (newest != nullptr && newest->next != nullptr) newest = newest->next;
  for (MessageLogEntry* entry = newest; entry != nullptr; entry = entry->previous) {
    // Callers below operator see only entries logged under their own name.
    if (accessClass != AccessOperator && user != entry->user) continue;
    FillLogRecord(*entry, record);
    out.insert(out.end(), record, record + sizeof record);
  }
  return out;
}

// ---- The server setup block ---------------------------------------------------------------

namespace {

// The numeric fields at the start of the block, in block order.
struct NumericField {
  // Byte offset from the start of the block; the value takes four bytes.
  size_t offset;
  int setting;
};
// Both directions use this table: BuildSetupBlock sends each row, and ApplySetupBlock takes each
// row back except the four that it handles in steps of their own. A new row is therefore writable
// by the client at once.
constexpr NumericField kLeadingFields[] = {
    {0, CFG_ACCEPT_JOB},        {4, CFG_ENABLE_MASTERING},  {8, CFG_MAX_QUEUE},
    {12, CFG_MAX_CONN},         {16, CFG_MAX_FAIL_PER_JOB}, {20, CFG_MAX_FAIL_PER_RECORDER},
    {24, CFG_TIMEOUT_WEB},      {28, CFG_AUDIO_SPEED},      {32, CFG_DATA_SPEED},
    {36, CFG_DVD_SPEED},        {40, CFG_TEST_MODE},        {44, CFG_ERASE_REWRITABLE},
    {48, CFG_ERASE_QUICK_MODE}, {52, CFG_BURN_PROOF},       {56, CFG_IDENTIFICATION},
    {60, CFG_CACHE_DISK},
};
// The class limits start at 92, behind the 26 drive bytes at 64 to 89, and end at 139, just before
// the print flags.
constexpr NumericField kClassFields[] = {
    {92, CFG_USER_ACCEPT_MAX_COPIES},   {96, CFG_USER_MAX_RECORDERS},   {100, CFG_USER_MAX_JOB_IN_QUEUE},
    {104, CFG_USER_CD_ACCEPT},          {108, CFG_USER_DVD_ACCEPT},     {112, CFG_USER_SPEED_ACCEPT},
    {116, CFG_SUPER_ACCEPT_MAX_COPIES}, {120, CFG_SUPER_MAX_RECORDERS}, {124, CFG_SUPER_MAX_JOB_IN_QUEUE},
    {128, CFG_SUPER_CD_ACCEPT},         {132, CFG_SUPER_DVD_ACCEPT},    {136, CFG_SUPER_SPEED_ACCEPT},
};
constexpr size_t kDriveTable = 64;
constexpr size_t kPrintFlags = 140;
// The text fields lie end to end, two bytes a unit: 2156 + 51 * 2 = 2258, 2258 + 102 = 2360, 2360
// + 81 * 2 = 2522 and 2522 + 261 * 2 = 3044, where the choices begin. Changing one length moves
// all that follow, and ApplySetupBlock repeats these sizes in its comparisons.
constexpr size_t kPrinterText = 2156, kServerNameText = 2258, kLocationText = 2360, kBackgroundText = 2522;
constexpr size_t kChoices = 3044, kChoiceSize = 124;

// Only the last extension counts, in any letter case: "a.b.JPG" passes, "a.jpg.txt" does not.
bool IsPictureName(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr &&
         (strcasecmp(dot, ".bmp") == 0 || strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0);
}

void LogAs(CConfig& config, DWORD type, UINT id, const std::string& user, const std::string& address) {
  config.AddLogEntry(ServerString(id), type, user.c_str(), address.c_str());
}

bool FieldDiffers(const BYTE* a, const BYTE* b, size_t offset, size_t size) {
  return std::memcmp(a + offset, b + offset, size) != 0;
}

}  // namespace

// Writes the current settings into a zeroed block of kSetupBlockSize bytes. ApplySetupBlock
// compares such a block with the one received, so an offset or encoding changed here must be
// changed there as well.
void BuildSetupBlock(CTransfer& transfer, BYTE* block) {
  CConfig& config = *transfer.Config();
  std::memset(block, 0, kSetupBlockSize);
  for (const NumericField& field : kLeadingFields) {
    DWORD value = config.GetValue(field.setting);
    // An all-ones queue limit travels as 0. When the compared block was built here too, a client
    // that returns the 0 untouched causes no change, and the stored value stays all ones.
    if (field.setting == CFG_MAX_QUEUE && value == 0xFFFFFFFFu) value = 0;
    win32::PutLe32(block + field.offset, value);
  }
  DWORD cacheDisk = config.GetValue(CFG_CACHE_DISK);
  // Marks the main cache disk even when it is not among the disks listed below; a listed disk
  // overwrites its byte.
  if (cacheDisk < 26) block[kDriveTable + cacheDisk] = 1;
  for (const CacheDisk& disk : transfer.CacheDisks()) {
    if (disk.unit < 0 || disk.unit >= 26) continue;
    BYTE value = 1;
    // Bit 0 is set for each disk listed, bits 1 and 2 tell its part in the array: 1 outside it, 3
    // in it but not in use, 5 in use, 7 in use while mastering. ApplySetupBlock tests these bits
    // to find the members.
    if (disk.inArray) {
      value = 3;
      if (disk.inUse) value = disk.mastering ? 7 : 5;
    }
    block[kDriveTable + disk.unit] = value;
  }
  for (const NumericField& field : kClassFields) win32::PutLe32(block + field.offset, config.GetValue(field.setting));
  DWORD printFlags = config.GetValue(CFG_PRINT_FLAGS);
  // Spreads the four flag bits over four fields: a setting of 5 becomes 1, 0, 1, 0.
  for (int bit = 0; bit < 4; ++bit) win32::PutLe32(block + kPrintFlags + 4 * bit, (printFlags >> bit) & 1u);
  block[156] = 0;
  CMaster* master = transfer.Master();
  block[157] = master != nullptr && master->HasLabelPrinter() ? 1 : 0;
  DWORD capability = config.GetValue(CFG_WRITE_CAPABILITY);
  // Bits 5, 4 and 3 become three switches, and the low three bits a number that counts only when
  // bit 3 is set. The value 0x2A gives 1, 0, 1 and the number 2.
  block[158] = (capability >> 5) & 1u;
  block[159] = (capability >> 4) & 1u;
  block[160] = (capability >> 3) & 1u;
  block[161] = (capability & 8u) != 0 ? static_cast<BYTE>(capability & 7u) : 0;
  block[162] = static_cast<BYTE>(config.GetValue(CFG_IGNORE_VERIFY));
  block[163] = static_cast<BYTE>(config.GetValue(CFG_USER_ACCEPT_CDDA));
  block[164] = static_cast<BYTE>(config.GetValue(CFG_SUPER_ACCEPT_CDDA));
  CString printer = config.GetPrinter(), serverName = config.GetServerName();
  CString location = config.GetServerLocation(), background = config.GetBackgroundImage();
  PutUtf16(block + kPrinterText, 51, printer);
  PutUtf16(block + kServerNameText, 51, serverName);
  PutUtf16(block + kLocationText, 81, location);
  PutUtf16(block + kBackgroundText, 261, background);

  // Choices: the local printers, then the pictures of the backgrounds folder.
  size_t count = 0;
  auto add = [&](const std::string& name, BYTE kind, bool selected) {
    // Entries beyond the limit are dropped, which keeps the writes inside the table. As printers
    // are added first, it is the pictures that lose their places when there are too many.
    if (count >= kSetupChoiceEntries || name.size() > 60) return;
    BYTE* entry = block + kChoices + count * kChoiceSize;
    entry[0] = selected ? 1 : 0;
    entry[1] = kind;
    PutUtf16(entry + 2, 50, name.c_str());
    ++count;
  };
  for (const std::string& name : CConfig::EnumeratePrinters()) add(name, 1, name == static_cast<const char*>(printer));
  std::vector<std::string> pictures;
  if (DIR* folder = opendir(config.BackgroundsFolder().c_str())) {
    while (dirent* entry = readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (IsPictureName(entry->d_name)) pictures.emplace_back(entry->d_name);
    }
    closedir(folder);
  }
  // readdir gives names in no particular order; sorting makes the choices come out the same each
  // time.
  std::sort(pictures.begin(), pictures.end());
  for (const std::string& name : pictures) add(name, 0, strcasecmp(name.c_str(), background) == 0);
}

// Takes over just the fields in which `received` differs from `current`, so untouched settings are
// neither written nor logged again. The disk array is the exception: it is compared with the
// stored setting. The steps depend on each other's results and must keep their order.
void ApplySetupBlock(CTransfer& transfer, const BYTE* current, const BYTE* received, const std::string& user,
                     const std::string& address) {
  CConfig& config = *transfer.Config();
  CMaster* master = transfer.Master();
  auto differs = [&](size_t offset, size_t size) { return FieldDiffers(current, received, offset, size); };
  auto numeric = [&](size_t offset, int setting) {
    if (differs(offset, 4)) config.SetValue(setting, static_cast<LONG>(win32::GetLe32(received + offset)));
  };
  // 1. Texts, acceptance, verify and CD-DA switches.
  if (differs(kServerNameText, 102)) config.SetServerName(GetUtf16(received + kServerNameText, 51).c_str());
  if (differs(kLocationText, 162)) config.SetServerLocation(GetUtf16(received + kLocationText, 81).c_str());
  numeric(0, CFG_ACCEPT_JOB);
  if (differs(162, 1)) config.SetValue(CFG_IGNORE_VERIFY, received[162]);
  if (differs(163, 1)) config.SetValue(CFG_USER_ACCEPT_CDDA, received[163]);
  if (differs(164, 1)) config.SetValue(CFG_SUPER_ACCEPT_CDDA, received[164]);
  // 2. Processing: writer access comes back before it is switched on.
  if (differs(4, 4)) {
    DWORD on = win32::GetLe32(received + 4);
    if (on != 0 && master != nullptr) master->SetWriterAccess(TRUE);
    // The state follows only when the value was accepted, and it is taken from the stored setting,
    // not from the client's number.
    if (config.SetValue(CFG_ENABLE_MASTERING, static_cast<LONG>(on)) && master != nullptr) {
      master->SetState(config.GetValue(CFG_ENABLE_MASTERING) != 0 ? MasterIdle : MasterProcessingOff);
    }
  }
  // 3. Limits, speeds and writing switches.
  for (const NumericField& field : kLeadingFields) {
    // These four are left out because each has its own step: job acceptance and processing are
    // done above, logins and the cache disk come below with further checks.
    switch (field.setting) {
      case CFG_ACCEPT_JOB:
      case CFG_ENABLE_MASTERING:
      case CFG_IDENTIFICATION:
      case CFG_CACHE_DISK: break;
      default: numeric(field.offset, field.setting);
    }
  }
  // 4. Writing capabilities.
  if (differs(158, 3) || (received[160] != 0 && differs(161, 1))) {
    DWORD capability = 0;
    // Packs the bytes as BuildSetupBlock unpacked them: 1, 0, 1 and the number 2 give 2 | 8 | 0x20
    // = 0x2A. The mask keeps a larger number from spilling into the switch bits.
    if (received[160] != 0) capability = (received[161] & 7u) | 8u;
    if (received[158] != 0) capability |= 0x20u;
    if (received[159] != 0) capability |= 0x10u;
    config.SetValue(CFG_WRITE_CAPABILITY, static_cast<LONG>(capability));
  }
  // 5. Logins.
  numeric(56, CFG_IDENTIFICATION);
  // 6. The main cache disk.
  bool jobsPresent = transfer.QueuedCount() != 0 || transfer.IncomingCount() != 0;
  if (differs(60, 4)) {
    DWORD unit = win32::GetLe32(received + 60);
    // One bit for each drive, bit 0 for A. With 0x0C, drives C and D are in the array, so unit 3
    // is refused with message 71. This is still the array from before step 9: a drive that the
    // same block takes out of it cannot become the cache disk yet.
    DWORD array = config.GetValue(CFG_DISK_ARRAY);
    // Neither the cache disk nor, in step 9, the array may change while jobs are queued or being
    // received.
    if (jobsPresent) {
      LogAs(config, LogWarning, 70, user, address);
    } else if (unit < 26 && ((array >> unit) & 1u) != 0) {
      LogAs(config, LogWarning, 71, user, address);
    } else if (config.SetValue(CFG_CACHE_DISK, static_cast<LONG>(unit))) {
      // The folders are prepared only once the new drive has been accepted and stored.
      transfer.PrepareWorkFolders(static_cast<int>(unit), FALSE);
    }
  }
  // 7. Class limits.
  for (const NumericField& field : kClassFields) numeric(field.offset, field.setting);
  // 8. Printing switches, background picture and printer.
  DWORD printFlags = config.GetValue(CFG_PRINT_FLAGS);
  // Starts from the stored flags and touches only the bits the client changed, then stores all
  // four at once. From 5, clearing the first and setting the second gives 6.
  DWORD wanted = printFlags;
  for (int bit = 0; bit < 4; ++bit) {
    if (!differs(kPrintFlags + 4 * bit, 4)) continue;
    if (win32::GetLe32(received + kPrintFlags + 4 * bit) != 0) wanted |= 1u << bit;
    else wanted &= ~(1u << bit);
  }
  if (wanted != printFlags) config.SetValue(CFG_PRINT_FLAGS, static_cast<LONG>(wanted));
  if (differs(kBackgroundText, 522)) config.SetBackgroundImage(GetUtf16(received + kBackgroundText, 261).c_str());
  if (differs(kPrinterText, 102)) config.SetPrinter(GetUtf16(received + kPrinterText, 51).c_str());
  // 9. The disk array.
  DWORD members = 0;
  for (int unit = 0; unit < 26; ++unit) {
    BYTE value = received[kDriveTable + unit];
    // A member needs bit 0 together with bit 1 or 2, so 3, 5 and 7 count and a plain 1 does not.
    // Drives D and E with the value 3 give 0x18.
    if ((value & 1u) != 0 && (value & 6u) != 0) members |= 1u << unit;
  }
  if (members != config.GetValue(CFG_DISK_ARRAY)) {
    // Read again because step 6 may just have moved the cache disk, and the new one must not be an
    // array member either.
    DWORD cacheDisk = config.GetValue(CFG_CACHE_DISK);
    if (jobsPresent) {
      LogAs(config, LogWarning, 82, user, address);
    } else if (cacheDisk < 26 && ((members >> cacheDisk) & 1u) != 0) {
      LogAs(config, LogWarning, 83, user, address);
    } else if (config.SetValue(CFG_DISK_ARRAY, static_cast<LONG>(members))) {
      // The running array is switched over only after the setting was stored, so the two do not
      // part when the value is refused.
      transfer.SetDiskArray(members);
    }
  }
}

// ---- The last job error -------------------------------------------------------------------

LONG GetLastJobError(CTransfer& transfer, const std::string& address) {
  // Packs the processing state and the error of one job from `address` into a single number. Jobs
  // are matched by address alone, whatever user sent them.
  CConfig& config = *transfer.Config();
  CMaster* master = transfer.Master();
  DWORD state = master != nullptr ? static_cast<DWORD>(master->GetState()) : 0;
  DWORD error = 0;
  bool processing = config.GetValue(CFG_ENABLE_MASTERING) != 0;
  {
    std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
    for (QueuedJob* job = transfer.GetQueueHead(); job != nullptr; job = job->link) {
      // The first job in queue order with an error decides. The search ends there even if that
      // error is not reported, and the error part then stays 0.
      if (address != job->address || job->lastError == 0) continue;
      DWORD value = static_cast<DWORD>(job->lastError);
      // Bits 16 to 23 are left out of the comparison, so 0xFF12FFDF counts as -33 (0xFFFFFFDF)
      // too; the value is passed on with those bits intact.
      bool waitingForBlank = (value | 0x00FF0000u) == (static_cast<DWORD>(-33) | 0x00FF0000u);
      // The first error is reported only while processing is on, -34 only while it is off.
      if ((waitingForBlank && processing) || (job->lastError == -34 && !processing)) error = value;
      break;
    }
  }
  // Bits 24 to 27 of the error are cleared to make room for the state, which must be below 16 to
  // fit. State 2 with -34 (0xFFFFFFDE) gives 0xF2FFFFDE.
  return static_cast<LONG>((state << 24) | (error & ~0x0F000000u));
}

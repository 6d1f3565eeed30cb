// The job dialogue's parts that need no client: CUE sheet rewriting with
// forged sheets, the admission checks, UTF-16 fields cut on whole
// characters, the job records, the setup block built and applied, the
// last-job-error answer and the image check on images xorriso writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access.h"
#include "config.h"
#include "job_dialogue.h"
#include "jobqueue.h"
#include "master.h"
#include "qeltest/peer_tool.h"
#include "server_fixture.h"

namespace {

std::string Slurp(const std::string& path) { return qeltest::ReadFileText(path); }

// The ASSERT inside returns from this helper only, so a failed write marks the test as failed
// while the caller carries on with its next line.
void Put(const std::string& path, const std::string& bytes) { ASSERT_TRUE(qeltest::WriteFileText(path, bytes)); }

class DialoguePartsTest : public ServerFolderTest {
 protected:
  // SetDriveRoots is called on the class, not on an object, so the roots it sets outlive every
  // CTransfer a test builds. They are reset here, before the base fixture's own teardown, to keep
  // them out of the next test.
  void TearDown() override {
    CTransfer::SetDriveRoots(nullptr);
    ServerFolderTest::TearDown();
  }
};

// ---- CUE sheets ---------------------------------------------------------------------------

TEST_F(DialoguePartsTest, CueSheetNamesOnlyTheJobsOwnFiles) {
  const std::string bin = root_ + "/job.bin", text = root_ + "/job.cdt", cue = root_ + "/job.cue";
  // One raw sector of zeros. The file has to exist for any rewrite to happen, as the Missing check
  // after the loop shows. The CD-Text file is never created, yet a CDTEXTFILE line is still
  // pointed at its path.
  Put(bin, std::string(2352, '\0'));
  // Four characters of "REM " plus 305 make 309, the longest line the table expects to pass. The
  // refused case uses 306, so the two together pin the limit between 309 and 310.
  const std::string longLine = "REM " + std::string(305, 'x');  // 309 characters
  struct Case {
    const char* what;
    // A std::string because a sheet may hold a zero byte. That case gives its length, 18
    // characters for the first line and 8 for the second, 26 in all; without it the text would end
    // at the zero.
    std::string sheet;
    CueRewrite result;
    std::string expected;  // the rewritten sheet when Rewritten
  } cases[] = {
      {"quoted BINARY", "FILE \"a b.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       CueRewrite::Rewritten, "FILE \"" + bin + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"unquoted name", "FILE /etc/shadow BINARY\nTRACK 01 MODE1/2352\n", CueRewrite::Rewritten,
       "FILE \"" + bin + "\" BINARY\nTRACK 01 MODE1/2352\n"},
      {"lower case keyword, CR LF kept", "file \"x.bin\" binary\r\nCDTEXTFILE cd.cdt\r\n", CueRewrite::Rewritten,
       "FILE \"" + bin + "\" BINARY\r\nCDTEXTFILE \"" + text + "\"\r\n"},
      {"309-character line", longLine + "\nFILE \"x.bin\" BINARY\n", CueRewrite::Rewritten,
       longLine + "\nFILE \"" + bin + "\" BINARY\n"},
      {"two FILE lines", "FILE \"x.bin\" BINARY\nFILE \"/etc/passwd\" BINARY\n", CueRewrite::Unusable, ""},
      {"WAVE type", "FILE \"x.wav\" WAVE\n", CueRewrite::Unusable, ""},
      {"BINARY after WAVE", "FILE \"x.wav\" WAVE\nFILE \"x.bin\" BINARY\n", CueRewrite::Unusable, ""},
      {"two CDTEXTFILE lines", "FILE x.bin BINARY\nCDTEXTFILE a\nCDTEXTFILE \"/etc/passwd\"\n", CueRewrite::Unusable,
       ""},
      {"310-character line", "REM " + std::string(306, 'x') + "\nFILE x.bin BINARY\n", CueRewrite::Unusable, ""},
      {"quote not closed", "FILE \"x.bin BINARY\n", CueRewrite::Unusable, ""},
      {"words after the type", "FILE x.bin BINARY /etc/passwd\n", CueRewrite::Unusable, ""},
      {"no FILE line", "TRACK 01 MODE1/2352\n", CueRewrite::Unusable, ""},
      {"zero byte", std::string("FILE x.bin BINARY\nREM a\0b\n", 26), CueRewrite::Unusable, ""},
  };
  // Each case overwrites the same sheet file, so no case depends on what the one before it left
  // there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(cue, c.sheet);
    EXPECT_EQ(RewriteCueSheet(cue, bin, text), c.result);
    if (c.result == CueRewrite::Rewritten) {
      // The name found in the sheet must be gone, whatever it was, and the job's own path stand in
      // its place, in quotes even if the original had none. Line ends and the other lines stay as
      // they came.
      EXPECT_EQ(Slurp(cue), c.expected);
      // Rewriting the rewritten sheet again (a priority change) keeps it.
      EXPECT_EQ(RewriteCueSheet(cue, bin, text), CueRewrite::Rewritten);
      EXPECT_EQ(Slurp(cue), c.expected);
    } else {
      // A refused sheet must stay byte for byte as it was, even when the line that spoils it comes
      // after a FILE line that could have been rewritten.
      EXPECT_EQ(Slurp(cue), c.sheet);
    }
    struct stat st;
    // A nonzero stat means the file is not there: neither a rewrite nor a refusal may leave the
    // temporary sheet beside the job.
    EXPECT_NE(stat((cue + ".tmp").c_str(), &st), 0);
  }
  // Without its BIN file nothing is touched.
  Put(cue, "FILE x.bin BINARY\n");
  EXPECT_EQ(RewriteCueSheet(cue, root_ + "/none.bin", text), CueRewrite::Missing);
  EXPECT_EQ(Slurp(cue), "FILE x.bin BINARY\n");
  // A sheet that does not exist gives the same answer as an absent BIN file, so Missing does not
  // tell which of the two was lacking.
  EXPECT_EQ(RewriteCueSheet(root_ + "/none.cue", bin, text), CueRewrite::Missing);
}

// ---- UTF-16 fields and records -----------------------------------------------------------------

TEST(DialogueRecords, Utf16FieldsAreCutOnWholeCharacters) {
  struct Case {
    const char* text;
    // Counts 16-bit units, not bytes or characters: U+1F600 takes four bytes in the UTF-8 text but
    // two units here, D83D and DE00.
    size_t units;
    std::vector<unsigned> expected;  // code units
  } cases[] = {
      {"AB", 4, {'A', 'B', 0, 0}},
      {"ABCD", 4, {'A', 'B', 'C', 'D'}},  // a full field has no terminator
      {"ABCDE", 4, {'A', 'B', 'C', 'D'}},
      {"A\xC3\xA9", 3, {'A', 0xE9, 0}},
      {"AB\xF0\x9F\x98\x80", 3, {'A', 'B', 0}},  // the surrogate pair does not fit: left out whole
      {"A\xF0\x9F\x98\x80", 3, {'A', 0xD83D, 0xDE00}},
      {"A\xFF"
       "B",
       4,
       {'A', 0xFFFD, 'B', 0}},
      {"\xE2\x82", 2, {0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Two bytes more than the field needs, all preset to 0xAA. The preset shows up any unit left
    // unwritten, and the extra pair works as a guard behind the field.
    std::vector<BYTE> field(c.units * 2 + 2, 0xAA);
    PutUtf16(field.data(), c.units, c.text);
    // Units are stored low byte first, so 0xD83D lies in the field as 3D D8. The shift binds
    // tighter than the OR, which is why no parentheses are needed.
    for (size_t i = 0; i < c.units; ++i) EXPECT_EQ(field[2 * i] | field[2 * i + 1] << 8, c.expected[i]) << i;
    EXPECT_EQ(field[c.units * 2], 0xAA);  // nothing written past the field
  }
  BYTE back[8];
  // A, the two surrogates and the terminator fill the four units exactly, so reading back has to
  // join the pair again and stop at the zero.
  PutUtf16(back, 4, "A\xF0\x9F\x98\x80");
  EXPECT_EQ(GetUtf16(back, 4), "A\xF0\x9F\x98\x80");
  // The first unit is 0xD800, a high surrogate followed by an ordinary letter. It must become
  // U+FFFD, the bytes EF BF BD, without swallowing the x behind it.
  BYTE lone[4] = {0x00, 0xD8, 'x', 0};
  EXPECT_EQ(GetUtf16(lone, 2), "\xEF\xBF\xBDx");
}

TEST(DialogueRecords, JobRecordsOfQueuedAndIncomingJobs) {
  QueuedJob job;
  job.number = 12;
  job.copies = 3;
  job.copiesMade = 1;
  job.failures = 2;
  // Wider than 32 bits on purpose: the record splits it into a low half at 24, 0x23456789, and a
  // high half at 28, 1.
  job.size = 0x123456789ull;
  job.discType = DiscCdXa;
  job.flag2 = 7;
  std::string longName(150, 'n');
  std::memcpy(job.name, longName.data(), longName.size());
  std::strcpy(job.user, "anna");
  std::strcpy(job.address, "127.0.0.1");
  BYTE record[kJobRecordSize];
  FillJobRecord(job, record);
  // The bytes are promoted to int, so the result is signed; this is why the enum values below are
  // cast to int before the comparison.
  auto u32 = [&](size_t at) { return record[at] | record[at + 1] << 8 | record[at + 2] << 16 | record[at + 3] << 24; };
  EXPECT_EQ(u32(0), 12);
  EXPECT_EQ(u32(8), 1);
  EXPECT_EQ(u32(12), 2);
  EXPECT_EQ(u32(24), 0x23456789);
  EXPECT_EQ(u32(28), 1);
  EXPECT_EQ(u32(52), static_cast<int>(DiscCdXa));
  EXPECT_EQ(u32(60), 7);
  // The name is cut from 150 to 101 units, or 202 bytes. 106 + 202 = 308 is where the user field
  // starts, and its 16 units end at 340, where the address starts, so a name written too long
  // would spoil the user.
  EXPECT_EQ(GetUtf16(record + 106, 101), std::string(101, 'n'));  // 101 units, no terminator
  EXPECT_EQ(GetUtf16(record + 308, 16), "anna");
  EXPECT_EQ(GetUtf16(record + 340, 16), "127.0.0.1");

  IncomingJob incoming;
  incoming.connection = 77;
  incoming.bytesReceived = 4096;
  incoming.status = JobDeleting;
  // The same buffer is filled again without being cleared, so values of the queued job would show
  // through if a field were skipped. The disc type at 52, for example, has to go from DiscCdXa to
  // DiscUnknown.
  FillJobRecord(incoming, record);
  EXPECT_EQ(u32(0), 77);
  EXPECT_EQ(u32(24), 4096);
  EXPECT_EQ(u32(44), static_cast<int>(JobDeleting));
  EXPECT_EQ(u32(52), static_cast<int>(DiscUnknown));
}

// ---- Admission ------------------------------------------------------------------------------

TEST_F(DialoguePartsTest, AdmissionChecksAndTheirCodes) {
  CAccessConfig config(server_.c_str());
  CTransfer transfer(&config);
  config.SetValue(CFG_IDENTIFICATION, 1);
  config.SetValue(CFG_USER_ACCEPT_MAX_COPIES, 5);
  config.SetValue(CFG_USER_DVD_ACCEPT, 0);
  config.SetValue(CFG_USER_ACCEPT_CDDA, 0);
  // Builds a request that passes every check, so each case below changes one thing and its code
  // can only come from that. Class 1 is bound by the user limits, class 3 is not.
  auto request = [](DWORD accessClass) {
    JobRequest r;
    r.logins = true;
    r.accessClass = accessClass;
    r.address = "127.0.0.1";
    return r;
  };
  struct Case {
    const char* what;
    JobRequest request;
    // Null when the request is accepted. EXPECT_STREQ takes two null pointers as equal and a null
    // against a text as different, so one comparison serves both kinds of case.
    const char* code;
  };
  JobRequest dvdUser = request(1), dvdOperator = request(3), manyUser = request(1), manyOperator = request(3);
  dvdUser.mediumKind = dvdOperator.mediumKind = 1;
  manyUser.copies = manyOperator.copies = 6;
  JobRequest badKind = request(3), noCopies = request(3), tooMany = request(3), wrapped = request(3);
  badKind.mediumKind = 2;
  noCopies.copies = 0;
  tooMany.copies = 10001;
  // The value is 2^32 + 1, so the count has to be checked at its full width, before any narrowing.
  wrapped.copies = 4294967297;  // would be 1 after a 32-bit cut
  JobRequest slow = request(3), fast = request(3);
  slow.speed = -1;
  fast.speed = 256;
  JobRequest unusable = request(3), audioUser = request(1), audioOperator = request(3);
  unusable.discType = DiscUnusable;
  audioUser.discType = audioOperator.discType = DiscCdDa;
  Case cases[] = {
      {"plain", request(1), nullptr},
      {"DVD for a user", dvdUser, "3J"},
      {"DVD for an operator", dvdOperator, nullptr},
      {"copies over the user limit", manyUser, "3K"},
      {"copies for an operator", manyOperator, nullptr},
      {"medium kind 2", badKind, "36"},
      {"copies 0", noCopies, "37"},
      {"copies 10001", tooMany, "37"},
      {"copies past 32 bits", wrapped, "37"},
      {"speed -1", slow, "38"},
      {"speed 256", fast, "38"},
      {"unusable image", unusable, "3P"},
      {"CD-DA for a user", audioUser, "3P"},
      {"CD-DA for an operator", audioOperator, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobRefusal refusal = CheckJobRequest(config, transfer, c.request, CheckAll);
    EXPECT_STREQ(refusal.code, c.code);
  }
  // Both refusals carry the code 3P; only the message number tells an unusable image from audio
  // that users may not send.
  EXPECT_EQ(CheckJobRequest(config, transfer, unusable, CheckAll).message, 164u);
  EXPECT_EQ(CheckJobRequest(config, transfer, audioUser, CheckAll).message, 185u);

  // The queue's limits: jobs of the same user, jobs being received, the queue.
  config.SetValue(CFG_USER_MAX_JOB_IN_QUEUE, 1);
  auto* job = new QueuedJob;
  job->number = 1;
  // The same address as in the requests, so the waiting job counts against the class 1 request.
  // Class 2 is already free of this limit.
  std::strcpy(job->address, "127.0.0.1");
  transfer.AppendJob(job, FALSE);
  EXPECT_STREQ(CheckJobRequest(config, transfer, request(1), CheckAcceptance).code, "3L");
  EXPECT_EQ(CheckJobRequest(config, transfer, request(2), CheckAcceptance).code, nullptr);
  // One job is waiting, so a limit of 1 is already reached. This limit holds for class 3 as well,
  // unlike the one per user.
  config.SetValue(CFG_MAX_QUEUE, 1);
  EXPECT_STREQ(CheckJobRequest(config, transfer, request(3), CheckAcceptance).code, "35");
  config.SetValue(CFG_MAX_QUEUE, 0);  // unlimited
  EXPECT_EQ(CheckJobRequest(config, transfer, request(3), CheckAcceptance).code, nullptr);
  config.SetValue(CFG_MAX_CONN, 1);
  auto* incoming = new IncomingJob;
  incoming->connection = 99;
  transfer.AddIncomingJob(incoming);
  EXPECT_STREQ(CheckJobRequest(config, transfer, request(3), CheckAcceptance).code, "34");
  // Taken out by its connection number, so that the refusal 34 cannot hide the 3M expected next.
  transfer.RemoveIncomingJob(99);
  config.SetValue(CFG_ACCEPT_JOB, 0);
  EXPECT_STREQ(CheckJobRequest(config, transfer, request(3), CheckAcceptance).code, "3M");
}

// ---- Setup block and last job error -----------------------------------------------------------

TEST_F(DialoguePartsTest, SetupBlockReadChangedAndReadBack) {
  Put(server_ + "/backgrounds/Sky.JPG", "\xFF\xD8");
  Put(server_ + "/backgrounds/grid.bmp", "BM");
  Put(server_ + "/backgrounds/notes.txt", "x");
  CAccessConfig config(server_.c_str());
  CTransfer transfer(&config);
  // Declared after the two objects it gets pointers to, so it is destroyed before them.
  CMaster master(&transfer, &config);
  std::vector<BYTE> block(kSetupBlockSize), changed;
  BuildSetupBlock(transfer, block.data());
  // The top byte is cast before the shift, so a value with its highest bit set does not run into
  // the sign of an int.
  auto u32 = [](const std::vector<BYTE>& b, size_t at) {
    return static_cast<DWORD>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24);
  };
  EXPECT_EQ(u32(block, 8), 0u);  // maxQueue unlimited is sent as 0
  EXPECT_EQ(u32(block, 12), config.GetValue(CFG_MAX_CONN));
  // The drive entries start at 64, one byte each from A:, so C: is index 2, the same number
  // CFG_CACHE_DISK holds further down.
  EXPECT_EQ(block[64 + 2], 1);  // drive C: is the cache disk
  // The pictures of the backgrounds folder, extensions in any case.
  std::vector<std::string> pictures;
  for (size_t i = 0; i < kSetupChoiceEntries; ++i) {
    // An entry is 124 bytes: two leading bytes, the first of them the selection mark, then a name
    // of 61 units, 122 bytes. A zero at byte 2 means an empty name and ends the list.
    const BYTE* entry = block.data() + 3044 + i * 124;
    if (entry[2] == 0) break;
    EXPECT_EQ(entry[1], 0);
    pictures.push_back(GetUtf16(entry + 2, 61));
  }
  // Capitals sort before small letters here, so Sky.JPG comes first and grid.bmp is entry 1, which
  // the selection check below relies on. notes.txt is left out.
  EXPECT_EQ(pictures, (std::vector<std::string>{"Sky.JPG", "grid.bmp"}));

  // Starts as a copy, so the old and new blocks passed to ApplySetupBlock differ only in the
  // fields set below.
  changed = block;
  auto set32 = [&](size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) changed[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  set32(12, 7);      // maxConn
  set32(8, 5);       // maxQueue
  set32(100, 3);     // userMaxJobInQueue
  set32(144, 1);     // print a default label
  changed[159] = 1;  // writeCapability bit 4
  PutUtf16(changed.data() + 2258, 51, "Room \xC3\xA9");
  // 261 units are 522 bytes, and 2522 + 522 = 3044, so this field ends exactly where the list of
  // pictures begins.
  PutUtf16(changed.data() + 2522, 261, "grid.bmp");
  ApplySetupBlock(transfer, block.data(), changed.data(), "System", "127.0.0.1");
  EXPECT_EQ(config.GetValue(CFG_MAX_CONN), 7u);
  EXPECT_EQ(config.GetValue(CFG_MAX_QUEUE), 5u);
  EXPECT_EQ(config.GetValue(CFG_USER_MAX_JOB_IN_QUEUE), 3u);
  // The block carries a plain 1 at 144, while the setting keeps it as bit 1 of the flags, value 2.
  // Byte 159 likewise turns into bit 4, value 0x10.
  EXPECT_EQ(config.GetValue(CFG_PRINT_FLAGS) & 2u, 2u);
  EXPECT_EQ(config.GetValue(CFG_WRITE_CAPABILITY) & 0x10u, 0x10u);
  EXPECT_EQ(std::string(config.GetServerName()), "Room \xC3\xA9");
  EXPECT_EQ(std::string(config.GetBackgroundImage()), "grid.bmp");
  std::vector<BYTE> again(kSetupBlockSize);
  BuildSetupBlock(transfer, again.data());
  EXPECT_EQ(u32(again, 12), 7u);
  EXPECT_EQ(GetUtf16(again.data() + 2258, 51), "Room \xC3\xA9");
  EXPECT_EQ(again[3044 + 124], 1);  // grid.bmp is selected now

  // Back to unlimited with 0; the cache disk stays while a job is queued.
  auto* job = new QueuedJob;
  job->number = 4;
  transfer.AppendJob(job, FALSE);
  std::vector<BYTE> next = again;
  changed = again;
  set32(8, 0);
  // Asks for drive 3, that is D:, while job 4 is in the queue. Only this field is refused; the
  // queue limit in the same block still takes effect.
  set32(60, 3);
  ApplySetupBlock(transfer, again.data(), changed.data(), "System", "127.0.0.1");
  EXPECT_EQ(config.GetValue(CFG_MAX_QUEUE), 0xFFFFFFFFu);
  EXPECT_EQ(config.GetValue(CFG_CACHE_DISK), 2u);
  // The log list is walked by raw pointers, so the lock is held until the last entry has been
  // compared. New entries go to the tail, hence the walk to the end.
  std::lock_guard<std::recursive_mutex> guard(config.SettingsLock);
  MessageLogEntry* last = config.GetLogHead();
  while (last != nullptr && last->next != nullptr) last = last->next;
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->text, "Warning. Disk not changed (jobs in queue or in transferring).");
  EXPECT_STREQ(last->user, "System");
}

TEST_F(DialoguePartsTest, LastJobErrorCarriesTheStateAndTheWaitingJobsError) {
  CAccessConfig config(server_.c_str());
  CTransfer transfer(&config);
  CMaster master(&transfer, &config);
  config.SetValue(CFG_ENABLE_MASTERING, 1);
  master.SetState(MasterWaitingForBlank);
  // With no job queued the answer is the state alone, held in bits 24 to 27: 4 << 24 is
  // 0x04000000.
  EXPECT_EQ(GetLastJobError(transfer, "10.0.0.9"), 4 << 24);
  auto add = [&](DWORD number, const char* address, LONG error) {
    auto* job = new QueuedJob;
    job->number = number;
    std::strcpy(job->address, address);
    job->lastError = error;
    transfer.AppendJob(job, FALSE);
  };
  add(1, "10.0.0.9", 0);
  add(2, "10.0.0.8", -33);
  // -33 is 0xFFFFFFDF. Clearing bits 16 to 23 and putting the writer's number there gives
  // 0xFF02FFDF.
  const LONG waiting = static_cast<LONG>((static_cast<DWORD>(-33) & 0xFF00FFFFu) | (2u << 16));  // writer 2
  add(3, "10.0.0.9", waiting);
  // Job 1 has the right address but no error and job 2 has another address, so the answer must
  // come from job 3.
  LONG value = GetLastJobError(transfer, "10.0.0.9");
  EXPECT_EQ(static_cast<DWORD>(value) >> 24 & 0xF, 4u);
  // The state replaces the low four bits of the top byte, so 0xFF02FFDF comes back as 0xF402FFDF.
  // Setting those bits again allows a comparison with the stored error.
  EXPECT_EQ(static_cast<DWORD>(value) | 0x0F000000u, static_cast<DWORD>(waiting));
  // -34 counts only while processing is off.
  add(4, "10.0.0.7", -34);
  EXPECT_EQ(GetLastJobError(transfer, "10.0.0.7"), 4 << 24);
  config.SetValue(CFG_ENABLE_MASTERING, 0);
  EXPECT_EQ(static_cast<DWORD>(GetLastJobError(transfer, "10.0.0.7")) | 0x0F000000u, static_cast<DWORD>(-34));
  // The opposite of -34: job 3's -33 is reported only while processing is on, so with it off just
  // the state is left.
  EXPECT_EQ(GetLastJobError(transfer, "10.0.0.9"), 4 << 24);
}

// ---- Image check --------------------------------------------------------------------------------

TEST_F(DialoguePartsTest, ImageCheckOfJobFiles) {
  CAccessConfig config(server_.c_str());
  CTransfer transfer(&config);
  CMaster master(&transfer, &config);
  QEL_REQUIRE_TOOL("xorriso");
  std::filesystem::create_directories(root_ + "/tree/docs");
  Put(root_ + "/tree/docs/readme.txt", "hello");
  ASSERT_EQ(qeltest::RunTool("xorriso -as mkisofs -quiet -o " + root_ + "/job.cdi " + root_ + "/tree").status, 0);
  EXPECT_EQ(master.ProbeJobFile(root_ + "/job.cdi").discType, static_cast<DWORD>(DiscCdRom));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"junk", std::string(70000, 'j')},
      {"CUE sheet", "FILE \"x.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"},
      {"reference", std::string("\x22\x22\x22\x22/etc/passwd", 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(root_ + "/other.cdi", c.bytes);
    // The contents decide, not the name: a CUE sheet stored as .cdi is no image either.
    EXPECT_EQ(master.ProbeJobFile(root_ + "/other.cdi").discType, static_cast<DWORD>(DiscUnusable));
  }
  // Reads what the last case of the loop left in the file, so "reference" has to stay last in the
  // table. Its length of 15 is four marker bytes plus the 11 of the path.
  EXPECT_EQ(master.ProbeJobFile(root_ + "/other.cdi").referencedPath, "/etc/passwd");
  EXPECT_EQ(master.ProbeJobFile(root_ + "/missing.cdi").discType, static_cast<DWORD>(DiscUnusable));
  // An ordinary open for reading waits on a FIFO until a writer appears, and none ever does here,
  // so a check that opened it that way would hang instead of answering.
  mkfifo((root_ + "/fifo.cdi").c_str(), 0600);
  EXPECT_EQ(master.ProbeJobFile(root_ + "/fifo.cdi").discType, static_cast<DWORD>(DiscUnusable));
}

// A stored job description of the action protocol: the marker, the number
// of sources at byte 28, the order record's offset at byte 32; the record's
// first byte is the kind of disc, its second the kind of source.
std::string JobDescription(DWORD sources, BYTE discType, BYTE sourceType, size_t orderBytes = 340) {
  // A header of 44 bytes and then the order record; with the full 340 the file has 384 bytes.
  std::string bytes(44 + orderBytes, '\0');
  auto put32 = [&](size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(0, 0x11111111u);
  std::memcpy(&bytes[4], "4.60.00.1214", 12);
  bytes[24] = 1;
  put32(28, sources);
  put32(32, 44);
  // These two offsets stay at 384 even if the record is made shorter. With 100 bytes the file ends
  // at 144, which gives the cut-short case.
  put32(36, 44 + 340);
  put32(40, 44 + 340);
  // Without room for both bytes they are not written, as they would land behind the end of the
  // string.
  if (orderBytes >= 2) {
    bytes[44] = static_cast<char>(discType);
    bytes[45] = static_cast<char>(sourceType);
  }
  return bytes;
}

TEST_F(DialoguePartsTest, ImageCheckOfStoredJobDescriptions) {
  CAccessConfig config(server_.c_str());
  CTransfer transfer(&config);
  CMaster master(&transfer, &config);
  struct Case {
    const char* what;
    std::string bytes;
    bool fileList;
    DWORD discType;
    // Taken from the source count at byte 28, and expected even where the disc type comes out as
    // unusable.
    DWORD tracks;
  } cases[] = {
      {"data CD from files", JobDescription(3, 0, 0), true, DiscCdRom, 3},
      {"DVD from files", JobDescription(5, 4, 0), true, DiscCdRom, 5},
      {"audio CD", JobDescription(12, 1, 0), true, DiscCdDa, 12},
      {"CD-XA", JobDescription(1, 2, 0), true, DiscCdXa, 1},
      {"hybrid CD", JobDescription(1, 3, 0), true, DiscUnusable, 1},
      {"unknown kind", JobDescription(1, 200, 0), true, DiscUnusable, 1},
      {"order record cut short", JobDescription(2, 0, 0, 100), true, DiscUnusable, 2},
      {"source is an image: examined as one", JobDescription(1, 0, 2), false, DiscUnusable, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(root_ + "/job.cdi", c.bytes);
    ProbeResult probe = master.ProbeJobFile(root_ + "/job.cdi");
    EXPECT_EQ(probe.fileList, c.fileList);
    EXPECT_EQ(probe.discType, c.discType);
    EXPECT_EQ(probe.trackCount, c.tracks);
  }
  // An order offset beyond the file.
  std::string far = JobDescription(1, 0, 0);
  // Stored low byte first, the four bytes give 0x7FFFFFFF, far beyond the 384 bytes of the file
  // yet still positive as a signed number, so a test for negative offsets alone would not catch
  // it.
  far[32] = '\xff';
  far[33] = '\xff';
  far[34] = '\xff';
  far[35] = '\x7f';
  Put(root_ + "/job.cdi", far);
  EXPECT_EQ(master.ProbeJobFile(root_ + "/job.cdi").discType, static_cast<DWORD>(DiscUnusable));
}

}  // namespace

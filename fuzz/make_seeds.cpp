// Writes the seed corpora of the fuzz harnesses with the suite's own
// writers: `qel_fuzz_seeds <corpus folder> <source folder> [<test data>]`
// fills <corpus folder>/<harness>/ (the committed corpora under fuzz/corpus
// were made this way). The resource scripts are seeded from resources/ by
// copying; the Video CD trees take their streams from the shared test data
// (../shared/testdata beside the source folder unless named).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "access.h"
#include "config.h"
#include "core/file64.h"
#include "core/log.h"
#include "core/toc.h"
#include "devices/native_image.h"
#include "fuzz_support.h"
#include "image/image_data.h"
#include "image/node_tree.h"
#include "image/vcd_authoring.h"
#include "job_dialogue.h"
#include "jobqueue.h"
#include "master.h"
#include "mfc/afx.h"
#include "process_settings.h"
#include "queue_file.h"
#include "submit_record.h"
#include "win32/profile.h"
#include "win32/registry.h"

namespace {

// Fills records and objects with sample values, turns them into bytes with the writers or spells
// out protocol text by hand, and hands the result to Save, which files it under g_out. Generators
// whose writer needs a path work in the process's work folder and read the file back. main sets
// g_out before anything else. RegistryHives, ServerConfiguration and DiscoveryRecords each point
// QEL_REGISTRY_DIR at a folder of their own and leave it set, so code run after them inherits the
// last folder chosen.
std::string g_out;

void Save(const std::string& harness, const std::string& name, const std::vector<BYTE>& bytes) {
  qelfuzz::SaveSeed(g_out, harness, name, bytes);
}

// Copies by the string's length, so zero bytes inside survive. A bare literal would end at its
// first zero, which is why callers with such text construct the string with an explicit length.
std::vector<BYTE> Bytes(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

std::vector<BYTE> ReadAll(const std::string& path) { return qelfuzz::ReadFileBytes(path); }

// One audio session whose tracks are alike. The two index values add up to the track's length,
// here 150 + 150 = 300, and NativeImages keeps that sum when it shortens the tracks to 0 + 4 = 4.
CCdxTOC AudioLayout(DWORD tracks) {
  CCdxTOC toc;
  toc.m_firstSession = 1;
  toc.m_firstTrack = 1;
  toc.m_sessions.SetSize(1);
  toc.m_sessions[0].m_type = CDX_SESSION_CDDA;
  for (DWORD t = 0; t < tracks; ++t) {
    CCdxTrack track;
    track.m_size = track.m_length = 300;
    track.m_indexes.Add(150);
    track.m_indexes.Add(150);
    toc.m_sessions[0].m_tracks.Add(track);
  }
  return toc;
}

// Gives the disc and each track of session 0 one set of texts, so the tracks must exist before the
// call. Titles count from 1: track index 0 becomes "Track 1".
void AddTexts(CCdxTOC& toc, const char* album) {
  toc.m_albums.SetSize(1);
  toc.m_albums[0].m_texts[CCdxTextAlbum::kTitle] = album;
  toc.m_albums[0].m_texts[CCdxTextAlbum::kPerformer] = "Performer";
  for (DWORD t = 0; t < toc.SessionGet(0).TrackTot(); ++t) {
    CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    track.m_cdText.SetSize(1);
    track.m_cdText[0].m_texts[CCdxTextTrack::kTitle] = ("Track " + std::to_string(t + 1)).c_str();
  }
}

std::vector<BYTE> Archived(CCdxTOC& toc) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    toc.Serialize(ar);
    // Closing flushes the archive into the memory file; without it the copy below could lack the
    // last buffered bytes.
    ar.Close();
  }
  return std::vector<BYTE>(file.GetData(), file.GetData() + file.GetLength());
}

std::vector<BYTE> Packs(CCdxTOC& toc, DWORD tracks) {
  // The packs have to be encoded before CDTextGet can fetch them. The buffer it hands out belongs
  // to this function, which frees it with delete[] after copying.
  if (toc.CDTextEncode() != 1) std::abort();
  BYTE* bytes = nullptr;
  DWORD length = 0;
  toc.CDTextGet(bytes, length);
  // The harness takes the track count from the first byte.
  std::vector<BYTE> out(1 + static_cast<size_t>(length));
  // Stored one less than the count, so two tracks give 1 and five give 4. The caller's count must
  // match the layout that was encoded.
  out[0] = static_cast<BYTE>(tracks - 1);
  // With no packs the pointer may still be null, so the copy is skipped and the seed is the count
  // byte alone.
  if (length != 0) std::memcpy(out.data() + 1, bytes, length);
  delete[] bytes;
  return out;
}

void DiscArchives() {
  CCdxTOC audio = AudioLayout(3);
  AddTexts(audio, "Album");
  Save("disc_archive", "audio_with_texts", Archived(audio));
  // The record lives on the stack and is attached to two media of the layout below. It is declared
  // before that layout and therefore outlives it.
  CCdpImageData record;
  record.SetVolumeName("VOLUME");
  CCdxTOC data = AudioLayout(1);
  data.SessionGet(0).m_type = CDX_SESSION_MODE1;
  data.m_medium.SetDataBase(&record, TRUE);
  data.SessionGet(0).TrackGet(0).m_medium.SetDataBase(&record, TRUE);
  Save("disc_archive", "data_with_image_record", Archived(data));
}

void NativeImages() {
  CCdxTOC toc = AudioLayout(2);
  AddTexts(toc, "Image");
  // Tracks of a few blocks keep the stored data, and the seed, small.
  for (DWORD t = 0; t < 2; ++t) {
    CCdxTrack& track = toc.SessionGet(0).TrackGet(t);
    track.m_size = track.m_length = 4;
    track.m_indexes[0] = 0;
    track.m_indexes[1] = 4;
  }
  const std::string path = qelfuzz::WorkFolder() + "/seed.cdi";
  // The size follows from the track lengths, so the loop that shortens them has to come first. The
  // file is filled with that many zero bytes in place of audio data, and the same size is passed
  // to WriteLayout.
  const ULONGLONG size = CCdxNativeImage::DataSize(toc);
  { std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), '\0'); }
  // The stream that wrote the zeros was closed at the end of its braces, so they are in the file
  // before it is opened again here.
  CFile64 file;
  if (file.Init64(path.c_str(), TRUE, FALSE, nullptr) != 0) std::abort();
  if (!CCdxNativeImage::WriteLayout(file, toc, size, nullptr, "seeds")) std::abort();
  file.Deinit64();
  Save("native_image", "two_audio_tracks.cdi", ReadAll(path));
}

void CdTextPacks() {
  CCdxTOC two = AudioLayout(2);
  AddTexts(two, "Two tracks");
  Save("cdtext_packs", "two_tracks", Packs(two, 2));
  CCdxTOC latin = AudioLayout(5);
  // The two accented letters are written as two-byte UTF-8 sequences; both also exist in Latin-1.
  AddTexts(latin, "Caf\xC3\xA9 \xC3\xA0 la carte");
  // Exactly 13 digits and, below, 12 ISRC characters are copied, without the literal's closing
  // zero.
  std::memcpy(latin.m_catalog, "1234567890123", 13);
  std::memcpy(latin.SessionGet(0).TrackGet(0).m_isrc, "XYBLG1101234", 12);
  Save("cdtext_packs", "five_tracks_latin1_codes", Packs(latin, 5));
}

void RegistryHives() {
  const std::string folder = qelfuzz::WorkFolder() + "/registry";
  std::filesystem::create_directories(folder);
  // Has to be set before the first registry call below, so that the hive is written to the work
  // folder, from where it is read back at the end.
  setenv("QEL_REGISTRY_DIR", folder.c_str(), 1);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Tamix\\Settings\\Odd%Name", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                     &key, nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  DWORD number = 128;
  RegSetValueEx(key, "CacheMB", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  const char text[] = "C:\\Temp \"quoted\"\ttab";
  // sizeof counts the closing zero, which belongs to the stored data of a REG_SZ value.
  RegSetValueEx(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  // Two strings with a zero after each; the literal's own closing zero is the empty string that
  // ends a REG_MULTI_SZ list. That makes 4 + 4 + 1 = 9 bytes.
  const char multi[] = "one\0two\0";
  RegSetValueEx(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
  const BYTE blob[] = {0, 1, 2, 0xFF};
  RegSetValueEx(key, "Blob", 0, REG_BINARY, blob, sizeof blob);
  // A null name addresses the key's default value. The 7 bytes are the six characters of the text
  // and its zero.
  RegSetValueEx(key, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%HOME%"), 7);
  RegCloseKey(key);
  Save("registry_hive", "user.reg", ReadAll(folder + "/user.reg"));
}

void Profiles() {
  // The work folder is new for this process, so the file starts out absent and ends up with just
  // the four keys written here.
  const std::string path = qelfuzz::WorkFolder() + "/seed.ini";
  WritePrivateProfileString("General", "Name", "Value with spaces", path.c_str());
  WritePrivateProfileString("General", "Number", "42", path.c_str());
  WritePrivateProfileString("Second Section", "Empty", "", path.c_str());
  WritePrivateProfileString("Second Section", "Quoted", "\"text\"", path.c_str());
  Save("ini_profile", "two_sections.ini", ReadAll(path));
}

void FileLists() {
  const std::string path = qelfuzz::WorkFolder() + "/list.ini";
  WritePrivateProfileString("Root", "0000", "<F><><readme.txt><README.TXT></etc/hostname>", path.c_str());
  // The second field of a folder entry names the section that lists its contents, so this one
  // leads to [Sub].
  WritePrivateProfileString("Root", "0001", "<D><Sub><Folder><FOLDER><>", path.c_str());
  WritePrivateProfileString("Sub", "0000", "<f><><inner.dat><><>", path.c_str());
  // Leads back to [Root], so a walk goes Root, Sub, Root and so on without an end of its own. The
  // harness that reads this seed stops at its bounds on entries and on open folders.
  WritePrivateProfileString("Sub", "0001", "<D><Root><loop><><>", path.c_str());
  Save("file_list", "folder_and_cycle.ini", ReadAll(path));
}

void QueueFiles() {
  QueuedJob plain;
  plain.number = 7;
  std::strcpy(plain.user, "alice");
  std::strcpy(plain.address, "10.0.0.1");
  plain.date = 1700000000;
  plain.copies = 3;
  plain.speed = 255;
  plain.discType = DiscCdDa;
  std::strcpy(plain.name, "Album");
  plain.size = 123456789;
  // Starts as a copy, so address, date, copies, speed and size are the same in both jobs and the
  // lines below set what differs.
  QueuedJob texts = plain;
  texts.number = 8;
  texts.priority = 0;
  texts.mediumKind = 1;
  texts.discType = DiscCdRom;
  texts.unit = 3;
  texts.flag2 = -1;
  std::strcpy(texts.user, "R&D <b>");
  // Holds quotes, a tab, a line break, markup characters and a UTF-8 letter. The harness compares
  // the label after a rewrite byte for byte, so the writer must escape these in a way the reader
  // undoes.
  std::strcpy(texts.name, "Caf\xC3\xA9 \"quoted\" 'a'\ttab\r\nline & <markup>");
  Save("jobs_xml", "two_jobs.xml", Bytes(QueueFileBytes({&plain, &texts})));
  Save("jobs_xml", "empty_queue.xml", Bytes(QueueFileBytes({})));
}

void ServerConfiguration() {
  const std::string folder = qelfuzz::WorkFolder() + "/server";
  std::filesystem::create_directories(folder);
  setenv("QEL_REGISTRY_DIR", folder.c_str(), 1);
  {
    // The configuration object is destroyed at the end of this block, before the history file and
    // the registry lists are read back.
    CAccessConfig config(folder.c_str());
    config.AddUser("alice", "secret1", AccessUser);
    config.AddUser("Bob_2", "secret2", AccessSuperUser);
    config.AddHost("10.0.0.1", AccessUser, FALSE);
    config.AddHost("192.168.", AccessOperator, FALSE);
    config.AddHost("all", AccessSuperUser, FALSE);
    config.AddHost("10.9.", AccessNone, TRUE);
    config.AddHistory(7, 3, 3, 0, 0, 1700000000);
    config.AddHistory(8, 2, 1, 1, -600, 1700000100);
  }
  // The input: the history file, then the lists, separated by zero bytes.
  std::vector<BYTE> input = ReadAll(folder + "/qelns_jobshistory.txt");
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) std::abort();
  // The order of the names is part of the input's layout: a list is known by its position. A zero
  // byte goes in front of each, so an empty list still holds its place.
  for (const char* list :
       {"allowHosts", "allowSHosts", "allowOHosts", "denyHosts", "allowUsers", "allowSUsers", "allowOUsers"}) {
    char text[10000] = {};
    // One byte less than the zeroed buffer, so the text stays terminated for strlen even when a
    // value fills the space. A value that does not exist leaves an empty text.
    DWORD size = sizeof text - 1;
    RegQueryValueEx(key, list, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    input.push_back(0);
    input.insert(input.end(), text, text + std::strlen(text));
  }
  RegCloseKey(key);
  Save("server_config", "users_hosts_history", input);
}

// Requests as browsers and curl send them to the web server; the first
// byte chooses the size of the pieces a multipart body is fed in.
void WebRequests() {
  auto save = [](const char* name, const std::string& request) {
    // The braces make a vector of one byte with the value 7, not seven bytes.
    std::vector<BYTE> bytes{7};
    bytes.insert(bytes.end(), request.begin(), request.end());
    Save("web_request", name, bytes);
  };
  save("get",
       "GET /Protect/Jobs.XML?x=1 HTTP/1.1\r\nHost: server:80\r\nConnection: keep-alive\r\n"
       "Cookie: AccessTime=\"0123456789abcdef0123456789abcdef\"\r\n\r\n");
  // Several values hold percent codes for characters that matter to a parser: p%26w decodes to p&w
  // without splitting the field, and %0D%0A puts a line break into the URL.
  std::string form =
      "AccessMode=UserAuth&Username=System&Password=p%26w&OperatorPage=/protect/operator.htm"
      "&ErrorPage=%2F%2Fevil&URL=/x%0D%0ALocation:%20y";
  // The length is computed from the form, so the text can be edited without breaking the request.
  // The upload below does the same with its body.
  save("login", "POST /login HTTP/1.1\r\nHost: server\r\nOrigin: http://server\r\nContent-Length: " +
                    std::to_string(form.size()) + "\r\n\r\n" + form);
  // The file part contains two near matches of the boundary XyZ: "--Xy" breaks off early, and
  // "--XyZ-" has one of the two closing dashes. The last line, "--XyZ--", is the real end.
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"WEBCopies\"\r\n\r\n2\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"data\"; filename=\"t.iso\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--Xy\r\n--XyZ-\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"last\"\r\n\r\n1\r\n--XyZ--\r\n";
  save("upload",
       "POST /protect/SendJob HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
       "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
}

void ResourceScripts(const std::string& sourceDir) {
  for (const char* module : {"qel", "rkw"}) {
    // The module name goes in front because both sources are called 1033.rc; qel/1033.rc becomes
    // qel1033.rc. ReadAll gives no bytes for a file it cannot open, so a wrong source folder
    // produces empty seeds rather than a failure.
    Save("resource_script", std::string(module) + "1033.rc", ReadAll(sourceDir + "/resources/" + module + "/1033.rc"));
  }
}

// ---- Answers of servers to the clients ------------------------------------------

std::vector<BYTE> Joined(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const std::vector<BYTE>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The name is copied with strcpy and must fit the record's fixed field together with its closing
// zero.
QueuedJob SampleJob(DWORD number, const char* name) {
  QueuedJob job;
  job.number = number;
  std::strcpy(job.user, "alice");
  std::strcpy(job.address, "10.0.0.1");
  job.date = 1700000000;
  job.copies = 3;
  job.copiesMade = 1;
  job.speed = 16;
  job.discType = DiscCdRom;
  job.status = JobQueued;
  job.size = 123456789;
  std::strcpy(job.name, name);
  return job;
}

std::vector<BYTE> JobRecords() {
  std::vector<BYTE> out(2 * kJobRecordSize);
  FillJobRecord(SampleJob(7, "Album"), out.data());
  // The second record starts exactly one record size in, with no separator. Its name has a letter
  // of two UTF-8 bytes and the euro sign, which takes three and has no place in Latin-1.
  FillJobRecord(SampleJob(8, "Caf\xC3\xA9 \xE2\x82\xAC"), out.data() + kJobRecordSize);
  return out;
}

std::vector<BYTE> WriterRecords() {
  std::vector<BYTE> out(2 * kWriterRecordSize);
  WriterEntry idle;
  idle.name = "VENDOR Writer";
  std::strcpy(idle.info.m_Vendor, "VENDOR");
  std::strcpy(idle.info.m_Product, "Writer");
  std::strcpy(idle.info.m_Revision, "1.00");
  // Taken from the idle writer after its names are set, so both records describe the same device
  // and differ in their job, progress and disc counts.
  WriterEntry busy = idle;
  busy.currentJob = 7;
  busy.progress = 42;
  busy.speed = 16;
  busy.currentSpeed = 160;
  busy.totalDiscs = 12;
  busy.failedDiscs = 1;
  FillWriterRecord(idle, 0, out.data());
  FillWriterRecord(busy, 1, out.data() + kWriterRecordSize);
  return out;
}

std::vector<BYTE> LogRecords() {
  std::vector<BYTE> out(kLogRecordSize);
  MessageLogEntry entry;
  entry.type = 1;
  std::strcpy(entry.user, "alice");
  std::strcpy(entry.address, "10.0.0.1");
  entry.time = 1700000000;
  std::strcpy(entry.text, "Job 7 written.");
  std::strcpy(entry.hostName, "server");
  FillLogRecord(entry, out.data());
  return out;
}

// The job dialogue's side as the server speaks it: prompts, replies and
// records. The client harness takes the request kind and the size of the
// caller's data area (in 4 KiB) from the first two bytes.
void ClientReplies() {
  using namespace dialogue;
  // Joins the codes without separators, as one run of text. They are read as C strings, so a code
  // ends at its first zero byte.
  auto codes = [](std::initializer_list<const char*> list) {
    std::string text;
    for (const char* code : list) text += code;
    return Bytes(text);
  };
  // These four prompts open each dialogue below that logs in; what follows them depends on the
  // request.
  const std::vector<BYTE> login = codes({PromptLoginMode, PromptUsername, PromptPassword, PromptCommand});
  Save("client_replies", "job_list", Joined({{0, 255}, login, codes({ReplyOk}), JobRecords()}));
  // The same answer as above with a size byte of 0 instead of 255, so the data area is 0 KiB
  // rather than 255 * 4 = 1020 KiB while the records sent stay the same.
  Save("client_replies", "job_list_small_area", Joined({{0, 0}, login, codes({ReplyOk}), JobRecords()}));
  Save("client_replies", "writer_list", Joined({{1, 8}, login, codes({ReplyOk}), WriterRecords()}));
  Save("client_replies", "log_list", Joined({{3, 8}, login, codes({ReplyOk}), LogRecords()}));
  Save("client_replies", "usermode", Joined({{6, 1}, login, codes({ReplyOk}), Bytes("2")}));
  Save("client_replies", "delete", Joined({{7, 1}, login, codes({PromptJobNumber, PromptJobQueue, ReplyJobDeleted})}));
  Save("client_replies", "priority_refused",
       Joined({{8, 1}, login, codes({PromptJobNumber, PromptPriority, RefusePriorityStarted})}));
  Save("client_replies", "setup_write", Joined({{5, 8}, login, codes({PromptSetupMode, PromptSetupBlock})}));
  // The prompts must stand in the order in which the client sends the job's fields, because the
  // client consumes them one after another. Two digits of text follow the final reply.
  Save("client_replies", "send_job",
       Joined({{12, 1},
               login,
               codes({PromptNameLength, PromptName, PromptMediumKind, PromptCopies, PromptSpeed, PromptJobFlags,
                      PromptJobFlags2, PromptLabelSize, PromptLabelData, PromptImageSize, PromptImageData, ReplyOk}),
               Bytes("31")}));
  Save("client_replies", "send_cue_set",
       Joined({{13, 1},
               login,
               codes({PromptNameLength, PromptName, PromptImageSize, PromptImageData, ReplyOk}),
               Bytes("32")}));
  // Stops after the data prompt, with no final reply behind it, unlike the two submissions above.
  Save("client_replies", "stream_job", Joined({{14, 1}, login, codes({PromptImageSize, PromptImageData})}));
  Save("client_replies", "not_authorized", Joined({{4, 1}, login, codes({RefuseNotAuthorized})}));
  // Has one leading byte instead of two and no login: the text of the sheet follows directly.
  Save("client_replies", "cue_sheet",
       Joined({{255},
               Bytes("REM written by the console\r\nCDTEXTFILE \"disc.cdt\"\r\nFILE \"DISC.BIN\" BINARY\r\n"
                     "  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n")}));
}

// The console's rows from the same records; the first byte picks the list.
void ConsoleAnswers() {
  Save("console_answers", "jobs", Joined({{0}, JobRecords()}));
  Save("console_answers", "writers", Joined({{1}, WriterRecords()}));
  Save("console_answers", "last_errors", Joined({{2}, {0, 0, 0, 0, 0, 0, 0, 3, 0x2A, 0, 0, 0x81}}));
}

// The one-server query's answer: the server information record.
void DiscoveryRecords() {
  const std::string folder = qelfuzz::WorkFolder() + "/discovery";
  std::filesystem::create_directories(folder);
  setenv("QEL_REGISTRY_DIR", folder.c_str(), 1);
  Process().standAlone = true;
  CConfig config(folder.c_str());
  CTransfer transfer(&config);
  // The buffer has room for a full datagram and is then cut to the length BuildServerInfo returns,
  // so the seed has no unused tail.
  std::vector<BYTE> record(kDatagramBytes);
  record.resize(transfer.BuildServerInfo(record.data()));
  // A first byte below 128 makes the harness offer room for the full record.
  Save("discovery_reply", "server_record", Joined({{0}, record}));
  // From 128 up the first byte is itself the room offered, so here the caller's area is 200 bytes
  // while the server still sends the whole record.
  Save("discovery_reply", "server_record_small_area", Joined({{200}, record}));
  // The listener's datagrams: two-byte length, then the bytes.
  const std::vector<BYTE> query = Joined({{0, 12}, Bytes(std::string("QELNS-Query", 12))});
  Save("discovery_listener", "query", query);
  // Two valid queries enclose near misses: one without its zero (11 bytes), an empty datagram, and
  // one with a byte after the zero (13). A four-byte fragment ends the input.
  Save("discovery_listener", "query_and_others",
       Joined({query,
               {0, 11},
               Bytes("QELNS-Query"),
               {0, 0},
               {0, 13},
               Bytes(std::string("QELNS-Query\0x", 13)),
               query,
               {0, 4},
               Bytes("QELN")}));
}

// The action protocol's answers as the server gives them: 20-byte records
// (answer type, status, the client's tag at byte 8, the job number, the
// job's state), the job records of a status listing and its end mark.
// "CTAG" stands for the client's tag (the harness puts it in).
void QelnetAnswers() {
  auto answer = [](BYTE type, BYTE stat, DWORD number, BYTE state) {
    std::vector<BYTE> a(20, 0);
    a[0] = type;
    a[1] = stat;
    std::memcpy(a.data() + 8, "CTAG", 4);
    // The job number is stored low byte first: 31 becomes 1F 00 00 00. Bytes not set here stay
    // zero.
    for (int i = 0; i < 4; ++i) a[12 + static_cast<size_t>(i)] = static_cast<BYTE>(number >> (8 * i));
    a[16] = state;
    return a;
  };
  // Comes before the answer records in the exchanges that go through; the refused deletion has
  // "39" in its place and no records after it.
  const std::vector<BYTE> go = Bytes("09");
  Save("qelnet_answers", "submit", Joined({{0}, go, answer(8, 0, 0, 0), answer(12, 0, 31, 1), answer(13, 0, 31, 5)}));
  // Differs from the plain submission by one more type 13 answer, with status 17, ahead of the one
  // with status 0.
  Save("qelnet_answers", "submit_resend",
       Joined({{0}, go, answer(8, 0, 0, 0), answer(12, 0, 31, 1), answer(13, 17, 31, 5), answer(13, 0, 31, 5)}));
  Save("qelnet_answers", "delete", Joined({{1}, go, answer(9, 0, 12, 6)}));
  Save("qelnet_answers", "delete_refused", Joined({{1}, Bytes("39")}));
  std::vector<BYTE> listing(2 * kJobRecordSize);
  FillJobRecord(SampleJob(41, "Label"), listing.data());
  FillJobRecord(SampleJob(42, "Other"), listing.data() + kJobRecordSize);
  // The job records lie between the answer and the end mark as raw bytes, without an answer header
  // of their own.
  Save("qelnet_answers", "status_listing", Joined({{2}, go, answer(10, 0, 12, 11), listing, Bytes("88888888")}));
  Save("qelnet_answers", "edit", Joined({{3}, go, answer(11, 0, 12, 5), answer(14, 0, 12, 9)}));
}

// Answers of HTTP servers to a download (even first byte), FTP listings in
// the UNIX form "ls -l" gives and in the DOS form (odd first byte).
void FetchAnswers() {
  auto save = [](const char* name, BYTE pick, const std::string& text) {
    Save("fetch_answers", name, Joined({{pick}, Bytes(text)}));
  };
  // The announced length of 10 equals the body's ten digits, so this download is complete.
  save("http_file", 0,
       "HTTP/1.0 200 OK\r\nServer: test\r\nContent-Type: application/octet-stream\r\nContent-Length: 10\r\n\r\n"
       "0123456789");
  // Announces 100 bytes but holds 5, so the connection closes with 95 still expected.
  save("http_short", 0, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  save("http_denied", 0, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n");
  save("http_redirect", 0, "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n");
  // Besides a folder and a plain file the listing has a name with a space, a link whose name is
  // followed by an arrow and target, and a device line with "1, 3" where the size would stand.
  save("ftp_unix", 1,
       "total 12\r\ndrwxr-xr-x  2 ftp ftp 4096 Jan  1 12:00 Docs\r\n"
       "-rw-r--r--  1 ftp ftp   10 Jan  1 12:00 read me.txt\r\n"
       "lrwxrwxrwx  1 ftp ftp    9 Jan  1 12:00 latest -> Docs/a.txt\r\n"
       "crw-rw-rw-  1 root root 1, 3 Jan  1 12:00 null\r\n");
  save("ftp_dos", 1, "01-01-24  12:00PM       <DIR>          Docs\r\n01-01-24  12:00PM                   10 a.txt\r\n");
}

// Answer pages of the update service; the first two bytes size the
// caller's buffers for the URL and the version.
void UpdateAnswers() {
  auto meta = [](const char* name, const char* content) {
    return std::string("<meta name=\"") + name + "\" content=\"" + content + "\">";
  };
  auto save = [](const char* name, BYTE urlSize, BYTE versionSize, const std::string& page) {
    Save("update_answer", name, Joined({{urlSize, versionSize}, Bytes(page)}));
  };
  save("new_version", 255, 32,
       "<html><head>" + meta("Result", "1") + meta("Version", "4.61.0100") +
           meta("Download", "http://updates.example/qel/setup.pkg") + "</head><body></body></html>");
  // Both buffers are too small for their values: the URL has 14 characters against 12 bytes, the
  // version 4 against 3.
  save("new_version_cut", 12, 3, meta("Result", "1") + meta("Version", "4.61") + meta("Download", "http://h/x/y/z"));
  save("up_to_date", 255, 32, "<html><head>" + meta("Result", "0") + "</head></html>");
  save("refused", 255, 32, meta("Result", "-4"));
  save("busy", 255, 32, meta("Result", "-5"));
}

// File-list job descriptions as the scripting client makes them (its
// submit record from J+0, the files' contents behind it), as the server
// keeps them in the job file.
void FileListJobs() {
  using namespace qelnet_script;
  auto source = [](const std::string& path, uint64_t size, uint32_t destinationType, const std::string& destination,
                   const std::string& isoName) {
    SourceData s;
    s.SetSourcePath(path);
    s.size = size;
    s.destinationType = destinationType;
    s.destination = destination;
    s.isoName = isoName;
    return s;
  };
  JobOrderOptions order;
  order.sourceType = kAnyFiles;
  order.volumeName = "FILES";
  order.quantity = 1;
  // The four sources cover the three destination types: none, a folder (twice) and a file. Their
  // declared sizes must match the contents appended below.
  order.sources.push_back(source("\\data\\readme.txt", 5, kDestinationNone, "", "README.TXT"));
  order.sources.push_back(source("\\data\\a.bin", 3, kDestinationFolder, "\\Docs\\Deep", "DOCS\\DEEP"));
  order.sources.push_back(source("\\data\\b.bin", 4, kDestinationFile, "\\Other\\renamed.bin", ""));
  // A size of 0 with "." as the last part of both paths; nothing is appended for this source.
  order.sources.push_back(source("\\data\\.", 0, kDestinationFolder, "\\Empty\\.", ""));
  JobOrderData data;
  if (data.InitInstance(&order, 1) != 0) std::abort();
  // Drops the record's first 12 bytes, so that the job starts where the stored description does.
  std::vector<BYTE> job(data.Record().begin() + 12, data.Record().end());
  // The contents follow without separators, in the order of the sources, so only the declared
  // sizes tell them apart: 5 for "hello", 3 for "abc", 4 for "wxyz".
  for (const char* content : {"hello", "abc", "wxyz"}) job.insert(job.end(), content, content + std::strlen(content));
  Save("file_list_layout", "four_sources", job);
}

// El Torito boot descriptions as the sources store them: a kind byte, then
// the object (0 validation entry, 1 boot entry, 2 section header).
void BootCatalogs() {
  auto stored = [](const std::function<void(CArchive&)>& store) {
    CMemFile file;
    {
      CArchive ar(&file, CArchive::store);
      store(ar);
      ar.Close();
    }
    return std::vector<BYTE>(file.GetData(), file.GetData() + file.GetLength());
  };
  auto put = [](CArchive& ar, BYTE kind, auto& object) {
    ar << kind;
    object.Serialize(ar);
  };
  CCdpBootValidation validation;
  std::strcpy(validation.m_idString, "QEL BOOT");
  CCdpBootEntry floppy;
  // In El Torito, media type 2 is the 1.44 MB diskette, and its size fits: 80 tracks * 2 sides *
  // 18 sectors * 512 bytes = 1474560.
  floppy.m_mediaType = 2;
  floppy.m_loadSegment = 0x07C0;
  floppy.m_sectorCount = 4;
  floppy.m_size = 1474560;
  Save("boot_catalog", "default_entry", stored([&](CArchive& ar) {
         put(ar, 0, validation);
         put(ar, 1, floppy);
       }));
  CCdpBootEntry bios;
  bios.m_sectorCount = 4;
  bios.m_size = 2048;
  CCdpBootSection efi;
  // The El Torito platform number for EFI; the section further down uses 0, which stands for x86.
  efi.m_platformId = 0xEF;
  std::strcpy(efi.m_idString, "UEFI");
  CCdpBootEntry efiImage;
  efiImage.m_sectorCount = 2880;
  efiImage.m_selectionType = 1;
  efiImage.m_selectionLength = 40;  // a first part and one extension record
  // Runs through A to Z and starts again, ending with N for index 39, as 39 % 26 = 13.
  for (BYTE i = 0; i < 40; ++i) efiImage.m_selection[i] = static_cast<BYTE>('A' + i % 26);
  CCdpBootSection more;
  more.m_platformId = 0x00;
  Save("boot_catalog", "bios_and_efi_sections", stored([&](CArchive& ar) {
         // The order gives the structure: the validation entry first, then the default entry, then
         // each section header ahead of its own entries. The first section gets one entry, the
         // second gets two.
         put(ar, 0, validation);
         put(ar, 1, bios);
         put(ar, 2, efi);
         put(ar, 1, efiImage);
         put(ar, 2, more);
         put(ar, 1, bios);
         put(ar, 1, floppy);
       }));
}

// Video CD trees as the authoring writes them (control files, the segment
// item and the sequence, from vcdimager's sample streams; each file cut to
// its first 4 KiB), in the entry form of the harness. A Super Video CD
// takes MPEG-2 streams, which the sample data holds none of.
void VideoCdTrees(const std::string& testData) {
  // Discards what the authoring reports. Overriding one Event hides the base class's other
  // overloads, so the using line brings them back. The override receives ownership of the event
  // and must delete it, or each report would leak.
  class QuietLog : public CCdxLog {
   public:
    using CCdxLog::Event;
    void Event(SCdxEvent* event) override { delete event; }
  } log;
  {
    const std::string folder = qelfuzz::WorkFolder() + "/vcd";
    std::filesystem::create_directories(folder);
    CCdaAuthoring authoring(FALSE, TRUE, log, folder.c_str(), 0);
    CCdaPlayList* list = authoring.CreatePlayList();
    // AddItem answers 0 when a stream cannot be taken, so missing test data ends the run here
    // instead of giving a seed without video.
    if (list->AddItem(CdaFileMPEG, (testData + "/vcdimager/avseq00.m1p").c_str()) == 0 ||
        list->AddItem(CdaFileSegment, (testData + "/vcdimager/item0000.m1p").c_str()) == 0) {
      std::abort();
    }
    CCdpFileSysNode root(nullptr, "", "", nullptr, -1, 0);
    if (!authoring.GenerateCoreFiles(&root)) std::abort();
    std::vector<BYTE> input;
    // A folder's position in this list is its number in the seed; the root is 0.
    std::vector<const CCdpFileSysNode*> folders{&root};
    std::function<void(const CCdpFileSysNode*)> walk = [&](const CCdpFileSysNode* parent) {
      // The parent is found because a folder is added to the list before its children are visited.
      // The number has one byte, which limits a tree to 256 folders.
      const BYTE parentNumber = static_cast<BYTE>(std::find(folders.begin(), folders.end(), parent) - folders.begin());
      for (const CCdpFileSysNode* node = parent->FirstChild(); node != nullptr; node = node->NextSibling()) {
        const std::string name = static_cast<const char*>(node->m_longName);
        // An entry starts with its kind (0 folder, 1 file), the parent's number and the name's
        // length, followed by the name without a closing zero. One length byte allows names of up
        // to 255 bytes.
        input.push_back(node->IsDir() ? 0 : 1);
        input.push_back(parentNumber);
        input.push_back(static_cast<BYTE>(name.size()));
        input.insert(input.end(), name.begin(), name.end());
        if (node->IsDir()) {
          // Must come before the recursion, since the children look up this folder's number.
          // Writing the folder's entry first also means that a reader meets a parent before
          // anything inside it.
          folders.push_back(node);
          walk(node);
          continue;
        }
        std::vector<BYTE> content = ReadAll(static_cast<const char*>(node->m_sourceText));
        // The minimum keeps resize from padding a short file with zeros.
        content.resize(std::min<size_t>(content.size(), 4096));
        // Files alone carry a length and content, the length with its high byte first: 4096 is
        // written as 16, 0.
        input.push_back(static_cast<BYTE>(content.size() >> 8));
        input.push_back(static_cast<BYTE>(content.size()));
        input.insert(input.end(), content.begin(), content.end());
      }
    };
    walk(&root);
    Save("vcd_source", "authored_video_cd", input);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: qel_fuzz_seeds <corpus folder> <source folder> [<shared test data folder>]\n");
    return 2;
  }
  // Must stand before the generators, because Save builds its paths from it.
  g_out = argv[1];
  DiscArchives();
  NativeImages();
  CdTextPacks();
  RegistryHives();
  Profiles();
  FileLists();
  QueueFiles();
  ServerConfiguration();
  WebRequests();
  ResourceScripts(argv[2]);
  ClientReplies();
  ConsoleAnswers();
  DiscoveryRecords();
  QelnetAnswers();
  FetchAnswers();
  UpdateAnswers();
  FileListJobs();
  BootCatalogs();
  // The test data folder is optional; without it the path is formed from the source folder, so
  // that argument must lead to a real folder for the \"..\" step to resolve.
  VideoCdTrees(argc == 4 ? argv[3] : std::string(argv[2]) + "/../shared/testdata");
  return 0;
}

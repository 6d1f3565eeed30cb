// The administration forms of the web pages: jobs (delete, priority), the
// writer table, users and hosts, and the server settings. Every refusal
// and change is a message-log entry; the answer is always the form's "URL"
// redirect or "204 No Content".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access.h"
#include "config.h"
#include "job_dialogue.h"
#include "jobqueue.h"
#include "master.h"
#include "server_strings.h"
#include "web_connection.h"

namespace {

// Turns a form post, already split into decoded tokens, into changes of the job queue, the writer
// table, the user and host lists or the settings. HandleForm picks a handler by a word in the
// request path, and the handler checks the visitor's rights itself. Where a form repeats rows,
// token order matters: in the job and delete forms a row's marks and fields come first and its
// "id" token applies them. The settings page goes through ConfigPost, which finds fields by name
// and writes only differences. HandleForm answers after the handler returns, whether the change
// was made or refused.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "name=%d": the number when the token is one, else false.
bool TokenNumber(const std::string& token, const char* name, long long* value) {
  size_t n = std::strlen(name);
  // The "=" has to follow the name directly, so the name "id" does not match a token such as
  // "idle=3".
  if (token.compare(0, n, name) != 0 || token.size() <= n || token[n] != '=') return false;
  const char* begin = token.c_str() + n + 1;
  char* end = nullptr;
  long long number = std::strtoll(begin, &end, 10);
  // strtoll leaves `end` at the start when it finds no digits: "id=" and "id=x" are refused, while
  // "id=12x" gives 12.
  if (end == begin) return false;
  *value = number;
  return true;
}

// "name=%s": the text up to the first white space.
bool TokenText(const std::string& token, const char* name, std::string* value) {
  size_t n = std::strlen(name);
  if (token.compare(0, n, name) != 0 || token.size() < n + 1 || token[n] != '=') return false;
  std::string text = token.substr(n + 1);
  *value = text.substr(0, text.find_first_of(" \t\r\n"));
  // The text is stored even when it is empty, but only a non-empty one counts as a match:
  // "username=ann lee" gives "ann", "username=" stores "" and returns false.
  return !value->empty();
}

bool IsCheckMark(const std::string& token) {
  return token.find("checked=on") != std::string::npos || token.find("checked=1") != std::string::npos;
}

// Collects a row's check mark and priority until its "id" token arrives, then applies them to that
// job. Rights are tested job by job, so one post can succeed for some rows and be refused for
// others.
void JobForms(WebConnection& connection, const std::vector<std::string>& tokens) {
  CTransfer& transfer = *connection.web.Transfer();
  const WebVisitor& visitor = connection.visitor;
  bool deleting = Contains(connection.path, "JobDelete");
  bool changing = Contains(connection.path, "JobChange");
  bool checked = false;
  long long priority = -1;
  bool hasPriority = false;
  for (const std::string& token : tokens) {
    long long value = 0;
    if (IsCheckMark(token)) {
      checked = true;
      continue;
    }
    if (TokenNumber(token, "priority", &value)) {
      priority = value;
      hasPriority = true;
      continue;
    }
    if (!TokenNumber(token, "id", &value)) continue;
    {
      // The lock covers the lookup and every use of `job`, so another thread holding to the same
      // lock cannot remove the job in between. It is taken anew for each row.
      std::lock_guard<std::recursive_mutex> guard(transfer.QueueLock());
      // The range is tested before the cast, which would otherwise wrap: 4294967297 would become
      // job 1. An id out of range or unknown is passed over without a log entry.
      QueuedJob* job = value >= 0 && value <= 0xFFFFFFFFll ? transfer.FindJob(static_cast<DWORD>(value)) : nullptr;
      if (job != nullptr) {
        // Copied first because the log lines below still need the number after DeleteJob may have
        // removed the job.
        int number = static_cast<int>(job->number);
        if (checked && deleting) {
          // An operator may delete any job; other visitors only one that OwnsJob matches to their
          // user name and address.
          bool owner = visitor.accessClass == AccessOperator ||
                       OwnsJob(job->user, job->address, visitor.user, connection.address);
          if (!owner) {
            connection.Log(LogWarning, 112, number);
          } else if (job->copiesInProgress < 1) {
            // With no copy in progress the job can go at once; DeleteJob may still refuse, which
            // is logged as a warning.
            if (transfer.DeleteJob(job->number, FALSE, kJobDeletedResult)) connection.Log(LogInformation, 107, number);
            else connection.Log(LogWarning, 111, number);
          } else {
            // A job with copies in progress is only marked here and stays in the queue with the
            // deleting status.
            job->deletePending = 1;
            job->status = JobDeleting;
            connection.Log(LogInformation, 108, number);
          }
        } else if (changing && hasPriority && priority != static_cast<long long>(job->priority)) {
          // Only 0 and 1 are valid priorities. A row whose priority equals the job's current one
          // never gets here, so unchanged rows of a posted table leave no log entries.
          if (priority != 0 && priority != 1) {
            connection.Log(LogInformation, 104, number);
          } else if (UINT refusal = PriorityChangeRefusal(visitor.accessClass, *job, visitor.user,
                                                          connection.address)) {
            // The same rule as the job dialogue's.
            connection.Log(LogInformation, refusal, number);
          } else {
            transfer.ChangeJobPriority(job->number, static_cast<DWORD>(priority));
            connection.Log(LogInformation, 102, static_cast<int>(priority), number);
          }
        }
      }
    }
    // The state belongs to one row; without the reset a mark on one job would carry over to the
    // next id.
    checked = false;
    hasPriority = false;
    priority = -1;
  }
}

// Rebuilds the enabled column for the whole writer table. A browser leaves unchecked boxes out of
// a post, so a writer without an "enabled" token is switched off.
void WriterForm(WebConnection& connection, const std::vector<std::string>& tokens) {
  CMaster* master = connection.web.Master();
  if (connection.visitor.accessClass != AccessOperator || master == nullptr) {
    connection.Log(LogWarning, 117);
    return;
  }
  int count = master->GetWriterCount();
  // A count of zero or less gives an empty list, and the loops below then do nothing.
  std::vector<DWORD> enabled(static_cast<size_t>(count > 0 ? count : 0), 0);
  long long row = 0;
  for (const std::string& token : tokens) {
    long long value = 0;
    if (TokenNumber(token, "row", &value)) {
      row = value;
    } else if (Contains(token, "enabled=on") || Contains(token, "enabled=1")) {
      // Rows count from 1 and the list from 0. With four writers, "row=1", "enabled=on", "row=2",
      // "row=3", "enabled=on" gives 1, 0, 1, 0. A mark before the first row token finds row 0 and
      // is ignored, as is a row above the count.
      if (row >= 1 && row <= count) enabled[static_cast<size_t>(row - 1)] = 1;
    }
  }
  for (int i = 0; i < count; ++i) master->SetWriterValue(0, i, enabled[static_cast<size_t>(i)]);
  // Runs once, after all rows have been written, so it works on the complete new column.
  master->CombineWriterInfo();
  connection.Log(LogInformation, 116);
}

// An unknown or empty word gives AccessNone, which AddForm takes as a reason to add nothing.
DWORD ClassOfWord(const std::string& word) {
  if (EqualsNoCase(word, "operator")) return AccessOperator;
  if (EqualsNoCase(word, "superuser")) return AccessSuperUser;
  if (EqualsNoCase(word, "user")) return AccessUser;
  return AccessNone;
}

// Adds one user or one host per post. `access` is null when the configuration object has no access
// lists, and that is refused like a missing right.
void AddForm(WebConnection& connection, const std::vector<std::string>& tokens, CAccessConfig* access) {
  if (connection.visitor.accessClass != AccessOperator || access == nullptr) {
    connection.Log(LogWarning, 119);
    return;
  }
  std::string user, mode, password, ip, deny;
  for (const std::string& token : tokens) {
    // The chain stops at the first name that matches with a non-empty value, so a token fills at
    // most one field. When a field is posted twice, the later value replaces the earlier one.
    TokenText(token, "username", &user) || TokenText(token, "usermode", &mode) ||
        TokenText(token, "password", &password) || TokenText(token, "ip", &ip) || TokenText(token, "deny", &deny);
  }
  DWORD accessClass = ClassOfWord(mode);
  if (!user.empty()) {
    // A user name takes precedence: if the post also has an "ip", the host part is not looked at.
    if (accessClass != AccessNone) access->AddUser(user.c_str(), password.c_str(), accessClass);
  } else if (!ip.empty()) {
    // A denied host is stored without an access class, so its "usermode" does not matter; an
    // allowed host needs a valid one.
    if (EqualsNoCase(deny, "yes")) access->AddHost(ip.c_str(), AccessNone, TRUE);
    else if (accessClass != AccessNone) access->AddHost(ip.c_str(), accessClass, FALSE);
  }
}

// Handles the user list and the host list alike: a row is whatever came since the last "id" token,
// and a row with a user name is taken as a user.
void DeleteForm(WebConnection& connection, const std::vector<std::string>& tokens, CAccessConfig* access) {
  if (connection.visitor.accessClass != AccessOperator || access == nullptr) {
    connection.Log(LogWarning, 118);
    return;
  }
  std::string user, ip, deny;
  bool checked = false;
  for (const std::string& token : tokens) {
    long long id = 0;
    if (IsCheckMark(token)) {
      // The id's value is not used; the token only marks the end of a row. "checked=on",
      // "username=ann", "id=4" removes ann, while the same row without the mark is dropped.
      checked = true;
    } else if (TokenNumber(token, "id", &id)) {
      if (checked) {
        if (!user.empty()) access->RemoveUser(user.c_str());
        else if (!ip.empty()) access->RemoveHost(ip.c_str(), EqualsNoCase(deny, "yes"));
      }
      // Cleared after unmarked rows too, otherwise their name or "deny" flag would leak into the
      // next row.
      user.clear();
      ip.clear();
      deny.clear();
      checked = false;
    } else {
      TokenText(token, "username", &user) || TokenText(token, "ip", &ip) || TokenText(token, "deny", &deny);
    }
  }
}

// The fields of a posted settings page and how they are stored: a setting
// changes only when the post carries its field and the value differs.
struct ConfigPost {
  const std::vector<std::string>& tokens;
  CConfig& config;

  // A box the post does not carry stays as it is (-1); a page sends "0"
  // before each of its boxes, so the last value counts.
  int Box(const char* field) const {
    // The "=" is part of the prefix, so "acceptJob" does not pick up a longer field name that
    // starts the same way.
    const std::string prefix = std::string(field) + "=";
    int value = -1;
    for (const std::string& token : tokens) {
      if (token.compare(0, prefix.size(), prefix) != 0) continue;
      std::string text = token.substr(prefix.size());
      // Overwritten at each match: "testMode=0" followed by "testMode=on" ends as 1, and
      // "testMode=0" alone as 0. Any text other than "on" or "1" counts as 0.
      value = text == "on" || text == "1" ? 1 : 0;
    }
    return value;
  }
  // Unlike Box, the first token with the name counts. `*value` is left untouched when the field is
  // missing or does not start with a number.
  bool Number(const char* field, long long* value) const {
    std::string text = FindFormValue(field, tokens);
    if (text == "<EOF>") return false;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    *value = parsed;
    return true;
  }
  void Store(int setting, long long value) const {
    // Accepts what fits 32 bits either signed or unsigned; anything else is dropped silently and
    // the setting stays.
    if (value < INT32_MIN || value > 0xFFFFFFFFll) return;
    // Compared as DWORD because GetValue returns one: a posted -1 becomes 4294967295 and equals a
    // stored 0xFFFFFFFF, so it causes no write.
    if (static_cast<DWORD>(value) != config.GetValue(setting)) config.SetValue(setting, static_cast<LONG>(value));
  }
  void StoreBox(const char* field, int setting) const {
    int value = Box(field);
    if (value >= 0) Store(setting, value);
  }
  void StoreNumber(const char* field, int setting) const {
    long long value = 0;
    if (Number(field, &value)) Store(setting, value);
  }
};

// Write capability: at most one of the three modes, and the laser power of
// the quality mode.
void SaveWriteCapability(const ConfigPost& post) {
  CConfig& config = post.config;
  // Starts from the stored value, so bits that no posted field touches survive.
  DWORD capability = config.GetValue(CFG_WRITE_CAPABILITY);
  static const struct {
    const char* field;
    DWORD bit;
  } kModes[] = {{"boostSpeed", 0x20u}, {"optimizeSpeed", 0x10u}, {"maximizeQuality", 0x08u}};
  for (const auto& mode : kModes) {
    int value = post.Box(mode.field);
    // Setting one mode clears all three bits (0x38) first, so if several are posted as on, the
    // last in the table wins. Clearing a mode removes just its own bit.
    if (value == 1) capability = (capability & ~0x38u) | mode.bit;
    else if (value == 0) capability &= ~mode.bit;
  }
  long long laser = 0;
  // The low three bits hold the power shifted by 2, so -2 to 2 is stored as 0 to 4. From 0x12,
  // "maximizeQuality=1" gives 0x0A and "laserPower=1" then gives 0x0B. The power is left alone
  // unless the quality mode is on after the loop.
  if ((capability & 0x08u) != 0 && post.Number("laserPower", &laser) && laser >= -2 && laser <= 2)
    capability = (capability & ~7u) | static_cast<DWORD>(laser + 2);
  post.Store(CFG_WRITE_CAPABILITY, capability);
}

// The disk array: the units the post marks, changed only while no job is
// queued or coming in and never over the cache disk.
void SaveDiskArray(WebConnection& connection, const ConfigPost& post, CTransfer& transfer) {
  const std::vector<std::string>& tokens = post.tokens;
  CConfig& config = post.config;
  DWORD mask = 0;
  bool arrayMark = false;
  for (const std::string& token : tokens) {
    if (token == "diskArray=on" || token == "diskArray=1") {
      // The mark applies to the next "unit=" token only. "diskArray=on", "unit=D", "unit=E" sets
      // bit 3 for D, mask 0x08, and leaves E out.
      arrayMark = true;
    } else if (arrayMark && token.size() >= 6 && token.compare(0, 5, "unit=") == 0) {
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[5])));
      if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
      arrayMark = false;
    }
  }
  DWORD oldMask = config.GetValue(CFG_DISK_ARRAY);
  bool busy = transfer.QueuedCount() + transfer.IncomingCount() > 0;
  // Tested before the busy and cache disk checks, so saving the page with the same array gives no
  // warning.
  if (mask == oldMask) return;
  if (busy) {
    connection.Log(LogWarning, 82);
  } else if ((mask & (1u << config.GetValue(CFG_CACHE_DISK))) != 0) {
    connection.Log(LogWarning, 83);
  } else if (config.SetValue(CFG_DISK_ARRAY, static_cast<LONG>(mask))) {
    // The running transfer learns of the new array only once the setting has been stored.
    transfer.SetDiskArray(mask);
  }
}

// Fields are applied one after the other, not as a unit: a refused part is logged and the rest is
// still saved.
void SaveConfig(WebConnection& connection, const std::vector<std::string>& tokens) {
  if (connection.visitor.accessClass != AccessOperator) {
    connection.Log(LogWarning, 120);
    return;
  }
  CConfig& config = *connection.web.Config();
  CMaster* master = connection.web.Master();
  CTransfer& transfer = *connection.web.Transfer();
  const ConfigPost post{tokens, config};

  post.StoreBox("acceptJob", CFG_ACCEPT_JOB);
  int mastering = post.Box("enableMastering");  // -1: unchanged
  DWORD current = config.GetValue(CFG_ENABLE_MASTERING);
  // Switching off stores the setting before the master changes state. Switching on asks for writer
  // access first, then stores the setting and sets the master idle last.
  if (mastering == 0 && current != 0) {
    config.SetValue(CFG_ENABLE_MASTERING, 0);
    if (master != nullptr) master->SetState(MasterProcessingOff);
  } else if (mastering == 1 && current != 1) {
    if (master != nullptr) master->SetWriterAccess(1);
    config.SetValue(CFG_ENABLE_MASTERING, 1);
    if (master != nullptr) master->SetState(MasterIdle);
  }
  post.StoreNumber("audioSpeed", CFG_AUDIO_SPEED);
  post.StoreNumber("dataSpeed", CFG_DATA_SPEED);
  std::string dvd = FindFormValue("DVDSpeed", tokens);
  if (dvd != "<EOF>") {
    // The page may send a text instead of a number; string 151 stands for the stored value 3.
    if (dvd == ServerString(151)) post.Store(CFG_DVD_SPEED, 3);
    else post.StoreNumber("DVDSpeed", CFG_DVD_SPEED);
  }
  long long maxQueue = 0;
  if (post.Number("maxQueue", &maxQueue)) {
    // A posted 0 does not replace a stored 0xFFFFFFFF; it is stored over any other value.
    if (maxQueue != 0 || config.GetValue(CFG_MAX_QUEUE) != 0xFFFFFFFFu) post.Store(CFG_MAX_QUEUE, maxQueue);
  }
  post.StoreNumber("maxConn", CFG_MAX_CONN);
  post.StoreNumber("maxCD", CFG_MAX_CD);
  post.StoreNumber("maxDVD", CFG_MAX_DVD);
  post.StoreNumber("superMaxCopies", CFG_SUPER_ACCEPT_MAX_COPIES);
  post.StoreNumber("superMaxRecorders", CFG_SUPER_MAX_RECORDERS);
  post.StoreBox("superAcceptCD", CFG_SUPER_CD_ACCEPT);
  post.StoreBox("superAcceptDVD", CFG_SUPER_DVD_ACCEPT);
  post.StoreBox("superAcceptSpeed", CFG_SUPER_SPEED_ACCEPT);
  post.StoreNumber("superMaxJobInQueue", CFG_SUPER_MAX_JOB_IN_QUEUE);
  post.StoreNumber("userMaxCopies", CFG_USER_ACCEPT_MAX_COPIES);
  post.StoreNumber("userMaxRecorders", CFG_USER_MAX_RECORDERS);
  post.StoreBox("userAcceptCD", CFG_USER_CD_ACCEPT);
  post.StoreBox("userAcceptDVD", CFG_USER_DVD_ACCEPT);
  post.StoreBox("userAcceptSpeed", CFG_USER_SPEED_ACCEPT);
  post.StoreNumber("userMaxJobInQueue", CFG_USER_MAX_JOB_IN_QUEUE);
  post.StoreNumber("maxFailPerJob", CFG_MAX_FAIL_PER_JOB);
  post.StoreNumber("maxFailPerRecorder", CFG_MAX_FAIL_PER_RECORDER);
  post.StoreBox("testMode", CFG_TEST_MODE);
  post.StoreBox("ignoreVerify", CFG_IGNORE_VERIFY);
  post.StoreBox("userAcceptCDDA", CFG_USER_ACCEPT_CDDA);
  post.StoreBox("superAcceptCDDA", CFG_SUPER_ACCEPT_CDDA);
  post.StoreBox("burnProof", CFG_BURN_PROOF);

  SaveWriteCapability(post);

  // Logins are switched off only when the post says so on purpose.
  int identification = post.Box("identification");
  if (identification == 1) {
    post.Store(CFG_IDENTIFICATION, 1);
  } else if (identification == 0 && config.GetValue(CFG_IDENTIFICATION) != 0) {
    if (post.Box("identificationOff") == 1) post.Store(CFG_IDENTIFICATION, 0);
    else connection.Log(LogWarning, IDS_LOGINS_STAY_ON);
  }
  post.StoreBox("eraseRewritable", CFG_ERASE_REWRITABLE);
  post.StoreBox("eraseQuickMode", CFG_ERASE_QUICK_MODE);
  post.StoreNumber("timeoutWEB", CFG_TIMEOUT_WEB);

  bool printer = master != nullptr && master->HasLabelPrinter();
  if (printer) {
    // The low four bits are rebuilt from the boxes, the higher ones are kept. A box missing from
    // the post keeps its old bit: from 0x5, a post with only "printLabel=1" gives 0x7.
    DWORD flags = config.GetValue(CFG_PRINT_FLAGS) & ~0xFu;
    const char* boxes[] = {"printEnable", "printLabel", "printJob", "printUsername"};
    const DWORD before = config.GetValue(CFG_PRINT_FLAGS);
    for (int i = 0; i < 4; ++i) {
      int value = post.Box(boxes[i]);
      if (value == 1 || (value < 0 && (before & (1u << i)) != 0)) flags |= 1u << i;
    }
    post.Store(CFG_PRINT_FLAGS, flags);
  }

  long long cacheDisk = 0;
  if (post.Number("cacheDisk", &cacheDisk) && cacheDisk != static_cast<long long>(config.GetValue(CFG_CACHE_DISK))) {
    bool inArray = false;
    // This sees the array as it was before the post, because SaveDiskArray runs last. A unit that
    // the same post takes out of the array is therefore still refused as cache disk.
    for (const CacheDisk& disk : transfer.CacheDisks()) {
      if (disk.unit == cacheDisk && disk.inArray) inArray = true;
    }
    if (transfer.QueuedCount() + transfer.IncomingCount() > 0) {
      connection.Log(LogWarning, 70);
    } else if (inArray) {
      connection.Log(LogWarning, 71);
    } else if (cacheDisk >= 0 && cacheDisk <= 25 && config.SetValue(CFG_CACHE_DISK, static_cast<LONG>(cacheDisk))) {
      transfer.PrepareWorkFolders(static_cast<int>(cacheDisk), FALSE);
    }
  }

  if (printer) {
    std::string image = FindFormValue("backgroundImage", tokens);
    if (image != "<EOF>") {
      // String 137 stands for no image and is stored as an empty name; string 136 does the same
      // for the printer below. Image names are compared without regard to case, printer names
      // exactly.
      if (image == ServerString(137)) image.clear();
      std::string currentImage = config.GetBackgroundImage().GetString();
      if (strcasecmp(image.c_str(), currentImage.c_str()) != 0) config.SetBackgroundImage(image.c_str());
    }
    std::string name = FindFormValue("printerName", tokens);
    if (name != "<EOF>") {
      if (name == ServerString(136)) name.clear();
      if (name != config.GetPrinter().GetString()) config.SetPrinter(name.c_str());
    }
  }
  std::string serverName = FindFormValue("serverName", tokens);
  if (serverName != "<EOF>" && serverName != config.GetServerName().GetString())
    config.SetServerName(serverName.c_str());
  std::string location = FindFormValue("serverLocation", tokens);
  if (location != "<EOF>" && location != config.GetServerLocation().GetString())
    config.SetServerLocation(location.c_str());

  // Has to come after the cache disk, so that the new array is checked against the cache disk now
  // in force.
  SaveDiskArray(connection, post, transfer);
}

}  // namespace

// False means that nothing has been sent and the caller still has to answer; after true the answer
// is out.
bool HandleForm(WebConnection& connection, const std::vector<std::string>& tokens) {
  const std::string& path = connection.path;
  // The changes' log lines name the visitor and its address.
  ActingOperator acting(connection.visitor.user, connection.address);
  // Gives null when the configuration is not a CAccessConfig, which the user and host forms check
  // for.
  CAccessConfig* access = dynamic_cast<CAccessConfig*>(connection.web.Config());
  if (Contains(path, "JobDelete") || Contains(path, "JobChange")) JobForms(connection, tokens);
  else if (Contains(path, "EnableRecorders")) WriterForm(connection, tokens);
  else if (Contains(path, "DeleteUsers") || Contains(path, "DeleteHosts")) DeleteForm(connection, tokens, access);
  else if (Contains(path, "AddUser") || Contains(path, "AddHost")) AddForm(connection, tokens, access);
  else if (Contains(path, "SaveConfig")) SaveConfig(connection, tokens);
  else return false;
  std::string url = FindFormValue("URL", tokens);
  if (url != "<EOF>")
    connection.Send("HTTP/1.0 302 OK\r\nConnection: close\r\nLocation: " + SafeLocation(url) + "\r\n\r\n");
  else connection.Send("HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
  return true;
}

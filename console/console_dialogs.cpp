/*
 * Runs the console's modal dialogs over the shared state g. The public functions check their
 * conditions, leave what a dialog works on in a variable here (g_selected, g_setup, g_options,
 * g_sendImage) and call Run, whose dialog procedures read it back, since Run passes them no
 * pointer. A login tests the chosen server by fetching its jobs and then hands the new session to
 * BeginSignedInSession. Server setup reads one binary record, lets several dialogs edit it in
 * place and sends it back once. An upload runs on its own detached thread, and its result returns
 * by PostSendResult for ShowSendResult to explain.
 */
#include "console_dialogs.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "console_settings.h"
#include "local_server.h"
#include "ui/capture.h"
#include "ui/commctrl.h"
#include "ui/filedlg.h"
#include "ui/folderdlg.h"
#include "ui/dc.h"
#include "ui/gdi.h"
#include "ui/imagelist.h"
#include "ui/menu.h"
#include "ui/plainwin.h"
#include "ui/rcscript.h"
#include "win32/byte_order.h"
#include "win32/crypt.h"

namespace console {

// Puts the state back to its starting values. Window handles, menus and channels are only
// forgotten here, not destroyed or closed, so releasing them has to happen elsewhere.
void ConsoleState::Reset() {
  folder.clear();
  serverProgram.clear();
  logPath.clear();
  helpPath.clear();
  switches = Switches{};
  channels = {};
  window = status = jobs = writers = log = loginArea = link = view = nullptr;
  popups = nullptr;
  accelerators = nullptr;
  statusProc = nullptr;
  pos = WindowPos{};
  {
    // sessionLock and dataLock are taken one after the other in blocks of their own and never held
    // together, so no lock order has to be kept here.
    std::lock_guard<std::mutex> lock(sessionLock);
    session = Session{};
  }
  signedIn = false;
  refreshStarted = false;
  windowShown = true;
  exiting = false;
  userClass = 0;
  automaticLogin = false;
  timers = {};
  statusTimer = 0;
  for (auto& b : busy) b = false;
  for (auto& a : again) a = false;
  jobsSkip = 0;
  writersSkip = 0;
  {
    std::lock_guard<std::mutex> lock(dataLock);
    jobRecords.clear();
    writerRecords.clear();
    logRecords.clear();
    jobCount = writerCount = logCount = 0;
  }
  connectionState = -1;
  connectionBitmap = 159;
  localBitmap = 267;
  connectionTip.clear();
  localTip.clear();
  statusText.clear();
  jobsText.clear();
  linkText.clear();
  linkBusy = false;
  lastStatus = lastLocalState = -1;
  lastTransferring = deleteTicks = 0;
  lastError = 0;
  resumeActive = false;
  servers.clear();
  serversLoaded = false;
}

namespace {

// Text beyond 1023 characters is cut. The zeroed buffer makes the result an empty string when
// nothing is written to it.
std::string ItemText(HWND dialog, int id) {
  char buf[1024] = {0};
  GetWindowTextA(GetDlgItem(dialog, id), buf, sizeof buf);
  return buf;
}

void SetItemText(HWND dialog, int id, const std::string& text) { SetWindowTextA(GetDlgItem(dialog, id), text.c_str()); }

// The third state of a three-state box counts as not checked. The result also goes straight into
// record fields, where it becomes 1 or 0.
bool Checked(HWND dialog, int id) { return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// BM_SETCHECK sends no click notification, so a caller has to update dependent controls itself, as
// the handlers do by calling QualityControls afterwards.
void SetChecked(HWND dialog, int id, bool on) {
  SendMessageA(GetDlgItem(dialog, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void EnableItem(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }

// EM_LIMITTEXT restrains only what the user enters, not text set by the program. The handlers
// therefore cut most texts again with substr when they read them.
void LimitText(HWND dialog, int id, int chars) { SendMessageA(GetDlgItem(dialog, id), EM_LIMITTEXT, chars, 0); }

int ComboAdd(HWND dialog, int id, const std::string& text) {
  return static_cast<int>(
      SendMessageA(GetDlgItem(dialog, id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

int ComboSelection(HWND dialog, int id) {
  return static_cast<int>(SendMessageA(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
}

// Gives an empty string when nothing is selected (CB_GETCURSEL returns -1). CB_GETLBTEXT takes no
// buffer size, so entries read through here must stay below 256 characters.
std::string ComboText(HWND dialog, int id) {
  int sel = ComboSelection(dialog, id);
  if (sel < 0) return "";
  char buf[256] = {0};
  SendMessageA(GetDlgItem(dialog, id), CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
  return buf;
}

// CB_SETCURSEL raises no CBN_SELCHANGE, so code that hangs on that notification does not run for a
// selection made here.
void ComboSelect(HWND dialog, int id, int index) { SendMessageA(GetDlgItem(dialog, id), CB_SETCURSEL, index, 0); }

void Warn(HWND owner, int id) { MessageBoxText(owner, S(id), 125, MB_OK | MB_ICONEXCLAMATION); }

std::string ResolveHost(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return "";
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

// Returns what the procedure gave to EndDialog, once the dialog has closed. The owner is the main
// window even when another dialog makes the call.
int Run(int templateId, DLGPROC proc, LPARAM param = 0) {
  return static_cast<int>(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(templateId), g.window, proc, param));
}

}  // namespace

// ---- window position --------------------------------------------------------

WindowPos LoadWindowPos(int desktopRight) {
  // A missing value leaves bytes empty, and WindowPosFromBytes decides what that means. When it
  // reports that it used the default, the default is written back at once, so the next start finds
  // a stored position.
  std::string bytes;
  ReadRegistryValue(ConsoleKey::User, "WindowPos", bytes, false);
  bool useDefault = false;
  WindowPos pos = WindowPosFromBytes(bytes, desktopRight, &useDefault);
  if (useDefault) SaveWindowPos(pos);
  return pos;
}

void SaveWindowPos(const WindowPos& pos) {
  WriteRegistryValue(ConsoleKey::User, "WindowPos", WindowPosToBytes(pos), true);
}

// ---- about and writer properties -----------------------------------------

namespace {
INT_PTR CALLBACK AboutProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) {
    char buf[256];
    // %03d is a minimum width, so the four digits of 1214 pass whole and the text ends in "V
    // 4.60.1214".
    std::snprintf(buf, sizeof buf, "%s V %d.%02d.%03d", S(103).c_str(), 4, 60, 1214);
    SetItemText(d, 2007, buf);
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(d, LOWORD(wp));
    return TRUE;
  }
  return FALSE;
}

// The writer the properties dialog shows. It is a copy, so the dialog can stay open and read it
// without dataLock while the record list is replaced.
WriterView g_propertiesWriter;

INT_PTR CALLBACK WriterPropertiesProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) {
    const WriterView& w = g_propertiesWriter;
    // A DVD speed of 3 is shown as string 200 followed by "X"; other speeds show their number, so
    // 8 gives "8X". FillSpeeds and SpeedOf treat the value 3 in the same way.
    auto dvd = [](int speed) { return speed == 3 ? S(200) + "X" : std::to_string(speed) + "X"; };
    char buf[256];
    SetItemText(d, 2027, w.name);
    std::snprintf(buf, sizeof buf, "CD: %dX     DVD: %s", w.cdRead, dvd(w.dvdRead).c_str());
    SetItemText(d, 2028, buf);
    std::snprintf(buf, sizeof buf, "CD: %dX     DVD: %s", w.cdWrite, dvd(w.dvdWrite).c_str());
    SetItemText(d, 2029, buf);
    SetItemText(d, 2030, std::to_string(w.total));
    SetItemText(d, 2031, std::to_string(w.bad));
    // Hours and minutes with the seconds dropped: 5400 gives "1:30" and 59 gives "0:00". The hours
    // do not wrap at 24.
    std::snprintf(buf, sizeof buf, "%d:%02d", w.seconds / 3600, (w.seconds / 60) % 60);
    SetItemText(d, 2032, buf);
    const int kinds[] = {301, 303, 304, 305};
    // The bounds test comes before the table is indexed; a kind outside 0 to 3 shows string 306.
    SetItemText(d, 2033, S(w.interfaceKind >= 0 && w.interfaceKind <= 3 ? kinds[w.interfaceKind] : 306));
    SetItemText(d, 2034, w.revision);
    // Pairs each capability bit with the picture control that marks it. A clear bit sends a null
    // bitmap, which leaves that control without a mark.
    const struct {
      int bit, id;
    } marks[] = {{0x1, 2035},   {0x2, 2036},    {0x100, 2038},   {0x200, 2039},   {0x400, 2040},
                 {0x800, 2041}, {0x1000, 2043}, {0x10000, 2045}, {0x20000, 2046}, {0x40000, 2048}};
    for (const auto& m : marks) {
      HBITMAP b = (w.capabilities & m.bit) ? qelui::LoadBitmapResource(295) : nullptr;
      SendMessageA(GetDlgItem(d, m.id), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b));
    }
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    // Both buttons end with the same result, since the dialog only shows values and
    // WriterPropertiesDialog ignores what Run returns.
    EndDialog(d, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

void AboutDialog() { Run(102, AboutProc); }

// The row is checked and its record copied under one lock, because the list may have shrunk since
// the row was picked. The lock is released before the modal loop starts; otherwise whoever needs
// dataLock would wait until the dialog is closed.
void WriterPropertiesDialog(int row) {
  {
    std::lock_guard<std::mutex> lock(g.dataLock);
    if (row < 0 || row >= g.writerCount) return;
    g_propertiesWriter = ReadWriter(g.writerRecords.data() + row * kWriterRecord);
  }
  Run(293, WriterPropertiesProc);
}

// ---- server list, login, add server --------------------------------------

namespace {

// An address rather than a pointer or an index, because adding to or erasing from g.servers would
// make those stale. FindServer turns it back into an entry when one is needed.
std::string g_selected;  // the address of the entry the login dialog works on
// The list control of the open server list dialog, kept so that the add server dialog can write
// rows into it. It is set at WM_INITDIALOG and null again once ServerListDialog returns.
HWND g_serverList = nullptr;

// Decodes one server info record. The two ports are 16-bit little-endian numbers, and the text
// fields lie end to end from 1066: 16 bytes of address reach 1082, 51 of host name reach 1133, and
// so on up to 1271. The record carries no user or password, so callers that store the result must
// fill those in themselves.
StoredServer FromInfo(const uint8_t* info) {
  StoredServer s;
  s.servicePort = win32::GetLe16(info);
  s.webPort = win32::GetLe16(info + 2);
  s.loginsRequired = info[4];
  s.dvdRecorder = info[5];
  s.address = Field(info, 1066, 16);
  s.hostName = Field(info, 1082, 51);
  s.version = Field(info, 1133, 6);
  s.serverName = Field(info, 1139, 51);
  s.location = Field(info, 1190, 81);
  return s;
}

void PutServerRow(HWND list, const ConsoleServer& entry) {
  const StoredServer& s = entry.server;
  int row = -1;
  for (int r = 0; r < ListCount(list) && row < 0; ++r) {
    std::string host = ListText(list, r, 3);
    if (host.substr(0, host.find(' ')) == s.address) row = r;
  }
  // Images 0 and 1 are an unstored and a stored server, 2 and 3 the same two with a DVD recorder.
  // The numbers follow the order in which ServerListProc loads the bitmaps.
  int image = entry.stored ? (s.dvdRecorder ? 3 : 1) : (s.dvdRecorder ? 2 : 0);
  if (row < 0) row = InsertListRow(list, ListCount(list), s.serverName, image);
  else {
    SetListText(list, row, 0, s.serverName);
    SetListImage(list, row, image);
  }
  SetListText(list, row, 1, s.location);
  SetListText(list, row, 2, s.version);
  SetListText(list, row, 3, s.hostName.empty() ? s.address : s.address + " (" + s.hostName + ")");
  // A web port of 0 is shown as string 119 instead of a number.
  SetListText(list, row, 4, s.webPort ? std::to_string(s.webPort) : S(119));
  SetListText(list, row, 5, std::to_string(s.servicePort));
}

// Drops the row and the matching entry of g.servers together; without a matching row the entry
// stays. The address must not be a reference into g.servers, because the erase moves those strings
// while it compares them. UpdateServerList passes copies for that reason.
void RemoveServerRow(HWND list, const std::string& address) {
  for (int r = ListCount(list) - 1; r >= 0; --r) {
    std::string host = ListText(list, r, 3);
    if (host.substr(0, host.find(' ')) != address) continue;
    g.servers.erase(std::remove_if(g.servers.begin(), g.servers.end(),
                                   [&](const ConsoleServer& c) { return c.server.address == address; }),
                    g.servers.end());
    SendMessageA(list, LVM_DELETEITEM, static_cast<WPARAM>(r), 0);
    return;
  }
}

// Merges the stored list into g.servers. An address already there is not added again, so what was
// learned about it while the program ran is kept. No stored value leaves list and entries as they
// are.
void LoadServerList(HWND list) {
  std::optional<std::string> value = ReadServerListValue();
  if (!value) return;
  for (const StoredServer& s : ParseServerList(*value)) {
    ConsoleServer entry{s, true};
    bool known = false;
    for (const ConsoleServer& c : g.servers)
      if (c.server.address == s.address) known = true;
    if (!known) g.servers.push_back(entry);
    PutServerRow(list, entry);
  }
}

// The pointer holds only until g.servers grows or shrinks. Callers look the address up again after
// StoreServer or RemoveStoredServer, which are handed that vector.
ConsoleServer* FindServer(const std::string& address) {
  for (ConsoleServer& c : g.servers)
    if (c.server.address == address) return &c;
  return nullptr;
}

// Asks the library for the servers it can find and brings entries and rows in line. Button 1011 is
// disabled during the call, which runs on the window's thread, and enabled again whatever the
// result.
void UpdateServerList(HWND d) {
  EnableItem(d, 1011, false);
  // Divided by the 20 records read at most, 25440 bytes leave 1272 for each, enough for FromInfo's
  // last field, which ends at 1271.
  std::vector<uint8_t> buffer(25440);
  int needed = 0, count = 0;
  int r = g.lib.EnumServers
              ? g.lib.EnumServers(g.channels[0], buffer.data(), static_cast<int>(buffer.size()), &needed, &count, 1)
              : -100;
  HWND list = GetDlgItem(d, 1012);
  // The addresses are copied out first, since RemoveServerRow erases from g.servers and would
  // break a loop running over it.
  std::vector<std::string> unstored;
  for (const ConsoleServer& c : g.servers)
    if (!c.stored) unstored.push_back(c.server.address);
  if (r != 0) {
    // When the query fails, nothing vouches for the entries that are not stored, so they go;
    // stored ones stay.
    for (const std::string& a : unstored) RemoveServerRow(list, a);
  } else {
    // The count comes from outside and is capped before it is used as an index into the buffer.
    count = std::min(count, 20);
    std::vector<StoredServer> found;
    for (int i = 0; i < count; ++i) found.push_back(FromInfo(buffer.data() + i * kServerInfoRecord));
    std::vector<std::string> gone;
    for (ConsoleServer& c : g.servers) {
      auto it = std::find_if(found.begin(), found.end(),
                             [&](const StoredServer& f) { return f.address == c.server.address; });
      // A server that did not answer is dropped only when it is not stored. The removal waits in
      // gone until the loop over g.servers has ended.
      if (it == found.end()) {
        if (!c.stored) gone.push_back(c.server.address);
        continue;
      }
      // Only these fields are refreshed from the answer. The rest of the entry, such as user and
      // password, stays as it was, because the info record does not carry them.
      c.server.servicePort = it->servicePort;
      c.server.webPort = it->webPort;
      c.server.loginsRequired = it->loginsRequired;
      c.server.serverName = it->serverName;
      c.server.location = it->location;
      c.server.version = it->version;
      if (c.stored) {
        // The copy keeps the record being stored apart from the vector passed along with it.
        ConsoleServer copy = c;
        StoreServer(copy.server, g.servers);
      }
    }
    for (const std::string& a : gone) RemoveServerRow(list, a);
    for (ConsoleServer& c : g.servers) PutServerRow(list, c);
    for (const StoredServer& f : found) {
      // The list takes new servers only up to 20 entries. With 18 known and 5 new ones found, the
      // first 2 are added.
      if (FindServer(f.address) || g.servers.size() >= 20) continue;
      g.servers.push_back(ConsoleServer{f, false});
      PutServerRow(list, g.servers.back());
    }
  }
  EnableItem(d, 1011, true);
}

// Login dialog.
INT_PTR CALLBACK LoginProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  // Looked up afresh for each message, so no pointer outlives a change to g.servers. Without an
  // entry the dialog fills in nothing, and its login button does nothing.
  ConsoleServer* entry = FindServer(g_selected);
  switch (msg) {
    case WM_INITDIALOG: {
      if (!entry) return TRUE;
      LimitText(d, 1002, 15);
      LimitText(d, 1004, 15);
      // A server that requires logins starts with the box ticked and the name and password fields
      // open; otherwise they stay disabled until the user ticks it.
      bool force = entry->server.loginsRequired == 1;
      SetChecked(d, 2020, force);
      EnableItem(d, 1002, force);
      EnableItem(d, 1004, force);
      SetItemText(d, 1002, entry->server.user);
      SetItemText(d, 1004, entry->server.password);
      SetItemText(d, 2002, entry->server.serverName);
      SetItemText(d, 2004, entry->server.hostName);
      SetItemText(d, 2005, std::to_string(entry->server.servicePort));
      // The registry holds one automatic login, not one for each server. The box is therefore
      // ticked only when the current session is with this very server.
      bool automatic = ReadRegistryNumber(ConsoleKey::User, "AutomaticLogin") == 1 &&
                       CurrentSession().host == entry->server.address;
      SetChecked(d, 1009, automatic);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 2020:
          EnableItem(d, 1002, Checked(d, 2020));
          EnableItem(d, 1004, Checked(d, 2020));
          return TRUE;
        case 1000:
        case IDOK: {
          if (!entry) return TRUE;
          SetLinkState(true);
          EnableItem(d, 1000, false);
          // Cut to 15 characters, the limit set on the edit fields, and then freed of trailing
          // blanks.
          std::string user = TrimRight(ItemText(d, 1002).substr(0, 15));
          std::string password = TrimRight(ItemText(d, 1004).substr(0, 15));
          std::vector<uint8_t> buffer(1200000);
          int needed = 0, count = 0;
          // Fetching the jobs is the login test: the result says whether the server takes this
          // name and password, and the jobs received become the first list shown. -100 stands for
          // a library without the function.
          int r = g.lib.EnumJobs ? g.lib.EnumJobs(g.channels[1], entry->server.address.c_str(),
                                                  entry->server.servicePort, user.c_str(), password.c_str(),
                                                  buffer.data(), static_cast<int>(buffer.size()), &needed, &count)
                                 : -100;
          if (r == 0) {
            {
              std::lock_guard<std::mutex> lock(g.dataLock);
              // Records and count change under the same lock, so a reader holding it finds a count
              // that fits the records.
              g.jobRecords.assign(buffer.begin(),
                                  buffer.begin() + static_cast<long>(static_cast<size_t>(count) * kJobRecord));
              g.jobCount = count;
            }
            ResetForLogin();
            if (Checked(d, 1009)) {
              WriteRegistryValue(ConsoleKey::User, "LastServerHost", entry->server.address, false);
              WriteRegistryNumber(ConsoleKey::User, "LastServerPort", entry->server.servicePort);
              WriteRegistryValue(ConsoleKey::User, "LastServerUsername", user, false);
              // What is written is the output of ProtectToHex rather than the password text, so
              // whatever reads this value must reverse that step.
              WriteRegistryValue(ConsoleKey::User, "LastServerPassword", win32::ProtectToHex(password), false);
              WriteRegistryNumber(ConsoleKey::User, "AutomaticLogin", 1);
              g.automaticLogin = true;
            } else {
              // Only the flag is cleared. The host, port, user and password values of an earlier
              // automatic login stay in the registry, so the flag must be tested before they are
              // used.
              WriteRegistryNumber(ConsoleKey::User, "AutomaticLogin", 0);
              g.automaticLogin = false;
            }
            Session s;
            s.host = entry->server.address;
            s.port = entry->server.servicePort;
            s.user = user;
            s.password = password;
            std::vector<uint8_t> info(kServerInfoRecord);
            // Name and version are extras: if this call fails, the login still goes through with
            // both left empty in the session.
            if (g.lib.GetServer && g.lib.GetServer(g.channels[0], s.host.c_str(), s.port, info.data(),
                                                   static_cast<int>(info.size())) == 0) {
              StoredServer fresh = FromInfo(info.data());
              if (ConsoleServer* known = FindServer(fresh.address)) {
                // Keeps the login in the entry, so the dialog is filled in with it next time.
                // FromInfo leaves user and password empty, so both are put into fresh before it
                // replaces the stored record.
                known->server.user = user;
                known->server.password = password;
                if (known->stored) {
                  fresh.user = user;
                  fresh.password = password;
                  StoreServer(fresh, g.servers);
                }
              }
              s.serverName = fresh.serverName.empty() ? S(260) : fresh.serverName;
              s.version = fresh.version;
            }
            // Without the function in the library the mode is 0.
            int mode = g.lib.GetUsermode ? g.lib.GetUsermode(g.channels[0], s.host.c_str(), s.port, s.user.c_str(),
                                                             s.password.c_str())
                                         : 0;
            BeginSignedInSession(s, mode);
            EndDialog(d, 1);
            return TRUE;
          }
          // Result -6 opens the name and password fields and puts the focus on the name, so the
          // user can try again in the same dialog. Results -5 and -4 only show a message.
          if (r == -6) {
            SetLinkState(false);
            MessageBoxText(d, S(126), 125, MB_OK | MB_ICONEXCLAMATION);
            SetChecked(d, 2020, true);
            EnableItem(d, 1002, true);
            EnableItem(d, 1004, true);
            CWnd::FromHandle(GetDlgItem(d, 1002))->SetFocus();
          } else if (r == -5) {
            SetLinkState(false);
            MessageBoxText(d, S(128), 125, MB_OK | MB_ICONEXCLAMATION);
          } else if (r == -4) {
            SetLinkState(false);
            MessageBoxText(d, S(144), 125, MB_OK | MB_ICONEXCLAMATION);
          }
          EnableItem(d, 1000, true);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, 0); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

// Add server dialog.
INT_PTR CALLBACK AddServerProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      char buf[64];
      // String 134 serves as the format here and must contain exactly one integer conversion for
      // the port.
      std::snprintf(buf, sizeof buf, S(134).c_str(), 3700);
      SetItemText(d, 1023, buf);
      LimitText(d, 1006, 50);
      LimitText(d, 1008, 5);
      SetItemText(d, 1008, "3700");
      EnableItem(d, 2006, false);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1006:
        case 1008:
          // The add button, 2006, is enabled only while host and port both hold something other
          // than trailing blanks. Other notifications of the two fields are ignored.
          if (HIWORD(wp) == EN_CHANGE)
            EnableItem(d, 2006, !TrimRight(ItemText(d, 1006)).empty() && !TrimRight(ItemText(d, 1008)).empty());
          return TRUE;
        case 2006:
        case IDOK: {
          int port = 0;
          // The port is checked before the name lookup, which can take a while.
          if (!ParsePort(ItemText(d, 1008), &port)) {
            Warn(d, 332);
            return TRUE;
          }
          EnableItem(d, 2006, false);
          std::string host = TrimRight(ItemText(d, 1006));
          std::string address = ResolveHost(host);
          if (address.empty()) {
            Warn(d, 268);
            EnableItem(d, 2006, true);
            return TRUE;
          }
          ConsoleServer entry;
          entry.server.address = address;
          entry.server.servicePort = static_cast<uint16_t>(port);
          // Texts for a server that does not answer: string 260 as its name and 266 for the other
          // fields. An answer from GetServer replaces them below.
          entry.server.serverName = S(260);
          entry.server.location = entry.server.version = entry.server.hostName = S(266);
          if (!host.empty() && !std::isdigit(static_cast<unsigned char>(host[0]))) entry.server.hostName = host;
          std::vector<uint8_t> info(kServerInfoRecord);
          int r = g.lib.GetServer ? g.lib.GetServer(g.channels[0], address.c_str(), entry.server.servicePort,
                                                    info.data(), static_cast<int>(info.size()))
                                  : -100;
          if (r == 0) {
            StoredServer f = FromInfo(info.data());
            // The address and port that were just used to reach the server win over those it
            // reports about itself. The entry is then found under the same address that FindServer
            // is asked for below.
            f.address = address;
            f.servicePort = entry.server.servicePort;
            if (f.hostName.empty()) f.hostName = entry.server.hostName;
            entry.server = f;
          }
          entry.stored = true;
          // A known address is stored and redrawn without a question. A new one is stored if the
          // server answered, or if the user confirms message 264 for a server that did not.
          if (FindServer(address)) {
            StoreServer(entry.server, g.servers);
            PutServerRow(g_serverList, *FindServer(address));
          } else if (r == 0 || MessageBoxText(d, S(264), 125, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) {
            StoreServer(entry.server, g.servers);
            if (ConsoleServer* c = FindServer(address)) PutServerRow(g_serverList, *c);
          }
          EndDialog(d, 1);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, 0); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

void SelectFromRow(HWND d) {
  HWND list = GetDlgItem(d, 1012);
  int row = SelectedRow(list);
  EnableItem(d, 1000, row >= 0);
  if (row < 0) {
    g_selected.clear();
    return;
  }
  std::string host = ListText(list, row, 3).substr(0, 200);
  g_selected = host.substr(0, host.find(' '));
}

INT_PTR CALLBACK ServerListProc(HWND d, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(d, 1012);
      g_serverList = list;
      SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      const int widths[] = {152, 100, 50, 115, 45, 45};
      for (int c = 0; c < 6; ++c) {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        // The column titles are strings 440 to 445. The string needs a name of its own, because
        // pszText points into it until the message has been handled.
        std::string title = S(440 + c);
        col.pszText = const_cast<char*>(title.c_str());
        col.cx = widths[c];
        col.iSubItem = c;
        SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
      }
      HIMAGELIST images = ImageList_Create(26, 16, ILC_COLOR24 | ILC_MASK, 4, 1);
      // The loading order fixes the image numbers 0 to 3 that PutServerRow chooses from. Magenta
      // is the transparent colour.
      for (int id : {273, 282, 302, 300})
        if (HBITMAP b = qelui::LoadBitmapResource(id)) ImageList_AddMasked(images, b, RGB(255, 0, 255));
      SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
      LoadServerList(list);
      // The second pass adds the servers that are not stored and redraws the stored ones from
      // g.servers, which may hold newer data than the registry list.
      for (const ConsoleServer& c : g.servers) PutServerRow(list, c);
      g_selected.clear();
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr && hdr->idFrom == 1012) {
        // A double click posts the login command instead of opening the login dialog here, so the
        // list finishes its own notification first.
        if (hdr->code == static_cast<UINT>(LVN_ITEMCHANGED) || hdr->code == static_cast<UINT>(NM_CLICK))
          SelectFromRow(d);
        else if (hdr->code == static_cast<UINT>(NM_DBLCLK) && SelectedRow(GetDlgItem(d, 1012)) >= 0)
          PostMessageA(d, WM_COMMAND, 1000, 0);
        else if (hdr->code == static_cast<UINT>(NM_RCLICK) && SelectedRow(GetDlgItem(d, 1012)) >= 0) {
          // One entry: keep the server in the stored list or drop it.
          SelectFromRow(d);
          const ConsoleServer* entry = FindServer(g_selected);
          HMENU popup = GetSubMenu(g.popups, 5);
          // One menu command serves both ways: string 279 for an entry that is not stored, 280 for
          // the others. The handler of 32790 decides again by the entry's stored flag.
          ModifyMenuA(popup, 32790, MF_BYCOMMAND | MF_STRING, 32790, S(entry && !entry->stored ? 279 : 280).c_str());
          POINT at{};
          GetCursorPos(&at);
          TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, d, nullptr);
        }
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1000:
          SelectFromRow(d);

          if (FindServer(g_selected)) {
            int r = Run(276, LoginProc);
            // Only a successful login, result 1, closes the list as well. After a cancelled one
            // the user can pick another server.
            if (r == 1) EndDialog(d, 1000);
          }
          return TRUE;
        case 1072: Run(281, AddServerProc); return TRUE;
        case 1011: UpdateServerList(d); return TRUE;
        case 32790: {
          ConsoleServer* entry = FindServer(g_selected);
          if (!entry) return TRUE;
          // A copy, because the calls below get g.servers too and the address is still needed
          // afterwards to find the entry again.
          StoredServer server = entry->server;
          if (entry->stored) {
            RemoveStoredServer(server, false, g.servers);
            // The entry leaves the stored list but stays on screen as an unstored one, until an
            // update finds that the server no longer answers.
            entry->stored = false;
          } else {
            StoreServer(server, g.servers);
          }
          if (ConsoleServer* now = FindServer(server.address)) PutServerRow(GetDlgItem(d, 1012), *now);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, 2); return TRUE;
        // Swallowed, so that the Enter key does not close the list.
        case IDOK: return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace

// Does nothing without the client library. The two variables are cleared after the modal run,
// since the list control is gone by then.
void ServerListDialog() {
  if (!g.lib.handle) return;
  Run(139, ServerListProc);
  g_serverList = nullptr;
  g_selected.clear();
}

// ---- server setup -------------------------------------------------------------

namespace {

// The setup record while the setup dialog is open, and empty otherwise. The procedures take a raw
// pointer into it for each message, so it must not be resized while they run.
std::vector<uint8_t> g_setup;

// Clears the whole field first, so no rest of a longer old text remains, and copies at most width
// - 1 bytes, so a zero byte always ends it. A width of 16 keeps 15 characters. The width must be
// at least 1.
void PutField(uint8_t* r, size_t o, size_t width, const std::string& text) {
  std::memset(r + o, 0, width);
  std::memcpy(r + o, text.data(), std::min(text.size(), width - 1));
}

// Fills a speed list and selects the value. One that is not among SpeedChoices selects the last
// entry, string 277. The index counted here matches the control only while it keeps entries in the
// order added.
void FillSpeeds(HWND d, int id, bool dvd, int value) {
  SendMessageA(GetDlgItem(d, id), CB_RESETCONTENT, 0, 0);
  int selected = -1, index = 0;
  for (int v : SpeedChoices(dvd)) {
    ComboAdd(d, id, v == 3 && dvd ? S(200) : std::to_string(v));
    if (v == value) selected = index;
    ++index;
  }
  int max = ComboAdd(d, id, S(277));
  ComboSelect(d, id, selected >= 0 ? selected : max);
}

// The reverse of FillSpeeds: string 200 gives 3, other texts give their leading number, and a text
// that begins with no number gives 0.
int SpeedOf(HWND d, int id) {
  std::string t = ComboText(d, id);
  if (t == S(200)) return 3;
  return std::atoi(t.c_str());
}

// Serves the setup and the send dialog, which use the same control numbers. Ticking 1048 or 1052
// disables the other, and the slider works only with 1052. Slider positions 0 to 4 are shown as -2
// to 2, so position 3 reads "(1)".
void QualityControls(HWND d) {
  bool optimize = Checked(d, 1048), quality = Checked(d, 1052);
  EnableItem(d, 1052, !optimize);
  EnableItem(d, 1048, !quality);
  EnableItem(d, 2047, quality);
  int position = static_cast<int>(SendMessageA(GetDlgItem(d, 2047), TBM_GETPOS, 0, 0));
  char buf[16];
  std::snprintf(buf, sizeof buf, "(%d)", position - 2);
  SetItemText(d, 2044, buf);
}

// ---- user management --------------------------------------------------------

void AddColumns(HWND list, std::initializer_list<std::pair<int, int>> columns) {
  int index = 0;
  for (const auto& [title, width] : columns) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    std::string text = S(title);
    col.pszText = const_cast<char*>(text.c_str());
    // The given width is a minimum; a title that needs more room widens its column.
    col.cx = std::max(width, ColumnTitleWidth(list, text));
    col.iSubItem = index;
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col));
    ++index;
  }
}

// Classes 1, 2 and everything else give strings 209, 210 and 211. The class lists are filled in
// the same order, which is why their index plus one is the class.
std::string ClassText(int userClass) { return S(userClass == 1 ? 209 : userClass == 2 ? 210 : 211); }

// Reads users and hosts in one call and splits them over the two tables. The tables are emptied
// only after the call succeeded, so a failure leaves the old rows standing.
void FillUsersHostsTables(HWND users, HWND hosts) {
  if (!g.lib.EnumUsersHosts) return;
  Session s = CurrentSession();
  std::vector<uint8_t> buffer(48000);
  int needed = 0, count = 0;
  if (g.lib.EnumUsersHosts(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), buffer.data(),
                           static_cast<int>(buffer.size()), &needed, &count) != 0)
    return;
  SendMessageA(users, LVM_DELETEALLITEMS, 0, 0);
  SendMessageA(hosts, LVM_DELETEALLITEMS, 0, 0);
  // The second limit keeps the reads inside the buffer: 48000 bytes over 500 records is 96 each,
  // which is where the field at 80, 16 wide, ends.
  for (int i = 0; i < count && i < 500; ++i) {
    const uint8_t* r = buffer.data() + i * kUserHostRecord;
    if (I32(r, 0) != 0) {
      int row = InsertListRow(users, ListCount(users), Field(r, 64, 16), 0);
      SetListText(users, row, 1, ClassText(I32(r, 8)));
    } else {
      int row = InsertListRow(hosts, ListCount(hosts), Field(r, 64, 16), 0);
      // Offset 80 is the deny flag in a host's record; SendUserHost puts a user's password at the
      // same place. A denied host has no class to show, so its column stays empty.
      bool deny = I32(r, 80) == 1;
      if (!deny) SetListText(hosts, row, 1, ClassText(I32(r, 8)));
      SetListText(hosts, row, 2, S(deny ? 213 : 212));
    }
  }
}

// Sends one change; the request (with a password) is wiped afterwards.
int SendUserHost(bool user, bool remove, int userClass, const std::string& name, const std::string& password,
                 bool deny) {
  // Record layout: 0 user or host, 4 remove, 8 class, 64 name, 80 password for a user or deny flag
  // for a host. Starting from zeroes leaves the class at 0 in a removal.
  std::vector<uint8_t> r(kUserHostRecord, 0);
  win32::PutLe32(r.data(), user ? 1 : 0);
  win32::PutLe32(r.data() + 4, remove ? 1 : 0);
  if (!remove) win32::PutLe32(r.data() + 8, static_cast<uint32_t>(userClass));
  PutField(r.data(), 64, 16, name.substr(0, 15));
  if (user) PutField(r.data(), 80, 16, password.substr(0, 15));
  else win32::PutLe32(r.data() + 80, deny ? 1 : 0);
  Session s = CurrentSession();
  int result = g.lib.UserManagement ? g.lib.UserManagement(g.channels[0], s.host.c_str(), s.port, s.user.c_str(),
                                                           s.password.c_str(), r.data())
                                    : -100;
  std::fill(r.begin(), r.end(), 0);
  return result;
}

// Ties each limit control to its offset in the setup record; byte marks fields of a single byte,
// the others being 32-bit. The OK handler walks the table twice with a values array of 14, so that
// size must grow with the table.
constexpr struct {
  int id;
  size_t offset;
  bool byte;
} kLimits[] = {{1074, 92, false},  {1075, 96, false},  {1076, 100, false}, {1077, 104, false}, {1078, 108, false},
               {1080, 112, false}, {2059, 163, true},  {1082, 116, false}, {1084, 120, false}, {1093, 124, false},
               {1086, 128, false}, {1088, 132, false}, {1090, 136, false}, {2058, 164, true}};

// Tells the ticked entries of kLimits from the typed ones. The range covers 1086, 1088 and 1090; a
// new number field must not get an id within it.
bool IsCheckBox(int id) {
  return id == 1077 || id == 1078 || id == 1080 || id == 2059 || (id >= 1086 && id <= 1090) || id == 2058;
}

INT_PTR CALLBACK UserManagementProc(HWND d, UINT msg, WPARAM wp, LPARAM lp) {
  // Two kinds of change meet in this dialog. Users and hosts are sent to the server at once, while
  // the limits only go into the setup record and travel with it when the setup dialog is
  // confirmed.
  uint8_t* r = g_setup.data();
  HWND users = GetDlgItem(d, 1062), hosts = GetDlgItem(d, 1068);
  switch (msg) {
    case WM_INITDIALOG: {
      for (HWND list : {users, hosts})
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      AddColumns(users, {{410, 230}, {448, 75}});
      AddColumns(hosts, {{411, 180}, {448, 75}, {449, 50}});
      const std::pair<HWND, int> images[] = {{users, 245}, {hosts, 247}};
      for (const auto& [list, bitmap] : images) {
        HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
        if (HBITMAP b = qelui::LoadBitmapResource(bitmap)) ImageList_AddMasked(il, b, RGB(255, 0, 255));
        SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(il));
      }
      LimitText(d, 1063, 15);
      LimitText(d, 1064, 15);
      LimitText(d, 1069, 50);
      for (const auto& l : kLimits) {
        if (IsCheckBox(l.id)) {
          SetChecked(d, l.id, l.byte ? r[l.offset] != 0 : I32(r, l.offset) != 0);
        } else {
          LimitText(d, l.id, 5);
          SetItemText(d, l.id, std::to_string(I32(r, l.offset)));
        }
      }
      for (int id : {1065, 1073}) {
        for (int text : {209, 210, 211}) ComboAdd(d, id, S(text));
        ComboSelect(d, id, 0);
      }
      ComboAdd(d, 1070, S(212));
      ComboAdd(d, 1070, S(213));
      ComboSelect(d, 1070, 0);
      FillUsersHostsTables(users, hosts);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      // The menus need a signed-in session and a selected row. Submenu 3 belongs to users and 4 to
      // hosts, and their commands come back to this procedure as 32784 and 32785.
      if (hdr && hdr->code == static_cast<UINT>(NM_RCLICK) && g.signedIn &&
          (hdr->idFrom == 1062 || hdr->idFrom == 1068) && SelectedRow(hdr->hwndFrom) >= 0) {
        POINT at{};
        GetCursorPos(&at);
        TrackPopupMenu(GetSubMenu(g.popups, hdr->idFrom == 1062 ? 3 : 4), TPM_RIGHTBUTTON, at.x, at.y, 0, d, nullptr);
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1070:
          // A class can be chosen only for an allowed host, entry 0; a denied one has none.
          if (HIWORD(wp) == CBN_SELCHANGE) EnableItem(d, 1073, ComboSelection(d, 1070) == 0);
          return TRUE;
        case 1066: {
          int result = SendUserHost(true, false, ComboSelection(d, 1065) + 1, ItemText(d, 1063), ItemText(d, 1064),
                                    false);
          if (result == 0) FillUsersHostsTables(users, hosts);
          else Warn(d, 215);
          return TRUE;
        }
        case 1072: {
          std::string text = ItemText(d, 1069).substr(0, 50);
          std::string name = text;
          // A text ending in a dot, such as "192.168.1.", is not looked up but sent as typed.
          // Anything else is resolved, and if that fails the typed text is sent, cut to the 15
          // characters the record holds.
          if (!text.empty() && text.back() != '.') {
            std::string resolved = ResolveHost(text);
            name = resolved.empty() ? text.substr(0, 15) : resolved;
          } else {
            name = text.substr(0, 15);
          }
          int result = SendUserHost(false, false, ComboSelection(d, 1073) + 1, name, "", ComboSelection(d, 1070) == 1);
          if (result == 0) FillUsersHostsTables(users, hosts);
          else Warn(d, 215);
          return TRUE;
        }
        case 32784:
        case 32785: {
          HWND list = LOWORD(wp) == 32784 ? users : hosts;
          int row = SelectedRow(list);
          if (row < 0) return TRUE;
          // The deny flag is not kept with the row, so it is read back from the text
          // FillUsersHostsTables wrote in column 2.
          bool deny = list == hosts && ListText(hosts, row, 2) == S(213);
          int result = SendUserHost(list == users, true, 0, ListText(list, row, 0), "", deny);
          if (result == 0) FillUsersHostsTables(users, hosts);
          else Warn(d, 216);
          return TRUE;
        }
        case IDOK: {
          // The first pass only checks and collects the numbers, the second writes. One refused
          // number therefore leaves the whole record unchanged. The index also advances for check
          // boxes, so it stays in step with kLimits.
          int values[14] = {};
          int i = 0;
          for (const auto& l : kLimits) {
            if (!IsCheckBox(l.id) && !ParseCount(ItemText(d, l.id), 5, &values[i])) {
              Warn(d, 336);
              return TRUE;
            }
            ++i;
          }
          i = 0;
          for (const auto& l : kLimits) {
            uint32_t v = IsCheckBox(l.id) ? (Checked(d, l.id) ? 1 : 0) : static_cast<uint32_t>(values[i]);
            if (l.byte) r[l.offset] = static_cast<uint8_t>(v);
            else win32::PutLe32(r + l.offset, v);
            ++i;
          }
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

// ---- print and disk options ------------------------------------------------

// Offsets in the setup record.
constexpr size_t kCacheDisk = 60, kDiskTable = 64, kLabelPrinter = 140, kPrintDefault = 144, kPrintJobNumber = 148,
                 kPrintUser = 152, kPrinterAvailable = 157, kPrinterName = 2156, kBackground = 2339, kChoices = 2600,
                 kChoiceSize = 63, kChoiceCount = 50;

std::vector<uint8_t>* g_options = nullptr;  // the record the options dialogs edit

// Selects the entry equal (without regard to case) to `name`, else the first.
void SelectByName(HWND d, int id, const std::string& name) {
  HWND combo = GetDlgItem(d, id);
  int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  // Starts at 1 because entry 0 stands for no name and must not match a real one.
  for (int i = 1; i < count; ++i) {
    char buf[256] = {0};
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    if (!name.empty() && strcasecmp(buf, name.c_str()) == 0) {
      ComboSelect(d, id, i);
      return;
    }
  }
  ComboSelect(d, id, 0);
}

// The number, user and background choices count only with the default label, so they are enabled
// with its box.
void DefaultLabelControls(HWND d) {
  bool on = Checked(d, 1039);
  for (int id : {1041, 1043, 2009}) EnableItem(d, id, on);
}

INT_PTR CALLBACK PrintOptionsProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  uint8_t* r = g_options->data();
  switch (msg) {
    case WM_INITDIALOG: {
      ComboAdd(d, 2008, S(285));
      ComboAdd(d, 2009, S(286));
      // The table has 50 entries; byte 1 tells a printer (1) from an image (0), and the name
      // starts at byte 2. An empty entry of zeroes looks like an image without a name, so the
      // first such entry ends the images. Printers are still collected after it.
      bool images = true;
      for (size_t i = 0; i < kChoiceCount; ++i) {
        const uint8_t* entry = r + kChoices + i * kChoiceSize;
        std::string name = Field(entry, 2, 61);
        if (entry[1] == 1) ComboAdd(d, 2008, name);
        else if (entry[1] == 0 && images) {
          if (name.empty()) images = false;
          else ComboAdd(d, 2009, name);
        }
      }
      SelectByName(d, 2008, Field(r, kPrinterName, 51));
      SelectByName(d, 2009, Field(r, kBackground, 261));
      SetChecked(d, 1036, I32(r, kLabelPrinter) != 0);
      SetChecked(d, 1039, I32(r, kPrintDefault) != 0);
      SetChecked(d, 1041, I32(r, kPrintJobNumber) != 0);
      SetChecked(d, 1043, I32(r, kPrintUser) != 0);
      DefaultLabelControls(d);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1039: DefaultLabelControls(d); return TRUE;
        case IDOK:
          // The first entry of each list stands for no name.
          PutField(r, kPrinterName, 51, ComboSelection(d, 2008) > 0 ? ComboText(d, 2008) : std::string());
          PutField(r, kBackground, 261, ComboSelection(d, 2009) > 0 ? ComboText(d, 2009) : std::string());
          win32::PutLe32(r + kLabelPrinter, Checked(d, 1036));
          win32::PutLe32(r + kPrintDefault, Checked(d, 1039));
          win32::PutLe32(r + kPrintJobNumber, Checked(d, 1041));
          win32::PutLe32(r + kPrintUser, Checked(d, 1043));
          EndDialog(d, IDOK);
          return TRUE;
        case IDCANCEL: EndDialog(d, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

// A drive's byte in the disk table: bit 0 a fixed drive, bits 1-2 its use
// (0 not in the array, 1 in it, 2 busy, 3 mastering).
int DriveUse(uint8_t value) { return (value >> 1) & 3; }

INT_PTR CALLBACK DiskOptionsProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  uint8_t* r = g_options->data();
  HWND list = GetDlgItem(d, 1055);
  switch (msg) {
    case WM_INITDIALOG: {
      SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                   LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
      // The unit column holds the check box and the disk image besides "X:".
      AddColumns(list, {{446, 76}, {447, 226}});
      HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
      if (HBITMAP b = qelui::LoadBitmapResource(233)) ImageList_AddMasked(images, b, RGB(255, 0, 255));
      SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
      const int cache = I32(r, kCacheDisk);
      for (int unit = 0; unit < 26; ++unit) {
        uint8_t value = r[kDiskTable + static_cast<size_t>(unit)];
        std::string letter = std::string(1, static_cast<char>('A' + unit)) + ":";
        // Value 1 is a fixed drive that is not in the array; only such drives are offered as the
        // cache disk.
        if (value == 1) {
          int index = ComboAdd(d, 1051, letter);
          if (unit == cache) ComboSelect(d, 1051, index);
        }
        // Drives that are not fixed and the present cache disk get no row, so they cannot be
        // ticked for the array.
        if (!(value & 1) || unit == cache) continue;
        // For example, value 3 gives use 1, in the array, and value 5 gives use 2, busy.
        int use = DriveUse(value);
        int row = InsertListRow(list, ListCount(list), letter, 0);
        SetListText(list, row, 1, S(use == 2 ? 148 : use == 3 ? 150 : 146));
        LVITEMA tick{};
        tick.stateMask = LVIS_STATEIMAGEMASK;
        // State image 2 is the ticked box and 1 the empty one. Busy and mastering drives show as
        // ticked too.
        tick.state = INDEXTOSTATEIMAGEMASK(use != 0 ? 2 : 1);
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&tick));
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK: {
          std::string chosen = ComboText(d, 1051);
          // "D:" gives 3. With nothing selected the cache disk stays as the record has it.
          int cache = chosen.size() == 2 ? chosen[0] - 'A' : I32(r, kCacheDisk);
          // Every row is checked before the record changes, so that a refused
          // choice leaves the record as it was.
          std::vector<std::pair<int, bool>> rows;
          for (int row = 0; row < ListCount(list); ++row) {
            std::string text = ListText(list, row, 0);
            int unit = text.empty() ? -1 : text[0] - 'A';
            if (unit < 0 || unit >= 26) continue;
            // The number of the state image sits in bits 12 to 15 of the item state: 0x2000
            // shifted right by 12 is 2, a ticked box.
            bool ticked = ((SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >>
                            12) == 2);
            int use = DriveUse(r[kDiskTable + static_cast<size_t>(unit)]);
            // A drive cannot join the array and become the cache disk in the same step. The test
            // covers only drives not yet in use, since others are not offered as cache.
            if (ticked && use == 0 && unit == cache) {
              Warn(d, 152);
              return TRUE;
            }
            rows.emplace_back(unit, ticked);
          }
          win32::PutLe32(r + kCacheDisk, static_cast<uint32_t>(cache));
          for (const auto& [unit, ticked] : rows) {
            uint8_t& value = r[kDiskTable + static_cast<size_t>(unit)];
            // 3 is a fixed drive with use 1, so a ticked free drive joins the array, and an
            // unticked member goes back to 1. Busy and mastering drives, 5 and 7, keep their value
            // whatever their box says.
            if (ticked && DriveUse(value) == 0) value = 3;
            else if (!ticked && DriveUse(value) == 1) value = 1;
          }
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

INT_PTR CALLBACK SetupProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  uint8_t* r = g_setup.data();
  // A nonzero byte 156 also makes ConfigureServer choose template 291 instead of 202. In this mode
  // the numbers and two of the flags are neither read from the dialog nor changed, and user
  // management does not open.
  const bool shared = r[156] != 0;
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextA(d, S(290).c_str());
      EnableItem(d, 1032, r[kPrinterAvailable] != 0);
      EnableItem(d, 1031, true);
      if (GetDlgItem(d, 1037)) EnableItem(d, 1037, true);
      LimitText(d, 1024, 50);
      LimitText(d, 1034, 80);
      SetItemText(d, 1024, Field(r, 2207, 51));
      SetItemText(d, 1034, Field(r, 2258, 81));
      const struct {
        int id;
        size_t offset;
      } numbers[] = {{1027, 8}, {1028, 12}, {1029, 16}, {1030, 20}, {1057, 24}};
      for (const auto& n : numbers) {
        // The two templates do not hold the same controls, so a missing one is skipped.
        if (!GetDlgItem(d, n.id)) continue;
        LimitText(d, n.id, 5);
        SetItemText(d, n.id, std::to_string(I32(r, n.offset)));
      }
      const struct {
        int id;
        size_t offset;
      } checks[] = {{1025, 0}, {1026, 4}, {1067, 56}, {1042, 40}, {1045, 44}, {1053, 48}, {1049, 52}};
      for (const auto& c : checks)
        if (GetDlgItem(d, c.id)) SetChecked(d, c.id, I32(r, c.offset) != 0);
      SetChecked(d, 2050, r[162] != 0);
      SetChecked(d, 1048, r[159] != 0);
      SetChecked(d, 1052, r[160] != 0);
      SendMessageA(GetDlgItem(d, 2047), TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
      // The stored position counts only with the quality flag. Without it the slider stands in the
      // middle, at 2, which QualityControls shows as "(0)".
      SendMessageA(GetDlgItem(d, 2047), TBM_SETPOS, TRUE, r[160] ? r[161] : 2);
      QualityControls(d);
      FillSpeeds(d, 2000, false, I32(r, 28));
      FillSpeeds(d, 2001, false, I32(r, 32));
      FillSpeeds(d, 2003, true, I32(r, 36));
      return TRUE;
    }
    case WM_HSCROLL: QualityControls(d); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1048:
          // Ticking one box unticks the other before QualityControls runs; with both ticked it
          // would disable both and the user could change neither.
          if (Checked(d, 1048)) SetChecked(d, 1052, false);
          QualityControls(d);
          return TRUE;
        case 1052:
          if (Checked(d, 1052)) SetChecked(d, 1048, false);
          QualityControls(d);
          return TRUE;
        case 1059:
        case IDOK: {
          // Numbers are checked before anything is stored or sent.
          int values[5] = {};
          const int ids[] = {1027, 1028, 1029, 1030, 1057};
          if (!shared) {
            for (int i = 0; i < 5; ++i) {
              if (!ParseCount(ItemText(d, ids[i]), 5, &values[i])) {
                Warn(d, 333);
                return TRUE;
              }
            }
            // values[1] belongs to control 1028 and must lie between 1 and 128. The other numbers
            // need only pass ParseCount.
            if (values[1] < 1 || values[1] > 128) {
              Warn(d, 333);
              return TRUE;
            }
          }
          // Keeps the button from being pressed again while the server call below runs.
          EnableItem(d, 1059, false);
          PutField(r, 2207, 51, ItemText(d, 1024).substr(0, 50));
          PutField(r, 2258, 81, ItemText(d, 1034).substr(0, 80));
          win32::PutLe32(r + 4, Checked(d, 1026));
          if (!shared) {
            win32::PutLe32(r, Checked(d, 1025));
            win32::PutLe32(r + 56, Checked(d, 1067));
            const size_t offsets[] = {8, 12, 16, 20, 24};
            for (int i = 0; i < 5; ++i) win32::PutLe32(r + offsets[i], static_cast<uint32_t>(values[i]));
          }
          win32::PutLe32(r + 28, static_cast<uint32_t>(SpeedOf(d, 2000)));
          win32::PutLe32(r + 32, static_cast<uint32_t>(SpeedOf(d, 2001)));
          win32::PutLe32(r + 36, static_cast<uint32_t>(SpeedOf(d, 2003)));
          win32::PutLe32(r + 40, Checked(d, 1042));
          win32::PutLe32(r + 44, Checked(d, 1045));
          win32::PutLe32(r + 48, Checked(d, 1053));
          win32::PutLe32(r + 52, Checked(d, 1049));
          r[158] = 0;
          r[159] = Checked(d, 1048);
          r[160] = Checked(d, 1052);
          // The slider position is stored only with the quality flag, otherwise 0, matching how
          // WM_INITDIALOG reads the pair.
          r[161] = r[160] ? static_cast<uint8_t>(SendMessageA(GetDlgItem(d, 2047), TBM_GETPOS, 0, 0)) : 0;
          r[162] = Checked(d, 2050);
          Session s = CurrentSession();
          // The last argument gives the direction: 1 sends the record, while ConfigureServer
          // passes 0 to fetch it.
          int result = g.lib.ServerSetup ? g.lib.ServerSetup(g.channels[0], s.host.c_str(), s.port, s.user.c_str(),
                                                             s.password.c_str(), r, 1)
                                         : -100;
          if (result == 0) {
            std::string name = Field(r, 2207, 51);
            {
              std::lock_guard<std::mutex> lock(g.sessionLock);
              // A new name is put into the session right away, under its lock, and the main window
              // repainted, without waiting for another login. An empty name becomes string 260, as
              // at login.
              g.session.serverName = name.empty() ? S(260) : name;
            }
            CWnd::FromHandle(g.window)->Invalidate();
          } else {
            Warn(d, 335);
          }
          EnableItem(d, 1059, true);
          // The dialog closes after a failed call too, once the warning has been read;
          // ConfigureServer then drops the edited record.
          EndDialog(d, 1);
          return TRUE;
        }
        case 1037:
          // This dialog and the two option dialogs below edit the same record. Their limits and
          // options reach the server only when this dialog is confirmed, and cancelling it
          // discards them.
          if (!shared) Run(240, UserManagementProc);
          return TRUE;
        case 1032:
          if (r[kPrinterAvailable]) PrintOptionsDialog(g_setup);
          return TRUE;
        case 1031: DiskOptionsDialog(g_setup); return TRUE;
        case IDCANCEL: EndDialog(d, 2); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace

// The procedure reads and writes at fixed offsets, so a record of any other size is refused as if
// cancelled. g_options points at the caller's record only while the dialog runs, and the caller
// must leave that record alone meanwhile.
int PrintOptionsDialog(std::vector<uint8_t>& record) {
  if (record.size() != kSetupRecord) return IDCANCEL;
  g_options = &record;
  int result = Run(220, PrintOptionsProc);
  g_options = nullptr;
  return result;
}

// Shares g_options with PrintOptionsDialog, so the two must not be open at the same time; the
// modal run sees to that.
int DiskOptionsDialog(std::vector<uint8_t>& record) {
  if (record.size() != kSetupRecord) return IDCANCEL;
  g_options = &record;
  int result = Run(224, DiskOptionsProc);
  g_options = nullptr;
  return result;
}

// Open only to a signed-in user of class 3. The record is fetched first, because its byte 156
// decides which template is shown. If the fetch fails, no dialog appears and no message either.
void ConfigureServer() {
  if (!g.signedIn || g.userClass != 3 || !g.lib.ServerSetup) return;
  g_setup.assign(kSetupRecord, 0);
  Session s = CurrentSession();
  if (g.lib.ServerSetup(g.channels[0], s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(), g_setup.data(), 0) !=
      0)
    return;
  Run(g_setup[156] ? 291 : 202, SetupProc);
  g_setup.clear();
}

// ---- local server dialogs ---------------------------------------------------

namespace {

// Why the local server could not be started (339) or stopped (340), when
// there is a reason; shown over the main window.
void ReportLocalServer(int id, const std::string& why) {
  // An empty reason means there is nothing to tell. Otherwise the string serves as a format that
  // must hold exactly one %s; the result is cut at 2047 characters.
  if (why.empty()) return;
  char text[2048];
  std::snprintf(text, sizeof text, S(id).c_str(), why.c_str());
  MessageBoxText(g.window, text, 125, MB_OK | MB_ICONEXCLAMATION);
}

INT_PTR CALLBACK StartServerProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextA(d, S(287).c_str());
      char buf[64];
      std::snprintf(buf, sizeof buf, S(134).c_str(), 80);
      SetItemText(d, 1094, buf);
      std::snprintf(buf, sizeof buf, S(134).c_str(), 3700);
      SetItemText(d, 1095, buf);
      LimitText(d, 1081, 5);
      LimitText(d, 1083, 5);
      LimitText(d, 1089, 260);
      SetItemText(d, 1081, std::to_string(ReadRegistryNumber(ConsoleKey::Machine, "LocalWebPort")));
      SetItemText(d, 1083, std::to_string(ReadRegistryNumber(ConsoleKey::Machine, "LocalServicePort")));
      std::string root;
      ReadRegistryValue(ConsoleKey::Machine, "LocalWebRoot", root, true);
      SetItemText(d, 1089, root);
      // The two buttons are opposites, so both are set from one value. OK reads back only 1085.
      bool automatic = ReadRegistryNumber(ConsoleKey::Machine, "LocalServiceAutoStartup") > 0;
      SetChecked(d, 1085, automatic);
      SetChecked(d, 1087, !automatic);
      SetChecked(d, 2049, ReadRegistryNumber(ConsoleKey::Machine, "WebService") > 0);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1092: {
          CFolderPickerDialog picker;
          picker.m_ofn.lpstrTitle = S(250);
          if (picker.DoModal() == IDOK) SetItemText(d, 1089, static_cast<LPCTSTR>(picker.GetPathName()));
          return TRUE;
        }
        case IDOK: {
          std::string root = ItemText(d, 1089).substr(0, 260);
          struct stat st {};
          // An empty web root is accepted; any other must be an existing directory. Nothing is
          // written before this test and the port test have passed.
          if (!root.empty() && !(stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
            Warn(d, 252);
            return TRUE;
          }
          int web = 0, service = 0;
          if (!ParsePort(ItemText(d, 1081), &web) || !ParsePort(ItemText(d, 1083), &service)) {
            Warn(d, 332);
            return TRUE;
          }
          bool ok = WriteRegistryValue(ConsoleKey::Machine, "LocalWebRoot", root, false);
          // The write stands before "&& ok", so each value is written even after an earlier one
          // failed, and a single warning covers them all. The server program is started in either
          // case.
          ok = WriteRegistryNumber(ConsoleKey::Machine, "LocalWebPort", static_cast<uint32_t>(web)) && ok;
          ok = WriteRegistryNumber(ConsoleKey::Machine, "LocalServicePort", static_cast<uint32_t>(service)) && ok;
          ok = WriteRegistryNumber(ConsoleKey::Machine, "WebService", Checked(d, 2049) ? 1 : 0) && ok;
          ok = WriteRegistryNumber(ConsoleKey::Machine, "LocalServiceAutoStartup", Checked(d, 1085) ? 1 : 0) && ok;
          if (!ok) Warn(d, 334);
          EndDialog(d, IDOK);
          // The dialog is ended first, so reports belong to the main window. A reason can come as
          // the return value or through the callback; both use string 339.
          ReportLocalServer(339, RunServerProgram(g.serverProgram,
                                                  [](const std::string& why) { ReportLocalServer(339, why); }));
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

INT_PTR CALLBACK StopServerProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextA(d, S(289).c_str());
      SetChecked(d, 1097, true);
      SetChecked(d, 1096, false);
      // Without automatic startup there is nothing to choose: both buttons are disabled and 1097
      // stays selected, which gives mode 0.
      if (ReadRegistryNumber(ConsoleKey::Machine, "LocalServiceAutoStartup") == 0) {
        EnableItem(d, 1096, false);
        EnableItem(d, 1097, false);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        // The choice is read while the dialog still stands; EndDialog comes next.
        const int mode = Checked(d, 1096) ? 1 : 0;
        EndDialog(d, IDOK);
        ReportLocalServer(340, StopServer(g.serverProgram, mode,
                                          [](const std::string& why) { ReportLocalServer(340, why); }));
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(d, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

void StartServerDialog() { Run(263, StartServerProc); }
void StopServerDialog() { Run(265, StopServerProc); }

// ---- send image -----------------------------------------------------------------

namespace {

// What an upload needs, copied by value into its thread, so the dialog can close and g_sendImage
// change while it runs. Medium 1 is DVD, and speed 255 stands for string 277.
struct SendRequest {
  std::string image, label, overlay;
  int copies = 1, speed = 0;
  uint32_t writeFlags = 0;
  bool verify = false;
  int medium = 0;
  bool companions = false;
};

// What the open send dialog works on; both variables are set by OpenSendDialog before it runs the
// dialog.
std::string g_sendImage;
bool g_sendCompanions = false;

// The client library's result for a connection that failed; also posted
// when no channel to the broker could be had.
constexpr int kSendNotConnected = -5;

// Runs on its own thread and opens its own channel instead of using one of g.channels, which the
// dialogs here use for their calls. It touches no window: the outcome goes out through
// PostSendResult, and the channel is closed by the thread that opened it.
void SendImageThread(SendRequest request) {
  JobFlags flags = SendJobFlags(request.writeFlags, request.speed, request.verify);
  void* channel = g.lib.OpenChannel ? g.lib.OpenChannel() : nullptr;
  if (!channel) {
    // The upload cannot start without a channel: the user is told, as for a
    // server that cannot be reached, and nothing was sent.
    PostSendResult(kSendNotConnected);
    return;
  }
  // A copy taken when the upload starts, so signing in to another server later does not redirect
  // it.
  Session s = CurrentSession();
  int r = g.lib.SendJob ? g.lib.SendJob(channel, s.host.c_str(), s.port, s.user.c_str(), s.password.c_str(),
                                        request.image.c_str(), request.label.c_str(), request.overlay.c_str(),
                                        request.copies, request.speed, request.medium, request.companions ? 1 : 0, 0,
                                        static_cast<int>(flags.first), static_cast<int>(flags.second), 0)
                        : -100;
  PostSendResult(r);
  if (g.lib.CloseChannel) g.lib.CloseChannel(channel);
}

// Run again when the medium changes, since CD and DVD offer different speeds. The selection then
// falls back to the first entry, string 133.
void FillSendSpeeds(HWND d, bool dvd) {
  SendMessageA(GetDlgItem(d, 1016), CB_RESETCONTENT, 0, 0);
  ComboAdd(d, 1016, S(133));
  for (int v : SpeedChoices(dvd)) ComboAdd(d, 1016, v == 3 && dvd ? S(200) : std::to_string(v));
  ComboAdd(d, 1016, S(277));
  ComboSelect(d, 1016, 0);
}

// Boxes 1058 and 1060 exclude each other: while one is ticked the other is disabled.
void SendControls(HWND d) {
  bool raw = Checked(d, 1058), tao = Checked(d, 1060);
  EnableItem(d, 1060, !raw);
  EnableItem(d, 1058, !tao);
  QualityControls(d);
}

// Posted by the send dialog to itself: it comes in front once it is shown.
constexpr UINT kMsgComeForward = WM_APP + 1;

INT_PTR CALLBACK SendProc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case kMsgComeForward: SetForegroundWindow(d); return TRUE;
    case WM_INITDIALOG: {
      SendMessageA(GetDlgItem(d, 2047), TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
      SendMessageA(GetDlgItem(d, 2047), TBM_SETPOS, TRUE, 2);
      SetItemText(d, 2044, "(0)");
      EnableItem(d, 2047, false);
      SetItemText(d, 1021, g_sendImage);
      struct stat st {};
      if (stat(g_sendImage.c_str(), &st) == 0)
        SetItemText(d, 1022, GroupedNumber(static_cast<double>(st.st_size), "%.0f", LocaleSeparators().thousands));
      SetItemText(d, 1018, S(176));
      LimitText(d, 1018, 3);
      SendMessageA(GetDlgItem(d, 1071), UDM_SETRANGE32, 1, 999);
      LimitText(d, 1014, 150);
      FillSendSpeeds(d, false);
      ComboAdd(d, 1020, S(105));
      ComboAdd(d, 1020, S(107));
      ComboSelect(d, 1020, 0);
      ComboAdd(d, 2051, S(2052));
      ComboAdd(d, 2051, S(2053));
      ComboSelect(d, 2051, 0);
      // Opened from a drop or the tray, it comes in front of the other
      // windows, and above them all like the main window when that is.
      if (g.pos.topmost()) SetWindowPos(d, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      // Once it is shown.
      PostMessage(d, kMsgComeForward, 0, 0);
      return TRUE;
    }
    case WM_HSCROLL: QualityControls(d); return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case 1020:
          if (HIWORD(wp) == CBN_SELCHANGE) FillSendSpeeds(d, ComboSelection(d, 1020) == 1);
          return TRUE;
        case 1058:
        case 1060: SendControls(d); return TRUE;
        case 1048:
          if (Checked(d, 1048)) SetChecked(d, 1052, false);
          QualityControls(d);
          return TRUE;
        case 1052:
          if (Checked(d, 1052)) SetChecked(d, 1048, false);
          QualityControls(d);
          return TRUE;
        case 1017: {
          std::string filter = S(196);
          CFileDialog dialog(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, filter.c_str(),
                             CWnd::FromHandle(d));
          dialog.m_ofn.lpstrTitle = S(135);
          if (dialog.DoModal() == IDOK) SetItemText(d, 1015, std::string(dialog.GetPathName()));
          return TRUE;
        }
        case 1013:
        case IDOK: {
          SendRequest q;
          q.image = g_sendImage;
          q.label = ItemText(d, 1015).substr(0, 260);
          struct stat st {};
          // The label is optional, so only a name that was given must exist.
          if (!q.label.empty() && stat(q.label.c_str(), &st) != 0) {
            Warn(d, 130);
            return TRUE;
          }
          int copies = 0;
          // Zero copies are refused as well, which leaves 1 to 999 with the three digits allowed.
          if (!ParseCount(ItemText(d, 1018), 3, &copies) || copies == 0) {
            Warn(d, 131);
            return TRUE;
          }
          q.copies = copies;
          std::string speed = ComboText(d, 1016);
          // String 200 gives 3 and string 277 gives 255, where SpeedOf has no such case for 277.
          // "16" gives 16, and a text that begins with no number gives 0.
          q.speed = speed == S(200) ? 3 : speed == S(277) ? 255 : std::atoi(speed.c_str());
          q.medium = ComboSelection(d, 1020) == 1 ? 1 : 0;
          q.verify = ComboSelection(d, 2051) == 1;
          q.overlay = ItemText(d, 1014).substr(0, 150);
          const struct {
            int id;
            uint32_t flag;
          } flags[] = {{1058, kRaw}, {1060, kTao},     {1054, kPq},      {1056, kCdText},
                       {1046, kRw},  {1050, kPostGap}, {1048, kOptimize}};
          for (const auto& f : flags)
            if (Checked(d, f.id)) q.writeFlags |= f.flag;
          // The slider position, 0 to 4, is combined with the quality flag in the same word, so it
          // occupies the lowest three bits of writeFlags.
          if (Checked(d, 1052))
            q.writeFlags |= kQuality | static_cast<uint32_t>(SendMessageA(GetDlgItem(d, 2047), TBM_GETPOS, 0, 0));
          q.companions = g_sendCompanions;
          try {
            // Detached, so the dialog closes at once while the upload goes on. The thread works on
            // its own copy of the request.
            std::thread(SendImageThread, q).detach();
          } catch (...) {
          }
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL: EndDialog(d, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

}  // namespace

// Cancelling gives an empty string, which the caller must tell from a path.
std::string ChooseImageFile() {
  std::string filter = S(308);
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, filter.c_str(),
                     CWnd::FromHandle(g.window));
  if (dialog.DoModal() != IDOK) return "";
  return std::string(dialog.GetPathName());
}

// The file is checked before the dialog opens, and the companions found by that check are
// remembered for the request.
void OpenSendDialog(const std::string& image) {
  ImageCheck check = CheckImageFile(image);
  if (!check.ok) {
    Warn(g.window, 319);
    return;
  }
  g_sendImage = image;
  g_sendCompanions = check.companions;
  Run(151, SendProc);
}

// Explains a posted result. A code without a row in the table, 0 among them, shows no message.
// Command 32776 is posted to the main window in either case, after the user has closed the
// message.
void ShowSendResult(int result) {
  const struct {
    int result, text;
  } texts[] = {{-28, 313},  {-27, 312}, {-26, 317}, {-25, 2057},
               {-24, 2056}, {-10, 254}, {-9, 316},  {kSendNotConnected, 128}};
  for (const auto& t : texts)
    if (t.result == result) Warn(g.window, t.text);
  PostMessageA(g.window, WM_COMMAND, 32776, 0);
}

}  // namespace console

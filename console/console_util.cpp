/*
 * Converts between the console's raw data and what its windows show or send: fixed-offset job and
 * writer records become views, and the views become rows of list text. Texts come through a lookup
 * passed in and number separators through an argument, so the row builders read no shared console
 * state. Some row texts are read back later: the job number and the sort order are recovered from
 * the strings the row builder made. The rest packs the window layout and job flags, checks image
 * files and parses typed numbers. The one process-wide effect is the brief switch of the numeric
 * locale while separators are read.
 */
#include "console_util.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dialogue.h"
#include "win32/byte_order.h"
#include "win32/path_parts.h"

namespace console {

// Matches whole arguments, case included. Unknown arguments are ignored, and a repeated one
// changes nothing.
Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (const std::string& a : args) {
    if (a == "-remove") s.remove = true;
    else if (a == "-k") s.kill = true;
    else if (a == "-i") s.invisible = true;
    else if (a == "-b") s.byToolkit = true;
  }
  return s;
}

WindowPos DefaultWindowPos(int desktopRight) {
  WindowPos p;
  p.words[1] = 10;
  // The clamp keeps a narrow desktop from giving a negative position: 1920 gives 1610, while 200
  // gives 0.
  p.words[2] = static_cast<int16_t>(std::max(0, desktopRight - 310));
  p.words[3] = 300;
  p.words[4] = 450;
  const int16_t jobs[] = {65, 120, 120, 85, 50, 50, 70, 70, 70, 80, 80, 150, 85};
  const int16_t writers[] = {260, 50, 70, 50, 80, 90, 100};
  const int16_t logs[] = {160, 300, 100, 100};
  std::copy(std::begin(jobs), std::end(jobs), p.words + kJobColumnsWord);
  std::copy(std::begin(writers), std::end(writers), p.words + kWriterColumnsWord);
  std::copy(std::begin(logs), std::end(logs), p.words + kLogColumnsWord);
  return p;
}

// Decodes the little-endian layout WindowPosToBytes writes. A zero in word 3 counts as no stored
// layout, so the default replaces every word, not just that one.
WindowPos WindowPosFromBytes(const std::string& bytes, int desktopRight, bool* useDefault) {
  WindowPos p;
  if (bytes.size() == kWindowPosWords * 2) {
    for (size_t i = 0; i < kWindowPosWords; ++i)
      p.words[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                        (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  // A value of another length is a damaged one: it gets the default too.
  *useDefault = bytes.size() != kWindowPosWords * 2 || p.words[3] == 0;
  if (*useDefault) return DefaultWindowPos(desktopRight);
  return p;
}

std::string WindowPosToBytes(const WindowPos& p) {
  std::string out(kWindowPosWords * 2, '\0');
  for (size_t i = 0; i < kWindowPosWords; ++i) {
    // Going through the unsigned type makes the shift well defined for negative words: -2 is
    // stored as FE FF and reads back as -2.
    auto w = static_cast<uint16_t>(p.words[i]);
    out[2 * i] = static_cast<char>(w & 0xFF);
    out[2 * i + 1] = static_cast<char>(w >> 8);
  }
  return out;
}

Separators LocaleSeparators() {
  Separators s;
  // setlocale acts on the whole process, so the user's locale is in force only while the
  // separators are read. The "C" locale is put back because printf-style output elsewhere, such as
  // in GroupedNumber, must keep '.' as its decimal point.
  setlocale(LC_NUMERIC, "");
  if (const lconv* l = localeconv()) {
    // The lconv strings may be overwritten by the next setlocale, so they are copied before the
    // locale is restored. An empty separator leaves the default in place.
    if (l->decimal_point && *l->decimal_point) s.decimal = l->decimal_point;
    if (l->thousands_sep && *l->thousands_sep) s.thousands = l->thousands_sep;
  }
  setlocale(LC_NUMERIC, "C");
  return s;
}

// Shows about three significant digits, cut off rather than rounded. 1,572,864 bytes are 1536 KB,
// so whole is 1 and hundredths 50, giving "1.50 MB" with a '.' separator.
std::string SizeText(uint64_t bytes, const Separators& sep) {
  uint64_t k = bytes / 1024;
  // A file of 1 to 1023 bytes shows as 1 KB, so that only an empty one shows 0 KB.
  if (bytes > 0 && k == 0) k = 1;
  char buf[64];
  if (k < 1000) {
    std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(k));
    return buf;
  }
  // The unit changes at 1000, not 1024, of the smaller one: 1000 KB shows as 0.97 MB and 1,024,000
  // KB as 0.97 GB. Megabytes therefore stay below 1000, and only gigabytes reach the grouping
  // below.
  const bool gigabytes = k >= 1024000;
  const uint64_t unit = gigabytes ? 1048576 : 1024;
  const uint64_t whole = k / unit;
  const uint64_t hundredths = (k % unit) * 100 / unit;
  std::string number;
  if (whole >= 1000) {
    std::snprintf(buf, sizeof buf, "%llu%s%03llu", static_cast<unsigned long long>(whole / 1000), sep.thousands.c_str(),
                  static_cast<unsigned long long>(whole % 1000));
    number = buf;
  } else {
    number = std::to_string(whole);
  }
  if (whole < 10) {
    std::snprintf(buf, sizeof buf, "%02llu", static_cast<unsigned long long>(hundredths));
    number += sep.decimal + buf;
  } else if (whole < 100) {
    number += sep.decimal + std::to_string(hundredths / 10);
  }
  return number + (gigabytes ? " GB" : " MB");
}

// Groups only the digits between an optional sign and the '.'; the rest is copied unchanged. The
// format must take one double, and its result is cut at 127 characters.
std::string GroupedNumber(double value, const char* format, const std::string& thousands) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, value);
  std::string s = buf;
  size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  size_t end = s.find('.', start);
  if (end == std::string::npos) end = s.size();
  std::string digits = s.substr(start, end - start), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever a multiple of three digits remains: 1234567 gets one before the
    // 2 and one before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += thousands;
    grouped += digits[i];
  }
  return s.substr(0, start) + grouped + s.substr(end);
}

std::string FileNamePart(const std::string& path) { return win32::PathName(path); }

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  std::string ext = (!extension.empty() && extension[0] == '.') ? extension.substr(1) : extension;
  const size_t nameStart = win32::PathNameStart(path);
  size_t dot = path.rfind('.');
  // A dot before the file name belongs to a folder, so "/a.b/disc" with "cue" becomes
  // "/a.b/disc.cue" instead of losing part of its path.
  if (dot == std::string::npos || dot < nameStart) return path + "." + ext;
  return path.substr(0, dot + 1) + ext;
}

std::string TrimRight(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool IsImageExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot != 4) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".CDI" || ext == ".ISO" || ext == ".NRG" || ext == ".CUE";
}

// Only paths ending in "cue", in any case, are examined; others return the default result at once.
// A sheet that opens but cannot be scanned is the one case that clears ok.
ImageCheck CheckImageFile(const std::string& path) {
  ImageCheck check;
  if (path.size() < 3) return check;
  std::string tail = path.substr(path.size() - 3);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail != "cue") return check;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return check;  // a sheet that cannot be opened passes
  std::fclose(f);
  netclient::CueSet set;
  if (!netclient::CueSheetScan(path, &set)) {
    check.ok = false;
    return check;
  }
  check.binary = set.binary;
  check.cdText = set.cdText;
  check.companions = !set.binary.empty() || !set.cdText.empty();
  return check;
}

int32_t I32(const uint8_t* r, size_t o) { return static_cast<int32_t>(win32::GetLe32(r + o)); }

uint64_t U64(const uint8_t* r, size_t o) { return win32::GetLe64(r + o); }

// Stops at the first NUL or at the full width, so a field filled to its last byte needs no
// terminator.
std::string Field(const uint8_t* r, size_t o, size_t width) {
  const char* p = reinterpret_cast<const char*>(r + o);
  return std::string(p, strnlen(p, width));
}

// Reads up to offset 239, so the caller must pass a record at least that long; no length is
// checked here.
JobView ReadJob(const uint8_t* r) {
  JobView j;
  j.number = I32(r, 0);
  j.copies = I32(r, 4);
  j.copied = I32(r, 8);
  j.speed = I32(r, 16);
  j.priority = I32(r, 20);
  j.imageSize = U64(r, 24);
  j.pictureSize = U64(r, 32);
  // Kept unsigned so that a date with the top bit set stays positive when LocalDate widens it to
  // 64 bits.
  j.date = static_cast<uint32_t>(I32(r, 40));
  j.state = I32(r, 44);
  j.medium = I32(r, 48);
  j.discType = I32(r, 52);
  j.flags = static_cast<uint32_t>(I32(r, 56));
  j.name = Field(r, 106, 101);
  j.user = Field(r, 207, 16);
  j.address = Field(r, 223, 16);
  return j;
}

namespace {
std::string LocalDate(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  char buf[96];
  // The locale's short date and time forms.
  std::strftime(buf, sizeof buf, "%x %X", &local);
  return buf;
}
}  // namespace

std::vector<std::string> JobRowTexts(const JobView& j, StringLookup s, const Separators& sep) {
  std::vector<std::string> t(13);
  char buf[64];
  // Brackets mark disc type 5, and JobNumberOfRow relies on them to tell such rows apart. Changing
  // this format means changing that parser too.
  std::snprintf(buf, sizeof buf, j.discType == 5 ? "[%d]" : "%d", j.number);
  t[0] = buf;
  static const int kStates[] = {450, 451, 452, 453, 454, 455};
  t[1] = j.state >= 0 && j.state <= 5 ? s(kStates[j.state]) : "?";
  t[2] = j.name;
  static const int kTypes[] = {456, 457, 458, 459, 460};
  t[3] = j.discType >= 0 && j.discType <= 4 ? s(kTypes[j.discType]) : j.discType == 5 ? "?" : s(461);
  t[4] = j.medium == 0 ? s(105) : s(107);
  t[5] = std::to_string(j.copies);
  t[6] = std::to_string(j.copied);
  // 0, 255 and 3 are shown by looked-up texts instead of their number; every other speed is
  // printed as a factor, such as 40X.
  if (j.speed == 0) t[7] = s(133);
  else if (j.speed == 255) t[7] = s(277);
  else if (j.speed == 3) t[7] = s(200) + "X";
  else t[7] = std::to_string(j.speed) + "X";
  t[8] = SizeText(j.imageSize, sep);
  t[9] = SizeText(j.pictureSize, sep);
  t[10] = j.user;
  t[11] = j.address;
  t[12] = LocalDate(j.date);
  return t;
}

// Yields an index from 0 to 3: priority 0 adds 1 and the flag bit adds 2, so both together give 3.
int JobIcon(const JobView& j) { return (j.priority == 0 ? 1 : 0) + ((j.flags & 0x8000000u) ? 2 : 0); }

// Reverses the first column of JobRowTexts. "[12]" loses its first character and atoi stops at the
// closing bracket, giving 12 with inTransfer true; empty text gives 0 and false. inTransfer may be
// null.
int JobNumberOfRow(const std::string& first, bool* inTransfer) {
  std::string s = first;
  bool bracketed = !s.empty() && !std::isdigit(static_cast<unsigned char>(s[0]));
  if (bracketed) s = s.substr(1);
  if (inTransfer) *inTransfer = bracketed;
  return std::atoi(s.c_str());
}

int CompareRowTexts(const std::string& a, const std::string& b, int column, bool jobsList, bool descending) {
  int r = 0;
  // The number, copies, copied and speed columns compare by value, so 9 sorts before 10. atoll
  // stops at the X of "40X", and a speed text with no leading digits counts as 0.
  if (jobsList && (column == 0 || (column >= 5 && column <= 7))) {
    long long x = column == 0 ? JobNumberOfRow(a, nullptr) : std::atoll(a.c_str());
    long long y = column == 0 ? JobNumberOfRow(b, nullptr) : std::atoll(b.c_str());
    r = x < y ? -1 : x > y ? 1 : 0;
  } else if (!(jobsList && (column == 8 || column == 9))) {
    r = strcasecmp(a.c_str(), b.c_str());
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  return descending ? -r : r;
}

WriterView ReadWriter(const uint8_t* r) {
  WriterView w;
  w.enabled = I32(r, 4) != 0;
  w.job = I32(r, 8);
  w.progress = I32(r, 12);
  w.speed = I32(r, 16);
  w.total = I32(r, 20);
  w.bad = I32(r, 24);
  w.seconds = I32(r, 28);
  w.capabilities = I32(r, 32);
  w.interfaceKind = I32(r, 36);
  w.cdWrite = I32(r, 40);
  w.cdRead = I32(r, 44);
  w.dvdWrite = I32(r, 48);
  w.dvdRead = I32(r, 52);
  w.realSpeed = I32(r, 56);
  w.name = Field(r, 98, 81);
  w.revision = Field(r, 179, 16);
  return w;
}

std::vector<std::string> WriterRowTexts(const WriterView& w, StringLookup s) {
  std::vector<std::string> t(7);
  char buf[64];
  t[0] = w.name;
  t[1] = w.job ? std::to_string(w.job) : "";
  // With a job, progress is a percentage when zero or more and a state code when negative;
  // unlisted negative codes share one text. Without a job only the waiting code shows anything.
  if (w.job) {
    switch (w.progress) {
      case -1: t[2] = s(239); break;
      case -2: t[2] = s(241); break;
      case -3: t[2] = s(242); break;
      case -4: t[2] = s(243); break;
      case -5: t[2] = s(1098); break;
      default:
        if (w.progress < 0) t[2] = s(266);
        else t[2] = std::to_string(w.progress) + "%";
    }
  } else if (w.progress == kWriterWaitingForDisc) {
    // Idle and passed over by the server's queue until a disc is put in.
    t[2] = s(337);
  }
  if (w.speed != 0) {
    t[3] = w.speed == 3 ? s(200) + "X" : std::to_string(w.speed) + "X";
    if (w.realSpeed != 0) {
      // realSpeed is in tenths, so 83 is appended as [8.3X].
      std::snprintf(buf, sizeof buf, " [%.1fX]", w.realSpeed / 10.0);
      t[3] += buf;
    }
  }
  t[4] = std::to_string(w.total);
  t[5] = std::to_string(w.bad);
  // Hours and minutes only, with the seconds dropped: 3725 gives 1:02. Hours are not wrapped into
  // days.
  std::snprintf(buf, sizeof buf, "%d:%02d", w.seconds / 3600, (w.seconds / 60) % 60);
  t[6] = buf;
  return t;
}

// Splits one value in two: bits 24 to 27 are the status code and the other bits the error.
// 0x82000001 gives code 2 and error 0x8F000001.
WriterStatus DecodeLastError(int32_t r) {
  WriterStatus s;
  const uint32_t u = static_cast<uint32_t>(r);
  s.code = static_cast<int>((u >> 24) & 0xF);
  // The code's bits are filled with ones so that the error does not vary with the status. If
  // nothing else is set, as in 0x03000000, there is no error and 0 is reported.
  uint32_t e = u | 0x0F000000u;
  s.error = e == 0x0F000000u ? 0 : static_cast<int32_t>(e);
  return s;
}

// Codes 3 and 6 share a text; 0 means the code has none.
int WriterStatusString(int code) {
  switch (code) {
    case 1: return 296;
    case 2: return 292;
    case 3:
    case 6: return 294;
    case 4: return 298;
    case 5: return 299;
    default: return 0;
  }
}

JobFlags SendJobFlags(uint32_t wf, int speed, bool verify) {
  JobFlags f;
  // Set before the early return, so verification is kept even when no other write flag is given.
  if (verify) f.first |= 0x8000000u;
  if (wf == 0) return f;
  f.first |= static_cast<uint32_t>(speed) & 0xFF;
  if (wf & kRw) f.first += 0xC00;
  if (wf & kCdText) f.first += 0x2000;
  if (wf & kPq) f.first += 0x100000;
  if (wf & kRaw) f.first += 0x200;
  if (wf & 32) f.first += 0x40000000;
  if (wf & kOptimize) f.first += 0x10000000;
  if (wf & kQuality) {
    static const uint32_t kLevels[] = {0xFE, 0xFF, 0, 1, 2};
    // The quality level takes over the low byte that held the speed, so that byte must be cleared
    // first. With low bits 3 and speed 40, the 40 is replaced by 1; indexes above 4 use the last
    // level.
    f.first &= ~0xFFu;
    f.first += 0x20000000;
    f.first |= kLevels[std::min<uint32_t>(wf & 7, 4)];
  }
  // Ranges from 4 to 7: the base 4 is present whenever any write flag is set.
  f.second = 4 + ((wf & kPostGap) ? 1 : 0) + ((wf & kTao) ? 2 : 0);
  return f;
}

// Trailing blanks are accepted, leading ones are not. Five digits allow up to 99999, hence the
// range check; port is written only on success.
bool ParsePort(const std::string& text, int* port) {
  int value = 0;
  if (!ParseCount(TrimRight(text), 5, &value) || TrimRight(text).empty()) return false;
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// Empty or blank text succeeds with 0, so callers that need a number must check for it. Keep
// digits at 9 or less, as ten could overflow the int.
bool ParseCount(const std::string& text, int digits, int* value) {
  std::string t = TrimRight(text);
  if (t.size() > static_cast<size_t>(digits)) return false;
  int v = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

std::vector<int> SpeedChoices(bool dvd) {
  if (dvd) return {1, 2, 3, 4, 5, 6, 8, 12, 16};
  return {1, 2, 4, 8, 10, 12, 16, 20, 24, 32, 40, 44, 48, 52};
}

}  // namespace console

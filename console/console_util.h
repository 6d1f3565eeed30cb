// The network console's pieces that need no window: its switches, the
// stored window position, the texts of its lists, the image check before a
// send, the flag words of a send, and the checks of numbers typed into its
// dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

// ---- command line -----------------------------------------------------------

struct Switches {
  bool remove = false, kill = false, invisible = false, byToolkit = false;
};
// Whole arguments after the program name; a switch inside another argument
// (a path holding "-k") is no switch.
Switches ParseSwitches(const std::vector<std::string>& argumentsAfterProgram);

// ---- window position (the 200-byte value "WindowPos") ---------------------

constexpr size_t kWindowPosWords = 100;
struct WindowPos {
  int16_t words[kWindowPosWords] = {};
  bool maximized() const { return words[0] == 1; }
  bool topmost() const { return words[5] == 1; }
};
// The default record for a desktop whose right edge is `desktopRight`.
WindowPos DefaultWindowPos(int desktopRight);
// Reads the stored bytes: a value of any other length than 200 bytes, or
// with width 0, gives the default record and `useDefault` set (the caller
// writes it back).
WindowPos WindowPosFromBytes(const std::string& bytes, int desktopRight, bool* useDefault);
std::string WindowPosToBytes(const WindowPos& pos);
inline constexpr int kJobColumnsWord = 10, kWriterColumnsWord = 30, kLogColumnsWord = 50;

// ---- texts ------------------------------------------------------------------

// The locale's separators (thousands, decimal); "," and "." when the
// locale gives none.
struct Separators {
  std::string thousands = ",", decimal = ".";
};
Separators LocaleSeparators();

// The size of the lists: "n KB", "1.50 MB", "12.3 GB", "1,234.5 GB"...
std::string SizeText(uint64_t bytes, const Separators& sep = Separators{});
// A number formatted with `format` ("%.0f") and the thousands separator
// before every group of three digits left of the decimal point.
std::string GroupedNumber(double value, const char* format, const std::string& thousands = ",");
// The part after the last "\" or "/" (empty when the path ends with one).
std::string FileNamePart(const std::string& path);
// Replaces the file name's extension (or appends one).
std::string ChangeExtension(const std::string& path, const std::string& extension);
std::string TrimRight(const std::string& text);

// A dropped or chosen image: exactly ".CDI", ".ISO", ".NRG" or ".CUE" (any
// case) after the last dot.
bool IsImageExtension(const std::string& path);

// The check before a send. A path that does not end in "cue" passes; a CUE
// sheet passes when its BINARY file (and a CD-TEXT file it names) exist and
// are not empty, looked up as written and else in the sheet's folder.
struct ImageCheck {
  bool ok = true;
  bool companions = false;  // a CUE sheet named a BIN or CD-TEXT file
  std::string binary, cdText;
};
ImageCheck CheckImageFile(const std::string& path);

// ---- records of the client library ----------------------------------------

inline constexpr size_t kJobRecord = 240, kWriterRecord = 196, kLogRecord = 244, kUserHostRecord = 96,
                        kServerInfoRecord = 1272, kSetupRecord = 5752;

int32_t I32(const uint8_t* record, size_t offset);
uint64_t U64(const uint8_t* record, size_t offset);
std::string Field(const uint8_t* record, size_t offset, size_t width);

struct JobView {
  int number = 0, copies = 0, copied = 0, speed = 0, priority = 0, state = 0, medium = 0, discType = 0;
  uint32_t flags = 0;
  uint64_t imageSize = 0, pictureSize = 0;
  int64_t date = 0;
  std::string name, user, address;
};
JobView ReadJob(const uint8_t* record);

// The texts of a job's row (13 columns) and its icon. `strings` gives the
// console's texts by number; dates use the local time.
using StringLookup = std::string (*)(int id);
std::vector<std::string> JobRowTexts(const JobView& job, StringLookup strings, const Separators& sep);
int JobIcon(const JobView& job);
// The number a row's first column stands for: "[12]" (a job being received)
// gives 12 with `inTransfer` set.
int JobNumberOfRow(const std::string& firstColumn, bool* inTransfer);

// The sort order of two rows' texts in one column: in the jobs list the job
// number, copies, copied and speed columns (0, 5, 6, 7) by their decimal
// value, the size columns (8, 9) as equal and the others as text without
// regard to case; in the other lists every column as such text. Negative,
// 0 or positive; `descending` reverses.
int CompareRowTexts(const std::string& a, const std::string& b, int column, bool jobsList, bool descending);

struct WriterView {
  bool enabled = false;
  int job = 0, progress = 0, speed = 0, total = 0, bad = 0, seconds = 0, capabilities = 0, interfaceKind = 0;
  int cdWrite = 0, cdRead = 0, dvdWrite = 0, dvdRead = 0, realSpeed = 0;
  std::string name, revision;
};
WriterView ReadWriter(const uint8_t* record);
// The progress value of an idle writer the server passes over because it
// holds no disc.
inline constexpr int kWriterWaitingForDisc = -6;
std::vector<std::string> WriterRowTexts(const WriterView& writer, StringLookup strings);

// ---- writer status from the last-error poll -------------------------------

struct WriterStatus {
  int code = 0;   // bits 24-27
  int32_t error;  // the value with those bits set; 0 when they were all
};
WriterStatus DecodeLastError(int32_t result);
// The status text's string number for codes 1-6; 0 for others.
int WriterStatusString(int code);

// ---- send request flags -----------------------------------------------------

enum WriteFlag : uint32_t {
  kTao = 64,
  kRaw = 128,
  kPostGap = 256,
  kPq = 512,
  kCdText = 1024,
  kRw = 2048,
  kQuality = 8,
  kOptimize = 16
};
struct JobFlags {
  uint32_t first = 0, second = 0;
};
JobFlags SendJobFlags(uint32_t writeFlags, int speed, bool verify);

// ---- numbers typed into dialogs -------------------------------------------

// A port: 1-65535 (an empty field is no port).
bool ParsePort(const std::string& text, int* port);
// A whole decimal number of at most `digits` digits (empty: 0).
bool ParseCount(const std::string& text, int digits, int* value);

// The speed list of a support: "Default"?, numbers, "2.4/3" (DVD), "Max".
std::vector<int> SpeedChoices(bool dvd);

}  // namespace console

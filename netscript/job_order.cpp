/*
 * Reads a job order file into a JobOrderOptions record and checks that the result fits on one
 * disc. ParseJobOrderFile walks the lines, hands each to the parser of the current section, and
 * then repeats this for the job files the FTP and HTTP downloads leave behind. Source lines become
 * records through AddLocalSource, and folders and wildcards go through SpanFolder, which calls
 * AddLocalSource again for each entry. These steps add up sizes, play times and label counts,
 * which SourceMixCheck and DiscSizeCheck judge at the end. Order matters: the disc type, source
 * type and flags of the order section steer how later label and source lines are read.
 */
#include "job_order.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch_errors.h"
#include "net/net.h"
#include "play_time.h"
#include "text_utils.h"
#include "win32/path_parts.h"

namespace qelnet_script {
namespace {

// Texts and names travel in one-byte length fields of the submit record.
constexpr size_t kMaxFieldLength = 255;

std::string Upper(std::string text) {
  // toupper is undefined for negative values, so a char above 127 has to pass through unsigned
  // char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Job paths are kept with "\" as separator; LocalPath turns them back before a file system call.
void ToBackslashes(std::string* text) { std::replace(text->begin(), text->end(), '/', '\\'); }

// The quoted value after `key` in `line`.
bool QuotedAfter(const std::string& line, const std::string& key, std::string* value) {
  size_t at = line.find(key);
  if (at == std::string::npos) return false;
  // Whatever stands between the key and the first quote is skipped, so blanks and the "=" need no
  // handling here. False when either quote is missing.
  return GetDelimitedText(line.substr(at + key.size()), '"', '"', value);
}

// The text after the first "=" behind `key`, to the line end.
bool NumberAfter(const std::string& line, const std::string& key, std::string* value) {
  size_t at = line.find(key);
  if (at == std::string::npos) return false;
  // The search starts behind the key, so an "=" in front of it is not mistaken for the separator.
  size_t eq = line.find('=', at + key.size());
  if (eq == std::string::npos) return false;
  *value = line.substr(eq + 1);
  while (!value->empty() && (value->back() == '\n' || value->back() == '\r')) value->pop_back();
  return true;
}

// Y or y sets the flag and another letter clears it. An empty value, or one that starts with a
// digit or sign, leaves the flag as it was.
void YesNo(const std::string& value, bool* flag) {
  if (!value.empty() && std::isalpha(static_cast<unsigned char>(value[0])))
    *flag = std::toupper(static_cast<unsigned char>(value[0])) == 'Y';
}

// Skips leading blanks and tabs, then cuts at the first character of `stops`, or at the end of the
// text if none follows. A blank line gives an empty word.
std::string FirstWord(const std::string& line, const char* stops) {
  size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = line.find_first_of(stops, begin);
  return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Reports the text itself, so callers only return their own code. 255 characters pass and 256 are
// refused, because the length must fit in one byte.
bool TooLong(const std::string& text, const char* what, int lineNumber) {
  if (text.size() <= kMaxFieldLength) return false;
  std::printf("\n**Error: %s on line %d is longer than %zu characters.\n\n", what, lineNumber, kMaxFieldLength);
  return true;
}

// Counts levels of a short or long name as the ISO name check does: -1 when
// it has an extension, then one per part between "\", "/" and ".".
int Levels(const std::string& name, size_t partLimit, const std::string& shown, bool* ok) {
  // With an extension the last part is the file name and adds no level: "README.TXT" counts -1 + 1
  // = 0 and "DOCS\README.TXT" counts -1 + 2 = 1. Without one each part counts, so "DOCS" gives 1.
  std::string rest = name;
  int levels = 0;
  size_t dot = rest.rfind('.');
  if (dot != std::string::npos) {
    // A `partLimit` of 0 switches off both length checks; ValidISOName uses that for the long
    // destination path, where only the number of levels matters.
    if (partLimit != 0 && rest.size() - dot - 1 > 3) {
      std::printf("\n**Error: The specified ISO file extension \"%s\" has more than 3 characters long.\n\n",
                  shown.c_str());
      *ok = false;
      return 0;
    }
    rest.resize(dot);
    levels = -1;
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/.", start);
    std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty parts are not counted, so a leading or doubled separator changes nothing:
    // "\DOCS\A.TXT" has the same level as "DOCS\A.TXT".
    if (!part.empty()) {
      if (partLimit != 0 && part.size() > partLimit) {
        std::printf("\n**Error: The specified ISO directory or file name \"%s\" has more than 8 characters long.\n\n",
                    shown.c_str());
        *ok = false;
        return 0;
      }
      ++levels;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return levels;
}

// Seconds since 1970, cut to 32 bits, or 0 when the file cannot be queried.
uint32_t BirthOrModificationTime(const std::string& path) {
  struct statx st;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return 0;
  // The kernel sets this bit only if the file system records a birth time; without it the
  // modification time stands in.
  if (st.stx_mask & STATX_BTIME) return static_cast<uint32_t>(st.stx_btime.tv_sec);
  return static_cast<uint32_t>(st.stx_mtime.tv_sec);
}

// The index is the disc type code that ParseOrderSection stores from its own list of the same
// names, so both lists must keep the same order. A code outside the list gives an empty text.
const char* DiscTypeName(uint32_t discType) {
  static const char* const kNames[] = {"CD-ROM", "CD-DA", "CD-XA", "CD-HYBRID", "DVD"};
  return discType < 5 ? kNames[discType] : "";
}

}  // namespace

// Looks at the last extension without regard to case. A name without a dot keeps the kind passed
// in, and an unknown extension makes it plain data.
uint32_t KindFromName(const std::string& name, uint32_t current) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return current;
  std::string ext = Lower(name.substr(dot + 1));
  // The kind is the position plus one, "cdi" giving 1 and "wma" giving 6, so the order of this
  // list must follow the kind codes. SourceMixCheck counts in an array of 7 that these values
  // index.
  static const char* const kKinds[] = {"cdi", "iso", "nrg", "mp3", "wav", "wma"};
  for (uint32_t i = 0; i < 6; ++i)
    if (ext == kKinds[i]) return i + 1;
  return kData;
}

// Path, name and kind are set together here so that they cannot drift apart; the kind depends on
// the name taken from the path.
void SourceData::SetSourcePath(const std::string& path) {
  sourcePath = path;
  sourceName = win32::PathName(path);
  kind = KindFromName(sourceName, kind);
}

// The match is exact, including case: "Red" gives 0xFF0000, while "red" and unknown names give 0,
// which is black.
uint32_t ColorFromName(const std::string& name) {
  struct Named {
    const char* name;
    uint32_t color;
  };
  static const Named kColors[] = {{"Red", 0xFF0000},    {"Green", 0x00FF00}, {"Blue", 0x0000FF},
                                  {"Yellow", 0xFFFF00}, {"White", 0xFFFFFF}, {"Brown", 0x660000}};
  for (const Named& c : kColors)
    if (name == c.name) return c.color;
  return 0;
}

// Takes the text between the first `open` and the next `close` behind it. The two may be the same
// character, which is why the second search starts one further on. An empty pair succeeds with an
// empty text, and on failure `out` keeps its old value.
bool GetDelimitedText(const std::string& text, char open, char close, std::string* out) {
  size_t first = text.find(open);
  if (first == std::string::npos) return false;
  size_t second = text.find(close, first + 1);
  if (second == std::string::npos) return false;
  *out = text.substr(first + 1, second - first - 1);
  return true;
}

// The inverse of ToBackslashes, needed before each stat, open or directory call, since "\" is an
// ordinary character in a POSIX file name.
std::string LocalPath(const std::string& sourcePath) {
  std::string path = sourcePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Checks the short name part by part and, if a destination is given, that both paths have the same
// depth: "DOCS\README.TXT" fits "\Documents\Read me first.txt", as both count 1. Without a
// destination no folder level may appear in the name.
bool ValidISOName(const std::string& isoName, const std::string* destination) {
  bool ok = true;
  int levels = Levels(isoName, 8, isoName, &ok);
  if (!ok) return false;
  if (destination != nullptr) {
    int destLevels = Levels(*destination, 0, *destination, &ok);
    if (destLevels != levels) {
      std::printf("\n**Error: The specified ISO path \"%s\" and Joliet path \"%s\" are not matched in levels.\n\n",
                  isoName.c_str(), destination->c_str());
      return false;
    }
  } else if (levels > 0) {
    std::printf("\n**Error: Expecting the specified ISO path \"%s\" contains only file name.\n\n", isoName.c_str());
    return false;
  }
  // Deeper paths are only warned about; the name still counts as valid.
  if (levels > 8)
    std::printf("\n*Warning: The specified ISO path \"%s\" has more than 8 directory levels.\n\n", isoName.c_str());
  return true;
}

// Both fetchers are handed the same `downloads` member, so what they keep there is shared between
// FTP and HTTP.
JobOrderOptions::JobOrderOptions(uint32_t debugLevel)
    : ftp(std::make_unique<FtpInterface>(&downloads, debugLevel)),
      http(std::make_unique<HttpInterface>(&downloads, debugLevel)),
      debugLevel_(debugLevel),
      debugSources_((debugLevel & 0x70) != 0) {}

// The body only writes the debug trace, one group of lines per record, labels before sources. The
// records themselves are released with their members after it has run.
JobOrderOptions::~JobOrderOptions() {
  // Each list is emptied from its first record on: the node goes, and with
  // it the record it holds.
  auto empty = [this](size_t count, uint32_t recordLevel, const char* recordTrace) {
    for (size_t i = 0; i < count; ++i) {
      if (debugLevel_ & 0x800) std::printf("_Debug_:DelFirstNode: delete the first node in the list.\n");
      if (debugLevel_ & 0x400) std::printf("_Debug_:~Node: delete Node.\n");
      if (debugLevel_ & recordLevel) std::printf("%s\n", recordTrace);
    }
  };
  empty(labels.size(), 0x80, "_Debug_:~LabelData: delete label data.");
  empty(sources.size(), 0x100, "_Debug_:~SourceData: delete src.");
}

// Call this after the push, since `count` is meant to be the size with the new record included.
void JobOrderOptions::TraceAppend(size_t count) const {
  if (debugLevel_ & 0x800) {
    std::printf("_Debug_:AppendNode: append new node to the end of the list, counter=%zu.\n", count);
  }
}

// Finds which key the line holds, then stores its value. Keys with a fixed range of values are
// checked at once. The numeric codes returned on failure are not free to change: ParseJobOrderFile
// compares several of them to decide whether a command line option makes the bad line harmless.
int JobOrderOptions::ParseOrderSection(const std::string& line, int n) {
  static const char* const kKeys[] = {"Username",
                                      "Password",
                                      "LocalServerLink",
                                      "Server",
                                      "Port",
                                      "SourceType",
                                      "VolumeName",
                                      "DiscType",
                                      "DiscSize",
                                      "WritingFlags",
                                      "WritingSpeed",
                                      "Quantity",
                                      "Compress",
                                      "Label",
                                      "CopyProtection",
                                      "PreserveTimestamp",
                                      "IgnoreInaccessibleFiles",
                                      "ResultReportType",
                                      "ResultReportDest"};
  std::string key;
  // The first key of the list found in the line wins. "LocalServerLink" must therefore stand
  // before "Server", which it contains, or its lines would be taken for a server name.
  for (const char* k : kKeys)
    if (line.find(k) != std::string::npos) {
      key = k;
      break;
    }
  // An unknown key is a warning and not an error, so the rest of the file is still read.
  if (key.empty()) {
    std::printf("\n*Warning: Encountered unsupported [ORDER] option \"%s\"\n", FirstWord(line, " \t=\r\n").c_str());
    return kOk;
  }
  std::string v;
  auto fail = [&](const char* name, int code) {
    std::printf("\n**Error: Unable to parse %s specified in JobOrderFile on line %d.\n", name, n);
    return code;
  };
  // Shared by the Y/N keys. The cast makes both returns an int, as a lambda with several returns
  // must deduce a single type.
  auto yesNo = [&](bool* flag, int code) {
    if (!QuotedAfter(line, key, &v)) return fail(key == "PreserveTimestamp" ? "PreservedTimestamp" : key.c_str(), code);
    YesNo(v, flag);
    return int(kOk);
  };
  if (key == "Username") {
    if (!QuotedAfter(line, key, &v)) return fail("Username", 100);
    userName = v;
  } else if (key == "Password") {
    if (!QuotedAfter(line, key, &v)) return fail("Password", 101);
    password = v;
  } else if (key == "LocalServerLink") {
    return yesNo(&localServerLink, 130);
  } else if (key == "Server") {
    if (!QuotedAfter(line, key, &v)) return fail("Server", 102);
    serverName = v;
    // The name is resolved while parsing, so an unknown host stops the job here unless the server
    // was also given on the command line. The address stays in network order.
    in_addr address{};
    if (!qelnet::ResolveHost(v, &address, nullptr)) {
      std::printf("\n**Error: Unknown host \"%s\" specified in JobOrderFile.\n", v.c_str());
      return kHostUnknown;
    }
    serverAddress = address.s_addr;
    serverIsLocal = IsLocalServerAddress(address.s_addr);
  } else if (key == "Port") {
    if (!NumberAfter(line, key, &v)) return fail("Port", 103);
    // Text that is not numeric leaves the port as it was, without a message.
    if (IsNumeric(v)) port = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
  } else if (key == "SourceType") {
    if (!QuotedAfter(line, key, &v)) {
      std::printf("Error: Unable to parse SourceType specified in JobOrderFile on line %d.\n", n);
      return 124;
    }
    std::string t = Lower(v);
    if (t == "cdi") sourceType = kImageCdi;
    else if (t == "iso") sourceType = kImageIso;
    else if (t == "nrg") sourceType = kImageNrg;
    else if (t == "*") sourceType = kAnyFiles;
    else {
      std::printf("\n**Error: Unsupported SourceType %s.\n", v.c_str());
      return kImageTypeNotSupported;
    }
  } else if (key == "VolumeName") {
    if (!QuotedAfter(line, key, &v)) return fail("VolumeName", 104);
    if (TooLong(v, "VolumeName", n)) return 104;
    volumeName = v;
  } else if (key == "DiscType") {
    if (!QuotedAfter(line, key, &v)) return fail("DiscType", 105);
    std::string t = Upper(v);
    static const char* const kTypes[] = {"CD-ROM", "CD-DA", "CD-XA", "CD-HYBRID", "DVD"};
    uint32_t code = kDiscUnsupported;
    // The position in the list becomes the disc type, for example 4 for "DVD".
    for (uint32_t i = 0; i < 5; ++i)
      if (t == kTypes[i]) code = i;
    if (code == kDiscUnsupported) {
      std::printf("\n**Error: Unsupported DiscType %s.\n", v.c_str());
      return kDiscTypeNotSupported;
    }
    discType = code;
    // A size still at the CD value of 360000 blocks is raised to the DVD value, while another
    // DiscSize read earlier is kept. The seconds follow at 75 blocks each: 2304000 / 75 = 30720.
    if (discType == kDvd && discSize == 360000) {
      discSize = 2304000;
      discSeconds = static_cast<uint32_t>(discSize / 75);
    }
  } else if (key == "DiscSize") {
    if (!NumberAfter(line, key, &v)) return fail("DiscSize", 127);
    if (IsNumeric(v)) {
      discSize = std::strtoll(v.c_str(), nullptr, 10);
    } else {
      // The fallback depends on the disc type read so far, so a DiscType line has to come first to
      // get the DVD size here.
      discSize = discType == kDvd ? 2304000 : 360000;
      std::printf("\n*Warning: Input VolumeSize is NULL, default volumeSize to %lld.\n\n",
                  static_cast<long long>(discSize));
    }
    // DiscSizeCheck compares play time with this value, so it must be renewed whenever discSize
    // changes: 360000 blocks give 4800 seconds, or 80 minutes.
    discSeconds = static_cast<uint32_t>(discSize / 75);
  } else if (key == "WritingFlags") {
    if (!QuotedAfter(line, key, &v)) return fail("WritingFlags", 125);
    SetWritingFlags(v, &writingFlags);  // a refused letter is reported, the line stands
  } else if (key == "WritingSpeed") {
    if (!NumberAfter(line, key, &v)) return fail("WritingSpeed", 107);
    if (IsNumeric(v)) {
      writingSpeed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      std::printf("\n*Warning: Input writing speed is NOT numeric, default writing speed to 0.\n\n");
      writingSpeed = 0;
    }
  } else if (key == "Quantity") {
    if (!NumberAfter(line, key, &v)) return fail("Quantity", 106);
    if (IsNumeric(v)) {
      quantity = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      std::printf("\n*Warning: Input quantity is NOT numeric. Default quantity set to 1.\n\n");
      quantity = 1;
    }
  } else if (key == "Compress") {
    return yesNo(&compress, 108);
  } else if (key == "Label") {
    return yesNo(&label, 109);
  } else if (key == "CopyProtection") {
    return yesNo(&copyProtection, 110);
  } else if (key == "PreserveTimestamp") {
    return yesNo(&preserveTimestamp, 128);
  } else if (key == "IgnoreInaccessibleFiles") {
    return yesNo(&ignoreInaccessibleFiles, 129);
  } else if (key == "ResultReportType") {
    if (!NumberAfter(line, key, &v)) return fail("ResultReportType", 111);
    if (IsNumeric(v)) {
      resultReportType = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      std::printf("\n*Warning: Input ResultReportType is NOT numeric, default ResultReportType to %d.\n\n", 0);
      resultReportType = 0;
    }
  } else if (key == "ResultReportDest") {
    if (!QuotedAfter(line, key, &v)) return fail("ResultReportDest", 112);
    // The length is checked before the value is stored, as this text also has to fit a one-byte
    // length field.
    if (TooLong(v, "ResultReportDest", n)) return 112;
    resultReportDest = v;
  }
  return kOk;
}

// Builds one label record from a line of the form type, Data and font tags. Faults in the type
// count or the data end the job, while faults in the font tags only bring a warning and leave the
// default in place.
int JobOrderOptions::ParseLabelSection(const std::string& line, int n) {
  // Label lines have no effect unless a Label option has already set the flag, so the order
  // section must come before the label section.
  if (!label) return kOk;
  LabelData record;
  std::string name = FirstWord(line, " \t=\r\n");
  struct Word {
    const char* word;
    uint32_t kind;
  };
  static const Word kWords[] = {{"Text", kLabelText},
                                {"SerialNo", kLabelSerialNo},
                                {"UPC", kLabelUpc},
                                {"Image", kLabelImage},
                                {"ProductKey", kLabelProductKey}};
  for (const Word& w : kWords)
    if (!name.empty() && name.find(w.word) != std::string::npos) {
      record.kind = w.kind;
      break;
    }
  if (record.kind == 0) {
    std::printf("\n*Warning: Ignored unknown [LABEL] type \"%s\" specified in JobOrderFile.\n", name.c_str());
    return kOk;
  }
  // Each of the three limited kinds has its own counter, tested before it is raised: the first
  // label sees 0 and passes, the second sees 1 and is refused. Text and serial number labels may
  // repeat.
  if (record.kind == kLabelUpc && upcLabels++ > 0) {
    std::printf("\n**Error: Too many UPC labels are specified.\n         Only one is allowed at a time.\n\n");
    return kSecondUpcLabel;
  }
  if (record.kind == kLabelImage && imageLabels++ > 0) {
    std::printf("\n**Error: Too many Image labels are specified.\n         Only one is allowed at a time.\n\n");
    return kSecondImageLabel;
  }
  if (record.kind == kLabelProductKey && productKeyLabels++ > 0) {
    std::printf("\n**Error: Too many product-key labels are specified.\n         Only one is allowed at a time.\n\n");
    return kSecondProductKeyLabel;
  }
  // For these two kinds Data names a file and is required; for the others it is the text itself
  // and may be left out.
  const bool file = record.kind == kLabelImage || record.kind == kLabelProductKey;
  size_t dataAt = line.find("Data:");
  if (dataAt != std::string::npos) {
    if (!GetDelimitedText(line.substr(dataAt + 5), '"', '"', &record.data)) {
      std::printf("\n**Error: Unable to parse label Data on line %d.\n", n);
      return 113;
    }
    if (file) ToBackslashes(&record.data);
  } else if (file) {
    // A file label without a file has nothing to print.
    std::printf("\n**Error: Unable to parse label Data on line %d.\n", n);
    return 113;
  }
  if (!file && TooLong(record.data, "Label text", n)) return 113;
  if (record.kind == kLabelImage) {
    // Searching for the last "\" or "." keeps a dot in a folder name from counting as the
    // extension: "art.v2\cover" yields "cover", which the next test refuses. The comparison is
    // case sensitive, so only lower case extensions pass.
    size_t mark = record.data.find_last_of("\\.");
    if (mark == std::string::npos) {
      std::printf("\n**Error: Cannot determine file extention type for \"%s\" specified in JobOrderFile.",
                  record.data.c_str());
      return 113;
    }
    std::string type = record.data.substr(mark + 1);
    if (type != "bmp" && type != "gif" && type != "prn" && type != "jpg" && type != "jpeg") {
      std::printf("\n**Error: Invalid image label file \"%s\" specified in JobOrderFile.", record.data.c_str());
      std::printf(
          "\n         Image label file must have an extension of \"bmp\", \"gif\", \"prn\", \"jpg\", or \"jpeg\".\n");
      return 113;
    }
  }
  if (file) {
    const char* what = record.kind == kLabelImage ? "Image" : "ProductKey";
    struct stat st;
    std::string path = LocalPath(record.data);
    if (::stat(path.c_str(), &st) != 0) {
      std::printf("\n**Error: %s label file %s does not exist, errno = %d.\n\n", what, record.data.c_str(), errno);
      return kFileNotFound;
    }
    // For a file label the length is the size of the file; for a text label it is the number of
    // characters, set further down.
    record.dataLength = static_cast<uint32_t>(st.st_size);
    if (record.kind == kLabelProductKey) {
      std::FILE* keys = std::fopen(path.c_str(), "r");
      if (keys == nullptr) {
        std::printf("\n**Error: Cannot open %s product-key label file for verifying, errno = %d.\n\n",
                    record.data.c_str(), errno);
        return kFileNotFound;
      }
      // Each successful fgets adds one key, so a line of up to 98 characters with its newline
      // counts once, and so does a blank line. SourceMixCheck compares the total with the
      // quantity.
      char piece[100];
      while (std::fgets(piece, sizeof piece, keys) != nullptr) ++productKeys;
      std::fclose(keys);
    }
  } else {
    record.dataLength = static_cast<uint32_t>(record.data.size());
    std::string v;
    size_t at;
    if ((at = line.find("FontName:")) != std::string::npos) {
      // The length test runs only on a name that was parsed, and a name that is too long falls
      // into the same warning as a missing quote, so the default font remains.
      if (GetDelimitedText(line.substr(at + 9), '"', '"', &v) && !TooLong(v, "FontName", n)) record.fontName = v;
      else std::printf("\n*Warning: Unable to parse label FontName.  FontName will be defaulted....\n");
    }
    if ((at = line.find("FontSize:")) != std::string::npos) {
      // The size is not quoted, so it runs to the closing ">": "<FontSize:12>" gives "12". Without
      // a ">" the value is empty.
      size_t end = line.find('>', at);
      v = end == std::string::npos ? "" : line.substr(at + 9, end - at - 9);
      if (IsNumeric(v)) record.fontSize = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
      else std::printf("\n*Warning: Unable to parse label FontSize.  FontSize will be defaulted....\n");
    }
    if ((at = line.find("FontColor:")) != std::string::npos) {
      if (GetDelimitedText(line.substr(at + 10), '"', '"', &v)) record.fontColor = ColorFromName(v);
      else std::printf("\n*Warning: Unable to parse label FontColor.  FontColor will be defaulted....\n");
    }
    if ((at = line.find("FontBold:")) != std::string::npos) {
      // An empty value is refused here because the next line reads its first character.
      if (GetDelimitedText(line.substr(at + 9), '"', '"', &v) && !v.empty())
        record.bold = std::toupper(static_cast<unsigned char>(v[0])) == 'Y';
      else std::printf("\n*Warning: Unable to parse label FontBold.  FontBold will be defaulted....\n");
    }
    if ((at = line.find("FontItalic:")) != std::string::npos) {
      if (GetDelimitedText(line.substr(at + 11), '"', '"', &v) && !v.empty())
        record.italic = std::toupper(static_cast<unsigned char>(v[0])) == 'Y';
      else std::printf("\n*Warning: Unable to parse label FontItalic.  FontItalic will be defaulted....\n");
    }
    // Covers both a missing FontName tag and one that was refused or empty.
    if (record.fontName.empty()) record.fontName = "Courier";
  }
  labels.push_back(record);
  TraceAppend(labels.size());
  return kOk;
}

// Reads the optional destination tags first and Src last, because the source record must be
// complete before AddLocalSource files it or copies its destination to the entries of a folder. If
// a line has both DestDir and DestFile, DestDir is used.
int JobOrderOptions::ParseSourcesSection(const std::string& line, int n) {
  SourceData source;
  std::string v;
  size_t at;
  if ((at = line.find("DestDir:")) != std::string::npos) {
    if (!GetDelimitedText(line.substr(at + 8), '"', '"', &v)) {
      std::printf("\n**Error: Unable to parse <DestDir: > tag on line %d.\n\n", n);
      return 120;
    }
    ToBackslashes(&v);
    if (v.empty()) {
      std::printf("\n**Error: Unable to make compatible path for <DestDir: > tag on line %d.\n\n", n);
      return 120;
    }
    if (TooLong(v, "DestDir", n)) return 120;
    source.destination = v;
    source.destinationType = kDestinationFolder;
  } else if ((at = line.find("DestFile:")) != std::string::npos) {
    if (!GetDelimitedText(line.substr(at + 9), '"', '"', &v)) {
      std::printf("\n**Error: Unable to parse <DestFile: > tag on line %d.\n\n", n);
      return 121;
    }
    ToBackslashes(&v);
    // A lone "\" names the root and no file, so it is refused here, though DestDir accepts it.
    if (v.empty() || v == "\\") {
      std::printf("\n**Error: Unable to make compatible path for <DestFile: > tag on line %d.\n\n", n);
      return 121;
    }
    if (TooLong(v, "DestFile", n)) return 121;
    source.destination = v;
    source.destinationType = kDestinationFile;
  }
  if ((at = line.find("DestISOName:")) != std::string::npos) {
    if (!GetDelimitedText(line.substr(at + 12), '"', '"', &v)) {
      std::printf("\n**Error: Unable to parse <DestISOName: > tag on line %d.\n\n", n);
      return 122;
    }
    // The destination must already be parsed at this point, as the short name is compared with it
    // level by level. Both separators are accepted by the check, so the conversion to "\" can wait
    // until after it.
    if (!ValidISOName(v, source.destinationType != kDestinationNone ? &source.destination : nullptr))
      return kInvalidIsoName;
    ToBackslashes(&v);
    if (TooLong(v, "DestISOName", n)) return 122;
    source.isoName = v;
  }
  // Pause lengths are read only once the disc type is known to be CD-DA; for other types the tag
  // is passed over. A value that is not numeric keeps the default.
  if (discType == kCdDa && (at = line.find("PauseLength:")) != std::string::npos) {
    size_t end = line.find('>', at);
    v = end == std::string::npos ? "" : line.substr(at + 12, end - at - 12);
    if (IsNumeric(v)) source.pauseLength = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    else std::printf("\n*Warning: Unable to parse Pauselength.\n          Default to %d seconds on line %d.\n\n", 2, n);
  }
  // A line without a source adds no record and is no error, though its other tags have been
  // checked by now.
  if ((at = line.find("Src:")) == std::string::npos) return kOk;
  if (!GetDelimitedText(line.substr(at + 4), '"', '"', &v)) {
    std::printf("\n**Error: Unable to parse <Src: > tag on line %d.\n\n", n);
    return 119;
  }
  // This test must come before ToBackslashes, which would destroy the slashes of the URL. The
  // scheme is matched in lower case only.
  if (v.rfind("ftp://", 0) == 0 || v.rfind("http://", 0) == 0) {
    // The downloaded files come back as lines of a generated job file.
    const bool isFtp = v[0] == 'f';
    SourceFetcher* fetcher = isFtp ? static_cast<SourceFetcher*>(ftp.get()) : http.get();
    int rc = fetcher->Download(v, source.destinationType, source.destination, source.pauseLength, discType);
    // The pending flag makes ParseJobOrderFile read the fetcher's job file once the current file
    // is finished. A failed download leaves it unset.
    if (rc == kOk) (isFtp ? ftpPending : httpPending) = true;
    return rc;
  }
  ToBackslashes(&v);
  source.SetSourcePath(v);
  return AddLocalSource(source, n);
}

// Turns a path into records. A file or folder entry is appended and added to the totals, a folder
// is handed to SpanFolder, and a path that does not exist but holds a "*" is treated as a pattern.
// Since SpanFolder calls back here for each entry, whole trees are covered by this recursion.
int JobOrderOptions::AddLocalSource(SourceData source, int n) {
  const std::string& v = source.sourcePath;
  const std::string path = LocalPath(v);
  // A path ending in "." stands for a folder's own entry, as SpanFolder builds it from "data" to
  // "data\.". It is never passed to stat, so `st` must not be read for it; the tests below check
  // this flag first.
  const bool folderEntry = !v.empty() && v.back() == '.';
  struct stat st;
  // stat is tried before the wildcard, so an existing file with a "*" in its name is taken as that
  // file.
  if (!folderEntry && ::stat(path.c_str(), &st) != 0) {
    // errno is saved at once because the printf before strerror may change it.
    int error = errno;
    size_t star = v.find('*');
    if (star != std::string::npos) {
      // Drops the "*" and the separator before it: "data\*.txt" has its star at 5 and gives
      // "data". A star at the very start gives an empty folder, which SpanFolder opens as ".".
      std::string folder = v.substr(0, star == 0 ? 0 : star - 1);
      return SpanFolder(folder, v, source, n);
    }
    std::printf("\n**Error: Specified invalid source \"%s\" on line %d.", v.c_str(), n);
    std::printf("\n         %s\n\n", std::strerror(error));
    return kFileNotFound;
  }
  if (folderEntry || S_ISREG(st.st_mode)) {
    if (!folderEntry && ::access(path.c_str(), R_OK) != 0) {
      std::printf("\n**Error: Read access denied on Src %s.\n\n", v.c_str());
      return kFileAccessDenied;
    }
    if (TooLong(source.sourceName, "Source file name", n)) return 119;
    // A folder entry takes no space of its own, and its `st` was never filled.
    source.size = folderEntry ? 0 : static_cast<uint64_t>(st.st_size);
    if (!folderEntry && source.sourceName.size() > 1 && source.sourceName[0] == '.') source.attributes |= 1;
    if (preserveTimestamp) source.creationTime = BirthOrModificationTime(path);
    // On an audio CD the length of a track counts and not the size of its file, so compressed
    // audio is converted to the bytes it will fill. Everything else counts by file size.
    if (discType != kCdDa) {
      accumulatedSize += source.size;
    } else if (source.kind == kMp3 || source.kind == kWav || source.kind == kWma) {
      int64_t seconds = source.kind == kMp3   ? Mp3PlayTime(path, debugSources_)
                        : source.kind == kWav ? WavPlayTime(path)
                                              : WmaPlayTime(path);
      // A play time of 0 or less adds nothing to the totals, but the file is still listed. A track
      // of 180 seconds adds 180 * 176400 = 31752000 bytes.
      if (seconds > 0) {
        accumulatedPlayTime += static_cast<uint64_t>(seconds);
        accumulatedSize += static_cast<uint64_t>(seconds) * 176400;
      }
    } else {
      accumulatedSize += source.size;
    }
    sources.push_back(source);
    TraceAppend(sources.size());
    return kOk;
  }
  // Reading the names needs read permission on the folder and reaching the entries needs execute
  // permission, so both are tested.
  if (S_ISDIR(st.st_mode)) {
    if (::access(path.c_str(), R_OK | X_OK) != 0) {
      std::printf("\n**Error: Read access denied on Src %s.\n\n", v.c_str());
      return kFolderAccessDenied;
    }
    // A whole folder cannot go into a single destination file, so this is refused before any entry
    // is added.
    if (source.destinationType == kDestinationFile) {
      std::printf(
          "\n**Error: Src and Dest are mismatched.\n"
          "         Source is a directory, but Destination is not a directory.\n\n");
      return kSourceDestinationMismatch;
    }
    return SpanFolder(v, v + "\\*", source, n);
  }
  // stat follows links, so what arrives here is neither a file nor a folder, for example a pipe or
  // a device.
  std::printf("\n**Error: Unrecognized Src data type.\n\n");
  return kSourceTypeUnknown;
}

// Adds each entry of `folder` that matches the last part of `pattern`, with a destination derived
// from the source line. The first entry that fails ends the walk, and records added before it stay
// in the list.
int JobOrderOptions::SpanFolder(const std::string& folder, const std::string& pattern, const SourceData& line, int n) {
  std::string local = LocalPath(folder);
  DIR* dir = ::opendir(local.empty() ? "." : local.c_str());
  if (dir == nullptr) {
    std::printf("\n**Error: Failed to span directory %s, errno = %d\n\n", folder.c_str(), errno);
    return kSpanFolder;
  }
  // Only the part behind the last "\" is matched: "data\*.txt" gives "*.txt".
  const std::string namePattern = pattern.substr(
      pattern.find_last_of('\\') == std::string::npos ? 0 : pattern.find_last_of('\\') + 1);
  // The names are gathered and the directory closed before an entry is handled, so the recursion
  // into subfolders does not pile up open directories.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
        ::fnmatch(namePattern.c_str(), e->d_name, 0) == 0)
      names.push_back(e->d_name);
  ::closedir(dir);
  // readdir returns names in no fixed order; sorting gives the same job for the same folder each
  // time. The order is by byte value, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  // The folder's own entry comes first and carries the folder itself.
  if (::fnmatch(namePattern.c_str(), ".", 0) == 0) names.insert(names.begin(), ".");
  for (const std::string& name : names) {
    // The folder's own entry has no place on an audio CD.
    if (name == "." && discType == kCdDa) continue;
    // Source paths are "\" separated: a name holding one cannot be carried.
    if (name.find('\\') != std::string::npos) {
      std::printf(
          "\n**Error: The file name \"%s\" in the folder %s holds a backslash (\\),\n"
          "         which a job cannot carry. Rename it or leave it out.\n\n",
          name.c_str(), folder.c_str());
      return kSpanFolder;
    }
    // The entry is joined with "\" like other job paths, and LocalPath converts it for stat.
    std::string full = folder + "\\" + name;
    struct stat st;
    if (::stat(LocalPath(full).c_str(), &st) != 0) {
      int error = errno;
      std::printf("\n**Error: Specified invalid source \"%s\" on line %d.", full.c_str(), n);
      std::printf("\n         %s\n\n", std::strerror(error));
      return kFileNotFound;
    }
    const bool sub = S_ISDIR(st.st_mode);
    // On an audio CD, files that do not fit the source type are left out silently or with a debug
    // message. Folders are not filtered, so matching files deeper in the tree are still found.
    if (discType == kCdDa && S_ISREG(st.st_mode)) {
      std::string ext = Lower(name.size() >= 3 ? name.substr(name.size() - 3) : name);
      // For an ISO or unsupported source type every file passes here; SourceMixCheck later refuses
      // that combination with CD-DA and reports it.
      bool fits = sourceType == kImageIso || sourceType == kSourceUnsupported ||
                  (sourceType == kAnyFiles && (ext == "mp3" || ext == "wav" || ext == "wma")) ||
                  (sourceType == kImageCdi && ext == "cdi") || (sourceType == kImageNrg && ext == "nrg");
      if (!fits) {
        if (debugSources_)
          std::printf(
              "\n*Warning: Ignore file whose extension does not fit the image type.\n"
              "          volumeType = \"CD-DA\", fileName = \"%s\".\n\n",
              name.c_str());
        continue;
      }
    }
    // The entry is made as its own source line would make it, but from the
    // name as it is: quotes and other characters of the name stay whole.
    SourceData source;
    // Files keep the destination folder of the line and subfolders extend it: with DestDir
    // "\docs", "a.txt" goes to "\docs" and the folder "img" to "\docs\img", which its own entries
    // then inherit through the recursion.
    if (line.destinationType == kDestinationFolder) {
      source.destinationType = kDestinationFolder;
      source.destination = sub ? line.destination + "\\" + name : line.destination;
    } else if (line.destinationType == kDestinationNone && sub) {
      source.destinationType = kDestinationFolder;
      source.destination = "\\" + name;
    }
    if (source.destinationType == kDestinationFolder && TooLong(source.destination, "DestDir", n)) return 120;
    // Each entry starts as a fresh record, so the pause of the line has to be copied over.
    if (discType == kCdDa) source.pauseLength = line.pauseLength;
    source.SetSourcePath(full);
    // For a subfolder this leads back into SpanFolder one level down.
    int rc = AddLocalSource(source, n);
    if (rc != kOk) return rc;
  }
  return kOk;
}

// Checks that the kinds of the collected sources suit the disc type and source type, and that
// there are enough product keys. It needs the final quantity, so command line values must be in
// place before the call.
int JobOrderOptions::SourceMixCheck(bool forced) {
  uint32_t count[7] = {};
  for (const SourceData& s : sources)
    if (s.kind < 7) ++count[s.kind];
  const uint32_t audio = count[kMp3] + count[kWav] + count[kWma];
  int rc = kOk;
  // An image job consists of the one image and nothing else. `others` is the count of sources of
  // different kinds, and either fault returns the same code.
  auto exactlyOne = [&](uint32_t kind, const char* name, uint32_t others) {
    if (count[kind] != 1) {
      std::printf(
          "\n**Error: Invalid number of %s file(s) are specified.\n"
          "         Number of %s file(s) specified are %d.\n\n",
          name, name, count[kind]);
      return int(kImageTypeNotSupported);
    }
    if (others != 0) {
      std::printf(
          "\n**Error: Cannot specified other file types, other than %s,\n"
          "         while specifying image type as \"%s\".\n\n",
          name, name);
      return int(kImageTypeNotSupported);
    }
    return int(kOk);
  };
  if (discType == kCdDa) {
    if (sourceType == kAnyFiles) {
      if (audio < 1) {
        std::printf("\n**Error: No MP3/WAV/WMA file(s) are found for \"CD-DA\" volume type.\n\n");
        rc = kImageTypeNotSupported;
      } else if (audio > 99) {
        // An audio CD can hold at most 99 tracks.
        std::printf("\n**Error: Number of MP3/WAV/WMA file(s) are exceeded the maximum of %d.\n\n", 99);
        rc = kTooManyAudioFiles;
      } else if (count[kData] + count[kCdi] + count[kIso] != 0) {
        std::printf(
            "\n**Error: Cannot specified other file types, other than MP3/WAV/WMA,\n"
            "         while specifying volume type as \"CD-DA\" and image type as \"*\".\n\n");
        rc = kImageTypeNotSupported;
      }
    } else if (sourceType == kImageCdi) {
      rc = exactlyOne(kCdi, "CDI", count[kData] + count[kIso] + audio);
    } else if (sourceType == kImageNrg) {
      rc = exactlyOne(kNrg, "NRG", count[kData] + count[kCdi] + count[kIso] + audio);
    } else {
      std::printf(
          "\n**Error: Specified volumne type and image type are mismatched.\n"
          "         The specified volume Type is \"CD-DA\",\n"
          "         but the specified image type is not \"CDI\", \"NRG\" or \"*\".\n\n");
      rc = kImageTypeNotSupported;
    }
  } else if (discType == kCdHybrid) {
    // The order parser accepts this type by name, so the refusal happens here.
    std::printf("\n**Error: Specified unsupport volume type (%d).", discType);
    rc = kDiscTypeNotSupported;
  } else {
    // Working from the full count means that each record besides the image is in the way,
    // including a folder's own entry.
    const uint32_t all = static_cast<uint32_t>(sources.size());
    if (sourceType == kImageCdi) rc = exactlyOne(kCdi, "CDI", all - count[kCdi]);
    else if (sourceType == kImageIso) rc = exactlyOne(kIso, "ISO", all - count[kIso]);
    else if (sourceType == kImageNrg) rc = exactlyOne(kNrg, "NRG", all - count[kNrg]);
    else if (sourceType != kAnyFiles) {
      std::printf(
          "\n**Error: Specified volume type and image type are mismatched.\n"
          "         The specified volume Type is \"%s\",\n"
          "         but the specified image type is not \"CDI\", \"ISO\", or \"*\".\n\n",
          DiscTypeName(discType));
      rc = kImageTypeNotSupported;
    }
  }
  // With 40 keys and a quantity of 50 the job fails unless it is forced. This code replaces one
  // set by the checks above, though their messages have been printed.
  if (productKeyLabels > 0 && productKeys < quantity) {
    if (forced) {
      std::printf(
          "\n*Warning: Number of product keys (%d) are less than the number of quantity (%d) specified,\n"
          "          but the -F forced flag was issued to override it....\n\n",
          productKeys, quantity);
    } else {
      std::printf(
          "\n**Error: Number of product keys (%d) are less than the number of quantity (%d) specified.\n"
          "         If want to force this operation, then use the -F flag\n\n",
          productKeys, quantity);
      rc = kTooFewProductKeys;
    }
  }
  return rc;
}

// Measures blocks for data discs and images, and play time for audio tracks. Both keep 4 seconds
// free for the table of contents.
bool JobOrderOptions::DiscSizeCheck() {
  const bool image = sourceType == kImageCdi || sourceType == kImageIso || sourceType == kImageNrg;
  if (discType == kCdRom || discType == kDvd || (discType == kCdDa && image)) {
    const int64_t blockSize = discType == kCdDa ? 2324 : 2048;
    const int64_t blocks = static_cast<int64_t>(accumulatedSize / blockSize);
    // The 300 blocks are 4 seconds of 75 blocks. With a size of 360000 the largest total that
    // passes is 359699 blocks, as the comparison is strict.
    if (blocks + 300 < discSize) return true;
    if (discType == kCdDa)
      std::printf(
          "\n**Error: Total file size is exceeding the volume size.\n"
          "          (4 seconds for TOC size have been substracted from available space).\n");
    else
      std::printf(
          "\n**Error: Total file size is exceeding the volume size\n"
          "          (4 seconds for TOC size have been substracted from available space).\n");
    std::printf("\n%8c Total file size is %lld (%lld blocks).", ' ', static_cast<long long>(accumulatedSize),
                static_cast<long long>(blocks));
    std::printf("\n%8c Volume size is %lld (blocks).\n\n", ' ', static_cast<long long>(discSize));
    return false;
  }
  if (discType == kCdDa) {
    // The same reserve in seconds: with 4800 seconds on the disc, up to 4795 seconds of audio
    // pass, which is 79:55.
    if (accumulatedPlayTime + 4 < discSeconds) return true;
    std::printf(
        "\n**Error: Total file minutes is exceeding the volume minutes.\n"
        "          (4 seconds for TOC size have been substracted from available space).\n");
    std::printf("\n%8c Total file minutes is %02d:%02d.", ' ', static_cast<int>(accumulatedPlayTime / 60),
                static_cast<int>(accumulatedPlayTime % 60));
    std::printf("\n%8c Volume minutes is %02d:00.\n\n", ' ', static_cast<int>(discSeconds / 60));
    return false;
  }
  return true;
}

// Reads the main file and the generated ones, lays the command line values over them, then runs
// the two checks. Reading stops at the first error that is not excused, and neither check runs in
// that case.
int ParseJobOrderFile(const CmdLineOptions& options, JobOrderOptions* order) {
  order->ftp->SetVerbosity(options.verboseLevel);
  order->http->SetVerbosity(options.verboseLevel);
  // Declared outside the file loop, so a generated job file without a header goes on in the
  // section that was selected last. Lines before the first header are ignored.
  enum { kNoSection, kOrder, kLabel, kSources, kUnknown } section = kNoSection;
  // The main file, then each generated job file of the downloads (FTP
  // before HTTP); the selected section carries over.
  std::string fileName = options.jobOrderFile;
  int rc = kOk;
  for (;;) {
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    if (file == nullptr) {
      std::printf("\n**Error: File %s was not found.\n\n", fileName.c_str());
      return kFileNotFound;
    }
    int lineNumber = 0;
    // fgets stores at most 829 characters, so a line with its newline has to fit in that to reach
    // the parsers in one piece.
    char buffer[830];
    while (rc == kOk && std::fgets(buffer, sizeof buffer, file) != nullptr) {
      ++lineNumber;
      std::string line = buffer;
      // A ";" or "#" marks a comment only in the first column.
      if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
      // Catches lines of blanks only: the first character that is not a blank is then the newline,
      // which is also the last one.
      size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos && first + 1 == line.size()) continue;
      // Both brackets anywhere in the line make it a header, and this is tested before the section
      // parsers see the line.
      if (line.find('[') != std::string::npos && line.find(']') != std::string::npos) {
        // Case and inner blanks do not matter: "[ Order ]" becomes "ORDER". The inner search
        // always finds something, as the line holds a "]", so substr gets a valid position.
        std::string word = Upper(FirstWord(line.substr(line.find_first_not_of(" [")), " []\t\r\n"));
        if (word == "ORDER") section = kOrder;
        else if (word == "LABEL") section = kLabel;
        else if (word == "SOURCES") section = kSources;
        else {
          std::printf("\n*Warning: Ignored unknown section \"%s\".\n\n", word.c_str());
          // The lines of an unknown section are skipped until the next header.
          section = kUnknown;
        }
        continue;
      }
      if (section == kOrder) {
        rc = order->ParseOrderSection(line, lineNumber);
        struct Override {
          int code;
          bool given;
          const char* key;
        };
        // Pairs the codes of ParseOrderSection with the options that make them harmless. A
        // malformed Port line returns 103, for example, and becomes a warning if the port was
        // given on the command line, since that value is the one used in the end. Server appears
        // twice, for a name that cannot be parsed and for one that cannot be resolved.
        const Override overrides[] = {{kHostUnknown, options.given.server, "Server"},
                                      {102, options.given.server, "Server"},
                                      {100, options.given.userName, "Username"},
                                      {101, options.given.password, "Password"},
                                      {103, options.given.port, "Port"},
                                      {106, options.given.quantity, "Quantity"},
                                      {107, options.given.writingSpeed, "WritingSpeed"},
                                      {125, options.given.writingFlags, "WritingFlags"},
                                      {129, options.ignoreGiven, "IgnoreInaccessibleFiles"}};
        for (const Override& o : overrides)
          if (rc == o.code && o.given) {
            std::printf(
                "\n*Warning: Ignored %s specified in JobOrderFile,\n"
                "          because %s was specified on command line.\n\n",
                o.key, o.key);
            rc = kOk;
          }
      } else if (section == kLabel) {
        rc = order->ParseLabelSection(line, lineNumber);
      } else if (section == kSources) {
        rc = order->ParseSourcesSection(line, lineNumber);
      }
    }
    if (std::fclose(file) != 0) std::printf("\n*Warning: Unable to close file %s.\n\n", fileName.c_str());
    // The generated files are closed before the next round opens them by path, and also before the
    // return on an error.
    if (order->ftpPending) order->ftp->CloseJobFile();
    if (order->httpPending) order->http->CloseJobFile();
    if (rc != kOk) return rc;
    if (order->ftpPending) {
      // The flag is cleared before the file is read, so the file is taken once, unless one of its
      // own lines starts another download and sets the flag again.
      order->ftpPending = false;
      fileName = order->ftp->JobFilePath();
    } else if (order->httpPending) {
      order->httpPending = false;
      fileName = order->http->JobFilePath();
    } else {
      break;
    }
  }

  // Command line values win over the file. They are applied after the last file and before the
  // checks, which depend on the quantity.
  if (options.given.server) {
    order->serverName = options.server;
    order->serverAddress = options.serverAddress;
    order->serverIsLocal = options.serverIsLocal;
  }
  if (options.given.port) order->port = options.port;
  if (options.given.writingFlags) order->writingFlags = options.writingFlags;
  if (options.given.writingSpeed) order->writingSpeed = options.writingSpeed;
  if (options.given.quantity) order->quantity = options.quantity;
  // This can only switch the flag on; a "Y" from the file is not taken back.
  if (options.ignoreGiven && (options.ignoreLevel & 1)) order->ignoreInaccessibleFiles = true;

  rc = order->SourceMixCheck(options.forced);
  // The size check runs even if the mix check failed, so the user sees both messages; its code
  // then replaces the other one.
  if (!order->DiscSizeCheck()) rc = kExceedsVolumeSize;
  return rc;
}

}  // namespace qelnet_script

// A job order file read into memory: the [ORDER] keys, the labels and the
// sources with their sizes, then checked against the disc type and size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmdline.h"
#include "source_fetch.h"
#include "writing_flags.h"

namespace qelnet_script {

enum SourceKind : uint32_t { kData = 0, kCdi = 1, kIso = 2, kNrg = 3, kMp3 = 4, kWav = 5, kWma = 6 };
enum DestinationType : uint32_t { kDestinationNone = 0, kDestinationFolder = 1, kDestinationFile = 2 };
enum DiscTypeCode : uint32_t { kCdRom = 0, kCdDa = 1, kCdXa = 2, kCdHybrid = 3, kDvd = 4, kDiscUnsupported = 5 };
enum SourceTypeCode : uint32_t { kAnyFiles = 0, kImageCdi = 1, kImageIso = 2, kImageNrg = 3, kSourceUnsupported = 7 };
enum LabelKind : uint32_t { kLabelImage = 1, kLabelText = 2, kLabelUpc = 3, kLabelSerialNo = 4, kLabelProductKey = 5 };

struct SourceData {
  uint32_t kind = kData;
  uint8_t attributes = 0;  // bit 0: hidden
  uint32_t destinationType = kDestinationNone;
  uint32_t pauseLength = 2;
  std::string sourcePath;  // as written, "\" separated
  std::string sourceName;  // last component
  std::string destination;
  std::string isoName;
  uint64_t size = 0;
  uint32_t creationTime = 0;

  void SetSourcePath(const std::string& path);
};

// The kind of a source from the extension of its name; `current` when the
// name has no ".".
uint32_t KindFromName(const std::string& name, uint32_t current);

struct LabelData {
  uint32_t kind = 0;
  std::string data;
  uint32_t dataLength = 0;
  std::string fontName;
  uint32_t fontSize = 12;
  uint32_t fontColor = 0;
  uint8_t bold = 0;
  uint8_t italic = 0;
};

// The colour of a font colour name (exact names), 0 for any other.
uint32_t ColorFromName(const std::string& name);

// The text strictly between the first `open` and the next `close` after it.
bool GetDelimitedText(const std::string& text, char open, char close, std::string* out);

// True when the short ISO name fits the 8.3 rules and, with a destination
// path, has as many levels as it; prints the reason otherwise.
bool ValidISOName(const std::string& isoName, const std::string* destination);

// The local path of a "\"-separated source path.
std::string LocalPath(const std::string& sourcePath);

class JobOrderOptions {
 public:
  explicit JobOrderOptions(uint32_t debugLevel = 0);
  // Traces the emptying of the label and source lists (debug levels 0x80,
  // 0x100, 0x400 and 0x800).
  ~JobOrderOptions();
  JobOrderOptions(const JobOrderOptions&) = delete;
  JobOrderOptions& operator=(const JobOrderOptions&) = delete;

  int ParseOrderSection(const std::string& line, int lineNumber);
  int ParseLabelSection(const std::string& line, int lineNumber);
  int ParseSourcesSection(const std::string& line, int lineNumber);
  int SourceMixCheck(bool forced);
  bool DiscSizeCheck();

  std::string userName, password, serverName;
  uint32_t serverAddress = 0;
  bool serverIsLocal = false;
  uint32_t port = 3700;
  uint32_t sourceType = kSourceUnsupported;
  std::string volumeName;
  uint32_t discType = kCdRom;
  int64_t discSize = 360000;
  uint32_t discSeconds = 4800;
  uint64_t accumulatedSize = 0;
  uint64_t accumulatedPlayTime = 0;
  uint32_t quantity = 1;
  WritingFlags writingFlags;
  uint32_t writingSpeed = 0;
  bool label = false, preserveTimestamp = false, ignoreInaccessibleFiles = false;
  bool localServerLink = false, copyProtection = false, compress = false;
  uint32_t resultReportType = 0;
  std::string resultReportDest;
  std::vector<LabelData> labels;
  std::vector<SourceData> sources;
  uint32_t upcLabels = 0, imageLabels = 0, productKeyLabels = 0;
  uint32_t productKeys = 0;

  // Downloads of FTP and HTTP sources, and the files they generate.
  DownloadArea downloads;
  std::unique_ptr<FtpInterface> ftp;
  std::unique_ptr<HttpInterface> http;
  bool ftpPending = false, httpPending = false;

 private:
  int SpanFolder(const std::string& folder, const std::string& pattern, const SourceData& line, int lineNumber);
  int AddLocalSource(SourceData source, int lineNumber);

  // A record appended to the label or source list (debug level 0x800).
  void TraceAppend(size_t count) const;

  uint32_t debugLevel_ = 0;
  bool debugSources_ = false;
};

// Reads the job order file named by the options into `order`, applies the
// values the command line gave and runs the final checks; 0 or a batch error
// code.
int ParseJobOrderFile(const CmdLineOptions& options, JobOrderOptions* order);

}  // namespace qelnet_script

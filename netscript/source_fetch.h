// Sources named by FTP and HTTP URLs: the files are downloaded into a
// temporary folder before the job is submitted, and each fetcher writes a
// generated job order file of [SOURCES] lines naming the local copies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qelnet_script {

// The folders "Tamix", "Tamix/Tmp" and "Tamix/Job" of the current folder,
// shared by both fetchers. It remembers what this run made and wrote, so
// that the clean-up removes nothing else.
class DownloadArea {
 public:
  // Makes the three folders (existing ones are taken as they are).
  bool Make(bool debug);
  bool Made() const { return made_; }
  // Makes the folders of a relative path below the temporary folder.
  bool MakeFolders(const std::string& relativeFolder);
  void RememberFile(const std::string& path);
  void ForgetFile(const std::string& path);
  // A folder of its own below the temporary folder for each download, so
  // that files of the same name from different URLs never meet.
  std::string NextDownloadFolder() { return std::string(kTemp) + "/" + std::to_string(++downloads_); }
  // Deletes the files this run wrote; true when every one is gone.
  bool CleanupTempDir(bool debug);
  // Removes the folders this run made, deepest first, once empty.
  bool DeleteTempDir();

  static constexpr const char* kTemp = "Tamix/Tmp";
  static constexpr const char* kJob = "Tamix/Job";

 private:
  bool MakeOne(const std::string& folder, bool debug);

  bool made_ = false;
  int downloads_ = 0;
  std::vector<std::string> madeFolders_;
  std::vector<std::string> writtenFiles_;
};

// The parts of a source URL after its scheme.
struct SourceUrl {
  std::string host, user, password, path, fileName;
  uint16_t port = 0;
  bool credentials = false;
};

// Splits "scheme://[user[:password]@]host[:port]/path"; `schemeLength` is
// the length of "ftp://" or "http://". 0, or 5 when no "/" follows the
// server part.
int SplitSourceUrl(const std::string& url, size_t schemeLength, uint16_t defaultPort, SourceUrl* out);

// One entry of an FTP folder listing.
struct ListingEntry {
  std::string name;
  bool folder = false;
  bool link = false;
};

// Reads one LIST line in the UNIX ("d", "-", "l" first) or DOS form; false
// for lines that name no entry (devices, "total", too few fields).
bool ParseListingLine(const std::string& line, ListingEntry* entry);

// True when a name from a listing may become a local file name: no "/",
// "\\", ":", control character, and not "." or "..".
bool IsSafeEntryName(const std::string& name);

// RFC 4648 Base64 with "=" padding.
std::string Base64(const std::string& text);

// Shared part of both fetchers: the generated job file and its lines.
class SourceFetcher {
 public:
  SourceFetcher(DownloadArea* area, const char* jobFileName, uint32_t debugBits);
  virtual ~SourceFetcher();

  void SetVerbosity(int level) { verbosity_ = level; }
  // Downloads what the URL names; 0 or a batch error code.
  virtual int Download(const std::string& url, uint32_t destinationType, const std::string& destination,
                       uint32_t pauseLength, uint32_t discType) = 0;
  bool JobFileOpened() const { return jobFileOpened_; }
  std::string JobFilePath() const { return std::string(DownloadArea::kJob) + "/" + jobFileName_; }
  void CloseJobFile();
  // Progress of one file: " ... nn%" updated in place with verbosity 2.
  void ReportProgress(uint64_t done, uint64_t total);

 protected:
  int Prepare(uint32_t destinationType, const std::string& destination, uint32_t pauseLength, uint32_t discType);
  bool WriteJobLine(const std::string& localPath);
  void EndProgress();

  DownloadArea* area_;
  const char* jobFileName_;
  bool debug_ = false;
  int verbosity_ = 0;
  std::FILE* jobFile_ = nullptr;
  bool jobFileOpened_ = false;
  uint32_t destinationType_ = 0;
  std::string destination_;
  uint32_t pauseLength_ = 2;
  uint32_t discType_ = 0;
  int shownPercent_ = -1;
};

class FtpInterface : public SourceFetcher {
 public:
  FtpInterface(DownloadArea* area, uint32_t debugMask) : SourceFetcher(area, "Ftp.job", debugMask & 0x20) {}
  int Download(const std::string& url, uint32_t destinationType, const std::string& destination, uint32_t pauseLength,
               uint32_t discType) override;
};

class HttpInterface : public SourceFetcher {
 public:
  HttpInterface(DownloadArea* area, uint32_t debugMask) : SourceFetcher(area, "Http.job", debugMask & 0x40) {}
  int Download(const std::string& url, uint32_t destinationType, const std::string& destination, uint32_t pauseLength,
               uint32_t discType) override;
};

}  // namespace qelnet_script

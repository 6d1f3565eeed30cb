// Package downloads over HTTP (python's http.server with a few handlers that
// misbehave) and FTP (vsftpd), checked with sha256sum.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "package_download.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "updater_fixture.h"

namespace {

using updatertest::Sha256;

// Records what the download reports.
struct Recorder : DownloadObserver {
  void OnSize(uint64_t s, const std::string& path) override {
    std::lock_guard<std::mutex> guard(lock);
    size = s;
    localPath = path;
    sizes++;
  }
  void OnProgress(int percent) override {
    std::lock_guard<std::mutex> guard(lock);
    percents.push_back(percent);
    if (onProgress) onProgress(percent);
  }
  std::mutex lock;
  uint64_t size = 0;
  int sizes = 0;
  std::string localPath;
  std::vector<int> percents;
  std::function<void(int)> onProgress;
};

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

class HttpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qeltest::ToolInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
    std::filesystem::create_directory(root.Path());
    std::filesystem::create_directory(target.Path());
    qeltest::WriteFileText(root.Path() + "/pkg.bin", Pattern(300000));
    std::filesystem::create_directory(root.Path() + "/dir");
    qeltest::WriteFileText(root.Path() + "/dir/pkg.exe", Pattern(70000));
    server = std::make_unique<updatertest::PythonServer>("package_server.py", work / "port",
                                                         std::vector<std::string>{root.Path(), work / "requests.log"});
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server->Port()) + path; }
  DownloadOutcome Get(const std::string& url, Recorder* recorder = nullptr, std::atomic<bool>* cancel = nullptr) {
    Recorder local;
    std::atomic<bool> none{false};
    return DownloadPackage(url, target.Path() + "/", "AnonFt@", recorder ? recorder : &local, cancel ? cancel : &none);
  }
  std::string Log() const { return qeltest::ReadFileText(work / "requests.log"); }

  qeltest::TempFolder work{"qelup-http"};
  qeltest::TempFolder root{"qelup-root"};
  qeltest::TempFolder target{"qelup-target"};
  std::unique_ptr<updatertest::PythonServer> server;
};

TEST_F(HttpDownload, PackageArrivesWhole) {
  Recorder r;
  const DownloadOutcome out = Get(Url("/pkg.bin"), &r);
  ASSERT_TRUE(out.ok) << out.report;
  EXPECT_EQ(out.localPath, target.Path() + "/pkg.bin");
  EXPECT_EQ(Sha256(out.localPath), Sha256(root.Path() + "/pkg.bin"));
  EXPECT_EQ(r.size, 300000u);
  EXPECT_EQ(r.localPath, out.localPath);
  ASSERT_FALSE(r.percents.empty());
  EXPECT_EQ(r.percents.back(), 100);
  for (size_t i = 1; i < r.percents.size(); ++i) EXPECT_LT(r.percents[i - 1], r.percents[i]);
  struct stat st {};
  ASSERT_EQ(stat(out.localPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the user reads the package";
  // The request as the download sends it: HTTP/1.0, the browser's name and
  // what it accepts.
  const std::string log = Log();
  EXPECT_NE(log.find("HTTP/1.0"), std::string::npos) << log;
  EXPECT_NE(log.find("Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0)"), std::string::npos) << log;
  EXPECT_NE(log.find("\"Accept\": \"*/*\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"Referer\""), std::string::npos) << log;
}

TEST_F(HttpDownload, UserInformationBecomesBasicAuthorization) {
  // The server's own port stands in for 8080 of the example.
  const DownloadOutcome out = Get("http://user:secret@127.0.0.1:" + std::to_string(server->Port()) + "/auth/pkg.bin");
  ASSERT_TRUE(out.ok) << out.report;
  EXPECT_EQ(Sha256(out.localPath), Sha256(root.Path() + "/pkg.bin"));
  EXPECT_NE(Log().find("Basic dXNlcjpzZWNyZXQ="), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Mozilla"), std::string::npos);
}

TEST_F(HttpDownload, FailuresReportTheirTextsAndLeaveNoFile) {
  const struct {
    std::string path;
    unsigned report;
    const char* name;
  } cases[] = {
      {"/auth/pkg.bin", kTextNoPermission, "pkg.bin"},       {"/status/404/pkg.bin", kTextGeneralError, "pkg.bin"},
      {"/status/500/pkg.bin", kTextGeneralError, "pkg.bin"}, {"/status/302/pkg.bin", kTextGeneralError, "pkg.bin"},
      {"/nolength/pkg.bin", kTextGeneralError, "pkg.bin"},   {"/short/pkg.bin", kTextInterrupted, "pkg.bin"},
      {"/missing.bin", kTextGeneralError, "missing.bin"},
  };
  for (const auto& c : cases) {
    const DownloadOutcome out = Get(Url(c.path));
    EXPECT_FALSE(out.ok) << c.path;
    EXPECT_EQ(out.report, c.report) << c.path;
    EXPECT_FALSE(Exists(target.Path() + "/" + c.name)) << c.path;
  }
}

TEST_F(HttpDownload, AnswerHeadsDecide) {
  const struct {
    std::string answer;
    bool ok;
    unsigned report;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", true, 0},
      {"HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n", true, 0},
      {"HTTP/1.0 200 OK\r\ncontent-length:   4\r\n\r\nbody", true, 0},
      {"HTTP/1.0 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno", false, kTextNoPermission},
      {"HTTP/1.0 403 Forbidden\r\nContent-Length: 2\r\n\r\nno", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nbody", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\nContent-Length: -4\r\n\r\nbody", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\nContent-Length: 4x\r\n\r\nbody", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nbody", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\nContent-Length: \r\n\r\nbody", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\n\r\nbody", false, kTextGeneralError},
      {"HTTP/1.0 20\r\nContent-Length: 4\r\n\r\nbody", false, kTextGeneralError},
      {"garbage without a head", false, kTextGeneralError},
      {"", false, kTextGeneralError},
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nbody", false, kTextInterrupted},
      // The connection closes before the head ends: closed before the
      // announced length.
      {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n", false, kTextInterrupted},
  };
  for (const auto& c : cases) {
    qeltest::WriteFileText(root.Path() + "/answer", c.answer);
    const DownloadOutcome out = Get(Url("/raw/answer"));
    EXPECT_EQ(out.ok, c.ok) << c.answer;
    if (!c.ok) {
      EXPECT_EQ(out.report, c.report) << c.answer;
      EXPECT_FALSE(Exists(target.Path() + "/answer")) << c.answer;
    } else {
      EXPECT_EQ(qeltest::ReadFileText(target.Path() + "/answer"), c.answer.substr(c.answer.find("\r\n\r\n") + 4));
      std::filesystem::remove(target.Path() + "/answer");
    }
  }
}

TEST_F(HttpDownload, BadAddressesFailBeforeAnyRequest) {
  for (const std::string& url :
       {Url("/.."), Url(""), Url("/dir/"), std::string("http://127.0.0.1:99999/x"), std::string("http://127.0.0.1")}) {
    const DownloadOutcome out = Get(url);
    EXPECT_FALSE(out.ok) << url;
    EXPECT_EQ(out.report, kTextGeneralError) << url;
  }
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(std::filesystem::is_empty(target.Path()));
}

TEST_F(HttpDownload, NoServerIsAGeneralError) {
  const DownloadOutcome out = Get("http://127.0.0.1:" + std::to_string(updatertest::FreePort()) + "/pkg.bin");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.report, kTextGeneralError);
}

TEST_F(HttpDownload, CreatingTheFileFails) {
  const DownloadOutcome out = DownloadPackage(Url("/pkg.bin"), target.Path() + "/no-such-folder/", "AnonFt@", nullptr,
                                              nullptr);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.report, kTextFileError);
}

TEST_F(HttpDownload, ALinkInTheFolderIsNotFollowed) {
  const std::string elsewhere = work / "elsewhere";
  qeltest::WriteFileText(elsewhere, "keep");
  std::filesystem::create_symlink(elsewhere, target.Path() + "/pkg.bin");
  const DownloadOutcome out = Get(Url("/pkg.bin"));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.report, kTextFileError);
  EXPECT_EQ(qeltest::ReadFileText(elsewhere), "keep");
}

TEST_F(HttpDownload, CancellingStopsAndDeletesThePartialFile) {
  qeltest::WriteFileText(root.Path() + "/slow.bin", Pattern(16384 * 40));
  std::atomic<bool> cancel{false};
  Recorder r;
  r.onProgress = [&](int percent) {
    if (percent >= 5) cancel = true;
  };
  const DownloadOutcome out = Get(Url("/slow/slow.bin"), &r, &cancel);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.report, kTextInterrupted);
  EXPECT_FALSE(Exists(target.Path() + "/slow.bin"));
  EXPECT_LT(r.percents.back(), 50);
}

TEST_F(HttpDownload, AHundredMillionBytesShowFiftyAtHalfWay) {
  std::atomic<bool> none{false};
  struct HalfWay : DownloadObserver {
    void OnSize(uint64_t, const std::string& p) override { path = p; }
    void OnProgress(int percent) override {
      const uint64_t bytes = std::filesystem::file_size(path);
      if (percent == 50) sawFifty = bytes;
      last = percent;
    }
    std::string path;
    uint64_t sawFifty = 0;
    int last = -1;
  } watch;
  const DownloadOutcome out = DownloadPackage(Url("/big/100000000"), target.Path() + "/", "", &watch, &none);
  ASSERT_TRUE(out.ok) << out.report;
  EXPECT_EQ(watch.last, 100);
  EXPECT_GE(watch.sawFifty, 50000000u);
  EXPECT_LT(watch.sawFifty, 51000000u);
  EXPECT_EQ(std::filesystem::file_size(out.localPath), 100000000u);
}

TEST_F(HttpDownload, SmallFilesComeIntoMemory) {
  qeltest::WriteFileText(root.Path() + "/pkg.bin.sig", "signature bytes");
  std::string bytes;
  ASSERT_TRUE(FetchSmallFile(Url("/pkg.bin.sig"), "", 1000, nullptr, &bytes));
  EXPECT_EQ(bytes, "signature bytes");
  EXPECT_FALSE(FetchSmallFile(Url("/pkg.bin"), "", 1000, nullptr, &bytes)) << "longer than the limit";
  EXPECT_FALSE(FetchSmallFile(Url("/status/404/x.sig"), "", 1000, nullptr, &bytes));
  EXPECT_TRUE(std::filesystem::is_empty(target.Path()));
}

class FtpDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (updatertest::VsftpdPath().empty()) GTEST_SKIP() << "vsftpd is not installed";
    std::filesystem::create_directory(root.Path() + "/dir");
    qeltest::WriteFileText(root.Path() + "/dir/setup.bin", Pattern(250000));
    // The anonymous user reads only files that everyone may read.
    chmod(root.Path().c_str(), 0755);
    chmod((root.Path() + "/dir").c_str(), 0755);
    chmod((root.Path() + "/dir/setup.bin").c_str(), 0644);
    server = std::make_unique<updatertest::Vsftpd>(work, root.Path());
  }
  std::string Base(const std::string& scheme = "ftp") const {
    return scheme + "://127.0.0.1:" + std::to_string(server->Port());
  }
  std::string ProtocolLog() const { return qeltest::ReadFileText(work / "vsftpd.log"); }

  qeltest::TempFolder work{"qelup-ftp"};
  qeltest::TempFolder root{"qelup-ftproot"};
  qeltest::TempFolder target{"qelup-target"};
  std::unique_ptr<updatertest::Vsftpd> server;
};

TEST_F(FtpDownload, UpperCaseSchemeLogsInAnonymously) {
  Recorder r;
  std::atomic<bool> none{false};
  // Without a chroot (the server runs as this user) the server's "/" is the
  // machine's, so the address names the file by its full path.
  const DownloadOutcome out = DownloadPackage(Base("FTP") + root.Path() + "/dir/setup.bin", target.Path() + "/",
                                              "AnonFt@", &r, &none);
  ASSERT_TRUE(out.ok) << out.report << "\n" << ProtocolLog();
  EXPECT_EQ(Sha256(out.localPath), Sha256(root.Path() + "/dir/setup.bin"));
  EXPECT_EQ(r.size, 250000u);
  EXPECT_EQ(r.percents.back(), 100);
  const std::string log = ProtocolLog();
  EXPECT_NE(log.find("USER anonymous"), std::string::npos) << log;
  EXPECT_NE(log.find("PASS <password>"), std::string::npos) << log;
  EXPECT_NE(log.find("SIZE " + root.Path() + "/dir/setup.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("RETR " + root.Path() + "/dir/setup.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("PASV"), std::string::npos) << log;
  EXPECT_NE(log.find("TYPE I"), std::string::npos) << log;
}

TEST_F(FtpDownload, RefusalsReportTheirTexts) {
  const struct {
    std::string url;
    unsigned report;
    const char* name;
  } cases[] = {
      {Base() + root.Path() + "/dir/missing.bin", kTextUrlNotFound, "missing.bin"},
      // This server takes anonymous logins only: 530.
      {"ftp://someone:pw@127.0.0.1:" + std::to_string(server->Port()) + root.Path() + "/dir/setup.bin",
       kTextTooManyUsers, "setup.bin"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> none{false};
    const DownloadOutcome out = DownloadPackage(c.url, target.Path() + "/", "AnonFt@", nullptr, &none);
    EXPECT_FALSE(out.ok) << c.url;
    EXPECT_EQ(out.report, c.report) << c.url << "\n" << ProtocolLog();
    EXPECT_FALSE(Exists(target.Path() + "/" + c.name)) << c.url;
  }
}

}  // namespace

// Sources named by FTP and HTTP URLs: the text rules (listing lines, names,
// URLs, Base64), then downloads from vsftpd and from a python HTTP server on
// loopback, compared with curl's downloads of the same URLs, with the
// generated job files, the refusals and the clean-up of the folders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "qelnet_run.h"
#include "qeltest/temp_folder.h"
#include "source_fetch.h"

namespace {

using namespace qelnet_script;

// Each line goes through ParseListingLine, in the Unix "ls -l" shape and in the DOS shape with
// <DIR>. For a link the entry carries the target, not the link's own name, and counts as a folder:
// "ln -> /pub/target" gives "/pub/target". The FTP walk meets this case when a link leads back up
// the tree. Device lines, the "total" line and lines cut off before the name are no entries.
TEST(QelnetSourceText, ListingLines) {
  struct Case {
    const char* line;
    bool entry;
    const char* name;
    bool folder;
  };
  const Case cases[] = {
      {"-rw-r--r--    1 0        0             6 Dec 16 15:22 a.txt", true, "a.txt", false},
      {"-rw-r--r--    1 0        0             6 Dec 16 15:22 with  blanks.txt", true, "with  blanks.txt", false},
      {"drwxr-xr-x    2 0        0          4096 Dec 16 15:22 sub", true, "sub", true},
      {"lrwxrwxrwx    1 0        0             5 Dec 16 15:22 ln -> /pub/target", true, "/pub/target", true},
      {"12-16-26  03:22PM       <DIR>          Folder One", true, "Folder One", true},
      {"12-16-26  03:22PM                 1234 file.bin", true, "file.bin", false},
      {"total 12", false, "", false},
      {"crw-rw-rw-    1 0 0 1, 3 Dec 16 15:22 null", false, "", false},
      {"brw-rw----    1 0 0 8, 0 Dec 16 15:22 sda", false, "", false},
      {"-rw-r--r--    1 0        0             6 Dec 16", false, "", false},  // short
      {"12-16-26  03:22PM", false, "", false},
      {"", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ListingEntry e;
    ASSERT_EQ(ParseListingLine(c.line, &e), c.entry);
    // A rejected line promises nothing about the entry's fields, so the table's "" and false in
    // those rows are only fillers.
    if (!c.entry) continue;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.folder, c.folder);
  }
}

// The rules hold for both separators: "\" and ":" are refused although a Linux file name may
// contain them, because the generated job files write paths with "\". Dots are refused only as the
// whole name or as a path step, so "x..y" and ".hidden" pass.
TEST(QelnetSourceText, NamesThatMayBecomeLocalFiles) {
  for (const char* ok : {"a.txt", "with blank", ".hidden", "x..y"}) EXPECT_TRUE(IsSafeEntryName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "..\\..\\x", "c:x", "tab\there", "bell\x07"})
    EXPECT_FALSE(IsSafeEntryName(bad)) << bad;
}

// Lengths 0 to 6 go through each padding case twice or more: "f" ends in "==", "fo" in "=", "foo"
// in none. The last row is the login that the HTTP download test later looks for in the request
// log.
TEST(QelnetSourceText, Base64AsRfc4648) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"ann:pw:x", "YW5uOnB3Ong="},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(Base64(text), encoded) << text;
}

TEST(QelnetSourceText, UrlParts) {
  SourceUrl u;
  ASSERT_EQ(SplitSourceUrl("ftp://bob:se:cret@files.example:2121/pub/a.txt", 6, 21, &u), 0);
  EXPECT_EQ(u.user, "bob");
  EXPECT_EQ(u.password, "se:cret");
  EXPECT_TRUE(u.credentials);
  EXPECT_EQ(u.host, "files.example");
  EXPECT_EQ(u.port, 2121);
  EXPECT_EQ(u.path, "pub/a.txt");
  EXPECT_EQ(u.fileName, "a.txt");
  // The same SourceUrl is passed again on purpose: the login flag and port 2121 of the first URL
  // must not survive into a URL that has neither. A path ending in "/" leaves the file name empty.
  ASSERT_EQ(SplitSourceUrl("ftp://host/pub/", 6, 21, &u), 0);
  EXPECT_FALSE(u.credentials);
  EXPECT_EQ(u.port, 21);
  EXPECT_EQ(u.fileName, "");
  ASSERT_EQ(SplitSourceUrl("http://only@host:80/x", 7, 80, &u), 0);
  EXPECT_FALSE(u.credentials);  // no ":" in the credentials: none
  // Both malformed forms return 5: a host with no "/" after it, and an empty host.
  EXPECT_EQ(SplitSourceUrl("http://host", 7, 80, &u), 5);
  EXPECT_EQ(SplitSourceUrl("ftp:///path", 6, 21, &u), 5);
}

// Each test lays out a server root (httproot or ftproot) and an order template, order.job.in, in a
// temporary folder, then submits order.job while the server is up. {PORT} in the template and in
// the commands stands for the server's port. Paths such as Tamix/Tmp are checked relative to that
// folder, since the commands run in it.
class QelnetDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_TOOL("python3");
    QEL_REQUIRE_TOOL("curl");
    // A port held by a socket that does not listen: the submit that follows
    // a successful reading is refused there.
    holder_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0, so the system picks a free port; getsockname then reads back
    // which one it was.
    bind(holder_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(holder_, reinterpret_cast<sockaddr*>(&address), &length);
    closedPort_ = std::to_string(ntohs(address.sin_port));
  }
  // The socket stays bound until here, so no other program can take the port and start listening
  // during the test. If SetUp ended before making the socket, holder_ is still -1 and close merely
  // returns an error.
  void TearDown() override { close(holder_); }

  std::string Work(const std::string& name) const { return folder_ / name; }
  // Missing parent folders are created, and an existing file is replaced, which lets the loops
  // below rewrite order.job.in for each case.
  void Write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Work(name)).parent_path());
    std::ofstream(Work(name), std::ios::binary) << bytes;
  }
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  static std::string Random(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
  }
  // Runs `command` in the work folder with the server of `mode` up.
  qeltest::ToolRun WithServer(const std::string& mode, const std::string& command) {
    // The command is quoted as one argument, so a whole "a && b" chain reaches the script and runs
    // while the server is up, instead of being split by the outer shell.
    return qeltest::RunTool("python3 " + qeltest::ShellQuote(std::string(QELNET_FIXTURES) + "/source_servers.py") +
                            " " + mode + " " + qeltest::ShellQuote(folder_.Path()) + " " +
                            qeltest::ShellQuote(command));
  }
  // For orders that must fail while their sources are read. It points at the closed port, so a run
  // that wrongly got past the sources would find no server there.
  std::string Qelnet(const std::string& args) const {
    return qeltest::ShellQuote(QELNET_PROGRAM) + " --submit -s 127.0.0.1 -n " + closedPort_ + " " + args;
  }
  // For orders whose sources are fetched: action_fake.py stands in for the job server and prints
  // the "FAKE:" line. The arguments are left unquoted, so callers can add more options or append
  // "&& curl ...", which then runs only if the submit succeeded.
  std::string Submit(const std::string& args) const {
    return "python3 " + qeltest::ShellQuote(std::string(QELNET_FIXTURES) + "/action_fake.py") + " " +
           qeltest::ShellQuote(QELNET_PROGRAM) + " data-stat-0 --submit " + args;
  }
  // cmp prints nothing for equal files, so the output is exactly "same\n". A difference or a
  // missing file stops the echo and gives false.
  bool Same(const std::string& a, const std::string& b) {
    return qeltest::Shell("cmp " + qeltest::ShellQuote(Work(a)) + " " + qeltest::ShellQuote(Work(b)) +
                          " && echo same") == "same\n";
  }

  qeltest::TempFolder folder_{"qelnet-downloads"};
  int holder_ = -1;
  std::string closedPort_;
};

// Ends with the [SOURCES] line, so a test appends its <Src: ...> lines directly.
const char kOrderHead[] = "[ORDER]\nSourceType = \"*\"\nDiscType = \"CD-ROM\"\n[SOURCES]\n";

// Each source gets a numbered folder by its place in the order: the first goes to Tamix/Tmp/1, the
// third to Tamix/Tmp/3.
TEST_F(QelnetDownloads, HttpFilesArriveAsTheServerSentThem) {
  Write("httproot/ok.bin", Random(50000, 1));
  Write("httproot/auth/secret.bin", Random(3000, 2));
  Write("httproot/empty.bin", "");
  Write("order.job.in", std::string(kOrderHead) +
                            "<Src: \"http://127.0.0.1:{PORT}/ok.bin\"> <DestDir: \"\\Web\">\n"
                            "<Src: \"http://ann:pw:x@127.0.0.1:{PORT}/auth/secret.bin\">\n"
                            "<Src: \"http://127.0.0.1:{PORT}/empty.bin\"> <DestFile: \"\\e.bin\">\n");
  // curl fetches the same URLs within the same server run, and -K keeps the downloads so that both
  // copies can be compared afterwards.
  qeltest::ToolRun run = WithServer("http",
                                    Submit("-o order.job -K") +
                                        " && curl -s -o ok.curl http://127.0.0.1:{PORT}/ok.bin" +
                                        " && curl -s -o secret.curl http://ann:pw:x@127.0.0.1:{PORT}/auth/secret.bin");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Same("Tamix/Tmp/1/ok.bin", "ok.curl"));
  EXPECT_TRUE(Same("Tamix/Tmp/2/secret.bin", "secret.curl"));
  EXPECT_EQ(std::filesystem::file_size(Work("Tamix/Tmp/3/empty.bin")), 0u);
  // The job file replaces each URL with the local path and carries the destination over unchanged,
  // or leaves it out where the order had none.
  EXPECT_EQ(qeltest::ReadFileText(Work("Tamix/Job/Http.job")),
            "[SOURCES]\n<Src: \"Tamix\\Tmp\\1\\ok.bin\"> <DestDir: \"\\Web\">\n"
            "<Src: \"Tamix\\Tmp\\2\\secret.bin\">\n<Src: \"Tamix\\Tmp\\3\\empty.bin\"> <DestFile: \"\\e.bin\">\n");
  // The requests: an absolute target, the host without its port, the
  // referer; Accept and Authorization only with credentials.
  std::string requests = qeltest::ReadFileText(Work("requests.log"));
  size_t first = requests.find("GET http://127.0.0.1/ok.bin HTTP/1.0\n");
  ASSERT_NE(first, std::string::npos) << requests;
  // Cuts out this one request, up to the "----" that ends it in the log. Searching the whole log
  // would find the Authorization line of the later request and spoil the two negative checks.
  std::string plain = requests.substr(first, requests.find("----", first) - first);
  EXPECT_NE(plain.find("\nHost: 127.0.0.1\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\nReferer: "), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Authorization"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Accept"), std::string::npos) << plain;
  EXPECT_NE(requests.find("GET http://127.0.0.1/auth/secret.bin HTTP/1.0\n"), std::string::npos) << requests;
  EXPECT_NE(requests.find("Accept: */*\nAuthorization: Basic YW5uOnB3Ong=\n"), std::string::npos) << requests;
  // The three files went to the server after the description.
  EXPECT_NE(run.output.find("FAKE: headers=1 rounds=1"), std::string::npos) << run.output;

  // Without -K the run removes what it wrote and the folders it made. The
  // HTTP trace shows the request without the credentials.
  run = WithServer("http", Submit("-o order.job -d 40"));
  ASSERT_EQ(run.status, 0) << run.output;
  // The first run left this file behind with -K, so its absence shows that the second run removed
  // what it had written over.
  EXPECT_FALSE(std::filesystem::exists(Work("Tamix/Tmp/1/ok.bin")));
  // The 29 counts the masked text: "Authorization: Basic " is 21 characters and the stars are 8.
  // With the real 12-character value it would be 33.
  EXPECT_NE(run.output.find("_Debug_:DownloadFile: sent <29> Authorization: Basic ********\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("YW5uOnB3Ong="), std::string::npos) << run.output;
}

TEST_F(QelnetDownloads, HttpAnswersThatAreNoWholeFileFailTheOrder) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"http://127.0.0.1:{PORT}/missing.bin", "**Error: The server answered 404"},
      {"http://127.0.0.1:{PORT}/moved.bin", "**Error: The server answered 302"},
      {"http://127.0.0.1:{PORT}/short.bin", "**Error: Received 10 of 1000 bytes"},
      {"http://127.0.0.1:{PORT}/nolength.bin", "\n**Error: Network error.\n"},
      {"http://127.0.0.1:{PORT}/auth/secret.bin", "**Error: You have no permission to download file from 127.0.0.1."},
      {"http://127.0.0.1:{PORT}/..", "names no file that can be stored"},
  };
  // The file exists, so the failure for this URL comes from the missing login and not from a 404.
  Write("httproot/auth/secret.bin", "s");
  // Files and folders that were there before the run stay.
  Write("Tamix/Tmp/mine.txt", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Write("order.job.in", std::string(kOrderHead) + "<Src: \"" + c.url + "\">\n");
    qeltest::ToolRun run = WithServer("http", Qelnet("-o order.job"));
    // Failed HTTP sources exit with 206, while the FTP failures below exit with 205.
    EXPECT_EQ(run.status, 206) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // This includes short.bin, where 10 bytes had already arrived: a partial download must not
    // stay behind.
    EXPECT_FALSE(std::filesystem::exists(Work("Tamix/Tmp/1"))) << run.output;
    EXPECT_FALSE(std::filesystem::exists(Work("Tamix/Job/Http.job"))) << run.output;
    EXPECT_EQ(qeltest::ReadFileText(Work("Tamix/Tmp/mine.txt")), "kept");
  }
}

// The two files named a.txt differ in content, so storing them without their server folders would
// lose one and fail a comparison.
TEST_F(QelnetDownloads, FtpFoldersAreFetchedWholeUnderTheirServerPaths) {
  QEL_REQUIRE_TOOL("vsftpd");
  Write("ftproot/pub/a.txt", "top a\n");
  Write("ftproot/pub/sub/a.txt", "deeper a, not the same\n");
  Write("ftproot/pub/big.bin", Random(100000, 3));
  Write("ftproot/pub/with blank.txt", "blank\n");
  Write("order.job.in", std::string(kOrderHead) +
                            "<Src: \"ftp://127.0.0.1:{PORT}/pub/\"> <DestDir: \"\\Ftp\">\n"
                            "<Src: \"ftp://127.0.0.1:{PORT}/pub/big.bin\">\n");
  qeltest::ToolRun run = WithServer("ftp",
                                    Submit("-o order.job -K") +
                                        " && curl -s --disable-epsv -o a.curl ftp://127.0.0.1:{PORT}/pub/a.txt" +
                                        " && curl -s --disable-epsv -o sub.curl ftp://127.0.0.1:{PORT}/pub/sub/a.txt" +
                                        " && curl -s --disable-epsv -o big.curl ftp://127.0.0.1:{PORT}/pub/big.bin");
  ASSERT_EQ(run.status, 0) << run.output;
  // Both files named a.txt are kept, each under its server path.
  EXPECT_TRUE(Same("Tamix/Tmp/1/pub/a.txt", "a.curl"));
  EXPECT_TRUE(Same("Tamix/Tmp/1/pub/sub/a.txt", "sub.curl"));
  EXPECT_TRUE(Same("Tamix/Tmp/1/pub/big.bin", "big.curl"));
  // The second source downloads big.bin again into its own folder, although the first source
  // already brought it.
  EXPECT_TRUE(Same("Tamix/Tmp/2/pub/big.bin", "big.curl"));
  // A folder's own files come before those of its subfolder, so sub\a.txt follows "with
  // blank.txt". The folder's DestDir is repeated on each of its files, including the one from sub.
  EXPECT_EQ(qeltest::ReadFileText(Work("Tamix/Job/Ftp.job")),
            "[SOURCES]\n"
            "<Src: \"Tamix\\Tmp\\1\\pub\\a.txt\"> <DestDir: \"\\Ftp\">\n"
            "<Src: \"Tamix\\Tmp\\1\\pub\\big.bin\"> <DestDir: \"\\Ftp\">\n"
            "<Src: \"Tamix\\Tmp\\1\\pub\\with blank.txt\"> <DestDir: \"\\Ftp\">\n"
            "<Src: \"Tamix\\Tmp\\1\\pub\\sub\\a.txt\"> <DestDir: \"\\Ftp\">\n"
            "<Src: \"Tamix\\Tmp\\2\\pub\\big.bin\">\n");

  // Without -K nothing of the run stays.
  std::filesystem::remove_all(Work("Tamix"));
  run = WithServer("ftp", Submit("-o order.job"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(std::filesystem::exists(Work("Tamix"))) << run.output;
}

TEST_F(QelnetDownloads, FtpLinkBackToAWalkedFolderIsNamedAndWalkedOnce) {
  QEL_REQUIRE_TOOL("vsftpd");
  Write("ftproot/pub/a.txt", "a\n");
  Write("ftproot/pub/sub/b.txt", "b\n");
  // A link from deep inside the tree back to its top, as FTP servers often
  // carry: the walk must end, each file fetched once.
  std::filesystem::create_directory_symlink("/pub", Work("ftproot/pub/sub/up"));
  Write("order.job.in", std::string(kOrderHead) + "<Src: \"ftp://127.0.0.1:{PORT}/pub/\">\n");
  qeltest::ToolRun run = WithServer("ftp", Submit("-o order.job -K"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Note: The listing of /pub/sub names /pub again"), std::string::npos) << run.output;
  // Exactly two entries: nothing is fetched a second time through sub/up.
  EXPECT_EQ(qeltest::ReadFileText(Work("Tamix/Job/Ftp.job")),
            "[SOURCES]\n"
            "<Src: \"Tamix\\Tmp\\1\\pub\\a.txt\">\n"
            "<Src: \"Tamix\\Tmp\\1\\pub\\sub\\b.txt\">\n");
}

TEST_F(QelnetDownloads, FtpRefusalsAndUnsafeNamesFailTheOrder) {
  QEL_REQUIRE_TOOL("vsftpd");
  // This file exists, so the first case can fail only because of the login bob:x.
  Write("ftproot/pub/a.txt", "a\n");
  // A file whose name climbs out of a folder where "\" separates.
  Write("ftproot/evil/in\\..\\..\\..\\escaped.txt", "x\n");
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"ftp://bob:x@127.0.0.1:{PORT}/pub/a.txt", "\n**Error: "},  // the server's 530 text
      {"ftp://127.0.0.1:{PORT}/nothing.txt", "**Error: Nothing found at"},
      {"ftp://127.0.0.1:{PORT}/evil/", "cannot be a local file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Write("order.job.in", std::string(kOrderHead) + "<Src: \"" + c.url + "\">\n");
    qeltest::ToolRun run = WithServer("ftp", Qelnet("-o order.job"));
    EXPECT_EQ(run.status, 205) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(Work("escaped.txt")));
    // Unlike the HTTP failure test, nothing existed under Tamix before, so a failed run must leave
    // no trace of the folder at all.
    EXPECT_FALSE(std::filesystem::exists(Work("Tamix"))) << run.output;
  }
}

}  // namespace

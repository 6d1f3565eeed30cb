// The package address, the size text and the progress figure.
#include <gtest/gtest.h>

#include "download_url.h"

namespace {

struct UrlCase {
  const char* url;
  bool ok;
  bool ftp;
  const char* user;
  const char* password;
  const char* host;
  int port;
  const char* path;
  const char* localName;
};

TEST(PackageUrl, PartsOfAddresses) {
  const UrlCase cases[] = {
      {"http://host/pkg.exe", true, false, "", "", "host", 80, "pkg.exe", "pkg.exe"},
      {"http://user:pw@host:8080/dir/pkg.exe", true, false, "user", "pw", "host", 8080, "dir/pkg.exe", "pkg.exe"},
      {"FTP://Host/dir/sub/setup.bin", true, true, "", "", "Host", 21, "dir/sub/setup.bin", "setup.bin"},
      {"ftp://a:b@h:2121/x", true, true, "a", "b", "h", 2121, "x", "x"},
      // User information without ":" is passed over.
      {"http://justuser@host/p", true, false, "", "", "host", 80, "p", "p"},
      // A password may hold a colon; the host is after the last "@".
      {"http://u:p:q@host/p", true, false, "u", "p:q", "host", 80, "p", "p"},
      {"http://10.0.0.1:65535/a/b/c.zip", true, false, "", "", "10.0.0.1", 65535, "a/b/c.zip", "c.zip"},
      // No "/" after the host.
      {"http://host", false},
      {"ftp://host:21", false},
      // Shorter than its scheme.
      {"http:/", false},
      {"ftp", false},
      // Ports that are no port.
      {"http://host:/p", false},
      {"http://host:0/p", false},
      {"http://host:65536/p", false},
      {"http://host:80x/p", false},
      {"http://host:-1/p", false},
      // No host.
      {"http:///p", false},
      {"http://user:pw@/p", false},
      // Last components that would leave the download folder, or name none.
      {"http://host/dir/", false},
      {"http://host/..", false},
      {"http://host/dir/.", false},
      {"http://host/a\\..\\..\\b", false},
      {"http://host/bad\nname", false},
      {"http://host/tab\tname", false},
      {"http://host/del\x7fname", false},
  };
  for (const UrlCase& c : cases) {
    PackageUrl u;
    ASSERT_EQ(ParsePackageUrl(c.url, &u), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(u.ftp, c.ftp) << c.url;
    EXPECT_EQ(u.user, c.user) << c.url;
    EXPECT_EQ(u.password, c.password) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
    EXPECT_EQ(u.localName, c.localName) << c.url;
  }
}

TEST(PackageUrl, TransferAddressKeepsThePathAsGiven) {
  const struct {
    const char* url;
    const char* transfer;
  } cases[] = {
      {"http://h:8080/dir/pkg.exe", "http://h:8080/dir/pkg.exe"},
      {"http://h/a b/c%20d?x=1", "http://h:80/a%20b/c%20d?x=1"},
      {"http://h/a#b", "http://h:80/a%23b"},
      // FTP: the server is asked for "/" + path; a "%" is a character of the
      // name there.
      {"ftp://h/dir/p%41.bin", "ftp://h:21/%2Fdir/p%2541.bin"},
      {"FTP://h:2121/x?y", "ftp://h:2121/%2Fx%3Fy"},
  };
  for (const auto& c : cases) {
    PackageUrl u;
    ASSERT_TRUE(ParsePackageUrl(c.url, &u)) << c.url;
    EXPECT_EQ(TransferUrl(u), c.transfer) << c.url;
  }
}

TEST(SizeText, GroupsOfThreeDigits) {
  const struct {
    double value;
    const char* separator;
    const char* text;
  } cases[] = {
      {0, ",", "0"},
      {999, ",", "999"},
      {1000, ",", "1,000"},
      {1234567, ",", "1,234,567"},
      {-1234567, ",", "-1,234,567"},
      {100000000, ",", "100,000,000"},
      {1234567, ".", "1.234.567"},
      {12345.6, ",", "12,346"},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupedNumber(c.value, c.separator), c.text) << c.value;
}

TEST(Progress, WholePercentWithoutOverflow) {
  const struct {
    uint64_t count, size;
    int percent;
  } cases[] = {
      {0, 100000000, 0},
      {50000000, 100000000, 50},
      {49999999, 100000000, 49},
      {100000000, 100000000, 100},
      {1, 3, 33},
      {0, 0, 100},
      // Sizes where count x 100 does not fit in 64 bits.
      {UINT64_MAX / 2, UINT64_MAX, 49},
      {UINT64_MAX, UINT64_MAX, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressPercent(c.count, c.size), c.percent) << c.count << "/" << c.size;
}

}  // namespace

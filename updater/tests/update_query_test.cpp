// The version query: the answer forms, and the POST that reaches a fake
// update service.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "update_query.h"
#include "updater_fixture.h"

namespace {

std::string Meta(const std::string& name, const std::string& content) {
  return "<meta name=\"" + name + "\" content=\"" + content + "\">";
}

TEST(UpdateAnswer, ResultsOfAnswerPages) {
  const std::string newer = Meta("Result", "1") + Meta("Version", "04.70.1300") + Meta("Download", "http://h/p.bin");
  const struct {
    std::string page;
    int result;
    const char* url;
    const char* version;
  } cases[] = {
      {newer, kQueryNewVersion, "http://h/p.bin", "04.70.1300"},
      {"<html><head>" + newer + "</head></html>", kQueryNewVersion, "http://h/p.bin", "04.70.1300"},
      // An empty address means there is nothing newer.
      {Meta("Result", "1") + Meta("Version", "x") + Meta("Download", ""), kQueryUpToDate, "", ""},
      // A new version without an address is not understood.
      {Meta("Result", "1") + Meta("Version", "x"), kQueryUnknown, "", ""},
      // Without a version the address still counts.
      {Meta("Result", "1") + Meta("Download", "ftp://h/p"), kQueryNewVersion, "ftp://h/p", ""},
      {Meta("Result", "0"), kQueryUpToDate, "", ""},
      {Meta("Result", "-4"), kQueryRefused, "", ""},
      {Meta("Result", "-5"), kQueryBusy, "", ""},
      {Meta("Result", "2"), kQueryUnknown, "", ""},
      {Meta("Result", "-1"), kQueryUnknown, "", ""},
      // Tags missing or cut.
      {"", kQueryUnknown, "", ""},
      {"<html>no tags</html>", kQueryUnknown, "", ""},
      {"<meta name=\"Result\">", kQueryUnknown, "", ""},
      {Meta("Result", "abc"), kQueryUnknown, "", ""},
      {"<meta name=\"Result\" content=\"", kQueryUnknown, "", ""},
      {"<meta name=\"Result\" content=\"1", kQueryUnknown, "", ""},
      {Meta("Result", "1") + "<meta name=\"Download\" content=\"http://h/cut", kQueryNewVersion, "http://h/cut", ""},
      {"<meta name=\"result\" content=\"1\">", kQueryUnknown, "", ""},
  };
  for (const auto& c : cases) {
    std::string url = "untouched", version = "untouched";
    EXPECT_EQ(ParseUpdateAnswer(c.page, &url, 257, &version, 32), c.result) << c.page;
    if (c.result == kQueryNewVersion) {
      EXPECT_EQ(url, c.url) << c.page;
      EXPECT_EQ(version, c.version) << c.page;
    }
  }
}

TEST(UpdateAnswer, OverlongValuesAreCutAtTheirBuffers) {
  const std::string longUrl = "http://h/" + std::string(400, 'a');
  const std::string longVersion(100, '9');
  std::string url, version;
  ASSERT_EQ(ParseUpdateAnswer(Meta("Result", "1") + Meta("Version", longVersion) + Meta("Download", longUrl), &url, 257,
                              &version, 32),
            kQueryNewVersion);
  EXPECT_EQ(url, longUrl.substr(0, 256));
  EXPECT_EQ(version, longVersion.substr(0, 31));
}

class QueryService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qeltest::ToolInstalled("python3")) GTEST_SKIP() << "python3 is not installed";
    service = std::make_unique<updatertest::PythonServer>("update_service.py", folder / "port",
                                                          std::vector<std::string>{folder / "record.json",
                                                                                   folder / "page"});
    updatertest::SetUpdaterValue("ServiceHost", "127.0.0.1:" + std::to_string(service->Port()));
    updatertest::DeleteUpdaterValue("ServiceLogin");
  }
  void TearDown() override {
    updatertest::DeleteUpdaterValue("ServiceHost");
    updatertest::DeleteUpdaterValue("ServiceLogin");
  }
  int Ask(const std::string& page, std::string* url = nullptr, std::string* version = nullptr) {
    qeltest::WriteFileText(folder / "page", page);
    char u[257] = {}, v[32] = {};
    const int result = UpdateQuery("04.60.1214", u, sizeof u, v, sizeof v);
    if (url) *url = u;
    if (version) *version = v;
    return result;
  }
  std::string Record() { return qeltest::ReadFileText(folder / "record.json"); }

  qeltest::TempFolder folder{"qelup-query"};
  updatertest::PrivateRegistry registry{folder / "registry"};
  std::unique_ptr<updatertest::PythonServer> service;
};

TEST_F(QueryService, PostCarriesTheScrambledVersionAndLogin) {
  std::string url, version;
  ASSERT_EQ(Ask(Meta("Result", "1") + Meta("Version", "04.70.1300") + Meta("Download", "http://h/p.bin"), &url,
                &version),
            kQueryNewVersion);
  EXPECT_EQ(url, "http://h/p.bin");
  EXPECT_EQ(version, "04.70.1300");
  const std::string record = Record();
  EXPECT_NE(record.find("\"path\": \"/cgi-cnv/cnv.exe\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"request\": \"POST /cgi-cnv/cnv.exe HTTP/1.0\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"nul\": true"), std::string::npos) << record;
  EXPECT_NE(record.find("\"Cversion\": \"04.60.1214\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"Cusername\": \"VerifyStamp\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"Cpassword\": \"VerifyStamp\""), std::string::npos) << record;
  // On the wire the values are lower-case hex: a start index and one pair
  // per character.
  EXPECT_TRUE(std::regex_search(record, std::regex("\"CpasswordRaw\": \"[0-9a-f]{24}\""))) << record;
  EXPECT_TRUE(std::regex_search(record, std::regex("\"CversionRaw\": \"[0-9a-f]{22}\""))) << record;
}

TEST_F(QueryService, LoginComesFromTheSetting) {
  updatertest::SetUpdaterValue("ServiceLogin", "OtherLogin1");
  ASSERT_EQ(Ask(Meta("Result", "0")), kQueryUpToDate);
  EXPECT_NE(Record().find("\"Cpassword\": \"OtherLogin1\""), std::string::npos) << Record();
}

TEST_F(QueryService, AnswersGiveTheirResults) {
  const struct {
    std::string page;
    int result;
  } cases[] = {
      {Meta("Result", "1") + Meta("Version", "v") + Meta("Download", ""), kQueryUpToDate},
      {Meta("Result", "0"), kQueryUpToDate},
      {Meta("Result", "-4"), kQueryRefused},
      {Meta("Result", "-5"), kQueryBusy},
      {"<html>nothing</html>", kQueryUnknown},
      // 20,000 bytes or more is a failure of the network exchange.
      {Meta("Result", "0") + std::string(20000, ' '), kQueryNetwork},
      {Meta("Result", "0") + std::string(19000, ' '), kQueryUpToDate},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.page), c.result) << c.page.substr(0, 80);
}

TEST_F(QueryService, NoServiceIsANetworkFailure) {
  updatertest::SetUpdaterValue("ServiceHost", "127.0.0.1:" + std::to_string(updatertest::FreePort()));
  EXPECT_EQ(Ask(Meta("Result", "0")), kQueryNetwork);
  updatertest::DeleteUpdaterValue("ServiceHost");
  EXPECT_EQ(Ask(Meta("Result", "0")), kQueryNetwork);
  updatertest::SetUpdaterValue("ServiceHost", "no-such-host.invalid");
  EXPECT_EQ(Ask(Meta("Result", "0")), kQueryNetwork);
}

}  // namespace

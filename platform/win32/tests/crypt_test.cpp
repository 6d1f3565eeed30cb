// Per-user data protection: the blob calls, the hexadecimal form settings
// keep, and what a damaged or foreign text gives.
#include "win32/crypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>

#include "qeltest/temp_folder.h"
#include "win32/sysinfo.h"

namespace {

// Each test gets a folder of its own, and the environment variable names a key path inside it, so
// the folder must be made first and must live as long as the test.
class CryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qeltest::TempFolder>("crypt");
    setenv("QEL_PROTECT_KEY", (folder_->Path() + "/key").c_str(), 1);
  }
  void TearDown() override { unsetenv("QEL_PROTECT_KEY"); }
  std::unique_ptr<qeltest::TempFolder> folder_;
};

TEST_F(CryptTest, BlobsRoundTripAndHideTheSecret) {
  const char secret[] = "Pa55word";
  // strlen leaves out the terminator, so 8 bytes go in and 8 must come back. The const_cast is
  // there only because pbData is a pointer to writable bytes.
  DATA_BLOB in{static_cast<DWORD>(std::strlen(secret)), reinterpret_cast<BYTE*>(const_cast<char*>(secret))};
  DATA_BLOB out{}, back{};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  // Built from pointer and length, since protected bytes may include zeros that would end a C
  // string early.
  std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
  EXPECT_EQ(blob.find(secret), std::string::npos);
  ASSERT_TRUE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, 0, &back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pbData), back.cbData), secret);
  // One flipped bit in the last byte must make the whole call fail instead of returning altered
  // text.
  out.pbData[out.cbData - 1] ^= 1;
  DATA_BLOB damaged{};
  EXPECT_FALSE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, 0, &damaged));
  LocalFree(out.pbData);
  LocalFree(back.pbData);
}

TEST_F(CryptTest, HexFormIsLowerCaseAndReadsBack) {
  std::string hex = win32::ProtectToHex("secret");
  ASSERT_FALSE(hex.empty());
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(win32::UnprotectFromHex(hex).value_or("?"), "secret");
  // The "?" fallback keeps a missing result apart from a secret that really is empty.
  EXPECT_EQ(win32::UnprotectFromHex(win32::ProtectToHex("")).value_or("?"), "");
  // Two protections of one secret differ (fresh nonce each time).
  EXPECT_NE(win32::ProtectToHex("secret"), hex);
  // In turn: nothing, an odd digit count, no digits, a bad digit at the end, and sound hexadecimal
  // that is no protected blob.
  const char* bad[] = {"", "0", "zz", "514x", "00112233"};
  for (const char* text : bad) EXPECT_FALSE(win32::UnprotectFromHex(text).has_value()) << text;
  // Upper-case digits are not the stored form.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(win32::UnprotectFromHex(upper).has_value());
}

}  // namespace

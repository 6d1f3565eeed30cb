// Package signatures made by openssl, checked before anything is started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "package_signature.h"
#include "qeltest/peer_tool.h"
#include "qeltest/temp_folder.h"
#include "updater_fixture.h"

namespace {

class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qeltest::ToolInstalled("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_TRUE(updatertest::MakeKeyPair(dir / "key.pem", dir / "pub.pem"));
    ASSERT_TRUE(updatertest::MakeKeyPair(dir / "other.pem", dir / "otherpub.pem"));
    Package("pkg", "#!/bin/sh\necho installed\n");
  }
  void Package(const std::string& name, const std::string& bytes) {
    qeltest::WriteFileText(dir / name, bytes);
    chmod((dir / name).c_str(), 0600);
  }
  std::string SignatureOf(const std::string& key, const std::string& name) {
    EXPECT_TRUE(updatertest::SignFile(dir / key, dir / name));
    return qeltest::ReadFileText(dir / (name + ".sig"));
  }
  qeltest::TempFolder dir{"qelup-sign"};
};

TEST_F(Signature, OnlyTheRightKeyOverTheSameBytesVerifies) {
  const std::string good = SignatureOf("key.pem", "pkg");
  const std::string foreign = SignatureOf("other.pem", "pkg");
  Package("altered", "#!/bin/sh\necho installed!\n");
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  qeltest::WriteFileText(dir / "garbage.pem", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
  const struct {
    std::string package, signature, key;
    SignatureCheck expected;
  } cases[] = {
      {"pkg", good, "pub.pem", SignatureCheck::kVerified},
      {"pkg", "", "pub.pem", SignatureCheck::kNoSignature},
      {"pkg", foreign, "pub.pem", SignatureCheck::kMismatch},
      {"pkg", good, "otherpub.pem", SignatureCheck::kMismatch},
      {"pkg", flipped, "pub.pem", SignatureCheck::kMismatch},
      {"pkg", good.substr(0, 100), "pub.pem", SignatureCheck::kMismatch},
      {"altered", good, "pub.pem", SignatureCheck::kMismatch},
      {"pkg", good, "missing.pem", SignatureCheck::kNoKey},
      {"pkg", good, "garbage.pem", SignatureCheck::kNoKey},
      // A private key file is no public key.
      {"pkg", good, "key.pem", SignatureCheck::kNoKey},
      {"missing", good, "pub.pem", SignatureCheck::kUnreadable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VerifyPackage(dir / c.package, c.signature, dir / c.key), c.expected) << c.package << " " << c.key;
}

TEST_F(Signature, APackageOthersCanWriteIsNotTrusted) {
  const std::string good = SignatureOf("key.pem", "pkg");
  chmod((dir / "pkg").c_str(), 0620);
  EXPECT_EQ(VerifyPackage(dir / "pkg", good, dir / "pub.pem"), SignatureCheck::kUnreadable);
  chmod((dir / "pkg").c_str(), 0600);
  EXPECT_EQ(VerifyPackage(dir / "pkg", good, dir / "pub.pem"), SignatureCheck::kVerified);
}

}  // namespace

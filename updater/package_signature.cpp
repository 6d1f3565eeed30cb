/*
 * Reads a PEM public key, then streams the package through an OpenSSL SHA-256 verification and
 * turns the outcome into a SignatureCheck. The key is looked at before the signature, so kNoKey
 * wins when both are absent. One descriptor serves both the file checks and the reading, so both
 * concern the same open file.
 */
#include "package_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::unique_ptr<EVP_PKEY, KeyFree> ReadPublicKey(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return std::unique_ptr<EVP_PKEY, KeyFree>(key);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SignatureCheck VerifyPackage(const std::string& packagePath, const std::string& signature, const std::string& keyPath) {
  auto key = ReadPublicKey(keyPath);
  if (!key) return SignatureCheck::kNoKey;
  if (signature.empty()) return SignatureCheck::kNoSignature;
  Descriptor fd(open(packagePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return SignatureCheck::kUnreadable;
  struct stat st {};
  // 022 covers the write bits of group and others: mode 0644 passes, while 0664 gives kUnreadable.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
    return SignatureCheck::kUnreadable;
  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  // A key or context that cannot be set up for verification counts as kMismatch, not as kNoKey.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return SignatureCheck::kMismatch;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return SignatureCheck::kUnreadable;
    if (n == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), buffer, static_cast<size_t>(n)) != 1) return SignatureCheck::kMismatch;
  }
  // The call returns 1 only for a matching signature; 0 and negative errors both become kMismatch.
  const int ok = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                       signature.size());
  return ok == 1 ? SignatureCheck::kVerified : SignatureCheck::kMismatch;
}

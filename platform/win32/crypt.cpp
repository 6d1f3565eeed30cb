#include "win32/crypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "win32/crypto_imports.h"
#include "win32/sysinfo.h"

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr BYTE kMagic[4] = {'Q', 'E', 'L', 'P'};
constexpr BYTE kFormat = 1;

std::string KeyPath() {
  if (const char* p = std::getenv("QEL_PROTECT_KEY"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
  else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
  else return std::string();
  return base + "/qel/protect.key";
}

void MakeParents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool ReadAll(int fd, BYTE* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Reads the user's key, making it the first time. Two processes racing to
// make it agree through O_EXCL: the loser reads the winner's key.
bool UserKey(BYTE key[kKeySize]) {
  std::string path = KeyPath();
  if (path.empty()) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st {};
      bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                st.st_size == static_cast<off_t>(kKeySize);
      if (ok && (st.st_mode & 077)) ok = fchmod(fd, 0600) == 0;
      ok = ok && ReadAll(fd, key, kKeySize);
      close(fd);
      return ok;
    }
    if (errno != ENOENT) return false;
    MakeParents(path);
    std::string tmp = path + ".new." + std::to_string(getpid());
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return false;
    BYTE fresh[kKeySize];
    bool ok = RAND_bytes(fresh, kKeySize) == 1 && write(out, fresh, kKeySize) == static_cast<ssize_t>(kKeySize) &&
              fsync(out) == 0;
    close(out);
    // link() fails when another process put its key there first; then its
    // key is read on the next round.
    if (ok && link(tmp.c_str(), path.c_str()) == 0) {
      unlink(tmp.c_str());
      std::memcpy(key, fresh, kKeySize);
      return true;
    }
    unlink(tmp.c_str());
    if (!ok) return false;
  }
  return false;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

namespace win32 {

std::vector<BYTE> ProtectForUser(const std::string& secret) {
  BYTE key[kKeySize];
  if (!UserKey(key)) return {};
  std::vector<BYTE> out(sizeof kMagic + 1 + kNonceSize + secret.size() + kTagSize);
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  out[4] = kFormat;
  BYTE* nonce = out.data() + 5;
  BYTE* body = nonce + kNonceSize;
  if (RAND_bytes(nonce, kNonceSize) != 1) return {};
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            // The header is bound to the ciphertext as associated data.
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 5) == 1 &&
            EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const BYTE*>(secret.data()),
                              static_cast<int>(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + secret.size()) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return {};
  return out;
}

std::optional<std::string> UnprotectForUser(const std::vector<BYTE>& blob) {
  if (blob.size() < sizeof kMagic + 1 + kNonceSize + kTagSize) return std::nullopt;
  if (std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0 || blob[4] != kFormat) return std::nullopt;
  BYTE key[kKeySize];
  if (!UserKey(key)) return std::nullopt;
  const BYTE* nonce = blob.data() + 5;
  const BYTE* body = nonce + kNonceSize;
  size_t n = blob.size() - (5 + kNonceSize + kTagSize);
  std::string plain(n, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  BYTE tag[kTagSize];
  std::memcpy(tag, body + n, kTagSize);
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, blob.data(), 5) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<BYTE*>(plain.data()), &len, body, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<BYTE*>(plain.data()) + len, &fin) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return std::nullopt;
  return plain;
}

std::string ProtectToHex(const std::string& secret) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : ProtectForUser(secret)) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::optional<std::string> UnprotectFromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<BYTE> blob;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
    }
    blob.push_back(static_cast<BYTE>(value));
  }
  return UnprotectForUser(blob);
}

}  // namespace win32

namespace {
BOOL CopyOut(const void* data, size_t size, DATA_BLOB* out) {
  out->cbData = 0;
  out->pbData = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, size == 0 ? 1 : size));
  if (out->pbData == nullptr) return FALSE;
  if (size > 0) std::memcpy(out->pbData, data, size);
  out->cbData = static_cast<DWORD>(size);
  return TRUE;
}
}  // namespace

BOOL CryptProtectData(const DATA_BLOB* in, LPCSTR, const DATA_BLOB*, void*, void*, DWORD, DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || (in->cbData > 0 && in->pbData == nullptr)) return FALSE;
  std::string secret(reinterpret_cast<const char*>(in->pbData), in->cbData);
  std::vector<BYTE> blob = win32::ProtectForUser(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return !blob.empty() && CopyOut(blob.data(), blob.size(), out);
}

BOOL CryptUnprotectData(const DATA_BLOB* in, LPSTR* description, const DATA_BLOB*, void*, void*, DWORD,
                        DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || (in->cbData > 0 && in->pbData == nullptr)) return FALSE;
  if (description != nullptr) *description = nullptr;
  std::optional<std::string> plain = win32::UnprotectForUser(std::vector<BYTE>(in->pbData, in->pbData + in->cbData));
  if (!plain) return FALSE;
  BOOL ok = CopyOut(plain->data(), plain->size(), out);
  OPENSSL_cleanse(plain->data(), plain->size());
  return ok;
}

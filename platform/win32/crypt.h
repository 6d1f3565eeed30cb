// Data protection for the current user (CryptProtectData and
// CryptUnprotectData): secrets that the programs keep in settings (the proxy
// password, stored server passwords) are encrypted with AES-256-GCM under a
// per-user key. The key is 32 random bytes in a file that only the user can
// read ($QEL_PROTECT_KEY when set, else $XDG_CONFIG_HOME/qel/protect.key or
// ~/.config/qel/protect.key); it is made on first use with mode 0600, and a
// key file that others can read is tightened to 0600 before use. One key
// serves every program of the user.
//
// Protected form: "QELP", a format byte (1), a 12-byte nonce, the
// ciphertext and the 16-byte tag. Nothing of the secret is stored in clear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB;

#ifndef CRYPTPROTECT_UI_FORBIDDEN
#define CRYPTPROTECT_UI_FORBIDDEN 0x1u
#endif

// Protects `in` for the current user; the description, entropy and prompt
// are not used. `out->pbData` is to be freed with LocalFree. FALSE when no
// key could be had.
QEL_EXPORT BOOL CryptProtectData(const DATA_BLOB* in, LPCSTR description, const DATA_BLOB* entropy, void* reserved,
                                 void* prompt, DWORD flags, DATA_BLOB* out);
// The secret back (LocalFree `out->pbData`); FALSE for a blob that is not
// ours, was altered, or was protected with another key.
QEL_EXPORT BOOL CryptUnprotectData(const DATA_BLOB* in, LPSTR* description, const DATA_BLOB* entropy, void* reserved,
                                   void* prompt, DWORD flags, DATA_BLOB* out);

namespace win32 {

// The protected form of a secret; empty when no key could be had.
QEL_EXPORT std::vector<BYTE> ProtectForUser(const std::string& secret);
// The secret back; nothing for a blob that is not ours, was altered, or was
// protected with another key.
QEL_EXPORT std::optional<std::string> UnprotectForUser(const std::vector<BYTE>& blob);

// The protected form as lower-case hexadecimal text (the form settings keep);
// empty when no key could be had.
QEL_EXPORT std::string ProtectToHex(const std::string& secret);
// The secret from that text; nothing for text that is not hexadecimal or
// does not unprotect.
QEL_EXPORT std::optional<std::string> UnprotectFromHex(const std::string& hex);

}  // namespace win32

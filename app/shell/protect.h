// Secrets kept for the current user only (the proxy password): encrypted
// with AES-256-GCM under a per-user key. The key is 32 random bytes in a
// file that only the user can read ($QEL_PROTECT_KEY when set, else
// $XDG_CONFIG_HOME/qel/protect.key or ~/.config/qel/protect.key); it is made
// on first use with mode 0600, and a key file that others can read is
// tightened to 0600 before use.
//
// Protected form: "QELP", a format byte (1), a 12-byte nonce, the
// ciphertext and the 16-byte tag. Nothing of the secret is stored in clear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

// The protected form of a secret; empty when no key could be had.
std::vector<BYTE> ProtectForUser(const std::string& secret);
// The secret back; nothing for a blob that is not ours, was altered, or was
// protected with another key.
std::optional<std::string> UnprotectForUser(const std::vector<BYTE>& blob);

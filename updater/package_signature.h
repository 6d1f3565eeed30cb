// Downloaded code runs only when its detached signature checks: the
// signature (as "openssl dgst -sha256 -sign" writes it, RSA or EC) over the
// package's bytes is verified with SHA-256 against a PEM public key.
#pragma once

#include <string>

enum class SignatureCheck {
  kVerified,
  kNoKey,        // the key file is missing or holds no public key
  kNoSignature,  // the signature is empty
  kMismatch,     // the signature does not match the package
  kUnreadable,   // the package cannot be opened, or is not our own regular file
};

// Checks the package file against the signature bytes and the key file. The
// package must be a regular file of this user that nobody else can write.
SignatureCheck VerifyPackage(const std::string& packagePath, const std::string& signature, const std::string& keyPath);

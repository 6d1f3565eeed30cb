// The calls into OpenSSL's crypto library of the data protection, the
// password digests and the web sessions, bound when first made
// (win32/lazy_imports.h): the library, and the configuration it reads when
// it starts, cost a program nothing until it first protects data, checks a
// password or draws a random number. Included in place of the OpenSSL
// headers; each name below stands for a pointer resolved once.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "win32/lazy_imports.h"

namespace qel_crypto_imports {

#define QEL_CRYPTO_IMPORT(name) QEL_LAZY_IMPORT("qelwin32", "libcrypto.so.3", name)
QEL_CRYPTO_IMPORT(CRYPTO_memcmp)
QEL_CRYPTO_IMPORT(EVP_CIPHER_CTX_ctrl)
QEL_CRYPTO_IMPORT(EVP_CIPHER_CTX_free)
QEL_CRYPTO_IMPORT(EVP_CIPHER_CTX_new)
QEL_CRYPTO_IMPORT(EVP_DecryptFinal_ex)
QEL_CRYPTO_IMPORT(EVP_DecryptInit_ex)
QEL_CRYPTO_IMPORT(EVP_DecryptUpdate)
QEL_CRYPTO_IMPORT(EVP_EncryptFinal_ex)
QEL_CRYPTO_IMPORT(EVP_EncryptInit_ex)
QEL_CRYPTO_IMPORT(EVP_EncryptUpdate)
QEL_CRYPTO_IMPORT(EVP_aes_256_gcm)
QEL_CRYPTO_IMPORT(EVP_sha256)
QEL_CRYPTO_IMPORT(OPENSSL_cleanse)
QEL_CRYPTO_IMPORT(PKCS5_PBKDF2_HMAC)
QEL_CRYPTO_IMPORT(RAND_bytes)
#undef QEL_CRYPTO_IMPORT

}  // namespace qel_crypto_imports

#define CRYPTO_memcmp (*qel_crypto_imports::CRYPTO_memcmp_import())
#define EVP_CIPHER_CTX_ctrl (*qel_crypto_imports::EVP_CIPHER_CTX_ctrl_import())
#define EVP_CIPHER_CTX_free (*qel_crypto_imports::EVP_CIPHER_CTX_free_import())
#define EVP_CIPHER_CTX_new (*qel_crypto_imports::EVP_CIPHER_CTX_new_import())
#define EVP_DecryptFinal_ex (*qel_crypto_imports::EVP_DecryptFinal_ex_import())
#define EVP_DecryptInit_ex (*qel_crypto_imports::EVP_DecryptInit_ex_import())
#define EVP_DecryptUpdate (*qel_crypto_imports::EVP_DecryptUpdate_import())
#define EVP_EncryptFinal_ex (*qel_crypto_imports::EVP_EncryptFinal_ex_import())
#define EVP_EncryptInit_ex (*qel_crypto_imports::EVP_EncryptInit_ex_import())
#define EVP_EncryptUpdate (*qel_crypto_imports::EVP_EncryptUpdate_import())
#define EVP_aes_256_gcm (*qel_crypto_imports::EVP_aes_256_gcm_import())
#define EVP_sha256 (*qel_crypto_imports::EVP_sha256_import())
#define OPENSSL_cleanse (*qel_crypto_imports::OPENSSL_cleanse_import())
#define PKCS5_PBKDF2_HMAC (*qel_crypto_imports::PKCS5_PBKDF2_HMAC_import())
#define RAND_bytes (*qel_crypto_imports::RAND_bytes_import())

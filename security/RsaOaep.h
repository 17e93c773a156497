#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>

// RSA-OAEP block encryption with OpenSSL's defaults (SHA-1 and MGF1, 42 bytes
// of overhead per block). Failures are std::runtime_error.
namespace VT {

// A key context prepared for OAEP encryption or decryption; throws
// "Error initializing RSA encryption context".
EvpPkeyCtxPtr rsaOaepContext(EVP_PKEY *key, bool encrypt);

// The data in chunks of (key bytes - 42), each encrypted to one key-sized
// block, the blocks concatenated; empty data gives one block. A null key
// throws "Keys not correctly initialized".
QByteArray rsaEncrypt(EVP_PKEY *key, const QByteArray &data);
// The reverse: the data must be a non-empty whole number of key-sized
// blocks, else "Error decrypting data".
QByteArray rsaDecrypt(EVP_PKEY *key, const QByteArray &data);

} // namespace VT

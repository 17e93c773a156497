#pragma once

#include "security/OpenSslHandles.h"

#include <QSslKey>

// New key pairs. Every failed step gives a null QSslKey.
namespace VT {

// Generates on a key-generation context (not consumed); with onP256 the EC
// curve is set to prime256v1 first.
QSslKey generateKeyPair(EVP_PKEY_CTX *context, bool onP256);

// A new elliptic-curve key on prime256v1, the curve of the product's client
// keys.
QSslKey generateEcKey();

// A new ML-DSA-87 key. Null where the TLS library has no ML-DSA (OpenSSL
// before 3.5), and wherever Qt cannot hold such a key as a QSslKey.
QSslKey generateMlDsaKey();

} // namespace VT

#pragma once

#include <QByteArray>
#include <QSslKey>

namespace VT {

// The raw shared secret of an elliptic-curve key agreement between the own
// private key and the peer's public key, with no hashing and no key
// derivation: for two prime256v1 keys the 32-byte x coordinate of the shared
// point. Throws std::logic_error "Failed to derive common shared key: %1".
QByteArray deriveSharedKey(const QSslKey &ownPrivateKey, const QSslKey &peerPublicKey);

} // namespace VT

#pragma once

// The built-in default identity, generated from the build inputs
// VTCLD_DEFAULT_CERTIFICATE and VTCLD_DEFAULT_PRIVATE_KEY. The key is never
// written to a file or a log.
namespace VT::CryptoPrivate {

extern const char kDefaultCertificatePem[];
extern const char kDefaultPrivateKeyPem[];

} // namespace VT::CryptoPrivate

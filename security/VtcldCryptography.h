#pragma once

#include "security/OpenSslHandles.h"

// The RSA private key that comes with the daemon (resource
// ":/vtcld_privatekey.der", PKCS#8 DER). It decrypts stored client data that
// the symmetric client key cannot. Process-wide, created on first use and
// read-only afterwards; never copied. The key is never logged.
class VtcldCryptography
{
public:
    static constexpr char kResourcePath[] = ":/vtcld_privatekey.der";

    // Throws std::runtime_error when the key cannot be loaded: "Error loading
    // private key" for a missing or empty resource, else OpenSSL's error text.
    // A failed construction leaves no object; the next call tries again.
    static VtcldCryptography &instance();

    EVP_PKEY *privateKey() const { return m_key.get(); }

    VtcldCryptography(const VtcldCryptography &) = delete;
    VtcldCryptography &operator=(const VtcldCryptography &) = delete;

private:
    VtcldCryptography();

    VT::EvpPkeyPtr m_key;
};

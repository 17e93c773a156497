#pragma once

#include "security/SymmetricCiphers.h"

// The AES-256-CBC key and IV that come with the daemon (the key file
// resource ":/vtcld_symmetrickey.aes"), with which the daemon encrypts the
// values it keeps in its own files. Process-wide, created on first use and
// read-only afterwards; never copied. The key is never logged.
class SymmetricVtcldCryptography
{
public:
    static constexpr char kResourcePath[] = ":/vtcld_symmetrickey.aes";

    // Lets through the std::runtime_error of openDBEncryptionKeyFile; a
    // failed construction leaves no object and the next call tries again.
    static SymmetricVtcldCryptography &instance();

    const VT::SymmetricKey &key() const { return m_key; }

    SymmetricVtcldCryptography(const SymmetricVtcldCryptography &) = delete;
    SymmetricVtcldCryptography &operator=(const SymmetricVtcldCryptography &) = delete;

private:
    SymmetricVtcldCryptography();

    VT::SymmetricKey m_key;
};

/*
 * Loads the daemon's AES key and IV once from a built-in key file, registering the resources
 * before opening it.
 */
#include "security/SymmetricVtcldCryptography.h"

#include "security/ClientKeyResources.h"
#include "security/DBEncryptionKeyFile.h"

SymmetricVtcldCryptography &SymmetricVtcldCryptography::instance()
{
    static SymmetricVtcldCryptography keys;
    return keys;
}

SymmetricVtcldCryptography::SymmetricVtcldCryptography()
{
    VT::registerClientKeyResources();
    openDBEncryptionKeyFile(m_key, QString::fromLatin1(kResourcePath));
}

/*
 * Converts values to JSON and encrypts them with the symmetric key, and reverses this for stored
 * data. Decryption tries the symmetric key first and turns to the RSA key when that throws or
 * gives no JSON value.
 */
#include "security/ClientDataCryptography.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "security/RsaOaep.h"
#include "security/SymmetricVtcldCryptography.h"
#include "security/VtcldCryptography.h"

#include <stdexcept>

QByteArray encryptWithVtcldKey(const QVariant &value)
{
    return VT::aesCbcEncrypt(SymmetricVtcldCryptography::instance().key(), VT::variantToJsonBytes(value));
}

QVariant decryptWithVtcldKeys(const QByteArray &data)
{
    QVariant symmetric;
    try {
        // Fetching the key is inside the try block too, so a key that fails to load also leads to
        // the RSA attempt.
        symmetric = VT::variantFromJsonBytes(VT::aesCbcDecrypt(SymmetricVtcldCryptography::instance().key(), data));
    } catch (const std::runtime_error &e) {
        VT_LOG(VT::Log::Info, QStringLiteral("Symmetric decryption failed: %1. Trying asymmetric decryption.")
                                  .arg(QString::fromUtf8(e.what())));
        // Nothing usable exists at this point, so an RSA error goes to the caller, unlike in the
        // second attempt below.
        return VT::variantFromJsonBytes(VT::rsaDecrypt(VtcldCryptography::instance().privateKey(), data));
    }
    if (symmetric.isValid())
        return symmetric;
    // A wrong key passes the CBC padding check about once in 256 tries and
    // yields noise: such data may well be sealed with the RSA key.
    try {
        return VT::variantFromJsonBytes(VT::rsaDecrypt(VtcldCryptography::instance().privateKey(), data));
    } catch (const std::runtime_error &e) {
        VT_LOG(VT::Log::Info, QStringLiteral("Symmetric decryption gave no JSON value and asymmetric decryption "
                                             "failed: %1")
                                  .arg(QString::fromUtf8(e.what())));
        return symmetric;
    }
}

/*
 * Converts keys and certificates between Qt's types and OpenSSL's by writing them as PEM or DER in
 * one library and reading them in the other. Failures come back as null pointers or null keys, not
 * as exceptions, so callers have to test the result.
 */
#include "security/KeyConversions.h"

#include "security/OpenSslContext.h"

#include <openssl/pem.h>

#include <cstring>

namespace VT {

namespace {

// Refuses every pass phrase request, so an encrypted key fails instead of
// OpenSSL asking on the terminal.
int noPassphrase(char *, int, int, void *)
{
    return -1;
}

} // namespace

int keyKind(const EVP_PKEY *key)
{
    if (!key)
        return kKeyKindOther;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return kKeyKindRsa;
    case EVP_PKEY_DSA:
        return kKeyKindDsa;
    case EVP_PKEY_EC:
        return kKeyKindEc;
    default:
        break;
    }
    const char *name = EVP_PKEY_get0_type_name(key);
    constexpr char kMlDsaPrefix[] = "ML-DSA-";
    // ML-DSA keys are told by name, since the switch has no case for them. The size without the
    // closing zero compares 7 characters, so "ML-DSA-65" matches.
    if (name && std::strncmp(name, kMlDsaPrefix, sizeof kMlDsaPrefix - 1) == 0)
        return kKeyKindMlDsa;
    return kKeyKindOther;
}

EvpPkeyPtr readPrivateKeyPem(const QByteArray &pem)
{
    OpenSslErrorQueueGuard clearErrors;
    BioPtr bio = memoryBio(pem);
    return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
}

X509Ptr readCertificatePem(const QByteArray &pem)
{
    OpenSslErrorQueueGuard clearErrors;
    BioPtr bio = memoryBio(pem);
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
}

EvpPkeyPtr toEvpPrivateKey(const QSslKey &key)
{
    if (key.isNull())
        return nullptr;
    return readPrivateKeyPem(key.toPem());
}

EvpPkeyPtr toEvpPublicKey(const QSslKey &key)
{
    OpenSslErrorQueueGuard clearErrors;
    if (key.isNull())
        return nullptr;
    const QByteArray der = key.toDer();
    // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a separate variable.
    const unsigned char *data = reinterpret_cast<const unsigned char *>(der.constData());
    return EvpPkeyPtr(d2i_PUBKEY(nullptr, &data, long(der.size())));
}

QSslKey fromEvpPrivateKey(EVP_PKEY *key)
{
    OpenSslErrorQueueGuard clearErrors;
    if (!key)
        return QSslKey();
    BioPtr bio = memoryBio(QByteArray());
    // The null cipher writes the key unencrypted, which lets QSslKey read it without a pass
    // phrase.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QSslKey();
    // The cast relies on the keyKind() constants having the same values as QSsl::KeyAlgorithm.
    return QSslKey(bioContents(bio.get()), QSsl::KeyAlgorithm(keyKind(key)), QSsl::Pem, QSsl::PrivateKey);
}

QSslKey publicKeyOf(const QSslKey &privateKey)
{
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyPtr key = toEvpPrivateKey(privateKey);
    if (!key)
        return QSslKey();
    BioPtr bio = memoryBio(QByteArray());
    // Only the public half of the private key is written here.
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
        return QSslKey();
    return QSslKey(bioContents(bio.get()), QSsl::KeyAlgorithm(keyKind(key.get())), QSsl::Pem, QSsl::PublicKey);
}

int publicKeyKind(const QSslKey &key)
{
    // The temporary key lives until the end of the full expression, so the raw pointer stays valid
    // during keyKind().
    return keyKind(toEvpPublicKey(key).get());
}

BioPtr writePublicKeyDer(EVP_PKEY *key)
{
    OpenSslErrorQueueGuard clearErrors;
    if (!key)
        return nullptr;
    BioPtr bio = memoryBio(QByteArray());
    if (!bio || i2d_PUBKEY_bio(bio.get(), key) != 1)
        return nullptr;
    return bio;
}

QByteArray publicKeyDer(EVP_PKEY *key)
{
    const BioPtr bio = writePublicKeyDer(key);
    return bioContents(bio.get());
}

EvpPkeyPtr copyEvpPublicKey(EVP_PKEY *key)
{
    OpenSslErrorQueueGuard clearErrors;
    // Going through the public DER form gives an independent key without any private part.
    const BioPtr bio = writePublicKeyDer(key);
    return EvpPkeyPtr(bio ? d2i_PUBKEY_bio(bio.get(), nullptr) : nullptr);
}

qint64 certificateSerialNumber(const QSslCertificate &certificate)
{
    QByteArray digits = certificate.serialNumber();
    digits.replace(':', QByteArray());
    bool ok = false;
    // The serial is read as hexadecimal: "01:A3" becomes "01A3" and gives 419. An empty serial, or
    // one too large for a signed 64-bit number, gives 0.
    const qint64 serial = digits.toLongLong(&ok, 16);
    return ok ? serial : 0;
}

} // namespace VT

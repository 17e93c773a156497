/*
 * Reads a DER private key from the built-in resources and has OpenSSL parse it once, at the first
 * instance() call.
 */
#include "security/VtcldCryptography.h"

#include "core/FileHelpers.h"
#include "security/ClientKeyResources.h"
#include "security/OpenSslContext.h"

#include <stdexcept>

VtcldCryptography &VtcldCryptography::instance()
{
    static VtcldCryptography keys;
    return keys;
}

VtcldCryptography::VtcldCryptography()
{
    VT::registerClientKeyResources();
    VT::OpenSslContext::instance();
    const QByteArray der = VT::readFileContents(QString::fromLatin1(kResourcePath));
    if (der.isEmpty())
        throw std::runtime_error("Error loading private key");
    VT::OpenSslErrorQueueGuard clearErrors;
    const VT::BioPtr bio(BIO_new_mem_buf(der.constData(), int(der.size())));
    // A failed BIO allocation leaves m_key null as well, so the one check below covers both
    // failures.
    if (bio)
        m_key.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
    if (!m_key)
        throw std::runtime_error(VT::openSslErrorText().toStdString());
}

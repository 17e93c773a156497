/*
 * Makes new key pairs with OpenSSL and returns them as QSslKey. generateEcKey and generateMlDsaKey
 * each make sure the OpenSSL set-up exists, build a context for their algorithm and pass it to
 * generateKeyPair. That one also accepts the null context left by an algorithm OpenSSL does not
 * offer.
 */
#include "security/KeyGeneration.h"

#include "security/KeyConversions.h"
#include "security/OpenSslContext.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

namespace VT {

QSslKey generateKeyPair(EVP_PKEY_CTX *context, bool onP256)
{
    OpenSslErrorQueueGuard clearErrors;
    if (!context || EVP_PKEY_keygen_init(context) != 1)
        return QSslKey();
    // Only an EC context accepts a curve, hence the flag.
    if (onP256 && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context, NID_X9_62_prime256v1) != 1)
        return QSslKey();
    EVP_PKEY *generated = nullptr;
    if (EVP_PKEY_generate(context, &generated) != 1)
        return QSslKey();
    const EvpPkeyPtr key(generated);
    return fromEvpPrivateKey(key.get());
}

QSslKey generateEcKey()
{
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    return generateKeyPair(context.get(), true);
}

QSslKey generateMlDsaKey()
{
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "ML-DSA-87", nullptr));
    return generateKeyPair(context.get(), false);
}

} // namespace VT

/*
 * Unwraps data held in a CMS structure by parsing it and letting CMS_verify copy out the content
 * with its checks switched off.
 */
#include "security/CmsSignature.h"

#include "security/OpenSslContext.h"

#include <openssl/cms.h>

namespace VT {

QByteArray removeCMSIfSigned(const QByteArray &data, bool *wasSigned)
{
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const BioPtr in = memoryBio(data);
    const CmsPtr cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (wasSigned)
        *wasSigned = cms != nullptr;
    if (!cms)
        return data;
    const X509StackPtr noCertificates(sk_X509_new_null());
    const BioPtr out = memoryBio(QByteArray());
    constexpr unsigned int kTakeContentOnly = CMS_NO_SIGNER_CERT_VERIFY | CMS_NO_ATTR_VERIFY | CMS_NO_CONTENT_VERIFY;
    // Data that parsed as CMS but yields no content is returned unchanged, although *wasSigned is
    // already true by then.
    if (!noCertificates || !out
        || CMS_verify(cms.get(), noCertificates.get(), nullptr, nullptr, out.get(), kTakeContentOnly) != 1)
        return data;
    return bioContents(out.get());
}

} // namespace VT

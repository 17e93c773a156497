// The cost of the cryptographic wrappers on the bus-payload road beside the
// bare OpenSSL calls doing the same work in the same run: an ECDSA P-256
// signature over SHA-256 of a 4 KiB payload (the wrapper copies a prepared
// context, the bare form prepares one per signature as a one-off caller
// would), and AES-256-GCM sealing of the same payload. Run by hand:
//     build/bench/crypto_bench
// and compare each BM_Vt* line with its BM_Bare* peer.

#include "security/KeyConversions.h"
#include "security/KeyGeneration.h"
#include "security/OpenSslContext.h"
#include "security/PrivateKeySigner.h"
#include "security/SymmetricCiphers.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

namespace {

constexpr int kPayloadBytes = 4096;

const QByteArray &payload()
{
    static const QByteArray bytes(kPayloadBytes, 'p');
    return bytes;
}

const QByteArray &keyPem()
{
    static const QByteArray pem = VT::generateEcKey().toPem();
    return pem;
}

void BM_VtSign(benchmark::State &state)
{
    const PrivateKeySigner signer(keyPem());
    for (auto _ : state)
        benchmark::DoNotOptimize(signer.sign(payload()));
}

void BM_BareSign(benchmark::State &state)
{
    const VT::EvpPkeyPtr key = VT::readPrivateKeyPem(keyPem());
    unsigned char signature[256];
    for (auto _ : state) {
        const VT::EvpMdCtxPtr context(EVP_MD_CTX_new());
        size_t length = sizeof signature;
        if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1
            || EVP_DigestSign(context.get(), signature, &length,
                              reinterpret_cast<const unsigned char *>(payload().constData()), size_t(payload().size()))
                   != 1) {
            state.SkipWithError("signing failed");
            return;
        }
        benchmark::DoNotOptimize(signature);
    }
}

void BM_VtAesGcmSeal(benchmark::State &state)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');
    for (auto _ : state)
        benchmark::DoNotOptimize(VT::aesGcmEncrypt(payload(), key, iv));
}

void BM_BareAesGcmSeal(benchmark::State &state)
{
    const unsigned char key[32] = {};
    const unsigned char iv[12] = {};
    QByteArray out(kPayloadBytes, Qt::Uninitialized);
    unsigned char tag[16];
    for (auto _ : state) {
        const VT::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
        int written = 0;
        int finalWritten = 0;
        if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, iv) != 1
            || EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                                 reinterpret_cast<const unsigned char *>(payload().constData()), kPayloadBytes)
                   != 1
            || EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(out.data()) + written,
                                   &finalWritten)
                   != 1
            || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) != 1) {
            state.SkipWithError("sealing failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_VtSign);
BENCHMARK(BM_BareSign);
BENCHMARK(BM_VtAesGcmSeal);
BENCHMARK(BM_BareAesGcmSeal);

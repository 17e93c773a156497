#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

// The empty polymorphic base of certificate-and-key values.
class VTCertAndPKey
{
public:
    virtual ~VTCertAndPKey() = default;
};

// A certificate with its private key and its issuers' certificates (the
// leaf's issuer first), handled by value. A default-constructed pair has a
// null certificate and key; as a TLS client identity it means that no
// certificate is presented.
class CertAndPKey : public VTCertAndPKey
{
public:
    // sourceKind of a pair read from a PKCS#12 bundle; every other pair has 0.
    static constexpr qint32 kPkcs12Source = 3;

    CertAndPKey();
    CertAndPKey(const QSslCertificate &certificate, const QSslKey &key, const QList<QSslCertificate> &chain = {},
                qint32 sourceKind = 0);

    // The product's built-in default identity (a self-signed certificate with
    // its RSA key, both build inputs). Nothing on the daemon's road uses it.
    static CertAndPKey builtInDefault();
    // Every certificate of data, as PEM or else as DER: the first becomes the
    // leaf, the others the chain; no key. A default pair when there is none.
    static CertAndPKey fromCertificateData(const QByteArray &data);
    // A PKCS#12 bundle (also one made with openssl's -legacy ciphers): the
    // leaf (the latest issue of it when the bundle holds several), its key
    // and the chain of its issuers found in the bundle. A default pair when
    // the bundle cannot be read; *wrongPassword (when given) tells a wrong
    // password from every other failure.
    static CertAndPKey fromPkcs12(const QByteArray &data, const QString &password, bool *wrongPassword);
    static CertAndPKey fromPkcs12File(const QString &path, const QString &password, bool *wrongPassword);

    virtual QSslCertificate certificate() const;
    virtual bool isPkcs12Bundle() const;

    const QList<QSslCertificate> &chain() const { return m_chain; }
    const QSslKey &key() const { return m_key; }
    qint32 sourceKind() const { return m_sourceKind; }
    bool isNull() const { return m_cert.isNull(); }

    // The key is an elliptic-curve key on prime256v1. Logs at FATAL for an EC
    // key on another curve; an RSA key just fails.
    bool hasExpectedCurve() const;
    // The key's public half is the certificate's public key.
    bool privateKeyMatchesCertificate() const;
    // The leaf's PEM followed by each chain certificate's.
    QByteArray chainPem() const;
    // The leaf (when not null) followed by the chain.
    QList<QSslCertificate> fullChain() const;
    // Appends the certificate (one PEM or DER certificate) to the chain when
    // it is the issuer of the chain's last certificate (or of the leaf when
    // the chain is empty), comparing names; false and nothing appended
    // otherwise.
    bool appendIssuerCertificate(const QByteArray &data);
    // The "caIssuers" address of the authority information access of the
    // chain's last certificate (or the leaf's); empty without one.
    QUrl caIssuersUrl() const;
    // The address of the leaf's CRL distribution points extension; empty
    // without one.
    QUrl crlDistributionPointUrl() const;
    // The leaf is self-signed and the pair has no chain.
    bool isSelfSigned() const;

private:
    QSslCertificate m_cert;
    QList<QSslCertificate> m_chain;
    QSslKey m_key;
    qint32 m_sourceKind = 0;
};

#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>

#include <optional>
#include <vector>

// The revocation lists of the CA-for-clients certificates and those CA
// certificates themselves, process-wide. Only the main thread replaces them;
// every function may be called from any thread (socket threads and Tornel
// probes look peers up). The lists are replaced as a whole under their own
// mutex, the CA list under another; neither is held during a download.
namespace VT {

// One downloaded revocation list.
struct CrlEntry
{
    // Reads one PEM revocation list from the bytes; on failure `crl` is null
    // and `revokedSerials` absent. `pem` always keeps the bytes.
    explicit CrlEntry(const QByteArray &bytes);

    X509CrlPtr crl;
    // Serial numbers of the revoked entries as big-endian bytes without
    // leading zero bytes, whatever their length; absent without a list.
    std::optional<QSet<QByteArray>> revokedSerials;
    QByteArray pem;
};

// A serial number as big-endian bytes without leading zero bytes (one zero
// byte for the number 0), the form every lookup compares.
QByteArray normalisedSerialNumber(const QByteArray &bigEndian);
// The certificate's whole serial number in that form; empty for a null
// certificate.
QByteArray serialNumberBytes(const QSslCertificate &certificate);

// Replaces the installed lists; the old ones are released under the lock.
void installRevocationLists(std::vector<CrlEntry> lists);
// The lists of the PEM texts (one list each), installed as they are: the
// caller has checked where they come from and who signed them. False, with
// the lists unchanged, when a text holds no readable list.
bool setRevocationLists(const QList<QByteArray> &pemTexts);
void clearRevocationLists();

// Some installed list names the serial (any form; it is normalised).
bool isSerialNumberRevoked(const QByteArray &serialBigEndian);
// The certificate's serial number is in an installed list; false for a null
// certificate.
bool isCertificateRevoked(const QSslCertificate &certificate);
// The sum of the revoked serial numbers of all installed lists.
int revokedSerialNumberCount();
// The PEM bytes of every installed list whose next update has not passed,
// concatenated in list order; lists that did not parse or have no next
// update are left out.
QByteArray crlBundle();
// Milliseconds until the lists should be fetched again: one hour before the
// earliest next update, spread by a tenth (at most one hour) over several
// computers; 15 to 16.5 minutes when no next update lies more than 75 minutes
// ahead.
qint64 crlRefreshDelay();
// The delay for a given earliest next update (`msUntilNextUpdate` < 0: none)
// and a 32-bit random value.
qint64 crlRefreshDelayFor(qint64 msUntilNextUpdate, quint32 random);

// Makes VT::revokedSerialCount of the core count the installed lists.
// Idempotent.
void installRevokedSerialCounter();

// The CA certificates that issue client certificates and Tornel servers'
// certificates, in the order of the CA file; empty until the client
// certificate check sets them.
QList<QSslCertificate> clientsCaCertificates();
void setClientsCaCertificates(const QList<QSslCertificate> &certificates);

} // namespace VT

// Hand-written members of VTIDEPProfile (declared in model/tables/members.tsv).
#include "model/VTIDEPProfile.h"

#include <QStringList>

namespace {

const QString kAnchorCerts = QStringLiteral("anchor_certs");
const QString kSupervisingHostCerts = QStringLiteral("supervising_host_certs");

// One certificate per Base64 text of its DER form; a text that does not
// parse gives a null certificate in its place.
QList<QSslCertificate> certificatesOf(const QVariant &texts)
{
    QList<QSslCertificate> certificates;
    // Base64 is plain ASCII, so toLatin1 loses nothing of a valid text.
    for (const QString &text : texts.toStringList())
        certificates.append(QSslCertificate(QByteArray::fromBase64(text.toLatin1()), QSsl::Der));
    return certificates;
}

// The reverse of certificatesOf. A null certificate has an empty DER form and becomes an empty
// text, so reading a list and writing it back keeps its length but not a text that failed to
// parse.
QStringList textsOf(const QList<QSslCertificate> &certificates)
{
    QStringList texts;
    for (const QSslCertificate &certificate : certificates)
        texts.append(QString::fromLatin1(certificate.toDer().toBase64()));
    return texts;
}

} // namespace

quint32 VTIDEPProfile::id() const
{
    // toUInt gives 0 for an absent key and for a value that is no number.
    return value(QStringLiteral("id")).toUInt();
}

QVariant VTIDEPProfile::forceFileVaultProfile() const
{
    return value(QStringLiteral("force_file_vault_profile"));
}

void VTIDEPProfile::setForceFileVaultProfile(const QVariant &value)
{
    // The qualified call stores straight into the map, so "unique_hash" is not recomputed here.
    VTIBaseClass::setValue(QStringLiteral("force_file_vault_profile"), value);
}

QVariant VTIDEPProfile::migrationAssistantConfig() const
{
    return value(QStringLiteral("migration_assistant_config"));
}

void VTIDEPProfile::setMigrationAssistantConfig(const QVariant &value)
{
    VTIBaseClass::setValue(QStringLiteral("migration_assistant_config"), value);
}

QList<QSslCertificate> VTIDEPProfile::anchorCertificates() const
{
    // The texts are parsed again on each call; a caller that needs the list repeatedly should keep
    // it.
    return certificatesOf(value(kAnchorCerts));
}

void VTIDEPProfile::setAnchorCerts(const QList<QSslCertificate> &certificates)
{
    VTIBaseClass::setValue(kAnchorCerts, textsOf(certificates));
}

QList<QSslCertificate> VTIDEPProfile::supervisingHostCertificates() const
{
    return certificatesOf(value(kSupervisingHostCerts));
}

void VTIDEPProfile::setSupervisingHostCerts(const QList<QSslCertificate> &certificates)
{
    // An empty list stores an empty text list; the key stays present.
    VTIBaseClass::setValue(kSupervisingHostCerts, textsOf(certificates));
}

/*
 * Provides the machine's fingerprint, reusing the stored one where possible. fingerprint() reads
 * the stored value, discards it if it is unacceptable, and then generates and stores a new one,
 * all under one mutex. Imaging computers hash the string from imagingMachineData, others use
 * machineFingerprint. Clearing through the marker file only empties the store; the next
 * fingerprint() call fills it again.
 */
#include "security/ClientFingerprint.h"

#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/MachineIdentity.h"
#include "core/ProcessFlags.h"
#include "network/RestClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <sys/statvfs.h>
#include <unistd.h>

namespace VT {

namespace {

const QString kApplicationName = QStringLiteral("Client");
const QString kSettingsKey = QStringLiteral("ClientMachineFingerprint");
const QString kImagingPrefix = QStringLiteral("oxa-");
const QString kMarkerFileName = QStringLiteral("vtcld.clearfingerprint");

// Values that earlier clients stored by mistake; never kept.
const QStringList &knownBadFingerprints()
{
    static const QStringList values = {sha1Hex(QByteArrayLiteral("1")), sha1Hex(QByteArrayLiteral("2"))};
    return values;
}

// Nothing is trimmed, since the text goes into a hash: dropping a trailing line feed would change
// the fingerprint of imaging computers.
QString wholeFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

ClientFingerprint::ClientFingerprint()
    : FingerprintHandler(QSettings::SystemScope, kOrganisationName, kApplicationName, kSettingsKey)
{ }

ClientFingerprint *ClientFingerprint::instance()
{
    static ClientFingerprint keeper;
    return &keeper;
}

QString ClientFingerprint::fingerprint()
{
    // Held from reading to storing, so two threads that both find no value cannot generate and
    // store different ones. generateFingerprint therefore runs with the mutex held.
    QMutexLocker lock(&m_mutex);
    QString fp = storedFingerprintLocked();
    // An empty stored value on an imaging computer is reported here too.
    const bool bad = (imagingMode() && !fp.startsWith(kImagingPrefix)) || knownBadFingerprints().contains(fp);
    if (bad) {
        VT_LOG(
            Log::Fatal,
            QStringLiteral("Detected a known bad stored fingerprint: %1. A new fingerprint will generated.").arg(fp));
        fp.clear();
    }
    if (fp.isEmpty()) {
        fp = generateFingerprint();
        storeFingerprintLocked(fp);
    }
    return fp;
}

QString ClientFingerprint::generateFingerprint()
{
    if (imagingMode())
        return kImagingPrefix + sha1Hex(imagingMachineData().toUtf8());
    return machineFingerprint();
}

void ClientFingerprint::handleClearFingerprintMarker()
{
    const QString marker = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kMarkerFileName;
    if (!QFile::exists(marker))
        return;
    VT_LOG(Log::Info, QStringLiteral("file vtcld.clearfingerprint exists, will recompute fingerprint"));
    // Removed so that the next call does not clear the newly stored fingerprint again.
    QFile::remove(marker);
    clearFingerprint();
}

// The result is hashed, so its order, separators and final "3" must stay as they are for a
// computer to keep its fingerprint. With host id 5, file system id 9 and no readable file it is
// "5-9---3".
QString imagingMachineData()
{
    struct statvfs fs
    { };
    if (statvfs("/", &fs) != 0)
        fs.f_fsid = 0;
    // One pass of arg(): a file content holding "%1" stays as it is.
    return QStringLiteral("%1-%2-%3-%4-%5")
               .arg(QString::number(qint64(gethostid())), QString::number(quint64(fs.f_fsid)),
                    wholeFile("/var/lib/dbus/machine-id"), wholeFile("/etc/machine-id"),
                    wholeFile("/sys/class/dmi/id/product_uuid"))
           + QLatin1Char('3');
}

NetworkReply putFingerprint(const RestClient &client, const QString &fingerprint)
{
    return client.blockingPutJson(QStringLiteral("api/fingerprint"), QVariant(fingerprint));
}

NetworkReply postValidFingerprint(const RestClient &client)
{
    return client.blockingPostJson(QStringLiteral("api/valid_fingerprint"), QVariant());
}

} // namespace VT

QString sha1Hex(const QByteArray &data)
{
    // The 20 digest bytes become two characters each.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

/*
 * Builds a text that identifies this machine, hashes it into a fingerprint and lists the
 * configured DNS servers. machineFingerprint() works on machineIdentity(), which keeps the first
 * result of readMachineIdentity() for the run. The hash covers the exact text, so changing its
 * format, its separators or the order of the machine-id files gives existing machines a new
 * fingerprint.
 */
#include "core/MachineIdentity.h"

#include "core/Log.h"
#include "core/SystemRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QUuid>

#include <sys/statvfs.h>
#include <unistd.h>

namespace VT {

namespace {

const QString kContainerVariable = QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION");
const QString kClientNameVariable = QStringLiteral("VTCLD_CLIENT_NAME");
const QString kFingerprintScheme = QStringLiteral("3");

// In order of preference; the first that opens is taken.
const char *const kMachineIdSources[] = {
    "/var/lib/dbus/machine-id",
    "/etc/machine-id",
    "/sys/class/dmi/id/product_uuid",
};

const char *const kResolverFile = "/etc/resolv.conf";

QString systemPath(const char *path)
{
    return systemFilePath(QString::fromLatin1(path));
}

QByteArray firstMachineIdSource()
{
    for (const char *source : kMachineIdSources) {
        QFile file(systemPath(source));
        // Opening is the only test: an empty file that opens still ends the search.
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return QByteArray();
}

} // namespace

bool insideContainer()
{
    static const bool inside = QProcessEnvironment::systemEnvironment().contains(kContainerVariable);
    return inside;
}

QString readMachineIdentity(bool inContainer)
{
    // A failed statvfs leaves the identifier at 0.
    struct statvfs fs
    { };
    if (statvfs("/", &fs) != 0)
        fs.f_fsid = 0;

    // An unset variable gives an empty identity, the case that sends machineFingerprint() to its
    // random fallback. Outside a container the two dashes alone keep the text from being empty.
    if (inContainer)
        return QProcessEnvironment::systemEnvironment().value(kClientNameVariable);

    const QByteArray source = firstMachineIdSource();
    const qint64 hostId = gethostid();
    // The file content is filled in last, so a percent sign in it cannot be taken for a
    // placeholder.
    return QStringLiteral("%1-%2-%3").arg(hostId).arg(quint64(fs.f_fsid)).arg(QString::fromUtf8(source));
}

QString machineIdentity()
{
    static const QString identity = readMachineIdentity();
    return identity;
}

QString machineFingerprint()
{
    // A copy: the random replacement and the scheme suffix do not reach the cached identity.
    QString identity = machineIdentity();
    if (identity.isEmpty()) {
        identity = QUuid::createUuid().toString(QUuid::WithBraces);
        VT_LOG(Log::Fatal, QStringLiteral("Failed to get the serial number of this machine. "
                                          "Falling back to a random fingerprint."));
    }
    // The scheme is part of the hashed text: an identity of "abc" is hashed as "abc3", so another
    // scheme number gives another fingerprint.
    identity += kFingerprintScheme;
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QStringList dnsServers()
{
    QFile file(systemPath(kResolverFile));
    QStringList servers;
    if (!file.open(QIODevice::ReadOnly))
        return servers;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Skips comments, blank lines and other resolver options.
        if (!line.startsWith("nameserver"))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 2)
            continue;
        const QString candidate = QString::fromUtf8(parts.at(1));
        QHostAddress address;
        // Parsing only validates the entry and tells its protocol. The listed text keeps the
        // file's spelling, so two spellings of one IPv6 address count as different servers.
        if (!address.setAddress(candidate))
            continue;
        const QString listed = address.protocol() == QAbstractSocket::IPv6Protocol
                                   ? QLatin1Char('[') + candidate + QLatin1Char(']')
                                   : candidate;
        // Checking before appending keeps the first occurrence in its place, which a set would
        // not.
        if (!servers.contains(listed))
            servers.append(listed);
    }
    return servers;
}

} // namespace VT

#include "testing/LoginManagerStandIn.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace vttest {

namespace {

// Private mount namespace; as a normal user also a user namespace mapping
// us to root inside it. /run is covered by a fresh tmpfs so that the mount
// point exists even on machines without a login manager. The mounts are
// made with -n: the mount tool would otherwise lock and write its table in
// the machine's /run/mount before the new /run covers it.
QStringList mountingShell(const QString &root)
{
    return {QStringLiteral("-c"),
            QStringLiteral("mount -n -t tmpfs tmpfs /run && mkdir -p /run/systemd && "
                           "mount -n --bind \"$0\" /run/systemd && exec \"$@\""),
            root};
}

QStringList namespacePrefix(const QString &root)
{
    QStringList args;
    args << (geteuid() == 0 ? QStringLiteral("-m") : QStringLiteral("-rm"));
    args << QStringLiteral("--propagation") << QStringLiteral("private") << QStringLiteral("sh") << mountingShell(root);
    return args;
}

} // namespace

LoginManagerStandIn::LoginManagerStandIn()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("sessions"));
    QDir(m_dir.path()).mkpath(QStringLiteral("seats"));
}

bool LoginManagerStandIn::addSession(const QString &id, uid_t uid, const QString &user, const QString &type,
                                     const QString &seat)
{
    const QString content = QStringLiteral("# This is private data. Do not parse.\n"
                                           "UID=%1\nUSER=%2\nACTIVE=1\nIS_DISPLAY=1\nSTATE=active\nREMOTE=0\n"
                                           "TYPE=%3\nCLASS=user\nSCOPE=session-%4.scope\nSEAT=%5\n")
                                .arg(uid)
                                .arg(user, type, id, seat);
    m_sessionOrder.append(id);
    return writeFile(m_dir.filePath(QStringLiteral("sessions/") + id), content.toUtf8());
}

bool LoginManagerStandIn::setActiveSession(const QString &seat, const QString &id, uid_t uid)
{
    const QString content = QStringLiteral("# This is private data. Do not parse.\n"
                                           "IS_SEAT0=%1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n"
                                           "ACTIVE=%2\nACTIVE_UID=%3\nSESSIONS=%4\n")
                                .arg(seat == QLatin1String("seat0") ? 1 : 0)
                                .arg(id)
                                .arg(uid)
                                .arg(m_sessionOrder.join(QLatin1Char(' ')));
    return writeFile(m_dir.filePath(QStringLiteral("seats/") + seat), content.toUtf8());
}

bool LoginManagerStandIn::available()
{
    static const bool ok = [] {
        QTemporaryDir dir;
        QProcess probe;
        probe.start(QStringLiteral("unshare"), namespacePrefix(dir.path()) << QStringLiteral("true"));
        return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }();
    return ok;
}

QStringList LoginManagerStandIn::shellArguments(const QString &program, const QStringList &arguments) const
{
    return mountingShell(m_dir.path()) << program << arguments;
}

bool LoginManagerStandIn::run(QProcess &process, const QString &program, const QStringList &arguments,
                              int timeoutMs) const
{
    process.start(QStringLiteral("unshare"), namespacePrefix(m_dir.path()) << program << arguments);
    return process.waitForFinished(timeoutMs);
}

} // namespace vttest

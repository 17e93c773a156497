/*
 * Answers who is logged in by chaining small lookups: the login manager gives a session, its type
 * decides whether it counts as graphical, its uid leads to an account name. Whether an account is
 * local is decided separately, by reading the account file.
 */
#include "core/Sessions.h"

#include "core/LoginManager.h"
#include "core/SystemRoot.h"

#include <QFile>
#include <QProcessEnvironment>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace VT {

namespace {

const QByteArray kMainSeat = QByteArrayLiteral("seat0");
const QString kAccountsFile = QStringLiteral("/etc/passwd");

} // namespace

// getpwuid_r because the kiosk thread asks at the same time as the main thread.
QString accountName(uid_t uid)
{
    // sysconf returns -1 when the system sets no limit; 16384 bytes then serve as the first guess.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : size_t(16384));
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles and the lookup runs again.
        // From 16384 bytes, six doublings reach the 1 MiB bound; a further ERANGE then ends in the
        // failure branch below.
        if (rc == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A uid without an account is not an error to getpwuid_r: it returns 0 and leaves found
        // null.
        if (rc != 0 || !found || !found->pw_name)
            return QString();
        return QString::fromUtf8(found->pw_name);
    }
}

QString userFromEnvironment()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("USER"));
}

QString sessionUserName(const QByteArray &session)
{
    uid_t uid = 0;
    if (!LoginManager::current().sessionUid(session, &uid))
        return QString();
    return accountName(uid);
}

bool isGraphicalSession(const QByteArray &session)
{
    QByteArray type;
    if (!LoginManager::current().sessionType(session, &type))
        return false;
    return type == "x11" || type == "wayland";
}

QString activeGraphicalSessionUser()
{
    QByteArray session;
    if (!LoginManager::current().activeSession(kMainSeat, &session))
        return QString();
    return isGraphicalSession(session) ? sessionUserName(session) : QString();
}

QStringList graphicalSessionUsers()
{
    QList<QByteArray> sessions;
    if (!LoginManager::current().sessions(&sessions))
        return {};
    QStringList users;
    for (const QByteArray &session : sessions) {
        // An owner whose name cannot be found adds an empty text, so the list has one item per
        // graphical session.
        if (isGraphicalSession(session))
            users.append(sessionUserName(session));
    }
    return users;
}

// Reads the file itself because the getpw functions may also return accounts from network
// directories, which must not count as local here.
QSet<QString> localAccountNames()
{
    QFile file(systemFilePath(kAccountsFile));
    QSet<QString> names;
    if (!file.open(QIODevice::ReadOnly))
        return names;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // "root:x:0:0" gives "root"; a line without a colon is skipped.
        const int colon = line.indexOf(':');
        if (colon >= 0)
            names.insert(QString::fromUtf8(line.left(colon)));
    }
    return names;
}

QString activeNonLocalGraphicalUser()
{
    const QString user = activeGraphicalSessionUser();
    // With no active graphical user the name is empty, and both branches then return an empty
    // text.
    return localAccountNames().contains(user) ? QString() : user;
}

} // namespace VT

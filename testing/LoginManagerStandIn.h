#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace vttest {

// Stands in for systemd-logind towards a child process: writes the login
// manager's runtime state (the files that libsystemd's sd-login reads under
// /run/systemd: sessions/<id> and seats/<seat>) into a temporary folder, and
// runs programs in a private mount namespace where that folder is
// /run/systemd. Needs root or unprivileged user namespaces; available()
// says whether this machine allows it.
class LoginManagerStandIn
{
public:
    LoginManagerStandIn();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }

    // A session of uid with the given type ("x11", "wayland", "tty"...).
    bool addSession(const QString &id, uid_t uid, const QString &user, const QString &type,
                    const QString &seat = QStringLiteral("seat0"));
    // Makes the session the active one of the seat.
    bool setActiveSession(const QString &seat, const QString &id, uid_t uid);

    // Whether a private mount namespace can be had here.
    static bool available();

    // Arguments for "sh" that run program with the stand-in's state as
    // /run/systemd; for use inside a mount namespace of one's own (the sandbox).
    QStringList shellArguments(const QString &program, const QStringList &arguments) const;

    // Runs program with the stand-in's state as /run/systemd in a new private
    // mount namespace. Blocks until
    // the program ends (up to timeoutMs).
    bool run(QProcess &process, const QString &program, const QStringList &arguments, int timeoutMs = 60000) const;

private:
    QTemporaryDir m_dir;
    QStringList m_sessionOrder;
};

} // namespace vttest

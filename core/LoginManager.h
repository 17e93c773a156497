#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace VT {

// What the daemon asks of the system's login manager. The real one reads
// systemd-logind's state through libsystemd; tests install their own with
// setForTest. Every query answers false when the login manager cannot answer
// (not running, session gone, no such seat); callers turn that into "no user".
//
// Thread-safety: the queries are called from the main thread and the kiosk
// thread. The system implementation keeps no state. setForTest is not
// synchronised and must be called while no query runs.
class LoginManager
{
public:
    virtual ~LoginManager();

    virtual bool sessions(QList<QByteArray> *ids) = 0;
    virtual bool sessionUid(const QByteArray &session, uid_t *uid) = 0;
    virtual bool sessionType(const QByteArray &session, QByteArray *type) = 0;
    virtual bool activeSession(const QByteArray &seat, QByteArray *session) = 0;

    // The login manager in use: the system one unless a test installed another.
    static LoginManager &current();
    // Installs a login manager owned by the caller; nullptr restores the system one.
    static void setForTest(LoginManager *manager);
};

} // namespace VT

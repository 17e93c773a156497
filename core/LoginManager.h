#pragma once

#include "core/Seam.h"

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace VT {

// What the daemon asks of the system's login manager. The real one reads
// systemd-logind's state through libsystemd; tests install their own through
// LoginManager::Override. Every query answers false when the login manager cannot answer
// (not running, session gone, no such seat); callers turn that into "no user".
//
// Thread-safety: the queries are called from the main thread and the kiosk
// thread. The system implementation keeps no state. An override must be made
// and ended while no query runs.
class LoginManager : public Seam<LoginManager>
{
public:
    ~LoginManager() override;

    virtual bool sessions(QList<QByteArray> *ids) = 0;
    virtual bool sessionUid(const QByteArray &session, uid_t *uid) = 0;
    virtual bool sessionType(const QByteArray &session, QByteArray *type) = 0;
    virtual bool activeSession(const QByteArray &seat, QByteArray *session) = 0;

    // The system's login manager (systemd-logind).
    static LoginManager &real();
};

} // namespace VT

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace vttest {

// A real HTTP proxy (Debian's tinyproxy) of the test's own on a free
// 127.0.0.1 port, asking for basic authentication with the given user and
// password, tunnelling CONNECT to any port. Never the system service.
// Stopped when the object goes; the child also ends when the test process
// dies.
class TinyProxy
{
public:
    TinyProxy(const QString &folder, const QString &user, const QString &password);
    ~TinyProxy();
    TinyProxy(const TinyProxy &) = delete;
    TinyProxy &operator=(const TinyProxy &) = delete;

    // False when it does not listen (errorString() says why).
    bool start();
    void stop();
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    // What tinyproxy logged so far.
    QByteArray log() const;

private:
    bool launch();

    QString m_folder;
    QString m_user;
    QString m_password;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vttest

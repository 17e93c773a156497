#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace VT {

// What the file-serving engine takes from its caller: where its store lies,
// which host names a peer's certificate may carry and where its statistics
// are kept. Process-wide; any thread may read them, the caller sets them
// before it starts the engine.
struct FileServerSettings
{
    QString storeRoot;
    // A peer certificate with DNS names must carry one of these.
    QStringList expectedPeerHostNames;
    QString statisticsFile;
    // Where both ports listen.
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);

    // The data root as configured, the bus host names of caching servers and
    // of clients (build settings), "tornelStatus" in the data root and
    // every address.
    static FileServerSettings defaults();
};

void setFileServerSettings(const FileServerSettings &settings);
// The last settings set, else the defaults.
FileServerSettings fileServerSettings();

// The host name on the bus certificates of clients (build setting
// VTCLD_NATS_CLIENT_TLS_HOSTNAME).
QString clientTlsHostName();

} // namespace VT

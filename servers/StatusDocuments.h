#pragma once

#include "servers/StatusServerRequestExecutor.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace VT {

class PrefManager;
class StatusServer;

// The status document (23 keys) of the status server, with the process-wide
// preference manager and machine fingerprint. Built in the caller's thread:
// the status request, the remote command get_status and the kiosk's
// client-status request all use it.
QVariantMap buildStatusDocument(StatusServer *status);
QVariantMap buildStatusDocument(StatusServer &status, const PrefManager &prefs, const QString &fingerprint);

// The preference read document of the status protocol (27 keys). Without
// showPassword "password" is present but empty.
QVariantMap statusPreferenceDocument(const PrefManager &prefs, bool showPassword);

// Applies a preference change request (miniXML) on the preference manager's
// thread: the keys present with a suitable type, in a fixed order, then
// validation, saving and preferencesChanged. From the listener,
// "serverName", "serverPort" and "password" are refused with a WARN line
// naming the peer. Any thread; from another thread the change is queued and
// has not happened yet when this returns.
void applyStatusPreferenceChange(PrefManager *prefs, const QByteArray &request, const StatusRequestOrigin &origin);

} // namespace VT

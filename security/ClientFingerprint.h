#pragma once

#include "security/FingerprintHandler.h"

#include "network/NetworkReply.h"

#include <QByteArray>
#include <QString>

class RestClient;

namespace VT {

// The machine fingerprint, the computer's identifier towards the management
// server: 40 lower-case hexadecimal characters, with "oxa-" in front on
// imaging computers. Computed once, kept in the system-wide settings of
// organisation "Vantrell", application "Client" under
// "ClientMachineFingerprint", and reused from there until it is cleared (the
// marker file, the command-line tool, a change of the host name) or found
// bad.
//
// Not a Qt object; callable from any thread (see FingerprintHandler).
class ClientFingerprint : public FingerprintHandler
{
public:
    // Created on first use, without needing an application object; destroyed
    // at exit.
    static ClientFingerprint *instance();

    // The stored value unless it is empty, one of the two known-bad values,
    // or lacks "oxa-" on an imaging computer; otherwise a new value, which is
    // stored.
    QString fingerprint() override;
    // Imaging computers: "oxa-" and the SHA-1 of imagingMachineData();
    // others: machineFingerprint() (random when the machine has no identity).
    QString generateFingerprint() override;

    // When "vtcld.clearfingerprint" exists in the application's folder,
    // removes it and clears the stored fingerprint. Needs the application
    // object (for its folder).
    void handleClearFingerprintMarker();

private:
    ClientFingerprint();
};

// "<gethostid>-<fsid of />-<dbus machine-id>-<machine-id>-<product uuid>"
// followed by "3": the file contents exactly as read (trailing line feeds
// included), empty for a file that cannot be read; fsid 0 when statvfs fails.
QString imagingMachineData();

// Administration side only (the daemon makes neither call). Both block the
// calling thread, which must not be the network thread.
// PUT "api/fingerprint" with the text as its JSON body.
NetworkReply putFingerprint(const RestClient &client, const QString &fingerprint);
// POST "api/valid_fingerprint" with an empty body typed "application/json".
NetworkReply postValidFingerprint(const RestClient &client);

} // namespace VT

// The SHA-1 digest of the bytes as 40 lower-case hexadecimal characters.
QString sha1Hex(const QByteArray &data);

#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>

namespace VT {

// Keeps a machine fingerprint in a settings store: where it lives, the last
// value read or written, and the two operations a keeper must provide. Not a
// Qt object.
//
// Thread-safe: every operation takes `m_mutex`, which a subclass also holds
// while it decides on and stores a new value, so that two threads never
// compute and store two different values.
class FingerprintHandler
{
public:
    virtual ~FingerprintHandler();

    // The fingerprint to use, computing and storing one when needed.
    virtual QString fingerprint() = 0;
    // A new fingerprint, not stored.
    virtual QString generateFingerprint() = 0;

    // The stored value, read from the settings only while nothing is cached;
    // empty when none is stored.
    QString storedFingerprint();
    // Writes the value (the settings object lives only for this write) and
    // caches it. A store that cannot be written is logged at FATAL and gives
    // false: the value then lives only in the cache for the life of the
    // process, and the next start computes another fingerprint, which the
    // server takes for a new computer.
    bool storeFingerprint(const QString &fingerprint);
    // Stores an empty value, so that the next fingerprint() computes anew.
    bool clearFingerprint();

    // Forgets the cached value, so that the next read goes to the store as
    // at the start of a process.
    void forgetCachedFingerprintForTest();

protected:
    FingerprintHandler(QSettings::Scope scope, const QString &organization, const QString &application,
                       const QString &settingsKey);

    // The same as the public operations, for callers that hold `m_mutex`.
    QString storedFingerprintLocked();
    bool storeFingerprintLocked(const QString &fingerprint);

    QMutex m_mutex;

private:
    const QSettings::Scope m_scope;
    const QString m_organization;
    const QString m_application;
    const QString m_settingsKey;
    QString m_cachedFingerprint;
};

} // namespace VT

#pragma once

#include <QHash>
#include <QString>

#include <unordered_set>

// The permissions an administrator account of the management server may
// hold, each named "vtauth.<area>.<permission>": one set per area and one
// of all of them. Each set is built on its accessor's first call (thread-safe)
// and never changed afterwards; the same object is returned every time.
class AdminPermissions
{
public:
    struct Hash
    {
        size_t operator()(const QString &text) const noexcept { return qHash(text, 0); }
    };
    using Set = std::unordered_set<QString, Hash>;

    static const Set &activationLock();
    static const Set &associations();
    static const Set &tornels();
    static const Set &chrome();
    static const Set &classroom();
    static const Set &clients();
    static const Set &customFields();
    static const Set &dashboard();
    static const Set &dep();
    static const Set &filesets();
    static const Set &firmwarePasswordRecoveryLock();
    static const Set &fullDiskEncryption();
    static const Set &general();
    static const Set &preferences();
    static const Set &server();
    static const Set &softwareUpdate();
    static const Set &teamViewer();
    static const Set &users();
    // Every identifier of the areas above.
    static const Set &all();
};

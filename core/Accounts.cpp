/*
 * Reads users and groups from the system's account databases and copies them into Qt types. Single
 * look-ups share one helper that grows the buffer of the reentrant calls, while the full group
 * list walks the process-wide cursor under a mutex. Failures and missing entries both end as empty
 * results.
 */
#include "core/Accounts.h"

#include <QMutex>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace VT {

namespace {

constexpr size_t kFirstBufferBytes = 1024;
// Beyond this a database entry is taken as broken rather than large.
constexpr size_t kLargestBufferBytes = size_t(1) << 20;

// Runs a reentrant look-up, doubling its buffer while it reports ERANGE.
template<typename Entry, typename Call>
Entry *lookUp(Entry &entry, std::vector<char> &buffer, Call call)
{
    buffer.resize(kFirstBufferBytes);
    for (;;) {
        Entry *found = nullptr;
        const int rc = call(&entry, buffer.data(), buffer.size(), &found);
        // Sizes run 1024, 2048 and so on up to 1048576 bytes; ERANGE at that last size ends the
        // loop as not found.
        if (rc == ERANGE && buffer.size() < kLargestBufferBytes) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A call can succeed and still leave found null, which means there is no such entry.
        return rc == 0 ? found : nullptr;
    }
}

QString nameOf(const char *name)
{
    return name ? QString::fromLocal8Bit(name) : QString();
}

} // namespace

bool isRunningAsRoot()
{
    // Also true for a set-user-ID root program started by an ordinary user.
    return geteuid() == 0 || getuid() == 0;
}

Account userForId(quint32 uid)
{
    passwd entry{};
    std::vector<char> buffer;
    const passwd *found = lookUp(
        entry, buffer, [uid](passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(uid_t(uid), e, b, n, r); });
    // The entry's texts point into buffer, so they are copied before it goes out of scope.
    return found ? Account{nameOf(found->pw_name), quint32(found->pw_uid)} : Account();
}

Account groupForId(quint32 gid)
{
    group entry{};
    std::vector<char> buffer;
    const group *found = lookUp(
        entry, buffer, [gid](group *e, char *b, size_t n, group **r) { return getgrgid_r(gid_t(gid), e, b, n, r); });
    return found ? Account{nameOf(found->gr_name), quint32(found->gr_gid)} : Account();
}

quint32 userIdForName(const QByteArray &localName)
{
    passwd entry{};
    std::vector<char> buffer;
    const QByteArray name = localName; // keeps the text alive and NUL-terminated
    const passwd *found = lookUp(entry, buffer, [&name](passwd *e, char *b, size_t n, passwd **r) {
        return getpwnam_r(name.constData(), e, b, n, r);
    });
    return found ? quint32(found->pw_uid) : 0;
}

QString homeFolderForName(const QByteArray &localName)
{
    passwd entry{};
    std::vector<char> buffer;
    const QByteArray name = localName;
    const passwd *found = lookUp(entry, buffer, [&name](passwd *e, char *b, size_t n, passwd **r) {
        return getpwnam_r(name.constData(), e, b, n, r);
    });
    // A null pw_dir becomes an empty string in nameOf.
    return found ? nameOf(found->pw_dir) : QString();
}

QList<Account> allGroups()
{
    static QMutex walk;
    QMutexLocker lock(&walk);
    QList<Account> groups;
    setgrent();
    // getgrent may reuse its storage on the next call, so each entry is copied at once.
    while (const group *entry = getgrent())
        groups.append(Account{nameOf(entry->gr_name), quint32(entry->gr_gid)});
    endgrent();
    return groups;
}

} // namespace VT

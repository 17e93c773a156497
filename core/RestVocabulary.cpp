/*
 * Turns the constant name tables of the header into Qt containers. Each function builds its
 * container once, on first call, in a function-local static, whose initialisation is thread-safe,
 * and hands out a reference that stays valid afterwards.
 */
#include "core/RestVocabulary.h"

namespace VT::Rest {

const std::array<QString, 13> &valueTypeNames()
{
    static const std::array<QString, 13> names = [] {
        std::array<QString, 13> all;
        for (size_t i = 0; i < std::size(kValueTypeNameList); ++i)
            all[i] = QString::fromLatin1(kValueTypeNameList[i]);
        return all;
    }();
    return names;
}

const QStringList &allPermissions()
{
    static const QStringList all = [] {
        QStringList list;
        for (const char *name : kPermissionNames)
            list.append(QString::fromLatin1(name));
        return list;
    }();
    return all;
}

const QList<PermissionGroup> &permissionGroups()
{
    static const QList<PermissionGroup> groups = [] {
        QList<PermissionGroup> result;
        for (const QString &permission : allPermissions()) {
            // Section 1 is the second word: "vtauth.clients.modify" gives "clients". The search
            // covers all groups so far, so a name joins its group even when the group's names are
            // not adjacent in the list.
            const QString group = permission.section(QLatin1Char('.'), 1, 1);
            auto it =
                std::find_if(result.begin(), result.end(), [&](const PermissionGroup &g) { return g.name == group; });
            if (it == result.end())
                result.append(PermissionGroup{group, {permission}});
            else
                it->permissions.append(permission);
        }
        return result;
    }();
    return groups;
}

} // namespace VT::Rest

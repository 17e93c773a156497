/*
 * Compares dotted versions by number, not as text: "1.10" is at least "1.9" because the second
 * pair compares 10 with 9.
 */
#include "model/VersionAtLeast.h"

#include <QStringList>

bool versionAtLeast(const QString &a, const QString &b)
{
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    const qsizetype common = qMin(partsA.size(), partsB.size());
    for (qsizetype i = 0; i < common; ++i) {
        const qulonglong x = partsA.at(i).toULongLong();
        const qulonglong y = partsB.at(i).toULongLong();
        if (x != y)
            return x > y;
    }
    return true;
}

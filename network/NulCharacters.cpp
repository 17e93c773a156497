/*
 * Rebuilds a variant tree without NUL characters. Strings go through a helper that reports a
 * removal, lists and maps recurse into their elements, and each map uses the reports on its own
 * keys and strings to decide about its hash entry.
 */
#include "network/NulCharacters.h"

#include <QVariantList>
#include <QVariantMap>

namespace VT {

namespace {

const QChar kNul(u'\0');

QString withoutNul(const QString &text, bool *changed)
{
    // Leaves `changed` alone when nothing is removed, so one flag can gather results over a whole
    // map.
    if (!text.contains(kNul))
        return text;
    *changed = true;
    QString clean = text;
    clean.remove(kNul);
    return clean;
}

} // namespace

QVariant removeNulCharacters(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        bool changed = false;
        return withoutNul(value.toString(), &changed);
    }
    case QMetaType::QVariantList:
    // A string list comes back as a QVariantList, even when it held no NUL.
    case QMetaType::QStringList: {
        QVariantList clean;
        for (const QVariant &element : value.toList())
            clean.append(removeNulCharacters(element));
        return clean;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QVariantMap clean;
        bool changed = false;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // If two keys become equal once cleaned, the later one in key order replaces the
            // earlier.
            const QString key = withoutNul(it.key(), &changed);
            if (it.value().typeId() == QMetaType::QString)
                clean.insert(key, withoutNul(it.value().toString(), &changed));
            else
                clean.insert(key, removeNulCharacters(it.value()));
        }
        if (changed)
            clean.remove(QStringLiteral("unique_hash"));
        return clean;
    }
    default:
        return value;
    }
}

} // namespace VT

/*
 * Prepares metadata texts for use: one function extracts the translation map, the other
 * capitalises a record's first text.
 */
#include "model/MetadataTexts.h"

#include <QStringList>

QMap<QString, QString> metadataTranslations(const QVariantMap &metadata)
{
    QMap<QString, QString> result;
    const QVariantMap translations = metadata.value(QStringLiteral("translations")).toMap();
    for (auto it = translations.constBegin(); it != translations.constEnd(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

std::array<QString, 3> titleCased(const std::array<QString, 3> &record)
{
    std::array<QString, 3> result = record;
    QStringList parts = record[0].split(QLatin1Char(' '));
    // Empty parts come from repeated spaces and have no first letter to index. Other letters keep
    // their case: "disk SIZE" becomes "Disk SIZE".
    for (QString &part : parts)
        if (!part.isEmpty())
            part[0] = part[0].toUpper();
    result[0] = parts.join(QLatin1Char(' '));
    return result;
}

#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <array>

// The "translations" entry of a metadata map, each value as text.
QMap<QString, QString> metadataTranslations(const QVariantMap &metadata);

// A copy of a record of three texts whose first text is title-cased: every
// part between spaces (empty parts kept) begins with its upper-case letter.
std::array<QString, 3> titleCased(const std::array<QString, 3> &record);

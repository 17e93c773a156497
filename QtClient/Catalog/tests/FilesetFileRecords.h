#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

// The "files" records of a test fileset description: "f<id>.txt" holding the
// given text, all in folder 200, modified at one fixed time.
inline QJsonArray filesetFileRecords(const QList<std::pair<int, const char *>> &files)
{
    QJsonArray records;
    for (const auto &[id, text] : files)
        records.append(QJsonObject{{QStringLiteral("fileId"), id},
                                   {QStringLiteral("folderId"), 200},
                                   {QStringLiteral("name"), QStringLiteral("f%1.txt").arg(id)},
                                   {QStringLiteral("data"), QString::fromLatin1(text)},
                                   {QStringLiteral("modified"), 1600000000}});
    return records;
}

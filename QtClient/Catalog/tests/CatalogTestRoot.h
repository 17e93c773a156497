#pragma once

#include "QtClient/Catalog/CatalogFile.h"
#include "testing/PathsOverride.h"

#include <QByteArray>
#include <QList>

#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <tuple>

// A temporary data root and system settings folder for catalog tests.
class CatalogTestRoot
{
public:
    CatalogTestRoot()
    {
        VT::Paths::Settings settings = VT::Paths::settings();
        settings.dataRoot = m_dir.path();
        m_paths.emplace(settings);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir.filePath(QStringLiteral("xdg")));
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString catalogFile() const { return path(QStringLiteral("theCatalog")); }
    QString journalFile() const { return path(QStringLiteral("theCatalog.journal")); }
    QString settingsFile() const { return path(QStringLiteral("xdg/Vantrell/Client.conf")); }

private:
    QTemporaryDir m_dir;
    std::optional<vttest::PathsOverride> m_paths;
};

// The state a read gives, in a form that compares whole: the file it would
// write, with the worklist in its sorted order.
inline QByteArray canonical(VT::CatalogFileContent content)
{
    std::sort(content.worklist.begin(), content.worklist.end(), [](const auto &a, const auto &b) {
        return std::tie(a->time, a->type, a->revisionId) < std::tie(b->time, b->type, b->revisionId);
    });
    // The pending list has no order: its members, sorted, follow the file.
    QList<quint32> pending(content.pendingSoftwareUpdates.cbegin(), content.pendingSoftwareUpdates.cend());
    std::sort(pending.begin(), pending.end());
    content.pendingSoftwareUpdates.clear();
    QByteArray bytes = VT::CatalogFileWriter::encode(content);
    for (quint32 id : pending)
        bytes += QByteArray::number(id) + ',';
    return bytes;
}

#pragma once

#include "testing/PathsOverride.h"

#include <QSettings>
#include <QTemporaryDir>

#include <optional>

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

/*
 * Derives a package kind and a validity flag from a path, once during construction and again
 * whenever detectKind is called. The suffix picks the candidate kinds, and the disk is asked only
 * whether a pkg or mpkg path is a folder.
 */
#include "QtClient/Catalog/InstallerInfo.h"

#include <QFileInfo>

namespace VT {

InstallerInfo::InstallerInfo(const QString &path)
    : m_path(path)
{
    detectKind();
}

InstallerInfo::~InstallerInfo() = default;

void InstallerInfo::detectKind()
{
    const QFileInfo info(m_path);
    m_fileName = info.fileName();
    // Only the text after the last dot counts: "tool.1.2.pkg" gives "pkg". A name without a dot
    // gives an empty suffix and ends up as Unknown.
    const qsizetype dot = m_fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : m_fileName.mid(dot + 1);
    if (suffix == QLatin1String("pkg") || suffix == QLatin1String("mpkg")) {
        const bool bundle = info.isDir();
        if (suffix == QLatin1String("pkg"))
            m_kind = bundle ? PackageBundle : FlatPackage;
        else if (bundle)
            m_kind = MetapackageBundle;
        m_valid = true;
    } else if (suffix == QLatin1String("msi")) {
        m_kind = WindowsInstaller;
        m_valid = true;
    } else {
        m_kind = Unknown;
        m_valid = false;
    }
}

} // namespace VT

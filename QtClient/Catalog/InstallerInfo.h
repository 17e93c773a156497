#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// What an installer file is, from its path: the kind of package and whether
// it is one this product installs at all.
class InstallerInfo
{
public:
    enum Kind : quint8 {
        PackageBundle = 0,     // a folder ending in ".pkg"
        FlatPackage = 1,       // a file ending in ".pkg"
        MetapackageBundle = 2, // a folder ending in ".mpkg"
        WindowsInstaller = 3,  // ".msi"
        Unknown = 255,         // also a flat ".mpkg" file
    };

    // Detects the kind at once (detectKind); the path is examined on disk
    // to tell a folder from a file.
    explicit InstallerInfo(const QString &path);
    virtual ~InstallerInfo();

    // Suffixes are compared case-sensitively: "a.PKG" is not valid.
    void detectKind();

    const QString &path() const { return m_path; }
    const QString &fileName() const { return m_fileName; }
    quint8 kind() const { return m_kind; }
    bool isValid() const { return m_valid; }

private:
    QString m_path;
    QString m_fileName;
    quint8 m_kind = Unknown;
    bool m_valid = false;
    void *m_platformData = nullptr; // what a platform's installer keeps; none here
};

} // namespace VT

#pragma once

#include <QString>

// The folder of the policy files and of the temporary blocker and
// custom-field scripts: "/var/Vantrell" whatever the configured data root.
namespace FixedFolder {

constexpr char kPath[] = "/var/Vantrell";

QString path();

// Moves the folder (for tests and the probe) while the object lives and puts
// the previous one back after. Safe from any thread.
class Override
{
public:
    explicit Override(const QString &path);
    ~Override();
    Override(const Override &) = delete;
    Override &operator=(const Override &) = delete;

private:
    QString m_previous; // empty: the real folder
};

} // namespace FixedFolder

#pragma once

#include <QString>

// The folder of the policy files and of the temporary blocker and
// custom-field scripts: "/var/Vantrell" whatever the configured data root.
namespace FixedFolder {

constexpr char kPath[] = "/var/Vantrell";

QString path();
// Moves the folder for tests and the probe; an empty path puts the real one
// back. Safe from any thread.
void setPathForTest(const QString &path);

} // namespace FixedFolder

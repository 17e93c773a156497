#pragma once

#include <QDir>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace VT {

// The scratch folder "tmp_data" in the data root that holds the temporary
// files of HTTP downloads (an index, a data range, a container) for the
// time of one download and its unpacking.
QDir tmpDataFolder();
// Removes the folder with everything in it and makes it again, empty. The
// server connection does it once at start, when no download runs.
void recreateTmpDataFolder();
// A new temporary file in the folder from a template such as
// "index-XXXXXX", open for reading and writing; it is deleted when its last
// owner lets it go. Throws std::runtime_error when it cannot be made.
std::shared_ptr<QTemporaryFile> makeScratchFile(const QString &nameTemplate);

} // namespace VT

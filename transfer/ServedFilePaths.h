#pragma once

#include <QChar>
#include <QString>

namespace VT {

// Where the file server finds the data of one served file under `root`:
// kind 'F' (a whole fileset container) "<root>/FILESETS/VT<id>F"; kinds 'D'
// and 'R' (data and resource forks) "<root>/ADMINWORK/VT<id><kind>" for
// administration work, else "<root>/<id rounded down to 100>.VTD/VT<id><kind>";
// any other kind an empty text.
QString servedFilePath(const QString &root, quint32 fileId, QChar kind, bool adminWork);

// The whole-container path of a file id under the product's data folder
// (VT::Paths' data root).
QString servedWholeFilePath(quint32 fileId);

} // namespace VT

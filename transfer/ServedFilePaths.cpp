/*
 * Builds the path of a served file from its id and kind, and gives an empty text for an unknown
 * kind.
 */
#include "transfer/ServedFilePaths.h"

#include "core/Paths.h"

namespace VT {

QString servedFilePath(const QString &root, quint32 fileId, QChar kind, bool adminWork)
{
    // One arg() call each: a root that holds "%1" stays as it is.
    const QString id = QString::number(fileId);
    if (kind == QLatin1Char('F'))
        return QStringLiteral("%1/FILESETS/VT%2F").arg(root, id);
    if (kind != QLatin1Char('D') && kind != QLatin1Char('R'))
        return QString();
    if (adminWork)
        return QStringLiteral("%1/ADMINWORK/VT%2%3").arg(root, id, QString(kind));
    // Integer division drops the last two digits: id 1234 of kind D gives 1200.VTD/VT1234D under
    // the root.
    return QStringLiteral("%1/%2.VTD/VT%3%4").arg(root, QString::number(fileId / 100 * 100), id, QString(kind));
}

QString servedWholeFilePath(quint32 fileId)
{
    return servedFilePath(VT::Paths::settings().dataRoot, fileId, QLatin1Char('F'), false);
}

} // namespace VT

#include "core/PlistFiles.h"

#include "core/ConfigurationProfile.h"
#include "core/FileHelpers.h"

namespace VT {

PlistDocument readSignedPlistFile(const QString &path, bool *wasSigned)
{
    return parseSignedPlist(readFileContents(path), wasSigned);
}

QString profileFileIdentifier(const QString &path)
{
    return profilePayloadIdentifier(readSignedPlistFile(path).values);
}

} // namespace VT

/*
 * Passes a file's whole contents to the signed-plist parser and takes the profile identifier from
 * the values it returns.
 */
#include "core/PlistFiles.h"

#include "core/ConfigurationProfile.h"
#include "core/FileHelpers.h"

namespace VT {

PlistDocument readSignedPlistFile(const QString &path, bool *wasSigned, bool *ok)
{
    return parseSignedPlist(readFileContents(path), wasSigned, ok);
}

QString profileFileIdentifier(const QString &path)
{
    return profilePayloadIdentifier(readSignedPlistFile(path).values);
}

} // namespace VT

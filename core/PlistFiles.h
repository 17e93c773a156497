#pragma once

#include "core/PropertyList.h"

#include <QString>

// Property-list files that may carry a CMS signature (configuration profiles).
namespace VT {

// The document in the file, its signature removed first when there is one;
// *wasSigned (when given) tells whether there was. An empty document when the
// file cannot be read or parsed; *ok (when given) tells those apart from a
// document without entries.
PlistDocument readSignedPlistFile(const QString &path, bool *wasSigned = nullptr, bool *ok = nullptr);

// The "PayloadIdentifier" of the configuration profile in the file, signed
// or not; empty when the file or the key is missing.
QString profileFileIdentifier(const QString &path);

} // namespace VT

#pragma once

#include <QByteArray>

namespace VT {

// The content of a DER CMS signed-data structure, or the data unchanged when
// it is none. *wasSigned (may be null) tells whether the data was read as a
// CMS structure. The signature is NOT checked: the answer says that the data
// was wrapped in a signature, never who signed it, so no caller may take it
// as proof of origin. Never throws.
QByteArray removeCMSIfSigned(const QByteArray &data, bool *wasSigned);

} // namespace VT

#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QIODevice;

// Property lists: nested key-value data in the standard XML form (read and
// written) and the binary "bplist00" form (read only). Values follow Qt's
// variant types; see plistToXml for what can be written. Nothing here keeps
// state; every call may run on any thread.
namespace VT {

struct PlistDocument
{
    // The top-level dictionary.
    QVariantMap values;
    // Set by readPlistFile. When true, strings holding control characters
    // are written with those characters as they are (an XML reader then needs
    // SkipInvalidCharFile to read them back); otherwise Qt's writer drops them.
    bool rawStrings = false;
};

// Upper bounds of the readers, far above any real property list: deeper
// nesting (XML or binary) or more objects (binary) make the whole document
// unreadable.
constexpr int kMaxPlistDepth = 512;                  // nested arrays and dicts
constexpr quint64 kMaxBinaryPlistObjects = 1u << 24; // objects in the offset table

// The XML document: declaration, DOCTYPE, <plist version="1.0"> holding the
// values as a <dict>. Values of unsupported types are left out with a FATAL
// log line. autoFormatting adds line breaks and four-space indentation.
QByteArray plistToXml(const PlistDocument &document, bool autoFormatting);

// Replaces the file at path atomically with plistToXml. False when the file
// cannot be written; the previous content then stays.
bool writePropertyListFile(const PlistDocument &document, const QString &path, bool autoFormatting);

// One value's element alone, without declaration or root.
QString variantToPlistXml(const QVariant &value);

// Binary when the bytes start with "bplist00", XML otherwise. Any error
// gives an empty map (logged at DEBUG); rawStrings is false.
PlistDocument parsePlist(const QByteArray &data);

// The same for an open device, deciding by a peek of 8 bytes.
PlistDocument parsePlistDevice(QIODevice *device);

// Reads a file; skipInvalidCharacters reads an XML document through
// SkipInvalidCharFile (a binary one is read unfiltered).
// A file that does not open gives an empty map. rawStrings is always true.
PlistDocument readPlistFile(const QString &path, bool skipInvalidCharacters);

// Removes a CMS signature when there is one and parses the content.
// wasSigned (may be null) tells whether the data was signed.
PlistDocument parseSignedPlist(const QByteArray &data, bool *wasSigned);

// The value of the first element of an XML text (no plist root needed);
// invalid on an error (logged at FATAL) or when there is no element.
QVariant plistXmlToVariant(const QByteArray &xml);

// The CMS signature removal lives with the cryptography code, which links
// this library; the daemon installs it at start-up. Without one, data is
// parsed as it is and reported as not signed.
using PlistSignatureRemover = QByteArray (*)(const QByteArray &data, bool *wasSigned);
void setPlistSignatureRemover(PlistSignatureRemover remover);

} // namespace VT

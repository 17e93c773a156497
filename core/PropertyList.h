#pragma once

#include "core/Seam.h"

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
// A binary document may use one object many times (a shared container, a
// repeated string). Counting every use, and every value of each copy of a
// shared container, it yields at most this many values per byte of data, and
// never more than kMaxBinaryPlistObjects, so a small file cannot stand for a
// huge document.
constexpr quint64 kMaxBinaryPlistValuesPerByte = 16;

// The XML document: declaration, DOCTYPE, <plist version="1.0"> holding the
// values as a <dict>. Values of unsupported types are left out with a FATAL
// log line, as are characters that XML cannot hold (control characters other
// than tab, line feed and carriage return). Text that cannot be encoded (an
// unpaired UTF-16 surrogate) fails the whole document: the result is empty
// and ok (when given) false. autoFormatting adds line breaks and four-space
// indentation.
QByteArray plistToXml(const PlistDocument &document, bool autoFormatting, bool *ok = nullptr);

// Replaces the file at path atomically with plistToXml. False when the file
// cannot be written or the document cannot be encoded; the previous content
// then stays.
bool writePropertyListFile(const PlistDocument &document, const QString &path, bool autoFormatting);

// One value's element alone, without declaration or root.
QString variantToPlistXml(const QVariant &value);

// Binary when the bytes start with "bplist00", XML otherwise. Any error
// gives an empty map (logged at DEBUG); rawStrings is false. A caller that
// must tell a corrupt document from an empty one passes ok: it becomes false
// when the bytes are no property list (no bytes, no "plist" element, a
// parse error) and true for a document that was read, entries or none.
PlistDocument parsePlist(const QByteArray &data, bool *ok = nullptr);

// The same for an open device, deciding by a peek of 8 bytes (ok false also
// for a device that cannot be read).
PlistDocument parsePlistDevice(QIODevice *device, bool *ok = nullptr);

// Reads a file; skipInvalidCharacters reads an XML document through
// SkipInvalidCharFile (a binary one is read unfiltered). A file that does
// not open gives an empty map (and ok false). rawStrings is always true.
PlistDocument readPlistFile(const QString &path, bool skipInvalidCharacters, bool *ok = nullptr);

// Removes a CMS signature when there is one and parses the content.
// wasSigned (may be null) tells whether the data was signed.
PlistDocument parseSignedPlist(const QByteArray &data, bool *wasSigned, bool *ok = nullptr);

// The value of the first element of an XML text (no plist root needed);
// invalid on an error (logged at FATAL) or when there is no element.
QVariant plistXmlToVariant(const QByteArray &xml);

// The CMS signature removal lives with the cryptography code, which links
// this library; the daemon installs it at start-up. Until then (real()),
// data is parsed as it is and reported as not signed. Called from any thread.
class PlistSignatureRemover : public Seam<PlistSignatureRemover>
{
public:
    ~PlistSignatureRemover() override;
    // The content without its signature; *wasSigned (when given) tells
    // whether there was one.
    virtual QByteArray removeSignature(const QByteArray &data, bool *wasSigned) = 0;

    static PlistSignatureRemover &real();
};

} // namespace VT

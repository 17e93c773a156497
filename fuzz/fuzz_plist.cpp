// Property lists: the XML and binary readers, the single-value reader, the
// filtered file reader and a write of whatever was read.
#include "core/PropertyList.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const VT::PlistDocument document = VT::parsePlist(bytes);
    // The same bytes as a binary document, so that the binary reader gets
    // every input, not only those that start with its magic.
    VT::parsePlist(QByteArrayLiteral("bplist00") + bytes);
    VT::plistXmlToVariant(bytes);
    VT::PlistDocument raw = document;
    raw.rawStrings = true;
    VT::parsePlist(VT::plistToXml(raw, true));
    return 0;
}

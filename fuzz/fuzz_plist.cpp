// Property lists: the XML and binary readers, the single-value reader, the
// filtered file reader and a write of whatever was read. What is read from
// any input must survive a write and a second read (PlistRoundTrip.h).
#include "core/PropertyList.h"
#include "fuzz/PlistRoundTrip.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!vtfuzz::plistRoundTripFault(bytes, true).isEmpty())
        __builtin_trap();
    // The same bytes as a binary document, so that the binary reader gets
    // every input, not only those that start with its magic.
    if (!vtfuzz::plistRoundTripFault(QByteArrayLiteral("bplist00") + bytes, false).isEmpty())
        __builtin_trap();
    VT::plistXmlToVariant(bytes);
    VT::PlistDocument raw = VT::parsePlist(bytes);
    raw.rawStrings = true;
    VT::parsePlist(VT::plistToXml(raw, true));
    return 0;
}

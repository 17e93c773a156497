// miniXML: every reader on arbitrary documents; the first byte picks a key
// length so that keys are taken from the input too.
#include "core/MiniXML.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t keyLength = data[0] % 16;
    if (size < 1 + keyLength)
        return 0;
    const QByteArray key(reinterpret_cast<const char *>(data + 1), qsizetype(keyLength));
    const QByteArray document(reinterpret_cast<const char *>(data + 1 + keyLength), qsizetype(size - 1 - keyLength));
    // Documents that pass the header checks reach the record parser.
    const QByteArray framed = MiniXML::kDocumentHeader + document + "<end>\n";
    for (const QByteArray &doc : {document, framed}) {
        QByteArray value;
        quint16 type = 0;
        MiniXML::readValue(doc, key, value, type);
        const QByteArray k = key + '\0';
        quint16 u16 = 0;
        quint32 u32 = 0;
        quint64 u64 = 0;
        QString text;
        MiniXML::readUInt16(doc, k.constData(), u16);
        MiniXML::readUInt32(doc, k.constData(), u32);
        MiniXML::readUInt64(doc, k.constData(), u64);
        MiniXML::readHex(doc, k.constData(), value);
        MiniXML::readUtf16Bytes(doc, k.constData(), value);
        MiniXML::readString(doc, k.constData(), text);
        MiniXML::readUtf8String(doc, k.constData(), text);
        MiniXML::readStringOrDefault(doc, k.constData());
    }
    return 0;
}

// JSON helpers: bytes to a variant and back, and payloads as objects.
#include "core/JsonHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QVariant value = VT::variantFromJsonBytes(bytes);
    const QByteArray again = VT::variantToJsonBytes(value);
    if (value.typeId() == QMetaType::QString && VT::variantFromJsonBytes(again) != value)
        __builtin_trap(); // a string must read back as itself
    VT::payloadJsonObject(bytes);
    return 0;
}

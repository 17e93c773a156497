// Smart-group definitions in JSON, through the loader's dispatch.
#include "SmartGroupRoundTrip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (ExpressionSerializer::detectFormat(bytes) == ExpressionSerializer::JsonFormat)
        vtfuzz::checkSmartGroupRoundTrip(bytes);
    return 0;
}

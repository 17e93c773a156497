/*
 * Appends the buffers it is handed to an output file and reports stream failures as false; a file
 * that did not open shows at the first write, not in the constructor.
 */
#include "transfer/ZstdFileBufferProvider.h"

#include <zstd.h>

ZstdFileBufferProvider::ZstdFileBufferProvider(const std::filesystem::path &output)
    : m_output(output, std::ios::binary | std::ios::trunc)
{
    setMemoryConfig(ZSTD_CStreamOutSize(), 1);
}

ZstdFileBufferProvider::~ZstdFileBufferProvider() = default;

bool ZstdFileBufferProvider::writeOutput(const Buffer &buffer)
{
    m_output.write(buffer.data(), std::streamsize(buffer.size()));
    return !m_output.fail();
}

bool ZstdFileBufferProvider::flushOutput()
{
    m_output.flush();
    return !m_output.fail();
}

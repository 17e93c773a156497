#pragma once

#include "transfer/AbstractZstdBufferProvider.h"

#include <filesystem>
#include <fstream>

// Writes the compressor's buffers to one file (opened binary and truncated),
// with one buffer of zstd's recommended output size.
class ZstdFileBufferProvider : public AbstractZstdBufferProvider
{
public:
    explicit ZstdFileBufferProvider(const std::filesystem::path &output);
    ~ZstdFileBufferProvider() override;

protected:
    bool writeOutput(const Buffer &buffer) override;
    bool flushOutput() override;

private:
    std::ofstream m_output;
};

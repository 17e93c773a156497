#pragma once

#include "transfer/TornelWriter.h"

#include <QByteArray>

namespace VT {

// A payload part held in memory: the writer owns the bytes.
class TornelWriterFromByteArray : public TornelWriter
{
public:
    explicit TornelWriterFromByteArray(QByteArray &&bytes);

    qint64 length() const override { return totalSize; }
    bool writeTo(QIODevice *device, qint64 maxBytes, qint64 &written) override;

    const QByteArray &bytes() const { return data; }
    qint64 position() const { return pos; }

private:
    qint64 totalSize;
    QByteArray data;
    qint64 pos = 0;
};

} // namespace VT

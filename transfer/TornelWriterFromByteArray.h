#pragma once

#include "transfer/TornelWriter.h"

#include <QByteArray>

namespace VT {

// A payload part held in memory: the writer owns the bytes.
class TornelWriterFromByteArray : public TornelWriter
{
public:
    explicit TornelWriterFromByteArray(QByteArray &&bytes);

    qint64 length() const override { return m_totalSize; }
    bool writeTo(QIODevice *device, qint64 maxBytes, qint64 &written) override;

    const QByteArray &bytes() const { return m_data; }
    qint64 position() const { return m_pos; }

private:
    qint64 m_totalSize;
    QByteArray m_data;
    qint64 m_pos = 0;
};

} // namespace VT

#pragma once

// Helpers of the cryptography sources; nothing outside security/ includes it.

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace VT::CryptoPrivate {

// The format with its lowest-numbered placeholder replaced by the text.
inline std::string fillPlaceholder(const char *format, const QByteArray &text)
{
    return QString::fromLatin1(format).arg(QString::fromUtf8(text)).toStdString();
}

inline const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

inline unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

} // namespace VT::CryptoPrivate

/*
 * Prints Qt values as quoted or bracketed text for test messages.
 */
#include "testing/QtPrinters.h"

void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

// Control and non-ASCII bytes appear percent-encoded: a line feed prints as %0A.
void PrintTo(const QByteArray &value, std::ostream *out)
{
    *out << '"' << QString::fromLatin1(value.toPercentEncoding(" <>/=:{}[],\"'?!.;_-")).toStdString() << '"';
}

void PrintTo(const QVariant &value, std::ostream *out)
{
    *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}

void PrintTo(const QStringList &value, std::ostream *out)
{
    *out << '[';
    for (const QString &s : value)
        *out << '"' << s.toStdString() << "\" ";
    *out << ']';
}

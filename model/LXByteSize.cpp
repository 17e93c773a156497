/*
 * Turns a byte count into translated, locale-formatted text and a debug form.
 */
#include "model/LXByteSize.h"

#include "model/UnitText_p.h"

#include <QDebug>
#include <QObject>

QString LXByteSize::toString() const
{
    // Built on the first call and then kept, so a translator installed later does not change the
    // labels.
    static const QStringList labels = {
        QObject::tr("B", "bytes"),      QObject::tr("kB", "kilobytes"), QObject::tr("MB", "megabytes"),
        QObject::tr("GB", "gigabytes"), QObject::tr("TB", "terabytes"),
    };
    static const QLocale locale = QLocale::system();
    return scaledUnitText(bytes, 1024, labels, locale);
}

QDebug operator<<(QDebug debug, const LXByteSize &size)
{
    return debug << "LXByteSize(" << size.value() << ")";
}

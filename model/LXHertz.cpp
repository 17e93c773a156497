/*
 * Turns a frequency into translated, locale-formatted text and a debug form.
 */
#include "model/LXHertz.h"

#include "model/UnitText_p.h"

#include <QDebug>
#include <QObject>

QString LXHertz::toString() const
{
    // Translated once, on first use. The order sets the unit: 2400000000 is divided by 1000 three
    // times and takes entry 3, GHz.
    static const QStringList labels = {
        QObject::tr("Hz", "hertz"),      QObject::tr("kHz", "kilohertz"), QObject::tr("MHz", "megahertz"),
        QObject::tr("GHz", "gigahertz"), QObject::tr("THz", "terahertz"),
    };
    static const QLocale locale = QLocale::system();
    return scaledUnitText(hertz, 1000, labels, locale);
}

QDebug operator<<(QDebug debug, const LXHertz &frequency)
{
    return debug << "LXHertz(" << frequency.value() << ")";
}

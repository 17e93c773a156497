// The saving process of the crash test: reads the catalog of the data root
// it is given, then changes and saves it step after step until it is
// killed, saying on standard output when each save begins and when it
// returned true.
#include "QtClient/Catalog/tests/SaverSteps.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = QString::fromLocal8Bit(argv[1]);
    VT::Paths::configure(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, QString::fromLocal8Bit(argv[2]));

    VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
    for (quint32 step = quint32(catalog.modelNumber()) + 1;; ++step) {
        applySaverStep(catalog, step);
        std::printf("begin %u\n", step);
        std::fflush(stdout);
        if (!catalog.saveCatalog())
            return 1;
        std::printf("done %u\n", step);
        std::fflush(stdout);
    }
}

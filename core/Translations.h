#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace VT {

// Installs the translation catalogues into the application: the mandatory
// ones by name ("client"), then Qt's own unless qtCataloguesOff is set, for
// the preferred languages (the system's when the list is empty). Returns the
// language chosen, empty when none was loaded.
QString loadTranslations(QCoreApplication *app, const QStringList &mandatoryCatalogues,
                         const QStringList &preferredLanguages, bool qtCataloguesOff);

} // namespace VT

#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QObject;
class QTranslator;

// Installing the translation catalogues of the system's languages. A file in
// the translations folder beside the executable overrides the catalogue of
// the same name embedded under ":/translations".
//
// Main thread only: the list of installed translators is not locked.
namespace VT {

// Loads the catalogue "<name>_<language>" ("-" in the language becoming "_"),
// from the folder first and then from the embedded resources, with Qt's
// fallback to shorter names (client_de_CH, client_de, client). Returns a new
// translator owned by parent, or nullptr when neither has the catalogue.
QTranslator *loadTranslator(const QDir &folder, QObject *parent, const QString &name, const QString &language);

// Uninstalls every translator installed through loadTranslations and forgets
// them; they stay children of the application object.
void removeInstalledTranslators();

// Adds a translator to the list that removeInstalledTranslators clears.
void rememberInstalledTranslator(QTranslator *translator);

// Installs into app the first candidate language for which every mandatory
// catalogue loads (and then whichever Qt catalogues exist, unless
// withoutQtCatalogues), after removing what an earlier call installed.
// Candidates come from languages, or from the default locale's UI languages
// when that is empty. An English candidate stops the search without
// installing anything. Returns the chosen language, or an empty text when none
// could be loaded. Looks in folder for files on disk.
QString loadTranslations(QCoreApplication *app, const QDir &folder, const QStringList &mandatoryNames,
                         const QStringList &languages, bool withoutQtCatalogues);

// The same with the translations folder beside the executable.
QString loadTranslations(QCoreApplication *app, const QStringList &mandatoryNames, const QStringList &languages,
                         bool withoutQtCatalogues);

// The candidate languages, in the order they are tried (exposed for tests).
QStringList translationCandidates(const QStringList &languages);

} // namespace VT

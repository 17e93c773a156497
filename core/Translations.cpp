/*
 * Chooses a user interface language and installs its translation catalogues on the application.
 * loadTranslations drops the previous set, expands the wanted languages into candidates and takes
 * the first that is English or has all its mandatory catalogues. Catalogues are loaded first and
 * installed only once the language is accepted. A process-wide list remembers what was installed,
 * so that the next call can remove it.
 */
#include "core/Translations.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTranslator>

namespace VT {

namespace {

const QString kResourceFolder = QStringLiteral(":/translations");
const QString kResourcePath = QStringLiteral(":/translations/%1");

// Loaded after the mandatory catalogues; none of them is embedded.
const char *const kQtCatalogues[] = {
    "qt", "qtbase", "qtconnectivity", "qtdeclarative", "qtlocation", "qtmultimedia", "qtwebengine", "qtwebsockets",
};

// The translators are children of the application object, which deletes
// them; the list only refers to them.
QList<QPointer<QTranslator>> &installedTranslators()
{
    // A QPointer turns null when its translator is deleted, so entries that outlive the
    // application object can still be tested.
    static QList<QPointer<QTranslator>> list;
    return list;
}

void install(QTranslator *translator)
{
    QCoreApplication::installTranslator(translator);
    rememberInstalledTranslator(translator);
}

void logLocaleBlock(const QStringList &languages)
{
    // Leaves early because collecting the locale and environment texts is wasted work when DEBUG
    // is off.
    if (!Log::isEnabled(Log::Debug))
        return;
    const QLocale system = QLocale::system();
    Log::write(Log::Debug, QStringLiteral("----- Translation debug ----- "));
    Log::write(Log::Debug, QStringLiteral("-1. uiLanguages :\n  %1").arg(languages.join(QStringLiteral("\n  "))));
    Log::write(Log::Debug, QStringLiteral("-2. QLocale().uiLanguages() :\n  %1")
                               .arg(QLocale().uiLanguages().join(QStringLiteral("\n  "))));
    Log::write(Log::Debug,
               QStringLiteral("-3. QLocale::system() : \n  name=%1\n  language=%2\n  nativeTerritoryName=%3\n"
                              "  territory=%4\n  script=%5")
                   .arg(system.name())
                   .arg(int(system.language()))
                   .arg(system.nativeTerritoryName())
                   .arg(int(system.territory()))
                   .arg(int(system.script())));
    Log::write(Log::Debug,
               QStringLiteral("-4. QProcessEnvironment::systemEnvironment().toStringList() :\n    %1")
                   .arg(QProcessEnvironment::systemEnvironment().toStringList().join(QStringLiteral("\n  "))));
    Log::write(Log::Debug, QStringLiteral("----- Translation end debug ----- "));
}

} // namespace

// Returns a loaded translator that is not yet installed and belongs to parent, or null when
// neither place has the catalogue.
QTranslator *loadTranslator(const QDir &folder, QObject *parent, const QString &name, const QString &language)
{
    QString normalized = language;
    // Catalogue names use underscores: name "app" with language "pt-BR" looks for "app_pt_BR". Qt
    // may settle for a shorter name such as "app_pt", while the log line still shows the full one.
    normalized.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString fileName = QStringLiteral("%1_%2").arg(name, normalized);

    auto *translator = new QTranslator(parent);
    // The folder is passed apart from the name so that Qt's fallback to
    // shorter names cuts only the file name, never the folder's path.
    if (translator->load(fileName, folder.path())) {
        VT_LOG(Log::Info, QStringLiteral("Loaded translation file from disk: %1").arg(folder.filePath(fileName)));
        return translator;
    }
    // Tried second, so a catalogue on disk takes precedence over the embedded one.
    if (translator->load(fileName, kResourceFolder)) {
        VT_LOG(Log::Info,
               QStringLiteral("Loaded translation file from resources: %1").arg(kResourcePath.arg(fileName)));
        return translator;
    }
    VT_LOG(Log::Info, QStringLiteral("Could not find translation file: %1").arg(fileName));
    // Deleted at once, or each failed attempt would stay with the parent until that is destroyed.
    delete translator;
    return nullptr;
}

void removeInstalledTranslators()
{
    for (const QPointer<QTranslator> &translator : installedTranslators()) {
        // Null when the translator has already been deleted. Removing one only ends its use for
        // lookups and does not delete it.
        if (translator)
            QCoreApplication::removeTranslator(translator);
    }
    installedTranslators().clear();
}

void rememberInstalledTranslator(QTranslator *translator)
{
    installedTranslators().append(translator);
}

// Keeps the order of preference and adds a shorter form after each three-part name: "zh-Hant-TW"
// gives "zh_Hant_TW" and then "zh_TW".
QStringList translationCandidates(const QStringList &languages)
{
    QStringList candidates;
    for (const QString &language : languages) {
        QString candidate = language;
        candidate.replace(QLatin1Char('-'), QLatin1Char('_'));
        candidates.append(candidate);
        const QStringList parts = candidate.split(QLatin1Char('_'));
        if (parts.size() == 3) {
            const QString withoutScript = parts.at(0) + QLatin1Char('_') + parts.at(2);
            if (!candidates.contains(withoutScript))
                candidates.append(withoutScript);
        }
    }
    // The default locale is the last resort. It is added without a check, so it can repeat an
    // earlier candidate.
    candidates.append(QLocale().name());
    return candidates;
}

QString loadTranslations(QCoreApplication *app, const QDir &folder, const QStringList &mandatoryNames,
                         const QStringList &languages, bool withoutQtCatalogues)
{
    // Done before the search, so that no catalogue of the previous language stays active when
    // English is chosen or nothing fits.
    removeInstalledTranslators();
    logLocaleBlock(languages);

    const QStringList tried = languages.isEmpty() ? QLocale().uiLanguages() : languages;
    for (const QString &candidate : translationCandidates(tried)) {
        // English ends the search with nothing installed, even when later languages have
        // catalogues: "en-US", "fr" returns "en_US".
        if (candidate.startsWith(QLatin1String("en"))) {
            VT_LOG(Log::Info,
                   QStringLiteral("English (%1) does not require translation as it's default.").arg(candidate));
            return candidate;
        }
        VT_LOG(Log::Info, QStringLiteral("Loading translation for %1").arg(candidate));

        QList<QTranslator *> found;
        // Goes on after a missing catalogue, so the log names each one that this language lacks.
        for (const QString &name : mandatoryNames) {
            if (QTranslator *translator = loadTranslator(folder, app, name, candidate))
                found.append(translator);
        }
        // All or nothing, so the interface does not mix languages. With no mandatory names, 0
        // equals 0 and the first candidate that is not English is accepted.
        if (found.size() == mandatoryNames.size()) {
            VT_LOG(Log::Info,
                   QStringLiteral("All mandatory translation units for %1 loaded ; loading additional Qt files")
                       .arg(candidate));
            for (QTranslator *translator : found)
                install(translator);
            if (!withoutQtCatalogues) {
                // These are optional: a missing one is logged by loadTranslator, and the language
                // stays accepted.
                for (const char *qtName : kQtCatalogues) {
                    if (QTranslator *translator = loadTranslator(folder, app, QLatin1String(qtName), candidate))
                        install(translator);
                }
            }
            return candidate;
        }
        VT_LOG(Log::Fatal,
               QStringLiteral("Not all mandatory translation units for %1 could be loaded ; ignoring this language")
                   .arg(candidate));
        // None of these was installed, so they can be deleted directly before the next candidate
        // is tried.
        qDeleteAll(found);
    }
    // An empty result means that no candidate was accepted and no translator is installed.
    return QString();
}

QString loadTranslations(QCoreApplication *app, const QStringList &mandatoryNames, const QStringList &languages,
                         bool withoutQtCatalogues)
{
    return loadTranslations(app, Paths::translationsFolder(), mandatoryNames, languages, withoutQtCatalogues);
}

} // namespace VT

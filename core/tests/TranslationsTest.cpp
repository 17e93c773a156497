/*
 * Checks how translations are chosen, loaded and installed. The requested UI languages, followed
 * by the default locale, become candidate names; the first candidate whose mandatory catalogues
 * all load wins, and English ends the search without a catalogue. Each catalogue is looked for in
 * a folder on disk, then in the embedded resources. The fixture supplies an empty temporary folder
 * and captures the log. Installed translators and the default locale are process-wide state, so
 * TearDown resets both.
 */
#include "core/Log.h"
#include "core/Translations.h"

#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLocale>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// The embedded catalogues must match this list exactly, so adding or dropping a language means
// changing it as well.
const char *const kLanguages[] = {"zh_CN", "zh_TW", "fr", "es", "de", "nl", "ja", "ko", "tr", "tl", "th", "sv"};

// Probes what the application shows now: QCoreApplication::translate returns the source text when
// no installed translator knows it, so Running... means that nothing is in effect.
QString running()
{
    return QCoreApplication::translate("VT::MainController", "Running...");
}
// A second probe from another context, used to tell a full catalogue from a one-string file that
// holds only Running...
QString active()
{
    return QCoreApplication::translate("QObject", "Active");
}

class TranslationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = QDir(dir.filePath(QStringLiteral("translations")));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    }
    void TearDown() override
    {
        // Translators are attached to the application object, which outlives the test, so they
        // would otherwise leak into the next one.
        VT::removeInstalledTranslators();
        QLocale::setDefault(QLocale::system());
    }
    QByteArray log() const { return capture.text().toUtf8(); }

    // Compiles a one-string catalogue into the translations folder.
    void compileIntoFolder(const QString &baseName, const QString &context, const QString &source,
                           const QString &translation)
    {
        // The source file goes beside the translations folder, not into it, so only the compiled
        // catalogue is found there.
        const QString ts = dir.filePath(baseName + QStringLiteral(".ts"));
        // The three values are inserted without XML escaping, so callers must pass text free of
        // markup characters. The multi-argument arg() fills the places in one pass, so a percent
        // sign within a value does no harm.
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
                           "<context><name>%1</name><message><source>%2</source><translation>%3</translation>"
                           "</message></context>\n</TS>\n")
                .arg(context, source, translation);
        ASSERT_TRUE(vttest::writeFile(ts, xml.toUtf8()));
        QProcess lrelease;
        // VT_TEST_LRELEASE must expand to a string literal with the path of Qt's lrelease program,
        // which turns the .ts text into the binary .qm form.
        lrelease.start(QStringLiteral(VT_TEST_LRELEASE), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
                                                          folder.filePath(baseName + QStringLiteral(".qm"))});
        ASSERT_TRUE(lrelease.waitForFinished(60000));
        ASSERT_EQ(lrelease.exitCode(), 0) << lrelease.readAllStandardError().constData();
    }

    QTemporaryDir dir;
    QDir folder;
    vttest::LogCapture capture{VT::Log::Debug, "CLIENT"};
};

TEST_F(TranslationsTest, TwelveCatalogsAreEmbeddedZstdCompressed)
{
    QStringList embedded;
    QDirIterator it(QStringLiteral(":/translations"));
    while (it.hasNext())
        embedded.append(QFileInfo(it.next()).fileName());
    // Both lists are sorted because neither the resource iterator nor kLanguages promises a common
    // order.
    embedded.sort();
    QStringList expected;
    for (const char *lang : kLanguages)
        expected.append(QStringLiteral("client_%1.qm").arg(QLatin1String(lang)));
    expected.sort();
    EXPECT_EQ(embedded, expected);

    for (const char *lang : kLanguages) {
        const QString path = QStringLiteral(":/translations/client_%1.qm").arg(QLatin1String(lang));
        QResource resource(path);
        ASSERT_TRUE(resource.isValid()) << qPrintable(path);
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::ZstdCompression) << qPrintable(path);

        // Each carries real texts of the daemon in its own language.
        QTranslator translator;
        ASSERT_TRUE(translator.load(path)) << qPrintable(path);
        EXPECT_FALSE(translator.translate("VT::MainController", "Running...").isEmpty()) << lang;
        EXPECT_FALSE(translator.translate("QObject", "Installed via Kiosk").isEmpty()) << lang;
        // The placeholder must survive translation, otherwise the percentage would have nowhere to
        // go. A missing entry fails here too, since an empty result does not contain %1.
        EXPECT_NE(translator.translate("QObject", "Downloading: %1%").indexOf(QLatin1String("%1")), -1) << lang;
    }
}

TEST_F(TranslationsTest, CandidatesFollowTheLanguagesThenTheLocaleName)
{
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Dashes become underscores, and a language, script and territory tag also yields the form
    // without the script: zh-Hans-CN gives zh_Hans_CN, then zh_CN. A tag with four parts gets no
    // short form. The default locale, de_DE here, comes last, and duplicates are kept.
    const struct
    {
        QStringList languages;
        QStringList candidates;
    } cases[] = {
        {{"de-DE", "de"}, {"de_DE", "de", "de_DE"}},
        {{"zh-Hans-CN"}, {"zh_Hans_CN", "zh_CN", "de_DE"}},
        {{"zh-Hans-CN", "zh-CN"}, {"zh_Hans_CN", "zh_CN", "zh_CN", "de_DE"}},
        {{"sr-Latn-RS-x"}, {"sr_Latn_RS_x", "de_DE"}},
        {{}, {"de_DE"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::translationCandidates(c.languages), c.candidates) << qPrintable(c.languages.join(','));
}

TEST_F(TranslationsTest, GermanFallsBackToTheEmbeddedCatalog)
{
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // There is no client_de_DE catalogue, but QTranslator drops the suffix from the last
    // underscore and finds client_de. The returned name and the log line keep the name that was
    // asked for, de_DE.
    const QString chosen = VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                                {QStringLiteral("de-DE"), QStringLiteral("de")}, false);
    EXPECT_EQ(chosen, QStringLiteral("de_DE"));
    EXPECT_EQ(running(), QString::fromUtf8("L\xc3\xa4uft..."));
    EXPECT_EQ(active(), QStringLiteral("Aktiv"));
    const QByteArray lines = log();
    EXPECT_TRUE(lines.contains("|INFO|CLIENT|Loading translation for de_DE\n"));
    EXPECT_TRUE(lines.contains("|INFO|CLIENT|Loaded translation file from resources: :/translations/client_de_DE\n"));
    EXPECT_TRUE(lines.contains(
        "|INFO|CLIENT|All mandatory translation units for de_DE loaded ; loading additional Qt files\n"));
    // Qt's own catalogue is optional: its absence is logged, yet de_DE remains the chosen
    // language.
    EXPECT_TRUE(lines.contains("|INFO|CLIENT|Could not find translation file: qtbase_de_DE\n"));
    EXPECT_TRUE(lines.contains("|DEBUG|CLIENT|----- Translation debug ----- \n"));
    EXPECT_TRUE(lines.contains("|DEBUG|CLIENT|-1. uiLanguages :\n  de-DE\n  de\n"));
    EXPECT_TRUE(lines.contains("|DEBUG|CLIENT|----- Translation end debug ----- \n"));
}

TEST_F(TranslationsTest, AFileInTheFolderOverridesTheEmbeddedCatalog)
{
    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    // Written as client_fr although fr-CA is requested, so the shortened name must be tried on
    // disk before the embedded client_fr gets its turn.
    compileIntoFolder(QStringLiteral("client_fr"), QStringLiteral("VT::MainController"), QStringLiteral("Running..."),
                      QStringLiteral("Ça tourne (disque)"));
    const QString chosen = VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                                {QStringLiteral("fr-CA")}, false);
    EXPECT_EQ(chosen, QStringLiteral("fr_CA"));
    EXPECT_EQ(running(), QStringLiteral("Ça tourne (disque)"));
    EXPECT_EQ(active(), QStringLiteral("Active")); // the disk file replaces the embedded one whole
    EXPECT_TRUE(log().contains(
        ("|INFO|CLIENT|Loaded translation file from disk: " + folder.filePath(QStringLiteral("client_fr_CA")) + "\n")
            .toUtf8()));
}

TEST_F(TranslationsTest, ScriptTagFallsBackToLanguageAndTerritory)
{
    // Italian has no embedded catalogue, so a wrong fallback to the default locale could not pass
    // unnoticed.
    QLocale::setDefault(QLocale(QStringLiteral("it_IT")));
    const QString chosen = VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                                {QStringLiteral("zh-Hant-TW")}, true);
    // Shortening client_zh_Hant_TW leads to client_zh_Hant and client_zh, and neither exists. Only
    // the separate candidate zh_TW reaches the embedded catalogue.
    EXPECT_EQ(chosen, QStringLiteral("zh_TW"));
    EXPECT_EQ(running(), QString::fromUtf8("\xe5\x9f\xb7\xe8\xa1\x8c\xe4\xb8\xad..."));
    const QByteArray lines = log();
    // Losing one candidate is logged as FATAL but does not end the search.
    EXPECT_TRUE(lines.contains(
        "|FATAL|CLIENT|Not all mandatory translation units for zh_Hant_TW could be loaded ; ignoring this language\n"));
    EXPECT_FALSE(lines.contains("qtbase")); // Qt catalogues switched off
}

TEST_F(TranslationsTest, EnglishStopsTheSearchWithoutInstalling)
{
    // German is both the second language and the default locale, so a search that went past
    // English would show German text.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    const QString chosen = VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                                {QStringLiteral("en-GB"), QStringLiteral("de")}, false);
    // The name is returned even though no translator was installed, which differs from the empty
    // string for a failed search.
    EXPECT_EQ(chosen, QStringLiteral("en_GB"));
    EXPECT_EQ(running(), QStringLiteral("Running..."));
    EXPECT_TRUE(log().contains("|INFO|CLIENT|English (en_GB) does not require translation as it's default.\n"));
}

TEST_F(TranslationsTest, LanguageWithoutCatalogGivesNothing)
{
    QLocale::setDefault(QLocale(QStringLiteral("it_IT")));
    const QString chosen =
        VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")}, {}, false);
    // With no languages given, it_IT is the only candidate, and its failure leaves an empty
    // result.
    EXPECT_EQ(chosen, QString());
    EXPECT_EQ(running(), QStringLiteral("Running..."));
    EXPECT_TRUE(log().contains(
        "|FATAL|CLIENT|Not all mandatory translation units for it_IT could be loaded ; ignoring this language\n"));
    EXPECT_TRUE(log().contains("|INFO|CLIENT|Could not find translation file: client_it_IT\n"));
}

TEST_F(TranslationsTest, EveryMandatoryCatalogMustLoad)
{
    QLocale::setDefault(QLocale(QStringLiteral("it_IT")));
    compileIntoFolder(QStringLiteral("extra_de"), QStringLiteral("Extra"), QStringLiteral("Hello"),
                      QStringLiteral("Hallo"));
    // The client catalogue exists for German but missing does not, so de fails as a whole, and
    // it_IT after it.
    EXPECT_EQ(VT::loadTranslations(QCoreApplication::instance(), folder,
                                   {QStringLiteral("client"), QStringLiteral("missing")}, {QStringLiteral("de")},
                                   false),
              QString());
    // The client catalogue that did load must not stay installed once its language is rejected.
    EXPECT_EQ(running(), QStringLiteral("Running..."));

    EXPECT_EQ(VT::loadTranslations(QCoreApplication::instance(), folder,
                                   {QStringLiteral("client"), QStringLiteral("extra")}, {QStringLiteral("de")}, false),
              QStringLiteral("de"));
    EXPECT_EQ(QCoreApplication::translate("Extra", "Hello"), QStringLiteral("Hallo"));
    // Both mandatory catalogues are in effect together, so texts from either one are translated.
    EXPECT_EQ(active(), QStringLiteral("Aktiv"));
}

TEST_F(TranslationsTest, QtCataloguesFromTheFolderAndRepeatedCalls)
{
    QLocale::setDefault(QLocale(QStringLiteral("it_IT")));
    compileIntoFolder(QStringLiteral("qtbase_sv"), QStringLiteral("QtBaseTest"), QStringLiteral("Cancel"),
                      QStringLiteral("Avbryt"));

    EXPECT_EQ(VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                   {QStringLiteral("sv")}, true),
              QStringLiteral("sv"));
    // The last argument was true, so the qtbase_sv file in the folder is not loaded and the source
    // text comes back.
    EXPECT_EQ(QCoreApplication::translate("QtBaseTest", "Cancel"), QStringLiteral("Cancel"));

    EXPECT_EQ(VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                   {QStringLiteral("sv")}, false),
              QStringLiteral("sv"));
    // With false the same file is picked up in addition to the client catalogue.
    EXPECT_EQ(QCoreApplication::translate("QtBaseTest", "Cancel"), QStringLiteral("Avbryt"));
    EXPECT_EQ(running(), QString::fromUtf8("K\xc3\xb6rs..."));

    // A later call starts afresh: the Swedish translators are gone.
    EXPECT_EQ(VT::loadTranslations(QCoreApplication::instance(), folder, {QStringLiteral("client")},
                                   {QStringLiteral("nl")}, false),
              QStringLiteral("nl"));
    EXPECT_EQ(running(), QStringLiteral("Bezig..."));
    // The folder has no Dutch Qt catalogue, so Avbryt would appear here only if a Swedish
    // translator were left over.
    EXPECT_EQ(QCoreApplication::translate("QtBaseTest", "Cancel"), QStringLiteral("Cancel"));

    VT::removeInstalledTranslators();
    EXPECT_EQ(running(), QStringLiteral("Running..."));
}

TEST_F(TranslationsTest, LoadTranslatorLooksOnDiskThenInResources)
{
    // Owns the translator returned below and deletes it at the end of the test.
    QObject parent;
    QTranslator *embedded = VT::loadTranslator(folder, &parent, QStringLiteral("client"), QStringLiteral("ja-JP"));
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->parent(), &parent);
    // Asks the returned translator directly, so the result does not depend on what is installed in
    // the application.
    EXPECT_EQ(embedded->translate("QObject", "Active"),
              QString::fromUtf8("\xe3\x82\xa2\xe3\x82\xaf\xe3\x83\x86\xe3\x82\xa3\xe3\x83\x96"));
    EXPECT_TRUE(log().contains("|INFO|CLIENT|Loaded translation file from resources: :/translations/client_ja_JP\n"));

    EXPECT_EQ(VT::loadTranslator(folder, &parent, QStringLiteral("client"), QStringLiteral("pt-BR")), nullptr);
    EXPECT_TRUE(log().contains("|INFO|CLIENT|Could not find translation file: client_pt_BR\n"));
    // Only the Japanese translator is a child: the failed Portuguese lookup leaves no object
    // behind on the parent.
    EXPECT_EQ(parent.children().size(), 1);
}

} // namespace

namespace {

TEST(TranslationsFolderTest, DefaultFolderIsBesideTheExecutable)
{
    const vttest::LogCapture log(VT::Log::Debug, "CLIENT");
    // This overload takes no folder and works out the default one itself.
    EXPECT_EQ(
        VT::loadTranslations(QCoreApplication::instance(), {QStringLiteral("client")}, {QStringLiteral("es-ES")}, true),
        QStringLiteral("es_ES"));
    EXPECT_EQ(QCoreApplication::translate("QObject", "Active"), QStringLiteral("Activo"));
    // This test has no fixture and so no TearDown; the Spanish texts would otherwise stay in
    // effect for later tests.
    VT::removeInstalledTranslators();

    // The build puts the compiled catalogues beside this test program.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    // Either source is valid, depending on whether the compiled catalogue lies beside the program.
    // The check looks for client_es.qm, while the expected message names client_es_ES, because the
    // log shows the requested name and not the shortened one that matched.
    const QByteArray expected =
        QFileInfo::exists(beside + QStringLiteral("/client_es.qm"))
            ? ("Loaded translation file from disk: " + beside + "/client_es_ES\n").toUtf8()
            : QByteArray("Loaded translation file from resources: :/translations/client_es_ES\n");
    EXPECT_TRUE(log.text().toUtf8().contains(expected));
}

} // namespace

/*
 * Looks up a package in the server's catalogue by going from bucket to bytes to flat records to
 * the first match. findPackage calls fetchCatalogue, which makes a reader and hands it to
 * readCatalogue; parseCatalogue then does the JSON work without touching the bus. Exceptions
 * derived from std::exception that the bus throws are logged and become empty bytes, so a failed
 * read looks to findPackage like an empty catalogue.
 */
#include "network/AutopkgReader.h"

#include "core/BusNames.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "messaging/KeyValueReaderBase.h"
#include "messaging/MessagingControllerBase.h"

#include <QVariantMap>

#include <stdexcept>

namespace {

// A missing member gives an invalid QVariant and so an empty text, never an error.
std::string text(const QVariantMap &map, const char *key)
{
    return map.value(QString::fromLatin1(key)).toString().toStdString();
}

void logUnexpected(const std::exception &e)
{
    VT_LOG(VT::Log::Fatal, QStringLiteral("An unexpected error occurred during autopkg the fetch process: %1")
                               .arg(QString::fromUtf8(e.what())));
}

} // namespace

AutopkgReader::~AutopkgReader() = default;

std::pair<std::string, std::string> AutopkgReader::findPackage(msg::MessagingControllerBase &controller,
                                                               const std::string &name, const std::string &version,
                                                               bool latest)
{
    // The catalogue is fetched and parsed anew on every call; nothing is cached.
    const std::vector<AutopkgPackageVersion> entries = parseCatalogue(fetchCatalogue(controller));
    for (const AutopkgPackageVersion &entry : entries) {
        if (entry.name != name)
            continue;
        // With latest true a version argument of "1.0" is ignored, and the entry's own version,
        // say "2.3", is returned so that the caller learns which one was found.
        if (latest ? entry.latest : entry.version == version)
            return {entry.url, entry.version};
    }
    return {};
}

QByteArray AutopkgReader::readCatalogue(msg::KeyValueReaderBase &reader)
{
    // std::out_of_range derives from std::exception, so its handler has to come first or a missing
    // key would be reported as unexpected.
    try {
        return reader.getValue(VT::Bus::kAutopkgDataKey.toUtf8()).value;
    } catch (const std::out_of_range &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[AutopkgReader::readCatalogue] the autopkg data key does not exist: %1")
                                   .arg(QString::fromUtf8(e.what())));
    } catch (const std::exception &e) {
        logUnexpected(e);
    }
    return {};
}

QByteArray AutopkgReader::fetchCatalogue(msg::MessagingControllerBase &controller)
{
    // The bus may bind the bucket as soon as the reader is made, and fail
    // there when the bucket is missing.
    std::unique_ptr<msg::KeyValueReaderBase> reader;
    try {
        reader = controller.createKeyValueReader(VT::Bus::kServerBucket);
    } catch (const std::exception &e) {
        logUnexpected(e);
    }
    // Covers both a creation that threw and one that returned null.
    if (!reader)
        return {};
    return readCatalogue(*reader);
}

std::vector<AutopkgPackageVersion> AutopkgReader::parseCatalogue(const QByteArray &bytes)
{
    std::vector<AutopkgPackageVersion> entries;
    const QVariantMap packages = VT::variantFromJsonBytes(bytes).toMap();
    // Iterating a QVariantMap visits the values in key order, which decides the winner when
    // several entries match.
    for (const QVariant &packageValue : packages) {
        const QVariantMap package = packageValue.toMap();
        for (const QVariant &versionValue : package.value(QStringLiteral("versions")).toList()) {
            const QVariantMap version = versionValue.toMap();
            AutopkgPackageVersion entry;
            entry.name = text(version, "name");
            entry.url = text(version, "url");
            entry.version = text(version, "version");
            entry.latest = version.value(QStringLiteral("latest")).toBool();
            entry.created_at = text(version, "created_at");
            // Publisher and description belong to the package and are repeated in each record: a
            // package with three versions gives three records with the same two texts.
            entry.publisher = text(package, "publisher");
            entry.description = text(package, "description");
            entry.revision = text(version, "revision");
            entry.recipe_url = text(version, "recipe_url");
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

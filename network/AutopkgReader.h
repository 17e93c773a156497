#pragma once

#include <QByteArray>

#include <string>
#include <utility>
#include <vector>

namespace msg {
class KeyValueReaderBase;
class MessagingControllerBase;
} // namespace msg

// One version of one package of the server's recipe catalogue; texts are
// UTF-8.
struct AutopkgPackageVersion
{
    std::string name;
    std::string url;
    std::string version;
    bool latest = false;
    std::string created_at;
    std::string publisher;   // of the package
    std::string description; // of the package
    std::string revision;
    std::string recipe_url;
};

// Reads the recipe catalogue that the server publishes as one JSON document
// under "autopkg_data" in the bus's key-value bucket "VantrellServer", and
// finds the download URL of a package in a version or in its latest one.
// The three operations are virtual so that a caller can put another source
// in place.
class AutopkgReader
{
public:
    virtual ~AutopkgReader();

    // (URL, version) of the first package version whose name equals `name`
    // (byte-wise) and that is the latest one (with `latest`, `version`
    // unused) or has that version; two empty texts when none does.
    virtual std::pair<std::string, std::string> findPackage(msg::MessagingControllerBase &controller,
                                                            const std::string &name, const std::string &version,
                                                            bool latest);
    // The catalogue's bytes; empty (and logged) when the key is missing or
    // cannot be read.
    virtual QByteArray readCatalogue(msg::KeyValueReaderBase &reader);
    // readCatalogue through a reader of the bucket made for the call.
    virtual QByteArray fetchCatalogue(msg::MessagingControllerBase &controller);

    // One record per package version: packages in member-name order, their
    // versions in array order. Anything but a JSON object gives none.
    static std::vector<AutopkgPackageVersion> parseCatalogue(const QByteArray &bytes);
};

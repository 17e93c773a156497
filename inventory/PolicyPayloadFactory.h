#pragma once

#include "inventory/PolicyPayload.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

// The process-wide registry of policy payload creators, keyed by bundle
// identifier. Filled while the program is loaded (PolicyPayloadFactoryRegister)
// and read afterwards from any thread; the registry itself is created on
// first use and also asks for the built-in payload kinds on its first
// look-up, so it is full whatever the order in which translation units start.
class PolicyPayloadFactory
{
public:
    using Creator = std::function<PolicyPayload *(const QVariantMap &)>;

    // Stores creator under bundleId, replacing an earlier one. May throw
    // (allocation); PolicyPayloadFactoryRegister turns that into a fatal error.
    static void registerCreator(const QString &bundleId, Creator creator);

    // A new payload of the kind that payload's "bundle_id" names, or nullptr
    // for an identifier that is not registered.
    static std::unique_ptr<PolicyPayload> create(const QVariantMap &payload);

    static QStringList registeredBundleIds();
};

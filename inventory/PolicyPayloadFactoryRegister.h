#pragma once

#include "inventory/PolicyPayloadFactory.h"

#include <QtGlobal>

// Binds a bundle identifier to the creator of payload class T. Meant for
// static objects, constructed while the program is loaded; a failure to
// register ends the process.
template<typename T>
class PolicyPayloadFactoryRegister
{
public:
    explicit PolicyPayloadFactoryRegister(const QString &bundleId)
    {
        try {
            PolicyPayloadFactory::registerCreator(
                bundleId, [](const QVariantMap &payload) -> PolicyPayload * { return new T(payload); });
        } catch (...) {
            qFatal("FAILED TO REGISTER bundleId");
        }
    }
};

#pragma once

#include <QString>
#include <QVariant>

namespace VT {

// How the analytics manager reaches the inventory service: the machine's
// fingerprint and one blocking JSON POST. Called on the main thread only.
class AnalyticsPoster
{
public:
    virtual ~AnalyticsPoster();

    virtual QString fingerprint() = 0;
    // Posts body as one JSON object to the endpoint (a path below the
    // inventory service's base) and waits for the reply. False with the
    // reply's error text when the post failed.
    virtual bool postJson(const QString &endpoint, const QVariant &body, QString *errorText) = 0;
};

} // namespace VT

/*
 * Converts the notification settings between a record and the server's map, and moves that map
 * over HTTP with two blocking calls. A read runs from GET through fromMap to the record, a write
 * from the record through toMap to PUT. One table ties the provider words to the provider numbers
 * in both directions, and the same word is also the key of the nested account map. SMTP values lie
 * at the top level of the map instead.
 */
#include "network/NotificationSettings.h"

#include "core/Log.h"
#include "network/RestClient.h"

namespace {

const QString kEndpoint = QStringLiteral("notifications/configuration/");
const QString kProvider = QStringLiteral("provider");
const QString kClientId = QStringLiteral("client_id");
const QString kClientSecret = QStringLiteral("client_secret");
const QString kTenantId = QStringLiteral("tenant_id");
const QString kHasToken = QStringLiteral("has_token");

struct ProviderName
{
    int provider;
    const char *name;
};

// A provider without a row here reads as None, and toMap then writes neither a provider nor an
// account.
const ProviderName kProviderNames[] = {
    {NotificationSettings::Smtp, "smtp"},
    {NotificationSettings::Google, "google"},
    {NotificationSettings::Microsoft365, "m365"},
};

QString providerName(int provider)
{
    for (const ProviderName &row : kProviderNames) {
        if (row.provider == provider)
            return QString::fromLatin1(row.name);
    }
    return QString();
}

// The match is exact and case-sensitive. A missing "provider" arrives as an empty string, matches
// no row and gives None.
int providerOf(const QString &name)
{
    for (const ProviderName &row : kProviderNames) {
        if (name == QLatin1String(row.name))
            return row.provider;
    }
    return NotificationSettings::None;
}

struct SmtpKey
{
    const char *key;
    QVariant (*fallback)();
};

// The SMTP keys with the value an absent key reads as.
const SmtpKey kSmtpKeys[] = {
    {"host", [] { return QVariant(QString()); }},     {"port", [] { return QVariant(25); }},
    {"tls", [] { return QVariant(false); }},          {"username", [] { return QVariant(QString()); }},
    {"password", [] { return QVariant(QString()); }}, {"from", [] { return QVariant(QString()); }},
};

// Qt's JSON conversion turns a null-pointer variant into null, so an empty credential is distinct
// from the text "".
QVariant nullWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(text);
}

} // namespace

NotificationSettings NotificationSettings::fromMap(const QVariantMap &map)
{
    NotificationSettings settings;
    settings.provider = providerOf(map.value(kProvider).toString());
    switch (settings.provider) {
    case Google:
    case Microsoft365: {
        // For Microsoft365 the account is read from the "m365" entry. If that entry is missing,
        // the map is empty, the texts stay empty and the token flag is false.
        const QVariantMap account = map.value(providerName(settings.provider)).toMap();
        settings.clientId = account.value(kClientId).toString();
        settings.clientSecret = account.value(kClientSecret).toString();
        if (settings.provider == Microsoft365)
            settings.tenantId = account.value(kTenantId).toString();
        settings.hasToken = account.value(kHasToken).toBool();
        break;
    }
    case Smtp:
        for (const SmtpKey &row : kSmtpKeys) {
            const QString key = QString::fromLatin1(row.key);
            // Only an absent key takes the fallback: no "port" reads as 25, while a "port" that is
            // present but null stays null.
            const QVariant value = map.contains(key) ? map.value(key) : row.fallback();
            settings.smtp.insert(key, value);
        }
        // Runs after the loop, so a password that was absent and one that was sent empty both end
        // up as null.
        settings.smtp.insert(QStringLiteral("password"),
                             nullWhenEmpty(settings.smtp.value(QStringLiteral("password")).toString()));
        break;
    default:
        break;
    }
    return settings;
}

QVariantMap NotificationSettings::toMap() const
{
    // The SMTP entries are copied whatever the provider is; fromMap fills them only for Smtp.
    QVariantMap map = smtp;
    const QString name = providerName(provider);
    if (name.isEmpty())
        return map;
    map.insert(kProvider, name);
    if (provider == Google || provider == Microsoft365) {
        QVariantMap account{{kClientId, clientId}, {kClientSecret, nullWhenEmpty(clientSecret)}};
        if (provider == Microsoft365)
            account.insert(kTenantId, tenantId);
        map.insert(name, account);
    }
    return map;
}

NotificationSettings getNotificationSettings(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(kEndpoint);
    // Failure is judged by the error string, not by the status code. The record returned then
    // equals the one read from a reply with an unknown provider.
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error %1 while retrieving notification settings: %2")
                                   .arg(reply.statusCode)
                                   .arg(reply.errorMessage()));
        return NotificationSettings();
    }
    return NotificationSettings::fromMap(reply.json.toMap());
}

bool putNotificationSettings(const RestClient &client, const NotificationSettings &settings)
{
    const NetworkReply reply = client.blockingPutJson(kEndpoint, settings.toMap());
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error %1 while putting notification settings: %2")
                                   .arg(reply.statusCode)
                                   .arg(reply.errorMessage()));
        return false;
    }
    return true;
}

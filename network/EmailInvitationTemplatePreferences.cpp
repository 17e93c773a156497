/*
 * Holds e-mail templates in a QVariantMap and moves them between the server and the caller. The
 * read functions wrap the JSON object of a blocking GET in a template, the caller can change it
 * through the setters, and the write functions send the whole map back as JSON. The derived
 * templates override isValid and validate to look for their placeholder in the body. The write
 * functions call neither, so checking beforehand is up to the caller. Copies keep just subject and
 * body, while a template built from a map starts with all the keys it was given.
 */
#include "network/EmailInvitationTemplatePreferences.h"

#include "core/Log.h"
#include "network/RestClient.h"

#include <QCoreApplication>

namespace {

const QString kSubject = QStringLiteral("subject");
const QString kBody = QStringLiteral("body");
const QString kInviteEndpoint = QStringLiteral("api/invite_email_attributes");
const QString kFrpEndpoint = QStringLiteral("android/emm/frp_verification_email_attributes");

// The placeholder is filled in after the translation, so both derived templates share one
// translatable text.
QString missingFromBody(const char *placeholder)
{
    return QCoreApplication::translate("QObject", "ERROR: Body MUST contain the text '%1'.")
        .arg(QLatin1String(placeholder));
}

} // namespace

// Body comes before subject. Both are strings, so swapped arguments compile unnoticed. Both keys
// are inserted even when the texts are empty.
EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences(const QString &body, const QString &subject)
{
    insert(kSubject, subject);
    insert(kBody, body);
}

// Going through the accessors drops further keys and turns an absent subject or body into an empty
// string.
EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences(const EmailInvitationTemplatePreferences &other)
    : EmailInvitationTemplatePreferences(other.body(), other.subject())
{ }

EmailInvitationTemplatePreferences &
EmailInvitationTemplatePreferences::operator=(const EmailInvitationTemplatePreferences &other)
{
    if (this != &other) {
        // For a key the source lacks, value gives an invalid QVariant, which replaces the text
        // here and reads back as an empty string.
        insert(kSubject, other.value(kSubject));
        insert(kBody, other.value(kBody));
    }
    return *this;
}

// The bool is not read. It only tells this overload from the others, and the derived classes pass
// true.
EmailInvitationTemplatePreferences::EmailInvitationTemplatePreferences(const QVariantMap &map, bool)
    : QMap<QString, QVariant>(map)
{ }

EmailInvitationTemplatePreferences::~EmailInvitationTemplatePreferences() = default;

QString EmailInvitationTemplatePreferences::subject() const
{
    return value(kSubject).toString();
}

QString EmailInvitationTemplatePreferences::body() const
{
    return value(kBody).toString();
}

void EmailInvitationTemplatePreferences::setSubject(const QString &subject)
{
    insert(kSubject, subject);
}

void EmailInvitationTemplatePreferences::setBody(const QString &body)
{
    insert(kBody, body);
}

bool EmailInvitationTemplatePreferences::isSet() const
{
    // A default-made template already has both keys, so isEmpty is false for it and the texts
    // decide: two empty ones give false.
    return !isEmpty() && (!subject().isEmpty() || !body().isEmpty());
}

bool EmailInvitationTemplatePreferences::isValid() const
{
    return true;
}

bool EmailInvitationTemplatePreferences::validate(QStringList &) const
{
    return true;
}

EmailInvitationTemplatePreferencesEMM::EmailInvitationTemplatePreferencesEMM(const QString &body,
                                                                             const QString &subject)
    : EmailInvitationTemplatePreferences(body, subject)
{ }

EmailInvitationTemplatePreferencesEMM::EmailInvitationTemplatePreferencesEMM(const QVariantMap &map)
    : EmailInvitationTemplatePreferences(map, true)
{ }

bool EmailInvitationTemplatePreferencesEMM::isValid() const
{
    // The match is exact and case-sensitive: "Code {emm_frp_token}" passes, "Code {EMM_FRP_TOKEN}"
    // does not.
    return body().contains(QLatin1String(kTokenPlaceholder));
}

// A template without its token cannot verify anything, so the validation
// says so instead of passing it.
bool EmailInvitationTemplatePreferencesEMM::validate(QStringList &messages) const
{
    if (isValid())
        return true;
    messages.append(missingFromBody(kTokenPlaceholder));
    return false;
}

EmailInvitationTemplatePreferencesVPP::EmailInvitationTemplatePreferencesVPP(const QString &body,
                                                                             const QString &subject)
    : EmailInvitationTemplatePreferences(body, subject)
{ }

EmailInvitationTemplatePreferencesVPP::EmailInvitationTemplatePreferencesVPP(const QVariantMap &map)
    : EmailInvitationTemplatePreferences(map, true)
{ }

bool EmailInvitationTemplatePreferencesVPP::isValid() const
{
    return body().contains(QLatin1String(kInviteUrlPlaceholder));
}

bool EmailInvitationTemplatePreferencesVPP::validate(QStringList &messages) const
{
    // Only the invite URL decides the result; the organization texts are advice. A body "Join
    // {invite_url}" with the subject "Hello" appends two warnings and still returns true, so
    // callers must go by the return value and not by whether messages is empty.
    const bool valid = isValid();
    const QLatin1String organization(kOrganizationPlaceholder);
    if (!valid)
        messages.append(missingFromBody(kInviteUrlPlaceholder));
    if (!subject().contains(organization))
        messages.append(
            QCoreApplication::translate("QObject", "WARNING: Subject can contain the text '%1'.").arg(organization));
    if (!body().contains(organization))
        messages.append(
            QCoreApplication::translate("QObject", "WARNING: Body can contain the text '%1'.").arg(organization));
    return valid;
}

EmailInvitationTemplatePreferencesVPP getInviteEmailAttributes(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(kInviteEndpoint);
    // The empty template is neither set nor valid, as its body has no placeholder. The caller gets
    // no other sign of the failure.
    if (!reply.errorString.isEmpty())
        return EmailInvitationTemplatePreferencesVPP();
    return EmailInvitationTemplatePreferencesVPP(reply.json.toMap());
}

NetworkReply putInviteEmailAttributes(const RestClient &client,
                                      const EmailInvitationTemplatePreferencesVPP &preferences)
{
    // The cast takes the whole map, so keys beyond subject and body go back to the server too if
    // the template still has them.
    return client.blockingPutJson(kInviteEndpoint, QVariantMap(preferences));
}

EmailInvitationTemplatePreferencesEMM getFrpVerificationEmailAttributes(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(kFrpEndpoint);
    // Success is judged by the status here: 200 to 299 is taken, and any other code is logged and
    // gives an empty template.
    if (reply.statusCode >= 200 && reply.statusCode <= 299)
        return EmailInvitationTemplatePreferencesEMM(reply.json.toMap());
    VT_LOG(VT::Log::Fatal, QStringLiteral("[Blocking network request] Unable to retrieve EMM FRP preferences from "
                                          "server.  Server response (%1): %2")
                               .arg(reply.statusCode)
                               .arg(reply.errorMessage()));
    return EmailInvitationTemplatePreferencesEMM();
}

NetworkReply putFrpVerificationEmailAttributes(const RestClient &client,
                                               const EmailInvitationTemplatePreferencesEMM &preferences)
{
    return client.blockingPutJson(kFrpEndpoint, QVariantMap(preferences));
}

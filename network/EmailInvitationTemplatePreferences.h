#pragma once

#include "network/NetworkReply.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class RestClient;

// The subject and body of an invitation e-mail that the management server
// sends, kept in the map under "subject" and "body" beside whatever else the
// server sent. The base template accepts any text; the Android enterprise
// (EMM) and volume-purchase (VPP) templates need their placeholder.
class EmailInvitationTemplatePreferences : public QMap<QString, QVariant>
{
public:
    EmailInvitationTemplatePreferences(const QString &body = QString(), const QString &subject = QString());
    // Copies subject and body only.
    EmailInvitationTemplatePreferences(const EmailInvitationTemplatePreferences &other);
    // Copies subject and body into this map; other keys stay.
    EmailInvitationTemplatePreferences &operator=(const EmailInvitationTemplatePreferences &other);
    virtual ~EmailInvitationTemplatePreferences();

    QString subject() const;
    QString body() const;
    void setSubject(const QString &subject);
    void setBody(const QString &body);
    // False for an empty map, else true when subject or body is not empty.
    bool isSet() const;

    virtual bool isValid() const;
    // Appends what is wrong or missing to `messages`; false when the
    // template cannot be used.
    virtual bool validate(QStringList &messages) const;

protected:
    // The map as the whole content.
    explicit EmailInvitationTemplatePreferences(const QVariantMap &map, bool);
};

// The Android enterprise verification e-mail: the body must hold
// "{emm_frp_token}".
class EmailInvitationTemplatePreferencesEMM : public EmailInvitationTemplatePreferences
{
public:
    static constexpr char kTokenPlaceholder[] = "{emm_frp_token}";

    EmailInvitationTemplatePreferencesEMM(const QString &body = QString(), const QString &subject = QString());
    explicit EmailInvitationTemplatePreferencesEMM(const QVariantMap &map);

    bool isValid() const override;
    bool validate(QStringList &messages) const override;
};

// The volume-purchase invitation: the body must hold "{invite_url}"; subject
// and body may hold "{vpp_organization}".
class EmailInvitationTemplatePreferencesVPP : public EmailInvitationTemplatePreferences
{
public:
    static constexpr char kInviteUrlPlaceholder[] = "{invite_url}";
    static constexpr char kOrganizationPlaceholder[] = "{vpp_organization}";

    EmailInvitationTemplatePreferencesVPP(const QString &body = QString(), const QString &subject = QString());
    explicit EmailInvitationTemplatePreferencesVPP(const QVariantMap &map);

    bool isValid() const override;
    bool validate(QStringList &messages) const override;
};

// The templates on the server's root (KelvraRestClient). A failed read gives
// an empty template.
EmailInvitationTemplatePreferencesVPP getInviteEmailAttributes(const RestClient &client);
NetworkReply putInviteEmailAttributes(const RestClient &client,
                                      const EmailInvitationTemplatePreferencesVPP &preferences);
EmailInvitationTemplatePreferencesEMM getFrpVerificationEmailAttributes(const RestClient &client);
NetworkReply putFrpVerificationEmailAttributes(const RestClient &client,
                                               const EmailInvitationTemplatePreferencesEMM &preferences);

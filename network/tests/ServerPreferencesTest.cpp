// The server's preference records (notification settings, invitation
// templates, enrollment-profile fields, schedules, progress) and their REST
// operations against the stand-in management server over real TLS.
#include "model/ScheduleData.h"
#include "model/VTIDEPProfile.h"
#include "model/VTIReportDefinition.h"
#include "network/EmailInvitationTemplatePreferences.h"
#include "network/KelvraRestClient.h"
#include "network/NotificationSettings.h"
#include "network/ProgressProxy.h"
#include "network/tests/EndpointFixture.h"
#include "testing/LogCapture.h"

#include <QMetaType>
#include <QTemporaryDir>

#include <limits>

namespace {

using vttest::ScriptedResponse;

// Gives a valid QVariant holding a null pointer, which does not equal a default-constructed,
// invalid QVariant. The expected maps need this distinction: a secret that is not set must appear
// in the map under its key with a null value, not as a missing or invalid entry.
QVariant null()
{
    return QVariant::fromValue(nullptr);
}

} // namespace

// Each row sends one server record through fromMap and back through toMap. The record read back
// need not equal the one read: defaults are filled in, and keys that do not belong to the chosen
// provider are dropped.
TEST(NotificationSettings, ReadAndWrittenPerProvider)
{
    // For example, an SMTP record with only a host is written with port 25, tls false, empty user
    // and sender and a null password. The Microsoft 365 row loses its stray "host" on the way
    // back, and an unknown or absent provider becomes None and is written as an empty map.
    const struct
    {
        const char *name;
        QVariantMap server;
        int provider;
        QString clientId;
        QString tenantId;
        // Read from "has_token" but not written back: the Microsoft 365 row reads true, yet its
        // written map has no such key.
        bool hasToken;
        // The complete map expected from toMap. The comparison covers the whole map, so an
        // additional key fails the row just as a missing one does.
        QVariantMap written;
    } cases[] = {
        {"smtp with defaults",
         {{"provider", "smtp"}, {"host", "mail"}},
         NotificationSettings::Smtp,
         {},
         {},
         false,
         {{"provider", "smtp"},
          {"host", "mail"},
          {"port", 25},
          {"tls", false},
          {"username", ""},
          {"password", null()},
          {"from", ""}}},
        {"smtp given",
         {{"provider", "smtp"},
          {"host", "h"},
          {"port", 587},
          {"tls", true},
          {"username", "u"},
          {"password", "p"},
          {"from", "f@x"}},
         NotificationSettings::Smtp,
         {},
         {},
         false,
         {{"provider", "smtp"},
          {"host", "h"},
          {"port", 587},
          {"tls", true},
          {"username", "u"},
          {"password", "p"},
          {"from", "f@x"}}},
        {"microsoft 365",
         {{"provider", "m365"},
          {"host", "ignored"},
          {"m365", QVariantMap{{"client_id", "a"}, {"tenant_id", "t"}, {"has_token", true}}}},
         NotificationSettings::Microsoft365,
         "a",
         "t",
         true,
         {{"provider", "m365"},
          {"m365", QVariantMap{{"client_id", "a"}, {"client_secret", null()}, {"tenant_id", "t"}}}}},
        {"google",
         {{"provider", "google"}, {"google", QVariantMap{{"client_id", "g"}, {"client_secret", "s"}}}},
         NotificationSettings::Google,
         "g",
         {},
         false,
         {{"provider", "google"}, {"google", QVariantMap{{"client_id", "g"}, {"client_secret", "s"}}}}},
        {"unknown provider", {{"provider", "other"}, {"host", "h"}}, NotificationSettings::None, {}, {}, false, {}},
        {"no provider", {}, NotificationSettings::None, {}, {}, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const NotificationSettings settings = NotificationSettings::fromMap(c.server);
        EXPECT_EQ(settings.provider, c.provider);
        EXPECT_EQ(settings.clientId, c.clientId);
        EXPECT_EQ(settings.tenantId, c.tenantId);
        EXPECT_EQ(settings.hasToken, c.hasToken);
        EXPECT_EQ(settings.toMap(), c.written);
    }
}

// Checks which placeholders each template type demands or merely recommends, then how the
// map-based templates behave when they are copied and assigned across types.
TEST(EmailInvitationTemplates, PlaceholdersAreChecked)
{
    const QString url = QStringLiteral("{invite_url}");
    const QString organization = QStringLiteral("{vpp_organization}");
    const QString token = QStringLiteral("{emm_frp_token}");
    // The message texts are compared literally, prefix included. An ERROR line goes with an
    // invalid template, while WARNING lines alone leave it valid, as in "vpp without
    // organisation".
    const QString bodyNeedsUrl = QStringLiteral("ERROR: Body MUST contain the text '{invite_url}'.");
    const QString subjectMay = QStringLiteral("WARNING: Subject can contain the text '{vpp_organization}'.");
    const QString bodyMay = QStringLiteral("WARNING: Body can contain the text '{vpp_organization}'.");
    const QString bodyNeedsToken = QStringLiteral("ERROR: Body MUST contain the text '{emm_frp_token}'.");
    const struct
    {
        const char *name;
        // Allocated in the table and deleted at the end of each round. The checks in between are
        // EXPECT macros, which do not leave the function, so the delete is reached even when a row
        // fails. Deleting derived objects through this base pointer relies on a virtual
        // destructor.
        const EmailInvitationTemplatePreferences *preferences;
        bool valid;
        // Messages in the order validate reports them. In "vpp placeholder case matters" the body
        // holds "{INVITE_URL}", which does not count as the lower-case placeholder; the subject
        // has the organization, so only the two body messages remain.
        QStringList messages;
    } cases[] = {
        {"base", new EmailInvitationTemplatePreferences(QStringLiteral("b"), QStringLiteral("s")), true, {}},
        {"vpp lacking everything",
         new EmailInvitationTemplatePreferencesVPP(QStringLiteral("b"), QStringLiteral("s")),
         false,
         {bodyNeedsUrl, subjectMay, bodyMay}},
        {"vpp complete", new EmailInvitationTemplatePreferencesVPP(url + organization, organization), true, {}},
        {"vpp without organisation",
         new EmailInvitationTemplatePreferencesVPP(url, QStringLiteral("s")),
         true,
         {subjectMay, bodyMay}},
        {"vpp placeholder case matters",
         new EmailInvitationTemplatePreferencesVPP(url.toUpper(), organization),
         false,
         {bodyNeedsUrl, bodyMay}},
        {"emm without token",
         new EmailInvitationTemplatePreferencesEMM(QStringLiteral("b"), QStringLiteral("s")),
         false,
         {bodyNeedsToken}},
        {"emm with token", new EmailInvitationTemplatePreferencesEMM(token, QString()), true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an entry so that the comparison below proves validate appends to the
        // caller's list instead of replacing it.
        QStringList messages{QStringLiteral("earlier")};
        EXPECT_EQ(c.preferences->isValid(), c.valid);
        EXPECT_EQ(c.preferences->validate(messages), c.valid);
        EXPECT_EQ(messages, QStringList{QStringLiteral("earlier")} + c.messages);
        delete c.preferences;
    }

    // Copies take subject and body only; assignment keeps the other keys.
    EmailInvitationTemplatePreferencesVPP server(QVariantMap{{"subject", "s"}, {"body", "b"}, {"extra", 1}});
    // The map constructor keeps keys the template does not know, so a record read from the server
    // holds on to them.
    EXPECT_EQ(server.value(QStringLiteral("extra")), QVariant(1));
    // Copying a VPP template into the base type goes through the base's copy constructor, which
    // leaves "extra" behind.
    const EmailInvitationTemplatePreferences copy(server);
    EXPECT_EQ(QVariantMap(copy), (QVariantMap{{"subject", "s"}, {"body", "b"}}));
    EmailInvitationTemplatePreferencesEMM assigned(QVariantMap{{"other", 2}});
    // isSet looks at subject and body: a map holding nothing but "other" still counts as not set.
    EXPECT_FALSE(assigned.isSet()) << "only other keys";
    // The cast selects the base class's assignment operator, since the two sides are different
    // derived types. Subject and body are taken over, "other" survives in the target, and "extra"
    // does not come across from the source.
    static_cast<EmailInvitationTemplatePreferences &>(assigned) = server;
    EXPECT_EQ(QVariantMap(assigned), (QVariantMap{{"subject", "s"}, {"body", "b"}, {"other", 2}}));
    EXPECT_TRUE(assigned.isSet());
    EXPECT_FALSE(EmailInvitationTemplatePreferencesEMM(QVariantMap()).isSet());
    EXPECT_FALSE(EmailInvitationTemplatePreferences().isSet());
}

// Follows an enrollment profile from its empty defaults through its setters, comparing the stored
// keys with what the typed getters make of them.
TEST(EnrollmentProfile, CertificatesAndFlags)
{
    QTemporaryDir dir;
    vttest::TestPki pki(dir.filePath(QStringLiteral("pki")));
    // The certificates below come from this set, so the test stops here if it cannot be generated.
    ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
    const QSslCertificate ca = pki.certificate(QStringLiteral("ca"));
    const QSslCertificate server = pki.certificate(QStringLiteral("server"));

    VTIDEPProfile profile;
    // A profile without keys must answer with usable defaults: flags off, id 0, an invalid variant
    // for the FileVault profile and no certificates.
    EXPECT_FALSE(profile.awaitDeviceConfigured());
    EXPECT_FALSE(profile.setupRequiresApproval());
    EXPECT_EQ(profile.id(), 0u);
    EXPECT_FALSE(profile.forceFileVaultProfile().isValid());
    EXPECT_TRUE(profile.anchorCertificates().isEmpty());

    profile.setAnchorCerts(QList<QSslCertificate>{ca, server});
    profile.setSupervisingHostCerts(QList<QSslCertificate>{server});
    // Certificates are stored as a list of base64 texts of their DER form, in the order given. The
    // getter has to reverse exactly this encoding.
    EXPECT_EQ(profile.value(QStringLiteral("anchor_certs")),
              QVariant(QStringList{QString::fromLatin1(ca.toDer().toBase64()),
                                   QString::fromLatin1(server.toDer().toBase64())}));
    EXPECT_EQ(profile.anchorCertificates(), (QList<QSslCertificate>{ca, server}));
    EXPECT_EQ(profile.supervisingHostCertificates(), QList<QSslCertificate>{server});
    // A text that is no certificate keeps its place as a null certificate.
    profile.setValue(QStringLiteral("anchor_certs"),
                     QStringList{QStringLiteral("bm8="), QString::fromLatin1(ca.toDer().toBase64())});
    const QList<QSslCertificate> read = profile.anchorCertificates();
    // Fatal on a wrong size because the next lines index both entries. Dropping the unreadable
    // text would give a size of 1 and shift the CA certificate to index 0.
    ASSERT_EQ(read.size(), 2);
    EXPECT_TRUE(read[0].isNull());
    EXPECT_EQ(read[1], ca);

    profile.setAwaitDeviceConfigured(true);
    profile.setSetupRequiresApproval(true);
    profile.setForceFileVaultProfile(QVariantMap{{"a", 1}});
    profile.setMigrationAssistantConfig(QStringLiteral("skip"));
    // Stored as a signed int through the generic setter; id() converts it to the unsigned 77.
    profile.setValue(QStringLiteral("id"), 77);
    EXPECT_EQ(profile.value(QStringLiteral("await_device_configured")), QVariant(true));
    EXPECT_TRUE(profile.setupRequiresApproval());
    EXPECT_EQ(profile.forceFileVaultProfile(), QVariant(QVariantMap{{"a", 1}}));
    EXPECT_EQ(profile.migrationAssistantConfig(), QVariant(QStringLiteral("skip")));
    EXPECT_EQ(profile.id(), 77u);
}

// Six empty strings, a default-constructed schedule and a map with missing keys all lead to the
// same rule: a part that is not given reads as "*".
TEST(ScheduleData, EmptyPartsReadAnyAndTheTypeIsRegistered)
{
    const ScheduleData empty{QString(), QString(), QString(), QString(), QString(), QString()};
    EXPECT_EQ(empty.data(), ScheduleData().data());
    for (const QVariant &part : empty.data())
        EXPECT_EQ(part, QVariant(QStringLiteral("*")));
    // Only the hour is in the map, so it reads "3" while the minute falls back to "*".
    const ScheduleData hourly(QVariantMap{{"hour", "3"}});
    EXPECT_EQ(hourly.hour(), QStringLiteral("3"));
    EXPECT_EQ(hourly.minute(), QStringLiteral("*"));
    // Looking a type up by name finds a custom type only once it has been registered with the
    // meta-type system; without that the result is invalid.
    EXPECT_TRUE(QMetaType::fromName("ScheduleData").isValid());

    VTIReportDefinition report;
    report.setValue(QStringLiteral("schedule"), QVariantMap{{"day_of_week", "mon"}});
    EXPECT_EQ(scheduleOf(report).dayOfWeek(), QStringLiteral("mon"));
    // The free function and the report's own method must give the same schedule for the same
    // stored map.
    EXPECT_EQ(scheduleOf(report).data(), report.scheduleData().data());
}

// The checks build on each other: the object keeps its value from one step to the next, so
// inserting or reordering a step changes the numbers expected later.
TEST(ProgressProxy, ValueStaysWithinZeroAndTheMaximum)
{
    // The numbers are minimum 5, maximum 10, value 7 and step 2, as the checks below bear out.
    ProgressProxy progress(QStringLiteral("label"), QStringLiteral("second"), 5, 10, 7, 2);
    EXPECT_EQ(progress.labelText(), QStringLiteral("label"));
    EXPECT_EQ(progress.minimum(), 5);
    EXPECT_FALSE(progress.flag());
    const struct
    {
        int set;
        // The rows run in order on one object. -1 and 11 lie outside 0 to 10 and are ignored,
        // leaving 7; they are not clamped. 0 is accepted although the minimum is 5, so the lower
        // bound is zero and not the minimum. The last row leaves the value at 3.
        int value;
    } values[] = {{-1, 7}, {11, 7}, {0, 0}, {10, 10}, {3, 3}};
    for (const auto &v : values) {
        progress.setValue(v.set);
        EXPECT_EQ(progress.value(), v.value) << v.set;
    }
    // advance adds the step and returns the new value with the maximum: 3 + 2 gives 5, then 7.
    EXPECT_EQ(progress.advance(), std::make_pair(5, 10));
    EXPECT_EQ(progress.advance(), std::make_pair(7, 10));
    progress.setStep(4);
    // 7 + 4 would be 11, so the result stops at the maximum of 10. Unlike setValue, advance cuts
    // an excess down instead of ignoring it.
    EXPECT_EQ(progress.advance(), std::make_pair(10, 10));
    EXPECT_EQ(progress.advance(), std::make_pair(10, 10));
    progress.setStep(std::numeric_limits<int>::max());
    progress.setValue(9);
    // 9 plus the largest int cannot be represented, so the limit has to be applied without first
    // forming that sum.
    EXPECT_EQ(progress.advance(), std::make_pair(10, 10)) << "a huge step does not wrap";

    progress.setup(0, 4, 8, 1, true);
    EXPECT_TRUE(progress.flag());
    EXPECT_EQ(progress.maximum(), 4);
    // setup passes 8 under the same rule as setValue: it exceeds 4 and is refused, so the old 10
    // stays and the value sits above the maximum for now.
    EXPECT_EQ(progress.value(), 10) << "8 is above the new maximum";
    // complete reports the maximum, 4, whatever the value was before.
    EXPECT_EQ(progress.complete(), 4);
    progress.clearFlag();
    EXPECT_FALSE(progress.flag());
    // A minimum above the maximum is taken as given, so callers have to pass a sensible range
    // themselves.
    progress.setRange(9, 1);
    EXPECT_EQ(progress.minimum(), 9) << "no check";
}

// Adds nothing to the endpoint fixture; the separate name groups these REST tests into their own
// suite.
class ServerPreferencesTest : public EndpointTest
{ };

// Reads the settings, writes the same object back and inspects the recorded request, then repeats
// both calls against a failing server to see the fallback values and the log.
TEST_F(ServerPreferencesTest, NotificationSettingsOverTheNotificationService)
{
    // The endpoint is relative to the client's base path: a client on the
    // inventory service's root reaches the notification service's settings.
    DjangoRestClient notifications(QString(), 0, QStringLiteral("inv"), true);
    configured(&notifications);
    m_standin->setAnswer("notification_settings", ScriptedResponse::json(200, R"({"provider": "google",
                             "google": {"client_id": "g", "client_secret": "s", "has_token": true}})"));
    const NotificationSettings read = getNotificationSettings(notifications);
    EXPECT_EQ(read.provider, NotificationSettings::Google);
    EXPECT_EQ(read.clientSecret, QStringLiteral("s"));
    EXPECT_TRUE(read.hasToken);

    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    // Forgets the GET above, so that the first recorded request below is the PUT.
    m_standin->http().clearRequests();
    EXPECT_TRUE(putNotificationSettings(notifications, read));
    // value(0) yields an empty record if nothing was sent, so a missing request shows up as failed
    // comparisons and not as an out-of-range access.
    const vttest::RecordedRequest put = m_standin->http().requests().value(0);
    EXPECT_EQ(put.method, QByteArray("PUT"));
    // The "inv" base path of the client stands in front of the endpoint's own path.
    EXPECT_EQ(put.target, QByteArray("/inv/notifications/configuration/"));
    EXPECT_EQ(jsonValue(put.body), QVariant(read.toMap()));
    // The secret is searched for with its JSON quotes, because a bare letter s would turn up in
    // almost any log text.
    EXPECT_FALSE(log.contains(QStringLiteral("\"s\""))) << "the secret stays out of the log";

    // The scripted Google answer is withdrawn before the scenario changes, so the replies below
    // come from the failing scenario.
    m_standin->clearAnswers();
    m_standin->setScenario(vttest::ManagementServerStandin::Scenario::Failing);
    EXPECT_EQ(getNotificationSettings(notifications).provider, NotificationSettings::None);
    // The two outcomes differ: a failed read returns settings with provider None, a failed write
    // returns false.
    EXPECT_FALSE(putNotificationSettings(notifications, read));
    const QStringList fatal = log.messages(QStringLiteral("FATAL"));
    // One message per failed call, in call order: the read first, then the write. The size check
    // is fatal because both entries are indexed next.
    ASSERT_EQ(fatal.size(), 2) << qPrintable(log.text());
    EXPECT_TRUE(fatal[0].startsWith(QStringLiteral("Error 500 while retrieving notification settings: ")));
    EXPECT_TRUE(fatal[1].startsWith(QStringLiteral("Error 500 while putting notification settings: ")));
}

// Checks the exact PUT requests for both template types, then the reading side with good answers
// and with failures.
TEST_F(ServerPreferencesTest, InvitationTemplatesOnTheServersRoot)
{
    KelvraRestClient *kelvra = configured(KelvraRestClient::instance());
    const EmailInvitationTemplatePreferencesVPP vpp(QStringLiteral("join {invite_url}"), QStringLiteral("s"));
    const EmailInvitationTemplatePreferencesEMM emm(QStringLiteral("{emm_frp_token}"), QStringLiteral("t"));
    // The lambdas capture by reference and run only inside checkRequests, so the client and both
    // templates must stay alive until it returns.
    const std::vector<Expected> cases = {
        {"vpp put", [&] { return putInviteEmailAttributes(*kelvra, vpp); }, "PUT", "/api/invite_email_attributes",
         kJson, "{\"subject\":\"s\",\"body\":\"join {invite_url}\"}"},
        {"emm put", [&] { return putFrpVerificationEmailAttributes(*kelvra, emm); }, "PUT",
         "/android/emm/frp_verification_email_attributes", kJson, "{\"subject\":\"t\",\"body\":\"{emm_frp_token}\"}"},
    };
    checkRequests(cases);

    const QByteArray answer = R"({"subject": "S", "body": "B", "extra": true})";
    m_standin->setAnswer("invite_email_attributes", ScriptedResponse::json(200, answer));
    m_standin->setAnswer("frp_email_attributes", ScriptedResponse::json(200, answer));
    const EmailInvitationTemplatePreferencesVPP readVpp = getInviteEmailAttributes(*kelvra);
    const EmailInvitationTemplatePreferencesEMM readEmm = getFrpVerificationEmailAttributes(*kelvra);
    // Base pointers let one loop check both reads. The objects remain owned by the local
    // variables.
    const EmailInvitationTemplatePreferences *const reads[] = {&readVpp, &readEmm};
    for (const EmailInvitationTemplatePreferences *read : reads) {
        EXPECT_EQ(read->subject(), QStringLiteral("S"));
        EXPECT_EQ(read->body(), QStringLiteral("B"));
        // Unknown keys from the server survive the read, because the result keeps the whole answer
        // map.
        EXPECT_EQ(read->value(QStringLiteral("extra")), QVariant(true));
    }

    // Failures give empty templates; the EMM read judges by the status and logs.
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    m_standin->setAnswer("invite_email_attributes", ScriptedResponse::text(500, "broken"));
    // The body is valid JSON here, so only the status 404 tells the EMM read that it failed.
    m_standin->setAnswer("frp_email_attributes", ScriptedResponse::json(404, "{}"));
    EXPECT_FALSE(getInviteEmailAttributes(*kelvra).isSet());
    EXPECT_FALSE(getFrpVerificationEmailAttributes(*kelvra).isSet());
    // Two reads failed but only one FATAL line is expected, the one of the EMM read matched below;
    // the VPP read fails without such a line.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[Blocking network request] Unable to retrieve EMM FRP preferences from "
                                            "server.  Server response (404): ")))
        << qPrintable(log.text());
}

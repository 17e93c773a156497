// Secrets never reach debug text in the clear.

#include "vt_gpb/MessageRedaction.h"

#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

namespace {

TEST(MessageRedaction, MasksSecretsAtAnyDepthAndKeepsTheRest)
{
    gpb_server::Preferences prefs;
    prefs.set_servername("server.example");
    prefs.mutable_inventorysettings()->set_host("inv.example");
    prefs.mutable_inventorysettings()->set_shared_secret("inventory-secret");
    prefs.mutable_mdm()->set_shared_secret("mdm-secret");
    for (const char *password : {"ldap-pw-1", "ldap-pw-2"}) {
        auto *ldap = prefs.add_ldapserver();
        ldap->set_id(1);
        ldap->set_username("binder");
        ldap->set_password(password);
    }
    auto *proxy = prefs.mutable_proxy_server_credentials()->add_authentications();
    proxy->set_protocol(gpb_server::ProxyAuthentication::HTTPProtocol);
    proxy->set_hostname("proxy.example");
    proxy->set_port(3128);
    proxy->set_username("proxy-user");
    proxy->set_password("proxy-pw");
    auto *nats = prefs.mutable_nats_configuration();
    nats->set_ca("-----BEGIN CERTIFICATE-----");
    nats->set_expected_hostname("nats.example");
    nats->set_client_private_key("-----BEGIN PRIVATE KEY-----");
    const gpb_server::Preferences original(prefs);

    const QString text = VT::redactedDebugString(prefs);
    for (const char *secret :
         {"inventory-secret", "mdm-secret", "ldap-pw-1", "ldap-pw-2", "proxy-pw", "BEGIN PRIVATE KEY"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
    for (const char *kept : {"server.example", "inv.example", "binder", "proxy.example", "proxy-user",
                             "BEGIN CERTIFICATE", "nats.example", "3128"})
        EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept;
    EXPECT_EQ(text.count(QStringLiteral("shared_secret: \"***\"")), 2);
    EXPECT_EQ(text.count(QStringLiteral("password: \"***\"")), 3);
    EXPECT_TRUE(text.contains(QStringLiteral("client_private_key: \"***\"")));
    // The message itself is left as it was.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(prefs, original));
}

TEST(MessageRedaction, PresenceIsKeptAndUnsetSecretsStayAbsent)
{
    gpb_server::DjangoServerData settings;
    settings.set_host("inv.example");
    EXPECT_EQ(VT::redactedDebugString(settings), QString::fromStdString(settings.DebugString()));
    settings.set_shared_secret("");
    EXPECT_EQ(VT::redactedDebugString(settings), QStringLiteral("host: \"inv.example\"\nshared_secret: \"***\"\n"));
    EXPECT_EQ(VT::redactedDebugString(settings, true), QStringLiteral("host: \"inv.example\" shared_secret: \"***\""));

    gpb_server::AdminRequest request;
    request.set_requesttype(gpb_server::VTS_ADMIN_REQUEST_LOGON);
    request.set_adminkeyvalue("session-key");
    EXPECT_FALSE(VT::redactedDebugString(request).contains(QLatin1String("session-key")));

    // Messages without secrets print exactly as DebugString does.
    gpb_server::ClientIdentitySet identities;
    auto *client = identities.add_client();
    client->set_clientname("host-1");
    client->set_shortname("alice");
    EXPECT_EQ(VT::redactedDebugString(identities), QString::fromStdString(identities.DebugString()));
}

TEST(MessageRedaction, SecretFieldsAreJudgedByName)
{
    using google::protobuf::DescriptorPool;
    const DescriptorPool *pool = DescriptorPool::generated_pool();
    const struct
    {
        const char *field;
        bool secret;
    } rows[] = {
        {"gpb_server.DjangoServerData.shared_secret", true},
        {"gpb_server.MdmServerConfiguration.shared_secret", true},
        {"gpb_server.ProxyAuthentication.password", true},
        {"gpb_server.LDAPServer.password", true},
        {"gpb_server.NatsConfiguration.client_private_key", true},
        {"gpb_server.AdminRequest.adminKeyValue", true},
        {"gpb_server.NatsConfiguration.ca", false},
        {"gpb_server.NatsConfiguration.client_certificate", false},
        {"gpb_server.LDAPServer.username", false},
        {"vt_rest_server.IOSDevice.force_itunes_store_password_entry", false},
    };
    for (const auto &row : rows) {
        const auto *field = pool->FindFieldByName(row.field);
        ASSERT_NE(field, nullptr) << row.field;
        EXPECT_EQ(VT::isSecretField(field), row.secret) << row.field;
    }
    EXPECT_FALSE(VT::isSecretField(nullptr));
}

} // namespace

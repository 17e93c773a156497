#pragma once

#include "security/ClientSecurityContext.h"
#include "security/RevocationLists.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/PathsOverride.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace transfertest {

// Certificates made at test time for the two kinds of upstream:
// - the management server's CA "ca" (in the trust-store folder of a
//   temporary data root) with "server" (127.0.0.1, localhost) and
//   "wrongname" (only wrong-name.invalid);
// - the CA for clients "tornelca" with "tornel", "tornelwrongname" and the
//   revoked "tornelrevoked" (serial 4242) and "tornelrevokedwrongname"
//   (serial 4243), listed in a loaded revocation list;
// - an authority the product does not know, "stranger", with
//   "strangerserver" and "strangerwrongname";
// - a self-signed "pinned" certificate for 127.0.0.1.
class TlsWorld
{
public:
    TlsWorld()
        : m_paths(VT::Paths::Settings{m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("log"))})
        , m_pki(m_dir.filePath(QStringLiteral("pki")))
    { }

    ~TlsWorld()
    {
        VT::clearRevocationLists();
        VT::setClientsCaCertificates({});
    }

    // Makes everything; false with a test failure when something could not
    // be made.
    bool make()
    {
        const QStringList local{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
        const QStringList wrong{QStringLiteral("DNS:wrong-name.invalid")};
        QDir().mkpath(m_pki.folder());
        bool ok = m_pki.createStandardSet() && m_pki.createCa(QStringLiteral("tornelca"), QStringLiteral("Tornel CA"))
                  && m_pki.issue(QStringLiteral("tornel"), QStringLiteral("tornelca"), QStringLiteral("tornel"), local,
                                 vttest::TestPki::Usage::Server)
                  && m_pki.issue(QStringLiteral("tornelwrongname"), QStringLiteral("tornelca"),
                                 QStringLiteral("tornel"), wrong, vttest::TestPki::Usage::Server)
                  && m_pki.issueWith(QStringLiteral("tornelrevoked"), QStringLiteral("tornelca"),
                                     QStringLiteral("tornel"), revokedOptions(local, QStringLiteral("4242")))
                  && m_pki.issueWith(QStringLiteral("tornelrevokedwrongname"), QStringLiteral("tornelca"),
                                     QStringLiteral("tornel"), revokedOptions(wrong, QStringLiteral("4243")))
                  && m_pki.createCa(QStringLiteral("stranger"), QStringLiteral("Stranger CA"))
                  && m_pki.issue(QStringLiteral("strangerserver"), QStringLiteral("stranger"),
                                 QStringLiteral("stranger"), local, vttest::TestPki::Usage::Server)
                  && m_pki.issue(QStringLiteral("strangerwrongname"), QStringLiteral("stranger"),
                                 QStringLiteral("stranger"), wrong, vttest::TestPki::Usage::Server)
                  && m_pki.createSelfSignedLeaf(QStringLiteral("pinned"), QStringLiteral("pinned.invalid"));
        if (!ok) {
            ADD_FAILURE() << qPrintable(m_pki.errorString());
            return false;
        }
        const QString trustStore = m_dir.filePath(QStringLiteral("data/trust_store"));
        QDir().mkpath(trustStore);
        QFile::setPermissions(trustStore, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!QFile::copy(m_pki.certPath(QStringLiteral("ca")), trustStore + QStringLiteral("/ca.crt"))) {
            ADD_FAILURE() << "cannot fill the trust store";
            return false;
        }
        QFile::setPermissions(trustStore + QStringLiteral("/ca.crt"), QFile::ReadOwner | QFile::WriteOwner);
        VT::setClientsCaCertificates({m_pki.certificate(QStringLiteral("tornelca"))});
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray crl =
            m_pki.crlPem(QStringLiteral("tornelca"), {4242, 4243}, now.addSecs(-3600), now.addDays(1));
        if (crl.isEmpty() || !VT::setRevocationLists({crl})) {
            ADD_FAILURE() << "cannot load the revocation list: " << qPrintable(m_pki.errorString());
            return false;
        }
        return true;
    }

    // The client context as the security code keeps it once the trust store
    // is read: the default configuration with the trust store's CAs.
    VT::ClientSecurityContext baseContext() const
    {
        VT::ClientSecurityContext context(true);
        context.configuration.setCaCertificates({m_pki.certificate(QStringLiteral("ca"))});
        return context;
    }

    // A started stand-in presenting the named certificate.
    std::unique_ptr<vttest::BinaryProtocolStandin> standin(const QString &certificate) const
    {
        auto server =
            std::make_unique<vttest::BinaryProtocolStandin>(m_pki.certPath(certificate), m_pki.keyPath(certificate));
        if (!server->start()) {
            ADD_FAILURE() << qPrintable(server->error());
            return nullptr;
        }
        return server;
    }

    vttest::TestPki &pki() { return m_pki; }
    QString dataRoot() const { return m_dir.filePath(QStringLiteral("data")); }

private:
    static vttest::TestPki::IssueOptions revokedOptions(const QStringList &names, const QString &serial)
    {
        vttest::TestPki::IssueOptions options;
        options.altNames = names;
        options.serial = serial;
        return options;
    }

    QTemporaryDir m_dir;
    vttest::PathsOverride m_paths;
    vttest::TestPki m_pki;
};

} // namespace transfertest

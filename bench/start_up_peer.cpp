// The peer of the start-up benchmark: a minimal Qt program that loads the CA
// files vtcld loads when it starts (the system's CAs and the certificates of
// the trust-store folder given as argument) into the default TLS
// configuration, then says so on standard output.
#include <QCoreApplication>
#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    if (argc > 1) {
        for (const QFileInfo &file : QDir(QString::fromLocal8Bit(argv[1])).entryInfoList(QDir::Files, QDir::Name))
            cas += QSslCertificate::fromPath(file.absoluteFilePath(), QSsl::Pem);
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
    std::printf("ready with %lld certificate(s)\n", static_cast<long long>(cas.size()));
    std::fflush(stdout);
    return 0;
}

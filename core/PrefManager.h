#pragma once

#include <QObject>
#include <QString>

namespace VT {

// The process-wide preferences. Components read the public fields and follow
// preferencesChanged.
class PrefManager : public QObject {
    Q_OBJECT
public:
    static PrefManager *instance();

    // Reads the preferences file (INI text); false when it cannot be read.
    // With noSave false the validated values are written back.
    bool load(const QString &path, bool noSave);

    QString pidFilePath = QStringLiteral("/var/run/vtcld.pid");
    QString preferencesPath;
    QString logFilePath = QStringLiteral("/var/log/vtcld.log");
    QString dataRoot = QStringLiteral("/var/Vantrell");
    bool verifyRequested = false;
    bool verifyOnlyRun = false;
    int debugLevel = 10;

signals:
    void preferencesChanged(VT::PrefManager *manager);

private:
    PrefManager();
};

} // namespace VT

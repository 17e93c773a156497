// The login scanner's ordering over the kiosk server's records and the
// application scanner's de-duplication and process monitor, with their log
// lines.
#include "inventory/ApplicationScanner.h"
#include "inventory/InventorySources.h"
#include "inventory/LoginScanner.h"
#include "inventory/ProcessMonitor.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the kiosk server: tests fill the public list before a scan and read the save
// counter after it. The list is handed out as a copy, so sorting by the scanner cannot reorder the
// test's input.
class LoginSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return true; }
    quint64 userId() const override { return 1; }
    std::vector<VTIUserLogin> userLogins() const override { return logins; }
    void saveUserLogins() override { ++saves; }

    std::vector<VTIUserLogin> logins;
    int saves = 0;
};

// All times fall on one day in UTC, so the hour alone decides the order; it must lie between 0 and
// 23 for the time to be valid.
QDateTime at(int hour)
{
    return QDateTime(QDate(2026, 3, 1), QTime(hour, 0), Qt::UTC);
}

// Sets no logout date, so such records can be ordered only by their login.
VTIUserLogin loggedIn(const QString &name, int since)
{
    VTIUserLogin login;
    login.setUsername(name);
    login.setCurrentlyLoggedIn(true);
    login.setLoginDate(at(since));
    return login;
}

VTIUserLogin loggedOut(const QString &name, int login, int logout)
{
    VTIUserLogin record;
    record.setUsername(name);
    record.setCurrentlyLoggedIn(false);
    record.setLoginDate(at(login));
    record.setLogoutDate(at(logout));
    return record;
}

// An entry that is not a map adds an empty name instead of being skipped, so a malformed list
// still fails the comparison.
QStringList namesOf(const QVariantList &logins)
{
    QStringList names;
    for (const QVariant &login : logins)
        names << login.toMap().value(QStringLiteral("username")).toString();
    return names;
}

TEST(LoginScannerTest, OrderAndLastLoggedInUser)
{
    const QString system = QStringLiteral("SYSTEM");
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    const QString c = QStringLiteral("C");
    struct Case
    {
        const char *name;
        std::vector<VTIUserLogin> logins;
        QStringList order;
        QString last; // null: none
    };
    // Users still logged in come first, earliest login leading; the logged-out follow, latest
    // logout leading. With C in since 10, A out at 12 and B out at 11, the order is C, A, B. The
    // last user is the first name in that order other than exactly "SYSTEM", so [SYSTEM, A] gives
    // A, and a list of SYSTEM records alone gives none.
    const std::vector<Case> cases = {
        {"SYSTEM first in, A later", {loggedIn(a, 9), loggedIn(system, 8)}, {system, a}, a},
        {"B in before both", {loggedIn(a, 9), loggedIn(system, 8), loggedIn(b, 7)}, {b, system, a}, b},
        {"nobody in: the latest logout", {loggedOut(a, 8, 10), loggedOut(b, 9, 11)}, {b, a}, b},
        {"logged in before logged out", {loggedOut(b, 6, 11), loggedIn(c, 10), loggedOut(a, 7, 12)}, {c, a, b}, c},
        {"SYSTEM only", {loggedIn(system, 8), loggedOut(system, 6, 7)}, {system, system}, QString()},
        {"lower-case system is a user",
         {loggedIn(system, 8), loggedIn(QStringLiteral("system"), 9)},
         {system, QStringLiteral("system")},
         QStringLiteral("system")},
        {"empty list", {}, {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh sources for each case start the save counter at zero, and being declared before
        // the scanner they outlive it.
        LoginSources sources;
        sources.logins = c.logins;
        LoginScanner scanner(&sources);
        ASSERT_TRUE(scanner.startScan()); // inline: reported on return
        const VTIPlatformClient &record = scanner.lastResult();
        ASSERT_TRUE(record.contains(QStringLiteral("user_logins")));
        EXPECT_EQ(namesOf(record.value(QStringLiteral("user_logins")).toList()), c.order);
        // The key must be there even when there is no last user, which tells "none" apart from a
        // record that says nothing.
        ASSERT_TRUE(record.contains(QStringLiteral("last_logged_in_username")));
        EXPECT_EQ(record.lastLoggedInUsername(), c.last);
        // QString equality treats null and empty as the same, so whether the value is null is
        // checked separately.
        EXPECT_EQ(record.value(QStringLiteral("last_logged_in_username")).isNull(), c.last.isNull());
        EXPECT_EQ(sources.saves, 1);
    }
}

TEST(LoginScannerTest, KioskChangesAndThePermissionRescan)
{
    LoginSources sources;
    LoginScanner scanner(&sources);
    int reports = 0;
    QObject::connect(&scanner, &InventoryScanner::dataScanned, [&] { ++reports; });
    sources.logins = {loggedIn(QStringLiteral("A"), 9)};
    // No startScan call comes first: the signal alone has to set off the scan. The list must be
    // filled beforehand, because the scan finishes before emit returns.
    emit sources.loggedInUserDataChanged();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(scanner.lastResult().lastLoggedInUsername(), QStringLiteral("A"));
    // Withdrawing the permission still causes a full scan, with its own report and save.
    scanner.slotAllowedUserDataCollectionChanged(false);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(sources.saves, 2);
}

// A record with the given identity hash text. Real duplicates share their
// name too (it is one of the identity keys); distinct names here tell in the
// log which record went.
VTIApplication application(const QString &name, const QString &hash, qlonglong size)
{
    VTIApplication app;
    app.setName(name);
    app.setInstallSize(size);
    // Sets the hash directly through the base class, so a test can put differently named records
    // into one duplicate group.
    static_cast<VTIBaseClass &>(app).setValue(QStringLiteral("unique_hash"), hash);
    return app;
}

QString droppedLine(const QString &name)
{
    return QStringLiteral("Duplicate application with name %1 and install size zero has been ignored.").arg(name);
}

TEST(ApplicationScannerTest, DeduplicationKeepsSizedRecordsAndOneOfAGroupOfZeros)
{
    const QString h = QStringLiteral("2-h");
    const QString g = QStringLiteral("2-g");
    struct Case
    {
        const char *name;
        std::vector<VTIApplication> in;
        QStringList out;     // empty: one of the group, whichever
        QStringList dropped; // in any order
    };
    // Results come sorted by hash, then by size from large to small. In the first case A and C
    // have size zero beside B with 100 and are dropped; D is the only record of its hash and stays
    // despite its zero. As "2-g" sorts before "2-h", the outcome is D, B.
    const std::vector<Case> cases = {
        {"zeros beside a sized record go",
         {application(QStringLiteral("A"), h, 0), application(QStringLiteral("B"), h, 100),
          application(QStringLiteral("C"), h, 0), application(QStringLiteral("D"), g, 0)},
         {"D", "B"},
         {"A", "C"}},
        {"every sized record stays, the larger first",
         {application(QStringLiteral("S30"), h, 30), application(QStringLiteral("S50"), h, 50)},
         {"S50", "S30"},
         {}},
        {"distinct identities all stay, by hash",
         {application(QStringLiteral("H"), h, 0), application(QStringLiteral("G"), g, 0)},
         {"G", "H"},
         {}},
        {"nothing", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, before deduplicate runs, so lines from an earlier case
        // cannot be counted.
        vttest::LogCapture log;
        QStringList names;
        for (const VTIApplication &app : ApplicationScanner::deduplicate(c.in))
            names << app.name();
        EXPECT_EQ(names, c.out);
        QStringList expected;
        for (const QString &name : c.dropped)
            expected << droppedLine(name);
        QStringList dropped = log.messages(QStringLiteral("INFO")).filter(QStringLiteral("Duplicate application"));
        // Only the captured lines are sorted, so the table must list its dropped names
        // alphabetically.
        dropped.sort();
        EXPECT_EQ(dropped, expected);
    }

    // A group of zeros alone keeps one of them and names the other.
    vttest::LogCapture log;
    // Kept out of the table because either record may be the survivor; the expected log line is
    // worked out from the one that stayed.
    const std::vector<VTIApplication> kept = ApplicationScanner::deduplicate(
        {application(QStringLiteral("A"), h, 0), application(QStringLiteral("C"), h, 0)});
    // Fatal on purpose: front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(kept.size(), 1u);
    const QString other = kept.front().name() == QStringLiteral("A") ? QStringLiteral("C") : QStringLiteral("A");
    EXPECT_EQ(log.messages(QStringLiteral("INFO")).filter(QStringLiteral("Duplicate application")),
              QStringList{droppedLine(other)});
}

TEST(ApplicationScannerTest, ThePermissionMakesAndDropsTheMonitorAndRescans)
{
    ApplicationScanner scanner;
    int reports = 0;
    QObject::connect(&scanner, &InventoryScanner::dataScanned, [&] { ++reports; });
    const QString line = QStringLiteral("[runScanner] enrich application information with usage info: %1");
    struct Step
    {
        bool allowed;
        bool monitor;
        const char *logged;
    };
    // Each setting is sent twice, to show that a repeated value rescans as well and neither
    // replaces the monitor nor brings it back.
    const Step steps[] = {{true, true, "yes"}, {true, true, "yes"}, {false, false, "no"}, {false, false, "no"}};
    ProcessMonitor *first = nullptr;
    for (const Step &step : steps) {
        vttest::LogCapture log;
        // Taken before the slot is called, so that a report sent during the call is counted too.
        const int before = reports;
        scanner.slotAllowedUserDataCollectionChanged(step.allowed);
        // Checked before events are processed: the monitor has to appear or go within the slot
        // call itself, not with the later report.
        EXPECT_EQ(scanner.processMonitor() != nullptr, step.monitor);
        if (step.monitor) {
            // The same monitor while the permission lasts.
            if (!first)
                first = scanner.processMonitor();
            EXPECT_EQ(scanner.processMonitor(), first);
            // The scanner owns the monitor through Qt's parent link, which the final findChildren
            // check relies on.
            EXPECT_EQ(scanner.processMonitor()->parent(), &scanner);
        }
        // The report may arrive through the event loop, so the log and the result are looked at
        // only after waiting for it.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return reports == before + 1; }));
        EXPECT_TRUE(log.messages(QStringLiteral("DEBUG")).contains(line.arg(QLatin1String(step.logged))))
            << qPrintable(log.text());
        // No applications on this platform: no key.
        EXPECT_FALSE(scanner.lastResult().contains(QStringLiteral("applications")));
    }
    // A null processMonitor() would not reveal a monitor that was merely forgotten; it would still
    // be found here among the scanner's children.
    EXPECT_TRUE(scanner.findChildren<ProcessMonitor *>().isEmpty());
}

} // namespace

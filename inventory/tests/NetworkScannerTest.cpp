// The network scanner over described interfaces (fromData) and over this
// machine's interfaces compared with /sys/class/net and "ip -j addr".
#include "inventory/NetworkScanner.h"
#include "model/VTINetworkInterface.h"
#include "testing/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Flags = QNetworkInterface::InterfaceFlags;
// The default for the described interfaces, so a case names flags only where they matter: loopback
// adds IsLoopBack to these, and the down interface passes an empty Flags() instead.
const Flags kUp = Flags(QNetworkInterface::IsUp | QNetworkInterface::IsRunning);

// Only the IP of each entry is set, with no netmask or broadcast. Order and repeats are kept as
// given, because the cases about a duplicate address and about the second address depend on both.
// A text such as "fe80::1%eth0" carries its scope into the QHostAddress.
QList<QNetworkAddressEntry> entries(const QStringList &addresses)
{
    QList<QNetworkAddressEntry> list;
    for (const QString &text : addresses) {
        QNetworkAddressEntry entry;
        entry.setIp(QHostAddress(text));
        list.append(entry);
    }
    return list;
}

// The readable name is made to differ from the system name, so "eth0" gives "eth0 port". That lets
// the expected records show which of the two ends up where: the record's "interface_name" holds
// "eth0 port", while the current name handed back is "eth0". The index is 7 for each of them, so
// no case can tell interfaces apart by index.
NetworkInterfaceHandle described(const QString &name, const QString &mac, const QStringList &addresses,
                                 Flags flags = kUp)
{
    return NetworkInterfaceHandle::fromData(name, name + QStringLiteral(" port"), mac, 7, flags, entries(addresses));
}

// Records are compared as JSON objects, so the order of keys does not matter but a missing or an
// extra key does. JSON has a single number type, so an int and a double of the same value compare
// equal here.
QJsonObject json(const VTIPlatformClient &record)
{
    return QJsonObject::fromVariantMap(record.data());
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. Malformed text
// therefore records a failure with the parser's message and yields an empty object, and the test
// goes on.
QJsonObject parse(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_TRUE(document.isObject()) << qPrintable(error.errorString()) << " in " << text;
    return document.object();
}

} // namespace

// Each case runs buildClient with an empty current name, so the scanner itself has to choose the
// current interface, and then compares the whole record and the name it handed back.
TEST(NetworkScanner, RecordsOfDescribedInterfaces)
{
    const char *mac1 = "52:54:00:12:34:56";
    const char *mac2 = "52:54:00:AB:CD:EF";
    struct Case
    {
        const char *name;
        QList<NetworkInterfaceHandle> interfaces;
        const char *expected;
        // Empty where no interface qualifies. It holds the system name, not the readable one.
        const char *currentName; // after the scan
    };
    const Case cases[] = {
        {"loopback and the 02:00:4c:4f:4f:50 interface are left out",
         {described("lo", "00:00:00:00:00:00", {"127.0.0.1"}, kUp | QNetworkInterface::IsLoopBack),
          described("npcap", "02:00:4c:4f:4f:50", {"10.9.9.9"}),
          described("eth0", mac1, {"192.168.1.20", "fe80::5054:ff:fe12:3456%eth0"})},
         R"({"current_ip_address":"192.168.1.20","network_interfaces":[{"interface_name":"eth0 port",
             "mac_address":"52:54:00:12:34:56","network_name":"","current":true,"network_addresses":[
             {"ip_address":"192.168.1.20","ip_version":4},
             {"ip_address":"fe80::5054:ff:fe12:3456%eth0","ip_version":6}]}]})",
         "eth0"},
        {"a tunnel without a hardware address holds the only routable address: nothing is current",
         {described("tun0", "", {"10.8.0.2"}), described("eth0", mac1, {"169.254.7.7"})},
         R"({"network_interfaces":[{"interface_name":"eth0 port","mac_address":"52:54:00:12:34:56",
             "network_name":"","current":false,"network_addresses":[{"ip_address":"169.254.7.7","ip_version":4}]}]})",
         ""},
        {"link-local IPv4 and IPv6 only, then a routable interface; down interfaces are kept",
         {described("eth0", mac1, {"169.254.3.4", "fe80::1%eth0"}, Flags()), described("wlan0", mac2, {"10.1.2.3"})},
         R"({"current_ip_address":"10.1.2.3","network_interfaces":[
             {"interface_name":"eth0 port","mac_address":"52:54:00:12:34:56","network_name":"","current":false,
              "network_addresses":[{"ip_address":"169.254.3.4","ip_version":4},{"ip_address":"fe80::1%eth0","ip_version":6}]},
             {"interface_name":"wlan0 port","mac_address":"52:54:00:AB:CD:EF","network_name":"","current":true,
              "network_addresses":[{"ip_address":"10.1.2.3","ip_version":4}]}]})",
         "wlan0"},
        {"the same address twice is recorded once",
         {described("eth0", mac1, {"10.0.0.7", "10.0.0.7", "2001:db8::7", "2001:db8::7"})},
         R"({"current_ip_address":"10.0.0.7","network_interfaces":[{"interface_name":"eth0 port",
             "mac_address":"52:54:00:12:34:56","network_name":"","current":true,"network_addresses":[
             {"ip_address":"10.0.0.7","ip_version":4},{"ip_address":"2001:db8::7","ip_version":6}]}]})",
         "eth0"},
        {"current on the second address, after a link-local one",
         {described("eth0", mac1, {"169.254.1.1", "10.0.0.5", "10.0.0.6"})},
         R"({"current_ip_address":"10.0.0.5","network_interfaces":[{"interface_name":"eth0 port",
             "mac_address":"52:54:00:12:34:56","network_name":"","current":true,"network_addresses":[
             {"ip_address":"169.254.1.1","ip_version":4},{"ip_address":"10.0.0.5","ip_version":4},
             {"ip_address":"10.0.0.6","ip_version":4}]}]})",
         "eth0"},
        {"two routable interfaces: only the first is current; a later one of the same name is current too",
         {described("eth0", mac1, {"10.0.0.1"}), described("eth1", mac2, {"10.0.1.1"}),
          described("eth0", "52:54:00:00:00:01", {"10.0.2.1"})},
         R"({"current_ip_address":"10.0.0.1","network_interfaces":[
             {"interface_name":"eth0 port","mac_address":"52:54:00:12:34:56","network_name":"","current":true,
              "network_addresses":[{"ip_address":"10.0.0.1","ip_version":4}]},
             {"interface_name":"eth1 port","mac_address":"52:54:00:AB:CD:EF","network_name":"","current":false,
              "network_addresses":[{"ip_address":"10.0.1.1","ip_version":4}]},
             {"interface_name":"eth0 port","mac_address":"52:54:00:00:00:01","network_name":"","current":true,
              "network_addresses":[{"ip_address":"10.0.2.1","ip_version":4}]}]})",
         "eth0"},
        {"an interface without addresses",
         {described("eth0", mac1, {})},
         R"({"network_interfaces":[{"interface_name":"eth0 port","mac_address":"52:54:00:12:34:56",
             "network_name":"","current":false,"network_addresses":[]}]})",
         ""},
        {"no interfaces", {}, R"({"network_interfaces":[]})", ""},
    };
    for (const Case &c : cases) {
        // Declared inside the loop because it is both input and output: a name left over from the
        // case before would count as a name given by the caller and change the choice.
        QString currentName;
        const VTIPlatformClient record = NetworkScanner::buildClient(c.interfaces, currentName);
        // The actual record is printed next to the case name, since a mismatch in nested objects
        // is hard to read from the assertion alone.
        EXPECT_EQ(json(record), parse(c.expected)) << c.name << "\n"
                                                   << QJsonDocument(json(record)).toJson().constData();
        EXPECT_EQ(currentName, QString::fromLatin1(c.currentName)) << c.name;
        // Stored as the model's kinds: a flag, not a number.
        for (const QVariant &iface : record.value(QStringLiteral("network_interfaces")).toList())
            EXPECT_EQ(iface.toMap().value(QStringLiteral("current")).typeId(), QMetaType::Bool) << c.name;
    }
}

// A current name given by the caller marks that interface, and its first
// IPv4 address becomes the current one even when it is link-local.
TEST(NetworkScanner, GivenCurrentName)
{
    QString currentName = QStringLiteral("eth1");
    const VTIPlatformClient record = NetworkScanner::buildClient(
        {described("eth0", "52:54:00:12:34:56", {"10.0.0.1"}), described("eth1", "52:54:00:AB:CD:EF", {"169.254.9.9"})},
        currentName);
    EXPECT_EQ(record.currentIpAddress(), QStringLiteral("169.254.9.9"));
    const std::vector<VTINetworkInterface> ifaces = record.networkInterfaces();
    // ASSERT stops the test here, because the lines below index the vector.
    ASSERT_EQ(ifaces.size(), 2u);
    EXPECT_FALSE(ifaces[0].current());
    EXPECT_TRUE(ifaces[1].current());
    EXPECT_EQ(currentName, QStringLiteral("eth1"));
}

// A handle can be built from plain values or from a QNetworkInterface, and both forms must answer
// the same accessors. The VT:: functions are checked beside the members because they read the same
// handle by another route.
TEST(NetworkScanner, HandlesAnswerFromWhatTheyHold)
{
    const NetworkInterfaceHandle data = NetworkInterfaceHandle::fromData(
        QStringLiteral("eth9"), QStringLiteral("Ethernet 9"), QStringLiteral("52:54:00:00:00:09"), 42,
        QNetworkInterface::IsUp, entries({QStringLiteral("10.9.0.1")}));
    // The checks run on the copy, which shows that copying a handle carries over the name,
    // readable name, address, index, flags and entries.
    const NetworkInterfaceHandle copy = data;
    EXPECT_EQ(copy.name(), QStringLiteral("eth9"));
    EXPECT_EQ(VT::interfaceName(copy), QStringLiteral("eth9"));
    EXPECT_EQ(VT::interfaceHumanReadableName(copy), QStringLiteral("Ethernet 9"));
    EXPECT_EQ(copy.hardwareAddress(), QStringLiteral("52:54:00:00:00:09"));
    EXPECT_EQ(copy.index(), 42);
    EXPECT_EQ(copy.flags(), Flags(QNetworkInterface::IsUp));
    ASSERT_EQ(VT::interfaceAddressEntries(copy).size(), 1);
    EXPECT_EQ(VT::interfaceAddressEntries(copy).first().ip(), QHostAddress(QStringLiteral("10.9.0.1")));

    // This part needs a machine whose loopback interface is called "lo", as on Linux; the ASSERT
    // ends the test where there is none.
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
    ASSERT_TRUE(lo.isValid());
    const NetworkInterfaceHandle system(lo);
    EXPECT_EQ(system.name(), QStringLiteral("lo"));
    EXPECT_EQ(system.index(), lo.index());
    EXPECT_TRUE(NetworkScanner::isIgnoredInterface(system));
}

// This machine's interfaces, read through Qt, against the kernel's own
// listings.
TEST(NetworkScanner, RecordAgreesWithSysClassNetAndIpAddr)
{
    // "ip -j addr" prints a JSON array with one object per link, its addresses under "addr_info".
    // It serves as a source of truth that does not go through Qt.
    const QJsonDocument ip = QJsonDocument::fromJson(
        vttest::outputOrFail(QStringLiteral("ip"), {QStringLiteral("-j"), QStringLiteral("addr")}));
    ASSERT_TRUE(ip.isArray());

    // JSON arrays compare in order, so the test also relies on ip and the scanner listing links
    // and addresses in the same sequence.
    QJsonArray expectedInterfaces;
    QString expectedCurrent;
    for (const QJsonValue &link : ip.array()) {
        const QString name = link[QStringLiteral("ifname")].toString();
        const QString sys = QStringLiteral("/sys/class/net/%1/").arg(name);
        // The flags file holds hexadecimal text, and bit 0x8 is the kernel's loopback flag. "0x9"
        // & 0x8 gives 8, so that link is skipped; "0x1003" & 0x8 gives 0, so that link is kept.
        const bool loopback =
            QString::fromLatin1(vttest::readFile(sys + QStringLiteral("flags"))).trimmed().toUInt(nullptr, 16) & 0x8;
        const QString mac = QString::fromLatin1(vttest::readFile(sys + QStringLiteral("address"))).trimmed();
        // These are the same exclusions that the described cases expect. Skipping comes before the
        // addresses are read, so an excluded link can never supply the expected current address.
        if (loopback || mac.isEmpty() || mac.compare(QLatin1String("02:00:4c:4f:4f:50"), Qt::CaseInsensitive) == 0)
            continue;
        QJsonArray addresses;
        bool current = false;
        for (const QJsonValue &a : link[QStringLiteral("addr_info")].toArray()) {
            const bool v6 = a[QStringLiteral("family")].toString() == QLatin1String("inet6");
            QString text = a[QStringLiteral("local")].toString();
            // ip reports the scope apart from the address, while the record holds it as a suffix,
            // so fe80::1 on eth0 has to become "fe80::1%eth0" before the two can match.
            if (v6 && a[QStringLiteral("scope")].toString() == QLatin1String("link"))
                text += QLatin1Char('%') + name;
            addresses.append(
                QJsonObject{{QStringLiteral("ip_address"), text}, {QStringLiteral("ip_version"), v6 ? 6 : 4}});
            if (!v6 && expectedCurrent.isEmpty() && !text.startsWith(QLatin1String("169.254."))) {
                expectedCurrent = text;
                current = true;
            }
        }
        expectedInterfaces.append(QJsonObject{{QStringLiteral("interface_name"), name},
                                              {QStringLiteral("mac_address"), mac.toUpper()},
                                              {QStringLiteral("network_name"), QString()},
                                              {QStringLiteral("current"), current},
                                              {QStringLiteral("network_addresses"), addresses}});
    }

    NetworkScanner scanner;
    ASSERT_TRUE(scanner.startScan()); // inline: reports before it returns
    const QJsonObject record = json(scanner.lastResult());
    QJsonObject expected{{QStringLiteral("network_interfaces"), expectedInterfaces}};
    // Without a usable IPv4 address the key must be absent; inserting an empty string would make
    // the objects differ.
    if (!expectedCurrent.isEmpty())
        expected.insert(QStringLiteral("current_ip_address"), expectedCurrent);
    // Qt writes hardware addresses in upper case; compare the rest exactly.
    EXPECT_EQ(record, expected) << QJsonDocument(record).toJson().constData() << "\n"
                                << QJsonDocument(expected).toJson().constData();
}

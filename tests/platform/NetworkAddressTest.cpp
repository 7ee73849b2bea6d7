// The address shown for phone sync is the one of the interface that holds the
// default route, read from a routing table in the kernel's format.
#include "platform/NetworkAddress.h"

#include <QFile>
#include <QNetworkInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;

namespace {

const QByteArray kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

} // namespace

TEST(NetworkAddress, DefaultRouteInterfaceFromTheTable) {
    const struct {
        const char* name;
        QByteArray rows;
        const char* expected;
    } cases[] = {
        // A bridge listed first holds only its own subnet; the default route is on the second card.
        {"bridge first",
         "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
         "wlan0"},
        {"two default routes: the lower metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"a default route that is down does not count",
         "eth0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
        {"no default route", "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n", ""},
        {"damaged rows are skipped", "eth0\tzz\n\n\t\t\nwlan0\t00000000\t01\t0003\t0\t0\tx\t00000000\n", ""},
        {"empty table", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultRouteInterface(kHeader + c.rows), QString::fromLatin1(c.expected)) << c.name;
}

TEST(NetworkAddress, AddressOfTheDefaultRouteInterface) {
    // The loopback interface stands in for a card holding the default route: its
    // address is refused as a loopback one, so the fallback answers the same as
    // with no table at all.
    QTemporaryDir dir;
    const QString path = dir.filePath("route");
    QFile table(path);
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(kHeader + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
    table.close();
    const QString fallback = localIPv4Address(dir.filePath("missing"));
    EXPECT_EQ(localIPv4Address(path), fallback);
    EXPECT_NE(fallback, "127.0.0.1");

    // On this machine: the address, when there is one, belongs to the default route's interface.
    QFile proc(QStringLiteral("/proc/net/route"));
    if (!proc.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no routing table";
    const QString name = defaultRouteInterface(proc.readAll());
    if (name.isEmpty())
        GTEST_SKIP() << "no default route here";
    const QString shown = localIPv4Address();
    bool onThatInterface = false;
    for (const QNetworkAddressEntry& entry : QNetworkInterface::interfaceFromName(name).addressEntries())
        onThatInterface = onThatInterface || entry.ip().toString() == shown;
    EXPECT_TRUE(onThatInterface) << qPrintable(shown) << " is not on " << qPrintable(name);
}

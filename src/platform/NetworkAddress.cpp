#include "platform/NetworkAddress.h"

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>

#include <limits>

namespace kv {

namespace {

constexpr unsigned kRouteUp = 0x1;

QString firstIPv4(const QNetworkInterface& iface) {
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
            return ip.toString();
    }
    return {};
}

} // namespace

QString defaultRouteInterface(const QByteArray& routeTable) {
    QString best;
    qulonglong bestMetric = std::numeric_limits<qulonglong>::max();
    const QList<QByteArray> lines = routeTable.split('\n');
    // The first line names the columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        if (f.size() < 8)
            continue;
        bool okDestination = false, okFlags = false, okMetric = false, okMask = false;
        const qulonglong destination = f.at(1).toULongLong(&okDestination, 16);
        const qulonglong flags = f.at(3).toULongLong(&okFlags, 16);
        const qulonglong metric = f.at(6).toULongLong(&okMetric, 10);
        const qulonglong mask = f.at(7).toULongLong(&okMask, 16);
        if (!okDestination || !okFlags || !okMetric || !okMask || f.at(0).isEmpty())
            continue;
        if (destination != 0 || mask != 0 || !(flags & kRouteUp))
            continue;
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromLocal8Bit(f.at(0));
        }
    }
    return best;
}

QString localIPv4Address(const QString& routeTablePath) {
    QFile table(routeTablePath);
    if (table.open(QIODevice::ReadOnly)) {
        // The table is small; a bound keeps a strange file from costing much.
        const QString name = defaultRouteInterface(table.read(1 << 20));
        if (!name.isEmpty()) {
            const QString address = firstIPv4(QNetworkInterface::interfaceFromName(name));
            if (!address.isEmpty())
                return address;
        }
    }
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if ((flags & wanted) != wanted || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const QString address = firstIPv4(iface);
        if (!address.isEmpty())
            return address;
    }
    return {};
}

bool isLocalIPv4Address(const QString& text) {
    const QString t = text.trimmed();
    const QHostAddress wanted(t);
    // Only the plain dotted form: no host names, no abbreviated forms.
    if (wanted.protocol() != QAbstractSocket::IPv4Protocol || wanted.toString() != t)
        return false;
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && address.isEqual(wanted))
            return true;
    return false;
}

} // namespace kv

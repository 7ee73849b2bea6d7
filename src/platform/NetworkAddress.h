#pragma once
#include <QByteArray>
#include <QString>

namespace kv {

// The interface that holds the default IPv4 route in a routing table written
// as /proc/net/route writes it (the lowest metric when there are several).
// Empty when the table has no usable default route.
QString defaultRouteInterface(const QByteArray& routeTable);

// The machine's IPv4 address on the local network, for showing to a user who
// sets up a phone: the address of the interface that holds the default route
// (read from `routeTablePath`), as a phone on the same network reaches the
// machine there; a container or VPN bridge that merely comes first is not it.
// Without a default route, the first interface that is up, running and not
// loopback. Empty when there is none.
QString localIPv4Address(const QString& routeTablePath = QStringLiteral("/proc/net/route"));

// Whether the text is a dotted IPv4 address that one of this machine's
// interfaces holds (loopback included): one a listener can bind to.
bool isLocalIPv4Address(const QString& text);

} // namespace kv

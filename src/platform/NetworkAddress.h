#pragma once
#include <QString>

namespace kv {

// The machine's IPv4 address on the local network, for showing to a user who
// sets up a phone: the first interface that is up, running and not loopback.
// Empty when there is none.
QString localIPv4Address();

} // namespace kv

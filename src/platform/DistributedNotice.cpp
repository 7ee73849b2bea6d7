#include "platform/DistributedNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace kv {

bool postDistributedNotice(const QString& name, const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kNoticeObjectPath), QLatin1String(kNoticeInterface), name);
    signal.setArguments(arguments);
    return bus.send(signal);
}

} // namespace kv

#include "platform/DistributedNoticeListener.h"

#include "platform/DistributedNotice.h"

#include <QDBusConnection>

namespace kv {

DistributedNoticeListener::DistributedNoticeListener(Handler handler, QObject* parent)
    : QObject(parent), mHandler(std::move(handler)) {}

DistributedNoticeListener::~DistributedNoticeListener() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const QString& notice : std::as_const(mNotices))
        bus.disconnect(QString(), QLatin1String(kNoticeObjectPath), QLatin1String(kNoticeInterface), notice,
                       this, SLOT(received(QDBusMessage)));
}

bool DistributedNoticeListener::listen(const QString& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.connect(QString(), QLatin1String(kNoticeObjectPath), QLatin1String(kNoticeInterface), notice,
                     this, SLOT(received(QDBusMessage))))
        return false;
    mNotices.append(notice);
    return true;
}

void DistributedNoticeListener::received(const QDBusMessage& message) {
    if (mSenderCheck && !mSenderCheck(message.service(), message.member()))
        return;
    if (mHandler)
        mHandler(message.member(), message.arguments());
}

} // namespace kv

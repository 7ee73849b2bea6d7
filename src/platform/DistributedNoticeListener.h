#pragma once
// Receives notices that other processes post (see DistributedNotice.h) and
// hands them to a function on the thread that owns this object.
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

namespace kv {

class DistributedNoticeListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& notice, const QVariantList& arguments)>;

    explicit DistributedNoticeListener(Handler handler, QObject* parent = nullptr);
    ~DistributedNoticeListener() override;

    // Starts receiving the named notice on the session bus; false without a bus.
    bool listen(const QString& notice);

private slots:
    void received(const QDBusMessage& message);

private:
    Handler mHandler;
    QStringList mNotices;
};

} // namespace kv

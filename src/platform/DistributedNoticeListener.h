#pragma once
// Receives notices that other processes post (see DistributedNotice.h) and
// hands them to a function on the thread that owns this object. Any program
// on the bus can send a signal of that name: a listener that must hear only
// one sender says whom with a sender check.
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
    // Told the sender's unique name and the notice; false drops the notice.
    using SenderCheck = std::function<bool(const QString& sender, const QString& notice)>;

    explicit DistributedNoticeListener(Handler handler, QObject* parent = nullptr);
    ~DistributedNoticeListener() override;

    // Starts receiving the named notice on the session bus; false without a bus.
    bool listen(const QString& notice);
    void setSenderCheck(SenderCheck check) { mSenderCheck = std::move(check); }

private slots:
    void received(const QDBusMessage& message);

private:
    Handler mHandler;
    SenderCheck mSenderCheck;
    QStringList mNotices;
};

} // namespace kv

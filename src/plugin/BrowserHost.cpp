#include "plugin/BrowserHost.h"

#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "plugin/KVLPluginInterface.h"
#include "plugin/NativeMessaging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QJsonArray>

#include <algorithm>
#include <unistd.h>

namespace kv {

namespace {

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

QJsonValue orNull(const std::optional<QVariantList>& list) {
    return list ? QJsonValue(QJsonArray::fromVariantList(*list)) : QJsonValue();
}

} // namespace

struct BrowserHost::Reader {
    NativeMessageReader frames;
};

BrowserHost::BrowserHost(KVLPluginInterface& bridge, Writer writer, QDBusConnection bus,
                         QString applicationBusName, QObject* parent)
    : QObject(parent), mBridge(bridge), mWriter(std::move(writer)), mBus(std::move(bus)),
      mApplicationBusName(std::move(applicationBusName)), mReader(std::make_unique<Reader>()) {
    mSecurityTimer.setSingleShot(true);
    connect(&mSecurityTimer, &QTimer::timeout, this, [this] { invalidatePass(); });
    connect(&mBridge, &KVLPluginInterface::recordsReloaded, this,
            [this] { sendEvent(QStringLiteral("recordsChanged")); });
    mUserListener = std::make_unique<DistributedNoticeListener>(
        [this](const QString&, const QVariantList&) { userChanged(); });
    mUserListener->listen(QLatin1String(kNoticeDefaultUserChanged));
    mWatcher = new QDBusServiceWatcher(mApplicationBusName, mBus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(mWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { announce(); });
}

BrowserHost::~BrowserHost() {
    if (mAttached)
        mBus.unregisterObject(QLatin1String(kBrowserHostObjectPath));
}

bool BrowserHost::attach() {
    if (!mBus.isConnected())
        return false;
    mAttached = mBus.registerObject(QLatin1String(kBrowserHostObjectPath), this,
                                    QDBusConnection::ExportScriptableSlots);
    announce();
    return mAttached;
}

void BrowserHost::announce() {
    if (!mAttached)
        return;
    // The application learns our unique name from the call; it is never started for this.
    QDBusMessage message =
        QDBusMessage::createMethodCall(mApplicationBusName, QLatin1String(kBrowserLinkObjectPath),
                                       QLatin1String(kBrowserLinkInterface), QStringLiteral("AnnounceHost"));
    message.setAutoStartService(false);
    mBus.send(message);
}

// ---- messages from the extension -------------------------------------------------

void BrowserHost::receive(const char* data, std::size_t size) {
    for (NativeMessageReader::Event& event : mReader->frames.feed(data, size)) {
        if (event.kind == NativeMessageReader::Event::Oversize) {
            sendError(QJsonValue(), QString(), QStringLiteral("The message is larger than 1 MiB"));
            continue;
        }
        handleMessage(event.payload);
        std::fill(event.payload.begin(), event.payload.end(), '\0');
    }
}

void BrowserHost::sendError(const QJsonValue& id, const QString& message, const QString& text) {
    QJsonObject reply{{QStringLiteral("id"), id}, {QStringLiteral("error"), text}};
    if (!message.isEmpty())
        reply.insert(QStringLiteral("message"), message);
    mWriter(frameNativeMessage(reply));
}

void BrowserHost::sendEvent(const QString& event, QJsonObject fields) {
    fields.insert(QStringLiteral("event"), event);
    mWriter(frameNativeMessage(fields));
}

void BrowserHost::handleMessage(const QByteArray& json) {
    NativeRequest request;
    QString error;
    if (!parseNativeRequest(json, &request, &error)) {
        sendError(request.id, request.message, error);
        return;
    }
    const QString& name = request.message;
    const QJsonValue& argument = request.argument;
    const auto reply = [&](const QJsonValue& result) {
        writeNativeReply(mWriter, QJsonObject{{QStringLiteral("id"), request.id}, {QStringLiteral("message"), name}},
                         result);
    };

    if (name == QLatin1String("getDefaultUserName")) {
        const QString user = mBridge.getDefaultUserName();
        reply(user.isNull() ? QJsonValue() : QJsonValue(user));
    } else if (name == QLatin1String("isPasswordEnabled")) {
        reply(mBridge.isPasswordEnabled());
    } else if (name == QLatin1String("checkPasswordValidity")) {
        QString password = argument.toString();
        reply(mBridge.checkPasswordValidity(password));
        wipe(password);
    } else if (name == QLatin1String("decryptWithPassword")) {
        QString password = argument.toString();
        unlock(password);
        wipe(password);
        reply(QJsonValue());
    } else if (name == QLatin1String("IsIntialPassCheckComplete")) {
        reply(IsIntialPassCheckComplete());
    } else if (name == QLatin1String("invalidatePass")) {
        invalidatePass();
        reply(QJsonValue());
    } else if (name == QLatin1String("webloginsArray")) {
        reply(orNull(mBridge.webloginsArray()));
    } else if (name == QLatin1String("allItemsArray")) {
        reply(orNull(mBridge.allItemsArray()));
    } else if (name == QLatin1String("allTypesDictionary")) {
        const auto type = mBridge.allTypesDictionary(argument.toString());
        reply(type ? QJsonValue(QJsonObject::fromVariantMap(*type)) : QJsonValue());
    } else if (name == QLatin1String("reloadDB")) {
        mBridge.reloadDB();
        reply(QJsonValue());
    } else if (name == QLatin1String("reloadWeblogins")) {
        mBridge.reloadWeblogins();
        reply(QJsonValue());
    } else if (name == QLatin1String("autoSubmit")) {
        reply(mBridge.autoSubmit());
    } else if (name == QLatin1String("setAutoSubmit")) {
        mBridge.setAutoSubmit(argument.toBool());
        reply(QJsonValue());
    } else if (name == QLatin1String("securityLockTime")) {
        reply(mBridge.securityLockTime());
    } else if (name == QLatin1String("setSecurityLockTime")) {
        mBridge.setSecurityLockTime(argument.toInt());
        reply(QJsonValue());
    } else if (name == QLatin1String("addNewRecord")) {
        reply(mBridge.addNewRecord(argument.toString()));
    }
}

// ---- the lock ---------------------------------------------------------------------------

bool BrowserHost::IsIntialPassCheckComplete() {
    return mUnlocked || !mBridge.isPasswordEnabled();
}

void BrowserHost::unlock(const QString& password) {
    if (!mBridge.isPasswordEnabled() || !mBridge.checkPasswordValidity(password))
        return;
    mBridge.decryptWithPassword(password);
    mUnlocked = true;
    const int minutes = std::clamp(mBridge.securityLockTime(), 1, kMaxLockMinutes);
    // A correct password restarts the full lock time.
    mSecurityTimer.start(minutes * 60 * 1000);
}

void BrowserHost::invalidatePass() {
    mSecurityTimer.stop();
    const bool wasUnlocked = mUnlocked;
    mUnlocked = false;
    // Not only hidden: the bundle drops the file object with its key and the lists.
    if (wasUnlocked)
        mBridge.reloadDB();
    sendEvent(QStringLiteral("locked"));
}

void BrowserHost::userChanged() {
    mSecurityTimer.stop();
    mUnlocked = false;
    mBridge.reloadDB();
    sendEvent(QStringLiteral("userChanged"));
    sendEvent(QStringLiteral("locked"));
}

// ---- fill requests from the application ---------------------------------------------

bool BrowserHost::callerIsApplication() {
    if (!calledFromDBus())
        return false;
    const QString caller = message().service();
    QDBusConnectionInterface* bus = connection().interface();
    const QDBusReply<QString> owner = bus->serviceOwner(mApplicationBusName);
    const QDBusReply<uint> uid = bus->serviceUid(caller);
    return owner.isValid() && owner.value() == caller && uid.isValid() && uid.value() == ::getuid();
}

void BrowserHost::Fill(const QString& url, const QString& userName, const QString& password, bool autoSubmit) {
    QString secret = password;
    if (callerIsApplication()) {
        sendEvent(QStringLiteral("fill"), QJsonObject{{QStringLiteral("url"), url},
                                                      {QStringLiteral("userName"), userName},
                                                      {QStringLiteral("password"), secret},
                                                      {QStringLiteral("autoSubmit"), autoSubmit}});
    } else {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the application may ask for a fill"));
    }
    wipe(secret);
}

} // namespace kv

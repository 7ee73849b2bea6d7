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
#include <limits>
#include <utility>
#include <unistd.h>

namespace kv {

namespace {

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

QJsonValue fillJson(const std::optional<FillRequest>& fill) {
    if (!fill)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("url"), fill->url},
                       {QStringLiteral("userName"), fill->userName},
                       {QStringLiteral("password"), fill->password},
                       {QStringLiteral("autoSubmit"), fill->autoSubmit}};
}

// The most menu objects kept at once; older menus then answer as out of date.
constexpr qsizetype kMostMenuObjects = 20000;

QJsonValue orNull(const std::optional<QVariantList>& list) {
    return list ? QJsonValue(QJsonArray::fromVariantList(*list)) : QJsonValue();
}

// A QTimer interval for a wait: at least a millisecond, at most what an int holds.
int timerInterval(std::chrono::milliseconds wait) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, std::numeric_limits<int>::max()));
}

} // namespace

struct BrowserHost::Reader {
    NativeMessageReader frames;
};

BrowserHost::BrowserHost(KVLPluginInterface& bridge, Writer writer, QDBusConnection bus,
                         QString applicationBusName, QObject* parent)
    : QObject(parent), mBridge(bridge), mWriter(std::move(writer)), mBus(std::move(bus)),
      mApplicationBusName(std::move(applicationBusName)),
      mToolbarItem(QStringLiteral(KV_MAKER_SITE_NAME), QStringLiteral(KV_MAKER_SITE_URL)),
      mReader(std::make_unique<Reader>()) {
    // Both delays guard the password: a timer only says when to look again, the
    // lock's steady clock says whether the time is over (a timer may be early).
    mAttemptTimer.setSingleShot(true);
    mAttemptTimer.setTimerType(Qt::PreciseTimer);
    connect(&mAttemptTimer, &QTimer::timeout, this, [this] {
        const SecuritySettingsController::Milliseconds left = mLock.waitBeforeNextAttempt();
        if (left.count() > 0) {
            mAttemptTimer.start(timerInterval(left));
            return;
        }
        if (auto answer = std::exchange(mAttemptReply, nullptr))
            answer();
    });
    mSecurityTimer.setSingleShot(true);
    mSecurityTimer.setTimerType(Qt::PreciseTimer);
    connect(&mSecurityTimer, &QTimer::timeout, this, [this] {
        const SecuritySettingsController::Milliseconds left = mLock.remaining();
        if (mUnlocked && left.count() > 0)
            mSecurityTimer.start(timerInterval(left));
        else
            invalidatePass();
    });
    connect(&mBridge, &KVLPluginInterface::recordsReloaded, this, [this] {
        forgetMenus();
        sendEvent(QStringLiteral("recordsChanged"));
    });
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
    expireIfDue();
    const QString& name = request.message;
    const QJsonValue& argument = request.argument;
    const auto reply = [&](const QJsonValue& result) {
        writeNativeReply(mWriter, QJsonObject{{QStringLiteral("id"), request.id}, {QStringLiteral("message"), name}},
                         result);
    };
    const auto menuObject = [&](bool* ok) -> QVariant {
        *ok = false;
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return {};
        }
        const auto found = mMenuObjects.constFind(static_cast<qint64>(argument.toDouble()));
        if (found == mMenuObjects.cend()) {
            sendError(request.id, name, QStringLiteral("The menu is out of date"));
            return {};
        }
        *ok = true;
        return found.value();
    };

    if (name == QLatin1String("checkPasswordValidity") || name == QLatin1String("decryptWithPassword") ||
        name == QLatin1String("unlock")) {
        queuePasswordAttempt({request.id, name, argument.toString()});
    } else if (name == QLatin1String("getDefaultUserName")) {
        const QString user = mBridge.getDefaultUserName();
        reply(user.isNull() ? QJsonValue() : QJsonValue(user));
    } else if (name == QLatin1String("isPasswordEnabled")) {
        reply(mBridge.isPasswordEnabled());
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
        forgetMenus();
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
        // As in the options window: only with the password accepted.
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return;
        }
        mBridge.setSecurityLockTime(argument.toInt());
        reply(QJsonValue());
    } else if (name == QLatin1String("setSecurityLockTimeText")) {
        if (!IsIntialPassCheckComplete()) {
            sendError(request.id, name, QStringLiteral("Kevrolin is locked"));
            return;
        }
        const DMPageNumberFormatter formatter(1, kMaxLockMinutes);
        const QString text = argument.toString();
        const DMPageNumberFormatter::Partial check = formatter.isPartialStringValid(text);
        QJsonObject result{{QStringLiteral("accepted"), check == DMPageNumberFormatter::Partial::Accepted},
                           {QStringLiteral("beep"), check == DMPageNumberFormatter::Partial::RefusedWithBeep}};
        int minutes = 0;
        if (check == DMPageNumberFormatter::Partial::Accepted && formatter.getObjectValue(&minutes, text)) {
            mBridge.setSecurityLockTime(minutes);
            result.insert(QStringLiteral("minutes"), minutes);
            // The new lock time counts from now.
            if (mUnlocked) {
                mLock.unlockFor(minutes);
                mSecurityTimer.start(timerInterval(mLock.remaining()));
            }
        }
        reply(result);
    } else if (name == QLatin1String("addNewRecord")) {
        reply(mBridge.addNewRecord(argument.toString()));
    } else if (name == QLatin1String("lockState")) {
        reply(lockStateJson());
    } else if (name == QLatin1String("mainMenu")) {
        // A new main menu replaces what the earlier ones carried.
        forgetMenus();
        const bool unlocked = IsIntialPassCheckComplete();
        PluginMenu menu = mToolbarItem.mainMenu(unlocked, mBridge.autoSubmit(),
                                                unlocked ? mBridge.menuWithWebLoginsasTitles(QString()) : PluginMenu(),
                                                unlocked ? mBridge.menuWithAllTypesItemsTitles(QString()) : PluginMenu());
        QJsonObject mainJson = menuJson(menu);
        QJsonArray items = mainJson.value(QStringLiteral("items")).toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            QJsonObject item = items[i].toObject();
            static const char* const commands[] = {"none",           "openMakerSite",    "sessionExpired", "newRecord",
                                                   "securityOptions", "toggleAutoSubmit", "help"};
            const auto popCommand = KVLToolbarItem::kVLPopClicked(item.value(QStringLiteral("tag")).toInt(), unlocked);
            item.insert(QStringLiteral("command"), QLatin1String(commands[static_cast<int>(popCommand)]));
            items[i] = item;
        }
        mainJson.insert(QStringLiteral("items"), items);
        mainJson.insert(QStringLiteral("state"), lockStateJson());
        reply(mainJson);
    } else if (name == QLatin1String("menuForSearchString")) {
        const QString text = argument.toString();
        switch (KVLToolbarItem::searchBoxAction(text, IsIntialPassCheckComplete())) {
        case KVLToolbarItem::Reaction::AskPassword:
            reply(QJsonObject{{QStringLiteral("reaction"), QStringLiteral("askPassword")}});
            break;
        case KVLToolbarItem::Reaction::Nothing:
            reply(QJsonObject{{QStringLiteral("reaction"), QStringLiteral("nothing")}});
            break;
        case KVLToolbarItem::Reaction::ShowMenu:
            reply(QJsonObject{{QStringLiteral("reaction"), QStringLiteral("showMenu")},
                              {QStringLiteral("menu"), menuJson(mBridge.menuForSearchString(text))}});
            break;
        }
    } else if (name == QLatin1String("webLoginAction")) {
        bool ok = false;
        const QVariant object = menuObject(&ok);
        if (ok)
            reply(fillJson(object.typeId() == QMetaType::QVariantMap ? mBridge.autoFillWithObject(object.toMap())
                                                                      : std::nullopt));
    } else if (name == QLatin1String("copyToClipBoard")) {
        bool ok = false;
        const QVariant object = menuObject(&ok);
        if (ok && object.typeId() != QMetaType::QString)
            sendError(request.id, name, QStringLiteral("The menu is out of date"));
        else if (ok)
            reply(QJsonObject{{QStringLiteral("value"), object.toString()},
                              {QStringLiteral("clearSeconds"), mBridge.clipboardClearSeconds()}});
    } else if (name == QLatin1String("openMakerSite")) {
        reply(fillJson(KVLPluginInterface::fillRequestFor(mToolbarItem.makerSiteLogin(), false)));
    }
}

QJsonObject BrowserHost::lockStateJson() {
    const QString user = mBridge.getDefaultUserName();
    return QJsonObject{{QStringLiteral("passwordEnabled"), mBridge.isPasswordEnabled()},
                       {QStringLiteral("unlocked"), IsIntialPassCheckComplete()},
                       {QStringLiteral("userName"), user.isNull() ? QJsonValue() : QJsonValue(user)},
                       {QStringLiteral("lockTime"), mBridge.securityLockTime()},
                       {QStringLiteral("autoSubmit"), mBridge.autoSubmit()},
                       {QStringLiteral("hasBundle"), mBridge.hasBundle()}};
}

qint64 BrowserHost::keepMenuObject(const QVariant& object) {
    if (mMenuObjects.size() >= kMostMenuObjects)
        forgetMenus();
    const qint64 reference = mNextReference++;
    mMenuObjects.insert(reference, object);
    return reference;
}

QJsonObject BrowserHost::menuJson(const PluginMenu& menu) {
    return menuToJson(menu, [this](const QVariant& object) { return keepMenuObject(object); });
}

void BrowserHost::forgetMenus() {
    // References are never given twice, so an old menu cannot reach a new object.
    mMenuObjects.clear();
}

// ---- password checks ----------------------------------------------------------------

void BrowserHost::queuePasswordAttempt(PasswordAttempt attempt) {
    mAttempts.push_back(std::move(attempt));
    runPasswordAttempts();
}

void BrowserHost::runPasswordAttempts() {
    if (mAttemptRunning)
        return;
    while (!mAttempts.empty()) {
        PasswordAttempt attempt = std::move(mAttempts.front());
        mAttempts.pop_front();
        bool right = false;
        if (attempt.message == QLatin1String("checkPasswordValidity"))
            right = mBridge.checkPasswordValidity(attempt.password);
        else
            right = unlock(attempt.password);
        wipe(attempt.password);
        const bool hasPassword = mBridge.isPasswordEnabled();
        SecuritySettingsController::Milliseconds delay(0);
        if (hasPassword && !right)
            delay = mLock.wrongPassword();
        else if (hasPassword)
            mLock.rightPassword();
        QJsonValue result;
        if (attempt.message == QLatin1String("checkPasswordValidity"))
            result = right;
        else if (attempt.message == QLatin1String("unlock"))
            result = right || !hasPassword;
        const QJsonObject head{{QStringLiteral("id"), attempt.id}, {QStringLiteral("message"), attempt.message}};
        if (delay.count() == 0) {
            writeNativeReply(mWriter, head, result);
            continue;
        }
        // A wrong password is answered only when its delay is over, and the
        // checks asked meanwhile wait for it.
        mAttemptRunning = true;
        mAttemptReply = [this, head, result] {
            mAttemptRunning = false;
            writeNativeReply(mWriter, head, result);
            runPasswordAttempts();
        };
        mAttemptTimer.start(timerInterval(delay));
        return;
    }
}

// ---- the lock ---------------------------------------------------------------------------

bool BrowserHost::IsIntialPassCheckComplete() {
    expireIfDue();
    return (mUnlocked && mLock.IsIntialPassCheckComplete()) || !mBridge.isPasswordEnabled();
}

void BrowserHost::setLockClock(SecuritySettingsController::Clock clock) {
    mLock = SecuritySettingsController(std::move(clock));
}

void BrowserHost::expireIfDue() {
    if (mUnlocked && !mLock.IsIntialPassCheckComplete())
        invalidatePass();
}

bool BrowserHost::unlock(const QString& password) {
    if (!mBridge.isPasswordEnabled() || !mBridge.checkPasswordValidity(password))
        return false;
    mBridge.decryptWithPassword(password);
    mUnlocked = true;
    // A correct password restarts the full lock time.
    mLock.unlockFor(std::clamp(mBridge.securityLockTime(), 1, kMaxLockMinutes));
    mSecurityTimer.start(timerInterval(mLock.remaining()));
    return true;
}

void BrowserHost::invalidatePass() {
    mSecurityTimer.stop();
    const bool wasUnlocked = mUnlocked;
    mUnlocked = false;
    mLock.invalidatePass();
    forgetMenus();
    // Not only hidden: the bundle drops the file object with its key and the lists.
    if (wasUnlocked)
        mBridge.reloadDB();
    sendEvent(QStringLiteral("locked"));
}

void BrowserHost::userChanged() {
    mSecurityTimer.stop();
    mUnlocked = false;
    mLock.handleUserSwitch();
    forgetMenus();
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
